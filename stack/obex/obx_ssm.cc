// OBEX server state machine: one table cell per (state, event) holding an
// action and the next state, and the executor every session runs.
#include <string.h>

#include "obx_int.h"

namespace {

enum : UINT8 {
  CLOSE_PORT,
  CONNECTION_ERROR,
  STATE,
  CONNECT_IND,
  WC_CONN_IND,
  NC_TO,
  CONNECT_RSP,
  AUTH_IND,
  SND_RSP,
  SAVE_REQ,
  SND_PART,
  REJ_REQ,
  ABORT_RSP,
  OP_RSP,
  GET_IND,
  GET_REQ,
  SESSION_IND,
  SESS_CONN_IND,
  WC_SESS_IND,
  SESSION_RSP,
  PUT_IND,
  SRM_PUT_REQ,
  SRM_PUT_RSP,
  SRM_GET_FCS,
  SRM_GET_RSP,
  SRM_GET_REQ,
  CLEAN_PORT,
  NONE
};

struct Cell {
  UINT8 used;
  UINT8 act;
  UINT8 next;
};

constexpr Cell X = {0, NONE, 0};
constexpr Cell C = {1, CLOSE_PORT, OBX_SS_NOT_CONNECTED};
constexpr Cell CL = {1, CLEAN_PORT, OBX_SS_NOT_CONNECTED};
constexpr Cell R = {1, REJ_REQ, 0};
constexpr Cell E = {1, CONNECTION_ERROR, OBX_SS_NOT_CONNECTED};
constexpr Cell ST = {1, STATE, 0};
constexpr Cell A(UINT8 act, UINT8 next) {
  return {1, act, next};
}
constexpr Cell N(UINT8 next) {
  return {1, NONE, next};
}

// Columns: CONN_R SESS_R DISCNT_R PUT_R GET_R SETPATH_R ACT_R ABORT_R, CONN_C SESS_C DISCNT_C
// PUT_C GET_C SETPATH_C ACT_C ABORT_C, PORT_CLS FCS_SET STATE TIMEOUT BAD_REQ TX_EMPTY.
constexpr Cell obx_sr_st_tbl[OBX_SS_MAX][OBX_MAX_SEVT] = {
    {},
    /* NOT_CONN */
    {A(CONNECT_IND, OBX_SS_CONNECT_INDICATED),
     A(SESS_CONN_IND, OBX_SS_SESS_INDICATED),
     R,
     R,
     R,
     R,
     R,
     R,
     X,
     X,
     X,
     X,
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     A(NC_TO, OBX_SS_NOT_CONNECTED),
     R,
     A(NC_TO, OBX_SS_NOT_CONNECTED)},
    /* SESS_I */
    {C, C, C, C, C, C,  C, C, X, A(SESSION_RSP, OBX_SS_NOT_CONNECTED), C, X, X,
     X, X, X, E, X, ST, X, C, X},
    /* CONN_I */
    {C, C, C, C, C,  C, C, C, A(CONNECT_RSP, OBX_SS_CONNECTED), X, C, X, X, X,
     X, X, E, X, ST, X, C, X},
    /* WAIT_AUTH */
    {A(AUTH_IND, OBX_SS_AUTH_INDICATED),
     C,
     C,
     C,
     C,
     C,
     C,
     C,
     X,
     X,
     C,
     X,
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     C,
     C,
     X},
    /* AUTH_I */
    {C,
     C,
     C,
     C,
     C,
     C,
     C,
     C,
     A(CONNECT_RSP, OBX_SS_CONNECTED),
     A(CONNECT_RSP, OBX_SS_CONNECTED),
     C,
     X,
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     X,
     C,
     X},
    /* CONN */
    {R,
     A(SESSION_IND, OBX_SS_SESS_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     A(PUT_IND, OBX_SS_PUT_INDICATED),
     A(GET_IND, OBX_SS_GET_INDICATED),
     N(OBX_SS_SETPATH_INDICATED),
     N(OBX_SS_ACTION_INDICATED),
     R,
     X,
     X,
     C,
     X,
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     X,
     R,
     X},
    /* DISCNT_I */
    {C,
     A(SESSION_IND, OBX_SS_DISCNT_INDICATED),
     C,
     CL,
     CL,
     CL,
     CL,
     C,
     X,
     X,
     A(SND_RSP, OBX_SS_WAIT_CLOSE),
     X,
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     C,
     C,
     X},
    /* SETPATH_I */
    {C,
     N(OBX_SS_DISCNT_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     CL,
     CL,
     CL,
     CL,
     C,
     X,
     X,
     C,
     X,
     X,
     A(SND_RSP, OBX_SS_CONNECTED),
     X,
     X,
     E,
     X,
     ST,
     X,
     C,
     X},
    /* ACT_I */
    {C,
     N(OBX_SS_DISCNT_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     CL,
     CL,
     CL,
     CL,
     C,
     X,
     X,
     C,
     X,
     X,
     X,
     A(SND_RSP, OBX_SS_CONNECTED),
     X,
     E,
     X,
     ST,
     X,
     C,
     X},
    /* ABORT_I */
    {C,
     N(OBX_SS_DISCNT_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     C,
     C,
     C,
     C,
     C,
     X,
     X,
     C,
     A(OP_RSP, OBX_SS_ABORT_INDICATED),
     A(OP_RSP, OBX_SS_ABORT_INDICATED),
     X,
     X,
     A(ABORT_RSP, OBX_SS_CONNECTED),
     E,
     X,
     ST,
     X,
     C,
     X},
    /* PUT_I */
    {C,
     A(SESSION_IND, OBX_SS_SESS_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     CL,
     CL,
     CL,
     CL,
     N(OBX_SS_ABORT_INDICATED),
     X,
     X,
     C,
     A(SND_RSP, OBX_SS_PUT_TRANSACTION),
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     X,
     C,
     X},
    /* GET_I */
    {C,
     A(SESSION_IND, OBX_SS_SESS_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     CL,
     CL,
     CL,
     CL,
     N(OBX_SS_ABORT_INDICATED),
     X,
     X,
     C,
     X,
     A(SND_RSP, OBX_SS_GET_TRANSACTION),
     X,
     X,
     X,
     E,
     X,
     ST,
     X,
     C,
     X},
    /* PUT */
    {C,
     A(SESSION_IND, OBX_SS_SESS_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     N(OBX_SS_PUT_INDICATED),
     C,
     C,
     C,
     N(OBX_SS_ABORT_INDICATED),
     X,
     X,
     C,
     X,
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     X,
     C,
     X},
    /* GET */
    {C,
     A(SESSION_IND, OBX_SS_SESS_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     C,
     A(GET_REQ, OBX_SS_GET_INDICATED),
     C,
     C,
     N(OBX_SS_ABORT_INDICATED),
     X,
     X,
     C,
     X,
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     X,
     C,
     X},
    /* PUT_S */
    {C,
     A(SESSION_IND, OBX_SS_SESS_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     A(SRM_PUT_REQ, OBX_SS_PUT_SRM),
     C,
     C,
     C,
     N(OBX_SS_ABORT_INDICATED),
     X,
     X,
     C,
     A(SRM_PUT_RSP, OBX_SS_PUT_SRM),
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     X,
     C,
     X},
    /* GET_S */
    {C,
     A(SESSION_IND, OBX_SS_SESS_INDICATED),
     N(OBX_SS_DISCNT_INDICATED),
     C,
     A(SRM_GET_REQ, OBX_SS_GET_SRM),
     C,
     C,
     N(OBX_SS_ABORT_INDICATED),
     X,
     X,
     C,
     X,
     A(SRM_GET_RSP, OBX_SS_GET_SRM),
     X,
     X,
     X,
     E,
     A(SRM_GET_FCS, OBX_SS_GET_SRM),
     ST,
     X,
     C,
     X},
    /* PART: the rest of a partly sent response goes on flow-on or an emptied queue */
    {C,
     A(SAVE_REQ, 0),
     A(SAVE_REQ, 0),
     C,
     C,
     C,
     C,
     A(SAVE_REQ, 0),
     X,
     X,
     C,
     X,
     X,
     X,
     X,
     X,
     E,
     A(SND_PART, 0),
     ST,
     X,
     C,
     A(SND_PART, 0)},
    /* WAIT_CLS */
    {A(WC_CONN_IND, OBX_SS_CONNECT_INDICATED),
     A(WC_SESS_IND, OBX_SS_SESS_INDICATED),
     R,
     R,
     R,
     R,
     R,
     R,
     X,
     X,
     X,
     X,
     X,
     X,
     X,
     X,
     E,
     X,
     ST,
     A(NC_TO, OBX_SS_NOT_CONNECTED),
     R,
     X},
};

bool carries_challenge_check(UINT8 event) {
  switch (event) {
    case OBX_SESSION_REQ_SEVT:
    case OBX_DISCNT_REQ_SEVT:
    case OBX_PUT_REQ_SEVT:
    case OBX_GET_REQ_SEVT:
    case OBX_SETPATH_REQ_SEVT:
    case OBX_ACTION_REQ_SEVT:
      return true;
    default:
      return false;
  }
}

}  // namespace

BOOLEAN obx_ssm_accepts(const tOBX_SR_SESS_CB* p_scb, UINT8 event) {
  if (p_scb->state < OBX_SS_NOT_CONNECTED || p_scb->state >= OBX_SS_MAX || event >= OBX_MAX_SEVT)
    return FALSE;
  return obx_sr_st_tbl[p_scb->state][event].used;
}

BOOLEAN obx_ssm_event(tOBX_SR_SESS_CB* p_scb, UINT8 event, BT_HDR* p_msg) {
  if (p_scb->state < OBX_SS_NOT_CONNECTED || p_scb->state >= OBX_SS_MAX) {
    OBX_TRACE_ERROR("Invalid state: %d", p_scb->state);
    if (p_msg) GKI_freebuf(p_msg);
    return FALSE;
  }
  OBX_TRACE_DEBUG("For Server SHandle 0x%x, State: %s, Event: %s/%d srm:0x%x ssn:%d",
                  p_scb->ll_cb.handle, obx_sr_get_state_name(p_scb->state),
                  obx_sr_get_event_name(event), event, p_scb->srm, p_scb->ssn);
  const Cell cell = event < OBX_MAX_SEVT ? obx_sr_st_tbl[p_scb->state][event] : X;
  if (!cell.used) {
    OBX_TRACE_WARNING("Ignore event %d in state %d", event, p_scb->state);
    if (p_msg) GKI_freebuf(p_msg);
    return FALSE;
  }
  UINT8 old = p_scb->state;
  if (cell.next) p_scb->state = cell.next;
  p_scb->prev_state = old;
  OBX_TRACE_DEBUG("possible new state = %s/%s/%d", obx_sr_get_state_name(p_scb->state),
                  obx_sr_get_event_name(event), event);
  if (cell.act != NONE) {
    UINT8 r = obx_sr_action[cell.act](p_scb, p_msg);
    if (r) {
      p_scb->state = r;
      OBX_TRACE_DEBUG("new state = %s (action)", obx_sr_get_state_name(r));
    }
  }
  if (p_scb->api_evt) {
    UINT8 api = p_scb->api_evt;
    p_scb->api_evt = 0;
    if (carries_challenge_check(event) && p_msg && OBX_CheckHdr(p_msg, OBX_HI_CHALLENGE)) {
      GKI_freebuf(p_msg);
      if (BT_HDR* p_rsp = obx_build_dummy_rsp(p_scb, OBX_RSP_BAD_REQUEST)) {
        p_rsp->event = (UINT16)(event + 8 + 1);
        obx_ssm_event(p_scb, (UINT8)(event + 8), p_rsp);
      }
    } else {
      tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
      tOBX_EVENT_PARAMS param = p_scb->param;
      memset(&p_scb->param, 0, sizeof p_scb->param);
      if (p_cb && p_cb->p_cback)
        p_cb->p_cback(p_scb->ll_cb.handle, api, param, p_msg);
      else if (p_msg)
        GKI_freebuf(p_msg);
    }
  } else if (cell.act == NONE && p_msg) {
    GKI_freebuf(p_msg);
  }
  OBX_TRACE_DEBUG("result state = %s ssn:%d", obx_sr_get_state_name(p_scb->state), p_scb->ssn);
  return TRUE;
}
