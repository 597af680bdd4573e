// BNEP and PAN against a fake L2CAP, security and SDP: connection set-up
// and its failures, frame headers, the receive bounds, filters, and PAN's
// roles, connection rules and forwarding.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bnep_int.h"
#include "btm_api.h"
#include "hci_api.h"
#include "pan_int.h"
#include "sdp_api.h"

namespace {

typedef std::vector<UINT8> Bytes;

// The state shared by all fakes below: they record what the stack asked for, and the tests read it
// or set how the next request is answered. SetUp replaces it for every test.
struct Fake {
  std::vector<std::pair<UINT16, Bytes>> writes;  // cid, L2CAP payload
  std::vector<UINT16> connect_reqs, disconnects;
  std::vector<std::pair<UINT16, UINT16>> cfg_rsps;  // result, mtu
  // Running timers, as pointers into the stack's own blocks. Nothing here fires them: a test calls
  // the timeout handler itself.
  std::vector<TIMER_LIST_ENT*> timers;
  UINT8 sec_result = BTM_SUCCESS;
  // When set, a security check stays open and its callback is kept in sec_cb and sec_ref for the
  // test to call. Otherwise sec_result is delivered before the request returns.
  bool sec_hold = false;
  tBTM_SEC_CALLBACK* sec_cb = nullptr;
  void* sec_ref = nullptr;
  int sec_checks = 0;
  // Serves incoming and outgoing channels alike, so no two of them share a CID within a test. 0x40
  // is the first dynamic CID in L2CAP.
  UINT16 next_cid = 0x40;
  // The callbacks that BNEP registered. The tests play the part of L2CAP by calling them.
  tL2CAP_APPL_INFO reg{};
  std::vector<std::string> user;  // the BNEP user's callbacks
  std::vector<Bytes> data;        // payloads delivered
  std::vector<std::string> pan;   // PAN user callbacks
  std::vector<std::string> sdp;
  std::vector<bool> bridge;  // PAN's bridge requests
} fake;

const BD_ADDR kMe = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kPeer = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
const BD_ADDR kPeer2 = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x43};

// The length selects the 16-bit member of the union; the remaining bytes are zeroed.
tBNEP_UUID U16(UINT16 v) {
  tBNEP_UUID u;
  memset(&u, 0, sizeof u);
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

// Builds a received packet with 16 free bytes in front of the payload. Only the header is cleared.
// The caller gets the buffer and passes its ownership on.
BT_HDR* Frame(const Bytes& b) {
  auto* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + 16 + b.size()));
  memset(p, 0, BT_HDR_SIZE);
  p->offset = 16;
  p->len = (UINT16)b.size();
  memcpy((UINT8*)(p + 1) + 16, b.data(), b.size());
  return p;
}

// Delivers one frame as L2CAP would. The buffer then belongs to the receiver.
void Rx(UINT16 cid, const Bytes& b) {
  fake.reg.pL2CA_DataInd_Cb(cid, Frame(b));
}

// Logs the remote UUID before the local one, in decimal: 0x1115 appears as 4373 and 0x1116 as
// 4374. It reads the 16-bit member, so it suits two-byte UUIDs only.
void ConnInd(UINT16 h, const BD_ADDR, const tBNEP_UUID* r, const tBNEP_UUID* l, BOOLEAN rc) {
  fake.user.push_back("ind " + std::to_string(h) + " " + std::to_string(r->uu.uuid16) + " " +
                      std::to_string(l->uu.uuid16) + (rc ? " rc" : ""));
}
void ConnState(UINT16 h, const BD_ADDR, tBNEP_RESULT r, BOOLEAN rc) {
  fake.user.push_back("state " + std::to_string(h) + " " + std::to_string(r) + (rc ? " rc" : ""));
}
// The user owns a delivered buffer, so the payload is copied for the test and the buffer freed
// here.
void DataBuf(UINT16, const UINT8*, const UINT8*, UINT16 proto, BT_HDR* b, BOOLEAN ext) {
  const UINT8* d = (const UINT8*)(b + 1) + b->offset;
  fake.data.push_back(Bytes(d, d + b->len));
  fake.user.push_back("data " + std::to_string(proto) + (ext ? " ext" : ""));
  GKI_freebuf(b);
}
// Registered for both filter callbacks, so the log does not tell the two apart.
void Filt(UINT16, BOOLEAN ind, tBNEP_RESULT r, UINT16 n, const UINT8*) {
  fake.user.push_back("filter " + std::to_string(ind) + " " + std::to_string(r) + " " +
                      std::to_string(n));
}

const tBNEP_REGISTER kUser = {ConnInd, ConnState, nullptr, DataBuf, nullptr, Filt, Filt};

