// Object push client: API messages, the OBEX callback and the state table.
#include <string.h>

#include "bt_trace.h"
#include "bta_opc_int.h"

tBTA_OPC_CB bta_opc_cb;

namespace {

enum : UINT8 {
  N,  // nothing
  ENABLE,
  INITIALIZE,
  SET_DISABLE,
  STOP_CLIENT,
  INIT_PUSH,
  INIT_PULL,
  INIT_EXCH,
  INIT_CONN,
  FIND_SERVICE,
  DO_PUSH,
  DO_PULL,
  FREE_DB,
  START_CLIENT,
  CLOSE,
  CLOSE_CMPL,
  CI_WRITE,
  CI_READ,
  CI_OPEN,
  CONN_RSP,
  FREE,
  PUT_RSP,
  GET_RSP,
  TRANS_CMPL,
  CHK_CLOSE,
};

struct Cell {
  UINT8 a1, a2, next;
};

constexpr UINT8 D = BTA_OPC_DISABLED_ST, I = BTA_OPC_IDLE_ST, W = BTA_OPC_W4_CONN_ST,
                C = BTA_OPC_CONN_ST, X = BTA_OPC_CLOSING_ST;

// Rows by the event's low byte; columns disabled, idle, w4 connection, connected, closing.
constexpr Cell kTable[20][5] = {
    /* API_ENABLE */
    {{ENABLE, N, I}, {N, N, I}, {N, N, W}, {N, N, C}, {N, N, X}},
    /* API_DISABLE */
    {{N, N, D},
     {INITIALIZE, N, D},
     {SET_DISABLE, STOP_CLIENT, X},
     {SET_DISABLE, STOP_CLIENT, X},
     {SET_DISABLE, N, X}},
    /* API_CLOSE */
    {{N, N, D}, {N, N, I}, {STOP_CLIENT, N, X}, {STOP_CLIENT, N, X}, {N, N, X}},
    /* API_PUSH */
    {{N, N, D}, {INIT_PUSH, FIND_SERVICE, W}, {N, N, W}, {INIT_PUSH, DO_PUSH, C}, {N, N, X}},
    /* API_PULL */
    {{N, N, D}, {INIT_PULL, FIND_SERVICE, W}, {N, N, W}, {INIT_PULL, DO_PULL, C}, {N, N, X}},
    /* API_EXCH */
    {{N, N, D}, {INIT_EXCH, FIND_SERVICE, W}, {N, N, W}, {INIT_EXCH, DO_PUSH, C}, {N, N, X}},
    /* API_CONNECT */
    {{N, N, D}, {INIT_CONN, FIND_SERVICE, W}, {N, N, W}, {N, N, C}, {N, N, X}},
    /* SDP_OK */
    {{N, N, D}, {N, N, I}, {FREE_DB, START_CLIENT, W}, {N, N, C}, {FREE_DB, CLOSE, X}},
    /* SDP_FAIL */
    {{N, N, D}, {N, N, I}, {FREE_DB, CLOSE_CMPL, I}, {N, N, C}, {FREE_DB, CLOSE, X}},
    /* CI_WRITE */
    {{N, N, D}, {N, N, I}, {N, N, W}, {CI_WRITE, N, C}, {CLOSE_CMPL, N, I}},
    /* CI_READ */
    {{N, N, D}, {N, N, I}, {N, N, W}, {CI_READ, N, C}, {CLOSE_CMPL, N, I}},
    /* CI_OPEN */
    {{N, N, D}, {N, N, I}, {N, N, W}, {CI_OPEN, N, C}, {CLOSE_CMPL, N, I}},
    /* OBX_CONN_RSP */
    {{FREE, N, D}, {FREE, N, I}, {CONN_RSP, N, C}, {FREE, N, C}, {FREE, STOP_CLIENT, X}},
    /* OBX_PASSWORD */
    {{FREE, N, D}, {FREE, N, I}, {FREE, STOP_CLIENT, W}, {FREE, STOP_CLIENT, X}, {FREE, N, X}},
    /* OBX_CLOSE */
    {{FREE, N, D}, {FREE, N, I}, {FREE, CLOSE, X}, {FREE, CLOSE, X}, {FREE, CLOSE, X}},
    /* OBX_PUT_RSP */
    {{FREE, N, D}, {FREE, N, I}, {FREE, N, W}, {PUT_RSP, N, C}, {FREE, N, X}},
    /* OBX_GET_RSP */
    {{FREE, N, D}, {FREE, N, I}, {FREE, N, W}, {GET_RSP, N, C}, {FREE, N, X}},
    /* OBX_CMPL */
    {{N, N, D}, {N, N, I}, {TRANS_CMPL, STOP_CLIENT, X}, {TRANS_CMPL, CHK_CLOSE, C}, {N, N, X}},
    /* CLOSE_CMPL */
    {{N, N, D}, {N, N, I}, {CLOSE_CMPL, N, I}, {N, N, C}, {CLOSE_CMPL, N, I}},
    /* DISABLE_CMPL */
    {{N, N, D}, {N, N, D}, {N, N, D}, {N, N, D}, {N, N, D}},
};

void run(UINT8 a, BT_HDR* p) {
  switch (a) {
    case ENABLE:
      bta_opc_enable(p);
      break;
    case INITIALIZE:
      bta_opc_initialize(p);
      break;
    case SET_DISABLE:
      bta_opc_set_disable(p);
      break;
    case STOP_CLIENT:
      bta_opc_stop_client(p);
      break;
    case INIT_PUSH:
      bta_opc_init_push(p);
      break;
    case INIT_PULL:
      bta_opc_init_pull(p);
      break;
    case INIT_EXCH:
      bta_opc_init_exch(p);
      break;
    case INIT_CONN:
      bta_opc_init_conn(p);
      break;
    case FIND_SERVICE:
      bta_opc_find_service(p);
      break;
    case DO_PUSH:
      bta_opc_start_push(p);
      break;
    case DO_PULL:
      bta_opc_send_get_first(p);
      break;
    case FREE_DB:
      bta_opc_free_db(p);
      break;
    case START_CLIENT:
      bta_opc_start_client(p);
      break;
    case CLOSE:
      bta_opc_close(p);
      break;
    case CLOSE_CMPL:
      bta_opc_close_complete(p);
      break;
    case CI_WRITE:
      bta_opc_ci_write(p);
      break;
    case CI_READ:
      bta_opc_ci_read(p);
      break;
    case CI_OPEN:
      bta_opc_ci_open(p);
      break;
    case CONN_RSP:
      bta_opc_obx_conn_rsp(p);
      break;
    case FREE:
      bta_opc_free_pkt(p);
      break;
    case PUT_RSP:
      bta_opc_obx_put_rsp(p);
      break;
    case GET_RSP:
      bta_opc_obx_get_rsp(p);
      break;
    case TRANS_CMPL:
      bta_opc_trans_cmpl(p);
      break;
    case CHK_CLOSE:
      bta_opc_chk_close(p);
      break;
    default:
      break;
  }
}

bool is_obx_event(UINT16 e) {
  return e >= BTA_OPC_OBX_CONN_RSP_EVT && e <= BTA_OPC_OBX_GET_RSP_EVT;
}

const tBTA_SYS_REG bta_opc_reg = {bta_opc_hdl_event, BTA_OpcDisable};

void apply_switch_mode() {
  static const UINT32 criteria[] = {0x80000005, 5, 0};
  if (bta_opc_cb.switch_mode < 3)
    OBX_ChangeCriteria(bta_opc_cb.obx_handle, criteria[bta_opc_cb.switch_mode]);
}

}  // namespace

