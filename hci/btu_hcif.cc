// HCI command queue (credits, copies awaiting completion, the 8 s timeout)
// and the dispatch of every HCI event to the layer that owns it. Each event
// is checked against its parameter length before any handler sees it.
#include <string.h>

#include "hci_ext.h"
#include "hci_int.h"
#include "hcimsgs.h"
#include "plat_log.h"

#define HCI_RESET 0x0C03
#define HCI_HOST_NUM_PACKETS_DONE 0x0C35
#define HCI_NOP 0x0000
#define HCI_GRP_VENDOR_SPECIFIC 0xFC00
#define HCI_ERR_UNSPECIFIED 0x1F
#define CMD_POOL_ID GKI_POOL_ID_2
#define VSC_CBACK_LEN ((UINT16)sizeof(void*))  // the callback in front of the packet
#define BTM_DEV_STATUS_DOWN 1
#define BTM_DEV_STATUS_CMD_TOUT 2

static bool is_vsc(UINT16 op) {
  return (op & HCI_GRP_VENDOR_SPECIFIC) == HCI_GRP_VENDOR_SPECIFIC;
}
static UINT8* cmd_pkt(BT_HDR* p) {
  return (UINT8*)(p + 1) + p->offset;
}
static UINT16 cmd_opcode(BT_HDR* p) {
  return hci_le16(cmd_pkt(p));
}

// The sender's callback stored in front of a vendor-specific packet.
static void* vsc_cback(BT_HDR* p) {
  if (p->offset < VSC_CBACK_LEN) return nullptr;
  void* cb;
  memcpy(&cb, (UINT8*)(p + 1), sizeof cb);
  return cb;
}

// Queued commands without a credit, and nothing outstanding whose answer
// would bring one: only the timeout can let them out.
static bool starved(tBTU_HCI_CMD_CTRL& c) {
  return c.cmd_window == 0 && !GKI_queue_is_empty(&c.cmd_xmit_q) &&
         GKI_queue_is_empty(&c.cmd_cmpl_q);
}

static void restart_timer(UINT8 id) {
  tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[id];
  if (GKI_queue_is_empty(&c.cmd_cmpl_q) && !starved(c))
    btu_stop_timer(&c.cmd_cmpl_timer);
  else
    btu_start_timer(&c.cmd_cmpl_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + id), BTU_CMD_CMPL_TIMEOUT);
}

static bool waiting_for_reset(UINT8 id) {
  return id == 0 ? btm_get_device_state() == 0 : btm_get_amp_ctrl_state() == 1;
}

