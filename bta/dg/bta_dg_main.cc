// Data gateway: API and call-in messages, the event handler and the state
// machine.
#include <string.h>

#include "bt_trace.h"
#include "bta_dg_int.h"

// Turns data-gateway requests into messages and runs a small state machine for each service
// control block. API functions and call-ins fill a message and send it through bta_sys, and
// bta_dg_hdl_event later picks the block and passes the event to bta_dg_sm_execute, which sets the
// next state and runs up to two actions. API requests name a block by its own handle, while
// call-ins and port events name it by RFCOMM port handle, which hdl_to_scb maps to a block. Both
// live in bta_dg_cb, which the enable message clears, so enable has to come before listen or open.
tBTA_DG_CB bta_dg_cb;

namespace {

// These values index bta_dg_action, so both lists must keep the same order. NONE stays last: it is
// the number of actions and also marks an empty slot in a Row.
enum {
  DEL_RECORD,
  SHUTDOWN,
  CLOSE,
  SET_DEALLOC,
  RX_PATH,
  TX_PATH,
  FC_STATE,
  WRITEBUF,
  CONTROL,
  RFC_CONTROL,
  RFC_OPEN,
  RFC_CLOSE,
  DEALLOC,
  DISC_RESULT,
  DO_DISC,
  OPEN,
  FREE_DB,
  SETUP_SERVER,
  NONE
};

constexpr tBTA_DG_ACTION bta_dg_action[] = {
    bta_dg_del_record, bta_dg_shutdown,  bta_dg_close,       bta_dg_set_dealloc, bta_dg_rx_path,
    bta_dg_tx_path,    bta_dg_fc_state,  bta_dg_writebuf,    bta_dg_control,     bta_dg_rfc_control,
    bta_dg_rfc_open,   bta_dg_rfc_close, bta_dg_dealloc,     bta_dg_disc_result, bta_dg_do_disc,
    bta_dg_open,       bta_dg_free_db,   bta_dg_setup_server};
// Catches a missing or surplus action, but not two entries that have changed places.
static_assert(sizeof(bta_dg_action) / sizeof(bta_dg_action[0]) == NONE, "one action per index");

// One cell of the state machine: what to run and where to go for one event in one state.
struct Row {
  // Run from left to right. NONE in the first slot means that the event is ignored, and NONE in
  // the second that one action is enough.
  UINT8 act[2];
  UINT8 next;
};
using StateTable = Row[BTA_DG_NUM_SM_EVTS];

// An ignored event still needs a next state, so the current one is repeated here.
#define IGN(st) \
  { {NONE, NONE}, st }
// Rows are found by position, so their order must follow the event numbers in all four tables. A
// listening server also waits in this state: API_LISTEN stays here until RFC_OPEN moves the block
// to open.
constexpr StateTable bta_dg_st_init = {
    IGN(BTA_DG_INIT_ST),                     // API_CLOSE
    {{SHUTDOWN, DEALLOC}, BTA_DG_INIT_ST},   // API_SHUTDOWN
    {{SETUP_SERVER, NONE}, BTA_DG_INIT_ST},  // API_LISTEN
    {{DO_DISC, NONE}, BTA_DG_OPENING_ST},    // API_OPEN
    IGN(BTA_DG_INIT_ST),                     // CI_TX_READY
    IGN(BTA_DG_INIT_ST),                     // CI_RX_READY
    IGN(BTA_DG_INIT_ST),                     // CI_TX_FLOW
    {{WRITEBUF, NONE}, BTA_DG_INIT_ST},      // CI_RX_WRITEBUF
    IGN(BTA_DG_INIT_ST),                     // CI_CONTROL
    {{RFC_OPEN, NONE}, BTA_DG_OPEN_ST},      // RFC_OPEN
    IGN(BTA_DG_INIT_ST),                     // RFC_CLOSE
    IGN(BTA_DG_INIT_ST),                     // RFC_TX_EMPTY
    IGN(BTA_DG_INIT_ST),                     // RFC_DATA
    IGN(BTA_DG_INIT_ST),                     // RFC_FLOW
    {{RFC_CONTROL, NONE}, BTA_DG_INIT_ST},   // RFC_CONTROL
    IGN(BTA_DG_INIT_ST),                     // DISC_RESULT
    IGN(BTA_DG_INIT_ST),                     // DISC_OK
    IGN(BTA_DG_INIT_ST),                     // DISC_FAIL
};

// Discovery runs first here: DISC_RESULT is processed, then DISC_OK frees the database and opens
// the port. DISC_FAIL frees it too, but goes through RFC_CLOSE back to init, the same way out as a
// port that fails to open.
constexpr StateTable bta_dg_st_opening = {
    {{CLOSE, NONE}, BTA_DG_CLOSING_ST},        // API_CLOSE
    IGN(BTA_DG_OPENING_ST),                    // API_SHUTDOWN
    IGN(BTA_DG_OPENING_ST),                    // API_LISTEN
    IGN(BTA_DG_OPENING_ST),                    // API_OPEN
    IGN(BTA_DG_OPENING_ST),                    // CI_TX_READY
    IGN(BTA_DG_OPENING_ST),                    // CI_RX_READY
    IGN(BTA_DG_OPENING_ST),                    // CI_TX_FLOW
    {{WRITEBUF, NONE}, BTA_DG_OPENING_ST},     // CI_RX_WRITEBUF
    IGN(BTA_DG_OPENING_ST),                    // CI_CONTROL
    {{RFC_OPEN, NONE}, BTA_DG_OPEN_ST},        // RFC_OPEN
    {{RFC_CLOSE, NONE}, BTA_DG_INIT_ST},       // RFC_CLOSE
    IGN(BTA_DG_OPENING_ST),                    // RFC_TX_EMPTY
    IGN(BTA_DG_OPENING_ST),                    // RFC_DATA
    IGN(BTA_DG_OPENING_ST),                    // RFC_FLOW
    {{RFC_CONTROL, NONE}, BTA_DG_OPENING_ST},  // RFC_CONTROL
    {{DISC_RESULT, NONE}, BTA_DG_OPENING_ST},  // DISC_RESULT
    {{FREE_DB, OPEN}, BTA_DG_OPENING_ST},      // DISC_OK
    {{FREE_DB, RFC_CLOSE}, BTA_DG_INIT_ST},    // DISC_FAIL
};

// The directions cross over: room in the port (RFC_TX_EMPTY, RFC_FLOW) runs the RX path, while
// data from the port (RFC_DATA) runs the TX path. CI_TX_FLOW stores the new flow state before it
// runs the TX path, so that the path sees the new value.
constexpr StateTable bta_dg_st_open = {
    {{CLOSE, NONE}, BTA_DG_CLOSING_ST},     // API_CLOSE
    {{SHUTDOWN, NONE}, BTA_DG_CLOSING_ST},  // API_SHUTDOWN
    IGN(BTA_DG_OPEN_ST),                    // API_LISTEN
    IGN(BTA_DG_OPEN_ST),                    // API_OPEN
    {{TX_PATH, NONE}, BTA_DG_OPEN_ST},      // CI_TX_READY
    {{RX_PATH, NONE}, BTA_DG_OPEN_ST},      // CI_RX_READY
    {{FC_STATE, TX_PATH}, BTA_DG_OPEN_ST},  // CI_TX_FLOW
    {{WRITEBUF, NONE}, BTA_DG_OPEN_ST},     // CI_RX_WRITEBUF
    {{CONTROL, NONE}, BTA_DG_OPEN_ST},      // CI_CONTROL
    IGN(BTA_DG_OPEN_ST),                    // RFC_OPEN
    {{RFC_CLOSE, NONE}, BTA_DG_INIT_ST},    // RFC_CLOSE
    {{RX_PATH, NONE}, BTA_DG_OPEN_ST},      // RFC_TX_EMPTY
    {{TX_PATH, NONE}, BTA_DG_OPEN_ST},      // RFC_DATA
    {{RX_PATH, NONE}, BTA_DG_OPEN_ST},      // RFC_FLOW
    {{RFC_CONTROL, NONE}, BTA_DG_OPEN_ST},  // RFC_CONTROL
    IGN(BTA_DG_OPEN_ST),                    // DISC_RESULT
    IGN(BTA_DG_OPEN_ST),                    // DISC_OK
    IGN(BTA_DG_OPEN_ST),                    // DISC_FAIL
};

// Late events are settled here. A port that opens after the close request is closed again, and a
// discovery result that arrives now frees the database and ends the connection. A shutdown deletes
// the record and marks the block, and the later RFC_CLOSE finishes the work.
constexpr StateTable bta_dg_st_closing = {
    IGN(BTA_DG_CLOSING_ST),                          // API_CLOSE
    {{DEL_RECORD, SET_DEALLOC}, BTA_DG_CLOSING_ST},  // API_SHUTDOWN
    IGN(BTA_DG_CLOSING_ST),                          // API_LISTEN
    IGN(BTA_DG_CLOSING_ST),                          // API_OPEN
    {{TX_PATH, NONE}, BTA_DG_CLOSING_ST},            // CI_TX_READY
    IGN(BTA_DG_CLOSING_ST),                          // CI_RX_READY
    {{FC_STATE, TX_PATH}, BTA_DG_CLOSING_ST},        // CI_TX_FLOW
    {{WRITEBUF, NONE}, BTA_DG_CLOSING_ST},           // CI_RX_WRITEBUF
    {{CONTROL, NONE}, BTA_DG_CLOSING_ST},            // CI_CONTROL
    {{CLOSE, NONE}, BTA_DG_CLOSING_ST},              // RFC_OPEN
    {{RFC_CLOSE, NONE}, BTA_DG_INIT_ST},             // RFC_CLOSE
    {{RX_PATH, NONE}, BTA_DG_CLOSING_ST},            // RFC_TX_EMPTY
    {{TX_PATH, NONE}, BTA_DG_CLOSING_ST},            // RFC_DATA
    {{RX_PATH, NONE}, BTA_DG_CLOSING_ST},            // RFC_FLOW
    {{RFC_CONTROL, NONE}, BTA_DG_CLOSING_ST},        // RFC_CONTROL
    {{FREE_DB, RFC_CLOSE}, BTA_DG_INIT_ST},          // DISC_RESULT
    IGN(BTA_DG_CLOSING_ST),                          // DISC_OK
    IGN(BTA_DG_CLOSING_ST),                          // DISC_FAIL
};
#undef IGN

// Indexed by p_scb->state, so the order must match the state values. A freshly zeroed block uses
// the first table, init.
constexpr const StateTable* bta_dg_st_tbl[] = {&bta_dg_st_init, &bta_dg_st_opening, &bta_dg_st_open,
                                               &bta_dg_st_closing};

const tBTA_SYS_REG bta_dg_reg = {bta_dg_hdl_event, BTA_DgDisable};

// Returns a zeroed message, or null when no buffer is free. The size must cover at least a BT_HDR,
// because the event and the handle are written into that header.
void* new_msg(UINT16 size, UINT16 event, UINT16 layer_specific) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf(size);
  if (!p) return nullptr;
  memset(p, 0, size);
  p->event = event;
  p->layer_specific = layer_specific;
  return p;
}

