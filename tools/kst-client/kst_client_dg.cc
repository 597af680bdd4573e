#include "kst_client_dg.h"

namespace kstc {

Bytes dg_listen(uint8_t sec_mask, uint8_t app_id, const std::string& name) {
  Bytes p = {sec_mask, app_id};
  AppendBytes(&p, name);
  p.push_back(0);
  return p;
}

Bytes dg_open(const Bytes& peer, uint8_t sec_mask, uint8_t app_id, const std::string& name) {
  Bytes p(peer.begin(), peer.begin() + (peer.size() < 6 ? peer.size() : 6));
  p.resize(6, 0);
  p.push_back(sec_mask);
  p.push_back(app_id);
  AppendBytes(&p, name);
  p.push_back(0);
  return p;
}

uint8_t dg_event_app_id(const Frame& f) {
  if (f.msg_id == kDgOpenEvt) return f.params.size() >= 8 ? f.params[7] : 0xFF;
  return f.params.empty() ? 0xFF : f.params[0];
}

}  // namespace kstc
