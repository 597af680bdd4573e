// OBEX engine core: the control block, handles, the path of a received
// packet from the transport to the client or server machine, the
// single-response-mode headers and the response timers.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "btm_api.h"
#include "hci_api.h"
#include "obx_int.h"
#include "port_api.h"
#include "trace_gates.h"

tOBX_CB obx_cb;
UINT8 obx_trace_level = BT_TRACE_LEVEL_ERROR;

namespace {

// Request machine event to the event code of the packet.
constexpr UINT8 sm_evt_to_api_evt[] = {
    OBX_CONNECT_REQ_EVT, OBX_SESSION_REQ_EVT, OBX_DISCONNECT_REQ_EVT, OBX_PUT_REQ_EVT,
    OBX_GET_REQ_EVT,     OBX_SETPATH_REQ_EVT, OBX_ACTION_REQ_EVT,     OBX_ABORT_REQ_EVT};

// Response codes a client accepts (without the final bit).
constexpr UINT8 obx_rsp_code[] = {0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x31,
                                  0x32, 0x33, 0x34, 0x35, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45,
                                  0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
                                  0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x60, 0x61, 0x00};

UINT16 clamp_peer_mtu(UINT16 mtu) {
  if (mtu == 0) return OBX_MIN_MTU;
  return mtu > OBX_MAX_MTU ? OBX_MAX_MTU : mtu;
}

bool only_body_hdrs(BT_HDR* p) {
  // Connection Id, Session Sequence Number and body headers only.
  UINT8 total = OBX_ReadNumHdrs(p, nullptr);
  UINT8 n = 0;
  if (OBX_CheckHdr(p, OBX_HI_CONN_ID)) n++;
  if (OBX_CheckHdr(p, OBX_HI_SESSION_SN)) n++;
  UINT8 body = 0;
  OBX_ReadNumHdrs(p, &body);
  return total == n + body;
}

}  // namespace

UINT8 obx_sm_evt_to_api_evt(UINT8 sm_evt) {
  return sm_evt < sizeof sm_evt_to_api_evt ? sm_evt_to_api_evt[sm_evt] : 0;
}

void obx_put_be32(UINT8* p, UINT32 v) {
  p[0] = (UINT8)(v >> 24);
  p[1] = (UINT8)(v >> 16);
  p[2] = (UINT8)(v >> 8);
  p[3] = (UINT8)v;
}

UINT32 obx_get_be32(const UINT8* p) {
  return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}

void obx_post_msg(BT_HDR* p_msg) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void OBX_Init(void) {
  memset(&obx_cb, 0, sizeof obx_cb);
  obx_cb.next_cid = 1;
  obx_cb.timeout_val = OBX_DEF_RESPONSE_TIMEOUT;
  obx_cb.sess_tout_val = OBX_SESS_TIMEOUT_VALUE;
  obx_cb.trace_level = BT_TRACE_LEVEL_ERROR;
  obx_trace_level = obx_cb.trace_level;
  obx_cb.num_client = OBX_NUM_CLIENTS;
  obx_cb.num_server = OBX_NUM_SERVERS;
  obx_cb.num_sr_sess = OBX_NUM_SR_SESSIONS;
  obx_cb.max_rx_qcount = OBX_MAX_RX_QUEUE_COUNT;
  for (auto& c : obx_cb.client) GKI_init_q(&c.ll_cb.rx_q);
  for (auto& s : obx_cb.sr_sess) GKI_init_q(&s.ll_cb.rx_q);
  GKI_init_q(&obx_cb.sr_l2cb.rx_q);
}

UINT8 OBX_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) obx_trace_level = obx_cb.trace_level = new_level;
  return obx_trace_level;
}

// ---- Lookups ----

tOBX_CL_CB* obx_cl_get_cb(tOBX_HANDLE handle) {
  if (!(handle & OBX_CL_HANDLE_MASK)) return nullptr;
  UINT8 idx = (UINT8)((handle & 0x7F) - 1);
  if ((handle & 0x7F) == 0 || idx >= OBX_NUM_CLIENTS || (handle & 0xFF00)) return nullptr;
  tOBX_CL_CB* p = &obx_cb.client[idx];
  return p->ll_cb.handle == handle ? p : nullptr;
}

tOBX_SR_CB* obx_sr_get_cb(tOBX_HANDLE handle) {
  UINT8 idx = (UINT8)(handle & 0xFF);
  if (handle & OBX_CL_HANDLE_MASK || idx == 0 || idx > OBX_NUM_SERVERS) return nullptr;
  tOBX_SR_CB* p = &obx_cb.server[idx - 1];
  return p->num_sess ? p : nullptr;
}

tOBX_SR_SESS_CB* obx_sr_get_scb(tOBX_HANDLE handle) {
  tOBX_SR_CB* p_cb = obx_sr_get_cb(handle);
  UINT8 slot = (UINT8)(handle >> 8);
  if (!p_cb || slot >= OBX_MAX_SR_SESSION || slot >= p_cb->num_sess) return nullptr;
  UINT8 idx = p_cb->sess[slot];
  if (idx == 0 || idx > OBX_NUM_SR_SESSIONS) return nullptr;
  tOBX_SR_SESS_CB* p = &obx_cb.sr_sess[idx - 1];
  return p->ll_cb.handle == handle ? p : nullptr;
}

tOBX_CL_CB* obx_lcb_2_clcb(tOBX_LL_CB* p_lcb) {
  tOBX_CL_CB* p = p_lcb ? obx_cl_get_cb(p_lcb->handle) : nullptr;
  return p && &p->ll_cb == p_lcb ? p : nullptr;
}

tOBX_SR_SESS_CB* obx_lcb_2_sr_sess_cb(tOBX_LL_CB* p_lcb) {
  tOBX_SR_SESS_CB* p = p_lcb ? obx_sr_get_scb(p_lcb->handle) : nullptr;
  return p && &p->ll_cb == p_lcb ? p : nullptr;
}

