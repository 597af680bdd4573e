// File transfer client actions: finding the peer's service, connecting,
// and the folder, file and phonebook operations on the connection.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bt_trace.h"
#include "bta_ftc_int.h"
#include "btm_api.h"

void bta_ftc_report(tBTA_FTC_EVT evt, tBTA_FTC* p) {
  if (bta_ftc_cb.p_cback) bta_ftc_cb.p_cback(evt, p);
}

void bta_ftc_report_status(tBTA_FTC_EVT evt, tBTA_FTC_STATUS status) {
  tBTA_FTC d;
  memset(&d, 0, sizeof d);
  d.status = status;
  bta_ftc_report(evt, &d);
}

namespace {

constexpr UINT16 kUuidFtp = 0x1106, kUuidPbap = 0x112F, kUuidOpp = 0x1105, kUuidBip = 0x111B;
constexpr UINT16 kUuidRfcomm = 0x0003;
constexpr UINT16 kAttrObexL2capPsm = 0x0200, kAttrBipFeatures = 0x0311;
constexpr UINT8 kFtpTarget[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                  0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
constexpr UINT8 kPbapTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                   0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
// Phonebook application-parameter tags.
constexpr UINT8 kTagOrder = 1, kTagSearchValue = 2, kTagSearchAttr = 3, kTagMaxCount = 4,
                kTagOffset = 5, kTagFilter = 6, kTagFormat = 7, kTagPbSize = 8, kTagMissed = 9;

tBTA_FTC_CB& cb = bta_ftc_cb;

void report(tBTA_FTC_EVT evt, tBTA_FTC* p) {
  bta_ftc_report(evt, p);
}

void report_status(tBTA_FTC_EVT evt, tBTA_FTC_STATUS status) {
  bta_ftc_report_status(evt, status);
}

void release_pkt() {
  if (cb.p_pkt) GKI_freebuf(cb.p_pkt);
  cb.p_pkt = nullptr;
}

void free_msg_pkt(BT_HDR* p) {
  auto* m = (tBTA_FTC_OBX_EVT*)p;
  if (m->p_pkt) GKI_freebuf(m->p_pkt);
  m->p_pkt = nullptr;
}

bool is_pbap() {
  return cb.sdp_service == kUuidPbap;
}

bool is_ftp() {
  return cb.sdp_service == kUuidFtp;
}

void cmpl(UINT8 code) {
  bta_ftc_simple_event(BTA_FTC_OBX_CMPL_EVT, code);
}

BT_HDR* new_req() {
  return OBX_HdrInit(cb.obx_handle, cb.peer_mtu ? cb.peer_mtu : 255);
}

// Marks a request gone out; false when it could not go.
bool sent(tOBX_STATUS st) {
  if (st != OBX_SUCCESS) return false;
  cb.req_pending = TRUE;
  return true;
}

void close_file() {
  if (cb.fd >= 0) bta_fs_co_close(cb.fd, cb.app_id);
  cb.fd = -1;
}

void remove_partial(tBTA_FTC_STATUS status) {
  if (cb.obx_oper == FTC_OP_GET_FILE && status != BTA_FTC_OK && cb.created) {
    APPL_TRACE_WARNING("FTC: Get File Operation Aborted or Error [%s], status 0x%02x", cb.name,
                       status);
    bta_fs_co_unlink(cb.name, cb.app_id);
  }
  cb.created = FALSE;
}

void send_abort() {
  cb.aborting = (UINT8)((cb.aborting & ~FTC_ABORT_REQ_NOT_SENT) | FTC_ABORT_REQ_SENT);
  OBX_AbortReq(cb.obx_handle, nullptr);
  bta_sys_start_timer(&cb.rsp_timer, BTA_FTC_RSP_TOUT_EVT, p_bta_ftc_cfg->abort_tout);
}

// A pending abort goes out in place of the next request.
bool abort_instead() {
  if (!(cb.aborting & FTC_ABORT_REQ_NOT_SENT)) return false;
  send_abort();
  return true;
}

void add_u16_param(std::vector<tOBX_TRIPLET>& t, UINT8* store, UINT8 tag, UINT16 v) {
  store[0] = (UINT8)(v >> 8);
  store[1] = (UINT8)v;
  t.push_back({tag, 2, store});
}

// A phonebook server's Get parameters.
void add_pb_params(BT_HDR* p, const tBTA_FTC_PB_PARAM& prm, bool listing, UINT8 kind) {
  std::vector<tOBX_TRIPLET> t;
  UINT8 order = prm.order, attr = prm.attribute, format = prm.format;
  UINT8 cnt[2], off[2], filter[8] = {};
  if (listing) {
    if (order < 3) t.push_back({kTagOrder, 1, &order});
    size_t vlen = strnlen(prm.value, BTA_FTC_SEARCH_VALUE_LEN);
    if (vlen) t.push_back({kTagSearchValue, (UINT8)vlen, (UINT8*)prm.value});
    if (attr < 3) t.push_back({kTagSearchAttr, 1, &attr});
    if (prm.max_count != 0xFFFF) add_u16_param(t, cnt, kTagMaxCount, prm.max_count);
    if (prm.start_offset) add_u16_param(t, off, kTagOffset, prm.start_offset);
  } else {
    if (prm.filter) {
      for (int i = 0; i < 4; i++) filter[4 + i] = (UINT8)(prm.filter >> (24 - 8 * i));
      t.push_back({kTagFilter, 8, filter});
    }
    if (format < 2) t.push_back({kTagFormat, 1, &format});
    if (kind == BTA_FTC_GET_PB) {
      add_u16_param(t, cnt, kTagMaxCount, prm.max_count);
      if (prm.start_offset) add_u16_param(t, off, kTagOffset, prm.start_offset);
    }
  }
  if (!t.empty()) OBX_AddAppParamHdr(p, t.data(), (UINT8)t.size());
}

// The phonebook size and missed calls of a first response.
void report_pb_params(BT_HDR* p) {
  if (!p || !is_pbap()) return;
  tBTA_FTC d;
  memset(&d, 0, sizeof d);
  bool any = false;
  UINT8 tag, len, *val;
  for (UINT8 next = 0;; next = 1) {
    tag = 0;
    if (!OBX_ReadAppParamHdr(p, &tag, &val, &len, next) || !tag) break;
    if (tag == kTagPbSize && len == 2) {
      d.pb.pb_size = (UINT16)(val[0] << 8 | val[1]);
      any = true;
    } else if (tag == kTagMissed && len == 1) {
      d.pb.new_missed = val[0];
      any = true;
    }
  }
  if (any) report(BTA_FTC_PHONEBOOK_EVT, &d);
}

// Starts a listing of a folder of the peer.
void get_listing(const char* name, const tBTA_FTC_PB_PARAM* prm) {
  BT_HDR* p = new_req();
  if (!p) {
    report_status(BTA_FTC_LIST_EVT, BTA_FTC_FAIL);
    return;
  }
  OBX_AddTypeHdr(p, is_pbap() ? "x-bt/vcard-listing" : "x-obex/folder-listing");
  if (name && name[0] && strcmp(name, ".")) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  if (is_pbap() && prm) add_pb_params(p, *prm, true, 0);
  cb.obx_oper = FTC_OP_GET_LIST;
  cb.first_req = TRUE;
  if (!sent(OBX_GetReq(cb.obx_handle, TRUE, p))) {
    cb.obx_oper = FTC_OP_NONE;
    report_status(BTA_FTC_LIST_EVT, BTA_FTC_FAIL);
  }
}

void next_get() {
  if (abort_instead()) return;
  if (!sent(OBX_GetReq(cb.obx_handle, TRUE, nullptr))) cmpl(BTA_FTC_RSP_INTERNAL);
}

void listing_rsp(tBTA_FTC_OBX_EVT* m) {
  UINT8 code = m->rsp_code;
  tBTA_FTC d;
  memset(&d, 0, sizeof d);
  if (code != OBX_RSP_OK && code != OBX_RSP_CONTINUE) {
    free_msg_pkt(&m->hdr);
    cb.obx_oper = FTC_OP_NONE;
    cb.aborting = 0;
    d.list.final = TRUE;
    d.list.status = bta_ftc_convert_obx_to_ftc_status(code);
    if (d.list.status == BTA_FTC_OK) d.list.status = BTA_FTC_FAIL;
    report(BTA_FTC_LIST_EVT, &d);
    return;
  }
  if (cb.first_req) report_pb_params(m->p_pkt);
  cb.first_req = FALSE;
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (m->p_pkt) OBX_ReadBodyHdr(m->p_pkt, &body, &len, &end);
  bool final = code == OBX_RSP_OK;
  if (final) cb.obx_oper = FTC_OP_NONE;
  if (len || final) {
    d.list.data = body;
    d.list.len = len;
    d.list.final = final;
    report(BTA_FTC_LIST_EVT, &d);
  }
  free_msg_pkt(&m->hdr);
  if (!final) next_get();
}

// Writes the body of the kept response of a get, or goes on without one.
void write_body() {
  UINT8* body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (cb.p_pkt) OBX_ReadBodyHdr(cb.p_pkt, &body, &len, &end);
  if (len && cb.fd >= 0) {
    cb.offset = len;
    cb.cout_active = TRUE;
    bta_fs_co_write(cb.fd, body, len, BTA_FTC_CI_WRITE_EVT, 0, cb.app_id);
    return;
  }
  release_pkt();
  if (cb.final)
    cmpl(OBX_RSP_OK);
  else
    next_get();
}

void getfile_rsp(tBTA_FTC_OBX_EVT* m) {
  UINT8 code = m->rsp_code;
  if (code != OBX_RSP_OK && code != OBX_RSP_CONTINUE) {
    free_msg_pkt(&m->hdr);
    cmpl(code);
    return;
  }
  release_pkt();
  cb.p_pkt = m->p_pkt;
  m->p_pkt = nullptr;
  cb.final = code == OBX_RSP_OK;
  if (cb.first_req && cb.p_pkt) {
    report_pb_params(cb.p_pkt);
    UINT32 len;
    if (OBX_ReadLengthHdr(cb.p_pkt, &len)) {
      cb.obj_size = len;
      if (cb.switch_mode == 0 && BTA_DmNeedAmp(len)) OBX_ChangeCriteria(cb.obx_handle, 5);
    }
  }
  cb.first_req = FALSE;
  write_body();
}

// Reads the next body of a put into a new request.
void read_body() {
  release_pkt();
  cb.p_pkt = new_req();
  if (!cb.p_pkt) {
    cmpl(BTA_FTC_RSP_INTERNAL);
    return;
  }
  cb.p_body = OBX_AddBodyStart(cb.p_pkt, &cb.room);
  cb.cout_active = TRUE;
  bta_fs_co_read(cb.fd, cb.p_body, cb.room, BTA_FTC_CI_READ_EVT, 0, cb.app_id);
}

// An operation may start: connected and none running; else its event says busy.
bool may_start(tBTA_FTC_EVT evt, tBTA_FTC_STATUS busy = BTA_FTC_FAIL) {
  if (cb.state == BTA_FTC_CONN_ST && cb.obx_oper == FTC_OP_NONE) return true;
  report_status(evt, busy);
  return false;
}

void sdp_cback(UINT16 status) {
  APPL_TRACE_EVENT("bta_ftc_sdp_cback status:%d", status);
  UINT8 scn = 0;
  UINT16 psm = 0, version = 0x0100;
  bool found = false;
  UINT16 uuid = cb.sdp_service;
  if ((status == 0 || status == 0xFFF4) && cb.p_db) {
    for (tSDP_DISC_REC* r = SDP_FindServiceInDb(cb.p_db, uuid, nullptr); r && !found;
         r = SDP_FindServiceInDb(cb.p_db, uuid, r)) {
      if (uuid == kUuidBip) {
        tSDP_DISC_ATTR* f = SDP_FindAttributeInRec(r, kAttrBipFeatures);
        if (!f || !(f->attr_value.u16 & 0x000F)) continue;
      }
      version = 0x0100;
      SDP_FindProfileVersionInRec(r, uuid, &version);
      tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(r, kAttrObexL2capPsm);
      if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == UINT_DESC_TYPE &&
          SDP_DISC_ATTR_LEN(a->attr_len_type) == 2 && (a->attr_value.u16 & 0x0001) &&
          !(a->attr_value.u16 & 0x0100)) {
        psm = a->attr_value.u16;
        if (version == 0x0100) {
          APPL_TRACE_WARNING("Lacking mandatory attribute/version");
          version = 0x0102;
        }
        found = true;
        break;
      }
      tSDP_PROTO_ELEMENT pe;
      if (SDP_FindProtocolListElemInRec(r, kUuidRfcomm, &pe) && pe.num_params) {
        scn = (UINT8)pe.params[0];
        found = true;
      }
    }
  }
  if (found) {
    auto* m = (tBTA_FTC_SDP_OK*)GKI_getbuf(sizeof(tBTA_FTC_SDP_OK));
    if (!m) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_FTC_SDP_OK_EVT;
    m->scn = scn;
    m->psm = psm;
    m->version = version;
    bta_sys_sendmsg(m);
    return;
  }
  BT_HDR* m = (BT_HDR*)GKI_getbuf(sizeof(tBTA_FTC_OBX_EVT));
  if (!m) return;
  memset(m, 0, sizeof(tBTA_FTC_OBX_EVT));
  // A service left to try is searched next.
  bool more = (status == 0 || status == 0xFFF4) && cb.services != 0;
  m->event = more ? BTA_FTC_SDP_NEXT_EVT : BTA_FTC_SDP_FAIL_EVT;
  if (!more) cb.status = BTA_FTC_SERVICE_UNAVL;
  bta_sys_sendmsg(m);
}

}  // namespace

