// Actions of the signalling channel machine: procedures on the channel,
// the command queue with one command outstanding, timers and the rules
// that reopen or release the channel.
#include <string.h>

#include "avdt_int.h"
#include "btm_api.h"
#include "hci_api.h"

namespace {

void FreeQueue(BUFFER_Q* q) {
  while (void* p = GKI_dequeue(q)) GKI_freebuf(p);
}

// Drops what is partly sent or received and every queued answer.
void FlushChannel(tAVDT_CCB* p_ccb) {
  // Congestion and the retry count belong to the old channel, so both start afresh. Commands in
  // cmd_q and p_curr_cmd are left alone, because the callers differ in which of them they fail.
  p_ccb->cong = FALSE;
  p_ccb->ret_count = 0;
  if (p_ccb->p_curr_msg) {
    GKI_freebuf(p_ccb->p_curr_msg);
    // Cleared together with the buffer, since a non-null p_curr_msg makes avdt_ccb_snd_cmd and
    // avdt_ccb_snd_msg believe a message is still partly sent.
    p_ccb->p_curr_msg = nullptr;
  }
  if (p_ccb->p_rx_msg) {
    GKI_freebuf(p_ccb->p_rx_msg);
    p_ccb->p_rx_msg = nullptr;
  }
  FreeQueue(&p_ccb->rsp_q);
}

// Copies header, offset area and payload, so an offset of 21 and a length of 2 copy 23 bytes past
// the header. The offset area matters: HandleMultiRsp reads the stream handles directly behind the
// header. Returns null when no buffer is free.
BT_HDR* CopyBuf(const BT_HDR* p_src) {
  BT_HDR* p = avdt_msg_getbuf();
  if (p) memcpy(p, p_src, BT_HDR_SIZE + p_src->offset + p_src->len);
  return p;
}

// Start or suspend of a list of local streams: checked, then sent to the
// peers' SEIDs with the local handles kept; or each stream told of the
// failure.
void SendMulti(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data, UINT8 check, UINT8 sig, UINT8 rej_evt) {
  tAVDT_SIG_MSG& msg = p_data->msg;
  UINT8 handles[AVDT_NUM_SEPS];
  const UINT8 n = msg.num_seps > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : msg.num_seps;
  // The local handles are saved first because avdt_scb_peer_seid_list rewrites the list in the
  // message, while the command and the failure loop still need the local ones.
  memcpy(handles, msg.seid_list, n);
  UINT8 err = 0;
  // Zero means every stream passed; otherwise the value is the SEID that failed, and it travels on
  // as err_param.
  const UINT8 bad = avdt_scb_verify(p_ccb, check, handles, n, &err);
  if (bad == 0) {
    avdt_scb_peer_seid_list(&msg);
    avdt_msg_send_cmd(p_ccb, handles, sig, &msg);
    return;
  }
  msg.err_code = err;
  msg.err_param = bad;
  for (int i = 0; i < n; i++) {
    tAVDT_SCB* p_scb = avdt_scb_by_hdl(handles[i]);
    if (p_scb) avdt_scb_event(p_scb, rej_evt, (tAVDT_SCB_EVT*)&msg);
  }
}

// The peer's request is taken or refused as a whole: one stream in the wrong state rejects the
// command for all of them.
void HandleMultiCmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data, UINT8 check, UINT8 sig,
                    UINT8 rsp_evt) {
  UINT8 err = 0;
  const UINT8 bad =
      avdt_scb_verify(p_ccb, check, p_data->msg.seid_list, p_data->msg.num_seps, &err);
  if (bad) {
    p_data->msg.err_code = err;
    p_data->msg.err_param = bad;
    avdt_msg_send_rej(p_ccb, sig, &p_data->msg);
  } else {
    avdt_ccb_event(p_ccb, rsp_evt, p_data);
  }
}

// The response is sent before the streams hear of the command, so whatever a stream does on the
// event comes after the answer.
void SendMultiRsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data, UINT8 sig, UINT8 scb_evt) {
  avdt_msg_send_rsp(p_ccb, sig, &p_data->msg);
  const UINT8 n = p_data->msg.num_seps > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : p_data->msg.num_seps;
  UINT8 list[AVDT_NUM_SEPS];
  memcpy(list, p_data->msg.seid_list, n);
  for (int i = 0; i < n; i++) {
    tAVDT_SCB* p_scb = avdt_scb_by_hdl(list[i]);
    if (p_scb) avdt_scb_event(p_scb, scb_evt, (tAVDT_SCB_EVT*)&p_data->msg);
  }
}

