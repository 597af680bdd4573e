// AVCTP: the control channel (PSM 0x17, fragmented to the peer's MTU) and
// the browsing channel (PSM 0x1B, enhanced retransmission) that carry the
// remote-control messages of AVRCP.
#pragma once
#include "bt_types.h"
#include "gki_api.h"

#define AVCT_PSM 0x0017
#define AVCT_BR_PSM 0x001B

#define AVCT_MIN_CONTROL_MTU 48
#define AVCT_MIN_BROWSE_MTU 335

// Results.
#define AVCT_SUCCESS 0
#define AVCT_NO_RESOURCES 1
#define AVCT_BAD_HANDLE 2
#define AVCT_PID_IN_USE 3
#define AVCT_NOT_OPEN 4

// C/R bits of a message.
#define AVCT_CMD 0
#define AVCT_RSP 2
#define AVCT_REJ 3  // response with the invalid-PID bit

// Connection roles.
#define AVCT_INT 0
#define AVCT_ACP 1

// Control bits of a connection (kept by the layer above): bit 2 lets a
// peer's channel in while our own attempt to it is in progress.
#define AVCT_PASSIVE 0x04

// Control events.
#define AVCT_CONNECT_CFM_EVT 0
#define AVCT_CONNECT_IND_EVT 1
#define AVCT_DISCONNECT_CFM_EVT 2
#define AVCT_DISCONNECT_IND_EVT 3
#define AVCT_CONG_IND_EVT 4
#define AVCT_UNCONG_IND_EVT 5
#define AVCT_BROWSE_CONN_CFM_EVT 6
#define AVCT_BROWSE_CONN_IND_EVT 7
#define AVCT_BROWSE_DISCONN_CFM_EVT 8
#define AVCT_BROWSE_DISCONN_IND_EVT 9
#define AVCT_BROWSE_CONG_IND_EVT 10
#define AVCT_BROWSE_UNCONG_IND_EVT 11
#define AVCT_NO_EVT 0xFF

// layer_specific of a message buffer: which channel it travels on.
#define AVCT_DATA_CTRL 0x0001
#define AVCT_DATA_BROWSE 0x0002

typedef UINT16 tAVCT_RESULT;
typedef UINT8 tAVCT_CTRL_EVENT;

typedef void(tAVCT_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr);
typedef void(tAVCT_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt);

typedef struct {
  tAVCT_CTRL_CBACK* p_ctrl_cback;
  tAVCT_MSG_CBACK* p_msg_cback;
  UINT16 pid;
  UINT8 role;
  UINT8 control;
} tAVCT_CONN_PARAMS;
typedef tAVCT_CONN_PARAMS tAVCT_CC;

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask);
void AVCT_Deregister(void);
tAVCT_RESULT AVCT_CreateConn(UINT8* p_handle, const tAVCT_CONN_PARAMS* p_cc, BD_ADDR peer_addr);
tAVCT_RESULT AVCT_RemoveConn(UINT8 handle);
tAVCT_RESULT AVCT_CreateBrowse(UINT8 handle, UINT8 role);
tAVCT_RESULT AVCT_RemoveBrowse(UINT8 handle);
UINT16 AVCT_GetPeerMtu(UINT8 handle);
UINT16 AVCT_GetBrowseMtu(UINT8 handle);
tAVCT_RESULT AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_msg);
