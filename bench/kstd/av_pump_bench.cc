// CPU per second of streamed audio through the A2DP source's whole path:
// PCM read from the framework's socket into the ring, encoded into SBC
// media packets and taken through the data path with their payload
// headers, beside sbcenc encoding the same PCM with the same settings
// (joint stereo, 8 sub-bands, 16 blocks, loudness, bitpool 35). Prints
// each one's CPU seconds per second of audio and the ratio.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bta_av_co.h"
#include "btapp_av.h"

void bta_av_ci_setconfig(UINT8, UINT8, UINT8, UINT8, UINT8*, BOOLEAN) {}
void bta_av_ci_src_data_ready(UINT8) {}
void btapp_av_start_play(void) {}
BOOLEAN isRestartOnSuspendNeeded(void) {
  return FALSE;
}
void BTA_AvStop(BOOLEAN) {}

namespace {

constexpr int kSeconds = 120;
constexpr size_t kBytes = (size_t)44100 * 4 * kSeconds / BTUI_CODEC_BUF_SIZE * BTUI_CODEC_BUF_SIZE;

std::vector<INT16> Pcm() {
  std::vector<INT16> v(kBytes / 2);
  for (size_t i = 0; i < v.size() / 2; i++) {
    const double t = (double)i / 44100;
    v[2 * i] = (INT16)lround(9000 * sin(2 * M_PI * 1000 * t) + 3000 * sin(2 * M_PI * 6000 * t));
    v[2 * i + 1] = (INT16)lround(8000 * sin(2 * M_PI * 440 * t));
  }
  return v;
}

double ThreadCpu() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double OursCpu(const std::vector<INT16>& pcm, size_t* p_sbc_bytes) {
  GKI_init();
  btui_av_cb_clear();
  UINT8 type, info[10], nprot, prot[4];
  bta_av_co_audio_init(&type, info, &nprot, prot, 0);
  UINT8 cie[10] = {6, 0, 0, 0x21, 0x15, 2, 53};
  bta_av_co_audio_open(0, 0, cie, 672);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  std::thread writer([&] {
    const UINT8* p = (const UINT8*)pcm.data();
    size_t left = pcm.size() * 2;
    while (left) {
      const ssize_t n = write(sv[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= (size_t)n;
    }
  });
  const int fd = sv[0];
  btui_codec_start(0);
  btui_av_cb.pcm_fd = fd;
  const double t0 = ThreadCpu();
  size_t sbc = 0;
  for (size_t done = 0; done < kBytes; done += BTUI_CODEC_BUF_SIZE) {
    num_pcm_bufs_to_read = 1;
    btui_av_read_cycle();
    btui_av_encode_pass();
    UINT32 len, ts;
    while (BT_HDR* p = (BT_HDR*)bta_av_co_audio_src_data_path(0, &len, &ts)) {
      sbc += len;
      GKI_freebuf(p);
    }
  }
  const double cpu = ThreadCpu() - t0;
  writer.join();
  close(sv[0]);
  close(sv[1]);
  *p_sbc_bytes = sbc;
  return cpu;
}

// sbcenc on an AU file of the same PCM: its CPU from the child's usage.
double SbcencCpu(const std::vector<INT16>& pcm) {
  const std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                           "/av_pump_bench." + std::to_string(getpid()) + ".au";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  auto be32 = [&](UINT32 v) {
    const UINT8 b[4] = {(UINT8)(v >> 24), (UINT8)(v >> 16), (UINT8)(v >> 8), (UINT8)v};
    fwrite(b, 1, 4, f);
  };
  be32(0x2e736e64);
  be32(24);
  be32((UINT32)(pcm.size() * 2));
  be32(3);  // 16-bit linear PCM
  be32(44100);
  be32(2);
  for (INT16 s : pcm) {
    const UINT8 b[2] = {(UINT8)((UINT16)s >> 8), (UINT8)s};
    fwrite(b, 1, 2, f);
  }
  fclose(f);
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execlp("sbcenc", "sbcenc", "-s", "8", "-b", "35", "-B", "16", "-j", path.c_str(),
           (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  unlink(path.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "sbcenc failed\n");
    exit(1);
  }
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main() {
  const std::vector<INT16> pcm = Pcm();
  size_t sbc_bytes = 0;
  double ours = 1e9, theirs = 1e9;
  for (int run = 0; run < 5; run++) {
    ours = std::min(ours, OursCpu(pcm, &sbc_bytes));
    theirs = std::min(theirs, SbcencCpu(pcm));
  }
  printf("audio: %d s of 44.1 kHz stereo, %zu bytes of SBC in media packets\n", kSeconds,
         sbc_bytes);
  printf("pump + encoder + data path: %.6f CPU s per s of audio\n", ours / kSeconds);
  printf("sbcenc:                     %.6f CPU s per s of audio\n", theirs / kSeconds);
  printf("ratio: %.2f (goal: at most 1.5)\n", ours / theirs);
  return 0;
}
