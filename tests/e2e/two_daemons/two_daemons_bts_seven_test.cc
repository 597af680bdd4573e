// RFCOMM sockets of the framework at once between two daemons: phone A
// listens on BTS_STALL_SOCKETS server channels (7), phone B connects to
// each, and on every socket both phones send BTS_STALL_BYTES (1 MiB) at
// once, written in pieces of random size; each end checks the other's bytes
// whole and in order. A's readers of the sockets listed in
// BTS_STALL_STOPPED (none) read nothing until every other stream, both
// ways, has arrived whole (their own streams wait in the daemons
// meanwhile); then they read theirs. B then closes every socket and A hears
// of each.
// With BTS_HELD (0) connections held first: B opens that many more
// connections to A and writes on each at will, while A's framework has not
// taken them (BTS_HELD_MODE "untaken": no acceptance) or has let them go
// ("letgo": accepted, data socket closed, no close asked); with
// BTS_HELD_PAST_CREDITS set, B's daemon sends on them whatever its credits
// say. B writes BTS_HELD_BYTES (8 KiB) on each, or with 0 goes on writing
// until the fresh sockets are done. Every close is still reported, and A
// listens again afterwards.
// With BTS_STUCK_CTRL set, control clients of phone A that stop
// reading come one after another while the sockets run: each asks for the
// test mode's state, and to leave the sockets' subsystem, again and again
// and reads none of the answers until the daemon cuts it off; meanwhile
// A's framework keeps calling the tunnel.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dtun_api.h"
#include "kst_if_api.h"
#include "kst_client_bts.h"
#include "two_daemons_client.h"

namespace {

using kstc::Frame;

int env_int(const char* name, int dflt) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : dflt;
}
const int kSockets = env_int("BTS_STALL_SOCKETS", 7);
const size_t kBytes = (size_t)env_int("BTS_STALL_BYTES", 1 << 20);
const int kHeld = env_int("BTS_HELD", 0);
const bool kLetGo = two_daemons::env("BTS_HELD_MODE") == "letgo";
const bool kPastCredits = !two_daemons::env("BTS_HELD_PAST_CREDITS").empty();
// What B writes on each held connection (0: no end): a peer that keeps to
// its credits sends 7 frames of them.
const size_t kHeldBytes = (size_t)env_int("BTS_HELD_BYTES", 8192);
// How long a stopped reader waits for the others at most.
constexpr int kStopMs = 150000;

bool stopped(int s) {
  std::string list = getenv("BTS_STALL_STOPPED") ? getenv("BTS_STALL_STOPPED") : "";
  for (size_t i = 0; i <= list.size();) {
    size_t j = list.find(',', i);
    if (j == std::string::npos) j = list.size();
    if (j > i && atoi(list.substr(i, j - i).c_str()) == s) return true;
    i = j + 1;
  }
  return false;
}

// Streams of this phone done so far, and what a stopped reader waits for.
std::atomic<int> rx_done{0}, tx_done{0};
bool others_done(int n_stopped) {
  return rx_done == kSockets - n_stopped && tx_done == kSockets &&
         two_daemons::wait_peer("rx_done", 1);
}
constexpr int32_t kRcChanBase = 20;
constexpr int32_t kLsockBase = 11;
constexpr int32_t kDsockBase = 22;
const int kDeadlineMs = env_int("BTS_DEADLINE_MS", 240000);

// Byte i of socket s's stream in direction dir (0 from A, 1 from B): no
// two frames of a stream alike, so a frame lost, moved or doubled shows.
uint8_t stream_byte(int s, int dir, size_t i) {
  uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t)(s * 2 + dir + 1) << 40;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return (uint8_t)(x >> 56);
}

struct Result {
  size_t got = 0;
  size_t first_bad = SIZE_MAX;
  bool sent_all = false;
  bool waited = false;  // a stopped reader that saw every other stream done first
};

