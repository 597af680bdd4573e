// AVCTP internals: link blocks (one per peer with a control channel),
// browsing blocks (browsing block k belongs to link block k), connection
// blocks (the handle is the index), the state machine both kinds of
// channel block run, and the L2CAP glue.
#pragma once
#include "avct_api.h"
#include "bt_trace.h"
#include "l2c_api.h"
#include "trace_gates.h"

#define AVCT_NUM_LINKS 2
#define AVCT_NUM_CONN 3

#define AVCT_TRACE_ERROR(...) \
  BT_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVCT_TRACE_WARNING(...) \
  BT_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define AVCT_TRACE_API(...) \
  BT_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define AVCT_TRACE_EVENT(...) \
  BT_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define AVCT_TRACE_DEBUG(...) \
  BT_TRACE(avct_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// Security service ids and the protocol id given to the security manager.
#define AVCT_SEC_SERVICE 39
#define AVCT_SEC_SERVICE_BR 43
#define AVCT_SEC_PROTO 8

// Packet types and their header lengths.
#define AVCT_PKT_TYPE_SINGLE 0
#define AVCT_PKT_TYPE_START 1
#define AVCT_PKT_TYPE_CONT 2
#define AVCT_PKT_TYPE_END 3
#define AVCT_HDR_LEN_SINGLE 3
#define AVCT_HDR_LEN_START 4
#define AVCT_HDR_LEN_CONT 1
#define AVCT_HDR_LEN_END 1
extern const UINT8 avct_lcb_pkt_type_len[4];

// Room below a packet for the lower layers' headers.
#define AVCT_LOWER_OFFSET 15
#define AVCT_REPLY_OFFSET 12
#define AVCT_MAX_BROWSE_PEER_MTU 4089

// Channel states and configuration flags.
#define AVCT_CH_IDLE 0
#define AVCT_CH_CONN 1
#define AVCT_CH_CFG 2
#define AVCT_CH_OPEN 3
#define AVCT_L2C_CFG_IND_DONE 0x01
#define AVCT_L2C_CFG_CFM_DONE 0x02

// States and events of the channel machine.
enum { AVCT_LCB_IDLE_ST, AVCT_LCB_OPENING_ST, AVCT_LCB_OPEN_ST, AVCT_LCB_CLOSING_ST };
enum {
  AVCT_LCB_UL_BIND_EVT,
  AVCT_LCB_UL_UNBIND_EVT,
  AVCT_LCB_UL_MSG_EVT,
  AVCT_LCB_INT_CLOSE_EVT,
  AVCT_LCB_LL_OPEN_EVT,
  AVCT_LCB_LL_CLOSE_EVT,
  AVCT_LCB_LL_MSG_EVT,
  AVCT_LCB_LL_CONG_EVT,
  AVCT_LCB_NUM_EVTS
};

// A link or browsing channel block. The browsing block leaves the control
// channel's fields (queue, collision, reassembly, address) unused; its
// allocated byte is the 1-based index of its link block.
typedef struct {
  UINT16 peer_mtu;
  UINT16 ch_result;  // close result saved when configuration failed
  UINT16 ch_lcid;
  UINT8 allocated;
  UINT8 state;
  UINT8 ch_state;
  UINT8 ch_flags;
  BT_HDR* p_rx_msg;  // control: message being reassembled
  UINT16 conflict_lcid;
  BD_ADDR peer_addr;
  BUFFER_Q tx_q;
  BOOLEAN cong;
  // Browsing: one message held until the channel opens, and the 1-based
  // index of the connection whose removal closes the channel.
  BT_HDR* p_tx_msg;
  UINT8 tx_label;
  UINT8 tx_cr;
  UINT8 ch_close;
} tAVCT_LINK_BLOCK;
typedef tAVCT_LINK_BLOCK tAVCT_LCB;
typedef tAVCT_LINK_BLOCK tAVCT_BROWSE_BLOCK;
typedef tAVCT_LINK_BLOCK tAVCT_BCB;

typedef struct {
  tAVCT_CC cc;
  tAVCT_LCB* p_lcb;
  tAVCT_BCB* p_bcb;
  BOOLEAN allocated;
  BOOLEAN ch_close;  // the link closes because this connection was removed
  BOOLEAN browse;    // browsing requested
} tAVCT_CONN_BLOCK;
typedef tAVCT_CONN_BLOCK tAVCT_CCB;

typedef struct {
  BT_HDR* p_buf;
  tAVCT_CCB* p_ccb;
  UINT8 label;
  UINT8 cr;
} tAVCT_UL_MSG;

typedef union {
  tAVCT_UL_MSG ul_msg;
  BT_HDR* p_buf;
  tAVCT_CCB* p_ccb;
  UINT16 result;
  BOOLEAN cong;
} tAVCT_LCB_EVT;

typedef struct {
  tAVCT_LCB lcb[AVCT_NUM_LINKS];
  tAVCT_BCB bcb[AVCT_NUM_LINKS];
  tAVCT_CCB ccb[AVCT_NUM_CONN];
  UINT16 mtu;
  UINT16 mtu_br;
  UINT8 trace_level;
} tAVCT_CB;
extern tAVCT_CB avct_cb;

// State machine.
void avct_lcb_event(tAVCT_LCB* p_lcb, UINT8 event, tAVCT_LCB_EVT* p_data);
void avct_bcb_event(tAVCT_BCB* p_bcb, UINT8 event, tAVCT_LCB_EVT* p_data);

// Lookups and allocation.
tAVCT_LCB* avct_lcb_by_bd(const BD_ADDR bd_addr);
tAVCT_LCB* avct_lcb_alloc(const BD_ADDR bd_addr);
void avct_lcb_dealloc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
tAVCT_LCB* avct_lcb_by_lcid(UINT16 lcid);
tAVCT_BCB* avct_bcb_by_lcid(UINT16 lcid);
tAVCT_LCB* avct_lcb_by_bcb(tAVCT_BCB* p_bcb);
tAVCT_BCB* avct_bcb_by_lcb(tAVCT_LCB* p_lcb);
tAVCT_CCB* avct_ccb_alloc(const tAVCT_CC* p_cc);
void avct_ccb_dealloc(tAVCT_CCB* p_ccb, UINT8 event, UINT16 result, BD_ADDR bd_addr);
UINT8 avct_ccb_to_idx(const tAVCT_CCB* p_ccb);
tAVCT_CCB* avct_ccb_by_idx(UINT8 idx);
tAVCT_CCB* avct_lcb_has_pid(tAVCT_LCB* p_lcb, UINT16 pid);
BOOLEAN avct_lcb_last_ccb(tAVCT_LCB* p_lcb, tAVCT_CCB* p_ccb_last);
BOOLEAN avct_bcb_last_ccb(tAVCT_BCB* p_bcb, tAVCT_CCB* p_ccb_last);
void avct_bcb_dealloc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);

