// L2CAP: registration of PSMs, channels, configuration, data, fixed
// channels and the high-speed controller hooks. Runs in the stack task.
#pragma once
#include "gki_api.h"

// In l2cu_process_peer_cfg_req a larger peer MTU is cut to this value when the request has no FCR
// option: 2000 becomes 1691, while the same 2000 next to an FCR option is kept.
#define L2CAP_MTU_SIZE 1691  // largest basic-mode MTU
#define L2CAP_DEFAULT_MTU 672
// A peer that proposes less, say 40, is refused with 48 as the counter value.
#define L2CAP_MIN_MTU 48
// Stands for "no flush timeout". Our own request drops the flush option when it holds this value
// or 0, and a peer's 0 is countered with it.
#define L2CAP_DEFAULT_FLUSH_TO 0xFFFF
#define L2CAP_DEFAULT_ERM_MPS 1480
#define L2CAP_MPS_OVER_BR_EDR 1679
// Data for a local CID below this goes to the fixed-channel callback by CID, anything else to the
// callback of the registered PSM.
#define L2CAP_BASE_APPL_CID 0x0040
#define L2CAP_SIGNALLING_CID 1
#define L2CAP_CONNECTIONLESS_CID 2
#define L2CAP_FIRST_FIXED_CHNL 3
#define L2CAP_LAST_FIXED_CHNL 6
// Must stay LAST - FIRST + 1 (6 - 3 + 1 = 4): fixed registrations are indexed by CID minus
// L2CAP_FIRST_FIXED_CHNL, so CID 6 uses entry 3.
#define L2CAP_NUM_FIXED_CHNLS 4
#define L2CAP_AMP_CID 3
// Headroom users leave in front of their data for the HCI and L2CAP headers
// and the enhanced control field.
#define L2CAP_MIN_OFFSET 13

// Connect confirmation results.
#define L2CAP_CONN_OK 0
#define L2CAP_CONN_PENDING 1
// Also sent to the peer when the local user does not answer a connect indication before the timer
// ends.
#define L2CAP_CONN_NO_PSM 2
#define L2CAP_CONN_SECURITY_BLOCK 3
#define L2CAP_CONN_NO_RESOURCES 4
#define L2CAP_CONN_AUTH_FAILED 5
#define L2CAP_CONN_NO_LINK 255  // no usable channel mode
// A local result that needs the full 16 bits. It also reaches the disconnect confirmation when the
// link drops or the peer does not answer.
#define L2CAP_CONN_TIMEOUT 0xEEEE

// Configuration results.
#define L2CAP_CFG_OK 0
#define L2CAP_CFG_UNACCEPTABLE_PARAMS 1
#define L2CAP_CFG_FAILED_NO_REASON 2
#define L2CAP_CFG_UNKNOWN_OPTIONS 3
// Not a final answer: the direction it concerns stays unconfigured and the channel stays in CONFIG
// until a later response settles it.
#define L2CAP_CFG_PENDING 4

// L2CA_DataWrite results.
#define L2CAP_DW_FAILED 0
#define L2CAP_DW_SUCCESS 1
#define L2CAP_DW_CONGESTED 2

// Channel modes and the allowed-modes bits.
#define L2CAP_FCR_BASIC_MODE 0x00
#define L2CAP_FCR_ERTM_MODE 0x03
#define L2CAP_FCR_STREAM_MODE 0x04
// Each option bit is 1 shifted by the mode number: basic 1 << 0 = 0x01, ERTM 1 << 3 = 0x08,
// streaming 1 << 4 = 0x10. Together they give the mask 0x19.
#define L2CAP_FCR_CHAN_OPT_BASIC 0x01
#define L2CAP_FCR_CHAN_OPT_ERTM 0x08
#define L2CAP_FCR_CHAN_OPT_STREAM 0x10
#define L2CAP_FCR_CHAN_OPT_ALL_MASK 0x19
#define L2CAP_CFG_FCS_OPT 0x05
#define L2CAP_CFG_FCS_BYPASS 0
#define L2CAP_CFG_FCS_USE 1

#define L2CAP_DEFAULT_POOL 3
#define L2CAP_USE_DEFAULT_POOL 0xFF

// Channel priorities.
#define L2CAP_CHNL_PRIORITY_HIGH 0
#define L2CAP_CHNL_PRIORITY_MEDIUM 1
#define L2CAP_CHNL_PRIORITY_LOW 2
#define L2CAP_NUM_CHNL_PRIORITY 3

