// SCO and eSCO links: packet types from the local controller, the peer and
// the request; slot allocation; answers to incoming requests; creates held
// back by sniff; the vendor packet-type workaround; teardown and the PCM
// interface commands.
#include <gtest/gtest.h>

#include "btm_test_util.h"
#include "hci_ext.h"

using btmtest::Cmd;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

// Tests that need an ACL link add one for this peer. kOther has none and serves only as a second
// address to listen for.
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr UINT16 kAcl = 0x0040, kSco = 0x0101;

// The peer does 2 and 3 Mb/s eSCO.
void AddLink(UINT8 i, const BD_ADDR a, UINT16 h) {
  // Qualified, because an unqualified call would find this function itself and recurse.
  btmtest::AddLink(i, a, h);
  btm_cb.acl_db[i].features[5] = 0x60;
}

// Sets the local side of the packet type choice; the peer's side is feature byte 5 of the ACL
// entry.
void Controller(UINT8 lmp_version, BOOLEAN esco, UINT16 sco_types) {
  btm_cb.devcb.local_version.lmp_version = lmp_version;
  btm_cb.esco_supported = esco;
  btm_cb.devcb.btm_sco_pkt_types = sco_types;
}

// Slot indices passed to the callbacks. They add up across tests, so a test that checks them
// clears them first.
std::vector<UINT16> conns, discs;
void ConnCb(UINT16 i) {
  conns.push_back(i);
}
void DiscCb(UINT16 i) {
  discs.push_back(i);
}

UINT16 Le16(const Cmd& c, size_t off) {
  return (UINT16)(c.params[off] | c.params[off + 1] << 8);
}

TEST(BtmScoTest, PacketTypesOfTheCreate) {
  // Bits 0x0040 to 0x0200 forbid EDR packet types instead of allowing them. A peer without 3 Mb/s
  // adds 0x0080 and 0x0200, so 0x003F becomes 0x02BF. A request is cut to the local types: 0x003F
  // with 0x0007 gives 0x0007. Add_SCO_Connection keeps its HV bits five places higher, so 0x0005
  // is sent as 0x00A0.
  struct Case {
    const char* name;
    UINT8 lmp;
    BOOLEAN esco;
    UINT16 local, requested;
    UINT8 peer_f5;
    UINT16 opcode, sent;
  } cases[] = {
      {"no EDR bits before LMP 3", 2, TRUE, 0x003F, 0, 0x60, 0x0428, 0x003F},
      {"EDR peer and controller", 4, TRUE, 0x003F, 0, 0x60, 0x0428, 0x003F},
      {"local controller lacks 2-EV5", 4, TRUE, 0x013F, 0, 0x60, 0x0428, 0x013F},
      {"peer lacks 3 Mb/s", 4, TRUE, 0x003F, 0, 0x20, 0x0428, 0x02BF},
      {"request limited to the controller", 4, TRUE, 0x0007, 0x003F, 0x60, 0x0428, 0x0007},
      {"SCO-only controller", 2, FALSE, 0x0007, 0x0005, 0x60, 0x0407, 0x00A0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnStack(BTM_DEV_STATE_READY, [&] {
      Controller(c.lmp, c.esco, c.local);
      AddLink(0, kPeer, kAcl);
      btm_cb.acl_db[0].features[5] = c.peer_f5;
      // A value no slot can have, so the 0 below proves that the index was written.
      UINT16 inx = 0xAAAA;
      EXPECT_EQ(BTM_CMD_STARTED, BTM_CreateSco(kPeer, TRUE, c.requested, &inx, ConnCb, DiscCb));
      EXPECT_EQ(0, inx);
      auto cmds = TakeCommands();
      ASSERT_EQ(1u, cmds.size());
      EXPECT_EQ(c.opcode, cmds[0].opcode);
      EXPECT_EQ(kAcl, Le16(cmds[0], 0));
      // In 0x0428 the types follow the handle (2), two bandwidths (4 each), latency (2), voice
      // setting (2) and retransmission effort (1), 15 bytes in all. In 0x0407 they follow the
      // handle directly.
      size_t off = c.opcode == 0x0428 ? 15 : 2;
      EXPECT_EQ(c.sent, Le16(cmds[0], off));
    });
  }
}

TEST(BtmScoTest, SlotsAndBusyListeners) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Controller(4, TRUE, 0x003F);
    UINT16 inx;
    // An outgoing link needs an ACL link to the peer, and none was added. The index is still
    // written, as invalid.
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_CreateSco(kPeer, TRUE, 0, &inx, ConnCb, DiscCb));
    EXPECT_EQ(BTM_INVALID_SCO_INDEX, inx);
    // A null address listens for any peer. The call reports BTM_CMD_STARTED although listening
    // sends no command.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_CreateSco(nullptr, FALSE, 0, &inx, ConnCb, DiscCb));
    EXPECT_EQ(BTM_BUSY, BTM_CreateSco(nullptr, FALSE, 0, &inx, ConnCb, DiscCb));
    // A listener for one peer can stand beside the one for any peer, but each kind is allowed once
    // per address.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_CreateSco(kPeer, FALSE, 0, &inx, ConnCb, DiscCb));
    EXPECT_EQ(1, inx);
    EXPECT_EQ(BTM_BUSY, BTM_CreateSco(kPeer, FALSE, 0, &inx, ConnCb, DiscCb));
    // The listeners above fill both slots. The address is new, so the answer is lack of resources
    // and not busy.
    EXPECT_EQ(BTM_NO_RESOURCES, BTM_CreateSco(kOther, FALSE, 0, &inx, ConnCb, DiscCb));
    EXPECT_TRUE(TakeCommands().empty());
  });
}

