// The GPS tunnel's framing of client bytes into vendor commands, and its
// sends to a client that stops reading.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "plat_log.h"
#include "reader_watchdog.h"
#include "uipc_api.h"

namespace {

std::vector<BT_HDR*> got;
void Capture(BT_HDR* p) {
  got.push_back(p);
}

TEST(UipcGps, ClientBytesBecomeCommandsOfAtMost254Bytes) {
  GKI_init();
  UIPC_Init(nullptr);
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_GPS, Capture));
  EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_GPS, Capture));  // already open
  EXPECT_FALSE(UIPC_Open(UIPC_CH_NUM, Capture));     // beyond the table
  std::vector<UINT8> bytes(600);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (UINT8)(i * 7);
  uipc_send_gps_cmd_buf(bytes.data(), (UINT16)bytes.size());
  ASSERT_EQ(got.size(), 3u);
  const UINT16 want[] = {254, 254, 92};
  size_t at = 0;
  for (size_t k = 0; k < got.size(); k++) {
    BT_HDR* b = got[k];
    EXPECT_EQ(b->event, 0x1600);
    EXPECT_EQ(b->len, want[k] + 4);
    // No vendor-command callback rides in front of the packet.
    void* cb = &b;
    memcpy(&cb, b + 1, sizeof cb);
    EXPECT_EQ(cb, nullptr);
    ASSERT_GE(b->offset, sizeof(void*));
    const UINT8* d = (const UINT8*)(b + 1) + b->offset;
    EXPECT_EQ(d[0] | d[1] << 8, 0xFC89);
    EXPECT_EQ(d[2], want[k] + 1);
    EXPECT_EQ(d[3], want[k]);
    EXPECT_EQ(memcmp(d + 4, bytes.data() + at, want[k]), 0);
    at += want[k];
    GKI_freebuf(b);
  }
  got.clear();
  // Nothing to send to: no client.
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_GPS, 0, bytes.data(), 10));
  UIPC_Close(UIPC_CH_ID_ALL);
  uipc_send_gps_cmd_buf(bytes.data(), 10);
  EXPECT_TRUE(got.empty());
  GKI_shutdown();
}

TEST(UipcCh1, ReceivedMessagesAreRebuiltWithinTheirBytes) {
  GKI_init();
  UIPC_Init(nullptr);
  ASSERT_TRUE(UIPC_Open(1, Capture));
  // event 0x1100, length 3, offset 2, layer_specific 7, then offset + length bytes.
  std::vector<UINT8> msg = {0x00, 0x11, 3, 0, 2, 0, 7, 0, 0xA, 0xB, 1, 2, 3};
  uipc_linux_receive(msg.data(), (UINT16)msg.size());
  ASSERT_EQ(got.size(), 1u);
  BT_HDR* b = got[0];
  EXPECT_EQ(b->event, 0x1100);
  EXPECT_EQ(b->len, 3);
  EXPECT_EQ(b->layer_specific, 7);
  const UINT8* d = (const UINT8*)(b + 1) + b->offset;
  EXPECT_EQ(std::vector<UINT8>(d, d + 3), (std::vector<UINT8>{1, 2, 3}));
  GKI_freebuf(b);
  got.clear();
  // A header claiming more than came with it, or no whole header.
  std::vector<UINT8> longer = {0x00, 0x20, 4, 0, 2, 0, 0, 0, 0xA, 0xB, 1, 2, 3};
  uipc_linux_receive(longer.data(), (UINT16)longer.size());
  std::vector<UINT8> cut = {0x00, 0x20, 0, 0};
  uipc_linux_receive(cut.data(), (UINT16)cut.size());
  EXPECT_TRUE(got.empty());
  UIPC_Close(UIPC_CH_ID_ALL);
  GKI_shutdown();
}

std::atomic<int> drop_lines{0};
void CountDrops(int, const char*, const char* text) {
  if (strstr(text, "the oldest GPS data is dropped")) drop_lines++;
}

// A client of the tunnel, once the socket task listens.
int connect_gps() {
  for (int i = 0; i < 200; i++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(27015);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) return fd;
    close(fd);
    usleep(20000);
  }
  return -1;
}

constexpr UINT16 kEvtLen = 200;
std::vector<UINT8> gps_event(UINT32 seq) {
  std::vector<UINT8> e(kEvtLen, (UINT8)(seq * 13 + 5));
  memcpy(e.data(), &seq, sizeof seq);
  return e;
}

