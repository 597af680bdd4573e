// Channel-manager front end: upper layers register PSMs and open, configure,
// use and close their L2CAP channels through these calls, which choose the
// controller each channel runs on.
#pragma once
#include "gki_api.h"
#include "l2c_api.h"

// Where a channel may run: 0 BR/EDR only ... 6 high-speed controller only;
// bit 31 allows switching by traffic.
typedef UINT32 tAMP_CRITERIA;
#define AMP_USE_AMP_NEVER 0
#define AMP_USE_AMP_PREFERABLY 2
#define AMP_USE_AMP_ONLY 6
#define AMP_AUTO_SWITCH_ALLOWED 0x80000000u
#define AMP_KEEP_CRITERIA 0xFFFFFFFFu

typedef UINT8 tAMP_CTRLR_ID;
#define AMP_CTRLR_ID_BR_EDR 0
#define AMP_CTRLR_ID_LOCAL_AMP 1

// Service UUID of a channel: length 2, 4 or 16 and the value.
typedef struct {
  UINT16 len;
  union {
    UINT16 uuid16;
    UINT32 uuid32;
    UINT8 uuid128[16];
  } uu;
} tAMP_UUID;

typedef void(tAMP_CONNECT_IND_CB)(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
typedef void(tAMP_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tAMP_CONNECT_PND_CB)(UINT16 lcid);
typedef void(tAMP_CONFIG_IND_CB)(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg);
typedef void(tAMP_CONFIG_CFM_CB)(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg);
typedef void(tAMP_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN ack_needed);
typedef void(tAMP_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tAMP_MOVE_IND_CB)(UINT16 lcid, UINT8 new_ctrl_id);
typedef void(tAMP_MOVE_CFM_CB)(UINT16 lcid, UINT8 result);
typedef void(tAMP_MOVE_CFM_RSP_CB)(UINT16 lcid);
typedef void(tAMP_QOS_VIOLATION_CB)(const BD_ADDR bd_addr);
typedef void(tAMP_DATA_IND_CB)(UINT16 lcid, BT_HDR* p_buf);
typedef void(tAMP_CONGESTION_CB)(UINT16 lcid, BOOLEAN congested);
typedef void(tAMP_TX_COMPLETE_CB)(UINT16 lcid, UINT16 num_sdu);

// Registration record, in slot order; slots 3, 4, 5 and 12 are required,
// an empty slot 0 makes the PSM outgoing-only.
typedef struct {
  tAMP_CONNECT_IND_CB* pAMP_ConnectInd_Cb;
  tAMP_CONNECT_CFM_CB* pAMP_ConnectCfm_Cb;
  tAMP_CONNECT_PND_CB* pAMP_ConnectPnd_Cb;
  tAMP_CONFIG_IND_CB* pAMP_ConfigInd_Cb;
  tAMP_CONFIG_CFM_CB* pAMP_ConfigCfm_Cb;
  tAMP_DISCONNECT_IND_CB* pAMP_DisconnectInd_Cb;
  tAMP_DISCONNECT_CFM_CB* pAMP_DisconnectCfm_Cb;
  tAMP_MOVE_IND_CB* pAMP_MoveInd_Cb;
  void* p_reserved;
  tAMP_MOVE_CFM_CB* pAMP_MoveCfm_Cb;
  tAMP_MOVE_CFM_RSP_CB* pAMP_MoveCfmRsp_Cb;
  tAMP_QOS_VIOLATION_CB* pAMP_QoSViolationInd_Cb;
  tAMP_DATA_IND_CB* pAMP_DataInd_Cb;
  tAMP_CONGESTION_CB* pAMP_CongestionStatus_Cb;
  tAMP_TX_COMPLETE_CB* pAMP_TxComplete_Cb;
} tAMP_APPL_CBACKS;

// Status notification: event 0 (physical-link status, mask bit 0).
#define AMP_STATUS_EVT_PHYS_LINK 0
#define AMP_STATUS_MASK_PHYS_LINK 0x00000001u
// The device application reads a 16-bit flag, then the address.
typedef struct {
  UINT16 phys_link_present;
  BD_ADDR bd_addr;
} tAMP_STATUS_DATA;
static_assert(sizeof(tAMP_STATUS_DATA) == 8, "the status record is 8 bytes");
typedef void(tAMP_STATUS_CBACK)(UINT8 event, tAMP_STATUS_DATA* p_data);

UINT16 AMP_Register(UINT16 psm, tAMP_APPL_CBACKS* p_cb_info, tAMP_CRITERIA criteria);
void AMP_Deregister(UINT16 psm);
UINT16 AMP_ConnectReq(UINT16 psm, const BD_ADDR bd_addr, tL2CAP_ERTM_SETUP* p_ertm_info,
                      const tAMP_UUID* p_uuid);
BOOLEAN AMP_ConnectRsp(const BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                       tL2CAP_ERTM_SETUP* p_ertm_info, const tAMP_UUID* p_uuid);
BOOLEAN AMP_ConfigReq(UINT16 cid, tL2CAP_CONFIG_PARAMS* p_cfg);
BOOLEAN AMP_ConfigRsp(UINT16 cid, tL2CAP_CONFIG_PARAMS* p_cfg);
BOOLEAN AMP_DisconnectReq(UINT16 cid);
BOOLEAN AMP_DisconnectRsp(UINT16 cid);
UINT8 AMP_DataWrite(UINT16 cid, BT_HDR* p_data);
UINT8 AMP_MoveReq(UINT16 cid, tAMP_CRITERIA new_criteria);
void AMP_MoveRsp(UINT16 cid, UINT16 result);
void AMP_MoveCfm(UINT16 cid, UINT16 result);
BOOLEAN AMP_SetNextConnCriteria(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid,
                                tAMP_CRITERIA criteria);
BOOLEAN AMP_ChangeConnCriteria(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid,
                               tAMP_CRITERIA new_criteria);
tAMP_CTRLR_ID AMP_GetCtrlrUsedForConn(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid);
UINT16 AMP_GetMaxPacketSize(const BD_ADDR bd_addr, UINT16 lcid);
void AMP_SetAsThreshold(UINT32 br_edr_threshold, UINT32 amp_threshold);
UINT8 AMP_RegisterForStatusNotif(tAMP_STATUS_CBACK* p_cback, BOOLEAN reg, UINT32 event_mask);
UINT8 AMP_AddAMPCtrlr(UINT8 ctrl_index);
UINT8 AMP_RemoveAMPCtrlr(UINT8 ctrl_index);
UINT8 AMP_SetTraceLevel(UINT8 new_level);

void amp_init(void);
void amp_manager_timeout(TIMER_LIST_ENT* p_tle);
void amp_request_acl_disconn(const BD_ADDR bd_addr);
UINT8 amp_chan_move_req(UINT16 lcid);
// Criteria as a registration or the per-connection map gives it.
tAMP_CRITERIA amp_normalise_criteria(tAMP_CRITERIA criteria);

// Transport of a high-speed controller (none on this host).
UINT8 HCISU_AmpInit(void);
void HCISU_AmpShutdown(UINT8 report);
extern UINT8 amp_trace_level;
