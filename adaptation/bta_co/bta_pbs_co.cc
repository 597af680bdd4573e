// Phonebook database task (task 5 "PBS"): the phonebook server's call-outs
// post requests here; each is done against the contacts database and
// answered through a call-in.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_pbs_co_int.h"
#include "gki_api.h"
#include "plat_log.h"
#include "plat_root.h"

tBTA_PBS_CO_STATE bta_pbs_co_st;

#define PBS_LOGI(...) __android_log_print(ANDROID_LOG_INFO, "PBS_CO", __VA_ARGS__)
#define PBS_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "PBS_CO", __VA_ARGS__)

namespace {

tBTA_PBS_CO_STATE& st = bta_pbs_co_st;

typedef struct {
  BT_HDR hdr;
  UINT8 code;
  const char* p_path;
  tBTA_PBS_OPER oper;
  const tBTA_PBS_PULL_PARAMS* p_pull;
  INT32 handle;
  UINT8* p_dest;
  UINT16 len;
  tBTA_PBS_VCARDLIST_PARAMS* p_vlist;
  BOOLEAN first;
  tBTA_PBS_VLIST_ENTRY* p_entry;
} tPBS_SQL_REQ;

const char* oper_name(tBTA_PBS_OPER o) {
  return o < 5 ? op_str[o] : "unknown";
}

tPBS_SQL_REQ* new_req(UINT8 code) {
  auto* r = (tPBS_SQL_REQ*)GKI_getbuf(sizeof(tPBS_SQL_REQ));
  if (!r) return nullptr;
  memset(r, 0, sizeof *r);
  r->code = code;
  return r;
}

void post(tPBS_SQL_REQ* r) {
  GKI_send_msg(PBS_TASK, TASK_MBOX_0, r);
}

// Ids and optionally names in the one order listings and pulls share:
// contacts by id, calls newest first.
struct LoadCtx {
  UINT32* ids;
  char (*names)[BTA_PBS_COL_LEN];
  UINT32 cap;
  UINT32 n;
  bool calls;
};
bool load_row(sqlite3_stmt* s, void* p) {
  auto* c = (LoadCtx*)p;
  if (c->n >= c->cap) return false;
  c->ids[c->n] = (UINT32)sqlite3_column_int64(s, 0);
  if (c->names) {
    char raw[BTA_PBS_COL_LEN];
    bta_db_col_text(s, 1, raw, sizeof raw);
    char* out = c->names[c->n];
    if (sqlite3_column_type(s, 1) == SQLITE_NULL && c->calls)
      bta_db_col_text(s, 2, out, BTA_PBS_COL_LEN);
    else if (strchr(raw, ';'))
      strcpy(out, raw);
    else
      bta_pbs_build_N_field(raw, out);
  }
  c->n++;
  return true;
}

const char* load_sql(tBTA_PBS_OBJ_TYPE kind) {
  if (kind == BTA_PBS_OBJ_PB) return "select _id, name, NULL from view_v1_people order by _id";
  if (kind == BTA_PBS_OBJ_CCH)
    return "select _id, name, number from calls order by date desc, _id desc";
  return "select _id, name, number from calls where type=? order by date desc, _id desc";
}

const char* count_sql(tBTA_PBS_OBJ_TYPE kind) {
  if (kind == BTA_PBS_OBJ_PB) return "select count(distinct _id) from view_v1_people";
  if (kind == BTA_PBS_OBJ_CCH) return "select count(distinct _id) from calls";
  return "select count(distinct _id) from calls where type=?";
}

bool count_row(sqlite3_stmt* s, void* p) {
  *(UINT32*)p = (UINT32)sqlite3_column_int64(s, 0);
  return false;
}

// Reads a whole file under the root prefix into out (at most room bytes).
UINT32 read_owner_card(const char* abs, UINT8* out, UINT32 room) {
  std::string path = plat_path(abs);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    PBS_LOGI("%s: %s not found", "bta_pbs_co_open", abs);
    return 0;
  }
  UINT32 n = 0;
  while (n < room) {
    ssize_t r = read(fd, out + n, room - n);
    if (r <= 0) break;
    n += (UINT32)r;
  }
  close(fd);
  APPL_TRACE_DEBUG("%s: read %s (%d bytes)", "bta_pbs_co_open", abs, n);
  return n;
}

