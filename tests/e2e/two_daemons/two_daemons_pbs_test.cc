// A phonebook pull over btvirt. Phone A is the real daemon with its
// phonebook server on a fixture contacts database, driven by its framework
// client, who starts the server, allows every request and answers pairing
// as a user would. Phone B is a car kit scripted on this program's own
// stack: it finds A, looks up the phonebook service, pairs, and pulls the
// whole phonebook, a listing, one entry and a missed-call history.
// Each phone runs only when the room names its role.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "btm_api.h"
#include "dtun_api.h"
#include "gap_api.h"
#include "kst_client_pbs.h"
#include "kst_if_api.h"
#include "obx_api.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

// Both phones answer pairing with this one value, A through answer_pairing and B through
// AcceptPairing.
const char kPin[] = "4711";
const UINT8 kTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                           0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// ---- Phone A's framework client ----

void answer_pairing(kstc::Connection& dtun) {
  kstc::Signal s;
  // Drains what is queued and returns at the first read that yields no signal, so the serving loop
  // can call it on every pass without stalling.
  while (dtun.read_signal(&s, 10) == 1) {
    // The user lets the car kit use the service this once.
    kstc::answer_pairing(dtun, s, {true, kPin, 1});
  }
}

TEST(TwoDaemonsPbs, PhoneAServes) {
  if (two_daemons::role() != "a") GTEST_SKIP() << "not phone A";
  kstc::Connection dtun, pbs;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  // The subsystem is there once the profile modules are up.
  int reg = -1;
  // Each try starts on a fresh connection. With 100 ms of sleep after a failure, 100 tries give
  // the daemon at least ten seconds.
  for (int i = 0; i < 100 && reg != 0; i++) {
    pbs.close();
    if (pbs.open()) reg = pbs.register_subsystem(kstc::kSubsysPbs);
    if (reg != 0) usleep(100000);
  }
  ASSERT_EQ(reg, 0);
  ASSERT_TRUE(kstc::pbs_enable(pbs, 5000));
  // Phone B waits for a.pbs before its inquiry, so this must come after the server is enabled.
  two_daemons::mark_ready("pbs");
  // Serve until the car kit is done, allowing every request.
  std::vector<kstc::PbsAccess> seen;
  int64_t end = kstc::now_ms() + 90000;
  std::string b_done = two_daemons::root() + "/../b/pulled";
  bool closed = false;
  // Both connections need attention in turn: pairing questions come on dtun while access requests
  // come on pbs. The loop ends at the close event or after 90 seconds.
  while (!closed && kstc::now_ms() < end) {
    answer_pairing(dtun);
    kstc::Frame f;
    if (pbs.read_frame(&f, 20) != 1) continue;
    if (f.msg_id == kstc::kPbsAccessEvt) {
      kstc::PbsAccess a;
      ASSERT_TRUE(kstc::pbs_parse_access(f.params, &a));
      printf("phone a: access %u %s from %s\n", a.oper, a.path.c_str(), a.addr.c_str());
      fflush(stdout);
      seen.push_back(a);
      pbs.send_frame(kstc::kPbsAccessRsp, kstc::kSubsysPbs, kstc::pbs_access_rsp(a, 1));
    } else if (f.msg_id == kstc::kPbsCloseEvt) {
      closed = true;
    }
  }
  EXPECT_TRUE(closed) << "the car kit never left";
  std::vector<std::string> paths;
  for (const auto& a : seen) paths.push_back(std::to_string(a.oper) + " " + a.path);
  // One entry for each step of PhoneBPulls, in its order: the whole phonebook, two folder changes,
  // the listing, the entry, the missed calls. The listing was asked for with an empty name and
  // shows up as the current folder, /telecom/pb.
  EXPECT_EQ(paths, (std::vector<std::string>{"1 /telecom/pb.vcf", "2 /telecom", "2 /telecom/pb",
                                             "3 /telecom/pb", "4 /telecom/pb/2.vcf",
                                             "1 /telecom/mch.vcf"}));
  two_daemons::mark_ready("done");
}

// ---- Phone B, the car kit ----

struct CarKit {
  BD_ADDR peer{};
  bool found = false, inquiry_done = false;
  // The result is a UINT16 and so never negative once stored here; -1 therefore means that the
  // search has not ended.
  int sdp_result = -1;
  UINT8 scn = 0;
  tOBX_HANDLE h = 0;
  // Response codes in order of arrival. Requests are matched to answers by position, so a request
  // clears this or notes its size first.
  std::vector<UINT8> codes;
  std::string body;
  std::vector<UINT8> params;
  bool closed = false;
};
// Global because the stack's callbacks are plain functions that get no pointer to the test's own
// state.
CarKit kit;

void InqResult(tBTM_INQ_INFO* p, const UINT8*) {
  // The first device to answer is kept; later results, repeats included, are ignored.
  if (kit.found) return;
  memcpy(kit.peer, p->remote_bd_addr, BD_ADDR_LEN);
  kit.found = true;
}
void InqDone(void*) {
  kit.inquiry_done = true;
}

