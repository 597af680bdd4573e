// Framework RFCOMM sockets reopened to the same peer, ten times in a row:
// both phones listen; in each round one of them searches the other's
// records and connects, one byte crosses, then both close at the same
// moment (their disconnects cross) and the other phone connects back: at
// once, at once after the opener dropped the link while the closes crossed,
// or once the idle link is gone. Every connect must open; none may
// wait without an answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "dtun_api.h"
#include "kst_client_bts.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Frame;

constexpr int kRounds = 10;
constexpr int32_t kRcChan = 20;
constexpr int32_t kLsock = 11;
constexpr uint8_t kScn = 5;

constexpr uint16_t kGetScn = 4, kDiscRmtDev = 17, kAddSdpRecord = 18, kSigScn = 47, kSigLinkDown = 54;

// The phone's user: accepts every pairing confirmation, counts the links
// that went down and keeps each channel-lookup answer.
class User {
 public:
  explicit User(kstc::Connection* c) : c_(c), t_([this] { run(); }) {}
  ~User() {
    stop_ = true;
    t_.join();
  }
  int links_down() const { return downs_; }
  // The result byte of the next lookup answer: 3 + the channel found.
  bool wait_scn(int ms, int* result) {
    for (int t = 0; t < ms; t += 50) {
      if (scns_ > seen_) {
        seen_ = scns_;
        *result = result_;
        return true;
      }
      usleep(50000);
    }
    return false;
  }

 private:
  void run() {
    while (!stop_) {
      kstc::Signal s;
      if (c_->read_signal(&s, 200) != 1) continue;
      if (s.id == kSigScn && !s.params.empty()) {
        result_ = s.params[0];
        scns_++;
      }
      if (s.id == kSigLinkDown) downs_++;
      kstc::answer_pairing(*c_, s, {});
    }
  }
  kstc::Connection* c_;
  std::atomic<bool> stop_{false};
  std::atomic<int> downs_{0}, scns_{0}, result_{0};
  int seen_ = 0;
  std::thread t_;
};

// A serial-port search of the peer's records, as a framework makes before
// it connects: its SDP channel opens and closes on the link.
int look_up(kstc::Connection* dtun, User* user, const std::string& peer) {
  kstc::Bytes q(24, 0);
  q[2] = 0x01;
  q[3] = 0x11;
  uint8_t pa[6];
  if (!kstc::parse_addr(peer, pa)) return -1;
  std::copy(pa, pa + 6, q.begin() + 18);
  int result = -1;
  if (!dtun->call_method(kGetScn, q) || !user->wait_scn(30000, &result)) return -1;
  return result - 3;
}

