// Imaging layer: tables, API messages to the stack task and event routing.
#include <stddef.h>
#include <string.h>

#include "bip_int.h"
#include "goep_api.h"

// Carries API calls and OBX callbacks into the state machines of four roles, whose control blocks
// sit together in bip_cb. An API call checks its arguments, copies the caller's record into one
// message and hands it to GOEP_SendMsg; OBX callbacks wrap their event the same way. Bits 6-7 of
// the event select the role and bits 0-4 the command, and bip_proc_btu_event decodes them to reach
// a start routine or the client or server state machine. BIP_Init has to run before the rest,
// since it clears the shared block and sets each role's event base.
tBIP_CB bip_cb;

// The feature masks of the first six rows share no bit (0xF, 0x10, 0x20 up to 0x100), so a feature
// bit belongs to at most one row. The last two rows have mask 0 and can't be found by feature.
const tBIP_SERVICE bip_target_servers[BIP_NUM_SERVICES] = {
    {{0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE,
      0x8E},
     0xF},
    {{0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
      0x4E},
     0x10},
    {{0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
      0x4E},
     0x20},
    {{0x94, 0x01, 0x26, 0xC0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
      0x4E},
     0x40},
    {{0x94, 0x7E, 0x74, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
      0x4E},
     0x80},
    {{0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
      0x4E},
     0x100},
    {{0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98,
      0x34},
     0},
    {{0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98,
      0x34},
     0},
};

// Indexed by service - 1, because service 0 means that none is set. allowed_funcs applies this
// table to IP and IS.
const UINT32 bip_ir_max_funcs[BIP_NUM_SERVICES] = {0xF,    0x7E1, 0x10801, 0x12000,
                                                   0x41C0, 0x3B,  0x1000,  0x7E1};
// The same layout, applied to RS. The values equal those above, but the two are read separately,
// so a change to one doesn't reach the other.
const UINT32 bip_rr_max_funcs[BIP_NUM_SERVICES] = {0xF,    0x7E1, 0x10801, 0x12000,
                                                   0x41C0, 0x3B,  0x1000,  0x7E1};

#define NO 0xFF
// The API calls read row op - 1, so the rows must stay in the order of the get operations. The evt
// columns run IP, IS, RP, RS, while block() numbers RS 2 and RP 3; a block index therefore can't
// pick a column directly.
const tBIP_GET_OP bip_get_op_array[10] = {
    {"x-bt/img-capabilities", BIP_FN_GET_CAPS, {10, 8, 8, 10}},
    {"x-bt/img-listing", BIP_FN_GET_LIST, {11, 9, 9, 11}},
    {"x-bt/img-properties", BIP_FN_GET_PROPS, {12, 10, 10, 12}},
    {"x-bt/img-img", BIP_FN_GET_IMAGE, {13, 11, 11, 13}},
    {"x-bt/img-thm", BIP_FN_GET_THUMB, {14, 12, 12, 14}},
    {"x-bt/img-attachment", BIP_FN_GET_ATTACH, {15, 13, 13, 15}},
    {"x-bt/img-partial", BIP_FN_GET_PARTIAL, {NO, 14, NO, 16}},
    {"x-bt/img-monitoring", BIP_FN_GET_MONITOR, {16, NO, 16, NO}},
    {"x-bt/img-status", BIP_FN_GET_STATUS, {17, NO, 17, NO}},
    {nullptr, 0, {NO, NO, NO, NO}},
};
#undef NO
// Read at op - BIP_OP_PUT_IMAGE, so row order must follow the put operations. Image put and delete
// share one type string: the type alone doesn't tell them apart, and a search from the top meets
// the image put first.
const tBIP_PUT_OP bip_put_op_array[7] = {
    {"x-bt/img-img", BIP_FN_PUT_IMAGE, 18},
    {"x-bt/img-thm", BIP_FN_PUT_THUMB, 19},
    {"x-bt/img-attachment", BIP_FN_PUT_ATTACH, 20},
    {"x-bt/img-display", BIP_FN_REMOTE_DISP, 21},
    {"x-bt/img-img", BIP_FN_DELETE, 15},
    {"x-bt/img-print", BIP_FN_START_PRINT, 22},
    {"x-bt/img-archive", BIP_FN_START_ARCHIVE, 23},
};

