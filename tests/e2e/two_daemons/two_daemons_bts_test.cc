// RFCOMM sockets of the framework between two daemons: phone A binds and
// listens, phone B connects to A's server channel, and both send 1 MiB at
// once through their data channels, in rounds, each round received whole
// and in order on the other side; B then closes and A hears of it with the
// channel named.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "dtun_api.h"
#include "kst_if_api.h"
#include "kst_client_bts.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;
using kstc::Frame;

constexpr size_t kRound = 256 << 10;
constexpr int kRounds = 4;
constexpr int32_t kRcChan = 20;

// Each direction has its own bytes; a frame moved, lost or doubled shows.
uint8_t pattern(size_t i, int dir) {
  return (uint8_t)((i * 131 + (i >> 9) + dir * 97) % 251);
}

// CLOCK_MONOTONIC in microseconds, comparable between the two phones.
long long mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

uint32_t checksum(const uint8_t* p, size_t n, uint32_t a = 1, uint32_t b = 0) {
  for (size_t i = 0; i < n; i++) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// The benchmark times one direction alone, like the bare RFCOMM it is set beside.
bool one_way() {
  const char* e = getenv("TWO_DAEMONS_BTS_ONE_WAY");
  return e && *e == '1';
}

// Both ways at once: sends this phone's rounds while it reads the peer's;
// each round must come whole and in order before the next one is sent.
// A direction of -1 is not used.
void exchange(int dfd, int mine, int theirs) {
  for (int r = 0; r < kRounds; r++) {
    std::vector<uint8_t> out(kRound), want(kRound), got;
    for (size_t i = 0; i < kRound; i++) {
      out[i] = pattern(r * kRound + i, mine);
      want[i] = pattern(r * kRound + i, theirs);
    }
    std::atomic<bool> sent_all{mine < 0};
    std::thread tx([&] {
      size_t off = 0;
      while (mine >= 0 && off < kRound) {
        ssize_t n = send(dfd, out.data() + off, std::min<size_t>(kRound - off, 16384), MSG_NOSIGNAL);
        if (n <= 0) return;
        off += (size_t)n;
      }
      sent_all = true;
    });
    if (theirs < 0) {
      tx.join();
      ASSERT_TRUE(sent_all) << "round " << r;
      continue;
    }
    got.reserve(kRound);
    uint8_t buf[8192];
    int64_t end = kstc::now_ms() + 60000;
    while (got.size() < kRound && kstc::now_ms() < end) {
      pollfd d = {dfd, POLLIN, 0};
      if (poll(&d, 1, 1000) != 1) continue;
      ssize_t n = read(dfd, buf, std::min(sizeof buf, kRound - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    tx.join();
    ASSERT_TRUE(sent_all) << "round " << r;
    ASSERT_EQ(got.size(), kRound) << "round " << r;
    size_t first_bad = kRound;
    for (size_t i = 0; i < kRound && first_bad == kRound; i++)
      if (got[i] != want[i]) first_bad = i;
    EXPECT_EQ(first_bad, kRound) << "round " << r;
    printf("phone %s: round %d sent %08x received %08x\n", two_daemons::role().c_str(), r,
           checksum(out.data(), kRound), checksum(got.data(), kRound));
  }
}

// The phone's user: accepts every pairing confirmation while the transfer runs.
class User {
 public:
  explicit User(kstc::Connection* c) : c_(c), t_([this] { run(); }) {}
  ~User() {
    stop_ = true;
    t_.join();
  }

 private:
  void run() {
    while (!stop_) {
      kstc::Signal s;
      if (c_->read_signal(&s, 200) != 1) continue;
      printf("phone %s: %s\n", two_daemons::role().c_str(), kstc::format_signal(s).c_str());
      kstc::answer_pairing(*c_, s, {});
    }
  }
  kstc::Connection* c_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

std::string room_file(const std::string& name) {
  return two_daemons::root() + "/../" + name;
}

void server() {
  kstc::Connection dtun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  User user(&dtun);

  kstc::Connection bts;
  ASSERT_TRUE(bts.open());
  ASSERT_EQ(bts.register_subsystem(kstc::kSubsysBts), 0);
  ASSERT_TRUE(bts.send_frame(kstc::kBtsBindReq, kstc::kSubsysBts, kstc::bts_bind_req(kRcChan, 11)));
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsBindRsp, &f, 3000));
  kstc::BtsBindRsp bind;
  ASSERT_TRUE(kstc::decode(f, &bind));
  ASSERT_EQ(bind.status, 0);
  EXPECT_EQ(bind.sock, 11);
  int lfd = kstc::listen_port(bind.port);
  ASSERT_GE(lfd, 0);
  ASSERT_TRUE(bts.send_frame(kstc::kBtsListenReq, kstc::kSubsysBts,
                             kstc::bts_listen_req(5, false, false, false, 11, bind.port)));
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsListenRsp, &f, 3000));
  kstc::BtsListenRsp lr;
  ASSERT_TRUE(kstc::decode(f, &lr));
  ASSERT_EQ(lr.status, 0);
  EXPECT_EQ(lr.rc_chan, kRcChan);
  EXPECT_EQ(lr.scn, 5);
  std::ofstream(room_file("a.scn")) << (int)lr.scn;
  two_daemons::mark_ready("listen");

  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsConInd, &f, 90000));
  kstc::BtsConInd ind;
  ASSERT_TRUE(kstc::decode(f, &ind));
  EXPECT_EQ(ind.status, 0);
  EXPECT_EQ(ind.lsock, 11);
  EXPECT_NE(ind.addr, "00:00:00:00:00:00");
  ASSERT_TRUE(
      bts.send_frame(kstc::kBtsConIndAck, kstc::kSubsysBts, kstc::bts_con_ind_ack(ind.handle)));
  pollfd pf = {lfd, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  int dfd = accept(lfd, nullptr, nullptr);
  ASSERT_GE(dfd, 0);

  exchange(dfd, one_way() ? -1 : 0, 1);
  printf("phone a: received %zu bytes, last at %lld us\n", kRound * kRounds, mono_us());
  two_daemons::mark_ready("received");

  // B closes: the daemon names the channel and the listening socket.
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsDiscInd, &f, 30000));
  kstc::BtsDiscInd di;
  ASSERT_TRUE(kstc::decode(f, &di));
  EXPECT_EQ(di.scn, 5);
  EXPECT_EQ(di.sock, 11);
  ASSERT_TRUE(
      bts.send_frame(kstc::kBtsDiscIndAck, kstc::kSubsysBts, kstc::bts_disc_ind_ack(5, 11)));
  close(dfd);
  close(lfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 30000));
}

