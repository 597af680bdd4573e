// Sender side of the SOAP bodies: the job description as an attribute list,
// and the response parser with its records.
#pragma once
#include "bpp_soap.h"

typedef struct {
  const char* job_name;
  const char* user_name;
  const char* doc_format;
  const char* media_size;
  UINT32 copies;
  UINT32 number_up;
  UINT16 sides;
  UINT16 orientation;
  UINT16 quality;
  UINT16 media_type;
  UINT8 cancel_on_lost_link;  // 2: not given
} tBPP_JOB_DESC;

// Fills p_list (item array and text storage in pool buffers); an empty
// description gives an empty list. False when a buffer cannot be taken.
BOOLEAN bpp_build_soap_req(const tBPP_JOB_DESC* p_desc, tBPP_ATTR_LIST* p_list);

typedef struct tBPP_TXT_NODE {
  struct tBPP_TXT_NODE* p_next;
  char* p_text;
  char text[1];
} tBPP_TXT_NODE;

typedef struct {
  UINT32 max_copies;
  UINT32 number_up;
  UINT32 queued_jobs;
  UINT32 text_width;
  UINT32 text_height;
  UINT32 n_loaded;
  UINT32 media_types[2];  // bit v-1 for media type v
  UINT16 op_status;
  char name[64];
  char location[64];
  struct {
    UINT16 type;
    const char* p_size;
  } loaded[8];
  UINT16 pr_state;
  UINT16 pr_state_rsn;
  UINT16 sides;  // bit v+3 for value v
  UINT16 quality;
  UINT16 orientation;
  UINT8 color;
  tBPP_TXT_NODE* p_doc_formats;
  tBPP_TXT_NODE* p_media_sizes;
  tBPP_TXT_NODE* p_img_formats;
} tBPP_PR_ATTR_RSP;

// One record for the responses of operations 8 to 13; each fills its fields.
typedef struct {
  UINT32 job_id;
  UINT16 job_state;
  UINT16 pr_state;
  UINT16 pr_state_rsn;
  UINT16 op_status;
  char job_name[64];
  char user_name[64];
  UINT32 sheets_completed;
  UINT32 intervening_jobs;
  char margins[64];
} tBPP_JOB_RSP;

#define BPP_SSP_DONE 0x20
#define BPP_SSP_REJECT 0x40
#define BPP_SSP_MORE 0x10
// Not a response at all: nothing to report but the failure.
#define BPP_SSP_FAIL 0x41

typedef struct {
  tBPP_ISP_CB isp;  // first: the handlers get its address
  tXML_PARSER_STATE xml;
  BUFFER_Q pool_q;  // pool buffers of the response texts
  char* p_pool;
  UINT16 pool_left;
  BOOLEAN job_id_found;
  BOOLEAN margins_found;
  BOOLEAN op_elem_seen;
} tBPP_SSP_CB;

extern const tBPP_SOAP_TBLS bpp_ssp_tbls;

void bpp_ssp_init(tBPP_SSP_CB* p_cb);
// Parses one packet of a response: BPP_SSP_DONE, _REJECT (its record is
// still reported), _MORE or _FAIL.
UINT8 bpp_ssp_parse(tBPP_SSP_CB* p_cb, char* p_text, UINT16 len);
// The response record (tBPP_PR_ATTR_RSP for 7, tBPP_JOB_RSP else) or null.
void* bpp_ssp_rsp(tBPP_SSP_CB* p_cb);
// Frees the printer-attributes record, the pool and the parser.
void BPP_FreePrAttrMem(tBPP_SSP_CB* p_cb);

// One request of the sender.
typedef struct {
  tBPP_SOAP_OP op;
  UINT32 attr_mask;  // GetPrinterAttributes: bits 4-22; GetJobAttributes: bits 4-9
  UINT32 job_id;
  const char* media_size;  // GetMargins
  UINT16 media_type;
  tBPP_ATTR_LIST* p_list;  // CreateJob, CreatePreciseJob (not given up)
} tBPP_SOAP_MSG;

// Where a request stopped between packets.
typedef struct {
  UINT16 head_mask;
  UINT8 stage;  // 0 head, 1 children, 2 closing tags, 3 done
  UINT8 idx;    // next name or item
  BOOLEAN list_open;
  UINT8 media_pos;
  char* p_leftover;
  UINT32 content_len;
} tBPP_SSB_STATE;

#define BPP_SSB_ERR_PARAM 3
#define BPP_SSB_ERR_MASK 7

// Starts a request: checks it and works out its CONTENT-LENGTH. 0 or an
// error (3 GetMargins without media, 7 bad mask or missing job id, 1 no op).
UINT8 bpp_ssb_start(tBPP_SSB_STATE* p_st, const tBPP_SOAP_MSG* p_msg);
// Writes as much of the request as fits the packet: 0 complete, 4 more
// follows in the next packet.
UINT8 bpp_ssb_write(tBPP_SSB_STATE* p_st, const tBPP_SOAP_MSG* p_msg, tBPP_PKT* p_pkt);
void bpp_ssb_free(tBPP_SSB_STATE* p_st);
