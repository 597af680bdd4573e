// vCard store. A store writes the whole contact in one transaction, so a
// failure leaves no part of it behind; every value from the card is bound.
#include "btapp_vcard_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_op_api.h"
#include "bta_pbs_co_db.h"
#include "plat_root.h"
#include "plat_sqlite_ext.h"

namespace {

constexpr UINT16 kBufSize = 8224;
constexpr UINT8 kMaxProps = 25;
constexpr size_t kSlot = 7168;
constexpr UINT32 kUtf8 = 0x80;
constexpr UINT32 kCharsetMask = BTA_OP_CHARSET_MASK;

// Parameter bits of the property table.
constexpr UINT32 TEL_PREF = 0x100, TEL_WORK = 0x200, TEL_HOME = 0x400, TEL_VOICE = 0x800,
                 TEL_FAX = 0x1000, TEL_MSG = 0x2000, TEL_CELL = 0x4000, TEL_PAGER = 0x8000;
constexpr UINT32 EMAIL_PREF = 0x100, EMAIL_INTERNET = 0x200;
constexpr UINT32 ADR_HOME = 0x1000, ADR_WORK = 0x2000;
constexpr UINT32 PHOTO_JPEG = 0x400;

struct TableSet {
  const char* people;
  const char* phones;
  const char* methods;
  const char* orgs;
  const char* photos;
};
constexpr TableSet vcard_tbl_set[3] = {
    {"view_v1_people", "view_v1_phones", "view_v1_contact_methods", "view_v1_organizations",
     "view_v1_photos"},
    {"sim_people", "sim_phones", nullptr, nullptr, nullptr},
    {"myprofile_people", "myprofile_phones", "myprofile_contact_methods", "myprofile_organizations",
     "myprofile_photos"},
};

struct Ctx {
  UINT8 buf[kBufSize];
  std::vector<std::string> slots;
  tBTA_OP_CARD_PROPERTY props[kMaxProps];
  UINT8 num_props;
  char locale[20];
  UINT8 tbl_set;
  UINT32 people_id;
  bool people_found;
  tBTAPP_VCARD_STORE_RESULT result;
};
Ctx* vcard_sqlite_cb;
std::mutex store_lock;

Ctx& ctx() {
  if (!vcard_sqlite_cb) vcard_sqlite_cb = new Ctx();
  return *vcard_sqlite_cb;
}

UINT8 btapp_vcard_fill_prop_array(UINT16 row, UINT32 params, const char* text) {
  Ctx& c = ctx();
  if (!text) return 0;
  if (c.num_props >= kMaxProps) {
    APPL_TRACE_WARNING("%s: Number of properties exceeded %d", __func__, kMaxProps);
    return 0;
  }
  std::string& s = c.slots[c.num_props];
  s.assign(text, strnlen(text, kSlot - 1));
  tBTA_OP_CARD_PROPERTY& p = c.props[c.num_props++];
  memset(&p, 0, sizeof p);
  p.name = row;
  p.parameters = params;
  p.p_data = (UINT8*)s.data();
  p.len = (UINT16)s.size();
  return 1;
}

std::string col(sqlite3_stmt* s, int i) {
  const char* t = (const char*)sqlite3_column_text(s, i);
  return t ? std::string(t, (size_t)sqlite3_column_bytes(s, i)) : std::string();
}

std::string base64_lines(const UINT8* d, int len) {
  static const char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int groups = (len + 2) / 3;
  for (int g = 0; g < groups; g++) {
    int i = g * 3, rest = len - i;
    UINT32 v =
        (UINT32)d[i] << 16 | (rest > 1 ? (UINT32)d[i + 1] << 8 : 0) | (rest > 2 ? d[i + 2] : 0);
    out += A[(v >> 18) & 63];
    out += A[(v >> 12) & 63];
    out += rest > 1 ? A[(v >> 6) & 63] : '=';
    out += rest > 2 ? A[v & 63] : '=';
    if ((g + 1) % 15 == 0 || g + 1 == groups) out += "\r\n ";
  }
  return out;
}

bool select_cb(sqlite3_stmt* s, void* p) {
  int table = *(int*)p;
  Ctx& c = ctx();
  APPL_TRACE_DEBUG("Callback reading table id: %d", table);
  switch (table) {
    case 0: {
      c.people_found = true;
      c.people_id = (UINT32)sqlite3_column_int64(s, 0);
      std::string name = col(s, 1), notes = col(s, 2);
      char n[BTA_PBS_COL_LEN];
      if (name.find(';') != std::string::npos)
        bta_copy_text(n, sizeof n, name.c_str(), name.size());
      else
        bta_pbs_build_N_field(name.c_str(), n);
      APPL_TRACE_DEBUG("btapp_vcard_build_N_field: N: \"%s\"", n);
      btapp_vcard_fill_prop_array(BTA_OP_VCARD_N, kUtf8,
                                  name.find(';') != std::string::npos ? name.c_str() : n);
      btapp_vcard_fill_prop_array(BTA_OP_VCARD_FN, kUtf8, name.c_str());
      if (!notes.empty()) btapp_vcard_fill_prop_array(BTA_OP_VCARD_NOTE, kUtf8, notes.c_str());
      break;
    }
    case 1: {
      int type = sqlite3_column_int(s, 0);
      UINT32 p = type == 1   ? TEL_HOME | TEL_VOICE
                 : type == 3 ? TEL_WORK | TEL_VOICE
                 : type == 4 ? TEL_WORK | TEL_FAX
                 : type == 5 ? TEL_HOME | TEL_FAX
                 : type == 6 ? TEL_PAGER
                 : type == 7 ? TEL_MSG
                 : type == 0 ? 0
                             : TEL_VOICE | TEL_CELL;
      if (sqlite3_column_int(s, 1) == 1) p |= TEL_PREF;
      btapp_vcard_fill_prop_array(BTA_OP_VCARD_TEL, p, col(s, 2).c_str());
      break;
    }
    case 2: {
      int kind = sqlite3_column_int(s, 0), type = sqlite3_column_int(s, 1);
      if (kind == 1) {
        UINT32 p = (type >= 1 && type <= 3) ? EMAIL_INTERNET : 0;
        if (sqlite3_column_int(s, 2) == 1) p |= EMAIL_PREF;
        btapp_vcard_fill_prop_array(BTA_OP_VCARD_EMAIL, p, col(s, 3).c_str());
      } else if (kind == 2) {
        UINT32 p = kUtf8 | (type == 1 ? ADR_HOME : type == 2 ? ADR_WORK : 0);
        btapp_vcard_fill_prop_array(BTA_OP_VCARD_ADR, p, col(s, 3).c_str());
      }
      break;
    }
    case 3:
      if (!col(s, 2).empty())
        btapp_vcard_fill_prop_array(BTA_OP_VCARD_ORG, kUtf8, col(s, 2).c_str());
      if (!col(s, 3).empty())
        btapp_vcard_fill_prop_array(BTA_OP_VCARD_TITLE, kUtf8, col(s, 3).c_str());
      break;
    case 4: {
      int len = sqlite3_column_bytes(s, 1);
      const UINT8* d = (const UINT8*)sqlite3_column_blob(s, 1);
      if (d && len >= 1 && len <= (int)kSlot - 1) {
        std::string b = base64_lines(d, len);
        if (b.size() < kSlot)
          btapp_vcard_fill_prop_array(BTA_OP_VCARD_PHOTO, BTA_OP_ENC_BASE64 | PHOTO_JPEG,
                                      b.c_str());
      }
      break;
    }
    case 5:
      bta_copy_text(c.locale, sizeof c.locale, col(s, 0).c_str(), col(s, 0).size());
      break;
    default:
      APPL_TRACE_ERROR("%s: Unknown table id:%d", __func__, table);
      return false;
  }
  return true;
}

bool btapp_vcard_read_contact_info(sqlite3* db, UINT32 id) {
  Ctx& c = ctx();
  bool opened = false;
  if (!db) {
    char path[512];
    bta_contacts_db_path(path, sizeof path);
    APPL_TRACE_DEBUG("%s: Opening contact database - %s for key=%u", __func__, path, id);
    db = bta_contacts_db_open(false);
    if (!db) {
      APPL_TRACE_ERROR("%s: Error opening database - %s [%s]", __func__, path, "open failed");
      return false;
    }
    opened = true;
  }
  const TableSet& t = vcard_tbl_set[c.tbl_set];
  static const char* const sql[5] = {
      "SELECT _id, name, notes FROM %s WHERE _id=?;",
      "SELECT type, isprimary, number FROM %s WHERE person=?;",
      "SELECT kind, type, isprimary, data FROM %s WHERE person=?;",
      "SELECT type, isprimary, company, title FROM %s WHERE person=?;",
      "SELECT length(data), data FROM %s WHERE person=?;"};
  const char* tables[5] = {t.people, t.phones, t.methods, t.orgs, t.photos};
  c.people_found = false;
  bool ok = true;
  for (int i = 0; i < 5 && ok; i++) {
    if (!tables[i]) continue;
    if (i > 0 && !c.people_found) break;
    // The table names come from the constant sets above, never from outside.
    char stmt[300];
    snprintf(stmt, sizeof stmt, sql[i], tables[i]);
    APPL_TRACE_DEBUG("Reading table id: %d", i);
    tBTA_DB_ARG a[] = {db_int(i == 0 ? id : c.people_id)};
    int table = i;
    if (bta_contacts_db_run(db, stmt, a, 1, select_cb, &table) != SQLITE_OK) {
      APPL_TRACE_ERROR("%s: Error executing %s - %s", __func__, stmt, sqlite3_errmsg(db));
      ok = false;
    } else {
      APPL_TRACE_DEBUG("Executed %s", stmt);
    }
  }
  if (opened) bta_contacts_db_close(&db);
  return ok;
}

// ---- Store ----

bool is_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size() + (n ? 0 : 1)) return n == 0;
    for (int k = 1; k <= n; k++)
      if (i + k >= s.size() || ((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
    i += (size_t)n + 1;
  }
  return true;
}

std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += (char)c;
    } else {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string qp_decode(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] != '=') {
      out += v[i];
      continue;
    }
    if (i + 2 >= v.size()) break;                // fewer than two characters left
    if (v[i + 1] == '\r' && v[i + 2] == '\n') {  // soft line break
      i += 2;
      continue;
    }
    char hex[3] = {v[i + 1], v[i + 2], 0};
    out += (char)strtol(hex, nullptr, 16);
    i += 2;
  }
  return out;
}

