// HID host module: API messages, the event handler and the state machine.
#include <string.h>

#include "bt_trace.h"
#include "bta_hh_int.h"

// Carries requests from the application to the HID actions in three steps. The API functions pack
// their arguments into a zeroed message and post it, bta_hh_hdl_event finds the device block in
// this shared control block, and bta_hh_sm_execute looks up the next state and the action.
// BTA_HhEnable has to come first, because it registers the handler and passes on the callback. A
// request that finds no block is answered through that callback with an error.
tBTA_HH_CB bta_hh_cb;

namespace {

// Indexes bta_hh_action, so both lists must keep the same order. NONE stays last because it is
// also the expected array size; the assert below catches a missing entry but not two swapped ones.
enum {
  API_DISC,
  OPEN,
  CLOSE,
  DATA,
  CTRL_DAT,
  HANDSK,
  START_SDP,
  SDP_CMPL,
  WRITE_DEV,
  GET_DSCP,
  MAINT_DEV,
  OPEN_CMPL,
  NONE
};
typedef void (*tBTA_HH_ACTION)(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
constexpr tBTA_HH_ACTION bta_hh_action[] = {
    bta_hh_api_disc_act,  bta_hh_open_act,     bta_hh_close_act,     bta_hh_data_act,
    bta_hh_ctrl_dat_act,  bta_hh_handsk_act,   bta_hh_start_sdp,     bta_hh_sdp_cmpl,
    bta_hh_write_dev_act, bta_hh_get_dscp_act, bta_hh_maint_dev_act, bta_hh_open_cmpl_act};
static_assert(sizeof(bta_hh_action) / sizeof(bta_hh_action[0]) == NONE, "one action per index");

// Holds one table cell: the action to run, or NONE, and the state to enter. The state is written
// even when there is no action.
struct Row {
  UINT8 act, next;
};
// The columns follow the event values: column 0, an open request, starts the record search and
// waits for a connection, while column 2, an incoming open, runs OPEN directly.
constexpr Row kIdle[BTA_HH_NUM_SM_EVTS] = {
    {START_SDP, BTA_HH_W4_CONN_ST}, {NONE, BTA_HH_IDLE_ST},      {OPEN, BTA_HH_W4_CONN_ST},
    {CLOSE, BTA_HH_IDLE_ST},        {NONE, BTA_HH_IDLE_ST},      {NONE, BTA_HH_IDLE_ST},
    {NONE, BTA_HH_IDLE_ST},         {NONE, BTA_HH_IDLE_ST},      {NONE, BTA_HH_IDLE_ST},
    {NONE, BTA_HH_IDLE_ST},         {MAINT_DEV, BTA_HH_IDLE_ST}, {NONE, BTA_HH_IDLE_ST}};
// A close request only drops the state back to idle here, with no action. BTA_HH_OPEN_CMPL_EVT,
// column 11, is the one way into the connected state.
constexpr Row kW4Conn[BTA_HH_NUM_SM_EVTS] = {
    {NONE, BTA_HH_W4_CONN_ST}, {NONE, BTA_HH_IDLE_ST},        {OPEN, BTA_HH_W4_CONN_ST},
    {CLOSE, BTA_HH_IDLE_ST},   {NONE, BTA_HH_W4_CONN_ST},     {NONE, BTA_HH_W4_CONN_ST},
    {NONE, BTA_HH_W4_CONN_ST}, {SDP_CMPL, BTA_HH_W4_CONN_ST}, {NONE, BTA_HH_W4_CONN_ST},
    {NONE, BTA_HH_W4_CONN_ST}, {MAINT_DEV, BTA_HH_IDLE_ST},   {OPEN_CMPL, BTA_HH_CONN_ST}};
// Only BTA_HH_INT_CLOSE_EVT leaves this state; a close request runs API_DISC and stays connected
// until that event arrives.
constexpr Row kConn[BTA_HH_NUM_SM_EVTS] = {
    {NONE, BTA_HH_CONN_ST},     {API_DISC, BTA_HH_CONN_ST},  {OPEN, BTA_HH_CONN_ST},
    {CLOSE, BTA_HH_IDLE_ST},    {DATA, BTA_HH_CONN_ST},      {CTRL_DAT, BTA_HH_CONN_ST},
    {HANDSK, BTA_HH_CONN_ST},   {NONE, BTA_HH_CONN_ST},      {WRITE_DEV, BTA_HH_CONN_ST},
    {GET_DSCP, BTA_HH_CONN_ST}, {MAINT_DEV, BTA_HH_CONN_ST}, {NONE, BTA_HH_CONN_ST}};
constexpr const Row* bta_hh_st_tbl[] = {kIdle, kW4Conn, kConn};

const tBTA_SYS_REG bta_hh_reg = {bta_hh_hdl_event, BTA_HhDisable};

// Returns a message whose fields and extra bytes are all zero, so callers set only what differs
// from zero. Null means that no buffer was available.
template <typename T>
T* new_msg(UINT16 event, UINT16 layer, UINT16 extra = 0) {
  T* p = (T*)GKI_getbuf((UINT16)(sizeof(T) + extra));
  if (!p) return nullptr;
  memset(p, 0, sizeof(T) + extra);
  p->hdr.event = event;
  p->hdr.layer_specific = layer;
  return p;
}

// Posts an event that needs nothing beyond its header. Without a buffer the event is dropped
// silently.
void post_hdr(UINT16 event, UINT16 layer) {
  struct M {
    BT_HDR hdr;
  };
  if (M* p = new_msg<M>(event, layer)) bta_sys_sendmsg(p);
}

// Takes ownership of p_data: it is freed here if no message can be had, and otherwise travels with
// the message. The caller must not touch it afterwards.
void write_dev(UINT8 h, UINT8 t_type, UINT8 param, UINT16 data, UINT8 rpt_id, BT_HDR* p_data) {
  tBTA_HH_CMD_DATA* p = new_msg<tBTA_HH_CMD_DATA>(BTA_HH_API_WRITE_DEV_EVT, h);
  if (!p) {
    if (p_data) GKI_freebuf(p_data);
    return;
  }
  p->t_type = t_type;
  p->param = param;
  p->rpt_id = rpt_id;
  p->data = data;
  p->p_data = p_data;
  bta_sys_sendmsg(p);
}

// What the application hears of a request that found no device block.
void report_no_block(UINT16 event, tBTA_HH_DATA* p_data) {
  tBTA_HH cb{};
  UINT8 h = (UINT8)p_data->hdr.layer_specific;
  switch (event) {
    // The address is echoed because the request has no valid handle by which the application could
    // recognise it.
    case BTA_HH_API_OPEN_EVT:
      memcpy(cb.conn.bda, p_data->api_conn.bd_addr, BD_ADDR_LEN);
      cb.conn.status = BTA_HH_ERR_DB_FULL;
      cb.conn.handle = BTA_HH_INVALID_HANDLE;
      bta_hh_cb.p_cback(BTA_HH_OPEN_EVT, &cb);
      break;
    case BTA_HH_API_CLOSE_EVT:
      cb.dev_status = {BTA_HH_ERR_HDL, h};
      bta_hh_cb.p_cback(BTA_HH_CLOSE_EVT, &cb);
      break;
    case BTA_HH_API_WRITE_DEV_EVT: {
      UINT8 t = p_data->api_sndcmd.t_type;
      // In this range the transaction type doubles as the callback event number, so it is passed
      // on unchanged. Control and data transfers lie outside it and get no report.
      if (t >= HID_TRANS_GET_REPORT && t <= HID_TRANS_SET_IDLE) {
        cb.dev_status = {BTA_HH_ERR_HDL, h};
        bta_hh_cb.p_cback(t, &cb);
      }
      // No action will run to take the buffer over, so it is released here.
      if (p_data->api_sndcmd.p_data) GKI_freebuf(p_data->api_sndcmd.p_data);
      break;
    }
    case BTA_HH_API_MAINT_DEV_EVT:
      if (p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV_EVT) {
        memcpy(cb.dev_info.bda, p_data->api_maintdev.bda, BD_ADDR_LEN);
        cb.dev_info.status = BTA_HH_ERR_DB_FULL;
        cb.dev_info.handle = BTA_HH_INVALID_HANDLE;
        bta_hh_cb.p_cback(BTA_HH_ADD_DEV_EVT, &cb);
      } else if (p_data->api_maintdev.sub_event == BTA_HH_RMV_DEV_EVT) {
        cb.dev_info.status = BTA_HH_ERR_HDL;
        cb.dev_info.handle = h;
        bta_hh_cb.p_cback(BTA_HH_RMV_DEV_EVT, &cb);
      }
      break;
    default:
      APPL_TRACE_ERROR("wrong device handle: [%d]", h);
  }
}

}  // namespace

// Runs one event against one device block: validates the column and the state, stores the next
// state, then calls the action or frees a payload that nobody will consume.
void bta_hh_sm_execute(tBTA_HH_DEV_CB* p_cb, UINT16 event, tBTA_HH_DATA* p_data) {
  UINT8 e = event & 0xFF;
  if (!p_cb) {
    if (bta_hh_cb.p_cback && p_data) report_no_block(event, p_data);
    return;
  }
  // Keeps both table indexes in range. A block still in BTA_HH_NULL_ST (0) would otherwise select
  // table -1.
  if (e >= BTA_HH_NUM_SM_EVTS || p_cb->state < BTA_HH_IDLE_ST || p_cb->state > BTA_HH_CONN_ST) {
    // A write that reaches no action still gives its buffer back.
    if (event == BTA_HH_API_WRITE_DEV_EVT && p_data && p_data->api_sndcmd.p_data)
      GKI_freebuf(p_data->api_sndcmd.p_data);
    return;
  }
  // For example, state BTA_HH_CONN_ST (3) with BTA_HH_INT_DATA_EVT (4) reads kConn[4], which is
  // DATA with no change of state.
  const Row& row = bta_hh_st_tbl[p_cb->state - 1][e];
  // The state changes before the action runs, so an event raised from inside the action meets the
  // new state, and its result is not overwritten on return.
  p_cb->state = row.next;
  if (row.act != NONE)
    bta_hh_action[row.act](p_cb, p_data);
  else if (event == BTA_HH_API_WRITE_DEV_EVT && p_data && p_data->api_sndcmd.p_data)
    GKI_freebuf(p_data->api_sndcmd.p_data);
  else if ((event == BTA_HH_INT_DATA_EVT || event == BTA_HH_INT_CTRL_DATA) && p_data &&
           p_data->hid_cback.p_data)
    GKI_freebuf(p_data->hid_cback.p_data);
}

// Routes a queued message. Module-wide events are handled at once; the others are resolved to a
// device block, by address for open and add and by handle for the rest.
BOOLEAN bta_hh_hdl_event(BT_HDR* p_msg) {
  tBTA_HH_DATA* p_data = (tBTA_HH_DATA*)p_msg;
  UINT8 idx = BTA_HH_IDX_INVALID;
  switch (p_msg->event) {
    case BTA_HH_API_ENABLE_EVT:
      bta_hh_api_enable(p_data);
      return TRUE;
    case BTA_HH_API_DISABLE_EVT:
      bta_hh_api_disable();
      return TRUE;
    case BTA_HH_DISC_CMPL_EVT:
      bta_hh_disc_cmpl();
      return TRUE;
    case BTA_HH_API_OPEN_EVT:
      idx = bta_hh_find_cb(p_data->api_conn.bd_addr);
      break;
    case BTA_HH_API_MAINT_DEV_EVT:
      if (p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV_EVT) {
        idx = bta_hh_find_cb(p_data->api_maintdev.bda);
        break;
      }
      // A removal names its device by handle, so it shares the default lookup.
      [[fallthrough]];
    default:
      // The bound check matters because layer_specific can be BTA_HH_INVALID_HANDLE or any number
      // the application passed in.
      if (p_msg->layer_specific < BTA_HH_MAX_KNOWN) idx = bta_hh_cb.cb_index[p_msg->layer_specific];
  }
  bta_hh_sm_execute(idx < BTA_HH_MAX_KNOWN ? &bta_hh_cb.kdev[idx] : nullptr, p_msg->event, p_data);
  return TRUE;
}

// ---- API ----

void BTA_HhEnable(UINT8 sec_mask, tBTA_HH_CBACK* p_cback) {
  // The scheduler lock keeps other tasks from running while the registration is being changed.
  GKI_sched_lock();
  bta_sys_register(BTA_ID_HH, &bta_hh_reg);
  GKI_sched_unlock();
  tBTA_HH_API_ENABLE* p = new_msg<tBTA_HH_API_ENABLE>(BTA_HH_API_ENABLE_EVT, 0);
  if (!p) return;
  p->sec_mask = sec_mask;
  p->p_cback = p_cback;
  bta_sys_sendmsg(p);
}

void BTA_HhDisable(void) {
  bta_sys_deregister(BTA_ID_HH);
  post_hdr(BTA_HH_API_DISABLE_EVT, 0);
}

// No handle exists yet, so the invalid one is sent and the block is found by address. The address
// is copied, and dev_bda may be reused after the call.
void BTA_HhOpen(const BD_ADDR dev_bda, UINT8 mode, UINT8 sec_mask) {
  tBTA_HH_API_CONN* p = new_msg<tBTA_HH_API_CONN>(BTA_HH_API_OPEN_EVT, BTA_HH_INVALID_HANDLE);
  if (!p) {
    APPL_TRACE_ERROR("No resource to send HID host Connect request.");
    return;
  }
  memcpy(p->bd_addr, dev_bda, BD_ADDR_LEN);
  p->mode = mode;
  p->sec_mask = sec_mask;
  bta_sys_sendmsg(p);
}

void BTA_HhClose(UINT8 dev_handle) {
  post_hdr(BTA_HH_API_CLOSE_EVT, dev_handle);
}
// Hands p_data over to write_dev; the caller gives it up even when the request cannot be queued.
void BTA_HhSetReport(UINT8 h, UINT8 r_type, BT_HDR* p_data) {
  write_dev(h, HID_TRANS_SET_REPORT, r_type, 0, 0, p_data);
}
void BTA_HhGetReport(UINT8 h, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size) {
  // The flag announces that a buffer size follows. With buf_size 0 the param is just r_type; with
  // 64 it is r_type plus the flag, and 64 travels in data.
  UINT8 param = buf_size ? (UINT8)(r_type | HID_PAR_GET_REP_BUFSIZE_FOLLOWS) : r_type;
  write_dev(h, HID_TRANS_GET_REPORT, param, buf_size, rpt_id, nullptr);
}
void BTA_HhSetIdle(UINT8 h, UINT16 idle_rate) {
  write_dev(h, HID_TRANS_SET_IDLE, 0, idle_rate, 0, nullptr);
}
void BTA_HhGetIdle(UINT8 h) {
  write_dev(h, HID_TRANS_GET_IDLE, 0, 0, 0, nullptr);
}
void BTA_HhSetProtoMode(UINT8 h, UINT8 mode) {
  write_dev(h, HID_TRANS_SET_PROTOCOL, mode, 0, 0, nullptr);
}
void BTA_HhGetProtoMode(UINT8 h) {
  write_dev(h, HID_TRANS_GET_PROTOCOL, 0, 0, 0, nullptr);
}
void BTA_HhSendCtrl(UINT8 h, UINT8 c_type) {
  write_dev(h, HID_TRANS_CONTROL, c_type, 0, 0, nullptr);
}
void BTA_HhSendData(UINT8 h, BT_HDR* p_data) {
  write_dev(h, HID_TRANS_DATA, 2, 0, 0, p_data);
}
// Only a connected device runs the action; in the idle and waiting states the event is ignored
// without a report.
void BTA_HhGetDscpInfo(UINT8 h) {
  post_hdr(BTA_HH_API_GET_DSCP_EVT, h);
}

void BTA_HhAddDev(const BD_ADDR bda, UINT16 attr_mask, UINT8 sub_class, UINT8 app_id,
                  UINT16 dscp_len, const UINT8* p_dscp) {
  tBTA_HH_MAINT_DEV* p =
      new_msg<tBTA_HH_MAINT_DEV>(BTA_HH_API_MAINT_DEV_EVT, BTA_HH_INVALID_HANDLE, dscp_len);
  if (!p) return;
  p->sub_event = BTA_HH_ADD_DEV_EVT;
  memcpy(p->bda, bda, BD_ADDR_LEN);
  p->attr_mask = attr_mask;
  p->sub_class = sub_class;
  p->app_id = app_id;
  // A null p_dscp forces the length to 0, so the copy below is skipped.
  p->dscp_len = p_dscp ? dscp_len : 0;
  // The descriptor sits directly behind the struct in the same buffer, so this pointer lives only
  // as long as the message.
  p->p_dscp = (UINT8*)(p + 1);
  if (p->dscp_len) memcpy(p->p_dscp, p_dscp, dscp_len);
  bta_sys_sendmsg(p);
}

// Uses the same event as BTA_HhAddDev; sub_event tells them apart and makes the handler look up
// the block by handle.
void BTA_HhRemoveDev(UINT8 dev_handle) {
  tBTA_HH_MAINT_DEV* p = new_msg<tBTA_HH_MAINT_DEV>(BTA_HH_API_MAINT_DEV_EVT, dev_handle);
  if (!p) return;
  p->sub_event = BTA_HH_RMV_DEV_EVT;
  bta_sys_sendmsg(p);
}
