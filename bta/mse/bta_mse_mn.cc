// Message access server: the notification client of each peer, which finds
// the peer's notification server, connects to it and sends event reports.
#include <string.h>

#include "bt_trace.h"
#include "bta_mse_int.h"
#include "btm_api.h"

namespace {

tBTA_MSE_CB& cb = bta_mse_cb;

constexpr UINT8 kMnsTarget[16] = {0xbb, 0x58, 0x2b, 0x41, 0x42, 0x0c, 0x11, 0xdb,
                                  0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
constexpr UINT16 kUuidRfcomm = 0x0003;

void free_buf(void* pp) {
  void** p = (void**)pp;
  if (*p) GKI_freebuf(*p);
  *p = nullptr;
}

void free_evt_pkt(tBTA_MSE_DATA* p) {
  if (p && p->obx_evt.p_pkt) {
    GKI_freebuf(p->obx_evt.p_pkt);
    p->obx_evt.p_pkt = nullptr;
  }
}

void run(UINT8 c, UINT16 evt) {
  tBTA_MSE_DATA d;
  memset(&d, 0, sizeof d);
  d.hdr.event = evt;
  d.mn.ccb_idx = c;
  bta_mse_mn_sm_execute(c, evt, &d);
}

void report_send(UINT8 status, UINT8 inst_id, const BD_ADDR a) {
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  d.send_notif.status = status;
  d.send_notif.mas_instance_id = inst_id;
  if (a) memcpy(d.send_notif.bd_addr, a, BD_ADDR_LEN);
  bta_mse_report(BTA_MSE_SEND_NOTIF_EVT, &d);
}

void start_timer(UINT8 c, UINT8 kind) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  m.timer_kind = kind;
  m.rsp_timer.param = (UINT32)(c + 1);
  bta_sys_start_timer(&m.rsp_timer, (UINT16)(BTA_MSE_MN_RSP0_TOUT_EVT + c),
                      (INT32)p_bta_mse_cfg->obx_rsp_tout);
}

void clean_send_notif(UINT8 c) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  APPL_TRACE_EVENT("bta_mse_mn_clean_send_notif");
  free_buf(&m.p_rpt);
  bta_mse_set_mn_oper(c, 0);
  m.req_pending = FALSE;
  m.abort_state = 0;
  m.rpt_len = m.rpt_sent = 0;
  m.final = FALSE;
  m.puts = 0;
}

void sdp_cback(UINT8 c, UINT16 status) {
  APPL_TRACE_EVENT("bta_mse_mn_sdp_cback status:%d", status);
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  UINT8 scn = 0;
  bool found = false;
  if ((status == 0 || status == 0xFFF4) && m.p_db) {
    for (tSDP_DISC_REC* r = SDP_FindServiceInDb(m.p_db, BTA_MSE_UUID_NOTIF, nullptr); r && !found;
         r = SDP_FindServiceInDb(m.p_db, BTA_MSE_UUID_NOTIF, r)) {
      tSDP_PROTO_ELEMENT pe;
      if (SDP_FindProtocolListElemInRec(r, kUuidRfcomm, &pe) && pe.num_params) {
        scn = (UINT8)pe.params[0];
        found = true;
        APPL_TRACE_EVENT("SDP found scn=%d", scn);
      }
    }
    if (!found) APPL_TRACE_EVENT("SDP Not Found");
  }
  auto* msg = (tBTA_MSE_MN_MSG*)GKI_getbuf(sizeof(tBTA_MSE_MN_MSG));
  if (!msg) return;
  memset(msg, 0, sizeof *msg);
  msg->hdr.event = found ? BTA_MSE_MN_SDP_OK_EVT : BTA_MSE_MN_SDP_FAIL_EVT;
  msg->ccb_idx = c;
  msg->scn = scn;
  bta_sys_sendmsg(msg);
}

void sdp_cback0(UINT16 s) {
  sdp_cback(0, s);
}
void sdp_cback1(UINT16 s) {
  sdp_cback(1, s);
}
void sdp_cback2(UINT16 s) {
  sdp_cback(2, s);
}
void sdp_cback3(UINT16 s) {
  sdp_cback(3, s);
}
void sdp_cback4(UINT16 s) {
  sdp_cback(4, s);
}
void sdp_cback5(UINT16 s) {
  sdp_cback(5, s);
}
void sdp_cback6(UINT16 s) {
  sdp_cback(6, s);
}

