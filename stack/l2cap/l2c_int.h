// L2CAP internals: the control block l2cb, its link, channel and
// registration blocks, and the functions the layer's files share.
#pragma once
#include "bt_trace.h"
#include "hci_api.h"
#include "l2c_api.h"

// Reads l2cb, which is declared further down. That works because a macro is expanded where it is
// used, so a use must come after the extern declaration of l2cb.
#define L2CAP_TRACE_AT(kind, ...) \
  BT_TRACE(l2cb.l2cap_trace_level, TRACE_LAYER_L2CAP, TRACE_ORG_STACK, (kind), __VA_ARGS__)
#define L2CAP_TRACE_ERROR(...) L2CAP_TRACE_AT(TRACE_TYPE_ERROR, __VA_ARGS__)
#define L2CAP_TRACE_WARNING(...) L2CAP_TRACE_AT(TRACE_TYPE_WARNING, __VA_ARGS__)
#define L2CAP_TRACE_API(...) L2CAP_TRACE_AT(TRACE_TYPE_API, __VA_ARGS__)
#define L2CAP_TRACE_EVENT(...) L2CAP_TRACE_AT(TRACE_TYPE_EVENT, __VA_ARGS__)
#define L2CAP_TRACE_DEBUG(...) L2CAP_TRACE_AT(TRACE_TYPE_DEBUG, __VA_ARGS__)

#define MAX_L2CAP_LINKS 4
#define MAX_L2CAP_CHANNELS 10
#define MAX_L2CAP_CLIENTS 11
// Basic L2CAP header: two bytes of payload length, then two bytes of channel ID. The length field
// does not count these four bytes.
#define L2CAP_PKT_OVERHEAD 4
// Signalling command header: code, identifier and a two-byte length of the parameters that follow.
#define L2CAP_CMD_OVERHEAD 4
#define L2CAP_SEND_CMD_OFFSET 0
#define L2CAP_FCR_OVERHEAD 4  // control field and FCS
// Present in the start segment of a segmented SDU alone, so that segment has two bytes less room
// for data than the others.
#define L2CAP_SDU_LEN_OVERHEAD 2
#define L2CAP_MAX_REASSEMBLY 1696  // a reassembled ACL payload stays below this
#define L2CAP_PKT_START 2
#define L2CAP_PKT_CONTINUE 1
// The packet boundary value sits above the 12-bit connection handle in the first HCI ACL header
// field. For handle 0x042, a start packet reads 2 << 12 | 0x042 = 0x2042 and a continuation
// 0x1042. Mask the upper bits off before comparing handles.
#define L2CAP_PKT_TYPE_SHIFT 12
// Already shifted into place: the same value as L2CAP_PKT_START << L2CAP_PKT_TYPE_SHIFT, so it is
// ORed with a handle as it is.
#define L2CAP_FLUSHABLE_PBF 0x2000

// Signalling command codes.
#define L2CAP_CMD_REJECT 0x01
#define L2CAP_CMD_CONN_REQ 0x02
#define L2CAP_CMD_CONN_RSP 0x03
#define L2CAP_CMD_CONFIG_REQ 0x04
#define L2CAP_CMD_CONFIG_RSP 0x05
#define L2CAP_CMD_DISC_REQ 0x06
#define L2CAP_CMD_DISC_RSP 0x07
#define L2CAP_CMD_ECHO_REQ 0x08
#define L2CAP_CMD_ECHO_RSP 0x09
#define L2CAP_CMD_INFO_REQ 0x0A
#define L2CAP_CMD_INFO_RSP 0x0B
#define L2CAP_CMD_AMP_CONN_REQ 0x0C
#define L2CAP_CMD_AMP_CONN_RSP 0x0D
#define L2CAP_CMD_AMP_MOVE_REQ 0x0E
#define L2CAP_CMD_AMP_MOVE_RSP 0x0F
#define L2CAP_CMD_AMP_MOVE_CFM 0x10
#define L2CAP_CMD_AMP_MOVE_CFM_RSP 0x11
// Move Channel Response results that keep the move going.
#define L2CAP_MOVE_OK 0
#define L2CAP_MOVE_PENDING 1
#define L2CAP_MOVE_COLLISION 5  // sent by the side whose own move goes on

// The reason decides what follows it in a Command Reject: nothing for this one, the signalling MTU
// for MTU_EXCEEDED, and a pair of channel IDs for INVALID_CID.
#define L2CAP_CMD_REJ_NOT_UNDERSTOOD 0
#define L2CAP_CMD_REJ_MTU_EXCEEDED 1
#define L2CAP_CMD_REJ_INVALID_CID 2

#define L2CAP_CONNLESS_MTU_INFO_TYPE 1
#define L2CAP_EXTENDED_FEATURES_INFO_TYPE 2
#define L2CAP_FIXED_CHANNELS_INFO_TYPE 3
#define L2CAP_INFO_RESP_RESULT_SUCCESS 0
#define L2CAP_INFO_RESP_RESULT_NOT_SUPPORTED 1

