// Object share: the state handlers, the event handler and the API.
#include <string.h>

#include "bt_trace.h"
#include "bta_busapp_int.h"
#include "gap_conn_api.h"

namespace {

tBTA_BUSAPP_CB& cb = bta_busapp_cb;

const tBTA_SYS_REG bta_busapp_reg = {bta_busapp_hdl_event, bta_busapp_disable};

const char* const kStateWords[] = {"",       "registered",      "active search", "listen",
                                   "search", "exchanging hash", "w4 connection", "connected"};

void undefined(const BT_HDR* p) {
  APPL_TRACE_WARNING("Undefined BUSAPP Event(%d) at %s state", p->event, kStateWords[cb.state]);
}

// An error: report it, hand everything back, registered again.
void error(const char* what) {
  if (what) APPL_TRACE_ERROR("%s", what);
  bta_busapp_process_internal_error();
  cb.state = BTA_BUSAPP_REGISTERED_ST;
}

void hash_failed() {
  tBTA_BUSAPP d;
  d.error = BTA_BUSAPP_ERR_HASH;
  bta_busapp_report(BTA_BUSAPP_ERROR_EVT, &d);
  bta_busapp_restore();
  cb.state = BTA_BUSAPP_REGISTERED_ST;
}

void to_exchanging_hash() {
  cb.flags &= ~(BTA_BUSAPP_FL_HASH_SENT | BTA_BUSAPP_FL_HASH_MATCH);
  cb.state = BTA_BUSAPP_EXCHANGING_HASH_ST;
}

void deregister_close() {
  bta_busapp_close();
  cb.state = BTA_BUSAPP_NOT_REGISTERED_ST;
}

void store_peer(const BT_HDR* p) {
  auto* f = (const tBTA_BUSAPP_FOUND*)p;
  memcpy(cb.peer_addr, f->peer.bd_addr, BD_ADDR_LEN);
  memcpy(cb.peer_name, f->peer.name, BTA_BUSAPP_PEER_NAME_LEN);
  cb.peer_name[BTA_BUSAPP_PEER_NAME_LEN - 1] = '\0';
}

// The acceptor channel came up with a peer while listening or searching.
void acceptor_opened() {
  APPL_TRACE_EVENT("BUS acceptor connected and waiting for hash data");
  bta_busapp_cancel_search(FALSE);
  bta_busapp_remove_eir();
  bta_busapp_get_rem_bd_addr_and_name(cb.acceptor);
  bta_busapp_report_peer(BTA_BUSAPP_CONNECTING_EVT);
  bta_dm_reset_just_works();
  to_exchanging_hash();
}

// An ordinary push from some device while BusApp waits for its peer.
void close_foreign_push() {
  if (cb.ops_state == BTA_BUSAPP_OP_CONNECTED) {
    cb.ops_state = BTA_BUSAPP_OP_CLOSING;
    BTA_OpsClose();
  }
}

bool op_busy(UINT8 s) {
  return s == BTA_BUSAPP_OP_CONNECTING || s == BTA_BUSAPP_OP_CONNECTED;
}

void close_opc() {
  cb.opc_state = BTA_BUSAPP_OP_CLOSING;
  BTA_OpcClose();
}

void close_ops() {
  cb.ops_state = BTA_BUSAPP_OP_CLOSING;
  BTA_OpsClose();
}

void connect_opc() {
  if (cb.opc_state != BTA_BUSAPP_OP_ENABLED) return;
  cb.opc_state = BTA_BUSAPP_OP_CONNECTING;
  bta_opc_internal_connect(cb.peer_addr);
}

void start_w4_conn() {
  cb.state = BTA_BUSAPP_W4_CONN_ST;
  bta_busapp_start_timer(BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT, BTA_BUSAPP_TOUT_CONNECT_OPS_MS);
}

// Both push connections gone: the session ends.
void session_over(bool report) {
  if (report) bta_busapp_report(BTA_BUSAPP_DISCONNECTED_EVT, nullptr);
  if (cb.flags & BTA_BUSAPP_FL_DEREG) {
    deregister_close();
  } else {
    bta_busapp_restore();
    cb.state = BTA_BUSAPP_REGISTERED_ST;
  }
}

// A push connection closed while waiting or connected. A server still
// connected is waited for under the disconnect timer, so that it is
// handed back only once it listens again.
void op_closed(bool connected_state) {
  if (op_busy(cb.opc_state)) {
    close_opc();
    return;
  }
  if (cb.opc_state == BTA_BUSAPP_OP_CLOSING || cb.ops_state == BTA_BUSAPP_OP_CLOSING) return;
  if (op_busy(cb.ops_state)) {
    if (cb.timer.event != BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT)
      bta_busapp_start_timer(BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT, BTA_BUSAPP_TOUT_DISC_OPS_MS);
    return;
  }
  if (connected_state) bta_busapp_stop_timer(BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT);
  session_over(!connected_state || !(cb.flags & BTA_BUSAPP_FL_DEREG));
}

void disconnect_w4() {
  if (!op_busy(cb.opc_state) && !op_busy(cb.ops_state)) {
    session_over(!(cb.flags & BTA_BUSAPP_FL_DEREG));
    return;
  }
  if (op_busy(cb.opc_state)) close_opc();
  if (op_busy(cb.ops_state)) close_ops();
}

void acceptor_closed(const tBTA_BUSAPP_GAP* g) {
  if (g->gap_handle == cb.acceptor) {
    APPL_TRACE_EVENT("BUS acceptor disconnected");
    cb.acceptor = GAP_INVALID_HANDLE;
  } else if (g->gap_handle == cb.initiator) {
    cb.initiator = GAP_INVALID_HANDLE;
  }
}

// Events the two listening states take alike: the hash channel's acceptor
// opening, and a push connection from someone else.
void listening_evt(BT_HDR* p) {
  switch (p->event) {
    case BTA_BUSAPP_SM_GAP_EVT: {
      auto* g = (tBTA_BUSAPP_GAP*)p;
      if (g->gap_event == GAP_EVT_CONN_OPENED && g->gap_handle == cb.acceptor)
        acceptor_opened();
      else
        APPL_TRACE_WARNING("Unexpected GAP event(%d)", g->gap_event);
      break;
    }
    case BTA_BUSAPP_SM_OP_CONNECTED_EVT:
      close_foreign_push();
      break;
    case BTA_BUSAPP_SM_OP_CLOSED_EVT:
      break;
    default:
      undefined(p);
  }
}

}  // namespace

