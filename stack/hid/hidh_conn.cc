// HID host protocol: the control and interrupt channels over L2CAP, their
// security, re-paging, and the framing of HID transactions.
#include <string.h>

#include "btm_api.h"
#include "hci_api.h"
#include "hidh_int.h"
#include "trace_gates.h"

namespace {

void hidh_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
void hidh_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result);
void hidh_l2cif_config_ind(UINT16 l2cap_cid, tL2CAP_CFG_INFO* p_cfg);
void hidh_l2cif_config_cfm(UINT16 l2cap_cid, tL2CAP_CFG_INFO* p_cfg);
void hidh_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
void hidh_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
void hidh_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg);
void hidh_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested);

tL2CAP_APPL_INFO hst_reg_info = {hidh_l2cif_connect_ind,
                                 hidh_l2cif_connect_cfm,
                                 nullptr,
                                 hidh_l2cif_config_ind,
                                 hidh_l2cif_config_cfm,
                                 hidh_l2cif_disconnect_ind,
                                 hidh_l2cif_disconnect_cfm,
                                 nullptr,
                                 hidh_l2cif_data_ind,
                                 hidh_l2cif_cong_ind,
                                 nullptr};

constexpr UINT16 kPool2Offset = 15;

void report(UINT8 h, UINT8 event, UINT32 data, BT_HDR* p_buf) {
  if (hh_cb.callback)
    hh_cb.callback(h, event, data, p_buf);
  else if (p_buf)
    GKI_freebuf(p_buf);
}

// The device whose control or interrupt channel is the CID, or -1.
int find_conn_by_cid(UINT16 cid) {
  for (int i = 0; i < HID_HOST_MAX_DEVICES; i++) {
    const tHIDH_DEVICE& d = hh_cb.device[i];
    if (d.in_use && d.conn.conn_state != HIDH_CONN_IDLE &&
        (d.conn.ctrl_cid == cid || d.conn.intr_cid == cid))
      return i;
  }
  return -1;
}

UINT32 sec_chan(const tHIDH_DEVICE& d) {
  return (d.attr_mask & HIDH_ATTR_SEC_REQUIRED) ? 1 : 2;
}

void start_repage(UINT8 h) {
  tHIDH_CONN& c = hh_cb.device[h].conn;
  c.conn_state = HIDH_CONN_IDLE;
  c.timer_entry.param = h;
  btu_start_timer(&c.timer_entry, BTU_TTYPE_HID_HOST_REPAGE_TO, HIDH_REPAGE_SECS);
}

void check_open(UINT8 h) {
  tHIDH_DEVICE& d = hh_cb.device[h];
  if ((d.conn.conn_flags & HIDH_FLAG_ALL_CFG) == HIDH_FLAG_ALL_CFG &&
      d.conn.conn_state == HIDH_CONN_CONFIG) {
    d.state = HIDH_DEV_CONNECTED;
    d.conn.conn_state = HIDH_CONN_OPEN;
    report(h, HIDH_EVT_OPEN, 0, nullptr);
  }
}