// Configuration option types.
#define L2CAP_CFG_TYPE_MTU 0x01
#define L2CAP_CFG_TYPE_FLUSH_TOUT 0x02
#define L2CAP_CFG_TYPE_QOS 0x03
#define L2CAP_CFG_TYPE_FCR 0x04
#define L2CAP_CFG_TYPE_FCS 0x05
#define L2CAP_CFG_TYPE_EXT_FLOW 0x06
// Top bit of the option type byte, not a type of its own. Type 0x81 is the MTU option sent as a
// hint, so strip this bit before comparing types. An unknown option with the bit set may be
// skipped; without it the request has to be refused.
#define L2CAP_CFG_OPTION_HINT 0x80

// Peer configuration bits.
#define L2CAP_CH_CFG_MASK_MTU 0x0001
// The mask order differs from the option type order: QOS is type 3 but bit 1, the flush time-out
// is type 2 but bit 2. Shifting 1 by (type - 1) would therefore turn a flush time-out option into
// the QOS bit.
#define L2CAP_CH_CFG_MASK_QOS 0x0002
#define L2CAP_CH_CFG_MASK_FLUSH_TO 0x0004
#define L2CAP_CH_CFG_MASK_FCR 0x0008
#define L2CAP_CH_CFG_MASK_FCS 0x0010
#define L2CAP_CH_CFG_MASK_EXT_FLOW_SPEC 0x0020

// config_done bits.
#define IB_CFG_DONE 0x01
#define OB_CFG_DONE 0x02
#define RECONFIG_FLAG 0x04

// CCB flags.
#define CCB_FLAG_NO_RETRY 0x01
#define CCB_FLAG_SENT_PENDING 0x02

// Zero, so a plain truth test separates this result from the others but would take
// L2CAP_PEER_CFG_DISCONNECT for success. Compare with the named values.
#define L2CAP_PEER_CFG_UNACCEPTABLE 0
#define L2CAP_PEER_CFG_OK 1
#define L2CAP_PEER_CFG_DISCONNECT 2

// Time-outs (seconds unless named ticks).
#define L2CAP_LINK_CONNECT_TOUT 60
#define L2CAP_LINK_CONNECT_TOUT_EXT 120
#define L2CAP_ECHO_RSP_TOUT 30
#define L2CAP_LINK_FLOW_CONTROL_TOUT 2
#define L2CAP_LINK_DISCONNECT_TOUT 30
#define L2CAP_LINK_STARTUP_TOUT 60
#define L2CAP_LINK_ROLE_SWITCH_TOUT 10
#define L2CAP_LINK_INFO_RESP_TOUT 3
#define L2CAP_CHNL_CONNECT_TOUT 60
#define L2CAP_CHNL_CONNECT_TOUT_EXT 120
#define L2CAP_CHNL_CFG_TIMEOUT 30
#define L2CAP_CHNL_DISCONNECT_TOUT 10
#define L2CAP_DELAY_CHECK_SM4 2
#define L2CAP_BONDING_TIMEOUT 3
#define L2CAP_HOLD_TOUT 2
#define L2CAP_FCR_ACK_TOUT_TICKS 20
#define L2CAP_DEFAULT_RETRANS_TOUT 2000
#define L2CAP_DEFAULT_MONITOR_TOUT 12000
#define L2CAP_PING_LINK_TOUT 30

// Link states.
#define LST_DISCONNECTED 0
#define LST_CONNECT_HOLDING 1
#define LST_CONNECTING_WAIT_SWITCH 2
#define LST_CONNECTING 3
#define LST_CONNECTED 4
#define LST_DISCONNECTING 5

// Channel states.
#define CST_CLOSED 0
#define CST_ORIG_W4_SEC_COMP 1
#define CST_TERM_W4_SEC_COMP 2
// In state and event names, L2CAP stands for the peer's signalling and L2CA for the local user's
// API calls. This state waits for the peer's Connection Response, the next one for the local
// user's answer to a peer's request.
#define CST_W4_L2CAP_CONNECT_RSP 3
#define CST_W4_L2CA_CONNECT_RSP 4
#define CST_CONFIG 5
#define CST_OPEN 6
#define CST_W4_L2CAP_DISCONNECT_RSP 7
#define CST_W4_L2CA_DISCONNECT_RSP 8
#define CST_AMP_MOVING 9

