#include "h4_frame.h"

#include "byte_append.h"

namespace h4peer {

int HeaderLen(uint8_t type) {
  switch (type) {
    case kCmd:
      return 3;
    case kAcl:
      return 4;
    case kSco:
      return 3;
    case kEvt:
      return 2;
    default:
      return -1;
  }
}

size_t PayloadLen(uint8_t type, const uint8_t* hdr) {
  switch (type) {
    case kCmd:
      return hdr[2];
    case kAcl:
      return hdr[2] | hdr[3] << 8;
    case kSco:
      return hdr[2];
    case kEvt:
      return hdr[1];
    default:
      return 0;
  }
}

bool Framer::Next(Packet* out) {
  while (!buf_.empty()) {
    int hl = HeaderLen(buf_[0]);
    if (hl < 0) {
      buf_.erase(buf_.begin());
      stray_++;
      continue;
    }
    if (buf_.size() < 1u + hl) return false;
    size_t total = hl + PayloadLen(buf_[0], &buf_[1]);
    if (buf_.size() < 1 + total) return false;
    out->type = buf_[0];
    out->bytes.assign(buf_.begin() + 1, buf_.begin() + 1 + total);
    buf_.erase(buf_.begin(), buf_.begin() + 1 + total);
    return true;
  }
  return false;
}

std::vector<uint8_t> Event(uint8_t code, const std::vector<uint8_t>& params) {
  std::vector<uint8_t> v{kEvt, code, static_cast<uint8_t>(params.size())};
  AppendBytes(&v, params);
  return v;
}

std::vector<uint8_t> CommandComplete(uint16_t opcode, const std::vector<uint8_t>& ret,
                                     uint8_t credits) {
  std::vector<uint8_t> p{credits, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8)};
  AppendBytes(&p, ret);
  return Event(0x0E, p);
}

std::vector<uint8_t> CommandStatus(uint16_t opcode, uint8_t status, uint8_t credits) {
  return Event(0x0F,
               {status, credits, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8)});
}

}  // namespace h4peer