// Sends the next PUT of the report being sent; false when none could go.
bool cont_send_notif(UINT8 c, bool first) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  if (m.abort_state) {
    if (m.abort_state == 1) {
      start_timer(c, 2);
      OBX_AbortReq(m.obx_handle, nullptr);
      m.abort_state = 2;
    }
    return true;
  }
  BT_HDR* pkt = OBX_HdrInit(m.obx_handle, m.peer_mtu);
  if (!pkt) return false;
  bool final = false;
  if (first) {
    OBX_AddTypeHdr(pkt, "x-bt/MAP-event-report");
    UINT8 id = m.rpt_inst_id;
    tOBX_TRIPLET t = {0x0F, 1, &id};
    OBX_AddAppParamHdr(pkt, &t, 1);
  } else {
    UINT16 room = 0;
    UINT8* body = OBX_AddBodyStart(pkt, &room);
    if (!body) {
      GKI_freebuf(pkt);
      return false;
    }
    UINT16 left = (UINT16)(m.rpt_len - m.rpt_sent);
    UINT16 n = left < room ? left : room;
    memcpy(body, m.p_rpt + m.rpt_sent, n);
    final = left < room;
    m.rpt_sent = (UINT16)(m.rpt_sent + n);
    OBX_AddBodyEnd(pkt, body, n, final);
  }
  APPL_TRACE_EVENT("bta_mse_mn_cont_send_notif ccb_idx=%d first_pkt=%d send_status=%d final=%d", c,
                   first, 1, final);
  if (OBX_PutReq(m.obx_handle, final, pkt) != OBX_SUCCESS) return false;
  m.req_pending = TRUE;
  bta_mse_set_mn_oper(c, 1);
  m.final = final;
  m.puts++;
  return true;
}

}  // namespace

tSDP_DISC_DONE_CBACK* const bta_mse_mn_sdp_cback_arr[BTA_MSE_MAX_MN] = {
    sdp_cback0, sdp_cback1, sdp_cback2, sdp_cback3, sdp_cback4, sdp_cback5, sdp_cback6};

// ---- Instance ids ----

BOOLEAN bta_mse_mn_add_inst_id(UINT8 c, UINT8 inst_id) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  if (bta_mse_mn_find_inst_id(c, inst_id)) return TRUE;
  for (auto& e : m.inst) {
    if (e.in_use) continue;
    e.in_use = TRUE;
    e.mas_inst_id = inst_id;
    return TRUE;
  }
  APPL_TRACE_EVENT("add_status=%d", 0);
  return FALSE;
}

void bta_mse_mn_remove_inst_id(UINT8 c, UINT8 inst_id) {
  for (auto& e : cb.ccb[c].inst) {
    if (e.in_use && e.mas_inst_id == inst_id) {
      e.in_use = FALSE;
      e.mas_inst_id = 0;
      return;
    }
  }
}

void bta_mse_mn_remove_all_inst_ids(UINT8 c) {
  memset(cb.ccb[c].inst, 0, sizeof cb.ccb[c].inst);
}

UINT8 bta_mse_mn_find_num_of_act_inst_id(UINT8 c) {
  UINT8 n = 0;
  for (const auto& e : cb.ccb[c].inst)
    if (e.in_use) n++;
  return n;
}

BOOLEAN bta_mse_mn_find_inst_id(UINT8 c, UINT8 inst_id) {
  for (const auto& e : cb.ccb[c].inst)
    if (e.in_use && e.mas_inst_id == inst_id) return TRUE;
  return FALSE;
}

void bta_mse_mn_stop_timer(UINT8 c, UINT8 kind) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  if (kind != 255 && kind != m.timer_kind) return;
  bta_sys_stop_timer(&m.rsp_timer);
  m.rsp_timer.param = 0;
  m.timer_kind = 0;
}

// ---- OBEX client callback ----

