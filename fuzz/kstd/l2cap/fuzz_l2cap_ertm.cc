// Fuzz target: the enhanced retransmission receiver of an open channel.
// Each step is a kind byte and a length byte: kind bit 0 sends an SDU of
// that length instead of receiving, bit 1 appends a correct FCS to the
// received frame, bit 2 runs the timers for the length in ticks.
#include <string.h>

#include "fuzz_l2cap_port.h"

using namespace l2cfuzz;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tL2C_LCB* l = Reset();
  tL2C_CCB* c = l2cu_allocate_ccb(l, 0);
  c->p_rcb = l2cu_find_rcb_by_psm(kPsm);
  c->remote_cid = 0x0070;
  c->chnl_state = CST_OPEN;
  c->config_done = IB_CFG_DONE | OB_CFG_DONE | RECONFIG_FLAG;
  c->our_cfg.fcr = {L2CAP_FCR_ERTM_MODE, 10, 3, 2000, 12000, 100};
  c->peer_cfg.fcr = c->our_cfg.fcr;
  c->peer_cfg.mtu = 600;
  c->tx_mps = 100;
  c->fcrb.max_held_acks = 3;
  c->ertm_info.preferred_mode = L2CAP_FCR_ERTM_MODE;
  UINT16 cid = c->local_cid;
  size_t at = 0;
  uint8_t frame[1100];
  while (at + 2 <= size && l2cu_find_ccb_by_cid(nullptr, cid)) {
    uint8_t kind = data[at], n = data[at + 1];
    at += 2;
    if (kind & 0x04) {
      Tick(n);
      continue;
    }
    if (kind & 0x01) {
      BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(HCI_ACL_POOL_ID);
      if (p == nullptr) break;
      p->offset = L2CAP_MIN_OFFSET + 8;
      p->len = n;
      p->event = p->layer_specific = 0;
      L2CA_DataWrite(cid, p);
      continue;
    }
    size_t len = n < size - at ? n : size - at;
    memcpy(frame, data + at, len);
    at += len;
    if (kind & 0x02) {
      uint8_t hdr[4] = {(uint8_t)(len + 2), (uint8_t)((len + 2) >> 8), (uint8_t)cid,
                        (uint8_t)(cid >> 8)};
      UINT16 fcs = l2c_fcr_updcrc(l2c_fcr_updcrc(0, hdr, 4), frame, (UINT16)len);
      frame[len++] = (uint8_t)fcs;
      frame[len++] = (uint8_t)(fcs >> 8);
    }
    RxFrame(cid, frame, len);
    // The controller takes every packet sent.
    uint8_t done[5] = {1, (uint8_t)kHandle, 0, 8, 0};
    l2c_link_process_num_completed_pkts(done);
  }
  return 0;
}
