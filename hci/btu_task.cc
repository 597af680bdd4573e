// Stack task: routes every buffer posted to it by message class, runs the
// 1-second and quick stack timer lists, and hands profile work on.
#include <string.h>

#include <atomic>

#include "hci_ext.h"
#include "hci_int.h"

tBTU_CB btu_cb;

#define BTU_HCI_RCV_MBOX TASK_MBOX_0
#define BTA_MBOX TASK_MBOX_2
#define BTU_TIMER_EVT TIMER_0_EVT_MASK
#define BTU_QUICK_TIMER_EVT TIMER_2_EVT_MASK
#define BTA_TIMER_EVT TIMER_1_EVT_MASK
#define BTU_TASK_READY_EVT TASK_MBOX_0_EVT_MASK
#define APPL_START_EVT APPL_EVT_0

void QRE_Init(void) {
  memset(&btu_cb, 0, sizeof btu_cb);
  for (auto& c : btu_cb.hci_cmd_cb) {
    GKI_init_q(&c.cmd_xmit_q);
    GKI_init_q(&c.cmd_cmpl_q);
    GKI_init_timer_list_entry(&c.cmd_cmpl_timer);
    c.cmd_window = 1;
  }
  GKI_init_timer_list(&btu_cb.timer_queue);
  GKI_init_timer_list(&btu_cb.quick_timer_queue);
  btu_cb.trace_level = 2;
  btu_cb.hcit_acl_pkt_size = BTU_DEFAULT_ACL_PKT_SIZE;
  btu_cb.hcit_acl_data_size = BTU_DEFAULT_ACL_PKT_SIZE - 4;
}

namespace {
// Registered from the task that enables a layer, read by the stack task.
constexpr int kPoolRoomCbacks = 4;
std::atomic<tBTU_POOL_ROOM_CBACK*> pool_room_cbacks[kPoolRoomCbacks];
std::atomic<tBTU_POOL_ROOM_CBACK*> pool_short_cbacks[kPoolRoomCbacks];

void register_cback(std::atomic<tBTU_POOL_ROOM_CBACK*> (&list)[kPoolRoomCbacks],
                    tBTU_POOL_ROOM_CBACK* p_cb, const char* what) {
  for (auto& c : list) {
    tBTU_POOL_ROOM_CBACK* none = nullptr;
    if (c.load() == p_cb || c.compare_exchange_strong(none, p_cb)) return;
  }
  HCI_TRACE_ERROR("%s: no room", what);
}
}  // namespace

void btu_register_pool_room_cback(tBTU_POOL_ROOM_CBACK* p_cb) {
  register_cback(pool_room_cbacks, p_cb, "btu_register_pool_room_cback");
}

void btu_register_pool_short_cback(tBTU_POOL_ROOM_CBACK* p_cb) {
  register_cback(pool_short_cbacks, p_cb, "btu_register_pool_short_cback");
}

void btu_pool_short_now(void) {
  if (GKI_get_taskid() != BTU_TASK) {
    GKI_send_event(BTU_TASK, BTU_POOL_SHORT_EVT);
    return;
  }
  for (auto& c : pool_short_cbacks)
    if (tBTU_POOL_ROOM_CBACK* cb = c.load()) cb();
}

void btu_init_core(void) {
  GKI_set_pool_tx_room(HCI_ACL_POOL_ID, BTU_TASK, BTU_POOL_ROOM_EVT);
  GKI_set_pool_tx_short(HCI_ACL_POOL_ID, BTU_POOL_SHORT_EVT);
  // Commands, their copies, received packets, stack work and timer messages
  // keep a few buffers of each public pool that data cannot take.
  static const UINT16 kCtrlReserve[] = {6, 3, 6, 6, 2};
  for (UINT8 id = 0; id < sizeof kCtrlReserve / sizeof kCtrlReserve[0]; id++)
    GKI_set_pool_reserve(id, kCtrlReserve[id]);
  btm_init();
  l2c_init();
  amp_init();
  sdp_init();
  btm_discovery_db_init();
}