tBTA_FTC_STATUS bta_ftc_convert_obx_to_ftc_status(UINT8 code) {
  switch (code) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK:
      return BTA_FTC_OK;
    case OBX_RSP_UNAUTHORIZED:
      return BTA_FTC_NO_PERMISSION;
    case OBX_RSP_NOT_FOUND:
      return BTA_FTC_NOT_FOUND;
    case OBX_RSP_REQUESTED_ENTITY_TOO_LARGE:
    case OBX_RSP_DATABASE_FULL:
      return BTA_FTC_FULL;
    case OBX_RSP_GONE:
      return BTA_FTC_ABORTED;
    case OBX_RSP_SERVICE_UNAVAILABLE:
      return BTA_FTC_SERVICE_UNAVL;
    default:
      return BTA_FTC_FAIL;
  }
}

namespace {

// The client's own record: phonebook access client class and profile.
void sdp_register() {
  constexpr UINT16 kUuidPbapClient = 0x112E, kBrowse = 0x1002;
  cb.sdp_handle = SDP_CreateRecord();
  const char* name = p_bta_ftc_cfg->client_name;
  bool ok = cb.sdp_handle != 0 && SDP_AddServiceClassIdList(cb.sdp_handle, 1, &kUuidPbapClient) &&
            SDP_AddAttribute(cb.sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                             (UINT32)strlen(name) + 1, (const UINT8*)name) &&
            SDP_AddProfileDescriptorList(cb.sdp_handle, kUuidPbapClient, 0x0100) &&
            SDP_AddUuidSequence(cb.sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &kBrowse);
  if (ok) return;
  APPL_TRACE_ERROR("bta_ftc_sdp_register FAILED");
  if (cb.sdp_handle) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
}

}  // namespace

