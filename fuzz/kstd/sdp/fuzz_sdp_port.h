// What the SDP fuzz targets share: a stand-in L2CAP that drops what SDP
// sends, and helpers to open channels and hand SDP a received PDU.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "sdp_int.h"

extern tL2CAP_APPL_INFO fuzz_l2cap_reg;
extern UINT16 fuzz_next_cid;

// Fresh OS layer once, fresh SDP per input.
void fuzz_sdp_reset(void);
void fuzz_open_channel(UINT16 cid, BOOLEAN outgoing, UINT16 mtu);
void fuzz_deliver(UINT16 cid, const uint8_t* data, size_t size);
