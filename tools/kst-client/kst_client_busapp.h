// The framework's side of object share (subsystem 21, VORNU): it starts a
// session, sends files during it and ends it, and reads the session's
// events.
#pragma once
#include <stdint.h>

#include <string>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysVornu = 21;
constexpr uint16_t kVornuEnable = 0x11AD, kVornuDisable = 0x11AE, kVornuSend = 0x11AF;
constexpr uint16_t kVornuSearchStarted = 0x1221, kVornuConnected = 0x1222,
                   kVornuFinished = 0x1223, kVornuTxRxStatus = 0x1224;
// Kinds of a status record.
constexpr uint8_t kVornuSendProgress = 0, kVornuReceiveProgress = 1, kVornuObjectSent = 2,
                  kVornuObjectReceived = 3, kVornuSendLink = 4, kVornuReceiveLink = 5;

struct VornuStatus {
  uint32_t bytes = 0, size = 0;
  uint8_t kind = 0, value = 0;  // value: a status or link type
  std::string path;             // of a received object
};
// A status record (11 or 266 bytes); false when f is none or cut short.
bool vornu_decode_status(const Frame& f, VornuStatus* out);
// The peer of a connected event: its address as text and its name.
bool vornu_decode_connected(const Frame& f, std::string* addr, std::string* name);

bool vornu_enable(Connection& c);
bool vornu_disable(Connection& c);
bool vornu_send(Connection& c, const std::string& path);
// An object-share frame as text ("" when f is none).
std::string vornu_format_frame(const Frame& f);

}  // namespace kstc
