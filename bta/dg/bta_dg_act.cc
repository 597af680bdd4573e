// Data gateway: the state machine's actions and the RFCOMM and SDP
// callbacks.
#include <string.h>

#include "bt_trace.h"
#include "bta_dg_co.h"
#include "bta_dg_int.h"
#include "btm_api.h"
#include "dun_api.h"

// Carries a gateway connection from setup to release. A server block gets an SDP record and RFCOMM
// channel and listens; a client block first searches the peer's SDP records for the channel, then
// connects. Opens and port events are posted as messages, while received data and closes are
// handled inside the callback. The rx side carries platform data to the peer and the tx side peer
// data to the platform, each by the options bta_dg_co_init returned. Those options, the port
// handle and the flow flags live in the block, so arm_port has to run once a port exists.
const UINT16 bta_dg_uuid[BTA_DG_NUM_SERVICES] = {
    UUID_SERVCLASS_SERIAL_PORT, UUID_SERVCLASS_DIALUP_NETWORKING, UUID_SERVCLASS_FAX,
    UUID_SERVCLASS_LAN_ACCESS_USING_PPP};
const UINT8 bta_dg_sec_id[BTA_DG_NUM_SERVICES] = {DUN_SEC_ID_SERIAL, DUN_SEC_ID_DUN, DUN_SEC_ID_FAX,
                                                  DUN_SEC_ID_SERIAL};
// Clear codes sit at 0 to 3 and set codes at 4 to 7, both in the bit order of BTA_DG_DTRDSR,
// RTSCTS, RI and CD, because bta_dg_control computes the index from the bit number.
const UINT8 bta_dg_sig[8] = {PORT_CLR_DTRDSR, PORT_CLR_CTSRTS, PORT_CLR_RI, PORT_CLR_DCD,
                             PORT_SET_DTRDSR, PORT_SET_CTSRTS, PORT_SET_RI, PORT_SET_DCD};

