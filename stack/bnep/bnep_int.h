// BNEP: control block, connection blocks and the layer's internal calls.
#pragma once
#include "bnep_api.h"
#include "bt_trace.h"
#include "l2c_api.h"

#define BNEP_TRACE_ERROR(...) \
  BT_TRACE(bnep_cb.trace_level, TRACE_LAYER_BNEP, TRACE_ORG_STACK, TRACE_TYPE_ERROR, __VA_ARGS__)
#define BNEP_TRACE_WARNING(...) \
  BT_TRACE(bnep_cb.trace_level, TRACE_LAYER_BNEP, TRACE_ORG_STACK, TRACE_TYPE_WARNING, __VA_ARGS__)
#define BNEP_TRACE_API(...) \
  BT_TRACE(bnep_cb.trace_level, TRACE_LAYER_BNEP, TRACE_ORG_STACK, TRACE_TYPE_API, __VA_ARGS__)
#define BNEP_TRACE_EVENT(...) \
  BT_TRACE(bnep_cb.trace_level, TRACE_LAYER_BNEP, TRACE_ORG_STACK, TRACE_TYPE_EVENT, __VA_ARGS__)
#define BNEP_TRACE_DEBUG(...) \
  BT_TRACE(bnep_cb.trace_level, TRACE_LAYER_BNEP, TRACE_ORG_STACK, TRACE_TYPE_DEBUG, __VA_ARGS__)

// Frame types (low seven bits of the first byte); 0x80 flags extensions.
#define BNEP_FRAME_GENERAL_ETHERNET 0x00
#define BNEP_FRAME_CONTROL 0x01
#define BNEP_FRAME_COMPRESSED_ETHERNET 0x02
#define BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY 0x03
#define BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY 0x04
#define BNEP_EXTENSION_FILTER_CONTROL 0x00

// Control types.
#define BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD 0x00
#define BNEP_SETUP_CONNECTION_REQUEST_MSG 0x01
#define BNEP_SETUP_CONNECTION_RESPONSE_MSG 0x02
#define BNEP_FILTER_NET_TYPE_SET_MSG 0x03
#define BNEP_FILTER_NET_TYPE_RESPONSE_MSG 0x04
#define BNEP_FILTER_MULTI_ADDR_SET_MSG 0x05
#define BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG 0x06

// Setup response codes.
#define BNEP_SETUP_CONN_OK 0x0000
#define BNEP_SETUP_INVALID_DEST_UUID 0x0001
#define BNEP_SETUP_INVALID_SRC_UUID 0x0002
#define BNEP_SETUP_INVALID_UUID_SIZE 0x0003
#define BNEP_SETUP_CONN_NOT_ALLOWED 0x0004

// Filter response codes.
#define BNEP_FILTER_CRL_OK 0x0000
#define BNEP_FILTER_CRL_BAD_RANGE 0x0002
#define BNEP_FILTER_CRL_MAX_REACHED 0x0003

#define BNEP_POOL_ID 3
#define BNEP_MINIMUM_OFFSET 15
#define BNEP_TX_OFFSET 30
#define BNEP_PROTOCOL_ID 5
#define BNEP_CONN_TIMEOUT 20
#define BNEP_HOST_TIMEOUT 200
#define BNEP_FILTER_SET_TIMEOUT 10
#define BNEP_MAX_RETRANSMITS 3
#define BNEP_ADDR_TIMEOUT 2

enum : UINT8 {
  BNEP_STATE_IDLE = 0,
  BNEP_STATE_CONN_START = 1,
  BNEP_STATE_CFG_SETUP = 2,
  BNEP_STATE_CONN_SETUP = 3,
  BNEP_STATE_SEC_CHECKING = 4,
  BNEP_STATE_CONNECTED = 6,
};

#define BNEP_FLAGS_IS_ORIG 0x01
#define BNEP_FLAGS_HIS_CFG_DONE 0x02
#define BNEP_FLAGS_MY_CFG_DONE 0x04
#define BNEP_FLAGS_L2CAP_CONGESTED 0x08
#define BNEP_FLAGS_FILTER_RESP_PEND 0x10
#define BNEP_FLAGS_MULTI_RESP_PEND 0x20
#define BNEP_FLAGS_SETUP_RCVD 0x40
#define BNEP_FLAGS_CONN_COMPLETED 0x80

