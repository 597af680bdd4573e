// FM receiver module: control block, settings, the request API and the
// state machine that serialises every operation on the stack task.
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_api.h"
#include "bta_fm_int.h"
#include "bta_sys_api.h"

tBTA_FM_CB bta_fm_cb;

tBTA_FM_SETTINGS bta_fm_cfg = {
    {{23500, 44000, 0x40, 200},
     {23500, 44000, 0, 100},
     {12000, 26000, 0, 100},
     {1800, 44000, 0x40, 100},
     {12000, 44000, 0x40, 100}},
    0,
    1000,
    0,
    300,
    8,
    30,
};
tBTA_FM_SETTINGS* p_bta_fm_cfg = &bta_fm_cfg;

namespace {

const tBTA_SYS_REG bta_fm_reg = {bta_fm_hdl_event, nullptr};

#define STAY 0xFF
struct Row {
  UINT16 evt;
  tBTA_FM_ACTION act;
  UINT8 next;
};

const Row st_idle[] = {{BTA_FM_API_ENABLE_EVT, bta_fm_api_enable, BTA_FM_ACTIVE_ST}};

const Row st_active[] = {
    {0x1F00, bta_fm_notify, STAY},
    {0x1F01, bta_fm_disable, BTA_FM_BUSY_ST},
    {0x1F02, bta_fm_read_rds, BTA_FM_BUSY_ST},
    {0x1F03, bta_fm_scan_freq, BTA_FM_SEARCH_ST},
    {0x1F11, bta_fm_scan_freq, BTA_FM_SEARCH_ST},
    {0x1F04, bta_fm_tune_freq, BTA_FM_BUSY_ST},
    {0x1F05, bta_fm_set_aud_mode, BTA_FM_BUSY_ST},
    {0x1F06, bta_fm_mute_aud, BTA_FM_BUSY_ST},
    {0x1F07, bta_fm_set_step, BTA_FM_BUSY_ST},
    {0x1F08, bta_fm_set_rds_mode, BTA_FM_BUSY_ST},
    {0x1F09, bta_fm_set_audio_path, BTA_FM_BUSY_ST},
    {0x1F0A, bta_fm_live_update, STAY},
    {0x1F0B, bta_fm_set_deemphasis, BTA_FM_BUSY_ST},
    {0x1F0C, bta_fm_set_region, BTA_FM_BUSY_ST},
    {0x1F0D, bta_fm_do_nfe, BTA_FM_BUSY_ST},
    {0x1F0E, bta_fm_chg_rds_type, BTA_FM_BUSY_ST},
    {0x1F0F, bta_fm_cfg_blend_mute, BTA_FM_BUSY_ST},
    {0x1F10, bta_volume_ctrl, BTA_FM_BUSY_ST},
    {0x1F12, bta_fm_enable, BTA_FM_BUSY_ST},
    {0x1F14, bta_fm_disable_cmpl, BTA_FM_IDLE_ST},
    {0x1F17, bta_fm_update_aud_data, BTA_FM_MAINT_ST},
    {0x1F18, bta_fm_read_rds, BTA_FM_MAINT_ST},
    {0x1F1E, bta_fm_find_af, BTA_FM_JUMP_ST},
    {0x1F23, [](tBTA_FM_MSG*) { bta_fm_proc_vse(); }, STAY},
    {0x1F24, [](tBTA_FM_MSG* p) { bta_fm_proc_vsc(&p->hdr); }, STAY},
};

void vsc_cmpl(tBTA_FM_MSG*) {
  bta_fm_vsc_cmpl();
}
void proc_vse(tBTA_FM_MSG*) {
  bta_fm_proc_vse();
}
void proc_vsc(tBTA_FM_MSG* p) {
  bta_fm_proc_vsc(&p->hdr);
}

// BUSY and MAINT share all rows but five.
const Row st_busy[] = {
    {0x1F00, bta_fm_notify, STAY},
    {0x1F0A, bta_fm_live_update, STAY},
    {0x1F13, vsc_cmpl, STAY},
    {0x1F15, bta_fm_int_cmpl, BTA_FM_ACTIVE_ST},
    {0x1F16, bta_fm_flag_tout, STAY},
    {0x1F17, bta_fm_live_update, STAY},
    {0x1F18, bta_fm_q_evt, BTA_FM_QUEUE_ST},
    {0x1F19, bta_fm_cur_freq, STAY},
    {0x1F22, [](tBTA_FM_MSG*) { bta_fm_init_delay(); }, STAY},
    {0x1F23, proc_vse, STAY},
    {0x1F24, proc_vsc, STAY},
};
const Row st_maint[] = {
    {0x1F00, bta_fm_notify, STAY},
    {0x1F0A, bta_fm_q_evt, BTA_FM_QUEUE_ST},
    {0x1F13, vsc_cmpl, STAY},
    {0x1F15, bta_fm_int_cmpl, BTA_FM_ACTIVE_ST},
    {0x1F16, bta_fm_flag_tout, STAY},
    {0x1F17, bta_fm_live_update, STAY},
    {0x1F18, bta_fm_q_evt, BTA_FM_QUEUE_ST},
    {0x1F1E, bta_fm_q_evt, BTA_FM_QUEUE_ST},
    {0x1F23, proc_vse, STAY},
    {0x1F24, proc_vsc, STAY},
};
const Row st_queue[] = {
    {0x1F00, bta_fm_notify, STAY},
    {0x1F01, bta_fm_q_evt, STAY},
    {0x1F0A, bta_fm_live_update, STAY},
    {0x1F13, vsc_cmpl, STAY},
    {0x1F15, bta_fm_next_inq, BTA_FM_ACTIVE_ST},
    {0x1F16, bta_fm_flag_tout, STAY},
    {0x1F17, bta_fm_live_update, STAY},
    {0x1F18, bta_fm_restart_rds_read_timer, STAY},
    {0x1F19, bta_fm_cur_freq, STAY},
    {0x1F22, [](tBTA_FM_MSG*) { bta_fm_init_delay(); }, STAY},
    {0x1F23, proc_vse, STAY},
    {0x1F24, proc_vsc, STAY},
};
const Row st_jump[] = {
    {0x1F00, bta_fm_notify, STAY},    {0x1F13, vsc_cmpl, STAY},
    {0x1F15, bta_fm_jump_cmpl, STAY}, {0x1F16, bta_fm_flag_tout, STAY},
    {0x1F19, bta_fm_cur_freq, STAY},  {0x1F22, bta_fm_cur_freq, STAY},
    {0x1F1D, bta_fm_af_abort, STAY},  {0x1F1F, bta_fm_af_jump, STAY},
    {0x1F20, bta_fm_find_af, STAY},   {0x1F21, bta_fm_next_inq, BTA_FM_ACTIVE_ST},
    {0x1F23, proc_vse, STAY},         {0x1F24, proc_vsc, STAY},
};
const Row st_search[] = {
    {0x1F01, bta_fm_q_evt, STAY},       {0x1F06, bta_fm_q_evt, STAY},
    {0x1F0A, bta_fm_live_update, STAY}, {0x1F13, vsc_cmpl, STAY},
    {0x1F15, bta_fm_int_cmpl, STAY},    {0x1F16, bta_fm_flag_tout, STAY},
    {0x1F19, bta_fm_cur_freq, STAY},    {0x1F1A, bta_fm_scan_freq, STAY},
    {0x1F1B, bta_fm_check_rds, STAY},   {0x1F1C, bta_fm_next_inq, BTA_FM_ACTIVE_ST},
    {0x1F1D, bta_fm_abort, STAY},       {0x1F23, proc_vse, STAY},
    {0x1F24, proc_vsc, STAY},
};

struct Table {
  const Row* rows;
  size_t n;
};
#define TBL(t) \
  { t, sizeof(t) / sizeof(t[0]) }
const Table st_tbl[] = {TBL(st_idle),  TBL(st_active), TBL(st_busy),  TBL(st_maint),
                        TBL(st_queue), TBL(st_jump),   TBL(st_search)};

const char* state_name(UINT8 st) {
  static const char* const names[] = {"IDLE", "ACTIVE", "BUSY", "MAINT", "QUEUE", "JUMP", "SEARCH"};
  return st < 7 ? names[st] : "unknown FM state code";
}

// Rows of request ranges that are the same in several states.
const Row* find_row(UINT8 st, UINT16 evt) {
  const Table& t = st_tbl[st];
  for (size_t i = 0; i < t.n; i++)
    if (t.rows[i].evt == evt) return &t.rows[i];
  static const Row q_busy = {0, bta_fm_q_evt, BTA_FM_QUEUE_ST};
  static const Row q_stay = {0, bta_fm_q_evt, STAY};
  static const Row notify = {0, bta_fm_notify, STAY};
  BOOLEAN req = evt >= BTA_FM_API_DISABLE_EVT && evt <= BTA_FM_API_COMBO_SFREQ_EVT;
  switch (st) {
    case BTA_FM_BUSY_ST:
    case BTA_FM_MAINT_ST:
      if (req && evt != BTA_FM_API_AUD_DATA_EVT) return &q_busy;
      break;
    case BTA_FM_QUEUE_ST:
      if (req && evt != BTA_FM_API_AUD_DATA_EVT) return &notify;
      break;
    case BTA_FM_JUMP_ST:
      if (req) return &q_stay;
      break;
    case BTA_FM_SEARCH_ST:
      if (req || evt == BTA_FM_API_ENABLE_EVT) return &notify;
      break;
  }
  return nullptr;
}

BT_HDR* get_msg(UINT16 event) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf(BTA_FM_MSG_SIZE);
  if (!p) return nullptr;
  memset(p, 0, BTA_FM_MSG_SIZE);
  p->event = event;
  return p;
}