tOBX_LL_CB* obx_port_handle_2cb(UINT16 port_handle) {
  if (port_handle == 0 || port_handle >= OBX_NUM_PORTS) return nullptr;
  UINT16 h = obx_cb.hdl_map[port_handle];
  if (h & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB* p = obx_cl_get_cb(h);
    return p && p->ll_cb.port_handle == port_handle ? &p->ll_cb : nullptr;
  }
  tOBX_SR_SESS_CB* s = obx_sr_get_scb(h);
  return s && s->ll_cb.port_handle == port_handle ? &s->ll_cb : nullptr;
}

BOOLEAN obx_is_l2c(const tOBX_LL_CB* p_lcb) {
  return p_lcb->p_send_fn == obx_l2c_snd_msg;
}

static tOBX_LL_CB* handle_2_lcb(tOBX_HANDLE handle, BD_ADDR** pp_addr) {
  if (handle & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB* p = obx_cl_get_cb(handle);
    if (!p) return nullptr;
    if (pp_addr) *pp_addr = &p->peer_addr;
    return &p->ll_cb;
  }
  tOBX_SR_SESS_CB* s = obx_sr_get_scb(handle);
  if (!s) return nullptr;
  if (pp_addr) *pp_addr = &s->peer_addr;
  return &s->ll_cb;
}

UINT16 OBX_HandleToMtu(tOBX_HANDLE handle) {
  bool rx = handle & OBX_HANDLE_RX_MTU_MASK;
  tOBX_LL_CB* p =
      handle ? handle_2_lcb((tOBX_HANDLE)(handle & ~OBX_HANDLE_RX_MTU_MASK), nullptr) : nullptr;
  UINT16 mtu = p ? (rx ? p->rx_mtu : p->tx_mtu) : 0;
  return mtu < OBX_MIN_MTU ? OBX_MIN_MTU : mtu;
}

UINT16 OBX_GetPeerAddr(tOBX_HANDLE handle, BD_ADDR bd_addr) {
  BD_ADDR* p_addr = nullptr;
  tOBX_LL_CB* p = handle_2_lcb(handle, &p_addr);
  if (!p || !p->port_handle || !p->tx_mtu) return 0;
  memcpy(bd_addr, *p_addr, BD_ADDR_LEN);
  if (obx_is_l2c(p) || (handle & OBX_CL_HANDLE_MASK)) return p->port_handle;
  UINT16 lcid = 0;
  BD_ADDR a;
  PORT_CheckConnection(p->port_handle, a, &lcid);
  return lcid;
}

UINT8 OBX_GetControllerId(tOBX_HANDLE handle) {
  BD_ADDR* p_addr = nullptr;
  tOBX_LL_CB* p = handle_2_lcb(handle, &p_addr);
  if (!p || !p->port_handle) return 0;
  return AMP_GetCtrlrUsedForConn(*p_addr, &obx_amp_uuid);
}

static UINT32 combined_criteria(const BD_ADDR bd_addr) {
  UINT32 best = 0;
  bool any_fixed = false, any = false;
  auto take = [&](UINT32 c) {
    if (c == 0xFFFFFFFFu) return;
    any = true;
    if ((c & 0x7FFFFFFFu) > best) best = c & 0x7FFFFFFFu;
    if (!(c & 0x80000000u)) any_fixed = true;
  };
  for (auto& c : obx_cb.client)
    if (c.ll_cb.handle && !memcmp(c.peer_addr, bd_addr, BD_ADDR_LEN)) take(c.criteria);
  for (auto& s : obx_cb.sr_sess)
    if (s.ll_cb.handle && s.ll_cb.port_handle && !memcmp(s.peer_addr, bd_addr, BD_ADDR_LEN))
      take(s.criteria);
  if (!any) return 0xFFFFFFFFu;
  return best | (any_fixed ? 0 : 0x80000000u);
}

void OBX_ChangeCriteria(tOBX_HANDLE handle, UINT32 criteria) {
  BD_ADDR* p_addr = nullptr;
  tOBX_LL_CB* p = handle_2_lcb(handle, &p_addr);
  if (!p || !obx_is_l2c(p)) return;
  UINT32* p_crit = (handle & OBX_CL_HANDLE_MASK) ? &obx_cl_get_cb(handle)->criteria
                                                 : &obx_sr_get_scb(handle)->criteria;
  if (*p_crit == criteria) return;
  UINT32 before = combined_criteria(*p_addr);
  *p_crit = criteria;
  UINT32 after = combined_criteria(*p_addr);
  if (before != after) AMP_ChangeConnCriteria(*p_addr, &obx_amp_uuid, after);
}

// ---- Allocation ----

tOBX_CL_CB* obx_cl_alloc_cb(void) {
  UINT8 start = (UINT8)(obx_cb.hdl_map[0] & 0xFF);
  for (UINT8 n = 0; n < OBX_NUM_CLIENTS; n++) {
    UINT8 i = (UINT8)((start + n) % OBX_NUM_CLIENTS);
    tOBX_CL_CB* p = &obx_cb.client[i];
    if (p->ll_cb.handle == 0) {
      memset(p, 0, sizeof *p);
      GKI_init_q(&p->ll_cb.rx_q);
      p->ll_cb.handle = (tOBX_HANDLE)(OBX_CL_HANDLE_MASK | (i + 1));
      p->conn_id = OBX_INVALID_CONN_ID;
      p->criteria = 0xFFFFFFFFu;
      p->state = OBX_CS_NOT_CONNECTED;
      obx_cb.hdl_map[0] = (UINT16)((obx_cb.hdl_map[0] & 0xFF00) | ((i + 1) % OBX_NUM_CLIENTS));
      return p;
    }
  }
  return nullptr;
}

tOBX_CL_CB* obx_cl_get_suspended_cb(tOBX_HANDLE* p_handle, const UINT8* p_sess_info) {
  tOBX_CL_CB* p = obx_cl_get_cb(*p_handle);
  if (p && p->sess_st == OBX_SESS_SUSPENDED &&
      !memcmp(p->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE)) {
    OBX_TRACE_DEBUG("found a suspended session");
    return p;
  }
  p = obx_cl_alloc_cb();
  if (!p) return nullptr;
  *p_handle = p->ll_cb.handle;
  p->sess_st = OBX_SESS_SUSPENDED;
  memcpy(p->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE);
  OBX_TRACE_DEBUG("allocated a suspended session handle: 0x%x", p->ll_cb.handle);
  return p;
}

