// The phonebook database task on a fixture contacts database of a few
// thousand contacts: listings and pulls agree, filters go with their pull,
// a busy database is retried, and every card served reads in vobject.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bt_trace.h"
#include "bta_pbs_co_int.h"
#include "bta_pbs_int.h"
#include "kstd_test_root.h"
#include "pbs_test_util.h"
#include "qre_main_api.h"

tQRE_APPL_CFG qre_appl_cfg;

namespace {

std::mutex mu;
std::condition_variable cv;
std::deque<BT_HDR*> answers;

BT_HDR* Wait() {
  std::unique_lock<std::mutex> g(mu);
  if (!cv.wait_for(g, std::chrono::seconds(20), [] { return !answers.empty(); })) return nullptr;
  BT_HDR* p = answers.front();
  answers.pop_front();
  return p;
}

struct Obj {
  UINT16 open_status = 0xFFFF;
  INT32 handle = -2;
  UINT16 read_status = 0;
  std::string bytes;
};

// after_first_read runs while the pull waits between its first two reads.
Obj Pull(const char* path, tBTA_PBS_OPER oper, tBTA_PBS_PULL_PARAMS pp,
         const std::function<void()>& after_first_read = nullptr, size_t read_len = 8000) {
  Obj o;
  bta_pbs_co_open(path, oper, &pp);
  auto* op = (tBTA_PBS_CI_OPEN_EVT*)Wait();
  if (!op) return o;
  EXPECT_EQ(op->hdr.event, BTA_PBS_CI_OPEN_EVT);
  o.open_status = op->status;
  o.handle = op->fd;
  GKI_freebuf(op);
  if (o.open_status != 0 || o.handle < 0) return o;
  std::vector<UINT8> buf(read_len);
  for (int guard = 0; guard < 100000; guard++) {
    bta_pbs_co_read(o.handle, oper, buf.data(), (UINT16)buf.size());
    auto* rd = (tBTA_PBS_CI_READ_EVT*)Wait();
    if (!rd) break;
    o.bytes.append((const char*)buf.data(), rd->num_read);
    o.read_status = rd->status;
    bool final = rd->final;
    GKI_freebuf(rd);
    if (final) break;
    if (guard == 0 && after_first_read) after_first_read();
  }
  bta_pbs_co_close(o.handle);
  return o;
}

struct Listing {
  UINT16 status = 0xFFFF;
  std::vector<std::pair<std::string, std::string>> entries;
};

Listing List(const char* path, tBTA_PBS_VCARDLIST_PARAMS vp) {
  Listing l;
  tBTA_PBS_VLIST_ENTRY e;
  memset(&e, 0, sizeof e);
  BOOLEAN first = TRUE;
  for (int guard = 0; guard < 100000; guard++) {
    bta_pbs_co_getvlist(path, &vp, first, &e);
    first = FALSE;
    auto* v = (tBTA_PBS_CI_VLIST_EVT*)Wait();
    if (!v) break;
    l.status = v->status;
    bool final = v->final;
    GKI_freebuf(v);
    if (l.status != 0) break;
    if (e.handle[0]) l.entries.push_back({e.handle, e.name});
    if (final) break;
  }
  return l;
}

tBTA_PBS_PULL_PARAMS PullParams(UINT8 format = 0, UINT32 filter = 0, UINT16 max = 0xFFFF,
                                UINT16 offset = 0) {
  return {filter, format, max, offset};
}

tBTA_PBS_VCARDLIST_PARAMS ListParams(UINT8 order = 0, const char* search = nullptr,
                                     UINT8 attr = 0) {
  tBTA_PBS_VCARDLIST_PARAMS p;
  memset(&p, 0, sizeof p);
  p.order = order;
  p.attribute = attr;
  p.max_count = 0xFFFF;
  if (search) {
    p.value_len = (UINT16)strlen(search);
    memcpy(p.p_value, search, p.value_len);
  }
  return p;
}

// The value of the first line of a card that starts with prefix.
std::string Line(const std::string& card, const std::string& prefix) {
  size_t at = card.find("\r\n" + prefix);
  if (at == std::string::npos) return "<none>";
  at += 2 + prefix.size();
  return card.substr(at, card.find("\r\n", at) - at);
}

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

class PbsCoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new ScratchRoot;
    pbstest::MakeDb(root_->dir(), 3000, 300);
    // A call by a name no contact has.
    pbstest::Sql(root_->dir(),
                 "INSERT INTO calls (number, name, type, date, duration, numbertype, new) VALUES "
                 "('+15550001', 'Nobody Known', 3, 1267438830, 5, 2, 1);"
                 "INSERT INTO view_v1_photos (person, data) VALUES (3, randomblob(100)), "
                 "(4, randomblob(57));");
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    setenv("KSTD_ROOT", root_->dir().c_str(), 1);
    snprintf(qre_appl_cfg.contacts_db, sizeof qre_appl_cfg.contacts_db, "%s", pbstest::kDbAbs);
    GKI_init();
    GKI_create_task(pbs_sql_task, PBS_TASK, "PBS", nullptr, 0);
  }
  void TearDown() override {
    GKI_shutdown();
    std::lock_guard<std::mutex> g(mu);
    answers.clear();
  }
  static ScratchRoot* root_;
};
ScratchRoot* PbsCoTest::root_ = nullptr;

}  // namespace

