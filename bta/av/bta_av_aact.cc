// AV stream actions: opening as initiator and acceptor, configuration,
// closing, starting, stopping and suspending, reconfiguration, content
// protection, the media data path and the stream's remote-control checks.
#include <string.h>

#include "a2d_api.h"
#include "bta_av_int.h"
#include "btm_api.h"
#include "l2c_api.h"

namespace {

const UINT16 kA2dAttrs[] = {0x0001, 0x0004, 0x0009};

void Cback(UINT8 event, tBTA_AV* p) {
  if (bta_av_cb.p_cback) bta_av_cb.p_cback(event, p);
}

UINT8 Policy(void) {
  return ((bta_av_cb.features & BTA_AV_FEAT_MASTER) && bta_av_cb.audio_open_cnt > 1) ? 0x04 : 0x05;
}

void ConnChg(tBTA_AV_SCB* p_scb, const BD_ADDR addr, BOOLEAN up) {
  tBTA_AV_CONN_CHG m;
  memset(&m, 0, sizeof(m));
  m.hdr.layer_specific = p_scb->hndl;
  memcpy(m.peer_addr, addr, BD_ADDR_LEN);
  m.is_up = up;
  bta_av_conn_chg((tBTA_AV_DATA*)&m);
}

void SaveAddr(tBTA_AV_SCB* p_scb, const BD_ADDR addr) {
  BTA_AV_TRACE_DEBUG("bta_av_save_addr r:%d, s:%d", p_scb->recfg_sup, p_scb->suspend_sup);
  if (memcmp(addr, p_scb->peer_addr, BD_ADDR_LEN) != 0) {
    BTA_AV_TRACE_DEBUG("reset flags");
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
  }
  memcpy(p_scb->peer_addr, addr, BD_ADDR_LEN);
}

void AdjustSepsIdx(tBTA_AV_SCB* p_scb) {
  BTA_AV_TRACE_DEBUG("bta_av_adjust_seps_idx codec_type: %d", p_scb->codec_type);
  for (UINT8 i = 0; i < BTA_AV_MAX_SEPS; i++) {
    BTA_AV_TRACE_DEBUG("av_handle: %d codec_type: %d", p_scb->seps[i].av_handle,
                       p_scb->seps[i].codec_type);
    if (p_scb->seps[i].av_handle && p_scb->seps[i].codec_type == p_scb->codec_type) {
      p_scb->sep_idx = i;
      p_scb->avdt_handle = p_scb->seps[i].av_handle;
      return;
    }
  }
}

bool Eligible(const tBTA_AV_SCB* p_scb, UINT8 i) {
  const tAVDT_SEP_INFO& s = p_scb->sep_info[i];
  return !s.in_use && s.tsep == AVDT_TSEP_SNK && s.media_type == p_scb->media_type;
}

// Asks the capabilities of the first eligible peer SEP from sep_info_idx.
void GetCaps(tBTA_AV_SCB* p_scb) {
  while (p_scb->sep_info_idx < p_scb->num_seps && p_scb->sep_info_idx < BTA_AV_NUM_SEPS &&
         !Eligible(p_scb, p_scb->sep_info_idx))
    p_scb->sep_info_idx++;
  if (p_scb->sep_info_idx >= p_scb->num_seps || p_scb->sep_info_idx >= BTA_AV_NUM_SEPS) {
    bta_av_post_scb(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
    return;
  }
  if (!p_scb->p_cap) p_scb->p_cap = (tAVDT_CFG*)GKI_getbuf(sizeof(tAVDT_CFG));
  if (!p_scb->p_cap) {
    bta_av_post_scb(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
    return;
  }
  memset(p_scb->p_cap, 0, sizeof(tAVDT_CFG));
  const UINT8 seid = p_scb->sep_info[p_scb->sep_info_idx].seid;
  if (p_scb->avdt_version >= 0x0103)
    AVDT_GetAllCapReq(p_scb->peer_addr, seid, p_scb->p_cap, bta_av_dt_cback[p_scb->hdi]);
  else
    AVDT_GetCapReq(p_scb->peer_addr, seid, p_scb->p_cap, bta_av_dt_cback[p_scb->hdi]);
}

void FreeCap(tBTA_AV_SCB* p_scb) {
  if (p_scb->p_cap) GKI_freebuf(p_scb->p_cap);
  p_scb->p_cap = nullptr;
}

void FreeDisc(tSDP_DISC_DB** pp) {
  if (*pp) GKI_freebuf(*pp);
  *pp = nullptr;
}

void FlushQueue(tBTA_AV_SCB* p_scb) {
  while (void* p = GKI_dequeue(&p_scb->q_info.a2d)) GKI_freebuf(p);
}

void PostStop(tBTA_AV_SCB* p_scb, UINT8 suspend, UINT8 flush) {
  auto* p = (tBTA_AV_API_STOP*)GKI_getbuf(sizeof(tBTA_AV_API_STOP));
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_AV_AP_STOP_EVT;
  p->hdr.layer_specific = p_scb->hndl;
  p->suspend = suspend;
  p->flush = flush;
  bta_sys_sendmsg(p);
}

void StartEvt(tBTA_AV_SCB* p_scb, UINT8 status, UINT8 initiator, UINT8 suspending) {
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  e.start = {p_scb->chnl, p_scb->hndl, status, initiator, suspending};
  Cback(BTA_AV_START_EVT, &e);
}

void SimpleEvt(UINT8 event, tBTA_AV_SCB* p_scb, UINT8 b2, UINT8 b3) {
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  e.suspend = {p_scb->chnl, p_scb->hndl, b2, b3};
  Cback(event, &e);
}

void ReconfigEvt(tBTA_AV_SCB* p_scb, UINT8 status) {
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  e.reconfig = {p_scb->chnl, p_scb->hndl, status};
  Cback(BTA_AV_RECONFIG_EVT, &e);
}

void a2d_sdp_cback(BOOLEAN found, tA2D_Service* p_service) {
  tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(bta_av_cb.hndl);
  auto* p = (tBTA_AV_SDP_RES*)GKI_getbuf(sizeof(tBTA_AV_SDP_RES));
  if (p) {
    memset(p, 0, sizeof(*p));
    p->hdr.event = found ? BTA_AV_SDP_DISC_OK_EVT : BTA_AV_SDP_DISC_FAIL_EVT;
    p->hdr.layer_specific = bta_av_cb.hndl;
    bta_sys_sendmsg(p);
  }
  if (p_scb) p_scb->avdt_version = (found && p_service) ? p_service->avdt_version : 0;
}

// ---- Opening and closing ----

void bta_av_cleanup(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  BTA_AV_TRACE_DEBUG("bta_av_cleanup");
  FreeCap(p_scb);
  FreeDisc(&p_scb->p_disc_db);
  p_scb->cur_psc_mask = 0;
  p_scb->avdt_version = 0;
  p_scb->open_status = 0;
  p_scb->started = FALSE;
  p_scb->cong = FALSE;
  p_scb->role = 0;
  p_scb->wait = 0;
  p_scb->num_disc_snks = 0;
  bta_sys_stop_timer(&p_scb->timer);
  if (p_scb->deregistering) {
    for (auto& s : p_scb->seps) {
      if (s.av_handle) AVDT_RemoveStream(s.av_handle);
      s.av_handle = 0;
    }
    BT_HDR h;
    memset(&h, 0, sizeof(h));
    h.layer_specific = p_scb->hndl;
    bta_av_dereg_comp((tBTA_AV_DATA*)&h);
  } else {
    BD_ADDR addr;
    memcpy(addr, p_scb->peer_addr, BD_ADDR_LEN);
    ConnChg(p_scb, addr, FALSE);
  }
}

void bta_av_free_sdb(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  FreeDisc(&p_scb->p_disc_db);
}

void bta_av_config_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  tBTA_AV_STR_MSG* m = &p_data->str_msg;
  const tAVDT_CFG* p_evt_cfg = &m->cfg;
  p_scb->avdt_label = m->msg.label;
  memcpy(p_scb->cfg.codec_info, p_evt_cfg->codec_info, AVDT_CODEC_SIZE);
  p_scb->codec_type = p_evt_cfg->codec_info[2];
  SaveAddr(p_scb, m->bd_addr);
  p_scb->coll_mask = 0;
  bta_sys_stop_timer(&bta_av_cb.acp_sig_tmr);
  const UINT16 local = p_scb->cfg.psc_mask, peer = p_evt_cfg->psc_mask;
  const UINT16 both = (local | peer) & 0xFF;
  if (p_evt_cfg->num_codec && (both == local || both == (local & ~AVDT_PSC_DELAY_RPT))) {
    p_scb->sep_info[0] = {FALSE, m->msg.int_seid, p_scb->media_type, AVDT_TSEP_SNK};
    p_scb->role |= BTA_AV_ROLE_AD_ACP;
    p_scb->cur_psc_mask = peer;
    p_scb->num_seps = 1;
    p_scb->sep_info_idx = 0;
    BTA_AV_TRACE_DEBUG("bta_av_config_ind: SEID: %d use_rc: %d cur_psc_mask:0x%x", m->msg.int_seid,
                       p_scb->use_rc, p_scb->cur_psc_mask);
    tAVDT_CFG cfg = *p_evt_cfg;
    p_scb->p_cos->setcfg(p_scb->hndl, p_scb->codec_type, cfg.codec_info, m->msg.int_seid,
                         p_scb->peer_addr, cfg.num_protect, cfg.protect_info);
  } else {
    auto* p = (tBTA_AV_CI_SETCONFIG*)GKI_getbuf(sizeof(tBTA_AV_CI_SETCONFIG));
    if (!p) return;
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_AV_CI_SETCONFIG_FAIL_EVT;
    p->hdr.layer_specific = p_scb->hndl;
    p->err_code = AVDT_ERR_UNSUP_CFG;
    bta_sys_sendmsg(p);
  }
}

void bta_av_setconfig_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  tBTA_AV_CI_SETCONFIG* ci = &p_data->ci_setconfig;
  AdjustSepsIdx(p_scb);
  BTA_AV_TRACE_DEBUG("bta_av_setconfig_rsp: sep_idx: %d cur_psc_mask:0x%x", p_scb->sep_idx,
                     p_scb->cur_psc_mask);
  AVDT_ConfigRsp(p_scb->avdt_handle, p_scb->avdt_label, ci->err_code, ci->category);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  if (ci->err_code != 0) return;
  p_scb->wait = BTA_AV_WAIT_ACP_CAPS_ON;
  if (ci->recfg_needed) p_scb->role |= BTA_AV_ROLE_SUSPEND_OPT;
  UINT8 num = ci->num_seid + 1;
  if (num > BTA_AV_NUM_SEPS) num = BTA_AV_NUM_SEPS;
  BTA_AV_TRACE_DEBUG("bta_av_setconfig_rsp recfg_needed:%d role:x%x num:%d", ci->recfg_needed,
                     p_scb->role, num);
  p_scb->num_seps = num;
  if (p_scb->cur_psc_mask & AVDT_PSC_DELAY_RPT) p_scb->avdt_version = 0x0103;
  if (p_scb->codec_type != 0 && num <= 1) {
    bta_av_discover_req(p_scb, nullptr);
    return;
  }
  p_scb->p_cos->disc_res(p_scb->hndl, num, num, p_scb->peer_addr);
  for (UINT8 i = 1; i < num && ci->p_seid; i++) {
    p_scb->sep_info[i] = {FALSE, ci->p_seid[i - 1], p_scb->media_type, AVDT_TSEP_SNK};
    BTA_AV_TRACE_DEBUG("sep_info[%d] SEID: %d", i, ci->p_seid[i - 1]);
  }
  GetCaps(p_scb);
}

void bta_av_str_opened(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->l2c_cid = AVDT_GetL2CapChannel(p_scb->avdt_handle);
  ConnChg(p_scb, p_data->str_msg.bd_addr, TRUE);
  p_scb->cong = TRUE;
  const UINT16 peer_mtu = p_data->str_msg.msg.peer_mtu;
  p_scb->stream_mtu = peer_mtu > 12 ? peer_mtu - 12 : 0;
  UINT16 mtu = bta_av_chk_mtu(p_scb);
  if (mtu == 0 || mtu > p_scb->stream_mtu) mtu = p_scb->stream_mtu;
  BTA_AV_TRACE_DEBUG("bta_av_str_opened l2c_cid: 0x%x stream_mtu: %d mtu: %d", p_scb->l2c_cid,
                     p_scb->stream_mtu, mtu);
  L2CA_SetTxPriority(p_scb->l2c_cid, L2CAP_CHNL_PRIORITY_HIGH);
  L2CA_SetChnlFlushability(p_scb->l2c_cid, TRUE);
  bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  memset(&p_scb->q_info, 0, sizeof(p_scb->q_info));
  p_scb->l2c_bufs = 0;
  p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, mtu);
  // Two or more sinks: a new one starts at once when another is streaming.
  UINT8 starting = FALSE;
  if (p_scb->chnl == BTA_AV_CHNL_AUDIO && !(p_scb->role & BTA_AV_ROLE_AD_ACP) &&
      bta_av_cb.audio_open_cnt >= 2) {
    for (tBTA_AV_SCB* p : bta_av_cb.p_scb) {
      if (!p || p->chnl != BTA_AV_CHNL_AUDIO || !p->co_started) continue;
      starting = TRUE;
      if (p->co_started != bta_av_cb.audio_open_cnt) {
        p->co_started = bta_av_cb.audio_open_cnt;
        L2CA_SetFlushTimeout(p->peer_addr,
                             p_bta_av_cfg->p_audio_flush_to[bta_av_cb.audio_open_cnt - 1]);
      }
    }
  }
  UINT8 edr = 0;
  if (const UINT8* f = BTM_ReadRemoteFeatures(p_scb->peer_addr)) {
    if (f[3] & 0x02) edr |= 0x01;
    if (f[3] & 0x04) edr |= 0x02;
  }
  bta_ar_avdt_conn(BTA_ID_AV, p_scb->peer_addr);
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  e.open.chnl = p_scb->chnl;
  e.open.hndl = p_scb->hndl;
  memcpy(e.open.bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
  e.open.status = BTA_AV_SUCCESS;
  e.open.starting = starting;
  e.open.edr = edr;
  Cback(BTA_AV_OPEN_EVT, &e);
  if (starting) bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, nullptr);
}

