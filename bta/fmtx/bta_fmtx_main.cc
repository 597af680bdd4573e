// FM transmitter module: requests, settings and the state machine on the
// stack task.
#include <string.h>

#include "bt_trace.h"
#include "bta_fmtx_int.h"

tBTA_FMTX_CB bta_fmtx_cb;

namespace {

tBTA_FMTX_SETTINGS bta_fmtx_cfg = {2000, 5000, 1000, 0, nullptr, 0x0001, 0};
const tBTA_SYS_REG bta_fmtx_reg = {bta_fmtx_hdl_event, nullptr};

#define STAY 0xFF
struct Row {
  UINT16 evt;
  tBTA_FMTX_ACTION act;
  UINT8 next;
};
const Row st_idle[] = {{BTA_FMTX_API_ENABLE_EVT, bta_fmtx_api_enable, BTA_FMTX_ACTIVE_ST}};
const Row st_active[] = {
    {0x2001, bta_fmtx_disable, BTA_FMTX_TXPG_ST},
    {0x2002, bta_fmtx_power, BTA_FMTX_TXPG_ST},
    {0x2003, bta_fmtx_set_freq, BTA_FMTX_TXPG_ST},
    {0x2004, bta_fmtx_do_cfg, BTA_FMTX_TXPG_ST},
    {0x2005, bta_fmtx_mute_act, BTA_FMTX_TXPG_ST},
    {0x2006, bta_fmtx_get_intf, BTA_FMTX_TXPG_ST},
    {0x2007, bta_fmtx_sch_chnl, BTA_FMTX_TXPG_ST},
    {0x2008, bta_fmtx_rds_init, BTA_FMTX_TXPG_ST},
    {0x2009, bta_fmtx_rds_upd, BTA_FMTX_TXPG_ST},
    {0x200A, bta_fmtx_raw_data, BTA_FMTX_TXPG_ST},
    {0x200B, bta_fmtx_abort, BTA_FMTX_ACTIVE_ST},
    {0x200C, bta_fmtx_chirp, BTA_FMTX_TXPG_ST},
    {0x200D, bta_fmtx_enable, BTA_FMTX_TXPG_ST},
    {0x2010, bta_fmtx_disable_cmpl, BTA_FMTX_IDLE_ST},
    {0x2013, bta_fmtx_intf_notif, BTA_FMTX_TXPG_ST},
    {0x2016, bta_fmtx_sch_chnl, BTA_FMTX_TXPG_ST},
    // An audio-detection interrupt is read out and reported.
    {0x2017, bta_fmtx_aud_detect, BTA_FMTX_TXPG_ST},
};
const Row st_txpg[] = {
    {0x2000, bta_fmtx_api_ignored, STAY},        {0x2001, bta_fmtx_q_evt, BTA_FMTX_QUEUE_ST},
    {0x2002, bta_fmtx_api_ignored, STAY},        {0x2003, bta_fmtx_q_evt, BTA_FMTX_QUEUE_ST},
    {0x2004, bta_fmtx_api_ignored, STAY},        {0x2005, bta_fmtx_api_ignored, STAY},
    {0x2006, bta_fmtx_q_evt, BTA_FMTX_QUEUE_ST}, {0x2007, bta_fmtx_q_evt, BTA_FMTX_QUEUE_ST},
    {0x2008, bta_fmtx_q_evt, BTA_FMTX_QUEUE_ST}, {0x2009, bta_fmtx_api_ignored, STAY},
    {0x200A, bta_fmtx_q_evt, BTA_FMTX_QUEUE_ST}, {0x200B, bta_fmtx_abort, STAY},
    {0x200E, bta_fmtx_vsc_cmpl, STAY},           {0x200F, bta_fmtx_int_cmpl, BTA_FMTX_ACTIVE_ST},
    {0x2011, bta_fmtx_flag_tout, STAY},          {0x2012, bta_fmtx_proc_intp, STAY},
    {0x2013, bta_fmtx_q_evt, BTA_FMTX_QUEUE_ST}, {0x2014, bta_fmtx_enable_cont, STAY},
    {0x2015, bta_fmtx_read_rssi, STAY},          {0x2016, bta_fmtx_q_evt, BTA_FMTX_QUEUE_ST},
};
const Row st_queue[] = {
    {0x2000, bta_fmtx_api_ignored, STAY},
    {0x2001, bta_fmtx_q_evt, STAY},
    {0x2002, bta_fmtx_api_ignored, STAY},
    {0x2003, bta_fmtx_api_ignored, STAY},
    {0x2004, bta_fmtx_api_ignored, STAY},
    {0x2005, bta_fmtx_api_ignored, STAY},
    {0x2006, bta_fmtx_api_ignored, STAY},
    {0x2007, bta_fmtx_api_ignored, STAY},
    {0x2008, bta_fmtx_api_ignored, STAY},
    {0x2009, bta_fmtx_api_ignored, STAY},
    {0x200B, bta_fmtx_abort, STAY},
    {0x200E, bta_fmtx_vsc_cmpl, STAY},
    {0x200F, bta_fmtx_next_inq, BTA_FMTX_ACTIVE_ST},
    {0x2011, bta_fmtx_flag_tout, STAY},
    {0x2012, bta_fmtx_proc_intp, STAY},
    {0x2013, bta_fmtx_get_intf, STAY},
    {0x2015, bta_fmtx_read_rssi, STAY},
    {0x2016, bta_fmtx_scan_timer, STAY},
};
struct Table {
  const Row* rows;
  size_t n;
};
#define TBL(t) \
  { t, sizeof(t) / sizeof(t[0]) }
const Table st_tbl[] = {TBL(st_idle), TBL(st_active), TBL(st_txpg), TBL(st_queue)};

tBTA_FMTX_MSG* get_msg(UINT16 event, UINT16 extra = 0) {
  tBTA_FMTX_MSG* p = (tBTA_FMTX_MSG*)GKI_getbuf((UINT16)(BTA_FMTX_MSG_SIZE + extra));
  if (!p) return nullptr;
  memset(p, 0, BTA_FMTX_MSG_SIZE + extra);
  p->hdr.event = event;
  return p;
}

void post(UINT16 event, UINT16 ls) {
  tBTA_FMTX_MSG* p = get_msg(event);
  if (!p) return;
  p->hdr.layer_specific = ls;
  bta_sys_sendmsg(p);
}

}  // namespace

