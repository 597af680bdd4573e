// Statements on the contacts database: bound values only, a bounded busy retry.
#include "bta_pbs_co_db.h"

#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "gki_api.h"
#include "kst_cfg.h"
#include "plat_root.h"

struct tBTA_DB_STMT_CACHE {
  static constexpr int kSize = 16;
  const char* sql[kSize];
  sqlite3_stmt* stmt[kSize];
  int used;
};

void bta_contacts_db_path(char* p_out, size_t len) {
  plat_path(qre_appl_cfg.contacts_db, p_out, len);
}

sqlite3* bta_contacts_db_open(bool read_write) {
  char path[512];
  bta_contacts_db_path(path, sizeof path);
  sqlite3* db = nullptr;
  // A connection serves one thread at a time.
  int flags = (read_write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path, &db, flags, nullptr) != SQLITE_OK) {
    if (db) sqlite3_close(db);
    return nullptr;
  }
  return db;
}

void bta_contacts_db_close(sqlite3** pp_db) {
  if (*pp_db) sqlite3_close(*pp_db);
  *pp_db = nullptr;
}

namespace {

bool bind_all(sqlite3_stmt* st, const tBTA_DB_ARG* a, int n) {
  for (int i = 0; i < n; i++) {
    int rc;
    switch (a[i].kind) {
      case tBTA_DB_ARG::INT:
        rc = sqlite3_bind_int64(st, i + 1, a[i].i);
        break;
      case tBTA_DB_ARG::TEXT:
        rc = sqlite3_bind_text(st, i + 1, (const char*)a[i].p, a[i].len, SQLITE_TRANSIENT);
        break;
      default:
        rc = sqlite3_bind_blob(st, i + 1, a[i].p, a[i].len, SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

bool busy(int rc) {
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Prepares when not yet prepared, binds and takes the first step: the step
// that takes the read lock, so the one that can meet a busy database. A busy
// one is tried BTA_CONTACTS_BUSY_TRIES times in all, each followed by its
// pause. Returns SQLITE_ROW, SQLITE_DONE or the failure (logged).
int first_step(sqlite3* db, sqlite3_stmt** pp, const char* sql, const tBTA_DB_ARG* a, int n) {
  for (int attempt = 1;; attempt++) {
    int rc = SQLITE_OK;
    if (!*pp && (rc = sqlite3_prepare_v2(db, sql, -1, pp, nullptr)) != SQLITE_OK) {
      sqlite3_finalize(*pp);
      *pp = nullptr;
    }
    if (*pp) rc = bind_all(*pp, a, n) ? sqlite3_step(*pp) : SQLITE_RANGE;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    if (*pp) {
      sqlite3_reset(*pp);
      sqlite3_clear_bindings(*pp);
    }
    if (!busy(rc)) {
      APPL_TRACE_ERROR("sqlite3_exec %s with err %d: %s", sql, rc, sqlite3_errmsg(db));
      return rc;
    }
    APPL_TRACE_DEBUG("sqlite3_exec %s with db lock error %s at %dth try", sql, sqlite3_errmsg(db),
                     attempt);
    GKI_delay(BTA_CONTACTS_BUSY_PAUSE_MS);
    if (attempt >= BTA_CONTACTS_BUSY_TRIES) return rc;
  }
}

// Steps through the rows of a statement, calling the callback for each.
int run_retry(sqlite3* db, sqlite3_stmt** pp, const char* sql, const tBTA_DB_ARG* a, int n,
              tBTA_DB_ROW_CBACK cback, void* ctx) {
  int rc = first_step(db, pp, sql, a, n);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
  while (rc == SQLITE_ROW) {
    if (cback && !cback(*pp, ctx)) {
      rc = SQLITE_DONE;
      break;
    }
    rc = sqlite3_step(*pp);
  }
  sqlite3_reset(*pp);
  sqlite3_clear_bindings(*pp);
  if (rc == SQLITE_DONE) return SQLITE_OK;
  APPL_TRACE_ERROR("sqlite3_exec %s with err %d: %s", sql, rc, sqlite3_errmsg(db));
  return rc;
}

}  // namespace

int bta_contacts_db_run(sqlite3* p_db, const char* p_sql, const tBTA_DB_ARG* p_args, int num_args,
                        tBTA_DB_ROW_CBACK p_cback, void* p_ctx) {
  if (!p_db) return SQLITE_MISUSE;
  sqlite3_stmt* st = nullptr;
  int rc = run_retry(p_db, &st, p_sql, p_args, num_args, p_cback, p_ctx);
  sqlite3_finalize(st);
  return rc;
}

namespace {

// The cache's slot of a statement; null when the cache is full or cannot be had.
sqlite3_stmt** cache_slot(tBTA_DB_STMT_CACHE** pp_cache, const char* p_sql) {
  if (!*pp_cache) {
    *pp_cache = (tBTA_DB_STMT_CACHE*)GKI_os_malloc(sizeof(tBTA_DB_STMT_CACHE));
    if (!*pp_cache) return nullptr;
    memset(*pp_cache, 0, sizeof(tBTA_DB_STMT_CACHE));
  }
  tBTA_DB_STMT_CACHE* c = *pp_cache;
  int i = 0;
  while (i < c->used && c->sql[i] != p_sql) i++;
  if (i == tBTA_DB_STMT_CACHE::kSize) return nullptr;
  if (i == c->used) {
    c->sql[i] = p_sql;
    c->stmt[i] = nullptr;
    c->used++;
  }
  return &c->stmt[i];
}

// Steps a range statement; false on the end of its rows or an error (in *p_rc).
bool range_step(sqlite3* db, tBTA_DB_RANGE* r, int* p_rc) {
  int rc = sqlite3_step(r->stmt);
  r->row = rc == SQLITE_ROW;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    APPL_TRACE_ERROR("sqlite3_exec %s with err %d: %s", r->sql, rc, sqlite3_errmsg(db));
    *p_rc = r->rc = rc;
  }
  return r->row;
}

}  // namespace

int bta_contacts_db_run_cached(sqlite3* p_db, tBTA_DB_STMT_CACHE** pp_cache, const char* p_sql,
                               const tBTA_DB_ARG* p_args, int num_args, tBTA_DB_ROW_CBACK p_cback,
                               void* p_ctx) {
  if (!p_db) return SQLITE_MISUSE;
  sqlite3_stmt** pp = cache_slot(pp_cache, p_sql);
  if (!pp) return bta_contacts_db_run(p_db, p_sql, p_args, num_args, p_cback, p_ctx);
  return run_retry(p_db, pp, p_sql, p_args, num_args, p_cback, p_ctx);
}

int bta_contacts_db_range_rows(sqlite3* p_db, tBTA_DB_STMT_CACHE** pp_cache, tBTA_DB_RANGE* p_r,
                               const tBTA_DB_ARG* p_args, int num_args, sqlite3_int64 key,
                               tBTA_DB_ROW_CBACK p_cback, void* p_ctx) {
  if (!p_db) return SQLITE_MISUSE;
  if (p_r->rc != SQLITE_OK) return p_r->rc;
  int rc = SQLITE_OK;
  if (!p_r->stmt) {
    sqlite3_stmt** pp = cache_slot(pp_cache, p_r->sql);
    if (!pp) return p_r->rc = SQLITE_NOMEM;
    rc = first_step(p_db, pp, p_r->sql, p_args, num_args);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return p_r->rc = rc;
    p_r->stmt = *pp;
    p_r->row = rc == SQLITE_ROW;
    rc = SQLITE_OK;
  }
  while (p_r->row && sqlite3_column_int64(p_r->stmt, 0) < key && range_step(p_db, p_r, &rc)) {
  }
  bool take = p_cback != nullptr;
  while (p_r->row && sqlite3_column_int64(p_r->stmt, 0) == key) {
    if (take && !p_cback(p_r->stmt, p_ctx)) take = false;
    if (!range_step(p_db, p_r, &rc)) break;
  }
  return rc;
}

void bta_contacts_db_range_end(tBTA_DB_RANGE* p_r) {
  if (p_r->stmt) {
    sqlite3_reset(p_r->stmt);
    sqlite3_clear_bindings(p_r->stmt);
  }
  p_r->stmt = nullptr;
  p_r->row = false;
  p_r->rc = SQLITE_OK;
}

void bta_contacts_db_cache_free(tBTA_DB_STMT_CACHE** pp_cache) {
  if (!*pp_cache) return;
  for (int i = 0; i < (*pp_cache)->used; i++) sqlite3_finalize((*pp_cache)->stmt[i]);
  GKI_os_free(*pp_cache);
  *pp_cache = nullptr;
}

void bta_copy_text(char* p_out, size_t len, const char* p_in, size_t in_len) {
  if (len == 0) return;
  size_t n = in_len < len - 1 ? in_len : len - 1;
  // Back off to the start of a UTF-8 character when the text is cut.
  if (n < in_len)
    while (n > 0 && ((unsigned char)p_in[n] & 0xC0) == 0x80) n--;
  memcpy(p_out, p_in, n);
  p_out[n] = '\0';
}

void bta_db_col_text(sqlite3_stmt* p_stmt, int col, char* p_out, size_t len) {
  const char* t = (const char*)sqlite3_column_text(p_stmt, col);
  if (!t) {
    if (len) p_out[0] = '\0';
    return;
  }
  bta_copy_text(p_out, len, t, (size_t)sqlite3_column_bytes(p_stmt, col));
}

int bta_pbs_build_N_field(const char* p_name, char* p_out) {
  p_out[0] = '\0';
  if (!p_name || !p_name[0]) return 0;
  char w[5][BTA_PBS_COL_LEN] = {};
  int n = 0;
  const char* c = p_name;
  while (n < 5) {
    const char* s = c;
    while (*c && *c != ' ') c++;
    bta_copy_text(w[n], BTA_PBS_COL_LEN, s, (size_t)(c - s));
    n++;
    while (*c == ' ') c++;
    if (!*c) break;
  }
  static const int order[5][5] = {{0}, {1, 0}, {2, 0, 1}, {3, 1, 2, 0}, {3, 1, 2, 0, 4}};
  char buf[5 * BTA_PBS_COL_LEN + 8] = {};
  size_t len = 0;
  for (int i = 0; i < n; i++)
    len += (size_t)snprintf(buf + len, sizeof buf - len, "%s%s", i ? ";" : "", w[order[n - 1][i]]);
  bta_copy_text(p_out, BTA_PBS_COL_LEN, buf, len);
  return n;
}
