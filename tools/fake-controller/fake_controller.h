// Scripted fake controller on a pseudo-terminal, for unit tests of the
// transport and the command queue. The host side opens path(); the fake
// answers each command by its rule (default: Command Complete, status 0).
#pragma once
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "h4_frame.h"

namespace h4peer {

class FakeController {
 public:
  FakeController() = default;
  ~FakeController() { Stop(); }
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  bool Start();
  void Stop();
  const std::string& path() const { return path_; }

  // Credits granted by the default answers.
  void SetCredits(uint8_t credits);
  // Answer 0x1005 with these sizes.
  void SetBufferSize(uint16_t acl_len, uint8_t sco_len, uint16_t acl_num, uint16_t sco_num);
  // Exact bytes (H4, any number of packets, may be malformed) sent for a command.
  void SetAnswer(uint16_t opcode, std::vector<uint8_t> h4_bytes);
  // Answer the daemon's bring-up reads as one chip ("CHIP7", BR/EDR with
  // simple pairing, address 01:02:03:04:05:06) so scripts add only what
  // they test.
  void AnswerBringUp();
  // Never answer this command.
  void Withhold(uint16_t opcode);
  void Send(const std::vector<uint8_t>& h4_bytes);

  // Next packet the host sent, waiting at most timeout_ms.
  bool WaitPacket(Packet* out, int timeout_ms);
  // Packets received so far and not yet taken by WaitPacket.
  size_t Pending();

 private:
  void Run();
  void Answer(const Packet& p);

  int master_ = -1;
  int slave_keep_ = -1;  // held open so the master never sees a hangup
  int stop_[2] = {-1, -1};
  std::string path_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Packet> rx_;
  std::map<uint16_t, std::vector<uint8_t>> answers_;
  std::map<uint16_t, bool> withheld_;
  uint8_t credits_ = 1;
  std::vector<uint8_t> buf_size_{0xFD, 0x03, 0x40, 0x08, 0x00, 0x01, 0x00};
  Framer framer_;
};

}  // namespace h4peer