void btu_hcif_send_cmd(UINT8 id, BT_HDR* p_buf) {
  if (id >= BTU_MAX_LOCAL_CTRLS) {
    if (p_buf) GKI_freebuf(p_buf);
    return;
  }
  // The queue and its credits are the stack task's alone: a command built
  // on another thread (a framework call) goes over to it. Touched from two
  // threads at once, a credit is lost or a command is queued just after the
  // completion that would have sent it, and HCI goes silent.
  if (btu_off_stack_task()) {
    if (p_buf) {
      p_buf->event = (UINT16)(BT_EVT_TO_BTU_HCI_CMD | id);
      GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_buf);
    }
    return;
  }
  tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[id];
  if (p_buf && !GKI_queue_is_empty(&c.cmd_xmit_q)) {
    GKI_enqueue(&c.cmd_xmit_q, p_buf);
    p_buf = nullptr;
  }
  if (c.cmd_window == 0 && waiting_for_reset(id)) c.cmd_window = (UINT16)(c.cmd_xmit_q.count + 1);

  while (c.cmd_window != 0) {
    if (!p_buf) p_buf = (BT_HDR*)GKI_dequeue(&c.cmd_xmit_q);
    if (!p_buf) break;
    UINT8 r = btu_hcif_consolidate_gps(id, &p_buf);
    if (r == 1) break;  // stop: the command waits
    if (r == 0) continue;
    UINT16 op = cmd_opcode(p_buf);
    if (op != HCI_RESET && op != HCI_HOST_NUM_PACKETS_DONE) {
      BT_HDR* copy = (BT_HDR*)GKI_getpoolbuf_ctrl(CMD_POOL_ID);
      if (copy == nullptr) {
        // No copy means no completion callback and no timeout answer: the
        // command waits on the queue and is tried again each tick until a
        // copy buffer is free (pool-2 buffers are freed by every layer, and
        // with nothing outstanding no completion would come to retry it).
        GKI_enqueue_head(&c.cmd_xmit_q, p_buf);
        p_buf = nullptr;
        HCI_TRACE_WARNING("btu_hcif_send_cmd: no buffer for the copy of 0x%04x; held", op);
        c.cmd_retry_timer.param = id;
        btu_start_quick_timer(&c.cmd_retry_timer, BTU_TTYPE_BTU_CMD_RETRY, BTU_CMD_RETRY_TICKS);
        break;
      }
      memcpy(copy, p_buf, BT_HDR_SIZE);
      UINT16 start = is_vsc(op) ? 0 : p_buf->offset;
      memcpy((UINT8*)(copy + 1) + start, (UINT8*)(p_buf + 1) + start,
             (size_t)(p_buf->offset - start) + p_buf->len);
      GKI_enqueue(&c.cmd_cmpl_q, copy);
      btu_start_timer(&c.cmd_cmpl_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + id),
                      BTU_CMD_CMPL_TIMEOUT);
    }
    c.cmd_window--;
    qre_hcisu_send(p_buf, (UINT16)(BT_EVT_TO_LM_HCI_CMD + id));
    p_buf = nullptr;
  }
  if (p_buf) GKI_enqueue(&c.cmd_xmit_q, p_buf);
  if (starved(c) && !c.cmd_cmpl_timer.in_use)
    btu_start_timer(&c.cmd_cmpl_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + id), BTU_CMD_CMPL_TIMEOUT);
  if (id == 0) btu_check_bt_sleep();
}

static void free_copy(BT_HDR* p) {
  GKI_freebuf(p);
}

void btu_hcif_command_complete_evt(UINT8 id, const UINT8* p, UINT16 evt_len) {
  if (evt_len < 3) return;
  tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[id];
  c.cmd_window = p[0];
  UINT16 op = hci_le16(p + 1);
  void* cb = nullptr;
  if (op != HCI_HOST_NUM_PACKETS_DONE && op != HCI_RESET && op != HCI_NOP) {
    for (BT_HDR* q = (BT_HDR*)GKI_getfirst(&c.cmd_cmpl_q); q; q = (BT_HDR*)GKI_getnext(q)) {
      if (cmd_opcode(q) == op) {
        GKI_remove_from_queue(&c.cmd_cmpl_q, q);
        if (is_vsc(op)) cb = vsc_cback(q);
        free_copy(q);
        break;
      }
    }
    restart_timer(id);
  }
  btu_hcif_hdl_command_complete(op, (UINT8*)p + 3, (UINT16)(evt_len - 3), cb, id);
  btu_hcif_send_cmd(id, nullptr);
}

void btu_hcif_command_status_evt(UINT8 id, const UINT8* p, UINT16 evt_len) {
  if (evt_len < 4) return;
  tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[id];
  UINT8 status = p[0];
  c.cmd_window = p[1];
  UINT16 op = hci_le16(p + 2);
  if (op == HCI_HOST_NUM_PACKETS_DONE || op == HCI_RESET || op == HCI_NOP) {
    btu_hcif_hdl_command_status(op, status, nullptr, nullptr, id);
  } else {
    // Matched by opcode like Command Complete, so a stray status never
    // takes another command's copy (and its callback) away.
    BT_HDR* match = nullptr;
    for (BT_HDR* q = (BT_HDR*)GKI_getfirst(&c.cmd_cmpl_q); q; q = (BT_HDR*)GKI_getnext(q)) {
      if (cmd_opcode(q) == op) {
        match = q;
        break;
      }
    }
    if (match == nullptr) {
      BT_HDR* head = (BT_HDR*)GKI_getfirst(&c.cmd_cmpl_q);
      HCI_TRACE_WARNING("Event mismatch opcode=%X cmd opcode=%X", op, head ? cmd_opcode(head) : 0);
      btu_hcif_hdl_command_status(op, status, nullptr, nullptr, id);
    } else {
      GKI_remove_from_queue(&c.cmd_cmpl_q, match);
      restart_timer(id);
      UINT8* params = cmd_pkt(match) + 2;  // length byte first
      btu_hcif_hdl_command_status(op, status, params, is_vsc(op) ? vsc_cback(match) : nullptr, id);
      free_copy(match);
    }
  }
  btu_hcif_send_cmd(id, nullptr);
}