namespace {

const tBTA_DG_CFG bta_dg_cfg = {{1670, 1670, 1670, 330}};

// Service ids 1 to 4 become table indexes 0 to 3, so fax (3) gives 2. Any other id falls back to
// 0, the serial port, which keeps the table lookups in bounds.
UINT8 svc_idx(const tBTA_DG_SCB* p_scb) {
  return (p_scb->service >= 1 && p_scb->service <= BTA_DG_NUM_SERVICES) ? p_scb->service - 1 : 0;
}

void report(tBTA_DG_EVT event, tBTA_DG* p_data) {
  if (bta_dg_cb.p_cback) bta_dg_cb.p_cback(event, p_data);
}

void report_handle(tBTA_DG_EVT event, const tBTA_DG_SCB* p_scb) {
  tBTA_DG data{};
  // The application's handle is the block number, not the RFCOMM port handle. Listen, opening and
  // close share one layout, so filling the listen member serves all three.
  data.listen.handle = bta_dg_scb_to_idx(p_scb);
  data.listen.app_id = p_scb->app_id;
  report(event, &data);
}

void bta_dg_port_cback(UINT32 code, UINT16 port_handle);
int bta_dg_data_cback(UINT16 port_handle, void* p_data, UINT16 len);
void bta_dg_mgmt_cback(UINT32 code, UINT16 port_handle);

// Reads port_handle, so callers store it first. The platform is asked for options on each arming,
// so a server re-armed after a close may get different ones.
void arm_port(tBTA_DG_SCB* p_scb) {
  UINT16 h = p_scb->port_handle;
  if (h >= 1 && h <= BTA_DG_NUM_PORT) bta_dg_cb.hdl_to_scb[h - 1] = (UINT8)bta_dg_scb_to_idx(p_scb);
  p_scb->options = bta_dg_co_init(h, p_scb->app_id);
  // BTA_DG_TX_CBACK is 0, so this is the case with no tx bit set; for the push and pull options
  // bta_dg_tx_path moves the data instead.
  if ((p_scb->options & BTA_DG_TX_MASK) == BTA_DG_TX_CBACK)
    PORT_SetDataCallback(h, bta_dg_data_cback);
  PORT_SetEventMask(h, BTA_DG_PORT_EV_MASK);
  PORT_SetEventCallback(h, bta_dg_port_cback);
}

// Finds another in-use server block with the same service and name. Such blocks share one SDP
// record and channel, so setup uses this to reuse them and bta_dg_del_record to keep them.
// pp_other may be null when only the answer matters.
bool server_match(const tBTA_DG_SCB* p_scb, tBTA_DG_SCB** pp_other) {
  for (auto& s : bta_dg_cb.scb) {
    if (&s == p_scb || !s.in_use || !s.is_server || s.service != p_scb->service) continue;
    if (strcmp(s.name, p_scb->name) != 0) continue;
    if (pp_other) *pp_other = &s;
    return true;
  }
  return false;
}

// Returns false when the listen failed; the block is then reported closed
// and freed, so no listening handle is left that nothing serves.
bool listen(tBTA_DG_SCB* p_scb) {
  UINT8 i = svc_idx(p_scb);
  UINT16 h = 0;
  if (DUN_Listen(bta_dg_uuid[i], p_scb->name, p_scb->scn, p_bta_dg_cfg->mtu[i], p_scb->sec_mask, &h,
                 bta_dg_mgmt_cback) != DUN_SUCCESS)
    return false;
  p_scb->port_handle = h;
  arm_port(p_scb);
  return true;
}

// Also called by bta_dg_do_disc when a search cannot start, so failures reach bta_dg_disc_result
// by the same message as real results.
void post_disc_result(UINT8 idx, UINT16 status) {
  APPL_TRACE_DEBUG("bta_dg_sdp_cback status:0x%x", status);
  auto* p = (tBTA_DG_DISC_RESULT*)GKI_getbuf(sizeof(tBTA_DG_DISC_RESULT));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_DG_DISC_RESULT_EVT;
  p->hdr.layer_specific = idx;
  p->status = status;
  bta_sys_sendmsg(p);
}

template <UINT8 N>
void sdp_cback(UINT16 status) {
  post_disc_result(N, status);
}
// The SDP callback passes only a status, so each block needs its own function with its number
// built in: block 3 uses entry 2, sdp_cback<3>. The table must grow with BTA_DG_NUM_SCB, or the
// added entries would be null.
tSDP_DISC_DONE_CBACK* const bta_dg_sdp_cback_tbl[BTA_DG_NUM_SCB] = {
    sdp_cback<1>, sdp_cback<2>, sdp_cback<3>, sdp_cback<4>, sdp_cback<5>};

tSDP_DISC_DB* disc_db(tBTA_DG_SCB* p_scb) {
  return (tSDP_DISC_DB*)(p_scb->p_disc + BTA_DG_DISC_DB_OFFSET);
}

// The record's name, with any terminating NUL the peer counted, equals the
// required name as a whole.
bool name_matches(const tSDP_DISC_ATTR* p_attr, const char* p_name) {
  if (!p_attr || SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) != TEXT_STR_DESC_TYPE) return false;
  UINT16 len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
  const char* p = (const char*)p_attr->attr_value.array;
  while (len > 0 && p[len - 1] == '\0') len--;
  // The length test rules out prefixes: a counted "Fax\0" of 4 bytes is trimmed to 3 and matches
  // "Fax", while "Fax 2" does not.
  return strlen(p_name) == len && memcmp(p, p_name, len) == 0;
}

