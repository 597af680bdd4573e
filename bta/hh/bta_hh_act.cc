// HID host module: the state machine's actions, the HID host protocol's
// callbacks, device blocks and the boot-report parser.
#include <string.h>

#include "bt_trace.h"
#include "bta_hh_int.h"

namespace {

// Takes a HID device from service search to disconnect on the host side and hands its traffic to
// the application. Protocol events enter through bta_hh_cback and are posted as messages; the
// actions then work on one device block, and some step the state machine again directly. An
// outgoing open passes through bta_hh_start_sdp, bta_hh_sdp_cmpl and bta_hh_open_cmpl_act, while
// an incoming link starts at bta_hh_open_act. They share bta_hh_cb, whose cb_index leads from a
// handle to its block. A block's w4_evt ties a request to its later answer.
constexpr tBTA_HH_SPT_TOD kDevtList[] = {{0x20, BTA_HH_APP_ID_MI},  {0x25, BTA_HH_APP_ID_MI},
                                         {0x10, BTA_HH_APP_ID_KB},  {0x30, BTA_HH_APP_ID_KB},
                                         {0x03, BTA_HH_APP_ID_RMC}, {0x13, BTA_HH_APP_ID_RMC}};
// The leading 6 must equal the number of pairs in kDevtList, because bta_hh_tod_spt walks the list
// by that count.
const tBTA_HH_CFG bta_hh_cfg = {6, kDevtList, 4112};
const BD_ADDR kZeroAddr = {0, 0, 0, 0, 0, 0};
// Each mask joins a bit of the low nibble with the same bit of the high nibble, so a modifier byte
// of 0x20 turns on entry 1 just as 0x02 does.
constexpr UINT8 kModKeyMask[4] = {0x11, 0x22, 0x44, 0x88};
// The open waits for the answer to its SET_PROTOCOL.
constexpr UINT16 kW4OpenProto = 2;

void cback(tBTA_HH_EVT evt, tBTA_HH* p) {
  if (bta_hh_cb.p_cback) bta_hh_cb.p_cback(evt, p);
}

void report_conn(tBTA_HH_DEV_CB* p_cb, tBTA_HH_STATUS status) {
  tBTA_HH d{};
  memcpy(d.conn.bda, p_cb->addr, BD_ADDR_LEN);
  d.conn.status = status;
  d.conn.handle = p_cb->hid_handle;
  cback(BTA_HH_OPEN_EVT, &d);
}

void report_status(tBTA_HH_EVT evt, UINT8 handle, tBTA_HH_STATUS status) {
  tBTA_HH d{};
  d.dev_status.status = status;
  d.dev_status.handle = handle;
  cback(evt, &d);
}

// Runs the state machine at once instead of queueing, so the message can live on the stack. The
// block may have changed state or been wiped when this returns.
void post_sdp_done(tBTA_HH_DEV_CB* p_cb, UINT8 status) {
  tBTA_HH_SDP_DONE m{};
  m.hdr.event = BTA_HH_SDP_CMPL_EVT;
  m.hdr.layer_specific = p_cb->hid_handle;
  m.status = status;
  bta_hh_sm_execute(p_cb, BTA_HH_SDP_CMPL_EVT, (tBTA_HH_DATA*)&m);
}

void free_disc_db() {
  if (bta_hh_cb.p_disc_db) GKI_freebuf(bta_hh_cb.p_disc_db);
  bta_hh_cb.p_disc_db = nullptr;
}

// Takes the search result for p_cur, the block that started the search. A failed search, or one
// without a record, keeps the initial error status; each outcome for a block ends in
// post_sdp_done.
void bta_hh_sdp_cback(UINT16 result, UINT16 attr_mask, tHIDH_SDP_INFO* sdp_rec) {
  tBTA_HH_DEV_CB* p_cb = bta_hh_cb.p_cur;
  UINT8 status = BTA_HH_ERR_SDP_NOT_STARTED;
  if (p_cb && result == SDP_SUCCESS && sdp_rec) {
    if (p_cb->sec_mask) attr_mask |= HIDH_ATTR_SEC_REQUIRED;
    if (!bta_hh_tod_spt(p_cb, sdp_rec->sub_class)) {
      status = BTA_HH_ERR_TOD_UNSPT_INT;
    } else {
      UINT8 hdl = p_cb->hid_handle;
      bool ok = true;
      if (hdl == BTA_HH_INVALID_HANDLE) {
        UINT8 st = HID_HostAddDev(p_cb->addr, attr_mask, &hdl);
        if (st != HID_OK) {
          // bta_hh_tod_spt has just set app_id, and bta_hh_start_sdp takes a non-zero one for a
          // device already searched. Clearing it makes a later open search again.
          p_cb->app_id = 0;
          status = st;
          ok = false;
        } else {
          bta_hh_cb.cb_index[hdl] = p_cb->index;
        }
      }
      if (ok) {
        bta_hh_add_device_to_list(p_cb, hdl, attr_mask, sdp_rec, sdp_rec->sub_class, p_cb->app_id);
        p_cb->ctry_code = sdp_rec->ctry_code;
        status = BTA_HH_OK;
      }
    }
  }
  // Released before the result is posted, because bta_hh_start_sdp refuses a new search while a
  // database is held.
  free_disc_db();
  if (p_cb) post_sdp_done(p_cb, status);
}

// The HID host protocol's events, as messages to the module.
void bta_hh_cback(UINT8 dev_handle, UINT8 event, UINT32 data, BT_HDR* p_buf) {
  UINT16 evt;
  switch (event) {
    case HIDH_EVT_OPEN:
      evt = BTA_HH_INT_OPEN_EVT;
      break;
    case HIDH_EVT_CLOSE:
      evt = BTA_HH_INT_CLOSE_EVT;
      break;
    case HIDH_EVT_INTR_DATA:
      evt = BTA_HH_INT_DATA_EVT;
      break;
    case HIDH_EVT_CTRL_DATA:
      evt = BTA_HH_INT_CTRL_DATA;
      break;
    case HIDH_EVT_HANDSHAKE:
      evt = BTA_HH_INT_HANDSK_EVT;
      break;
    case HIDH_EVT_VC_UNPLUG:
      // An unplug sends no message. The mark waits on the block until the close arrives, and
      // bta_hh_close_act then reports an unplug and forgets the device.
      for (auto& k : bta_hh_cb.kdev)
        if (k.hid_handle == dev_handle) k.vp = TRUE;
      return;
    default:  // continuation frames and retries
      if (p_buf) GKI_freebuf(p_buf);
      return;
  }
  tBTA_HH_CBACK_DATA* p = (tBTA_HH_CBACK_DATA*)GKI_getbuf(sizeof(tBTA_HH_CBACK_DATA));
  if (!p) {
    // No message will carry the packet to an action that frees it, so it is freed here.
    if (p_buf) GKI_freebuf(p_buf);
    return;
  }
  memset(p, 0, sizeof(*p));
  p->hdr.event = evt;
  p->hdr.layer_specific = dev_handle;
  p->data = data;
  p->p_data = p_buf;
  bta_sys_sendmsg(p);
}

// Maps a handshake result to a status. For a GET, 0 is no success: the peer acknowledged without
// sending the data asked for. Results 1 to 4 pass through unchanged, and a larger one such as 14
// becomes the general handshake error.
tBTA_HH_STATUS hs_status(UINT32 r, bool get) {
  if (r == 0) return get ? BTA_HH_HS_TRANS_NOT_SPT : BTA_HH_OK;
  return r <= 4 ? (tBTA_HH_STATUS)r : BTA_HH_HS_ERROR;
}

}  // namespace

