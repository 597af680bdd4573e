// AV module API: each call builds a message and posts it to the BTU task.
#include <string.h>

#include "bta_av_int.h"

namespace {

const tBTA_SYS_REG bta_av_reg = {bta_av_hdl_event, BTA_AvDisable};

template <typename T>
T* NewMsg(UINT16 event, UINT16 layer_specific = 0, UINT16 extra = 0) {
  auto* p = (T*)GKI_getbuf((UINT16)(sizeof(T) + extra));
  if (!p) return nullptr;
  memset(p, 0, sizeof(T));
  p->hdr.event = event;
  p->hdr.layer_specific = layer_specific;
  return p;
}

void PostHdr(UINT16 event, UINT16 layer_specific) {
  auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->event = event;
  p->layer_specific = layer_specific;
  bta_sys_sendmsg(p);
}

// Copies len bytes behind the message and returns where they went.
UINT8* CopyBehind(void* p_msg, size_t msg_size, const UINT8* p_data, UINT16 len) {
  if (!p_data || len == 0) return nullptr;
  UINT8* p = (UINT8*)p_msg + msg_size;
  memcpy(p, p_data, len);
  return p;
}

}  // namespace

void BTA_AvEnable(UINT8 sec_mask, UINT16 features, tBTA_AV_CBACK* p_cback) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_AV, &bta_av_reg);
  GKI_sched_unlock();
  auto* p = NewMsg<tBTA_AV_API_ENABLE>(BTA_AV_API_ENABLE_EVT);
  if (!p) return;
  p->p_cback = p_cback;
  p->features = features;
  p->sec_mask = sec_mask;
  bta_sys_sendmsg(p);
}

void BTA_AvDisable(void) {
  bta_sys_deregister(BTA_ID_AV);
  PostHdr(BTA_AV_API_DISABLE_EVT, 0);
}

void BTA_AvRegister(UINT8 chnl, const char* p_service_name, UINT8 app_id) {
  auto* p = NewMsg<tBTA_AV_API_REG>(BTA_AV_API_REGISTER_EVT, chnl);
  if (!p) return;
  if (p_service_name) {
    strncpy(p->service_name, p_service_name, BTA_AV_SERVICE_NAME_LEN - 1);
    p->service_name[BTA_AV_SERVICE_NAME_LEN - 1] = 0;
  }
  p->app_id = app_id;
  bta_sys_sendmsg(p);
}

void BTA_AvDeregister(UINT8 hndl) {
  PostHdr(BTA_AV_API_DEREGISTER_EVT, hndl);
}

void BTA_AvOpen(const BD_ADDR bd_addr, UINT8 hndl, BOOLEAN use_rc, UINT8 sec_mask) {
  auto* p = NewMsg<tBTA_AV_API_OPEN>(BTA_AV_API_OPEN_EVT, hndl);
  if (!p) return;
  memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  p->use_rc = use_rc;
  p->sec_mask = sec_mask;
  p->switch_res = BTA_AV_RS_NONE;
  bta_sys_sendmsg(p);
}

void BTA_AvClose(UINT8 hndl) {
  PostHdr(BTA_AV_API_CLOSE_EVT, hndl);
}

void BTA_AvDisconnect(const BD_ADDR bd_addr) {
  auto* p = NewMsg<tBTA_AV_API_DISCNT>(BTA_AV_API_DISCONNECT_EVT);
  if (!p) return;
  memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  bta_sys_sendmsg(p);
}

void BTA_AvStart(void) {
  PostHdr(BTA_AV_API_START_EVT, 0);
}

void BTA_AvStop(BOOLEAN suspend) {
  auto* p = NewMsg<tBTA_AV_API_STOP>(BTA_AV_API_STOP_EVT);
  if (!p) return;
  p->suspend = suspend;
  p->flush = TRUE;
  bta_sys_sendmsg(p);
}

void BTA_AvReconfig(UINT8 hndl, BOOLEAN suspend, UINT8 sep_info_idx, const UINT8* p_codec_info,
                    UINT8 num_protect, const UINT8* p_protect_info) {
  const UINT16 n = p_protect_info ? num_protect : 0;
  auto* p = NewMsg<tBTA_AV_API_RCFG>(BTA_AV_API_RECONFIG_EVT, hndl, n);
  if (!p) return;
  memcpy(p->codec_info, p_codec_info, AVDT_CODEC_SIZE);
  p->p_protect_info = CopyBehind(p, sizeof(*p), p_protect_info, n);
  p->num_protect = (UINT8)n;
  p->suspend = suspend;
  p->sep_info_idx = sep_info_idx;
  bta_sys_sendmsg(p);
}

