// Channel-manager front end on a scripted L2CAP: criteria, registration,
// connections, data and the A2MP fixed channel.
#include <gtest/gtest.h>
#include <string.h>

#include "byte_append.h"
#include "amp_int.h"
#include "fake_l2cap.h"
#include "plat_log.h"

#include <string>
#include <vector>

namespace {

BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

struct User {
  static inline std::vector<std::pair<UINT16, BOOLEAN>> disc_ind;
  static inline std::vector<UINT16> data_ind;
  static inline std::vector<std::pair<UINT16, UINT16>> conn_cfm;
  static inline BOOLEAN answer_disc = FALSE;
  static void ConnectInd(const BD_ADDR, UINT16, UINT16, UINT8) {}
  static void ConnectCfm(UINT16 cid, UINT16 r) { conn_cfm.push_back({cid, r}); }
  static void ConfigInd(UINT16, tL2CAP_CONFIG_PARAMS*) {}
  static void ConfigCfm(UINT16, tL2CAP_CONFIG_PARAMS*) {}
  static void DisconnectInd(UINT16 cid, BOOLEAN ack) {
    disc_ind.push_back({cid, ack});
    if (ack && answer_disc) AMP_DisconnectRsp(cid);
  }
  static void DataInd(UINT16 cid, BT_HDR* p) {
    data_ind.push_back(cid);
    GKI_freebuf(p);
  }
};

tAMP_APPL_CBACKS user_cbacks(BOOLEAN incoming) {
  tAMP_APPL_CBACKS c{};
  c.pAMP_ConnectInd_Cb = incoming ? User::ConnectInd : nullptr;
  c.pAMP_ConnectCfm_Cb = User::ConnectCfm;
  c.pAMP_ConfigInd_Cb = User::ConfigInd;
  c.pAMP_ConfigCfm_Cb = User::ConfigCfm;
  c.pAMP_DisconnectInd_Cb = User::DisconnectInd;
  c.pAMP_DataInd_Cb = User::DataInd;
  return c;
}

class AmpFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    fake_l2cap_reset();
    User::disc_ind.clear();
    User::data_ind.clear();
    User::conn_cfm.clear();
    User::answer_disc = FALSE;
    amp_init();
  }
  BT_HDR* buf(UINT16 len) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    p->offset = 20;
    p->len = len;
    return p;
  }
};

TEST_F(AmpFrontEnd, CriteriaNormalisation) {
  struct {
    UINT32 in, out;
  } cases[] = {{0, 0},
               {6, 6},
               {7, 2},
               {0xFFFFFFFF, 2},
               {0x80000000, 0},
               {0x80000006, 6},
               {0x80000005, 0x80000005},
               {0x80000001, 0x80000001},
               {0x80000007, 2}};
  for (auto& c : cases) EXPECT_EQ(amp_normalise_criteria(c.in), c.out) << std::hex << c.in;
}

TEST_F(AmpFrontEnd, RegistrationNeedsTheFourRequiredSlotsAndOutgoingOnlyGetsAVirtualPsm) {
  tAMP_APPL_CBACKS c = user_cbacks(TRUE);
  c.pAMP_DataInd_Cb = nullptr;
  EXPECT_EQ(AMP_Register(0x1001, &c, 2), 0);
  EXPECT_EQ(AMP_Register(0x1001, nullptr, 2), 0);
  EXPECT_TRUE(fake_l2cap.reg.empty());

  c = user_cbacks(FALSE);
  UINT16 vpsm = AMP_Register(0x1003, &c, 2);
  EXPECT_EQ(vpsm, 0x1000 | 0x1003);
  // The front end's own record keeps its connect indication for later PSMs.
  c = user_cbacks(TRUE);
  EXPECT_EQ(AMP_Register(0x1005, &c, 2), 0x1005);
  EXPECT_NE(fake_l2cap.cb(0x1005).pL2CA_ConnectInd_Cb, nullptr);
  EXPECT_EQ(fake_l2cap.cb(vpsm).pL2CA_ConnectInd_Cb, nullptr);
}

