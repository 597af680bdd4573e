// A2MP on the fixed channel: building and sending every PDU, matching
// replies to the requests pending at a host, and checking what peers send
// before anything acts on it.
#include <string.h>

#include "amp_int.h"
#include "hci_api.h"
#include "l2c_api.h"
#include "trace_gates.h"

// Room for the HCI, L2CAP and enhanced-retransmission headers below.
#define A2MP_OFFSET (L2CAP_MIN_OFFSET + 6)
#define A2MP_REQ_TIMEOUT_S 20
#define AMP_MIN_A2MP_MTU 670
#define AMP_MAX_CTRLR_LIST_ENTRIES 3
#define AMP_GET_INFO_RSP_LEN 18

static UINT8 amp_next_rh_id(tAMP_RHCB* p_rh) {
  if (++p_rh->next_id == 0) p_rh->next_id = 1;
  return p_rh->next_id;
}

// Builds and sends one PDU to host i_rh; 1 when L2CAP took it.
static UINT8 amp_send_pdu(UINT16 i_rh, UINT8 code, UINT8 id, const UINT8* p_data, UINT16 len) {
  if (i_rh >= AMP_MAX_RH) return 0;
  BT_HDR* p_buf = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + A2MP_OFFSET + AMP_HDR_LEN + len);
  if (!p_buf) return 0;
  p_buf->offset = A2MP_OFFSET;
  p_buf->len = AMP_HDR_LEN + len;
  UINT8* p = (UINT8*)(p_buf + 1) + A2MP_OFFSET;
  UINT8_TO_STREAM(p, code);
  UINT8_TO_STREAM(p, id);
  UINT16_TO_STREAM(p, len);
  if (len) memcpy(p, p_data, len);
  tAMP_RHCB* p_rh = &amp_cb.rh[i_rh];
  DispAMPFrame(p_buf, FALSE, p_rh->bd_addr);
  if (!p_rh->in_use) {
    AMP_TRACE_WARNING("AMP    Host with BDA: %08x%04x is not in use. Can't send the message",
                      bda_hi(p_rh->bd_addr), bda_lo(p_rh->bd_addr));
    GKI_freebuf(p_buf);
    return 0;
  }
  // L2CAP keeps the buffer only when it takes it.
  if (!L2CA_SendFixedChnlData(L2CAP_AMP_CID, p_rh->bd_addr, p_buf)) {
    AMP_TRACE_ERROR("AMP    failed to pass msg:0x%0x to L2CAP", code);
    GKI_freebuf(p_buf);
    return 0;
  }
  return 1;
}

// A request takes the host's next identifier; 0 when not sent.
static UINT8 amp_send_request(UINT16 i_rh, UINT8 code, const UINT8* p_data, UINT16 len) {
  if (i_rh >= AMP_MAX_RH || !amp_cb.rh[i_rh].in_use) return 0;
  UINT8 id = amp_next_rh_id(&amp_cb.rh[i_rh]);
  return amp_send_pdu(i_rh, code, id, p_data, len) ? id : 0;
}

UINT8 amp_send_command_reject(UINT8 id, UINT16 reason, UINT16 i_rh) {
  UINT8 body[2] = {(UINT8)reason, (UINT8)(reason >> 8)};
  return amp_send_pdu(i_rh, AMP_CMD_REJECT, id, body, sizeof(body));
}

UINT8 amp_send_discov_request(UINT16 i_rh) {
  if (i_rh >= AMP_MAX_RH) return 0;
  UINT8 body[4];
  UINT8* p = body;
  UINT16_TO_STREAM(p, amp_cb.local_a2mp_mtu);
  UINT16_TO_STREAM(p, (UINT16)(amp_cb.ext_feature_mask & 0x7FFF));
  tAMP_RHCB* p_rh = &amp_cb.rh[i_rh];
  UINT8 id = amp_send_request(i_rh, AMP_DISCOVER_REQ, body, sizeof(body));
  if (!id) return 0;
  p_rh->discov_msg_id = id;
  btu_start_timer(&p_rh->discov_timer, AMP_TTYPE_RH_REQ, A2MP_REQ_TIMEOUT_S);
  return 1;
}

