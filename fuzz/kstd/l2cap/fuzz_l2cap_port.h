// Shared set-up of the L2CAP fuzz targets: the OS layer, the stack's
// control blocks and a connected ACL link, with nothing sent anywhere.
#pragma once
#include <cstdint>
#include <vector>

#include "l2c_int.h"

namespace l2cfuzz {

constexpr UINT16 kHandle = 0x0001;
constexpr UINT16 kPsm = 0x1011;

// Fresh L2CAP with one connected link and a registration that accepts
// every channel and configuration. Returns the link.
tL2C_LCB* Reset();
// One ACL packet from the peer: HCI and L2CAP headers around payload.
void RxFrame(UINT16 cid, const uint8_t* payload, size_t len);
// Runs the stack's timers for the given number of quick ticks.
void Tick(int n);

}  // namespace l2cfuzz