void bta_busapp_sm_registered(BT_HDR* p) {
  auto* a = (tBTA_BUSAPP_API*)p;
  switch (p->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
      deregister_close();
      break;
    case BTA_BUSAPP_API_ACTIVE_CONNECT_EVT:
      cb.duration = a->duration;
      if (!bta_busapp_open_acceptor()) {
        error("GAP_ConnOpen failed");
      } else if (!bta_busapp_enable_opc()) {
        error("Enable OPC failed");
      } else if (!bta_busapp_enable_ops()) {
        error("Enable OPS failed");
      } else {
        cb.state = BTA_BUSAPP_ACTIVE_SEARCH_ST;
      }
      break;
    case BTA_BUSAPP_API_ENABLE_SERVER_EVT:
      if (!bta_busapp_open_acceptor())
        error("GAP_ConnOpen failed");
      else if (!bta_busapp_enable_ops())
        error("Enable OPS failed");
      else
        cb.state = BTA_BUSAPP_LISTEN_ST;
      break;
    case BTA_BUSAPP_API_FIND_DEVICES_EVT:
      cb.duration = a->duration;
      bta_busapp_start_search();
      cb.state = BTA_BUSAPP_SEARCH_ST;
      break;
    case BTA_BUSAPP_API_CONNECT_EVT:
      memcpy(cb.peer_addr, a->bd_addr, BD_ADDR_LEN);
      cb.peer_name[0] = '\0';
      if (!bta_busapp_enable_opc())
        error("Enable OPC failed");
      else
        cb.state = BTA_BUSAPP_SEARCH_ST;
      break;
    default:
      undefined(p);
  }
}

