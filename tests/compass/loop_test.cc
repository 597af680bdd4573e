// The period loop against stand-in devices, with a driven clock and a table
// that records every algorithm call.
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "compass_test_util.h"
#include "daemon_api.h"
#include "sim_model.h"

namespace {

// Steps the daemon's loop one period at a time over simulated device files and checks the
// algorithm calls, sleeps and reports of each. The algorithm table is a copy of the real one in
// which chosen slots first note their name here and then do the real work, so behaviour stays
// unchanged. The period helper clears the call list and the sleeps before it runs, so a check sees
// just the latest period, whereas reports and log lines pile up over the whole test.
std::vector<std::string> g_calls;

// The lambda captures nothing, so it converts to a plain function pointer; that is why the call
// list is a global. Parameters and arguments come in parentheses so that their commas survive the
// preprocessor. It forwards to the real table, not to t, which would call itself.
#define RECORD(slot, name, ret, params, args) \
  t.slot = [] params -> ret {                 \
    g_calls.push_back(name);                  \
    return get_algo_ops()->slot args;         \
  }

// Starts from a full copy, so slots not wrapped here still work but leave no trace in the list.
algo_ops_table recording_table() {
  algo_ops_table t = *get_algo_ops();
  RECORD(init, "init", int, (), ());
  RECORD(load_nvm, "load", int, (), ());
  RECORD(close_nvm, "close", int, (), ());
  RECORD(get_nvm_dirty, "dirty?", int, (), ());
  RECORD(clear_nvm_dirty, "clear", void, (), ());
  RECORD(sync_nvm, "sync", int, (), ());
  RECORD(add_mag_sample, "add", void, (const lib_sample* s), (s));
  RECORD(get_orientation, "orient", int, (orientation_result * o, const lib_sample* s), (o, s));
  return t;
}

// Fixture with a started daemon whose three sensors are simulated and whose algorithm calls are
// recorded.
class Loop : public ctest::compass_fixture {
 protected:
  void SetUp() override {
    ctest::compass_fixture::SetUp();
    std::string err;
    sim_script_shape shape;
    shape.sweep = 200;
    ASSERT_TRUE(sim_write_root(root_, sim_params{}, sim_script(shape), 20, 1, 1, 1, &err)) << err;
    ASSERT_EQ(ecompass_start(), 0);
    table_ = recording_table();
    // Binding comes after the start, and the list is then cleared, so recording begins with the
    // first period.
    ecompass_bind_tables(get_accel_ops(), get_mag_ops(), &table_);
    g_calls.clear();
  }
  void set(int reg, int16_t v) {
    std::string err;
    ASSERT_TRUE(sim_set_ctrl(root_, reg, v, &err)) << err;
  }
  void set_mask(int acc, int mag, int orient) {
    set(kCtrlRegAccel, static_cast<int16_t>(acc));
    set(kCtrlRegMag, static_cast<int16_t>(mag));
    set(kCtrlRegOrient, static_cast<int16_t>(orient));
  }
  // Runs one period and returns the sleeps it made.
  std::vector<uint32_t> period() {
    ctest::driven_clock::sleeps.clear();
    g_calls.clear();
    EXPECT_EQ(ecompass_run_period(), 0);
    return ctest::driven_clock::sleeps;
  }
  // Reads the whole report file from its beginning, so the count covers all periods so far; the
  // division drops an incomplete last record.
  std::vector<ecs_report_record> reports() const {
    std::string data = ctest::read_file(root_ + "/dev/ecompass_ctrl.reports");
    std::vector<ecs_report_record> out(data.size() / sizeof(ecs_report_record));
    memcpy(out.data(), data.data(), out.size() * sizeof(ecs_report_record));
    return out;
  }
  int count(const std::string& call) const {
    return static_cast<int>(std::count(g_calls.begin(), g_calls.end(), call));
  }
  // Sets byte 26 of the block through a separate descriptor, as another process would.
  void set_dirty_in_file() {
    int fd = open((root_ + "/data/misc/sensors/ecs_nvm").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const uint8_t one = 1;
    ASSERT_EQ(pwrite(fd, &one, 1, 26), 1);
    close(fd);
  }
  // The loop is handed the address of this table, and the signal test changes a slot after
  // binding, so it has to live as long as the test.
  algo_ops_table table_;
};

using sleeps = std::vector<uint32_t>;

TEST_F(Loop, EnableInitialisesAndMeasuresInTheSamePeriod) {
  // Initialising costs 1000 us and the magnetometer wait 10000, which leaves 9000 of the 20 ms
  // period.
  EXPECT_EQ(period(), (sleeps{1000, 10000, 9000}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "load", "add", "orient", "dirty?"}));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].words[3], 3);
  EXPECT_EQ(reports()[0].words[7], 3);
  EXPECT_EQ(ctest::log_capture::count("D/SensorALGO: CompassLib init result: 0"), 1);
  // Steady state: the mag wait and the rest of the 20 ms.
  EXPECT_EQ(period(), (sleeps{10000, 10000}));
  EXPECT_EQ(count("init"), 0);
}

