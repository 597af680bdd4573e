// Imaging client and server modules: control blocks and messages.
#pragma once
#include "bta_bic_api.h"
#include "bta_sys_api.h"

// Client module events.
#define BTA_BIC_API_REG_EVT 0x0D00
#define BTA_BIC_API_DEREG_EVT 0x0D01
#define BTA_BIC_CI_WRITE_EVT 0x0D02
#define BTA_BIC_CI_READ_EVT 0x0D03
#define BTA_BIC_CI_OPEN_EVT 0x0D04
#define BTA_BIC_API_REQ_EVT 0x0D05
#define BTA_BIC_API_CLOSE_EVT 0x0D06
#define BTA_BIC_BI_EVT 0x0D07
#define BTA_BIC_CONN_EVT 0x0D08
#define BTA_BIC_CLOSED_EVT 0x0D09
// Server module events (low byte without bit 0x10).
#define BTA_BIS_CI_WRITE 1
#define BTA_BIS_CI_READ 2
#define BTA_BIS_CI_OPEN 3
#define BTA_BIS_DISABLE 4
#define BTA_BIS_CLOSE 5
#define BTA_BIS_RSP 6
#define BTA_BIS_BI_EVT 7
#define BTA_BIS_CONNECTED 8
#define BTA_BIS_CLOSED 9
#define BTA_BIS_IS_BASE 0x0D10
#define BTA_BIS_RP_BASE 0x0F00
#define BTA_BIC_REF_STARTED 18  // imaging event sent by the server module

// Client states.
#define BTA_BIC_IDLE_ST 1
#define BTA_BIC_W4_CONN_ST 2
#define BTA_BIC_CONN_ST 3
#define BTA_BIC_CLOSING_ST 4

// Referenced-objects service status.
#define BTA_BIC_REF_NONE 0
#define BTA_BIC_REF_STARTING 1
#define BTA_BIC_REF_FAILED 2
#define BTA_BIC_REF_RUNNING 3

typedef struct {
  BT_HDR hdr;
  tBTA_BIC_CBACK* p_cback;
  UINT8 app_id;
} tBTA_BIC_API_REG;

typedef union {
  tBIP_PUT_IMG_REQ put_img;
  tBIP_PUT_THM_REQ put_thm;
  tBIP_PRINT_REQ print;
} tBTA_BIC_OP_DATA;

typedef struct {
  BT_HDR hdr;
  tBTA_BIS_CBACK* p_ref_cback;
  UINT8 handle;
  UINT8 service;  // 0: an operation on the open connection
  UINT8 scn;
  UINT8 op;
  UINT8 sec_mask;
  BD_ADDR bd_addr;
  tBIP_AUTH auth;
  UINT8 password[BTA_BIC_MAX_PASSWORD];
  UINT8 userid[BTA_BIC_MAX_USERID];
  tBTA_BIC_OP_DATA data;
} tBTA_BIC_API_REQ;

// An imaging event copied into a message; data after the header, variable parts after it.
typedef struct {
  BT_HDR hdr;
  UINT8 bi_evt;
  UINT8 status;
  UINT8 user_evt;
  UINT8 handle;  // the server handle of a start event
  alignas(8) UINT8 data[];  // sized by bta_bi_evt_msg
} tBTA_BI_EVT_MSG;

typedef struct {
  tBTA_BIC_CBACK* p_cback;
  UINT8 app_id;
} tBTA_BIC_REG;

typedef struct {
  tBTA_BIC_REG reg[BTA_BIC_MAX_REG];
  tBTA_BIC_REG* p_active;
  void* p_evt_data;  // the gathered record (for XML operations: a pointer to the XML part)
  void* p_xml;
  UINT32 progress;
  UINT16 ci_evt;
  UINT8 service;
  UINT8 op;
  UINT8 bip_handle;
  UINT8 state;
  UINT8 dereg;
  UINT8 sec_mask;
  UINT8 service_id[BIP_SERVICE_ID_LEN];
  UINT8 close_reason;
  UINT8 data_evt;
  UINT8 ref_status;
  UINT8 req_op;  // the operation requested with the connection
  tBTA_BIC_OP_DATA req_data;
} tBTA_BIC_CB;
extern tBTA_BIC_CB bta_bic_cb;

typedef struct {
  tBTA_BIS_CBACK* p_cback;
  UINT32 progress;
  UINT16 evt_base;
  UINT16 ci_evt;
  UINT16 service;  // IS: 0x20 print, 0x40 archive; RP: the supported features
  UINT8 bip_handle;
  UINT8 state;  // 0 stopped, 1 listening, 2 connected
  UINT8 scn;
  UINT8 app_id;
} tBTA_BIS_BLK;

typedef struct {
  tBTA_BIS_BLK is;
  tBTA_BIS_BLK rp;
} tBTA_BIS_CB;
extern tBTA_BIS_CB bta_bis_cb;

// Server response message (BTA_BIS_RSP).
typedef struct {
  BT_HDR hdr;
  UINT8 op;
  alignas(8) UINT8 rsp[sizeof(tBIP_FILE_RSP) + 8];
} tBTA_BIS_RSP_MSG;

void bta_bi_set_fs_cbacks(void);
void bta_bis_start_is(tBTA_BIC_CB* p_cb, tBTA_BIS_CBACK* p_cback);
void bta_bis_int_event(tBTA_BIS_BLK* p_blk, BT_HDR* p_msg);
// Copies an imaging event (data of len bytes, plus extra bytes of variable parts) into a message.
tBTA_BI_EVT_MSG* bta_bi_evt_msg(UINT16 event, UINT8 bi_evt, UINT8 status, UINT16 len, UINT16 extra);
