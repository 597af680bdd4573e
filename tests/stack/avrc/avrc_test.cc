// AVRCP against a fake AVCTP: received frames are delivered, answered,
// rejected or dropped by opcode and length; outgoing frames are built
// byte for byte; the service record and search keep their rules.
#include <string.h>

#include <vector>

#include "avrc_int.h"
#include "gtest/gtest.h"

namespace {

using Bytes = std::vector<UINT8>;

struct Sent {
  UINT8 handle, label, cr;
  Bytes frame;
};
std::vector<Sent> sent;
std::vector<UINT8> removed;
// Set by the fake AVCT_CreateConn and used by Receive, so a connection must be opened before a
// frame can be delivered. The latest one opened wins.
tAVCT_MSG_CBACK* msg_cback;
// Keeps a copy of each delivered message. The bytes behind its data pointer are copied during the
// callback, so the tests need not follow that pointer after the buffer may be gone.
struct Got {
  UINT8 label, opcode;
  tAVRC_MSG msg;
  Bytes data;  // the pass-through or vendor data
};
std::vector<Got> got;
int sdp_adds;

void MsgCback(UINT8, UINT8 label, UINT8 opcode, tAVRC_MSG* p) {
  Got g{label, opcode, *p, {}};
  // Data is copied only when the pointer is set; a pass through without data leaves the vector
  // empty.
  if (opcode == AVRC_OP_PASS_THRU && p->pass.p_pass_data)
    g.data.assign(p->pass.p_pass_data, p->pass.p_pass_data + p->pass.pass_len);
  if (opcode == AVRC_OP_VENDOR && p->vendor.p_vendor_data)
    g.data.assign(p->vendor.p_vendor_data, p->vendor.p_vendor_data + p->vendor.vendor_len);
  got.push_back(g);
}

BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

class AvrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    AVRC_Init();
    avrc_cb.trace_level = 0;
    sent.clear();
    removed.clear();
    got.clear();
    sdp_adds = 0;
  }
  UINT8 Open(UINT8 control) {
    // In control, bit 1 is the target role and bit 2 the controller role, so 3 takes both commands
    // and responses. The null control callback is fine for an acceptor, as the fake calls it only
    // for an initiator.
    tAVRC_CONN_CB cc = {nullptr, MsgCback, 0x001958, AVRC_CONN_ACP, control};
    UINT8 h = 0xFF;
    EXPECT_EQ(AVRC_Open(&h, &cc, kPeer), AVRC_SUCCESS);
    return h;
  }
  // The peer's frame arriving in a small buffer right after AVCTP's header.
  static void Receive(UINT8 h, UINT8 label, UINT8 cr, const Bytes& f,
                      UINT16 channel = AVCT_DATA_CTRL) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_1);
    p->offset = 12 + 3;
    p->len = (UINT16)f.size();
    p->layer_specific = channel;
    memcpy((UINT8*)(p + 1) + p->offset, f.data(), f.size());
    // The buffer is handed over with the call and is not freed here.
    msg_cback(h, label, cr, p);
  }
};

