// SDP connections over L2CAP PSM 1: registration, channel set-up and
// configuration, routing of PDUs to client or server, closing, time-out.
#include <string.h>

#include "sdp_int.h"

// Runs the life of an SDP channel over L2CAP, both for searches this device starts and for peers
// that connect to it. The state lives in sdp_cb, whose connection blocks the L2CAP callbacks look
// up by channel ID. A block passes from connection set-up (outgoing only) through configuration to
// connected, and it gets there only once both directions are configured, in either order. sdp_init
// must run first, since it fills the callback table and the configuration the other functions use.
tSDP_CB sdp_cb;

UINT8 SDP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) sdp_cb.trace_level = new_level;
  return sdp_cb.trace_level;
}

// Call it before any connection exists: the memset forgets the blocks together with their timers
// and response buffers. If either security registration fails it returns before L2CA_Register, so
// SDP then receives no L2CAP events.
void sdp_init(void) {
  memset(&sdp_cb, 0, sizeof(sdp_cb));
  sdp_cb.l2cap_my_cfg.mtu_present = TRUE;
  sdp_cb.l2cap_my_cfg.mtu = SDP_MTU_SIZE;
  sdp_cb.l2cap_my_cfg.flush_to_present = TRUE;
  sdp_cb.l2cap_my_cfg.flush_to = SDP_FLUSH_TO;
  sdp_cb.max_attr_list_size = SDP_MAX_ATTR_BYTE_COUNT;
  sdp_cb.max_recs_per_search = SDP_MAX_DISC_SERVER_RECS;
  sdp_cb.trace_level = BT_TRACE_LEVEL_WARNING;

  // The first argument is is_originator, so incoming and outgoing connections are registered
  // separately.
  if (!BTM_SetSecurityLevel(FALSE, "Service Discovery", 0, BTM_SEC_NONE, SDP_PSM, 0, 0)) {
    SDP_TRACE_ERROR("Security Registration Server failed");
    return;
  }
  if (!BTM_SetSecurityLevel(TRUE, "Service Discovery", 0, BTM_SEC_NONE, SDP_PSM, 0, 0)) {
    SDP_TRACE_ERROR("Security Registration for Client failed");
    return;
  }
  tL2CAP_APPL_INFO* r = &sdp_cb.reg_info;
  r->pL2CA_ConnectInd_Cb = sdp_connect_ind;
  r->pL2CA_ConnectCfm_Cb = sdp_connect_cfm;
  r->pL2CA_ConfigInd_Cb = sdp_config_ind;
  r->pL2CA_ConfigCfm_Cb = sdp_config_cfm;
  r->pL2CA_DisconnectInd_Cb = sdp_disconnect_ind;
  r->pL2CA_DisconnectCfm_Cb = sdp_disconnect_cfm;
  r->pL2CA_DataInd_Cb = sdp_data_ind;
  if (!L2CA_Register(SDP_PSM, &sdp_cb.reg_info)) SDP_TRACE_ERROR("SDP Registration failed");
}

// Caps the size at 16 below the local MTU and returns the value now in force. With an MTU of 672,
// a request for 1000 stores and returns 656, while 500 is kept.
UINT16 sdp_set_max_attr_list_size(UINT16 max_size) {
  if (max_size > sdp_cb.l2cap_my_cfg.mtu - 16) max_size = (UINT16)(sdp_cb.l2cap_my_cfg.mtu - 16);
  sdp_cb.max_attr_list_size = max_size;
  return max_size;
}

// Releases the block, then reports to the client: the callback may start
// a new search at once.
static void release_and_report(tSDP_CONN_CB* p_ccb, UINT16 result) {
  // Copied out first, because a released block can be allocated again and zeroed.
  tSDP_DISC_DONE_CBACK* cb = p_ccb->p_cb;
  sdpu_release_ccb(p_ccb);
  if (cb) cb(result);
}

// A null return is the whole failure report: no callback runs, as the fresh block has none yet. On
// success the block waits in set-up state for sdp_connect_cfm.
tSDP_CONN_CB* sdp_conn_originate(const BD_ADDR p_bd_addr) {
  tSDP_CONN_CB* p_ccb = sdpu_allocate_ccb();
  if (!p_ccb) {
    SDP_TRACE_WARNING("SDP - no spare CCB for orig");
    return nullptr;
  }
  SDP_TRACE_EVENT("SDP - Originate started");
  p_ccb->con_flags |= SDP_FLAGS_IS_ORIG;
  memcpy(p_ccb->device_address, p_bd_addr, BD_ADDR_LEN);
  // Leaving the idle state is what reserves the block; sdpu_allocate_ccb would otherwise hand it
  // out again.
  p_ccb->con_state = SDP_STATE_CONN_SETUP;
  UINT16 cid = L2CA_ConnectReq(SDP_PSM, p_ccb->device_address);
  if (cid == 0) {
    SDP_TRACE_WARNING("SDP - Originate failed");
    sdpu_release_ccb(p_ccb);
    return nullptr;
  }
  p_ccb->connection_id = cid;
  return p_ccb;
}

