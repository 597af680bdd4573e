/*
 * Checks the daemon's command line parser, its address-prefix exceptions and its soft on/off
 * handler. Parsed options land in globals such as qre_appl_cfg and qre_uart_name, so both fixtures
 * reset the boot record before each test. The on/off tests call the handler directly instead of
 * raising a signal, then read the events it left pending on the application task.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gki_test_util.h"
#include "kst_cfg.h"
#include "kstd_test_root.h"
#include "qre_main_api.h"

struct Args {
  explicit Args(std::vector<std::string> a) : s(std::move(a)) {
    s.insert(s.begin(), "kstd");
    // The pointers refer to the strings in s, so they are taken only after "kstd" is inserted at
    // the front; a later change to s could leave them dangling.
    for (auto& x : s) v.push_back(x.data());
  }
  int argc() { return (int)v.size(); }
  char** argv() { return v.data(); }
  std::vector<std::string> s;
  std::vector<char*> v;
};

class CmdLine : public ::testing::Test {
 protected:
  void SetUp() override { kst_cfg_reset_boot_record(); }
  int parse(std::vector<std::string> a) {
    Args args(std::move(a));
    bad_arg = "";
    bad_idx = -1;
    // On failure bad_arg_ptr may point into args, which dies when this method returns, so the text
    // is copied into bad_arg first.
    return qre_main_parse_cmdline(args.argc(), args.argv(), &nice, &bad_arg_ptr, &bad_idx) == 0
               ? (bad_arg = "", 0)
               : (bad_arg = bad_arg_ptr, -1);
  }
  int nice = 0;
  const char* bad_arg_ptr = "";
  std::string bad_arg;
  int bad_idx = -1;
};

TEST_F(CmdLine, AcceptedOptions) {
  ASSERT_EQ(parse({"-hb", "921600", "-lpm", "1", "onrestart"}), 0);
  EXPECT_EQ(qre_appl_cfg.baud, 921600u);
  EXPECT_EQ(qre_appl_cfg.lpm_mode, 1);
  EXPECT_EQ(nice, -5);

  ASSERT_EQ(parse({"-pf", "/system/bin/p.hcd", "-hclk", "26000000", "-snk", "001D82123456", "-hp",
                   "/dev/ttyS1", "-nice", "-10"}),
            0);
  EXPECT_STREQ(qre_appl_cfg.patchfile, "/system/bin/p.hcd");
  EXPECT_EQ(qre_appl_cfg.clock_rate, 26000000u);
  EXPECT_EQ(qre_appl_cfg.snk_bda[2], 0x82);
  EXPECT_STREQ(qre_uart_name, "/dev/ttyS1");
  EXPECT_EQ(nice, -10);

  // A nice value of 25 does not fail the parse; the result is -5, the same as when the option is
  // absent.
  ASSERT_EQ(parse({"-nice", "25", "-hwtun", "127.0.0.1", "-hwtport", "10001"}), 0);
  EXPECT_EQ(nice, -5);
  EXPECT_STREQ(qre_uart_name, "hwtun");
  EXPECT_STREQ(qre_hwtun_host, "127.0.0.1");
  EXPECT_EQ(qre_hwtun_port, 10001);
}

TEST_F(CmdLine, Errors) {
  // The index counts argv with the program name at 0. A malformed number is reported at its option
  // (1), while a refused or unknown option is reported at the value after it (2).
  struct Case {
    std::vector<std::string> args;
    const char* bad;
    int idx;
  } cases[] = {
      {{"-hb"}, "-hb", 1},                       // value missing
      {{"-pa", "x"}, "x", 2},                    // "pa" is refused
      {{"-bogus", "1", "-hb", "9600"}, "1", 2},  // unknown option
      {{"-lpm", "1", "restart"}, "restart", 3},  // only "onrestart" may follow
      {{"-hb", "fast"}, "-hb", 1},               // not a number
      {{"-hwtport", "70000"}, "-hwtport", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.args), -1) << c.args[0];
    EXPECT_EQ(bad_arg, c.bad) << c.args[0];
    EXPECT_EQ(bad_idx, c.idx) << c.args[0];
  }
  EXPECT_EQ(parse({"-pa"}), -1);
  EXPECT_EQ(qre_main_get_cmdline_option("-nice"), QRE_OPT_NICE);
  // Option names must match in full; a longer name with a known prefix is no match.
  EXPECT_EQ(qre_main_get_cmdline_option("-nicer"), QRE_OPT_NONE);
}

TEST(AddressPrefixes, SlaveAndAuthExceptions) {
  const BD_ADDR slave = {0x00, 0x1D, 0x82, 0x12, 0x34, 0x56};
  // Differs from slave only in the third byte, so the match must cover all three prefix bytes.
  const BD_ADDR other = {0x00, 0x1D, 0x83, 0x12, 0x34, 0x56};
  const BD_ADDR both = {0x00, 0x0E, 0x9F, 0, 0, 1};
  EXPECT_TRUE(qre_main_slave_exception(slave));
  EXPECT_FALSE(qre_main_slave_exception(other));
  EXPECT_TRUE(qre_main_slave_exception(both));
  EXPECT_TRUE(qre_main_auth_write_exception(both));
  EXPECT_FALSE(qre_main_auth_write_exception(slave));
}

// The soft on/off worker, with the application task standing in.
class SoftOnOff : public ::testing::Test {
 protected:
  void SetUp() override {
    kst_cfg_reset_boot_record();
    GKI_init();
    TaskJobs::get().create(APPL_TASK, "APPL");
    qre_main_set_wait_step_ms(1);
    // This flag is global and would otherwise carry over from an earlier test.
    bBtaDisabled = 0;
    property_set("service.vltn.bt.soft_onoff", "1");
  }
  void TearDown() override { GKI_shutdown(); }
  ScratchRoot root;
};

TEST_F(SoftOnOff, OffSendsShutdownAndOnClearsTheDisabledFlag) {
  property_set(KST_CFG_PROP_ACTIVATION, "0");
  qre_main_soft_onoff_handler(SIGUSR2);
  EXPECT_EQ(pending_events(APPL_TASK) & APPL_EVT_1, APPL_EVT_1);
  clear_events(APPL_TASK, APPL_EVT_1);
  qre_main_bta_disabled();  // the profile layer reports disabled

  property_set(KST_CFG_PROP_ACTIVATION, "1");
  qre_main_soft_onoff_handler(SIGUSR2);
  EXPECT_EQ(pending_events(APPL_TASK) & APPL_EVT_0, APPL_EVT_0);
  // A second off (or SIGTERM) must wait for the profile layer again.
  EXPECT_EQ(bBtaDisabled.load(), 0);
}

TEST_F(SoftOnOff, WithoutSoftOnOffTheApplicationRechecksTheProperty) {
  property_set("service.vltn.bt.soft_onoff", "0");
  qre_main_soft_onoff_handler(SIGUSR2);
  // Masking all three events also proves that neither the on nor the off event was posted.
  EXPECT_EQ(pending_events(APPL_TASK) & (APPL_EVT_4 | APPL_EVT_0 | APPL_EVT_1), APPL_EVT_4);
}