void bta_av_do_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  if (p_scb->co_started) bta_av_str_stopped(p_scb, nullptr);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  p_scb->started = FALSE;
  L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_CHANS_ALL);
  AVDT_CloseReq(p_scb->avdt_handle);
  bta_av_start_str_timer(p_scb, BTA_AV_API_CLOSE_EVT, BTA_AV_CLOSE_REQ_TIME_MS);
}

void bta_av_disconnect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  BTA_AV_TRACE_DEBUG("bta_av_disconnect_req conn_lcb: 0x%x", bta_av_cb.conn_lcb);
  bta_sys_stop_timer(&bta_av_cb.sig_tmr);
  bta_sys_stop_timer(&p_scb->timer);
  if (bta_av_cb.conn_lcb) {
    if (tBTA_AV_RCB* p_rcb = bta_av_get_rcb_by_shdl(p_scb->hdi + 1)) bta_av_del_rc(p_rcb);
    AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]);
  } else {
    bta_av_ssm_execute(p_scb, BTA_AV_AVDT_DISCONNECT_EVT, nullptr);
  }
}

void bta_av_sdp_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (!p_scb->open_status) p_scb->open_status = BTA_AV_FAIL_SDP;
  FreeDisc(&p_scb->p_disc_db);
  bta_av_str_closed(p_scb, p_data);
}

