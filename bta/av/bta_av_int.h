// AV module internals: control blocks, events and the actions shared by
// the module's files.
#pragma once
#include "avdt_api.h"
#include "bt_trace.h"
#include "bta_av_api.h"
#include "bta_sys_api.h"
#include "sdp_api.h"

extern UINT8 bta_av_trace_level;
// The trace macros differ only in the trace type they pass. Each hands bta_av_trace_level to
// BT_TRACE, so one variable sets the level for the whole module.
#define BTA_AV_TRACE_ERROR(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define BTA_AV_TRACE_WARNING(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define BTA_AV_TRACE_API(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define BTA_AV_TRACE_EVENT(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define BTA_AV_TRACE_DEBUG(...) \
  BT_TRACE(bta_av_trace_level, TRACE_LAYER_AVP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// A function type, not a pointer type, so holders such as p_act in the block below declare a
// pointer to it.
typedef int(tBTA_AV_SBC_ACT)(const void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples,
                             UINT32* p_ret);

typedef struct {
  INT32 cur_pos;
  UINT32 src_sps;
  UINT32 dst_sps;
  tBTA_AV_SBC_ACT* p_act;
  UINT16 bits;
  UINT16 n_channels;
  INT16 worker1;
  INT16 worker2;
  UINT8 div;
} tBTA_AV_SBC_UPS_CB;
extern tBTA_AV_SBC_UPS_CB bta_av_sbc_ups_cb;

// ---- Events ----
enum {
  // Main state machine.
  BTA_AV_API_DISABLE_EVT = 0x1200,
  // Order matters throughout this enum. bta_av_hdl_event picks the receiver by comparing codes
  // against the range limits, so an event put in the wrong group would reach the wrong machine.
  BTA_AV_API_REMOTE_CMD_EVT,
  BTA_AV_API_VENDOR_CMD_EVT,
  BTA_AV_API_VENDOR_RSP_EVT,
  BTA_AV_API_META_EVT,
  BTA_AV_API_RC_CLOSE_EVT,
  BTA_AV_AVRC_OPEN_EVT,
  BTA_AV_AVRC_MSG_EVT,
  BTA_AV_AVRC_NONE_EVT,
  // Stream state machine.
  BTA_AV_API_OPEN_EVT,  // 0x1209
  BTA_AV_API_CLOSE_EVT,
  // Start and stop must stay adjacent and in the same order as BTA_AV_API_START_EVT and
  // BTA_AV_API_STOP_EVT, because bta_av_api_to_ssm translates by distance: 0x1237 becomes 0x120B
  // and 0x1238 becomes 0x120C.
  BTA_AV_AP_START_EVT,
  BTA_AV_AP_STOP_EVT,
  BTA_AV_API_RECONFIG_EVT,
  BTA_AV_API_PROTECT_REQ_EVT,
  BTA_AV_API_PROTECT_RSP_EVT,
  BTA_AV_API_RC_OPEN_EVT,
  BTA_AV_SRC_DATA_READY_EVT,
  BTA_AV_CI_SETCONFIG_OK_EVT,
  BTA_AV_CI_SETCONFIG_FAIL_EVT,
  BTA_AV_SDP_DISC_OK_EVT,
  BTA_AV_SDP_DISC_FAIL_EVT,
  BTA_AV_STR_DISC_OK_EVT,
  BTA_AV_STR_DISC_FAIL_EVT,
  BTA_AV_STR_GETCAP_OK_EVT,
  BTA_AV_STR_GETCAP_FAIL_EVT,
  BTA_AV_STR_OPEN_OK_EVT,
  BTA_AV_STR_OPEN_FAIL_EVT,
  BTA_AV_STR_START_OK_EVT,
  BTA_AV_STR_START_FAIL_EVT,
  BTA_AV_STR_CLOSE_EVT,
  BTA_AV_STR_CONFIG_IND_EVT,
  BTA_AV_STR_SECURITY_IND_EVT,
  BTA_AV_STR_SECURITY_CFM_EVT,
  BTA_AV_STR_WRITE_CFM_EVT,
  BTA_AV_STR_SUSPEND_CFM_EVT,
  BTA_AV_STR_RECONFIG_CFM_EVT,
  // Also used to come back to a stream after a role switch that could not be started, see
  // bta_av_switch_if_needed.
  BTA_AV_AVRC_TIMER_EVT,
  BTA_AV_AVDT_CONNECT_EVT,
  BTA_AV_AVDT_DISCONNECT_EVT,
  BTA_AV_ROLE_CHANGE_EVT,
  BTA_AV_AVDT_DELAY_RPT_EVT,
  BTA_AV_ACP_CONNECT_EVT,  // 0x122A
  // Outside any state machine.
  BTA_AV_API_ENABLE_EVT,  // 0x122B
  // From the enable event on, each code indexes bta_av_nsm_act by its distance from 0x122B, so a
  // new event needs a table entry at the matching place.
  BTA_AV_API_REGISTER_EVT,
  BTA_AV_API_DEREGISTER_EVT,
  BTA_AV_API_DISCONNECT_EVT,
  BTA_AV_CI_SRC_DATA_READY_EVT,
  BTA_AV_SIG_CHG_EVT,
  BTA_AV_SIG_TIMER_EVT,
  BTA_AV_SDP_AVRC_DISC_EVT,
  BTA_AV_AVRC_CLOSE_EVT,
  BTA_AV_CONN_CHG_EVT,
  BTA_AV_DEREG_COMP_EVT,
  BTA_AV_AVDT_RPT_CONN_EVT,
  BTA_AV_API_START_EVT,
  BTA_AV_API_STOP_EVT,  // 0x1238
};
// Codes below this limit go to the main machine. Those from here up to the last stream event need
// a valid stream handle in layer_specific, or they are dropped.
#define BTA_AV_FIRST_SSM_EVT BTA_AV_API_OPEN_EVT
#define BTA_AV_LAST_SSM_EVT BTA_AV_ACP_CONNECT_EVT
#define BTA_AV_FIRST_NSM_EVT BTA_AV_API_ENABLE_EVT
#define BTA_AV_LAST_EVT BTA_AV_API_STOP_EVT
// Pins the last stream code and the last code of all, so an event added or removed without
// updating these values stops the build.
static_assert(BTA_AV_ACP_CONNECT_EVT == 0x122A && BTA_AV_API_STOP_EVT == 0x1238, "event codes");

// Stream masks are UINT8 and links set bit 1 << shdl, so the number of streams is bounded by the
// mask width as well as by the arrays sized with it.
#define BTA_AV_NUM_STRS 2
#define BTA_AV_NUM_RCB 4
// bta_av_sig_chg uses a link's index to pick the stream in the same slot, so this must not exceed
// BTA_AV_NUM_STRS.
#define BTA_AV_NUM_LINKS 2
#define BTA_AV_MAX_SEPS 2
#define BTA_AV_NUM_SEPS 20
#define BTA_AV_RC_HANDLE_NONE 255
// The low six bits of a handle hold the stream number, counted from 1; the bits above hold the
// channel. A value of 0 after masking means no stream.
#define BTA_AV_HNDL_MSK 0x3F
// Takes the zero-based slot (hdi), not the handle: slot 1 gives 0x02. The conn_msk of a link is
// different, as it sets the bit of the one-based number, 0x04 for the same stream.
#define BTA_AV_HNDL_TO_MSK(h) ((UINT8)(1 << (h)))
#define BTA_AV_RC_ROLE_INT 0
#define BTA_AV_RC_ROLE_ACP 1
#define BTA_AV_RC_SRCH_ONLY 0xC0
// One past the real links, whose lidx values are 1 and 2. It corresponds to the extra last entry
// of the lcb array.
#define BTA_AV_RC_LIDX_ONLY 3  // lidx of the remote-control-only link
#define BTA_AV_RCB_ACP 0x10
#define BTA_AV_RCB_CONN 0x20
#define BTA_AV_DISC_BUF_SIZE 1000
#define BTA_AV_MAX_PROT_DATA 400
#define BTA_AV_SERVICE_NAME_LEN 35

// Stream states.
#define BTA_AV_INIT_SST 0
#define BTA_AV_INCOMING_SST 1
#define BTA_AV_OPENING_SST 2
#define BTA_AV_OPEN_SST 3
#define BTA_AV_RCFG_SST 4
#define BTA_AV_CLOSING_SST 5

// role bits
#define BTA_AV_ROLE_AD_ACP 0x01
#define BTA_AV_ROLE_START_INT 0x10
#define BTA_AV_ROLE_SUSPEND 0x20
#define BTA_AV_ROLE_SUSPEND_OPT 0x40
// wait bits
#define BTA_AV_WAIT_ACP_CAPS_ON 0x01
#define BTA_AV_WAIT_ACP_CAPS_STARTED 0x02
#define BTA_AV_WAIT_ROLE_SW_RES_OPEN 0x04
#define BTA_AV_WAIT_ROLE_SW_RES_START 0x08
#define BTA_AV_WAIT_ROLE_SW_STARTED 0x10
#define BTA_AV_WAIT_ROLE_SW_RETRY 0x20
#define BTA_AV_WAIT_CHECK_RC 0x40
#define BTA_AV_WAIT_ROLE_SW_FAILED 0x80
// The union of the four role-switch bits 0x04, 0x08, 0x10 and 0x20. The failed bit 0x80 is not
// included, so clearing with this mask leaves it set.
#define BTA_AV_WAIT_ROLE_SW_BITS 0x3C
// q_tag
#define BTA_AV_Q_TAG_OPEN 1
#define BTA_AV_Q_TAG_START 2
#define BTA_AV_Q_TAG_STREAM 3
// coll_mask
#define BTA_AV_COLL_INC_TMR 0x01
// Marks that open_api holds an open request to be sent again when the acceptor timer expires with
// the stream still incoming.
#define BTA_AV_COLL_API_CALLED 0x02
// Role-switch results carried in an open request or in a start message.
#define BTA_AV_RS_NONE 0
#define BTA_AV_RS_OK 1
#define BTA_AV_RS_FAIL 2
#define BTA_AV_RS_DONE 3

#define BTA_AV_RC_OPEN_TIMER_MS 3500
#define BTA_AV_CLOSE_REQ_TIME_MS 4000
#define BTA_AV_SIG_TIME_MS 8000
// Time the peer gets, after opening the signalling channel, before bta_av_acp_sig_timer_cback acts
// on this side's behalf.
#define BTA_AV_ACP_SIG_TIME_MS 2000
#define BTA_AV_RS_TIME_MS 1000
#define BTA_AV_RECONFIG_RETRY 6
#define BTA_AV_QUEUE_DATA_CHK_NUM 5  // L2CAP buffers above which the media waits
#define L2CAP_FLUSH_CHANS_ALL 0xFFFF

// ---- Messages ----
typedef struct {
  BT_HDR hdr;
  tBTA_AV_CBACK* p_cback;
  UINT16 features;
  UINT8 sec_mask;
} tBTA_AV_API_ENABLE;
typedef struct {
  BT_HDR hdr;
  char service_name[BTA_AV_SERVICE_NAME_LEN];
  UINT8 app_id;
} tBTA_AV_API_REG;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 use_rc;
  UINT8 sec_mask;
  // One of the BTA_AV_RS_ values. bta_av_sys_rs_cback fills it in when it sends a saved open
  // request again after a role switch.
  UINT8 switch_res;
} tBTA_AV_API_OPEN;
typedef struct {
  BT_HDR hdr;
  // TRUE asks for a suspend; the SCO callback sets it when a call interrupts a started stream.
  UINT8 suspend;
  UINT8 flush;
} tBTA_AV_API_STOP;
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
} tBTA_AV_API_DISCNT;
typedef struct {
  BT_HDR hdr;
  UINT8* p_data;
  UINT16 len;
  UINT8 error_code;
} tBTA_AV_API_PROTECT;
typedef struct {
  BT_HDR hdr;
  tAVRC_MSG_PASS msg;
  UINT8 label;
} tBTA_AV_API_REMOTE_CMD;
typedef struct {
  BT_HDR hdr;
  tAVRC_MSG_VENDOR msg;
  UINT8 label;
} tBTA_AV_API_VENDOR;
typedef struct {
  BT_HDR hdr;
  UINT8 is_rsp;
  UINT8 label;
  UINT8 code;
  BT_HDR* p_pkt;
} tBTA_AV_API_META;
typedef struct {
  BT_HDR hdr;
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8* p_protect_info;
  UINT8 num_protect;
  UINT8 suspend;
  UINT8 sep_info_idx;
} tBTA_AV_API_RCFG;
typedef struct {
  BT_HDR hdr;
  UINT8 err_code;
  UINT8 category;
  UINT8 num_seid;
  UINT8* p_seid;
  UINT8 recfg_needed;
} tBTA_AV_CI_SETCONFIG;
typedef struct {
  BT_HDR hdr;
  tAVDT_CFG cfg;
  tAVDT_CTRL msg;
  // For signalling changes only this address is filled in; the AVDTP event and its error parameter
  // travel in hdr.layer_specific and hdr.offset.
  BD_ADDR bd_addr;
  UINT8 handle;
  UINT8 avdt_event;
  UINT8 initiator;
} tBTA_AV_STR_MSG;
typedef struct {
  BT_HDR hdr;
  UINT8 handle;
  UINT8 label;
  UINT8 opcode;
  tAVRC_MSG msg;
} tBTA_AV_RC_MSG;
typedef struct {
  BT_HDR hdr;
  BD_ADDR peer_addr;
  UINT8 handle;
} tBTA_AV_RC_CONN_CHG;
typedef struct {
  BT_HDR hdr;
  BD_ADDR peer_addr;
  // One message serves both directions: nonzero for a stream that came up, zero for one that went
  // down.
  UINT8 is_up;
} tBTA_AV_CONN_CHG;
typedef struct {
  BT_HDR hdr;
  UINT8 new_role;
  UINT8 hci_status;
} tBTA_AV_ROLE_RES;
typedef struct {
  BT_HDR hdr;
  UINT16 avdt_version;
} tBTA_AV_SDP_RES;

