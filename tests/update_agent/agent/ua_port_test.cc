#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ua_int.h"
#include "ua_platform.h"
#include "ua_test_util.h"

namespace {

TEST(UaPort, DeltaAndBackupBlocks) {
  uat::scratch_root root;
  root.make_flash("/dev/block/qbm5", 2, 7);
  ua_device_ops ops;
  init_device_ops(&ops, 3, 0);
  EXPECT_EQ(ops.entry->size, 2 * QBM_BLOCK);  // refreshed from the flash

  uint8_t buf[16];
  EXPECT_EQ(MV_GetDelta(&ops, buf, 0, 4), 0x800000CDu);  // no delta file
  root.write("/data/fota/delta.modem", {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(MV_GetDelta(&ops, buf, 2, 4), 0u);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(MV_GetDelta(&ops, buf, 4, 4), 0x80000023u);    // short read
  EXPECT_EQ(MV_GetDelta(&ops, buf, 100, 1), 0x80000023u);  // past the end
  uint32_t mapped = 0;
  EXPECT_EQ(MV_MapDeltaOffset(&ops, 1234, &mapped), 0u);
  EXPECT_EQ(mapped, 1234u);

  // Backup blocks live in the temp file the handler created empty.
  uat::bytes blk = uat::pattern(QBM_BLOCK, 3), back(QBM_BLOCK);
  EXPECT_EQ(MV_ReadBackupBlock(&ops, back.data(), 0, QBM_BLOCK), 0x80000000u);
  EXPECT_EQ(MV_WriteBackupBlock(&ops, 0x40000, blk.data()), 0x80000000u);
  ASSERT_EQ(create_empty_file("/data/fota/fota_modem"), 0);
  EXPECT_EQ(MV_ReadBackupBlock(&ops, back.data(), 0, QBM_BLOCK), 0u);
  EXPECT_EQ(MV_WriteBackupBlock(&ops, 0x40000, blk.data()), 0u);
  EXPECT_EQ(MV_ReadBackupBlock(&ops, back.data(), 0x40000, QBM_BLOCK), 0u);
  EXPECT_EQ(back, blk);
  EXPECT_EQ(root.read("/data/fota/fota_modem").size(), 2 * QBM_BLOCK);

  // Source and target blocks go to the partition; a failing page is an error.
  EXPECT_EQ(MV_WriteTarget(&ops, QBM_BLOCK, blk.data()), 0u);
  EXPECT_EQ(MV_ReadSource(&ops, back.data(), QBM_BLOCK, QBM_BLOCK), 0u);
  EXPECT_EQ(back, blk);
  g_plat.fail_write_page = 70;
  EXPECT_EQ(MV_WriteTarget(&ops, QBM_BLOCK, blk.data()), UA_ERR_FLASH_IO);
  g_plat.fail_write_page = -1;
  EXPECT_EQ(MapErrCode(UA_ERR_FLASH_IO), 502u);
  EXPECT_EQ(MV_GetBlockSize(&ops), 0x40000u);
}

TEST(UaPort, VerifyModeAndRamImage) {
  uat::scratch_root root;
  uat::bytes before = root.make_flash("/dev/block/qbm5", 1, 7);
  ua_device_ops ops;
  init_device_ops(&ops, 3, 1);
  uat::bytes blk(QBM_BLOCK, 0);
  EXPECT_EQ(MV_WriteTarget(&ops, 0, blk.data()), 0u);
  EXPECT_EQ(root.read("/dev/block/qbm5"), before);  // verify writes nothing

  // The boot loader's image in RAM refuses blocks outside it.
  root.make_flash("/dev/block/qbm2", 2, 1);
  init_device_ops(&ops, 1, 0);
  uat::bytes image(2 * QBM_BLOCK, 0);
  ops.ram_image = image.data();
  EXPECT_EQ(MV_WriteTarget(&ops, QBM_BLOCK, blk.data()), 0u);
  EXPECT_EQ(MV_WriteTarget(&ops, 2 * QBM_BLOCK, blk.data()), UA_ERR_FLASH_IO);
  EXPECT_EQ(MV_ReadSource(&ops, blk.data(), QBM_BLOCK + 1, QBM_BLOCK), UA_ERR_FLASH_IO);
}

// An engine that reports success after a block transfer failed is not
// believed.
TEST(UaPort, FailedTransferOverridesEngineSuccess) {
  uat::scratch_root root;
  root.make_flash("/dev/block/qbm5", 1, 7);
  ua_engine_update = [](DeviceDatum* dd) -> uint32_t {
    uint8_t b[QBM_BLOCK];
    memset(b, 0, sizeof(b));
    MV_WriteTarget(dd->device, 0, b);  // result ignored on purpose
    return 0;
  };
  g_plat.fail_write_page = 3;
  ua_device_ops ops;
  init_device_ops(&ops, 3, 0);
  EXPECT_EQ(MV_ImageUpdateMain(&ops), UA_ERR_FLASH_IO);
  g_plat.fail_write_page = -1;
  ua_engine_update = MV_xPD_Update;
}

}  // namespace

namespace {

TEST(UaPlatform, ScratchRootNeverReachesARealDriver) {
  uat::scratch_root root;
  ASSERT_EQ(symlink("/dev/null", root.path("/dev/block/qbm5").c_str()), 0);
  EXPECT_EQ(qbmdevice_get_size("/dev/block/qbm5"), 0u);  // the request is refused
  ASSERT_EQ(symlink("/dev/null", root.path("/dev/graphics/fb0").c_str()), 0);
  EXPECT_EQ(uat::in_child([] { return lcd_init() == -1 ? 0 : 1; }), 0);
  // Paths and the recorded reboot stay inside the root.
  EXPECT_EQ(ua_path("/data/x"), root.dir + "/data/x");
  EXPECT_EQ(ua_path("rel/x"), "rel/x");
  EXPECT_EQ(uat::in_child([] {
              plat_reboot("fota_done");
              return 9;
            }),
            0);
  EXPECT_EQ(root.read("/reboot"), (uat::bytes{'f', 'o', 't', 'a', '_', 'd', 'o', 'n', 'e', '\n'}));
}

}  // namespace
