// The contacts database as the daemon opens it: its path under the root
// prefix, and statements with bound parameters and a bounded busy retry.
#pragma once
#include <sqlite3.h>
#include <stddef.h>

#include "bt_types.h"

#define BTA_CONTACTS_BUSY_TRIES 5
#define BTA_CONTACTS_BUSY_PAUSE_MS 100

// The contacts database path of the boot configuration, under the root prefix.
void bta_contacts_db_path(char* p_out, size_t len);
// Opens it read-only (or read-write); nullptr when it cannot be opened.
sqlite3* bta_contacts_db_open(bool read_write);
void bta_contacts_db_close(sqlite3** pp_db);

// One bound value of a statement: an integer, a text or a blob.
struct tBTA_DB_ARG {
  enum Kind : UINT8 { INT, TEXT, BLOB } kind;
  sqlite3_int64 i;
  const void* p;
  int len;  // -1: a NUL-terminated text
};
inline tBTA_DB_ARG db_int(sqlite3_int64 v) {
  return {tBTA_DB_ARG::INT, v, nullptr, 0};
}
inline tBTA_DB_ARG db_text(const char* s, int len = -1) {
  return {tBTA_DB_ARG::TEXT, 0, s, len};
}
inline tBTA_DB_ARG db_blob(const void* p, int len) {
  return {tBTA_DB_ARG::BLOB, 0, p, len};
}

// Row callback: the statement positioned on a row; false stops the rows.
typedef bool (*tBTA_DB_ROW_CBACK)(sqlite3_stmt* p_stmt, void* p_ctx);

// Runs one statement (prepared once per connection when cached) with the
// values bound, calling the callback for each row. A busy database is tried
// BTA_CONTACTS_BUSY_TRIES times, BTA_CONTACTS_BUSY_PAUSE_MS apart. Returns an
// SQLite result code (SQLITE_OK when every row was taken).
int bta_contacts_db_run(sqlite3* p_db, const char* p_sql, const tBTA_DB_ARG* p_args, int num_args,
                        tBTA_DB_ROW_CBACK p_cback, void* p_ctx);

// Statements kept prepared on one connection; finalized by the close.
struct tBTA_DB_STMT_CACHE;
int bta_contacts_db_run_cached(sqlite3* p_db, tBTA_DB_STMT_CACHE** pp_cache, const char* p_sql,
                               const tBTA_DB_ARG* p_args, int num_args, tBTA_DB_ROW_CBACK p_cback,
                               void* p_ctx);
void bta_contacts_db_cache_free(tBTA_DB_STMT_CACHE** pp_cache);

// One cached statement stepped through once for several keys in rising
// order (its column 0, the rows sorted by it), in place of one statement
// per key. End it before the read lock goes: a statement left on a row keeps
// the lock.
struct tBTA_DB_RANGE {
  const char* sql;
  sqlite3_stmt* stmt;  // owned by the cache; null until started
  bool row;            // on a row not yet given out
  int rc;              // a failed step fails every later key too
};
// Calls the callback for the rows whose key is key, skipping rows of lower
// keys; the first call binds the values and steps with the busy retry.
// Returns an SQLite result code.
int bta_contacts_db_range_rows(sqlite3* p_db, tBTA_DB_STMT_CACHE** pp_cache, tBTA_DB_RANGE* p_r,
                               const tBTA_DB_ARG* p_args, int num_args, sqlite3_int64 key,
                               tBTA_DB_ROW_CBACK p_cback, void* p_ctx);
void bta_contacts_db_range_end(tBTA_DB_RANGE* p_r);

// Column text, NULL read as empty, copied into out within len bytes (NUL
// included) without cutting a UTF-8 character.
void bta_db_col_text(sqlite3_stmt* p_stmt, int col, char* p_out, size_t len);
#define BTA_PBS_COL_LEN 128  // a text column: 127 characters and the NUL

// The structured name made from a display name (words 1..5 of it as
// family;given;middle;prefix;suffix); out holds BTA_PBS_COL_LEN bytes. Returns the words taken.
int bta_pbs_build_N_field(const char* p_name, char* p_out);
// Copies text within len bytes (NUL included), never cutting a UTF-8 character.
void bta_copy_text(char* p_out, size_t len, const char* p_in, size_t in_len);