// Needs room for BTA_DG_SERVICE_NAME_LEN characters plus the terminator. A longer name is cut. A
// null name leaves the bytes as they were, which gives an empty string in a message from new_msg.
void copy_name(char* dst, const char* src) {
  if (src) strncpy(dst, src, BTA_DG_SERVICE_NAME_LEN);
  dst[BTA_DG_SERVICE_NAME_LEN] = '\0';
}

// Takes the first free block and clears it, so a new connection starts in state 0 with no
// leftovers. Returns null when all blocks are in use.
tBTA_DG_SCB* scb_alloc(void) {
  for (auto& scb : bta_dg_cb.scb) {
    if (!scb.in_use) {
      memset(&scb, 0, sizeof(scb));
      scb.in_use = TRUE;
      APPL_TRACE_DEBUG("bta_dg_scb_alloc %d", bta_dg_scb_to_idx(&scb));
      return &scb;
    }
  }
  APPL_TRACE_WARNING("Out of scbs");
  return nullptr;
}

// Checks a handle that came in through the API: it must lie in 1 to BTA_DG_NUM_SCB and its block
// must be in use. A handle that is still queued after its block was freed is therefore dropped
// with a warning.
tBTA_DG_SCB* scb_by_module_handle(UINT16 idx) {
  if (idx < 1 || idx > BTA_DG_NUM_SCB) {
    APPL_TRACE_WARNING("scb idx %d out of range", idx);
    return nullptr;
  }
  tBTA_DG_SCB* p_scb = bta_dg_scb_by_idx(idx);
  if (!p_scb->in_use) {
    APPL_TRACE_WARNING("scb idx %d not allocated", idx);
    return nullptr;
  }
  return p_scb;
}

