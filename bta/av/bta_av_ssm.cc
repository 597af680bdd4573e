// AV stream state machine: the state table, the AVDTP stream callbacks
// that feed it, and the stream-state look-ups.
#include <string.h>

#include "bta_av_int.h"

namespace {

// Action slots of bta_av_a2d_action.
enum {
  DO_DISC,
  CLEANUP,
  FREE_SDB,
  CONFIG_IND,
  DISCONNECT_REQ,
  SECURITY_REQ,
  SECURITY_RSP,
  SETCONFIG_RSP,
  ST_RC_TIMER,
  STR_OPENED,
  SECURITY_IND,
  SECURITY_CFM,
  DO_CLOSE,
  CONNECT_REQ,
  SDP_FAILED,
  DISC_RESULTS,
  DISC_RES_ACP,
  OPEN_FAILED,
  GETCAP_RESULTS,
  SETCONFIG_REJ,
  DISCOVER_REQ,
  CONN_FAILED,
  DO_START,
  STR_STOPPED,
  RECONFIG,
  DATA_PATH,
  START_OK,
  START_FAILED,
  STR_CLOSED,
  CLR_CONG,
  SUSPEND_CFM,
  RCFG_STR_OK,
  RCFG_FAILED,
  RCFG_CONNECT,
  RCFG_DISCNTD,
  SUSPEND_CONT,
  RCFG_CFM,
  RCFG_OPEN,
  SECURITY_REJ,
  OPEN_RC,
  CHK_2ND_START,
  SAVE_CAPS,
  SET_USE_RC,
  CCO_CLOSE,
  SWITCH_ROLE,
  ROLE_RES,
  DELAY_CO,
  OPEN_AT_INC,
  NUM_ACTIONS
};
constexpr UINT8 X = NUM_ACTIONS;  // no action
static_assert(NUM_ACTIONS == 48, "48 actions");

constexpr UINT8 I = BTA_AV_INIT_SST, N = BTA_AV_INCOMING_SST, O = BTA_AV_OPENING_SST,
                P = BTA_AV_OPEN_SST, R = BTA_AV_RCFG_SST, C = BTA_AV_CLOSING_SST;
constexpr int kRows = BTA_AV_LAST_SSM_EVT - BTA_AV_FIRST_SSM_EVT + 1;
static_assert(kRows == 34, "34 stream events");

struct Row {
  UINT8 a1, a2, next;
};
typedef Row Tbl[kRows];

// Rows in event order 0x1209..0x122A.
// clang-format off
const Tbl bta_av_sst_init = {
    {DO_DISC, X, O}, {CLEANUP, X, I}, {X, X, I},        {X, X, I}, {X, X, I},
    {X, X, I},       {X, X, I},       {X, X, I},        {X, X, I}, {X, X, I},
    {X, X, I},       {FREE_SDB, X, I}, {FREE_SDB, X, I}, {X, X, I}, {X, X, I},
    {X, X, I},       {X, X, I},       {X, X, I},        {X, X, I}, {X, X, I},
    {X, X, I},       {X, X, I},       {SETCONFIG_REJ, X, I}, {X, X, I}, {X, X, I},
    {X, X, I},       {X, X, I},       {X, X, I},        {X, X, I}, {X, X, I},
    {X, X, I},       {X, X, I},       {X, X, I},        {X, X, N}};
const Tbl bta_av_sst_incoming = {
    {OPEN_AT_INC, X, N}, {CCO_CLOSE, DISCONNECT_REQ, C}, {X, X, N}, {X, X, N}, {X, X, N},
    {SECURITY_REQ, X, N}, {SECURITY_RSP, X, N}, {X, X, N}, {X, X, N},
    {SETCONFIG_RSP, ST_RC_TIMER, N}, {SETCONFIG_RSP, CLEANUP, I}, {FREE_SDB, X, N},
    {FREE_SDB, X, N}, {DISC_RES_ACP, X, N}, {X, X, N}, {SAVE_CAPS, X, N}, {X, X, N},
    {STR_OPENED, X, P}, {X, X, N}, {X, X, N}, {X, X, N}, {CCO_CLOSE, CLEANUP, I},
    {CONFIG_IND, X, N}, {SECURITY_IND, X, N}, {SECURITY_CFM, X, N}, {X, X, N}, {X, X, N},
    {X, X, N}, {X, X, N}, {X, X, N}, {CCO_CLOSE, CLEANUP, I}, {X, X, N}, {DELAY_CO, X, N},
    {X, X, N}};
const Tbl bta_av_sst_opening = {
    {X, X, O}, {DO_CLOSE, X, C}, {X, X, O}, {X, X, O}, {X, X, O}, {SECURITY_REQ, X, O},
    {SECURITY_RSP, X, O}, {X, X, O}, {X, X, O}, {X, X, O}, {X, X, O}, {CONNECT_REQ, X, O},
    {SDP_FAILED, X, I}, {DISC_RESULTS, X, O}, {OPEN_FAILED, X, C}, {GETCAP_RESULTS, X, O},
    {OPEN_FAILED, X, C}, {ST_RC_TIMER, STR_OPENED, P}, {OPEN_FAILED, X, C}, {X, X, O},
    {X, X, O}, {X, X, O}, {CONFIG_IND, X, N}, {SECURITY_IND, X, O}, {SECURITY_CFM, X, O},
    {X, X, O}, {X, X, O}, {X, X, O}, {SWITCH_ROLE, X, O}, {DISCOVER_REQ, X, O},
    {CONN_FAILED, X, I}, {X, X, O}, {DELAY_CO, X, O}, {X, X, O}};
const Tbl bta_av_sst_open = {
    {X, X, P}, {DO_CLOSE, X, C}, {DO_START, X, P}, {STR_STOPPED, X, P}, {RECONFIG, X, R},
    {SECURITY_REQ, X, P}, {SECURITY_RSP, X, P}, {SET_USE_RC, OPEN_RC, P}, {DATA_PATH, X, P},
    {X, X, P}, {X, X, P}, {FREE_SDB, X, P}, {FREE_SDB, X, P}, {X, X, P}, {X, X, P},
    {SAVE_CAPS, X, P}, {X, X, P}, {X, X, P}, {X, X, P}, {START_OK, X, P}, {START_FAILED, X, P},
    {STR_CLOSED, X, I}, {SETCONFIG_REJ, X, P}, {SECURITY_IND, X, P}, {SECURITY_CFM, X, P},
    {CLR_CONG, DATA_PATH, P}, {SUSPEND_CFM, X, P}, {X, X, P}, {OPEN_RC, CHK_2ND_START, P},
    {X, X, P}, {STR_CLOSED, X, I}, {ROLE_RES, X, P}, {DELAY_CO, X, P}, {X, X, P}};
const Tbl bta_av_sst_rcfg = {
    {X, X, R}, {DISCONNECT_REQ, X, C}, {X, X, R}, {X, X, R}, {X, X, R}, {X, X, R}, {X, X, R},
    {X, X, R}, {X, X, R}, {X, X, R}, {X, X, R}, {FREE_SDB, X, R}, {FREE_SDB, X, R},
    {DISC_RESULTS, X, R}, {STR_CLOSED, X, I}, {GETCAP_RESULTS, X, R}, {STR_CLOSED, X, I},
    {RCFG_STR_OK, X, P}, {RCFG_FAILED, X, R}, {X, X, R}, {X, X, R}, {RCFG_CONNECT, X, R},
    {SETCONFIG_REJ, X, R}, {X, X, R}, {X, X, R}, {X, X, R}, {SUSPEND_CONT, X, R},
    {RCFG_CFM, X, R}, {X, X, R}, {RCFG_OPEN, X, R}, {RCFG_DISCNTD, X, R}, {X, X, R},
    {DELAY_CO, X, R}, {X, X, R}};
const Tbl bta_av_sst_closing = {
    {X, X, C}, {DISCONNECT_REQ, X, C}, {X, X, C}, {X, X, C}, {X, X, C}, {X, X, C}, {X, X, C},
    {X, X, C}, {X, X, C}, {X, X, C}, {X, X, C}, {SDP_FAILED, X, I}, {SDP_FAILED, X, I},
    {X, X, C}, {X, X, C}, {X, X, C}, {X, X, C}, {DO_CLOSE, X, C}, {DISCONNECT_REQ, X, C},
    {X, X, C}, {X, X, C}, {DISCONNECT_REQ, X, C}, {SETCONFIG_REJ, X, C}, {SECURITY_REJ, X, C},
    {X, X, C}, {X, X, C}, {X, X, C}, {X, X, C}, {X, X, C}, {X, X, C}, {STR_CLOSED, X, I},
    {X, X, C}, {X, X, C}, {X, X, C}};

// clang-format on
const Row* const bta_av_sst_tbl[] = {bta_av_sst_init, bta_av_sst_incoming, bta_av_sst_opening,
                                     bta_av_sst_open, bta_av_sst_rcfg,     bta_av_sst_closing};

// AVDTP event -> stream event (0: not posted).
const UINT16 bta_av_stream_evt_ok[] = {BTA_AV_STR_DISC_OK_EVT,
                                       BTA_AV_STR_GETCAP_OK_EVT,
                                       BTA_AV_STR_OPEN_OK_EVT,
                                       BTA_AV_STR_OPEN_OK_EVT,
                                       BTA_AV_STR_CONFIG_IND_EVT,
                                       BTA_AV_STR_START_OK_EVT,
                                       BTA_AV_STR_START_OK_EVT,
                                       BTA_AV_STR_SUSPEND_CFM_EVT,
                                       BTA_AV_STR_SUSPEND_CFM_EVT,
                                       BTA_AV_STR_CLOSE_EVT,
                                       BTA_AV_STR_CLOSE_EVT,
                                       BTA_AV_STR_RECONFIG_CFM_EVT,
                                       0,
                                       BTA_AV_STR_SECURITY_CFM_EVT,
                                       BTA_AV_STR_SECURITY_IND_EVT,
                                       BTA_AV_STR_WRITE_CFM_EVT,
                                       BTA_AV_AVDT_CONNECT_EVT,
                                       BTA_AV_AVDT_DISCONNECT_EVT,
                                       BTA_AV_AVDT_RPT_CONN_EVT,
                                       BTA_AV_AVDT_RPT_CONN_EVT,
                                       BTA_AV_AVDT_DELAY_RPT_EVT,
                                       0};
const UINT16 bta_av_stream_evt_fail[] = {BTA_AV_STR_DISC_FAIL_EVT,
                                         BTA_AV_STR_GETCAP_FAIL_EVT,
                                         BTA_AV_STR_OPEN_FAIL_EVT,
                                         BTA_AV_STR_OPEN_OK_EVT,
                                         BTA_AV_STR_CONFIG_IND_EVT,
                                         BTA_AV_STR_START_FAIL_EVT,
                                         BTA_AV_STR_START_OK_EVT,
                                         BTA_AV_STR_SUSPEND_CFM_EVT,
                                         BTA_AV_STR_SUSPEND_CFM_EVT,
                                         BTA_AV_STR_CLOSE_EVT,
                                         BTA_AV_STR_CLOSE_EVT,
                                         BTA_AV_STR_RECONFIG_CFM_EVT,
                                         0,
                                         BTA_AV_STR_SECURITY_CFM_EVT,
                                         BTA_AV_STR_SECURITY_IND_EVT,
                                         BTA_AV_STR_WRITE_CFM_EVT,
                                         BTA_AV_AVDT_CONNECT_EVT,
                                         BTA_AV_AVDT_DISCONNECT_EVT,
                                         BTA_AV_AVDT_RPT_CONN_EVT,
                                         BTA_AV_AVDT_RPT_CONN_EVT,
                                         BTA_AV_AVDT_DELAY_RPT_EVT,
                                         0};
static_assert(sizeof(bta_av_stream_evt_ok) / sizeof(UINT16) == 22, "22 AVDTP events");
static_assert(sizeof(bta_av_stream_evt_fail) / sizeof(UINT16) == 22, "22 AVDTP events");

void bta_av_stream0_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  BTA_AV_TRACE_EVENT("bta_av_stream0_cback avdt_handle: %d event=0x%x", handle, event);
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 0);
}
void bta_av_stream1_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  BTA_AV_TRACE_EVENT("bta_av_stream1_cback avdt_handle: %d event=0x%x", handle, event);
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 1);
}

}  // namespace