void bta_mse_mn_obx_cback(tOBX_HANDLE handle, tOBX_API_EVENT event, UINT8 rsp_code,
                          tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  UINT16 evt;
  switch (event) {
    case OBX_CONNECT_RSP_EVT:
      if (rsp_code != OBX_RSP_OK) {
        APPL_TRACE_WARNING("MN_OBX_CBACK: Bad connect response 0x%02x", rsp_code);
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
      }
      evt = BTA_MSE_MN_OBX_CONN_RSP_EVT;
      break;
    case OBX_PUT_RSP_EVT:
      evt = BTA_MSE_MN_OBX_PUT_RSP_EVT;
      break;
    case OBX_ABORT_RSP_EVT:
      evt = BTA_MSE_MN_OBX_ABORT_RSP_EVT;
      break;
    case OBX_CLOSE_IND_EVT:
      evt = BTA_MSE_MN_OBX_CLOSE_EVT;
      break;
    case OBX_TIMEOUT_EVT:
      evt = BTA_MSE_MN_OBX_TOUT_EVT;
      break;
    default:
      if (p_pkt) GKI_freebuf(p_pkt);
      return;
  }
  auto* m = (tBTA_MSE_OBX_EVT*)GKI_getbuf(sizeof(tBTA_MSE_OBX_EVT));
  if (!m) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return;
  }
  memset(m, 0, sizeof *m);
  m->hdr.event = evt;
  m->hdr.layer_specific = 0xFFFF;
  m->handle = handle;
  m->params = param;
  m->p_pkt = p_pkt;
  m->obx_event = event;
  m->rsp_code = rsp_code;
  APPL_TRACE_DEBUG("MN OBX Event Callback: mn_obx_event [%s]", bta_mse_evt_code(evt));
  bta_sys_sendmsg(m);
}

// ---- Actions ----

void bta_mse_mn_init_sdp(UINT8 c, tBTA_MSE_DATA* p) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  m.in_use = TRUE;
  m.sec_mask = p->mn.sec_mask;
  memcpy(m.bd_addr, p->mn.bd_addr, BD_ADDR_LEN);
  m.sdp_pending = TRUE;
  m.sdp_cback = bta_mse_mn_sdp_cback_arr[c];
  APPL_TRACE_EVENT("SDP INIT BD_ADDR= %x:%x:%x:%x:%x:%x", m.bd_addr[0], m.bd_addr[1], m.bd_addr[2],
                   m.bd_addr[3], m.bd_addr[4], m.bd_addr[5]);
  m.p_db = (tSDP_DISC_DB*)GKI_getbuf(BTA_MSE_MN_DISC_SIZE);
  if (!m.p_db) {
    run(c, BTA_MSE_MN_SDP_FAIL_EVT);
    return;
  }
  m.sdp_service = BTA_MSE_UUID_NOTIF;
  tSDP_UUID_VALUE uuid;
  memset(&uuid, 0, sizeof uuid);
  uuid.len = 2;
  uuid.uu.uuid16 = BTA_MSE_UUID_NOTIF;
  const UINT16 attrs[] = {0x0001, 0x0004};
  SDP_InitDiscoveryDb(m.p_db, BTA_MSE_MN_DISC_SIZE, 1, &uuid, 2, attrs);
  if (!SDP_ServiceSearchAttributeRequest(m.bd_addr, m.p_db, m.sdp_cback)) {
    APPL_TRACE_EVENT("SDP Init failed ");
    run(c, BTA_MSE_MN_SDP_FAIL_EVT);
  } else {
    APPL_TRACE_EVENT("SDP Init Success ");
  }
}

void bta_mse_mn_start_client(UINT8 c, tBTA_MSE_DATA* p) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  free_buf(&m.p_db);
  m.sdp_pending = FALSE;
  BT_HDR* pkt = OBX_HdrInit(0, BTA_MSE_RSP_PKT_SIZE);
  if (!pkt) {
    run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
    return;
  }
  UINT8 scn = p->mn.scn;
  BTM_SetSecurityLevel(TRUE, "BTA_MNC", BTA_MSE_SERVICE_ID, m.sec_mask, 3, 3, scn);
  OBX_AddTargetHdr(pkt, kMnsTarget, sizeof kMnsTarget);
  if (OBX_ConnectReq(m.bd_addr, scn, BTA_MSE_MTU, bta_mse_mn_obx_cback, &m.obx_handle, pkt) !=
      OBX_SUCCESS) {
    run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
  }
}