// Channel state machine events.
#define L2CEVT_LP_CONNECT_CFM 0
#define L2CEVT_LP_CONNECT_CFM_NEG 1
#define L2CEVT_LP_CONNECT_IND 2
#define L2CEVT_LP_DISCONNECT_IND 3
#define L2CEVT_LP_QOS_CFM 4
#define L2CEVT_LP_QOS_CFM_NEG 5
#define L2CEVT_LP_QOS_VIOLATION_IND 6
#define L2CEVT_SEC_COMP 7
#define L2CEVT_SEC_COMP_NEG 8
#define L2CEVT_L2CAP_CONNECT_REQ 10
#define L2CEVT_L2CAP_CONNECT_RSP 11
#define L2CEVT_L2CAP_CONNECT_RSP_PND 12
#define L2CEVT_L2CAP_CONNECT_RSP_NEG 13
#define L2CEVT_L2CAP_CONFIG_REQ 14
#define L2CEVT_L2CAP_CONFIG_RSP 15
#define L2CEVT_L2CAP_CONFIG_RSP_NEG 16
#define L2CEVT_L2CAP_DISCONNECT_REQ 17
#define L2CEVT_L2CAP_DISCONNECT_RSP 18
#define L2CEVT_L2CAP_INFO_RSP 19
#define L2CEVT_L2CAP_DATA 20
#define L2CEVT_L2CA_CONNECT_REQ 21
#define L2CEVT_L2CA_CONNECT_RSP 22
#define L2CEVT_L2CA_CONNECT_RSP_NEG 23
#define L2CEVT_L2CA_CONFIG_REQ 24
#define L2CEVT_L2CA_CONFIG_RSP 25
#define L2CEVT_L2CA_CONFIG_RSP_NEG 26
#define L2CEVT_L2CA_DISCONNECT_REQ 27
#define L2CEVT_L2CA_DISCONNECT_RSP 28
#define L2CEVT_L2CA_DATA_READ 29
#define L2CEVT_L2CA_DATA_WRITE 30
#define L2CEVT_TIMEOUT 32
#define L2CEVT_SEC_RE_SEND_CMD 33
#define L2CEVT_AMP_MOVE_REQ 34
#define L2CEVT_AMP_MOVE_RSP 35
#define L2CEVT_AMP_MOVE_CFM 36
#define L2CEVT_AMP_MOVE_CFM_RSP 37
#define L2CEVT_ACK_TIMEOUT 38

// Enhanced control field.
#define L2CAP_FCR_SEG_BITS 0xC000
#define L2CAP_FCR_UNSEG_SDU 0x0000
#define L2CAP_FCR_START_SDU 0x4000
#define L2CAP_FCR_END_SDU 0x8000
#define L2CAP_FCR_CONT_SDU 0xC000
#define L2CAP_FCR_SAR_BITS_SHIFT 14
// Sequence number the sender expects next, which acknowledges the frames before it. Carried by
// I-frames and S-frames alike: control 0x1500 gives (0x1500 & 0x3F00) >> 8 = 21.
#define L2CAP_FCR_REQ_SEQ_BITS 0x3F00
#define L2CAP_FCR_REQ_SEQ_BITS_SHIFT 8
#define L2CAP_FCR_F_BIT 0x0080
#define L2CAP_FCR_F_BIT_SHIFT 7
#define L2CAP_FCR_TX_SEQ_BITS 0x007E
#define L2CAP_FCR_TX_SEQ_BITS_SHIFT 1
// Lies inside the TxSeq bits, so it means poll in an S-frame alone: an I-frame with TxSeq 8 has 8
// << 1 = 0x0010 set as well. Test L2CAP_FCR_S_FRAME_BIT before reading this bit or the supervisory
// bits.
#define L2CAP_FCR_P_BIT 0x0010
#define L2CAP_FCR_P_BIT_SHIFT 4
#define L2CAP_FCR_SUP_BITS 0x000C
#define L2CAP_FCR_SUP_SHIFT 2
#define L2CAP_FCR_S_FRAME_BIT 0x0001
// A mask for the six-bit sequence numbers, to be used with & and not with %. (63 + 1) & 0x3F wraps
// to 0, while % 0x3F would also turn the valid number 63 into 0.
#define L2CAP_FCR_SEQ_MODULO 0x3F
// Supervisory codes before shifting. A REJ with the F bit and ReqSeq 5 becomes 5 << 8 | 0x0080 | 1
// << 2 | 1 = 0x0585 in the control field.
#define L2CAP_FCR_SUP_RR 0
#define L2CAP_FCR_SUP_REJ 1
#define L2CAP_FCR_SUP_RNR 2
#define L2CAP_FCR_SUP_SREJ 3
#define L2CAP_FCR_P_BIT_FLAG 0x10
#define L2CAP_FCR_F_BIT_FLAG 0x80
#define L2CAP_FCS_LEN 2
// The named fields take 4 + 4 + 2 + 2 = 12 bytes, which leaves 5 of slack. With less room ahead of
// the payload, headers put in front would run into the BT_HDR.
#define L2CAP_FCR_TX_OFFSET 17  // HCI + L2CAP headers, control, SDU length and slack
#define L2CAP_BYPASS_FCS_OURS 0x01
#define L2CAP_BYPASS_FCS_PEER 0x02
// Both bits together. A channel leaves out the FCS when both sides asked for that, so compare with
// this value; testing for a nonzero field would be satisfied by one side alone.
#define L2CAP_BYPASS_FCS_BOTH 0x03

#define HCI_ACL_POOL_ID_UTIL_LIMIT GKI_TX_UTIL_LIMIT
// Priority 0 is the highest: 0, 1 and 2 give 15, 10 and 5. Priority 3 would give 0, and a larger
// one a negative number that wraps in the UINT8 cast.
#define L2CAP_RR_QUOTA(pri) ((UINT8)(5 * (3 - (pri))))
// Highest UINT16 value, reserved to mean that the link is not dropped for being idle. Test for it
// before using an idle time-out as a number of seconds.
#define L2CAP_NO_IDLE_TIMEOUT 0xFFFF

