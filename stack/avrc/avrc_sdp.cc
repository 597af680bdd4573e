// The remote-control service record and the search for a peer's record.
#include <string.h>

#include "avrc_int.h"

namespace {

const UINT16 avrc_def_attr_list[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                     ATTR_ID_BT_PROFILE_DESC_LIST,  ATTR_ID_SERVICE_NAME,
                                     ATTR_ID_SUPPORTED_FEATURES,    ATTR_ID_PROVIDER_NAME};

bool KnownService(UINT16 uuid) {
  return uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL || uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET;
}

void avrc_sdp_cback(UINT16 status) {
  AVRC_TRACE_API("avrc_sdp_cback status: %d", status);
  tAVRC_FIND_CBACK* cb = avrc_cb.p_cback;
  // Cleared first: the callback may start the next search.
  avrc_cb.service_uuid = 0;
  if (cb) cb(status);
}

}  // namespace

UINT16 AVRC_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                      UINT16 categories, UINT32 sdp_handle) {
  AVRC_TRACE_API("AVRC_AddRecord uuid: %x", service_uuid);
  if (!KnownService(service_uuid)) return AVRC_BAD_PARAM;
  bool ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid);
  tSDP_PROTO_ELEMENT avrc_proto_list[2];
  memset(avrc_proto_list, 0, sizeof(avrc_proto_list));
  avrc_proto_list[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  avrc_proto_list[0].num_params = 1;
  avrc_proto_list[0].params[0] = AVCT_PSM;
  avrc_proto_list[1].protocol_uuid = UUID_PROTOCOL_AVCTP;
  avrc_proto_list[1].num_params = 1;
  avrc_proto_list[1].params[0] = AVRC_REV_1_0;
  ok &= SDP_AddProtocolList(sdp_handle, 2, avrc_proto_list);
  ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_AV_REMOTE_CONTROL, AVRC_REV_1_0);
  const UINT8 feat[2] = {(UINT8)(categories >> 8), (UINT8)categories};
  ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, feat);
  if (p_provider_name)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_PROVIDER_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)strlen(p_provider_name) + 1, (const UINT8*)p_provider_name);
  if (p_service_name)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)strlen(p_service_name) + 1, (const UINT8*)p_service_name);
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok ? AVRC_SUCCESS : AVRC_FAIL;
}

UINT16 AVRC_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tAVRC_SDP_REQ* p_db,
                        tAVRC_FIND_CBACK* p_cback) {
  AVRC_TRACE_API("AVRC_FindService uuid: %x", service_uuid);
  if (!KnownService(service_uuid) || !p_db || !p_db->p_db || !p_cback) return AVRC_BAD_PARAM;
  if (avrc_cb.service_uuid) return AVRC_BUSY;
  if (!p_db->p_attrs || p_db->num_attr == 0) {
    p_db->p_attrs = avrc_def_attr_list;
    p_db->num_attr = sizeof(avrc_def_attr_list) / sizeof(avrc_def_attr_list[0]);
  }
  tSDP_UUID_VALUE uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = 2;
  uuid.uu.uuid16 = service_uuid;
  if (!SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &uuid, p_db->num_attr, p_db->p_attrs))
    return AVRC_FAIL;
  avrc_cb.service_uuid = service_uuid;
  avrc_cb.p_cback = p_cback;
  avrc_cb.p_db = p_db->p_db;
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, avrc_sdp_cback)) {
    avrc_cb.service_uuid = 0;
    return AVRC_FAIL;
  }
  return AVRC_SUCCESS;
}
