// What the channel-manager front end needs of L2CAP beyond its own header.
#pragma once
#include "gki_api.h"
#include "l2c_api.h"

#ifndef L2CAP_MIN_OFFSET
#define L2CAP_MIN_OFFSET 13  // headroom for HCI and L2CAP headers
#endif
#ifndef L2CAP_AMP_SIGNAL_CID
#define L2CAP_AMP_SIGNAL_CID 3
#endif
