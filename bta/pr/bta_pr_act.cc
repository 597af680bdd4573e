// Printing client actions: the candidate services, the printer's SDP
// records, and the object push of the document.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "bt_trace.h"
#include "bta_pr_int.h"
#include "btm_api.h"

namespace {

constexpr UINT16 kUuidBpp = 0x1118, kUuidOpp = 0x1105, kUuidBip = 0x111B, kUuidRfcomm = 0x0003;
constexpr UINT16 kAttrOppFormats = 0x0303, kAttrBipFeatures = 0x0311, kAttr1284 = 0x0358;
constexpr UINT16 kAttrDocFmts = 0x0350, kAttrCharRep = 0x0352, kAttrImgFmts = 0x0354,
                 kAttrColor = 0x0356, kAttrEnhanced = 0x0366;
constexpr UINT16 kAttrAddProto = 0x000D;
constexpr UINT16 kFmtListMax = 1024;

tBTA_PR_CB& cb = bta_pr_cb;

void report(tBTA_PR_EVT evt, tBTA_PR* p) {
  if (cb.p_cback) cb.p_cback(evt, p);
}

void release_pkt() {
  if (cb.p_pkt) GKI_freebuf(cb.p_pkt);
  cb.p_pkt = nullptr;
}

void close_file() {
  if (cb.fd >= 0) bta_fs_co_close(cb.fd, cb.app_id);
  cb.fd = -1;
}

void bi_act(UINT8 slot, BT_HDR* p) {
  if (p_bta_pr_cfg->bi_supported && p_bta_pr_cfg->p_bi_action && p_bta_pr_cfg->p_bi_action[slot])
    p_bta_pr_cfg->p_bi_action[slot](&cb, p);
}

void add_svc(UINT8 id, UINT16 uuid) {
  if (cb.svc_count >= BTA_PR_MAX_SVC) return;
  cb.svc_id[cb.svc_count] = id;
  cb.svc_uuid[cb.svc_count] = uuid;
  cb.svc_count++;
}

UINT8 cur_svc() {
  return cb.svc_idx < cb.svc_count ? cb.svc_id[cb.svc_idx] : 0;
}

void post_result(UINT16 evt, UINT16 status, const tBTA_PR_FOUND_SVC* svc) {
  auto* m = (tBTA_PR_SDP_RESULT*)GKI_getbuf(sizeof(tBTA_PR_SDP_RESULT));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  m->status = status;
  if (svc) m->svc = *svc;
  bta_sys_sendmsg(m);
}

// The bytes of a text attribute, never more than the attribute holds.
UINT16 attr_text(tSDP_DISC_ATTR* a, char* out, UINT16 room) {
  if (!a || SDP_DISC_ATTR_TYPE(a->attr_len_type) != TEXT_STR_DESC_TYPE || !room) return 0;
  UINT16 n = SDP_DISC_ATTR_LEN(a->attr_len_type);
  if (n >= room) n = (UINT16)(room - 1);
  memcpy(out, a->attr_value.array, n);
  out[n] = '\0';
  return (UINT16)strnlen(out, n);
}

UINT8 attr_bool(tSDP_DISC_ATTR* a) {
  return a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == BOOLEAN_DESC_TYPE ? a->attr_value.u8 : 0;
}

// The printing service's extras: status channel, formats, repertoires, flags, device id.
void read_bpp_rec(tSDP_DISC_REC* r, tBTA_PR_FOUND_SVC* svc) {
  tSDP_PROTO_ELEMENT pe;
  if (SDP_FindAddProtoListsElemInRec(r, kUuidRfcomm, &pe) && pe.num_params) {
    svc->status_scn = (UINT8)pe.params[0];
    APPL_TRACE_EVENT("Found BPP Status Channel on SCN %d", svc->status_scn);
  }
  // Both format lists are read as one.
  char* text = (char*)GKI_getbuf(2 * kFmtListMax + 2);
  if (text) {
    UINT16 n = attr_text(SDP_FindAttributeInRec(r, kAttrDocFmts), text, kFmtListMax);
    if (n) text[n++] = ',';
    attr_text(SDP_FindAttributeInRec(r, kAttrImgFmts), text + n, kFmtListMax);
    svc->formats = bta_pr_get_xhtml_doc_fmts(text, 2 * kFmtListMax + 1);
    GKI_freebuf(text);
  }
  tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(r, kAttrCharRep);
  if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == UINT_DESC_TYPE &&
      SDP_DISC_ATTR_LEN(a->attr_len_type) == sizeof svc->char_rep)
    memcpy(svc->char_rep, a->attr_value.array, sizeof svc->char_rep);
  svc->color = attr_bool(SDP_FindAttributeInRec(r, kAttrColor));
  svc->enhanced = attr_bool(SDP_FindAttributeInRec(r, kAttrEnhanced));
  a = SDP_FindAttributeInRec(r, kAttr1284);
  if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == TEXT_STR_DESC_TYPE)
    bta_pr_parse_1284_str(a->attr_value.array, SDP_DISC_ATTR_LEN(a->attr_len_type), &svc->id_1284);
  else
    APPL_TRACE_WARNING("Could not find ATTR_ID_1284ID");
}