void bta_opc_sm_execute(BT_HDR* p_msg) {
  UINT8 row = (UINT8)(p_msg->event & 0xFF);
  if (row >= 20 || bta_opc_cb.state > BTA_OPC_CLOSING_ST) return;
  Cell cell = kTable[row][bta_opc_cb.state];
  bta_opc_cb.state = cell.next;
  if (cell.a1 == N && is_obx_event(p_msg->event)) {
    bta_opc_free_pkt(p_msg);  // nothing to do, but the packet is ours
    return;
  }
  run(cell.a1, p_msg);
  run(cell.a2, p_msg);
}

void bta_opc_simple_event(UINT16 event, UINT8 rsp_code, bool with_code) {
  tBTA_OPC_OBX_EVT m;
  memset(&m, 0, sizeof m);
  m.hdr.event = event;
  m.hdr.layer_specific = with_code ? 1 : 0;
  m.rsp_code = rsp_code;
  bta_opc_sm_execute(&m.hdr);
}

BOOLEAN bta_opc_hdl_event(BT_HDR* p_msg) {
  tBTA_OPC_CB& cb = bta_opc_cb;
  switch (p_msg->event) {
    case BTA_OPC_API_ENABLE_EVT:
      memset(&cb, 0, sizeof cb);
      cb.fd = -1;
      bta_opc_sm_execute(p_msg);
      return TRUE;
    case BTA_OPC_AMP_EVT:
    case BTA_OPC_BREDR_EVT: {
      bool amp = p_msg->event == BTA_OPC_AMP_EVT;
      if (amp)
        bta_sys_amp(BTA_ID_OPC, cb.app_id, cb.bd_addr);
      else
        bta_sys_idle(BTA_ID_OPC, cb.app_id, cb.bd_addr);
      cb.link_state = amp ? 2 : 1;
      tBTA_OPC d;
      d.link_type = amp ? 6 : 5;
      if (cb.p_cback) cb.p_cback(BTA_OPC_LINK_TYPE_EVT, &d);
      return TRUE;
    }
    case BTA_OPC_API_SWITCH_MODE_EVT: {
      UINT8 mode = ((tBTA_OPC_API_REQ*)p_msg)->mode;
      APPL_TRACE_EVENT("BTA OPC AMP switching mode %d => %d", cb.switch_mode, mode);
      cb.switch_mode = mode;
      if (cb.state == BTA_OPC_CONN_ST) apply_switch_mode();
      return TRUE;
    }
    default:
      bta_opc_sm_execute(p_msg);
  }
  if (cb.state == BTA_OPC_CONN_ST) {
    if (cb.link_state == 0 && cb.obx_oper == BTA_OPC_OP_NONE) {
      bta_sys_idle(BTA_ID_OPC, cb.app_id, cb.bd_addr);
      cb.link_state = 1;
    } else if (cb.link_state == 1 && cb.obx_oper != BTA_OPC_OP_NONE) {
      bta_sys_busy(BTA_ID_OPC, cb.app_id, cb.bd_addr);
      cb.link_state = 0;
    }
  } else if (cb.state == BTA_OPC_IDLE_ST) {
    cb.link_state = 0;
  }
  return TRUE;
}

