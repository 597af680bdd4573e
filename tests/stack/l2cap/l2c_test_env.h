// L2CAP tests: the stack task with the device manager up, a fake ACL link
// under L2CAP (packets out are captured, packets in are built here as the
// peer would send them) and helpers to bring links and channels up.
#pragma once
#include <string.h>

#include <vector>

#include "btm_test_util.h"
#include "l2c_int.h"

namespace l2ctest {

using Bytes = std::vector<UINT8>;

inline std::vector<Bytes>& Sent() {
  static std::vector<Bytes> sent;
  return sent;
}

inline void Capture(BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  Sent().emplace_back(d, d + p->len);
  GKI_freebuf(p);
}

// Packets handed to the AMP controller.
inline std::vector<Bytes>& AmpSent() {
  static std::vector<Bytes> sent;
  return sent;
}

inline void AmpCapture(BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  AmpSent().emplace_back(d, d + p->len);
  GKI_freebuf(p);
}

// Controller buffers given back so the scheduler keeps sending.
inline void Complete(UINT16 handle, UINT16 n) {
  UINT8 ev[5] = {1, (UINT8)handle, (UINT8)(handle >> 8), (UINT8)n, (UINT8)(n >> 8)};
  l2c_link_process_num_completed_pkts(ev);
}

// Packets sent since the last call; the controller then gives their
// buffers back (what that lets out is in the next call).
inline std::vector<Bytes> TakeSent() {
  std::vector<Bytes> out;
  out.swap(Sent());
  for (const Bytes& p : out)
    if (p.size() >= 2) Complete((UINT16)((p[0] | p[1] << 8) & 0x0FFF), 1);
  return out;
}

struct Cmd {
  UINT8 code, id;
  Bytes data;
};

inline UINT16 Le16(const Bytes& b, size_t at) {
  return (UINT16)(b[at] | b[at + 1] << 8);
}

// Signalling commands among the sent packets, in order.
inline std::vector<Cmd> SentCmds(const std::vector<Bytes>& pkts) {
  std::vector<Cmd> out;
  for (const Bytes& p : pkts) {
    if (p.size() < 8 || Le16(p, 6) != 1) continue;
    size_t at = 8;
    while (at + 4 <= p.size()) {
      Cmd c{p[at], p[at + 1], {}};
      UINT16 n = Le16(p, at + 2);
      c.data.assign(p.begin() + at + 4, p.begin() + at + 4 + n);
      out.push_back(c);
      at += 4 + n;
    }
  }
  return out;
}

inline std::vector<Cmd> TakeCmds() {
  return SentCmds(TakeSent());
}

inline void Put16(Bytes& b, UINT16 v) {
  b.push_back((UINT8)v);
  b.push_back((UINT8)(v >> 8));
}

// An ACL packet from the peer carrying one L2CAP frame.
inline void RxFrame(UINT16 handle, UINT16 cid, const Bytes& payload, int len_delta = 0,
                    UINT8 ctrl_id = 0) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p->event = (UINT16)(BT_EVT_TO_BTU_HCI_ACL | ctrl_id);
  p->offset = 0;
  p->layer_specific = 0;
  Bytes b;
  Put16(b, (UINT16)(handle | 0x2000));
  Put16(b, (UINT16)(payload.size() + 4));
  Put16(b, (UINT16)(payload.size() + len_delta));
  Put16(b, cid);
  b.insert(b.end(), payload.begin(), payload.end());
  memcpy(p + 1, b.data(), b.size());
  p->len = (UINT16)b.size();
  l2c_rcv_acl_data(p);
}

