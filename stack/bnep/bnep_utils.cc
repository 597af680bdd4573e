// BNEP utilities: connection blocks, control messages, the BNEP header,
// the transmit path, the control dispatcher and the filters.
#include <string.h>

#include "bnep_int.h"
#include "btm_api.h"
#include "hci_api.h"
#include "trace_gates.h"

namespace {

void put16(UINT8*& p, UINT16 v) {
  *p++ = (UINT8)(v >> 8);
  *p++ = (UINT8)v;
}

UINT16 get16(const UINT8* p) {
  return (UINT16)(p[0] << 8 | p[1]);
}

// A control message buffer: the payload starts 15 bytes in.
BT_HDR* ctrl_buf() {
  auto* b = (BT_HDR*)GKI_getpoolbuf(BNEP_POOL_ID);
  if (!b) return nullptr;
  b->offset = BNEP_MINIMUM_OFFSET;
  b->len = 0;
  b->layer_specific = 0;
  b->event = 0;
  return b;
}

UINT8* ctrl_data(BT_HDR* b) {
  return (UINT8*)(b + 1) + b->offset;
}

void put_uuid(UINT8*& p, const tBNEP_UUID& u) {
  if (u.len == 2) {
    put16(p, u.uu.uuid16);
  } else if (u.len == 4) {
    put16(p, (UINT16)(u.uu.uuid32 >> 16));
    put16(p, (UINT16)u.uu.uuid32);
  } else {
    memcpy(p, u.uu.uuid128, 16);
    p += 16;
  }
}

void send_filter_rsp(tBNEP_CONN* p_bcb, UINT8 type, UINT16 code) {
  BT_HDR* b = ctrl_buf();
  if (!b) {
    BNEP_TRACE_ERROR("BNEP - no buffer filter rsp");
    return;
  }
  BNEP_TRACE_DEBUG(type == BNEP_FILTER_NET_TYPE_RESPONSE_MSG
                       ? "BNEP sending filter response"
                       : "BNEP sending multicast filter response %d",
                   code);
  UINT8* p = ctrl_data(b);
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = type;
  put16(p, code);
  b->len = 4;
  bnepu_check_send_packet(p_bcb, b);
}

bool open_or_done(const tBNEP_CONN* p) {
  return p->con_state == BNEP_STATE_CONNECTED || (p->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

}  // namespace

UINT32 bnep_uuid_as_32(const tBNEP_UUID* u) {
  if (u->len == 2) return u->uu.uuid16;
  if (u->len == 4) return u->uu.uuid32;
  return (UINT32)(u->uu.uuid128[2] << 8 | u->uu.uuid128[3]);
}

int bnepu_ext_chain_len(const UINT8* p, UINT16 len) {
  UINT32 off = 0;
  UINT8 ext = 0x80;
  while (ext & 0x80) {
    if (off + 2 > len) return -1;
    ext = p[off];
    off += 2u + p[off + 1];
    if (off > len) return -1;
  }
  return (int)off;
}

tBNEP_CONN* bnepu_find_bcb_by_cid(UINT16 cid) {
  for (auto& b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && b.l2cap_cid == cid) return &b;
  return nullptr;
}

tBNEP_CONN* bnepu_find_bcb_by_bd_addr(const BD_ADDR p_bda) {
  for (auto& b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && memcmp(b.rem_bda, p_bda, BD_ADDR_LEN) == 0) return &b;
  return nullptr;
}

tBNEP_CONN* bnepu_allocate_bcb(const BD_ADDR p_rem_bda) {
  for (UINT16 i = 0; i < BNEP_MAX_CONNECTIONS; i++) {
    tBNEP_CONN& b = bnep_cb.bcb[i];
    if (b.con_state != BNEP_STATE_IDLE) continue;
    memset(&b, 0, sizeof b);
    GKI_init_q(&b.xmit_q);
    // The timer names its block by handle: a pointer does not fit its parameter.
    b.conn_tle.param = (UINT32)(i + 1);
    memcpy(b.rem_bda, p_rem_bda, BD_ADDR_LEN);
    b.handle = (UINT16)(i + 1);
    return &b;
  }
  return nullptr;
}

void bnepu_release_bcb(tBNEP_CONN* p) {
  btu_stop_timer(&p->conn_tle);
  if (p->p_pending_data) GKI_freebuf(p->p_pending_data);
  p->p_pending_data = nullptr;
  p->con_state = BNEP_STATE_IDLE;
  while (void* b = GKI_dequeue(&p->xmit_q)) GKI_freebuf(b);
}

void bnep_send_conn_req(tBNEP_CONN* p_bcb) {
  BT_HDR* b = ctrl_buf();
  if (!b) {
    BNEP_TRACE_ERROR("BNEP - not able to send connection request");
    return;
  }
  UINT8* p = ctrl_data(b);
  UINT8* start = p;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_SETUP_CONNECTION_REQUEST_MSG;
  *p++ = (UINT8)p_bcb->dst_uuid.len;
  put_uuid(p, p_bcb->dst_uuid);
  put_uuid(p, p_bcb->src_uuid);
  b->len = (UINT16)(p - start);
  bnepu_check_send_packet(p_bcb, b);
}

void bnep_send_conn_responce(tBNEP_CONN* p_bcb, UINT16 resp_code) {
  BT_HDR* b = ctrl_buf();
  if (!b) {
    BNEP_TRACE_ERROR("BNEP - not able to send connection response");
    return;
  }
  UINT8* p = ctrl_data(b);
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_SETUP_CONNECTION_RESPONSE_MSG;
  put16(p, resp_code);
  b->len = 4;
  bnepu_check_send_packet(p_bcb, b);
}

void bnep_send_command_not_understood(tBNEP_CONN* p_bcb, UINT8 cmd_code) {
  BT_HDR* b = ctrl_buf();
  if (!b) {
    BNEP_TRACE_ERROR("BNEP - not able to send connection response");
    return;
  }
  UINT8* p = ctrl_data(b);
  p[0] = BNEP_FRAME_CONTROL;
  p[1] = BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD;
  p[2] = cmd_code;
  b->len = 3;
  bnepu_check_send_packet(p_bcb, b);
}

void bnepu_check_send_packet(tBNEP_CONN* p_bcb, BT_HDR* p_buf) {
  BNEP_TRACE_EVENT("BNEP - bnepu_check_send_packet for CID: 0x%x", p_bcb->l2cap_cid);
  if (p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED) {
    if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
      BNEP_TRACE_EVENT("BNEP - congested, dropping buf, CID: 0x%x", p_bcb->l2cap_cid);
      GKI_freebuf(p_buf);
    } else {
      GKI_enqueue(&p_bcb->xmit_q, p_buf);
    }
    return;
  }
  DispBnep(p_buf, FALSE);
  L2CA_DataWrite(p_bcb->l2cap_cid, p_buf);
}

void bnepu_build_bnep_hdr(tBNEP_CONN* p_bcb, BT_HDR* p_buf, UINT16 protocol,
                          const UINT8* p_src_addr, const UINT8* p_dest_addr,
                          BOOLEAN fw_ext_present) {
  const bool with_src = p_src_addr && memcmp(p_src_addr, bnep_cb.my_bda, BD_ADDR_LEN) != 0;
  const bool with_dst = memcmp(p_dest_addr, p_bcb->rem_bda, BD_ADDR_LEN) != 0;
  UINT8 type;
  UINT16 size;
  if (with_src && with_dst) {
    type = BNEP_FRAME_GENERAL_ETHERNET;
    size = 15;
  } else if (with_src) {
    type = BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY;
    size = 9;
  } else if (with_dst) {
    type = BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY;
    size = 9;
  } else {
    type = BNEP_FRAME_COMPRESSED_ETHERNET;
    size = 3;
  }
  // The lower layers need room in front of the header.
  if (p_buf->offset < size + BNEP_MINIMUM_OFFSET) {
    UINT8* base = (UINT8*)(p_buf + 1);
    memmove(base + BNEP_TX_OFFSET, base + p_buf->offset, p_buf->len);
    p_buf->offset = BNEP_TX_OFFSET;
  }
  p_buf->offset = (UINT16)(p_buf->offset - size);
  p_buf->len = (UINT16)(p_buf->len + size);
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  *p++ = (UINT8)(type | (fw_ext_present ? 0x80 : 0));
  if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
    memcpy(p, p_dest_addr, BD_ADDR_LEN);
    p += BD_ADDR_LEN;
  }
  if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY) {
    memcpy(p, p_src_addr, BD_ADDR_LEN);
    p += BD_ADDR_LEN;
  }
  put16(p, protocol);
}