// These four events accompany the flow of data, and tracing them would flood the log.
bool traced(UINT16 event) {
  return event != BTA_DG_CI_TX_READY_EVT && event != BTA_DG_CI_RX_READY_EVT &&
         event != BTA_DG_RFC_TX_EMPTY_EVT && event != BTA_DG_RFC_DATA_EVT;
}

}  // namespace

// Handles start at 1, so that 0 can mean "no block" in hdl_to_scb. For example, scb[2] has handle
// 3. The pointer must point into bta_dg_cb.scb.
UINT16 bta_dg_scb_to_idx(const tBTA_DG_SCB* p_scb) {
  return (UINT16)(p_scb - bta_dg_cb.scb) + 1;
}

tBTA_DG_SCB* bta_dg_scb_by_idx(UINT16 idx) {
  if (idx < 1 || idx > BTA_DG_NUM_SCB) return nullptr;
  return &bta_dg_cb.scb[idx - 1];
}

// Goes from port handle to block in two steps. With hdl_to_scb[4] equal to 2, port handle 5 leads
// to scb[1]. An entry of 0, a handle out of range or a block not in use gives null.
tBTA_DG_SCB* bta_dg_scb_by_handle(UINT16 port_handle) {
  UINT8 idx = 0;
  if (port_handle >= 1 && port_handle <= BTA_DG_NUM_PORT)
    idx = bta_dg_cb.hdl_to_scb[port_handle - 1];
  tBTA_DG_SCB* p_scb = idx ? bta_dg_scb_by_idx(idx) : nullptr;
  if (!p_scb || !p_scb->in_use) {
    APPL_TRACE_WARNING("No scb for port handle %d", port_handle);
    return nullptr;
  }
  return p_scb;
}

