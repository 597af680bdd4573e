// The audio gateway between two daemons: phone A is the gateway, its
// framework listening on subsystems AG and SCO; phone B plays a hands-free
// unit through an RFCOMM socket of its framework on A's hands-free channel
// and speaks AT. The service-level connection comes up with A's framework
// answering, AT+BVRA gets ERROR from A's daemon, a ring reaches the unit,
// A asks for the voice link and finally disconnects.
// The hold legs (TWO_DAEMONS_AG_LEG=hold or hold_closed): B is a headset
// that sends text while A's framework has no AT data channel (it never
// takes the connection, or it closes its channel after the first line).
// Meanwhile a fresh socket pair moves 64 KiB both ways and a tunnel method
// is answered; with hold_closed a new data channel then gets all of the
// text in order. The headset's close reaches A's framework, and a second
// headset connection afterwards is served as usual.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <mutex>
#include <thread>

#include "dtun_api.h"
#include "kst_client_ag.h"
#include "kst_client_bts.h"
#include "kst_if_api.h"
#include "two_daemons_client.h"

namespace {

using kstc::Bytes;
using kstc::Frame;

constexpr uint16_t kGetScn = 4, kSigScn = 47, kSigLinkDown = 54;
constexpr uint16_t kHfChannel = 30, kHsChannel = 8;

// The scenario's leg: a hands-free unit, or (TWO_DAEMONS_AG_LEG=headset) a headset.
bool headset_leg() {
  return two_daemons::env("TWO_DAEMONS_AG_LEG") == "headset";
}

// A hold leg: "hold" (the framework never takes the connection) or
// "hold_closed" (it closes its data channel).
bool hold_leg() {
  return two_daemons::env("TWO_DAEMONS_AG_LEG").rfind("hold", 0) == 0;
}
bool hold_closed() {
  return two_daemons::env("TWO_DAEMONS_AG_LEG") == "hold_closed";
}

// The text a headset sends while held: numbered lines of 12 bytes.
constexpr int kHoldLines = 8192;
std::string hold_text() {
  std::string t;
  char l[16];
  for (int i = 0; i < kHoldLines; i++) {
    snprintf(l, sizeof l, "AT+VGS=%04d\r", i);
    t += l;
  }
  return t;
}

// The fresh socket pair: A listens on server channel 5, B connects.
constexpr int32_t kPairRcChan = 20, kPairLsock = 11, kPairDsock = 35;
constexpr uint8_t kPairScn = 5;
constexpr size_t kPairBytes = 64 << 10;

uint8_t pair_byte(size_t i, int dir) {
  return (uint8_t)((i * 131 + (i >> 9) + dir * 97) % 251);
}

// Sends this phone's 64 KiB while it reads the peer's; true when the
// peer's came whole and in order.
bool pair_exchange(int dfd, int mine, int theirs) {
  std::vector<uint8_t> out(kPairBytes), got;
  for (size_t i = 0; i < kPairBytes; i++) out[i] = pair_byte(i, mine);
  std::atomic<bool> sent_all{false};
  std::thread tx([&] {
    size_t off = 0;
    while (off < kPairBytes) {
      ssize_t n =
          send(dfd, out.data() + off, std::min<size_t>(kPairBytes - off, 8192), MSG_NOSIGNAL);
      if (n <= 0) return;
      off += (size_t)n;
    }
    sent_all = true;
  });
  uint8_t buf[8192];
  for (int64_t end = kstc::now_ms() + 60000; got.size() < kPairBytes && kstc::now_ms() < end;) {
    pollfd d = {dfd, POLLIN, 0};
    if (poll(&d, 1, 1000) != 1) continue;
    ssize_t n = read(dfd, buf, std::min(sizeof buf, kPairBytes - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  if (got.size() < kPairBytes) shutdown(dfd, SHUT_RDWR);  // the sender may wait
  tx.join();
  printf("phone %s: pair sent %s, received %zu of %zu\n", two_daemons::role().c_str(),
         sent_all ? "all" : "not all", got.size(), kPairBytes);
  for (size_t i = 0; i < got.size(); i++)
    if (got[i] != pair_byte(i, theirs)) return false;
  return sent_all && got.size() == kPairBytes;
}

// The phone's user: accepts every pairing confirmation, and keeps the
// channel-lookup answers for whoever waits for them.
class User {
 public:
  explicit User(kstc::Connection* c) : c_(c), t_([this] { run(); }) {}
  ~User() {
    stop_ = true;
    t_.join();
  }
  bool wait_scn(kstc::Signal* out, int ms) {
    for (int t = 0; t < ms; t += 50) {
      {
        std::lock_guard<std::mutex> g(m_);
        if (have_scn_) {
          *out = scn_;
          have_scn_ = false;
          return true;
        }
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
      if (s.id == kSigScn) {
        std::lock_guard<std::mutex> g(m_);
        scn_ = s;
        have_scn_ = true;
        continue;
      }
      printf("phone %s: %s\n", two_daemons::role().c_str(), kstc::format_signal(s).c_str());
      if (s.id == kSigLinkDown) link_downs_++;
      kstc::answer_pairing(*c_, s, {});
    }
  }
  kstc::Connection* c_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  kstc::Signal scn_;
  bool have_scn_ = false;
  std::thread t_;

 public:
  std::atomic<int> link_downs_{0};
};

User* g_user;
kstc::Connection* g_dtun;

// Lines of a data channel, split at carriage returns and line feeds.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd) {}
  // The next non-empty line; empty on time-out or end.
  std::string next(int ms) {
    int64_t end = kstc::now_ms() + ms;
    for (;;) {
      size_t p;
      while ((p = buf_.find_first_of("\r\n")) != std::string::npos) {
        std::string l = buf_.substr(0, p);
        buf_.erase(0, p + 1);
        if (!l.empty()) return l;
      }
      int left = (int)(end - kstc::now_ms());
      if (left <= 0) return "";
      pollfd pf = {fd_, POLLIN, 0};
      if (poll(&pf, 1, left) != 1) return "";
      char b[512];
      ssize_t n = read(fd_, b, sizeof b);
      if (n <= 0) return "";
      buf_.append(b, (size_t)n);
    }
  }
  bool send(const std::string& s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
  }

 private:
  int fd_;
  std::string buf_;
};

void gateway_headset(kstc::Connection& ag) {
  Frame f;
  kstc::AgConnectInd ind;
  // A headset: its button press reaches the framework, which answers.
  ASSERT_TRUE(kstc::wait_frame(&ag, kstc::kAgConnectInd, &f, 90000));
  ASSERT_TRUE(kstc::decode(f, &ind));
  EXPECT_EQ(ind.channel, kHsChannel);
  int lfd = kstc::listen_port(kstc::kAgDataPortBase + kHsChannel);
  ASSERT_GE(lfd, 0);
  ASSERT_TRUE(ag.send_frame(kstc::kAgConnectIndAck, kstc::kSubsysAg,
                            kstc::ag_connect_ind_ack(ind.addr, kHsChannel)));
  pollfd pf = {lfd, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  int dfd = accept(lfd, nullptr, nullptr);
  ASSERT_GE(dfd, 0);
  Lines hs(dfd);
  EXPECT_EQ(hs.next(20000), "AT+CKPD=200");
  hs.send("\r\nOK\r\n");
  // The headset leaves: the framework hears of it.
  ASSERT_TRUE(kstc::wait_frame(&ag, kstc::kAgDisconnectInd, &f, 30000));
  close(dfd);
  close(lfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 30000));
}

int headset_channel(kstc::Connection* dtun, const std::string& peer);

// A's end of the fresh socket pair: bound and listening before the headset
// is held.
void pair_listen(kstc::Connection* bts, int* lfd) {
  ASSERT_TRUE(bts->send_frame(kstc::kBtsBindReq, kstc::kSubsysBts,
                              kstc::bts_bind_req(kPairRcChan, kPairLsock)));
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsBindRsp, &f, 5000));
  kstc::BtsBindRsp bind;
  ASSERT_TRUE(kstc::decode(f, &bind));
  ASSERT_EQ(bind.status, 0);
  *lfd = kstc::listen_port(bind.port);
  ASSERT_GE(*lfd, 0);
  ASSERT_TRUE(
      bts->send_frame(kstc::kBtsListenReq, kstc::kSubsysBts,
                      kstc::bts_listen_req(kPairScn, false, false, false, kPairLsock, bind.port)));
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsListenRsp, &f, 5000));
  kstc::BtsListenRsp lr;
  ASSERT_TRUE(kstc::decode(f, &lr));
  ASSERT_EQ(lr.status, 0);
  ASSERT_EQ(lr.scn, kPairScn);
}

