// The framework's side of object share.
#include "kst_client_busapp.h"

#include <stdio.h>

namespace kstc {

namespace {
uint32_t le32(const uint8_t* p) {
  return (uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24);
}
std::string text(const Bytes& b, size_t off, size_t max) {
  std::string t;
  for (size_t i = off; i < b.size() && i < off + max && b[i]; i++) t += (char)b[i];
  return t;
}
}  // namespace

bool vornu_decode_status(const Frame& f, VornuStatus* s) {
  const Bytes& b = f.params;
  if (f.msg_id != kVornuTxRxStatus || (b.size() != 11 && b.size() != 266)) return false;
  s->bytes = le32(b.data());
  s->size = le32(b.data() + 4);
  s->kind = b[8];
  s->value = b[9];
  s->path = b.size() == 266 ? text(b, 10, 256) : "";
  return true;
}

bool vornu_decode_connected(const Frame& f, std::string* addr, std::string* name) {
  const Bytes& b = f.params;
  if (f.msg_id != kVornuConnected || b.size() != 254) return false;
  char a[18];
  snprintf(a, sizeof a, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  *addr = a;
  *name = text(b, 6, 248);
  return true;
}

bool vornu_enable(Connection& c) {
  return c.send_frame(kVornuEnable, kSubsysVornu, {});
}

bool vornu_disable(Connection& c) {
  return c.send_frame(kVornuDisable, kSubsysVornu, {});
}

bool vornu_send(Connection& c, const std::string& path) {
  Bytes p(path.begin(), path.end());
  p.push_back(0);
  return c.send_frame(kVornuSend, kSubsysVornu, p);
}

std::string vornu_format_frame(const Frame& f) {
  std::string addr, name;
  VornuStatus s;
  switch (f.msg_id) {
    case kVornuSearchStarted:
      return "KSTIF_VORNU_SEARCH_STARTED_EVT";
    case kVornuFinished:
      return "KSTIF_VORNU_FINISHED_EVT";
    case kVornuConnected:
      if (vornu_decode_connected(f, &addr, &name))
        return "KSTIF_VORNU_CONNECTED_EVT addr=" + addr + " name=\"" + name + "\"";
      break;
    case kVornuTxRxStatus:
      if (vornu_decode_status(f, &s))
        return "KSTIF_VORNU_TXRX_STATUS_EVT kind=" + std::to_string(s.kind) +
               " value=" + std::to_string(s.value) + " bytes=" + std::to_string(s.bytes) +
               " size=" + std::to_string(s.size) + (s.path.empty() ? "" : " path=\"" + s.path + "\"");
      break;
    default:
      return "";
  }
  return "malformed " + std::to_string(f.msg_id);
}

}  // namespace kstc