void bta_dg_scb_dealloc(tBTA_DG_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_dg_dealloc: x%x", bta_dg_scb_to_idx(p_scb));
  UINT8 idx = (UINT8)bta_dg_scb_to_idx(p_scb);
  // The whole map is searched, since several ports may point to the same block. A leftover entry
  // would lead events of an old port to the next user of the block.
  for (auto& e : bta_dg_cb.hdl_to_scb)
    if (e == idx) e = 0;
  // The discovery buffer belongs to the block and must go before the memset wipes the pointer to
  // it.
  if (p_scb->p_disc) GKI_freebuf(p_scb->p_disc);
  memset(p_scb, 0, sizeof(*p_scb));
}

void bta_dg_sm_execute(tBTA_DG_SCB* p_scb, UINT16 event, tBTA_DG_DATA* p_data) {
  if (traced(event))
    APPL_TRACE_EVENT("DG scb=%d event=0x%x state=%d", bta_dg_scb_to_idx(p_scb), event,
                     p_scb->state);
  // The low byte is the row number: 3 picks the fourth row, the one marked API_OPEN.
  UINT8 e = event & 0xFF;
  if (e >= BTA_DG_NUM_SM_EVTS || p_scb->state > BTA_DG_CLOSING_ST) return;
  const Row& row = (*bta_dg_st_tbl[p_scb->state])[e];
  // The state is stored before the actions run. An action may free and clear the block, and a
  // later store would put an old state into a free block.
  p_scb->state = row.next;
  for (UINT8 a : row.act) {
    if (a == NONE) break;
    bta_dg_action[a](p_scb, p_data);
    // An action may free the block (a failed listen or open).
    if (!p_scb->in_use) break;
  }
}

