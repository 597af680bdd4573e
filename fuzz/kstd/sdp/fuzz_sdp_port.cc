/*
 * Takes the place of L2CAP beneath SDP. L2CA_Register copies SDP's callbacks, and the helpers call
 * them to open a channel and deliver PDUs. Call fuzz_sdp_reset first, then open the channel, then
 * deliver. The timer functions do nothing, so no SDP timeout fires.
 */
#include "fuzz_sdp_port.h"

#include <string.h>

#include "hci_api.h"

tL2CAP_APPL_INFO fuzz_l2cap_reg;
UINT16 fuzz_next_cid = 0x40;

void fuzz_sdp_reset(void) {
  static bool gki_up = false;
  if (!gki_up) {
    GKI_init();
    gki_up = true;
  }
  // Release what the previous input left, then start over.
  for (auto& c : sdp_cb.ccb) {
    if (c.con_state != SDP_STATE_IDLE) sdpu_release_ccb(&c);
  }
  fuzz_next_cid = 0x40;
  sdp_init();
  sdp_cb.trace_level = 0;
}

void fuzz_open_channel(UINT16 cid, BOOLEAN outgoing, UINT16 mtu) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = mtu;
  tL2CAP_CFG_INFO ok{};
  if (outgoing) {
    fuzz_l2cap_reg.pL2CA_ConnectCfm_Cb(cid, 0);
  } else {
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    fuzz_l2cap_reg.pL2CA_ConnectInd_Cb(peer, cid, SDP_PSM, 1);
  }
  fuzz_l2cap_reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  fuzz_l2cap_reg.pL2CA_ConfigCfm_Cb(cid, &ok);
}

void fuzz_deliver(UINT16 cid, const uint8_t* data, size_t size) {
  if (size > 4000) size = 4000;
  // The extra 8 bytes are the ones p->offset skips: a 100-byte PDU needs sizeof(BT_HDR) + 108.
  BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + size));
  if (!p) return;
  p->offset = 8;
  p->len = (UINT16)size;
  if (size) memcpy((UINT8*)(p + 1) + 8, data, size);
  fuzz_l2cap_reg.pL2CA_DataInd_Cb(cid, p);
}

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p_cb_info) {
  fuzz_l2cap_reg = *p_cb_info;
  return psm;
}
UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
  // Returns the id before the increment, so a caller that read fuzz_next_cid beforehand knows its
  // channel: 0x40 first, then 0x41.
  return fuzz_next_cid++;
}
void btu_start_timer(TIMER_LIST_ENT*, UINT16, UINT32) {}
void btu_stop_timer(TIMER_LIST_ENT*) {}
void DispSdp(BT_HDR*, BOOLEAN, BOOLEAN) {}
void DispSdpFullList(UINT8*, UINT16, BOOLEAN) {}