void post_ls(UINT16 event, UINT16 ls) {
  BT_HDR* p = get_msg(event);
  if (!p) return;
  p->layer_specific = ls;
  bta_sys_sendmsg(p);
}

}  // namespace

void bta_fm_sm_execute(BT_HDR* p_msg) {
  UINT8 st = bta_fm_cb.state;
  if (st > BTA_FM_SEARCH_ST) return;
  APPL_TRACE_DEBUG("BTA_FM Event Handler: State 0x%02x [%s], Event [0x%04x]", st, state_name(st),
                   p_msg->event);
  const Row* row = find_row(st, p_msg->event);
  if (!row) return;
  if (row->next != STAY) bta_fm_cb.state = row->next;
  if (bta_fm_cb.state != st)
    APPL_TRACE_DEBUG("BTA_FM State Change: [%s] -> [%s] after Event [0x%04x]", state_name(st),
                     state_name(bta_fm_cb.state), p_msg->event);
  row->act((tBTA_FM_MSG*)p_msg);
}

BOOLEAN bta_fm_hdl_event(BT_HDR* p_msg) {
  bta_fm_sm_execute(p_msg);
  return TRUE;
}

// ---- Requests ----

void BTA_FmEnable(UINT8 options, tBTA_FM_CBACK* p_cback, UINT8 app_id) {
  APPL_TRACE_API("BTA_FmEnable options(0x%02x) app_id(%d)", options, app_id);
  GKI_sched_lock();
  bta_sys_register(BTA_ID_FM, &bta_fm_reg);
  GKI_sched_unlock();
  tBTA_FM_API_ENABLE* p = (tBTA_FM_API_ENABLE*)get_msg(BTA_FM_API_ENABLE_EVT);
  if (!p) return;
  p->app_id = app_id;
  p->p_cback = p_cback;
  p->func_mask = options;
  bta_sys_sendmsg(p);
}

