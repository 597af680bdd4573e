// Building and serving a 10,000-contact phonebook pull (the database task's
// open and reads into OBEX-packet-sized bodies, vCard 2.1), beside the
// sqlite3 program dumping the same rows to a file: the floor a phonebook
// pull cannot beat. The two run in turn, round by round; prints the median
// of the rounds of each, their ratio, and what one pull costs in statements
// run and thread hand-offs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bta_pbs_co_int.h"
#include "bta_pbs_int.h"
#include "kst_cfg.h"
#include "qre_main_api.h"

tQRE_APPL_CFG qre_appl_cfg;

namespace {

constexpr int kContacts = 10000;
constexpr int kRounds = 9;

std::mutex mu;
std::condition_variable cv;
std::deque<BT_HDR*> answers;
// Requests posted to the task and answers back: two hand-offs each.
std::atomic<int> requests{0};
std::atomic<long> statements{0};

int count_statement(unsigned, void*, void*, void*) {
  statements++;
  return 0;
}

BT_HDR* wait_answer() {
  std::unique_lock<std::mutex> g(mu);
  cv.wait(g, [] { return !answers.empty(); });
  BT_HDR* p = answers.front();
  answers.pop_front();
  return p;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One whole pull; the number of bytes served. With count set, the
// statements the task runs after its open are counted (its connection is
// only touched by the task, which waits for the next request meanwhile).
size_t pull(bool count = false) {
  tBTA_PBS_PULL_PARAMS pp = {0, 0, 0xFFFF, 0};
  bta_pbs_co_open("/telecom/pb.vcf", BTA_PBS_OPER_PULL_PB, &pp);
  requests++;
  auto* op = (tBTA_PBS_CI_OPEN_EVT*)wait_answer();
  INT32 h = op->fd;
  GKI_freebuf(op);
  if (h < 0) return 0;
  if (count) sqlite3_trace_v2(bta_pbs_co_st.db, SQLITE_TRACE_STMT, count_statement, nullptr);
  std::vector<UINT8> body(8000);
  size_t total = 0;
  for (;;) {
    bta_pbs_co_read(h, BTA_PBS_OPER_PULL_PB, body.data(), (UINT16)body.size());
    requests++;
    auto* rd = (tBTA_PBS_CI_READ_EVT*)wait_answer();
    total += rd->num_read;
    bool final = rd->final || rd->status;
    GKI_freebuf(rd);
    if (final) break;
  }
  bta_pbs_co_close(h);
  return total;
}

}  // namespace

void bta_sys_sendmsg(void* p) {
  std::lock_guard<std::mutex> g(mu);
  answers.push_back((BT_HDR*)p);
  cv.notify_all();
}

int main() {
  char tmpl[] = "/tmp/pbs_bench.XXXXXX";
  std::string root = mkdtemp(tmpl);
  std::string db = root + "/data/contacts2.db";
  std::string cmd = "mkdir -p " + root + "/data && " PBS_FIXTURE_DIR "/make_contacts_db.sh " + db +
                    " " + std::to_string(kContacts) + " 0";
  if (system(cmd.c_str()) != 0) return 1;
  setenv("KSTD_ROOT", root.c_str(), 1);
  snprintf(qre_appl_cfg.contacts_db, sizeof qre_appl_cfg.contacts_db, "%s", "/data/contacts2.db");
  GKI_init();
  GKI_create_task(pbs_sql_task, PBS_TASK, "PBS", nullptr, 0);

  std::vector<double> ours, floor;
  size_t bytes = 0;
  // The rows a pull reads: every contact with its phones, addresses, mail and company.
  std::string dump =
      "sqlite3 " + db +
      " \"SELECT p._id, p.name, p.notes, d.data1, d.data2, d.data3, "
      "(SELECT group_concat(type || ':' || number) FROM view_v1_phones WHERE person = p._id), "
      "(SELECT group_concat(kind || ':' || data) FROM view_v1_contact_methods WHERE person = "
      "p._id), (SELECT group_concat(company || ':' || title) FROM view_v1_organizations WHERE "
      "person = p._id) FROM view_v1_people p LEFT JOIN data d ON d.raw_contact_id = p._id AND "
      "d.mimetype_id = 1 ORDER BY p._id;\" > " +
      root + "/dump.txt";
  for (int r = 0; r < kRounds; r++) {
    auto t = std::chrono::steady_clock::now();
    bytes = pull();
    ours.push_back(seconds_since(t));
    t = std::chrono::steady_clock::now();
    if (system(dump.c_str()) != 0) return 1;
    floor.push_back(seconds_since(t));
  }
  requests = 0;
  pull(true);
  GKI_shutdown();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  printf("pull rounds:");
  for (double s : ours) printf(" %.3f", s);
  printf("\ndump rounds:");
  for (double s : floor) printf(" %.3f", s);
  printf("\nphonebook pull of %d contacts: %zu bytes in %.3f s (median of %d)\n", kContacts, bytes,
         median(ours), kRounds);
  printf("sqlite3 dump of the same rows: %.3f s (median of %d)\n", median(floor), kRounds);
  printf("ratio (pull / dump), medians: %.2f\n", median(ours) / median(floor));
  printf("one pull: %d requests (%d hand-offs), %ld statements run after the open\n",
         requests.load(), 2 * requests.load(), statements.load());
  system(("rm -rf " + root).c_str());
  return 0;
}
