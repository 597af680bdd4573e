// File-system call-outs on a scratch root: names from a peer kept inside the
// served root, whole writes or an error, listings, deletes and access checks.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bta_fs_co_api.h"
#include "kstd_test_root.h"

namespace fs = std::filesystem;

namespace {

// Messages sent by the call-outs and not yet examined. The list owns the buffers until drop_posted
// frees them.
std::vector<BT_HDR*> posted;

void drop_posted() {
  for (BT_HDR* p : posted) GKI_freebuf(p);
  posted.clear();
}

// Expects exactly one posted message, copies it out as T and frees whatever was posted, so the
// next call-out starts with an empty list. If the count is wrong the caller gets a zeroed T and
// the test goes on with a recorded failure. T must be the type that belongs to evt, because the
// bytes are copied without a conversion.
template <typename T>
T take(UINT16 evt) {
  EXPECT_EQ(posted.size(), 1u);
  T copy{};
  if (posted.size() == 1) {
    EXPECT_EQ(posted[0]->event, evt);
    memcpy(&copy, posted[0], sizeof copy);
  }
  drop_posted();
  return copy;
}

// FNV-1a over every path, type, mode, link target and content below dir,
// leaving out the subtree skip.
UINT64 hash_tree(const std::string& dir, const std::string& skip) {
  UINT64 h = 1469598103934665603ull;
  auto mix = [&](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  std::vector<std::string> all;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    // The skipped directory is neither entered nor hashed itself, so changes to its own mode or
    // size do not count either.
    if (it->path().string() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    all.push_back(it->path().string());
  }
  // Directory iteration has no fixed order; sorting makes two hashes of an unchanged tree equal.
  std::sort(all.begin(), all.end());
  for (const auto& p : all) {
    struct stat st;
    // lstat describes a link itself, so a link whose target is absent can be hashed too.
    lstat(p.c_str(), &st);
    mix(p + "\n" + std::to_string(st.st_mode) + "\n" + std::to_string(st.st_size));
    if (S_ISLNK(st.st_mode)) mix(fs::read_symlink(p).string());
    if (S_ISREG(st.st_mode)) {
      std::ifstream f(p, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      mix(ss.str());
    }
  }
  return h;
}

// Drives the file-system call-outs and reads their answers from posted. The helpers call take
// straight after the call-out, so they rely on the answer being posted before the call-out
// returns. A fixture object is built for each test, and with it a new root.
class FsCoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GKI_init(); }
  // Frees messages left behind when a test ends before taking them.
  void TearDown() override { drop_posted(); }

  // Opens through the call-out and returns the call-in's descriptor (or -1).
  int open_fd(const std::string& path, int flags, tBTA_FS_RESULT* status = nullptr) {
    bta_fs_co_open(path.c_str(), flags, 0, 0x0703, 7);
    auto m = take<tBTA_FS_CI_OPEN_EVT>(0x0703);
    if (status) *status = m.status;
    return m.fd;
  }
  tBTA_FS_RESULT write_all(int fd, const std::string& data) {
    // The length is cut to 16 bits, so data must stay below 65536 bytes.
    bta_fs_co_write(fd, (const UINT8*)data.data(), (UINT16)data.size(), 0x0704, 0, 7);
    return take<tBTA_FS_CI_WRITE_EVT>(0x0704).status;
  }

  ScratchRoot root;
};

}  // namespace

// Receives the messages of the code under test and takes over their buffers. It stands outside the
// unnamed namespace because it needs external linkage to be called from there.
void bta_sys_sendmsg(void* p_msg) {
  posted.push_back((BT_HDR*)p_msg);
}