namespace {

// Indexed by command number. Commands start at 1, hence the empty first entry; a new command needs
// its name at the same position.
const char* const evt_names[BIP_NUM_CMDS] = {
    "",          "CI_OPEN", "CI_READ",    "CI_WRITE",  "OBX_CONN",  "OBX_PSWD",
    "OBX_CLOSE", "OBX_EVT", "CLOSE_CMPL", "API_START", "API_STOP",  "API_AUTH",
    "API_GET",   "API_PUT", "API_ABORT",  "SND_ABORT", "SDP_RESULT"};

// Blocks by index (bits 6-7 of the event).
void* block(UINT8 idx) {
  // Indexes 0 and 2 are client blocks and 1 and 3 server blocks, which are different types. The
  // caller must cast the result accordingly, as bip_proc_btu_event does.
  switch (idx) {
    case 0:
      return &bip_cb.ip;
    case 1:
      return &bip_cb.is;
    case 2:
      return &bip_cb.rs;
    default:
      return &bip_cb.rp;
  }
}

UINT8 base_of(tBIP_HANDLE h) {
  // Relies on the handles being consecutive in the order IP, IS, RS, RP. A handle two above
  // BIP_HANDLE_IP gives 2 << 6 = 0x80, which is BIP_BASE_RS.
  return static_cast<UINT8>((h - BIP_HANDLE_IP) << 6);
}

// Sizes of the records behind an API message.
UINT16 get_req_size(tBIP_OP op) {
  switch (op) {
    case BIP_OP_GET_LIST:
      return sizeof(tBIP_GET_LIST_REQ);
    case BIP_OP_GET_PROPS:
      return sizeof(tBIP_HDL_REQ);
    case BIP_OP_GET_IMAGE:
      return sizeof(tBIP_GET_IMG_REQ);
    case BIP_OP_GET_THUMB:
      return sizeof(tBIP_GET_THM_REQ);
    case BIP_OP_GET_ATTACH:
      return sizeof(tBIP_GET_ATT_REQ);
    case BIP_OP_GET_PARTIAL:
      return sizeof(tBIP_GET_PART_REQ);
    case BIP_OP_GET_MONITOR:
      return sizeof(tBIP_GET_MON_REQ);
    default:
      // Capabilities and status requests end up here: they carry no record, and BIP_GetRequest
      // then accepts a null p_req.
      return 0;
  }
}

UINT16 put_req_size(tBIP_OP op) {
  switch (op) {
    case BIP_OP_PUT_IMAGE:
      return sizeof(tBIP_PUT_IMG_REQ);
    case BIP_OP_PUT_THUMB:
      return sizeof(tBIP_PUT_THM_REQ);
    case BIP_OP_PUT_ATTACH:
      return sizeof(tBIP_PUT_ATT_REQ);
    case BIP_OP_REMOTE_DISP:
      return sizeof(tBIP_DISP_REQ);
    case BIP_OP_DELETE:
      return sizeof(tBIP_HDL_REQ);
    case BIP_OP_START_PRINT:
      return sizeof(tBIP_PRINT_REQ);
    case BIP_OP_START_ARCHIVE:
      return sizeof(tBIP_ARCHIVE_REQ);
    default:
      return 0;
  }
}

// Gives the size of the fixed record only. Arrays and handles that a record points to are measured
// separately in BIP_GetResponse.
UINT16 rsp_size(tBIP_OP op) {
  switch (op) {
    case BIP_OP_GET_CAPS:
      return sizeof(tBIP_IMG_CAPS);
    case BIP_OP_GET_LIST:
      return sizeof(tBIP_LIST_RSP);
    case BIP_OP_GET_PROPS:
      return sizeof(tBIP_PROPS_RSP);
    case BIP_OP_GET_IMAGE:
    case BIP_OP_GET_THUMB:
    case BIP_OP_GET_ATTACH:
    case BIP_OP_GET_PARTIAL:
      return sizeof(tBIP_FILE_RSP);
    case BIP_OP_GET_MONITOR:
      return sizeof(tBIP_MON_RSP);
    case BIP_OP_PUT_IMAGE:
    case BIP_OP_REMOTE_DISP:
      return sizeof(tBIP_HDL_RSP);
    default:
      // Operations not listed above, such as status, delete and the print and archive starts,
      // answer with just the code record.
      return sizeof(tBIP_CODE_RSP);
  }
}

// The functions a role may use now (request check step 2).
UINT32 allowed_funcs(tBIP_HANDLE h) {
  // A client or the IS server gets its own function mask cut down to what its service permits.
  // With service 1 and funcs 0x7E1 the result is 0x7E1 & 0xF = 0x1. Service 0 yields no functions
  // and also keeps the index from becoming -1.
  switch (h) {
    case BIP_HANDLE_IP:
      return bip_cb.ip.service ? bip_cb.ip.funcs & bip_ir_max_funcs[bip_cb.ip.service - 1] : 0;
    case BIP_HANDLE_RS:
      return bip_cb.rs.service ? bip_cb.rs.funcs & bip_rr_max_funcs[bip_cb.rs.service - 1] : 0;
    case BIP_HANDLE_IS:
      return bip_cb.is.service ? bip_cb.is.funcs & bip_ir_max_funcs[bip_cb.is.service - 1] : 0;
    default:
      // The responder's mask is used as it stands, without a per-service limit.
      return bip_cb.rp.funcs;
  }
}

BOOLEAN op_allowed(tBIP_HANDLE h, UINT32 fn) {
  UINT32 fns = allowed_funcs(h);
  if (fns & fn) return TRUE;
  BIP_TRACE_DEBUG("service: %d, fns:x%x, fn:x%x", BIP_CheckService(h), fns, fn);
  return FALSE;
}

// Allocates an API message with room for len data bytes behind the header area.
tBIP_API_MSG* new_msg(UINT16 event, UINT16 ls, UINT16 len) {
  // Header and data share one buffer, so they are released together. The sum is narrowed to 16
  // bits, so len must stay below 65536 - 56 or the buffer would come out too small.
  auto* m = static_cast<tBIP_API_MSG*>(GKI_getbuf(static_cast<UINT16>(BIP_MSG_HDR_SIZE + len)));
  if (!m) return nullptr;
  m->hdr.event = event;
  m->hdr.len = len;
  m->hdr.offset = 0;
  // For get and put messages this field carries the operation code; the other API messages pass 0.
  m->hdr.layer_specific = ls;
  // A message without data has a null p_data, which is how a receiver can tell it from one with a
  // record.
  m->p_data = len ? reinterpret_cast<UINT8*>(m) + BIP_MSG_HDR_SIZE : nullptr;
  return m;
}

tBIP_STATUS post(UINT16 event, UINT16 ls, const void* p_data, UINT16 len) {
  tBIP_API_MSG* m = new_msg(event, ls, len);
  if (!m) return BIP_NO_RESOURCES;
  // The copy is shallow: if the record contains pointers, what they refer to must outlive the
  // handling of the message. Calls that need nested data copied build their message themselves.
  if (len) memcpy(m->p_data, p_data, len);
  // The message is handed over here and must not be touched afterwards.
  GOEP_SendMsg(m);
  return BIP_SUCCESS;
}

// Appends n entries of size sz behind the record at *pp and returns where they went.
UINT8* append(UINT8** pp, const void* p_src, UINT32 n, UINT32 sz) {
  UINT8* at = *pp;
  if (n && p_src) memcpy(at, p_src, n * sz);
  *pp += n * sz;
  return at;
}

}  // namespace