// Sends socket s's stream in direction mine in pieces of random size while
// reading the other direction, both until done or the deadline.
void exchange(int dfd, int s, int mine, int64_t end, Result* r, int n_stopped) {
  std::thread tx([&] {
    std::mt19937 rng((unsigned)(s * 2 + mine + 7));
    std::uniform_int_distribution<size_t> piece(1, 8192);
    std::vector<uint8_t> out(kBytes);
    for (size_t i = 0; i < kBytes; i++) out[i] = stream_byte(s, mine, i);
    size_t off = 0;
    while (off < kBytes && kstc::now_ms() < end) {
      pollfd d = {dfd, POLLOUT, 0};
      if (poll(&d, 1, 1000) != 1) continue;
      ssize_t n = send(dfd, out.data() + off, std::min(piece(rng), kBytes - off), MSG_NOSIGNAL);
      if (n <= 0) return;
      off += (size_t)n;
    }
    r->sent_all = off == kBytes;
    if (r->sent_all) tx_done++;
  });
  if (mine == 0 && stopped(s)) {
    // Reads nothing until the others are done, or at most kStopMs.
    int64_t stop_end = kstc::now_ms() + kStopMs;
    while (!others_done(n_stopped) && kstc::now_ms() < stop_end) usleep(50000);
    r->waited = others_done(n_stopped);
    printf("phone a: socket %d reader goes on, %s\n", s,
           r->waited ? "every other stream done" : "the other streams still not done");
    fflush(stdout);
  }
  uint8_t buf[8192];
  while (r->got < kBytes && kstc::now_ms() < end) {
    pollfd d = {dfd, POLLIN, 0};
    if (poll(&d, 1, 1000) != 1) continue;
    ssize_t n = read(dfd, buf, std::min(sizeof buf, kBytes - r->got));
    if (n <= 0) break;
    for (ssize_t k = 0; k < n && r->first_bad == kBytes; k++)
      if (buf[k] != stream_byte(s, 1 - mine, r->got + (size_t)k)) r->first_bad = r->got + (size_t)k;
    r->got += (size_t)n;
  }
  if (r->got == kBytes && ++rx_done == kSockets) two_daemons::mark_ready("rx_done");
  tx.join();
}

// Runs every socket's exchange at once and reports each.
void exchange_all(const std::vector<int>& dfd, int mine) {
  std::vector<Result> res(kSockets);
  std::vector<std::thread> t;
  int64_t end = kstc::now_ms() + kDeadlineMs;
  int n_stopped = 0;
  for (int s = 0; s < kSockets; s++) n_stopped += mine == 0 && stopped(s);
  for (int s = 0; s < kSockets; s++)
    t.emplace_back([&, s, n_stopped] { exchange(dfd[s], s, mine, end, &res[s], n_stopped); });
  for (auto& th : t) th.join();
  for (int s = 0; s < kSockets; s++) {
    const Result& r = res[s];
    printf("phone %s: socket %d sent %s, received %zu bytes, first wrong byte at %zd\n",
           two_daemons::role().c_str(), s, r.sent_all ? "all" : "not all", r.got,
           r.first_bad == SIZE_MAX ? (ssize_t)-1 : (ssize_t)r.first_bad);
    EXPECT_TRUE(r.sent_all) << "socket " << s;
    EXPECT_EQ(r.got, kBytes) << "socket " << s;
    EXPECT_EQ(r.first_bad, SIZE_MAX) << "socket " << s;
    if (mine == 0 && stopped(s)) {
      EXPECT_TRUE(r.waited) << "socket " << s;
    }
  }
  fflush(stdout);
}

// The phone's user: accepts every pairing confirmation while the sockets run.
class User {
 public:
  explicit User(kstc::Connection* c) : c_(c), t_([this] { run(); }) {}
  ~User() {
    stop_ = true;
    t_.join();
  }
  std::atomic<int> local_infos{0};

 private:
  void run() {
    while (!stop_) {
      kstc::Signal s;
      if (c_->read_signal(&s, 200) != 1) continue;
      if (s.id == DTUN_SIG_DM_LOCAL_INFO) local_infos++;
      kstc::answer_pairing(*c_, s, {});
    }
  }
  kstc::Connection* c_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

// Test-mode clients that stop reading, one after another, until told to
// stop and at least three were cut off; A's framework meanwhile calls the
// tunnel over and over.
class StuckClients {
 public:
  StuckClients(kstc::Connection* dtun, User* user)
      : dtun_(dtun), user_(user), t_([this] { run(); }), calls_([this] { call(); }) {}
  ~StuckClients() {
    stop_ = true;
    t_.join();
    calls_done_ = true;
    calls_.join();
    printf("phone a: %d stuck control clients cut off, %d tunnel answers meanwhile\n", cut_.load(),
           user_->local_infos.load());
    fflush(stdout);
    EXPECT_GE(cut_, 3);
  }

