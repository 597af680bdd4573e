// File transfer client, image-push mode: an imaging responder found by the
// service search is served through the imaging client instead of OBEX.
#include <string.h>

#include "bt_trace.h"
#include "bta_ftc_int.h"

namespace {

tBTA_FTC_CB& cb = bta_ftc_cb;

void bic_register() {
  cb.bic_mode = TRUE;
  BTA_BicRegister(bta_ftc_bic_cback, cb.app_id);
}

void bic_deregister() {
  if (cb.bic_handle != BTA_FTC_NO_BI_HANDLE) BTA_BicDeRegister(cb.bic_handle);
  cb.bic_handle = BTA_FTC_NO_BI_HANDLE;
}

void bic_auth_rsp(const char* p_password, const char* p_userid) {
  BTA_BicAuthRsp(cb.bic_handle, p_password, p_userid);
}

void bic_free_caps() {
  if (!cb.p_caps) return;
  void* p = cb.p_caps;
  BTA_BicFreeXmlData(BTA_BIC_CAPABILITIES_EVT, &p);
  cb.p_caps = nullptr;
}

// The thumbnail when the responder asked for one, else the image in a
// format the responder takes.
void bic_putact(BT_HDR* p) {
  auto* m = (tBTA_FTC_API_REQ*)p;
  const char* path = m->p_name ? m->p_name : "";
  if (cb.thumb) {
    cb.thumb = FALSE;
    BTA_BicPutThumbnail(cb.bic_handle, path, cb.thumb_hdl);
    return;
  }
  tBIP_IMAGE_DESC desc = m->desc;
  if (!m->has_desc || !cb.p_caps || !BTA_BicCheckImageFormat(cb.p_caps, &desc)) {
    bta_ftc_report_status(BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  BTA_BicPutImage(cb.bic_handle, path, &desc);
}

void bic_abort() {
  BTA_BicAbort(cb.bic_handle);
}

}  // namespace

const tBTA_FTC_BI_ACTION bat_ftc_bi_action = {bic_register, bic_deregister, bic_auth_rsp,
                                              bic_free_caps, bic_putact,    bic_abort};

void bta_ftc_bic_release(void) {
  const tBTA_FTC_BI_ACTION* a = p_bta_ftc_cfg->p_bi_action;
  if (a && cb.bic_mode) {
    a->p_free_caps();
    a->p_deregister();
  }
  cb.bic_mode = cb.thumb = FALSE;
}

void bta_ftc_bic_cback(UINT8 event, void* p_data) {
  tBTA_FTC d;
  memset(&d, 0, sizeof d);
  switch (event) {
    case BTA_BIC_REGISTER_EVT: {
      UINT8 h = p_data ? *(UINT8*)p_data : BTA_FTC_NO_BI_HANDLE;
      if (h >= BTA_FTC_NO_BI_HANDLE) {
        bta_ftc_simple_event(BTA_FTC_CLOSE_CMPL_EVT);
        return;
      }
      cb.bic_handle = h;
      BTA_BicImagePush(h, cb.sec_mask, cb.bd_addr, cb.scn);
      break;
    }
    case BTA_BIC_OPEN_EVT:
      BTA_BicImagingCapabilities(cb.bic_handle);
      d.open.service = BTA_FTC_SERVICE_BIP;
      d.open.version = cb.version;
      bta_ftc_report(BTA_FTC_OPEN_EVT, &d);
      break;
    case BTA_BIC_AUTH_EVT:
      bta_ftc_report_status(BTA_FTC_AUTH_EVT, BTA_FTC_OK);
      break;
    case BTA_BIC_CLOSE_EVT:
      bta_ftc_bic_release();
      bta_ftc_simple_event(BTA_FTC_CLOSE_CMPL_EVT);
      break;
    case BTA_BIC_PROGRESS_EVT: {
      auto* pr = (tBTA_BIC_PROGRESS*)p_data;
      d.prog.obj_size = pr->obj_size;
      d.prog.bytes = pr->bytes;
      bta_ftc_report(BTA_FTC_PROGRESS_EVT, &d);
      break;
    }
    case BTA_BIC_PUT_RSP_EVT: {
      auto* r = (tBIP_PUT_EVT*)p_data;
      bta_ftc_report_status(BTA_FTC_PUTFILE_EVT, bta_ftc_convert_obx_to_ftc_status(r->rsp_code));
      break;
    }
    case BTA_BIC_ABORT_EVT: {
      auto* a = (tBTA_BIC_ABORT*)p_data;
      bta_ftc_report_status(BTA_FTC_PUTFILE_EVT,
                    a->status == 0 ? BTA_FTC_ABORTED : a->status == 5 ? BTA_FTC_FAIL : BTA_FTC_OK);
      break;
    }
    case BTA_BIC_THUMBNAIL_EVT: {
      const char* h = (const char*)p_data;
      memset(cb.thumb_hdl, 0, sizeof cb.thumb_hdl);
      if (h) strncpy(cb.thumb_hdl, h, BIP_IMG_HDL_LEN);
      cb.thumb = TRUE;
      d.p_img_hdl = cb.thumb_hdl;
      bta_ftc_report(BTA_FTC_THUMBNAIL_EVT, &d);
      break;
    }
    case BTA_BIC_CAPABILITIES_EVT:
      if (p_bta_ftc_cfg->p_bi_action) p_bta_ftc_cfg->p_bi_action->p_free_caps();
      cb.p_caps = (tBIP_IMG_CAPS*)p_data;
      d.p_caps = cb.p_caps;
      bta_ftc_report(BTA_FTC_BI_CAPS_EVT, &d);
      break;
    default:
      break;
  }
}