tBTA_FMTX_SETTINGS* p_bta_fmtx_cfg = &bta_fmtx_cfg;
const UINT16 BTA_FMTX_LOW_BOUND[3] = {8810, 7600, 8750};
const UINT16 BTA_FMTX_HIGH_BOUND[3] = {10790, 9000, 10800};
const UINT16 BTA_FMTX_BW[3] = {5, 10, 20};

void bta_fmtx_sm_execute(BT_HDR* p) {
  UINT8 st = bta_fmtx_cb.state;
  if (st > BTA_FMTX_QUEUE_ST) return;
  const Table& t = st_tbl[st];
  for (size_t i = 0; i < t.n; i++) {
    if (t.rows[i].evt != p->event) continue;
    if (t.rows[i].next != STAY) bta_fmtx_cb.state = t.rows[i].next;
    if (bta_fmtx_cb.state != st)
      APPL_TRACE_DEBUG("BTA_FM State Change: [%d] -> [%d] after Event [0x%04x]", st,
                       bta_fmtx_cb.state, p->event);
    t.rows[i].act((tBTA_FMTX_MSG*)p);
    return;
  }
}

BOOLEAN bta_fmtx_hdl_event(BT_HDR* p) {
  bta_fmtx_sm_execute(p);
  return TRUE;
}

void bta_fmtx_post_msg(UINT16 event, const tBTA_FMTX_MSG* p_copy) {
  tBTA_FMTX_MSG* p = get_msg(event);
  if (!p) return;
  if (p_copy) memcpy(p, p_copy, BTA_FMTX_MSG_SIZE);
  p->hdr.event = event;
  bta_sys_sendmsg(p);
}