void bta_mse_mn_sdp_fail(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  free_buf(&m.p_db);
  m.sdp_pending = FALSE;
  run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
}

void bta_mse_mn_obx_conn_rsp(UINT8 c, tBTA_MSE_DATA* p) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  m.peer_mtu = p->obx_evt.params.conn.mtu;
  m.obx_handle = p->obx_evt.handle;
  bta_mse_pm_conn_open(m.bd_addr);
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  memcpy(d.mn_open.bd_addr, m.bd_addr, BD_ADDR_LEN);
  bool found = false;
  for (const auto& e : m.inst) {
    if (!e.in_use) continue;
    d.mn_open.first_mas_instance_id = e.mas_inst_id;
    found = true;
    break;
  }
  APPL_TRACE_EVENT("bta_mse_mn_get_inst_id ccb_idx=%d found status =%d mas_inst_id=%d", c, found,
                   d.mn_open.first_mas_instance_id);
  if (!found) APPL_TRACE_ERROR("Unable to find the first instance ID");
  bta_mse_report(BTA_MSE_MN_OPEN_EVT, &d);
  free_evt_pkt(p);
}

void bta_mse_mn_api_send_notif(tBTA_MSE_DATA* p) {
  APPL_TRACE_EVENT("bta_mse_mn_api_send_notif");
  const tBTA_MSE_API_SEND_NOTIF& n = p->api_send_notif;
  static const BD_ADDR kNone = {0, 0, 0, 0, 0, 0};
  bool any = false;
  for (UINT8 c = 0; c < BTA_MSE_MAX_MN; c++) {
    tBTA_MSE_MN_CB& m = cb.ccb[c];
    if (!m.in_use || m.state != BTA_MSE_MN_CONN_ST) continue;
    if (memcmp(n.except_bd_addr, kNone, BD_ADDR_LEN) != 0 &&
        memcmp(n.except_bd_addr, m.bd_addr, BD_ADDR_LEN) == 0)
      continue;
    if (!bta_mse_mn_find_inst_id(c, n.mas_instance_id)) continue;
    any = true;
    bta_mse_mn_sm_execute(c, BTA_MSE_API_SEND_NOTIF_EVT, p);
  }
  if (!any) report_send(1, n.mas_instance_id, nullptr);
}

void bta_mse_mn_send_notif(UINT8 c, tBTA_MSE_DATA* p) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  const tBTA_MSE_API_SEND_NOTIF& n = p->api_send_notif;
  APPL_TRACE_EVENT("bta_mse_mn_send_notif ccb_idx=%d ", c);
  if (m.req_pending && m.p_rpt) {
    report_send(3, n.mas_instance_id, m.bd_addr);
    return;
  }
  free_buf(&m.p_rpt);
  m.rpt_len = m.rpt_sent = 0;
  UINT8 status = 3;
  m.p_rpt = (UINT8*)GKI_getbuf(BTA_MSE_RPT_BUF_LEN);
  if (m.p_rpt) {
    UINT16 len = BTA_MSE_RPT_BUF_LEN;
    if (bta_mse_build_map_event_rpt_obj(n.notif_type, n.handle, n.p_folder, n.p_old_folder,
                                        n.msg_type, &len, m.p_rpt) == 0) {
      m.rpt_len = len;
      m.rpt_inst_id = n.mas_instance_id;
      if (cont_send_notif(c, true)) status = 0;
    }
  }
  APPL_TRACE_EVENT("status=%d ", status);
  if (status != 0) {
    report_send(3, n.mas_instance_id, m.bd_addr);
    clean_send_notif(c);
  }
}

void bta_mse_mn_put_rsp(UINT8 c, tBTA_MSE_DATA* p) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  UINT8 code = p->obx_evt.rsp_code;
  APPL_TRACE_EVENT("bta_mse_mn_put_rsp ccb idx=%d rsp_code=%d", c, code);
  m.req_pending = FALSE;
  free_evt_pkt(p);
  if (!m.p_rpt) return;
  if (code == OBX_RSP_CONTINUE) {
    if (!cont_send_notif(c, false)) {
      report_send(1, m.rpt_inst_id, m.bd_addr);
      clean_send_notif(c);
    }
    return;
  }
  report_send(code == OBX_RSP_OK ? 0 : 1, m.rpt_inst_id, m.bd_addr);
  clean_send_notif(c);
}

