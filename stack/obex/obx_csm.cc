// OBEX client state machine: one table cell per (state, event) holding an
// action and the next state, and the executor every client runs.
#include <string.h>

#include "obx_int.h"

namespace {

// Each value before NONE is an index into obx_cl_action, so a new action must take the same
// position in both places. NONE stays last and is not dispatched.
enum : UINT8 {
  SND_REQ,
  NOTIFY,
  CONNECT_ERROR,
  STATE,
  CLOSE_PORT,
  CONNECT_FAIL,
  DISCNT_REQ,
  START_TIMER,
  FAIL_RSP,
  SND_PART,
  CONNECT_OK,
  SESSION_OK,
  SESSION_CONT,
  SESSION_GET,
  SESSION_FAIL,
  ABORT,
  SND_PUT_REQ,
  SND_GET_REQ,
  SRM_SND_REQ,
  SRM_PUT_REQ,
  SRM_GET_REQ,
  SRM_PUT_NOTIFY,
  SRM_GET_NOTIFY,
  SAVE_RSP,
  SAVE_REQ,
  NONE
};

// One transition. A zeroed cell counts as unused, which is why the empty first row of the table
// refuses every event.
struct Cell {
  UINT8 used;
  UINT8 act;
  // Zero means the table keeps the current state and leaves a change to the action's return value.
  UINT8 next;
};

// Filler for an event that the state does not take; obx_csm_event frees its message.
constexpr Cell X = {0, NONE, 0};
// Closes the port. The state is already OBX_CS_NOT_CONNECTED when the action runs.
constexpr Cell C = {1, CLOSE_PORT, OBX_CS_NOT_CONNECTED};
constexpr Cell E = {1, CONNECT_ERROR, OBX_CS_NOT_CONNECTED};
constexpr Cell ST = {1, STATE, 0};
constexpr Cell A(UINT8 act, UINT8 next) {
  return {1, act, next};
}
// Changes state without an action, so nothing is sent. An abort in OBX_CS_OP_UNAUTH uses it to
// return to OBX_CS_CONNECTED, and the executor frees the abort packet.
constexpr Cell N(UINT8 next) {
  return {1, NONE, next};
}
constexpr Cell SR(UINT8 next) {
  return {1, SND_REQ, next};
}

// Columns: CONN_R SESS_R DISCNT_R PUT_R GET_R SETPATH_R ACT_R ABORT_R, OK_C CONT_C FAIL_C
// PORT_CLS TX_EMPTY FCS_SET STATE TIMEOUT.
constexpr Cell obx_cl_st_tbl[OBX_CS_MAX][OBX_MAX_CEVT] = {
    {},
    /* NOT_CONN */
    {SR(OBX_CS_CONNECT_REQ_SENT), SR(OBX_CS_SESSION_REQ_SENT), X, X, X, X, X, X, X, X, X, E, C, X,
     ST, A(SESSION_FAIL, OBX_CS_NOT_CONNECTED)},
    /* SESS_RS */
    {X, X, C, X, A(SESSION_GET, OBX_CS_SESSION_REQ_SENT), X, X, X,
     A(SESSION_OK, OBX_CS_NOT_CONNECTED), A(SESSION_CONT, OBX_CS_SESSION_REQ_SENT),
     A(SESSION_FAIL, OBX_CS_NOT_CONNECTED), E, X, X, ST, A(SESSION_CONT, OBX_CS_SESSION_REQ_SENT)},
    /* CONN_RS */
    {X, X, A(DISCNT_REQ, 0), X, X, X, X, X, A(CONNECT_OK, 0), X, A(CONNECT_FAIL, OBX_CS_UNAUTH), E,
     X, X, ST, C},
    /* UNAUTH */
    {SR(OBX_CS_CONNECT_REQ_SENT), X, C, X, X, X, X, X, X, X, X, E, X, X, ST, X},
    /* CONN */
    {X, SR(OBX_CS_SESSION_REQ_SENT), SR(OBX_CS_DISCNT_REQ_SENT),
     A(SND_PUT_REQ, OBX_CS_PUT_REQ_SENT), A(SND_GET_REQ, OBX_CS_GET_REQ_SENT),
     SR(OBX_CS_SETPATH_REQ_SENT), SR(OBX_CS_ACTION_REQ_SENT), A(ABORT, OBX_CS_CONNECTED), X, X, X,
     E, X, X, ST, X},
    /* DISCNT_RS */
    {X, X, C, X, X, X, X, X, A(NOTIFY, OBX_CS_NOT_CONNECTED),
     A(START_TIMER, OBX_CS_DISCNT_REQ_SENT), C, E, X, X, ST, C},
    /* OP_UNAUTH */
    {X, X, C, SR(OBX_CS_PUT_REQ_SENT), SR(OBX_CS_GET_REQ_SENT), SR(OBX_CS_SETPATH_REQ_SENT),
     SR(OBX_CS_ACTION_REQ_SENT), N(OBX_CS_CONNECTED), X, X, X, E, X, X, ST, X},
    /* SETPATH_RS */
    {X, X, SR(OBX_CS_DISCNT_REQ_SENT), X, X, X, X, X, A(NOTIFY, 0), X, A(FAIL_RSP, 0), E, X, X, ST,
     X},
    /* ACT_RS */
    {X, X, SR(OBX_CS_DISCNT_REQ_SENT), X, X, X, X, X, A(NOTIFY, 0), X, A(FAIL_RSP, 0), E, X, X, ST,
     X},
    /* ABORT_RS */
    {X, X, SR(OBX_CS_DISCNT_REQ_SENT), X, X, X, X, X, A(NOTIFY, 0),
     A(START_TIMER, OBX_CS_ABORT_REQ_SENT), A(NOTIFY, OBX_CS_CONNECTED), E, X, X, ST, X},
    /* PUT_RS */
    {X, SR(OBX_CS_SESSION_REQ_SENT), C, X, X, X, SR(OBX_CS_ABORT_REQ_SENT),
     SR(OBX_CS_ABORT_REQ_SENT), A(NOTIFY, 0), A(NOTIFY, OBX_CS_PUT_TRANSACTION), A(FAIL_RSP, 0), E,
     X, X, ST, X},
    /* GET_RS */
    {X, SR(OBX_CS_SESSION_REQ_SENT), SR(OBX_CS_DISCNT_REQ_SENT), X, X, X, SR(OBX_CS_ABORT_REQ_SENT),
     SR(OBX_CS_ABORT_REQ_SENT), A(NOTIFY, 0), A(NOTIFY, OBX_CS_GET_TRANSACTION), A(FAIL_RSP, 0), E,
     X, X, ST, X},
    /* PUT */
    {X, SR(OBX_CS_SESSION_REQ_SENT), C, SR(OBX_CS_PUT_REQ_SENT), X, X, SR(OBX_CS_ABORT_REQ_SENT),
     SR(OBX_CS_ABORT_REQ_SENT), X, X, X, E, X, X, ST, X},
    /* GET */
    {X, SR(OBX_CS_SESSION_REQ_SENT), SR(OBX_CS_DISCNT_REQ_SENT), X, SR(OBX_CS_GET_REQ_SENT), X,
     SR(OBX_CS_ABORT_REQ_SENT), SR(OBX_CS_ABORT_REQ_SENT), X, X, X, E, X, X, ST, X},
    /* PUT_S */
    {X, SR(OBX_CS_SESSION_REQ_SENT), C, A(SRM_PUT_REQ, OBX_CS_PUT_SRM), X, X,
     A(SRM_SND_REQ, OBX_CS_ABORT_REQ_SENT), A(SRM_SND_REQ, OBX_CS_ABORT_REQ_SENT), A(NOTIFY, 0),
     A(SRM_PUT_NOTIFY, OBX_CS_PUT_SRM), A(FAIL_RSP, 0), E, X, X, ST, X},
    /* GET_S */
    {X, SR(OBX_CS_SESSION_REQ_SENT), C, X, A(SRM_GET_REQ, OBX_CS_GET_SRM), X,
     A(SRM_SND_REQ, OBX_CS_ABORT_REQ_SENT), A(SRM_SND_REQ, OBX_CS_ABORT_REQ_SENT), A(NOTIFY, 0),
     A(SRM_GET_NOTIFY, OBX_CS_GET_SRM), A(FAIL_RSP, 0), E, X, X, ST, X},
    /* PART: the rest of a partly sent request goes on flow-on or an emptied queue */
    {X, A(SAVE_REQ, OBX_CS_PARTIAL_SENT), C, X, X, X, A(SAVE_REQ, OBX_CS_PARTIAL_SENT),
     A(SAVE_REQ, OBX_CS_PARTIAL_SENT), A(SAVE_RSP, 0), A(SAVE_RSP, 0), A(SAVE_RSP, 0), E,
     A(SND_PART, 0), A(SND_PART, 0), ST, X},
};

}  // namespace

