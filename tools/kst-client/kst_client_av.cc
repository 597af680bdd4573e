/*
 * Feeds PCM to a Unix stream socket at the speed it would play, and waits for stream events on a
 * control connection. A step first gets its samples from a generated sine or a WAV file, then
 * connects, writes and closes. The writer derives everything from two values, the bytes sent and a
 * start time, so pacing and lateness are both judged against the same clock.
 */
#include "kst_client_av.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace kstc {

// The deadline is fixed once, so a run of other signals can't stretch the wait. End of stream also
// returns false, before the time is up.
bool av_wait_event(Connection& c, uint8_t event, AvEvent* out, int timeout_ms) {
  const int64_t until = now_ms() + timeout_ms;
  for (;;) {
    const int64_t left = until - now_ms();
    if (left <= 0) return false;
    Signal s;
    if (c.read_signal(&s, (int)left) != 1) return false;
    printf("%s\n", format_signal(s).c_str());
    fflush(stdout);
    // A headset pairs while it connects: the user accepts.
    if (s.id == 55 && s.params.size() >= 6) {
      // The answer repeats the first six bytes of the question and adds a 1 for yes.
      Bytes reply(s.params.begin(), s.params.begin() + 6);
      reply.push_back(1);
      c.call_method(16, reply);
    }
    // The 40 bytes are six of address, the event, the status and a path of up to 32 characters,
    // which a zero byte ends early.
    if (s.id != kSigAvEvent || s.params.size() < 40 || s.params[6] != event) continue;
    if (out) {
      memcpy(out->addr, s.params.data(), 6);
      out->event = s.params[6];
      out->status = s.params[7];
      out->path.clear();
      for (size_t i = 8; i < 40 && s.params[i]; i++) out->path += (char)s.params[i];
    }
    return true;
  }
}

int av_pcm_connect(const std::string& path, int timeout_ms) {
  const char* root = getenv("KSTD_ROOT");
  const std::string full = std::string(root ? root : "") + path;
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // An equal length is refused too, which keeps the zero byte from the memset after the path.
  if (full.size() >= sizeof a.sun_path) return -1;
  memcpy(a.sun_path, full.c_str(), full.size());
  const int64_t until = now_ms() + timeout_ms;
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) return fd;
    // Each attempt takes a fresh socket, and the time is checked only after a failure, so even a
    // zero time-out tries once.
    close(fd);
    if (now_ms() >= until) return -1;
    usleep(50000);
  }
}

std::vector<int16_t> av_tone(double seconds, double hz, double amplitude, double hz_right) {
  std::vector<int16_t> pcm;
  const long n = (long)(seconds * kPcmRate);
  pcm.reserve(2 * n);
  if (hz_right == 0) hz_right = hz;
  for (long i = 0; i < n; i++) {
    pcm.push_back((int16_t)std::lround(amplitude * std::sin(2 * M_PI * hz * i / kPcmRate)));
    pcm.push_back((int16_t)std::lround(amplitude * std::sin(2 * M_PI * hz_right * i / kPcmRate)));
  }
  return pcm;
}

