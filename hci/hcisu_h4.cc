// H4 transport and the HCI task: packets to the controller with their type
// byte in one UART write (ACL segmented to the controller's size), and the
// receive state machine that assembles packets for the stack task.
#include <string.h>

#include <mutex>

#include "hci_ext.h"
#include "hci_int.h"
#include "trace_api.h"
#include "trace_gates.h"

tHCISU_H4_CB hcisu_h4_cb;
TIMER_LIST_Q hcisu_quick_timer_queue;

static void hcisu_h4_init(UINT8 rcv_task, UINT8 evt_task, UINT16 rcv_evt);
static UINT8 hcisu_h4_open(tHCISU_CFG* p_cfg);
static void hcisu_h4_close(void);
static UINT8 hcisu_h4_send(BT_HDR* p_msg);
static UINT32 hcisu_h4_handle_event(UINT16 evts);
static void hcisu_h4_recfg(UINT32 type, UINT8* p_params, tHCISU_CBACK* p_cback);

const tHCISU_IF hcisu_h4 = {hcisu_h4_init, hcisu_h4_open,         hcisu_h4_close,
                            hcisu_h4_send, hcisu_h4_handle_event, hcisu_h4_recfg};
tHCISU_CFG qre_hcisu_h4_cfg = {USERIAL_PORT_1, USERIAL_BAUD_115200,
                               USERIAL_DATABITS_8 | USERIAL_PARITY_NONE | USERIAL_STOPBITS_1, 0};
const tHCISU_IF* p_hcisu_if = &hcisu_h4;
tHCISU_CFG* p_hcisu_cfg = &qre_hcisu_h4_cfg;

enum { H4_TYPE_CMD = 1, H4_TYPE_ACL = 2, H4_TYPE_SCO = 3, H4_TYPE_EVT = 4, H4_TYPE_DIAG = 7 };
enum { ST_TYPE = 0, ST_HEADER, ST_SKIP_HEADER, ST_PAYLOAD, ST_DISCARD };
#define H4_DIAG_LEN 63
#define HCISU_PORT_OPEN 2

#define HCISU_CTRL_RECFG 0x5001
#define HCISU_CTRL_BAUD 0x5002
#define HCISU_CTRL_LP_ENABLE 0x5003
#define HCISU_CTRL_LP_DISABLE 0x5004
#define HCISU_CTRL_APP_SLEEPING 0x5005
#define HCISU_CTRL_ALLOW_SLEEP 0x5006
#define HCISU_CTRL_WAKE_HOST 0x5007
#define HCISU_CTRL_START_QTIMER 0x500A
#define HCISU_CTRL_USERIAL_OP 0x5080

// Control request layouts after BT_HDR.
struct tHCISU_RECFG_REQ {
  UINT32 type;
  UINT8 params[14];
  UINT8 has_params;
  tHCISU_CBACK* p_cback;
};
struct tHCISU_BAUD_REQ {
  UINT8 baud;
  UINT32 clock;
  tHCISU_CBACK* p_cback;
};
struct tHCISU_LP_REQ {
  UINT8 has_params;
  UINT8 params[14];
  tHCISU_CBACK* p_cback;
};
struct tHCISU_OPER_REQ {
  tHCISU_CBACK* p_cback;
  UINT8 port;
  UINT8 op;
  UINT8 option;
};

// The receive machine runs on one thread at a time (the reader thread, or
// the HCI task when it is the event task or in discard mode). UART writes
// are whole packets, serialised: ACL goes out on the sender's thread, the
// rest from the HCI task. Neither lock is held while the global lock or a
// task's event lock is requested, and neither is requested under them
// except the event lock (a post to the stack task).
static std::mutex h4_rx_mu;
static std::mutex h4_tx_mu;

static UINT8 port_state(void) {
  return __atomic_load_n(&hcisu_h4_cb.port_state, __ATOMIC_ACQUIRE);
}
static void set_port_state(UINT8 st) {
  std::lock_guard<std::mutex> g(h4_tx_mu);
  __atomic_store_n(&hcisu_h4_cb.port_state, st, __ATOMIC_RELEASE);
}

static UINT8* h4_data(BT_HDR* p) {
  return (UINT8*)(p + 1) + p->offset;
}

// ---- Sending ----

