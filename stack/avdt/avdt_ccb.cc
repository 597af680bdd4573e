// Signalling channel control blocks: allocation by peer and the channel
// state machine.
#include <string.h>

#include "avdt_int.h"
#include "hci_api.h"

namespace {

enum {
  CHAN_OPEN,
  CHAN_CLOSE,
  CHK_CLOSE,
  HDL_DISCOVER_CMD,
  HDL_DISCOVER_RSP,
  HDL_GETCAP_CMD,
  HDL_GETCAP_RSP,
  HDL_START_CMD,
  HDL_START_RSP,
  HDL_SUSPEND_CMD,
  HDL_SUSPEND_RSP,
  SND_DISCOVER_CMD,
  SND_DISCOVER_RSP,
  SND_GETCAP_CMD,
  SND_GETCAP_RSP,
  SND_START_CMD,
  SND_START_RSP,
  SND_SUSPEND_CMD,
  SND_SUSPEND_RSP,
  CLEAR_CMDS,
  CMD_FAIL,
  FREE_CMD,
  CONG_STATE,
  RET_CMD,
  SND_CMD,
  SND_MSG,
  SET_RECONN,
  CLR_RECONN,
  CHK_RECONN,
  CHK_TIMER,
  SET_CONN,
  SET_DISCONN,
  DO_DISCONN,
  LL_CLOSED,
  LL_OPENED,
  DEALLOC,
  IGNORE  // 36
};

constexpr UINT8 I = AVDT_CCB_IDLE_ST, OG = AVDT_CCB_OPENING_ST, O = AVDT_CCB_OPEN_ST,
                C = AVDT_CCB_CLOSING_ST;

typedef UINT8 Row[3];  // action 1, action 2, next state

const Row avdt_ccb_st_idle[AVDT_CCB_NUM_EVTS] = {
    {SND_DISCOVER_CMD, CHAN_OPEN, OG},  // API_DISCOVER_REQ
    {SND_GETCAP_CMD, CHAN_OPEN, OG},    // API_GETCAP_REQ
    {IGNORE, IGNORE, I},                // API_START_REQ
    {IGNORE, IGNORE, I},                // API_SUSPEND_REQ
    {IGNORE, IGNORE, I},                // API_DISCOVER_RSP
    {IGNORE, IGNORE, I},                // API_GETCAP_RSP
    {IGNORE, IGNORE, I},                // API_START_RSP
    {IGNORE, IGNORE, I},                // API_SUSPEND_RSP
    {SET_CONN, CHAN_OPEN, OG},          // API_CONNECT_REQ
    {IGNORE, IGNORE, I},                // API_DISCONNECT_REQ
    {IGNORE, IGNORE, I},                // MSG_DISCOVER_CMD
    {IGNORE, IGNORE, I},                // MSG_GETCAP_CMD
    {IGNORE, IGNORE, I},                // MSG_START_CMD
    {IGNORE, IGNORE, I},                // MSG_SUSPEND_CMD
    {HDL_DISCOVER_RSP, IGNORE, I},      // MSG_DISCOVER_RSP
    {HDL_GETCAP_RSP, IGNORE, I},        // MSG_GETCAP_RSP
    {HDL_START_RSP, IGNORE, I},         // MSG_START_RSP
    {HDL_SUSPEND_RSP, IGNORE, I},       // MSG_SUSPEND_RSP
    {IGNORE, IGNORE, I},                // RCVRSP
    {IGNORE, IGNORE, I},                // SENDMSG
    {IGNORE, IGNORE, I},                // RET_TOUT
    {IGNORE, IGNORE, I},                // RSP_TOUT
    {IGNORE, IGNORE, I},                // IDLE_TOUT
    {CHAN_OPEN, IGNORE, OG},            // UL_OPEN
    {IGNORE, IGNORE, I},                // UL_CLOSE
    {LL_OPENED, IGNORE, O},             // LL_OPEN
    {LL_CLOSED, IGNORE, I},             // LL_CLOSE
    {IGNORE, IGNORE, I},                // LL_CONG
};

const Row avdt_ccb_st_opening[AVDT_CCB_NUM_EVTS] = {
    {SND_DISCOVER_CMD, IGNORE, OG},  // API_DISCOVER_REQ
    {SND_GETCAP_CMD, IGNORE, OG},    // API_GETCAP_REQ
    {IGNORE, IGNORE, OG},            // API_START_REQ
    {IGNORE, IGNORE, OG},            // API_SUSPEND_REQ
    {IGNORE, IGNORE, OG},            // API_DISCOVER_RSP
    {IGNORE, IGNORE, OG},            // API_GETCAP_RSP
    {IGNORE, IGNORE, OG},            // API_START_RSP
    {IGNORE, IGNORE, OG},            // API_SUSPEND_RSP
    {SET_CONN, IGNORE, OG},          // API_CONNECT_REQ
    {SET_DISCONN, DO_DISCONN, C},    // API_DISCONNECT_REQ
    {IGNORE, IGNORE, OG},            // MSG_DISCOVER_CMD
    {IGNORE, IGNORE, OG},            // MSG_GETCAP_CMD
    {IGNORE, IGNORE, OG},            // MSG_START_CMD
    {IGNORE, IGNORE, OG},            // MSG_SUSPEND_CMD
    {IGNORE, IGNORE, OG},            // MSG_DISCOVER_RSP
    {IGNORE, IGNORE, OG},            // MSG_GETCAP_RSP
    {IGNORE, IGNORE, OG},            // MSG_START_RSP
    {IGNORE, IGNORE, OG},            // MSG_SUSPEND_RSP
    {IGNORE, IGNORE, OG},            // RCVRSP
    {IGNORE, IGNORE, OG},            // SENDMSG
    {IGNORE, IGNORE, OG},            // RET_TOUT
    {IGNORE, IGNORE, OG},            // RSP_TOUT
    {IGNORE, IGNORE, OG},            // IDLE_TOUT
    {IGNORE, IGNORE, OG},            // UL_OPEN
    {CLEAR_CMDS, CHAN_CLOSE, C},     // UL_CLOSE
    {SND_CMD, LL_OPENED, O},         // LL_OPEN
    {LL_CLOSED, IGNORE, I},          // LL_CLOSE
    {CONG_STATE, IGNORE, OG},        // LL_CONG
};

const Row avdt_ccb_st_open[AVDT_CCB_NUM_EVTS] = {
    {SND_DISCOVER_CMD, SND_CMD, O},    // API_DISCOVER_REQ
    {SND_GETCAP_CMD, SND_CMD, O},      // API_GETCAP_REQ
    {SND_START_CMD, SND_CMD, O},       // API_START_REQ
    {SND_SUSPEND_CMD, SND_CMD, O},     // API_SUSPEND_REQ
    {SND_DISCOVER_RSP, SND_CMD, O},    // API_DISCOVER_RSP
    {SND_GETCAP_RSP, SND_CMD, O},      // API_GETCAP_RSP
    {SND_START_RSP, SND_CMD, O},       // API_START_RSP
    {SND_SUSPEND_RSP, SND_CMD, O},     // API_SUSPEND_RSP
    {SET_CONN, LL_OPENED, O},          // API_CONNECT_REQ
    {SET_DISCONN, DO_DISCONN, C},      // API_DISCONNECT_REQ
    {HDL_DISCOVER_CMD, IGNORE, O},     // MSG_DISCOVER_CMD
    {HDL_GETCAP_CMD, IGNORE, O},       // MSG_GETCAP_CMD
    {HDL_START_CMD, IGNORE, O},        // MSG_START_CMD
    {HDL_SUSPEND_CMD, IGNORE, O},      // MSG_SUSPEND_CMD
    {CHK_CLOSE, HDL_DISCOVER_RSP, O},  // MSG_DISCOVER_RSP
    {CHK_CLOSE, HDL_GETCAP_RSP, O},    // MSG_GETCAP_RSP
    {HDL_START_RSP, IGNORE, O},        // MSG_START_RSP
    {HDL_SUSPEND_RSP, IGNORE, O},      // MSG_SUSPEND_RSP
    {FREE_CMD, SND_CMD, O},            // RCVRSP
    {SND_MSG, IGNORE, O},              // SENDMSG
    {RET_CMD, IGNORE, O},              // RET_TOUT
    {CMD_FAIL, SND_CMD, O},            // RSP_TOUT
    {CLEAR_CMDS, CHAN_CLOSE, C},       // IDLE_TOUT
    {CHK_TIMER, IGNORE, O},            // UL_OPEN
    {CHK_CLOSE, IGNORE, O},            // UL_CLOSE
    {IGNORE, IGNORE, O},               // LL_OPEN
    {LL_CLOSED, IGNORE, I},            // LL_CLOSE
    {CONG_STATE, SND_MSG, O},          // LL_CONG
};

const Row avdt_ccb_st_closing[AVDT_CCB_NUM_EVTS] = {
    {SET_RECONN, SND_DISCOVER_CMD, C},  // API_DISCOVER_REQ
    {SET_RECONN, SND_GETCAP_CMD, C},    // API_GETCAP_REQ
    {IGNORE, IGNORE, C},                // API_START_REQ
    {IGNORE, IGNORE, C},                // API_SUSPEND_REQ
    {IGNORE, IGNORE, C},                // API_DISCOVER_RSP
    {IGNORE, IGNORE, C},                // API_GETCAP_RSP
    {IGNORE, IGNORE, C},                // API_START_RSP
    {IGNORE, IGNORE, C},                // API_SUSPEND_RSP
    {SET_RECONN, SET_CONN, C},          // API_CONNECT_REQ
    {CLR_RECONN, SET_DISCONN, C},       // API_DISCONNECT_REQ
    {IGNORE, IGNORE, C},                // MSG_DISCOVER_CMD
    {IGNORE, IGNORE, C},                // MSG_GETCAP_CMD
    {IGNORE, IGNORE, C},                // MSG_START_CMD
    {IGNORE, IGNORE, C},                // MSG_SUSPEND_CMD
    {HDL_DISCOVER_RSP, IGNORE, C},      // MSG_DISCOVER_RSP
    {HDL_GETCAP_RSP, IGNORE, C},        // MSG_GETCAP_RSP
    {HDL_START_RSP, IGNORE, C},         // MSG_START_RSP
    {HDL_SUSPEND_RSP, IGNORE, C},       // MSG_SUSPEND_RSP
    {IGNORE, IGNORE, C},                // RCVRSP
    {IGNORE, IGNORE, C},                // SENDMSG
    {IGNORE, IGNORE, C},                // RET_TOUT
    {IGNORE, IGNORE, C},                // RSP_TOUT
    {IGNORE, IGNORE, C},                // IDLE_TOUT
    {SET_RECONN, IGNORE, C},            // UL_OPEN
    {CLR_RECONN, IGNORE, C},            // UL_CLOSE
    {IGNORE, IGNORE, C},                // LL_OPEN
    {CHK_RECONN, IGNORE, I},            // LL_CLOSE
    {IGNORE, IGNORE, C},                // LL_CONG
};

const Row* const avdt_ccb_st_tbl[] = {avdt_ccb_st_idle, avdt_ccb_st_opening, avdt_ccb_st_open,
                                      avdt_ccb_st_closing};

const char* const avdt_ccb_evt_str[] = {"API_DISCOVER_REQ_EVT", "API_GETCAP_REQ_EVT",
                                        "API_START_REQ_EVT",    "API_SUSPEND_REQ_EVT",
                                        "API_DISCOVER_RSP_EVT", "API_GETCAP_RSP_EVT",
                                        "API_START_RSP_EVT",    "API_SUSPEND_RSP_EVT",
                                        "API_CONNECT_REQ_EVT",  "API_DISCONNECT_REQ_EVT",
                                        "MSG_DISCOVER_CMD_EVT", "MSG_GETCAP_CMD_EVT",
                                        "MSG_START_CMD_EVT",    "MSG_SUSPEND_CMD_EVT",
                                        "MSG_DISCOVER_RSP_EVT", "MSG_GETCAP_RSP_EVT",
                                        "MSG_START_RSP_EVT",    "MSG_SUSPEND_RSP_EVT",
                                        "RCVRSP_EVT",           "SENDMSG_EVT",
                                        "RET_TOUT_EVT",         "RSP_TOUT_EVT",
                                        "IDLE_TOUT_EVT",        "UL_OPEN_EVT",
                                        "UL_CLOSE_EVT",         "LL_OPEN_EVT",
                                        "LL_CLOSE_EVT",         "LL_CONG_EVT"};
const char* const avdt_ccb_st_str[] = {"CCB_IDLE_ST", "CCB_OPENING_ST", "CCB_OPEN_ST",
                                       "CCB_CLOSING_ST"};

}  // namespace

