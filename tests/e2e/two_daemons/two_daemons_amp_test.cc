// A file transfer channel on the AMP between phone B, a real daemon whose
// framework (this program in role b) enables the file transfer server and
// allows each access, and phone A, this program's own stack (role a), each
// with its own scripted WLAN driver, the two drivers joined. A opens the
// channel as AMP-only, so its manager talks A2MP to B's and a physical link
// comes up; then a Get and a Put are checked on the AMP, a large Put runs
// while the channel moves to BR/EDR, a Get and a Put are checked there and
// on the AMP again after a move back; B's radio driver is then killed and
// the channel, allowed on BR/EDR, goes back there; the channel closes and
// the physical link is down. With TWO_DAEMONS_AMP_CASE=wrong_key the radios
// disagree on the key: the AMP-only channel is refused and B still answers
// on BR/EDR. With lost_amp_only B's driver is killed under the AMP-only
// channel: the channel is released and B still answers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>

#include "amp_api.h"
#include "amp_int.h"
#include "btm_api.h"
#include "btm_int.h"
#include "dtun_api.h"
#include "kst_client_op.h"
#include "kst_if_api.h"
#include "obx_test_profile.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_daemons_obx_client.h"
#include "two_phones_harness.h"

UINT8 HCISU_AmpInit(void);
UINT8 L2CA_SetTraceLevel(UINT8 new_level);

namespace {

using kstc::Bytes;
using two_daemons::obx_client;
using two_daemons::obx_get;
using two_daemons::obx_request;
using two_daemons::obx_until;

// ---- Phone B's framework ----

constexpr uint16_t kSetName = 13, kSetMode = 12;

void Framework(kstc::Connection& dtun, kstc::Connection& ftps, int* accesses) {
  kstc::Frame f;
  if (dtun.read_frame(&f, 20) == 1) {
    kstc::Signal s;
    if (kstc::decode_signal(f, &s)) {
      printf("B: %s\n", kstc::format_signal(s).c_str());
      kstc::answer_pairing(dtun, s, {true, "", 0});
    }
  }
  if (ftps.read_frame(&f, 20) == 1) {
    kstc::FtpsAccess a;
    if (kstc::ftps_decode_access(f, &a)) {
      (*accesses)++;
      kstc::ftps_answer(ftps, a.oper, true);
    }
  }
  fflush(stdout);
}

TEST(TwoDaemonsAmp, PhoneBsFrameworkAllows) {
  if (two_daemons::role() != "b") GTEST_SKIP() << "phone B's framework";
  kstc::Connection dtun, ftps;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(kSetName, {'P', 'h', 'o', 'n', 'e', ' ', 'B', 0}));
  ASSERT_TRUE(dtun.call_method(kSetMode, {2}));
  ASSERT_TRUE(ftps.open());
  ASSERT_EQ(ftps.register_subsystem(kstc::kSubsysFtps), 0);
  ASSERT_TRUE(ftps.send_frame(kstc::kFtpsEnable, kstc::kSubsysFtps, {}));
  kstc::Frame f;
  ASSERT_EQ(ftps.read_frame(&f, 5000), 1);
  ASSERT_EQ(f.msg_id, kstc::kFtpsEnableEvt);
  two_daemons::mark_ready("visible");
  int accesses = 0;
  const std::string done = two_daemons::root() + "/../a.done";
  for (int64_t end = kstc::now_ms() + 150000; kstc::now_ms() < end;) {
    Framework(dtun, ftps, &accesses);
    if (access(done.c_str(), F_OK) == 0) break;
  }
  const std::string amp_case = two_daemons::env("TWO_DAEMONS_AMP_CASE");
  if (amp_case == "wrong_key")
    EXPECT_EQ(accesses, 0);  // A's channel never opened
  else if (amp_case == "lost_amp_only")
    EXPECT_GE(accesses, 2);  // a get and a put on the AMP
  else
    EXPECT_GE(accesses, 6);  // a get and a put on each controller
}

// ---- Phone A's OBEX client over the AMP ----