TEST(BtmScoTest, IncomingRequestsWithoutOwnerCallback) {
  // What counts is whether the default types hold any usable type of the requested kind. 0x03C7
  // has the three HV types and four bits that forbid EDR, thus no eSCO type; 0x0038 has EV3, EV4
  // and EV5 but no HV type.
  struct Case {
    const char* name;
    UINT16 defaults;
    UINT8 link_type;
    UINT16 opcode;
  } cases[] = {
      {"eSCO refused without eSCO types", 0x03C7, BTM_LINK_TYPE_ESCO, 0x042A},
      {"eSCO accepted", 0x003F, BTM_LINK_TYPE_ESCO, 0x0429},
      {"SCO refused without HV types", 0x0038, BTM_LINK_TYPE_SCO, 0x042A},
      {"SCO accepted", 0x0007, BTM_LINK_TYPE_SCO, 0x0429},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnStack(BTM_DEV_STATE_READY, [&] {
      Controller(4, TRUE, 0x003F);
      tBTM_ESCO_SETTINGS s = {8000, 8000, 10, 0x0060, c.defaults, 1};
      // Makes the case's packet types the defaults before the listening slot is created.
      BTM_SetEScoMode(BTM_ESCO_MODE, &s);
      UINT16 inx;
      ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(kPeer, FALSE, 0, &inx, ConnCb, DiscCb));
      const DEV_CLASS dc = {0x20, 0x04, 0x04};
      btm_sco_conn_req(kPeer, dc, c.link_type);
      auto cmds = TakeCommands();
      ASSERT_EQ(1u, cmds.size());
      EXPECT_EQ(c.opcode, cmds[0].opcode);
      if (c.opcode == 0x042A) {
        // The reason follows the six address bytes; 0x0D is rejection for limited resources.
        EXPECT_EQ(0x0D, cmds[0].params[6]);
        EXPECT_EQ(BTM_CMD_STARTED, BTM_CreateSco(kOther, FALSE, 0, &inx, ConnCb, DiscCb));
        EXPECT_EQ(1, inx);  // the refused slot still listens
      }
    });
  }
}

TEST(BtmScoTest, RequestNobodyListensForIsRefused) {
  OnStack(BTM_DEV_STATE_READY, [] {
    // Without eSCO the refusal uses the older 0x040A instead of 0x042A.
    Controller(4, FALSE, 0x0007);
    const DEV_CLASS dc = {0, 0, 0};
    btm_sco_conn_req(kPeer, dc, BTM_LINK_TYPE_SCO);
    auto cmds = TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(0x040A, cmds[0].opcode);  // Reject_Connection_Request
    EXPECT_EQ(0x0D, cmds[0].params[6]);
  });
}

