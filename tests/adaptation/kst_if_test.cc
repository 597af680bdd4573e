// The framework socket server against the framework client library over
// real abstract sockets (run in a network namespace of its own).
#include <gtest/gtest.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dtun_api.h"
#include "kst_client.h"
#include "kst_if_api.h"
#include "kst_if_int.h"
#include "plat_log.h"
#include "reader_watchdog.h"

namespace {

using kstc::Bytes;

struct Event {
  int handle;
  UINT16 id;
  Bytes params;
};

// What the server thread hands the test's subsystems, in order.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Event> q;
  void push(Event e) {
    std::lock_guard<std::mutex> g(m);
    q.push_back(std::move(e));
    cv.notify_all();
  }
  bool wait(Event* e, int ms = 2000) {
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return !q.empty(); })) return false;
    *e = q.front();
    q.pop_front();
    return true;
  }
  // The next event with this id; others before it are dropped.
  bool wait_id(UINT16 id, Event* e, int ms = 2000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!wait(e, 100)) continue;
      if (e->id == id) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    q.clear();
  }
};
Events ctrl_events, data_events;

void ctrl_cb(int handle, UINT16 id, const UINT8* p, UINT16 len) {
  ctrl_events.push({handle, id, Bytes(p, p + len)});
}
void data_cb(int handle, const UINT8* p, int len) {
  data_events.push({handle, 0, Bytes(p, p + len)});
}

// True when the peer closed the connection within ms.
bool closed_by_peer(int fd, int ms = 2000) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return false;
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);  // reset: it left bytes unread
}

class KstIf : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid()).c_str(), 1);
    ctrl_events.clear();
    data_events.clear();
    kst_if_set_reg_timeout_ms(KSTIF_REG_TIMEOUT_MS);
    ASSERT_EQ(KST_IF_ServerInit(), 0);
    ASSERT_EQ(KST_IF_ServerInit(), KSTIF_SERVER_STARTED_ALREADY);
  }
  void TearDown() override { EXPECT_EQ(KST_IF_ServerShutdown(), 0); }

  // A data channel to the sockets' subsystem on listener port, sub-port
  // sub: the framework's end (a) and the daemon's channel.
  void BtsDataChannel(UINT16 sub, int port, int* a, int* chan) {
    ASSERT_EQ(KST_IF_RegisterSubSystemMultiClnt(KSTIF_SUBSYSTEM_BTS, data_cb, ctrl_cb), 0);
    ASSERT_EQ(KST_IF_SetupListener(77, KSTIF_SUBSYSTEM_BTS, sub), 0);
    *a = kstc::connect_port(port);
    ASSERT_GE(*a, 0);
    Event e;
    ASSERT_TRUE(ctrl_events.wait_id(KSTIF_DATA_CHAN_IND, &e));
    tKSTIF_DATA_CHAN_PARAMS d;
    memcpy(&d, e.params.data(), sizeof d);
    *chan = d.handle;
  }
};

// A signal with no tunnel client goes nowhere: in particular not to
// descriptor 0, which a never-started server's zeroed slots would name.
TEST(KstIfServer, SignalWithoutClientWritesNothing) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(p[1], 0), 0);
  dtun_server_send_signal_id(DTUN_SIG_DM_DISCOVERY_STARTED);
  EXPECT_NE(KST_IF_CtrlSend(KSTIF_SUBSYSTEM_DM, KSTIF_SUBSYSTEM_DM, 0x121C, nullptr, 0), 0);
  dup2(saved, 0);
  close(saved);
  close(p[1]);
  char c;
  EXPECT_EQ(recv(p[0], &c, 1, MSG_DONTWAIT), 0) << "nothing was written";
  close(p[0]);
}

// The server's lines follow the daemon's log level: below it nothing is
// written (no system call per message), at it the line and its error frame.
TEST(KstIfServer, LinesFollowTheLogLevel) {
  struct Case {
    int prio;
    bool info, error;
  } cases[] = {
      {0, true, true}, {ANDROID_LOG_WARN, false, true}, {ANDROID_LOG_SILENT, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prio);
    plat_log_set_stderr_prio(c.prio);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kst_if_log(false, "fn", "info %d", 1);
    kst_if_log(true, "fn", "error %d", 2);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.info ? "fn: info 1\n" : "");
    EXPECT_EQ(err, c.error ? "##### ERROR : fn:  error 2 #####\n" : "");
  }
  plat_log_set_stderr_prio(0);
}

