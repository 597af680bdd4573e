// AVDTP internals: the signalling channel blocks (ccb), stream blocks
// (scb), the adaptation layer's tables, and the message layer.
#pragma once
#include "avdt_api.h"
#include "bt_trace.h"
#include "l2c_api.h"

extern UINT8 avdt_trace_level;
// The trace macros filter on the level in avdt_cb, so one setting governs the whole layer. They
// expand to a use of avdt_cb, which is declared further down; that works because expansion happens
// only where they are used.
#define AVDT_TRACE_ERROR(...) \
  BT_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVDT_TRACE_WARNING(...) \
  BT_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define AVDT_TRACE_API(...) \
  BT_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define AVDT_TRACE_EVENT(...) \
  BT_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define AVDT_TRACE_DEBUG(...) \
  BT_TRACE(avdt_cb.trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// ---- Messages ----
#define AVDT_SIG_DISCOVER 1
// The signal identifiers are the values AVDTP puts on the air, so they cannot be renumbered.
#define AVDT_SIG_GETCAP 2
#define AVDT_SIG_SETCONFIG 3
#define AVDT_SIG_GETCONFIG 4
#define AVDT_SIG_RECONFIG 5
#define AVDT_SIG_OPEN 6
#define AVDT_SIG_START 7
#define AVDT_SIG_CLOSE 8
#define AVDT_SIG_SUSPEND 9
#define AVDT_SIG_ABORT 10
#define AVDT_SIG_SECURITY 11
// Asks for all capabilities, while GETCAP asks for the basic set; the channel code treats both as
// one procedure and tells them apart by sig_id.
#define AVDT_SIG_GET_ALLCAP 12
#define AVDT_SIG_DELAY_RPT 13
// Has to follow the highest signal when one is added.
#define AVDT_SIG_MAX AVDT_SIG_DELAY_RPT

// Two-bit message type of the AVDTP header: a command, a general reject for a signal that is not
// understood, an accepting response, or a reject.
#define AVDT_MSG_TYPE_CMD 0
#define AVDT_MSG_TYPE_GRJ 1
#define AVDT_MSG_TYPE_RSP 2
#define AVDT_MSG_TYPE_REJ 3

// Two-bit packet type of the AVDTP header. A message that fits goes out as one single packet, a
// longer one as a start, any continuations and an end.
#define AVDT_PKT_TYPE_SINGLE 0
#define AVDT_PKT_TYPE_START 1
#define AVDT_PKT_TYPE_CONT 2
#define AVDT_PKT_TYPE_END 3

#define AVDT_CMD_POOL_ID GKI_POOL_ID_2
// Free space kept in front of the payload for lower-layer headers. Start and suspend commands also
// hold their stream handles in the bytes directly behind the buffer header.
#define AVDT_MSG_OFFSET 21
// Content-protection data a SECURITY_CONTROL message can carry: a pool-2
// buffer past the message offset and the SEID byte.
#define AVDT_SEC_DATA_MAX (GKI_BUF2_SIZE - BT_HDR_SIZE - AVDT_MSG_OFFSET - 1)
#define AVDT_START_OFFSET 18
#define AVDT_CONT_OFFSET 16
// Header bytes by packet type: a single packet has the header byte and the signal, a start packet
// adds the packet count, and continuation and end packets carry only the header byte.
#define AVDT_LEN_TYPE_SINGLE 2
#define AVDT_LEN_TYPE_START 3
#define AVDT_LEN_TYPE_CONT 1
#define AVDT_LEN_TYPE_END 1

// A layer-specific value packs the transaction label above the four-bit message type. Label 3 with
// type 2 builds 0x32, from which these macros get back 3 and 2. A type above 15 would spill into
// the label.
#define AVDT_LAYERSPEC_LABEL(ls) ((UINT8)((ls) >> 4))
#define AVDT_LAYERSPEC_MSG(ls) ((UINT8)((ls)&0x0F))
#define AVDT_BLD_LAYERSPEC(label, msg) ((UINT16)((label) << 4 | (msg)))

// Timer-less signals and the retransmission limit.
#define AVDT_RET_MAX 1
#define AVDT_SCB_TC_CONN_TOUT 10
#define AVDT_SCB_TC_DISC_TOUT 10

// ---- Adaptation layer ----
#define AVDT_CHAN_SIG 0
#define AVDT_CHAN_MEDIA 1
#define AVDT_CHAN_REPORT 2
// Who starts a channel: the initiator or the acceptor. avdt_ccb_chan_open passes AVDT_INT because
// it is the local side that connects.
#define AVDT_INT 0
#define AVDT_ACP 1

#define AVDT_AD_ST_UNUSED 0
// States of a transport channel entry on its way from idle through connecting, security and
// configuration to open. The numbers skip 3, so they cannot serve as a dense index.
#define AVDT_AD_ST_IDLE 1
#define AVDT_AD_ST_ACP 2
#define AVDT_AD_ST_CONN 4
#define AVDT_AD_ST_CFG 5
#define AVDT_AD_ST_OPEN 6
#define AVDT_AD_ST_SEC_INT 7
#define AVDT_AD_ST_SEC_ACP 8

// Bits of cfg_flags. L2CAP configures each direction separately, so both DONE bits, 0x03 together,
// mark a finished configuration; the CONN bits record which side connected.
#define AVDT_L2C_CFG_IND_DONE 0x01
#define AVDT_L2C_CFG_CFM_DONE 0x02
#define AVDT_L2C_CFG_CONN_INT 0x04
#define AVDT_L2C_CFG_CONN_ACP 0x08

#define AVDT_NUM_LCID 10  // L2CAP local ids 0x40 to 0x49
// Security service ids. Signalling and media have their own, so the security manager can tell the
// two kinds of channel apart.
#define AVDT_SEC_SERVICE_SIG 37
#define AVDT_SEC_SERVICE_MEDIA 38
#define AVDT_SEC_PROTO 7

// One L2CAP channel as the adaptation layer sees it. The owner is held as an index, which
// avdt_ccb_by_idx turns back into a channel block.
typedef struct {
  // The two MTUs are separate because each side announces its own: peer_mtu limits what may be
  // sent, my_mtu what may arrive.
  UINT16 peer_mtu;
  UINT16 my_mtu;
  UINT16 my_flush_to;
  UINT16 lcid;
  UINT8 tcid;
  UINT8 ccb_idx;
  UINT8 state;
  UINT8 cfg_flags;
  UINT8 id;
} tAVDT_TC_TBL;

// Ties an L2CAP channel to a stream by handle; signalling has no stream, which is why the open and
// close requests for it pass a null stream.
typedef struct {
  UINT16 lcid;
  UINT8 scb_hdl;
} tAVDT_RT_TBL;

typedef struct {
  // The first index runs over the links, with as many rows as there are channel blocks.
  tAVDT_RT_TBL rt_tbl[AVDT_NUM_LINKS][AVDT_NUM_RT_TBL];
  tAVDT_TC_TBL tc_tbl[AVDT_NUM_TC_TBL];
  // One byte per local id in the range above, so a channel can be looked up by its id without a
  // search.
  UINT8 lcid_tbl[AVDT_NUM_LCID];
} tAVDT_AD;

// ---- Channel control block ----
#define AVDT_CCB_IDLE_ST 0
// The states cover the life of the signalling channel only; each stream has a state of its own.
#define AVDT_CCB_OPENING_ST 1
#define AVDT_CCB_OPEN_ST 2
#define AVDT_CCB_CLOSING_ST 3

// Events of the channel machine: requests and responses from above, messages from the peer, then
// queue, timer and lower-layer events. The last entry is not an event but their number, 28.
enum {
  AVDT_CCB_API_DISCOVER_REQ_EVT,
  AVDT_CCB_API_GETCAP_REQ_EVT,
  AVDT_CCB_API_START_REQ_EVT,
  AVDT_CCB_API_SUSPEND_REQ_EVT,
  // The API response events are also raised inside the layer: the discover and get-capabilities
  // command handlers raise theirs directly, start and suspend after a successful check.
  AVDT_CCB_API_DISCOVER_RSP_EVT,
  AVDT_CCB_API_GETCAP_RSP_EVT,
  AVDT_CCB_API_START_RSP_EVT,
  AVDT_CCB_API_SUSPEND_RSP_EVT,
  AVDT_CCB_API_CONNECT_REQ_EVT,
  AVDT_CCB_API_DISCONNECT_REQ_EVT,
  AVDT_CCB_MSG_DISCOVER_CMD_EVT,
  AVDT_CCB_MSG_GETCAP_CMD_EVT,
  AVDT_CCB_MSG_START_CMD_EVT,
  AVDT_CCB_MSG_SUSPEND_CMD_EVT,
  AVDT_CCB_MSG_DISCOVER_RSP_EVT,
  AVDT_CCB_MSG_GETCAP_RSP_EVT,
  AVDT_CCB_MSG_START_RSP_EVT,
  AVDT_CCB_MSG_SUSPEND_RSP_EVT,
  AVDT_CCB_RCVRSP_EVT,
  AVDT_CCB_SENDMSG_EVT,
  AVDT_CCB_RET_TOUT_EVT,
  AVDT_CCB_RSP_TOUT_EVT,
  AVDT_CCB_IDLE_TOUT_EVT,
  // Also raised by avdt_ccb_chk_reconn, without data, to reopen a channel that closed with the
  // reconnect mark set.
  AVDT_CCB_UL_OPEN_EVT,
  AVDT_CCB_UL_CLOSE_EVT,
  AVDT_CCB_LL_OPEN_EVT,
  AVDT_CCB_LL_CLOSE_EVT,
  AVDT_CCB_LL_CONG_EVT,
  AVDT_CCB_NUM_EVTS
};

// The array belongs to the requester and num_seps is its capacity; the channel block keeps both
// until the answer arrives.
typedef struct {
  tAVDT_SEP_INFO* p_sep_info;
  tAVDT_CTRL_CBACK* p_cback;
  UINT8 num_seps;
} tAVDT_CCB_API_DISCOVER;

typedef struct {
  tAVDT_SIG_MSG single;  // seid, sig_id (GETCAP or GET_ALLCAP)
  tAVDT_CFG* p_cfg;
  tAVDT_CTRL_CBACK* p_cback;
} tAVDT_CCB_API_GETCAP;

// sec_mask becomes the security level set for outgoing signalling connections before the channel
// opens.
typedef struct {
  tAVDT_CTRL_CBACK* p_cback;
  UINT8 sec_mask;
} tAVDT_CCB_API_CONNECT;

// The callback may be null; the one already stored on the channel is then kept.
typedef struct {
  tAVDT_CTRL_CBACK* p_cback;
} tAVDT_CCB_API_DISCONNECT;

// The event decides which member is valid, and the members overlap: err_code, llcong and bytes[0]
// are the same byte, so reading the wrong one yields another event's data.
typedef union {
  tAVDT_SIG_MSG msg;
  tAVDT_CCB_API_DISCOVER discover;
  tAVDT_CCB_API_GETCAP getcap;
  tAVDT_CCB_API_CONNECT connect;
  tAVDT_CCB_API_DISCONNECT disconnect;
  UINT8 err_code;
  UINT8 llcong;
  UINT8 bytes[2];  // LL_OPEN_EVT: [1] = 1 when the peer opened the channel
} tAVDT_CCB_EVT;

typedef struct {
  BD_ADDR peer_addr;
  // One entry for several timers. Its event field says which is running, and starting another kind
  // replaces the earlier one.
  TIMER_LIST_ENT timer_entry;
  // Commands waiting for their turn; the next leaves only when p_curr_cmd is null.
  BUFFER_Q cmd_q;
  // Messages sent ahead of commands; they do not wait for an outstanding command, and are dropped
  // when the channel is flushed.
  BUFFER_Q rsp_q;
  tAVDT_CTRL_CBACK* proc_cback;
  // Receives connect and disconnect reports; while it is null, the layer-wide callback in avdt_cb
  // stands in.
  tAVDT_CTRL_CBACK* p_conn_cback;
  // The requester's result buffer, an endpoint array for discover or a configuration for
  // get-capabilities. It is untyped, so the procedure in progress decides how it is read.
  void* p_proc_data;
  // Copy of the command awaiting its response. It blocks the next command, names the streams a
  // start or suspend response refers to, and is the source for a resend.
  BT_HDR* p_curr_cmd;
  // Message only partly handed to L2CAP. Passing null to avdt_msg_send goes on with it, and
  // nothing else may be sent in between.
  BT_HDR* p_curr_msg;
  // Message partly received; a flush frees it, since its remaining packets can no longer arrive.
  BT_HDR* p_rx_msg;
  UINT8 allocated;
  UINT8 state;
  UINT8 ll_opened;
  // Set while a discover or get-capabilities procedure runs, and cleared just before its callback
  // is called.
  UINT8 proc_busy;
  UINT8 proc_param;
  UINT8 cong;
  UINT8 label;
  // Asks for the channel to be opened again once it has closed; used up by the close that follows.
  UINT8 reconn;
  // Timeouts of the outstanding command, compared with AVDT_RET_MAX.
  UINT8 ret_count;
} tAVDT_CCB;

// Signature shared by all channel actions, so that they fit one table. The data may be null, as
// with AVDT_CCB_UL_OPEN_EVT, so an action may read it only when its events are sure to carry it.
typedef void (*tAVDT_CCB_ACTION)(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);

// ---- Stream control block ----
#define AVDT_SCB_IDLE_ST 0
#define AVDT_SCB_CONF_ST 1
#define AVDT_SCB_OPENING_ST 2
#define AVDT_SCB_OPEN_ST 3
#define AVDT_SCB_STREAM_ST 4
#define AVDT_SCB_CLOSING_ST 5

// Reasons for opening or closing a stream's channel. The odd values mean the initiator here,
// whereas AVDT_INT is 0, so the two sets must not be mixed.
#define AVDT_CLOSE_ACP 0
#define AVDT_CLOSE_INT 1
#define AVDT_OPEN_ACP 2
#define AVDT_OPEN_INT 3

// Events of the stream machine. Start and suspend have no API entries because one such command can
// name several streams; the channel machine handles it and passes the outcome to each stream. The
// last entry is the number of events, 48.
enum {
  AVDT_SCB_API_REMOVE_EVT,
  AVDT_SCB_API_WRITE_REQ_EVT,
  AVDT_SCB_API_GETCONFIG_REQ_EVT,
  AVDT_SCB_API_DELAY_RPT_REQ_EVT,
  AVDT_SCB_API_SETCONFIG_REQ_EVT,
  AVDT_SCB_API_OPEN_REQ_EVT,
  AVDT_SCB_API_CLOSE_REQ_EVT,
  AVDT_SCB_API_RECONFIG_REQ_EVT,
  AVDT_SCB_API_SECURITY_REQ_EVT,
  AVDT_SCB_API_ABORT_REQ_EVT,
  AVDT_SCB_API_GETCONFIG_RSP_EVT,
  AVDT_SCB_API_SETCONFIG_RSP_EVT,
  AVDT_SCB_API_SETCONFIG_REJ_EVT,
  AVDT_SCB_API_OPEN_RSP_EVT,
  AVDT_SCB_API_CLOSE_RSP_EVT,
  AVDT_SCB_API_RECONFIG_RSP_EVT,
  AVDT_SCB_API_SECURITY_RSP_EVT,
  AVDT_SCB_API_ABORT_RSP_EVT,
  AVDT_SCB_MSG_SETCONFIG_CMD_EVT,
  AVDT_SCB_MSG_GETCONFIG_CMD_EVT,
  AVDT_SCB_MSG_OPEN_CMD_EVT,
  // Raised for start, as its neighbour is for suspend, after the response to the peer has been
  // sent.
  AVDT_SCB_MSG_START_CMD_EVT,
  AVDT_SCB_MSG_SUSPEND_CMD_EVT,
  AVDT_SCB_MSG_CLOSE_CMD_EVT,
  AVDT_SCB_MSG_ABORT_CMD_EVT,
  AVDT_SCB_MSG_RECONFIG_CMD_EVT,
  AVDT_SCB_MSG_SECURITY_CMD_EVT,
  AVDT_SCB_MSG_DELAY_RPT_CMD_EVT,
  AVDT_SCB_MSG_DELAY_RPT_RSP_EVT,
  AVDT_SCB_MSG_SETCONFIG_RSP_EVT,
  AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
  AVDT_SCB_MSG_OPEN_RSP_EVT,
  AVDT_SCB_MSG_START_RSP_EVT,
  AVDT_SCB_MSG_SUSPEND_RSP_EVT,
  AVDT_SCB_MSG_CLOSE_RSP_EVT,
  AVDT_SCB_MSG_ABORT_RSP_EVT,
  AVDT_SCB_MSG_RECONFIG_RSP_EVT,
  AVDT_SCB_MSG_SECURITY_RSP_EVT,
  AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
  AVDT_SCB_MSG_OPEN_REJ_EVT,
  // Comes from the peer's reject or from a failed local check before anything was sent; err_code
  // and err_param tell what went wrong.
  AVDT_SCB_MSG_START_REJ_EVT,
  AVDT_SCB_MSG_SUSPEND_REJ_EVT,
  AVDT_SCB_TC_TOUT_EVT,
  AVDT_SCB_TC_OPEN_EVT,
  AVDT_SCB_TC_CLOSE_EVT,
  AVDT_SCB_TC_CONG_EVT,
  AVDT_SCB_TC_DATA_EVT,
  // The signalling channel is gone. Raised for each allocated stream of the channel after the
  // pending commands have failed.
  AVDT_SCB_CC_CLOSE_EVT,
  AVDT_SCB_NUM_EVTS
};

typedef struct {
  BT_HDR* p_buf;
  UINT32 time_stamp;
  BUFFER_Q frag_q;
  UINT8* p_data;
  UINT32 data_len;
  UINT8 m_pt;
} tAVDT_MEDIA_WRITE;
typedef tAVDT_MEDIA_WRITE tAVDT_SCB_APIWRITE;

typedef struct {
  UINT8 old_tc_state;
  UINT8 tcid;
  UINT8 type;
} tAVDT_SCB_TC_CLOSE;

// The message header is the first member, so within the event union it lies at the same address as
// msg.
typedef struct {
  tAVDT_SIG_MSG hdr;  // peer_mtu and lcid carried here
  UINT8 type;
} tAVDT_SCB_TC_OPEN;

// The channel code casts a plain tAVDT_SIG_MSG to this union. Such an event holds nothing beyond
// msg, so its handler must not read another, larger member.
typedef union {
  tAVDT_SIG_MSG msg;
  tAVDT_MEDIA_WRITE apiwrite;
  tAVDT_SCB_TC_CLOSE close;
  tAVDT_SCB_TC_OPEN open;
  BT_HDR* p_pkt;
  UINT8 llcong;
} tAVDT_SCB_EVT;

typedef struct {
  // What the stream was registered with; cs.cfg is handed out as its capabilities when the peer
  // asks.
  tAVDT_CS cs;
  tAVDT_CFG curr_cfg;
  tAVDT_CFG req_cfg;
  TIMER_LIST_ENT timer_entry;
  BT_HDR* p_pkt;
  // The channel the stream runs over. An allocated stream pointing at a channel keeps that channel
  // from going idle.
  tAVDT_CCB* p_ccb;
  UINT16 media_seq;
  UINT8 allocated;
  // Reported to the peer in the discover response.
  UINT8 in_use;
  UINT8 role;
  UINT8 remove;
  UINT8 state;
  // The peer's number for its end of the stream. It differs from the local handle, which is why
  // lists are translated before a start or suspend is sent.
  UINT8 peer_seid;
  UINT8 curr_evt;
  UINT8 cong;
  UINT8 close_code;
  BUFFER_Q frag_q;
  UINT32 frag_off;
  UINT32 frag_org_len;
  UINT8* p_next_frag;
  UINT8* p_media_buf;
  UINT32 media_buf_len;
} tAVDT_SCB;

typedef void (*tAVDT_SCB_ACTION)(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);

// avdt_scb_verify checks.
#define AVDT_VERIFY_OPEN 0
// The check depends on who asks: a local start uses OPEN and a local suspend STREAMING, while the
// peer's commands use START and SUSPEND.
#define AVDT_VERIFY_STREAMING 1
#define AVDT_VERIFY_SUSPEND 2
#define AVDT_VERIFY_START 3

// ---- The layer's control block ----
typedef struct {
  // The user's registration; its idle_tout and ret_tout set the channel timers.
  tAVDT_REG rcb;
  tAVDT_CCB ccb[AVDT_NUM_LINKS];
  // Fixed array, so at most AVDT_NUM_SEPS streams exist. Lists of handles throughout the layer are
  // cut to that size.
  tAVDT_SCB scb[AVDT_NUM_SEPS];
  tAVDT_AD ad;
  const tAVDT_CCB_ACTION* p_ccb_act;
  const tAVDT_SCB_ACTION* p_scb_act;
  tAVDT_CTRL_CBACK* p_conn_cback;
  UINT8 trace_level;
} tAVDT_CB;
extern tAVDT_CB avdt_cb;

// ---- Channel blocks (avdt_ccb.cc, avdt_ccb_act.cc) ----
void avdt_ccb_init(void);
// Actions may call this again from within, as the discover handler does to have its response sent,
// so an action must not count on the channel being unchanged afterwards.
void avdt_ccb_event(tAVDT_CCB* p_ccb, UINT8 event, tAVDT_CCB_EVT* p_data);
tAVDT_CCB* avdt_ccb_by_bd(const BD_ADDR bd_addr);
tAVDT_CCB* avdt_ccb_alloc(const BD_ADDR bd_addr);
void avdt_ccb_dealloc(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
UINT8 avdt_ccb_to_idx(tAVDT_CCB* p_ccb);
tAVDT_CCB* avdt_ccb_by_idx(UINT8 idx);
// The actions declared below share one signature so that they can stand in this table; an entry's
// position is its identity, so reordering changes what runs.
extern const tAVDT_CCB_ACTION avdt_ccb_action[];
// Event whose action runs (ll_opened tells an open channel from a request).
extern UINT8 avdt_ccb_curr_evt;

void avdt_ccb_chan_open(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_chan_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_chk_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_clear_cmds(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_cmd_fail(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_free_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_cong_state(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_ret_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_msg(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_set_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_clr_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_chk_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_chk_timer(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_set_conn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_set_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_do_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_ll_closed(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_ll_opened(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
// Reports a failed command of the signal to its requester: the channel or
// stream event its reject maps to, with the error.
void avdt_ccb_fail_sig(tAVDT_CCB* p_ccb, UINT8 sig_id, const UINT8* p_handles, UINT8 num,
                       UINT8 err_code);

// ---- Stream blocks (avdt_scb.cc, avdt_scb_act.cc, avdt_media.cc) ----
void avdt_scb_init(void);
void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, tAVDT_SCB_EVT* p_data);
tAVDT_SCB* avdt_scb_alloc(tAVDT_CS* p_cs);
void avdt_scb_dealloc(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
UINT8 avdt_scb_to_hdl(tAVDT_SCB* p_scb);
// Callers must check for null, as a handle may name no stream.
tAVDT_SCB* avdt_scb_by_hdl(UINT8 hdl);
// Returns 0 when every listed stream passes the check, otherwise the SEID that failed, with the
// reason in p_err_code.
UINT8 avdt_scb_verify(tAVDT_CCB* p_ccb, UINT8 state, UINT8* p_seid, UINT16 num_seid,
                      UINT8* p_err_code);
// Replaces the local handles by the peers' SEIDs in place, so a caller that still needs the
// handles must copy them first.
void avdt_scb_peer_seid_list(tAVDT_SIG_MSG* p_msg);
UINT32 avdt_scb_gen_ssrc(tAVDT_SCB* p_scb);
extern const tAVDT_SCB_ACTION avdt_scb_action[];

void avdt_scb_hdl_abort_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_abort_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_close_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_close_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_getconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_getconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_open_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_open_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_open_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_drop_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_reconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_reconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_security_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_security_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_setconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_setconfig_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_setconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_start_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_start_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_suspend_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_suspend_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_tc_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_tc_close_sto(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_tc_open(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_tc_open_sto(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_delay_rpt_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_delay_rpt_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_delay_rpt_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_hdl_write_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_abort_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_abort_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_close_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_stream_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_close_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_getconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_getconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_open_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_open_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_reconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_reconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_security_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_security_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_setconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_setconfig_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_setconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_snd_tc_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_cb_err(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_cong_state(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_rej_state(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_rej_in_use(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_rej_not_in_use(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_set_remove(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_free_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_clr_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_chk_snd_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_tc_timer(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
void avdt_scb_clr_vars(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data);
// Media path helpers.
void avdt_scb_queue_frags(tAVDT_SCB* p_scb, UINT8** pp_data, UINT32* p_data_len, BUFFER_Q* pq);
UINT8* avdt_scb_hdl_report(tAVDT_SCB* p_scb, UINT8* p, UINT16 len);
BT_HDR* avdt_scb_bld_report(tAVDT_SCB* p_scb, UINT8 type, tAVDT_REPORT_DATA* p_data,
                            UINT16 buf_len);

// ---- Messages (avdt_msg.cc) ----
void avdt_msg_send_cmd(tAVDT_CCB* p_ccb, void* p_scb, UINT8 sig_id, tAVDT_SIG_MSG* p_params);
void avdt_msg_send_rsp(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_SIG_MSG* p_params);
void avdt_msg_send_rej(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_SIG_MSG* p_params);
void avdt_msg_send_grej(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_SIG_MSG* p_params);
// Takes a new message, or null to go on with the one in p_curr_msg. A true result tells the caller
// to stop sending for now.
BOOLEAN avdt_msg_send(tAVDT_CCB* p_ccb, BT_HDR* p_msg);
BT_HDR* avdt_msg_asmbl(tAVDT_CCB* p_ccb, BT_HDR* p_buf);
void avdt_msg_ind(tAVDT_CCB* p_ccb, BT_HDR* p_buf);
UINT8 avdt_msg_prs_cfg(tAVDT_CFG* p_cfg, const UINT8* p, UINT16 len, UINT8* p_elem, UINT8 sig_id);
// The double pointer lets the builder leave the caller's write position behind the last byte
// written.
void avdt_msg_bld_cfg(UINT8** p, const tAVDT_CFG* p_cfg);
// A pool-2 buffer for a message. Test switch: when avdt_buf_fail_after is
// n >= 0, n more requests succeed and the one after fails.
BT_HDR* avdt_msg_getbuf(void);
extern INT16 avdt_buf_fail_after;
// Fails the outstanding command of the channel; queued ones are reached by making them p_curr_cmd
// first.
void avdt_msg_cmd_fail(tAVDT_CCB* p_ccb, UINT8 err_code);

// ---- Adaptation layer (avdt_ad.cc, avdt_l2c.cc) ----
void avdt_ad_init(void);
UINT8 avdt_ad_type_to_tcid(UINT8 type, tAVDT_SCB* p_scb);
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB* p_ccb, UINT8 state);
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_lcid(UINT16 lcid);
tAVDT_TC_TBL* avdt_ad_tc_tbl_alloc(tAVDT_CCB* p_ccb);
UINT8 avdt_ad_tc_tbl_to_idx(tAVDT_TC_TBL* p_tbl);
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb);
void avdt_ad_tc_close_ind(tAVDT_TC_TBL* p_tbl, UINT16 reason);
void avdt_ad_tc_open_ind(tAVDT_TC_TBL* p_tbl);
void avdt_ad_tc_cong_ind(tAVDT_TC_TBL* p_tbl, BOOLEAN is_congested);
void avdt_ad_tc_data_ind(tAVDT_TC_TBL* p_tbl, BT_HDR* p_buf);
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, BT_HDR* p_buf);
// For AVDT_CHAN_SIG the stream is null, since that channel belongs to the link.
void avdt_ad_open_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, UINT8 role);
void avdt_ad_close_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb);
void avdt_l2c_send_cfg(tAVDT_TC_TBL* p_tbl);
void avdt_ad_set_lcid(tAVDT_TC_TBL* p_tbl, UINT16 lcid);
extern const tL2CAP_APPL_INFO avdt_l2c_appl;
