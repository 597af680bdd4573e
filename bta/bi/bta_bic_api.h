// Imaging client module (profile module 13): image push and advanced image
// printing through the imaging initiator, for up to three registered users.
#pragma once
#include "bip_api.h"
#include "bt_types.h"
#include "gki_api.h"

#define BTA_ID_BIS 15  // the imaging responder half of the server module

// Application events (tBTA_BIC_EVT).
#define BTA_BIC_REGISTER_EVT 0
#define BTA_BIC_OPEN_EVT 1
#define BTA_BIC_AUTH_EVT 2
#define BTA_BIC_CLOSE_EVT 3
#define BTA_BIC_PROGRESS_EVT 4
#define BTA_BIC_PUT_RSP_EVT 5
#define BTA_BIC_SDP_RESULT_EVT 6
#define BTA_BIC_THUMBNAIL_EVT 7
#define BTA_BIC_CAPABILITIES_EVT 8
#define BTA_BIC_LIST_EVT 9
#define BTA_BIC_PROPERTIES_EVT 10
#define BTA_BIC_IMAGE_EVT 11
#define BTA_BIC_LINKED_THUMB_EVT 12
#define BTA_BIC_MONITOR_EVT 13
#define BTA_BIC_STATUS_EVT 14
#define BTA_BIC_ABORT_EVT 15

// Close reasons.
#define BTA_BIC_CLOSE_NORMAL 0
#define BTA_BIC_CLOSE_FAIL 1
#define BTA_BIC_CLOSE_NO_RESOURCE 2
#define BTA_BIC_CLOSE_BAD_REQ 4

#define BTA_BIC_NO_RESOURCES 8  // status of event 5 when another user is connected
#define BTA_BIC_MAX_REG 3
#define BTA_BIC_MAX_PASSWORD 16
#define BTA_BIC_MAX_USERID 30

typedef struct {
  UINT32 obj_size;  // all ones when unknown
  UINT16 bytes;
} tBTA_BIC_PROGRESS;
typedef struct {
  UINT16 num_hdl;
  tBIP_FILTER filter;
  tBIP_IMG_LIST list;
} tBTA_BIC_LIST;
typedef struct {
  UINT32 length;
  UINT8 rsp_code;
} tBTA_BIC_IMAGE;
typedef struct {
  void* p_data;
  UINT8 status;
} tBTA_BIC_ABORT;

typedef void(tBTA_BIC_CBACK)(UINT8 event, void* p_data);

// The user's callback of the referenced-objects service (server events 16 to 30).
typedef void(tBTA_BIS_CBACK)(UINT8 event, void* p_data);

void BTA_BicInit(void);
void BTA_BicRegister(tBTA_BIC_CBACK* p_cback, UINT8 app_id);
void BTA_BicDeRegister(UINT8 handle);
void BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn);
void BTA_BicAdvancedPrint(UINT8 handle, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn,
                          tBTA_BIS_CBACK* p_ref_cback);
void BTA_BicImagingCapabilities(UINT8 handle);
void BTA_BicGetStatus(UINT8 handle);
void BTA_BicPutImage(UINT8 handle, const char* p_path, const tBIP_IMAGE_DESC* p_desc);
void BTA_BicPutThumbnail(UINT8 handle, const char* p_path, const char* p_img_hdl);
void BTA_BicPrintDpof(UINT8 handle, const char* p_path, tBTA_BIS_CBACK* p_ref_cback);
void BTA_BicAbort(UINT8 handle);
void BTA_BicAuthRsp(UINT8 handle, const char* p_password, const char* p_userid);
void BTA_BicClose(UINT8 handle);
void BTA_BicFreeXmlData(UINT8 event, void** pp_data);
BOOLEAN BTA_BicCheckImageFormat(const tBIP_IMG_CAPS* p_caps, tBIP_IMAGE_DESC* p_fmt);
BOOLEAN bta_bic_hdl_event(BT_HDR* p_msg);

// ---- Imaging server module ----
#define BTA_BIS_ENABLE_EVT 16
#define BTA_BIS_OPEN_EVT 17
#define BTA_BIS_CLOSE_EVT 18
#define BTA_BIS_PROGRESS_EVT 19
#define BTA_BIS_GET_PART_EVT 20
#define BTA_BIS_LIST_EVT 21
#define BTA_BIS_PROPS_EVT 22
#define BTA_BIS_IMAGE_EVT 23
#define BTA_BIS_THUMB_EVT 24
#define BTA_BIS_ATTACH_EVT 25
#define BTA_BIS_MONITOR_EVT 26
#define BTA_BIS_DELETE_EVT 27
#define BTA_BIS_PUT_IMAGE_EVT 28
#define BTA_BIS_PUT_THUMB_EVT 29
#define BTA_BIS_PUT_ATTACH_EVT 30
#define BTA_BIS_PUT_STORED_EVT 31  // the responder's put object is stored
#define BTA_BIS_NO_EVT 0x7F

#define BTA_BIS_HANDLE_IS 3
#define BTA_BIS_HANDLE_RP 4

typedef struct {
  BD_ADDR peer_addr;
  UINT8 service;
} tBTA_BIS_OPEN;

typedef struct {
  const tBIP_IMG_CAPS* p_is_caps;
  const tBIP_IMG_CAPS* p_rp_caps;
  const UINT8* p_print_id;
  const UINT8* p_archive_id;
} tBTA_BI_CFG;
extern const tBTA_BI_CFG* p_bta_bi_cfg;

void BTA_BisGetObjRsp(UINT8 handle, tBIP_OP op, UINT8 rsp_code, const char* p_name);
void BTA_BisPartialImageRsp(UINT8 handle, UINT8 rsp_code, const char* p_name);
// Answers a responder's put indication with the file that receives the object
// (null or empty refuses it), or a stored put with its response record.
void BTA_BisPutRsp(UINT8 handle, tBIP_OP op, const void* p_rsp, UINT16 len);
// Registers module 15 and starts the imaging responder.
void BTA_BisStartResponder(UINT8 sec_mask, const tBIP_FEATURES* p_features, const char* p_name,
                           tBTA_BIS_CBACK* p_cback, UINT8 app_id);
void BTA_BisStopResponder(void);
BOOLEAN bta_bis_hdl_event(BT_HDR* p_msg);
