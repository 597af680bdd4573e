// Serial-port (subsystem 13) and dial-up (subsystem 11) requests of the
// framework client and the events that answer them.
#pragma once
#include <stdint.h>

#include <string>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysDun = 11, kSubsysSpp = 13;
constexpr uint16_t kDgEnable = 0x114A, kDgDisable = 0x114B, kDgListen = 0x114C, kDgOpen = 0x114D,
                   kDgClose = 0x114E, kDgShutdown = 0x114F, kDgEnableEvt = 0x11D6,
                   kDgDisableEvt = 0x11D7, kDgListenEvt = 0x11D8, kDgOpeningEvt = 0x11D9,
                   kDgOpenEvt = 0x11DA, kDgCloseEvt = 0x11DB;
// Data channels: serial port 9002 plus the app id, dial-up 9043 plus the port.
constexpr int kSppDataPort = 9002, kDunDataPort = 9043;

// Parameters of the requests.
Bytes dg_listen(uint8_t sec_mask, uint8_t app_id, const std::string& name);
Bytes dg_open(const Bytes& peer, uint8_t sec_mask, uint8_t app_id, const std::string& name);

// The app id an event names (first byte; byte 7 of an open event), 0xFF
// when the event is too short.
uint8_t dg_event_app_id(const Frame& f);

}  // namespace kstc