// The listening channel's serial-port record, as the framework adds it.
bool add_record(kstc::Connection* dtun) {
  static const uint8_t kSerialPort[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  kstc::Bytes m = {(uint8_t)kRcChan, 0, 1, 0, 0, 0};
  m.insert(m.end(), kSerialPort, kSerialPort + 16);
  for (char c : std::string("churn")) m.push_back((uint8_t)c);
  m.push_back(0);
  return dtun->call_method(kAddSdpRecord, m);
}

// Both phones wait for each other's mark, so their closes go out together.
bool meet(const std::string& what) {
  two_daemons::mark_ready(what);
  return two_daemons::wait_peer(what, 60000);
}

// The first of two frames. A close ends in its confirmation, or in the
// indication of the peer's close when that came first; a connect in its
// response, or in the close event of a connect that failed once started.
bool wait_either(kstc::Connection* bts, uint16_t id1, uint16_t id2, Frame* f, int ms) {
  int64_t end = kstc::now_ms() + ms;
  while (kstc::now_ms() < end) {
    if (bts->read_frame(f, (int)(end - kstc::now_ms())) != 1) return false;
    if (f->msg_id == id1 || f->msg_id == id2) return true;
  }
  return false;
}

bool read_byte(int fd, uint8_t* out, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && read(fd, out, 1) == 1;
}

// Both phones listen on the same channel. Round r is opened by B when r is
// even, by A when it is odd, so that each side in turn reopens to the peer
// that just closed with it; the one that opens also waits, every other
// time it opened, for the idle link to go first.
void phone() {
  const bool is_a = two_daemons::role() == "a";
  two_daemons::MarkOnExit done("done");
  kstc::Connection dtun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  std::string peer;
  if (!is_a) {
    ASSERT_TRUE(two_daemons::wait_peer("listen", 30000));
    peer = two_daemons::discover_peer(dtun);
    ASSERT_FALSE(peer.empty());
  }
  User user(&dtun);
  kstc::Connection bts;
  ASSERT_TRUE(bts.open());
  ASSERT_EQ(bts.register_subsystem(kstc::kSubsysBts), 0);
  ASSERT_TRUE(
      bts.send_frame(kstc::kBtsBindReq, kstc::kSubsysBts, kstc::bts_bind_req(kRcChan, kLsock)));
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsBindRsp, &f, 3000));
  kstc::BtsBindRsp bind;
  ASSERT_TRUE(kstc::decode(f, &bind));
  ASSERT_EQ(bind.status, 0);
  int lfd = kstc::listen_port(bind.port);
  ASSERT_GE(lfd, 0);
  ASSERT_TRUE(bts.send_frame(kstc::kBtsListenReq, kstc::kSubsysBts,
                             kstc::bts_listen_req(kScn, true, true, false, kLsock, bind.port)));
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsListenRsp, &f, 3000));
  kstc::BtsListenRsp lr;
  ASSERT_TRUE(kstc::decode(f, &lr));
  ASSERT_EQ(lr.status, 0);
  ASSERT_EQ(lr.scn, kScn);
  ASSERT_TRUE(add_record(&dtun));
  two_daemons::mark_ready("listen");
  ASSERT_TRUE(two_daemons::wait_peer("listen", 60000));

  for (int round = 0; round < kRounds; round++) {
    const std::string r = std::to_string(round);
    const bool opener = (round % 2 == 0) != is_a;
    int dfd = -1;
    int32_t sock = kLsock;
    if (opener) {
      sock = 100 + round;
      EXPECT_EQ(look_up(&dtun, &user, peer), kScn) << "round " << round << ": search";
      bool ok = false;
      ASSERT_TRUE(bts.send_frame(kstc::kBtsConReq, kstc::kSubsysBts,
                                 kstc::bts_con_req(kScn, peer, true, true, false, sock, &ok)));
      ASSERT_TRUE(ok);
      // A connect that cannot open still answers, with the close event;
      // none may stay unanswered.
      ASSERT_TRUE(wait_either(&bts, kstc::kBtsConRsp, kstc::kBtsDiscInd, &f, 90000))
          << "round " << round << ": no answer";
      ASSERT_EQ(f.msg_id, kstc::kBtsConRsp) << "round " << round << ": failed with its close event";
      kstc::BtsConRsp rsp;
      ASSERT_TRUE(kstc::decode(f, &rsp));
      ASSERT_EQ(rsp.status, 0) << "round " << round;
      for (int i = 0; i < 50 && dfd < 0; i++) {
        dfd = kstc::connect_port(rsp.port);
        if (dfd < 0) usleep(100000);
      }
      ASSERT_GE(dfd, 0);
      uint8_t b = (uint8_t)round;
      ASSERT_EQ(send(dfd, &b, 1, MSG_NOSIGNAL), 1);
    } else {
      ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsConInd, &f, 120000)) << "round " << round;
      kstc::BtsConInd ind;
      ASSERT_TRUE(kstc::decode(f, &ind));
      ASSERT_EQ(ind.status, 0) << "round " << round;
      if (peer.empty()) peer = ind.addr;
      ASSERT_TRUE(bts.send_frame(kstc::kBtsConIndAck, kstc::kSubsysBts,
                                 kstc::bts_con_ind_ack(ind.handle)));
      pollfd pf = {lfd, POLLIN, 0};
      ASSERT_EQ(poll(&pf, 1, 10000), 1) << "round " << round;
      dfd = accept(lfd, nullptr, nullptr);
      ASSERT_GE(dfd, 0);
      uint8_t b = 0;
      EXPECT_TRUE(read_byte(dfd, &b, 30000)) << "round " << round;
      EXPECT_EQ(b, (uint8_t)round);
    }
    int gone = user.links_down();
    ASSERT_TRUE(meet("close" + r));
    ASSERT_TRUE(bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(kScn, sock)));
    if (opener && round % 4 == 1) {
      // Dropping the link while the closes cross.
      kstc::Bytes addr(6, 0);
      ASSERT_TRUE(kstc::parse_addr(peer, addr.data()));
      ASSERT_TRUE(dtun.call_method(kDiscRmtDev, addr));
    }
    EXPECT_TRUE(wait_either(&bts, kstc::kBtsCloseCfm, kstc::kBtsDiscInd, &f, 30000))
        << "round " << round;
    if (opener && round % 4 == 1) {
      // The close may end before the drop does; the peer's next search
      // must not start on a link already asked to go, or it fails with it.
      for (int t = 0; t < 600 && user.links_down() == gone; t++) usleep(50000);
      EXPECT_GT(user.links_down(), gone) << "round " << round << ": the dropped link stayed up";
    }
    close(dfd);
    ASSERT_TRUE(meet("closed" + r));
    // The next round's opener lets the idle link go first every other time.
    if (!opener && round % 4 >= 2) {
      for (int t = 0; t < 600 && user.links_down() == gone; t++) usleep(50000);
      EXPECT_GT(user.links_down(), gone) << "round " << round << ": the idle link stayed up";
    }
    printf("phone %s: round %d %s and closed\n", two_daemons::role().c_str(), round,
           opener ? "opened" : "accepted");
  }
  close(lfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 60000));
}

TEST(TwoDaemons, SocketReopenedAfterCrossingDisconnects) {
  phone();
}

}  // namespace
