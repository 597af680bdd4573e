// AVRCP: the AV/C message layer on AVCTP. Builds and parses pass-through,
// vendor-dependent, unit-info and subunit-info frames, answers unit and
// subunit info itself, rejects what it does not support, and publishes and
// finds the remote-control service record.
#pragma once
#include "avct_api.h"
#include "gki_api.h"
#include "sdp_api.h"

// Results.
#define AVRC_SUCCESS 0
#define AVRC_NO_RESOURCES 1
#define AVRC_BUSY 1
#define AVRC_FAIL 16
#define AVRC_BAD_PARAM 17

// Roles and control bits of a connection.
#define AVRC_CONN_INT AVCT_INT
#define AVRC_CONN_ACP AVCT_ACP
#define AVRC_CT_TARGET 1   // commands accepted
#define AVRC_CT_CONTROL 2  // responses accepted
#define AVRC_CT_PASSIVE 4

// Control events.
#define AVRC_OPEN_IND_EVT 0
#define AVRC_CLOSE_IND_EVT 1
#define AVRC_CONG_IND_EVT 2
#define AVRC_UNCONG_IND_EVT 3
#define AVRC_BROWSE_OPEN_IND_EVT 4
#define AVRC_BROWSE_CLOSE_IND_EVT 5
#define AVRC_BROWSE_CONG_IND_EVT 6
#define AVRC_BROWSE_UNCONG_IND_EVT 7

// Command types and response codes.
#define AVRC_CMD_CTRL 0
#define AVRC_CMD_STATUS 1
#define AVRC_RSP_REJ 10
#define AVRC_RSP_IMPL_STBL 12

// Opcodes and operation ids.
#define AVRC_OP_VENDOR 0x00
#define AVRC_OP_UNIT_INFO 0x30
#define AVRC_OP_SUB_INFO 0x31
#define AVRC_OP_PASS_THRU 0x7C
#define AVRC_ID_VENDOR 0x7E
#define AVRC_STATE_PRESS 0
#define AVRC_STATE_RELEASE 1

#define AVRC_SUB_PANEL 9
#define AVRC_SUB_UNIT 0x1F
#define AVRC_SUBTYPE_LEN 4

// Vendor data that fits a pool-1 buffer after the frame offset and header.
#define AVRC_MAX_VENDOR_DATA 259

typedef struct {
  UINT8 ctype;
  UINT8 subunit_type;
  UINT8 subunit_id;
  UINT8 opcode;
} tAVRC_HDR;

typedef struct {
  tAVRC_HDR hdr;
  UINT8 op_id;
  UINT8 state;
  UINT8* p_pass_data;
  UINT8 pass_len;
} tAVRC_MSG_PASS;

typedef struct {
  tAVRC_HDR hdr;
  UINT32 company_id;
  UINT8* p_vendor_data;
  UINT16 vendor_len;
} tAVRC_MSG_VENDOR;

typedef struct {
  tAVRC_HDR hdr;
  UINT32 company_id;
  UINT8 unit_type;
  UINT8 unit;
} tAVRC_MSG_UNIT;

typedef struct {
  tAVRC_HDR hdr;
  UINT8 subunit_type[AVRC_SUBTYPE_LEN];
  BOOLEAN panel;
  UINT8 page;
} tAVRC_MSG_SUB;

typedef union {
  tAVRC_HDR hdr;
  tAVRC_MSG_PASS pass;
  tAVRC_MSG_VENDOR vendor;
  tAVRC_MSG_UNIT unit;
  tAVRC_MSG_SUB sub;
} tAVRC_MSG;
typedef tAVRC_MSG tAVRC_MSG_REC;

typedef void(tAVRC_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr);
typedef void(tAVRC_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg);
typedef void(tAVRC_FIND_CBACK)(UINT16 status);

typedef struct {
  tAVRC_CTRL_CBACK* p_ctrl_cback;
  tAVRC_MSG_CBACK* p_msg_cback;
  UINT32 company_id;
  UINT8 conn;
  UINT8 control;
} tAVRC_CONN_PARAMS;
typedef tAVRC_CONN_PARAMS tAVRC_CONN_CB;

typedef struct {
  UINT32 db_len;
  tSDP_DISC_DB* p_db;
  UINT16 num_attr;
  const UINT16* p_attrs;
} tAVRC_SDP_REQ;
typedef tAVRC_SDP_REQ tAVRC_SDP_DB_PARAMS;

void AVRC_Init(void);
UINT8 AVRC_SetTraceLevel(UINT8 new_level);
UINT16 AVRC_Open(UINT8* p_handle, const tAVRC_CONN_PARAMS* p_ccb, BD_ADDR peer_addr);
UINT16 AVRC_Close(UINT8 handle);
UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg);
UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg);
UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg);
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg);
UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label);
UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page);
UINT16 AVRC_MsgReq(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR* p_pkt);
UINT16 AVRC_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                      UINT16 categories, UINT32 sdp_handle);
UINT16 AVRC_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tAVRC_SDP_REQ* p_db,
                        tAVRC_FIND_CBACK* p_cback);