void bta_mse_mn_obx_tout(UINT8 c, tBTA_MSE_DATA* p) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  APPL_TRACE_EVENT("bta_mse_mn_obx_tout ccb idx=%d ", c);
  free_evt_pkt(p);
  if (m.req_pending && m.p_rpt) {
    report_send(1, m.rpt_inst_id, m.bd_addr);
    clean_send_notif(c);
  }
}

void bta_mse_mn_api_abort(tBTA_MSE_DATA* p) {
  APPL_TRACE_EVENT("bta_mse_mn_api_abort");
  for (UINT8 c = 0; c < BTA_MSE_MAX_MN; c++) {
    tBTA_MSE_MN_CB& m = cb.ccb[c];
    if (m.in_use && m.state == BTA_MSE_MN_CONN_ST &&
        bta_mse_mn_find_inst_id(c, p->api_inst.mas_inst_id))
      bta_mse_mn_sm_execute(c, BTA_MSE_API_MN_ABORT_EVT, p);
  }
}

void bta_mse_mn_abort(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  APPL_TRACE_EVENT("bta_mse_mn_abort ccb idx=%d ", c);
  if (!m.p_rpt) return;
  m.abort_state = 1;
  if (!m.req_pending) {
    start_timer(c, 2);
    OBX_AbortReq(m.obx_handle, nullptr);
    m.abort_state = 2;
  }
}

void bta_mse_mn_abort_rsp(UINT8 c, tBTA_MSE_DATA* p) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  bta_mse_mn_stop_timer(c, 2);
  free_evt_pkt(p);
  if (m.p_rpt) {
    report_send(1, m.rpt_inst_id, m.bd_addr);
    clean_send_notif(c);
  }
}

void bta_mse_mn_rsp_timeout(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  if (m.timer_kind == 2) {
    start_timer(c, 1);
    OBX_DisconnectReq(m.obx_handle, nullptr);
  } else {
    run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
  }
}

void bta_mse_mn_stop_client(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  APPL_TRACE_EVENT("bta_mse_mn_stop_client ccb idx=%d ", c);
  if (!m.sdp_pending) {
    start_timer(c, 1);
    OBX_DisconnectReq(m.obx_handle, nullptr);
  } else {
    APPL_TRACE_WARNING("bta_mase_mn_stop_client: Waiting for SDP to complete");
  }
}

void bta_mse_mn_close(UINT8 c, tBTA_MSE_DATA* p) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  APPL_TRACE_EVENT("bta_mse_mn_close ccb idx=%d ", c);
  free_evt_pkt(p);
  bta_mse_mn_remove_all_inst_ids(c);
  if (!m.sdp_pending) run(c, BTA_MSE_MN_CLOSE_CMPL_EVT);
}

void bta_mse_mn_close_compl(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& m = cb.ccb[c];
  APPL_TRACE_EVENT("bta_mse_mn_close_compl ccb idx=%d ", c);
  free_buf(&m.p_db);
  m.sdp_pending = FALSE;
  bta_mse_mn_stop_timer(c, 255);
  clean_send_notif(c);
  BD_ADDR peer;
  memcpy(peer, m.bd_addr, BD_ADDR_LEN);
  // The client block goes first so the power entry sees no client left.
  memset(&m, 0, sizeof m);
  bta_mse_pm_conn_close(peer);
  tBTA_MSE d;
  memset(&d, 0, sizeof d);
  memcpy(d.mn_open.bd_addr, peer, BD_ADDR_LEN);
  bta_mse_report(BTA_MSE_MN_CLOSE_EVT, &d);
}

void bta_mse_mn_ignore_obx(UINT8 c, tBTA_MSE_DATA* p) {
  APPL_TRACE_EVENT("bta_mse_mn_ignore_obx ccb idx=%d ", c);
  free_evt_pkt(p);
}