TEST_F(AvrcTest, ReceivedFramesByOpcodeAndLength) {
  // A frame starts with the command or response type, the subunit and the opcode: 0x30 unit info,
  // 0x31 subunit info, 0x00 vendor dependent and 0x7C pass through. Replies of type 12 answer the
  // command. Those of type 10 reject it and return the frame with nothing but the first byte
  // changed, as {0, 0x48, 0x55, 1} becomes {10, 0x48, 0x55, 1}.
  struct Case {
    const char* name;
    UINT8 control, cr;
    Bytes frame;
    Bytes reply;  // empty: none
    bool delivered;
  };
  const Case cases[] = {
      {"unit info answered",
       3,
       AVCT_CMD,
       {1, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {12, 0xFF, 0x30, 7, 0x48, 0x00, 0x19, 0x58},
       false},
      {"unit info, short command",
       3,
       AVCT_CMD,
       {1, 0xFF, 0x30},
       {12, 0xFF, 0x30, 7, 0x48, 0x00, 0x19, 0x58},
       false},
      {"subunit info answered",
       3,
       AVCT_CMD,
       {1, 0xFF, 0x31, 0x07, 0xFF, 0xFF, 0xFF, 0xFF},
       {12, 0xFF, 0x31, 0x07, 0x48, 0xFF, 0xFF, 0xFF},
       false},
      {"vendor of 5 bytes rejected",
       3,
       AVCT_CMD,
       {1, 0x48, 0x00, 0x00, 0x19},
       {10, 0x48, 0x00, 0x00, 0x19},
       false},
      {"pass through of 4 bytes rejected",
       3,
       AVCT_CMD,
       {0, 0x48, 0x7C, 0x44},
       {10, 0x48, 0x7C, 0x44},
       false},
      {"short pass-through response dropped", 3, AVCT_RSP, {9, 0x48, 0x7C, 0x44}, {}, false},
      {"unknown opcode rejected", 3, AVCT_CMD, {0, 0x48, 0x55, 1}, {10, 0x48, 0x55, 1}, false},
      {"response without the controller bit dropped",
       1,
       AVCT_RSP,
       {9, 0x48, 0x7C, 0x44, 0},
       {},
       false},
      {"command without the target bit dropped", 2, AVCT_CMD, {0, 0x48, 0x7C, 0x44, 0}, {}, false},
      {"two-byte frame dropped", 3, AVCT_CMD, {0, 0x48}, {}, false},
      {"pass through delivered", 3, AVCT_CMD, {0, 0x48, 0x7C, 0xC4, 0}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case afresh, because the control bits differ between cases and are fixed when
    // the connection is opened.
    AVRC_Init();
    avrc_cb.trace_level = 0;
    sent.clear();
    got.clear();
    const UINT8 h = Open(c.control);
    Receive(h, 5, c.cr, c.frame);
    if (c.reply.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].frame, c.reply);
      // The answer must carry the command's label, or the peer could not match the two.
      EXPECT_EQ(sent[0].label, 5);
      EXPECT_EQ(sent[0].cr, AVCT_RSP);
    }
    EXPECT_EQ(got.size(), c.delivered ? 1u : 0u);
  }
  // got is cleared at the start of each pass, so this looks at the last case alone. The delivered
  // pass through has to stay at the end of the table.
  ASSERT_EQ(got.size(), 1u);
  // The operation byte 0xC4 splits into the top bit, set for a release, and the operation 0x44 in
  // the lower seven bits. Its length byte is 0, which gives a null data pointer.
  EXPECT_EQ(got[0].msg.pass.op_id, 0x44);
  EXPECT_EQ(got[0].msg.pass.state, AVRC_STATE_RELEASE);
  EXPECT_EQ(got[0].msg.pass.p_pass_data, nullptr);
}

TEST_F(AvrcTest, DeclaredLengthsGiveWayToTheFrame) {
  const UINT8 h = Open(3);
  // Pass through declaring 5 data bytes but carrying 2.
  Receive(h, 1, AVCT_CMD, {0, 0x48, 0x7C, 0x7E, 5, 0xAA, 0xBB});
  // Vendor dependent with 2 data bytes; subunit response with 2 entries.
  Receive(h, 2, AVCT_CMD, {1, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x11});
  // In 0x27 the page, 2, stands in the upper nibble. Entries hold the subunit type in their upper
  // five bits: 0x48 is type 9, the panel, and 0x20 is type 4. 0xFF marks an unused entry, so the
  // third type stays 0.
  Receive(h, 3, AVCT_RSP, {12, 0xFF, 0x31, 0x27, 0x48, 0x20, 0xFF, 0x00});
  ASSERT_EQ(got.size(), 3u);
  // The length is cut from the declared 5 to the 2 bytes that arrived, so a reader of the message
  // stays inside the frame.
  EXPECT_EQ(got[0].msg.pass.pass_len, 2);
  EXPECT_EQ(got[0].data, (Bytes{0xAA, 0xBB}));
  // The three bytes 0x00, 0x19, 0x58 are read with the most significant first, and the vendor data
  // begins right after them.
  EXPECT_EQ(got[1].msg.vendor.company_id, 0x001958u);
  EXPECT_EQ(got[1].data, (Bytes{0x10, 0x11}));
  EXPECT_EQ(got[2].msg.sub.page, 2);
  EXPECT_TRUE(got[2].msg.sub.panel);
  EXPECT_EQ(got[2].msg.sub.subunit_type[1], 4);
  EXPECT_EQ(got[2].msg.sub.subunit_type[2], 0);
  // A browsing PDU is no AV/C frame: neither delivered nor answered.
  Receive(h, 5, AVCT_CMD, {0x70, 0x00, 0x02, 0x00, 0x01}, AVCT_DATA_BROWSE);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_TRUE(sent.empty());
  // A response with the invalid-PID bit closes the connection.
  Receive(h, 4, AVCT_REJ, {9, 0x48, 0x7C, 0x44, 0});
  EXPECT_EQ(removed, (std::vector<UINT8>{h}));
}

