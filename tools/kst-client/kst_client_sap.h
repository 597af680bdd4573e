// SIM access server requests of the framework client (subsystem 15) and
// the events that answer them.
#pragma once
#include <stdint.h>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysSaps = 15;
constexpr uint16_t kSapsEnable = 0x1169, kSapsDisable = 0x116A, kSapsDisconnect = 0x116B,
                   kSapsStatus = 0x116C, kSapsCardStatus = 0x116D, kSapsEnableEvt = 0x11EE,
                   kSapsDisableEvt = 0x11EF, kSapsOpenEvt = 0x11F0, kSapsCloseEvt = 0x11F1;

// The 16-bit value of a disconnect, status or card-status request.
inline Bytes saps_value(uint16_t v) {
  return {(uint8_t)v, (uint8_t)(v >> 8)};
}

}  // namespace kstc
