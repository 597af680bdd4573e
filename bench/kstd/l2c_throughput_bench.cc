// L2CAP's own cost per MiB on a fake link (the controller takes every
// packet at once): basic-mode sending, enhanced retransmission sending with
// segmentation and acknowledgements, and enhanced retransmission receiving
// with FCS checks and reassembly, each beside a plain copy of the same bytes
// in the same packet sizes (the floor any host stack pays here).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "fuzz_l2cap_port.h"

using namespace l2cfuzz;

namespace {

constexpr size_t kMiB = 1 << 20;
constexpr UINT16 kSdu = 600;

tL2C_CCB* OpenChannel(UINT8 mode) {
  tL2C_LCB* l = Reset();
  tL2C_CCB* c = l2cu_allocate_ccb(l, 0);
  c->p_rcb = l2cu_find_rcb_by_psm(kPsm);
  c->remote_cid = 0x0070;
  c->chnl_state = CST_OPEN;
  c->config_done = IB_CFG_DONE | OB_CFG_DONE | RECONFIG_FLAG;
  c->our_cfg.fcr = {mode, 63, 3, 2000, 12000, 1000};
  c->peer_cfg.fcr = c->our_cfg.fcr;
  c->peer_cfg.mtu = 1691;
  c->tx_mps = 250;
  c->fcrb.max_held_acks = 21;
  return c;
}

BT_HDR* Sdu(UINT16 len) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p->offset = L2CAP_MIN_OFFSET + 8;
  p->len = len;
  p->event = p->layer_specific = 0;
  memset((UINT8*)(p + 1) + p->offset, 0x5A, len);
  return p;
}

void Done(UINT16 n) {
  UINT8 ev[5] = {1, (UINT8)kHandle, 0, (UINT8)n, (UINT8)(n >> 8)};
  l2c_link_process_num_completed_pkts(ev);
}

void Ack(tL2C_CCB* c) {
  UINT8 f[6] = {4,
                0,
                (UINT8)c->local_cid,
                (UINT8)(c->local_cid >> 8),
                0x01,
                (UINT8)(c->fcrb.next_tx_seq & 0x3F)};
  UINT16 fcs = l2c_fcr_updcrc(0, f, 6);
  UINT8 body[4] = {f[4], f[5], (UINT8)fcs, (UINT8)(fcs >> 8)};
  RxFrame(c->local_cid, body, 4);
}

void BM_L2capBasicSend(benchmark::State& st) {
  for (auto _ : st) {
    tL2C_CCB* c = OpenChannel(L2CAP_FCR_BASIC_MODE);
    for (size_t sent = 0; sent < kMiB; sent += kSdu) {
      L2CA_DataWrite(c->local_cid, Sdu(kSdu));
      Done(8);
    }
  }
  st.SetBytesProcessed((int64_t)st.iterations() * kMiB);
}
BENCHMARK(BM_L2capBasicSend)->Unit(benchmark::kMillisecond);

void BM_L2capErtmSend(benchmark::State& st) {
  for (auto _ : st) {
    tL2C_CCB* c = OpenChannel(L2CAP_FCR_ERTM_MODE);
    for (size_t sent = 0; sent < kMiB; sent += kSdu) {
      L2CA_DataWrite(c->local_cid, Sdu(kSdu));
      Done(8);
      if (c->fcrb.waiting_for_ack_q.count > 30) Ack(c);
    }
  }
  st.SetBytesProcessed((int64_t)st.iterations() * kMiB);
}
BENCHMARK(BM_L2capErtmSend)->Unit(benchmark::kMillisecond);

void BM_L2capErtmReceive(benchmark::State& st) {
  std::vector<UINT8> frame(kSdu + 8);
  for (auto _ : st) {
    tL2C_CCB* c = OpenChannel(L2CAP_FCR_ERTM_MODE);
    UINT8 seq = 0;
    for (size_t got = 0; got < kMiB; got += kSdu) {
      UINT8 hdr[4] = {(UINT8)(kSdu + 4), (UINT8)((kSdu + 4) >> 8), (UINT8)c->local_cid,
                      (UINT8)(c->local_cid >> 8)};
      frame[0] = (UINT8)(seq << 1);
      frame[1] = 0;
      memset(frame.data() + 2, 0x33, kSdu);
      UINT16 fcs = l2c_fcr_updcrc(l2c_fcr_updcrc(0, hdr, 4), frame.data(), kSdu + 2);
      frame[kSdu + 2] = (UINT8)fcs;
      frame[kSdu + 3] = (UINT8)(fcs >> 8);
      RxFrame(c->local_cid, frame.data(), kSdu + 4);
      seq = (UINT8)((seq + 1) & 0x3F);
      Done(8);
    }
  }
  st.SetBytesProcessed((int64_t)st.iterations() * kMiB);
}
BENCHMARK(BM_L2capErtmReceive)->Unit(benchmark::kMillisecond);

// The floor: the same bytes copied once into pool buffers of the same size.
void BM_PlainCopy(benchmark::State& st) {
  std::vector<UINT8> src(kSdu, 0x5A);
  for (auto _ : st) {
    for (size_t n = 0; n < kMiB; n += kSdu) {
      BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(HCI_ACL_POOL_ID);
      memcpy(p + 1, src.data(), kSdu);
      benchmark::DoNotOptimize(p);
      GKI_freebuf(p);
    }
  }
  st.SetBytesProcessed((int64_t)st.iterations() * kMiB);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State&) {
  Reset();
});

}  // namespace

BENCHMARK_MAIN();
