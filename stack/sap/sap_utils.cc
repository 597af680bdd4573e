// SIM access protocol: the message parser, its validation and the
// formatter of outgoing messages.
#include <string.h>

#include "port_api.h"
#include "sap_int.h"

namespace {

// Turns received bytes into tSAP_MSG values and outgoing messages into their wire form. The parser
// takes one byte at a time and keeps its place in tSAP_PARSER, so a message may arrive split over
// several calls; once complete, it is validated and left in the parser's msg for the caller to
// take. A variable value lives in its own GKI buffer, owned first by the parser and then by the
// message, and on the way out the value's buffer becomes the packet itself.
constexpr UINT8 kFixedLen[SAP_NUM_PARAM_IDS] = {2, 1, 1, 1, 0, 0, 0, 1, 1};
constexpr const char* kMsgNames[SAP_NUM_MSG_IDS] = {"CONNECT_REQ",
                                                    "CONNECT_RESP",
                                                    "DISCONNECT_REQ",
                                                    "DISCONNECT_RESP",
                                                    "DISCONNECT_IND",
                                                    "TRANSFER_APDU_REQ",
                                                    "TRANSFER_APDU_RESP",
                                                    "TRANSFER_ATR_REQ",
                                                    "TRANSFER_ATR_RESP",
                                                    "POWER_SIM_OFF_REQ",
                                                    "POWER_SIM_OFF_RESP",
                                                    "POWER_SIM_ON_REQ",
                                                    "POWER_SIM_ON_RESP",
                                                    "RESET_SIM_REQ",
                                                    "RESET_SIM_RESP",
                                                    "TRANSFER_CARD_READER_STATUS_REQ",
                                                    "TRANSFER_CARD_READER_STATUS_RESP",
                                                    "STATUS_IND",
                                                    "ERROR_RESP"};
// A command APDU holds at least its class, instruction and two parameters.
constexpr UINT16 kMinApdu = 4;

bool is_var(UINT8 id) {
  return id == SAP_PARAM_COMMAND_APDU || id == SAP_PARAM_RESPONSE_APDU || id == SAP_PARAM_ATR;
}
// Works in 32 bits because a length of 65533 or more rounds up to 65536, which 16 bits would turn
// into 0.
UINT32 pad4(UINT32 n) {
  return (n + 3u) & ~3u;
}

}  // namespace

UINT8 sap_util_param_len(UINT8 id) {
  return id < SAP_NUM_PARAM_IDS ? kFixedLen[id] : 0;
}

const char* sap_util_msgid_str(UINT8 id) {
  return id < SAP_NUM_MSG_IDS ? kMsgNames[id] : "UNKNOWN";
}

// Clears each value it frees, so a second call on the same message does nothing. The other fields
// stay as they are, and callers still read msg_id afterwards.
void sap_util_free_msg(tSAP_MSG* p_msg) {
  for (UINT8 i = 0; i < p_msg->num_params && i < SAP_MAX_PARAMS; i++) {
    if (is_var(p_msg->params[i].id) && p_msg->params[i].value) {
      GKI_freebuf((void*)(uintptr_t)p_msg->params[i].value);
      p_msg->params[i].value = 0;
    }
  }
}

// Frees just the buffers still listed in bufs. Those of a finished message have left that list and
// hang on msg, which is wiped without freeing, so the caller must take a finished message before
// it passes in the next byte.
void sap_util_reset_parser(tSAP_PARSER* p) {
  for (BT_HDR*& b : p->bufs) {
    if (b) GKI_freebuf(b);
    b = nullptr;
  }
  memset(p, 0, sizeof(*p));
}

// One value buffer: length field = value length, payload behind the header.
static BT_HDR* value_buf(UINT16 len, UINT32 padded) {
  BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + padded));
  if (!b) return nullptr;
  memset(b, 0, sizeof(BT_HDR));
  b->len = len;
  return b;
}

