// AV remote-control channel: the main state machine over the AVRCP
// channels, their creation, binding and closing, the peer's AVRCP
// features from SDP, received pass-through and vendor messages, and the
// application's commands and responses.
#include <string.h>

#include "bta_av_int.h"
#include "bta_sys_utl.h"

namespace {

void Cback(UINT8 event, tBTA_AV* p) {
  if (bta_av_cb.p_cback) bta_av_cb.p_cback(event, p);
}

void bta_av_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16, BD_ADDR peer_addr) {
  BTA_AV_TRACE_EVENT("bta_av_rc_ctrl_cback handle: %d event=0x%x", handle, event);
  UINT16 msg_event;
  if (event == AVRC_OPEN_IND_EVT)
    msg_event = BTA_AV_AVRC_OPEN_EVT;
  else if (event == AVRC_CLOSE_IND_EVT)
    msg_event = BTA_AV_AVRC_CLOSE_EVT;
  else
    return;
  auto* p = (tBTA_AV_RC_CONN_CHG*)GKI_getbuf(sizeof(tBTA_AV_RC_CONN_CHG));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = msg_event;
  p->handle = handle;
  if (peer_addr) memcpy(p->peer_addr, peer_addr, BD_ADDR_LEN);
  bta_sys_sendmsg(p);
}

void bta_av_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  BTA_AV_TRACE_EVENT("bta_av_rc_msg_cback handle: %d opcode=0x%x", handle, opcode);
  const UINT8* p_src = nullptr;
  UINT16 len = 0;
  if (opcode == AVRC_OP_VENDOR && p_msg->vendor.p_vendor_data) {
    p_src = p_msg->vendor.p_vendor_data;
    len = p_msg->vendor.vendor_len;
  } else if (opcode == AVRC_OP_PASS_THRU && p_msg->pass.p_pass_data) {
    p_src = p_msg->pass.p_pass_data;
    len = p_msg->pass.pass_len;
  }
  auto* p = (tBTA_AV_RC_MSG*)GKI_getbuf((UINT16)(sizeof(tBTA_AV_RC_MSG) + len));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_AV_AVRC_MSG_EVT;
  p->handle = handle;
  p->label = label;
  p->opcode = opcode;
  memcpy(&p->msg, p_msg, sizeof(tAVRC_MSG));
  UINT8* p_copy = len ? (UINT8*)(p + 1) : nullptr;
  if (len) memcpy(p_copy, p_src, len);
  if (opcode == AVRC_OP_VENDOR)
    p->msg.vendor.p_vendor_data = p_copy;
  else if (opcode == AVRC_OP_PASS_THRU)
    p->msg.pass.p_pass_data = p_copy;
  bta_sys_sendmsg(p);
}

void bta_av_avrc_sdp_cback(UINT16) {
  auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->event = BTA_AV_SDP_AVRC_DISC_EVT;
  bta_sys_sendmsg(p);
}

tBTA_AV_RCB* RcbOf(tBTA_AV_DATA* p_data) {
  const UINT16 h = p_data->hdr.layer_specific;
  return h < BTA_AV_NUM_RCB ? &bta_av_cb.rcb[h] : nullptr;
}

// ---- Main-machine actions ----

