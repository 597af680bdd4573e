// Serial ports over RFCOMM with the peer played on a scripted L2CAP:
// limits, credit and TS 07.10 flow control, data, flow off per
// multiplexer, collisions and closing.
#include <string.h>

#include <algorithm>
#include <random>

#include "gki_int.h"
#include "hci_api.h"
#include "rfc_test_peer.h"
#include "task_collector.h"

namespace {

TEST(RfcPortLimits, MtuSelection) {
  struct {
    UINT16 mtu, max, low, critical;
  } cases[] = {{1685, 9, 3, 14}, {127, 10, 4, 15}, {1000, 10, 4, 15},
               {4000, 4, 1, 6},  {16701, 0, 0, 1}, {0, 9, 3, 14}};
  for (auto& c : cases) {
    tPORT p{};
    p.mtu = c.mtu;
    port_select_mtu(&p);
    EXPECT_EQ(p.credit_rx_max, c.max) << c.mtu;
    EXPECT_EQ(p.credit_rx_low, c.low) << c.mtu;
    EXPECT_EQ(p.rx_buf_critical, c.critical) << c.mtu;
  }
}

TEST_F(RfcPeer, CreateConnectionArguments) {
  GKI_init();
  UINT16 h;
  EXPECT_EQ(RFCOMM_CreateConnection(0x1101, 0, TRUE, 0, peer, &h, nullptr), PORT_SCN_INVALID);
  EXPECT_EQ(RFCOMM_CreateConnection(0x1101, 31, TRUE, 0, peer, &h, nullptr), PORT_SCN_INVALID);
  for (auto [asked, got] : {std::pair<UINT16, UINT16>{0, 1685}, {2000, 1685}, {500, 500}}) {
    ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, asked, peer, &h, nullptr), 0);
    EXPECT_EQ(rfc_cb.port[h - 1].mtu, got);
    EXPECT_EQ(rfc_cb.port[h - 1].dlci, 10);
  }
  // A server that is not open refuses writes.
  UINT16 len;
  EXPECT_EQ(PORT_WriteData(h, "abc", 3, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(PORT_WriteData(31, "abc", 3, &len), PORT_HANDLE_INVALID);
}

TEST_F(RfcPeer, WritesBeforeTheDlcOpensJoinInOneQueuedBuffer) {
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 3, FALSE, 0, peer, &handle, nullptr), 0);
  port()->peer_mtu = 127;
  UINT16 len;
  EXPECT_EQ(PORT_WriteData(handle, "0123456789", 10, &len), 0);
  EXPECT_EQ(PORT_WriteData(handle, "abcdefghij", 10, &len), 0);
  EXPECT_EQ(port()->tx.queue.count, 1);
  EXPECT_EQ(port()->tx.queue_size, 20u);
  // A second client to the same address and channel is refused.
  UINT16 h2;
  EXPECT_EQ(RFCOMM_CreateConnection(0x1101, 3, FALSE, 0, peer, &h2, nullptr), PORT_DUPLICATE);
  // Queued data goes out once the DLC and the modem signals are up.
  open_mux(peer);
  inject(peer_mx(0x81, {0x06, 0xE0, 0, 0, 0x7F, 0x00, 0, 3}));
  inject(rfc_frame(0x1B, RFCOMM_UA | RFCOMM_PF));
  sent();
  inject(peer_mx(0xE1, {0x1B, 0x8D}));
  inject(peer_mx(0xE3, {0x1B, 0x8D}));
  auto f = sent();
  ASSERT_EQ(f.size(), 2u);  // MSC response, then the data with 9 - 7 = 2 credits
  EXPECT_EQ(f[1], rfc_frame(0x1B, 0xFF,
                            Bytes((const UINT8*)"0123456789abcdefghij",
                                  (const UINT8*)"0123456789abcdefghij" + 20),
                            2));
}

TEST_F(RfcPeer, CreditFlowInBothDirections) {
  open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 2);
  EXPECT_EQ(mcb()->flow, RFC_FLOW_CREDIT);
  EXPECT_EQ(port()->peer_mtu, 1000);
  EXPECT_TRUE(PortEvents::all() & PORT_EVT_CONNECTED);
  // A full-MTU frame carries no credits; a shorter one gives 9 - 7 = 2.
  PortEvents::events.clear();
  Bytes big(1000, 0x11);
  UINT16 len;
  ASSERT_EQ(PORT_WriteData(handle, (const char*)big.data(), 1000, &len), 0);
  ASSERT_EQ(PORT_WriteData(handle, "hi", 2, &len), 0);
  auto f = sent();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], rfc_frame(0x1B, RFCOMM_UIH, big));
  EXPECT_EQ(f[1], rfc_frame(0x1B, 0xFF, {'h', 'i'}, 2));
  // Out of credits: the application is told to stop and the next write waits.
  EXPECT_TRUE(PortEvents::all() & PORT_EVT_FLOW_CHANGED);
  ASSERT_EQ(PORT_WriteData(handle, "xyz", 3, &len), 0);
  EXPECT_EQ(len, 3);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(port()->tx.peer_fc);
  // Three credits from the peer resume sending.
  inject(rfc_frame(0x19, 0xFF, {}, 3));
  f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x1B, RFCOMM_UIH, {'x', 'y', 'z'}));
  EXPECT_EQ(port()->credit_tx, 2);

  // Receiving: credits go back once the application has read its way down.
  for (int i = 0; i < 7; i++) inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(10, (UINT8)i)));
  EXPECT_EQ(port()->rx.queue.count, 7);
  char rd[100];
  ASSERT_EQ(PORT_ReadData(handle, rd, 35, &len), 0);
  EXPECT_EQ(len, 35);
  EXPECT_EQ(port()->rx.queue_size, 35u);
  EXPECT_EQ(rd[34], 3);
  // The peer holds 7 + 2 credits: 9 - 3 is still above the low mark 3.
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(PORT_ReadData(handle, rd, 30, &len), 0);
  f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x1B, 0xFF, {}, 9 - 3));
}

