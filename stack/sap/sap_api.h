// SIM access protocol, server side: one RFCOMM server, the SIM Access
// message format, the server state machine and the disconnection timer.
#pragma once
#include "bt_types.h"
#include "gki_api.h"

// Message ids.
enum {
  // The order gives the ids their wire numbers, and sap_main.cc forms a response id as the request
  // id plus one, so each request must stay directly before its response.
  SAP_CONNECT_REQ,
  SAP_CONNECT_RESP,
  SAP_DISCONNECT_REQ,
  SAP_DISCONNECT_RESP,
  SAP_DISCONNECT_IND,
  SAP_TRANSFER_APDU_REQ,
  SAP_TRANSFER_APDU_RESP,
  SAP_TRANSFER_ATR_REQ,
  SAP_TRANSFER_ATR_RESP,
  SAP_POWER_SIM_OFF_REQ,
  SAP_POWER_SIM_OFF_RESP,
  SAP_POWER_SIM_ON_REQ,
  SAP_POWER_SIM_ON_RESP,
  SAP_RESET_SIM_REQ,
  SAP_RESET_SIM_RESP,
  SAP_TRANSFER_CARD_READER_STATUS_REQ,
  SAP_TRANSFER_CARD_READER_STATUS_RESP,
  SAP_STATUS_IND,
  SAP_ERROR_RESP,
  SAP_NUM_MSG_IDS
};

// Parameter ids.
enum {
  SAP_PARAM_MAX_MSG_SIZE,
  SAP_PARAM_CONNECTION_STATUS,
  SAP_PARAM_RESULT_CODE,
  SAP_PARAM_DISCONNECTION_TYPE,
  SAP_PARAM_COMMAND_APDU,
  SAP_PARAM_RESPONSE_APDU,
  SAP_PARAM_ATR,
  SAP_PARAM_CARD_READER_STATUS,
  SAP_PARAM_STATUS_CHANGE,
  SAP_NUM_PARAM_IDS
};

// Bounds the arrays of the message and the parser. Raising it also needs more than the 28 bytes
// sap_util_fmt_msg takes for a message of fixed parameters.
#define SAP_MAX_PARAMS 2
#define SAP_SEC_SERVICE_ID 40
#define SAP_RESULT_ERROR 1  // error, no reason defined

// Events to the user.
enum {
  SAP_EVT_RFC_OPEN,
  SAP_EVT_RFC_CLOSE,
  SAP_EVT_CONNECT_REQ,
  SAP_EVT_DISCONNECT_REQ,
  SAP_EVT_TRANSFER_APDU_REQ,
  SAP_EVT_TRANSFER_ATR_REQ,
  SAP_EVT_POWER_SIM_ON_REQ,
  SAP_EVT_POWER_SIM_OFF_REQ,
  SAP_EVT_RESET_SIM_REQ,
  SAP_EVT_CARD_READER_STATUS_REQ
};
// p_data depends on the event: the peer address for SAP_EVT_RFC_OPEN and a UINT16 for
// SAP_EVT_CONNECT_REQ, both valid only during the call, a BT_HDR for SAP_EVT_TRANSFER_APDU_REQ
// that the user then owns, and null otherwise.
typedef void(tSAP_CBACK)(UINT8 event, void* p_data);

typedef struct {
  tSAP_CBACK* p_cback;
  UINT16 mtu;
  UINT8 scn;
  UINT8 sec_mask;
  const char* p_service_name;
} tSAP_SERVER_PARAMS;

void SAP_Init(void);
UINT8 SAP_AddRecord(const char* p_name, UINT8 scn, UINT32 sdp_handle);
UINT8 SAP_StartServer(const tSAP_SERVER_PARAMS* p_params);
void SAP_StopServer(void);
BT_HDR* SAP_GetMsgBuf(UINT16 len);
void SAP_ConnectRsp(UINT8 status, UINT16 max_size, UINT8 card_status);
void SAP_DisconnectRsp(void);
void SAP_DisconnectInd(UINT8 type);
// Takes over p_buf whatever the result; the APDU goes out only when result is 0.
void SAP_TransferApduRsp(UINT8 result, BT_HDR* p_buf);
void SAP_TransferAtrRsp(UINT8 result, BT_HDR* p_buf);
void SAP_PowerSimOffRsp(UINT8 result);
void SAP_PowerSimOnRsp(UINT8 result);
void SAP_ResetSimRsp(UINT8 result);
void SAP_CardReaderStatusRsp(UINT8 result, UINT8 status);
void SAP_StatusInd(UINT8 change);
void SAP_TransferApduReq(BT_HDR* p_buf);
void sap_proc_btu_event(BT_HDR* p_msg);
void sap_process_timeout(TIMER_LIST_ENT* p_tle);