// The frame reader takes what one read brings: a registration, frames,
// one over the length limit (cut, its rest skipped) and several at once,
// cut at every byte of the stream, come out whole and in order.
TEST(KstIfServer, FramesSurviveEveryCut) {
  kst_if_set_log_quiet(true);
  Bytes stream = kstc::encode_frame(KSTIF_REGISTER_SUBSYS_REQ, KSTIF_SUBSYSTEM_TEST, {});
  Bytes big = {0x04, 0x20, 0x11, 0x10, KSTIF_SUBSYSTEM_TEST, 0};  // length 4113
  for (int i = 0; i < 4111; i++) big.push_back((UINT8)i);
  for (const Bytes& f : {kstc::encode_frame(0x2001, KSTIF_SUBSYSTEM_TEST, {1, 2, 3}), big,
                         kstc::encode_frame(0x2002, KSTIF_SUBSYSTEM_TEST, {}),
                         kstc::encode_frame(0x2003, KSTIF_SUBSYSTEM_TEST, {7})})
    stream.insert(stream.end(), f.begin(), f.end());
  struct Want {
    UINT16 id;
    size_t len;
    UINT8 last;
  } want[] = {{0x2001, 3, 3}, {0x2004, 4110, (UINT8)4109}, {0x2002, 0, 0}, {0x2003, 1, 7}};
  for (size_t cut = 1; cut < stream.size(); cut++) {
    SCOPED_TRACE(cut);
    kst_if_reset();
    ctrl_events.clear();
    ASSERT_EQ(KST_IF_RegisterSubSystem(nullptr, KSTIF_SUBSYSTEM_TEST, nullptr, ctrl_cb), 0);
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    tKSTIF_CONN* c = &kst_if_cb.conns[0];
    c->fd = s[0];
    c->subsystem = KSTIF_CONN_REGISTERING;
    c->deadline_ms = ~0ull;
    auto serve = [&] {
      pollfd p = {s[0], POLLIN, 0};
      while (c->fd >= 0 && poll(&p, 1, 0) == 1) kst_ifs_serve_conn(0);
    };
    ASSERT_EQ(send(s[1], stream.data(), cut, 0), (ssize_t)cut);
    serve();
    ASSERT_EQ(send(s[1], stream.data() + cut, stream.size() - cut, 0),
              (ssize_t)(stream.size() - cut));
    serve();
    UINT8 answer[8];
    ASSERT_EQ(recv(s[1], answer, sizeof answer, MSG_DONTWAIT), 8);
    EXPECT_EQ(Bytes(answer, answer + 8), (Bytes{0x02, 0x10, 4, 0, 1, 0, 0, 0}));
    for (const Want& w : want) {
      Event e;
      ASSERT_TRUE(ctrl_events.wait(&e, 0));
      EXPECT_EQ(e.handle, KSTIF_SUBSYSTEM_TEST);
      EXPECT_EQ(e.id, w.id);
      ASSERT_EQ(e.params.size(), w.len);
      if (w.len) {
        EXPECT_EQ(e.params.back(), w.last);
      }
    }
    Event e;
    EXPECT_FALSE(ctrl_events.wait(&e, 0));
    close(s[1]);
    serve();  // the end of stream detaches and closes it
    EXPECT_EQ(c->fd, -1);
    ASSERT_TRUE(ctrl_events.wait(&e, 0));
    EXPECT_EQ(e.id, KSTIF_SUBSYSTEM_DETACHED);
    KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_TEST);
  }
  kst_if_set_log_quiet(false);
}

TEST(KstIfServer, StartAndStopFailuresAreReported) {
  setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid()).c_str(), 1);
  EXPECT_EQ(KST_IF_ServerShutdown(), 1);  // never started
  // The control socket's name is taken: the start fails and says so.
  int other = kstc::listen_port(KSTIF_CTRL_PORT);
  ASSERT_GE(other, 0);
  EXPECT_EQ(KST_IF_ServerInit(), 1);
  EXPECT_EQ(KST_IF_ServerShutdown(), 1);
  // A subsystem that registers before the start is tried again keeps its
  // registration.
  ASSERT_EQ(KST_IF_RegisterSubSystem(nullptr, KSTIF_SUBSYSTEM_TEST, nullptr, ctrl_cb), 0);
  close(other);
  EXPECT_EQ(KST_IF_ServerInit(), 0);
  kstc::Connection k;
  ASSERT_TRUE(k.open());
  EXPECT_EQ(k.register_subsystem(KSTIF_SUBSYSTEM_TEST), 0);
  EXPECT_EQ(KST_IF_ServerShutdown(), 0);
}

TEST_F(KstIf, RegistrationAnswers) {
  int h = -1;
  ASSERT_EQ(KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_DTUN, nullptr, ctrl_cb), 0);
  EXPECT_EQ(h, KSTIF_SUBSYSTEM_DTUN);
  EXPECT_EQ(KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_DTUN, nullptr, ctrl_cb), 1);
  EXPECT_EQ(KST_IF_RegisterSubSystem(&h, 23, nullptr, ctrl_cb), 1);  // refused, not "done"

  kstc::Connection first;
  ASSERT_TRUE(first.open());
  // The answer frame itself: {0x1002, length 4, CTRL, 0}.
  ASSERT_TRUE(first.send_frame(kstc::kRegisterReq, KSTIF_SUBSYSTEM_DTUN, {}));
  kstc::Frame f;
  ASSERT_EQ(first.read_frame(&f, 2000), 1);
  EXPECT_EQ(f.msg_id, KSTIF_REGISTER_SUBSYS_RSP);
  EXPECT_EQ(f.subsystem, KSTIF_SUBSYSTEM_CTRL);
  EXPECT_EQ(f.params, (Bytes{0, 0}));

  struct Case {
    const char* what;
    Bytes first_frame;
    int answer;
  };
  const Case cases[] = {
      {"busy single client", kstc::encode_frame(0x1001, 2, {}), 9},
      {"not a registration", kstc::encode_frame(0x1005, 2, {1, 2}), 10},
      {"subsystem 23", kstc::encode_frame(0x1001, 23, {}), 8},
      {"never registered", kstc::encode_frame(0x1001, 4, {}), 7},
      {"length below the subsystem field", {0x01, 0x10, 0x01, 0x00, 0x02, 0x00}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kstc::Connection k;
    ASSERT_TRUE(k.open());
    ASSERT_TRUE(k.send_raw(c.first_frame));
    kstc::Frame a;
    ASSERT_EQ(k.read_frame(&a, 2000), 1);
    EXPECT_EQ(a.msg_id, KSTIF_REGISTER_SUBSYS_RSP);
    ASSERT_EQ(a.params.size(), 2u);
    EXPECT_EQ(a.params[0], c.answer);
    EXPECT_TRUE(closed_by_peer(k.fd()));
  }
  // After all that the first client still works.
  ASSERT_TRUE(first.send_frame(0x1234, 2, {7}));
  Event e;
  ASSERT_TRUE(ctrl_events.wait_id(0x1234, &e));
  EXPECT_EQ(e.handle, KSTIF_SUBSYSTEM_DTUN);
  EXPECT_EQ(e.params, Bytes{7});
  EXPECT_EQ(KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_DTUN), 0);
  EXPECT_TRUE(closed_by_peer(first.fd()));  // no longer left watched but unread
}

