#include "plat_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

static std::atomic<tPLAT_LOG_SINK> log_sink{nullptr};
static std::atomic<int> stderr_prio{-1};

void plat_log_set_sink(tPLAT_LOG_SINK sink) {
  log_sink.store(sink);
}
void plat_log_set_stderr_prio(int prio) {
  stderr_prio.store(prio);
}

static int min_stderr_prio() {
  int p = stderr_prio.load();
  if (p < 0) {
    const char* e = getenv("KSTD_LOG_PRIO");
    p = e ? atoi(e) : 0;
    stderr_prio.store(p);
  }
  return p;
}

bool plat_log_enabled(int prio) {
  return prio >= min_stderr_prio();
}

int __android_log_write(int prio, const char* tag, const char* text) {
  static const char kLetters[] = "??VDIWEFS";
  if (!tag) tag = "";
  if (!text) text = "";
  tPLAT_LOG_SINK sink = log_sink.load();
  if (sink) sink(prio, tag, text);
  if (prio >= min_stderr_prio()) {
    char letter = (prio >= 0 && prio <= 8) ? kLetters[prio] : '?';
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
    // One fprintf per line so lines of different threads do not interleave.
    fprintf(stderr, "%c/%s(%d): %.*s\n", letter, tag, (int)getpid(), (int)n, text);
  }
  return 1;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  char buf[1024];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  return __android_log_write(prio, tag, buf);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}