TEST_F(Loop, PeriodFromTheControlDevice) {
  // The final sleep is the period less the time already used, but at least 1000 us. With 4000 us
  // of work the first sleep takes 14000, leaving 6000; with 12000 it takes 22000, past the 20000,
  // so the minimum applies. A register of 0 or below means 20 ms.
  struct {
    int16_t reg;
    uint32_t work_us;  // time the cycle takes besides its sleeps
    sleeps want;
  } cases[] = {
      {20, 0, {10000, 10000}},    {0, 0, {10000, 10000}}, {-5, 0, {10000, 10000}},
      {50, 0, {10000, 40000}},    {5, 0, {10000, 1000}},  {20, 4000, {10000, 6000}},
      {20, 12000, {10000, 1000}},
  };
  // Gets the extra sleep of the first enable out of the way.
  period();
  for (const auto& c : cases) {
    set(kCtrlRegPeriod, c.reg);
    ctest::driven_clock::work_per_sleep = c.work_us;
    EXPECT_EQ(period(), c.want) << c.reg << " " << c.work_us;
  }
  ctest::driven_clock::work_per_sleep = 0;
  // A control device that answers nothing: 20 ms, and every flag off.
  ASSERT_EQ(truncate((root_ + "/dev/ecompass_ctrl").c_str(), 0), 0);
  // Switching everything off costs 1000 us once, in the period that notices it.
  EXPECT_EQ(period(), (sleeps{1000, 19000}));
  EXPECT_EQ(period(), (sleeps{20000}));
}

TEST_F(Loop, EnableMask) {
  // The flags weigh 2, 4 and 8. A register counts as on when it is not 0, even if negative, and
  // one missing from a short file counts as off.
  struct {
    std::vector<int16_t> regs;  // period, accelerometer, magnetometer, orientation
    int mask;
  } cases[] = {
      {{20, 1, 0, 0}, 2},  {{20, 0, 1, 0}, 4}, {{20, 0, 0, 1}, 8}, {{20, 1, 1, 1}, 14},
      {{20, 5, -1, 0}, 6}, {{20}, 0},          {{20, 1, 1}, 6},    {{20, 0, 1}, 4},
  };
  // One descriptor serves all cases, because each rewrite truncates the same file in place.
  int fd = ecs_dev_open(kCtrlDevice);
  for (const auto& c : cases) {
    ctest::write_file(root_ + "/dev/ecompass_ctrl",
                      std::string(reinterpret_cast<const char*>(c.regs.data()), c.regs.size() * 2));
    EXPECT_EQ(read_enable_mask(fd), c.mask) << c.regs.size();
  }
  ecs_dev_close(fd);
  EXPECT_EQ(read_enable_mask(-1), 0);
}

TEST_F(Loop, DisableClosesTheBlockAndStopsMeasuring) {
  period();
  set_mask(0, 0, 0);
  EXPECT_EQ(period(), (sleeps{1000, 19000}));
  // The block is closed once, on the change to disabled, while the dirty check goes on in each
  // period.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"close", "dirty?"}));
  EXPECT_EQ(period(), (sleeps{20000}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"dirty?"}));
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(Loop, OrientationAloneResendsTheLastReport) {
  period();
  set_mask(0, 0, 1);
  period();
  period();
  auto r = reports();
  ASSERT_EQ(r.size(), 3u);
  // The third report repeats the first, and the equal sample counters show that neither sensor was
  // read in between.
  EXPECT_EQ(memcmp(r[0].words, r[2].words, sizeof r[0].words), 0);
  EXPECT_EQ(r[2].accel_samples, r[0].accel_samples);
  EXPECT_EQ(r[2].mag_samples, r[0].mag_samples);
  EXPECT_EQ(count("add"), 0);
}

