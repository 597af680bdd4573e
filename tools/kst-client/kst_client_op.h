// The framework's side of object push (tunnel methods 27 to 37, signals 67
// to 80) and of the file transfer server (subsystem FTPS): it answers the
// access requests with the paths to use and follows progress.
#pragma once
#include <stdint.h>

#include <string>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysFtps = 10;
constexpr uint16_t kFtpsEnable = 0x1143, kFtpsDisable = 0x1144, kFtpsClose = 0x1145,
                   kFtpsAccessRsp = 0x1147;
constexpr uint16_t kFtpsEnableEvt = 0x11CA, kFtpsOpenEvt = 0x11CC, kFtpsCloseEvt = 0x11CD,
                   kFtpsAccessEvt = 0x11CF, kFtpsProgressEvt = 0x11D0, kFtpsPutCmplEvt = 0x11D1,
                   kFtpsGetCmplEvt = 0x11D2, kFtpsDelCmplEvt = 0x11D3;
constexpr uint16_t kSigOpcEnable = 67, kSigOpcOpen = 68, kSigOpcProgress = 69,
                   kSigOpcObjectReceived = 70, kSigOpcObjectPushed = 71, kSigOpcClose = 72,
                   kSigOpsProgress = 73, kSigOpsObjectReceived = 74, kSigOpsOpen = 75,
                   kSigOpsAccessRequest = 76, kSigOpsClose = 77, kSigOpCreateVcard = 78,
                   kSigOpOwnerNotSet = 79, kSigOpStoreVcard = 80;
constexpr uint16_t kMethodOpGrantAccess = 33;

// An object push server's access request (signal 76).
struct OpAccess {
  std::string dev_name, addr, path;
  uint8_t oper = 0, format = 0;
  uint32_t size = 0;
};
bool op_decode_access(const Signal& s, OpAccess* out);
// Answers it: 0 allow (the request's own path), 1 refuse, 2 refuse as unsupported.
bool op_grant(Connection& c, const OpAccess& a, uint8_t answer);
// An object push signal as text ("" when s is none).
std::string op_format_signal(const Signal& s);

// A file transfer server's access request (KSTIF_FTPS_ACCESS_EVT).
struct FtpsAccess {
  uint8_t oper = 0;
  uint32_t size = 0;
  uint8_t addr[6] = {};
  std::string dev_name, path;
};
bool ftps_decode_access(const Frame& f, FtpsAccess* out);
// The answer: allow or deny, with a name for the operation (empty: as asked).
bool ftps_answer(Connection& c, uint8_t oper, bool allow, const std::string& name = "");
// A file transfer server frame as text ("" when f is none).
std::string ftps_format_frame(const Frame& f);

}  // namespace kstc