void sdp_cback(UINT16 status) {
  APPL_TRACE_EVENT("bta_pr_sdp_cback status:%d", status);
  UINT16 uuid = cb.svc_uuid[cb.svc_idx];
  tBTA_PR_FOUND_SVC svc;
  memset(&svc, 0, sizeof svc);
  svc.service_id = cb.svc_id[cb.svc_idx];
  bool found = false;
  UINT32 want = bta_pr_wanted_bit(&cb);
  if ((status == 0 || status == 0xFFF4) && cb.p_db) {
    for (tSDP_DISC_REC* r = SDP_FindServiceInDb(cb.p_db, uuid, nullptr); r && !found;
         r = SDP_FindServiceInDb(cb.p_db, uuid, r)) {
      tSDP_PROTO_ELEMENT pe;
      if (!SDP_FindProtocolListElemInRec(r, kUuidRfcomm, &pe) || !pe.num_params) continue;
      svc.scn = (UINT8)pe.params[0];
      if (uuid == kUuidOpp) {
        tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(r, kAttrOppFormats);
        UINT32 mask = 0;
        if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE)
          for (tSDP_DISC_ATTR* e = a->attr_value.p_sub_attr; e; e = e->p_next_attr) {
            UINT8 v = e->attr_value.u8;
            mask |= bta_pr_get_opp_doc_fmts(&v, 1);
          }
        svc.formats = mask;
        found = (mask & want) != 0;
      } else if (uuid == kUuidBip) {
        tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(r, kAttrBipFeatures);
        if (!a) continue;
        svc.bi_features = a->attr_value.u16;
        APPL_TRACE_EVENT("supported BIP features: x%x", svc.bi_features);
        UINT16 need = cb.oper != BTA_PR_OP_PRINT          ? 0x25
                      : cb.format == BTA_PR_ADV_IMAGE_FMT ? 0x20
                                                          : 0x05;
        found = (svc.bi_features & need) != 0;
      } else {
        // The printing protocol: the first record with a channel.
        read_bpp_rec(r, &svc);
        found = true;
      }
    }
  }
  if (!found) status = BTA_PR_SDP_NONE;
  if (cb.oper == BTA_PR_OP_GETCAPS) {
    post_result(BTA_PR_SDP_NEXT_EVT, status, found ? &svc : nullptr);
  } else if (found) {
    post_result(BTA_PR_SDP_OK_EVT, 0, &svc);
  } else if (cb.svc_idx + 1 < cb.svc_count) {
    APPL_TRACE_EVENT("BTA_PR service search failed, searching for next service.");
    cb.svc_idx++;
    post_result(BTA_PR_SDP_NEXT_EVT, status, nullptr);
  } else {
    APPL_TRACE_WARNING("BTA_PR service search failed.");
    cb.status = BTA_PR_NO_SERVICE;
    post_result(BTA_PR_SDP_FAIL_EVT, status, nullptr);
  }
}

void start_bp(const tBTA_PR_FOUND_SVC& svc) {
  // The sender's job and status channels go out under this module's security,
  // one record each.
  BTM_SetSecurityLevel(TRUE, "BTA_PR", BTA_PR_SEC_SERVICE_ID, cb.sec_mask, 3, 3, svc.scn);
  BTM_SetSecurityLevel(TRUE, "BTA_PR_STATUS", BTA_PR_SEC_SERVICE_ID, cb.sec_mask, 3, 3,
                       svc.status_scn ? svc.status_scn : (UINT8)(svc.scn + 1));
  tBTA_PR_BP_START s = {cb.bd_addr, cb.sec_mask, svc.scn, cb.app_id};
  bta_bp_start_sender(nullptr, &s);
}