inline Bytes SigCmd(UINT8 code, UINT8 id, const Bytes& data) {
  Bytes b{code, id};
  Put16(b, (UINT16)data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline void RxSig(UINT16 handle, UINT8 code, UINT8 id, const Bytes& data) {
  RxFrame(handle, 1, SigCmd(code, id, data));
}

inline const BD_ADDR& Peer() {
  static const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
  return a;
}

constexpr UINT16 kPsm = 0x1011;

// Channels to kPsm pass the device manager's access check at once: the
// service asks for nothing and the peer's name is known.
inline void OpenAccessToTestPsm() {
  btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
  BTM_SetSecurityLevel(TRUE, "l2cap test", 0, BTM_SEC_NONE, kPsm, 0, 0);
  BTM_SetSecurityLevel(FALSE, "l2cap test", 0, BTM_SEC_NONE, kPsm, 0, 0);
  BTM_SecAddDevice(Peer(), nullptr, "peer", nullptr, nullptr, nullptr, 0, 0);
}

// The stack task with L2CAP fresh and sending into the capture.
template <typename F>
void OnL2cap(F body) {
  btmtest::OnStack(BTM_DEV_STATE_READY, [&] {
    l2c_init();
    OpenAccessToTestPsm();
    Sent().clear();
    AmpSent().clear();
    l2c_lower_send = Capture;
    l2c_amp_lower_send = AmpCapture;
    btu_cb.hcit_acl_data_size = 1021;
    btu_cb.hcit_acl_pkt_size = 1025;
    l2c_link_processs_num_bufs(8);
    body();
    for (tL2C_HCIT_RX& r : l2cb.hcit_rx)
      if (r.p_buf) GKI_freebuf(r.p_buf);
    for (tL2C_LCB& l : l2cb.lcb_pool)
      if (l.in_use) l2cu_release_lcb(&l);
    while (void* p = GKI_dequeue(&l2cb.rcv_hold_q)) GKI_freebuf(p);
    Sent().clear();
  });
}

// The start packet the HCI task holds for a connection handle.
inline BT_HDR* HeldAcl(UINT16 handle) {
  for (tL2C_HCIT_RX& r : l2cb.hcit_rx)
    if (r.p_buf && r.handle == handle) return r.p_buf;
  return nullptr;
}

// An incoming ACL link that is up, with the information exchange done.
inline tL2C_LCB* LinkUp(UINT16 handle, UINT32 features = 0xB8) {
  l2c_link_hci_conn_req(Peer());
  l2c_link_hci_conn_comp(0, handle, Peer());
  std::vector<Cmd> c = TakeCmds();
  btmtest::TakeCommands();
  Bytes rsp;
  Put16(rsp, 2);
  Put16(rsp, 0);
  rsp.push_back((UINT8)features);
  rsp.push_back((UINT8)(features >> 8));
  rsp.push_back((UINT8)(features >> 16));
  rsp.push_back((UINT8)(features >> 24));
  RxSig(handle, 0x0B, c.empty() ? 1 : c.back().id, rsp);
  c = TakeCmds();
  if (!c.empty() && c.back().code == 0x0A) {
    Bytes fx;
    Put16(fx, 3);
    Put16(fx, 0);
    Bytes mask{0x02, 0, 0, 0, 0, 0, 0, 0};
    fx.insert(fx.end(), mask.begin(), mask.end());
    RxSig(handle, 0x0B, c.back().id, fx);
    TakeCmds();
  }
  return l2cu_find_lcb_by_handle(handle);
}

// Option bytes of a configuration.
inline Bytes OptMtu(UINT16 mtu) {
  Bytes b{1, 2};
  Put16(b, mtu);
  return b;
}
inline Bytes OptFcr(UINT8 mode, UINT8 win, UINT8 max_tx, UINT16 mps) {
  Bytes b{4, 9, mode, win, max_tx};
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, mps);
  return b;
}

inline BT_HDR* Sdu(const Bytes& data) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  p->offset = L2CAP_MIN_OFFSET + 8;
  p->len = (UINT16)data.size();
  p->event = p->layer_specific = 0;
  memcpy((UINT8*)(p + 1) + p->offset, data.data(), data.size());
  return p;
}

