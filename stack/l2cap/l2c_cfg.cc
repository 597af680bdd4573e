// L2CAP configuration: option parsing, and the values this side accepts,
// counters or asks for (the FCR part is in l2c_fcr.cc).
#include <string.h>

#include "hcimsgs.h"
#include "l2c_int.h"

// Returns FALSE just for a known option that is cut short. Unknown options are reported through
// p_rej_len, so a caller has to look at both. The _present flags are set here but not cleared, so
// c must come in cleared; of a repeated option the last one wins.
BOOLEAN l2cu_parse_cfg_options(const UINT8* p, UINT16 len, tL2CAP_CFG_INFO* c, BOOLEAN is_req,
                               UINT16* p_rej_len) {
  L2cReader r{p, len};
  *p_rej_len = 0;
  while (r.left >= 2) {
    // The top bit of the type is the hint flag. It is masked off for the switch, so a known option
    // marked as a hint is still applied.
    UINT8 type = r.u8();
    UINT8 olen = r.u8();
    // A known option is read at its fixed size; one cut short by the end of
    // the command makes the list malformed.
    switch (type & 0x7F) {
      case L2CAP_CFG_TYPE_MTU:
        if (!r.need(2)) return FALSE;
        c->mtu_present = TRUE;
        c->mtu = r.u16();
        // Passes over surplus bytes of an option longer than its known size: olen 4 with at least
        // 2 bytes left skips 2, and the walk goes on at the next option.
        r.skip(olen > 2 && r.left >= olen - 2 ? (UINT16)(olen - 2) : 0);
        break;
      case L2CAP_CFG_TYPE_FLUSH_TOUT:
        if (!r.need(2)) return FALSE;
        c->flush_to_present = TRUE;
        c->flush_to = r.u16();
        r.skip(olen > 2 && r.left >= olen - 2 ? (UINT16)(olen - 2) : 0);
        break;
      case L2CAP_CFG_TYPE_QOS:
        if (!r.need(22)) return FALSE;
        c->qos_present = TRUE;
        c->qos.qos_flags = r.u8();
        c->qos.service_type = r.u8();
        c->qos.token_rate = r.u32();
        c->qos.token_bucket_size = r.u32();
        c->qos.peak_bandwidth = r.u32();
        c->qos.latency = r.u32();
        c->qos.delay_variation = r.u32();
        r.skip(olen > 22 && r.left >= olen - 22 ? (UINT16)(olen - 22) : 0);
        break;
      case L2CAP_CFG_TYPE_FCR:
        if (!r.need(9)) return FALSE;
        c->fcr_present = TRUE;
        c->fcr.mode = r.u8();
        c->fcr.tx_win_sz = r.u8();
        c->fcr.max_transmit = r.u8();
        c->fcr.rtrans_tout = r.u16();
        c->fcr.mon_tout = r.u16();
        c->fcr.mps = r.u16();
        r.skip(olen > 9 && r.left >= olen - 9 ? (UINT16)(olen - 9) : 0);
        break;
      case L2CAP_CFG_TYPE_FCS:
        if (!r.need(1)) return FALSE;
        c->fcs_present = TRUE;
        c->fcs = r.u8();
        r.skip(olen > 1 && r.left >= olen - 1 ? (UINT16)(olen - 1) : 0);
        break;
      case L2CAP_CFG_TYPE_EXT_FLOW:
        if (!r.need(16)) return FALSE;
        c->ext_flow_spec_present = TRUE;
        c->ext_flow_spec.id = r.u8();
        c->ext_flow_spec.stype = r.u8();
        c->ext_flow_spec.max_sdu_size = r.u16();
        c->ext_flow_spec.sdu_inter_time = r.u32();
        c->ext_flow_spec.access_latency = r.u32();
        c->ext_flow_spec.flush_timeout = r.u32();
        r.skip(olen > 16 && r.left >= olen - 16 ? (UINT16)(olen - 16) : 0);
        break;
      default:
        if ((UINT32)olen + 1 >= len || olen > r.left) {
          // Cannot be walked past: parsing ends and a request is refused.
          if (is_req) *p_rej_len = (UINT16)(*p_rej_len + 2 + (olen <= r.left ? olen : r.left));
          return TRUE;
        }
        // Counts the header too: an unknown option of 4 bytes adds 6. Hints, and unknown options
        // in a response, are passed over without being counted.
        if (is_req && !(type & L2CAP_CFG_OPTION_HINT)) *p_rej_len = (UINT16)(*p_rej_len + 2 + olen);
        r.skip(olen);
        break;
    }
  }
  return TRUE;
}