TEST_F(AmpFrontEnd, ConnectCriteriaComeFromTheMapOnceThenTheRegistration) {
  tAMP_APPL_CBACKS c = user_cbacks(TRUE);
  AMP_Register(0x1001, &c, 0x80000003);
  tAMP_UUID uuid = {2, {0x1105}};
  ASSERT_TRUE(AMP_SetNextConnCriteria(kPeer, &uuid, 1));
  UINT16 cid1 = AMP_ConnectReq(0x1001, kPeer, nullptr, &uuid);
  UINT16 cid2 = AMP_ConnectReq(0x1001, kPeer, nullptr, &uuid);
  ASSERT_NE(cid1, 0);
  ASSERT_NE(cid2, 0);
  EXPECT_EQ(amp_find_llcb_by_cid(cid1)->criteria, 1u);
  EXPECT_EQ(amp_find_llcb_by_cid(cid2)->criteria, 0x80000003u);

  // Basic mode runs on BR/EDR whatever the registration says.
  tL2CAP_ERTM_INFO basic = {L2CAP_FCR_BASIC_MODE, L2CAP_FCR_CHAN_OPT_BASIC, 0xFF, 0xFF, 0xFF, 0xFF};
  UINT16 cid3 = AMP_ConnectReq(0x1001, kPeer, &basic, nullptr);
  EXPECT_EQ(amp_find_llcb_by_cid(cid3)->criteria, 0u);
  EXPECT_EQ(fake_l2cap.connect_req_ertm.back().preferred_mode, L2CAP_FCR_BASIC_MODE);

  // A channel that must use a high-speed controller cannot start here.
  AMP_Register(0x1007, &c, AMP_USE_AMP_ONLY);
  EXPECT_EQ(AMP_ConnectReq(0x1007, kPeer, nullptr, nullptr), 0);
  EXPECT_EQ(AMP_ConnectReq(0x1009, kPeer, nullptr, nullptr), 0);  // no registration
}

TEST_F(AmpFrontEnd, DataWriteResultsAndUnknownChannels) {
  tAMP_APPL_CBACKS c = user_cbacks(TRUE);
  AMP_Register(0x1001, &c, 2);
  UINT16 cid = AMP_ConnectReq(0x1001, kPeer, nullptr, nullptr);
  EXPECT_EQ(AMP_DataWrite(cid, buf(10)), L2CAP_DW_SUCCESS);
  fake_l2cap.dw_result = L2CAP_DW_CONGESTED;
  EXPECT_EQ(AMP_DataWrite(cid, buf(10)), L2CAP_DW_CONGESTED);
  fake_l2cap.dw_result = L2CAP_DW_FAILED;
  EXPECT_EQ(AMP_DataWrite(cid, buf(10)), L2CAP_DW_FAILED);
  UINT16 free_before = GKI_poolfreecount(GKI_POOL_ID_2);
  EXPECT_EQ(AMP_DataWrite(0x49, buf(10)), L2CAP_DW_FAILED);  // freed, not leaked
  EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_2), free_before);
  EXPECT_FALSE(AMP_DisconnectReq(0x49));
}

std::vector<std::string> amp_lines;
void KeepAmpLine(int, const char*, const char* text) {
  if (strstr(text, "amp_find_llcb_by_cid")) amp_lines.push_back(text);
}

// A channel that never went through the front end (no block, or a CID past
// the blocks) runs on BR/EDR: its packet size is the link's, and asking for
// it is no fault to log. A look-up that expects a block still logs.
TEST_F(AmpFrontEnd, MaxPacketSizeOfAChannelWithoutABlockIsTheLinksQuietly) {
  tAMP_APPL_CBACKS c = user_cbacks(TRUE);
  AMP_Register(0x1001, &c, 2);
  UINT16 cid = AMP_ConnectReq(0x1001, kPeer, nullptr, nullptr);
  amp_lines.clear();
  plat_log_set_sink(KeepAmpLine);
  for (UINT16 other : {(UINT16)(cid + 1), (UINT16)0x4A, (UINT16)0x3F})
    EXPECT_EQ(AMP_GetMaxPacketSize(kPeer, other), 1021) << other;
  EXPECT_EQ(AMP_GetMaxPacketSize(kPeer, cid), 1021);  // a block on BR/EDR
  EXPECT_TRUE(amp_lines.empty()) << amp_lines[0];
  EXPECT_EQ(amp_find_llcb_by_cid((UINT16)(cid + 1)), nullptr);
  EXPECT_EQ(amp_find_llcb_by_cid(0x4A), nullptr);
  plat_log_set_sink(nullptr);
  EXPECT_EQ(amp_lines.size(), 2u);
}

