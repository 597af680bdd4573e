// Power modes: combining the requests of several parties per link, one
// mode command at a time for the controller, waiting requests, status and
// mode change reports, hold used once, and sniff subrating.
#include <gtest/gtest.h>

#include "btm_test_util.h"
#include "hci_ext.h"

using btmtest::AddLink;
using btmtest::Cmd;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

const BD_ADDR kPeerA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kPeerB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr UINT16 kHandleA = 0x0040, kHandleB = 0x0041;

// Hold, sniff and park all supported, two links up.
void TwoLinks() {
  // Byte 0 has hold in bit 6 and sniff in bit 7; park is bit 0 of byte 1. A request for a mode
  // without its bit is refused.
  btm_cb.devcb.local_features[0] = 0xC0;
  btm_cb.devcb.local_features[1] = 0x01;
  // Index 0 is also the link's place in pm_mode_db, which some tests read or write directly.
  AddLink(0, kPeerA, kHandleA);
  AddLink(1, kPeerB, kHandleB);
}

struct Report {
  UINT8 status;
  UINT16 value;
  UINT8 hci_status;
};
// Collects across tests, so each test that counts reports clears it first. The address is not
// kept.
std::vector<Report> reports;
void PmCb(const BD_ADDR, UINT8 status, UINT16 value, UINT8 hci_status) {
  reports.push_back({status, value, hci_status});
}

// The modes are written as numbers: 1 is hold, 2 is sniff and 3 is park. The maximum interval
// comes before the minimum, as in the commands.
tBTM_PM_PWR_MD Md(UINT8 mode, UINT16 max = 0, UINT16 min = 0, UINT16 attempt = 0,
                  UINT16 timeout = 0) {
  tBTM_PM_PWR_MD m = {};
  m.mode = mode;
  m.max = max;
  m.min = min;
  m.attempt = attempt;
  m.timeout = timeout;
  return m;
}

// HCI parameters are least significant byte first: 0x40, 0x00 is handle 0x0040.
UINT16 U16(const Cmd& c, size_t off) {
  return (UINT16)(c.params[off] | c.params[off + 1] << 8);
}

UINT8 RegisterUser() {
  UINT8 id = 0xFF;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(BTM_SUCCESS, BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &id, PmCb));
  return id;
}