void bta_av_rc_opened(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  const UINT8 rc_handle = p_data->rc_conn_chg.handle;
  const UINT8* addr = p_data->rc_conn_chg.peer_addr;
  if (rc_handle >= BTA_AV_NUM_RCB) return;
  UINT8 shdl = 0, disc = 0;
  tBTA_AV_SCB* p_scb = nullptr;
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB* p = p_cb->p_scb[i];
    if (p && memcmp(p->peer_addr, addr, BD_ADDR_LEN) == 0) {
      p_scb = p;
      shdl = i + 1;
      p->rc_handle = rc_handle;
      BTA_AV_TRACE_DEBUG("bta_av_rc_opened shdl:%d, srch %d", shdl, p->rc_handle);
      BTA_AV_TRACE_DEBUG("use_rc:%d", p->use_rc);
      bta_sys_stop_timer(&p->timer);
      disc = p->hndl;
      break;
    }
  }
  tBTA_AV_RCB* p_rcb = &p_cb->rcb[rc_handle];
  if (p_rcb->handle == BTA_AV_RC_HANDLE_NONE) {
    BTA_AV_TRACE_ERROR("not a valid handle:%d any more", rc_handle);
    return;
  }
  if (p_rcb->lidx == BTA_AV_RC_LIDX_ONLY && shdl) {
    tBTA_AV_RCB* p_other = nullptr;
    for (auto& r : p_cb->rcb)
      if (&r != p_rcb && r.shdl == shdl && r.handle != BTA_AV_RC_HANDLE_NONE) {
        p_other = &r;
        break;
      }
    if (p_other) {
      const UINT8 lidx = p_other->lidx;
      p_other->lidx = p_rcb->lidx;
      p_rcb->lidx = lidx;
      p_other->shdl = p_rcb->shdl;
      p_cb->rc_acp_idx = (UINT8)(p_other - p_cb->rcb) + 1;
      p_cb->rc_acp_handle = p_other->handle;
      BTA_AV_TRACE_DEBUG("switching RCB rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle,
                         p_cb->rc_acp_idx);
    }
  }
  p_rcb->shdl = shdl;
  BTA_AV_TRACE_DEBUG("bta_av_rc_opened rcb[%d] shdl:%d lidx:%d/%d", rc_handle, shdl, p_rcb->lidx,
                     p_cb->lcb[BTA_AV_NUM_LINKS].lidx);
  p_rcb->status |= BTA_AV_RCB_CONN;
  if (p_scb) {
    if (!p_scb->use_rc) {
      BTA_AV_TRACE_DEBUG("closing rc channel");
      bta_av_del_rc(p_rcb);
      return;
    }
  } else if (p_cb->lcb[BTA_AV_NUM_LINKS].lidx == 0) {
    tBTA_AV_LCB* l = &p_cb->lcb[BTA_AV_NUM_LINKS];
    memcpy(l->addr, addr, BD_ADDR_LEN);
    l->lidx = BTA_AV_RC_LIDX_ONLY;
    l->conn_msk = 1;
    p_rcb->lidx = BTA_AV_RC_LIDX_ONLY;
    BTA_AV_TRACE_DEBUG("rc_only bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", addr[0], addr[1], addr[2],
                       addr[3], addr[4], addr[5]);
    BTA_AV_TRACE_DEBUG("rcb[%d].lidx=%d, lcb.conn_msk=x%x", rc_handle, p_rcb->lidx, l->conn_msk);
    disc = BTA_AV_RC_SRCH_ONLY | rc_handle;
  }
  BTA_AV_TRACE_DEBUG("local features:x%x peer_features:x%x", p_cb->features, p_rcb->peer_features);
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  e.rc_open.rc_handle = rc_handle;
  e.rc_open.peer_features = p_rcb->peer_features ? p_rcb->peer_features : BTA_AV_FEAT_RCCT;
  memcpy(e.rc_open.peer_addr, addr, BD_ADDR_LEN);
  e.rc_open.status = BTA_AV_SUCCESS;
  Cback(BTA_AV_RC_OPEN_EVT, &e);
  if (p_rcb->peer_features == 0) bta_av_rc_disc(disc);
}

void bta_av_rc_remote_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_RCB* p_rcb = RcbOf(p_data);
  if (p_rcb && (p_cb->features & BTA_AV_FEAT_RCCT) && (p_rcb->status & BTA_AV_RCB_CONN))
    AVRC_PassCmd(p_rcb->handle, p_data->api_remote_cmd.label, &p_data->api_remote_cmd.msg);
}

void bta_av_rc_vendor_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_RCB* p_rcb = RcbOf(p_data);
  if (p_rcb && (p_cb->features & (BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR)) ==
                   (BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR))
    AVRC_VendorCmd(p_rcb->handle, p_data->api_vendor.label, &p_data->api_vendor.msg);
}

void bta_av_rc_vendor_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_RCB* p_rcb = RcbOf(p_data);
  if (p_rcb && (p_cb->features & (BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR)) ==
                   (BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR))
    AVRC_VendorRsp(p_rcb->handle, p_data->api_vendor.label, &p_data->api_vendor.msg);
}