const tBTA_HH_CFG* p_bta_hh_cfg = &bta_hh_cfg;

// ---- Device blocks ----

UINT8 bta_hh_find_cb(const BD_ADDR bda) {
  // A cleaned block holds the zero address, so looking that address up would match an unrelated
  // slot.
  if (memcmp(bda, kZeroAddr, BD_ADDR_LEN) != 0)
    for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; i++)
      if (memcmp(bta_hh_cb.kdev[i].addr, bda, BD_ADDR_LEN) == 0) return i;
  // A block still finding out what its device is (search running, or an
  // unknown peer's link up) is not free: it keeps its address.
  for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; i++) {
    const tBTA_HH_DEV_CB& k = bta_hh_cb.kdev[i];
    if (!k.in_use && k.state != BTA_HH_W4_CONN_ST && k.state != BTA_HH_CONN_ST) {
      // Writing the address claims the slot for later lookups, but in_use stays clear until
      // bta_hh_add_device_to_list sets it.
      memcpy(bta_hh_cb.kdev[i].addr, bda, BD_ADDR_LEN);
      return i;
    }
  }
  return BTA_HH_IDX_INVALID;
}

void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB* p_cb) {
  // The index survives the wipe: it is the block's own place in kdev and the value stored in
  // cb_index.
  UINT8 index = p_cb->index;
  // The handle's mapping must go before the wipe, which loses the handle.
  if (p_cb->hid_handle < BTA_HH_MAX_KNOWN)
    bta_hh_cb.cb_index[p_cb->hid_handle] = BTA_HH_IDX_INVALID;
  if (p_cb->dscp_info.dsc_list) GKI_freebuf(p_cb->dscp_info.dsc_list);
  memset(p_cb, 0, sizeof(*p_cb));
  p_cb->index = index;
  p_cb->hid_handle = BTA_HH_INVALID_HANDLE;
  p_cb->state = BTA_HH_IDLE_ST;
}

