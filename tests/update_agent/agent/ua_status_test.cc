/*
 * Checks the state the agent keeps across boots: the status record, the reboot flag and the
 * recovery mark in flash. Each test prepares files in a scratch root, calls the agent's functions
 * and then compares both their return values and the raw bytes left behind. Most calls run in the
 * test process and share its globals; the one expected to end the process runs in a child.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ua_int.h"
#include "ua_platform.h"
#include "ua_test_util.h"

namespace {

uint32_t le32(const uat::bytes& b, size_t off) {
  // The top byte is cast before its shift because a byte of 0x80 or more, promoted to int and
  // moved by 24, would not fit.
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) |
         (static_cast<uint32_t>(b[off + 3]) << 24);
}

TEST(UaStatus, RecordRoundTripAndDamagedFiles) {
  uat::scratch_root root;
  // No file: one is created holding the fresh record.
  InitFotaStatus();
  EXPECT_EQ(GetFotaStatus(), 0);
  uat::bytes f = root.read("/data/fota/fota.status");
  ASSERT_EQ(f.size(), 40u);
  EXPECT_EQ(le32(f, 0), 0u);
  for (int i = 1; i < 10; i++) EXPECT_EQ(le32(f, 4 * i), 0xFFFFFFFFu);

  fota_status.w[2] = 0x12345678;
  fota_status.w[3] = 0;
  // Saving a result writes the whole record, so words 2 and 3, set only in memory above, reach the
  // file too. A nonzero code gives FAIL with the code in word 1; zero gives DONE.
  EXPECT_EQ(SetUpdateResult(502), 0);
  f = root.read("/data/fota/fota.status");
  EXPECT_EQ(0, memcmp(f.data(), "FAIL", 4));
  EXPECT_EQ(le32(f, 4), 502u);
  InitFotaStatus();
  EXPECT_EQ(GetFotaStatus(), 0);
  EXPECT_EQ(fota_status.w[2], 0x12345678u);  // words the agent does not use are kept
  EXPECT_EQ(fota_status.w[3], 0u);
  EXPECT_EQ(SetUpdateResult(0), 0);
  EXPECT_EQ(0, memcmp(root.read("/data/fota/fota.status").data(), "DONE", 4));

  // A short file fills only its whole words; the rest stay fresh.
  struct {
    size_t len;
    uint32_t w1, w3;
  } cases[] = {
      {0, 0xFFFFFFFF, 0xFFFFFFFF}, {6, 0xFFFFFFFF, 0xFFFFFFFF}, {14, 7, 0xFFFFFFFF}, {16, 7, 0}};
  // Word 1 is bytes 4 to 7 and word 3 bytes 12 to 15. Six bytes cut word 1 in half, so it stays
  // fresh; 14 bytes complete it but leave word 3 two bytes short; 16 complete both.
  for (const auto& c : cases) {
    uat::bytes d(40, 0);
    d[4] = 7;
    d.resize(c.len);
    root.write("/data/fota/fota.status", d);
    InitFotaStatus();
    EXPECT_EQ(GetFotaStatus(), 0);
    EXPECT_EQ(fota_status.w[1], c.w1) << c.len;
    EXPECT_EQ(fota_status.w[3], c.w3) << c.len;
  }
}

TEST(UaStatus, RebootFlag) {
  uat::scratch_root root;
  // A missing flag file is not created.
  EXPECT_EQ(GetFotaReboot(), -1);
  EXPECT_EQ(SetFotaReboot(0), -1);
  EXPECT_FALSE(root.exists("/mnt/.lfs/fota_reboot"));

  root.write("/mnt/.lfs/fota_reboot", {'F', 'O', 'T', 'A', '_', 'U', 'A', 'U', 'P', 'x', 'y'});
  EXPECT_EQ(GetFotaReboot(), 1);  // only nine bytes are read
  EXPECT_EQ(SetFotaReboot(0), 0);
  uat::bytes f = root.read("/mnt/.lfs/fota_reboot");
  // The nine new characters go over the old ones in place and the file is not shortened, so the
  // trailing xy survives.
  EXPECT_EQ(std::string(f.begin(), f.end()), "NORM_BOOTxy");
  EXPECT_EQ(GetFotaReboot(), 0);
  EXPECT_EQ(SetFotaReboot(2), 0);
  EXPECT_EQ(GetFotaReboot(), 1);
  EXPECT_EQ(SetFotaReboot(7), 0);  // unknown value: nothing written
  EXPECT_EQ(GetFotaReboot(), 1);
}

TEST(UaStatus, RecoveryMarkSequence) {
  uat::scratch_root root;
  uat::bytes before = root.make_flash("/dev/block/qbm8", 3, 5);
  EXPECT_EQ(mark_common_recovery(0x12345678), 0);  // not a key: nothing written
  EXPECT_EQ(root.read("/dev/block/qbm8"), before);

  EXPECT_EQ(mark_common_recovery(0xDEADE002), 0);
  EXPECT_EQ(read_recovery_mark(), 0xDEADE002u);
  EXPECT_EQ(uat::mark_word(root, 1), 1u);
  EXPECT_EQ(mark_common_recovery(FOTA_MARK_IDLE), 0);
  // Marking DONE after IDLE still reads back as IDLE, and word 1 is back at all ones.
  EXPECT_EQ(mark_common_recovery(FOTA_MARK_DONE), 0);
  EXPECT_EQ(read_recovery_mark(), FOTA_MARK_IDLE);
  EXPECT_EQ(uat::mark_word(root, 1), 0xFFFFFFFFu);

  EXPECT_EQ(mark_failed_recovery(0xDEADF003), 0);
  EXPECT_EQ(read_recovery_mark(), FOTA_MARK_FAIL);
  EXPECT_EQ(read_failed_key(), 0xDEADF003u);

  // Everything but the mark words is preserved.
  uat::bytes after = root.read("/dev/block/qbm8");
  // The mark sits at the start of the device's last page. Its first three words, 12 bytes, may
  // change; a difference anywhere else means the update damaged its neighbours.
  size_t mark = after.size() - QBM_PAGE;
  for (size_t i = 0; i < after.size(); i++) {
    if (i >= mark && i < mark + 12) continue;
    ASSERT_EQ(after[i], before[i]) << i;
  }
}

TEST(UaStatus, UnreadableMarkEndsTheRun) {
  uat::scratch_root root;
  root.make_flash("/dev/block/qbm8", 2, 1);
  // Pages count from 0, so this is the last page of the two blocks, the one holding the mark.
  g_plat.fail_read_page = 2 * QBM_BLOCK / QBM_PAGE - 1;
  // If the read returned, the child would exit with 50. A status of 0 therefore proves that the
  // process ended inside the call.
  EXPECT_EQ(uat::in_child([] { return static_cast<int>(read_recovery_mark() & 0) + 50; }), 0);
  g_plat.fail_read_page = -1;
  uat::bytes st = root.read("/data/fota/fota.status");
  ASSERT_EQ(st.size(), 40u);
  EXPECT_EQ(std::string(st.begin(), st.begin() + 4), "FAIL");
  EXPECT_EQ(le32(st, 4), 502u);
  EXPECT_FALSE(root.read("/reboot").empty());
}

}  // namespace