// Stops after one complete message and reports in p_used how many bytes it took; the rest belongs
// to the next one. For example, 00 01 00 00 00 00 00 02 01 00 00 00 is a SAP_CONNECT_REQ with one
// parameter of length 2: its value becomes 256, and the last two bytes are padding.
UINT8 sap_util_parse_msg(tSAP_PARSER* p, const UINT8* d, UINT16 len, UINT16* p_used) {
  UINT16 i = 0;
  UINT8 result = SAP_PARSE_MORE;
  while (i < len && result == SAP_PARSE_MORE) {
    UINT8 b = d[i++];
    switch (p->state) {
      case 0:
        sap_util_reset_parser(p);
        p->msg.msg_id = b;
        p->state = 1;
        break;
      case 1:
        // param_idx stays below num_params while values are read, so this check also bounds the
        // writes to params and bufs.
        if (b > SAP_MAX_PARAMS) {
          SAP_TRACE_DEBUG("Parsing error: number of parameters invalid (%i)", b);
          p->state = 9;
          break;
        }
        p->msg.num_params = b;
        p->state = 2;
        break;
      case 2:
        p->state = 3;
        break;
      case 3:
        // Without parameters nothing follows the four header bytes, so the message ends here.
        if (p->msg.num_params == 0) {
          p->state = 0;
          result = sap_util_validate_msg(&p->msg);
        } else {
          p->state = 4;
        }
        break;
      case 4:
        if (b >= SAP_NUM_PARAM_IDS) {
          SAP_TRACE_DEBUG("Parsing error: invalid param type (%i)", b);
          p->state = 9;
          break;
        }
        p->msg.params[p->param_idx].id = b;
        p->msg.params[p->param_idx].value = 0;
        p->state = 5;
        break;
      case 5:
        p->state = 6;
        break;
      case 6:
        p->len = (UINT16)(b << 8);
        p->state = 7;
        break;
      case 7: {
        p->len = (UINT16)(p->len | b);
        p->padded_len = pad4(p->len);
        p->byte_idx = 0;
        UINT8 id = p->msg.params[p->param_idx].id;
        if (is_var(id)) {
          // A value no pool can hold is refused here, in one line, before
          // the allocator would report it at length.
          if (sizeof(BT_HDR) + p->padded_len > GKI_MAX_BUF_SIZE) {
            SAP_TRACE_ERROR("Parsing error: invalid param len (%i)", p->len);
            p->state = 9;
            break;
          }
          BT_HDR* buf = value_buf(p->len, p->padded_len);
          if (!buf) {
            // Without the value the message cannot be served: a parse error.
            SAP_TRACE_ERROR("Unable to allocate buffer for incoming message parameter.");
            p->state = 9;
            break;
          }
          // Listed here until the message is complete, so that a reset midway can free it.
          p->bufs[p->param_idx] = buf;
          p->in_buf = TRUE;
          p->p_write = (UINT8*)(buf + 1);
        } else {
          p->in_buf = FALSE;
          // Compares padded lengths: a one-byte parameter may come with a length of up to 4, while
          // 5 pads to 8 and is refused.
          if (p->padded_len > pad4(kFixedLen[id])) {
            SAP_TRACE_ERROR("Parsing error: invalid param len (%i)", p->len);
            p->state = 9;
            break;
          }
        }
        p->state = 8;
        // An empty value has no byte that could finish it in state 8, which would then swallow the
        // first byte of whatever follows.
        if (p->padded_len == 0) goto param_done;
        break;
      }
      case 8:
        // Bytes from len up to padded_len are padding: counted, but not stored.
        if (p->byte_idx < p->len) {
          if (p->in_buf)
            *p->p_write++ = b;
          else
            p->msg.params[p->param_idx].value = (p->msg.params[p->param_idx].value << 8) | b;
        }
        p->byte_idx++;
        if (p->byte_idx < p->padded_len) break;
      param_done:
        if (p->in_buf) {
          p->msg.params[p->param_idx].value = (uintptr_t)p->bufs[p->param_idx];
        }
        p->param_idx++;
        if (p->param_idx >= p->msg.num_params) {
          p->state = 0;
          // The message owns the value buffers from here.
          for (BT_HDR*& buf : p->bufs) buf = nullptr;
          result = sap_util_validate_msg(&p->msg);
        } else {
          p->state = 4;
        }
        break;
      default:
        result = SAP_PARSE_ERROR;
        break;
    }
  }
  if (p->state == 9) result = SAP_PARSE_ERROR;
  if (p_used) *p_used = i;
  return result;
}

