// Whole agent runs with the real engine, each from a fresh root laid out as
// the demo lays it: what a user finds after damaged deltas, power cuts in the
// last step, a delta gone after a cut, partitions the agent cannot use,
// planted links, a file-system update that fails late, a compressed image
// that shrinks, a garbage status record and a full data partition.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "builder_csection.h"
#include "builder_fs.h"
#include "builder_plan.h"
#include "delta_builder.h"
#include "ua_int.h"
#include "ua_platform.h"
#include "ua_test_util.h"

namespace {

constexpr uint32_t kModemBlocks = 4;
const char* kModem = "/dev/block/qbm5";
const char* kDelta = "/data/fota/delta.modem";
const char* kBackup = "/data/fota/backup.modem";

// The writes a run made, saved at its exit (a reboot exits the process).
std::string g_count_file;
void save_write_count() {
  FILE* f = fopen(g_count_file.c_str(), "w");
  if (f) {
    fprintf(f, "%ld", plat_writes_used());
    fclose(f);
  }
}

struct demo_root : uat::scratch_root {
  uat::bytes old_img, new_img, delta;
  bool data_mounted = false;    // /data is a tmpfs of its own (full_data)
  bool status_mounted = false;  // the status file is read-only (refuse_status_store)
  ~demo_root() {
    if (status_mounted) umount2(path("/data/fota/fota.status").c_str(), MNT_DETACH);
    if (data_mounted) umount2(path("/data").c_str(), MNT_DETACH);
  }
  demo_root() {
    write("/mnt/.lfs/fota_reboot", text_bytes("FOTA_BOOT"));
    write("/data/fota/fota.status", uat::bytes(40, 0));
    write("/dev/graphics/fb0", {});
    make_flash("/dev/block/qbm8", 3, 0);
    old_img = make_flash(kModem, kModemBlocks, 41);
    new_img = old_img;
    for (size_t at : {7000u, 300000u, 600001u, 900000u}) new_img[at] ^= 0x5A;
    memcpy(new_img.data() + 100000, old_img.data() + 700000, 30000);
    uat::bytes fresh = uat::pattern(40000, 42);  // literal bytes in the delta
    memcpy(new_img.data() + 400000, fresh.data(), 20000);
    memcpy(new_img.data() + 800000, fresh.data() + 20000, 20000);
    // Every root gets the same images: the delta is built once.
    static uat::bytes built;
    if (built.empty()) {
      db::plan_options opt;
      opt.sector_size = QBM_BLOCK;
      db::plan_delta d;
      std::string err;
      EXPECT_TRUE(db::make_plan_delta(old_img, new_img, opt, &d, &err)) << err;
      built = db::raw_image_delta(d);
    }
    delta = built;
    write(kDelta, delta);
  }
  static uat::bytes text_bytes(const std::string& s) { return uat::bytes(s.begin(), s.end()); }
  std::string text(const std::string& p) const {
    uat::bytes b = read(p);
    return std::string(b.begin(), b.end());
  }
  // One run of the agent as the phone starts it; `budget` writes before the
  // power is cut (-1: none). 0 when it ended in its reboot, 75 on a cut.
  // With `file_limit`, no file may grow past that many bytes: the writes of
  // a full disk fail.
  int run(long budget = -1, long* writes = nullptr, long file_limit = -1) const {
    g_count_file = path("/writes");
    int r = uat::in_child([&] {
      if (file_limit >= 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit l{rlim_t(file_limit), rlim_t(file_limit)};
        if (setrlimit(RLIMIT_FSIZE, &l) != 0) return 99;
      }
      ua_engine_update = MV_xPD_Update;
      setenv("MIRVATO_WRITE_BUDGET", std::to_string(budget < 0 ? (1L << 40) : budget).c_str(), 1);
      setenv("MIRVATO_ROOT", dir.c_str(), 1);
      atexit(save_write_count);
      char* argv[] = {const_cast<char*>("/sbin/mirvato_ua"), nullptr};
      return ua_main(1, argv) + 50;
    });
    unsetenv("MIRVATO_WRITE_BUDGET");
    if (writes) *writes = atol(text("/writes").c_str());
    return r;
  }
  std::string result() const {
    uat::bytes st = read("/data/fota/fota.status");
    if (st.size() < 8) return "none";
    return std::string(st.begin(), st.begin() + 4) + " " + std::to_string(db::get_le32(st, 4));
  }
  // What every run must leave: a result and a normal boot.
  void expect_ended(const std::string& want, const std::string& at) const {
    EXPECT_EQ(result(), want) << at;
    EXPECT_EQ(text("/mnt/.lfs/fota_reboot"), "NORM_BOOT") << at;
    EXPECT_EQ(text("/reboot"), "fota_done\n") << at;
  }
  void reset_boot() const {
    write("/mnt/.lfs/fota_reboot", text_bytes("FOTA_BOOT"));
    write("/reboot", {});
  }
};

// A /system tree and a delta that rebuilds a library, removes a file and a
// link and adds a file in new folders; the new file is written last.
struct fs_setup {
  uat::bytes libc_new;
  explicit fs_setup(demo_root& r) {
    unlink(r.path(kDelta).c_str());
    for (const char* d : {"/system/lib", "/system/etc"}) mkdir(r.path(d).c_str(), 0755);
    uat::bytes libc = uat::pattern(40000, 5);
    libc_new = libc;
    for (size_t i = 50; i < libc_new.size(); i += 997) libc_new[i] ^= 0x33;
    uat::bytes fresh = uat::pattern(20000, 8);  // literal bytes, most of the delta
    std::copy(fresh.begin(), fresh.end(), libc_new.begin() + 10000);
    r.write("/system/lib/libc.so", libc);
    r.write("/system/etc/gone.txt", uat::pattern(10, 6));
    symlink("../lib/libc.so", r.path("/system/etc/old_link").c_str());
    db::fs_changes c;
    c.changed = {{{"/system/lib/libc.so"}, {}, libc, libc_new, "755:0:0"}};
    c.new_folders = {{{"/system/new/deep"}, ""}};
    c.new_files = {{{"/system/new/deep/data.bin"}, uat::pattern(100, 7), "640:0:0"}};
    c.delete_files = {{"/system/etc/gone.txt"}};
    c.remove_links = {{"/system/etc/old_link"}};
    uat::bytes d;
    std::string err;
    EXPECT_TRUE(db::fs_delta(c, &d, &err)) << err;
    r.write("/data/fota/delta.platform", d);
  }
  static std::map<std::string, std::string> tree(const demo_root& r) {
    std::map<std::string, std::string> m;
    uat::snapshot(r.dir, "/system", &m);
    return m;
  }
};

// Words of a small vocabulary, compressible as a kernel image is.
uat::bytes words(size_t n, uint32_t seed) {
  uat::bytes r = uat::pattern(n, seed), out;
  static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "kappa ", "omega ",
                                 "zeta ",  "eta ",  "theta ", "iota ",  "mu ",    "nu "};
  for (size_t i = 0; out.size() < n; i++) {
    const char* w = kWords[r[i % r.size()] % 12];
    out.insert(out.end(), w, w + strlen(w));
    if (r[(i * 7) % r.size()] < 8) out.push_back(r[i % r.size()]);
  }
  out.resize(n);
  return out;
}

db::cimg_side zlib_side(const uat::bytes& plain) {
  uLongf n = compressBound(plain.size());
  uat::bytes z(n);
  EXPECT_EQ(compress2(z.data(), &n, plain.data(), plain.size(), 6), Z_OK);
  z.resize(n);
  db::cimg_side side;
  side.image = z;
  side.streams.push_back({0, plain, z});
  return side;
}

// A zlib-compressed kernel image and a delta to a much shorter one; returns
// the partition the update must leave (the new image, then erased flash).
uat::bytes kernel_setup(demo_root& r) {
  unlink(r.path(kDelta).c_str());
  uat::bytes plain = words(600000, 9), noise = uat::pattern(700000, 10);
  plain.insert(plain.end(), noise.begin(), noise.end());
  db::cimg_side old_side = zlib_side(plain);
  plain.resize(300000);
  db::cimg_side new_side = zlib_side(plain);
  EXPECT_GT(old_side.image.size(), new_side.image.size() + 2 * QBM_BLOCK);
  uat::bytes part(8 * QBM_BLOCK, 0xFF), want(8 * QBM_BLOCK, 0xFF);
  std::copy(old_side.image.begin(), old_side.image.end(), part.begin());
  std::copy(new_side.image.begin(), new_side.image.end(), want.begin());
  r.write("/dev/block/qbm7", part);
  r.make_flash("/dev/block/qbm8", 12, 0);  // the kernel's backup, then the mark
  db::csection_options o;
  o.sector_size = QBM_BLOCK;
  o.kind = uint16_t(6 | (6 << 8) | 0x1000);
  uat::bytes d;
  db::csection_info info;
  std::string err;
  EXPECT_TRUE(db::csection_delta(old_side, new_side, o, &d, &info, &err)) << err;
  r.write("/data/fota/delta.kernel", d);
  return want;
}

// Two boot-loader copies, the second valid (so the first is rewritten, and
// while the old one is invalidated both carry a header), and a delta for it.
void sbl_setup(demo_root& r) {
  unlink(r.path(kDelta).c_str());
  uat::bytes old_img = r.make_flash("/dev/block/qbm3", 2, 51);
  memcpy(old_img.data() + old_img.size() - QBM_PAGE, "OFNI", 4);
  r.write("/dev/block/qbm3", old_img);
  r.make_flash("/dev/block/qbm2", 2, 52);
  uat::bytes new_img = old_img;
  for (size_t at : {3000u, 200000u, 300000u}) new_img[at] ^= 0x77;
  db::plan_options opt;
  opt.sector_size = QBM_BLOCK;
  db::plan_delta d;
  std::string err;
  EXPECT_TRUE(db::make_plan_delta(old_img, new_img, opt, &d, &err)) << err;
  r.write("/data/fota/delta.sbl", db::raw_image_delta(d));
}

