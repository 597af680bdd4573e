// AVRCP connections and received frames: every frame is checked for the
// length its opcode needs before its fields are read.
#include <string.h>

#include "avrc_int.h"

tAVRC_CB avrc_cb;

namespace {

const UINT8 avrc_ctrl_event_map[] = {
    AVRC_OPEN_IND_EVT,         AVRC_OPEN_IND_EVT,        AVRC_CLOSE_IND_EVT,
    AVRC_CLOSE_IND_EVT,        AVRC_CONG_IND_EVT,        AVRC_UNCONG_IND_EVT,
    AVRC_BROWSE_OPEN_IND_EVT,  AVRC_BROWSE_OPEN_IND_EVT, AVRC_BROWSE_CLOSE_IND_EVT,
    AVRC_BROWSE_CLOSE_IND_EVT, AVRC_BROWSE_CONG_IND_EVT, AVRC_BROWSE_UNCONG_IND_EVT};

void avrc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr) {
  if (event >= sizeof(avrc_ctrl_event_map) || handle >= AVRC_NUM_CONN) return;
  // A connection to a link that is already open is reported from inside
  // AVRC_Open, before its parameters are stored under the handle.
  if (avrc_cb.p_opening) avrc_cb.ccb[handle] = *avrc_cb.p_opening;
  tAVRC_CTRL_CBACK* cb = avrc_cb.ccb[handle].p_ctrl_cback;
  if (!cb) return;
  UINT8 avrc_event = avrc_ctrl_event_map[event];
  if (event == AVCT_CONNECT_CFM_EVT && result != 0) avrc_event = AVRC_CLOSE_IND_EVT;
  cb(handle, avrc_event, result, peer_addr);
}

// The received frame, moved up or copied so that an answer of `len`
// bytes fits with room for the lower layers below it.
BT_HDR* answer_buf(BT_HDR* p_pkt, UINT16 len) {
  const UINT32 room = GKI_get_buf_size(p_pkt) - BT_HDR_SIZE;
  const UINT16 keep = p_pkt->len < len ? p_pkt->len : len;
  if (p_pkt->offset > AVRC_MSG_OFFSET - 1 && p_pkt->offset + (UINT32)len <= room) {
    if (p_pkt->len < len)
      memset((UINT8*)(p_pkt + 1) + p_pkt->offset + p_pkt->len, 0xFF, len - p_pkt->len);
    p_pkt->len = len;
    return p_pkt;
  }
  BT_HDR* p = nullptr;
  if (AVRC_MSG_OFFSET + (UINT32)len <= room) {
    memmove((UINT8*)(p_pkt + 1) + AVRC_MSG_OFFSET, (UINT8*)(p_pkt + 1) + p_pkt->offset, keep);
    p_pkt->offset = AVRC_MSG_OFFSET;
    p = p_pkt;
  } else {
    p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + AVRC_MSG_OFFSET + len));
    if (!p) {
      GKI_freebuf(p_pkt);
      return nullptr;
    }
    *p = *p_pkt;
    p->offset = AVRC_MSG_OFFSET;
    memcpy((UINT8*)(p + 1) + AVRC_MSG_OFFSET, (UINT8*)(p_pkt + 1) + p_pkt->offset, keep);
    GKI_freebuf(p_pkt);
  }
  if (keep < len) memset((UINT8*)(p + 1) + p->offset + keep, 0xFF, len - keep);
  p->len = len;
  return p;
}

enum Fate { DELIVER, DROP, REJECT, ANSWER_UNIT, ANSWER_SUB };
const char* const fate_str[] = {"", "dropped", "rejected", "auto respond", "auto responded"};

void avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt) {
  if (handle >= AVRC_NUM_CONN) {
    GKI_freebuf(p_pkt);
    return;
  }
  if (cr == AVCT_REJ) {
    // The peer does not know the profile.
    GKI_freebuf(p_pkt);
    AVCT_RemoveConn(handle);
    return;
  }
  if (p_pkt->layer_specific == AVCT_DATA_BROWSE) {
    // Browsing PDUs are not AV/C frames; this layer has no use for them.
    AVRC_TRACE_WARNING("avrc_msg_cback dropped browsing msg handle:%d", handle);
    GKI_freebuf(p_pkt);
    return;
  }
  const tAVRC_CONN_CB& ccb = avrc_cb.ccb[handle];
  UINT8* p = (UINT8*)(p_pkt + 1) + p_pkt->offset;
  const UINT16 len = p_pkt->len;
  if (len < AVRC_MIN_CMD_LEN) {
    AVRC_TRACE_WARNING("avrc_msg_cback short frame handle:%d len:%d", handle, len);
    GKI_freebuf(p_pkt);
    return;
  }
  tAVRC_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.ctype = p[0] & 0x0F;
  msg.hdr.subunit_type = p[1] >> 3;
  msg.hdr.subunit_id = p[1] & 0x07;
  msg.hdr.opcode = p[2];
  AVRC_TRACE_DEBUG("avrc_msg_cback handle:%d, ctype:%d, offset:%d, len: %d", handle, msg.hdr.ctype,
                   p_pkt->offset, len);
  const bool is_cmd = cr == AVCT_CMD;
  const bool accepted = is_cmd ? (ccb.control & AVRC_CT_TARGET) : (ccb.control & AVRC_CT_CONTROL);
  Fate fate = DELIVER;
  if (!accepted) {
    fate = DROP;
  } else {
    switch (msg.hdr.opcode) {
      case AVRC_OP_VENDOR:
        if (len < AVRC_VENDOR_HDR_LEN) {
          fate = is_cmd ? REJECT : DROP;
          break;
        }
        msg.vendor.company_id = (UINT32)p[3] << 16 | (UINT32)p[4] << 8 | p[5];
        msg.vendor.vendor_len = (UINT16)(len - AVRC_VENDOR_HDR_LEN);
        msg.vendor.p_vendor_data = msg.vendor.vendor_len ? p + AVRC_VENDOR_HDR_LEN : nullptr;
        break;
      case AVRC_OP_UNIT_INFO:
        if (is_cmd) {
          fate = ANSWER_UNIT;
        } else if (len < AVRC_UNIT_LEN) {
          fate = DROP;
        } else {
          msg.unit.unit_type = p[4] >> 3;
          msg.unit.unit = p[4] & 0x07;
          msg.unit.company_id = (UINT32)p[5] << 16 | (UINT32)p[6] << 8 | p[7];
        }
        break;
      case AVRC_OP_SUB_INFO:
        if (is_cmd) {
          fate = ANSWER_SUB;
        } else if (len < 4) {
          fate = DROP;
        } else {
          msg.sub.page = (p[3] >> 4) & 0x07;
          for (int i = 0; i < AVRC_SUBTYPE_LEN && 4 + i < len && p[4 + i] != 0xFF; i++) {
            msg.sub.subunit_type[i] = p[4 + i] >> 3;
            if (msg.sub.subunit_type[i] == AVRC_SUB_PANEL) msg.sub.panel = TRUE;
          }
        }
        break;
      case AVRC_OP_PASS_THRU: {
        if (len < AVRC_PASS_HDR_LEN) {
          fate = is_cmd ? REJECT : DROP;
          break;
        }
        msg.pass.op_id = p[3] & 0x7F;
        msg.pass.state = p[3] >> 7;
        UINT16 data_len = p[4];
        const UINT16 have = (UINT16)(len - AVRC_PASS_HDR_LEN);
        if (data_len != have) data_len = have > 0xFF ? 0xFF : have;
        msg.pass.pass_len = (UINT8)data_len;
        msg.pass.p_pass_data = data_len ? p + AVRC_PASS_HDR_LEN : nullptr;
        break;
      }
      default:
        fate = is_cmd ? REJECT : DROP;
    }
  }
  if (fate == DELIVER) {
    if (ccb.p_msg_cback) ccb.p_msg_cback(handle, label, msg.hdr.opcode, &msg);
    GKI_freebuf(p_pkt);
    return;
  }
  AVRC_TRACE_WARNING("avrc_msg_cback %s msg handle:%d, control:%d, cr:%d, opcode:x%x",
                     fate_str[fate], handle, ccb.control, cr, msg.hdr.opcode);
  if (fate == DROP) {
    GKI_freebuf(p_pkt);
    return;
  }
  const UINT16 out_len = fate == REJECT ? len : AVRC_UNIT_LEN;
  p_pkt = answer_buf(p_pkt, out_len);
  if (!p_pkt) return;
  p = (UINT8*)(p_pkt + 1) + p_pkt->offset;
  if (fate == REJECT) {
    p[0] = AVRC_RSP_REJ;
  } else if (fate == ANSWER_UNIT) {
    p[0] = AVRC_RSP_IMPL_STBL;
    p[3] = 0x07;
    p[4] = AVRC_PANEL_SUBUNIT;
    p[5] = (UINT8)(ccb.company_id >> 16);
    p[6] = (UINT8)(ccb.company_id >> 8);
    p[7] = (UINT8)ccb.company_id;
  } else {
    p[0] = AVRC_RSP_IMPL_STBL;
    p[4] = AVRC_PANEL_SUBUNIT;
    p[5] = p[6] = p[7] = 0xFF;
  }
  p_pkt->layer_specific = AVCT_DATA_CTRL;
  AVCT_MsgReq(handle, label, AVCT_RSP, p_pkt);
}

}  // namespace

void AVRC_Init(void) {
  memset(&avrc_cb, 0, sizeof(avrc_cb));
  avrc_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

UINT8 AVRC_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) avrc_cb.trace_level = new_level;
  return avrc_cb.trace_level;
}

UINT16 AVRC_Open(UINT8* p_handle, const tAVRC_CONN_PARAMS* p_ccb, BD_ADDR peer_addr) {
  tAVCT_CC cc = {avrc_ctrl_cback, avrc_msg_cback, AVRC_PID, p_ccb->conn, p_ccb->control};
  avrc_cb.p_opening = p_ccb;
  const UINT16 status = AVCT_CreateConn(p_handle, &cc, peer_addr);
  avrc_cb.p_opening = nullptr;
  if (status == AVCT_SUCCESS) avrc_cb.ccb[*p_handle] = *p_ccb;
  AVRC_TRACE_DEBUG("AVRC_Open role: %d, control:%d status:%d, handle:%d", p_ccb->conn,
                   p_ccb->control, status, *p_handle);
  return status;
}

UINT16 AVRC_Close(UINT8 handle) {
  AVRC_TRACE_DEBUG("AVRC_Close handle:%d", handle);
  return AVCT_RemoveConn(handle);
}

UINT16 AVRC_MsgReq(UINT8, UINT8, UINT8, BT_HDR* p_pkt) {
  if (p_pkt) GKI_freebuf(p_pkt);
  return AVRC_NO_RESOURCES;
}
