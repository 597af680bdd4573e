// RFCOMM frame coding: builders, the frame parser and the multiplexer
// command checks.
#include <string.h>

#include "rfc_test_peer.h"

namespace {

TEST_F(RfcPeer, FrameVectors) {
  open_client();
  tRFC_MCB* m = mcb();
  struct {
    BOOLEAN initiator;
    void (*build)(tRFC_MCB*);
    Bytes expect;
  } cases[] = {
      {TRUE, [](tRFC_MCB* m) { rfc_send_credit(m, 2, 0x21); }, {0x0B, 0xFF, 0x01, 0x21, 0x86}},
      {FALSE, [](tRFC_MCB* m) { rfc_send_credit(m, 2, 0x21); }, {0x09, 0xFF, 0x01, 0x21, 0x5C}},
      {TRUE, [](tRFC_MCB* m) { rfc_send_sabme(m, 0); }, {0x03, 0x3F, 0x01, 0x1C}},
      {FALSE, [](tRFC_MCB* m) { rfc_send_ua(m, 0); }, {0x03, 0x73, 0x01, 0xD7}},
      {TRUE, [](tRFC_MCB* m) { rfc_send_dm(m, 6, FALSE); }, rfc_frame(0x19, RFCOMM_DM)},
      {TRUE, [](tRFC_MCB* m) { rfc_send_dm(m, 6, TRUE); }, rfc_frame(0x19, 0x1F)},
      {TRUE, [](tRFC_MCB* m) { rfc_send_disc(m, 6); }, rfc_frame(0x1B, 0x53)},
      {TRUE, [](tRFC_MCB* m) { rfc_send_fcoff(m, TRUE); },
       rfc_frame(0x03, RFCOMM_UIH, {0x63, 0x01})},
      {TRUE, [](tRFC_MCB* m) { rfc_send_rls(m, 6, TRUE, 0x02); },
       rfc_frame(0x03, RFCOMM_UIH, {0x53, 0x05, 0x1B, 0x03})},
  };
  for (auto& c : cases) {
    m->is_initiator = c.initiator;
    c.build(m);
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], c.expect);
    // Every control and credit frame passes the receive check on the other side.
    UINT16 covered = f[0][1] == 0xFF || f[0][1] == 0xEF ? 2 : 3;
    EXPECT_TRUE(rfc_check_fcs(covered, f[0].data(), f[0].back()));
  }
  m->is_initiator = TRUE;

  // 127 octets: one length octet; 128: two. Credits ride after the length.
  for (UINT16 n : {127, 128}) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    p->offset = PORT_DATA_OFFSET;
    p->len = n;
    memset((UINT8*)(p + 1) + p->offset, 0x5A, n);
    p->layer_specific = 4;
    rfc_send_buf_uih(m, 6, p);
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], rfc_frame(0x1B, 0xFF, Bytes(n, 0x5A), 4)) << n;
  }
}

TEST_F(RfcPeer, ParserAcceptsAndRejects) {
  tRFC_MCB m{};
  m.is_initiator = TRUE;  // the peer's commands carry C/R 0
  struct {
    Bytes frame;
    UINT8 flow;
    UINT8 event;
    UINT16 payload_len;
  } cases[] = {
      {rfc_frame(0x01, 0x3F), 0, RFC_EVENT_SABME, 0},
      {rfc_frame(0x09, 0x3F), 0, RFC_EVENT_SABME, 0},      // DLCI 2
      {rfc_frame(0xF5, 0x3F), 0, RFC_EVENT_SABME, 0},      // DLCI 61
      {rfc_frame(0x05, 0x3F), 0, RFC_EVENT_BAD_FRAME, 0},  // DLCI 1
      {rfc_frame(0xF9, 0x3F), 0, RFC_EVENT_BAD_FRAME, 0},  // DLCI 62
      {rfc_frame(0x03, 0x3F), 0, RFC_EVENT_BAD_FRAME, 0},  // SABM as a response
      {rfc_frame(0x01, 0x2F), 0, RFC_EVENT_BAD_FRAME, 0},  // P clear
      {rfc_frame(0x03, 0x73), 0, RFC_EVENT_UA, 0},
      {rfc_frame(0x03, 0x0F), 0, RFC_EVENT_DM, 0},
      {rfc_frame(0x01, 0x53), 0, RFC_EVENT_DISC, 0},
      {rfc_frame(0x01, 0x3F, {0x00}), 0, RFC_EVENT_BAD_FRAME, 0},   // SABM with data
      {{0x00, 0x3F, 0x01, 0x1C}, 0, RFC_EVENT_BAD_FRAME, 0},        // EA clear
      {{0x01, 0x3F}, 0, RFC_EVENT_BAD_FRAME, 0},                    // too short
      {{0x19, 0xEF, 0x00}, 0, RFC_EVENT_BAD_FRAME, 0},              // two-octet length cut
      {{0x19, 0xEF, 0x07, 0x41, 0x3A}, 0, RFC_EVENT_BAD_FRAME, 0},  // length says 3
      {rfc_frame(0x19, 0xEF, {1, 2, 3}), 0, RFC_EVENT_UIH, 3},
      {rfc_frame(0x1B, 0xEF, {1, 2, 3}), 0, RFC_EVENT_UIH, 3},  // response bit: logged only
      {[] {
         auto f = rfc_frame(0x19, 0xEF, {1});
         f.back() ^= 1;
         return f;
       }(),
       0, RFC_EVENT_BAD_FRAME, 0},
      // P/F set: the first octet is payload in flow mode 1, credits in mode 2.
      {rfc_frame(0x19, 0xFF, {7, 8}), RFC_FLOW_TS0710, RFC_EVENT_UIH, 2},
      {rfc_frame(0x19, 0xFF, {8}, 7), RFC_FLOW_CREDIT, RFC_EVENT_UIH, 1},
  };
  int i = 0;
  for (auto& c : cases) {
    m.flow = c.flow;
    BT_HDR* p = fake_l2cap_buf(c.frame);
    tRFC_RX_FRAME f{};
    EXPECT_EQ(rfc_parse_data(&m, &f, p), c.event) << "case " << i;
    if (c.event == RFC_EVENT_UIH) {
      EXPECT_EQ(p->len, c.payload_len) << "case " << i;
      EXPECT_EQ(f.credit, c.flow == RFC_FLOW_CREDIT ? 7 : 0) << "case " << i;
    }
    GKI_freebuf(p);
    i++;
  }
}