UINT32 total_items() {
  return st.num_ids + (st.kind == BTA_PBS_OBJ_PB ? 1 : 0);
}

// Builds item i into the card buffer: the owner card (phonebook item 0) or
// the entry of one id. False when the conversion fails.
bool build_item(UINT32 i) {
  st.card_size = 0;
  st.read_offset = 0;
  if (st.kind == BTA_PBS_OBJ_PB && i == 0) {
    st.card_size = read_owner_card(st.version == 2 ? BTA_PBS_OWNER_30 : BTA_PBS_OWNER_21, st.card,
                                   BTA_PBS_CARD_MEM);
    return true;
  }
  UINT32 idx = st.kind == BTA_PBS_OBJ_PB ? i - 1 : i;
  if (idx >= st.num_ids) return false;
  bool ok = st.kind == BTA_PBS_OBJ_PB ? bta_pbs_app_parse_contact_entry(st.ids[idx], idx == 0)
                                      : bta_pbs_app_parse_call_entry(st.ids[idx]);
  if (!ok) {
    PBS_LOGE("%s: %s failed", "bta_pbs_co_open",
             st.kind == BTA_PBS_OBJ_PB ? "bta_pbs_app_parse_contact_entry"
                                       : "bta_pbs_app_parse_call_entry");
    return false;
  }
  st.card_size = bta_pbs_build_card(st.card, BTA_PBS_CARD_MEM);
  return true;
}

// The statements of one request share one read lock: taking it once per
// request instead of once per statement, and letting go between requests,
// so that writers wait no longer than one request. The contacts the request
// may convert (at most BTA_PBS_CARDS_PER_READ from the next item) are read
// through one window.
constexpr char kBegin[] = "BEGIN;";
constexpr char kCommit[] = "COMMIT;";
struct ReadBatch {
  explicit ReadBatch(sqlite3* db) : db_(db) {
    if (db_ && bta_contacts_db_run_cached(db_, &st.cache, kBegin, nullptr, 0, nullptr, nullptr) !=
                   SQLITE_OK)
      db_ = nullptr;
    UINT32 first = st.next_item, last = st.next_item + BTA_PBS_CARDS_PER_READ;
    if (st.kind != BTA_PBS_OBJ_PB) return;
    if (first == 0) first = 1;  // the owner card
    if (last > st.end_item) last = st.end_item;
    if (first < last && last - 1 <= st.num_ids)
      bta_pbs_contacts_window(st.ids[first - 1], st.ids[last - 2]);
  }
  ~ReadBatch() {
    bta_pbs_contacts_window_end();
    if (db_) bta_contacts_db_run_cached(db_, &st.cache, kCommit, nullptr, 0, nullptr, nullptr);
  }
  sqlite3* db_;
};

void close_db() {
  bta_pbs_contacts_window_end();
  bta_contacts_db_cache_free(&st.cache);
  if (st.db) APPL_TRACE_DEBUG("bta_pbs_co_open():sqlite3_close( db ptr: x%p )", (void*)st.db);
  bta_contacts_db_close(&st.db);
}

void fail_open(tBTA_PBS_CO_STATUS status) {
  PBS_LOGI(" bps open done called. Status = %d ", status);
  bta_pbs_app_clean_up();
  close_db();
  bta_pbs_ci_open(-1, status, 0);
}