void hidh_sec_check_complete_term(const BD_ADDR, void* p_ref, UINT8 res) {
  tHIDH_DEVICE* d = (tHIDH_DEVICE*)p_ref;
  if (res == BTM_SUCCESS && d->conn.conn_state == HIDH_CONN_SECURITY) {
    d->conn.disc_reason = 0;
    d->conn.conn_state = HIDH_CONN_W4_INTR;
    L2CA_ConnectRsp(d->addr, d->conn.ctrl_id, d->conn.ctrl_cid, L2CAP_CONN_OK, 0);
    L2CA_ConfigReq(d->conn.ctrl_cid, &hh_cb.l2cap_cfg);
  } else if (res != BTM_SUCCESS) {
    d->conn.disc_reason = HID_ERR_SECURITY;
    d->conn.conn_state = HIDH_CONN_IDLE;
    L2CA_ConnectRsp(d->addr, d->conn.ctrl_id, d->conn.ctrl_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
  }
}

void hidh_sec_check_complete_orig(const BD_ADDR, void* p_ref, UINT8 res) {
  tHIDH_DEVICE* d = (tHIDH_DEVICE*)p_ref;
  UINT8 h = (UINT8)(d - hh_cb.device);
  if (d->conn.conn_state != HIDH_CONN_SECURITY) return;
  if (res == BTM_SUCCESS) {
    HIDH_TRACE_EVENT("HID - Originator security pass.");
    d->conn.disc_reason = 0;
    UINT16 cid = L2CA_ConnectReq(HID_PSM_INTERRUPT, d->addr);
    if (cid == 0) {
      HIDH_TRACE_WARNING("HID - INTR Originate failed");
      hidh_conn_disconnect(h);
      report(h, HIDH_EVT_CLOSE, HID_REASON_INTR_REQ_FAIL, nullptr);
      return;
    }
    d->conn.intr_cid = cid;
    d->conn.conn_state = HIDH_CONN_W4_INTR;
  } else if (res == BTM_DEVICE_TIMEOUT && d->conn_tries <= HIDH_MAX_REPAGE_ATTEMPT) {
    start_repage(h);
  } else {
    d->conn.disc_reason = HID_ERR_SECURITY;
    hidh_conn_disconnect(h);
  }
}

void hidh_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 cid, UINT16 psm, UINT8 id) {
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP conn ind, PSM: 0x%04x  CID 0x%x", psm, cid);
  int i;
  for (i = 0; i < HID_HOST_MAX_DEVICES; i++)
    if (hh_cb.device[i].in_use && memcmp(hh_cb.device[i].addr, bd_addr, BD_ADDR_LEN) == 0) break;
  if (i == HID_HOST_MAX_DEVICES) {
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_SECURITY_BLOCK, 0);
    return;
  }
  tHIDH_DEVICE& d = hh_cb.device[i];
  tHIDH_CONN& c = d.conn;
  if (psm == HID_PSM_INTERRUPT) {
    bool refuse = false;
    if (c.ctrl_cid == 0) {
      HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, but no CTL channel");
      refuse = true;
    } else if (c.conn_state != HIDH_CONN_W4_INTR) {
      HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, wrong state: %d", c.conn_state);
      refuse = true;
    }
    if (refuse) {
      L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_NO_RESOURCES, 0);
      return;
    }
    c.conn_state = HIDH_CONN_CONFIG;
    c.intr_cid = cid;
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_OK, 0);
    L2CA_ConfigReq(cid, &hh_cb.l2cap_cfg);
    HIDH_TRACE_EVENT("HID - Rcvd L2CAP conn ind, sent config req, PSM: 0x%04x  CID 0x%x", psm, cid);
    return;
  }
  if (c.conn_state != HIDH_CONN_IDLE) {
    HIDH_TRACE_WARNING("HID - Rcvd CTL L2CAP conn ind, wrong state: %d", c.conn_state);
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  c.ctrl_id = id;
  c.conn_flags = 0;
  c.conn_state = HIDH_CONN_SECURITY;
  c.ctrl_cid = cid;
  c.disc_reason = HID_REASON_CONN_FAIL;
  if (btm_sec_mx_access_request(d.addr, HID_PSM_CONTROL, FALSE, HIDH_SEC_PROTO, sec_chan(d),
                                hidh_sec_check_complete_term, &d) == BTM_CMD_STARTED)
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_PENDING, 0);
}

