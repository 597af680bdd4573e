// The framework sockets as the framework uses them: bytes per second into
// the daemon over one data channel, the round trip of a small message on a
// data channel and of a tunnel method call answered by a signal, each
// beside a plain Unix stream socket pair with a reader thread (the ceiling
// on this machine). The server logs as in the daemon, into a file (the
// daemon's standard output is its log), at the level a phone ships with
// unless KSTD_LOG_PRIO is set. It binds abstract names: run it inside
// tools/isolate or where no daemon runs.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dtun_api.h"
#include "kst_client.h"
#include "kst_if_api.h"
#include "kst_if_int.h"
#include "plat_log.h"

namespace {

constexpr size_t kBatch = 16 << 20;  // bytes per iteration of the throughput runs
constexpr size_t kChunk = 65536;

// Bytes per second of the last run of each throughput benchmark, by its
// receive size, for the ratios printed at the end.
std::map<std::pair<bool, int64_t>, double> rates;
struct Rate {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  void done(benchmark::State& st, bool channel) {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s > 0) rates[{channel, st.range(0)}] = (double)st.iterations() * kBatch / s;
  }
};

std::atomic<size_t> received{0};
std::atomic<int> channel{-1};
bool echo = false;

void data_cb(int handle, const UINT8* p, int len) {
  if (echo) {
    // The send never waits: the rest goes once the socket has room.
    for (int off = 0, n; off < len; off += n) {
      n = KST_IF_SendData(handle, p + off, len - off);
      if (n < 0) return;
      if (off + n < len) {
        pollfd d = {handle, POLLOUT, 0};
        poll(&d, 1, 1000);
      }
    }
  } else
    received += (size_t)len;
}
void ctrl_cb(int, UINT16 id, const UINT8* p, UINT16 len) {
  if (id == KSTIF_DATA_CHAN_IND && len >= sizeof(tKSTIF_DATA_CHAN_PARAMS)) {
    tKSTIF_DATA_CHAN_PARAMS d;
    memcpy(&d, p, sizeof d);
    channel = d.handle;
  }
}
void local_info(tDTUN_DEVICE_METHOD*) {
  tDTUN_DEVICE_SIGNAL s;
  s.hdr.id = DTUN_SIG_DM_LOCAL_INFO;
  s.hdr.len = 6;
  memset(s.params, 0xA5, 6);
  dtun_server_send_signal(&s);
}
const tDTUN_METHOD kTable[DTUN_METHOD_COUNT] = {local_info};

// The server, started once, with a SPP channel and the tunnel.
struct Server {
  int data = -1;
  kstc::Connection tunnel;
  std::vector<UINT8> rx_buf;
  bool ok = false;
  Server() {
    setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid()).c_str(), 1);
    if (KST_IF_ServerInit() != 0) return;
    KST_IF_RegisterSubSystem(nullptr, KSTIF_SUBSYSTEM_SPP, data_cb, ctrl_cb);
    dtun_server_register_interface(0, kTable);
    dtun_server_start();
    if (KST_IF_SetupListener(KSTIF_SUBSYSTEM_SPP, KSTIF_SUBSYSTEM_SPP, 0) != 0) return;
    data = kstc::connect_port(wrp_getport(KSTIF_SUBSYSTEM_SPP, 0));
    for (int i = 0; i < 200 && channel < 0; i++) usleep(5000);
    ok = data >= 0 && channel >= 0 && tunnel.open() &&
         tunnel.register_subsystem(KSTIF_SUBSYSTEM_DTUN) == 0;
  }
};
Server& server() {
  static Server s;
  return s;
}

bool send_all(int fd, const UINT8* p, size_t n) {
  while (n) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}
bool recv_all(int fd, UINT8* p, size_t n) {
  while (n) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

// rx_len 0: the server's shared buffer; else a dedicated one of that size.
void BM_DataChannelThroughput(benchmark::State& st) {
  Server& s = server();
  if (!s.ok) return st.SkipWithError("server did not start (abstract names taken?)");
  echo = false;
  size_t rx_len = (size_t)st.range(0);
  s.rx_buf.assign(rx_len ? rx_len : 1, 0);
  KST_IF_SetupRxBuf(channel, rx_len ? s.rx_buf.data() : nullptr, (UINT32)rx_len);
  std::vector<UINT8> chunk(kChunk, 0x42);
  Rate r;
  for (auto _ : st) {
    size_t start = received;
    for (size_t sent = 0; sent < kBatch; sent += kChunk) send_all(s.data, chunk.data(), kChunk);
    while (received - start < kBatch) std::this_thread::yield();
  }
  r.done(st, true);
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kBatch);
}
BENCHMARK(BM_DataChannelThroughput)
    ->Arg(0)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The ceiling: a reader thread on a plain pair, reading as much as it may
