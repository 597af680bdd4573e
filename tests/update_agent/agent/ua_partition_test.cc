#include <gtest/gtest.h>

#include <cstring>

#include "builder_plan.h"
#include "delta_builder.h"
#include "ua_int.h"
#include "ua_platform.h"
#include "ua_test_util.h"

namespace {

// A stand-in engine: the delta file is {u32 CRC of the old image, new image}.
// It refuses a source that is neither the old nor already the new image, and
// can be told to fail after writing its first block.
int g_fail_after_first_block;

uint32_t fake_engine(DeviceDatum* dd) {
  ua_device_ops* h = dd->device;
  uint32_t size = dd->pFirstPartitionData->partition_size;
  uat::bytes delta(4 + static_cast<size_t>(size));
  if (uint32_t r = MV_GetDelta(h, delta.data(), 0, static_cast<uint32_t>(delta.size()))) return r;
  uat::bytes src(size);
  for (uint32_t off = 0; off < size; off += QBM_BLOCK) {
    if (uint32_t r = MV_ReadSource(h, src.data() + off, off, QBM_BLOCK)) return r;
  }
  uint32_t crc = db::crc32(src.data(), src.size());
  if (crc == db::crc32(delta.data() + 4, size)) return 0;
  if (crc != db::get_le32(delta, 0)) return 0x80000140;
  if (dd->op_mode == 1) return 0;
  for (uint32_t off = 0; off < size; off += QBM_BLOCK) {
    if (uint32_t r = MV_WriteTarget(h, off, delta.data() + 4 + off)) return r;
    MV_Progress(h, 100 * (off + QBM_BLOCK) / size);
    if (g_fail_after_first_block) return 0x80000140;
  }
  return 0;
}

struct setup {
  uat::bytes orig, target;
};

setup make_raw(const uat::scratch_root& root, int index) {
  const fota_partition_entry& e = fota_partition_table[index];
  setup s;
  s.orig = root.make_flash(e.device, 2, 21);
  s.target = uat::pattern(s.orig.size(), 22);
  if (e.type == FOTA_TYPE_DUAL_RAW) {
    memcpy(s.orig.data() + s.orig.size() - QBM_PAGE, "OFNI", 4);
    root.write(e.device, s.orig);
    root.make_flash(e.backup, 2, 23);
  }
  if (strcmp(e.device, FOTA_MARK_DEVICE) != 0) root.make_flash(FOTA_MARK_DEVICE, 3, 0);
  uat::bytes delta;
  db::put_le32(delta, db::crc32(s.orig.data(), s.orig.size()));
  delta.insert(delta.end(), s.target.begin(), s.target.end());
  root.write(e.delta, delta);
  return s;
}

int run_update(int index) {
  InitDelta();
  return UpdatePartition(index, 0);
}

// The copy a boot would take: the first one carrying "OFNI".
uat::bytes valid_copy(const uat::scratch_root& root) {
  for (const char* p : {"/dev/block/qbm2", "/dev/block/qbm3"}) {
    uat::bytes b = root.read(p);
    if (memcmp(b.data() + b.size() - QBM_PAGE, "OFNI", 4) == 0) return b;
  }
  return {};
}

void expect_updated(const uat::scratch_root& root, int index, const setup& s, const char* at) {
  const fota_partition_entry& e = fota_partition_table[index];
  if (e.type == FOTA_TYPE_DUAL_RAW) {
    uat::bytes v = valid_copy(root);
    ASSERT_EQ(v.size(), s.target.size()) << at;
    EXPECT_EQ(0, memcmp(v.data(), s.target.data(), v.size() - QBM_PAGE)) << at;
  } else {
    EXPECT_TRUE(root.read(e.device) == s.target) << at;
    EXPECT_EQ(uat::mark_word(root, 0), FOTA_MARK_IDLE) << at;
  }
  EXPECT_FALSE(root.exists(e.delta)) << at;
  EXPECT_FALSE(root.exists(e.temp)) << at;
  if (e.type == FOTA_TYPE_RAW) {
    EXPECT_FALSE(root.exists(e.backup)) << at;
  }
}

class UaPartition : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ua_engine_update = fake_engine;
    g_fail_after_first_block = 0;
    gv_delta_count = 1;
    gv_verify_left = 0;
    gv_update_left = 1;
  }
};

