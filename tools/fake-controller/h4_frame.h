// H4 stream framing shared by the test peers: splits a byte stream into
// whole packets (type byte, header, payload).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace h4peer {

enum : uint8_t { kCmd = 1, kAcl = 2, kSco = 3, kEvt = 4 };

struct Packet {
  uint8_t type = 0;
  std::vector<uint8_t> bytes;  // header and payload, without the type byte
  uint16_t opcode() const { return bytes.size() >= 2 ? bytes[0] | bytes[1] << 8 : 0; }
};

// Feed bytes in any split; complete packets come out of Next(). Unknown
// type bytes are counted and skipped.
class Framer {
 public:
  void Feed(const uint8_t* p, size_t n) { buf_.insert(buf_.end(), p, p + n); }
  bool Next(Packet* out);
  size_t stray_bytes() const { return stray_; }

 private:
  std::vector<uint8_t> buf_;
  size_t stray_ = 0;
};

// Header length before the length field is complete, and the payload length
// once the header is there; -1 for an unknown type.
int HeaderLen(uint8_t type);
size_t PayloadLen(uint8_t type, const uint8_t* hdr);

std::vector<uint8_t> CommandComplete(uint16_t opcode, const std::vector<uint8_t>& ret,
                                     uint8_t credits = 1);
std::vector<uint8_t> CommandStatus(uint16_t opcode, uint8_t status, uint8_t credits = 1);
// Event as H4 bytes: type 4, code, length, parameters.
std::vector<uint8_t> Event(uint8_t code, const std::vector<uint8_t>& params);

}  // namespace h4peer
