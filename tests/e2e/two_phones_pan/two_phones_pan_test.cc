// IP across personal area networking: each phone is this program's stack
// in a network namespace of its own, with a PAN user that bridges frames to
// a TAP device. Phone B is a network access point, phone A a PAN user; A's
// Linux network stack pings B's across the link (see two_phones_pan_e2e.sh),
// or A runs TWO_PHONES_PAN_A and B TWO_PHONES_PAN_B (shell commands) instead.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bnep_api.h"
#include "l2c_api.h"
#include "l2c_int.h"
#include "pan_api.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

const BD_ADDR kPhoneA = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x41};
const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};

int tap = -1;
UINT16 handle = 0xFFFF, cid = 0;
bool up = false;
int frames_out = 0;

void State(UINT16 h, const BD_ADDR, tPAN_RESULT r, BOOLEAN, UINT8 src, UINT8 dst) {
  printf("%s: connection %u result %u roles %u/%u\n", getenv("TWO_PHONES_ROLE"), h, r, src, dst);
  if (r == PAN_SUCCESS) {
    handle = h;
    tBNEP_STATUS st{};
    if (BNEP_GetStatus(h, &st) == BNEP_SUCCESS) cid = st.l2cap_cid;
    up = true;
  }
}

// Frames from the link go onto the TAP device from a thread of their own:
// writing one runs the kernel's network stack for it (TCP's receive, its
// acknowledgement), and the stack task would sit in that while the link
// waits for its next ACL packet.
// Never destroyed: the thread waits on them past the end of main.
struct RxQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<UINT8>> q;
  bool idle = false;
}& rx = *new RxQueue;
std::atomic<int> frames_in{0};

void WriteTap() {
  std::unique_lock<std::mutex> lock(rx.mu);
  for (;;) {
    rx.idle = true;
    rx.cv.wait(lock, [] { return !rx.q.empty(); });
    rx.idle = false;
    std::deque<std::vector<UINT8>> out;
    out.swap(rx.q);
    lock.unlock();
    for (const auto& f : out)
      if (write(tap, f.data(), f.size()) > 0) frames_in++;
    lock.lock();
  }
}

// A frame from the link: onto the TAP device as an Ethernet frame.
void Data(UINT16, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* b, BOOLEAN,
          BOOLEAN) {
  std::vector<UINT8> f(14 + b->len);
  memcpy(f.data(), dst, 6);
  memcpy(f.data() + 6, src, 6);
  f[12] = (UINT8)(protocol >> 8);
  f[13] = (UINT8)protocol;
  memcpy(f.data() + 14, (UINT8*)(b + 1) + b->offset, b->len);
  GKI_freebuf(b);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(rx.mu);
    rx.q.push_back(std::move(f));
    wake = rx.idle;
  }
  if (wake) rx.cv.notify_one();
}

// Off while L2CAP is congested: frames then wait in ours (below) rather
// than being dropped by BNEP's.
bool flow_on = true;
void Flow(UINT16, tPAN_RESULT event) {
  flow_on = event == BNEP_TX_FLOW_ON;
}

const tPAN_REGISTER kUser = {State, nullptr, nullptr, Data, nullptr, nullptr, Flow};