void bta_busapp_sm_active_search(BT_HDR* p) {
  switch (p->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
      deregister_close();
      break;
    case BTA_BUSAPP_SM_OP_ENABLED_EVT:
      if (cb.opc_state == BTA_BUSAPP_OP_ENABLED && cb.ops_state == BTA_BUSAPP_OP_ENABLED &&
          !(cb.flags & BTA_BUSAPP_FL_EIR)) {
        bta_busapp_add_eir();
        bta_busapp_start_search();
      }
      break;
    case BTA_BUSAPP_SM_FOUND_EVT: {
      bta_busapp_cancel_search(FALSE);
      bta_busapp_remove_eir();
      store_peer(p);
      BD_ADDR local;
      BTM_GetLocalDeviceAddr(local);
      if (memcmp(local, cb.peer_addr, BD_ADDR_LEN) <= 0) {
        APPL_TRACE_EVENT("Peer side wins race, start timer");
        // The peer found is known: it alone pairs without confirmation
        // on the acceptor channel, until that opens.
        bta_dm_set_just_works(cb.peer_addr);
        bta_busapp_start_timer(BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT, BTA_BUSAPP_TOUT_HASH_EX_MS);
      } else {
        APPL_TRACE_EVENT("This side wins race, connect to peer");
        // Closed first: releasing it clears the security records of the
        // channel's service id, the initiator's among them.
        bta_busapp_close_channel(&cb.acceptor);
        if (!bta_busapp_open_initiator()) {
          error("GAP_ConnOpen failed");
          break;
        }
        bta_busapp_report_peer(BTA_BUSAPP_CONNECTING_EVT);
      }
      to_exchanging_hash();
      break;
    }
    case BTA_BUSAPP_SM_SEARCH_CMPL_EVT:
      if (cb.flags & BTA_BUSAPP_FL_SEARCHING) {
        cb.flags &= ~BTA_BUSAPP_FL_SEARCHING;
        bta_busapp_report(BTA_BUSAPP_SEARCH_COMP_EVT, nullptr);
      }
      bta_busapp_restore();
      cb.state = BTA_BUSAPP_REGISTERED_ST;
      break;
    default:
      listening_evt(p);
  }
}

void bta_busapp_sm_listen(BT_HDR* p) {
  switch (p->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
      deregister_close();
      break;
    case BTA_BUSAPP_API_DISABLE_SERVER_EVT:
      bta_busapp_restore();
      cb.state = BTA_BUSAPP_REGISTERED_ST;
      break;
    case BTA_BUSAPP_SM_OP_ENABLED_EVT:
      bta_busapp_add_eir();
      bta_busapp_report(BTA_BUSAPP_LISTEN_EVT, nullptr);
      break;
    default:
      listening_evt(p);
  }
}

void bta_busapp_sm_search(BT_HDR* p) {
  auto* a = (tBTA_BUSAPP_API*)p;
  switch (p->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
      bta_busapp_cancel_search(FALSE);
      deregister_close();
      break;
    case BTA_BUSAPP_API_CONNECT_EVT:
      bta_busapp_cancel_search(TRUE);
      memcpy(cb.peer_addr, a->bd_addr, BD_ADDR_LEN);
      cb.peer_name[0] = '\0';
      if (!bta_busapp_enable_opc()) error("Enable OPC failed");
      break;
    case BTA_BUSAPP_SM_OP_ENABLED_EVT:
      if (!bta_busapp_open_initiator())
        error("GAP_ConnOpen failed");
      else
        to_exchanging_hash();
      break;
    case BTA_BUSAPP_SM_FOUND_EVT: {
      auto* f = (tBTA_BUSAPP_FOUND*)p;
      tBTA_BUSAPP d;
      d.peer = f->peer;
      bta_busapp_report(BTA_BUSAPP_FOUND_EVT, &d);
      break;
    }
    case BTA_BUSAPP_SM_SEARCH_CMPL_EVT:
      if (cb.flags & BTA_BUSAPP_FL_SEARCHING) {
        cb.flags &= ~BTA_BUSAPP_FL_SEARCHING;
        bta_busapp_report(BTA_BUSAPP_SEARCH_COMP_EVT, nullptr);
      }
      cb.state = BTA_BUSAPP_REGISTERED_ST;
      break;
    default:
      undefined(p);
  }
}