// Records the client's events in kit, where the waiting predicates see them. Body pieces are
// appended, since a long object comes in several packets, while the application parameters are
// replaced by the latest. The header pointers refer into p, so their bytes are copied before p is
// freed at the end.
void ClientCback(tOBX_HANDLE, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS, BT_HDR* p) {
  if (evt == OBX_CLOSE_IND_EVT) kit.closed = true;
  if (evt == OBX_CONNECT_RSP_EVT || evt == OBX_GET_RSP_EVT || evt == OBX_SETPATH_RSP_EVT ||
      evt == OBX_DISCONNECT_RSP_EVT)
    kit.codes.push_back(code);
  if (evt == OBX_GET_RSP_EVT && p) {
    UINT8* b = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p, &b, &len, &end)) kit.body.append((char*)b, len);
    UINT8* a = nullptr;
    UINT16 alen = 0;
    if (OBX_ReadByteStrHdr(p, OBX_HI_APP_PARMS, &a, &alen, 0)) kit.params.assign(a, a + alen);
  }
  if (p) GKI_freebuf(p);
}

// The answer to the request that made codes hold more than n: the first
// code after them, whatever came next.
UINT8 CodeAfter(size_t n) {
  return kit.codes.size() > n ? kit.codes[n] : 0xFF;
}

// One request and, for a Get, its follow-ups; the final code.
UINT8 Get(const char* name, const char* type, std::vector<tOBX_TRIPLET> ap) {
  // Without clearing, the body of an earlier Get would run into this one.
  kit.codes.clear();
  kit.body.clear();
  kit.params.clear();
  BT_HDR* p = OBX_HdrInit(kit.h, 512);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  // The Type header carries its terminating zero: "x-bt/vcard" has 10 characters and goes out as
  // 11 bytes.
  OBX_AddByteStrHdr(p, OBX_HI_TYPE, (const UINT8*)type, (UINT16)(strlen(type) + 1));
  if (!ap.empty()) OBX_AddAppParamHdr(p, ap.data(), (UINT8)ap.size());
  tOBX_STATUS st = OBX_GetReq(kit.h, TRUE, p);
  if (st != OBX_SUCCESS) printf("B: Get %s not sent (%u)\n", type, st);
  for (int guard = 0; guard < 10000; guard++) {
    // Counted after the request was sent, so this relies on answers being recorded while RunUntil
    // drives the stack; one recorded earlier would be taken for old and waited past.
    size_t n = kit.codes.size();
    // 0xFE means 60 seconds without answer or close. A close with no answer ends the wait too, but
    // then CodeAfter finds nothing and gives 0xFF.
    if (!twophones::RunUntil([n] { return kit.codes.size() > n || kit.closed; }, 60)) return 0xFE;
    if (CodeAfter(n) != OBX_RSP_CONTINUE) return CodeAfter(n);
    // A request without name or type asks for the next part of the same object.
    OBX_GetReq(kit.h, TRUE, OBX_HdrInit(kit.h, 64));
  }
  // Reached after 10000 answers that all said continue, so that an endless object cannot hang the
  // test.
  return 0xFD;
}

UINT8 SetPath(const char* name) {
  kit.codes.clear();
  BT_HDR* p = OBX_HdrInit(kit.h, 128);
  OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  // With the no-create flag a missing folder is meant to be refused instead of made.
  tOBX_STATUS st = OBX_SetPathReq(kit.h, OBX_SPF_NO_CREATE, p);
  if (st != OBX_SUCCESS) printf("B: SetPath %s not sent (%u)\n", name, st);
  twophones::RunUntil([] { return !kit.codes.empty(); }, 30);
  return CodeAfter(0);
}

void Save(const std::string& file, const std::string& text) {
  std::ofstream(two_daemons::env("TWO_PHONES_ROOT") + "/" + file, std::ios::binary) << text;
}

