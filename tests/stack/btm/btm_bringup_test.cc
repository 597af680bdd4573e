// Controller bring-up end to end against the scripted fake controller:
// the order and bytes of every command from HCI_Reset to device up, with a
// patch file of HCD records, a raw patch file, and failing steps.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "btm_int.h"
#include "fake_controller.h"
#include "hci_bringup.h"
#include "hci_test_env.h"
#include "kst_cfg.h"
#include "plat_log.h"
#include "qre_main_api.h"

using h4peer::CommandComplete;
using h4peer::FakeController;
using h4peer::Packet;

namespace {

struct Cmd {
  UINT16 opcode;
  std::vector<UINT8> params;
  bool operator==(const Cmd& o) const { return opcode == o.opcode && params == o.params; }
};
std::ostream& operator<<(std::ostream& os, const Cmd& c) {
  char b[8];
  snprintf(b, sizeof b, "%04X", c.opcode);
  os << b << " [";
  for (UINT8 x : c.params) {
    snprintf(b, sizeof b, " %02X", x);
    os << b;
  }
  return os << " ]";
}

std::vector<UINT8> statuses;
void StatusCb(UINT8 s) {
  statuses.push_back(s);
}

class BringupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    statuses.clear();
    hcitest::FreshStack();
    char tmpl[] = "/tmp/btm_bringup.XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("KSTD_ROOT", root_.c_str(), 1);
    mkdir((root_ + "/system").c_str(), 0755);
    mkdir((root_ + "/system/bin").c_str(), 0755);
    kst_cfg_reset_boot_record();
    memset(qre_appl_cfg.local_bda, 0, BD_ADDR_LEN);
    qre_appl_cfg.baud = 0;
    qre_appl_cb.appl_state = 0;
    qre_appl_cb.stack_dm_enabled = 0;
    hxr7745_prm_set_delays(0, 0);
    ASSERT_TRUE(fake_.Start());
    // The UART is opened under the root prefix too: link the fake's pty there.
    std::string link = root_ + fake_.path();
    std::string dir = link.substr(0, link.rfind('/'));
    std::string mk = "mkdir -p '" + dir + "'";
    ASSERT_EQ(0, system(mk.c_str()));
    ASSERT_EQ(0, symlink(fake_.path().c_str(), link.c_str()));
    snprintf(qre_uart_name, sizeof qre_uart_name, "%s", fake_.path().c_str());
    fake_.AnswerBringUp();
  }
  void TearDown() override {
    GKI_shutdown();
    fake_.Stop();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
  }

  void WriteFile(const std::string& rel, const std::vector<UINT8>& bytes) {
    std::ofstream f(root_ + rel, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
  }

  // Resets the controller and returns every command it got until `last`
  // was sent (or 5 s passed), the stack task handling events meanwhile.
  std::vector<Cmd> Run(UINT16 last) {
    std::vector<Cmd> got;
    hcitest::RunOnTask<BTU_TASK>([&] {
      // As the stack task runs: commands the HCI task builds come over here.
      __atomic_store_n(&btu_cb.task_running, 1, __ATOMIC_RELEASE);
      hcitest::StartTask(HCI_TASK, qre_hcisu_task, "HCI");
      GKI_wait(TASK_MBOX_0_EVT_MASK, 3000);  // the transport is open
      btm_init();
      BTM_RegisterForDeviceStatusNotif(StatusCb);
      BTM_DeviceReset(nullptr);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < until) {
        Packet p;
        while (fake_.WaitPacket(&p, 0)) {
          if (p.type != h4peer::kCmd || p.bytes.size() < 3) continue;
          got.push_back({p.opcode(), std::vector<UINT8>(p.bytes.begin() + 3, p.bytes.end())});
          if (p.opcode() == last)
            until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        }
        btu_handle_events(GKI_wait(0xFFFF, 10));
      }
      device_up_ = BTM_IsDeviceUp();
      __atomic_store_n(&btu_cb.task_running, 0, __ATOMIC_RELEASE);
    });
    return got;
  }

  std::string root_;
  FakeController fake_;
  bool device_up_ = false;
};

const std::vector<UINT8> kAddrHci = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
const std::vector<UINT8> kSpeed4M = {0, 0, 0x00, 0x09, 0x3D, 0x00};

