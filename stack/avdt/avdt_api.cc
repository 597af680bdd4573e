// The AVDTP interface to the profile above it: registration, stream end
// points, signalling procedures, media writes, reports and queries. Each
// call checks its arguments and raises one event on a machine.
#include <string.h>

#include "avdt_int.h"
#include "btm_api.h"
#include "hci_api.h"

tAVDT_CB avdt_cb;
UINT8 avdt_trace_level = BT_DEFAULT_TRACE_LEVEL;

namespace {

bool SeidOk(UINT8 seid) {
  return seid >= AVDT_SEID_MIN && seid <= AVDT_SEID_MAX;
}

// The channel block of a peer, allocated on demand.
tAVDT_CCB* CcbFor(BD_ADDR bd_addr, UINT16* p_result) {
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  if (!p_ccb) p_ccb = avdt_ccb_alloc(bd_addr);
  if (!p_ccb) *p_result = AVDT_NO_RESOURCES;
  return p_ccb;
}

// Starts a discover or get-capabilities procedure: one at a time per peer.
UINT16 StartProcedure(BD_ADDR bd_addr, UINT8 event, tAVDT_CCB_EVT* p_evt) {
  UINT16 result = AVDT_SUCCESS;
  tAVDT_CCB* p_ccb = CcbFor(bd_addr, &result);
  if (!p_ccb) return result;
  if (p_ccb->proc_busy) return AVDT_BUSY;
  avdt_ccb_event(p_ccb, event, p_evt);
  return AVDT_SUCCESS;
}

UINT16 GetCap(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback, UINT8 sig) {
  if (!SeidOk(seid)) {
    AVDT_TRACE_ERROR("seid: %d", seid);
    return AVDT_BAD_PARAMS;
  }
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.getcap.single.seid = seid;
  evt.getcap.single.sig_id = sig;
  evt.getcap.p_cfg = p_cfg;
  evt.getcap.p_cback = p_cback;
  return StartProcedure(bd_addr, AVDT_CCB_API_GETCAP_REQ_EVT, &evt);
}

UINT16 StreamEvent(UINT8 handle, UINT8 event, tAVDT_SCB_EVT* p_evt) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  if (!p_scb) return AVDT_BAD_HANDLE;
  avdt_scb_event(p_scb, event, p_evt);
  return AVDT_SUCCESS;
}

UINT16 StartOrSuspend(UINT8* p_handles, UINT8 num_handles, UINT8 event) {
  if (num_handles < 1 || num_handles > AVDT_NUM_SEPS || !p_handles) return AVDT_BAD_PARAMS;
  tAVDT_SCB* p_scb = nullptr;
  for (int i = 0; i < num_handles; i++) {
    p_scb = avdt_scb_by_hdl(p_handles[i]);
    if (!p_scb) return AVDT_BAD_HANDLE;
  }
  // The last listed stream decides the channel.
  if (!p_scb->p_ccb) return AVDT_BAD_HANDLE;
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  memcpy(evt.msg.seid_list, p_handles, num_handles);
  evt.msg.num_seps = num_handles;
  avdt_ccb_event(p_scb->p_ccb, event, &evt);
  return AVDT_SUCCESS;
}

UINT16 AnswerConfig(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category, UINT8 rsp_evt,
                    UINT8 rej_evt) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  if (!p_scb) return AVDT_BAD_HANDLE;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.err_code = error_code;
  evt.msg.err_param = category;
  evt.msg.label = label;
  evt.msg.sig_id = rsp_evt == AVDT_SCB_API_SETCONFIG_RSP_EVT ? 3 : 5;
  if (p_scb->p_ccb) evt.msg.ccb_idx = avdt_ccb_to_idx(p_scb->p_ccb);
  avdt_scb_event(p_scb, error_code ? rej_evt : rsp_evt, &evt);
  return AVDT_SUCCESS;
}

}  // namespace