std::string base64_decode(const std::string& v) {
  auto val = [](char ch) -> int {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
  };
  std::string out;
  UINT32 acc = 0;
  int n = 0;
  for (char ch : v) {
    int x = val(ch);
    if (x < 0) continue;
    acc = acc << 6 | (UINT32)x;
    if (++n == 4) {
      out += (char)(acc >> 16);
      out += (char)(acc >> 8);
      out += (char)acc;
      acc = 0;
      n = 0;
    }
  }
  // A last group of n characters gives n - 1 bytes.
  if (n >= 2) {
    acc <<= 6 * (4 - n);
    out += (char)(acc >> 16);
    if (n == 3) out += (char)(acc >> 8);
  }
  return out;
}

struct Prop {
  UINT16 row;
  UINT32 params;
  std::string value;
};

// Values as text: quoted-printable decoded, and UTF-8 whatever the card's charset.
std::vector<Prop> decode_props(const tBTA_OP_CARD_PROPERTY* p, UINT8 n, bool v30) {
  std::vector<Prop> out;
  for (UINT8 i = 0; i < n; i++) {
    Prop d{p[i].name, p[i].parameters, std::string((const char*)p[i].p_data, p[i].len)};
    if ((d.params & BTA_OP_ENCODING_MASK) == BTA_OP_ENC_QP) {
      d.value = qp_decode(d.value);
      APPL_TRACE_DEBUG("  QUOTED-PRINTABLE: %s (%d)", trace_peer_text(d.value).c_str(),
                       (int)d.value.size());
    }
    UINT32 cs = (d.params & kCharsetMask) >> BTA_OP_CHARSET_SHIFT;
    bool text = d.row == BTA_OP_VCARD_N || d.row == BTA_OP_VCARD_FN || d.row == BTA_OP_VCARD_NOTE ||
                d.row == BTA_OP_VCARD_ADR || d.row == BTA_OP_VCARD_ORG ||
                d.row == BTA_OP_VCARD_TITLE;
    // vCard 3.0 text is UTF-8; a 2.1 value in another charset, or in none, is ISO-8859-1.
    if (text && cs != BTA_OP_CHAR_UTF8 && !v30) d.value = latin1_to_utf8(d.value);
    if (text && v30 && !is_utf8(d.value)) d.value = latin1_to_utf8(d.value);
    APPL_TRACE_DEBUG("[%d]%s: %s (%d) - 0x%X", i, bta_op_vcard_tbl[d.row].p_name,
                     trace_peer_text(d.value).c_str(), (int)d.value.size(), d.params);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t e = s.find(sep, start);
    parts.push_back(s.substr(start, e == std::string::npos ? std::string::npos : e - start));
    if (e == std::string::npos) return parts;
    start = e + 1;
  }
}