// Completes the user's request in place and records it in our_cfg, so it has to run before
// l2cu_send_peer_config_req sends p_cfg. The mode stored here is what finish_config later compares
// with the peer's.
void l2cu_process_our_cfg_req(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  tL2C_LCB* l = p_ccb->p_lcb;
  if (p_cfg->qos_present) {
    p_ccb->our_cfg.qos_present = TRUE;
    p_ccb->our_cfg.qos = p_cfg->qos;
  }
  if (!p_cfg->fcr_present) {
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    p_ccb->our_cfg.fcr_present = FALSE;
  }
  if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_cfg->fcr.tx_win_sz = p_cfg->fcr.max_transmit = 0;
    p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = p_cfg->fcr.mps = 0;
    p_ccb->fcrb.max_held_acks = 0;
  } else {
    // On BR/EDR the request carries zero timeouts, and l2cu_process_peer_cfg_rsp takes the real
    // ones from the peer's response.
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE && l2c_amp_chnl_on_amp(p_ccb)) {
      p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = 500;
    } else {
      p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = 0;
      // Streaming mode neither acknowledges nor retransmits, so window and transmit count are 0,
      // which also makes max_held_acks 0 below.
      if (p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE)
        p_cfg->fcr.tx_win_sz = p_cfg->fcr.max_transmit = 0;
    }
    // Acknowledges at the latest after a third of the window: a window of 10 gives 3.
    p_ccb->fcrb.max_held_acks = (UINT8)(p_cfg->fcr.tx_win_sz / 3);
  }
  if (p_cfg->fcs_present) {
    // The FCS option goes out just to a peer that announced it can work without a checksum; for
    // others it is withdrawn.
    if (l && (l->peer_ext_fea & L2CAP_EXTFEA_NO_CRC)) {
      if (p_cfg->fcs == 0) p_ccb->bypass_fcs |= L2CAP_BYPASS_FCS_OURS;
    } else {
      p_cfg->fcs_present = FALSE;
    }
  }
  p_ccb->our_cfg.fcr.mode = p_cfg->fcr.mode;
  p_ccb->our_cfg.fcr_present = p_cfg->fcr_present;
  if (p_cfg->flush_to_present) {
    if (p_cfg->flush_to == 0 || p_cfg->flush_to == L2CAP_DEFAULT_FLUSH_TO) {
      p_cfg->flush_to_present = FALSE;
    } else {
      p_ccb->our_cfg.flush_to = p_cfg->flush_to;
      // The flush timeout belongs to the whole link, so a channel may lower it but not raise it.
      if (l && p_cfg->flush_to < l->link_flush_tout) {
        l->link_flush_tout = p_cfg->flush_to;
        // The controller counts in slots of 0.625 ms, hence times 8 / 5, rounded up: 1 ms gives 11
        // / 5 = 2. The limit keeps the result in the command's range: 1279 ms gives 2047.
        if (p_cfg->flush_to < 1280)
          btsnd_hcic_write_auto_flush_tout(l->handle, (UINT16)((p_cfg->flush_to * 8 + 3) / 5));
      }
    }
  }
}

// On OK, p_cfg is the full picture for the user; on UNACCEPTABLE it is cut down to the counter
// values. Good options are stored even when another one fails, so the peer need not repeat them.
UINT8 l2cu_process_peer_cfg_req(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  bool mtu_ok = true, qos_ok = true, flush_ok = true;
  if (!p_cfg->fcr_present) p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
  if (p_cfg->mtu_present) {
    if (p_cfg->mtu < L2CAP_MIN_MTU) {
      p_cfg->mtu = L2CAP_MIN_MTU;
      mtu_ok = false;
    } else {
      if (!p_cfg->fcr_present && p_cfg->mtu > L2CAP_MTU_SIZE) p_cfg->mtu = L2CAP_MTU_SIZE;
      p_ccb->peer_cfg.mtu = p_cfg->mtu;
      p_ccb->peer_cfg.mtu_present = TRUE;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_MTU;
    }
  } else if (p_ccb->peer_cfg.mtu_present) {
    // An option accepted in an earlier request and left out now is filled in again, so the user
    // sees it too.
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = p_ccb->peer_cfg.mtu;
  }
  if (p_cfg->flush_to_present) {
    if (p_cfg->flush_to == 0) {
      p_cfg->flush_to = 0xFFFF;
      flush_ok = false;
    } else {
      p_ccb->peer_cfg.flush_to = p_cfg->flush_to;
      p_ccb->peer_cfg.flush_to_present = TRUE;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FLUSH_TO;
    }
  } else if (p_ccb->peer_cfg.flush_to_present) {
    p_cfg->flush_to_present = TRUE;
    p_cfg->flush_to = p_ccb->peer_cfg.flush_to;
  }
  if (p_cfg->qos_present) {
    if (p_cfg->qos.service_type > 2) {
      p_cfg->qos.service_type = 1;
      qos_ok = false;
    } else {
      p_ccb->peer_cfg.qos = p_cfg->qos;
      p_ccb->peer_cfg.qos_present = TRUE;
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_QOS;
    }
  } else if (p_ccb->peer_cfg.qos_present) {
    p_cfg->qos_present = TRUE;
    p_cfg->qos = p_ccb->peer_cfg.qos;
  }
  // Runs even if an option above has failed, so that one response can carry the counter values for
  // all of them.
  UINT8 fcr = l2c_fcr_process_peer_cfg_req(p_ccb, p_cfg);
  if (fcr == L2CAP_PEER_CFG_DISCONNECT) {
    p_cfg->mtu_present = p_cfg->flush_to_present = p_cfg->qos_present = FALSE;
    p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
    return L2CAP_PEER_CFG_DISCONNECT;
  }
  if (mtu_ok && flush_ok && qos_ok && fcr == L2CAP_PEER_CFG_OK) {
    l2cu_adjust_out_mps(p_ccb);
    return L2CAP_PEER_CFG_OK;
  }
  p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
  // A refusal names just the options that were wrong; the accepted ones are taken out.
  if (mtu_ok) p_cfg->mtu_present = FALSE;
  if (flush_ok) p_cfg->flush_to_present = FALSE;
  if (qos_ok) p_cfg->qos_present = FALSE;
  if (fcr != L2CAP_PEER_CFG_UNACCEPTABLE) p_cfg->fcr_present = FALSE;
  p_cfg->fcs_present = FALSE;
  p_cfg->ext_flow_spec_present = FALSE;
  return L2CAP_PEER_CFG_UNACCEPTABLE;
}