// Lets the request functions refuse a call before they build or change a packet. A PUT is accepted
// in OBX_CS_CONNECTED, for example, but not while a SETPATH awaits its response. Nothing is
// modified here.
BOOLEAN obx_csm_accepts(const tOBX_CL_CB* p_cb, UINT8 event) {
  if (p_cb->state < OBX_CS_NOT_CONNECTED || p_cb->state >= OBX_CS_MAX || event >= OBX_MAX_CEVT)
    return FALSE;
  return obx_cl_st_tbl[p_cb->state][event].used;
}

// Takes over p_msg on every path: it is freed here, passed to the action or given to the client
// callback, so the caller must not touch it afterwards. FALSE means the event was ignored.
BOOLEAN obx_csm_event(tOBX_CL_CB* p_cb, UINT8 event, BT_HDR* p_msg) {
  if (p_cb->state < OBX_CS_NOT_CONNECTED || p_cb->state >= OBX_CS_MAX) {
    OBX_TRACE_WARNING("Invalid state: %d", p_cb->state);
    if (p_msg) GKI_freebuf(p_msg);
    return FALSE;
  }
  OBX_TRACE_DEBUG("Client Handle 0x%x, State: %s, event: %s srm:0x%x", p_cb->ll_cb.handle,
                  obx_cl_get_state_name(p_cb->state), obx_cl_get_event_name(event), p_cb->srm);
  const Cell cell = event < OBX_MAX_CEVT ? obx_cl_st_tbl[p_cb->state][event] : X;
  if (!cell.used) {
    OBX_TRACE_WARNING("Ignore event %s(%d) in state %s(%d)", obx_cl_get_event_name(event), event,
                      obx_cl_get_state_name(p_cb->state), p_cb->state);
    if (p_msg) GKI_freebuf(p_msg);
    return FALSE;
  }
  // The table's state is entered before the action runs, so the action sees the new one.
  // prev_state moves only on a real change: saving a request while in OBX_CS_PARTIAL_SENT keeps
  // the operation state recorded there.
  if (cell.next && cell.next != p_cb->state) {
    p_cb->prev_state = p_cb->state;
    p_cb->state = cell.next;
  }
  // Copied now because the action may free the record. A different handle afterwards is the sign
  // of that, and the record must then be left alone.
  tOBX_HANDLE handle = p_cb->ll_cb.handle;
  if (cell.act != NONE) {
    UINT8 r = obx_cl_action[cell.act](p_cb, p_msg);
    if (p_cb->ll_cb.handle != handle) return TRUE;  // the record was freed
    // A nonzero result overrides the table. If a SETPATH from OBX_CS_CONNECTED returned
    // OBX_CS_PARTIAL_SENT, prev_state would become OBX_CS_SETPATH_REQ_SENT, the state
    // OBX_SessionReq saves on a suspend.
    if (r && r != p_cb->state) {
      p_cb->prev_state = p_cb->state;
      p_cb->state = r;
      OBX_TRACE_DEBUG("new state = %s (action)", obx_cl_get_state_name(r));
    }
  }
  if (p_cb->api_evt) {
    // The pending report is copied out and cleared before the callback, because the client may
    // start another request from inside it and re-enter this function. The record is not used
    // again after the call.
    UINT8 api = p_cb->api_evt;
    UINT8 rsp = p_cb->rsp_code;
    tOBX_EVENT_PARAMS param = p_cb->param;
    tOBX_CLIENT_CBACK* cb = p_cb->p_cback;
    memset(&p_cb->param, 0, sizeof p_cb->param);
    p_cb->api_evt = 0;
    p_cb->rsp_code = 0;
    if (cb)
      cb(handle, api, rsp, param, p_msg);
    else if (p_msg)
      GKI_freebuf(p_msg);
  } else if (cell.act == NONE && p_msg) {
    // With no action and no callback nobody else has taken the message. When an action ran without
    // setting api_evt, the message was that action's to deal with.
    GKI_freebuf(p_msg);
  }
  return TRUE;
}