void BIP_Init(void) {
  // This also wipes the file callbacks, so BIP_SetFsCbacks must be called after it.
  memset(&bip_cb, 0, sizeof(bip_cb));
  bip_trace_level = BT_DEFAULT_TRACE_LEVEL;
  // Zero can be a valid descriptor, so -1 marks "no file"; bip_close_fd tests for it.
  bip_cb.ip.fd = bip_cb.is.fd = bip_cb.rp.fd = bip_cb.rs.fd = -1;
  // The base is the role's bits 6-7 in an event and must agree with the indexes in block().
  bip_cb.ip.evt_base = BIP_BASE_IP;
  bip_cb.is.evt_base = BIP_BASE_IS;
  bip_cb.rs.evt_base = BIP_BASE_RS;
  bip_cb.rp.evt_base = BIP_BASE_RP;
}

void bip_close_fd(int* p_fd, UINT8 app_id) {
  // The descriptor is reset to -1 even when no close callback is set, so a repeated call does
  // nothing.
  if (*p_fd != -1) {
    if (bip_cb.fs.p_close) bip_cb.fs.p_close(*p_fd, app_id);
    *p_fd = -1;
  }
}

void BIP_SetFsCbacks(const tBIP_FS_CBACKS* p_cbacks) {
  // The whole set is replaced: a callback left null in the new set clears the earlier one. A null
  // argument keeps the current set.
  if (p_cbacks) bip_cb.fs = *p_cbacks;
}

