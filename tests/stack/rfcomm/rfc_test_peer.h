// Plays the remote RFCOMM entity over the scripted L2CAP: builds its frames
// and brings a multiplexer and a DLC up with the daemon's side as initiator.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "fake_l2cap.h"
#include "rfc_int.h"

using Bytes = std::vector<UINT8>;

// A frame with its length octet(s), optional credit octet and FCS.
inline Bytes rfc_frame(UINT8 addr, UINT8 ctrl, const Bytes& info = {}, int credit = -1) {
  Bytes f = {addr, ctrl};
  UINT16 n = (UINT16)info.size();
  if (n <= 127) {
    f.push_back((UINT8)(n << 1 | 1));
  } else {
    f.push_back((UINT8)((n << 1) & 0xFE));
    f.push_back((UINT8)(n >> 7));
  }
  if (credit >= 0) f.push_back((UINT8)credit);
  f.insert(f.end(), info.begin(), info.end());
  bool uih = (ctrl & ~RFCOMM_PF) == RFCOMM_UIH;
  f.push_back(rfc_calc_fcs(uih ? 2 : 3, f.data()));
  return f;
}

// A multiplexer command from the peer (the responder): UIH on DLCI 0.
inline Bytes peer_mx(UINT8 type_octet, const Bytes& values) {
  Bytes info = {type_octet};
  UINT16 n = (UINT16)values.size();
  if (n <= 127) {
    info.push_back((UINT8)(n << 1 | 1));
  } else {
    info.push_back((UINT8)((n << 1) & 0xFE));
    info.push_back((UINT8)(n >> 7));
  }
  info.insert(info.end(), values.begin(), values.end());
  return rfc_frame(0x01, RFCOMM_UIH, info);
}

struct PortEvents {
  static inline std::vector<UINT32> mgmt, events;
  static void Mgmt(UINT32 code, UINT16) { mgmt.push_back(code); }
  static void Event(UINT32 ev, UINT16) { events.push_back(ev); }
  static UINT32 all() {
    UINT32 a = 0;
    for (UINT32 e : events) a |= e;
    return a;
  }
};

class RfcPeer : public ::testing::Test {
 protected:
  const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
  UINT16 handle = 0;
  UINT16 cid = 0;

  void SetUp() override {
    GKI_init();
    fake_l2cap_reset();
    PortEvents::mgmt.clear();
    PortEvents::events.clear();
    amp_init();
    RFCOMM_Init();
  }
  const tL2CAP_APPL_INFO& l2c() { return fake_l2cap.cb(RFCOMM_PSM); }
  void inject(const Bytes& f, UINT16 on_cid = 0) {
    l2c().pL2CA_DataInd_Cb(on_cid ? on_cid : cid, fake_l2cap_buf(f));
  }
  std::vector<Bytes> sent() { return fake_l2cap.take(cid); }
  tRFC_MCB* mcb() { return rfc_find_lcid_mcb(cid); }
  tPORT* port() { return &rfc_cb.port[handle - 1]; }

  // L2CAP channel up and configured; SABM on DLCI 0 answered.
  void open_mux(const BD_ADDR addr) {
    cid = fake_l2cap.next_cid - 1;
    ASSERT_FALSE(fake_l2cap.connect_req_psm.empty());
    l2c().pL2CA_ConnectCfm_Cb(cid, L2CAP_CONN_OK);
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1691;
    l2c().pL2CA_ConfigInd_Cb(cid, &cfg);
    tL2CAP_CFG_INFO ok{};
    l2c().pL2CA_ConfigCfm_Cb(cid, &ok);
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], (Bytes{0x03, 0x3F, 0x01, 0x1C}));
    inject({0x03, 0x73, 0x01, 0xD7});
    (void)addr;
  }

  // A client port on scn 3 (DLCI 6) opened with the peer's PN answer.
  void open_client(UINT8 cl = RFCOMM_PN_CONV_LAYER_CBFC_R, UINT16 n1 = 1000, UINT8 k = 5) {
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 3, FALSE, 0, peer, &handle, PortEvents::Mgmt), 0);
    PORT_SetEventCallback(handle, PortEvents::Event);
    PORT_SetEventMask(handle, 0xFFFFFFFF);
    open_mux(peer);
    auto pn = sent();
    ASSERT_EQ(pn.size(), 1u);
    // PN: DLCI 6, CL 0xF0, N1 1685, k 7.
    EXPECT_EQ(pn[0], rfc_frame(0x03, RFCOMM_UIH,
                               {0x83, 0x11, 0x06, 0xF0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x07}));
    inject(peer_mx(0x81, {0x06, cl, 0x00, 0x00, (UINT8)n1, (UINT8)(n1 >> 8), 0x00, k}));
    auto sabm = sent();
    ASSERT_EQ(sabm.size(), 1u);
    EXPECT_EQ(sabm[0], rfc_frame(0x1B, RFCOMM_SABME | RFCOMM_PF));
    inject(rfc_frame(0x1B, RFCOMM_UA | RFCOMM_PF));
    ASSERT_EQ(PortEvents::mgmt, std::vector<UINT32>{0});
    auto msc = sent();
    ASSERT_EQ(msc.size(), 1u);
    // Our signals: DTR/DSR, RTS/CTS and DCD.
    EXPECT_EQ(msc[0], rfc_frame(0x03, RFCOMM_UIH, {0xE3, 0x05, 0x1B, 0x8D}));
    inject(peer_mx(0xE1, {0x1B, 0x8D}));
    inject(peer_mx(0xE3, {0x1B, 0x8D}));
    auto rsp = sent();
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rsp[0], rfc_frame(0x03, RFCOMM_UIH, {0xE1, 0x05, 0x1B, 0x8D}));
  }
};