// MTU, this host's one mask and the controller list, cut to whole entries
// that fit the smaller of the two MTUs.
static UINT8 amp_send_discov_response(UINT8 id, UINT16 i_rh) {
  UINT16 room =
      amp_cb.rh[i_rh].mtu < amp_cb.local_a2mp_mtu ? amp_cb.rh[i_rh].mtu : amp_cb.local_a2mp_mtu;
  UINT8 body[4 + 6];
  UINT8* p = body;
  UINT16_TO_STREAM(p, amp_cb.local_a2mp_mtu);
  UINT16_TO_STREAM(p, (UINT16)(amp_cb.ext_feature_mask & 0x7FFF));
  UINT16 list_len = 0;
  UINT16 max_list = room > AMP_HDR_LEN + 4 ? room - AMP_HDR_LEN - 4 : 0;
  amp_build_controller_list(p, &list_len, max_list < 6 ? max_list : 6);
  return amp_send_pdu(i_rh, AMP_DISCOVER_RSP, id, body, 4 + list_len);
}

UINT8 amp_send_change_response(UINT8 id, UINT16 i_rh) {
  return amp_send_pdu(i_rh, AMP_CHANGE_RSP, id, nullptr, 0);
}

void amp_has_change_notify_to_send(void) {
  if (amp_cb.rhs_num == 0) return;
  if (amp_cb.rhs_num > AMP_MAX_RH) {
    AMP_TRACE_ERROR("!!! AMP MGR: rhs_num became %i when AMP_MAX_REMOTE_HOSTS is %i",
                    amp_cb.rhs_num, AMP_MAX_RH);
    amp_cb.rhs_num = AMP_MAX_RH;
  }
  UINT8 list[6];
  UINT16 list_len = 0;
  amp_build_controller_list(list, &list_len, sizeof(list));
  for (UINT16 i = 0; i < AMP_MAX_RH; i++) {
    tAMP_RHCB* p_rh = &amp_cb.rh[i];
    if (!p_rh->in_use || !p_rh->discovered_by_peer) continue;
    UINT8 id = amp_send_request(i, AMP_CHANGE_NOTIFY, list, list_len);
    if (!id) {
      AMP_TRACE_ERROR("AMP   failed to send AMP_CHANGE_NOTIFY");
      continue;
    }
    p_rh->chg_msg_id = id;
    btu_start_timer(&p_rh->chg_timer, AMP_TTYPE_RH_REQ, A2MP_REQ_TIMEOUT_S);
  }
}

UINT8 amp_send_get_info_request(UINT16 i_rh, UINT16 i_rc) {
  if (i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH) return 0;
  UINT8 rc_id = amp_cb.rh[i_rh].rc[i_rc].rc_id;
  return amp_send_request(i_rh, AMP_GET_INFO_REQ, &rc_id, 1);
}

UINT8 amp_send_get_amp_assoc_request(UINT16 i_rh, UINT16 i_rc) {
  if (i_rh >= AMP_MAX_RH || i_rc >= AMP_MAX_RC_PER_RH) return 0;
  UINT8 rc_id = amp_cb.rh[i_rh].rc[i_rc].rc_id;
  return amp_send_request(i_rh, AMP_GET_AMP_ASSOC_REQ, &rc_id, 1);
}

UINT8 amp_send_get_info_response(UINT8 id, UINT8 lc_id, UINT8 status, const tAMP_HCI_INFO* p_info,
                                 UINT16 i_rh) {
  if (status == 0 && !p_info) return 0;
  UINT8 body[AMP_GET_INFO_RSP_LEN] = {lc_id, status};
  if (status == 0) {
    UINT8* p = body + 2;
    UINT32_TO_STREAM(p, p_info->total_bw);
    UINT32_TO_STREAM(p, p_info->max_guaranteed_bw);
    UINT32_TO_STREAM(p, p_info->min_latency);
    UINT16_TO_STREAM(p, p_info->pal_caps);
    UINT16_TO_STREAM(p, p_info->max_assoc_len);
  }
  return amp_send_pdu(i_rh, AMP_GET_INFO_RSP, id, body, sizeof(body));
}

