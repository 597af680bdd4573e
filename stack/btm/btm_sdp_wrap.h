// Device manager's service discovery over SDP (one device or every device
// of the inquiry database, with the EIR pre-check), simple RFCOMM service
// records, and the maker's Device ID extension.
#pragma once
#include "sdp_api.h"

#define BTM_DISC_DB_SIZE 4000
#define BTM_DISC_STATE_IDLE 0
#define BTM_DISC_STATE_ALL 1
#define BTM_DISC_STATE_ONE 2
#define BTM_DEL_SDP_NO_HANDLE 0xFFFFFFFF

typedef struct {
  UINT16 status;  // SDP result of the last search
} tBTM_DISC_CMPL;
// Called with no record when a device reset ends a running discovery.
typedef void(tBTM_DISC_CMPL_CB)(tBTM_DISC_CMPL* p_rec);

typedef struct {
  TIMER_LIST_ENT disc_timer;  // never started
  UINT16 num_uuid_filters;
  tSDP_UUID_VALUE uuid_filters[SDP_MAX_UUID_FILTERS];
  UINT16 num_attr_filters;
  UINT16 attr_filters[SDP_MAX_ATTR_FILTERS];
  const void* p_cur_inq;  // inquiry database entry being searched
  tBTM_DISC_CMPL_CB* p_disc_cmpl_cb;
  union {
    tSDP_DISC_DB db;
    UINT8 mem[BTM_DISC_DB_SIZE];
  } disc_db;
  UINT8 disc_state;
  tSDP_DISC_DB* p_disc_db;
} tBTM_DISC_VARS;

extern tBTM_DISC_VARS btm_disc_cb;

void btm_discovery_db_init(void);
void btm_discovery_db_reset(void);
void btm_discovery_timeout(void);
void BTM_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID_VALUE* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list);
UINT8 BTM_StartDiscovery(tBTM_DISC_CMPL_CB* p_cmpl_cb, const UINT8* p_rem_addr);
void btm_disc_compl_cb(UINT16 status);
BOOLEAN btm_lookup_eir(const UINT8* p_rem_addr);
tSDP_DISC_REC* BTM_FindService(UINT16 service_uuid, tSDP_DISC_REC* p_start_rec);
tSDP_DISC_REC* BTM_FindAttribute(UINT16 attr_id, tSDP_DISC_REC* p_start_rec);
UINT32 BTM_AddSDPRecord(const UINT8* p_uuid128, const char* p_name, UINT8 channel);
UINT32 BTM_DelSDPRecord(UINT32 handle);

// Device ID extension.
#define OVT_EXT_ATTR_ID_MAKER 0x8001
#define OVT_EXT_ATTR_ID_PIN 0x8002
BOOLEAN OVT_ExtCreateRecord(void);
BOOLEAN OVT_ExtAddPinCode(void);
UINT32 ovt_sdp_show_ext(void* p_ignored, const char* p_description);

// What the discovery reads of the inquiry database: entries in table
// order, their address and their EIR answer for a 16-bit service
// (0 found, 1 not found in a complete list, 2 unknown).
const void* btm_disc_inq_first(void);
const void* btm_disc_inq_next(const void* p_ent);
const void* btm_disc_inq_read(const UINT8* bd_addr);
const UINT8* btm_disc_inq_addr(const void* p_ent);
UINT8 btm_disc_inq_has_service(const void* p_ent, UINT16 uuid16);
UINT16 btm_get_vendor_company_id(void);