void bta_ftc_enable(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_ENABLE*)p;
  if (!cb.is_enabled) {
    bta_sys_clear_block(&cb, sizeof cb);
    cb.fd = -1;
    cb.bic_handle = BTA_FTC_NO_BI_HANDLE;
    cb.is_enabled = TRUE;
    if (p_bta_ftc_cfg->sdp_register) sdp_register();
  }
  cb.p_cback = m->p_cback;
  cb.app_id = m->app_id;
  report_status(BTA_FTC_ENABLE_EVT, BTA_FTC_OK);
}

void bta_ftc_init_open(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  memcpy(cb.bd_addr, m->bd_addr, BD_ADDR_LEN);
  cb.services = m->services;
  if (!p_bta_ftc_cfg->p_bi_action) cb.services &= ~(UINT32)BTA_FTC_BIP_SERVICE_MASK;
  cb.sec_mask = m->sec_mask;
  cb.srm = m->srm;
  cb.nonce = m->nonce;
  cb.status = BTA_FTC_OK;
  cb.obx_oper = FTC_OP_NONE;
  cb.aborting = 0;
  cb.pm_state = 0;
}

void bta_ftc_find_service(BT_HDR*) {
  static const struct {
    UINT32 mask;
    UINT16 uuid;
  } kOrder[] = {{BTA_FTC_FTP_SERVICE_MASK, kUuidFtp},
                {BTA_FTC_PBAP_SERVICE_MASK, kUuidPbap},
                {BTA_FTC_OPP_SERVICE_MASK, kUuidOpp},
                {BTA_FTC_BIP_SERVICE_MASK, kUuidBip}};
  cb.sdp_service = 0;
  for (const auto& o : kOrder)
    if (cb.services & o.mask) {
      cb.services &= ~o.mask;
      cb.sdp_service = o.uuid;
      break;
    }
  if (!cb.sdp_service) {
    cb.status = BTA_FTC_SERVICE_UNAVL;
    bta_ftc_simple_event(BTA_FTC_SDP_FAIL_EVT);
    return;
  }
  cb.p_db = (tSDP_DISC_DB*)GKI_getbuf(BTA_FTC_DISC_SIZE);
  if (!cb.p_db) {
    cb.status = BTA_FTC_FAIL;
    bta_ftc_simple_event(BTA_FTC_SDP_FAIL_EVT);
    return;
  }
  cb.sdp_pending = TRUE;
  tSDP_UUID_VALUE uuid;
  memset(&uuid, 0, sizeof uuid);
  uuid.len = 2;
  uuid.uu.uuid16 = cb.sdp_service;
  const UINT16 attrs[] = {0x0001, 0x0004, 0x0009, kAttrObexL2capPsm, kAttrBipFeatures};
  SDP_InitDiscoveryDb(cb.p_db, BTA_FTC_DISC_SIZE, 1, &uuid, cb.sdp_service == kUuidBip ? 5 : 4,
                      attrs);
  if (!SDP_ServiceSearchAttributeRequest(cb.bd_addr, cb.p_db, sdp_cback)) {
    cb.status = BTA_FTC_FAIL;
    bta_ftc_simple_event(BTA_FTC_SDP_FAIL_EVT);
  }
}

