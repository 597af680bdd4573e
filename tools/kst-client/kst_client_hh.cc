#include "kst_client_hh.h"

#include "kst_client_bts.h"

namespace kstc {

Bytes hh_addr(const std::string& addr) {
  uint8_t a[6];
  if (!parse_addr(addr, a)) return {};
  return Bytes(a, a + 6);
}

Bytes hh_open(const std::string& addr, uint32_t cod) {
  Bytes p = hh_addr(addr);
  if (p.empty()) return p;
  for (int i = 0; i < 4; i++) p.push_back((uint8_t)(cod >> (8 * i)));
  return p;
}

Bytes hh_set_proto(const std::string& addr, uint8_t mode) {
  Bytes p = hh_addr(addr);
  if (!p.empty()) p.push_back(mode);
  return p;
}

Bytes hh_get_report(const std::string& addr, uint8_t type, uint8_t id, uint16_t buf_size) {
  Bytes p = hh_addr(addr);
  if (p.empty()) return p;
  AppendBytes(&p, {type, id, (uint8_t)buf_size, (uint8_t)(buf_size >> 8)});
  return p;
}

bool hh_parse_event(const Frame& f, HhEvent* out) {
  const Bytes& p = f.params;
  if (p.size() < 12) return false;
  *out = HhEvent{};
  out->addr = format_addr(p.data(), false);
  out->attr_mask = (uint16_t)(p[6] | p[7] << 8);
  out->sub_class = p[8];
  out->app_id = p[9];
  out->status = (uint16_t)(p[10] | p[11] << 8);
  if (f.msg_id == kHhHidInfoEvt) {
    if (p.size() < 12u + out->status) return false;
    out->dscp.assign(p.begin() + 12, p.begin() + 12 + out->status);
  }
  return true;
}

}  // namespace kstc
