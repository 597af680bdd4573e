// A serial port between two phones, each this program's stack on its own
// bridge to one btvirt (see two_phones_rfcomm_e2e.sh): phone B opens a
// server channel; phone A connects to it through the port API, sets line
// settings and modem signals, and both send a block of data with a known
// pattern while B turns its receive flow off and on; A closes, then opens a
// GAP channel to B and both send on it. Without the
// scenario's environment the tests are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "btm_int.h"
#include "gap_conn_api.h"
#include "port_api.h"
#include "rfc_int.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

using twophones::RunUntil;

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
constexpr UINT8 kScn = 3;
constexpr UINT16 kSerialPort = 0x1101;
constexpr UINT16 kGapPsm = 0x1003;
constexpr UINT32 kGapBytes = 64 * 1024;
// Bytes each way; every byte is checked against the sender's pattern.
UINT32 TransferSize() {
  const char* s = getenv("TWO_PHONES_RFCOMM_BYTES");
  return s ? (UINT32)strtoul(s, nullptr, 0) : 1u << 20;
}
// How long B holds its receive flow off (the benchmark asks for none).
UINT32 PauseMs() {
  const char* s = getenv("TWO_PHONES_RFCOMM_PAUSE_MS");
  return s ? (UINT32)strtoul(s, nullptr, 0) : 400;
}
// Whether only A sends (the benchmark's one-way figure); B then sends nothing.
bool OneWay() {
  const char* s = getenv("TWO_PHONES_RFCOMM_ONE_WAY");
  return s && strcmp(s, "1") == 0;
}
// CLOCK_MONOTONIC in microseconds, comparable between the two phones.
long long MonoUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The byte at offset i of the stream a phone sends.
UINT8 Pattern(char from, UINT32 i) {
  UINT32 x = i * 2654435761u + (UINT32)from;
  return (UINT8)(x >> 13 ^ x >> 24);
}

// The port's MTU. A frame (L2CAP header 4, address, control, two length
// bytes, a credit and the FCS: 10) that fills whole ACL packets wastes none
// of them, but the credit window is min(16700 / MTU, 10) frames: with a
// chip's large packets one frame a packet leaves the window so small that
// the link idles while credits come back. The size that moves more per
// window, counting only the packets' bytes it fills, is taken.
UINT16 FrameMtu() {
  const UINT32 overhead = 10, d = twophones::AclDataSize();
  auto per_window = [&](UINT32 mtu) {
    UINT32 frames = std::min<UINT32>(16700 / mtu, 10);
    UINT32 packets = (mtu + overhead + d - 1) / d;
    return (UINT64)frames * mtu * (mtu + overhead) / (packets * d);
  };
  UINT16 fill = twophones::AclFill(RFCOMM_DEFAULT_MTU, (UINT16)overhead);
  return per_window(RFCOMM_DEFAULT_MTU) > per_window(fill) ? RFCOMM_DEFAULT_MTU : fill;
}

// A phone with the channel manager and RFCOMM started.
void Phone(const char* role, const char* addr, const std::function<void()>& body) {
  twophones::Phone(role, addr, body, [] {
    amp_init();
    RFCOMM_Init();
    twophones::OpenRfcommService("two-phones", 50, kScn);
  });
}

// The two byte streams of a channel, each byte checked against the
// sender's pattern.
struct Streams {
  UINT32 sent = 0, received = 0, bad = 0;
  char from = 0, peer = 0;

  void Arrived(const UINT8* buf, UINT16 n) {
    for (UINT16 i = 0; i < n; i++)
      if (buf[i] != Pattern(peer, received + i)) bad++;
    received += n;
  }
  // The next bytes to send, at most max of what is left of total.
  UINT16 Next(UINT8* buf, UINT16 max, UINT32 total) const {
    UINT16 n = (UINT16)std::min<UINT32>(max, total - sent);
    for (UINT16 i = 0; i < n; i++) buf[i] = Pattern(from, sent + i);
    return n;
  }
};

// One side of the serial port: connection state and events seen.
struct Port : Streams {
  UINT16 handle = 0;
  int opened = 0, closed = 0;
  UINT32 close_code = 0;
  UINT32 events = 0;

