// GAP connection-oriented channels over the channel-manager front end.
#include <string.h>

#include "bt_trace.h"
#include "btm_api.h"
#include "gap_int.h"

namespace {

enum : UINT8 {
  GAP_CCB_STATE_IDLE = 0,
  GAP_CCB_STATE_LISTENING = 1,
  GAP_CCB_STATE_CONN_SETUP = 2,
  GAP_CCB_STATE_CFG_SETUP = 3,
  GAP_CCB_STATE_CONNECTED = 5,
};

#define GAP_CCB_FLAGS_IS_ORIG 0x01
#define GAP_CCB_FLAGS_HIS_CFG_DONE 0x02
#define GAP_CCB_FLAGS_MY_CFG_DONE 0x04
#define GAP_CCB_FLAGS_SEC_DONE 0x08
#define GAP_CCB_FLAGS_CONN_DONE 0x0E

#define GAP_MAX_MTU 1691
#define GAP_POOL_ID GKI_POOL_ID_3
#define GAP_ERTM_POOL_ID GKI_POOL_ID_3

const tAMP_UUID gap_service_uuid = {2, {0x0002}};

tGAP_CONN& gap_conn = gap_cb.conn;

void gap_connect_ind(const BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result);
void gap_config_ind(UINT16 l2cap_cid, tL2CAP_CONFIG_PARAMS* p_cfg);
void gap_config_cfm(UINT16 l2cap_cid, tL2CAP_CONFIG_PARAMS* p_cfg);
void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
void gap_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg);
void gap_congestion_ind(UINT16 lcid, BOOLEAN is_congested);

void ensure_init(void) {
  if (!gap_conn.reg_info.pAMP_ConfigInd_Cb) gap_conn_init();
}

tGAP_CCB* find_ccb_by_handle(UINT16 handle) {
  if (handle >= GAP_MAX_CONNECTIONS) return nullptr;
  tGAP_CCB* p = &gap_conn.ccb_pool[handle];
  return p->con_state == GAP_CCB_STATE_IDLE ? nullptr : p;
}

tGAP_CCB* find_ccb_by_cid(UINT16 cid) {
  for (auto& c : gap_conn.ccb_pool) {
    if (c.con_state != GAP_CCB_STATE_IDLE && c.connection_id == cid) return &c;
  }
  return nullptr;
}

tGAP_CCB* allocate_ccb(void) {
  for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; i++) {
    tGAP_CCB* p = &gap_conn.ccb_pool[i];
    if (p->con_state != GAP_CCB_STATE_IDLE) continue;
    memset(p, 0, sizeof(*p));
    GKI_init_q(&p->tx_queue);
    GKI_init_q(&p->rx_queue);
    p->gap_handle = i;
    p->rem_mtu_size = GAP_MAX_MTU;
    return p;
  }
  return nullptr;
}

void free_queue(BUFFER_Q* q) {
  while (!GKI_queue_is_empty(q)) GKI_freebuf(GKI_dequeue(q));
}

void release_ccb(tGAP_CCB* p_ccb) {
  p_ccb->rx_queue_size = 0;
  GKI_disable();
  free_queue(&p_ccb->rx_queue);
  GKI_enable();
  free_queue(&p_ccb->tx_queue);
  p_ccb->con_state = GAP_CCB_STATE_IDLE;
  if (p_ccb->psm == 0) return;  // never registered
  for (auto& c : gap_conn.ccb_pool) {
    if (c.con_state != GAP_CCB_STATE_IDLE && c.psm == p_ccb->psm) return;
  }
  BTM_SecClrService(p_ccb->service_id);
  AMP_Deregister(p_ccb->psm);
}

void notify(tGAP_CCB* p_ccb, UINT16 event) {
  if (p_ccb->p_callback) p_ccb->p_callback(p_ccb->gap_handle, event);
}

void close_and_release(tGAP_CCB* p_ccb) {
  notify(p_ccb, GAP_EVT_CONN_CLOSED);
  release_ccb(p_ccb);
}

void checks_con_flags(tGAP_CCB* p_ccb) {
  GAP_TRACE_EVENT("gap_checks_con_flags conn_flags:0x%x, ", p_ccb->con_flags);
  if ((p_ccb->con_flags & GAP_CCB_FLAGS_CONN_DONE) == GAP_CCB_FLAGS_CONN_DONE &&
      p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
    p_ccb->con_state = GAP_CCB_STATE_CONNECTED;
    notify(p_ccb, GAP_EVT_CONN_OPENED);
  }
}