void bta_busapp_sm_exchanging_hash(BT_HDR* p) {
  auto* g = (tBTA_BUSAPP_GAP*)p;
  switch (p->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
      deregister_close();
      break;
    case BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT:
      APPL_TRACE_EVENT("Timer expired, connect to peer");
      if (!bta_busapp_open_initiator()) {
        error("GAP_ConnOpen failed");
        break;
      }
      bta_busapp_report_peer(BTA_BUSAPP_CONNECTING_EVT);
      break;
    case BTA_BUSAPP_SM_GAP_EVT:
      switch (g->gap_event) {
        case GAP_EVT_CONN_OPENED:
          bta_dm_reset_just_works();
          bta_busapp_get_rem_bd_addr_and_name(g->gap_handle);
          if (g->gap_handle == cb.initiator) {
            APPL_TRACE_EVENT("BUSAPP initiator connected and sending hash:0x%08X", cb.hash);
            if (!bta_busapp_send_msg(cb.initiator, BTA_BUSAPP_MSG_REQ)) {
              error(nullptr);
              break;
            }
            cb.flags |= BTA_BUSAPP_FL_HASH_SENT;
          } else {
            APPL_TRACE_EVENT("BUS acceptor connected and waiting for hash");
            bta_busapp_stop_timer(BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT);
          }
          break;
        case GAP_EVT_CONN_CLOSED:
          if (g->gap_handle == cb.acceptor) {
            APPL_TRACE_EVENT("BUS acceptor disconnected");
            cb.acceptor = GAP_INVALID_HANDLE;
          } else {
            APPL_TRACE_EVENT("BUS initiator disconnected");
            cb.initiator = GAP_INVALID_HANDLE;
          }
          hash_failed();
          break;
        case GAP_EVT_CONN_DATA_AVAIL:
          if (g->gap_handle == cb.initiator) {
            if (bta_busapp_process_find_and_connect_msg(cb.initiator, BTA_BUSAPP_MSG_RSP))
              cb.flags |= BTA_BUSAPP_FL_HASH_MATCH;
            bta_busapp_close_channel(&cb.initiator);
            if ((cb.flags & (BTA_BUSAPP_FL_HASH_SENT | BTA_BUSAPP_FL_HASH_MATCH)) !=
                (BTA_BUSAPP_FL_HASH_SENT | BTA_BUSAPP_FL_HASH_MATCH)) {
              hash_failed();
              break;
            }
            connect_opc();
            start_w4_conn();
          } else {
            if (!bta_busapp_process_find_and_connect_msg(cb.acceptor, BTA_BUSAPP_MSG_REQ)) break;
            cb.flags |= BTA_BUSAPP_FL_HASH_MATCH;
            if (!(cb.flags & BTA_BUSAPP_FL_HASH_SENT)) {
              APPL_TRACE_EVENT("BUSAPP acceptor sends back hash:0x%08X", cb.hash);
              if (!bta_busapp_send_msg(cb.acceptor, BTA_BUSAPP_MSG_RSP)) {
                error(nullptr);
                break;
              }
              cb.flags |= BTA_BUSAPP_FL_HASH_SENT;
              connect_opc();
            }
            start_w4_conn();
          }
          break;
        case GAP_EVT_CONN_CONGESTED:
          APPL_TRACE_EVENT("bta_busapp: GAP_EVT_CONN_CONGESTED");
          break;
        case GAP_EVT_CONN_UNCONGESTED:
          APPL_TRACE_EVENT("bta_busapp: GAP_EVT_CONN_UNCONGESTED");
          break;
      }
      break;
    default:
      undefined(p);
  }
}

