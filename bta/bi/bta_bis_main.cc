// Imaging server module: the referenced-objects service an advanced-printing
// connection offers (module 13, events with bit 0x10) and the imaging
// responder (module 15).
#include <stddef.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_bi_int.h"
#include "bta_fs_co_api.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"

tBTA_BIS_CB bta_bis_cb;

namespace {

// Capabilities answered by both services; ids of the printing and archiving services.
tBIP_IMAGE_DESC bta_bi_image_formats[2] = {
    {0, 0, 0, 1200, 1200, "JPEG", 0},
    {0, 0, 0, 1200, 1200, "GIF", 0},
};
tBIP_ATT_FORMAT bta_bi_attachment_formats[2] = {{"text/plain", "iso-8859-1"}, {"audio/basic", ""}};
const tBIP_IMG_CAPS bta_bi_imaging_capabilities = {{0, 0, 0, 640, 680, "JPEG", 0},
                                                   bta_bi_image_formats,
                                                   bta_bi_attachment_formats,
                                                   0,
                                                   0,
                                                   1,
                                                   0,
                                                   BIP_CAPS_PREF | BIP_CAPS_FILTER,
                                                   2,
                                                   2,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0};
const UINT8 bta_bi_archive_service_id[BIP_SERVICE_ID_LEN] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 0, 0x02};
const tBTA_BI_CFG bta_bi_cfg = {&bta_bi_imaging_capabilities, &bta_bi_imaging_capabilities,
                                bta_bi_archive_service_id, bta_bi_archive_service_id};

const tBTA_SYS_REG bta_bis_reg = {bta_bis_hdl_event, nullptr};

struct MapRow {
  UINT16 copy;  // 0xFFFF: a NUL-terminated string
  UINT8 evt;
};
constexpr UINT16 kStr = 0xFFFF;
const MapRow bta_bis_evt_size_map[24] = {
    {1, BTA_BIS_ENABLE_EVT},
    {sizeof(tBIP_CONN_INFO), BTA_BIS_OPEN_EVT},
    {1, BTA_BIS_NO_EVT},
    {kStr, BTA_BIS_NO_EVT},
    {0, BTA_BIS_CLOSE_EVT},
    {0, BTA_BIS_NO_EVT},
    {kStr, BTA_BIS_NO_EVT},
    {0, BTA_BIS_NO_EVT},
    {0, BTA_BIS_NO_EVT},
    {sizeof(tBIP_LIST_IND), BTA_BIS_LIST_EVT},
    {sizeof(tBIP_IMG_HDL), BTA_BIS_PROPS_EVT},
    {sizeof(tBIP_IMG_IND), BTA_BIS_IMAGE_EVT},
    {sizeof(tBIP_IMG_HDL), BTA_BIS_THUMB_EVT},
    {sizeof(tBIP_ATT_IND), BTA_BIS_ATTACH_EVT},
    {sizeof(tBIP_PART_IND), BTA_BIS_GET_PART_EVT},
    {sizeof(tBIP_IMG_HDL), BTA_BIS_DELETE_EVT},
    {1, BTA_BIS_MONITOR_EVT},
    {0, BTA_BIS_NO_EVT},
    {sizeof(tBIP_PUT_IMG_IND), BTA_BIS_PUT_IMAGE_EVT},
    {sizeof(tBIP_IMG_HDL), BTA_BIS_PUT_THUMB_EVT},
    {sizeof(tBIP_PUT_ATT_IND), BTA_BIS_PUT_ATTACH_EVT},
    {sizeof(tBIP_DISP_IND), BTA_BIS_NO_EVT},
    {sizeof(tBIP_SVC_IND), BTA_BIS_NO_EVT},
    {sizeof(tBIP_SVC_IND), BTA_BIS_NO_EVT},
};

void post_bi_evt(UINT16 base, bool rp, UINT8 e, void* p, UINT8 st) {
  if (e >= 24) return;
  MapRow row = bta_bis_evt_size_map[e];
  // On the responder, 14 is the stored put object (it has no partial image).
  if (rp && e == BIP_SR_PUT_STORED_EVT) row = {0, BTA_BIS_PUT_STORED_EVT};
  UINT16 len = !p                 ? 0
               : row.copy == kStr ? static_cast<UINT16>(strnlen(static_cast<char*>(p), 255) + 1)
                                  : row.copy;
  tBTA_BI_EVT_MSG* m = bta_bi_evt_msg(static_cast<UINT16>(base | BTA_BIS_BI_EVT), e, st, len,
                                      e == BIP_SR_DISPLAY_EVT ? sizeof(tBIP_IMG_HDL) : 0);
  if (!m) return;
  m->user_evt = row.evt;
  m->handle = rp ? BTA_BIS_HANDLE_RP : BTA_BIS_HANDLE_IS;
  if (len) memcpy(m->data, p, len);
  if (e == BIP_SR_DISPLAY_EVT && len) {
    auto* d = reinterpret_cast<tBIP_DISP_IND*>(m->data);
    UINT8* x = m->data + len;
    if (d->p_handle) memcpy(x, d->p_handle, sizeof(tBIP_IMG_HDL));
    d->p_handle = reinterpret_cast<tBIP_IMG_HDL*>(x);
  }
  bta_sys_sendmsg(m);
}

