// High-speed controller glue: bring-up of controller 1 and AFH kept off the
// WLAN channel while a physical link is up.
#include <gtest/gtest.h>

#include "btm_neighbours.h"
#include "btm_test_util.h"
#include "hci_ext.h"

using btmtest::Cmd;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

std::vector<Cmd> TakeAmpCommands() {
  std::vector<Cmd> out;
  BUFFER_Q* q = &btu_cb.hci_cmd_cb[1].cmd_xmit_q;
  while (BT_HDR* p = (BT_HDR*)GKI_dequeue(q)) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    out.push_back({(UINT16)(d[0] | d[1] << 8), std::vector<UINT8>(d + 3, d + 3 + d[2])});
    GKI_freebuf(p);
  }
  return out;
}

std::vector<std::pair<UINT8, BOOLEAN>> wifi_calls;
void WifiCb(UINT8 ch, BOOLEAN on) {
  wifi_calls.push_back({ch, on});
}

// AFH needs a device that is up and supports it.
void AfhCapable() {
  btm_cb.devcb.local_features[5] |= 0x08;
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
}

void Chanspec(UINT16 chanspec) {
  const UINT8 vse[7] = {0x06, 0x00, 0x90, 0x4C, 0x03, (UINT8)chanspec, (UINT8)(chanspec >> 8)};
  btm_amp_vendor_specific_evt(vse, sizeof vse);
}

TEST(BtmAmpTest, WlanChannelMovesAfhAndTheLinkEndRestoresIt) {
  OnStack(BTM_DEV_STATE_READY, [] {
    AfhCapable();
    wifi_calls.clear();
    BTM_RegForWifiChanNotif(WifiCb, TRUE);
    BTM_SetAfhChannels(10, 70);
    TakeCommands();
    struct {
      UINT16 chanspec;
      UINT8 first, last;
    } cases[] = {{0x2806, 23, 47}, {0x2C01, 0, 32}};
    for (auto& c : cases) {
      Chanspec(c.chanspec);
      auto cmds = TakeCommands();
      ASSERT_EQ(cmds.size(), 1u) << std::hex << c.chanspec;
      EXPECT_EQ(cmds[0].opcode, 0x0C3F);
      EXPECT_EQ(btm_cb.last_afh_first, c.first) << std::hex << c.chanspec;
      EXPECT_EQ(btm_cb.last_afh_last, c.last) << std::hex << c.chanspec;
    }
    // Only the range before the first report is kept, and comes back.
    const UINT8 disc[3] = {0, 1, 0x13};
    btm_amp_disconnect_physical_link_complete_evt(disc, 1);
    auto cmds = TakeCommands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(btm_cb.last_afh_first, 10);
    EXPECT_EQ(btm_cb.last_afh_last, 70);
    EXPECT_EQ(wifi_calls, (std::vector<std::pair<UINT8, BOOLEAN>>{{6, 1}, {1, 1}, {0, 0}}));
    BTM_RegForWifiChanNotif(nullptr, FALSE);
  });
}

TEST(BtmAmpTest, OtherVendorEventsAndOtherBandsLeaveAfhAlone) {
  OnStack(BTM_DEV_STATE_READY, [] {
    AfhCapable();
    const UINT8 other_shape[7] = {0x06, 0x00, 0x90, 0x4C, 0x04, 0x06, 0x28};
    btm_amp_vendor_specific_evt(other_shape, 7);
    const UINT8 longer[8] = {0x06, 0x00, 0x90, 0x4C, 0x03, 0x06, 0x28, 0};
    btm_amp_vendor_specific_evt(longer, 8);
    Chanspec(0x1006);  // not 2.4 GHz
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_FALSE(btm_cb.devcb.amp_afh_saved);
  });
}

TEST(BtmAmpTest, BringUpReadsTheControllerAndRetriesThenResets) {
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTM_AMP_DEV& a = btm_cb.devcb.amp_dev;
    btu_cb.hci_cmd_cb[1].cmd_window = 0;
    btm_amp_reset_compl(1, 0);
    EXPECT_EQ(a.state, BTM_AMP_ST_READING);
    // The first command goes out on the credit; the rest wait in order.
    EXPECT_EQ(Opcodes(TakeAmpCommands()),
              (std::vector<UINT16>{0x0C63, 0x100A, 0x0C67, 0x0C61, 0x1409}));
    EXPECT_EQ(a.retry_count, 4);
    // Unanswered information steps are repeated, then the controller is reset.
    for (int i = 0; i < 3; i++) {
      btm_amp_timeout(&a.timer);
      EXPECT_EQ(TakeAmpCommands().size(), 5u);
    }
    btm_amp_timeout(&a.timer);
    EXPECT_EQ(a.state, BTM_AMP_ST_RESET_SENT);
    EXPECT_EQ(a.retry_count, BTM_AMP_RETRIES);
    // A reset completion faked by the command timeout sends the reset again.
    TakeAmpCommands();
    btm_amp_reset_compl(1, 0x1F);
    EXPECT_EQ(a.state, BTM_AMP_ST_RESET_SENT);
  });
}