void bta_dg_port_cback(UINT32 code, UINT16 port_handle) {
  tBTA_DG_SCB* p_scb = bta_dg_scb_by_handle(port_handle);
  if (!p_scb) return;
  // Flow state is stored here rather than when the message is handled, so bta_dg_rx_path sees it
  // at once, and it is kept even if no message buffer can be had.
  if (code & PORT_EVT_FLOW_CHANGED) {
    p_scb->peer_flow = (code & PORT_EVT_FLOW_ON) ? 1 : 0;
    if ((p_scb->options & BTA_DG_RX_MASK) == BTA_DG_RX_PUSH_BUF)
      bta_dg_co_rx_flow(port_handle, p_scb->app_id, p_scb->peer_flow);
  }
  auto* p = (tBTA_DG_RFC_PORT*)GKI_getbuf(sizeof(tBTA_DG_RFC_PORT));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_DG_RFC_PORT_EVT;
  p->hdr.layer_specific = port_handle;
  p->code = code;
  bta_sys_sendmsg(p);
}

int bta_dg_data_cback(UINT16 port_handle, void* p_data, UINT16 len) {
  tBTA_DG_SCB* p_scb = bta_dg_scb_by_handle(port_handle);
  if (p_scb) bta_dg_co_tx_write(port_handle, p_scb->app_id, (const UINT8*)p_data, len);
  return 0;
}

// Success is posted as a bare BT_HDR. Any other code counts as a close and runs the state machine
// before this callback returns.
void bta_dg_mgmt_cback(UINT32 code, UINT16 port_handle) {
  if (code == PORT_SUCCESS) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (!p) {
      APPL_TRACE_ERROR("DG RFC callback: No Resources!");
      return;
    }
    memset(p, 0, sizeof(*p));
    p->event = BTA_DG_RFC_OPEN_EVT;
    p->layer_specific = port_handle;
    bta_sys_sendmsg(p);
    return;
  }
  // Block numbers start at 1, so 0 in the map means that no block owns the handle.
  UINT8 idx = 0;
  if (port_handle >= 1 && port_handle <= BTA_DG_NUM_PORT)
    idx = bta_dg_cb.hdl_to_scb[port_handle - 1];
  tBTA_DG_SCB* p_scb = idx ? bta_dg_scb_by_idx(idx) : nullptr;
  if (!p_scb || !p_scb->in_use) {
    APPL_TRACE_WARNING("DG received RFC Close for unknown handle (%d)", port_handle);
    return;
  }
  // This message is on the stack, so actions run for a close must neither free it nor keep a
  // pointer to it.
  tBTA_DG_DATA data{};
  data.hdr.event = BTA_DG_RFC_CLOSE_EVT;
  data.hdr.layer_specific = port_handle;
  bta_dg_sm_execute(p_scb, BTA_DG_RFC_CLOSE_EVT, &data);
}

}  // namespace

const tBTA_DG_CFG* p_bta_dg_cfg = &bta_dg_cfg;

void bta_dg_setup_server(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  const tBTA_DG_API_LISTEN& m = p_data->api_listen;
  p_scb->service = m.service;
  p_scb->sec_mask = m.sec_mask;
  p_scb->app_id = m.app_id;
  p_scb->is_server = TRUE;
  memcpy(p_scb->name, m.name, sizeof(p_scb->name));
  p_scb->name[BTA_DG_SERVICE_NAME_LEN] = '\0';
  UINT8 i = svc_idx(p_scb);
  tBTA_DG_SCB* p_other = nullptr;
  // The match compares service and name, so both must be stored by now. A second listen for the
  // same pair takes over the existing record and channel instead of advertising the service twice.
  if (server_match(p_scb, &p_other)) {
    p_scb->sdp_handle = p_other->sdp_handle;
    p_scb->scn = p_other->scn;
  } else {
    p_scb->sdp_handle = SDP_CreateRecord();
    p_scb->scn = BTM_AllocateSCN();
    APPL_TRACE_DEBUG("bta_dg_setup_server: x%x, scn:%d", p_scb->sdp_handle, p_scb->scn);
    DUN_AddRecord(bta_dg_uuid[i], p_scb->name, p_scb->scn, 0, p_scb->sdp_handle);
    bta_sys_add_uuid(bta_dg_uuid[i]);
  }
  if (!listen(p_scb)) {
    APPL_TRACE_ERROR("bta_dg_setup_server: listen failed, scn:%d", p_scb->scn);
    // The report and the record removal both read the block, so freeing it comes last.
    report_handle(BTA_DG_CLOSE_EVT, p_scb);
    bta_dg_del_record(p_scb, p_data);
    bta_dg_scb_dealloc(p_scb);
    return;
  }
  report_handle(BTA_DG_LISTEN_EVT, p_scb);
}