void bta_ftc_free_db(BT_HDR*) {
  if (cb.p_db) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  cb.sdp_pending = FALSE;
}

void bta_ftc_start_client(BT_HDR* p) {
  auto* m = (tBTA_FTC_SDP_OK*)p;
  cb.version = m->version;
  cb.scn = m->scn;
  cb.psm = m->psm;
  if (cb.sdp_service == kUuidBip && p_bta_ftc_cfg->p_bi_action) {
    p_bta_ftc_cfg->p_bi_action->p_register();  // bta_ftc_bic_cback carries on
    return;
  }
  if (cb.nonce == BTA_FTC_RESUME_NONCE) {
    if (!cb.has_sess) {
      APPL_TRACE_WARNING("FTC: no suspended session to resume");
      cb.status = BTA_FTC_FAIL;
      bta_ftc_simple_event(BTA_FTC_OBX_CLOSE_EVT);
      return;
    }
    bta_fs_co_resume();  // its answer runs bta_ftc_ci_resume
    return;
  }
  BT_HDR* pkt = OBX_HdrInit(0, BTA_FTC_CONN_PKT);
  if (!pkt) {
    cb.status = BTA_FTC_OBX_NOMEM;
    bta_ftc_simple_event(BTA_FTC_OBX_CLOSE_EVT);
    return;
  }
  if (is_ftp()) OBX_AddTargetHdr(pkt, kFtpTarget, sizeof kFtpTarget);
  if (is_pbap()) OBX_AddTargetHdr(pkt, kPbapTarget, sizeof kPbapTarget);
  UINT16 psm = m->psm;
  if (OBX_AllocSession(nullptr, m->scn, &psm, bta_ftc_obx_cback, &cb.obx_handle) != OBX_SUCCESS) {
    GKI_freebuf(pkt);
    cb.status = BTA_FTC_FAIL;
    bta_ftc_simple_event(BTA_FTC_OBX_CLOSE_EVT);
    return;
  }
  if (m->scn)
    BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SEC_SERVICE_ID, cb.sec_mask, 3, 3, m->scn);
  else
    BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SEC_SERVICE_ID, cb.sec_mask, psm, 0, 0);
  if (OBX_CreateSession(cb.bd_addr, BTA_FTC_MTU, m->scn ? FALSE : (BOOLEAN)cb.srm, cb.nonce,
                        cb.obx_handle, pkt) != OBX_SUCCESS) {
    cb.status = BTA_FTC_FAIL;
    bta_ftc_simple_event(BTA_FTC_OBX_CLOSE_EVT);
  }
}

void bta_ftc_keep_session(BT_HDR* p) {
  auto* m = (tBTA_FTC_OBX_EVT*)p;
  if (m->obx_event != OBX_SESSION_INFO_EVT && m->obx_event != OBX_SESSION_RSP_EVT) return;
  if (!m->param.sess.p_sess_info) return;
  memcpy(cb.sess_info, m->param.sess.p_sess_info, OBX_SESSION_INFO_SIZE);
  cb.sess_ssn = m->param.sess.nssn;
  cb.has_sess = TRUE;
  bta_fs_co_session_info();
}

void bta_ftc_ci_resume(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_RESUME_EVT*)p;
  if (cb.nonce != BTA_FTC_RESUME_NONCE || cb.obx_handle) return;  // not asked for
  UINT16 psm = cb.psm;
  if (m->status != BTA_FS_CO_OK || !cb.has_sess ||
      OBX_AllocSession(cb.sess_info, cb.scn, &psm, bta_ftc_obx_cback, &cb.obx_handle) !=
          OBX_SUCCESS) {
    cb.status = BTA_FTC_FAIL;
    bta_ftc_simple_event(BTA_FTC_OBX_CLOSE_EVT);
    return;
  }
  if (cb.scn)
    BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SEC_SERVICE_ID, cb.sec_mask, 3, 3, cb.scn);
  else
    BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SEC_SERVICE_ID, cb.sec_mask, psm, 0, 0);
  if (OBX_ResumeSession(cb.bd_addr, m->byte_1, m->value_1, cb.obx_handle) != OBX_SUCCESS) {
    cb.status = BTA_FTC_FAIL;
    bta_ftc_simple_event(BTA_FTC_OBX_CLOSE_EVT);
  }
}

