// Stand-in for the platform's wake locks: the lock name written to
// <root>/sys/power/wake_lock or wake_unlock.
#pragma once

enum { PARTIAL_WAKE_LOCK = 1, FULL_WAKE_LOCK = 2 };

// 0 on success, -1 when the file cannot be written.
int acquire_wake_lock(int lock, const char* id);
int release_wake_lock(const char* id);