TEST(TwoDaemonsPbs, PhoneBPulls) {
  twophones::Phone(
      "b", "\x00\xAA\x01\x00\x00\xB2",
      [] {
        ASSERT_TRUE(twophones::AcceptPairing("B", kPin));
        ASSERT_EQ(GAP_SUCCESS, GAP_SetPairableMode(TRUE, FALSE));
        std::string ready = two_daemons::env("TWO_PHONES_ROOT") + "/../a.pbs";
        ASSERT_TRUE(twophones::RunUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 60))
            << "phone A's server never started";
        tBTM_INQ_PARMS inq{};
        inq.mode = BTM_GENERAL_INQUIRY;
        // Inquiry length counts in units of 1.28 seconds, so 4 is about 5 seconds, well inside the
        // 30 allowed below.
        inq.duration = 4;
        ASSERT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(&inq, InqResult, InqDone));
        ASSERT_TRUE(twophones::RunUntil([] { return kit.inquiry_done; }, 30));
        ASSERT_TRUE(kit.found) << "phone A was not found";
        printf("B: found %02X:%02X:%02X:%02X:%02X:%02X\n", kit.peer[0], kit.peer[1], kit.peer[2],
               kit.peer[3], kit.peer[4], kit.peer[5]);

        // Service discovery needs a security record of its own to go out.
        BTM_SetSecurityLevel(TRUE, "sdp", 61, BTM_SEC_NONE, 0x0001, 0, 0);
        // rec, found below, points into this memory, so it has to outlive the search.
        static UINT8 db_mem[4096];
        auto* db = (tSDP_DISC_DB*)db_mem;
        tSDP_UUID_VALUE uuid{};
        uuid.len = 2;
        uuid.uu.uuid16 = 0x112F;
        // The 5 passed to SDP_InitDiscoveryDb is the length of this list; change both together.
        UINT16 attrs[] = {0x0001, 0x0004, 0x0100, 0x0009, 0x0314};
        ASSERT_TRUE(SDP_InitDiscoveryDb(db, sizeof db_mem, 1, &uuid, 5, attrs));
        ASSERT_TRUE(SDP_ServiceSearchAttributeRequest(
            kit.peer, db, [](UINT16 result) { kit.sdp_result = result; }));
        ASSERT_TRUE(twophones::RunUntil([] { return kit.sdp_result >= 0; }, 30));
        tSDP_DISC_REC* rec = SDP_FindServiceInDb(db, 0x112F, nullptr);
        ASSERT_NE(rec, nullptr) << "no phonebook service";
        tSDP_PROTO_ELEMENT rfc{};
        ASSERT_TRUE(SDP_FindProtocolListElemInRec(rec, 0x0003, &rfc));
        kit.scn = (UINT8)rfc.params[0];
        printf("B: phonebook server on channel %u\n", kit.scn);
        fflush(stdout);
        // The channel is known only from A's record, so this has to follow the service search.
        twophones::OpenRfcommService("pbap", 60, kit.scn);

        BT_HDR* c = OBX_HdrInit(0, 64);
        OBX_AddTargetHdr(c, kTarget, 16);
        ASSERT_EQ(OBX_SUCCESS, OBX_ConnectReq(kit.peer, kit.scn, 4000, ClientCback, &kit.h, c));
        ASSERT_TRUE(twophones::RunUntil([] { return !kit.codes.empty() || kit.closed; }, 60));
        ASSERT_EQ(CodeAfter(0), OBX_RSP_OK) << "connect refused";

        // Asked for by its path from the root, before any folder change.
        ASSERT_EQ(Get("telecom/pb.vcf", "x-bt/phonebook", {}), OBX_RSP_OK);
        Save("pb.vcf", kit.body);
        printf("B: phonebook of %zu bytes\n", kit.body.size());
        ASSERT_EQ(SetPath("telecom"), OBX_RSP_OK);
        ASSERT_EQ(SetPath("pb"), OBX_RSP_OK);
        // Two-byte values go high byte first: {0x00, 0x64} is 100 and {0x00, 0x05} is 5.
        UINT8 count[2] = {0x00, 0x64}, offset[2] = {0x00, 0x05}, order = 1;
        ASSERT_EQ(Get("", "x-bt/vcard-listing", {{1, 1, &order}, {4, 2, count}, {5, 2, offset}}),
                  OBX_RSP_OK);
        Save("listing.xml", kit.body);
        // The last two filter bytes form 0x0106, which sets bits 1, 2 and 8, one for each property
        // named.
        UINT8 format = 1, filter[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x06};  // N, FN, EMAIL
        ASSERT_EQ(Get("2.vcf", "x-bt/vcard", {{7, 1, &format}, {6, 8, filter}}), OBX_RSP_OK);
        Save("entry.vcf", kit.body);
        // The current folder is telecom/pb by now, yet A is expected to see /telecom/mch.vcf: this
        // name counts from the root.
        ASSERT_EQ(Get("telecom/mch.vcf", "x-bt/phonebook", {}), OBX_RSP_OK);
        Save("mch.vcf", kit.body);
        printf("B: missed calls: %zu bytes, parameters %zu bytes\n", kit.body.size(),
               kit.params.size());
        // The last Get left its code here, which would end the wait below at once.
        kit.codes.clear();
        OBX_DisconnectReq(kit.h, nullptr);
        twophones::RunUntil([] { return kit.closed || !kit.codes.empty(); }, 20);
        // Keeps B's stack running until A has seen the close and compared the requests.
        std::string done = two_daemons::env("TWO_PHONES_ROOT") + "/../a.done";
        twophones::RunUntil([&] { return access(done.c_str(), F_OK) == 0; }, 30);
      },
      [] {
        amp_init();
        sdp_init();
        GAP_Init();
        RFCOMM_Init();
        OBX_Init();
      });
}

}  // namespace
