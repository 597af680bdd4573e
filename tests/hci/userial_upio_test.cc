// The UART port's line settings and receive queue, and the power line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "hci_test_env.h"
#include "plat_log.h"
#include "plat_properties.h"

namespace {

class UserialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hcitest::FreshStack();
    ASSERT_TRUE(fake_.Start());
    snprintf(qre_uart_name, sizeof qre_uart_name, "%s", fake_.path().c_str());
  }
  void TearDown() override {
    USERIAL_Close(0);
    GKI_shutdown();
    fake_.Stop();
  }
  bool Open(UINT16 fmt, UINT8 baud) {
    tUSERIAL_OPEN_CFG cfg{};
    cfg.fmt = fmt;
    cfg.baud = baud;
    return USERIAL_Open(0, &cfg, nullptr);
  }
  termios Settings() {
    termios t{};
    tcgetattr(userial_fd(), &t);
    return t;
  }
  h4peer::FakeController fake_;
};

TEST_F(UserialTest, OpensRawEightBitsWithChosenStopBitsAndSpeed) {
  ASSERT_TRUE(Open(0x0209, USERIAL_BAUD_115200));
  termios t = Settings();
  EXPECT_EQ(CS8, t.c_cflag & CSIZE);
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_EQ(B115200, cfgetospeed(&t));

  UINT8 code = USERIAL_BAUD_3M;
  USERIAL_Ioctl(0, USERIAL_OP_BAUD_WR, &code);
  t = Settings();
  EXPECT_EQ(B3000000, cfgetospeed(&t));
  code = USERIAL_BAUD_1_5M;  // refused: the current speed stays
  USERIAL_Ioctl(0, USERIAL_OP_BAUD_WR, &code);
  t = Settings();
  EXPECT_EQ(B3000000, cfgetospeed(&t));
  USERIAL_Close(0);

  ASSERT_TRUE(Open(0x020C, USERIAL_BAUD_115200));  // two stop bits
  EXPECT_TRUE(Settings().c_cflag & CSTOPB);
}

