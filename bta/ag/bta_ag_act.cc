// Audio gateway actions of the connection state machine.
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"
#include "port_api.h"

namespace {

// Both tables are indexed by conn_service, so their order must follow the service indexes: the HSP
// entry first, then HFP.
tBTA_AG_AT_CMD_CBACK* const bta_ag_at_cback_tbl[BTA_AG_NUM_IDX] = {bta_ag_at_hsp_cback,
                                                                   bta_ag_at_hfp_cback};
const tBTA_AG_AT_ENTRY* const bta_ag_at_tbl[BTA_AG_NUM_IDX] = {bta_ag_hsp_cmd, bta_ag_hfp_cmd};

void send_open_evt(tBTA_AG_SCB* p_scb, UINT8 service_id, UINT8 status) {
  tBTA_AG ev;
  // Zeroing the whole event first keeps stack leftovers out of fields that are not set here.
  memset(&ev, 0, sizeof ev);
  bdcpy(ev.open.bd_addr, p_scb->peer_addr);
  ev.open.service_id = service_id;
  ev.open.status = status;
  bta_ag_cback_event(p_scb, BTA_AG_OPEN_EVT, &ev);
}

// Looks through all control blocks, not just the caller's. A caller that wants to know about the
// others must clear its own svc_conn first, as bta_ag_rfc_close does.
BOOLEAN any_svc_conn(void) {
  for (int i = 0; i < BTA_AG_NUM_IDX; i++)
    if (bta_ag_cb.scb[i].in_use && bta_ag_cb.scb[i].svc_conn) return TRUE;
  return FALSE;
}

}  // namespace

// The request is copied into the control block first because the steps after it work from that
// block; the servers are started from reg_services. The application hears of the registration
// last, once records and servers have been dealt with.
void bta_ag_register(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  p_scb->reg_services = p_data->api_register.services;
  p_scb->serv_sec_mask = p_data->api_register.sec_mask;
  p_scb->features = p_data->api_register.features;
  p_scb->app_id = p_data->api_register.app_id;
  bta_ag_create_records(p_scb, p_data);
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  bta_ag_cback_event(p_scb, BTA_AG_REGISTER_EVT, nullptr);
}

void bta_ag_deregister(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  p_scb->dealloc = TRUE;
  bta_ag_del_records(p_scb, p_data);
  bta_ag_close_servers(p_scb, p_scb->reg_services);
  bta_ag_scb_dealloc(p_scb);
}

// The deregistration used while a connection still has to end: unlike bta_ag_deregister it keeps
// the control block. The dealloc flag makes bta_ag_rfc_close remove the server and free the block
// later.
void bta_ag_start_dereg(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  p_scb->dealloc = TRUE;
  bta_ag_del_records(p_scb, p_data);
}

void bta_ag_start_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  bdcpy(p_scb->peer_addr, p_data->api_open.bd_addr);
  p_scb->open_services = p_data->api_open.services;
  p_scb->cli_sec_mask = p_data->api_open.sec_mask;
  // The block's own servers are closed while it connects outward. If discovery or the RFCOMM
  // connection fails, bta_ag_disc_fail or bta_ag_rfc_fail starts them again.
  bta_ag_close_servers(p_scb, p_scb->reg_services);
  p_scb->role = BTA_AG_INT;
  bta_ag_do_disc(p_scb, p_scb->open_services);
}

void bta_ag_disc_int_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  UINT16 status = p_data ? p_data->disc_result.status : SDP_GENERIC_ERROR;
  APPL_TRACE_DEBUG("bta_ag_disc_int_res: Status: %d", status);
  UINT16 event = BTA_AG_DISC_FAIL_EVT;
  // A full database still holds the records that fitted, so it is searched like a complete one.
  BOOLEAN usable_status = status == SDP_SUCCESS || status == SDP_DB_FULL;
  if (usable_status && bta_ag_sdp_find_attr(p_scb, p_scb->open_services)) {
    p_scb->conn_service = (p_scb->open_services & BTA_HFP_SERVICE_MASK) ? BTA_AG_HFP : BTA_AG_HSP;
    event = BTA_AG_DISC_OK_EVT;
  }
  // The attributes have been read by now, and the old database must be released before a retry
  // below begins a new discovery.
  bta_ag_free_db(p_scb, p_data);
  if (event == BTA_AG_DISC_FAIL_EVT &&
      (usable_status || status == SDP_NO_RECS_MATCH)) {
    if ((p_scb->open_services & (BTA_HFP_SERVICE_MASK | BTA_HSP_SERVICE_MASK)) ==
        (BTA_HFP_SERVICE_MASK | BTA_HSP_SERVICE_MASK)) {
      p_scb->open_services &= ~BTA_HFP_SERVICE_MASK;
      bta_ag_do_disc(p_scb, p_scb->open_services);
      return;
    }
    if ((p_scb->open_services & BTA_HSP_SERVICE_MASK) &&
        p_scb->hsp_version == BTA_AG_HSP_VERSION_1_2) {
      p_scb->hsp_version = BTA_AG_HSP_VERSION_1_0;
      bta_ag_do_disc(p_scb, p_scb->open_services);
      return;
    }
  }
  bta_ag_sm_execute(p_scb, event, p_data);
}