class BnepTest : public ::testing::Test {
 protected:
  // The order matters: GKI must be up before buffers are used, and the fake is cleared before BNEP
  // starts, as clearing it later would wipe the callbacks saved in reg.
  void SetUp() override {
    GKI_init();
    fake = Fake{};
    BNEP_Init();
    // The local address is put in by hand because the fake BTM_ReadLocalDeviceAddr does not call
    // its callback.
    memcpy(bnep_cb.my_bda, kMe, BD_ADDR_LEN);
    bnep_cb.got_my_bd_addr = TRUE;
    ASSERT_EQ(BNEP_Register(&kUser), BNEP_SUCCESS);
  }
  void TearDown() override { GKI_shutdown(); }

  // The peer connects and configures; returns its CID.
  UINT16 Incoming(const BD_ADDR a = kPeer) {
    UINT16 cid = fake.next_cid++;
    // The callback takes a non-const address, so it gets a copy.
    BD_ADDR addr;
    memcpy(addr, a, BD_ADDR_LEN);
    fake.reg.pL2CA_ConnectInd_Cb(addr, cid, BNEP_PSM, 1);
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1691;
    fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    // A zeroed result means success. Both directions are now configured, which BNEP waits for
    // before it takes a setup request.
    tL2CAP_CFG_INFO ok{};
    fake.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
    return cid;
  }
  // Incoming and set up as NAP (0x1116) for a PANU (0x1115).
  UINT16 Connected(const BD_ADDR a = kPeer) {
    UINT16 cid = Incoming(a);
    // A control frame (0x01) with a setup request (0x01), two-byte UUIDs (0x02), then the
    // destination 0x1116 and the source 0x1115.
    Rx(cid, {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15});
    tBNEP_CONN* p = bnepu_find_bcb_by_cid(cid);
    // Answers only if the setup is still open. Under PanTest, PAN has already replied from within
    // the indication, and a refused connection may have no block left.
    if (p && p->con_state == BNEP_STATE_CONN_SETUP) BNEP_ConnectResp(p->handle, BNEP_SUCCESS);
    return cid;
  }
  // The last frame written on cid.
  Bytes Last(UINT16 cid) {
    // Searches from the newest write, since frames of several channels are mixed in one list. An
    // empty result means that nothing was sent on this channel.
    for (auto it = fake.writes.rbegin(); it != fake.writes.rend(); ++it)
      if (it->first == cid) return it->second;
    return {};
  }
};

}  // namespace

// ---- Fakes ----
UINT16 L2CA_Register(UINT16, tL2CAP_APPL_INFO* p) {
  // Keeps a copy, so the callbacks stay usable after the caller's struct is gone.
  fake.reg = *p;
  return BNEP_PSM;
}
void L2CA_Deregister(UINT16) {}
// Only hands out a CID. The connection stays pending until the test calls the connect
// confirmation.
UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
  fake.connect_reqs.push_back(fake.next_cid);
  return fake.next_cid++;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16, tL2CAP_CFG_INFO*) {
  return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16, tL2CAP_CFG_INFO* p) {
  // An absent MTU is logged as 0.
  fake.cfg_rsps.push_back({p->result, p->mtu_present ? p->mtu : 0});
  return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  fake.disconnects.push_back(cid);
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16) {
  return TRUE;
}
// Takes over the buffer: the payload behind the offset is copied for the test, then the buffer is
// freed.
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p) {
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  fake.writes.push_back({cid, Bytes(d, d + p->len)});
  GKI_freebuf(p);
  return 0;
}
// Counts every check, held or not. A later held check overwrites the kept callback, so a test that
// needs the earlier one must save it first.
UINT8 btm_sec_mx_access_request(const BD_ADDR bd, UINT16, BOOLEAN, UINT32, UINT32,
                                tBTM_SEC_CALLBACK* cb, void* ref) {
  fake.sec_checks++;
  if (fake.sec_hold) {
    fake.sec_cb = cb;
    fake.sec_ref = ref;
    return BTM_CMD_STARTED;
  }
  cb(bd, ref, fake.sec_result);
  return fake.sec_result;
}
void btu_start_timer(TIMER_LIST_ENT* t, UINT16, UINT32) {
  // Starting a timer that already runs adds no second entry, so one stop is enough to remove it.
  // The duration is ignored.
  for (auto* x : fake.timers)
    if (x == t) return;
  fake.timers.push_back(t);
}
void btu_stop_timer(TIMER_LIST_ENT* t) {
  for (size_t i = 0; i < fake.timers.size(); i++)
    if (fake.timers[i] == t) fake.timers.erase(fake.timers.begin() + (long)i);
}
BOOLEAN BTM_IsDeviceUp(void) {
  return TRUE;
}
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB*) {
  return BTM_SUCCESS;
}
void DispBnep(BT_HDR*, BOOLEAN) {}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
tBTM_STATUS BTM_SetDiscoverability(UINT16, UINT16, UINT16) {
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetConnectability(UINT16, UINT16, UINT16) {
  return BTM_SUCCESS;
}
UINT32 SDP_CreateRecord(void) {
  // The handle follows the length of the log, so it changes as calls are recorded.
  return 0x10010 + (UINT32)fake.sdp.size();
}
BOOLEAN SDP_DeleteRecord(UINT32 h) {
  fake.sdp.push_back("delete " + std::to_string(h));
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8, UINT32 len, const UINT8*) {
  // The attribute's value is not kept, only its id and length.
  fake.sdp.push_back("attr " + std::to_string(id) + " " + std::to_string(len));
  return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, const UINT16* u) {
  fake.sdp.push_back("class " + std::to_string(u[0]));
  return TRUE;
}
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32, UINT16, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, const UINT16*) {
  return TRUE;
}

