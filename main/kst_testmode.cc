// Engineering test mode on the application task. Requests come from the
// TEST subsystem of the framework socket server as mail; answers go back
// as control messages on the same subsystem.
#include "kst_testmode.h"

#include <string.h>

#include "bt_trace.h"
#include "bta_fm_api.h"
#include "btapp_api.h"
#include "kst_cfg.h"
#include "kst_if_api.h"
#include "qre_appl.h"

tKST_TEST_MODE_CB kst_test_mode_cb = {-1, 0, nullptr, FALSE};
BOOLEAN kst_isCmdFromTst;

namespace {

constexpr UINT8 kModeOfState[] = {0x00, 0x01, 0x11, 0x21, 0x31, 0x41};
BOOLEAN* p_testmode_flag;  // the device application's flag, while a mail runs

UINT8 state_of_mode(UINT32 m) {
  return (UINT8)(m / 16 + 1);
}

void put32(UINT8* p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
  p[3] = (UINT8)(v >> 24);
}
UINT32 get32(const UINT8* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (UINT32)p[3] << 24;
}

int send_ctrl(UINT16 id, const UINT8* p, UINT16 len) {
  return kst_tst_ops.ctrl_send((UINT8)kst_test_mode_cb.handle, KSTIF_SUBSYSTEM_TEST, id, p, len);
}

void answer32(UINT16 id, UINT32 v) {
  UINT8 b[4];
  put32(b, v);
  send_ctrl(id, b, 4);
}

void answer_txrx(UINT32 mode, UINT32 status) {
  UINT8 b[8];
  put32(b, mode);
  put32(b + 4, status);
  send_ctrl(KSTIF_TST_TX_RX_TEST_RSP, b, 8);
}

int answer_cmd(UINT32 cmd, const UINT8* payload, UINT16 len) {
  UINT8 b[6 + 4];
  put32(b, cmd);
  b[4] = (UINT8)len;
  b[5] = (UINT8)(len >> 8);
  memcpy(b + 6, payload, len);
  return send_ctrl(KSTIF_TST_SEND_TST_CMD_RSP, b, (UINT16)(6 + len));
}

void boot_mask_with_fm(UINT32 mask[2]) {
  mask[0] = qre_appl_cfg.bta_module_state[0] | BTAPP_FM_MASK_W0;
  mask[1] = qre_appl_cfg.bta_module_state[1] | BTAPP_FM_MASK_W1;
}

void profile_layer_off(void) {
  if (kst_test_mode_cb.prof_off) return;
  btapp_HCILP_Enable(0, nullptr);
  UINT32 mask[2];
  boot_mask_with_fm(mask);
  BTAPP_disable_bta(mask);
  kst_test_mode_cb.prof_off = TRUE;
}

void profile_layer_on(void) {
  if (!kst_test_mode_cb.prof_off) return;
  if (qre_appl_cfg.lpm_mode == 1) btapp_HCILP_Enable(1, nullptr);
  // Cleared first: the enable walk starts the test interface again.
  kst_test_mode_cb.prof_off = FALSE;
  UINT32 mask[2];
  boot_mask_with_fm(mask);
  BTAPP_enable_bta(mask);
}

void set_flag(BOOLEAN v) {
  if (p_testmode_flag) *p_testmode_flag = v;
}
BOOLEAN flag(void) {
  return p_testmode_flag && *p_testmode_flag;
}

UINT8 enable_dut(void) {
  profile_layer_off();
  APPL_TRACE_DEBUG("kst_enable_dut(kst_test_st: x%x )", kst_test_mode_cb.state);
  if (kst_test_mode_cb.state == KST_TST_ST_DUT) return KST_TST_RES_DONE;
  if (kst_test_mode_cb.state == KST_TST_ST_IDLE) {
    kst_test_mode_cb.state = KST_TST_ST_DUT;
    if (kst_tst_ops.enable_test_mode() == 0) return KST_TST_RES_DONE;
    APPL_TRACE_WARNING("kst_enable_dut(): Failed to enable DUT!!!");
    kst_test_mode_cb.state = KST_TST_ST_IDLE;
  } else {
    APPL_TRACE_WARNING("kst_enable_dut(exit current testmode state: x%x )", kst_test_mode_cb.state);
  }
  profile_layer_on();
  return KST_TST_RES_FAILED;
}

void kst_tst_set_testmode(UINT16 id, UINT32 m) {
  if (m == 0 || m == 1) {
    UINT8 r = KST_EnableDisableTestMode((UINT8)m);
    if (r == KST_TST_RES_PENDING) return;
    UINT32 ans = 0;
    if (m == 1 && (r == KST_TST_RES_DONE || r == KST_TST_RES_SAME)) {
      set_flag(TRUE);
      ans = 1;
    } else {
      set_flag(FALSE);
    }
    answer32(KSTIF_TST_SET_TESTMODE_RSP, ans);
  } else if (m == 0x11) {
    UINT32 ans = 0;
    if (flag()) {
      UINT8 r = KST_SetTestmodeState(KST_TST_ST_DUT, nullptr);
      if (r == KST_TST_RES_DONE)
        ans = 0x11;
      else if (r >= 2)
        ans = kModeOfState[kst_test_mode_cb.state];
    }
    answer32(KSTIF_TST_SET_TESTMODE_RSP, ans);
  } else if (m == 0xFFFFFFFFu) {
    answer32(KSTIF_TST_GET_TST_STATE_RSP, flag() ? 1 : 0);
  } else if (m >= 0xFFFF0000u) {
    UINT8 layer = (UINT8)(m >> 8), level = (UINT8)m;
    APPL_TRACE_ERROR("SET_TRACE_LEVEL layer_id: x%02x, x%02x", layer, level);
    tBTTRC_LEVEL_SETTING s[2] = {{layer, level}, {0, 0}};
    BTA_SysSetTraceLevel(s);
    answer32(KSTIF_TST_SET_TESTMODE_RSP, m);
  } else {
    APPL_TRACE_WARNING("KST_TstHandleTestModeEvent( mode: x%x ) not supported", m);
  }
  (void)id;
}

void kst_tst_tx_rx_test(const tKST_TST_TXRX* req) {
  if (!flag()) {
    answer_txrx(req->mode, 0xFFFFFFFFu);
    return;
  }
  UINT8 target = state_of_mode(req->mode);
  UINT8 res = KST_TST_RES_FAILED;
  APPL_TRACE_DEBUG("kst_tst_tx_rx_test( ):: current_tst_mode_st: %d, test_mode: x%x, res_st: x%x",
                   kst_test_mode_cb.state, req->mode, target);
  profile_layer_off();
  UINT8 r1 = KST_SetTestmodeState(KST_TST_ST_IDLE, nullptr);
  UINT8 r2 = r1 <= KST_TST_RES_SAME && r1 != KST_TST_RES_PENDING
                 ? KST_SetTestmodeState(target, nullptr)
                 : r1;
  if (r2 != KST_TST_RES_DONE && r2 != KST_TST_RES_SAME) {
    APPL_TRACE_WARNING(
        "kst_tst_tx_rx_test(): failed to set idle state new state: %d, testmode_res: %d",
        kst_test_mode_cb.state, r2);
    res = r2;
  } else if (target == KST_TST_ST_TX) {
    res = QRE_TxTest(req, &kst_test_mode_cb, FALSE);
  } else if (target == KST_TST_ST_RX) {
    res = QRE_RxTest(req, &kst_test_mode_cb, FALSE);
  } else if (target == KST_TST_ST_CARRIER) {
    res = QRE_SetTxCarrierFrequency(req, &kst_test_mode_cb, FALSE);
  } else {
    APPL_TRACE_WARNING("kst_tst_tx_rx_test() unknown tst_state: x%x", target);
    res = KST_TST_RES_FAILED;
  }
  APPL_TRACE_DEBUG("kst_tst_tx_rx_test(): NEW: testmode_res: %d, testmode: x%x, tst_state: x%x",
                   res, req->mode, kst_test_mode_cb.state);
  if (res == KST_TST_RES_DONE)
    answer_txrx(req->mode, 0);
  else if (res == KST_TST_RES_FAILED)
    answer_txrx(req->mode, 0xFFFFFFFFu);
}

BT_HDR* mail(UINT16 payload, UINT16 id) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + payload));
  if (!p) return nullptr;
  memset(p, 0, BT_HDR_SIZE + payload);
  p->event = BTAPP_TST_MODE_EVT;
  p->len = payload;
  p->layer_specific = id;
  return p;
}

}  // namespace