// Reads whole events until the one numbered last; their numbers in order.
std::vector<UINT32> read_events(int fd, UINT32 last) {
  std::vector<UINT32> seqs;
  std::vector<UINT8> buf;
  while (seqs.empty() || seqs.back() != last) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1) {
      ADD_FAILURE() << "the stream stopped after " << seqs.size() << " events";
      break;
    }
    UINT8 b[8192];
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) break;
    buf.insert(buf.end(), b, b + n);
    size_t at = 0;
    for (; buf.size() - at >= kEvtLen; at += kEvtLen) {
      UINT32 seq;
      memcpy(&seq, buf.data() + at, sizeof seq);
      std::vector<UINT8> want = gps_event(seq);
      if (memcmp(buf.data() + at, want.data(), kEvtLen) != 0) {
        ADD_FAILURE() << "event " << seqs.size() << " is not whole";
        return seqs;
      }
      seqs.push_back(seq);
    }
    buf.erase(buf.begin(), buf.begin() + (long)at);
  }
  return seqs;
}

void send_event(UINT32 seq) {
  std::vector<UINT8> e = gps_event(seq);
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_GPS, 0, e.data(), kEvtLen));
}

// The stack's sends to a client that stops reading never wait: the client
// keeps the oldest bytes its socket took and the newest events, whole, and
// what lay between is dropped with one warning per stretch; once it reads
// again the stream flows. What waited for a client that left never
// reaches the next one.
TEST(UipcGps, ClientThatStopsReadingNeverHoldsTheStack) {
  GKI_init();
  UIPC_Init(nullptr);
  plat_log_set_sink(CountDrops);
  drop_lines = 0;
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_GPS, Capture));
  int c = connect_gps();
  ASSERT_GE(c, 0);
  std::vector<UINT8> first = gps_event(0);
  while (!UIPC_Send(UIPC_CH_ID_GPS, 0, first.data(), kEvtLen)) usleep(10000);  // until accepted
  ASSERT_EQ(read_events(c, 0), std::vector<UINT32>{0});
  UINT32 seq = 1;
  for (int stretch = 1; stretch <= 2; stretch++) {
    const UINT32 from = seq;
    ASSERT_TRUE(returns_without_reader(c, [&] {
      while (drop_lines < stretch && seq < from + 100000) send_event(seq++);
      for (int i = 0; i < 300; i++) send_event(seq++);
    })) << "a send waited for the client";
    EXPECT_EQ(drop_lines, stretch) << "one warning per stretch of drops";
    std::vector<UINT32> got = read_events(c, seq - 1);
    ASSERT_FALSE(got.empty());
    // The oldest that the socket took, then what it took while the queue
    // dropped, and last the newest: the queue's 64 events (less one begun
    // in the socket), none of them dropped. A socket that takes more while
    // the queue drops (a loaded loopback acks late) makes more gaps.
    int gaps = 0;
    size_t tail = 1;
    EXPECT_EQ(got.front(), from);
    for (size_t i = 1; i < got.size(); i++) {
      ASSERT_GT(got[i], got[i - 1]) << "events out of order";
      if (got[i] != got[i - 1] + 1) gaps++, tail = 0;
      tail++;
    }
    EXPECT_GE(gaps, 1) << "nothing dropped";
    EXPECT_GE(tail, 63u) << "the newest events were dropped";
    // It reads again: events go straight through.
    send_event(seq);
    EXPECT_EQ(read_events(c, seq), std::vector<UINT32>{seq});
    seq++;
  }
  EXPECT_EQ(drop_lines, 2);

  // A client leaves with events waiting; the next one gets only its own.
  while (drop_lines < 3 && seq < 200000) send_event(seq++);
  close(c);
  std::vector<UINT8> junk = gps_event(seq++);
  while (UIPC_Send(UIPC_CH_ID_GPS, 0, junk.data(), kEvtLen)) usleep(10000);  // until it is gone
  c = connect_gps();
  ASSERT_GE(c, 0);
  std::vector<UINT8> mark = gps_event(seq);
  while (!UIPC_Send(UIPC_CH_ID_GPS, 0, mark.data(), kEvtLen)) usleep(10000);
  EXPECT_EQ(read_events(c, seq), std::vector<UINT32>{seq}) << "the last client's events leaked";
  close(c);
  UIPC_Close(UIPC_CH_ID_ALL);
  plat_log_set_sink(nullptr);
  GKI_shutdown();
}

}  // namespace