void bta_ftc_obx_conn_rsp(BT_HDR* p) {
  auto* m = (tBTA_FTC_OBX_EVT*)p;
  if (m->obx_event != OBX_CONNECT_RSP_EVT) {
    // A session answer comes before its connection's: still waiting. A
    // resumed session takes its interrupted operation back.
    if (m->obx_event == OBX_SESSION_RSP_EVT && m->param.sess.sess_op == OBX_SESS_OP_RESUME)
      bta_fs_co_resume_op();
    free_msg_pkt(p);
    cb.state = BTA_FTC_W4_CONN_ST;
    return;
  }
  cb.peer_mtu = m->param.conn.mtu;
  free_msg_pkt(p);
  tBTA_FTC d;
  memset(&d, 0, sizeof d);
  d.open.version = cb.version;
  if (is_ftp()) {
    APPL_TRACE_EVENT("[BTA FTC]FTP Service Id ");
    d.open.service = BTA_FTC_SERVICE_FTP;
  } else if (is_pbap()) {
    APPL_TRACE_EVENT("[BTA FTC]PBAP Service Id ");
    d.open.service = BTA_FTC_SERVICE_PBAP;
  } else {
    APPL_TRACE_EVENT("[BTA FTC]OPP Service Id ");
    d.open.service = BTA_FTC_SERVICE_OPP;
  }
  if (is_ftp() && p_bta_ftc_cfg->auto_file_list && cb.obx_oper == FTC_OP_NONE)
    get_listing(".", nullptr);
  bta_sys_conn_open(BTA_ID_FTC, cb.app_id, cb.bd_addr);
  report(BTA_FTC_OPEN_EVT, &d);
  if (OBX_GetControllerId(cb.obx_handle) != 0) {
    APPL_TRACE_EVENT("BTA FTC informs DM/PM that it's opened over AMP");
    bta_sys_amp(BTA_ID_FTC, cb.app_id, cb.bd_addr);
    cb.pm_state = 2;
    d.link = BTA_FTC_LINK_AMP;
  } else {
    d.link = BTA_FTC_LINK_BREDR;
  }
  report(BTA_FTC_LINK_EVT, &d);
  static const UINT32 criteria[] = {0x80000005, 5, 0};
  if (cb.switch_mode < 3) OBX_ChangeCriteria(cb.obx_handle, criteria[cb.switch_mode]);
}

void bta_ftc_suspended(BT_HDR* p) {
  free_msg_pkt(p);  // session information, kept by bta_ftc_keep_session
}

void bta_ftc_obx_sess_rsp(BT_HDR* p) {
  free_msg_pkt(p);
  bta_sys_stop_timer(&cb.rsp_timer);
  // Suspended: the transport goes down and closes the module.
}

void bta_ftc_listdir(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  if (!may_start(BTA_FTC_LIST_EVT)) return;
  get_listing(m->p_name, m->has_param ? &m->param : nullptr);
}

void bta_ftc_init_getfile(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  if (!may_start(BTA_FTC_GETFILE_EVT)) return;
  if (!is_ftp() && !is_pbap()) {
    report_status(BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  release_pkt();
  cb.p_pkt = new_req();
  if (!cb.p_pkt) {
    report_status(BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  OBX_AddUtf8NameHdr(cb.p_pkt, (const UINT8*)m->p_name);
  bool no_file = false;
  if (is_pbap()) {
    cb.pb_kind = m->flag == BTA_FTC_GET_PB ? BTA_FTC_GET_PB : BTA_FTC_GET_CARD;
    OBX_AddTypeHdr(cb.p_pkt, cb.pb_kind == BTA_FTC_GET_PB ? "x-bt/phonebook" : "x-bt/vcard");
    tBTA_FTC_PB_PARAM prm;
    memset(&prm, 0, sizeof prm);
    prm.format = 2;
    prm.max_count = 0xFFFF;
    if (m->has_param) prm = m->param;
    add_pb_params(cb.p_pkt, prm, false, cb.pb_kind);
    no_file = cb.pb_kind == BTA_FTC_GET_PB && prm.max_count == 0;
  }
  cb.obx_oper = FTC_OP_GET_FILE;
  cb.obj_size = 0xFFFFFFFF;
  cb.first_req = TRUE;
  cb.final = FALSE;
  snprintf(cb.name, sizeof cb.name, "%s", m->p_name2 ? m->p_name2 : "");
  if (no_file) {
    BT_HDR* req = cb.p_pkt;
    cb.p_pkt = nullptr;
    if (!sent(OBX_GetReq(cb.obx_handle, TRUE, req))) cmpl(BTA_FTC_RSP_INTERNAL);
    return;
  }
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.name, BTA_FS_O_CREAT | BTA_FS_O_TRUNC | BTA_FS_O_RDWR, 0, BTA_FTC_CI_OPEN_EVT,
                 cb.app_id);
}

void bta_ftc_init_putfile(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  if (!may_start(BTA_FTC_PUTFILE_EVT)) return;
  if (is_pbap()) {
    report_status(BTA_FTC_PUTFILE_EVT, BTA_FTC_NO_PERMISSION);
    return;
  }
  BOOLEAN is_dir = FALSE;
  tBTA_FS_RESULT r = bta_fs_co_access(m->p_name, BTA_FS_ACC_READ, &is_dir, cb.app_id);
  if (r != BTA_FS_CO_OK || is_dir) {
    report_status(BTA_FTC_PUTFILE_EVT,
                  r == BTA_FS_CO_FAIL ? BTA_FTC_NOT_FOUND : BTA_FTC_NO_PERMISSION);
    return;
  }
  snprintf(cb.name, sizeof cb.name, "%s", m->p_name);
  cb.obx_oper = FTC_OP_PUT_FILE;
  cb.first_req = TRUE;
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.name, BTA_FS_O_RDONLY, 0, BTA_FTC_CI_OPEN_EVT, cb.app_id);
}

void bta_ftc_ci_open(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_OPEN_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.obx_oper != FTC_OP_GET_FILE && cb.obx_oper != FTC_OP_PUT_FILE) {
    if (m->status == BTA_FS_CO_OK && m->fd >= 0) bta_fs_co_close(m->fd, cb.app_id);
    return;
  }
  if (m->status != BTA_FS_CO_OK) {
    cmpl(BTA_FTC_RSP_INTERNAL);
    return;
  }
  cb.fd = m->fd;
  if (cb.obx_oper == FTC_OP_GET_FILE) {
    cb.created = TRUE;
    BT_HDR* req = cb.p_pkt;
    cb.p_pkt = nullptr;
    if (abort_instead()) {
      if (req) GKI_freebuf(req);
      return;
    }
    if (!sent(OBX_GetReq(cb.obx_handle, TRUE, req))) cmpl(BTA_FTC_RSP_INTERNAL);
    return;
  }
  cb.obj_size = m->file_size;
  BT_HDR* req = new_req();
  if (!req) {
    cmpl(BTA_FTC_RSP_INTERNAL);
    return;
  }
  const char* slash = strrchr(cb.name, p_bta_fs_cfg->path_separator);
  OBX_AddUtf8NameHdr(req, (const UINT8*)(slash ? slash + 1 : cb.name));
  OBX_AddLengthHdr(req, cb.obj_size);
  if (cb.switch_mode == 0 && BTA_DmNeedAmp(cb.obj_size)) OBX_ChangeCriteria(cb.obx_handle, 5);
  if (!sent(OBX_PutReq(cb.obx_handle, FALSE, req))) cmpl(BTA_FTC_RSP_INTERNAL);
}

void bta_ftc_ci_read(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_READ_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.obx_oper != FTC_OP_PUT_FILE || !cb.p_pkt) return;
  if (m->status != BTA_FS_CO_OK && m->status != BTA_FS_CO_EOF) {
    cmpl(BTA_FTC_RSP_INTERNAL);
    return;
  }
  if (abort_instead()) return;
  bool end = m->status == BTA_FS_CO_EOF;
  UINT16 n = m->num_read > cb.room ? cb.room : m->num_read;
  OBX_AddBodyEnd(cb.p_pkt, cb.p_body, n, end);
  BT_HDR* req = cb.p_pkt;
  cb.p_pkt = nullptr;
  if (!sent(OBX_PutReq(cb.obx_handle, end, req))) {
    cmpl(BTA_FTC_RSP_INTERNAL);
    return;
  }
  tBTA_FTC d;
  memset(&d, 0, sizeof d);
  d.prog.obj_size = cb.obj_size;
  d.prog.bytes = n;
  report(BTA_FTC_PROGRESS_EVT, &d);
}