// The smaller of both windows decides how many acknowledgements are held: 8 from the peer and 10
// of ours give 8 / 3 = 2.
void l2cu_process_peer_cfg_rsp(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  if (p_cfg->qos_present && p_ccb->our_cfg.qos_present) p_ccb->our_cfg.qos = p_cfg->qos;
  if (p_cfg->fcr_present) {
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) {
      p_ccb->peer_cfg.fcr.rtrans_tout = p_cfg->fcr.rtrans_tout;
      p_ccb->peer_cfg.fcr.mon_tout = p_cfg->fcr.mon_tout;
    }
    UINT8 w = p_cfg->fcr.tx_win_sz < p_ccb->our_cfg.fcr.tx_win_sz ? p_cfg->fcr.tx_win_sz
                                                                  : p_ccb->our_cfg.fcr.tx_win_sz;
    p_ccb->fcrb.max_held_acks = (UINT8)(w / 3);
    L2CAP_TRACE_DEBUG(
        "l2cu_process_peer_cfg_rsp(): peer tx_win_sz: %d, our tx_win_sz: %d, max_held_acks: %d",
        p_cfg->fcr.tx_win_sz, p_ccb->our_cfg.fcr.tx_win_sz, p_ccb->fcrb.max_held_acks);
  }
}

// A QoS answer makes sense just when the peer asked for QoS; otherwise the option is removed
// before sending.
void l2cu_process_our_cfg_rsp(tL2C_CCB* p_ccb, tL2CAP_CFG_INFO* p_cfg) {
  if (p_cfg->qos_present) {
    if (p_ccb->peer_cfg.qos_present)
      p_ccb->peer_cfg.qos = p_cfg->qos;
    else
      p_cfg->qos_present = FALSE;
  }
  l2c_fcr_adj_our_rsp_options(p_ccb, p_cfg);
}

// Fits outgoing segments to whole packets. With a packet size of 1021, p is 1011: a peer MPS of
// 1000 is kept, while 2500 is cut to 2022, exactly two packets.
void l2cu_adjust_out_mps(tL2C_CCB* p_ccb) {
  UINT16 size =
      p_ccb->p_lcb ? AMP_GetMaxPacketSize(p_ccb->p_lcb->remote_bd_addr, p_ccb->local_cid) : 0;
  UINT16 peer = p_ccb->peer_cfg.fcr.mps;
  // Covers a channel without a link (size 0) and protects the modulo below, as a size of 10 would
  // make p zero.
  if (size <= 10) {
    L2CAP_TRACE_ERROR("l2cu_adjust_out_mps bad packet size: %u  will use MPS: %u", size, peer);
    p_ccb->tx_mps = peer;
  } else {
    UINT16 p = (UINT16)(size - 10);
    p_ccb->tx_mps = peer < p ? peer : (UINT16)(peer - peer % p);
    L2CAP_TRACE_DEBUG("l2cu_adjust_out_mps use %d   Based on peer_cfg.fcr.mps: %u  packet_size: %u",
                      p_ccb->tx_mps, peer, size);
  }
}
