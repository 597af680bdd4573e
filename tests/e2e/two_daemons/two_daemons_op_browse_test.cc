// A peer browses phone B's file transfer root. Phone B is a real daemon
// whose framework (this program in role b, through kst-client's library)
// enables the file transfer server and allows each access; phone A is this
// program's own stack (role a) as the OBEX client: it lists the root and a
// folder, reads and writes a file and goes back up, and keeps the listings for the
// script to check with xmllint.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>

#include "btm_api.h"
#include "dtun_api.h"
#include "kst_client_op.h"
#include "kst_if_api.h"
#include "obx_test_profile.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_daemons_ftps_user.h"
#include "two_daemons_obx_client.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

using two_daemons::obx_client;
using two_daemons::obx_get;
using two_daemons::obx_request;
using two_daemons::obx_until;

// ---- Phone B's framework ----

TEST(TwoDaemonsBrowse, PhoneBsFrameworkAllows) {
  if (two_daemons::role() != "b") GTEST_SKIP() << "phone B's framework";
  int accesses = 0;
  two_daemons::serve_ftps_allowing_all(&accesses);
  EXPECT_GE(accesses, 5);  // two listings, a folder change, a get, a put
}

// ---- Phone A's OBEX client ----

const UINT8 kFtpTarget[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                              0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
constexpr UINT8 kServiceId = 40;

// B's file transfer channel, from its service record.
UINT8 FtpChannel(const BD_ADDR peer) {
  tSDP_DISC_REC* rec = two_daemons::ftp_record(peer, ATTR_ID_PROTOCOL_DESC_LIST);
  tSDP_PROTO_ELEMENT pe{};
  if (!rec || !SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe) || !pe.num_params)
    return 0;
  return (UINT8)pe.params[0];
}

UINT8 SetPath(const char* name, UINT8 flags) {
  BT_HDR* p = OBX_HdrInit(obx_client.handle, 255);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  return obx_request([&] { return OBX_SetPathReq(obx_client.handle, flags, p); },
                     OBX_SETPATH_RSP_EVT);
}

void Keep(const char* file, const std::string& text) {
  std::ofstream(std::string(getenv("TWO_PHONES_ROOT")) + "/" + file) << text;
}

TEST(TwoDaemonsBrowse, PhoneABrowses) {
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\xA1",
      [] {
        obxprof::client = &obx_client;
        // The emulator names its controllers in the order they came.
        const BD_ADDR kCandidates[2] = {{0x00, 0xAA, 0x01, 0x00, 0x00, 0x42},
                                        {0x00, 0xAA, 0x01, 0x01, 0x00, 0x42}};
        UINT8 scn = 0;
        const UINT8* peer = nullptr;
        for (const auto& c : kCandidates) {
          if ((scn = FtpChannel(c)) != 0) {
            peer = c;
            break;
          }
        }
        ASSERT_NE(scn, 0) << "no file transfer record";
        printf("A: file transfer on channel %u\n", scn);
        twophones::OpenRfcommService("ftp", kServiceId, scn);
        ASSERT_EQ(OBX_SUCCESS, OBX_AllocSession(nullptr, scn, nullptr, obxprof::ClientCback,
                                                &obx_client.handle));
        BT_HDR* c = OBX_HdrInit(0, 255);
        OBX_AddTargetHdr(c, kFtpTarget, sizeof kFtpTarget);
        ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(peer, 1000, FALSE, 0, obx_client.handle, c));
        ASSERT_TRUE(obx_until([] { return obx_client.connected || obx_client.closed; }, 60))
            << "no connect";
        ASSERT_TRUE(obx_client.connected)
            << "connect code 0x" << std::hex << (int)obx_client.connect_code;
        printf("A: connected\n");
        Keep("root.xml", obx_get(nullptr, "x-obex/folder-listing"));
        EXPECT_EQ(SetPath("docs", OBX_SPF_NO_CREATE), OBX_RSP_OK);
        Keep("docs.xml", obx_get(nullptr, "x-obex/folder-listing"));
        EXPECT_EQ(obx_get("a&b.txt", nullptr), "from phone B\n");
        BT_HDR* put = OBX_HdrInit(obx_client.handle, 255);
        const char body[] = "from phone A\n";
        OBX_AddUtf8NameHdr(put, (const UINT8*)"up.txt");
        OBX_AddLengthHdr(put, sizeof body - 1);
        OBX_AddBodyHdr(put, (const UINT8*)body, sizeof body - 1, TRUE);
        EXPECT_EQ(
            obx_request([&] { return OBX_PutReq(obx_client.handle, TRUE, put); }, OBX_PUT_RSP_EVT),
            OBX_RSP_OK);
        EXPECT_EQ(SetPath(nullptr, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE), OBX_RSP_OK);
        EXPECT_EQ(SetPath(nullptr, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE), OBX_RSP_NOT_FOUND);
        obx_request([] { return OBX_DisconnectReq(obx_client.handle, nullptr); },
                    OBX_DISCONNECT_RSP_EVT);
        obx_until([] { return obx_client.closed; }, 10);
        printf("A: browsed and disconnected\n");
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
