// Phonebook objects: contact and call cards from the contacts database,
// structured names, photos, and the names and order of vCard listings.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_pbs_co_int.h"
#include "gki_api.h"

namespace {

tBTA_PBS_CO_STATE& st = bta_pbs_co_st;

constexpr UINT32 kUtf8 = 0x80;
constexpr UINT32 kPhotoParams = 0x0404;
constexpr char kNameMime[] = "vnd.android.cursor.item/name";
constexpr char kAddrMime[] = "vnd.android.cursor.item/postal-address_v2";

constexpr char kSqlAddrData[] =
    "SELECT DISTINCT data5, data4, data7, data8, data9, data10 FROM data          WHERE "
    "mimetype_id = (SELECT DISTINCT _id FROM mimetypes WHERE mimetype=?)          AND "
    "(raw_contact_id = ?)          AND (data2 = ?)";
constexpr char kSqlMethods[] =
    "select kind, data, type from view_v1_contact_methods where person=?";
constexpr char kSqlOrgs[] = "select company, title from view_v1_organizations where person=?";
constexpr char kSqlCall[] =
    "select number, name, type, date, duration, numbertype from calls where _id=?";
constexpr char kSqlContactByName[] =
    "SELECT DISTINCT _id, notes FROM view_v1_people WHERE name=? LIMIT 1";

// The contacts of one request are read in rising id order, each table by one
// statement stepped through the ids of the request (column 0 the contact id,
// then the columns of the per-contact statement).
enum { kRngPeople, kRngName, kRngPhones, kRngMethods, kRngOrgs, kRngPhoto, kNumRng };
constexpr const char* kSqlRange[kNumRng] = {
    "select _id, name, notes from view_v1_people where _id between ? and ? order by _id",
    "SELECT raw_contact_id, data1, data4, data2, data5, data3, data6 FROM data WHERE mimetype_id = "
    "(SELECT DISTINCT _id FROM mimetypes WHERE mimetype=?) AND raw_contact_id BETWEEN ? AND ? "
    "ORDER BY raw_contact_id",
    "select person, type, number from view_v1_phones where person between ? and ? order by person",
    "select person, kind, data, type from view_v1_contact_methods where person between ? and ? "
    "order by person",
    "select person, company, title from view_v1_organizations where person between ? and ? order "
    "by person",
    "select person, length(data), data from view_v1_photos where person between ? and ? order by "
    "person",
};
struct Window {
  UINT32 lo, hi, last;
  bool open, any;
  tBTA_DB_RANGE rng[kNumRng];
} win;

UINT32 charset() {
  return st.version == 1 ? kUtf8 : 0;
}

UINT32 tel_params(int type) {
  switch (type) {
    case 1:
      return 0x0C00;
    case 2:
      return 0x4800;
    case 3:
      return 0x0A00;
    case 4:
      return 0x1200;
    case 5:
      return 0x1400;
    case 6:
      return 0x8000;
    case 7:
      return 0x2000;
    default:
      return 0;
  }
}

UINT32 adr_params(int type) {
  return type == 1 ? 0x1400 : type == 2 ? 0x2400 : 0;
}

bool full() {
  if (st.num_props < BTA_PBS_MAX_PROPS) return false;
  APPL_TRACE_DEBUG(" bps parse pb entry exceeds the maximum %d", BTA_PBS_MAX_PROPS);
  return true;
}

void add_prop(UINT16 row, UINT32 params, const char* text) {
  if (st.num_props >= BTA_PBS_MAX_PROPS) return;
  char* slot = st.vals[st.num_props];
  bta_copy_text(slot, BTA_PBS_COL_LEN, text, strlen(text));
  tBTA_OP_CARD_PROPERTY& p = st.props[st.num_props++];
  memset(&p, 0, sizeof p);
  p.name = row;
  p.parameters = params;
  p.p_data = (UINT8*)slot;
  p.len = (UINT16)strlen(slot);
}

int run(const char* sql, const tBTA_DB_ARG* a, int n, tBTA_DB_ROW_CBACK cb, void* ctx) {
  return bta_contacts_db_run_cached(st.db, &st.cache, sql, a, n, cb, ctx);
}

// The rows of contact id in table r of the window.
int rows_of(int r, UINT32 id, tBTA_DB_ROW_CBACK cb, void* ctx) {
  tBTA_DB_ARG a[] = {db_text(kNameMime), db_int(win.lo), db_int(win.hi)};
  bool mime = r == kRngName;
  win.rng[r].sql = kSqlRange[r];
  return bta_contacts_db_range_rows(st.db, &st.cache, &win.rng[r], mime ? a : a + 1, mime ? 3 : 2,
                                    id, cb, ctx);
}

// Rows of up to a few text columns of one contact, at most 23 kept.
struct RowTable {
  int base;  // the first column taken
  int cols;
  int count;
  char v[BTA_PBS_MAX_ROWS][6][BTA_PBS_COL_LEN];
};
// Row tables of the converters, which nest at most three deep; only the
// database task converts.
RowTable row_pool[4];
int row_pool_used;
RowTable* take_table(int cols, int base = 0) {
  if (row_pool_used == 4) return nullptr;
  RowTable* t = &row_pool[row_pool_used++];
  t->base = base;
  t->cols = cols;
  t->count = 0;
  return t;
}
void give_table(RowTable*) {
  row_pool_used--;
}

bool select_callback2(sqlite3_stmt* s, void* ctx) {
  auto* t = (RowTable*)ctx;
  if (t->count >= BTA_PBS_MAX_ROWS) {
    APPL_TRACE_DEBUG("%s: Too much information - truncated", "select_callback2");
    return false;
  }
  for (int c = 0; c < t->cols; c++)
    bta_db_col_text(s, t->base + c, t->v[t->count][c], BTA_PBS_COL_LEN);
  // A row equal to one already taken adds nothing (the rows are distinct).
  for (int r = 0; r < t->count; r++) {
    int c = 0;
    while (c < t->cols && strcmp(t->v[r][c], t->v[t->count][c]) == 0) c++;
    if (c == t->cols) return true;
  }
  t->count++;
  return true;
}

bool one_row(sqlite3_stmt* s, void* ctx) {
  return select_callback2(s, ctx);
}

// Puts a backslash before every ';' and '\' of a name part.
void escape_part(const char* in, char* out) {
  size_t n = 0;
  for (const char* c = in; *c && n < BTA_PBS_COL_LEN - 1; c++) {
    if (*c == ';' || *c == '\\') {
      if (n + 2 > BTA_PBS_COL_LEN - 1) break;
      out[n++] = '\\';
    }
    out[n++] = *c;
  }
  out[n] = '\0';
}

// Structured and display name from the name row of the data table.
void bta_pbs_get_n_data(UINT32 id, char* p_n, char* p_fn) {
  RowTable* t = take_table(6, 1);
  p_n[0] = p_fn[0] = '\0';
  if (!t) return;
  if (rows_of(kRngName, id, one_row, t) != SQLITE_OK) {
    APPL_TRACE_ERROR("%s: select statement %s with error %s", "bta_pbs_get_n_data",
                     kSqlRange[kRngName], sqlite3_errmsg(st.db));
  } else if (t->count == 0) {
    strcpy(p_n, ";;;;");
  } else {
    // Each row overwrites the one before.
    char(*r)[BTA_PBS_COL_LEN] = t->v[t->count - 1];
    char part[5][BTA_PBS_COL_LEN];
    // Columns: display, prefix, given, middle, family, suffix.
    const int order[5] = {4, 2, 3, 1, 5};
    for (int i = 0; i < 5; i++) escape_part(r[order[i]], part[i]);
    char buf[5 * BTA_PBS_COL_LEN + 8];
    snprintf(buf, sizeof buf, "%s;%s;%s;%s;%s", part[0], part[1], part[2], part[3], part[4]);
    bta_copy_text(p_n, BTA_PBS_COL_LEN, buf, strlen(buf));
    strcpy(p_fn, r[0]);
  }
  give_table(t);
}

void bta_pbs_get_addr_data(UINT32 id, int type, char* p_out) {
  RowTable* t = take_table(6);
  p_out[0] = '\0';
  if (!t) return;
  tBTA_DB_ARG a[] = {db_text(kAddrMime), db_int(id), db_int(type)};
  if (run(kSqlAddrData, a, 3, one_row, t) != SQLITE_OK) {
    APPL_TRACE_ERROR("%s: select statement %s with error %s", "bta_pbs_get_addr_data", kSqlAddrData,
                     sqlite3_errmsg(st.db));
  } else if (t->count == 0) {
    strcpy(p_out, ";;;;;;");
  } else {
    char(*r)[BTA_PBS_COL_LEN] = t->v[t->count - 1];
    char e[6][BTA_PBS_COL_LEN];
    for (int i = 0; i < 6; i++) escape_part(r[i], e[i]);
    char buf[6 * BTA_PBS_COL_LEN + 8];
    snprintf(buf, sizeof buf, "%s;;%s;%s;%s;%s;%s", e[0], e[1], e[2], e[3], e[4], e[5]);
    bta_copy_text(p_out, BTA_PBS_COL_LEN, buf, strlen(buf));
  }
  give_table(t);
}

// Contact methods and organizations of a contact; addresses from the data
// table (contacts, read through the window) or from the row itself (calls).
// False on a failed statement.
bool add_methods_and_orgs(UINT32 person, bool addr_from_data) {
  RowTable* t = take_table(3, addr_from_data ? 1 : 0);
  if (!t) return false;
  bool ok = true;
  tBTA_DB_ARG a[] = {db_int(person)};
  auto rows = [&](int r, const char* per_id) {
    return addr_from_data ? rows_of(r, person, select_callback2, t)
                          : run(per_id, a, 1, select_callback2, t);
  };
  if (rows(kRngMethods, kSqlMethods) != SQLITE_OK) {
    ok = false;
  } else {
    for (int i = 0; i < t->count && !full(); i++) {
      int kind = atoi(t->v[i][0]);
      const char* data = t->v[i][1];
      int type = atoi(t->v[i][2]);
      if (!data[0]) continue;
      if (kind == 1) {
        add_prop(BTA_OP_VCARD_EMAIL, 0, data);
      } else if (kind == 2) {
        char adr[BTA_PBS_COL_LEN];
        if (addr_from_data)
          bta_pbs_get_addr_data(person, type, adr);
        else
          strcpy(adr, data);
        bta_pbs_skip_lf(adr);
        add_prop(BTA_OP_VCARD_ADR, adr_params(type) | charset(), adr);
      } else if (kind == 3) {
        APPL_TRACE_DEBUG("PBAP currently doesn't support IM");
      }
    }
  }
  t->cols = 2;
  t->count = 0;
  if (ok && rows(kRngOrgs, kSqlOrgs) != SQLITE_OK) {
    ok = false;
  } else if (ok) {
    for (int i = 0; i < t->count && !full(); i++) {
      if (!t->v[i][0][0]) continue;
      add_prop(BTA_OP_VCARD_ORG, charset(), t->v[i][0]);
      if (t->v[i][1][0] && !full()) add_prop(BTA_OP_VCARD_TITLE, charset(), t->v[i][1]);
    }
  }
  give_table(t);
  return ok;
}

// Columns 1 and 2: the image length and bytes.
struct PhotoCtx {
  bool have;
};
bool select_callback4(sqlite3_stmt* s, void* ctx) {
  auto* p = (PhotoCtx*)ctx;
  int len = sqlite3_column_bytes(s, 2);
  const UINT8* img = (const UINT8*)sqlite3_column_blob(s, 2);
  if (sqlite3_column_type(s, 1) == SQLITE_NULL || !img || len <= 0 || len > BTA_PBS_PHOTO_MAX)
    return false;
  if (!st.photo_text) st.photo_text = (char*)GKI_os_malloc(BTA_PBS_PHOTO_TEXT_MAX + 1);
  if (!st.photo_text) return false;
  p->have = bta_pbs_encode_photo(img, (UINT32)len, st.photo_text, BTA_PBS_PHOTO_TEXT_MAX) > 0;
  return false;
}

}  // namespace

