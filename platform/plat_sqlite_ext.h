// Stand-ins for the platform's SQLite extensions of the contacts database:
// its SQL functions and its localized collations.
#pragma once
#include <sqlite3.h>

// PHONE_NUMBERS_EQUAL(a, b[, strict]) and _PHONE_NUMBER_STRIPPED_REVERSED(n). 0 on success.
int register_android_functions(sqlite3* handle, int utf16_storage);
// Collations LOCALIZED and UNICODE (case-insensitive, byte order otherwise). 0 on success.
int register_localized_collators(sqlite3* handle, const char* system_locale, int utf16_storage);
