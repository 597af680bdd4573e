// Printing client: its path through imaging. Image push and advanced image
// printing go through the imaging client; print orders fetch their images
// through the imaging server's referenced-objects service.
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_bic_api.h"
#include "bta_pr_int.h"

namespace {

tBTA_PR_CB& cb = bta_pr_cb;

constexpr UINT16 kFeatAdvPrint = 0x20;
constexpr UINT8 kPrintOrderFmt = BTA_PR_ADV_IMAGE_FMT;
constexpr tBTA_PR_STATUS kNoRegistration = 4;

void report(tBTA_PR_EVT evt, tBTA_PR* p) {
  if (cb.p_cback) cb.p_cback(evt, p);
}

void end_with(tBTA_PR_STATUS status) {
  cb.status = status;
  bta_pr_simple_event(BTA_PR_CLOSE_CMPL_EVT);
}

void bta_pr_snd_part_act(tBTA_PR_CB* p_cb, BT_HDR* p_msg) {
  APPL_TRACE_DEBUG("bta_pr_snd_part");
  const char* path = p_msg ? ((tBTA_PR_API_REQ*)p_msg)->path : nullptr;
  if (path && path[0])
    BTA_BisPartialImageRsp(p_cb->bis_handle, OBX_RSP_OK, path);
  else
    BTA_BisPartialImageRsp(p_cb->bis_handle, OBX_RSP_NOT_FOUND, nullptr);
}

void bta_pr_bi_deregister(tBTA_PR_CB* p_cb, BT_HDR*) {
  BTA_BicDeRegister(p_cb->bi_handle);
  p_cb->bi_handle = BTA_PR_NO_BI_HANDLE;
}

void bta_pr_bi_register(tBTA_PR_CB* p_cb, BT_HDR* p_msg) {
  p_cb->bi_features = ((tBTA_PR_BI_REG_MSG*)p_msg)->features;
  BTA_BicRegister(bta_pr_bic_cback, p_cb->app_id);
}

void bta_pr_bi_freexmldata(tBTA_PR_CB* p_cb, BT_HDR*) {
  BTA_BicFreeXmlData(BTA_BIC_CAPABILITIES_EVT, &p_cb->p_bi_caps);
}

void bta_pr_bi_auth_rsp(tBTA_PR_CB* p_cb, BT_HDR* p_msg) {
  auto* m = (tBTA_PR_API_REQ*)p_msg;
  // The answer's texts are not terminated in the message.
  char pw[sizeof m->password + 1], uid[sizeof m->userid + 1];
  memcpy(pw, m->password, m->password_len);
  pw[m->password_len] = '\0';
  memcpy(uid, m->userid, m->userid_len);
  uid[m->userid_len] = '\0';
  BTA_BicAuthRsp(p_cb->bi_handle, m->password_len ? pw : nullptr, m->userid_len ? uid : nullptr);
}

tBIP_IMAGE_DESC image_desc() {
  tBIP_IMAGE_DESC d;
  memset(&d, 0, sizeof d);
  if (const tBTA_PR_BIP_DESC* s = cb.p_bi_desc) {
    d.size = s->size;
    d.w = s->width;
    d.h = s->height;
    d.w2 = s->width2;
    d.h2 = s->height2;
    size_t n = strnlen(s->encoding, sizeof s->encoding);
    if (n > sizeof d.encoding - 1) n = sizeof d.encoding - 1;
    memcpy(d.encoding, s->encoding, n);
    d.transformation = s->transform;
  }
  return d;
}

void on_close(UINT8 reason) {
  if (cb.p_bi_desc) GKI_freebuf(cb.p_bi_desc);
  cb.p_bi_desc = nullptr;
  if (cb.bi_handle != BTA_PR_NO_BI_HANDLE) BTA_BicDeRegister(cb.bi_handle);
  cb.bi_handle = BTA_PR_NO_BI_HANDLE;
  bta_sys_conn_close(BTA_ID_PR, cb.app_id, cb.bd_addr);
  UINT16 evt = BTA_PR_CLOSE_CMPL_EVT;
  if (cb.status != BTA_PR_OK) {
    // The outcome is known already.
  } else if (reason == BTA_BIC_CLOSE_NORMAL) {
    cb.status = BTA_PR_OK;
  } else if (reason == BTA_BIC_CLOSE_BAD_REQ && cb.svc_idx + 1 < cb.svc_count &&
             cb.state != BTA_PR_CLOSING_ST) {
    APPL_TRACE_DEBUG("svc_idx: %d, size: %d, next: %d", cb.svc_idx, cb.svc_count, cb.svc_idx + 1);
    // A capabilities walk moves on by itself.
    if (cb.oper == BTA_PR_OP_PRINT) cb.svc_idx++;
    evt = BTA_PR_SDP_NEXT_EVT;
  } else {
    cb.status = BTA_PR_FAIL;
  }
  APPL_TRACE_DEBUG("status: %d, pr_sm_evt: 0x%x", cb.status, evt);
  if (evt == BTA_PR_SDP_NEXT_EVT) {
    // The next service is searched as after a failed search.
    tBTA_PR_SDP_RESULT m;
    memset(&m, 0, sizeof m);
    m.hdr.event = evt;
    m.status = BTA_PR_SDP_NONE;
    bta_pr_sm_execute(&m.hdr);
    return;
  }
  bta_pr_simple_event(evt);
}

}  // namespace

const tBTA_PR_BI_ACT bta_pr_bi_action[BTA_PR_BI_NUM_ACT] = {
    bta_pr_snd_part_act, bta_pr_bi_deregister, bta_pr_bi_register, bta_pr_bi_freexmldata,
    bta_pr_bi_auth_rsp};