void bta_pbs_skip_lf(char* p_text) {
  auto printable = [](char ch) { return ch >= 0x20 && ch <= 0x7E; };
  for (size_t i = 1; i + 1 < BTA_PBS_COL_LEN && p_text[i]; i++)
    if (p_text[i] == '\n' && printable(p_text[i - 1]) && printable(p_text[i + 1])) p_text[i] = ' ';
}

UINT32 bta_pbs_encode_photo(const UINT8* p_img, UINT32 len, char* p_out, UINT32 room) {
  static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  UINT32 groups = (len + 2) / 3;
  UINT32 breaks = 1 + groups / 19 + (groups % 19 ? 1 : 0) + (len % 3 == 0 ? 1 : 0);
  UINT32 need = groups * 4 + breaks * 3;
  if (need > room) return 0;
  UINT32 n = 0;
  auto brk = [&] {
    p_out[n++] = '\r';
    p_out[n++] = '\n';
    p_out[n++] = ' ';
  };
  brk();
  for (UINT32 g = 0; g < groups; g++) {
    UINT32 i = g * 3, rest = len - i;
    UINT32 v = (UINT32)p_img[i] << 16 | (rest > 1 ? (UINT32)p_img[i + 1] << 8 : 0) |
               (rest > 2 ? p_img[i + 2] : 0);
    p_out[n++] = kAlpha[(v >> 18) & 63];
    p_out[n++] = kAlpha[(v >> 12) & 63];
    p_out[n++] = rest > 1 ? kAlpha[(v >> 6) & 63] : '=';
    p_out[n++] = rest > 2 ? kAlpha[v & 63] : '=';
    if ((g + 1) % 19 == 0 || g + 1 == groups) brk();
  }
  if (len % 3 == 0) brk();
  p_out[n] = '\0';
  return n;
}