void bta_busapp_sm_w4_conn(BT_HDR* p) {
  switch (p->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
      cb.flags |= BTA_BUSAPP_FL_DEREG;
      disconnect_w4();
      break;
    case BTA_BUSAPP_API_DISCONNECT_EVT:
      disconnect_w4();
      break;
    case BTA_BUSAPP_SM_GAP_EVT: {
      auto* g = (tBTA_BUSAPP_GAP*)p;
      if (g->gap_event == GAP_EVT_CONN_CLOSED) acceptor_closed(g);
      break;
    }
    case BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT:
      if (cb.ops_state > BTA_BUSAPP_OP_ENABLED) close_ops();
      if (cb.opc_state > BTA_BUSAPP_OP_ENABLED) close_opc();
      // Nothing came up at all: no close will end the session.
      if (cb.ops_state != BTA_BUSAPP_OP_CLOSING && cb.opc_state != BTA_BUSAPP_OP_CLOSING)
        session_over(true);
      break;
    case BTA_BUSAPP_SM_OP_CONNECTED_EVT:
      if ((cb.opc_state == BTA_BUSAPP_OP_UNUSED || cb.opc_state == BTA_BUSAPP_OP_CONNECTED) &&
          (cb.ops_state == BTA_BUSAPP_OP_UNUSED || cb.ops_state == BTA_BUSAPP_OP_CONNECTED)) {
        bta_busapp_stop_timer(BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT);
        bta_busapp_close_channel(&cb.initiator);
        bta_busapp_report_peer(BTA_BUSAPP_CONNECTED_EVT);
        cb.state = BTA_BUSAPP_CONNECTED_ST;
      }
      break;
    case BTA_BUSAPP_SM_OP_CLOSED_EVT:
      op_closed(false);
      break;
    default:
      undefined(p);
  }
}

void bta_busapp_sm_connected(BT_HDR* p) {
  auto* a = (tBTA_BUSAPP_API*)p;
  switch (p->event) {
    case BTA_BUSAPP_API_DEREGISTER_EVT:
    case BTA_BUSAPP_API_DISCONNECT_EVT:
      if (p->event == BTA_BUSAPP_API_DEREGISTER_EVT) cb.flags |= BTA_BUSAPP_FL_DEREG;
      if (cb.opc_state == BTA_BUSAPP_OP_CONNECTED) {
        close_opc();
        if (cb.ops_state == BTA_BUSAPP_OP_CONNECTED)
          bta_busapp_start_timer(BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT, BTA_BUSAPP_TOUT_DISC_OPS_MS);
      } else if (cb.ops_state == BTA_BUSAPP_OP_CONNECTED) {
        close_ops();
      }
      break;
    case BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT:
      if (cb.ops_state == BTA_BUSAPP_OP_CONNECTED) close_ops();
      break;
    case BTA_BUSAPP_API_SEND_OBJECT_EVT:
      BTA_OpcPush(cb.peer_addr, a->format, a->path);
      break;
    case BTA_BUSAPP_SM_GAP_EVT: {
      auto* g = (tBTA_BUSAPP_GAP*)p;
      if (g->gap_event == GAP_EVT_CONN_CLOSED) acceptor_closed(g);
      break;
    }
    case BTA_BUSAPP_SM_OP_CLOSED_EVT:
      op_closed(true);
      break;
    case BTA_BUSAPP_SM_OP_CONNECTED_EVT:
      break;
    default:
      undefined(p);
  }
}

BOOLEAN bta_busapp_hdl_event(BT_HDR* p_msg) {
  switch (cb.state) {
    case BTA_BUSAPP_REGISTERED_ST:
      bta_busapp_sm_registered(p_msg);
      break;
    case BTA_BUSAPP_ACTIVE_SEARCH_ST:
      bta_busapp_sm_active_search(p_msg);
      break;
    case BTA_BUSAPP_LISTEN_ST:
      bta_busapp_sm_listen(p_msg);
      break;
    case BTA_BUSAPP_SEARCH_ST:
      bta_busapp_sm_search(p_msg);
      break;
    case BTA_BUSAPP_EXCHANGING_HASH_ST:
      bta_busapp_sm_exchanging_hash(p_msg);
      break;
    case BTA_BUSAPP_W4_CONN_ST:
      bta_busapp_sm_w4_conn(p_msg);
      break;
    case BTA_BUSAPP_CONNECTED_ST:
      bta_busapp_sm_connected(p_msg);
      break;
    default:
      APPL_TRACE_WARNING("Unknown BUSAPP State(%d)", cb.state);
  }
  if (cb.state == BTA_BUSAPP_NOT_REGISTERED_ST) bta_sys_deregister(BTA_ID_BUSAPP);
  return TRUE;
}