TEST(BtmScoTest, CreateWaitsForSniffToEnd) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Controller(4, TRUE, 0x003F);
    btm_cb.devcb.local_features[0] = 0x80;
    AddLink(0, kPeer, kAcl);
    // Brings the link into sniff, where a create must not be sent straight away.
    btm_pm_proc_mode_change(0, kAcl, BTM_PM_MD_SNIFF, 800);
    UINT16 inx;
    // The caller sees a normal start, although only Exit_Sniff_Mode goes out and the create is
    // held back. The slot already counts as a link.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_CreateSco(kPeer, TRUE, 0, &inx, ConnCb, DiscCb));
    EXPECT_EQ((std::vector<UINT16>{0x0804}), Opcodes(TakeCommands()));
    EXPECT_EQ(1, BTM_GetNumScoLinks());
    btm_pm_proc_cmd_status(0);
    // Releases the held create. The mode change to active that follows must not send it a second
    // time.
    btm_sco_chk_pend_unpark(0, kAcl);
    EXPECT_EQ((std::vector<UINT16>{0x0428}), Opcodes(TakeCommands()));
    btm_pm_proc_mode_change(0, kAcl, BTM_PM_MD_ACTIVE, 0);
    EXPECT_TRUE(TakeCommands().empty());

    // A slot still waiting is freed at once, with no callback.
    EXPECT_EQ(BTM_SUCCESS, BTM_RemoveSco(inx));
    btm_pm_proc_mode_change(0, kAcl, BTM_PM_MD_SNIFF, 800);
    conns.clear();
    discs.clear();
    UINT16 inx2;
    EXPECT_EQ(BTM_CMD_STARTED, BTM_CreateSco(kPeer, TRUE, 0, &inx2, ConnCb, DiscCb));
    // Another create for the same peer is refused while one waits. It writes to inx, so inx2 keeps
    // the index of the waiting slot.
    EXPECT_EQ(BTM_BUSY, BTM_CreateSco(kPeer, TRUE, 0, &inx, ConnCb, DiscCb));
    TakeCommands();
    EXPECT_EQ(BTM_SUCCESS, BTM_RemoveSco(inx2));
    // The same call that released the create before now finds nothing, which shows that the slot
    // was really freed.
    btm_sco_chk_pend_unpark(0, kAcl);
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_TRUE(discs.empty());
  });
}

TEST(BtmScoTest, ConnectedRemovedAndDisconnectReason) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Controller(4, TRUE, 0x003F);
    AddLink(0, kPeer, kAcl);
    conns.clear();
    discs.clear();
    UINT16 inx;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(kPeer, TRUE, 0, &inx, ConnCb, DiscCb));
    TakeCommands();
    // Link type, interval, window, rx and tx length, air mode.
    const UINT8 data[] = {2, 12, 2, 60, 0, 60, 0, 2};
    btm_sco_connected(0, kPeer, kSco, data);
    EXPECT_EQ((std::vector<UINT16>{inx}), conns);
    EXPECT_TRUE(btm_is_sco_active(kSco));
    EXPECT_TRUE(btm_is_sco_active_by_bdaddr(kPeer));
    EXPECT_EQ(kSco, BTM_ReadScoHandle(inx));
    tBTM_ESCO_DATA d;
    EXPECT_EQ(BTM_SUCCESS, BTM_ReadEScoLinkParms(inx, &d));
    EXPECT_EQ(60, d.rx_pkt_len);
    EXPECT_EQ(12, d.tx_interval);
    // Reading uses the reason up: the first read gives the 0 left by the successful connect, the
    // second 0xFFFF for none.
    EXPECT_EQ(0, BTM_ReadScoDiscReason());
    EXPECT_EQ(0xFFFF, BTM_ReadScoDiscReason());

    // A connected slot needs a Disconnect command, so it is kept, and the callback waits until
    // btm_sco_removed reports the end.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_RemoveSco(inx));
    auto cmds = TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(0x0406, cmds[0].opcode);
    EXPECT_EQ((std::vector<UINT8>{0x01, 0x01, 0x13}), cmds[0].params);
    btm_sco_removed(kSco, 0x16);
    EXPECT_EQ((std::vector<UINT16>{inx}), discs);
    EXPECT_FALSE(btm_is_sco_active(kSco));
    EXPECT_EQ(0x16, BTM_ReadScoDiscReason());
    // The output is cleared on failure too, so the 60 read earlier does not linger in d.
    EXPECT_EQ(BTM_WRONG_MODE, BTM_ReadEScoLinkParms(inx, &d));
    EXPECT_EQ(0, d.rx_pkt_len);
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_RemoveSco(inx));
  });
}