void pbs_sql_co_open(const tPBS_SQL_REQ* r) {
  PBS_LOGI("%s: p_path = [%s], operation = [%s]", "bta_pbs_co_open", r->p_path, oper_name(r->oper));
  tBTA_PBS_OBJ_TYPE kind;
  INT32 entry;
  if (!bta_pbs_is_valid_path(r->p_path, r->oper, &kind, &entry)) {
    PBS_LOGE("%s: the path [%s] is invalid", "bta_pbs_co_open", r->p_path);
    st.is_sim = true;
    bta_pbs_ci_open(-1, BTA_PBS_CO_BADPATH, 0);
    return;
  }
  if (strstr(r->p_path, "SIM1")) {
    PBS_LOGI("%s: p_path = [%s], not support SIM", "bta_pbs_co_open", r->p_path);
    st.is_sim = true;
    bta_pbs_ci_open(-1, BTA_PBS_CO_OK, 0);
    return;
  }
  bta_pbs_app_clean_up();
  close_db();
  st.version = r->p_pull->format == BTA_PBS_FORMAT_30 ? 2 : 1;
  st.oper = r->oper;
  st.kind = kind;
  st.card = (UINT8*)GKI_os_malloc(BTA_PBS_CARD_MEM);
  if (!st.card) {
    PBS_LOGE("%s: Failed to allocate contact entry memory", "bta_pbs_co_open");
    fail_open(BTA_PBS_CO_FAIL);
    return;
  }
  char path[512];
  bta_contacts_db_path(path, sizeof path);
  PBS_LOGI("%s: Open Android database [%s]", "bta_pbs_co_open", path);
  st.db = bta_contacts_db_open(false);
  if (!st.db) {
    PBS_LOGE("%s: Failed to open Android database [%s]", "bta_pbs_co_open", path);
    fail_open(BTA_PBS_CO_EACCES);
    return;
  }
  UINT32 f = r->p_pull->filter;
  st.filter = f ? (f | (r->p_pull->format == BTA_PBS_FORMAT_30 ? 0x86u : 0x84u)) : 0;
  if (r->oper != BTA_PBS_OPER_PULL_PB && r->oper != BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    PBS_LOGE("%s: Unsupported operation [%s]", "bta_pbs_co_open", oper_name(r->oper));
    fail_open(BTA_PBS_CO_FAIL);
    return;
  }
  if (!bta_pbs_load_entries(st.db, kind, &st.ids, &st.num_ids, nullptr)) {
    PBS_LOGE("%s: Failed to retrieve PB entry IDs", "bta_pbs_co_open");
    fail_open(BTA_PBS_CO_FAIL);
    return;
  }
  PBS_LOGI("%s: PBS main table parsed size = %d", "bta_pbs_co_open", st.num_ids);
  UINT32 total = total_items();
  if (r->oper == BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    // "n.vcf" is listing handle n: the owner card is 0 in the phonebook, calls count from 1.
    UINT32 item = kind == BTA_PBS_OBJ_PB ? (UINT32)entry : (UINT32)entry - 1;
    if (entry < 0 || (kind != BTA_PBS_OBJ_PB && entry == 0) || item >= total) {
      fail_open(BTA_PBS_CO_FAIL);
      return;
    }
    st.next_item = item;
    st.end_item = item + 1;
  } else {
    UINT32 s = r->p_pull->start_offset;
    if (total == 0) {
      st.next_item = st.end_item = 0;
    } else if (s >= total) {
      PBS_LOGE("bta_pbs_co_open: the offset %d is invalid since table size is %d", s, total);
      fail_open(BTA_PBS_CO_FAIL);
      return;
    } else {
      UINT32 m = r->p_pull->max_count;
      st.next_item = s;
      st.end_item = total - s > m ? s + m : total;
    }
  }
  UINT32 items = st.end_item - st.next_item;
  // The first card that has bytes; an owner card file may be missing.
  st.card_size = 0;
  bool built = true;
  {
    ReadBatch batch(st.db);
    while (built && st.card_size == 0 && st.next_item < st.end_item) {
      built = build_item(st.next_item);
      st.next_item++;
    }
  }
  if (!built) {
    fail_open(BTA_PBS_CO_FAIL);
    return;
  }
  PBS_LOGI("%s: PBS parsed PB entry, index = %d, num_prop = %d", "bta_pbs_co_open", st.next_item,
           st.num_props);
  if (st.card_size == 0) {
    bta_pbs_app_clean_up();
    close_db();
    bta_pbs_ci_open(-1, BTA_PBS_CO_OK, 0);
    return;
  }
  bta_pbs_ci_open(kind, BTA_PBS_CO_OK, st.card_size * (items ? items : 1));
}