UINT8 amp_send_get_amp_assoc_response(UINT8 id, UINT8 lc_id, UINT8 status, UINT16 assoc_len,
                                      const UINT8* p_assoc, UINT16 i_rh) {
  if (status == 0 && !p_assoc) return 0;
  if (status != 0) assoc_len = 0;
  if (assoc_len > AMP_LOCAL_A2MP_MTU) return 0;
  UINT8 body[2 + AMP_LOCAL_A2MP_MTU] = {lc_id, status};
  if (assoc_len) memcpy(body + 2, p_assoc, assoc_len);
  return amp_send_pdu(i_rh, AMP_GET_AMP_ASSOC_RSP, id, body, (UINT16)(2 + assoc_len));
}

UINT8 amp_send_create_phys_link_request(tAMP_PLCB* p_pl, UINT16 assoc_len, const UINT8* p_assoc) {
  if (!p_pl || p_pl->i_rh >= AMP_MAX_RH || assoc_len > AMP_LOCAL_A2MP_MTU - 6 ||
      (assoc_len && !p_assoc))
    return 0;
  UINT8 body[AMP_LOCAL_A2MP_MTU] = {amp_cb.lc.lc_id, p_pl->rc_id};
  if (assoc_len) memcpy(body + 2, p_assoc, assoc_len);
  UINT8 id = amp_send_request(p_pl->i_rh, AMP_CREATE_PHYS_LINK_REQ, body, (UINT16)(2 + assoc_len));
  if (id) p_pl->create_msg_id = id;
  return id ? 1 : 0;
}

static UINT8 amp_send_three(UINT8 code, UINT8 id, UINT8 lc_id, UINT8 rc_id, UINT8 status,
                            UINT16 i_rh) {
  UINT8 body[3] = {lc_id, rc_id, status};
  return amp_send_pdu(i_rh, code, id, body, sizeof(body));
}

UINT8 amp_send_create_phys_link_response(UINT8 id, UINT8 lc_id, UINT8 rc_id, UINT8 status,
                                         UINT16 i_rh) {
  return amp_send_three(AMP_CREATE_PHYS_LINK_RSP, id, lc_id, rc_id, status, i_rh);
}

UINT8 amp_send_disconnect_phys_link_request(tAMP_PLCB* p_pl) {
  if (!p_pl || !p_pl->in_use || p_pl->i_rh >= AMP_MAX_RH) return 0;
  UINT8 body[2] = {amp_cb.lc.lc_id, p_pl->rc_id};
  UINT8 id = amp_send_request(p_pl->i_rh, AMP_DISCONNECT_PHYS_LINK_REQ, body, sizeof(body));
  if (!id) return 0;
  p_pl->disc_msg_id = id;
  btu_start_timer(&p_pl->disc_timer, AMP_TTYPE_PL_REQ, A2MP_REQ_TIMEOUT_S);
  return 1;
}

UINT8 amp_send_disconnect_phys_link_response(UINT8 id, UINT8 lc_id, UINT8 rc_id, UINT8 status,
                                             UINT16 i_rh) {
  return amp_send_three(AMP_DISCONNECT_PHYS_LINK_RSP, id, lc_id, rc_id, status, i_rh);
}

