// One run of the agent: log, nodes, status, screen, self-update, verify and
// update passes, hand-over to recovery, result and reboot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ua_int.h"
#include "ua_platform.h"

int32_t gv_delta_count;
int32_t gv_verify_left;
int32_t gv_update_left;
int32_t gv_percent;
int32_t gv_show_progress;

namespace {

struct block_node {
  const char* path;
  unsigned dev;
};
constexpr block_node kNodes[] = {
    {"/dev/block/qbm2", 0x8902},  {"/dev/block/qbm3", 0x8903},  {"/dev/block/qbm7", 0x8907},
    {"/dev/block/qbm8", 0x8908},  {"/dev/block/qbm5", 0x8905},  {"/dev/block/qsx9", 0x8A09},
    {"/dev/block/qsx10", 0x8A0A}, {"/dev/block/qsx11", 0x8A0B},
};

const char kNewAgent[] = "/data/mirvato_ua";
const char kNewAgentSystem[] = "/system/bin/mirvato_ua_new";
const char kSystemAgent[] = "/system/bin/mirvato_ua";
const char kCommand[] = "/data/fota/command";
const char kRecoveryDir[] = "/cache/recovery";
const char kRecoveryCommand[] = "/cache/recovery/command";

void exec_new_agent() {
  plat_exec(kNewAgent, kNewAgent);
  plat_exec(kNewAgentSystem, kNewAgentSystem);
}

bool interrupted_key(uint32_t key) {
  for (int i = 2; i <= 5; i++) {
    if (key == fota_partition_table[i].update_key) return true;
  }
  return false;
}

}  // namespace

void make_block_nodes() {
  const int n = static_cast<int>(sizeof(kNodes) / sizeof(kNodes[0]));
  printf("\nFOTA : Make Block Device Nodes");
  printf("nNodeMaxCnt = %d\n", n);
  for (const auto& node : kNodes) {
    plat_mknod_block(node.path, node.dev);
    printf("mknod path = %s, devNode = %u\n", node.path, node.dev);
  }
}

int CheckPathExistence(const char* path) {
  struct stat st;
  if (lstat(ua_path(path).c_str(), &st) != 0 && errno == ENOENT) {
    UA_LOG("<2>UA/All(%s)  %s: %s\n", path, strerror(errno));
    return 2;
  }
  return 1;
}

int CopyFile(const char* src, const char* dst) {
  int in = ua_open(src, O_RDONLY);
  if (in < 0) {
    UA_LOG("<2>UA/All(%s)  Can not open src file : %s\n", src);
    return 3;
  }
  struct stat st;
  if (fstat(in, &st) != 0) {
    UA_LOG("<2>UA/All(%s)  Can not stat open src file : %s\n", src);
    close(in);
    return 3;
  }
  // Truncated: an older, longer file must not leave its tail behind.
  plat_power_cut_point();
  int out = ua_open(dst, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
  if (out < 0) {
    UA_LOG("<2>UA/All(%s)  Can not open dst file : %s\n", dst);
    close(in);
    return 3;
  }
  char buf[1024];
  int rc = 0;
  for (;;) {
    ssize_t n = read(in, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      UA_LOG("<2>UA/ERROR(%s)  read of %s failed\n", src);
      rc = 3;
      break;
    }
    if (n == 0) break;
    plat_power_cut_point();
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      UA_LOG("<2>UA/ERROR(%s)  short write to %s\n", dst);
      rc = 3;
      break;
    }
    UA_LOG("<2>UA/(%s)  write %dbytes\n", static_cast<int>(n));
  }
  if (rc == 0) UA_LOG("<2>UA/(%s)  copy file %s->%s \n", src, dst);
  if (fchown(out, st.st_uid, st.st_gid) != 0) {
    // Ownership is best effort in a scratch root run by another user.
  }
  int s = fsync(out);
  if (rc == 0 && s != 0) {
    close(out);
    close(in);
    UA_LOG("<2>UA/ERROR(%s)   fsync failed with return value: %d\n", s);
    return 3;
  }
  UA_LEVEL(8, "<2>UA/Level(%s)   fsync after write: %d\n", s);
  close(out);
  close(in);
  return rc;
}