void kst_testmode_reset(void) {
  kst_test_mode_cb.handle = -1;
  kst_test_mode_cb.state = KST_TST_ST_OFF;
  kst_test_mode_cb.p_state_cback = nullptr;
  kst_test_mode_cb.prof_off = FALSE;
  kst_isCmdFromTst = FALSE;
}

int KST_TestmodeInit(void) {
  if (kst_test_mode_cb.handle != -1) return 0;
  kst_test_mode_cb.prof_off = FALSE;
  kst_test_mode_cb.state = KST_TST_ST_OFF;
  kst_test_mode_cb.p_state_cback = nullptr;
  int r = KST_IF_ServerInit();
  APPL_TRACE_DEBUG("%s IFS init result = %d", "KST_TestmodeInit", r);
  int h = 0;
  r = KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_TEST, nullptr, kst_testmode_rx_ctrl);
  APPL_TRACE_DEBUG("KST_IF_RegisterSubSystem result = %d tst_handle = %d", r, h);
  if (r != 0 && r != 6) return -1;
  kst_test_mode_cb.handle = h;
  return 0;
}

void kst_testmode_rx_ctrl(int handle, UINT16 id, const UINT8* p, UINT16 len) {
  APPL_TRACE_EVENT("kst_testmode_rx_ctrl(handle: %d, id: x%x)", handle, id);
  if (!p) len = 0;
  BT_HDR* m = nullptr;
  switch (id) {
    case KSTIF_TST_SET_TESTMODE:
    case KSTIF_TST_GET_TST_STATE:
      if (len < 4) break;  // a short frame is not a request
      if ((m = mail(4, id)) != nullptr) memcpy(m + 1, p, 4);
      break;
    case KSTIF_TST_TX_RX_TEST: {
      if (len < KST_TST_TXRX_REQ_LEN) break;
      if ((m = mail(sizeof(tKST_TST_TXRX), id)) == nullptr) break;
      auto* r = (tKST_TST_TXRX*)(m + 1);
      r->mode = get32(p);
      r->carrier = p[4];
      for (int i = 0; i < BD_ADDR_LEN; i++) r->bd_addr[i] = p[10 - i];
      r->value1 = (UINT16)(p[11] | p[12] << 8);
      memcpy(r->params, p + 13, 8);
      r->value2 = (UINT16)(p[21] | p[22] << 8);
      break;
    }
    case KSTIF_TST_SEND_TST_CMD:
      if (KST_SendKstdCmd(id, 0, p, len) < 0)
        APPL_TRACE_WARNING("kst_testmode_rx_ctrl()::KST_SendKstdCmd() failed ");
      return;
    default:
      APPL_TRACE_WARNING("kst_testmode_rx_ctrl(handle: %d, UNKNOWN: id: x%x)", handle, id);
      return;
  }
  if (!m) {
    if (len < 4 || (id == KSTIF_TST_TX_RX_TEST && len < KST_TST_TXRX_REQ_LEN))
      APPL_TRACE_WARNING("kst_testmode_rx_ctrl(id: x%x): short frame of %d bytes dropped", id, len);
    else
      APPL_TRACE_WARNING("kst_testmode_rx_ctrl(id: x%x): OUT OF GKI BUFFERS", id);
    return;
  }
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

// p_cmd holds the command word, the length and the parameters as the
// client sent them; avail is how many bytes arrived.
int KST_SendKstdCmd(UINT16 id, UINT16 return_chn, const UINT8* p_cmd, UINT16 avail) {
  UINT32 cmd = avail >= 4 ? get32(p_cmd) : 0;
  APPL_TRACE_API("KST_SendKstdCmd(id: x%x, return_chn: x%x, cmd: x%x", id, return_chn, cmd);
  if (avail < 6) return -1;
  UINT16 declared = (UINT16)(p_cmd[4] | p_cmd[5] << 8);
  // Never more than arrived, never more than a mail holds.
  UINT16 n = declared;
  if (n > avail - 6) n = (UINT16)(avail - 6);
  if (n > KST_TST_MAX_CMD_PARAMS) n = KST_TST_MAX_CMD_PARAMS;
  UINT16 buf_len = (UINT16)(n + 14);
  BT_HDR* m = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + sizeof(tKST_TST_CMD)));
  if (!m) {
    APPL_TRACE_WARNING("KST_SendKstdCmd() NO GKI buffers available for buf_len: %d", buf_len);
    return -1;
  }
  memset(m, 0, BT_HDR_SIZE + sizeof(tKST_TST_CMD));
  auto* c = (tKST_TST_CMD*)(m + 1);
  c->cmd = cmd;
  c->len = n;
  memcpy(c->params, p_cmd + 6, n);
  m->event = BTAPP_TST_MODE_EVT;
  m->len = buf_len;
  m->layer_specific = id;
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
  return 1;
}

