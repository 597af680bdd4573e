// The audio gateway's pass-through text to the framework over a data
// channel that fills: one end of a socket pair with a small send buffer,
// attached to the running socket server (which raises the writable
// notice). Run in a network namespace of its own. Messages for the stack
// task's modules stop at bta_sys_sendmsg, wrapped at link time.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bta_ag_int.h"
#include "btapp_ag.h"
#include "btapp_api.h"
#include "kst_if_api.h"
#include "reader_watchdog.h"

namespace {

const UINT16 kAg = 1;
const UINT16 kRfChan = 30;

// What the flow call-in told the module, in order: 0 stop, 1 flow.
struct Flows {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> said;
  std::vector<int> get() {
    std::lock_guard<std::mutex> g(m);
    return said;
  }
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(2), [&] { return said.size() >= n; });
  }
} flows;

INT32 data_handle() {
  std::lock_guard<std::recursive_mutex> g(btapp_ag_lock);
  return btapp_ag_conn_info_tbl[0].dhdl;
}

int free_buffers() {
  int n = 0;
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) n += GKI_poolfreecount(i);
  return n;
}

// One text from the headset, as the gateway's call-out mails it; false
// when no buffer was left.
bool headset_text(const UINT8* t, UINT16 len) {
  auto* p = (BT_HDR*)GKI_getbuf((UINT16)(len + 15));
  if (!p) return false;
  p->event = BTAPP_AG_MAIL_EVT;
  p->len = (UINT16)(len + 7);
  p->offset = 0;
  p->layer_specific = BTAPP_AG_MAIL_DATA;
  UINT8* q = (UINT8*)(p + 1);
  q[0] = (UINT8)kAg;
  q[1] = 0;
  q[2] = 0xFF;
  q[3] = (UINT8)len;
  q[4] = (UINT8)(len >> 8);
  memcpy(q + 5, t, len);
  if (BTAPP_AgHandleEvents(p)) GKI_freebuf(p);  // not kept
  return true;
}

void close_evt() {
  auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + sizeof(tBTA_AG_HDR));
  p->event = BTAPP_AG_MAIL_EVT;
  p->len = sizeof(tBTA_AG_HDR);
  p->offset = 0;
  p->layer_specific = BTA_AG_CLOSE_EVT;
  tBTA_AG_HDR h = {kAg, 0};
  memcpy(p + 1, &h, sizeof h);
  if (BTAPP_AgHandleEvents(p)) GKI_freebuf(p);
}

// The gateway registers and a headset connects; no flow said yet.
void headset_connects() {
  {
    std::lock_guard<std::mutex> g(flows.m);
    flows.said.clear();
  }
  tBTA_AG reg = {};
  reg.hdr.handle = kAg;
  btui_ag_cback(BTA_AG_REGISTER_EVT, &reg);
  const UINT8 req[8] = {6, 5, 4, 3, 2, 1, (UINT8)kRfChan, 0};
  btapp_ag_on_rx_ctrl(btapp_ag_btlif_chdl, KSTIF_CONNECT_REQ, req, sizeof req);
}

}  // namespace

// Linked with --wrap: nothing runs the stack task here.
extern "C" void __wrap__Z15bta_sys_sendmsgPv(void* p_msg) {
  auto* m = (BT_HDR*)p_msg;
  const bool flow = m->event == BTA_AG_CI_TX_FLOW_EVT && m->layer_specific == kAg;
  const int on = m->offset;
  GKI_freebuf(m);  // before the test hears of it and counts free buffers
  if (!flow) return;
  std::lock_guard<std::mutex> g(flows.m);
  flows.said.push_back(on);
  flows.cv.notify_all();
}