// ---- Control dispatcher ----

UINT8* bnep_process_control_packet(tBNEP_CONN* p_bcb, UINT8* p, UINT16* rem_len, BOOLEAN is_ext) {
  UINT8* ext_end = nullptr;
  UINT16 avail = *rem_len;
  if (is_ext) {
    // An extension is walked by its own length, whatever its message says.
    if (avail < 1) {
      *rem_len = 0;
      return nullptr;
    }
    UINT8 ext_len = *p++;
    avail--;
    if (ext_len > avail) {
      BNEP_TRACE_ERROR("BNEP - bad ctl pkt length: %d", ext_len);
      *rem_len = 0;
      return nullptr;
    }
    ext_end = p + ext_len;
    *rem_len = (UINT16)(avail - ext_len);
    avail = ext_len;
  }
  if (avail < 1) {
    *rem_len = 0;
    return nullptr;
  }
  const UINT8 ctrl_type = *p++;
  avail--;
  BNEP_TRACE_EVENT("BNEP processing control packet rem_len %d, is_ext %d, ctrl_type %d", avail,
                   is_ext, ctrl_type);
  auto bad_len = [&](const char* what) -> UINT8* {
    BNEP_TRACE_ERROR("%s", what);
    BNEP_TRACE_ERROR("BNEP - bad ctl pkt length: %d", avail);
    *rem_len = 0;
    return nullptr;
  };
  UINT16 used = 0;
  switch (ctrl_type) {
    case BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD:
      if (avail < 1) return bad_len("BNEP Received Cmd not understood with bad length");
      BNEP_TRACE_ERROR("BNEP Received Cmd not understood for ctl pkt type: %d", *p);
      used = 1;
      break;
    case BNEP_SETUP_CONNECTION_REQUEST_MSG: {
      if (avail < 1) return bad_len("BNEP Received Setup message with bad length");
      UINT8 size = *p;
      if (2 * size >= avail) return bad_len("BNEP Received Setup message with bad length");
      if (!is_ext) bnep_process_setup_conn_req(p_bcb, p + 1, size);
      used = (UINT16)(1 + 2 * size);
      break;
    }
    case BNEP_SETUP_CONNECTION_RESPONSE_MSG:
      if (avail < 2) return bad_len("BNEP Received Setup response with bad length");
      if (!is_ext) bnep_process_setup_conn_responce(p_bcb, p);
      used = 2;
      break;
    case BNEP_FILTER_NET_TYPE_SET_MSG:
    case BNEP_FILTER_MULTI_ADDR_SET_MSG: {
      const bool net = ctrl_type == BNEP_FILTER_NET_TYPE_SET_MSG;
      if (avail < 2) {
        return bad_len(net ? "BNEP Received Filter set message with bad length"
                           : "BNEP Received Multicast Filter Set message with bad length");
      }
      UINT16 list_len = get16(p);
      if ((UINT32)list_len + 1 >= avail) {
        return bad_len(net ? "BNEP Received Filter set message with bad length"
                           : "BNEP Received Multicast Filter Set message with bad length");
      }
      if (net)
        bnepu_process_peer_filter_set(p_bcb, p + 2, list_len);
      else
        bnepu_process_peer_multicast_filter_set(p_bcb, p + 2, list_len);
      used = (UINT16)(2 + list_len);
      break;
    }
    case BNEP_FILTER_NET_TYPE_RESPONSE_MSG:
      if (avail < 2) return bad_len("BNEP Received filter response with bad length");
      bnepu_process_peer_filter_rsp(p_bcb, p);
      used = 2;
      break;
    case BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG:
      if (avail < 2) return bad_len("BNEP Received multicast filter response with bad length");
      bnepu_process_multicast_filter_rsp(p_bcb, p);
      used = 2;
      break;
    default:
      BNEP_TRACE_ERROR("BNEP - bad ctl pkt type: %d", ctrl_type);
      bnep_send_command_not_understood(p_bcb, ctrl_type);
      used = avail;  // the rest cannot be parsed
      if (!is_ext) {
        *rem_len = 0;
        return nullptr;
      }
      break;
  }
  if (is_ext) return ext_end;
  *rem_len = (UINT16)(avail - used);
  return p + used;
}