void bta_sys_sendmsg(void* p) {
  std::lock_guard<std::mutex> g(mu);
  answers.push_back((BT_HDR*)p);
  cv.notify_all();
}

TEST_F(PbsCoTest, ListingHandlesPullTheEntriesTheyName) {
  for (UINT8 order : {0, 1}) {
    Listing l = List("/telecom/pb", ListParams(order));
    ASSERT_EQ(l.status, 0);
    ASSERT_EQ(l.entries.size(), 3001u);  // the owner card and every contact
    std::map<std::string, std::string> by_handle(l.entries.begin(), l.entries.end());
    EXPECT_EQ(by_handle["0.vcf"], "My Number");
    if (order == 1) {
      for (size_t i = 1; i < l.entries.size(); i++)
        ASSERT_LE(l.entries[i - 1].second, l.entries[i].second);
    }
    // The card a handle pulls holds the name the listing gave it.
    for (const char* h : {"1.vcf", "2.vcf", "1500.vcf", "2999.vcf", "3000.vcf"}) {
      Obj o = Pull((std::string("/telecom/pb/") + h).c_str(), BTA_PBS_OPER_PULL_VCARD_ENTRY,
                   PullParams());
      ASSERT_EQ(o.open_status, 0) << h;
      ASSERT_EQ(Count(o.bytes, "BEGIN:VCARD"), 1) << h;
      std::string listed = by_handle[h];  // "family;given"
      EXPECT_EQ(Line(o.bytes, "N;CHARSET=UTF-8:"), listed + ";;;") << h;
    }
  }
  // A whole pull with an offset and a count serves the listing's entries there.
  Obj part = Pull("/telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, PullParams(0, 0, 5, 1000));
  ASSERT_EQ(part.open_status, 0);
  EXPECT_EQ(Count(part.bytes, "BEGIN:VCARD"), 5);
  Listing idx = List("/telecom/pb", ListParams(0));
  EXPECT_EQ(Line(part.bytes, "N;CHARSET=UTF-8:"), idx.entries[1000].second + ";;;");
  // A listing's offset counts its entries, the owner card's included.
  tBTA_PBS_VCARDLIST_PARAMS from1 = ListParams(0);
  from1.start_offset = 1;
  from1.max_count = 2;
  Listing page = List("/telecom/pb", from1);
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].first, "1.vcf");
  EXPECT_EQ(page.entries[1].first, "2.vcf");
  // Past the end is refused; an entry beyond the last one too.
  EXPECT_EQ(Pull("/telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, PullParams(0, 0, 5, 3001)).open_status,
            BTA_PBS_CO_FAIL);
  EXPECT_EQ(Pull("/telecom/pb/3001.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, PullParams()).open_status,
            BTA_PBS_CO_FAIL);
}

TEST_F(PbsCoTest, CallHistoryListingAndPullsShareOneOrder) {
  Listing l = List("/telecom/cch", ListParams(0));
  ASSERT_EQ(l.status, 0);
  ASSERT_EQ(l.entries.size(), 301u);
  EXPECT_EQ(l.entries[0].first, "1.vcf");
  Obj all = Pull("/telecom/cch.vcf", BTA_PBS_OPER_PULL_PB, PullParams());
  ASSERT_EQ(all.open_status, 0);
  ASSERT_EQ(all.read_status, 0);
  EXPECT_EQ(Count(all.bytes, "BEGIN:VCARD"), 301);
  // Newest first, in listing and pull alike; the call by an unknown name still gives its card.
  std::string newest = pbstest::Sql(root_->dir(),
                                    "SELECT ifnull(name, number) FROM calls ORDER BY date DESC, "
                                    "_id DESC LIMIT 1;");
  newest.pop_back();
  for (const auto& [h, name] : l.entries) {
    if (name != "Known;Nobody") continue;
    Obj one = Pull(("/telecom/cch/" + h).c_str(), BTA_PBS_OPER_PULL_VCARD_ENTRY, PullParams());
    ASSERT_EQ(one.open_status, 0);
    EXPECT_EQ(Line(one.bytes, "FN;CHARSET=UTF-8:"), "Nobody Known");
    EXPECT_EQ(
        Line(one.bytes, "X-IRMC-CALL-DATETIME;"), "MISSED:" + [] {
          time_t t = 1267438830;
          struct tm tmv;
          localtime_r(&t, &tmv);
          char b[32];
          strftime(b, sizeof b, "%Y%m%dT%H%M%S", &tmv);
          return std::string(b);
        }());
  }
  Obj first = Pull("/telecom/cch/1.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, PullParams());
  EXPECT_NE(first.bytes.find(newest), std::string::npos) << newest;
  // Missed calls: NewMissedCalls counts the unseen ones.
  UINT16 size = 0, nmc = 0;
  EXPECT_EQ(bta_pbs_co_getpbinfo(BTA_PBS_OPER_PULL_PB, BTA_PBS_OBJ_MCH, &size, &nmc), 0);
  EXPECT_EQ(std::to_string(nmc) + "\n",
            pbstest::Sql(root_->dir(), "SELECT count(*) FROM calls WHERE type=3 AND new=1;"));
  EXPECT_EQ(bta_pbs_co_getpbinfo(BTA_PBS_OPER_PULL_PB, BTA_PBS_OBJ_PB, &size, &nmc), 0);
  EXPECT_EQ(size, 3001);
}

TEST_F(PbsCoTest, AWriterGetsInBetweenTheReadsOfAPull) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(root_->path(pbstest::kDbAbs).c_str(), &writer), SQLITE_OK);
  // As the contacts provider does: a request being built just then holds
  // its read for a moment. A pull that held a lock across its requests
  // would keep the writer out past this wait, since the pull goes on only
  // once the writer is done.
  sqlite3_busy_timeout(writer, 5000);
  int rc = -1;
  // Reads of a few hundred bytes end before the cards a request could build.
  Obj o = Pull(
      "/telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, PullParams(),
      [&] {
        rc = sqlite3_exec(writer, "UPDATE view_v1_phones SET number='+19990000' WHERE person=2500;",
                          nullptr, nullptr, nullptr);
      },
      300);
  sqlite3_close(writer);
  EXPECT_EQ(rc, SQLITE_OK);
  ASSERT_EQ(o.read_status, 0);
  // Later requests read the database as it is then.
  EXPECT_EQ(Count(o.bytes, "BEGIN:VCARD"), 3000);
  EXPECT_NE(o.bytes.find(":+19990000\r\n"), std::string::npos);
  EXPECT_EQ(o.bytes.find(":+493010002500\r\n"), std::string::npos);
}