void bta_busapp_disable(void) {
  bta_sys_deregister(BTA_ID_BUSAPP);
  if (cb.state == BTA_BUSAPP_NOT_REGISTERED_ST) return;
  bta_busapp_cancel_search(FALSE);
  bta_busapp_close();
  cb.state = BTA_BUSAPP_NOT_REGISTERED_ST;
}

// ---- API ----

namespace {

bool registered(UINT8 app_id, const char* fn) {
  GKI_disable();
  bool ok = cb.state != BTA_BUSAPP_NOT_REGISTERED_ST && cb.app_id == app_id;
  GKI_enable();
  if (!ok) APPL_TRACE_ERROR("%s(): app_id(%d) is not registered", fn, app_id);
  return ok;
}

UINT8 post(const char* fn, UINT16 event, UINT8 app_id, UINT16 duration = 0, tBTA_OP_FMT format = 0,
           const BD_ADDR bd_addr = nullptr, const char* p_path = nullptr) {
  if (!registered(app_id, fn)) return BTA_BUSAPP_FAIL;
  auto* m = (tBTA_BUSAPP_API*)GKI_getbuf(sizeof(tBTA_BUSAPP_API));
  if (!m) {
    APPL_TRACE_ERROR("%s(): out of resource", fn);
    return BTA_BUSAPP_NO_RESOURCE;
  }
  memset(m, 0, sizeof *m);
  m->hdr.event = event;
  m->app_id = app_id;
  m->duration = duration;
  m->format = format;
  if (bd_addr) memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  if (p_path) strncpy(m->path, p_path, BTA_BUSAPP_PATH_LEN);
  bta_sys_sendmsg(m);
  return BTA_BUSAPP_SUCCESS;
}

}  // namespace

UINT8 BTA_BusAppRegister(UINT8 app_id, tBTA_BUSAPP_CBACK* p_cback, const char* p_name,
                         const char* p_folder, UINT8 sec_mask) {
  APPL_TRACE_API("BTA_BusAppRegister(): app_id:%d, sec_mask:0x%02X, name:%s", app_id, sec_mask,
                 p_name ? p_name : "");
  APPL_TRACE_API("                      path:%s", p_folder ? p_folder : "");
  if (!p_cback) {
    APPL_TRACE_ERROR("BTA_BusAppRegister(): callback must be provided");
    return BTA_BUSAPP_FAIL;
  }
  size_t n = p_folder ? strnlen(p_folder, BTA_BUSAPP_PATH_LEN) : 0;
  GKI_sched_lock();
  if (cb.state != BTA_BUSAPP_NOT_REGISTERED_ST) {
    GKI_sched_unlock();
    APPL_TRACE_ERROR("BTA_BusAppRegister(): No availble resource");
    return BTA_BUSAPP_FAIL;
  }
  char* folder = (char*)GKI_getbuf((UINT16)(n + 1));
  if (!folder) {
    GKI_sched_unlock();
    return BTA_BUSAPP_NO_RESOURCE;
  }
  if (n) memcpy(folder, p_folder, n);
  folder[n] = '\0';
  // A trailing slash is dropped: paths below it add their own.
  while (n > 1 && folder[n - 1] == '/') folder[--n] = '\0';
  bta_sys_register(BTA_ID_BUSAPP, &bta_busapp_reg);
  GKI_disable();
  bta_sys_clear_block(&cb, sizeof cb);
  cb.state = BTA_BUSAPP_REGISTERED_ST;
  cb.acceptor = cb.initiator = GAP_INVALID_HANDLE;
  cb.p_folder = folder;
  cb.sec_mask = sec_mask;
  cb.app_id = app_id;
  cb.p_cback = p_cback;
  if (p_name) strncpy(cb.app_name, p_name, BTA_BUSAPP_NAME_LEN);
  cb.hash = bta_busapp_get_hash(cb.app_name);
  GKI_enable();
  GKI_sched_unlock();
  return BTA_BUSAPP_SUCCESS;
}