tAVDT_CTRL_CBACK* const bta_av_dt_cback[BTA_AV_NUM_STRS] = {bta_av_stream0_cback,
                                                            bta_av_stream1_cback};

void bta_av_proc_stream_evt(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data,
                            int index) {
  tBTA_AV_SCB* p_scb = index < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[index] : nullptr;
  if (p_scb && event < 22) {
    const UINT16 sec_len =
        ((event == AVDT_SECURITY_CFM_EVT && p_data && p_data->err_code == 0) ||
         event == AVDT_SECURITY_IND_EVT) &&
                p_data && p_data->p_data
            ? (p_data->len < BTA_AV_MAX_PROT_DATA ? p_data->len : BTA_AV_MAX_PROT_DATA)
            : 0;
    const UINT16 evt =
        (p_data && p_data->err_code) ? bta_av_stream_evt_fail[event] : bta_av_stream_evt_ok[event];
    auto* p =
        evt ? (tBTA_AV_STR_MSG*)GKI_getbuf((UINT16)(sizeof(tBTA_AV_STR_MSG) + sec_len)) : nullptr;
    if (p) {
      memset(p, 0, sizeof(*p));
      p->hdr.event = evt;
      p->hdr.layer_specific = p_scb->hndl;
      if (p_data) {
        if (event == AVDT_CONFIG_IND_EVT && p_data->p_cfg)
          memcpy(&p->cfg, p_data->p_cfg, sizeof(tAVDT_CFG));
        memcpy(&p->msg, p_data, sizeof(tAVDT_CTRL));
        if (event == AVDT_SUSPEND_IND_EVT) p->msg.err_code = 0;
        if (sec_len) {
          UINT8* q = (UINT8*)(p + 1);
          memcpy(q, p_data->p_data, sec_len);
          p->msg.p_data = q;
          p->msg.len = sec_len;
        }
        // Only the copies stay valid once the event has returned.
        p->msg.p_cfg = nullptr;
        p->msg.p_sep_info = nullptr;
        if (!sec_len) p->msg.p_data = nullptr;
      }
      if (bd_addr) {
        memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
        BTA_AV_TRACE_DEBUG("  bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1],
                           bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
      }
      p->handle = handle;
      p->avdt_event = event;
      p->initiator = event == AVDT_SUSPEND_CFM_EVT;
      BTA_AV_TRACE_DEBUG("hndl:x%x", p_scb->hndl);
      bta_sys_sendmsg(p);
    }
  }
  bta_av_conn_cback(handle, bd_addr, event, p_data);
}

void bta_av_ssm_execute(tBTA_AV_SCB* p_scb, UINT16 event, tBTA_AV_DATA* p_data) {
  if (!p_scb) {
    BTA_AV_TRACE_DEBUG("AV channel not registered");
    return;
  }
  if (event < BTA_AV_FIRST_SSM_EVT || event > BTA_AV_LAST_SSM_EVT) return;
  if (event == BTA_AV_STR_CONFIG_IND_EVT && p_scb->state == BTA_AV_INIT_SST) {
    for (tBTA_AV_SCB* p : bta_av_cb.p_scb) {
      if (p && p != p_scb && p->state == BTA_AV_INCOMING_SST) {
        p->state = BTA_AV_INIT_SST;
        p_scb->state = BTA_AV_INCOMING_SST;
        break;
      }
    }
  }
  BTA_AV_TRACE_EVENT("AV Sevent=0x%x state=%d", event, p_scb->state);
  const Row& row = bta_av_sst_tbl[p_scb->state][event - BTA_AV_FIRST_SSM_EVT];
  p_scb->state = row.next;
  if (row.a1 == X) return;
  p_scb->p_act_tbl[row.a1](p_scb, p_data);
  if (row.a2 != X) p_scb->p_act_tbl[row.a2](p_scb, p_data);
}

BOOLEAN bta_av_is_scb_opening(tBTA_AV_SCB* p_scb) {
  return p_scb && p_scb->state == BTA_AV_OPENING_SST;
}
BOOLEAN bta_av_is_scb_incoming(tBTA_AV_SCB* p_scb) {
  return p_scb && p_scb->state == BTA_AV_INCOMING_SST;
}
BOOLEAN bta_av_is_rcfg_sst(tBTA_AV_SCB* p_scb) {
  return p_scb && p_scb->state == BTA_AV_RCFG_SST;
}
void bta_av_set_scb_sst_init(tBTA_AV_SCB* p_scb) {
  if (p_scb) p_scb->state = BTA_AV_INIT_SST;
}
