// Service records for framework sockets that offer serial-port,
// file-transfer, phonebook or object-push service.
#include <string.h>

#include "bt_trace.h"
#include "bta_sys_api.h"
#include "bta_sys_utl.h"
#include "btapp_bts.h"
#include "sdp_api.h"

#define UUID_SERVCLASS_SERIAL_PORT 0x1101
#define UUID_SERVCLASS_OBEX_OBJECT_PUSH 0x1105
#define UUID_SERVCLASS_OBEX_FILE_TRANSFER 0x1106
#define UUID_SERVCLASS_PBAP_PSE 0x112F
#define UUID_SERVCLASS_PHONE_ACCESS 0x1130
#define UUID_PROTOCOL_OBEX 0x0008
#define ATTR_ID_SUPPORTED_REPOSITORIES 0x0314
#define ATTR_ID_SUPPORTED_FEATURES 0x0311
#define ATTR_ID_SUPPORTED_FORMATS_LIST 0x0303
#define BTS_SERVICE_OBJECT_TRANSFER 0x1000

// Phonebook server: its third and fourth configuration bytes.
#define BTA_PBS_SUPPORTED_FEATURES 3
#define BTA_PBS_SUPPORTED_REPOSITORIES 1

namespace {

const UINT8 bta_ops_obj_fmt[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};

BOOLEAN add_name(UINT32 h, const char* p_name) {
  return SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)(strlen(p_name) + 1),
                          (const UINT8*)p_name);
}

BOOLEAN add_browse(UINT32 h) {
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  return SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
}

BOOLEAN add_protocols(UINT32 h, UINT8 scn, BOOLEAN obex) {
  tSDP_PROTO_ELEMENT pe[3] = {};
  pe[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  pe[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  pe[1].num_params = 1;
  pe[1].params[0] = scn;
  pe[2].protocol_uuid = UUID_PROTOCOL_OBEX;
  return SDP_AddProtocolList(h, obex ? 3 : 2, pe);
}

void add_object_transfer_class(void) {
  tUTL_DEV_CLASS cod = {};
  cod.service = BTS_SERVICE_OBJECT_TRANSFER;
  utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
}

// An OBEX service record: class, protocols, profile, optional name, browse group.
UINT32 obex_record(UINT16 svc, UINT8 scn, const char* p_name, UINT16 profile, UINT16 version) {
  UINT32 h = SDP_CreateRecord();
  if (h == 0) return 0;
  if (!SDP_AddServiceClassIdList(h, 1, &svc) || !add_protocols(h, scn, TRUE)) {
    SDP_DeleteRecord(h);
    return 0;
  }
  BOOLEAN ok = SDP_AddProfileDescriptorList(h, profile, version);
  if (p_name && p_name[0]) ok &= add_name(h, p_name);
  ok &= add_browse(h);
  if (!ok) {
    SDP_DeleteRecord(h);
    return 0;
  }
  return h;
}

}  // namespace

int bts_register_sdp_spp(UINT8 scn, const char* p_name) {
  UINT32 h = SDP_CreateRecord();
  if (h == 0) return 517;
  UINT16 svc = UUID_SERVCLASS_SERIAL_PORT;
  if (!SDP_AddServiceClassIdList(h, 1, &svc)) {
    SDP_DeleteRecord(h);
    return 519;
  }
  if (!add_protocols(h, scn, FALSE)) {
    SDP_DeleteRecord(h);
    return 520;
  }
  if (!add_browse(h)) return 519;
  if (!add_name(h, p_name ? p_name : "")) return 518;
  return 0;
}

UINT32 sdp_register_ftp_server(UINT8 scn, const char* p_name) {
  UINT32 h = SDP_CreateRecord();
  if (h == 0) {
    APPL_TRACE_ERROR("FTS SDP: Unable to register FTP Service");
    return 0;
  }
  SDP_DeleteRecord(h);
  h = obex_record(UUID_SERVCLASS_OBEX_FILE_TRANSFER, scn, p_name, UUID_SERVCLASS_OBEX_FILE_TRANSFER,
                  0x0100);
  if (h == 0) {
    APPL_TRACE_ERROR("bta_fts_sdp_register FAILED");
    return 0;
  }
  bta_sys_add_uuid(UUID_SERVCLASS_OBEX_FILE_TRANSFER);
  return h;
}

UINT32 bts_register_sdp_ftp(UINT8 scn, const char* p_name) {
  add_object_transfer_class();
  return sdp_register_ftp_server(scn, p_name);
}

UINT32 bts_register_sdp_pbs(UINT8 scn, const char* p_name) {
  UINT32 h = obex_record(UUID_SERVCLASS_PBAP_PSE, scn, p_name, UUID_SERVCLASS_PHONE_ACCESS, 0x0101);
  if (h == 0) {
    APPL_TRACE_ERROR("PBS SDP: Unable to register PBS Service");
    return 0;
  }
  UINT8 feat = BTA_PBS_SUPPORTED_FEATURES, repos = BTA_PBS_SUPPORTED_REPOSITORIES;
  if (!SDP_AddAttribute(h, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 1, &feat) ||
      !SDP_AddAttribute(h, ATTR_ID_SUPPORTED_REPOSITORIES, UINT_DESC_TYPE, 1, &repos)) {
    APPL_TRACE_ERROR("bta_pbs_sdp_register FAILED");
    SDP_DeleteRecord(h);
    return 0;
  }
  bta_sys_add_uuid(UUID_SERVCLASS_PBAP_PSE);
  APPL_TRACE_EVENT("PBS:  SDP Registered (handle 0x%08x)", h);
  return h;
}

UINT32 bts_register_sdp_ops(UINT8 scn, const char* p_name) {
  UINT32 h = obex_record(UUID_SERVCLASS_OBEX_OBJECT_PUSH, scn, p_name ? p_name : "",
                         UUID_SERVCLASS_OBEX_OBJECT_PUSH, 0x0100);
  if (h == 0) return 0;
  UINT8 types[sizeof bta_ops_obj_fmt], lens[sizeof bta_ops_obj_fmt];
  UINT8* vals[sizeof bta_ops_obj_fmt];
  UINT8 fmt[sizeof bta_ops_obj_fmt];
  memcpy(fmt, bta_ops_obj_fmt, sizeof fmt);
  for (size_t i = 0; i < sizeof fmt; i++) {
    types[i] = UINT_DESC_TYPE;
    lens[i] = 1;
    vals[i] = &fmt[i];
  }
  SDP_AddSequence(h, ATTR_ID_SUPPORTED_FORMATS_LIST, (UINT16)sizeof fmt, types, lens, vals);
  add_object_transfer_class();
  bta_sys_add_uuid(UUID_SERVCLASS_OBEX_OBJECT_PUSH);
  return h;
}
