// Object formats shared by the object push modules, and the vCard 2.1/3.0
// builder and parser. Values are neither encoded nor decoded here.
#pragma once
#include "bt_types.h"

typedef UINT8 tBTA_OP_FMT;
#define BTA_OP_VCARD21_FMT 1
#define BTA_OP_VCARD30_FMT 2
#define BTA_OP_VCAL_FMT 3
#define BTA_OP_ICAL_FMT 4
#define BTA_OP_VNOTE_FMT 5
#define BTA_OP_VMSG_FMT 6
#define BTA_OP_OTHER_FMT 0xFF

typedef UINT8 tBTA_OP_FMT_MASK;
#define BTA_OP_VCARD21_MASK 0x01
#define BTA_OP_VCARD30_MASK 0x02
#define BTA_OP_VCAL_MASK 0x04
#define BTA_OP_ICAL_MASK 0x08
#define BTA_OP_VNOTE_MASK 0x10
#define BTA_OP_VMSG_MASK 0x20
#define BTA_OP_ANY_MASK 0x40

extern const char* const bta_ops_fmt_2_string[7];
// The format a file name's extension names (case-insensitive), BTA_OP_OTHER_FMT for any other.
tBTA_OP_FMT bta_op_fmt_from_name(const char* p_name);

typedef UINT8 tBTA_OP_STATUS;
#define BTA_OP_OK 0
#define BTA_OP_FAIL 1
#define BTA_OP_MEM 2

// Property indexes (rows of the property table).
#define BTA_OP_VCARD_ADR 1
#define BTA_OP_VCARD_EMAIL 2
#define BTA_OP_VCARD_FN 3
#define BTA_OP_VCARD_NOTE 4
#define BTA_OP_VCARD_NICKNAME 5
#define BTA_OP_VCARD_N 6
#define BTA_OP_VCARD_ORG 7
#define BTA_OP_VCARD_TEL 8
#define BTA_OP_VCARD_TITLE 9
#define BTA_OP_VCARD_URL 10
#define BTA_OP_VCARD_UID 11
#define BTA_OP_VCARD_BDAY 12
#define BTA_OP_VCARD_PHOTO 13
#define BTA_OP_VCARD_SOUND 14
#define BTA_OP_VCARD_CALL 15

// Parameter word: encoding index, charset index, property parameter bits.
#define BTA_OP_ENCODING_MASK 0x00000007
#define BTA_OP_CHARSET_SHIFT 3
#define BTA_OP_CHARSET_MASK 0x000000F8
#define BTA_OP_PARAM_BIT(k) (1u << (7 + (k)))

#define BTA_OP_ENC_QP 1
#define BTA_OP_ENC_8BIT 2
#define BTA_OP_ENC_B 3
#define BTA_OP_ENC_BASE64 4
#define BTA_OP_CHAR_UTF8 16

typedef struct {
  UINT8* p_data;
  UINT32 parameters;
  UINT16 name;
  UINT16 len;
  UINT8* p_param;
  UINT16 param_len;
} tBTA_OP_CARD_PROPERTY;
// Entry 0 of a parameter table holds the number of entries in len.
typedef struct {
  const char* p_name;
  UINT8 len;  // text length + 1 for the separator
} tBTA_OP_PARAM_ENTRY;
// Row 0 holds the number of rows in size; size is the name length + 3.
typedef struct {
  const char* p_name;
  const tBTA_OP_PARAM_ENTRY* p_param_tbl;
  UINT16 size;
} tBTA_OP_VCARD_TABLE_ROW;
extern const tBTA_OP_VCARD_TABLE_ROW bta_op_vcard_tbl[16];
extern const UINT32 bta_op_vcard_prop_filter_mask[16];

tBTA_OP_STATUS BTA_OpBuildCard(UINT8* p_card, UINT16* p_len, UINT8 version,
                               const tBTA_OP_CARD_PROPERTY* p_prop, UINT8 num_prop);
tBTA_OP_STATUS BTA_OpParseCard(tBTA_OP_CARD_PROPERTY* p_prop, UINT8* p_num_prop,
                               const UINT8* p_card, UINT16 len);
tBTA_OP_STATUS BTA_OpGetCardProperty(UINT8* p_value, UINT16* p_len,
                                     const tBTA_OP_CARD_PROPERTY* p_prop, UINT8 num_prop,
                                     const char* p_name);
void BTA_OpSetCardPropFilterMask(UINT32 mask);

// Whether an object of this size deserves a high-speed channel (device manager).
UINT8 BTA_DmNeedAmp(UINT32 size);