void bta_pbs_contacts_window(UINT32 lo, UINT32 hi) {
  bta_pbs_contacts_window_end();
  win.lo = lo;
  win.hi = hi;
  win.open = true;
}

void bta_pbs_contacts_window_end(void) {
  for (tBTA_DB_RANGE& r : win.rng) bta_contacts_db_range_end(&r);
  win.open = win.any = false;
}

bool bta_pbs_app_parse_contact_entry(UINT32 id, bool first_entry) {
  st.num_props = 0;
  // A contact outside the window, or not after the last one, gets one of its own.
  if (!win.open || id < win.lo || id > win.hi || (win.any && id <= win.last))
    bta_pbs_contacts_window(id, id);
  win.any = true;
  win.last = id;
  RowTable* t = take_table(2, 1);
  if (!t) return false;
  bool ok = rows_of(kRngPeople, id, one_row, t) == SQLITE_OK;
  if (!ok) {
    APPL_TRACE_ERROR("bta_pbs_app_parse_contact_entry: Error in select statement %s ",
                     kSqlRange[kRngPeople]);
    give_table(t);
    return false;
  }
  char name[BTA_PBS_COL_LEN] = "", notes[BTA_PBS_COL_LEN] = "", sname[BTA_PBS_COL_LEN] = "";
  if (t->count) {
    strcpy(name, t->v[t->count - 1][0]);
    strcpy(notes, t->v[t->count - 1][1]);
    if (strchr(name, ';'))
      strcpy(sname, name);
    else
      bta_pbs_build_N_field(name, sname);
  }
  char n_text[BTA_PBS_COL_LEN], fn[BTA_PBS_COL_LEN];
  if (first_entry && !sname[0]) {
    strcpy(n_text, "Me");
    strcpy(fn, name);
  } else {
    bta_pbs_get_n_data(id, n_text, fn);
  }
  add_prop(BTA_OP_VCARD_N, charset(), n_text);
  add_prop(BTA_OP_VCARD_FN, charset(), fn);
  if (notes[0]) add_prop(BTA_OP_VCARD_NOTE, charset(), notes);

  t->cols = 2;
  t->count = 0;
  if (rows_of(kRngPhones, id, select_callback2, t) != SQLITE_OK) {
    ok = false;
  } else {
    for (int i = 0; i < t->count && !full(); i++)
      if (t->v[i][1][0]) add_prop(BTA_OP_VCARD_TEL, tel_params(atoi(t->v[i][0])), t->v[i][1]);
  }
  give_table(t);
  if (ok) ok = add_methods_and_orgs(id, true);
  if (ok && st.num_props < BTA_PBS_MAX_PROPS) {
    PhotoCtx pc{false};
    if (rows_of(kRngPhoto, id, select_callback4, &pc) != SQLITE_OK) {
      ok = false;
    } else if (pc.have) {
      tBTA_OP_CARD_PROPERTY& p = st.props[st.num_props++];
      memset(&p, 0, sizeof p);
      p.name = BTA_OP_VCARD_PHOTO;
      p.parameters = kPhotoParams;
      p.p_data = (UINT8*)st.photo_text;
      p.len = (UINT16)strlen(st.photo_text);
    }
  }
  if (!ok)
    APPL_TRACE_ERROR("bta_pbs_app_parse_contact_entry: select statement with error %s",
                     sqlite3_errmsg(st.db));
  return ok;
}

