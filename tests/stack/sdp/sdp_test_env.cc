/*
 * Runs the SDP layer against a fake L2CAP that lives in the one global object fake. SDP's calls
 * down land in the L2CA_ functions and are recorded there, while the helpers call up through the
 * callbacks SDP registered. Reset must come first, since it makes SDP register those callbacks.
 * After that a channel is opened, PDUs are delivered and the answers are collected with TakeSent.
 */
#include "sdp_test_env.h"

#include "byte_append.h"

#include "hci_api.h"

namespace sdptest {

FakeL2cap fake;

void Reset() {
  GKI_init();
  // The fake is cleared before sdp_init because the registration made there fills fake.reg. The
  // other order would wipe the callbacks.
  fake = FakeL2cap();
  sdp_init();
  sdp_cb.trace_level = 0;  // quiet
}

UINT16 OpenServerChannel(UINT16 mtu) {
  BD_ADDR peer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // Server and client channels draw CIDs from the same counter, so they never share one within a
  // test.
  UINT16 cid = fake.next_cid++;
  fake.reg.pL2CA_ConnectInd_Cb(peer, cid, SDP_PSM, 7);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = mtu;
  fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok{};
  fake.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
  return cid;
}

// The CID must be the one L2CA_ConnectReq handed to the client for this connection.
void CompleteClientChannel(UINT16 cid, UINT16 mtu) {
  fake.reg.pL2CA_ConnectCfm_Cb(cid, L2CAP_CONN_OK);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = mtu;
  fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok{};
  fake.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
}

void Deliver(UINT16 cid, const Bytes& pdu) {
  // The buffer is not freed here, as it passes to SDP with the data callback.
  BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + pdu.size()));
  ASSERT_NE(p, nullptr);
  p->offset = 8;
  p->len = (UINT16)pdu.size();
  p->event = 0;
  p->layer_specific = 0;
  if (!pdu.empty()) memcpy((UINT8*)(p + 1) + p->offset, pdu.data(), pdu.size());
  fake.reg.pL2CA_DataInd_Cb(cid, p);
}

std::vector<Bytes> TakeSent() {
  std::vector<Bytes> out;
  for (auto& s : fake.sent) out.push_back(s.pdu);
  fake.sent.clear();
  return out;
}

void FireTimer(tSDP_CONN_CB* ccb) {
  ASSERT_TRUE(fake.timers.count(&ccb->timer_entry));
  // Removed before the handler runs, so a timer the handler starts again stays recorded.
  fake.timers.erase(&ccb->timer_entry);
  sdp_conn_timeout((void*)(uintptr_t)ccb->timer_entry.param);
}

Bytes Pdu(UINT8 id, UINT16 trans, const Bytes& params) {
  Bytes b = {id, (UINT8)(trans >> 8), (UINT8)trans, (UINT8)(params.size() >> 8),
             (UINT8)params.size()};
  AppendBytes(&b, params);
  return b;
}

bool Decode(const Bytes& d, size_t* pos, Element* out) {
  if (*pos >= d.size()) return false;
  UINT8 b = d[(*pos)++];
  // The upper five bits are the type and the lower three the size index: 0x35 gives type 6 and
  // index 5, one length byte.
  out->type = b >> 3;
  out->items.clear();
  size_t len;
  static const size_t fixed[] = {1, 2, 4, 8, 16};
  UINT8 idx = b & 7;
  if (idx < 5) {
    // A nil element has index 0 but no value bytes.
    len = out->type == 0 ? 0 : fixed[idx];
  } else {
    size_t n = idx == 5 ? 1 : idx == 6 ? 2 : 4;
    if (*pos + n > d.size()) return false;
    len = 0;
    for (size_t i = 0; i < n; i++) len = len << 8 | d[(*pos)++];
  }
  if (*pos + len > d.size()) return false;
  out->value.assign(d.begin() + *pos, d.begin() + *pos + len);
  if (out->type == 6 || out->type == 7) {
    size_t p = 0;
    // A sequence is valid only if its elements fill the value exactly, so one that runs past the
    // end fails the whole decode.
    while (p < out->value.size()) {
      Element e;
      if (!Decode(out->value, &p, &e)) return false;
      out->items.push_back(e);
    }
  }
  *pos += len;
  return true;
}

}  // namespace sdptest

using sdptest::fake;

// ---- Fake L2CAP ----
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p_cb_info) {
  fake.reg = *p_cb_info;
  fake.reg_psm = psm;
  return psm;
}
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR) {
  // A CID of 0 tells SDP that no channel could be opened.
  if (fake.refuse_connect) return 0;
  fake.connect_reqs.push_back(psm);
  return fake.next_cid++;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16) {
  fake.connect_rsps.push_back({lcid, result});
  return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  fake.cfg_reqs.push_back({cid, *p_cfg});
  return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  fake.cfg_rsps.push_back({cid, *p_cfg});
  return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  fake.disc_reqs.push_back(cid);
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  fake.disc_rsps.push_back(cid);
  return TRUE;
}
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) {
  // A route function takes over the buffer. Otherwise the bytes are copied and the buffer is freed
  // below.
  if (fake.route) {
    fake.route(cid, p_data);
    return L2CAP_DW_SUCCESS;
  }
  const UINT8* p = (const UINT8*)(p_data + 1) + p_data->offset;
  fake.sent.push_back({cid, sdptest::Bytes(p, p + p_data->len)});
  GKI_freebuf(p_data);
  return L2CAP_DW_SUCCESS;
}

// ---- Stack timers and trace gates ----
void btu_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout) {
  EXPECT_EQ(type, BTU_TTYPE_SDP);
  fake.timers[p_tle] = timeout;
}
void btu_stop_timer(TIMER_LIST_ENT* p_tle) {
  fake.timers.erase(p_tle);
}
void DispSdp(BT_HDR*, BOOLEAN, BOOLEAN) {}
void DispSdpFullList(UINT8*, UINT16, BOOLEAN) {}