void sec_check_complete(const BD_ADDR, void* p_ref_data, UINT8 res) {
  tGAP_CCB* p_ccb = (tGAP_CCB*)p_ref_data;
  GAP_TRACE_EVENT("gap_sec_check_complete conn_state:%d, conn_flags:0x%x, status:%d",
                  p_ccb->con_state, p_ccb->con_flags, res);
  if (p_ccb->con_state == GAP_CCB_STATE_IDLE) return;
  if (res != 0) {
    // A refused channel goes down and its user learns of it.
    AMP_DisconnectReq(p_ccb->connection_id);
    close_and_release(p_ccb);
    return;
  }
  p_ccb->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
  checks_con_flags(p_ccb);
}

// Starts the access check; false when it already refused and released the block.
BOOLEAN start_sec_check(tGAP_CCB* p_ccb, BOOLEAN is_originator) {
  UINT16 cid = p_ccb->connection_id;
  btm_sec_mx_access_request(p_ccb->rem_dev_address, p_ccb->psm, is_originator, BTM_SEC_PROTO_L2CAP,
                            0, sec_check_complete, p_ccb);
  return p_ccb->con_state != GAP_CCB_STATE_IDLE && p_ccb->connection_id == cid;
}

void send_config(tGAP_CCB* p_ccb) {
  AMP_ConfigReq(p_ccb->connection_id, &p_ccb->cfg);
}

void drain(tGAP_CCB* p_ccb, UINT16* p_status) {
  while (!p_ccb->is_congested) {
    BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&p_ccb->tx_queue);
    if (!p_buf) return;
    UINT8 r = AMP_DataWrite(p_ccb->connection_id, p_buf);
    if (r == L2CAP_DW_CONGESTED) {
      p_ccb->is_congested = TRUE;
      return;
    }
    if (r == L2CAP_DW_FAILED) {
      if (p_status) *p_status = GAP_ERR_BAD_STATE;
      return;
    }
  }
}

void gap_connect_ind(const BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  tGAP_CCB* p_ccb = nullptr;
  for (auto& c : gap_conn.ccb_pool) {
    if (c.con_state == GAP_CCB_STATE_LISTENING && c.psm == psm &&
        (!c.rem_addr_specified || memcmp(c.rem_dev_address, bd_addr, BD_ADDR_LEN) == 0)) {
      p_ccb = &c;
      break;
    }
  }
  if (!p_ccb) {
    GAP_TRACE_WARNING("*******");
    GAP_TRACE_WARNING("WARNING: GAP Conn Indication for Unexpected Bd Addr...Disconnecting");
    GAP_TRACE_WARNING("*******");
    AMP_DisconnectReq(l2cap_cid);
    return;
  }
  p_ccb->con_state = GAP_CCB_STATE_CFG_SETUP;
  memcpy(p_ccb->rem_dev_address, bd_addr, BD_ADDR_LEN);
  p_ccb->connection_id = l2cap_cid;
  AMP_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0, &p_ccb->ertm_info,
                 &gap_service_uuid);
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP conn ind, CID: 0x%x", l2cap_cid);
  if (!start_sec_check(p_ccb, FALSE)) return;
  send_config(p_ccb);
}

void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tGAP_CCB* p_ccb = find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) return;
  if (result == L2CAP_CONN_OK && p_ccb->con_state == GAP_CCB_STATE_CONN_SETUP) {
    if (!(p_ccb->con_flags & GAP_CCB_FLAGS_SEC_DONE) && !start_sec_check(p_ccb, TRUE)) return;
    p_ccb->con_state = GAP_CCB_STATE_CFG_SETUP;
    send_config(p_ccb);
    return;
  }
  if (result == L2CAP_CONN_PENDING) return;
  close_and_release(p_ccb);
}

void gap_config_ind(UINT16 l2cap_cid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  tGAP_CCB* p_ccb = find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) return;
  UINT16 local_mtu = GAP_MAX_MTU;
  if (p_ccb->cfg.fcr_present && p_ccb->cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) {
    UINT8 pool =
        p_ccb->ertm_info.user_tx_pool_id == 0xFF ? GKI_POOL_ID_3 : p_ccb->ertm_info.user_tx_pool_id;
    UINT16 size = GKI_get_pool_bufsize(pool);
    local_mtu = size > 23 ? (UINT16)(size - 23) : 0;
  }
  // A peer that offers no MTU takes L2CAP's default; L2CAP drops anything
  // longer, so writes must be cut to it.
  UINT16 peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  p_ccb->rem_mtu_size = peer_mtu <= local_mtu ? peer_mtu : local_mtu;
  p_cfg->flush_to_present = FALSE;
  p_cfg->mtu_present = FALSE;
  p_cfg->ext_flow_spec_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  AMP_ConfigRsp(l2cap_cid, p_cfg);
  p_ccb->con_flags |= GAP_CCB_FLAGS_HIS_CFG_DONE;
  checks_con_flags(p_ccb);
}