bool bta_pbs_app_parse_call_entry(UINT32 id) {
  st.num_props = 0;
  RowTable* t = take_table(6);
  if (!t) return false;
  tBTA_DB_ARG a[] = {db_int(id)};
  if (run(kSqlCall, a, 1, one_row, t) != SQLITE_OK || t->count == 0) {
    APPL_TRACE_ERROR("bta_pbs_app_parse_call_entry: Error in select statement %s ", kSqlCall);
    give_table(t);
    return false;
  }
  char(*r)[BTA_PBS_COL_LEN] = t->v[0];
  char number[BTA_PBS_COL_LEN], name[BTA_PBS_COL_LEN], date[BTA_PBS_COL_LEN];
  strcpy(number, r[0]);
  strcpy(name, r[1]);
  strcpy(date, r[3]);
  int type = atoi(r[2]);
  int numbertype = atoi(r[5]);
  char sname[BTA_PBS_COL_LEN] = "";
  if (strchr(name, ';'))
    strcpy(sname, name);
  else
    bta_pbs_build_N_field(name, sname);
  add_prop(BTA_OP_VCARD_N, charset(), sname);
  add_prop(BTA_OP_VCARD_FN, charset(), name);
  add_prop(BTA_OP_VCARD_TEL, tel_params(numbertype), number);

  char stamp[64];
  const char* kind = type == 1 ? "RECEIVED" : type == 2 ? "DIALED" : type == 3 ? "MISSED" : nullptr;
  if (kind) {
    char secs[11];
    bta_copy_text(secs, sizeof secs, date, strlen(date));
    time_t tt = (time_t)atoll(secs);
    struct tm tmv;
    localtime_r(&tt, &tmv);
    char ts[32];
    strftime(ts, sizeof ts, "%Y%m%dT%H%M%S", &tmv);
    snprintf(stamp, sizeof stamp, "%s:%s", kind, ts);
  } else {
    bta_copy_text(stamp, sizeof stamp, date, strlen(date));
  }
  add_prop(BTA_OP_VCARD_CALL, 0, stamp);
  bool ok = true;
  if (name[0]) {
    // A call whose name no contact has still gives its own card.
    t->cols = 2;
    t->count = 0;
    tBTA_DB_ARG b[] = {db_text(name)};
    if (run(kSqlContactByName, b, 1, one_row, t) != SQLITE_OK) {
      ok = false;
    } else if (t->count == 0) {
      APPL_TRACE_DEBUG("bta_pbs_app_parse_call_entry: contact id not found for name %s", name);
    } else {
      UINT32 person = (UINT32)strtoul(t->v[0][0], nullptr, 10);
      if (t->v[0][1][0]) add_prop(BTA_OP_VCARD_NOTE, charset(), t->v[0][1]);
      ok = add_methods_and_orgs(person, false);
    }
  }
  if (!ok)
    APPL_TRACE_ERROR("bta_pbs_app_parse_call_entry: select statement with error %s",
                     sqlite3_errmsg(st.db));
  give_table(t);
  return ok;
}