TEST_F(BnepTest, ConfigurationNeedsTheFullMtu) {
  // Results are L2CAP's: 0 accepts and 1 refuses the parameters. An absent MTU must be refused as
  // well, because L2CAP's default of 672 is below the 1691 that BNEP needs.
  struct Case {
    bool mtu_present;
    UINT16 mtu;
    UINT16 result;
  } cases[] = {{false, 0, 1}, {true, 1000, 1}, {true, 2000, 0}};
  for (const auto& c : cases) {
    fake.cfg_rsps.clear();
    UINT16 cid = fake.next_cid++;
    // The address ends in the CID, which makes each round a new peer while the earlier connections
    // still exist.
    BD_ADDR a = {0x00, 0x01, 0x02, 0x03, 0x04, (UINT8)cid};
    fake.reg.pL2CA_ConnectInd_Cb(a, cid, BNEP_PSM, 1);
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = c.mtu_present;
    cfg.mtu = c.mtu;
    fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    ASSERT_EQ(fake.cfg_rsps.size(), 1u);
    EXPECT_EQ(fake.cfg_rsps[0].first, c.result) << c.mtu;
    // A refusal names the MTU that would be accepted.
    if (c.result) {
      EXPECT_EQ(fake.cfg_rsps[0].second, 1691);
    }
    tBNEP_CONN* p = bnepu_find_bcb_by_cid(cid);
    ASSERT_NE(p, nullptr);
    // The offer of 2000 is cut to 1691, and a refused offer leaves the field at 0.
    EXPECT_EQ(p->rem_mtu_size, c.result ? 0 : 1691);
  }
}

TEST_F(BnepTest, OutgoingSetupRefusedOrUnansweredFails) {
  UINT16 h = 0;
  tBNEP_UUID src = U16(0x1115), dst = U16(0x1116);
  ASSERT_EQ(BNEP_Connect(kPeer, &src, &dst, &h), BNEP_SUCCESS);
  UINT16 cid = fake.connect_reqs.back();
  fake.reg.pL2CA_ConnectCfm_Cb(cid, 0);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = 1691;
  fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok{};
  fake.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
  // The setup request goes out once both configuration directions are done, with the destination
  // UUID before the source.
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15}));
  // Writes wait for the setup.
  EXPECT_EQ(BNEP_Write(h, kPeer, (const UINT8*)"x", 1, 0x0800, nullptr, FALSE), BNEP_WRONG_STATE);
  tBNEP_STATUS st;
  EXPECT_EQ(BNEP_GetStatus(h, &st), BNEP_WRONG_STATE);
  // 8 lies outside the handle range, while h + 1 below is in range but not in use. Both must give
  // the same error.
  EXPECT_EQ(BNEP_GetStatus(8, &st), BNEP_WRONG_HANDLE);
  EXPECT_EQ(BNEP_GetStatus(h + 1, &st), BNEP_WRONG_HANDLE);  // a free block
  Rx(cid, {0x01, 0x02, 0x00, 0x02});                         // invalid source UUID
  // The peer's code 0x0002 reaches the user as result 7 for handle 1, and the block is released.
  EXPECT_EQ(fake.user.back(), "state 1 7");
  EXPECT_EQ(bnepu_find_bcb_by_cid(cid), nullptr);

  // Unanswered: the request goes four times, 20 s apart, then result 5.
  fake.user.clear();
  ASSERT_EQ(BNEP_Connect(kPeer, &src, &dst, &h), BNEP_SUCCESS);
  cid = fake.connect_reqs.back();
  fake.reg.pL2CA_ConnectCfm_Cb(cid, 0);
  cfg.mtu_present = TRUE;
  cfg.mtu = 1691;
  fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  fake.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
  tBNEP_CONN* p = bnepu_find_bcb_by_cid(cid);
  // The first request was sent when the configuration ended. Three timeouts repeat it, which makes
  // four requests, and the fourth timeout gives up.
  for (int i = 0; i < 4; i++) bnep_process_timeout(&p->conn_tle);
  int sent = 0;
  // Matching the CID leaves out the request of the first connection. The second byte 0x01 marks a
  // setup request.
  for (const auto& w : fake.writes)
    if (w.first == cid && w.second.size() > 1 && w.second[1] == 0x01) sent++;
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(fake.user.back(), "state 1 5");
}