// What follows the address step whatever the chain did.
std::vector<Cmd> DeviceManagerTail() {
  return {{0x1005, {}},
          {0x0C24, {0x00, 0x1F, 0x00}},
          {0x0C33, {0x9B, 0x06, 0xFF, 0x14, 0x00, 0x0A, 0x00}},
          {0x1001, {}},
          {0x1009, {}},
          {0xFC6E, {}},
          {0x1003, {}},
          {0xFC1D, {}},
          // Simple pairing on, with its event mask.
          {0x0C56, {0x01}},
          {0x0C01, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0x1D}},
          {0x0C45, {0x02}},
          {0x0C47, {0x01}},
          {0x0C43, {0x01}},
          {0xFC79, {}}};
}

std::vector<Cmd> Concat(std::vector<Cmd> a, const std::vector<Cmd>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(BringupTest, HcdPatchFoundByLocalNameThenAddressAndDeviceUp) {
  qre_appl_cfg.baud = 4000000;
  memcpy(qre_appl_cfg.local_bda, "\x01\x02\x03\x04\x05\x06", 6);
  // Three Write RAM records; the file does not end with Launch RAM.
  WriteFile("/system/bin/CHIP7_rev2.hcd",
            {0x4C, 0xFC, 0x06, 0x00, 0x5D, 0x08, 0x00, 0xAA, 0xBB, 0x4C, 0xFC, 0x05, 0x02, 0x5D,
             0x08, 0x00, 0xCC, 0x4C, 0xFC, 0x07, 0x03, 0x5D, 0x08, 0x00, 0xDD, 0xEE, 0xFF});
  WriteFile("/system/bin/OTHER.hcd", {0x4E, 0xFC, 0x04, 0xFF, 0xFF, 0xFF, 0xFF});
  auto got = Run(0xFC79);
  std::vector<Cmd> want = {{0x0C03, {}},
                           {0xFC45, {0x01}},
                           {0xFC18, kSpeed4M},
                           {0x0C14, {}},
                           {0xFC2E, {}},
                           {0xFC4C, {0x00, 0x5D, 0x08, 0x00, 0xAA, 0xBB}},
                           {0xFC4C, {0x02, 0x5D, 0x08, 0x00, 0xCC}},
                           {0xFC4C, {0x03, 0x5D, 0x08, 0x00, 0xDD, 0xEE, 0xFF}},
                           {0xFC4E, {0xFF, 0xFF, 0xFF, 0xFF}},
                           {0xFC45, {0x01}},
                           {0xFC18, kSpeed4M},
                           {0xFC01, kAddrHci}};
  EXPECT_EQ(Concat(want, DeviceManagerTail()), got);
  EXPECT_TRUE(device_up_);
  EXPECT_EQ((std::vector<UINT8>{BTM_DEV_STATUS_UP}), statuses);
  EXPECT_STREQ("/system/bin/CHIP7_rev2.hcd", qre_appl_cfg.patchfile);
}

TEST_F(BringupTest, RawPatchWrittenInPiecesAtRisingAddresses) {
  snprintf(qre_appl_cfg.patchfile, sizeof qre_appl_cfg.patchfile, "/system/bin/fw.bin");
  qre_appl_cfg.patch_addr = 0x00200000;
  std::vector<UINT8> raw(600);
  for (size_t i = 0; i < raw.size(); i++) raw[i] = (UINT8)i;
  WriteFile("/system/bin/fw.bin", raw);
  auto got = Run(0xFC79);
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(0x0C03, got[0].opcode);
  EXPECT_EQ(0x0C14, got[1].opcode);
  EXPECT_EQ(0xFC2E, got[2].opcode);
  const UINT32 at[3] = {0x00200000, 0x00200000 + 250, 0x00200000 + 500};
  const size_t len[3] = {250, 250, 100};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const Cmd& c = got[3 + i];
    ASSERT_EQ(0xFC4C, c.opcode);
    ASSERT_EQ(4 + len[i], c.params.size());
    EXPECT_EQ(at[i],
              c.params[0] | c.params[1] << 8 | c.params[2] << 16 | (UINT32)c.params[3] << 24);
    EXPECT_TRUE(std::equal(c.params.begin() + 4, c.params.end(), raw.begin() + (at[i] - at[0])));
  }
  EXPECT_EQ((Cmd{0xFC4E, {0xFF, 0xFF, 0xFF, 0xFF}}), got[6]);
  // No speed and no address configured: straight on to the device manager.
  EXPECT_EQ(DeviceManagerTail(), std::vector<Cmd>(got.begin() + 7, got.end()));
  EXPECT_TRUE(device_up_);
}