struct t_l2c_linkcb;
struct t_l2c_rcb;

typedef struct {
  // The sequence fields here count modulo 64, so compare them by masked difference. With
  // next_tx_seq 2 and last_rx_ack 62, (2 - 62) & L2CAP_FCR_SEQ_MODULO = 4 frames are
  // unacknowledged; a plain less-than would get this wrong.
  UINT8 next_tx_seq;
  UINT8 last_rx_ack;
  UINT8 next_seq_expected;
  UINT8 last_ack_sent;
  UINT8 num_tries;
  UINT8 max_held_acks;
  BOOLEAN remote_busy;
  BOOLEAN local_busy;
  BOOLEAN rej_sent;
  BOOLEAN srej_sent;
  BOOLEAN wait_ack;
  BOOLEAN rej_after_srej;
  BOOLEAN send_f_rsp;
  // Total length announced by the start segment. The segments joined in p_rx_sdu have to add up to
  // exactly this before the SDU is complete.
  UINT16 rx_sdu_len;
  BT_HDR* p_rx_sdu;
  BUFFER_Q waiting_for_ack_q;
  BUFFER_Q srej_rcv_hold_q;
  BUFFER_Q retrans_q;
  TIMER_LIST_ENT ack_timer;
  TIMER_LIST_ENT mon_retrans_timer;
} tL2C_FCRB;

// One channel. Blocks live in l2cb.ccb_pool and are linked through p_next_ccb and p_prev_ccb. They
// must stay in that array, since L2C_CCB_PARAM finds a block's index by subtracting the array's
// start.
typedef struct t_l2c_ccb {
  BOOLEAN in_use;
  UINT8 chnl_state;
  struct t_l2c_ccb* p_next_ccb;
  struct t_l2c_ccb* p_prev_ccb;
  struct t_l2c_linkcb* p_lcb;
  // Each side picks its own channel ID. Received data is matched on local_cid, while frames sent
  // to the peer carry remote_cid.
  UINT16 local_cid;
  UINT16 remote_cid;
  TIMER_LIST_ENT timer_entry;
  struct t_l2c_rcb* p_rcb;
  UINT8 config_done;
  UINT8 local_id;
  // Identifier of the peer's request. It has to be kept until the answer goes out, because
  // builders such as l2cu_send_peer_connect_rsp take the channel but no identifier, and the peer
  // matches a response by it.
  UINT8 remote_id;
  UINT8 flags;
  tL2CAP_CFG_INFO our_cfg;
  // L2CAP_CH_CFG_MASK_* bits: tells which fields of the peer's configuration count, since a zero
  // field alone does not show whether the option was sent.
  UINT16 peer_cfg_bits;
  tL2CAP_CFG_INFO peer_cfg;
  BUFFER_Q xmit_hold_q;
  BOOLEAN cong_sent;
  UINT16 buff_quota;
  UINT8 ccb_priority;
  UINT8 tx_data_rate;
  UINT8 rx_data_rate;
  tL2CAP_ERTM_INFO ertm_info;
  tL2C_FCRB fcrb;
  UINT16 tx_mps;
  UINT16 max_rx_mtu;
  UINT8 fcr_cfg_tries;
  BOOLEAN peer_cfg_already_rejected;
  BOOLEAN out_cfg_fcr_present;
  UINT8 bypass_fcs;
  BOOLEAN is_flushable;
  void* p_llcb;  // AMP logical link; never set on BR/EDR
  UINT8 ctrl_id;
  UINT16 fixed_chnl_idle_tout;
} tL2C_CCB;

// One priority group of a link's channels; rr_serv in the link block holds one for each priority.
// Serving resumes at p_serve_ccb, so a channel leaving the group must not be left behind in that
// pointer.
typedef struct {
  tL2C_CCB* p_serve_ccb;
  tL2C_CCB* p_first_ccb;
  UINT8 num_ccb;
  UINT8 quota;
} tL2C_RR_SERV;

typedef struct t_l2c_linkcb {
  UINT8 in_use;
  UINT8 link_state;
  TIMER_LIST_ENT timer_entry;
  UINT16 handle;
  tL2C_CCB* p_first_ccb;
  tL2C_CCB* p_last_ccb;
  tL2C_CCB* p_pending_ccb;
  TIMER_LIST_ENT info_timer_entry;
  BD_ADDR remote_bd_addr;
  UINT8 link_role;
  UINT8 id;
  tL2CA_ECHO_RSP_CB* p_echo_rsp_cb;
  UINT16 idle_timeout;
  BOOLEAN is_bonding;
  UINT16 link_flush_tout;
  BOOLEAN w4_info_rsp;
  UINT8 info_rx_bits;
  UINT32 peer_ext_fea;
  BUFFER_Q link_xmit_data_q;
  // Bit map of the peer's fixed channels, one bit per channel ID, lowest bit first. Channel 6 is
  // byte 0, bit 0x40; eight bytes cover IDs 0 to 63.
  UINT8 peer_chnl_mask[8];
  // Untyped because tL2C_LLCB is declared further down; cast it before following p_next.
  void* p_first_llcb;
  // Has the same size as l2cb.fixed_reg, so one index serves for a fixed channel's block on this
  // link and for its registration.
  tL2C_CCB* p_fixed_ccbs[L2CAP_NUM_FIXED_CHNLS];
  tL2C_RR_SERV rr_serv[L2CAP_NUM_CHNL_PRIORITY];
  UINT8 rr_pri;
  UINT8 acl_priority;
  UINT16 link_xmit_quota;
  UINT16 sent_not_acked;
  BOOLEAN partial_segment_being_sent;
} tL2C_LCB;

