// AV module: the control block, event dispatch, registration, signalling
// channel and connection changes, role and SCO rules, MTU and link
// priority.
#include <string.h>

#include "a2d_api.h"
#include "avct_api.h"
#include "bta_av_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "l2c_api.h"

tBTA_AV_CB bta_av_cb;

namespace {

#ifndef BTA_AV_COMPANY_ID
#define BTA_AV_COMPANY_ID 0xFFFFFF  // the maker's identifier: a build setting, none by default
#endif
// The entry used is the open stream count minus 1: index 0 for one stream, index 1 for two.
const UINT16 bta_av_audio_flush_to[5] = {0, 0, 0, 0, 0};
const UINT32 bta_av_meta_caps_co_ids[] = {0x001958, BTA_AV_COMPANY_ID};
const UINT8 bta_av_meta_caps_evt_ids[] = {1, 2, 8};
// Values are matched to tBTA_AV_SETTINGS by position, so a field added to the struct shifts all
// that follow. The counts 2 and 3 must equal the lengths of the company and event arrays above,
// since the struct carries bare pointers to them.
const tBTA_AV_SETTINGS bta_av_cfg = {BTA_AV_COMPANY_ID,
                                     48,
                                     1008,
                                     2,
                                     1,
                                     672,
                                     668,
                                     bta_av_audio_flush_to,
                                     6,
                                     1008,
                                     600,
                                     1,
                                     2,
                                     3,
                                     8,
                                     bta_av_meta_caps_co_ids,
                                     bta_av_meta_caps_evt_ids,
                                     nullptr,
                                     nullptr};
// select, up, down, left, right, root menu; channel up/down; play, stop,
// pause, rewind, fast forward, forward, backward.
const UINT16 bta_av_rc_id[8] = {0x021F, 0, 0, 0x0003, 0x1B70, 0, 0, 0};

}  // namespace

const tBTA_AV_SETTINGS* p_bta_av_cfg = &bta_av_cfg;
const UINT16* p_bta_av_rc_id = bta_av_rc_id;
const UINT16* p_bta_av_rc_id_ac = nullptr;

// ---- Look-ups ----

tBTA_AV_SCB* bta_av_hndl_to_scb(UINT16 handle) {
  // Strips the channel bits, so a full handle and a bare stream number both work. The result is
  // null for 0, for numbers above BTA_AV_NUM_STRS and for an empty slot, and callers have to check
  // for it.
  const UINT8 shdl = handle & BTA_AV_HNDL_MSK;
  if (shdl < 1 || shdl > BTA_AV_NUM_STRS) return nullptr;
  return bta_av_cb.p_scb[shdl - 1];
}

// An address counts only if the entry's conn_lcb bit is set, so addresses left over in released
// entries never match. Releasing clears just that bit; bta_av_sig_chg relies on conn_msk staying
// readable.
tBTA_AV_LCB* bta_av_find_lcb(const BD_ADDR addr, UINT8 op) {
  for (UINT8 i = 0; i < BTA_AV_NUM_LINKS; i++) {
    const UINT8 mask = 1 << i;
    if ((bta_av_cb.conn_lcb & mask) && memcmp(bta_av_cb.lcb[i].addr, addr, BD_ADDR_LEN) == 0) {
      if (op == BTA_AV_LCB_FREE) bta_av_cb.conn_lcb &= ~mask;
      return &bta_av_cb.lcb[i];
    }
  }
  return nullptr;
}

// Requires a live handle too, because an entry can keep a stream number without having a channel.
tBTA_AV_RCB* bta_av_get_rcb_by_shdl(UINT8 shdl) {
  for (auto& r : bta_av_cb.rcb)
    if (r.shdl == shdl && r.handle != BTA_AV_RC_HANDLE_NONE) return &r;
  return nullptr;
}

// Queues the event instead of running it, so the stream machine handles it later from the message
// loop. The handle in layer_specific is what bta_av_hdl_event uses to find the stream again. If no
// buffer is available, the event is dropped.
void bta_av_post_scb(tBTA_AV_SCB* p_scb, UINT16 event) {
  auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->event = event;
  p->layer_specific = p_scb->hndl;
  bta_sys_sendmsg(p);
}

// The timer entry does not say whose it is, so the owner is found by comparing addresses with the
// timers embedded in the registered streams. An entry that belongs to none of them is ignored.
void bta_av_timer_cback(void* p_te) {
  auto* p_tle = (TIMER_LIST_ENT*)p_te;
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
    if (p_scb && &p_scb->timer == p_tle) {
      bta_av_post_scb(p_scb, p_tle->event);
      return;
    }
  }
}

void bta_av_start_str_timer(tBTA_AV_SCB* p_scb, UINT16 event, INT32 ms) {
  // The earlier wait has to end first: both share one timer entry, and its event field is about to
  // be replaced.
  bta_sys_stop_timer(&p_scb->timer);
  p_scb->timer.p_cback = bta_av_timer_cback;
  bta_sys_start_timer(&p_scb->timer, event, ms);
}

// ---- Signalling channel ----

void bta_av_conn_cback(UINT8, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  // Event 22 is not a connect or disconnect: bta_ar_avdt_conn passes it to say that the other
  // module has taken the connection.
  if (event != AVDT_CONNECT_IND_EVT && event != AVDT_DISCONNECT_IND_EVT && event != 22) return;
  auto* p = (tBTA_AV_STR_MSG*)GKI_getbuf(sizeof(tBTA_AV_STR_MSG));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_AV_SIG_CHG_EVT;
  // Header fields are borrowed as carriers here: layer_specific holds the AVDTP event, not a
  // handle, and offset holds err_param, where bta_av_sig_chg reads 1 as an incoming channel.
  p->hdr.layer_specific = event;
  p->hdr.offset = p_data ? p_data->err_param : 0;
  if (bd_addr) memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  bta_sys_sendmsg(p);
}

