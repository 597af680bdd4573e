// Printing client: API messages, the OBEX callback and the state table.
#include <string.h>

#include "bt_trace.h"
#include "bta_pr_int.h"

tBTA_PR_CB bta_pr_cb;

// No printing-protocol sender and no imaging glue are linked into this build.
const tBTA_PR_CFG bta_pr_cfg = {nullptr, 0, 0};
const tBTA_PR_CFG* p_bta_pr_cfg = &bta_pr_cfg;

namespace {

typedef void (*tAction)(BT_HDR*);

struct Cell {
  tAction a1, a2;
  UINT8 next;
};

constexpr UINT8 I = BTA_PR_IDLE_ST, W = BTA_PR_W4_CONN_ST, C = BTA_PR_CONN_ST,
                X = BTA_PR_CLOSING_ST;

void set_disable_init(BT_HDR* p) {
  bta_pr_set_disable(p);
  bta_pr_initialize(p);
}

#define NO nullptr
#define FREE bta_pr_free_pkt
// Rows by event, columns idle, w4 connection, connected, closing.
const Cell kTable[21][4] = {
    /* API_DISABLE */
    {{set_disable_init, NO, I}, {bta_pr_set_disable, bta_pr_stop_client, X},
     {bta_pr_set_disable, bta_pr_stop_client, X}, {bta_pr_set_disable, NO, X}},
    /* API_CLOSE */
    {{NO, NO, I}, {bta_pr_stop_client, NO, X}, {bta_pr_stop_client, NO, X}, {NO, NO, X}},
    /* API_GETCAPS */
    {{bta_pr_init_getcaps, bta_pr_find_service, W}, {NO, NO, X}, {NO, NO, C}, {NO, NO, X}},
    /* API_PRINT */
    {{bta_pr_init_print, bta_pr_find_service, W}, {bta_pr_send_part, NO, W}, {NO, NO, C},
     {NO, NO, X}},
    /* API_AUTHRSP */
    {{NO, NO, I}, {bta_pr_send_authrsp, NO, W}, {bta_pr_send_authrsp, NO, C}, {NO, NO, X}},
    /* SDP_OK */
    {{NO, NO, I}, {bta_pr_free_db, bta_pr_start_client, W}, {NO, NO, C},
     {bta_pr_free_db, bta_pr_close, I}},
    /* SDP_NEXT */
    {{NO, NO, I}, {bta_pr_free_db, bta_pr_sdp_next, W}, {NO, NO, C}, {NO, NO, I}},
    /* SDP_FAIL */
    {{NO, NO, I}, {bta_pr_free_db, bta_pr_close_complete, I}, {NO, NO, C},
     {bta_pr_free_db, bta_pr_close, I}},
    /* CI_READ */
    {{NO, NO, I}, {NO, NO, W}, {bta_pr_ci_read, NO, C}, {bta_pr_close_complete, NO, I}},
    /* CI_OPEN */
    {{NO, NO, I}, {NO, NO, W}, {bta_pr_ci_open, NO, C}, {bta_pr_close_complete, NO, I}},
    /* OBX_CONN_RSP */
    {{FREE, NO, I}, {bta_pr_obx_conn_rsp, NO, C}, {FREE, NO, C}, {FREE, bta_pr_stop_client, X}},
    /* OBX_ABORT_RSP */
    {{FREE, NO, I}, {FREE, NO, W}, {FREE, NO, C}, {bta_pr_abort_rsp, NO, X}},
    /* OBX_TOUT */
    {{FREE, NO, I}, {FREE, NO, W}, {FREE, NO, C}, {FREE, NO, X}},
    /* OBX_PASSWORD */
    {{FREE, NO, I}, {bta_pr_obx_password, NO, W}, {bta_pr_obx_password, NO, C}, {FREE, NO, X}},
    /* OBX_CLOSE */
    {{FREE, NO, I}, {bta_pr_close, NO, X}, {bta_pr_close, NO, X}, {bta_pr_close, NO, X}},
    /* OBX_PUT_RSP */
    {{FREE, NO, I}, {FREE, NO, W}, {bta_pr_put_rsp, NO, C}, {FREE, NO, X}},
    /* OBX_CMPL */
    {{NO, NO, I}, {bta_pr_trans_cmpl, bta_pr_stop_client, X},
     {bta_pr_trans_cmpl, bta_pr_stop_client, X}, {NO, NO, X}},
    /* CLOSE_CMPL */
    {{NO, NO, I}, {bta_pr_close_complete, NO, I}, {bta_pr_close_complete, NO, I},
     {bta_pr_close_complete, NO, I}},
    /* DISABLE_CMPL */
    {{NO, NO, I}, {NO, NO, I}, {NO, NO, I}, {NO, NO, I}},
    /* BP_ACTIVE */
    {{NO, NO, C}, {NO, NO, C}, {NO, NO, C}, {NO, NO, X}},
    /* BP_INACTIVE */
    {{NO, NO, I}, {NO, NO, C}, {NO, NO, C}, {NO, NO, I}},
};
#undef NO
#undef FREE

bool carries_pkt(UINT16 e) {
  return e >= BTA_PR_OBX_CONN_RSP_EVT && e <= BTA_PR_OBX_PUT_RSP_EVT;
}

const tBTA_SYS_REG bta_pr_reg = {bta_pr_hdl_event, BTA_PrDisable};

}  // namespace