typedef struct t_l2c_rcb {
  BOOLEAN in_use;
  UINT16 psm;
  UINT16 real_psm;
  tL2CAP_APPL_INFO api;
} tL2C_RCB;

// The local AMP controller and its data-block flow control.
typedef struct {
  UINT8 ctrl_id;
  BOOLEAN blk_size_valid;
  BOOLEAN suspended;  // a completed-blocks event reported 0 blocks in all
  UINT16 max_acl_len;
  UINT16 blk_len;
  UINT16 total_blks;
  UINT16 blks_in_flight;
} tL2C_AMP_LC;

// The channels of one AMP logical link.
#define MAX_L2CAP_LLCBS 8
typedef struct t_l2c_llcb {
  BOOLEAN in_use;
  UINT16 ll_handle;
  tL2C_AMP_LC* p_lc;
  tL2C_CCB* p_first_ccb;
  tL2C_CCB* p_last_ccb;
  tL2C_LCB* p_lcb;
  struct t_l2c_llcb* p_prev;
  struct t_l2c_llcb* p_next;
  BUFFER_Q xmit_q;
  UINT32 weight;
  UINT16 block_quota;
  // Blocks, not packets, sent on this logical link and not yet reported complete. They are this
  // link's share of the controller's blks_in_flight, so the two counts have to move together.
  UINT16 blks_unacked;
} tL2C_LLCB;

typedef struct {
  // Means something while p_buf is set. Zero is a valid connection handle, so a lookup that
  // ignored p_buf would match a cleared slot for handle 0.
  UINT16 handle;
  BT_HDR* p_buf;  // start packet being completed; none = slot free
} tL2C_HCIT_RX;

typedef struct {
  UINT8 l2cap_trace_level;
  BOOLEAN check_round_robin;
  tL2C_LCB lcb_pool[MAX_L2CAP_LINKS];
  tL2C_CCB ccb_pool[MAX_L2CAP_CHANNELS];
  tL2C_RCB rcb_pool[MAX_L2CAP_CLIENTS];
  tL2C_CCB* p_free_ccb_first;
  tL2C_CCB* p_free_ccb_last;
  UINT8 desire_role;
  BOOLEAN disallow_switch;
  UINT16 num_lm_acl_bufs;
  UINT16 idle_timeout;
  // Received ACL packets parked until their link is known. l2c_process_held_packets goes through
  // them, and its timed_out argument tells a retry from the expiry of rcv_hold_tle.
  BUFFER_Q rcv_hold_q;
  TIMER_LIST_ENT rcv_hold_tle;
  UINT16 controller_xmit_window;
  UINT16 round_robin_quota;
  UINT16 round_robin_unacked;
  BOOLEAN is_cong_cback_context;
  UINT16 num_links_active;
  UINT16 non_flushable_pbf;
  // ACL packets being joined by the HCI task, by connection handle: the
  // task reads a new link's first packet before the stack task has seen the
  // event that brings the link up, so the slots hang on no link block.
  tL2C_HCIT_RX hcit_rx[MAX_L2CAP_LINKS];
  // Links l2cap_link_chk_pkt_start to l2cap_link_chk_pkt_end: the latter takes no argument, so it
  // depends on the slot noted here.
  tL2C_HCIT_RX* p_cur_hcit_rx;  // slot the HCI task last touched
  BOOLEAN is_ble_connecting;
  BOOLEAN amp_registered;
  tL2CAP_AMP_CBACKS amp_cbacks;
  tL2C_AMP_LC amp_lc;
  tL2C_LLCB llcb_pool[MAX_L2CAP_LLCBS];
  tL2CAP_FIXED_CHNL_REG fixed_reg[L2CAP_NUM_FIXED_CHNLS];
  UINT16 dyn_psm;
} tL2C_CB;

// Connection information carried by several state-machine events.
typedef struct {
  BD_ADDR bd_addr;
  UINT8 status;
  UINT16 psm;
  UINT16 l2cap_result;
  UINT16 l2cap_status;
  UINT16 remote_cid;
} tL2C_CONN_INFO;

extern tL2C_CB l2cb;

