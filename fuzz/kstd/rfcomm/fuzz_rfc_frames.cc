// Fuzz target of the RFCOMM frame parser and the multiplexer command
// decoder: each input is one frame from the peer on a connected
// multiplexer with an open DLC (first octet: flow mode and direction).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "byte_append.h"
#include "fake_l2cap.h"
#include "rfc_int.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

std::vector<UINT8> frame(UINT8 addr, UINT8 ctrl, const std::vector<UINT8>& info) {
  std::vector<UINT8> f = {addr, ctrl, (UINT8)(info.size() << 1 | 1)};
  AppendBytes(&f, info);
  f.push_back(rfc_calc_fcs((ctrl & ~RFCOMM_PF) == RFCOMM_UIH ? 2 : 3, f.data()));
  return f;
}

void inject(UINT16 cid, const std::vector<UINT8>& bytes) {
  BT_HDR* p = fake_l2cap_buf(bytes);
  if (p) fake_l2cap.cb(RFCOMM_PSM).pL2CA_DataInd_Cb(cid, p);
}

// A client port on DLCI 6 of a connected multiplexer, as initiator.
UINT16 bring_up(UINT8 cl) {
  fake_l2cap_reset();
  amp_init();
  RFCOMM_Init();
  rfc_cb.trace_level = 0;
  UINT16 h;
  if (RFCOMM_CreateConnection(0x1101, 3, FALSE, 0, kPeer, &h, nullptr) != 0) return 0;
  const tL2CAP_APPL_INFO& l2c = fake_l2cap.cb(RFCOMM_PSM);
  l2c.pL2CA_ConnectCfm_Cb(0x40, 0);
  tL2CAP_CFG_INFO cfg{};
  l2c.pL2CA_ConfigInd_Cb(0x40, &cfg);
  l2c.pL2CA_ConfigCfm_Cb(0x40, &cfg);
  inject(0x40, {0x03, 0x73, 0x01, 0xD7});
  inject(0x40, frame(0x01, RFCOMM_UIH, {0x81, 0x11, 0x06, cl, 0, 0, 0x00, 0x01, 0, 3}));
  inject(0x40, frame(0x1B, RFCOMM_UA | RFCOMM_PF, {}));
  inject(0x40, frame(0x01, RFCOMM_UIH, {0xE1, 0x05, 0x1B, 0x8D}));
  inject(0x40, frame(0x01, RFCOMM_UIH, {0xE3, 0x05, 0x1B, 0x8D}));
  return h;
}

void free_q(BUFFER_Q* q) {
  while (!GKI_queue_is_empty(q)) GKI_freebuf(GKI_dequeue(q));
}

// Gives every buffer back so that the pools last across inputs.
void tear_down(void) {
  for (auto& p : rfc_cb.port) {
    free_q(&p.rx.queue);
    free_q(&p.tx.queue);
  }
  for (auto& m : rfc_cb.rfc_mcb) free_q(&m.cmd_q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    GKI_init();
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 4000) return 0;
  UINT8 mode = data[0];
  bring_up((mode & 1) ? RFCOMM_PN_CONV_LAYER_CBFC_R : 0);
  if (mode & 2) {
    tRFC_MCB* m = rfc_find_lcid_mcb(0x40);
    if (m) m->is_initiator = FALSE;
  }
  std::vector<UINT8> in(data + 1, data + size);
  inject(0x40, in);
  // The same octets as the information field of a multiplexer command.
  std::vector<UINT8> info = in;
  if (info.size() <= 127) inject(0x40, frame(0x01, RFCOMM_UIH, info));
  tear_down();
  return 0;
}