UINT8 amp_prep_get_request(UINT16 i_rh, UINT16 i_rc, UINT8 code) {
  if (i_rh >= AMP_MAX_RH || !amp_cb.rh[i_rh].in_use) {
    AMP_TRACE_WARNING("AMP amp_prep_get_request() invalid host index");
    return 0;
  }
  if (i_rc >= AMP_MAX_RC_PER_RH) {
    AMP_TRACE_WARNING("AMP amp_prep_get_request() invalid remote controller index");
    return 0;
  }
  if (code != AMP_GET_INFO_REQ && code != AMP_GET_AMP_ASSOC_REQ) {
    AMP_TRACE_WARNING("AMP amp_prep_get_request() rcv unexpected cmd 0x%02x", code);
    return 0;
  }
  tAMP_RCCB* rc = &amp_cb.rh[i_rh].rc[i_rc];
  const BOOLEAN info = code == AMP_GET_INFO_REQ;
  if (info ? rc->info_msg_id : rc->assoc_msg_id) {
    AMP_TRACE_WARNING(
        "AMP amp_prep_get_request() Response is expected for Request 0x%02x, do not send it again",
        code);
    return 1;
  }
  if (!rc->in_use) {
    AMP_TRACE_WARNING(
        "AMP amp_prep_get_request() Ctrlr 0x%02x is not in use. Request 0x%02x is "
        "not sent",
        rc->rc_id, code);
    return 0;
  }
  UINT8 sent =
      info ? amp_send_get_info_request(i_rh, i_rc) : amp_send_get_amp_assoc_request(i_rh, i_rc);
  rc->state = info ? AMP_RC_INFO_REQ_SENT : AMP_RC_ASSOC_REQ_SENT;
  if (!sent) {
    AMP_TRACE_WARNING("AMP amp_prep_get_request() Failed to send Request 0x%02x to Ctrlr 0x%02x",
                      code, rc->rc_id);
    return 0;
  }
  if (info) {
    rc->info_msg_id = amp_cb.rh[i_rh].next_id;
    btu_start_timer(&rc->info_timer, AMP_TTYPE_RC_REQ, A2MP_REQ_TIMEOUT_S);
  } else {
    rc->assoc_msg_id = amp_cb.rh[i_rh].next_id;
    btu_start_timer(&rc->assoc_timer, AMP_TTYPE_RC_REQ, A2MP_REQ_TIMEOUT_S);
  }
  return 1;
}

// ---- Receiving ----

UINT8 amp_num_entries_in_ctrlr_list(UINT8* p_list, UINT16 size) {
  if (size % 3 != 0) {
    AMP_TRACE_ERROR("AMP    wrong data size 0x%02x. It has to be multiple of 0x%02x", size, 3);
    return 0;
  }
  if (size == 0 || p_list[0] != 0 || p_list[1] != 0 || p_list[2] != 1) {
    AMP_TRACE_ERROR("AMP    entry[0] is not right: id 0x%02x / type 0x%02x/ status 0x%02x",
                    size ? p_list[0] : 0, size ? p_list[1] : 0, size ? p_list[2] : 0);
    return 0;
  }
  UINT16 n = size / 3;
  for (UINT16 i = 0; i < n; i++) {
    for (UINT16 j = i + 1; j < n; j++) {
      if (p_list[3 * i] == p_list[3 * j]) {
        AMP_TRACE_ERROR("AMP    ctrlr ID 0x%02x is found in Controller List more than once",
                        p_list[3 * i]);
        return 0;
      }
    }
  }
  // Walk back; an unusable entry takes the place of the current last one.
  for (UINT16 i = n; i-- > 1;) {
    UINT8* e = &p_list[3 * i];
    BOOLEAN bad = FALSE;
    if (e[2] > 6) {
      AMP_TRACE_WARNING("AMP    ctrlr with ctrlr ID 0x%02x has invalid AMP status (0x%02x).", e[0],
                        e[2]);
      bad = TRUE;
    } else if (e[1] > 2) {
      AMP_TRACE_WARNING("AMP    ctrlr with ctrlr ID 0x%02x has invalid type (0x%02x).", e[0], e[1]);
      bad = TRUE;
    }
    if (bad) {
      memcpy(e, &p_list[3 * (n - 1)], 3);
      n--;
    }
  }
  if (n > AMP_MAX_CTRLR_LIST_ENTRIES) {
    AMP_TRACE_WARNING("AMP    Too many controllers: 0x%02x, will work with 0x%02x", n,
                      AMP_MAX_CTRLR_LIST_ENTRIES);
    n = AMP_MAX_CTRLR_LIST_ENTRIES;
  }
  return (UINT8)n;
}

