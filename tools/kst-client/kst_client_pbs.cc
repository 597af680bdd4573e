// Phonebook server requests of the framework client.
#include "kst_client_pbs.h"

#include <string.h>

namespace kstc {

namespace {
std::string text_at(const Bytes& p, size_t off, size_t len) {
  std::string s((const char*)p.data() + off, len);
  return s.substr(0, s.find('\0'));
}
}  // namespace

bool pbs_parse_access(const Bytes& p, PbsAccess* out) {
  if (p.size() < kPbsAccessLen) return false;
  out->oper = p[0];
  out->addr = text_at(p, 2, 20);
  out->name = text_at(p, 22, 32);
  out->path = text_at(p, 270, 256);
  return true;
}

Bytes pbs_access_rsp(const PbsAccess& a, uint8_t access) {
  Bytes b(kPbsAccessLen, 0);
  b[0] = a.oper;
  b[1] = access;
  memcpy(&b[270], a.path.data(), a.path.size() < 255 ? a.path.size() : 255);
  return b;
}

bool pbs_enable(Connection& c, int timeout_ms) {
  if (!c.send_frame(kPbsEnable, kSubsysPbs, {})) return false;
  int64_t end = now_ms() + timeout_ms;
  Frame f;
  for (int64_t left; (left = end - now_ms()) > 0;) {
    if (c.read_frame(&f, (int)left) != 1) return false;
    if (f.msg_id == kPbsEnableEvt) return true;
  }
  return false;
}

bool pbs_serve_session(Connection& c, uint8_t access, const std::string& password,
                       std::vector<PbsAccess>* out, int timeout_ms) {
  int64_t end = now_ms() + timeout_ms;
  bool opened = false;
  Frame f;
  for (int64_t left; (left = end - now_ms()) > 0;) {
    if (c.read_frame(&f, (int)left) != 1) return false;
    if (f.msg_id == kPbsOpenEvt) {
      opened = true;
    } else if (f.msg_id == kPbsCloseEvt && opened) {
      return true;
    } else if (f.msg_id == kPbsAccessEvt) {
      PbsAccess a;
      if (!pbs_parse_access(f.params, &a)) continue;
      if (out) out->push_back(a);
      c.send_frame(kPbsAccessRsp, kSubsysPbs, pbs_access_rsp(a, access));
    } else if (f.msg_id == kPbsAuthEvt) {
      Bytes pw(16, 0);
      memcpy(pw.data(), password.data(), password.size() < 16 ? password.size() : 16);
      c.send_frame(kPbsAuthRsp, kSubsysPbs, pw);
    }
  }
  return false;
}

}  // namespace kstc