uint32_t MapErrCode(uint32_t code) {
  UA_LOG("<2>UA/All(%s)  \n ErrorCode = 0x%x \n", code);
  switch (code) {
    case 0x8000001E:
    case 0x8000001F:
    case 0x80000020:
    case 0x80000021:
    case 0x80000022:
    case 0x80000023:
    case 0x80000024:
      return 502;
    case 0x8001001A:
    case 0x80010025:
    case 0x80010026:
      return 404;
    case 0x80010027:
    case 0x8001002A:
      return 405;
    case UA_ERR_GEOMETRY:
      return UA_RESULT_GEOMETRY;
    case UA_ERR_RESTORED:
      return UA_RESULT_RESTORED;
    case UA_ERR_NOT_RESTORED:
      return UA_RESULT_NOT_RESTORED;
    default:
      return 409;
  }
}

int StartUpdate(int first, int mode) {
  InitScreen(mode == 1 ? 2 : 3);
  for (int i = first; i <= 5; i++) {
    int r = UpdatePartition(i, mode);
    if (r != 0) {
      UA_LOG("<2>UA/(%s)  %s update fail", fota_partition_table[i].name);
      SetUpdateResult(MapErrCode(static_cast<uint32_t>(r)));
      return r;
    }
  }
  return 0;
}

int post_update() {
  if (CheckPathExistence(kCommand) != 1) return 0;
  UA_LOG("<2>UA/(%s)  cache download\n");
  if (CheckPathExistence(kRecoveryDir) == 2) {
    UA_LOG("<2>UA/(%s)  create /cache/recovery directory \n");
    std::string dir;
    if (ua_own_path(kRecoveryDir, &dir)) {
      plat_power_cut_point();
      if (mkdir(dir.c_str(), 0775) == 0) plat_sync_parent(dir);
    }
  }
  // The staged command is only dropped once recovery has its copy.
  if (CopyFile(kCommand, kRecoveryCommand) == 0) {
    ua_unlink(kCommand);
  } else {
    UA_LOG("<2>UA/ERROR(%s)  cannot stage the recovery command\n");
  }
  plat_sleep(3);
  plat_reboot_recovery();
  plat_wait_forever();
}

void ua_fatal(uint32_t code) {
  static bool leaving;
  if (leaving) exit(1);  // the way out itself failed
  leaving = true;
  UA_LOG("<2>UA/ERROR(%s)  cannot go on, result %u\n", static_cast<unsigned>(code));
  SetUpdateResult(code);
  if (ua_result_stored) SetFotaReboot(0);
  reboot_fota_done();
  exit(1);
}

// The end of a run whose updates all went through: pass mark, hand-over to
// recovery when staged, then the result. `code` is 0 unless a partition had
// to be given back from its backup. What proves the outcome stays until the
// next boot is set to be a normal one (end_run).
static int finish_run(uint32_t code) {
  mark_common_recovery(FOTA_MARK_DONE);
  post_update();
  gv_percent = 100;
  SetUpdateResult(code);
  InitScreen(code == 0 && ua_result_stored ? 4 : 5);
  return 0;
}

// A stored result asks for a normal boot, and only then does what proves
// the result go: a cut anywhere after the store leaves a boot that records
// the same result, or none. A result that could not be stored keeps it all,
// and the flag asking for the agent, for a later boot to store it.
static void end_run() {
  if (!ua_result_stored) {
    UA_LOG("<2>UA/ERROR(%s)  no normal boot: the result is not stored\n");
    return;
  }
  SetFotaReboot(0);
  drop_run_state(fota_status.w[1]);
}

