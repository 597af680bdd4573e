// Fuzz target of the SIM access server: each input is what a client sends
// on a connected channel (first octet: read size), parsed and served; the
// user answers every request at once.
#include <stdint.h>
#include <string.h>

#include <deque>
#include <vector>

#include "gki_int.h"
#include "port_api.h"
#include "sap_int.h"

using Bytes = std::vector<UINT8>;
// Shared with the port layer under the server: each piece of input is queued in rx before its
// event is delivered, and port_cb has to be set once SAP_StartServer returns, since Deliver calls
// it next.
extern std::deque<Bytes> rx;
extern std::vector<Bytes> tx;
extern tPORT_EVENT_CBACK* port_cb;

namespace {

// Answers inside the callback, so the input needs no steps for the user. The APDU buffer is this
// function's to free.
void User(UINT8 evt, void* p) {
  switch (evt) {
    case SAP_EVT_CONNECT_REQ:
      SAP_ConnectRsp(0, 300, 1);
      break;
    case SAP_EVT_TRANSFER_APDU_REQ:
      if (p) GKI_freebuf(p);
      SAP_TransferApduRsp(0, SAP_GetMsgBuf(2));
      break;
    case SAP_EVT_DISCONNECT_REQ:
      SAP_DisconnectRsp();
      break;
    case SAP_EVT_TRANSFER_ATR_REQ:
      SAP_TransferAtrRsp(0, SAP_GetMsgBuf(8));
      break;
    case SAP_EVT_POWER_SIM_OFF_REQ:
      SAP_PowerSimOffRsp(0);
      break;
    default:
      break;
  }
}

// Plays the port and the BTU task in one thread: the callback may post a message, which is then
// taken from the mailbox and processed. One call handles at most one message.
void Deliver(UINT32 events) {
  port_cb(events, 3);
  GKI_disable();
  tGKI_BUF_HEADER* h = gki_cb.mbox_first[BTU_TASK][TASK_MBOX_0];
  BT_HDR* p = nullptr;
  if (h) {
    gki_cb.mbox_first[BTU_TASK][TASK_MBOX_0] = h->p_next;
    h->p_next = nullptr;
    // GKI_freebuf expects a buffer that is on no queue, so the link and status are cleared first.
    h->status = BUF_STATUS_UNLINKED;
    p = (BT_HDR*)((UINT8*)h + BUFFER_HDR_SIZE);
  }
  GKI_enable();
  if (!p) return;
  sap_proc_btu_event(p);
  GKI_freebuf(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    GKI_init();
    gki_cb.task_state[BTU_TASK] = TASK_READY;
    return true;
  }();
  (void)once;
  if (size < 1 || size > 8192) return 0;
  rx.clear();
  tx.clear();
  SAP_Init();
  sap_cb.trace_level = 0;
  tSAP_SERVER_PARAMS prm = {User, 300, 8, 0x36, "SIM Access"};
  if (SAP_StartServer(&prm) != 0) return 0;
  Deliver(PORT_EVT_CONNECTED);
  // A first byte of 70 gives 70 % 64 + 1 = 7, so an input of 20 bytes arrives as pieces of 7, 7
  // and 5.
  size_t step = (size_t)(data[0] % 64) + 1;
  for (size_t off = 1; off < size; off += step) {
    rx.emplace_back(data + off, data + std::min(size, off + step));
    Deliver(PORT_EVT_RX_DATA);
  }
  Deliver(PORT_EVT_CONNECT_ERROR);
  sap_util_reset_parser(&sap_cb.parser);
  return 0;
}