// Packet flush flags of L2CA_DataWriteEx.
#define L2CAP_FLUSHABLE_CH_BASED 0
#define L2CAP_FLUSHABLE_PKT 1
#define L2CAP_NON_FLUSHABLE_PKT 2

// Extended features we announce.
#define L2CAP_EXTFEA_ENH_RETRANS 0x00000008
#define L2CAP_EXTFEA_STREAM_MODE 0x00000010
#define L2CAP_EXTFEA_NO_CRC 0x00000020
#define L2CAP_EXTFEA_FIXED_CHNLS 0x00000080
// Sum of the four bits above: 0x08 + 0x10 + 0x20 + 0x80 = 0xB8. A new feature needs its bit added
// here as well.
#define L2CAP_EXTFEA_SUPPORTED_MASK 0x000000B8

// On the air this option is 9 bytes (three single bytes, three 16-bit values). The compiler may
// pad the struct, so the parser fills it field by field and does not copy it whole.
typedef struct {
  UINT8 mode;
  UINT8 tx_win_sz;
  UINT8 max_transmit;
  UINT16 rtrans_tout;
  UINT16 mon_tout;
  UINT16 mps;
} tL2CAP_FCR_OPTS;
typedef tL2CAP_FCR_OPTS tL2CAP_FCR_PARAMS;

// Takes 22 bytes on the air: two single bytes and five 32-bit values.
typedef struct {
  UINT8 qos_flags;
  // A peer value above 2 is refused, with 1 (best effort) as the counter value.
  UINT8 service_type;
  UINT32 token_rate;
  UINT32 token_bucket_size;
  UINT32 peak_bandwidth;
  UINT32 latency;
  UINT32 delay_variation;
} FLOW_SPEC;

// Takes 16 bytes on the air: 1 + 1 + 2 + 4 + 4 + 4.
typedef struct {
  UINT8 id;
  UINT8 stype;
  UINT16 max_sdu_size;
  UINT32 sdu_inter_time;
  UINT32 access_latency;
  UINT32 flush_timeout;
} tHCI_EXT_FLOW_SPEC;

// Serves requests and responses alike. A value counts only when its _present flag is set, and the
// configuration code edits the object in place, so a peer's request turns into the counter
// proposal that is sent back.
typedef struct {
  UINT16 result;
  BOOLEAN mtu_present;
  UINT16 mtu;
  BOOLEAN qos_present;
  FLOW_SPEC qos;
  BOOLEAN flush_to_present;
  UINT16 flush_to;
  BOOLEAN fcr_present;
  tL2CAP_FCR_OPTS fcr;
  BOOLEAN fcs_present;
  UINT8 fcs;
  BOOLEAN ext_flow_spec_present;
  tHCI_EXT_FLOW_SPEC ext_flow_spec;
  UINT16 flags;  // bit 0 continuation
} tL2CAP_CFG_INFO;
typedef tL2CAP_CFG_INFO tL2CAP_CONFIG_PARAMS;

typedef struct {
  // Holds a mode number such as 0x03, whereas allowed_modes holds the shifted option bits such as
  // 0x08; the two cannot be compared directly.
  UINT8 preferred_mode;
  UINT8 allowed_modes;
  UINT8 user_rx_pool_id;
  UINT8 user_tx_pool_id;
  UINT8 fcr_rx_pool_id;
  UINT8 fcr_tx_pool_id;
} tL2CAP_ERTM_INFO;
typedef tL2CAP_ERTM_INFO tL2CAP_ERTM_SETUP;

