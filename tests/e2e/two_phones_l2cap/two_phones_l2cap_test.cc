// L2CAP channels between two phones, each this program's stack on its own
// bridge to one btvirt (see two_phones_l2cap_e2e.sh): phone B registers a
// PSM; phone A pings B, reads B's extended features, opens a basic-mode
// and an enhanced-retransmission channel to it, and both send a patterned
// block each way on each channel (only A with TWO_PHONES_L2CAP_ONE_WAY=1).
// A closes the basic channel, B the enhanced one. Without the scenario's environment the tests are
// skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "btm_int.h"
#include "l2c_api.h"
#include "l2c_int.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

using twophones::Phone;
using twophones::RunUntil;

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
constexpr UINT16 kPsm = 0x1001;
// With the block moving each way at once, a peer's acknowledgements ride on
// its I-frames and reach us behind the frames queued in its controller (8 on
// a chip): a window of 10 kept the sender waiting on them with buffers free.
constexpr UINT8 kTxWindow = 32;

UINT32 EnvNumber(const char* name, UINT32 dflt) {
  const char* s = getenv(name);
  return s ? (UINT32)strtoul(s, nullptr, 0) : dflt;
}
UINT32 TransferSize() {
  return EnvNumber("TWO_PHONES_L2CAP_BYTES", 1u << 20);
}
// The enhanced channel's MPS when the scenario sets one; below the MTU an
// SDU goes in several I-frames.
UINT16 EnvMps() {
  return (UINT16)EnvNumber("TWO_PHONES_L2CAP_MPS", 0);
}
// Which channels move the block: "basic", "ertm", or both (unset).
bool Moves(UINT8 mode) {
  const char* m = getenv("TWO_PHONES_L2CAP_MODES");
  if (!m || !*m) return true;
  return strcmp(m, mode == L2CAP_FCR_ERTM_MODE ? "ertm" : "basic") == 0;
}
// With TWO_PHONES_L2CAP_ONE_WAY=1 only A sends the block; B answers it
// with one byte once it has it all, so that A knows it arrived.
bool OneWay() {
  const char* s = getenv("TWO_PHONES_L2CAP_ONE_WAY");
  return s && strcmp(s, "1") == 0;
}
// CLOCK_MONOTONIC in microseconds, comparable between the two phones.
long long MonoUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The byte at offset i of the stream a phone sends on a channel.
UINT8 Pattern(char from, UINT8 mode, UINT32 i) {
  UINT32 x = i * 2654435761u + (UINT32)from * 31u + mode;
  return (UINT8)(x >> 13 ^ x >> 24);
}

// One channel as this phone sees it.
struct Chan {
  UINT16 cid = 0;
  UINT8 mode = L2CAP_FCR_BASIC_MODE;  // what we ask for in our configuration
  bool asked = false, my_cfg = false, his_cfg = false;
  UINT16 peer_mtu = 0, cfm_result = 0xFFFF, disc = 0;
  UINT16 mtu = 0, mps = 0;  // ours, set with our configuration
  bool congested = false;
  UINT32 sent = 0, received = 0, bad = 0;
  UINT32 sum = 0;  // running checksum of what arrived
  char from = 0, peer = 0;
  long long last_us = 0;  // when the whole block had arrived

  UINT32 ToReceive() const {
    if (!Moves(mode)) return 0;
    return !OneWay() || from == 'b' ? TransferSize() : 1;
  }
  UINT32 ToSend() const {
    if (!Moves(mode)) return 0;
    if (from == 'a') return TransferSize();
    // B starts once A's first bytes are in, so that the block moves each
    // way at once: A pauses between opening the channels and its transfer.
    if (!OneWay()) return received ? TransferSize() : 0;
    return received >= TransferSize() ? 1 : 0;
  }

  bool Open() const { return my_cfg && his_cfg; }
  bool Refused() const {
    return cfm_result != 0xFFFF && cfm_result != L2CAP_CONN_OK && cfm_result != L2CAP_CONN_PENDING;
  }
  // Queues SDUs of the peer's MTU until the channel says it is congested.
  void Fill(UINT32 total) {
    while (Open() && !congested && sent < total) {
      UINT16 n = (UINT16)std::min<UINT32>(peer_mtu, total - sent);
      BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + L2CAP_MIN_OFFSET + n + 4));
      if (!p) return;
      p->offset = L2CAP_MIN_OFFSET;
      p->len = n;
      p->layer_specific = 0;
      UINT8* d = (UINT8*)(p + 1) + p->offset;
      for (UINT16 i = 0; i < n; i++) d[i] = Pattern(from, mode, sent + i);
      UINT8 r = L2CA_DataWrite(cid, p);
      if (r == L2CAP_DW_FAILED) return;
      sent += n;
      if (r == L2CAP_DW_CONGESTED) congested = true;
    }
  }
};
Chan chans[2];  // [0] basic, [1] enhanced retransmission
int echo_result = -1;

