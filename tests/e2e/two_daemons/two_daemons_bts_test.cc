// RFCOMM sockets of the framework between two daemons: phone A binds and
// listens, phone B connects to A's server channel, and both send 1 MiB at
// once through their data channels, in rounds, each round received whole
// and in order on the other side; B then closes and A hears of it with the
// channel named. In eager mode (TWO_DAEMONS_BTS_MODE=eager) both ends write
// the moment a connection opens and A closes while B writes, three times.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
      printf("phone %s: round %d sent %08x received none\n", two_daemons::role().c_str(), r,
             checksum(out.data(), kRound));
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

// Every signal the phone's user sees is shown.
void show_signal(const kstc::Signal& s) {
  printf("phone %s: %s\n", two_daemons::role().c_str(), kstc::format_signal(s).c_str());
}


// Binds and listens on server channel 5; tells B the channel.
void listen_socket(kstc::Connection* bts, int* lfd) {
  ASSERT_TRUE(
      bts->send_frame(kstc::kBtsBindReq, kstc::kSubsysBts, kstc::bts_bind_req(kRcChan, 11)));
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsBindRsp, &f, 3000));
  kstc::BtsBindRsp bind;
  ASSERT_TRUE(kstc::decode(f, &bind));
  ASSERT_EQ(bind.status, 0);
  EXPECT_EQ(bind.sock, 11);
  *lfd = kstc::listen_port(bind.port);
  ASSERT_GE(*lfd, 0);
  ASSERT_TRUE(bts->send_frame(kstc::kBtsListenReq, kstc::kSubsysBts,
                              kstc::bts_listen_req(5, false, false, false, 11, bind.port)));
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsListenRsp, &f, 3000));
  kstc::BtsListenRsp lr;
  ASSERT_TRUE(kstc::decode(f, &lr));
  ASSERT_EQ(lr.status, 0);
  EXPECT_EQ(lr.rc_chan, kRcChan);
  EXPECT_EQ(lr.scn, 5);
  std::ofstream(two_daemons::room_file("a.scn")) << (int)lr.scn;
  two_daemons::mark_ready("listen");
}

// The next connection on the listening socket, accepted: its data channel.
void accept_socket(kstc::Connection* bts, int lfd, int* dfd) {
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsConInd, &f, 90000));
  kstc::BtsConInd ind;
  ASSERT_TRUE(kstc::decode(f, &ind));
  EXPECT_EQ(ind.status, 0);
  EXPECT_EQ(ind.lsock, 11);
  EXPECT_NE(ind.addr, "00:00:00:00:00:00");
  ASSERT_TRUE(
      bts->send_frame(kstc::kBtsConIndAck, kstc::kSubsysBts, kstc::bts_con_ind_ack(ind.handle)));
  pollfd pf = {lfd, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  *dfd = accept(lfd, nullptr, nullptr);
  ASSERT_GE(*dfd, 0);
}

// B's connection to A's server channel as data socket dsock: its data
// channel. A connect that fails comes back as the socket's close instead
// (with *refused set when the caller allows it).
void connect_socket(kstc::Connection* bts, int scn, const std::string& peer, int32_t dsock,
                    int* dfd, kstc::BtsConRsp* rsp, bool* refused = nullptr) {
  bool ok = false;
  ASSERT_TRUE(
      bts->send_frame(kstc::kBtsConReq, kstc::kSubsysBts,
                      kstc::bts_con_req((uint8_t)scn, peer, false, false, false, dsock, &ok)));
  ASSERT_TRUE(ok);
  Frame f;
  int64_t end = kstc::now_ms() + 60000;
  do {
    ASSERT_EQ(bts->read_frame(&f, (int)std::max<int64_t>(end - kstc::now_ms(), 1)), 1)
        << "no answer to the connect";
  } while (f.msg_id != kstc::kBtsConRsp && f.msg_id != kstc::kBtsDiscInd);
  if (refused) *refused = f.msg_id == kstc::kBtsDiscInd;
  if (refused && *refused) return;
  ASSERT_EQ(f.msg_id, kstc::kBtsConRsp);
  ASSERT_TRUE(kstc::decode(f, rsp));
  if (refused && rsp->status != 0) {
    *refused = true;
    return;
  }
  ASSERT_EQ(rsp->status, 0);
  EXPECT_EQ(rsp->scn, scn);
  EXPECT_EQ(rsp->dsock, dsock);
  EXPECT_EQ(rsp->addr, peer);
  *dfd = -1;
  for (int i = 0; i < 50 && *dfd < 0; i++) {
    *dfd = kstc::connect_port(rsp->port);
    if (*dfd < 0) usleep(100000);
  }
  ASSERT_GE(*dfd, 0);
}