// Checks of a Discover Request; on any failure the request is rejected and
// the host's waiting channels go on BR/EDR.
static void amp_process_discover_request(UINT16 i_rh, UINT8 id, const UINT8* pl, UINT16 plen) {
  tAMP_RHCB* p_rh = &amp_cb.rh[i_rh];
  const UINT8* a = p_rh->bd_addr;
  BOOLEAN ok = FALSE;
  UINT16 mtu = plen >= 2 ? (UINT16)(pl[0] | pl[1] << 8) : 0;
  if (plen < 4 || plen % 2) {
    AMP_TRACE_API("AMP    Wrong data length (0x%02x) in Discover Request from BDA: %08x%04x", plen,
                  bda_hi(a), bda_lo(a));
  } else if (mtu < AMP_MIN_A2MP_MTU) {
    AMP_TRACE_API("AMP    MTU size (0x%02x) in Discover Request from BDA: %08x%04x is too small",
                  mtu, bda_hi(a), bda_lo(a));
  } else if (p_rh->a2mp_state == AMP_RH_DISCOVERED && mtu != p_rh->mtu) {
    AMP_TRACE_API(
        "AMP    Different MTU size in Dscv Req (0x%02x) and Dscv Rsp (0x%02x) from BDA: %08x%04x",
        mtu, p_rh->mtu, bda_hi(a), bda_lo(a));
  } else {
    UINT16 masks = (plen - 2) / 2;
    ok = TRUE;
    for (UINT16 i = 0; i < masks && ok; i++) {
      BOOLEAN more = (pl[2 + 2 * i + 1] & 0x80) != 0;
      if (more != (i + 1 < masks)) ok = FALSE;
    }
    if (!ok)
      AMP_TRACE_API(
          "AMP    Data and data size do not match in Dscv Req (0x%02x) from BDA: %08x%04x", plen,
          bda_hi(a), bda_lo(a));
  }
  if (!ok) {
    amp_send_command_reject(id, 0, i_rh);
    amp_use_br_edr_for_all_on_rh(i_rh);
    return;
  }
  p_rh->mtu = mtu;
  p_rh->ext_feat_mask = (UINT16)(pl[2] | pl[3] << 8);
  p_rh->discovered_by_peer = TRUE;
  amp_send_discov_response(id, i_rh);
}

// Stores the peer's MTU, first mask and controllers; false refuses it.
static BOOLEAN amp_save_discover_response(UINT16 i_rh, const UINT8* pl, UINT16 plen) {
  tAMP_RHCB* p_rh = &amp_cb.rh[i_rh];
  if (plen < 4) return FALSE;
  UINT16 mtu = (UINT16)(pl[0] | pl[1] << 8);
  if (mtu < AMP_MIN_A2MP_MTU) return FALSE;
  UINT16 off = 2;
  BOOLEAN end = FALSE;
  while (off + 2 <= plen) {
    UINT16 w = (UINT16)(pl[off] | pl[off + 1] << 8);
    if (off == 2) p_rh->ext_feat_mask = w;
    off += 2;
    if (!(w & 0x8000)) {
      end = TRUE;
      break;
    }
  }
  if (!end) {
    AMP_TRACE_ERROR(
        "AMP    Can't find the end of extended feature mask in the received Discover Response");
    return FALSE;
  }
  UINT8 list[AMP_LOCAL_A2MP_MTU];
  UINT16 list_len = plen - off;
  memcpy(list, pl + off, list_len);
  UINT8 n = amp_num_entries_in_ctrlr_list(list, list_len);
  if (n == 0) return FALSE;
  p_rh->mtu = mtu;
  p_rh->a2mp_state = AMP_RH_DISCOVERED;
  for (auto& rc : p_rh->rc) {
    btu_stop_timer(&rc.info_timer);
    btu_stop_timer(&rc.assoc_timer);
    btu_stop_timer(&rc.as_timer);
    if (rc.p_assoc) GKI_freebuf(rc.p_assoc);
    memset(&rc, 0, sizeof(rc));
  }
  p_rh->rcs_num = 0;
  for (UINT8 i = 1; i < n; i++) {
    tAMP_RCCB* rc = &p_rh->rc[p_rh->rcs_num++];
    rc->in_use = TRUE;
    rc->state = AMP_RC_KNOWN;
    rc->i_rh = i_rh;
    rc->rc_id = list[3 * i];
    rc->ctrlr_type = list[3 * i + 1];
    rc->amp_status = list[3 * i + 2];
  }
  return TRUE;
}

