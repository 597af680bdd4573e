// RFCOMM's L2CAP callbacks on PSM 3, reached through the channel-manager
// front end, and the hand-off of received frames.
#include <string.h>

#include "gki_api.h"
#include "rfc_int.h"
#include "trace_gates.h"

// The table is zeroed first, so callbacks not set here stay null. It lives in rfc_cb, not on the
// stack, so the pointer handed to AMP_Register stays valid after this function returns.
void rfcomm_l2cap_if_init(void) {
  tAMP_APPL_CBACKS* p = &rfc_cb.reg_info;
  memset(p, 0, sizeof(*p));
  p->pAMP_ConnectInd_Cb = RFCOMM_ConnectInd;
  p->pAMP_ConnectCfm_Cb = RFCOMM_ConnectCnf;
  p->pAMP_ConfigInd_Cb = RFCOMM_ConfigInd;
  p->pAMP_ConfigCfm_Cb = RFCOMM_ConfigCnf;
  p->pAMP_DisconnectInd_Cb = RFCOMM_DisconnectInd;
  p->pAMP_QoSViolationInd_Cb = RFCOMM_QoSViolationInd;
  p->pAMP_DataInd_Cb = RFCOMM_BufDataInd;
  p->pAMP_CongestionStatus_Cb = RFCOMM_CongestionStatusInd;
  AMP_Register(RFCOMM_PSM, p, 1);
}

void RFCOMM_ConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  tRFC_MCB* p_mcb = rfc_alloc_multiplexer_channel(bd_addr, FALSE);
  // With no control block there is no state machine to answer the peer, so the refusal is sent
  // from here. Clearing the LCID entry first makes later events for this LCID find no multiplexer.
  if (!p_mcb) {
    rfc_save_lcid_mcb(nullptr, lcid);
    AMP_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, nullptr, nullptr);
    return;
  }
  // The LCID must be mapped and stored before the event runs, because state_idle answers the peer
  // on p_mcb->lcid. It reads the id through the pointer during the call, so the address of a
  // parameter is enough.
  if (p_mcb->state == RFC_MX_STATE_IDLE) {
    rfc_save_lcid_mcb(p_mcb, lcid);
    p_mcb->lcid = lcid;
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
    return;
  }
  if (p_mcb->is_initiator && p_mcb->state == RFC_MX_STATE_WAIT_CONN_CNF) {
    // Both sides opened the multiplexer at once: hold the peer's request.
    p_mcb->pending_lcid = lcid;
    p_mcb->pending_id = id;
    // The wait is 2 to 11, taken from the tick count: tick 1237 gives 2 + 7 = 9. The varying part
    // makes it unlikely that both sides give up their own attempt at the same moment.
    rfc_timer_start(p_mcb, (UINT16)(2 + GKI_get_tick_count() % 10));
    RFCOMM_TRACE_DEBUG(
        "RFCOMM_ConnectInd start timer for collision, initiator's LCID(0x%x), acceptor's "
        "LCID(0x%x)",
        p_mcb->lcid, lcid);
    return;
  }
  // In the remaining states a channel to this peer is already in use or being set up, so a second
  // one is refused and the existing LCID is left alone.
  AMP_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, nullptr, nullptr);
}

void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (!p_mcb) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConnectCnf LCID:0x%x", lcid);
    return;
  }
  // A non-zero pending_lcid means a collision is still open. If our own request succeeded, the
  // held one is refused and setup goes on; if it failed, the held one is accepted instead and this
  // confirmation goes no further.
  if (p_mcb->pending_lcid) {
    if (result == L2CAP_CONN_OK) {
      L2CA_ConnectRsp(p_mcb->bd_addr, p_mcb->pending_id, p_mcb->pending_lcid,
                      L2CAP_CONN_NO_RESOURCES, 0);
      RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf peer gave up pending LCID(0x%x)", p_mcb->pending_lcid);
      p_mcb->pending_lcid = 0;
    } else {
      RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf retry as acceptor on pending LCID(0x%x)",
                         p_mcb->pending_lcid);
      rfc_mx_switch_to_acceptor(p_mcb);
      return;
    }
  }
  p_mcb->lcid = lcid;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_CNF, &result);
}

