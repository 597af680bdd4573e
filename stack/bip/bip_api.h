// Basic imaging: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void BIP_Init(void);
void bip_proc_btu_event(BT_HDR* p_msg);
UINT8 BIP_SetTraceLevel(UINT8 new_level);
extern UINT8 bip_trace_level;

// Imaging XML objects: the records the layer and its applications hold them
// in. Text fields are NUL-terminated; the numbers are the characters kept.
#define BIP_IMG_HDL_LEN 7
typedef char tBIP_IMG_HDL[BIP_IMG_HDL_LEN + 1];

#define BIP_ENCODING_LEN 9
#define BIP_CTYPE_LEN 20
#define BIP_CHARSET_LEN 10
#define BIP_NAME_LEN 200
#define BIP_TIME_LEN 16
#define BIP_FNAME_LEN 20

#define BIP_TRANS_NONE 0
#define BIP_TRANS_STRETCH 1
#define BIP_TRANS_FILL 2
#define BIP_TRANS_CROP 3

typedef struct {
  UINT32 size;
  UINT16 w, h, w2, h2;  // a range when w2 or h2 is set
  char encoding[BIP_ENCODING_LEN + 1];
  UINT8 transformation;
} tBIP_IMAGE_DESC;

typedef struct {
  char content_type[BIP_CTYPE_LEN + 1];
  char charset[BIP_CHARSET_LEN + 1];
} tBIP_ATT_FORMAT;

typedef struct {
  UINT32 size;
  char content_type[BIP_CTYPE_LEN + 1];
  char charset[BIP_CHARSET_LEN + 1];
  char name[BIP_NAME_LEN + 1];
  char created[BIP_TIME_LEN + 1];
  char modified[BIP_TIME_LEN + 1];
} tBIP_ATTACHMENT;

#define BIP_ATT_CREATED 0x02
#define BIP_ATT_CTYPE 0x10
#define BIP_ATT_CHARSET 0x20
#define BIP_ATT_NAME 0x40
typedef struct {
  UINT32 size;
  UINT8 present;
  char content_type[BIP_CTYPE_LEN + 1];
  char charset[BIP_CHARSET_LEN + 1];
  char name[BIP_NAME_LEN + 1];
  char created[BIP_TIME_LEN + 1];
} tBIP_ATT_DESC;

#define BIP_FLT_CREATED 0x02
#define BIP_FLT_MODIFIED 0x04
#define BIP_FLT_ENCODING 0x10
#define BIP_FLT_PIXEL 0x20
typedef struct {
  UINT16 w, h, w2, h2;
  UINT8 present;
  char created_start[BIP_TIME_LEN + 1];
  char created_end[BIP_TIME_LEN + 1];
  char modified_start[BIP_TIME_LEN + 1];
  char modified_end[BIP_TIME_LEN + 1];
  char encoding[BIP_ENCODING_LEN + 1];
} tBIP_FILTER;

typedef struct {
  tBIP_IMG_HDL handle;
  char created[BIP_TIME_LEN + 1];
  char modified[BIP_TIME_LEN + 1];
} tBIP_LIST_ENTRY;

typedef struct {
  UINT8 num_entries;
  tBIP_LIST_ENTRY* p_entries;
} tBIP_IMG_LIST;

#define BIP_CAPS_PREF 0x01
#define BIP_CAPS_FILTER 0x02
#define BIP_CAPS_DPOF 0x04
typedef struct {
  tBIP_IMAGE_DESC preferred;
  tBIP_IMAGE_DESC* p_img_fmts;
  tBIP_ATT_FORMAT* p_att_fmts;
  UINT8 flt_created, flt_modified, flt_encoding, flt_pixel;
  UINT8 present;
  UINT8 num_img_fmts;
  UINT8 num_att_fmts;
  UINT8 standard_print, index_print, multiple_image_print, specific_size_print;
  UINT8 number_sets;
  UINT8 character_stamp, trimming;
} tBIP_IMG_CAPS;

typedef struct {
  tBIP_IMAGE_DESC native;
  tBIP_IMAGE_DESC* p_variants;
  tBIP_ATTACHMENT* p_attachments;
  tBIP_IMG_HDL handle;
  char friendly_name[BIP_FNAME_LEN + 1];
  UINT8 num_variants;
  UINT8 num_attachments;
} tBIP_IMG_PROPS;

static_assert(sizeof(tBIP_IMAGE_DESC) == 24, "image-format entries are 24 bytes");
static_assert(sizeof(tBIP_ATT_FORMAT) == 32, "attachment-format entries are 32 bytes");
static_assert(sizeof(tBIP_LIST_ENTRY) == 42, "listing entries are 42 bytes");
static_assert(sizeof(tBIP_ATTACHMENT) == 272, "attachment entries are 272 bytes");