void bta_bi_is_cback(UINT8 e, void* p, UINT8 st) {
  if (e == BIP_SR_START_EVT) {
    // The client learns whether its referenced-objects service runs.
    if (tBTA_BI_EVT_MSG* m =
            bta_bi_evt_msg(BTA_BIC_BI_EVT, BTA_BIC_REF_STARTED, st, p ? 1 : 0, 0)) {
      if (p) m->data[0] = *static_cast<UINT8*>(p);
      bta_sys_sendmsg(m);
    }
  }
  post_bi_evt(BTA_BIS_IS_BASE, false, e, p, st);
}

void bta_bi_rp_cback(UINT8 e, void* p, UINT8 st) {
  post_bi_evt(BTA_BIS_RP_BASE, true, e, p, st);
}

void user(tBTA_BIS_BLK* b, UINT8 evt, void* p) {
  if (b->p_cback) b->p_cback(evt, p);
}

bool is_ref(const tBTA_BIS_BLK* b) {
  return b->evt_base == BTA_BIS_IS_BASE;
}

void disable(tBTA_BIS_BLK* b) {
  APPL_TRACE_DEBUG("bta_bis_disable x%x, scn: %d", b->service, b->scn);
  if (is_ref(b)) {
    BIP_StopRefService();
    BTM_SecClrService(BIP_SEC_ID_RS);
    bta_sys_remove_uuid(0x111D);
    bta_sys_remove_uuid(0x111C);
  } else {
    BIP_StopResponder();
    BTM_SecClrService(BIP_SEC_ID_IP);
    bta_sys_remove_uuid(0x111B);
  }
  if (b->scn) BTM_FreeSCN(b->scn);
  b->scn = 0;
}

void ls_bi_evt(tBTA_BIS_BLK* b, tBTA_BI_EVT_MSG* m) {
  APPL_TRACE_DEBUG("bta_bis_ls_bi_evt: %d", m->bi_evt);
  switch (m->bi_evt) {
    case BIP_SR_START_EVT: {
      if (m->status != BIP_SUCCESS) break;
      b->bip_handle = m->data[0];
      UINT8 h = m->handle;
      user(b, BTA_BIS_ENABLE_EVT, &h);
      break;
    }
    case BIP_SR_CONN_EVT: {
      b->state = 2;
      tBTA_BIS_OPEN o{};
      memcpy(o.peer_addr, reinterpret_cast<tBIP_CONN_INFO*>(m->data)->peer_addr, BD_ADDR_LEN);
      o.service = BIP_CheckService(b->bip_handle);
      user(b, BTA_BIS_OPEN_EVT, &o);
      break;
    }
    default:
      break;
  }
}

void con_bi_evt(tBTA_BIS_BLK* b, tBTA_BI_EVT_MSG* m) {
  APPL_TRACE_DEBUG("bta_bis_con_bi_evt bi_evt:0x%x, evt:%d, bip_handle:0x%x", m->bi_evt,
                   m->user_evt, b->bip_handle);
  if (m->bi_evt == BIP_SR_CAPS_EVT) {
    BIP_GetResponse(b->bip_handle, BIP_OP_GET_CAPS,
                    is_ref(b) ? p_bta_bi_cfg->p_is_caps : p_bta_bi_cfg->p_rp_caps);
    return;
  }
  if (m->user_evt == BTA_BIS_NO_EVT) return;
  user(b, m->user_evt, m->hdr.len ? m->data : nullptr);
  if (m->user_evt == BTA_BIS_CLOSE_EVT) b->state = 1;
}

void con_rsp(tBTA_BIS_BLK* b, BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBTA_BIS_RSP_MSG*>(p_msg);
  if (m->op < 0x80)
    BIP_GetResponse(b->bip_handle, m->op, m->rsp);
  else if (m->op == BIP_OP_PUT_NAME)
    BIP_PutResponse(b->bip_handle, m->op, m->rsp[0] ? reinterpret_cast<char*>(m->rsp) : nullptr);
  else
    BIP_PutResponse(b->bip_handle, m->op, m->rsp);
}