TEST_F(UserialTest, ReadDrainsQueuedBuffersInOrder) {
  ASSERT_TRUE(Open(0x0209, USERIAL_BAUD_115200));
  hcitest::RunOnTask<HCI_TASK>([&] {
    fake_.Send({1, 2, 3, 4});
    ASSERT_NE(0, GKI_wait(APPL_EVT_0, 2000));
    fake_.Send({5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_NE(0, GKI_wait(APPL_EVT_0, 2000));
    UINT8 buf[16];
    ASSERT_EQ(10, USERIAL_Read(0, buf, 10));
    EXPECT_EQ(10, buf[9]);
    ASSERT_EQ(2, USERIAL_Read(0, buf, 10));
    EXPECT_EQ(11, buf[0]);
    EXPECT_EQ(0, USERIAL_Read(0, buf, 10));
  });
}

std::atomic<int> no_buffer_warnings;

// With every receive buffer taken the reader sleeps until one is freed: it
// does not wake on a timer meanwhile, takes the bytes as soon as a buffer
// comes back, and a close still ends it while it waits.
TEST_F(UserialTest, ReaderWaitsForAFreedBufferWithoutPolling) {
  no_buffer_warnings = 0;
  plat_log_set_sink([](int, const char*, const char* text) {
    if (strstr(text, "no more buffers")) no_buffer_warnings++;
  });
  auto warned = [](int n) {
    for (int i = 0; i < 200 && no_buffer_warnings < n; i++) usleep(10000);
    return no_buffer_warnings.load() == n;
  };
  ASSERT_TRUE(Open(0x0209, USERIAL_BAUD_115200));
  hcitest::RunOnTask<HCI_TASK>([&] {
    // The reader holds one buffer while it waits for input.
    std::vector<void*> held = hcitest::DrainPools(GKI_get_pool_bufsize(HCI_ACL_POOL_ID));
    fake_.Send({1, 2, 3, 4});
    ASSERT_NE(0, GKI_wait(APPL_EVT_0, 2000));
    ASSERT_TRUE(warned(1));
    fake_.Send({5, 6, 7, 8});
    usleep(350 * 1000);
    EXPECT_EQ(1, no_buffer_warnings.load()) << "the reader woke up while no buffer was freed";
    EXPECT_EQ(0, GKI_wait(APPL_EVT_0, 1));

    GKI_freebuf(held.back());
    held.pop_back();
    ASSERT_NE(0, GKI_wait(APPL_EVT_0, 2000));
    // Both reads still sit in the queue, so the reader's next buffer is
    // missing again: it warns before this task's read frees any.
    ASSERT_TRUE(warned(2));
    UINT8 buf[16];
    ASSERT_EQ(8, USERIAL_Read(0, buf, sizeof buf));
    EXPECT_EQ(8, buf[7]);

    // The read gave two buffers back, which only the reader takes: its next
    // bytes arrive.
    fake_.Send({9});
    ASSERT_NE(0, GKI_wait(APPL_EVT_0, 2000));
    ASSERT_EQ(1, USERIAL_Read(0, buf, sizeof buf));
    // Take every free buffer, so the reader, whether it took its next one
    // first or not, waits again once it has read the next bytes (its third
    // warning); then close.
    while (void* p = GKI_getbuf(GKI_get_pool_bufsize(HCI_ACL_POOL_ID))) held.push_back(p);
    fake_.Send({10});
    ASSERT_TRUE(warned(3));
    USERIAL_Close(0);
    hcitest::Release(&held);
  });
  plat_log_set_sink(nullptr);
}

class UpioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/upio_testXXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("KSTD_ROOT", root_.c_str(), 1);
    mkdir((root_ + "/data").c_str(), 0755);
    mkdir((root_ + "/data/property").c_str(), 0755);
    GKI_init();
    QRE_Init();
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  void Switch(int n, const char* type) {
    std::string d = root_ + "/sys/class/rfkill/rfkill" + std::to_string(n);
    std::string cmd = "mkdir -p " + d;
    ASSERT_EQ(0, system(cmd.c_str()));
    std::ofstream(d + "/type") << type << "\n";
    std::ofstream(d + "/state") << "0";
  }
  std::string State(int n) {
    std::ifstream f(root_ + "/sys/class/rfkill/rfkill" + std::to_string(n) + "/state");
    std::string s;
    f >> s;
    return s;
  }
  std::string root_;
};

TEST_F(UpioTest, PowerGoesThroughTheBluetoothSwitch) {
  Switch(0, "wlan");
  Switch(1, "bluetooth");
  UPIO_Init(nullptr);
  EXPECT_EQ("1", State(1));
  EXPECT_EQ("0", State(0));
  EXPECT_EQ(1, UPIO_Read(UPIO_GENERAL, HCILP_BT_POWER_GPIO));
  UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_OFF);
  EXPECT_EQ("0", State(1));
  EXPECT_EQ(0, UPIO_Read(UPIO_GENERAL, HCILP_BT_POWER_GPIO));
}

TEST_F(UpioTest, NoSwitchOrNoRfkill) {
  EXPECT_EQ(-1, set_bluetooth_power(1));  // no switch at all
  ASSERT_EQ(0, property_set("ro.rfkilldisabled", "1"));
  EXPECT_EQ(0, set_bluetooth_power(0));
  EXPECT_EQ(1, UPIO_Read(UPIO_GENERAL, HCILP_BT_POWER_GPIO));
}

TEST_F(UpioTest, EmulatorRemembersPower) {
  ASSERT_EQ(0, property_set("ro.kernel.qemu", "1"));
  EXPECT_EQ(0, set_bluetooth_power(1));
  EXPECT_EQ(-1, set_bluetooth_power(1));
  EXPECT_TRUE(bt_is_enabled());
}

}  // namespace
