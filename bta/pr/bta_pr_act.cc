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
constexpr UINT32 kImageBit = 24;

tBTA_PR_CB& cb = bta_pr_cb;

const char* const kTypeHdr[] = {
    "application/vnd.pwg-xhtml-print", "text/x-vcard", "text/x-vcalendar", "text/x-vcalendar",
    "text/x-vnote", "text/x-vmessage", "text/plain", "application/pdf", "application/vnd.hp-pcl",
    "application/vnd.pwg-multiplexed", "application/postscript"};
const char* const kImageTypeHdr[] = {"image/jpeg", "image/gif"};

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

void add_svc(UINT8 id, UINT16 uuid) {
  if (cb.svc_count >= BTA_PR_MAX_SVC) return;
  cb.svc_id[cb.svc_count] = id;
  cb.svc_uuid[cb.svc_count] = uuid;
  cb.svc_count++;
}

UINT32 wanted_bits() {
  if (cb.oper != BTA_PR_OP_PRINT) return 0xFFFFFFFF;
  if (cb.format == BTA_PR_IMAGE_FMT) return 1u << (kImageBit + cb.image_fmt);
  return cb.format < 32 ? 1u << cb.format : 0;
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

void sdp_cback(UINT16 status) {
  APPL_TRACE_EVENT("bta_pr_sdp_cback status:%d", status);
  UINT16 uuid = cb.svc_uuid[cb.svc_idx];
  tBTA_PR_FOUND_SVC svc;
  memset(&svc, 0, sizeof svc);
  svc.service_id = cb.svc_id[cb.svc_idx];
  bool found = false;
  UINT32 want = wanted_bits();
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
            mask |= bta_pr_opp_formats(&v, 1);
          }
        svc.formats = mask;
        found = (mask & want) != 0;
      } else if (uuid == kUuidBip) {
        tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(r, kAttrBipFeatures);
        if (!a) continue;
        svc.bi_features = a->attr_value.u16;
        APPL_TRACE_EVENT("supported BIP features: x%x", svc.bi_features);
        UINT16 need = cb.oper != BTA_PR_OP_PRINT ? 0x25
                      : cb.format == BTA_PR_ADV_IMAGE_FMT ? 0x20 : 0x05;
        found = (svc.bi_features & need) != 0;
      } else {
        // The printing protocol: the first record with a channel.
        tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(r, kAttr1284);
        if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == TEXT_STR_DESC_TYPE)
          bta_pr_parse_1284_str(a->attr_value.array, SDP_DISC_ATTR_LEN(a->attr_len_type),
                                &svc.id_1284);
        else
          APPL_TRACE_WARNING("Could not find ATTR_ID_1284ID");
        svc.formats = 0xFFFFFFFF;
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

bool send_put(bool first, UINT16 n, bool final) {
  BT_HDR* p = cb.p_pkt;
  cb.p_pkt = nullptr;
  if (first) {
    p = OBX_HdrInit(cb.obx_handle, BTA_PR_PKT_SIZE);
    if (!p) return false;
    const char* slash = strrchr(cb.p_name, p_bta_fs_cfg->path_separator);
    OBX_AddUtf8NameHdr(p, (const UINT8*)(slash ? slash + 1 : cb.p_name));
    if (cb.obj_size != 0xFFFFFFFF) OBX_AddLengthHdr(p, cb.obj_size);
    const char* type = nullptr;
    if (cb.format == BTA_PR_OTHER_FMT)
      type = cb.mime[0] ? cb.mime : nullptr;
    else if (cb.format == BTA_PR_IMAGE_FMT)
      type = cb.image_fmt < 2 ? kImageTypeHdr[cb.image_fmt] : nullptr;
    else if (cb.format < sizeof kTypeHdr / sizeof kTypeHdr[0])
      type = kTypeHdr[cb.format];
    if (type) OBX_AddTypeHdr(p, type);
  } else {
    OBX_AddBodyEnd(p, cb.p_body, n, final);
  }
  cb.req_pending = TRUE;
  return OBX_PutReq(cb.obx_handle, first ? FALSE : final, p) == OBX_SUCCESS;
}

}  // namespace

