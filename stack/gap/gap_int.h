// GAP's control block: the two request blocks of the asynchronous device
// manager calls, the find-address-by-name procedure, the inquiry-result
// cursor and the connection-oriented channels.
#pragma once
#include "amp_api.h"
#include "bt_trace.h"
#include "gap_api.h"
#include "gap_conn_api.h"

#define GAP_TRACE_ERROR(...) \
  BT_TRACE(gap_cb.trace_level, TRACE_LAYER_GAP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define GAP_TRACE_WARNING(...) \
  BT_TRACE(gap_cb.trace_level, TRACE_LAYER_GAP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define GAP_TRACE_API(...) \
  BT_TRACE(gap_cb.trace_level, TRACE_LAYER_GAP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define GAP_TRACE_EVENT(...) \
  BT_TRACE(gap_cb.trace_level, TRACE_LAYER_GAP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)

// One outstanding asynchronous request.
typedef struct {
  UINT32 spare;  // only ever cleared
  tGAP_CALLBACK* gap_cback;
  tGAP_CALLBACK* gap_inq_rslt_cback;
  UINT16 event;
  UINT8 index;
  BOOLEAN in_use;
} tGAP_INFO;

// One connection-oriented channel.
typedef struct {
  UINT8 con_state;
  UINT8 con_flags;
  UINT8 service_id;
  UINT16 gap_handle;
  UINT16 connection_id;
  BOOLEAN rem_addr_specified;
  BD_ADDR rem_dev_address;
  UINT16 psm;
  UINT16 rem_mtu_size;
  BOOLEAN is_congested;
  BUFFER_Q tx_queue;
  BUFFER_Q rx_queue;
  UINT32 rx_queue_size;
  tGAP_CONN_CBACK* p_callback;
  tL2CAP_CONFIG_PARAMS cfg;
  tL2CAP_ERTM_SETUP ertm_info;
} tGAP_CCB;

typedef struct {
  tAMP_APPL_CBACKS reg_info;
  tGAP_CCB ccb_pool[GAP_MAX_CONNECTIONS];
} tGAP_CONN;

typedef struct {
  tGAP_INFO blk[GAP_MAX_BLOCKS];
  tBTM_CMPL_CB* btm_cback[GAP_MAX_BLOCKS];
  UINT8 trace_level;
  tGAP_CALLBACK* p_fa_cback;  // caller of GAP_FindAddrByName
  tBTM_INQ_INFO* p_cur_inq;   // entry whose name is being read
  tGAP_FINDADDR_RESULTS fa_results;
  char fa_name[GAP_MAX_NAME_LEN + 1];
  BOOLEAN fa_busy;
  tBTM_INQ_INFO* cur_inqptr;  // cursor of GAP_GetNextInquiryResult
  tGAP_CONN conn;
} tGAP_CB;

extern tGAP_CB gap_cb;

UINT16 gap_convert_btm_status(tBTM_STATUS btm_status);
tGAP_INFO* gap_allocate_cb(void);
void gap_free_cb(tGAP_INFO* p_cb);
BOOLEAN gap_is_service_busy(UINT16 request);
void gap_btm_cback0(void* p1);
void gap_btm_cback1(void* p1);
void gap_inq_results_cb(tBTM_INQ_INFO* p_results, const UINT8* p_eir);
UINT16 gap_find_local_addr_by_name(const char* p_name, BD_ADDR bd_addr);
void gap_find_addr_inq_cb(void* p);
void gap_find_addr_name_cb(void* p);