TEST_F(KstIf, MultiClientSlotsAndUnregistration) {
  ASSERT_EQ(KST_IF_RegisterSubSystemMultiClnt(KSTIF_SUBSYSTEM_BTS, nullptr, ctrl_cb), 0);
  std::vector<std::unique_ptr<kstc::Connection>> c;
  for (int i = 0; i < 10; i++) {
    c.push_back(std::make_unique<kstc::Connection>());
    ASSERT_TRUE(c.back()->open());
    ASSERT_EQ(c.back()->register_subsystem(KSTIF_SUBSYSTEM_BTS), 0) << i;
  }
  kstc::Connection eleventh;
  ASSERT_TRUE(eleventh.open());
  EXPECT_EQ(eleventh.register_subsystem(KSTIF_SUBSYSTEM_BTS), 9);
  // A BTS client may not unregister: answered 4, connection kept.
  EXPECT_EQ(c[3]->unregister_subsystem(KSTIF_SUBSYSTEM_BTS), 4);
  ASSERT_TRUE(c[3]->send_frame(0x1176, 16, {1}));
  Event e;
  ASSERT_TRUE(ctrl_events.wait_id(0x1176, &e));
  int fd3 = e.handle;  // the daemon's descriptor of that client

  ctrl_events.clear();
  c[3]->close();
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, KSTIF_SUBSYSTEM_DETACHED);
  EXPECT_EQ(e.handle, fd3);
  kstc::Connection next;
  ASSERT_TRUE(next.open());
  EXPECT_EQ(next.register_subsystem(KSTIF_SUBSYSTEM_BTS), 0);
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, KSTIF_SUBSYSTEM_ATTACHED);
  // Sends to a BTS client go by its descriptor, and only to one of its own.
  EXPECT_EQ(KST_IF_CtrlSend(e.handle, KSTIF_SUBSYSTEM_BTS, 0x117B, nullptr, 0), 0);
  kstc::Frame f;
  ASSERT_EQ(next.read_frame(&f, 2000), 1);
  EXPECT_EQ(f.msg_id, 0x117B);
  EXPECT_EQ(KST_IF_CtrlSend(0, KSTIF_SUBSYSTEM_BTS, 0x117B, nullptr, 0), 1);

  // A single client leaves by unregistering: answered 0, then closed.
  int h;
  ASSERT_EQ(KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_TEST, nullptr, ctrl_cb), 0);
  kstc::Connection t;
  ASSERT_TRUE(t.open());
  ASSERT_EQ(t.register_subsystem(KSTIF_SUBSYSTEM_TEST), 0);
  EXPECT_EQ(t.unregister_subsystem(KSTIF_SUBSYSTEM_TEST), 0);
  EXPECT_TRUE(closed_by_peer(t.fd()));
}