void bta_av_disc_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->num_seps = p_data->str_msg.msg.num_seps;
  if (p_scb->num_seps > BTA_AV_NUM_SEPS) p_scb->num_seps = BTA_AV_NUM_SEPS;
  UINT8 count = 0;
  for (UINT8 i = 0; i < p_scb->num_seps; i++)
    if (Eligible(p_scb, i)) count++;
  p_scb->p_cos->disc_res(p_scb->hndl, p_scb->num_seps, count, p_data->str_msg.bd_addr);
  p_scb->num_disc_snks = count;
  if (p_scb->num_seps == 0) {
    bta_av_post_scb(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
    return;
  }
  p_scb->sep_info_idx = 0;
  GetCaps(p_scb);
}

void bta_av_disc_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->num_seps = p_data->str_msg.msg.num_seps;
  if (p_scb->num_seps > BTA_AV_NUM_SEPS) p_scb->num_seps = BTA_AV_NUM_SEPS;
  UINT8 count = 0;
  for (UINT8 i = 0; i < p_scb->num_seps; i++) {
    tAVDT_SEP_INFO& s = p_scb->sep_info[i];
    if (s.tsep == AVDT_TSEP_SNK && s.media_type == p_scb->media_type) {
      s.in_use = FALSE;
      count++;
    }
  }
  p_scb->p_cos->disc_res(p_scb->hndl, p_scb->num_seps, count, p_data->str_msg.bd_addr);
  p_scb->num_disc_snks = count;
  p_scb->sep_info_idx = 0;
  GetCaps(p_scb);
}

void bta_av_open_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->open_status = BTA_AV_FAIL_STREAM;
  bta_av_cco_close(p_scb, p_data);
  AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]);
}

void bta_av_getcap_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  if (!p_scb->p_cap) return;
  tAVDT_CFG cfg = p_scb->cfg;
  cfg.num_codec = 1;
  memcpy(cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
  cfg.num_protect = p_scb->p_cap->num_protect;
  memcpy(cfg.protect_info, p_scb->p_cap->protect_info, AVDT_PROTECT_SIZE);
  BTA_AV_TRACE_DEBUG("num_codec %d", p_scb->p_cap->num_codec);
  BTA_AV_TRACE_DEBUG("media type x%x, x%x", p_scb->media_type, p_scb->p_cap->codec_info[1] >> 4);
  BTA_AV_TRACE_DEBUG("mux x%x, x%x", cfg.mux_mask, p_scb->p_cap->mux_mask);
  const UINT8 seid = p_scb->sep_info[p_scb->sep_info_idx].seid;
  if (p_scb->p_cap->num_codec && (p_scb->p_cap->codec_info[1] >> 4) == p_scb->media_type &&
      p_scb->p_cos->getcfg(p_scb->hndl, p_scb->p_cap->codec_info[2], cfg.codec_info,
                           &p_scb->sep_info_idx, seid, &cfg.num_protect, cfg.protect_info) == 0) {
    cfg.mux_mask &= p_scb->p_cap->mux_mask;
    BTA_AV_TRACE_DEBUG("mux_mask used x%x", cfg.mux_mask);
    p_scb->codec_type = cfg.codec_info[2];
    p_scb->cfg = cfg;
    AdjustSepsIdx(p_scb);
    cfg.psc_mask &= p_scb->p_cap->psc_mask;
    p_scb->cur_psc_mask = cfg.psc_mask;
    AVDT_OpenReq(p_scb->seps[p_scb->sep_idx].av_handle, p_scb->peer_addr,
                 p_scb->sep_info[p_scb->sep_info_idx].seid, &cfg);
    if (!bta_av_is_rcfg_sst(p_scb)) FreeCap(p_scb);
  } else {
    p_scb->sep_info_idx++;
    GetCaps(p_scb);
  }
}