 private:
  void run() {
    while (!failed_ && (!stop_ || cut_ < 3)) one();
  }
  // One client: asks in batches, each once the answers to the last are in
  // its socket, until the daemon ends the connection.
  void one() {
    kstc::Connection x;
    int r = -1;
    for (int i = 0; i < 100 && r != 0; i++) {
      if (!x.open()) break;
      r = x.register_subsystem(KSTIF_SUBSYSTEM_TEST);
      if (r != 0) usleep(50000);  // the last one not yet detached
    }
    if (r != 0) {
      ADD_FAILURE() << "no test-mode registration";
      failed_ = true;
      return;
    }
    const kstc::Bytes ask =
        kstc::encode_frame(0x1164, KSTIF_SUBSYSTEM_TEST, {0xFF, 0xFF, 0xFF, 0xFF});
    // While it waits for those answers it also asks to leave the sockets'
    // subsystem, which the server thread itself refuses at once: once the
    // socket is full these answers too wait for the client.
    const kstc::Bytes leave =
        kstc::encode_frame(KSTIF_UNREGISTER_SUBSYS_REQ, KSTIF_SUBSYSTEM_BTS, {});
    const int kBatch = 50, kAnswerLen = 10, kLeaveAnswerLen = 8;
    for (int expect = 0;;) {
      kstc::Bytes batch;
      for (int i = 0; i < kBatch; i++) batch.insert(batch.end(), ask.begin(), ask.end());
      if (!x.send_raw(batch)) break;  // already cut off
      expect += kBatch * kAnswerLen;
      int64_t end = kstc::now_ms() + 30000;
      int queued = 0;
      bool hung_up = false;
      while (kstc::now_ms() < end) {
        pollfd p = {x.fd(), POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP))) {
          hung_up = true;
          break;
        }
        if (ioctl(x.fd(), FIONREAD, &queued) == 0 && queued >= expect) break;
        if (!x.send_raw(leave)) {
          hung_up = true;
          break;
        }
        expect += kLeaveAnswerLen;
        usleep(5000);
      }
      if (hung_up) {
        cut_++;
        return;
      }
      if (queued < expect) {
        ADD_FAILURE() << "neither answered nor cut off";
        failed_ = true;
        return;
      }
    }
  }
  void call() {
    while (!calls_done_) {
      int seen = user_->local_infos;
      if (!dtun_->call_method(DTUN_METHOD_DM_GET_LOCAL_INFO, {})) return;
      for (int i = 0; i < 2000 && user_->local_infos == seen && !calls_done_; i++) usleep(1000);
    }
  }
  kstc::Connection* dtun_;
  User* user_;
  std::atomic<bool> stop_{false}, calls_done_{false}, failed_{false};
  std::atomic<int> cut_{0};
  std::thread t_, calls_;
};

void open_sub(kstc::Connection* c, uint16_t sub) {
  ASSERT_TRUE(c->open());
  ASSERT_EQ(c->register_subsystem(sub), 0);
}