void bta_dg_do_disc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  const tBTA_DG_API_OPEN& m = p_data->api_open;
  UINT8 idx = (UINT8)bta_dg_scb_to_idx(p_scb);
  memcpy(p_scb->peer_addr, m.bd_addr, BD_ADDR_LEN);
  p_scb->sec_mask = m.sec_mask;
  p_scb->service = m.service;
  p_scb->app_id = m.app_id;
  p_scb->port_handle = 0;
  // A client block serves a single connection: with this set, bta_dg_rfc_close frees it instead of
  // re-arming a port.
  p_scb->dealloc = TRUE;
  bta_sys_app_open(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  p_scb->p_disc = (UINT8*)GKI_getbuf(BTA_DG_DISC_BUF_SIZE);
  if (!p_scb->p_disc) {
    post_disc_result(idx, SDP_NO_RESOURCES);
    return;
  }
  memset(p_scb->p_disc, 0, BTA_DG_DISC_DB_OFFSET);
  // The name takes bytes 0 to 35 of the buffer and the database starts at 40, leaving it 450 - 40
  // = 410 bytes. An empty name means that any record of the service will do.
  memcpy(p_scb->p_disc, m.name, BTA_DG_SERVICE_NAME_LEN + 1);
  p_scb->p_disc[BTA_DG_SERVICE_NAME_LEN] = '\0';
  static constexpr UINT16 kAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                      ATTR_ID_SERVICE_NAME};
  tSDP_UUID_VALUE u{};
  u.len = 2;
  u.uu.uuid16 = bta_dg_uuid[svc_idx(p_scb)];
  bool started = SDP_InitDiscoveryDb(disc_db(p_scb), BTA_DG_DISC_BUF_SIZE - BTA_DG_DISC_DB_OFFSET,
                                     1, &u, 3, kAttrs) &&
                 SDP_ServiceSearchAttributeRequest(p_scb->peer_addr, disc_db(p_scb),
                                                   bta_dg_sdp_cback_tbl[idx - 1]);
  if (started)
    report_handle(BTA_DG_OPENING_EVT, p_scb);
  else
    post_disc_result(idx, SDP_NO_RESOURCES);
}

void bta_dg_disc_result(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  UINT16 status = p_data->disc_result.status;
  // A full database may still hold a usable record, so SDP_DB_FULL is searched like a success.
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && p_scb->p_disc) {
    const char* p_name = (const char*)p_scb->p_disc;
    tSDP_DISC_REC* p_rec = nullptr;
    // Passing the last record back continues the search after it. Records without RFCOMM or with
    // the wrong name are skipped, and the first that fits supplies the channel for bta_dg_open.
    while ((p_rec = SDP_FindServiceInDb(disc_db(p_scb), bta_dg_uuid[svc_idx(p_scb)], p_rec))) {
      tSDP_PROTO_ELEMENT pe;
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe)) continue;
      if (p_name[0] && !name_matches(SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME), p_name))
        continue;
      p_scb->scn = (UINT8)pe.params[0];
      bta_dg_sm_execute(p_scb, BTA_DG_DISC_OK_EVT, p_data);
      return;
    }
  }
  bta_dg_sm_execute(p_scb, BTA_DG_DISC_FAIL_EVT, p_data);
}