// ---- Setup ----

void bnep_process_setup_conn_req(tBNEP_CONN* p_bcb, const UINT8* p, UINT8 len) {
  BNEP_TRACE_EVENT("BNEP - bnep_process_setup_conn_req for CID: 0x%x", p_bcb->l2cap_cid);
  if (p_bcb->con_state != BNEP_STATE_CONNECTED && p_bcb->con_state != BNEP_STATE_SEC_CHECKING &&
      p_bcb->con_state != BNEP_STATE_CONN_SETUP) {
    BNEP_TRACE_ERROR("BNEP - setup request in bad state %d", p_bcb->con_state);
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
    return;
  }
  if (p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD) {
    BNEP_TRACE_EVENT("BNEP - Duplicate Setup message received while doing security check");
    return;
  }
  if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
    p_bcb->prv_src_uuid = p_bcb->src_uuid;
    p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
  } else if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) {
    BNEP_TRACE_ERROR("BNEP - setup request when we are originator");
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
    return;
  }
  tBNEP_UUID src = p_bcb->src_uuid, dst = p_bcb->dst_uuid;
  src.len = dst.len = len;
  if (len == 2) {
    src.uu.uuid16 = get16(p);
    dst.uu.uuid16 = get16(p + 2);
    if (p_bcb->con_state == BNEP_STATE_CONNECTED && p_bcb->src_uuid.len == 2 &&
        p_bcb->dst_uuid.len == 2 && src.uu.uuid16 == p_bcb->src_uuid.uu.uuid16 &&
        dst.uu.uuid16 == p_bcb->dst_uuid.uu.uuid16) {
      bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_OK);
      return;
    }
  } else if (len == 4) {
    src.uu.uuid32 = (UINT32)get16(p) << 16 | get16(p + 2);
    dst.uu.uuid32 = (UINT32)get16(p + 4) << 16 | get16(p + 6);
  } else if (len == 16) {
    memcpy(src.uu.uuid128, p, 16);
    memcpy(dst.uu.uuid128, p + 16, 16);
  } else {
    BNEP_TRACE_ERROR("BNEP - Bad UID len %d in ConnReq", len);
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_INVALID_UUID_SIZE);
    return;
  }
  // The first UUID is the service asked of this side, the second the peer's.
  p_bcb->src_uuid = src;
  p_bcb->dst_uuid = dst;
  p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
  p_bcb->con_flags |= BNEP_FLAGS_SETUP_RCVD;
  BNEP_TRACE_EVENT("BNEP initiating security check for incoming call for uuid 0x%x",
                   bnep_uuid_as_32(&p_bcb->src_uuid));
  bnep_start_sec(p_bcb, FALSE);
}