Chan* Find(UINT16 cid) {
  for (Chan& c : chans)
    if (c.cid == cid && cid) return &c;
  return nullptr;
}

// Our receive MTU (and the enhanced channel's MPS) fill whole ACL packets
// with each frame: basic header 4, and for the enhanced channel control and
// FCS 4 more. The enhanced channel sends its SDUs in single I-frames: the
// stack cuts a peer's MPS to a multiple of the link's baseband payload less
// 10, so the MPS is such a multiple (up to the largest our request may ask).
void SizeChannel(Chan* c) {
  if (c->mode != L2CAP_FCR_ERTM_MODE) {
    c->mtu = twophones::AclFill(L2CAP_MTU_SIZE, 4);
    return;
  }
  tL2C_CCB* ccb = l2cu_find_ccb_by_cid(nullptr, c->cid);
  UINT16 pkt = ccb && ccb->p_lcb ? AMP_GetMaxPacketSize(ccb->p_lcb->remote_bd_addr, c->cid) : 0;
  const UINT32 p = pkt > 10 ? pkt - 10u : 0, d = twophones::AclDataSize();
  c->mtu = 1480;
  for (UINT32 m = 1679; m >= L2CAP_MIN_MTU; m--) {
    if (p && m >= p && m % p) continue;
    if (m + 8 <= d || (m + 8) % d == 0) {
      c->mtu = (UINT16)m;
      break;
    }
  }
  c->mps = EnvMps() ? EnvMps() : c->mtu;
}

void SendConfig(Chan* c) {
  SizeChannel(c);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = c->mtu;
  if (c->mode == L2CAP_FCR_ERTM_MODE) {
    cfg.fcr_present = TRUE;
    cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
    cfg.fcr.tx_win_sz = kTxWindow;
    cfg.fcr.max_transmit = 20;
    cfg.fcr.rtrans_tout = 2000;
    cfg.fcr.mon_tout = 12000;
    cfg.fcr.mps = c->mps;
  }
  c->asked = true;
  EXPECT_TRUE(L2CA_ConfigReq(c->cid, &cfg));
}

const tL2CAP_ERTM_INFO kErtmBoth = {
    L2CAP_FCR_ERTM_MODE,    L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM,
    L2CAP_USE_DEFAULT_POOL, L2CAP_USE_DEFAULT_POOL,
    L2CAP_USE_DEFAULT_POOL, L2CAP_USE_DEFAULT_POOL};
const tL2CAP_ERTM_INFO kErtmOnly = {L2CAP_FCR_ERTM_MODE,    L2CAP_FCR_CHAN_OPT_ERTM,
                                    L2CAP_USE_DEFAULT_POOL, L2CAP_USE_DEFAULT_POOL,
                                    L2CAP_USE_DEFAULT_POOL, L2CAP_USE_DEFAULT_POOL};

// Phone B: the first channel in is the basic one, the second the enhanced.
void ConnectInd(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  EXPECT_EQ(kPsm, psm);
  Chan* c = !chans[0].cid ? &chans[0] : !chans[1].cid ? &chans[1] : nullptr;
  if (!c) {
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  c->cid = lcid;
  EXPECT_TRUE(L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0, &kErtmBoth));
  printf("B: connection in on 0x%04x\n", lcid);
}
void ConnectCfm(UINT16 lcid, UINT16 result) {
  Chan* c = Find(lcid);
  if (!c) return;
  c->cfm_result = result;
  if (result == L2CAP_CONN_OK) SendConfig(c);
}
void ConfigInd(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  Chan* c = Find(lcid);
  if (!c) return;
  c->peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  // The acceptor answers in the mode the initiator asked for.
  if (!c->asked) c->mode = p_cfg->fcr_present ? p_cfg->fcr.mode : (UINT8)L2CAP_FCR_BASIC_MODE;
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->ext_flow_spec_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  EXPECT_TRUE(L2CA_ConfigRsp(lcid, p_cfg));
  c->his_cfg = true;
  if (!c->asked) SendConfig(c);
}
void ConfigCfm(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg) {
  Chan* c = Find(lcid);
  if (!c) return;
  EXPECT_EQ(L2CAP_CFG_OK, p_cfg->result);
  c->my_cfg = p_cfg->result == L2CAP_CFG_OK;
}
void DisconnectInd(UINT16 lcid, BOOLEAN needs_conf) {
  if (needs_conf) L2CA_DisconnectRsp(lcid);
  if (Chan* c = Find(lcid)) c->disc = 1;
}
void DisconnectCfm(UINT16 lcid, UINT16) {
  if (Chan* c = Find(lcid)) c->disc = 2;
}
void DataInd(UINT16 lcid, BT_HDR* p) {
  Chan* c = Find(lcid);
  if (c) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    EXPECT_LE(p->len, c->mtu);
    for (UINT16 i = 0; i < p->len; i++) {
      if (d[i] != Pattern(c->peer, c->mode, c->received + i)) c->bad++;
      c->sum = c->sum * 31 + d[i];
    }
    const bool had = c->received >= c->ToReceive();
    c->received += p->len;
    if (!had && c->received >= c->ToReceive()) c->last_us = MonoUs();
  }
  GKI_freebuf(p);
}
void Congestion(UINT16 lcid, BOOLEAN congested) {
  if (Chan* c = Find(lcid)) c->congested = congested;
}
void EchoRsp(UINT16 result) {
  echo_result = result;
}

