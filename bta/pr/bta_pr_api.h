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
#define BTA_PR_BP_NO_START 4  // the printing-protocol sender did not start
#define BTA_PR_FORBIDDEN 6
#define BTA_PR_BP_JOB_FAIL 8      // job failed or cancelled
#define BTA_PR_BP_FMT_UNSUPP 9    // document format not supported
#define BTA_PR_BP_UNAUTH 10       // not authorised

typedef UINT8 tBTA_PR_EVT;
#define BTA_PR_ENABLE_EVT 0
#define BTA_PR_OPEN_EVT 1
#define BTA_PR_PROGRESS_EVT 2
#define BTA_PR_CLOSE_EVT 3
#define BTA_PR_GETCAPS_EVT 4
#define BTA_PR_AUTH_EVT 5
#define BTA_PR_THUMBNAIL_EVT 6
#define BTA_PR_PARTIAL_IMAGE_EVT 7
#define BTA_PR_GET_OBJ_EVT 8
#define BTA_PR_BP_DOC_CMPL_EVT 9
#define BTA_PR_JOB_STATUS_EVT 10

// The imaging parameters of an image document.
typedef struct {
  UINT32 size;
  UINT16 width, height, width2, height2;
  char encoding[10];
  UINT8 transform;
  UINT8 reserved;
} tBTA_PR_BIP_DESC;

// Print-sides, quality and orientation values are single flag bits.
typedef struct {
  UINT32 copies;
  UINT32 number_up;
  char media_size[32];
  UINT16 media_type;
  UINT16 orientation;
  UINT16 sides;
  UINT16 quality;
  UINT8 ref_channel;
  UINT8 precise_job;
  UINT8 reserved[2];
} tBTA_PR_BPP_PARAMS;
static_assert(sizeof(tBTA_PR_BIP_DESC) == 24 && sizeof(tBTA_PR_BPP_PARAMS) == 52,
              "framework record sizes");

#define BTA_PR_1284_ID_LEN 300

typedef struct {
  UINT16 len;
  char data[BTA_PR_1284_ID_LEN + 1];
} tBTA_PR_1284_ID;

// A text list of the printer's attributes.
typedef struct tBTA_PR_ATTR_NODE {
  struct tBTA_PR_ATTR_NODE* p_next;
  char* p_text;
} tBTA_PR_ATTR_NODE;

// The printer's attributes read over the printing protocol.
typedef struct {
  UINT8 status;  // 1 when the printer gave no answer
  UINT16 bpp_status;
  UINT32 max_copies;
  UINT32 number_up;
  UINT32 queued_jobs;
  UINT32 btp_width;
  UINT32 btp_height;
  UINT32 num_media;
  UINT32 media_types[2];
  const char* p_name;
  const char* p_location;
  struct {
    UINT16 type;
    const char* p_size;
  } loaded[8];
  UINT16 pr_state;
  UINT16 pr_state_rsn;
  UINT16 sides;
  UINT16 quality;
  UINT16 orientation;
  UINT8 color;
  UINT8 enhanced;
  UINT8 char_rep[16];
  tBTA_PR_ATTR_NODE* p_doc_formats;
  tBTA_PR_ATTR_NODE* p_media_sizes;
  tBTA_PR_ATTR_NODE* p_img_formats;
  tBTA_PR_1284_ID id_1284;
} tBTA_PR_BP_ATTR;

typedef struct {
  UINT32 obj_size;  // 0xFFFFFFFF unknown
  UINT32 bytes;
} tBTA_PR_PROGRESS;

typedef struct {
  UINT32 services;
  UINT32 bpp_formats;
  UINT32 opp_formats;
  UINT16 bi_features;
  void* p_bi_caps;                // tBIP_IMG_CAPS
  tBTA_PR_BP_ATTR* p_bp_attrs;
} tBTA_PR_CAPS;

typedef struct {
  UINT8* p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  UINT8 userid_required;
} tBTA_PR_AUTH;

typedef struct {
  UINT16 job_state;
  UINT16 pr_state;
  UINT16 pr_state_rsn;
} tBTA_PR_JOB_STATUS;

typedef union {
  UINT8 service;
  const char* p_name;  // image part or referenced object the printer asks for
  UINT8 result;        // document result
  tBTA_PR_PROGRESS prog;
  tBTA_PR_STATUS status;
  tBTA_PR_CAPS caps;
  tBTA_PR_AUTH auth;
  tBTA_PR_JOB_STATUS job_status;
} tBTA_PR;

typedef void(tBTA_PR_CBACK)(tBTA_PR_EVT event, tBTA_PR* p_data);

void BTA_PrEnable(UINT8 sec_mask, tBTA_PR_CBACK* p_cback, UINT8 app_id);
void BTA_PrDisable(void);
void BTA_PrGetCaps(const BD_ADDR bd_addr, UINT32 services);
void BTA_PrPrint(const BD_ADDR bd_addr, UINT32 services, tBTA_PR_FMT format, const char* p_mime,
                 const char* p_path, const tBTA_PR_BIP_DESC* p_bi_params,
                 const tBTA_PR_BPP_PARAMS* p_job_params);
void BTA_PrAuthRsp(const char* p_password, const char* p_userid);
void BTA_PrAbort(void);
// The file of an image part the printer asked for (none: not found).
void BTA_PrPartialImageRsp(const char* p_path);
// The file of a referenced object the printer asked for.
void BTA_PrRefObjRsp(const char* p_path);
void BTA_PrCancelBpStatus(void);
