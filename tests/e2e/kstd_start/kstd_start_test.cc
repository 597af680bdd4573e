// The daemon as a process: start, refused second start, SIGTERM, exit
// status and the status properties, all under a scratch root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kstd_test_root.h"

extern char** environ;

namespace {

class Daemon : public ::testing::Test {
 protected:
  // Starts kstd with args; its standard output and error go to log_name.
  pid_t spawn(std::vector<std::string> args, const std::string& log_name,
              std::vector<std::string> extra_env = {}) {
    return spawn_in(root.dir(), std::move(args), root.path("/" + log_name), extra_env);
  }
  // Starts kstd under the root dir, in a network namespace of its own when
  // own_net (its sockets are abstract: one daemon per namespace).
  static pid_t spawn_in(const std::string& dir, std::vector<std::string> args,
                        const std::string& log, const std::vector<std::string>& extra_env,
                        bool own_net = false) {
    std::vector<std::string> env_s = {"KSTD_ROOT=" + dir, "KSTD_LOG_PRIO=0"};
    for (auto& e : extra_env) env_s.push_back(e);
    for (char** e = environ; *e; e++)
      if (strncmp(*e, "KSTD_", 5) != 0) env_s.push_back(*e);
    std::vector<char*> env;
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    args.insert(args.begin(), KSTD_BINARY);
    if (own_net) args.insert(args.begin(), {"unshare", "--net"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // Exit status, or -1 when it did not end within the time.
  static int wait_exit(pid_t pid, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int st;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  std::string prop(const std::string& name) { return root.read("/data/property/" + name); }
  bool wait_for(const std::string& log_name, const std::string& text, int seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (root.read("/" + log_name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void SetUp() override {
    root.write("/sys/power/wake_lock", "");
    root.write("/sys/power/wake_unlock", "");
  }
  ScratchRoot root;
};

TEST_F(Daemon, StartRefusedSecondStartAndOrderlyExit) {
  pid_t pid = spawn({"-hb", "921600", "-lpm", "0", "onrestart"}, "kstd.log");
  ASSERT_TRUE(wait_for("kstd.log", "GKI creating JOINABLE task 5"));
  EXPECT_EQ(prop("service.vltn.bt.kstd"), "1");
  EXPECT_EQ(prop("service.vltn.bt.kstd_pid"), std::to_string(pid));

  // Tasks in the order APPL, BTU, HCI, SBC, AVR, PBS.
  std::string log = root.read("/kstd.log");
  size_t last = 0;
  for (int id : {2, 1, 0, 3, 4, 5}) {
    size_t at = log.find("GKI creating JOINABLE task " + std::to_string(id) + "\n");
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, last) << id;
    last = at;
  }

  pid_t second = spawn({}, "second.log");
  EXPECT_EQ(wait_exit(second, 10), 1);
  EXPECT_NE(root.read("/second.log").find("KSTD active already, exit"), std::string::npos);
  EXPECT_EQ(prop("service.vltn.bt.kstd_pid"), std::to_string(pid));  // untouched

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid, 20), 0);
  EXPECT_EQ(prop("service.vltn.bt.kstd"), "0");
  EXPECT_EQ(prop("service.vltn.bt.kstd_pid"), "0");
  EXPECT_EQ(prop("service.vltn.bt.srv_active"), "0");
  EXPECT_NE(root.read("/kstd.log").find("### shutdown done ###"), std::string::npos);
  // Every wake lock taken was given back.
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  EXPECT_EQ(lines(root.read("/sys/power/wake_lock")), lines(root.read("/sys/power/wake_unlock")));
}

// A SIGTERM during start-up, before the signal thread runs, waits for that
// thread: an orderly exit, not death by the signal.
TEST_F(Daemon, EarlySigtermEndsInAnOrderlyExit) {
  pid_t pid = spawn({}, "kstd.log");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (prop("service.vltn.bt.kstd_pid") != std::to_string(pid) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid, 20), 0);
  EXPECT_EQ(prop("service.vltn.bt.kstd"), "0");
}

TEST_F(Daemon, SoftOffKeepsTheProcessRunning) {
  root.write("/data/property/service.vltn.bt.soft_onoff", "1");
  root.write("/data/property/service.vltn.bt.activation", "0");
  pid_t pid = spawn({}, "kstd.log");
  ASSERT_TRUE(wait_for("kstd.log", "GKI creating JOINABLE task 5"));
  kill(pid, SIGUSR2);
  EXPECT_TRUE(wait_for("kstd.log", "Sending the bt_disable signal"));
  EXPECT_TRUE(wait_for("kstd.log", "BTA Disabled now"));
  root.write("/data/property/service.vltn.bt.activation", "1");
  kill(pid, SIGUSR2);
  EXPECT_TRUE(wait_for("kstd.log", "Sending the bt_enable signal"));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still running
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 20), 0);
}

TEST_F(Daemon, StatusLeftByACrashedDaemonDoesNotBlockAStart) {
  root.write("/data/property/service.vltn.bt.kstd", "1");
  root.write("/data/property/service.vltn.bt.kstd_pid", "999999");
  pid_t pid = spawn({}, "kstd.log");
  ASSERT_TRUE(wait_for("kstd.log", "GKI creating JOINABLE task 5"));
  EXPECT_EQ(prop("service.vltn.bt.kstd_pid"), std::to_string(pid));
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 20), 0);
}