void server() {
  kstc::Connection dtun;
  ASSERT_NO_FATAL_FAILURE(open_sub(&dtun, KSTIF_SUBSYSTEM_DTUN));
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  User user(&dtun);
  kstc::Connection bts;
  ASSERT_NO_FATAL_FAILURE(open_sub(&bts, kstc::kSubsysBts));
  const int total = kHeld + kSockets;
  std::vector<int> lfd(total, -1), dfd(total, -1);
  std::ofstream scns(two_daemons::room_file("a.scns"));
  for (int s = 0; s < total; s++) {
    Frame f;
    ASSERT_TRUE(bts.send_frame(kstc::kBtsBindReq, kstc::kSubsysBts,
                               kstc::bts_bind_req(kRcChanBase + s, kLsockBase + s)));
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsBindRsp, &f, 3000));
    kstc::BtsBindRsp bind;
    ASSERT_TRUE(kstc::decode(f, &bind));
    ASSERT_EQ(bind.status, 0);
    lfd[s] = kstc::listen_port(bind.port);
    ASSERT_GE(lfd[s], 0);
    ASSERT_TRUE(bts.send_frame(
        kstc::kBtsListenReq, kstc::kSubsysBts,
        kstc::bts_listen_req(5 + s, false, false, false, kLsockBase + s, bind.port)));
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsListenRsp, &f, 3000));
    kstc::BtsListenRsp lr;
    ASSERT_TRUE(kstc::decode(f, &lr));
    ASSERT_EQ(lr.status, 0);
    scns << (int)lr.scn << "\n";
  }
  scns.close();
  two_daemons::mark_ready("listen");
  std::vector<bool> seen(total, false);
  for (int n = 0; n < total; n++) {
    Frame f;
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsConInd, &f, 90000)) << "connection " << n;
    kstc::BtsConInd ind;
    ASSERT_TRUE(kstc::decode(f, &ind));
    ASSERT_EQ(ind.status, 0);
    int s = ind.lsock - kLsockBase;
    ASSERT_TRUE(s >= 0 && s < total && !seen[s]) << "lsock " << ind.lsock;
    seen[s] = true;
    // A held connection the framework has not taken stays so.
    if (s < kHeld && !kLetGo) continue;
    ASSERT_TRUE(
        bts.send_frame(kstc::kBtsConIndAck, kstc::kSubsysBts, kstc::bts_con_ind_ack(ind.handle)));
    pollfd pf = {lfd[s], POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 5000), 1);
    dfd[s] = accept(lfd[s], nullptr, nullptr);
    ASSERT_GE(dfd[s], 0);
    // Let go: its data socket closes, its connection is not closed.
    if (s < kHeld) close(dfd[s]), dfd[s] = -1;
  }
  two_daemons::MarkOnExit done("done");
  {
    std::unique_ptr<StuckClients> stuck;
    if (!two_daemons::env("BTS_STUCK_CTRL").empty())
      stuck = std::make_unique<StuckClients>(&dtun, &user);
    exchange_all(std::vector<int>(dfd.begin() + kHeld, dfd.end()), 0);
  }
  two_daemons::mark_ready("received");
  for (int n = 0; n < total; n++) {
    Frame f;
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsDiscInd, &f, 60000)) << "close " << n;
    kstc::BtsDiscInd di;
    ASSERT_TRUE(kstc::decode(f, &di));
    EXPECT_TRUE(bts.send_frame(kstc::kBtsDiscIndAck, kstc::kSubsysBts,
                               kstc::bts_disc_ind_ack(di.scn, di.sock)));
  }
  for (int s = 0; s < total; s++) {
    if (dfd[s] >= 0) close(dfd[s]);
    close(lfd[s]);
  }
  if (kHeld) {
    // Whole again: with the held connections' listeners gone, a new listen
    // is answered.
    for (int s = 0; s < kHeld; s++)
      ASSERT_TRUE(bts.send_frame(kstc::kBtsListenCancel, kstc::kSubsysBts,
                                 kstc::bts_listen_cancel(kLsockBase + s)));
    Frame f;
    ASSERT_TRUE(bts.send_frame(kstc::kBtsBindReq, kstc::kSubsysBts,
                               kstc::bts_bind_req(kRcChanBase + total, kLsockBase + total)));
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsBindRsp, &f, 3000));
    kstc::BtsBindRsp bind;
    ASSERT_TRUE(kstc::decode(f, &bind));
    ASSERT_EQ(bind.status, 0);
    ASSERT_TRUE(bts.send_frame(
        kstc::kBtsListenReq, kstc::kSubsysBts,
        kstc::bts_listen_req(5, false, false, false, kLsockBase + total, bind.port)));
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsListenRsp, &f, 3000));
    kstc::BtsListenRsp lr;
    ASSERT_TRUE(kstc::decode(f, &lr));
    EXPECT_EQ(lr.status, 0);
    printf("phone a: every close reported, listening again on channel %d\n", (int)lr.scn);
    fflush(stdout);
  }
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 60000));
}