// Fills the block once the protocol has given the device a handle. A null p_dscp keeps the
// descriptor already stored; otherwise the old one is freed first, so p_dscp must not point at the
// block's own list.
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB* p_cb, UINT8 handle, UINT16 attr_mask,
                               const tHIDH_SDP_INFO* p_dscp, UINT8 sub_class, UINT8 app_id) {
  p_cb->hid_handle = handle;
  p_cb->in_use = TRUE;
  p_cb->attr_mask = attr_mask;
  p_cb->sub_class = sub_class;
  p_cb->app_id = app_id;
  if (!p_dscp) return;
  if (p_cb->dscp_info.dsc_list) GKI_freebuf(p_cb->dscp_info.dsc_list);
  p_cb->dscp_info.dsc_list = nullptr;
  p_cb->dscp_info.dl_len = 0;
  UINT16 len = p_dscp->dscp_info.dl_len;
  if (len && p_dscp->dscp_info.dsc_list) {
    // The block needs its own copy, as the source may lie in a message or search record that ends
    // with the caller. Without memory the device is still added, with an empty descriptor.
    UINT8* copy = (UINT8*)GKI_getbuf(len);
    if (copy) {
      memcpy(copy, p_dscp->dscp_info.dsc_list, len);
      p_cb->dscp_info.dsc_list = copy;
      p_cb->dscp_info.dl_len = len;
    }
  }
}

BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB* p_cb, UINT8 sub_class) {
  for (UINT8 i = 0; i < p_bta_hh_cfg->max_devt_spt; i++) {
    // The list holds the sub-class without its two low bits: 0x40 >> 2 gives 0x10, a keyboard
    // entry. A match also sets the block's app_id, which marks the device type as known.
    if (p_bta_hh_cfg->p_devt_list[i].tod == (sub_class >> 2)) {
      p_cb->app_id = p_bta_hh_cfg->p_devt_list[i].app_id;
      return TRUE;
    }
  }
  return FALSE;
}

// ---- Enable and disable ----

void bta_hh_api_enable(tBTA_HH_DATA* p_data) {
  HID_HostInit();
  memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  HID_HostSetSecurityLevel("", p_data->api_enable.sec_mask);
  tBTA_HH d{};
  d.status = BTA_HH_ERR;
  if (HID_HostRegister(bta_hh_cback) == HID_OK) {
    // Stored only after registration succeeds, so a set p_cback also means that the module is
    // enabled.
    bta_hh_cb.p_cback = p_data->api_enable.p_cback;
    for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; i++) {
      bta_hh_cb.kdev[i].index = i;
      bta_hh_cb.kdev[i].state = BTA_HH_IDLE_ST;
      // The wipe left 0 here, which would pass for a real handle.
      bta_hh_cb.kdev[i].hid_handle = BTA_HH_INVALID_HANDLE;
      bta_hh_cb.cb_index[i] = BTA_HH_IDX_INVALID;
    }
    d.status = BTA_HH_OK;
  }
  // Called through the request's own pointer, because a failed registration leaves
  // bta_hh_cb.p_cback null and the caller must still hear of it.
  if (p_data->api_enable.p_cback) p_data->api_enable.p_cback(BTA_HH_ENABLE_EVT, &d);
}

