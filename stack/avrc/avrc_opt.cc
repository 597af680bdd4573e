// Outgoing AV/C frames: pass through, vendor dependent, unit and subunit
// info.
#include <string.h>

#include "avrc_int.h"

BT_HDR* avrc_frame_buf(void) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_1);
  if (!p) return nullptr;
  p->offset = AVRC_MSG_OFFSET;
  p->len = 0;
  p->event = 0;
  p->layer_specific = AVCT_DATA_CTRL;
  return p;
}

namespace {

UINT16 send_pass(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg, UINT8 ctype, UINT8 cr) {
  BT_HDR* p_pkt = avrc_frame_buf();
  if (!p_pkt) return AVRC_NO_RESOURCES;
  UINT8* p = (UINT8*)(p_pkt + 1) + p_pkt->offset;
  p[0] = ctype;
  p[1] = AVRC_PANEL_SUBUNIT;
  p[2] = AVRC_OP_PASS_THRU;
  p[3] = (UINT8)((p_msg->state == AVRC_STATE_RELEASE ? 0x80 : 0) | (p_msg->op_id & 0x7F));
  UINT8 data_len = 0;
  if (p_msg->op_id == AVRC_ID_VENDOR && p_msg->p_pass_data && p_msg->pass_len) {
    data_len = p_msg->pass_len;
    memcpy(p + AVRC_PASS_HDR_LEN, p_msg->p_pass_data, data_len);
  }
  p[4] = data_len;
  p_pkt->len = (UINT16)(AVRC_PASS_HDR_LEN + data_len);
  return AVCT_MsgReq(handle, label, cr, p_pkt);
}

UINT16 send_vendor(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg, UINT8 cr) {
  if (!p_msg || p_msg->vendor_len > AVRC_MAX_VENDOR_DATA ||
      (p_msg->vendor_len && !p_msg->p_vendor_data))
    return AVRC_NO_RESOURCES;
  BT_HDR* p_pkt = avrc_frame_buf();
  if (!p_pkt) return AVRC_NO_RESOURCES;
  UINT8* p = (UINT8*)(p_pkt + 1) + p_pkt->offset;
  p[0] = p_msg->hdr.ctype & 0x0F;
  p[1] = (UINT8)(p_msg->hdr.subunit_type << 3 | (p_msg->hdr.subunit_id & 0x07));
  p[2] = AVRC_OP_VENDOR;
  p[3] = (UINT8)(p_msg->company_id >> 16);
  p[4] = (UINT8)(p_msg->company_id >> 8);
  p[5] = (UINT8)p_msg->company_id;
  if (p_msg->vendor_len) memcpy(p + AVRC_VENDOR_HDR_LEN, p_msg->p_vendor_data, p_msg->vendor_len);
  p_pkt->len = (UINT16)(AVRC_VENDOR_HDR_LEN + p_msg->vendor_len);
  return AVCT_MsgReq(handle, label, cr, p_pkt);
}

UINT16 send_info(UINT8 handle, UINT8 label, UINT8 opcode, UINT8 byte3) {
  BT_HDR* p_pkt = avrc_frame_buf();
  if (!p_pkt) return AVRC_NO_RESOURCES;
  UINT8* p = (UINT8*)(p_pkt + 1) + p_pkt->offset;
  p[0] = AVRC_CMD_STATUS;
  p[1] = 0xFF;
  p[2] = opcode;
  p[3] = byte3;
  memset(p + 4, 0xFF, 4);
  p_pkt->len = AVRC_UNIT_LEN;
  return AVCT_MsgReq(handle, label, AVCT_CMD, p_pkt);
}

}  // namespace

UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg) {
  if (!p_msg) return AVRC_NO_RESOURCES;
  p_msg->hdr.ctype = AVRC_CMD_CTRL;
  return send_pass(handle, label, p_msg, AVRC_CMD_CTRL, AVCT_CMD);
}

UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg) {
  if (!p_msg) return AVRC_NO_RESOURCES;
  return send_pass(handle, label, p_msg, p_msg->hdr.ctype & 0x0F, AVCT_RSP);
}

UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg) {
  return send_vendor(handle, label, p_msg, AVCT_CMD);
}

UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg) {
  return send_vendor(handle, label, p_msg, AVCT_RSP);
}

UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label) {
  return send_info(handle, label, AVRC_OP_UNIT_INFO, 0xFF);
}

UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page) {
  return send_info(handle, label, AVRC_OP_SUB_INFO, (UINT8)((page & 0x07) << 4 | 0x07));
}