static void hcisu_h4_send_msg_now(BT_HDR* p_msg);

// ACL goes to the UART on the sender's thread (the stack task, as it
// answers a completed-packets event), not through the HCI task's mailbox.
static bool hcisu_send_direct(BT_HDR* p_msg) {
  if (p_hcisu_if != &hcisu_h4 || !p_hcisu_cfg || port_state() != HCISU_PORT_OPEN) return false;
  hcisu_h4_send_msg_now(p_msg);
  return true;
}

void qre_hcisu_send(BT_HDR* p_msg, UINT16 event) {
  p_msg->event = event;
  switch (event & BT_EVT_MASK) {
    case BT_EVT_TO_LM_HCI_CMD:
      DispHciCmd(p_msg);
      break;
    case BT_EVT_TO_LM_HCI_ACL:
      DispL2CCmd(p_msg, FALSE);
      // ACL for the UART is recorded piece by piece as it is written.
      if (event & BT_SUB_EVT_MASK) DispHciAclData(p_msg, FALSE);
      break;
    case BT_EVT_TO_LM_HCI_SCO:
      DispHciScoData(p_msg, FALSE);
      break;
    default:
      break;
  }
  UINT8 id = event & BT_SUB_EVT_MASK;
  if (id == 0) {
    if ((event & BT_EVT_MASK) == BT_EVT_TO_LM_HCI_ACL && hcisu_send_direct(p_msg)) return;
    GKI_send_msg(HCI_TASK, TASK_MBOX_2, p_msg);
  } else {
    p_msg->event = event & BT_EVT_MASK;
    hcisu_amp_send(id, p_msg);
  }
}

static void h4_write(BT_HDR* p_msg, UINT8 type, UINT16 len) {
  // Recorded under h4_tx_mu, so the capture holds the pieces in UART order.
  if (type == H4_TYPE_ACL) DispHciAclData(p_msg, FALSE);
  UINT8* p = h4_data(p_msg) - 1;
  *p = type;
  UINT16 n = USERIAL_Write(hcisu_h4_cb.port, p, (UINT16)(len + 1));
  if (n != len + 1) HCI_TRACE_ERROR("HCIS: short UART write %d of %d", n, len + 1);
}

// Writes the packet (in pieces of the controller's size); true when the
// buffer goes back to the stack task for its remaining pieces. Under
// h4_tx_mu, so the pieces of one packet follow each other on the UART.
static bool h4_write_packet(BT_HDR* p_msg, UINT8 type) {
  bool discard = hcisu_h4_cb.flags & HCISU_FLAG_DISCARD;
  UINT16 pkt_size = BTU_AclPktSize();
  if (type == H4_TYPE_ACL && p_msg->len > pkt_size && pkt_size > 4) {
    UINT16 data_size = pkt_size - 4;
    UINT8* p = h4_data(p_msg);
    UINT16 handle = (UINT16)((hci_le16(p) & 0xCFFF) | 0x1000);
    // The first piece's header announces that piece only, or the
    // controller would take the next pieces as its payload.
    p[2] = (UINT8)data_size;
    p[3] = (UINT8)(data_size >> 8);
    while (p_msg->len > pkt_size) {
      if (!discard) {
        UINT16 ls = p_msg->layer_specific;
        h4_write(p_msg, H4_TYPE_ACL, pkt_size);
        p_msg->layer_specific = ls;
      }
      p_msg->offset += data_size;
      p_msg->len -= data_size;
      p = h4_data(p_msg);
      UINT16 seg = p_msg->len > pkt_size ? data_size : (UINT16)(p_msg->len - 4);
      p[0] = (UINT8)handle;
      p[1] = (UINT8)(handle >> 8);
      p[2] = (UINT8)seg;
      p[3] = (UINT8)(seg >> 8);
      if (p_msg->layer_specific != 0 && --p_msg->layer_specific == 0) return true;
    }
  }
  if (!discard) h4_write(p_msg, type, p_msg->len);
  return false;
}

