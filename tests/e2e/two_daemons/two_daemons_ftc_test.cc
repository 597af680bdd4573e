// Phone A's file transfer client browses phone B's file transfer root.
// Phone B is a real daemon whose framework (this program in role b, through
// kst-client's library) enables the server and allows each access; phone A
// is this program's own stack (role a) running the client module: it lists
// the root and a folder, reads and writes a file, misses one, goes back up
// and keeps the listings for the script to check with xmllint.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "bta_ftc_api.h"
#include "btm_api.h"
#include "dtun_api.h"
#include "kst_client_op.h"
#include "kst_if_api.h"
#include "obx_api.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

using kstc::Bytes;

// ---- Phone B's framework ----

constexpr uint16_t kSetName = 13, kSetMode = 12, kConfirmReply = 16, kAuthorizeRsp = 11;
constexpr uint16_t kSigAuthorizeReq = 50, kSigCfmReq = 55;

void Framework(kstc::Connection& dtun, kstc::Connection& ftps, int* accesses) {
  kstc::Frame f;
  if (dtun.read_frame(&f, 20) == 1) {
    kstc::Signal s;
    if (kstc::decode_signal(f, &s)) {
      printf("B: %s\n", kstc::format_signal(s).c_str());
      const Bytes& p = s.params;
      if (s.id == kSigCfmReq && p.size() >= 6) {
        Bytes r(p.begin(), p.begin() + 6);
        r.push_back(1);
        dtun.call_method(kConfirmReply, r);
      } else if (s.id == kSigAuthorizeReq && p.size() >= 255) {
        Bytes r(p.begin(), p.begin() + 6);
        r.push_back(p[254]);
        r.push_back(0);
        dtun.call_method(kAuthorizeRsp, r);
      }
    }
  }
  if (ftps.read_frame(&f, 20) == 1) {
    printf("B: FTPS %s%s\n", dump_msg_id(f.msg_id), kstc::ftps_format_frame(f).c_str());
    kstc::FtpsAccess a;
    if (kstc::ftps_decode_access(f, &a)) {
      (*accesses)++;
      kstc::ftps_answer(ftps, a.oper, true);
    }
  }
  fflush(stdout);
}

TEST(TwoDaemonsFtc, PhoneBsFrameworkAllows) {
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
  for (int64_t end = kstc::now_ms() + 120000; kstc::now_ms() < end;) {
    Framework(dtun, ftps, &accesses);
    if (access(done.c_str(), F_OK) == 0) break;
  }
  for (int i = 0; i < 20; i++) Framework(dtun, ftps, &accesses);  // the close
  EXPECT_GE(accesses, 4);  // listings, a folder change, a get, a put
}

// ---- Phone A's OBEX client ----

UINT8 Authorize(const BD_ADDR, const DEV_CLASS, const char*, const char*, UINT8, BOOLEAN) {
  return BTM_SUCCESS;
}
UINT8 PinAsked(const BD_ADDR, const DEV_CLASS, const char*) {
  return 0;
}
UINT8 KeyNotified(const BD_ADDR, const DEV_CLASS, const char*, const UINT8*, UINT8) {
  return 0;
}
UINT8 KeyAsked(const BD_ADDR, LINK_KEY) {
  return 1;
}
UINT8 AuthDone(const BD_ADDR, const DEV_CLASS, const char*, int result) {
  printf("A: authentication complete 0x%02x\n", result);
  return 0;
}
BD_ADDR asker;
bool confirm_due;
UINT8 SimplePairing(UINT8 event, tBTM_SP_EVT_DATA* p) {
  if (event == BTM_SP_CFM_REQ_EVT) {
    memcpy(asker, p->cfm_req.bd_addr, BD_ADDR_LEN);
    confirm_due = true;
  }
  return BTM_SUCCESS;
}
const tBTM_SECURITY_CALLBACKS kSecurity = {Authorize, PinAsked, KeyNotified, KeyAsked,
                                           AuthDone,  nullptr,  nullptr,     SimplePairing};

