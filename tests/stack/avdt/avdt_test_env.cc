/*
 * Stands in for L2CAP, the security check and the stack timers below AVDTP, so that a test can
 * play the peer without a radio or a clock. Registration leaves AVDTP's callbacks in fake.reg, and
 * the helpers call through them to bring in connections, configurations and packets. In the other
 * direction, connects, disconnects and writes are recorded in fake, and Cback collects the events
 * AVDTP reports. Both stores are globals shared by the tests, so Reset has to run before each test
 * and before any helper.
 */
#include "avdt_test_env.h"

#include "btm_api.h"
#include "hci_api.h"

namespace avdttest {

FakeL2cap fake;
std::vector<Event> events;
BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

void Cback(UINT8 handle, BD_ADDR, UINT8 event, tAVDT_CTRL* p_data) {
  events.push_back({handle, event, p_data ? *p_data : tAVDT_CTRL{}});
}

void Reset() {
  GKI_init();
  // Must come before AVDT_Register, which fills fake.reg through L2CA_Register; clearing it later
  // would wipe the callbacks.
  fake = FakeL2cap();
  events.clear();
  avdt_buf_fail_after = -1;
  tAVDT_REG reg = {672, 4, 4, 10, 0};
  AVDT_Register(&reg, Cback);
  avdt_cb.trace_level = 0;
}

UINT8 CreateSbcStream(UINT8 tsep, UINT16 psc_mask) {
  tAVDT_CS cs;
  memset(&cs, 0, sizeof(cs));
  // The leading 6 counts the bytes after it. The two 0xFF bytes offer all SBC options, so the peer
  // may pick any of them.
  const UINT8 codec[] = {6, 0x00, 0x00, 0xFF, 0xFF, 2, 53};
  memcpy(cs.cfg.codec_info, codec, sizeof(codec));
  cs.cfg.num_codec = 1;
  cs.cfg.psc_mask = psc_mask;
  cs.p_ctrl_cback = Cback;
  cs.mtu = 672;
  cs.flush_to = 0xFFFF;
  cs.tsep = tsep;
  cs.media_type = AVDT_MEDIA_AUDIO;
  UINT8 h = 0;
  EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_SUCCESS);
  return h;
}

// Finishes both directions: the peer's request, whose MTU limits what AVDTP may send, then a
// zeroed confirm, which means success.
static void Configure(UINT16 cid, UINT16 peer_mtu) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = peer_mtu;
  fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok{};
  fake.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
}

UINT16 PeerOpensSignalling(const BD_ADDR peer, UINT16 peer_mtu) {
  // Incoming and outgoing channels draw on the same counter, so their CIDs differ.
  const UINT16 cid = fake.next_cid++;
  fake.reg.pL2CA_ConnectInd_Cb(const_cast<UINT8*>(peer), cid, AVDT_PSM, 3);
  Configure(cid, peer_mtu);
  return cid;
}

void CompleteOutgoing(UINT16 cid, UINT16 peer_mtu) {
  fake.reg.pL2CA_ConnectCfm_Cb(cid, L2CAP_CONN_OK);
  Configure(cid, peer_mtu);
}

void Deliver(UINT16 cid, const Bytes& pdu) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
  ASSERT_NE(p, nullptr);
  p->offset = 12;
  p->len = (UINT16)pdu.size();
  p->event = 0;
  p->layer_specific = 0;
  // An empty vector may have a null data pointer, so the copy is skipped.
  if (!pdu.empty()) memcpy((UINT8*)(p + 1) + p->offset, pdu.data(), pdu.size());
  fake.reg.pL2CA_DataInd_Cb(cid, p);
}

std::vector<Bytes> TakeSent(UINT16 cid) {
  std::vector<Bytes> out;
  std::vector<FakeL2cap::Sent> rest;
  for (auto& s : fake.sent) {
    // CID 0 takes the packets of all channels; otherwise those of other channels stay, in order,
    // for a later call.
    if (cid == 0 || s.cid == cid)
      out.push_back(s.pdu);
    else
      rest.push_back(s);
  }
  fake.sent = rest;
  return out;
}

bool FireTimer(UINT16 type) {
  for (auto it = fake.timers.begin(); it != fake.timers.end(); ++it) {
    if (it->second.type != type) continue;
    TIMER_LIST_ENT* t = it->first;
    // Erased before the handler runs, since the handler may start the same timer again and that
    // new entry must survive.
    fake.timers.erase(it);
    avdt_process_timeout(t);
    return true;
  }
  return false;
}

std::vector<Event> EventsOf(UINT8 event) {
  std::vector<Event> out;
  for (auto& e : events)
    if (e.event == event) out.push_back(e);
  return out;
}

}  // namespace avdttest

using avdttest::fake;

// ---- Fake L2CAP ----
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p_cb_info) {
  fake.reg = *p_cb_info;
  return psm;
}
void L2CA_Deregister(UINT16) {}
UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
  if (fake.refuse_connect) return 0;
  fake.connect_reqs.push_back(fake.next_cid);
  return fake.next_cid++;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16) {
  fake.connect_rsps.push_back({lcid, result});
  return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16, tL2CAP_CFG_INFO*) {
  return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16, tL2CAP_CFG_INFO*) {
  return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  fake.disc_reqs.push_back(cid);
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16) {
  return TRUE;
}
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) {
  const UINT8* p = (const UINT8*)(p_data + 1) + p_data->offset;
  fake.sent.push_back({cid, avdttest::Bytes(p, p + p_data->len)});
  // The packet was copied above and is freed whatever result is returned, so a congested write
  // still counts as taken.
  GKI_freebuf(p_data);
  return fake.write_result;
}
UINT16 L2CA_FlushChannel(UINT16, UINT16 num) {
  return num == 0xFFFF ? 0 : fake.held_buffers;
}
BOOLEAN L2CA_SetTxPriority(UINT16, UINT8) {
  return TRUE;
}

// ---- Fake security and stack timers ----
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32,
                                tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  // Answers before the request returns, so the caller is re-entered from inside its own call.
  p_callback(bd_addr, p_ref_data, fake.sec_result);
  return fake.sec_result;
}
void btu_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout) {
  // The timeout handler gets only the entry, so the type has to be stored in it too.
  p_tle->event = type;
  fake.timers[p_tle] = {type, timeout};
}
void btu_stop_timer(TIMER_LIST_ENT* p_tle) {
  fake.timers.erase(p_tle);
}
void DispAvdtMsg(BT_HDR*, BOOLEAN) {}