// The gateway while the headset's text has no data channel: the rest of
// the daemon goes on, the text waits for the framework, the close is told.
void gateway_hold(kstc::Connection& ag) {
  kstc::Connection bts;
  ASSERT_TRUE(bts.open());
  ASSERT_EQ(bts.register_subsystem(kstc::kSubsysBts), 0);
  int pair_lfd = -1;
  pair_listen(&bts, &pair_lfd);
  Frame f;
  kstc::AgConnectInd ind;
  ASSERT_TRUE(kstc::wait_frame(&ag, kstc::kAgConnectInd, &f, 90000));
  ASSERT_TRUE(kstc::decode(f, &ind));
  EXPECT_EQ(ind.channel, kHsChannel);
  auto take = [&](int* lfd, int* dfd) {
    *lfd = kstc::listen_port(kstc::kAgDataPortBase + kHsChannel);
    ASSERT_GE(*lfd, 0);
    ASSERT_TRUE(ag.send_frame(kstc::kAgConnectIndAck, kstc::kSubsysAg,
                              kstc::ag_connect_ind_ack(ind.addr, kHsChannel)));
    pollfd pf = {*lfd, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 10000), 1) << "no data channel";
    *dfd = accept(*lfd, nullptr, nullptr);
    ASSERT_GE(*dfd, 0);
  };
  if (hold_closed()) {
    int lfd = -1, dfd = -1;
    take(&lfd, &dfd);
    {
      Lines hs(dfd);
      EXPECT_EQ(hs.next(20000), "AT+CKPD=200");
    }
    close(dfd);  // as a framework that restarts
    close(lfd);
  }
  two_daemons::mark_ready("held");
  // The headset talks until its port stops; the daemon says so once.
  bool stopped = false;
  for (int64_t end = kstc::now_ms() + 60000; !stopped && kstc::now_ms() < end; usleep(50000))
    stopped = two_daemons::slurp("/kstd.log").find("headset's port stopped") != std::string::npos;
  EXPECT_TRUE(stopped) << "the headset's port never stopped";
  two_daemons::mark_ready("stopped");

  // A fresh pair moves 64 KiB both ways while the headset is held.
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsConInd, &f, 60000)) << "no pair connection";
  kstc::BtsConInd ci;
  ASSERT_TRUE(kstc::decode(f, &ci));
  ASSERT_TRUE(
      bts.send_frame(kstc::kBtsConIndAck, kstc::kSubsysBts, kstc::bts_con_ind_ack(ci.handle)));
  pollfd pf = {pair_lfd, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 10000), 1);
  int pair_dfd = accept(pair_lfd, nullptr, nullptr);
  ASSERT_GE(pair_dfd, 0);
  EXPECT_TRUE(pair_exchange(pair_dfd, 0, 1)) << "the fresh pair did not move 64 KiB";
  two_daemons::mark_ready("pair");
  // A tunnel method that needs the stack task is answered.
  EXPECT_GT(headset_channel(g_dtun, kstc::format_addr(ind.addr.data(), false)), 1)
      << "the tunnel's SDP search went unanswered";
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsDiscInd, &f, 30000)) << "the pair's close";
  ASSERT_TRUE(bts.send_frame(kstc::kBtsDiscIndAck, kstc::kSubsysBts,
                             kstc::bts_disc_ind_ack(kPairScn, kPairLsock)));
  close(pair_dfd);
  close(pair_lfd);

  if (hold_closed()) {
    // A new data channel gets what the headset said meanwhile, in order.
    int lfd = -1, dfd = -1;
    take(&lfd, &dfd);
    const std::string want = hold_text();
    std::string got;
    char buf[8192];
    for (int64_t end = kstc::now_ms() + 60000; got.size() < want.size() && kstc::now_ms() < end;) {
      pollfd d = {dfd, POLLIN, 0};
      if (poll(&d, 1, 1000) != 1) continue;
      ssize_t n = read(dfd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, (size_t)n);
    }
    printf("phone a: the new data channel got %zu of %zu bytes\n", got.size(), want.size());
    EXPECT_TRUE(got == want) << "the held text was cut or out of order";
    two_daemons::mark_ready("read");
    ASSERT_TRUE(kstc::wait_frame(&ag, kstc::kAgDisconnectInd, &f, 30000))
        << "the headset's close was not told";
    close(dfd);
    close(lfd);
  } else {
    two_daemons::mark_ready("read");
    ASSERT_TRUE(kstc::wait_frame(&ag, kstc::kAgDisconnectInd, &f, 30000))
        << "the headset's close was not told";
  }
  // Nothing is left held: the next headset connection is served.
  gateway_headset(ag);
}

