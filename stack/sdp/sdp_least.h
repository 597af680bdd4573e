// What SDP needs of the device manager's security until its security records
// exist: declared here, with a fail-safe form in sdp_least.cc.
#pragma once
#include "bt_types.h"
#include "l2c_api.h"

#ifndef BTM_SEC_NONE
#define BTM_SEC_NONE 0x0000
#endif
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
