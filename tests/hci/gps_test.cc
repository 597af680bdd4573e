// GPS command stream packing: whole GPS commands only, at most 199 bytes
// per 0xFC89 command, stream order kept across the buffers of the queue.
#include <gtest/gtest.h>

#include "btu_hcif_gps.h"
#include "hci_test_env.h"
#include "hcimsgs.h"
#include "kstd_test_root.h"

namespace {

typedef std::vector<UINT8> Bytes;

Bytes Ff(UINT8 tag) {  // an 8-byte 0xFF command
  return {0xFF, tag, 1, 2, 3, 4, 5, 0xFC};
}
Bytes Fe(UINT8 n, UINT8 last = 0xFC) {  // a 12 + 4n byte 0xFE command
  Bytes b(12 + 4 * n, 0x33);
  b[0] = 0xFE;
  b[1] = n;
  b.back() = last;
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

BT_HDR* GpsBuf(const Bytes& gps, UINT16 size = 660) {
  BT_HDR* b = (BT_HDR*)GKI_getbuf(size);
  memset(b, 0, BT_HDR_SIZE);
  b->event = BT_EVT_TO_BTU_HCI_CMD;
  b->offset = HCIC_VSC_CBACK_LEN;
  UINT8* p = (UINT8*)(b + 1) + b->offset;
  p[0] = 0x89;
  p[1] = 0xFC;
  p[2] = (UINT8)(gps.size() + 1);
  p[3] = (UINT8)gps.size();
  memcpy(p + 4, gps.data(), gps.size());
  b->len = (UINT16)(gps.size() + 4);
  return b;
}

// The GPS bytes of a command, checking its header.
Bytes Gps(BT_HDR* b) {
  Bytes all = hcitest::Bytes(b);
  EXPECT_GE(all.size(), 4u);
  EXPECT_EQ(all[0], 0x89);
  EXPECT_EQ(all[1], 0xFC);
  EXPECT_EQ(all[2], all.size() - 3);
  EXPECT_EQ(all[3], all.size() - 4);
  return Bytes(all.begin() + 4, all.end());
}

class GpsTest : public ::testing::Test {
 protected:
  void SetUp() override { hcitest::FreshStack(); }
  void TearDown() override {
    while (void* p = GKI_dequeue(q())) GKI_freebuf(p);
    GKI_shutdown();
  }
  static BUFFER_Q* q() { return &btu_cb.hci_cmd_cb[0].cmd_xmit_q; }
  static void Queue(BT_HDR* b) { GKI_enqueue(q(), b); }

  // Runs the command queue's loop over the merge until it sends or stops;
  // returns the GPS bytes of each command sent.
  static std::vector<Bytes> Drain(BT_HDR* first, int max_sends = 10) {
    std::vector<Bytes> sent;
    BT_HDR* b = first;
    for (int guard = 0; guard < 100 && (int)sent.size() < max_sends; guard++) {
      if (!b) b = (BT_HDR*)GKI_dequeue(q());
      if (!b) break;
      UINT8 r = btu_hcif_consolidate_gps(0, &b);
      if (r == GPS_STOP) break;
      if (r == GPS_RETRY) {
        EXPECT_EQ(b, nullptr);
        continue;
      }
      sent.push_back(Gps(b));
      GKI_freebuf(b);
      b = nullptr;
    }
    return sent;
  }
};

TEST_F(GpsTest, SplitCommandIsCompletedAndMerged) {
  Bytes a = Ff(1), c = Ff(2);
  Queue(GpsBuf(Cat({Bytes(a.begin() + 3, a.end()), c})));
  auto sent = Drain(GpsBuf(Bytes(a.begin(), a.begin() + 3)));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Cat({a, c}));
  EXPECT_TRUE(GKI_queue_is_empty(q()));  // the emptied buffer was freed in its turn
}

TEST_F(GpsTest, LongBufferIsChoppedAtWholeCommands) {
  Bytes stream;
  for (int i = 0; i < 31; i++) stream = Cat({stream, Ff((UINT8)i)});
  stream.push_back(0xFF);
  stream.push_back(31);  // 2 spare bytes of the next command
  BT_HDR* b = GpsBuf(stream);
  UINT8 r = btu_hcif_consolidate_gps(0, &b);
  ASSERT_EQ(r, GPS_SEND);
  EXPECT_EQ(Gps(b), Bytes(stream.begin(), stream.begin() + 192));
  GKI_freebuf(b);
  BT_HDR* rest = (BT_HDR*)GKI_getfirst(q());
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(Gps(rest), Bytes(stream.begin() + 192, stream.end()));
}

TEST_F(GpsTest, CompletingTheLastCommandNeverExceeds199Bytes) {
  // 24 whole commands (192 bytes) and 3 bytes of the next; its 5 missing
  // bytes would make 200.
  Bytes head, a = Ff(99);
  for (int i = 0; i < 24; i++) head = Cat({head, Ff((UINT8)i)});
  Queue(GpsBuf(Bytes(a.begin() + 3, a.end())));
  auto sent = Drain(GpsBuf(Cat({head, Bytes(a.begin(), a.begin() + 3)})));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], head);
  EXPECT_EQ(sent[1], a);
}