static void hcisu_h4_send_msg_now(BT_HDR* p_msg) {
  HCILP_WakeupBTDevice();
  UINT8 type;
  switch (p_msg->event & BT_EVT_MASK) {
    case BT_EVT_TO_LM_HCI_CMD:
      type = H4_TYPE_CMD;
      break;
    case BT_EVT_TO_LM_HCI_ACL:
      type = H4_TYPE_ACL;
      break;
    case BT_EVT_TO_LM_HCI_SCO:
      type = H4_TYPE_SCO;
      break;
    case BT_EVT_TO_LM_DIAG:
      type = H4_TYPE_DIAG;
      break;
    default:
      type = 0;
      break;
  }
  bool more = false;
  {
    // A port closed meanwhile gets no more writes (its descriptor goes).
    std::lock_guard<std::mutex> g(h4_tx_mu);
    if (port_state() == HCISU_PORT_OPEN) more = h4_write_packet(p_msg, type);
  }
  if (more) {
    p_msg->event = BT_EVT_TO_BTU_L2C_SEG_XMIT;
    GKI_send_msg(hcisu_h4_cb.rcv_task, TASK_MBOX_0, p_msg);
  } else {
    GKI_freebuf(p_msg);
  }
  HCILP_IsTxDoneCplted(TRUE);
}

static UINT8 hcisu_h4_send(BT_HDR* p_msg) {
  hcisu_h4_send_msg_now(p_msg);
  return 1;
}

// ---- Receiving ----

static void h4_deliver(BT_HDR* p) {
  switch (p->event & BT_EVT_MASK) {
    case BT_EVT_TO_BTU_HCI_ACL:
      // Recorded as each piece came off the UART; here only decoded.
      DispHciAclDecode(p, TRUE);
      DispL2CCmd(p, TRUE);
      break;
    case BT_EVT_TO_BTU_HCI_EVT:
      DispHciEvt(p);
      break;
    case BT_EVT_TO_BTU_HCI_SCO:
      DispHciScoData(p, TRUE);
      break;
    default:
      break;
  }
  GKI_send_msg(hcisu_h4_cb.rcv_task, TASK_MBOX_0, p);
}

static UINT8 header_len(UINT8 type) {
  return type == H4_TYPE_ACL ? 4 : type == H4_TYPE_SCO ? 3 : 2;
}

// Pool data size of a receive buffer (what the packet plus its header must fit).
static UINT16 rcv_capacity(BT_HDR* p) {
  return GKI_get_buf_size(p);
}

// The received ACL packet's own header and where its payload starts in the
// buffer it is read into (a continuation's goes onto the packet it joins).
static UINT8 rx_acl_hdr[4];
static UINT16 rx_acl_at;

// The capture gets the ACL packet as it came off the UART, before it is
// joined to the one it continues.
static void record_rcvd_acl(BT_HDR* p) {
  UINT8* d = h4_data(p);
  UINT16 n = (UINT16)(p->len - rx_acl_at);
  if (rx_acl_at == 4 && memcmp(d, rx_acl_hdr, 4) == 0) {
    DispBtSnoopAclData(d, TRUE);
    return;
  }
  static UINT8 piece[4 + 65535];
  memcpy(piece, rx_acl_hdr, 4);
  memcpy(piece + 4, d + rx_acl_at, n);
  DispBtSnoopAclData(piece, TRUE);
}

static void complete_packet() {
  tHCISU_H4_CB& cb = hcisu_h4_cb;
  BT_HDR* p = cb.p_rcv_msg;
  cb.p_rcv_msg = nullptr;
  cb.rcv_state = ST_TYPE;
  if (cb.rcv_msg_type == H4_TYPE_DIAG) {
    DispLMDiagEvent(p);
    GKI_freebuf(p);
    return;
  }
  if (cb.rcv_msg_type == H4_TYPE_ACL) {
    record_rcvd_acl(p);
    if (!l2cap_link_chk_pkt_end()) return;
  }
  // Packets are joined here, ahead of the stack task: a link's half-joined
  // packet goes when this task sees the link go.
  constexpr UINT8 kDisconnectionComplete = 0x05;
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  if (cb.rcv_msg_type == H4_TYPE_EVT && p->len >= 6 && d[0] == kDisconnectionComplete && d[2] == 0)
    l2c_link_drop_rx((UINT16)((d[3] | d[4] << 8) & 0x0FFF));
  h4_deliver(p);
}

