// Controller side of the test mode: radio test vendor commands, the reset
// that ends a test, the stack and capture commands, and the completions
// that come back from the stack task as mail.
#include <string.h>

#include "bt_trace.h"
#include "btm_api.h"
#include "hcilp.h"
#include "kst_if_api.h"
#include "kst_testmode.h"
#include "qre_appl.h"
#include "qre_stack_call.h"
#include "trace_api.h"

#define QRE_VSC_TX_TEST 0xFC51
#define QRE_VSC_RX_TEST 0xFC52
#define QRE_VSC_CARRIER 0xFC14
#define QRE_RX_TEST_REPORT 7
#define QRE_RAW_EVT_MAX 1145

// Security modes the stack command may set (simple pairing debug off, on).
#define QRE_SEC_MODE_SP 4
#define QRE_SEC_MODE_SP_DEBUG 5

void BTM_SetSecurityMode(UINT8 sec_mode);

namespace {

// ---- Device-manager calls, run on the stack task ----

struct tVSC_CALL {
  UINT16 opcode;
  UINT8 len;
  const UINT8* p;
  tBTM_VSC_CMPL_CB* p_cb;
  UINT8 res;
};
void vsc_on_stack(void* c) {
  auto* v = (tVSC_CALL*)c;
  v->res = BTM_VendorSpecificCommand(v->opcode, v->len, v->p, v->p_cb);
}
UINT8 def_vendor_cmd(UINT16 opcode, UINT8 len, const UINT8* p, tBTM_VSC_CMPL_CB* p_cb) {
  tVSC_CALL v = {opcode, len, p, p_cb, BTM_NO_RESOURCES};
  qre_stack_call(vsc_on_stack, &v);
  return v.res;
}

struct tVSE_CALL {
  tBTM_VS_EVT_CB* p_cb;
  BOOLEAN reg;
  UINT8 res;
};
void vse_on_stack(void* c) {
  auto* v = (tVSE_CALL*)c;
  v->res = BTM_RegisterForVSEvents(v->p_cb, v->reg);
}
UINT8 def_register_vse(void (*p_cb)(UINT8, UINT8*), BOOLEAN reg) {
  tVSE_CALL v = {p_cb, reg, BTM_NO_RESOURCES};
  qre_stack_call(vse_on_stack, &v);
  return v.res;
}

struct tSTATUS_CALL {
  tBTM_DEV_STATUS_CB* p_cb;
  tBTM_DEV_STATUS_CB* p_old;
};
void status_on_stack(void* c) {
  auto* v = (tSTATUS_CALL*)c;
  v->p_old = BTM_RegisterForDeviceStatusNotif(v->p_cb);
}
void* def_register_dev_status(void (*p_cb)(UINT8)) {
  tSTATUS_CALL v = {p_cb, nullptr};
  qre_stack_call(status_on_stack, &v);
  return (void*)v.p_old;
}

struct tRES_CALL {
  UINT8 a, b;
  UINT8 res;
};
void reset_on_stack(void* c) {
  ((tRES_CALL*)c)->res = BTM_DeviceReset(nullptr);
}
UINT8 def_device_reset(void) {
  tRES_CALL v = {0, 0, 0};
  qre_stack_call(reset_on_stack, &v);
  return v.res;
}
void dut_on_stack(void* c) {
  ((tRES_CALL*)c)->res = BTM_EnableTestMode();
}
UINT8 def_enable_test_mode(void) {
  tRES_CALL v = {0, 0, BTM_NO_RESOURCES};
  qre_stack_call(dut_on_stack, &v);
  return v.res;
}
void afh_on_stack(void* c) {
  auto* v = (tRES_CALL*)c;
  v->res = BTM_SetAfhChannels(v->a, v->b);
}
UINT8 def_set_afh(UINT8 first, UINT8 last) {
  tRES_CALL v = {first, last, BTM_NO_RESOURCES};
  qre_stack_call(afh_on_stack, &v);
  return v.res;
}
void sec_on_stack(void* c) {
  BTM_SetSecurityMode(((tRES_CALL*)c)->a);
}
UINT8 def_set_sec_mode(UINT8 mode) {
  tRES_CALL v = {mode, 0, 0};
  qre_stack_call(sec_on_stack, &v);
  return 0;
}

UINT8 map_vsc_result(UINT8 r) {
  return r == 0 ? KST_TST_RES_DONE : r == 1 ? KST_TST_RES_PENDING : KST_TST_RES_FAILED;
}

UINT8 send_test_cmd(UINT16 opcode, const UINT8* p, UINT8 len, BOOLEAN no_cback) {
  return map_vsc_result(
      kst_tst_ops.vendor_cmd(opcode, len, p, no_cback ? nullptr : qre_vs_tst_cmd_cback));
}

// Request byte n of the 23-byte radio test request (see the mail layout).
UINT8 req_byte(const tKST_TST_TXRX* r, int n) {
  if (n == 4) return r->carrier;
  if (n >= 5 && n <= 10) return r->bd_addr[10 - n];
  if (n >= 13 && n <= 20) return r->params[n - 13];
  return 0;
}

void put_addr(UINT8*& p, const tKST_TST_TXRX* r) {
  for (int n = 5; n <= 10; n++) *p++ = req_byte(r, n);
}

BT_HDR* cback_mail(UINT16 payload, UINT16 kind) {
  BT_HDR* m = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + payload));
  if (!m) return nullptr;
  memset(m, 0, BT_HDR_SIZE + payload);
  m->event = BTAPP_TST_HCI_CBACK_EVT;
  m->len = payload;
  m->layer_specific = kind;
  return m;
}