void bta_pr_bic_cback(UINT8 event, void* p_data) {
  APPL_TRACE_DEBUG("bta_pr_bic_cback: event %d", event);
  switch (event) {
    case BTA_BIC_REGISTER_EVT: {
      UINT8 h = p_data ? *(UINT8*)p_data : BTA_PR_NO_BI_HANDLE;
      if (h >= BTA_PR_NO_BI_HANDLE) {
        end_with(kNoRegistration);
        return;
      }
      if (cb.oper == BTA_PR_OP_NONE) {
        // The job ended while the registration was on its way.
        BTA_BicDeRegister(h);
        return;
      }
      cb.bi_handle = h;
      cb.status = BTA_PR_OK;  // until the connection or the put says otherwise
      APPL_TRACE_DEBUG("handle: %d, op:%d, features: 0x%x, format:%d", h, cb.oper, cb.bi_features,
                       cb.format);
      if ((cb.oper == BTA_PR_OP_GETCAPS && (cb.bi_features & kFeatAdvPrint)) ||
          cb.format == kPrintOrderFmt)
        BTA_BicAdvancedPrint(h, cb.sec_mask, cb.bd_addr, cb.scn, bta_pr_bis_cback);
      else
        BTA_BicImagePush(h, cb.sec_mask, cb.bd_addr, cb.scn);
      break;
    }
    case BTA_BIC_OPEN_EVT: {
      bta_sys_conn_open(BTA_ID_PR, cb.app_id, cb.bd_addr);
      tBTA_PR d;
      d.service = BTA_PR_BIP_SERVICE_ID;
      report(BTA_PR_OPEN_EVT, &d);
      cb.status = BTA_PR_OK;
      if (cb.oper == BTA_PR_OP_GETCAPS) {
        BTA_BicImagingCapabilities(cb.bi_handle);
      } else if (cb.format == kPrintOrderFmt) {
        BTA_BicPrintDpof(cb.bi_handle, cb.p_name, bta_pr_bis_cback);
      } else {
        tBIP_IMAGE_DESC desc = image_desc();
        BTA_BicPutImage(cb.bi_handle, cb.p_name, &desc);
      }
      break;
    }
    case BTA_BIC_AUTH_EVT: {
      tBTA_PR d;
      memset(&d, 0, sizeof d);
      if (auto* c = (tBIP_PSWD_CHLNG*)p_data) {
        d.auth.p_realm = c->realm;
        d.auth.realm_len = c->realm_len;
        d.auth.realm_charset = c->realm_charset;
        d.auth.userid_required = c->userid_required;
      }
      report(BTA_PR_AUTH_EVT, &d);
      break;
    }
    case BTA_BIC_PROGRESS_EVT: {
      if (!p_data) break;
      auto* pr = (tBTA_BIC_PROGRESS*)p_data;
      tBTA_PR d;
      d.prog.obj_size = pr->obj_size;
      d.prog.bytes = pr->bytes;
      report(BTA_PR_PROGRESS_EVT, &d);
      break;
    }
    case BTA_BIC_PUT_RSP_EVT: {
      UINT8 code = p_data ? ((tBIP_PUT_EVT*)p_data)->rsp_code : OBX_RSP_INTERNAL_SERVER_ERROR;
      if (code != OBX_RSP_OK)
        cb.status = BTA_PR_FAIL;
      else if (cb.format == kPrintOrderFmt)
        break;  // the printer fetches the images named in the order
      BTA_BicClose(cb.bi_handle);
      break;
    }
    case BTA_BIC_THUMBNAIL_EVT: {
      const char* hdl = p_data ? (const char*)p_data : "";
      BTA_BicPutThumbnail(cb.bi_handle, cb.p_name, hdl);
      report(BTA_PR_THUMBNAIL_EVT, nullptr);
      break;
    }
    case BTA_BIC_CAPABILITIES_EVT:
      if (cb.p_bi_caps) BTA_BicFreeXmlData(BTA_BIC_CAPABILITIES_EVT, &cb.p_bi_caps);
      cb.p_bi_caps = p_data;
      APPL_TRACE_DEBUG("p_cb->p_caps %p", cb.p_bi_caps);
      BTA_BicClose(cb.bi_handle);
      break;
    case BTA_BIC_CLOSE_EVT:
      on_close(p_data ? *(UINT8*)p_data : BTA_BIC_CLOSE_FAIL);
      break;
    default:
      APPL_TRACE_WARNING("bta_pr_bic_cback unhandled event");
  }
}

void bta_pr_bis_cback(UINT8 event, void* p_data) {
  APPL_TRACE_DEBUG("bta_pr_bis_cback: event %d", event);
  switch (event) {
    case BTA_BIS_ENABLE_EVT:
      if (p_data) cb.bis_handle = *(UINT8*)p_data;
      APPL_TRACE_DEBUG("handle: %d", cb.bis_handle);
      break;
    case BTA_BIS_OPEN_EVT:
      APPL_TRACE_DEBUG("Object channel opened");
      break;
    case BTA_BIS_CLOSE_EVT:
      APPL_TRACE_DEBUG("Object channel disconnected, disconnecting the primary channel...");
      BTA_BicClose(cb.bi_handle);
      break;
    case BTA_BIS_GET_PART_EVT: {
      auto* ind = (tBIP_PART_IND*)p_data;
      tBTA_PR d;
      d.p_name = ind ? ind->img_name : "";
      APPL_TRACE_DEBUG("iname: %s", trace_peer_text(d.p_name).c_str());
      report(BTA_PR_PARTIAL_IMAGE_EVT, &d);
      break;
    }
    default:
      break;
  }
}