// Actions.
typedef void (*tAVCT_LCB_ACTION)(tAVCT_LCB* p_blk, tAVCT_LCB_EVT* p_data);
#define AVCT_LCB_NUM_ACTIONS 16
extern const tAVCT_LCB_ACTION avct_lcb_action[AVCT_LCB_NUM_ACTIONS];
extern const tAVCT_LCB_ACTION avct_bcb_action[AVCT_LCB_NUM_ACTIONS];

// A received packet dropped in a state that takes none (both channels).
void avct_lcb_free_msg_ind(tAVCT_LCB* p_blk, tAVCT_LCB_EVT* p_data);
inline UINT8* avct_data(BT_HDR* p) {
  return (UINT8*)(p + 1) + p->offset;
}

// Delivers a received message (after the channel's own checks) to the
// connection with its PID, or answers a command for an unknown PID.
void avct_msg_dispatch(tAVCT_LCB* p_lcb, UINT16 lcid, UINT16 layer_specific, BT_HDR* p_buf);

// L2CAP glue.
extern const tL2CAP_APPL_INFO avct_l2c_appl;
extern const tL2CAP_APPL_INFO avct_l2c_br_appl;
extern const tL2CAP_ERTM_INFO avct_l2c_br_ertm_info;
extern const tL2CAP_FCR_OPTS avct_l2c_br_fcr_opts_def;