TEST_F(BringupTest, FailedStepsStillReachDeviceUp) {
  // Speed change refused, then the patch download fails at its first piece:
  // no speed restore, the address is still written.
  qre_appl_cfg.baud = 921600;
  memcpy(qre_appl_cfg.local_bda, "\x01\x02\x03\x04\x05\x06", 6);
  fake_.SetAnswer(0xFC18, CommandComplete(0xFC18, {0x0C}));
  fake_.SetAnswer(0xFC4C, CommandComplete(0xFC4C, {0x12}));
  WriteFile("/system/bin/patchfile.hcd", {0x4C, 0xFC, 0x05, 0x00, 0x5D, 0x08, 0x00, 0x01, 0x4C,
                                          0xFC, 0x05, 0x01, 0x5D, 0x08, 0x00, 0x02});
  fake_.SetAnswer(0x0C14, CommandComplete(0x0C14, {0x02}));  // no name: default file
  auto got = Run(0xFC79);
  std::vector<Cmd> want = {
      {0x0C03, {}}, {0xFC18, {0, 0, 0x00, 0x10, 0x0E, 0x00}}, {0x0C14, {}},
      {0xFC2E, {}}, {0xFC4C, {0x00, 0x5D, 0x08, 0x00, 0x01}}, {0xFC01, kAddrHci}};
  EXPECT_EQ(Concat(want, DeviceManagerTail()), got);
  EXPECT_TRUE(device_up_);
}

TEST_F(BringupTest, TruncatedHcdRecordIsNotSent) {
  // The second record claims 9 parameter bytes and the file ends after 2.
  WriteFile("/system/bin/CHIP7.hcd",
            {0x4C, 0xFC, 0x05, 0x00, 0x5D, 0x08, 0x00, 0x01, 0x4C, 0xFC, 0x09, 0x01, 0x5D});
  auto got = Run(0xFC79);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ((Cmd{0xFC4C, {0x00, 0x5D, 0x08, 0x00, 0x01}}), got[3]);
  EXPECT_EQ(0x1005, got[4].opcode);  // download failed: on to the device manager
  EXPECT_TRUE(device_up_);
}

// A patch file that cannot be trusted is not downloaded, and the log says
// why; bring-up goes on to the device manager.
std::vector<std::string>& ErrorLines() {
  static std::vector<std::string> lines;
  return lines;
}
void KeepErrors(int prio, const char*, const char* text) {
  if (prio >= ANDROID_LOG_ERROR) ErrorLines().push_back(text);
}

TEST_F(BringupTest, UntrustedPatchFilesAreSkippedWithTheReason) {
  const std::vector<UINT8> good = {0x4C, 0xFC, 0x05, 0x00, 0x5D, 0x08, 0x00, 0x01};
  struct {
    const char* what;
    const char* path;  // the "-pf" setting, or none: found by name
    std::vector<UINT8> bytes;
    const char* reason;
    size_t records;  // Write RAM records sent
  } rows[] = {
      {"path climbing out of the root", "/system/bin/../bin/CHIP7.hcd", good,
       "not an absolute path inside the root", 0},
      {"header cut short",
       nullptr,
       {0x4C, 0xFC, 0x05, 0x00, 0x5D, 0x08, 0x00, 0x01, 0x4C, 0xFC},
       "the file ends inside a record header",
       1},
      {"record longer than the file",
       nullptr,
       {0x4C, 0xFC, 0x05, 0x00, 0x5D, 0x08, 0x00, 0x01, 0x4C, 0xFC, 0x09, 0x01, 0x5D},
       "a record announces more parameter bytes than the file holds",
       1},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    WriteFile("/system/bin/CHIP7.hcd", r.bytes);
    snprintf(qre_appl_cfg.patchfile, sizeof qre_appl_cfg.patchfile, "%s", r.path ? r.path : "");
    ErrorLines().clear();
    plat_log_set_sink(KeepErrors);
    auto got = Run(0xFC79);
    plat_log_set_sink(nullptr);
    size_t writes = 0;
    for (auto& c : got) writes += c.opcode == 0xFC4C;
    EXPECT_EQ(r.records, writes);
    EXPECT_TRUE(device_up_);
    bool said = false;
    for (auto& l : ErrorLines()) said = said || l.find(r.reason) != std::string::npos;
    EXPECT_TRUE(said) << r.reason;
  }
}