void sm_execute(tBTA_BIS_BLK* b, UINT8 evt, BT_HDR* p_msg) {
  if (b->state == 0) return;
  auto* bi = reinterpret_cast<tBTA_BI_EVT_MSG*>(p_msg);
  if (evt == BTA_BIS_DISABLE) {
    disable(b);
    b->state = 0;
    return;
  }
  if (b->state == 1) {
    if (evt == BTA_BIS_BI_EVT) ls_bi_evt(b, bi);
    if (evt == BTA_BIS_CONNECTED) b->state = 2;
    return;
  }
  switch (evt) {
    case BTA_BIS_CLOSE:
      BIP_Close(b->bip_handle);
      break;
    case BTA_BIS_RSP:
      con_rsp(b, p_msg);
      break;
    case BTA_BIS_BI_EVT:
      con_bi_evt(b, bi);
      break;
    case BTA_BIS_CLOSED:
      b->state = 1;
      break;
    default:
      break;
  }
}

void post_rsp(UINT8 handle, tBIP_OP op, const void* p_rsp, UINT16 len) {
  auto* m = static_cast<tBTA_BIS_RSP_MSG*>(GKI_getbuf(sizeof(tBTA_BIS_RSP_MSG)));
  if (!m) return;
  memset(m, 0, sizeof(*m));
  m->hdr.event =
      handle == BTA_BIS_HANDLE_RP ? BTA_BIS_RP_BASE | BTA_BIS_RSP : BTA_BIS_IS_BASE | BTA_BIS_RSP;
  m->op = op;
  if (len > sizeof(m->rsp)) len = sizeof(m->rsp);
  if (p_rsp && len) memcpy(m->rsp, p_rsp, len);
  bta_sys_sendmsg(m);
}

struct RpStart {
  BT_HDR hdr;
  UINT8 sec_mask;
  tBIP_FEATURES features;
  char name[22];
  tBTA_BIS_CBACK* p_cback;
  UINT8 app_id;
};

void start_rp(RpStart* s) {
  tBTA_BIS_BLK& b = bta_bis_cb.rp;
  bta_bi_set_fs_cbacks();
  b = tBTA_BIS_BLK{};
  b.evt_base = BTA_BIS_RP_BASE;
  b.p_cback = s->p_cback;
  b.app_id = s->app_id;
  b.service = s->features.features;
  tBIP_RP_START r{};
  r.p_cback = bta_bi_rp_cback;
  r.features = s->features;
  if (!r.features.scn) r.features.scn = b.scn = BTM_AllocateSCN();
  memcpy(r.name, s->name, sizeof(r.name));
  r.sec_mask = s->sec_mask;
  r.app_id = s->app_id;
  tUTL_DEV_CLASS cod{};
  cod.service = (s->features.features & BIP_FT_CAMERA) ? 0x1800 : 0x1000;
  utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
  b.state = 1;
  BIP_StartResponder(&r);
  bta_sys_add_uuid(0x111B);
}

}  // namespace

const tBTA_BI_CFG* p_bta_bi_cfg = &bta_bi_cfg;

void bta_bis_start_is(tBTA_BIC_CB* p_cb, tBTA_BIS_CBACK* p_cback) {
  tBTA_BIS_BLK& b = bta_bis_cb.is;
  b = tBTA_BIS_BLK{};
  b.p_cback = p_cback;
  b.evt_base = BTA_BIS_IS_BASE;
  b.scn = BTM_AllocateSCN();
  b.app_id = p_cb->p_active ? p_cb->p_active->app_id : 0;
  tBIP_IS_START s{};
  // The printer that connects back passes the same security check as the connection's peer.
  s.sec_mask = p_cb->sec_mask;
  s.scn = b.scn;
  s.p_cback = bta_bi_is_cback;
  s.app_id = b.app_id;
  const UINT8* id;
  if (p_cb->req_op == BIP_OP_START_ARCHIVE) {
    b.service = 0x40;
    s.funcs = 0x7E1;
    id = p_bta_bi_cfg->p_archive_id;
    s.service = BIP_SVC_ARCH_OBJ;
  } else {
    b.service = 0x20;
    s.funcs = BIP_FN_GET_PARTIAL;
    id = p_bta_bi_cfg->p_print_id;
    s.service = BIP_SVC_REF_OBJ;
  }
  memcpy(s.service_id, id, BIP_SERVICE_ID_LEN);
  memcpy(p_cb->service_id, id, BIP_SERVICE_ID_LEN);
  APPL_TRACE_DEBUG("bta_bis_start_is: x%x", b.service);
  p_cb->ref_status = BTA_BIC_REF_STARTING;
  b.state = 1;
  if (BIP_StartRefService(&s) != BIP_SUCCESS) {
    p_cb->ref_status = BTA_BIC_REF_FAILED;
    b.state = 0;
    return;
  }
  bta_sys_add_uuid(b.service == 0x40 ? 0x111C : 0x111D);
}