void BTA_FmDisable(void) {
  APPL_TRACE_API("BTA_FmDisable");
  bta_sys_deregister(BTA_ID_FM);
  post_ls(BTA_FM_API_DISABLE_EVT, 0);
  BTA_FMclearMargin();
}

void BTA_FmTuneFreq(UINT16 freq) {
  APPL_TRACE_API("BTA_FmTuneFreq freq(%d)", freq);
  BTA_FMclearMargin();
  tBTA_FM_API_TUNE* p = (tBTA_FM_API_TUNE*)get_msg(BTA_FM_API_TFREQ_EVT);
  if (!p) return;
  p->freq = freq;
  bta_sys_sendmsg(p);
}

void BTA_FmSearchFreq(UINT8 mode, UINT8 rssi, const tBTA_FM_SCH_RDS_COND* p_cond) {
  APPL_TRACE_API("BTA_FmSearchFreq mode(0x%02x) rssi(%d)", mode, rssi);
  BTA_FMclearMargin();
  tBTA_FM_API_SEARCH* p = (tBTA_FM_API_SEARCH*)get_msg(BTA_FM_API_SFREQ_EVT);
  if (!p) return;
  p->mode = mode;
  p->rssi = rssi;
  if (p_cond) {
    p->cond = *p_cond;
    p->p_cond = &p->cond;
  }
  bta_sys_sendmsg(p);
}

