// The controller bridge against btvirt: vendor commands answered by the
// bridge, standard ones by the emulator, the written address reported
// back. Runs with a private /tmp (btvirt's socket path is fixed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "h4_frame.h"

extern char** environ;

namespace {

// Path of the bridge program, set in main before any test runs.
std::string g_bridge;

// argv points into the strings of args, so args must stay unchanged until the spawn call. When out
// is given, the child's stderr goes to that file, which is emptied first.
pid_t Spawn(std::vector<std::string> args, const char* out = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out) posix_spawn_file_actions_addopen(&fa, 2, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Polls 100 times at 50 ms, so it gives up after about 5 seconds.
bool WaitFor(const char* path) {
  struct stat st;
  for (int i = 0; i < 100; i++) {
    if (stat(path, &st) == 0) return true;
    usleep(50000);
  }
  return false;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btvirt_ = Spawn({BTVIRT_RUN, "-s"});
    // The bridge needs the emulator's socket, so it is started only once that path exists.
    ASSERT_TRUE(WaitFor("/tmp/bt-server-bredr"));
    bridge_ = Spawn({g_bridge, "--link", "/tmp/k2-bridge-tty"}, "/tmp/k2-bridge.log");
    ASSERT_TRUE(WaitFor("/tmp/k2-bridge-tty"));
    fd_ = open("/tmp/k2-bridge-tty", O_RDWR | O_NOCTTY);
    ASSERT_GE(fd_, 0);
    termios t;
    tcgetattr(fd_, &t);
    // Without raw mode the terminal layer could echo, translate or hold back bytes of the binary
    // packets.
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  void TearDown() override {
    close(fd_);
    // The bridge is stopped first, while the emulator it talks to is still running, and each child
    // is waited for so that none is left behind.
    for (pid_t p : {bridge_, btvirt_}) {
      if (p <= 0) continue;  // never kill(-1): that signals every process
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
  }
  // Sends one command and returns the first event answering it.
  h4peer::Packet Command(uint16_t op, std::vector<uint8_t> prm) {
    // Packet type 1, the opcode low byte first, then the parameter length: opcode 0x0C03 with no
    // parameters goes out as 01 03 0C 00.
    std::vector<uint8_t> c{1, (uint8_t)op, (uint8_t)(op >> 8), (uint8_t)prm.size()};
    c.insert(c.end(), prm.begin(), prm.end());
    EXPECT_EQ((ssize_t)c.size(), write(fd_, c.data(), c.size()));
    h4peer::Packet p;
    for (int i = 0; i < 40; i++) {
      // Tried before reading, because an earlier read may have brought in more than one packet.
      // With 40 waits of 50 ms, silence ends in an empty packet after about 2 seconds.
      if (framer_.Next(&p)) return p;
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, 50) > 0) {
        uint8_t b[512];
        ssize_t n = read(fd_, b, sizeof b);
        if (n > 0) framer_.Feed(b, n);
      }
    }
    return h4peer::Packet();
  }
  std::string Log() {
    FILE* f = fopen("/tmp/k2-bridge.log", "r");
    std::string s;
    char buf[512];
    while (f && fgets(buf, sizeof buf, f)) s += buf;
    if (f) fclose(f);
    return s;
  }
  pid_t btvirt_ = -1, bridge_ = -1;
  int fd_ = -1;
  h4peer::Framer framer_;
};

TEST_F(BridgeTest, AnswersVendorCommandsAndReportsTheWrittenAddress) {
  auto ev = Command(0x0C03, {});
  ASSERT_EQ(4, ev.type);
  EXPECT_EQ(0x0E, ev.bytes[0]);

  // UART speed 3 Mbit/s: answered by the bridge with success.
  ev = Command(0xFC18, {0, 0, 0xC0, 0xC6, 0x2D, 0x00});
  ASSERT_EQ(4, ev.type);
  // Command complete, 4 bytes long, 1 command allowed, the opcode low byte first and status 0. The
  // speed sent above is also low byte first: 0x002DC6C0 is 3000000.
  EXPECT_EQ((std::vector<uint8_t>{0x0E, 4, 1, 0x18, 0xFC, 0x00}), ev.bytes);

  // Addresses travel low byte first, so the log shows this one the other way round, as
  // 11:22:33:44:55:66.
  const std::vector<uint8_t> addr = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  ev = Command(0xFC01, addr);
  EXPECT_EQ((std::vector<uint8_t>{0x0E, 4, 1, 0x01, 0xFC, 0x00}), ev.bytes);
  ev = Command(0x1009, {});
  // Six bytes of event header, length, allowance, opcode and status come before the six address
  // bytes compared below.
  ASSERT_EQ(12u, ev.bytes.size());
  EXPECT_EQ(addr, std::vector<uint8_t>(ev.bytes.begin() + 6, ev.bytes.end()));

  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("0xFC18 (UART speed)")) << log;
  EXPECT_NE(std::string::npos, log.find("3000000 bit/s")) << log;
  EXPECT_NE(std::string::npos, log.find("11:22:33:44:55:66")) << log;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Checked after InitGoogleTest, which takes its own flags out of argv, so the path is the first
  // argument left.
  if (argc < 2) {
    fprintf(stderr, "usage: %s CTRL_BRIDGE\n", argv[0]);
    return 2;
  }
  g_bridge = argv[1];
  return RUN_ALL_TESTS();
}