UINT8 avdt_ccb_curr_evt;

const tAVDT_CCB_ACTION avdt_ccb_action[] = {
    avdt_ccb_chan_open,        avdt_ccb_chan_close,       avdt_ccb_chk_close,
    avdt_ccb_hdl_discover_cmd, avdt_ccb_hdl_discover_rsp, avdt_ccb_hdl_getcap_cmd,
    avdt_ccb_hdl_getcap_rsp,   avdt_ccb_hdl_start_cmd,    avdt_ccb_hdl_start_rsp,
    avdt_ccb_hdl_suspend_cmd,  avdt_ccb_hdl_suspend_rsp,  avdt_ccb_snd_discover_cmd,
    avdt_ccb_snd_discover_rsp, avdt_ccb_snd_getcap_cmd,   avdt_ccb_snd_getcap_rsp,
    avdt_ccb_snd_start_cmd,    avdt_ccb_snd_start_rsp,    avdt_ccb_snd_suspend_cmd,
    avdt_ccb_snd_suspend_rsp,  avdt_ccb_clear_cmds,       avdt_ccb_cmd_fail,
    avdt_ccb_free_cmd,         avdt_ccb_cong_state,       avdt_ccb_ret_cmd,
    avdt_ccb_snd_cmd,          avdt_ccb_snd_msg,          avdt_ccb_set_reconn,
    avdt_ccb_clr_reconn,       avdt_ccb_chk_reconn,       avdt_ccb_chk_timer,
    avdt_ccb_set_conn,         avdt_ccb_set_disconn,      avdt_ccb_do_disconn,
    avdt_ccb_ll_closed,        avdt_ccb_ll_opened,        avdt_ccb_dealloc};