void bta_hh_api_disable(void) {
  if (!bta_hh_cb.p_cback) return;
  if (bta_hh_cb.cnt_num == 0) {
    bta_hh_disc_cmpl();
    return;
  }
  // Disabling finishes later: each close lowers cnt_num, and the one that brings it to 0 makes
  // bta_hh_close_act call bta_hh_disc_cmpl.
  bta_hh_cb.w4_disable = TRUE;
  for (auto& k : bta_hh_cb.kdev)
    if (k.state == BTA_HH_CONN_ST) bta_hh_api_disc_act(&k, nullptr);
}

void bta_hh_disc_cmpl(void) {
  tBTA_HH d{};
  d.status = HID_HostDeregister() == HID_OK ? BTA_HH_OK : BTA_HH_ERR;
  // The descriptors are heap copies whose only pointers are lost in the wipe below.
  for (auto& k : bta_hh_cb.kdev)
    if (k.dscp_info.dsc_list) GKI_freebuf(k.dscp_info.dsc_list);
  free_disc_db();
  // The callback pointer lies in bta_hh_cb, so the event must go out before the wipe.
  cback(BTA_HH_DISABLE_EVT, &d);
  memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
}

// ---- Actions ----

void bta_hh_start_sdp(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  p_cb->sec_mask = p_data->api_conn.sec_mask;
  p_cb->mode = p_data->api_conn.mode;
  // A non-zero app_id means the type is already known, from a search or from the application. The
  // search is skipped, and at most a missing handle is obtained.
  if (p_cb->app_id) {
    UINT8 status = BTA_HH_OK;
    if (p_cb->hid_handle == BTA_HH_INVALID_HANDLE) {
      UINT8 hdl;
      status = HID_HostAddDev(p_cb->addr, p_cb->attr_mask, &hdl);
      if (status == HID_OK) {
        bta_hh_add_device_to_list(p_cb, hdl, p_cb->attr_mask, nullptr, p_cb->sub_class,
                                  p_cb->app_id);
        bta_hh_cb.cb_index[hdl] = p_cb->index;
      }
    }
    post_sdp_done(p_cb, status);
    return;
  }
  // The database pointer doubles as the busy mark: one search runs at a time, and a second open
  // fails at once instead of waiting.
  if (bta_hh_cb.p_disc_db) {
    post_sdp_done(p_cb, BTA_HH_ERR_SDP_NOT_STARTED);
    return;
  }
  bta_hh_cb.p_disc_db = (tSDP_DISC_DB*)GKI_getbuf(p_bta_hh_cfg->sdp_db_size);
  bta_hh_cb.p_cur = p_cb;
  if (!bta_hh_cb.p_disc_db ||
      HID_HostGetSDPRecord(p_cb->addr, bta_hh_cb.p_disc_db, p_bta_hh_cfg->sdp_db_size,
                           bta_hh_sdp_cback) != HID_OK) {
    free_disc_db();
    post_sdp_done(p_cb, BTA_HH_ERR_SDP);
  }
}

