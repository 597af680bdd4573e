// Shared by the OBEX packet decoder and its header triplets.
#pragma once
#include "trace_int.h"

#define OBX_PROFILE_PRINTING 22
#define OBX_PROFILE_PHONEBOOK 30
#define OBX_PROFILE_IMAGING 35

struct tOBX_DISP_MAP {
  UINT32 conn_id;
  UINT8 profile;
};
#define OBX_DISP_MAP_SIZE 10

// Per-packet state (cleared after every packet) and the connection table,
// whose entry 0 is the packet's scratch entry.
extern BOOLEAN obx_disp_is_conn_rsp;
extern UINT32 obx_disp_use_conn_id;
extern UINT8 obx_disp_cur_service;
extern tOBX_DISP_MAP obx_disp_map[OBX_DISP_MAP_SIZE];

// Value dumps: lines of `per_line` bytes ("%02d: " and "%02X " each) beside
// their printable characters, at most `max` bytes, never past `end`.
void obx_disp_dump(const UINT8* p, UINT32 n, const UINT8* end, UINT32 per_line, UINT32 max);

// Each returns the cursor after what it decoded; the end of the packet when
// the header decoding must stop.
const UINT8* disp_obx_header_app_params(UINT8 encoding, const UINT8* p_len, const UINT8* end);
const UINT8* obx_disp_auth_req_header_triplets(const UINT8* p, const UINT8* end, UINT16 hlen);
const UINT8* obx_disp_auth_rsp_header_triplets(const UINT8* p, const UINT8* end, UINT16 hlen);
const UINT8* obx_disp_sess_param_triplets(const UINT8* p, const UINT8* end, UINT16 hlen);
#define OBX_DISP_CONN_ID 1
#define OBX_DISP_WHO 2
void obx_disp_add_conn_id(const UINT8* p, UINT8 kind, UINT16 len);
void obx_disp_find_serv_by_conn_id(void);
