// SOAP bodies of the printing channels: a body parser driven by tag tables
// and the writers of the header lines, the envelope and attribute items.
#pragma once
#include "bt_types.h"
#include "gki_api.h"
#include "xml_api.h"

typedef UINT8 tBPP_SOAP_OP;
#define BPP_SOAP_OP_NONE 0
#define BPP_SOAP_GET_PR_ATTR 7
#define BPP_SOAP_CREATE_JOB 8
#define BPP_SOAP_GET_JOB_ATTR 9
#define BPP_SOAP_CANCEL_JOB 10
#define BPP_SOAP_GET_EVENT 11
#define BPP_SOAP_CREATE_PJOB 12
#define BPP_SOAP_GET_MARGINS 13

extern const char* const bpp_soap_op_str[14];
extern const char bpp_int_soap_ns[];
extern const char bpp_int_enc_ns[];
extern const char bpp_int_bpp_ns[];
extern const char* const bpp_isb_attr_str[38];
extern const UINT8 bpp_isb_sub_attr[12];

extern const char* const bpp_int_pr_attr[];
extern const char* const bpp_int_job_attr[];
extern const char* const bpp_int_pr_st[];
extern const char* const bpp_int_sides[];
extern const char* const bpp_int_orien[];
extern const char* const bpp_int_quality[];
extern const char* const bpp_int_job_st[];
extern const char* const bpp_int_pr_st_rsn[];
extern const char* const bpp_int_md_type[];

#define BPP_ATTR_ALL 35  // "AllAttributes"

// Item types of tBPP_ATTR.
#define BPP_ATTR_NUM 1
#define BPP_ATTR_BOOL 2
#define BPP_ATTR_TEXT 3
#define BPP_ATTR_SIDES_SET 4
#define BPP_ATTR_ORIEN_SET 5
#define BPP_ATTR_QUAL_SET 6
#define BPP_ATTR_PR_ST 7
#define BPP_ATTR_SIDES 8
#define BPP_ATTR_ORIEN 9
#define BPP_ATTR_QUAL 10
#define BPP_ATTR_MD_TYPE 11
#define BPP_ATTR_JOB_ST 12
#define BPP_ATTR_MEDIA_LOADED 13

// The value is a number, a bit set or a value index, or points at a text or
// at the loaded-media entries (a pointer does not fit 32 bits here).
typedef struct {
  union {
    UINT32 value;
    const void* p;
  };
  UINT16 len;  // text length or number of loaded media
  UINT8 type;
  UINT8 attr_id;
} tBPP_ATTR;

typedef struct {
  void* p_items;  // tBPP_ATTR array (pool buffer)
  void* p_text;   // text storage (pool buffer)
  tBPP_ATTR* p_attr;
  UINT8 count;
} tBPP_ATTR_LIST;

typedef struct {
  char size[34];
  UINT16 type;  // media-type value index
} tBPP_LOADED_MEDIA;

// One channel's packet.
typedef struct {
  BT_HDR* p_pkt;
  char* p_body;
  UINT16 body_len;
  UINT16 body_room;
  UINT8 final;
  UINT8 rsp_code;
} tBPP_PKT;

// What a channel keeps between packets of one message.
#define BPP_CHAN_MORE_TEXT 0x02
typedef struct {
  tBPP_ATTR_LIST list;
  UINT8 next_idx;
  UINT16 op_status;
  UINT8 flags;
  UINT16 head_mask;
  char* p_leftover;
  UINT8 media_pos;
  tBPP_PKT pkt;
} tBPP_SOAP_CHAN;

struct tBPP_ISP_CB;
typedef void (*tBPP_ISP_HDLR)(tBPP_ISP_CB* p_cb, UINT8 event, tXML_EVT_DATA* p_evt);

typedef struct {
  const char* name;
  tBPP_ISP_HDLR hdlr;
} tBPP_ISP_ELEM;

typedef struct {
  UINT8 id;
  UINT8 spare;
  UINT16 op;
  const char* ns;
} tBPP_ISP_NS;

typedef struct {
  UINT8 id;
  UINT8 type;
  UINT16 spare;
  const char* const* list;
} tBPP_ISP_ENUM;

typedef struct {
  const tBPP_ISP_ELEM* elems;
  const UINT8* const* children;  // per parent id, ended by 0; null: nothing allowed
  const tBPP_ISP_NS* ns;
  const tBPP_ISP_ENUM* enums;
  UINT8 n_elems;
  UINT8 n_parents;
  UINT8 n_ns;
  UINT8 n_enums;
} tBPP_SOAP_TBLS;

// The printer's record of one request piece.
typedef struct {
  void* p_owner;  // the packet holding the item texts
  UINT8* p_list;  // requested attribute ids (GetPrinterAttributes, GetJobAttributes)
  UINT8 count;
  tBPP_ATTR* p_attrs;  // job attributes (CreateJob, CreatePreciseJob, GetMargins)
  UINT8 n_attrs;
  UINT32 job_id;
  UINT8 complete;
  // Copies of the texts the parser reported from its replay buffer
  // (pool buffer, NUL after each).
  char* p_text;
  UINT16 text_used;
} tBPP_SOAP_REQ;