void gap_config_cfm(UINT16 l2cap_cid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  tGAP_CCB* p_ccb = find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    close_and_release(p_ccb);
    return;
  }
  p_ccb->con_flags |= GAP_CCB_FLAGS_MY_CFG_DONE;
  if (p_ccb->cfg.fcr_present)
    p_ccb->cfg.fcr.mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  else
    p_ccb->cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
  checks_con_flags(p_ccb);
}

void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  tGAP_CCB* p_ccb = find_ccb_by_cid(l2cap_cid);
  if (ack_needed) AMP_DisconnectRsp(l2cap_cid);
  if (!p_ccb) return;
  close_and_release(p_ccb);
}

void gap_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg) {
  tGAP_CCB* p_ccb = find_ccb_by_cid(l2cap_cid);
  if (!p_ccb || p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
    GKI_freebuf(p_msg);
    return;
  }
  GKI_disable();
  GKI_enqueue(&p_ccb->rx_queue, p_msg);
  p_ccb->rx_queue_size += p_msg->len;
  GKI_enable();
  notify(p_ccb, GAP_EVT_CONN_DATA_AVAIL);
}

void gap_congestion_ind(UINT16 lcid, BOOLEAN is_congested) {
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP Is Congested (%d), CID: 0x%x", is_congested, lcid);
  tGAP_CCB* p_ccb = find_ccb_by_cid(lcid);
  if (!p_ccb) return;
  p_ccb->is_congested = is_congested;
  if (is_congested) {
    notify(p_ccb, GAP_EVT_CONN_CONGESTED);
    return;
  }
  notify(p_ccb, GAP_EVT_CONN_UNCONGESTED);
  drain(p_ccb, nullptr);
}

}  // namespace

void gap_conn_init(void) {
  memset(&gap_conn, 0, sizeof(gap_conn));
  tAMP_APPL_CBACKS& r = gap_conn.reg_info;
  r.pAMP_ConnectInd_Cb = gap_connect_ind;
  r.pAMP_ConnectCfm_Cb = gap_connect_cfm;
  r.pAMP_ConfigInd_Cb = gap_config_ind;
  r.pAMP_ConfigCfm_Cb = gap_config_cfm;
  r.pAMP_DisconnectInd_Cb = gap_disconnect_ind;
  r.pAMP_DataInd_Cb = gap_data_ind;
  r.pAMP_CongestionStatus_Cb = gap_congestion_ind;
}