TEST_F(KstIf, FramesAtTheLengthLimits) {
  int h;
  ASSERT_EQ(KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_DTUN, nullptr, ctrl_cb), 0);
  kstc::Connection k;
  ASSERT_TRUE(k.open());
  ASSERT_EQ(k.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  // Length fields 4112 (the largest), 4113 and 6000 (cut to 4112 body
  // bytes, the rest skipped), each followed by a small frame.
  for (int len : {4112, 4113, 6000}) {
    SCOPED_TRACE(len);
    Bytes f = {0x22, 0x11, (UINT8)len, (UINT8)(len >> 8), 2, 0};
    for (int i = 0; i < len - 2; i++) f.push_back((UINT8)i);
    Bytes after = kstc::encode_frame(0x3333, 2, {9, 8});
    f.insert(f.end(), after.begin(), after.end());
    ASSERT_TRUE(k.send_raw(f));
    Event e;
    ASSERT_TRUE(ctrl_events.wait(&e));
    EXPECT_EQ(e.id, 0x1122);
    ASSERT_EQ(e.params.size(), 4110u);
    EXPECT_EQ(e.params[4109], (UINT8)4109);
    ASSERT_TRUE(ctrl_events.wait(&e));
    EXPECT_EQ(e.id, 0x3333);
    EXPECT_EQ(e.params, (Bytes{9, 8}));
  }
  // A frame sent in pieces arrives whole.
  Bytes f = kstc::encode_frame(0x4444, 2, {1, 2, 3, 4, 5});
  for (UINT8 b : f) {
    ASSERT_TRUE(k.send_raw({b}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Event e;
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, 0x4444);
  EXPECT_EQ(e.params.size(), 5u);

  // The daemon's side: 4110 parameter bytes make a 4116-byte frame; more
  // are refused; nothing goes to a subsystem without a client.
  Bytes big(4110, 0x5A);
  EXPECT_EQ(KST_IF_CtrlSend(h, KSTIF_SUBSYSTEM_DTUN, 0x1234, big.data(), 4110), 0);
  UINT8 raw[4116];
  ASSERT_EQ(recv(k.fd(), raw, sizeof raw, MSG_WAITALL), 4116);
  EXPECT_EQ(raw[2] | raw[3] << 8, 4112);
  Bytes bigger(4111, 0);
  EXPECT_EQ(KST_IF_CtrlSend(h, KSTIF_SUBSYSTEM_DTUN, 0x1234, bigger.data(), 4111), 1);
  EXPECT_EQ(KST_IF_CtrlSend(KSTIF_SUBSYSTEM_HH, KSTIF_SUBSYSTEM_HH, 0x1156, nullptr, 0), 1);
  EXPECT_EQ(KST_IF_CtrlSend(h, 23, 0x1234, nullptr, 0), 1);
}

TEST_F(KstIf, ForeignUidSilentAndStuckClientsAreDropped) {
  int h;
  ASSERT_EQ(KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_DTUN, nullptr, ctrl_cb), 0);
  setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid() + 1).c_str(), 1);
  kstc::Connection stranger;
  ASSERT_TRUE(stranger.open());
  EXPECT_TRUE(closed_by_peer(stranger.fd()));
  setenv("KSTD_FRAMEWORK_UID", std::to_string(getuid()).c_str(), 1);

  // A client that sends half a head and stops neither blocks the next one
  // nor stays connected past the time-out.
  kst_if_set_reg_timeout_ms(200);
  kstc::Connection silent;
  ASSERT_TRUE(silent.open());
  ASSERT_TRUE(silent.send_raw({0x01, 0x10}));
  kstc::Connection good;
  ASSERT_TRUE(good.open());
  EXPECT_EQ(good.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  EXPECT_TRUE(closed_by_peer(silent.fd(), 2000));

  // A client that never reads: a send that cannot finish ends it, and the
  // subsystem hears that it left; the daemon goes on.
  Bytes big(4110, 1);
  int failed = 0;
  for (int i = 0; i < 400 && !failed; i++)
    failed = KST_IF_CtrlSend(h, KSTIF_SUBSYSTEM_DTUN, 0x1234, big.data(), (UINT16)big.size());
  EXPECT_EQ(failed, 1);
  Event e;
  EXPECT_TRUE(ctrl_events.wait_id(KSTIF_SUBSYSTEM_DETACHED, &e, 3000));
  kstc::Connection again;
  ASSERT_TRUE(again.open());
  EXPECT_EQ(again.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
}

// A client that stops reading holds up only the senders to itself: while
// a send to it waits, frames to another client go out, one after another;
// it is still cut off by its time-out, and its subsystem hears it left.
TEST_F(KstIf, StuckClientHoldsUpOnlyItself) {
  int stuck_h, good_h;
  ASSERT_EQ(KST_IF_RegisterSubSystem(&stuck_h, KSTIF_SUBSYSTEM_DTUN, nullptr, ctrl_cb), 0);
  ASSERT_EQ(KST_IF_RegisterSubSystem(&good_h, KSTIF_SUBSYSTEM_TEST, nullptr, ctrl_cb), 0);
  kstc::Connection stuck, good;
  ASSERT_TRUE(stuck.open());
  ASSERT_EQ(stuck.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(good.open());
  ASSERT_EQ(good.register_subsystem(KSTIF_SUBSYSTEM_TEST), 0);

  // Events in one order for both threads: when the send to the stuck
  // client that failed began and ended, and when each frame to the other
  // client had gone out.
  std::atomic<int> clock{0}, last_start{0}, failed_at{0};
  std::thread to_stuck([&] {
    Bytes big(4110, 1);
    for (int i = 0; i < 2000; i++) {
      last_start = ++clock;
      if (KST_IF_CtrlSend(stuck_h, KSTIF_SUBSYSTEM_DTUN, 0x1234, big.data(), (UINT16)big.size())) {
        failed_at = ++clock;
        return;
      }
    }
  });
  std::vector<int> good_at;
  UINT8 four[4] = {1, 2, 3, 4};
  while (!failed_at) {
    ASSERT_EQ(KST_IF_CtrlSend(good_h, KSTIF_SUBSYSTEM_TEST, 0x1165, four, 4), 0);
    good_at.push_back(++clock);
    kstc::Frame f;
    ASSERT_EQ(good.read_frame(&f, 3000), 1) << "the other client's frame did not come";
    ASSERT_EQ(f.msg_id, 0x1165);
  }
  to_stuck.join();
  int during = 0;
  for (int t : good_at)
    if (t > last_start && t < failed_at) during++;
  EXPECT_GE(during, 20) << "frames to the other client waited for the stuck one";
  Event e;
  ASSERT_TRUE(ctrl_events.wait_id(KSTIF_SUBSYSTEM_DETACHED, &e, 3000)) << "not cut off";
  EXPECT_EQ(KST_IF_CtrlSend(good_h, KSTIF_SUBSYSTEM_TEST, 0x1165, four, 4), 0);
  kstc::Connection again;
  ASSERT_TRUE(again.open());
  EXPECT_EQ(again.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
}

// The daemon's slot of the one client of a subsystem, and what waits for
// it: bytes not yet taken by its socket, and bytes ever handed in.
int slot_of(UINT8 subsystem) {
  std::lock_guard<std::recursive_mutex> g(activeset_mutex);
  for (int i = 0; i < KSTIF_MAX_CONNS; i++)
    if (kst_if_cb.conns[i].fd >= 0 && kst_if_cb.conns[i].subsystem == subsystem) return i;
  return -1;
}
size_t waiting(int slot) {
  tKSTIF_OUTBOX& o = kst_if_outbox[slot];
  std::lock_guard<std::mutex> l(o.m);
  return o.bytes.size() - o.off;
}
UINT64 queued(int slot) {
  tKSTIF_OUTBOX& o = kst_if_outbox[slot];
  std::lock_guard<std::mutex> l(o.m);
  return o.queued;
}

// n unregistration requests for a multi-client subsystem: the server
// thread itself answers each with a refusal and keeps the connection.
Bytes refused_unregistrations(int n) {
  Bytes one = kstc::encode_frame(KSTIF_UNREGISTER_SUBSYS_REQ, KSTIF_SUBSYSTEM_BTS, {});
  Bytes all;
  for (int i = 0; i < n; i++) all.insert(all.end(), one.begin(), one.end());
  return all;
}

// A client that stops reading and asks what the server thread answers
// itself: the answers wait beside it, so every data channel goes on
// meanwhile; it is cut off when it takes nothing for its time-out, or at
// once when more would wait than the bound; then a new client registers.
TEST_F(KstIf, ServerThreadNeverWaitsForAStuckClient) {
  ASSERT_EQ(KST_IF_RegisterSubSystem(nullptr, KSTIF_SUBSYSTEM_TEST, nullptr, ctrl_cb), 0);
  int a = -1, chan = -1;
  ASSERT_NO_FATAL_FAILURE(BtsDataChannel(1, 9050, &a, &chan));
  Event e;
  // One byte to the daemon's data callback and back.
  auto round_trip = [&](UINT8 b) {
    ASSERT_EQ(send(a, &b, 1, 0), 1);
    Event got;
    ASSERT_TRUE(data_events.wait(&got, 3000)) << "the data channel was held up";
    ASSERT_EQ(got.params, Bytes{b});
    ASSERT_EQ(KST_IF_SendData(chan, &b, 1), 1);
    UINT8 back;
    ASSERT_EQ(recv(a, &back, 1, 0), 1);
    ASSERT_EQ(back, b);
  };

  struct Case {
    int requests;
    const char* why;
    int min_during;  // round trips while its answers waited
  } cases[] = {{2000, "took nothing in time", 20}, {20000, "too many bytes wait for it", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    kstc::Connection stuck;
    ASSERT_TRUE(stuck.open());
    ASSERT_EQ(stuck.register_subsystem(KSTIF_SUBSYSTEM_TEST), 0);
    const int slot = slot_of(KSTIF_SUBSYSTEM_TEST);
    ASSERT_GE(slot, 0);
    int fd;
    {
      std::lock_guard<std::recursive_mutex> g(activeset_mutex);
      fd = kst_if_cb.conns[slot].fd;
    }
    ctrl_events.clear();
    testing::internal::CaptureStderr();
    stuck.send_raw(refused_unregistrations(c.requests));  // fails once it is cut off
    int during = 0, n = 0;
    bool detached = false;
    while (!detached && n < 100000) {
      bool pending = waiting(slot) > 0;
      round_trip((UINT8)n++);
      if (HasFatalFailure()) break;
      if (pending && waiting(slot) > 0) during++;
      while (ctrl_events.wait(&e, 0))
        if (e.id == KSTIF_SUBSYSTEM_DETACHED) detached = true;
    }
    std::string err = testing::internal::GetCapturedStderr();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(detached) << "never cut off";
    EXPECT_GE(during, c.min_during) << "the data channel waited for the stuck client";
    EXPECT_NE(err.find("client " + std::to_string(fd) + " cut off: " + c.why), std::string::npos)
        << err.substr(0, 2000);
    kstc::Connection again;
    ASSERT_TRUE(again.open());
    EXPECT_EQ(again.register_subsystem(KSTIF_SUBSYSTEM_TEST), 0);
    again.close();
    ASSERT_TRUE(ctrl_events.wait_id(KSTIF_SUBSYSTEM_DETACHED, &e));
  }
  round_trip(0xAA);
  close(a);
}

// Frames to a slow client go out as it reads and keep their order
// whichever thread sends them: one sent from another thread while answers
// of the server thread wait goes out behind them, and no frame is cut.
TEST_F(KstIf, FramesWaitingForASlowClientKeepTheirOrder) {
  int h;
  ASSERT_EQ(KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_TEST, nullptr, ctrl_cb), 0);
  kstc::Connection slow;
  ASSERT_TRUE(slow.open());
  ASSERT_EQ(slow.register_subsystem(KSTIF_SUBSYSTEM_TEST), 0);
  const int slot = slot_of(KSTIF_SUBSYSTEM_TEST);
  ASSERT_GE(slot, 0);
  const UINT64 before = queued(slot);
  {
    // A small socket, so that answers still wait after the client read
    // some: each time it makes room the server thread sends more.
    std::lock_guard<std::recursive_mutex> g(activeset_mutex);
    int small = 4096;
    ASSERT_EQ(setsockopt(kst_if_cb.conns[slot].fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  }
  const int kAnswers = 2000;
  ASSERT_TRUE(slow.send_raw(refused_unregistrations(kAnswers)));
  // Every answer handed in, many not taken by the socket; the server
  // thread sends them as the client reads.
  const UINT64 answered = before + kAnswers * 8;
  for (int i = 0; i < 2000 && queued(slot) < answered; i++) usleep(1000);
  ASSERT_EQ(queued(slot), answered);
  std::vector<kstc::Frame> got;
  for (int i = 0; i < kAnswers / 2; i++) {
    kstc::Frame f;
    ASSERT_EQ(slow.read_frame(&f, 3000), 1) << "the answers waiting stopped at " << i;
    got.push_back(f);
  }
  // With answers still waiting, a frame from another thread; the client
  // reads on once it was handed in.
  ASSERT_GT(waiting(slot), 0u);
  Bytes big(KSTIF_MAX_PARAM_LEN);
  for (size_t i = 0; i < big.size(); i++) big[i] = (UINT8)(i * 13);
  std::atomic<int> sent{-1};
  std::thread other(
      [&] { sent = KST_IF_CtrlSend(h, KSTIF_SUBSYSTEM_TEST, 0x1165, big.data(), 4110); });
  const UINT64 all = answered + KSTIF_CTRL_HDR_LEN + big.size();
  for (int i = 0; i < 2000 && queued(slot) < all; i++) usleep(1000);
  EXPECT_EQ(queued(slot), all);
  while ((int)got.size() <= kAnswers) {
    kstc::Frame f;
    if (slow.read_frame(&f, 3000) != 1) break;
    got.push_back(f);
  }
  other.join();
  EXPECT_EQ(sent, 0);
  ASSERT_EQ(got.size(), kAnswers + 1u);
  for (int i = 0; i < kAnswers; i++) {
    ASSERT_EQ(got[i].msg_id, KSTIF_UNREGISTER_SUBSYS_RSP) << i;
    ASSERT_EQ(got[i].params, (Bytes{KSTIF_REG_NOT_ATTACHED, 0})) << i;
  }
  EXPECT_EQ(got[kAnswers].msg_id, 0x1165);
  EXPECT_TRUE(got[kAnswers].params == big);
}

// ---- Data channels ----

TEST_F(KstIf, PortsAndDynamicPorts) {
  EXPECT_EQ(wrp_getport(KSTIF_SUBSYSTEM_BTS, 0), 9049);
  EXPECT_EQ(wrp_getport(KSTIF_SUBSYSTEM_AVRC, 0), 9114);
  EXPECT_EQ(wrp_getport(KSTIF_SUBSYSTEM_DTUN, 3), 9004);
  EXPECT_EQ(wrp_getport(KSTIF_SUBSYSTEM_FMTX, 0), 65278);
  EXPECT_EQ(wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_SPP, 5), -1);
  EXPECT_EQ(wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_BTS, 5), 9049);
  EXPECT_EQ(wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_BTS, 0), 9050);  // owner 0 still takes the slot
  wrp_free_dynamicport(KSTIF_SUBSYSTEM_BTS, 9049);
  EXPECT_EQ(wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_BTS, 6), 9049);
  for (int i = 2; i < 64; i++) EXPECT_EQ(wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_BTS, 7), 9049 + i);
  EXPECT_EQ(wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_BTS, 7), -1);
  wrp_free_dynamicport(KSTIF_SUBSYSTEM_BTS, 9113);  // outside: frees nothing
  EXPECT_EQ(wrp_alloc_dynamicport(KSTIF_SUBSYSTEM_BTS, 7), -1);
}

