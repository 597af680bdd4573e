// ACL links: payload sizes per packet-type mask, the mask a link gets from
// its peer's features, page serialisation, role switch, per-link reads and
// RFCOMM server channels.
#include <gtest/gtest.h>

#include "btm_test_util.h"

using btmtest::Cmd;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

const BD_ADDR kPeerA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kPeerB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

UINT16 P16(const Cmd& c, size_t at) {
  return (UINT16)(c.params[at] | c.params[at + 1] << 8);
}

// A link to kPeerA with handle 0x0042 whose features answer has arrived.
void LinkUp(const UINT8 features[8], UINT8 role = BTM_ROLE_MASTER) {
  btm_acl_created(kPeerA, nullptr, nullptr, 0x0042, role);
  UINT8 evt[11] = {0, 0x42, 0x00};
  memcpy(evt + 3, features, 8);
  btm_read_remote_features_complete(evt);
}

TEST(BtmAclTest, LargestPayloadFollowsTheFirstAllowedType) {
  struct Case {
    UINT16 mask;
    UINT16 acl_len;
    UINT16 size;
  } cases[] = {
      {0xCC18, 1021, 1021},  // every EDR type allowed: 3-DH5
      {0xCC18, 1017, 1017},  // controller limited to 1017
      {0x2000, 1021, 679},   // 3-DH5 barred: 2-DH5
      {0x3000, 1021, 552},   // both DH5 EDR barred, 3-DH3 allowed
      {0x3018, 1021, 552},   // whatever the basic-rate bits
      {0xB200, 1021, 339},   // DH5 and 2-DH3 both allowed: DH5 first
      {0x3206, 1021, 367},   // 2-DH3
      {0x7306, 1021, 224},   // DM5
      {0x3B06, 1021, 183},   // DH3
      {0x3706, 1021, 121},   // DM3
      {0x3302, 1021, 83},    // 3-DH1
      {0x3304, 1021, 54},    // 2-DH1
      {0x3316, 1021, 27},    // DH1
      {0x330E, 1021, 17},    // DM1
      {0x3306, 1021, 0},     // nothing allowed
  };
  OnStack(BTM_DEV_STATE_READY, [&] {
    memcpy(btm_cb.devcb.local_addr, kPeerB, BD_ADDR_LEN);
    for (const Case& c : cases) {
      btm_cb.devcb.supported_pkt_types = c.mask;
      btu_cb.hcit_acl_data_size = c.acl_len;
      EXPECT_EQ(c.size, btm_get_max_packet_size(kPeerB)) << std::hex << c.mask;
    }
    EXPECT_EQ(0, btm_get_max_packet_size(kPeerA));  // neither a link nor the local address
  });
}

TEST(BtmAclTest, PacketTypesFollowPeerFeatures) {
  struct Case {
    UINT8 hci_version;
    UINT8 f0, f3, f4, f5;
    UINT16 mask;
  } cases[] = {
      {2, 0x00, 0x00, 0x00, 0x00, 0x0018},  // 1-slot only
      {2, 0x03, 0x00, 0x00, 0x00, 0xCC18},  // 3- and 5-slot
      {4, 0x00, 0x00, 0x00, 0x00, 0x331E},  // no EDR at all: every EDR type barred
      {4, 0x03, 0x02, 0x00, 0x00, 0xFF1C},  // 2 Mb/s only, no multi-slot EDR
      {4, 0x03, 0x06, 0x80, 0x01, 0xCC18},  // full EDR
  };
  for (const Case& c : cases) {
    OnStack(BTM_DEV_STATE_READY, [&] {
      btm_cb.devcb.local_version.hci_version = c.hci_version;
      btm_cb.devcb.supported_pkt_types = 0xCC18;
      UINT8 f[8] = {c.f0, 0, 0, c.f3, c.f4, c.f5, 0, 0};
      LinkUp(f);
      auto cmds = TakeCommands();
      ASSERT_EQ(0x041B, cmds[0].opcode);  // Read_Remote_Supported_Features
      ASSERT_EQ(0x040F, cmds[1].opcode);  // Change_Connection_Packet_Type
      EXPECT_EQ(c.mask, P16(cmds[1], 2)) << (int)c.f0 << "/" << (int)c.f3;
      EXPECT_EQ(c.mask, BTM_ReadPacketTypes(kPeerA));
      // Master: the default supervision timeout follows.
      EXPECT_EQ(0x0C37, cmds.back().opcode);
      EXPECT_EQ(32000, P16(cmds.back(), 2));
      EXPECT_EQ(1, BTM_GetNumAclLinks());
    });
  }
}