// Texts the channel cannot take whole: the caller returns at once, the
// headset's port stops once, and once the framework reads every text
// arrives whole and in order and the port flows again; a connection, or
// the framework's end of the channel, that closes while text waits frees
// it (and the headset is no longer held).
TEST(BtappAgData, FullChannelHoldsTheHeadsetAndSendsOnWhenWritable) {
  GKI_init();
  ASSERT_EQ(KST_IF_ServerInit(), 0);
  ASSERT_EQ(KST_IF_RegisterSubSystem(&btapp_ag_btlif_chdl, KSTIF_SUBSYSTEM_AG, btapp_ag_on_rx_data,
                                     btapp_ag_on_rx_ctrl),
            0);
  const struct {
    const char* name;
    int texts;
    UINT16 len;
    bool framework_closes;  // else the headset's connection closes
  } cases[] = {
      {"each text longer than the channel holds", 8, 20011, false},
      {"many texts wait behind a cut one", 60, 1499, false},
      {"the framework closes while text waits", 8, 20011, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    headset_connects();
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    int small = 4096;
    ASSERT_EQ(setsockopt(sp[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(KST_IF_AttachExtFd(btapp_ag_btlif_chdl, sp[0], KSTIF_SUBSYSTEM_AG, kRfChan), 0);
    ASSERT_EQ(data_handle(), sp[0]);

    std::vector<UINT8> all;
    for (int i = 0; i < tc.texts; i++)
      for (int k = 0; k < tc.len; k++) all.push_back((UINT8)(i * 31 + k + k / 253));
    bool mailed = true;
    ASSERT_TRUE(returns_without_reader(sp[1], [&] {
      for (int i = 0; i < tc.texts; i++)
        mailed = headset_text(all.data() + (size_t)i * tc.len, tc.len) && mailed;
    })) << "the caller waited for the framework";
    ASSERT_TRUE(mailed) << "out of buffers";
    EXPECT_EQ(flows.get(), std::vector<int>{0}) << "the port must stop once";

    std::vector<UINT8> got;
    while (got.size() < all.size()) {
      UINT8 buf[65536];
      pollfd p = {sp[1], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1)
          << "the text stopped at " << got.size() << " of " << all.size();
      ssize_t k = recv(sp[1], buf, sizeof buf, MSG_DONTWAIT);
      ASSERT_GT(k, 0);
      got.insert(got.end(), buf, buf + k);
    }
    EXPECT_TRUE(got == all) << "text cut or out of order";
    EXPECT_TRUE(flows.wait_for(2));
    EXPECT_EQ(flows.get(), (std::vector<int>{0, 1})) << "the port must flow again";

    // Full again, then the connection closes: what waits is freed.
    const int before = free_buffers();
    for (int i = 0; i < 64 && flows.get().size() < 3; i++)
      ASSERT_TRUE(headset_text(all.data(), tc.len));
    ASSERT_EQ(flows.get(), (std::vector<int>{0, 1, 0}));
    if (tc.framework_closes) {
      close(sp[1]);
      for (int i = 0; i < 200 && data_handle() != BTAPP_AG_NO_DHDL; i++) usleep(10000);
      EXPECT_EQ(data_handle(), BTAPP_AG_NO_DHDL) << "a closed channel's handle kept";
      EXPECT_TRUE(flows.wait_for(4));
      EXPECT_EQ(flows.get(), (std::vector<int>{0, 1, 0, 1})) << "the headset still held";
      EXPECT_EQ(free_buffers(), before) << "waiting text not freed when the framework closed";
      close_evt();
    } else {
      close_evt();
      EXPECT_EQ(free_buffers(), before) << "waiting text not freed at close";
      EXPECT_EQ(data_handle(), BTAPP_AG_NO_DHDL);
      close(sp[1]);  // the channel's end went with the connection
    }
  }
  KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_AG);
  EXPECT_EQ(KST_IF_ServerShutdown(), 0);
  GKI_shutdown();
}

// Headset text while the framework has no data channel, before it took the
// connection or after it closed its channel: nothing stays in the pools,
// the port stops once at the mark, text past the bound is dropped (a
// headset that ignores its credits), and the next channel gets what was
// kept, whole and in order, and lets the port flow. A close frees it.
TEST(BtappAgData, TextWithoutDataChannelIsHeldToABoundAndDeliveredToTheNext) {
  GKI_init();
  ASSERT_EQ(KST_IF_ServerInit(), 0);
  ASSERT_EQ(KST_IF_RegisterSubSystem(&btapp_ag_btlif_chdl, KSTIF_SUBSYSTEM_AG, btapp_ag_on_rx_data,
                                     btapp_ag_on_rx_ctrl),
            0);
  const struct {
    const char* name;
    bool channel_first;  // the framework had a channel and closed it
  } cases[] = {{"the framework never took the connection", false},
               {"the framework closed its channel", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    headset_connects();
    int sp[2];
    if (tc.channel_first) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
      ASSERT_EQ(KST_IF_AttachExtFd(btapp_ag_btlif_chdl, sp[0], KSTIF_SUBSYSTEM_AG, kRfChan), 0);
      close(sp[1]);
      for (int i = 0; i < 200 && data_handle() != BTAPP_AG_NO_DHDL; i++) usleep(10000);
      ASSERT_EQ(data_handle(), BTAPP_AG_NO_DHDL);
    }
    // Lines of 12 bytes: the 86th passes the mark, the 683rd the bound.
    const int kLines = 800, kKept = BTAPP_AG_HOLD_MAX / 12, kMark = BTAPP_AG_HOLD_FLOW_OFF / 12 + 1;
    std::string all;
    const int before = free_buffers();
    for (int i = 0; i < kLines; i++) {
      char l[16];
      snprintf(l, sizeof l, "AT+VGS=%04d\r", i);
      ASSERT_TRUE(headset_text((const UINT8*)l, 12)) << "out of buffers at line " << i;
      if (i < kKept) all += l;
      EXPECT_EQ(flows.get().size(), i + 1 >= kMark ? 1u : 0u) << "line " << i;
    }
    EXPECT_EQ(free_buffers(), before) << "headset text kept in the pools";
    EXPECT_EQ(flows.get(), std::vector<int>{0});

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    ASSERT_EQ(KST_IF_AttachExtFd(btapp_ag_btlif_chdl, sp[0], KSTIF_SUBSYSTEM_AG, kRfChan), 0);
    std::string got;
    while (got.size() < all.size()) {
      char buf[4096];
      pollfd p = {sp[1], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1)
          << "the text stopped at " << got.size() << " of " << all.size();
      ssize_t k = recv(sp[1], buf, sizeof buf, MSG_DONTWAIT);
      ASSERT_GT(k, 0);
      got.append(buf, (size_t)k);
    }
    pollfd p = {sp[1], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "text past the bound delivered";
    EXPECT_TRUE(got == all) << "text cut or out of order";
    EXPECT_TRUE(flows.wait_for(2));
    EXPECT_EQ(flows.get(), (std::vector<int>{0, 1})) << "the port must flow again";

    // Held again, then the headset leaves: nothing stays.
    close(sp[1]);
    for (int i = 0; i < 200 && data_handle() != BTAPP_AG_NO_DHDL; i++) usleep(10000);
    ASSERT_TRUE(headset_text((const UINT8*)"AT+CKPD=200\r", 12));
    close_evt();
    {
      std::lock_guard<std::recursive_mutex> g(btapp_ag_lock);
      EXPECT_EQ(btapp_ag_conn_info_tbl[0].hold.p, nullptr) << "held text kept after the close";
    }
  }
  KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_AG);
  EXPECT_EQ(KST_IF_ServerShutdown(), 0);
  GKI_shutdown();
}