void bta_pr_parse_1284_str(const UINT8* p_val, UINT16 attr_len, tBTA_PR_1284_ID* p_id) {
  memset(p_id, 0, sizeof *p_id);
  if (!p_val || attr_len < 2) {
    APPL_TRACE_WARNING("ERROR bta_pr_parse_1284_str -> null string");
    return;
  }
  UINT16 len = (UINT16)(p_val[0] << 8 | p_val[1]);
  // The text is what the attribute holds, never more than its own length says.
  UINT16 avail = (UINT16)(attr_len - 2);
  if (len != avail) {
    APPL_TRACE_WARNING("bta_pr_parse_1284_str -> wrong len %d", len);
    if (len > avail) len = avail;
  }
  if (len > BTA_PR_1284_ID_LEN) len = BTA_PR_1284_ID_LEN;
  memcpy(p_id->data, p_val + 2, len);
  p_id->data[len] = '\0';
  p_id->len = (UINT16)strlen(p_id->data);
}

UINT32 bta_pr_opp_formats(const UINT8* p_list, UINT16 len) {
  UINT32 mask = 0;
  for (UINT16 i = 0; i < len; i++) {
    switch (p_list[i]) {
      case 1:
      case 2:
        mask |= 1u << BTA_PR_VCARD_FMT;
        break;
      case 3:
        mask |= 1u << BTA_PR_VCAL_FMT;
        break;
      case 4:
        mask |= 1u << BTA_PR_ICAL_FMT;
        break;
      case 5:
        mask |= 1u << BTA_PR_VNOTE_FMT;
        break;
      case 6:
        mask |= 1u << BTA_PR_VMSG_FMT;
        break;
      case 0xFF:
        mask = 0xFFFFFFFF;
        break;
      default:
        break;
    }
  }
  return mask;
}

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
  memset(&cb, 0, sizeof cb);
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
  cb.mime[0] = '\0';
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
    if (services & BTA_PR_BIP_SERVICE_MASK) add_svc(BTA_PR_BIP_SERVICE_ID, kUuidBip);
  }
  if (services & BTA_PR_BPP_SERVICE_MASK) add_svc(BTA_PR_BPP_SERVICE_ID, kUuidBpp);
  if (services & BTA_PR_OPP_SERVICE_MASK) add_svc(BTA_PR_OPP_SERVICE_ID, kUuidOpp);
  APPL_TRACE_EVENT("svc_list_size: %d, format:%d", cb.svc_count, cb.format);
}

