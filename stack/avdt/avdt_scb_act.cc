// Actions of the stream machine: the signalling procedures of one stream
// and its transport channels. The media path is in avdt_media.cc.
#include <string.h>

#include "avdt_int.h"
#include "hci_api.h"

namespace {

// Replaces a null p_data with a zeroed structure, so the callback can read err_code without a null
// check. That structure is on the stack and must not be kept after the callback returns.
void Report(tAVDT_SCB* p_scb, BD_ADDR addr, UINT8 event, tAVDT_CTRL* p_data) {
  tAVDT_CTRL empty;
  if (!p_data) {
    memset(&empty, 0, sizeof(empty));
    p_data = &empty;
  }
  if (p_scb->cs.p_ctrl_cback) p_scb->cs.p_ctrl_cback(avdt_scb_to_hdl(p_scb), addr, event, p_data);
}

BD_ADDR* PeerAddr(tAVDT_SCB* p_scb) {
  return p_scb->p_ccb ? &p_scb->p_ccb->peer_addr : nullptr;
}
// Evaluates its argument twice and yields a pointer into the channel block, not a copy. Code that
// clears p_ccb first must save the address beforehand, as avdt_scb_hdl_tc_close does.
#define PEER(p_scb) (PeerAddr(p_scb) ? *PeerAddr(p_scb) : nullptr)

// A request to the peer's end point this stream is configured with.
void SendSingle(tAVDT_SCB* p_scb, UINT8 sig) {
  // With no channel block the request is dropped silently, and the caller gets no result.
  if (!p_scb->p_ccb) return;
  tAVDT_SIG_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.seid = p_scb->peer_seid;
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, sig, &msg);
}

// An answer on the channel the command came on.
void SendRsp(tAVDT_SCB* p_scb, UINT8 sig, tAVDT_SCB_EVT* p_data) {
  // The message's own channel index comes first, because the command may have arrived on a channel
  // this stream is not bound to. The stream's channel is only the fallback.
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_data->msg.ccb_idx);
  if (!p_ccb) p_ccb = p_scb->p_ccb;
  if (p_ccb) avdt_msg_send_rsp(p_ccb, sig, &p_data->msg);
}

// Finds the channel from the message alone, so a peer that does not own the stream still gets its
// refusal. The sig_id already in the message selects which command is rejected.
void Reject(tAVDT_SCB*, tAVDT_SCB_EVT* p_data, UINT8 err) {
  p_data->msg.err_code = err;
  p_data->msg.err_param = 0;
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_data->msg.ccb_idx);
  if (p_ccb) avdt_msg_send_rej(p_ccb, p_data->msg.sig_id, &p_data->msg);
}

// Merges only what src carries: a zero num_codec or num_protect leaves that part of dst as it was.
// Other fields, such as psc_mask and the mux ids, are never touched.
void CopyCodecAndProtect(tAVDT_CFG* dst, const tAVDT_CFG* src) {
  if (src->num_codec) {
    dst->num_codec = src->num_codec;
    memcpy(dst->codec_info, src->codec_info, AVDT_CODEC_SIZE);
  }
  if (src->num_protect) {
    dst->num_protect = src->num_protect;
    memcpy(dst->protect_info, src->protect_info, AVDT_PROTECT_SIZE);
  }
}

// Indexed by curr_evt, so the order must follow the numbering of the stream events. For example, 1
// gives AVDT_WRITE_CFM_EVT, while 4 and 5 both give AVDT_OPEN_CFM_EVT.
const UINT8 avdt_scb_cback_evt[] = {0,
                                    AVDT_WRITE_CFM_EVT,
                                    0,
                                    0,
                                    AVDT_OPEN_CFM_EVT,
                                    AVDT_OPEN_CFM_EVT,
                                    AVDT_CLOSE_CFM_EVT,
                                    AVDT_RECONFIG_CFM_EVT,
                                    AVDT_SECURITY_CFM_EVT,
                                    0};

}  // namespace

void avdt_scb_hdl_abort_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // Marks the peer as the one ending the stream, which makes avdt_scb_hdl_tc_close report an
  // indication instead of a confirmation. The abort is answered at once, without asking the
  // application.
  p_scb->role = AVDT_CLOSE_ACP;
  avdt_scb_event(p_scb, AVDT_SCB_API_ABORT_RSP_EVT, p_data);
}