void gateway() {
  kstc::Connection dtun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  User user(&dtun);
  g_user = &user;
  g_dtun = &dtun;
  kstc::Connection ag, sco;
  ASSERT_TRUE(ag.open());
  ASSERT_EQ(ag.register_subsystem(kstc::kSubsysAg), 0);
  ASSERT_TRUE(sco.open());
  ASSERT_EQ(sco.register_subsystem(kstc::kSubsysSco), 0);
  ASSERT_TRUE(ag.send_frame(kstc::kAgListenReq, kstc::kSubsysAg, kstc::ag_listen_req(kHfChannel)));
  ASSERT_TRUE(ag.send_frame(kstc::kAgListenReq, kstc::kSubsysAg, kstc::ag_listen_req(kHsChannel)));
  two_daemons::mark_ready("listen");

  Frame f;
  kstc::AgConnectInd ind;
  int lfd, dfd;
  pollfd pf;
  if (headset_leg()) {
    gateway_headset(ag);
    return;
  }
  if (hold_leg()) {
    gateway_hold(ag);
    return;
  }
  ASSERT_TRUE(kstc::wait_frame(&ag, kstc::kAgConnectInd, &f, 90000));
  ASSERT_TRUE(kstc::decode(f, &ind));
  EXPECT_EQ(ind.channel, kHfChannel);
  lfd = kstc::listen_port(kstc::kAgDataPortBase + kHfChannel);
  ASSERT_GE(lfd, 0);
  ASSERT_TRUE(ag.send_frame(kstc::kAgConnectIndAck, kstc::kSubsysAg,
                            kstc::ag_connect_ind_ack(ind.addr, kHfChannel)));
  pf = {lfd, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  dfd = accept(lfd, nullptr, nullptr);
  ASSERT_GE(dfd, 0);
  {
    Lines at(dfd);

    // The framework's answers to the unit's set-up; AT+BVRA never reaches it.
    std::string peer = kstc::format_addr(ind.addr.data(), false);
    for (bool slc = false; !slc;) {
      std::string l = at.next(20000);
      ASSERT_FALSE(l.empty()) << "the unit's set-up stopped";
      printf("phone a: framework got %s\n", l.c_str());
      EXPECT_EQ(l.find("AT+BVRA"), std::string::npos);
      if (l.rfind("AT+BRSF=", 0) == 0) {
        at.send("\r\n+BRSF: 224\r\n\r\nOK\r\n");
      } else if (l == "AT+CIND=?") {
        at.send(
            "\r\n+CIND: (\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-1))\r\n\r\nOK\r\n");
      } else if (l == "AT+CIND?") {
        at.send("\r\n+CIND: 0,0,1\r\n\r\nOK\r\n");
      } else if (l.rfind("AT+CMER=", 0) == 0) {
        at.send("\r\nOK\r\n");
        Bytes a(ind.addr.rbegin(), ind.addr.rend());
        ASSERT_TRUE(ag.send_frame(kstc::kAgNotifySlc, kstc::kSubsysAg, a));
        slc = true;
      } else {
        at.send("\r\nERROR\r\n");
      }
    }
    // What the unit sends next reaches the framework after the set-up.
    EXPECT_EQ(at.next(20000), "AT+CLIP=1");
    at.send("\r\nOK\r\n");
    at.send("\r\nRING\r\n");

    // The voice link: the emulator may not carry it; the daemon's request is
    // in the capture either way.
    ASSERT_TRUE(
        sco.send_frame(kstc::kAgConnectReq, kstc::kSubsysSco, kstc::ag_connect_req(peer, 0)));
    bool sco_up = kstc::wait_frame(&sco, kstc::kAgConnectRsp, &f, 8000);
    printf("phone a: voice link %s\n", sco_up ? "up" : "not up");
    two_daemons::mark_ready("rang");
    ASSERT_TRUE(two_daemons::wait_peer("heard", 30000));

    ASSERT_TRUE(
        ag.send_frame(kstc::kAgDisconnectReq, kstc::kSubsysAg, kstc::ag_disconnect_req(peer)));
  }
  ASSERT_TRUE(kstc::wait_frame(&ag, kstc::kAgDisconnectRsp, &f, 20000));
  ASSERT_GE(f.params.size(), 2u);
  EXPECT_EQ(f.params[0] | f.params[1] << 8, 0xFFFF);
  close(dfd);
  close(lfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 30000));
  return;
}