tBTM_DEV_STATUS_CB* saved_dev_status_cb;

}  // namespace

static int def_ctrl_send(UINT8 handle, UINT8 subsystem, UINT16 id, const UINT8* p, UINT16 len) {
  return KST_IF_CtrlSend(handle, subsystem, id, p, len);
}

static constexpr tKST_TST_OPS kDefaultOps = {
    def_vendor_cmd,       def_register_vse, def_register_dev_status, def_device_reset,
    def_enable_test_mode, def_set_afh,      def_set_sec_mode,        def_ctrl_send,
    DispBtSnoopOpen,      DispBtSnoopClose, DispBtSnoopIsOpen};

tKST_TST_OPS kst_tst_ops = kDefaultOps;

void kst_tst_ops_reset(void) {
  kst_tst_ops = kDefaultOps;
}

UINT8 QRE_TxTest(const tKST_TST_TXRX* r, tKST_TEST_MODE_CB*, BOOLEAN no_cback) {
  UINT8 b[16], *p = b;
  put_addr(p, r);
  *p++ = req_byte(r, 15);
  if (req_byte(r, 15) == 1) *p++ = req_byte(r, 13);
  *p++ = req_byte(r, 16);
  *p++ = req_byte(r, 17);
  *p++ = req_byte(r, 20);
  *p++ = (UINT8)r->value2;
  *p++ = (UINT8)(r->value2 >> 8);
  *p++ = req_byte(r, 18);
  if (req_byte(r, 18) >= 8) *p++ = req_byte(r, 19);
  return send_test_cmd(QRE_VSC_TX_TEST, b, (UINT8)(p - b), no_cback);
}

UINT8 QRE_RxTest(const tKST_TST_TXRX* r, tKST_TEST_MODE_CB*, BOOLEAN no_cback) {
  UINT8 b[14], *p = b;
  put_addr(p, r);
  *p++ = (UINT8)r->value1;
  *p++ = (UINT8)(r->value1 >> 8);
  *p++ = req_byte(r, 13);
  *p++ = req_byte(r, 16);
  *p++ = req_byte(r, 17);
  *p++ = req_byte(r, 20);
  *p++ = (UINT8)r->value2;
  *p++ = (UINT8)(r->value2 >> 8);
  return send_test_cmd(QRE_VSC_RX_TEST, b, (UINT8)(p - b), no_cback);
}

UINT8 QRE_SetTxCarrierFrequency(const tKST_TST_TXRX* r, tKST_TEST_MODE_CB*, BOOLEAN no_cback) {
  UINT8 b[6], *p = b;
  if (req_byte(r, 4) != 0) {
    *p++ = req_byte(r, 4);
    *p++ = 2;
  } else {
    *p++ = 0;
    *p++ = req_byte(r, 13);
    *p++ = req_byte(r, 14);
    if (req_byte(r, 14) != 0) *p++ = req_byte(r, 16);
    *p++ = req_byte(r, 18);
    if (req_byte(r, 18) >= 8) *p++ = req_byte(r, 19);
  }
  return send_test_cmd(QRE_VSC_CARRIER, b, (UINT8)(p - b), no_cback);
}