void bta_dg_open(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  UINT8 i = svc_idx(p_scb);
  UINT16 h = 0;
  if (DUN_Connect(bta_dg_uuid[i], p_scb->peer_addr, p_scb->scn, p_bta_dg_cfg->mtu[i],
                  p_scb->sec_mask, &h, bta_dg_mgmt_cback) != DUN_SUCCESS) {
    // No RFCOMM close would ever come for this block: end it now.
    APPL_TRACE_ERROR("bta_dg_open: DUN_Connect failed");
    // bta_dg_rfc_close is called directly, not through the state machine, so the state is reset by
    // hand. port_handle is still 0 from bta_dg_do_disc, which skips bta_dg_co_close, and dealloc
    // frees the block.
    p_scb->state = BTA_DG_INIT_ST;
    bta_dg_rfc_close(p_scb, p_data);
    return;
  }
  p_scb->port_handle = h;
  arm_port(p_scb);
}

void bta_dg_free_db(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  if (p_scb->p_disc) GKI_freebuf(p_scb->p_disc);
  // Cleared so that a repeated call does nothing and a late discovery result finds no buffer to
  // search.
  p_scb->p_disc = nullptr;
}

void bta_dg_rfc_open(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  // Both directions start open; only later flow events or bta_dg_fc_state stop them.
  p_scb->peer_flow = 1;
  p_scb->app_flow = 1;
  tPORT_QUEUE_STATUS qs{};
  if (PORT_GetQueueStatus(p_scb->port_handle, &qs) == PORT_SUCCESS) p_scb->mtu = qs.mtu_size;
  bta_dg_co_open(p_scb->port_handle, p_scb->app_id, p_scb->service, p_scb->mtu);
  UINT16 lcid = 0;
  // Setup gives a listening block no peer address, so it is fetched here, before the system
  // manager and the open report use it.
  PORT_CheckConnection(p_scb->port_handle, p_scb->peer_addr, &lcid);
  bta_sys_conn_open(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  tBTA_DG data{};
  memcpy(data.open.bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
  data.open.handle = bta_dg_scb_to_idx(p_scb);
  data.open.service = p_scb->service;
  data.open.app_id = p_scb->app_id;
  report(BTA_DG_OPEN_EVT, &data);
}

// Ends a connection in one of two ways: a block marked dealloc is freed, while a server that keeps
// its port is armed again for the next peer. The report reads the block's number and app_id, so it
// precedes the freeing.
void bta_dg_rfc_close(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  if (p_scb->port_handle) bta_dg_co_close(p_scb->port_handle, p_scb->app_id);
  bta_sys_conn_close(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  report_handle(BTA_DG_CLOSE_EVT, p_scb);
  if (p_scb->dealloc)
    bta_dg_scb_dealloc(p_scb);
  else if (p_scb->port_handle)
    arm_port(p_scb);
}

void bta_dg_close(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  if (p_scb->port_handle) DUN_Close(p_scb->port_handle);
}

void bta_dg_shutdown(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  UINT8 status = DUN_Shutdown(p_scb->port_handle);
  APPL_TRACE_DEBUG("DUN shutdown status %d", status);
  bta_dg_del_record(p_scb, p_data);
  // Makes a later bta_dg_rfc_close free the block rather than arm the port again.
  p_scb->dealloc = TRUE;
}

void bta_dg_del_record(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  // Another server block still relies on the shared record and channel, so nothing is released.
  if (server_match(p_scb, nullptr)) return;
  UINT8 i = svc_idx(p_scb);
  if (p_scb->sdp_handle) {
    SDP_DeleteRecord(p_scb->sdp_handle);
    p_scb->sdp_handle = 0;
  }
  bta_sys_remove_uuid(bta_dg_uuid[i]);
  if (p_scb->scn) BTM_FreeSCN(p_scb->scn);
  BTM_SecClrService(bta_dg_sec_id[i]);
}

void bta_dg_set_dealloc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  p_scb->dealloc = TRUE;
}

void bta_dg_dealloc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  bta_dg_scb_dealloc(p_scb);
}

void bta_dg_rx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  // Only pull mode fetches here, and only while the peer accepts data; in push mode the platform
  // sends buffers through bta_dg_writebuf.
  if ((p_scb->options & BTA_DG_RX_MASK) == BTA_DG_RX_PULL && p_scb->peer_flow)
    bta_dg_co_rx_path(p_scb->port_handle, p_scb->app_id, p_scb->mtu);
}