void bta_ftc_ci_write(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_WRITE_EVT*)p;
  cb.cout_active = FALSE;
  if (cb.obx_oper != FTC_OP_GET_FILE) return;
  release_pkt();
  if (m->status != BTA_FS_CO_OK) {
    cb.int_abort = TRUE;
    cmpl(m->status == BTA_FS_CO_EDISKFULL ? OBX_RSP_DATABASE_FULL : BTA_FTC_RSP_INTERNAL);
    return;
  }
  tBTA_FTC d;
  memset(&d, 0, sizeof d);
  d.prog.obj_size = cb.obj_size;
  d.prog.bytes = cb.offset;
  report(BTA_FTC_PROGRESS_EVT, &d);
  if (cb.final)
    cmpl(OBX_RSP_OK);
  else
    next_get();
}

void bta_ftc_obx_get_rsp(BT_HDR* p) {
  auto* m = (tBTA_FTC_OBX_EVT*)p;
  cb.req_pending = FALSE;
  if (cb.aborting & FTC_ABORT_REQ_SENT) {
    free_msg_pkt(p);  // the abort answer ends it
    return;
  }
  if (cb.obx_oper == FTC_OP_GET_LIST)
    listing_rsp(m);
  else if (cb.obx_oper == FTC_OP_GET_FILE)
    getfile_rsp(m);
  else
    free_msg_pkt(p);
}

void bta_ftc_obx_put_rsp(BT_HDR* p) {
  auto* m = (tBTA_FTC_OBX_EVT*)p;
  free_msg_pkt(p);
  cb.req_pending = FALSE;
  if (cb.aborting & FTC_ABORT_REQ_SENT) return;
  if (cb.obx_oper == FTC_OP_DELETE) {
    cb.obx_oper = FTC_OP_NONE;
    report_status(BTA_FTC_REMOVE_EVT, bta_ftc_convert_obx_to_ftc_status(m->rsp_code));
  } else if (cb.obx_oper == FTC_OP_PUT_FILE) {
    if (m->rsp_code == OBX_RSP_CONTINUE) {
      if (!abort_instead()) read_body();
    } else {
      cmpl(m->rsp_code);
    }
  }
}

namespace {

void setpath(UINT8 flags, const char* name, UINT8 oper, tBTA_FTC_EVT evt) {
  BT_HDR* p = new_req();
  if (!p) {
    report_status(evt, BTA_FTC_FAIL);
    return;
  }
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  cb.obx_oper = oper;
  if (!sent(OBX_SetPathReq(cb.obx_handle, flags, p))) {
    cb.obx_oper = FTC_OP_NONE;
    report_status(evt, BTA_FTC_FAIL);
  }
}

}  // namespace

void bta_ftc_chdir(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  if (!may_start(BTA_FTC_CHDIR_EVT)) return;
  if (!is_ftp() && !is_pbap()) {
    report_status(BTA_FTC_CHDIR_EVT, BTA_FTC_FAIL);
    return;
  }
  if (m->flag)
    setpath(OBX_SPF_NO_CREATE | OBX_SPF_BACKUP, nullptr, FTC_OP_CHDIR, BTA_FTC_CHDIR_EVT);
  else
    setpath(OBX_SPF_NO_CREATE, m->p_name, FTC_OP_CHDIR, BTA_FTC_CHDIR_EVT);
}

