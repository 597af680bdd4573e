// Stream control blocks: allocation, the stream state machine and the
// checks the signalling channel applies to streams.
#include <string.h>

#include "avdt_int.h"
#include "hci_api.h"

namespace {

enum {
  HDL_ABORT_CMD,
  HDL_ABORT_RSP,
  HDL_CLOSE_CMD,
  HDL_CLOSE_RSP,
  HDL_GETCONFIG_CMD,
  HDL_GETCONFIG_RSP,
  HDL_OPEN_CMD,
  HDL_OPEN_REJ,
  HDL_OPEN_RSP,
  HDL_PKT,
  DROP_PKT,
  HDL_RECONFIG_CMD,
  HDL_RECONFIG_RSP,
  HDL_SECURITY_CMD,
  HDL_SECURITY_RSP,
  HDL_SETCONFIG_CMD,
  HDL_SETCONFIG_REJ,
  HDL_SETCONFIG_RSP,
  HDL_START_CMD,
  HDL_START_RSP,
  HDL_SUSPEND_CMD,
  HDL_SUSPEND_RSP,
  HDL_TC_CLOSE,
  HDL_TC_CLOSE_STO,
  HDL_TC_OPEN,
  HDL_TC_OPEN_STO,
  SND_DELAY_RPT_REQ,
  HDL_DELAY_RPT_CMD,
  HDL_DELAY_RPT_RSP,
  HDL_WRITE_REQ,
  SND_ABORT_REQ,
  SND_ABORT_RSP,
  SND_CLOSE_REQ,
  SND_STREAM_CLOSE,
  SND_CLOSE_RSP,
  SND_GETCONFIG_REQ,
  SND_GETCONFIG_RSP,
  SND_OPEN_REQ,
  SND_OPEN_RSP,
  SND_RECONFIG_REQ,
  SND_RECONFIG_RSP,
  SND_SECURITY_REQ,
  SND_SECURITY_RSP,
  SND_SETCONFIG_REQ,
  SND_SETCONFIG_REJ,
  SND_SETCONFIG_RSP,
  SND_TC_CLOSE,
  CB_ERR,
  CONG_STATE,
  REJ_STATE,
  REJ_IN_USE,
  REJ_NOT_IN_USE,
  SET_REMOVE,
  FREE_PKT,
  CLR_PKT,
  CHK_SND_PKT,
  TC_TIMER,
  CLR_VARS,
  DEALLOC,
  X  // 59: no action
};

constexpr UINT8 ID = AVDT_SCB_IDLE_ST, CF = AVDT_SCB_CONF_ST, OG = AVDT_SCB_OPENING_ST,
                OP = AVDT_SCB_OPEN_ST, ST = AVDT_SCB_STREAM_ST, CL = AVDT_SCB_CLOSING_ST;

typedef UINT8 Row[3];

const Row avdt_scb_st_idle[AVDT_SCB_NUM_EVTS] = {
    {DEALLOC, X, ID},            // API_REMOVE
    {FREE_PKT, X, ID},           // API_WRITE_REQ
    {X, X, ID},                  // API_GETCONFIG_REQ
    {X, X, ID},                  // API_DELAY_RPT_REQ
    {SND_SETCONFIG_REQ, X, ID},  // API_SETCONFIG_REQ
    {X, X, ID},                  // API_OPEN_REQ
    {X, X, ID},                  // API_CLOSE_REQ
    {CB_ERR, X, ID},             // API_RECONFIG_REQ
    {CB_ERR, X, ID},             // API_SECURITY_REQ
    {X, X, ID},                  // API_ABORT_REQ
    {X, X, ID},                  // API_GETCONFIG_RSP
    {SND_SETCONFIG_RSP, X, CF},  // API_SETCONFIG_RSP
    {SND_SETCONFIG_REJ, X, ID},  // API_SETCONFIG_REJ
    {X, X, ID},                  // API_OPEN_RSP
    {X, X, ID},                  // API_CLOSE_RSP
    {X, X, ID},                  // API_RECONFIG_RSP
    {X, X, ID},                  // API_SECURITY_RSP
    {SND_ABORT_RSP, X, ID},      // API_ABORT_RSP
    {HDL_SETCONFIG_CMD, X, ID},  // MSG_SETCONFIG_CMD
    {REJ_STATE, X, ID},          // MSG_GETCONFIG_CMD
    {REJ_STATE, X, ID},          // MSG_OPEN_CMD
    {X, X, ID},                  // MSG_START_CMD
    {X, X, ID},                  // MSG_SUSPEND_CMD
    {REJ_STATE, X, ID},          // MSG_CLOSE_CMD
    {HDL_ABORT_CMD, X, ID},      // MSG_ABORT_CMD
    {REJ_NOT_IN_USE, X, ID},     // MSG_RECONFIG_CMD
    {REJ_STATE, X, ID},          // MSG_SECURITY_CMD
    {REJ_STATE, X, ID},          // MSG_DELAY_RPT_CMD
    {HDL_DELAY_RPT_RSP, X, ID},  // MSG_DELAY_RPT_RSP
    {HDL_SETCONFIG_RSP, X, CF},  // MSG_SETCONFIG_RSP
    {X, X, ID},                  // MSG_GETCONFIG_RSP
    {X, X, ID},                  // MSG_OPEN_RSP
    {X, X, ID},                  // MSG_START_RSP
    {X, X, ID},                  // MSG_SUSPEND_RSP
    {X, X, ID},                  // MSG_CLOSE_RSP
    {X, X, ID},                  // MSG_ABORT_RSP
    {X, X, ID},                  // MSG_RECONFIG_RSP
    {X, X, ID},                  // MSG_SECURITY_RSP
    {HDL_SETCONFIG_REJ, X, ID},  // MSG_SETCONFIG_REJ
    {X, X, ID},                  // MSG_OPEN_REJ
    {HDL_START_RSP, X, ID},      // MSG_START_REJ
    {HDL_SUSPEND_RSP, X, ID},    // MSG_SUSPEND_REJ
    {X, X, ID},                  // TC_TOUT
    {X, X, ID},                  // TC_OPEN
    {X, X, ID},                  // TC_CLOSE
    {X, X, ID},                  // TC_CONG
    {DROP_PKT, X, ID},           // TC_DATA
    {CLR_VARS, X, ID},           // CC_CLOSE
};

const Row avdt_scb_st_conf[AVDT_SCB_NUM_EVTS] = {
    {SND_ABORT_REQ, SET_REMOVE, CF},    // API_REMOVE
    {FREE_PKT, X, CF},                  // API_WRITE_REQ
    {SND_GETCONFIG_REQ, X, CF},         // API_GETCONFIG_REQ
    {SND_DELAY_RPT_REQ, X, CF},         // API_DELAY_RPT_REQ
    {CB_ERR, X, CF},                    // API_SETCONFIG_REQ
    {SND_OPEN_REQ, X, CF},              // API_OPEN_REQ
    {SND_ABORT_REQ, X, CF},             // API_CLOSE_REQ
    {CB_ERR, X, CF},                    // API_RECONFIG_REQ
    {SND_SECURITY_REQ, X, CF},          // API_SECURITY_REQ
    {SND_ABORT_REQ, X, CF},             // API_ABORT_REQ
    {SND_GETCONFIG_RSP, X, CF},         // API_GETCONFIG_RSP
    {X, X, CF},                         // API_SETCONFIG_RSP
    {X, X, CF},                         // API_SETCONFIG_REJ
    {SND_OPEN_RSP, X, OG},              // API_OPEN_RSP
    {X, X, CF},                         // API_CLOSE_RSP
    {X, X, CF},                         // API_RECONFIG_RSP
    {SND_SECURITY_RSP, X, CF},          // API_SECURITY_RSP
    {SND_ABORT_RSP, HDL_TC_CLOSE, ID},  // API_ABORT_RSP
    {REJ_IN_USE, X, CF},                // MSG_SETCONFIG_CMD
    {HDL_GETCONFIG_CMD, X, CF},         // MSG_GETCONFIG_CMD
    {HDL_OPEN_CMD, X, CF},              // MSG_OPEN_CMD
    {X, X, CF},                         // MSG_START_CMD
    {X, X, CF},                         // MSG_SUSPEND_CMD
    {REJ_STATE, X, CF},                 // MSG_CLOSE_CMD
    {HDL_ABORT_CMD, X, CF},             // MSG_ABORT_CMD
    {REJ_STATE, X, CF},                 // MSG_RECONFIG_CMD
    {HDL_SECURITY_CMD, X, CF},          // MSG_SECURITY_CMD
    {HDL_DELAY_RPT_CMD, X, CF},         // MSG_DELAY_RPT_CMD
    {HDL_DELAY_RPT_RSP, X, CF},         // MSG_DELAY_RPT_RSP
    {X, X, CF},                         // MSG_SETCONFIG_RSP
    {HDL_GETCONFIG_RSP, X, CF},         // MSG_GETCONFIG_RSP
    {HDL_OPEN_RSP, X, OG},              // MSG_OPEN_RSP
    {X, X, CF},                         // MSG_START_RSP
    {X, X, CF},                         // MSG_SUSPEND_RSP
    {X, X, CF},                         // MSG_CLOSE_RSP
    {HDL_ABORT_RSP, HDL_TC_CLOSE, ID},  // MSG_ABORT_RSP
    {X, X, CF},                         // MSG_RECONFIG_RSP
    {HDL_SECURITY_RSP, X, CF},          // MSG_SECURITY_RSP
    {X, X, CF},                         // MSG_SETCONFIG_REJ
    {HDL_OPEN_REJ, X, ID},              // MSG_OPEN_REJ
    {HDL_START_RSP, X, CF},             // MSG_START_REJ
    {HDL_SUSPEND_RSP, X, CF},           // MSG_SUSPEND_REJ
    {X, X, CF},                         // TC_TOUT
    {X, X, CF},                         // TC_OPEN
    {X, X, CF},                         // TC_CLOSE
    {X, X, CF},                         // TC_CONG
    {DROP_PKT, X, CF},                  // TC_DATA
    {HDL_TC_CLOSE, X, ID},              // CC_CLOSE
};

const Row avdt_scb_st_opening[AVDT_SCB_NUM_EVTS] = {
    {SND_CLOSE_REQ, SET_REMOVE, CL},    // API_REMOVE
    {FREE_PKT, X, OG},                  // API_WRITE_REQ
    {SND_GETCONFIG_REQ, X, OG},         // API_GETCONFIG_REQ
    {SND_DELAY_RPT_REQ, X, OG},         // API_DELAY_RPT_REQ
    {CB_ERR, X, OG},                    // API_SETCONFIG_REQ
    {CB_ERR, X, OG},                    // API_OPEN_REQ
    {SND_CLOSE_REQ, X, CL},             // API_CLOSE_REQ
    {CB_ERR, X, OG},                    // API_RECONFIG_REQ
    {SND_SECURITY_REQ, X, OG},          // API_SECURITY_REQ
    {SND_ABORT_REQ, X, CL},             // API_ABORT_REQ
    {SND_GETCONFIG_RSP, X, OG},         // API_GETCONFIG_RSP
    {X, X, OG},                         // API_SETCONFIG_RSP
    {X, X, OG},                         // API_SETCONFIG_REJ
    {X, X, OG},                         // API_OPEN_RSP
    {SND_CLOSE_RSP, SND_TC_CLOSE, CL},  // API_CLOSE_RSP
    {X, X, OG},                         // API_RECONFIG_RSP
    {SND_SECURITY_RSP, X, OG},          // API_SECURITY_RSP
    {SND_ABORT_RSP, SND_TC_CLOSE, CL},  // API_ABORT_RSP
    {REJ_STATE, X, OG},                 // MSG_SETCONFIG_CMD
    {HDL_GETCONFIG_CMD, X, OG},         // MSG_GETCONFIG_CMD
    {REJ_STATE, X, OG},                 // MSG_OPEN_CMD
    {X, X, OG},                         // MSG_START_CMD
    {X, X, OG},                         // MSG_SUSPEND_CMD
    {HDL_CLOSE_CMD, X, OG},             // MSG_CLOSE_CMD
    {HDL_ABORT_CMD, X, OG},             // MSG_ABORT_CMD
    {REJ_STATE, X, OG},                 // MSG_RECONFIG_CMD
    {HDL_SECURITY_CMD, X, OG},          // MSG_SECURITY_CMD
    {HDL_DELAY_RPT_CMD, X, OG},         // MSG_DELAY_RPT_CMD
    {HDL_DELAY_RPT_RSP, X, OG},         // MSG_DELAY_RPT_RSP
    {X, X, OG},                         // MSG_SETCONFIG_RSP
    {HDL_GETCONFIG_RSP, X, OG},         // MSG_GETCONFIG_RSP
    {X, X, OG},                         // MSG_OPEN_RSP
    {X, X, OG},                         // MSG_START_RSP
    {X, X, OG},                         // MSG_SUSPEND_RSP
    {X, X, OG},                         // MSG_CLOSE_RSP
    {SND_TC_CLOSE, HDL_ABORT_RSP, CL},  // MSG_ABORT_RSP
    {X, X, OG},                         // MSG_RECONFIG_RSP
    {HDL_SECURITY_RSP, X, OG},          // MSG_SECURITY_RSP
    {X, X, OG},                         // MSG_SETCONFIG_REJ
    {X, X, OG},                         // MSG_OPEN_REJ
    {HDL_START_RSP, X, OG},             // MSG_START_REJ
    {HDL_SUSPEND_RSP, X, OG},           // MSG_SUSPEND_REJ
    {SND_ABORT_REQ, X, CL},             // TC_TOUT
    {HDL_TC_OPEN, X, OP},               // TC_OPEN
    {HDL_TC_CLOSE, X, ID},              // TC_CLOSE
    {CONG_STATE, X, OG},                // TC_CONG
    {DROP_PKT, X, OG},                  // TC_DATA
    {SND_TC_CLOSE, X, CL},              // CC_CLOSE
};

const Row avdt_scb_st_open[AVDT_SCB_NUM_EVTS] = {
    {SND_CLOSE_REQ, SET_REMOVE, CL},  // API_REMOVE
    {FREE_PKT, X, OP},                // API_WRITE_REQ
    {SND_GETCONFIG_REQ, X, OP},       // API_GETCONFIG_REQ
    {SND_DELAY_RPT_REQ, X, OP},       // API_DELAY_RPT_REQ
    {CB_ERR, X, OP},                  // API_SETCONFIG_REQ
    {CB_ERR, X, OP},                  // API_OPEN_REQ
    {SND_CLOSE_REQ, X, CL},           // API_CLOSE_REQ
    {SND_RECONFIG_REQ, X, OP},        // API_RECONFIG_REQ
    {SND_SECURITY_REQ, X, OP},        // API_SECURITY_REQ
    {SND_ABORT_REQ, X, CL},           // API_ABORT_REQ
    {SND_GETCONFIG_RSP, X, OP},       // API_GETCONFIG_RSP
    {X, X, OP},                       // API_SETCONFIG_RSP
    {X, X, OP},                       // API_SETCONFIG_REJ
    {X, X, OP},                       // API_OPEN_RSP
    {SND_CLOSE_RSP, TC_TIMER, CL},    // API_CLOSE_RSP
    {SND_RECONFIG_RSP, X, OP},        // API_RECONFIG_RSP
    {SND_SECURITY_RSP, X, OP},        // API_SECURITY_RSP
    {SND_ABORT_RSP, TC_TIMER, CL},    // API_ABORT_RSP
    {REJ_STATE, X, OP},               // MSG_SETCONFIG_CMD
    {HDL_GETCONFIG_CMD, X, OP},       // MSG_GETCONFIG_CMD
    {REJ_STATE, X, OP},               // MSG_OPEN_CMD
    {HDL_START_CMD, X, ST},           // MSG_START_CMD
    {X, X, OP},                       // MSG_SUSPEND_CMD
    {HDL_CLOSE_CMD, X, OP},           // MSG_CLOSE_CMD
    {HDL_ABORT_CMD, X, OP},           // MSG_ABORT_CMD
    {HDL_RECONFIG_CMD, X, OP},        // MSG_RECONFIG_CMD
    {HDL_SECURITY_CMD, X, OP},        // MSG_SECURITY_CMD
    {HDL_DELAY_RPT_CMD, X, OP},       // MSG_DELAY_RPT_CMD
    {HDL_DELAY_RPT_RSP, X, OP},       // MSG_DELAY_RPT_RSP
    {X, X, OP},                       // MSG_SETCONFIG_RSP
    {HDL_GETCONFIG_RSP, X, OP},       // MSG_GETCONFIG_RSP
    {X, X, OP},                       // MSG_OPEN_RSP
    {HDL_START_RSP, X, ST},           // MSG_START_RSP
    {X, X, OP},                       // MSG_SUSPEND_RSP
    {X, X, OP},                       // MSG_CLOSE_RSP
    {X, X, ID},                       // MSG_ABORT_RSP: hdl_tc_close_sto leaves OPEN
    {HDL_RECONFIG_RSP, X, OP},        // MSG_RECONFIG_RSP
    {HDL_SECURITY_RSP, X, OP},        // MSG_SECURITY_RSP
    {X, X, OP},                       // MSG_SETCONFIG_REJ
    {X, X, OP},                       // MSG_OPEN_REJ
    {HDL_START_RSP, X, OP},           // MSG_START_REJ
    {HDL_SUSPEND_RSP, X, OP},         // MSG_SUSPEND_REJ
    {X, X, OP},                       // TC_TOUT
    {HDL_TC_OPEN_STO, X, OP},         // TC_OPEN
    {HDL_TC_CLOSE_STO, X, OP},        // TC_CLOSE
    {CONG_STATE, X, OP},              // TC_CONG
    {DROP_PKT, X, OP},                // TC_DATA
    {SND_TC_CLOSE, X, CL},            // CC_CLOSE
};

const Row avdt_scb_st_stream[AVDT_SCB_NUM_EVTS] = {
    {SND_STREAM_CLOSE, SET_REMOVE, CL},  // API_REMOVE
    {HDL_WRITE_REQ, CHK_SND_PKT, ST},    // API_WRITE_REQ
    {SND_GETCONFIG_REQ, X, ST},          // API_GETCONFIG_REQ
    {SND_DELAY_RPT_REQ, X, ST},          // API_DELAY_RPT_REQ
    {CB_ERR, X, ST},                     // API_SETCONFIG_REQ
    {CB_ERR, X, ST},                     // API_OPEN_REQ
    {SND_STREAM_CLOSE, X, CL},           // API_CLOSE_REQ
    {CB_ERR, X, ST},                     // API_RECONFIG_REQ
    {SND_SECURITY_REQ, X, ST},           // API_SECURITY_REQ
    {SND_ABORT_REQ, CLR_PKT, CL},        // API_ABORT_REQ
    {SND_GETCONFIG_RSP, X, ST},          // API_GETCONFIG_RSP
    {X, X, ST},                          // API_SETCONFIG_RSP
    {X, X, ST},                          // API_SETCONFIG_REJ
    {X, X, ST},                          // API_OPEN_RSP
    {SND_CLOSE_RSP, TC_TIMER, CL},       // API_CLOSE_RSP
    {X, X, ST},                          // API_RECONFIG_RSP
    {SND_SECURITY_RSP, X, ST},           // API_SECURITY_RSP
    {SND_ABORT_RSP, TC_TIMER, CL},       // API_ABORT_RSP
    {REJ_STATE, X, ST},                  // MSG_SETCONFIG_CMD
    {HDL_GETCONFIG_CMD, X, ST},          // MSG_GETCONFIG_CMD
    {REJ_STATE, X, ST},                  // MSG_OPEN_CMD
    {X, X, ST},                          // MSG_START_CMD
    {HDL_SUSPEND_CMD, CLR_PKT, OP},      // MSG_SUSPEND_CMD
    {HDL_CLOSE_CMD, X, ST},              // MSG_CLOSE_CMD
    {HDL_ABORT_CMD, CLR_PKT, ST},        // MSG_ABORT_CMD
    {REJ_STATE, X, ST},                  // MSG_RECONFIG_CMD
    {HDL_SECURITY_CMD, X, ST},           // MSG_SECURITY_CMD
    {HDL_DELAY_RPT_CMD, X, ST},          // MSG_DELAY_RPT_CMD
    {HDL_DELAY_RPT_RSP, X, ST},          // MSG_DELAY_RPT_RSP
    {X, X, ST},                          // MSG_SETCONFIG_RSP
    {HDL_GETCONFIG_RSP, X, ST},          // MSG_GETCONFIG_RSP
    {X, X, ST},                          // MSG_OPEN_RSP
    {X, X, ST},                          // MSG_START_RSP
    {HDL_SUSPEND_RSP, CLR_PKT, OP},      // MSG_SUSPEND_RSP
    {X, X, ST},                          // MSG_CLOSE_RSP
    {X, X, ST},                          // MSG_ABORT_RSP
    {HDL_RECONFIG_RSP, X, ST},           // MSG_RECONFIG_RSP
    {HDL_SECURITY_RSP, X, ST},           // MSG_SECURITY_RSP
    {X, X, ST},                          // MSG_SETCONFIG_REJ
    {X, X, ST},                          // MSG_OPEN_REJ
    {HDL_START_RSP, X, ST},              // MSG_START_REJ
    {HDL_SUSPEND_RSP, X, ST},            // MSG_SUSPEND_REJ
    {X, X, ST},                          // TC_TOUT
    {X, X, ST},                          // TC_OPEN
    {HDL_TC_CLOSE, X, ID},               // TC_CLOSE
    {CONG_STATE, CHK_SND_PKT, ST},       // TC_CONG
    {HDL_PKT, X, ST},                    // TC_DATA
    {SND_TC_CLOSE, X, CL},               // CC_CLOSE
};

const Row avdt_scb_st_closing[AVDT_SCB_NUM_EVTS] = {
    {SET_REMOVE, X, CL},                // API_REMOVE
    {FREE_PKT, X, CL},                  // API_WRITE_REQ
    {X, X, CL},                         // API_GETCONFIG_REQ
    {X, X, CL},                         // API_DELAY_RPT_REQ
    {CB_ERR, X, CL},                    // API_SETCONFIG_REQ
    {X, X, CL},                         // API_OPEN_REQ
    {X, X, CL},                         // API_CLOSE_REQ
    {CB_ERR, X, CL},                    // API_RECONFIG_REQ
    {CB_ERR, X, CL},                    // API_SECURITY_REQ
    {X, X, CL},                         // API_ABORT_REQ
    {X, X, CL},                         // API_GETCONFIG_RSP
    {X, X, CL},                         // API_SETCONFIG_RSP
    {X, X, CL},                         // API_SETCONFIG_REJ
    {X, X, CL},                         // API_OPEN_RSP
    {X, X, CL},                         // API_CLOSE_RSP
    {X, X, CL},                         // API_RECONFIG_RSP
    {X, X, CL},                         // API_SECURITY_RSP
    {SND_ABORT_RSP, X, CL},             // API_ABORT_RSP
    {REJ_STATE, X, CL},                 // MSG_SETCONFIG_CMD
    {REJ_STATE, X, CL},                 // MSG_GETCONFIG_CMD
    {REJ_STATE, X, CL},                 // MSG_OPEN_CMD
    {X, X, CL},                         // MSG_START_CMD
    {X, X, CL},                         // MSG_SUSPEND_CMD
    {REJ_STATE, X, CL},                 // MSG_CLOSE_CMD
    {HDL_ABORT_CMD, X, CL},             // MSG_ABORT_CMD
    {REJ_STATE, X, CL},                 // MSG_RECONFIG_CMD
    {REJ_STATE, X, CL},                 // MSG_SECURITY_CMD
    {REJ_STATE, X, CL},                 // MSG_DELAY_RPT_CMD
    {HDL_DELAY_RPT_RSP, X, CL},         // MSG_DELAY_RPT_RSP
    {X, X, CL},                         // MSG_SETCONFIG_RSP
    {X, X, CL},                         // MSG_GETCONFIG_RSP
    {X, X, CL},                         // MSG_OPEN_RSP
    {X, X, CL},                         // MSG_START_RSP
    {X, X, CL},                         // MSG_SUSPEND_RSP
    {SND_TC_CLOSE, HDL_CLOSE_RSP, CL},  // MSG_CLOSE_RSP
    {SND_TC_CLOSE, HDL_ABORT_RSP, CL},  // MSG_ABORT_RSP
    {X, X, CL},                         // MSG_RECONFIG_RSP
    {X, X, CL},                         // MSG_SECURITY_RSP
    {X, X, CL},                         // MSG_SETCONFIG_REJ
    {X, X, CL},                         // MSG_OPEN_REJ
    {HDL_START_RSP, X, CL},             // MSG_START_REJ
    {HDL_SUSPEND_RSP, X, CL},           // MSG_SUSPEND_REJ
    {SND_TC_CLOSE, X, CL},              // TC_TOUT
    {SND_TC_CLOSE, X, CL},              // TC_OPEN
    {HDL_TC_CLOSE, X, ID},              // TC_CLOSE
    {X, X, CL},                         // TC_CONG
    {DROP_PKT, X, CL},                  // TC_DATA
    {X, X, CL},                         // CC_CLOSE
};

const Row* const avdt_scb_st_tbl[] = {avdt_scb_st_idle, avdt_scb_st_conf,   avdt_scb_st_opening,
                                      avdt_scb_st_open, avdt_scb_st_stream, avdt_scb_st_closing};

const char* const avdt_scb_st_str[] = {"SCB_IDLE_ST", "SCB_CONF_ST",   "SCB_OPENING_ST",
                                       "SCB_OPEN_ST", "SCB_STREAM_ST", "SCB_CLOSING_ST"};
const char* const avdt_scb_evt_str[] = {
    "API_REMOVE_EVT",        "API_WRITE_REQ_EVT",     "API_GETCONFIG_REQ_EVT",
    "API_DELAY_RPT_REQ",     "API_SETCONFIG_REQ_EVT", "API_OPEN_REQ_EVT",
    "API_CLOSE_REQ_EVT",     "API_RECONFIG_REQ_EVT",  "API_SECURITY_REQ_EVT",
    "API_ABORT_REQ_EVT",     "API_GETCONFIG_RSP_EVT", "API_SETCONFIG_RSP_EVT",
    "API_SETCONFIG_REJ_EVT", "API_OPEN_RSP_EVT",      "API_CLOSE_RSP_EVT",
    "API_RECONFIG_RSP_EVT",  "API_SECURITY_RSP_EVT",  "API_ABORT_RSP_EVT",
    "MSG_SETCONFIG_CMD_EVT", "MSG_GETCONFIG_CMD_EVT", "MSG_OPEN_CMD_EVT",
    "MSG_START_CMD_EVT",     "MSG_SUSPEND_CMD_EVT",   "MSG_CLOSE_CMD_EVT",
    "MSG_ABORT_CMD_EVT",     "MSG_RECONFIG_CMD_EVT",  "MSG_SECURITY_CMD_EVT",
    "MSG_DELAY_RPT_CMD_EVT", "MSG_DELAY_RPT_RSP_EVT", "MSG_SETCONFIG_RSP_EVT",
    "MSG_GETCONFIG_RSP_EVT", "MSG_OPEN_RSP_EVT",      "MSG_START_RSP_EVT",
    "MSG_SUSPEND_RSP_EVT",   "MSG_CLOSE_RSP_EVT",     "MSG_ABORT_RSP_EVT",
    "MSG_RECONFIG_RSP_EVT",  "MSG_SECURITY_RSP_EVT",  "MSG_SETCONFIG_REJ_EVT",
    "MSG_OPEN_REJ_EVT",      "MSG_START_REJ_EVT",     "MSG_SUSPEND_REJ_EVT",
    "TC_TOUT_EVT",           "TC_OPEN_EVT",           "TC_CLOSE_EVT",
    "TC_CONG_EVT",           "TC_DATA_EVT",           "CC_CLOSE_EVT"};

}  // namespace