void obx_cl_free_cb(tOBX_CL_CB* p_cb) {
  if (!p_cb) return;
  UINT16 ph = p_cb->ll_cb.port_handle;
  if (obx_is_l2c(&p_cb->ll_cb)) {
    if (ph >= L2CAP_BASE_APPL_CID && ph < L2CAP_BASE_APPL_CID + OBX_NUM_L2C_CHANNELS)
      obx_cb.l2c_map[ph - L2CAP_BASE_APPL_CID] = 0;
  } else if (ph && ph < OBX_NUM_PORTS) {
    obx_cb.hdl_map[ph] = 0;
  }
  for (BT_HDR** pp : {&p_cb->p_next_req, &p_cb->p_saved_req, &p_cb->p_auth}) {
    if (*pp) GKI_freebuf(*pp);
    *pp = nullptr;
  }
  obx_free_buf(&p_cb->ll_cb);
  if (p_cb->psm) AMP_Deregister(p_cb->psm);
  obx_stop_timer(&p_cb->ll_cb.tle);
  memset(p_cb, 0, sizeof *p_cb);
}

tOBX_HANDLE obx_sr_alloc_cb(tOBX_SERVER_PARAMS* p_params) {
  tOBX_SR_CB* p_cb = nullptr;
  UINT8 idx = 0;
  for (UINT8 i = 0; i < OBX_NUM_SERVERS; i++) {
    if (obx_cb.server[i].num_sess == 0 && obx_cb.server[i].scn == 0 && obx_cb.server[i].psm == 0) {
      p_cb = &obx_cb.server[i];
      idx = i;
      break;
    }
  }
  if (!p_cb) return 0;
  memset(p_cb, 0, sizeof *p_cb);
  tOBX_HANDLE handle = (tOBX_HANDLE)(idx + 1);
  UINT8 want = p_params->max_sessions ? p_params->max_sessions : 1;
  UINT8 got = 0;
  for (UINT8 i = 0; i < OBX_NUM_SR_SESSIONS && got < want; i++) {
    tOBX_SR_SESS_CB* s = &obx_cb.sr_sess[i];
    if (s->ll_cb.handle == 0) {
      memset(s, 0, sizeof *s);
      GKI_init_q(&s->ll_cb.rx_q);
      s->ll_cb.handle = (tOBX_HANDLE)(handle | (got << 8));
      s->handle = handle;
      s->srm = p_params->srm;
      s->srm2 = p_params->get_each ? OBX_SRM2_GET_EACH : 0;
      s->criteria = 0xFFFFFFFFu;
      s->cur_op = OBX_NO_OP_PENDING;
      p_cb->sess[got++] = (UINT8)(i + 1);
    }
  }
  // Seen as in use by the lookups from here on.
  p_cb->num_sess = got;
  p_cb->scn = p_params->scn;
  p_cb->psm = p_params->psm;
  if (got < want) {
    OBX_TRACE_ERROR("not enough resources: release the allocated ones");
    obx_sr_free_cb(handle);
    return 0;
  }
  UINT16 psm = p_params->psm;
  if ((psm & 0x0001) && !(psm & 0x0100)) {
    if (obx_l2c_sr_register(p_cb) != OBX_SUCCESS) {
      OBX_TRACE_ERROR("Cannot register to L2CAP");
      p_cb->psm = 0;
      obx_sr_free_cb(handle);
      return 0;
    }
  } else {
    p_cb->psm = 0;
  }
  p_cb->nonce = p_params->nonce;
  UINT8 ms = p_params->max_suspend;
  if (p_cb->nonce && ms == 0) ms = 1;
  p_cb->max_suspend = ms > OBX_MAX_SUSPEND_SESSIONS ? OBX_MAX_SUSPEND_SESSIONS : ms;
  return handle;
}

void obx_sr_free_scb(tOBX_SR_SESS_CB* p_scb) {
  for (BT_HDR** pp : {&p_scb->p_saved_msg, &p_scb->p_next_req}) {
    if (*pp) GKI_freebuf(*pp);
    *pp = nullptr;
  }
  obx_free_buf(&p_scb->ll_cb);
  obx_stop_timer(&p_scb->ll_cb.tle);
}

void obx_sr_free_cb(tOBX_HANDLE handle) {
  tOBX_SR_CB* p_cb = obx_sr_get_cb(handle);
  if (!p_cb) return;
  for (UINT8 i = 0; i < p_cb->num_sess; i++) {
    UINT8 idx = p_cb->sess[i];
    if (!idx) continue;
    tOBX_SR_SESS_CB* s = &obx_cb.sr_sess[idx - 1];
    obx_sr_free_scb(s);
    UINT16 ph = s->ll_cb.port_handle;
    if (obx_is_l2c(&s->ll_cb)) {
      if (ph >= L2CAP_BASE_APPL_CID && ph < L2CAP_BASE_APPL_CID + OBX_NUM_L2C_CHANNELS)
        obx_cb.l2c_map[ph - L2CAP_BASE_APPL_CID] = 0;
    } else if (ph && ph < OBX_NUM_PORTS) {
      obx_cb.hdl_map[ph] = 0;
    }
    memset(s, 0, sizeof *s);
  }
  if (p_cb->p_auth) GKI_freebuf(p_cb->p_auth);
  if (p_cb->p_suspend) GKI_freebuf(p_cb->p_suspend);
  memset(p_cb, 0, sizeof *p_cb);
}

UINT32 obx_sr_get_next_conn_id(void) {
  for (;;) {
    obx_cb.next_cid++;
    if (obx_cb.next_cid == 0xFFFFFFFFu || obx_cb.next_cid == 0) obx_cb.next_cid = 1;
    bool taken = false;
    for (auto& c : obx_cb.client)
      if (c.ll_cb.handle && c.conn_id == obx_cb.next_cid) taken = true;
    if (!taken) return obx_cb.next_cid;
    OBX_TRACE_WARNING(" **** OBX CONN_ID Collision (0x%08x)  trying another...", obx_cb.next_cid);
  }
}