void BTA_FmComboSearch(UINT16 start, UINT16 end, UINT8 rssi, UINT8 dir, UINT8 method,
                       UINT8 multi_ch, const tBTA_FM_SCH_RDS_COND* p_cond) {
  APPL_TRACE_API(
      "BTA_FmComboSearch s_freq(%d), e_freq(%d), rssi(%d), dir(%d), scn_method(%d), multi_ch(%d)",
      start, end, rssi, dir, method, multi_ch);
  BTA_FMclearMargin();
  tBTA_FM_API_COMBO* p = (tBTA_FM_API_COMBO*)get_msg(BTA_FM_API_COMBO_SFREQ_EVT);
  if (!p) return;
  p->start = start;
  p->end = end;
  p->rssi = rssi;
  p->dir = dir;
  p->method = method;
  p->multi_ch = multi_ch;
  if (p_cond) {
    p->cond = *p_cond;
    p->p_cond = &p->cond;
  }
  bta_sys_sendmsg(p);
}

void BTA_FmSearchAbort(void) {
  APPL_TRACE_API("BTA_FmSearchAbort");
  post_ls(BTA_FM_API_ABORT_EVT, 0);
}

void BTA_FmReadRDS(void) {
  APPL_TRACE_API("BTA_FmReadRDS");
  post_ls(BTA_FM_API_READ_RDS_EVT, 0);
}

void BTA_FmSetRDSMode(BOOLEAN rds_on, BOOLEAN af_on, const tBTA_FM_AF_LIST* p_af) {
  APPL_TRACE_API("BTA_FmSetRDSMode rds_on(%d) af_on(%d)", rds_on, af_on);
  tBTA_FM_API_RDS_MODE* p = (tBTA_FM_API_RDS_MODE*)get_msg(BTA_FM_API_RDS_MODE_EVT);
  if (!p) return;
  p->rds_on = rds_on ? 1 : 0;
  p->af_on = af_on ? 1 : 0;
  if (p_af) p->af_list = *p_af;
  bta_sys_sendmsg(p);
}

void BTA_FmSetRdsRbds(UINT8 type) {
  APPL_TRACE_API("BTA_FmSetRdsRbds type(%d)", type);
  post_ls(BTA_FM_API_RDS_TYPE_EVT, type);
}

void BTA_FmSetAudioMode(UINT8 mode) {
  APPL_TRACE_API("BTA_FmSetAudioMode mode(%d)", mode);
  post_ls(BTA_FM_API_AUD_MODE_EVT, mode);
}

void BTA_FmMute(BOOLEAN on) {
  APPL_TRACE_API("BTA_FmMute on(%d)", on);
  tBTA_FM_API_MUTE* p = (tBTA_FM_API_MUTE*)get_msg(BTA_FM_API_MUTE_EVT);
  if (!p) return;
  p->on = on ? 1 : 0;
  bta_sys_sendmsg(p);
}

void BTA_FmSetScanStep(UINT8 step) {
  APPL_TRACE_API("BTA_FmSetScanStep step(0x%02x)", step);
  post_ls(BTA_FM_API_SCANSTEP_EVT, step);
}

void BTA_FmConfigAudioPath(UINT8 path) {
  APPL_TRACE_API("BTA_FmConfigAudioPath path(0x%02x)", path);
  post_ls(BTA_FM_API_AUD_PATH_EVT, path);
}

void BTA_FmReadAudioQuality(BOOLEAN on) {
  APPL_TRACE_API("BTA_FmReadAudioQuality on(%d)", on);
  post_ls(BTA_FM_API_AUD_DATA_EVT, on ? 1 : 0);
}

void BTA_FmConfigDeemphasis(UINT8 time_const) {
  APPL_TRACE_API("BTA_FmConfigDeemphasis time_const(0x%02x)", time_const);
  post_ls(BTA_FM_API_DEEMPHA_EVT, time_const);
}

void BTA_FmSetRegion(UINT8 region) {
  APPL_TRACE_API("BTA_FmSetRegion region(%d)", region);
  post_ls(BTA_FM_API_SET_REG_EVT, region);
}

void BTA_FmEstNoiseFloor(UINT8 level) {
  APPL_TRACE_API("BTA_FmEstNoiseFloor level(%d)", level);
  post_ls(BTA_FM_API_NFE_EVT, level);
}

void BTA_FmConfigBlendSoftMuteParams(const UINT8* p_params) {
  APPL_TRACE_API("BTA_FmConfigBlendSoftMuteParams");
  if (!p_params) return;
  tBTA_FM_API_BLEND* p = (tBTA_FM_API_BLEND*)get_msg(BTA_FM_API_BLEND_MUTE_EVT);
  if (!p) return;
  memcpy(p->params, p_params, 8);
  bta_sys_sendmsg(p);
}

