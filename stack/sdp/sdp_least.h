// What SDP needs of the device manager's security, declared here so that
// SDP builds without the device manager's headers.
#pragma once
#include "bt_types.h"
#include "l2c_api.h"

#ifndef BTM_SEC_NONE
#define BTM_SEC_NONE 0x0000
#endif
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