void avdt_scb_hdl_abort_rsp(tAVDT_SCB*, tAVDT_SCB_EVT*) {}

void avdt_scb_hdl_close_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  p_scb->role = AVDT_CLOSE_ACP;
  avdt_scb_event(p_scb, AVDT_SCB_API_CLOSE_RSP_EVT, p_data);
}

void avdt_scb_hdl_close_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // Only stored here. The application receives it as err_code when avdt_scb_hdl_tc_close reports
  // the end of the stream.
  p_scb->close_code = p_data->msg.err_code;
}

void avdt_scb_hdl_getconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // Points into the stream block rather than copying, so the answer carries the configuration in
  // force.
  p_data->msg.p_cfg = &p_scb->curr_cfg;
  avdt_scb_event(p_scb, AVDT_SCB_API_GETCONFIG_RSP_EVT, p_data);
}

void avdt_scb_hdl_getconfig_rsp(tAVDT_SCB*, tAVDT_SCB_EVT*) {}

void avdt_scb_hdl_open_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_RSP_EVT, p_data);
}

void avdt_scb_hdl_open_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // A refused open ends the attempt just like a refused configuration: the stream is released and
  // AVDT_OPEN_CFM_EVT carries the error.
  avdt_scb_hdl_setconfig_rej(p_scb, p_data);
}

void avdt_scb_hdl_open_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  p_scb->role = AVDT_OPEN_INT;
  avdt_ad_open_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, AVDT_INT);
  // Limits the wait for the media channel. avdt_scb_hdl_tc_open stops this timer.
  btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_CONN_TOUT);
}

void avdt_scb_drop_pkt(tAVDT_SCB*, tAVDT_SCB_EVT* p_data) {
  // The packet belongs to this handler once it gets here, so it must be freed or the buffer leaks.
  GKI_freebuf(p_data->p_pkt);
  AVDT_TRACE_ERROR("Dropped incoming media packet");
}

void avdt_scb_hdl_reconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->cs.nsc_mask & AVDT_NSC_RECONFIG) {
    // The refusal takes the normal response path: avdt_scb_snd_reconfig_rsp sees the non-zero
    // err_code and sends a reject.
    p_data->msg.err_code = AVDT_ERR_NSC;
    avdt_scb_event(p_scb, AVDT_SCB_API_RECONFIG_RSP_EVT, p_data);
    return;
  }
  // Held as a proposal until the application answers. curr_cfg changes only when
  // avdt_scb_snd_reconfig_rsp accepts it.
  p_scb->req_cfg = *p_data->msg.p_cfg;
  Report(p_scb, nullptr, AVDT_RECONFIG_IND_EVT, &p_data->msg);
}

void avdt_scb_hdl_reconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // req_cfg was saved by avdt_scb_snd_reconfig_req. On an error curr_cfg stays unchanged, and
  // either way the application is shown the configuration now in force.
  if (!p_data->msg.err_code) CopyCodecAndProtect(&p_scb->curr_cfg, &p_scb->req_cfg);
  p_data->msg.p_cfg = &p_scb->curr_cfg;
  Report(p_scb, PEER(p_scb), AVDT_RECONFIG_CFM_EVT, &p_data->msg);
}

void avdt_scb_hdl_security_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->cs.nsc_mask & AVDT_NSC_SECURITY) {
    p_data->msg.err_code = AVDT_ERR_NSC;
    avdt_scb_event(p_scb, AVDT_SCB_API_SECURITY_RSP_EVT, p_data);
    return;
  }
  Report(p_scb, PEER(p_scb), AVDT_SECURITY_IND_EVT, &p_data->msg);
}

void avdt_scb_hdl_security_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  Report(p_scb, PEER(p_scb), AVDT_SECURITY_CFM_EVT, &p_data->msg);
}

