#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ua_int.h"
#include "ua_platform.h"
#include "ua_test_util.h"

namespace {

const char kPart[] = "/dev/block/qbm5";
const char kFile[] = "/data/fota/backup.modem";

TEST(UaFlash, ByteRangeReadsAcrossPages) {
  uat::scratch_root root;
  uat::bytes img = root.make_flash(kPart, 2, 3);
  EXPECT_EQ(qbmdevice_get_size(kPart), 2 * QBM_BLOCK);
  struct {
    uint32_t addr, size;
  } cases[] = {{QBM_PAGE - 4, 10},  {0, QBM_PAGE},         {QBM_PAGE, 3 * QBM_PAGE + 1}, {5, 0},
               {17, QBM_BLOCK + 9}, {2 * QBM_BLOCK - 6, 6}};
  for (const auto& c : cases) {
    uat::bytes out(c.size + 1, 0xEE);
    EXPECT_EQ(qbm_read(kPart, out.data(), c.addr, c.size), 0);
    EXPECT_EQ(0, memcmp(out.data(), img.data() + c.addr, c.size)) << c.addr << "+" << c.size;
    EXPECT_EQ(out[c.size], 0xEE);  // nothing written past the range
  }
  // Whole pages, padded with 0xFF after a partial last page.
  uat::bytes data = uat::pattern(QBM_PAGE + 100, 9);
  EXPECT_EQ(qbm_write(kPart, data.data(), QBM_BLOCK, static_cast<uint32_t>(data.size())), 0);
  uat::bytes now = root.read(kPart);
  EXPECT_EQ(0, memcmp(now.data() + QBM_BLOCK, data.data(), data.size()));
  EXPECT_EQ(now[QBM_BLOCK + data.size()], 0xFF);
  EXPECT_EQ(now[QBM_BLOCK + 2 * QBM_PAGE], img[QBM_BLOCK + 2 * QBM_PAGE]);
}

TEST(UaFlash, PageErrorsReachTheCaller) {
  uat::scratch_root root;
  root.make_flash(kPart, 1, 3);
  uat::bytes buf(QBM_BLOCK);
  g_plat.fail_read_page = 5;
  EXPECT_EQ(qbm_read(kPart, buf.data(), 0, QBM_BLOCK), -1);
  EXPECT_EQ(backup_block_file(kPart, kFile), -1);
  // A range that starts and ends inside pages: a failing page anywhere in it
  // reads 0xFF and fails the read; the rest still arrives, and a failing page
  // beside the range changes nothing.
  uat::bytes img = root.read(kPart);
  const uint32_t at = 2 * QBM_PAGE + 100, len = 3 * QBM_PAGE;
  for (long bad : {2, 3, 5, 6}) {
    g_plat.fail_read_page = bad;
    uat::bytes out(len, 0xEE), want(img.begin() + at, img.begin() + at + len);
    for (uint32_t i = 0; i < len; i++)
      if ((at + i) / QBM_PAGE == uint32_t(bad)) want[i] = 0xFF;
    EXPECT_EQ(qbm_read(kPart, out.data(), at, len), bad == 6 ? 0 : -1) << bad;
    EXPECT_EQ(out, want) << bad;
  }
  g_plat.fail_read_page = -1;
  g_plat.fail_write_page = 7;
  EXPECT_EQ(qbm_write(kPart, buf.data(), 0, QBM_BLOCK), -1);
  EXPECT_EQ(backup_block_file(kPart, kFile), 0);
  EXPECT_EQ(restore_file(kFile, kPart), -1);
  g_plat.fail_write_page = -1;
  // A request past the partition, or a missing node, ends the run with its
  // result recorded and a normal boot.
  for (const char* part : {kPart, "/dev/block/none"}) {
    root.write("/mnt/.lfs/fota_reboot", {'F', 'O', 'T', 'A', '_', 'B', 'O', 'O', 'T'});
    root.write("/reboot", {});
    EXPECT_EQ(uat::in_child([&] { return qbm_read(part, buf.data(), 0, 2 * QBM_BLOCK) + 50; }), 0);
    uat::bytes st = root.read("/data/fota/fota.status");
    ASSERT_EQ(st.size(), 40u) << part;
    EXPECT_EQ(std::string(st.begin(), st.begin() + 4), "FAIL");
    EXPECT_EQ(st[4] | (st[5] << 8), int(UA_RESULT_GEOMETRY));
    uat::bytes flag = root.read("/mnt/.lfs/fota_reboot"), rb = root.read("/reboot");
    EXPECT_EQ(std::string(flag.begin(), flag.end()), "NORM_BOOT");
    EXPECT_EQ(std::string(rb.begin(), rb.end()), "fota_done\n");
  }
}

// Backup, then the partition is overwritten; a cut lands at every write of
// the restore, and the restore run again must give the original back.
TEST(UaFlash, BackupAndRestoreSurvivePowerCuts) {
  struct kind {
    const char* name;
    const char* backup;
    int (*take)(const char*, const char*);
    int (*give)(const char*, const char*);
  } kinds[] = {{"file", kFile, backup_block_file, restore_file},
               {"partition", "/dev/block/qbm8", backup_devqbm, restore_devqbm}};
  for (const auto& k : kinds) {
    uat::scratch_root root;
    uat::bytes orig = root.make_flash(kPart, 2, 11);
    root.make_flash("/dev/block/qbm8", 3, 0);
    // A cut during the backup leaves the partition as it was.
    int cut = uat::in_child([&] {
      g_plat.write_budget = k.take == backup_block_file ? 1 : 40;
      return k.take(kPart, k.backup);
    });
    EXPECT_EQ(cut, 75) << k.name;
    EXPECT_EQ(root.read(kPart), orig) << k.name;
    ASSERT_EQ(k.take(kPart, k.backup), 0) << k.name;
    root.make_flash(kPart, 2, 99);  // the update scribbled over it
    int writes = 2 * QBM_BLOCK / QBM_PAGE;
    for (int budget = 0; budget < writes; budget += 37) {
      EXPECT_EQ(uat::in_child([&] {
                  g_plat.write_budget = budget;
                  return k.give(k.backup, kPart);
                }),
                75)
          << k.name << " cut " << budget;
      ASSERT_EQ(k.give(k.backup, kPart), 0);
      ASSERT_EQ(root.read(kPart), orig) << k.name << " cut " << budget;
      root.make_flash(kPart, 2, 99);
    }
  }
}

// A block goes to a flash file in one call, yet a cut still lands between
// two of its pages; and the node stays open once for the whole run.
TEST(UaFlash, BlockWritesCutBetweenPagesOnOneOpenNode) {
  uat::scratch_root root;
  uat::bytes orig = root.make_flash(kPart, 2, 6);
  uat::bytes blk = uat::pattern(QBM_BLOCK, 7);
  const uint32_t pages = QBM_BLOCK / QBM_PAGE;
  for (uint32_t cut : {0u, 1u, 37u, pages - 1}) {
    root.write(kPart, orig);
    EXPECT_EQ(uat::in_child([&] {
                g_plat.write_budget = cut;
                return qbm_write(kPart, blk.data(), QBM_BLOCK, QBM_BLOCK);
              }),
              75)
        << cut;
    uat::bytes now = root.read(kPart);
    for (uint32_t p = 0; p < pages; p++) {
      const uint8_t* want = (p < cut ? blk.data() : orig.data() + QBM_BLOCK) + p * QBM_PAGE;
      ASSERT_EQ(0, memcmp(now.data() + QBM_BLOCK + p * QBM_PAGE, want, QBM_PAGE))
          << "cut " << cut << " page " << p;
    }
  }
  root.write(kPart, orig);
  uat::bytes buf(QBM_BLOCK);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(qbm_read(kPart, buf.data(), 0, QBM_BLOCK), 0);
    ASSERT_EQ(qbm_write(kPart, blk.data(), 0, QBM_BLOCK), 0);
    EXPECT_EQ(qbmdevice_get_size(kPart), 2 * QBM_BLOCK);
  }
  int open_fds = 0;
  std::string node = root.path(kPart);
  for (int fd = 0; fd < 1024; fd++) {
    char link[64], target[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n > 0 && std::string(target, size_t(n)) == node) open_fds++;
  }
  EXPECT_EQ(open_fds, 1);
}