void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  UINT8 status = p_data->sdp_done.status;
  if (status == BTA_HH_OK) {
    if (p_cb->incoming_conn) {
      bta_hh_sm_execute(p_cb, BTA_HH_OPEN_CMPL_EVT, nullptr);
      return;
    }
    HID_HostSetSecurityLevel("", p_cb->sec_mask);
    // On success nothing is reported yet; the result comes with a later protocol event.
    if (HID_HostOpenDev(p_cb->hid_handle) == HID_OK) return;
    HID_HostRemoveDev(p_cb->hid_handle);
    status = BTA_HH_ERR_SDP;
  }
  // The application sees just two reasons here, an unsupported device type or a failed search.
  // Other codes, such as one from HID_HostAddDev, are folded into the second.
  report_conn(p_cb, status == BTA_HH_ERR_TOD_UNSPT_INT ? BTA_HH_ERR_TOD_UNSPT : BTA_HH_ERR_SDP);
  tBTA_HH_DATA close{};
  close.hdr.event = BTA_HH_API_CLOSE_EVT;
  close.hdr.layer_specific = p_cb->hid_handle;
  // Steps the state machine back out of the connecting state before the block may be wiped.
  bta_hh_sm_execute(p_cb, BTA_HH_API_CLOSE_EVT, &close);
  // A block without a type was claimed just for this attempt and is freed. A device with an app_id
  // keeps its block for the next open.
  if (p_cb->app_id == 0 && !p_cb->incoming_conn) bta_hh_clean_up_kdev(p_cb);
}

void bta_hh_open_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_cb->app_id) {
    bta_hh_sm_execute(p_cb, BTA_HH_OPEN_CMPL_EVT, p_data);
    return;
  }
  // An unknown peer has connected. The mark makes bta_hh_sdp_cmpl complete the open on the
  // existing link instead of opening a second one.
  p_cb->incoming_conn = TRUE;
  tBTA_HH_API_CONN conn{};
  memcpy(conn.bd_addr, p_cb->addr, BD_ADDR_LEN);
  conn.sec_mask = 0;
  conn.mode = BTA_HH_PROTO_RPT_MODE;
  // bta_hh_start_sdp reads just the security mask and the mode, so a connection request on the
  // stack is enough.
  bta_hh_start_sdp(p_cb, (tBTA_HH_DATA*)&conn);
}

void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  // bta_hh_sdp_cmpl passes no data after an incoming search; the block's handle is used then.
  UINT8 h = p_data ? (UINT8)p_data->hdr.layer_specific : p_cb->hid_handle;
  // Counted before the protocol exchange, since the link is up even if that fails and its close
  // will lower the count.
  bta_hh_cb.cnt_num++;
  bta_hh_co_open(p_cb->hid_handle, p_cb->sub_class, p_cb->attr_mask, p_cb->app_id);
  bta_sys_conn_open(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  if (p_cb->mode == BTA_HH_PROTO_BOOT_MODE) {
    // Boot mode has to be agreed with the device first. The open is reported by bta_hh_handsk_act
    // when the answer comes, or here as an error if the request can't be sent.
    if (HID_HostWriteDev(h, HID_TRANS_SET_PROTOCOL, 0, 0, 0, nullptr) == HID_OK)
      p_cb->w4_evt = kW4OpenProto;
    else
      report_conn(p_cb, BTA_HH_ERR_PROTO);
  } else {
    report_conn(p_cb, BTA_HH_OK);
  }
  p_cb->incoming_conn = FALSE;
}

void bta_hh_close_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  UINT32 reason = p_data ? p_data->hid_cback.data : 0;
  // These reasons mean that the connection failed to come up. It is reported as a failed open, and
  // cnt_num stays as it is because bta_hh_open_cmpl_act did not count it.
  if ((reason & (HID_REASON_CONN_FAIL | HID_REASON_INTR_REQ_FAIL)) || reason == HID_ERR_SECURITY ||
      reason == HID_ERR_L2CAP) {
    HID_HostCloseDev(p_cb->hid_handle);
    report_conn(p_cb, reason == HID_ERR_SECURITY ? BTA_HH_ERR_AUTH_FAILED : BTA_HH_ERR);
  } else {
    bta_hh_co_close(p_cb->hid_handle, p_cb->app_id);
    bta_sys_conn_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    if (bta_hh_cb.cnt_num > 0) bta_hh_cb.cnt_num--;
    // Only the low byte of the reason decides the status. This must precede the clean-up below,
    // which resets both vp and the handle.
    report_status(p_cb->vp ? BTA_HH_VC_UNPLUG_EVT : BTA_HH_CLOSE_EVT, p_cb->hid_handle,
                  (reason & 0xFF) == 0 ? BTA_HH_OK : BTA_HH_ERR);
    if (p_cb->vp) {
      HID_HostRemoveDev(p_cb->hid_handle);
      bta_hh_clean_up_kdev(p_cb);
    }
  }
  p_cb->w4_evt = 0;
  p_cb->vp = FALSE;
  // Must stay last: bta_hh_disc_cmpl wipes every block, including the one p_cb points at.
  if (bta_hh_cb.cnt_num == 0 && bta_hh_cb.w4_disable) bta_hh_disc_cmpl();
}