// The streams are found through the outstanding command, not the response, so this has to run
// before avdt_ccb_free_cmd. The command's length counts one byte per SEID: three streams give a
// length of 3 and three handles.
void HandleMultiRsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data, UINT8 ok_evt, UINT8 rej_evt) {
  BT_HDR* cmd = p_ccb->p_curr_cmd;
  if (!cmd) return;
  UINT8 list[AVDT_NUM_SEPS];
  const UINT8 n = cmd->len > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : (UINT8)cmd->len;
  memcpy(list, (UINT8*)(cmd + 1), n);
  for (int i = 0; i < n; i++) {
    tAVDT_SCB* p_scb = avdt_scb_by_hdl(list[i]);
    if (p_scb)
      avdt_scb_event(p_scb, p_data->msg.err_code ? rej_evt : ok_evt, (tAVDT_SCB_EVT*)&p_data->msg);
  }
}

}  // namespace

void avdt_ccb_chan_open(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  // Tells the security manager which service the outgoing connection is for, so it has to come
  // before the open request.
  BTM_SetOutService(p_ccb->peer_addr, AVDT_SEC_SERVICE_SIG, 0);
  avdt_ad_open_req(AVDT_CHAN_SIG, p_ccb, nullptr, AVDT_INT);
}

void avdt_ccb_chan_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  avdt_ad_close_req(AVDT_CHAN_SIG, p_ccb, nullptr);
}

// One allocated stream bound to this channel keeps it up; only without any does the idle timer
// start.
void avdt_ccb_chk_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  for (auto& s : avdt_cb.scb)
    if (s.allocated && s.p_ccb == p_ccb) return;
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_IDLE, avdt_cb.rcb.idle_tout);
}

void avdt_ccb_hdl_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  // Lives on this stack frame and is reached through the message, so the response must be built
  // before avdt_ccb_event returns. It cannot overflow, as avdt_cb.scb has the same AVDT_NUM_SEPS
  // entries.
  tAVDT_SEP_INFO sep_info[AVDT_NUM_SEPS];
  UINT8 n = 0;
  for (auto& s : avdt_cb.scb) {
    if (!s.allocated) continue;
    sep_info[n].in_use = s.in_use;
    sep_info[n].seid = avdt_scb_to_hdl(&s);
    sep_info[n].media_type = s.cs.media_type;
    sep_info[n].tsep = s.cs.tsep;
    n++;
  }
  p_data->msg.p_sep_info = sep_info;
  p_data->msg.num_seps = n;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_RSP_EVT, p_data);
}

// The answer of a discover or get-capabilities procedure ends it.
static void EndProcedure(tAVDT_CCB* p_ccb, UINT8 event, tAVDT_CCB_EVT* p_data) {
  // Released before the callback runs, so the callback does not find the channel still marked
  // busy.
  p_ccb->proc_busy = FALSE;
  tAVDT_CTRL_CBACK* cb = p_ccb->proc_cback;
  if (cb) cb(0, p_ccb->peer_addr, event, &p_data->msg);
}

void avdt_ccb_hdl_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  EndProcedure(p_ccb, AVDT_DISCOVER_CFM_EVT, p_data);
}

void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  tAVDT_SCB* p_scb = avdt_scb_by_hdl(p_data->msg.seid);
  if (!p_scb) return;
  // Points at the stream's own capabilities, not a copy, so the response has to treat them as
  // read-only.
  p_data->msg.p_cfg = &p_scb->cs.cfg;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_RSP_EVT, p_data);
}

void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  EndProcedure(p_ccb, AVDT_GETCAP_CFM_EVT, p_data);
}

void avdt_ccb_hdl_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  HandleMultiCmd(p_ccb, p_data, AVDT_VERIFY_START, AVDT_SIG_START, AVDT_CCB_API_START_RSP_EVT);
}

void avdt_ccb_hdl_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  HandleMultiRsp(p_ccb, p_data, AVDT_SCB_MSG_START_RSP_EVT, AVDT_SCB_MSG_START_REJ_EVT);
}

void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  HandleMultiCmd(p_ccb, p_data, AVDT_VERIFY_SUSPEND, AVDT_SIG_SUSPEND,
                 AVDT_CCB_API_SUSPEND_RSP_EVT);
}

void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  HandleMultiRsp(p_ccb, p_data, AVDT_SCB_MSG_SUSPEND_RSP_EVT, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

void avdt_ccb_snd_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->proc_cback = p_data->discover.p_cback;
  // Only the pointer is kept, so the requester's array has to outlive the procedure; proc_param
  // remembers how many entries it holds.
  p_ccb->p_proc_data = p_data->discover.p_sep_info;
  p_ccb->proc_param = p_data->discover.num_seps;
  p_ccb->proc_busy = TRUE;
  tAVDT_SIG_MSG msg;
  memset(&msg, 0, sizeof(msg));
  avdt_msg_send_cmd(p_ccb, nullptr, AVDT_SIG_DISCOVER, &msg);
}