BOOLEAN btu_off_stack_task(void) {
  return __atomic_load_n(&btu_cb.task_running, __ATOMIC_ACQUIRE) && GKI_get_taskid() != BTU_TASK;
}

// The transport task reads it for every packet it writes while the stack task
// may set it anew (a controller reset's Read Buffer Size).
UINT16 BTU_AclPktSize(void) {
  return __atomic_load_n(&btu_cb.hcit_acl_pkt_size, __ATOMIC_RELAXED);
}

UINT8 BTU_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) btu_cb.trace_level = new_level;
  return btu_cb.trace_level;
}

void btu_uipc_rx_cback(BT_HDR* p_msg) {
  HCI_TRACE_DEBUG("btu_uipc_rx_cback event 0x%x, len %d, offset %d", p_msg->event, p_msg->len,
                  p_msg->offset);
  GKI_send_msg(BTU_TASK, BTU_HCI_RCV_MBOX, p_msg);
}

// ---- Routing ----

// True when the handler took the buffer.
static bool route_mbox0(BT_HDR* p_msg) {
  UINT16 cls = p_msg->event & BT_EVT_MASK;
  switch (cls) {
    case BT_EVT_TO_BTU_HCI_EVT:
      btu_hcif_process_event((UINT8)(p_msg->event & BT_SUB_EVT_MASK), p_msg);
      return false;
    case BT_EVT_TO_BTU_HCI_ACL:
      l2c_rcv_acl_data(p_msg);
      return true;
    case BT_EVT_TO_BTU_HCI_SCO:
      btm_route_sco_data(p_msg);
      return true;
    case BT_EVT_TO_BTU_HCI_CMD:
      btu_hcif_send_cmd((UINT8)(p_msg->event & BT_SUB_EVT_MASK), p_msg);
      return true;
    case BT_EVT_TO_BTU_L2C_SEG_XMIT:
      l2c_link_segments_xmitted(p_msg);
      return true;
    case BT_EVT_TO_BTU_HCIT_ERR:
      btm_report_device_status(1 /* down */);
      return false;
    case BT_EVT_TO_BTU_SP_EVT:
      port_process_stack_work(p_msg);
      return false;
    case BT_EVT_TO_OBX_CL_MSG:
      obx_cl_proc_evt(p_msg + 1);
      return false;
    case BT_EVT_TO_OBX_SR_MSG:
      obx_sr_proc_evt(p_msg + 1);
      return false;
    case BT_EVT_TO_OBX_CL_L2C_MSG:
      obx_cl_proc_l2c_evt(p_msg + 1);
      return false;
    case BT_EVT_TO_OBX_SR_L2C_MSG:
      obx_sr_proc_l2c_evt(p_msg + 1);
      return false;
    case BT_EVT_TO_SAP_MSG:
      sap_proc_btu_event(p_msg);
      return false;
    case BT_EVT_TO_START_TIMER:
      GKI_start_timer(TIMER_0, GKI_SECS_TO_TICKS(1), TRUE);
      return false;
    case BT_EVT_TO_START_QUICK_TIMER:
      GKI_start_timer(TIMER_2, 1, TRUE);
      return false;
    case BT_EVT_TO_BPP_PR_CMDS:
      bpp_pr_proc_event(p_msg);
      return false;
    case BT_EVT_TO_BPP_SND_CMDS:
      bpp_snd_proc_event(p_msg);
      return false;
    case BT_EVT_TO_BIP_CMDS:
      bip_proc_btu_event(p_msg);
      return false;
    default:
      break;
  }
  for (UINT8 i = 0; i < BTU_MAX_REG_EVENT; i++) {
    tBTU_EVENT_REG& r = btu_cb.event_reg[i];
    if (r.event_cb && r.event_range == cls) {
      r.event_cb(p_msg, (UINT8)(i + 1), cls);
      return true;
    }
  }
  return false;
}