TEST_F(AvrcTest, OutgoingFrames) {
  const UINT8 h = Open(3);
  // Zeroed, so the first two commands have no data and end in a length byte of 0.
  tAVRC_MSG_PASS pass{};
  pass.op_id = 0x44;
  pass.state = AVRC_STATE_PRESS;
  EXPECT_EQ(AVRC_PassCmd(h, 1, &pass), AVRC_SUCCESS);
  pass.state = AVRC_STATE_RELEASE;
  EXPECT_EQ(AVRC_PassCmd(h, 2, &pass), AVRC_SUCCESS);
  UINT8 vu[] = {0xDE, 0xAD};
  pass.op_id = AVRC_ID_VENDOR;
  pass.state = AVRC_STATE_PRESS;
  pass.p_pass_data = vu;
  pass.pass_len = 2;
  // The response takes its type from the caller; 9 shows up as the first byte of the third frame.
  pass.hdr.ctype = 9;
  EXPECT_EQ(AVRC_PassRsp(h, 3, &pass), AVRC_SUCCESS);
  EXPECT_EQ(AVRC_UnitCmd(h, 4), AVRC_SUCCESS);
  EXPECT_EQ(AVRC_SubCmd(h, 5, 1), AVRC_SUCCESS);
  tAVRC_MSG_VENDOR v{};
  v.hdr.ctype = AVRC_CMD_STATUS;
  v.hdr.subunit_type = AVRC_SUB_PANEL;
  v.company_id = 0x001958;
  v.p_vendor_data = vu;
  v.vendor_len = 2;
  EXPECT_EQ(AVRC_VendorCmd(h, 6, &v), AVRC_SUCCESS);
  // Press and release differ only in the top bit, 0x44 against 0xC4. The vendor operation 0x7E is
  // followed by its length and two bytes. In the subunit command, page 1 goes into the upper
  // nibble, giving 0x17. The vendor command has no length byte; its data simply runs to the end of
  // the frame.
  const std::vector<Bytes> want = {
      {0, 0x48, 0x7C, 0x44, 0},
      {0, 0x48, 0x7C, 0xC4, 0},
      {9, 0x48, 0x7C, 0x7E, 2, 0xDE, 0xAD},
      {1, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {1, 0xFF, 0x31, 0x17, 0xFF, 0xFF, 0xFF, 0xFF},
      {1, 0x48, 0x00, 0x00, 0x19, 0x58, 0xDE, 0xAD},
  };
  ASSERT_EQ(sent.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(sent[i].frame, want[i]) << i;
    // The third frame comes from AVRC_PassRsp; the other five are commands.
    EXPECT_EQ(sent[i].cr, i == 2 ? AVCT_RSP : AVCT_CMD) << i;
  }
  // One byte over the limit is refused, as is a null message, and the count at the end shows that
  // neither put a frame on the wire.
  v.vendor_len = AVRC_MAX_VENDOR_DATA + 1;
  EXPECT_EQ(AVRC_VendorCmd(h, 7, &v), AVRC_NO_RESOURCES);
  EXPECT_EQ(AVRC_PassCmd(h, 7, nullptr), AVRC_NO_RESOURCES);
  EXPECT_EQ(sent.size(), want.size());
}

void FindDone(UINT16) {}

std::vector<UINT8> ctrl_events;
void CtrlCback(UINT8, UINT8 event, UINT16, BD_ADDR) {
  ctrl_events.push_back(event);
}

TEST_F(AvrcTest, OpenOnAnOpenLinkIsReported) {
  // As initiator, this connection gets the connect event from the fake inside AVCT_CreateConn,
  // while AVRC_Open is still running. The open event must reach the caller even so.
  tAVRC_CONN_CB cc = {CtrlCback, MsgCback, 0, AVRC_CONN_INT, AVRC_CT_CONTROL};
  UINT8 h = 0xFF;
  // SetUp does not clear this list, so the test does it itself.
  ctrl_events.clear();
  EXPECT_EQ(AVRC_Open(&h, &cc, kPeer), AVRC_SUCCESS);
  EXPECT_EQ(ctrl_events, (std::vector<UINT8>{AVRC_OPEN_IND_EVT}));
}

TEST_F(AvrcTest, RecordAndSearchRules) {
  // A service class other than the remote control ones is refused before anything is added to the
  // record, as the untouched count shows.
  EXPECT_EQ(AVRC_AddRecord(0x1111, "x", "y", 1, 0x10001), AVRC_BAD_PARAM);
  EXPECT_EQ(sdp_adds, 0);
  EXPECT_EQ(AVRC_AddRecord(UUID_SERVCLASS_AV_REM_CTRL_TARGET, "x", "y", 1, 0x10001), AVRC_SUCCESS);
  EXPECT_GT(sdp_adds, 0);
  // Aligned because the bytes are used as a discovery database structure through the cast below.
  alignas(8) UINT8 db[256];
  tAVRC_SDP_REQ req = {sizeof(db), (tSDP_DISC_DB*)db, 0, nullptr};
  EXPECT_EQ(AVRC_FindService(UUID_SERVCLASS_AV_REMOTE_CONTROL, kPeer, &req, FindDone),
            AVRC_SUCCESS);
  // The request came with no attribute list and a count of 0, so the default list of six was
  // filled in.
  EXPECT_EQ(req.num_attr, 6);
  // The fake search accepts the request but never calls FindDone. The first search is therefore
  // still running, and a second one has to be refused.
  EXPECT_EQ(AVRC_FindService(UUID_SERVCLASS_AV_REMOTE_CONTROL, kPeer, &req, FindDone), AVRC_BUSY);
}

}  // namespace

