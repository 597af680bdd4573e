// What SDP needs of L2CAP and of the device manager's security. Taken from
// the layers' own headers once they provide it; until then declared here
// and given fail-safe forms in sdp_least.cc.
#pragma once
#include "bt_types.h"
#include "l2c_api.h"

#ifndef L2CAP_CONN_OK
#define SDP_L2CAP_LEAST 1
#define L2CAP_CONN_OK 0
#define L2CAP_CONN_PENDING 1
#define L2CAP_CONN_NO_RESOURCES 4
#define L2CAP_CFG_OK 0
#define L2CAP_CFG_UNACCEPTABLE_PARAMS 1
#define L2CAP_CFG_FAILED_NO_REASON 2
#define L2CAP_FCR_BASIC_MODE 0x00
#define L2CAP_FCR_ERTM_MODE 0x03
#define L2CAP_FCR_STREAM_MODE 0x04
#define L2CAP_DW_FAILED 0
#define L2CAP_DW_SUCCESS 1
#define L2CAP_DW_CONGESTED 2
#define L2CAP_DEFAULT_FLUSH_TO 0xFFFF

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

typedef void(tL2CA_CONNECT_IND_CB)(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
typedef void(tL2CA_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_CONNECT_PND_CB)(UINT16 lcid);
typedef void(tL2CA_CONFIG_IND_CB)(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
typedef void(tL2CA_CONFIG_CFM_CB)(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
typedef void(tL2CA_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN ack_needed);
typedef void(tL2CA_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_QOS_VIOLATION_IND_CB)(BD_ADDR bd_addr);
typedef void(tL2CA_DATA_IND_CB)(UINT16 lcid, BT_HDR* p_buf);
typedef void(tL2CA_CONGESTION_STATUS_CB)(UINT16 lcid, BOOLEAN is_congested);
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

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p_cb_info);
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR p_bd_addr);
BOOLEAN L2CA_ConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status);
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO* p_cfg);
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO* p_cfg);
BOOLEAN L2CA_DisconnectReq(UINT16 cid);
BOOLEAN L2CA_DisconnectRsp(UINT16 cid);
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data);
#endif

#ifndef BTM_SEC_NONE
#define BTM_SEC_NONE 0x0000
#endif
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