tL2CAP_APPL_INFO Callbacks(bool server) {
  tL2CAP_APPL_INFO r{};
  r.pL2CA_ConnectInd_Cb = server ? ConnectInd : nullptr;
  r.pL2CA_ConnectCfm_Cb = ConnectCfm;
  r.pL2CA_ConfigInd_Cb = ConfigInd;
  r.pL2CA_ConfigCfm_Cb = ConfigCfm;
  r.pL2CA_DisconnectInd_Cb = DisconnectInd;
  r.pL2CA_DisconnectCfm_Cb = DisconnectCfm;
  r.pL2CA_DataInd_Cb = DataInd;
  r.pL2CA_CongestionStatus_Cb = Congestion;
  return r;
}

void ResetChannels(char from, char peer) {
  for (Chan& c : chans) {
    c = Chan{};
    c.from = from;
    c.peer = peer;
  }
  echo_result = -1;
}

// Moves the block both ways on the channels that move it (Moves).
bool Transfer(char who) {
  if (OneWay() && who == 'A') printf("A: first write at %lld us\n", MonoUs());
  auto start = std::chrono::steady_clock::now();
  bool ok = RunUntil(
      [] {
        bool done = true;
        for (Chan& c : chans) {
          c.Fill(c.ToSend());
          done = done && c.sent >= c.ToSend() && c.received >= c.ToReceive();
        }
        return done;
      },
      50);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (Chan& c : chans) {
    EXPECT_EQ(0u, c.bad);
    EXPECT_EQ(c.ToReceive(), c.received);
    printf("%c: mode %u cid 0x%04x peer mtu %u: received %u bytes intact (sum %08x), sent %u\n",
           who, c.mode, c.cid, c.peer_mtu, c.received, c.sum, c.sent);
    if (OneWay() && who == 'B' && c.received) printf("B: last byte at %lld us\n", c.last_us);
  }
  printf("%c: transfer took %.3f s\n", who, s);
  return ok;
}

TEST(TwoPhonesL2capTest, PhoneBServesAPsm) {
  Phone(
      "b", "\x00\xAA\x01\x00\x00\x42",
      [] {
        ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
        ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
        ResetChannels('b', 'a');
        tL2CAP_APPL_INFO cb = Callbacks(true);
        ASSERT_EQ(kPsm, L2CA_Register(kPsm, &cb));
        twophones::OpenL2capService("two-phones", 50, kPsm);
        ASSERT_TRUE(RunUntil([] { return chans[0].Open() && chans[1].Open(); }, 30))
            << "no channels";
        EXPECT_EQ(L2CAP_FCR_BASIC_MODE, L2CA_GetChnlFcrMode(chans[0].cid));
        EXPECT_EQ(L2CAP_FCR_ERTM_MODE, L2CA_GetChnlFcrMode(chans[1].cid));
        printf("B: both channels open\n");
        ASSERT_TRUE(Transfer('B'));

        // A closes the basic channel once it has everything; B then closes the
        // enhanced one.
        ASSERT_TRUE(RunUntil([] { return chans[0].disc != 0; }, 20)) << "A never closed";
        printf("B: basic channel closed by A\n");
        ASSERT_TRUE(L2CA_DisconnectReq(chans[1].cid));
        ASSERT_TRUE(RunUntil([] { return chans[1].disc == 2; }, 10)) << "close not confirmed";
        printf("B: enhanced channel closed\n");
        L2CA_Deregister(kPsm);
        const char* done = getenv("TWO_PHONES_DONE");
        RunUntil([done] { return done && access(done, F_OK) == 0; }, 20);
      },
      amp_init);
}