TEST_F(KstIf, OneListenerServesOneConnection) {
  ASSERT_EQ(KST_IF_RegisterSubSystemMultiClnt(KSTIF_SUBSYSTEM_BTS, data_cb, ctrl_cb), 0);
  ASSERT_EQ(KST_IF_SetupListener(77, KSTIF_SUBSYSTEM_BTS, 1), 0);
  ASSERT_EQ(KST_IF_SetupListener(77, KSTIF_SUBSYSTEM_BTS, 2), 0);
  EXPECT_EQ(KST_IF_SetupListener(77, KSTIF_SUBSYSTEM_BTS, 2), 1);  // the name is taken
  int a = kstc::connect_port(9050);
  ASSERT_GE(a, 0);
  Event e;
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, KSTIF_DATA_CHAN_IND);
  EXPECT_EQ(e.handle, 77);
  ASSERT_EQ(e.params.size(), sizeof(tKSTIF_DATA_CHAN_PARAMS));
  tKSTIF_DATA_CHAN_PARAMS d;
  memcpy(&d, e.params.data(), sizeof d);
  EXPECT_EQ(int(d.sub_port), 1);
  const int chan = d.handle;
  // The other listener is gone with it.
  EXPECT_LT(kstc::connect_port(9051), 0);
  EXPECT_FALSE(ctrl_events.wait(&e, 200));

  // Bytes both ways; with flow off they wait, with flow on they come in order.
  ASSERT_EQ(send(a, "ab", 2, 0), 2);
  ASSERT_TRUE(data_events.wait(&e));
  EXPECT_EQ(e.handle, chan);
  EXPECT_EQ(e.params, (Bytes{'a', 'b'}));
  ASSERT_EQ(KST_IF_SendData(chan, (const UINT8*)"xyz", 3), 3);
  char back[3];
  ASSERT_EQ(recv(a, back, 3, MSG_WAITALL), 3);
  ASSERT_EQ(KST_IF_SetupRxFlow(chan, FALSE), 0);
  ASSERT_EQ(send(a, "cd", 2, 0), 2);
  EXPECT_FALSE(data_events.wait(&e, 200));
  ASSERT_EQ(KST_IF_SetupRxFlow(chan, TRUE), 0);
  ASSERT_TRUE(data_events.wait(&e));
  EXPECT_EQ(e.params, (Bytes{'c', 'd'}));

  // A dedicated buffer still unfilled at close is handed back first.
  static UINT8 rx[16];
  ASSERT_EQ(KST_IF_SetupRxBuf(chan, rx, sizeof rx), 0);
  close(a);
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, KSTIF_DISC_RX_BUF_PENDING);
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, KSTIF_DATA_CH_DISC_IND);
  EXPECT_EQ(KST_IF_DisconnectDatapath(chan), 1);  // already gone
  EXPECT_EQ(KST_IF_SendData(chan, rx, 1), -1);
}