// The gateway's headset channel from an SDP search (signal 47: result,
// services, raw size, then the raw record): the RFCOMM protocol element
// (UUID 0x0003, then the channel) of the record.
int headset_channel(kstc::Connection* dtun, const std::string& peer) {
  Bytes q(24, 0);
  q[2] = 0x12;
  q[3] = 0x11;
  uint8_t pa[6];
  if (!kstc::parse_addr(peer, pa)) return -1;
  std::copy(pa, pa + 6, q.begin() + 18);
  if (!dtun->call_method(kGetScn, q)) return -1;
  kstc::Signal s;
  if (!g_user->wait_scn(&s, 15000) || s.params.size() < 9) return -1;
  uint32_t n = s.params[5] | s.params[6] << 8 | s.params[7] << 16 | (uint32_t)s.params[8] << 24;
  for (size_t i = 9; i + 4 < s.params.size() && i + 4 < 9 + n; i++)
    if (s.params[i] == 0x19 && s.params[i + 1] == 0x00 && s.params[i + 2] == 0x03 &&
        s.params[i + 3] == 0x08)
      return s.params[i + 4];
  return -1;
}

// An RFCOMM socket of B's framework to A's channel scn as data socket
// sock: its data channel.
void connect_to(kstc::Connection* bts, int scn, const std::string& peer, int32_t sock, int* dfd) {
  Frame f;
  kstc::BtsConRsp rsp;
  ASSERT_TRUE(bts->send_frame(kstc::kBtsConReq, kstc::kSubsysBts,
                              kstc::bts_con_req((uint8_t)scn, peer, false, false, false, sock)));
  ASSERT_TRUE(kstc::wait_frame(bts, kstc::kBtsConRsp, &f, 60000));
  ASSERT_TRUE(kstc::decode(f, &rsp));
  ASSERT_EQ(rsp.status, 0);
  *dfd = -1;
  for (int i = 0; i < 50 && *dfd < 0; i++) {
    *dfd = kstc::connect_port(rsp.port);
    if (*dfd < 0) usleep(100000);
  }
  ASSERT_GE(*dfd, 0);
}

