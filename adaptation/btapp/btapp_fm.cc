// FM receiver application handler: framework requests on subsystem 5 to
// the receiver module, the module's and the RDS decoder's results back to
// the framework, and the start-up chain that configures blend and soft
// mute, scan step and audio path before enable is confirmed.
#include <atomic>
#include <string.h>

#include <mutex>

#include "bt_trace.h"
#include "bta_fm_api.h"
#include "bta_fm_int.h"
#include "bta_fm_rds_api.h"
#include "btapp_fm.h"
#include "kst_cfg.h"
#include "kst_if_api.h"
#include "kst_testmode.h"

namespace {

#define BTAPP_FM_MAIL_EVT 0x021F
// Each mail has this parameter size, whatever its operation needs, and unused bytes are zero.
#define BTAPP_FM_MAIL_LEN 260
#define FM_RDS_PIECE 24
#define FM_AF_MARGIN_CNT 10

// Operation codes of the mail.
enum {
  // The code travels in layer_specific. Codes up to OP_VOLUME carry requests to the receiver
  // module, the _RSP and event codes carry results to the framework, and OP_RDS_DATA feeds the
  // decoder. BTAPP_FmHandleEvents must know each code that is mailed.
  OP_TUNE = 0,
  OP_MUTE,
  OP_SEARCH,
  OP_RDS_MODE,
  OP_RDS_TYPE,
  OP_AUD_MODE,
  OP_AUD_PATH,
  OP_SCAN_STEP,
  OP_REGION,
  OP_DEEMPH,
  OP_NFL,
  OP_AUD_QUALITY,
  OP_SIG_NOTIF,
  OP_VOLUME,
  OP_ENABLE_RSP,
  OP_DISABLE_RSP,
  OP_AF_JMP,
  OP_TUNE_RSP,
  OP_SEARCH_CMPL,
  OP_SEARCH_RSP,
  OP_AUD_MODE_RSP,
  OP_RDS_UPD,
  OP_AUD_DATA,
  OP_AUD_PATH_RSP,
  OP_RDS_MODE_RSP,
  OP_DEEMPH_RSP,
  OP_MUTE_RSP,
  OP_SCAN_STEP_RSP,
  OP_REGION_RSP,
  OP_NFL_RSP,
  OP_RDS_TYPE_RSP,
  OP_31,
  OP_RDS_DATA,
  OP_VOLUME_RSP,
};

struct {
  UINT8 app_rds_on;
  UINT8 app_mute;
  UINT8 app_aud_mode;
  UINT8 app_scan_step;
  // In units of 10 kHz: the search limits 8750 and 10800 are 87.5 and 108 MHz.
  UINT16 app_freq;
  // Set once a list of alternative frequencies has arrived for the station. app_af_req, by
  // contrast, holds the framework's wish and outlives a change of station.
  UINT8 app_af_on;
  UINT8 app_af_req;
  UINT16 app_pi_code;
  UINT16 app_volume;
  // Position in the start-up chain: 240 waits for blend and soft mute, 241 for the scan step, 242
  // for the audio path, and 243 means enable was confirmed. With 0 no chain is running, and the
  // same events answer ordinary requests.
  UINT8 enable_stage;
} btui_fm_cb;

// What the display was last given; each flag is cleared when the station
// or the RDS state changes.
struct {
  UINT8 ps_upd;
  UINT8 pty_upd;
  UINT8 ptyn_upd;
  UINT8 rt_upd;
} btui_rds_cb;

std::mutex fm_lock;  // application state shared with the socket thread
// Set by the framework's thread on each control frame, read by the stack task.
std::atomic<int> kst_if_fm_handle{-1};
// The audio path last requested from the module, 0 or 2. A request for the same path is answered
// without the module.
UINT8 btapp_fm_plat_cb;
// The path as the framework sent it. It is returned in the answer, because the module's own path
// value may differ from it.
UINT32 save_audio_path;
// Set by a tune or search request, and cleared by its completion or an abort. While it is set,
// audio quality reports are held back.
UINT8 search_in_porgress;
UINT8 pending_search;
UINT8 scroll_cnt;
// Makes sure that the AF margins are set once per enable; BTA_FM_DISABLE_EVT clears it.
UINT8 af_margin_flag;
tBTA_RDS_AF_LIST btapp_fm_af_list;
// Signal thresholds for the combined search, indexed by audio mode. btapp_fm_init can replace them
// from the configuration.
UINT8 rssi_thresh_audio[4] = {85, 70, 85, 85};

}  // namespace

tBTUI_CFG btui_cfg;