// The controller answers the reset with 0x1F and no credits: the reset it
// is sent again goes out all the same (no answer would grant a credit).
TEST(BtmAmpTest, ResetAnsweredWithUnspecifiedErrorAndNoCreditsIsSentAgain) {
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTM_AMP_DEV& a = btm_cb.devcb.amp_dev;
    tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[1];
    btm_amp_dev_present(0);
    ASSERT_EQ(a.state, BTM_AMP_ST_RESET_SENT);
    EXPECT_TRUE(TakeAmpCommands().empty());  // the first reset went out
    const UINT8 cmpl[] = {0, 0x03, 0x0C, 0x1F};
    btu_hcif_command_complete_evt(1, cmpl, sizeof cmpl);
    EXPECT_EQ(a.state, BTM_AMP_ST_RESET_SENT);
    EXPECT_TRUE(a.timer.in_use);
    EXPECT_TRUE(TakeAmpCommands().empty()) << "the second reset stayed queued";
    EXPECT_TRUE(GKI_queue_is_empty(&c.cmd_cmpl_q));  // a reset keeps no copy
    // A reset that completes lets the information step out.
    const UINT8 ok[] = {1, 0x03, 0x0C, 0};
    btu_hcif_command_complete_evt(1, ok, sizeof ok);
    EXPECT_EQ(a.state, BTM_AMP_ST_READING);
  });
}

// The controller goes away while commands for it wait: they are dropped,
// and a later command starts its timer on an entry that is still valid.
TEST(BtmAmpTest, ControllerGoneWithCommandsQueued) {
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[1];
    c.cmd_window = 1;
    btm_amp_reset_compl(1, 0);  // the information step: one out, four queued
    ASSERT_EQ(c.cmd_xmit_q.count, 4);
    btm_amp_dev_absent(0);
    EXPECT_EQ(c.cmd_xmit_q.count, 0);
    EXPECT_FALSE(btm_cb.devcb.amp_dev.timer.in_use);
    btsnd_hcic_read_local_amp_info(1);
    EXPECT_TRUE(c.cmd_cmpl_timer.in_use);
    btu_stop_timer(&c.cmd_cmpl_timer);
    while (void* p = GKI_dequeue(&c.cmd_cmpl_q)) GKI_freebuf(p);
  });
}

TEST(BtmAmpTest, EnableTwiceDoesNothingAndDisableResets) {
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTM_AMP_DEV& a = btm_cb.devcb.amp_dev;
    a.state = BTM_AMP_ST_READY;
    EXPECT_EQ(btm_amp_dev_enable(0, TRUE), 0);
    EXPECT_EQ(a.state, BTM_AMP_ST_READY);
    EXPECT_EQ(btm_amp_dev_enable(1, FALSE), 1);
    EXPECT_EQ(btm_amp_dev_enable(0, FALSE), 0);
    EXPECT_EQ(a.state, BTM_AMP_ST_RESET_SENT);
    EXPECT_EQ(a.enabled, 0);
  });
}

// Read_Local_AMP_Info answer: status, then an 802.11 controller.
void AmpInfo(UINT8 ctrl_id, UINT8 status) {
  UINT8 p[31] = {status};
  p[18] = 1;
  btm_amp_read_local_amp_info_done(ctrl_id, p);
}

TEST(BtmAmpTest, InformationAnswerAddsTheControllerAndAFailedOneIsRefused) {
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTM_AMP_DEV& a = btm_cb.devcb.amp_dev;
    btm_amp_reset_compl(1, 0);
    TakeAmpCommands();
    ASSERT_EQ(a.state, BTM_AMP_ST_READING);
    AmpInfo(2, 0);  // not the AMP controller
    EXPECT_EQ(a.state, BTM_AMP_ST_READING);
    AmpInfo(1, 0);
    EXPECT_EQ(a.state, BTM_AMP_ST_READY);
    EXPECT_FALSE(a.timer.in_use);
    // Asked for again by the channel manager: the record stays ready.
    AmpInfo(1, 0);
    EXPECT_EQ(a.state, BTM_AMP_ST_READY);
    // After a new reset a failed read is not taken: the controller is refused.
    btm_amp_reset_compl(1, 0);
    TakeAmpCommands();
    AmpInfo(1, 0x01);
    EXPECT_EQ(a.state, BTM_AMP_ST_REFUSED);
  });
}

}  // namespace