// A data channel whose reader stops: a send returns at once with what the
// socket took, the writable notice comes only once the reader has made
// room, and every byte arrives in order.
TEST_F(KstIf, FullDataChannelNeverWaitsAndSaysWhenWritable) {
  int a = -1, chan = -1;
  ASSERT_NO_FATAL_FAILURE(BtsDataChannel(3, 9052, &a, &chan));
  Event e;
  tKSTIF_DATA_CHAN_PARAMS d;
  int small = 4096;
  ASSERT_EQ(setsockopt(chan, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(a, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  Bytes all(1 << 20);
  for (size_t i = 0; i < all.size(); i++) all[i] = (UINT8)(i * 7 + i / 251);
  int n = 0;
  ASSERT_TRUE(returns_without_reader(a, [&] {
    n = KST_IF_SendData(chan, all.data(), (int)all.size());
  })) << "the send waited for the reader";
  ASSERT_GT(n, 0);
  ASSERT_LT(n, (int)all.size());
  EXPECT_EQ(KST_IF_SendData(chan, all.data() + n, (int)all.size() - n), 0);  // still full
  EXPECT_FALSE(ctrl_events.wait_id(KSTIF_DATA_CHAN_WRITABLE, &e, 300)) << "writable while full";
  size_t off = (size_t)n;
  Bytes got;
  while (got.size() < all.size()) {
    UINT8 buf[65536];
    pollfd p = {a, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "the stream stopped at " << got.size();
    ssize_t k = recv(a, buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(k, 0);
    got.insert(got.end(), buf, buf + k);
    if (off == all.size()) continue;
    // Told once per short send, and only when it can take more.
    ASSERT_TRUE(ctrl_events.wait_id(KSTIF_DATA_CHAN_WRITABLE, &e)) << "no notice at " << off;
    ASSERT_EQ(e.handle, 77);
    memcpy(&d, e.params.data(), sizeof d);
    const int h = d.handle, sub = d.sub_port;
    EXPECT_EQ(h, chan);
    EXPECT_EQ(sub, 3);
    int m = KST_IF_SendData(chan, all.data() + off, (int)(all.size() - off));
    ASSERT_GT(m, 0) << "notice with no room";
    off += (size_t)m;
  }
  EXPECT_TRUE(got == all) << "bytes out of order";
  close(a);
  ASSERT_TRUE(ctrl_events.wait_id(KSTIF_DATA_CH_DISC_IND, &e));
}

TEST_F(KstIf, OutgoingChannelsAndTheirFailures) {
  ASSERT_EQ(KST_IF_RegisterSubSystem(nullptr, KSTIF_SUBSYSTEM_SPP, data_cb, ctrl_cb), 0);
  // Nobody listens: each failed connect gives its record back, so more
  // than the 40 records of the subsystem can fail and one still succeeds.
  int h = -1;
  for (int i = 0; i < 45; i++) ASSERT_EQ(KST_IF_ConnectDatapath(2, &h, KSTIF_SUBSYSTEM_SPP, 3), 1);
  int l = kstc::listen_port(9005);
  ASSERT_GE(l, 0);
  ASSERT_EQ(KST_IF_ConnectDatapath(2, &h, KSTIF_SUBSYSTEM_SPP, 3), 0);
  int peer = accept(l, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(send(peer, "q", 1, 0), 1);
  Event e;
  ASSERT_TRUE(data_events.wait(&e));
  EXPECT_EQ(e.handle, h);
  // A channel the daemon closes itself raises no disconnect event.
  static UINT8 rx[4];
  ASSERT_EQ(KST_IF_SetupRxBuf(h, rx, sizeof rx), 0);
  EXPECT_EQ(KST_IF_DisconnectDatapath(h), 0);
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, KSTIF_DISC_RX_BUF_PENDING);
  EXPECT_FALSE(ctrl_events.wait(&e, 200));
  EXPECT_TRUE(closed_by_peer(peer));
  close(peer);
  close(l);

  // An adopted descriptor is read with plain reads; one above 1023 could
  // never be watched and is refused.
  int pfd[2];
  ASSERT_EQ(pipe(pfd), 0);
  ASSERT_EQ(KST_IF_AttachExtFd(2, pfd[0], KSTIF_SUBSYSTEM_SPP, 1), 0);
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, KSTIF_DATA_CHAN_IND);
  ASSERT_EQ(write(pfd[1], "tty", 3), 3);
  ASSERT_TRUE(data_events.wait(&e));
  EXPECT_EQ(e.handle, pfd[0]);
  EXPECT_EQ(e.params, (Bytes{'t', 't', 'y'}));
  EXPECT_EQ(KST_IF_DisconnectDatapath(pfd[0]), 0);  // closes the adopted descriptor too
  close(pfd[1]);
  // A regular file, which epoll refuses, is read as select would: at once,
  // then its end closes the channel.
  char path[] = "/tmp/kst_if_test.XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  ASSERT_EQ(write(file, "file", 4), 4);
  ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
  ASSERT_EQ(KST_IF_AttachExtFd(2, file, KSTIF_SUBSYSTEM_SPP, 1), 0);
  ASSERT_TRUE(data_events.wait(&e));
  EXPECT_EQ(e.params, (Bytes{'f', 'i', 'l', 'e'}));
  ASSERT_TRUE(ctrl_events.wait_id(KSTIF_DATA_CH_DISC_IND, &e));
  // Sockets are waited on as before once it is gone.
  int p2[2];
  ASSERT_EQ(pipe(p2), 0);
  ASSERT_EQ(KST_IF_AttachExtFd(2, p2[0], KSTIF_SUBSYSTEM_SPP, 1), 0);
  ASSERT_EQ(write(p2[1], "p", 1), 1);
  ASSERT_TRUE(data_events.wait(&e));
  EXPECT_EQ(e.params, (Bytes{'p'}));
  EXPECT_EQ(KST_IF_DisconnectDatapath(p2[0]), 0);
  close(p2[1]);
  rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 2048 && lim.rlim_max >= 2048) {
    lim.rlim_cur = 2048;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  int high = dup2(0, 1100);
  ASSERT_EQ(high, 1100);
  EXPECT_EQ(KST_IF_AttachExtFd(2, high, KSTIF_SUBSYSTEM_SPP, 1), 1);
  EXPECT_EQ(KST_IF_SendData(high, rx, 1), -1);
  close(high);
}

// Runs fn in a child process of user 65534 and returns its exit status.
int as_stranger(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(setuid(65534) == 0 ? fn() : 99);
  int st = -1;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

TEST_F(KstIf, DataChannelsServeOnlyTheFrameworksUser) {
  if (getuid() != 0) GTEST_SKIP() << "only root can be another user";
  // A stranger's connection to a listener is closed at once, and the
  // listener stays for the framework.
  ASSERT_EQ(KST_IF_RegisterSubSystemMultiClnt(KSTIF_SUBSYSTEM_BTS, data_cb, ctrl_cb), 0);
  ASSERT_EQ(KST_IF_SetupListener(77, KSTIF_SUBSYSTEM_BTS, 1), 0);
  EXPECT_EQ(as_stranger([] {
              int fd = kstc::connect_port(9050);
              return fd < 0 ? 2 : closed_by_peer(fd) ? 0 : 1;
            }),
            0);
  Event e;
  EXPECT_FALSE(ctrl_events.wait(&e, 200));
  int a = kstc::connect_port(9050);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(ctrl_events.wait(&e));
  EXPECT_EQ(e.id, KSTIF_DATA_CHAN_IND);
  close(a);

  // A stranger listening where the daemon connects gets no channel.
  ASSERT_EQ(KST_IF_RegisterSubSystem(nullptr, KSTIF_SUBSYSTEM_SPP, data_cb, ctrl_cb), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::thread daemon_side([&] {
    char c;
    if (read(ready[0], &c, 1) != 1) return;
    int h = -1;
    EXPECT_EQ(KST_IF_ConnectDatapath(2, &h, KSTIF_SUBSYSTEM_SPP, 3), 1);
  });
  EXPECT_EQ(as_stranger([&] {
              int l = kstc::listen_port(9005);
              if (l < 0 || write(ready[1], "r", 1) != 1) return 2;
              int p = accept(l, nullptr, nullptr);
              return p < 0 ? 3 : closed_by_peer(p) ? 0 : 1;
            }),
            0);
  close(ready[1]);
  daemon_side.join();
  close(ready[0]);
}

// ---- Tunnel ----

std::vector<Bytes> method_calls;
void method1(tDTUN_DEVICE_METHOD* m) {
  const UINT8* p = (const UINT8*)m;
  method_calls.push_back(Bytes(p, p + DTUN_MSG_HEAD_LEN + m->hdr.len));
  ctrl_events.push({0, m->hdr.id, {}});
}
const tDTUN_METHOD kTable[DTUN_METHOD_COUNT] = {method1};

TEST_F(KstIf, TunnelMethodsAndSignals) {
  dtun_server_register_interface(0, kTable);
  dtun_server_start();
  kstc::Connection k;
  // A signal with no client attached is dropped without effect.
  dtun_server_send_signal_id(DTUN_SIG_DM_DISCOVERY_COMPLETE);
  ASSERT_TRUE(k.open());
  ASSERT_EQ(k.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  for (UINT16 id : {42, 40, 0, 2}) ASSERT_TRUE(k.call_method(id, {}));  // refused or no handler
  ASSERT_TRUE(k.send_frame(kstc::kMethodCall, 2, {1, 0, 5, 0, 1}));     // claims 5 bytes, brings 1
  method_calls.clear();
  ASSERT_TRUE(k.call_method(1, {}));
  Event e;
  ASSERT_TRUE(ctrl_events.wait_id(1, &e));
  ASSERT_EQ(method_calls.size(), 1u);
  EXPECT_EQ(method_calls[0], (Bytes{1, 0, 0, 0}));

  dtun_server_send_signal_id(DTUN_SIG_DM_DISCOVERY_COMPLETE);
  UINT8 raw[10];
  ASSERT_EQ(recv(k.fd(), raw, sizeof raw, MSG_WAITALL), 10);
  EXPECT_EQ(Bytes(raw, raw + 10), (Bytes{0x03, 0x11, 0x06, 0x00, 0x01, 0x00, 0x2C, 0x00, 0, 0}));

  // A new client after the first left reaches the same table.
  k.close();
  kstc::Connection k2;
  ASSERT_TRUE(k2.open());
  ASSERT_EQ(k2.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(k2.call_method(1, {3}));
  ASSERT_TRUE(ctrl_events.wait_id(1, &e));
  EXPECT_EQ(method_calls.back(), (Bytes{1, 0, 1, 0, 3}));
}

}  // namespace