#define BPP_ISP_MODE_PRINTER 1
#define BPP_ISP_MODE_SENDER 2
#define BPP_ISP_RSP_SIZE 316
#define BPP_ISP_PR_RSP_SIZE 4112
#define BPP_ISP_REPLAY 200

struct tBPP_ISP_CB {
  const tBPP_SOAP_TBLS* p_tbls;
  tBPP_SOAP_REQ* p_rec;
  void* p_rsp;
  void* p_cur_data;
  UINT8 mand[2];
  UINT16 res;
  tBPP_SOAP_OP op;
  char ns_prefix[2][3];
  BOOLEAN ns_pend;
  INT8 ns_level;
  BOOLEAN op_found;
  BOOLEAN doc_ended;
  BOOLEAN cmpl_mark;
  BOOLEAN tag_end_seen;
  UINT8 skip;
  UINT8 saved_top;
  UINT8 last_cd_id;
  UINT16 last_evt;
  tXML_PARSER_STATE* p_xml;
  char* p_replay;
  UINT16 replay_used;
  BOOLEAN op_in_this_call;
};

void bpp_isp_init_state(tBPP_ISP_CB* p_cb, tXML_PARSER_STATE* p_xml, const tBPP_SOAP_TBLS* p_tbls);
// Releases what the parse state and its parser hold.
void bpp_isp_close(tBPP_ISP_CB* p_cb);
UINT16 bpp_isp_parse(tBPP_ISP_CB* p_cb, tXML_PARSER_STATE* p_xml, tXML_INPUT* p_in, UINT8 mode);
BOOLEAN bpp_isp_is_ns_tag(tBPP_ISP_CB* p_cb, UINT8 id, UINT16* p_op);
UINT8 bpp_isp_curr_enumtype(tBPP_ISP_CB* p_cb, UINT8* p_type);
UINT16 bpp_isp_stoe(tBPP_ISP_CB* p_cb, UINT8 row, const tXML_STR* p_text);
void bpp_isp_incr_res(tBPP_ISP_CB* p_cb, UINT16 value);
void bpp_isp_set_mand_found(tBPP_ISP_CB* p_cb, UINT8 value);
void bpp_isp_encoding(tBPP_ISP_CB* p_cb, UINT8 event, tXML_EVT_DATA* p_evt);
void bpp_isp_init_snd_cback_data(tBPP_ISP_CB* p_cb);
UINT8 bpp_isp_top(const tBPP_ISP_CB* p_cb);

// Writers: append at *pp and return XML_BLD_* of the builder.
UINT8 bpp_isb_add_str(const char* name, const char* text, char** pp, const char* p_end = NULL);
UINT8 bpp_isb_add_int(const char* name, UINT32 num, char** pp, const char* p_end = NULL);
UINT8 bpp_isb_add_op_status(UINT16 status, char** pp, const char* p_end = NULL);
#define BPP_HEAD_ALL 0x1FF
UINT8 bpp_isb_head_tags(const char* op_name, tBPP_PKT* p_pkt, BOOLEAN rsp, UINT16* p_mask);
UINT8 bpp_isb_add_attribute(tBPP_ATTR_LIST* p_list, tBPP_PKT* p_pkt, UINT8* p_media_pos, UINT8 idx,
                            char** pp_leftover);
UINT8 bpp_isb_chk_end(tBPP_SOAP_CHAN* p_chan, UINT8 idx, tBPP_ATTR_LIST* p_list, UINT16 op_status);
// Writes the length of the envelope that follows the header block into the
// CONTENT-LENGTH field; false when it does not fit the field.
BOOLEAN bpp_isb_set_content_len(char* p_body, UINT32 len);
// Packet writers that write all or nothing: false when it does not fit.
BOOLEAN bpp_isb_put(tBPP_PKT* p_pkt, const char* p_text, size_t len);
BOOLEAN bpp_isb_put_str(tBPP_PKT* p_pkt, const char* name, const char* text);
BOOLEAN bpp_isb_put_int(tBPP_PKT* p_pkt, const char* name, UINT32 num);
BOOLEAN bpp_isb_put_tag(tBPP_PKT* p_pkt, const char* name, BOOLEAN start);
// The end tags of the operation element, Body and Envelope.
BOOLEAN bpp_isb_end_tags(tBPP_PKT* p_pkt, const char* op_name);
// bpp_isb_head_tags, and the CONTENT-LENGTH field filled with content_len in
// the packet that holds it.
UINT8 bpp_isb_head(const char* op_name, tBPP_PKT* p_pkt, BOOLEAN rsp, UINT16* p_mask,
                   UINT32 content_len);
// Length of the envelope a message writer produces, measured by running it
// over a scratch packet until it returns 0 (it gets its own copy of the
// state); 0xFFFFFFFF when it cannot be measured.
typedef UINT8 (*tBPP_ISB_WRITER)(void* p_ctx, tBPP_PKT* p_pkt);
UINT32 bpp_isb_measure(tBPP_ISB_WRITER writer, void* p_ctx);
// Releases what a channel keeps (list buffers, leftover).
void bpp_isb_free_chan(tBPP_SOAP_CHAN* p_chan);