bool av_read_wav(const std::string& file, std::vector<int16_t>* pcm) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4)) return false;
  auto u16 = [&](size_t o) { return (uint32_t)(b[o] | b[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  bool fmt_ok = false;
  // Walks the chunks, each an 8-byte header and a body. The loop condition keeps body within the
  // file, so the subtraction in the length check can't wrap. The format chunk has to come before
  // the data chunk.
  for (size_t o = 12; o + 8 <= b.size();) {
    const uint32_t len = u32(o + 4);
    const size_t body = o + 8;
    if (len > b.size() - body) return false;
    if (!memcmp(b.data() + o, "fmt ", 4) && len >= 16)
      fmt_ok = u16(body) == 1 && u16(body + 2) == 2 && u32(body + 4) == (uint32_t)kPcmRate &&
               u16(body + 14) == 16;
    if (!memcmp(b.data() + o, "data", 4)) {
      if (!fmt_ok) return false;
      pcm->resize(len / 2);
      memcpy(pcm->data(), b.data() + body, pcm->size() * 2);
      return true;
    }
    // Chunks are padded to an even length: one of 5 bytes moves the offset on by 8 + 5 + 1.
    o = body + len + (len & 1);
  }
  return false;
}

bool av_write_pcm(int fd, const std::vector<int16_t>& pcm, const PcmPacing& pace) {
  signal(SIGPIPE, SIG_IGN);
  const auto* p = (const uint8_t*)pcm.data();
  const size_t total = pcm.size() * 2;
  int64_t start = now_ms();
  size_t sent = 0, next_pause = 0;
  int64_t last_before = -1;  // when the last send began
  while (sent < total) {
    size_t until = total;
    if (next_pause < pace.pauses.size()) {
      // Sends are capped at the next pause's byte count, so writing stops exactly there. Counts
      // must ascend, and one equal to the total never pauses, since the loop has ended by then.
      if (sent >= pace.pauses[next_pause].first) {
        usleep((useconds_t)pace.pauses[next_pause++].second * 1000);
        // The reader ran dry: the writer goes on as it began, lead_ms ahead.
        start = now_ms() - (int64_t)(sent / 4 * 1000 / kPcmRate);
        continue;
      }
      until = std::min(until, pace.pauses[next_pause].first);
    }
    // Bytes due by now, plus the lead.
    const int64_t due_ms = now_ms() - start + pace.lead_ms;
    // Dividing before the multiplication by 4 keeps this on whole stereo frames: at the start a
    // 100 ms lead gives 4410 frames, 17640 bytes.
    const size_t due = (size_t)(due_ms * kPcmRate / 1000) * 4;
    // Pieces go whole, once all of one is due.
    const size_t want = pace.piece ? std::min(pace.piece, until - sent) : 1;
    if (sent + want > due) {
      usleep(10000);
      continue;
    }
    const size_t n = pace.piece ? want : std::min(due - sent, until - sent);
    const int64_t before = now_ms();
    const ssize_t w = send(fd, p + sent, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // A long gap since the last send with little lead left: the reader may
    // have found nothing to read after the bytes sent so far.
    const int64_t after = now_ms();
    // Lead is the playing time of the bytes sent minus the time since start: 17640 bytes sent and
    // 80 ms gone leave 20 ms. sent is noted before this send is added, and the first send has no
    // predecessor to be late against.
    if (pace.late_at && last_before >= 0 && after - last_before >= pace.late_gap_ms &&
        (int64_t)(sent / 4 * 1000 / kPcmRate) - (after - start) < pace.late_ms)
      pace.late_at->push_back(sent);
    last_before = before;
    sent += (size_t)w;
  }
  return true;
}

// The samples are ready before the connect, so an unusable file never opens the socket. A step
// other than pcm-tone takes arg as a file name.
int av_pcm_step(const std::string& step, const std::string& arg, const std::string& hz) {
  std::vector<int16_t> pcm;
  if (step == "pcm-tone") {
    pcm = av_tone(atof(arg.c_str()), hz.empty() ? 1000.0 : atof(hz.c_str()));
  } else if (!av_read_wav(arg, &pcm)) {
    fprintf(stderr, "kst-client: %s is not 16-bit stereo 44.1 kHz WAV\n", arg.c_str());
    return 2;
  }
  const int fd = av_pcm_connect("/data/inc_data_path", 5000);
  if (fd < 0) {
    fprintf(stderr, "kst-client: PCM socket: %s\n", strerror(errno));
    return 2;
  }
  const bool ok = av_write_pcm(fd, pcm);
  printf("%s: %zu bytes of PCM %s\n", step.c_str(), pcm.size() * 2, ok ? "written" : "cut short");
  fflush(stdout);
  close(fd);
  return ok ? 0 : 2;
}

}  // namespace kstc