void client() {
  ASSERT_TRUE(two_daemons::wait_peer("listen", 60000));
  std::vector<int> scn;
  std::ifstream in(two_daemons::room_file("a.scns"));
  for (int v; in >> v;) scn.push_back(v);
  const int total = kHeld + kSockets;
  ASSERT_EQ((int)scn.size(), total);
  if (kPastCredits) {
    std::string list;
    for (int s = 0; s < kHeld; s++) list += (s ? "," : "") + std::to_string(scn[s]);
    two_daemons::spill("/data/property/test.rfcomm.past_credits", list);
  }
  kstc::Connection dtun;
  ASSERT_NO_FATAL_FAILURE(open_sub(&dtun, KSTIF_SUBSYSTEM_DTUN));
  std::string peer = two_daemons::discover_peer(dtun);
  ASSERT_FALSE(peer.empty());
  User user(&dtun);
  kstc::Connection bts;
  ASSERT_NO_FATAL_FAILURE(open_sub(&bts, kstc::kSubsysBts));
  std::vector<int> dfd(total, -1);
  std::vector<kstc::BtsConRsp> rsp(total);
  std::atomic<bool> stop_held{false};
  std::vector<std::thread> held;
  // Joined however the client ends.
  struct Stop {
    std::atomic<bool>& stop;
    std::vector<std::thread>& t;
    ~Stop() {
      stop = true;
      for (auto& th : t) th.join();
    }
  } stop{stop_held, held};
  for (int s = 0; s < total; s++) {
    bool ok = false;
    ASSERT_TRUE(bts.send_frame(
        kstc::kBtsConReq, kstc::kSubsysBts,
        kstc::bts_con_req((uint8_t)scn[s], peer, false, false, false, kDsockBase + s, &ok)));
    ASSERT_TRUE(ok);
    Frame f;
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsConRsp, &f, 60000)) << "socket " << s;
    ASSERT_TRUE(kstc::decode(f, &rsp[s]));
    ASSERT_EQ(rsp[s].status, 0) << "socket " << s;
    ASSERT_EQ(rsp[s].dsock, kDsockBase + s);
    for (int i = 0; i < 50 && dfd[s] < 0; i++) {
      dfd[s] = kstc::connect_port(rsp[s].port);
      if (dfd[s] < 0) usleep(100000);
    }
    ASSERT_GE(dfd[s], 0) << "socket " << s;
    if (s < kHeld) {
      // Writes its bytes on the held connection, as far as it takes them.
      held.emplace_back([&, fd = dfd[s], s] {
        std::vector<uint8_t> out(4096, (uint8_t)s);
        size_t off = 0;
        while (!stop_held && (kHeldBytes == 0 || off < kHeldBytes)) {
          pollfd d = {fd, POLLOUT, 0};
          if (poll(&d, 1, 200) != 1) continue;
          size_t len = out.size();
          if (kHeldBytes && kHeldBytes - off < len) len = kHeldBytes - off;
          ssize_t n = send(fd, out.data(), len, MSG_NOSIGNAL);
          if (n < 0) return;
          off += (size_t)n;
        }
      });
    }
  }
  two_daemons::MarkOnExit done("done");
  exchange_all(std::vector<int>(dfd.begin() + kHeld, dfd.end()), 1);
  ASSERT_TRUE(two_daemons::wait_peer("received", 240000));
  stop_held = true;
  for (auto& th : held) th.join();
  held.clear();
  // All at once: a held connection's close waits for its queue up to the
  // daemon's 20-s bound without progress.
  for (int s = 0; s < total; s++)
    ASSERT_TRUE(
        bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(scn[s], kDsockBase + s)));
  for (int s = 0; s < total; s++) {
    Frame f;
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsCloseCfm, &f, 60000)) << "close " << s;
  }
  for (int fd : dfd) close(fd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 60000));
}

TEST(TwoDaemons, RfcommSocketsMoveEveryByteBothWaysWhileReadersStop) {
  if (two_daemons::role() == "a")
    server();
  else
    client();
}

}  // namespace