// The return value tells the manager whether to free the message: TRUE frees it, FALSE means that
// an action has taken it over.
BOOLEAN bta_dg_hdl_event(BT_HDR* p_msg) {
  tBTA_DG_DATA* p_data = (tBTA_DG_DATA*)p_msg;
  tBTA_DG_SCB* p_scb;
  switch (p_msg->event) {
    case BTA_DG_API_CLOSE_EVT:
    case BTA_DG_API_SHUTDOWN_EVT:
    case BTA_DG_DISC_RESULT_EVT:
      if ((p_scb = scb_by_module_handle(p_msg->layer_specific)) != nullptr)
        bta_dg_sm_execute(p_scb, p_msg->event, p_data);
      break;
    case BTA_DG_API_LISTEN_EVT:
    case BTA_DG_API_OPEN_EVT:
      // Listen and open create their block here. With no free block, the request ends with the
      // warning from scb_alloc.
      if ((p_scb = scb_alloc()) != nullptr) bta_dg_sm_execute(p_scb, p_msg->event, p_data);
      break;
    case BTA_DG_API_DISABLE_EVT:
      // Servers get a shutdown and the others a close. Blocks with an open port pass through the
      // closing state and finish on a later RFC_CLOSE event.
      for (auto& scb : bta_dg_cb.scb)
        if (scb.in_use)
          bta_dg_sm_execute(&scb, scb.is_server ? BTA_DG_API_SHUTDOWN_EVT : BTA_DG_API_CLOSE_EVT,
                            p_data);
      break;
    case BTA_DG_API_ENABLE_EVT: {
      tBTA_DG_CBACK* p_cback = p_data->api_enable.p_cback;
      memset(&bta_dg_cb, 0, sizeof(bta_dg_cb));
      bta_dg_cb.p_cback = p_cback;
      if (p_cback) p_cback(BTA_DG_ENABLE_EVT, nullptr);
      break;
    }
    case BTA_DG_RFC_PORT_EVT: {
      if ((p_scb = bta_dg_scb_by_handle(p_msg->layer_specific)) == nullptr) break;
      // One port event can carry several bits, which become separate state machine events in a
      // fixed order. Each step may free the block, so in_use is tested again before the next one.
      UINT32 code = p_data->rfc_port.code;
      if (code & PORT_EVT_FLOW_CHANGED) bta_dg_sm_execute(p_scb, BTA_DG_RFC_FLOW_EVT, p_data);
      if (p_scb->in_use && (code & PORT_EVT_TX_EMPTY))
        bta_dg_sm_execute(p_scb, BTA_DG_RFC_TX_EMPTY_EVT, p_data);
      if (p_scb->in_use && (code & PORT_EVT_RX_DATA))
        bta_dg_sm_execute(p_scb, BTA_DG_RFC_DATA_EVT, p_data);
      if (p_scb->in_use && (code & (PORT_EVT_CTS_CHANGED | PORT_EVT_DSR_CHANGED | PORT_EVT_RING)))
        bta_dg_sm_execute(p_scb, BTA_DG_RFC_CONTROL_EVT, p_data);
      break;
    }
    default:
      if ((p_scb = bta_dg_scb_by_handle(p_msg->layer_specific)) != nullptr)
        bta_dg_sm_execute(p_scb, p_msg->event, p_data);
      else if (p_msg->event == BTA_DG_CI_RX_WRITEBUF_EVT)
        return TRUE;  // nobody takes the buffer: the manager frees it
      // For this event the message is the data buffer itself. All four state tables run WRITEBUF
      // for it, and that action becomes the owner, so the manager must not free it.
      return p_msg->event != BTA_DG_CI_RX_WRITEBUF_EVT;
  }
  return TRUE;
}

// ---- API ----

void BTA_DgEnable(tBTA_DG_CBACK* p_cback) {
  APPL_TRACE_API("BTA_DgEnable");
  // The handler has to be registered before the first message for this subsystem is sent.
  bta_sys_register(BTA_ID_DG, &bta_dg_reg);
  auto* p = (tBTA_DG_API_ENABLE*)new_msg(sizeof(tBTA_DG_API_ENABLE), BTA_DG_API_ENABLE_EVT, 0);
  if (!p) return;
  p->p_cback = p_cback;
  bta_sys_sendmsg(p);
}

// Also serves as the disable hook in bta_dg_reg. The connections are closed when the message is
// handled, not before this call returns.
void BTA_DgDisable(void) {
  APPL_TRACE_API("BTA_DgDisable");
  bta_sys_deregister(BTA_ID_DG);
  void* p = new_msg(sizeof(BT_HDR), BTA_DG_API_DISABLE_EVT, 0);
  if (p) bta_sys_sendmsg(p);
}