void avdt_ccb_snd_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  avdt_msg_send_rsp(p_ccb, AVDT_SIG_DISCOVER, &p_data->msg);
}

void avdt_ccb_snd_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->proc_cback = p_data->getcap.p_cback;
  p_ccb->p_proc_data = p_data->getcap.p_cfg;
  p_ccb->proc_busy = TRUE;
  // Anything other than GET_ALLCAP goes out as the plain GETCAP signal.
  const UINT8 sig =
      p_data->getcap.single.sig_id == AVDT_SIG_GET_ALLCAP ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP;
  avdt_msg_send_cmd(p_ccb, nullptr, sig, &p_data->getcap.single);
}

void avdt_ccb_snd_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  const UINT8 sig =
      p_data->msg.sig_id == AVDT_SIG_GET_ALLCAP ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP;
  avdt_msg_send_rsp(p_ccb, sig, &p_data->msg);
}

void avdt_ccb_snd_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  SendMulti(p_ccb, p_data, AVDT_VERIFY_OPEN, AVDT_SIG_START, AVDT_SCB_MSG_START_REJ_EVT);
}

void avdt_ccb_snd_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  SendMultiRsp(p_ccb, p_data, AVDT_SIG_START, AVDT_SCB_MSG_START_CMD_EVT);
}

void avdt_ccb_snd_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  SendMulti(p_ccb, p_data, AVDT_VERIFY_STREAMING, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

void avdt_ccb_snd_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  SendMultiRsp(p_ccb, p_data, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_CMD_EVT);
}

void avdt_ccb_clear_cmds(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  FlushChannel(p_ccb);
  // The outstanding command, then every queued one, fails in turn.
  do {
    // The first pass runs even with no command outstanding. Each later pass makes a queued command
    // the current one, because avdt_msg_cmd_fail takes no command argument and works on the
    // channel block.
    avdt_msg_cmd_fail(p_ccb, AVDT_ERR_CONNECT);
    p_ccb->p_curr_cmd = (BT_HDR*)GKI_dequeue(&p_ccb->cmd_q);
  } while (p_ccb->p_curr_cmd);
  // Streams are told last, after the failures of their commands have been reported.
  for (auto& s : avdt_cb.scb)
    if (s.allocated && s.p_ccb == p_ccb) avdt_scb_event(&s, AVDT_SCB_CC_CLOSE_EVT, nullptr);
}

void avdt_ccb_cmd_fail(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  // Without event data the failure counts as a timeout.
  avdt_msg_cmd_fail(p_ccb, p_data ? p_data->err_code : AVDT_ERR_TIMEOUT);
}

void avdt_ccb_free_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  if (p_ccb->p_curr_cmd) {
    GKI_freebuf(p_ccb->p_curr_cmd);
    p_ccb->p_curr_cmd = nullptr;
  }
}

void avdt_ccb_cong_state(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->cong = p_data->llcong;
}

// Runs when a response is overdue. With AVDT_RET_MAX at 1, the first timeout raises the count from
// 0 to 1 and fails the command at once; the next queued command then gets its turn.
void avdt_ccb_ret_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->ret_count++;
  if (p_ccb->ret_count >= AVDT_RET_MAX) {
    p_ccb->ret_count = 0;
    avdt_msg_cmd_fail(p_ccb, AVDT_ERR_TIMEOUT);
    avdt_ccb_snd_cmd(p_ccb, p_data);
    return;
  }
  if (!p_ccb->cong && !p_ccb->p_curr_msg && p_ccb->p_curr_cmd) {
    BT_HDR* p_msg = CopyBuf(p_ccb->p_curr_cmd);
    if (p_msg) avdt_msg_send(p_ccb, p_msg);
    // Started even when no copy could be made, so the next timeout still deals with the command.
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RET, avdt_cb.rcb.ret_tout);
  }
}

void avdt_ccb_snd_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  // A command that cannot be copied for its response is failed back to its
  // requester; the next one is tried.
  while (!p_ccb->cong && !p_ccb->p_curr_msg && !p_ccb->p_curr_cmd) {
    BT_HDR* p_msg = (BT_HDR*)GKI_dequeue(&p_ccb->cmd_q);
    if (!p_msg) return;
    // The copy stays behind as the outstanding command, for resending and for matching the
    // response, while the dequeued buffer goes to avdt_msg_send.
    p_ccb->p_curr_cmd = CopyBuf(p_msg);
    if (p_ccb->p_curr_cmd) {
      avdt_msg_send(p_ccb, p_msg);
      return;
    }
    AVDT_TRACE_ERROR("avdt_ccb_snd_cmd: no buffer to keep sig %d", p_msg->event);
    const UINT8 sig = (UINT8)p_msg->event;
    UINT8 handles[AVDT_NUM_SEPS];
    // A start or suspend keeps one handle per SEID behind the header, so its length is the count;
    // other signals keep a single one.
    const UINT8 n = (sig == AVDT_SIG_START || sig == AVDT_SIG_SUSPEND)
                        ? (p_msg->len > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : (UINT8)p_msg->len)
                        : 1;
    memcpy(handles, (UINT8*)(p_msg + 1), n);
    // Freed only after the signal and handles were taken out, since the failure report below needs
    // both.
    GKI_freebuf(p_msg);
    avdt_ccb_fail_sig(p_ccb, sig, handles, n, AVDT_ERR_BUSY);
  }
}

