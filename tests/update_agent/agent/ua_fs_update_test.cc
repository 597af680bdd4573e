#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "builder_fs.h"
#include "eng_entry.h"
#include "eng_fs.h"
#include "eng_progress.h"
#include "ua_int.h"
#include "ua_platform.h"
#include "ua_port_fs.h"
#include "ua_test_util.h"

namespace {

using uat::bytes;
using uat::pattern;

constexpr int kPlatform = 4;  // file-system entry mounted at "/"
const char* kDelta = "/data/fota/delta.platform";
const char* kTemp = "/data/fota/fota_platform";

std::map<std::string, std::string> tree(const uat::scratch_root& r) {
  std::map<std::string, std::string> m;
  uat::snapshot(r.dir, "/system", &m);
  return m;
}

// A changed file: the new version keeps most sectors, moves some, edits a few.
bytes edited(const bytes& old, uint32_t seed, size_t new_size) {
  bytes b(old.begin(), old.end());
  b.resize(new_size, 0x5A);
  for (size_t i = 100; i < b.size(); i += 3000) b[i] ^= static_cast<uint8_t>(seed);
  if (b.size() > 9000) std::copy(old.begin(), old.begin() + 2000, b.begin() + 6000);
  return b;
}

struct FsUpdate : ::testing::Test {
  uat::scratch_root root;
  db::fs_changes changes;
  std::map<std::string, std::string> expected;

  void mk(const std::string& p) { mkdir(root.path(p).c_str(), 0755); }
  void SetUp() override {
    ua_fs_free_override = -1;
    for (const char* d :
         {"/system/app", "/system/lib", "/system/etc", "/system/old_dir", "/system/old_dir/sub"})
      mk(d);
    bytes libc_old = pattern(20000, 1), tool_old = pattern(9000, 2), conf_old = pattern(13000, 3);
    root.write("/system/app/keep.apk", pattern(5000, 4));
    root.write("/system/app/old_name.apk", pattern(3000, 5));
    root.write("/system/lib/libc.so", libc_old);
    root.write("/system/bin/tool", tool_old);
    root.write("/system/etc/shrink.conf", conf_old);
    root.write("/system/etc/gone.txt", pattern(10, 6));
    symlink("tool", root.path("/system/bin/old_link").c_str());

    changes.changed = {
        {{"/system/lib/libc.so"}, {}, libc_old, edited(libc_old, 7, 26000), "755:0:0"},
        {{"/system/xbin/tool"}, {"/system/bin/tool"}, tool_old, edited(tool_old, 8, 9000), ""},
        {{"/system/etc/shrink.conf"}, {}, conf_old, edited(conf_old, 9, 5000), "600:1000:1000"},
    };
    changes.kept = {
        {{"/system/app/keep.apk"}, {}, {}, pattern(5000, 4), "644:0:0"},
        {{"/system/priv/new_name.apk", true},
         {"/system/app/old_name.apk"},
         {},
         pattern(3000, 5),
         ""},
    };
    changes.new_folders = {
        {{"/system/priv"}, "751:0:0"}, {{"/system/xbin"}, ""}, {{"/system/new/deep/er"}, ""}};
    changes.new_files = {
        {{"/system/new/deep/er/data.bin"}, pattern(20000, 10), "640:0:1000"},
        {{"/system/empty.txt"}, {}, ""},
        {{"/system/etc/wide.txt", true}, pattern(100, 11), ""},
    };
    changes.links = {{{"/system/bin/sh"}, "toolbox", ""},
                     {{"/system/xbin/su"}, "/system/bin/sh", ""}};
    changes.remove_links = {{"/system/bin/old_link"}};
    changes.delete_files = {{"/system/etc/gone.txt"}};
    changes.delete_folders = {{"/system/old_dir/sub"}, {"/system/old_dir"}};
    write_delta();
    expected = expected_tree();
  }

  void write_delta() {
    bytes d;
    std::string err;
    ASSERT_TRUE(db::fs_delta(changes, &d, &err)) << err;
    root.write(kDelta, d);
  }