TEST_F(RfcPeer, ReceiveOverrunIsDroppedAndReported) {
  // Without credits only the queue's own limits hold a peer that goes on.
  open_client(RFCOMM_PN_CONV_LAYER_TYPE_1, 1000, 0);
  for (int i = 0; i < 12; i++) inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(2000, 1)));
  inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(1050, 2)));  // exactly 25050 queued
  EXPECT_EQ(port()->rx.queue_size, 25050u);
  auto fc = sent();
  ASSERT_EQ(fc.size(), 1u);
  EXPECT_EQ(fc[0], rfc_frame(0x03, RFCOMM_UIH, {0xE3, 0x05, 0x1B, 0x8F}));  // FC on
  inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(1, 3)));
  EXPECT_EQ(port()->rx.queue_size, 25050u);
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH, {0x53, 0x05, 0x1B, 0x03}));
  // The peer's own overrun report blocks reads until cleared.
  inject(peer_mx(0x53, {0x1B, 0x03}));
  BT_HDR* p;
  EXPECT_EQ(PORT_Read(handle, &p), PORT_LINE_STATUS_SET);
  UINT16 errors;
  tPORT_QUEUE_STATUS st;
  EXPECT_EQ(PORT_ClearError(handle, &errors, &st), 0);
  EXPECT_EQ(errors, 0x02);
  EXPECT_EQ(PORT_Read(handle, &p), 0);
  ASSERT_NE(p, nullptr);
  GKI_freebuf(p);
}

// A peer that sends past its credits, to a port whose application does not
// read, is held to the credits it had: each frame beyond them is an overrun.
TEST_F(RfcPeer, FramesBeyondTheCreditsAreOverruns) {
  open_client();  // the peer got 7 credits
  ASSERT_EQ(PORT_FlowControl(handle, FALSE), 0);
  const Bytes rls_overrun = rfc_frame(0x03, RFCOMM_UIH, {0x53, 0x05, 0x1B, 0x03});
  for (int i = 0; i < 7; i++) inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(100, (UINT8)i)));
  EXPECT_EQ(port()->rx.queue.count, 7);
  EXPECT_TRUE(sent().empty());
  inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(100, 7)));
  EXPECT_EQ(port()->rx.queue.count, 7);
  EXPECT_EQ(sent(), std::vector<Bytes>{rls_overrun});
  // Frames taken while the port is stopped give no credit back.
  BT_HDR* p;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(PORT_Read(handle, &p), 0);
    ASSERT_NE(p, nullptr);
    GKI_freebuf(p);
  }
  EXPECT_TRUE(sent().empty());
  inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(100, 8)));
  EXPECT_EQ(port()->rx.queue.count, 5);
  EXPECT_EQ(sent(), std::vector<Bytes>{rls_overrun});
  UINT16 errors;
  tPORT_QUEUE_STATUS st;
  PORT_ClearError(handle, &errors, &st);
  // Read on: the credits it gets back are what it may send, no more.
  ASSERT_EQ(PORT_FlowControl(handle, TRUE), 0);
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(PORT_Read(handle, &p), 0);
    ASSERT_NE(p, nullptr);
    GKI_freebuf(p);
  }
  // At the low mark (4) it is given 6, and holds 6 once all 5 are read.
  EXPECT_EQ(sent(), std::vector<Bytes>{rfc_frame(0x1B, 0xFF, {}, 6)});
  ASSERT_EQ(PORT_FlowControl(handle, FALSE), 0);
  for (int i = 0; i < 7; i++) inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(100, (UINT8)i)));
  EXPECT_EQ(port()->rx.queue.count, 6);
  EXPECT_EQ(sent(), std::vector<Bytes>{rls_overrun});
}

// Ports whose application stopped reading share the received packets'
// pool: past 30 % their owners are asked to move the frames out, past 50 %
// a further frame for such a port is an overrun; a port that is read is
// not held to it.
TEST_F(RfcPeer, StoppedPortsKeepToTheirShareOfThePool) {
  open_client();
  const Bytes rls_overrun = rfc_frame(0x03, RFCOMM_UIH, {0x53, 0x05, 0x1B, 0x03});
  // Frames parked in other stopped ports (the counts alone are read).
  tPORT& other = rfc_cb.port[handle % MAX_RFC_PORTS];
  ASSERT_FALSE(other.in_use);
  struct {
    UINT16 held_elsewhere;
    bool reading;
    bool queued;
    bool owners_asked;
  } const kCases[] = {
      {0, false, true, false}, {28, false, true, false},  {29, false, true, true},
      {49, false, true, true}, {50, false, false, false}, {70, true, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.held_elsewhere << " held elsewhere");
    other.in_use = TRUE;
    other.rx.user_fc = TRUE;
    other.rx.queue.count = c.held_elsewhere;
    ASSERT_EQ(PORT_FlowControl(handle, c.reading), 0);
    sent();
    fake_l2cap.pool_short_calls = 0;
    inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(100, 1)));
    EXPECT_EQ(port()->rx.queue.count, c.queued ? 1 : 0);
    EXPECT_EQ(fake_l2cap.pool_short_calls > 0, c.owners_asked);
    if (!c.queued) EXPECT_EQ(sent(), std::vector<Bytes>{rls_overrun});
    UINT16 errors;
    tPORT_QUEUE_STATUS st;
    PORT_ClearError(handle, &errors, &st);
    BT_HDR* p = nullptr;
    ASSERT_EQ(PORT_Read(handle, &p), 0);
    if (p) GKI_freebuf(p);
    // Credits back for the next case.
    port()->credit_rx = 7;
  }
  memset(&other, 0, sizeof other);
}

