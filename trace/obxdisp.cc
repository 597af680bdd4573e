// OBEX packets: the operation or response, its fields and every header.
#include <string.h>

#include "obxdisp_int.h"

namespace {
const char* const obx_disp_type_name[] = {
    "null",        "connect_req",    "session_req", "disconnect_req", "put_req",
    "get_req",     "setpath_req",    "abort_req",   "action_req",     "connect_rsp",
    "session_rsp", "disconnect_rsp", "rsp",         "get_rsp",        "setpath_rsp",
    "abort_rsp",   "action_rsp",     "close_ind",   "timeout",        "password"};

const UINT16 obx_operation_code_value[] = {0x80, 0x81, 0x02, 0x82, 0x03, 0x83,
                                           0x85, 0x06, 0x86, 0x87, 0xFF, 0x100};
const char* const obx_operation_code_name[] = {
    "OBX_CONNECT",  "OBX_DISCONNECT", "OBX_PUT",    "Final OBX_PUT", "OBX_GET",   "Final OBX_GET",
    "OBX_SET_PATH", "OBX_ACTION",     "OBX_ACTION", "OBX_SESSION",   "OBX_ABORT", "Unknown OBX"};

const UINT16 obx_response_code_value[] = {
    0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x31, 0x32, 0x33, 0x34,
    0x35, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
    0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x60, 0x61, 0x100};
const char* const obx_response_code_name[] = {"OBX_RSP_CONTINUE",
                                              "OBX_RSP_OK",
                                              "OBX_RSP_CREATED",
                                              "OBX_RSP_ACCEPTED",
                                              "OBX_RSP_NON_AUTHORITATIVE_INFO",
                                              "OBX_RSP_NO_CONTENT",
                                              "OBX_RSP_RESET_CONTENT",
                                              "OBX_RSP_PARTIAL_CONTENT",
                                              "OBX_RSP_MULTIPLE_CHOICES",
                                              "OBX_RSP_MOVED_PERMANENTLY",
                                              "OBX_RSP_MOVED_TEMPORARILY",
                                              "OBX_RSP_SEE_OTHER",
                                              "OBX_RSP_NOT_MODIFIED",
                                              "OBX_RSP_USE_PROXY",
                                              "OBX_RSP_BAD_REQUEST",
                                              "OBX_RSP_UNAUTHORIZED",
                                              "OBX_RSP_PAYMENT_REQUIRED",
                                              "OBX_RSP_FORBIDDEN",
                                              "OBX_RSP_NOT_FOUND",
                                              "OBX_RSP_METHOD_NOT_ALLOWED",
                                              "OBX_RSP_NOT_ACCEPTABLE",
                                              "OBX_RSP_PROXY_AUTHENTICATION_REQUIRED",
                                              "OBX_RSP_REQUEST_TIME_OUT",
                                              "OBX_RSP_CONFLICT",
                                              "OBX_RSP_GONE",
                                              "OBX_RSP_LENGTH_REQUIRED",
                                              "OBX_RSP_PRECONDITION_FAILED",
                                              "OBX_RSP_REQUESTED_ENTITY_TOO_LARGE",
                                              "OBX_RSP_REQUEST_URL_TOO_LARGE",
                                              "OBX_RSP_UNSUPPORTED_MEDIA_TYPE",
                                              "OBX_RSP_INTERNAL_SERVER_ERROR",
                                              "OBX_RSP_NOT_IMPLEMENTED",
                                              "OBX_RSP_BAD_GATEWAY",
                                              "OBX_RSP_SERVICE_UNAVAILABLE",
                                              "OBX_RSP_GATEWAY_TIMEOUT",
                                              "OBX_RSP_HTTP_VERSION_NOT_SUPPORTED",
                                              "OBX_RSP_DATABASE_FULL",
                                              "OBX_RSP_DATABASE_LOCKED",
                                              "Unknown OBX"};
static_assert(sizeof obx_response_code_value / sizeof obx_response_code_value[0] == 39, "39 rows");
static_assert(sizeof obx_response_code_name / sizeof obx_response_code_name[0] == 39, "39 names");

// Header kinds 0 to 24: name in its lines and in its wrong-encoding message,
// the encodings it may have (bit per encoding) and the wording of the one.
struct HeaderKind {
  const char* name;
  const char* msg_name;
  UINT8 encodings;
  const char* should;
};
const HeaderKind kHeaders[] = {
    {"COUNT", "COUNT", 1 << 3, "of type 4 byte"},
    {"NAME", "NAME", 1 << 0, "of type UNI Code"},
    {"TYPE", "TYPE", 1 << 1, "of type Byte Sequence"},
    {"LENGTH", "LENGTH", 1 << 3, "of type 4 byte"},
    {"TIME", "TIME", 1 << 1 | 1 << 3, "either Byte Sequence or 4 byte"},
    {"DESCRIPTION", "DESCRIPTION", 1 << 0, "of type UNI Code"},
    {"TARGET", "TARGET", 1 << 1, "of type Byte Sequence"},
    {"HTTP", "HTTP", 1 << 1, "of type Byte Sequence"},
    {"BODY", "BODY", 1 << 1, "of type Byte Sequence"},
    {"END BODY", "END of BODY", 1 << 1, "of type Byte Sequence"},
    {"WHO", "WHO", 1 << 1, "of type Byte Sequence"},
    {"CONNECTION ID", "CONNECTION ID", 1 << 3, "of type 4 byte"},
    {"APP PARAMS", "APP PARAMS", 0xF, "of type Byte Sequence"},
    {"AUTH CHALLENGE", "AUTH CHALLENGE", 1 << 1, "of type Byte Sequence"},
    {"AUTH RESPONSE", "AUTH RESPONSE", 1 << 1, "of type Byte Sequence"},
    {"CREATOR_ID", "CREATOR_ID", 1 << 3, "of type 4 byte"},
    {"WAN_UUID", "WAN_UUID", 1 << 1, "of type Byte Sequence"},
    {"OBJECT CLASS", "OBJECT CLASS", 1 << 1, "of type Byte Sequence"},
    {"SESS_PARAM", "SESS_PARAM", 1 << 1, "of type Byte Sequence"},
    {"SESS_SN", "SESS_SN", 1 << 2, "of type 1 byte"},
    {"ACTION_ID", "ACTION_ID", 1 << 2, "of type 1 byte"},
    {"DEST_NAME", "DEST_NAME", 1 << 0, "of type UNI Code"},
    {"PERMISSION", "PERMISSION", 1 << 3, "of type 4 byte"},
    {"SRM", "SRM", 1 << 2, "of type 1 byte"},
    {"SRM_PARAM", "SRM_PARAM", 1 << 2, "of type 1 byte"},
};

const char* pick(const char* const* names, unsigned n, unsigned v, const char* other) {
  return v < n ? names[v] : other;
}

void perm(const char* who, UINT8 b) {
  ScrLog(0, "%20s : %s (0x%02x): %s%s%s%s", "PERMISSION", who, b, (b & 1) ? "R" : "",
         (b & 2) ? "W" : "", (b & 4) ? "D" : "", (b & 0x80) ? "M" : "");
}

// One header at p (inside the packet); returns the next, or end to stop.
const UINT8* header(const UINT8* p, const UINT8* end, int& users) {
  UINT8 id = p[0], e = id >> 6, k = id & 0x3F;
  UINT32 have = (UINT32)(end - p);
  if (k >= 25 && k < 48) {
    ScrLog(0, "%20s: 0x%x", "BAD HEADER ID", id);
    return end;
  }
  const HeaderKind* h = k < 25 ? &kHeaders[k] : nullptr;
  if (h && k != 12 && !(h->encodings & (1 << e))) {
    ScrLog(0, "%s Header is in wrong encoding %d. Should be %s", h->msg_name, e, h->should);
    return end;
  }
  char user_label[16];
  const char* label = h ? h->name : user_label;
  if (!h) {
    static const char* const kEnc[] = {"UNICODE", "BYTE SEQ", "UINT8", "UINT32"};
    users++;
    ScrLog(0, "%16s (%d) : %s", "USER", users, kEnc[e]);
    snprintf(user_label, sizeof user_label, "id: 0x%X", id);
  }
  if (k == 12) return disp_obx_header_app_params(e, p + 1, end);
  if (e == 2) {
    if (have < 2) return end;
    UINT8 v = p[1];
    if (!h) {
      ScrLog(0, "%20s : %u (0x%02x)", label, v, v);
    } else if (k == 19) {
      ScrLog(0, "%20s : %u (0x%02x)", label, v, v);
    } else {
      static const char* const kAction[] = {"Copy", "Move/Rename", "SetPermission"};
      static const char* const kSrm[] = {"Disable", "Enable", "Support"};
      static const char* const kSrmParam[] = {"More", "Wait", "MoreNWait"};
      const char* n = k == 20   ? pick(kAction, 3, v, "Unknown")
                      : k == 23 ? pick(kSrm, 3, v, "Unknown")
                                : pick(kSrmParam, 3, v, "Unknown");
      ScrLog(0, "%20s : (0x%02x) %s", label, v, n);
    }
    return p + 2;
  }
  if (e == 3) {
    if (have < 5) return end;
    const UINT8* v = p + 1;
    if (k == 11) obx_disp_add_conn_id(v, OBX_DISP_CONN_ID, 4);
    if (k == 22) {
      ScrLog(0, "%20s : (0x%02x) %s", "PERMISSION", v[0], "Reserved");
      perm("User", v[1]);
      perm("Group", v[2]);
      perm("Other", v[3]);
    } else {
      ScrLog(0, "%20s : %u (0x%08x)", label, disp_be32(v), disp_be32(v));
    }
    return p + 5;
  }
  if (have < 3) return end;
  UINT16 hlen = disp_be16(p + 1);
  int vlen = hlen - 3;
  const UINT8* v = p + 3;
  if (k == 13 || k == 14 || k == 18) {
    ScrLog(0, "%20s : length %d", label, hlen);
    if (k == 13) return obx_disp_auth_req_header_triplets(v, end, hlen);
    if (k == 14) return obx_disp_auth_rsp_header_triplets(v, end, hlen);
    return obx_disp_sess_param_triplets(v, end, hlen);
  }
  ScrLog(0, "%20s : length %d", label, vlen);
  if (vlen < 0 || v >= end) return end;
  if (k == 10) obx_disp_add_conn_id(v, OBX_DISP_WHO, (UINT16)disp_min((UINT32)vlen, end - v));
  obx_disp_dump(v, (UINT32)vlen, end, 10, 100);
  return (UINT32)(end - v) < (UINT32)vlen ? end : v + vlen;
}

void disp_obx_headers(const UINT8* p, const UINT8* end) {
  ScrLog(0, "%20s ---", "--- Headers");
  int users = 0;
  while (p < end) p = header(p, end, users);
}

void len_line(const char* label, const UINT8* p) {
  ScrLog(0, "%20s : %u (0x%04x)", label, disp_be16(p), disp_be16(p));
}

void connect_fields(const char* label, const UINT8* p) {
  len_line(label, p);
  ScrLog(0, "%20s : %d.%d", "OBX Protocol Version", p[2] >> 4, p[2] & 0x0F);
  len_line("OBX MTU", p + 4);
}

const UINT8* disp_obx_operation_details(const UINT8* p, const UINT8* end, UINT8 opcode, bool rsp,
                                        UINT16 disp_type) {
  UINT32 have = (UINT32)(end - p);
  UINT8 t = disp_type & 0x7F;
  if (rsp) {
    if (t == 9) {
      obx_disp_is_conn_rsp = TRUE;
      if (have < 6) return end;
      connect_fields("Connect Response pkt length", p);
      return p + 6;
    }
    if (t >= 10 && t <= 16) {
      if (have < 2) return end;
      len_line("Packet length", p);
      return p + 2;
    }
    return end;
  }
  switch (opcode) {
    case 0x80:
      if (have < 6) return end;
      connect_fields("Connect pkt length", p);
      return p + 6;
    case 0x02:
    case 0x03:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x86:
    case 0x87:
    case 0xFF:
      if (have < 2) return end;
      len_line("Packet length", p);
      return p + 2;
    case 0x85:
      if (have < 4) return end;
      len_line("Packet length", p);
      ScrLog(0, "%20s : %s", "Backup", (p[2] & 1) ? "TRUE" : "FALSE");
      ScrLog(0, "%20s : %s", "Don't create", (p[2] & 2) ? "TRUE" : "FALSE");
      return p + 4;
    default:
      return end;
  }
}
}  // namespace