  // The target built by hand in a second root.
  std::map<std::string, std::string> expected_tree() {
    uat::scratch_root t;
    for (const char* d : {"/system/app", "/system/lib", "/system/etc", "/system/priv",
                          "/system/xbin", "/system/new", "/system/new/deep", "/system/new/deep/er"})
      mkdir(t.path(d).c_str(), 0755);
    chmod(t.path("/system/priv").c_str(), 0751);
    t.write("/system/app/keep.apk", pattern(5000, 4));
    chmod(t.path("/system/app/keep.apk").c_str(), 0644);
    t.write("/system/priv/new_name.apk", pattern(3000, 5));
    for (const auto& c : changes.changed) t.write(c.new_name.text, c.new_data);
    chmod(t.path("/system/lib/libc.so").c_str(), 0755);
    chmod(t.path("/system/etc/shrink.conf").c_str(), 0600);
    chown(t.path("/system/etc/shrink.conf").c_str(), 1000, 1000);
    for (const auto& n : changes.new_files) t.write(n.name.text, n.data);
    chmod(t.path("/system/new/deep/er/data.bin").c_str(), 0640);
    chown(t.path("/system/new/deep/er/data.bin").c_str(), 0, 1000);
    symlink("toolbox", t.path("/system/bin/sh").c_str());
    symlink("/system/bin/sh", t.path("/system/xbin/su").c_str());
    std::map<std::string, std::string> m = tree(t);
    // The second root took over the prefix; give it back.
    setenv("MIRVATO_ROOT", root.dir.c_str(), 1);
    plat_init();
    return m;
  }

