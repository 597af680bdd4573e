// Stand-in for the platform's logging library: lines "P/tag(pid): text" on stderr.
#pragma once

#include <cstdarg>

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

extern "C" {
int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
}

// Tests read log lines through a sink; nullptr restores stderr.
typedef void (*ecs_log_sink_t)(int prio, const char* tag, const char* text);
void ecs_log_set_sink(ecs_log_sink_t sink);