TEST_F(BnepTest, IncomingSetupWithTheUserAndRoleChanges) {
  // Holding the check keeps the setup half done, so the repeated request arrives while the first
  // one is undecided.
  fake.sec_hold = true;
  UINT16 cid = Incoming();
  Rx(cid, {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15});
  EXPECT_EQ(fake.sec_checks, 1);
  // A repeat during the check is ignored.
  Rx(cid, {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15});
  EXPECT_EQ(fake.sec_checks, 1);
  // The user hears of the connection only now, after the check has passed.
  fake.sec_cb(kPeer, fake.sec_ref, BTM_SUCCESS);
  EXPECT_EQ(fake.user.back(), "ind 1 4373 4374");
  // Accepting sends the response with code 0 and then reports the open connection to the user.
  EXPECT_EQ(BNEP_ConnectResp(1, BNEP_SUCCESS), BNEP_SUCCESS);
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x02, 0x00, 0x00}));
  EXPECT_EQ(fake.user.back(), "state 1 0");
  // The same roles again: answered at once, no new check.
  Rx(cid, {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15});
  EXPECT_EQ(fake.sec_checks, 1);
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x02, 0x00, 0x00}));
  // A bad UUID size.
  Rx(cid, {0x01, 0x01, 0x03, 1, 2, 3, 4, 5, 6});
  // A UUID may have 2, 4 or 16 bytes. Size 3 is answered with code 0x0003.
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x02, 0x00, 0x03}));
}

TEST_F(BnepTest, ALateSecurityAnswerIsNotTakenByTheNextPeer) {
  fake.sec_hold = true;
  tBNEP_UUID src = U16(0x1115), dst = U16(0x1116);
  // Takes an outgoing channel through connect and both configurations, the point at which BNEP
  // asks for the security check.
  auto configure = [](UINT16 cid) {
    fake.reg.pL2CA_ConnectCfm_Cb(cid, 0);
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1691;
    fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    tL2CAP_CFG_INFO ok{};
    fake.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
  };
  UINT16 h = 0;
  ASSERT_EQ(BNEP_Connect(kPeer, &src, &dst, &h), BNEP_SUCCESS);
  UINT16 cid = fake.connect_reqs.back();
  configure(cid);
  // Saved now, because the second connection's check will replace the callback and reference in
  // the fake.
  tBTM_SEC_CALLBACK* late = fake.sec_cb;
  void* ref = fake.sec_ref;
  fake.reg.pL2CA_DisconnectInd_Cb(cid, TRUE);
  // The same block now checks another peer.
  ASSERT_EQ(BNEP_Connect(kPeer2, &src, &dst, &h), BNEP_SUCCESS);
  UINT16 cid2 = fake.connect_reqs.back();
  configure(cid2);
  // The reference is the same for both checks, so it cannot tell them apart. Only the address
  // passed to the callback shows that the late answer belongs to another peer.
  ASSERT_EQ(fake.sec_ref, ref);
  late(kPeer, ref, BTM_SUCCESS);
  EXPECT_TRUE(Last(cid2).empty());  // no setup request before its own check
  fake.sec_cb(kPeer2, fake.sec_ref, BTM_SUCCESS);
  EXPECT_EQ(Last(cid2), (Bytes{0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15}));
}