namespace {

// Tells whether this handler has been initialised, not whether the receiver is switched on.
BOOLEAN fm_enabled;

void clear_rds_flags(void) {
  memset(&btui_rds_cb, 0, sizeof(btui_rds_cb));
}

// Resets the station, RDS and start-up state. This also sets enable_stage to 0, so code that
// begins the chain must set the stage after this call.
void clear_records(void) {
  UINT16 vol = btui_fm_cb.app_volume;
  memset(&btui_fm_cb, 0, sizeof(btui_fm_cb));
  btui_fm_cb.app_volume = vol;  // the byte that survives
  clear_rds_flags();
}

void btui_fm_cback(UINT8 event, tBTA_FM_EVENT_INFO* p);

// Mails an operation with its parameter bytes to the application task.
void mail(UINT8 op, const void* p_params, UINT16 len) {
  // Parameters that don't fit are dropped here instead of being written past the buffer. The same
  // happens, without a trace, if no buffer is available.
  if (len > BTAPP_FM_MAIL_LEN) return;
  BT_HDR* p = (BT_HDR*)GKI_getbuf(BT_HDR_SIZE + BTAPP_FM_MAIL_LEN);
  if (!p) return;
  // The handler sends fixed lengths and may read beyond the given parameters; it then finds zeros
  // and no leftovers of an earlier message.
  memset(p, 0, BT_HDR_SIZE + BTAPP_FM_MAIL_LEN);
  p->event = BTAPP_FM_MAIL_EVT;
  p->len = BTAPP_FM_MAIL_LEN;
  p->layer_specific = op;
  if (len) memcpy(p + 1, p_params, len);
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

// Packs each value as four bytes, low byte first: {0, 9000} becomes 00 00 00 00 28 23 00 00. The
// buffer takes four words at most, and mail copies them, so it may live on the stack.
void mail_words(UINT8 op, std::initializer_list<UINT32> words) {
  UINT8 b[16];
  UINT16 n = 0;
  for (UINT32 w : words) {
    UINT8* q = b + n;
    UINT32_TO_STREAM(q, w);
    n = (UINT16)(n + 4);
  }
  mail(op, b, n);
}

void send(UINT16 msg_id, const UINT8* p, UINT16 len) {
  // Goes to the client whose request came last. A failure is just logged; the result isn't sent
  // again.
  if (KST_IF_CtrlSend(kst_if_fm_handle, KSTIF_SUBSYSTEM_FM, msg_id, p, len) != 0)
    APPL_TRACE_WARNING("BTAPP_FM: send 0x%04x failed", msg_id);
}

// Turns RDS on or off and, with af_on, supplies the list of alternative frequencies. af_on decides
// just whether a list is sent; whether AF is active is told by app_af_on.
void btapp_fm_set_rds_mode(BOOLEAN rds_on, BOOLEAN af_on) {
  APPL_TRACE_DEBUG("BTAPP_FM: btapp_fm_set_rds_mode rds_on %i af_on %i ", rds_on, af_on);
  if (!af_on) {
    BTA_FmSetRDSMode(rds_on, btui_fm_cb.app_af_on, nullptr);
    return;
  }
  tBTA_FM_AF_LIST list;
  memset(&list, 0, sizeof(list));
  list.pi = btui_fm_cb.app_pi_code;
  // The decoder's list may be longer than the module's array, so both the count and the copy loop
  // stop at BTA_FM_AF_MAX.
  UINT8 n = btapp_fm_af_list.num > BTA_FM_AF_MAX ? BTA_FM_AF_MAX : (UINT8)btapp_fm_af_list.num;
  list.num = n;
  APPL_TRACE_DEBUG(">>>>>>>>>pi_code [%04x]", list.pi);
  list.rssi_thresh = 120;
  list.snr_thresh = (UINT8)KST_CfgGetFmAfSnrThresh();
  list.snr_tolerance = KST_CfgGetFmAfSnrTolerance();
  for (UINT8 i = 0; i < n; i++) {
    list.type[i] = btapp_fm_af_list.kind[i];
    list.freq[i] = btapp_fm_af_list.freq[i];
    APPL_TRACE_DEBUG(">>>>>>>>>AF[%d] [%d] type[%d]", i, list.freq[i], btapp_fm_af_list.kind[i]);
  }
  if (!af_margin_flag) {
    af_margin_flag = 1;
    BTA_FmsetMargin(FM_AF_MARGIN_CNT, 10, 180);
  }
  BTA_FmSetRDSMode(rds_on, btui_fm_cb.app_af_on, &list);
}

// Alternative frequencies belong to one station, so they are dropped on a change of frequency.
void btapp_fm_clear_af_info(void) {
  APPL_TRACE_DEBUG("BTAPP_FM: clear_af_info");
  btui_fm_cb.app_af_on = 0;
  btui_fm_cb.app_pi_code = 0;
  memset(&btapp_fm_af_list, 0, sizeof(btapp_fm_af_list));
  // app_af_on is already 0 and the list empty, so this call takes the old list out of use. The
  // wish in app_af_req remains, and the next list switches AF on again.
  if (btui_fm_cb.app_af_req) btapp_fm_set_rds_mode(btui_fm_cb.app_rds_on, TRUE);
}

// A decoder result goes out the way the module's RDS updates do.
void rds_update(UINT8 evt, UINT8 value, const void* p_bytes, UINT16 n, UINT8* p_flag) {
  tBTA_FM_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.rds_update.event = evt;
  info.rds_update.value = value;
  // Longer data is cut to the size of the event's field. A null pointer leaves the field zero.
  if (p_bytes)
    memcpy(info.rds_update.data, p_bytes, n > BTA_FM_RDS_UPD_DATA ? BTA_FM_RDS_UPD_DATA : n);
  if (p_flag) *p_flag = 1;
  btui_fm_cback(BTA_FM_RDS_UPD_EVT, &info);
}

}  // namespace

void btapp_fm_rdsp_cback(UINT8 evt, tBTA_FM_RDS_EVENT_INFO* p, UINT8) {
  switch (evt) {
    case BTA_RDS_REG_EVT:
      APPL_TRACE_DEBUG("Client register status: %d", p->status);
      break;
    case BTA_RDS_PI_EVT:
      APPL_TRACE_DEBUG("BTA_RDS_PI_EVT received");
      // Covers a list that arrived before the station's PI code. It went out with PI 0, so it is
      // sent again now that the code is known; once a code is stored, this doesn't repeat.
      if (!btui_fm_cb.app_pi_code && btui_fm_cb.app_af_on && btui_fm_cb.app_af_req) {
        // Must be set before the call, which reads the code from here.
        btui_fm_cb.app_pi_code = p->pi;
        btapp_fm_set_rds_mode(TRUE, TRUE);
      }
      btui_fm_cb.app_pi_code = p->pi;
      APPL_TRACE_DEBUG("BTA_RDS_PI_EVT pi_code: %d", p->pi);
      break;
    case BTA_RDS_TPY_EVT:
      // 9 bytes are eight characters and a terminator; the station name and the type name below
      // have the same size.
      rds_update(evt, p->pty.pty, p->pty.p_name, 9, &btui_rds_cb.pty_upd);
      break;
    case BTA_RDS_TP_EVT:
      APPL_TRACE_DEBUG("BTA_RDS_TP_EVT %d", p->tp_ta);
      break;
    case BTA_RDS_AF_EVT:
      APPL_TRACE_DEBUG("BTA_RDS_AF_EVT received in %s, tn_freq = %d, num_af = %d",
                       p->af.method == 2 ? "Method-B" : "Method-A", p->af.freq[0], p->af.num);
      // Without a request for AF the list is ignored, and app_af_on stays as it is.
      if (btui_fm_cb.app_af_req) {
        btapp_fm_af_list = p->af;
        // Set before btapp_fm_set_rds_mode, which passes this flag and not its own argument to the
        // module.
        btui_fm_cb.app_af_on = 1;
        APPL_TRACE_DEBUG("BTA_RDS_AF_EVT received : call btapp_fm_set_rds_mode(TRUE, TRUE)");
        btapp_fm_set_rds_mode(TRUE, TRUE);
      }
      break;
    case BTA_RDS_PS_EVT:
      rds_update(evt, 0, p->p_ps, 9, &btui_rds_cb.ps_upd);
      break;
    case BTA_RDS_TPYN_EVT:
      rds_update(evt, 0, p->p_ptyn, 9, &btui_rds_cb.ptyn_upd);
      break;
    case BTA_RDS_RT_EVT:
      // Thins out radio text: the counter runs from 0 to 9 while nine updates are skipped, then
      // the tenth is sent and the count starts again.
      if (scroll_cnt <= 8) {
        scroll_cnt++;
        APPL_TRACE_DEBUG("DO NOT UPDATE BTAPP_RDS_UPDATE_FOR_RF_EVT");
      } else {
        APPL_TRACE_DEBUG("BTAPP_RDS_UPDATE_FOR_RF_EVT");
        scroll_cnt = 0;
        rds_update(evt, p->rt.complete, p->rt.p_text, 65, &btui_rds_cb.rt_upd);
      }
      break;
    case BTA_RDS_CT_EVT: {
      // Clock time rides in the value bytes: day, hour, minute, offset.
      UINT8 ct[8];
      // The day takes four bytes and the other values one each, which fills the eight bytes
      // exactly.
      UINT8* q = ct;
      UINT32_TO_STREAM(q, p->ct.mjd);
      *q++ = p->ct.hour;
      *q++ = p->ct.minute;
      *q++ = p->ct.offset_sign;
      *q++ = p->ct.offset;
      rds_update(evt, 0, ct, sizeof(ct), nullptr);
      break;
    }
    default:
      APPL_TRACE_DEBUG("RDS register status: %d", evt);
      break;
  }
}

namespace {

// Runs in the application task with the four bytes packed by btapp_fm_on_rx_ctrl: mode, signal
// threshold, condition type and condition value.
void start_search(const UINT8* d) {
  INT8 snr = KST_CfgGetFmSnrThresh();
  // A configured value above 31 leaves the module's criteria as they are. If writing them fails,
  // the search still goes on.
  if (snr <= 31 && BTA_FmSetSchCriteria(1, &snr) != 0)
    APPL_TRACE_WARNING("write SNR criteria failed");
  UINT8 mode = d[0], rssi = d[1];
  tBTA_FM_SCH_RDS_COND cond = {d[2], d[3]};
  // Type and value both zero mean a search without an RDS condition, which the module is told by
  // null.
  const tBTA_FM_SCH_RDS_COND* pc = (cond.type || cond.value) ? &cond : nullptr;
  // Bit 0x04 selects the combined search. It is removed first, so that the comparisons below see
  // the plain mode: 0x85 becomes 0x81.
  if (mode & 0x04) {
    mode &= (UINT8)~0x04;
    int start;
    UINT8 method = 0, multi = 0;
    if (mode == 0) {
      // Starts one step of 100 kHz away from the current station, so it isn't found again at once.
      // From 9000, mode 0x04 starts at 8990 and 0x84 at 9010.
      start = btui_fm_cb.app_freq - 10;
    } else if (mode == 0x81 || mode == 0x82) {
      start = btui_fm_cb.app_freq;
      multi = 1;
      method = mode == 0x81 ? 1 : 0;
    } else {
      start = btui_fm_cb.app_freq + 10;
    }
    // Keeps the start inside the band: a step up from 10800 gives 10810 and is set back to 10800.
    if (start < 8750) start = 8750;
    if (start > 10800) start = 10800;
    // The table has four entries; an audio mode outside it uses the threshold of mode 0.
    UINT8 aud = btui_fm_cb.app_aud_mode < 4 ? btui_fm_cb.app_aud_mode : 0;
    // Takes the threshold from the table, not the one in the request. Start and end are the same
    // frequency, and bit 0x80 of the mode gives the direction.
    BTA_FmComboSearch((UINT16)start, (UINT16)start, rssi_thresh_audio[aud], mode & 0x80, method,
                      multi, pc);
    return;
  }
  BTA_FmSearchFreq(mode, rssi, pc);
}

void btui_fm_cback(UINT8 event, tBTA_FM_EVENT_INFO* p) {
  // An event without data counts as status 0.
  UINT8 st = p ? p->status : 0;
  if (!p && event == BTA_FM_RDS_UPD_EVT) {
    APPL_TRACE_ERROR("BTAPP_FM: BTA_FM_RDS_UPD_EVT FAILED!!! (DATA == NULL)");
    return;
  }
  switch (event) {
    case BTA_FM_ENABLE_EVT: {
      GKI_delay(150);
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FM_ENABLE_EVT: status=%d", st);
      // Has to come before the stage is set below, because it resets the stage as well.
      clear_records();
      // A failed enable is confirmed at once with its status, and the start-up chain doesn't
      // begin.
      if (st != 0) {
        mail_words(OP_ENABLE_RSP, {st});
        break;
      }
      INT8 prm[8];
      KST_CfgGetFmBlndmuteIfNeeded(prm);
      // Set before the request, since the answering event is recognised as part of the chain by
      // this value.
      btui_fm_cb.enable_stage = 240;
      BTA_FmConfigBlendSoftMuteParams((const UINT8*)prm);
      break;
    }
    case BTA_FM_CFG_BLEND_MUTE_EVT:
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FM_CFG_BLEND_MUTE_EVT %s", st ? "Failed" : "Succeed");
      // Only the chain's own event moves on to the scan step; a later one, such as after
      // btapp_fm_cfg_blend_mute, is just traced. A failed status doesn't stop the chain.
      if (btui_fm_cb.enable_stage == 240) {
        btui_fm_cb.enable_stage = 241;
        UINT8 step = KST_CfgGetFmScanStep();
        APPL_TRACE_DEBUG("BTAPP_FM: FM scan step is %d", step);
        // Only the steps 0 and 16 are passed on. With another value the chain ends here, and the
        // framework gets an enable answer with an error.
        if (step == 0 || step == 16) {
          BTA_FmSetScanStep(step);
        } else {
          APPL_TRACE_ERROR("BTAPP_FM: FM scan step fails since step size(%d) is wrong", step);
          // The framework hears of the failed start rather than waiting.
          mail_words(OP_ENABLE_RSP, {BTA_FM_ERR_BAD_PARAM});
        }
      }
      break;
    case BTA_FM_SCAN_STEP_EVT:
      btui_fm_cb.app_scan_step = p->val.value;
      // In stage 241 this answers the chain's request and leads to the audio path. At other times
      // it answers the framework's own scan step request.
      if (btui_fm_cb.enable_stage == 241) {
        APPL_TRACE_DEBUG("BTAPP_FM: set BTA_FM_AUDIO_I2S");
        btui_fm_cb.enable_stage = 242;
        // Records the path together with the request, so that a later request for path 2 is
        // recognised as already fulfilled.
        btapp_fm_plat_cb = 2;
        BTA_FmConfigAudioPath(2);
      } else {
        mail_words(OP_SCAN_STEP_RSP, {p->val.value});
      }
      break;
    case BTA_FM_AUD_PATH_EVT:
      APPL_TRACE_DEBUG(
          "BTAPP_FM BTA_FM_AUD_PATH_EVT, audio_path: %d, status: %d, btapp_audio_path: %d",
          p->val.value, st, btapp_fm_plat_cb);
      if (btui_fm_cb.enable_stage == 242) {
        // Only the chain's own path request confirms enable.
        btui_fm_cb.enable_stage = 243;
        // The status of the audio path becomes the status of enable, so a failure in this last
        // step reaches the framework too.
        mail_words(OP_ENABLE_RSP, {st});
      } else {
        mail_words(OP_AUD_PATH_RSP, {st, save_audio_path});
      }
      break;
    case BTA_FM_DISABLE_EVT:
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FM_DISABLE_EVT");
      // The next enable must set the AF margins again.
      af_margin_flag = 0;
      btui_fm_cb.app_af_on = 0;
      GKI_delay(300);
      clear_records();
      mail_words(OP_DISABLE_RSP, {st});
      break;
    case BTA_FM_TUNE_EVT:
    case BTA_FM_SEARCH_CMPL_EVT:
      search_in_porgress = 0;
      // The AF data belongs to the station just left, so it is cleared on a tune and on a finished
      // search alike.
      btapp_fm_clear_af_info();
      // Keeps the decoder from mixing data of the old station with the new one. With RDS off there
      // is nothing to reset.
      if (btui_fm_cb.app_rds_on) bta_fm_co_reset_rds_engine();
      btui_fm_cb.app_freq = p->chnl_info.freq;
      mail_words(event == BTA_FM_TUNE_EVT ? OP_TUNE_RSP : OP_SEARCH_CMPL,
                 {st, p->chnl_info.rssi, p->chnl_info.freq});
      break;
    case BTA_FM_SEARCH_EVT:
      btui_fm_cb.app_freq = p->scan_data.freq;
      // An intermediate result without a status: two words, which is why the handler sends 8
      // bytes.
      mail_words(OP_SEARCH_RSP, {p->scan_data.rssi, p->scan_data.freq});
      break;
    case BTA_FM_AF_JMP_EVT:
      btui_fm_cb.app_freq = p->chnl_info.freq;
      // Here the frequency comes before the signal strength, the other way round than in the tune
      // answer.
      mail_words(OP_AF_JMP, {st, p->chnl_info.freq, p->chnl_info.rssi});
      break;
    case BTA_FM_RDS_MODE_EVT: {
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FM_RDS_MODE_EVT (status=%d) RDS=%s, AF=%s", st,
                       p->rds_mode.rds_on ? "TRUE" : "FALSE", p->rds_mode.af_on ? "TRUE" : "FALSE");
      // The display flags are cleared just when RDS really changes; a confirmation of the same
      // state keeps them.
      if (p->rds_mode.rds_on != btui_fm_cb.app_rds_on) {
        btui_fm_cb.app_rds_on = p->rds_mode.rds_on;
        clear_rds_flags();
      }
      UINT8 b[6];
      UINT8* q = b;
      UINT32_TO_STREAM(q, st);
      b[4] = btui_fm_cb.app_rds_on;
      // Reports AF as the framework requested it, not as the module has it, because AF becomes
      // active in the module only after a list arrives.
      b[5] = btui_fm_cb.app_af_req;
      mail(OP_RDS_MODE_RSP, b, 6);
      break;
    }
    case BTA_FM_AUD_DATA_EVT:
      // While the receiver is tuning or searching, the values don't belong to a settled station
      // and are not passed on.
      if (!search_in_porgress)
        mail_words(OP_AUD_DATA, {st, p->audio_data.rssi, p->audio_data.audio_mode});
      break;
    case BTA_FM_AUD_MODE_EVT:
      btui_fm_cb.app_aud_mode = p->val.value;
      mail_words(OP_AUD_MODE_RSP, {st, p->val.value});
      break;
    case BTA_FM_MUTE_AUD_EVT: {
      btui_fm_cb.app_mute = p->val.value;
      // One status word and a single mute byte, so this answer is 5 bytes long and not a multiple
      // of four.
      UINT8 b[5];
      UINT8* q = b;
      UINT32_TO_STREAM(q, st);
      b[4] = p->val.value;
      mail(OP_MUTE_RSP, b, 5);
      break;
    }
    case BTA_FM_SET_DEEMPH_EVT:
      mail_words(OP_DEEMPH_RSP, {st, p->val.value});
      break;
    case BTA_FM_SET_REGION_EVT:
      mail_words(OP_REGION_RSP, {st, p->val.value});
      break;
    case BTA_FM_RDS_TYPE_EVT:
      mail_words(OP_RDS_TYPE_RSP, {st, p->val.value});
      break;
    case BTA_FM_NFL_EVT:
      mail_words(OP_NFL_RSP, {p->val.value});
      break;
    case BTA_FM_VOLUME_EVT:
      // Status 6 is reported to the framework as success; other values pass unchanged.
      mail_words(OP_VOLUME_RSP, {(UINT32)(st == 6 ? 0 : st), p->volume.volume});
      break;
    case BTA_FM_RDS_UPD_EVT: {
      const tBTA_FM_RDS_UPDATE& u = p->rds_update;
      // Three words followed by the data field at its full length, used or not. The handler sends
      // 77 bytes: 12 for the words and 65 for the data.
      UINT8 b[12 + BTA_FM_RDS_UPD_DATA];
      UINT8* q = b;
      UINT32_TO_STREAM(q, u.status);
      UINT32_TO_STREAM(q, u.event);
      UINT32_TO_STREAM(q, u.value);
      memcpy(q, u.data, BTA_FM_RDS_UPD_DATA);
      mail(OP_RDS_UPD, b, sizeof(b));
      break;
    }
    default:
      APPL_TRACE_DEBUG("BTAPP_FM: DEFAULT EVENT RECEIVED (%d)", event);
      break;
  }
}

// Parameter length each request needs; shorter frames are refused.
int min_len(UINT16 id) {
  switch (id) {
    case KSTIF_FM_ENABLE:
    case KSTIF_FM_MUTE:
    case KSTIF_FM_SET_RDS_RBDS:
    case KSTIF_FM_AUDIO_MODE:
    case KSTIF_FM_SCAN_STEP:
    case KSTIF_FM_SET_REGION:
    case KSTIF_FM_CONFIGURE_DEEMPHASIS:
    case KSTIF_FM_ESTIMATE_NFL:
    case KSTIF_FM_GET_AUDIO_QUALITY:
      return 1;
    case KSTIF_FM_TUNE:
    case KSTIF_FM_SET_RDS_MODE:
    case KSTIF_FM_SET_VOLUME:
      return 2;
    case KSTIF_FM_AUDIO_PATH:
    case KSTIF_FM_CONFIGURE_SIGNAL_NOTIFICATION:
      return 4;
    case KSTIF_FM_SEARCH:
      // Four slots of four bytes each, of which btapp_fm_on_rx_ctrl uses the first byte.
      return 16;
    case KSTIF_FM_DISABLE:
    case KSTIF_FM_SEARCH_ABORT:
      return 0;
  }
  // Separates an unknown request from one that needs no parameters, which gives 0.
  return -1;
}

}  // namespace

