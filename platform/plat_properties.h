// Stand-in for the platform's system properties: one file per property in
// <root>/data/property/, written atomically (temporary file and rename).
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value (or the default when unset) into value, which holds at
// least PROPERTY_VALUE_MAX bytes; returns its length.
int property_get(const char* key, char* value, const char* default_value);
// 0 on success, -1 on failure (name or value too long, I/O error).
int property_set(const char* key, const char* value);
