// RFCOMM sockets of the framework between two daemons: phone A binds and
// listens, phone B connects to A's server channel and sends 1 MiB through
// its data channel, which A receives whole and in order; B then closes and
// A hears of it with the channel named.
#include <gtest/gtest.h>
#include <poll.h>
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

constexpr size_t kTotal = 1 << 20;
constexpr int32_t kRcChan = 20;

uint8_t pattern(size_t i) {
  return (uint8_t)((i * 131 + (i >> 9)) % 251);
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

  std::vector<uint8_t> got;
  got.reserve(kTotal);
  uint8_t buf[8192];
  int64_t end = kstc::now_ms() + 60000;
  while (got.size() < kTotal && kstc::now_ms() < end) {
    pollfd d = {dfd, POLLIN, 0};
    if (poll(&d, 1, 1000) != 1) continue;
    ssize_t n = read(dfd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  long long last_us = mono_us();
  ASSERT_EQ(got.size(), kTotal);
  size_t first_bad = kTotal;
  for (size_t i = 0; i < kTotal && first_bad == kTotal; i++)
    if (got[i] != pattern(i)) first_bad = i;
  EXPECT_EQ(first_bad, kTotal);
  printf("phone a: received %zu bytes, checksum %08x, last at %lld us\n", got.size(),
         checksum(got.data(), got.size()), last_us);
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
  std::vector<uint8_t> data(kTotal);
  for (size_t i = 0; i < kTotal; i++) data[i] = pattern(i);
  printf("phone b: first write at %lld us\n", mono_us());
  int64_t t0 = kstc::now_ms();
  size_t off = 0;
  while (off < kTotal) {
    ssize_t n = send(dfd, data.data() + off, std::min<size_t>(kTotal - off, 16384), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += (size_t)n;
  }
  ASSERT_TRUE(two_daemons::wait_peer("received", 90000));
  int64_t ms = kstc::now_ms() - t0;
  printf("phone b: sent %zu bytes in %lld ms, checksum %08x\n", kTotal, (long long)ms,
         checksum(data.data(), kTotal));
  ASSERT_TRUE(bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(scn, 22)));
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsCloseCfm, &f, 10000));
  kstc::BtsCloseCfm cfm;
  ASSERT_TRUE(kstc::decode(f, &cfm));
  EXPECT_EQ(cfm.handle, rsp.handle);
  close(dfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 30000));
}

TEST(TwoDaemons, OneMebibyteThroughAnRfcommSocket) {
  if (two_daemons::role() == "a")
    server();
  else
    client();
}

}  // namespace