UINT8 BTA_BusAppDeregister(UINT8 app_id) {
  APPL_TRACE_API("BTA_BusAppDeregister(): app_id:%d", app_id);
  return post("BTA_BusAppDeregister", BTA_BUSAPP_API_DEREGISTER_EVT, app_id);
}

UINT8 BTA_BusAppActiveConnect(UINT8 app_id, UINT16 duration) {
  APPL_TRACE_API("BTA_BusAppActiveConnect(): app_id:%d, duration:%d sec", app_id, duration);
  return post("BTA_BusAppActiveConnect", BTA_BUSAPP_API_ACTIVE_CONNECT_EVT, app_id, duration);
}

UINT8 BTA_BusAppDisconnect(UINT8 app_id) {
  APPL_TRACE_API("BTA_BusAppDisconnect(): app_id:%d", app_id);
  return post("BTA_BusAppDisconnect", BTA_BUSAPP_API_DISCONNECT_EVT, app_id);
}

UINT8 BTA_BusAppSendObject(UINT8 app_id, tBTA_OP_FMT format, const char* p_path) {
  APPL_TRACE_API("BTA_BusAppSendObject(): app_id:%d format:0x%02X, name:%s", app_id, format,
                 p_path ? p_path : "");
  if (!p_path || !p_path[0]) return BTA_BUSAPP_FAIL;
  return post("BTA_BusAppSendObject", BTA_BUSAPP_API_SEND_OBJECT_EVT, app_id, 0, format, nullptr,
              p_path);
}

UINT8 BTA_BusAppEnableServer(UINT8 app_id) {
  APPL_TRACE_API("BTA_BusAppEnableServer(): app_id:%d", app_id);
  return post("BTA_BusAppEnableServer", BTA_BUSAPP_API_ENABLE_SERVER_EVT, app_id);
}

UINT8 BTA_BusAppDisableServer(UINT8 app_id) {
  APPL_TRACE_API("BTA_BusAppDisableServer(): app_id:%d", app_id);
  return post("BTA_BusAppDisableServer", BTA_BUSAPP_API_DISABLE_SERVER_EVT, app_id);
}

UINT8 BTA_BusAppFindDevices(UINT8 app_id, UINT16 duration) {
  APPL_TRACE_API("BTA_BusAppFindDevices(): app_id:%d, duration:%d sec", app_id, duration);
  return post("BTA_BusAppFindDevices", BTA_BUSAPP_API_FIND_DEVICES_EVT, app_id, duration);
}

UINT8 BTA_BusAppConnect(UINT8 app_id, const BD_ADDR bd_addr) {
  if (!bd_addr) return BTA_BUSAPP_FAIL;
  APPL_TRACE_API("BTA_BusAppConnect(): app_id:%d, BDA:0x%08X%04X", app_id,
                 (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                 (bd_addr[4] << 8) + bd_addr[5]);
  return post("BTA_BusAppConnect", BTA_BUSAPP_API_CONNECT_EVT, app_id, 0, 0, bd_addr);
}

UINT8 BTA_BusAppSetAppInfo(UINT8 app_id, const UINT8* p_data, UINT16 len) {
  if (len > BTA_BUSAPP_APP_DATA_LEN) {
    APPL_TRACE_ERROR("BTA_BusAppSetAppInfo(): too many app data");
    return BTA_BUSAPP_FAIL;
  }
  if (!registered(app_id, "BTA_BusAppSetAppInfo") || (len && !p_data)) return BTA_BUSAPP_FAIL;
  GKI_disable();
  if (len) memcpy(cb.app_data, p_data, len);
  cb.app_data_len = len;
  GKI_enable();
  return BTA_BUSAPP_SUCCESS;
}