TEST_F(RfcPeer, Ts0710FlowControlThresholds) {
  open_client(RFCOMM_PN_CONV_LAYER_TYPE_1, 1000, 0);
  EXPECT_EQ(mcb()->flow, RFC_FLOW_TS0710);
  EXPECT_FALSE(port()->tx.peer_fc);  // no credits in this mode
  // More than 10 buffers stop the peer with MSC FC.
  for (int i = 0; i < 11; i++) inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(100, 1)));
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH, {0xE3, 0x05, 0x1B, 0x8F}));
  // Reading down to 3 buffers lets it go again.
  char rd[1000];
  UINT16 len;
  ASSERT_EQ(PORT_ReadData(handle, rd, 700, &len), 0);
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(PORT_ReadData(handle, rd, 100, &len), 0);
  f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH, {0xE3, 0x05, 0x1B, 0x8D}));
  // The peer's FC bit stops our sending.
  inject(peer_mx(0xE3, {0x1B, 0x8F}));
  sent();
  ASSERT_EQ(PORT_WriteData(handle, "ab", 2, &len), 0);
  EXPECT_TRUE(sent().empty());
  inject(peer_mx(0xE3, {0x1B, 0x8D}));
  f = sent();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1], rfc_frame(0x1B, RFCOMM_UIH, {'a', 'b'}));
}

// A write that takes nothing (no buffer left) tells the writer to stop, so
// that it waits for the flow to come back instead of writing again at once.
TEST_F(RfcPeer, WriteTakingNothingStopsTheWriterUntilTheFlowReturns) {
  open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 5);
  PortEvents::events.clear();
  std::vector<BT_HDR*> held;
  while (BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3)) held.push_back(b);
  UINT16 len = 99;
  ASSERT_EQ(PORT_WriteData(handle, "ab", 2, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(PortEvents::all() & (PORT_EVT_FLOW_CHANGED | PORT_EVT_FLOW_ON), PORT_EVT_FLOW_CHANGED);
  for (BT_HDR* b : held) GKI_freebuf(b);
  PortEvents::events.clear();
  PORT_FlowInd(mcb(), 0, TRUE);
  EXPECT_TRUE(PortEvents::all() & PORT_EVT_FLOW_ON);
  ASSERT_EQ(PORT_WriteData(handle, "ab", 2, &len), 0);
  EXPECT_EQ(len, 2);
}

// The writer's view of its flow, built from the events the port reports.
struct Writer {
  bool may_write = true;
  void follow() {
    for (UINT32 e : PortEvents::events)
      if (e & PORT_EVT_FLOW_CHANGED) may_write = (e & PORT_EVT_FLOW_ON) != 0;
    PortEvents::events.clear();
  }
};

// Writers stop short of the end of pool 3, so a received frame still finds
// a buffer, and hear that they may go on once buffers come back, with
// nothing of theirs queued whose draining would say so.
TEST_F(RfcPeer, WritersLeavePool3ToReceivedFramesAndGoOnWhenItHasRoom) {
  GKI_set_pool_tx_room(GKI_POOL_ID_3, BTU_TASK, BTU_POOL_ROOM_EVT);
  open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 5);
  // Other channels' writers hold the senders' share of the pool.
  std::vector<BT_HDR*> held;
  while (BT_HDR* b = (BT_HDR*)GKI_getpoolbuf_tx(GKI_POOL_ID_3, GKI_TX_UTIL_LIMIT))
    held.push_back(b);
  ASSERT_GT(GKI_poolfreecount(GKI_POOL_ID_3), 0);
  PortEvents::events.clear();
  Writer w;
  UINT16 len = 99;
  ASSERT_EQ(PORT_WriteData(handle, "ab", 2, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(GKI_queue_is_empty(&port()->tx.queue));
  w.follow();
  EXPECT_FALSE(w.may_write);
  // The peer's frames still arrive in buffers of the pool.
  inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(10, 0x5A)));
  EXPECT_EQ(port()->rx.queue.count, 1);
  // Buffers back: the stack task is told and tells the writer.
  EXPECT_FALSE(gki_cb.task_evt[BTU_TASK] & BTU_POOL_ROOM_EVT);
  for (BT_HDR* b : held) GKI_freebuf(b);
  ASSERT_TRUE(gki_cb.task_evt[BTU_TASK] & BTU_POOL_ROOM_EVT);
  gki_cb.task_evt[BTU_TASK] = 0;
  for (auto* cb : fake_l2cap.pool_room) cb();
  w.follow();
  EXPECT_TRUE(w.may_write);
  ASSERT_EQ(PORT_WriteData(handle, "ab", 2, &len), 0);
  EXPECT_EQ(len, 2);
}

