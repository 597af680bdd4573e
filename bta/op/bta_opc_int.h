// Object push client: control block, internal events and messages.
#pragma once
#include "bta_opc_api.h"
#include "bta_sys_api.h"
#include "obx_api.h"
#include "sdp_api.h"

enum {
  BTA_OPC_API_ENABLE_EVT = BTA_ID_OPC << 8,
  BTA_OPC_API_DISABLE_EVT,
  BTA_OPC_API_CLOSE_EVT,
  BTA_OPC_API_PUSH_EVT,
  BTA_OPC_API_PULL_EVT,
  BTA_OPC_API_EXCH_EVT,
  BTA_OPC_API_CONNECT_EVT,
  BTA_OPC_SDP_OK_EVT,
  BTA_OPC_SDP_FAIL_EVT,
  BTA_OPC_CI_WRITE_EVT,
  BTA_OPC_CI_READ_EVT,
  BTA_OPC_CI_OPEN_EVT,
  BTA_OPC_OBX_CONN_RSP_EVT,
  BTA_OPC_OBX_PASSWORD_EVT,
  BTA_OPC_OBX_CLOSE_EVT,
  BTA_OPC_OBX_PUT_RSP_EVT,
  BTA_OPC_OBX_GET_RSP_EVT,
  BTA_OPC_OBX_CMPL_EVT,
  BTA_OPC_CLOSE_CMPL_EVT,
  BTA_OPC_DISABLE_CMPL_EVT,
  BTA_OPC_AMP_EVT,
  BTA_OPC_BREDR_EVT,
  BTA_OPC_API_SWITCH_MODE_EVT,
};

enum {
  BTA_OPC_DISABLED_ST = 0,
  BTA_OPC_IDLE_ST,
  BTA_OPC_W4_CONN_ST,
  BTA_OPC_CONN_ST,
  BTA_OPC_CLOSING_ST
};

#define BTA_OPC_OP_NONE 0
#define BTA_OPC_OP_PULL 1
#define BTA_OPC_OP_PUSH 2

#define BTA_OPC_TODO_PUSH 0x01
#define BTA_OPC_TODO_PULL 0x02
#define BTA_OPC_TODO_CONN 0x04

// Inside the module: an internal failure.
#define BTA_OPC_RSP_INTERNAL 8

#define BTA_OPC_MTU 8065
#define BTA_OPC_PKT_SIZE 8106
#define BTA_OPC_DISC_SIZE 450
#define BTA_OPC_SERVICE_ID 6
#define BTA_OPC_DEF_RCV_NAME "opc_def_rcv.vcf"

typedef struct {
  BT_HDR hdr;
  tBTA_OPC_CBACK* p_cback;
  UINT8 sec_mask;
  BOOLEAN single_op;
  UINT8 srm;
  UINT8 app_id;
  BOOLEAN restore;  // handed back by the object-share feature: no enabled event
} tBTA_OPC_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_OP_FMT format;
  UINT8 mode;
  char* p_send;  // copies at the end of the message
  char* p_rcv;
} tBTA_OPC_API_REQ;

typedef struct {
  BT_HDR hdr;
  UINT8 scn;
  UINT16 psm;
  UINT16 version;
} tBTA_OPC_SDP_OK;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  UINT8 rsp_code;
  tOBX_EVT_PARAM params;
  BT_HDR* p_pkt;
  tOBX_API_EVENT obx_event;
} tBTA_OPC_OBX_EVT;

typedef struct {
  tBTA_OPC_CBACK* p_cback;
  char* p_name;
  char* p_rcv_path;
  tSDP_DISC_DB* p_db;
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 offset;
  UINT16 room;
  BOOLEAN final;
  UINT8 rsp_code;
  int fd;
  UINT32 obj_size;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  BOOLEAN single_op;
  UINT8 sec_mask;
  UINT8 state;
  tBTA_OP_FMT format;
  UINT8 obx_oper;
  UINT8 to_do;
  UINT8 app_id;
  tBTA_OPC_STATUS status;
  tBTA_OPC_STATUS push_status;  // of the push half of an exchange
  BOOLEAN exch_pushed;
  BOOLEAN first_get_pkt;
  BOOLEAN cout_active;
  BOOLEAN req_pending;
  BOOLEAN disable_pending;
  BOOLEAN sdp_pending;
  UINT8 srm;
  UINT8 link_state;
  UINT8 switch_mode;
  UINT16 bytes;  // of the write outstanding
} tBTA_OPC_CB;
extern tBTA_OPC_CB bta_opc_cb;

BOOLEAN bta_opc_hdl_event(BT_HDR* p_msg);
void bta_opc_sm_execute(BT_HDR* p_msg);
void bta_opc_simple_event(UINT16 event, UINT8 rsp_code = 0, bool with_code = false);
tBTA_OPC_STATUS bta_opc_convert_obx_to_opc_status(UINT8 code);
void bta_opc_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR* p_pkt);

// Actions (the message that runs them).
void bta_opc_enable(BT_HDR* p);
void bta_opc_init_push(BT_HDR* p);
void bta_opc_init_pull(BT_HDR* p);
void bta_opc_init_exch(BT_HDR* p);
void bta_opc_init_conn(BT_HDR* p);
void bta_opc_find_service(BT_HDR* p);
void bta_opc_free_db(BT_HDR* p);
void bta_opc_start_client(BT_HDR* p);
void bta_opc_stop_client(BT_HDR* p);
void bta_opc_set_disable(BT_HDR* p);
void bta_opc_initialize(BT_HDR* p);
void bta_opc_close(BT_HDR* p);
void bta_opc_close_complete(BT_HDR* p);
void bta_opc_obx_conn_rsp(BT_HDR* p);
void bta_opc_free_pkt(BT_HDR* p);
void bta_opc_start_push(BT_HDR* p);
void bta_opc_send_get_first(BT_HDR* p);
void bta_opc_ci_open(BT_HDR* p);
void bta_opc_ci_read(BT_HDR* p);
void bta_opc_ci_write(BT_HDR* p);
void bta_opc_obx_put_rsp(BT_HDR* p);
void bta_opc_obx_get_rsp(BT_HDR* p);
void bta_opc_trans_cmpl(BT_HDR* p);
void bta_opc_chk_close(BT_HDR* p);
