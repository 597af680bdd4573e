// HID host requests of the framework client (subsystem 12) and the events
// that answer them.
#pragma once
#include <stdint.h>

#include <string>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysHh = 12;
constexpr uint16_t kHhEnable = 0x1156, kHhDisable = 0x1157, kHhOpen = 0x1158, kHhClose = 0x1159,
                   kHhVup = 0x115A, kHhHidInfo = 0x115B, kHhGetProto = 0x115C, kHhSetProto = 0x115D,
                   kHhGetRpt = 0x115E, kHhSetRpt = 0x115F, kHhSendData = 0x1160,
                   kHhEnableEvt = 0x11E0, kHhDisableEvt = 0x11E1, kHhOpenEvt = 0x11E2,
                   kHhCloseEvt = 0x11E3, kHhVupEvt = 0x11E4, kHhHidInfoEvt = 0x11E5;

// The requests; addr as "00:AA:01:00:00:A1", carried in that order. An
// address that does not parse gives an empty parameter block.
Bytes hh_open(const std::string& addr, uint32_t cod);
Bytes hh_addr(const std::string& addr);                     // close, unplug, get protocol
Bytes hh_set_proto(const std::string& addr, uint8_t mode);  // 0 report, 1 boot
Bytes hh_get_report(const std::string& addr, uint8_t type, uint8_t id, uint16_t buf_size);

// An event record: address, attribute mask, subclass, application id,
// status (the descriptor's length in a HID info event) and the descriptor.
struct HhEvent {
  std::string addr;
  uint16_t attr_mask = 0;
  uint8_t sub_class = 0, app_id = 0;
  uint16_t status = 0;
  Bytes dscp;
};
// False when the frame is cut short.
bool hh_parse_event(const Frame& f, HhEvent* out);

}  // namespace kstc