void bta_av_setconfig_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  BTA_AV_TRACE_DEBUG("bta_av_setconfig_rej");
  AVDT_ConfigRsp(p_data->str_msg.handle, p_data->str_msg.msg.label, AVDT_ERR_BAD_STATE, 0);
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  memcpy(e.reject.bd_addr, p_data->str_msg.bd_addr, BD_ADDR_LEN);
  e.reject.hndl = p_scb->hndl;
  Cback(BTA_AV_REJECT_EVT, &e);
}

void bta_av_conn_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->open_status = BTA_AV_FAIL_STREAM;
  bta_av_str_closed(p_scb, p_data);
}

void bta_av_save_caps(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  BTA_AV_TRACE_DEBUG("bta_av_save_caps num_seps:%d sep_info_idx:%d wait:x%x", p_scb->num_seps,
                     p_scb->sep_info_idx, p_scb->wait);
  if (p_scb->p_cap && p_scb->sep_info_idx < BTA_AV_NUM_SEPS) {
    tAVDT_CFG cap = *p_scb->p_cap;
    p_scb->p_cos->getcfg(p_scb->hndl, cap.codec_info[2], cap.codec_info, &p_scb->sep_info_idx,
                         p_scb->sep_info[p_scb->sep_info_idx].seid, &cap.num_protect,
                         cap.protect_info);
  }
  p_scb->sep_info_idx++;
  if (p_scb->sep_info_idx >= p_scb->num_seps) {
    const UINT8 old_wait = p_scb->wait;
    p_scb->wait &= ~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED);
    p_scb->sep_info_idx = 0;
    if (old_wait & BTA_AV_WAIT_ACP_CAPS_STARTED) bta_av_start_ok(p_scb, nullptr);
  } else {
    GetCaps(p_scb);
  }
}

void bta_av_open_at_inc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  memcpy(&p_scb->open_api, &p_data->api_open, sizeof(tBTA_AV_API_OPEN));
  if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
    p_scb->coll_mask |= BTA_AV_COLL_API_CALLED;
    return;
  }
  p_scb->coll_mask = 0;
  bta_av_set_scb_sst_init(p_scb);
  auto* p = (tBTA_AV_API_OPEN*)GKI_getbuf(sizeof(tBTA_AV_API_OPEN));
  if (!p) return;
  memcpy(p, &p_scb->open_api, sizeof(*p));
  bta_sys_sendmsg(p);
}

// ---- Starting, stopping, suspending ----

void bta_av_do_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  BTA_AV_TRACE_DEBUG("bta_av_do_start sco_occupied:%d, role:x%x, started:%d",
                     bta_av_cb.sco_occupied, p_scb->role, p_scb->started);
  if (bta_av_cb.sco_occupied) {
    bta_av_start_failed(p_scb, p_data);
    return;
  }
  UINT8 role = BTM_ROLE_SLAVE;
  BTM_GetRole(p_scb->peer_addr, &role);
  bta_sys_clear_policy(BTA_ID_AV, role == BTM_ROLE_MASTER ? 0x05 : 0x04, p_scb->peer_addr);
  if (!p_scb->started && !(p_scb->role & BTA_AV_ROLE_START_INT)) {
    p_scb->role |= BTA_AV_ROLE_START_INT;
    bta_sys_busy(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
    AVDT_StartReq(&p_scb->avdt_handle, 1);
  } else {
    bta_av_start_ok(p_scb, nullptr);
  }
  BTA_AV_TRACE_DEBUG("role:x%x", p_scb->role);
}

void bta_av_data_path(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  if (p_scb->cong) return;
  p_scb->l2c_bufs = (UINT8)L2CA_FlushChannel(p_scb->l2c_cid, 0);
  bool from_queue = true;
  auto* p_buf = (BT_HDR*)GKI_dequeue(&p_scb->q_info.a2d);
  UINT32 timestamp = 0;
  if (p_buf) {
    memcpy(&timestamp, p_buf + 1, sizeof(timestamp));
  } else {
    from_queue = false;
    UINT32 len = 0;
    p_buf = (BT_HDR*)p_scb->p_cos->data(p_scb->codec_type, &len, &timestamp);
    if (!p_buf) return;
    memcpy(p_buf + 1, &timestamp, sizeof(timestamp));
    bta_av_dup_audio_buf(p_scb, p_buf);
  }
  if (p_scb->l2c_bufs < BTA_AV_QUEUE_DATA_CHK_NUM) {
    AVDT_WriteReq(p_scb->avdt_handle, p_buf, timestamp, p_scb->codec_type | 0x60);
    p_scb->cong = TRUE;
  } else if (!from_queue) {
    GKI_enqueue(&p_scb->q_info.a2d, p_buf);
  } else if (p_scb->q_info.a2d.count < 3) {
    GKI_enqueue_head(&p_scb->q_info.a2d, p_buf);
  } else {
    bta_av_co_audio_drop(p_scb->hndl);
    GKI_freebuf(p_buf);
  }
}

void bta_av_clr_cong(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  if (p_scb->co_started) p_scb->cong = FALSE;
}