void hidh_l2cif_connect_cfm(UINT16 cid, UINT16 result) {
  int i = find_conn_by_cid(cid);
  tHIDH_DEVICE* d = i >= 0 ? &hh_cb.device[i] : nullptr;
  if (!d || !(d->conn.conn_flags & HIDH_FLAG_ORIG) ||
      !((d->conn.ctrl_cid == cid && d->conn.conn_state == HIDH_CONN_W4_CTRL) ||
        (d->conn.intr_cid == cid && d->conn.conn_state == HIDH_CONN_W4_INTR))) {
    HIDH_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", cid);
    return;
  }
  UINT8 h = (UINT8)i;
  tHIDH_CONN& c = d->conn;
  if (result != L2CAP_CONN_OK) {
    if (c.ctrl_cid == cid)
      c.ctrl_cid = 0;
    else
      c.intr_cid = 0;
    hidh_conn_disconnect(h);
    if (d->conn_tries <= HIDH_MAX_REPAGE_ATTEMPT && (result == 4 || result == 8 || result == 31))
      start_repage(h);
    else
      report(h, HIDH_EVT_CLOSE, HID_REASON_CONN_FAIL | result, nullptr);
    return;
  }
  if (c.ctrl_cid == cid) {
    c.conn_state = HIDH_CONN_SECURITY;
    c.disc_reason = HID_REASON_CONN_FAIL;
    btm_sec_mx_access_request(d->addr, HID_PSM_CONTROL, TRUE, HIDH_SEC_PROTO, sec_chan(*d),
                              hidh_sec_check_complete_orig, d);
  } else {
    c.conn_state = HIDH_CONN_CONFIG;
  }
  L2CA_ConfigReq(cid, &hh_cb.l2cap_cfg);
  HIDH_TRACE_EVENT("HID - got CTRL conn cnf, sent cfg req, CID: 0x%x", cid);
}

void hidh_l2cif_config_ind(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  int i = find_conn_by_cid(cid);
  if (i < 0) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", cid);
    return;
  }
  tHIDH_CONN& c = hh_cb.device[i].conn;
  HIDH_TRACE_EVENT("HID - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", cid);
  c.rem_mtu_size = (p_cfg->mtu_present && p_cfg->mtu <= HID_HOST_MTU) ? p_cfg->mtu : HID_HOST_MTU;
  p_cfg->result = L2CAP_CFG_OK;
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  L2CA_ConfigRsp(cid, p_cfg);
  c.conn_flags |= (cid == c.ctrl_cid) ? HIDH_FLAG_PEER_CTRL_CFG : HIDH_FLAG_PEER_INTR_CFG;
  check_open((UINT8)i);
}

void hidh_l2cif_config_cfm(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  int i = find_conn_by_cid(cid);
  HIDH_TRACE_EVENT("HID - Rcvd cfg cfm, CID: 0x%x  Result: %d", cid, p_cfg ? p_cfg->result : 0);
  if (i < 0) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", cid);
    return;
  }
  UINT8 h = (UINT8)i;
  tHIDH_CONN& c = hh_cb.device[h].conn;
  if (p_cfg->result != L2CAP_CFG_OK) {
    hidh_conn_disconnect(h);
    report(h, HIDH_EVT_CLOSE, HID_REASON_CFG_FAIL | p_cfg->result, nullptr);
    return;
  }
  c.conn_flags |= (cid == c.ctrl_cid) ? HIDH_FLAG_MY_CTRL_CFG : HIDH_FLAG_MY_INTR_CFG;
  check_open(h);
}

bool auth_failure(UINT8 reason) {
  switch (reason) {
    case 0x05:
    case 0x06:
    case 0x0E:
    case 0x17:
    case 0x18:
    case 0x25:
    case 0x26:
    case 0x29:
      return true;
  }
  return false;
}

void hidh_l2cif_disconnect_ind(UINT16 cid, BOOLEAN ack_needed) {
  int i = find_conn_by_cid(cid);
  if (ack_needed) L2CA_DisconnectRsp(cid);
  if (i < 0) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc, unknown CID: 0x%x", cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc, CID: 0x%x", cid);
  UINT8 h = (UINT8)i;
  tHIDH_DEVICE& d = hh_cb.device[h];
  tHIDH_CONN& c = d.conn;
  c.conn_state = HIDH_CONN_DISCONNECTING;
  if (cid == c.ctrl_cid)
    c.ctrl_cid = 0;
  else
    c.intr_cid = 0;
  if (c.ctrl_cid || c.intr_cid) return;
  c.conn_state = HIDH_CONN_IDLE;
  d.state = HIDH_DEV_NOT_CONNECTED;
  if (ack_needed) {
    report(h, HIDH_EVT_CLOSE, c.disc_reason, nullptr);
    return;
  }
  UINT8 acl = btm_get_acl_disc_reason_code();
  if ((acl == 8 || acl == 31) &&
      (d.attr_mask & (HIDH_ATTR_NORMALLY_CONNECTABLE | HIDH_ATTR_RECONN_INIT)) ==
          HIDH_ATTR_NORMALLY_CONNECTABLE) {
    d.conn_tries = 0;
    c.timer_entry.param = h;
    btu_start_timer(&c.timer_entry, BTU_TTYPE_HID_HOST_REPAGE_TO, HIDH_REPAGE_SECS);
    return;
  }
  report(h, HIDH_EVT_CLOSE, auth_failure(acl) ? HID_ERR_SECURITY : c.disc_reason, nullptr);
}