void pbs_sql_co_read(const tPBS_SQL_REQ* r) {
  if (r->oper != BTA_PBS_OPER_PULL_PB && r->oper != BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    bta_pbs_ci_read(r->handle, 0, BTA_PBS_CO_OK, FALSE);
    return;
  }
  UINT8* dest = r->p_dest;
  UINT16 room = r->len, given = 0;
  int built = 0;
  ReadBatch batch(st.db);
  for (;;) {
    UINT32 left = st.card_size - st.read_offset;
    UINT16 n = left < room ? (UINT16)left : room;
    if (n) memcpy(dest + given, st.card + st.read_offset, n);
    st.read_offset += n;
    given = (UINT16)(given + n);
    room = (UINT16)(room - n);
    if (st.read_offset < st.card_size) break;  // the rest waits for the next read
    if (st.next_item >= st.end_item) {
      st.read_offset = st.card_size = 0;
      bta_pbs_ci_read(r->handle, given, BTA_PBS_CO_OK, TRUE);
      return;
    }
    if (built == BTA_PBS_CARDS_PER_READ || room == 0) break;
    if (!build_item(st.next_item)) {
      bta_pbs_ci_read(r->handle, given, BTA_PBS_CO_FAIL, TRUE);
      return;
    }
    st.next_item++;
    built++;
  }
  bta_pbs_ci_read(r->handle, given, BTA_PBS_CO_OK, FALSE);
}

void vlist_fail(tBTA_PBS_CO_STATUS status, BOOLEAN final) {
  bta_pbs_vlist_free();
  st.num_ids = 0;
  bta_pbs_ci_getvlist(status, final);
}

bool name_by_number(sqlite3_stmt* s, void* p) {
  char raw[BTA_PBS_COL_LEN];
  bta_db_col_text(s, 0, raw, sizeof raw);
  char* out = (char*)p;
  if (strchr(raw, ';'))
    strcpy(out, raw);
  else
    bta_pbs_build_N_field(raw, out);
  return false;
}

