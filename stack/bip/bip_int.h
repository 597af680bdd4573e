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

// ---- Protocol layer ----
#include "obx_api.h"
#include "sdp_api.h"

#define BIP_TRACE_ERROR(...) \
  BT_TRACE(bip_trace_level, TRACE_LAYER_BIP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define BIP_TRACE_EVENT(...) \
  BT_TRACE(bip_trace_level, TRACE_LAYER_BIP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)

// Commands (bits 0-4 of the event).
enum {
  BIP_CI_OPEN = 1,
  BIP_CI_READ,
  BIP_CI_WRITE,
  BIP_OBX_CONN,
  BIP_OBX_PSWD,
  BIP_OBX_CLOSE,
  BIP_OBX_EVT,
  BIP_CLOSE_CMPL,
  BIP_API_START,
  BIP_API_STOP,
  BIP_API_AUTH,
  BIP_API_GET,
  BIP_API_PUT,
  BIP_API_ABORT,
  BIP_SND_ABORT,
  BIP_SDP_RESULT,
  BIP_NUM_CMDS
};
#define BIP_CMD_MASK 0x1F
#define BIP_BASE_IP 0x00
#define BIP_BASE_IS 0x40
#define BIP_BASE_RS 0x80
#define BIP_BASE_RP 0xC0
#define BIP_EVT(base, cmd) ((UINT16)(BT_EVT_TO_BIP_CMDS | (base) | (cmd)))
#define BIP_MSG_HDR_SIZE 56
#define BIP_XML_REC_SIZE 4112

// Client states.
#define BIP_CS_NULL 0
#define BIP_CS_IDLE 1
#define BIP_CS_W4_CONN 2
#define BIP_CS_CONN 3
#define BIP_CS_CLOSING 4
// Server states.
#define BIP_SS_NULL 0
#define BIP_SS_LISTEN 1
#define BIP_SS_W4_CONN 2
#define BIP_SS_CONN 3
#define BIP_SS_CLOSING 4

// Operation status flags.
#define BIP_FL_REQ_OUT 0x80   // client: waiting for a response
#define BIP_FL_FILE_OUT 0x40  // a file call-out is outstanding
#define BIP_FL_ABORT 0x20     // client: abort pending
#define BIP_FL_STOP 0x20      // server: stop once closed
#define BIP_FL_FINAL 0x10     // server: the final request arrived
#define BIP_FL_FILE_OP 0x02   // the operation moves a file
#define BIP_FL_FIRST 0x01     // client: first response not yet handled

typedef struct {
  BT_HDR* p_pkt;
  UINT8* p_start;  // body or byte-sequence area
  UINT16 len;
} tBIP_OBX_PKT;

typedef struct {
  BT_HDR hdr;
  void* p_data;
} tBIP_API_MSG;

typedef struct {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_API_EVENT obx_event;
  UINT8 rsp_code;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
} tBIP_OBX_MSG;

typedef struct {
  tBIP_CBACK* p_cback;
  void* p_req;
  char* p_name;
  tBIP_OBX_PKT obx;
  UINT8 handle;
  tOBX_HANDLE obx_handle;
  tBIP_OP op;
  UINT8 state;
  int fd;
  UINT32 funcs;
  UINT32 sdp_handle;
  UINT16 evt_base;
  UINT8 service;
  UINT8 op_sts;
  UINT8 app_id;
  UINT32 sent;  // bytes of a partial image sent
  UINT8 stop;   // the service stops once the connection is closed
} tBIP_SR_CB;

typedef struct {
  tBIP_CBACK* p_cback;
  void* p_req;
  char* p_name;
  tBIP_OBX_PKT obx;
  UINT8 handle;
  tOBX_HANDLE obx_handle;
  tBIP_OP op;
  UINT8 state;
  int fd;
  UINT32 funcs;
  UINT16 evt_base;
  UINT8 service;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 last_rsp;
  UINT8 op_sts;
  UINT8 get_evt;
  UINT8 app_id;
  tBIP_XP_CTX xp;  // the XML object of the running get
} tBIP_CL_CB;

typedef struct {
  tBIP_FS_CBACKS fs;
  tBIP_CL_CB ip;
  tBIP_SR_CB is;
  tBIP_SR_CB rp;
  tBIP_CL_CB rs;
  UINT8 ref_service_id[BIP_SERVICE_ID_LEN];
  UINT8 sec_conn;  // 0 none, 1 a print/archive job runs, 2 the RS client stops itself
  UINT16 rp_features;
  UINT32 rp_funcs;
  tSDP_DISC_DB* p_db;
  UINT16 sdp_uuid;
} tBIP_CB;
extern tBIP_CB bip_cb;

// Service table.
typedef struct {
  UINT8 target[16];
  UINT16 features;
} tBIP_SERVICE;
extern const tBIP_SERVICE bip_target_servers[BIP_NUM_SERVICES];
extern const UINT32 bip_ir_max_funcs[BIP_NUM_SERVICES];
extern const UINT32 bip_rr_max_funcs[BIP_NUM_SERVICES];

typedef struct {
  const char* p_type;
  UINT32 func;
  UINT8 evt[4];  // IP, IS, RP, RS; 0xFF none
} tBIP_GET_OP;
extern const tBIP_GET_OP bip_get_op_array[10];
typedef struct {
  const char* p_type;
  UINT32 func;
  UINT8 evt;
} tBIP_PUT_OP;
extern const tBIP_PUT_OP bip_put_op_array[7];

// File open flags and the end-of-file read status of the file callbacks.
#define BIP_OPEN_READ 0x0000
#define BIP_OPEN_WRITE 0x1101       // write-only, create, truncate
#define BIP_OPEN_WRITE_KEEP 0x0101  // write-only, create
#define BIP_FS_EOF 4

#define BIP_HI_IMG_HDL 0x30
#define BIP_HI_IMG_DESCR 0x71
// Application-parameter tags.
#define BIP_APH_NUM_HDL 1
#define BIP_APH_LIST_START 2
#define BIP_APH_LATEST 3
#define BIP_APH_PART_LEN 4
#define BIP_APH_PART_OFFSET 5
#define BIP_APH_TOTAL_SIZE 6
#define BIP_APH_END_FLAG 7
#define BIP_APH_DISPLAY 8
#define BIP_APH_SERVICE_ID 9
#define BIP_APH_STORE 10

void bip_cl_sm_execute(tBIP_CL_CB* p_cb, UINT16 event, void* p_data);
void bip_sr_sm_execute(tBIP_SR_CB* p_cb, UINT16 event, void* p_data);
void bip_ip_start(tBIP_CL_CB* p_cb, void* p_data);
void bip_rs_start(tBIP_CL_CB* p_cb, void* p_data);
void bip_is_start(tBIP_SR_CB* p_cb, void* p_data);
void bip_rp_start(tBIP_SR_CB* p_cb, void* p_data);
void bip_sdp_cback(UINT16 status);
// Number of feature groups of a responder's features record, 0 when invalid.
UINT8 bip_validate_features(const tBIP_FEATURES* p_features);
void bip_obx_cl_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                      tOBX_EVT_PARAM param, BT_HDR* p_pkt);
void bip_obx_sr_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                      BT_HDR* p_pkt);
BOOLEAN bip_int_read_img_hdl_hdr(BT_HDR* p_pkt, char* p_hdl);
BOOLEAN bip_int_add_img_hdl_hdr(BT_HDR* p_pkt, const char* p_hdl);
// Adds the application-parameter items {tag, len, value} (value big-endian numbers).
BOOLEAN bip_int_add_app_param(BT_HDR* p_pkt, const UINT8* p_items, UINT16 len);
void bip_free_obx_pkt(tBIP_OBX_PKT* p_obx);
void bip_close_fd(int* p_fd, UINT8 app_id);
void bip_int_trace_xml(char* p_text, UINT16 len);
const char* bip_sm_evt_name(UINT16 event);
// The get-operation row of a Type header (length with the NUL), or 0.
tBIP_OP bip_find_get_op(const UINT8* p_type, UINT16 len);
tBIP_OP bip_find_put_op(const UINT8* p_type, UINT16 len);
void bip_post(UINT16 event, UINT16 ls, const void* p_data, UINT16 len);
// A whole descriptor object of the image description header into p_rec.
BOOLEAN bip_xp_header(BT_HDR* p_pkt, UINT8 kind, void* p_rec, UINT32 size);
// Points the object at a fresh record for the next packet, keeping the parse.
void bip_xp_rebase(tBIP_XP_CTX* p_ctx, void* p_rec, UINT32 rec_size);
// Image description header of a descriptor object (image descriptor of kind dk).
UINT8 bip_add_descr_hdr(BT_HDR* p_pkt, UINT8 obj, UINT8 dk, const void* p_obj);