void RPC_DispObxMsg(BT_HDR* p_buf, UINT16 disp_type) {
  BTDISP_LOCK_LOG();
  UINT8 t = disp_type & 0x7F;
  ScrLog(0, "DispObxMsg with type %d(%s)", t, pick(obx_disp_type_name, 20, t, "?"));
  obx_disp_is_conn_rsp = FALSE;
  const UINT8* p = disp_payload(p_buf);
  const UINT8* end = p + p_buf->len;
  const char* dir = (disp_type & 0x80) ? "RECV" : "SEND";
  if (p_buf->len == 0) {
    ScrLog(0, "OBX %s empty packet", dir);
  } else {
    UINT8 c = p[0];
    char text[64];
    bool rsp = false;
    int i = 0;
    while (obx_operation_code_value[i] != 0x100 && obx_operation_code_value[i] != c) i++;
    if (obx_operation_code_value[i] != 0x100) {
      snprintf(text, sizeof text, "%s Request", obx_operation_code_name[i]);
    } else {
      i = 0;
      while (obx_response_code_value[i] != 0x100 && obx_response_code_value[i] != (c & 0x7F)) i++;
      if (obx_response_code_value[i] != 0x100) {
        snprintf(text, sizeof text, "Response code %s ", obx_response_code_name[i]);
        rsp = true;
      } else {
        snprintf(text, sizeof text, "Bad or corrupt");
      }
    }
    ScrLog(0, "OBX %s %s (0x%02x)", dir, text, c);
    const UINT8* h = disp_obx_operation_details(p + 1, end, c, rsp, disp_type);
    if (h < end)
      disp_obx_headers(h, end);
    else
      ScrLog(0, "%20s ---", "--- No Headers");
  }
  obx_disp_map[0] = tOBX_DISP_MAP{0, 0};
  obx_disp_cur_service = 0;
  obx_disp_use_conn_id = 0;
  obx_disp_is_conn_rsp = FALSE;
  BTDISP_UNLOCK_LOG();
}