void pbs_sql_co_getvlist(const tPBS_SQL_REQ* r) {
  tBTA_PBS_OBJ_TYPE kind;
  INT32 entry;
  if (!bta_pbs_is_valid_path(r->p_path, BTA_PBS_OPER_PULL_VCARD_LIST, &kind, &entry)) {
    PBS_LOGE("pbs_sql_co_getvlist: the path %s is invalid", r->p_path);
    vlist_fail(BTA_PBS_CO_BADPATH, FALSE);
    return;
  }
  if (!r->first) {
    bta_pbs_gen_vlist(r->p_path, r->p_vlist, FALSE, r->p_entry);
    return;
  }
  bta_pbs_vlist_free();
  tBTA_PBS_VCARDLIST_PARAMS* p = r->p_vlist;
  st.search_value[0] = '\0';
  st.search_attr = p->attribute;
  if (p->value_len) {
    UINT16 n =
        p->value_len > BTA_PBS_MAX_SEARCH_VALUE_LEN ? BTA_PBS_MAX_SEARCH_VALUE_LEN : p->value_len;
    // A value sent with its terminating zero keeps only its text.
    bta_copy_text(st.search_value, sizeof st.search_value, (const char*)p->p_value,
                  strnlen((const char*)p->p_value, n));
  }
  if (st.search_attr == 1 && st.search_value[0] && kind == BTA_PBS_OBJ_PB) {
    r->p_entry->handle[0] = '\0';
    sqlite3* db = bta_contacts_db_open(false);
    if (!db) {
      PBS_LOGE("%s: Failed to open Android database [%s]", "bta_pbs_co_getvlist", "contacts");
      vlist_fail(BTA_PBS_CO_FAIL, FALSE);
      return;
    }
    char found[BTA_PBS_COL_LEN] = "";
    bool any = false;
    struct Ctx {
      char* out;
      bool* any;
    } ctx{found, &any};
    tBTA_DB_ARG a[] = {db_text(st.search_value)};
    int rc = bta_contacts_db_run(
        db,
        "SELECT p.name, ph.number, ph.type FROM view_v1_phones ph JOIN view_v1_people p ON "
        "p._id = ph.person WHERE ph.number = ? LIMIT 1",
        a, 1,
        [](sqlite3_stmt* s, void* v) {
          auto* c = (Ctx*)v;
          *c->any = true;
          return name_by_number(s, c->out);
        },
        &ctx);
    bta_contacts_db_close(&db);
    if (rc != SQLITE_OK) {
      PBS_LOGE("%s: Search using phone number failed", "bta_pbs_co_getvlist");
      vlist_fail(BTA_PBS_CO_FAIL, FALSE);
      return;
    }
    if (any) {
      snprintf(st.search_value, sizeof st.search_value, "%s", found);
      st.search_attr = 0;
      APPL_TRACE_DEBUG("%s: Search successfully returned name:%s", "bta_pbs_co_getvlist",
                       trace_peer_text(found).c_str());
    } else {
      APPL_TRACE_DEBUG("bta_pbs_co_getvlist: Search Returned no entries");
    }
  }
  if (strstr(r->p_path, "SIM1")) {
    r->p_entry->handle[0] = '\0';
    vlist_fail(BTA_PBS_CO_FAIL, TRUE);
    return;
  }
  sqlite3* db = bta_contacts_db_open(false);
  if (!db) {
    PBS_LOGE("pbs_sql_co_getvlist: cannot open Android database");
    vlist_fail(BTA_PBS_CO_FAIL, FALSE);
    return;
  }
  st.kind = kind;
  UINT32* ids = nullptr;
  UINT32 num = 0;
  char(*names)[BTA_PBS_COL_LEN] = nullptr;
  bool ok = bta_pbs_load_entries(db, kind, &ids, &num, &names);
  bta_contacts_db_close(&db);
  if (ids) GKI_os_free(ids);
  if (!ok) {
    vlist_fail(BTA_PBS_CO_FAIL, FALSE);
    return;
  }
  st.names = names;
  st.num_names = num;
  if (num == 0) {
    r->p_entry->handle[0] = '\0';
    vlist_fail(BTA_PBS_CO_OK, TRUE);
    return;
  }
  st.positions = (UINT32*)GKI_os_malloc(num * sizeof(UINT32));
  if (!st.positions) {
    PBS_LOGE("%s: Failed to allocate memory for vcard_list!", "pbs_sql_co_getvlist");
    vlist_fail(BTA_PBS_CO_FAIL, FALSE);
    return;
  }
  bta_pbs_sort_vcard_list(p->order);
  // The offset counts listing positions, the owner card's included.
  st.vnext = p->start_offset;
  st.vremaining = p->max_count;
  bta_pbs_gen_vlist(r->p_path, p, TRUE, r->p_entry);
}

void handle_request(tPBS_SQL_REQ* r) {
  switch (r->code) {
    case PBS_SQL_OPEN:
      pbs_sql_co_open(r);
      break;
    case PBS_SQL_READ:
      pbs_sql_co_read(r);
      break;
    case PBS_SQL_CLOSE:
      close_db();
      bta_pbs_app_clean_up();
      break;
    case PBS_SQL_GETVLIST:
      pbs_sql_co_getvlist(r);
      break;
    default:
      break;
  }
}

}  // namespace

bool bta_pbs_is_valid_path(const char* p_path, tBTA_PBS_OPER oper, tBTA_PBS_OBJ_TYPE* p_kind,
                           INT32* p_entry) {
  *p_kind = BTA_PBS_OBJ_NONE;
  *p_entry = -1;
  if (!p_path) return false;
  if (oper != BTA_PBS_OPER_PULL_VCARD_LIST && !strstr(p_path, ".vcf")) return false;
  static const char* const names[] = {"pb", "ich", "och", "mch", "cch"};
  for (UINT8 i = 0; i < 5 && !*p_kind; i++)
    if (strstr(p_path, names[i])) *p_kind = (tBTA_PBS_OBJ_TYPE)(i + 1);
  if (!*p_kind) return false;
  if (oper == BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    const char* c = p_path;
    while (*c && (*c < '0' || *c > '9')) c++;
    long v = 0;
    for (; *c >= '0' && *c <= '9' && v < 0x7FFFFFFF / 10; c++) v = v * 10 + (*c - '0');
    *p_entry = (INT32)v;
  }
  return true;
}