// Ports whose peer gives no credits keep their copies in pool 3: once it
// fills, each keeps only its part and stops its writer, and a fresh port on
// the same link still sends. A lone one keeps its whole queue.
TEST_F(RfcPeer, PortsThePeerHoldsBackLeaveTheOthersTheirCopies) {
  open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 0);
  // Another port on the multiplexer, scn s, with k credits.
  auto open_more = [&](UINT8 s, UINT8 k) {
    UINT16 h;
    EXPECT_EQ(RFCOMM_CreateConnection(0x1101, s, FALSE, 0, peer, &h, PortEvents::Mgmt), 0);
    PORT_SetEventCallback(h, PortEvents::Event);
    PORT_SetEventMask(h, 0xFFFFFFFF);
    const UINT8 dlci = (UINT8)(s * 2);
    inject(peer_mx(0x81, {dlci, RFCOMM_PN_CONV_LAYER_CBFC_R, 0x00, 0x00, 0xE8, 0x03, 0x00, k}));
    inject(rfc_frame((UINT8)(dlci << 2 | 3), RFCOMM_UA | RFCOMM_PF));
    inject(peer_mx(0xE1, {(UINT8)(dlci << 2 | 3), 0x8D}));
    inject(peer_mx(0xE3, {(UINT8)(dlci << 2 | 3), 0x8D}));
    sent();
    EXPECT_EQ(rfc_cb.port[h - 1].state, PORT_STATE_OPENED);
    return h;
  };
  const Bytes big(1000, 0x33);
  auto fill = [&](UINT16 h) {
    int n = 0;
    for (UINT16 len = 1; len && n < 40; n++)
      EXPECT_EQ(PORT_WriteData(h, (const char*)big.data(), 1000, &len), 0);
    return rfc_cb.port[h - 1].tx.queue.count;
  };
  // Alone, with the pool past the mark for other reasons.
  std::vector<void*> other;
  for (int i = 0; i < 40; i++) other.push_back(GKI_getpoolbuf(GKI_POOL_ID_3));
  EXPECT_EQ(fill(handle), PORT_TX_BUF_HIGH_WM + 1);
  for (void* b : other) GKI_freebuf(b);
  std::vector<UINT16> held = {handle};
  for (UINT8 s = 4; s < 13; s++) held.push_back(open_more(s, 0));
  for (UINT16 h : held) fill(h);
  const int used = GKI_poolcount(GKI_POOL_ID_3) - GKI_poolfreecount(GKI_POOL_ID_3);
  EXPECT_LT(used * 100, 60 * GKI_poolcount(GKI_POOL_ID_3)) << used << " buffers held";
  PortEvents::events.clear();
  UINT16 len = 0;
  EXPECT_EQ(PORT_WriteData(held.back(), (const char*)big.data(), 1000, &len), 0);
  EXPECT_EQ(len, 0) << "a held port took more than its part";
  const UINT16 fresh = open_more(13, 7);
  for (int i = 0; i < 7; i++) {
    ASSERT_EQ(PORT_WriteData(fresh, (const char*)big.data(), 1000, &len), 0);
    EXPECT_EQ(len, 1000) << "write " << i;
  }
  EXPECT_EQ(sent().size(), 7u);
}

TEST_F(RfcPeer, FlowOffIsKeptPerMultiplexer) {
  open_client();
  UINT16 cid_a = cid;
  tRFC_MCB* a = mcb();
  // A second peer on the other multiplexer.
  const BD_ADDR peer2 = {0x00, 0x1B, 0xDC, 0x0D, 0x0E, 0x0F};
  UINT16 h2;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 4, FALSE, 0, peer2, &h2, nullptr), 0);
  open_mux(peer2);
  tRFC_MCB* b = mcb();
  ASSERT_NE(a, b);
  cid = cid_a;
  inject(peer_mx(0x63, {}));  // FCOFF on the first
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH, {0x61, 0x01}));
  EXPECT_FALSE(a->peer_ready);
  // Congestion on the second, then its end: its ports may send again.
  rfc_process_l2cap_congestion(b, TRUE);
  EXPECT_FALSE(b->peer_ready);
  rfc_process_l2cap_congestion(b, FALSE);
  EXPECT_TRUE(b->peer_ready);
  // The first stays off through its own congestion until FCON.
  rfc_process_l2cap_congestion(a, TRUE);
  rfc_process_l2cap_congestion(a, FALSE);
  EXPECT_FALSE(a->peer_ready);
  inject(peer_mx(0xA3, {}));
  EXPECT_TRUE(a->peer_ready);
  // A third peer finds no multiplexer free.
  BD_ADDR peer3 = {9, 9, 9, 9, 9, 9};
  UINT16 h3;
  EXPECT_EQ(RFCOMM_CreateConnection(0x1101, 4, FALSE, 0, peer3, &h3, nullptr), PORT_NO_FREE_ENTRY);
  l2c().pL2CA_ConnectInd_Cb(peer3, 0x45, RFCOMM_PSM, 9);
  ASSERT_FALSE(fake_l2cap.connect_rsps.empty());
  EXPECT_EQ(fake_l2cap.connect_rsps.back().lcid, 0x45);
  EXPECT_EQ(fake_l2cap.connect_rsps.back().result, L2CAP_CONN_NO_RESOURCES);
}

TEST_F(RfcPeer, CollisionLostMovesClientPortsToOddDlcis) {
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 2, FALSE, 0, peer, &handle, PortEvents::Mgmt), 0);
  cid = 0x40;
  EXPECT_EQ(port()->dlci, 4);
  // The peer opens L2CAP too; our own request then fails.
  l2c().pL2CA_ConnectInd_Cb(const_cast<UINT8*>(peer), 0x41, RFCOMM_PSM, 5);
  EXPECT_TRUE(fake_l2cap.connect_rsps.empty());  // held
  l2c().pL2CA_ConnectCfm_Cb(0x40, L2CAP_CONN_NO_RESOURCES);
  EXPECT_EQ(port()->dlci, 5);
  ASSERT_EQ(fake_l2cap.connect_rsps.size(), 1u);
  EXPECT_EQ(fake_l2cap.connect_rsps[0].lcid, 0x41);
  EXPECT_EQ(fake_l2cap.connect_rsps[0].result, L2CAP_CONN_OK);
  cid = 0x41;
  tRFC_MCB* m = mcb();
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->is_initiator);
  // The peer configures and opens DLCI 0; our waiting port then negotiates.
  tL2CAP_CFG_INFO cfg{};
  l2c().pL2CA_ConfigInd_Cb(cid, &cfg);
  EXPECT_EQ(m->peer_l2cap_mtu, RFCOMM_DEFAULT_PEER_L2CAP_MTU);
  l2c().pL2CA_ConfigCfm_Cb(cid, &cfg);
  sent();
  inject(rfc_frame(0x03, RFCOMM_SABME | RFCOMM_PF));  // the initiator's SABM, C/R 1
  auto f = sent();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], (Bytes{0x03, 0x73, 0x01, 0xD7}));
  // Our PN goes from the responder's side on the odd DLCI.
  EXPECT_EQ(f[1], rfc_frame(0x01, RFCOMM_UIH,
                            {0x83, 0x11, 0x05, 0xF0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x07}));
}