void hidh_l2cif_disconnect_cfm(UINT16 cid, UINT16) {
  int i = find_conn_by_cid(cid);
  if (i < 0) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc cfm, unknown CID: 0x%x", cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc cfm, CID: 0x%x", cid);
  tHIDH_DEVICE& d = hh_cb.device[i];
  if (cid == d.conn.ctrl_cid)
    d.conn.ctrl_cid = 0;
  else
    d.conn.intr_cid = 0;
  if (d.conn.ctrl_cid || d.conn.intr_cid) return;
  d.state = HIDH_DEV_NOT_CONNECTED;
  d.conn.conn_state = HIDH_CONN_IDLE;
  report((UINT8)i, HIDH_EVT_CLOSE, d.conn.disc_reason, nullptr);
}

void hidh_l2cif_cong_ind(UINT16 cid, BOOLEAN congested) {
  int i = find_conn_by_cid(cid);
  if (i < 0) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP congestion status, unknown CID: 0x%x", cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP congestion status, CID: 0x%x  Cong: %d", cid, congested);
  if (congested)
    hh_cb.device[i].conn.conn_flags |= HIDH_FLAG_CONGESTED;
  else
    hh_cb.device[i].conn.conn_flags &= (UINT8)~HIDH_FLAG_CONGESTED;
}

void hidh_l2cif_data_ind(UINT16 cid, BT_HDR* p_msg) {
  int i = find_conn_by_cid(cid);
  if (i < 0) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP data, unknown CID: 0x%x", cid);
    GKI_freebuf(p_msg);
    return;
  }
  UINT8 h = (UINT8)i;
  const tHIDH_CONN& c = hh_cb.device[h].conn;
  bool ctrl = cid == c.ctrl_cid;
  // A frame without even its header byte carries nothing to hand on.
  if (p_msg->len == 0) {
    HIDH_TRACE_WARNING("HID - Rcvd empty frame, CID: 0x%x", cid);
    GKI_freebuf(p_msg);
    return;
  }
  DispHidFrame(p_msg, TRUE, ctrl);
  UINT8 hdr = *((UINT8*)(p_msg + 1) + p_msg->offset);
  p_msg->offset++;
  p_msg->len--;
  UINT8 type = hdr >> 4, param = hdr & 0x0F;
  switch (type) {
    case HID_TRANS_HANDSHAKE:
      report(h, HIDH_EVT_HANDSHAKE, param, nullptr);
      GKI_freebuf(p_msg);
      break;
    case HID_TRANS_CONTROL:
      if (param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        hidh_conn_disconnect(h);
        report(h, HIDH_EVT_VC_UNPLUG, 0, nullptr);
      }
      GKI_freebuf(p_msg);
      break;
    case HID_TRANS_DATA:
      report(h, ctrl ? HIDH_EVT_CTRL_DATA : HIDH_EVT_INTR_DATA, param & HID_PAR_REP_TYPE_MASK,
             p_msg);
      break;
    case HID_TRANS_DATAC:
      report(h, ctrl ? HIDH_EVT_CTRL_DATC : HIDH_EVT_INTR_DATC, param & HID_PAR_REP_TYPE_MASK,
             p_msg);
      break;
    default:
      GKI_freebuf(p_msg);
  }
}

}  // namespace