// A frame on the TAP device wakes the stack task, which otherwise waits for
// a stack event or its 10 ms tick; the watcher is armed again once the
// stack has read the device dry.
constexpr UINT16 kTapEvt = APPL_EVT_5;
int rearm[2] = {-1, -1};
std::atomic<bool> armed{false};
void WatchTap() {
  char c;
  while (read(rearm[0], &c, 1) == 1) {
    pollfd p{tap, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    armed = false;
    GKI_send_event(BTU_TASK, kTapEvt);
  }
}

void Arm() {
  if (rearm[1] < 0) {
    if (pipe2(rearm, O_CLOEXEC) < 0) return;
    std::thread(WatchTap).detach();
  }
  if (!armed.exchange(true)) (void)!write(rearm[1], "", 1);
}

// Frames read from the TAP device wait here for the channel, short ones
// (TCP's acknowledgements) ahead of the others: each way's data would
// otherwise hold up the acknowledgements of the other way's, and the sender
// of those would stall. The device is read dry, for the kernel cannot put
// its frames in this order (a TAP device takes every frame sent, in order,
// and drops what overflows its queue); the channel is given only as many
// data frames as refill the controller's ACL buffers at once.
constexpr size_t kShort = 128, kHeld = 1024;
std::deque<std::vector<UINT8>> held[2];  // [0] short, [1] the others
size_t dropped = 0;

int Backlog() {
  // A frame is 1500 bytes of IP, BNEP's header of 3 and L2CAP's of 4.
  return std::max(4, l2cb.num_lm_acl_bufs * twophones::AclDataSize() / 1507 + 1);
}

// One frame onto the link, in a buffer with room for BNEP's and L2CAP's
// headers in front of its payload (BNEP's goes where the Ethernet one was).
bool SendFrame(const std::vector<UINT8>& f) {
  constexpr UINT16 kRoom = 30;
  auto* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
  if (!b) return false;
  memcpy((UINT8*)(b + 1) + kRoom, f.data() + 14, f.size() - 14);
  b->offset = kRoom;
  b->len = (UINT16)(f.size() - 14);
  b->event = b->layer_specific = 0;
  if (PAN_WriteBuf(handle, f.data(), f.data() + 6, (UINT16)(f[12] << 8 | f[13]), b, FALSE) ==
      PAN_SUCCESS)
    frames_out++;
  return true;
}

void PumpTap() {
  UINT8 frame[2048];
  // While the watcher is armed the device is known to be dry: no read.
  while (!armed) {
    ssize_t n = read(tap, frame, sizeof frame);
    if (n <= 0) {
      if (n < 0 && errno == EAGAIN) Arm();
      break;
    }
    if (n < 14 || !up) continue;
    if (held[0].size() + held[1].size() < kHeld)
      held[(size_t)n <= kShort ? 0 : 1].emplace_back(frame, frame + n);
    else
      dropped++;
  }
  while (flow_on && !held[0].empty() && SendFrame(held[0].front())) held[0].pop_front();
  while (flow_on && !held[1].empty() && (!cid || L2CA_FlushChannel(cid, 0) < Backlog()) &&
         SendFrame(held[1].front()))
    held[1].pop_front();
}

// The condition (a system call) is checked once a tick, not on every stack
// event: the link's every credit comes back as one.
bool Serve(const std::function<bool()>& cond, int seconds) {
  auto next = std::chrono::steady_clock::now();
  return twophones::RunUntil(
      [&] {
        PumpTap();
        auto now = std::chrono::steady_clock::now();
        if (now < next) return false;
        next = now + std::chrono::milliseconds(10);
        return cond();
      },
      seconds);
}

bool OpenTap(const char* addr) {
  tap = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (tap < 0) return false;
  ifreq ifr{};
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  strncpy(ifr.ifr_name, "bt0", IFNAMSIZ - 1);
  if (ioctl(tap, TUNSETIFF, &ifr) < 0) return false;
  std::thread(WriteTap).detach();
  // BNEP's own address as the device's: BNEP then leaves it out of the
  // frames it sends (and the peer's, where that is what the peer calls itself).
  const UINT8* mac = BNEP_GetMyBdAddr();
  char link[80];
  snprintf(link, sizeof link, "ip link set bt0 address %02x:%02x:%02x:%02x:%02x:%02x", mac[0],
           mac[1], mac[2], mac[3], mac[4], mac[5]);
  std::string cmd = std::string("ip link set lo up && ") + link + " && ip addr add " + addr +
                    "/24 dev bt0 && ip link set bt0 up";
  return system(cmd.c_str()) == 0;
}

bool Done() {
  return access((std::string(getenv("TWO_PHONES_ROOT")) + "/../done").c_str(), F_OK) == 0;
}

// A command of the scenario's, run in this phone's network namespace.
pid_t Start(const char* cmd) {
  if (!cmd) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd, (char*)nullptr);
    _exit(127);
  }
  return pid;
}

// BNEP leaves out of its frames the addresses the peer knows: the peer's,
// and its own, which it learns some time after the device is up (until
// then it would take frames sent to it for frames to no one).
void Phone(const char* role, const BD_ADDR addr, const std::function<void()>& body) {
  auto known = [&] {
    ASSERT_TRUE(twophones::RunUntil([] { return BNEP_GetMyBdAddr() != nullptr; }, 10))
        << "BNEP never learnt the local address";
    body();
  };
  twophones::Phone(role, (const char*)addr, known, [] {
    amp_init();
    BNEP_Init();
    PAN_Init();
    twophones::OpenL2capService("bnep", 60, BNEP_PSM);
  });
}

TEST(TwoPhonesPan, NetworkAccessPoint) {
  Phone("b", kPhoneB, [] {
    ASSERT_TRUE(OpenTap("10.9.0.2"));
    PAN_Register(&kUser);
    ASSERT_EQ(PAN_SetRole(PAN_ROLE_NAP_SERVER, nullptr, nullptr, nullptr, nullptr), PAN_SUCCESS);
    pid_t pid = Start(getenv("TWO_PHONES_PAN_B"));
    ASSERT_TRUE(Serve([] { return Done(); }, 90)) << "phone A never finished";
    printf("B: %d frames from the link, %d onto it, %zu dropped\n", frames_in.load(), frames_out,
           dropped);
    EXPECT_GT(frames_in.load(), 0);
    if (pid > 0) {
      int status = -1;
      if (!Serve([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10)) kill(pid, SIGKILL);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << getenv("TWO_PHONES_PAN_B");
    }
  });
}

TEST(TwoPhonesPan, PanUserPingsAcross) {
  Phone("a", kPhoneA, [] {
    ASSERT_TRUE(OpenTap("10.9.0.1"));
    PAN_Register(&kUser);
    ASSERT_EQ(PAN_SetRole(PAN_ROLE_CLIENT, nullptr, nullptr, nullptr, nullptr), PAN_SUCCESS);
    UINT16 h = 0;
    ASSERT_EQ(PAN_Connect(kPhoneB, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &h), PAN_SUCCESS);
    ASSERT_TRUE(Serve([] { return up; }, 30)) << "no PAN connection";
    const char* cmd = getenv("TWO_PHONES_PAN_A");
    if (!cmd) cmd = "ping -c 5 -i 0.3 -W 3 10.9.0.2";
    pid_t pid = Start(cmd);
    int status = -1;
    ASSERT_TRUE(Serve([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60)) << cmd << " hung";
    printf("A: %d frames from the link, %d onto it, %zu dropped\n", frames_in.load(), frames_out,
           dropped);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << " failed";
  });
}

}  // namespace