UINT8 KST_TstHandleTestModeEvent(BT_HDR* p_msg, BOOLEAN* p_testmode) {
  APPL_TRACE_EVENT("KST_TstHandleTestModeEvent(event:x%x, layer_specific: x%x)", p_msg->event,
                   p_msg->layer_specific);
  p_testmode_flag = p_testmode;
  const UINT8* body = (const UINT8*)(p_msg + 1);
  switch (p_msg->layer_specific) {
    case KSTIF_TST_SET_TESTMODE:
    case KSTIF_TST_GET_TST_STATE:
      kst_tst_set_testmode(p_msg->layer_specific, get32(body));
      break;
    case KSTIF_TST_TX_RX_TEST:
      kst_tst_tx_rx_test((const tKST_TST_TXRX*)body);
      break;
    case KSTIF_TST_SEND_TST_CMD:
      KST_HandleApiCommands(p_msg);
      break;
    default:
      APPL_TRACE_WARNING("KST_TstHandleTestModeEvent(layer: x%x NOT HANDLED)",
                         p_msg->layer_specific);
      break;
  }
  return 1;
}

void KST_HandleApiCommands(BT_HDR* p_msg) {
  const auto* c = (const tKST_TST_CMD*)(p_msg + 1);
  APPL_TRACE_EVENT("KST_HandleApiCommands( cmd: x%x, len: %d )", c->cmd, c->len);
  UINT8 chn = (UINT8)(c->cmd >> 24);
  int sent = 0;
  switch (chn) {
    case KST_TST_CHN_STACK: {
      // Security and radio settings change only in test mode.
      int r = flag() ? KST_StackHciCmd(c) : -1;
      if (r > 0) return;
      UINT8 fail = r != 0 ? 1 : 0;
      APPL_TRACE_DEBUG("KST_HandleApiCommands(): send cmd rsp for cmd: x%x to entity x%x", c->cmd,
                       chn);
      sent = answer_cmd(c->cmd, &fail, 1);
      break;
    }
    case KST_TST_CHN_SNOOP: {
      APPL_TRACE_EVENT("KST_HandleApiCommands:    KST_SNOOP_CMD");
      int r = flag() ? KST_SnoopCmd(c) : -1;
      UINT8 b[2] = {c->len >= 1 ? c->params[0] : (UINT8)0, (UINT8)(r != 0 ? 1 : 0)};
      sent = answer_cmd(0x03000000u, b, 2);
      break;
    }
    case KST_TST_CHN_NFL:
      APPL_TRACE_EVENT("KST_HandleApiCommands:    KST_NFL_CMD");
      kst_isCmdFromTst = TRUE;
      BTA_FmEstNoiseFloor(c->len >= 1 ? c->params[0] : 0);
      return;
    default:
      APPL_TRACE_WARNING("KST_HandleApiCommands( cmd: x%x ): unknown channel: x%x", c->cmd, chn);
      return;
  }
  if (sent != 0) APPL_TRACE_WARNING("KST_HandleApiCommands(): KST_IF_CtrlSend() failed");
}