void bta_av_rc_free_rsp(tBTA_AV_CB*, tBTA_AV_DATA* p_data) {
  if (p_data->api_meta.p_pkt) GKI_freebuf(p_data->api_meta.p_pkt);
  p_data->api_meta.p_pkt = nullptr;
}

void bta_av_rc_free_msg(tBTA_AV_CB*, tBTA_AV_DATA*) {}

void bta_av_rc_meta_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_RCB* p_rcb = RcbOf(p_data);
  const UINT16 need = p_data->api_meta.is_rsp ? BTA_AV_FEAT_RCTG : BTA_AV_FEAT_RCCT;
  if (p_rcb && (p_cb->features & BTA_AV_FEAT_METADATA) && (p_cb->features & need) &&
      p_data->api_meta.p_pkt) {
    AVRC_MsgReq(p_rcb->handle, p_data->api_meta.label, p_data->api_meta.code,
                p_data->api_meta.p_pkt);
    p_data->api_meta.p_pkt = nullptr;
  } else {
    bta_av_rc_free_rsp(p_cb, p_data);
  }
}

bool OpSupported(const UINT16* p_tbl, UINT8 op_id) {
  return p_tbl && (p_tbl[op_id >> 4] & (1 << (op_id & 0x0F)));
}

void bta_av_rc_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_RC_MSG* m = &p_data->rc_msg;
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  if (m->opcode == AVRC_OP_PASS_THRU) {
    tAVRC_MSG_PASS* pass = &m->msg.pass;
    const UINT8 ctype = pass->hdr.ctype;
    if (ctype >= 9) {
      e.remote_rsp = {m->handle, pass->op_id, pass->state, ctype, m->label};
      Cback(BTA_AV_REMOTE_RSP_EVT, &e);
      return;
    }
    UINT8 rsp;
    bool raise = false;
    if (ctype != AVRC_CMD_CTRL) {
      rsp = AVRC_RSP_REJ;
    } else if (pass->op_id == AVRC_ID_VENDOR || !p_bta_av_rc_id) {
      rsp = 8;
    } else if (OpSupported(p_bta_av_rc_id, pass->op_id)) {
      rsp = 9;
      raise = true;
    } else if (p_bta_av_cfg->rc_pass_rsp == 15 && OpSupported(p_bta_av_rc_id_ac, pass->op_id)) {
      rsp = 15;
      raise = true;
    } else {
      rsp = 8;
    }
    if (raise) {
      tBTA_AV_REMOTE_CMD& c = e.remote_cmd;
      c.rc_handle = m->handle;
      c.rc_id = pass->op_id;
      c.key_state = pass->state;
      c.len = pass->pass_len;
      c.p_data = pass->p_pass_data;
      c.ctype = rsp == 15 ? 15 : ctype;
      c.subunit = pass->hdr.subunit_type;
      c.opcode = pass->hdr.opcode;
      c.label = m->label;
    }
    if (rsp != 15) {
      tAVRC_MSG_PASS answer = *pass;
      answer.hdr.ctype = rsp;
      AVRC_PassRsp(m->handle, m->label, &answer);
    }
    if (raise) Cback(BTA_AV_REMOTE_CMD_EVT, &e);
    return;
  }
  if (m->opcode == AVRC_OP_VENDOR) {
    tAVRC_MSG_VENDOR* v = &m->msg.vendor;
    const UINT8 ctype = v->hdr.ctype;
    if (!(p_cb->features & BTA_AV_FEAT_VENDOR)) {
      if (ctype <= 4) {
        tAVRC_MSG_VENDOR answer = *v;
        answer.hdr.ctype = 8;
        AVRC_VendorRsp(m->handle, m->label, &answer);
      }
      return;
    }
    if (ctype <= 4 || ctype >= 9) {
      e.vendor_cmd = {m->handle, v->vendor_len, m->label, ctype, v->company_id, v->p_vendor_data};
      Cback(ctype <= 4 ? BTA_AV_VENDOR_CMD_EVT : BTA_AV_VENDOR_RSP_EVT, &e);
    }
  }
}