// What a user finds after a run: result, boot flag, the trees and
// partitions an update may change, and which deltas are left.
std::string outcome(const demo_root& r) {
  std::map<std::string, std::string> m;
  uat::snapshot(r.dir, "/system", &m);
  std::string s = r.result() + " " + r.text("/mnt/.lfs/fota_reboot");
  for (const auto& [k, v] : m) s += " " + k + "=" + v;
  for (const char* p : {"/dev/block/qbm2", "/dev/block/qbm3", kModem, "/dev/block/qbm7"}) {
    uat::bytes b = r.read(p);
    s += ' ';
    s += std::to_string(db::crc32(b.data(), b.size()));
  }
  for (const char* d : {"sbl", "kernel", "modem", "platform"})
    s += r.exists(std::string("/data/fota/delta.") + d) ? " +" : " -";
  return s;
}

// A clean run of `setup` in `clean`: what it leaves; its writes in `n`.
std::string clean_run(demo_root& clean, const std::function<void(demo_root&)>& setup, long* n) {
  setup(clean);
  EXPECT_EQ(clean.run(-1, n), 0);
  clean.expect_ended("DONE 0", "clean run");
  return outcome(clean);
}

// Cuts spread over the last `window` writes of a clean run (the
// pending-result mark, the pass mark and the cleared record; for the
// boot-loader copies also their store): each resumed run must end as the
// clean one did.
void last_step_cuts(long window, const std::function<void(demo_root&)>& setup) {
  demo_root clean;
  long n = 0;
  std::string want = clean_run(clean, setup, &n);
  for (long cut = n - window; cut < n; cut += window / 9) {
    demo_root t;
    setup(t);
    std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
    ASSERT_EQ(t.run(cut), 75) << at;
    ASSERT_EQ(t.run(), 0) << at;
    EXPECT_EQ(outcome(t), want) << at;
  }
}

// A delta with `n` bytes of `v` put at `at` and its signature recomputed.
uat::bytes crafted(uat::bytes d, size_t at, uint32_t v, size_t n = 4) {
  memcpy(d.data() + at, &v, n);
  uint32_t sig = db::crc32(d.data() + 4, d.size() - 4);
  memcpy(d.data(), &sig, 4);
  return d;
}

// Four files of /system rebuilt in delta order, each a fresh copy under its
// own name, so that a cut can fall between two of them; with `added`, also a
// new file of that many bytes, which the delta carries.
struct files_setup {
  std::vector<uat::bytes> olds, news;
  explicit files_setup(demo_root& r, size_t added = 0) {
    unlink(r.path(kDelta).c_str());
    mkdir(r.path("/system/app").c_str(), 0755);
    db::fs_changes c;
    for (uint32_t k = 0; k < 4; k++) {
      uat::bytes old_data = uat::pattern(30000, 60 + k), new_data = old_data;
      uat::bytes fresh = uat::pattern(6000, 70 + k);
      std::copy(fresh.begin(), fresh.end(), new_data.begin() + 5000);
      olds.push_back(old_data);
      news.push_back(new_data);
      std::string name = "/system/app/f" + std::to_string(k) + ".so";
      r.write(name, old_data);
      c.changed.push_back({{name}, {}, old_data, new_data, "644:0:0"});
    }
    if (added) c.new_files = {{{"/system/app/added.bin"}, uat::pattern(added, 80), "644:0:0"}};
    uat::bytes d;
    std::string err;
    EXPECT_TRUE(db::fs_delta(c, &d, &err)) << err;
    r.write("/data/fota/delta.platform", d);
  }
  static std::string name(uint32_t k) { return "/system/app/f" + std::to_string(k) + ".so"; }
};

// A /system tree of 16 files and the builder's delta to a new one, made from
// the two trees: files removed, one replaced by a link, three rewritten, a
// new folder with a new file written last, small or `kBig` (compressible, so
// the delta stays small).
struct tree_setup {
  static constexpr long kBig = 2 << 20;
  explicit tree_setup(demo_root& r, bool big_file = false) {
    unlink(r.path(kDelta).c_str());
    // Each delta is built once: every root gets the same trees.
    static uat::bytes deltas[2];
    uat::bytes& delta = deltas[big_file];
    bool build = delta.empty();
    std::string new_dir = r.dir + "/new";
    for (const char* d : {"/system/lib", "/new", "/new/bin", "/new/lib", "/new/vendor"})
      if (build || std::string(d).rfind("/new", 0) != 0) mkdir(r.path(d).c_str(), 0755);
    for (uint32_t i = 0; i < 16; i++) {
      std::string name = std::string(i < 10 ? "/bin/f" : "/lib/f") + (i < 10 ? "0" : "") +
                         std::to_string(i) + (i % 4 == 1 || i == 8 ? ".so" : "");
      uat::bytes data = uat::pattern(9000 + 500 * i, 90 + i);
      r.write("/system" + name, data);
      if (!build || i == 1) continue;  // f01.so is removed
      if (i == 5) {
        symlink("f03", (new_dir + name).c_str());
        continue;
      }
      if (i == 4 || i == 8 || i == 12) {
        uat::bytes fresh = uat::pattern(3000, 110 + i);
        std::copy(fresh.begin(), fresh.end(), data.begin() + 2000);
      }
      r.write("/new" + name, data);
    }
    if (build) {
      uat::bytes img(big_file ? kBig : 6000);
      for (size_t i = 0; i < img.size(); i++) img[i] = uint8_t((i * 7) ^ (i >> 12));
      r.write("/new/vendor/v.img", img);
      db::fs_changes c;
      std::string err;
      EXPECT_TRUE(db::fs_changes_from_trees(r.path("/system"), new_dir, "/system", &c, &err))
          << err;
      EXPECT_TRUE(db::fs_delta(c, &delta, &err)) << err;
      std::string rm = "rm -rf '" + new_dir + "'";
      EXPECT_EQ(system(rm.c_str()), 0);
    }
    r.write("/data/fota/delta.platform", delta);
  }
};

using tree_map = std::map<std::string, std::string>;

// The delta of `entry` ("platform", "cfz") from the tree make(dir, false)
// lays out under `prefix` to the one make(dir, true) lays out; the old tree
// is left in the root. Each delta is built once.
void tree_delta(demo_root& r, const char* entry, const std::string& prefix,
                const std::function<void(const std::string&, bool)>& make) {
  static std::map<std::string, uat::bytes> built;
  uat::bytes& delta = built[entry];
  mkdir(r.path(prefix).c_str(), 0755);
  make(r.path(prefix), false);
  if (delta.empty()) {
    std::string new_dir = r.dir + "/new";
    mkdir(new_dir.c_str(), 0755);
    make(new_dir, true);
    db::fs_changes c;
    std::string err;
    EXPECT_TRUE(db::fs_changes_from_trees(r.path(prefix), new_dir, prefix, &c, &err)) << err;
    EXPECT_TRUE(db::fs_delta(c, &delta, &err)) << err;
    EXPECT_EQ(system(("rm -rf '" + new_dir + "'").c_str()), 0);
  }
  r.write(std::string("/data/fota/delta.") + entry, delta);
}

// Platform rewrites the four files of files_setup (and adds one of
// `platform_added` bytes); Cfz then rewrites three files of a /cfz tree of
// six and adds one.
void two_trees_setup(demo_root& r, size_t platform_added = 0) {
  files_setup f(r, platform_added);
  tree_delta(r, "cfz", "/cfz", [&](const std::string& d, bool is_new) {
    for (uint32_t i = 0; i < 6; i++) {
      uat::bytes data = uat::pattern(7000 + 300 * i, 130 + i);
      if (is_new && i % 2 == 0) data[100 + i] ^= 0x55;
      r.write(d.substr(r.dir.size()) + "/c" + std::to_string(i), data);
    }
    if (is_new) r.write(d.substr(r.dir.size()) + "/added", uat::pattern(3000, 140));
  });
}

// What a two-tree run leaves: the outcome of one tree, the other tree, and
// which of the agent's files stay.
std::string two_trees_outcome(const demo_root& r) {
  tree_map cfz;
  uat::snapshot(r.dir, "/cfz", &cfz);
  std::string s = outcome(r);
  for (const auto& [k, v] : cfz) s += " " + k + "=" + v;
  for (const char* p : {"/data/fota/delta.cfz", "/data/fota/fota_platform", "/data/fota/fota_cfz",
                        "/data/fota/fota.deltas"})
    s += r.exists(p) ? " +" : " -";
  return s;
}

// The test process takes a mount namespace of its own (root only), once.
void own_mounts() {
  static const int refused =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
          ? 0
          : errno;
  ASSERT_EQ(refused, 0) << "a mount namespace of its own: " << strerror(refused);
}