UINT8 BIP_CheckService(tBIP_HANDLE handle) {
  switch (handle) {
    case BIP_HANDLE_IP:
      return bip_cb.ip.service;
    case BIP_HANDLE_IS:
      return bip_cb.is.service;
    case BIP_HANDLE_RS:
      return bip_cb.rs.service;
    case BIP_HANDLE_RP:
      return bip_cb.rp.service;
    default:
      return 0;
  }
}

UINT16 bip_req_size(tBIP_OP op) {
  // Put operation codes have bit 0x80 set and get codes don't.
  return op & 0x80 ? put_req_size(op) : get_req_size(op);
}
UINT16 bip_rsp_size(tBIP_OP op) {
  return rsp_size(op);
}

void bip_post(UINT16 event, UINT16 ls, const void* p_data, UINT16 len) {
  // The status is dropped, so a caller doesn't learn that no buffer was available.
  post(event, ls, p_data, len);
}

tBIP_STATUS BIP_StartInitiator(const tBIP_IP_START* p_start) {
  if (!p_start) return BIP_BAD_PARAM;
  return post(BIP_EVT(BIP_BASE_IP, BIP_API_START), 0, p_start, sizeof(*p_start));
}

tBIP_STATUS BIP_StartRefService(const tBIP_IS_START* p_start) {
  if (!p_start) return BIP_BAD_PARAM;
  return post(BIP_EVT(BIP_BASE_IS, BIP_API_START), 0, p_start, sizeof(*p_start));
}

tBIP_STATUS BIP_StartResponder(const tBIP_RP_START* p_start) {
  if (!p_start) return BIP_BAD_PARAM;
  return post(BIP_EVT(BIP_BASE_RP, BIP_API_START), 0, p_start, sizeof(*p_start));
}