void bta_opc_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                       tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  UINT16 evt;
  switch (event) {
    case OBX_CONNECT_RSP_EVT:
      if (rsp_code != OBX_RSP_OK) {
        APPL_TRACE_WARNING("OPC_CBACK: Bad connect response 0x%02x", rsp_code);
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
      }
      evt = BTA_OPC_OBX_CONN_RSP_EVT;
      break;
    case OBX_PASSWORD_EVT:
      evt = BTA_OPC_OBX_PASSWORD_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      evt = BTA_OPC_OBX_CLOSE_EVT;
      break;
    case OBX_PUT_RSP_EVT:
      evt = BTA_OPC_OBX_PUT_RSP_EVT;
      break;
    case OBX_GET_RSP_EVT:
      evt = BTA_OPC_OBX_GET_RSP_EVT;
      break;
    case OBX_CHANNEL_MOVED_EVT:
      evt = OBX_GetControllerId(handle) ? BTA_OPC_AMP_EVT : BTA_OPC_BREDR_EVT;
      break;
    default:
      if (p_pkt) GKI_freebuf(p_pkt);
      return;
  }
  auto* m = (tBTA_OPC_OBX_EVT*)GKI_getbuf(sizeof(tBTA_OPC_OBX_EVT));
  if (!m) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  m->hdr.layer_specific = 1;
  m->handle = handle;
  m->rsp_code = rsp_code;
  m->params = param;
  m->p_pkt = p_pkt;
  m->obx_event = event;
  bta_sys_sendmsg(m);
}

// ---- API ----

void BTA_OpcEnable(UINT8 sec_mask, tBTA_OPC_CBACK* p_cback, BOOLEAN single_op, UINT8 srm,
                   UINT8 app_id) {
  GKI_sched_lock();
  bta_sys_register(BTA_ID_OPC, &bta_opc_reg);
  GKI_sched_unlock();
  auto* m = (tBTA_OPC_API_ENABLE*)GKI_getbuf(sizeof(tBTA_OPC_API_ENABLE));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_OPC_API_ENABLE_EVT;
  m->p_cback = p_cback;
  m->sec_mask = sec_mask;
  m->single_op = single_op;
  m->srm = srm;
  m->app_id = app_id;
  bta_sys_sendmsg(m);
}