TEST_F(GpsTest, QueuedSplitCommandIsCompletedWhileMerging) {
  Bytes a = Ff(1), c = Ff(2);
  Queue(GpsBuf(Bytes(c.begin(), c.begin() + 2)));
  Queue(GpsBuf(Bytes(c.begin() + 2, c.end())));
  auto sent = Drain(GpsBuf(a), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Cat({a, c}));
}

TEST_F(GpsTest, ManySmallBuffersFillOneCommand) {
  for (int i = 1; i < 30; i++) Queue(GpsBuf(Ff((UINT8)i)));
  auto sent = Drain(GpsBuf(Ff(0)), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 192u);  // 24 commands; 7 bytes of room left
  EXPECT_EQ(sent[0][8 * 23 + 1], 23);
}

TEST_F(GpsTest, CommandFraming) {
  struct Case {
    const char* name;
    Bytes stream;
    Bytes expect;  // what is sent; empty: nothing
  } cases[] = {
      {"0xFE with n=3 is 24 bytes", Cat({Fe(3), Ff(9)}), Cat({Fe(3), Ff(9)})},
      {"0xFE not ending in 0xFC", Cat({Ff(1), Fe(3, 0x00), Ff(2)}), Ff(1)},
      {"unknown type after a whole command", Cat({Ff(1), Bytes{0x12, 0xFC}, Ff(2)}), Ff(1)},
      {"unknown type first", Cat({Bytes{0x12}, Ff(2)}), {}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto sent = Drain(GpsBuf(c.stream));
    if (c.expect.empty()) {
      EXPECT_TRUE(sent.empty()) << c.name;
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0], c.expect) << c.name;
    }
    EXPECT_TRUE(GKI_queue_is_empty(q())) << c.name;
  }
}

TEST_F(GpsTest, UnknownTypeIsLogged) {
  LogCapture log;
  btu_cb.trace_level = BT_TRACE_LEVEL_ERROR;
  Drain(GpsBuf(Cat({Ff(1), Bytes{0x12}})));
  EXPECT_TRUE(log.has("Unknown GPS command type(0x12), btu_hcif_is_gps_fragmented"));
}

TEST_F(GpsTest, LoneTypeByteWaitsForMoreData) {
  BT_HDR* b = GpsBuf({0xFE});
  EXPECT_EQ(btu_hcif_consolidate_gps(0, &b), GPS_STOP);
  EXPECT_EQ(b, nullptr);
  ASSERT_EQ(q()->count, 1);
  // The rest arrives: one whole command goes out.
  Bytes fe = Fe(0);
  Queue(GpsBuf(Bytes(fe.begin() + 1, fe.end())));
  auto sent = Drain(nullptr);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], fe);
}

TEST_F(GpsTest, WaitingKeepsTheStreamInOrder) {
  Bytes a = Ff(1);
  // 3 bytes, then 2 more queued; 3 are still missing.
  Queue(GpsBuf(Bytes(a.begin() + 3, a.begin() + 5)));
  BT_HDR* b = GpsBuf(Bytes(a.begin(), a.begin() + 3));
  EXPECT_EQ(btu_hcif_consolidate_gps(0, &b), GPS_RETRY);
  // A non-GPS command queued meanwhile passes unchanged.
  BT_HDR* other = (BT_HDR*)GKI_getbuf(64);
  memset(other, 0, 64);
  other->len = 3;
  ((UINT8*)(other + 1))[0] = 0x03;
  ((UINT8*)(other + 1))[1] = 0x0C;
  BT_HDR* o = other;
  EXPECT_EQ(btu_hcif_consolidate_gps(0, &o), GPS_SEND);
  EXPECT_EQ(o, other);
  GKI_freebuf(other);
  Queue(GpsBuf(Cat({Bytes(a.begin() + 5, a.end()), Ff(2)})));
  auto sent = Drain(nullptr);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Cat({a, Ff(2)}));
}

TEST_F(GpsTest, CommandLargerThanOneHciCommandIsDropped) {
  // 12 + 4 x 50 = 212 bytes can never be sent: dropped, the queue goes on.
  Queue(GpsBuf(Ff(7)));
  auto sent = Drain(GpsBuf(Fe(50)));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Ff(7));
}

}  // namespace