tBIP_STATUS BIP_ConRefService(const tBIP_RS_START* p_start) {
  if (!p_start) return BIP_BAD_PARAM;
  BD_ADDR addr;
  // The reference connection goes back to the device connected to the responder, so it needs that
  // connection to exist. Without one the call fails before anything is allocated.
  if (!bip_cb.rp.obx_handle || !OBX_GetPeerAddr(bip_cb.rp.obx_handle, addr))
    return BIP_NO_RESOURCES;
  tBIP_API_MSG* m = new_msg(BIP_EVT(BIP_BASE_RS, BIP_API_START), 0,
                            static_cast<UINT16>(BD_ADDR_LEN + sizeof(*p_start)));
  if (!m) return BIP_NO_RESOURCES;
  // The data is the peer address followed directly by the start record. bip_rs_start must split it
  // at BD_ADDR_LEN.
  memcpy(m->p_data, addr, BD_ADDR_LEN);
  memcpy(static_cast<UINT8*>(m->p_data) + BD_ADDR_LEN, p_start, sizeof(*p_start));
  GOEP_SendMsg(m);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_StopInitiator(void) {
  return post(BIP_EVT(BIP_BASE_IP, BIP_API_STOP), 0, nullptr, 0);
}
tBIP_STATUS BIP_StopRefService(void) {
  return post(BIP_EVT(BIP_BASE_IS, BIP_API_STOP), 0, nullptr, 0);
}
tBIP_STATUS BIP_StopResponder(void) {
  return post(BIP_EVT(BIP_BASE_RP, BIP_API_STOP), 0, nullptr, 0);
}
tBIP_STATUS BIP_DisconRefService(void) {
  return post(BIP_EVT(BIP_BASE_RS, BIP_API_STOP), 0, nullptr, 0);
}

tBIP_STATUS BIP_Close(tBIP_HANDLE handle) {
  if (handle != BIP_HANDLE_IS && handle != BIP_HANDLE_RP) return BIP_BAD_PARAM;
  // BIP_Close uses the same stop command as the BIP_Stop calls. The single data byte makes p_data
  // non-null here, where those calls leave it null.
  UINT8 keep = 1;
  return post(BIP_EVT(base_of(handle), BIP_API_STOP), 0, &keep, 1);
}

tBIP_STATUS BIP_Auth(tBIP_HANDLE handle, const tBIP_AUTH* p_auth) {
  // A bad handle or a null p_auth is reported as BIP_NO_RESOURCES, not as a bad parameter.
  if (handle < BIP_HANDLE_IP || handle > BIP_HANDLE_RP || !p_auth) return BIP_NO_RESOURCES;
  // A length counts only if its pointer is set, so a null password with length 5 is sent as length
  // 0.
  UINT8 pl = p_auth->p_password ? p_auth->password_len : 0;
  UINT8 ul = p_auth->p_userid ? p_auth->userid_len : 0;
  tBIP_API_MSG* m = new_msg(BIP_EVT(base_of(handle), BIP_API_AUTH), 0,
                            static_cast<UINT16>(sizeof(tBIP_AUTH) + pl + ul));
  if (!m) return BIP_NO_RESOURCES;
  auto* a = static_cast<tBIP_AUTH*>(m->p_data);
  UINT8* p = reinterpret_cast<UINT8*>(a + 1);
  // The password follows the record and the user id follows the password: with 4 and 6 bytes they
  // start at offsets 0 and 4 behind it. No terminator is added, so readers must use the lengths.
  a->p_password = pl ? append(&p, p_auth->p_password, pl, 1) : nullptr;
  a->password_len = pl;
  a->p_userid = ul ? append(&p, p_auth->p_userid, ul, 1) : nullptr;
  a->userid_len = ul;
  GOEP_SendMsg(m);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_GetRequest(tBIP_HANDLE handle, tBIP_OP op, const void* p_req) {
  if (handle != BIP_HANDLE_IP && handle != BIP_HANDLE_RS) return BIP_WRONG_ROLE;
  // The range check must precede the table access below, which uses op - 1 as its index.
  if (op < BIP_OP_GET_CAPS || op > BIP_OP_GET_STATUS) return BIP_BAD_PARAM;
  if (!op_allowed(handle, bip_get_op_array[op - 1].func)) return BIP_BAD_PARAM;
  UINT16 size = get_req_size(op);
  if (size && !p_req) return BIP_BAD_PARAM;
  // p_req can be read here because an image get has a non-zero record size, so a null pointer was
  // already refused above.
  const tBIP_IMAGE_DESC* p_desc =
      op == BIP_OP_GET_IMAGE ? static_cast<const tBIP_GET_IMG_REQ*>(p_req)->p_desc : nullptr;
  tBIP_API_MSG* m = new_msg(BIP_EVT(base_of(handle), BIP_API_GET), op,
                            static_cast<UINT16>(size + (p_desc ? sizeof(*p_desc) : 0)));
  if (!m) return BIP_NO_RESOURCES;
  if (size) memcpy(m->p_data, p_req, size);
  if (p_desc) {
    auto* r = static_cast<tBIP_GET_IMG_REQ*>(m->p_data);
    UINT8* p = reinterpret_cast<UINT8*>(r + 1);
    // Repoints the copied request at the descriptor inside the message, so the caller may release
    // its own as soon as the call returns. Without a descriptor the copied pointer is simply null.
    r->p_desc = reinterpret_cast<tBIP_IMAGE_DESC*>(append(&p, p_desc, 1, sizeof(*p_desc)));
  }
  GOEP_SendMsg(m);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_PutRequest(tBIP_HANDLE handle, tBIP_OP op, const void* p_req) {
  if (handle != BIP_HANDLE_IP && handle != BIP_HANDLE_RS) return BIP_WRONG_ROLE;
  if (op < BIP_OP_PUT_IMAGE || op > BIP_OP_START_ARCHIVE) return BIP_BAD_PARAM;
  if (!op_allowed(handle, bip_put_op_array[op - BIP_OP_PUT_IMAGE].func)) return BIP_BAD_PARAM;
  UINT16 size = put_req_size(op);
  // Unlike the gets, each put operation has a record, so null is refused for all of them.
  if (!p_req) return BIP_BAD_PARAM;
  const tBIP_IMG_HDL* p_hdl = nullptr;
  if (op == BIP_OP_REMOTE_DISP) {
    auto* d = static_cast<const tBIP_DISP_REQ*>(p_req);
    // Display commands outside 1 to 4 are refused before a message is allocated.
    if (d->disp_cmd < 1 || d->disp_cmd > 4) return BIP_BAD_PARAM;
    p_hdl = d->p_handle;
  }
  tBIP_API_MSG* m = new_msg(BIP_EVT(base_of(handle), BIP_API_PUT), op,
                            static_cast<UINT16>(size + (p_hdl ? sizeof(tBIP_IMG_HDL) : 0)));
  if (!m) return BIP_NO_RESOURCES;
  memcpy(m->p_data, p_req, size);
  if (p_hdl) {
    auto* d = static_cast<tBIP_DISP_REQ*>(m->p_data);
    UINT8* p = reinterpret_cast<UINT8*>(d + 1);
    // The handle is optional; when present it travels behind the request, and its last position is
    // forced to NUL so that it can be read as a string whatever the caller supplied.
    d->p_handle = reinterpret_cast<tBIP_IMG_HDL*>(append(&p, p_hdl, 1, sizeof(tBIP_IMG_HDL)));
    (*d->p_handle)[BIP_IMG_HDL_LEN] = 0;
  }
  GOEP_SendMsg(m);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_AbortRequest(tBIP_HANDLE handle) {
  if (handle != BIP_HANDLE_IP && handle != BIP_HANDLE_RS) return BIP_WRONG_ROLE;
  // The abort names no operation and skips the function check.
  return post(BIP_EVT(base_of(handle), BIP_API_ABORT), 0, nullptr, 0);
}

tBIP_STATUS BIP_GetResponse(tBIP_HANDLE handle, tBIP_OP op, const void* p_rsp) {
  if (handle != BIP_HANDLE_IS && handle != BIP_HANDLE_RP) return BIP_WRONG_ROLE;
  if (op < BIP_OP_GET_CAPS || op > BIP_OP_GET_STATUS) return BIP_BAD_PARAM;
  if (!op_allowed(handle, bip_get_op_array[op - 1].func)) return BIP_BAD_PARAM;
  if (!p_rsp) return BIP_BAD_PARAM;
  // Sizes are summed in 32 bits so that a large list is caught by the limit below before being
  // narrowed to 16 bits.
  UINT32 size = rsp_size(op), extra = 0;
  // First pass: measures the arrays behind the response. Its conditions and entry sizes must match
  // the second pass exactly, or append would write beyond the message.
  switch (op) {
    case BIP_OP_GET_CAPS: {
      auto* k = static_cast<const tBIP_IMG_CAPS*>(p_rsp);
      extra = (k->p_img_fmts ? k->num_img_fmts * sizeof(tBIP_IMAGE_DESC) : 0) +
              (k->p_att_fmts ? k->num_att_fmts * sizeof(tBIP_ATT_FORMAT) : 0);
      break;
    }
    case BIP_OP_GET_LIST: {
      auto* l = static_cast<const tBIP_LIST_RSP*>(p_rsp);
      extra = l->p_entries ? l->num_hdl * sizeof(tBIP_LIST_ENTRY) : 0;
      break;
    }
    case BIP_OP_GET_PROPS: {
      auto* p = &static_cast<const tBIP_PROPS_RSP*>(p_rsp)->props;
      extra = (p->p_variants ? p->num_variants * sizeof(tBIP_IMAGE_DESC) : 0) +
              (p->p_attachments ? p->num_attachments * sizeof(tBIP_ATTACHMENT) : 0);
      break;
    }
    case BIP_OP_GET_MONITOR:
      extra = static_cast<const tBIP_MON_RSP*>(p_rsp)->p_handle ? sizeof(tBIP_IMG_HDL) : 0;
      break;
    default:
      break;
  }
  // The limit applies to the whole message: 0xFFF0 is 65520, so record and arrays together may
  // take up to 65464 bytes after the 56-byte header area.
  if (BIP_MSG_HDR_SIZE + size + extra > 0xFFF0) return BIP_NO_RESOURCES;
  tBIP_API_MSG* m =
      new_msg(BIP_EVT(base_of(handle), BIP_API_GET), op, static_cast<UINT16>(size + extra));
  if (!m) return BIP_NO_RESOURCES;
  memcpy(m->p_data, p_rsp, size);
  UINT8* p = static_cast<UINT8*>(m->p_data) + size;
  // Second pass: the copied record still points at the caller's arrays, so each is appended and
  // its pointer replaced by the new address. A null array stays null while its count is kept, so a
  // reader must test the pointer before trusting the count.
  switch (op) {
    case BIP_OP_GET_CAPS: {
      auto* k = static_cast<tBIP_IMG_CAPS*>(m->p_data);
      if (k->p_img_fmts)
        k->p_img_fmts = reinterpret_cast<tBIP_IMAGE_DESC*>(
            append(&p, k->p_img_fmts, k->num_img_fmts, sizeof(tBIP_IMAGE_DESC)));
      if (k->p_att_fmts)
        k->p_att_fmts = reinterpret_cast<tBIP_ATT_FORMAT*>(
            append(&p, k->p_att_fmts, k->num_att_fmts, sizeof(tBIP_ATT_FORMAT)));
      break;
    }
    case BIP_OP_GET_LIST: {
      auto* l = static_cast<tBIP_LIST_RSP*>(m->p_data);
      if (l->p_entries)
        l->p_entries = reinterpret_cast<tBIP_LIST_ENTRY*>(
            append(&p, l->p_entries, l->num_hdl, sizeof(tBIP_LIST_ENTRY)));
      break;
    }
    case BIP_OP_GET_PROPS: {
      auto* r = &static_cast<tBIP_PROPS_RSP*>(m->p_data)->props;
      if (r->p_variants)
        r->p_variants = reinterpret_cast<tBIP_IMAGE_DESC*>(
            append(&p, r->p_variants, r->num_variants, sizeof(tBIP_IMAGE_DESC)));
      if (r->p_attachments)
        r->p_attachments = reinterpret_cast<tBIP_ATTACHMENT*>(
            append(&p, r->p_attachments, r->num_attachments, sizeof(tBIP_ATTACHMENT)));
      break;
    }
    case BIP_OP_GET_MONITOR: {
      auto* r = static_cast<tBIP_MON_RSP*>(m->p_data);
      if (r->p_handle)
        r->p_handle =
            reinterpret_cast<tBIP_IMG_HDL*>(append(&p, r->p_handle, 1, sizeof(tBIP_IMG_HDL)));
      break;
    }
    default:
      break;
  }
  GOEP_SendMsg(m);
  return BIP_SUCCESS;
}

tBIP_STATUS BIP_PutResponse(tBIP_HANDLE handle, tBIP_OP op, const void* p_rsp) {
  if (handle != BIP_HANDLE_IS && handle != BIP_HANDLE_RP) return BIP_WRONG_ROLE;
  // The name reply is handled before the range and function checks, so it is accepted whatever
  // functions are enabled.
  if (op == BIP_OP_PUT_NAME) {
    const char* n = static_cast<const char*>(p_rsp);
    // The length includes the terminator: "a.jpg" takes 6 bytes. Names longer than BIP_FILE_LEN
    // are cut there, and a null name gives a message without data.
    UINT16 len = n ? static_cast<UINT16>(strnlen(n, BIP_FILE_LEN) + 1) : 0;
    tBIP_API_MSG* m = new_msg(BIP_EVT(base_of(handle), BIP_API_PUT), op, len);
    if (!m) return BIP_NO_RESOURCES;
    if (len) {
      memcpy(m->p_data, n, len - 1);
      // Set explicitly because a name that was cut has no terminator within the copied bytes.
      static_cast<char*>(m->p_data)[len - 1] = 0;
    }
    GOEP_SendMsg(m);
    return BIP_SUCCESS;
  }
  if (op < BIP_OP_PUT_IMAGE || op > BIP_OP_START_ARCHIVE) return BIP_BAD_PARAM;
  if (!op_allowed(handle, bip_put_op_array[op - BIP_OP_PUT_IMAGE].func)) return BIP_BAD_PARAM;
  if (!p_rsp) return BIP_BAD_PARAM;
  return post(BIP_EVT(base_of(handle), BIP_API_PUT), op, p_rsp, rsp_size(op));
}

const char* bip_sm_evt_name(UINT16 event) {
  UINT8 cmd = event & BIP_CMD_MASK;
  // The mask lets through values up to 31 but there are 17 names, so the others give an empty
  // string.
  return cmd < BIP_NUM_CMDS ? evt_names[cmd] : "";
}

void bip_proc_btu_event(BT_HDR* p_msg) {
  // With low bits 0x8C the index is 2 and the command 12, so the message is a get for the RS
  // client.
  UINT8 idx = (p_msg->event >> 6) & 3;
  UINT8 cmd = p_msg->event & BIP_CMD_MASK;
  void* b = block(idx);
  void* p_data = p_msg;
  if (cmd == BIP_API_START) {
    // Start routines receive only the record, whereas the state machines get the whole message.
    // The record lies inside the message, so its address is valid only as long as the message is.
    void* d = reinterpret_cast<tBIP_API_MSG*>(p_msg)->p_data;
    switch (idx) {
      case 0:
        bip_ip_start(static_cast<tBIP_CL_CB*>(b), d);
        break;
      case 1:
        bip_is_start(static_cast<tBIP_SR_CB*>(b), d);
        break;
      case 2:
        bip_rs_start(static_cast<tBIP_CL_CB*>(b), d);
        break;
      default:
        bip_rp_start(static_cast<tBIP_SR_CB*>(b), d);
    }
    return;
  }
  if (idx == 0 || idx == 2)
    bip_cl_sm_execute(static_cast<tBIP_CL_CB*>(b), p_msg->event, p_data);
  else
    bip_sr_sm_execute(static_cast<tBIP_SR_CB*>(b), p_msg->event, p_data);
}

namespace {
void post_obx(UINT16 base, tOBX_HANDLE handle, UINT8 cmd, tOBX_API_EVENT event, UINT8 rsp,
              const tOBX_EVT_PARAM& param, BT_HDR* p_pkt) {
  // The layout is tBIP_OBX_MSG, not tBIP_API_MSG, so handlers of the OBX commands must read it as
  // such.
  auto* m = static_cast<tBIP_OBX_MSG*>(GKI_getbuf(BIP_MSG_HDR_SIZE + sizeof(tBIP_OBX_MSG)));
  if (!m) {
    // The packet belongs to this path once the callback has it; if it can't be passed on it must
    // be freed here or it would leak.
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  m->hdr.event = BIP_EVT(base, cmd);
  m->hdr.len = m->hdr.offset = m->hdr.layer_specific = 0;
  m->handle = handle;
  m->obx_event = event;
  m->rsp_code = rsp;
  m->param = param;
  m->p_pkt = p_pkt;
  GOEP_SendMsg(m);
}
}  // namespace

void bip_obx_cl_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                      tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  // Connect, close and password events have their own commands; the rest share BIP_OBX_EVT and are
  // told apart by the obx_event field.
  UINT8 cmd = event == OBX_CONNECT_RSP_EVT ? BIP_OBX_CONN
              : event == OBX_CLOSE_IND_EVT ? BIP_OBX_CLOSE
              : event == OBX_PASSWORD_EVT  ? BIP_OBX_PSWD
                                           : BIP_OBX_EVT;
  UINT16 base;
  // A zero handle means the block has no connection. Without that test an event with handle 0
  // would match an idle client.
  if (bip_cb.ip.obx_handle && handle == bip_cb.ip.obx_handle)
    base = BIP_BASE_IP;
  else if (bip_cb.rs.obx_handle && handle == bip_cb.rs.obx_handle)
    base = BIP_BASE_RS;
  else {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  post_obx(base, handle, cmd, event, rsp_code, param, p_pkt);
}

void bip_obx_sr_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, tOBX_EVT_PARAM param,
                      BT_HDR* p_pkt) {
  UINT8 cmd = event == OBX_CONNECT_REQ_EVT ? BIP_OBX_CONN
              : event == OBX_CLOSE_IND_EVT ? BIP_OBX_CLOSE
              : event == OBX_PASSWORD_EVT  ? BIP_OBX_PSWD
                                           : BIP_OBX_EVT;
  UINT16 base;
  // Only the low byte is compared, so a handle that differs in its upper bits still finds its
  // server: 0x0103 matches a stored 0x0003. The full handle is passed on in the message.
  if (bip_cb.rp.obx_handle && (handle & 0xFF) == (bip_cb.rp.obx_handle & 0xFF))
    base = BIP_BASE_RP;
  else if (bip_cb.is.obx_handle && (handle & 0xFF) == (bip_cb.is.obx_handle & 0xFF))
    base = BIP_BASE_IS;
  else {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  // Requests have no response code, so 0 fills that field.
  post_obx(base, handle, cmd, event, 0, param, p_pkt);
}
