// Imaging layer internals: the XML object parser and builders.
#pragma once
#include "bip_api.h"
#include "bt_trace.h"
#include "xml_api.h"

#define BIP_TRACE_WARNING(...) \
  BT_TRACE(bip_trace_level, TRACE_LAYER_BIP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define BIP_TRACE_DEBUG(...) \
  BT_TRACE(bip_trace_level, TRACE_LAYER_BIP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// Object kinds: the id of each root element.
#define BIP_XO_ATT_DESC 1
#define BIP_XO_IMG_CAPS 2
#define BIP_XO_IMG_DESC 3
#define BIP_XO_IMG_HDL_DESC 4
#define BIP_XO_IMG_PROPS 5
#define BIP_XO_IMG_LIST 6

// Element and attribute ids (bip_xp_ttbl); 37 is anything unrecognised.
enum {
  BIP_XE_ATT_DESC = 1,
  BIP_XE_IMG_CAPS,
  BIP_XE_IMG_DESC,
  BIP_XE_IMG_HDL_DESC,
  BIP_XE_IMG_PROPS,
  BIP_XE_IMG_LIST,
  BIP_XE_ATTACHMENT,
  BIP_XE_ATT_FORMATS,
  BIP_XE_IMAGE,
  BIP_XE_IMG_FORMATS,
  BIP_XE_NATIVE,
  BIP_XE_VARIANT,
  BIP_XE_DPOF,
  BIP_XE_FILTER,
  BIP_XE_PREFERRED,
  BIP_XA_CHARSET,
  BIP_XA_CTYPE,
  BIP_XA_CREATED,
  BIP_XA_ENCODING,
  BIP_XA_MODIFIED,
  BIP_XA_MAXSIZE,
  BIP_XA_NAME,
  BIP_XA_PIXEL,
  BIP_XA_SIZE,
  BIP_XA_TRANSFORMATION,
  BIP_XA_HANDLE,
  BIP_XA_FNAME,
  BIP_XA_TYPE,
  BIP_XA_CHAR_STAMP,
  BIP_XA_INDEX_PRINT,
  BIP_XA_MULTI_PRINT,
  BIP_XA_NUMBER_SETS,
  BIP_XA_SPECIFIC_PRINT,
  BIP_XA_STANDARD_PRINT,
  BIP_XA_TRIMMING,
  BIP_XA_VERSION,
  BIP_XE_UNKNOWN
};
extern const char* const bip_xp_names[BIP_XE_UNKNOWN + 1];

#define BIP_XP_MAX_DEPTH 6
#define BIP_XP_MAX_ATTRS 16

typedef struct {
  UINT8 id;
  tXML_STR value;
} tBIP_XML_ENTRY;

// One object being received. The record lives at the start of p_rec, its
// entry arrays after it, all within rec_size bytes.
typedef struct {
  UINT8 expected;  // the object kind the operation asks for
  UINT8 obj;       // the root found (0 none yet)
  UINT8 end;       // the root was closed
  UINT8 ignored;   // levels below an element too deep to keep
  UINT8 elem;      // the element whose attributes are being collected
  UINT8 num_rows;
  tBIP_XML_ENTRY rows[BIP_XP_MAX_ATTRS];
  UINT8* p_rec;
  UINT32 rec_size;
  UINT8* p_free;     // next free byte for entry arrays
  UINT8 array_kind;  // the element whose array is open at p_free
  tXML_PARSER_STATE xml;
  char replay[100];
} tBIP_XP_CTX;

// Starts a new object of the given kind into the record buffer (zeroed).
void bip_xp_init(tBIP_XP_CTX* p_ctx, UINT8 expected, void* p_rec, UINT32 rec_size);
// Parses one more piece of the object; XML_* result of the parser.
tXML_RESULT bip_xp_parse(tBIP_XP_CTX* p_ctx, char* p_text, UINT32 len);
void bip_xp_close(tBIP_XP_CTX* p_ctx);
// "640*480", "160*120-640*480", "1280**-1600*1200".
void bip_xp_pixel(const char* p, UINT32 len, UINT16* w, UINT16* h, UINT16* w2, UINT16* h2);

// Builders. Body objects continue across packets through tBIP_BLD_CONT.
#define BIP_BLD_DONE 0x20
#define BIP_BLD_MORE 0x10
#define BIP_BLD_BAD 8

#define BIP_DK_PIXEL_REQ 0x01
#define BIP_DK_RANGE 0x02
#define BIP_DK_EMPTY_PIXEL 0x04
#define BIP_DK_SIZE 0x08

typedef struct {
  BOOLEAN started;
  UINT8 group;   // the element group being written
  UINT16 index;  // the next entry of that group
} tBIP_BLD_CONT;

// Image-element attributes after an open start tag; closes the element.
UINT8 bip_bld_img_desc_elm(char** pp, const char* p_end, const tBIP_IMAGE_DESC* p_desc, UINT8 kind);
UINT8 bip_bld_image_fmt_elm(char** pp, const char* p_end, const tBIP_IMAGE_DESC* p_desc,
                            UINT8 kind);
// Descriptor objects (image description header): written whole into buf;
// *p_len is the length written (0 for an empty header).
UINT8 bip_bld_img_descriptor(char* buf, UINT16 room, const tBIP_IMAGE_DESC* p_desc, UINT8 kind,
                             UINT16* p_len);
UINT8 bip_bld_att_desc(char* buf, UINT16 room, const tBIP_ATT_DESC* p_desc, UINT16* p_len);
UINT8 bip_bld_img_hdl_desc(char* buf, UINT16 room, const tBIP_FILTER* p_flt, UINT16* p_len);
// Body objects: one packet's part into buf; BIP_BLD_MORE asks for another call.
UINT8 bip_bld_img_list(tBIP_BLD_CONT* p_cont, char* buf, UINT16 room,
                       const tBIP_LIST_ENTRY* p_entries, UINT16 num, UINT16* p_len);
UINT8 bip_bld_img_props(tBIP_BLD_CONT* p_cont, char* buf, UINT16 room,
                        const tBIP_IMG_PROPS* p_props, UINT16* p_len);
UINT8 bip_bld_img_caps(tBIP_BLD_CONT* p_cont, char* buf, UINT16 room, const tBIP_IMG_CAPS* p_caps,
                       UINT16* p_len);

// Application parameters (header 0x4C).
#define BIP_APH_MAX_TAG 10
extern const UINT8 bip_aph_size[BIP_APH_MAX_TAG];
// Finds the value of each expected tag (zero-terminated list) in the items
// of p (len bytes); p_values[i] is null for a tag not present with its size.
// Returns the number of tags found.
UINT8 bip_int_walk_app_params(const UINT8* p, UINT16 len, const UINT8* p_tags, UINT8** p_values);
UINT8 bip_int_read_app_params(BT_HDR* p_pkt, const UINT8* p_tags, UINT8** p_values);
// A handle is exactly seven decimal digits.
BOOLEAN bip_int_valid_img_hdl(const char* p_hdl);
// A peer's object name names a file in the served folder itself.
BOOLEAN bip_int_safe_name(const char* p_name);
BOOLEAN bip_int_served_path(char* p_out, size_t size, const char* p_folder, const char* p_name);
