// The SDP record and the security registration of an OBEX service.
#include <string.h>

#include "btm_api.h"
#include "goep_int.h"
#include "sdp_api.h"

namespace {

constexpr UINT16 kUuidL2cap = 0x0100;
constexpr UINT16 kUuidRfcomm = 0x0003;
constexpr UINT16 kUuidObex = 0x0008;
constexpr UINT16 kUuidPublicBrowseGroup = 0x1002;
constexpr UINT16 kAttrServiceName = 0x0100;
constexpr UINT16 kAttrBrowseGroupList = 0x0005;
constexpr UINT16 kAttrObexL2capPsm = 0x0200;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kSecProtoRfcomm = 3;
// Longer service names are cut to this many characters.
constexpr size_t kSecNameCut = 21;

void rfcomm_stack(tSDP_PROTO_ELEMENT* e, UINT8 scn) {
  memset(e, 0, 3 * sizeof *e);
  e[0].protocol_uuid = kUuidL2cap;
  e[1].protocol_uuid = kUuidRfcomm;
  e[1].num_params = 1;
  e[1].params[0] = scn;
  e[2].protocol_uuid = kUuidObex;
}

// Class list first, protocol list from the caller, then the rest of the record.
tGOEP_ERRORS build_record(const char* p_name, UINT32* p_record, UINT8 class_count,
                          const UINT16* p_class_uuids, UINT16 profile_uuid, UINT16 profile_version,
                          const tSDP_PROTO_ELEMENT* p_proto, UINT16 proto_count,
                          const UINT16* p_psm) {
  UINT32 rec = SDP_CreateRecord();
  if (rec == 0) return GOEP_RESOURCES;
  bool ok = SDP_AddServiceClassIdList(rec, class_count, p_class_uuids);
  ok = ok && SDP_AddProtocolList(rec, proto_count, p_proto);
  if (ok && p_psm) {
    UINT8 be[2] = {(UINT8)(*p_psm >> 8), (UINT8)*p_psm};
    ok = SDP_AddAttribute(rec, kAttrObexL2capPsm, UINT_DESC_TYPE, 2, be);
  }
  if (ok && p_name && p_name[0])
    ok = SDP_AddAttribute(rec, kAttrServiceName, TEXT_STR_DESC_TYPE, (UINT32)(strlen(p_name) + 1),
                          (const UINT8*)p_name);
  if (ok && profile_version != 0)
    ok = SDP_AddProfileDescriptorList(rec, profile_uuid, profile_version);
  if (ok) ok = SDP_AddUuidSequence(rec, kAttrBrowseGroupList, 1, &kUuidPublicBrowseGroup);
  if (!ok) {
    SDP_DeleteRecord(rec);
    GOEP_TRACE_DEBUG("GOEP_Register status: %d", GOEP_ERROR);
    return GOEP_ERROR;
  }
  *p_record = rec;
  GOEP_TRACE_EVENT("GOEP:  Register with SDP returns handle 0x%08x", rec);
  return GOEP_SUCCESS;
}

}  // namespace

tGOEP_ERRORS GOEP_Register(const char* p_name, UINT32* p_record, UINT8 scn, UINT8 class_count,
                           const UINT16* p_class_uuids, UINT16 profile_uuid,
                           UINT16 profile_version) {
  GOEP_TRACE_API("GOEP:  Register with SDP:  scn %d, record:0x%08x", scn, p_record ? *p_record : 0);
  if (!p_record || scn == 0) return GOEP_INVALID_PARAM;
  tSDP_PROTO_ELEMENT proto[3];
  rfcomm_stack(proto, scn);
  return build_record(p_name, p_record, class_count, p_class_uuids, profile_uuid, profile_version,
                      proto, 3, nullptr);
}

tGOEP_ERRORS GOEP_Register2(const char* p_name, UINT32* p_record, UINT16 psm, UINT8 class_count,
                            const UINT16* p_class_uuids, UINT16 profile_uuid,
                            UINT16 profile_version) {
  GOEP_TRACE_API("GOEP:  Register with SDP(2):  psm 0x%x, record:0x%08x", psm,
                 p_record ? *p_record : 0);
  // A valid PSM is odd in its low byte and even in its high byte.
  if (!p_record || (psm & 0x0001) == 0 || (psm & 0x0100) != 0) return GOEP_INVALID_PARAM;
  tSDP_PROTO_ELEMENT proto[2];
  memset(proto, 0, sizeof proto);
  proto[0].protocol_uuid = kUuidL2cap;
  proto[1].protocol_uuid = kUuidObex;
  return build_record(p_name, p_record, class_count, p_class_uuids, profile_uuid, profile_version,
                      proto, 2, &psm);
}

tGOEP_ERRORS GOEP_AddProtoLists(UINT32 record, UINT8 scn) {
  if (record == 0 || scn == 0) return GOEP_INVALID_PARAM;
  tSDP_ADD_PROTO_LIST list;
  memset(&list, 0, sizeof list);
  list.num_elems = 3;
  rfcomm_stack(list.list_elem, scn);
  tGOEP_ERRORS res = SDP_AddAdditionProtoLists(record, 1, &list) ? GOEP_SUCCESS : GOEP_ERROR;
  GOEP_TRACE_DEBUG("GOEP_AddProtoLists status: %s", GOEP_ErrorName(res));
  return res;
}

BOOLEAN GOEP_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                              UINT8 security_level, UINT8 scn) {
  char name[kSecNameCut + 1] = {};
  if (p_name) strncpy(name, p_name, kSecNameCut);
  GOEP_TRACE_EVENT("GOEP:  Set Security Mode;  name '%s'; service %d; level 0x%02x;  scn %d", name,
                   service_id, security_level, scn);
  if (BTM_SetSecurityLevel(is_originator, name, service_id, security_level, kPsmRfcomm,
                           kSecProtoRfcomm, scn))
    return TRUE;
  GOEP_TRACE_WARNING("GOEP:  Security Registration failed for %s", name);
  return FALSE;
}