// A reader on another thread (the framework's socket server): the credits
// it frees and its flow-on are sent by the stack task when it runs the work.
TEST_F(RfcPeer, CreditsFreedOffTheStackTaskAreSentByIt) {
  open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 2);
  for (int i = 0; i < 7; i++) inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(10, (UINT8)i)));
  ASSERT_EQ(PORT_FlowControl(handle, FALSE), 0);
  tasktest::Start<BTU_TASK>();
  fake_l2cap.off_stack_task = true;
  char rd[100];
  UINT16 len;
  ASSERT_EQ(PORT_ReadData(handle, rd, 40, &len), 0);
  ASSERT_EQ(PORT_FlowControl(handle, TRUE), 0);
  EXPECT_TRUE(port()->rx.user_fc);
  BT_HDR* p_buf;
  ASSERT_EQ(PORT_Read(handle, &p_buf), 0);
  GKI_freebuf(p_buf);
  EXPECT_TRUE(sent().empty());
  auto work = tasktest::Take(BTU_TASK, 3);
  ASSERT_EQ(work.size(), 3u);
  fake_l2cap.off_stack_task = false;
  // Buffers read while the flow was off, then flow on: one credit frame,
  // as if the reader had run on the stack task.
  for (BT_HDR* w : work) {
    EXPECT_EQ(w->event, BT_EVT_TO_BTU_SP_EVT);
    port_process_stack_work(w);
  }
  EXPECT_FALSE(port()->rx.user_fc);
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x1B, 0xFF, {}, 6));
  tasktest::FreeAll(&work);
  tasktest::Reset(BTU_TASK);
  GKI_shutdown();
}

TEST_F(RfcPeer, PeerClosesTheMultiplexer) {
  open_client();
  inject(rfc_frame(0x01, RFCOMM_DISC | RFCOMM_PF));
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x01, RFCOMM_UA | RFCOMM_PF));  // our response: C/R 0
  EXPECT_EQ(PortEvents::mgmt.back(), PORT_MUX_CLOSED);
  EXPECT_FALSE(rfc_cb.port[handle - 1].in_use);
  EXPECT_EQ(mcb(), nullptr);
  EXPECT_EQ(fake_l2cap.disc_reqs, std::vector<UINT16>{0x40});
}

TEST_F(RfcPeer, LocalCloseDisconnectsTheDlcThenTheIdleMultiplexer) {
  open_client();
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), 0);
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x1B, RFCOMM_DISC | RFCOMM_PF));
  inject(rfc_frame(0x1B, RFCOMM_UA | RFCOMM_PF));
  EXPECT_EQ(PortEvents::mgmt.back(), PORT_DLC_CLOSED);
  // The DLC close was ours: DISC on DLCI 0 goes at once.
  f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_DISC | RFCOMM_PF));
  inject(rfc_frame(0x03, RFCOMM_UA | RFCOMM_PF));
  EXPECT_EQ(fake_l2cap.disc_reqs, std::vector<UINT16>{0x40});
  EXPECT_EQ(rfc_cb.rfc_mcb[0].state, RFC_MX_STATE_IDLE);
  EXPECT_EQ(rfc_cb.rfc_mcb[1].state, RFC_MX_STATE_IDLE);
}

// A local close sends what is queued before its DISC, the peer's credits
// permitting; a peer that gives none for the bound gets the DISC then, the
// rest dropped. The timer is the drain's own: the DLC's timer stays free.
class RfcDrain : public RfcPeer {
 protected:
  void close_with_queue(bool peer_takes) {
    open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 1);
    UINT16 len;
    Bytes big(1000, 0x22);
    ASSERT_EQ(PORT_WriteData(handle, (const char*)big.data(), 1000, &len), 0);
    ASSERT_EQ(PORT_WriteData(handle, "tail", 4, &len), 0);
    ASSERT_EQ(sent().size(), 1u);  // the credit's frame; "tail" waits
    ASSERT_EQ(RFCOMM_RemoveConnection(handle), 0);
    EXPECT_TRUE(sent().empty()) << "DISC went before the queued data";
    ASSERT_TRUE(fake_l2cap.timer_running(&port()->close_timer));
    EXPECT_EQ(port()->close_timer.ticks, PORT_CLOSE_DRAIN_TIMEOUT);
    if (peer_takes) {
      inject(rfc_frame(0x19, 0xFF, {}, 1));
      auto f = sent();
      ASSERT_EQ(f.size(), 2u);
      EXPECT_EQ(f[0], rfc_frame(0x1B, 0xFF, {'t', 'a', 'i', 'l'}, 2));
      EXPECT_EQ(f[1], rfc_frame(0x1B, RFCOMM_DISC | RFCOMM_PF));
    } else {
      fake_l2cap.timers.erase(&port()->close_timer);  // it expires
      rfcomm_process_timeout(&port()->close_timer);
      auto f = sent();
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0], rfc_frame(0x1B, RFCOMM_DISC | RFCOMM_PF));
      EXPECT_EQ(port()->tx.queue_size, 0u);
    }
    EXPECT_FALSE(fake_l2cap.timer_running(&port()->close_timer));
    inject(rfc_frame(0x1B, RFCOMM_UA | RFCOMM_PF));
    EXPECT_EQ(PortEvents::mgmt.back(), PORT_DLC_CLOSED);
    EXPECT_FALSE(port()->in_use);
  }
};

