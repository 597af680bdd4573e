#include "fake_controller.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace h4peer {

namespace {
void WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= w;
  }
}
}  // namespace

bool FakeController::Start() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
  const char* name = ptsname(master_);
  if (!name) return false;
  path_ = name;
  slave_keep_ = open(name, O_RDWR | O_NOCTTY);
  if (slave_keep_ < 0) return false;
  termios t;
  tcgetattr(slave_keep_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_keep_, TCSANOW, &t);
  if (pipe(stop_) != 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeController::Stop() {
  if (thread_.joinable()) {
    uint8_t b = 1;
    WriteAll(stop_[1], &b, 1);
    thread_.join();
  }
  for (int* fd : {&master_, &slave_keep_, &stop_[0], &stop_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void FakeController::SetCredits(uint8_t credits) {
  std::lock_guard<std::mutex> l(mu_);
  credits_ = credits;
}

void FakeController::SetBufferSize(uint16_t acl_len, uint8_t sco_len, uint16_t acl_num,
                                   uint16_t sco_num) {
  std::lock_guard<std::mutex> l(mu_);
  buf_size_ = {0,
               static_cast<uint8_t>(acl_len),
               static_cast<uint8_t>(acl_len >> 8),
               sco_len,
               static_cast<uint8_t>(acl_num),
               static_cast<uint8_t>(acl_num >> 8),
               static_cast<uint8_t>(sco_num),
               static_cast<uint8_t>(sco_num >> 8)};
}

void FakeController::AnswerBringUp() {
  std::vector<uint8_t> name(249, 0);
  memcpy(name.data(), "\0CHIP7", 6);
  SetAnswer(0x0C14, CommandComplete(0x0C14, name));
  SetAnswer(0x1005, CommandComplete(0x1005, {0, 0xFD, 0x03, 0x40, 0x08, 0x00, 0x01, 0x00}));
  SetAnswer(0x1001, CommandComplete(0x1001, {0, 4, 0, 0, 4, 0xF1, 0x05, 0x34, 0x12}));
  SetAnswer(0x1009, CommandComplete(0x1009, {0, 6, 5, 4, 3, 2, 1}));
  SetAnswer(0x1003, CommandComplete(0x1003, {0, 0xFF, 0xFF, 0x8D, 0xFE, 0x9B, 0xFF, 0x79, 0x83}));
  SetAnswer(0xFC6E, CommandComplete(0xFC6E, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  SetAnswer(0xFC1D, CommandComplete(0xFC1D, {0, 9, 8, 7, 6, 5}));
  SetAnswer(0xFC79, CommandComplete(0xFC79, {0, '-'}));
}

void FakeController::SetAnswer(uint16_t opcode, std::vector<uint8_t> h4_bytes) {
  std::lock_guard<std::mutex> l(mu_);
  answers_[opcode] = std::move(h4_bytes);
}

void FakeController::Withhold(uint16_t opcode) {
  std::lock_guard<std::mutex> l(mu_);
  withheld_[opcode] = true;
}

void FakeController::Send(const std::vector<uint8_t>& h4_bytes) {
  WriteAll(master_, h4_bytes.data(), h4_bytes.size());
}

bool FakeController::WaitPacket(Packet* out, int timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  if (!cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [this] { return !rx_.empty(); }))
    return false;
  *out = std::move(rx_.front());
  rx_.pop_front();
  return true;
}

size_t FakeController::Pending() {
  std::lock_guard<std::mutex> l(mu_);
  return rx_.size();
}

void FakeController::Answer(const Packet& p) {
  std::vector<uint8_t> out;
  {
    std::lock_guard<std::mutex> l(mu_);
    uint16_t op = p.opcode();
    if (withheld_.count(op)) return;
    auto it = answers_.find(op);
    if (it != answers_.end()) {
      out = it->second;
    } else if (op == 0x1005) {
      std::vector<uint8_t> ret = buf_size_;
      ret[0] = 0;
      out = CommandComplete(op, ret, credits_);
    } else {
      out = CommandComplete(op, {0x00}, credits_);
    }
  }
  Send(out);
}

void FakeController::Run() {
  uint8_t buf[4096];
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    framer_.Feed(buf, n);
    Packet p;
    while (framer_.Next(&p)) {
      if (p.type == kCmd) Answer(p);
      std::lock_guard<std::mutex> l(mu_);
      rx_.push_back(p);
      cv_.notify_all();
    }
  }
}

}  // namespace h4peer
