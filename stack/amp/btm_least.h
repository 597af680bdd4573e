// The device-manager calls of the channel manager, RFCOMM and GAP channels:
// security access checks and link queries, declared here so those layers
// build without the device manager's own headers.
#pragma once
#include "gki_api.h"

#define BTM_SEC_PROTO_L2CAP 0
#define BTM_SEC_PROTO_RFCOMM 3

#define BTM_SEC_OUT_FLAGS 0x0038  // outgoing authorization, authentication, encryption

// Result of an access check: 0 granted, any other value the refusal reason.
typedef void(tBTM_SEC_CALLBACK)(const BD_ADDR bd_addr, void* p_ref_data, UINT8 result);

// 0 granted at once (callback already called), 1 started, other refused.
UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                UINT32 mx_proto_id, UINT32 mx_chan_id,
                                tBTM_SEC_CALLBACK* p_callback, void* p_ref_data);
void btm_sec_abort_access_req(const BD_ADDR bd_addr);
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
UINT8 BTM_SecClrService(UINT8 service_id);
UINT16 btm_get_max_packet_size(const BD_ADDR addr);
UINT8 btm_remove_acl(const BD_ADDR bd_addr);
void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr);

// AMP keys in the device records: slot 0 GAMP_LK, 1 802.11, 2 ECMA-368.
UINT8* btm_sec_get_amp_key(const BD_ADDR bd_addr, UINT8 key_slot, UINT8* p_lkey_type, UINT8* p_key);
void btm_sec_save_amp_key(const BD_ADDR bd_addr, UINT8 key_type, const UINT8* p_key,
                          BOOLEAN notify);
// The peer's BR/EDR link key when known, else null.
UINT8* btm_sec_get_bt_key(const BD_ADDR bd_addr, UINT8* p_key_type, UINT8* p_key);
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8* p_sec_flags);
// The peer's link key came from simple pairing.
BOOLEAN btm_sec_is_ssp_link_key_created(void);
