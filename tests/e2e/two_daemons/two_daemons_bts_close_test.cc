// A framework that writes and closes its RFCOMM socket at once, between two
// daemons: phone A listens, phone B connects, once for each case of the
// table (4 KiB, 64 KiB, 1 MiB, written by B and by A). The writer writes
// its seeded bytes, closes its data socket and sends the close at once (or,
// "drained", once its data socket holds nothing unread); the reader must
// have every byte, in order, in its data socket when the close reaches it,
// and nothing after. "stalled": B writes and closes while A's framework
// never reads; B's close must still end within its bound.
//   BTS_CLOSE_VARIANTS: "at-once drained" (default) or "stalled"
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "dtun_api.h"
#include "kst_client_bts.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Frame;

constexpr int32_t kRcChan = 20;
constexpr int32_t kLsock = 11;

struct Case {
  size_t bytes;
  char writer;  // 'a' or 'b'
  std::string variant;
};

std::vector<Case> cases() {
  std::string v = two_daemons::env("BTS_CLOSE_VARIANTS");
  if (v.empty()) v = "at-once drained";
  std::vector<Case> out;
  std::istringstream in(v);
  std::string var;
  while (in >> var) {
    if (var == "stalled") {
      out.push_back({1 << 20, 'b', var});
      continue;
    }
    for (size_t n : {(size_t)4 << 10, (size_t)64 << 10, (size_t)1 << 20})
      for (char w : {'b', 'a'}) out.push_back({n, w, var});
  }
  return out;
}

// Each case has its own bytes: one moved, lost or doubled shows.
uint8_t pattern(size_t i, int k) {
  return (uint8_t)((i * 131 + (i >> 9) + k * 97) % 251);
}

uint32_t checksum(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < n; i++) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void open_bts(kstc::Connection* bts) {
  ASSERT_TRUE(bts->open());
  ASSERT_EQ(bts->register_subsystem(kstc::kSubsysBts), 0);
}

void listen_socket(kstc::Connection* bts, int* lfd) {
  ASSERT_TRUE(
      bts->send_frame(kstc::kBtsBindReq, kstc::kSubsysBts, kstc::bts_bind_req(kRcChan, kLsock)));
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsBindRsp, &f, 3000));
  kstc::BtsBindRsp bind;
  ASSERT_TRUE(kstc::decode(f, &bind));
  ASSERT_EQ(bind.status, 0);
  *lfd = kstc::listen_port(bind.port);
  ASSERT_GE(*lfd, 0);
  ASSERT_TRUE(bts->send_frame(kstc::kBtsListenReq, kstc::kSubsysBts,
                              kstc::bts_listen_req(5, false, false, false, kLsock, bind.port)));
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsListenRsp, &f, 3000));
  kstc::BtsListenRsp lr;
  ASSERT_TRUE(kstc::decode(f, &lr));
  ASSERT_EQ(lr.status, 0);
  ASSERT_EQ(lr.scn, 5);
  std::ofstream(two_daemons::room_file("a.scn")) << (int)lr.scn;
  two_daemons::mark_ready("listen");
}

void accept_socket(kstc::Connection* bts, int lfd, int* dfd) {
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsConInd, &f, 90000));
  kstc::BtsConInd ind;
  ASSERT_TRUE(kstc::decode(f, &ind));
  ASSERT_EQ(ind.status, 0);
  ASSERT_TRUE(
      bts->send_frame(kstc::kBtsConIndAck, kstc::kSubsysBts, kstc::bts_con_ind_ack(ind.handle)));
  pollfd pf = {lfd, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  *dfd = accept(lfd, nullptr, nullptr);
  ASSERT_GE(*dfd, 0);
}