TEST_F(RfcDrain, LocalCloseSendsTheQueueBeforeItsDisc) {
  close_with_queue(true);
}

TEST_F(RfcDrain, LocalCloseThePeerTakesNothingOfEndsAtItsBound) {
  close_with_queue(false);
}

// The peer's DISC during the drain ends it at once, the queue freed.
TEST_F(RfcPeer, PeersDiscDuringTheDrainFreesThePort) {
  open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 0);
  UINT16 len;
  ASSERT_EQ(PORT_WriteData(handle, "held", 4, &len), 0);
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), 0);
  EXPECT_TRUE(sent().empty());
  inject(rfc_frame(0x19, RFCOMM_DISC | RFCOMM_PF));
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x19, RFCOMM_UA | RFCOMM_PF));
  EXPECT_EQ(PortEvents::mgmt.back(), PORT_DLC_CLOSED);
  EXPECT_FALSE(fake_l2cap.timer_running(&port()->close_timer));
  EXPECT_FALSE(port()->in_use);
}

}  // namespace

namespace {

// The peer opens the multiplexer and a DLC to a listening server port.
class RfcServer : public RfcPeer {
 protected:
  // Listens first unless the server port is there already (on_cid: the
  // peer's next L2CAP channel).
  void accept_mux(UINT16 on_cid = 0x40) {
    if (!handle)
      ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, peer, &handle, PortEvents::Mgmt), 0);
    cid = on_cid;
    fake_l2cap.connect_rsps.clear();
    l2c().pL2CA_ConnectInd_Cb(const_cast<UINT8*>(peer), cid, RFCOMM_PSM, 1);
    ASSERT_EQ(fake_l2cap.connect_rsps.size(), 1u);
    EXPECT_EQ(fake_l2cap.connect_rsps[0].result, L2CAP_CONN_OK);
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1000;
    l2c().pL2CA_ConfigInd_Cb(cid, &cfg);
    EXPECT_EQ(mcb()->peer_l2cap_mtu, 994);
    tL2CAP_CFG_INFO ok{};
    l2c().pL2CA_ConfigCfm_Cb(cid, &ok);
    inject(rfc_frame(0x03, RFCOMM_SABME | RFCOMM_PF));
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], (Bytes{0x03, 0x73, 0x01, 0xD7}));
    // The initiator's PN for DLCI 10 is answered with credits.
    inject(rfc_frame(0x03, RFCOMM_UIH, {0x83, 0x11, 0x0A, 0xF0, 0, 0, 0xE8, 0x03, 0, 4}));
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], rfc_frame(0x01, RFCOMM_UIH, {0x81, 0x11, 0x0A, 0xE0, 0, 0, 0xE8, 0x03, 0, 7}));
  }
};

TEST_F(RfcServer, IncomingDlcOpensAfterSecurity) {
  accept_mux();
  inject(rfc_frame(0x2B, RFCOMM_SABME | RFCOMM_PF));
  auto f = sent();
  ASSERT_GE(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x2B, RFCOMM_UA | RFCOMM_PF));
  EXPECT_EQ(PortEvents::mgmt, std::vector<UINT32>{0});
  EXPECT_EQ(port()->peer_mtu, 994);  // capped by the multiplexer's L2CAP MTU
  EXPECT_EQ(fake_l2cap.sec_requests, 1);
}

// A server closed with data queued before the peer's signals came still
// answers them and sends its own, so that the data can go before the DISC.
TEST_F(RfcServer, CloseBeforeTheSignalsStillSendsTheDataFirst) {
  accept_mux();
  inject(rfc_frame(0x2B, RFCOMM_SABME | RFCOMM_PF));
  sent();
  UINT16 len;
  ASSERT_EQ(PORT_WriteData(handle, "early", 5, &len), 0);
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), 0);
  EXPECT_TRUE(sent().empty());
  inject(rfc_frame(0x03, RFCOMM_UIH, {0xE3, 0x05, 0x2B, 0x8D}));
  auto f = sent();
  ASSERT_EQ(f.size(), 2u) << "the signals were not answered and sent";
  inject(rfc_frame(0x03, RFCOMM_UIH, {0xE1, 0x05, 0x2B, 0x8D}));
  f = sent();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NE(std::search(f[0].begin(), f[0].end(), "early", "early" + 5), f[0].end());
  EXPECT_EQ(f[1][1], RFCOMM_DISC | RFCOMM_PF);
}

// Flow work a reader posted for one connection of a listening port never
// reaches the connection that follows on the same handle.
TEST_F(RfcServer, FlowWorkOfAnEndedConnectionSkipsTheNextOne) {
  accept_mux();
  inject(rfc_frame(0x2B, RFCOMM_SABME | RFCOMM_PF));
  sent();
  tasktest::Start<BTU_TASK>();
  fake_l2cap.off_stack_task = true;
  ASSERT_EQ(PORT_FlowControl(handle, FALSE), PORT_SUCCESS);
  auto work = tasktest::Take(BTU_TASK, 1);
  ASSERT_EQ(work.size(), 1u);
  fake_l2cap.off_stack_task = false;
  // The peer ends the multiplexer, and with it the DLC, then connects again.
  inject(rfc_frame(0x03, RFCOMM_DISC | RFCOMM_PF));
  ASSERT_EQ(port()->state, PORT_STATE_OPENING);
  accept_mux(0x41);
  inject(rfc_frame(0x2B, RFCOMM_SABME | RFCOMM_PF));
  sent();
  ASSERT_EQ(port()->state, PORT_STATE_OPENED);
  port_process_stack_work(work[0]);
  EXPECT_FALSE(port()->rx.user_fc);
  tasktest::FreeAll(&work);
  tasktest::Reset(BTU_TASK);
  GKI_shutdown();
}