// Entry for frames from the framework, on the framework's thread. Most requests are checked and
// mailed, so the module is called from the application task; enable, disable and abort call it
// directly. Results come back through btui_fm_cback and a second mail.
void btapp_fm_on_rx_ctrl(int handle, UINT16 id, const UINT8* p, UINT16 len) {
  // Returns before the handle is stored, so attaching or detaching doesn't redirect the answers.
  if (id == 0x1010 || id == 0x1011) return;  // client attached or detached
  int need = min_len(id);
  if (need < 0) {
    APPL_TRACE_WARNING("BTAPP_FM: btapp_fm_on_rx_ctrl: UNKNOWN COMMAND (ID=%d) RECEIVED!", id);
    return;
  }
  // A null pointer is accepted just for requests that need no parameters.
  if (len < need || (need && !p)) {
    APPL_TRACE_WARNING("BTAPP_FM: message 0x%04x too short (%d bytes)", id, len);
    return;
  }
  std::lock_guard<std::mutex> g(fm_lock);
  // From here on, answers go to the sender of this frame. A frame that was refused above doesn't
  // change the receiver of the answers.
  kst_if_fm_handle = handle;
  UINT8 b[4];
  switch (id) {
    case KSTIF_FM_ENABLE:
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FmEnable");
      // Takes a chain still in progress out of step, so that its late events can't confirm the new
      // enable.
      btui_fm_cb.enable_stage = 0;
      BTA_FmEnable(p[0], btui_fm_cback, 1);
      break;
    case KSTIF_FM_DISABLE:
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FmDisable");
      BTA_FmConfigAudioPath(0);
      // Also sets the stage to 0, which ends a start-up chain that is still under way.
      clear_records();
      BTA_FmDisable();
      break;
    case KSTIF_FM_TUNE:
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FmTuneFreq");
      clear_rds_flags();
      // Set before the mail, so that audio quality reports stop as soon as the request is accepted
      // and not when the task gets to it.
      search_in_porgress = 1;
      mail(OP_TUNE, p, 2);
      break;
    case KSTIF_FM_MUTE:
      mail(OP_MUTE, p, 1);
      break;
    case KSTIF_FM_SEARCH:
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FmSearchFreq");
      clear_rds_flags();
      search_in_porgress = 1;
      // Each parameter lies in the first byte of its four-byte slot. The four are packed together
      // in the order that start_search expects.
      b[0] = p[0];
      b[1] = p[4];
      b[2] = p[8];
      b[3] = p[12];
      mail(OP_SEARCH, b, 4);
      break;
    case KSTIF_FM_SEARCH_ABORT:
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FmSearchAbort");
      search_in_porgress = 0;
      pending_search = 1;
      BTA_FmSearchAbort();
      break;
    case KSTIF_FM_SET_RDS_MODE:
      // Both wishes are stored before the mail, because the later answer and the AF handling read
      // them from here.
      btui_fm_cb.app_rds_on = p[0];
      btui_fm_cb.app_af_req = p[1];
      mail(OP_RDS_MODE, p, 2);
      break;
    case KSTIF_FM_SET_RDS_RBDS:
      APPL_TRACE_DEBUG("BTAPP_FM: BTA_FmSetRdsRbds = %d", p[0]);
      mail(OP_RDS_TYPE, p, 1);
      break;
    case KSTIF_FM_AUDIO_MODE:
      mail(OP_AUD_MODE, p, 1);
      break;
    case KSTIF_FM_AUDIO_PATH: {
      const UINT8* q = p;
      // The whole word is kept for the answer, but just its lowest byte is mailed. For path 1 the
      // module is set to 2, while the framework gets its 1 back.
      STREAM_TO_UINT32(save_audio_path, q);
      APPL_TRACE_DEBUG("BTAPP_FM: KSTIF_FM_AUDIO_PATH::audio_path: %d", (int)save_audio_path);
      mail(OP_AUD_PATH, p, 1);
      break;
    }
    case KSTIF_FM_SCAN_STEP:
      mail(OP_SCAN_STEP, p, 1);
      break;
    case KSTIF_FM_SET_REGION:
      mail(OP_REGION, p, 1);
      break;
    case KSTIF_FM_CONFIGURE_DEEMPHASIS:
      mail(OP_DEEMPH, p, 1);
      break;
    case KSTIF_FM_ESTIMATE_NFL:
      mail(OP_NFL, p, 1);
      break;
    case KSTIF_FM_GET_AUDIO_QUALITY:
      mail(OP_AUD_QUALITY, p, 1);
      break;
    case KSTIF_FM_CONFIGURE_SIGNAL_NOTIFICATION:
      mail(OP_SIG_NOTIF, p, 4);
      break;
    case KSTIF_FM_SET_VOLUME:
      APPL_TRACE_DEBUG("BTAPP_FM: KSTIF_FM_SET_VOLUME: %d", p[0] | (p[1] << 8));
      mail(OP_VOLUME, p, 2);
      break;
  }
}

