// Dial-up networking layer: the services' SDP records, their security and
// their RFCOMM servers and clients, and a peer service search.
#include <string.h>

#include "btm_api.h"
#include "dun_int.h"

tDUN_CB dun_cb;

namespace {

constexpr BD_ADDR kAnyPeer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UINT16 kRfcommPsm = 3;
constexpr UINT32 kProtoRfcomm = 3;

BOOLEAN add_bool(UINT32 handle, UINT16 attr, BOOLEAN on) {
  UINT8 v = on ? 1 : 0;
  return SDP_AddAttribute(handle, attr, BOOLEAN_DESC_TYPE, 1, &v);
}

BOOLEAN read_bool(tSDP_DISC_REC* p_rec, UINT16 attr) {
  tSDP_DISC_ATTR* p = SDP_FindAttributeInRec(p_rec, attr);
  return p && SDP_DISC_ATTR_TYPE(p->attr_len_type) == BOOLEAN_DESC_TYPE &&
         SDP_DISC_ATTR_LEN(p->attr_len_type) >= 1 && p->attr_value.u8 != 0;
}

void dun_sdp_cback(UINT16 status) {
  DUN_TRACE_API("dun_sdp_cback status: %d", status);
  tDUN_FIND_CBACK* p_cback = dun_cb.p_find_cback;
  dun_cb.p_find_cback = nullptr;
  BOOLEAN found = FALSE;
  UINT8 scn = 0, features = 0;
  const char* p_name = "";
  UINT16 name_len = 0;
  if (status == SDP_SUCCESS && dun_cb.p_db) {
    tSDP_DISC_REC* p_rec = nullptr;
    while ((p_rec = SDP_FindServiceInDb(dun_cb.p_db, dun_cb.find_uuid, p_rec)) != nullptr) {
      tSDP_PROTO_ELEMENT pe;
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe)) continue;
      found = TRUE;
      scn = (UINT8)pe.params[0];
      tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME);
      if (p_attr && SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == TEXT_STR_DESC_TYPE) {
        p_name = (const char*)p_attr->attr_value.array;
        name_len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
      }
      if (read_bool(p_rec, DUN_ATTR_AUDIO_FEEDBACK)) features |= DUN_FEAT_AUDIO;
      if (dun_cb.find_uuid == UUID_SERVCLASS_FAX) {
        if (read_bool(p_rec, DUN_ATTR_FAX_CLASS1)) features |= DUN_FEAT_CLASS1;
        if (read_bool(p_rec, DUN_ATTR_FAX_CLASS2_0)) features |= DUN_FEAT_CLASS2_0;
        if (read_bool(p_rec, DUN_ATTR_FAX_CLASS2)) features |= DUN_FEAT_CLASS2;
      }
      break;
    }
  }
  if (p_cback) p_cback(found, scn, p_name, name_len, features);
}

UINT8 open_port(BOOLEAN server, UINT16 uuid, const char* p_name, const BD_ADDR bd_addr, UINT8 scn,
                UINT16 mtu, UINT8 security_mask, UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb) {
  if (!BTM_SetSecurityLevel(!server, p_name, dun_sec_id(uuid), security_mask, kRfcommPsm,
                            kProtoRfcomm, scn))
    return DUN_FAIL;
  if (RFCOMM_CreateConnection(uuid, scn, server, mtu, bd_addr, p_handle, p_mgmt_cb) != PORT_SUCCESS)
    return DUN_FAIL;
  return DUN_SUCCESS;
}

}  // namespace

void DUN_Init(void) {
  memset(&dun_cb, 0, sizeof(dun_cb));
  dun_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

UINT8 DUN_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) dun_cb.trace_level = new_level;
  return dun_cb.trace_level;
}

UINT8 dun_sec_id(UINT16 uuid) {
  if (uuid == UUID_SERVCLASS_DIALUP_NETWORKING) return DUN_SEC_ID_DUN;
  if (uuid == UUID_SERVCLASS_FAX) return DUN_SEC_ID_FAX;
  return DUN_SEC_ID_SERIAL;
}