void start_bi(const tBTA_PR_FOUND_SVC& svc) {
  cb.scn = svc.scn;
  tBTA_PR_BI_REG_MSG m;
  memset(&m, 0, sizeof m);
  m.features = svc.bi_features;
  bi_act(BTA_PR_BI_REGISTER, &m.hdr);
}

}  // namespace

UINT8 bta_pr_image_fmt(const char* p_path) {
  const char* dot = p_path ? strrchr(p_path, '.') : nullptr;
  if (!dot) return 2;
  const char* ext = dot + 1;
  if (!strncasecmp(ext, "JPEG", 4) || !strncasecmp(ext, "JPG", 3)) return 0;
  if (!strncasecmp(ext, "GIF", 3)) return 1;
  return 2;
}

void bta_pr_enable(BT_HDR* p) {
  auto* m = (tBTA_PR_API_ENABLE*)p;
  if (cb.enabled) {
    report(BTA_PR_ENABLE_EVT, nullptr);
    return;
  }
  bta_sys_clear_block(&cb, sizeof cb);
  if (p_bta_pr_cfg->bi_supported) cb.bi_handle = BTA_PR_NO_BI_HANDLE;
  cb.p_cback = m->p_cback;
  cb.sec_mask = m->sec_mask;
  cb.app_id = m->app_id;
  cb.fd = -1;
  cb.enabled = TRUE;
  APPL_TRACE_DEBUG("BTA_PR enabled.");
  report(BTA_PR_ENABLE_EVT, nullptr);
}

void bta_pr_set_disable(BT_HDR*) {
  cb.disabling = TRUE;
}

void bta_pr_initialize(BT_HDR*) {
  release_pkt();
  close_file();
  if (cb.p_name) GKI_freebuf(cb.p_name);
  cb.p_name = nullptr;
  if (cb.p_db) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
  if (cb.p_other_fmts) GKI_freebuf(cb.p_other_fmts);
  cb.p_other_fmts = nullptr;
  if (cb.p_bi_desc) GKI_freebuf(cb.p_bi_desc);
  cb.p_bi_desc = nullptr;
  bta_bp_free();
  bi_act(BTA_PR_BI_FREE_XML, nullptr);
  cb.mime[0] = '\0';
  cb.has_job_params = FALSE;
  cb.req_pending = FALSE;
  cb.cout_active = FALSE;
  cb.format = 0;
  cb.status = 0;
  cb.oper = BTA_PR_OP_NONE;
  if (cb.disabling) {
    cb.disabling = FALSE;
    cb.enabled = FALSE;
    bta_pr_simple_event(BTA_PR_DISABLE_CMPL_EVT);
  }
}

void bta_pr_init_getcaps(BT_HDR* p) {
  auto* m = (tBTA_PR_API_REQ*)p;
  cb.oper = BTA_PR_OP_GETCAPS;
  bi_act(BTA_PR_BI_FREE_XML, nullptr);
  memcpy(cb.bd_addr, m->bd_addr, BD_ADDR_LEN);
  memcpy(cb.found_peer, m->bd_addr, BD_ADDR_LEN);
  cb.found_count = 0;
  memset(cb.found, 0, sizeof cb.found);
  cb.svc_count = cb.svc_idx = 0;
  if ((m->services & BTA_PR_BPP_SERVICE_MASK) && p_bta_pr_cfg->bp_supported)
    add_svc(BTA_PR_BPP_SERVICE_ID, kUuidBpp);
  if (m->services & BTA_PR_OPP_SERVICE_MASK) add_svc(BTA_PR_OPP_SERVICE_ID, kUuidOpp);
  if ((m->services & BTA_PR_BIP_SERVICE_MASK) && p_bta_pr_cfg->bi_supported)
    add_svc(BTA_PR_BIP_SERVICE_ID, kUuidBip);
}