  void Drain() {
    UINT8 buf[1024];
    UINT16 n;
    while (PORT_ReadData(handle, (char*)buf, sizeof buf, &n) == PORT_SUCCESS && n > 0)
      Arrived(buf, n);
  }
  // Queues as much as the port takes now, a frame per write. A frame one
  // byte short of the peer's MTU may carry our credits (a full one may
  // not) and still fills the same ACL packets, so credits need no frames
  // of their own.
  void Fill(UINT32 total) {
    UINT8 buf[RFCOMM_DEFAULT_MTU];
    const UINT16 mtu = std::min<UINT16>(rfc_cb.port[handle - 1].peer_mtu, sizeof buf);
    const UINT16 frame = mtu > 1 ? mtu - 1 : mtu;
    while (sent < total) {
      UINT16 n = Next(buf, frame, total), took = 0;
      if (PORT_WriteData(handle, (const char*)buf, n, &took) != PORT_SUCCESS || took == 0) return;
      sent += took;
    }
  }
};
Port port;

void Mgmt(UINT32 code, UINT16) {
  if (code == PORT_SUCCESS) {
    port.opened++;
  } else {
    port.closed++;
    port.close_code = code;
  }
}
void Events(UINT32 code, UINT16) {
  port.events |= code;
}
const UINT32 kEventMask = PORT_EVT_RX_DATA | PORT_EVT_TX_EMPTY | PORT_EVT_CTS_CHANGED |
                          PORT_EVT_DSR_CHANGED | PORT_EVT_RLSD_CHANGED | PORT_EVT_RING |
                          PORT_EVT_CONNECTED | PORT_EVT_FLOW_CHANGED | PORT_EVT_BREAK;

// A GAP channel and its events.
struct Gap : Streams {
  UINT16 handle = GAP_INVALID_HANDLE;
  int opened = 0, closed = 0;
  bool congested = false;

  void Drain() {
    UINT8 buf[1024];
    UINT16 n;
    while (GAP_ConnReadData(handle, buf, sizeof buf, &n) == GAP_SUCCESS && n > 0) Arrived(buf, n);
  }
  // One chunk at a time, and none while L2CAP reports congestion.
  void Fill(UINT32 total) {
    if (congested || sent >= total) return;
    UINT8 buf[1000];
    UINT16 took = 0;
    GAP_ConnWriteData(handle, buf, Next(buf, sizeof buf, total), &took);
    sent += took;
  }
};
Gap gap;

void GapEvent(UINT16, UINT16 event) {
  if (event == GAP_EVT_CONN_OPENED) gap.opened++;
  if (event == GAP_EVT_CONN_CLOSED) gap.closed++;
  if (event == GAP_EVT_CONN_CONGESTED) gap.congested = true;
  if (event == GAP_EVT_CONN_UNCONGESTED) gap.congested = false;
}

// Both phones send kGapBytes on the open GAP channel and check what comes.
void GapTransfer(const char* who) {
  ASSERT_TRUE(RunUntil(
      [] {
        gap.Drain();
        gap.Fill(kGapBytes);
        return gap.received >= kGapBytes && gap.sent >= kGapBytes;
      },
      20))
      << who << " got " << gap.received << " sent " << gap.sent;
  EXPECT_EQ(0u, gap.bad);
  printf("%s: GAP channel: received %u bytes intact, sent %u, peer MTU %u\n", who, gap.received,
         gap.sent, GAP_ConnGetRemMtuSize(gap.handle));
}

void PrintLine(const char* who, const tPORT_LINE_STATE& s) {
  printf("%s line settings: baud %u bits %u stop %u parity %u/%u fc 0x%02x\n", who, s.baud_rate,
         s.byte_size, s.stop_bits, s.parity, s.parity_type, s.fc_type);
}