// Each member begins with a BT_HDR, which is what allows a received BT_HDR pointer to be cast to
// this union. hdr.event decides which member may be read, and a new message type must keep the
// header first.
typedef union {
  BT_HDR hdr;
  tBTA_AV_API_ENABLE api_enable;
  tBTA_AV_API_REG api_reg;
  tBTA_AV_API_OPEN api_open;
  tBTA_AV_API_STOP api_stop;
  tBTA_AV_API_DISCNT api_discnt;
  tBTA_AV_API_PROTECT api_protect;
  tBTA_AV_API_REMOTE_CMD api_remote_cmd;
  tBTA_AV_API_VENDOR api_vendor;
  tBTA_AV_API_META api_meta;
  tBTA_AV_API_RCFG api_reconfig;
  tBTA_AV_CI_SETCONFIG ci_setconfig;
  tBTA_AV_STR_MSG str_msg;
  tBTA_AV_RC_MSG rc_msg;
  tBTA_AV_RC_CONN_CHG rc_conn_chg;
  tBTA_AV_CONN_CHG conn_chg;
  tBTA_AV_ROLE_RES role_res;
  tBTA_AV_SDP_RES sdp_res;
} tBTA_AV_DATA;

// ---- Codec call-outs ----
typedef BOOLEAN (*tBTA_AV_CO_INIT)(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect,
                                   UINT8* p_protect_info, UINT8 index);