// The headset presses its button and leaves.
void headset_press(int hs_scn, const std::string& peer) {
  kstc::Connection bts;
  ASSERT_TRUE(bts.open());
  ASSERT_EQ(bts.register_subsystem(kstc::kSubsysBts), 0);
  Frame f;
  ASSERT_GT(hs_scn, 1);
  int dfd = -1;
  connect_to(&bts, hs_scn, peer, 34, &dfd);
  Lines hs(dfd);
  ASSERT_TRUE(hs.send("AT+CKPD=200\r"));
  EXPECT_EQ(hs.next(20000), "OK");
  ASSERT_TRUE(bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(hs_scn, 34)));
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsCloseCfm, &f, 20000));
  close(dfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 30000));
}

// A headset on the gateway's headset channel, which an SDP search finds.
void headset(kstc::Connection* dtun, const std::string& peer) {
  User user(dtun);
  g_user = &user;
  headset_press(headset_channel(dtun, peer), peer);
}

// A headset that talks while the gateway's framework has no data channel;
// meanwhile B's end of the fresh pair moves its 64 KiB. Then it leaves,
// and comes back once more.
void headset_hold(kstc::Connection* dtun, const std::string& peer) {
  User user(dtun);
  g_user = &user;
  const int hs_scn = headset_channel(dtun, peer);
  ASSERT_GT(hs_scn, 1);
  kstc::Connection bts;
  ASSERT_TRUE(bts.open());
  ASSERT_EQ(bts.register_subsystem(kstc::kSubsysBts), 0);
  int dfd = -1;
  connect_to(&bts, hs_scn, peer, 34, &dfd);
  if (hold_closed()) {
    ASSERT_TRUE(Lines(dfd).send("AT+CKPD=200\r"));
  }
  ASSERT_TRUE(two_daemons::wait_peer("held", 90000));
  const std::string text = hold_text();
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    while (written < text.size()) {
      ssize_t n = send(dfd, text.data() + written, std::min<size_t>(text.size() - written, 4096),
                       MSG_NOSIGNAL);
      if (n <= 0) return;
      written += (size_t)n;
    }
  });
  ASSERT_TRUE(two_daemons::wait_peer("stopped", 90000));
  int pair_dfd = -1;
  connect_to(&bts, kPairScn, peer, kPairDsock, &pair_dfd);
  EXPECT_TRUE(pair_exchange(pair_dfd, 1, 0)) << "the fresh pair did not move 64 KiB";
  // Bytes still queued are lost at an RFCOMM close: A has them first.
  EXPECT_TRUE(two_daemons::wait_peer("pair", 90000));
  Frame f;
  ASSERT_TRUE(
      bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(kPairScn, kPairDsock)));
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsCloseCfm, &f, 20000));
  close(pair_dfd);
  ASSERT_TRUE(two_daemons::wait_peer("read", 120000));
  // A headset held by its credits: the writer may still wait.
  shutdown(dfd, SHUT_RDWR);
  writer.join();
  printf("phone b: the headset wrote %zu of %zu bytes\n", (size_t)written, text.size());
  ASSERT_TRUE(bts.send_frame(kstc::kBtsClose, kstc::kSubsysBts, kstc::bts_close(hs_scn, 34)));
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsCloseCfm, &f, 20000));
  close(dfd);
  headset_press(hs_scn, peer);
}

