// PPP in HDLC-like framing as the test peers speak it: frames with the
// 16-bit frame check, every control character escaped, and LCP packets.
#pragma once
#include <stdint.h>

#include <vector>

namespace ppp {

typedef std::vector<uint8_t> Bytes;

constexpr uint16_t kLcp = 0xC021;
enum LcpCode : uint8_t {
  kConfReq = 1,
  kConfAck = 2,
  kTermReq = 5,
  kTermAck = 6,
  kEchoReq = 9,
  kEchoRep = 10,
};

inline uint16_t fcs16(const uint8_t* p, size_t n) {
  uint16_t fcs = 0xFFFF;
  while (n--) {
    fcs ^= *p++;
    for (int i = 0; i < 8; i++) fcs = (fcs & 1) ? (fcs >> 1) ^ 0x8408 : fcs >> 1;
  }
  return fcs;
}

// One framed LCP packet: address, control, protocol, code, id, length, data.
inline Bytes frame_lcp(uint8_t code, uint8_t id, const Bytes& data) {
  Bytes raw = {0xFF, 0x03, kLcp >> 8, kLcp & 0xFF, code, id, 0, 0};
  uint16_t len = (uint16_t)(4 + data.size());
  raw[6] = (uint8_t)(len >> 8);
  raw[7] = (uint8_t)len;
  raw.insert(raw.end(), data.begin(), data.end());
  uint16_t fcs = (uint16_t)~fcs16(raw.data(), raw.size());
  raw.push_back((uint8_t)fcs);
  raw.push_back((uint8_t)(fcs >> 8));
  Bytes out = {0x7E};
  for (uint8_t b : raw) {
    if (b < 0x20 || b == 0x7E || b == 0x7D) {
      out.push_back(0x7D);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

struct Lcp {
  uint8_t code = 0, id = 0;
  Bytes data;
};

// Collects bytes and hands out each LCP packet whose frame check holds;
// other frames are counted in `other`, bad ones in `bad`.
class Deframer {
 public:
  template <typename F>
  void feed(const uint8_t* p, size_t n, F&& on_lcp) {
    for (size_t i = 0; i < n; i++) {
      uint8_t b = p[i];
      if (b == 0x7E) {
        if (!cur_.empty()) done(on_lcp);
        cur_.clear();
        esc_ = false;
      } else if (b == 0x7D) {
        esc_ = true;
      } else {
        cur_.push_back(esc_ ? b ^ 0x20 : b);
        esc_ = false;
      }
    }
  }
  int other = 0, bad = 0;

 private:
  template <typename F>
  void done(F&& on_lcp) {
    if (cur_.size() < 4 + 4 + 2 || fcs16(cur_.data(), cur_.size()) != 0xF0B8) {
      bad++;
      return;
    }
    size_t n = cur_.size() - 2;
    uint16_t proto = (uint16_t)(cur_[2] << 8 | cur_[3]);
    if (cur_[0] != 0xFF || cur_[1] != 0x03 || proto != kLcp) {
      other++;
      return;
    }
    uint16_t len = (uint16_t)(cur_[6] << 8 | cur_[7]);
    if (len < 4 || 4 + (size_t)len > n) {
      bad++;
      return;
    }
    Lcp l;
    l.code = cur_[4];
    l.id = cur_[5];
    l.data.assign(cur_.begin() + 8, cur_.begin() + 4 + len);
    on_lcp(l);
  }
  Bytes cur_;
  bool esc_ = false;
};

}  // namespace ppp
