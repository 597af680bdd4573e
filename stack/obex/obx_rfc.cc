// OBEX over RFCOMM: ports for clients and server sessions, port events
// posted to the stack task, and packets reassembled from the byte stream
// straight into the packet buffer.
#include <string.h>

#include "obx_int.h"
#include "port_api.h"

#define OBX_PORT_EVENT_MASK (PORT_EVT_RX_DATA | PORT_EVT_TX_EMPTY | PORT_EVT_FLOW_CHANGED | 0x20000)
#define UUID_PROTOCOL_OBEX 0x0008

namespace {

// Working values kept in the reassembly buffer's head room.
struct RxWork {
  UINT8* base;
  UINT16 expected() const { return (UINT16)((base[0] << 8) | base[1]); }
  void set_expected(UINT16 v) {
    base[0] = (UINT8)(v >> 8);
    base[1] = (UINT8)v;
  }
  UINT8& first() { return base[2]; }
  UINT8& sm_evt() { return base[3]; }
};

RxWork work_of(BT_HDR* p) {
  return RxWork{obx_pkt_data(p) - 4};
}

void post_port_evt(tOBX_LL_CB* p_lcb, UINT32 code) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + sizeof(tOBX_PORT_EVT)));
  if (!p) {
    OBX_TRACE_ERROR("no buffer for port event 0x%x", code);
    return;
  }
  p->event = (p_lcb->handle & OBX_CL_HANDLE_MASK) ? BT_EVT_TO_OBX_CL_MSG : BT_EVT_TO_OBX_SR_MSG;
  p->len = sizeof(tOBX_PORT_EVT);
  p->offset = 0;
  p->layer_specific = 0;
  tOBX_PORT_EVT* e = (tOBX_PORT_EVT*)(p + 1);
  e->p_lcb = p_lcb;
  e->code = code;
  obx_post_msg(p);
}

void obx_rfc_cback(UINT32 code, UINT16 port_handle) {
  tOBX_LL_CB* p_lcb = obx_port_handle_2cb(port_handle);
  if (!p_lcb) {
    OBX_TRACE_WARNING("Can not find control block");
    return;
  }
  post_port_evt(p_lcb, code);
}

void obx_rfc_mgmt_cback(UINT32 result, UINT16 port_handle) {
  UINT32 code = result == PORT_SUCCESS ? PORT_EVT_CONNECTED : PORT_EVT_CONNECT_ERROR;
  tOBX_LL_CB* p_lcb = obx_port_handle_2cb(port_handle);
  if (!p_lcb && code == PORT_EVT_CONNECT_ERROR && obx_cb.p_temp_plcb) {
    p_lcb = obx_cb.p_temp_plcb;
    obx_cb.p_temp_plcb = nullptr;
  }
  if (!p_lcb) {
    OBX_TRACE_WARNING("mgmt cback: Can not find control block");
    return;
  }
  post_port_evt(p_lcb, code);
}

// Ends the connection after a bad packet.
void drop_connection(tOBX_LL_CB* p_lcb) {
  if (p_lcb->handle & OBX_CL_HANDLE_MASK) {
    RFCOMM_RemoveConnection(p_lcb->port_handle);
  } else if (tOBX_SR_SESS_CB* s = obx_lcb_2_sr_sess_cb(p_lcb)) {
    // The port listens again once the peer is gone.
    RFCOMM_RemoveConnection(p_lcb->port_handle);
    obx_ssm_event(s, OBX_PORT_CLOSE_SEVT, nullptr);
  }
}

}  // namespace

tOBX_STATUS obx_open_port(tOBX_LL_CB* p_lcb, const BD_ADDR bd_addr, UINT8 scn) {
  obx_free_buf(p_lcb);
  if (p_lcb->rx_mtu < OBX_MIN_MTU) p_lcb->rx_mtu = OBX_MIN_MTU;
  if (p_lcb->rx_mtu > OBX_MAX_MTU) p_lcb->rx_mtu = OBX_MAX_MTU;
  OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, cbmtu:%d", p_lcb->rx_mtu, OBX_MAX_MTU);
  bool client = p_lcb->handle & OBX_CL_HANDLE_MASK;
  static const BD_ADDR any = {0, 0, 0, 0, 0, 0};
  UINT16 port = 0;
  if (client) obx_cb.p_temp_plcb = p_lcb;
  int r = RFCOMM_CreateConnection(UUID_PROTOCOL_OBEX, scn, !client, (UINT16)(p_lcb->rx_mtu + 1),
                                  client ? bd_addr : any, &port, obx_rfc_mgmt_cback);
  if (client) obx_cb.p_temp_plcb = nullptr;
  if (r != PORT_SUCCESS || port == 0 || port >= OBX_NUM_PORTS) {
    if (r == PORT_SUCCESS && port) RFCOMM_RemoveConnection(port);
    return OBX_NO_RESOURCES;
  }
  p_lcb->port_handle = port;
  obx_cb.hdl_map[port] = p_lcb->handle;
  PORT_SetEventCallback(port, obx_rfc_cback);
  PORT_SetEventMask(port, OBX_PORT_EVENT_MASK);
  p_lcb->p_send_fn = obx_rfc_snd_msg;
  p_lcb->p_close_fn = obx_close_port;
  OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, port_handle:%d, port.handle:0x%x", p_lcb->rx_mtu, port,
                  p_lcb->handle);
  return OBX_SUCCESS;
}

