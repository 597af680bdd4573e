// HCI adapter of the AMP transport: stack buffers to and from the Linux port.
#include <string.h>

#include "amp_int.h"
#include "btm_api.h"
#include "hci_api.h"
#include "trace_gates.h"

// Carries HCI buffers between the stack task and the AMP port. Commands and data go out through
// hcisu_amp_send_buf, and events come in on a receive thread, are copied into stack buffers and
// posted. Loss or return of the driver is posted as a status message too, so port state changes
// happen on the stack task. HCISU_AmpInit must run first, since it sets the port id the other
// calls use.
tHCISU_AMP_CB hcisu_amp_cb;

// Transport status posted by the receive threads to the stack task.
#define HCISU_AMP_STATUS_EVT 0x5100
// These codes travel in the low bits of the event: 0x5100 with 1 gives 0x5101, and
// hcisu_amp_status_evt masks the code out again.
#define HCISU_AMP_LOST 1
#define HCISU_AMP_PRESENT 2

static void post_to_stack(BT_HDR* p_msg) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}
static tHCISU_AMP_POST* hcisu_amp_post = post_to_stack;

// Null restores the default, so hcisu_amp_post can be called without a test.
void hcisu_amp_set_post(tHCISU_AMP_POST* p_post) {
  hcisu_amp_post = p_post ? p_post : post_to_stack;
}

// Tracing comes before the post, because afterwards the buffer belongs to the receiver and may
// already be freed.
void hcisu_amp_deliver(BT_HDR* p_msg, BOOLEAN is_evt) {
  if (is_evt)
    DispHciEvt(p_msg);
  else
    DispL2CCmd(p_msg, TRUE);
  hcisu_amp_post(p_msg);
}

static void hcisu_amp_post_status(UINT8 what) {
  BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!p) return;
  p->event = (UINT16)(HCISU_AMP_STATUS_EVT | what);
  p->len = p->offset = p->layer_specific = 0;
  hcisu_amp_post(p);
}

// Stack task: the status the threads posted.
static void hcisu_amp_status_evt(BT_HDR* p_msg, UINT8, UINT16) {
  UINT8 what = (UINT8)(p_msg->event & BT_SUB_EVT_MASK);
  GKI_freebuf(p_msg);
  if (what == HCISU_AMP_LOST) {
    // Several threads may report the same loss. The first message closes the port, and later ones
    // find it closed and do nothing.
    if (hcisu_amp_cb.port_state == HCISU_AMP_OPEN) HCISU_AmpShutdown(TRUE);
  } else if (what == HCISU_AMP_PRESENT) {
    btm_amp_dev_present(0);
  }
}

void hcisu_amp_handle_status(BT_HDR* p_msg) {
  hcisu_amp_status_evt(p_msg, 0, 0);
}

static void hcisu_amp_init(void) {
  memset(&hcisu_amp_cb, 0, sizeof(hcisu_amp_cb));
  hcisu_amp_cb.ctrl_id = UAMP_PORT_ID;
  UAMP_Init(nullptr);
}

static BOOLEAN hcisu_amp_open(void) {
  if (!UAMP_Open(hcisu_amp_cb.ctrl_id)) {
    AMP_TRACE_ERROR("%s: unable to open AMP port", __func__);
    return FALSE;
  }
  hcisu_amp_cb.port_state = HCISU_AMP_OPEN;
  return TRUE;
}

static void hcisu_amp_close(void) {
  UAMP_Close(hcisu_amp_cb.ctrl_id);
  hcisu_amp_cb.port_state = HCISU_AMP_CLOSED;
}

UINT8 HCISU_AmpInit(void) {
  hcisu_amp_init();
  // Before the threads start: they may report at once.
  btu_register_event_range(HCISU_AMP_STATUS_EVT, hcisu_amp_status_evt);
  if (!hcisu_amp_open()) return FALSE;
  btm_amp_dev_present(0);
  return TRUE;
}

// report tells the device manager of the absence before the port is closed.
void HCISU_AmpShutdown(UINT8 report) {
  if (report) btm_amp_dev_absent(0);
  hcisu_amp_close();
}

// Takes ownership of p_msg: the buffer is freed on each path, so the caller must not touch it
// afterwards.
UINT8 hcisu_amp_send_buf(UINT8 ctrl_id, BT_HDR* p_msg) {
  UINT16 cls = p_msg->event & BT_EVT_MASK;
  UINT8 ch;
  if (cls == BT_EVT_TO_LM_HCI_CMD) {
    ch = UAMP_CH_HCI_CMD;
  } else if (cls == BT_EVT_TO_LM_HCI_ACL) {
    ch = UAMP_CH_HCI_DATA;
  } else {
    AMP_TRACE_ERROR("hcisu_amp_send: does not support sending event 0x%x", p_msg->event);
    GKI_freebuf(p_msg);
    return 0;
  }
  const UINT8* p = (const UINT8*)(p_msg + 1) + p_msg->offset;
  UINT16 left = p_msg->len;
  // UAMP_Write may take only part of the data. If 100 bytes are left and it takes 60, the next
  // pass offers 40; a result of 0 ends the loop.
  while (left > 0) {
    UINT16 n = UAMP_Write(ctrl_id, p, left, ch);
    if (n == 0) {
      AMP_TRACE_ERROR(
          "hcisu_amp_send(): UAMP_Write(ch: %d)(ctrl_id:%d) did not send entire buffer: msg_len: "
          "%d",
          ch, ctrl_id, left);
      break;
    }
    p += n;
    left = (UINT16)(left - n);
  }
  GKI_freebuf(p_msg);
  return 1;
}

void hcisu_amp_send(UINT8 controller_id, BT_HDR* p_msg) {
  hcisu_amp_send_buf(controller_id, p_msg);
}

// Event thread.
void hcisu_handle_amp_evt_buf(const UINT8* p_evt, UINT16 len) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(HCI_EVT_POOL_ID);
  if (!p) {
    AMP_TRACE_ERROR("hcisu_handle_amp_evt_buf: no buffer for data");
    return;
  }
  p->event = (UINT16)(BT_EVT_TO_BTU_HCI_EVT + hcisu_amp_cb.ctrl_id);
  p->len = len;
  p->offset = 0;
  p->layer_specific = 0;
  // Checked before the copy, since header and event must fit the pool buffer together. An
  // oversized event is dropped whole, not cut.
  if (len >= HCISU_AMP_MAX_EVT_LEN || (UINT32)len + sizeof(BT_HDR) > GKI_get_buf_size(p)) {
    GKI_freebuf(p);
    AMP_TRACE_ERROR("hcisu_handle_amp_evt_buf: buffer too small for event size %i", len);
    return;
  }
  memcpy(p + 1, p_evt, len);
  hcisu_amp_deliver(p, TRUE);
}

// Receive threads: the stack task does the shutdown and the new bring-up.
void hcisu_amp_error(void) {
  AMP_TRACE_ERROR("hcisu_amp_error: lost contact with amp driver");
  hcisu_amp_post_status(HCISU_AMP_LOST);
}

void hcisu_amp_dev_present(void) {
  AMP_TRACE_ERROR("hcisu_amp_dev_present: Re-stored contact with amp driver");
  hcisu_amp_post_status(HCISU_AMP_PRESENT);
}