// Timer entries name their block by its index in the table.
#define L2C_CCB_PARAM(p) ((UINT32)((p)-l2cb.ccb_pool))
#define L2C_LCB_PARAM(p) ((UINT32)((p)-l2cb.lcb_pool))

// Lower transmit hook: the HCI transport's send, replaced by tests that
// stand in for the controller.
typedef void(tL2C_LOWER_SEND)(BT_HDR* p_buf);
extern tL2C_LOWER_SEND* l2c_lower_send;

// ---- Checked reader of peer data ----
struct L2cReader {
  const UINT8* p;
  UINT16 left;
  bool ok = true;
  // Answers ok and not just whether n bytes are left. With three bytes left, a failed u32 makes
  // the next u8 fail too, which keeps later fields from being read at the wrong place.
  bool need(UINT16 n) {
    if (left < n) ok = false;
    return ok;
  }
  // Zero is returned on failure and is also a valid byte, so ok has to be checked to tell the two
  // apart.
  UINT8 u8() {
    if (!need(1)) return 0;
    left--;
    return *p++;
  }
  UINT16 u16() {
    if (!need(2)) return 0;
    // L2CAP fields are little-endian: bytes 0x34, 0x12 give 0x1234.
    UINT16 v = (UINT16)(p[0] | p[1] << 8);
    p += 2;
    left -= 2;
    return v;
  }
  UINT32 u32() {
    if (!need(4)) return 0;
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    UINT32 v = (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
    p += 4;
    left -= 4;
    return v;
  }
  // A skip longer than what is left moves nothing and clears ok, so left cannot wrap below zero.
  void skip(UINT16 n) {
    if (!need(n)) return;
    p += n;
    left -= n;
  }
};

// An address as two numbers for the logs: first four bytes, last two.
inline UINT32 l2c_addr_hi(const BD_ADDR b) {
  return ((UINT32)b[0] << 24) + ((UINT32)b[1] << 16) + ((UINT32)b[2] << 8) + b[3];
}
inline UINT32 l2c_addr_lo(const BD_ADDR b) {
  return ((UINT32)b[4] << 8) + b[5];
}

// The payload starts offset bytes after the header, which leaves room to put protocol headers in
// front by lowering offset. Fetch the pointer again after changing offset, as an earlier one still
// points to the old start.
inline UINT8* l2c_data(BT_HDR* p) {
  return (UINT8*)(p + 1) + p->offset;
}

// ---- l2c_main.cc ----
void l2c_rcv_acl_data(BT_HDR* p_msg);
void l2c_process_held_packets(BOOLEAN timed_out);
void l2c_process_timeout(TIMER_LIST_ENT* p_tle);
// One signalling packet can hold several commands, each with its own header, so pkt_len bounds the
// whole run and each command's length must fit in what remains.
void process_l2cap_cmd(tL2C_LCB* p_lcb, UINT8* p, UINT16 pkt_len);
UINT8 l2c_data_write(UINT16 cid, BT_HDR* p_data, UINT16 flag);

// ---- l2c_utils.cc ----
tL2C_LCB* l2cu_allocate_lcb(const BD_ADDR p_bd_addr, BOOLEAN is_bonding);
void l2cu_release_lcb(tL2C_LCB* p_lcb);
tL2C_LCB* l2cu_find_lcb_by_bd_addr(const BD_ADDR p_bd_addr);
tL2C_LCB* l2cu_find_lcb_by_handle(UINT16 handle);
tL2C_LCB* l2cu_find_lcb_by_state(UINT8 state);
BOOLEAN l2cu_lcb_disconnecting(void);
UINT8 l2cu_get_conn_role(tL2C_LCB* p_this_lcb);
void l2cu_adj_id(tL2C_LCB* p_lcb, UINT8 adj_mask);
tL2C_CCB* l2cu_allocate_ccb(tL2C_LCB* p_lcb, UINT16 cid);
void l2cu_release_ccb(tL2C_CCB* p_ccb);
tL2C_CCB* l2cu_find_ccb_by_cid(tL2C_LCB* p_lcb, UINT16 local_cid);
tL2C_CCB* l2cu_find_ccb_by_remote_cid(tL2C_LCB* p_lcb, UINT16 remote_cid);
tL2C_RCB* l2cu_allocate_rcb(UINT16 psm);
void l2cu_release_rcb(tL2C_RCB* p_rcb);
tL2C_RCB* l2cu_find_rcb_by_psm(UINT16 psm);
BOOLEAN l2cu_create_conn(tL2C_LCB* p_lcb);
BOOLEAN l2cu_create_conn_after_switch(tL2C_LCB* p_lcb);
void l2cu_no_dynamic_ccbs(tL2C_LCB* p_lcb);
BOOLEAN l2cu_initialize_fixed_ccb(tL2C_LCB* p_lcb, UINT16 fixed_cid, const tL2CAP_FCR_OPTS* p_fcr);
void l2cu_process_fixed_chnl_resp(tL2C_LCB* p_lcb);
void l2c_enqueue_peer_data(tL2C_CCB* p_ccb, BT_HDR* p_buf);
void l2cu_disconnect_chnl(tL2C_CCB* p_ccb);

// Signalling builders.
BT_HDR* l2cu_build_header(tL2C_LCB* p_lcb, UINT16 len, UINT8 cmd, UINT8 id);
void l2cu_send_peer_connect_req(tL2C_CCB* p_ccb);
void l2cu_send_peer_connect_rsp(tL2C_CCB* p_ccb, UINT16 result, UINT16 status);
// Takes the link and the raw IDs because a refused request may have no channel block to hold them.
// l2cu_send_peer_disc_rsp is built the same way.
void l2cu_reject_connection(tL2C_LCB* p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result);
void l2cu_send_peer_disc_req(tL2C_CCB* p_ccb);
void l2cu_send_peer_disc_rsp(tL2C_LCB* p_lcb, UINT8 remote_id, UINT16 local_cid, UINT16 remote_cid);
void l2cu_send_peer_echo_req(tL2C_LCB* p_lcb, const UINT8* p_data, UINT16 data_len);
void l2cu_send_peer_echo_rsp(tL2C_LCB* p_lcb, UINT8 id, const UINT8* p_data, UINT16 data_len);
void l2cu_send_peer_info_req(tL2C_LCB* p_lcb, UINT16 info_type);
void l2cu_send_peer_info_rsp(tL2C_LCB* p_lcb, UINT8 remote_id, UINT16 info_type);
void l2cu_send_peer_cmd_reject(tL2C_LCB* p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2);
void l2cu_send_peer_config_req(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
void l2cu_send_peer_config_rsp(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
void l2cu_send_peer_config_rej(tL2C_CCB* p_ccb, const UINT8* p_data, UINT16 data_len,
                               UINT16 rej_len);
void l2cu_send_peer_move_req(tL2C_CCB* p_ccb, UINT8 dest_ctrl_id);
void l2c_csm_move_refused(tL2C_CCB* p_ccb);
void l2cu_send_peer_move_rsp(tL2C_CCB* p_ccb, UINT16 result);
void l2cu_send_peer_move_cfm(tL2C_CCB* p_ccb, UINT16 result);
void l2cu_send_peer_move_cfm_rsp(tL2C_CCB* p_ccb, UINT8 id);

// Configuration.
void l2cu_process_our_cfg_req(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
UINT8 l2cu_process_peer_cfg_req(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
void l2cu_process_peer_cfg_rsp(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
void l2cu_process_our_cfg_rsp(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
void l2cu_adjust_out_mps(tL2C_CCB* p_ccb);
// Parses configuration options; returns false on a malformed option list.
// *p_rej_len gets the length of unknown non-hint options.
BOOLEAN l2cu_parse_cfg_options(const UINT8* p, UINT16 len, tL2CAP_CFG_INFO* p_cfg, BOOLEAN is_req,
                               UINT16* p_rej_len);

// Scheduling.
void l2cu_enqueue_ccb(tL2C_CCB* p_ccb);
void l2cu_dequeue_ccb(tL2C_CCB* p_ccb);
// The way to change a queued channel's priority: the round-robin groups are kept per priority, so
// writing ccb_priority directly would leave the channel in its old group with num_ccb wrong.
void l2cu_change_pri_ccb(tL2C_CCB* p_ccb, UINT8 priority);
void l2cu_check_channel_congestion(tL2C_CCB* p_ccb);
void l2cu_set_acl_hci_header(BT_HDR* p_buf, tL2C_CCB* p_ccb);
bool l2cu_fcr_ready_to_send(tL2C_CCB* p_ccb);
BT_HDR* l2cu_get_next_buffer_to_send(tL2C_LCB* p_lcb);
tL2C_CCB* l2cu_get_next_channel_in_rr(tL2C_LCB* p_lcb);
UINT8 l2cu_get_num_hi_priority(void);
BOOLEAN l2cu_set_acl_priority(const BD_ADDR bd_addr, UINT8 priority, BOOLEAN reset_after_rs);

// ---- l2c_link.cc ----
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, const UINT8* p_bda);
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason);
void l2c_link_role_changed(const UINT8* bd_addr, UINT8 new_role, UINT8 hci_status);
BOOLEAN l2c_link_hci_qos_violation(UINT16 handle);
void l2c_pin_code_request(const UINT8* bd_addr);
void l2c_link_timeout(tL2C_LCB* p_lcb);
void l2c_info_timeout(tL2C_LCB* p_lcb);
void l2c_link_check_send_pkts(tL2C_LCB* p_lcb, tL2C_CCB* p_ccb, BT_HDR* p_buf);
BOOLEAN l2c_link_send_to_lower(tL2C_LCB* p_lcb, BT_HDR* p_buf);
void l2c_link_segments_xmitted(BT_HDR* p_msg);
void l2c_link_process_num_completed_pkts(const UINT8* p);
BOOLEAN l2c_link_check_power_mode(tL2C_LCB* p_lcb);
void l2c_link_adjust_allocation(void);
void l2c_link_adjust_chnl_allocation(void);
UINT8 l2c_link_pkts_rcvd(UINT16* num_pkts, UINT16* handles);
BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_buf);
BOOLEAN l2cap_link_chk_pkt_end(void);
// HCI task: frees the packet being joined for a connection handle the
// controller reported disconnected.
void l2c_link_drop_rx(UINT16 handle);
UINT16 l2c_link_free_acl_bufs(void);
UINT16 l2c_link_total_acl_bufs(void);

// ---- l2c_csm.cc ----
void l2c_csm_execute(tL2C_CCB* p_ccb, UINT16 event, void* p_data);

// ---- Device manager and channel manager ----
UINT8 btm_sec_clr_service_by_psm(UINT16 psm);
// Largest packet of the controller that carries a channel.
UINT16 AMP_GetMaxPacketSize(const BD_ADDR bda, UINT16 lcid);

// ---- AMP logical links (l2c_amp.cc) ----
tL2C_LLCB* l2c_amp_find_llcb_by_ll_handle(UINT8 ctrl_id, UINT16 ll_handle);
tL2C_LLCB* l2c_amp_allocate_llcb(UINT8 ctrl_id, UINT16 ll_handle, tL2C_LCB* p_lcb);
void l2c_amp_release_llcb(tL2C_LLCB* p_llcb);
BOOLEAN l2c_amp_assign_ccb_to_llcb(tL2C_CCB* p_ccb, UINT8 ctrl_id, UINT16 ll_handle);
void l2c_amp_link_adjust_allocation(UINT8 ctrl_id);
void l2c_amp_check_send_pkts(tL2C_LLCB* p_llcb, tL2C_CCB* p_ccb, BT_HDR* p_buf);
// Puts the logical link's HCI ACL header before the packet.
void l2c_amp_set_acl_header(const tL2C_LLCB* p_llcb, BT_HDR* p_buf);
BT_HDR* l2c_amp_get_next_buffer_to_send(tL2C_LLCB* p_llcb, UINT16 max_len);
// Frees up to max (0: all) of the channel's frames still waiting on the
// logical link; I-frames only when i_frames_only. Answers how many went.
UINT16 l2c_amp_flush_chnl_frames(tL2C_LLCB* p_llcb, UINT16 cid, UINT16 max, bool i_frames_only);
UINT16 l2c_amp_count_chnl_frames(tL2C_LLCB* p_llcb, UINT16 cid);
// Created on a high-speed controller (its logical link may not exist yet
// while it is configured) or moved onto one.
inline bool l2c_amp_chnl_on_amp(const tL2C_CCB* p_ccb) {
  return p_ccb->p_llcb != nullptr || p_ccb->ctrl_id != 0;
}
extern tL2C_LOWER_SEND* l2c_amp_lower_send;
void l2c_amp_process_read_data_block_size_complete(UINT8 ctrl_id, const UINT8* p);
// The event lists a varying number of handles, so evt_len is needed to check the count it claims
// against the bytes received.
void l2c_amp_process_num_compl_data_blocks_evt(UINT8 ctrl_id, const UINT8* p, UINT16 evt_len);
void l2c_amp_process_write_fc_mode_complete(UINT8 ctrl_id, const UINT8* p);
const char* l2c_csm_get_event_name(UINT16 event);
// Data of a fixed channel to its registration, or freed.
void l2c_fixed_data_ind(tL2C_CCB* p_ccb, BT_HDR* p_buf);

// ---- l2c_fcr.cc ----
UINT16 l2c_fcr_updcrc(UINT16 icrc, const UINT8* icp, UINT16 icnt);
UINT16 l2c_fcr_tx_get_fcs(BT_HDR* p_buf);
UINT16 l2c_fcr_rx_get_fcs(BT_HDR* p_buf);
BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB* p_ccb);
BT_HDR* l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB* p_ccb, UINT16 max_packet_length);
// function_code is one of the unshifted L2CAP_FCR_SUP_* codes, while pf_bit is a flag already in
// its control field position, or 0.
void l2c_fcr_send_S_frame(tL2C_CCB* p_ccb, UINT16 function_code, UINT16 pf_bit);
void l2c_fcr_proc_pdu(tL2C_CCB* p_ccb, BT_HDR* p_buf);
void l2c_fcr_proc_tout(tL2C_CCB* p_ccb);
void l2c_fcr_proc_ack_tout(tL2C_CCB* p_ccb);
void l2c_fcr_start_timer(tL2C_CCB* p_ccb);
void l2c_fcr_stop_timer(tL2C_CCB* p_ccb);
// Copies rather than shares, so a frame kept for retransmission survives the sending of its copy.
// new_offset sets the room left for headers in the new buffer.
BT_HDR* l2c_fcr_clone_buf(BT_HDR* p_buf, UINT16 new_offset, UINT16 no_of_bytes, UINT8 pool);
void l2c_fcr_cleanup(tL2C_CCB* p_ccb);
UINT8 l2c_fcr_chk_chan_modes(tL2C_CCB* p_ccb);
BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
void l2c_fcr_adj_our_rsp_options(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
void l2c_fcr_adj_monitor_retran_timeout(tL2C_CCB* p_ccb);
BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg);