TEST_F(PbsCoTest, TheFilterGoesWithItsPullOnly) {
  const UINT32 kEmailOnly = 1u << 8;
  Obj filtered =
      Pull("/telecom/pb/5.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, PullParams(0, kEmailOnly));
  ASSERT_EQ(filtered.open_status, 0);
  // N and TEL always go with a filter; what it leaves out is left out.
  EXPECT_NE(filtered.bytes.find("\r\nN;"), std::string::npos);
  EXPECT_NE(filtered.bytes.find("\r\nTEL;"), std::string::npos);
  EXPECT_NE(filtered.bytes.find("\r\nEMAIL:"), std::string::npos);
  EXPECT_EQ(filtered.bytes.find("\r\nADR;"), std::string::npos);
  EXPECT_EQ(filtered.bytes.find("\r\nFN;"), std::string::npos);
  // The next builder, in this task or any other, is not filtered.
  Obj next = Pull("/telecom/pb/5.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, PullParams());
  EXPECT_NE(next.bytes.find("\r\nADR;"), std::string::npos);
  EXPECT_NE(next.bytes.find("\r\nFN;"), std::string::npos);
  tBTA_OP_CARD_PROPERTY note = {(UINT8*)"x", 0, BTA_OP_VCARD_NOTE, 1, nullptr, 0};
  UINT8 out[200];
  UINT16 len = sizeof out;
  filtered = Pull("/telecom/pb/5.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, PullParams(0, kEmailOnly));
  ASSERT_EQ(BTA_OpBuildCard(out, &len, 1, &note, 1), BTA_OP_OK);
  EXPECT_NE(std::string((char*)out, len).find("NOTE:x"), std::string::npos);
}

TEST_F(PbsCoTest, EveryServedCardReadsInVobject) {
  for (UINT8 format : {BTA_PBS_FORMAT_21, BTA_PBS_FORMAT_30}) {
    Obj pb = Pull("/telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, PullParams(format, 0, 400, 0));
    ASSERT_EQ(pb.open_status, 0);
    Obj calls = Pull("/telecom/cch.vcf", BTA_PBS_OPER_PULL_PB, PullParams(format));
    std::string out = pbstest::Vobject(root_->dir(), pb.bytes + calls.bytes);
    // No owner card file: the 399 contacts that follow it, then every call.
    ASSERT_NE(out.find("cards=700\n"), std::string::npos)
        << out.substr(out.size() > 1500 ? out.size() - 1500 : 0);
    std::string version = format ? "3.0" : "2.1";
    EXPECT_EQ(Count(out, version + "|"), 700) << out.substr(0, 500);
    // Photos go in vCard 2.1 only.
    EXPECT_EQ(Count(out, "PHOTO"), format ? 0 : 2);
    // An accented name keeps its UTF-8 bytes.
    EXPECT_NE(out.find("|Chloé Person"), std::string::npos);
  }
}

TEST_F(PbsCoTest, OwnerCardLeadsThePhonebook) {
  std::string owner =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Owner;Phone\r\nTEL:+4930123\r\nEND:VCARD\r\n";
  root_->write("/data/data/com.veltrane.bt.app.system/0_21.vcf", owner);
  Obj o = Pull("/telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, PullParams(0, 0, 3, 0));
  Obj zero = Pull("/telecom/pb/0.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY, PullParams());
  Obj skip = Pull("/telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, PullParams(0, 0, 3, 1));
  std::filesystem::remove(root_->path("/data/data/com.veltrane.bt.app.system/0_21.vcf"));
  EXPECT_EQ(o.bytes.substr(0, owner.size()), owner);
  EXPECT_EQ(Count(o.bytes, "BEGIN:VCARD"), 3);  // the owner card and two contacts
  EXPECT_EQ(zero.bytes, owner);
  EXPECT_EQ(Count(skip.bytes, "BEGIN:VCARD"), 3);
  EXPECT_EQ(skip.bytes.find("Owner"), std::string::npos);
}

TEST_F(PbsCoTest, SearchAndPaths) {
  Listing by_name = List("/telecom/pb", ListParams(0, "person07919"));
  ASSERT_EQ(by_name.entries.size(), 1u);
  EXPECT_EQ(by_name.entries[0],
            std::make_pair(std::string("1.vcf"), std::string("Person07919;Bernd")));
  Listing by_number = List("/telecom/pb", ListParams(0, "+493010000002", 1));
  ASSERT_EQ(by_number.entries.size(), 1u);
  EXPECT_EQ(by_number.entries[0].first, "2.vcf");
  // Search values stay out of the statement text.
  Listing quote = List("/telecom/pb", ListParams(0, "x' OR '1'='1", 1));
  EXPECT_EQ(quote.status, 0);
  EXPECT_TRUE(quote.entries.empty());
  EXPECT_EQ(List("/telecom/xyz", ListParams()).status, BTA_PBS_CO_BADPATH);
  EXPECT_EQ(Pull("/telecom/pb", BTA_PBS_OPER_PULL_PB, PullParams()).open_status,
            BTA_PBS_CO_BADPATH);
  Obj sim = Pull("/SIM1/telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, PullParams());
  EXPECT_EQ(sim.open_status, 0);
  EXPECT_EQ(sim.handle, -1);
  UINT16 size, nmc;
  EXPECT_EQ(bta_pbs_co_getpbinfo(BTA_PBS_OPER_PULL_PB, BTA_PBS_OBJ_PB, &size, &nmc), 1);
}

TEST_F(PbsCoTest, BusyDatabaseIsTriedFiveTimesAHundredMillisecondsApart) {
  appl_trace_level = 0xFF;
  LogCapture log;
  sqlite3* holder = nullptr;
  std::string path = root_->path(pbstest::kDbAbs);
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3* db = bta_contacts_db_open(false);
  ASSERT_NE(db, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  int rc =
      bta_contacts_db_run(db, "select count(*) from view_v1_people", nullptr, 0, nullptr, nullptr);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_EQ(rc, SQLITE_BUSY);
  EXPECT_EQ(log.count("with db lock error"), 5);
  EXPECT_GE(ms, 500);
  EXPECT_LT(ms, 1500);
  // A lock let go between tries is waited for.
  log.clear();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  });
  rc = bta_contacts_db_run(db, "select count(*) from view_v1_people", nullptr, 0, nullptr, nullptr);
  release.join();
  EXPECT_EQ(rc, SQLITE_OK);
  EXPECT_GE(log.count("with db lock error"), 2);
  EXPECT_LE(log.count("with db lock error"), 4);
  bta_contacts_db_close(&db);
  sqlite3_close(holder);
  appl_trace_level = BT_DEFAULT_TRACE_LEVEL;
}

TEST(PbsObjects, StructuredNamesAndPhotoText) {
  struct {
    const char* name;
    const char* n;
  } names[] = {{"Dr John Paul Smith Jr", "Smith;John;Paul;Dr;Jr"},
               {"John Smith", "Smith;John"},
               {"first second third", "third;first;second"},
               {"Cher", "Cher"},
               {"a  b", "b;a"},
               {"", ""},
               {"one two three four five six", "four;two;three;one;five"}};
  for (const auto& c : names) {
    char out[BTA_PBS_COL_LEN];
    bta_pbs_build_N_field(c.name, out);
    EXPECT_STREQ(out, c.n) << c.name;
  }
  std::vector<UINT8> img(58, 0xAB);
  char text[400];
  UINT32 n = bta_pbs_encode_photo(img.data(), 57, text, sizeof text);
  std::string s(text, n);
  EXPECT_EQ(s.substr(0, 3), "\r\n ");
  EXPECT_EQ(s.size(), 3 + 76 + 6u);  // one line, then two breaks with a space
  EXPECT_EQ(s.substr(79), "\r\n \r\n ");
  n = bta_pbs_encode_photo(img.data(), 58, text, sizeof text);
  s.assign(text, n);
  EXPECT_EQ(s.substr(3 + 76 + 3), "qw==\r\n ");
  EXPECT_EQ(bta_pbs_encode_photo(img.data(), 58, text, 40), 0u);
  char adr[BTA_PBS_COL_LEN] = "Main St\n12\n\n3";
  bta_pbs_skip_lf(adr);
  EXPECT_STREQ(adr, "Main St 12\n\n3");
}