void bta_hh_api_disc_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  UINT8 h = p_data ? (UINT8)p_data->hdr.layer_specific : p_cb->hid_handle;
  // Only an immediate refusal is reported here; a close that was started is reported by
  // bta_hh_close_act.
  if (HID_HostCloseDev(h) != HID_OK) report_status(BTA_HH_CLOSE_EVT, h, BTA_HH_ERR);
}

void bta_hh_write_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  tBTA_HH_CMD_DATA& c = p_data->api_sndcmd;
  UINT8 param = c.param;
  // The protocol's own values are 1 for report mode and 0 for boot mode, whatever the
  // application's constants are.
  if (c.t_type == HID_TRANS_SET_PROTOCOL) param = param == BTA_HH_PROTO_RPT_MODE ? 1 : 0;
  UINT8 h = (UINT8)c.hdr.layer_specific;
  if (HID_HostWriteDev(h, c.t_type, param, c.data, c.rpt_id, c.p_data) != HID_OK) {
    APPL_TRACE_ERROR("HID_HostWriteDev Error ");
    if (c.t_type == HID_TRANS_CONTROL || c.t_type == HID_TRANS_DATA) {
      if (c.param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG)
        report_status(BTA_HH_VC_UNPLUG_EVT, h, BTA_HH_ERR);
    } else {
      // The transaction type serves as the event number, here and in the answer handlers, so the
      // two sets of values must stay equal.
      report_status(c.t_type, h, BTA_HH_ERR);
    }
    return;
  }
  if (c.t_type == HID_TRANS_CONTROL || c.t_type == HID_TRANS_DATA) {
    // The application's own unplug request sets the same mark as one from the device, so the close
    // that follows ends in the same way.
    if (c.param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) p_cb->vp = TRUE;
  } else if (c.t_type >= HID_TRANS_GET_REPORT && c.t_type <= HID_TRANS_SET_IDLE) {
    // Remembers which request is open. The answer does not name it, so bta_hh_ctrl_dat_act and
    // bta_hh_handsk_act go by this value.
    p_cb->w4_evt = c.t_type;
  }
  if (c.t_type == HID_TRANS_CONTROL) {
    if (c.param == 3) bta_sys_sco_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    if (c.param == 4) bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  } else {
    bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  }
}

void bta_hh_data_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  BT_HDR* p = p_data->hid_cback.p_data;
  if (!p) return;
  // The payload starts offset bytes after the header. The pointer is into the packet, which is
  // freed as soon as the call returns.
  bta_hh_co_data(p_cb->hid_handle, (const UINT8*)(p + 1) + p->offset, p->len, p_cb->mode,
                 p_cb->sub_class, p_cb->ctry_code, p_cb->app_id);
  GKI_freebuf(p);
}

