// What the channel-manager front end needs of L2CAP beyond its own header:
// the channel-move answers, refused in l2c_least.cc (no high-speed controller).
#pragma once
#include "gki_api.h"
#include "l2c_api.h"

#ifndef L2CAP_MIN_OFFSET
#define L2CAP_MIN_OFFSET 13  // headroom for HCI and L2CAP headers
#endif
#ifndef L2CAP_AMP_SIGNAL_CID
#define L2CAP_AMP_SIGNAL_CID 3
#endif

// Channel moves are answered through these (high-speed channels only).
BOOLEAN L2CA_AmpMoveChanRsp(UINT16 lcid, UINT16 result);
BOOLEAN L2CA_AmpMoveChanCfm(UINT16 lcid, UINT16 result);