TEST_F(RfcServer, RefusedDlcLeavesTheServerListening) {
  accept_mux();
  fake_l2cap.sec_result = 1;
  inject(rfc_frame(0x2B, RFCOMM_SABME | RFCOMM_PF));
  auto f = sent();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], rfc_frame(0x2B, RFCOMM_DM | RFCOMM_PF));
  // No DLC left: the multiplexer closes at once.
  EXPECT_EQ(f[1], rfc_frame(0x01, RFCOMM_DISC | RFCOMM_PF));
  EXPECT_TRUE(PortEvents::mgmt.empty());
  EXPECT_TRUE(port()->in_use);
  EXPECT_EQ(port()->state, PORT_STATE_OPENING);
  EXPECT_EQ(port()->dlci, 10);
  EXPECT_EQ(port()->p_mcb, nullptr);
}

TEST_F(RfcPeer, DialUpPortNegotiatesFlowControlThenSignals) {
  ASSERT_EQ(RFCOMM_CreateConnection(0x1103, 3, FALSE, 0, peer, &handle, PortEvents::Mgmt), 0);
  open_mux(peer);
  sent();
  inject(peer_mx(0x81, {0x06, 0xE0, 0, 0, 0x00, 0x01, 0, 3}));
  sent();
  inject(rfc_frame(0x1B, RFCOMM_UA | RFCOMM_PF));
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH, {0x93, 0x03, 0x1B}));  // query
  // Peer: no flow control. We ask for RTR, then RTC, then give up.
  Bytes rpn_none = {0x1B, 0x03, 0x03, 0x00, 0x11, 0x13, 0x00, 0x00};
  inject(peer_mx(0x91, rpn_none));
  f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH,
                            {0x93, 0x11, 0x1B, 0x03, 0x03, 0x0C, 0x11, 0x13, 0x00, 0x0C}));
  inject(peer_mx(0x91, rpn_none));
  f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH,
                            {0x93, 0x11, 0x1B, 0x03, 0x03, 0x30, 0x11, 0x13, 0x00, 0x30}));
  inject(peer_mx(0x91, rpn_none));
  f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(port()->peer_port_pars.fc_type, 0);
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH, {0xE3, 0x05, 0x1B, 0x0D}));  // DTR and RTS only
}

TEST_F(RfcPeer, DataQueuedAtThePeersCloseStaysReadableForAWhile) {
  open_client();
  inject(rfc_frame(0x19, RFCOMM_UIH, {'z'}));
  inject(rfc_frame(0x19, RFCOMM_DISC | RFCOMM_PF));
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], rfc_frame(0x19, RFCOMM_UA | RFCOMM_PF));
  EXPECT_TRUE(PortEvents::mgmt.size() == 1u);  // still open for reading
  char c;
  UINT16 len;
  ASSERT_EQ(PORT_ReadData(handle, &c, 1, &len), 0);
  EXPECT_EQ(c, 'z');
  // The grace timer ends it: every port of the multiplexer closes, timed out.
  ASSERT_TRUE(fake_l2cap.timer_running(&port()->rfc_timer));
  rfcomm_process_timeout(&port()->rfc_timer);
  EXPECT_EQ(PortEvents::mgmt.back(), PORT_TIMED_OUT);
}

TEST_F(RfcPeer, StartDuringTheCloseReopensTheMultiplexer) {
  open_client();
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), 0);
  inject(rfc_frame(0x1B, RFCOMM_UA | RFCOMM_PF));
  ASSERT_EQ(mcb()->state, RFC_MX_STATE_DISC_WAIT_UA);
  sent();
  // A new client while DISC on DLCI 0 waits for its UA.
  UINT16 h2;
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 4, FALSE, 0, peer, &h2, nullptr), 0);
  size_t before = fake_l2cap.connect_req_psm.size();
  inject(rfc_frame(0x03, RFCOMM_UA | RFCOMM_PF));
  EXPECT_EQ(fake_l2cap.disc_reqs, std::vector<UINT16>{0x40});
  ASSERT_EQ(fake_l2cap.connect_req_psm.size(), before + 1);
  // No set-up of its own: the channel manager's default asks for ERTM.
  EXPECT_EQ(fake_l2cap.connect_req_ertm.back().preferred_mode, L2CAP_FCR_ERTM_MODE);
  tRFC_MCB* m = rfc_find_lcid_mcb(0x41);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->state, RFC_MX_STATE_WAIT_CONN_CNF);
  EXPECT_TRUE(m->is_initiator);
}

}  // namespace

namespace {

UINT32 fnv1a(const Bytes& b) {
  UINT32 h = 2166136261u;
  for (UINT8 c : b) h = (h ^ c) * 16777619u;
  return h;
}

// One received UIH of the daemon's on DLCI 6: payload appended, credits
// given to the peer returned. The FCS is checked on the way.
int take_uih(const Bytes& f, Bytes* payload) {
  EXPECT_EQ(f[0], 0x1B);
  size_t i = 2;
  UINT16 len = f[i] >> 1;
  if (!(f[i++] & 1)) len |= (UINT16)(f[i++] << 7);
  int credits = 0;
  if (f[1] == 0xFF) credits = f[i++];
  EXPECT_EQ(i + len + 1, f.size());
  EXPECT_TRUE(rfc_check_fcs(2, f.data(), f.back()));
  payload->insert(payload->end(), f.begin() + i, f.begin() + i + len);
  return credits;
}

// A mebibyte each way under credit flow control, checked end to end.
TEST_F(RfcPeer, MebibyteEachWayWithCredits) {
  open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 4);
  const size_t kTotal = 1 << 20;
  Bytes out(kTotal), got_out, in(kTotal), got_in;
  std::mt19937 rng(7);
  for (auto& b : out) b = (UINT8)rng();
  for (auto& b : in) b = (UINT8)rng();