TEST(UaFlash, BackupRulesAndShortBackups) {
  uat::scratch_root root;
  uat::bytes orig = root.make_flash(kPart, 2, 4);
  // The mark's block is not available to a backup partition.
  root.make_flash("/dev/block/qbm8", 2, 0);
  EXPECT_EQ(backup_devqbm(kPart, "/dev/block/qbm8"), -1);

  // A backup shorter than the partition restores what it holds, and fails.
  ASSERT_EQ(backup_block_file(kPart, kFile), 0);
  uat::bytes b = root.read(kFile);
  EXPECT_EQ(b, orig);
  b.resize(QBM_BLOCK + 10);
  root.write(kFile, b);
  root.make_flash(kPart, 2, 5);
  EXPECT_EQ(restore_file(kFile, kPart), -1);
  uat::bytes now = root.read(kPart);
  EXPECT_EQ(0, memcmp(now.data(), orig.data(), QBM_BLOCK + 10));
  EXPECT_EQ(now[QBM_BLOCK + 10], 0);  // the partial block is padded with zeros

  // A stale longer backup file is cut to the partition's size.
  root.write(kFile, uat::bytes(3 * QBM_BLOCK, 1));
  ASSERT_EQ(backup_block_file(kPart, kFile), 0);
  EXPECT_EQ(root.read(kFile).size(), 2 * QBM_BLOCK);

  // A partition marked invalid gets no backup content.
  uat::bytes inv = root.read(kPart);
  memcpy(inv.data() + inv.size() - QBM_PAGE, "\xEF\xBE\xAD\xDE", 4);
  root.write(kPart, inv);
  root.write(kFile, {1, 2, 3});
  EXPECT_EQ(backup_block_file(kPart, kFile), 0);
  EXPECT_EQ(root.read(kFile), (uat::bytes{1, 2, 3}));
}