void bta_bis_int_event(tBTA_BIS_BLK* b, BT_HDR* p_msg) {
  UINT8 evt = p_msg->event & 0x0F;
  APPL_TRACE_DEBUG("bta_bis_int_event event: 0x%x", p_msg->event);
  switch (evt) {
    case BTA_BIS_CI_OPEN: {
      APPL_TRACE_DEBUG("bta_bis_ci_open");
      auto* m = reinterpret_cast<tBTA_FS_CI_OPEN_EVT*>(p_msg);
      GOEP_OpenRsp(static_cast<UINT32>(m->fd), m->status, m->file_size, b->ci_evt);
      if (m->status == BTA_FS_CO_OK) b->progress = m->file_size;
      return;
    }
    case BTA_BIS_CI_READ: {
      APPL_TRACE_DEBUG("bta_bis_ci_read");
      auto* m = reinterpret_cast<tBTA_FS_CI_READ_EVT*>(p_msg);
      GOEP_ReadRsp(static_cast<UINT32>(m->fd), m->status, m->num_read, b->ci_evt);
      tBTA_BIC_PROGRESS p{b->progress, m->num_read};
      user(b, BTA_BIS_PROGRESS_EVT, &p);
      return;
    }
    case BTA_BIS_CI_WRITE: {
      APPL_TRACE_DEBUG("bta_bis_ci_write");
      auto* m = reinterpret_cast<tBTA_FS_CI_WRITE_EVT*>(p_msg);
      GOEP_WriteRsp(static_cast<UINT32>(m->fd), m->status, b->ci_evt);
      if (b->progress != 0xFFFFFFFF) {
        tBTA_BIC_PROGRESS p{0xFFFFFFFF, static_cast<UINT16>(b->progress)};
        user(b, BTA_BIS_PROGRESS_EVT, &p);
      }
      return;
    }
    default:
      sm_execute(b, evt, p_msg);
  }
}

BOOLEAN bta_bis_hdl_event(BT_HDR* p_msg) {
  if (p_msg->event == BTA_BIS_RP_BASE)
    start_rp(reinterpret_cast<RpStart*>(p_msg));
  else
    bta_bis_int_event(&bta_bis_cb.rp, p_msg);
  return TRUE;
}

void BTA_BisGetObjRsp(UINT8 handle, tBIP_OP op, UINT8 rsp_code, const char* p_name) {
  tBIP_FILE_RSP r{};
  if (p_name) {
    size_t n = strnlen(p_name, BIP_FILE_LEN);
    memcpy(r.file, p_name, n);
  }
  r.rsp_code = rsp_code;
  post_rsp(handle, op, &r, sizeof(r));
}

void BTA_BisPartialImageRsp(UINT8 handle, UINT8 rsp_code, const char* p_name) {
  BTA_BisGetObjRsp(handle, BIP_OP_GET_PARTIAL, rsp_code, p_name);
}

void BTA_BisPutRsp(UINT8 handle, tBIP_OP op, const void* p_rsp, UINT16 len) {
  post_rsp(handle, op, p_rsp, len);
}

void BTA_BisStartResponder(UINT8 sec_mask, const tBIP_FEATURES* p_features, const char* p_name,
                           tBTA_BIS_CBACK* p_cback, UINT8 app_id) {
  // Module 15 is registered by whoever offers the responder: the system registers nothing.
  bta_sys_register(BTA_ID_BIS, &bta_bis_reg);
  auto* m = static_cast<RpStart*>(GKI_getbuf(sizeof(RpStart)));
  if (!m) return;
  memset(m, 0, sizeof(*m));
  m->hdr.event = BTA_BIS_RP_BASE;
  m->sec_mask = sec_mask;
  m->features = *p_features;
  if (p_name) strncpy(m->name, p_name, sizeof(m->name) - 1);
  m->p_cback = p_cback;
  m->app_id = app_id;
  bta_sys_sendmsg(m);
}

void BTA_BisStopResponder(void) {
  auto* m = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (!m) return;
  m->event = BTA_BIS_RP_BASE | BTA_BIS_DISABLE;
  bta_sys_sendmsg(m);
}