void bta_ftc_mkdir(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  if (!may_start(BTA_FTC_MKDIR_EVT, BTA_FTC_BUSY)) return;
  setpath(0, m->p_name, FTC_OP_MKDIR, BTA_FTC_MKDIR_EVT);
}

void bta_ftc_remove(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  if (!may_start(BTA_FTC_REMOVE_EVT, BTA_FTC_BUSY)) return;
  BT_HDR* req = new_req();
  if (!req) {
    report_status(BTA_FTC_REMOVE_EVT, BTA_FTC_FAIL);
    return;
  }
  OBX_AddUtf8NameHdr(req, (const UINT8*)m->p_name);
  cb.obx_oper = FTC_OP_DELETE;
  if (!sent(OBX_PutReq(cb.obx_handle, TRUE, req))) {
    cb.obx_oper = FTC_OP_NONE;
    report_status(BTA_FTC_REMOVE_EVT, BTA_FTC_FAIL);
  }
}

void bta_ftc_obx_setpath_rsp(BT_HDR* p) {
  auto* m = (tBTA_FTC_OBX_EVT*)p;
  free_msg_pkt(p);
  cb.req_pending = FALSE;
  UINT8 oper = cb.obx_oper;
  if (oper != FTC_OP_CHDIR && oper != FTC_OP_MKDIR) return;
  cb.obx_oper = FTC_OP_NONE;
  tBTA_FTC_STATUS st = bta_ftc_convert_obx_to_ftc_status(m->rsp_code);
  report_status(oper == FTC_OP_CHDIR ? BTA_FTC_CHDIR_EVT : BTA_FTC_MKDIR_EVT, st);
  if (st == BTA_FTC_OK && is_ftp() && p_bta_ftc_cfg->auto_file_list && cb.obx_oper == FTC_OP_NONE)
    get_listing(".", nullptr);
}

void bta_ftc_api_action(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  static const UINT8 kOper[] = {FTC_OP_COPY, FTC_OP_MOVE, FTC_OP_PERMISSION};
  static const tBTA_FTC_EVT kEvt[] = {BTA_FTC_COPY_EVT, BTA_FTC_MOVE_EVT, BTA_FTC_PERMISSION_EVT};
  UINT8 act = m->flag <= BTA_FTC_ACT_PERMISSION ? m->flag : BTA_FTC_ACT_COPY;
  if (!may_start(kEvt[act])) return;
  BT_HDR* req = new_req();
  if (!req || m->flag > BTA_FTC_ACT_PERMISSION || !is_ftp()) {
    if (req) GKI_freebuf(req);
    report_status(kEvt[act], BTA_FTC_FAIL);
    return;
  }
  OBX_AddUtf8NameHdr(req, (const UINT8*)m->p_name);
  if (act == BTA_FTC_ACT_PERMISSION)
    OBX_AddPermissionHdr(req, m->perms[0], m->perms[1], m->perms[2]);
  else
    OBX_AddUtf8DestNameHdr(req, (const UINT8*)m->p_name2);
  cb.obx_oper = kOper[act];
  if (!sent(OBX_ActionReq(cb.obx_handle, act, req))) {
    cb.obx_oper = FTC_OP_NONE;
    report_status(kEvt[act], BTA_FTC_FAIL);
  }
}

void bta_ftc_obx_action_rsp(BT_HDR* p) {
  auto* m = (tBTA_FTC_OBX_EVT*)p;
  free_msg_pkt(p);
  cb.req_pending = FALSE;
  tBTA_FTC_EVT evt;
  switch (cb.obx_oper) {
    case FTC_OP_COPY:
      evt = BTA_FTC_COPY_EVT;
      break;
    case FTC_OP_MOVE:
      evt = BTA_FTC_MOVE_EVT;
      break;
    case FTC_OP_PERMISSION:
      evt = BTA_FTC_PERMISSION_EVT;
      break;
    default:
      return;
  }
  cb.obx_oper = FTC_OP_NONE;
  report_status(evt, bta_ftc_convert_obx_to_ftc_status(m->rsp_code));
}

void bta_ftc_send_authrsp(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  if (cb.bic_mode) {
    p_bta_ftc_cfg->p_bi_action->p_auth_rsp(m->p_name, m->p_name2);
    return;
  }
  size_t pl = strnlen(m->p_name ? m->p_name : "", 16),
         ul = strnlen(m->p_name2 ? m->p_name2 : "", 30);
  OBX_AuthResponse(cb.obx_handle, (const UINT8*)m->p_name, (UINT8)pl, (const UINT8*)m->p_name2,
                   (UINT8)ul, FALSE);
}

void bta_ftc_obx_password(BT_HDR* p) {
  free_msg_pkt(p);
  report_status(BTA_FTC_AUTH_EVT, BTA_FTC_OK);
}

void bta_ftc_abort(BT_HDR*) {
  if (cb.obx_oper == FTC_OP_NONE || cb.aborting & FTC_ABORT_REQ_SENT) return;
  if (cb.req_pending || cb.cout_active)
    cb.aborting |= FTC_ABORT_REQ_NOT_SENT;
  else
    send_abort();
}

void bta_ftc_obx_abort_rsp(BT_HDR* p) {
  free_msg_pkt(p);
  bta_sys_stop_timer(&cb.rsp_timer);
  if (!(cb.aborting & FTC_ABORT_REQ_SENT)) return;
  cb.aborting |= FTC_ABORT_RSP_RCVD;
  cb.req_pending = FALSE;
  cmpl(OBX_RSP_GONE);
}

void bta_ftc_obx_timeout(BT_HDR* p) {
  free_msg_pkt(p);
  if (cb.state == BTA_FTC_CONN_ST && cb.obx_oper != FTC_OP_NONE) {
    cb.int_abort = TRUE;
    cmpl(BTA_FTC_RSP_INTERNAL);
  }
}