namespace {

// Ends the wait that began with an incoming signalling channel. If the stream is now opening, this
// side starts discovery itself; if it is still incoming and a local open was held back, that open
// is sent again.
void bta_av_acp_sig_timer_cback(void* p_te) {
  const UINT8 inx = (UINT8)((TIMER_LIST_ENT*)p_te)->param;
  tBTA_AV_SCB* p_scb = inx < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[inx] : nullptr;
  if (!p_scb) return;
  BTA_AV_TRACE_DEBUG("bta_av_acp_sig_timer_cback, coll_mask = 0x%02X", p_scb->coll_mask);
  // A cleared bit means the wait was settled before the timer ran out, so there is nothing left to
  // do.
  if (!(p_scb->coll_mask & BTA_AV_COLL_INC_TMR)) return;
  p_scb->coll_mask &= ~BTA_AV_COLL_INC_TMR;
  if (bta_av_is_scb_opening(p_scb)) {
    bta_av_discover_req(p_scb, nullptr);
  } else if (bta_av_is_scb_incoming(p_scb) && (p_scb->coll_mask & BTA_AV_COLL_API_CALLED)) {
    // Cleared before sending, so one held-back request is sent once. The copy includes its message
    // header, so it carries the original event and handle and takes the normal path through
    // bta_av_hdl_event.
    p_scb->coll_mask &= ~BTA_AV_COLL_API_CALLED;
    auto* p = (tBTA_AV_API_OPEN*)GKI_getbuf(sizeof(tBTA_AV_API_OPEN));
    if (!p) return;
    memcpy(p, &p_scb->open_api, sizeof(*p));
    bta_sys_sendmsg(p);
  }
}

// Tracks signalling links. A connect takes the first free link entry and, if incoming, starts the
// stream's acceptor path; event 22 stops the pending timer; a disconnect releases the entry and
// tells each stream that used the link.
void bta_av_sig_chg(tBTA_AV_DATA* p_data) {
  const UINT16 event = p_data->hdr.layer_specific;
  const UINT8* addr = p_data->str_msg.bd_addr;
  BTA_AV_TRACE_EVENT("bta_av_sig_chg event: %d", event);
  if (event == AVDT_CONNECT_IND_EVT) {
    // A second connect for a known peer changes nothing, so one peer never takes up two entries.
    if (bta_av_find_lcb(addr, BTA_AV_LCB_FIND)) return;
    for (UINT8 xx = 0; xx < BTA_AV_NUM_LINKS; xx++) {
      const UINT8 mask = 1 << xx;
      if (bta_av_cb.conn_lcb & mask) continue;
      // The link index also selects the stream: the link in entry 1 belongs to the stream in slot
      // 1. Without a registered stream there, the new connection is dropped again at once.
      tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[xx];
      if (!p_scb) {
        BTA_AV_TRACE_ERROR("av scb not available for avdt connection");
        AVDT_DisconnectReq((UINT8*)addr, nullptr);
        return;
      }
      tBTA_AV_LCB* p_lcb = &bta_av_cb.lcb[xx];
      // One-based, so that 0 can stand for no link.
      p_lcb->lidx = xx + 1;
      memcpy(p_lcb->addr, addr, BD_ADDR_LEN);
      // Bits from the entry's earlier use must go: bta_av_sig_timer takes zero as a link without a
      // stream, and a disconnect would notify streams by them.
      p_lcb->conn_msk = 0;
      if (bta_av_cb.features & BTA_AV_FEAT_RCTG)
        bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ROLE_ACP, 0, p_lcb->lidx);
      // Must be set before bta_av_sig_timer is called below, which skips links whose bit is clear.
      bta_av_cb.conn_lcb |= mask;
      BTA_AV_TRACE_DEBUG("start sig timer %d", p_data->hdr.offset);
      if (p_data->hdr.offset == 1) {
        BTA_AV_TRACE_DEBUG("Incoming L2CAP acquired, set state as incoming");
        // The address goes in before the event is run, so the stream's actions can already see the
        // peer.
        memcpy(p_scb->peer_addr, addr, BD_ADDR_LEN);
        p_scb->use_rc = TRUE;
        bta_av_ssm_execute(p_scb, BTA_AV_ACP_CONNECT_EVT, p_data);
        // Called directly rather than by expiry: it starts the timer and reports the new link as
        // pending at once. The null argument is fine because the function does not use it.
        bta_av_sig_timer(nullptr);
        // A plain assignment, which also discards a BTA_AV_COLL_API_CALLED bit from an earlier
        // attempt.
        p_scb->coll_mask = BTA_AV_COLL_INC_TMR;
        bta_sys_stop_timer(&bta_av_cb.acp_sig_tmr);
        // The callback reads the slot from param, as there is one acceptor timer for all streams.
        // A later incoming link therefore takes the timer over.
        bta_av_cb.acp_sig_tmr.param = xx;
        bta_av_cb.acp_sig_tmr.p_cback = bta_av_acp_sig_timer_cback;
        bta_sys_start_timer(&bta_av_cb.acp_sig_tmr, 0, BTA_AV_ACP_SIG_TIME_MS);
      }
      return;
    }
    return;
  }
  if (event == 22) {
    bta_sys_stop_timer(&bta_av_cb.sig_tmr);
    return;
  }
  // The entry is released before the streams are told, so a look-up made by their actions no
  // longer finds the link. conn_msk is still intact for the loop below.
  tBTA_AV_LCB* p_lcb = bta_av_find_lcb(addr, BTA_AV_LCB_FREE);
  if (p_lcb && p_lcb->conn_msk) {
    BTA_AV_TRACE_DEBUG("conn_msk: 0x%x", p_lcb->conn_msk);
    for (UINT8 xx = 0; xx < BTA_AV_NUM_STRS; xx++) {
      tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[xx];
      // Bits here follow the one-based stream number: conn_msk 0x04 means stream 2, in slot 1.
      if (p_scb && (p_lcb->conn_msk & (1 << (xx + 1))))
        bta_av_ssm_execute(p_scb, BTA_AV_AVDT_DISCONNECT_EVT, nullptr);
    }
  }
}

// Suspends started streams while SCO is in use and restarts them afterwards. A close counts only
// when id is 0; other status values are ignored.
void bta_av_sco_chg_cback(UINT8 status, UINT8 id, UINT8, const UINT8*) {
  const bool up = status == BTA_SYS_SCO_OPEN;
  if (!up && !(status == BTA_SYS_SCO_CLOSE && id == 0)) return;
  BTA_AV_TRACE_DEBUG("bta_av_sco_chg_cback:%d status:%d", id, status);
  bta_av_cb.sco_occupied = up;
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
    if (!p_scb) continue;
    if (up && p_scb->co_started && !p_scb->sco_suspend) {
      BTA_AV_TRACE_DEBUG("suspending scb:%d", i);
      // Set before the stop is run, so the stream's actions can tell this suspend from one asked
      // for by the application, and a repeated open does not suspend it twice.
      p_scb->sco_suspend = TRUE;
      // The message lives on the stack, which works because the state machine is called directly
      // and not through the queue.
      tBTA_AV_API_STOP stop;
      memset(&stop, 0, sizeof(stop));
      stop.hdr.event = BTA_AV_AP_STOP_EVT;
      stop.hdr.layer_specific = p_scb->hndl;
      stop.suspend = TRUE;
      bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, (tBTA_AV_DATA*)&stop);
    } else if (!up && p_scb->sco_suspend) {
      BTA_AV_TRACE_DEBUG("starting scb:%d", i);
      bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, nullptr);
    }
  }
}

