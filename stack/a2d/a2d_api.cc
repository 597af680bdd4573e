// The A2DP service record and the search for a peer's record.
#include <string.h>

#include "a2d_int.h"

tA2D_CB a2d_cb;

namespace {

const UINT16 a2d_attr_list[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                                ATTR_ID_SUPPORTED_FEATURES,    ATTR_ID_SERVICE_NAME,
                                ATTR_ID_PROTOCOL_DESC_LIST,    ATTR_ID_PROVIDER_NAME};

bool KnownService(UINT16 uuid) {
  return uuid == UUID_SERVCLASS_AUDIO_SOURCE || uuid == UUID_SERVCLASS_AUDIO_SINK;
}

void TextAttr(tSDP_DISC_REC* p_rec, UINT16 id, const char** pp, UINT16* p_len) {
  tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, id);
  if (!a) return;
  *pp = (const char*)a->attr_value.array;
  *p_len = SDP_DISC_ATTR_LEN(a->attr_len_type);
}

void a2d_sdp_cback(UINT16 status) {
  tA2D_Service svc;
  memset(&svc, 0, sizeof(svc));
  BOOLEAN found = FALSE;
  if (status == 0) {
    tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(a2d_cb.find.p_db, a2d_cb.find.service_uuid, nullptr);
    if (p_rec) {
      TextAttr(p_rec, ATTR_ID_SERVICE_NAME, &svc.p_service_name, &svc.service_len);
      TextAttr(p_rec, ATTR_ID_PROVIDER_NAME, &svc.p_provider_name, &svc.provider_len);
      if (tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES))
        svc.features = a->attr_value.u16;
      tSDP_PROTO_ELEMENT elem;
      if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_AVDTP, &elem) && elem.num_params)
        svc.avdt_version = elem.params[0];
      found = TRUE;
    }
  }
  tA2D_FIND_CBACK* cb = a2d_cb.find.p_cback;
  // Cleared first: the callback may start the next search.
  a2d_cb.find.service_uuid = 0;
  if (cb) cb(found, &svc);
}

}  // namespace

void A2D_Init(void) {
  memset(&a2d_cb, 0, sizeof(a2d_cb));
  a2d_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  a2d_cb.avdt_sdp_ver = A2D_AVDT_SDP_VERSION;
}

UINT8 A2D_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) a2d_cb.trace_level = new_level;
  return a2d_cb.trace_level;
}

void a2d_set_avdt_sdp_ver(UINT16 avdt_sdp_ver) {
  a2d_cb.avdt_sdp_ver = avdt_sdp_ver;
}

UINT8 A2D_BitsSet(UINT8 num) {
  if (num == 0) return A2D_SET_ZERO_BIT;
  return (num & (num - 1)) ? A2D_SET_MULTL_BIT : A2D_SET_ONE_BIT;
}

UINT8 A2D_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                    UINT16 features, UINT32 sdp_handle) {
  if (sdp_handle == 0 || !KnownService(service_uuid)) return A2D_INVALID_PARAMS;
  bool ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid);
  tSDP_PROTO_ELEMENT proto[2];
  memset(proto, 0, sizeof(proto));
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 1;
  proto[0].params[0] = UUID_PROTOCOL_AVDTP;  // the PSM of AVDTP, 0x0019
  proto[1].protocol_uuid = UUID_PROTOCOL_AVDTP;
  proto[1].num_params = 1;
  proto[1].params[0] = a2d_cb.avdt_sdp_ver;
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto);
  ok &=
      SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION, A2D_VERSION);
  if (features) {
    const UINT8 v[2] = {(UINT8)(features >> 8), (UINT8)features};
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, v);
  }
  if (p_provider_name)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_PROVIDER_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)strlen(p_provider_name) + 1, (const UINT8*)p_provider_name);
  if (p_service_name)
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           (UINT32)strlen(p_service_name) + 1, (const UINT8*)p_service_name);
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok ? A2D_SUCCESS : A2D_FAIL;
}

UINT8 A2D_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS* p_db,
                      tA2D_FIND_CBACK* p_cback) {
  if (!KnownService(service_uuid) || !p_db || !p_db->p_db || !p_cback) return A2D_INVALID_PARAMS;
  if (a2d_cb.find.service_uuid) return A2D_BUSY;
  const UINT16* attrs = p_db->p_attrs;
  UINT16 num_attr = p_db->num_attr;
  if (!attrs || num_attr == 0) {
    attrs = a2d_attr_list;
    num_attr = sizeof(a2d_attr_list) / sizeof(a2d_attr_list[0]);
  }
  tSDP_UUID_VALUE uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = 2;
  uuid.uu.uuid16 = service_uuid;
  if (!SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &uuid, num_attr, attrs)) return A2D_FAIL;
  a2d_cb.find.service_uuid = service_uuid;
  a2d_cb.find.p_cback = p_cback;
  a2d_cb.find.p_db = p_db->p_db;
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, a2d_sdp_cback)) {
    a2d_cb.find.service_uuid = 0;
    return A2D_FAIL;
  }
  return A2D_SUCCESS;
}