// ---- Timers ----

void obx_start_timer(tOBX_LL_CB* p_lcb) {
  if (!obx_cb.timeout_val) return;
  bool client = p_lcb->handle & OBX_CL_HANDLE_MASK;
  UINT32 tout = obx_cb.timeout_val;
  if (BT_HDR* t = p_lcb->p_txmsg) {
    if ((client && (obx_pkt_data(t)[0] == OBX_DISCONNECT)) ||
        (!client && t->event == OBX_DISCONNECT_RSP_EVT))
      tout = OBX_DISC_TIMEOUT;
  }
  btu_start_timer(&p_lcb->tle, client ? BTU_TTYPE_OBX_CLIENT_TO : BTU_TTYPE_OBX_SERVER_TO, tout);
}

void obx_stop_timer(TIMER_LIST_ENT* p_tle) {
  btu_stop_timer(p_tle);
}

void obx_cl_timeout(TIMER_LIST_ENT* p_tle) {
  tOBX_CL_CB* p_cb = nullptr;
  for (auto& c : obx_cb.client)
    if (c.ll_cb.handle && &c.ll_cb.tle == p_tle) p_cb = &c;
  if (!p_cb) return;
  tOBX_HANDLE h = p_cb->ll_cb.handle;
  tOBX_CLIENT_CBACK* cb = p_cb->p_cback;
  if (obx_cb.timeout_val)
    btu_start_timer(&p_cb->ll_cb.tle, BTU_TTYPE_OBX_CLIENT_TO, obx_cb.timeout_val);
  obx_csm_event(p_cb, OBX_TIMEOUT_CEVT, nullptr);
  tOBX_EVENT_PARAMS param;
  memset(&param, 0, sizeof param);
  if (cb && obx_cl_get_cb(h)) cb(h, OBX_TIMEOUT_EVT, 0, param, nullptr);
}

void obx_sr_timeout(TIMER_LIST_ENT* p_tle) {
  tOBX_SR_SESS_CB* p_scb = nullptr;
  for (auto& s : obx_cb.sr_sess)
    if (s.ll_cb.handle && &s.ll_cb.tle == p_tle) p_scb = &s;
  if (!p_scb) return;
  if (obx_cb.timeout_val)
    btu_start_timer(&p_scb->ll_cb.tle, BTU_TTYPE_OBX_SERVER_TO, obx_cb.timeout_val);
  obx_ssm_event(p_scb, OBX_TIMEOUT_SEVT, nullptr);
  tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  tOBX_EVENT_PARAMS param;
  memset(&param, 0, sizeof param);
  if (p_cb && p_cb->p_cback) p_cb->p_cback(p_scb->ll_cb.handle, OBX_TIMEOUT_EVT, param, nullptr);
}

void obx_sr_sess_timeout(TIMER_LIST_ENT* p_tle) {
  for (auto& s : obx_cb.server) {
    if (!s.p_suspend) continue;
    for (UINT8 i = 0; i < s.max_suspend; i++)
      if (&s.p_suspend[i].timer == p_tle) s.p_suspend[i].state = 0;
  }
}

// ---- Classifying received packets ----

UINT8 obx_verify_request(UINT8 opcode, UINT8* p_scratch) {
  if (p_scratch) *p_scratch = opcode;
  switch (opcode) {
    case OBX_CONNECT:
      return OBX_CONNECT_REQ_SEVT;
    case OBX_SESSION:
      return OBX_SESSION_REQ_SEVT;
    case OBX_DISCONNECT:
      return OBX_DISCNT_REQ_SEVT;
    case OBX_PUT:
    case OBX_PUT | OBX_FINAL:
      return OBX_PUT_REQ_SEVT;
    case OBX_GET:
    case OBX_GET | OBX_FINAL:
      return OBX_GET_REQ_SEVT;
    case OBX_SET_PATH:
      return OBX_SETPATH_REQ_SEVT;
    case OBX_ACTION:
      return OBX_ACTION_REQ_SEVT;
    case OBX_ABORT:
      return OBX_ABORT_REQ_SEVT;
    default:
      return OBX_BAD_SM_EVT;
  }
}

UINT8 obx_verify_response(UINT8 opcode, UINT8* p_scratch) {
  if (p_scratch) *p_scratch = opcode;
  if (!(opcode & OBX_FINAL)) return OBX_BAD_SM_EVT;
  UINT8 code = opcode & 0x7F;
  bool known = false;
  for (const UINT8* p = obx_rsp_code; *p; p++)
    if (*p == code) known = true;
  if (!known) return OBX_BAD_SM_EVT;
  if (code == OBX_RSP_CONTINUE) return OBX_CONT_CFM_CEVT;
  return code <= OBX_RSP_PARTIAL_CONTENT ? OBX_OK_CFM_CEVT : OBX_FAIL_CFM_CEVT;
}

// The fixed part each request needs before its headers.
static UINT16 min_req_len(UINT8 opcode) {
  if (opcode == OBX_CONNECT) return 7;
  if (opcode == OBX_SET_PATH) return 5;
  return 3;
}

BOOLEAN obx_check_pkt_len(UINT8 first, BOOLEAN is_req, BT_HDR* p_pkt) {
  const UINT8* d = obx_pkt_data(p_pkt);
  if (p_pkt->len < 3) return FALSE;
  UINT16 len = (UINT16)((d[1] << 8) | d[2]);
  if (len != p_pkt->len) return FALSE;
  return !is_req || len >= min_req_len(first);
}

// ---- Packet processing ----

void obx_rx_pkt(tOBX_LL_CB* p_lcb, BT_HDR* p_pkt, BOOLEAN is_client) {
  // One request or response at a time while the profile still holds one.
  UINT8 srm = is_client ? obx_lcb_2_clcb(p_lcb)->srm : obx_lcb_2_sr_sess_cb(p_lcb)->srm;
  if (!GKI_queue_is_empty(&p_lcb->rx_q) || (srm & OBX_SRM_WAIT_UL)) {
    obx_enqueue_rx(p_lcb, p_pkt);
    return;
  }
  if (is_client)
    obx_cl_proc_pkt(obx_lcb_2_clcb(p_lcb), p_pkt);
  else
    obx_sr_proc_pkt(obx_lcb_2_sr_sess_cb(p_lcb), p_pkt);
}