TEST_F(BnepTest, HeadersFollowTheAddressesCarried) {
  UINT16 cid = Connected();
  const BD_ADDR other = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
  // An address is left out when it is the receiver's or the sender's own. The type and protocol
  // take 3 bytes and each address carried adds 6, which gives 3, 9 or 15. A null source counts as
  // our own address.
  struct Case {
    const UINT8* dst;
    const UINT8* src;
    size_t hdr;
    UINT8 type;
  } cases[] = {{kPeer, kMe, 3, 2},
               {kPeer, nullptr, 3, 2},
               {other, kMe, 9, 4},
               {kPeer, other, 9, 3},
               {other, other, 15, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(BNEP_Write(1, c.dst, (const UINT8*)"abcd", 4, 0x0800, c.src, FALSE), BNEP_SUCCESS);
    Bytes w = Last(cid);
    EXPECT_EQ(w.size(), c.hdr + 4);
    EXPECT_EQ(w[0], c.type);
    // Whatever the header, a frame ends with the protocol and the four payload bytes.
    EXPECT_EQ(Bytes(w.end() - 6, w.end()), (Bytes{0x08, 0x00, 'a', 'b', 'c', 'd'}));
  }
  // One byte above the MTU of 1691.
  Bytes big(1692, 0);
  EXPECT_EQ(BNEP_Write(1, kPeer, big.data(), (UINT16)big.size(), 0x0800, nullptr, FALSE),
            BNEP_MTU_EXCEDED);
  EXPECT_EQ(BNEP_Write(8, kPeer, big.data(), 1, 0x0800, nullptr, FALSE), BNEP_WRONG_HANDLE);
  // A user's buffer with no room in front and too small to move its data back.
  auto* tight = (BT_HDR*)GKI_getbuf(GKI_BUF0_SIZE);
  ASSERT_NE(tight, nullptr);
  tight->offset = 0;
  // The data fills the buffer to its end, so there is neither space in front for the header nor
  // space behind to shift into.
  tight->len = (UINT16)(GKI_get_buf_size(tight) - BT_HDR_SIZE);
  EXPECT_EQ(BNEP_WriteBuf(1, kPeer, tight, 0x0800, nullptr, FALSE), BNEP_NO_RESOURCES);
  auto* roomy = (BT_HDR*)GKI_getbuf(GKI_BUF0_SIZE);
  // Also without space in front, but the rest of the buffer is free. The data must be moved back
  // to make place for the header and still arrive unchanged.
  roomy->offset = 0;
  roomy->len = 4;
  memcpy(roomy + 1, "wxyz", 4);
  EXPECT_EQ(BNEP_WriteBuf(1, kPeer, roomy, 0x0800, nullptr, FALSE), BNEP_SUCCESS);
  Bytes w = Last(cid);
  EXPECT_EQ(Bytes(w.end() - 4, w.end()), (Bytes{'w', 'x', 'y', 'z'}));
}

TEST_F(BnepTest, ReceivedFramesAreBounded) {
  UINT16 cid = Connected();
  // The low bits of the first byte give the frame type and 0x80 announces an extension, so 0x82 is
  // a compressed frame with one. In the fifth case the extension claims 0x40 bytes where a single
  // one follows.
  struct Case {
    Bytes frame;
    bool delivered;
  } cases[] = {
      {{0x02, 0x08}, false},           // no room for the protocol
      {{0x02, 0x08, 0x00}, true},      // empty payload
      {{0x05, 0x08, 0x00, 1}, false},  // unknown type
      {{0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x08}, false},
      // An extension that claims more than the frame holds.
      {{0x82, 0x08, 0x00, 0x00, 0x40, 0x03}, false},
      {{0x82, 0x08, 0x00, 0x01, 0x05, 'a'}, false},  // a data extension too
      {{0x82, 0x08, 0x00}, false},                   // flagged but missing
  };
  for (const auto& c : cases) {
    fake.data.clear();
    Rx(cid, c.frame);
    EXPECT_EQ(fake.data.size(), c.delivered ? 1u : 0u) << c.frame.size();
  }
  // 1692 bytes, one above the MTU. The type is valid and the protocol is there, so only the length
  // can stop this frame.
  Bytes big(1692, 0);
  big[0] = 0x02;
  fake.data.clear();
  Rx(cid, big);
  EXPECT_TRUE(fake.data.empty());
  // A data extension goes to the user with its bytes.
  fake.data.clear();
  Rx(cid, {0x82, 0x08, 0x00, 0x01, 0x02, 0xAA, 0xBB, 'x'});
  ASSERT_EQ(fake.data.size(), 1u);
  EXPECT_EQ(fake.user.back(), "data 2048 ext");
  // The extension's type and length stay in front of the payload, and the ext flag tells the user
  // that they are there. 2048 above is protocol 0x0800.
  EXPECT_EQ(fake.data[0], (Bytes{0x01, 0x02, 0xAA, 0xBB, 'x'}));
}

TEST_F(BnepTest, PeerFiltersGateWrites) {
  UINT16 cid = Connected();
  // Sets one protocol range, 0x0800 to 0x0806, given as 4 bytes of data. The reply carries code 0.
  Rx(cid, {0x01, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x06});
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x04, 0x00, 0x00}));
  // 0x86DD lies outside the range, so the write is dropped with its own result code.
  EXPECT_EQ(BNEP_Write(1, kPeer, (const UINT8*)"ab", 2, 0x86DD, nullptr, FALSE), BNEP_IGNORE_CMD);
  // 0x8100 is outside the range too, but for a tagged frame the filter looks at the protocol
  // behind the tag, here 0x0806 in bytes 2 and 3.
  const UINT8 vlan[] = {0x00, 0x05, 0x08, 0x06, 'x'};
  EXPECT_EQ(BNEP_Write(1, kPeer, vlan, sizeof vlan, 0x8100, nullptr, FALSE), BNEP_SUCCESS);
  // Bad filter sets change nothing.
  Bytes six = {0x01, 0x03, 0x00, 24};
  // Six ranges of 4 bytes make the 24 announced above, more than are accepted, and the answer is
  // 0x0003.
  for (int i = 0; i < 6; i++) six.insert(six.end(), {0x08, 0x00, 0x08, 0x06});
  Rx(cid, six);
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x04, 0x00, 0x03}));
  // Ten bytes are no whole number of 4-byte ranges, so the answer is 0x0002.
  Rx(cid, {0x01, 0x03, 0x00, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x04, 0x00, 0x02}));
  // The first filter still applies after both refusals.
  EXPECT_EQ(BNEP_Write(1, kPeer, (const UINT8*)"ab", 2, 0x86DD, nullptr, FALSE), BNEP_IGNORE_CMD);
  // One all-zero multicast range blocks every multicast write.
  Bytes zero = {0x01, 0x05, 0x00, 12};
  // A multicast range is two addresses of 6 bytes, so 12 zero bytes are one range.
  zero.insert(zero.end(), 12, 0);
  Rx(cid, zero);
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x06, 0x00, 0x00}));
  const BD_ADDR bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The broadcast address has the multicast bit set and falls under the filter.
  EXPECT_EQ(BNEP_Write(1, bcast, (const UINT8*)"ab", 2, 0x0800, nullptr, FALSE), BNEP_IGNORE_CMD);
  // A filter response nobody waits for only writes an error.
  size_t n = fake.user.size();
  Rx(cid, {0x01, 0x04, 0x00, 0x00});
  EXPECT_EQ(fake.user.size(), n);
}