void hands_free() {
  ASSERT_TRUE(two_daemons::wait_peer("listen", 30000));
  kstc::Connection dtun;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  std::string peer = two_daemons::discover_peer(dtun);
  ASSERT_FALSE(peer.empty());
  // As a unit would, it looks the gateway's hands-free channel up first.
  if (headset_leg()) {
    headset(&dtun, peer);
    return;
  }
  if (hold_leg()) {
    headset_hold(&dtun, peer);
    return;
  }
  Bytes scn(24, 0);
  scn[2] = 0x1F;
  scn[3] = 0x11;
  uint8_t pa[6];
  ASSERT_TRUE(kstc::parse_addr(peer, pa));
  std::copy(pa, pa + 6, scn.begin() + 18);
  ASSERT_TRUE(dtun.call_method(kGetScn, scn));
  for (int64_t end = kstc::now_ms() + 40000; kstc::now_ms() < end;) {
    kstc::Signal s;
    if (dtun.read_signal(&s, 1000) == 1 && s.id == kSigScn) break;
  }
  User user(&dtun);
  g_user = &user;
  kstc::Connection bts;
  ASSERT_TRUE(bts.open());
  ASSERT_EQ(bts.register_subsystem(kstc::kSubsysBts), 0);
  // The gateway's hands-free record is on server channel 1.
  ASSERT_TRUE(bts.send_frame(kstc::kBtsConReq, kstc::kSubsysBts,
                             kstc::bts_con_req(1, peer, false, false, false, 33)));
  Frame f;
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsConRsp, &f, 60000));
  kstc::BtsConRsp rsp;
  ASSERT_TRUE(kstc::decode(f, &rsp));
  ASSERT_EQ(rsp.status, 0);
  int dfd = -1;
  for (int i = 0; i < 50 && dfd < 0; i++) {
    dfd = kstc::connect_port(rsp.port);
    if (dfd < 0) usleep(100000);
  }
  ASSERT_GE(dfd, 0);
  Lines at(dfd);
  struct Step {
    const char* cmd;
    const char* first;  // the first answer line
  } steps[] = {{"AT+BRSF=31\r", "+BRSF: 224"},
               {"AT+CIND=?\r", "+CIND: (\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-1))"},
               {"AT+CIND?\r", "+CIND: 0,0,1"},
               {"AT+CMER=3,0,0,1\r", "OK"},
               {"AT+BVRA=1\r", "ERROR"},
               {"AT+CLIP=1\r", "OK"}};
  for (const Step& s : steps) {
    ASSERT_TRUE(at.send(s.cmd));
    std::string l = at.next(20000);
    printf("phone b: %s-> %s\n", s.cmd, l.c_str());
    EXPECT_EQ(l, s.first) << s.cmd;
    if (strcmp(s.first, "OK") != 0 && strcmp(s.first, "ERROR") != 0) {
      EXPECT_EQ(at.next(5000), "OK");
    }
  }
  EXPECT_EQ(at.next(30000), "RING");
  two_daemons::mark_ready("heard");
  // The gateway ends the connection.
  ASSERT_TRUE(kstc::wait_frame(&bts, kstc::kBtsDiscInd, &f, 30000));
  kstc::BtsDiscInd di;
  ASSERT_TRUE(kstc::decode(f, &di));
  EXPECT_EQ(di.scn, 1);
  EXPECT_EQ(di.sock, 33);
  ASSERT_TRUE(
      bts.send_frame(kstc::kBtsDiscIndAck, kstc::kSubsysBts, kstc::bts_disc_ind_ack(1, 33)));
  close(dfd);

  close(dfd);
  two_daemons::mark_ready("done");
  EXPECT_TRUE(two_daemons::wait_peer("done", 30000));
}

TEST(TwoDaemons, HandsFreeUnitOnTheGateway) {
  if (two_daemons::role() == "a")
    gateway();
  else
    hands_free();
}

}  // namespace