const UINT8 kFtpTarget[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                              0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
const tAMP_UUID kObexUuid = {2, {0x0008}};
constexpr UINT16 kAttrObexL2capPsm = 0x0200;
constexpr UINT8 kServiceId = 40;

// B's file transfer PSM, from its service record.
UINT16 FtpPsm(const BD_ADDR peer) {
  tSDP_DISC_REC* rec = two_daemons::ftp_record(peer, kAttrObexL2capPsm);
  tSDP_DISC_ATTR* at = rec ? SDP_FindAttributeInRec(rec, kAttrObexL2capPsm) : nullptr;
  return at ? at->attr_value.u16 : 0;
}

UINT8 Put(const char* name, const std::string& body) {
  BT_HDR* put = OBX_HdrInit(obx_client.handle, 1000);
  OBX_AddUtf8NameHdr(put, (const UINT8*)name);
  OBX_AddLengthHdr(put, (UINT32)body.size());
  OBX_AddBodyHdr(put, (const UINT8*)body.data(), (UINT16)body.size(), TRUE);
  return obx_request([&] { return OBX_PutReq(obx_client.handle, TRUE, put); }, OBX_PUT_RSP_EVT);
}

// A Get of B's file and a Put of one named after the controller, checked.
void Exchange(const BD_ADDR peer, UINT8 want_ctrlr, const char* where) {
  ASSERT_EQ(AMP_GetCtrlrUsedForConn(peer, &kObexUuid), want_ctrlr) << where;
  EXPECT_EQ(obx_get("from_b.txt", nullptr), std::string(600, 'b') + "\n") << where;
  const std::string name = std::string("on_") + where + ".txt";
  EXPECT_EQ(Put(name.c_str(), std::string(700, where[0]) + "\n"), OBX_RSP_OK) << where;
  ASSERT_EQ(AMP_GetCtrlrUsedForConn(peer, &kObexUuid), want_ctrlr) << where;
  printf("A: get and put on %s\n", where);
  fflush(stdout);
}

// A file beside phone A's root, for the scenario script.
void Note(const std::string& name, const std::vector<UINT8>& bytes) {
  std::ofstream(two_daemons::env("TWO_PHONES_ROOT") + "/../" + name, std::ios::binary)
      .write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

bool MovedTo(const BD_ADDR peer, UINT8 ctrlr) {
  return obx_until(
      [&] {
        for (const auto& ll : amp_cb.llcb)
          if (ll.in_use && ll.state == LOG_LINK_MOVING) return false;
        return AMP_GetCtrlrUsedForConn(peer, &kObexUuid) == ctrlr;
      },
      30);
}

TEST(TwoDaemonsAmp, PhoneAMovesItsChannel) {
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\xA1",
      [] {
        obxprof::client = &obx_client;
        AMP_SetTraceLevel(5);
        L2CA_SetTraceLevel(5);
        ASSERT_TRUE(HCISU_AmpInit()) << "no AMP transport";
        ASSERT_TRUE(
            obx_until([] { return amp_cb.lc.in_use && amp_cb.lc.hci_info.amp_status != 0; }, 20))
            << "the local AMP controller never came";
        const BD_ADDR kCandidates[2] = {{0x00, 0xAA, 0x01, 0x00, 0x00, 0x42},
                                        {0x00, 0xAA, 0x01, 0x01, 0x00, 0x42}};
        UINT16 psm = 0;
        const UINT8* peer = nullptr;
        for (const auto& c : kCandidates) {
          if ((psm = FtpPsm(c)) != 0) {
            peer = c;
            break;
          }
        }
        ASSERT_NE(psm, 0) << "no file transfer record with a PSM";
        printf("A: file transfer on PSM 0x%04x\n", psm);
        const UINT16 ftp_psm = psm;
        // B's server wants an authenticated key: pair for it first, since
        // a new link key takes the AMP keys and their link with it.
        ASSERT_EQ(BTM_SecBond(peer, 0, nullptr, nullptr), BTM_CMD_STARTED);
        ASSERT_TRUE(obx_until(
            [&] {
              UINT8 f = 0;
              return BTM_GetSecurityFlags(peer, &f) && (f & BTM_SEC_LINK_KEY_AUTHED);
            },
            30))
            << "no authenticated link key";
        ASSERT_TRUE(obx_until([] { return btm_cb.pairing_state == BTM_PAIR_STATE_IDLE; }, 30))
            << "the bonding never ended";
        ASSERT_EQ(OBX_SUCCESS,
                  OBX_AllocSession(nullptr, 0, &psm, obxprof::ClientCback, &obx_client.handle));
        twophones::OpenL2capService("ftp", kServiceId, psm);
        ASSERT_TRUE(AMP_SetNextConnCriteria(peer, &kObexUuid, AMP_USE_AMP_ONLY));
        BT_HDR* c = OBX_HdrInit(0, 255);
        OBX_AddTargetHdr(c, kFtpTarget, sizeof kFtpTarget);
        ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(peer, 1000, FALSE, 0, obx_client.handle, c));
        ASSERT_TRUE(obx_until([] { return obx_client.connected || obx_client.closed; }, 60))
            << "no connect";
        if (two_daemons::env("TWO_DAEMONS_AMP_CASE") == "wrong_key") {
          ASSERT_FALSE(obx_client.connected) << "an AMP-only channel without a physical link";
          // The refused link may still be on its way down.
          EXPECT_TRUE(obx_until([] { return amp_cb.lc.pl.state == AMP_PL_ST_IDLE; }, 30))
              << "the physical link stayed in state " << (int)amp_cb.lc.pl.state;
          printf("A: AMP-only channel refused\n");
          fflush(stdout);
          // B still serves: its service record answers on BR/EDR.
          EXPECT_EQ(FtpPsm(peer), ftp_psm) << "B no longer answers";
          printf("A: B answers after the refusal\n");
          return;
        }
        ASSERT_TRUE(obx_client.connected)
            << "connect code 0x" << std::hex << (int)obx_client.connect_code;
        printf("A: connected\n");
        Exchange(peer, AMP_CTRLR_ID_LOCAL_AMP, "amp");
        if (two_daemons::env("TWO_DAEMONS_AMP_CASE") == "lost_amp_only") {
          // B's radio goes away under a channel that may use nothing but
          // the AMP: the channel is released, and B still answers.
          Note("a.kill_driver_b", {});
          EXPECT_TRUE(obx_until([] { return obx_client.closed; }, 60)) << "the channel stayed";
          printf("A: AMP-only channel released\n");
          EXPECT_EQ(FtpPsm(peer), ftp_psm) << "B no longer answers";
          printf("A: B answers after the loss\n");
          return;
        }

        // A large Put moved to BR/EDR while it runs: every byte arrives.
        const std::vector<UINT8> big = obxprof::Object(53, 1u << 20);
        Note("a.big", big);
        obxprof::StartPut(big);
        ASSERT_TRUE(
            obx_until([] { return obx_client.put_off >= 64 * 1024 || obx_client.put_done; }, 60));
        ASSERT_FALSE(obx_client.put_done) << "the put ended before the move";
        const size_t move_from = obx_client.put_off;
        ASSERT_TRUE(AMP_ChangeConnCriteria(peer, &kObexUuid, AMP_USE_AMP_NEVER));
        ASSERT_TRUE(MovedTo(peer, AMP_CTRLR_ID_BR_EDR)) << "no move to BR/EDR";
        const size_t moved_at = obx_client.put_off;
        EXPECT_FALSE(obx_client.put_done) << "the move ended after the put";
        ASSERT_TRUE(obx_until([] { return obx_client.put_done || obx_client.closed; }, 180));
        EXPECT_EQ(obx_client.put_code, OBX_RSP_OK);
        EXPECT_EQ(obx_client.put_off, big.size());
        printf("A: large put of %zu bytes, moved between %zu and %zu\n", big.size(), move_from,
               moved_at);
        Exchange(peer, AMP_CTRLR_ID_BR_EDR, "bredr");

        ASSERT_TRUE(AMP_ChangeConnCriteria(peer, &kObexUuid, 5));
        ASSERT_TRUE(MovedTo(peer, AMP_CTRLR_ID_LOCAL_AMP)) << "no move back to the AMP";
        // B switches by traffic; an AMP-only channel refuses its moves.
        ASSERT_TRUE(AMP_ChangeConnCriteria(peer, &kObexUuid, AMP_USE_AMP_ONLY));
        Exchange(peer, AMP_CTRLR_ID_LOCAL_AMP, "again");

        // B's radio driver goes away under the channel: allowed on BR/EDR,
        // the channel goes back there and carries on.
        ASSERT_TRUE(AMP_ChangeConnCriteria(peer, &kObexUuid, AMP_USE_AMP_PREFERABLY));
        Note("a.kill_driver_b", {});
        ASSERT_TRUE(MovedTo(peer, AMP_CTRLR_ID_BR_EDR)) << "the channel did not come back";
        Exchange(peer, AMP_CTRLR_ID_BR_EDR, "lost");

        obx_request([] { return OBX_DisconnectReq(obx_client.handle, nullptr); },
                    OBX_DISCONNECT_RSP_EVT);
        obx_until([] { return obx_client.closed; }, 10);
        printf("A: disconnected\n");
        // The physical link is held a while after its last channel.
        EXPECT_TRUE(obx_until([] { return amp_cb.lc.pl.state == AMP_PL_ST_IDLE; }, 40))
            << "the physical link stayed up";
        printf("A: physical link down\n");
      },
      [] {
        sdp_init();
        amp_init();
        RFCOMM_Init();
        OBX_Init();
        twophones::AcceptPairing("A");
      });
}

}  // namespace