void bta_av_suspend_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  BTA_AV_TRACE_DEBUG("bta_av_suspend_cfm:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  const UINT8 err = p_data ? p_data->str_msg.msg.err_code : 0;
  if (err)
    p_scb->suspend_sup = FALSE;
  else
    p_scb->started = FALSE;
  if (p_scb->role & BTA_AV_ROLE_SUSPEND) {
    p_scb->role &= ~BTA_AV_ROLE_SUSPEND;
    p_scb->cong = FALSE;
  }
  bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
  bta_sys_set_policy(BTA_ID_AV, Policy(), p_scb->peer_addr);
  if (p_scb->co_started) {
    bta_av_stream_chg(p_scb, FALSE);
    p_scb->co_started = FALSE;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    L2CA_SetFlushTimeout(p_scb->peer_addr, 0xFFFF);
  }
  SimpleEvt(BTA_AV_SUSPEND_EVT, p_scb, p_data ? p_data->str_msg.initiator : 1, err ? 1 : 0);
}

// ---- Reconfiguration ----

void bta_av_reconfig(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  tBTA_AV_API_RCFG* r = &p_data->api_reconfig;
  BTA_AV_TRACE_DEBUG("bta_av_reconfig r:%d, s:%d idx: %d (o:%d)", p_scb->recfg_sup,
                     p_scb->suspend_sup, r->sep_info_idx, p_scb->sep_info_idx);
  p_scb->num_recfg = 0;
  if (!p_scb->p_cap) p_scb->p_cap = (tAVDT_CFG*)GKI_getbuf(sizeof(tAVDT_CFG));
  if (!p_scb->p_cap) {
    ReconfigEvt(p_scb, BTA_AV_FAIL_RESOURCES);
    bta_av_post_scb(p_scb, BTA_AV_SDP_DISC_OK_EVT);
    return;
  }
  bta_sys_stop_timer(&p_scb->timer);
  *p_scb->p_cap = p_scb->cfg;
  const UINT8 n = r->num_protect < AVDT_PROTECT_SIZE ? r->num_protect : AVDT_PROTECT_SIZE;
  p_scb->p_cap->num_protect = n;
  memcpy(p_scb->p_cap->codec_info, r->codec_info, AVDT_CODEC_SIZE);
  if (r->p_protect_info && n) memcpy(p_scb->p_cap->protect_info, r->p_protect_info, n);
  p_scb->rcfg_idx = r->sep_info_idx;
  p_scb->p_cap->psc_mask = p_scb->cur_psc_mask;
  if (p_scb->rcfg_idx == p_scb->sep_info_idx && r->suspend && p_scb->recfg_sup &&
      p_scb->suspend_sup) {
    if (p_scb->started) {
      tBTA_AV_API_STOP stop;
      memset(&stop, 0, sizeof(stop));
      stop.suspend = TRUE;
      bta_av_str_stopped(p_scb, (tBTA_AV_DATA*)&stop);
    } else {
      BTA_AV_TRACE_DEBUG("Reconfig");
      AVDT_ReconfigReq(p_scb->avdt_handle, p_scb->p_cap);
    }
  } else {
    BTA_AV_TRACE_DEBUG("close/open num_protect: %d", n);
    if (p_scb->started) bta_av_str_stopped(p_scb, nullptr);
    p_scb->started = FALSE;
    L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_CHANS_ALL);
    AVDT_CloseReq(p_scb->avdt_handle);
  }
}

void bta_av_suspend_cont(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const UINT8 err = p_data->str_msg.msg.err_code;
  p_scb->started = FALSE;
  p_scb->cong = FALSE;
  if (err == 0) {
    BTA_AV_TRACE_DEBUG("bta_av_suspend_cont calling AVDT_ReconfigReq");
    if (p_scb->p_cap) {
      p_scb->p_cap->psc_mask = p_scb->cur_psc_mask;
      AVDT_ReconfigReq(p_scb->avdt_handle, p_scb->p_cap);
    }
  } else if (err == AVDT_ERR_CONNECT) {
    ReconfigEvt(p_scb, BTA_AV_FAIL);
    bta_av_post_scb(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
  } else {
    BTA_AV_TRACE_ERROR("suspend rejected, try close");
    p_scb->suspend_sup = FALSE;
    L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_CHANS_ALL);
    AVDT_CloseReq(p_scb->avdt_handle);
  }
}

void bta_av_rcfg_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (p_data->str_msg.msg.err_code == 0) {
    bta_av_post_scb(p_scb, BTA_AV_STR_OPEN_OK_EVT);
    return;
  }
  BTA_AV_TRACE_ERROR("reconfig rejected, try close");
  p_scb->recfg_sup = FALSE;
  L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_CHANS_ALL);
  AVDT_CloseReq(p_scb->avdt_handle);
}

void bta_av_rcfg_str_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->l2c_cid = AVDT_GetL2CapChannel(p_scb->avdt_handle);
  BTA_AV_TRACE_DEBUG("bta_av_rcfg_str_ok: l2c_cid: %d", p_scb->l2c_cid);
  bta_av_st_rc_timer(p_scb, p_data);
  FreeCap(p_scb);
  p_scb->role &= ~(BTA_AV_ROLE_SUSPEND_OPT | BTA_AV_ROLE_AD_ACP);
  ReconfigEvt(p_scb, BTA_AV_SUCCESS);
}

void bta_av_rcfg_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  BTA_AV_TRACE_DEBUG("bta_av_rcfg_failed num_recfg: %d, conn_lcb:0x%x", p_scb->num_recfg,
                     bta_av_cb.conn_lcb);
  if (p_scb->num_recfg > BTA_AV_RECONFIG_RETRY) {
    bta_av_cco_close(p_scb, p_data);
    ReconfigEvt(p_scb, BTA_AV_FAIL_STREAM);
    bta_av_post_scb(p_scb, BTA_AV_API_CLOSE_EVT);
    return;
  }
  p_scb->num_recfg++;
  if (bta_av_cb.conn_lcb)
    AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback[p_scb->hdi]);
  else
    bta_av_connect_req(p_scb, nullptr);
}

void bta_av_rcfg_connect(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->cong = FALSE;
  p_scb->num_recfg++;
  BTA_AV_TRACE_DEBUG("bta_av_rcfg_connect num_recfg: %d", p_scb->num_recfg);
  if (p_scb->num_recfg > BTA_AV_RECONFIG_RETRY)
    bta_av_rcfg_failed(p_scb, p_data);
  else
    AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
}

