// Internal declarations of the HCI layer.
#pragma once
#include <stdarg.h>

#include "hci_api.h"
#include "hci_trace.h"

// Serial driver's private requests (wake line, SCO routing).
#define USERIAL_IOCTL_BT_WAKE_ASSERT 0x8003
#define USERIAL_IOCTL_BT_WAKE_DEASSERT 0x8004
#define USERIAL_IOCTL_BT_WAKE_GET_ST 0x8005
#define USERIAL_IOCTL_SCO_UP 0x1009
#define USERIAL_IOCTL_SCO_DOWN 0x100A

// The serial driver's private ioctls. On a pseudo-terminal, socket or
// regular file (tests, the tunnel) the driver is not there: the call is
// answered from a remembered line state instead of reaching the kernel.
int userial_driver_ioctl(int fd, unsigned long req, void* arg);

// H4 transport control block.
typedef struct {
  BT_HDR* p_rcv_msg;
  UINT16 rcv_len;
  UINT16 rcv_evt;
  UINT8 rcv_msg_type;
  UINT8 prev_byte;
  UINT8 rcv_state;
  UINT8 port;
  UINT8 port_state;
  UINT8 rcv_task;
  UINT8 evt_task;
  UINT32 flags;
} tHCISU_H4_CB;
extern tHCISU_H4_CB hcisu_h4_cb;
// Event task meaning: the UART reader thread runs the receive machine as
// bytes arrive, handing each packet to the receive task with no second hop.
#define HCISU_EVT_TASK_READER 0xFF
extern TIMER_LIST_Q hcisu_quick_timer_queue;

// Handles one buffer of the HCI task's mailbox 2 (tests drive it).
void hcisu_handle_mbox_msg(BT_HDR* p_msg);
void hcisu_process_quick_timer(void);

// Reads a 16-bit little-endian value.
static inline UINT16 hci_le16(const UINT8* p) {
  return (UINT16)(p[0] | p[1] << 8);
}