TEST_F(BnepTest, FiltersInASetupRequestWaitForTheUser) {
  // Uses Incoming rather than Connected, because the setup request itself has to carry the
  // extension.
  UINT16 cid = Incoming();
  // Setup request with a filter-set extension (0x0800-0x0806).
  Rx(cid, {0x81, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15, 0x00, 0x07, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08,
           0x06});
  // While the user has not decided, the extension is stored in the block and the filter is not yet
  // in force.
  tBNEP_CONN* p = bnepu_find_bcb_by_cid(cid);
  ASSERT_NE(p->p_pending_data, nullptr);
  EXPECT_EQ(p->rcvd_num_filters, 0);
  // Accepting processes the stored bytes and releases them, which brings in the range 0x0800 to
  // 0x0806.
  BNEP_ConnectResp(1, BNEP_SUCCESS);
  EXPECT_EQ(p->p_pending_data, nullptr);
  EXPECT_EQ(p->rcvd_num_filters, 1);
  EXPECT_EQ(p->rcvd_prot_filter_end[0], 0x0806);
}

// ---- PAN ----

namespace {
// The log holds the handle, the result, then our role and the peer's: "state 1 0 4 1" is a NAP
// here with a client there.
void PanState(UINT16 h, const BD_ADDR, tPAN_RESULT r, BOOLEAN, UINT8 src, UINT8 dst) {
  fake.pan.push_back("state " + std::to_string(h) + " " + std::to_string(r) + " " +
                     std::to_string(src) + " " + std::to_string(dst));
}
void PanData(UINT16 h, const UINT8*, const UINT8*, UINT16, BT_HDR* b, BOOLEAN, BOOLEAN fw) {
  fake.pan.push_back("data " + std::to_string(h) + " fw " + std::to_string(fw));
  GKI_freebuf(b);
}
// Receives plain bytes, not a buffer, so there is nothing to free.
void PanDataPtr(UINT16 h, const UINT8*, const UINT8*, UINT16, UINT8*, UINT16 len, BOOLEAN,
                BOOLEAN fw) {
  fake.pan.push_back("bytes " + std::to_string(h) + " " + std::to_string(len) + " fw " +
                     std::to_string(fw));
}
void PanBridge(const BD_ADDR, BOOLEAN on) {
  fake.bridge.push_back(on);
}
const tPAN_REGISTER kPanUser = {PanState, PanBridge, PanDataPtr, PanData,
                                nullptr,  nullptr,   nullptr};

// Puts PAN on top of the BNEP set up by the base class. PAN's callbacks replace kUser's, so
// connections and data are reported in fake.pan instead of fake.user.
class PanTest : public BnepTest {
 protected:
  void SetUp() override {
    BnepTest::SetUp();
    PAN_Init();
    PAN_Register(&kPanUser);
    bnep_cb.got_my_bd_addr = TRUE;
  }
  // Our outgoing BNEP connection on cid through to the peer's setup response.
  void Answer(UINT16 cid, UINT16 code) {
    fake.reg.pL2CA_ConnectCfm_Cb(cid, 0);
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1691;
    fake.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    tL2CAP_CFG_INFO ok{};
    fake.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
    // The response code goes out high byte first; 0 accepts the connection.
    Rx(cid, {0x01, 0x02, (UINT8)(code >> 8), (UINT8)code});
  }
};

// Places a 16-bit UUID in bytes 2 and 3 of the Bluetooth base UUID. A change of 0 or more names a
// byte whose lowest bit is flipped, giving a UUID that is off the base.
tBNEP_UUID Base128(UINT16 v, int change = -1) {
  tBNEP_UUID u;
  memset(&u, 0, sizeof u);
  u.len = 16;
  const UINT8 base[16] = {0,        0,    (UINT8)(v >> 8),
                          (UINT8)v, 0x00, 0x00,
                          0x10,     0x00, 0x80,
                          0x00,     0x00, 0x80,
                          0x5F,     0x9B, 0x34,
                          0xFB};
  memcpy(u.uu.uuid128, base, 16);
  if (change >= 0) u.uu.uuid128[change] ^= 1;
  return u;
}
}  // namespace