static void btu_timer_expired(TIMER_LIST_ENT* p_tle) {
  UINT16 type = p_tle->event;
  switch (type) {
    case BTU_TTYPE_BTM_DEV_CTL:
      btm_dev_timeout(p_tle);
      return;
    case BTU_TTYPE_L2CAP_LINK:
    case BTU_TTYPE_L2CAP_CHNL:
    case BTU_TTYPE_L2CAP_HOLD:
    case BTU_TTYPE_L2CAP_FCR_ACK:
    case BTU_TTYPE_L2CAP_INFO:
      l2c_process_timeout(p_tle);
      return;
    case BTU_TTYPE_SDP:
      sdp_conn_timeout((void*)(uintptr_t)p_tle->param);
      return;
    case BTU_TTYPE_BTM_SCO:
      btm_discovery_timeout();
      return;
    case BTU_TTYPE_BTM_ACL:
      btm_acl_timeout(p_tle);
      return;
    case BTU_TTYPE_BTM_RMT_NAME:
      btm_inq_rmt_name_failed();
      return;
    case BTU_TTYPE_RFCOMM_MFC:
    case BTU_TTYPE_RFCOMM_PORT:
      rfcomm_process_timeout(p_tle);
      return;
    case BTU_TTYPE_USER_FUNC:
      // The handler sits in the entry's callback field: a 32-bit parameter
      // word cannot hold a function pointer on this platform.
      if (p_tle->p_cback) p_tle->p_cback(p_tle);
      return;
    case BTU_TTYPE_BNEP:
      bnep_process_timeout(p_tle);
      return;
    case BTU_TTYPE_OBX_CLIENT_TO:
      obx_cl_timeout(p_tle);
      return;
    case BTU_TTYPE_OBX_SERVER_TO:
      obx_sr_timeout(p_tle);
      return;
    case BTU_TTYPE_OBX_SVR_SESS_TO:
      obx_sr_sess_timeout(p_tle);
      return;
    case 61:
    case 62:
    case 63:
    case 64:
      avdt_process_timeout(p_tle);
      return;
    case BTU_TTYPE_HID_HOST_REPAGE_TO:
      hidh_proc_repage_timeout(p_tle);
      return;
    case BTU_TTYPE_SAP_TO:
      sap_process_timeout(p_tle);
      return;
    case 80:
    case 81:
    case 82:
    case 83:
      btu_hcif_cmd_timeout((UINT8)(type - 80));
      return;
    case BTU_TTYPE_BTM_AMP:
      btm_amp_timeout(p_tle);
      return;
    case 88:
    case 89:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
      amp_manager_timeout(p_tle);
      return;
    default:
      break;
  }
  for (auto& r : btu_cb.timer_reg) {
    if (r.p_tle == p_tle && r.timer_cb) {
      r.timer_cb(p_tle);
      return;
    }
  }
}

static void btu_process_timer_evt(void) {
  GKI_disable();
  GKI_update_timer_list(&btu_cb.timer_queue, 1);
  GKI_enable();
  for (;;) {
    GKI_disable();
    TIMER_LIST_ENT* p = btu_cb.timer_queue.p_first;
    if (p == nullptr) {
      GKI_enable();
      GKI_stop_timer(TIMER_0);
      return;
    }
    if (p->ticks != 0) {
      GKI_enable();
      return;
    }
    GKI_remove_from_timer_list(&btu_cb.timer_queue, p);
    GKI_enable();
    btu_timer_expired(p);
  }
}

