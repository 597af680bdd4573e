// The contacts database's SQL functions and collations, as small stand-ins.
#include "plat_sqlite_ext.h"

#include <string.h>

#include <string>

namespace {

std::string digits_reversed(const unsigned char* s) {
  std::string d;
  for (; s && *s; s++)
    if ((*s >= '0' && *s <= '9') || *s == '+') d.insert(d.begin(), (char)*s);
  return d;
}

void numbers_equal(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL ||
      sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  std::string a = digits_reversed(sqlite3_value_text(argv[0]));
  std::string b = digits_reversed(sqlite3_value_text(argv[1]));
  // Numbers match on their last seven digits, as a dialled number would.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n > 7) n = 7;
  sqlite3_result_int(ctx,
                     n > 0 && a.compare(0, n, b, 0, n) == 0 && (a.size() == b.size() || n == 7));
}

void stripped_reversed(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string d = digits_reversed(sqlite3_value_text(argv[0]));
  sqlite3_result_text(ctx, d.c_str(), (int)d.size(), SQLITE_TRANSIENT);
}

int collate_nocase(void*, int la, const void* a, int lb, const void* b) {
  int n = la < lb ? la : lb;
  int r = sqlite3_strnicmp((const char*)a, (const char*)b, n);
  return r ? r : la - lb;
}

}  // namespace

int register_android_functions(sqlite3* handle, int /*utf16_storage*/) {
  int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  if (sqlite3_create_function(handle, "PHONE_NUMBERS_EQUAL", 2, flags, nullptr, numbers_equal,
                              nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function(handle, "PHONE_NUMBERS_EQUAL", 3, flags, nullptr, numbers_equal,
                              nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function(handle, "_PHONE_NUMBER_STRIPPED_REVERSED", 1, flags, nullptr,
                              stripped_reversed, nullptr, nullptr) != SQLITE_OK)
    return 1;
  return 0;
}

int register_localized_collators(sqlite3* handle, const char* /*system_locale*/,
                                 int /*utf16_storage*/) {
  if (sqlite3_create_collation(handle, "LOCALIZED", SQLITE_UTF8, nullptr, collate_nocase) !=
          SQLITE_OK ||
      sqlite3_create_collation(handle, "UNICODE", SQLITE_UTF8, nullptr, collate_nocase) !=
          SQLITE_OK)
    return 1;
  return 0;
}