void bta_ftc_rsp_timeout(BT_HDR*) {
  if (cb.obx_oper != FTC_OP_NONE) {
    // The peer never answered the abort: the operation ends and the link goes.
    cb.int_abort = TRUE;
    if (cb.state == BTA_FTC_CONN_ST) cmpl(OBX_RSP_GONE);
  }
  cb.aborting = 0;
  if (cb.obx_handle) OBX_DisconnectReq(cb.obx_handle, nullptr);
}

void bta_ftc_trans_cmpl(BT_HDR* p) {
  auto* m = (tBTA_FTC_OBX_EVT*)p;
  tBTA_FTC_STATUS st = m->rsp_code == BTA_FTC_RSP_INTERNAL
                           ? BTA_FTC_FAIL
                           : bta_ftc_convert_obx_to_ftc_status(m->rsp_code);
  if (m->rsp_code == OBX_RSP_GONE && cb.int_abort) st = BTA_FTC_FAIL;
  if (st == BTA_FTC_OK && m->rsp_code != OBX_RSP_OK && m->rsp_code != OBX_RSP_CONTINUE)
    st = BTA_FTC_FAIL;
  UINT8 oper = cb.obx_oper;
  close_file();
  remove_partial(st);
  release_pkt();
  bta_sys_stop_timer(&cb.rsp_timer);
  cb.obx_oper = FTC_OP_NONE;
  cb.aborting = 0;
  cb.int_abort = FALSE;
  cb.req_pending = FALSE;
  tBTA_FTC d;
  memset(&d, 0, sizeof d);
  switch (oper) {
    case FTC_OP_GET_FILE:
      report_status(BTA_FTC_GETFILE_EVT, st);
      break;
    case FTC_OP_PUT_FILE:
      report_status(BTA_FTC_PUTFILE_EVT, st);
      break;
    case FTC_OP_GET_LIST:
      d.list.final = TRUE;
      d.list.status = st;
      report(BTA_FTC_LIST_EVT, &d);
      break;
    default:
      break;
  }
  if (cb.switch_mode == 0 && cb.obx_handle) OBX_ChangeCriteria(cb.obx_handle, 0x80000005);
}

void bta_ftc_stop_client(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  if (cb.sdp_pending) return;  // the search result closes
  if (cb.bic_mode && cb.bic_handle != BTA_FTC_NO_BI_HANDLE) {
    BTA_BicClose(cb.bic_handle);  // its close event completes
    return;
  }
  if (!cb.obx_handle) {
    bta_ftc_close(p);
    return;
  }
  if (p->event == BTA_FTC_API_CLOSE_EVT && m->flag) {
    cb.state = BTA_FTC_SUSPENDING_ST;
    OBX_SessionReq(cb.obx_handle, OBX_SESS_OP_SUSPEND, 0);
    bta_sys_start_timer(&cb.rsp_timer, BTA_FTC_RSP_TOUT_EVT, p_bta_ftc_cfg->suspend_tout);
    return;
  }
  OBX_DisconnectReq(cb.obx_handle, nullptr);
  bta_sys_start_timer(&cb.rsp_timer, BTA_FTC_RSP_TOUT_EVT, p_bta_ftc_cfg->stop_tout);
}

void bta_ftc_close(BT_HDR* p) {
  if (bta_ftc_carries_pkt(p->event)) free_msg_pkt(p);
  if (!cb.cout_active) bta_ftc_simple_event(BTA_FTC_CLOSE_CMPL_EVT);
}

void bta_ftc_close_complete(BT_HDR* p) {
  cb.cout_active = FALSE;
  if (p->event == BTA_FTC_CI_OPEN_EVT) {
    auto* m = (tBTA_FS_CI_OPEN_EVT*)p;
    if (m->status == BTA_FS_CO_OK && m->fd >= 0) {
      cb.fd = m->fd;
      if (cb.obx_oper == FTC_OP_GET_FILE) cb.created = TRUE;
    }
  }
  bta_sys_stop_timer(&cb.rsp_timer);
  close_file();
  // An operation cut off by the close did not complete.
  remove_partial(cb.obx_oper == FTC_OP_NONE ? BTA_FTC_OK : BTA_FTC_FAIL);
  release_pkt();
  if (cb.p_db) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  cb.sdp_pending = FALSE;
  cb.obx_oper = FTC_OP_NONE;
  cb.aborting = 0;
  cb.req_pending = FALSE;
  cb.obx_handle = 0;
  cb.peer_mtu = 0;
  bta_ftc_bic_release();
  bta_sys_conn_close(BTA_ID_FTC, cb.app_id, cb.bd_addr);
  cb.pm_state = 0;
  tBTA_FTC_STATUS st = cb.status;
  cb.status = BTA_FTC_OK;
  report_status(BTA_FTC_CLOSE_EVT, st);
  if (cb.disabling) bta_ftc_initialize(p);
}

void bta_ftc_set_disable(BT_HDR*) {
  cb.disabling = TRUE;
}

void bta_ftc_initialize(BT_HDR*) {
  if (cb.sdp_handle) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  release_pkt();
  close_file();
  cb.disabling = FALSE;
  cb.is_enabled = FALSE;
  cb.state = BTA_FTC_IDLE_ST;
}

void bta_ftc_ignore_obx(BT_HDR* p) {
  free_msg_pkt(p);
}

void bta_ftc_bic_put(BT_HDR* p) {
  // Outside the image-push mode nothing can be pushed before the connection.
  if (!cb.bic_mode || cb.bic_handle == BTA_FTC_NO_BI_HANDLE) {
    report_status(BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  p_bta_ftc_cfg->p_bi_action->p_put(p);
}

void bta_ftc_bic_abort(BT_HDR*) {
  if (cb.bic_mode && cb.bic_handle != BTA_FTC_NO_BI_HANDLE) p_bta_ftc_cfg->p_bi_action->p_abort();
}