// The id is the peer's request identifier and has to be handed back in L2CA_ConnectRsp.
typedef void(tL2CA_CONNECT_IND_CB)(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
// On failure the channel has already been released when this runs, so the lcid merely tells the
// user which attempt ended.
typedef void(tL2CA_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_CONNECT_PND_CB)(UINT16 lcid);
// The state machine calls this, the configuration confirmation and, for a peer's disconnect
// request, the disconnect indication without testing the pointer, so a registration has to supply
// them.
typedef void(tL2CA_CONFIG_IND_CB)(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
typedef void(tL2CA_CONFIG_CFM_CB)(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
// With needs_conf TRUE the user owes an L2CA_DisconnectRsp, which L2CAP sends itself if the timer
// ends first. With FALSE the channel is already gone.
typedef void(tL2CA_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN needs_conf);
// The result is 0 when the peer answered or asked to disconnect too, and L2CAP_CONN_TIMEOUT when
// the link or the timer ended the wait.
typedef void(tL2CA_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_QOS_VIOLATION_IND_CB)(BD_ADDR bd_addr);
// The callback takes over p_buf and has to free it; L2CAP frees the buffer itself just when no
// callback is set.
typedef void(tL2CA_DATA_IND_CB)(UINT16 lcid, BT_HDR* p_buf);
typedef void(tL2CA_CONGESTION_STATUS_CB)(UINT16 lcid, BOOLEAN congested);
typedef void(tL2CA_TX_COMPLETE_CB)(UINT16 lcid, UINT16 num_sdu);
typedef void(tL2CA_ECHO_RSP_CB)(UINT16 result);

typedef struct {
  tL2CA_CONNECT_IND_CB* pL2CA_ConnectInd_Cb;
  tL2CA_CONNECT_CFM_CB* pL2CA_ConnectCfm_Cb;
  tL2CA_CONNECT_PND_CB* pL2CA_ConnectPnd_Cb;
  tL2CA_CONFIG_IND_CB* pL2CA_ConfigInd_Cb;
  tL2CA_CONFIG_CFM_CB* pL2CA_ConfigCfm_Cb;
  tL2CA_DISCONNECT_IND_CB* pL2CA_DisconnectInd_Cb;
  tL2CA_DISCONNECT_CFM_CB* pL2CA_DisconnectCfm_Cb;
  tL2CA_QOS_VIOLATION_IND_CB* pL2CA_QoSViolationInd_Cb;
  tL2CA_DATA_IND_CB* pL2CA_DataInd_Cb;
  tL2CA_CONGESTION_STATUS_CB* pL2CA_CongestionStatus_Cb;
  tL2CA_TX_COMPLETE_CB* pL2CA_TxComplete_Cb;
} tL2CAP_APPL_INFO;
typedef tL2CAP_APPL_INFO tL2CAP_APPL_CBACKS;

// Fixed channels.
typedef void(tL2CA_FIXED_CHNL_CB)(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason);
// Ownership of p_buf passes to the callback, as with the data indication of dynamic channels.
typedef void(tL2CA_FIXED_DATA_CB)(BD_ADDR bd_addr, BT_HDR* p_buf);
typedef struct {
  tL2CA_FIXED_CHNL_CB* pL2CA_FixedConn_Cb;
  tL2CA_FIXED_DATA_CB* pL2CA_FixedData_Cb;
  tL2CAP_FCR_OPTS fixed_chnl_opts;
  UINT16 default_idle_tout;
} tL2CAP_FIXED_CHNL_REG;

// High-speed channel manager callbacks.
typedef void(tL2CA_AMP_CREATE_IND_CB)(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id,
                                      UINT8 ctrl_id);
// Takes the place of the connect confirmation for a channel whose controller id is not 0.
typedef void(tL2CA_AMP_CREATE_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_AMP_MOVE_IND_CB)(UINT16 lcid, UINT8 ctrl_id);
// is_rsp is TRUE when the peer answered our move request and FALSE when a move ends with the
// peer's confirmation.
typedef void(tL2CA_AMP_MOVE_RSP_CFM_CB)(UINT16 lcid, UINT16 result, BOOLEAN is_rsp);
typedef void(tL2CA_AMP_MOVE_CFM_RSP_CB)(UINT16 lcid);
typedef BOOLEAN(tL2CA_AMP_EXT_FLOW_CB)(UINT16 lcid, tHCI_EXT_FLOW_SPEC* p_spec);
// One set serves the whole stack, not one per PSM. The state machine tests each pointer it calls
// from here, so a missing one means the event goes unreported.
typedef struct {
  tL2CA_AMP_CREATE_IND_CB* pL2CA_AmpCreateInd_Cb;
  tL2CA_AMP_CREATE_CFM_CB* pL2CA_AmpCreateCfm_Cb;
  tL2CA_AMP_MOVE_IND_CB* pL2CA_AmpMoveInd_Cb;
  tL2CA_AMP_MOVE_RSP_CFM_CB* pL2CA_AmpMoveRspCfm_Cb;
  tL2CA_AMP_MOVE_CFM_RSP_CB* pL2CA_AmpMoveCfmRsp_Cb;
  tL2CA_AMP_EXT_FLOW_CB* pL2CA_AmpExtFlow_Cb;
} tL2CAP_AMP_CBACKS;

void l2c_init(void);
UINT8 L2CA_SetTraceLevel(UINT8 new_level);

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p_cb_info);
void L2CA_Deregister(UINT16 psm);
UINT16 L2CA_AllocatePSM(void);
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR p_bd_addr);
UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR p_bd_addr, const tL2CAP_ERTM_INFO* p_ertm_info);
BOOLEAN L2CA_ConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status);
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            const tL2CAP_ERTM_INFO* p_ertm_info);
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO* p_cfg);
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO* p_cfg);
BOOLEAN L2CA_DisconnectReq(UINT16 cid);
BOOLEAN L2CA_DisconnectRsp(UINT16 cid);
// A buffer that reaches the state machine is either queued or freed there, so the writer must not
// touch it afterwards. Data written before the peer has accepted our configuration is dropped.
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data);
UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR* p_data, UINT16 flags);
UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush);
BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, tL2CAP_CFG_INFO** pp_our_cfg, UINT16* p_our_cfg_bits,
                              tL2CAP_CFG_INFO** pp_peer_cfg, UINT16* p_peer_cfg_bits);