void bta_av_rcfg_discntd(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  BTA_AV_TRACE_DEBUG("bta_av_rcfg_discntd num_recfg: %d", p_scb->num_recfg);
  p_scb->num_recfg++;
  if (p_scb->num_recfg <= BTA_AV_RECONFIG_RETRY) {
    AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
  } else {
    ReconfigEvt(p_scb, BTA_AV_FAIL_STREAM);
    bta_av_post_scb(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
  }
}

void bta_av_rcfg_open(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  BTA_AV_TRACE_DEBUG("bta_av_rcfg_open, num_disc_snks = %d", p_scb->num_disc_snks);
  if (p_scb->num_disc_snks == 0) {
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEPS,
                     bta_av_dt_cback[p_scb->hdi]);
    return;
  }
  if (!p_scb->p_cap) return;
  p_scb->codec_type = p_scb->p_cap->codec_info[2];
  memcpy(p_scb->cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
  AdjustSepsIdx(p_scb);
  p_scb->sep_info_idx = p_scb->rcfg_idx;
  AVDT_OpenReq(p_scb->avdt_handle, p_scb->peer_addr, p_scb->sep_info[p_scb->rcfg_idx].seid,
               p_scb->p_cap);
}

// ---- Content protection ----

void bta_av_security_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
    AVDT_SecurityReq(p_scb->avdt_handle, p_data->api_protect.p_data, p_data->api_protect.len);
}

void bta_av_security_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, p_data->api_protect.error_code,
                     p_data->api_protect.p_data, p_data->api_protect.len);
  else
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, nullptr, 0);
}

void bta_av_security_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->avdt_label = p_data->str_msg.msg.label;
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT) {
    tBTA_AV e;
    memset(&e, 0, sizeof(e));
    e.protect_req = {p_scb->chnl, p_scb->hndl, p_data->str_msg.msg.p_data, p_data->str_msg.msg.len,
                     0};
    Cback(BTA_AV_PROTECT_REQ_EVT, &e);
  } else {
    AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, nullptr, 0);
  }
}

void bta_av_security_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (!(bta_av_cb.features & BTA_AV_FEAT_PROTECT)) return;
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  e.protect_rsp = {p_scb->chnl, p_scb->hndl, p_data->str_msg.msg.p_data, p_data->str_msg.msg.len,
                   p_data->str_msg.msg.err_code};
  Cback(BTA_AV_PROTECT_RSP_EVT, &e);
}

void bta_av_security_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_BAD_STATE, nullptr, 0);
}

// ---- Remote control tied to the stream ----

void bta_av_set_use_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  p_scb->use_rc = TRUE;
}

void bta_av_open_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  BTA_AV_TRACE_DEBUG("bta_av_open_rc use_rc: %d, wait: x%x role:x%x", p_scb->use_rc, p_scb->wait,
                     p_scb->role);
  if ((p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) && p_scb->q_tag == BTA_AV_Q_TAG_START) {
    if (bta_av_link_role_ok(p_scb, 1)) {
      bta_av_cb.rs_idx = 0;
      tBTA_AV_DATA d;
      memset(&d, 0, sizeof(d));
      d.hdr.offset = BTA_AV_RS_OK;
      bta_av_start_ok(p_scb, &d);
    } else {
      BTA_AV_TRACE_ERROR("failed to start streaming for role management reasons!!");
      bta_sys_stop_timer(&p_scb->timer);
      p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
      bta_av_cb.rs_idx = 0;
      StartEvt(p_scb, BTA_AV_FAIL_ROLE, TRUE, FALSE);
    }
    return;
  }
  if (p_scb->use_rc || (p_scb->role & BTA_AV_ROLE_AD_ACP)) {
    if (bta_av_cb.disc == 0) {
      bta_av_rc_disc(p_scb->hdi + 1);
    } else if (p_scb->rc_handle == BTA_AV_RC_HANDLE_NONE) {
      if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS)
        p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
      else
        bta_av_start_str_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_OPEN_TIMER_MS);
    }
  } else if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE) {
    AVRC_Close(p_scb->rc_handle);
  }
}

void bta_av_switch_role(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  BTA_AV_TRACE_DEBUG("bta_av_switch_role wait:x%x", p_scb->wait);
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RETRY;
  p_scb->wait &= ~(BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START);
  UINT8 res;
  if (p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
    if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, 2)) {
      p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      return;
    }
    res = BTA_AV_RS_DONE;
  } else {
    res = BTA_AV_RS_FAIL;
  }
  if (bta_av_cb.rs_idx == p_scb->hdi + 1) bta_av_cb.rs_idx = 0;
  p_scb->q_tag = 0;
  p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_RETRY;
  tBTA_AV_API_OPEN open = p_scb->q_info.open;
  open.switch_res = res;
  bta_av_do_disc_a2d(p_scb, (tBTA_AV_DATA*)&open);
}

void bta_av_role_res(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  BTA_AV_TRACE_DEBUG("bta_av_role_res q_tag:%d, wait:x%x, role:x%x", p_scb->q_tag, p_scb->wait,
                     p_scb->role);
  if (p_scb->q_tag != BTA_AV_Q_TAG_START) return;
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_STARTED) {
    const UINT8 initiator = (p_scb->role & BTA_AV_ROLE_START_INT) ? 1 : 0;
    p_scb->role &= ~BTA_AV_ROLE_START_INT;
    p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
    if (p_data->role_res.hci_status == 0) {
      tBTA_AV_DATA d;
      memset(&d, 0, sizeof(d));
      d.hdr.offset = BTA_AV_RS_OK;
      bta_av_start_ok(p_scb, &d);
    } else {
      bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
      StartEvt(p_scb, BTA_AV_FAIL_ROLE, initiator, FALSE);
    }
  } else if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) {
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_FAILED;
  }
  BTA_AV_TRACE_DEBUG("wait:x%x, role:x%x", p_scb->wait, p_scb->role);
}

void bta_av_delay_co(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->p_cos->delay(p_scb->hndl, p_data->str_msg.msg.delay);
}

}  // namespace

// ---- Actions used from outside the table ----

