// The framework's side of object push and of the file transfer server.
#include "kst_client_op.h"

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
std::string kv(const char* k, long v) {
  return std::string(" ") + k + "=" + std::to_string(v);
}
std::string ks(const char* k, const std::string& v) {
  return std::string(" ") + k + "=\"" + v + "\"";
}
}  // namespace

bool op_decode_access(const Signal& s, OpAccess* a) {
  if (s.id != kSigOpsAccessRequest || s.params.size() < 785) return false;
  a->dev_name = text(s.params, 0, 248);
  a->addr = text(s.params, 248, 18);
  a->oper = s.params[266];
  a->format = s.params[267];
  a->path = text(s.params, 268, 513);
  a->size = le32(s.params.data() + 781);
  return true;
}

bool op_grant(Connection& c, const OpAccess& a, uint8_t answer) {
  Bytes p = {a.oper, answer};
  AppendBytes(&p, a.path);
  p.push_back(0);
  return c.call_method(kMethodOpGrantAccess, p);
}

std::string op_format_signal(const Signal& s) {
  const Bytes& b = s.params;
  std::string line = std::string(" (") + std::to_string(s.id) + ")";
  switch (s.id) {
    case kSigOpcProgress:
    case kSigOpsProgress:
      if (b.size() >= 8) return line + kv("size", le32(b.data())) + kv("bytes", le32(b.data() + 4));
      break;
    case kSigOpcObjectReceived:
    case kSigOpcObjectPushed:
    case kSigOpCreateVcard:
      if (b.size() >= 514) return line + kv("status", b[0]) + ks("path", text(b, 1, 513));
      break;
    case kSigOpsObjectReceived:
      if (b.size() >= 514) return line + kv("format", b[0]) + ks("path", text(b, 1, 513));
      break;
    case kSigOpcClose:
      if (b.size() >= 1) return line + kv("status", b[0]);
      break;
    case kSigOpOwnerNotSet:
      if (b.size() >= 513) return line + ks("path", text(b, 0, 513));
      break;
    case kSigOpsAccessRequest: {
      OpAccess a;
      if (op_decode_access(s, &a))
        return line + ks("device", a.dev_name) + " addr=" + a.addr + kv("oper", a.oper) +
               kv("format", a.format) + ks("path", a.path) + kv("size", a.size);
      break;
    }
    case kSigOpStoreVcard:
      if (b.size() >= 547)
        return line + kv("status", b[0] | b[1] << 8) + ks("path", text(b, 2, 513)) +
               ks("name", text(b, 515, 30)) + kv("id", b[545] | b[546] << 8);
      break;
    case kSigOpcEnable:
    case kSigOpcOpen:
    case kSigOpsOpen:
    case kSigOpsClose:
      return line;
    default:
      break;
  }
  return "";
}

bool ftps_decode_access(const Frame& f, FtpsAccess* a) {
  if (f.msg_id != kFtpsAccessEvt || f.params.size() < 45) return false;
  const uint8_t* p = f.params.data();
  a->oper = p[0];
  a->size = le32(p + 2);
  for (int k = 0; k < 6; k++) a->addr[k] = p[6 + k];
  a->dev_name = text(f.params, 12, 32);
  a->path = text(f.params, 44, f.params.size() - 44);
  return true;
}

bool ftps_answer(Connection& c, uint8_t oper, bool allow, const std::string& name) {
  Bytes p(44, 0);
  p[0] = oper;
  p[1] = allow ? 1 : 0;
  AppendBytes(&p, name);
  p.push_back(0);
  return c.send_frame(kFtpsAccessRsp, kSubsysFtps, p);
}

std::string ftps_format_frame(const Frame& f) {
  const Bytes& b = f.params;
  switch (f.msg_id) {
    case kFtpsAccessEvt: {
      FtpsAccess a;
      if (!ftps_decode_access(f, &a)) break;
      char addr[18];
      snprintf(addr, sizeof addr, "%02X:%02X:%02X:%02X:%02X:%02X", a.addr[0], a.addr[1],
               a.addr[2], a.addr[3], a.addr[4], a.addr[5]);
      return kv("oper", a.oper) + kv("size", a.size) + " addr=" + addr + ks("device", a.dev_name) +
             ks("path", a.path);
    }
    case kFtpsProgressEvt:
      if (b.size() >= 8) return kv("size", le32(b.data())) + kv("bytes", le32(b.data() + 4));
      break;
    case kFtpsPutCmplEvt:
    case kFtpsGetCmplEvt:
    case kFtpsDelCmplEvt:
      if (b.size() >= 552) return ks("path", text(b, 0, 550)) + kv("status", b[550]);
      break;
    default:
      break;
  }
  return "";
}

}  // namespace kstc
