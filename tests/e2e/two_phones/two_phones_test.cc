// Two phones, each this program's stack on its own bridge to one btvirt
// (see two_phones_e2e.sh): phone B makes itself discoverable and
// connectable and waits; phone A finds it by inquiry and reads its name,
// driving the device manager's API. Without the scenario's environment the
// tests are skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include "btm_int.h"
#include "kst_cfg.h"
#include "l2c_api.h"
#include "two_phones_harness.h"

namespace {

using twophones::Phone;
using twophones::RunUntil;

// Has to equal the address phone B's test passes to Phone: the inquiry lookup, the paging and the
// link checks all go by it.
const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};

// Results live at file scope because the callbacks are lambdas without captures.
bool inq_done;
tBTM_INQUIRY_CMPL inq_result;
int inq_results;
bool name_done;
tBTM_REMOTE_DEV_NAME name_result;

TEST(TwoPhonesTest, PhoneBWaitsDiscoverable) {
  Phone("b", "\x00\xAA\x01\x00\x00\x42", [] {
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetLocalDeviceName("phone-b"));
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
    const char* done = getenv("TWO_PHONES_DONE");
    // The result is ignored: B stays reachable until the script's done file appears, and running
    // out of time doesn't fail the test. With no file named it serves the full 40 seconds.
    RunUntil([done] { return done && access(done, F_OK) == 0; }, 40);
  });
}