UINT8 DUN_AddRecord(UINT16 uuid, const char* p_name, UINT8 scn, UINT8 features, UINT32 sdp_handle) {
  DUN_TRACE_API("DUN_AddRecord uuid: %x", uuid);
  tSDP_PROTO_ELEMENT proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  bool ok = SDP_AddProtocolList(sdp_handle, 2, proto);
  ok = SDP_AddServiceClassIdList(sdp_handle, 1, &uuid) && ok;
  if (p_name && p_name[0])
    ok = SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                          (UINT32)strlen(p_name) + 1, (const UINT8*)p_name) &&
         ok;
  if (uuid == UUID_SERVCLASS_DIALUP_NETWORKING || uuid == UUID_SERVCLASS_FAX)
    ok = add_bool(sdp_handle, DUN_ATTR_AUDIO_FEEDBACK, (features & DUN_FEAT_AUDIO) != 0) && ok;
  if (uuid == UUID_SERVCLASS_FAX) {
    ok = add_bool(sdp_handle, DUN_ATTR_FAX_CLASS1, (features & DUN_FEAT_CLASS1) != 0) && ok;
    ok = add_bool(sdp_handle, DUN_ATTR_FAX_CLASS2_0, (features & DUN_FEAT_CLASS2_0) != 0) && ok;
    ok = add_bool(sdp_handle, DUN_ATTR_FAX_CLASS2, (features & DUN_FEAT_CLASS2) != 0) && ok;
  }
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok = SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) && ok;
  if (uuid != UUID_SERVCLASS_SERIAL_PORT)
    ok = SDP_AddProfileDescriptorList(sdp_handle, uuid, 0x0100) && ok;
  return ok ? DUN_SUCCESS : DUN_FAIL;
}

UINT8 DUN_Listen(UINT16 uuid, const char* p_name, UINT8 scn, UINT16 mtu, UINT8 security_mask,
                 UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb) {
  DUN_TRACE_API("DUN_Listen uuid: %x", uuid);
  return open_port(TRUE, uuid, p_name ? p_name : "", kAnyPeer, scn, mtu, security_mask, p_handle,
                   p_mgmt_cb);
}

UINT8 DUN_Connect(UINT16 uuid, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT8 security_mask,
                  UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb) {
  DUN_TRACE_API("DUN_Connect uuid: %x", uuid);
  return open_port(FALSE, uuid, "", bd_addr, scn, mtu, security_mask, p_handle, p_mgmt_cb);
}

UINT8 DUN_Close(UINT16 handle) {
  DUN_TRACE_API("DUN_close");
  return RFCOMM_RemoveConnection(handle) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL;
}

UINT8 DUN_Shutdown(UINT16 handle) {
  DUN_TRACE_API("DUN_Shutdown");
  return RFCOMM_RemoveServer(handle) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL;
}

UINT8 DUN_FindService(UINT16 uuid, const BD_ADDR bd_addr, tSDP_DISC_DB* p_db, UINT32 db_len,
                      tDUN_FIND_CBACK* p_cback) {
  DUN_TRACE_API("DUN_FindService uuid: %x", uuid);
  static constexpr UINT16 kAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST,
                                      ATTR_ID_PROTOCOL_DESC_LIST,
                                      ATTR_ID_SERVICE_NAME,
                                      DUN_ATTR_AUDIO_FEEDBACK,
                                      DUN_ATTR_FAX_CLASS1,
                                      DUN_ATTR_FAX_CLASS2_0,
                                      DUN_ATTR_FAX_CLASS2};
  tSDP_UUID_VALUE u = {};
  u.len = 2;
  u.uu.uuid16 = uuid;
  UINT16 num_attr = uuid == UUID_SERVCLASS_FAX ? 7 : 4;
  if (!SDP_InitDiscoveryDb(p_db, db_len, 1, &u, num_attr, kAttrs)) return DUN_FAIL;
  dun_cb.p_find_cback = p_cback;
  dun_cb.find_uuid = uuid;
  dun_cb.p_db = p_db;
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db, dun_sdp_cback)) {
    dun_cb.p_find_cback = nullptr;
    return DUN_FAIL;
  }
  return DUN_SUCCESS;
}
