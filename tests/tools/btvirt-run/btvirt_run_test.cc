// btvirt as the scenarios start it, on a socket of the test's own: held off
// the CPU across the end of an inquiry, so that the inquiry's length timer
// and its tick come due in one wake-up, it lives and answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "h4_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kServer[] = "/tmp/bt-server-bredr";

class Btvirt {
 public:
  Btvirt() {
    pid_ = fork();
    if (pid_ == 0) {
      execl(BTVIRT_RUN, BTVIRT_RUN, "-s", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Btvirt() {
    if (sock_ >= 0) close(sock_);
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    unlink(kServer);
  }
  bool Connect() {
    for (int i = 0; i < 100; i++) {
      sock_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      snprintf(a.sun_path, sizeof a.sun_path, "%s", kServer);
      if (connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      close(sock_);
      sock_ = -1;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
  // Running, not ended (a zombie counts as ended).
  bool Alive() const {
    int st = 0;
    return waitpid(pid_, &st, WNOHANG) == 0;
  }
  void Command(uint16_t op, std::vector<uint8_t> params) const {
    std::vector<uint8_t> b = {h4peer::kCmd, static_cast<uint8_t>(op), static_cast<uint8_t>(op >> 8),
                              static_cast<uint8_t>(params.size())};
    b.insert(b.end(), params.begin(), params.end());
    ASSERT_EQ(static_cast<ssize_t>(b.size()), write(sock_, b.data(), b.size()));
  }
  // The next event of this code (and, for the answers to a command, this
  // opcode) within 10 s.
  bool Await(uint8_t code, uint16_t op = 0) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      h4peer::Packet pk;
      while (framer_.Next(&pk)) {
        if (pk.type != h4peer::kEvt || pk.bytes.empty() || pk.bytes[0] != code) continue;
        if (op == 0) return true;
        size_t at = code == 0x0E ? 3 : 4;
        if (pk.bytes.size() >= at + 2 && (pk.bytes[at] | pk.bytes[at + 1] << 8) == op) return true;
      }
      pollfd p = {sock_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[4096];
      ssize_t n = read(sock_, buf, sizeof buf);
      if (n <= 0) return false;
      framer_.Feed(buf, n);
    }
    return false;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int sock_ = -1;
  h4peer::Framer framer_;
};

// An inquiry of 1.28 s whose 100 ms tick last fired at 1.2 s: stopped
// somewhere in between for 0.3 s, btvirt finds the length timer and the
// next tick due together, the length timer first. Each inquiry stops it at
// another point of that window.
TEST(BtvirtRun, StoppedAcrossAnInquirysEndLivesAndAnswers) {
  Btvirt bt;
  ASSERT_TRUE(bt.Connect());
  for (int stop_ms : {1215, 1235, 1255, 1270}) {
    SCOPED_TRACE(stop_ms);
    bt.Command(0x0401, {0x33, 0x8B, 0x9E, 0x01, 0x00});  // Inquiry, 1 x 1.28 s
    ASSERT_TRUE(bt.Await(0x0F, 0x0401));
    std::this_thread::sleep_until(Clock::now() + milliseconds(stop_ms));
    kill(bt.pid(), SIGSTOP);
    std::this_thread::sleep_for(milliseconds(300));
    kill(bt.pid(), SIGCONT);
    ASSERT_TRUE(bt.Await(0x01)) << "no Inquiry Complete";
    bt.Command(0x1009, {});  // Read BD_ADDR
    ASSERT_TRUE(bt.Await(0x0E, 0x1009)) << "no answer after the inquiry";
    ASSERT_TRUE(bt.Alive()) << "btvirt ended";
  }
}

}  // namespace