void client() {
  ASSERT_TRUE(two_daemons::wait_peer("listen", 30000));
  int scn = 0;
  std::ifstream(room_file("a.scn")) >> scn;
  ASSERT_GT(scn, 0);
  // The emulator gives each controller an address of its own on the air:
  // A is the one device a discovery finds.
  kstc::Connection dtun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  std::string peer = two_daemons::discover_peer(dtun);
  ASSERT_FALSE(peer.empty());
  User user(&dtun);
  kstc::Connection bts;
  ASSERT_TRUE(bts.open());
  ASSERT_EQ(bts.register_subsystem(kstc::kSubsysBts), 0);
  bool ok = false;
  ASSERT_TRUE(bts.send_frame(kstc::kBtsConReq, kstc::kSubsysBts,
                             kstc::bts_con_req((uint8_t)scn, peer, false, false, false, 22, &ok)));
  ASSERT_TRUE(ok);
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsConRsp, &f, 30000));
  kstc::BtsConRsp rsp;
  ASSERT_TRUE(kstc::decode(f, &rsp));
  ASSERT_EQ(rsp.status, 0);
  EXPECT_EQ(rsp.scn, scn);
  EXPECT_EQ(rsp.dsock, 22);
  EXPECT_EQ(rsp.addr, peer);
  int dfd = -1;
  for (int i = 0; i < 50 && dfd < 0; i++) {
    dfd = kstc::connect_port(rsp.port);
    if (dfd < 0) usleep(100000);
  }
  ASSERT_GE(dfd, 0);
  printf("phone b: first write at %lld us\n", mono_us());
  int64_t t0 = kstc::now_ms();
  exchange(dfd, 1, one_way() ? -1 : 0);
  ASSERT_TRUE(two_daemons::wait_peer("received", 90000));
  int64_t ms = kstc::now_ms() - t0;
  printf("phone b: %zu bytes each way in %lld ms\n", kRound * kRounds, (long long)ms);
  ASSERT_TRUE(bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(scn, 22)));
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsCloseCfm, &f, 10000));
  kstc::BtsCloseCfm cfm;
  ASSERT_TRUE(kstc::decode(f, &cfm));
  EXPECT_EQ(cfm.handle, rsp.handle);
  close(dfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 30000));
}

TEST(TwoDaemons, OneMebibyteEachWayAtOnceThroughAnRfcommSocket) {
  if (two_daemons::role() == "a")
    server();
  else
    client();
}

}  // namespace
