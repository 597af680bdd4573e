#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "delta_builder.h"
#include "ua_int.h"
#include "ua_platform.h"
#include "ua_test_util.h"

namespace {

// Records each engine call's op mode in <root>/engine_calls, then succeeds
// or fails as <root>/engine_result says.
uint32_t recording_engine(DeviceDatum* dd) {
  FILE* f = fopen(ua_path("/engine_calls").c_str(), "a");
  if (f) {
    fprintf(f, "%u", dd->op_mode);
    fclose(f);
  }
  unsigned r = 0;
  FILE* g = fopen(ua_path("/engine_result").c_str(), "r");
  if (g) {
    if (fscanf(g, "%x", &r) != 1) r = 0;
    fclose(g);
  }
  return r;
}

struct run_root : uat::scratch_root {
  run_root() {
    write("/mnt/.lfs/fota_reboot", {'F', 'O', 'T', 'A', '_', 'B', 'O', 'O', 'T'});
    uat::bytes st(40, 0);  // self-update state 0: run in place
    write("/data/fota/fota.status", st);
    make_flash("/dev/block/qbm5", 1, 3);
    make_flash("/dev/block/qbm8", 2, 0);
    write("/dev/graphics/fb0", {});
  }
  std::string text(const std::string& p) const {
    uat::bytes b = read(p);
    return std::string(b.begin(), b.end());
  }
  uint32_t status_word(int i) const { return db::get_le32(read("/data/fota/fota.status"), 4 * i); }
  int run(const char* argv0 = "/sbin/mirvato_ua") const {
    return uat::in_child([&] {
      ua_engine_update = recording_engine;
      char* argv[] = {const_cast<char*>(argv0), nullptr};
      return ua_main(1, argv) + 50;
    });
  }
};

TEST(UaRun, NoDeltaRecordsFail410AndReboots) {
  run_root root;
  EXPECT_EQ(root.run(), 0);  // the reboot is recorded and the process exits
  EXPECT_EQ(root.text("/reboot"), "fota_done\n");
  EXPECT_EQ(root.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT");
  EXPECT_EQ(root.text("/data/fota/fota.status").substr(0, 4), "FAIL");
  EXPECT_EQ(root.status_word(1), 410u);
  for (const char* n : {"/dev/block/qbm2", "/dev/block/qsx11"}) EXPECT_TRUE(root.exists(n)) << n;
  // The log went to the kernel log with the agent's prefix.
  std::string log = root.text("/dev/kmsg");
  EXPECT_NE(log.find("<2>UA/ERROR(log_init)"), std::string::npos);
  EXPECT_NE(log.find("<2>UA/All(SetUpdateResult)"), std::string::npos);
}

TEST(UaRun, UpdateRunsVerifyThenUpdateAndRecordsDone) {
  run_root root;
  root.write("/data/fota/delta.modem", {1, 2, 3});
  EXPECT_EQ(root.run(), 0);
  EXPECT_EQ(root.text("/engine_calls"), "10");
  EXPECT_EQ(root.text("/data/fota/fota.status").substr(0, 4), "DONE");
  EXPECT_EQ(root.status_word(1), 0u);
  EXPECT_FALSE(root.exists("/data/fota/delta.modem"));
  EXPECT_EQ(uat::mark_word(root, 1), 0xFFFFFFFFu);
  EXPECT_EQ(root.text("/reboot"), "fota_done\n");
}

TEST(UaRun, InterruptedUpdateSkipsTheVerifyPass) {
  // A cut file-system update without its delta is settled before the passes
  // (here: no temp folder, so it had finished), and the verify pass runs.
  struct {
    uint32_t mark;
    const char* calls;
  } cases[] = {{0xDEADF003, "0"}, {0xDEADF005, "10"}, {0xDEADB001, "10"}, {0xDEADA000, "10"}};
  for (const auto& c : cases) {
    run_root root;
    root.write("/data/fota/delta.modem", {1});
    ASSERT_EQ(uat::in_child([&] { return mark_common_recovery(c.mark); }), 0);
    root.write("/data/fota/backup.modem", root.read("/dev/block/qbm5"));
    EXPECT_EQ(root.run(), 0);
    EXPECT_EQ(root.text("/engine_calls"), c.calls) << std::hex << c.mark;
  }
}

TEST(UaRun, FailingEntryStopsThePassWithItsCode) {
  run_root root;
  root.write("/data/fota/delta.modem", {1});
  std::string code = "80000023";
  root.write("/engine_result", uat::bytes(code.begin(), code.end()));
  EXPECT_EQ(root.run(), 0);
  EXPECT_EQ(root.text("/engine_calls"), "1");
  EXPECT_EQ(root.status_word(1), 502u);
  EXPECT_TRUE(root.exists("/data/fota/delta.modem"));
  EXPECT_EQ(root.text("/reboot"), "fota_done\n");
}

TEST(UaRun, StagedRecoveryCommandHandsOverWithoutResult) {
  run_root root;
  root.write("/data/fota/delta.modem", {1});
  root.write("/data/fota/command", {'-', '-', 'w', 'i', 'p', 'e', '\n'});
  root.write("/cache/recovery", {});  // not a directory: the copy fails
  EXPECT_EQ(root.run(), 0);
  EXPECT_EQ(root.text("/reboot"), "recovery\n");
  EXPECT_TRUE(root.exists("/data/fota/command"));  // kept: recovery never got it
  EXPECT_EQ(root.status_word(0), 0u);

  run_root ok;
  ok.write("/data/fota/delta.modem", {1});
  ok.write("/data/fota/delta.platform", {1});
  ok.write("/data/fota/command", {'-', '-', 'w', 'i', 'p', 'e', '\n'});
  EXPECT_EQ(ok.run(), 0);
  EXPECT_EQ(ok.text("/reboot"), "recovery\n");
  EXPECT_EQ(ok.text("/cache/recovery/command"), "--wipe\n");
  EXPECT_FALSE(ok.exists("/data/fota/command"));
  // Applied deltas do not outlive the hand-over, the file-system one either.
  EXPECT_FALSE(ok.exists("/data/fota/delta.modem"));
  EXPECT_FALSE(ok.exists("/data/fota/delta.platform"));
  EXPECT_EQ(ok.status_word(0), 0u);  // no DONE record on this path
  EXPECT_EQ(ok.text("/mnt/.lfs/fota_reboot"), "FOTA_BOOT");
}

TEST(UaRun, StaleLogNodeDoesNotSilenceTheRun) {
  run_root root;
  root.write("/dev/__ua_msg_", {});
  EXPECT_EQ(root.run(), 0);
  EXPECT_NE(root.text("/dev/kmsg").find("UA uart init"), std::string::npos);
  EXPECT_FALSE(root.exists("/dev/__ua_msg_"));
}

TEST(UaRun, SelfUpdate) {
  // Self-update state set, no Ua delta: the system copy moves to /data and
  // is started there.
  run_root root;
  root.write("/data/fota/fota.status", uat::bytes(40, 0xFF));
  std::string script = "#!/bin/sh\necho started \"$0\" > \"$MIRVATO_ROOT/started\"\n";
  root.write("/system/bin/mirvato_ua", uat::bytes(script.begin(), script.end()));
  chmod(root.path("/system/bin/mirvato_ua").c_str(), 0755);
  root.write("/data/mirvato_ua", uat::bytes(100000, 'x'));  // an older, longer copy
  EXPECT_EQ(root.run(), 0);
  EXPECT_EQ(root.text("/started"), "started " + root.path("/data/mirvato_ua") + "\n");
  EXPECT_EQ(root.text("/data/mirvato_ua"), script);
  EXPECT_EQ(root.text("/mnt/.lfs/fota_reboot"), "FOTA_UAUP");
  EXPECT_EQ(root.status_word(3), 0u);

  // The started copy skips the self-update and runs the update itself.
  EXPECT_EQ(root.run("/data/mirvato_ua"), 0);
  EXPECT_EQ(root.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT");
  EXPECT_EQ(root.status_word(1), 410u);

  // A failed Ua update is recorded.
  run_root fail;
  fail.write("/data/fota/delta.ua", {1});
  std::string code = "80010026";
  fail.write("/engine_result", uat::bytes(code.begin(), code.end()));
  EXPECT_EQ(fail.run(), 0);
  EXPECT_EQ(fail.text("/engine_calls"), "0");
  EXPECT_EQ(fail.text("/data/fota/fota.status").substr(0, 4), "FAIL");
  EXPECT_EQ(fail.status_word(1), 404u);
  EXPECT_EQ(fail.text("/reboot"), "fota_done\n");
}

TEST(UaRun, CopyFileTruncatesAndReportsErrors) {
  uat::scratch_root root;
  root.write("/a", {1, 2, 3});
  root.write("/b", uat::bytes(5000, 9));
  EXPECT_EQ(CopyFile("/a", "/b"), 0);
  EXPECT_EQ(root.read("/b"), (uat::bytes{1, 2, 3}));
  EXPECT_EQ(CopyFile("/missing", "/b"), 3);
  EXPECT_EQ(CopyFile("/a", "/no/such/dir/b"), 3);
  mkdir(root.path("/dir").c_str(), 0755);
  EXPECT_EQ(CopyFile("/dir", "/c"), 3);  // reading a directory fails
  EXPECT_EQ(CheckPathExistence("/a"), 1);
  EXPECT_EQ(CheckPathExistence("/missing"), 2);
}

}  // namespace