UINT16 bta_pbs_build_card(UINT8* p_out, UINT16 room) {
  // The filter goes with this build only: the properties it leaves out are dropped here.
  tBTA_OP_CARD_PROPERTY kept[BTA_PBS_MAX_PROPS];
  UINT8 n = 0;
  for (UINT8 i = 0; i < st.num_props; i++) {
    UINT16 row = st.props[i].name;
    if (st.filter && row < 16 && !(st.filter & bta_op_vcard_prop_filter_mask[row])) continue;
    kept[n++] = st.props[i];
  }
  UINT16 len = room;
  tBTA_OP_STATUS s = BTA_OpBuildCard(p_out, &len, st.version, kept, n);
  APPL_TRACE_DEBUG(" bps build status %d size %d entries %d", s, len, n);
  return s == BTA_OP_OK ? len : 0;
}

// ---- Listings ----

namespace {
int sort_cmp(const void* a, const void* b) {
  return strcmp(st.names[*(const UINT32*)a], st.names[*(const UINT32*)b]);
}
}  // namespace

void bta_pbs_sort_vcard_list(UINT8 order) {
  for (UINT32 i = 0; i < st.num_names; i++) st.positions[i] = i;
  if (order == 1)
    qsort(st.positions, st.num_names, sizeof(UINT32), sort_cmp);
  else
    APPL_TRACE_DEBUG("bta_pbs_sort_vcard_list not sort Alpha");
}