UINT8 KST_SetTestmodeState(UINT8 target, tKST_TST_STATE_CBACK* p_cback) {
  tKST_TEST_MODE_CB& cb = kst_test_mode_cb;
  APPL_TRACE_API("KST_SetTestmodeState( mode_state: %d) in test_mode_st: %d", target, cb.state);
  UINT8 res;
  switch (target) {
    case KST_TST_ST_IDLE:
      APPL_TRACE_DEBUG("KST_SetTestmodeState() kstd testmode idle state");
      if (cb.state == KST_TST_ST_IDLE) {
        res = KST_TST_RES_SAME;
      } else if (cb.state == KST_TST_ST_OFF) {
        cb.state = KST_TST_ST_IDLE;
        res = KST_TST_RES_DONE;
      } else {
        if (cb.state == KST_TST_ST_RX) kst_tst_ops.register_vse(qre_vs_rx_test_cback, FALSE);
        cb.p_state_cback = p_cback;
        QRE_ResetAfterPOR(FALSE);
        res = KST_TST_RES_PENDING;
      }
      break;
    case KST_TST_ST_DUT:
      APPL_TRACE_DEBUG("KST_SetTestmodeState(): kstd dut mode");
      res = enable_dut();
      break;
    case KST_TST_ST_CARRIER:
    case KST_TST_ST_TX:
    case KST_TST_ST_RX:
      APPL_TRACE_DEBUG("KST_SetTestmodeState( RX_TX:mode_state: %d) in test_mode_st: %d", target,
                       cb.state);
      profile_layer_off();
      if (cb.state == KST_TST_ST_IDLE) {
        cb.state = target;
        res = KST_TST_RES_DONE;
      } else if (cb.state == target) {
        res = KST_TST_RES_SAME;
      } else {
        res = KST_TST_RES_BUSY;
      }
      break;
    default:
      APPL_TRACE_WARNING("KST_SetTestmodeState(mode_state: %d): unhandled testmode!", target);
      res = KST_TST_RES_FAILED;
      break;
  }
  APPL_TRACE_API(" new state: %d, result: %d", cb.state, res);
  return res;
}