namespace {

// A request with up to two path copies behind it.
void post_req(UINT16 evt, const BD_ADDR bd_addr, tBTA_OP_FMT fmt, UINT8 mode, const char* p_send,
              const char* p_rcv) {
  size_t ns = p_send ? strnlen(p_send, 294) + 1 : 0, nr = p_rcv ? strnlen(p_rcv, 294) + 1 : 0;
  auto* m = (tBTA_OPC_API_REQ*)GKI_getbuf((UINT16)(sizeof(tBTA_OPC_API_REQ) + ns + nr));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  if (bd_addr) memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  m->format = fmt;
  m->mode = mode;
  char* p = (char*)(m + 1);
  auto copy = [&p](const char* src, size_t n) {
    char* dst = p;
    memcpy(dst, src, n - 1);
    dst[n - 1] = '\0';
    p += n;
    return dst;
  };
  if (p_send) m->p_send = copy(p_send, ns);
  if (p_rcv) m->p_rcv = copy(p_rcv, nr);
  bta_sys_sendmsg(m);
}

}  // namespace

void BTA_OpcDisable(void) {
  bta_sys_deregister(BTA_ID_OPC);
  post_req(BTA_OPC_API_DISABLE_EVT, nullptr, 0, 0, nullptr, nullptr);
}

void BTA_OpcClose(void) {
  post_req(BTA_OPC_API_CLOSE_EVT, nullptr, 0, 0, nullptr, nullptr);
}

void BTA_OpcPush(const BD_ADDR bd_addr, tBTA_OP_FMT format, const char* p_name) {
  post_req(BTA_OPC_API_PUSH_EVT, bd_addr, format, 0, p_name, nullptr);
}

void BTA_OpcPullCard(const BD_ADDR bd_addr, const char* p_path) {
  post_req(BTA_OPC_API_PULL_EVT, bd_addr, 0, 0, nullptr, p_path);
}

void BTA_OpcExchCard(const BD_ADDR bd_addr, const char* p_send, const char* p_rcv_path) {
  if (!p_send || !p_rcv_path) return;
  post_req(BTA_OPC_API_EXCH_EVT, bd_addr, BTA_OP_VCARD21_FMT, 0, p_send, p_rcv_path);
}

void BTA_OpcSetSwitchMode(UINT8 mode) {
  post_req(BTA_OPC_API_SWITCH_MODE_EVT, nullptr, 0, mode, nullptr, nullptr);
}

BOOLEAN bta_opc_is_disabled_state(void) {
  return bta_opc_cb.state == BTA_OPC_DISABLED_ST;
}

BOOLEAN bta_opc_is_idle_state(void) {
  return bta_opc_cb.state == BTA_OPC_IDLE_ST;
}

void bta_opc_internal_enable(UINT8 sec_mask, BOOLEAN single_op, tBTA_OPC_CBACK* p_cback, UINT8 srm,
                             UINT8 app_id, BOOLEAN restore) {
  tBTA_OPC_API_ENABLE m;
  memset(&m, 0, sizeof m);
  m.hdr.event = BTA_OPC_API_ENABLE_EVT;
  m.p_cback = p_cback;
  m.sec_mask = sec_mask;
  m.single_op = single_op;
  m.srm = srm;
  m.app_id = app_id;
  m.restore = restore;
  UINT8 switch_mode = bta_opc_cb.switch_mode;
  bta_opc_hdl_event(&m.hdr);
  bta_opc_cb.switch_mode = switch_mode;
}

void bta_opc_internal_disable(void) {
  bta_opc_simple_event(BTA_OPC_API_DISABLE_EVT);
}

void bta_opc_internal_connect(const BD_ADDR bd_addr) {
  tBTA_OPC_API_REQ m;
  memset(&m, 0, sizeof m);
  m.hdr.event = BTA_OPC_API_CONNECT_EVT;
  memcpy(m.bd_addr, bd_addr, BD_ADDR_LEN);
  bta_opc_hdl_event(&m.hdr);
}

void bta_opc_get_config(UINT8* p_sec_mask, BOOLEAN* p_single_op, tBTA_OPC_CBACK** pp_cback,
                        UINT8* p_srm, UINT8* p_app_id) {
  *p_sec_mask = bta_opc_cb.sec_mask;
  *p_single_op = bta_opc_cb.single_op;
  *pp_cback = bta_opc_cb.p_cback;
  *p_srm = bta_opc_cb.srm;
  *p_app_id = bta_opc_cb.app_id;
}
