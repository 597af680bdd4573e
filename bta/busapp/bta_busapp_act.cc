// Object share actions: the name hash, the inquiry filter, the hash-exchange
// channel and the object push client and server borrowed from their owner.
#include <stdio.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_busapp_int.h"
#include "bta_dm_int.h"
#include "btm_api.h"
#include "gap_conn_api.h"
#include "l2c_api.h"

tBTA_BUSAPP_CB bta_busapp_cb;

namespace {

tBTA_BUSAPP_CB& cb = bta_busapp_cb;

constexpr UINT8 kEirManufacturer = 0xFF, kEirNameComplete = 0x09, kEirNameShort = 0x08;

inline void mix(UINT32& a, UINT32& b, UINT32& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

inline UINT32 le32(const UINT8* k) {
  return (UINT32)k[0] | ((UINT32)k[1] << 8) | ((UINT32)k[2] << 16) | ((UINT32)k[3] << 24);
}

void copy_name(char* dst, const char* src, size_t max_chars) {
  size_t n = src ? strnlen(src, max_chars) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

void gap_name_cback(UINT16, void* p_data) {
  auto* r = (tBTM_REMOTE_DEV_NAME*)p_data;
  if (r && r->status == GAP_SUCCESS)
    copy_name(cb.peer_name, (const char*)r->remote_bd_name, BTA_BUSAPP_PEER_NAME_LEN - 1);
  else
    cb.peer_name[0] = '\0';
}

}  // namespace

UINT32 bta_busapp_calculate_hash(const UINT8* k, UINT32 length, UINT32 init) {
  UINT32 a = 0x9e3779b9, b = 0x9e3779b9, c = init, len = length;
  while (len >= 12) {
    a += le32(k);
    b += le32(k + 4);
    c += le32(k + 8);
    mix(a, b, c);
    k += 12;
    len -= 12;
  }
  c += length;
  switch (len) {  // every case falls through; c's low byte is the length
    case 11: c += (UINT32)k[10] << 24; [[fallthrough]];
    case 10: c += (UINT32)k[9] << 16; [[fallthrough]];
    case 9: c += (UINT32)k[8] << 8; [[fallthrough]];
    case 8: b += (UINT32)k[7] << 24; [[fallthrough]];
    case 7: b += (UINT32)k[6] << 16; [[fallthrough]];
    case 6: b += (UINT32)k[5] << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += (UINT32)k[3] << 24; [[fallthrough]];
    case 3: a += (UINT32)k[2] << 16; [[fallthrough]];
    case 2: a += (UINT32)k[1] << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  mix(a, b, c);
  return c;
}

UINT32 bta_busapp_get_hash(const char* p_name) {
  if (!p_name || !p_name[0]) return BTA_BUSAPP_HASH_INIT;
  UINT8 utf16[2 * BTA_BUSAPP_NAME_LEN];
  UINT32 n = 0;
  for (size_t i = 0; p_name[i] && i < BTA_BUSAPP_NAME_LEN; i++) {
    utf16[n++] = (UINT8)p_name[i];
    utf16[n++] = 0;
  }
  return bta_busapp_calculate_hash(utf16, n, BTA_BUSAPP_HASH_INIT);
}

void bta_busapp_report(tBTA_BUSAPP_EVT event, tBTA_BUSAPP* p_data) {
  if (cb.p_cback) cb.p_cback(event, p_data);
}

void bta_busapp_report_peer(tBTA_BUSAPP_EVT event) {
  tBTA_BUSAPP d;
  memset(&d, 0, sizeof d);
  memcpy(d.peer.name, cb.peer_name, BTA_BUSAPP_PEER_NAME_LEN);
  memcpy(d.peer.bd_addr, cb.peer_addr, BD_ADDR_LEN);
  bta_busapp_report(event, &d);
}

void bta_busapp_post(UINT16 event) {
  auto* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!m) return;  // a callback without a buffer drops its event
  memset(m, 0, sizeof *m);
  m->event = event;
  bta_sys_sendmsg(m);
}

// ---- Inquiry ----

BOOLEAN bta_busapp_search_vltn_aware(const UINT8* p_eir, UINT32 hash) {
  UINT8 len = 0;
  const UINT8* p = BTA_CheckEirData(p_eir, kEirManufacturer, &len);
  if (!p || len < 8) return FALSE;
  if (p[0] != (BTA_DM_VLTN_COMPANY_ID & 0xFF) || p[1] != (BTA_DM_VLTN_COMPANY_ID >> 8))
    return FALSE;
  UINT8 off = 2;
  while (off + 2 <= len) {
    UINT8 type = p[off], elen = p[off + 1];
    if (off + 2 + elen > len) break;
    if (type == BTA_BUSAPP_EIR_HASH_TYPE && elen == 4) {
      UINT32 v = le32(p + off + 2);
      if (v == hash) {
        APPL_TRACE_DEBUG("bta_busapp_search_vltn_aware(): Found hash:0x%08X", v);
        return TRUE;
      }
    }
    off = (UINT8)(off + 2 + elen);
  }
  return FALSE;
}

void bta_busapp_search_cback(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH* p_data) {
  if (event == BTA_DM_DISC_CMPL_EVT) {
    bta_busapp_post(BTA_BUSAPP_SM_SEARCH_CMPL_EVT);
    return;
  }
  if (event != BTA_DM_INQ_RES_EVT || !p_data || !p_data->inq_res.p_eir) return;
  const tBTA_DM_INQ_RES& r = p_data->inq_res;
  if (!bta_busapp_search_vltn_aware(r.p_eir, cb.hash)) return;
  APPL_TRACE_EVENT("Found BUSAPP");
  auto* m = (tBTA_BUSAPP_FOUND*)GKI_getbuf(sizeof(tBTA_BUSAPP_FOUND));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_BUSAPP_SM_FOUND_EVT;
  UINT8 nlen = 0;
  const UINT8* name = BTA_CheckEirData(r.p_eir, kEirNameComplete, &nlen);
  if (!name) name = BTA_CheckEirData(r.p_eir, kEirNameShort, &nlen);
  if (name) {
    size_t n = nlen < BTA_BUSAPP_PEER_NAME_LEN - 1 ? nlen : BTA_BUSAPP_PEER_NAME_LEN - 1;
    memcpy(m->peer.name, name, n);
  }
  memcpy(m->peer.bd_addr, r.bd_addr, BD_ADDR_LEN);
  m->peer.rssi = r.rssi;
  bta_sys_sendmsg(m);
}

void bta_busapp_start_search(void) {
  tBTM_INQ_PARMS inq;
  memset(&inq, 0, sizeof inq);
  inq.mode = BTM_GENERAL_INQUIRY;
  UINT32 units = (UINT32)cb.duration * 100 / 128;
  inq.duration = (UINT8)(units > 0xFF ? 0xFF : units);
  inq.max_resps = 0;
  inq.report_dup = 1;
  inq.filter_cond_type = BTM_CLR_INQUIRY_FILTER;
  cb.flags |= BTA_BUSAPP_FL_SEARCHING;
  BTA_DmSearch(&inq, 0, bta_busapp_search_cback);
  bta_busapp_report(BTA_BUSAPP_SEARCH_START_EVT, nullptr);
}

void bta_busapp_cancel_search(BOOLEAN report) {
  if (!(cb.flags & BTA_BUSAPP_FL_SEARCHING)) return;
  BTA_DmSearchCancel();
  cb.flags &= ~BTA_BUSAPP_FL_SEARCHING;
  if (report) bta_busapp_report(BTA_BUSAPP_SEARCH_COMP_EVT, nullptr);
}

// ---- Inquiry response entry ----

namespace {
void hash_le(UINT8 out[4]) {
  out[0] = (UINT8)cb.hash;
  out[1] = (UINT8)(cb.hash >> 8);
  out[2] = (UINT8)(cb.hash >> 16);
  out[3] = (UINT8)(cb.hash >> 24);
}
}  // namespace

void bta_busapp_add_eir(void) {
  if (cb.flags & BTA_BUSAPP_FL_EIR) return;
  UINT8 h[4];
  hash_le(h);
  if (bta_dm_eir_add_vltn_spec(BTA_BUSAPP_EIR_HASH_TYPE, 4, h)) cb.flags |= BTA_BUSAPP_FL_EIR;
}

void bta_busapp_remove_eir(void) {
  if (!(cb.flags & BTA_BUSAPP_FL_EIR)) return;
  UINT8 h[4];
  hash_le(h);
  bta_dm_eir_remove_vltn_spec(BTA_BUSAPP_EIR_HASH_TYPE, 4, h);
  cb.flags &= ~BTA_BUSAPP_FL_EIR;
}

// ---- The hash-exchange channel ----

namespace {
UINT16 open_channel(BOOLEAN server, const BD_ADDR peer) {
  UINT16 h = GAP_ConnOpen("BUS", BTA_BUSAPP_SEC_SERVICE_ID, server, peer, BTA_BUSAPP_PSM, nullptr,
                          0, L2CAP_FCR_CHAN_OPT_BASIC, bta_busapp_gap_conn_cback);
  if (h == GAP_INVALID_HANDLE) APPL_TRACE_ERROR("GAP_ConnOpen failed");
  return h;
}
}  // namespace

// Pairing on the acceptor channel may come from any device, so only the
// initiator's known peer pairs without confirmation.
BOOLEAN bta_busapp_open_acceptor(void) {
  if (cb.acceptor != GAP_INVALID_HANDLE) return TRUE;
  cb.acceptor = open_channel(TRUE, nullptr);
  return cb.acceptor != GAP_INVALID_HANDLE;
}

BOOLEAN bta_busapp_open_initiator(void) {
  bta_dm_set_just_works(cb.peer_addr);
  cb.initiator = open_channel(FALSE, cb.peer_addr);
  if (cb.initiator == GAP_INVALID_HANDLE) bta_dm_reset_just_works();
  return cb.initiator != GAP_INVALID_HANDLE;
}

void bta_busapp_close_channel(UINT16* p_handle) {
  if (*p_handle == GAP_INVALID_HANDLE) return;
  GAP_ConnClose(*p_handle);
  *p_handle = GAP_INVALID_HANDLE;
}

void bta_busapp_gap_conn_cback(UINT16 gap_handle, UINT16 event) {
  if (gap_handle == GAP_INVALID_HANDLE ||
      (gap_handle != cb.acceptor && gap_handle != cb.initiator)) {
    APPL_TRACE_WARNING("bta_busapp_gap_conn_cback(): GAP handle not recognized (or unused) [0x%04x]",
                       gap_handle);
    return;
  }
  auto* m = (tBTA_BUSAPP_GAP*)GKI_getbuf(sizeof(tBTA_BUSAPP_GAP));
  if (!m) return;
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_BUSAPP_SM_GAP_EVT;
  m->gap_handle = gap_handle;
  m->gap_event = event;
  bta_sys_sendmsg(m);
}

UINT16 bta_busapp_build_msg(UINT8 type, UINT8* p_out) {
  UINT8* p = p_out;
  UINT16 follow = cb.app_data_len ? (UINT16)(cb.app_data_len + 10) : 7;
  *p++ = type;
  *p++ = (UINT8)(follow >> 8);
  *p++ = (UINT8)follow;
  *p++ = BTA_BUSAPP_ELEM_HASH;
  *p++ = 0;
  *p++ = 4;
  *p++ = (UINT8)(cb.hash >> 24);
  *p++ = (UINT8)(cb.hash >> 16);
  *p++ = (UINT8)(cb.hash >> 8);
  *p++ = (UINT8)cb.hash;
  if (cb.app_data_len) {
    *p++ = BTA_BUSAPP_ELEM_APP_DATA;
    *p++ = (UINT8)(cb.app_data_len >> 8);
    *p++ = (UINT8)cb.app_data_len;
    memcpy(p, cb.app_data, cb.app_data_len);
    p += cb.app_data_len;
  }
  return (UINT16)(p - p_out);
}

BOOLEAN bta_busapp_send_msg(UINT16 handle, UINT8 type) {
  UINT8 msg[BTA_BUSAPP_MSG_MAX];
  UINT16 len = bta_busapp_build_msg(type, msg), sent = 0;
  if (GAP_ConnWriteData(handle, msg, len, &sent) != GAP_SUCCESS || sent != len) {
    APPL_TRACE_ERROR("GAP_ConnWriteData failed");
    return FALSE;
  }
  return TRUE;
}

// Every field is checked against the bytes actually read.
BOOLEAN bta_busapp_parse_msg(const UINT8* p, UINT16 len, UINT8 expected_type) {
  if (len <= 9 || p[0] != expected_type) return FALSE;
  UINT32 hash = ((UINT32)p[6] << 24) | ((UINT32)p[7] << 16) | ((UINT32)p[8] << 8) | p[9];
  APPL_TRACE_EVENT("BUSAPP received hash:0x%08X", hash);
  BOOLEAN match = p[3] == BTA_BUSAPP_ELEM_HASH && p[4] == 0 && p[5] == 4 && hash == cb.hash;
  UINT16 follow = (UINT16)((p[1] << 8) | p[2]);
  if (follow > 10) {
    APPL_TRACE_EVENT("BUSAPP received data");
    if (len >= 13 && p[10] == BTA_BUSAPP_ELEM_APP_DATA) {
      UINT16 n = (UINT16)((p[11] << 8) | p[12]);
      if (n <= BTA_BUSAPP_APP_DATA_LEN && 13 + n <= len && n + 10 <= follow) {
        tBTA_BUSAPP d;
        d.app_data.len = n;
        d.app_data.p_data = p + 13;
        bta_busapp_report(BTA_BUSAPP_APP_DATA_EVT, &d);
      } else {
        APPL_TRACE_WARNING("BUSAPP application data length %d beyond the message", n);
      }
    }
  }
  return match;
}

BOOLEAN bta_busapp_process_find_and_connect_msg(UINT16 handle, UINT8 expected_type) {
  UINT8 buf[BTA_BUSAPP_MSG_MAX];
  UINT16 len = 0;
  if (GAP_ConnReadData(handle, buf, sizeof buf, &len) != GAP_SUCCESS) {
    APPL_TRACE_ERROR("GAP_ConnReadData failed");
    return FALSE;
  }
  if (len > sizeof buf) return FALSE;
  return bta_busapp_parse_msg(buf, len, expected_type);
}

void bta_busapp_get_rem_bd_addr_and_name(UINT16 handle) {
  const UINT8* addr = GAP_ConnGetRemoteAddr(handle);
  if (!addr) {
    APPL_TRACE_ERROR("GAP_ConnGetRemoteAddr failed");
    memset(cb.peer_addr, 0, BD_ADDR_LEN);
    cb.peer_name[0] = '\0';
    return;
  }
  memcpy(cb.peer_addr, addr, BD_ADDR_LEN);
  const char* name = BTM_SecReadDevName(cb.peer_addr);
  if (name && name[0]) {
    copy_name(cb.peer_name, name, BTA_BUSAPP_PEER_NAME_LEN - 1);
    return;
  }
  cb.peer_name[0] = '\0';
  UINT16 r = GAP_GetRemoteDeviceName(cb.peer_addr, gap_name_cback);
  if (r != GAP_SUCCESS && r != GAP_CMD_INITIATED) APPL_TRACE_WARNING("GAP_GetRemoteDeviceName failed");
}

// ---- Timer ----

void bta_busapp_timer_cback(void* p) {
  auto* tle = (TIMER_LIST_ENT*)p;
  UINT16 event = tle->event;
  tle->event = 0;
  bta_busapp_post(event);
}

void bta_busapp_start_timer(UINT16 event, INT32 ms) {
  bta_sys_stop_timer(&cb.timer);
  cb.timer.p_cback = bta_busapp_timer_cback;
  bta_sys_start_timer(&cb.timer, event, ms);
}

void bta_busapp_stop_timer(UINT16 event) {
  if (cb.timer.event != event) return;
  switch (event) {
    case BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT:
      APPL_TRACE_EVENT("Cancel timer for BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT");
      break;
    case BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT:
      APPL_TRACE_EVENT("Cancel timer for BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT");
      break;
    case BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT:
      APPL_TRACE_EVENT("Cancel timer for BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT");
      break;
  }
  bta_sys_stop_timer(&cb.timer);
  cb.timer.event = 0;
}

// ---- The borrowed push client and server ----

BOOLEAN bta_busapp_enable_opc(void) {
  APPL_TRACE_EVENT("bta_busapp_enable_opc()");
  if (bta_opc_is_idle_state()) {
    tBTA_BUSAPP_OPC_CFG& s = cb.opc_cfg;
    bta_opc_get_config(&s.sec_mask, &s.single_op, &s.p_cback, &s.srm, &s.app_id);
    cb.flags |= BTA_BUSAPP_FL_OPC_SAVED;
    bta_opc_internal_disable();
    bta_opc_internal_enable(cb.sec_mask, FALSE, bta_busapp_opc_cback, 1, cb.app_id, FALSE);
  } else if (bta_opc_is_disabled_state()) {
    BTA_OpcEnable(cb.sec_mask, bta_busapp_opc_cback, FALSE, 1, cb.app_id);
  } else {
    return FALSE;  // in use by its owner: enabling it again would lose that connection
  }
  cb.opc_taken = TRUE;
  return TRUE;
}

BOOLEAN bta_busapp_enable_ops(void) {
  APPL_TRACE_EVENT("bta_busapp_enable_ops()");
  if (bta_ops_is_listen_state()) {
    tBTA_BUSAPP_OPS_CFG& s = cb.ops_cfg;
    bta_ops_get_config(&s.sec_mask, &s.formats, s.service_name, &s.p_cback, &s.srm, &s.app_id);
    cb.flags |= BTA_BUSAPP_FL_OPS_SAVED;
    bta_ops_internal_disable();
  }
  if (!bta_ops_is_idle_state()) return FALSE;
  char service[BTA_OPS_SERVICE_NAME_LEN + 1];
  copy_name(service, cb.app_name, BTA_OPS_SERVICE_NAME_LEN);
  bta_ops_internal_enable(cb.sec_mask, BTA_OP_ANY_MASK, service, bta_busapp_ops_cback, 1, cb.app_id,
                          FALSE);
  cb.ops_taken = TRUE;
  return TRUE;
}

void bta_busapp_restore(void) {
  APPL_TRACE_EVENT("bta_busapp_restore()");
  if (cb.opc_taken) {
    if (bta_opc_is_idle_state()) {
      if (cb.flags & BTA_BUSAPP_FL_OPC_SAVED) {
        const tBTA_BUSAPP_OPC_CFG& s = cb.opc_cfg;
        bta_opc_internal_disable();
        bta_opc_internal_enable(s.sec_mask, s.single_op, s.p_cback, s.srm, s.app_id, TRUE);
        cb.flags &= ~BTA_BUSAPP_FL_OPC_SAVED;
      } else {
        BTA_OpcDisable();
      }
      cb.opc_taken = FALSE;
    } else {
      APPL_TRACE_WARNING("bta_busapp_restore_opc() OPC is not idle state");
    }
  }
  if (cb.ops_taken) {
    if (bta_ops_is_listen_state()) {
      bta_ops_internal_disable();
      if (cb.flags & BTA_BUSAPP_FL_OPS_SAVED) {
        const tBTA_BUSAPP_OPS_CFG& s = cb.ops_cfg;
        bta_ops_internal_enable(s.sec_mask, s.formats, s.service_name, s.p_cback, s.srm, s.app_id,
                                TRUE);
        cb.flags &= ~BTA_BUSAPP_FL_OPS_SAVED;
      }
      cb.ops_taken = FALSE;
    } else {
      APPL_TRACE_WARNING("bta_busapp_restore_ops() OPS is not listen state");
    }
  }
  cb.opc_state = cb.ops_state = BTA_BUSAPP_OP_UNUSED;
  bta_busapp_remove_eir();
  bta_busapp_close_channel(&cb.acceptor);
  bta_busapp_close_channel(&cb.initiator);
  bta_busapp_stop_timer(cb.timer.event);
  bta_dm_reset_just_works();
}

void bta_busapp_close(void) {
  APPL_TRACE_EVENT("bta_busapp_close()");
  bta_busapp_restore();
  if (cb.p_folder) GKI_freebuf(cb.p_folder);
  cb.p_folder = nullptr;
}

void bta_busapp_process_internal_error(void) {
  tBTA_BUSAPP d;
  d.error = BTA_BUSAPP_ERR_INTERNAL;
  bta_busapp_report(BTA_BUSAPP_ERROR_EVT, &d);
  bta_busapp_restore();
}

void bta_busapp_opc_cback(tBTA_OPC_EVT event, tBTA_OPC* p) {
  tBTA_BUSAPP d;
  memset(&d, 0, sizeof d);
  switch (event) {
    case BTA_OPC_ENABLE_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Client enabled");
      cb.opc_state = BTA_BUSAPP_OP_ENABLED;
      bta_busapp_post(BTA_BUSAPP_SM_OP_ENABLED_EVT);
      break;
    case BTA_OPC_OPEN_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Client connected");
      cb.opc_state = BTA_BUSAPP_OP_CONNECTED;
      bta_busapp_post(BTA_BUSAPP_SM_OP_CONNECTED_EVT);
      break;
    case BTA_OPC_CLOSE_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Client closed");
      cb.opc_state = BTA_BUSAPP_OP_ENABLED;
      bta_busapp_post(BTA_BUSAPP_SM_OP_CLOSED_EVT);
      break;
    case BTA_OPC_PROGRESS_EVT:
      d.send_prog = p->prog;
      bta_busapp_report(BTA_BUSAPP_SEND_PROGRESS_EVT, &d);
      break;
    case BTA_OPC_LINK_TYPE_EVT:
      d.link_type = p->link_type;
      bta_busapp_report(BTA_BUSAPP_SEND_LINK_EVT, &d);
      break;
    case BTA_OPC_OBJECT_PUSHED_EVT: {
      const char* name = p->object.p_name ? p->object.p_name : "";
      if (p->object.status == BTA_OPC_OK)
        APPL_TRACE_EVENT("BTA BUSAPP Client: Object Sent [name %s]", trace_peer_text(name).c_str());
      else if (p->object.status == BTA_OPC_NO_PERMISSION)
        APPL_TRACE_EVENT("BTA BUSAPP Client: Object Not Sent [No Permission]");
      else
        APPL_TRACE_EVENT("BTA BUSAPP Client: Object Not Sent [Failed]");
      copy_name(d.object.name, name, BTA_BUSAPP_OBJ_NAME_LEN - 1);
      d.object.status = p->object.status;
      bta_busapp_report(BTA_BUSAPP_OBJECT_SENT_EVT, &d);
      break;
    }
    default:
      APPL_TRACE_WARNING("bta_busapp_opc_cback(): Unknown event = %d", event);
  }
}

void bta_busapp_ops_cback(tBTA_OPS_EVT event, tBTA_OPS* p) {
  tBTA_BUSAPP d;
  memset(&d, 0, sizeof d);
  switch (event) {
    case BTA_OPS_ENABLE_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Server enabled");
      cb.ops_state = BTA_BUSAPP_OP_ENABLED;
      bta_busapp_post(BTA_BUSAPP_SM_OP_ENABLED_EVT);
      break;
    case BTA_OPS_OPEN_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP OP Server Connected");
      cb.ops_state = BTA_BUSAPP_OP_CONNECTED;
      bta_busapp_post(BTA_BUSAPP_SM_OP_CONNECTED_EVT);
      break;
    case BTA_OPS_CLOSE_EVT:
      APPL_TRACE_EVENT("BTA BUSAPP Server Connection Closed.");
      cb.ops_state = BTA_BUSAPP_OP_ENABLED;
      bta_busapp_post(BTA_BUSAPP_SM_OP_CLOSED_EVT);
      break;
    case BTA_OPS_PROGRESS_EVT:
      d.rcv_prog = p->prog;
      bta_busapp_report(BTA_BUSAPP_RECEIVE_PROGRESS_EVT, &d);
      break;
    case BTA_OPS_LINK_TYPE_EVT:
      d.link_type = p->link_type;
      bta_busapp_report(BTA_BUSAPP_RECEIVE_LINK_EVT, &d);
      break;
    case BTA_OPS_OBJECT_EVT: {
      const char* name = p->object.p_name ? p->object.p_name : "";
      APPL_TRACE_EVENT("BTA BUSAPP Server received: Name [%s]", trace_peer_text(name).c_str());
      if (const char* slash = strrchr(name, '/')) name = slash + 1;
      copy_name(d.object.name, name, BTA_BUSAPP_OBJ_NAME_LEN - 1);
      bta_busapp_report(BTA_BUSAPP_OBJECT_RECEIVED_EVT, &d);
      break;
    }
    case BTA_OPS_ACCESS_EVT: {
      APPL_TRACE_EVENT("BTUI BUSAPP OP Server BTA_OPS_ACCESS_EVT");
      if (p->access.oper != BTA_OP_OPER_PUSH) {
        BTA_OpsAccessRsp(p->access.oper, BTA_OP_ACCESS_FORBID, nullptr);
        break;
      }
      const char* name = p->access.p_name ? p->access.p_name : "";
      const char* base = strrchr(name, '/');
      base = base ? base + 1 : name;
      size_t n = strlen(cb.p_folder ? cb.p_folder : "") + 1 + strlen(base) + 1;
      char* path = (char*)GKI_getbuf((UINT16)(n > 0xFFFF ? 0 : n));
      if (!path || !cb.p_folder || !base[0]) {
        if (path) GKI_freebuf(path);
        BTA_OpsAccessRsp(p->access.oper, BTA_OP_ACCESS_NONSUP, nullptr);
        break;
      }
      snprintf(path, n, "%s/%s", cb.p_folder, base);
      BTA_OpsAccessRsp(p->access.oper, BTA_OP_ACCESS_ALLOW, path);
      GKI_freebuf(path);
      break;
    }
    default:
      APPL_TRACE_WARNING("bta_busapp_ops_cback(): Unknown event = %d", event);
  }
}