void btapp_fm_init(void) {
  APPL_TRACE_EVENT("btapp_fm_init");
  int r = KST_IF_ServerInit();
  APPL_TRACE_DEBUG("BTAPP_FM: Initialized IFS (res = %d)", r);
  btui_fm_cb.app_volume = 256;
  // The handle is atomic, but the registration wants a plain int pointer, so a local copy goes in
  // and the result is written back.
  int h = kst_if_fm_handle;
  r = KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_FM, nullptr, btapp_fm_on_rx_ctrl);
  kst_if_fm_handle = h;
  APPL_TRACE_DEBUG("BTAPP_FM: Registered IFS (res = %d)", r);
  // The override has one threshold for audio mode 1 and a common one for the other three. A zero
  // keeps the built-in value.
  if (btui_cfg.fm_override) {
    if (btui_cfg.fm_rssi_thresh_mode1) rssi_thresh_audio[1] = btui_cfg.fm_rssi_thresh_mode1;
    if (btui_cfg.fm_rssi_thresh)
      rssi_thresh_audio[0] = rssi_thresh_audio[2] = rssi_thresh_audio[3] = btui_cfg.fm_rssi_thresh;
  }
  fm_enabled = TRUE;
}

void btapp_fm_disable(void) {
  APPL_TRACE_EVENT("btapp_fm_disable");
  // The volume survives this, as in each reset of the records.
  clear_records();
  // Only a receiver the framework switched on has anything to switch off.
  if (bta_sys_is_register(BTA_ID_FM)) BTA_FmDisable();
  KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_FM);
  fm_enabled = FALSE;
}

