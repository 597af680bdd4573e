// Personal area networking on BNEP: the PANU, GN and NAP roles with their
// SDP records and security, the connection rules and the forwarding of
// frames between a GN's or NAP's connections. No application of this
// system registers; a network user of its own can.
#pragma once
#include "bnep_api.h"

#define PAN_ROLE_CLIENT 0x01  // PANU
#define PAN_ROLE_GN_SERVER 0x02
#define PAN_ROLE_NAP_SERVER 0x04

#define UUID_SERVCLASS_PANU 0x1115
#define UUID_SERVCLASS_NAP 0x1116
#define UUID_SERVCLASS_GN 0x1117

#define PAN_MAX_CONNECTIONS 7
typedef UINT8 tPAN_RESULT;  // the BNEP results, and:
#define PAN_SUCCESS 0
#define PAN_NO_RESOURCES 2
#define PAN_INVALID_SRC_ROLE 7
#define PAN_WRONG_STATE 14
#define PAN_FAILURE 19

typedef void(tPAN_CONN_STATE_CB)(UINT16 handle, const BD_ADDR bd_addr, tPAN_RESULT state,
                                 BOOLEAN is_role_change, UINT8 src_role, UINT8 dst_role);
typedef void(tPAN_BRIDGE_REQ_CB)(const BD_ADDR bd_addr, BOOLEAN state);
typedef void(tPAN_DATA_IND_CB)(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol,
                               UINT8* p_data, UINT16 len, BOOLEAN ext, BOOLEAN forward);
typedef void(tPAN_DATA_BUF_IND_CB)(UINT16 handle, const UINT8* src, const UINT8* dst,
                                   UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext, BOOLEAN forward);
typedef void(tPAN_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result,
                                 UINT16 num_filters, const UINT8* p_filters);
typedef void(tPAN_TX_DATA_FLOW_EVT_CB)(UINT16 handle, tPAN_RESULT event);

typedef struct {
  tPAN_CONN_STATE_CB* pan_conn_state_cb;
  tPAN_BRIDGE_REQ_CB* pan_bridge_req_cb;
  tPAN_DATA_IND_CB* pan_data_ind_cb;
  tPAN_DATA_BUF_IND_CB* pan_data_buf_ind_cb;
  tPAN_FILTER_IND_CB* pan_pfilt_ind_cb;
  tPAN_FILTER_IND_CB* pan_mfilt_ind_cb;
  tPAN_TX_DATA_FLOW_EVT_CB* pan_tx_data_flow_cb;
} tPAN_REGISTER;

void PAN_Init(void);
UINT8 PAN_SetTraceLevel(UINT8 new_level);
void PAN_Register(const tPAN_REGISTER* p_register);
void PAN_Deregister(void);
// sec_mask: the security levels of PANU, GN and NAP, or none.
tPAN_RESULT PAN_SetRole(UINT8 role, const UINT8* sec_mask, const char* p_user_name,
                        const char* p_gn_name, const char* p_nap_name);
tPAN_RESULT PAN_Connect(const BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16* handle);
tPAN_RESULT PAN_Disconnect(UINT16 handle);
tPAN_RESULT PAN_Write(UINT16 handle, const UINT8* dst, const UINT8* src, UINT16 protocol,
                      const UINT8* p_data, UINT16 len, BOOLEAN ext);
tPAN_RESULT PAN_WriteBuf(UINT16 handle, const UINT8* dst, const UINT8* src, UINT16 protocol,
                         BT_HDR* p_buf, BOOLEAN ext);
tPAN_RESULT PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array,
                                   const UINT16* p_end_array);
tPAN_RESULT PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters,
                                    const UINT8* p_start_array, const UINT8* p_end_array);
void pan_dump_status(void);