typedef void (*tBTA_AV_CO_DISC_RES)(UINT8 hndl, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr);
typedef UINT8 (*tBTA_AV_CO_GETCFG)(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info,
                                   UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                                   UINT8* p_protect_info);
typedef void (*tBTA_AV_CO_SETCFG)(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8 seid,
                                  BD_ADDR addr, UINT8 num_protect, UINT8* p_protect_info);
typedef void (*tBTA_AV_CO_OPEN)(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info, UINT16 mtu);
typedef void (*tBTA_AV_CO_CLOSE)(UINT8 hndl, UINT8 codec_type, UINT16 mtu);
typedef void (*tBTA_AV_CO_START)(UINT8 hndl, UINT8 codec_type);
typedef void (*tBTA_AV_CO_STOP)(UINT8 hndl, UINT8 codec_type);
typedef void* (*tBTA_AV_CO_DATAPATH)(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp);
typedef void (*tBTA_AV_CO_DELAY)(UINT8 hndl, UINT16 delay);
typedef struct {
  // Called with rising index while endpoints are created. A FALSE return ends that loop, so a
  // codec side may offer fewer than BTA_AV_MAX_SEPS.
  tBTA_AV_CO_INIT init;
  tBTA_AV_CO_DISC_RES disc_res;
  tBTA_AV_CO_GETCFG getcfg;
  tBTA_AV_CO_SETCFG setcfg;
  tBTA_AV_CO_OPEN open;
  tBTA_AV_CO_CLOSE close;
  tBTA_AV_CO_START start;
  tBTA_AV_CO_STOP stop;
  tBTA_AV_CO_DATAPATH data;
  tBTA_AV_CO_DELAY delay;
} tBTA_AV_CO_FUNCTS;
// Given by the codec side (the call-outs).
extern const tBTA_AV_CO_FUNCTS bta_av_a2d_cos;
// Called just before the oldest queued audio buffer of a stream is discarded because its queue is
// over the limit.
void bta_av_co_audio_drop(UINT8 hndl);