const tAVDT_SCB_ACTION avdt_scb_action[] = {avdt_scb_hdl_abort_cmd,
                                            avdt_scb_hdl_abort_rsp,
                                            avdt_scb_hdl_close_cmd,
                                            avdt_scb_hdl_close_rsp,
                                            avdt_scb_hdl_getconfig_cmd,
                                            avdt_scb_hdl_getconfig_rsp,
                                            avdt_scb_hdl_open_cmd,
                                            avdt_scb_hdl_open_rej,
                                            avdt_scb_hdl_open_rsp,
                                            avdt_scb_hdl_pkt,
                                            avdt_scb_drop_pkt,
                                            avdt_scb_hdl_reconfig_cmd,
                                            avdt_scb_hdl_reconfig_rsp,
                                            avdt_scb_hdl_security_cmd,
                                            avdt_scb_hdl_security_rsp,
                                            avdt_scb_hdl_setconfig_cmd,
                                            avdt_scb_hdl_setconfig_rej,
                                            avdt_scb_hdl_setconfig_rsp,
                                            avdt_scb_hdl_start_cmd,
                                            avdt_scb_hdl_start_rsp,
                                            avdt_scb_hdl_suspend_cmd,
                                            avdt_scb_hdl_suspend_rsp,
                                            avdt_scb_hdl_tc_close,
                                            avdt_scb_hdl_tc_close_sto,
                                            avdt_scb_hdl_tc_open,
                                            avdt_scb_hdl_tc_open_sto,
                                            avdt_scb_snd_delay_rpt_req,
                                            avdt_scb_hdl_delay_rpt_cmd,
                                            avdt_scb_hdl_delay_rpt_rsp,
                                            avdt_scb_hdl_write_req,
                                            avdt_scb_snd_abort_req,
                                            avdt_scb_snd_abort_rsp,
                                            avdt_scb_snd_close_req,
                                            avdt_scb_snd_stream_close,
                                            avdt_scb_snd_close_rsp,
                                            avdt_scb_snd_getconfig_req,
                                            avdt_scb_snd_getconfig_rsp,
                                            avdt_scb_snd_open_req,
                                            avdt_scb_snd_open_rsp,
                                            avdt_scb_snd_reconfig_req,
                                            avdt_scb_snd_reconfig_rsp,
                                            avdt_scb_snd_security_req,
                                            avdt_scb_snd_security_rsp,
                                            avdt_scb_snd_setconfig_req,
                                            avdt_scb_snd_setconfig_rej,
                                            avdt_scb_snd_setconfig_rsp,
                                            avdt_scb_snd_tc_close,
                                            avdt_scb_cb_err,
                                            avdt_scb_cong_state,
                                            avdt_scb_rej_state,
                                            avdt_scb_rej_in_use,
                                            avdt_scb_rej_not_in_use,
                                            avdt_scb_set_remove,
                                            avdt_scb_free_pkt,
                                            avdt_scb_clr_pkt,
                                            avdt_scb_chk_snd_pkt,
                                            avdt_scb_tc_timer,
                                            avdt_scb_clr_vars,
                                            avdt_scb_dealloc};