// Moves the root's /data onto a tmpfs of its own and fills it: no free page
// is left, as on a phone whose data partition is full.
void full_data(demo_root& r) {
  own_mounts();
  std::string data = r.path("/data"), held = r.path("/data.held");
  ASSERT_EQ(rename(data.c_str(), held.c_str()), 0);
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", data.c_str(), "tmpfs", 0, "size=2m,mode=755"), 0) << strerror(errno);
  r.data_mounted = true;
  ASSERT_EQ(system(("cp -a '" + held + "'/. '" + data + "' && rm -rf '" + held + "'").c_str()), 0);
  int fd = open((data + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<char> b(65536, 'f');
  while (write(fd, b.data(), b.size()) > 0) {
  }
  int e = errno;
  close(fd);
  ASSERT_EQ(e, ENOSPC);
}

// The status file becomes read-only (bound over itself), as when its file
// system was remounted read-only: it reads, but a store of the result fails.
void refuse_status_store(demo_root& r, bool refuse) {
  std::string st = r.path("/data/fota/fota.status");
  if (!refuse) {
    ASSERT_EQ(umount2(st.c_str(), 0), 0) << strerror(errno);
    r.status_mounted = false;
    return;
  }
  own_mounts();
  ASSERT_EQ(mount(st.c_str(), st.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
  r.status_mounted = true;
  ASSERT_EQ(mount(nullptr, st.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << strerror(errno);
}

// The word the record of the deltas keeps for `entry` ("none": no line).
std::string recorded(const demo_root& r, const std::string& entry) {
  std::string t = r.text("/data/fota/fota.deltas"), key = "/data/fota/delta." + entry + " ";
  size_t at = t.find(key);
  return at == std::string::npos ? "none" : t.substr(at + key.size(), 4);
}

// Where a clean run of `setup` of `n` writes is cut just before Platform's
// record is stored: its engine run has ended, its line is still "todo".
long before_platform_record(const std::function<void(demo_root&)>& setup, long n) {
  // Cut at `hi`, the record says "done" or the delta is gone already.
  long lo = 0, hi = n;
  while (hi - lo > 1) {
    long mid = (lo + hi) / 2;
    demo_root t;
    setup(t);
    EXPECT_EQ(t.run(mid), 75);
    bool past = recorded(t, "platform") == "done" || !t.exists("/data/fota/delta.platform");
    (past ? hi : lo) = mid;
  }
  // hi - 1 is the store's own cut, with its new copy written.
  return hi - 2;
}

// What `from` holds, copied into `to` in place of what it held.
void copy_root(const demo_root& from, demo_root& to) {
  plat_qbm_close_all();
  std::string cp = "rm -rf '" + to.dir + "'/* && cp -a '" + from.dir + "'/. '" + to.dir + "'";
  ASSERT_EQ(system(cp.c_str()), 0);
}

// A clean run of `setup` cut just before Platform's record is stored, its
// /data then full: the next run, whose store of the record finds no room, is
// cut at every write, and `resume` gets each cut root and a way to make it
// again. Returns how many cuts there were.
int refused_record_cuts(const std::function<void(demo_root&)>& setup,
                        const std::function<void(demo_root&, const std::function<void(demo_root&)>&,
                                                 const std::string&)>& resume) {
  long n = 0;
  {
    demo_root clean;
    setup(clean);
    EXPECT_EQ(clean.run(-1, &n), 0);
  }
  demo_root base;
  setup(base);
  EXPECT_EQ(base.run(before_platform_record(setup, n)), 75);
  EXPECT_EQ(recorded(base, "platform"), "todo");
  EXPECT_FALSE(base.exists("/data/fota/fota.deltas~"));
  int cuts = 0;
  for (long cut = 0; !::testing::Test::HasFailure(); cut++) {
    auto make = [&](demo_root& t) {
      copy_root(base, t);
      full_data(t);
      EXPECT_EQ(t.run(cut), 75);
    };
    demo_root t;
    copy_root(base, t);
    full_data(t);
    std::string at = "cut at " + std::to_string(cut);
    int r = t.run(cut);
    if (r == 0) {
      // The run that was not cut.
      EXPECT_NE(t.text("/dev/kmsg").find("Platform: cannot record what the update made"),
                std::string::npos);
      t.expect_ended("DONE 0", "not cut");
      EXPECT_FALSE(t.exists("/data/fota/fota.deltas~"));
      break;
    }
    EXPECT_EQ(r, 75) << at;
    cuts++;
    resume(t, make, at);
  }
  return cuts;
}

// A /system delta of every kind of change: a file and a folder removed, an
// empty folder and a link made, a link retargeted, a mode changed, a file
// rewritten. Each undo puts one change back when it is in place.
void kinds_setup(demo_root& r) {
  unlink(r.path(kDelta).c_str());
  tree_delta(r, "platform", "/system", [&](const std::string& d, bool is_new) {
    std::string rel = d.substr(r.dir.size());
    uat::bytes lib = uat::pattern(20000, 150);
    if (is_new) lib[5000] ^= 0x21;
    r.write(rel + "/lib.so", lib);
    r.write(rel + "/mode.txt", uat::pattern(500, 151));
    chmod((d + "/mode.txt").c_str(), is_new ? 0600 : 0644);
    symlink(is_new ? "lib.so" : "mode.txt", (d + "/turn").c_str());
    if (is_new) {
      mkdir((d + "/empty").c_str(), 0755);
      symlink("lib.so", (d + "/made").c_str());
    } else {
      r.write(rel + "/gone.txt", uat::pattern(300, 152));
      mkdir((d + "/old").c_str(), 0755);
    }
  });
}

struct tree_undo {
  const char* what;
  std::function<bool(demo_root&)> undo;
};
const tree_undo kUndos[] = {
    {"deleted file back",
     [](demo_root& r) {
       if (r.exists("/system/gone.txt")) return false;
       r.write("/system/gone.txt", uat::pattern(300, 152));
       return true;
     }},
    {"deleted folder back",
     [](demo_root& r) { return mkdir(r.path("/system/old").c_str(), 0755) == 0; }},
    {"new folder removed",
     [](demo_root& r) { return rmdir(r.path("/system/empty").c_str()) == 0; }},
    {"new link removed", [](demo_root& r) { return unlink(r.path("/system/made").c_str()) == 0; }},
    {"link retargeted back",
     [](demo_root& r) {
       std::string p = r.path("/system/turn");
       char t[64] = {};
       if (readlink(p.c_str(), t, sizeof(t) - 1) <= 0 || std::string(t) != "lib.so") return false;
       return unlink(p.c_str()) == 0 && symlink("mode.txt", p.c_str()) == 0;
     }},
    {"mode put back",
     [](demo_root& r) {
       struct stat st;
       std::string p = r.path("/system/mode.txt");
       if (stat(p.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) return false;
       return chmod(p.c_str(), 0644) == 0;
     }},
};

// Cuts the update of a tree_setup at every `stride`-th write of a clean run
// until the tree is the new one, and hands each cut root to `resume` with
// the old tree and where it was cut: only the cuts that changed the tree,
// or, with `all`, every one. Returns how many changed it.
int tree_cuts(long stride, bool big_file, bool all,
              const std::function<void(demo_root&, const tree_map&, const std::string&)>& resume) {
  demo_root clean;
  tree_setup f(clean, big_file);
  tree_map before = fs_setup::tree(clean);
  long n = 0;
  EXPECT_EQ(clean.run(-1, &n), 0);
  clean.expect_ended("DONE 0", "clean run");
  tree_map after = fs_setup::tree(clean);
  int changed = 0;
  for (long cut = 0; cut < n && !::testing::Test::HasFailure(); cut += stride) {
    demo_root t;
    tree_setup ft(t, big_file);
    std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
    EXPECT_EQ(t.run(cut), 75) << at;
    tree_map cut_tree = fs_setup::tree(t);
    if (cut_tree == after) break;  // past the update's writes
    if (cut_tree != before) {
      changed++;
    } else if (!all) {
      continue;
    }
    resume(t, before, at);
  }
  return changed;
}

// The modem's delta to an image of two and a half blocks: the update pads
// the block its new end falls in and erases the last one. Returns the
// partition the update must leave.
uat::bytes modem_shrink_setup(demo_root& r) {
  uat::bytes new_img(r.old_img.begin(), r.old_img.begin() + 2 * QBM_BLOCK + 0x23456);
  for (size_t at : {5000u, 300000u, 540000u}) new_img[at] ^= 0x5A;
  db::plan_options opt;
  opt.sector_size = QBM_BLOCK;
  db::plan_delta d;
  std::string err;
  EXPECT_TRUE(db::make_plan_delta(r.old_img, new_img, opt, &d, &err)) << err;
  r.write(kDelta, db::raw_image_delta(d));
  new_img.resize(r.old_img.size(), 0xFF);
  return new_img;
}

// Cuts in the last `window` writes of a clean run that leave its DONE owed
// (the pending result recorded, the status not yet written) with `written`
// saying that what the update writes is in place: with `damage` flipping a
// byte of that, the resumed run records FAIL 409; untouched, it ends as the
// clean run did. Returns how many cuts left a DONE owed.
int owed_done_cuts(long window, const std::function<void(demo_root&)>& setup,
                   const std::function<bool(const demo_root&, const demo_root&)>& written,
                   const std::function<void(demo_root&, int)>& damage) {
  demo_root clean;
  long n = 0;
  std::string want = clean_run(clean, setup, &n);
  int owed = 0;
  for (long cut = n - window; cut < n && !::testing::Test::HasFailure(); cut += 5) {
    for (bool flip : {true, false}) {
      demo_root t;
      setup(t);
      std::string at = std::string(flip ? "flipped" : "untouched") + ", cut at " +
                       std::to_string(cut) + " of " + std::to_string(n);
      EXPECT_EQ(t.run(cut), 75) << at;
      if (uat::mark_word(t, 3) != FOTA_PENDING || t.result() == "DONE 0" || !written(t, clean))
        break;
      owed += flip;
      if (flip) damage(t, owed);
      EXPECT_EQ(t.run(), 0) << at;
      if (flip) {
        t.expect_ended("FAIL 409", at);
      } else {
        EXPECT_EQ(outcome(t), want) << at;
      }
    }
  }
  return owed;
}

void flip_byte(demo_root& r, const std::string& path, size_t at) {
  uat::bytes b = r.read(path);
  ASSERT_LT(at, b.size()) << path;
  b[at] ^= 0x10;
  r.write(path, b);
}

// The modem's delta as the only component of a package.
void as_package(demo_root& r) {
  r.write(kDelta, db::package({{0, 0xFFFFFFFF, 0, r.delta}}));
}

// Modem, compressed kernel and /system in one run; returns the kernel the
// update must leave.
uat::bytes all_setup(demo_root& r) {
  uat::bytes want = kernel_setup(r);
  fs_setup f(r);
  r.write(kDelta, r.delta);
  return want;
}

// The agent's own files on /data that no finished run leaves: its record,
// temp files and folders, the modem's backup.
std::string agent_scratch(const demo_root& r) {
  std::string s;
  for (const char* p :
       {"/data/fota/fota.deltas", "/data/fota/fota.deltas~", "/data/fota/fota_modem",
        "/data/fota/backup.modem", "/data/fota/fota_platform", "/data/fota/fota_cfz"})
    if (r.exists(p)) s += std::string(" ") + p;
  return s;
}

// A package's shape: which deltas it carries, and the one its run applies
// last.
struct package_shape {
  const char* what;
  std::function<void(demo_root&)> setup;
  const char* last_delta;
};
const package_shape kShapes[] = {
    {"modem", [](demo_root&) {}, kDelta},
    {"platform", [](demo_root& r) { files_setup f(r); }, "/data/fota/delta.platform"},
    {"platform and cfz", [](demo_root& r) { two_trees_setup(r); }, "/data/fota/delta.cfz"},
    {"modem, platform and cfz",
     [](demo_root& r) {
       two_trees_setup(r);
       r.write(kDelta, r.delta);
     },
     "/data/fota/delta.cfz"},
};

// What a user finds: the outcome of every partition and both trees.
std::string shape_outcome(const demo_root& r) {
  tree_map cfz;
  uat::snapshot(r.dir, "/cfz", &cfz);
  std::string s = outcome(r);
  for (const auto& [k, v] : cfz) s += " " + k + "=" + v;
  return s + (r.exists("/data/fota/delta.cfz") ? " +" : " -");
}

// The modem's delta from the new image to a newer one, and that image.
uat::bytes newer_modem(demo_root& r) {
  static uat::bytes built, img;
  if (built.empty()) {
    img = r.new_img;
    for (size_t at : {11000u, 350000u, 700000u, 1000000u}) img[at] ^= 0x3C;
    uat::bytes fresh = uat::pattern(30000, 43);
    memcpy(img.data() + 500000, fresh.data(), fresh.size());
    db::plan_options opt;
    opt.sector_size = QBM_BLOCK;
    db::plan_delta d;
    std::string err;
    EXPECT_TRUE(db::make_plan_delta(r.new_img, img, opt, &d, &err)) << err;
    built = db::raw_image_delta(d);
  }
  r.write(kDelta, built);
  return img;
}

// A cut at every write of the run's end (from the mark write before the
// last delta's removal on): the agent run again, as the flag asks or not,
// ends as the clean run, and a normal boot is asked for only over its result.
void run_end_cuts(const package_shape& k) {
  SCOPED_TRACE(k.what);
  demo_root clean;
  k.setup(clean);
  long n = 0;
  ASSERT_EQ(clean.run(-1, &n), 0);
  clean.expect_ended("DONE 0", "clean run");
  std::string want = shape_outcome(clean);
  EXPECT_EQ(agent_scratch(clean), "");
  // The first cut after which the last delta is gone: the run's end
  // begins a mark write and the record's stores before it.
  long lo = 0, hi = n;
  while (hi - lo > 1) {
    long mid = (lo + hi) / 2;
    demo_root t;
    k.setup(t);
    EXPECT_EQ(t.run(mid), 75);
    (t.exists(k.last_delta) ? lo : hi) = mid;
  }
  int normal = 0;
  for (long cut = hi - 64 - 16; cut < n && !::testing::Test::HasFailure(); cut++) {
    demo_root t;
    k.setup(t);
    std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
    ASSERT_EQ(t.run(cut), 75) << at;
    // A normal boot is asked for only over the stored result.
    if (t.text("/mnt/.lfs/fota_reboot") == "NORM_BOOT") {
      normal++;
      EXPECT_EQ(t.result(), "DONE 0") << at;
    }
    // The agent runs again (as the flag asks, or not), and keeps it.
    ASSERT_EQ(t.run(), 0) << at;
    EXPECT_EQ(shape_outcome(t), want) << at;
    EXPECT_EQ(agent_scratch(t), "") << at;
  }
  EXPECT_GT(normal, 64);
}

struct safety_case {
  const char* name;
  std::function<void(demo_root&)> check;
};

// A clean run, counted: cut points are taken from it.
long clean_writes() {
  demo_root r;
  long n = 0;
  EXPECT_EQ(r.run(-1, &n), 0);
  r.expect_ended("DONE 0", "clean run");
  EXPECT_TRUE(r.read(kModem) == r.new_img);
  return n;
}

// The next cut point after a cut that left `r`: every write while the
// modem's backup is being taken, a stride of `stride` elsewhere.
long next_cut(const demo_root& r, long stride = 6) {
  return uat::mark_word(r, 0) == fota_partition_table[3].start_key ? 1 : stride;
}

const safety_case kCases[] = {
    {"a wrong byte with its delta CRC recomputed never reaches flash as DONE",
     [](demo_root&) {
       for (size_t back : {1000u, 15000u, 25000u, 35000u}) {
         demo_root t;
         uat::bytes bad = t.delta;
         ASSERT_GT(bad.size(), back + 200);
         bad[bad.size() - back] ^= 0x41;
         uint32_t sig = db::crc32(bad.data() + 4, bad.size() - 4);
         memcpy(bad.data(), &sig, 4);
         t.write(kDelta, bad);
         std::string at = "damaged " + std::to_string(back) + " from the end";
         ASSERT_EQ(t.run(), 0) << at;
         if (t.result() == "DONE 0") {
           EXPECT_TRUE(t.read(kModem) == t.new_img) << at;
           continue;
         }
         t.expect_ended("FAIL 409", at);
         // The old image is back: its backup is scratch no more.
         EXPECT_TRUE(t.read(kModem) == t.old_img) << at;
         EXPECT_EQ(agent_scratch(t), "") << at;
         // The good delta then repairs the partition.
         t.write(kDelta, t.delta);
         t.reset_boot();
         ASSERT_EQ(t.run(), 0) << at;
         t.expect_ended("DONE 0", at + ", then the good delta");
         EXPECT_TRUE(t.read(kModem) == t.new_img) << at;
       }
     }},
    {"every cut in the last step of a modem update ends with its own outcome",
     [](demo_root&) { last_step_cuts(3 * 64 + 2, [](demo_root&) {}); }},
    {"every cut in the last step of a file-system update ends with its own outcome",
     [](demo_root&) { last_step_cuts(3 * 64 + 2, [](demo_root& r) { fs_setup f(r); }); }},
    {"every cut in the last step of a compressed-kernel update ends with its own outcome",
     // Also the erase past the shorter image's end and of the backup sector.
     [](demo_root&) { last_step_cuts(7 * 64 + 2, [](demo_root& r) { kernel_setup(r); }); }},
    {"every cut in the last step of a boot-loader update ends with its own outcome",
     [](demo_root&) { last_step_cuts(6 * 64 + 2, sbl_setup); }},
    {"an interrupted update whose delta is gone is given back from its backup",
     [](demo_root& r) {
       long n = clean_writes();
       ASSERT_EQ(r.run(n / 2), 75);
       ASSERT_FALSE(r.read(kModem) == r.old_img) << "the cut must land inside the apply";
       ASSERT_EQ(uat::mark_word(r, 0), 0xDEADF003u);
       unlink(r.path(kDelta).c_str());
       ASSERT_EQ(r.run(), 0);
       r.expect_ended("FAIL " + std::to_string(UA_RESULT_RESTORED), "delta gone");
       EXPECT_TRUE(r.read(kModem) == r.old_img);
       EXPECT_EQ(uat::mark_word(r, 0), FOTA_MARK_IDLE);
       EXPECT_FALSE(r.exists(kBackup));
     }},
    {"a cut file-system update whose delta is gone ends on the old tree or the new one",
     [](demo_root&) {
       demo_root clean;
       fs_setup f(clean);
       auto before = fs_setup::tree(clean);
       long n = 0;
       ASSERT_EQ(clean.run(-1, &n), 0);
       clean.expect_ended("DONE 0", "clean run");
       auto after = fs_setup::tree(clean);
       // A cut before the update began leaves nothing to report.
       demo_root idle;
       unlink(idle.path(kDelta).c_str());
       ASSERT_EQ(idle.run(), 0);
       std::string nothing = idle.result();
       int from_saves = 0;
       // Every write of the update itself; past it, mark pages, a few of them.
       for (long cut = 0; cut < n; cut += cut < 128 ? 1 : 16) {
         demo_root t;
         fs_setup ft(t);
         std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
         ASSERT_EQ(t.run(cut), 75) << at;
         from_saves += t.exists("/data/fota/fota_platform/rb~ready") && fs_setup::tree(t) != before;
         unlink(t.path("/data/fota/delta.platform").c_str());
         ASSERT_EQ(t.run(), 0) << at;
         EXPECT_EQ(t.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT") << at;
         std::string got = t.result();
         if (got == nothing) {
           EXPECT_EQ(fs_setup::tree(t), before) << at;
           continue;
         }
         // The saves stay until the outcome is recorded, then go.
         EXPECT_FALSE(t.exists("/data/fota/fota_platform")) << at;
         if (got == "DONE 0") {
           EXPECT_EQ(fs_setup::tree(t), after) << at;
         } else {
           EXPECT_EQ(got, "FAIL " + std::to_string(UA_RESULT_RESTORED)) << at;
           EXPECT_EQ(fs_setup::tree(t), before) << at;
         }
       }
       EXPECT_GT(from_saves, 0);
     }},
    {"headers that disagree or apply nothing fail and keep the delta and the old data",
     [](demo_root&) {
       struct craft {
         const char* what;
         size_t at;
         uint32_t value;
         size_t width;
       };
       auto modem = [](const craft& c) {
         demo_root t;
         t.write(kDelta, crafted(t.delta, c.at, c.value, c.width));
         ASSERT_EQ(t.run(), 0) << c.what;
         EXPECT_EQ(t.result().substr(0, 4), "FAIL") << c.what;
         EXPECT_TRUE(t.read(kModem) == t.old_img) << c.what;
         EXPECT_TRUE(t.exists(kDelta)) << c.what;
         if (t.exists(kBackup)) {
           EXPECT_TRUE(t.read(kBackup) == t.old_img) << c.what;
         }
       };
       modem({"modem: new size 0", 92, 0, 4});
       modem({"modem: read as a partition map", 20, 0x100, 4});
       {
         demo_root t;
         kernel_setup(t);
         uat::bytes old_kernel = t.read("/dev/block/qbm7");
         t.write("/data/fota/delta.kernel", crafted(t.read("/data/fota/delta.kernel"), 92, 0));
         ASSERT_EQ(t.run(), 0);
         EXPECT_EQ(t.result().substr(0, 4), "FAIL");
         EXPECT_TRUE(t.read("/dev/block/qbm7") == old_kernel);
         EXPECT_TRUE(t.exists("/data/fota/delta.kernel"));
       }
       // File-system deltas: read as a partition map; counts that move a
       // link to the files to delete or leave a file that should go.
       for (const craft& c :
            {craft{"fs: read as a partition map", 20, 0x100, 4},
             craft{"fs: delete_files 0", 46, 0, 2}, craft{"fs: remove_links 0", 52, 0, 2}}) {
         demo_root t;
         fs_setup f(t);
         auto before = fs_setup::tree(t);
         t.write("/data/fota/delta.platform",
                 crafted(t.read("/data/fota/delta.platform"), c.at, c.value, c.width));
         ASSERT_EQ(t.run(), 0) << c.what;
         EXPECT_EQ(t.result().substr(0, 4), "FAIL") << c.what;
         EXPECT_EQ(fs_setup::tree(t), before) << c.what;
         EXPECT_TRUE(t.exists("/data/fota/delta.platform")) << c.what;
       }
       {
         // The check word of the new file (after the changed file's two)
         // that its content does not match: the file is refused as it is
         // written, and the old tree comes back.
         demo_root t;
         fs_setup f(t);
         auto before = fs_setup::tree(t);
         uat::bytes d = t.read("/data/fota/delta.platform");
         const size_t at = 56 + 4 * 2;
         t.write("/data/fota/delta.platform", crafted(d, at, db::get_le32(d, at) ^ 1));
         ASSERT_EQ(t.run(), 0);
         t.expect_ended("FAIL " + std::to_string(UA_RESULT_RESTORED), "fs: new file's CRC");
         EXPECT_EQ(fs_setup::tree(t), before);
       }
     }},
    {"a partition smaller than a block, or a 4 KiB mark partition, is a clear error",
     [](demo_root& r) {
       r.write(kModem, uat::pattern(QBM_BLOCK / 2, 3));
       uat::bytes before = r.read(kModem);
       ASSERT_EQ(r.run(), 0);
       r.expect_ended("FAIL " + std::to_string(UA_RESULT_GEOMETRY), "small modem");
       EXPECT_TRUE(r.read(kModem) == before);

       demo_root m;
       m.write("/dev/block/qbm8", uat::bytes(QBM_PAGE, 0xFF));
       ASSERT_EQ(m.run(), 0);
       m.expect_ended("FAIL " + std::to_string(UA_RESULT_GEOMETRY), "small mark partition");
       EXPECT_TRUE(m.read(kModem) == m.old_img);
     }},
    {"links planted at the agent's own files are never followed",
     [](demo_root& r) {
       // The file-system temp folder points outside the root.
       std::string outside = r.dir + ".outside";
       mkdir(outside.c_str(), 0755);
       FILE* f = fopen((outside + "/flagsFile").c_str(), "w");
       fputs("keep", f);
       fclose(f);
       unlink(r.path(kDelta).c_str());
       r.write("/data/fota/delta.platform", {1, 2, 3, 4});
       symlink(outside.c_str(), r.path("/data/fota/fota_platform").c_str());
       ASSERT_EQ(r.run(), 0);
       EXPECT_EQ(access((outside + "/flagsFile").c_str(), F_OK), 0);
       EXPECT_EQ(r.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT");

       // A temp folder that links inside the root, to /system: the update is
       // refused before anything there is written or removed.
       demo_root in;
       fs_setup fs(in);
       in.write("/system/backup", {'k'});
       auto tree = fs_setup::tree(in);
       symlink("/system", in.path("/data/fota/fota_platform").c_str());
       ASSERT_EQ(in.run(), 0);
       in.expect_ended("FAIL 409", "temp folder linked into /system");
       EXPECT_EQ(fs_setup::tree(in), tree);

       // A status file that is a link: the file it names is left alone.
       demo_root s;
       std::string target = s.dir + ".status";
       FILE* g = fopen(target.c_str(), "w");
       fputs("untouched", g);
       fclose(g);
       unlink(s.path("/data/fota/fota.status").c_str());
       symlink(target.c_str(), s.path("/data/fota/fota.status").c_str());
       ASSERT_EQ(s.run(), 0);
       FILE* h = fopen(target.c_str(), "r");
       char buf[16] = {};
       EXPECT_NE(fgets(buf, sizeof(buf), h), nullptr);
       fclose(h);
       EXPECT_STREQ(buf, "untouched");
       EXPECT_TRUE(s.read(kModem) == s.new_img);
       std::string rm = "rm -rf '" + outside + "' '" + target + "'";
       EXPECT_EQ(system(rm.c_str()), 0);
     }},
    {"a file-system update that fails late gives the old tree back",
     [](demo_root& r) {
       fs_setup f(r);
       // A file where the new folders go: the last step, writing the new
       // file, fails after the library was rebuilt and the others removed.
       r.write("/system/new", {'x'});
       auto before = fs_setup::tree(r);
       long n = 0;
       ASSERT_EQ(r.run(-1, &n), 0);
       r.expect_ended("FAIL " + std::to_string(UA_RESULT_RESTORED), "late failure");
       EXPECT_EQ(fs_setup::tree(r), before);
       // A cut in the middle of the undo: the next run finishes it (and
       // fails the same way again, leaving the old tree).
       // (Each later run first clears the failure mark, then writes the
       // in-update mark, one block of 64 pages each; the failure mark comes
       // before the undo.)
       int undo_cuts = 0;
       for (long cut = 128;; cut++) {
         r.reset_boot();
         std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
         int c = r.run(cut);
         if (c == 0) break;  // past the run's last write
         ASSERT_EQ(c, 75) << at;
         undo_cuts += uat::mark_word(r, 0) == FOTA_MARK_FAIL &&
                      r.exists("/data/fota/fota_platform/rb~ready");
         ASSERT_EQ(r.run(), 0) << at;
         r.expect_ended("FAIL " + std::to_string(UA_RESULT_RESTORED), at);
         EXPECT_EQ(fs_setup::tree(r), before) << at;
       }
       EXPECT_GT(undo_cuts, 0);
       // With the obstacle gone the update goes through.
       unlink(r.path("/system/new").c_str());
       r.reset_boot();
       ASSERT_EQ(r.run(), 0);
       r.expect_ended("DONE 0", "after the failure");
       EXPECT_TRUE(r.read("/system/lib/libc.so") == f.libc_new);
       EXPECT_TRUE(r.exists("/system/new/deep/data.bin"));
       EXPECT_FALSE(r.exists("/system/etc/gone.txt"));
       EXPECT_FALSE(r.exists("/data/fota/fota_platform"));
     }},
    {"a file-system delta with a wrong byte and its CRC recomputed leaves the old tree",
     [](demo_root&) {
       int failed = 0;
       for (int eighth : {2, 4, 6}) {
         demo_root t;
         fs_setup f(t);
         auto before = fs_setup::tree(t);
         uat::bytes bad = t.read("/data/fota/delta.platform");
         bad[bad.size() * eighth / 8] ^= 0x41;
         uint32_t sig = db::crc32(bad.data() + 4, bad.size() - 4);
         memcpy(bad.data(), &sig, 4);
         t.write("/data/fota/delta.platform", bad);
         std::string at = "damaged at " + std::to_string(eighth) + "/8";
         ASSERT_EQ(t.run(), 0) << at;
         if (t.result() == "DONE 0") {
           EXPECT_TRUE(t.read("/system/lib/libc.so") == f.libc_new) << at;
           continue;
         }
         failed++;
         EXPECT_EQ(fs_setup::tree(t), before) << at;
         EXPECT_EQ(t.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT") << at;
       }
       EXPECT_GT(failed, 0);
     }},
    {"a compressed image that shrinks leaves erased flash past its new end",
     [](demo_root& r) {
       uat::bytes want = kernel_setup(r);
       ASSERT_EQ(r.run(), 0);
       r.expect_ended("DONE 0", "shorter kernel");
       EXPECT_TRUE(r.read("/dev/block/qbm7") == want);
     }},
    {"a partition that is not the delta's source is refused before any partition is written",
     [](demo_root&) {
       // The refusal a verify pass gives when an earlier entry is to be
       // written first: the kernel stays as it was too.
       std::string refused;
       {
         demo_root t;
         kernel_setup(t);
         uat::bytes kernel = t.read("/dev/block/qbm7");
         t.write(kDelta, t.delta);
         uat::bytes part = t.old_img;
         part[500000] ^= 1;
         t.write(kModem, part);
         ASSERT_EQ(t.run(), 0);
         refused = t.result();
         EXPECT_EQ(refused.substr(0, 4), "FAIL");
         EXPECT_TRUE(t.read("/dev/block/qbm7") == kernel);
         EXPECT_TRUE(t.read(kModem) == part);
       }
       // The modem alone: its source check rides on its backup copy, or,
       // when the copy skips a partition marked invalid, runs before the
       // in-update key. A cut at any write of such a run changes nothing
       // (the invalid partition's copy writes nothing to cut).
       for (bool invalid : {false, true}) {
         std::string what = invalid ? "marked invalid" : "one byte off";
         auto setup = [&](demo_root& t) {
           uat::bytes part = t.old_img;
           part[500000] ^= 1;
           if (invalid) memcpy(part.data() + part.size() - QBM_PAGE, "\xEF\xBE\xAD\xDE", 4);
           t.write(kModem, part);
           return part;
         };
         long n = 0;
         {
           demo_root t;
           uat::bytes part = setup(t);
           ASSERT_EQ(t.run(-1, &n), 0) << what;
           t.expect_ended(refused, what);
           EXPECT_TRUE(t.read(kModem) == part) << what;
           EXPECT_TRUE(t.exists(kDelta)) << what;
           EXPECT_FALSE(t.exists(kBackup)) << what;
           EXPECT_EQ(uat::mark_word(t, 0), FOTA_MARK_IDLE) << what;
           // Given its source, the next run updates it.
           t.write(kModem, t.old_img);
           t.reset_boot();
           ASSERT_EQ(t.run(), 0) << what;
           t.expect_ended("DONE 0", what + ", then the source");
           EXPECT_TRUE(t.read(kModem) == t.new_img) << what;
         }
         for (long cut = 0; !invalid && cut < n;) {
           demo_root t;
           uat::bytes part = setup(t);
           std::string at = what + ", cut at " + std::to_string(cut);
           ASSERT_EQ(t.run(cut), 75) << at;
           cut += next_cut(t);
           ASSERT_EQ(t.run(), 0) << at;
           t.expect_ended(refused, at);
           EXPECT_TRUE(t.read(kModem) == part) << at;
         }
       }
     }},
    {"a modem update cut at every write of its backup and a spread of the rest, and again while it "
     "resumes, ends over the new image",
     [](demo_root&) {
       long n = clean_writes();
       for (long cut = 0, k = 0; cut < n; k++) {
         demo_root t;
         std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
         ASSERT_EQ(t.run(cut), 75) << at;
         cut += next_cut(t, 20);
         // Every third cut point also cuts the resumed run, at a spread of places.
         int r = k % 3 == 0 ? t.run((k * 37) % (n / 2) + 1) : 75;
         ASSERT_TRUE(r == 75 || r == 0) << at;
         if (r == 75) {
           ASSERT_EQ(t.run(), 0) << at;
         }
         t.expect_ended("DONE 0", at);
         EXPECT_TRUE(t.read(kModem) == t.new_img) << at;
         if (::testing::Test::HasFailure()) break;
       }
     }},
    {"a resumed file-system update whose untouched file was damaged after the cut never ends DONE",
     [](demo_root&) {
       demo_root clean;
       files_setup f(clean);
       auto before = fs_setup::tree(clean);
       long n = 0;
       ASSERT_EQ(clean.run(-1, &n), 0);
       clean.expect_ended("DONE 0", "clean run");
       int damaged = 0;
       for (long cut = 1; cut < n; cut += 3) {
         demo_root t;
         files_setup ft(t);
         std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
         ASSERT_EQ(t.run(cut), 75) << at;
         // Only cuts after the tree began to change, with the last file old.
         if (fs_setup::tree(t) == before || t.read(files_setup::name(3)) != ft.olds[3]) continue;
         damaged++;
         uat::bytes f3 = ft.olds[3];
         f3[251] ^= 1;
         t.write(files_setup::name(3), f3);
         ASSERT_EQ(t.run(), 0) << at;
         t.expect_ended("FAIL " + std::to_string(UA_RESULT_RESTORED), at);
         EXPECT_EQ(fs_setup::tree(t), before) << at;
         EXPECT_TRUE(t.exists("/data/fota/delta.platform")) << at;
       }
       EXPECT_GT(damaged, 0);
     }},
    {"a cut file-system update whose delta is damaged before the resume goes back to its old tree",
     [](demo_root&) {
       demo_root clean;
       files_setup f(clean);
       auto before = fs_setup::tree(clean);
       long n = 0;
       ASSERT_EQ(clean.run(-1, &n), 0);
       int changed = 0;
       for (bool truncate : {false, true}) {
         for (long cut = 1; cut < n; cut += 7) {
           demo_root t;
           files_setup ft(t);
           std::string at =
               std::string(truncate ? "truncated" : "flipped") + ", cut at " + std::to_string(cut);
           ASSERT_EQ(t.run(cut), 75) << at;
           if (!t.exists("/data/fota/fota_platform/rb~ready") || fs_setup::tree(t) == before)
             continue;
           changed++;
           uat::bytes d = t.read("/data/fota/delta.platform");
           if (truncate) {
             d.resize(d.size() * 3 / 4);
           } else {
             d[d.size() / 2] ^= 0x10;
           }
           t.write("/data/fota/delta.platform", d);
           ASSERT_EQ(t.run(), 0) << at;
           t.expect_ended("FAIL " + std::to_string(UA_RESULT_RESTORED), at);
           EXPECT_EQ(fs_setup::tree(t), before) << at;
           EXPECT_TRUE(t.exists("/data/fota/delta.platform")) << at;
           // The next run's verify pass refuses the delta over the old tree.
           t.reset_boot();
           ASSERT_EQ(t.run(), 0) << at;
           EXPECT_EQ(t.result().substr(0, 4), "FAIL") << at;
           EXPECT_EQ(fs_setup::tree(t), before) << at;
         }
       }
       EXPECT_GT(changed, 0);
     }},
    {"a raw or compressed-image update that fails part way leaves the old image on every run",
     [](demo_root&) {
       struct kind {
         const char* what;
         bool kernel, package;
       };
       for (const kind& k : {kind{"modem", false, false}, kind{"modem package", false, true},
                             kind{"kernel", true, false}}) {
         const char* part = k.kernel ? "/dev/block/qbm7" : kModem;
         const char* delta = k.kernel ? "/data/fota/delta.kernel" : kDelta;
         int failed = 0;
         for (int eighth = 1; eighth < 8; eighth++) {
           demo_root t;
           if (k.kernel) kernel_setup(t);
           uat::bytes old = t.read(part), d = t.read(delta);
           std::string at = std::string(k.what) + ", damaged at " + std::to_string(eighth) + "/8";
           size_t pos = d.size() * eighth / 8;
           d = crafted(d, pos, d[pos] ^ 0x41u, 1);
           t.write(delta, k.package ? db::package({{0, 0xFFFFFFFF, 0, d}}) : d);
           for (int again = 0; again < 2; again++) {
             t.reset_boot();
             ASSERT_EQ(t.run(), 0) << at;
             if (t.result() == "DONE 0") break;
             failed += again == 0;
             EXPECT_EQ(t.result().substr(0, 4), "FAIL") << at;
             EXPECT_TRUE(t.read(part) == old) << at << ", run " << again;
           }
         }
         EXPECT_GT(failed, 0) << k.what;
       }
     }},
    {"a delta of a multi-partition update that is gone after a cut never lets it end DONE",
     [](demo_root&) {
       demo_root clean;
       uat::bytes kernel = all_setup(clean);
       auto before = fs_setup::tree(clean);
       long n = 0;
       ASSERT_EQ(clean.run(-1, &n), 0);
       clean.expect_ended("DONE 0", "clean run");
       auto after = fs_setup::tree(clean);
       int missing = 0;
       for (const char* gone : {"/data/fota/delta.platform", "/data/fota/delta.kernel"}) {
         for (long cut = 1; cut < n; cut += n / 23) {
           demo_root t;
           all_setup(t);
           std::string at = std::string(gone) + " gone, cut at " + std::to_string(cut);
           ASSERT_EQ(t.run(cut), 75) << at;
           // Before the record of the deltas a gone delta was never part of it.
           if (!t.exists(gone) || !t.exists("/data/fota/fota.deltas")) continue;
           unlink(t.path(gone).c_str());
           ASSERT_EQ(t.run(), 0) << at;
           EXPECT_EQ(t.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT") << at;
           if (t.result() == "DONE 0") {
             EXPECT_EQ(fs_setup::tree(t), after) << at;
             EXPECT_TRUE(t.read("/dev/block/qbm7") == kernel) << at;
             continue;
           }
           missing += t.result() == "FAIL 410";
           EXPECT_TRUE(t.result() == "FAIL 410" ||
                       t.result() == "FAIL " + std::to_string(UA_RESULT_RESTORED))
               << at << ": " << t.result();
           // The partition of the gone delta is as it was.
           if (std::string(gone) == "/data/fota/delta.platform") {
             EXPECT_EQ(fs_setup::tree(t), before) << at;
           }
         }
       }
       EXPECT_GT(missing, 0);
     }},
    {"a DONE owed by a cut run is recorded only over the new image",
     [](demo_root&) {
       for (bool package : {false, true}) {
         auto setup = [&](demo_root& r) {
           if (package) as_package(r);
         };
         demo_root clean;
         setup(clean);
         long n = 0;
         ASSERT_EQ(clean.run(-1, &n), 0);
         clean.expect_ended("DONE 0", "clean run");
         int owed = 0;
         for (long cut = n - 3 * 64 - 2; cut < n; cut += 7) {
           demo_root t;
           setup(t);
           std::string at = std::string(package ? "package" : "delta") + ", cut at " +
                            std::to_string(cut) + " of " + std::to_string(n);
           ASSERT_EQ(t.run(cut), 75) << at;
           uat::bytes m = t.read(kModem);
           if (m != t.new_img) continue;
           owed++;
           m[123456] ^= 1;
           t.write(kModem, m);
           ASSERT_EQ(t.run(), 0) << at;
           EXPECT_EQ(t.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT") << at;
           if (t.result() == "DONE 0") {
             EXPECT_TRUE(t.read(kModem) == t.new_img) << at;
           } else {
             EXPECT_EQ(t.result().substr(0, 4), "FAIL") << at;
           }
         }
         EXPECT_GT(owed, 0);
       }
     }},
    {"a garbage status record is reported and the update still runs",
     [](demo_root& r) {
       r.write("/data/fota/fota.status", uat::pattern(40, 77));  // no system agent either
       ASSERT_EQ(r.run(), 0);
       r.expect_ended("DONE 0", "garbage status");
       EXPECT_TRUE(r.read(kModem) == r.new_img);
       EXPECT_NE(r.text("/dev/kmsg").find("status record unreadable"), std::string::npos);
     }},
    {"a /system update cut at any write and resumed with a delta that fails part way gives back "
     "the old tree",
     [](demo_root&) {
       int changed = tree_cuts(
           1, false, true, [](demo_root& t, const tree_map& before, const std::string& at) {
             // One byte inside the new file's content, its signature recomputed:
             // the delta passes its check and the update fails at its last file.
             uat::bytes d = t.read("/data/fota/delta.platform");
             size_t pos = d.size() - 300;
             t.write("/data/fota/delta.platform", crafted(d, pos, d[pos] ^ 0x41u, 1));
             ASSERT_EQ(t.run(), 0) << at;
             t.expect_ended("FAIL " + std::to_string(UA_RESULT_RESTORED), at);
             EXPECT_EQ(fs_setup::tree(t), before) << at;
           });
       EXPECT_GT(changed, 10);
     }},
    {"a /system update cut part way and resumed onto a full disk gives back the old tree",
     [](demo_root&) {
       int changed = tree_cuts(
           7, true, false, [](demo_root& t, const tree_map& before, const std::string& at) {
             // No file may grow to the new file's size (the flash files stay
             // below it): writing it fails.
             ASSERT_EQ(t.run(-1, nullptr, tree_setup::kBig / 2), 0) << at;
             std::string got = t.result();
             EXPECT_TRUE(got == "FAIL " + std::to_string(UA_RESULT_RESTORED) ||
                         got == "FAIL " + std::to_string(UA_RESULT_NOT_RESTORED))
                 << at << ": " << got;
             if (got == "FAIL " + std::to_string(UA_RESULT_RESTORED)) {
               EXPECT_EQ(fs_setup::tree(t), before) << at;
             }
           });
       EXPECT_GT(changed, 5);
     }},
    {"a resumed /system update whose kept file was damaged after the cut never ends DONE",
     [](demo_root&) {
       int changed = tree_cuts(4, false, false,
                               [](demo_root& t, const tree_map& before, const std::string& at) {
                                 // The resumed run checks no source of a kept file: only its end
                                 // check finds this.
                                 uat::bytes k = t.read("/system/lib/f15");
                                 k[100] ^= 1;
                                 t.write("/system/lib/f15", k);
                                 ASSERT_EQ(t.run(), 0) << at;
                                 t.expect_ended("FAIL " + std::to_string(UA_RESULT_RESTORED), at);
                                 EXPECT_EQ(fs_setup::tree(t), before) << at;
                               });
       EXPECT_GT(changed, 5);
     }},
    {"a DONE owed by a cut /system update is recorded only over the new tree",
     [](demo_root&) {
       int owed = owed_done_cuts(
           3 * 64 + 2, [](demo_root& r) { tree_setup f(r); },
           [](const demo_root& t, const demo_root& clean) {
             return fs_setup::tree(t) == fs_setup::tree(clean);
           },
           // A rewritten file, or the new one.
           [](demo_root& t, int k) {
             flip_byte(t, k % 2 ? "/system/lib/f12" : "/system/vendor/v.img", 2003);
           });
       EXPECT_GT(owed, 10);
     }},
    {"a DONE owed by a cut boot-loader update is recorded only over the copy that will boot",
     [](demo_root&) {
       int owed = owed_done_cuts(
           6 * 64 + 2, sbl_setup,
           [](const demo_root& t, const demo_root& clean) {
             return !t.exists("/data/fota/delta.sbl") &&
                    t.read("/dev/block/qbm2") == clean.read("/dev/block/qbm2");
           },
           [](demo_root& t, int) { flip_byte(t, "/dev/block/qbm2", 0x28009); });
       EXPECT_GT(owed, 10);
     }},
    {"a DONE owed by a cut raw or compressed-image update is recorded only over its pad and "
     "erased tail too",
     [](demo_root&) {
       struct kind {
         const char* what;
         const char* part;
         const char* delta;
         std::function<uat::bytes(demo_root&)> setup;
       };
       for (const kind& k :
            {kind{"modem", kModem, kDelta, modem_shrink_setup},
             kind{"kernel", "/dev/block/qbm7", "/data/fota/delta.kernel", kernel_setup}}) {
         SCOPED_TRACE(k.what);
         demo_root probe;
         uat::bytes want = k.setup(probe);
         size_t end = want.size();
         while (end > 0 && want[end - 1] == 0xFF) end--;
         int owed = owed_done_cuts(
             7 * 64 + 2, [&](demo_root& r) { k.setup(r); },
             // With its delta still there a changed partition is written again.
             [&](const demo_root& t, const demo_root&) {
               return !t.exists(k.delta) && t.read(k.part) == want;
             },
             // A byte of the pad, or of the erased tail.
             [&](demo_root& t, int n) {
               size_t pad_end = (end + QBM_BLOCK - 1) / QBM_BLOCK * QBM_BLOCK;
               flip_byte(t, k.part, n % 2 ? end + (pad_end - end) / 2 : pad_end + 0x3003);
             });
         EXPECT_GT(owed, 10);
       }
     }},
    {"the deltas of two file-system updates go once each is applied, also when the later one "
     "fails late",
     [](demo_root&) {
       for (bool late_failure : {false, true}) {
         demo_root t;
         std::string at = late_failure ? "late failure" : "clean";
         // Cfz rebuilds libc.so and adds a file; Platform, which runs first,
         // rewrites four files of /system/app.
         fs_setup f(t);
         ASSERT_EQ(rename(t.path("/data/fota/delta.platform").c_str(),
                          t.path("/data/fota/delta.cfz").c_str()),
                   0);
         files_setup a(t);
         if (late_failure) t.write("/system/new", {'x'});
         ASSERT_EQ(t.run(), 0) << at;
         t.expect_ended(late_failure ? "FAIL " + std::to_string(UA_RESULT_RESTORED) : "DONE 0", at);
         for (uint32_t k = 0; k < 4; k++)
           EXPECT_TRUE(t.read(files_setup::name(k)) == a.news[k]) << at;
         EXPECT_FALSE(t.exists("/data/fota/delta.platform")) << at;
         EXPECT_EQ(t.exists("/data/fota/delta.cfz"), late_failure) << at;
         EXPECT_EQ(t.read("/system/lib/libc.so") == f.libc_new, !late_failure) << at;
       }
     }},
    {"two file-system updates cut at every write of the second half end as the clean run did, "
     "and never DONE over a first tree changed since",
     [](demo_root&) {
       demo_root clean;
       long n = 0;
       two_trees_setup(clean);
       ASSERT_EQ(clean.run(-1, &n), 0);
       clean.expect_ended("DONE 0", "clean run");
       std::string want = two_trees_outcome(clean);
       tree_map platform_new = fs_setup::tree(clean);
       int flipped = 0;
       for (long cut = n / 2; cut < n && !::testing::Test::HasFailure(); cut++) {
         for (bool flip : {false, true}) {
           demo_root t;
           two_trees_setup(t);
           std::string at = std::string(flip ? "flipped" : "untouched") + ", cut at " +
                            std::to_string(cut) + " of " + std::to_string(n);
           ASSERT_EQ(t.run(cut), 75) << at;
           if (flip) {
             // Damage after the status says DONE is not the run's.
             if (t.result() == "DONE 0" || fs_setup::tree(t) != platform_new) break;
             flipped++;
             flip_byte(t, files_setup::name(1), 2003);
           }
           ASSERT_EQ(t.run(), 0) << at;
           if (flip) {
             t.expect_ended("FAIL 409", at);
           } else {
             EXPECT_EQ(two_trees_outcome(t), want) << at;
           }
         }
       }
       EXPECT_GT(flipped, n / 4);
     }},
    {"a /system update with every kind of tree change, one undone after a cut, never ends DONE "
     "over the wrong tree",
     [](demo_root&) {
       const int kinds = int(sizeof(kUndos) / sizeof(kUndos[0]));
       // In the window where DONE is owed: FAIL 409, each kind in turn.
       int owed = owed_done_cuts(
           3 * 64 + 2, kinds_setup,
           [](const demo_root& t, const demo_root& clean) {
             return fs_setup::tree(t) == fs_setup::tree(clean);
           },
           [&](demo_root& t, int k) {
             const tree_undo& u = kUndos[k % kinds];
             EXPECT_TRUE(u.undo(t)) << u.what;
           });
       EXPECT_GE(owed, 2 * kinds);
       // At every write of the update: a resumed run that ends DONE has made
       // the whole new tree.
       demo_root clean;
       long n = 0;
       kinds_setup(clean);
       ASSERT_EQ(clean.run(-1, &n), 0);
       tree_map after = fs_setup::tree(clean);
       int undone = 0;
       for (long cut = 0; cut < n && !::testing::Test::HasFailure(); cut++) {
         demo_root t;
         kinds_setup(t);
         const tree_undo& u = kUndos[cut % kinds];
         std::string at = std::string(u.what) + ", cut at " + std::to_string(cut);
         ASSERT_EQ(t.run(cut), 75) << at;
         if (t.result() == "DONE 0" || !u.undo(t)) continue;
         undone++;
         ASSERT_EQ(t.run(), 0) << at;
         EXPECT_EQ(t.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT") << at;
         if (t.result() == "DONE 0") {
           EXPECT_EQ(fs_setup::tree(t), after) << at;
         } else {
           EXPECT_EQ(t.result().substr(0, 4), "FAIL") << at;
         }
       }
       EXPECT_GT(undone, 2 * kinds);
     }},
    {"a multi-partition update cut after the modem was written never ends DONE over a modem "
     "changed since",
     [](demo_root&) {
       long n = 0;
       {
         demo_root clean;
         all_setup(clean);
         ASSERT_EQ(clean.run(-1, &n), 0);
         clean.expect_ended("DONE 0", "clean run");
       }
       int flipped = 0;
       for (long cut = 1; cut < n && !::testing::Test::HasFailure(); cut += n / 200 + 1) {
         demo_root t;
         all_setup(t);
         std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
         ASSERT_EQ(t.run(cut), 75) << at;
         // Before its delta goes the modem is written again when changed.
         if (t.exists(kDelta) || t.result() == "DONE 0") continue;
         flipped++;
         flip_byte(t, kModem, 123457);
         ASSERT_EQ(t.run(), 0) << at;
         t.expect_ended("FAIL 409", at);
       }
       EXPECT_GT(flipped, 10);
     }},
    {"a record refused on a full /data, then a cut at every write of the next run, never turns a "
     "finished update of two trees into a failure, nor leaves the refused copy",
     [](demo_root&) {
       // Platform's delta carries a new file: its removal makes room for Cfz.
       auto setup = [](demo_root& r) { two_trees_setup(r, 200000); };
       demo_root clean;
       setup(clean);
       ASSERT_EQ(clean.run(), 0);
       std::string want = two_trees_outcome(clean);
       int gone = 0;
       int cuts = refused_record_cuts(setup, [&](demo_root& t, const auto& make,
                                                 const std::string& at) {
         // Platform's delta gone with its line still "todo": the first such
         // root is also cut at every write of the resumed run's last step.
         if (recorded(t, "platform") == "todo" && !t.exists("/data/fota/delta.platform") &&
             t.result() != "DONE 0" && gone++ == 0) {
           long n = 0;
           {
             demo_root u;
             make(u);
             ASSERT_EQ(u.run(-1, &n), 0) << at;
             EXPECT_EQ(two_trees_outcome(u), want) << at;
           }
           for (long again = n - 3 * 64 - 2; again < n && !::testing::Test::HasFailure(); again++) {
             demo_root u;
             make(u);
             std::string at2 = at + ", then at " + std::to_string(again);
             ASSERT_EQ(u.run(again), 75) << at2;
             ASSERT_EQ(u.run(), 0) << at2;
             EXPECT_EQ(two_trees_outcome(u), want) << at2;
             EXPECT_FALSE(u.exists("/data/fota/fota.deltas~")) << at2;
           }
         }
         ASSERT_EQ(t.run(), 0) << at;
         EXPECT_EQ(two_trees_outcome(t), want) << at;
         EXPECT_FALSE(t.exists("/data/fota/fota.deltas~")) << at;
       });
       EXPECT_GT(cuts, 300);
       EXPECT_GT(gone, 0);
     }},
    {"a record refused on a full /data, then a cut at every write of the next run, ends a "
     "one-tree update over its new tree, and a tree changed since is found or logged unchecked",
     [](demo_root&) {
       auto setup = [](demo_root& r) { files_setup f(r); };
       demo_root clean;
       setup(clean);
       ASSERT_EQ(clean.run(), 0);
       std::string want = outcome(clean);
       int found = 0, unchecked = 0;
       refused_record_cuts(setup, [&](demo_root& t, const auto& make, const std::string& at) {
         // In the window where DONE is owed, untouched and with a file of the
         // tree changed.
         bool owed = uat::mark_word(t, 3) == FOTA_PENDING && t.result() != "DONE 0";
         std::string line = recorded(t, "platform");
         if (owed) {
           demo_root u;
           make(u);
           ASSERT_EQ(u.run(), 0) << at;
           EXPECT_EQ(outcome(u), want) << at << ", untouched";
           flip_byte(t, files_setup::name(2), 2003);
         }
         t.write("/dev/kmsg", {});
         ASSERT_EQ(t.run(), 0) << at;
         EXPECT_FALSE(t.exists("/data/fota/fota.deltas~")) << at;
         if (!owed) {
           EXPECT_EQ(outcome(t), want) << at;
         } else if (line == "done") {
           found++;
           t.expect_ended("FAIL 409", at);
         } else {
           unchecked++;
           t.expect_ended("DONE 0", at);
           EXPECT_NE(t.text("/dev/kmsg").find("Platform: what the update made is not recorded"),
                     std::string::npos)
               << at;
         }
       });
       EXPECT_GT(found, 50);
       // The window between the refused store and the one after the delta's
       // removal: that unlink, the new copy and its rename.
       EXPECT_LE(unchecked, 3);
     }},
    {"a cut at every write of the run's end of an update of a modem ends as the clean run",
     [](demo_root&) { run_end_cuts(kShapes[0]); }},
    {"a cut at every write of the run's end of an update of a /system tree ends as the clean run",
     [](demo_root&) { run_end_cuts(kShapes[1]); }},
    {"a cut at every write of the run's end of an update of two trees ends as the clean run",
     [](demo_root&) { run_end_cuts(kShapes[2]); }},
    {"a cut at every write of the run's end of an update of a modem and two trees ends as the "
     "clean run",
     [](demo_root&) { run_end_cuts(kShapes[3]); }},
    {"a package handed over to recovery, then another one for the same partition cut at every "
     "write, ends over the newer image",
     [](demo_root&) {
       demo_root base;
       base.write("/data/fota/command", demo_root::text_bytes("--update_package\n"));
       ASSERT_EQ(base.run(), 0);
       ASSERT_EQ(base.text("/reboot"), "recovery\n");
       ASSERT_TRUE(base.read(kModem) == base.new_img);
       ASSERT_EQ(uat::mark_word(base, 3), FOTA_PENDING);  // left for the agent's next boot
       base.reset_boot();
       uat::bytes newer = newer_modem(base);
       long n = 0;
       {
         demo_root clean;
         copy_root(base, clean);
         ASSERT_EQ(clean.run(-1, &n), 0);
         clean.expect_ended("DONE 0", "clean run");
         ASSERT_TRUE(clean.read(kModem) == newer);
       }
       for (long cut = 0; cut < n && !::testing::Test::HasFailure(); cut++) {
         demo_root t;
         copy_root(base, t);
         std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
         ASSERT_EQ(t.run(cut), 75) << at;
         ASSERT_EQ(t.run(), 0) << at;
         t.expect_ended("DONE 0", at);
         EXPECT_TRUE(t.read(kModem) == newer) << at;
       }
       // The first package's own next boot still records it.
       demo_root again;
       copy_root(base, again);
       unlink(again.path(kDelta).c_str());
       ASSERT_EQ(again.run(), 0);
       again.expect_ended("DONE 0", "the agent's next boot");
       // A pending result an older agent left (no identity on the mark) is
       // still this package's: cut just before the delta's removal.
       demo_root clean;
       long m = 0;
       ASSERT_EQ(clean.run(-1, &m), 0);
       long lo = 0, hi = m;
       while (hi - lo > 1) {
         long mid = (lo + hi) / 2;
         demo_root t;
         EXPECT_EQ(t.run(mid), 75);
         (t.exists(kDelta) ? lo : hi) = mid;
       }
       demo_root old;
       ASSERT_EQ(old.run(lo), 75);
       ASSERT_TRUE(old.exists(kDelta));
       ASSERT_EQ(uat::mark_word(old, 3), FOTA_PENDING);
       uat::bytes mark = old.read("/dev/block/qbm8");
       std::fill(mark.end() - QBM_PAGE + 4 * 15, mark.end() - QBM_PAGE + 4 * 21, 0xFF);
       old.write("/dev/block/qbm8", mark);
       ASSERT_EQ(old.run(), 0);
       old.expect_ended("DONE 0", "an older mark");
       EXPECT_TRUE(old.read(kModem) == old.new_img);
     }},
    {"a result the status file refuses is never reported stored, and a later boot stores it",
     [](demo_root&) {
       for (bool damaged : {false, true}) {
         std::string what = damaged ? "damaged delta" : "good delta";
         auto setup = [&](demo_root& r) {
           // A byte of the body, its CRC recomputed: the update fails part way.
           size_t pos = r.delta.size() / 2;
           if (damaged) r.write(kDelta, crafted(r.delta, pos, r.delta[pos] ^ 0x41u, 1));
         };
         demo_root clean;
         setup(clean);
         ASSERT_EQ(clean.run(), 0) << what;
         std::string want = clean.result();
         EXPECT_EQ(want.substr(0, 4), damaged ? "FAIL" : "DONE") << what;
         demo_root t;
         setup(t);
         refuse_status_store(t, true);
         ASSERT_EQ(t.run(), 0) << what;
         EXPECT_EQ(t.read("/data/fota/fota.status"), uat::bytes(40, 0)) << what;
         // Nothing says it went well, and the next boot is the agent's again.
         std::string log = t.text("/dev/kmsg");
         EXPECT_EQ(log.find("success!"), std::string::npos) << what;
         EXPECT_NE(log.find(want + " is NOT stored"), std::string::npos) << what;
         EXPECT_EQ(t.text("/mnt/.lfs/fota_reboot"), "FOTA_BOOT") << what;
         // Refused once more, then stored.
         ASSERT_EQ(t.run(), 0) << what;
         EXPECT_EQ(t.text("/mnt/.lfs/fota_reboot"), "FOTA_BOOT") << what;
         refuse_status_store(t, false);
         ASSERT_EQ(t.run(), 0) << what;
         t.expect_ended(want, what + ", stored");
         EXPECT_TRUE(t.read(kModem) == (damaged ? t.old_img : t.new_img)) << what;
         EXPECT_EQ(agent_scratch(t), "") << what;
       }
     }},
    {"an update that fails for room on a full /data leaves none of the agent's scratch there",
     [](demo_root&) {
       for (const package_shape& k : {kShapes[0], kShapes[1]}) {
         SCOPED_TRACE(k.what);
         demo_root t;
         k.setup(t);
         // Past the result and the flag.
         auto parts = [](const demo_root& r) {
           return shape_outcome(r).substr(r.result().size() + 10);
         };
         std::string before = parts(t);
         full_data(t);
         ASSERT_EQ(t.run(), 0);
         EXPECT_EQ(t.result().substr(0, 4), "FAIL");
         EXPECT_EQ(t.text("/mnt/.lfs/fota_reboot"), "NORM_BOOT");
         // The old image or tree, and nothing of the agent's but the result.
         EXPECT_EQ(parts(t), before);
         EXPECT_EQ(agent_scratch(t), "");
         // Given room, the next try goes through.
         unlink(t.path("/data/filler").c_str());
         t.reset_boot();
         ASSERT_EQ(t.run(), 0);
         t.expect_ended("DONE 0", "with room");
         EXPECT_EQ(agent_scratch(t), "");
       }
     }},
};

class UaSafety : public ::testing::TestWithParam<int> {};

TEST_P(UaSafety, Case) {
  const safety_case& c = kCases[GetParam()];
  SCOPED_TRACE(c.name);
  demo_root root;
  c.check(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, UaSafety,
                         ::testing::Range(0, int(sizeof(kCases) / sizeof(kCases[0]))));

}  // namespace