// Phone A's tunnel: discoverable and connectable.
void open_discoverable(kstc::Connection* dtun) {
  ASSERT_TRUE(dtun->open());
  ASSERT_EQ(dtun->register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun->call_method(DTUN_METHOD_DM_SET_MODE, {2}));
}

void open_bts(kstc::Connection* bts) {
  ASSERT_TRUE(bts->open());
  ASSERT_EQ(bts->register_subsystem(kstc::kSubsysBts), 0);
}

void discover_a(kstc::Connection* dtun, int* scn, std::string* peer) {
  ASSERT_TRUE(two_daemons::wait_peer("listen", 30000));
  std::ifstream(two_daemons::room_file("a.scn")) >> *scn;
  ASSERT_GT(*scn, 0);
  // The emulator gives each controller an address of its own on the air:
  // A is the one device a discovery finds.
  ASSERT_TRUE(dtun->open());
  ASSERT_EQ(dtun->register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  *peer = two_daemons::discover_peer(*dtun);
  ASSERT_FALSE(peer->empty());
}

void server() {
  kstc::Connection dtun;
  ASSERT_NO_FATAL_FAILURE(open_discoverable(&dtun));
  two_daemons::PairingUser user(&dtun, show_signal);
  kstc::Connection bts;
  ASSERT_NO_FATAL_FAILURE(open_bts(&bts));
  int lfd = -1, dfd = -1;
  ASSERT_NO_FATAL_FAILURE(listen_socket(&bts, &lfd));
  ASSERT_NO_FATAL_FAILURE(accept_socket(&bts, lfd, &dfd));

  exchange(dfd, one_way() ? -1 : 0, 1);
  printf("phone a: received %zu bytes, last at %lld us\n", kRound * kRounds, mono_us());
  two_daemons::mark_ready("received");

  // B closes: the daemon names the channel and the listening socket.
  Frame f;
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
  kstc::Connection dtun;
  int scn = 0;
  std::string peer;
  ASSERT_NO_FATAL_FAILURE(discover_a(&dtun, &scn, &peer));
  two_daemons::PairingUser user(&dtun, show_signal);
  kstc::Connection bts;
  ASSERT_NO_FATAL_FAILURE(open_bts(&bts));
  int dfd = -1;
  kstc::BtsConRsp rsp;
  ASSERT_NO_FATAL_FAILURE(connect_socket(&bts, scn, peer, 22, &dfd, &rsp));
  printf("phone b: first write at %lld us\n", mono_us());
  int64_t t0 = kstc::now_ms();
  exchange(dfd, 1, one_way() ? -1 : 0);
  ASSERT_TRUE(two_daemons::wait_peer("received", 90000));
  int64_t ms = kstc::now_ms() - t0;
  printf("phone b: %zu bytes each way in %lld ms\n", kRound * kRounds, (long long)ms);
  ASSERT_TRUE(bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(scn, 22)));
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsCloseCfm, &f, 10000));
  kstc::BtsCloseCfm cfm;
  ASSERT_TRUE(kstc::decode(f, &cfm));
  EXPECT_EQ(cfm.handle, rsp.handle);
  close(dfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 30000));
}

// ---- Eager mode ----
// Each phone writes the moment its end of a connection opens. Then B keeps
// writing while A closes, so B's daemon has writes queued when the peer's
// close comes, and B connects again: every connection carries its own bytes
// first, none of the closed one's.
constexpr size_t kBurst = 16 << 10;
constexpr int kEagerConns = 3;

bool eager() {
  const char* e = getenv("TWO_DAEMONS_BTS_MODE");
  return e && std::string(e) == "eager";
}

// Connection conn's opening bytes in direction dir; direction 2 is B's
// stream during the close.
uint8_t burst_byte(int conn, int dir, size_t i) {
  return pattern(conn * kBurst + i, dir);
}