bool bta_pbs_count(sqlite3* db, tBTA_PBS_OBJ_TYPE kind, UINT32* p_count) {
  *p_count = 0;
  if (kind < BTA_PBS_OBJ_PB || kind > BTA_PBS_OBJ_CCH) {
    PBS_LOGE("%s: call type %d Error", "bta_pbs_app_count_tb_size", kind);
    return false;
  }
  tBTA_DB_ARG a[] = {db_int(kind - 1)};
  bool with_type = kind != BTA_PBS_OBJ_PB && kind != BTA_PBS_OBJ_CCH;
  int rc = bta_contacts_db_run(db, count_sql(kind), a, with_type ? 1 : 0, count_row, p_count);
  if (rc != SQLITE_OK) {
    PBS_LOGE("%s: Failed to execute SQL statement [%s], errmsg = [%s]", "bta_pbs_app_count_tb_size",
             count_sql(kind), sqlite3_errmsg(db));
    return false;
  }
  return true;
}

bool bta_pbs_load_entries(sqlite3* db, tBTA_PBS_OBJ_TYPE kind, UINT32** pp_ids, UINT32* p_num,
                          char (**pp_names)[BTA_PBS_COL_LEN]) {
  *pp_ids = nullptr;
  *p_num = 0;
  if (pp_names) *pp_names = nullptr;
  UINT32 count = 0;
  if (!bta_pbs_count(db, kind, &count)) return false;
  bool pb = kind == BTA_PBS_OBJ_PB;
  // The phonebook's names begin with the owner card's.
  UINT32 extra = pb && pp_names ? 1 : 0;
  if (count + extra == 0) return true;
  LoadCtx c{};
  c.cap = count;
  c.calls = !pb;
  c.ids = (UINT32*)GKI_os_malloc((count ? count : 1) * sizeof(UINT32));
  if (pp_names)
    c.names = (char(*)[BTA_PBS_COL_LEN])GKI_os_malloc((count + extra) * BTA_PBS_COL_LEN);
  if (!c.ids || (pp_names && !c.names)) {
    PBS_LOGE("bta_pbs_app_process_pb: memory allocation failure for %d entries", count);
    if (c.ids) GKI_os_free(c.ids);
    if (c.names) GKI_os_free(c.names);
    return false;
  }
  if (extra) strcpy(c.names[0], "My Number");
  LoadCtx shifted = c;
  if (extra) shifted.names = c.names + 1;
  tBTA_DB_ARG a[] = {db_int(kind - 1)};
  bool with_type = !pb && kind != BTA_PBS_OBJ_CCH;
  if (count && bta_contacts_db_run(db, load_sql(kind), a, with_type ? 1 : 0, load_row, &shifted) !=
                   SQLITE_OK) {
    PBS_LOGE("bta_pbs_app_process_pb: Error in select statement %s to count person %s ",
             load_sql(kind), sqlite3_errmsg(db));
    GKI_os_free(c.ids);
    if (c.names) GKI_os_free(c.names);
    return false;
  }
  *pp_ids = c.ids;
  *p_num = shifted.n + extra;
  if (pp_names)
    *pp_names = c.names;
  else
    *p_num = shifted.n;
  return true;
}

void bta_pbs_app_clean_up(void) {
  if (st.ids) GKI_os_free(st.ids);
  if (st.card) GKI_os_free(st.card);
  if (st.photo_text) GKI_os_free(st.photo_text);
  st.ids = nullptr;
  st.card = nullptr;
  st.photo_text = nullptr;
  st.num_ids = 0;
  st.kind = BTA_PBS_OBJ_NONE;
  st.is_sim = false;
  st.card_size = st.read_offset = 0;
  st.next_item = st.end_item = 0;
  st.num_props = 0;
}

// ---- Call-outs ----

void bta_pbs_co_open(const char* p_path, tBTA_PBS_OPER operation,
                     const tBTA_PBS_PULL_PARAMS* p_params) {
  tPBS_SQL_REQ* r = new_req(PBS_SQL_OPEN);
  if (!r) {
    PBS_LOGE("%s: Failed to allocate message memory", "bta_pbs_co_open");
    return;
  }
  r->p_path = p_path;
  r->oper = operation;
  r->p_pull = p_params;
  post(r);
}