std::string join_nonempty(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (s.empty()) continue;
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

int exec(sqlite3* db, const char* sql, std::initializer_list<tBTA_DB_ARG> args,
         tBTA_DB_ROW_CBACK cb = nullptr, void* cbctx = nullptr) {
  int rc = bta_contacts_db_run(db, sql, args.begin(), (int)args.size(), cb, cbctx);
  if (rc != SQLITE_OK)
    APPL_TRACE_ERROR("%s: Error executing %s - %s", "btapp_vcard_exec_stmt", sql,
                     sqlite3_errmsg(db));
  else
    APPL_TRACE_DEBUG("Executed %s", sql);
  return rc;
}

// Writes the rows of one contact; the caller holds the transaction.
UINT8 write_contact(sqlite3* db, const std::vector<Prop>& props, UINT16 action) {
  Ctx& c = ctx();
  const TableSet& t = vcard_tbl_set[0];
  const Prop* n = nullptr;
  const Prop* fn = nullptr;
  const Prop* note = nullptr;
  for (const auto& p : props) {
    if (p.row == BTA_OP_VCARD_N && !n) n = &p;
    if (p.row == BTA_OP_VCARD_FN && !fn) fn = &p;
    if (p.row == BTA_OP_VCARD_NOTE && !note) note = &p;
  }
  std::string name;
  if (n) {
    std::vector<std::string> part = split(n->value, ';');
    part.resize(5);
    // family, given, middle, prefix, suffix -> prefix given middle family suffix
    name = join_nonempty({part[3], part[1], part[2], part[0], part[4]});
  }
  if (name.empty() && fn) name = fn->value;
  if (name.empty()) name = "<No Name>";
  bta_copy_text(c.result.name, sizeof c.result.name, name.c_str(), name.size());

  struct Dup {
    Ctx* c;
  } dup{&c};
  if (exec(
          db, "SELECT _id, name FROM view_v1_people WHERE name=?;", {db_text(name.c_str())},
          [](sqlite3_stmt* s, void* p) {
            auto* d = (Dup*)p;
            d->c->result.dup_found = 1;
            d->c->result.dup_id = (UINT32)sqlite3_column_int64(s, 0);
            APPL_TRACE_DEBUG("Dup Entry[%d]:%s = %s", 0, "name",
                             trace_peer_text(col(s, 1)).c_str());
            return true;
          },
          &dup) != SQLITE_OK)
    return BTAPP_VCARD_FAIL;
  if (c.result.dup_found) {
    if (action == BTAPP_VCARD_DUP_REPORT) return BTAPP_VCARD_DUPLICATE;
    if (action == BTAPP_VCARD_DUP_REPLACE &&
        exec(db, "DELETE FROM view_v1_people WHERE _id=?;", {db_int(c.result.dup_id)}) != SQLITE_OK)
      return BTAPP_VCARD_FAIL;
  }
  if (exec(db, "INSERT INTO view_v1_people (name, notes) VALUES (?, ?);",
           {db_text(name.c_str()), db_text(note ? note->value.c_str() : "")}) != SQLITE_OK)
    return BTAPP_VCARD_FAIL;
  UINT32 id = (UINT32)sqlite3_last_insert_rowid(db);
  c.result.new_id = id;
  char sql[300];

  std::string company, title;
  bool photo = false;
  for (const auto& p : props) {
    if (p.row == BTA_OP_VCARD_TEL) {
      std::string key;
      for (auto it = p.value.rbegin(); it != p.value.rend(); ++it)
        if (*it >= '0' && *it <= '9') key += *it;
      UINT32 b = p.params;
      int type = ((b & TEL_WORK) && (b & TEL_FAX))   ? 4
                 : ((b & TEL_HOME) && (b & TEL_FAX)) ? 5
                 : (b & TEL_CELL)                    ? 2
                 : (b & TEL_HOME)                    ? 1
                 : (b & TEL_WORK)                    ? 3
                 : (b & TEL_PAGER)                   ? 6
                 : (b & TEL_MSG)                     ? 7
                                                     : 0;
      bool pref = (b & TEL_PREF) != 0;
      snprintf(sql, sizeof sql,
               "INSERT INTO %s (person, type, number, number_key, label, isprimary) VALUES (?, ?, "
               "?, ?, ?, ?);",
               t.phones);
      if (exec(db, sql,
               {db_int(id), db_int(type), db_text(p.value.c_str()), db_text(key.c_str()),
                type == 0 ? db_text("Custom") : tBTA_DB_ARG{tBTA_DB_ARG::TEXT, 0, nullptr, 0},
                db_int(pref)}) != SQLITE_OK)
        return BTAPP_VCARD_FAIL;
      const char* upd =
          pref ? "UPDATE view_v1_people SET primary_phone = (SELECT _id FROM view_v1_phones WHERE "
                 "person = ? and isprimary = 1 LIMIT 1) WHERE _id = ?;"
               : "UPDATE view_v1_people SET primary_phone = (SELECT _id FROM view_v1_phones WHERE "
                 "person = ? LIMIT 1) WHERE _id = ?;";
      if (exec(db, upd, {db_int(id), db_int(id)}) != SQLITE_OK) return BTAPP_VCARD_FAIL;
    } else if (p.row == BTA_OP_VCARD_EMAIL || p.row == BTA_OP_VCARD_ADR) {
      bool email = p.row == BTA_OP_VCARD_EMAIL;
      std::string data = email ? p.value : join_nonempty(split(p.value, ';'));
      int type = email ? ((p.params & EMAIL_INTERNET) ? 1 : 0)
                       : ((p.params & ADR_HOME)   ? 1
                          : (p.params & ADR_WORK) ? 2
                                                  : 0);
      bool pref = email && (p.params & EMAIL_PREF);
      if (exec(db,
               "INSERT INTO view_v1_contact_methods (person, kind, data, type, label, isprimary) "
               "VALUES (?, ?, ?, ?, ?, ?);",
               {db_int(id), db_int(email ? 1 : 2), db_text(data.c_str()), db_int(type),
                type == 0 ? db_text("Custom") : tBTA_DB_ARG{tBTA_DB_ARG::TEXT, 0, nullptr, 0},
                db_int(pref)}) != SQLITE_OK)
        return BTAPP_VCARD_FAIL;
      if (pref &&
          exec(db,
               "UPDATE view_v1_people SET primary_email = (SELECT _id FROM "
               "view_v1_contact_methods WHERE person = ? and isprimary = 1 LIMIT 1) WHERE _id = ?;",
               {db_int(id), db_int(id)}) != SQLITE_OK)
        return BTAPP_VCARD_FAIL;
    } else if (p.row == BTA_OP_VCARD_ORG) {
      company = p.value;
      for (char& ch : company)
        if (ch == ';') ch = ' ';
    } else if (p.row == BTA_OP_VCARD_TITLE) {
      title = p.value;
    }
  }
  if ((!company.empty() || !title.empty()) &&
      exec(db,
           "INSERT INTO view_v1_organizations (company, title, isprimary, type, person, label) "
           "VALUES (?, ?, 0, 1, ?, NULL);",
           {db_text(company.c_str()), db_text(title.c_str()), db_int(id)}) != SQLITE_OK)
    return BTAPP_VCARD_FAIL;
  for (const auto& p : props) {
    if (p.row != BTA_OP_VCARD_PHOTO) continue;
    std::string img = base64_decode(p.value);
    if (exec(db, "INSERT INTO view_v1_photos (data, person) VALUES (?, ?);",
             {db_blob(img.data(), (int)img.size()), db_int(id)}) != SQLITE_OK)
      return BTAPP_VCARD_FAIL;
    photo = true;
  }
  if (!photo &&
      exec(db, "INSERT INTO view_v1_photos (person) VALUES (?);", {db_int(id)}) != SQLITE_OK)
    return BTAPP_VCARD_FAIL;
  return action == BTAPP_VCARD_DUP_ADD       ? BTAPP_VCARD_STORED_BESIDE
         : action == BTAPP_VCARD_DUP_REPLACE ? BTAPP_VCARD_REPLACED
                                             : BTAPP_VCARD_STORED;
}

UINT8 btapp_vcard_write_contact_info(const std::vector<Prop>& props, UINT16 action) {
  Ctx& c = ctx();
  char path[512];
  bta_contacts_db_path(path, sizeof path);
  APPL_TRACE_DEBUG("%s: Opening contact database - %s", __func__, path);
  sqlite3* db = bta_contacts_db_open(true);
  if (!db) {
    APPL_TRACE_ERROR("%s: Error opening database - %s [%s]", __func__, path, "open failed");
    return BTAPP_VCARD_FAIL;
  }
  if (register_android_functions(db, 0) != 0) {
    APPL_TRACE_ERROR("%s: Error registering android functions", __func__);
    bta_contacts_db_close(&db);
    return BTAPP_VCARD_FAIL;
  }
  c.locale[0] = '\0';
  int table = 5;
  if (bta_contacts_db_run(db, "SELECT locale FROM android_metadata LIMIT 1;", nullptr, 0, select_cb,
                          &table) != SQLITE_OK) {
    APPL_TRACE_ERROR("%s: Error getting locale info", __func__);
    bta_contacts_db_close(&db);
    return BTAPP_VCARD_FAIL;
  }
  if (register_localized_collators(db, c.locale, 0) != 0) {
    APPL_TRACE_ERROR("%s: Error registering localized collators", __func__);
    bta_contacts_db_close(&db);
    return BTAPP_VCARD_FAIL;
  }
  c.result.dup_found = 0;
  c.result.dup_id = 0;
  c.result.new_id = 0;
  c.result.name[0] = '\0';
  // One card, one transaction: a failure rolls every row of it back.
  UINT8 status = BTAPP_VCARD_FAIL;
  if (exec(db, "BEGIN IMMEDIATE;", {}) == SQLITE_OK) {
    status = write_contact(db, props, action);
    bool commit = status != BTAPP_VCARD_FAIL && status != BTAPP_VCARD_DUPLICATE;
    if (!commit || exec(db, "COMMIT;", {}) != SQLITE_OK) {
      exec(db, "ROLLBACK;", {});
      if (commit) status = BTAPP_VCARD_FAIL;
      if (status == BTAPP_VCARD_FAIL) c.result.new_id = 0;
    }
  }
  if (sqlite3_close(db) != SQLITE_OK)
    APPL_TRACE_ERROR("%s: Error closing database - %s", __func__, sqlite3_errmsg(db));
  return status;
}

bool read_whole_file(const char* p_path, std::string* out) {
  std::string path = plat_path(p_path);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    APPL_TRACE_ERROR("Error opening %s (%d)", p_path, fd);
    return false;
  }
  char chunk[4096];
  ssize_t r;
  while ((r = read(fd, chunk, sizeof chunk)) > 0) out->append(chunk, (size_t)r);
  close(fd);
  if (out->empty()) {
    APPL_TRACE_ERROR("Error reading %s (%d)", p_path, (int)r);
    return false;
  }
  return true;
}

}  // namespace