UINT16 GAP_ConnOpen(const char* p_serv_name, UINT8 service_id, BOOLEAN is_server,
                    const BD_ADDR p_rem_bda, UINT16 psm, const tL2CAP_CONFIG_PARAMS* p_cfg,
                    UINT16 security, UINT8 chan_mode_mask, tGAP_CONN_CBACK* p_cb) {
  ensure_init();
  GAP_TRACE_EVENT("GAP_CONN - Open Request");
  tGAP_CCB* p_ccb = allocate_ccb();
  if (!p_ccb) return GAP_INVALID_HANDLE;
  static const BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (p_rem_bda) {
    p_ccb->rem_addr_specified = memcmp(p_rem_bda, any, BD_ADDR_LEN) != 0;
    memcpy(p_ccb->rem_dev_address, p_rem_bda, BD_ADDR_LEN);
  } else if (!is_server) {
    return GAP_INVALID_HANDLE;  // the block stays idle
  }
  if (!is_server && !p_ccb->rem_addr_specified) {
    GAP_TRACE_ERROR("GAP ERROR: Client must specify a remote BD ADDR to connect to!");
    return GAP_INVALID_HANDLE;
  }
  if (p_cfg) p_ccb->cfg = *p_cfg;
  p_ccb->p_callback = p_cb;
  gap_conn.reg_info.pAMP_ConnectInd_Cb = is_server ? gap_connect_ind : nullptr;
  UINT16 reg_psm = AMP_Register(psm, &gap_conn.reg_info, 0x80000005u);
  if (reg_psm == 0) {
    GAP_TRACE_ERROR("GAP_ConnOpen: Failure registering PSM 0x%04x", psm);
    return GAP_INVALID_HANDLE;
  }
  p_ccb->psm = reg_psm;
  p_ccb->con_state = is_server ? GAP_CCB_STATE_LISTENING : GAP_CCB_STATE_CONN_SETUP;
  p_ccb->service_id = service_id;
  if (!BTM_SetSecurityLevel(!is_server, p_serv_name, service_id, security, reg_psm, 0, 0)) {
    GAP_TRACE_ERROR("GAP_CONN - Security Error");
    release_ccb(p_ccb);
    return GAP_INVALID_HANDLE;
  }
  p_ccb->ertm_info.preferred_mode = L2CAP_FCR_BASIC_MODE;
  p_ccb->ertm_info.user_rx_pool_id = p_ccb->ertm_info.user_tx_pool_id = GKI_POOL_ID_3;
  p_ccb->ertm_info.fcr_rx_pool_id = p_ccb->ertm_info.fcr_tx_pool_id = GKI_POOL_ID_3;
  if (p_ccb->cfg.fcr_present) {
    p_ccb->ertm_info.preferred_mode = p_ccb->cfg.fcr.mode;
    p_ccb->ertm_info.user_rx_pool_id = GAP_ERTM_POOL_ID;
    p_ccb->ertm_info.user_tx_pool_id = GAP_ERTM_POOL_ID;
    p_ccb->ertm_info.fcr_rx_pool_id = 0xFF;
    p_ccb->ertm_info.fcr_tx_pool_id = 0xFF;
  }
  p_ccb->ertm_info.allowed_modes = chan_mode_mask ? chan_mode_mask : L2CAP_FCR_CHAN_OPT_BASIC;
  if (is_server) return p_ccb->gap_handle;  // incoming security is checked per connection
  p_ccb->con_flags = GAP_CCB_FLAGS_IS_ORIG;
  if (!(security & BTM_SEC_OUT_FLAGS)) p_ccb->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
  UINT16 cid =
      AMP_ConnectReq(reg_psm, p_ccb->rem_dev_address, &p_ccb->ertm_info, &gap_service_uuid);
  if (cid == 0) {
    release_ccb(p_ccb);
    return GAP_INVALID_HANDLE;
  }
  p_ccb->connection_id = cid;
  return p_ccb->gap_handle;
}

UINT16 GAP_ConnClose(UINT16 gap_handle) {
  GAP_TRACE_EVENT("GAP_CONN - close  handle: 0x%x", gap_handle);
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  if (!p_ccb) return GAP_ERR_BAD_HANDLE;
  if (p_ccb->con_state != GAP_CCB_STATE_LISTENING) AMP_DisconnectReq(p_ccb->connection_id);
  release_ccb(p_ccb);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8* p_data, UINT16 max_len, UINT16* p_len) {
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  if (!p_ccb) return GAP_ERR_BAD_HANDLE;
  *p_len = 0;
  GKI_disable();
  if (GKI_queue_is_empty(&p_ccb->rx_queue)) {
    GKI_enable();
    return GAP_NO_DATA_AVAIL;
  }
  while (max_len) {
    BT_HDR* p_buf = (BT_HDR*)GKI_getfirst(&p_ccb->rx_queue);
    if (!p_buf) break;
    UINT16 n = p_buf->len < max_len ? p_buf->len : max_len;
    if (p_data) {
      memcpy(p_data, (UINT8*)(p_buf + 1) + p_buf->offset, n);
      p_data += n;
    }
    max_len -= n;
    *p_len += n;
    if (n < p_buf->len) {
      p_buf->offset += n;
      p_buf->len -= n;
    } else {
      GKI_freebuf(GKI_dequeue(&p_ccb->rx_queue));
    }
  }
  p_ccb->rx_queue_size -= *p_len;
  GKI_enable();
  GAP_TRACE_EVENT("GAP_ConnReadData - rx_queue_size left=%u, *p_len=%d", p_ccb->rx_queue_size,
                  *p_len);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR** pp_buf) {
  *pp_buf = nullptr;
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  if (!p_ccb) return GAP_ERR_BAD_HANDLE;
  GKI_disable();
  BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&p_ccb->rx_queue);
  if (p_buf) p_ccb->rx_queue_size -= p_buf->len;
  GKI_enable();
  *pp_buf = p_buf;
  return p_buf ? GAP_SUCCESS : GAP_NO_DATA_AVAIL;
}

