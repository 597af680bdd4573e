// Test peer: the serial-port redirection driver under a scratch root. It
// puts a pseudo-terminal at the node, listens on the node's side channel
// for the daemon's stand-in, posts modem events and reads the answer and
// modem-lines records the daemon sets.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct BtportRecord {
  uint32_t request;  // 0x1002 answer, 0x1003 modem lines
  std::vector<uint8_t> bytes;
};

class BtportDriver {
 public:
  BtportDriver() = default;
  BtportDriver(const BtportDriver&) = delete;
  BtportDriver& operator=(const BtportDriver&) = delete;
  ~BtportDriver();

  // node: the device path under the root ("<root>/dev/BtPort1").
  bool Create(const std::string& node);
  // Waits for the daemon to open the node.
  bool Accept(int timeout_ms);
  // An event record: 5 modem control set by the device's user, 6 modem
  // status requested.
  bool Post(uint32_t type, uint16_t bits);
  bool PostRaw(const void* p, size_t len);
  // The next record the daemon set; false when none came in time.
  bool Next(BtportRecord* rec, int timeout_ms);
  // The driver goes away: the daemon's next record fails.
  void Hangup();
  // The device's user side of the terminal.
  int master() const { return master_; }

 private:
  int master_ = -1, slave_ = -1, listen_ = -1, conn_ = -1;
  std::string node_;
};