tHIDH_STATUS hidh_conn_reg(void) {
  memset(&hh_cb.l2cap_cfg, 0, sizeof(hh_cb.l2cap_cfg));
  hh_cb.l2cap_cfg.mtu_present = TRUE;
  hh_cb.l2cap_cfg.mtu = HID_HOST_MTU;
  hh_cb.l2cap_cfg.flush_to_present = TRUE;
  hh_cb.l2cap_cfg.flush_to = 0xFFFF;
  if (!L2CA_Register(HID_PSM_CONTROL, &hst_reg_info)) {
    HIDH_TRACE_ERROR("HID Control Registration failed");
    return HID_ERR_L2CAP;
  }
  if (!L2CA_Register(HID_PSM_INTERRUPT, &hst_reg_info)) {
    L2CA_Deregister(HID_PSM_CONTROL);
    HIDH_TRACE_ERROR("HID Interrupt Registration failed");
    return HID_ERR_L2CAP;
  }
  for (auto& d : hh_cb.device) {
    d.conn.conn_state = HIDH_CONN_IDLE;
    d.conn.ctrl_cid = d.conn.intr_cid = 0;
  }
  return HID_OK;
}

void hidh_conn_dereg(void) {
  L2CA_Deregister(HID_PSM_CONTROL);
  L2CA_Deregister(HID_PSM_INTERRUPT);
}

tHIDH_STATUS hidh_conn_initiate(UINT8 h) {
  tHIDH_DEVICE& d = hh_cb.device[h];
  tHIDH_CONN& c = d.conn;
  if (c.conn_state != HIDH_CONN_IDLE) return HID_ERR_PENDING;
  c.conn_flags = HIDH_FLAG_ORIG;
  c.ctrl_cid = c.intr_cid = 0;
  c.disc_reason = HID_REASON_CONN_FAIL;
  if (d.attr_mask & HIDH_ATTR_SEC_REQUIRED)
    BTM_SetOutService(d.addr, HIDH_SEC_CTRL, 1);
  else
    BTM_SetOutService(d.addr, HIDH_NOSEC_CTRL, 2);
  UINT16 cid = L2CA_ConnectReq(HID_PSM_CONTROL, d.addr);
  if (cid == 0) {
    HIDH_TRACE_WARNING("HID - Originate failed");
    report(h, HIDH_EVT_CLOSE, HID_ERR_L2CAP, nullptr);
    return HID_OK;
  }
  c.ctrl_cid = cid;
  c.conn_state = HIDH_CONN_W4_CTRL;
  return HID_OK;
}

tHIDH_STATUS hidh_conn_disconnect(UINT8 h) {
  HIDH_TRACE_EVENT("HID - disconnect");
  tHIDH_CONN& c = hh_cb.device[h].conn;
  if (!c.ctrl_cid && !c.intr_cid) {
    c.conn_state = HIDH_CONN_IDLE;
    return HID_OK;
  }
  c.conn_state = HIDH_CONN_DISCONNECTING;
  if (c.intr_cid) L2CA_DisconnectReq(c.intr_cid);
  if (c.ctrl_cid) L2CA_DisconnectReq(c.ctrl_cid);
  return HID_OK;
}