bool bta_pbs_vlist_match(const char* p_name, const char* p_value) {
  if (!p_value[0]) return true;
  if (!p_name[0]) return false;
  size_t vl = strlen(p_value);
  for (const char* c = p_name; *c; c++)
    if (strncasecmp(c, p_value, vl) == 0) return true;
  return false;
}

void bta_pbs_vlist_free(void) {
  if (st.names) GKI_os_free(st.names);
  if (st.positions) GKI_os_free(st.positions);
  st.names = nullptr;
  st.positions = nullptr;
  st.num_names = 0;
  st.vnext = 0;
  st.vremaining = 0;
}

void bta_pbs_gen_vlist(const char* p_path, tBTA_PBS_VCARDLIST_PARAMS* /*p_params*/,
                       BOOLEAN /*first*/, tBTA_PBS_VLIST_ENTRY* p_entry) {
  tBTA_PBS_OBJ_TYPE kind;
  INT32 entry;
  if (!bta_pbs_is_valid_path(p_path, BTA_PBS_OPER_PULL_VCARD_LIST, &kind, &entry)) {
    APPL_TRACE_ERROR("pbs_sql_co_getvlist: the path %s is invalid",
                     trace_peer_text(p_path).c_str());
    bta_pbs_vlist_free();
    bta_pbs_ci_getvlist(BTA_PBS_CO_BADPATH, FALSE);
    return;
  }
  p_entry->handle[0] = '\0';
  p_entry->name[0] = '\0';
  // The same rule for every entry; the search value of a resolved number stays.
  while (st.vnext < st.num_names && st.vremaining > 0) {
    UINT32 i = st.positions[st.vnext++];
    const char* name = st.names[i];
    if (!bta_pbs_vlist_match(name, st.search_value)) continue;
    snprintf(p_entry->handle, sizeof p_entry->handle, "%u.vcf",
             st.kind == BTA_PBS_OBJ_PB ? i : i + 1);
    snprintf(p_entry->name, sizeof p_entry->name, "%s", name);
    st.vremaining--;
    break;
  }
  // The next matching entry decides whether this one is the last.
  UINT32 look = st.vnext;
  while (look < st.num_names && !bta_pbs_vlist_match(st.names[st.positions[look]], st.search_value))
    look++;
  st.vnext = look;
  if (st.vnext >= st.num_names || st.vremaining == 0) {
    bta_pbs_vlist_free();
    bta_pbs_ci_getvlist(BTA_PBS_CO_OK, TRUE);
  } else {
    bta_pbs_ci_getvlist(BTA_PBS_CO_OK, FALSE);
  }
}
