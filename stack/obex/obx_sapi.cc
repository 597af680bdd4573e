// OBEX server interface: starting and stopping servers, suspended
// sessions, and the response operations with which profiles answer.
#include <string.h>

#include "hci_api.h"
#include "obx_int.h"
#include "port_api.h"

namespace {

bool valid_psm(UINT16 psm) {
  return (psm & 0x0001) && !(psm & 0x0100);
}

// Prepends the response prefix and the engine's headers and feeds the
// machine; the packet stays with the caller when the state refuses it.
tOBX_STATUS feed_rsp(tOBX_SR_SESS_CB* p_scb, UINT8 event, UINT8 api_evt, const UINT8* b, UINT16 n,
                     BT_HDR* p_pkt) {
  if (!obx_ssm_accepts(p_scb, event)) {
    OBX_TRACE_WARNING("response %s refused in state %s", obx_sr_get_event_name(event),
                      obx_sr_get_state_name(p_scb->state));
    return OBX_BAD_STATE;
  }
  BT_HDR* p = obx_sr_prepend_msg(p_pkt, b, n);
  if (!p) return OBX_NO_RESOURCES;
  p->event = api_evt;
  obx_ssm_event(p_scb, event, p);
  return OBX_SUCCESS;
}

}  // namespace

tOBX_STATUS obx_prepend_rsp_msg(tOBX_HANDLE shandle, UINT8 event, UINT8 rsp_code, BT_HDR* p_pkt) {
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(shandle);
  if (!p_scb) return OBX_BAD_HANDLE;
  if (!obx_ssm_accepts(p_scb, event)) return OBX_BAD_STATE;
  UINT8 b[8];
  UINT16 n = 3;
  b[0] = (UINT8)(rsp_code | OBX_FINAL);
  if (p_scb->sess_st == OBX_SESS_ACTIVE || p_scb->sess_st == OBX_SESS_SUSPEND_PENDING) {
    b[n++] = OBX_HI_SESSION_SN;
    b[n++] = (UINT8)(p_scb->ssn + 1);
  }
  if (event == OBX_DISCNT_CFM_SEVT) p_scb->conn_id = 0;
  if (p_scb->srm & OBX_SRM_REQING) {
    p_scb->srm &= (UINT8)~OBX_SRM_REQING;
    if ((rsp_code & 0x7F) == OBX_RSP_CONTINUE) {
      p_scb->srm |= OBX_SRM_ENGAGE;
      b[n++] = OBX_HI_SRM;
      b[n++] = OBX_SRM_ENABLE;
      if (event == OBX_PUT_CFM_SEVT) p_scb->srm |= OBX_SRM_NEXT;
    }
  }
  return feed_rsp(p_scb, event, (UINT8)(event + 1), b, n, p_pkt);
}

