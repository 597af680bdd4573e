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
#include "two_daemons_ftps_user.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

// ---- Phone B's framework ----

TEST(TwoDaemonsFtc, PhoneBsFrameworkAllows) {
  if (two_daemons::role() != "b") GTEST_SKIP() << "phone B's framework";
  int accesses = 0;
  two_daemons::serve_ftps_allowing_all(&accesses);
  EXPECT_GE(accesses, 4);  // listings, a folder change, a get, a put
}

// ---- Phone A's OBEX client ----

bool Until(const std::function<bool()>& cond, int seconds) {
  return twophones::RunUntil(cond, seconds);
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
  Until(
      [&] {
        for (const auto& e : evts)
          if (e.rfind(prefix, 0) == 0) return true;
        return closed;
      },
      30);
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
        twophones::AcceptPairing("A");
      });
}

}  // namespace