void bta_av_rc_close(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_RCB* p_rcb = RcbOf(p_data);
  if (!p_rcb || p_rcb->handle == BTA_AV_RC_HANDLE_NONE) return;
  BTA_AV_TRACE_DEBUG("bta_av_rc_close handle: %d, status=0x%x", p_rcb->handle, p_rcb->status);
  if (p_rcb->shdl && p_rcb->shdl <= BTA_AV_NUM_STRS)
    if (tBTA_AV_SCB* p_scb = p_cb->p_scb[p_rcb->shdl - 1]) bta_sys_stop_timer(&p_scb->timer);
  AVRC_Close(p_rcb->handle);
}

typedef void (*tBTA_AV_MAIN_ACT)(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
const tBTA_AV_MAIN_ACT bta_av_action[] = {
    bta_av_disable,       bta_av_rc_opened,   bta_av_rc_remote_cmd, bta_av_rc_vendor_cmd,
    bta_av_rc_vendor_rsp, bta_av_rc_free_rsp, bta_av_rc_free_msg,   bta_av_rc_meta_rsp,
    bta_av_rc_msg,        bta_av_rc_close,
};
constexpr UINT8 kNone = 10;
struct MainRow {
  UINT8 act, next;
};
// Rows in event order 0x1200..0x1208; states 0 init, 1 open.
const MainRow bta_av_st_init[] = {{0, 0},     {kNone, 0}, {kNone, 0}, {kNone, 0}, {5, 0},
                                  {kNone, 0}, {1, 1},     {6, 0},     {kNone, 0}};
const MainRow bta_av_st_open[] = {{0, 0}, {2, 1}, {3, 1}, {4, 1},    {7, 1},
                                  {9, 1}, {1, 1}, {8, 1}, {kNone, 0}};
const MainRow* const bta_av_st_tbl[] = {bta_av_st_init, bta_av_st_open};

UINT16 CheckPeerFeatures(UINT16 service_uuid) {
  UINT16 peer_features = 0;
  tSDP_DISC_DB* db = bta_av_cb.p_disc_db;
  for (tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(db, service_uuid, nullptr); p_rec;
       p_rec = SDP_FindServiceInDb(db, service_uuid, p_rec)) {
    if (SDP_FindAttributeInRec(p_rec, 0x0001)) {
      if (SDP_FindServiceInDb(db, 0x110E, nullptr)) peer_features |= BTA_AV_FEAT_RCCT;
      if (SDP_FindServiceInDb(db, 0x110C, nullptr)) peer_features |= BTA_AV_FEAT_RCTG;
    }
    if (SDP_FindAttributeInRec(p_rec, 0x0009)) {
      UINT16 ver = 0;
      SDP_FindProfileVersionInRec(p_rec, 0x110E, &ver);
      BTA_AV_TRACE_DEBUG("peer_rc_version 0x%x", ver);
      if (ver == 0x0103) {
        peer_features |= BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA;
      } else if (ver > 0x0103) {
        peer_features |= BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA | BTA_AV_FEAT_ADV_CTRL;
        tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, 0x0311);
        if (a && (a->attr_value.u16 & 0x0040)) peer_features |= BTA_AV_FEAT_BROWSE;
      }
    }
  }
  BTA_AV_TRACE_DEBUG("peer_features:x%x", peer_features);
  return peer_features;
}

}  // namespace

void bta_av_sm_execute(tBTA_AV_CB* p_cb, UINT16 event, tBTA_AV_DATA* p_data) {
  const UINT8 row = (UINT8)(event & 0xFF);
  if (row >= 9 || p_cb->state > 1) return;
  BTA_AV_TRACE_EVENT("AV event=0x%x state=%d", event, p_cb->state);
  const MainRow& r = bta_av_st_tbl[p_cb->state][row];
  p_cb->state = r.next;
  if (r.act != kNone) bta_av_action[r.act](p_cb, p_data);
}