bool Until(const std::function<bool()>& cond, int seconds) {
  return twophones::RunUntil(
      [&] {
        if (confirm_due) {
          confirm_due = false;
          BTM_ConfirmReqReply(BTM_SUCCESS, asker);
        }
        return cond();
      },
      seconds);
}

std::vector<std::string> evts;
std::string listing;
bool opened, closed;

void FtcCback(tBTA_FTC_EVT evt, tBTA_FTC* p) {
  switch (evt) {
    case BTA_FTC_LIST_EVT:
      if (p->list.data) listing.append((const char*)p->list.data, p->list.len);
      if (p->list.final) evts.push_back("list " + std::to_string(p->list.status));
      return;
    case BTA_FTC_PROGRESS_EVT:
    case BTA_FTC_LINK_EVT:
      return;
    case BTA_FTC_OPEN_EVT:
      opened = true;
      evts.push_back("open " + std::to_string(p->open.service));
      break;
    case BTA_FTC_CLOSE_EVT:
      closed = true;
      evts.push_back("close " + std::to_string(p->status));
      break;
    default:
      evts.push_back("evt " + std::to_string(evt) + " " + std::to_string(p->status));
  }
  printf("A: %s\n", evts.back().c_str());
  fflush(stdout);
}

// Runs until the client reports the given event (or closes).
std::string Wait(const std::string& prefix) {
  evts.clear();
  Until([&] {
    for (const auto& e : evts)
      if (e.rfind(prefix, 0) == 0) return true;
    return closed;
  }, 30);
  for (const auto& e : evts)
    if (e.rfind(prefix, 0) == 0) return e;
  return "none";
}

void Keep(const char* file, const std::string& text) {
  std::ofstream(std::string(getenv("TWO_PHONES_ROOT")) + "/" + file) << text;
}

TEST(TwoDaemonsFtc, PhoneABrowses) {
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\xA1",
      [] {
        BTA_FtcEnable(FtcCback, 3);
        // The emulator names its controllers in the order they came.
        const BD_ADDR kCandidates[2] = {{0x00, 0xAA, 0x01, 0x00, 0x00, 0x42},
                                        {0x00, 0xAA, 0x01, 0x01, 0x00, 0x42}};
        for (const auto& c : kCandidates) {
          listing.clear();
          BTA_FtcOpen(c, BTA_FTC_FTP_SERVICE_MASK, 0, 0);
          evts.clear();
          closed = false;
          // The open is followed by the listing of the root.
          if (Wait("list") == "list 0" && opened) break;
        }
        ASSERT_TRUE(opened) << "no file transfer connection";
        printf("A: connected\n");
        Keep("root.xml", listing);
        listing.clear();
        BTA_FtcChDir("docs", FALSE);
        EXPECT_EQ(Wait("list"), "list 0");
        Keep("docs.xml", listing);
        BTA_FtcGetFile("a&b.txt", "/got.txt", nullptr, 0);
        EXPECT_EQ(Wait("evt 7"), "evt 7 0");
        Keep("up.txt", "from phone A\n");
        BTA_FtcPutFile("/up.txt");
        EXPECT_EQ(Wait("evt 6"), "evt 6 0");
        BTA_FtcGetFile("none.txt", "/none.txt", nullptr, 0);
        EXPECT_EQ(Wait("evt 7"), "evt 7 3");
        BTA_FtcChDir(nullptr, TRUE);
        EXPECT_EQ(Wait("evt 10"), "evt 10 0");
        BTA_FtcClose(FALSE);
        EXPECT_EQ(Wait("close"), "close 0");
        printf("A: browsed and disconnected\n");
      },
      [] {
        sdp_init();
        amp_init();
        RFCOMM_Init();
        OBX_Init();
        BTM_SecRegister(&kSecurity);
      });
}

}  // namespace