TEST(TwoPhonesL2capTest, PhoneAOpensBothModes) {
  Phone(
      "a", "\x00\xAA\x01\x00\x00\x41",
      [] {
        ResetChannels('a', 'b');
        // A client-only registration gets a virtual PSM that stands for kPsm.
        tL2CAP_APPL_INFO cb = Callbacks(false);
        const UINT16 psm = L2CA_Register(kPsm, &cb);
        ASSERT_NE(0, psm);
        twophones::OpenL2capService("two-phones", 50, psm);

        // The echo brings the link up; the information exchange follows it.
        ASSERT_TRUE(L2CA_Ping(kPhoneB, EchoRsp));
        ASSERT_TRUE(RunUntil([] { return echo_result >= 0; }, 20)) << "no echo response";
        EXPECT_EQ(0, echo_result);
        printf("A: echo answered, result %d\n", echo_result);
        UINT32 feat = 0;
        UINT8 fixed[8] = {};  // the peer's fixed-channel mask
        ASSERT_TRUE(
            RunUntil([&] { return L2CA_GetPeerFeatures(kPhoneB, &feat, fixed) && feat; }, 5))
            << "no information response";
        EXPECT_TRUE(feat & L2CAP_EXTFEA_ENH_RETRANS);
        printf("A: peer features 0x%08x, fixed channels 0x%02x\n", feat, fixed[0]);

        chans[0].mode = L2CAP_FCR_BASIC_MODE;
        chans[0].cid = L2CA_ConnectReq(psm, (UINT8*)kPhoneB);
        ASSERT_NE(0, chans[0].cid);
        chans[1].mode = L2CAP_FCR_ERTM_MODE;
        ASSERT_TRUE(RunUntil([] { return chans[0].Open() || chans[0].Refused(); }, 20));
        ASSERT_TRUE(chans[0].Open()) << "basic channel: result " << chans[0].cfm_result;
        chans[1].cid = L2CA_ErtmConnectReq(psm, (UINT8*)kPhoneB, &kErtmOnly);
        ASSERT_NE(0, chans[1].cid);
        ASSERT_TRUE(RunUntil([] { return chans[1].Open() || chans[1].Refused(); }, 20));
        ASSERT_TRUE(chans[1].Open()) << "enhanced channel: result " << chans[1].cfm_result;
        EXPECT_EQ(L2CAP_FCR_BASIC_MODE, L2CA_GetChnlFcrMode(chans[0].cid));
        EXPECT_EQ(L2CAP_FCR_ERTM_MODE, L2CA_GetChnlFcrMode(chans[1].cid));
        tL2CAP_CFG_INFO *ours = nullptr, *peers = nullptr;
        UINT16 our_bits = 0, peer_bits = 0;
        ASSERT_TRUE(L2CA_GetCurrentConfig(chans[1].cid, &ours, &our_bits, &peers, &peer_bits));
        printf("A: enhanced channel: our mtu %u mps %u window %u, peer's mtu %u mps %u window %u\n",
               ours->mtu, ours->fcr.mps, ours->fcr.tx_win_sz, peers->mtu, peers->fcr.mps,
               peers->fcr.tx_win_sz);
        EXPECT_EQ(chans[1].mps, peers->fcr.mps);

        // B, as the daemon starts it with the high-speed manager, refuses a move
        // of each channel to a high-speed controller; the channels stay in
        // service for the transfer. A confirms each refusal as unconfirmed.
        for (Chan& ch : chans) l2cu_send_peer_move_req(l2cu_find_ccb_by_cid(nullptr, ch.cid), 1);
        RunUntil([] { return false; }, 1);
        for (Chan& ch : chans) l2cu_send_peer_move_cfm(l2cu_find_ccb_by_cid(nullptr, ch.cid), 1);
        printf("A: moves asked and confirmed as refused\n");
        ASSERT_TRUE(Transfer('A'));

        // Let the last acknowledgements go out, then close the basic channel;
        // B closes the other.
        RunUntil([] { return false; }, 1);
        ASSERT_TRUE(L2CA_DisconnectReq(chans[0].cid));
        ASSERT_TRUE(RunUntil([] { return chans[0].disc == 2; }, 10)) << "close not confirmed";
        ASSERT_TRUE(RunUntil([] { return chans[1].disc == 1; }, 10)) << "B never closed";
        printf("A: both channels closed\n");
        ASSERT_EQ(BTM_SUCCESS, btm_remove_acl(kPhoneB));
        ASSERT_TRUE(RunUntil([] { return !BTM_IsAclConnectionUp(kPhoneB); }, 10)) << "disconnect";
        printf("A: link down\n");
      },
      amp_init);
}

}  // namespace