static void PostProtect(UINT16 event, UINT8 hndl, UINT8 error_code, const UINT8* p_data,
                        UINT16 len) {
  const UINT16 n = p_data ? len : 0;
  auto* p = NewMsg<tBTA_AV_API_PROTECT>(event, hndl, n);
  if (!p) return;
  p->p_data = CopyBehind(p, sizeof(*p), p_data, n);
  p->len = n;
  p->error_code = error_code;
  bta_sys_sendmsg(p);
}

void BTA_AvProtectReq(UINT8 hndl, const UINT8* p_data, UINT16 len) {
  PostProtect(BTA_AV_API_PROTECT_REQ_EVT, hndl, 0, p_data, len);
}

void BTA_AvProtectRsp(UINT8 hndl, UINT8 error_code, const UINT8* p_data, UINT16 len) {
  PostProtect(BTA_AV_API_PROTECT_RSP_EVT, hndl, error_code, p_data, len);
}

void BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 op_id, UINT8 key_state) {
  auto* p = NewMsg<tBTA_AV_API_REMOTE_CMD>(BTA_AV_API_REMOTE_CMD_EVT, rc_handle);
  if (!p) return;
  p->msg.hdr.ctype = AVRC_CMD_CTRL;
  p->msg.hdr.subunit_type = AVRC_SUB_PANEL;
  p->msg.hdr.opcode = AVRC_OP_PASS_THRU;
  p->msg.op_id = op_id;
  p->msg.state = key_state;
  p->label = label;
  bta_sys_sendmsg(p);
}

static void PostVendor(UINT16 event, UINT8 rc_handle, UINT8 label, UINT8 code, const UINT8* p_data,
                       UINT16 len, UINT32 company_id) {
  const UINT16 n = p_data ? len : 0;
  auto* p = NewMsg<tBTA_AV_API_VENDOR>(event, rc_handle, n);
  if (!p) return;
  p->msg.hdr.ctype = code;
  p->msg.hdr.subunit_type = AVRC_SUB_PANEL;
  p->msg.hdr.subunit_id = 0;
  p->msg.hdr.opcode = AVRC_OP_VENDOR;
  p->msg.company_id = company_id ? company_id : p_bta_av_cfg->company_id;
  p->msg.p_vendor_data = CopyBehind(p, sizeof(*p), p_data, n);
  p->msg.vendor_len = n;
  p->label = label;
  bta_sys_sendmsg(p);
}

void BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, const UINT8* p_data,
                     UINT16 len) {
  PostVendor(BTA_AV_API_VENDOR_CMD_EVT, rc_handle, label, cmd_code, p_data, len, 0);
}

void BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, const UINT8* p_data, UINT16 len,
                     UINT32 company_id) {
  PostVendor(BTA_AV_API_VENDOR_RSP_EVT, rc_handle, label, rsp_code, p_data, len, company_id);
}

void BTA_AvOpenRc(UINT8 hndl) {
  PostHdr(BTA_AV_API_RC_OPEN_EVT, hndl);
}

void BTA_AvCloseRc(UINT8 rc_handle) {
  PostHdr(BTA_AV_API_RC_CLOSE_EVT, rc_handle);
}

static void PostMeta(UINT8 is_rsp, UINT8 rc_handle, UINT8 label, UINT8 code, BT_HDR* p_pkt) {
  auto* p = NewMsg<tBTA_AV_API_META>(BTA_AV_API_META_EVT, rc_handle);
  if (!p) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  p->is_rsp = is_rsp;
  p->label = label;
  p->code = code;
  p->p_pkt = p_pkt;
  bta_sys_sendmsg(p);
}

void BTA_AvMetaRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, BT_HDR* p_pkt) {
  PostMeta(1, rc_handle, label, rsp_code, p_pkt);
}

void BTA_AvMetaCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, BT_HDR* p_pkt) {
  PostMeta(0, rc_handle, label, cmd_code, p_pkt);
}

void bta_av_ci_src_data_ready(UINT8 chnl) {
  PostHdr(BTA_AV_CI_SRC_DATA_READY_EVT, chnl);
}

void bta_av_ci_setconfig(UINT8 hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, UINT8* p_seid,
                         BOOLEAN recfg_needed) {
  const UINT16 n = p_seid ? num_seid : 0;
  auto* p = NewMsg<tBTA_AV_CI_SETCONFIG>(
      err_code == 0 ? BTA_AV_CI_SETCONFIG_OK_EVT : BTA_AV_CI_SETCONFIG_FAIL_EVT, hndl, n);
  if (!p) return;
  p->err_code = err_code;
  p->category = category;
  p->num_seid = (UINT8)n;
  p->p_seid = CopyBehind(p, sizeof(*p), p_seid, n);
  p->recfg_needed = recfg_needed;
  bta_sys_sendmsg(p);
}
