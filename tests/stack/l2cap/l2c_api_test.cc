// Registrations, PSMs, the link quota computation, flush time-outs and the
// frame check sequence.
#include <gtest/gtest.h>

#include "l2c_test_env.h"

using namespace l2ctest;

namespace {

void CfgCb(UINT16, tL2CAP_CFG_INFO*) {}
void DiscCb(UINT16, BOOLEAN) {}
// The callback frees the buffer it is handed, as nothing else here would.
void DataCb(UINT16, BT_HDR* p) {
  GKI_freebuf(p);
}
void IndCb(BD_ADDR, UINT16, UINT16, UINT8) {}

// Without a connect indication the registration is for outgoing channels only, which changes how a
// PSM is treated.
tL2CAP_APPL_INFO Cbs(bool incoming) {
  tL2CAP_APPL_INFO a = {};
  a.pL2CA_ConnectInd_Cb = incoming ? IndCb : nullptr;
  a.pL2CA_ConfigInd_Cb = CfgCb;
  a.pL2CA_ConfigCfm_Cb = CfgCb;
  a.pL2CA_DisconnectInd_Cb = DiscCb;
  a.pL2CA_DataInd_Cb = DataCb;
  return a;
}

// A valid PSM is odd with an even high byte, so 0x0002 and 0x0101 give 0. Outgoing-only 0x1001
// gets a virtual PSM, a new one per registration, so the order of those two rows matters; 0x0019
// lies below the dynamic range and keeps its value.
TEST(L2capRegister, PsmValuesAndVirtualPsms) {
  OnL2cap([] {
    tL2CAP_APPL_INFO in = Cbs(true), out = Cbs(false);
    struct {
      UINT16 psm;
      tL2CAP_APPL_INFO* cbs;
      UINT16 want;
    } rows[] = {
        {0x0003, &in, 0x0003},  {0x0002, &in, 0},       {0x0101, &in, 0},
        {0x1001, &out, 0x1002}, {0x1001, &out, 0x1004}, {0x0019, &out, 0x0019},
    };
    for (auto& r : rows) EXPECT_EQ(r.want, L2CA_Register(r.psm, r.cbs)) << std::hex << r.psm;
    tL2CAP_APPL_INFO none = {};
    EXPECT_EQ(0, L2CA_Register(0x0005, &none));
  });
}

TEST(L2capRegister, ReRegistrationReusesItsBlockAndTheTableHoldsEleven) {
  OnL2cap([] {
    tL2CAP_APPL_INFO in = Cbs(true);
    for (UINT16 i = 0; i < 11; i++)
      ASSERT_EQ(0x0001 + 2 * i, L2CA_Register((UINT16)(0x0001 + 2 * i), &in));
    // The table is full by now, yet a PSM already in it still succeeds; a new one has to wait for
    // a deregistration.
    EXPECT_EQ(0x0001, L2CA_Register(0x0001, &in));
    EXPECT_EQ(0, L2CA_Register(0x0201, &in));
    L2CA_Deregister(0x0003);
    EXPECT_EQ(0x0201, L2CA_Register(0x0201, &in));
  });
}

TEST(L2capRegister, AllocatedPsmsSkipReservedValues) {
  OnL2cap([] {
    EXPECT_EQ(0x1001, L2CA_AllocatePSM());
    EXPECT_EQ(0x1003, L2CA_AllocatePSM());
    // The next odd value, 0x1101, has an odd high byte, as has all of 0x11xx, so the search lands
    // on 0x1201.
    l2cb.dyn_psm = 0x10FF;
    EXPECT_EQ(0x1201, L2CA_AllocatePSM());
    l2cb.dyn_psm = 0x5ADF;
    EXPECT_EQ(0x5C01, L2CA_AllocatePSM());
    // 0xFEFF is the last valid PSM, as 0xFFxx has an odd high byte; the search then wraps to
    // 0x1001.
    l2cb.dyn_psm = 0xFEFD;
    EXPECT_EQ(0xFEFF, L2CA_AllocatePSM());
    EXPECT_EQ(0x1001, L2CA_AllocatePSM());
    tL2CAP_APPL_INFO in = Cbs(true);
    L2CA_Register(0x1003, &in);
    EXPECT_EQ(0x1005, L2CA_AllocatePSM());
  });
}

// With 3 buffers the high-priority link takes 2, and the 1 left is too few for two low-priority
// links, so they get quota 0 and share it round robin. With 8 buffers for three equal links, 8 / 3
// gives 2 each and the remainder of 2 makes it 3, 3, 2.
TEST(L2capQuota, LinkQuotasByPriority) {
  struct {
    UINT16 bufs;
    std::vector<UINT8> prio;  // per link
    std::vector<UINT16> quota;
    UINT16 rr_quota;
  } rows[] = {
      {3, {1, 0, 0}, {2, 0, 0}, 1}, {8, {0, 0, 0}, {3, 3, 2}, 0}, {8, {1, 1, 0}, {3, 3, 2}, 0},
      {2, {1, 1}, {1, 1}, 0},       {1, {0, 0}, {0, 0}, 1},
  };
  for (auto& r : rows) {
    OnL2cap([&] {
      l2c_link_processs_num_bufs(r.bufs);
      for (size_t i = 0; i < r.prio.size(); i++) {
        BD_ADDR a = {1, 2, 3, 4, 5, (UINT8)i};
        tL2C_LCB* l = l2cu_allocate_lcb(a, FALSE);
        l->acl_priority = r.prio[i];
      }
      l2c_link_adjust_allocation();
      for (size_t i = 0; i < r.prio.size(); i++)
        EXPECT_EQ(r.quota[i], l2cb.lcb_pool[i].link_xmit_quota)
            << "bufs " << r.bufs << " link " << i;
      EXPECT_EQ(r.rr_quota, l2cb.round_robin_quota);
    });
  }
}

// A slot is 0.625 ms: 1280 ms is exactly 2048 slots and refused, while 1279 ms is 2046.4, sent as
// 2047.
TEST(L2capFlushTimeout, SlotsStayBelow2048) {
  OnL2cap([] {
    LinkUp(0x0011);
    EXPECT_FALSE(L2CA_SetFlushTimeout(Peer(), 1280));
    EXPECT_TRUE(L2CA_SetFlushTimeout(Peer(), 1279));
    auto cmds = btmtest::TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(0x0C28, cmds[0].opcode);
    EXPECT_EQ(2047, cmds[0].params[2] | cmds[0].params[3] << 8);
    // Repeating the value already set succeeds without another command to the controller.
    EXPECT_TRUE(L2CA_SetFlushTimeout(Peer(), 1279));
    EXPECT_TRUE(btmtest::TakeCommands().empty());
  });
}

TEST(L2capFcs, Crc16Vectors) {
  struct {
    const char* data;
    UINT16 crc;
  } rows[] = {{"", 0x0000}, {"123456789", 0xBB3D}, {"A", 0x30C0}};
  for (auto& r : rows)
    EXPECT_EQ(r.crc, l2c_fcr_updcrc(0, (const UINT8*)r.data, (UINT16)strlen(r.data))) << r.data;
  // An RR S-frame as in the Bluetooth Core example: length 2, CID 0x0040, control 0x0101.
  const UINT8 rr[] = {0x02, 0x00, 0x40, 0x00, 0x01, 0x01};
  UINT16 fcs = l2c_fcr_updcrc(0, rr, sizeof rr);
  // The FCS goes low byte first; swapped, the remainder checked below would not be zero.
  UINT8 whole[8] = {0x02, 0x00, 0x40, 0x00, 0x01, 0x01, (UINT8)fcs, (UINT8)(fcs >> 8)};
  // Running the FCS over the frame and its own FCS leaves zero.
  EXPECT_EQ(0, l2c_fcr_updcrc(0, whole, sizeof whole));
}

}  // namespace