// A tunnel host that never answers (a documentation address) or refuses
// does not keep SIGTERM from ending the daemon.
TEST_F(Daemon, SigtermEndsATunnelThatNeverConnects) {
  for (const char* host : {"192.0.2.1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    std::string log = std::string("kstd-") + host + ".log";
    pid_t pid = spawn({"-hwtun", host}, log);
    ASSERT_TRUE(wait_for(log, "Connecting to [")) << root.read("/" + log);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a retry or two
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid, 15), 0) << root.read("/" + log);
    EXPECT_EQ(prop("service.vltn.bt.kstd"), "0");
  }
}

// The capture is written in batches: a SIGTERM right after the daemon's
// first HCI traffic still leaves it whole, with that traffic in it.
TEST_F(Daemon, SigtermRightAfterTrafficLeavesAWholeCapture) {
  root.write("/etc/bluetooth/hxr_cust.conf", "bt.btsnoop=enable\n");
  root.write("/mnt/sdcard/.keep", "");
  pid_t pid = spawn({"-hb", "921600", "-lpm", "0"}, "kstd.log");
  ASSERT_TRUE(wait_for("kstd.log", "Resetting the controller"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(wait_exit(pid, 20), 0);
  std::string cap;
  for (auto& e : std::filesystem::directory_iterator(root.path("/mnt/sdcard")))
    if (e.path().extension() == ".cfa")
      cap = root.read("/mnt/sdcard/" + e.path().filename().string());
  ASSERT_GE(cap.size(), 16u) << "no capture";
  // Whole records to the end of the file, the first the HCI Reset.
  size_t at = 16, records = 0;
  auto be32 = [&](size_t i) {
    const unsigned char* b = (const unsigned char*)cap.data() + i;
    return (size_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
  };
  while (at + 24 <= cap.size()) {
    size_t n = be32(at + 4);
    if (records++ == 0) {
      EXPECT_EQ(cap.substr(at + 24, n), std::string("\x01\x03\x0c\x00", 4));
    }
    at += 24 + n;
  }
  EXPECT_EQ(at, cap.size()) << "a record is cut";
  EXPECT_GE(records, 1u);
}

// With no UART the transport's failure is reported while the device manager
// may already be powering on; its recovery must not crash the daemon, at
// any interleaving: many starts, several at a time (each in a network
// namespace of its own), each stopped once its first controller reset has
// timed out, which is past where the recovery runs. The count and width
// come from KSTD_START_NO_TRANSPORT_RUNS and _JOBS.
TEST_F(Daemon, StartsWithNoTransportNeverCrash) {
  auto env_int = [](const char* name, int dflt) {
    const char* v = getenv(name);
    return v && atoi(v) > 0 ? atoi(v) : dflt;
  };
  const int runs = env_int("KSTD_START_NO_TRANSPORT_RUNS", 48);
  const int jobs = env_int("KSTD_START_NO_TRANSPORT_JOBS", 8);
  const std::string kPastPowerOn = "btm_dev_timeout(";
  // One start under sub: what went wrong, or nothing.
  auto start_stop = [&](const std::string& sub) -> std::string {
    root.write(sub + "/sys/power/wake_lock", "");
    root.write(sub + "/sys/power/wake_unlock", "");
    pid_t pid = spawn_in(root.path(sub), {}, root.path(sub + "/kstd.log"), {}, true);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (root.read(sub + "/kstd.log").find(kPastPowerOn) == std::string::npos) {
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid)
        return WIFSIGNALED(st)
                   ? "ended before SIGTERM by signal " + std::to_string(WTERMSIG(st))
                   : "ended before SIGTERM with status " + std::to_string(WEXITSTATUS(st));
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return "no \"" + kPastPowerOn + "\" within 30 s";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGTERM);
    int status = wait_exit(pid, 20);
    if (status < 0) return "no exit within 20 s of SIGTERM";
    if (status != 0) return "exit status " + std::to_string(status) + " after SIGTERM";
    if (root.read(sub + "/data/property/service.vltn.bt.kstd") != "0")
      return "service.vltn.bt.kstd is not 0 after exit";
    return "";
  };
  std::atomic<int> next{0};
  std::mutex mu;
  std::vector<std::string> failures;
  std::string first_log;
  auto worker = [&] {
    for (int i; (i = next++) < runs;) {
      std::string sub = "/start-" + std::to_string(i);
      std::string failure = start_stop(sub);
      if (failure.empty()) continue;
      std::lock_guard<std::mutex> g(mu);
      failures.push_back("start " + std::to_string(i) + ": " + failure);
      if (first_log.empty()) first_log = root.read(sub + "/kstd.log");
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; j++) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  std::string list;
  for (auto& f : failures) list += f + "\n";
  // The first failed start's log without the task and pool lines.
  std::string tail;
  std::istringstream in(first_log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("D/GKI", 0) != 0 && line.rfind("V/GKI", 0) != 0 && line.rfind("gki_", 0) != 0 &&
        !line.empty())
      tail += line + "\n";
  if (tail.size() > 4000) tail = tail.substr(tail.size() - 4000);
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " starts failed:\n"
                                << list << "--- the first one's log:\n"
                                << tail;
}

TEST_F(Daemon, CommandLineErrorsExitNonZeroWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-hb"}, "kstd: error parsing command line option -hb 1"},
      {{"-pa", "1"}, "kstd: error parsing command line option 1 2"},
  };
  for (const auto& c : cases) {
    pid_t pid = spawn(c.args, "bad.log");
    EXPECT_EQ(wait_exit(pid, 10), 2);
    EXPECT_NE(root.read("/bad.log").find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(root.read("/bad.log").find("GKI creating"), std::string::npos);
    EXPECT_EQ(prop("service.vltn.bt.kstd"), "0");
    EXPECT_EQ(prop("service.vltn.bt.kstd_pid"), "0");
  }
}

TEST_F(Daemon, DropsToTheBluetoothUserWhenAsked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  chmod(root.dir().c_str(), 0755);
  pid_t pid = spawn({}, "kstd.log", {"KSTD_DROP_PRIVILEGES=1"});
  ASSERT_TRUE(wait_for("kstd.log", "GKI creating JOINABLE task 5"));
  std::ifstream st("/proc/" + std::to_string(pid) + "/status");
  std::string line, uid, gid, caps, groups;
  while (std::getline(st, line)) {
    if (line.rfind("Uid:", 0) == 0) uid = line;
    if (line.rfind("Gid:", 0) == 0) gid = line;
    if (line.rfind("CapEff:", 0) == 0) caps = line;
    if (line.rfind("Groups:", 0) == 0) groups = " " + line.substr(8);
  }
  EXPECT_EQ(uid, "Uid:\t1002\t1002\t1002\t1002");
  EXPECT_EQ(gid, "Gid:\t1002\t1002\t1002\t1002");
  EXPECT_EQ(caps, "CapEff:\t0000000000823440");
  for (const char* g : {"3002", "3003", "3001", "1000", "9998", "1015", "3005"})
    EXPECT_NE((groups + " ").find(std::string(" ") + g + " "), std::string::npos) << groups;
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 20), 0);
}

TEST_F(Daemon, FailedPrivilegeDropStopsTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  std::string log = root.path("/priv.log");
  std::string env_root = "KSTD_ROOT=" + root.dir();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    // An unprivileged user cannot change its groups: the drop must fail.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    char* const argv[] = {(char*)KSTD_BINARY, nullptr};
    char* const envp[] = {env_root.data(), (char*)"KSTD_DROP_PRIVILEGES=1", nullptr};
    execve(KSTD_BINARY, argv, envp);
    _exit(101);
  }
  EXPECT_EQ(wait_exit(pid, 10), 3);
  EXPECT_NE(root.read("/priv.log").find("cannot drop privileges"), std::string::npos);
  EXPECT_EQ(root.read("/priv.log").find("KSTD starting"), std::string::npos);
}

}  // namespace