// The connection is already open when this result arrives, so a failed discovery raises no event
// and merely leaves the peer's attributes unread.
void bta_ag_disc_acp_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  UINT16 status = p_data ? p_data->disc_result.status : SDP_GENERIC_ERROR;
  if (status == SDP_SUCCESS || status == SDP_DB_FULL)
    bta_ag_sdp_find_attr(p_scb, bta_ag_svc_mask[p_scb->conn_service]);
  bta_ag_free_db(p_scb, p_data);
}

void bta_ag_disc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  send_open_evt(p_scb, bta_ag_svc_id[p_scb->conn_service], BTA_AG_FAIL_SDP);
}

void bta_ag_rfc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  p_scb->conn_handle = 0;
  p_scb->conn_service = 0;
  p_scb->peer_features = 0;
  p_scb->svc_conn = FALSE;
  p_scb->role = 0;
  // Discovery may have lowered the version to 1.0 for this peer; the next attempt starts from 1.2
  // again.
  p_scb->hsp_version = BTA_AG_HSP_VERSION_1_2;
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  send_open_evt(p_scb, bta_ag_svc_id[BTA_AG_HSP], BTA_AG_FAIL_RFCOMM);
}

void bta_ag_rfc_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  p_scb->hsp_version = BTA_AG_HSP_VERSION_1_2;
  p_scb->peer_features = 0;
  p_scb->svc_conn = FALSE;
  p_scb->conn_service = 0;
  p_scb->role = 0;
  p_scb->post_sco = BTA_AG_POST_SCO_NONE;
  bta_ag_at_reinit(&p_scb->at_cb);
  bta_sys_stop_timer(&p_scb->timer);
  bta_sys_conn_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  bta_ag_co_data_close(bta_ag_scb_to_idx(p_scb));
  bta_ag_cback_event(p_scb, BTA_AG_CLOSE_EVT, nullptr);
  // Set by bta_ag_start_dereg. The block is freed after the close event has gone out, and the
  // return is essential because everything below still uses it.
  if (p_scb->dealloc) {
    if (p_scb->conn_handle) RFCOMM_RemoveServer(p_scb->conn_handle);
    bta_ag_scb_dealloc(p_scb);
    return;
  }
  // The address is cleared on the next line but is still needed for bta_sys_sco_unuse at the end,
  // hence the copy.
  BD_ADDR peer;
  bdcpy(peer, p_scb->peer_addr);
  memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
  UINT32 services = 0;
  // Restarts just the registered services without a server handle. If an HFP connection had closed
  // the HSP server, for example, HSP is started here while an HFP server still in place is left
  // alone.
  for (int i = 0; i < BTA_AG_NUM_IDX; i++)
    if ((p_scb->reg_services & bta_ag_svc_mask[i]) && p_scb->serv_handle[i] == 0)
      services |= bta_ag_svc_mask[i];
  bta_ag_start_servers(p_scb, services);
  p_scb->conn_handle = 0;
  bta_ag_sco_shutdown(p_scb, nullptr);
  // The SCO claim is dropped only if no other block has a service connection; this block's flag
  // was cleared above.
  if (!any_svc_conn()) bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, peer);
}

// Common end of incoming and outgoing connection setup. Whatever the last headset switched on is
// turned off, and in-band ringing returns to the registered feature, so no setting carries over to
// a new peer.
void bta_ag_rfc_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  p_scb->inband_enabled = (p_scb->features & BTA_AG_FEAT_INBAND) ? TRUE : FALSE;
  p_scb->clip_enabled = FALSE;
  p_scb->ccwa_enabled = FALSE;
  p_scb->cmer_enabled = FALSE;
  p_scb->cmee_enabled = FALSE;
  UINT8 svc = p_scb->conn_service;
  tBTA_AG_AT_CB* at = &p_scb->at_cb;
  // The reset comes before the parser is given its command table and callbacks for the service, so
  // that they are not set on top of old state.
  bta_ag_at_reinit(at);
  at->p_at_tbl = bta_ag_at_tbl[svc];
  at->p_cmd_cback = bta_ag_at_cback_tbl[svc];
  at->p_err_cback = bta_ag_at_err_cback;
  at->p_user = p_scb;
  at->cmd_max_len = BTA_AG_CMD_MAX_LEN;
  bta_ag_co_data_open(bta_ag_scb_to_idx(p_scb), bta_ag_svc_id[svc]);
  bta_sys_conn_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  send_open_evt(p_scb, bta_ag_svc_id[svc], BTA_AG_SUCCESS);
  // HFP still has to negotiate its service level connection by AT commands, so a timer limits the
  // wait, and bta_ag_svc_conn_open stops it. HSP has no such negotiation and counts as connected
  // at once.
  if (svc == BTA_AG_HFP)
    bta_sys_start_timer(&p_scb->timer, BTA_AG_SVC_TOUT_EVT, p_bta_ag_cfg->conn_tout);
  else
    bta_ag_svc_conn_open(p_scb, nullptr);
}

