// Printer side of the SOAP bodies: the request grammar and the response
// writer.
#pragma once
#include "bpp_soap.h"

extern const tBPP_SOAP_TBLS bpp_psp_tbls;

#define BPP_PSP_DONE 0x20
#define BPP_PSP_MORE 0x10
#define BPP_PSP_REJECT 0x40

// Parses one piece of a request into p_rec (zeroed here; its buffers are the
// caller's to free with bpp_psp_free_req). The parse state is initialised
// with bpp_isp_init_state(p_cb, p_xml, &bpp_psp_tbls) per request.
UINT8 bpp_psp_parse(tBPP_ISP_CB* p_cb, tXML_PARSER_STATE* p_xml, char* p_text, UINT16 len,
                    tBPP_SOAP_REQ* p_rec);
void bpp_psp_free_req(tBPP_SOAP_REQ* p_rec);

// The printer application's answer.
typedef struct {
  tBPP_SOAP_OP op;
  UINT32 job_id;
  UINT16 op_status;
  tBPP_ATTR_LIST* p_list;  // GetPrinterAttributes, GetJobAttributes, GetEvent
  const char* margins;     // GetMargins
} tBPP_SOAP_ANSWER;

typedef struct {
  UINT16 head_mask;
  UINT8 stage;  // 0 head, 1 body, 2 status, 3 end tags, 4 done
  UINT8 idx;
  UINT8 media_pos;
  BOOLEAN job_id_done;
  char* p_leftover;
  UINT32 content_len;
} tBPP_PSB_STATE;

// 0, or 1 for an operation out of range.
UINT8 bpp_psb_start(tBPP_PSB_STATE* p_st, const tBPP_SOAP_ANSWER* p_ans);
// 0 complete, 4 more follows in the next packet.
UINT8 bpp_psb_write(tBPP_PSB_STATE* p_st, const tBPP_SOAP_ANSWER* p_ans, tBPP_PKT* p_pkt);
void bpp_psb_free(tBPP_PSB_STATE* p_st);