UINT16 hcisu_h4_receive_msg(void) {
  tHCISU_H4_CB& cb = hcisu_h4_cb;
  if (port_state() != HCISU_PORT_OPEN) return 0;
  UINT16 consumed = 0;
  UINT8 byte;
  while (USERIAL_Read(cb.port, &byte, 1) == 1) {
    consumed++;
    switch (cb.rcv_state) {
      case ST_TYPE: {
        UINT8 pool = 0xFF;
        UINT16 cls = 0;
        if (byte == H4_TYPE_EVT) {
          pool = HCI_EVT_POOL_ID;
          cls = BT_EVT_TO_BTU_HCI_EVT;
        } else if (byte == H4_TYPE_ACL) {
          pool = HCI_ACL_POOL_ID;
          cls = BT_EVT_TO_BTU_HCI_ACL;
        } else if (byte == H4_TYPE_SCO) {
          pool = HCI_SCO_POOL_ID;
          cls = BT_EVT_TO_BTU_HCI_SCO;
        } else if (byte == H4_TYPE_DIAG) {
          cb.rcv_msg_type = byte;
          cb.p_rcv_msg = (BT_HDR*)GKI_getbuf(H4_DIAG_LEN + BT_HDR_SIZE);
          cb.rcv_len = H4_DIAG_LEN;
          if (cb.p_rcv_msg) {
            cb.p_rcv_msg->event = cb.p_rcv_msg->offset = cb.p_rcv_msg->len = 0;
            cb.p_rcv_msg->layer_specific = 0;
            cb.rcv_state = ST_PAYLOAD;
          } else {
            cb.rcv_state = ST_DISCARD;
          }
          break;
        } else {
          HCI_TRACE_ERROR("[hcis] Unknown HCI message type drop this byte 0x%x", byte);
          break;
        }
        cb.rcv_msg_type = byte;
        cb.rcv_len = header_len(byte);
        cb.p_rcv_msg = (BT_HDR*)GKI_getpoolbuf_ctrl(pool);
        if (cb.p_rcv_msg) {
          cb.p_rcv_msg->event = cls;
          cb.p_rcv_msg->offset = 0;
          cb.p_rcv_msg->len = 0;
          cb.p_rcv_msg->layer_specific = 0;
          cb.rcv_state = ST_HEADER;
        } else {
          HCI_TRACE_ERROR("HCIS: Unable to allocate buffer for incoming HCI message.");
          cb.rcv_state = ST_SKIP_HEADER;
        }
        break;
      }
      case ST_HEADER: {
        BT_HDR* p = cb.p_rcv_msg;
        h4_data(p)[p->len++] = byte;
        if (--cb.rcv_len != 0) {
          cb.prev_byte = byte;
          break;
        }
        UINT16 len;
        if (cb.rcv_msg_type == H4_TYPE_ACL) {
          len = (UINT16)(cb.prev_byte + 256 * byte);
          memcpy(rx_acl_hdr, h4_data(p), 4);
          BT_HDR* cont = l2cap_link_chk_pkt_start(p);
          if (cont == nullptr) {
            // L2CAP dropped the packet (and its buffer): skip the payload.
            cb.p_rcv_msg = nullptr;
            cb.rcv_len = len;
            cb.rcv_state = len ? ST_DISCARD : ST_TYPE;
            break;
          }
          cb.p_rcv_msg = p = cont;
          rx_acl_at = p->len;
        } else {
          len = byte;
        }
        cb.rcv_len = len;
        if ((UINT32)header_len(cb.rcv_msg_type) + len + 8 > rcv_capacity(p) ||
            (UINT32)BT_HDR_SIZE + p->offset + p->len + len > rcv_capacity(p)) {
          GKI_freebuf(p);
          cb.p_rcv_msg = nullptr;
          HCI_TRACE_ERROR("HCIS: Invalid length for incoming HCI message.");
          cb.rcv_state = len ? ST_DISCARD : ST_TYPE;
        } else if (len == 0) {
          complete_packet();
        } else {
          cb.rcv_state = ST_PAYLOAD;
        }
        break;
      }
      case ST_SKIP_HEADER:
        if (--cb.rcv_len == 0) {
          UINT16 len = cb.rcv_msg_type == H4_TYPE_ACL ? (UINT16)(byte * 256 + cb.prev_byte) : byte;
          cb.rcv_len = len;
          cb.rcv_state = len ? ST_DISCARD : ST_TYPE;
        }
        cb.prev_byte = byte;
        break;
      case ST_PAYLOAD: {
        BT_HDR* p = cb.p_rcv_msg;
        UINT8* d = h4_data(p);
        d[p->len++] = byte;
        if (--cb.rcv_len > 0) {
          UINT16 n = USERIAL_Read(cb.port, d + p->len, cb.rcv_len);
          p->len += n;
          cb.rcv_len -= n;
          consumed += n;
        }
        if (cb.rcv_len == 0) complete_packet();
        break;
      }
      case ST_DISCARD:
      default:
        if (cb.rcv_len == 0 || --cb.rcv_len == 0) cb.rcv_state = ST_TYPE;
        break;
    }
  }
  return consumed;
}

