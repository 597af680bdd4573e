// Port entity internals: port control blocks and the RFCOMM control block
// that holds them.
#pragma once
#include "bt_trace.h"
#include "port_api.h"

#define RFCOMM_TRACE_ERROR(...) \
  BT_TRACE(rfc_cb.trace_level, TRACE_LAYER_RFCOMM, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define RFCOMM_TRACE_WARNING(...) \
  BT_TRACE(rfc_cb.trace_level, TRACE_LAYER_RFCOMM, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define RFCOMM_TRACE_API(...) \
  BT_TRACE(rfc_cb.trace_level, TRACE_LAYER_RFCOMM, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define RFCOMM_TRACE_EVENT(...) \
  BT_TRACE(rfc_cb.trace_level, TRACE_LAYER_RFCOMM, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define RFCOMM_TRACE_DEBUG(...) \
  BT_TRACE(rfc_cb.trace_level, TRACE_LAYER_RFCOMM, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

#define MAX_BD_CONNECTIONS 2
#define RFCOMM_MAX_DLCI 61
#define PORT_DATA_OFFSET 20  // headroom: L2CAP and up to 5 RFCOMM header octets

// Flow thresholds toward the application and the peer.
#define PORT_TX_HIGH_WM 16700
#define PORT_TX_CRITICAL_WM 25050
#define PORT_TX_BUF_HIGH_WM 10
#define PORT_TX_BUF_CRITICAL_WM 15
#define PORT_RX_HIGH_WM 16700
#define PORT_RX_LOW_WM 6679
#define PORT_RX_CRITICAL_WM 25050
#define PORT_RX_BUF_HIGH_WM 10
#define PORT_RX_BUF_LOW_WM 3
// Received frames held by ports whose application stopped reading (a
// connection not taken yet, let go, or a reader that stalled) may use these
// shares of the received packets' pool: past the first their owners are
// asked to move them out (the pool-short callbacks), past the second a
// further frame for such a port is an overrun.
#define PORT_RX_STOPPED_PARK_PCT 30
#define PORT_RX_STOPPED_MAX_PCT 50
#define PORT_CREDIT_RX_MAX 16
#define PORT_CREDIT_RX_LOW 8
#define PORT_MAX_SEGMENT 4083
#define PORT_TX_POOL_ID GKI_POOL_ID_3  // PORT_WriteData's copies
// A user's close waits this long without progress for its queued data.
#define PORT_CLOSE_DRAIN_TIMEOUT 20
// Parameter bit of close_timer beside the handle (rfc_timer has none).
#define PORT_CLOSE_TIMER_PARAM 0x100

// Port states.
#define PORT_STATE_CLOSED 0
#define PORT_STATE_OPENING 1
#define PORT_STATE_OPENED 2
#define PORT_STATE_CLOSING 3

// ctrl_state bits.
#define PORT_CTRL_REQ_SENT 0x01
#define PORT_CTRL_REQ_CONFIRMED 0x02
#define PORT_CTRL_IND_RECEIVED 0x04

// Modem control record.
typedef struct {
  UINT8 modem_signal;
  UINT8 break_signal;  // break length
  UINT8 discard_buffers;
  UINT8 break_signal_seq;
  BOOLEAN fc;
} tPORT_CTRL;

typedef struct {
  BUFFER_Q queue;
  BOOLEAN peer_fc;
  BOOLEAN user_fc;
  UINT32 queue_size;
} tPORT_DATA;

struct tRFC_MCB;

typedef struct {
  UINT8 handle;
  UINT8 in_use;
  UINT8 state;
  UINT8 scn;
  UINT16 uuid;
  BD_ADDR bd_addr;
  BOOLEAN is_server;
  UINT8 dlci;
  UINT8 line_status;
  UINT8 default_signal_state;
  UINT16 mtu;
  UINT16 peer_mtu;
  tPORT_DATA tx;
  tPORT_DATA rx;
  tPORT_LINE_STATE user_port_pars;
  tPORT_LINE_STATE peer_port_pars;
  tPORT_CTRL local_ctrl;
  tPORT_CTRL peer_ctrl;
  UINT8 port_ctrl;  // ctrl_state
  BOOLEAN rx_flag_ev_pending;
  UINT8 rfc_state;  // dlc_state
  UINT8 rfc_expected_rsp;
  struct tRFC_MCB* p_mcb;
  TIMER_LIST_ENT rfc_timer;
  UINT32 ev_mask;
  tPORT_EVENT_CBACK* p_callback;
  tPORT_MGMT_CBACK* p_mgmt_callback;
  tPORT_DATA_CBACK* p_data_callback;
  UINT16 credit_tx;
  UINT16 credit_rx;
  UINT16 credit_rx_max;
  UINT16 credit_rx_low;
  UINT16 rx_buf_critical;
  BOOLEAN keep_port_handle;
  UINT16 keep_mtu;
  BOOLEAN sends_past_credits;  // a test peer's port (RFCOMM_SetTestSendsPastCredits)
  // Closed by its user with data still queued: the DISC follows the queue,
  // or close_timer's expiry when the peer takes nothing for a while.
  BOOLEAN close_drain;
  TIMER_LIST_ENT close_timer;
} tPORT;
typedef tPORT tPORT_CB;

extern const tPORT_LINE_STATE default_port_pars;

// ---- Port entity (port_utils.cc, port_rfc.cc) ----
tPORT* port_allocate_port(UINT8 dlci, const BD_ADDR bd_addr);
void port_set_defaults(tPORT* p_port);
void port_select_mtu(tPORT* p_port);
void port_release_port(tPORT* p_port);
void port_close_drain_timeout(tPORT* p_port);
tPORT* port_find_mcb_dlci_port(struct tRFC_MCB* p_mcb, UINT8 dlci);
tPORT* port_find_dlci_port(UINT8 dlci);
tPORT* port_find_port(UINT8 dlci, const BD_ADDR bd_addr);
UINT32 port_get_signal_changes(tPORT* p_port, UINT8 old_signals, UINT8 signal);
// The pool limit the port's next copy is taken at.
UINT8 port_tx_limit(const tPORT* p_port);
UINT32 port_flow_control_user(tPORT* p_port);
// Pool 3 has room again: writers it stopped hear that they may go on.
void port_pool_room(void);
// Reports the events the port's mask enables to its event callback.
void port_report(tPORT* p_port, UINT32 events);
void port_flow_control_peer(tPORT* p_port, BOOLEAN enable, UINT16 count);
// Flow-control work a reader on another thread hands to the stack task.
#define PORT_WORK_CREDIT 1  // value: buffers the reader took
#define PORT_WORK_FLOW 2    // value: PORT_FlowControl's enable
typedef struct {
  BT_HDR hdr;
  UINT32 gen;  // the handle's allocation count when posted
  UINT16 handle;
  UINT16 value;
  UINT8 op;
} tPORT_WORK;
// The poster reads nothing of the port itself: the stack task owns it. A
// handle whose port was allocated again since is not the one meant.
void port_post_stack_work(UINT16 handle, UINT8 op, UINT16 value);
BOOLEAN port_work_is_current(const tPORT_WORK* p_work);
int port_open_continue(tPORT* p_port);
void port_start_port_open(tPORT* p_port);
void port_start_par_neg(tPORT* p_port);
void port_start_control(tPORT* p_port);
void port_start_close(tPORT* p_port);
void port_rfc_closed(tPORT* p_port, UINT8 res);
UINT32 port_rfc_send_tx_data(tPORT* p_port);
void port_get_credits(tPORT* p_port, UINT8 k);
// The single-buffer write step: 0 sent, 3 queued, 19 not open, 20 queue full.
int port_write(tPORT* p_port, BT_HDR* p_buf);
#define PORT_CMD_PENDING 3
#define PORT_TX_FULL 20