// ---- Control blocks ----
typedef struct {
  // Handle filled in by AVDT_CreateStream. Entries whose creation was not reached stay zero from
  // the clearing of the stream block.
  UINT8 av_handle;
  UINT8 codec_type;
} tBTA_AV_SEP;

struct tBTA_AV_SCB;
typedef void (*tBTA_AV_ACT)(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);

typedef union {
  // Shares storage with the open request, so the queue may be drained only when q_tag is
  // BTA_AV_Q_TAG_STREAM.
  BUFFER_Q a2d;
  tBTA_AV_API_OPEN open;
} tBTA_AV_Q_INFO;

// One registered stream. bta_av_api_register allocates and zeroes it, bta_av_cb.p_scb holds the
// pointer, and bta_av_dereg_comp frees it and clears the slot.
struct tBTA_AV_SCB {
  const tBTA_AV_ACT* p_act_tbl;
  const tBTA_AV_CO_FUNCTS* p_cos;
  tSDP_DISC_DB* p_disc_db;
  tBTA_AV_SEP seps[BTA_AV_MAX_SEPS];
  tAVDT_CFG* p_cap;
  tBTA_AV_Q_INFO q_info;
  tAVDT_SEP_INFO sep_info[BTA_AV_NUM_SEPS];
  tAVDT_CFG cfg;
  // One timer for all of the stream's waits: starting it for a new event cancels the wait before
  // it. It is embedded here, so it must be stopped before the block is freed.
  TIMER_LIST_ENT timer;
  // Zeroed when the connection goes down, so that later role changes for that peer no longer match
  // this stream.
  BD_ADDR peer_addr;
  UINT16 l2c_cid;
  UINT16 stream_mtu;
  UINT16 avdt_version;
  UINT8 sec_mask;
  UINT8 codec_type;
  UINT8 media_type;
  UINT8 cong;
  UINT8 open_status;
  UINT8 chnl;
  UINT8 hndl;
  UINT16 cur_psc_mask;
  UINT8 avdt_handle;
  UINT8 hdi;
  UINT8 num_seps;
  UINT8 num_disc_snks;
  UINT8 sep_info_idx;
  UINT8 sep_idx;
  UINT8 rcfg_idx;
  UINT8 state;
  UINT8 avdt_label;
  UINT8 app_id;
  UINT8 num_recfg;
  UINT8 role;
  UINT8 l2c_bufs;
  UINT8 rc_handle;
  UINT8 use_rc;
  UINT8 started;
  // Not a plain flag: bta_av_conn_chg stores the number of open streams here, to see whether the
  // flush timeout still suits the current count.
  UINT8 co_started;
  UINT8 recfg_sup;
  UINT8 suspend_sup;
  UINT8 deregistering;
  // Records that SCO caused the suspend, so that the end of the call restarts just these streams.
  UINT8 sco_suspend;
  UINT8 coll_mask;
  tBTA_AV_API_OPEN open_api;
  UINT8 wait;
  UINT8 q_tag;
};