static_assert(sizeof(avdt_ccb_action) / sizeof(avdt_ccb_action[0]) == IGNORE, "36 actions");

void avdt_ccb_init(void) {
  memset(avdt_cb.ccb, 0, sizeof(avdt_cb.ccb));
  avdt_cb.p_ccb_act = avdt_ccb_action;
}

void avdt_ccb_event(tAVDT_CCB* p_ccb, UINT8 event, tAVDT_CCB_EVT* p_data) {
  if (event >= AVDT_CCB_NUM_EVTS || p_ccb->state > AVDT_CCB_CLOSING_ST) return;
  if (avdt_cb.trace_level >= BT_TRACE_LEVEL_EVENT)
    AVDT_TRACE_EVENT("CCB ccb=%d event=%s state=%s", avdt_ccb_to_idx(p_ccb),
                     avdt_ccb_evt_str[event], avdt_ccb_st_str[p_ccb->state]);
  const Row& row = avdt_ccb_st_tbl[p_ccb->state][event];
  p_ccb->state = row[2];
  if (row[0] == IGNORE) return;
  avdt_ccb_curr_evt = event;
  avdt_cb.p_ccb_act[row[0]](p_ccb, p_data);
  if (row[1] == IGNORE) return;
  avdt_ccb_curr_evt = event;
  avdt_cb.p_ccb_act[row[1]](p_ccb, p_data);
}

