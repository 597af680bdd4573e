// FM transmitter application handler: framework subsystem FMTX (6, many
// clients) to the transmitter module and its events back to the client.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "bt_trace.h"
#include "bta_fmtx_api.h"
#include "btapp_fmtx.h"
#include "kst_if_api.h"

namespace {

#define KSTIF_FMTX_ENABLE 0x1121
#define KSTIF_FMTX_DISABLE 0x1122
#define KSTIF_FMTX_TXPOWER 0x1123
#define KSTIF_FMTX_TXFREQ 0x1124
#define KSTIF_FMTX_CONFIG 0x1125
#define KSTIF_FMTX_SETMUTE 0x1126
#define KSTIF_FMTX_INTF_NOTIF 0x1127
#define KSTIF_FMTX_SEARCH_BEST_CHANS 0x1128
#define KSTIF_FMTX_ABORT_SEARCH 0x1129
#define KSTIF_FMTX_AUDIO_CHIRP 0x112A
#define KSTIF_FMTX_EVT_BASE 0x1211  // + module event for events 0 to 7 and 11
#define KSTIF_FMTX_CHIRP_EVT 0x1219
#define FMTX_EVT_LEN 323
#define FMTX_BCHNL_LEN 322
#define FMTX_MAX_CHNL 40

std::atomic<int> fmtx_handle{-1};
BOOLEAN fmtx_app_enabled;

void send_evt(UINT16 id, const UINT8* p, UINT16 len) {
  int h = fmtx_handle.load();
  if (h < 0) return;  // no client attached
  if (KST_IF_CtrlSend(h, KSTIF_SUBSYSTEM_FMTX, id, p, len) != 0)
    APPL_TRACE_WARNING("btapp_fmtx: send 0x%04x failed", id);
}

// A request the handler refuses is answered as failed, not left unanswered.
void refuse(UINT16 id, UINT8 extra) {
  UINT8 b[FMTX_EVT_LEN] = {BTA_FMTX_FAIL, extra};
  send_evt(id, b, FMTX_EVT_LEN);
}

}  // namespace

void fmtx_api_cback(UINT8 event, tBTA_FMTX_EVENT_INFO* p) {
  APPL_TRACE_DEBUG("btapp_fmtx received BTA ev %d", event);
  UINT8 b[FMTX_EVT_LEN];
  memset(b, 0, sizeof(b));
  b[0] = p->status;
  switch (event) {
    case BTA_FMTX_ENABLE_EVT:
    case BTA_FMTX_DISABLE_EVT:
    case BTA_FMTX_MUTE_EVT:
      break;
    case BTA_FMTX_POWER_EVT:
      b[1] = p->u.on;
      break;
    case BTA_FMTX_SET_FREQ_EVT:
      b[1] = (UINT8)p->u.freq;
      b[2] = (UINT8)(p->u.freq >> 8);
      break;
    case BTA_FMTX_CFG_EVT:
      b[1] = p->u.item;
      break;
    case BTA_FMTX_INTF_EVT:
      b[1] = p->u.intf.rssi;
      b[2] = p->u.intf.aud_status;
      break;
    case BTA_FMTX_BCHNL_EVT: {
      UINT16 n = p->u.bchnl.p_list ? p->u.bchnl.num : 0;
      if (n > FMTX_MAX_CHNL) {
        fprintf(stderr, "##### ERROR : %s:  %d channels > %d, limiting #####\n", __func__, n,
                FMTX_MAX_CHNL);
        n = FMTX_MAX_CHNL;
      }
      b[1] = (UINT8)n;
      b[2] = (UINT8)(n >> 8);
      for (UINT16 i = 0; i < n; i++) {
        UINT8* f = b + 3 + 4 * i;
        UINT32_TO_STREAM(f, p->u.bchnl.p_list[i].freq);
        UINT8* r = b + 163 + 4 * i;
        UINT32 m = p->u.bchnl.p_list[i].rssi;
        for (int k = 0; k < 4 && r + k < b + FMTX_BCHNL_LEN; k++) r[k] = (UINT8)(m >> (8 * k));
      }
      send_evt(KSTIF_FMTX_EVT_BASE + event, b, FMTX_BCHNL_LEN);
      return;
    }
    case BTA_FMTX_CHIRP_EVT:
      send_evt(KSTIF_FMTX_CHIRP_EVT, b, FMTX_EVT_LEN);
      return;
    case BTA_FMTX_RDS_INIT_EVT:
    case BTA_FMTX_RDS_UPD_EVT:
    case BTA_FMTX_RDS_CMPL_EVT:
      fprintf(stderr, "##### ERROR : %s:  not implemented... #####\n", __func__);
      return;
    default:
      return;
  }
  send_evt((UINT16)(KSTIF_FMTX_EVT_BASE + event), b, FMTX_EVT_LEN);
}