void AVDT_Register(tAVDT_REG* p_reg, tAVDT_CTRL_CBACK* p_cback) {
  L2CA_Register(AVDT_PSM, const_cast<tL2CAP_APPL_INFO*>(&avdt_l2c_appl));
  BTM_SetSecurityLevel(TRUE, "", AVDT_SEC_SERVICE_SIG, p_reg->sec_mask, AVDT_PSM, AVDT_SEC_PROTO,
                       0);
  BTM_SetSecurityLevel(FALSE, "", AVDT_SEC_SERVICE_SIG, p_reg->sec_mask, AVDT_PSM, AVDT_SEC_PROTO,
                       0);
  for (UINT32 chan = 1; chan <= 2; chan++) {
    BTM_SetSecurityLevel(TRUE, "", AVDT_SEC_SERVICE_MEDIA, 0, AVDT_PSM, AVDT_SEC_PROTO, chan);
    BTM_SetSecurityLevel(FALSE, "", AVDT_SEC_SERVICE_MEDIA, 0, AVDT_PSM, AVDT_SEC_PROTO, chan);
  }
  memset(&avdt_cb, 0, sizeof(avdt_cb));
  avdt_scb_init();
  avdt_ccb_init();
  avdt_ad_init();
  avdt_cb.trace_level = avdt_trace_level;
  avdt_cb.rcb = *p_reg;
  avdt_cb.p_conn_cback = p_cback;
}

void AVDT_Deregister(void) {
  L2CA_Deregister(AVDT_PSM);
}

UINT8 AVDT_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) avdt_trace_level = avdt_cb.trace_level = new_level;
  return avdt_trace_level;
}

UINT16 AVDT_CreateStream(UINT8* p_handle, tAVDT_CS* p_cs) {
  if (!p_cs || !p_handle || (p_cs->cfg.psc_mask & ~AVDT_PSC) || !p_cs->p_ctrl_cback)
    return AVDT_BAD_PARAMS;
  tAVDT_SCB* p_scb = avdt_scb_alloc(p_cs);
  if (!p_scb) return AVDT_NO_RESOURCES;
  *p_handle = avdt_scb_to_hdl(p_scb);
  return AVDT_SUCCESS;
}

UINT16 AVDT_RemoveStream(UINT8 handle) {
  return StreamEvent(handle, AVDT_SCB_API_REMOVE_EVT, nullptr);
}

UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8* p_buf, UINT32 buf_len) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  if (!p_scb) return AVDT_BAD_HANDLE;
  if (p_buf && !p_scb->cs.p_media_cback) return AVDT_NO_RESOURCES;
  p_scb->p_media_buf = p_buf;
  p_scb->media_buf_len = p_buf ? buf_len : 0;
  return AVDT_SUCCESS;
}

UINT16 AVDT_ConnectReq(BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK* p_cback) {
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb) {
    if (!p_ccb->ll_opened) {
      AVDT_TRACE_ERROR("AVDT_ConnectReq: CCB LL is in the middle of opening");
      return AVDT_BUSY;
    }
  } else {
    p_ccb = avdt_ccb_alloc(bd_addr);
    if (!p_ccb) return AVDT_NO_RESOURCES;
  }
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.connect.p_cback = p_cback;
  evt.connect.sec_mask = sec_mask;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_CONNECT_REQ_EVT, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_DisconnectReq(BD_ADDR bd_addr, tAVDT_CTRL_CBACK* p_cback) {
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  if (!p_ccb) return AVDT_BAD_PARAMS;
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.disconnect.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCONNECT_REQ_EVT, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_DiscoverReq(BD_ADDR bd_addr, tAVDT_SEP_INFO* p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK* p_cback) {
  tAVDT_CCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.discover.p_sep_info = p_sep_info;
  evt.discover.num_seps = max_seps;
  evt.discover.p_cback = p_cback;
  return StartProcedure(bd_addr, AVDT_CCB_API_DISCOVER_REQ_EVT, &evt);
}

UINT16 AVDT_GetCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback) {
  return GetCap(bd_addr, seid, p_cfg, p_cback, 2);
}

UINT16 AVDT_GetAllCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback) {
  return GetCap(bd_addr, seid, p_cfg, p_cback, 12);
}

UINT16 AVDT_OpenReq(UINT8 handle, BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg) {
  if (!SeidOk(seid) || !p_cfg) return AVDT_BAD_PARAMS;
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  if (!p_scb) return AVDT_BAD_HANDLE;
  const bool fresh = avdt_ccb_by_bd(bd_addr) == nullptr;
  UINT16 result = AVDT_SUCCESS;
  tAVDT_CCB* p_ccb = CcbFor(bd_addr, &result);
  if (!p_ccb) return result;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.seid = seid;
  evt.msg.ccb_idx = avdt_ccb_to_idx(p_ccb);
  evt.msg.p_cfg = p_cfg;
  evt.msg.int_seid = handle;
  avdt_scb_event(p_scb, AVDT_SCB_API_SETCONFIG_REQ_EVT, &evt);
  // A block allocated for a request the stream refused is not left behind
  // without a channel.
  if (fresh && p_ccb->allocated && p_ccb->state == AVDT_CCB_IDLE_ST && p_scb->p_ccb != p_ccb)
    avdt_ccb_dealloc(p_ccb, nullptr);
  return AVDT_SUCCESS;
}

UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  if (!p_scb || !p_scb->in_use) return AVDT_BAD_HANDLE;
  return AnswerConfig(handle, label, error_code, category, AVDT_SCB_API_SETCONFIG_RSP_EVT,
                      AVDT_SCB_API_SETCONFIG_REJ_EVT);
}

UINT16 AVDT_StartReq(UINT8* p_handles, UINT8 num_handles) {
  return StartOrSuspend(p_handles, num_handles, AVDT_CCB_API_START_REQ_EVT);
}

UINT16 AVDT_SuspendReq(UINT8* p_handles, UINT8 num_handles) {
  return StartOrSuspend(p_handles, num_handles, AVDT_CCB_API_SUSPEND_REQ_EVT);
}

UINT16 AVDT_CloseReq(UINT8 handle) {
  return StreamEvent(handle, AVDT_SCB_API_CLOSE_REQ_EVT, nullptr);
}

UINT16 AVDT_ReconfigReq(UINT8 handle, tAVDT_CFG* p_cfg) {
  if (!p_cfg) return AVDT_BAD_PARAMS;
  p_cfg->psc_mask = 0;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.p_cfg = p_cfg;
  return StreamEvent(handle, AVDT_SCB_API_RECONFIG_REQ_EVT, &evt);
}

UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.err_code = error_code;
  evt.msg.err_param = category;
  evt.msg.label = label;
  evt.msg.sig_id = 5;
  return StreamEvent(handle, AVDT_SCB_API_RECONFIG_RSP_EVT, &evt);
}

UINT16 AVDT_SecurityReq(UINT8 handle, UINT8* p_data, UINT16 len) {
  if (p_data && len > AVDT_SEC_DATA_MAX) return AVDT_BAD_PARAMS;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.p_data = p_data;
  evt.msg.len = p_data ? len : 0;
  return StreamEvent(handle, AVDT_SCB_API_SECURITY_REQ_EVT, &evt);
}

UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8* p_data, UINT16 len) {
  if (p_data && len > AVDT_SEC_DATA_MAX) return AVDT_BAD_PARAMS;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.err_code = error_code;
  evt.msg.label = label;
  evt.msg.sig_id = 11;
  evt.msg.p_data = p_data;
  evt.msg.len = p_data ? len : 0;
  return StreamEvent(handle, AVDT_SCB_API_SECURITY_RSP_EVT, &evt);
}

UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay) {
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.seid = seid;
  evt.msg.delay = delay;
  return StreamEvent(handle, AVDT_SCB_API_DELAY_RPT_REQ_EVT, &evt);
}

UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  if (!p_scb) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return AVDT_BAD_HANDLE;
  }
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.apiwrite.p_buf = p_pkt;
  evt.apiwrite.time_stamp = time_stamp;
  evt.apiwrite.m_pt = m_pt;
  GKI_init_q(&evt.apiwrite.frag_q);
  avdt_scb_event(p_scb, AVDT_SCB_API_WRITE_REQ_EVT, &evt);
  return AVDT_SUCCESS;
}

UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8* p_data, UINT32 data_len, UINT32 time_stamp,
                         UINT8 m_pt, UINT8 marker) {
  UINT16 result = AVDT_SUCCESS;
  tAVDT_SCB* p_scb = nullptr;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  GKI_init_q(&evt.apiwrite.frag_q);
  do {
    if (data_len > 0xFFF3 || !p_data) {
      result = AVDT_BAD_PARAMS;
      break;
    }
    p_scb = avdt_scb_by_hdl(handle);
    if (!p_scb) {
      result = AVDT_BAD_HANDLE;
      break;
    }
    if (p_scb->p_pkt || !p_scb->p_ccb || !GKI_queue_is_empty(&p_scb->frag_q) || p_scb->frag_off ||
        !p_scb->curr_cfg.mux_tsid_media) {
      AVDT_TRACE_ERROR("p_scb->p_pkt=%p, p_scb->p_ccb=%p, IsQueueEmpty=%x, p_scb->frag_off=%x",
                       (void*)p_scb->p_pkt, (void*)p_scb->p_ccb, GKI_queue_is_empty(&p_scb->frag_q),
                       (unsigned)p_scb->frag_off);
      result = AVDT_ERR_BAD_STATE;
      break;
    }
    evt.apiwrite.p_data = p_data;
    evt.apiwrite.data_len = data_len;
    avdt_scb_queue_frags(p_scb, &evt.apiwrite.p_data, &evt.apiwrite.data_len, &evt.apiwrite.frag_q);
    if (GKI_queue_is_empty(&evt.apiwrite.frag_q)) {
      AVDT_TRACE_ERROR("AVDT_WriteDataReq out of GKI buffers");
      result = AVDT_ERR_BUSY;
      break;
    }
    evt.apiwrite.time_stamp = time_stamp;
    evt.apiwrite.m_pt = (UINT8)(m_pt | (marker << 7));
    avdt_scb_event(p_scb, AVDT_SCB_API_WRITE_REQ_EVT, &evt);
  } while (0);
  if (result != AVDT_SUCCESS) AVDT_TRACE_ERROR("*** AVDT_WriteDataReq failed result=%d", result);
  return result;
}

UINT16 AVDT_SendReport(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  if (!p_scb || !p_scb->p_ccb || !p_data) return AVDT_BAD_PARAMS;
  if (!((type == AVDT_RTCP_PT_SR && p_scb->cs.tsep == AVDT_TSEP_SRC) ||
        (type == AVDT_RTCP_PT_RR && p_scb->cs.tsep == AVDT_TSEP_SNK) || type == AVDT_RTCP_PT_SDES))
    return AVDT_BAD_PARAMS;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb);
  if (!p_tbl || p_tbl->state != AVDT_AD_ST_OPEN) return AVDT_NO_RESOURCES;
  BT_HDR* p_buf = avdt_scb_bld_report(p_scb, type, p_data, p_tbl->peer_mtu);
  if (!p_buf) return AVDT_NO_RESOURCES;
  if (avdt_ad_write_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb, p_buf) == L2CAP_DW_FAILED)
    return AVDT_NO_RESOURCES;
  return AVDT_SUCCESS;
}

UINT16 AVDT_WriteMultiAv(UINT16 arg) {
  return arg;
}

UINT16 AVDT_GetSignalChannel(UINT8 handle, BD_ADDR bd_addr) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  tAVDT_CCB* p_ccb = p_scb && p_scb->p_ccb ? p_scb->p_ccb : nullptr;
  if (!p_ccb && bd_addr) p_ccb = avdt_ccb_by_bd(bd_addr);
  if (!p_ccb) return 0;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_SIG, p_ccb, nullptr);
  return p_tbl ? avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_ccb)][0].lcid : 0;
}

UINT16 AVDT_GetL2CapChannel(UINT8 handle) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(handle);
  if (!p_scb || !p_scb->p_ccb) return 0;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
  return p_tbl ? avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_scb->p_ccb)][p_tbl->tcid].lcid : 0;
}

void avdt_process_timeout(TIMER_LIST_ENT* p_tle) {
  static const UINT8 ccb_evt[] = {AVDT_CCB_RET_TOUT_EVT, AVDT_CCB_RSP_TOUT_EVT,
                                  AVDT_CCB_IDLE_TOUT_EVT};
  if (p_tle->event >= BTU_TTYPE_AVDT_CCB_RET && p_tle->event <= BTU_TTYPE_AVDT_CCB_IDLE) {
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx((UINT8)p_tle->param);
    if (!p_ccb || !p_ccb->allocated) return;
    tAVDT_CCB_EVT evt;
    memset(&evt, 0, sizeof(evt));
    evt.err_code = AVDT_ERR_TIMEOUT;
    avdt_ccb_event(p_ccb, ccb_evt[p_tle->event - BTU_TTYPE_AVDT_CCB_RET], &evt);
  } else if (p_tle->event == BTU_TTYPE_AVDT_SCB_TC) {
    tAVDT_SCB* p_scb = avdt_scb_by_hdl((UINT8)p_tle->param);
    if (p_scb) avdt_scb_event(p_scb, AVDT_SCB_TC_TOUT_EVT, nullptr);
  }
}