// Passes a role change to each stream with that peer, then resumes the open request that was
// waiting for a switch. The waiting stream is found through rs_idx and may have a different peer.
void bta_av_sys_rs_cback(UINT8, UINT8 new_role, UINT8 hci_status, const UINT8* peer_addr) {
  BTA_AV_TRACE_DEBUG("bta_av_sys_rs_cback: %d", bta_av_cb.rs_idx);
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) {
    if (!p_scb || memcmp(p_scb->peer_addr, peer_addr, BD_ADDR_LEN) != 0) continue;
    tBTA_AV_ROLE_RES r;
    memset(&r, 0, sizeof(r));
    r.hdr.event = BTA_AV_ROLE_CHANGE_EVT;
    r.hdr.layer_specific = p_scb->hndl;
    r.new_role = new_role;
    r.hci_status = hci_status;
    BTA_AV_TRACE_DEBUG("new_role:%d, hci_status:x%x hndl: x%x", new_role, hci_status, p_scb->hndl);
    bta_av_ssm_execute(p_scb, BTA_AV_ROLE_CHANGE_EVT, (tBTA_AV_DATA*)&r);
  }
  if (bta_av_cb.rs_idx > 0 && bta_av_cb.rs_idx <= BTA_AV_NUM_STRS) {
    tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[bta_av_cb.rs_idx - 1];
    // q_info holds a saved open request only under this tag; otherwise the same bytes may be the
    // audio queue.
    if (p_scb && p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
      BTA_AV_TRACE_DEBUG("hndl:x%x q_tag: %d", p_scb->hndl, p_scb->q_tag);
      if (auto* p = (tBTA_AV_API_OPEN*)GKI_getbuf(sizeof(tBTA_AV_API_OPEN))) {
        memcpy(p, &p_scb->q_info.open, sizeof(*p));
        // Status 0 and status 2 both let the open go ahead as OK; other values are reported to it
        // as a failed switch.
        p->switch_res = (hci_status == 0 || hci_status == 2) ? BTA_AV_RS_OK : BTA_AV_RS_FAIL;
        bta_sys_sendmsg(p);
      }
      if (hci_status != 0 && new_role == BTM_ROLE_SLAVE)
        bta_sys_set_policy(BTA_ID_AV, 0x01, peer_addr);
    }
  }
  // Reset even if no request was sent, so a later role change does not resume the same open again.
  bta_av_cb.rs_idx = 0;
}

// ---- Non-state-machine actions ----

void bta_av_api_enable(tBTA_AV_DATA* p_data) {
  // Wipes the state of any earlier session. The remote control handles are then set explicitly,
  // because a zeroed handle would look like a live channel.
  bta_sys_clear_block(&bta_av_cb, sizeof(bta_av_cb));
  for (auto& r : bta_av_cb.rcb) r.handle = BTA_AV_RC_HANDLE_NONE;
  bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
  bta_av_cb.p_cback = p_data->api_enable.p_cback;
  bta_av_cb.features = p_data->api_enable.features;
  bta_av_cb.sec_mask = p_data->api_enable.sec_mask;
  // Streams are suspended for calls only if this callback is registered; with
  // BTA_AV_FEAT_NO_SCO_SSPD set, SCO changes never reach the module.
  if (!(bta_av_cb.features & BTA_AV_FEAT_NO_SCO_SSPD)) bta_sys_sco_register(bta_av_sco_chg_cback);
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  e.enable.features = bta_av_cb.features;
  if (bta_av_cb.p_cback) bta_av_cb.p_cback(BTA_AV_ENABLE_EVT, &e);
}

void bta_av_a2dp_report_cback(UINT8, UINT8, tAVDT_REPORT_DATA*) {}