tAVDT_CCB* avdt_ccb_by_bd(const BD_ADDR bd_addr) {
  for (auto& c : avdt_cb.ccb)
    if (c.allocated && !memcmp(c.peer_addr, bd_addr, BD_ADDR_LEN)) return &c;
  AVDT_TRACE_DEBUG("No ccb for addr %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1],
                   bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  return nullptr;
}

tAVDT_CCB* avdt_ccb_alloc(const BD_ADDR bd_addr) {
  for (auto& c : avdt_cb.ccb) {
    if (c.allocated) continue;
    c.allocated = TRUE;
    memcpy(c.peer_addr, bd_addr, BD_ADDR_LEN);
    GKI_init_q(&c.cmd_q);
    GKI_init_q(&c.rsp_q);
    c.timer_entry.param = (UINT32)avdt_ccb_to_idx(&c);
    return &c;
  }
  AVDT_TRACE_ERROR("Out of ccbs");
  return nullptr;
}

void avdt_ccb_dealloc(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  btu_stop_timer(&p_ccb->timer_entry);
  memset(p_ccb, 0, sizeof(*p_ccb));
}

UINT8 avdt_ccb_to_idx(tAVDT_CCB* p_ccb) {
  return (UINT8)(p_ccb - avdt_cb.ccb);
}

tAVDT_CCB* avdt_ccb_by_idx(UINT8 idx) {
  if (idx < AVDT_NUM_LINKS) return &avdt_cb.ccb[idx];
  AVDT_TRACE_WARNING("No ccb for idx %d", idx);
  return nullptr;
}