void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  BT_HDR* p = p_data->hid_cback.p_data;
  // Data with no request open is dropped, and so is data during the open's SET_PROTOCOL, which is
  // settled by a handshake alone.
  if (p_cb->w4_evt == 0 || p_cb->w4_evt == kW4OpenProto) {
    if (p) GKI_freebuf(p);
    return;
  }
  tBTA_HH d{};
  d.hs_data.status = BTA_HH_OK;
  d.hs_data.handle = p_cb->hid_handle;
  const UINT8* data = p ? (const UINT8*)(p + 1) + p->offset : nullptr;
  UINT16 len = p ? p->len : 0;
  switch (p_cb->w4_evt) {
    case HID_TRANS_GET_PROTOCOL:
      // The first byte is 1 for report mode; another value or an empty reply counts as boot mode.
      d.hs_data.rsp_data.proto_mode =
          (len && data[0] == 1) ? BTA_HH_PROTO_RPT_MODE : BTA_HH_PROTO_BOOT_MODE;
      break;
    case HID_TRANS_GET_IDLE:
      d.hs_data.rsp_data.idle_rate = len ? data[0] : 0;
      break;
    case HID_TRANS_GET_REPORT:
      if (p) d.hs_data.rsp_data.rpt_hdr = *p;
      break;
  }
  bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  // Kept aside because w4_evt is cleared before the callback runs.
  UINT8 evt = (UINT8)p_cb->w4_evt;
  p_cb->w4_evt = 0;
  cback(evt, &d);
  // Freed after the callback, so the packet still exists while the application handles the event.
  if (p) GKI_freebuf(p);
}

void bta_hh_handsk_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  UINT32 r = p_data->hid_cback.data;
  tBTA_HH d{};
  d.hs_data.handle = p_cb->hid_handle;
  switch (p_cb->w4_evt) {
    case kW4OpenProto:
      // Ends the open that bta_hh_open_cmpl_act left waiting: result 0 reports it as open,
      // anything else as a protocol error.
      report_conn(p_cb, r ? BTA_HH_ERR_PROTO : BTA_HH_OK);
      p_cb->w4_evt = 0;
      break;
    case HID_TRANS_GET_REPORT:
    case HID_TRANS_GET_PROTOCOL:
    case HID_TRANS_GET_IDLE:
      // A GET normally ends in bta_hh_ctrl_dat_act; a bare handshake means that no data came, so
      // even result 0 becomes an error.
      d.hs_data.status = hs_status(r, true);
      cback((UINT8)p_cb->w4_evt, &d);
      p_cb->w4_evt = 0;
      break;
    case HID_TRANS_SET_REPORT:
    case HID_TRANS_SET_PROTOCOL:
    case HID_TRANS_SET_IDLE:
      d.dev_status.status = hs_status(r, false);
      cback((UINT8)p_cb->w4_evt, &d);
      p_cb->w4_evt = 0;
      break;
    default:
      APPL_TRACE_DEBUG("unknown transaction type");
  }
  bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
}

void bta_hh_get_dscp_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA*) {
  tBTA_HH d{};
  d.dscp_info.dl_len = p_cb->dscp_info.dl_len;
  // The application gets the block's own list, not a copy. It stays valid until the device is
  // cleaned up or given a new descriptor.
  d.dscp_info.dsc_list = p_cb->dscp_info.dsc_list;
  cback(BTA_HH_GET_DSCP_EVT, &d);
}

void bta_hh_maint_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  tBTA_HH_MAINT_DEV& m = p_data->api_maintdev;
  tBTA_HH d{};
  d.dev_info.status = BTA_HH_ERR;
  d.dev_info.handle = BTA_HH_INVALID_HANDLE;
  switch (m.sub_event) {
    case BTA_HH_ADD_DEV_EVT:
      memcpy(d.dev_info.bda, m.bda, BD_ADDR_LEN);
      // Adding a device that already has a handle succeeds with that handle and leaves its stored
      // attributes and descriptor untouched.
      if (p_cb->hid_handle == BTA_HH_INVALID_HANDLE) {
        UINT8 hdl;
        if (HID_HostAddDev(m.bda, m.attr_mask, &hdl) == HID_OK) {
          d.dev_info.status = BTA_HH_OK;
          d.dev_info.handle = hdl;
          tHIDH_SDP_INFO dscp{};
          dscp.dscp_info.dl_len = m.dscp_len;
          // The descriptor bytes follow the request structure directly in the same message, dl_len
          // of them; bta_hh_add_device_to_list copies them.
          dscp.dscp_info.dsc_list = (UINT8*)(&m + 1);
          bta_hh_add_device_to_list(p_cb, hdl, m.attr_mask, &dscp, m.sub_class, m.app_id);
          bta_hh_cb.cb_index[hdl] = p_cb->index;
        }
      } else {
        d.dev_info.status = BTA_HH_OK;
        d.dev_info.handle = p_cb->hid_handle;
      }
      break;
    case BTA_HH_RMV_DEV_EVT:
      d.dev_info.handle = (UINT8)m.hdr.layer_specific;
      // Copied before the clean-up, which zeroes the block's address.
      memcpy(d.dev_info.bda, p_cb->addr, BD_ADDR_LEN);
      // A connected device is not removed; the request then keeps the error status set at the top.
      if (p_cb->state != BTA_HH_CONN_ST && HID_HostRemoveDev(d.dev_info.handle) == HID_OK) {
        d.dev_info.status = BTA_HH_OK;
        bta_hh_clean_up_kdev(p_cb);
      }
      break;
    default:
      APPL_TRACE_DEBUG("invalid command");
      break;
  }
  cback((tBTA_HH_EVT)m.sub_event, &d);
}

