// Fuzz target of the imaging responder's request handling: each input is a
// run of received OBEX requests (opcode, length, headers) given to a
// connected responder, whose put and get indications are read whole.
#include <stdlib.h>
#include <string.h>

#include "bip_int.h"

namespace {

UINT32 sink;

void cback(UINT8 e, void* p, UINT8 s) {
  // Touch what the indication records hold, as an application would.
  if (!p || e < BIP_SR_LIST_EVT) return;
  const UINT8* b = static_cast<const UINT8*>(p);
  for (size_t i = 0; i < sizeof(tBIP_PUT_ATT_IND); i++) sink += b[i];
  if (e == BIP_SR_DISPLAY_EVT) {
    auto* d = static_cast<tBIP_DISP_IND*>(p);
    if (d->p_handle) sink += static_cast<UINT32>(strlen(*d->p_handle));
  }
  sink += s;
}

void deliver(UINT8 opcode, BT_HDR* p) {
  tBIP_OBX_MSG m{};
  m.hdr.event = BIP_EVT(BIP_BASE_RP, BIP_OBX_EVT);
  switch (opcode & 0x7F) {
    case OBX_PUT:
      m.obx_event = OBX_PUT_REQ_EVT;
      m.param.put.final = (opcode & OBX_FINAL) != 0;
      m.param.put.type =
          OBX_ReadHdrLen(p, OBX_HI_BODY) == 0xFFFF && OBX_ReadHdrLen(p, OBX_HI_BODY_END) == 0xFFFF
              ? OBX_PT_DELETE
              : OBX_PT_PUT;
      break;
    case OBX_GET:
      m.obx_event = OBX_GET_REQ_EVT;
      m.param.get.final = (opcode & OBX_FINAL) != 0;
      break;
    default:
      m.obx_event = OBX_ABORT_REQ_EVT;
  }
  p->event = m.obx_event;
  m.p_pkt = p;
  bip_sr_sm_execute(&bip_cb.rp, m.hdr.event, &m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    GKI_init();
    ready = true;
  }
  BIP_Init();
  BIP_SetTraceLevel(0);
  tBIP_SR_CB& rp = bip_cb.rp;
  rp.state = BIP_SS_CONN;
  rp.handle = BIP_HANDLE_RP;
  rp.obx_handle = 0x7E;  // no such session: answers go nowhere
  rp.p_cback = cback;
  rp.service = BIP_SVC_PULL;
  rp.funcs = 0xFFFFFFFF;
  size_t at = 0;
  for (int n = 0; n < 4 && at + 3 <= size; n++) {
    size_t len = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
    if (len < 3 || at + len > size) len = size - at;
    // Sized exactly, so that a read past the packet is a read past the buffer.
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
    if (!p) break;
    p->offset = 0;
    p->len = static_cast<UINT16>(len);
    p->layer_specific = 0;
    memcpy(p + 1, data + at, len);
    deliver(data[at], p);
    at += len;
  }
  tBIP_OBX_MSG close{};
  close.hdr.event = BIP_EVT(BIP_BASE_RP, BIP_OBX_CLOSE);
  bip_sr_sm_execute(&rp, close.hdr.event, &close);
  return 0;
}