void bta_ag_rfc_acp_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  p_scb->role = BTA_AG_ACP;
  APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: serv_handle0 = %d serv_handle1 = %d",
                   p_scb->serv_handle[0], p_scb->serv_handle[1]);
  UINT16 port = p_data ? p_data->rfc.port_handle : 0;
  UINT16 lcid;
  PORT_CheckConnection(port, p_scb->peer_addr, &lcid);
  // The server that took the call tells which service was meant: with handles 3 and 5, port 5
  // gives index 1, HFP.
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    if (p_scb->serv_handle[i] == port) {
      p_scb->conn_service = (UINT8)i;
      p_scb->conn_handle = port;
    }
  }
  // Close the servers of the other registered services.
  bta_ag_close_servers(p_scb, p_scb->reg_services & ~bta_ag_svc_mask[p_scb->conn_service]);
  // Discovery needs the peer address that PORT_CheckConnection filled in. Its result comes later
  // through bta_ag_disc_acp_res, and opening does not wait for it.
  bta_ag_do_disc(p_scb, bta_ag_svc_mask[p_scb->conn_service]);
  bta_ag_rfc_open(p_scb, p_data);
}

void bta_ag_rfc_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  char buf[BTA_AG_CMD_MAX_LEN];
  for (;;) {
    UINT16 len = 0;
    if (PORT_ReadData(p_scb->conn_handle, buf, sizeof buf, &len) != PORT_SUCCESS || len == 0)
      break;
    bta_ag_at_parse(&p_scb->at_cb, buf, len);
    // A read that does not fill the buffer has emptied the port. A full one may have left more
    // behind, so the loop reads again.
    if (len < sizeof buf) break;
  }
}

// Audio has to go first. While SCO is open, the RFCOMM close is only noted in post_sco for when
// the audio has ended; otherwise it happens right here.
void bta_ag_start_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  if (bta_ag_sco_is_open(p_scb)) {
    p_scb->post_sco = BTA_AG_POST_SCO_CLOSE_RFC;
  } else {
    p_scb->post_sco = BTA_AG_POST_SCO_NONE;
    bta_ag_rfc_do_close(p_scb, p_data);
  }
  bta_ag_sco_shutdown(p_scb, p_data);
}

void bta_ag_svc_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  // Makes repeated calls harmless: the connection event goes out once per connection, until
  // bta_ag_rfc_close or bta_ag_rfc_fail clears the flag.
  if (p_scb->svc_conn) return;
  p_scb->bia_masked_out = 0;
  p_scb->svc_conn = TRUE;
  bta_sys_stop_timer(&p_scb->timer);
  // SCO is claimed here only when a call is active or being set up, as audio may then follow soon.
  if (p_scb->call_ind || p_scb->callsetup_ind)
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  tBTA_AG ev;
  memset(&ev, 0, sizeof ev);
  ev.conn.peer_feat = p_scb->peer_features;
  bta_ag_cback_event(p_scb, BTA_AG_CONN_EVT, &ev);
}

void bta_ag_setcodec(tBTA_AG_SCB*, tBTA_AG_DATA*) {}

void bta_ag_ci_sco_data(tBTA_AG_SCB*, tBTA_AG_DATA*) {}

void bta_ag_ci_rx_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  if (!p_data) return;
  const char* p = p_data->ci_rx_write.p_data;
  // hdr.len bounds the search, so text without a terminator is not read past its length; with a
  // terminator, writing stops before it.
  UINT16 len = (UINT16)strnlen(p, p_data->hdr.len);
  UINT16 written = 0;
  PORT_WriteData(p_scb->conn_handle, p, len, &written);
}

// The application cannot take pass-through text for a while: the port stops
// and RFCOMM's credits hold the headset.
void bta_ag_tx_flow(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  // hdr.offset serves as the flag here: nonzero lets the data flow, zero stops it. A zero
  // conn_handle means there is no port to control.
  if (p_scb->conn_handle) PORT_FlowControl(p_scb->conn_handle, p_data->hdr.offset != 0);
}

void bta_ag_rcvd_slc_ready(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_ag_rcvd_slc_ready: handle = %d", bta_ag_scb_to_idx(p_scb));
  // In pass-through mode the application handles the AT commands itself and has to say when the
  // service level connection is ready. In other modes the call changes nothing.
  if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH) bta_ag_svc_conn_open(p_scb, p_data);
}