UINT8 sap_util_validate_msg(const tSAP_MSG* m) {
  switch (m->msg_id) {
    case SAP_DISCONNECT_REQ:
    case SAP_TRANSFER_ATR_REQ:
    case SAP_POWER_SIM_OFF_REQ:
    case SAP_POWER_SIM_ON_REQ:
    case SAP_RESET_SIM_REQ:
    case SAP_TRANSFER_CARD_READER_STATUS_REQ:
      return m->num_params == 0 ? SAP_PARSE_OK : SAP_PARSE_INVALID;
    case SAP_TRANSFER_APDU_REQ: {
      if (m->num_params != 1 || m->params[0].id != SAP_PARAM_COMMAND_APDU) return SAP_PARSE_INVALID;
      const BT_HDR* b = (const BT_HDR*)(uintptr_t)m->params[0].value;
      return b && b->len >= kMinApdu ? SAP_PARSE_OK : SAP_PARSE_INVALID;
    }
    case SAP_CONNECT_REQ:
      return m->num_params == 1 && m->params[0].id == SAP_PARAM_MAX_MSG_SIZE ? SAP_PARSE_OK
                                                                             : SAP_PARSE_INVALID;
    default:
      // Ids that are no client request pass here; handle_request answers them with SAP_ERROR_RESP.
      return SAP_PARSE_OK;
  }
}

// Returns null when no buffer is available or the value has too little room in front. The variable
// parameter is written last, wherever it stands in params, so that its value can stay in place
// behind the headers.
BT_HDR* sap_util_fmt_msg(tSAP_MSG* m) {
  int var = -1;
  for (UINT8 i = 0; i < m->num_params; i++)
    if (is_var(m->params[i].id) && m->params[i].value) var = i;
  // Each fixed parameter takes 8 bytes on the wire; the header 4.
  UINT16 fixed_bytes = 4;
  for (UINT8 i = 0; i < m->num_params; i++)
    if ((int)i != var) fixed_bytes = (UINT16)(fixed_bytes + 8);
  BT_HDR* out;
  UINT8* p;
  UINT16 var_len = 0;
  if (var >= 0) {
    out = (BT_HDR*)(uintptr_t)m->params[var].value;
    // The buffer becomes the packet, so the message must no longer own it.
    m->params[var].value = 0;
    // front is what goes before the value: 16 bytes with a result code, which takes an offset of
    // 16 down to 0, and 8 for a command APDU alone.
    UINT16 vlen = out->len, front = (UINT16)(fixed_bytes + 4);
    var_len = vlen;
    if (out->offset < front) {
      GKI_freebuf(out);
      return nullptr;
    }
    // Zero padding behind the value; SAP_GetMsgBuf leaves room for it.
    UINT8* v = (UINT8*)(out + 1) + out->offset;
    for (UINT32 k = vlen; k < pad4(vlen); k++) v[k] = 0;
    out->offset = (UINT16)(out->offset - front);
    out->len = (UINT16)(front + pad4(vlen));  // outgoing values are pool-sized
    p = (UINT8*)(out + 1) + out->offset;
  } else {
    // Room for an 8-byte BT_HDR, the 4-byte message header and two parameters of 8 bytes.
    out = (BT_HDR*)GKI_getbuf(28);
    if (!out) return nullptr;
    memset(out, 0, 28);
    out->offset = 0;
    out->len = fixed_bytes;
    p = (UINT8*)(out + 1);
  }
  *p++ = m->msg_id;
  *p++ = m->num_params;
  *p++ = 0;
  *p++ = 0;
  for (UINT8 i = 0; i < m->num_params; i++) {
    if ((int)i == var) continue;
    UINT8 id = m->params[i].id, fl = sap_util_param_len(id);
    *p++ = id;
    *p++ = 0;
    *p++ = 0;
    *p++ = fl;
    UINT8 val[4] = {};
    // Big-endian and left-aligned in the four bytes: a maximum size of 256 gives 01 00 00 00, a
    // status of 2 gives 02 00 00 00.
    for (UINT8 k = 0; k < fl; k++) val[k] = (UINT8)(m->params[i].value >> (8 * (fl - 1 - k)));
    memcpy(p, val, 4);
    p += 4;
  }
  if (var >= 0) {
    *p++ = m->params[var].id;
    *p++ = 0;
    *p++ = (UINT8)(var_len >> 8);
    *p++ = (UINT8)var_len;
  }
  return out;
}