TEST_F(PanTest, RolesAndIncomingUuids) {
  // 8 is not a known role bit.
  EXPECT_EQ(PAN_SetRole(8, nullptr, nullptr, nullptr, nullptr), PAN_FAILURE);
  EXPECT_EQ(PAN_SetRole(PAN_ROLE_NAP_SERVER, nullptr, nullptr, nullptr, nullptr), PAN_SUCCESS);
  // The length of the SDP log shows whether setting the same role again touches the service
  // record.
  size_t n = fake.sdp.size();
  EXPECT_EQ(PAN_SetRole(PAN_ROLE_NAP_SERVER, nullptr, nullptr, nullptr, nullptr), PAN_SUCCESS);
  EXPECT_EQ(fake.sdp.size(), n);  // nothing changed
  UINT16 cid = Incoming();
  // NAP only: a connection that asks for a PANU here is refused.
  Rx(cid, {0x01, 0x01, 0x02, 0x11, 0x15, 0x11, 0x15});
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x02, 0x00, 0x01}));
  // A 128-bit NAP UUID on the base is 0x1116; any other byte changed is not.
  tBNEP_CONN* p = bnepu_find_bcb_by_cid(cid);
  // State and flag are put back by hand so that the same block can be answered again without a new
  // request from the peer.
  p->con_state = BNEP_STATE_CONN_SETUP;
  p->con_flags |= BNEP_FLAGS_SETUP_RCVD;
  tBNEP_UUID panu = U16(0x1115), nap = Base128(0x1116), bad = Base128(0x1116, 9);
  // Calls PAN's indication directly. The local UUID differs from the NAP's in byte 9 alone, and
  // comparing just bytes 2 and 3 would accept it.
  bnep_cb.cb.p_conn_ind_cb(p->handle, kPeer, &panu, &bad, FALSE);
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x02, 0x00, 0x01}));
  p->con_state = BNEP_STATE_CONN_SETUP;
  p->con_flags |= BNEP_FLAGS_SETUP_RCVD;
  bnep_cb.cb.p_conn_ind_cb(p->handle, kPeer, &panu, &nap, FALSE);
  EXPECT_EQ(Last(cid), (Bytes{0x01, 0x02, 0x00, 0x00}));
  EXPECT_EQ(fake.pan.back(), "state 1 0 4 1");
}

TEST_F(PanTest, APanuKeepsOneConnection) {
  PAN_SetRole(PAN_ROLE_CLIENT, nullptr, nullptr, nullptr, nullptr);
  UINT16 first = 0, h = 0;
  ASSERT_EQ(PAN_Connect(kPeer, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &first), PAN_SUCCESS);
  // The client role is taken as soon as the first connection is started, before it is open.
  EXPECT_EQ(PAN_Connect(kPeer2, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &h), PAN_INVALID_SRC_ROLE);
  // The same peer gets a different error: its record exists but is still connecting, so its roles
  // cannot be changed yet.
  EXPECT_EQ(PAN_Connect(kPeer, PAN_ROLE_CLIENT, PAN_ROLE_GN_SERVER, &h), PAN_WRONG_STATE);
  // Dropped while connecting, it no longer counts.
  EXPECT_EQ(PAN_Disconnect(first), PAN_SUCCESS);
  // The count must drop here, or the connection to the second peer below would be refused.
  EXPECT_EQ(pan_cb.num_conns, 0);
  EXPECT_EQ(PAN_Connect(kPeer2, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &h), PAN_SUCCESS);
}