static BOOLEAN amp_save_get_info_response(tAMP_RCCB* rc, const UINT8* pl, UINT16 plen) {
  if (plen != AMP_GET_INFO_RSP_LEN || pl[0] != rc->rc_id || pl[1] != 0) return FALSE;
  const UINT8* p = pl + 2;
  STREAM_TO_UINT32(rc->total_bw, p);
  STREAM_TO_UINT32(rc->max_guaranteed_bw, p);
  STREAM_TO_UINT32(rc->min_latency, p);
  STREAM_TO_UINT16(rc->pal_caps, p);
  STREAM_TO_UINT16(rc->max_assoc_len, p);
  rc->info_valid = TRUE;
  rc->state = AMP_RC_INFO_STORED;
  return TRUE;
}

static BOOLEAN amp_save_get_assoc_response(tAMP_RCCB* rc, const UINT8* pl, UINT16 plen) {
  if (plen < 3 || pl[0] != rc->rc_id || pl[1] != 0) return FALSE;
  BT_HDR* p_buf = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + plen - 2));
  if (!p_buf) return FALSE;
  p_buf->offset = 0;
  p_buf->len = plen - 2;
  memcpy(p_buf + 1, pl + 2, plen - 2);
  if (rc->p_assoc) GKI_freebuf(rc->p_assoc);
  rc->p_assoc = p_buf;
  rc->assoc_len = plen - 2;
  rc->state = AMP_RC_ASSOC_STORED;
  return TRUE;
}

// Only the channels waiting on this controller fall back; the host's other
// controllers may still carry theirs.
static void amp_rc_unusable(UINT16 i_rh, tAMP_RCCB* rc) {
  rc->state = AMP_RC_UNUSABLE;
  amp_use_br_edr_for_all_on_rh_rc(i_rh, amp_get_rc_ind(&amp_cb.rh[i_rh], rc));
}

static BOOLEAN amp_id_pending_at(UINT16 i_rh, UINT8 id) {
  const tAMP_RHCB& rh = amp_cb.rh[i_rh];
  if (id == 0) return FALSE;
  if (id == rh.discov_msg_id || id == rh.chg_msg_id) return TRUE;
  for (UINT16 i = 0; i < rh.rcs_num && i < AMP_MAX_RC_PER_RH; i++)
    if (id == rh.rc[i].info_msg_id || id == rh.rc[i].assoc_msg_id) return TRUE;
  return amp_find_plcb_by_rh_msg_id(i_rh, id) != nullptr;
}

// Get Info / Get AMP Assoc about a local controller.
static void amp_rcvd_get_request(UINT16 i_rh, UINT8 code, UINT8 id, const UINT8* pl, UINT16 plen) {
  const BOOLEAN info = code == AMP_GET_INFO_REQ;
  const UINT8* a = amp_cb.rh[i_rh].bd_addr;
  if (plen != 1) {
    AMP_TRACE_ERROR(
        "AMP   From BDA: %08x%04x rcvd Get %s request with the size 0x%04x (expected "
        "0x%04x)",
        bda_hi(a), bda_lo(a), info ? "Info" : "ASSOC", plen + AMP_HDR_LEN, AMP_HDR_LEN + 1);
    amp_send_command_reject(id, 0, i_rh);
    return;
  }
  const UINT8 lc_id = pl[0];
  const BOOLEAN known = lc_id == amp_cb.lc.lc_id && amp_cb.lcs_num && !amp_cb.lc.placeholder;
  if (info) {
    if (!known) {
      AMP_TRACE_WARNING("AMP   received Get Info request for unknown LC_ID 0x%02x - ignore it",
                        lc_id);
      amp_send_get_info_response(id, lc_id, 1, nullptr, i_rh);
      return;
    }
    amp_process_rcvd_get_info_request(&amp_cb.lc, i_rh, id);
    return;
  }
  if (!known) {
    AMP_TRACE_ERROR(
        "AMP   get AMP ASSOC request is received for controller with unknown ID %d - ignore it",
        lc_id);
    amp_send_get_amp_assoc_response(id, lc_id, 1, 0, nullptr, i_rh);
    return;
  }
  amp_process_rcvd_get_amp_assoc_request(&amp_cb.lc, i_rh, id);
}