// The stages build on one another: the inquiry puts B in the database, the name request follows,
// and the L2CAP connection brings up the ACL link that the role switch, sniff mode and final
// disconnect work on.
TEST(TwoPhonesTest, PhoneAFindsPhoneBAndReadsItsName) {
  Phone("a", "\x00\xAA\x01\x00\x00\x41", [] {
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_GENERAL_INQUIRY;
    parms.duration = 4;
    parms.max_resps = 1;  // the host cancels at the first answer
    // The inquiry filter address the phone's settings name, when set.
    if (kst_cfg_getBDAFilterCond(parms.filter_cond)) {
      // The call above has written the address into parms; the type must be set with it and
      // otherwise stays zero.
      parms.filter_cond_type = BTM_FILTER_COND_BD_ADDR;
      printf("inquiry filtered to %02X:%02X:%02X:%02X:%02X:%02X\n", parms.filter_cond[0],
             parms.filter_cond[1], parms.filter_cond[2], parms.filter_cond[3], parms.filter_cond[4],
             parms.filter_cond[5]);
    }
    inq_done = false;
    inq_results = 0;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(
                                   &parms, [](tBTM_INQ_INFO*, const UINT8*) { inq_results++; },
                                   [](void* p) {
                                     // Copied by value, so the test can read it after the callback
                                     // has returned; the flag that ends the wait goes up last.
                                     inq_result = *(tBTM_INQUIRY_CMPL*)p;
                                     inq_done = true;
                                   }));
    ASSERT_TRUE(RunUntil([] { return inq_done; }, 15)) << "inquiry";
    EXPECT_EQ(BTM_SUCCESS, inq_result.status);
    // With max_resps at 1, both the summary and the count of result callbacks must be exactly one.
    EXPECT_EQ(1, inq_result.num_resp);
    EXPECT_EQ(1, inq_results);
    tBTM_INQ_INFO* b = BTM_InqDbRead(kPhoneB);
    ASSERT_NE(nullptr, b) << "phone B not found";
    EXPECT_TRUE(b->clock_offset & 0x8000);
    printf("found phone B: class %02X%02X%02X rssi %d eir complete %d\n", b->dev_class[0],
           b->dev_class[1], b->dev_class[2], b->rssi, b->eir_complete_list);

    // Cleared before the request, so that a completion can't be wiped out by a late reset.
    name_done = false;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(kPhoneB, [](void* p) {
                name_result = *(tBTM_REMOTE_DEV_NAME*)p;
                name_done = true;
              }));
    ASSERT_TRUE(RunUntil([] { return name_done; }, 15)) << "name";
    EXPECT_EQ(BTM_SUCCESS, name_result.status);
    EXPECT_GT(name_result.length, 0);
    printf("phone B's name: %s\n", (const char*)name_result.remote_bd_name);

    // An L2CAP channel pages phone B: the ACL link comes up.
    static tL2CAP_APPL_INFO reg{};
    // The table is static and so outlives this body, as L2CAP is given its address.
    reg.pL2CA_ConfigInd_Cb = [](UINT16, tL2CAP_CFG_INFO*) {};
    reg.pL2CA_ConfigCfm_Cb = [](UINT16, tL2CAP_CFG_INFO*) {};
    // The receiver owns the buffer and must free it, or the pool runs dry.
    reg.pL2CA_DataInd_Cb = [](UINT16, BT_HDR* p) { GKI_freebuf(p); };
    reg.pL2CA_DisconnectInd_Cb = [](UINT16, BOOLEAN) {};
    reg.pL2CA_ConnectCfm_Cb = [](UINT16, UINT16) {};
    UINT16 psm = L2CA_Register(0x1001, &reg);
    ASSERT_NE(0, psm);
    twophones::OpenL2capService("two-phones", 50, psm);  // the PSM the registration stands for
    // A writable copy, since kPhoneB is const and the connect call takes a plain BD_ADDR.
    BD_ADDR peer;
    memcpy(peer, kPhoneB, BD_ADDR_LEN);
    // Zero means that no channel was allocated. The wait below is for the ACL link alone; whether
    // the channel itself gets configured doesn't matter here.
    ASSERT_NE(0, L2CA_ConnectReq(psm, peer));
    ASSERT_TRUE(RunUntil([] { return BTM_GetNumAclLinks() == 1; }, 15)) << "ACL link";
    UINT8 role = 0xFF;
    BTM_GetRole(kPhoneB, &role);
    printf("ACL up: handle 0x%04x role %u packet types 0x%04x max payload %u\n",
           BTM_GetHCIConnHandle(kPhoneB), role, BTM_ReadPacketTypes(kPhoneB),
           btm_get_max_packet_size(kPhoneB));
    EXPECT_NE(0, BTM_ReadPacketTypes(kPhoneB));

    // Role switch: the outcome is whatever the emulator answers.
    static bool sw_done;
    static tBTM_ROLE_SWITCH_CMPL sw;
    sw_done = false;
    btm_cb.devcb.local_features[0] |= 0x20;
    // Asks for the opposite of the current role: 1 (slave) requests master, 0 (master) requests
    // slave.
    tBTM_STATUS st = BTM_SwitchRole(kPhoneB, role ? BTM_ROLE_MASTER : BTM_ROLE_SLAVE, [](void* p) {
      sw = *(tBTM_ROLE_SWITCH_CMPL*)p;
      sw_done = true;
    });
    // Waits only if the switch started, as otherwise no completion may come and the full 10
    // seconds would pass.
    if (st == BTM_CMD_STARTED) RunUntil([] { return sw_done; }, 10);
    BTM_GetRole(kPhoneB, &role);
    printf("role switch: start %u, done %d, HCI status 0x%02x, role now %u\n", st, sw_done,
           sw.hci_status, role);

    // Sniff through the power manager.
    UINT8 pm_id = 0;
    // The id written here names this test as the requester in BTM_SetPowerMode.
    ASSERT_EQ(BTM_SUCCESS, BTM_PmRegister(BTM_PM_REG_SET, &pm_id, nullptr));
    tBTM_PM_PWR_MD sniff{};
    sniff.max = 800;
    sniff.min = 400;
    sniff.attempt = 4;
    sniff.timeout = 1;
    sniff.mode = BTM_PM_MD_SNIFF;
    st = BTM_SetPowerMode(pm_id, kPhoneB, &sniff);
    UINT8 mode = 0xFF;
    // The mode is compared only after a successful read. The result is ignored, so a link that
    // never enters sniff costs 2 seconds and shows up in the printed mode, not as a failure.
    RunUntil([&mode] { return BTM_ReadPowerMode(kPhoneB, &mode) == BTM_SUCCESS && mode == 2; }, 2);
    printf("sniff: start %u, mode now %u\n", st, mode);

    // Success means the disconnect was requested; the link is gone only once the wait below has
    // handled the controller's event, and the reason is read after that.
    ASSERT_EQ(BTM_SUCCESS, btm_remove_acl(kPhoneB));
    ASSERT_TRUE(RunUntil([] { return !BTM_IsAclConnectionUp(kPhoneB); }, 10)) << "disconnect";
    printf("ACL down: reason 0x%02x\n", btm_get_acl_disc_reason_code());
  });
}

}  // namespace