void process_quick_timer_evt(TIMER_LIST_Q* p_tlq) {
  GKI_disable();
  GKI_update_timer_list(p_tlq, 1);
  for (;;) {
    TIMER_LIST_ENT* p = p_tlq->p_first;
    if (p == nullptr || p->ticks != 0) break;
    GKI_remove_from_timer_list(p_tlq, p);
    GKI_enable();
    switch (p->event) {
      case BTU_TTYPE_L2CAP_CHNL:
      case BTU_TTYPE_L2CAP_FCR_ACK:
        l2c_process_timeout(p);
        break;
      case BTU_TTYPE_HCILP:
        hcilp_do_allow_dev_sleep();
        break;
      case BTU_TTYPE_BTU_CMD_RETRY:
        btu_hcif_send_cmd((UINT8)p->param, nullptr);
        break;
      default:
        break;
    }
    GKI_disable();
  }
  GKI_enable();
}

void btu_process_quick_timer_evt(void) {
  process_quick_timer_evt(&btu_cb.quick_timer_queue);
  GKI_disable();
  bool empty = btu_cb.quick_timer_queue.p_first == nullptr;
  GKI_enable();
  if (empty) GKI_stop_timer(TIMER_2);
}

void btu_handle_events(UINT16 event) {
  if (event & TASK_MBOX_0_EVT_MASK) {
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(BTU_HCI_RCV_MBOX)) {
      if (!route_mbox0(p)) GKI_freebuf(p);
    }
  }
  if (event & BTU_TIMER_EVT) btu_process_timer_evt();
  if (event & BTU_QUICK_TIMER_EVT) btu_process_quick_timer_evt();
  if (event & TASK_MBOX_2_EVT_MASK) {
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(BTA_MBOX)) bta_sys_event(p);
  }
  if (event & BTA_TIMER_EVT) bta_sys_timer_update();
  // Parked data leaves the pool first, so the room that makes follows.
  if (event & BTU_POOL_SHORT_EVT) {
    for (auto& c : pool_short_cbacks)
      if (tBTU_POOL_ROOM_CBACK* cb = c.load()) cb();
  }
  if (event & BTU_POOL_ROOM_EVT) {
    for (auto& c : pool_room_cbacks)
      if (tBTU_POOL_ROOM_CBACK* cb = c.load()) cb();
  }
}

void btu_task(UINT32) {
  GKI_wait(0xFFFF, 0);
  btu_init_core();
  QRE_InitStack();
  bta_sys_init();
  // From here other threads hand their work to this task's mailboxes; the
  // application task starts only then.
  __atomic_store_n(&btu_cb.task_running, 1, __ATOMIC_RELEASE);
  GKI_send_event(APPL_TASK, APPL_START_EVT);
  QRE_InitTraceLevels();
  for (;;) {
    UINT16 event = GKI_wait(0xFFFF, 0);
    btu_handle_events(event);
    if (event & GKI_SHUTDOWN_EVT) break;
  }
  __atomic_store_n(&btu_cb.task_running, 0, __ATOMIC_RELEASE);
}

// ---- Stack timers ----

static void start_on_list(TIMER_LIST_Q* q, TIMER_LIST_ENT* p_tle, UINT16 type, INT32 ticks,
                          UINT8 task_timer, INT32 timer_ticks, UINT16 start_class) {
  GKI_disable();
  bool was_empty = q->p_first == nullptr;
  GKI_remove_from_timer_list(q, p_tle);
  p_tle->event = type;
  p_tle->ticks = ticks;
  GKI_add_to_timer_list(q, p_tle);
  GKI_enable();
  if (!was_empty) return;
  if (GKI_get_taskid() == BTU_TASK) {
    GKI_start_timer(task_timer, timer_ticks, TRUE);
  } else if (BT_HDR* p = (BT_HDR*)GKI_getbuf_ctrl(BT_HDR_SIZE)) {
    p->event = start_class;
    p->len = p->offset = p->layer_specific = 0;
    GKI_send_msg(BTU_TASK, BTU_HCI_RCV_MBOX, p);
  }
}

