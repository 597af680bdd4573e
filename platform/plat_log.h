// Stand-in for the platform's logging library: lines "P/tag(pid): text" on
// standard error, and an optional in-process sink for tests.
#pragma once
#include <stdarg.h>

enum {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
};

int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap);

// Called for every line (from any thread) in addition to standard error.
typedef void (*tPLAT_LOG_SINK)(int prio, const char* tag, const char* text);
void plat_log_set_sink(tPLAT_LOG_SINK sink);
// Lines below this priority are not written to standard error (the sink
// still gets them). Default: everything; KSTD_LOG_PRIO overrides.
void plat_log_set_stderr_prio(int prio);
// Whether a line of this priority reaches standard error, for writers of
// their own lines that follow the same level.
bool plat_log_enabled(int prio);
