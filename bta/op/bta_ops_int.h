// Object push server: control block, internal events and messages.
#pragma once
#include "bta_ops_api.h"
#include "bta_sys_api.h"
#include "obx_api.h"

enum {
  BTA_OPS_API_DISABLE_EVT = BTA_ID_OPS << 8,
  BTA_OPS_API_ACCESSRSP_EVT,
  BTA_OPS_API_CLOSE_EVT,
  BTA_OPS_CI_OPEN_EVT,
  BTA_OPS_CI_WRITE_EVT,
  BTA_OPS_CI_READ_EVT,
  BTA_OPS_OBX_CONN_EVT,
  BTA_OPS_OBX_DISC_EVT,
  BTA_OPS_OBX_ABORT_EVT,
  BTA_OPS_OBX_CLOSE_EVT,
  BTA_OPS_OBX_PUT_EVT,
  BTA_OPS_OBX_GET_EVT,
  BTA_OPS_CLOSE_CMPL_EVT,
  BTA_OPS_API_ENABLE_EVT,
  BTA_OPS_AMP_EVT,
  BTA_OPS_BREDR_EVT,
};

enum { BTA_OPS_IDLE_ST = 0, BTA_OPS_LISTEN_ST, BTA_OPS_CONN_ST, BTA_OPS_CLOSING_ST };

#define BTA_OPS_OPER_NONE 0
#define BTA_OPS_OPER_PULL_VC 1
#define BTA_OPS_OPER_PUSH 2

#define BTA_OPS_LINK_BUSY 0
#define BTA_OPS_LINK_IDLE 1
#define BTA_OPS_LINK_AMP 2

#define BTA_OPS_SERVICE_ID 6
#define BTA_OPS_MTU 8065
#define BTA_OPS_PKT_SIZE 8106
#define BTA_OPS_CRITERIA_AMP 5
#define BTA_OPS_CRITERIA_DEFAULT 0x80000005

typedef struct {
  BT_HDR hdr;
  UINT8 sec_mask;
  tBTA_OP_FMT_MASK formats;
  char name[BTA_OPS_SERVICE_NAME_LEN + 1];
  tBTA_OPS_CBACK* p_cback;
  UINT8 srm;
  UINT8 app_id;
  BOOLEAN restore;
} tBTA_OPS_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  char* p_name;  // copy at the end of the message, or none
  tBTA_OP_OPER oper;
  tBTA_OP_ACCESS access;
} tBTA_OPS_API_ACCESSRSP;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM params;
  BT_HDR* p_pkt;
  tOBX_API_EVENT obx_event;
} tBTA_OPS_OBX_EVT;

typedef struct {
  tBTA_OPS_CBACK* p_cback;
  char* p_name;
  char* p_path;
  char* p_tmp;  // a push is written here and takes p_path when complete
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 offset;
  UINT16 bytes;
  UINT8 final;
  UINT32 sdp_handle;
  UINT32 obj_size;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 psm;
  UINT8 srm;
  UINT8 scn;
  tBTA_OP_FMT_MASK formats;
  UINT8 state;
  tBTA_OP_FMT obj_fmt;
  UINT8 obx_oper;
  tBTA_OP_OPER acc_active;
  BOOLEAN cout_active;
  BOOLEAN aborting;
  UINT8 link_state;
  UINT8 app_id;
  UINT8 sec_mask;
  char service_name[BTA_OPS_SERVICE_NAME_LEN + 1];
} tBTA_OPS_CB;
extern tBTA_OPS_CB bta_ops_cb;

BOOLEAN bta_ops_hdl_event(BT_HDR* p_msg);
void bta_ops_sm_execute(BT_HDR* p_msg);
void bta_ops_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                       BT_HDR* p_pkt);
tBTA_OP_FMT bta_ops_fmt_supported(const char* p_name, tBTA_OP_FMT_MASK formats);

// Actions.
void bta_ops_enable(const tBTA_OPS_API_ENABLE* p);
void bta_ops_disable(void);
void bta_ops_api_accessrsp(const tBTA_OPS_API_ACCESSRSP* p);
void bta_ops_api_close(void);
void bta_ops_ci_open(const BT_HDR* p);
void bta_ops_ci_write(const BT_HDR* p);
void bta_ops_ci_read(const BT_HDR* p);
void bta_ops_obx_connect(tBTA_OPS_OBX_EVT* p);
void bta_ops_obx_disc(tBTA_OPS_OBX_EVT* p);
void bta_ops_obx_abort(tBTA_OPS_OBX_EVT* p);
void bta_ops_obx_close(tBTA_OPS_OBX_EVT* p);
void bta_ops_obx_put(tBTA_OPS_OBX_EVT* p);
void bta_ops_obx_get(tBTA_OPS_OBX_EVT* p);
void bta_ops_close_complete(const BT_HDR* p);
void bta_ops_clean_getput(BOOLEAN remove);