// Creates a stream: takes a free slot, sets up what the streams share if this is the first,
// creates the AVDTP endpoints and reports the handle. The result goes to the callback in
// BTA_AV_REGISTER_EVT for success and failure alike.
void bta_av_api_register(tBTA_AV_DATA* p_data) {
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  const UINT8 chnl = (UINT8)p_data->hdr.layer_specific;
  e.registr.chnl = chnl;
  e.registr.app_id = p_data->api_reg.app_id;
  // Failure is the starting value, so each path that ends without a stream block reports it with
  // no further work.
  e.registr.status = BTA_AV_FAIL_RESOURCES;
  tBTA_AV_SCB* p_scb = nullptr;
  int slot = -1;
  if (chnl == BTA_AV_CHNL_VIDEO) {
    if (!p_bta_av_cfg->p_act_tbl || !p_bta_av_cfg->p_reg)
      BTA_AV_TRACE_ERROR("Video streaming not supported");
    else if (bta_av_cb.reg_video)
      BTA_AV_TRACE_ERROR("Already registered");
  } else if (chnl != BTA_AV_CHNL_AUDIO) {
    BTA_AV_TRACE_ERROR("bad channel: %d", chnl);
  } else {
    // Takes the lowest free slot, so a deregistered stream's slot, and with it the same handle, is
    // used again.
    for (int i = 0; i < BTA_AV_NUM_STRS && slot < 0; i++)
      if (!bta_av_cb.p_scb[i]) slot = i;
    if (slot >= 0) p_scb = (tBTA_AV_SCB*)GKI_getbuf(sizeof(tBTA_AV_SCB));
  }
  if (!p_scb) {
    BTA_AV_TRACE_ERROR("failed to alloc SCB");
    if (bta_av_cb.p_cback) bta_av_cb.p_cback(BTA_AV_REGISTER_EVT, &e);
    return;
  }
  memset(p_scb, 0, sizeof(*p_scb));
  p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
  p_scb->chnl = chnl;
  p_scb->hdi = (UINT8)slot;
  // The slot is stored one-based in the low bits: slot 0 of a channel gives chnl | 1.
  // bta_av_hndl_to_scb undoes this.
  p_scb->hndl = (UINT8)(chnl | (slot + 1));
  p_scb->timer.p_cback = bta_av_timer_cback;
  p_scb->app_id = p_data->api_reg.app_id;
  bta_av_cb.p_scb[slot] = p_scb;
  e.registr.status = BTA_AV_SUCCESS;
  e.registr.hndl = p_scb->hndl;

  // True for the first stream only, since the registration bits are still clear. That is why
  // reg_audio is updated at the very end; setting it earlier would skip this block and the service
  // record below.
  if (!bta_av_cb.reg_audio && !bta_av_cb.reg_video) {
    tAVDT_REG reg = {p_bta_av_cfg->sig_mtu, 4, 4, 10, bta_av_cb.sec_mask};
    bta_ar_reg_avdt(&reg, bta_av_conn_cback, BTA_ID_AV);
    bta_sys_role_chg_register(bta_av_sys_rs_cback);
    if (bta_av_cb.features & BTA_AV_FEAT_RCTG) {
      bta_ar_reg_avct(p_bta_av_cfg->avrc_mtu, p_bta_av_cfg->avrc_br_mtu,
                      (UINT8)(bta_av_cb.sec_mask & ~0x01), BTA_ID_AV);
      bta_ar_reg_avrc(0x110C, "AV Remote Control Target", nullptr, p_bta_av_cfg->avrc_tg_cat,
                      BTA_ID_AV);
    }
    tUTL_DEV_CLASS cod = {0, 0, 0x0800};
    utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
  }

  tAVDT_CS cs;
  memset(&cs, 0, sizeof(cs));
  cs.cfg.num_codec = 1;
  // With BTA_AV_FEAT_PROTECT the security command is left out of the mask; without the feature it
  // is listed along with reconfiguration.
  cs.nsc_mask = (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
                    ? AVDT_NSC_RECONFIG
                    : (AVDT_NSC_RECONFIG | AVDT_NSC_SECURITY);
  cs.p_ctrl_cback = bta_av_dt_cback[slot];
  p_scb->recfg_sup = TRUE;
  p_scb->suspend_sup = TRUE;
  const char* p_service_name =
      p_data->api_reg.service_name[0] ? p_data->api_reg.service_name : nullptr;
  p_scb->media_type = AVDT_MEDIA_AUDIO;
  p_scb->p_act_tbl = bta_av_a2d_action;
  p_scb->p_cos = &bta_av_a2d_cos;
  cs.cfg.psc_mask = AVDT_PSC_TRANS;
  if (bta_av_cb.features & BTA_AV_FEAT_REPORT) {
    cs.cfg.psc_mask |= AVDT_PSC_REPORT;
    cs.p_report_cback = bta_av_a2dp_report_cback;
  }
  if (bta_av_cb.features & BTA_AV_FEAT_DELAY_RPT) cs.cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
  cs.mtu = p_bta_av_cfg->audio_mtu;
  cs.flush_to = 0xFFFF;
  cs.tsep = AVDT_TSEP_SRC;
  cs.media_type = AVDT_MEDIA_AUDIO;
  // Copied once the service mask is complete but before the codec loop, so the stream keeps the
  // services while its codec data is still zero. Changes to the mask belong above this line.
  memcpy(&p_scb->cfg, &cs.cfg, sizeof(tAVDT_CFG));
  UINT8 codec_type = 0;
  // Each pass reuses cs, with init rewriting the codec and protection fields for the next
  // endpoint. The loop stops at the first refusal or failed creation, and the endpoints made so
  // far are kept.
  for (UINT8 index = 0; index < BTA_AV_MAX_SEPS; index++) {
    if (!p_scb->p_cos->init(&codec_type, cs.cfg.codec_info, &cs.cfg.num_protect,
                            cs.cfg.protect_info, index))
      break;
    if (AVDT_CreateStream(&p_scb->seps[index].av_handle, &cs) != AVDT_SUCCESS) break;
    p_scb->seps[index].codec_type = codec_type;
    BTA_AV_TRACE_DEBUG("audio[%d] av_handle: %d codec_type: %d", index,
                       p_scb->seps[index].av_handle, codec_type);
  }
  // One service record and one UUID stand for all audio streams, so only the first of them adds
  // these. bta_av_dereg_comp removes them with the last.
  if (!bta_av_cb.reg_audio) {
    bta_av_cb.sdp_a2d_handle = SDP_CreateRecord();
    A2D_AddRecord(0x110A, p_service_name, nullptr, 1, bta_av_cb.sdp_a2d_handle);
    bta_sys_add_uuid(0x110A);
    if (bta_av_cb.features & BTA_AV_FEAT_RCTG)
      bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ROLE_ACP, 0, BTA_AV_RC_LIDX_ONLY);
    if (bta_av_cb.features & BTA_AV_FEAT_RCCT) {
      // With the target feature on, AVCTP was already registered in the shared set-up above, so
      // this covers the controller-only case.
      if (!(bta_av_cb.features & BTA_AV_FEAT_RCTG))
        bta_ar_reg_avct(p_bta_av_cfg->avrc_mtu, p_bta_av_cfg->avrc_br_mtu, 0, BTA_ID_AV);
      bta_ar_reg_avrc(0x110E, nullptr, nullptr, p_bta_av_cfg->avrc_ct_cat, BTA_ID_AV);
    }
  }
  bta_av_cb.reg_audio |= BTA_AV_HNDL_TO_MSK(p_scb->hdi);
  BTA_AV_TRACE_DEBUG("reg_audio: 0x%x", bta_av_cb.reg_audio);
  if (bta_av_cb.p_cback) bta_av_cb.p_cback(BTA_AV_REGISTER_EVT, &e);
}

void bta_av_api_disconnect(tBTA_AV_DATA* p_data) {
  AVDT_DisconnectReq(p_data->api_discnt.bd_addr, bta_av_conn_cback);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
}

// Matches on the channel, not on a handle: each registered stream of that channel is told that
// data is ready.
void bta_av_ci_data(tBTA_AV_DATA* p_data) {
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb)
    if (p_scb && p_scb->chnl == (UINT8)p_data->hdr.layer_specific)
      bta_av_ssm_execute(p_scb, BTA_AV_SRC_DATA_READY_EVT, p_data);
}

void bta_av_rpc_conn(tBTA_AV_DATA*) {}

// Start and stop requests address all streams. The code is moved into the stream range by
// distance, and each registered stream gets the same message.
void bta_av_api_to_ssm(tBTA_AV_DATA* p_data) {
  const UINT16 event = p_data->hdr.event - BTA_AV_API_START_EVT + BTA_AV_AP_START_EVT;
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; i++) {
    if (bta_av_cb.p_scb[i])
      bta_av_ssm_execute(bta_av_cb.p_scb[i], event, p_data);
    else
      BTA_AV_TRACE_DEBUG("AV channel not registered");
  }
}

typedef void (*tBTA_AV_NSM_ACT)(tBTA_AV_DATA* p_data);
// Indexed by event minus BTA_AV_FIRST_NSM_EVT, so the order must follow the enum. The assertion
// below checks the number of entries but cannot notice two that are swapped.
const tBTA_AV_NSM_ACT bta_av_nsm_act[] = {
    bta_av_api_enable, bta_av_api_register, bta_av_api_deregister, bta_av_api_disconnect,
    bta_av_ci_data,    bta_av_sig_chg,      bta_av_sig_timer,      bta_av_rc_disc_done,
    bta_av_rc_closed,  bta_av_conn_chg,     bta_av_dereg_comp,     bta_av_rpc_conn,
    bta_av_api_to_ssm, bta_av_api_to_ssm,
};
static_assert(sizeof(bta_av_nsm_act) / sizeof(bta_av_nsm_act[0]) ==
                  BTA_AV_LAST_EVT - BTA_AV_FIRST_NSM_EVT + 1,
              "one action per event");

}  // namespace