void obx_close_port(UINT16 port_handle) {
  RFCOMM_RemoveConnection(port_handle);
}

BOOLEAN obx_rfc_snd_msg(tOBX_LL_CB* p_lcb) {
  BT_HDR* p = p_lcb->p_txmsg;
  if (!p) return TRUE;
  obx_stop_timer(&p_lcb->tle);
  UINT16 sent = 0;
  PORT_WriteData(p_lcb->port_handle, (const char*)obx_pkt_data(p), p->len, &sent);
  obx_start_timer(p_lcb);
  if (sent >= p->len) {
    GKI_freebuf(p);
    p_lcb->p_txmsg = nullptr;
    return TRUE;
  }
  p->offset = (UINT16)(p->offset + sent);
  p->len = (UINT16)(p->len - sent);
  return FALSE;
}

BT_HDR* obx_read_data(tOBX_LL_CB* p_lcb, UINT8 (*p_verify)(UINT8, UINT8*)) {
  for (;;) {
    if (!p_lcb->p_rxmsg) {
      p_lcb->p_rxmsg = OBX_HdrInit((tOBX_HANDLE)(p_lcb->handle | OBX_HANDLE_RX_MTU_MASK), 8106);
      if (!p_lcb->p_rxmsg) return nullptr;  // the bytes wait in the port
      memset(obx_pkt_data(p_lcb->p_rxmsg) - 4, 0, 4);
    }
    BT_HDR* p = p_lcb->p_rxmsg;
    RxWork w = work_of(p);
    UINT16 ask;
    if (p->len == 0)
      ask = 1;
    else if (p->len < 3)
      ask = (UINT16)(3 - p->len);
    else
      ask = (UINT16)(w.expected() - p->len);
    UINT16 got = 0;
    int r = PORT_ReadData(p_lcb->port_handle, (char*)obx_pkt_data(p) + p->len, ask, &got);
    if (r != PORT_SUCCESS)
      OBX_TRACE_WARNING("Error %d returned from PORT_Read_Data, len:%d", r, got);
    OBX_TRACE_DEBUG("ask_len: %d, got_len:%d", ask, got);
    if (got == 0) return nullptr;
    p->len = (UINT16)(p->len + got);
    p->layer_specific = p->layer_specific > got ? (UINT16)(p->layer_specific - got) : 0;
    if (!w.first()) {
      w.sm_evt() = p_verify(obx_pkt_data(p)[0], &w.first());
      if (w.sm_evt() == OBX_BAD_SM_EVT || w.first() == 0) {
        OBX_TRACE_WARNING("bad opcode:0x%x - Disconnecting", obx_pkt_data(p)[0]);
        drop_connection(p_lcb);
        return nullptr;
      }
    }
    if (p->len >= 3 && w.expected() == 0) {
      const UINT8* d = obx_pkt_data(p);
      UINT16 len = (UINT16)((d[1] << 8) | d[2]);
      UINT16 cap = (UINT16)(GKI_get_buf_size(p) - BT_HDR_SIZE - p->offset);
      bool is_req = !(p_lcb->handle & OBX_CL_HANDLE_MASK);
      UINT16 min = is_req ? (d[0] == OBX_CONNECT ? 7 : d[0] == OBX_SET_PATH ? 5 : 3) : 3;
      if (len > p_lcb->rx_mtu || len <= 2 || len == 4 || len > cap || len < min) {
        OBX_TRACE_WARNING("Received bad packet len -Disconnecting: %d RX MTU: %x", len,
                          p_lcb->rx_mtu);
        drop_connection(p_lcb);
        return nullptr;
      }
      w.set_expected(len);
    }
    if (p->len >= 3 && p->len == w.expected()) {
      OBX_TRACE_DEBUG("got a packet. opcode:0x%x", obx_pkt_data(p)[0]);
      p_lcb->p_rxmsg = nullptr;
      p->event = 0;
      p->layer_specific = obx_buf_room(p);
      return p;
    }
  }
}

void obx_add_port(tOBX_HANDLE obx_handle) {
  tOBX_SR_CB* p_cb = obx_sr_get_cb(obx_handle);
  if (!p_cb || !p_cb->scn) return;
  tOBX_SR_SESS_CB* first = nullptr;
  for (UINT8 i = 0; i < p_cb->num_sess; i++) {
    tOBX_SR_SESS_CB* s = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    if (!first) first = s;
    if (s->ll_cb.port_handle && !obx_is_l2c(&s->ll_cb) && s->state == OBX_SS_NOT_CONNECTED) return;
  }
  for (UINT8 i = 0; i < p_cb->num_sess; i++) {
    tOBX_SR_SESS_CB* s = &obx_cb.sr_sess[p_cb->sess[i] - 1];
    if (s->ll_cb.port_handle) continue;
    s->ll_cb.rx_mtu = first->ll_cb.rx_mtu;
    static const BD_ADDR any = {0, 0, 0, 0, 0, 0};
    if (obx_open_port(&s->ll_cb, any, p_cb->scn) == OBX_SUCCESS) s->state = OBX_SS_NOT_CONNECTED;
    return;
  }
}