TEST_F(BringupTest, HcdFileEndingWithLaunchIsNotLaunchedTwice) {
  WriteFile("/system/bin/CHIP7.hcd", {0x4C, 0xFC, 0x05, 0x00, 0x5D, 0x08, 0x00, 0x01, 0x4E, 0xFC,
                                      0x04, 0xFF, 0xFF, 0xFF, 0xFF});
  auto got = Run(0xFC79);
  std::vector<Cmd> want = {{0x0C03, {}},
                           {0x0C14, {}},
                           {0xFC2E, {}},
                           {0xFC4C, {0x00, 0x5D, 0x08, 0x00, 0x01}},
                           {0xFC4E, {0xFF, 0xFF, 0xFF, 0xFF}}};
  EXPECT_EQ(Concat(want, DeviceManagerTail()), got);
}

TEST_F(BringupTest, UartSpeedsAndTheClockSource) {
  struct Case {
    UINT32 bps;
    std::vector<Cmd> want;  // before Read_Local_Name
    UINT32 baud_after;
  } cases[] = {
      {3000000, {{0xFC18, {0, 0, 0xC0, 0xC6, 0x2D, 0x00}}}, 3000000},
      {4000000, {{0xFC45, {0x01}}, {0xFC18, kSpeed4M}}, 4000000},
      {250000, {}, 0},  // not in the speed table: logged and cleared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    qre_appl_cfg.baud = c.bps;
    auto got = Run(0x0C14);
    std::vector<Cmd> want = Concat({{0x0C03, {}}}, c.want);
    want.push_back({0x0C14, {}});
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(want, std::vector<Cmd>(got.begin(), got.begin() + (long)want.size()));
    EXPECT_EQ(c.baud_after, qre_appl_cfg.baud);
    GKI_shutdown();
    hcitest::FreshStack();
    setenv("KSTD_ROOT", root_.c_str(), 1);
  }
}

// The stack task's own record decides, whatever the application task's state
// says at that moment: it may not have run since the report.
TEST_F(BringupTest, ResetWhileProfileLayerRunsSkipsTheChain) {
  qre_appl_cb.stack_dm_enabled = 1;
  qre_appl_cfg.baud = 921600;
  memcpy(qre_appl_cfg.local_bda, "\x01\x02\x03\x04\x05\x06", 6);
  auto got = Run(0xFC79);
  EXPECT_EQ(Concat({{0x0C03, {}}}, DeviceManagerTail()), got);
}

TEST_F(BringupTest, BuiltInImageWithoutPatchFile) {
  // No file anywhere: the download is skipped. The built-in image is
  // loaded when the download is started without a path.
  hcitest::RunOnTask<BTU_TASK>([&] {
    hcitest::StartTask(HCI_TASK, qre_hcisu_task, "HCI");
    GKI_wait(TASK_MBOX_0_EVT_MASK, 3000);
    btm_init();
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    static UINT8 result;
    result = 0xEE;
    ASSERT_EQ(1, BTA_PatchRam([](UINT8 s) { result = s; }, nullptr, 20, 0));
    std::vector<Cmd> got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (result == 0xEE && std::chrono::steady_clock::now() < until) {
      Packet p;
      while (fake_.WaitPacket(&p, 0))
        got.push_back({p.opcode(), std::vector<UINT8>(p.bytes.begin() + 3, p.bytes.end())});
      btu_handle_events(GKI_wait(0xFFFF, 10));
    }
    EXPECT_EQ(0, result);
    std::vector<UINT16> ops;
    for (const Cmd& c : got) ops.push_back(c.opcode);
    EXPECT_EQ((std::vector<UINT16>{0xFC2E, 0xFC4C, 0xFC4C, 0xFC4E}), ops);
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(139u, got[1].params.size());
    EXPECT_EQ(42u, got[2].params.size());
  });
}

}  // namespace