void bta_av_do_disc_a2d(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  tBTA_AV_API_OPEN* o = &p_data->api_open;
  BTA_AV_TRACE_DEBUG("bta_av_do_disc_a2d use_rc: %d rs:%d, oc:%d", o->use_rc, o->switch_res,
                     bta_av_cb.audio_open_cnt);
  memcpy(&p_scb->open_api, o, sizeof(*o));
  bool ok_continue = false;
  switch (o->switch_res) {
    case BTA_AV_RS_NONE:
      if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, 2)) {
        memcpy(&p_scb->q_info.open, o, sizeof(*o));
        p_scb->q_tag = BTA_AV_Q_TAG_OPEN;
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      } else {
        ok_continue = true;
      }
      break;
    case BTA_AV_RS_OK:
      o = &p_scb->q_info.open;
      if (bta_av_link_role_ok(p_scb, 2))
        ok_continue = true;
      else
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
      break;
    case BTA_AV_RS_FAIL:
      p_scb->open_status = BTA_AV_FAIL_ROLE;
      bta_av_post_scb(p_scb, BTA_AV_SDP_DISC_FAIL_EVT);
      break;
    default:
      ok_continue = true;
      break;
  }
  BTA_AV_TRACE_DEBUG("ok_continue: %d wait:x%x, q_tag: %d", ok_continue, p_scb->wait, p_scb->q_tag);
  if (!ok_continue) return;
  p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
  if (p_scb->wait & BTA_AV_WAIT_CHECK_RC) {
    p_scb->wait &= ~BTA_AV_WAIT_CHECK_RC;
    bta_av_start_str_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_OPEN_TIMER_MS);
  }
  if (bta_av_cb.features & BTA_AV_FEAT_MASTER) {
    L2CA_SetDesireRole(0x40);
    if (bta_av_cb.audio_open_cnt == 1) bta_sys_clear_default_policy(BTA_ID_AV, 0x01);
  }
  SaveAddr(p_scb, o->bd_addr);
  p_scb->sec_mask = o->sec_mask;
  p_scb->use_rc = o->use_rc;
  bta_sys_app_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  if (!p_scb->p_disc_db) p_scb->p_disc_db = (tSDP_DISC_DB*)GKI_getbuf(BTA_AV_DISC_BUF_SIZE);
  tA2D_SDP_DB_PARAMS db = {BTA_AV_DISC_BUF_SIZE, 3, p_scb->p_disc_db, (UINT16*)kA2dAttrs};
  if (p_scb->p_disc_db &&
      A2D_FindService(0x110B, p_scb->peer_addr, &db, a2d_sdp_cback) == A2D_SUCCESS) {
    bta_av_cb.hndl = p_scb->hndl;
  } else {
    p_scb->avdt_version = 0;
    bta_av_post_scb(p_scb, BTA_AV_SDP_DISC_FAIL_EVT);
  }
}

void bta_av_connect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  FreeDisc(&p_scb->p_disc_db);
  if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
    BTA_AV_TRACE_DEBUG("bta_av_connect_req: coll_mask = 0x%2X", p_scb->coll_mask);
    return;
  }
  AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback[p_scb->hdi]);
}

void bta_av_discover_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEPS, bta_av_dt_cback[p_scb->hdi]);
}

void bta_av_cco_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_chk_mtu(p_scb));
}

void bta_av_str_closed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  bta_sys_set_policy(BTA_ID_AV, Policy(), p_scb->peer_addr);
  if (bta_av_cb.audio_open_cnt < 2) L2CA_SetDesireRole(0x80);
  tBTA_AV e;
  memset(&e, 0, sizeof(e));
  if (p_scb->open_status) {
    bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    e.open.chnl = p_scb->chnl;
    e.open.hndl = p_scb->hndl;
    memcpy(e.open.bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
    e.open.status = p_scb->open_status;
    bta_av_cleanup(p_scb, p_data);
    Cback(BTA_AV_OPEN_EVT, &e);
    // The stream block may be gone after a completed deregistration.
    if (bta_av_hndl_to_scb(e.open.hndl) == p_scb) p_scb->open_status = 0;
    return;
  }
  if (p_scb->co_started) bta_av_str_stopped(p_scb, nullptr);
  bta_av_cco_close(p_scb, p_data);
  bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  e.close.chnl = p_scb->chnl;
  e.close.hndl = p_scb->hndl;
  bta_av_cleanup(p_scb, p_data);
  Cback(BTA_AV_CLOSE_EVT, &e);
}

void bta_av_st_rc_timer(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  BTA_AV_TRACE_DEBUG("bta_av_st_rc_timer rc_handle:%d, use_rc: %d", p_scb->rc_handle,
                     p_scb->use_rc);
  if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE) return;
  if (!p_scb->use_rc && !(p_scb->role & BTA_AV_ROLE_AD_ACP)) return;
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS)
    p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
  else
    bta_av_start_str_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_OPEN_TIMER_MS);
}

void bta_av_start_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  if (!p_scb->started && !p_scb->co_started) {
    bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
    StartEvt(p_scb, BTA_AV_FAIL, TRUE, FALSE);
  }
  bta_sys_set_policy(BTA_ID_AV, 0x05, p_scb->peer_addr);
  p_scb->sco_suspend = FALSE;
}

