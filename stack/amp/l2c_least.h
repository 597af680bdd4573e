// The L2CAP channel API the channel-manager front end calls: records and
// functions. Until the L2CAP layer's header provides them they are declared
// here, and l2c_least.cc holds weak forms that refuse every request.
#pragma once
#include "gki_api.h"
#include "l2c_api.h"

#ifndef L2CAP_MIN_OFFSET
#define L2CAP_MIN_OFFSET 13  // headroom for HCI and L2CAP headers
#endif
#ifndef L2CAP_AMP_SIGNAL_CID
#define L2CAP_AMP_SIGNAL_CID 3
#endif

// Channel moves are answered through these (high-speed channels only).
BOOLEAN L2CA_AmpMoveChanRsp(UINT16 lcid, UINT16 result);
BOOLEAN L2CA_AmpMoveChanCfm(UINT16 lcid, UINT16 result);

#ifndef L2CAP_MTU_SIZE  // the L2CAP layer's own declarations are not there yet
#define L2CAP_DEFAULT_MTU 672
#define L2CAP_MTU_SIZE 1691

#define L2CAP_CONN_OK 0
#define L2CAP_CONN_PENDING 1
#define L2CAP_CONN_NO_PSM 2
#define L2CAP_CONN_SECURITY_BLOCK 3
#define L2CAP_CONN_NO_RESOURCES 4

#define L2CAP_CFG_OK 0

#define L2CAP_FCR_BASIC_MODE 0x00
#define L2CAP_FCR_ERTM_MODE 0x03
#define L2CAP_FCR_STREAM_MODE 0x04
#define L2CAP_FCR_CHAN_OPT_BASIC 0x01
#define L2CAP_FCR_CHAN_OPT_ERTM 0x08
#define L2CAP_FCR_CHAN_OPT_STREAM 0x10

#define L2CAP_DW_FAILED 0
#define L2CAP_DW_SUCCESS 1
#define L2CAP_DW_CONGESTED 2

typedef struct {
  UINT8 qos_flags;
  UINT8 service_type;
  UINT32 token_rate;
  UINT32 token_bucket_size;
  UINT32 peak_bandwidth;
  UINT32 latency;
  UINT32 delay_variation;
} FLOW_SPEC;

typedef struct {
  UINT8 mode;
  UINT8 tx_win_sz;
  UINT8 max_transmit;
  UINT16 rtrans_tout;
  UINT16 mon_tout;
  UINT16 mps;
} tL2CAP_FCR_OPTS;
typedef tL2CAP_FCR_OPTS tL2CAP_FCR_PARAMS;

typedef struct {
  UINT8 id;
  UINT8 stype;
  UINT16 max_sdu_size;
  UINT32 sdu_inter_time;
  UINT32 access_latency;
  UINT32 flush_timeout;
} tHCI_EXT_FLOW_SPEC;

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
  UINT16 flags;
} tL2CAP_CFG_INFO;
typedef tL2CAP_CFG_INFO tL2CAP_CONFIG_PARAMS;

typedef struct {
  UINT8 preferred_mode;
  UINT8 allowed_modes;
  UINT8 user_rx_pool_id;
  UINT8 user_tx_pool_id;
  UINT8 fcr_rx_pool_id;
  UINT8 fcr_tx_pool_id;
} tL2CAP_ERTM_INFO;
typedef tL2CAP_ERTM_INFO tL2CAP_ERTM_SETUP;

typedef void(tL2CA_CONNECT_IND_CB)(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
typedef void(tL2CA_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_CONNECT_PND_CB)(UINT16 lcid);
typedef void(tL2CA_CONFIG_IND_CB)(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg);
typedef void(tL2CA_CONFIG_CFM_CB)(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg);
typedef void(tL2CA_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN ack_needed);
typedef void(tL2CA_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_QOS_VIOLATION_IND_CB)(const BD_ADDR bd_addr);
typedef void(tL2CA_DATA_IND_CB)(UINT16 lcid, BT_HDR* p_buf);
typedef void(tL2CA_CONGESTION_STATUS_CB)(UINT16 lcid, BOOLEAN congested);
typedef void(tL2CA_TX_COMPLETE_CB)(UINT16 lcid, UINT16 num_sdu);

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

// High-speed channel callbacks, in L2CAP's order.
typedef void(tL2CA_AMP_CREATE_IND_CB)(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id,
                                      UINT8 ctrl_id);
typedef void(tL2CA_AMP_CREATE_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_AMP_MOVE_IND_CB)(UINT16 lcid, UINT8 ctrl_id);
typedef void(tL2CA_AMP_MOVE_RSP_CFM_CB)(UINT16 lcid, UINT16 result, BOOLEAN is_rsp);
typedef void(tL2CA_AMP_MOVE_CFM_RSP_CB)(UINT16 lcid);
typedef BOOLEAN(tL2CA_AMP_EXT_FLOW_CB)(UINT16 lcid, tHCI_EXT_FLOW_SPEC* p_spec);
typedef struct {
  tL2CA_AMP_CREATE_IND_CB* pL2CA_AmpCreateInd_Cb;
  tL2CA_AMP_CREATE_CFM_CB* pL2CA_AmpCreateCfm_Cb;
  tL2CA_AMP_MOVE_IND_CB* pL2CA_AmpMoveInd_Cb;
  tL2CA_AMP_MOVE_RSP_CFM_CB* pL2CA_AmpMoveRspCfm_Cb;
  tL2CA_AMP_MOVE_CFM_RSP_CB* pL2CA_AmpMoveCfmRsp_Cb;
  tL2CA_AMP_EXT_FLOW_CB* pL2CA_AmpExtFlow_Cb;
} tL2CAP_AMP_CBACKS;

typedef void(tL2CA_FIXED_CHNL_CB)(const BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason);
typedef void(tL2CA_FIXED_DATA_CB)(const BD_ADDR bd_addr, BT_HDR* p_buf);

UINT16 L2CA_Register(UINT16 psm, const tL2CAP_APPL_INFO* p_cb_info);
void L2CA_Deregister(UINT16 psm);
UINT16 L2CA_ErtmConnectReq(UINT16 psm, const BD_ADDR p_bd_addr,
                           const tL2CAP_ERTM_INFO* p_ertm_info);
BOOLEAN L2CA_ErtmConnectRsp(const BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result,
                            UINT16 status, const tL2CAP_ERTM_INFO* p_ertm_info);
BOOLEAN L2CA_ConnectRsp(const BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status);
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CONFIG_PARAMS* p_cfg);
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CONFIG_PARAMS* p_cfg);
BOOLEAN L2CA_DisconnectReq(UINT16 cid);
BOOLEAN L2CA_DisconnectRsp(UINT16 cid);
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data);
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global);
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR bd_addr, UINT16 timeout);
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, const BD_ADDR bd_addr);
BOOLEAN L2CA_SendFixedChnlData(UINT16 fixed_cid, const BD_ADDR rem_bda, BT_HDR* p_buf);
BOOLEAN L2CA_AmpRegister(const tL2CAP_AMP_CBACKS* p_cbacks, tL2CA_FIXED_CHNL_CB* p_conn_cb,
                         tL2CA_FIXED_DATA_CB* p_data_cb);
#endif