UINT8 L2CA_GetChnlFcrMode(UINT16 lcid);
BOOLEAN L2CA_GetPeerFeatures(const BD_ADDR bd_addr, UINT32* p_ext_feat, UINT8* p_chnl_mask);
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global);
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR bd_addr, UINT16 timeout);
BOOLEAN L2CA_SetFlushTimeout(const BD_ADDR bd_addr, UINT16 flush_tout);
BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable);
BOOLEAN L2CA_SetTxPriority(UINT16 cid, UINT8 priority);
BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, UINT8 tx, UINT8 rx);
UINT8 L2CA_SetDesireRole(UINT8 new_role);
BOOLEAN L2CA_SetAclPriority(const BD_ADDR bd_addr, UINT8 priority);
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled);
BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track);
BOOLEAN L2CA_Ping(const BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB* p_callback);
UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, const BD_ADDR p_bd_addr);

BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, const tL2CAP_FIXED_CHNL_REG* p_freg);
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, const BD_ADDR bd_addr);
BOOLEAN L2CA_SendFixedChnlData(UINT16 fixed_cid, const BD_ADDR rem_bda, BT_HDR* p_buf);
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda);
BOOLEAN L2CA_SetFixedChannelTout(const BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout);

// High-speed controller registration (A2MP on fixed channel 3).
BOOLEAN L2CA_AmpRegister(const tL2CAP_AMP_CBACKS* p_cbacks, tL2CA_FIXED_CHNL_CB* p_conn_cb,
                         tL2CA_FIXED_DATA_CB* p_data_cb);
// Answers to a peer's channel move, while that move is pending (results as on
// the air: 0 success, 1 pending, 2 controller id not supported, ... 6 not
// allowed). A refusal puts the channel back in service on BR/EDR.
BOOLEAN L2CA_AmpMoveChanRsp(UINT16 lcid, UINT16 result);
// The AMP controller (id) L2CAP carries channels on.
BOOLEAN L2CA_AmpAddLc(UINT8 ctrl_id);
// A channel block on no link yet, for a channel that waits for an AMP: its
// CID, 0 when none; given back (mode request copied out when asked).
UINT16 L2CA_ReserveCID(const tL2CAP_ERTM_SETUP* p_ertm);
void L2CA_UnreserveCID(UINT16 lcid, tL2CAP_ERTM_SETUP* p_ertm);
// Create Channel toward the peer's controller (0 = BR/EDR); local CID or 0.
UINT16 L2CA_AmpCreateChannel(UINT16 psm, const BD_ADDR bd_addr, UINT8 rem_ctrl_id,
                             UINT16 reserved_cid, const tL2CAP_ERTM_SETUP* p_ertm);
BOOLEAN L2CA_AmpMoveChannel(UINT16 lcid, UINT8 rem_ctrl_id);
// Puts a channel on a logical link of a local controller (0 = BR/EDR).
BOOLEAN L2CA_AmpAssignment(UINT16 lcid, UINT8 ctrl_id, UINT16 ll_handle);
BOOLEAN L2CA_AmpRemoveChannel(UINT8 ctrl_id, UINT16 ll_handle);
BOOLEAN L2CA_AmpMoveChanCfm(UINT16 lcid, UINT16 result);

// Called by the device manager.
void l2cu_device_reset(void);
BOOLEAN l2c_link_hci_conn_req(const BD_ADDR bd_addr);
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle);
void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding);
void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda);
// Completion callback that the state machine gives to btm_sec_l2cap_access_req, with the channel
// block as p_ref_data. It may run before that call returns.
void l2c_link_sec_comp(const BD_ADDR p_bda, void* p_ref_data, UINT8 status);
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs);
void l2cu_set_non_flushable_pbf(BOOLEAN is_supported);
