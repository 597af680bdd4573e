// Dial-up networking layer: SDP records, security and RFCOMM ports of the
// serial-port, LAN access, dial-up networking and fax services.
#pragma once
#include "bt_types.h"
#include "gki_api.h"
#include "port_api.h"
#include "sdp_api.h"

#define UUID_SERVCLASS_SERIAL_PORT 0x1101
#define UUID_SERVCLASS_LAN_ACCESS_USING_PPP 0x1102
#define UUID_SERVCLASS_DIALUP_NETWORKING 0x1103
#define UUID_SERVCLASS_FAX 0x1111

#define DUN_SUCCESS 0
#define DUN_FAIL 1

// Security service ids of the device manager.
#define DUN_SEC_ID_SERIAL 1
#define DUN_SEC_ID_DUN 3
#define DUN_SEC_ID_FAX 11

// Feature bits of the record and of a search result.
#define DUN_FEAT_AUDIO 0x01   // 0x0305, dial-up and fax
#define DUN_FEAT_CLASS1 0x02  // 0x0302, fax
#define DUN_FEAT_CLASS2_0 0x04
#define DUN_FEAT_CLASS2 0x08

#define DUN_ATTR_AUDIO_FEEDBACK 0x0305
#define DUN_ATTR_FAX_CLASS1 0x0302
#define DUN_ATTR_FAX_CLASS2_0 0x0303
#define DUN_ATTR_FAX_CLASS2 0x0304

// found, server channel, service name (not terminated), its length, feature bits.
typedef void(tDUN_FIND_CBACK)(BOOLEAN found, UINT8 scn, const char* p_name, UINT16 name_len,
                              UINT8 features);

void DUN_Init(void);
UINT8 DUN_SetTraceLevel(UINT8 new_level);
UINT8 DUN_AddRecord(UINT16 uuid, const char* p_name, UINT8 scn, UINT8 features, UINT32 sdp_handle);
UINT8 DUN_Listen(UINT16 uuid, const char* p_name, UINT8 scn, UINT16 mtu, UINT8 security_mask,
                 UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb);
UINT8 DUN_Connect(UINT16 uuid, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT8 security_mask,
                  UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb);
UINT8 DUN_Close(UINT16 handle);
UINT8 DUN_Shutdown(UINT16 handle);
UINT8 DUN_FindService(UINT16 uuid, const BD_ADDR bd_addr, tSDP_DISC_DB* p_db, UINT32 db_len,
                      tDUN_FIND_CBACK* p_cback);
UINT8 dun_sec_id(UINT16 uuid);