// Reports each link that has signalling but no stream as pending. The timer is restarted every
// time, so the report repeats every 8 seconds until a stream connects, the link goes or the timer
// is stopped.
void bta_av_sig_timer(tBTA_AV_DATA*) {
  for (UINT8 xx = 0; xx < BTA_AV_NUM_LINKS; xx++) {
    const tBTA_AV_LCB& l = bta_av_cb.lcb[xx];
    if (!(bta_av_cb.conn_lcb & (1 << xx)) || l.conn_msk != 0) continue;
    bta_sys_stop_timer(&bta_av_cb.sig_tmr);
    bta_av_cb.sig_tmr.p_cback = nullptr;
    bta_sys_start_timer(&bta_av_cb.sig_tmr, BTA_AV_SIG_TIMER_EVT, BTA_AV_SIG_TIME_MS);
    tBTA_AV e;
    memset(&e, 0, sizeof(e));
    memcpy(e.pend.bd_addr, l.addr, BD_ADDR_LEN);
    if (bta_av_cb.p_cback) bta_av_cb.p_cback(BTA_AV_PENDING_EVT, &e);
  }
}

void bta_av_api_deregister(tBTA_AV_DATA* p_data) {
  tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_data->hdr.layer_specific);
  // An unknown handle has nothing to close, so completion runs at once; it still checks whether
  // the shared registrations can go.
  if (!p_scb) {
    bta_av_dereg_comp(p_data);
    return;
  }
  // Set before the close event so that the stream's close actions can see that the stream is to be
  // removed, not just disconnected.
  p_scb->deregistering = TRUE;
  bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, p_data);
}

// Last step of deregistration: clears the stream's mask bits, frees its queue, timer and block,
// and drops the shared registrations when no stream remains. It also runs without a stream, for a
// handle that was not found.
void bta_av_dereg_comp(tBTA_AV_DATA* p_data) {
  const UINT8 shdl = p_data->hdr.layer_specific & BTA_AV_HNDL_MSK;
  tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_data->hdr.layer_specific);
  if (p_scb) {
    BTA_AV_TRACE_DEBUG("deregistered %d(h%d)", p_scb->chnl, p_scb->hndl);
    const UINT8 mask = BTA_AV_HNDL_TO_MSK(p_scb->hdi);
    if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
      bta_av_cb.reg_audio &= ~mask;
      // Lowered only if the connected bit is still set, as bta_av_conn_chg may already have
      // counted this stream out.
      if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt) bta_av_cb.audio_open_cnt--;
      bta_av_cb.conn_audio &= ~mask;
      // The tag check is needed because the queue shares its storage with a saved open request,
      // whose bytes must not be walked as a buffer list.
      if (p_scb->q_tag == BTA_AV_Q_TAG_STREAM)
        while (void* p = GKI_dequeue(&p_scb->q_info.a2d)) GKI_freebuf(p);
      if (!bta_av_cb.reg_audio) {
        bta_ar_dereg_avrc(0x110E, BTA_ID_AV);
        SDP_DeleteRecord(bta_av_cb.sdp_a2d_handle);
        bta_sys_remove_uuid(0x110A);
      }
    } else {
      bta_av_cb.reg_video &= ~mask;
      bta_av_cb.conn_video &= ~mask;
      SDP_DeleteRecord(bta_av_cb.sdp_vdp_handle);
      bta_sys_remove_uuid(0x1303);
    }
    // The timer entry lies inside the block, so it has to be stopped before the memory is
    // released.
    bta_sys_stop_timer(&p_scb->timer);
    GKI_freebuf(p_scb);
    // Uses the number saved at the top, since the block can no longer be read here.
    bta_av_cb.p_scb[shdl - 1] = nullptr;
  }
  BTA_AV_TRACE_DEBUG("audio 0x%x, video: 0x%x, disable:%d", bta_av_cb.reg_audio,
                     bta_av_cb.reg_video, bta_av_cb.disabling);
  if (!bta_av_cb.reg_audio && !bta_av_cb.reg_video) {
    bta_ar_dereg_avdt(BTA_ID_AV);
    bta_ar_dereg_avrc(0x110C, BTA_ID_AV);
    bta_ar_dereg_avct(BTA_ID_AV);
    // The features stay in place after an ordinary last deregistration and are cleared only when
    // the module is being disabled.
    if (bta_av_cb.disabling) {
      bta_av_cb.features = 0;
      bta_av_cb.disabling = FALSE;
    }
    tUTL_DEV_CLASS cod = {0, 0, 0x0800};
    utl_set_device_class(&cod, UTL_CLR_COD_SERVICE_CLASS);
  }
}

// Entry point for the module's messages. The code range decides between the main machine, the
// stream named in layer_specific and the table of plain actions; codes above the last one are
// ignored.
BOOLEAN bta_av_hdl_event(BT_HDR* p_msg) {
  const UINT16 event = p_msg->event;
  auto* p_data = (tBTA_AV_DATA*)p_msg;
  if (event < BTA_AV_FIRST_SSM_EVT) {
    bta_av_sm_execute(&bta_av_cb, event, p_data);
  } else if (event <= BTA_AV_LAST_SSM_EVT) {
    tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_msg->layer_specific);
    if (p_scb)
      bta_av_ssm_execute(p_scb, event, p_data);
    else
      BTA_AV_TRACE_DEBUG("AV channel not registered");
  } else if (event <= BTA_AV_LAST_EVT) {
    // For example, BTA_AV_SIG_CHG_EVT is 0x1230, and 0x1230 - 0x122B = 5 selects bta_av_sig_chg.
    bta_av_nsm_act[event - BTA_AV_FIRST_NSM_EVT](p_data);
  }
  return TRUE;
}

// ---- Connection changes ----