void QRE_ResetAfterPOR(BOOLEAN no_evt) {
  APPL_TRACE_DEBUG("QRE_ResetAfterPOR( no_evt: %d )", no_evt);
  void* old = kst_tst_ops.register_dev_status(no_evt ? nullptr : qre_dev_notify_cback);
  // The profile layer's own status callback comes back once the reset is done.
  if (old != (void*)qre_dev_notify_cback) saved_dev_status_cb = (tBTM_DEV_STATUS_CB*)old;
  kst_tst_ops.device_reset();
}

int KST_StackHciCmd(const tKST_TST_CMD* c) {
  UINT16 op = (UINT16)c->cmd;
  APPL_TRACE_API("KST_StackHciCmd( cmd: x%x, len: %d)", c->cmd, c->len);
  UINT8 b1 = c->len >= 1 ? c->params[0] : 0xFF;
  UINT8 b2 = c->len >= 2 ? c->params[1] : 0xFF;
  if (op == 0x0C3F) {
    if (c->len < 2 || kst_tst_ops.set_afh(b1, b2) != 0) {
      APPL_TRACE_WARNING("KST_StackHciCmd(): SetAfhChannels failed (Range: 0-78, 255)");
      return -1;
    }
    return 0;
  }
  if (op == 0x1804) {
    if (c->len < 1 || (b1 != QRE_SEC_MODE_SP && b1 != QRE_SEC_MODE_SP_DEBUG)) {
      APPL_TRACE_WARNING("KST_StackHciCmd(): WriteSSPDebug failed (values: 4: off, 5: on)");
      return -1;
    }
    kst_tst_ops.set_sec_mode(b1);
    return 0;
  }
  APPL_TRACE_WARNING("KST_StackHciCmd( cmd: x%x) not handled", c->cmd);
  return -1;
}

int KST_SnoopCmd(const tKST_TST_CMD* c) {
  UINT8 sub = c->len >= 1 ? c->params[0] : 0;
  APPL_TRACE_DEBUG("KST_SnoopCmd: id = %x", sub);
  int r;
  switch (sub) {
    case 'Q':
      r = kst_tst_ops.snoop_open();
      break;
    case 'R':
      r = kst_tst_ops.snoop_close();
      break;
    case 'S':
      r = kst_tst_ops.snoop_is_open();
      break;
    default:
      APPL_TRACE_DEBUG("KST_SnoopCmd: Invalid event");
      return -1;
  }
  return r == 1 ? 0 : -1;
}

int KST_SendApiRawHCIEvent(UINT8 event, UINT16 len, const UINT8* p) {
  APPL_TRACE_EVENT("KST_SendApiRawHCIEvent( event: x%x, len: %d, p[0]: x%x )", event, len,
                   len ? p[0] : 0);
  if (len > QRE_RAW_EVT_MAX) len = QRE_RAW_EVT_MAX;
  UINT8* b = (UINT8*)GKI_getbuf((UINT16)(len + 7));
  if (!b) return -1;
  b[0] = 0xFF;
  b[1] = 0xFF;
  b[2] = 0x01;
  b[3] = 0x02;
  UINT16 l = (UINT16)(len + 1);
  b[4] = (UINT8)l;
  b[5] = (UINT8)(l >> 8);
  b[6] = event;
  memcpy(b + 7, p, len);
  int r = kst_tst_ops.ctrl_send((UINT8)kst_test_mode_cb.handle, KSTIF_SUBSYSTEM_TEST,
                                KSTIF_TST_SEND_TST_CMD_RSP, b, (UINT16)(len + 7));
  GKI_freebuf(b);
  if (r != 0) {
    APPL_TRACE_WARNING("KST_SendApiRawHCIEvent(): KST_IF_CtrlSend() failed");
    return -1;
  }
  return len;
}

// ---- Completions (stack task): copied into mail for the application task ----