// A connect that fails comes back as the socket's close (*refused).
void connect_socket(kstc::Connection* bts, int scn, const std::string& peer, int32_t dsock,
                    int* dfd, bool* refused) {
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
  kstc::BtsConRsp rsp;
  *refused = f.msg_id == kstc::kBtsDiscInd || !kstc::decode(f, &rsp) || rsp.status != 0;
  // The failed socket is let go, as a framework does.
  if (f.msg_id == kstc::kBtsDiscInd) {
    ASSERT_TRUE(bts->send_frame(kstc::kBtsDiscIndAck, kstc::kSubsysBts,
                                kstc::bts_disc_ind_ack(scn, dsock)));
  }
  if (*refused) return;
  *dfd = -1;
  for (int i = 0; i < 50 && *dfd < 0; i++) {
    *dfd = kstc::connect_port(rsp.port);
    if (*dfd < 0) usleep(100000);
  }
  ASSERT_GE(*dfd, 0);
}

// The writer: all its bytes, then its data socket closed and the close
// sent, at once or once the daemon has read them all; the close is
// confirmed once done. Stalled: writes what the daemon takes in 3 s.
void write_and_close(kstc::Connection* bts, int dfd, const Case& c, int k, int32_t scn,
                     int32_t sock) {
  std::vector<uint8_t> out(c.bytes);
  for (size_t i = 0; i < c.bytes; i++) out[i] = pattern(i, k);
  size_t off = 0;
  int64_t stall_end = kstc::now_ms() + 3000;
  while (off < c.bytes) {
    int flags = MSG_NOSIGNAL | (c.variant == "stalled" ? MSG_DONTWAIT : 0);
    ssize_t n = send(dfd, out.data() + off, c.bytes - off, flags);
    if (n < 0 && errno == EAGAIN && kstc::now_ms() < stall_end) {
      usleep(20000);
      continue;
    }
    if (n <= 0) break;
    off += (size_t)n;
  }
  if (c.variant != "stalled") {
    ASSERT_EQ(off, c.bytes) << "case " << k;
  }
  if (c.variant == "drained") {
    int unread = 1;
    for (int t = 0; t < 3000 && unread > 0; t++) {
      ASSERT_EQ(ioctl(dfd, SIOCOUTQ, &unread), 0);
      if (unread > 0) usleep(20000);
    }
    ASSERT_EQ(unread, 0) << "case " << k << ": the daemon never read its data socket empty";
  }
  close(dfd);
  int64_t t0 = kstc::now_ms();
  ASSERT_TRUE(bts->send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(scn, sock)));
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsCloseCfm, &f, 60000)) << "case " << k;
  printf("phone %s: case %d wrote %zu bytes %08x, closed in %lld ms\n", two_daemons::role().c_str(),
         k, off, checksum(out.data(), off), (long long)(kstc::now_ms() - t0));
}