// ---- Operation table ----

static void h4_rx(void) {
  std::lock_guard<std::mutex> g(h4_rx_mu);
  if (hcisu_h4_cb.flags & HCISU_FLAG_DISCARD) {
    UINT8 junk[64];
    while (USERIAL_Read(hcisu_h4_cb.port, junk, sizeof junk) > 0) {
    }
  } else {
    hcisu_h4_receive_msg();
  }
}

static void hcisu_serial_cback(UINT8, UINT8 evt, void*) {
  if (evt != USERIAL_RX_READY_EVT) return;
  if (hcisu_h4_cb.evt_task == HCISU_EVT_TASK_READER)
    h4_rx();
  else
    GKI_send_event(hcisu_h4_cb.evt_task, hcisu_h4_cb.rcv_evt);
}

static void hcisu_h4_init(UINT8 rcv_task, UINT8 evt_task, UINT16 rcv_evt) {
  if (hcisu_h4_cb.p_rcv_msg) GKI_freebuf(hcisu_h4_cb.p_rcv_msg);
  memset(&hcisu_h4_cb, 0, sizeof hcisu_h4_cb);
  hcisu_h4_cb.rcv_task = rcv_task;
  hcisu_h4_cb.evt_task = evt_task;
  hcisu_h4_cb.rcv_evt = rcv_evt;
}

static UINT8 hcisu_h4_open(tHCISU_CFG* p_cfg) {
  hcisu_h4_cb.port = p_cfg->port;
  hcisu_h4_cb.flags = p_cfg->flags;
  tUSERIAL_OPEN_CFG ocfg{};
  ocfg.fmt = p_cfg->fmt;
  ocfg.baud = p_cfg->baud;
  ocfg.fc = (p_cfg->flags & HCISU_FLAG_FLOW_CTRL) ? 1 : 0;
  // Open before the reader starts: its first bytes may come at once.
  set_port_state(HCISU_PORT_OPEN);
  if (!USERIAL_Open(p_cfg->port, &ocfg, hcisu_serial_cback)) {
    set_port_state(0);
    return 0;
  }
  return 1;
}

static void hcisu_h4_close(void) {}

static UINT32 hcisu_h4_handle_event(UINT16) {
  h4_rx();
  return 0;
}

static bool start_baud_change(UINT8 baud, UINT32 clock, tHCISU_CBACK* p_cback) {
  // A speed the port cannot run is refused before the controller hears of it.
  UINT8 code;
  if (!userial_baud_to_code(USERIAL_GetLineSpeed(baud), &code) || code != baud) return false;
  return HCIUTIL_UpdateBaudRate(baud, clock, p_cback);
}

static void hcisu_h4_recfg(UINT32 type, UINT8* p_params, tHCISU_CBACK* p_cback) {
  if (type == 0) {
    if (p_params == nullptr) {
      HCILP_Enable(nullptr, p_cback);
    } else if (p_params[1] == 0) {
      HCILP_Disable(p_cback);
    } else {
      p_params[0] = hcisu_h4_cb.port;
      HCILP_Enable(p_params, p_cback);
    }
    return;
  }
  if (type == 0x100 && p_params) {
    UINT32 clock = p_params[4] | p_params[5] << 8 | p_params[6] << 16 | (UINT32)p_params[7] << 24;
    if (start_baud_change(p_params[0], clock, p_cback)) return;
  }
  if (p_cback) p_cback(1);
}

// ---- HCI task ----