void avdt_scb_hdl_setconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  tAVDT_SIG_MSG& msg = p_data->msg;
  if (p_scb->in_use) {
    avdt_scb_rej_in_use(p_scb, p_data);
    return;
  }
  // Only byte 2 of the codec information must match the stream's own. Differences in the other
  // bytes pass through to the application, which sees them in AVDT_CONFIG_IND_EVT.
  if (msg.p_cfg->codec_info[2] != p_scb->cs.cfg.codec_info[2]) {
    msg.err_code = AVDT_ERR_UNSUP_CFG;
    msg.err_param = AVDT_CAT_CODEC;
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(msg.ccb_idx);
    if (p_ccb) avdt_msg_send_rej(p_ccb, AVDT_SIG_SETCONFIG, &msg);
    return;
  }
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(msg.ccb_idx);
  // The stream is claimed before the application is told, so a second configuration attempt
  // meanwhile is refused as in use.
  p_scb->in_use = TRUE;
  p_scb->p_ccb = p_ccb;
  p_scb->peer_seid = msg.int_seid;
  p_scb->req_cfg = *msg.p_cfg;
  msg.p_cfg = &p_scb->req_cfg;
  Report(p_scb, p_ccb ? p_ccb->peer_addr : nullptr, AVDT_CONFIG_IND_EVT, &msg);
}

void avdt_scb_hdl_setconfig_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // Looked up from the message because avdt_scb_clr_vars sets the stream's own p_ccb to null.
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_data->msg.ccb_idx);
  avdt_scb_clr_vars(p_scb, nullptr);
  if (p_ccb && p_ccb->allocated) avdt_ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT, nullptr);
  Report(p_scb, nullptr, AVDT_OPEN_CFM_EVT, &p_data->msg);
}

void avdt_scb_hdl_setconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (!p_scb->p_ccb) return;
  // The peer accepted, so the proposal becomes current and the open request follows directly. The
  // application gets no event between the two steps.
  p_scb->curr_cfg = p_scb->req_cfg;
  tAVDT_SCB_EVT evt;
  memset(&evt, 0, sizeof(evt));
  evt.msg.seid = p_scb->peer_seid;
  avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_REQ_EVT, &evt);
}

void avdt_scb_hdl_start_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  Report(p_scb, PEER(p_scb), AVDT_START_IND_EVT, nullptr);
}

void avdt_scb_hdl_start_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  Report(p_scb, PEER(p_scb), AVDT_START_CFM_EVT, &p_data->msg);
}

void avdt_scb_hdl_suspend_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  Report(p_scb, PEER(p_scb), AVDT_SUSPEND_IND_EVT, nullptr);
}

void avdt_scb_hdl_suspend_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  Report(p_scb, PEER(p_scb), AVDT_SUSPEND_CFM_EVT, &p_data->msg);
}

void avdt_scb_hdl_tc_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  // The callback and address are copied first, since clearing the stream drops p_ccb and
  // deallocation may follow before they are used.
  tAVDT_CTRL_CBACK* cb = p_scb->cs.p_ctrl_cback;
  tAVDT_CCB* p_ccb = p_scb->p_ccb;
  BD_ADDR addr = {};
  if (p_ccb) memcpy(addr, p_ccb->peer_addr, BD_ADDR_LEN);
  avdt_scb_clr_vars(p_scb, nullptr);
  p_scb->media_seq = 0;
  p_scb->cong = FALSE;
  if (p_scb->p_pkt) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
  }
  btu_stop_timer(&p_scb->timer_entry);
  // Must run before role is reset below. A stream opened here but ended without a local close
  // still has role AVDT_OPEN_INT: its hold on the link is released, yet the application gets
  // AVDT_CLOSE_IND_EVT, not the confirmation.
  if ((p_scb->role == AVDT_CLOSE_INT || p_scb->role == AVDT_OPEN_INT) && p_ccb && p_ccb->allocated)
    avdt_ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT, nullptr);
  const UINT8 event = p_scb->role == AVDT_CLOSE_INT ? AVDT_CLOSE_CFM_EVT : AVDT_CLOSE_IND_EVT;
  p_scb->role = AVDT_CLOSE_ACP;
  const UINT8 hdl = avdt_scb_to_hdl(p_scb);
  tAVDT_CTRL msg;
  memset(&msg, 0, sizeof(msg));
  msg.err_code = p_scb->close_code;
  // p_scb must not be used after this, so the handle and close code are taken above and the
  // callback runs last on local copies.
  if (p_scb->remove) avdt_scb_dealloc(p_scb, nullptr);
  if (cb) cb(hdl, addr, event, &msg);
}

