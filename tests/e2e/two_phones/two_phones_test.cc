// Two phones, each this program's stack on its own bridge to one btvirt
// (see two_phones_e2e.sh): phone B makes itself discoverable and
// connectable and waits; phone A finds it by inquiry and reads its name,
// driving the device manager's API. Without the scenario's environment the
// tests are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "btm_int.h"
#include "hci_bringup.h"
#include "hci_test_env.h"
#include "kst_cfg.h"
#include "qre_main_api.h"
#include "trace_api.h"

namespace {

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};

bool inq_done;
tBTM_INQUIRY_CMPL inq_result;
int inq_results;
bool name_done;
tBTM_REMOTE_DEV_NAME name_result;

// Handles stack events until the condition holds or the time is up.
bool RunUntil(const std::function<bool()>& cond, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    btu_handle_events(GKI_wait(0xFFFF, 10));
  }
  return true;
}

// Boots this phone's stack on the scenario's UART and runs body on the
// stack task once the controller is up.
void Phone(const char* role, const char* addr, const std::function<void()>& body) {
  const char* uart = getenv("TWO_PHONES_UART");
  const char* root = getenv("TWO_PHONES_ROOT");
  const char* want = getenv("TWO_PHONES_ROLE");
  if (!uart || !root || !want || strcmp(want, role) != 0)
    GTEST_SKIP() << "runs inside two_phones_e2e.sh";
  hcitest::FreshStack();
  setenv("KSTD_ROOT", root, 1);
  kst_cfg_reset_boot_record();
  memcpy(qre_appl_cfg.local_bda, addr, 6);
  qre_appl_cfg.baud = 0;
  qre_appl_cb.appl_state = 0;
  hxr7745_prm_set_delays(0, 0);
  snprintf(qre_uart_name, sizeof qre_uart_name, "%s", uart);
  DispBtSnoopOpen();
  hcitest::RunOnTask<BTU_TASK>([&] {
    hcitest::StartTask(HCI_TASK, qre_hcisu_task, "HCI");
    GKI_wait(TASK_MBOX_0_EVT_MASK, 3000);  // the transport is open
    btm_init();
    BTM_DeviceReset(nullptr);
    ASSERT_TRUE(RunUntil([] { return BTM_IsDeviceUp() == TRUE; }, 10)) << "bring-up";
    body();
  });
  DispBtSnoopClose();
  GKI_shutdown();
}

TEST(TwoPhonesTest, PhoneBWaitsDiscoverable) {
  Phone("b", "\x00\xAA\x01\x00\x00\x42", [] {
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetLocalDeviceName("phone-b"));
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
    const char* done = getenv("TWO_PHONES_DONE");
    RunUntil([done] { return done && access(done, F_OK) == 0; }, 40);
  });
}

TEST(TwoPhonesTest, PhoneAFindsPhoneBAndReadsItsName) {
  Phone("a", "\x00\xAA\x01\x00\x00\x41", [] {
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_GENERAL_INQUIRY;
    parms.duration = 4;
    parms.max_resps = 1;  // the host cancels at the first answer
    inq_done = false;
    inq_results = 0;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(
                                   &parms, [](tBTM_INQ_INFO*, const UINT8*) { inq_results++; },
                                   [](void* p) {
                                     inq_result = *(tBTM_INQUIRY_CMPL*)p;
                                     inq_done = true;
                                   }));
    ASSERT_TRUE(RunUntil([] { return inq_done; }, 15)) << "inquiry";
    EXPECT_EQ(BTM_SUCCESS, inq_result.status);
    EXPECT_EQ(1, inq_result.num_resp);
    EXPECT_EQ(1, inq_results);
    tBTM_INQ_INFO* b = BTM_InqDbRead(kPhoneB);
    ASSERT_NE(nullptr, b) << "phone B not found";
    EXPECT_TRUE(b->clock_offset & 0x8000);
    printf("found phone B: class %02X%02X%02X rssi %d eir complete %d\n", b->dev_class[0],
           b->dev_class[1], b->dev_class[2], b->rssi, b->eir_complete_list);

    name_done = false;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(kPhoneB, [](void* p) {
                name_result = *(tBTM_REMOTE_DEV_NAME*)p;
                name_done = true;
              }));
    ASSERT_TRUE(RunUntil([] { return name_done; }, 15)) << "name";
    EXPECT_EQ(BTM_SUCCESS, name_result.status);
    EXPECT_GT(name_result.length, 0);
    printf("phone B's name: %s\n", (const char*)name_result.remote_bd_name);
  });
}

}  // namespace
