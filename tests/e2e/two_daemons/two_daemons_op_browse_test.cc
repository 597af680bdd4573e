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
#include "two_phones_harness.h"

void amp_init(void);

namespace {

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

bool Until(const std::function<bool()>& cond, int seconds) {
  return twophones::RunUntil(
      [&] {
        obxprof::Drive();
        return cond();
      },
      seconds);
}

bool search_done;
UINT16 search_status;
void SearchDone(UINT16 status) {
  search_status = status;
  search_done = true;
}

// B's file transfer channel, from its service record.
UINT8 FtpChannel(const BD_ADDR peer) {
  static union {
    tSDP_DISC_DB db;
    UINT8 mem[4000];
  } area;
  tSDP_DISC_DB* db = &area.db;
  tSDP_UUID_VALUE uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = 0x1106;
  UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST};
  if (!SDP_InitDiscoveryDb(db, sizeof area, 1, &uuid, 2, attrs)) return 0;
  search_done = false;
  BD_ADDR a;
  memcpy(a, peer, BD_ADDR_LEN);
  if (!SDP_ServiceSearchAttributeRequest(a, db, SearchDone)) return 0;
  if (!Until([] { return search_done; }, 30) || search_status != SDP_SUCCESS) return 0;
  tSDP_DISC_REC* rec = SDP_FindServiceInDb(db, 0x1106, nullptr);
  tSDP_PROTO_ELEMENT pe{};
  if (!rec || !SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe) || !pe.num_params)
    return 0;
  return (UINT8)pe.params[0];
}

obxprof::Client client;

UINT8 Request(const std::function<tOBX_STATUS()>& send, UINT8 evt) {
  client.last_evt = 0;
  EXPECT_EQ(send(), OBX_SUCCESS);
  EXPECT_TRUE(Until([&] { return client.last_evt == evt || client.closed; }, 20));
  return client.last_code;
}

std::string Get(const char* name, const char* type) {
  client.got.clear();
  client.get_done = false;
  BT_HDR* p = OBX_HdrInit(client.handle, 255);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  if (type) OBX_AddTypeHdr(p, type);
  EXPECT_EQ(OBX_GetReq(client.handle, TRUE, p), OBX_SUCCESS);
  EXPECT_TRUE(Until([] { return client.get_done || client.closed; }, 30));
  EXPECT_EQ(client.get_code, OBX_RSP_OK) << (name ? name : "(no name)");
  return std::string(client.got.begin(), client.got.end());
}

UINT8 SetPath(const char* name, UINT8 flags) {
  BT_HDR* p = OBX_HdrInit(client.handle, 255);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  return Request([&] { return OBX_SetPathReq(client.handle, flags, p); }, OBX_SETPATH_RSP_EVT);
}

void Keep(const char* file, const std::string& text) {
  std::ofstream(std::string(getenv("TWO_PHONES_ROOT")) + "/" + file) << text;
}

TEST(TwoDaemonsBrowse, PhoneABrowses) {
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\xA1",
      [] {
        obxprof::client = &client;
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
        ASSERT_EQ(OBX_SUCCESS,
                  OBX_AllocSession(nullptr, scn, nullptr, obxprof::ClientCback, &client.handle));
        BT_HDR* c = OBX_HdrInit(0, 255);
        OBX_AddTargetHdr(c, kFtpTarget, sizeof kFtpTarget);
        ASSERT_EQ(OBX_SUCCESS, OBX_CreateSession(peer, 1000, FALSE, 0, client.handle, c));
        ASSERT_TRUE(Until([] { return client.connected || client.closed; }, 60)) << "no connect";
        ASSERT_TRUE(client.connected) << "connect code 0x" << std::hex << (int)client.connect_code;
        printf("A: connected\n");
        Keep("root.xml", Get(nullptr, "x-obex/folder-listing"));
        EXPECT_EQ(SetPath("docs", OBX_SPF_NO_CREATE), OBX_RSP_OK);
        Keep("docs.xml", Get(nullptr, "x-obex/folder-listing"));
        EXPECT_EQ(Get("a&b.txt", nullptr), "from phone B\n");
        BT_HDR* put = OBX_HdrInit(client.handle, 255);
        const char body[] = "from phone A\n";
        OBX_AddUtf8NameHdr(put, (const UINT8*)"up.txt");
        OBX_AddLengthHdr(put, sizeof body - 1);
        OBX_AddBodyHdr(put, (const UINT8*)body, sizeof body - 1, TRUE);
        EXPECT_EQ(Request([&] { return OBX_PutReq(client.handle, TRUE, put); }, OBX_PUT_RSP_EVT),
                  OBX_RSP_OK);
        EXPECT_EQ(SetPath(nullptr, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE), OBX_RSP_OK);
        EXPECT_EQ(SetPath(nullptr, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE), OBX_RSP_NOT_FOUND);
        Request([] { return OBX_DisconnectReq(client.handle, nullptr); }, OBX_DISCONNECT_RSP_EVT);
        Until([] { return client.closed; }, 10);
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