BOOLEAN qre_hcisu_init(void) {
  p_hcisu_if->init(BTU_TASK, HCISU_EVT_TASK_READER, APPL_EVT_0);
  return p_hcisu_if->open(p_hcisu_cfg) != 0;
}

static void hcisu_userial_op(tHCISU_OPER_REQ* r) {
  HCI_TRACE_EVENT("hcisu_userial_op( port: %d, op: %d, option: %d)", r->port, r->op, r->option);
  if (r->op == 1) {
    if (r->option == 1) {
      UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_OFF);
      UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, UPIO_ON);
    }
    set_port_state(0);
    USERIAL_Close(r->port);
  } else {
    HCI_APPL_TRACE_AT(TRACE_TYPE_WARNING, "hcisu_userial_op(): unknown op: %d", r->op);
  }
  if (r->p_cback) r->p_cback(1);
}

static void hcisu_ctrl(BT_HDR* p_msg) {
  void* body = p_msg + 1;
  switch (p_msg->event) {
    case HCISU_CTRL_RECFG: {
      auto* r = (tHCISU_RECFG_REQ*)body;
      if (p_hcisu_if && p_hcisu_if->recfg)
        p_hcisu_if->recfg(r->type, r->has_params ? r->params : nullptr, r->p_cback);
      break;
    }
    case HCISU_CTRL_BAUD: {
      auto* r = (tHCISU_BAUD_REQ*)body;
      if (!start_baud_change(r->baud, r->clock, r->p_cback) && r->p_cback) r->p_cback(1);
      break;
    }
    case HCISU_CTRL_LP_ENABLE: {
      auto* r = (tHCISU_LP_REQ*)body;
      HCILP_Enable(r->has_params ? r->params : nullptr, r->p_cback);
      break;
    }
    case HCISU_CTRL_LP_DISABLE:
      HCILP_Disable(*(tHCISU_CBACK**)body);
      break;
    case HCISU_CTRL_APP_SLEEPING:
      HCILP_AppSleeping();
      break;
    case HCISU_CTRL_ALLOW_SLEEP:
      HCILP_AllowBTDeviceSleep();
      break;
    case HCISU_CTRL_WAKE_HOST:
      HCILP_WakeupHost();
      break;
    case HCISU_CTRL_START_QTIMER:
      GKI_start_timer(TIMER_2, 1, TRUE);
      break;
    case HCISU_CTRL_USERIAL_OP:
      hcisu_userial_op((tHCISU_OPER_REQ*)body);
      break;
    default:
      break;
  }
}

void hcisu_handle_mbox_msg(BT_HDR* p_msg) {
  UINT16 cls = p_msg->event & BT_EVT_MASK;
  switch (cls) {
    case BT_EVT_TO_LM_HCI_CMD:
    case BT_EVT_TO_LM_HCI_ACL:
    case BT_EVT_TO_LM_HCI_SCO:
    case BT_EVT_TO_LM_DIAG: {
      UINT8 id = p_msg->event & BT_SUB_EVT_MASK;
      p_msg->event = cls;
      if (id != 0)
        hcisu_amp_send(id, p_msg);
      else if (p_hcisu_if && p_hcisu_cfg && port_state() == HCISU_PORT_OPEN)
        p_hcisu_if->send(p_msg);
      else
        GKI_freebuf(p_msg);
      return;
    }
    case BT_EVT_TO_HCISU_CTRL:
      hcisu_ctrl(p_msg);
      break;
    default:
      break;
  }
  GKI_freebuf(p_msg);
}

void hcisu_process_quick_timer(void) {
  GKI_disable();
  process_quick_timer_evt(&hcisu_quick_timer_queue);
  bool empty = hcisu_quick_timer_queue.p_first == nullptr;
  GKI_enable();
  if (empty) GKI_stop_timer(TIMER_2);
}