void bta_dg_tx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  UINT8 tx = p_scb->options & BTA_DG_TX_MASK;
  if (tx == BTA_DG_TX_PULL) {
    bta_dg_co_tx_path(p_scb->port_handle, p_scb->app_id);
  } else if (tx == BTA_DG_TX_PUSH_BUF) {
    // Reads until the platform stops the flow, the port has no buffer left or a read fails. Each
    // buffer is handed over to bta_dg_co_tx_writebuf and not touched again.
    while (p_scb->app_flow) {
      BT_HDR* p_buf = nullptr;
      int rc = PORT_Read(p_scb->port_handle, &p_buf);
      if (rc != PORT_SUCCESS) {
        // A pending line error is cleared so that it does not block later reads; its details are
        // not used.
        if (rc == PORT_LINE_STATUS_SET) {
          UINT16 errors;
          tPORT_QUEUE_STATUS st;
          PORT_ClearError(p_scb->port_handle, &errors, &st);
        }
        break;
      }
      if (!p_buf) break;
      bta_dg_co_tx_writebuf(p_scb->port_handle, p_scb->app_id, p_buf);
    }
  }
}

void bta_dg_fc_state(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  p_scb->app_flow = p_data->ci_tx_flow.flow;
  PORT_FlowControl(p_scb->port_handle, p_scb->app_flow);
}

// The message itself is the data buffer. It is passed on or freed here, so the caller must not use
// it afterwards.
void bta_dg_writebuf(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  if ((p_scb->options & BTA_DG_RX_MASK) == BTA_DG_RX_PUSH_BUF)
    PORT_Write(p_scb->port_handle, &p_data->hdr);
  else
    GKI_freebuf(p_data);
}

void bta_dg_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  UINT8 mask = p_data->ci_control.signals, values = p_data->ci_control.values;
  for (int bit = 0; bit < 4; bit++) {
    if (!(mask & (1 << bit))) continue;
    // With signals 0x03 and values 0x01, bit 0 picks entry 4 (PORT_SET_DTRDSR) and bit 1 picks
    // entry 1 (PORT_CLR_CTSRTS); signals outside the mask stay as they are.
    PORT_Control(p_scb->port_handle, bta_dg_sig[(values & (1 << bit)) ? bit + 4 : bit]);
  }
}

void bta_dg_rfc_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  UINT8 status = 0;
  PORT_GetModemStatus(p_scb->port_handle, &status);
  UINT32 code = p_data->rfc_port.code;
  UINT8 mask = 0, values = 0;
  if (code & PORT_EVT_CTS_CHANGED) {
    mask |= BTA_DG_RTSCTS;
    if (code & PORT_EVT_CTS_ON) values |= BTA_DG_RTSCTS;
  }
  if (code & PORT_EVT_DSR_CHANGED) {
    mask |= BTA_DG_DTRDSR;
    if (code & PORT_EVT_DSR_ON) values |= BTA_DG_DTRDSR;
  }
  if (code & PORT_EVT_RING) {
    mask |= BTA_DG_RI;
    // The ring event has no matching "on" bit in the code, unlike CTS and DSR, so the level comes
    // from the modem status read above.
    if (status & PORT_RING_ON) values |= BTA_DG_RI;
  }
  bta_dg_co_control(p_scb->port_handle, p_scb->app_id, mask, values);
}