void qre_vs_tst_cmd_cback(tBTM_VSC_CMPL* p) {
  UINT16 n = p->p_param_buf ? p->param_len : 0;
  BT_HDR* m = cback_mail((UINT16)(4 + n), QRE_TST_KIND_VSC);
  if (!m) {
    APPL_TRACE_WARNING("qre_vs_tst_cmd_cback(): out of GKI buffers");
    return;
  }
  UINT8* d = (UINT8*)(m + 1);
  d[0] = (UINT8)p->opcode;
  d[1] = (UINT8)(p->opcode >> 8);
  d[2] = (UINT8)n;
  d[3] = (UINT8)(n >> 8);
  if (n) memcpy(d + 4, p->p_param_buf, n);
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

void qre_vs_rx_test_cback(UINT8 len, UINT8* p) {
  if (len == 0 || !p || p[0] != QRE_RX_TEST_REPORT) return;
  BT_HDR* m = cback_mail((UINT16)(4 + len), QRE_TST_KIND_VSE);
  if (!m) {
    APPL_TRACE_WARNING("qre_vs_rx_test_cback(): out of GKI buffers");
    return;
  }
  UINT8* d = (UINT8*)(m + 1);
  d[0] = 0xFF;
  d[1] = 0;
  d[2] = len;
  d[3] = 0;
  memcpy(d + 4, p, len);
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

void qre_dev_notify_cback(UINT8 status) {
  BT_HDR* m = cback_mail(1, QRE_TST_KIND_DEV_STATUS);
  if (!m) {
    APPL_TRACE_WARNING("qre_dev_notify_cback: out of GKI buffers");
    return;
  }
  *(UINT8*)(m + 1) = status;
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

static const char* dev_status_name(UINT8 s) {
  switch (s) {
    case BTM_DEV_STATUS_UP:
      return "BTM_DEV_STATUS_UP";
    case BTM_DEV_STATUS_DOWN:
      return "BTM_DEV_STATUS_DOWN";
    case BTM_DEV_STATUS_CMD_TOUT:
      return "BTM_DEV_STATUS_CMD_TOUT";
    default:
      return "unknown";
  }
}

UINT8 QRE_TstHandleHciCbackEvent(BT_HDR* m) {
  APPL_TRACE_EVENT("QRE_TstHandleHciCbackEvent(event: x%x, layer_specific: x%x)", m->event,
                   m->layer_specific);
  const UINT8* d = (const UINT8*)(m + 1);
  switch (m->layer_specific) {
    case QRE_TST_KIND_DEV_STATUS: {
      if (m->len < 1) break;
      APPL_TRACE_DEBUG("BTM Device Status: %s", dev_status_name(d[0]));
      if (d[0] != BTM_DEV_STATUS_UP) break;
      kst_tst_ops.register_dev_status((void (*)(UINT8))saved_dev_status_cb);
      saved_dev_status_cb = nullptr;
      kst_test_mode_cb.state = KST_TST_ST_IDLE;
      tKST_TST_STATE_CBACK* cb = kst_test_mode_cb.p_state_cback;
      kst_test_mode_cb.p_state_cback = nullptr;
      if (cb) cb(KST_TST_ST_IDLE, 0);
      break;
    }
    case QRE_TST_KIND_VSC: {
      if (m->len < 4) break;
      UINT16 op = (UINT16)(d[0] | d[1] << 8);
      UINT16 n = (UINT16)(d[2] | d[3] << 8);
      if (n > m->len - 4) n = (UINT16)(m->len - 4);
      UINT8 st = n ? d[4] : 0xFF;
      APPL_TRACE_EVENT(
          "QRE_TstHandleHciCbackEvent(hdr.len: %d, op_code: x%x, param_len: %d, param_buf[0]: x%x)",
          m->len, op, n, st);
      UINT32 mode;
      if (op == QRE_VSC_TX_TEST) {
        mode = 0x31;
      } else if (op == QRE_VSC_RX_TEST) {
        kst_tst_ops.register_vse(qre_vs_rx_test_cback, TRUE);
        mode = 0x41;
      } else if (op == QRE_VSC_CARRIER) {
        mode = 0x21;
      } else {
        APPL_TRACE_WARNING("QRE_TstHandleHciCbackEvent( discarding UNKNOWN opcode: x%x", op);
        break;
      }
      UINT8 b[8] = {(UINT8)mode, 0, 0, 0, st, 0, 0, 0};
      kst_tst_ops.ctrl_send((UINT8)kst_test_mode_cb.handle, KSTIF_SUBSYSTEM_TEST,
                            KSTIF_TST_TX_RX_TEST_RSP, b, 8);
      break;
    }
    case QRE_TST_KIND_VSE: {
      if (m->len < 4) break;
      UINT16 n = (UINT16)(d[2] | d[3] << 8);
      if (n > m->len - 4) n = (UINT16)(m->len - 4);
      if (KST_SendApiRawHCIEvent(0xFF, n, d + 4) < 0)
        APPL_TRACE_WARNING("QRE_TstHandleHciCbackEvent()::KST_SendApiRawHCIEvent() FAILED");
      break;
    }
    default:
      APPL_TRACE_WARNING("QRE_TstHandleHciCbackEvent( discarding UNKNOWN layer_specific: x%x",
                         m->layer_specific);
      break;
  }
  return 1;
}
