// ACL data through the H4 transport on a pseudo-terminal pair set to
// 3 Mbit/s, beside plain writes of the same bytes to the same line (what a
// program without the transport would do). The line rate is the physical
// limit of a real UART at that setting: 10 bits per byte on the wire.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "gki_api.h"
#include "hci_api.h"
#include "hci_int.h"
#include "qre_main_api.h"

namespace {

constexpr double kLineBytesPerSec = 3000000.0 / 10;
constexpr UINT16 kAclData = 1021;

struct Line {
  int master = -1;
  std::string slave;
  std::atomic<bool> stop{false};
  std::atomic<size_t> drained{0};
  std::thread drain;

  bool Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master)) return false;
    slave = ptsname(master);
    termios t;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    drain = std::thread([this] {
      char buf[65536];
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          ssize_t n = read(master, buf, sizeof buf);
          if (n > 0) drained += n;
        }
      }
    });
    return true;
  }
  void Close() {
    stop = true;
    drain.join();
    close(master);
  }
};

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("KSTD_ROOT", "", 1);
  GKI_init();
  QRE_Init();
  USERIAL_Init(nullptr);
}

BT_HDR* AclBuf() {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
  p->event = BT_EVT_TO_LM_HCI_ACL;
  p->offset = 1;
  p->len = 4 + kAclData;
  p->layer_specific = 0;
  UINT8* d = (UINT8*)(p + 1) + 1;
  d[0] = 0x01;
  d[1] = 0x20;
  d[2] = (UINT8)kAclData;
  d[3] = kAclData >> 8;
  memset(d + 4, 0x5A, kAclData);
  return p;
}

void Report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed((int64_t)bytes);
  state.counters["line_rate_B/s"] = kLineBytesPerSec;
  state.counters["wall_us_per_KiB"] = benchmark::Counter(
      (double)bytes / 1024, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Packets through the transport: type byte, segmentation check, one write.
void BM_H4SendAcl(benchmark::State& state) {
  Setup();
  Line line;
  if (!line.Open()) return state.SkipWithError("no pty");
  snprintf(qre_uart_name, sizeof qre_uart_name, "%s", line.slave.c_str());
  qre_hcisu_h4_cfg.baud = USERIAL_BAUD_3M;
  hcisu_h4.init(BTU_TASK, HCI_TASK, APPL_EVT_0);
  if (!hcisu_h4.open(&qre_hcisu_h4_cfg)) return state.SkipWithError("open failed");
  btu_cb.hcit_acl_data_size = kAclData;
  btu_cb.hcit_acl_pkt_size = kAclData + 4;
  size_t bytes = 0;
  for (auto _ : state) {
    hcisu_h4.send(AclBuf());
    bytes += kAclData;
  }
  Report(state, bytes);
  USERIAL_Close(0);
  line.Close();
}
BENCHMARK(BM_H4SendAcl)->UseRealTime();

// The same payload written to the same line with no framing at all.
void BM_RawWrite(benchmark::State& state) {
  Line line;
  if (!line.Open()) return state.SkipWithError("no pty");
  int fd = open(line.slave.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetospeed(&t, B3000000);
  tcsetattr(fd, TCSANOW, &t);
  UINT8 buf[kAclData + 5];
  memset(buf, 0x5A, sizeof buf);
  size_t bytes = 0;
  for (auto _ : state) {
    if (write(fd, buf, sizeof buf) < 0) break;
    bytes += kAclData;
  }
  Report(state, bytes);
  close(fd);
  line.Close();
}
BENCHMARK(BM_RawWrite)->UseRealTime();

// Reassembly: ACL packets written by the controller side, assembled into
// pool buffers by the receive state machine.
void BM_H4ReceiveAcl(benchmark::State& state) {
  Setup();
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(m);
  unlockpt(m);
  snprintf(qre_uart_name, sizeof qre_uart_name, "%s", ptsname(m));
  std::atomic<bool> stop{false};
  std::thread consumer;
  std::atomic<size_t> received{0};
  // The HCI task stands in as receiver: runs the state machine and frees
  // what it assembles.
  static std::atomic<bool>* p_stop;
  static std::atomic<size_t>* p_received;
  p_stop = &stop;
  p_received = &received;
  GKI_create_task(
      [](UINT32) {
        hcisu_h4.init(HCI_TASK, HCI_TASK, APPL_EVT_0);
        hcisu_h4.open(&qre_hcisu_h4_cfg);
        while (!*p_stop) {
          GKI_wait(APPL_EVT_0 | GKI_SHUTDOWN_EVT, 20);
          hcisu_h4_receive_msg();
          while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) {
            *p_received += p->len - 4;
            GKI_freebuf(p);
          }
        }
        USERIAL_Close(0);
      },
      HCI_TASK, "HCI", nullptr, 0);
  UINT8 pkt[1 + 4 + kAclData];
  pkt[0] = 2;
  pkt[1] = 0x01;
  pkt[2] = 0x20;
  pkt[3] = (UINT8)kAclData;
  pkt[4] = kAclData >> 8;
  memset(pkt + 5, 0x5A, kAclData);
  usleep(100000);
  size_t sent = 0;
  for (auto _ : state) {
    if (write(m, pkt, sizeof pkt) < 0) break;
    sent += kAclData;
  }
  for (int i = 0; i < 200 && received < sent; i++) usleep(10000);
  Report(state, received);
  stop = true;
  GKI_shutdown();
  close(m);
}
BENCHMARK(BM_H4ReceiveAcl)->UseRealTime()->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