static void stop_on_list(TIMER_LIST_Q* q, TIMER_LIST_ENT* p_tle, UINT8 task_timer) {
  GKI_disable();
  GKI_remove_from_timer_list(q, p_tle);
  bool empty = q->p_first == nullptr;
  GKI_enable();
  if (empty && GKI_get_taskid() == BTU_TASK) GKI_stop_timer(task_timer);
}

void btu_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout) {
  start_on_list(&btu_cb.timer_queue, p_tle, type, (INT32)timeout, TIMER_0, GKI_SECS_TO_TICKS(1),
                BT_EVT_TO_START_TIMER);
}

void btu_stop_timer(TIMER_LIST_ENT* p_tle) {
  stop_on_list(&btu_cb.timer_queue, p_tle, TIMER_0);
}

UINT32 btu_remaining_time(TIMER_LIST_ENT* p_tle) {
  GKI_disable();
  UINT32 r = GKI_get_remaining_ticks(&btu_cb.timer_queue, p_tle);
  GKI_enable();
  return r;
}

void btu_start_quick_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 ticks) {
  start_on_list(&btu_cb.quick_timer_queue, p_tle, type, (INT32)ticks, TIMER_2, 1,
                BT_EVT_TO_START_QUICK_TIMER);
}

void btu_stop_quick_timer(TIMER_LIST_ENT* p_tle) {
  stop_on_list(&btu_cb.quick_timer_queue, p_tle, TIMER_2);
}

void btu_clear_block(void* p_block, UINT32 len) {
  GKI_disable();
  GKI_remove_block_from_timer_list(&btu_cb.timer_queue, p_block, len);
  GKI_remove_block_from_timer_list(&btu_cb.quick_timer_queue, p_block, len);
  memset(p_block, 0, len);
  GKI_enable();
}

void btu_register_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout,
                        tBTU_TIMER_CALLBACK* p_cb) {
  tBTU_TIMER_REG* slot = nullptr;
  for (auto& r : btu_cb.timer_reg)
    if (r.p_tle == p_tle) slot = &r;
  if (!slot) {
    for (auto& r : btu_cb.timer_reg) {
      if (r.p_tle == nullptr) {
        slot = &r;
        break;
      }
    }
  }
  if (!slot) return;
  slot->p_tle = p_tle;
  slot->timer_cb = p_cb;
  btu_start_timer(p_tle, type, timeout);
}

void btu_deregister_timer(TIMER_LIST_ENT* p_tle) {
  for (auto& r : btu_cb.timer_reg) {
    if (r.p_tle == p_tle) {
      btu_stop_timer(p_tle);
      r.p_tle = nullptr;
      r.timer_cb = nullptr;
    }
  }
}

void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK* p_cb) {
  if (p_cb == nullptr) {
    for (auto& r : btu_cb.event_reg) {
      if (r.event_range == range) {
        r.event_range = 0;
        r.event_cb = nullptr;
      }
    }
    return;
  }
  for (auto& r : btu_cb.event_reg) {
    if (r.event_cb && r.event_range == range) {
      r.event_cb = p_cb;
      return;
    }
  }
  for (auto& r : btu_cb.event_reg) {
    if (r.event_cb == nullptr) {
      r.event_range = range;
      r.event_cb = p_cb;
      return;
    }
  }
}

void btu_deregister_event_range(UINT16 range) {
  btu_register_event_range(range, nullptr);
}

void btu_check_bt_sleep(void) {
  tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[0];
  if (!GKI_queue_is_empty(&c.cmd_xmit_q) || !GKI_queue_is_empty(&c.cmd_cmpl_q)) return;
  if (l2c_link_free_acl_bufs() != l2c_link_total_acl_bufs()) return;
  BT_HDR* p = (BT_HDR*)GKI_getbuf_ctrl(BT_HDR_SIZE);
  if (!p) return;
  p->event = 0x5006;
  p->len = p->offset = p->layer_specific = 0;
  GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
}