TEST_F(PanTest, ARoleChangeFallsBackOrGoesWithTheLink) {
  PAN_SetRole(PAN_ROLE_CLIENT, nullptr, nullptr, nullptr, nullptr);
  UINT16 h = 0;
  ASSERT_EQ(PAN_Connect(kPeer, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &h), PAN_SUCCESS);
  UINT16 cid = fake.connect_reqs.back();
  Answer(cid, 0);
  // Our role is 1, the client, and the peer's is 4, the NAP.
  ASSERT_EQ(fake.pan.back(), "state 1 0 1 4");
  // Refused by the peer: the connection stays as it was.
  ASSERT_EQ(PAN_Connect(kPeer, PAN_ROLE_CLIENT, PAN_ROLE_GN_SERVER, &h), PAN_SUCCESS);
  // Code 0x0001 refuses the new roles, so the record must return to connected with the earlier
  // destination UUID.
  Rx(cid, {0x01, 0x02, 0x00, 0x01});
  ASSERT_NE(pan_cb.pcb[0].con_state, PAN_STATE_IDLE);
  EXPECT_EQ(pan_cb.pcb[0].con_state, PAN_STATE_CONNECTED);
  EXPECT_EQ(pan_cb.pcb[0].dst_uuid, UUID_SERVCLASS_NAP);
  // The link lost during one: the record goes with it.
  ASSERT_EQ(PAN_Connect(kPeer, PAN_ROLE_CLIENT, PAN_ROLE_GN_SERVER, &h), PAN_SUCCESS);
  fake.reg.pL2CA_DisconnectInd_Cb(cid, TRUE);
  EXPECT_EQ(pan_cb.pcb[0].con_state, PAN_STATE_IDLE);
  EXPECT_EQ(pan_cb.num_conns, 0);
  // Works only if the lost connection no longer holds the client role.
  EXPECT_EQ(PAN_Connect(kPeer2, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &h), PAN_SUCCESS);
  // A NAP's connection lost while it changes roles leaves the bridge.
  PAN_Disconnect(h);
  PAN_SetRole(PAN_ROLE_NAP_SERVER | PAN_ROLE_GN_SERVER, nullptr, nullptr, nullptr, nullptr);
  UINT16 c = Connected(kPeer);
  // A client joining the NAP switches the bridge on once.
  ASSERT_EQ(fake.bridge, (std::vector<bool>{true}));
  ASSERT_EQ(PAN_Connect(kPeer, PAN_ROLE_GN_SERVER, PAN_ROLE_CLIENT, &h), PAN_SUCCESS);
  fake.reg.pL2CA_DisconnectInd_Cb(c, TRUE);
  // The link was up as a NAP's when the role change began, so the loss must switch the bridge off
  // exactly once, although the change was not finished.
  EXPECT_EQ(fake.bridge, (std::vector<bool>{true, false}));
  EXPECT_EQ(pan_cb.num_conns, 0);
}

TEST_F(PanTest, ANapForwardsBetweenItsPanus) {
  PAN_SetRole(PAN_ROLE_NAP_SERVER, nullptr, nullptr, nullptr, nullptr);
  UINT16 c1 = Connected(kPeer), c2 = Connected(kPeer2);
  ASSERT_EQ(pan_cb.num_conns, 2);
  // A broadcast from the first goes to the second and is delivered here.
  fake.pan.clear();
  // A general frame (type 0) carries both addresses: broadcast as destination and the first peer
  // as source, then protocol 0x0806.
  Rx(c1, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xAA, 0x01, 0x00, 0x00, 0x42, 0x08, 0x06,
          'b'});
  // The flag after fw tells the user that the frame was also passed on to other connections.
  EXPECT_EQ(fake.pan, (std::vector<std::string>{"data 1 fw 1"}));
  EXPECT_EQ(Last(c2).back(), 'b');
  // A unicast to the second PANU goes only there.
  fake.pan.clear();
  size_t writes = fake.writes.size();
  // Type 4 carries the destination alone, here the second peer. The source is taken to be the
  // sender.
  Rx(c1, {0x04, 0x00, 0xAA, 0x01, 0x00, 0x00, 0x43, 0x08, 0x00, 'u'});
  EXPECT_TRUE(fake.pan.empty());
  // A single new write shows that the frame was not sent back to its sender as well.
  ASSERT_EQ(fake.writes.size(), writes + 1);
  EXPECT_EQ(fake.writes.back().first, c2);
  EXPECT_EQ(Last(c2).back(), 'u');
  // The data-indication service forwards the same way.
  fake.pan.clear();
  const BD_ADDR bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  UINT8 m = 'm';
  // Calls the variant that takes a pointer and a length, for handle 1. The broadcast again has to
  // reach both the local user and the second peer.
  pan_data_ind_cb(1, kPeer, bcast, 0x0806, &m, 1, FALSE);
  EXPECT_EQ(fake.pan, (std::vector<std::string>{"bytes 1 1 fw 1"}));
  EXPECT_EQ(Last(c2).back(), 'm');
  fake.pan.clear();
  writes = fake.writes.size();
  // The unicast case for the same entry point: one write to the second peer and nothing for the
  // local user.
  pan_data_ind_cb(1, kPeer, kPeer2, 0x0800, &m, 1, FALSE);
  EXPECT_TRUE(fake.pan.empty());
  EXPECT_EQ(fake.writes.size(), writes + 1);
}