TEST(UaFlash, BootLoaderCopies) {
  uat::scratch_root root;
  auto make = [&](const char* p, bool valid, uint32_t seed) {
    uat::bytes b = root.make_flash(p, 2, seed);
    if (valid) memcpy(b.data() + b.size() - QBM_PAGE, "OFNI", 4);
    root.write(p, b);
    return b;
  };
  struct {
    bool v1, v2;
    const char* valid;
  } cases[] = {{true, true, "/dev/block/qbm2"},
               {false, true, "/dev/block/qbm3"},
               {true, false, "/dev/block/qbm2"},
               {false, false, "/dev/block/qbm2"}};
  for (const auto& c : cases) {
    make("/dev/block/qbm2", c.v1, 1);
    make("/dev/block/qbm3", c.v2, 2);
    dual_partition_info info{{'O', 'F', 'N', 'I'}, 72, nullptr, nullptr};
    ASSERT_EQ(find_valid_partition(&info, "/dev/block/qbm2", "/dev/block/qbm3"), 0);
    EXPECT_STREQ(info.valid, c.valid);
  }
  root.make_flash("/dev/block/qbm3", 3, 2);
  dual_partition_info info{{'O', 'F', 'N', 'I'}, 72, nullptr, nullptr};
  EXPECT_EQ(find_valid_partition(&info, "/dev/block/qbm2", "/dev/block/qbm3"), 1);

  // Storing writes the new copy with its header, then invalidates the old.
  make("/dev/block/qbm2", true, 1);
  make("/dev/block/qbm3", false, 2);
  ASSERT_EQ(find_valid_partition(&info, "/dev/block/qbm2", "/dev/block/qbm3"), 0);
  uat::bytes image = uat::pattern(2 * QBM_BLOCK, 8);
  ASSERT_EQ(store_dualsbl_partition(&info, image.data()), 0);
  uat::bytes upd = root.read("/dev/block/qbm3"), old = root.read("/dev/block/qbm2");
  EXPECT_EQ(0, memcmp(upd.data() + upd.size() - QBM_PAGE, "OFNI", 4));
  EXPECT_EQ(0, memcmp(upd.data(), image.data(), upd.size() - QBM_PAGE));
  EXPECT_EQ(old[old.size() - QBM_PAGE], 0xFF);
  EXPECT_EQ(old[old.size() - QBM_PAGE + 71], 0xFF);
  EXPECT_NE(old[old.size() - QBM_PAGE + 72], 0xFF);
}

}  // namespace
