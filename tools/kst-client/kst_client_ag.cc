/*
 * Builds and reads audio gateway parameters as plain byte strings and keeps no state. Builders
 * reverse the text address into six bytes and place 16-bit little-endian values around it;
 * decoders check message id and length before they touch a byte.
 */
#include "kst_client_ag.h"

#include "kst_client_bts.h"

namespace kstc {

namespace {
Bytes addr_lsb_first(const std::string& addr) {
  uint8_t a[6] = {};
  parse_addr(addr, a);
  Bytes b;
  for (int i = 5; i >= 0; i--) b.push_back(a[i]);
  return b;
}
void put16(Bytes* b, uint16_t v) {
  b->push_back((uint8_t)v);
  b->push_back((uint8_t)(v >> 8));
}
}  // namespace

Bytes ag_connect_req(const std::string& addr, uint16_t channel) {
  Bytes b = addr_lsb_first(addr);
  put16(&b, channel);
  return b;
}

Bytes ag_listen_req(uint16_t channel) {
  Bytes b(6, 0);
  put16(&b, channel);
  return b;
}

// Two zero bytes come before the address here, whereas the connect request puts its channel after
// it.
Bytes ag_disconnect_req(const std::string& addr) {
  Bytes b(2, 0);
  Bytes a = addr_lsb_first(addr);
  AppendBytes(&b, a);
  return b;
}

Bytes ag_notify_slc(const std::string& addr) {
  return addr_lsb_first(addr);
}

// addr must hold at least six bytes, already in frame order as the decoded indication has them.
Bytes ag_connect_ind_ack(const Bytes& addr, uint16_t sub_port) {
  Bytes b(addr.begin(), addr.begin() + 6);
  put16(&b, sub_port);
  return b;
}

bool decode(const Frame& f, AgConnectInd* o) {
  if (f.msg_id != kAgConnectInd || f.params.size() < 8) return false;
  o->addr.assign(f.params.begin(), f.params.begin() + 6);
  o->channel = (uint16_t)(f.params[6] | f.params[7] << 8);
  return true;
}

bool decode_ag_connect_rsp(const Frame& f, uint16_t* status) {
  if (f.msg_id != kAgConnectRsp || f.params.size() < 2) return false;
  *status = (uint16_t)(f.params[0] | f.params[1] << 8);
  return true;
}

}  // namespace kstc