void bta_pr_init_print(BT_HDR* p) {
  auto* m = (tBTA_PR_API_REQ*)p;
  cb.status = BTA_PR_FAIL;
  cb.p_name = (char*)GKI_getbuf(BTA_PR_MAX_PATH + 1);
  cb.oper = BTA_PR_OP_PRINT;
  cb.svc_count = cb.svc_idx = 0;
  cb.has_job_params = FALSE;
  cb.vers_checked = FALSE;
  if (cb.p_name) cb.p_name[0] = '\0';
  if (!cb.p_name || !m->path[0]) return;  // nothing listed: the search ends the job
  snprintf(cb.p_name, BTA_PR_MAX_PATH + 1, "%s", m->path);
  cb.format = m->format;
  memcpy(cb.bd_addr, m->bd_addr, BD_ADDR_LEN);
  UINT32 services = m->services;
  if (!p_bta_pr_cfg->bp_supported) services &= ~(UINT32)BTA_PR_BPP_SERVICE_MASK;
  if (!p_bta_pr_cfg->bi_supported) services &= ~(UINT32)BTA_PR_BIP_SERVICE_MASK;
  if (m->mime[0]) snprintf(cb.mime, sizeof cb.mime, "%s", m->mime);
  if (services & BTA_PR_BPP_SERVICE_MASK) {
    if (cb.mime[0]) {
      APPL_TRACE_EVENT("header: %s, format:%d", cb.mime, cb.format);
      cb.format = BTA_PR_OTHER_FMT;
    } else if (cb.format == BTA_PR_OTHER_FMT) {
      APPL_TRACE_WARNING("BPP deselected! No MIME type specified and BTA_PR_OTHER_FMT specified");
      services &= ~(UINT32)BTA_PR_BPP_SERVICE_MASK;
    }
  }
  if (cb.format == BTA_PR_ADV_IMAGE_FMT) {
    if (services & BTA_PR_BIP_SERVICE_MASK) add_svc(BTA_PR_BIP_SERVICE_ID, kUuidBip);
    APPL_TRACE_EVENT("svc_list_size: %d, format:%d", cb.svc_count, cb.format);
    return;
  }
  if (cb.format == BTA_PR_IMAGE_FMT) {
    cb.image_fmt = bta_pr_image_fmt(cb.p_name);
    if ((services & BTA_PR_BIP_SERVICE_MASK) && m->has_bi_desc) {
      cb.p_bi_desc = (tBTA_PR_BIP_DESC*)GKI_getbuf(sizeof(tBTA_PR_BIP_DESC));
      if (cb.p_bi_desc) {
        *cb.p_bi_desc = m->bi_desc;
        add_svc(BTA_PR_BIP_SERVICE_ID, kUuidBip);
      }
    }
  }
  if (services & BTA_PR_BPP_SERVICE_MASK) {
    if (m->has_job_params) {
      cb.job_params = m->job_params;
      cb.has_job_params = TRUE;
    }
    add_svc(BTA_PR_BPP_SERVICE_ID, kUuidBpp);
  }
  if (services & BTA_PR_OPP_SERVICE_MASK) add_svc(BTA_PR_OPP_SERVICE_ID, kUuidOpp);
  APPL_TRACE_EVENT("svc_list_size: %d, format:%d", cb.svc_count, cb.format);
}