void bnep_process_setup_conn_responce(tBNEP_CONN* p_bcb, const UINT8* p) {
  BNEP_TRACE_DEBUG("BNEP received setup responce");
  if (p_bcb->con_state != BNEP_STATE_CONN_SETUP) {
    BNEP_TRACE_ERROR("BNEP - setup response in bad state %d", p_bcb->con_state);
    return;
  }
  if (!(p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)) {
    BNEP_TRACE_ERROR("BNEP - setup response when we are not originator");
    return;
  }
  UINT16 code = get16(p);
  if (code == BNEP_SETUP_CONN_OK) {
    bnep_connected(p_bcb);
    return;
  }
  tBNEP_RESULT r = code == BNEP_SETUP_INVALID_DEST_UUID   ? BNEP_CONN_FAILED_DST_UUID
                   : code == BNEP_SETUP_INVALID_SRC_UUID  ? BNEP_CONN_FAILED_SRC_UUID
                   : code == BNEP_SETUP_INVALID_UUID_SIZE ? BNEP_CONN_FAILED_UUID_SIZE
                                                          : BNEP_CONN_FAILED;
  if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
    BNEP_TRACE_EVENT("BNEP - role change response is %d", code);
    p_bcb->src_uuid = p_bcb->prv_src_uuid;
    p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
    p_bcb->con_state = BNEP_STATE_CONNECTED;
    p_bcb->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
    btu_stop_timer(&p_bcb->conn_tle);
    p_bcb->re_transmits = 0;
    if (bnep_cb.cb.p_conn_state_cb)
      bnep_cb.cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, r, TRUE);
    return;
  }
  BNEP_TRACE_ERROR("BNEP - setup response %d is not OK", code);
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  if (bnep_cb.cb.p_conn_state_cb)
    bnep_cb.cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, r, FALSE);
  bnepu_release_bcb(p_bcb);
}

