// RFCOMM utilities: multiplexer blocks, the CID map, timers, the idle check
// and send credits.
#include <string.h>

#include "hci_api.h"
#include "rfc_int.h"

tRFC_CB rfc_cb;

tRFC_MCB* rfc_alloc_multiplexer_channel(const BD_ADDR bd_addr, BOOLEAN is_initiator) {
  for (auto& m : rfc_cb.rfc_mcb) {
    if (m.state != RFC_MX_STATE_IDLE && memcmp(m.bd_addr, bd_addr, BD_ADDR_LEN) == 0) {
      // A new port cancels the idle close.
      if (m.state == RFC_MX_STATE_CONNECTED) rfc_timer_stop(&m);
      return &m;
    }
  }
  UINT8 first = (rfc_cb.last_mux == 0) ? 1 : 0;
  for (UINT8 k = 0; k < MAX_BD_CONNECTIONS; k++) {
    UINT8 j = (UINT8)((first + k) % MAX_BD_CONNECTIONS);
    tRFC_MCB* p = &rfc_cb.rfc_mcb[j];
    if (p->state != RFC_MX_STATE_IDLE) continue;
    rfc_timer_stop(p);  // an idle block may still have its timer listed
    memset(p, 0, sizeof(*p));
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    GKI_init_q(&p->cmd_q);
    p->is_initiator = is_initiator;
    rfc_timer_start(p, RFC_MCB_INIT_INACT_TIMER);
    rfc_cb.last_mux = j;
    return p;
  }
  return nullptr;
}

void rfc_release_multiplexer_channel(tRFC_MCB* p_mcb) {
  rfc_timer_stop(p_mcb);
  while (!GKI_queue_is_empty(&p_mcb->cmd_q)) GKI_freebuf(GKI_dequeue(&p_mcb->cmd_q));
  memset(p_mcb, 0, sizeof(*p_mcb));
}

tRFC_MCB* port_find_mcb(const BD_ADDR bd_addr) {
  for (auto& m : rfc_cb.rfc_mcb) {
    if (m.state != RFC_MX_STATE_IDLE && memcmp(m.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &m;
  }
  return nullptr;
}

void rfc_save_lcid_mcb(tRFC_MCB* p_mcb, UINT16 lcid) {
  if (lcid < RFC_LCID_FIRST || lcid > RFC_LCID_LAST) return;
  rfc_cb.p_rfc_lcid_mcb[lcid - RFC_LCID_FIRST] = p_mcb;
}

tRFC_MCB* rfc_find_lcid_mcb(UINT16 lcid) {
  if (lcid > RFC_LCID_LAST) {
    RFCOMM_TRACE_ERROR("rfc_find_lcid_mcb LCID:0x%x", lcid);
    return nullptr;
  }
  if (lcid < RFC_LCID_FIRST) return nullptr;
  tRFC_MCB* p = rfc_cb.p_rfc_lcid_mcb[lcid - RFC_LCID_FIRST];
  if (p && p->lcid != lcid) {
    RFCOMM_TRACE_WARNING("rfc_find_lcid_mcb LCID reused LCID:0x%x current:0x%x", lcid, p->lcid);
    return nullptr;
  }
  return p;
}

void rfc_timer_start(tRFC_MCB* p_mcb, UINT16 timeout) {
  RFCOMM_TRACE_EVENT("rfc_timer_start - timeout:%d", timeout);
  p_mcb->mcb_timer.param = rfc_mcb_index(p_mcb);
  btu_start_timer(&p_mcb->mcb_timer, BTU_TTYPE_RFCOMM_MFC, timeout);
}

void rfc_timer_stop(tRFC_MCB* p_mcb) {
  RFCOMM_TRACE_EVENT("rfc_timer_stop");
  btu_stop_timer(&p_mcb->mcb_timer);
}

void rfc_port_timer_start(tPORT* p_port, UINT16 timeout) {
  RFCOMM_TRACE_EVENT("rfc_port_timer_start - timeout:%d", timeout);
  p_port->rfc_timer.param = p_port->handle;
  btu_start_timer(&p_port->rfc_timer, BTU_TTYPE_RFCOMM_PORT, timeout);
}

void rfc_port_timer_stop(tPORT* p_port) {
  RFCOMM_TRACE_EVENT("rfc_port_timer_stop");
  btu_stop_timer(&p_port->rfc_timer);
}

void rfcomm_process_timeout(TIMER_LIST_ENT* p_tle) {
  if (!p_tle) return;
  if (p_tle->event == BTU_TTYPE_RFCOMM_MFC) {
    if (p_tle->param < MAX_BD_CONNECTIONS)
      rfc_mx_sm_execute(&rfc_cb.rfc_mcb[p_tle->param], RFC_EVENT_TIMEOUT, nullptr);
  } else if (p_tle->event == BTU_TTYPE_RFCOMM_PORT) {
    UINT32 h = p_tle->param & ~(UINT32)PORT_CLOSE_TIMER_PARAM;
    if ((p_tle->param & PORT_CLOSE_TIMER_PARAM) && h >= 1 && h <= MAX_RFC_PORTS)
      port_close_drain_timeout(&rfc_cb.port[h - 1]);
    else if (p_tle->param >= 1 && p_tle->param <= MAX_RFC_PORTS)
      rfc_port_sm_execute(&rfc_cb.port[p_tle->param - 1], RFC_EVENT_TIMEOUT, nullptr);
  }
}

void rfc_check_mcb_active(tRFC_MCB* p_mcb) {
  for (UINT16 i = 0; i <= RFCOMM_MAX_DLCI; i++) {
    if (p_mcb->port_inx[i] != 0) {
      p_mcb->is_disc_initiator = FALSE;
      return;
    }
  }
  if (p_mcb->is_disc_initiator) {
    p_mcb->is_disc_initiator = FALSE;
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CLOSE_REQ, nullptr);
  } else {
    rfc_timer_start(p_mcb, RFC_MCB_RELEASE_INACT_TIMER);
  }
}

void rfc_inc_credit(tPORT* p_port, UINT8 credit) {
  if (!p_port->p_mcb || p_port->p_mcb->flow != RFC_FLOW_CREDIT) return;
  p_port->credit_tx += credit;
  RFCOMM_TRACE_EVENT("rfc_inc_credit:%d", p_port->credit_tx);
  if (p_port->tx.peer_fc) PORT_FlowInd(p_port->p_mcb, p_port->dlci, TRUE);
}

void rfc_dec_credit(tPORT* p_port) {
  if (!p_port->p_mcb || p_port->p_mcb->flow != RFC_FLOW_CREDIT) return;
  if (p_port->credit_tx > 0) p_port->credit_tx--;
  if (p_port->credit_tx == 0 && !p_port->sends_past_credits) p_port->tx.peer_fc = TRUE;
}