tOBX_STATUS OBX_StartServer(tOBX_SERVER_PARAMS* p_params, tOBX_HANDLE* p_handle) {
  if (!p_params || !p_handle) return OBX_BAD_PARAMS;
  if (p_params->max_sessions > OBX_MAX_SR_SESSION) {
    OBX_TRACE_ERROR("OBX_StartServer bad max_sessions:%d (1-%d)", p_params->max_sessions,
                    OBX_MAX_SR_SESSION);
    return OBX_BAD_PARAMS;
  }
  if (p_params->scn == 0 && !valid_psm(p_params->psm)) {
    OBX_TRACE_ERROR("OBX_StartServer bad scn:%d and psm:0x%x", p_params->scn, p_params->psm);
    return OBX_BAD_PARAMS;
  }
  if (p_params->p_target && p_params->p_target->len > OBX_MAX_TARGET_LEN) return OBX_BAD_PARAMS;
  tOBX_HANDLE handle = obx_sr_alloc_cb(p_params);
  if (!handle) return OBX_NO_RESOURCES;
  tOBX_SR_CB* p_cb = obx_sr_get_cb(handle);
  tOBX_SR_SESS_CB* first = &obx_cb.sr_sess[p_cb->sess[0] - 1];
  first->ll_cb.rx_mtu = p_params->mtu;
  if (p_params->scn) {
    static const BD_ADDR any = {0, 0, 0, 0, 0, 0};
    tOBX_STATUS st = obx_open_port(&first->ll_cb, any, p_params->scn);
    if (st != OBX_SUCCESS) {
      if (p_cb->psm) AMP_Deregister(p_cb->psm);
      obx_sr_free_cb(handle);
      return st;
    }
  } else {
    if (first->ll_cb.rx_mtu < OBX_MIN_MTU) first->ll_cb.rx_mtu = OBX_MIN_MTU;
    if (first->ll_cb.rx_mtu > OBX_MAX_MTU) first->ll_cb.rx_mtu = OBX_MAX_MTU;
  }
  for (UINT8 i = 1; i < p_cb->num_sess; i++)
    obx_cb.sr_sess[p_cb->sess[i] - 1].ll_cb.rx_mtu = first->ll_cb.rx_mtu;
  if (p_params->authenticate) {
    p_cb->p_auth = (tOBX_AUTH_PARAMS*)GKI_getbuf(sizeof(tOBX_AUTH_PARAMS));
    if (!p_cb->p_auth) {
      if (first->ll_cb.port_handle) RFCOMM_RemoveServer(first->ll_cb.port_handle);
      if (p_cb->psm) AMP_Deregister(p_cb->psm);
      obx_sr_free_cb(handle);
      return OBX_NO_RESOURCES;
    }
    memset(p_cb->p_auth, 0, sizeof *p_cb->p_auth);
    p_cb->p_auth->auth_option = p_params->auth_option;
    UINT8 rl = p_params->p_realm ? p_params->realm_len : 0;
    if (rl > OBX_MAX_REALM_LEN) rl = OBX_MAX_REALM_LEN;
    p_cb->p_auth->realm_len = rl;
    p_cb->p_auth->realm_charset = p_params->realm_charset;
    if (rl) memcpy(p_cb->p_auth->realm, p_params->p_realm, rl);
  }
  if (!p_params->p_target) {
    p_cb->target_len = 0;
  } else if (p_params->p_target->len == 0) {
    p_cb->target_len = 0xFF;
  } else {
    p_cb->target_len = p_params->p_target->len;
    memcpy(p_cb->target, p_params->p_target->target, p_cb->target_len);
  }
  p_cb->p_cback = p_params->p_cback;
  first->state = OBX_SS_NOT_CONNECTED;
  for (UINT8 i = 1; i < p_cb->num_sess; i++)
    obx_cb.sr_sess[p_cb->sess[i] - 1].state = OBX_SS_NOT_CONNECTED;
  *p_handle = first->ll_cb.handle;
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle) {
  tOBX_SR_CB* p_cb = obx_sr_get_cb(handle);
  if (!p_cb) return OBX_BAD_HANDLE;
  if (p_cb->p_suspend) {
    for (UINT8 i = 0; i < p_cb->max_suspend; i++) obx_stop_timer(&p_cb->p_suspend[i].timer);
    GKI_freebuf(p_cb->p_suspend);
    p_cb->p_suspend = nullptr;
  }
  for (UINT8 i = 0; i < p_cb->num_sess; i++) {
    tOBX_SR_SESS_CB* s = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    if (s->ll_cb.port_handle && s->ll_cb.tx_mtu && s->ll_cb.p_send_fn) {
      BT_HDR* p = obx_build_dummy_rsp(s, OBX_RSP_SERVICE_UNAVAILABLE);
      if (p) {
        p->event = OBX_DISCONNECT_RSP_EVT;
        obx_sa_snd_rsp(s, p);
      }
    }
    if (s->ll_cb.port_handle && !obx_is_l2c(&s->ll_cb))
      RFCOMM_RemoveServer(s->ll_cb.port_handle);
    else if (s->ll_cb.port_handle)
      s->ll_cb.p_close_fn(s->ll_cb.port_handle);
  }
  if (p_cb->psm) AMP_Deregister(p_cb->psm);
  obx_sr_free_cb(handle);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_AddSuspendedSession(tOBX_HANDLE shandle, const BD_ADDR peer_addr,
                                    const UINT8* p_sess_info, UINT32 timeout, UINT8 ssn,
                                    UINT32 offset) {
  tOBX_SR_CB* p_cb = obx_sr_get_cb(shandle);
  if (!p_cb || !p_sess_info || !p_cb->max_suspend) return OBX_BAD_HANDLE;
  if (!p_cb->p_suspend) {
    UINT16 size = (UINT16)(sizeof(tOBX_SPND_CB) * p_cb->max_suspend);
    p_cb->p_suspend = (tOBX_SPND_CB*)GKI_getbuf(size);
    if (!p_cb->p_suspend) return OBX_SUCCESS;
    memset(p_cb->p_suspend, 0, size);
  }
  tOBX_SPND_CB* e = nullptr;
  for (UINT8 i = 0; i < p_cb->max_suspend && !e; i++) {
    tOBX_SPND_CB* s = &p_cb->p_suspend[i];
    if (!s->state || !memcmp(s->peer_addr, peer_addr, BD_ADDR_LEN)) e = s;
  }
  if (!e) {
    for (UINT8 i = 0; i < p_cb->max_suspend && !e; i++)
      if (!p_cb->p_suspend[i].timer.param) e = &p_cb->p_suspend[i];
  }
  if (!e) {
    UINT32 least = 0xFFFFFFFFu;
    for (UINT8 i = 0; i < p_cb->max_suspend; i++) {
      UINT32 left = btu_remaining_time(&p_cb->p_suspend[i].timer);
      if (!e || left < least) {
        least = left;
        e = &p_cb->p_suspend[i];
      }
    }
    OBX_TRACE_DEBUG("reuse entry [%d]", (int)(e - p_cb->p_suspend));
  }
  obx_stop_timer(&e->timer);
  memcpy(e->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE);
  e->state = p_sess_info[OBX_SESSION_INFO_ST_IDX] ? p_sess_info[OBX_SESSION_INFO_ST_IDX] : 0x7F;
  e->ssn = ssn;
  e->offset = offset;
  memcpy(e->peer_addr, peer_addr, BD_ADDR_LEN);
  e->timer.param = 0;
  if (timeout != OBX_INFINITE_TIMEOUT) {
    e->timer.param = 1;
    btu_start_timer(&e->timer, BTU_TTYPE_OBX_SVR_SESS_TO, timeout);
  }
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(shandle);
  if (!p_scb) {
    OBX_TRACE_DEBUG("OBX_ConnectRsp Bad Handle: 0x%x", shandle);
    return OBX_BAD_HANDLE;
  }
  tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  UINT8 b[16];
  UINT16 n = 7;
  UINT16 mtu = p_scb->ll_cb.rx_mtu;
  b[0] = (UINT8)(rsp_code | OBX_FINAL);
  b[3] = OBX_VERSION;
  b[4] = 0;
  b[5] = (UINT8)(mtu >> 8);
  b[6] = (UINT8)mtu;
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    b[n++] = OBX_HI_SESSION_SN;
    b[n++] = (UINT8)(p_scb->ssn + 1);
  }
  if ((rsp_code & 0x7F) == OBX_RSP_OK && p_scb->conn_id) {
    b[n++] = OBX_HI_CONN_ID;
    obx_put_be32(b + n, p_scb->conn_id);
    n = (UINT16)(n + 4);
  }
  if (!obx_ssm_accepts(p_scb, OBX_CONNECT_CFM_SEVT)) return OBX_BAD_STATE;
  BT_HDR* p = obx_sr_prepend_msg(p_pkt, b, n);
  if (!p) return OBX_NO_RESOURCES;
  p->event = OBX_CONNECT_RSP_EVT;
  if (p_cb && p_cb->target_len && p_cb->target_len != 0xFF && !OBX_CheckHdr(p, OBX_HI_WHO)) {
    OBX_AddWhoHdr(p, p_cb->target, p_cb->target_len);
    obx_adjust_packet_len(p);
  }
  obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_SessionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, UINT8 ssn, UINT32 offset,
                           BT_HDR* p_pkt) {
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(shandle);
  if (!p_scb) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return OBX_BAD_HANDLE;
  }
  if ((rsp_code & 0x7F) == OBX_RSP_OK) {
    switch (p_scb->sess_st) {
      case OBX_SESS_SUSPEND: {
        p_scb->sess_st = OBX_SESS_SUSPENDED;
        tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
        (void)p_cb;
        OBX_AddSuspendedSession(p_scb->handle, p_scb->peer_addr, p_scb->sess_info,
                                obx_get_be32(p_scb->sess_info + OBX_SESSION_INFO_TO_IDX), ssn,
                                offset);
        break;
      }
      case OBX_SESS_CLOSE:
        p_scb->sess_st = OBX_SESS_NONE;
        break;
      case OBX_SESS_CREATE:
      case OBX_SESS_RESUME:
        if (p_pkt) GKI_freebuf(p_pkt);
        OBX_TRACE_WARNING("OBX_SessionRsp do not need to be called for CREATE and RESUME");
        return OBX_SUCCESS;
      default:
        break;
    }
  }
  BT_HDR* p = OBX_HdrInit(shandle, GKI_BUF2_SIZE);
  if (!p) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return OBX_NO_RESOURCES;
  }
  UINT8 b[3] = {(UINT8)(rsp_code | OBX_FINAL), 0, 0};
  if (p_pkt && p_pkt->len && p_pkt->len <= p->layer_specific) {
    memcpy(obx_pkt_data(p), obx_pkt_data(p_pkt), p_pkt->len);
    p->len = p_pkt->len;
    p->layer_specific = (UINT16)(p->layer_specific - p_pkt->len);
  }
  if (p_pkt) GKI_freebuf(p_pkt);
  p = obx_sr_prepend_msg(p, b, 3);
  if (!p) return OBX_NO_RESOURCES;
  p->event = OBX_SESSION_RSP_EVT;
  if (!obx_ssm_accepts(p_scb, OBX_SESSION_CFM_SEVT)) {
    GKI_freebuf(p);
    return p_scb->sess_st == OBX_SESS_NONE ? OBX_SUCCESS : OBX_BAD_STATE;
  }
  obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_prepend_rsp_msg(shandle, OBX_DISCNT_CFM_SEVT, rsp_code, p_pkt);
}
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_prepend_rsp_msg(shandle, OBX_PUT_CFM_SEVT, rsp_code, p_pkt);
}
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_prepend_rsp_msg(shandle, OBX_GET_CFM_SEVT, rsp_code, p_pkt);
}
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_prepend_rsp_msg(shandle, OBX_SETPATH_CFM_SEVT, rsp_code, p_pkt);
}
tOBX_STATUS OBX_ActionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_prepend_rsp_msg(shandle, OBX_ACTION_CFM_SEVT, rsp_code, p_pkt);
}
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_prepend_rsp_msg(shandle, OBX_ABORT_CFM_SEVT, rsp_code, p_pkt);
}