void avdt_scb_hdl_tc_close_sto(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // A missing p_data is treated like loss of the media channel. The abort response event is fed to
  // the state machine as if the peer had answered, then the stream is cleaned up.
  if (!p_data || p_data->close.type == AVDT_CHAN_MEDIA) {
    avdt_scb_event(p_scb, AVDT_SCB_MSG_ABORT_RSP_EVT, nullptr);
    avdt_scb_hdl_tc_close(p_scb, p_data);
  } else if (p_data->close.old_tc_state == AVDT_AD_ST_OPEN) {
    Report(p_scb, PEER(p_scb), AVDT_REPORT_DISCONN_EVT, nullptr);
  }
}

void avdt_scb_hdl_tc_open(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  btu_stop_timer(&p_scb->timer_entry);
  p_data->open.hdr.err_code = 0;
  // The reporting channel follows the media channel, and only if it was configured. The side that
  // initiated the open also initiates this one.
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT)
    avdt_ad_open_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb,
                     p_scb->role == AVDT_OPEN_INT ? AVDT_INT : AVDT_ACP);
  Report(p_scb, PEER(p_scb), p_scb->role == AVDT_OPEN_INT ? AVDT_OPEN_CFM_EVT : AVDT_OPEN_IND_EVT,
         &p_data->open.hdr);
}

void avdt_scb_hdl_tc_open_sto(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_data->open.type == AVDT_CHAN_REPORT) {
    tAVDT_CTRL msg;
    memset(&msg, 0, sizeof(msg));
    // Tells this event's data apart from the disconnect report, which carries zero here.
    msg.err_param = 1;
    Report(p_scb, PEER(p_scb), AVDT_REPORT_CONN_EVT, &msg);
  }
}

void avdt_scb_snd_delay_rpt_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->p_ccb) avdt_msg_send_cmd(p_scb->p_ccb, p_scb, AVDT_SIG_DELAY_RPT, &p_data->msg);
}

void avdt_scb_hdl_delay_rpt_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // The application hears the delay before the peer gets its answer, and the channel is checked
  // only after the callback returns.
  Report(p_scb, PEER(p_scb), AVDT_DELAY_REPORT_EVT, &p_data->msg);
  if (p_scb->p_ccb)
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_DELAY_RPT, &p_data->msg);
  else
    Reject(p_scb, p_data, AVDT_ERR_NOT_IN_USE);
}

void avdt_scb_hdl_delay_rpt_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  Report(p_scb, PEER(p_scb), AVDT_DELAY_REPORT_CFM_EVT, &p_data->msg);
}

void avdt_scb_snd_abort_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (!p_scb->p_ccb) return;
  p_scb->role = AVDT_CLOSE_INT;
  SendSingle(p_scb, AVDT_SIG_ABORT);
}

void avdt_scb_snd_abort_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  SendRsp(p_scb, AVDT_SIG_ABORT, p_data);
}

void avdt_scb_snd_close_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  p_scb->role = AVDT_CLOSE_INT;
  SendSingle(p_scb, AVDT_SIG_CLOSE);
}

void avdt_scb_snd_stream_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  AVDT_TRACE_ERROR("avdt_scb_snd_stream_close c:%d, off:%d", p_scb->frag_q.count,
                   (int)p_scb->frag_off);
  while (void* p = GKI_dequeue(&p_scb->frag_q)) GKI_freebuf(p);
  p_scb->frag_off = 0;
  if (p_scb->p_pkt) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
  }
  avdt_scb_snd_close_req(p_scb, p_data);
}

void avdt_scb_snd_close_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  SendRsp(p_scb, AVDT_SIG_CLOSE, p_data);
}

void avdt_scb_snd_getconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  SendSingle(p_scb, AVDT_SIG_GETCONFIG);
}

void avdt_scb_snd_getconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  SendRsp(p_scb, AVDT_SIG_GETCONFIG, p_data);
}

void avdt_scb_snd_open_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  SendSingle(p_scb, AVDT_SIG_OPEN);
}

void avdt_scb_snd_open_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  p_scb->role = AVDT_OPEN_ACP;
  // The accepting side is made ready for the media channel before the response leaves, because the
  // peer may connect as soon as it receives it.
  avdt_ad_open_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, AVDT_ACP);
  SendRsp(p_scb, AVDT_SIG_OPEN, p_data);
  btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_CONN_TOUT);
}

void avdt_scb_snd_reconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (!p_scb->p_ccb) return;
  // Kept so that avdt_scb_hdl_reconfig_rsp can apply it if the peer accepts.
  p_scb->req_cfg = *p_data->msg.p_cfg;
  p_data->msg.seid = p_scb->peer_seid;
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, AVDT_SIG_RECONFIG, &p_data->msg);
}