void obx_enqueue_rx(tOBX_LL_CB* p_lcb, BT_HDR* p_pkt) {
  GKI_enqueue(&p_lcb->rx_q, p_pkt);
  if (p_lcb->rx_q.count > obx_cb.max_rx_qcount && !p_lcb->stopped) {
    p_lcb->stopped = TRUE;
    if (obx_is_l2c(p_lcb))
      L2CA_FlowControl(p_lcb->port_handle, FALSE);
    else
      PORT_FlowControl(p_lcb->port_handle, FALSE);
  }
}

void obx_sr_proc_evt(void* p_evt) {
  tOBX_PORT_EVT* e = (tOBX_PORT_EVT*)p_evt;
  tOBX_LL_CB* p_lcb = e->p_lcb;
  if (!p_lcb || !p_lcb->handle || obx_is_l2c(p_lcb)) return;
  tOBX_SR_SESS_CB* p_scb = obx_lcb_2_sr_sess_cb(p_lcb);
  if (!p_scb) {
    OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", p_lcb->handle);
    return;
  }
  UINT32 code = e->code;
  if (code & PORT_EVT_CONNECTED) {
    p_lcb->tx_mtu = OBX_MIN_MTU;
    obx_start_timer(p_lcb);
    UINT16 lcid;
    PORT_CheckConnection(p_lcb->port_handle, p_scb->peer_addr, &lcid);
  }
  if (code & PORT_EVT_CONNECT_ERROR) {
    obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
    return;
  }
  if (code & PORT_EVT_RX_DATA) {
    while (p_lcb->port_handle) {
      BT_HDR* p_pkt = obx_read_data(p_lcb, obx_verify_request);
      if (!p_pkt) break;
      UINT8 sm = obx_verify_request(obx_pkt_data(p_pkt)[0], nullptr);
      p_pkt->event = obx_sm_evt_to_api_evt(sm);
      DispObxMsg(p_pkt, obx_disp_type(p_pkt, true));
      obx_rx_pkt(p_lcb, p_pkt, FALSE);
      if (!obx_lcb_2_sr_sess_cb(p_lcb)) return;
    }
  }
  // After a session answer the client may go on with a Connect on this
  // transport; the response timer ends it otherwise.
  if ((code & PORT_EVT_TX_EMPTY) &&
      !(p_scb->state == OBX_SS_NOT_CONNECTED &&
        (p_scb->sess_st == OBX_SESS_ACTIVE || p_scb->prev_state == OBX_SS_SESS_INDICATED)))
    obx_ssm_event(p_scb, OBX_TX_EMPTY_SEVT, nullptr);
  if ((code & PORT_EVT_FLOW_CHANGED) && (code & PORT_EVT_FLOW_ON)) {
    OBX_TRACE_EVENT("sr flow control event - FCS SET ----");
    obx_ssm_event(p_scb, OBX_FCS_SET_SEVT, nullptr);
  }
}

void obx_cl_proc_evt(void* p_evt) {
  tOBX_PORT_EVT* e = (tOBX_PORT_EVT*)p_evt;
  tOBX_LL_CB* p_lcb = e->p_lcb;
  if (!p_lcb || !p_lcb->handle || obx_is_l2c(p_lcb)) return;
  tOBX_CL_CB* p_cb = obx_lcb_2_clcb(p_lcb);
  if (!p_cb) {
    OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", p_lcb->handle);
    return;
  }
  UINT32 code = e->code;
  if (code & PORT_EVT_CONNECT_ERROR) {
    obx_csm_event(p_cb, OBX_PORT_CLOSE_CEVT, nullptr);
    return;
  }
  // A request written before the port came up goes now.
  if ((code & PORT_EVT_CONNECTED) && p_lcb->p_txmsg) obx_csm_event(p_cb, OBX_FCS_SET_CEVT, nullptr);
  if (!obx_lcb_2_clcb(p_lcb)) return;
  if (code & PORT_EVT_TX_EMPTY) obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, nullptr);
  if (!obx_lcb_2_clcb(p_lcb)) return;
  if (code & PORT_EVT_RX_DATA) {
    while (p_lcb->port_handle) {
      BT_HDR* p_pkt = obx_read_data(p_lcb, obx_verify_response);
      if (!p_pkt) break;
      obx_rx_pkt(p_lcb, p_pkt, TRUE);
      if (!obx_lcb_2_clcb(p_lcb)) return;
    }
  }
  if ((code & PORT_EVT_FLOW_CHANGED) && (code & PORT_EVT_FLOW_ON)) {
    OBX_TRACE_EVENT("cl flow control event - FCS SET ----");
    obx_csm_event(p_cb, OBX_FCS_SET_CEVT, nullptr);
  }
}

UINT8 obx_read_srm(UINT8* p_srm, BOOLEAN is_client, BT_HDR* p_pkt) {
  UINT8 old = *p_srm;
  if (old == 0) return 0;
  UINT8 srm = (UINT8)(old & ~OBX_SRM_REQING);
  UINT8 v = 0;
  bool allow_wait;
  if (OBX_Read1ByteHdr(p_pkt, OBX_HI_SRM, &v) && v == OBX_SRM_ENABLE) {
    if (!is_client) {
      srm |= OBX_SRM_REQING;
      allow_wait = true;
    } else if (old & OBX_SRM_REQING) {
      srm |= OBX_SRM_ENGAGE;
      allow_wait = true;
    } else {
      allow_wait = old & OBX_SRM_PARAM_AL;
    }
  } else {
    allow_wait = old & OBX_SRM_PARAM_AL;
  }
  UINT8 r = 0;
  if (OBX_Read1ByteHdr(p_pkt, OBX_HI_SRM_PARAM, &v) && v == OBX_SRM_PARAM_WAIT && allow_wait) {
    srm |= OBX_SRM_PARAM_AL;
    r = OBX_SRM2_WAIT;
  } else {
    srm &= (UINT8)~OBX_SRM_PARAM_AL;
  }
  *p_srm = srm;
  return r;
}