// (rx_len 0: 2048 bytes, the server's shared buffer; else that size).
void BM_PlainPairThroughput(benchmark::State& st) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  size_t rx_len = st.range(0) ? (size_t)st.range(0) : KSTIF_RX_SHARED_LEN;
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    std::vector<UINT8> b(rx_len);
    ssize_t n;
    while ((n = recv(sv[1], b.data(), b.size(), 0)) > 0) got += (size_t)n;
  });
  std::vector<UINT8> chunk(kChunk, 0x42);
  Rate r;
  for (auto _ : st) {
    size_t start = got;
    for (size_t sent = 0; sent < kBatch; sent += kChunk) send_all(sv[0], chunk.data(), kChunk);
    while (got - start < kBatch) std::this_thread::yield();
  }
  r.done(st, false);
  shutdown(sv[0], SHUT_WR);
  reader.join();
  close(sv[0]);
  close(sv[1]);
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kBatch);
}
BENCHMARK(BM_PlainPairThroughput)->Arg(0)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DataChannelRoundTrip(benchmark::State& st) {
  Server& s = server();
  if (!s.ok) return st.SkipWithError("server did not start");
  echo = true;
  KST_IF_SetupRxBuf(channel, nullptr, 0);
  UINT8 m[64] = {1};
  for (auto _ : st) {
    send_all(s.data, m, sizeof m);
    recv_all(s.data, m, sizeof m);
  }
  echo = false;
}
BENCHMARK(BM_DataChannelRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainPairRoundTrip(benchmark::State& st) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::thread echoer([&] {
    UINT8 b[64];
    while (recv_all(sv[1], b, sizeof b)) send_all(sv[1], b, sizeof b);
  });
  UINT8 m[64] = {1};
  for (auto _ : st) {
    send_all(sv[0], m, sizeof m);
    recv_all(sv[0], m, sizeof m);
  }
  shutdown(sv[0], SHUT_WR);
  echoer.join();
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_PlainPairRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Method 1 called, its signal read back: one control frame each way.
bool method_call(Server& s) {
  kstc::Signal sig;
  return s.tunnel.call_method(DTUN_METHOD_DM_GET_LOCAL_INFO, {}) &&
         s.tunnel.read_signal(&sig, 2000) == 1;
}

void BM_TunnelMethodCall(benchmark::State& st) {
  Server& s = server();
  if (!s.ok) return st.SkipWithError("server did not start");
  for (auto _ : st)
    if (!method_call(s)) return st.SkipWithError("no signal");
}
BENCHMARK(BM_TunnelMethodCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same frames (a 10-byte call, a 16-byte answer) on a plain pair with
// an answering thread.
struct FramePair {
  int sv[2] = {-1, -1};
  std::thread answerer;
  kstc::Bytes call = kstc::encode_frame(kstc::kMethodCall, 2, kstc::encode_tunnel(1, {}));
  FramePair() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    answerer = std::thread([this] {
      UINT8 b[10], a[16] = {};
      while (recv_all(sv[1], b, sizeof b)) send_all(sv[1], a, sizeof a);
    });
  }
  ~FramePair() {
    shutdown(sv[0], SHUT_WR);
    answerer.join();
    close(sv[0]);
    close(sv[1]);
  }
  bool round_trip() {
    UINT8 a[16];
    return send_all(sv[0], call.data(), call.size()) && recv_all(sv[0], a, sizeof a);
  }
};

void BM_PlainPairFrameRoundTrip(benchmark::State& st) {
  FramePair p;
  for (auto _ : st)
    if (!p.round_trip()) return st.SkipWithError("pair failed");
}
BENCHMARK(BM_PlainPairFrameRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Rounds of calls taking turns between the tunnel and the plain pair, so
// both see the same load: the median of each and of the rounds' ratios.
void interleaved_round_trips(int out) {
  constexpr int kRounds = 21, kCalls = 1000;
  Server& s = server();
  if (!s.ok) return;
  FramePair p;
  std::vector<double> tunnel, pair, ratio;
  for (int r = 0; r < kRounds; r++) {
    double us[2];
    for (int which = 0; which < 2; which++) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kCalls; i++)
        if (!(which == 0 ? method_call(s) : p.round_trip())) {
          dprintf(out, "round trips failed\n");
          return;
        }
      us[which] =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
          kCalls;
    }
    tunnel.push_back(us[0]);
    pair.push_back(us[1]);
    ratio.push_back(us[0] / us[1]);
  }
  dprintf(out,
          "tunnel method call / plain pair round trip: %.2fx (median of %d interleaved rounds of "
          "%d; tunnel %.1f us, plain pair %.1f us)\n",
          median(ratio), kRounds, kCalls, median(tunnel), median(pair));
}

}  // namespace

int main(int argc, char** argv) {
  // The server's lines at the level a phone ships with (warnings and
  // errors) unless KSTD_LOG_PRIO says otherwise.
  setenv("KSTD_LOG_PRIO", std::to_string(ANDROID_LOG_WARN).c_str(), 0);
  benchmark::Initialize(&argc, argv);
  // The results go where standard output went; the server's log lines to a
  // file in its place.
  int results = dup(1);
  std::string log = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kst_if_bench.XXXXXX";
  int log_fd = mkstemp(&log[0]);
  if (results < 0 || log_fd < 0) return perror("kst_if_bench: log file"), 1;
  unlink(log.c_str());
  fflush(stdout);
  dup2(log_fd, 1);
  close(log_fd);
  __gnu_cxx::stdio_filebuf<char> buf(results, std::ios::out);
  std::ostream out(&buf);
  benchmark::ConsoleReporter reporter(isatty(results) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                      : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&out);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  out.flush();
  for (int64_t rx : {0, 65536}) {
    auto c = rates.find({true, rx}), p = rates.find({false, rx});
    if (c != rates.end() && p != rates.end())
      dprintf(results, "data channel / plain pair, %s: %.0f %%\n",
             rx ? "64 KiB dedicated receive buffer" : "shared 2048-byte buffer",
             100.0 * c->second / p->second);
  }
  interleaved_round_trips(results);
  dprintf(results, "server log level: KSTD_LOG_PRIO=%s\n", getenv("KSTD_LOG_PRIO"));
  benchmark::Shutdown();
  return 0;
}