TEST(BtmPmTest, RequestsOfTwoUsersCombine) {
  // Sniff wins over park and park over hold. Two sniffs merge to the smaller maximum and the
  // larger minimum: 800/400 with 600/200 gives 600/400. For 300/200 with 800/400 this would be
  // 300/400, an empty range, so the link stays active and nothing is sent.
  struct Case {
    const char* name;
    tBTM_PM_PWR_MD u0, u1;
    UINT16 opcode;  // 0: nothing sent
    UINT16 max, min;
  } cases[] = {
      {"sniff beats park", Md(2, 800, 400, 4, 1), Md(3, 900, 100), 0x0803, 800, 400},
      {"park beats hold", Md(1, 500, 100), Md(3, 900, 200), 0x0805, 900, 200},
      {"sniffs merge", Md(2, 800, 400, 4, 1), Md(2, 600, 200, 8, 2), 0x0803, 600, 400},
      {"incompatible merge stays active", Md(2, 300, 200), Md(2, 800, 400), 0, 0, 0},
      {"sniff taken over park", Md(3, 900, 100), Md(2, 700, 300), 0x0803, 700, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnStack(BTM_DEV_STATE_READY, [&] {
      TwoLinks();
      // Declarators are evaluated from left to right, so id0 takes the first record and id1 the
      // second.
      UINT8 id0 = RegisterUser(), id1 = RegisterUser();
      ASSERT_EQ(0, id0);
      ASSERT_EQ(1, id1);
      // User 0 has asked for nothing yet, which counts as active.
      EXPECT_EQ(BTM_CMD_STORED, BTM_SetPowerMode(id1, kPeerA, &c.u1));
      EXPECT_TRUE(TakeCommands().empty());
      // The outcome depends on both users, so only this second request can start a command.
      tBTM_STATUS st = BTM_SetPowerMode(id0, kPeerA, &c.u0);
      auto cmds = TakeCommands();
      if (!c.opcode) {
        EXPECT_EQ(BTM_CMD_STORED, st);
        EXPECT_TRUE(cmds.empty());
        // Leaves the lambda only; the loop goes on with the next case.
        return;
      }
      EXPECT_EQ(BTM_CMD_STARTED, st);
      ASSERT_EQ(1u, cmds.size());
      EXPECT_EQ(c.opcode, cmds[0].opcode);
      EXPECT_EQ(kHandleA, U16(cmds[0], 0));
      // Sniff, park and hold all carry handle, maximum and minimum at offsets 0, 2 and 4, so one
      // check serves the three. Attempt and timeout at 6 and 8 belong to sniff.
      EXPECT_EQ(c.max, U16(cmds[0], 2));
      EXPECT_EQ(c.min, U16(cmds[0], 4));
      if (c.u0.mode == 2 && c.u1.mode == 2) {
        EXPECT_EQ(8, U16(cmds[0], 6));  // larger attempt
        EXPECT_EQ(2, U16(cmds[0], 8));  // larger timeout
      }
    });
  }
}

TEST(BtmPmTest, OneCommandAtATimeAndWaitingLinksFollow) {
  OnStack(BTM_DEV_STATE_READY, [] {
    TwoLinks();
    reports.clear();
    UINT8 id = RegisterUser();
    tBTM_PM_PWR_MD sniff = Md(2, 800, 400, 4, 1);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, kPeerA, &sniff));
    // A's command has no status yet, so B's request is kept back although the links are
    // independent.
    EXPECT_EQ(BTM_CMD_STORED, BTM_SetPowerMode(id, kPeerB, &sniff));
    auto cmds = TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(kHandleA, U16(cmds[0], 0));
    UINT8 st;
    ASSERT_EQ(BTM_SUCCESS, BTM_ReadPowerMode(kPeerB, &st));
    // The stored mark is a flag that can be combined with a mode, so it is masked out rather than
    // compared whole.
    EXPECT_EQ(BTM_PM_STORED_MASK, st & BTM_PM_STORED_MASK);

    // Accepted: A is pending and B's command goes out.
    btm_pm_proc_cmd_status(0);
    ASSERT_EQ(BTM_SUCCESS, BTM_ReadPowerMode(kPeerA, &st));
    // The command status says only that the controller accepted the command; the link counts as
    // pending until the mode change event arrives.
    EXPECT_EQ(BTM_PM_ST_PENDING, st);
    cmds = TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(0x0803, cmds[0].opcode);
    EXPECT_EQ(kHandleB, U16(cmds[0], 0));

    // B's command is refused by the controller.
    btm_pm_proc_cmd_status(0x0C);
    ASSERT_EQ(BTM_SUCCESS, BTM_ReadPowerMode(kPeerB, &st));
    // After a refusal the link falls back to active and does not stay pending.
    EXPECT_EQ(BTM_PM_MD_ACTIVE, st);

    // The controller chose an interval of 600, within the 400 to 800 requested.
    btm_pm_proc_mode_change(0, kHandleA, BTM_PM_MD_SNIFF, 600);
    ASSERT_EQ(BTM_SUCCESS, BTM_ReadPowerMode(kPeerA, &st));
    EXPECT_EQ(BTM_PM_MD_SNIFF, st);
    // B's command went out for the stack's own id, so only A's steps are told.
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(BTM_PM_STS_PENDING, reports[0].status);
    EXPECT_EQ(BTM_PM_MD_SNIFF, reports[1].status);
    EXPECT_EQ(600, reports[1].value);

    // Already in sniff with an interval inside the request: nothing to do.
    EXPECT_EQ(BTM_SUCCESS, BTM_SetPowerMode(id, kPeerA, &sniff));
    // Park from sniff leaves sniff first.
    tBTM_PM_PWR_MD park = Md(3, 900, 100);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, kPeerA, &park));
    // 0x0804 is Exit_Sniff_Mode. The controller cannot go from sniff to park directly, so the park
    // command itself is not sent yet.
    EXPECT_EQ((std::vector<UINT16>{0x0804}), Opcodes(TakeCommands()));
  });
}

TEST(BtmPmTest, RefusedCommandIsReported) {
  OnStack(BTM_DEV_STATE_READY, [] {
    TwoLinks();
    reports.clear();
    UINT8 id = RegisterUser();
    tBTM_PM_PWR_MD park = Md(3, 900, 100);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, kPeerA, &park));
    // A command status carries no handle here, so it is matched to the one command outstanding.
    btm_pm_proc_cmd_status(0x0C);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(BTM_PM_STS_ERROR, reports[0].status);
    EXPECT_EQ(0x0C, reports[0].hci_status);
    // The controller is free again.
    TakeCommands();
    // Another link can start at once, so the refusal did not leave the failed command blocking the
    // controller.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, kPeerB, &park));
  });
}

TEST(BtmPmTest, HoldIsUsedOnce) {
  OnStack(BTM_DEV_STATE_READY, [] {
    TwoLinks();
    UINT8 id = RegisterUser();
    tBTM_PM_PWR_MD hold = Md(1, 500, 100);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, kPeerA, &hold));
    EXPECT_EQ((std::vector<UINT16>{0x0801}), Opcodes(TakeCommands()));
    btm_pm_proc_cmd_status(0);
    btm_pm_proc_mode_change(0, kHandleA, BTM_PM_MD_HOLD, 300);
    // The hold interval has run out and the controller reports the link as active.
    btm_pm_proc_mode_change(0, kHandleA, BTM_PM_MD_ACTIVE, 0);
    // The user's request is set back to active. If hold stayed on record, the return to active
    // would lead to the next hold command, and so on without end.
    EXPECT_EQ(BTM_PM_MD_ACTIVE, btm_cb.pm_mode_db[0].req_mode[id].mode);
    EXPECT_TRUE(TakeCommands().empty());
  });
}