// Power cut before each persistent write of a partition update; the run that
// follows must finish the update from what it finds.
TEST_P(UaPartition, PowerCutAtEveryStepThenRestart) {
  const int index = GetParam();
  int cuts = 0;
  for (int budget = 0;; budget += 11) {
    uat::scratch_root root;
    setup s = make_raw(root, index);
    int first = uat::in_child([&] {
      g_plat.write_budget = budget;
      return run_update(index);
    });
    if (first == 0) {
      expect_updated(root, index, s, "uncut run");
      break;
    }
    ASSERT_EQ(first, 75) << "cut " << budget;
    cuts++;
    std::string at = "after cut " + std::to_string(budget);
    ASSERT_EQ(uat::in_child([&] { return run_update(index); }), 0) << at;
    expect_updated(root, index, s, at.c_str());
    if (HasFailure()) break;
  }
  EXPECT_GT(cuts, 10);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UaPartition, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(fota_partition_table[p.param].name);
                         });

TEST_F(UaPartition, FailedEngineRunIsRolledBackNextRun) {
  for (int index : {2, 3}) {
    const fota_partition_entry& e = fota_partition_table[index];
    uat::scratch_root root;
    setup s = make_raw(root, index);
    g_fail_after_first_block = 1;
    EXPECT_EQ(
        uat::in_child([&] { return run_update(index) == static_cast<int>(0x80000140) ? 0 : 1; }),
        0);
    EXPECT_EQ(uat::mark_word(root, 0), FOTA_MARK_FAIL);
    EXPECT_EQ(uat::mark_word(root, 2), e.update_key);
    EXPECT_TRUE(root.read(e.device) == s.orig);  // given back before the failure is told
    EXPECT_TRUE(root.exists(e.delta));
    g_fail_after_first_block = 0;
    // The good backup is given back before the engine runs again.
    EXPECT_EQ(uat::in_child([&] { return run_update(index); }), 0) << e.name;
    expect_updated(root, index, s, e.name);
  }
}

TEST_F(UaPartition, VerifyModeWritesNothingAndKeepsTheDelta) {
  uat::scratch_root root;
  setup s = make_raw(root, 3);
  const fota_partition_entry& e = fota_partition_table[3];
  uat::bytes mark_before = root.read(FOTA_MARK_DEVICE);
  root.write(e.backup, {1});
  EXPECT_EQ(uat::in_child([] {
              InitDelta();
              return UpdatePartition(3, 1);
            }),
            0);
  EXPECT_EQ(root.read(FOTA_MARK_DEVICE), mark_before);
  EXPECT_TRUE(root.read(e.device) == s.orig);
  EXPECT_TRUE(root.exists(e.delta));
  EXPECT_FALSE(root.exists(e.temp));
  EXPECT_FALSE(root.exists(e.backup));
}

TEST_F(UaPartition, SkipsAndRefusals) {
  uat::scratch_root root;
  root.make_flash("/dev/block/qbm5", 2, 1);
  root.make_flash(FOTA_MARK_DEVICE, 3, 0);
  for (auto& e : fota_partition_table) e.delta_flag = 0;
  EXPECT_EQ(UpdatePartition(3, 0), 0);  // no delta: nothing to do
  EXPECT_FALSE(root.exists("/data/fota/fota_modem"));
  uint32_t saved = fota_partition_table[4].type;
  fota_partition_table[4].type = 4;
  EXPECT_EQ(UpdatePartition(4, 0), -1);
  EXPECT_EQ(MapErrCode(static_cast<uint32_t>(-1)), 409u);
  fota_partition_table[4].type = saved;
  // An engine error leaves the partition recoverable and reaches the caller.
  make_raw(root, 3);
  ua_engine_update = [](DeviceDatum*) -> uint32_t { return 0x80010026; };
  EXPECT_EQ(uat::in_child([] { return run_update(3) == static_cast<int>(0x80010026) ? 0 : 1; }), 0);
  EXPECT_EQ(MapErrCode(0x80010026), 404u);
  EXPECT_TRUE(root.exists("/data/fota/backup.modem"));
}