void sdp_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16, UINT8 l2cap_id) {
  tSDP_CONN_CB* p_ccb = sdpu_allocate_ccb();
  if (!p_ccb) {
    // Refuse rather than leave the peer waiting for an answer.
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  // An incoming channel skips the set-up state, and without SDP_FLAGS_IS_ORIG its data later goes
  // to the server.
  p_ccb->con_state = SDP_STATE_CFG_SETUP;
  memcpy(p_ccb->device_address, bd_addr, BD_ADDR_LEN);
  p_ccb->connection_id = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0);
  tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
  L2CA_ConfigReq(l2cap_cid, &cfg);
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP conn ind, sent config req, CID 0x%x", l2cap_cid);
}

void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tSDP_CONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) {
    SDP_TRACE_WARNING("SDP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
    return;
  }
  if (result == L2CAP_CONN_OK && p_ccb->con_state == SDP_STATE_CONN_SETUP) {
    p_ccb->con_state = SDP_STATE_CFG_SETUP;
    // L2CAP gets a local copy through a non-const pointer, so the shared template in sdp_cb stays
    // as sdp_init left it.
    tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
    L2CA_ConfigReq(l2cap_cid, &cfg);
    SDP_TRACE_EVENT("SDP - got conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
    return;
  }
  SDP_TRACE_WARNING("SDP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, l2cap_cid);
  UINT16 err;
  // Folds the L2CAP result into the few errors a client can act on: 0x18 becomes SDP_SECURITY_ERR,
  // and a code not listed becomes SDP_CONN_FAILED.
  switch (result) {
    case 5: case 6: case 0x0E: case 0x18: case 0x29: err = SDP_SECURITY_ERR; break;
    case 0x0F: err = SDP_CONN_REJECTED; break;
    default: err = SDP_CONN_FAILED; break;
  }
  release_and_report(p_ccb, err);
}

// Reached from whichever configuration callback completes the pair. The originator starts its
// discovery at once; the server side arms the inactivity timer, so a peer that connects and sends
// nothing is dropped.
static void sdp_connected(tSDP_CONN_CB* p_ccb) {
  p_ccb->con_state = SDP_STATE_CONNECTED;
  if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG) {
    sdp_disc_connected(p_ccb);
  } else {
    sdpu_start_timer(p_ccb);
  }
}

void sdp_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO* p_cfg) {
  tSDP_CONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  // The peer's MTU is kept between 48 and SDP_MTU_SIZE: an offer of 30 is stored as 48, and no
  // offer at all counts as SDP_MTU_SIZE. The server sizes its responses from this value.
  UINT16 mtu = SDP_MTU_SIZE;
  if (p_cfg->mtu_present && p_cfg->mtu < SDP_MTU_SIZE) mtu = p_cfg->mtu;
  // Below the smallest MTU L2CAP allows no response could be sized.
  if (mtu < 48) mtu = 48;
  p_ccb->rem_mtu_size = mtu;

  tL2CAP_CFG_INFO rsp = *p_cfg;
  rsp.result = L2CAP_CFG_OK;
  rsp.mtu_present = FALSE;
  rsp.flush_to_present = FALSE;
  if (rsp.fcr_present) {
    // Only basic mode is accepted. The early return leaves SDP_FLAGS_HIS_CFG_DONE unset, so the
    // channel cannot become connected until the peer sends an acceptable configuration.
    if (rsp.fcr.mode != L2CAP_FCR_BASIC_MODE) {
      rsp.fcr.mode = L2CAP_FCR_BASIC_MODE;
      rsp.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
      SDP_TRACE_DEBUG("sdp_config_ind(CONFIG) -> Please try again with BASIC mode");
      L2CA_ConfigRsp(l2cap_cid, &rsp);
      SDP_TRACE_WARNING("SDP - Rcvd cfg ind, Unacceptable Parameters sent cfg cfm, CID: 0x%x",
                        l2cap_cid);
      return;
    }
    rsp.fcr_present = FALSE;
  }
  L2CA_ConfigRsp(l2cap_cid, &rsp);
  SDP_TRACE_EVENT("SDP - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", l2cap_cid);
  p_ccb->con_flags |= SDP_FLAGS_HIS_CFG_DONE;
  // The state test keeps a reconfiguration of an open channel from starting the discovery a second
  // time.
  if ((p_ccb->con_flags & SDP_FLAGS_MY_CFG_DONE) && p_ccb->con_state != SDP_STATE_CONNECTED) {
    sdp_connected(p_ccb);
  }
}