void bta_av_conn_chg(tBTA_AV_DATA* p_data) {
  // Keeps masks, counts and remote control entries in step as a stream connects or disconnects. On
  // the way up it ties the link and its control channel to the stream; on the way down it undoes
  // this and adapts policy and flush timeouts to the streams that remain.
  const UINT8 shdl = p_data->hdr.layer_specific & BTA_AV_HNDL_MSK;
  if (shdl < 1 || shdl > BTA_AV_NUM_STRS) return;
  const UINT8 mask = 1 << (shdl - 1);
  tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[shdl - 1];
  // May be null, for instance when the signalling link was released first, so each use below is
  // guarded.
  tBTA_AV_LCB* p_lcb = bta_av_find_lcb(p_data->conn_chg.peer_addr, BTA_AV_LCB_FIND);
  bool chk_restore = false;
  if (p_data->conn_chg.is_up) {
    if (!p_scb) return;
    if (p_lcb) {
      // Note the two numberings: stream 2 sets 0x04 here but 0x02 in conn_audio, which counts from
      // the slot.
      p_lcb->conn_msk |= 1 << shdl;
      for (auto& r : bta_av_cb.rcb) {
        if (r.lidx != p_lcb->lidx) continue;
        r.shdl = shdl;
        BTA_AV_TRACE_DEBUG("conn_chg up[%d]: %d, status=0x%x, shdl:%d, lidx:%d",
                           (int)(&r - bta_av_cb.rcb), r.handle, r.status, r.shdl, r.lidx);
        break;
      }
    }
    UINT8* p_conn =
        p_scb->chnl == BTA_AV_CHNL_AUDIO ? &bta_av_cb.conn_audio : &bta_av_cb.conn_video;
    // Checked before the bit is set, so a repeated up message for the same stream is counted once.
    if (!(*p_conn & mask)) bta_av_cb.audio_open_cnt++;
    *p_conn |= mask;
    // The extra entry after the real links, for a peer that has only a remote control channel.
    tBTA_AV_LCB* p_lcb_rc = &bta_av_cb.lcb[BTA_AV_NUM_LINKS];
    // The peer had connected remote control first and now brings a stream. Its control channel
    // moves from the control-only entry to the stream's link.
    if (p_lcb && bta_av_cb.rc_acp_handle != BTA_AV_RC_HANDLE_NONE && bta_av_cb.rc_acp_idx &&
        p_lcb_rc->conn_msk &&
        memcmp(p_lcb_rc->addr, p_data->conn_chg.peer_addr, BD_ADDR_LEN) == 0) {
      BTA_AV_TRACE_DEBUG("rc_acp is connected && conn_chg on same addr p_lcb_rc->conn_msk:x%x",
                         p_lcb_rc->conn_msk);
      p_lcb_rc->conn_msk = 0;
      p_lcb_rc->lidx = 0;
      p_scb->rc_handle = bta_av_cb.rc_acp_handle;
      tBTA_AV_RCB* p_acp = &bta_av_cb.rcb[bta_av_cb.rc_acp_idx - 1];
      p_acp->shdl = shdl;
      BTA_AV_TRACE_DEBUG("update rc_acp shdl:%d/%d srch:%d", bta_av_cb.rc_acp_idx - 1, shdl,
                         p_scb->rc_handle);
      // The stream may already have another live control channel. That one then takes over the
      // acceptor role on the control-only index, so the two entries swap places instead of sharing
      // a link index.
      tBTA_AV_RCB* p_rcb = nullptr;
      for (auto& r : bta_av_cb.rcb)
        if (&r != p_acp && r.shdl == shdl && r.handle != BTA_AV_RC_HANDLE_NONE) {
          p_rcb = &r;
          break;
        }
      if (p_rcb) {
        bta_av_cb.rc_acp_handle = p_rcb->handle;
        // Turns the array position into the one-based index that rc_acp_idx holds.
        bta_av_cb.rc_acp_idx = (UINT8)(p_rcb - bta_av_cb.rcb) + 1;
        BTA_AV_TRACE_DEBUG("new rc_acp_handle:%d, idx:%d", bta_av_cb.rc_acp_handle,
                           bta_av_cb.rc_acp_idx);
        p_rcb->lidx = BTA_AV_RC_LIDX_ONLY;
        p_acp->lidx = p_lcb->lidx;
      } else {
        p_acp->lidx = p_lcb->lidx;
      }
    }
  } else {
    // Same rule as on the way up: only a stream whose bit is still set is counted out, and the
    // count cannot drop below zero.
    if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt) bta_av_cb.audio_open_cnt--;
    bta_av_cb.conn_video &= ~mask;
    bta_av_cb.conn_audio &= ~mask;
    if (p_scb) {
      memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
      if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
        if (p_lcb) p_lcb->conn_msk &= ~(1 << shdl);
        bta_sys_stop_timer(&p_scb->timer);
        chk_restore = true;
      }
    }
    BTA_AV_TRACE_DEBUG("bta_av_conn_chg shdl:%d", shdl);
    for (auto& r : bta_av_cb.rcb)
      if (r.shdl == shdl) {
        bta_av_del_rc(&r);
        break;
      }
    // With the last stream gone, the remaining entries tied to a stream are removed. While
    // disabling, the entries without a stream go as well.
    if (!bta_av_cb.conn_audio && !bta_av_cb.conn_video)
      for (auto& r : bta_av_cb.rcb)
        if (r.shdl || bta_av_cb.disabling) bta_av_del_rc(&r);
    // The removals above may have taken the acceptor entry too. A new one is created so that peers
    // can still open a control channel, unless the module is shutting down.
    if (bta_av_cb.rc_acp_handle == BTA_AV_RC_HANDLE_NONE &&
        (bta_av_cb.features & BTA_AV_FEAT_RCTG) && !bta_av_cb.disabling)
      bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ROLE_ACP, 0, BTA_AV_RC_LIDX_ONLY);
    if (chk_restore) {
      // Down to one stream, the limits on role switching that several streams needed are lifted
      // again.
      if (bta_av_cb.audio_open_cnt == 1) {
        bta_sys_set_default_policy(BTA_ID_AV, 0x01);
        bta_av_restore_switch();
      }
      if (bta_av_cb.audio_open_cnt) {
        for (tBTA_AV_SCB* p : bta_av_cb.p_scb) {
          // Equal values mean the timeout already suits this count. Example: with two streams
          // co_started is 2; when one closes the count is 1, so 1 is stored and entry 0 of the
          // table is used.
          if (!p || p->chnl != BTA_AV_CHNL_AUDIO || !p->co_started ||
              p->co_started == bta_av_cb.audio_open_cnt)
            continue;
          p->co_started = bta_av_cb.audio_open_cnt;
          L2CA_SetFlushTimeout(p->peer_addr,
                               p_bta_av_cfg->p_audio_flush_to[bta_av_cb.audio_open_cnt - 1]);
        }
      }
    }
  }
  BTA_AV_TRACE_DEBUG(
      "bta_av_conn_chg audio:%x video:%x up:%d conn_msk:0x%x chk_restore:%d audio_open_cnt:%d",
      bta_av_cb.conn_audio, bta_av_cb.conn_video, p_data->conn_chg.is_up,
      p_lcb ? p_lcb->conn_msk : 0, chk_restore, bta_av_cb.audio_open_cnt);
}

// ---- Role, MTU, priority ----

BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB* p_scb, UINT8 bits) {
  // Returns FALSE if the stream has to wait for a switch to master, which it requests here; bits
  // is the number of connected audio streams up to which the slave role is accepted.
  UINT8 role;
  // An unreadable role counts as acceptable, so a failed query does not hold up the stream.
  if (BTM_GetRole(p_scb->peer_addr, &role) != BTM_SUCCESS || role == BTM_ROLE_MASTER) return TRUE;
  BTA_AV_TRACE_DEBUG("bta_av_link_role_ok hndl:x%x role:%d, conn_audio:x%x, bits:%d, features:x%x",
                     p_scb->hndl, role, bta_av_cb.conn_audio, bits, bta_av_cb.features);
  // With conn_audio 0x03 two streams are connected: bits of 1 leads to a switch, bits of 2 does
  // not, unless BTA_AV_FEAT_MASTER demands the master role in any case.
  if (A2D_BitsSet(bta_av_cb.conn_audio) > bits || (bta_av_cb.features & BTA_AV_FEAT_MASTER)) {
    if (bta_av_cb.features & BTA_AV_FEAT_MASTER)
      bta_sys_clear_policy(BTA_ID_AV, 0x01, p_scb->peer_addr);
    BTM_SwitchRole(p_scb->peer_addr, BTM_ROLE_MASTER, nullptr);
    // Tells the role change handling that a start is waiting for this result.
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_START;
    return FALSE;
  }
  return TRUE;
}

