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

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bnep_api.h"
#include "pan_api.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

const BD_ADDR kPhoneA = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x41};
const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};

int tap = -1;
UINT16 handle = 0xFFFF;
bool up = false;
int frames_in = 0, frames_out = 0;

void State(UINT16 h, const BD_ADDR, tPAN_RESULT r, BOOLEAN, UINT8 src, UINT8 dst) {
  printf("%s: connection %u result %u roles %u/%u\n", getenv("TWO_PHONES_ROLE"), h, r, src, dst);
  if (r == PAN_SUCCESS) {
    handle = h;
    up = true;
  }
}

// A frame from the link: onto the TAP device as an Ethernet frame.
void Data(UINT16, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* b, BOOLEAN,
          BOOLEAN) {
  UINT8 eth[14];
  memcpy(eth, dst, 6);
  memcpy(eth + 6, src, 6);
  eth[12] = (UINT8)(protocol >> 8);
  eth[13] = (UINT8)protocol;
  iovec frame[2] = {{eth, sizeof eth}, {(UINT8*)(b + 1) + b->offset, b->len}};
  if (writev(tap, frame, 2) > 0) frames_in++;
  GKI_freebuf(b);
}

// Off while L2CAP is congested: frames then wait in the TAP device's queue
// rather than being dropped by BNEP's.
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

// Frames the TAP device gives go onto the link, each read straight into the
// buffer BNEP sends, its payload behind room for BNEP's and L2CAP's headers.
void PumpTap() {
  constexpr UINT16 kRoom = 30;
  while (flow_on) {
    auto* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    if (!b) return;
    UINT8* frame = (UINT8*)(b + 1) + kRoom - 14;
    ssize_t n = read(tap, frame, GKI_get_buf_size(b) - BT_HDR_SIZE - kRoom + 14);
    if (n < 14 || !up) {
      GKI_freebuf(b);
      if (n < 0 && errno == EAGAIN) Arm();
      if (n < 14) return;
      continue;
    }
    UINT8 eth[14];  // BNEP's header goes where these bytes lie
    memcpy(eth, frame, sizeof eth);
    b->offset = kRoom;
    b->len = (UINT16)(n - 14);
    b->event = b->layer_specific = 0;
    if (PAN_WriteBuf(handle, eth, eth + 6, (UINT16)(eth[12] << 8 | eth[13]), b, FALSE) ==
        PAN_SUCCESS)
      frames_out++;
  }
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
  std::string cmd =
      std::string("ip link set lo up && ip addr add ") + addr + "/24 dev bt0 && ip link set bt0 up";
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

void Phone(const char* role, const BD_ADDR addr, const std::function<void()>& body) {
  twophones::Phone(role, (const char*)addr, body, [] {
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
    printf("B: %d frames from the link, %d onto it\n", frames_in, frames_out);
    EXPECT_GT(frames_in, 0);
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
    printf("A: %d frames from the link, %d onto it\n", frames_in, frames_out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << " failed";
  });
}

}  // namespace