void obx_sr_proc_pkt(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (!p_scb) {
    GKI_freebuf(p_pkt);
    return;
  }
  UINT8* d = obx_pkt_data(p_pkt);
  UINT8 opcode = d[0];
  UINT8 sm = obx_verify_request(opcode, nullptr);
  if (sm == OBX_BAD_SM_EVT) {
    OBX_TRACE_ERROR("bad SM event");
    GKI_freebuf(p_pkt);
    return;
  }
  memset(&p_scb->param, 0, sizeof p_scb->param);
  p_scb->api_evt = (UINT8)p_pkt->event;
  BOOLEAN final = (opcode & OBX_FINAL) != 0;
  UINT32 cid = 0;
  BOOLEAN has_cid = OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &cid);
  UINT8 ssn = 0;
  BOOLEAN has_ssn = OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn);

  if (p_scb->srm & OBX_SRM_ABORT) {
    if (opcode == OBX_PUT && only_body_hdrs(p_pkt)) {
      if (has_ssn) p_scb->ssn = (UINT8)(ssn + 1);
      GKI_freebuf(p_pkt);
      return;
    }
    p_scb->srm &= OBX_SRM_ALLOWED;
  }

  bool bad = false;
  if (p_scb->sess_st == OBX_SESS_ACTIVE && sm != OBX_SESSION_REQ_SEVT) {
    if (sm != OBX_ABORT_REQ_SEVT) {
      if (!has_ssn) {
        bad = true;
      } else if (ssn == p_scb->ssn) {
        p_scb->param.ssn = ssn;
      } else if ((p_scb->srm2 & OBX_SRM2_RESUMED) && ssn == (UINT8)(p_scb->ssn - 1)) {
        p_scb->ssn = ssn;
        p_scb->param.ssn = ssn;
      } else {
        bad = true;
      }
    }
    p_scb->srm2 &= (UINT8)~OBX_SRM2_RESUMED;
  }

  if (sm == OBX_CONNECT_REQ_SEVT) {
    UINT16 mtu = clamp_peer_mtu((UINT16)((d[5] << 8) | d[6]));
    if (obx_is_l2c(&p_scb->ll_cb) && p_scb->ll_cb.tx_mtu && p_scb->ll_cb.tx_mtu < mtu)
      mtu = p_scb->ll_cb.tx_mtu;  // never beyond the channel's own MTU
    p_scb->ll_cb.tx_mtu = mtu;
    p_scb->param.conn.mtu = mtu;
    p_scb->param.conn.handle = p_scb->ll_cb.handle;
    memcpy(p_scb->param.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  } else if (sm == OBX_SESSION_REQ_SEVT) {
    if (has_cid) {
      OBX_TRACE_ERROR("Session command should not use Connection ID: 0x%x", cid);
      sm = OBX_BAD_REQ_SEVT;
    }
  } else {
    bool ok = has_cid ? cid == p_scb->conn_id
                      : (p_scb->conn_id == 0 || obx_is_get_or_put_cont(p_scb, opcode));
    if (!ok) {
      sm = OBX_BAD_REQ_SEVT;
    } else if (sm == OBX_PUT_REQ_SEVT) {
      p_scb->param.put.final = final;
      if (final && p_scb->state == OBX_SS_CONNECTED) {
        UINT8* body;
        UINT16 blen = 0;
        BOOLEAN end = FALSE;
        UINT8 n = OBX_ReadBodyHdr(p_pkt, &body, &blen, &end);
        if (n == 0)
          p_scb->param.put.type = OBX_PT_DELETE;
        else if (end && blen == 0)
          p_scb->param.put.type = OBX_PT_CREATE;
        OBX_TRACE_EVENT("Put request type: %d", p_scb->param.put.type);
      }
    } else if (sm == OBX_GET_REQ_SEVT) {
      p_scb->param.get.final = final;
    } else if (sm == OBX_SETPATH_REQ_SEVT) {
      p_scb->param.sp.flag = d[3];
    }
  }
  p_scb->srm2 |= obx_read_srm(&p_scb->srm, FALSE, p_pkt);
  if (sm != OBX_ABORT_REQ_SEVT && sm != OBX_BAD_REQ_SEVT) p_scb->cur_op = opcode;
  if (bad) sm = OBX_BAD_REQ_SEVT;
  tOBX_HANDLE server = p_scb->handle;
  bool rfc = !obx_is_l2c(&p_scb->ll_cb);
  obx_ssm_event(p_scb, sm, p_pkt);
  if (sm == OBX_CONNECT_REQ_SEVT && rfc) obx_add_port(server);
}

void obx_cl_proc_pkt(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (!p_cb) {
    GKI_freebuf(p_pkt);
    return;
  }
  UINT8* d = obx_pkt_data(p_pkt);
  UINT8 sm = obx_verify_response(d[0], nullptr);
  if (sm == OBX_BAD_SM_EVT) {
    OBX_TRACE_ERROR("bad SM event");
    GKI_freebuf(p_pkt);
    return;
  }
  p_cb->rsp_code = d[0] & 0x7F;
  p_pkt->event = OBX_PUT_RSP_EVT;
  if (p_cb->state == OBX_CS_CONNECT_REQ_SENT) {
    if (p_pkt->len < 7) {
      OBX_TRACE_WARNING("short Connect response: %d", p_pkt->len);
      GKI_freebuf(p_pkt);
      p_cb->ll_cb.p_close_fn(p_cb->ll_cb.port_handle);
      return;
    }
    p_pkt->event = OBX_CONNECT_RSP_EVT;
    UINT16 mtu = clamp_peer_mtu((UINT16)((d[5] << 8) | d[6]));
    if (obx_is_l2c(&p_cb->ll_cb) && p_cb->ll_cb.tx_mtu && p_cb->ll_cb.tx_mtu < mtu)
      mtu = p_cb->ll_cb.tx_mtu;
    p_cb->ll_cb.tx_mtu = mtu;
    p_cb->param.conn.mtu = mtu;
    p_cb->param.conn.handle = p_cb->ll_cb.handle;
    memcpy(p_cb->param.conn.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
    UINT32 cid;
    if (OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &cid)) p_cb->conn_id = cid;
  }
  UINT8 ssn;
  if (p_cb->sess_st == OBX_SESS_ACTIVE && OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn))
    p_cb->param.ssn = ssn;
  DispObxMsg(p_pkt, obx_disp_type(p_pkt, true));
  if (p_cb->auth_st == 1 && p_cb->rsp_code == OBX_RSP_OK) obx_cl_check_digest(p_cb, p_pkt);
  if (p_cb->p_auth) {
    GKI_freebuf(p_cb->p_auth);
    p_cb->p_auth = nullptr;
  }
  p_cb->srm2 = obx_read_srm(&p_cb->srm, TRUE, p_pkt);
  obx_csm_event(p_cb, sm, p_pkt);
}