typedef struct {
  UINT8 con_state;
  UINT8 con_flags;
  BT_HDR* p_pending_data;  // a peer's setup extensions awaiting the user's answer
  UINT16 l2cap_cid;
  BD_ADDR rem_bda;
  UINT16 rem_mtu_size;
  TIMER_LIST_ENT conn_tle;
  BUFFER_Q xmit_q;

  UINT16 sent_num_filters;
  UINT16 sent_prot_filter_start[BNEP_MAX_PROT_FILTERS];
  UINT16 sent_prot_filter_end[BNEP_MAX_PROT_FILTERS];
  UINT16 sent_mcast_filters;
  BD_ADDR sent_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
  BD_ADDR sent_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];
  UINT16 rcvd_num_filters;
  UINT16 rcvd_prot_filter_start[BNEP_MAX_PROT_FILTERS];
  UINT16 rcvd_prot_filter_end[BNEP_MAX_PROT_FILTERS];
  UINT16 rcvd_mcast_filters;  // 0xFFFF: no multicast frame may be sent
  BD_ADDR rcvd_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
  BD_ADDR rcvd_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];

  UINT8 re_transmits;
  UINT16 handle;
  tBNEP_UUID prv_src_uuid, prv_dst_uuid;
  tBNEP_UUID src_uuid, dst_uuid;
} tBNEP_CONN;

typedef struct {
  tL2CAP_CFG_INFO l2cap_my_cfg;
  tBNEP_CONN bcb[BNEP_MAX_CONNECTIONS];
  tBNEP_REGISTER cb;  // the user's callbacks
  tL2CAP_APPL_INFO reg_info;
  TIMER_LIST_ENT bnep_tle;
  BOOLEAN profile_registered;
  UINT8 trace_level;
  BOOLEAN got_my_bd_addr;
  BD_ADDR my_bda;
} tBNEP_CB;
extern tBNEP_CB bnep_cb;

// Connections (bnep_main.cc).
tBNEP_RESULT bnep_register_with_l2cap(void);
void bnep_connected(tBNEP_CONN* p_bcb);
void bnep_sec_check_complete(const BD_ADDR bd_addr, void* p_ref_data, UINT8 result);
void bnep_start_sec(tBNEP_CONN* p_bcb, BOOLEAN is_originator);
void bnep_data_ind(UINT16 l2cap_cid, BT_HDR* p_buf);

// Utilities (bnep_utils.cc).
tBNEP_CONN* bnepu_find_bcb_by_cid(UINT16 cid);
tBNEP_CONN* bnepu_find_bcb_by_bd_addr(const BD_ADDR p_bda);
tBNEP_CONN* bnepu_allocate_bcb(const BD_ADDR p_rem_bda);
void bnepu_release_bcb(tBNEP_CONN* p_bcb);
void bnep_send_conn_req(tBNEP_CONN* p_bcb);
void bnep_send_conn_responce(tBNEP_CONN* p_bcb, UINT16 resp_code);
void bnep_send_command_not_understood(tBNEP_CONN* p_bcb, UINT8 cmd_code);
void bnepu_check_send_packet(tBNEP_CONN* p_bcb, BT_HDR* p_buf);
void bnepu_build_bnep_hdr(tBNEP_CONN* p_bcb, BT_HDR* p_buf, UINT16 protocol,
                          const UINT8* p_src_addr, const UINT8* p_dest_addr,
                          BOOLEAN fw_ext_present);
// The position after the message, or none after a length error.
UINT8* bnep_process_control_packet(tBNEP_CONN* p_bcb, UINT8* p, UINT16* rem_len, BOOLEAN is_ext);
void bnep_process_setup_conn_req(tBNEP_CONN* p_bcb, const UINT8* p_setup, UINT8 len);
void bnep_process_setup_conn_responce(tBNEP_CONN* p_bcb, const UINT8* p_setup);
void bnepu_send_peer_our_filters(tBNEP_CONN* p_bcb);
void bnepu_send_peer_our_multi_filters(tBNEP_CONN* p_bcb);
tBNEP_RESULT bnep_is_packet_allowed(tBNEP_CONN* p_bcb, const UINT8* p_dest_addr, UINT16 protocol,
                                    BOOLEAN fw_ext_present, const UINT8* p_data, UINT16 len);
void bnepu_process_peer_filter_set(tBNEP_CONN* p_bcb, const UINT8* p_filters, UINT16 len);
void bnepu_process_peer_filter_rsp(tBNEP_CONN* p_bcb, const UINT8* p_data);
void bnepu_process_peer_multicast_filter_set(tBNEP_CONN* p_bcb, const UINT8* p_filters, UINT16 len);
void bnepu_process_multicast_filter_rsp(tBNEP_CONN* p_bcb, const UINT8* p_data);
UINT32 bnep_uuid_as_32(const tBNEP_UUID* u);
// Bytes taken by the extension headers at p, or -1 when they run past len.
int bnepu_ext_chain_len(const UINT8* p, UINT16 len);