void bta_pr_find_service(BT_HDR*) {
  if (cb.svc_idx >= cb.svc_count) {
    if (cb.oper == BTA_PR_OP_PRINT) cb.status = BTA_PR_NO_SERVICE;
    bta_pr_simple_event(cb.oper == BTA_PR_OP_PRINT ? BTA_PR_SDP_FAIL_EVT : BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  UINT16 uuid = cb.svc_uuid[cb.svc_idx];
  if (cb.oper == BTA_PR_OP_PRINT && !memcmp(cb.found_peer, cb.bd_addr, BD_ADDR_LEN)) {
    // A capabilities request on this printer found the service already.
    for (UINT8 i = 0; i < cb.found_count; i++)
      if (cb.found[i].service_id == cb.svc_id[cb.svc_idx] && (cb.found[i].formats & wanted_bits())) {
        post_result(BTA_PR_SDP_OK_EVT, 0, &cb.found[i]);
        return;
      }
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
  static const UINT16 kBpp[] = {0x0001, 0x0004, 0x000D, 0x0350, 0x0352,
                                0x0354, 0x0356, 0x0358, 0x0366};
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
  if ((m->status == 0 || m->status == 0xFFF4) && cb.found_count < BTA_PR_MAX_SVC)
    cb.found[cb.found_count++] = m->svc;
  if (cb.svc_idx + 1 >= cb.svc_count) {
    bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  cb.svc_idx++;
  bta_pr_find_service(p);
}

void bta_pr_start_client(BT_HDR* p) {
  auto* m = (tBTA_PR_SDP_RESULT*)p;
  if (m->svc.service_id != BTA_PR_OPP_SERVICE_ID) {
    // Only object push is carried by this module itself.
    cb.status = BTA_PR_NO_SERVICE;
    bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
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
  if (!cb.obx_handle) {
    bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  OBX_DisconnectReq(cb.obx_handle, nullptr);
}

void bta_pr_send_part(BT_HDR*) {
  // Partial images belong to the imaging client, which this build lacks.
}

void bta_pr_send_authrsp(BT_HDR* p) {
  auto* m = (tBTA_PR_API_REQ*)p;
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
  if (!send_put(true, 0, false)) {
    cb.status = BTA_PR_FILE_FAIL;
    bta_pr_simple_event(BTA_PR_API_CLOSE_EVT);
  }
}

void bta_pr_put_rsp(BT_HDR* p) {
  auto* m = (tBTA_PR_OBX_EVT*)p;
  bta_pr_free_pkt(p);
  cb.req_pending = FALSE;
  if (m->rsp_code == OBX_RSP_CONTINUE) {
    release_pkt();
    cb.p_pkt = OBX_HdrInit(cb.obx_handle, BTA_PR_PKT_SIZE);
    if (!cb.p_pkt) {
      bta_pr_simple_event(BTA_PR_OBX_CMPL_EVT, OBX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    cb.p_body = OBX_AddBodyStart(cb.p_pkt, &cb.room);
    cb.cout_active = TRUE;
    bta_fs_co_read(cb.fd, cb.p_body, cb.room, BTA_PR_CI_READ_EVT, 0, cb.app_id);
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
  cb.left = n >= cb.left ? 0 : cb.left - n;
  bool final = m->status == BTA_FS_CO_EOF || cb.left == 0;
  if (!send_put(false, n, final)) {
    bta_pr_simple_event(BTA_PR_OBX_CMPL_EVT, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  tBTA_PR d;
  d.prog.obj_size = cb.obj_size;
  d.prog.bytes = n;
  report(BTA_PR_PROGRESS_EVT, &d);
}

void bta_pr_trans_cmpl(BT_HDR* p) {
  UINT8 code = ((tBTA_PR_OBX_EVT*)p)->rsp_code;
  if (code == OBX_RSP_CONTINUE || code == OBX_RSP_OK)
    cb.status = BTA_PR_OK;
  else if (code == OBX_RSP_UNAUTHORIZED)
    cb.status = BTA_PR_NO_PERMISSION;
  else if (code == OBX_RSP_FORBIDDEN)
    cb.status = BTA_PR_FORBIDDEN;
  else
    cb.status = BTA_PR_FAIL;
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
    OBX_ReadChallenge(m->p_pkt, &d.auth.realm_charset, &d.auth.p_realm, &d.auth.realm_len,
                      &option);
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
      } else if (f.service_id == BTA_PR_BPP_SERVICE_ID) {
        d.caps.services |= BTA_PR_BPP_SERVICE_MASK;
        d.caps.bpp_formats = f.formats;
      } else if (f.service_id == BTA_PR_BIP_SERVICE_ID) {
        d.caps.services |= BTA_PR_BIP_SERVICE_MASK;
        d.caps.bi_features = f.bi_features;
        APPL_TRACE_EVENT("report bi_feature = 0x%x", f.bi_features);
      }
    }
    bta_pr_initialize(nullptr);
    report(BTA_PR_GETCAPS_EVT, &d);
    return;
  }
  if (cb.oper == BTA_PR_OP_PRINT) bta_sys_conn_close(BTA_ID_PR, cb.app_id, cb.bd_addr);
  tBTA_PR d;
  d.status = cb.status;
  bta_pr_initialize(nullptr);
  report(BTA_PR_CLOSE_EVT, &d);
}