void bta_pr_sm_execute(BT_HDR* p_msg) {
  UINT16 row = (UINT16)(p_msg->event - BTA_PR_API_DISABLE_EVT);
  if (row >= 21 || bta_pr_cb.state > BTA_PR_CLOSING_ST) {
    APPL_TRACE_WARNING("unknown PR event code");
    return;
  }
  const Cell& c = kTable[row][bta_pr_cb.state];
  bta_pr_cb.state = c.next;
  if (!c.a1 && carries_pkt(p_msg->event)) bta_pr_free_pkt(p_msg);
  if (c.a1) c.a1(p_msg);
  if (c.a2) c.a2(p_msg);
}

void bta_pr_simple_event(UINT16 event, UINT8 rsp_code) {
  tBTA_PR_OBX_EVT m;
  memset(&m, 0, sizeof m);
  m.hdr.event = event;
  m.rsp_code = rsp_code;
  bta_pr_sm_execute(&m.hdr);
}

BOOLEAN bta_pr_hdl_event(BT_HDR* p_msg) {
  if (p_msg->event == BTA_PR_API_ENABLE_EVT) {
    bta_pr_enable(p_msg);
  } else if (!bta_pr_cb.enabled) {
    if (carries_pkt(p_msg->event)) bta_pr_free_pkt(p_msg);
  } else {
    bta_pr_sm_execute(p_msg);
  }
  return TRUE;
}

void bta_pr_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                      tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  UINT16 evt;
  switch (event) {
    case OBX_CONNECT_RSP_EVT:
      evt = BTA_PR_OBX_CONN_RSP_EVT;
      break;
    case OBX_PUT_RSP_EVT:
      evt = BTA_PR_OBX_PUT_RSP_EVT;
      break;
    case OBX_ABORT_RSP_EVT:
      evt = BTA_PR_OBX_ABORT_RSP_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      evt = BTA_PR_OBX_CLOSE_EVT;
      break;
    case OBX_PASSWORD_EVT:
      evt = BTA_PR_OBX_PASSWORD_EVT;
      break;
    default:
      if (p_pkt) GKI_freebuf(p_pkt);
      return;
  }
  auto* m = (tBTA_PR_OBX_EVT*)GKI_getbuf(sizeof(tBTA_PR_OBX_EVT));
  if (!m) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  m->handle = handle;
  m->obx_event = event;
  m->rsp_code = rsp_code;
  m->param = param;
  m->p_pkt = p_pkt;
  bta_sys_sendmsg(m);
}

// ---- API ----

namespace {

tBTA_PR_API_REQ* new_req(UINT16 evt) {
  auto* m = (tBTA_PR_API_REQ*)GKI_getbuf(sizeof(tBTA_PR_API_REQ));
  if (m) {
    memset(m, 0, sizeof *m);
    m->hdr.event = evt;
  }
  return m;
}

}  // namespace

void BTA_PrEnable(UINT8 sec_mask, tBTA_PR_CBACK* p_cback, UINT8 app_id) {
  APPL_TRACE_API("***** BTA_PrEnable() *****");
  GKI_sched_lock();
  bta_sys_register(BTA_ID_PR, &bta_pr_reg);
  GKI_sched_unlock();
  auto* m = (tBTA_PR_API_ENABLE*)GKI_getbuf(sizeof(tBTA_PR_API_ENABLE));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_PR_API_ENABLE_EVT;
  m->p_cback = p_cback;
  m->sec_mask = sec_mask;
  m->app_id = app_id;
  bta_sys_sendmsg(m);
}

void BTA_PrDisable(void) {
  APPL_TRACE_API("***** BTA_PrDisable() *****");
  bta_sys_deregister(BTA_ID_PR);
  if (auto* m = new_req(BTA_PR_API_DISABLE_EVT)) bta_sys_sendmsg(m);
}

void BTA_PrGetCaps(const BD_ADDR bd_addr, UINT32 services) {
  APPL_TRACE_API("***** BTA_PrGetCaps() *****");
  auto* m = new_req(BTA_PR_API_GETCAPS_EVT);
  if (!m) return;
  memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  m->services = services;
  bta_sys_sendmsg(m);
}

void BTA_PrPrint(const BD_ADDR bd_addr, UINT32 services, tBTA_PR_FMT format, const char* p_mime,
                 const char* p_path, const void*, const void*) {
  APPL_TRACE_API("***** BTA_PrPrint() *****");
  if (!p_path) return;
  auto* m = new_req(BTA_PR_API_PRINT_EVT);
  if (!m) return;
  memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  m->services = services;
  m->format = format;
  if (p_mime) strncpy(m->mime, p_mime, BTA_PR_MIME_LEN);
  strncpy(m->path, p_path, BTA_PR_MAX_PATH);
  bta_sys_sendmsg(m);
}

void BTA_PrAuthRsp(const char* p_password, const char* p_userid) {
  APPL_TRACE_API("***** BTA_PrAuthRsp() *****");
  auto* m = new_req(BTA_PR_API_AUTHRSP_EVT);
  if (!m) return;
  m->password_len = (UINT8)strnlen(p_password ? p_password : "", sizeof m->password);
  memcpy(m->password, p_password ? p_password : "", m->password_len);
  m->userid_len = (UINT8)strnlen(p_userid ? p_userid : "", sizeof m->userid);
  memcpy(m->userid, p_userid ? p_userid : "", m->userid_len);
  bta_sys_sendmsg(m);
}

void BTA_PrAbort(void) {
  APPL_TRACE_API("***** BTA_PrAbort() *****");
  if (auto* m = new_req(BTA_PR_API_CLOSE_EVT)) bta_sys_sendmsg(m);
}
