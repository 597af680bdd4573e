// Service discovery over SDP for the device manager, and simple RFCOMM
// service records for the framework.
#include <string.h>

#include "btm_sdp_wrap.h"
#include "hci_api.h"

tBTM_DISC_VARS btm_disc_cb;

void btm_discovery_db_reset(void) {
  btu_stop_timer(&btm_disc_cb.disc_timer);
  if (btm_disc_cb.disc_state != BTM_DISC_STATE_IDLE) {
    btm_disc_cb.disc_state = BTM_DISC_STATE_IDLE;
    tBTM_DISC_CMPL_CB* cb = btm_disc_cb.p_disc_cmpl_cb;
    btm_disc_cb.p_disc_cmpl_cb = nullptr;
    if (cb) cb(nullptr);
  }
  btm_discovery_db_init();
}

void btm_discovery_timeout(void) {}

void BTM_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID_VALUE* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list) {
  if (num_uuid > SDP_MAX_UUID_FILTERS) num_uuid = SDP_MAX_UUID_FILTERS;
  if (num_attr > SDP_MAX_ATTR_FILTERS) num_attr = SDP_MAX_ATTR_FILTERS;
  if (num_uuid && !p_uuid_list) num_uuid = 0;
  if (num_attr && !p_attr_list) num_attr = 0;
  for (UINT16 i = 0; i < num_uuid; i++) btm_disc_cb.uuid_filters[i] = p_uuid_list[i];
  for (UINT16 i = 0; i < num_attr; i++) btm_disc_cb.attr_filters[i] = p_attr_list[i];
  btm_disc_cb.num_uuid_filters = num_uuid;
  btm_disc_cb.num_attr_filters = num_attr;
}

// Whether the device's EIR leaves room for one of the filtered services.
static BOOLEAN inq_may_match(const void* p_ent) {
  for (UINT16 i = 0; i < btm_disc_cb.num_uuid_filters; i++) {
    const tSDP_UUID_VALUE* u = &btm_disc_cb.uuid_filters[i];
    if (u->len == 2 && btm_disc_inq_has_service(p_ent, u->uu.uuid16) == 1) continue;
    return TRUE;
  }
  return FALSE;
}

BOOLEAN btm_lookup_eir(const UINT8* p_rem_addr) {
  if (p_rem_addr) {
    const void* p_ent = btm_disc_inq_read(p_rem_addr);
    return p_ent ? inq_may_match(p_ent) : TRUE;
  }
  for (const void* p = btm_disc_cb.p_cur_inq; p; p = btm_disc_inq_next(p)) {
    if (inq_may_match(p)) {
      btm_disc_cb.p_cur_inq = p;
      return TRUE;
    }
  }
  btm_disc_cb.p_cur_inq = nullptr;
  return FALSE;
}

static void finish(UINT16 status) {
  tBTM_DISC_CMPL_CB* cb = btm_disc_cb.p_disc_cmpl_cb;
  btm_disc_cb.p_disc_cmpl_cb = nullptr;
  btm_disc_cb.disc_state = BTM_DISC_STATE_IDLE;
  if (cb) {
    tBTM_DISC_CMPL rec = {status};
    cb(&rec);
  }
}

UINT8 BTM_StartDiscovery(tBTM_DISC_CMPL_CB* p_cmpl_cb, const UINT8* p_rem_addr) {
  if (btm_disc_cb.disc_state != BTM_DISC_STATE_IDLE) return 2;  // busy
  const UINT8* addr = p_rem_addr;
  BOOLEAN may_match;
  if (p_rem_addr) {
    may_match = btm_lookup_eir(p_rem_addr);
    btm_disc_cb.disc_state = BTM_DISC_STATE_ONE;
  } else {
    btm_disc_cb.p_cur_inq = btm_disc_inq_first();
    if (!btm_disc_cb.p_cur_inq) return 7;  // unknown address: no device
    may_match = btm_lookup_eir(nullptr);
    btm_disc_cb.disc_state = BTM_DISC_STATE_ALL;
    if (may_match) addr = btm_disc_inq_addr(btm_disc_cb.p_cur_inq);
  }
  btm_disc_cb.p_disc_cmpl_cb = p_cmpl_cb;
  if (!may_match) {
    finish(SDP_SUCCESS);
    return 1;
  }
  btm_disc_cb.p_disc_db = &btm_disc_cb.disc_db.db;
  SDP_InitDiscoveryDb(btm_disc_cb.p_disc_db, BTM_DISC_DB_SIZE, btm_disc_cb.num_uuid_filters,
                      btm_disc_cb.uuid_filters, btm_disc_cb.num_attr_filters,
                      btm_disc_cb.attr_filters);
  if (!SDP_ServiceSearchRequest(addr, btm_disc_cb.p_disc_db, btm_disc_compl_cb)) {
    btm_disc_cb.disc_state = BTM_DISC_STATE_IDLE;
    btm_disc_cb.p_disc_cmpl_cb = nullptr;
    return 10;  // could not start
  }
  return 1;
}

void btm_disc_compl_cb(UINT16 status) {
  if (status != SDP_DB_FULL && btm_disc_cb.disc_state == BTM_DISC_STATE_ALL &&
      btm_disc_cb.p_cur_inq) {
    // The answers of every device go into the one database.
    btm_disc_cb.p_cur_inq = btm_disc_inq_next(btm_disc_cb.p_cur_inq);
    if (btm_disc_cb.p_cur_inq && btm_lookup_eir(nullptr) &&
        SDP_ServiceSearchRequest(btm_disc_inq_addr(btm_disc_cb.p_cur_inq), btm_disc_cb.p_disc_db,
                                 btm_disc_compl_cb)) {
      return;
    }
  }
  finish(status);
}

tSDP_DISC_REC* BTM_FindService(UINT16 service_uuid, tSDP_DISC_REC* p_start_rec) {
  return SDP_FindServiceInDb(btm_disc_cb.p_disc_db, service_uuid, p_start_rec);
}

tSDP_DISC_REC* BTM_FindAttribute(UINT16 attr_id, tSDP_DISC_REC* p_start_rec) {
  return SDP_FindAttributeInDb(btm_disc_cb.p_disc_db, attr_id, p_start_rec);
}

UINT32 BTM_AddSDPRecord(const UINT8* p_uuid128, const char* p_name, UINT8 channel) {
  if (!p_uuid128 || !p_name) return BTM_DEL_SDP_NO_HANDLE;
  UINT32 handle = SDP_CreateRecord();
  if (handle == 0) return BTM_DEL_SDP_NO_HANDLE;
  tSDP_PROTO_ELEMENT proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = channel;
  UINT8 classes[17];
  classes[0] = (UUID_DESC_TYPE << 3) | SIZE_SIXTEEN_BYTES;
  memcpy(classes + 1, p_uuid128, 16);
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  if (!SDP_AddProtocolList(handle, 2, proto) ||
      !SDP_AddAttribute(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE,
                        sizeof(classes), classes) ||
      !SDP_AddAttribute(handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                        (UINT32)strlen(p_name) + 1, (const UINT8*)p_name) ||
      !SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse)) {
    return BTM_DEL_SDP_NO_HANDLE;
  }
  return handle;
}

UINT32 BTM_DelSDPRecord(UINT32 handle) {
  if (handle == BTM_DEL_SDP_NO_HANDLE) return BTM_DEL_SDP_NO_HANDLE;
  return SDP_DeleteRecord(handle);
}