TEST(TwoPhonesRfcommTest, PhoneBServesAChannel) {
  Phone("b", "\x00\xAA\x01\x00\x00\x42", [] {
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
    port = Port{};
    port.from = 'b';
    port.peer = 'a';
    BD_ADDR any = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(PORT_SUCCESS,
              RFCOMM_CreateConnection(kSerialPort, kScn, TRUE, FrameMtu(), any, &port.handle,
                                      Mgmt));
    PORT_SetEventCallback(port.handle, Events);
    PORT_SetEventMask(port.handle, kEventMask);
    gap = Gap{};
    gap.from = 'b';
    gap.peer = 'a';
    gap.handle =
        GAP_ConnOpen("two-phones", 0, TRUE, nullptr, kGapPsm, nullptr, BTM_SEC_NONE, 0, GapEvent);
    ASSERT_NE(GAP_INVALID_HANDLE, gap.handle);
    ASSERT_TRUE(RunUntil([] { return port.opened > 0; }, 20)) << "no client";
    printf("B: port open\n");

    // Phone A drops DTR/DSR, then raises it with DCD and RI and sends a
    // break: B sees each.
    UINT8 sig = 0;
    ASSERT_TRUE(RunUntil(
        [&sig] { return PORT_GetModemStatus(port.handle, &sig) == 0 && !(sig & PORT_DTRDSR_ON); },
        10))
        << "DTR/DSR never dropped";
    ASSERT_TRUE(RunUntil(
        [&sig] {
          return PORT_GetModemStatus(port.handle, &sig) == 0 && (sig & PORT_DTRDSR_ON) &&
                 (sig & PORT_DCD_ON) && (sig & PORT_RING_ON) && (port.events & PORT_EVT_BREAK);
        },
        10))
        << "DTR/DSR, DCD, RI and break never came: signals 0x" << std::hex << (int)sig
        << " events 0x" << port.events;
    EXPECT_TRUE(port.events & PORT_EVT_DSR_CHANGED);
    EXPECT_TRUE(port.events & PORT_EVT_RING);
    printf("B: modem signals 0x%02x\n", sig);

    // Both directions at once; receive flow goes off for a while at a quarter.
    const UINT32 total = TransferSize(), to_send = OneWay() ? 0 : total;
    long long last_us = 0;
    bool flowed_off = false;
    UINT32 held_at = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil(
        [&] {
          if (!flowed_off && port.received >= total / 4) {
            EXPECT_EQ(PORT_SUCCESS, PORT_FlowControl(port.handle, FALSE));
            flowed_off = true;
            held_at = port.received;
            // Hold it while the peer keeps writing: it may only use the
            // credits it holds now, and gets no more until flow is on.
            tPORT* p = &rfc_cb.port[port.handle - 1];
            const UINT16 credits = p->credit_rx, frames = p->rx.queue.count;
            // By the clock: a wait returns at each event, so counting waits
            // would hold flow off for a few milliseconds of traffic only.
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(PauseMs());
            RunUntil(
                [&] {
                  port.Fill(to_send);
                  return std::chrono::steady_clock::now() >= until;
                },
                (int)(PauseMs() / 1000 + 2));
            const UINT16 arrived = p->rx.queue.count - frames;
            printf("B: flow off at %u bytes with %u credits out; %u frames came in %u ms\n",
                   held_at, credits, arrived, PauseMs());
            EXPECT_LE(arrived, credits) << "the peer sent beyond its credits";
            EXPECT_LE(p->credit_rx, credits) << "credits given with receive flow off";
            EXPECT_EQ(PORT_SUCCESS, PORT_FlowControl(port.handle, TRUE));
          }
          UINT32 had = port.received;
          port.Drain();
          if (port.received >= total && had < total) last_us = MonoUs();
          port.Fill(to_send);
          return port.received >= total && port.sent >= to_send;
        },
        50))
        << "B got " << port.received << " sent " << port.sent;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0u, port.bad);
    printf("B: received %u bytes intact, sent %u, %.3f s, last at %lld us\n", port.received,
           port.sent, s, last_us);

    // The line settings phone A negotiated.
    const tPORT_LINE_STATE& line = rfc_cb.port[port.handle - 1].peer_port_pars;
    PrintLine("B: peer's", line);
    EXPECT_EQ(0x07, line.baud_rate);
    EXPECT_EQ(PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT, line.fc_type);

    ASSERT_TRUE(RunUntil([] { return port.closed > 0; }, 20)) << "A never closed";
    printf("B: closed by peer, code %u\n", port.close_code);
    RFCOMM_RemoveServer(port.handle);

    ASSERT_TRUE(RunUntil([] { return gap.opened > 0; }, 20)) << "no GAP client";
    GapTransfer("B");
    ASSERT_TRUE(RunUntil([] { return gap.closed > 0; }, 20)) << "A never closed the GAP channel";
    printf("B: GAP channel closed by peer\n");
    const char* done = getenv("TWO_PHONES_DONE");
    RunUntil([done] { return done && access(done, F_OK) == 0; }, 20);
  });
}

