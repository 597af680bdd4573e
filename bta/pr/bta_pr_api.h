// Printing client: prints a document stored on the phone, or asks a
// printer what it can do, over the printing, object push or imaging profiles.
#pragma once
#include "bt_types.h"

#define BTA_PR_OPP_SERVICE_ID 7
#define BTA_PR_BPP_SERVICE_ID 12
#define BTA_PR_BIP_SERVICE_ID 13
#define BTA_PR_OPP_SERVICE_MASK 0x0080
#define BTA_PR_BPP_SERVICE_MASK 0x1000
#define BTA_PR_BIP_SERVICE_MASK 0x2000

typedef UINT8 tBTA_PR_FMT;
#define BTA_PR_XHTML_PRINT_FMT 0
#define BTA_PR_VCARD_FMT 1
#define BTA_PR_VCAL_FMT 2
#define BTA_PR_ICAL_FMT 3
#define BTA_PR_VNOTE_FMT 4
#define BTA_PR_VMSG_FMT 5
#define BTA_PR_TEXT_FMT 6
#define BTA_PR_PDF_FMT 7
#define BTA_PR_PCL_FMT 8
#define BTA_PR_MULTIPLEXED_FMT 9
#define BTA_PR_POSTSCRIPT_FMT 10
#define BTA_PR_OTHER_FMT 11
#define BTA_PR_ADV_IMAGE_FMT 23
#define BTA_PR_IMAGE_FMT 24

typedef UINT8 tBTA_PR_STATUS;
#define BTA_PR_OK 0
#define BTA_PR_FAIL 1
#define BTA_PR_FILE_FAIL 2
#define BTA_PR_NO_PERMISSION 3
#define BTA_PR_NO_SERVICE 5
#define BTA_PR_FORBIDDEN 6

typedef UINT8 tBTA_PR_EVT;
#define BTA_PR_ENABLE_EVT 0
#define BTA_PR_OPEN_EVT 1
#define BTA_PR_PROGRESS_EVT 2
#define BTA_PR_CLOSE_EVT 3
#define BTA_PR_GETCAPS_EVT 4
#define BTA_PR_AUTH_EVT 5

#define BTA_PR_1284_ID_LEN 300

typedef struct {
  UINT16 len;
  char data[BTA_PR_1284_ID_LEN + 1];
} tBTA_PR_1284_ID;

typedef struct {
  UINT32 obj_size;  // 0xFFFFFFFF unknown
  UINT32 bytes;
} tBTA_PR_PROGRESS;

typedef struct {
  UINT32 services;
  UINT32 bpp_formats;
  UINT32 opp_formats;
  UINT16 bi_features;
  void* p_bi_caps;
  void* p_bp_attrs;
} tBTA_PR_CAPS;

typedef struct {
  UINT8* p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 userid_required;
} tBTA_PR_AUTH;

typedef union {
  UINT8 service;
  tBTA_PR_PROGRESS prog;
  tBTA_PR_STATUS status;
  tBTA_PR_CAPS caps;
  tBTA_PR_AUTH auth;
} tBTA_PR;

typedef void(tBTA_PR_CBACK)(tBTA_PR_EVT event, tBTA_PR* p_data);

void BTA_PrEnable(UINT8 sec_mask, tBTA_PR_CBACK* p_cback, UINT8 app_id);
void BTA_PrDisable(void);
void BTA_PrGetCaps(const BD_ADDR bd_addr, UINT32 services);
void BTA_PrPrint(const BD_ADDR bd_addr, UINT32 services, tBTA_PR_FMT format, const char* p_mime,
                 const char* p_path, const void* p_bi_params, const void* p_job_params);
void BTA_PrAuthRsp(const char* p_password, const char* p_userid);
void BTA_PrAbort(void);