// Each multiplexer command is checked before it is read: a bad one is
// answered by NSC when it was a command, and dropped otherwise.
TEST_F(RfcPeer, MultiplexerCommandChecks) {
  open_client();
  struct {
    UINT8 type;
    Bytes values;
    bool nsc;
    UINT8 answer_type;  // 0: nothing else expected
  } cases[] = {
      {0xE3, {0x1B}, true, 0},                                   // MSC of 1
      {0xE3, {0x1B, 0x8D, 0x33, 0x00}, true, 0},                 // MSC of 4
      {0xE3, {0x1B, 0x8D}, false, 0xE1},                         // MSC of 2
      {0xE3, {0x1B, 0x8D, 0x13}, false, 0xE1},                   // MSC with break
      {0xE3, {0x18, 0x8D}, true, 0},                             // DLCI octet without EA
      {0x83, {0x06, 0xF0, 0, 0, 0x20, 0x00, 0}, true, 0},        // PN of 7
      {0x83, {0x06, 0xF0, 0, 0, 0x20, 0x00, 0, 1, 0}, true, 0},  // PN of 9
      {0x83, {0x06, 0xF0, 0, 0, 22, 0x00, 0, 1}, true, 0},       // N1 22
      {0x83, {0x01, 0xF0, 0, 0, 0x20, 0x00, 0, 1}, true, 0},     // DLCI 1
      {0x93, {0x1B, 0x03}, true, 0},                             // RPN of 2
      {0x93, {0x1B}, false, 0x91},                               // RPN query
      {0x53, {0x1B, 0x02, 0x00}, true, 0},                       // RLS of 3
      {0xA3, {0x00}, true, 0},                                   // FCON of 1
      {0xF3, {0x01}, true, 0},                                   // unknown command
      {0xF1, {0x01}, false, 0},                                  // unknown response
      {0x81, {0x06, 0xE0, 0, 0, 0x20, 0x00, 0}, false, 0},       // bad PN response
  };
  int i = 0;
  for (auto& c : cases) {
    inject(peer_mx(c.type, c.values));
    auto f = sent();
    if (c.nsc) {
      ASSERT_EQ(f.size(), 1u) << "case " << i;
      EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH, {0x11, 0x03, c.type})) << "case " << i;
    } else if (c.answer_type) {
      ASSERT_GE(f.size(), 1u) << "case " << i;
      EXPECT_EQ(f[0][3], c.answer_type) << "case " << i;
    } else {
      EXPECT_TRUE(f.empty()) << "case " << i;
    }
    i++;
  }
  // A bad command length field never reads past the frame.
  inject(rfc_frame(0x01, RFCOMM_UIH, {0xE3, 0x09, 0x1B}));
  ASSERT_EQ(sent().size(), 0u);

  // A Test command of 200 octets is echoed with a two-octet length.
  Bytes pattern(200);
  for (int k = 0; k < 200; k++) pattern[k] = (UINT8)k;
  inject(peer_mx(0x23, pattern));
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  Bytes info = {0x21, (UINT8)((200 << 1) & 0xFE), (UINT8)(200 >> 7)};
  info.insert(info.end(), pattern.begin(), pattern.end());
  EXPECT_EQ(f[0], rfc_frame(0x03, RFCOMM_UIH, info));
}

}  // namespace