typedef struct {
  UINT8 status;
  // BTA_AV_RC_HANDLE_NONE marks an entry without a channel. Zero does not mean none, so clearing
  // the memory is not enough to reset it.
  UINT8 handle;
  // One-based stream number, or 0 when no stream is tied to this control channel.
  UINT8 shdl;
  UINT8 lidx;
  UINT16 peer_features;
} tBTA_AV_RCB;

typedef struct {
  BD_ADDR addr;
  // Bit shdl is set for each stream connected over this link. Zero on a link in use means
  // signalling without a stream, which bta_av_sig_timer reports as pending.
  UINT8 conn_msk;
  UINT8 lidx;
} tBTA_AV_LCB;

typedef struct {
  tBTA_AV_SCB* p_scb[BTA_AV_NUM_STRS];
  tSDP_DISC_DB* p_disc_db;
  tBTA_AV_CBACK* p_cback;
  tBTA_AV_RCB rcb[BTA_AV_NUM_RCB];
  // The last entry is for a peer connected by remote control alone. It has no bit in conn_lcb and
  // bta_av_find_lcb does not search it.
  tBTA_AV_LCB lcb[BTA_AV_NUM_LINKS + 1];
  TIMER_LIST_ENT sig_tmr;
  TIMER_LIST_ENT acp_sig_tmr;
  UINT32 sdp_a2d_handle;
  UINT32 sdp_vdp_handle;
  UINT16 features;
  UINT8 sec_mask;
  UINT8 hndl;
  UINT8 disabling;
  UINT8 disc;
  UINT8 state;
  UINT8 unused;
  UINT8 conn_audio;
  UINT8 conn_video;
  // Bit i says that lcb[i] is in use. An entry whose bit is clear may still hold an old address.
  UINT8 conn_lcb;
  UINT8 audio_open_cnt;
  UINT8 reg_audio;
  UINT8 reg_video;
  UINT8 rc_acp_handle;
  // One-based index into rcb, with 0 for none; subtract 1 before use.
  UINT8 rc_acp_idx;
  // One-based slot of the stream that waits for a role switch, not of the one whose link is
  // switched. Zero means that none waits.
  UINT8 rs_idx;
  UINT8 sco_occupied;
  UINT8 audio_streams;
  UINT8 video_streams;
} tBTA_AV_CB;
extern tBTA_AV_CB bta_av_cb;

