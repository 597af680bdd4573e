// BNEP calls of the BNEP user.
#include <string.h>

#include "bnep_int.h"
#include "hci_api.h"

namespace {

tBNEP_CONN* by_handle(UINT16 handle) {
  if (handle == 0 || handle > BNEP_MAX_CONNECTIONS) return nullptr;
  tBNEP_CONN* p = &bnep_cb.bcb[handle - 1];
  return p->con_state == BNEP_STATE_IDLE ? nullptr : p;
}

// Data goes only on a channel that has passed its security check and setup.
bool sendable(const tBNEP_CONN* p) {
  return p->con_state == BNEP_STATE_CONNECTED || (p->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

// The frame of a write the peer's filters refuse: only its extension
// headers go, the protocol zeroed; none when it has none.
tBNEP_RESULT strip_to_extensions(UINT8* p_data, UINT16* p_len, UINT16* p_protocol) {
  const int chain = bnepu_ext_chain_len(p_data, *p_len);
  if (chain < 0) return BNEP_IGNORE_CMD;
  UINT16 off = (UINT16)chain;
  if (*p_protocol == 0x8100) {
    if (off + 4 > *p_len) return BNEP_IGNORE_CMD;
    p_data[off + 2] = p_data[off + 3] = 0;
    off = (UINT16)(off + 4);
  } else {
    *p_protocol = 0;
  }
  *p_len = off;
  return BNEP_SUCCESS;
}

}  // namespace

tBNEP_RESULT BNEP_Register(const tBNEP_REGISTER* p_reg_info) {
  if (!p_reg_info || !p_reg_info->p_conn_state_cb) return BNEP_SECURITY_FAIL;
  bnep_cb.cb = *p_reg_info;
  if (bnep_register_with_l2cap() != BNEP_SUCCESS) return BNEP_SECURITY_FAIL;
  bnep_cb.profile_registered = TRUE;
  return BNEP_SUCCESS;
}

void BNEP_Deregister(void) {
  tBNEP_TX_DATA_FLOW_CB* flow = bnep_cb.cb.p_tx_data_flow_cb;
  memset(&bnep_cb.cb, 0, sizeof bnep_cb.cb);
  bnep_cb.cb.p_tx_data_flow_cb = flow;
  bnep_cb.profile_registered = FALSE;
  L2CA_Deregister(BNEP_PSM);
}

tBNEP_RESULT BNEP_Connect(const BD_ADDR p_rem_bda, const tBNEP_UUID* src_uuid,
                          const tBNEP_UUID* dst_uuid, UINT16* p_handle) {
  BNEP_TRACE_API("BNEP_Connect()  BDA: %02x-%02x-%02x-%02x-%02x-%02x", p_rem_bda[0], p_rem_bda[1],
                 p_rem_bda[2], p_rem_bda[3], p_rem_bda[4], p_rem_bda[5]);
  if (!bnep_cb.profile_registered) return BNEP_WRONG_STATE;
  if (!src_uuid || !dst_uuid || src_uuid->len != dst_uuid->len ||
      (src_uuid->len != 2 && src_uuid->len != 4 && src_uuid->len != 16))
    return BNEP_CONN_FAILED_UUID_SIZE;
  tBNEP_CONN* p = bnepu_find_bcb_by_bd_addr(p_rem_bda);
  if (p) {
    if (p->con_state != BNEP_STATE_CONNECTED) return BNEP_WRONG_STATE;
    p->prv_src_uuid = p->src_uuid;
    p->prv_dst_uuid = p->dst_uuid;
  } else if (!(p = bnepu_allocate_bcb(p_rem_bda))) {
    return BNEP_NO_RESOURCES;
  }
  p->con_flags |= BNEP_FLAGS_IS_ORIG;
  p->src_uuid = *src_uuid;
  p->dst_uuid = *dst_uuid;
  if (p->con_state == BNEP_STATE_CONNECTED) {
    p->con_state = BNEP_STATE_SEC_CHECKING;
    BNEP_TRACE_API("BNEP initiating security procedures for src uuid 0x%x",
                   bnep_uuid_as_32(&p->src_uuid));
    bnep_start_sec(p, TRUE);
  } else {
    p->con_state = BNEP_STATE_CONN_START;
    UINT16 cid = L2CA_ConnectReq(BNEP_PSM, p->rem_bda);
    if (!cid) {
      BNEP_TRACE_ERROR("BNEP - Originate failed");
      if (bnep_cb.cb.p_conn_state_cb)
        bnep_cb.cb.p_conn_state_cb(p->handle, p->rem_bda, BNEP_CONN_FAILED, FALSE);
      bnepu_release_bcb(p);
      return BNEP_CONN_FAILED;
    }
    p->l2cap_cid = cid;
    btu_start_timer(&p->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
  }
  *p_handle = p->handle;
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_ConnectResp(UINT16 handle, tBNEP_RESULT resp) {
  tBNEP_CONN* p = by_handle(handle);
  if (!p) return BNEP_WRONG_HANDLE;
  if (p->con_state != BNEP_STATE_CONN_SETUP || !(p->con_flags & BNEP_FLAGS_SETUP_RCVD))
    return BNEP_WRONG_STATE;
  BNEP_TRACE_API("BNEP_ConnectResp()  for handle %d, responce %d", handle, resp);
  if (resp == BNEP_SUCCESS) {
    bnep_send_conn_responce(p, BNEP_SETUP_CONN_OK);
    p->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
    bnep_connected(p);
  } else {
    UINT16 code = resp == BNEP_CONN_FAILED_SRC_UUID    ? BNEP_SETUP_INVALID_SRC_UUID
                  : resp == BNEP_CONN_FAILED_DST_UUID  ? BNEP_SETUP_INVALID_DEST_UUID
                  : resp == BNEP_CONN_FAILED_UUID_SIZE ? BNEP_SETUP_INVALID_UUID_SIZE
                                                       : BNEP_SETUP_CONN_NOT_ALLOWED;
    bnep_send_conn_responce(p, code);
    p->con_flags &= ~BNEP_FLAGS_SETUP_RCVD;
    if (p->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
      p->src_uuid = p->prv_src_uuid;
      p->dst_uuid = p->prv_dst_uuid;
      p->con_state = BNEP_STATE_CONNECTED;
    }
  }
  // Extensions that came with the setup request are applied now.
  if (BT_HDR* ext = p->p_pending_data) {
    p->p_pending_data = nullptr;
    UINT8* q = (UINT8*)(ext + 1);
    UINT16 rem = ext->len;
    UINT8 type = 0x80;
    while (q && (type & 0x80) && rem >= 2) {
      type = q[0];
      if ((type & 0x7F) != BNEP_EXTENSION_FILTER_CONTROL) break;
      q++;
      rem--;
      q = bnep_process_control_packet(p, q, &rem, TRUE);
    }
    GKI_freebuf(ext);
  }
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_Disconnect(UINT16 handle) {
  tBNEP_CONN* p = by_handle(handle);
  if (!p) return BNEP_WRONG_HANDLE;
  BNEP_TRACE_API("BNEP_Disconnect()  for handle %d", handle);
  L2CA_DisconnectReq(p->l2cap_cid);
  bnepu_release_bcb(p);
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_WriteBuf(UINT16 handle, const UINT8* p_dest_addr, BT_HDR* p_buf, UINT16 protocol,
                           const UINT8* p_src_addr, BOOLEAN fw_ext_present) {
  tBNEP_CONN* p = by_handle(handle);
  if (!p) {
    GKI_freebuf(p_buf);
    return BNEP_WRONG_HANDLE;
  }
  if (!sendable(p)) {
    GKI_freebuf(p_buf);
    return BNEP_WRONG_STATE;
  }
  if (p_buf->len > BNEP_MTU_SIZE) {
    BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", p_buf->len, BNEP_MTU_SIZE);
    GKI_freebuf(p_buf);
    return BNEP_MTU_EXCEDED;
  }
  // A buffer without room in front of its data has it moved back to the
  // send offset: that must not run past the buffer's end.
  if (p_buf->offset < BNEP_MINIMUM_OFFSET + 15 &&
      GKI_get_buf_size(p_buf) < BT_HDR_SIZE + BNEP_TX_OFFSET + p_buf->len) {
    BNEP_TRACE_ERROR("BNEP_WriteBuf() no room for the header");
    GKI_freebuf(p_buf);
    return BNEP_NO_RESOURCES;
  }
  UINT8* data = (UINT8*)(p_buf + 1) + p_buf->offset;
  if (bnep_is_packet_allowed(p, p_dest_addr, protocol, fw_ext_present, data, p_buf->len) !=
      BNEP_SUCCESS) {
    if (!fw_ext_present || strip_to_extensions(data, &p_buf->len, &protocol) != BNEP_SUCCESS) {
      GKI_freebuf(p_buf);
      return BNEP_IGNORE_CMD;
    }
  }
  if (p->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
    GKI_freebuf(p_buf);
    return BNEP_Q_SIZE_EXCEEDED;
  }
  bnepu_build_bnep_hdr(p, p_buf, protocol, p_src_addr, p_dest_addr, fw_ext_present);
  bnepu_check_send_packet(p, p_buf);
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_Write(UINT16 handle, const UINT8* p_dest_addr, const UINT8* p_data, UINT16 len,
                        UINT16 protocol, const UINT8* p_src_addr, BOOLEAN fw_ext_present) {
  if (len > BNEP_MTU_SIZE) {
    BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", len, BNEP_MTU_SIZE);
    return BNEP_MTU_EXCEDED;
  }
  tBNEP_CONN* p = by_handle(handle);
  if (!p) return BNEP_WRONG_HANDLE;
  if (!sendable(p)) return BNEP_WRONG_STATE;
  // The caller keeps its bytes: a refused frame is stripped in a copy.
  auto* b = (BT_HDR*)GKI_getpoolbuf(BNEP_POOL_ID);
  if (!b || GKI_get_buf_size(b) < BT_HDR_SIZE + BNEP_TX_OFFSET + len) {
    if (b) GKI_freebuf(b);
    BNEP_TRACE_ERROR("BNEP_Write() not able to get buffer");
    return BNEP_NO_RESOURCES;
  }
  b->offset = BNEP_TX_OFFSET;
  b->len = len;
  b->layer_specific = 0;
  b->event = 0;
  UINT8* data = (UINT8*)(b + 1) + b->offset;
  memcpy(data, p_data, len);
  if (bnep_is_packet_allowed(p, p_dest_addr, protocol, fw_ext_present, data, len) != BNEP_SUCCESS) {
    if (!fw_ext_present || strip_to_extensions(data, &b->len, &protocol) != BNEP_SUCCESS) {
      GKI_freebuf(b);
      return BNEP_IGNORE_CMD;
    }
  }
  if (p->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
    GKI_freebuf(b);
    return BNEP_Q_SIZE_EXCEEDED;
  }
  bnepu_build_bnep_hdr(p, b, protocol, p_src_addr, p_dest_addr, fw_ext_present);
  bnepu_check_send_packet(p, b);
  return BNEP_SUCCESS;
}

namespace {
tBNEP_RESULT set_filters_check(UINT16 handle, UINT16 n, const void* a, const void* b,
                               tBNEP_CONN** pp) {
  tBNEP_CONN* p = by_handle(handle);
  if (!p) return BNEP_WRONG_HANDLE;
  if (p->con_state != BNEP_STATE_CONNECTED && !(p->con_flags & BNEP_FLAGS_CONN_COMPLETED))
    return BNEP_WRONG_STATE;
  if (n && (!a || !b)) return BNEP_SET_FILTER_FAIL;
  if (n > BNEP_MAX_PROT_FILTERS) return BNEP_TOO_MANY_FILTERS;
  *pp = p;
  return BNEP_SUCCESS;
}
}  // namespace

tBNEP_RESULT BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array,
                                     const UINT16* p_end_array) {
  tBNEP_CONN* p = nullptr;
  tBNEP_RESULT r = set_filters_check(handle, num_filters, p_start_array, p_end_array, &p);
  if (r != BNEP_SUCCESS) return r;
  p->sent_num_filters = num_filters;
  for (UINT16 i = 0; i < num_filters; i++) {
    p->sent_prot_filter_start[i] = p_start_array[i];
    p->sent_prot_filter_end[i] = p_end_array[i];
  }
  bnepu_send_peer_our_filters(p);
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, const UINT8* p_start_array,
                                      const UINT8* p_end_array) {
  tBNEP_CONN* p = nullptr;
  tBNEP_RESULT r = set_filters_check(handle, num_filters, p_start_array, p_end_array, &p);
  if (r != BNEP_SUCCESS) return r;
  p->sent_mcast_filters = num_filters;
  for (UINT16 i = 0; i < num_filters; i++) {
    memcpy(p->sent_mcast_filter_start[i], p_start_array + BD_ADDR_LEN * i, BD_ADDR_LEN);
    memcpy(p->sent_mcast_filter_end[i], p_end_array + BD_ADDR_LEN * i, BD_ADDR_LEN);
  }
  bnepu_send_peer_our_multi_filters(p);
  return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_GetStatus(UINT16 handle, tBNEP_STATUS* p_status) {
  if (!p_status) return BNEP_NO_RESOURCES;
  tBNEP_CONN* p = by_handle(handle);
  if (!p) return BNEP_WRONG_HANDLE;
  if (!sendable(p)) return BNEP_WRONG_STATE;
  memset(p_status, 0, sizeof *p_status);
  p_status->con_status = 1;
  p_status->l2cap_cid = p->l2cap_cid;
  memcpy(p_status->rem_bda, p->rem_bda, BD_ADDR_LEN);
  p_status->rem_mtu_size = p->rem_mtu_size;
  p_status->xmit_q_depth = p->xmit_q.count;
  p_status->sent_num_filters = p->sent_num_filters;
  p_status->sent_mcast_filters = p->sent_mcast_filters;
  p_status->rcvd_num_filters = p->rcvd_num_filters;
  p_status->rcvd_mcast_filters = p->rcvd_mcast_filters;
  p_status->src_uuid = p->src_uuid;
  p_status->dst_uuid = p->dst_uuid;
  return BNEP_SUCCESS;
}

const UINT8* BNEP_GetMyBdAddr(void) {
  return bnep_cb.got_my_bd_addr ? bnep_cb.my_bda : nullptr;
}

void bnep_dump_status(void) {
  const UINT8* a = bnep_cb.my_bda;
  BNEP_TRACE_DEBUG("BNEP my BD Addr %x.%x.%x.%x.%x.%x", a[0], a[1], a[2], a[3], a[4], a[5]);
  BNEP_TRACE_DEBUG("profile registered %d, trace %d, got_my_bd_addr %d", bnep_cb.profile_registered,
                   bnep_cb.trace_level, bnep_cb.got_my_bd_addr);
  for (int i = 0; i < BNEP_MAX_CONNECTIONS; i++) {
    const tBNEP_CONN& p = bnep_cb.bcb[i];
    BNEP_TRACE_DEBUG(
        "%d state %d, flags 0x%x, cid %d, pfilts %d, mfilts %d, src 0x%x, dst 0x%x, "
        "BD %x.%x.%x.%x.%x.%x",
        i, p.con_state, p.con_flags, p.l2cap_cid, p.rcvd_num_filters, p.rcvd_mcast_filters,
        bnep_uuid_as_32(&p.src_uuid), bnep_uuid_as_32(&p.dst_uuid), p.rem_bda[0], p.rem_bda[1],
        p.rem_bda[2], p.rem_bda[3], p.rem_bda[4], p.rem_bda[5]);
  }
}
