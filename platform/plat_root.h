// Root prefix: every absolute path kstd uses goes through here, so that a
// scratch directory in KSTD_ROOT can stand in for the phone's file system.
#pragma once
#include <stddef.h>

#include <string>

// Prepends $KSTD_ROOT (empty or unset: the real root) to an absolute path.
// Writes at most len bytes (always NUL-terminated) and returns buf.
char* plat_path(const char* abs_path, char* buf, size_t len);
std::string plat_path(const char* abs_path);

// True when KSTD_ROOT names a scratch root (not the real one).
bool plat_root_is_scratch();