static bool answered_by_status(UINT16 op) {
  switch (op) {
    case 0x0401:
    case 0x0405:
    case 0x0411:
    case 0x0413:
    case 0x0415:
    case 0x0419:
    case 0x041C:
    case 0x0428:
    case 0x0435:
    case 0x0436:
    case 0x0437:
    case 0x0438:
    case 0x0439:
    case 0x043A:
    case 0x043C:
    case 0x0801:
    case 0x0803:
    case 0x0804:
    case 0x0805:
    case 0x0806:
    case 0x0807:
    case 0x080B:
      return true;
    default:
      return false;
  }
}

void btu_hcif_cmd_timeout(UINT8 id) {
  if (id >= BTU_MAX_LOCAL_CTRLS) return;
  tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[id];
  c.cmd_window = 1;
  BT_HDR* copy = (BT_HDR*)GKI_dequeue(&c.cmd_cmpl_q);
  if (copy == nullptr) {
    HCI_TRACE_WARNING("Cmd timeout; no cmd in queue");
    btu_hcif_send_cmd(id, nullptr);  // the credit lets queued commands out
    return;
  }
  if (!GKI_queue_is_empty(&c.cmd_cmpl_q))
    btu_start_timer(&c.cmd_cmpl_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + id), BTU_CMD_CMPL_TIMEOUT);
  UINT16 op = cmd_opcode(copy);
  static const char kBar[] =
      "######################################################################";
  __android_log_write(ANDROID_LOG_ERROR, "KSTD", kBar);
  __android_log_write(ANDROID_LOG_ERROR, "KSTD", "#");
  __android_log_print(ANDROID_LOG_ERROR, "KSTD",
                      "# WARNING : BTU HCI(id=%d) command timeout. opcode=0x%x", id, op);
  __android_log_write(ANDROID_LOG_ERROR, "KSTD", "#");
  __android_log_write(ANDROID_LOG_ERROR, "KSTD", kBar);
  if (answered_by_status(op)) {
    btu_hcif_hdl_command_status(op, HCI_ERR_UNSPECIFIED, cmd_pkt(copy) + 2, nullptr, id);
  } else {
    UINT8 st = HCI_ERR_UNSPECIFIED;
    btu_hcif_hdl_command_complete(op, &st, 1, is_vsc(op) ? vsc_cback(copy) : nullptr, id);
  }
  free_copy(copy);
  btm_report_device_status(BTM_DEV_STATUS_CMD_TOUT);
  btu_hcif_send_cmd(id, nullptr);
}

void btu_hcif_flush_cmd_queue(void) {
  tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[0];
  c.cmd_window = 0;
  while (void* p = GKI_dequeue(&c.cmd_cmpl_q)) GKI_freebuf(p);
  while (void* p = GKI_dequeue(&c.cmd_xmit_q)) GKI_freebuf(p);
  btu_stop_timer(&c.cmd_cmpl_timer);
  btu_stop_quick_timer(&c.cmd_retry_timer);
}

void btu_hcif_send_host_rdy_for_data(void) {
  UINT16 num[20], handles[20];
  UINT8 n = l2c_link_pkts_rcvd(num, handles);
  if (n > 20) n = 20;
  if (n > 0) btsnd_hcic_host_num_xmitted_pkts(n, handles, num);
}
