// Phonebook server requests of the framework client (subsystem 9): start
// the server, answer its access requests and its password questions.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysPbs = 9;
constexpr uint16_t kPbsEnable = 0x113D, kPbsDisable = 0x113E, kPbsAuthRsp = 0x113F,
                   kPbsAccessRsp = 0x1140, kPbsEnableEvt = 0x11C2, kPbsOpenEvt = 0x11C3,
                   kPbsCloseEvt = 0x11C4, kPbsAuthEvt = 0x11C5, kPbsAccessEvt = 0x11C6;
constexpr size_t kPbsAccessLen = 526;

struct PbsAccess {
  uint8_t oper = 0;
  std::string addr;  // "00:AA:01:00:00:B2"
  std::string name;
  std::string path;
};

// The access block's fields; false when it is cut short.
bool pbs_parse_access(const Bytes& p, PbsAccess* out);
// The answer to an access request: 1 allows, 0 refuses.
Bytes pbs_access_rsp(const PbsAccess& a, uint8_t access);
// Starts the server; false when the daemon does not report it enabled.
bool pbs_enable(Connection& c, int timeout_ms);
// Serves one session: answers every access request with access (and each
// password question with password), until the client closes or time runs
// out. The requests answered go to out; false on time-out.
bool pbs_serve_session(Connection& c, uint8_t access, const std::string& password,
                       std::vector<PbsAccess>* out, int timeout_ms);

}  // namespace kstc