static void amp_rcvd_response_from_rc(UINT16 i_rh, UINT8 code, UINT8 id, const UINT8* pl,
                                      UINT16 plen) {
  const BOOLEAN info = code == AMP_GET_INFO_RSP;
  UINT16 i_rc =
      info ? amp_match_get_info_msg_id(i_rh, id) : amp_match_get_amp_assoc_msg_id(i_rh, id);
  if (id == 0 || i_rc == AMP_INVALID_INDEX) {
    AMP_TRACE_ERROR(info ? "!!! Get Info response identifier is unknown"
                         : "!!! Get ASSOC response identifier is unknown");
    return;
  }
  tAMP_RCCB* rc = &amp_cb.rh[i_rh].rc[i_rc];
  if (info) {
    btu_stop_timer(&rc->info_timer);
    rc->info_msg_id = 0;
    if (rc->state != AMP_RC_INFO_REQ_SENT || !amp_save_get_info_response(rc, pl, plen)) {
      amp_rc_unusable(i_rh, rc);
      return;
    }
    // No channel took it up: the assoc is fetched for any still waiting.
    if (!amp_start_rcs_assoc_collect(i_rh, i_rc))
      amp_prep_get_request(i_rh, i_rc, AMP_GET_AMP_ASSOC_REQ);
    return;
  }
  btu_stop_timer(&rc->assoc_timer);
  rc->assoc_msg_id = 0;
  if (rc->state != AMP_RC_ASSOC_REQ_SENT || !amp_save_get_assoc_response(rc, pl, plen)) {
    amp_rc_unusable(i_rh, rc);
    return;
  }
  amp_start_phys_link_creation(i_rh, i_rc);
}