TEST_F(AmpFrontEnd, PeerDisconnectReachesTheUserAndItsAnswerGoesToL2cap) {
  tAMP_APPL_CBACKS c = user_cbacks(TRUE);
  AMP_Register(0x1001, &c, 2);
  UINT16 cid = AMP_ConnectReq(0x1001, kPeer, nullptr, nullptr);
  User::answer_disc = TRUE;
  fake_l2cap.cb(0x1001).pL2CA_DisconnectInd_Cb(cid, TRUE);
  ASSERT_EQ(User::disc_ind.size(), 1u);
  EXPECT_EQ(fake_l2cap.disc_rsps, std::vector<UINT16>{cid});
  EXPECT_EQ(amp_find_llcb_by_cid(cid), nullptr);
  // Unknown channel: L2CAP is still answered.
  fake_l2cap.cb(0x1001).pL2CA_DisconnectInd_Cb(0x48, TRUE);
  EXPECT_EQ(fake_l2cap.disc_rsps.back(), 0x48);

  // A failed connect takes the channel down before the user hears of it.
  UINT16 cid2 = AMP_ConnectReq(0x1001, kPeer, nullptr, nullptr);
  fake_l2cap.cb(0x1001).pL2CA_ConnectCfm_Cb(cid2, L2CAP_CONN_PENDING);
  EXPECT_NE(amp_find_llcb_by_cid(cid2), nullptr);
  fake_l2cap.cb(0x1001).pL2CA_ConnectCfm_Cb(cid2, L2CAP_CONN_NO_RESOURCES);
  EXPECT_EQ(amp_find_llcb_by_cid(cid2), nullptr);
  EXPECT_EQ(User::conn_cfm.back().second, L2CAP_CONN_NO_RESOURCES);
}

std::vector<UINT8> a2mp(UINT8 code, UINT8 id, UINT16 len) {
  std::vector<UINT8> v = {code, id, (UINT8)len, (UINT8)(len >> 8)};
  AppendFill(&v, len, 0);
  return v;
}

TEST_F(AmpFrontEnd, A2mpDiscoverBeforeTheChannelCallbackAndMtuLimits) {
  std::vector<UINT8> disc = a2mp(AMP_DISCOVER_REQ, 7, 4);
  disc[4] = 0x9E;  // MTU 670
  disc[5] = 0x02;
  fake_l2cap.fixed_data_cb(kPeer, fake_l2cap_buf(disc));
  tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(kPeer);
  ASSERT_NE(rh, nullptr);
  // The peer's data shows the channel is up: answered, then discovered in
  // turn without waiting for a channel callback L2CAP may never give.
  ASSERT_EQ(fake_l2cap.fixed_tx.size(), 2u);
  EXPECT_EQ(fake_l2cap.fixed_tx[0][0], AMP_DISCOVER_RSP);
  EXPECT_EQ(fake_l2cap.fixed_tx[0][1], 7);
  EXPECT_EQ(fake_l2cap.fixed_tx[1][0], AMP_DISCOVER_REQ);
  EXPECT_EQ(rh->a2mp_state, 1);
  // A late channel callback sends no second Discover Request.
  fake_l2cap.fixed_conn_cb(kPeer, TRUE, 0);
  EXPECT_EQ(rh->a2mp_state, 1);
  ASSERT_EQ(fake_l2cap.fixed_tx.size(), 2u);

  // 670 octets with the header are taken (answered), 671 are not.
  fake_l2cap.fixed_data_cb(kPeer, fake_l2cap_buf(a2mp(AMP_CHANGE_NOTIFY, 9, 666)));
  ASSERT_EQ(fake_l2cap.fixed_tx.size(), 3u);
  EXPECT_EQ(fake_l2cap.fixed_tx[2][0], AMP_CHANGE_RSP);
  fake_l2cap.fixed_data_cb(kPeer, fake_l2cap_buf(a2mp(AMP_CHANGE_NOTIFY, 10, 667)));
  EXPECT_EQ(fake_l2cap.fixed_tx.size(), 3u);

  // A header claiming more than arrived is dropped; an unknown code is rejected.
  std::vector<UINT8> lying = a2mp(AMP_CHANGE_NOTIFY, 11, 2);
  lying[2] = 40;
  fake_l2cap.fixed_data_cb(kPeer, fake_l2cap_buf(lying));
  EXPECT_EQ(fake_l2cap.fixed_tx.size(), 3u);
  fake_l2cap.fixed_data_cb(kPeer, fake_l2cap_buf(a2mp(0x33, 12, 0)));
  ASSERT_EQ(fake_l2cap.fixed_tx.size(), 4u);
  EXPECT_EQ(fake_l2cap.fixed_tx[3][0], AMP_CMD_REJECT);
  EXPECT_EQ(fake_l2cap.fixed_tx[3][1], 12);

  // Anything but a Discover Request from an unknown host is dropped.
  BD_ADDR other = {1, 2, 3, 4, 5, 6};
  fake_l2cap.fixed_data_cb(other, fake_l2cap_buf(a2mp(AMP_CHANGE_NOTIFY, 1, 0)));
  EXPECT_EQ(amp_find_p_rh_by_bd_addr(other), nullptr);
  EXPECT_EQ(fake_l2cap.fixed_tx.size(), 4u);
}

}  // namespace