UINT8 btapp_vcard_read_contact_entry(sqlite3* p_db, UINT8 tbl_set, UINT32 id, UINT8* p_buf,
                                     UINT16* p_len) {
  Ctx& c = ctx();
  c.slots.assign(kMaxProps, std::string());
  c.tbl_set = tbl_set < 3 ? tbl_set : 0;
  c.num_props = 0;
  c.people_id = 0;
  btapp_vcard_read_contact_info(p_db, id);
  memset(p_buf, 0, kBufSize);
  *p_len = kBufSize;
  tBTA_OP_STATUS s = BTA_OpBuildCard(p_buf, p_len, 1, c.props, c.num_props);
  APPL_TRACE_DEBUG("Build Status:%d, Len:%d (%d properties)", s, *p_len, c.num_props);
  return s;
}

UINT8 btapp_vcard_build_vcard(const char* p_ref, const char* p_out) {
  std::lock_guard<std::mutex> g(store_lock);
  Ctx& c = ctx();
  APPL_TRACE_DEBUG("Build vcard: %s", p_ref);
  UINT16 len = 0;
  static const char kFdn[] = "obex://fdn/";
  if (strncmp(p_ref, kFdn, sizeof kFdn - 1) == 0) {
    const char* num = p_ref + sizeof kFdn - 1;
    const char* semi = strchr(num, ';');
    if (!semi) return 0;
    c.slots.assign(kMaxProps, std::string());
    c.num_props = 0;
    std::string number(num, (size_t)(semi - num));
    btapp_vcard_fill_prop_array(BTA_OP_VCARD_N, 0, semi + 1);
    btapp_vcard_fill_prop_array(BTA_OP_VCARD_FN, 0, semi + 1);
    btapp_vcard_fill_prop_array(BTA_OP_VCARD_TEL, 0x4C00, number.c_str());
    len = kBufSize;
    tBTA_OP_STATUS s = BTA_OpBuildCard(c.buf, &len, 1, c.props, c.num_props);
    APPL_TRACE_DEBUG("Build Status:%d, Len:%d (%d properties)", s, len, c.num_props);
    if (s != BTA_OP_OK) return 0;
  } else {
    std::string ref(p_ref);
    size_t last = ref.rfind('/');
    if (last == std::string::npos) return 0;
    size_t prev = ref.rfind('/', last ? last - 1 : 0);
    std::string table = ref.substr(prev == std::string::npos ? 0 : prev + 1,
                                   last - (prev == std::string::npos ? 0 : prev + 1));
    int set = -1;
    for (int i = 0; i < 3; i++)
      if (table == vcard_tbl_set[i].people) set = i;
    if (set < 0) {
      APPL_TRACE_ERROR("Bad 'people' table named - %s", table.c_str());
      return 0;
    }
    UINT32 id = (UINT32)strtoul(ref.c_str() + last + 1, nullptr, 10);
    if (btapp_vcard_read_contact_entry(nullptr, (UINT8)set, id, c.buf, &len) != BTA_OP_OK) return 0;
  }
  std::string out = plat_path(p_out);
  int fd = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0666);
  if (fd < 0) {
    APPL_TRACE_ERROR("Error creating %s (%d)", p_out, fd);
    return 0;
  }
  ssize_t w = write(fd, c.buf, len);
  close(fd);
  if (w <= 0) {
    APPL_TRACE_ERROR("Error writing %s (%d)", p_out, (int)w);
    return 0;
  }
  APPL_TRACE_DEBUG("Built vCard file:%s, size:%d", p_out, (int)w);
  return 1;
}