void bta_fmtx_api_ignored(tBTA_FMTX_MSG* p) {
  if (!bta_fmtx_cb.p_cback) return;
  tBTA_FMTX_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.status = BTA_FMTX_BUSY;
  bta_fmtx_cb.p_cback((UINT8)p->hdr.event, &info);
}

// ---- Requests ----

void BTA_FmtxEnable(tBTA_FMTX_CBACK* p_cback) {
  bta_sys_register(BTA_ID_FMTX, &bta_fmtx_reg);
  tBTA_FMTX_MSG* p = get_msg(BTA_FMTX_API_ENABLE_EVT);
  if (!p) return;
  memcpy(p->raw + sizeof(BT_HDR), &p_cback, sizeof(p_cback));
  bta_sys_sendmsg(p);
}

void BTA_FmtxDisable(void) {
  post(BTA_FMTX_API_DISABLE_EVT, 0);
}
void BTA_FmtxPower(UINT8 on) {
  post(BTA_FMTX_API_PWR_EVT, on);
}
void BTA_FmtxSetFreq(UINT16 freq) {
  post(BTA_FMTX_API_SET_FREQ_EVT, freq);
}
void BTA_FmtxConfig(UINT8 item, UINT8 value) {
  post(BTA_FMTX_API_CFG_EVT, (UINT16)(item | (value << 8)));
}
void BTA_FmtxMute(UINT8 value) {
  post(BTA_FMTX_API_MUTE_EVT, value);
}
void BTA_FmtxGetIntfNotif(UINT8 mask) {
  post(BTA_FMTX_API_INTF_EVT, mask);
}
void BTA_FmtxBestChnls(UINT8 count, UINT8 optimise) {
  post(BTA_FMTX_API_BCHNL_EVT, (UINT16)(count | (optimise << 8)));
}
void BTA_FmtxAbortChnlScan(void) {
  post(BTA_FMTX_API_ABORT_EVT, 0);
}

void BTA_FmtxRdsRawData(UINT16 len, const UINT8* p_data) {
  if (len > BTA_FMTX_RAW_MAX) len = BTA_FMTX_RAW_MAX;
  tBTA_FMTX_MSG* p = get_msg(BTA_FMTX_API_RDS_RAW_EVT, p_data ? len : 0);
  if (!p) {
    APPL_TRACE_ERROR("Can not allocate GKI buffer for RDS data len: %d", len);
    return;
  }
  p->hdr.layer_specific = p_data ? len : 0;
  if (p_data) memcpy(p->raw + BTA_FMTX_MSG_SIZE, p_data, len);
  bta_sys_sendmsg(p);
}

void BTA_FmtxRdsInit(UINT8 mode, const tBTA_FMTX_RDS_PARAMS* p_params) {
  tBTA_FMTX_MSG* p = get_msg(BTA_FMTX_API_RDS_INIT_EVT);
  if (!p) return;
  p->rds_init.hdr.layer_specific = mode;
  if (p_params) {
    p->rds_init.has_params = 1;
    p->rds_init.params = *p_params;
  }
  bta_sys_sendmsg(p);
}

void BTA_FmtxRdsAutoUpdate(UINT8 type, const UINT8* p_upd) {
  tBTA_FMTX_MSG* p = get_msg(BTA_FMTX_API_RDS_UPD_EVT);
  if (!p) return;
  p->rds_upd.hdr.layer_specific = type;
  if (p_upd) memcpy(p->rds_upd.upd, p_upd, BTA_FMTX_RDS_UPD_LEN);
  bta_sys_sendmsg(p);
}

void BTA_FmtxAudioChirp(UINT8 mode, const UINT16* p_params) {
  tBTA_FMTX_MSG* p = get_msg(BTA_FMTX_API_CHIRP_EVT);
  if (!p) return;
  p->chirp.hdr.layer_specific = mode;
  if (p_params) {
    p->chirp.has_params = 1;
    memcpy(p->chirp.params, p_params, sizeof(p->chirp.params));
  }
  bta_sys_sendmsg(p);
}