typedef struct {
  UINT32 company_id;
  UINT16 avrc_mtu;
  UINT16 avrc_br_mtu;
  UINT16 avrc_ct_cat;
  UINT16 avrc_tg_cat;
  UINT16 sig_mtu;
  UINT16 audio_mtu;
  // Indexed by the open stream count minus 1, so it needs an entry for each count that can occur.
  const UINT16* p_audio_flush_to;
  UINT16 audio_mqs;
  UINT16 video_mtu;
  UINT16 video_flush_to;
  UINT8 avrc_group;
  UINT8 num_co_ids;
  UINT8 num_evt_ids;
  UINT8 rc_pass_rsp;
  const UINT32* p_meta_co_ids;
  const UINT8* p_meta_evt_ids;
  // Video registration is turned down as unsupported while this or p_reg is null.
  const void* p_act_tbl;
  const void* p_reg;
} tBTA_AV_SETTINGS;
extern const tBTA_AV_SETTINGS* p_bta_av_cfg;
extern const UINT16* p_bta_av_rc_id;
extern const UINT16* p_bta_av_rc_id_ac;

// Shared registration of AVDTP, AVCTP and the AVRCP records (modules 18, 19).
void bta_ar_init(void);
void bta_ar_reg_avdt(tAVDT_REG* p_reg, tAVDT_CTRL_CBACK* p_cback, UINT8 sys_id);
void bta_ar_dereg_avdt(UINT8 sys_id);
void bta_ar_avdt_conn(UINT8 sys_id, BD_ADDR bd_addr);
void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id);
void bta_ar_dereg_avct(UINT8 sys_id);
void bta_ar_reg_avrc(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                     UINT16 categories, UINT8 sys_id);
void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id);