// Gives no handle back, since the block is allocated later, when the message is handled.
void BTA_DgListen(tBTA_SERVICE_ID service, tBTA_SEC sec_mask, const char* p_service_name,
                  UINT8 app_id) {
  APPL_TRACE_API("BTA_DgListen %d", service);
  auto* p = (tBTA_DG_API_LISTEN*)new_msg(sizeof(tBTA_DG_API_LISTEN), BTA_DG_API_LISTEN_EVT, 0);
  if (!p) return;
  copy_name(p->name, p_service_name);
  p->sec_mask = sec_mask;
  p->service = service;
  p->app_id = app_id;
  bta_sys_sendmsg(p);
}

void BTA_DgOpen(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, tBTA_SEC sec_mask,
                const char* p_service_name, UINT8 app_id) {
  APPL_TRACE_API("BTA_DgOpen");
  auto* p = (tBTA_DG_API_OPEN*)new_msg(sizeof(tBTA_DG_API_OPEN), BTA_DG_API_OPEN_EVT, 0);
  if (!p) return;
  copy_name(p->name, p_service_name);
  // The address is copied into the message, so the caller's array need not outlive the call.
  memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  p->sec_mask = sec_mask;
  p->service = service;
  p->app_id = app_id;
  bta_sys_sendmsg(p);
}

void BTA_DgClose(UINT16 handle) {
  APPL_TRACE_API("BTA_DgClose");
  void* p = new_msg(sizeof(BT_HDR), BTA_DG_API_CLOSE_EVT, handle);
  if (p) bta_sys_sendmsg(p);
}

// Takes a block handle, as BTA_DgClose does. The effect depends on the state: in init the block is
// freed at once, in open the port closes first, and in opening the request is ignored.
void BTA_DgShutdown(UINT16 handle) {
  APPL_TRACE_API("BTA_DgShutdown");
  void* p = new_msg(sizeof(BT_HDR), BTA_DG_API_SHUTDOWN_EVT, handle);
  if (p) bta_sys_sendmsg(p);
}

// ---- Call-ins ----

void bta_dg_ci_tx_ready(UINT16 port_handle) {
  // Call-ins carry the port handle, not the block handle, and bta_dg_hdl_event looks them up in
  // hdl_to_scb.
  void* p = new_msg(sizeof(BT_HDR), BTA_DG_CI_TX_READY_EVT, port_handle);
  if (p) bta_sys_sendmsg(p);
}

void bta_dg_ci_rx_ready(UINT16 port_handle) {
  void* p = new_msg(sizeof(BT_HDR), BTA_DG_CI_RX_READY_EVT, port_handle);
  if (p) bta_sys_sendmsg(p);
}

void bta_dg_ci_tx_flow(UINT16 port_handle, BOOLEAN enable) {
  auto* p =
      (tBTA_DG_CI_TX_FLOW*)new_msg(sizeof(tBTA_DG_CI_TX_FLOW), BTA_DG_CI_TX_FLOW_EVT, port_handle);
  if (!p) return;
  p->flow = enable ? 1 : 0;
  bta_sys_sendmsg(p);
}

// Sends the data buffer itself as the message, without a copy, by writing the event and port
// handle into its header. The caller gives up the buffer with this call.
void bta_dg_ci_rx_writebuf(UINT16 port_handle, BT_HDR* p_buf) {
  p_buf->event = BTA_DG_CI_RX_WRITEBUF_EVT;
  p_buf->layer_specific = port_handle;
  bta_sys_sendmsg(p_buf);
}

void bta_dg_ci_rx_write(UINT16, const UINT8*, UINT16) {}

void bta_dg_ci_control(UINT16 port_handle, UINT8 signals, UINT8 values) {
  auto* p =
      (tBTA_DG_CI_CONTROL*)new_msg(sizeof(tBTA_DG_CI_CONTROL), BTA_DG_CI_CONTROL_EVT, port_handle);
  if (!p) return;
  p->signals = signals;
  p->values = values;
  bta_sys_sendmsg(p);
}