// ---- Filters ----

void bnepu_send_peer_our_filters(tBNEP_CONN* p_bcb) {
  BT_HDR* b = ctrl_buf();
  if (!b) {
    BNEP_TRACE_ERROR("BNEP - no buffer send filters");
    return;
  }
  BNEP_TRACE_DEBUG("BNEP sending peer our filters");
  UINT8* p = ctrl_data(b);
  UINT8* start = p;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_FILTER_NET_TYPE_SET_MSG;
  put16(p, (UINT16)(4 * p_bcb->sent_num_filters));
  for (UINT16 i = 0; i < p_bcb->sent_num_filters; i++) {
    put16(p, p_bcb->sent_prot_filter_start[i]);
    put16(p, p_bcb->sent_prot_filter_end[i]);
  }
  b->len = (UINT16)(p - start);
  bnepu_check_send_packet(p_bcb, b);
  p_bcb->con_flags |= BNEP_FLAGS_FILTER_RESP_PEND;
  btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_FILTER_SET_TIMEOUT);
}

void bnepu_send_peer_our_multi_filters(tBNEP_CONN* p_bcb) {
  BT_HDR* b = ctrl_buf();
  if (!b) {
    BNEP_TRACE_ERROR("BNEP - no buffer to send multicast filters");
    return;
  }
  BNEP_TRACE_DEBUG("BNEP sending peer our multicast filters");
  UINT8* p = ctrl_data(b);
  UINT8* start = p;
  *p++ = BNEP_FRAME_CONTROL;
  *p++ = BNEP_FILTER_MULTI_ADDR_SET_MSG;
  put16(p, (UINT16)(12 * p_bcb->sent_mcast_filters));
  for (UINT16 i = 0; i < p_bcb->sent_mcast_filters; i++) {
    memcpy(p, p_bcb->sent_mcast_filter_start[i], BD_ADDR_LEN);
    memcpy(p + BD_ADDR_LEN, p_bcb->sent_mcast_filter_end[i], BD_ADDR_LEN);
    p += 2 * BD_ADDR_LEN;
  }
  b->len = (UINT16)(p - start);
  bnepu_check_send_packet(p_bcb, b);
  p_bcb->con_flags |= BNEP_FLAGS_MULTI_RESP_PEND;
  btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_FILTER_SET_TIMEOUT);
}