  int peer_credits = 7;  // from our PN
  size_t written = 0, sent_in = 0;
  for (int rounds = 0; (got_out.size() < kTotal || got_in.size() < kTotal) && rounds < 100000;
       rounds++) {
    if (written < kTotal) {
      UINT16 len;
      UINT16 n = (UINT16)std::min<size_t>(4096, kTotal - written);
      ASSERT_EQ(PORT_WriteData(handle, (const char*)out.data() + written, n, &len), 0);
      written += len;
    }
    // The peer sends what its credits allow, then takes our frames.
    while (peer_credits > 0 && sent_in < kTotal) {
      size_t n = std::min<size_t>(1000, kTotal - sent_in);
      inject(rfc_frame(0x19, RFCOMM_UIH, Bytes(in.begin() + sent_in, in.begin() + sent_in + n)));
      sent_in += n;
      peer_credits--;
    }
    char buf[3000];
    UINT16 rd;
    do {
      ASSERT_EQ(PORT_ReadData(handle, buf, sizeof(buf), &rd), 0);
      got_in.insert(got_in.end(), buf, buf + rd);
    } while (rd);
    int frames = 0;
    for (auto& f : sent()) {
      if (f[0] == 0x1B && f.size() > 5) frames++;
      peer_credits += take_uih(f, &got_out);
    }
    if (frames) inject(rfc_frame(0x19, 0xFF, {}, frames));  // the peer's credits back
  }
  ASSERT_EQ(got_out.size(), kTotal);
  ASSERT_EQ(got_in.size(), kTotal);
  EXPECT_EQ(fnv1a(got_out), fnv1a(out));
  EXPECT_EQ(fnv1a(got_in), fnv1a(in));
  EXPECT_EQ(port()->tx.queue_size, 0u);
}

// Credits that let a few queued frames go but run out before the queue
// empties: the writer ends up told to stop, as the port holds it stopped,
// and a write that then takes nothing says so again.
TEST_F(RfcPeer, FlowReportedIsTheFlowTheWriteEndsIn) {
  open_client(RFCOMM_PN_CONV_LAYER_CBFC_R, 1000, 1);
  PortEvents::events.clear();
  Writer w;
  Bytes big(1000, 0x22);
  UINT16 len;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(PORT_WriteData(handle, (const char*)big.data(), 1000, &len), 0);
    EXPECT_EQ(len, 1000);
  }
  EXPECT_EQ(sent().size(), 1u);  // one credit: one frame, two queued
  w.follow();
  EXPECT_FALSE(w.may_write);
  inject(rfc_frame(0x19, 0xFF, {}, 1));
  EXPECT_EQ(sent().size(), 1u);
  w.follow();
  EXPECT_TRUE(port()->tx.user_fc);
  EXPECT_EQ(w.may_write, !port()->tx.user_fc);
  // Filled up to the stop mark, the port takes nothing and says stop.
  while (port()->tx.queue.count <= 10) {
    ASSERT_EQ(PORT_WriteData(handle, (const char*)big.data(), 1000, &len), 0);
    ASSERT_EQ(len, 1000);
  }
  w.may_write = true;
  PortEvents::events.clear();
  ASSERT_EQ(PORT_WriteData(handle, (const char*)big.data(), 1000, &len), 0);
  EXPECT_EQ(len, 0);
  w.follow();
  EXPECT_FALSE(w.may_write);
  // Credits for every queued frame drain it and let the writer go on.
  inject(rfc_frame(0x19, 0xFF, {}, 20));
  w.follow();
  EXPECT_TRUE(w.may_write);
  EXPECT_EQ(port()->tx.queue.count, 0);
}

// Data queued before the modem-signal exchange completes goes first, even
// when the peer's signals arrive before it confirms ours and more is written
// in between.
TEST_F(RfcPeer, DataQueuedBeforeTheSignalsGoesBeforeLaterData) {
  ASSERT_EQ(RFCOMM_CreateConnection(0x1101, 3, FALSE, 0, peer, &handle, PortEvents::Mgmt), 0);
  open_mux(peer);
  sent();
  inject(peer_mx(0x81, {0x06, RFCOMM_PN_CONV_LAYER_CBFC_R, 0, 0, 0xE8, 0x03, 0, 7}));
  inject(rfc_frame(0x1B, RFCOMM_UA | RFCOMM_PF));
  sent();  // our MSC
  // Too big to join in one buffer.
  Bytes a(600, 'a'), b(600, 'b');
  UINT16 len;
  ASSERT_EQ(PORT_WriteData(handle, (const char*)a.data(), 600, &len), 0);
  inject(peer_mx(0xE3, {0x1B, 0x8D}));  // the peer's signals, ours not yet confirmed
  sent();
  ASSERT_EQ(PORT_WriteData(handle, (const char*)b.data(), 600, &len), 0);
  inject(peer_mx(0xE1, {0x1B, 0x8D}));
  Bytes got;
  for (auto& f : sent())
    if (f[0] == 0x1B) take_uih(f, &got);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_TRUE(got == a) << "the peer got " << got.size() << " bytes, out of order";
}

}  // namespace
