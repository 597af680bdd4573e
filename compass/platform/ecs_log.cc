/*
 * Formats log messages and passes them to the installed sink or to stderr. __android_log_print
 * expands its format and then goes through __android_log_write, so g_sink receives the messages of
 * both.
 */
#include "ecs_log_api.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
ecs_log_sink_t g_sink = nullptr;

char prio_letter(int prio) {
  // Indexed by priority: ANDROID_LOG_INFO is 4 and gives 'I'.
  static constexpr char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}
}  // namespace

void ecs_log_set_sink(ecs_log_sink_t sink) {
  g_sink = sink;
}

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  // The sink gets the text with its trailing newlines; only the stderr path trims them.
  if (g_sink != nullptr) {
    g_sink(prio, tag, text);
    return 1;
  }
  // Messages carry their own newline; one line per message on stderr.
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') n--;
  char line[1100];
  int len = snprintf(line, sizeof line, "%c/%s(%d): %.*s\n", prio_letter(prio), tag,
                     static_cast<int>(getpid()), static_cast<int>(n), text);
  if (len < 0) return -1;
  // snprintf returns the length it wanted, not what fitted. For 2000 the length becomes 1099 and
  // the last character kept, at index 1098, turns into the newline.
  if (static_cast<size_t>(len) >= sizeof line) {
    len = sizeof line - 1;
    line[len - 1] = '\n';
  }
  ssize_t w = write(STDERR_FILENO, line, static_cast<size_t>(len));
  return w < 0 ? -1 : static_cast<int>(w);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Cuts an expanded message to 1023 characters.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return __android_log_write(prio, tag, buf);
}
