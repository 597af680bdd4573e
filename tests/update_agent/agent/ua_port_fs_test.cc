/*
 * Checks the MV_ file calls against a scratch folder tree that stands in for the device's file
 * system. The fixture builds a fresh root and device ops for each test; paths go in as
 * zero-terminated 16-bit strings, and results are checked both by status code and by looking at
 * the tree on the host. Later checks in a test often rely on what earlier ones left behind, so
 * their order matters. The last test hooks the platform's folder sync and compares what it saw
 * with a table of steps.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

#include "eng_entry.h"
#include "ua_int.h"
#include "ua_platform.h"
#include "ua_port_fs.h"
#include "ua_test_util.h"

namespace {

// Widens one char to one unit and adds the terminator the calls rely on, so it suits plain ASCII
// paths only. Used as u16(p).data(), the vector lives just until the end of that full expression,
// so the pointer must not be kept.
std::vector<uint16_t> u16(const std::string& s) {
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

struct PortFs : ::testing::Test {
  uat::scratch_root root;
  ua_device_ops ops;
  void SetUp() override { init_device_ops(&ops, 4, 0); }  // "Platform", mounted at "/"
  long open(const std::string& p, uint32_t mode, uint32_t* r) {
    // Starts at -1 so that a test can tell whether the call stored a descriptor; the missing-file
    // case expects 0, which shows that a failed open writes it too.
    long fd = -1;
    *r = MV_OpenFile(&ops, u16(p).data(), mode, &fd);
    return fd;
  }
};

TEST_F(PortFs, OpenCreatesFoldersAndReadWriteAtTheEdges) {
  uint32_t r;
  long fd = open("/data/a/b/c.txt", 1, &r);
  ASSERT_EQ(r, 0u);
  struct stat st;
  ASSERT_EQ(stat(root.path("/data/a/b").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set and put back at once. With a mask of 022
  // the new folders must have mode 0755.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
  uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(MV_WriteFile(&ops, fd, 0, ten, 10), 0u);
  EXPECT_EQ(MV_WriteFile(&ops, fd, 100, ten, 1), 0u);  // gap filled with 0xFF
  // The first write ends at offset 10, so the one at 100 has to fill offsets 10 to 99 and leaves
  // 101 bytes. Both ends of the gap are checked.
  uat::bytes got = root.read("/data/a/b/c.txt");
  ASSERT_EQ(got.size(), 101u);
  EXPECT_EQ(got[9], 10);
  EXPECT_EQ(got[10], 0xFF);
  EXPECT_EQ(got[99], 0xFF);
  EXPECT_EQ(got[100], 1);
  EXPECT_EQ(MV_GetFileSize(&ops, fd), 101u);
  // Leaves 40 bytes for the reads further down: the request for 100 bytes runs past that end, and
  // 30 + 10 stops exactly on it.
  EXPECT_EQ(MV_ResizeFile(&ops, fd, 40), 0u);
  EXPECT_EQ(MV_CloseFile(&ops, fd), 0u);
  EXPECT_EQ(MV_CloseFile(&ops, -1), 0x800000D3u);

  // A read that stops at the end of the file succeeds; one before it fails.
  fd = open("/data/a/b/c.txt", 0, &r);
  ASSERT_EQ(r, 0u);
  uint8_t buf[100];
  EXPECT_EQ(MV_ReadFile(&ops, fd, 0, buf, 100), 0u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(MV_ReadFile(&ops, fd, 30, buf, 10), 0u);
  MV_CloseFile(&ops, fd);

  fd = open("/data/missing.txt", 0, &r);
  EXPECT_EQ(r, 0x800000CDu);
  EXPECT_EQ(fd, 0);

  // Backslashes are separators.
  fd = open("\\system\\app\\x.apk", 1, &r);
  ASSERT_EQ(r, 0u);
  MV_CloseFile(&ops, fd);
  EXPECT_TRUE(root.exists("/system/app/x.apk"));
}

TEST_F(PortFs, DeleteMoveCopyAndFolders) {
  root.write("/system/a", {1, 2, 3});
  EXPECT_EQ(MV_CopyFile(&ops, u16("/system/a").data(), u16("/system/n/b").data()), 0u);
  EXPECT_EQ(root.read("/system/n/b"), (uat::bytes{1, 2, 3}));
  EXPECT_EQ(MV_CopyFile(&ops, u16("/system/none").data(), u16("/system/c").data()), 0x800000CDu);
  // From here /system/a is gone, which is why the same source fails with a status two checks
  // later.
  EXPECT_EQ(MV_MoveFile(&ops, u16("/system/a").data(), u16("/system/n/a").data()), 0u);
  EXPECT_EQ(MV_MoveFile(&ops, nullptr, u16("/system/x").data()), 0xFFFFFFFFu);
  EXPECT_EQ(MV_MoveFile(&ops, u16("/system/a").data(), u16("/system/x").data()), 0x80000021u);
  // Deleting a file that is not there counts as done, while unlinking the same path reports an
  // error. Callers can repeat the first but not the second.
  EXPECT_EQ(MV_DeleteFile(&ops, u16("/system/none").data()), 0u);
  EXPECT_EQ(MV_Unlink(&ops, u16("/system/none").data()), 0x80000000u);
  // A folder that still holds entries stays and counts as done.
  EXPECT_EQ(MV_DeleteFolder(&ops, u16("/system/n").data()), 0u);
  EXPECT_TRUE(root.exists("/system/n/a"));
  EXPECT_EQ(MV_CreateFolder(&ops, u16("/system/p/q/r").data()), 0u);
  // Repeating the call on a folder that exists succeeds.
  EXPECT_EQ(MV_CreateFolder(&ops, u16("/system/p/q/r").data()), 0u);
  // Makes the parents only: the last component is taken as a file name, so s and t appear and u
  // does not. A name without any slash gives -1.
  EXPECT_EQ(RecursiveFolderCreater("/system/s/t/u", 0755), 0);
  EXPECT_TRUE(root.exists("/system/s/t"));
  EXPECT_FALSE(root.exists("/system/s/t/u"));
  EXPECT_EQ(RecursiveFolderCreater("nofolder", 0755), -1);
}

TEST_F(PortFs, AttributesAndLinks) {
  root.write("/system/f", {1});
  const std::string t = "644:1000";
  // Passes the text by length, without counting a terminator. The form is octal mode, then
  // optionally owner and group; "644:1000" leaves the group at 0. Changing the owner needs a
  // privileged process.
  auto a = [&](const std::string& p, const std::string& text) {
    return MV_SetFileAttributes(&ops, u16(p).data(), reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()));
  };
  EXPECT_EQ(a("/system/f", t), 0u);
  struct stat st;
  ASSERT_EQ(lstat(root.path("/system/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(a("/system/f", "600:2000:3000"), 0u);
  ASSERT_EQ(lstat(root.path("/system/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_gid, 3000u);
  EXPECT_EQ(a("/system/none", t), 0x80000000u);
  EXPECT_EQ(MV_SetFileAttributes(&ops, u16("/system/f").data(), nullptr, 3), 0x80000002u);
  EXPECT_EQ(a("/system/f", std::string(24, '7')), 0x80000002u);  // no room for the terminator

  EXPECT_EQ(MV_Link(&ops, u16("/system/l").data(), u16("/system/bin").data()), 0u);
  // Making the same link again succeeds, but a different target is refused below and the first
  // target stays in place.
  EXPECT_EQ(MV_Link(&ops, u16("/system/l").data(), u16("/system/bin").data()), 0u);
  EXPECT_EQ(MV_VerifyLinkReference(&ops, u16("/system/l").data(), u16("/system/bin/sh").data()),
            0x80000000u);
  EXPECT_EQ(MV_Link(&ops, u16("/system/l").data(), u16("/system/xbin").data()), 0x800100E3u);
  // readlink adds no terminator; the zeroed buffer and the size less one supply it.
  char buf[64] = {};
  ASSERT_GT(readlink(root.path("/system/l").c_str(), buf, sizeof(buf) - 1), 0);
  EXPECT_STREQ(buf, "/system/bin");
  // A link keeps its own mode: attributes on it change nothing.
  EXPECT_EQ(a("/system/l", "777"), 0u);
  ASSERT_EQ(lstat(root.path("/system/bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  uint32_t free = 0;
  EXPECT_EQ(MV_GetAvailableFreeSpace(&ops, u16("Cfz").data(), &free), 0u);
  EXPECT_EQ(free, 0xEFFFFFFFu);
  EXPECT_EQ(MV_GetAvailableFreeSpace(&ops, u16("Platform").data(), &free), 0u);
  EXPECT_GT(free, 0u);
  EXPECT_NE(free, 0xEFFFFFFFu);
}

TEST_F(PortFs, PathsThatLeaveThePartitionAreRefused) {
  // A link to a host path is read inside the root, as the device sees it.
  std::string outside = root.path("/../mv-outside-" + std::to_string(getpid()));
  // A sibling of the root, with the process id in its name so that parallel runs do not collide.
  mkdir(outside.c_str(), 0755);
  ASSERT_EQ(symlink(outside.c_str(), root.path("/system/out").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/victim").c_str(), root.path("/system/vlink").c_str()), 0);
  long fd = -1;
  // The status is left open on purpose: the call may succeed inside the root, as long as nothing
  // appears in the host folder.
  if (MV_OpenFile(&ops, u16("/system/out/victim").data(), 1, &fd) == 0) MV_CloseFile(&ops, fd);
  EXPECT_EQ(access((outside + "/victim").c_str(), F_OK), -1);
  // The last component is never followed.
  EXPECT_NE(MV_OpenFile(&ops, u16("/system/vlink").data(), 1, &fd), 0u);
  EXPECT_NE(MV_CopyFile(&ops, u16("/system/vlink").data(), u16("/system/c").data()), 0u);
  EXPECT_EQ(access((outside + "/victim").c_str(), F_OK), -1);
  rmdir(outside.c_str());

  std::string long_name = "/system/" + std::string(250, 'x');
  std::vector<uint16_t> wide = u16("/system/a");
  // Index 8 is the final 'a'. The new unit does not fit in a byte, and cutting it to its low byte
  // 0x3A would give an ordinary ':' instead of a refusal.
  wide[8] = 0x263A;
  const std::vector<std::vector<uint16_t>> bad = {u16("/system/../../etc/passwd"),
                                                  u16("system/rel"), u16(long_name), wide};
  for (const auto& p : bad) {
    EXPECT_NE(MV_OpenFile(&ops, p.data(), 1, &fd), 0u);
    EXPECT_NE(MV_CreateFolder(&ops, p.data()), 0u);
    EXPECT_NE(MV_Link(&ops, p.data(), u16("/x").data()), 0u);
    EXPECT_NE(MV_DeleteFile(&ops, p.data()), 0u);
  }
}

TEST_F(PortFs, LinksAreFollowedOnlyInsideTheMountPoint) {
  // Works on a copy so that the shared table keeps its own mount point; the copy must outlive
  // every call made through ops.
  fota_partition_entry sys = *ops.entry;
  sys.device = "/system";
  ops.entry = &sys;
  mkdir(root.path("/system/vendor-real").c_str(), 0755);
  ASSERT_EQ(symlink("/system/vendor-real", root.path("/system/vendor").c_str()), 0);
  ASSERT_EQ(symlink("../data", root.path("/system/up").c_str()), 0);
  ASSERT_EQ(symlink("/data", root.path("/system/abs").c_str()), 0);
  long fd = -1;
  ASSERT_EQ(MV_OpenFile(&ops, u16("/system/vendor/lib.so").data(), 1, &fd), 0u);
  MV_CloseFile(&ops, fd);
  EXPECT_TRUE(root.exists("/system/vendor-real/lib.so"));
  // Three ways to the same place outside /system: a relative link, an absolute link and the plain
  // path.
  for (const char* p : {"/system/up/x", "/system/abs/x", "/data/x"}) {
    EXPECT_NE(MV_OpenFile(&ops, u16(p).data(), 1, &fd), 0u) << p;
    EXPECT_FALSE(root.exists("/data/x")) << p;
  }
}

// The folder syncs a step made, each with whether the entry it expects there
// was already made (or gone) when the sync came.
std::vector<std::string> g_synced;
// note_sync is a plain function without captures, so the root to strip from each path reaches it
// through this global.
std::string g_root;
void note_sync(const std::string& dir) {
  std::string rel = dir.substr(g_root.size());
  // Recorded before the folder is opened, so a sync of an unreadable folder is still counted.
  g_synced.push_back(rel);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  // Each name gets a space on both sides, so a search for " e " cannot match inside "e.MV~r".
  std::string names;
  while (dirent* e = readdir(d)) names += std::string(" ") + e->d_name + " ";
  closedir(d);
  g_synced.back() += " [" + names + "]";
}

TEST_F(PortFs, EveryFolderChangeIsSyncedOnceMade) {
  root.write("/system/a", {1});
  mkdir(root.path("/system/d").c_str(), 0755);
  struct step {
    const char* what;
    std::function<uint32_t()> op;
    // Folder and entry name, "+" made or "-" gone, in the order of the syncs.
    std::vector<std::pair<std::string, std::string>> syncs;
  };
  auto file = [&](const std::string& p, uint32_t mode) {
    long fd = -1;
    uint32_t r = MV_OpenFile(&ops, u16(p).data(), mode, &fd);
    if (r == 0) MV_CloseFile(&ops, fd);
    return r;
  };
  // The steps run in order on one tree and feed each other: a becomes d/b, then d/c, is copied to
  // e, saved as p/s, deleted and given back. Moving or removing one changes what the later ones
  // find.
  const step steps[] = {
      {"a new file", [&] { return file("/system/d/n.txt", 1); }, {{"/system/d", "+n.txt"}}},
      {"an existing file", [&] { return file("/system/d/n.txt", 2); }, {}},
      {"new folders",
       [&] { return MV_CreateFolder(&ops, u16("/system/p/q").data()); },
       {{"/system", "+p"}, {"/system/p", "+q"}}},
      {"a move to another folder",
       [&] { return MV_MoveFile(&ops, u16("/system/a").data(), u16("/system/d/b").data()); },
       {{"/system/d", "+b"}, {"/system", "-a"}}},
      {"a rename",
       [&] { return MV_MoveFile(&ops, u16("/system/d/b").data(), u16("/system/d/c").data()); },
       {{"/system/d", "+c"}}},
      {"a link",
       [&] { return MV_Link(&ops, u16("/system/d/l").data(), u16("c").data()); },
       {{"/system/d", "+l"}}},
      {"an unlink",
       [&] { return MV_Unlink(&ops, u16("/system/d/l").data()); },
       {{"/system/d", "-l"}}},
      {"a copy",
       [&] { return MV_CopyFile(&ops, u16("/system/d/c").data(), u16("/system/e").data()); },
       {{"/system", "+e"}}},
      {"a save",
       [&] { return MV_SaveEntry(&ops, u16("/system/e").data(), u16("/system/p/s").data()); },
       {{"/system/p", "+s"}}},
      {"a deletion",
       [&] { return MV_DeleteFile(&ops, u16("/system/e").data()); },
       {{"/system", "-e"}}},
      {"a deletion of nothing", [&] { return MV_DeleteFile(&ops, u16("/system/e").data()); }, {}},
      {"a file given back",
       [&] { return MV_RestoreEntry(&ops, u16("/system/e").data(), u16("/system/p/s").data(), 1); },
       {{"/system", "+e.MV~r"}, {"/system", "+e"}}},
      {"a save forgotten",
       [&] { return MV_RestoreEntry(&ops, u16("/system/e").data(), u16("/system/p/s").data(), 2); },
       {{"/system/p", "-s"}}},
      {"a removed folder",
       [&] { return MV_DeleteFolder(&ops, u16("/system/p/q").data()); },
       {{"/system/p", "-q"}}},
  };
  // Set before the hook, which cuts this length off each path.
  g_root = root.dir;
  g_plat.on_folder_sync = note_sync;
  for (const step& s : steps) {
    g_synced.clear();
    EXPECT_EQ(s.op(), 0u) << s.what;
    // Stops the test on a mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(g_synced.size(), s.syncs.size()) << s.what << ": " << (g_synced.empty() ? "" : g_synced[0]);
    for (size_t i = 0; i < s.syncs.size(); i++) {
      const auto& [dir, entry] = s.syncs[i];
      EXPECT_EQ(g_synced[i].substr(0, g_synced[i].find(' ')), dir) << s.what;
      // For "+n.txt" this looks for " n.txt " in the listing taken during the sync. A sync that
      // came before the change would show the entry missing, or for "-a" still present.
      bool there = g_synced[i].find(" " + entry.substr(1) + " ") != std::string::npos;
      EXPECT_EQ(there, entry[0] == '+') << s.what << ": " << g_synced[i];
    }
  }
  g_plat.on_folder_sync = nullptr;
}

}  // namespace