void send_burst(int dfd, int conn, int dir) {
  std::vector<uint8_t> out(kBurst);
  for (size_t i = 0; i < kBurst; i++) out[i] = burst_byte(conn, dir, i);
  size_t off = 0;
  while (off < kBurst) {
    ssize_t n = send(dfd, out.data() + off, kBurst - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "connection " << conn;
    off += (size_t)n;
  }
}

// Reads n bytes, or fewer when the channel ends or nothing comes for 30 s.
std::vector<uint8_t> take(int dfd, size_t n) {
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  while (got.size() < n) {
    pollfd d = {dfd, POLLIN, 0};
    if (poll(&d, 1, 30000) != 1) break;
    ssize_t r = read(dfd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

void expect_burst(int dfd, int conn, int dir) {
  std::vector<uint8_t> got = take(dfd, kBurst);
  ASSERT_EQ(got.size(), kBurst) << "connection " << conn;
  size_t first_bad = kBurst;
  for (size_t i = 0; i < kBurst && first_bad == kBurst; i++)
    if (got[i] != burst_byte(conn, dir, i)) first_bad = i;
  EXPECT_EQ(first_bad, kBurst) << "connection " << conn << ": a byte not its own";
  printf("phone %s: connection %d received %08x\n", two_daemons::role().c_str(), conn,
         checksum(got.data(), got.size()));
}

void eager_server() {
  kstc::Connection dtun;
  ASSERT_NO_FATAL_FAILURE(open_discoverable(&dtun));
  two_daemons::PairingUser user(&dtun, show_signal);
  kstc::Connection bts;
  ASSERT_NO_FATAL_FAILURE(open_bts(&bts));
  int lfd = -1;
  ASSERT_NO_FATAL_FAILURE(listen_socket(&bts, &lfd));
  for (int conn = 0; conn < kEagerConns; conn++) {
    int dfd = -1;
    ASSERT_NO_FATAL_FAILURE(accept_socket(&bts, lfd, &dfd));
    ASSERT_NO_FATAL_FAILURE(send_burst(dfd, conn, 0));
    ASSERT_NO_FATAL_FAILURE(expect_burst(dfd, conn, 1));
    // B's stream is under way: close with its writes in flight.
    EXPECT_EQ(take(dfd, kBurst).size(), kBurst) << "connection " << conn << ": no stream";
    ASSERT_TRUE(bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(5, 11)));
    Frame f;
    ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsCloseCfm, &f, 30000)) << "connection " << conn;
    close(dfd);
    two_daemons::mark_ready("closed" + std::to_string(conn));
  }
  close(lfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 60000));
}

void eager_client() {
  kstc::Connection dtun;
  int scn = 0;
  std::string peer;
  ASSERT_NO_FATAL_FAILURE(discover_a(&dtun, &scn, &peer));
  two_daemons::PairingUser user(&dtun, show_signal);
  kstc::Connection bts;
  ASSERT_NO_FATAL_FAILURE(open_bts(&bts));
  for (int conn = 0; conn < kEagerConns; conn++) {
    const int32_t dsock = 22 + conn;
    int dfd = -1;
    kstc::BtsConRsp rsp;
    bool refused = false;
    int gone = user.links_down();
    ASSERT_NO_FATAL_FAILURE(connect_socket(&bts, scn, peer, dsock, &dfd, &rsp, &refused));
    if (refused) {
      // The idle link went down under the connect: once it is gone, again.
      for (int t = 0; t < 600 && user.links_down() == gone; t++) usleep(50000);
      ASSERT_GT(user.links_down(), gone) << "connection " << conn << " refused on a live link";
      ASSERT_NO_FATAL_FAILURE(connect_socket(&bts, scn, peer, dsock, &dfd, &rsp));
    }
    ASSERT_NO_FATAL_FAILURE(send_burst(dfd, conn, 1));
    ASSERT_NO_FATAL_FAILURE(expect_burst(dfd, conn, 0));
    // Writes until the daemon ends the data channel on A's close.
    std::thread stream([dfd, conn] {
      std::vector<uint8_t> out(kBurst);
      for (int k = 0; k < 512; k++) {
        for (size_t i = 0; i < kBurst; i++) out[i] = burst_byte(conn + k, 2, i);
        if (send(dfd, out.data(), out.size(), MSG_NOSIGNAL) <= 0) return;
      }
    });
    Frame f;
    bool ended = kstc::wait_frame(&bts, kstc::kBtsDiscInd, &f, 60000);
    if (ended) {
      EXPECT_TRUE(bts.send_frame(kstc::kBtsDiscIndAck, kstc::kSubsysBts,
                                 kstc::bts_disc_ind_ack(scn, dsock)));
    }
    shutdown(dfd, SHUT_RDWR);
    stream.join();
    close(dfd);
    ASSERT_TRUE(ended) << "connection " << conn << ": A's close never reached B";
    ASSERT_TRUE(two_daemons::wait_peer("closed" + std::to_string(conn), 60000));
  }
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 60000));
}

TEST(TwoDaemons, OneMebibyteEachWayAtOnceThroughAnRfcommSocket) {
  if (eager()) GTEST_SKIP() << "eager mode";
  if (two_daemons::role() == "a")
    server();
  else
    client();
}

TEST(TwoDaemons, EachEndWritesTheMomentItsConnectionOpens) {
  if (!eager()) GTEST_SKIP() << "not eager mode";
  if (two_daemons::role() == "a")
    eager_server();
  else
    eager_client();
}

}  // namespace