void bta_pr_find_service(BT_HDR*) {
  if (cb.svc_idx >= cb.svc_count) {
    // A job without a document ends as failed, not as unserved.
    if (cb.oper == BTA_PR_OP_PRINT)
      cb.status = cb.p_name && cb.p_name[0] ? BTA_PR_NO_SERVICE : BTA_PR_FAIL;
    bta_pr_simple_event(cb.oper == BTA_PR_OP_PRINT ? BTA_PR_SDP_FAIL_EVT : BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  UINT16 uuid = cb.svc_uuid[cb.svc_idx];
  UINT8 idx;
  if (cb.oper == BTA_PR_OP_PRINT && bta_pr_service_already_found(&cb, cur_svc(), &idx)) {
    post_result(BTA_PR_SDP_OK_EVT, 0, &cb.found[idx]);
    return;
  }
  cb.p_db = (tSDP_DISC_DB*)GKI_getbuf(BTA_PR_DISC_SIZE);
  if (!cb.p_db) {
    cb.status = BTA_PR_NO_SERVICE;
    bta_pr_simple_event(BTA_PR_SDP_FAIL_EVT);
    return;
  }
  tSDP_UUID_VALUE u;
  memset(&u, 0, sizeof u);
  u.len = 2;
  u.uu.uuid16 = uuid;
  static const UINT16 kBpp[] = {0x0001,       0x0004,     kAttrAddProto, kAttrDocFmts, kAttrCharRep,
                                kAttrImgFmts, kAttrColor, kAttr1284,     kAttrEnhanced};
  static const UINT16 kOpp[] = {0x0001, 0x0004, kAttrOppFormats};
  static const UINT16 kBip[] = {0x0001, 0x0004, kAttrBipFeatures};
  const UINT16* attrs = kOpp;
  UINT16 n = 3;
  if (uuid == kUuidBpp) {
    APPL_TRACE_EVENT("BTA_PR looking for Basic Printing service.");
    attrs = kBpp;
    n = 9;
  } else if (uuid == kUuidBip) {
    APPL_TRACE_EVENT("BTA_PR looking for Basic Imaging service.");
    attrs = kBip;
  } else {
    APPL_TRACE_EVENT("BTA_PR looking for Object Push service.");
  }
  SDP_InitDiscoveryDb(cb.p_db, BTA_PR_DISC_SIZE, 1, &u, n, attrs);
  if (!SDP_ServiceSearchAttributeRequest(cb.bd_addr, cb.p_db, sdp_cback)) {
    cb.status = BTA_PR_NO_SERVICE;
    bta_pr_simple_event(BTA_PR_SDP_FAIL_EVT);
  }
}

void bta_pr_free_db(BT_HDR*) {
  if (cb.p_db) GKI_freebuf(cb.p_db);
  cb.p_db = nullptr;
}

void bta_pr_sdp_next(BT_HDR* p) {
  auto* m = (tBTA_PR_SDP_RESULT*)p;
  if (cb.oper == BTA_PR_OP_PRINT) {
    bta_pr_find_service(p);
    return;
  }
  if ((m->status == 0 || m->status == 0xFFF4) && cb.found_count < BTA_PR_MAX_SVC) {
    cb.found[cb.found_count++] = m->svc;
    // These two continue the walk when they are done.
    if (m->svc.service_id == BTA_PR_BPP_SERVICE_ID) {
      APPL_TRACE_EVENT("bta_pr_sdp_next registering to BTA BP");
      start_bp(m->svc);
      return;
    }
    if (m->svc.service_id == BTA_PR_BIP_SERVICE_ID) {
      APPL_TRACE_EVENT("bta_pr_sdp_next registering to BTA BI");
      start_bi(m->svc);
      return;
    }
  }
  if (cb.svc_idx + 1 >= cb.svc_count) {
    bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  cb.svc_idx++;
  bta_pr_find_service(p);
}

void bta_pr_start_client(BT_HDR* p) {
  auto* m = (tBTA_PR_SDP_RESULT*)p;
  if (m->svc.service_id == BTA_PR_BPP_SERVICE_ID) {
    APPL_TRACE_EVENT("registering to BTA BP");
    start_bp(m->svc);
    return;
  }
  if (m->svc.service_id == BTA_PR_BIP_SERVICE_ID) {
    APPL_TRACE_EVENT("registering to BTA BI");
    start_bi(m->svc);
    return;
  }
  memcpy(cb.found_peer, cb.bd_addr, BD_ADDR_LEN);
  cb.found[0] = m->svc;
  cb.found_count = 1;
  cb.scn = m->svc.scn;
  BT_HDR* pkt = OBX_HdrInit(0, BTA_PR_PKT_SIZE);
  if (!pkt) {
    bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  BTM_SetSecurityLevel(TRUE, "BTA_PR", BTA_PR_SEC_SERVICE_ID, cb.sec_mask, 3, 3, cb.scn);
  if (OBX_ConnectReq(cb.bd_addr, cb.scn, BTA_PR_PKT_SIZE, bta_pr_obx_cback, &cb.obx_handle, pkt) !=
      OBX_SUCCESS)
    bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
}

void bta_pr_stop_client(BT_HDR*) {
  if (cb.p_db) return;  // the search result closes
  if (cb.bp.active || cur_svc() == BTA_PR_BPP_SERVICE_ID) {
    bta_bp_cancel_job(&cb.bp);
    return;
  }
  if (p_bta_pr_cfg->bi_supported && cb.bi_handle != BTA_PR_NO_BI_HANDLE) {
    bi_act(BTA_PR_BI_DEREGISTER, nullptr);
    return;
  }
  if (!cb.obx_handle) {
    bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  OBX_DisconnectReq(cb.obx_handle, nullptr);
}

void bta_pr_send_part(BT_HDR* p) {
  bi_act(BTA_PR_BI_SND_PART, p);
}

void bta_pr_send_authrsp(BT_HDR* p) {
  auto* m = (tBTA_PR_API_REQ*)p;
  if (cur_svc() == BTA_PR_BIP_SERVICE_ID && p_bta_pr_cfg->bi_supported) {
    bi_act(BTA_PR_BI_AUTH_RSP, p);
    return;
  }
  if (cur_svc() == BTA_PR_BPP_SERVICE_ID) {
    bta_bp_auth_rsp(m->password, m->password_len, m->userid, m->userid_len);
    return;
  }
  OBX_AuthResponse(cb.obx_handle, m->password_len ? m->password : nullptr, m->password_len,
                   m->userid_len ? m->userid : nullptr, m->userid_len, FALSE);
}

void bta_pr_free_pkt(BT_HDR* p) {
  auto* m = (tBTA_PR_OBX_EVT*)p;
  if (m->p_pkt) GKI_freebuf(m->p_pkt);
  m->p_pkt = nullptr;
}

void bta_pr_obx_conn_rsp(BT_HDR* p) {
  bta_pr_free_pkt(p);
  if (((tBTA_PR_OBX_EVT*)p)->rsp_code != OBX_RSP_OK) {
    bta_pr_simple_event(BTA_PR_API_CLOSE_EVT);
    return;
  }
  bta_sys_conn_open(BTA_ID_PR, cb.app_id, cb.bd_addr);
  tBTA_PR d;
  d.service = BTA_PR_OPP_SERVICE_ID;
  report(BTA_PR_OPEN_EVT, &d);
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_RDONLY, 0, BTA_PR_CI_OPEN_EVT, cb.app_id);
}

void bta_pr_ci_open(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_OPEN_EVT*)p;
  cb.cout_active = FALSE;
  if (m->status != BTA_FS_CO_OK) {
    cb.status = BTA_PR_FILE_FAIL;
    bta_pr_simple_event(BTA_PR_API_CLOSE_EVT);
    return;
  }
  cb.fd = m->fd;
  cb.obj_size = cb.left = m->file_size;
  if (bta_pr_send_put_req(&cb, TRUE) != OBX_RSP_OK) {
    cb.status = BTA_PR_FILE_FAIL;
    bta_pr_simple_event(BTA_PR_API_CLOSE_EVT);
  }
}

void bta_pr_put_rsp(BT_HDR* p) {
  auto* m = (tBTA_PR_OBX_EVT*)p;
  bta_pr_free_pkt(p);
  cb.req_pending = FALSE;
  if (m->rsp_code == OBX_RSP_CONTINUE) {
    if (bta_pr_send_put_req(&cb, FALSE) != OBX_RSP_OK)
      bta_pr_simple_event(BTA_PR_OBX_CMPL_EVT, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  close_file();
  bta_pr_simple_event(BTA_PR_OBX_CMPL_EVT, m->rsp_code);
}

void bta_pr_ci_read(BT_HDR* p) {
  auto* m = (tBTA_FS_CI_READ_EVT*)p;
  cb.cout_active = FALSE;
  if (!cb.p_pkt) return;
  if (m->status != BTA_FS_CO_OK && m->status != BTA_FS_CO_EOF) {
    cb.status = BTA_PR_FILE_FAIL;
    bta_pr_simple_event(BTA_PR_API_CLOSE_EVT);
    return;
  }
  UINT16 n = m->num_read > cb.room ? cb.room : m->num_read;
  if (!cb.vers_checked) {
    cb.vers_checked = TRUE;
    if (!bta_pr_chk_fmt_vers(&cb, cb.p_body, n)) {
      cb.status = BTA_PR_FORBIDDEN;
      release_pkt();
      bta_pr_simple_event(BTA_PR_API_CLOSE_EVT);
      return;
    }
  }
  cb.left = n >= cb.left ? 0 : cb.left - n;
  bool final = m->status == BTA_FS_CO_EOF || cb.left == 0;
  BT_HDR* pkt = cb.p_pkt;
  cb.p_pkt = nullptr;
  OBX_AddBodyEnd(pkt, cb.p_body, n, final);
  cb.req_pending = TRUE;
  if (OBX_PutReq(cb.obx_handle, final, pkt) != OBX_SUCCESS) {
    bta_pr_simple_event(BTA_PR_OBX_CMPL_EVT, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  tBTA_PR d;
  d.prog.obj_size = cb.obj_size;
  d.prog.bytes = n;
  report(BTA_PR_PROGRESS_EVT, &d);
}

void bta_pr_trans_cmpl(BT_HDR* p) {
  cb.status = bta_pr_convert_obx_to_pr_status(((tBTA_PR_OBX_EVT*)p)->rsp_code);
}

void bta_pr_abort_rsp(BT_HDR* p) {
  bta_pr_free_pkt(p);
  if (cb.obx_handle) OBX_DisconnectReq(cb.obx_handle, nullptr);
}

void bta_pr_obx_password(BT_HDR* p) {
  auto* m = (tBTA_PR_OBX_EVT*)p;
  tBTA_PR d;
  memset(&d, 0, sizeof d);
  UINT8 option = 0;
  if (m->p_pkt)
    OBX_ReadChallenge(m->p_pkt, &d.auth.realm_charset, &d.auth.p_realm, &d.auth.realm_len, &option);
  d.auth.userid_required = option & 1;
  report(BTA_PR_AUTH_EVT, &d);
  bta_pr_free_pkt(p);
}

void bta_pr_close(BT_HDR* p) {
  if (p->event == BTA_PR_OBX_CLOSE_EVT) bta_pr_free_pkt(p);
  if (!cb.cout_active) bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
}

void bta_pr_close_complete(BT_HDR*) {
  cb.obx_handle = 0;
  cb.cout_active = FALSE;
  if (cb.oper == BTA_PR_OP_GETCAPS) {
    tBTA_PR d;
    memset(&d, 0, sizeof d);
    for (UINT8 i = 0; i < cb.found_count; i++) {
      const tBTA_PR_FOUND_SVC& f = cb.found[i];
      if (f.service_id == BTA_PR_OPP_SERVICE_ID) {
        d.caps.services |= BTA_PR_OPP_SERVICE_MASK;
        d.caps.opp_formats = f.formats;
      } else if (f.service_id == BTA_PR_BPP_SERVICE_ID && cb.status != BTA_PR_BP_NO_START) {
        d.caps.services |= BTA_PR_BPP_SERVICE_MASK;
        d.caps.bpp_formats = f.formats;
        if (tBTA_PR_BP_ATTR* a = cb.bp.p_caps) {
          a->enhanced = f.enhanced;
          memcpy(a->char_rep, f.char_rep, sizeof a->char_rep);
          a->id_1284 = f.id_1284;
          d.caps.p_bp_attrs = a;
        }
      } else if (f.service_id == BTA_PR_BIP_SERVICE_ID) {
        d.caps.services |= BTA_PR_BIP_SERVICE_MASK;
        d.caps.bi_features = f.bi_features;
        d.caps.p_bi_caps = cb.p_bi_caps;
        APPL_TRACE_EVENT("report bi_feature = 0x%x", f.bi_features);
      }
    }
    // The records stay until the application has read them.
    report(BTA_PR_GETCAPS_EVT, &d);
    bta_pr_initialize(nullptr);
    return;
  }
  if (cb.oper == BTA_PR_OP_PRINT) bta_sys_conn_close(BTA_ID_PR, cb.app_id, cb.bd_addr);
  bta_sys_stop_timer(&cb.bp.timer);
  tBTA_PR d;
  d.status = cb.status;
  bta_pr_initialize(nullptr);
  report(BTA_PR_CLOSE_EVT, &d);
}

void bta_pr_process_bp_evt(BT_HDR* p) {
  bta_bp_handle_evt(p);
}
