// ecompassd as a process on the simulator's stand-in devices.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "compass_test_util.h"
#include "ecs_dev_api.h"

namespace {

using namespace std::chrono_literals;

// Runs the daemon and the simulator as real processes under a scratch root and judges them from
// outside, by exit status, log text, files and the number of reports. A typical test lets the
// simulator set up the devices, spawns the daemon, waits for reports, sends a signal and waits for
// the exit. pid_ holds the foreground daemon until wait_exit has reaped it, and TearDown kills
// whatever is still held there. A detached daemon is no child of the test, so it is looked up in
// /proc by its environment.
class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ctest::make_root();
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    // The check matters because kill with -1 would signal each process the user may signal. The
    // waitpid afterwards reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // A detached daemon left by a failed check.
    if (pid_t d = find_daemon(); d > 0) kill(d, SIGKILL);
    ctest::remove_root(root_);
  }
  // Runs a program with ECOMPASS_ROOT set; stdout and stderr go to files in the root.
  pid_t spawn(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string out = root_ + "/out.txt", errf = root_ + "/err.txt";
      // Append mode keeps the output of earlier programs of the same test, so a search in these
      // files covers the whole test so far.
      if (!freopen(out.c_str(), "a", stdout) || !freopen(errf.c_str(), "a", stderr)) _exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
      // from the test process.
      _exit(127);
    }
    return pid;
  }
  int run(std::vector<std::string> args) {
    pid_t pid = spawn(std::move(args));
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  size_t reports() const {
    struct stat st;
    std::string p = root_ + "/dev/ecompass_ctrl.reports";
    // The division rounds down, so a partly written record is not counted, and a missing file
    // counts as no reports.
    return stat(p.c_str(), &st) == 0 ? st.st_size / sizeof(ecs_report_record) : 0;
  }
  bool wait_reports(size_t n, std::chrono::seconds limit) const {
    // The steady clock keeps the limit right when the wall clock is changed.
    auto end = std::chrono::steady_clock::now() + limit;
    while (reports() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Exit status of our child, or -1 when it has not ended within the limit.
  int wait_exit(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may go to another process, so TearDown must no longer kill it.
        pid_ = -1;
        // A signal shows as 128 plus its number, for example 143 for SIGTERM, so it cannot pass
        // for a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    // pid_ stays set here, which leaves the child for TearDown to kill.
    return -1;
  }
  // The detached daemon of this test: the process whose environment names our root.
  pid_t find_daemon() const {
    const std::string needle = "ECOMPASS_ROOT=" + root_;
    DIR* d = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = d ? readdir(d) : nullptr) {
      pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      // Names that are not numbers become 0 and are skipped. The test process is left out because
      // TearDown kills what this returns.
      if (pid <= 0 || pid == getpid()) continue;
      std::string env = ctest::read_file("/proc/" + std::string(e->d_name) + "/environ");
      for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
        // Entries end in a NUL, and comparing it too stops a root from matching a longer one with
        // the same beginning. A zombie, state Z after the bracketed name in stat, counts as ended.
        if (env.compare(at, needle.size() + 1, needle + '\0') == 0 &&
            ctest::read_file("/proc/" + std::string(e->d_name) + "/stat").find(") Z") ==
                std::string::npos)
          found = pid;
        if (env.find('\0', at) == std::string::npos) break;
      }
    }
    if (d) closedir(d);
    return found;
  }
  std::string root_;
  pid_t pid_ = -1;
};