void sdp_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO* p_cfg) {
  SDP_TRACE_EVENT("SDP - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
  tSDP_CONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (p_cfg->result != L2CAP_CFG_OK) {
    // A refusal that carries flow control options is answered with a new request without them; any
    // other refusal closes the channel.
    if (p_cfg->fcr_present) {
      tL2CAP_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
      cfg.fcr_present = FALSE;
      L2CA_ConfigReq(l2cap_cid, &cfg);
    } else {
      sdp_disconnect(p_ccb, SDP_CFG_FAILED);
    }
    return;
  }
  p_ccb->con_flags |= SDP_FLAGS_MY_CFG_DONE;
  if ((p_ccb->con_flags & SDP_FLAGS_HIS_CFG_DONE) && p_ccb->con_state != SDP_STATE_CONNECTED) {
    sdp_connected(p_ccb);
  }
}

// Takes ownership of p_msg and frees it at the end on every path, so the client and server
// handlers must neither free it nor keep pointers into it.
void sdp_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg) {
  tSDP_CONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
  } else if (p_ccb->con_state != SDP_STATE_CONNECTED) {
    SDP_TRACE_WARNING("SDP - Ignored L2CAP data while in state: %d, CID: 0x%x",
                      p_ccb->con_state, l2cap_cid);
  } else if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG) {
    sdp_disc_server_rsp(p_ccb, p_msg);
  } else {
    sdp_server_handle_client_req(p_ccb, p_msg);
  }
  GKI_freebuf(p_msg);
}

// Normally only asks for the close and stores the reason; the block stays in use until
// sdp_disconnect_cfm reports that reason to the client.
void sdp_disconnect(tSDP_CONN_CB* p_ccb, UINT16 reason) {
  SDP_TRACE_EVENT("SDP - disconnect  CID: 0x%x", p_ccb->connection_id);
  if (p_ccb->connection_id) {
    L2CA_DisconnectReq(p_ccb->connection_id);
    p_ccb->disconnect_reason = reason;
  }
  // A channel never set up may never be confirmed closed.
  if (p_ccb->con_state == SDP_STATE_CONN_SETUP) release_and_report(p_ccb, reason);
}

void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  tSDP_CONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  // A close by the peer counts as success once the channel was connected, otherwise as a failed
  // connection. The state is read here, before the release sets it to idle.
  release_and_report(p_ccb,
                     p_ccb->con_state == SDP_STATE_CONNECTED ? SDP_SUCCESS : SDP_CONN_FAILED);
}

void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16) {
  tSDP_CONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (!p_ccb) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc cfm, CID: 0x%x", l2cap_cid);
  release_and_report(p_ccb, p_ccb->disconnect_reason);
}

void sdp_conn_timeout(void* p) {
  // The timer entry names the block by its number + 1; a block pointer is
  // accepted too.
  uintptr_t v = (uintptr_t)p;
  tSDP_CONN_CB* p_ccb = nullptr;
  // Values from 1 up are block numbers, so 1 means ccb[0]; zero and larger values are compared
  // with the block addresses.
  if (v >= 1 && v <= SDP_MAX_CONNECTIONS) {
    p_ccb = &sdp_cb.ccb[v - 1];
  } else {
    for (auto& c : sdp_cb.ccb) {
      if (&c == p) p_ccb = &c;
    }
  }
  // A time-out that arrives after its block was released is ignored.
  if (!p_ccb || p_ccb->con_state == SDP_STATE_IDLE) return;
  SDP_TRACE_EVENT("SDP - CCB timeout in state: %d  CID: 0x%x", p_ccb->con_state,
                  p_ccb->connection_id);
  // The block is released without waiting for the confirmation, which then finds no block and is
  // only logged.
  L2CA_DisconnectReq(p_ccb->connection_id);
  release_and_report(p_ccb, SDP_CONN_FAILED);
}