void bnepu_process_peer_filter_set(tBNEP_CONN* p_bcb, const UINT8* p, UINT16 len) {
  if (!open_or_done(p_bcb)) {
    BNEP_TRACE_DEBUG("BNEP received filter set from peer when there is no connection");
    return;
  }
  BNEP_TRACE_DEBUG("BNEP received filter set from peer");
  if (len % 4) {
    BNEP_TRACE_EVENT("BNEP - bad filter len: %d", len);
    send_filter_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
    return;
  }
  UINT16 n = (UINT16)(len / 4);
  if (n > BNEP_MAX_PROT_FILTERS) {
    send_filter_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_MAX_REACHED);
    return;
  }
  for (UINT16 i = 0; i < n; i++) {
    if (get16(p + 4 * i) > get16(p + 4 * i + 2)) {
      send_filter_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
      return;
    }
  }
  if (bnep_cb.cb.p_filter_ind_cb)
    bnep_cb.cb.p_filter_ind_cb(p_bcb->handle, TRUE, BNEP_SUCCESS, len, p);
  p_bcb->rcvd_num_filters = n;
  for (UINT16 i = 0; i < n; i++) {
    p_bcb->rcvd_prot_filter_start[i] = get16(p + 4 * i);
    p_bcb->rcvd_prot_filter_end[i] = get16(p + 4 * i + 2);
  }
  send_filter_rsp(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_OK);
}

void bnepu_process_peer_multicast_filter_set(tBNEP_CONN* p_bcb, const UINT8* p, UINT16 len) {
  if (!open_or_done(p_bcb)) {
    BNEP_TRACE_DEBUG("BNEP received multicast filter set from peer when there is no connection");
    return;
  }
  if (len % 12) {
    BNEP_TRACE_EVENT("BNEP - bad filter len: %d", len);
    send_filter_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
    return;
  }
  if (len > 12 * BNEP_MAX_MULTI_FILTERS) {
    BNEP_TRACE_EVENT("BNEP - Too many filters");
    send_filter_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_MAX_REACHED);
    return;
  }
  UINT16 n = (UINT16)(len / 12);
  for (UINT16 i = 0; i < n; i++) {
    if (memcmp(p + 12 * i, p + 12 * i + 6, BD_ADDR_LEN) > 0) {
      send_filter_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
      return;
    }
  }
  static const BD_ADDR kZero = {0};
  p_bcb->rcvd_mcast_filters = 0;
  for (UINT16 i = 0; i < n; i++) {
    const UINT8* a = p + 12 * i;
    if (memcmp(a, kZero, BD_ADDR_LEN) == 0 && memcmp(a + 6, kZero, BD_ADDR_LEN) == 0) {
      p_bcb->rcvd_mcast_filters = 0xFFFF;
      break;
    }
    memcpy(p_bcb->rcvd_mcast_filter_start[i], a, BD_ADDR_LEN);
    memcpy(p_bcb->rcvd_mcast_filter_end[i], a + 6, BD_ADDR_LEN);
    p_bcb->rcvd_mcast_filters++;
  }
  BNEP_TRACE_EVENT("BNEP multicast filters %d", p_bcb->rcvd_mcast_filters);
  send_filter_rsp(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_OK);
  if (bnep_cb.cb.p_mfilter_ind_cb)
    bnep_cb.cb.p_mfilter_ind_cb(p_bcb->handle, TRUE, BNEP_SUCCESS, len, p);
}