void qre_hcisu_task(UINT32) {
  GKI_init_timer_list(&hcisu_quick_timer_queue);
  if (!qre_hcisu_init()) {
    HCI_TRACE_ERROR("hcisu_task: cannot open the controller transport");
    // The device manager is the stack task's: it reports the controller
    // down once it takes this message, after it set itself up.
    if (auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR))) {
      memset(p, 0, sizeof *p);
      p->event = BT_EVT_TO_BTU_HCIT_ERR;
      GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
    }
  }
  GKI_start_timer(TIMER_2, 1, TRUE);
  GKI_send_event(BTU_TASK, TASK_MBOX_0_EVT_MASK);
  UINT32 timeout = 0;
  for (;;) {
    UINT16 evt = GKI_wait(0xFFFF, timeout);
    if (evt == 0 || (evt & APPL_EVT_0)) timeout = p_hcisu_if->handle_event(evt);
    if (evt & GKI_SHUTDOWN_EVT) break;
    if (evt & TASK_MBOX_2_EVT_MASK) {
      while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2)) hcisu_handle_mbox_msg(p);
    }
    if (evt & TIMER_2_EVT_MASK) hcisu_process_quick_timer();
  }
  UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_OFF);
  UPIO_Set(UPIO_GENERAL, HCILP_BT_WAKE_GPIO, UPIO_ON);
  set_port_state(0);
  USERIAL_Close(p_hcisu_cfg->port);
  HCI_TRACE_DEBUG("hcisu_task EXIT");
}

// ---- Requests posted to the HCI task ----

static BT_HDR* ctrl_buf(UINT16 size, UINT16 event) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf(size);
  if (p) {
    memset(p, 0, size);
    p->event = event;
  }
  return p;
}

UINT8 qre_hcisu_reconfig(UINT32 type, UINT8* p_params, tHCISU_CBACK* p_cback) {
  if (!p_hcisu_if || !p_hcisu_if->recfg) {
    if (p_cback) p_cback(0);
    return 1;
  }
  BT_HDR* p = ctrl_buf(BT_HDR_SIZE + sizeof(tHCISU_RECFG_REQ), HCISU_CTRL_RECFG);
  if (!p) return 0;
  auto* r = (tHCISU_RECFG_REQ*)(p + 1);
  r->type = type;
  if (p_params) {
    memcpy(r->params, p_params, sizeof r->params);
    r->has_params = 1;
  }
  r->p_cback = p_cback;
  GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
  return 1;
}

UINT8 qre_hcisu_update_baud_rate(UINT8 baud, UINT32 clock, tHCISU_CBACK* p_cback) {
  BT_HDR* p = ctrl_buf(BT_HDR_SIZE + sizeof(tHCISU_BAUD_REQ), HCISU_CTRL_BAUD);
  if (!p) return 0;
  auto* r = (tHCISU_BAUD_REQ*)(p + 1);
  r->baud = baud;
  r->clock = clock;
  r->p_cback = p_cback;
  GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
  return 1;
}

UINT8 qre_hcisu_userial_oper(tHCISU_CBACK* p_cback, UINT8 port, UINT8 op, UINT8 option) {
  BT_HDR* p = ctrl_buf(BT_HDR_SIZE + sizeof(tHCISU_OPER_REQ), HCISU_CTRL_USERIAL_OP);
  if (!p) return 0;
  auto* r = (tHCISU_OPER_REQ*)(p + 1);
  r->p_cback = p_cback;
  r->port = port;
  r->op = op;
  r->option = option;
  GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
  return 1;
}

void qre_hcisu_start_quick_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 ticks) {
  GKI_disable();
  bool was_empty = hcisu_quick_timer_queue.p_first == nullptr;
  GKI_remove_from_timer_list(&hcisu_quick_timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = (INT32)ticks;
  GKI_add_to_timer_list(&hcisu_quick_timer_queue, p_tle);
  GKI_enable();
  if (!was_empty) return;
  if (GKI_get_taskid() == HCI_TASK) {
    GKI_start_timer(TIMER_2, 1, TRUE);
  } else if (BT_HDR* p = ctrl_buf(BT_HDR_SIZE, HCISU_CTRL_START_QTIMER)) {
    GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
  }
}

void qre_hcisu_stop_quick_timer(TIMER_LIST_ENT* p_tle) {
  GKI_disable();
  GKI_remove_from_timer_list(&hcisu_quick_timer_queue, p_tle);
  bool empty = hcisu_quick_timer_queue.p_first == nullptr;
  GKI_enable();
  if (empty && GKI_get_taskid() == HCI_TASK) GKI_stop_timer(TIMER_2);
}

UINT32 qre_hcisu_reset_slip(UINT32 v) {
  return v;
}