BOOLEAN btapp_fm_is_enabled(void) {
  return fm_enabled;
}

// This and the functions after it call the module directly, without the mail. They are for callers
// inside the daemon and do not store the framework's wishes.
void btapp_fm_mute_audio(BOOLEAN on) {
  BTA_FmMute(on);
}
// Unlike btapp_fm_set_rds_mode, it passes the caller's AF flag on as given and never supplies a
// list.
void btapp_fm_set_rds(BOOLEAN rds_on, BOOLEAN af_on) {
  BTA_FmSetRDSMode(rds_on, af_on, nullptr);
}
void btapp_fm_set_audio_mode(UINT8 mode) {
  BTA_FmSetAudioMode(mode);
}
void btapp_fm_set_scan_step(UINT8 step) {
  BTA_FmSetScanStep(step);
}
void btapp_fm_set_region(UINT8 region) {
  BTA_FmSetRegion(region);
}
void btapp_fm_set_deemphasis(UINT8 time_const) {
  BTA_FmConfigDeemphasis(time_const);
}
void btapp_fm_get_nfe(UINT8 level) {
  BTA_FmEstNoiseFloor(level);
}
UINT8 btapp_fm_rssi_notification(INT32 poll_ms) {
  return BTA_FmSetSignalNotifSetting(poll_ms);
}
void btapp_fm_read_rds(void) {
  BTA_FmReadRDS();
}
void btapp_fm_abort(void) {
  BTA_FmSearchAbort();
}
void btapp_fm_tune_freq(UINT16 freq) {
  BTA_FmTuneFreq(freq);
}
// Passes the condition even if type and value are zero, where start_search would pass null. For a
// search without a condition there is btapp_fm_search_freq.
void btapp_fm_rds_search(UINT8 mode, UINT8 rssi, UINT8 cond_type, UINT8 cond_value) {
  tBTA_FM_SCH_RDS_COND cond = {cond_type, cond_value};
  BTA_FmSearchFreq(mode, rssi, &cond);
}
void btapp_fm_search_freq(UINT8 mode, UINT8 rssi) {
  BTA_FmSearchFreq(mode, rssi, nullptr);
}
void btapp_fm_cfg_blend_mute(const UINT8* p_params) {
  BTA_FmConfigBlendSoftMuteParams(p_params);
}

