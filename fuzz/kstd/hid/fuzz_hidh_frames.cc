// Fuzz target of the HID host protocol's receive side: each input is one
// frame from an open device (first octet: bit 0 picks the control or the
// interrupt channel), then one report sent back so that the segmentation
// runs on the peer's MTU (second octet).
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fake_l2cap.h"
#include "hidh_int.h"

namespace {

const BD_ADDR kDev = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

void Cback(UINT8, UINT8, UINT32, BT_HDR* p) {
  if (p) GKI_freebuf(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    GKI_init();
    return true;
  }();
  (void)once;
  if (size < 2) return 0;
  fake_l2cap_reset();
  HID_HostInit();
  hh_cb.trace_level = 0;
  if (HID_HostRegister(Cback) != HID_OK) return 0;
  UINT8 h;
  HID_HostAddDev(kDev, 0, &h);
  HID_HostOpenDev(h);
  const tL2CAP_APPL_INFO& l2 = fake_l2cap.cb(HID_PSM_CONTROL);
  tHIDH_CONN& c = hh_cb.device[h].conn;
  l2.pL2CA_ConnectCfm_Cb(c.ctrl_cid, 0);
  l2.pL2CA_ConnectCfm_Cb(c.intr_cid, 0);
  for (UINT16 cid : {c.ctrl_cid, c.intr_cid}) {
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = (UINT16)(data[1] + 2);
    l2.pL2CA_ConfigInd_Cb(cid, &cfg);
    tL2CAP_CFG_INFO ok{};
    l2.pL2CA_ConfigCfm_Cb(cid, &ok);
  }
  std::vector<UINT8> frame(data + 2, data + size);
  if (frame.size() <= 4000) {
    UINT16 cid = (data[0] & 1) ? c.ctrl_cid : c.intr_cid;
    if (BT_HDR* p = fake_l2cap_buf(frame)) l2.pL2CA_DataInd_Cb(cid, p);
    if (BT_HDR* r = fake_l2cap_buf(frame)) HID_HostWriteDev(h, HID_TRANS_DATA, 2, 0, 0, r);
  }
  HID_HostDeregister();
  return 0;
}