void avdt_scb_snd_reconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (!p_scb->p_ccb) return;
  if (p_data->msg.err_code) {
    avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_RECONFIG, &p_data->msg);
    return;
  }
  CopyCodecAndProtect(&p_scb->curr_cfg, &p_scb->req_cfg);
  avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_RECONFIG, &p_data->msg);
}

void avdt_scb_snd_security_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (!p_scb->p_ccb) return;
  p_data->msg.seid = p_scb->peer_seid;
  avdt_msg_send_cmd(p_scb->p_ccb, p_scb, AVDT_SIG_SECURITY, &p_data->msg);
}

void avdt_scb_snd_security_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (!p_scb->p_ccb) return;
  if (p_data->msg.err_code)
    avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_SECURITY, &p_data->msg);
  else
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_SECURITY, &p_data->msg);
}

void avdt_scb_snd_setconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  tAVDT_SIG_MSG& msg = p_data->msg;
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(msg.ccb_idx);
  if (!p_ccb) return;
  p_scb->in_use = TRUE;
  p_scb->p_ccb = p_ccb;
  p_scb->peer_seid = msg.seid;
  // The mux ids come from the stream's registered configuration and overwrite the caller's. They
  // must be filled in before the copy to req_cfg and before sending.
  msg.p_cfg->mux_tsid_media = p_scb->cs.cfg.mux_tsid_media;
  msg.p_cfg->mux_tcid_media = p_scb->cs.cfg.mux_tcid_media;
  if (msg.p_cfg->psc_mask & AVDT_PSC_REPORT) {
    msg.p_cfg->mux_tsid_report = p_scb->cs.cfg.mux_tsid_report;
    msg.p_cfg->mux_tcid_report = p_scb->cs.cfg.mux_tcid_report;
  }
  p_scb->req_cfg = *msg.p_cfg;
  avdt_msg_send_cmd(p_ccb, p_scb, AVDT_SIG_SETCONFIG, &msg);
  // The command may have failed back already and released the stream.
  if (p_scb->p_ccb == p_ccb) avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, nullptr);
}

void avdt_scb_snd_setconfig_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (!p_scb->p_ccb) return;
  // Sent before the stream is cleared, since clearing removes the p_ccb needed here.
  avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_SETCONFIG, &p_data->msg);
  avdt_scb_clr_vars(p_scb, nullptr);
}

void avdt_scb_snd_setconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (!p_scb->p_ccb) return;
  p_scb->curr_cfg = p_scb->req_cfg;
  avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_SETCONFIG, &p_data->msg);
}

void avdt_scb_snd_tc_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT)
    avdt_ad_close_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb);
  avdt_ad_close_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
}

void avdt_scb_cb_err(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  tAVDT_CTRL msg;
  memset(&msg, 0, sizeof(msg));
  msg.err_code = AVDT_ERR_BAD_STATE;
  const UINT8 ev =
      p_scb->curr_evt < sizeof(avdt_scb_cback_evt) ? avdt_scb_cback_evt[p_scb->curr_evt] : 0;
  Report(p_scb, nullptr, ev, &msg);
}

void avdt_scb_cong_state(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  p_scb->cong = p_data->llcong;
}

void avdt_scb_rej_state(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  Reject(p_scb, p_data, AVDT_ERR_BAD_STATE);
}

void avdt_scb_rej_in_use(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  Reject(p_scb, p_data, AVDT_ERR_IN_USE);
}

void avdt_scb_rej_not_in_use(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  Reject(p_scb, p_data, AVDT_ERR_NOT_IN_USE);
}

void avdt_scb_set_remove(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  // Only a mark: the stream block is freed by avdt_scb_hdl_tc_close once the transport is down.
  p_scb->remove = TRUE;
}

void avdt_scb_tc_timer(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  // Uses the same timer entry as the connect timeout, so a stream has one of these waits running
  // at a time.
  btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_DISC_TOUT);
}

// Leaves role, remove and close_code alone on purpose of its callers: avdt_scb_hdl_tc_close still
// reads all three after this call.
void avdt_scb_clr_vars(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  p_scb->peer_seid = 0;
  p_scb->in_use = FALSE;
  p_scb->p_ccb = nullptr;
}
