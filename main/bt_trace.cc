// LogMsg and ScrLog: format into a line buffer of the caller's own and hand
// the line to the platform log; peer text made fit for a line.
#include "bt_trace.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include "bt_peer_text.h"
#include "plat_log.h"

std::atomic<UINT8> appl_trace_level{BT_DEFAULT_TRACE_LEVEL};
UINT8 qre_target_mode = 1;
UINT32 qre_proto_trace_mask = 0xFFFFFFFD;

std::string trace_peer_text(const char* p_text, size_t max) {
  std::string out;
  if (!p_text) return out;
  for (size_t i = 0; i < max && p_text[i]; i++) {
    UINT8 c = (UINT8)p_text[i];
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += (char)c;
    }
  }
  return out;
}

static int log_priority(tTRACE_TYPE t) {
  switch (TRACE_GET_TYPE(t)) {
    case TRACE_TYPE_WARNING:
      return ANDROID_LOG_WARN;
    case TRACE_TYPE_API:
    case TRACE_TYPE_EVENT:
      return ANDROID_LOG_INFO;
    case TRACE_TYPE_DEBUG:
      return ANDROID_LOG_DEBUG;
    default:  // error and anything unknown
      return ANDROID_LOG_ERROR;
  }
}

void LogMsg(tTRACE_TYPE trace_set_mask, const char* fmt_str, ...) {
  char line[LOGMSG_LINE_BUF];
  static_assert(LOGMSG_FORMAT_SIZE <= sizeof(line), "format size fits the line buffer");
  va_list ap;
  va_start(ap, fmt_str);
  vsnprintf(line, LOGMSG_FORMAT_SIZE, fmt_str, ap);
  va_end(ap);
  __android_log_write(log_priority(trace_set_mask), "", line);
}

void ScrLog(UINT32 /*trace_set_mask*/, const char* fmt_str, ...) {
  char line[LOGMSG_LINE_BUF];
  struct timeval tv;
  struct tm tm_local;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm_local);
  int n = snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d ", tm_local.tm_hour, tm_local.tm_min,
                   tm_local.tm_sec, (int)(tv.tv_usec / 1000));
  if (n < 0 || n >= (int)sizeof(line)) n = 0;
  va_list ap;
  va_start(ap, fmt_str);
  vsnprintf(line + n, sizeof(line) - (size_t)n, fmt_str, ap);
  va_end(ap);
  __android_log_write(ANDROID_LOG_INFO, "", line);
}

UINT8 BTAPP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) appl_trace_level = new_level;
  return appl_trace_level;
}

UINT8 QRE_SetProtocolTrace(UINT8 level) {
  if (level == BT_TRACE_LEVEL_QUERY) return level;
  if (level == 0) {
    qre_target_mode = 1;
  } else if (level <= 2) {
    qre_target_mode = QRE_TARGET_MODE_PROTO_TRACE;
    qre_proto_trace_mask = 0x00000003;
  } else {
    qre_target_mode = QRE_TARGET_MODE_PROTO_TRACE;
    qre_proto_trace_mask = 0xFFFFFFFD;
  }
  return level;
}