// ---- Fake AVCTP ----
tAVCT_RESULT AVCT_CreateConn(UINT8* p_handle, const tAVCT_CONN_PARAMS* p_cc, BD_ADDR addr) {
  // Kept before the connect event is raised below, so that Receive works from the moment the
  // connection exists.
  msg_cback = p_cc->p_msg_cback;
  *p_handle = 1;
  // An initiator bound to a link that is already open hears of it at once.
  if (p_cc->role == AVCT_INT) p_cc->p_ctrl_cback(1, AVCT_CONNECT_CFM_EVT, 0, addr);
  return AVCT_SUCCESS;
}
tAVCT_RESULT AVCT_RemoveConn(UINT8 handle) {
  removed.push_back(handle);
  return AVCT_SUCCESS;
}
tAVCT_RESULT AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p) {
  // AVCTP and the layers below write their headers in front of the frame, so the message must
  // leave at least 15 bytes there, the same 12 + 3 that Receive uses.
  EXPECT_GE(p->offset, 15);
  const UINT8* d = (const UINT8*)(p + 1) + p->offset;
  // The frame is copied because the buffer belongs to this call and is freed on the next line.
  sent.push_back({handle, label, cr, Bytes(d, d + p->len)});
  GKI_freebuf(p);
  return AVCT_SUCCESS;
}

// ---- Fake SDP ----
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, const UINT16*) {
  // The running count doubles as the result: it is nonzero after the increment and so reads as
  // success, while a test can still see whether anything was added.
  return ++sdp_adds;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16, const tSDP_PROTO_ELEMENT*) {
  return ++sdp_adds;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16, UINT16) {
  return ++sdp_adds;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, const UINT8*) {
  return ++sdp_adds;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, const UINT16*) {
  return ++sdp_adds;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE*, UINT16,
                            const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK*) {
  // Reports the search as started and leaves it so; the completion callback is not called.
  return TRUE;
}