TEST(TwoPhonesRfcommTest, PhoneAConnectsAndTransfers) {
  Phone("a", "\x00\xAA\x01\x00\x00\x41", [] {
    port = Port{};
    port.from = 'a';
    port.peer = 'b';
    ASSERT_EQ(PORT_SUCCESS,
              RFCOMM_CreateConnection(kSerialPort, kScn, FALSE, FrameMtu(), kPhoneB, &port.handle,
                                      Mgmt));
    PORT_SetEventCallback(port.handle, Events);
    PORT_SetEventMask(port.handle, kEventMask);
    ASSERT_TRUE(RunUntil([] { return port.opened > 0 || port.closed > 0; }, 20)) << "connect";
    ASSERT_EQ(1, port.opened) << "close code " << port.close_code;
    BD_ADDR peer;
    UINT16 lcid = 0;
    ASSERT_EQ(PORT_SUCCESS, PORT_CheckConnection(port.handle, peer, &lcid));
    EXPECT_EQ(0, memcmp(peer, kPhoneB, BD_ADDR_LEN));
    tPORT_QUEUE_STATUS qs{};
    PORT_GetQueueStatus(port.handle, &qs);
    printf("A: connected on lcid 0x%04x, mtu %u\n", lcid, qs.mtu_size);

    tPORT_LINE_STATE line{};
    ASSERT_EQ(PORT_SUCCESS, PORT_GetState(port.handle, &line));
    line.baud_rate = 0x07;  // 115200
    line.fc_type = PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT;
    EXPECT_EQ(PORT_SUCCESS, PORT_SetState(port.handle, &line));
    RunUntil([] { return false; }, 1);
    ASSERT_EQ(PORT_SUCCESS, PORT_GetState(port.handle, &line));
    PrintLine("A:", line);

    EXPECT_EQ(PORT_SUCCESS, PORT_Control(port.handle, PORT_CLR_DTRDSR));
    RunUntil([] { return false; }, 1);
    EXPECT_EQ(PORT_SUCCESS, PORT_Control(port.handle, PORT_SET_DCD));
    EXPECT_EQ(PORT_SUCCESS, PORT_Control(port.handle, PORT_SET_RI));
    EXPECT_EQ(PORT_SUCCESS, PORT_Control(port.handle, PORT_SET_DTRDSR));
    EXPECT_EQ(PORT_SUCCESS, PORT_Control(port.handle, PORT_BREAK));

    const UINT32 total = TransferSize(), to_receive = OneWay() ? 0 : total;
    printf("A: first write at %lld us\n", MonoUs());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil(
        [total, to_receive] {
          port.Drain();
          port.Fill(total);
          return port.received >= to_receive && port.sent >= total;
        },
        50))
        << "A got " << port.received << " sent " << port.sent;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0u, port.bad);
    if (to_receive) {
      EXPECT_TRUE(port.events & PORT_EVT_RX_DATA);
    }
    printf("A: received %u bytes intact, sent %u, %.3f s\n", port.received, port.sent, s);
    // Let what is queued reach B before closing.
    RunUntil(
        [] {
          tPORT_QUEUE_STATUS q{};
          return PORT_GetQueueStatus(port.handle, &q) == 0 && q.out_queue_size == 0;
        },
        10);
    RunUntil([] { return false; }, 1);

    // Closing the last channel closes the multiplexer and its L2CAP channel;
    // the link itself stays until its idle timer, so it is dropped here.
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_RemoveConnection(port.handle));
    RunUntil([] { return false; }, 1);
    UINT16 lcid_after = 0;
    EXPECT_NE(PORT_SUCCESS, PORT_CheckConnection(port.handle, peer, &lcid_after));

    // A GAP channel on the same link, then the link goes.
    gap = Gap{};
    gap.from = 'a';
    gap.peer = 'b';
    gap.handle =
        GAP_ConnOpen("two-phones", 0, FALSE, kPhoneB, kGapPsm, nullptr, BTM_SEC_NONE, 0, GapEvent);
    ASSERT_NE(GAP_INVALID_HANDLE, gap.handle);
    ASSERT_TRUE(RunUntil([] { return gap.opened > 0 || gap.closed > 0; }, 20)) << "GAP connect";
    ASSERT_EQ(1, gap.opened);
    GapTransfer("A");
    RunUntil([] { return false; }, 1);  // the last of ours reaches B
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnClose(gap.handle));
    RunUntil([] { return false; }, 1);
    ASSERT_EQ(BTM_SUCCESS, btm_remove_acl(kPhoneB));
    ASSERT_TRUE(RunUntil([] { return !BTM_IsAclConnectionUp(kPhoneB); }, 10)) << "disconnect";
    printf("A: closed\n");
  });
}

}  // namespace