// ---- Building ----

BT_HDR* obx_sr_prepend_msg(BT_HDR* p_pkt, const UINT8* p_data, UINT16 data_len) {
  if (!p_pkt) {
    p_pkt = OBX_HdrInit(0, OBX_MIN_MTU);
    if (!p_pkt) return nullptr;
  }
  if (p_pkt->offset < data_len) {
    // Not enough head room: move the headers behind a fresh one.
    BT_HDR* n = OBX_HdrInit(0, (UINT16)(p_pkt->len + OBX_HDR_OFFSET + BT_HDR_SIZE));
    if (!n || n->offset + n->len + p_pkt->len > GKI_get_buf_size(n) - BT_HDR_SIZE) {
      if (n) GKI_freebuf(n);
      GKI_freebuf(p_pkt);
      return nullptr;
    }
    memcpy(obx_pkt_data(n), obx_pkt_data(p_pkt), p_pkt->len);
    n->len = p_pkt->len;
    n->layer_specific = obx_buf_room(n);
    GKI_freebuf(p_pkt);
    p_pkt = n;
  }
  p_pkt->offset = (UINT16)(p_pkt->offset - data_len);
  p_pkt->len = (UINT16)(p_pkt->len + data_len);
  p_pkt->layer_specific =
      p_pkt->layer_specific > data_len ? (UINT16)(p_pkt->layer_specific - data_len) : 0;
  UINT8* d = obx_pkt_data(p_pkt);
  memcpy(d, p_data, data_len);
  obx_adjust_packet_len(p_pkt);
  return p_pkt;
}

BT_HDR* obx_cl_prepend_msg(tOBX_CL_CB* p_cb, BT_HDR* p_pkt, const UINT8* p_data, UINT16 data_len) {
  (void)p_cb;
  return obx_sr_prepend_msg(p_pkt, p_data, data_len);
}

BT_HDR* obx_build_dummy_rsp(tOBX_SR_SESS_CB* p_scb, UINT8 rsp_code) {
  BT_HDR* p = OBX_HdrInit(p_scb->ll_cb.handle, GKI_BUF2_SIZE);
  if (!p) return nullptr;
  UINT8 b[8];
  UINT16 n = 3;
  b[0] = (UINT8)(rsp_code | OBX_FINAL);
  if (p_scb->conn_id) {
    b[3] = OBX_HI_CONN_ID;
    obx_put_be32(b + 4, p_scb->conn_id);
    n = 8;
  }
  p = obx_sr_prepend_msg(p, b, n);
  if (p) p->event = OBX_PUT_RSP_EVT;
  return p;
}

void obx_access_rsp_code(BT_HDR* pkt, UINT8* p_rsp_code) {
  UINT8* d = obx_pkt_data(pkt);
  if (*p_rsp_code)
    d[0] = *p_rsp_code;
  else
    *p_rsp_code = d[0];
}

void obx_adjust_packet_len(BT_HDR* pkt) {
  UINT8* d = obx_pkt_data(pkt);
  d[1] = (UINT8)(pkt->len >> 8);
  d[2] = (UINT8)pkt->len;
}

void obx_free_buf(tOBX_LL_CB* p_lcb) {
  if (p_lcb->p_rxmsg) {
    OBX_TRACE_WARNING("obx_free_buf release p_rxmsg");
    GKI_freebuf(p_lcb->p_rxmsg);
    p_lcb->p_rxmsg = nullptr;
  }
  if (!GKI_queue_is_empty(&p_lcb->rx_q)) OBX_TRACE_WARNING("obx_free_buf release rx_q");
  while (void* p = GKI_dequeue(&p_lcb->rx_q)) GKI_freebuf(p);
  if (p_lcb->p_txmsg) {
    OBX_TRACE_WARNING("obx_free_buf release p_txmsg");
    GKI_freebuf(p_lcb->p_txmsg);
    p_lcb->p_txmsg = nullptr;
  }
}

void obx_flow_control(tOBX_LL_CB* p_lcb) {
  if (!p_lcb->stopped || p_lcb->rx_q.count > obx_cb.max_rx_qcount) return;
  if (obx_is_l2c(p_lcb))
    L2CA_FlowControl(p_lcb->port_handle, TRUE);
  else
    PORT_FlowControl(p_lcb->port_handle, TRUE);
  p_lcb->stopped = FALSE;
}

BOOLEAN obx_is_get_or_put_cont(tOBX_SR_SESS_CB* p_scb, UINT8 opcode) {
  UINT8 op = opcode & 0x7F;
  if (opcode == OBX_ABORT) return TRUE;
  if (op == OBX_PUT)
    return p_scb->state == OBX_SS_PUT_TRANSACTION || p_scb->state == OBX_SS_PUT_SRM;
  if (op == OBX_GET)
    return p_scb->state == OBX_SS_GET_TRANSACTION || p_scb->state == OBX_SS_GET_SRM;
  return FALSE;
}

// ---- Triplet helpers of reliable sessions ----

UINT8 obx_read_triplet(const tOBX_TRIPLET* p_trip, UINT8 num_trip, UINT8 tag) {
  for (UINT8 i = 0; i < num_trip; i++)
    if (p_trip[i].tag == tag) return i;
  return num_trip;
}