// The reader: reads its data socket as it fills until the peer's close is
// told; then everything the peer wrote must already be there, in order.
void read_until_close(kstc::Connection* bts, int dfd, const Case& c, int k, int32_t scn,
                      int32_t sock) {
  std::vector<uint8_t> got;
  uint8_t buf[65536];
  bool told = false;
  bool stalled = c.variant == "stalled";
  int64_t end = kstc::now_ms() + 120000;
  while (!told && kstc::now_ms() < end) {
    if (!stalled) {
      pollfd d = {dfd, POLLIN, 0};
      if (poll(&d, 1, 20) == 1) {
        ssize_t n = read(dfd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
      }
    }
    Frame f;
    if (bts->read_frame(&f, stalled ? 200 : 0) == 1 && f.msg_id == kstc::kBtsDiscInd) told = true;
  }
  ASSERT_TRUE(told) << "case " << k << ": the peer's close never came";
  // Written before the close was told: in the socket now.
  size_t at_close = got.size();
  while (!stalled) {
    ssize_t n = recv(dfd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  at_close = got.size();
  ASSERT_TRUE(
      bts->send_frame(kstc::kBtsDiscIndAck, kstc::kSubsysBts, kstc::bts_disc_ind_ack(scn, sock)));
  // Then the daemon ends the data socket, with nothing more in it.
  bool ended = false;
  for (int t = 0; t < 500 && !ended; t++) {
    pollfd d = {dfd, POLLIN, 0};
    if (poll(&d, 1, 20) != 1) continue;
    ssize_t n = read(dfd, buf, sizeof buf);
    if (n > 0 && !stalled) got.insert(got.end(), buf, buf + n);
    ended = n == 0;
  }
  if (!stalled) {
    EXPECT_TRUE(ended) << "case " << k << ": the data socket never ended";
  }
  close(dfd);
  if (stalled) {
    printf("phone %s: case %d took nothing, its close told\n", two_daemons::role().c_str(), k);
    return;
  }
  long first_bad = -1;
  for (size_t i = 0; i < got.size() && i < c.bytes && first_bad < 0; i++)
    if (got[i] != pattern(i, k)) first_bad = (long)i;
  EXPECT_EQ(at_close, c.bytes) << "case " << k;
  EXPECT_EQ(got.size(), c.bytes) << "case " << k;
  EXPECT_EQ(first_bad, -1) << "case " << k;
  printf(
      "phone %s: case %d received %zu bytes %08x before the close, %zu in all, first wrong byte "
      "at %ld\n",
      two_daemons::role().c_str(), k, at_close, checksum(got.data(), at_close), got.size(),
      first_bad);
}

void phone_a() {
  kstc::Connection dtun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  two_daemons::PairingUser user(&dtun);
  kstc::Connection bts;
  ASSERT_NO_FATAL_FAILURE(open_bts(&bts));
  int lfd = -1;
  ASSERT_NO_FATAL_FAILURE(listen_socket(&bts, &lfd));
  std::vector<Case> cs = cases();
  for (int k = 0; k < (int)cs.size(); k++) {
    int dfd = -1;
    ASSERT_NO_FATAL_FAILURE(accept_socket(&bts, lfd, &dfd));
    if (cs[k].writer == 'a')
      ASSERT_NO_FATAL_FAILURE(write_and_close(&bts, dfd, cs[k], k, 5, kLsock));
    else
      ASSERT_NO_FATAL_FAILURE(read_until_close(&bts, dfd, cs[k], k, 5, kLsock));
    two_daemons::mark_ready("case" + std::to_string(k));
    ASSERT_TRUE(two_daemons::wait_peer("case" + std::to_string(k), 120000));
  }
  close(lfd);
}

void phone_b() {
  kstc::Connection dtun;
  ASSERT_TRUE(two_daemons::wait_peer("listen", 30000));
  int scn = 0;
  std::ifstream(two_daemons::room_file("a.scn")) >> scn;
  ASSERT_GT(scn, 0);
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  std::string peer = two_daemons::discover_peer(dtun);
  ASSERT_FALSE(peer.empty());
  two_daemons::PairingUser user(&dtun);
  kstc::Connection bts;
  ASSERT_NO_FATAL_FAILURE(open_bts(&bts));
  std::vector<Case> cs = cases();
  for (int k = 0; k < (int)cs.size(); k++) {
    const int32_t dsock = 22 + k;
    int dfd = -1;
    bool refused = false;
    int gone = user.links_down();
    ASSERT_NO_FATAL_FAILURE(connect_socket(&bts, scn, peer, dsock, &dfd, &refused));
    if (refused) {
      // The idle link went down under the connect: once it is gone, again.
      for (int t = 0; t < 600 && user.links_down() == gone; t++) usleep(50000);
      ASSERT_GT(user.links_down(), gone) << "case " << k << " refused on a live link";
      ASSERT_NO_FATAL_FAILURE(connect_socket(&bts, scn, peer, dsock, &dfd, &refused));
      ASSERT_FALSE(refused) << "case " << k;
    }
    if (cs[k].writer == 'b')
      ASSERT_NO_FATAL_FAILURE(write_and_close(&bts, dfd, cs[k], k, scn, dsock));
    else
      ASSERT_NO_FATAL_FAILURE(read_until_close(&bts, dfd, cs[k], k, scn, dsock));
    two_daemons::mark_ready("case" + std::to_string(k));
    ASSERT_TRUE(two_daemons::wait_peer("case" + std::to_string(k), 120000));
  }
}

TEST(TwoDaemons, WritesBeforeACloseAllReachThePeerBeforeItHearsOfTheClose) {
  if (two_daemons::role() == "a")
    phone_a();
  else
    phone_b();
}

}  // namespace