// Second half of the mail: requests go to the module, results to the framework. It returns 0 after
// freeing the message itself, and 1 if the message still exists and is left to the caller.
UINT8 BTAPP_FmHandleEvents(BT_HDR* p_msg) {
  const UINT8* d = (const UINT8*)(p_msg + 1);
  UINT8 op = (UINT8)p_msg->layer_specific;
  // Reads a word as mail_words wrote it, low byte first. The top byte is widened to unsigned
  // before the shift, so it can't run into the sign bit.
  auto u32 = [d](int i) {
    return (UINT32)(d[i] | (d[i + 1] << 8) | (d[i + 2] << 16) | ((UINT32)d[i + 3] << 24));
  };
  switch (op) {
    case OP_TUNE:
      BTA_FmTuneFreq((UINT16)(d[0] | (d[1] << 8)));
      break;
    case OP_MUTE:
      BTA_FmMute(d[0]);
      break;
    case OP_SEARCH:
      start_search(d);
      break;
    case OP_RDS_MODE:
      btapp_fm_set_rds_mode(d[0], d[1]);
      break;
    case OP_RDS_TYPE:
      BTA_FmSetRdsRbds(d[0]);
      break;
    case OP_AUD_MODE:
      BTA_FmSetAudioMode(d[0]);
      break;
    case OP_AUD_PATH: {
      UINT8 path = d[0];
      if (path > 3) {
        APPL_TRACE_WARNING("BTUI_FM_SET_AUDIO_PATH_CMD:: unsupported path: %d!", path);
      } else if (path) {
        // The paths 1, 2 and 3 all lead to 2 in the module; 0 switches the audio path off.
        path = 2;
      }
      // These requests don't reach the module, so no event would follow. An event made up here
      // lets btui_fm_cback answer the framework in the usual way.
      if (path > 3 || path == btapp_fm_plat_cb) {
        tBTA_FM_EVENT_INFO info;
        memset(&info, 0, sizeof(info));
        info.val.value = btapp_fm_plat_cb;
        btui_fm_cback(BTA_FM_AUD_PATH_EVT, &info);
      } else {
        // Kept up to date for the comparison above, before the module has confirmed the path.
        btapp_fm_plat_cb = path;
        BTA_FmConfigAudioPath(path);
      }
      break;
    }
    case OP_SCAN_STEP:
      BTA_FmSetScanStep(d[0]);
      break;
    case OP_REGION:
      BTA_FmSetRegion(d[0]);
      break;
    case OP_DEEMPH:
      BTA_FmConfigDeemphasis(d[0]);
      break;
    case OP_NFL:
      BTA_FmEstNoiseFloor(d[0]);
      break;
    case OP_AUD_QUALITY:
      BTA_FmReadAudioQuality(d[0]);
      break;
    case OP_SIG_NOTIF:
      BTA_FmSetSignalNotifSetting((INT32)u32(0));
      break;
    case OP_VOLUME:
      APPL_TRACE_DEBUG("btapp_fm_volume_control(volume: %d) on current_bta_path: %d",
                       d[0] | (d[1] << 8), btapp_fm_plat_cb);
      BTA_FmVolumeControl((UINT16)(d[0] | (d[1] << 8)));
      break;
    case OP_ENABLE_RSP:
      // The lengths here and below must match what btui_fm_cback mailed: one word is 4 bytes, two
      // are 8 and three are 12. A change on one side needs the same change on the other.
      send(KSTIF_FM_ENABLE, d, 4);
      break;
    case OP_DISABLE_RSP:
      send(KSTIF_FM_DISABLE, d, 4);
      break;
    case OP_AF_JMP:
      send(KSTIF_FM_AF_JMP_EVT, d, 12);
      break;
    case OP_TUNE_RSP:
      send(KSTIF_FM_TUNE, d, 12);
      break;
    case OP_SEARCH_CMPL:
      send(KSTIF_FM_SEARCH_CMPL_EVT, d, 12);
      break;
    case OP_SEARCH_RSP:
      send(KSTIF_FM_SEARCH, d, 8);
      break;
    case OP_AUD_MODE_RSP:
      send(KSTIF_FM_AUDIO_MODE, d, 8);
      break;
    case OP_RDS_UPD:
      send(KSTIF_FM_RDS_UPDATE, d, 77);
      break;
    case OP_AUD_DATA:
      send(KSTIF_FM_GET_AUDIO_QUALITY, d, 12);
      break;
    case OP_AUD_PATH_RSP:
      send(KSTIF_FM_AUDIO_PATH, d, 8);
      break;
    case OP_RDS_MODE_RSP:
      send(KSTIF_FM_SET_RDS_MODE, d, 6);
      break;
    case OP_DEEMPH_RSP:
      send(KSTIF_FM_CONFIGURE_DEEMPHASIS, d, 8);
      break;
    case OP_MUTE_RSP:
      send(KSTIF_FM_MUTE, d, 5);
      break;
    case OP_SCAN_STEP_RSP:
      send(KSTIF_FM_SCAN_STEP, d, 4);
      break;
    case OP_REGION_RSP:
      send(KSTIF_FM_SET_REGION, d, 8);
      break;
    case OP_NFL_RSP:
      // The noise floor is offered to the test mode first; only if that returns an error does it
      // go to the framework as a normal answer.
      if (KST_TstFmCmdRsp((UINT8)kst_if_fm_handle, d[0]) != 0) {
        APPL_TRACE_WARNING(
            "BTAPP_FM: BTUI_FM_SET_NFL_EVT > an error occurred we try again on SUB_FM");
        send(KSTIF_FM_ESTIMATE_NFL, d, 4);
      }
      break;
    case OP_RDS_TYPE_RSP:
      send(KSTIF_FM_SET_RDS_RBDS, d, 8);
      break;
    case OP_VOLUME_RSP:
      // Goes out under an event id of its own, whereas most answers reuse the id of their request.
      send(KSTIF_FM_SET_VOLUME_EVT, d, 8);
      break;
    case OP_RDS_DATA: {
      UINT16 n = (UINT16)(d[0] | (d[1] << 8));
      // The length comes out of the message, so it is checked once more before decoding. A piece
      // that is too long is skipped, but its buffer is still freed.
      if (n <= FM_RDS_PIECE) BTA_FmRDSDecode(1, d + 2, n);
      GKI_freebuf(p_msg);
      return 0;
    }
    default:
      APPL_TRACE_WARNING("BTAPP_FmHandleEvents( layer_specific: 0x%x ) NOT handled!", op);
      break;
  }
  return 1;
}

// Hands raw RDS data to the application task, where BTA_FmRDSDecode runs. Two length bytes go
// first: 12 bytes of data make a mail of 14 that begins with 12, 0. Anything over 24 bytes is
// dropped whole, so the caller must split longer data.
void btapp_fm_mail_rds(const UINT8* p_data, UINT16 len) {
  UINT8 b[2 + FM_RDS_PIECE];
  if (len > FM_RDS_PIECE) return;
  b[0] = (UINT8)len;
  b[1] = (UINT8)(len >> 8);
  memcpy(b + 2, p_data, len);
  mail(OP_RDS_DATA, b, (UINT16)(2 + len));
}