UINT8 KST_EnableDisableTestMode(UINT8 state) {
  tKST_TEST_MODE_CB& cb = kst_test_mode_cb;
  APPL_TRACE_WARNING("KST_EnableDisableTestMode( mode_st: x%x requested): current kst_test_st: x%x",
                     state, cb.state);
  if (state == 1) {
    UINT8 r = KST_SetTestmodeState(KST_TST_ST_IDLE, nullptr);
    if (r != KST_TST_RES_DONE && r != KST_TST_RES_SAME)
      APPL_TRACE_WARNING("KST_EnableDisableTestMode(): failed to reset to testmode idle state");
    return r;
  }
  if (cb.state <= KST_TST_ST_IDLE) {
    profile_layer_on();
    cb.state = KST_TST_ST_OFF;
    set_flag(FALSE);
    return KST_TST_RES_DONE;
  }
  UINT8 r = KST_SetTestmodeState(KST_TST_ST_IDLE, qre_testmode_cback);
  if (r > KST_TST_RES_PENDING)
    APPL_TRACE_WARNING("KST_EnableDisableTestMode(): failed to reset to testmode global testmode");
  return r;
}

UINT8 KST_GetTestmodeState(void) {
  return kst_test_mode_cb.state;
}

void qre_testmode_cback(UINT8 state, UINT8 status) {
  APPL_TRACE_EVENT("qre_testmode_cback(test_st: %d, status: %d) in bTestMode: %d, kst_tst_st: %d",
                   state, status, flag(), kst_test_mode_cb.state);
  if (state != KST_TST_ST_IDLE) {
    APPL_TRACE_WARNING("qre_testmode_cback(test_st: %d, status: %d) NOT HANDLED", state, status);
    return;
  }
  if (status != 0) return;
  set_flag(FALSE);
  kst_test_mode_cb.state = KST_TST_ST_OFF;
  profile_layer_on();
}

UINT8 KST_TstFmCmdRsp(UINT8 fm_handle, UINT8 value) {
  APPL_TRACE_EVENT("KST_TEST: KST_TstFmRsp [kst_isCmdFromTst = %d]", kst_isCmdFromTst);
  UINT8 res = 0;
  if (kst_isCmdFromTst) {
    if (answer_cmd(0x04000000u, &value, 1) != 0) {
      APPL_TRACE_WARNING("KST_TstFmRsp(): KST_IF_CtrlSend(KSTIF_TST_SEND_TST_CMD_RSP) failed");
      res = KST_TST_RES_FAILED;
    }
  } else {
    UINT8 b[4];
    put32(b, value);
    if (kst_tst_ops.ctrl_send(fm_handle, KSTIF_SUBSYSTEM_FM, KSTIF_FM_ESTIMATE_NFL, b, 4) != 0) {
      APPL_TRACE_WARNING("KST_TstFmRsp(): KST_IF_CtrlSend(KSTIF_FM_ESTIMATE_NFL) failed");
      res = KST_TST_RES_FAILED;
    }
  }
  kst_isCmdFromTst = FALSE;
  return res;
}