tBTAPP_VCARD_STORE_RESULT btapp_vcard_store_vcard(const char* p_path, UINT16 dup_action) {
  std::lock_guard<std::mutex> g(store_lock);
  Ctx& c = ctx();
  memset(&c.result, 0, sizeof c.result);
  c.result.dup_action = (UINT8)dup_action;
  std::string text;
  if (!read_whole_file(p_path, &text)) return c.result;
  APPL_TRACE_DEBUG("Parsing vCard file:%s, size:%d", p_path, (int)text.size());
  // The parser takes one card of at most 65535 bytes; a card cut short is refused whole.
  UINT16 len = text.size() > 0xFFFF ? 0xFFFF : (UINT16)text.size();
  tBTA_OP_CARD_PROPERTY props[kMaxProps];
  UINT8 num = kMaxProps;
  tBTA_OP_STATUS s = BTA_OpParseCard(props, &num, (const UINT8*)text.data(), len);
  bool ended = false;
  for (size_t i = 0; i + 9 <= len && !ended; i++)
    ended = strncasecmp(&text[i], "END:VCARD", 9) == 0;
  if (s != BTA_OP_OK || !ended) {
    APPL_TRACE_ERROR("BTA_OpParseCard Failed - Status: %d", s);
    return c.result;
  }
  APPL_TRACE_DEBUG("No. of properties: %d", num);
  bool v30 = strstr(text.c_str(), "VERSION:3.0") != nullptr;
  std::vector<Prop> decoded = decode_props(props, num, v30);
  c.result.status = btapp_vcard_write_contact_info(decoded, dup_action);
  return c.result;
}