TEST(UaErrCodes, Mapping) {
  struct {
    uint32_t code, want;
  } cases[] = {{0x8000001E, 502}, {0x80000024, 502}, {0x8001001A, 404}, {0x80010025, 404},
               {0x80010027, 405}, {0x8001002A, 405}, {0x80000025, 409}, {1, 409}};
  for (const auto& c : cases) EXPECT_EQ(MapErrCode(c.code), c.want) << std::hex << c.code;
}

}  // namespace

namespace {

// The real engine behind the agent: a planned delta for the modem partition,
// with power cuts sampled over the whole handler run.
TEST(UaPartitionEngine, PlannedDeltaSurvivesPowerCuts) {
  ua_engine_update = MV_xPD_Update;
  gv_delta_count = gv_update_left = 1;
  gv_verify_left = 0;
  int cuts = 0;
  for (int budget = 0;; budget += 29) {
    uat::scratch_root root;
    uat::bytes old_img = root.make_flash("/dev/block/qbm5", 2, 31);
    root.make_flash(FOTA_MARK_DEVICE, 3, 0);
    uat::bytes new_img = old_img;
    for (size_t at : {5000u, 300000u, 300001u, 400000u}) new_img[at] ^= 0x5A;
    memcpy(new_img.data() + 100000, old_img.data() + 200000, 20000);
    db::plan_options opt;
    opt.sector_size = QBM_BLOCK;
    db::plan_delta d;
    std::string err;
    ASSERT_TRUE(db::make_plan_delta(old_img, new_img, opt, &d, &err)) << err;
    root.write("/data/fota/delta.modem", db::raw_image_delta(d));
    int first = uat::in_child([&] {
      g_plat.write_budget = budget;
      return run_update(3);
    });
    std::string at = "cut " + std::to_string(budget);
    if (first != 75) {
      ASSERT_EQ(first, 0) << at;
    } else {
      cuts++;
      ASSERT_EQ(uat::in_child([] { return run_update(3); }), 0) << at;
    }
    ASSERT_TRUE(root.read("/dev/block/qbm5") == new_img) << at;
    EXPECT_EQ(uat::mark_word(root, 0), FOTA_MARK_IDLE) << at;
    EXPECT_FALSE(root.exists("/data/fota/delta.modem")) << at;
    if (first == 0) break;
  }
  EXPECT_GT(cuts, 5);
}

}  // namespace

namespace {

TEST(UaPartitionFaults, FlashErrorsStopTheHandlerAndKeepTheBackup) {
  ua_engine_update = fake_engine;
  g_fail_after_first_block = 0;
  uat::scratch_root root;
  setup s = make_raw(root, 3);
  // The backup cannot be read from the partition: no engine run.
  g_plat.fail_read_page = 3;
  EXPECT_EQ(uat::in_child([] { return run_update(3); }), 1);
  g_plat.fail_read_page = -1;
  EXPECT_EQ(uat::mark_word(root, 0), 0xBACEF003u);  // still "backup being taken"
  EXPECT_TRUE(root.read("/dev/block/qbm5") == s.orig);

  // An interrupted update whose restore cannot write: the backup stays.
  ASSERT_EQ(uat::in_child([] {
              return backup_block_file("/dev/block/qbm5", "/data/fota/backup.modem") |
                     mark_common_recovery(0xDEADF003);
            }),
            0);
  uat::bytes backup = root.read("/data/fota/backup.modem");
  g_plat.fail_write_page = 9;
  EXPECT_EQ(uat::in_child([] { return run_update(3); }), 1);
  g_plat.fail_write_page = -1;
  EXPECT_TRUE(root.read("/data/fota/backup.modem") == backup);
  EXPECT_EQ(uat::mark_word(root, 0), 0xDEADF003u);
  EXPECT_TRUE(root.exists("/data/fota/delta.modem"));
  // Once the flash works again the update completes.
  EXPECT_EQ(uat::in_child([] { return run_update(3); }), 0);
  expect_updated(root, 3, s, "after the faults");
}

}  // namespace