static_assert(sizeof(avdt_scb_action) / sizeof(avdt_scb_action[0]) == X, "59 actions");

void avdt_scb_init(void) {
  memset(avdt_cb.scb, 0, sizeof(avdt_cb.scb));
  avdt_cb.p_scb_act = avdt_scb_action;
}

void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, tAVDT_SCB_EVT* p_data) {
  if (event >= AVDT_SCB_NUM_EVTS || p_scb->state > AVDT_SCB_CLOSING_ST) return;
  if (avdt_cb.trace_level >= BT_TRACE_LEVEL_EVENT)
    AVDT_TRACE_EVENT("SCB hdl=%d event=%d/%s state=%s", avdt_scb_to_hdl(p_scb), event,
                     avdt_scb_evt_str[event], avdt_scb_st_str[p_scb->state]);
  p_scb->curr_evt = event;
  const Row& row = avdt_scb_st_tbl[p_scb->state][event];
  p_scb->state = row[2];
  if (row[0] == X) return;
  avdt_cb.p_scb_act[row[0]](p_scb, p_data);
  if (row[1] != X) avdt_cb.p_scb_act[row[1]](p_scb, p_data);
}

tAVDT_SCB* avdt_scb_alloc(tAVDT_CS* p_cs) {
  for (auto& s : avdt_cb.scb) {
    if (s.allocated) continue;
    memset(&s, 0, sizeof(s));
    s.allocated = TRUE;
    s.cs = *p_cs;
    GKI_init_q(&s.frag_q);
    s.timer_entry.param = avdt_scb_to_hdl(&s);
    const UINT8 hdl = avdt_scb_to_hdl(&s);
    if (s.cs.cfg.psc_mask & AVDT_PSC_MUX) {
      s.cs.cfg.mux_tcid_media = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, &s);
      if (s.cs.cfg.psc_mask & AVDT_PSC_REPORT)
        s.cs.cfg.mux_tcid_report = avdt_ad_type_to_tcid(AVDT_CHAN_REPORT, &s);
    }
    AVDT_TRACE_DEBUG("avdt_scb_alloc hdl=%d", hdl);
    return &s;
  }
  AVDT_TRACE_ERROR("Out of scbs");
  return nullptr;
}