namespace {
void filter_rsp(tBNEP_CONN* p_bcb, const UINT8* p, UINT8 flag, tBNEP_FILTER_IND_CB* cb,
                const char* bad_state, const char* unexpected) {
  if (!open_or_done(p_bcb)) {
    BNEP_TRACE_ERROR(bad_state, p_bcb->con_state);
    return;
  }
  if (!(p_bcb->con_flags & flag)) {
    BNEP_TRACE_ERROR("%s", unexpected);
    return;
  }
  btu_stop_timer(&p_bcb->conn_tle);
  p_bcb->re_transmits = 0;
  p_bcb->con_flags &= ~flag;
  UINT16 code = get16(p);
  if (cb) cb(p_bcb->handle, FALSE, code == 0 ? BNEP_SUCCESS : BNEP_SET_FILTER_FAIL, 0, nullptr);
}
}  // namespace

void bnepu_process_peer_filter_rsp(tBNEP_CONN* p_bcb, const UINT8* p) {
  BNEP_TRACE_DEBUG("BNEP received filter responce");
  filter_rsp(p_bcb, p, BNEP_FLAGS_FILTER_RESP_PEND, bnep_cb.cb.p_filter_ind_cb,
             "BNEP - filter response in bad state %d", "BNEP - filter response when not expecting");
}

void bnepu_process_multicast_filter_rsp(tBNEP_CONN* p_bcb, const UINT8* p) {
  BNEP_TRACE_DEBUG("BNEP received multicast filter responce");
  filter_rsp(p_bcb, p, BNEP_FLAGS_MULTI_RESP_PEND, bnep_cb.cb.p_mfilter_ind_cb,
             "BNEP - multicast filter response in bad state %d",
             "BNEP - multicast filter response when not expecting");
}

tBNEP_RESULT bnep_is_packet_allowed(tBNEP_CONN* p_bcb, const UINT8* p_dest_addr, UINT16 protocol,
                                    BOOLEAN fw_ext_present, const UINT8* p_data, UINT16 len) {
  if (p_bcb->rcvd_num_filters) {
    UINT16 proto = protocol;
    if (protocol == 0x8100) {
      // The inner protocol of an 802.1Q frame, after any extensions.
      const int off = fw_ext_present ? bnepu_ext_chain_len(p_data, len) : 0;
      proto = off >= 0 && off + 4 <= len ? get16(p_data + off + 2) : 0;
    }
    bool ok = false;
    for (UINT16 i = 0; i < p_bcb->rcvd_num_filters && !ok; i++)
      ok = p_bcb->rcvd_prot_filter_start[i] <= proto && proto <= p_bcb->rcvd_prot_filter_end[i];
    if (!ok) {
      BNEP_TRACE_DEBUG("Ignoring protocol 0x%x in BNEP data write", proto);
      return BNEP_IGNORE_CMD;
    }
  }
  if ((p_dest_addr[0] & 0x01) && p_bcb->rcvd_mcast_filters) {
    bool ok = false;
    if (p_bcb->rcvd_mcast_filters != 0xFFFF)
      for (UINT16 i = 0; i < p_bcb->rcvd_mcast_filters && !ok; i++)
        ok = memcmp(p_bcb->rcvd_mcast_filter_start[i], p_dest_addr, BD_ADDR_LEN) <= 0 &&
             memcmp(p_dest_addr, p_bcb->rcvd_mcast_filter_end[i], BD_ADDR_LEN) <= 0;
    if (!ok) {
      BNEP_TRACE_DEBUG("Ignoring multicast address %x.%x.%x.%x.%x.%x in BNEP data write",
                       p_dest_addr[0], p_dest_addr[1], p_dest_addr[2], p_dest_addr[3],
                       p_dest_addr[4], p_dest_addr[5]);
      return BNEP_IGNORE_CMD;
    }
  }
  return BNEP_SUCCESS;
}