TEST(BtmAclTest, FailedFeaturesAnswerLeavesSetupUnfinished) {
  OnStack(BTM_DEV_STATE_READY, [] {
    static int ups;
    ups = 0;
    ASSERT_EQ(BTM_SUCCESS,
              BTM_RegBusyLevelNotif([](tBTM_LINK_EVENT* e) { ups += e->event == BTM_BL_CONN_EVT; },
                                    nullptr, BTM_BL_UPDATE_MASK));
    btm_acl_created(kPeerA, nullptr, nullptr, 0x0042, BTM_ROLE_MASTER);
    UINT8 evt[11] = {0x05, 0x42, 0x00};
    btm_read_remote_features_complete(evt);
    EXPECT_EQ(0, ups);
    EXPECT_EQ(0, BTM_GetNumAclLinks());
    EXPECT_TRUE(BTM_IsAclConnectionUp(kPeerA));
    btm_acl_removed(kPeerA);
    EXPECT_FALSE(BTM_IsAclConnectionUp(kPeerA));
    EXPECT_EQ(0xFFFF, BTM_GetHCIConnHandle(kPeerA));
  });
}

TEST(BtmAclTest, PagesAreSerialised) {
  OnStack(BTM_DEV_STATE_READY, [] {
    ASSERT_TRUE(btsnd_hcic_create_conn(kPeerA, 0xCC18, 1, 0, 1));
    ASSERT_TRUE(btsnd_hcic_create_conn(kPeerB, 0xCC18, 1, 0, 1));  // waits for A's page
    ASSERT_TRUE(btsnd_hcic_rmt_name_req(kPeerA, 1, 0));            // same peer: at once
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0405, 0x0419}), Opcodes(c));
    EXPECT_EQ(0x55, c[0].params[0]);  // address least significant byte first
    btm_acl_resubmit_page();          // A's completion
    c = TakeCommands();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x66, c[0].params[0]);
    EXPECT_EQ(0, memcmp(btm_cb.connecting_bda, kPeerB, BD_ADDR_LEN));
    EXPECT_TRUE(btm_cb.paging);
    btm_acl_resubmit_page();
    EXPECT_FALSE(btm_cb.paging);
    // A reset drops queued pages.
    btsnd_hcic_create_conn(kPeerA, 0xCC18, 1, 0, 1);
    btsnd_hcic_create_conn(kPeerB, 0xCC18, 1, 0, 1);
    btm_acl_reset_paging();
    EXPECT_FALSE(btm_cb.paging);
    btm_acl_resubmit_page();
    EXPECT_EQ(1u, TakeCommands().size());
  });
}

TEST(BtmAclTest, RoleSwitchAndReads) {
  OnStack(BTM_DEV_STATE_READY, [] {
    btm_cb.devcb.local_features[0] = 0x20;  // role switch
    UINT8 f[8] = {0x23};
    LinkUp(f);
    TakeCommands();
    EXPECT_EQ(BTM_SUCCESS, BTM_SwitchRole(kPeerA, BTM_ROLE_MASTER, nullptr));
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SwitchRole(kPeerB, BTM_ROLE_SLAVE, nullptr));

    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadRSSI(kPeerA, [](void*) {}));
    EXPECT_EQ(BTM_BUSY, BTM_ReadRSSI(kPeerA, [](void*) {}));
    static tBTM_LINK_READING got;
    btm_cb.devcb.p_rssi_cmpl_cb = [](void* p) { got = *(tBTM_LINK_READING*)p; };
    UINT8 rssi[4] = {0, 0x42, 0x00, 0xF6};
    btm_read_rssi_complete(rssi);
    EXPECT_EQ(BTM_SUCCESS, got.status);
    EXPECT_EQ(-10, got.value);
    EXPECT_EQ(0, memcmp(got.rem_bda, kPeerA, BD_ADDR_LEN));
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadRSSI(kPeerA, nullptr));
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_ReadLinkQuality(kPeerB, nullptr));
  });
}