tHIDH_STATUS hidh_conn_snd_data(UINT8 h, UINT8 trans_type, UINT8 param, UINT16 data,
                                UINT8 report_id, BT_HDR* p_buf) {
  tHIDH_CONN& c = hh_cb.device[h].conn;
  if (c.conn_flags & HIDH_FLAG_CONGESTED) {
    if (p_buf) GKI_freebuf(p_buf);
    return HID_ERR_CHANNEL_BUSY;
  }
  UINT16 cid;
  UINT8 extra_len = 0;
  UINT8 extra[2] = {0, 0};
  switch (trans_type) {
    case HID_TRANS_CONTROL:
    case HID_TRANS_GET_REPORT:
    case HID_TRANS_SET_REPORT:
    case HID_TRANS_GET_PROTOCOL:
    case HID_TRANS_SET_PROTOCOL:
    case HID_TRANS_GET_IDLE:
    case HID_TRANS_SET_IDLE:
      cid = c.ctrl_cid;
      break;
    case HID_TRANS_DATA:
      cid = c.intr_cid;
      break;
    default:
      if (p_buf) GKI_freebuf(p_buf);
      return HID_ERR_INVALID_PARAM;
  }
  if (trans_type == HID_TRANS_SET_IDLE) {
    extra[0] = (UINT8)data;
    extra_len = 1;
  } else if (trans_type == HID_TRANS_GET_REPORT && (param & HID_PAR_GET_REP_BUFSIZE_FOLLOWS)) {
    extra[0] = (UINT8)data;
    extra[1] = (UINT8)(data >> 8);
    extra_len = 2;
  }
  UINT16 mtu = c.rem_mtu_size ? c.rem_mtu_size : HID_HOST_MTU;
  bool blank = false, first = true;
  for (;;) {
    BT_HDR* p_frame;
    bool last;
    if (!p_buf || blank) {
      p_frame = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
      if (p_frame) {
        p_frame->offset = kPool2Offset;
        p_frame->len = 0;
        p_frame->event = p_frame->layer_specific = 0;
      }
      last = true;
    } else if (p_buf->len < mtu) {
      p_frame = p_buf;
      p_buf = nullptr;
      last = true;
    } else {
      p_frame = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
      if (p_frame) {
        p_frame->offset = kPool2Offset;
        p_frame->event = p_frame->layer_specific = 0;
        p_frame->len = (UINT16)(mtu - 1);
        memcpy((UINT8*)(p_frame + 1) + p_frame->offset, (UINT8*)(p_buf + 1) + p_buf->offset,
               p_frame->len);
        p_buf->offset += p_frame->len;
        p_buf->len -= p_frame->len;
      }
      last = false;
    }
    if (!p_frame) {
      if (p_buf) GKI_freebuf(p_buf);
      return HID_ERR_RESOURCES;
    }
    UINT16 payload = p_frame->len;
    // Header, then the report id and the extra data, in front of the report.
    UINT8 lead = 1;
    if (first && trans_type == HID_TRANS_GET_REPORT && report_id) lead++;
    if (first) lead = (UINT8)(lead + extra_len);
    if (p_frame->offset < lead) {
      GKI_freebuf(p_frame);
      if (p_buf) GKI_freebuf(p_buf);
      return HID_ERR_RESOURCES;
    }
    p_frame->offset = (UINT16)(p_frame->offset - lead);
    p_frame->len = (UINT16)(p_frame->len + lead);
    UINT8* p = (UINT8*)(p_frame + 1) + p_frame->offset;
    *p++ = (UINT8)(((first ? trans_type : HID_TRANS_DATAC) << 4) | param);
    if (first && trans_type == HID_TRANS_GET_REPORT && report_id) *p++ = report_id;
    for (UINT8 k = 0; first && k < extra_len; k++) *p++ = extra[k];
    DispHidFrame(p_frame, FALSE, cid == c.ctrl_cid);
    bool full = !blank && last && (UINT16)(payload + 1) == mtu;
    if ((c.conn_flags & HIDH_FLAG_CONGESTED) || L2CA_DataWrite(cid, p_frame) == L2CAP_DW_FAILED) {
      if (p_buf) GKI_freebuf(p_buf);
      return HID_ERR_CHANNEL_BUSY;
    }
    first = false;
    if (last && !full) return HID_OK;
    if (last) blank = true;  // one empty DATC ends a frame of exactly the MTU
  }
}

void hidh_proc_repage_timeout(TIMER_LIST_ENT* p_tle) {
  UINT8 h = (UINT8)p_tle->param;
  if (h >= HID_HOST_MAX_DEVICES) return;
  hidh_conn_initiate(h);
  hh_cb.device[h].conn_tries++;
  report(h, HIDH_EVT_RETRYING, hh_cb.device[h].conn_tries, nullptr);
}
