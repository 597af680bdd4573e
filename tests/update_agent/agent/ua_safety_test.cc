// Whole agent runs with the real engine, each from a fresh root laid out as
// the demo lays it: what a user finds after damaged deltas, power cuts in the
// last step, a delta gone after a cut, partitions the agent cannot use,
// planted links and a garbage status record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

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
long g_budget_start;
std::string g_count_file;
void save_write_count() {
  FILE* f = fopen(g_count_file.c_str(), "w");
  if (f) {
    fprintf(f, "%ld", g_budget_start - g_plat.write_budget);
    fclose(f);
  }
}

struct demo_root : uat::scratch_root {
  uat::bytes old_img, new_img, delta;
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
    db::plan_options opt;
    opt.sector_size = QBM_BLOCK;
    db::plan_delta d;
    std::string err;
    EXPECT_TRUE(db::make_plan_delta(old_img, new_img, opt, &d, &err)) << err;
    delta = db::raw_image_delta(d);
    write(kDelta, delta);
  }
  static uat::bytes text_bytes(const std::string& s) { return uat::bytes(s.begin(), s.end()); }
  std::string text(const std::string& p) const {
    uat::bytes b = read(p);
    return std::string(b.begin(), b.end());
  }
  // One run of the agent as the phone starts it; `budget` writes before the
  // power is cut (-1: none). 0 when it ended in its reboot, 75 on a cut.
  int run(long budget = -1, long* writes = nullptr) const {
    g_count_file = path("/writes");
    int r = uat::in_child([&] {
      ua_engine_update = MV_xPD_Update;
      g_budget_start = budget < 0 ? (1L << 40) : budget;
      setenv("MIRVATO_WRITE_BUDGET", std::to_string(g_budget_start).c_str(), 1);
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
         EXPECT_TRUE(t.exists(kBackup)) << at;
         EXPECT_TRUE(t.read(kBackup) == t.old_img) << at;
         // The good delta then repairs the partition.
         t.write(kDelta, t.delta);
         t.reset_boot();
         ASSERT_EQ(t.run(), 0) << at;
         t.expect_ended("DONE 0", at + ", then the good delta");
         EXPECT_TRUE(t.read(kModem) == t.new_img) << at;
       }
     }},
    {"every cut in the last step ends with the update's own outcome",
     [](demo_root&) {
       long n = clean_writes();
       // The last step: the applied mark, the pass mark, the result.
       for (long cut = n - 3 * 64 - 2; cut < n; cut += 13) {
         demo_root t;
         std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(n);
         ASSERT_EQ(t.run(cut), 75) << at;
         ASSERT_EQ(t.run(), 0) << at;
         t.expect_ended("DONE 0", at);
         EXPECT_TRUE(t.read(kModem) == t.new_img) << at;
         EXPECT_FALSE(t.exists(kDelta)) << at;
         EXPECT_FALSE(t.exists(kBackup)) << at;
       }
     }},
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
    {"a garbage status record is reported and the update still runs",
     [](demo_root& r) {
       r.write("/data/fota/fota.status", uat::pattern(40, 77));  // no system agent either
       ASSERT_EQ(r.run(), 0);
       r.expect_ended("DONE 0", "garbage status");
       EXPECT_TRUE(r.read(kModem) == r.new_img);
       EXPECT_NE(r.text("/dev/kmsg").find("status record unreadable"), std::string::npos);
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