void bta_av_start_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  BTA_AV_TRACE_DEBUG("bta_av_start_ok wait:x%x, role:x%x", p_scb->wait, p_scb->role);
  p_scb->sco_suspend = FALSE;
  UINT16 rs = p_data ? p_data->hdr.offset : 0;
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_FAILED) {
    p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_FAILED;
    rs = BTA_AV_RS_FAIL;
  }
  p_scb->started = TRUE;
  BTA_AV_TRACE_DEBUG("wait:x%x", p_scb->wait);
  const UINT8 initiator = (p_scb->role & BTA_AV_ROLE_START_INT) ? 1 : 0;
  if (rs) {
    p_scb->wait &= ~BTA_AV_WAIT_ROLE_SW_BITS;
    if (rs == BTA_AV_RS_FAIL) {
      bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
      StartEvt(p_scb, BTA_AV_FAIL_ROLE, initiator, FALSE);
      return;
    }
  }
  if (!bta_av_link_role_ok(p_scb, 1)) p_scb->q_tag = BTA_AV_Q_TAG_START;
  if (p_scb->wait & (BTA_AV_WAIT_ROLE_SW_RES_START | BTA_AV_WAIT_ROLE_SW_RES_OPEN)) {
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_STARTED;
    p_scb->q_tag = BTA_AV_Q_TAG_START;
  }
  if (p_scb->wait & BTA_AV_WAIT_ACP_CAPS_ON) p_scb->wait |= BTA_AV_WAIT_ACP_CAPS_STARTED;
  if (p_scb->wait) {
    BTA_AV_TRACE_DEBUG("wait:x%x q_tag:%d- not started", p_scb->wait, p_scb->q_tag);
    return;
  }
  bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_sys_busy(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
  UINT16 flush_to;
  if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
    p_scb->co_started = bta_av_cb.audio_open_cnt;
    flush_to =
        p_bta_av_cfg->p_audio_flush_to[bta_av_cb.audio_open_cnt ? bta_av_cb.audio_open_cnt - 1 : 0];
  } else {
    flush_to = p_bta_av_cfg->video_flush_to;
  }
  L2CA_SetFlushTimeout(p_scb->peer_addr, flush_to);
  p_scb->cong = FALSE;
  const UINT8 suspending =
      !initiator && (p_scb->role & BTA_AV_ROLE_AD_ACP) && (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT);
  if (!suspending) {
    p_scb->q_tag = BTA_AV_Q_TAG_STREAM;
    bta_av_stream_chg(p_scb, TRUE);
  }
  p_scb->role &= ~(BTA_AV_ROLE_START_INT | BTA_AV_ROLE_SUSPEND_OPT | BTA_AV_ROLE_AD_ACP);
  p_scb->p_cos->start(p_scb->hndl, p_scb->codec_type);
  p_scb->co_started = TRUE;
  BTA_AV_TRACE_DEBUG("bta_av_start_ok suspending: %d, role:x%x", suspending, p_scb->role);
  StartEvt(p_scb, BTA_AV_SUCCESS, initiator, suspending);
  if (suspending) {
    p_scb->cong = TRUE;
    p_scb->role |= BTA_AV_ROLE_SUSPEND;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    p_scb->co_started = FALSE;
    PostStop(p_scb, TRUE, FALSE);
  }
}

void bta_av_str_stopped(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  BTA_AV_TRACE_DEBUG("bta_av_str_stopped:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  bta_sys_idle(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
  bta_sys_set_policy(BTA_ID_AV, Policy(), p_scb->peer_addr);
  if (p_scb->co_started) {
    bta_av_stream_chg(p_scb, FALSE);
    p_scb->co_started = FALSE;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    L2CA_SetFlushTimeout(p_scb->peer_addr, 0xFFFF);
  }
  if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
    FlushQueue(p_scb);
    if (p_data && p_data->api_stop.flush) L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_CHANS_ALL);
  }
  if (p_data && p_data->api_stop.suspend) {
    BTA_AV_TRACE_DEBUG("suspending: %d, sup:%d", p_scb->started, p_scb->suspend_sup);
    if (p_scb->started && p_scb->suspend_sup) {
      p_scb->l2c_bufs = 0;
      p_scb->started = FALSE;
      AVDT_SuspendReq(&p_scb->avdt_handle, 1);
    } else {
      SimpleEvt(BTA_AV_SUSPEND_EVT, p_scb, 1, 0);
    }
  } else {
    SimpleEvt(BTA_AV_STOP_EVT, p_scb, 0, 0);
  }
}

void bta_av_chk_2nd_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  if (p_scb->chnl != BTA_AV_CHNL_AUDIO || (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT) ||
      bta_av_cb.audio_open_cnt < 2)
    return;
  bool new_started = false;
  for (tBTA_AV_SCB* p : bta_av_cb.p_scb) {
    if (!p || p == p_scb || p->chnl != BTA_AV_CHNL_AUDIO || !p->co_started) continue;
    if (!new_started) {
      bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, nullptr);
      new_started = true;
    }
    if (p->co_started != bta_av_cb.audio_open_cnt) {
      p->co_started = bta_av_cb.audio_open_cnt;
      L2CA_SetFlushTimeout(p->peer_addr,
                           p_bta_av_cfg->p_audio_flush_to[bta_av_cb.audio_open_cnt - 1]);
    }
  }
}

INT16 bta_av_get_queue_sz(UINT8 hdi) {
  tBTA_AV_SCB* p_scb = hdi < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[hdi] : nullptr;
  return p_scb ? (INT16)L2CA_FlushChannel(p_scb->l2c_cid, 0) : -1;
}

const tBTA_AV_ACT bta_av_a2d_action[] = {
    bta_av_do_disc_a2d,     bta_av_cleanup,      bta_av_free_sdb,       bta_av_config_ind,
    bta_av_disconnect_req,  bta_av_security_req, bta_av_security_rsp,   bta_av_setconfig_rsp,
    bta_av_st_rc_timer,     bta_av_str_opened,   bta_av_security_ind,   bta_av_security_cfm,
    bta_av_do_close,        bta_av_connect_req,  bta_av_sdp_failed,     bta_av_disc_results,
    bta_av_disc_res_as_acp, bta_av_open_failed,  bta_av_getcap_results, bta_av_setconfig_rej,
    bta_av_discover_req,    bta_av_conn_failed,  bta_av_do_start,       bta_av_str_stopped,
    bta_av_reconfig,        bta_av_data_path,    bta_av_start_ok,       bta_av_start_failed,
    bta_av_str_closed,      bta_av_clr_cong,     bta_av_suspend_cfm,    bta_av_rcfg_str_ok,
    bta_av_rcfg_failed,     bta_av_rcfg_connect, bta_av_rcfg_discntd,   bta_av_suspend_cont,
    bta_av_rcfg_cfm,        bta_av_rcfg_open,    bta_av_security_rej,   bta_av_open_rc,
    bta_av_chk_2nd_start,   bta_av_save_caps,    bta_av_set_use_rc,     bta_av_cco_close,
    bta_av_switch_role,     bta_av_role_res,     bta_av_delay_co,       bta_av_open_at_inc,
};
static_assert(sizeof(bta_av_a2d_action) / sizeof(bta_av_a2d_action[0]) == 48, "48 actions");