namespace {

UINT32 le32(const UINT8* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (UINT32)p[3] << 24;
}

// Framework type and value to the module's item and value; false refused.
bool fmtx_cfg_convert(UINT8 type, UINT32 v, UINT8* item, UINT8* out) {
  static const char* const what[] = {"pwr level", "audio mode", "vol level", "region",
                                     "bandwidth", "preemph",    "audio path"};
  static const UINT32 max[] = {24, 1, 3, 2, 2, 2, 2};
  if (type > 6) {
    fprintf(stderr, "##### ERROR : %s:  can't parse config type %x #####\n", __func__, type);
    return false;
  }
  if (v > max[type]) {
    fprintf(stderr, "##### ERROR : %s:  invalid %s %u #####\n", __func__, what[type], (unsigned)v);
    return false;
  }
  *item = type;
  *out = (UINT8)v;
  if (type == 1) *out = v == 0 ? 2 : 0;
  if (type == 5) *out = (UINT8)(v << 4);
  return true;
}

int min_len(UINT16 id) {
  switch (id) {
    case KSTIF_FMTX_TXPOWER:
    case KSTIF_FMTX_SETMUTE:
    case KSTIF_FMTX_INTF_NOTIF:
      return 1;
    case KSTIF_FMTX_SEARCH_BEST_CHANS:
      return 2;
    case KSTIF_FMTX_TXFREQ:
      return 4;
    case KSTIF_FMTX_CONFIG:
      return 5;
    case KSTIF_FMTX_AUDIO_CHIRP:
      return 17;
  }
  return 0;
}

}  // namespace

void kstif_fmtx_api_ctrl_cb(int handle, UINT16 id, const UINT8* p, UINT16 len) {
  printf("%s: btapp_fmtx received: 0x%04x (%d) on hdl %d\n", __func__, id, id, handle);
  if (len < min_len(id) || (min_len(id) && !p)) {
    fprintf(stderr, "##### ERROR : %s:  message 0x%04x too short (%d bytes) #####\n", __func__, id,
            len);
    return;
  }
  switch (id) {
    case KSTIF_SUBSYSTEM_ATTACHED:
      fmtx_handle = handle;
      break;
    case KSTIF_SUBSYSTEM_DETACHED:
      // Events must not go to a handle that may be given to someone else.
      if (fmtx_handle == handle) fmtx_handle = -1;
      break;
    case KSTIF_FMTX_ENABLE:
      BTA_FmtxEnable(fmtx_api_cback);
      break;
    case KSTIF_FMTX_DISABLE:
      BTA_FmtxDisable();
      break;
    case KSTIF_FMTX_TXPOWER:
      BTA_FmtxPower(p[0]);
      break;
    case KSTIF_FMTX_TXFREQ: {
      UINT16 f = (UINT16)le32(p);
      printf("%s: set tx frequency %d.%d MHz\n", __func__, f / 100, f % 100);
      BTA_FmtxSetFreq(f);
      break;
    }
    case KSTIF_FMTX_CONFIG: {
      UINT8 item, v;
      if (!fmtx_cfg_convert(p[0], le32(p + 1), &item, &v)) {
        fprintf(stderr,
                "##### ERROR : %s:  fixme -- conversion failed, send failed response #####\n",
                __func__);
        refuse(KSTIF_FMTX_EVT_BASE + BTA_FMTX_CFG_EVT, p[0]);
        break;
      }
      BTA_FmtxConfig(item, v);
      break;
    }
    case KSTIF_FMTX_SETMUTE: {
      static const UINT8 conv[4] = {1, 0, 2, 4};
      if (p[0] > 3) {
        fprintf(stderr, "##### ERROR : %s:  invalid mute value %d #####\n", __func__, p[0]);
        refuse(KSTIF_FMTX_EVT_BASE + BTA_FMTX_MUTE_EVT, 0);
        break;
      }
      BTA_FmtxMute(conv[p[0]]);
      break;
    }
    case KSTIF_FMTX_INTF_NOTIF:
      if (p[0] && !(p[0] & 3)) {
        fprintf(stderr, "##### ERROR : %s:  invalid notification mask %x #####\n", __func__, p[0]);
        refuse(KSTIF_FMTX_EVT_BASE + BTA_FMTX_INTF_EVT, 0);
        break;
      }
      BTA_FmtxGetIntfNotif(p[0] ? (UINT8)(p[0] & 3) : 0);
      break;
    case KSTIF_FMTX_SEARCH_BEST_CHANS: {
      UINT8 n = p[0];
      printf("%s: num_ch %d, optimize %d\n", __func__, n, p[1]);
      if (n > FMTX_MAX_CHNL) {
        fprintf(stderr, "##### ERROR : %s:  number of channels to large %d, limit to %d #####\n",
                __func__, n, FMTX_MAX_CHNL);
        n = FMTX_MAX_CHNL;
      }
      BTA_FmtxBestChnls(n, p[1]);
      break;
    }
    case KSTIF_FMTX_ABORT_SEARCH:
      BTA_FmtxAbortChnlScan();
      break;
    case KSTIF_FMTX_AUDIO_CHIRP: {
      UINT16 prm[BTA_FMTX_CHIRP_PRMS];
      for (int i = 0; i < BTA_FMTX_CHIRP_PRMS; i++)
        prm[i] = (UINT16)(p[1 + 2 * i] | (p[2 + 2 * i] << 8));
      BTA_FmtxAudioChirp(p[0], prm);
      break;
    }
    default:
      printf("%s: not implemented\n", __func__);
      break;
  }
}

void btapp_fmtx_init(void) {
  APPL_TRACE_EVENT("btapp_fmtx_init");
  KST_IF_RegisterSubSystemMultiClnt(KSTIF_SUBSYSTEM_FMTX, nullptr, kstif_fmtx_api_ctrl_cb);
  fmtx_app_enabled = TRUE;
}

void btapp_fmtx_disable(void) {
  APPL_TRACE_EVENT("btapp_fmtx_disable");
  fmtx_app_enabled = FALSE;
}

BOOLEAN btapp_fmtx_is_enabled(void) {
  return fmtx_app_enabled;
}