UINT16 GAP_GetRxQueueCnt(UINT16 handle, UINT32* p_rx_queue_count) {
  tGAP_CCB* p_ccb = find_ccb_by_handle(handle);
  UINT16 rc = GAP_INVALID_HANDLE;
  if (p_ccb && p_ccb->con_state == GAP_CCB_STATE_CONNECTED) {
    *p_rx_queue_count = p_ccb->rx_queue_size;
    rc = GAP_SUCCESS;
  } else {
    *p_rx_queue_count = 0;
  }
  GAP_TRACE_EVENT("GAP_GetRxQueueCnt - rc = 0x%04x, rx_queue_count=%u", rc, *p_rx_queue_count);
  return rc;
}

UINT16 GAP_ConnWriteData(UINT16 gap_handle, const UINT8* p_data, UINT16 max_len, UINT16* p_len) {
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  *p_len = 0;
  if (!p_ccb) return GAP_ERR_BAD_HANDLE;
  if (p_ccb->con_state != GAP_CCB_STATE_CONNECTED) return GAP_ERR_BAD_STATE;
  UINT8 pool = GAP_POOL_ID;
  if (p_ccb->cfg.fcr.mode == L2CAP_FCR_ERTM_MODE && p_ccb->ertm_info.user_tx_pool_id != 0xFF)
    pool = p_ccb->ertm_info.user_tx_pool_id;
  while (max_len) {
    BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(pool);
    if (!p_buf) return GAP_ERR_CONGESTED;
    p_buf->offset = GAP_DATA_BUF_OFFSET;
    p_buf->event = BT_EVT_TO_BTU_SP_DATA;
    p_buf->layer_specific = 0;
    UINT16 room = (UINT16)(GKI_get_buf_size(p_buf) - BT_HDR_SIZE - GAP_DATA_BUF_OFFSET - 4);
    UINT16 n = max_len < p_ccb->rem_mtu_size ? max_len : p_ccb->rem_mtu_size;
    if (n > room) n = room;
    memcpy((UINT8*)(p_buf + 1) + p_buf->offset, p_data, n);
    p_buf->len = n;
    *p_len += n;
    max_len -= n;
    p_data += n;
    GAP_TRACE_EVENT("GAP_WriteData %d bytes", n);
    GKI_enqueue(&p_ccb->tx_queue, p_buf);
  }
  UINT16 status = GAP_SUCCESS;
  drain(p_ccb, &status);
  return status;
}

UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR* p_buf) {
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  if (!p_ccb) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BAD_HANDLE;
  }
  if (p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BAD_STATE;
  }
  if (p_buf->offset < GAP_DATA_BUF_OFFSET) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BUF_OFFSET;
  }
  GKI_enqueue(&p_ccb->tx_queue, p_buf);
  UINT16 status = GAP_SUCCESS;
  drain(p_ccb, &status);
  return status;
}

UINT16 GAP_ConnReconfig(UINT16 gap_handle, const tL2CAP_CONFIG_PARAMS* p_cfg) {
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  if (!p_ccb) return GAP_ERR_BAD_HANDLE;
  p_ccb->cfg = *p_cfg;
  if (p_ccb->con_state == GAP_CCB_STATE_CONNECTED) send_config(p_ccb);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout) {
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  if (!p_ccb || !L2CA_SetIdleTimeout(p_ccb->connection_id, timeout, FALSE))
    return GAP_ERR_BAD_HANDLE;
  return GAP_SUCCESS;
}

const UINT8* GAP_ConnGetRemoteAddr(UINT16 gap_handle) {
  GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr gap_handle = %d", gap_handle);
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  if (p_ccb && p_ccb->con_state > GAP_CCB_STATE_LISTENING) {
    const UINT8* a = p_ccb->rem_dev_address;
    GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr bda :0x%02x:0x%02x:0x%02x:0x%02x:0x%02x:0x%02x\n", a[0],
                    a[1], a[2], a[3], a[4], a[5]);
    return a;
  }
  GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr return Error ");
  return nullptr;
}

UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle) {
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  return p_ccb ? p_ccb->rem_mtu_size : 0;
}

UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle) {
  tGAP_CCB* p_ccb = find_ccb_by_handle(gap_handle);
  return p_ccb ? p_ccb->connection_id : 0;
}