UINT8 bta_av_rc_create(tBTA_AV_CB* p_cb, UINT8 role, UINT8 shdl, UINT8 lidx) {
  BD_ADDR addr;
  UINT8 status = 0;
  if (role == BTA_AV_RC_ROLE_ACP) {
    if (tBTA_AV_RCB* p = bta_av_get_rcb_by_shdl(shdl)) {
      BTA_AV_TRACE_ERROR("bta_av_rc_create ACP handle exist for shdl:%d", shdl);
      return p->handle;
    }
    memcpy(addr, bd_addr_any, BD_ADDR_LEN);
    status = BTA_AV_RCB_ACP;
  } else {
    tBTA_AV_SCB* p_scb = (shdl >= 1 && shdl <= BTA_AV_NUM_STRS) ? p_cb->p_scb[shdl - 1] : nullptr;
    if (!p_scb) return BTA_AV_RC_HANDLE_NONE;
    memcpy(addr, p_scb->peer_addr, BD_ADDR_LEN);
  }
  tAVRC_CONN_PARAMS ccb = {bta_av_rc_ctrl_cback, bta_av_rc_msg_cback, p_bta_av_cfg->company_id,
                           role, (UINT8)(p_cb->features & 0x07)};
  UINT8 rc_handle = BTA_AV_RC_HANDLE_NONE;
  if (AVRC_Open(&rc_handle, &ccb, addr) != AVRC_SUCCESS || rc_handle >= BTA_AV_NUM_RCB)
    return BTA_AV_RC_HANDLE_NONE;
  tBTA_AV_RCB* p_rcb = &p_cb->rcb[rc_handle];
  if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE)
    BTA_AV_TRACE_ERROR("bta_av_rc_create found duplicated handle:%d", rc_handle);
  p_rcb->status = status;
  p_rcb->handle = rc_handle;
  p_rcb->shdl = shdl;
  p_rcb->lidx = lidx;
  p_rcb->peer_features = 0;
  if (lidx == BTA_AV_RC_LIDX_ONLY) {
    p_cb->rc_acp_handle = rc_handle;
    p_cb->rc_acp_idx = rc_handle + 1;
    BTA_AV_TRACE_DEBUG("rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle, p_cb->rc_acp_idx);
  }
  BTA_AV_TRACE_DEBUG("create %d, role: %d, shdl:%d, rc_handle:%d, lidx:%d, status:0x%x", rc_handle,
                     role, shdl, rc_handle, lidx, status);
  return rc_handle;
}

void bta_av_del_rc(tBTA_AV_RCB* p_rcb) {
  if (p_rcb->handle == BTA_AV_RC_HANDLE_NONE) return;
  if (p_rcb->shdl && p_rcb->shdl <= BTA_AV_NUM_STRS) {
    if (tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[p_rcb->shdl - 1]) {
      BTA_AV_TRACE_DEBUG("bta_av_del_rc shdl:%d, srch:%d rc_handle:%d", p_rcb->shdl,
                         p_scb->rc_handle, p_rcb->handle);
      if (p_scb->rc_handle == p_rcb->handle) p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
      bta_sys_stop_timer(&p_scb->timer);
    }
  }
  BTA_AV_TRACE_DEBUG("bta_av_del_rc  handle: %d status=0x%x, rc_acp_handle:%d, idx:%d",
                     p_rcb->handle, p_rcb->status, bta_av_cb.rc_acp_handle, bta_av_cb.rc_acp_idx);
  const UINT8 handle = p_rcb->handle;
  if ((p_rcb->status & (BTA_AV_RCB_ACP | BTA_AV_RCB_CONN)) != (BTA_AV_RCB_ACP | BTA_AV_RCB_CONN)) {
    p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
    p_rcb->lidx = 0;
    p_rcb->status = 0;
    p_rcb->shdl = 0;
  }
  AVRC_Close(handle);
  if (handle == bta_av_cb.rc_acp_handle) bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
  BTA_AV_TRACE_DEBUG("end del_rc handle: %d status=0x%x, rc_acp_handle:%d, lidx:%d", p_rcb->handle,
                     p_rcb->status, bta_av_cb.rc_acp_handle, p_rcb->lidx);
}