// ---- Boot reports ----

void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT* p_data, const UINT8* p_report, UINT16 report_len) {
  p_data->dev_type = BTA_HH_DEVT_UNKNOWN;
  if (!p_report || report_len == 0) return;
  UINT8 id = p_report[0];
  const UINT8* p = p_report + 1;
  UINT16 len = (UINT16)(report_len - 1);
  if (id == BTA_HH_MOUSE_RPT_ID) {
    p_data->dev_type = BTA_HH_DEVT_MOUSE;
    if (len > 2) {
      p_data->data_rpt.mice_rpt.mouse_button = p[0] & 0x07;
      // The movement is signed: a byte of 0xFF is a step of -1.
      p_data->data_rpt.mice_rpt.delta_x = (INT8)p[1];
      p_data->data_rpt.mice_rpt.delta_y = (INT8)p[2];
    }
    return;
  }
  if (id != BTA_HH_KEYBD_RPT_ID) {
    APPL_TRACE_DEBUG("Unknown boot report: %d", id);
    return;
  }
  p_data->dev_type = BTA_HH_DEVT_KBD;
  if (len < 2) return;
  tBTA_HH_KEYBD_RPT& k = p_data->data_rpt.keybd_rpt;
  tBTA_HH_KB_CB& kb = bta_hh_cb.kb_cb;
  memset(&k, 0, sizeof(k));
  UINT8 mod = p[0];
  UINT8 keys[8] = {};
  // Takes at most 8 bytes after the modifier byte; a shorter report leaves the rest of the array
  // zero, which counts as no key.
  UINT16 n = (UINT16)(len - 1 > 8 ? 8 : len - 1);
  memcpy(keys, p + 1, n);
  UINT8 received[8] = {};
  // The untouched copy is needed at the end, because the filter below clears entries of keys.
  memcpy(received, keys, n);
  for (int i = 0; i < 4; i++) {
    bool on = (mod & kModKeyMask[i]) != 0;
    kb.mod_key[i] = k.mod_key[i] = on;
    if (on) APPL_TRACE_DEBUG("Mod Key[%02x] pressed", mod & kModKeyMask[i]);
  }
  // Drops keys that were already down in the last report, so a held key is reported once and a
  // held lock key toggles once. After 04, a report of 04 05 yields just 05.
  for (UINT16 i = 0; i < n; i++)
    for (UINT8 last : kb.last_report)
      if (keys[i] && keys[i] == last) keys[i] = 0;
  // Counts the keys handed out. Up to 8 can be new while the result takes 6; further ones are
  // dropped, and lock keys use no place.
  UINT8 out = 0;
  for (UINT16 i = 0; i < n; i++) {
    if (!keys[i]) continue;
    if (keys[i] == 0x39)
      kb.caps_lock = !kb.caps_lock;
    else if (keys[i] == 0x53)
      kb.num_lock = !kb.num_lock;
    else if (out < 6)
      k.this_char[out++] = keys[i];
    k.caps_lock = kb.caps_lock;
  }
  // Saves the keys as received, not as filtered. With 04 05 held, saving the filtered 00 05 would
  // make the next identical report yield 04 again.
  memcpy(kb.last_report, received, sizeof(received));
}