void bta_pbs_co_read(INT32 handle, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes) {
  tPBS_SQL_REQ* r = new_req(PBS_SQL_READ);
  if (!r) {
    PBS_LOGE(" bta_pbs_co_read: memory allocation failure");
    return;
  }
  r->handle = handle;
  r->oper = operation;
  r->p_dest = p_buf;
  r->len = nbytes;
  post(r);
}

UINT8 bta_pbs_co_close(INT32 handle) {
  tPBS_SQL_REQ* r = new_req(PBS_SQL_CLOSE);
  if (!r) {
    PBS_LOGE("%s: Failed to allocate message memory", "bta_pbs_co_close");
    return 1;
  }
  r->handle = handle;
  post(r);
  return 0;
}

void bta_pbs_co_getvlist(const char* p_path, tBTA_PBS_VCARDLIST_PARAMS* p_params, BOOLEAN first,
                         tBTA_PBS_VLIST_ENTRY* p_entry) {
  if (p_params->attribute == 2) {
    APPL_TRACE_WARNING("Changed SOUND search attribute to NAME attribute");
    p_params->attribute = 0;
  }
  if (!first) {
    bta_pbs_gen_vlist(p_path, p_params, FALSE, p_entry);
    return;
  }
  tPBS_SQL_REQ* r = new_req(PBS_SQL_GETVLIST);
  if (!r) {
    PBS_LOGE("%s: Failed to allocate message memory", "bta_pbs_co_getvlist");
    return;
  }
  r->p_path = p_path;
  r->p_vlist = p_params;
  r->first = first;
  r->p_entry = p_entry;
  post(r);
}

UINT8 bta_pbs_co_getpbinfo(tBTA_PBS_OPER /*operation*/, tBTA_PBS_OBJ_TYPE obj_type,
                           UINT16* p_pb_size, UINT16* p_new_missed_call) {
  *p_pb_size = 0;
  *p_new_missed_call = 0;
  if (st.is_sim) {
    APPL_TRACE_DEBUG("bta_pbs_co_getpbinfo: SIM card read is not supported ");
    return 1;
  }
  sqlite3* db = bta_contacts_db_open(false);
  if (!db) {
    PBS_LOGE("bta_pbs_co_getpbinfo: cannot open Android database");
    return 1;
  }
  UINT32 n = 0;
  if (bta_pbs_count(db, obj_type, &n)) {
    n += obj_type == BTA_PBS_OBJ_PB ? 1 : 0;
    *p_pb_size = n > 0xFFFF ? 0xFFFF : (UINT16)n;
  } else {
    *p_pb_size = 1;
  }
  UINT32 nmc = 0;
  if (bta_contacts_db_run(db, "SELECT DISTINCT COUNT(*) FROM calls WHERE (type=3 and new=1)",
                          nullptr, 0, count_row, &nmc) != SQLITE_OK)
    PBS_LOGE("%s: Failed to execute SQL statement [%s], errmsg = [%s]",
             "bta_pbs_app_count_new_missed_call", "SELECT DISTINCT COUNT(*) FROM calls",
             sqlite3_errmsg(db));
  *p_new_missed_call = nmc > 0xFFFF ? 0xFFFF : (UINT16)nmc;
  bta_contacts_db_close(&db);
  return 0;
}

// ---- The task ----

void pbs_sql_task(UINT32 /*param*/) {
  PBS_LOGI("%s started.", "pbs_sql_task");
  for (;;) {
    UINT16 evt = GKI_wait(0xFFFF, 3000);
    if (evt & TASK_MBOX_0_EVT_MASK) {
      while (auto* r = (tPBS_SQL_REQ*)GKI_read_mbox(TASK_MBOX_0)) {
        handle_request(r);
        GKI_freebuf(r);
      }
    }
    if (evt & GKI_SHUTDOWN_EVT) break;
  }
  close_db();
  bta_pbs_app_clean_up();
  bta_pbs_vlist_free();
  PBS_LOGI("%s is exiting.", "pbs_sql_task");
}
