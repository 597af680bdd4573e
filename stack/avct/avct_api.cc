// AVCTP API: registration, connections, browsing and sending.
#include <string.h>

#include "avct_int.h"
#include "btm_api.h"

tAVCT_CB avct_cb;

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask) {
  L2CA_Register(AVCT_PSM, const_cast<tL2CAP_APPL_INFO*>(&avct_l2c_appl));
  BTM_SetSecurityLevel(TRUE, "", AVCT_SEC_SERVICE, sec_mask, AVCT_PSM, AVCT_SEC_PROTO, 0);
  BTM_SetSecurityLevel(FALSE, "", AVCT_SEC_SERVICE, sec_mask, AVCT_PSM, AVCT_SEC_PROTO, 0);
  memset(&avct_cb, 0, sizeof(avct_cb));
  L2CA_Register(AVCT_BR_PSM, const_cast<tL2CAP_APPL_INFO*>(&avct_l2c_br_appl));
  BTM_SetSecurityLevel(TRUE, "", AVCT_SEC_SERVICE_BR, sec_mask, AVCT_BR_PSM, AVCT_SEC_PROTO, 0);
  BTM_SetSecurityLevel(FALSE, "", AVCT_SEC_SERVICE_BR, sec_mask, AVCT_BR_PSM, AVCT_SEC_PROTO, 0);
  avct_cb.mtu = mtu < AVCT_MIN_CONTROL_MTU ? AVCT_MIN_CONTROL_MTU : mtu;
  avct_cb.mtu_br = mtu_br < AVCT_MIN_BROWSE_MTU ? AVCT_MIN_BROWSE_MTU : mtu_br;
  avct_cb.trace_level = BT_TRACE_LEVEL_WARNING;
  AVCT_TRACE_API("AVCT_Register");
}

void AVCT_Deregister(void) {
  AVCT_TRACE_API("AVCT_Deregister");
  L2CA_Deregister(AVCT_PSM);
}

tAVCT_RESULT AVCT_CreateConn(UINT8* p_handle, const tAVCT_CONN_PARAMS* p_cc, BD_ADDR peer_addr) {
  AVCT_TRACE_API("AVCT_CreateConn: %d, control:%d", p_cc->role, p_cc->control);
  tAVCT_CCB* p_ccb = avct_ccb_alloc(p_cc);
  if (!p_ccb) return AVCT_NO_RESOURCES;
  *p_handle = avct_ccb_to_idx(p_ccb);
  if (p_cc->role == AVCT_ACP) return AVCT_SUCCESS;
  tAVCT_LCB* p_lcb = avct_lcb_by_bd(peer_addr);
  if (!p_lcb) p_lcb = avct_lcb_alloc(peer_addr);
  if (!p_lcb) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
    return AVCT_NO_RESOURCES;
  }
  if (avct_lcb_has_pid(p_lcb, p_cc->pid)) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
    return AVCT_PID_IN_USE;
  }
  p_ccb->p_lcb = p_lcb;
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_lcb_event(p_lcb, AVCT_LCB_UL_BIND_EVT, &evt);
  return AVCT_SUCCESS;
}

tAVCT_RESULT AVCT_RemoveConn(UINT8 handle) {
  AVCT_TRACE_API("AVCT_RemoveConn");
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (!p_ccb) return AVCT_BAD_HANDLE;
  if (!p_ccb->p_lcb) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
    return AVCT_SUCCESS;
  }
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_lcb_event(p_ccb->p_lcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
  return AVCT_SUCCESS;
}

tAVCT_RESULT AVCT_CreateBrowse(UINT8 handle, UINT8 role) {
  AVCT_TRACE_API("AVCT_CreateBrowse: %d", role);
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (!p_ccb) return AVCT_BAD_HANDLE;
  p_ccb->browse = TRUE;
  if (role != AVCT_INT) return AVCT_SUCCESS;
  if (!p_ccb->p_lcb) return AVCT_NOT_OPEN;
  tAVCT_BCB* p_bcb = avct_bcb_by_lcb(p_ccb->p_lcb);
  p_bcb->allocated = (UINT8)(p_ccb->p_lcb - avct_cb.lcb + 1);
  p_ccb->p_bcb = p_bcb;
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_BIND_EVT, &evt);
  return AVCT_SUCCESS;
}

tAVCT_RESULT AVCT_RemoveBrowse(UINT8 handle) {
  AVCT_TRACE_API("AVCT_RemoveBrowse");
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (!p_ccb) return AVCT_BAD_HANDLE;
  if (p_ccb->p_bcb) {
    tAVCT_LCB_EVT evt;
    evt.p_ccb = p_ccb;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
  }
  return AVCT_SUCCESS;
}

UINT16 AVCT_GetPeerMtu(UINT8 handle) {
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  return (p_ccb && p_ccb->p_lcb) ? p_ccb->p_lcb->peer_mtu : L2CAP_DEFAULT_MTU;
}

UINT16 AVCT_GetBrowseMtu(UINT8 handle) {
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  return (p_ccb && p_ccb->p_bcb) ? p_ccb->p_bcb->peer_mtu : AVCT_MIN_BROWSE_MTU;
}

tAVCT_RESULT AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_msg) {
  AVCT_TRACE_API("AVCT_MsgReq");
  if (!p_msg) return AVCT_NO_RESOURCES;
  AVCT_TRACE_API("len: %d", p_msg->len);
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (!p_ccb) {
    GKI_freebuf(p_msg);
    return AVCT_BAD_HANDLE;
  }
  if (!p_ccb->p_lcb) {
    GKI_freebuf(p_msg);
    return AVCT_NOT_OPEN;
  }
  tAVCT_LCB_EVT evt;
  evt.ul_msg.p_buf = p_msg;
  evt.ul_msg.p_ccb = p_ccb;
  evt.ul_msg.label = label;
  evt.ul_msg.cr = cr;
  if (p_msg->layer_specific == AVCT_DATA_BROWSE) {
    if (!p_ccb->p_bcb && p_ccb->browse) p_ccb->p_bcb = avct_bcb_by_lcb(p_ccb->p_lcb);
    if (!p_ccb->p_bcb) {
      GKI_freebuf(p_msg);
      return AVCT_BAD_HANDLE;
    }
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_MSG_EVT, &evt);
  } else {
    avct_lcb_event(p_ccb->p_lcb, AVCT_LCB_UL_MSG_EVT, &evt);
  }
  return AVCT_SUCCESS;
}