UINT32 obx_read_obj_offset(const tOBX_TRIPLET* p_trip, UINT8 num_trip) {
  UINT8 i = obx_read_triplet(p_trip, num_trip, OBX_TAG_SESS_PARAM_OBJ_OFF);
  if (i == num_trip || p_trip[i].len < 4) return 0;
  UINT8 extra = (UINT8)(p_trip[i].len - 4);
  for (UINT8 k = 0; k < extra; k++)
    if (p_trip[i].p_array[k]) return 0;
  return obx_get_be32(p_trip[i].p_array + extra);
}

void obx_read_timeout(const tOBX_TRIPLET* p_trip, UINT8 num, UINT32* p_timeout, UINT8* p_toa) {
  UINT32 t = obx_get_be32(p_toa);
  if (*p_timeout == 0) *p_timeout = t;
  UINT8 i = obx_read_triplet(p_trip, num, OBX_TAG_SESS_PARAM_TOUT);
  if (i < num && p_trip[i].len == 4) {
    UINT32 v = obx_get_be32(p_trip[i].p_array);
    if (v < *p_timeout) {
      *p_timeout = v;
      OBX_TRACE_DEBUG("new timeout %d", (int)v);
    }
  }
  obx_put_be32(p_toa, *p_timeout);
}

BOOLEAN obx_add_timeout(tOBX_TRIPLET* p_trip, UINT32 timeout, tOBX_SESS_EVT* p_param) {
  if (timeout == OBX_INFINITE_TIMEOUT) return FALSE;
  p_trip->tag = OBX_TAG_SESS_PARAM_TOUT;
  p_trip->len = 4;
  obx_put_be32(p_trip->p_array, timeout);
  if (p_param) p_param->timeout = timeout;
  return TRUE;
}

tOBX_SPND_CB* obx_find_suspended_session(tOBX_SR_SESS_CB* p_scb, const tOBX_TRIPLET* p_triplet,
                                         UINT8 num) {
  tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  if (!p_cb || !p_cb->p_suspend) return nullptr;
  if (p_triplet) {
    UINT8 i = obx_read_triplet(p_triplet, num, OBX_TAG_SESS_PARAM_SESS_ID);
    if (i == num || p_triplet[i].len != OBX_SESSION_ID_SIZE) return nullptr;
    for (UINT8 k = 0; k < p_cb->max_suspend; k++) {
      tOBX_SPND_CB* s = &p_cb->p_suspend[k];
      if (s->state && !memcmp(s->sess_info, p_triplet[i].p_array, OBX_SESSION_ID_SIZE)) {
        obxu_dump_hex(s->sess_info, "sess info", OBX_SESSION_INFO_SIZE);
        return s;
      }
    }
    return nullptr;
  }
  return nullptr;
}

// ---- Trace names ----

const char* obx_sr_get_state_name(UINT8 state) {
  static const char* const names[] = {"NULL",    "NOT_CONN", "SESS_I",   "CONN_I",    "WAIT_AUTH",
                                      "AUTH_I",  "CONN",     "DISCNT_I", "SETPATH_I", "ACT_I",
                                      "ABORT_I", "PUT_I",    "GET_I",    "PUT",       "GET",
                                      "PUT_S",   "GET_S",    "PART",     "WAIT_CLS"};
  return state < sizeof names / sizeof names[0] ? names[state] : "Unknown";
}

const char* obx_sr_get_event_name(UINT8 event) {
  static const char* const names[] = {
      "CONN_R",   "SESS_R",  "DISCNT_R", "PUT_R",   "GET_R",   "SETPATH_R", "ACT_R", "ABORT_R",
      "CONN_C",   "SESS_C",  "DISCNT_C", "PUT_C",   "GET_C",   "SETPATH_C", "ACT_C", "ABORT_C",
      "PORT_CLS", "FCS_SET", "STATE",    "TIMEOUT", "BAD_REQ", "TX_EMPTY"};
  return event < sizeof names / sizeof names[0] ? names[event] : "Unknown";
}

const char* obx_cl_get_state_name(UINT8 state) {
  static const char* const names[] = {"NULL",     "NOT_CONN",  "SESS_RS",   "CONN_RS",    "UNAUTH",
                                      "CONN",     "DISCNT_RS", "OP_UNAUTH", "SETPATH_RS", "ACT_RS",
                                      "ABORT_RS", "PUT_RS",    "GET_RS",    "PUT",        "GET",
                                      "PUT_S",    "GET_S",     "PART"};
  return state < sizeof names / sizeof names[0] ? names[state] : "Unknown";
}

const char* obx_cl_get_event_name(UINT8 event) {
  static const char* const names[] = {
      "CONN_R", "SESS_R", "DISCNT_R", "PUT_R",    "GET_R",    "SETPATH_R", "ACT_R", "ABORT_R",
      "OK_C",   "CONT_C", "FAIL_C",   "PORT_CLS", "TX_EMPTY", "FCS_SET",   "STATE", "TIMEOUT"};
  return event < sizeof names / sizeof names[0] ? names[event] : "Unknown";
}

void obxu_dump_hex(const UINT8* data, const char* title, UINT16 count) {
  if (obx_trace_level <= TRACE_TYPE_DEBUG || !data) return;
  OBX_TRACE_DEBUG("%s:", title);
  char hex[16 * 3 + 1], asc[17];
  for (UINT16 off = 0; off < count; off += 16) {
    int h = 0, a = 0;
    for (UINT16 i = 0; i < 16; i++) {
      if (off + i < count) {
        UINT8 b = data[off + i];
        h += snprintf(hex + h, sizeof hex - h, "%02x ", b);
        asc[a++] = (b >= 0x20 && b <= 0x7A) ? (char)b : '.';
      } else {
        h += snprintf(hex + h, sizeof hex - h, "   ");
        asc[a++] = ' ';
      }
    }
    asc[a] = 0;
    OBX_TRACE_DEBUG("%04x:     %s  %s", off, hex, asc);
  }
}