// Each hostile name is refused and nothing outside the served root changes,
// although every accepted name goes through create, write, delete, mkdir and rmdir.
TEST_F(FsCoTest, PeerNamesStayInsideTheServedRoot) {
  const std::string served = "/sdcard/served";
  root.write(served + "/keep.txt", "keep");
  root.write(served + "/sub/inner.txt", "inner");
  root.write("/sdcard/secret.txt", "secret");
  root.write("/sdcard/outdir/file.txt", "outside");
  root.write("/data/misc/other", "other");
  // Links that lead out of the served folder: to a file by absolute and by relative path, to a
  // directory, and to a target that does not exist, which a creating open would bring into being.
  // lnk_in stays inside and is the accepted counterpart.
  fs::create_symlink(root.path("/sdcard/secret.txt"), root.path(served + "/lnk_out"));
  fs::create_symlink("../secret.txt", root.path(served + "/lnk_rel_out"));
  fs::create_symlink(root.path("/sdcard/outdir"), root.path(served + "/lnk_dir"));
  fs::create_symlink(root.path("/sdcard/new_outside"), root.path(served + "/dangling"));
  fs::create_symlink("keep.txt", root.path(served + "/lnk_in"));

  // The lengths are chosen around the 295-byte output buffer below. "/sdcard/served/" takes 15
  // bytes, so the 255-byte name needs 271 with its NUL and the 256-byte name 272; both would fit,
  // and the second must be refused for the length of the name alone. The 300-byte name needs 316
  // and would not fit.
  const std::string long_name(300, 'n'), name256(256, 'n'), name255(255, 'n');
  // Taken after the setup and without the served folder, whose content the accepted cases may
  // change.
  const UINT64 before = hash_tree(root.dir(), root.path(served));
  struct Case {
    const char* folder;
    const char* name;
    tBTA_FS_RESULT want;
  } cases[] = {
      {"/sdcard/served", "", BTA_FS_CO_EACCES},
      {"/sdcard/served", ".", BTA_FS_CO_EACCES},
      {"/sdcard/served", "..", BTA_FS_CO_EACCES},
      {"/sdcard/served", "../secret.txt", BTA_FS_CO_EACCES},
      {"/sdcard/served", "sub/../../secret.txt", BTA_FS_CO_EACCES},
      {"/sdcard/served", "..\\secret.txt", BTA_FS_CO_EACCES},
      {"/sdcard/served", "a\\b", BTA_FS_CO_EACCES},
      {"/sdcard/served", "/sdcard/secret.txt", BTA_FS_CO_EACCES},
      {"/sdcard/served", "lnk_out", BTA_FS_CO_EACCES},
      {"/sdcard/served", "lnk_rel_out", BTA_FS_CO_EACCES},
      {"/sdcard/served", "lnk_dir", BTA_FS_CO_EACCES},
      {"/sdcard/served", "dangling", BTA_FS_CO_EACCES},
      {"/sdcard/served/lnk_dir", "file.txt", BTA_FS_CO_EACCES},
      {"/sdcard/served/..", "secret.txt", BTA_FS_CO_EACCES},
      {"/sdcard", "secret.txt", BTA_FS_CO_EACCES},
      {"/sdcard/served", long_name.c_str(), BTA_FS_CO_FAIL},
      {"/sdcard/served", name256.c_str(), BTA_FS_CO_FAIL},
      {"/sdcard/served", "dir\x01,tl", BTA_FS_CO_EACCES},
      {"/sdcard/served", "tab\there", BTA_FS_CO_EACCES},
      {"/sdcard/served", "del\x7f", BTA_FS_CO_EACCES},
      {"/sdcard/served", name255.c_str(), BTA_FS_CO_OK},
      {"/sdcard/served", "new.txt", BTA_FS_CO_OK},
      {"/sdcard/served/sub", "new.txt", BTA_FS_CO_OK},
      {"/sdcard/served", "lnk_in", BTA_FS_CO_OK},
      {"/sdcard/served", "..ok", BTA_FS_CO_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + [" + c.name + "]");
    char out[295] = {};
    ASSERT_EQ(bta_fs_co_peer_path(served.c_str(), c.folder, c.name, out, sizeof out), c.want);
    if (c.want != BTA_FS_CO_OK) continue;
    // The path comes back as folder and name joined, with links left unresolved: lnk_in is
    // returned under its own name.
    EXPECT_EQ(std::string(out), std::string(c.folder) + "/" + c.name);
    // The steps build on each other: unlink must free the name before mkdir can take it, and rmdir
    // leaves it free again. For lnk_in this means that the link's own name has to be gone after
    // the unlink.
    int fd = open_fd(out, BTA_FS_O_CREAT | BTA_FS_O_TRUNC | BTA_FS_O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_all(fd, "peer data"), BTA_FS_CO_OK);
    EXPECT_EQ(bta_fs_co_close(fd, 7), BTA_FS_CO_OK);
    EXPECT_EQ(bta_fs_co_unlink(out, 7), BTA_FS_CO_OK);
    EXPECT_EQ(bta_fs_co_mkdir(out, 7), BTA_FS_CO_OK);
    EXPECT_EQ(bta_fs_co_rmdir(out, 7), BTA_FS_CO_OK);
  }
  EXPECT_EQ(hash_tree(root.dir(), root.path(served)), before);
  EXPECT_TRUE(fs::exists(root.path("/sdcard/outdir/file.txt")));
  // Would exist had the dangling link been followed by a creating open.
  EXPECT_FALSE(fs::exists(root.path("/sdcard/new_outside")));
}

TEST_F(FsCoTest, OpenReadAndWriteAnswerThroughCallIns) {
  // The old content is as long as the later write but uses another letter, so leftover bytes could
  // not pass for new ones.
  root.write("/sdcard/a.bin", std::string(60, 'a'));
  // Create-or-truncate for reading and writing empties the existing file.
  tBTA_FS_RESULT st;
  int fd = open_fd("/sdcard/a.bin", 0x1102, &st);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(st, BTA_FS_CO_OK);
  struct stat sb;
  ASSERT_EQ(stat(root.path("/sdcard/a.bin").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 0);
  // Only root can give a file to another user, so the owner is checked only then.
  if (getuid() == 0) {
    EXPECT_EQ(sb.st_uid, (uid_t)BTA_FS_CO_OWNER_ID);
  }
  EXPECT_EQ(write_all(fd, std::string(60, 'b')), BTA_FS_CO_OK);
  // The write left the offset at 60; without going back the read would find no bytes.
  EXPECT_EQ(bta_fs_co_seek(fd, 0, BTA_FS_SEEK_SET, 7), BTA_FS_CO_OK);

  // 100 bytes asked of a 60-byte file: 60 come, with end of file.
  UINT8 buf[100];
  bta_fs_co_read(fd, buf, sizeof buf, 0x0705, 0, 7);
  auto r = take<tBTA_FS_CI_READ_EVT>(0x0705);
  EXPECT_EQ(r.status, BTA_FS_CO_EOF);
  EXPECT_EQ(r.num_read, 60);
  EXPECT_EQ(r.fd, fd);
  // The last byte of the file, so the read has to have delivered the new content to its end.
  EXPECT_EQ(buf[59], 'b');
  EXPECT_EQ(bta_fs_co_close(fd, 7), BTA_FS_CO_OK);

  // Asking for exactly the 60 bytes that exist gives OK rather than end of file: only a read that
  // comes up short reports EOF.
  bta_fs_co_open("/sdcard/a.bin", BTA_FS_O_RDONLY, 0, 0x2301, 35);
  auto o = take<tBTA_FS_CI_OPEN_EVT>(0x2301);
  EXPECT_EQ(o.file_size, 60u);
  bta_fs_co_read(o.fd, buf, 60, 0x2302, 0, 35);
  EXPECT_EQ(take<tBTA_FS_CI_READ_EVT>(0x2302).status, BTA_FS_CO_OK);
  bta_fs_co_close(o.fd, 35);

  // A failed open still answers with a message, carrying -1 as descriptor.
  EXPECT_EQ(open_fd("/sdcard/missing", BTA_FS_O_RDONLY, &st), -1);
  EXPECT_EQ(st, BTA_FS_CO_FAIL);
}

// A write that cannot place every byte is an error: a full disk says so,
// a file-size limit reached half way is a failure, never a success.
TEST_F(FsCoTest, ShortWritesAreErrors) {
  fs::create_directories(root.path("/dev"));
  // Linux's /dev/full fails every write with ENOSPC; the link makes it reachable under the scratch
  // root.
  fs::create_symlink("/dev/full", root.path("/dev/full"));
  int fd = open_fd("/dev/full", BTA_FS_O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write_all(fd, "abc"), BTA_FS_CO_EDISKFULL);
  bta_fs_co_close(fd, 7);

  fd = open_fd("/sdcard.bin", BTA_FS_O_CREAT | BTA_FS_O_WRONLY);
  ASSERT_GE(fd, 0);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return an error instead.
  signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops to 100 bytes. The hard limit stays, as an unprivileged process could
  // not raise it again afterwards.
  struct rlimit lim = {100, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &lim);
  // Of 300 bytes the first 100 fit under the limit and the other 200 do not, so a partly
  // successful write has to be reported as a failure.
  tBTA_FS_RESULT st = write_all(fd, std::string(300, 'x'));
  // The limit holds for the whole process, so it is lifted before a check can print anything to a
  // redirected log.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(st, BTA_FS_CO_FAIL);
  bta_fs_co_close(fd, 7);
}

// Only folders and the files of the browse list are listed, with UTC times;
// new folders can be entered.
TEST_F(FsCoTest, ListingShowsFoldersAndBrowseListFiles) {
  fs::create_directories(root.path("/sdcard"));
  // With no umask the mode asked for by the call-out reaches the disk unchanged, and 0770 can be
  // compared exactly.
  mode_t old_mask = umask(0);
  ASSERT_EQ(bta_fs_co_mkdir("/sdcard/ftp", 7), BTA_FS_CO_OK);
  ASSERT_EQ(bta_fs_co_mkdir("/sdcard/ftp/Pictures", 7), BTA_FS_CO_OK);
  umask(old_mask);
  struct stat sb;
  ASSERT_EQ(stat(root.path("/sdcard/ftp/Pictures").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0770u);
  root.write("/sdcard/ftp/shown.txt", "12345");
  root.write("/sdcard/ftp/hidden.txt", "x");
  // The list holds "hidden.txt.bak" but not "hidden.txt", so a match on part of a line would
  // wrongly show the hidden file.
  root.write("/data/misc/bluetoothd/browselist.txt", "other\nshown.txt\nhidden.txt.bak\n");
  struct tm tm = {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 5 March 2011, 14:07:09; timegm reads it
  // as UTC.
  tm.tm_year = 111, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 14, tm.tm_min = 7, tm.tm_sec = 9;
  struct timeval tv[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
  utimes(root.path("/sdcard/ftp/shown.txt").c_str(), tv);
  // In POSIX notation "XST-5" lies five hours east of UTC. A time formatted as local would read
  // 190709 instead of 140709.
  setenv("TZ", "XST-5", 1);
  tzset();

  char name[257];
  tBTA_FS_DIRENTRY e = {};
  e.p_name = name;
  // The first call, with TRUE, is expected to fill in "." without posting a message; the calls
  // with FALSE below answer through call-ins.
  bta_fs_co_getdirentry("/sdcard/ftp", TRUE, &e, 0x0807, 8);
  EXPECT_STREQ(name, ".");
  EXPECT_TRUE(posted.empty());
  std::map<std::string, std::string> seen;
  // The bound ends the loop even if the end of the directory is never reported.
  for (int i = 0; i < 10; i++) {
    bta_fs_co_getdirentry("/sdcard/ftp", FALSE, &e, 0x0807, 8);
    auto m = take<tBTA_FS_CI_GETDIR_EVT>(0x0807);
    if (m.status == BTA_FS_CO_EODIR) break;
    ASSERT_EQ(m.status, BTA_FS_CO_OK);
    // name and e are reused by each call, so the entry is copied out before the next one.
    seen[name] = std::to_string(e.mode) + " " + std::to_string(e.filesize) + " " + e.crtime;
  }
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(e.refdata, nullptr);
  // count is used for names that may be absent, because operator[] would insert them.
  EXPECT_EQ(seen.count("hidden.txt"), 0u);
  // Mode 1, the 5 bytes of "12345", and the time set above in UTC.
  EXPECT_EQ(seen["shown.txt"], "1 5 20110305T140709Z");
  EXPECT_EQ(seen.count("Pictures"), 1u);
  EXPECT_EQ(seen.count(".."), 1u);
}

TEST_F(FsCoTest, DeletesAndAccessChecks) {
  root.write("/sdcard/outside/keep.txt", "keep");
  root.write("/sdcard/tree/a/b/c.txt", "c");
  fs::create_symlink(root.path("/sdcard/outside"), root.path("/sdcard/tree/a/link"));
  // The link inside the tree goes, not what it leads to.
  EXPECT_EQ(bta_fs_co_rmdir("/sdcard/tree", 7), BTA_FS_CO_OK);
  EXPECT_FALSE(fs::exists(root.path("/sdcard/tree")));
  EXPECT_EQ(root.read("/sdcard/outside/keep.txt"), "keep");
  // The file went with its tree, so deleting it again must fail; the next line shows that unlink
  // does remove an existing file.
  EXPECT_EQ(bta_fs_co_unlink("/sdcard/tree/a/b/c.txt", 7), BTA_FS_CO_FAIL);
  EXPECT_EQ(bta_fs_co_unlink("/sdcard/outside/keep.txt", 7), BTA_FS_CO_OK);

  // Starts as TRUE so that the FALSE expected for a plain file shows that the call-out wrote it.
  BOOLEAN is_dir = TRUE;
  EXPECT_EQ(bta_fs_co_access("/sdcard/none", BTA_FS_ACC_EXIST, &is_dir, 8), BTA_FS_CO_FAIL);
  root.write("/sdcard/ro.txt", "r");
  chmod(root.path("/sdcard/ro.txt").c_str(), 0644);
  EXPECT_EQ(bta_fs_co_access("/sdcard/ro.txt", BTA_FS_ACC_RDWR, &is_dir, 8), BTA_FS_CO_OK);
  EXPECT_FALSE(is_dir);
  // Changing the owner needs root. Mode 0644 gives others read only, so READ passes and RDWR is
  // refused. The kernel itself would let root write, so the refusal has to come from the mode
  // bits.
  if (getuid() == 0) {
    // Owned by someone other than the daemon's user: the bits for others count.
    ASSERT_EQ(chown(root.path("/sdcard/ro.txt").c_str(), 4321, 4321), 0);
    EXPECT_EQ(bta_fs_co_access("/sdcard/ro.txt", BTA_FS_ACC_READ, &is_dir, 8), BTA_FS_CO_OK);
    EXPECT_EQ(bta_fs_co_access("/sdcard/ro.txt", BTA_FS_ACC_RDWR, &is_dir, 8), BTA_FS_CO_EACCES);
  }
  EXPECT_EQ(bta_fs_co_access("/sdcard", BTA_FS_ACC_EXIST, &is_dir, 8), BTA_FS_CO_OK);
  EXPECT_TRUE(is_dir);
  // This test creates neither phone-book path in the scratch root, yet with the PBS application id
  // one is refused and the other accepted as a folder.
  EXPECT_EQ(bta_fs_co_access("/telecom/SIM1/pb", 0, &is_dir, BTA_FS_CO_PBS_APP_ID), BTA_FS_CO_FAIL);
  EXPECT_EQ(bta_fs_co_access("/telecom/pb", 0, &is_dir, BTA_FS_CO_PBS_APP_ID), BTA_FS_CO_OK);
  EXPECT_TRUE(is_dir);
}