void RFCOMM_ConfigInd(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (!p_mcb) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConfigInd LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONF_IND, p_cfg);
}

void RFCOMM_ConfigCnf(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (!p_mcb) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConfigCnf no MCB LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONF_CNF, p_cfg);
}

void RFCOMM_QoSViolationInd(const BD_ADDR) {}

void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  // The acknowledgement comes before the lookup, so the peer gets its answer even when the LCID
  // belongs to no multiplexer.
  if (ack_needed) AMP_DisconnectRsp(lcid);
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (!p_mcb) {
    RFCOMM_TRACE_WARNING("RFCOMM_DisconnectInd LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_DISC_IND, nullptr);
}

// The C/R bit of a command depends on who opened the multiplexer: the initiator sends commands
// with 1, the acceptor with 0. So a received 0 is a command only if we are the initiator.
static BOOLEAN rfc_frame_is_command(const tRFC_MCB* p_mcb, const tRFC_RX_FRAME* f) {
  return p_mcb->is_initiator ? f->cr == 0 : f->cr == 1;
}

// Takes ownership of p_buf: each path frees it or hands it on. Only UIH frames carry data onward;
// the other events free the buffer first and run the state machine with no data.
void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR* p_buf) {
  DispRFCOMMFrame(p_buf, TRUE);
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (!p_mcb) {
    RFCOMM_TRACE_WARNING("RFCOMM_BufDataInd LCID:0x%x", lcid);
    GKI_freebuf(p_buf);
    return;
  }
  tRFC_RX_FRAME* f = &rfc_cb.rx_frame;
  UINT8 event = rfc_parse_data(p_mcb, f, p_buf);
  if (event == RFC_EVENT_BAD_FRAME) {
    GKI_freebuf(p_buf);
    return;
  }
  if (f->dlci == 0) {
    if (event == RFC_EVENT_UIH) {
      rfc_process_mx_message(p_mcb, p_buf);
      return;
    }
    GKI_freebuf(p_buf);
    rfc_mx_sm_execute(p_mcb, event, nullptr);
    return;
  }
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, f->dlci);
  if (!p_port) {
    // A SABME may open a DLC that is not yet bound to this multiplexer. A port found by DLCI alone
    // is bound in both directions here, since rfc_port_sm_execute drops events for a port without
    // p_mcb.
    if (event == RFC_EVENT_SABME) {
      p_port = port_find_dlci_port(f->dlci);
      if (p_port) {
        p_mcb->port_inx[f->dlci] = p_port->handle;
        p_port->p_mcb = p_mcb;
      }
    }
    if (!p_port) {
      // With no port, a SABME is refused by DM with the final bit set. Other commands get a DM
      // echoing their P/F bit, and responses get nothing, so two sides cannot answer each other
      // endlessly.
      if (event == RFC_EVENT_SABME)
        rfc_send_dm(p_mcb, f->dlci, TRUE);
      else if (rfc_frame_is_command(p_mcb, f))
        rfc_send_dm(p_mcb, f->dlci, f->pf);
      GKI_freebuf(p_buf);
      return;
    }
  }
  if (event == RFC_EVENT_UIH) {
    // The parsed frame is shared through rfc_cb, so the credit is copied before the port handler
    // runs. A UIH with no data and credit 5 frees its buffer and still adds 5 credits.
    UINT8 credit = f->credit;
    if (p_buf->len == 0) {
      GKI_freebuf(p_buf);
    } else {
      rfc_port_sm_execute(p_port, RFC_EVENT_UIH, p_buf);
    }
    if (credit) rfc_inc_credit(p_port, credit);
    return;
  }
  GKI_freebuf(p_buf);
  rfc_port_sm_execute(p_port, event, nullptr);
}

void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN is_congested) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (!p_mcb) {
    RFCOMM_TRACE_ERROR("RFCOMM_CongestionStatusInd dropped LCID:0x%x", lcid);
    return;
  }
  RFCOMM_TRACE_EVENT("RFCOMM_CongestionStatusInd LCID:0x%x", lcid);
  rfc_process_l2cap_congestion(p_mcb, is_congested);
}