void bta_av_rc_disc(UINT8 disc) {
  BTA_AV_TRACE_DEBUG("bta_av_rc_disc 0x%x, %d", disc, bta_av_cb.disc);
  if (bta_av_cb.disc != 0 || disc == 0) return;
  const UINT8* addr = nullptr;
  if ((disc & BTA_AV_RC_SRCH_ONLY) == BTA_AV_RC_SRCH_ONLY) {
    const UINT8 h = disc & BTA_AV_HNDL_MSK;
    if (h < BTA_AV_NUM_RCB && bta_av_cb.rcb[h].lidx >= 1 && bta_av_cb.rcb[h].lidx <= 3)
      addr = bta_av_cb.lcb[bta_av_cb.rcb[h].lidx - 1].addr;
  } else {
    const UINT8 i = (disc & BTA_AV_HNDL_MSK) - 1;
    if (i < BTA_AV_NUM_STRS && bta_av_cb.p_scb[i]) {
      BTA_AV_TRACE_DEBUG("rc_handle %d", bta_av_cb.p_scb[i]->rc_handle);
      addr = bta_av_cb.p_scb[i]->peer_addr;
    }
  }
  if (!addr) return;
  if (!bta_av_cb.p_disc_db) bta_av_cb.p_disc_db = (tSDP_DISC_DB*)GKI_getbuf(BTA_AV_DISC_BUF_SIZE);
  if (!bta_av_cb.p_disc_db) return;
  static const UINT16 attrs[] = {0x0001, 0x0009, 0x0311};
  tAVRC_SDP_REQ req = {BTA_AV_DISC_BUF_SIZE, bta_av_cb.p_disc_db, 3, attrs};
  BD_ADDR a;
  memcpy(a, addr, BD_ADDR_LEN);
  if (AVRC_FindService(0x110E, a, &req, bta_av_avrc_sdp_cback) == AVRC_SUCCESS) {
    bta_av_cb.disc = disc;
    BTA_AV_TRACE_DEBUG("disc %d", bta_av_cb.disc);
  }
}