void avdt_scb_dealloc(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  btu_stop_timer(&p_scb->timer_entry);
  while (void* p = GKI_dequeue(&p_scb->frag_q)) GKI_freebuf(p);
  memset(p_scb, 0, sizeof(*p_scb));
}

UINT8 avdt_scb_to_hdl(tAVDT_SCB* p_scb) {
  return (UINT8)(p_scb - avdt_cb.scb + 1);
}

tAVDT_SCB* avdt_scb_by_hdl(UINT8 hdl) {
  if (hdl < 1 || hdl > AVDT_NUM_SEPS) {
    AVDT_TRACE_DEBUG("scb hdl %d out of range", hdl);
    return nullptr;
  }
  tAVDT_SCB* p = &avdt_cb.scb[hdl - 1];
  if (!p->allocated) {
    AVDT_TRACE_DEBUG("scb hdl %d not allocated", hdl);
    return nullptr;
  }
  return p;
}

UINT8 avdt_scb_verify(tAVDT_CCB* p_ccb, UINT8 state, UINT8* p_seid, UINT16 num_seid,
                      UINT8* p_err_code) {
  UINT8 expect = AVDT_SCB_STREAM_ST;
  UINT16 nsc = 0;
  switch (state) {
    case AVDT_VERIFY_OPEN:
    case AVDT_VERIFY_START:
      expect = AVDT_SCB_OPEN_ST;
      break;
    case AVDT_VERIFY_SUSPEND:
      nsc = AVDT_NSC_SUSPEND;
      break;
    default:
      break;
  }
  AVDT_TRACE_DEBUG("avdt_scb_verify state %d", state);
  for (UINT16 i = 0; i < num_seid; i++) {
    tAVDT_SCB* p_scb = avdt_scb_by_hdl(p_seid[i]);
    if (!p_scb || p_scb->p_ccb != p_ccb || p_scb->state != expect) {
      *p_err_code = AVDT_ERR_BAD_STATE;
      return p_seid[i] ? p_seid[i] : 0xFF;
    }
    if (p_scb->cs.nsc_mask & nsc) {
      AVDT_TRACE_DEBUG("avdt_scb_verify state %d, nsc_mask0x%x, ret: %d", state, p_scb->cs.nsc_mask,
                       p_seid[i]);
      *p_err_code = AVDT_ERR_NSC;
      return p_seid[i];
    }
  }
  return 0;
}

void avdt_scb_peer_seid_list(tAVDT_SIG_MSG* p_msg) {
  for (int i = 0; i < p_msg->num_seps && i < AVDT_NUM_SEPS; i++) {
    tAVDT_SCB* p_scb = avdt_scb_by_hdl(p_msg->seid_list[i]);
    if (p_scb) p_msg->seid_list[i] = p_scb->peer_seid;
  }
}

UINT32 avdt_scb_gen_ssrc(tAVDT_SCB* p_scb) {
  return (UINT32)(p_scb->cs.cfg.codec_info[1] | p_scb->cs.cfg.codec_info[2]);
}