TEST_F(Loop, ZeroMagnetometerAxisSkipsTheReport) {
  std::string mag = ctest::read_file(root_ + "/dev/mmc328x");
  const int32_t zero_y[3] = {4000, 0, 4100};
  // A record is three 32-bit values, 12 bytes, so this offset is the start of the second one.
  memcpy(&mag[12], zero_y, sizeof zero_y);  // second record
  ctest::write_file(root_ + "/dev/mmc328x", mag);
  period();
  period();
  EXPECT_EQ(count("add"), 0);
  period();
  auto r = reports();
  ASSERT_EQ(r.size(), 2u);
  // Three periods gave two reports; the difference of 2 includes the sample read in the skipped
  // period.
  EXPECT_EQ(r[1].accel_samples - r[0].accel_samples, 2u);  // the accelerometer was still read
  EXPECT_EQ(r[1].mag_samples - r[0].mag_samples, 2u);
}

TEST_F(Loop, DirtyBlockReinitialisesOnlyWhileEnabled) {
  period();
  set_dirty_in_file();
  // The reload adds a close and an init at 1000 us each, taken from the final sleep, so the period
  // still lasts 20 ms.
  EXPECT_EQ(period(), (sleeps{10000, 1000, 1000, 8000}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"add", "orient", "dirty?", "clear", "close", "init",
                                               "load"}));
  EXPECT_EQ(ctest::log_capture::count("Algorithm Library Info:"), 2);
  EXPECT_EQ(ctest::log_capture::count("CompassLib init result: 0"), 2);
  period();
  EXPECT_EQ(count("init"), 0);

  // Disabled, no block is held, so the flag waits for the next enable.
  set_mask(0, 0, 0);
  period();
  set_dirty_in_file();
  period();
  EXPECT_EQ(count("clear"), 0);
  set_mask(1, 1, 1);
  period();
  // The enable loads a block whose flag is already set, so the same period initialises twice and
  // clears the flag once.
  EXPECT_EQ(count("init"), 2);
  EXPECT_EQ(count("clear"), 1);
  period();
  EXPECT_EQ(count("init"), 0);
}

TEST_F(Loop, SyncEvery1500Cycles) {
  int syncs = 0;
  for (int i = 1; i <= 3000; i++) {
    period();
    // Added up after each period, because the list is emptied at the start of the next.
    syncs += count("sync");
    if (i == 1499) {
      EXPECT_EQ(syncs, 0);
    }
    if (i == 1500) {
      EXPECT_EQ(syncs, 1);
      EXPECT_EQ(ecompass_cycle_count(), 0);
    }
  }
  EXPECT_EQ(syncs, 2);
  EXPECT_EQ(reports().size(), 3000u);
}

TEST_F(Loop, SignalsSyncAndOnlyTermEnds) {
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) install_exit_handler(sig);
  period();
  raise(SIGINT);
  raise(SIGHUP);
  // Cleared after the signals, so the sync counted below is made by the period itself, and one
  // sync serves both signals.
  g_calls.clear();
  EXPECT_EQ(ecompass_run_period(), 0);
  EXPECT_EQ(count("sync"), 1);
  EXPECT_EQ(count("add"), 1);
  raise(SIGTERM);
  g_calls.clear();
  EXPECT_EQ(ecompass_run_period(), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"sync"}));

  // SIGTERM in the middle of a period: nothing more is waited for.
  table_.add_mag_sample = [](const lib_sample* s) {
    raise(SIGTERM);
    // Forgets the waits made before the signal, so a sleep found afterwards must have come after
    // it.
    ctest::driven_clock::sleeps.clear();
    get_algo_ops()->add_mag_sample(s);
  };
  EXPECT_EQ(ecompass_run_period(), 1);
  EXPECT_TRUE(ctest::driven_clock::sleeps.empty());
  // Handlers belong to the process, so the defaults are put back for later tests.
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) signal(sig, SIG_DFL);
}

TEST_F(Loop, ControlRequestsAreRecorded) {
  period();
  period();
  set(kCtrlRegPeriod, 30);
  period();
  // The second period adds no lines, so a request is logged when its value changes and not on each
  // cycle.
  EXPECT_EQ(ctest::read_file(root_ + "/dev/ecompass_ctrl.log"),
            "period 20\naccel-enable 1\nmag-enable 1\norient-enable 1\nperiod 30\n");
}

}  // namespace