void amp_a2mp_rcv(const BD_ADDR bd_addr, const UINT8* p, UINT16 len) {
  if (len < AMP_HDR_LEN) {
    AMP_TRACE_WARNING("AMP  Rcvd AMP message too short (%d)", len);
    return;
  }
  const UINT8 code = p[0], id = p[1];
  const UINT16 plen = (UINT16)(p[2] | p[3] << 8);
  // Never read past what arrived.
  if (plen + AMP_HDR_LEN > len) {
    AMP_TRACE_WARNING("AMP  Rcvd AMP message with bad length %d (%d)", plen, len);
    return;
  }
  const UINT8* pl = p + AMP_HDR_LEN;
  UINT16 i_rh = amp_find_i_rh_by_bd_addr(bd_addr);
  if (i_rh == AMP_INVALID_IND) {
    if (code != AMP_DISCOVER_REQ) {
      AMP_TRACE_WARNING("AMP  Rcvd AMP message from unknown BDA: %02x-%02x-%02x-%02x-%02x-%02x",
                        bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
      return;
    }
    i_rh = amp_add_rh(bd_addr);
    if (i_rh == AMP_INVALID_IND) return;
    amp_cb.rh[i_rh].a2mp_state = AMP_RH_PEER_DISCOV_FIRST;
    amp_process_discover_request(i_rh, id, pl, plen);
    // The peer's data came on the fixed channel, so it is up even when L2CAP
    // had no channel to report at feature time: discover the peer in turn,
    // else its controllers stay unknown and its links cannot be accepted.
    if (amp_find_i_rh_by_bd_addr(bd_addr) == i_rh &&
        amp_cb.rh[i_rh].a2mp_state == AMP_RH_PEER_DISCOV_FIRST) {
      BD_ADDR a;
      memcpy(a, bd_addr, BD_ADDR_LEN);
      amp_sign_connect_ind(a, TRUE, 0);
    }
    return;
  }
  tAMP_RHCB* p_rh = &amp_cb.rh[i_rh];
  if (plen + AMP_HDR_LEN > p_rh->mtu) {
    AMP_TRACE_ERROR("AMP  The rcvd AMP msg is too long (%d). Have to close ACL link.",
                    plen + AMP_HDR_LEN);
    return;
  }
  if (plen + AMP_HDR_LEN > amp_cb.local_a2mp_mtu) {
    AMP_TRACE_ERROR("AMP  The rcvd AMP msg is too long (%d). Have to close ACL link",
                    plen + AMP_HDR_LEN);
    return;
  }
  switch (code) {
    case AMP_CMD_REJECT:
      AMP_TRACE_API("AMP  AMP_CMD_REJECT is received");
      // The request it names stays pending; its timer gives the peer up.
      if (!amp_id_pending_at(i_rh, id))
        AMP_TRACE_ERROR("AMP  Rcvd Command Reject for illegal AMP command 0x%02x", 0xFF);
      break;
    case AMP_DISCOVER_REQ:
      amp_process_discover_request(i_rh, id, pl, plen);
      break;
    case AMP_DISCOVER_RSP:
      AMP_TRACE_EVENT("AMP    amp_sig_data_ind() Rcvd Discover Response");
      if (id == 0 || id != p_rh->discov_msg_id) {
        AMP_TRACE_ERROR("!!! identifiers in discover request and response are different");
        break;
      }
      btu_stop_timer(&p_rh->discov_timer);
      p_rh->discov_msg_id = 0;
      if (!amp_save_discover_response(i_rh, pl, plen)) {
        amp_use_br_edr_for_all_on_rh(i_rh);
      } else {
        UINT8 i_lc = 0, i_rc = 0;
        if (amp_find_best_amp_ctrlr_pair(p_rh, FALSE, &i_lc, &i_rc))
          amp_new_best_pair(i_lc, i_rh, i_rc);
      }
      break;
    case AMP_CHANGE_NOTIFY: {
      AMP_TRACE_API("AMP  AMP_CHANGE_NOTIFY is received");
      amp_send_change_response(id, i_rh);
      UINT8 list[AMP_LOCAL_A2MP_MTU];
      memcpy(list, pl, plen);
      amp_process_change_notify(list, plen, i_rh);
      break;
    }
    case AMP_CHANGE_RSP:
      AMP_TRACE_API("AMP  AMP_CHANGE_RESPONSE is received");
      if (id == 0 || id != p_rh->chg_msg_id) {
        AMP_TRACE_ERROR("!!! identifiers in change notify and response are different");
        break;
      }
      btu_stop_timer(&p_rh->chg_timer);
      p_rh->chg_msg_id = 0;
      break;
    case AMP_GET_INFO_REQ:
      AMP_TRACE_API("AMP  AMP_GET_INFO_REQUEST is received");
      amp_rcvd_get_request(i_rh, code, id, pl, plen);
      break;
    case AMP_GET_AMP_ASSOC_REQ:
      amp_rcvd_get_request(i_rh, code, id, pl, plen);
      break;
    case AMP_GET_INFO_RSP:
    case AMP_GET_AMP_ASSOC_RSP:
      amp_rcvd_response_from_rc(i_rh, code, id, pl, plen);
      break;
    case AMP_CREATE_PHYS_LINK_REQ:
      AMP_TRACE_API("AMP  AMP_CREATE_PHYS_LINK_REQUEST is received");
      amp_rcvd_create_phys_link_request(i_rh, id, pl, plen);
      break;
    case AMP_CREATE_PHYS_LINK_RSP:
      AMP_TRACE_API("AMP  AMP_CREATE_PHYS_LINK_RESPONSE is received");
      amp_rcvd_create_phys_link_response(i_rh, id, pl, plen);
      break;
    case AMP_DISCONNECT_PHYS_LINK_REQ:
      AMP_TRACE_API("AMP  AMP_DISCONN_PHYS_LINK_REQUEST is received");
      amp_rcvd_disconnect_phys_link_request(i_rh, id, pl, plen);
      break;
    case AMP_DISCONNECT_PHYS_LINK_RSP:
      AMP_TRACE_API("AMP  AMP_DISCONN_PHYS_LINK_RESPONSE is received");
      amp_rcvd_disconnect_phys_link_response(i_rh, id, pl, plen);
      break;
    default:
      AMP_TRACE_ERROR("AMP - bad cmd code: 0x%02x", code);
      amp_send_command_reject(id, 0, i_rh);
  }
}