TEST(BtmAclTest, RoleSwitchPausesEncryption) {
  OnStack(BTM_DEV_STATE_READY, [] {
    static tBTM_ROLE_SWITCH_CMPL got;
    static std::vector<UINT8> role_events;
    static int calls;
    calls = 0;
    role_events.clear();
    btm_cb.devcb.local_features[0] = 0x20;
    UINT8 f[8] = {0x23};  // peer cannot pause encryption
    LinkUp(f, BTM_ROLE_SLAVE);
    ASSERT_EQ(BTM_SUCCESS, BTM_RegBusyLevelNotif(
                               [](tBTM_LINK_EVENT* e) {
                                 if (e->event == BTM_BL_ROLE_CHG_EVT)
                                   role_events.push_back(e->role_chg.new_role);
                               },
                               nullptr, BTM_BL_ROLE_CHG_MASK));
    btm_find_or_alloc_dev(kPeerA)->sec_flags |= 0x04;  // link encrypted
    TakeCommands();
    auto cb = [](void* p) {
      got = *(tBTM_ROLE_SWITCH_CMPL*)p;
      calls++;
    };
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SwitchRole(kPeerA, BTM_ROLE_MASTER, cb));
    EXPECT_EQ(BTM_BUSY, BTM_SwitchRole(kPeerB, BTM_ROLE_MASTER, cb));
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0413}), Opcodes(c));  // encryption off
    EXPECT_EQ(0, c[0].params[2]);
    btm_acl_encrypt_change(0x0042, 0, FALSE);
    c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x080B}), Opcodes(c));  // Switch_Role to master
    EXPECT_EQ(0, c[0].params[6]);
    btm_acl_role_changed(0, kPeerA, BTM_ROLE_MASTER);
    c = TakeCommands();
    ASSERT_EQ(0x0413, c.back().opcode);  // encryption back on
    EXPECT_EQ(1, c.back().params[2]);
    EXPECT_EQ(0, calls);
    btm_acl_encrypt_change(0x0042, 0, TRUE);
    ASSERT_EQ(1, calls);
    EXPECT_EQ(0, got.hci_status);
    EXPECT_EQ(BTM_ROLE_MASTER, got.new_role);
    EXPECT_EQ((std::vector<UINT8>{BTM_ROLE_MASTER}), role_events);
    UINT8 role;
    EXPECT_EQ(BTM_SUCCESS, BTM_GetRole(kPeerA, &role));
    EXPECT_EQ(BTM_ROLE_MASTER, role);
    EXPECT_EQ(BTM_ACL_SWKEY_STATE_IDLE, btm_bda_to_acl(kPeerA)->switch_role_state);

    // A Switch_Role the controller refuses comes back without an address:
    // the pending request still ends, and the next one is accepted.
    btm_find_or_alloc_dev(kPeerA)->sec_flags &= ~0x04;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SwitchRole(kPeerA, BTM_ROLE_SLAVE, cb));
    btm_acl_role_changed(0x01, nullptr, BTM_ROLE_UNDEFINED);
    ASSERT_EQ(2, calls);
    EXPECT_EQ(0x01, got.hci_status);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SwitchRole(kPeerA, BTM_ROLE_SLAVE, cb));
  });
}

TEST(BtmAclTest, ServerChannels) {
  OnStack(BTM_DEV_STATE_READY, [] {
    for (UINT8 n = 2; n <= 30; n++) ASSERT_EQ(n, BTM_AllocateSCN());
    EXPECT_EQ(0, BTM_AllocateSCN());
    EXPECT_FALSE(BTM_TryAllocateSCN(1));
    EXPECT_FALSE(BTM_TryAllocateSCN(31));
    EXPECT_FALSE(BTM_TryAllocateSCN(5));  // taken
    EXPECT_TRUE(BTM_FreeSCN(5));
    EXPECT_TRUE(BTM_TryAllocateSCN(5));
    EXPECT_TRUE(BTM_FreeSCN(31));
    EXPECT_FALSE(BTM_FreeSCN(0));
    EXPECT_FALSE(BTM_FreeSCN(32));
  });
}

}  // namespace