int RunUpdate() {
  check_mark_partition();
  settle_earlier_package();
  recover_interrupted();
  finish_applied();
  fota_pending owed;
  bool pending = read_pending_result(&owed);
  uint32_t restored = pending ? owed.code : 0;
  // The partition that a cut run's last step wrote is checked once more.
  if (restored == 0 && !owed_done_holds()) restored = MapErrCode(UA_ERR_NOT_WRITTEN);
  // So is every partition an earlier run of this update wrote.
  if (restored == 0 && !applied_updates_hold()) restored = MapErrCode(UA_ERR_NOT_WRITTEN);
  if (restored == 0 && recorded_delta_missing()) restored = UA_RESULT_NO_DELTA;
  if (gv_delta_count == 0) {
    // An update whose last step was cut short ends with its own outcome.
    if (pending || restored != 0) return finish_run(restored);
    // A cut after the result was stored: nothing is left to do.
    if (!delta_record_exists() && keep_stored_result()) {
      InitScreen(fota_status.w[1] == 0 ? 4 : 5);
      return 0;
    }
    SetUpdateResult(410);
    InitScreen(6);
    return 0;
  }
  gv_verify_left = gv_update_left = gv_delta_count;
  gv_percent = 0;
  uint32_t mark = read_recovery_mark();
  bool resume =
      interrupted_key(mark) || (mark == FOTA_MARK_FAIL && interrupted_key(read_failed_key()));
  if (!resume) {
    int r = StartUpdate(1, 1);
    if (r != 0) return r;
  }
  gv_verify_left = 0;
  if (write_delta_record() != 0) UA_LOG("<2>UA/ERROR(%s)  cannot record the update's deltas\n");
  int r = StartUpdate(0, 0);
  if (r != 0) return r;
  return finish_run(restored);
}

int SelfUpdate() {
  printf("\n[FOTA] SelftUpdate!!");
  fota_partition_entry* ua = &fota_partition_table[0];
  if (GetFotaReboot() == 1) {
    InitScreen(1);
    exec_new_agent();
    return 1;
  }
  if (CheckPathExistence(ua->delta) == 2) {
    if (fota_status.w[3] == 0) return 0;
    ua_unlink(kNewAgent);
    CopyFile(kSystemAgent, kNewAgent);
    if (CheckPathExistence(kNewAgent) == 2) {
      InitScreen(5);
      return 1;
    }
    SetFotaReboot(2);
    fota_status.w[3] = 0;
    SetFotaStatus();
    InitScreen(1);
    plat_exec(kNewAgent, kNewAgent);
    return 1;
  }
  ua_unlink(kNewAgent);
  ua->delta_flag = 1;
  gv_delta_count = 1;
  gv_percent = 0;
  gv_update_left = 1;
  gv_show_progress = 0;
  InitScreen(0);
  int r = UpdatePartition(0, 0);
  if (r != 0) {
    InitScreen(5);
    // The outside learns of a failed self-update from the status record.
    SetUpdateResult(MapErrCode(static_cast<uint32_t>(r)));
    return 1;
  }
  SetFotaReboot(2);
  fota_status.w[3] = 0;
  SetFotaStatus();
  InitScreen(1);
  gv_show_progress = 1;
  plat_exec(kNewAgent, kNewAgent);
  return 1;
}

void reboot_fota_done() {
  plat_power_cut_point();
  plat_sleep(4);
  plat_reboot("fota_done");
}

int ua_main(int argc, char** argv) {
  plat_init();
  gv_show_progress = 1;
  printf("log_init\n");
  log_init();
  char version[256] = {};
  engine_get_version(version);
  printf("Mirvato Update Agent %s\n", version);
  make_block_nodes();
  InitFotaStatus();
  GetFotaStatus();
  printf("[FOTA] Start..");
  if (argc == 1) InitScreen(2);
  InitDelta();
  UA_LOG("<2>UA/ERROR(%s)  \n\n    ARGV[0]: %s\n\n\n", argv[0]);
  bool skip = false;
  if (strcmp(argv[0], kNewAgent) != 0 && strcmp(argv[0], kNewAgentSystem) != 0) {
    skip = SelfUpdate() != 0;
  }
  if (!skip) RunUpdate();
  // No way out leaves the outside without a result.
  if (!ua_result_recorded) SetUpdateResult(MapErrCode(1));
  end_run();
  reboot_fota_done();
  return 0;
}