// Before p_scb opens, looks for another connected stream whose link is in the slave role and asks
// for a switch there. TRUE means the open has to wait; only the first such link is handled per
// call.
BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB* p_scb) {
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
    const UINT8 mask = BTA_AV_HNDL_TO_MSK(i);
    if (!p || p == p_scb || !((bta_av_cb.conn_audio | bta_av_cb.conn_video) & mask)) continue;
    UINT8 role;
    if (BTM_GetRole(p->peer_addr, &role) != BTM_SUCCESS || role != BTM_ROLE_SLAVE) continue;
    if (bta_av_cb.features & BTA_AV_FEAT_MASTER)
      bta_sys_clear_policy(BTA_ID_AV, 0x01, p->peer_addr);
    // If the switch did not start, no result may arrive, so a timer on the waiting stream brings
    // it back after one second.
    if (BTM_SwitchRole(p->peer_addr, BTM_ROLE_MASTER, nullptr) != BTM_CMD_STARTED)
      bta_av_start_str_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RS_TIME_MS);
    // Names the stream that waits, so bta_av_sys_rs_cback can send its saved open request again.
    bta_av_cb.rs_idx = p_scb->hdi + 1;
    return TRUE;
  }
  return FALSE;
}

// Compares the whole mask with a single bit, so it acts only if exactly one audio stream is
// connected; 0x03 matches no slot.
void bta_av_restore_switch(void) {
  BTA_AV_TRACE_DEBUG("reg_audio: 0x%x", bta_av_cb.reg_audio);
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; i++)
    if (bta_av_cb.conn_audio == BTA_AV_HNDL_TO_MSK(i) && bta_av_cb.p_scb[i])
      bta_sys_set_policy(BTA_ID_AV, 0x01, bta_av_cb.p_scb[i]->peer_addr);
}

// Gives the smallest MTU among the configured one and the other connected audio streams, because
// bta_av_dup_audio_buf sends the same packets to each. With 668 configured and another stream at
// 600, the result is 600.
UINT16 bta_av_chk_mtu(tBTA_AV_SCB* p_scb) {
  UINT16 ret = p_bta_av_cfg->audio_mtu;
  if (p_scb->chnl != BTA_AV_CHNL_AUDIO || bta_av_cb.audio_open_cnt < 2) return ret;
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
    const UINT8 mask = BTA_AV_HNDL_TO_MSK(i);
    if (!p || p == p_scb || p->chnl != BTA_AV_CHNL_AUDIO || !(bta_av_cb.conn_audio & mask))
      continue;
    BTA_AV_TRACE_DEBUG("[%d] mtu: %d, mask:0x%x", i, p->stream_mtu, mask);
    if (p->stream_mtu < ret) ret = p->stream_mtu;
  }
  BTA_AV_TRACE_DEBUG("bta_av_chk_mtu audio count:%d, conn_audio:0x%x, ret:%d",
                     bta_av_cb.audio_open_cnt, bta_av_cb.conn_audio, ret);
  return ret;
}

// Raises the link's priority when a stream starts and lowers it on a stop, provided no stream that
// still needs it is found. The masks record which streams are running.
void bta_av_stream_chg(tBTA_AV_SCB* p_scb, BOOLEAN started) {
  const UINT8 mask = BTA_AV_HNDL_TO_MSK(p_scb->hdi);
  const bool audio = p_scb->chnl == BTA_AV_CHNL_AUDIO;
  UINT8& streams = audio ? bta_av_cb.audio_streams : bta_av_cb.video_streams;
  BTA_AV_TRACE_DEBUG("bta_av_stream_chg started:%d started_msk:x%x chnl:x%x", started, mask,
                     p_scb->chnl);
  if (started) {
    L2CA_SetAclPriority(p_scb->peer_addr, 1);
    streams |= mask;
    return;
  }
  // The stopping stream's own bit is cleared first, so that it does not count as a reason to keep
  // the priority.
  streams &= ~mask;
  bool no_streams = false;
  if (audio) {
    no_streams = bta_av_cb.video_streams == 0;
  } else {
    no_streams = true;
    for (UINT8 i = 0; i < BTA_AV_NUM_STRS; i++) {
      tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
      // Priority belongs to the link, so a running audio stream matters only if it goes to the
      // same peer.
      if ((bta_av_cb.audio_streams & BTA_AV_HNDL_TO_MSK(i)) && p &&
          memcmp(p->peer_addr, p_scb->peer_addr, BD_ADDR_LEN) == 0) {
        no_streams = false;
        BTA_AV_TRACE_DEBUG("no_streams:%d i:%d, audio_streams:x%x, video_streams:x%x", no_streams,
                           i, bta_av_cb.audio_streams, bta_av_cb.video_streams);
        break;
      }
    }
  }
  if (no_streams) L2CA_SetAclPriority(p_scb->peer_addr, 0);
}

// Gives each other started audio stream its own copy of a buffer, so all of them play the same
// audio. The caller keeps p_buf, which is neither changed nor freed.
void bta_av_dup_audio_buf(tBTA_AV_SCB* p_scb, BT_HDR* p_buf) {
  if (bta_av_cb.audio_open_cnt < 2) return;
  const UINT16 size = GKI_get_buf_size(p_buf);
  // Header, offset and payload together; bytes past the payload are not copied. The copy below is
  // also limited to the size of the buffer, which the new one shares.
  const UINT16 copy = (UINT16)(sizeof(BT_HDR) + p_buf->offset + p_buf->len);
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
    if (!p || p == p_scb || !(bta_av_cb.conn_audio & BTA_AV_HNDL_TO_MSK(i)) || !p->co_started)
      continue;
    auto* p_new = (BT_HDR*)GKI_getbuf(size);
    if (!p_new) continue;
    memcpy(p_new, p_buf, copy <= size ? copy : size);
    GKI_enqueue(&p->q_info.a2d, p_new);
    // The new buffer goes in first and the oldest comes out: with a limit of 6, the seventh pushes
    // out the first. This keeps a slow peer's delay bounded.
    if (p->q_info.a2d.count > p_bta_av_cfg->audio_mqs) {
      bta_av_co_audio_drop(p->hndl);
      GKI_freebuf(GKI_dequeue(&p->q_info.a2d));
    }
  }
}

// ---- Shared registration of AVDTP, AVCTP and the AVRCP records ----