void BTA_FmVolumeControl(UINT16 volume) {
  APPL_TRACE_API("BTA_FmVolumeControl volume(%d)", volume);
  post_ls(BTA_FM_API_VOLUME_EVT, volume);
}

UINT8 BTA_FmSetSignalNotifSetting(INT32 poll_ms) {
  if (poll_ms <= 0) return BTA_FM_ERR_BAD_PARAM;
  __atomic_store_n(&p_bta_fm_cfg->poll_ms, (UINT32)poll_ms, __ATOMIC_RELAXED);
  return BTA_FM_OK;
}

UINT8 BTA_FmSetSchCriteria(UINT8 type, const INT8* p_value) {
  if (p_value && type == 1 && (UINT8)*p_value <= 31) {
    __atomic_store_n(&bta_fm_cb.sch_snr, *p_value, __ATOMIC_RELAXED);
    return BTA_FM_OK;
  }
  if (p_value && type == 2) {
    __atomic_store_n(&bta_fm_cb.sch_cos, (UINT8)*p_value, __ATOMIC_RELAXED);
    __atomic_store_n(&bta_fm_cb.sch_cos_set, (UINT8)1, __ATOMIC_RELAXED);
    return BTA_FM_OK;
  }
  APPL_TRACE_ERROR("Illegal Search Criteria type : 0x%02x snr = %d", type, p_value ? *p_value : 0);
  return BTA_FM_ERR_BAD_PARAM;
}

// ---- Holding and rejecting requests ----

void bta_fm_notify(tBTA_FM_MSG* p) {
  UINT16 evt = p->hdr.event;
  if (!bta_fm_cb.p_cback || evt > BTA_FM_API_COMBO_SFREQ_EVT) return;
  tBTA_FM_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.status = BTA_FM_ERR_BUSY;
  UINT8 cb_evt = evt == BTA_FM_API_COMBO_SFREQ_EVT ? BTA_FM_SEARCH_CMPL_EVT : (UINT8)evt;
  if (cb_evt == BTA_FM_TUNE_EVT || cb_evt == BTA_FM_SEARCH_CMPL_EVT)
    info.chnl_info.freq =
        evt == BTA_FM_API_TFREQ_EVT ? p->tune.freq : bta_fm_from_chip(bta_fm_cb.cur_freq);
  bta_fm_cb.p_cback(cb_evt, &info);
}

void bta_fm_q_evt(tBTA_FM_MSG* p) {
  APPL_TRACE_DEBUG("queue event: %04x", p->hdr.event);
  if (bta_fm_cb.pending_evt == BTA_FM_SEARCH_EVT && bta_fm_cb.sch_abort &&
      p->hdr.event == BTA_FM_API_MUTE_EVT) {
    APPL_TRACE_DEBUG("Prevent queuing event during searchAbort with Disable FM: %04x",
                     p->hdr.event);
    bta_fm_notify(p);  // dropped requests are answered
    return;
  }
  // A held request that is replaced is answered as rejected.
  if (bta_fm_cb.q_pending) bta_fm_notify(&bta_fm_cb.q_msg);
  memcpy(&bta_fm_cb.q_msg, p, BTA_FM_MSG_SIZE);
  bta_fm_cb.q_pending = TRUE;
  if ((bta_fm_cb.pending_evt & 0x7F) == BTA_FM_SEARCH_EVT &&
      p->hdr.event == BTA_FM_API_DISABLE_EVT && !bta_fm_cb.sch_abort) {
    APPL_TRACE_DEBUG("bta_fm_q_evt call bta_fm_abort");
    bta_fm_abort(p);
  } else if ((bta_fm_cb.pending_evt & 0x7F) == BTA_FM_AF_JMP_EVT) {
    bta_fm_af_abort(p);
  }
}

void bta_fm_next_inq(tBTA_FM_MSG* p) {
  if (!bta_fm_cb.q_pending) return;
  if ((bta_fm_cb.pending_evt & 0x7F) != BTA_FM_AF_JMP_EVT) bta_fm_int_cmpl(p);
  if (bta_fm_cb.enabled) {
    BT_HDR* m = get_msg(bta_fm_cb.q_msg.hdr.event);
    if (m) {
      memcpy(m, &bta_fm_cb.q_msg, BTA_FM_MSG_SIZE);
      bta_sys_sendmsg(m);
    }
  }
  bta_fm_cb.q_pending = FALSE;
}