// ---- Shared functions ----
BOOLEAN bta_av_hdl_event(BT_HDR* p_msg);
void bta_av_sm_execute(tBTA_AV_CB* p_cb, UINT16 event, tBTA_AV_DATA* p_data);
void bta_av_ssm_execute(tBTA_AV_SCB* p_scb, UINT16 event, tBTA_AV_DATA* p_data);
tBTA_AV_SCB* bta_av_hndl_to_scb(UINT16 handle);
BOOLEAN bta_av_is_scb_opening(tBTA_AV_SCB* p_scb);
BOOLEAN bta_av_is_scb_incoming(tBTA_AV_SCB* p_scb);
BOOLEAN bta_av_is_rcfg_sst(tBTA_AV_SCB* p_scb);
void bta_av_set_scb_sst_init(tBTA_AV_SCB* p_scb);
INT16 bta_av_get_queue_sz(UINT8 hdi);
void bta_av_conn_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data);
void bta_av_proc_stream_evt(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data,
                            int index);
// One callback per stream slot: registration gives AVDTP the entry for the slot, which tells the
// streams' events apart.
extern tAVDT_CTRL_CBACK* const bta_av_dt_cback[BTA_AV_NUM_STRS];
extern const tBTA_AV_ACT bta_av_a2d_action[];
void bta_av_post_scb(tBTA_AV_SCB* p_scb, UINT16 event);  // a bare stream event
void bta_av_start_str_timer(tBTA_AV_SCB* p_scb, UINT16 event, INT32 ms);

UINT16 bta_av_chk_mtu(tBTA_AV_SCB* p_scb);
BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB* p_scb, UINT8 bits);
BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB* p_scb);
void bta_av_restore_switch(void);
void bta_av_stream_chg(tBTA_AV_SCB* p_scb, BOOLEAN started);
void bta_av_dup_audio_buf(tBTA_AV_SCB* p_scb, BT_HDR* p_buf);
void bta_av_conn_chg(tBTA_AV_DATA* p_data);
void bta_av_dereg_comp(tBTA_AV_DATA* p_data);
void bta_av_api_deregister(tBTA_AV_DATA* p_data);
void bta_av_sig_timer(tBTA_AV_DATA* p_data);
tBTA_AV_RCB* bta_av_get_rcb_by_shdl(UINT8 shdl);
// With BTA_AV_LCB_FREE the entry is released but still returned, so the caller can read its
// contents afterwards.
tBTA_AV_LCB* bta_av_find_lcb(const BD_ADDR addr, UINT8 op);
#define BTA_AV_LCB_FREE 0
#define BTA_AV_LCB_FIND 1

// Remote control (main machine).
UINT8 bta_av_rc_create(tBTA_AV_CB* p_cb, UINT8 role, UINT8 shdl, UINT8 lidx);
void bta_av_del_rc(tBTA_AV_RCB* p_rcb);
void bta_av_rc_disc(UINT8 disc);
void bta_av_rc_disc_done(tBTA_AV_DATA* p_data);
void bta_av_rc_closed(tBTA_AV_DATA* p_data);
void bta_av_disable(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);

// Stream actions called from outside the stream machine.
void bta_av_discover_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_str_stopped(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_start_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_chk_2nd_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_do_disc_a2d(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_connect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_cco_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_st_rc_timer(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_str_closed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_start_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