TEST(BtmScoTest, VendorControllerChangesAclPacketTypesWhileVoiceIsUp) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Controller(3, TRUE, 0x003F);
    btm_set_vendor_company_id(0x000F);
    // The workaround applies when the controller's manufacturer equals the registered vendor id,
    // so both are set to the same value.
    btm_cb.devcb.local_version.manufacturer = 0x000F;
    AddLink(0, kPeer, kAcl);
    // 0xCC18 is DM and DH packets of 1, 3 and 5 slots. The peer's feature bits 0x03 announce the
    // 3-slot and 5-slot packets, so all of them are in use at first.
    btm_cb.devcb.supported_pkt_types = 0xCC18;
    btm_cb.acl_db[0].features[0] = 0x03;
    btm_cb.acl_db[0].pkt_types_mask = 0xCC18;
    UINT16 inx;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(kPeer, TRUE, 0, &inx, ConnCb, DiscCb));
    // The mask is saved and changed as soon as the create is sent, before the voice link is up.
    EXPECT_EQ(0xCC18, btm_cb.acl_db[0].restore_pkt_types);
    EXPECT_NE(0xCC18, btm_cb.acl_db[0].pkt_types_mask);
    const UINT8 data[] = {2, 12, 2, 60, 0, 60, 0, 2};
    btm_sco_connected(0, kPeer, kSco, data);
    btm_sco_removed(kSco, 0x13);
    // Zero means nothing is saved. If the old value stayed, a later link could bring back an
    // outdated mask.
    EXPECT_EQ(0, btm_cb.acl_db[0].restore_pkt_types);
    EXPECT_EQ(0xCC18, btm_cb.acl_db[0].pkt_types_mask);
    // The id is set back at the end so that later tests run without the workaround.
    btm_set_vendor_company_id(0xFFFF);
  });
}

TEST(BtmScoTest, PcmInterfaceCommands) {
  OnStack(BTM_DEV_STATE_READY, [] {
    // Mode 1 is already in force at the start, so the call succeeds without a command.
    EXPECT_EQ(BTM_SUCCESS, BTM_ConfigI2SPCM(1));
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_EQ(BTM_SUCCESS, BTM_ConfigI2SPCM(2));
    EXPECT_EQ(BTM_SUCCESS, BTM_ConfigI2SPCM(1));
    auto cmds = TakeCommands();
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ(0xFC6D, cmds[0].opcode);
    // The modes differ in the third byte: 1 for mode 2 and 0 for mode 1.
    EXPECT_EQ((std::vector<UINT8>{0, 1, 1, 1}), cmds[0].params);
    EXPECT_EQ((std::vector<UINT8>{0, 1, 0, 1}), cmds[1].params);
    EXPECT_EQ(BTM_SUCCESS, BTM_ConfigI2SPCM(2));
    TakeCommands();
    // An unknown mode is refused before anything is sent, so the interface stays in mode 2.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_ConfigI2SPCM(5));
    EXPECT_TRUE(TakeCommands().empty());

    EXPECT_EQ(BTM_SUCCESS, BTM_SetWBSCodec(2));
    EXPECT_EQ(BTM_SUCCESS, BTM_SetWBSCodec(0));
    cmds = TakeCommands();
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ(0xFC7E, cmds[0].opcode);
    // An enable byte, then the codec as a 16-bit value; turning it off sends the single byte 0.
    EXPECT_EQ((std::vector<UINT8>{1, 2, 0}), cmds[0].params);
    EXPECT_EQ((std::vector<UINT8>{0}), cmds[1].params);
  });
}

}  // namespace