TEST(BtmPmTest, RefusedRequests) {
  OnStack(BTM_DEV_STATE_READY, [] {
    TwoLinks();
    UINT8 id = RegisterUser();
    tBTM_PM_PWR_MD sniff = Md(2, 800, 400);
    const BD_ADDR stranger = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetPowerMode(id, kPeerA, nullptr));
    // There is no link to this address, so there is nothing to set a mode on.
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SetPowerMode(id, stranger, &sniff));
    tBTM_PM_PWR_MD bad = Md(7);
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetPowerMode(id, kPeerA, &bad));
    // Bit 0x80 is gone, so the same sniff request that is valid elsewhere becomes unsupported.
    btm_cb.devcb.local_features[0] = 0x40;  // hold only
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_SetPowerMode(id, kPeerA, &sniff));
    EXPECT_TRUE(TakeCommands().empty());

    // Registrations: both records taken, report mask without callback.
    UINT8 id2 = 0xFF, id3 = 0xFF;
    // Refused before a record is taken, so the next registration still finds one free.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_PmRegister(BTM_PM_REG_NOTIF, &id2, nullptr));
    EXPECT_EQ(BTM_SUCCESS, BTM_PmRegister(BTM_PM_REG_SET, &id2, nullptr));
    // The first user and id2 hold the two records.
    EXPECT_EQ(BTM_NO_RESOURCES, BTM_PmRegister(BTM_PM_REG_SET, &id3, nullptr));
    EXPECT_EQ(BTM_SUCCESS, BTM_PmRegister(BTM_PM_DEREG, &id2, nullptr));
    EXPECT_EQ(BTM_SUCCESS, BTM_PmRegister(BTM_PM_REG_SET, &id3, nullptr));
    // A released record is handed out again under the same id, so an id must not be used after
    // deregistration.
    EXPECT_EQ(id2, id3);
  });
}

TEST(BtmPmTest, ResetReportsThePendingCommandAsFailed) {
  OnStack(BTM_DEV_STATE_READY, [] {
    TwoLinks();
    reports.clear();
    UINT8 id = RegisterUser();
    tBTM_PM_PWR_MD sniff = Md(2, 800, 400);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, kPeerA, &sniff));
    // The command sent above gets no answer after a reset, so its user is told here and would
    // otherwise wait for good.
    btm_pm_reset();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(BTM_PM_STS_ERROR, reports[0].status);
    EXPECT_EQ(12, reports[0].value);
    EXPECT_EQ(0, btm_cb.pm_reg_db[id].mask);  // users register again
    // No command is outstanding any more, so a late status must not produce a second report.
    btm_pm_proc_cmd_status(0);                // stale: nothing pending
    EXPECT_TRUE(reports.size() == 1);
  });
}

TEST(BtmPmTest, SniffSubrating) {
  OnStack(BTM_DEV_STATE_READY, [] {
    TwoLinks();
    reports.clear();
    UINT8 id = RegisterUser();
    EXPECT_EQ(BTM_SUCCESS, BTM_SetSsrParams(kPeerA, 100, 200, 300));
    auto cmds = TakeCommands();
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(0x0811, cmds[0].opcode);
    // Handle 0x0040, then 100, 200 and 300 as 16-bit values: 300 is 0x012C, sent as 0x2C, 0x01.
    EXPECT_EQ((std::vector<UINT8>{0x40, 0x00, 100, 0, 200, 0, 0x2C, 0x01}), cmds[0].params);

    // In hold the parameters wait for the next sniff request.
    btm_cb.pm_mode_db[1].state = BTM_PM_MD_HOLD;
    EXPECT_EQ(BTM_CMD_STORED, BTM_SetSsrParams(kPeerB, 7, 8, 9));
    btm_pm_proc_mode_change(0, kHandleB, BTM_PM_MD_ACTIVE, 0);
    tBTM_PM_PWR_MD sniff = Md(2, 800, 400);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, kPeerB, &sniff));
    // The stored parameters go out before the sniff command, so they apply as soon as the link
    // enters sniff.
    EXPECT_EQ((std::vector<UINT16>{0x0811, 0x0803}), Opcodes(TakeCommands()));

    // The event says whether subrating is in effect.
    btm_pm_proc_mode_change(0, kHandleA, BTM_PM_MD_SNIFF, 600);
    // The mode change above adds a report of its own, which must not be counted below.
    reports.clear();
    // The receive latency at bytes 5 and 6 is compared with the sniff interval. Here 0x0258 is
    // 600, the interval in use, so subrating is off; in the next array 0x1000 is 4096, so it is
    // on.
    const UINT8 same[] = {0, 0x40, 0x00, 0x10, 0x00, 0x58, 0x02, 0, 0, 0, 0};
    const UINT8 other[] = {0, 0x40, 0x00, 0x10, 0x00, 0x00, 0x10, 0, 0, 0, 0};
    btm_pm_proc_ssr_evt(same, sizeof same);
    btm_pm_proc_ssr_evt(other, sizeof other);
    // Three bytes end before the latencies, so the event must be dropped without a report.
    btm_pm_proc_ssr_evt(other, 3);  // short: ignored
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(BTM_PM_STS_SSR, reports[0].status);
    EXPECT_EQ(0, reports[0].value);
    EXPECT_EQ(1, reports[1].value);
  });
}

}  // namespace