// An upper layer that records what L2CAP tells it and answers
// configuration requests with the result it is given.
struct Upper {
  UINT16 ind_cid = 0;
  UINT8 ind_id = 0;
  std::vector<UINT16> cfm_results;
  std::vector<tL2CAP_CFG_INFO> cfg_inds, cfg_cfms;
  std::vector<std::pair<UINT16, bool>> disc_inds;
  std::vector<Bytes> data;
  std::vector<std::pair<UINT16, bool>> cong;
  bool auto_cfg_rsp = true;
};
inline Upper& Up() {
  static Upper u;
  return u;
}
inline void UpConnInd(BD_ADDR, UINT16 lcid, UINT16, UINT8 id) {
  Up().ind_cid = lcid;
  Up().ind_id = id;
}
inline void UpConnCfm(UINT16, UINT16 r) {
  Up().cfm_results.push_back(r);
}
inline void UpCfgInd(UINT16 lcid, tL2CAP_CFG_INFO* c) {
  Up().cfg_inds.push_back(*c);
  if (!Up().auto_cfg_rsp) return;
  tL2CAP_CFG_INFO rsp = {};
  L2CA_ConfigRsp(lcid, &rsp);
}
inline void UpCfgCfm(UINT16, tL2CAP_CFG_INFO* c) {
  Up().cfg_cfms.push_back(*c);
}
inline void UpDiscInd(UINT16 lcid, BOOLEAN conf) {
  Up().disc_inds.push_back({lcid, conf});
  if (conf) L2CA_DisconnectRsp(lcid);
}
inline void UpData(UINT16, BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  Up().data.emplace_back(d, d + p->len);
  GKI_freebuf(p);
}
inline void UpCong(UINT16 lcid, BOOLEAN c) {
  Up().cong.push_back({lcid, c});
}
inline tL2CAP_APPL_INFO UpCbs() {
  tL2CAP_APPL_INFO a = {};
  a.pL2CA_ConnectInd_Cb = UpConnInd;
  a.pL2CA_ConnectCfm_Cb = UpConnCfm;
  a.pL2CA_ConfigInd_Cb = UpCfgInd;
  a.pL2CA_ConfigCfm_Cb = UpCfgCfm;
  a.pL2CA_DisconnectInd_Cb = UpDiscInd;
  a.pL2CA_DataInd_Cb = UpData;
  a.pL2CA_CongestionStatus_Cb = UpCong;
  return a;
}

constexpr UINT16 kPeerCid = 0x0070;
constexpr UINT16 kHandle = 0x0021;

// The peer opens a channel to kPsm; we accept it. Returns our CID, the
// channel in CONFIG with nothing configured yet.
inline UINT16 PeerConnects(const tL2CAP_ERTM_INFO* ertm = nullptr) {
  Up() = Upper();
  static tL2CAP_APPL_INFO cbs = UpCbs();
  L2CA_Register(kPsm, &cbs);
  if (!l2cu_find_lcb_by_handle(kHandle)) LinkUp(kHandle);
  Bytes req;
  Put16(req, kPsm);
  Put16(req, kPeerCid);
  RxSig(kHandle, 0x02, 0x31, req);
  UINT16 cid = Up().ind_cid;
  if (cid) L2CA_ErtmConnectRsp((UINT8*)Peer(), Up().ind_id, cid, 0, 0, ertm);
  TakeCmds();
  return cid;
}

// Completes configuration in both directions: the peer's request carries
// peer_opts, our request mode/window and the peer's response our_rsp_opts.
inline void Configure(UINT16 cid, const Bytes& peer_opts, const tL2CAP_CFG_INFO& ours,
                      const Bytes& our_rsp_opts) {
  tL2CAP_CFG_INFO req = ours;
  L2CA_ConfigReq(cid, &req);
  auto sent = TakeCmds();
  UINT8 our_id = sent.empty() ? 0 : sent.back().id;
  Bytes creq;
  Put16(creq, cid);
  Put16(creq, 0);
  creq.insert(creq.end(), peer_opts.begin(), peer_opts.end());
  RxSig(kHandle, 0x04, 0x32, creq);
  TakeCmds();
  Bytes crsp;
  Put16(crsp, cid);
  Put16(crsp, 0);
  Put16(crsp, 0);
  crsp.insert(crsp.end(), our_rsp_opts.begin(), our_rsp_opts.end());
  RxSig(kHandle, 0x05, our_id, crsp);
  TakeCmds();
}

}  // namespace l2ctest
