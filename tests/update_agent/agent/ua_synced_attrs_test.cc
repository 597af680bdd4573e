// Power cuts that keep only what was synced: a change of a tree entry's
// mode or owner made through the port is forgotten at a cut unless a sync
// of that entry, or of its file system, followed it. Packages of file-system
// trees whose modes and owners change, cut at every write and at the end of
// the run, must end true: DONE 0 over the new trees, or a failure over trees
// each old or new.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "builder_fs.h"
#include "builder_plan.h"
#include "delta_builder.h"
#include "ua_int.h"
#include "ua_platform.h"
#include "ua_test_util.h"

namespace {

using tree = std::map<std::string, std::string>;

// ---- what a power cut keeps --------------------------------------------------------
// The child appends each change and sync the port tells to a journal in the
// root; after the run, changes with no sync after them are put back.

std::string g_journal;

void journal(const char* kind, const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  FILE* f = fopen(g_journal.c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s %lu %lu %o %u %u\n", kind, static_cast<unsigned long>(st.st_dev),
          static_cast<unsigned long>(st.st_ino), static_cast<unsigned>(st.st_mode & 07777),
          static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
  fclose(f);
}

void on_change(const std::string& path) {
  journal("c", path);  // told before the change: what a cut goes back to
}

void on_sync(const std::string& path, bool whole_fs) {
  journal(whole_fs ? "S" : "s", path);
}

struct attrs {
  unsigned mode, uid, gid;
};
using inode = std::pair<unsigned long, unsigned long>;
std::map<inode, attrs> g_unsynced;

int forget(const char* p, const struct stat* st, int, FTW*) {
  auto it = g_unsynced.find({static_cast<unsigned long>(st->st_dev), st->st_ino});
  if (it == g_unsynced.end()) return 0;
  // The owner first: a change of owner clears the set-id bits.
  EXPECT_EQ(lchown(p, it->second.uid, it->second.gid), 0) << p;
  if (!S_ISLNK(st->st_mode)) {
    EXPECT_EQ(chmod(p, it->second.mode), 0) << p;
  }
  return 0;
}

// The power is lost: every attribute change of the journal not synced since
// goes back to what it was before it. Returns how many were forgotten.
int power_lost(const std::string& root) {
  std::ifstream f(g_journal);
  g_unsynced.clear();
  std::string kind;
  unsigned long dev, ino;
  attrs a;
  while (f >> kind >> dev >> ino >> std::oct >> a.mode >> std::dec >> a.uid >> a.gid) {
    if (kind == "c") {
      g_unsynced.emplace(inode{dev, ino}, a);  // the first since the last sync
    } else if (kind == "s") {
      g_unsynced.erase({dev, ino});
    } else {
      for (auto it = g_unsynced.begin(); it != g_unsynced.end();)
        it = it->first.first == dev ? g_unsynced.erase(it) : std::next(it);
    }
  }
  int n = static_cast<int>(g_unsynced.size());
  if (n > 0) nftw(root.c_str(), forget, 16, FTW_PHYS);
  unlink(g_journal.c_str());
  return n;
}

// ---- packages ----------------------------------------------------------------------

constexpr uint32_t kModemBlocks = 4;
const char* kModem = "/dev/block/qbm5";

struct shape {
  const char* name;
  bool modem, platform, cfz;
};

uat::bytes modem_new(const uat::bytes& old_img) {
  uat::bytes img = old_img;
  for (size_t at : {7000u, 300000u, 600001u, 900000u}) img[at] ^= 0x5A;
  uat::bytes fresh = uat::pattern(20000, 42);
  memcpy(img.data() + 400000, fresh.data(), fresh.size());
  return img;
}

// /system: a program rebuilt with a new group, a kept file from 0755 to
// 0600 and one to a new owner, a folder to a new group, a link of the shell
// group retargeted, a new folder of another owner with a new file. /cfz,
// without links: a file rebuilt from 0644 to 0600, one kept to 0640 and a
// new group, a folder to 0700, a new folder with a new file.
db::fs_changes platform_changes(const std::string& prefix) {
  uat::bytes tool = uat::pattern(30000, 11), tool_new = tool;
  uat::bytes fresh = uat::pattern(5000, 12);
  std::copy(fresh.begin(), fresh.end(), tool_new.begin() + 8000);
  db::fs_changes c;
  c.changed = {{{prefix + "/bin/tool"}, {}, tool, tool_new, "755:0:2000"}};
  c.kept = {{{prefix + "/etc/secret.conf"}, {}, {}, uat::pattern(700, 13), "600:0:0"},
            {{prefix + "/etc/owned"}, {}, {}, uat::pattern(300, 14), "644:1000:1000"}};
  c.new_folders = {{{prefix + "/etc"}, "750:0:1000"}, {{prefix + "/priv"}, "750:1000:1000"}};
  c.new_files = {{{prefix + "/priv/key"}, uat::pattern(200, 15), "400:1000:1000"}};
  c.remove_links = {{prefix + "/bin/alias"}};
  c.links = {{{prefix + "/bin/alias"}, "../etc/owned", ""}};
  return c;
}

db::fs_changes cfz_changes(const std::string& prefix) {
  uat::bytes c0 = uat::pattern(9000, 21), c0_new = c0;
  for (size_t i = 100; i < c0_new.size(); i += 500) c0_new[i] ^= 0x55;
  db::fs_changes c;
  c.changed = {{{prefix + "/c0"}, {}, c0, c0_new, "600:0:0"}};
  c.kept = {{{prefix + "/c1"}, {}, {}, uat::pattern(4000, 22), "640:0:1000"}};
  c.new_folders = {{{prefix + "/sub"}, "700:0:1000"}, {{prefix + "/new"}, "750:0:1000"}};
  c.new_files = {{{prefix + "/new/added"}, uat::pattern(3000, 23), "600:0:0"}};
  return c;
}

struct pkg_root : uat::scratch_root {
  uat::bytes modem_old;

  // With `blocked`, a file stands where the last tree's new folder goes:
  // its update fails late and gives its old tree back.
  pkg_root(const shape& s, bool blocked) {
    write("/mnt/.lfs/fota_reboot", text("FOTA_BOOT"));
    write("/data/fota/fota.status", uat::bytes(40, 0));
    write("/dev/graphics/fb0", {});
    make_flash("/dev/block/qbm8", 3, 0);
    modem_old = make_flash(kModem, kModemBlocks, 41);
    if (s.modem) {
      static uat::bytes built;
      if (built.empty()) {
        db::plan_options opt;
        opt.sector_size = QBM_BLOCK;
        db::plan_delta d;
        std::string err;
        EXPECT_TRUE(db::make_plan_delta(modem_old, modem_new(modem_old), opt, &d, &err)) << err;
        built = db::raw_image_delta(d);
      }
      write("/data/fota/delta.modem", built);
    }
    if (s.platform) {
      lay_out("platform", "/system", platform_changes("/system"), 0755, {"/bin", "/etc"});
      symlink("tool", path("/system/bin/alias").c_str());
      lchown(path("/system/bin/alias").c_str(), 0, 2000);
    }
    if (s.cfz) lay_out("cfz", "/cfz", cfz_changes("/cfz"), 0644, {"/sub"});
    if (blocked) write(s.cfz ? "/cfz/new" : "/system/priv", uat::pattern(50, 16));
  }

  static uat::bytes text(const std::string& t) { return uat::bytes(t.begin(), t.end()); }

  // The old tree of `c` (every file `mode`, root's, in `folders`) and its
  // delta.
  void lay_out(const char* entry, const std::string& top, const db::fs_changes& c, mode_t mode,
               std::initializer_list<const char*> folders) {
    mkdir(path(top).c_str(), 0755);
    for (const char* d : folders) mkdir(path(top + d).c_str(), 0755);
    for (const auto* files : {&c.changed, &c.kept})
      for (const db::fs_file& f : *files) {
        write(f.new_name.text, files == &c.changed ? f.old_data : f.new_data);
        chmod(path(f.new_name.text).c_str(), mode);
      }
    uat::bytes d;
    std::string err;
    EXPECT_TRUE(db::fs_delta(c, &d, &err)) << err;
    write(std::string("/data/fota/delta.") + entry, d);
  }

  // One boot of the agent, its power cut after `budget` writes (-1: none);
  // 0 when it ended in its reboot, 75 on a cut. Then, with `lose_power`,
  // the power is lost before anything else is synced.
  int run(long budget = -1, long* writes = nullptr, bool lose_power = true) {
    g_journal = path("/attrs.journal");
    static std::string count_file;
    count_file = path("/writes");
    int r = uat::in_child([&] {
      g_plat.on_attr_change = on_change;
      g_plat.on_attr_sync = on_sync;
      ua_engine_update = MV_xPD_Update;
      setenv("MIRVATO_WRITE_BUDGET", std::to_string(budget < 0 ? (1L << 40) : budget).c_str(), 1);
      setenv("MIRVATO_ROOT", dir.c_str(), 1);
      atexit([] {
        if (FILE* f = fopen(count_file.c_str(), "w")) {
          fprintf(f, "%ld", plat_writes_used());
          fclose(f);
        }
      });
      char* argv[] = {const_cast<char*>("/sbin/mirvato_ua"), nullptr};
      return ua_main(1, argv) + 50;
    });
    unsetenv("MIRVATO_WRITE_BUDGET");
    if (writes) *writes = atol(as_text(read("/writes")).c_str());
    if (lose_power) forgotten += power_lost(dir);
    unlink(g_journal.c_str());
    return r;
  }

  static std::string as_text(const uat::bytes& b) { return std::string(b.begin(), b.end()); }

  std::string result() const {
    uat::bytes st = read("/data/fota/fota.status");
    if (st.size() < 8) return "none";
    return as_text(uat::bytes(st.begin(), st.begin() + 4)) + " " +
           std::to_string(db::get_le32(st, 4));
  }

  // The trees and the modem as a user finds them.
  std::tuple<tree, tree, uat::bytes> parts() const {
    tree sys, cfz;
    uat::snapshot(dir, "/system", &sys);
    uat::snapshot(dir, "/cfz", &cfz);
    for (tree* t : {&sys, &cfz})
      for (auto& [p, v] : *t) {
        struct stat st;
        if (v[0] == 'l' && lstat(path(p).c_str(), &st) == 0)
          v += ":" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
      }
    return {sys, cfz, read(kModem)};
  }

  int forgotten = 0;  // attribute changes the power losses took back
};

class UaSyncedAttrs : public ::testing::TestWithParam<std::tuple<shape, bool>> {};

TEST_P(UaSyncedAttrs, EveryCutEndsTrue) {
  const auto& [s, blocked] = GetParam();
  // The new trees as a run leaves them that the power never left.
  pkg_root clean(s, false);
  ASSERT_EQ(clean.run(-1, nullptr, false), 0);
  ASSERT_EQ(clean.result(), "DONE 0");
  auto new_parts = clean.parts();
  if (s.platform) {
    EXPECT_EQ(std::get<0>(new_parts)["/system/etc/secret.conf"].substr(0, 13), "f:100600:0:0:");
    EXPECT_EQ(std::get<0>(new_parts)["/system/priv"], "d:40750:1000:1000:");
  }
  long n = 0;
  {
    pkg_root first(s, blocked);
    auto old_parts = first.parts();
    ASSERT_EQ(first.run(-1, &n, false), 0);
    if (blocked) {
      EXPECT_EQ(first.result(), "FAIL " + std::to_string(UA_RESULT_RESTORED));
      EXPECT_TRUE(s.cfz ? std::get<1>(first.parts()) == std::get<1>(old_parts)
                        : std::get<0>(first.parts()) == std::get<0>(old_parts));
    }
  }
  ASSERT_GT(n, 10);

  int done = 0, failed = 0;
  // Every write; while the modem's blocks are copied, which no tree
  // change lies between, every 16th.
  for (long cut = 0, step = 1; cut <= n && !::testing::Test::HasFailure(); cut += step) {
    pkg_root t(s, blocked);
    auto old_parts = t.parts();
    std::string at = std::string(s.name) + (blocked ? " blocked" : "") + ", cut at " +
                     std::to_string(cut) + " of " + std::to_string(n);
    int r = t.run(cut);
    uint32_t mark = uat::mark_word(t, 0);
    const fota_partition_entry& modem = fota_partition_table[3];
    step = mark == modem.start_key || mark == modem.update_key ? 16 : 1;
    if (r == 75) {
      ASSERT_EQ(t.run(), 0) << at;
    } else {
      ASSERT_EQ(r, 0) << at;  // the power lost at the run's end
    }
    at += " (" + std::to_string(t.forgotten) + " changes forgotten)";
    EXPECT_EQ(t.as_text(t.read("/mnt/.lfs/fota_reboot")), "NORM_BOOT") << at;
    auto got = t.parts();
    if (t.result() == "DONE 0") {
      done++;
      EXPECT_FALSE(blocked) << at;
      EXPECT_TRUE(got == new_parts) << at << ": DONE 0 over trees that are not the new ones";
      continue;
    }
    failed++;
    EXPECT_EQ(t.result().substr(0, 4), "FAIL") << at;
    // A failure gives back what it could not finish; what it finished may stay.
    if (blocked && s.cfz) {
      EXPECT_TRUE(std::get<1>(got) == std::get<1>(old_parts)) << at << ": /cfz not given back";
    } else if (blocked) {
      EXPECT_TRUE(std::get<0>(got) == std::get<0>(old_parts)) << at << ": /system not given back";
    }
    EXPECT_TRUE(std::get<0>(got) == std::get<0>(old_parts) ||
                std::get<0>(got) == std::get<0>(new_parts))
        << at << ": /system neither old nor new after " << t.result();
    EXPECT_TRUE(std::get<1>(got) == std::get<1>(old_parts) ||
                std::get<1>(got) == std::get<1>(new_parts))
        << at << ": /cfz neither old nor new after " << t.result();
    EXPECT_TRUE(std::get<2>(got) == std::get<2>(old_parts) ||
                std::get<2>(got) == std::get<2>(new_parts))
        << at << ": the modem neither old nor new after " << t.result();
  }
  EXPECT_GT(blocked ? failed : done, 0);
  printf("%s%s: %d cuts of %ld writes, %d DONE 0, %d FAIL\n", s.name, blocked ? " blocked" : "",
         done + failed, n, done, failed);
}

void PrintTo(const shape& s, std::ostream* os) {
  *os << s.name;
}

const shape kShapes[] = {{"Platform", false, true, false},
                         {"PlatformCfz", false, true, true},
                         {"ModemPlatformCfz", true, true, true}};

// Every shape as it updates; the give-back after a late failure, of a tree
// with a link and of one without (whose entries only their own syncs make
// durable).
INSTANTIATE_TEST_SUITE_P(
    Shapes, UaSyncedAttrs,
    ::testing::Values(std::make_tuple(kShapes[0], false), std::make_tuple(kShapes[1], false),
                      std::make_tuple(kShapes[2], false), std::make_tuple(kShapes[0], true),
                      std::make_tuple(kShapes[1], true)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Blocked" : "");
    });

}  // namespace