// Sends whatever the channel can take, in fixed order: the rest of a partly sent message, or else
// the queued answers and then the next command.
void avdt_ccb_snd_msg(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  if (p_ccb->cong) return;
  if (p_ccb->p_curr_msg) {
    avdt_msg_send(p_ccb, nullptr);
  } else {
    while (!p_ccb->cong) {
      BT_HDR* p_msg = (BT_HDR*)GKI_dequeue(&p_ccb->rsp_q);
      if (!p_msg) break;
      // A true result ends the loop and leaves the remaining answers queued.
      if (avdt_msg_send(p_ccb, p_msg)) break;
    }
    avdt_ccb_snd_cmd(p_ccb, p_data);
  }
}

void avdt_ccb_set_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  p_ccb->reconn = TRUE;
}

void avdt_ccb_clr_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  p_ccb->reconn = FALSE;
}

// Decides what a closed channel means: without the reconnect mark it is released, with it the
// channel is opened again and the block survives.
void avdt_ccb_chk_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  if (!p_ccb->reconn) {
    avdt_ccb_ll_closed(p_ccb, p_data);
    return;
  }
  p_ccb->reconn = FALSE;
  FlushChannel(p_ccb);
  // Only the outstanding command fails here. Unlike in avdt_ccb_clear_cmds, the queued ones stay
  // in cmd_q for the reopened channel.
  avdt_msg_cmd_fail(p_ccb, AVDT_ERR_CONNECT);
  avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, nullptr);
}

void avdt_ccb_chk_timer(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
  // The one timer entry also serves the retransmission timer, so the type is checked to avoid
  // stopping that one.
  if (p_ccb->timer_entry.event == BTU_TTYPE_AVDT_CCB_IDLE) btu_stop_timer(&p_ccb->timer_entry);
}

void avdt_ccb_set_conn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->p_conn_cback = p_data->connect.p_cback;
  BTM_SetSecurityLevel(TRUE, "", AVDT_SEC_SERVICE_SIG, p_data->connect.sec_mask, AVDT_PSM,
                       AVDT_SEC_PROTO, 0);
}

void avdt_ccb_set_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  // Without a new callback the one from the connect request stays and receives the disconnect
  // report.
  if (p_data && p_data->disconnect.p_cback) p_ccb->p_conn_cback = p_data->disconnect.p_cback;
}

// Commands fail and streams are told before the close is requested, while the block is still in
// place.
void avdt_ccb_do_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  avdt_ccb_clear_cmds(p_ccb, p_data);
  avdt_ccb_chan_close(p_ccb, p_data);
}

void avdt_ccb_ll_closed(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  avdt_ccb_clear_cmds(p_ccb, p_data);
  tAVDT_CTRL_CBACK* cb = p_ccb->p_conn_cback ? p_ccb->p_conn_cback : avdt_cb.p_conn_cback;
  // Callback and address are taken out beforehand because avdt_ccb_dealloc gives the block up. The
  // callback runs last, when the block is already free for a new connection.
  BD_ADDR addr;
  memcpy(addr, p_ccb->peer_addr, BD_ADDR_LEN);
  avdt_ccb_dealloc(p_ccb, nullptr);
  if (cb) {
    tAVDT_CTRL msg;
    memset(&msg, 0, sizeof(msg));
    cb(0, addr, AVDT_DISCONNECT_IND_EVT, &msg);
  }
}

void avdt_ccb_ll_opened(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->ll_opened = TRUE;
  // A channel without a callback of its own, such as one the peer opened, falls back to the
  // layer-wide one.
  if (!p_ccb->p_conn_cback) p_ccb->p_conn_cback = avdt_cb.p_conn_cback;
  if (!p_ccb->p_conn_cback) return;
  tAVDT_CTRL msg;
  memset(&msg, 0, sizeof(msg));
  // LL_OPEN_EVT carries who opened the channel; a connect request on an
  // open channel carries nothing of the kind.
  if (avdt_ccb_curr_evt == AVDT_CCB_LL_OPEN_EVT && p_data) msg.err_param = p_data->bytes[1];
  p_ccb->p_conn_cback(0, p_ccb->peer_addr, AVDT_CONNECT_IND_EVT, &msg);
}