void bta_av_rc_disc_done(tBTA_AV_DATA*) {
  tBTA_AV_CB* p_cb = &bta_av_cb;
  BTA_AV_TRACE_DEBUG("bta_av_rc_disc_done disc:x%x", p_cb->disc);
  if (!p_cb->disc) return;
  tBTA_AV_SCB* p_scb = nullptr;
  UINT8 rc_handle;
  if ((p_cb->disc & BTA_AV_RC_SRCH_ONLY) == BTA_AV_RC_SRCH_ONLY) {
    rc_handle = p_cb->disc & BTA_AV_HNDL_MSK;
  } else {
    p_scb = bta_av_hndl_to_scb(p_cb->disc);
    if (!p_scb) {
      p_cb->disc = 0;
      return;
    }
    rc_handle = p_scb->rc_handle;
  }
  UINT16 peer_features = CheckPeerFeatures(0x110E);
  if ((p_cb->features & BTA_AV_FEAT_ADV_CTRL) && !(peer_features & BTA_AV_FEAT_ADV_CTRL))
    peer_features |= CheckPeerFeatures(0x110C);
  p_cb->disc = 0;
  if (p_cb->p_disc_db) GKI_freebuf(p_cb->p_disc_db);
  p_cb->p_disc_db = nullptr;
  BTA_AV_TRACE_DEBUG("peer_features 0x%x, features 0x%x", peer_features, p_cb->features);
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  if (rc_handle < BTA_AV_NUM_RCB) {
    p_cb->rcb[rc_handle].peer_features = peer_features;
    e.rc_feat = {rc_handle, peer_features};
    Cback(BTA_AV_RC_FEAT_EVT, &e);
    return;
  }
  if (!p_scb) return;
  if (((p_cb->features & BTA_AV_FEAT_RCCT) && (peer_features & BTA_AV_FEAT_RCTG)) ||
      ((p_cb->features & BTA_AV_FEAT_RCTG) && (peer_features & BTA_AV_FEAT_RCCT))) {
    tBTA_AV_LCB* p_lcb = bta_av_find_lcb(p_scb->peer_addr, BTA_AV_LCB_FIND);
    if (!p_lcb) {
      BTA_AV_TRACE_ERROR("can not find LCB!!");
      return;
    }
    const UINT8 h = bta_av_rc_create(p_cb, BTA_AV_RC_ROLE_INT, p_scb->hdi + 1, p_lcb->lidx);
    if (h < BTA_AV_NUM_RCB) p_cb->rcb[h].peer_features = peer_features;
  } else if (p_scb->use_rc) {
    p_scb->use_rc = FALSE;
    e.rc_open.rc_handle = BTA_AV_RC_HANDLE_NONE;
    memcpy(e.rc_open.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    e.rc_open.status = BTA_AV_FAIL_SDP;
    Cback(BTA_AV_RC_OPEN_EVT, &e);
  }
}

void bta_av_rc_closed(tBTA_AV_DATA* p_data) {
  tBTA_AV_CB* p_cb = &bta_av_cb;
  const UINT8 rc_handle = p_data->rc_conn_chg.handle;
  BTA_AV_TRACE_DEBUG("bta_av_rc_closed rc_handle:%d", rc_handle);
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  e.rc_close.rc_handle = rc_handle;
  memcpy(e.rc_close.peer_addr, p_data->rc_conn_chg.peer_addr, BD_ADDR_LEN);
  bool conn = false;
  for (UINT8 i = 0; i < BTA_AV_NUM_RCB; i++) {
    tBTA_AV_RCB* p_rcb = &p_cb->rcb[i];
    BTA_AV_TRACE_DEBUG("bta_av_rc_closed rcb[%d] rc_handle:%d, status=0x%x", i, p_rcb->handle,
                       p_rcb->status);
    if (p_rcb->handle == rc_handle) {
      e.rc_close.rc_handle = i;
      p_rcb->peer_features = 0;
      p_rcb->status &= ~BTA_AV_RCB_CONN;
      BTA_AV_TRACE_DEBUG("       shdl:%d, lidx:%d", p_rcb->shdl, p_rcb->lidx);
      if (p_rcb->shdl && p_rcb->shdl <= BTA_AV_NUM_STRS && p_cb->p_scb[p_rcb->shdl - 1]) {
        tBTA_AV_SCB* p_scb = p_cb->p_scb[p_rcb->shdl - 1];
        memcpy(e.rc_close.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
        if (p_scb->rc_handle == p_rcb->handle) p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
        BTA_AV_TRACE_DEBUG("shdl:%d, srch:%d", p_rcb->shdl, p_scb->rc_handle);
        p_rcb->shdl = 0;
      } else if (p_rcb->lidx == BTA_AV_RC_LIDX_ONLY) {
        const UINT8* a = p_data->rc_conn_chg.peer_addr;
        BTA_AV_TRACE_DEBUG("rc_only closed bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2],
                           a[3], a[4], a[5]);
        p_cb->lcb[BTA_AV_NUM_LINKS].lidx = 0;
        p_cb->lcb[BTA_AV_NUM_LINKS].conn_msk = 0;
      }
      p_rcb->lidx = 0;
      if (p_rcb->status & BTA_AV_RCB_ACP) {
        bta_av_del_rc(p_rcb);
        if (p_cb->rc_acp_handle == BTA_AV_RC_HANDLE_NONE && (p_cb->features & BTA_AV_FEAT_RCTG))
          bta_av_rc_create(p_cb, BTA_AV_RC_ROLE_ACP, 0, BTA_AV_RC_LIDX_ONLY);
      } else {
        p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
        p_rcb->status = 0;
      }
    } else if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE && (p_rcb->status & BTA_AV_RCB_CONN)) {
      conn = true;
    }
  }
  if (!conn) bta_av_sm_execute(p_cb, BTA_AV_AVRC_NONE_EVT, nullptr);
  Cback(BTA_AV_RC_CLOSE_EVT, &e);
}

void bta_av_disable(tBTA_AV_CB* p_cb, tBTA_AV_DATA*) {
  p_cb->disabling = TRUE;
  for (auto& r : p_cb->rcb) bta_av_del_rc(&r);
  if (p_cb->p_disc_db) GKI_freebuf(p_cb->p_disc_db);
  p_cb->p_disc_db = nullptr;
  for (UINT16 h = 1; h <= BTA_AV_NUM_STRS; h++) {
    BT_HDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.layer_specific = h;
    bta_av_api_deregister((tBTA_AV_DATA*)&hdr);
  }
}