TEST_F(Process, RunsOnTheSimulatorAndStopsCleanly) {
  ASSERT_EQ(run({SENSOR_SIM_PATH, "setup", root_, "--flat", "--sweep", "240", "--move", "8",
                 "--hold", "12", "--step", "45", "--period", "10"}),
            0);
  pid_ = spawn({ECOMPASSD_PATH, "-f"});
  ASSERT_TRUE(wait_reports(20, 20s)) << ctest::read_file(root_ + "/err.txt");

  // SIGINT only flushes the calibration block.
  kill(pid_, SIGINT);
  // Read after the signal, so ten further reports show that the daemon survived SIGINT.
  size_t before = reports();
  ASSERT_TRUE(wait_reports(before + 10, 10s));
  EXPECT_EQ(wait_exit(0s), -1);

  // The total includes the reports from before, so this waits until 440 exist.
  ASSERT_TRUE(wait_reports(440, 30s));
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(5s), 0);

  std::string err = ctest::read_file(root_ + "/err.txt");
  EXPECT_NE(err.find("D/SensorALGO("), std::string::npos) << err;
  EXPECT_NE(err.find("): CompassLib init result: 0"), std::string::npos) << err;
  struct stat st;
  for (const char* f : {"/data/misc/sensors/accel_offset", "/data/misc/sensors/ecs_nvm"}) {
    ASSERT_EQ(stat((root_ + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << f;
  }
  // st still holds the last file of the loop, ecs_nvm, so this is the size of the calibration
  // block; swapping the two names would break it.
  EXPECT_EQ(st.st_size, 28);

  // The simulator's own comparison of the reports with its truth.
  ASSERT_EQ(run({SENSOR_SIM_PATH, "report", root_}), 0);
  std::string out = ctest::read_file(root_ + "/out.txt");
  size_t at = out.find("heading ");
  ASSERT_NE(at, std::string::npos) << out;
  double mean = 99, max = 99;
  ASSERT_EQ(sscanf(out.c_str() + at, "heading %lf / %lf", &mean, &max), 2) << out;
  // The simulator prints mean and maximum; only the maximum is limited, which bounds the mean as
  // well.
  EXPECT_LT(max, 3.0) << out;
}

TEST_F(Process, DetachesAndEndsOnSigterm) {
  ASSERT_EQ(run({SENSOR_SIM_PATH, "setup", root_, "--sweep", "50"}), 0);
  // The parent returns at once; the detached child keeps reporting.
  EXPECT_EQ(run({ECOMPASSD_PATH}), 0);
  ASSERT_TRUE(wait_reports(5, 20s)) << ctest::read_file(root_ + "/err.txt");
  pid_t daemon = find_daemon();
  ASSERT_GT(daemon, 0);
  // A process whose session id is its own pid leads its session, so it no longer belongs to the
  // test's session.
  EXPECT_EQ(getsid(daemon), daemon);
  kill(daemon, SIGTERM);
  auto end = std::chrono::steady_clock::now() + 5s;
  // waitpid works only on children, so the end is seen by the daemon vanishing from /proc or
  // turning into a zombie.
  while (find_daemon() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_LT(find_daemon(), 0);
}

TEST_F(Process, StartFailures) {
  // No control device: status 255 and the reason with the path.
  EXPECT_EQ(run({ECOMPASSD_PATH, "-f"}), 255);
  std::string err = ctest::read_file(root_ + "/err.txt");
  EXPECT_NE(err.find("cannot start: control device " + root_ +
                     "/dev/ecompass_ctrl: No such file or directory"),
            std::string::npos)
      << err;
  // The control device but no magnetometer.
  ASSERT_EQ(run({SENSOR_SIM_PATH, "setup", root_, "--sweep", "10"}), 0);
  // Setup creates the devices, so removing this one leaves the magnetometer as the reason for the
  // failure.
  unlink((root_ + "/dev/mmc328x").c_str());
  EXPECT_EQ(run({ECOMPASSD_PATH, "-f"}), 255);
  // The log still contains the first failure, hence the search for the magnetometer text in
  // particular.
  err = ctest::read_file(root_ + "/err.txt");
  EXPECT_NE(err.find("E/SensorALGO("), std::string::npos) << err;
  EXPECT_NE(err.find("cannot start: magnetometer " + root_ + "/dev/mmc328x"), std::string::npos)
      << err;
  // Status 2 marks a bad command line, in the daemon and the simulator alike, apart from 255 for a
  // failed start.
  EXPECT_EQ(run({ECOMPASSD_PATH, "--bogus"}), 2);
  EXPECT_EQ(run({SENSOR_SIM_PATH, "setup", root_, "--field"}), 2);
  EXPECT_EQ(run({SENSOR_SIM_PATH, "set", root_, "period=abc"}), 2);
}

// Another process cutting short, emptying and removing both calibration files
// while the daemon reads and writes them.
TEST_F(Process, CalibrationFilesChangedWhileRunning) {
  ASSERT_EQ(run({SENSOR_SIM_PATH, "setup", root_, "--sweep", "100", "--period", "5"}), 0);
  pid_ = spawn({ECOMPASSD_PATH, "-f"});
  ASSERT_TRUE(wait_reports(10, 20s)) << ctest::read_file(root_ + "/err.txt");
  const std::string offsets = root_ + "/data/misc/sensors/accel_offset";
  const std::string block = root_ + "/data/misc/sensors/ecs_nvm";
  // The unary plus turns each lambda into a plain function pointer; otherwise the three would have
  // different types and could not share one list.
  for (auto change : {+[](const std::string& p) { return truncate(p.c_str(), 10); },
                      +[](const std::string& p) { return truncate(p.c_str(), 0); },
                      +[](const std::string& p) { return unlink(p.c_str()); }}) {
    // Truncating or unlinking a missing file fails, so from the second round on this also proves
    // that the daemon's files are there again.
    ASSERT_EQ(change(offsets), 0);
    ASSERT_EQ(change(block), 0);
    // Ten more reports give the daemon time to write the block again before its size is checked.
    ASSERT_TRUE(wait_reports(reports() + 10, 10s));
    ASSERT_EQ(wait_exit(0s), -1) << ctest::read_file(root_ + "/err.txt");
    struct stat st;
    ASSERT_EQ(stat(block.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 28);
  }
  // The last change removed this file, so its content here was written anew, with zero offsets.
  EXPECT_EQ(ctest::read_file(offsets), "x:0000,y:0000,z:0000\n");
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(5s), 0);
  std::string err = ctest::read_file(root_ + "/err.txt");
  EXPECT_NE(err.find("SIGTERM: calibration block flushed, exiting"), std::string::npos) << err;
}

// Sensors that never send: the daemon goes on serving signals.
TEST_F(Process, SilentFifoSensorsAndSigterm) {
  ASSERT_EQ(run({SENSOR_SIM_PATH, "setup", root_, "--sweep", "10"}), 0);
  for (const char* node : {"/dev/bma222", "/dev/mmc328x"}) {
    // A FIFO without a writer can block whoever opens or reads it, unlike the simulator's files.
    unlink((root_ + node).c_str());
    ASSERT_EQ(mkfifo((root_ + node).c_str(), 0600), 0);
  }
  pid_ = spawn({ECOMPASSD_PATH, "-f"});
  auto end = std::chrono::steady_clock::now() + 20s;
  // The logged read failure shows that the daemon is past its start and already trying to read
  // when SIGTERM comes.
  while (ctest::read_file(root_ + "/err.txt").find("BMA_READ_ACCEL_XYZ fail") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(wait_exit(0s), -1) << ctest::read_file(root_ + "/err.txt");
  kill(pid_, SIGTERM);
  // The short limit fails a daemon that stays stuck in a sensor read.
  EXPECT_EQ(wait_exit(2s), 0);
  // Without samples no report may be written, not even an empty one.
  EXPECT_EQ(reports(), 0u);
}

}  // namespace