  // One agent run of the partition in a child; `budget` writes before the
  // power is cut (-1 none). Returns the exit status (75 on a cut).
  int run(uint32_t mode = 0, long budget = -1, long* used = nullptr) {
    std::string count = root.path("/count");
    return uat::in_child([&] {
      g_plat.write_budget = budget < 0 ? (1L << 40) : budget;
      ua_device_ops ops;
      init_device_ops(&ops, kPlatform, mode);
      uint32_t r = MV_FSUpdateMain(&ops);
      if (used) {
        FILE* f = fopen(count.c_str(), "w");
        fprintf(f, "%ld", (1L << 40) - g_plat.write_budget);
        fclose(f);
      }
      return r == 0 ? 0 : static_cast<int>(r & 0xFF) + 1;
    });
  }
  long read_count() {
    long n = -1;
    FILE* f = fopen(root.path("/count").c_str(), "r");
    if (f) {
      if (fscanf(f, "%ld", &n) != 1) n = -1;
      fclose(f);
    }
    return n;
  }
};

void update_twice_and_verify(FsUpdate* t, long long free_space) {
  ua_fs_free_override = free_space;
  ASSERT_EQ(t->run(), 0);
  EXPECT_EQ(tree(t->root), t->expected);
  EXPECT_FALSE(t->root.exists(kTemp));  // skip list and temp folder removed
  // A second run finds the target in place and changes nothing.
  ASSERT_EQ(t->run(), 0);
  EXPECT_EQ(tree(t->root), t->expected);
  // Verifying the source now fails: it is the target.
  EXPECT_EQ(t->run(1), int(DLX_ERR_NOT_SOURCE & 0xFF) + 1);
  ua_fs_free_override = -1;
}

TEST_F(FsUpdate, FreshCopiesGiveTheTarget) {
  update_twice_and_verify(this, -1);
}
// No free space: every changed file is rebuilt in place through backup sectors.
TEST_F(FsUpdate, InPlaceGivesTheTarget) {
  update_twice_and_verify(this, 0);
}

TEST_F(FsUpdate, DamagedDeltaAndEscapingNamesChangeNothing) {
  auto before = tree(root);
  bytes d = root.read(kDelta);
  d[d.size() / 2] ^= 1;
  root.write(kDelta, d);
  EXPECT_EQ(run(), int(DLX_ERR_DELTA_CORRUPT & 0xFF) + 1);
  EXPECT_EQ(tree(root), before);
  EXPECT_FALSE(root.exists(kTemp));

  const std::vector<db::fs_name> bad = {{"/system/../../outside"},
                                        {"/system/a\\..\\..\\b"},
                                        {std::string("/system/") + std::string(250, 'n')}};
  for (const auto& n : bad) {
    db::fs_changes s = changes;
    s.new_files.push_back({n, bytes(3, 1), ""});
    changes.new_files.swap(s.new_files);
    write_delta();
    changes.new_files.swap(s.new_files);
    EXPECT_EQ(run(), int(FS_ERR_BAD_PATH & 0xFF) + 1) << n.text.substr(0, 40);
    EXPECT_EQ(tree(root), before);
  }
  // A unit that does not fit the 8-bit path form.
  db::fs_changes s = changes;
  changes.links.push_back({{"/system/bin/ok"}, std::string("x\xff", 2), ""});
  write_delta();
  changes = s;
  // 0xFF fits; the link is fine, so the update goes through.
  EXPECT_EQ(run(), 0);
}

TEST_F(FsUpdate, OptionalEntriesAreSkippedThroughTheList) {
  changes.changed[1].optional = true;
  changes.new_files[2].optional = true;
  write_delta();
  unlink(root.path("/system/bin/tool").c_str());  // optional source missing
  root.write("/system/etc/wide.txt", {9, 9});     // optional new file present
  ASSERT_EQ(run(), 0);
  auto got = tree(root);
  EXPECT_EQ(got.count("/system/xbin/tool"), 0u);
  EXPECT_EQ(root.read("/system/etc/wide.txt"), (bytes{9, 9}));
  EXPECT_EQ(got["/system/lib/libc.so"], expected["/system/lib/libc.so"]);
  EXPECT_EQ(got["/system/new/deep/er/data.bin"], expected["/system/new/deep/er/data.bin"]);
}

// Power cut before every counted write, rename, link, delete and attribute
// change, then a cut during the resume, then a clean resume.
void power_cut_loop(FsUpdate* t, long long free_space, long step) {
  ua_fs_free_override = free_space;
  long used = 0;
  ASSERT_EQ(t->run(0, -1, &used), 0);
  long total = t->read_count();
  ASSERT_GT(total, 10);
  ASSERT_EQ(tree(t->root), t->expected);
  for (long cut = 0; cut < total; cut += step) {
    SCOPED_TRACE(cut);
    uat::scratch_root fresh;
    std::swap(t->root.dir, fresh.dir);
    setenv("MIRVATO_ROOT", t->root.dir.c_str(), 1);
    plat_init();
    t->SetUp();
    ua_fs_free_override = free_space;
    ASSERT_EQ(t->run(0, cut), 75);
    int r = t->run(0, cut / 2 + 1);
    ASSERT_TRUE(r == 75 || r == 0) << r;
    ASSERT_EQ(t->run(0), 0);
    ASSERT_EQ(tree(t->root), t->expected);
    ASSERT_FALSE(t->root.exists(kTemp));
    std::swap(t->root.dir, fresh.dir);
  }
  setenv("MIRVATO_ROOT", t->root.dir.c_str(), 1);
  plat_init();
  ua_fs_free_override = -1;
}

TEST_F(FsUpdate, PowerCutsWithFreshCopies) {
  power_cut_loop(this, -1, 1);
}
TEST_F(FsUpdate, PowerCutsInPlace) {
  power_cut_loop(this, 0, 1);
}

std::vector<uint16_t> u16(const std::string& t) {
  std::vector<uint16_t> v(t.begin(), t.end());
  v.push_back(0);
  return v;
}

// The engine's file-system update called directly, for the operations and
// root pairs the agent does not use.
uint32_t fs_run(const std::string& src, const std::string& dst, uint32_t op) {
  ua_device_ops ops;
  init_device_ops(&ops, kPlatform, 0);
  std::vector<uint8_t> ram(8 << 20);
  delta_base = 0;
  g_progress = {};
  return fs_update_main(&ops, u16(src).data(), u16(dst).data(), u16(kTemp).data(),
                        u16("Platform").data(), ram.data(), uint32_t(ram.size()), op);
}

TEST_F(FsUpdate, SeparateTreesLeaveTheSourceAndListWhatToDelete) {
  auto before = tree(root);
  mkdir(root.path("/mnt/new").c_str(), 0755);
  ASSERT_EQ(fs_run("/", "/mnt/new", 0), 0u);
  EXPECT_EQ(tree(root), before);
  std::map<std::string, std::string> got;
  uat::snapshot(root.dir + "/mnt/new", "/system", &got);
  EXPECT_EQ(got, expected);
  bytes list = root.read("/mnt/new/mir_vato_update_result_files_to_delete.txt");
  std::string text;
  for (size_t i = 0; i + 1 < list.size(); i += 2) text += char(list[i] | (list[i + 1] << 8));
  EXPECT_EQ(text,
            "//system/bin/old_link\n//system/etc/gone.txt\n//system/app/keep.apk\n"
            "//system/app/old_name.apk\n//system/bin/tool\n//system/old_dir/sub\n"
            "//system/old_dir\n");
  EXPECT_FALSE(root.exists(kTemp));
}

TEST_F(FsUpdate, ScoutThenUpdateAndTargetVerification) {
  EXPECT_EQ(fs_run("/", "/", 6), DLX_ERR_NOT_TARGET);  // still the source
  ASSERT_EQ(fs_run("/", "/", 101), 0u);
  EXPECT_TRUE(root.exists(std::string(kTemp) + "/backup"));  // the scout's list stays
  ASSERT_EQ(fs_run("/", "/", 3), 0u);
  EXPECT_EQ(tree(root), expected);
  EXPECT_FALSE(root.exists(kTemp));
  EXPECT_EQ(fs_run("/", "/", 6), 0u);
  EXPECT_FALSE(root.exists(kTemp));
  // A check without writing creates no temp folder.
  EXPECT_EQ(fs_run("/", "/", 2), 0u);
  EXPECT_FALSE(root.exists(kTemp));
  EXPECT_EQ(fs_run("/", "/", 1), DLX_ERR_NOT_SOURCE);
}

TEST_F(FsUpdate, TheUpdateAfterAScoutKeepsItsSkipList) {
  changes.new_files[2].optional = true;
  write_delta();
  root.write("/system/etc/wide.txt", {9, 9});
  ASSERT_EQ(fs_run("/", "/", 101), 0u);
  ASSERT_EQ(fs_run("/", "/", 3), 0u);
  EXPECT_EQ(root.read("/system/etc/wide.txt"), (bytes{9, 9}));
  EXPECT_EQ(tree(root)["/system/lib/libc.so"], expected["/system/lib/libc.so"]);
}

TEST_F(FsUpdate, InconsistentCountsAreRefusedBeforeAnyChange) {
  auto before = tree(root);
  const bytes good = root.read(kDelta);
  // Each count word of the header in turn claims far more entries.
  for (size_t at = 40; at < 56; at += 2) {
    bytes d = good;
    d[at] = 0xFF;
    d[at + 1] = 0x7F;
    db::seal_record(d);
    root.write(kDelta, d);
    EXPECT_NE(fs_run("/", "/", 0), 0u) << at;
    EXPECT_EQ(tree(root), before) << at;
  }
  // A names area larger than the metadata block.
  bytes d = good;
  db::set_le32(d, 32, 0x10000000);
  db::seal_record(d);
  root.write(kDelta, d);
  EXPECT_EQ(fs_run("/", "/", 0), DLX_ERR_DELTA_CORRUPT);
  EXPECT_EQ(tree(root), before);
}

TEST_F(FsUpdate, AnEmptyDeltaOnlyChecks) {
  changes = db::fs_changes{};
  write_delta();
  auto before = tree(root);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(tree(root), before);
  EXPECT_FALSE(root.exists(kTemp));
}

TEST_F(FsUpdate, DamagedMetadataNeverLeavesTheTree) {
  // Single bytes of the metadata changed under a valid signature: the run
  // may fail or do other work, but stays inside the partition and in bounds.
  std::string outside = root.dir + "/../mv-fs-outside-" + std::to_string(getpid());
  uint32_t x = 12345;
  for (int round = 0; round < 60; round++) {
    x = x * 1103515245 + 12345;
    uint32_t pick = x >> 8;
    changes.metadata_patch = [pick](bytes& m) {
      m[pick % m.size()] ^= uint8_t(1 + (pick >> 20) % 255);
    };
    write_delta();
    fs_run("/", "/", round % 2 ? 0 : 2);
    ASSERT_NE(access(outside.c_str(), F_OK), 0);
  }
}

TEST_F(FsUpdate, DeltaFromTwoTreesOnDisk) {
  // The new tree: a copy of the old one, edited as a release would be.
  char t[] = "/tmp/mv-fs-new-XXXXXX";
  std::string n = mkdtemp(t);
  std::string edit = "cp -a '" + root.dir + "/system' '" + n + "/' && cd '" + n + "/system' && " +
                     "mkdir -p priv new/deep && mv app/old_name.apk priv/ && rm etc/gone.txt && " +
                     "rm -r old_dir && rm bin/old_link && ln -s ../lib/libc.so bin/libc && " +
                     "head -c 15000 lib/libc.so > lib/libc.tmp && mv lib/libc.tmp lib/libc.so && " +
                     "printf abc >> etc/shrink.conf && printf new > new/deep/file && " +
                     "chmod 700 app/keep.apk && chmod 750 priv";
  ASSERT_EQ(system(edit.c_str()), 0);
  db::fs_changes s;
  std::string err;
  ASSERT_TRUE(db::fs_changes_from_trees(root.dir + "/system", n + "/system", "/system", &s, &err))
      << err;
  EXPECT_EQ(s.kept.size(), 3u);  // keep.apk (new mode), the moved apk, bin/tool
  EXPECT_EQ(s.changed.size(), 2u);
  changes = s;
  write_delta();
  ASSERT_EQ(run(), 0);
  std::map<std::string, std::string> want;
  uat::snapshot(n, "/system", &want);
  EXPECT_EQ(tree(root), want);
  std::string rm = "rm -rf '" + n + "'";
  EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