namespace {
// State shared by two modules that use the same protocols. Each registered field holds one bit per
// module, so the protocol is registered by the first user and released by the last.
struct {
  tAVDT_CTRL_CBACK* p_av_conn_cback;
  tAVDT_CTRL_CBACK* p_vdp_conn_cback;
  UINT8 avdt_registered;
  UINT8 avct_registered;
  UINT32 sdp_tg_handle;
  UINT32 sdp_ct_handle;
  UINT16 ct_categories[2];
  UINT8 tg_registered;
} bta_ar_cb;

// BTA_ID_AV gives 0x01, id 19 gives 0x02 and other ids 0, which callers treat as nothing to do.
UINT8 ArMask(UINT8 sys_id) {
  return sys_id == BTA_ID_AV ? 0x01 : sys_id == 19 ? 0x02 : 0;
}

// AVDTP is given this single callback, which passes each event on to both modules if they are
// registered.
void bta_ar_avdt_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  if (bta_ar_cb.p_av_conn_cback) bta_ar_cb.p_av_conn_cback(handle, bd_addr, event, p_data);
  if (bta_ar_cb.p_vdp_conn_cback) bta_ar_cb.p_vdp_conn_cback(handle, bd_addr, event, p_data);
}

void WriteCtFeatures(void) {
  const UINT16 cats = bta_ar_cb.ct_categories[0] | bta_ar_cb.ct_categories[1];
  // SDP values are sent high byte first, so 0x0102 is stored as 0x01, 0x02 whatever the
  // processor's byte order.
  UINT8 be[2] = {(UINT8)(cats >> 8), (UINT8)cats};
  SDP_AddAttribute(bta_ar_cb.sdp_ct_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, be);
}
}  // namespace

void bta_ar_init(void) {
  memset(&bta_ar_cb, 0, sizeof(bta_ar_cb));
}

void bta_ar_reg_avdt(tAVDT_REG* p_reg, tAVDT_CTRL_CBACK* p_cback, UINT8 sys_id) {
  const UINT8 mask = ArMask(sys_id);
  if (!mask) return;
  if (sys_id == BTA_ID_AV)
    bta_ar_cb.p_av_conn_cback = p_cback;
  else
    bta_ar_cb.p_vdp_conn_cback = p_cback;
  // The callback is stored before this call, so an event arriving right after registration finds
  // it. Only the first module's p_reg takes effect.
  if (!bta_ar_cb.avdt_registered) AVDT_Register(p_reg, bta_ar_avdt_cback);
  bta_ar_cb.avdt_registered |= mask;
}

void bta_ar_dereg_avdt(UINT8 sys_id) {
  const UINT8 mask = ArMask(sys_id);
  if (sys_id == BTA_ID_AV) bta_ar_cb.p_av_conn_cback = nullptr;
  if (sys_id == 19) bta_ar_cb.p_vdp_conn_cback = nullptr;
  // Comparing with the state before stops a call without any registration from deregistering
  // AVDTP.
  const UINT8 before = bta_ar_cb.avdt_registered;
  bta_ar_cb.avdt_registered &= ~mask;
  if (before && !bta_ar_cb.avdt_registered) AVDT_Deregister();
}

// Tells the other module, not the caller, that sys_id has taken the connection. For the AV side,
// event 22 ends in bta_av_sig_chg, which stops the pending timer.
void bta_ar_avdt_conn(UINT8 sys_id, BD_ADDR bd_addr) {
  tAVDT_CTRL_CBACK* other = sys_id == BTA_ID_AV ? bta_ar_cb.p_vdp_conn_cback
                            : sys_id == 19      ? bta_ar_cb.p_av_conn_cback
                                                : nullptr;
  if (!other) return;
  tAVDT_CTRL data;
  memset(&data, 0, sizeof(data));
  other(0, bd_addr, 22, &data);
}

void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id) {
  const UINT8 mask = ArMask(sys_id);
  if (!mask) return;
  // The MTUs and security mask of the first caller apply to both modules; later values are
  // ignored.
  if (!bta_ar_cb.avct_registered) AVCT_Register(mtu, mtu_br, sec_mask);
  bta_ar_cb.avct_registered |= mask;
}

void bta_ar_dereg_avct(UINT8 sys_id) {
  const UINT8 mask = ArMask(sys_id);
  if (!mask || !(bta_ar_cb.avct_registered & mask)) return;
  bta_ar_cb.avct_registered &= ~mask;
  if (!bta_ar_cb.avct_registered) AVCT_Deregister();
}

void bta_ar_reg_avrc(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                     UINT16 categories, UINT8 sys_id) {
  const UINT8 mask = ArMask(sys_id);
  if (!mask || categories == 0) return;
  if (service_uuid == 0x110C) {
    // There is one target record, owned by whichever module registers first. A second request
    // leaves it and its UUID as they are.
    if (bta_ar_cb.sdp_tg_handle) return;
    bta_ar_cb.tg_registered = mask;
    bta_ar_cb.sdp_tg_handle = SDP_CreateRecord();
    AVRC_AddRecord(service_uuid, p_service_name, p_provider_name, categories,
                   bta_ar_cb.sdp_tg_handle);
  } else if (service_uuid == 0x110E || service_uuid == 0x110F) {
    // Masks 1 and 2 become indexes 0 and 1. The record shows both modules' categories combined:
    // 0x0002 and 0x0001 are published as 0x0003.
    bta_ar_cb.ct_categories[mask - 1] = categories;
    const UINT16 cats = bta_ar_cb.ct_categories[0] | bta_ar_cb.ct_categories[1];
    if (bta_ar_cb.sdp_ct_handle) {
      WriteCtFeatures();
    } else {
      bta_ar_cb.sdp_ct_handle = SDP_CreateRecord();
      AVRC_AddRecord(service_uuid, p_service_name, p_provider_name, cats, bta_ar_cb.sdp_ct_handle);
    }
  } else {
    return;
  }
  bta_sys_add_uuid(service_uuid);
}

void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id) {
  const UINT8 mask = ArMask(sys_id);
  if (!mask) return;
  if (service_uuid == 0x110C) {
    // Only the module that created the target record can remove it.
    if (bta_ar_cb.tg_registered != mask || !bta_ar_cb.sdp_tg_handle) return;
    SDP_DeleteRecord(bta_ar_cb.sdp_tg_handle);
    bta_ar_cb.sdp_tg_handle = 0;
    bta_ar_cb.tg_registered = 0;
  } else if (service_uuid == 0x110E || service_uuid == 0x110F) {
    if (!bta_ar_cb.sdp_ct_handle) return;
    bta_ar_cb.ct_categories[mask - 1] = 0;
    // 2 - mask is the other module's index: mask 1 gives 1, mask 2 gives 0. If that module still
    // has categories, the record stays and is rewritten without the caller's.
    if (bta_ar_cb.ct_categories[2 - mask]) {
      WriteCtFeatures();
    } else {
      SDP_DeleteRecord(bta_ar_cb.sdp_ct_handle);
      bta_ar_cb.sdp_ct_handle = 0;
    }
  } else {
    return;
  }
  bta_sys_remove_uuid(service_uuid);
}
