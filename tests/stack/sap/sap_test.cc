// The SIM access protocol over a faked RFCOMM port: the message parser on
// a table of inputs, and the server's sub-states driven by a client's
// messages and the user's responses.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <vector>

#include "btm_api.h"
#include "gki_int.h"
#include "port_api.h"
#include "sap_int.h"
#include "sdp_api.h"

using Bytes = std::vector<UINT8>;

// The faked port and stack (sap_fakes.cc).
extern std::deque<Bytes> rx;
// One entry per message sent, since the tests compare whole entries and take byte 0 as the message
// id.
extern std::vector<Bytes> tx;
extern tPORT_EVENT_CBACK* port_cb;
extern bool timer_on;

namespace {
// One callback call, copied so that it can be checked after the message buffer is gone. The field
// max is set only for a connect request, apdu only for an APDU request that carries a buffer.
struct UserEvt {
  UINT8 evt;
  UINT16 max = 0;
  Bytes apdu;
};
std::vector<UserEvt> user;
}  // namespace

namespace {

// The server's user callback. What p points to depends on the event: a UINT16 for a connect
// request, a BT_HDR buffer for an APDU request. Other events are recorded without touching p.
void User(UINT8 evt, void* p) {
  UserEvt e{evt, 0, {}};
  if (evt == SAP_EVT_CONNECT_REQ) e.max = *(UINT16*)p;
  if (evt == SAP_EVT_TRANSFER_APDU_REQ && p) {
    BT_HDR* b = (BT_HDR*)p;
    e.apdu.assign((UINT8*)(b + 1) + b->offset, (UINT8*)(b + 1) + b->offset + b->len);
    // The APDU buffer belongs to the callback once delivered, so it is freed here, after its bytes
    // were copied from behind the header and offset.
    GKI_freebuf(b);
  }
  user.push_back(e);
}

// Builds a request with one parameter: a 4-byte message header, a 4-byte parameter header with a
// big-endian length, then the value padded to a multiple of four. The length leaves the padding
// out: Apdu(5) says 5 but is 8 + 5 + 3 = 16 bytes long.
Bytes Apdu(size_t n) {
  Bytes m = {SAP_TRANSFER_APDU_REQ, 1, 0, 0, SAP_PARAM_COMMAND_APDU, 0, (UINT8)(n >> 8), (UINT8)n};
  for (size_t i = 0; i < n; i++) m.push_back((UINT8)i);
  while (m.size() % 4) m.push_back(0);
  return m;
}
// The value is 0x012C = 300, two bytes long and followed by two bytes of padding.
const Bytes kConnectReq = {0, 1, 0, 0, SAP_PARAM_MAX_MSG_SIZE, 0, 0, 2, 0x01, 0x2C, 0, 0};

// The defaults stay in place when no message was completed, so a value_len of 0 is also what error
// cases expect.
struct Parsed {
  UINT8 result;
  UINT8 msg_id = 0xFF;
  UINT16 value_len = 0;
};
// Feeds the reads to one parser in turn, as a message may arrive in pieces, and keeps the result
// of the last read only. For a completed message it notes the length of an APDU or ATR value,
// which the parser keeps in a BT_HDR buffer, and then frees the message.
Parsed Parse(const std::vector<Bytes>& reads) {
  tSAP_PARSER p{};
  Parsed out{SAP_PARSE_MORE};
  for (const Bytes& r : reads) {
    UINT16 used;
    out.result = sap_util_parse_msg(&p, r.data(), (UINT16)r.size(), &used);
  }
  // An INVALID message was still read to its end, so like an OK one it has parameters to look at
  // and to free.
  if (out.result == SAP_PARSE_OK || out.result == SAP_PARSE_INVALID) {
    out.msg_id = p.msg.msg_id;
    for (UINT8 i = 0; i < p.msg.num_params; i++)
      if (p.msg.params[i].id >= SAP_PARAM_COMMAND_APDU && p.msg.params[i].id <= SAP_PARAM_ATR &&
          p.msg.params[i].value)
        out.value_len = ((BT_HDR*)(uintptr_t)p.msg.params[i].value)->len;
    sap_util_free_msg(&p.msg);
  }
  // Runs for every result, including MORE, where the parser is still in the middle of a message.
  sap_util_reset_parser(&p);
  return out;
}

// Starts a server for each test and plays the tasks around it: Port carries an event through the
// mailbox by hand, and Client puts a message in the fake port before raising the event for it.
class SapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    // The stack task's mailbox takes the port events; the test reads it.
    gki_cb.task_state[BTU_TASK] = TASK_READY;
    rx.clear();
    tx.clear();
    user.clear();
    timer_on = false;
    SAP_Init();
    tSAP_SERVER_PARAMS prm = {User, 300, 8, 0x36, "SIM Access"};
    ASSERT_EQ(SAP_StartServer(&prm), 0);
    // A second start while the server runs must be refused with 2 and leave the first one working,
    // as the tests go on to use it.
    ASSERT_EQ(SAP_StartServer(&prm), 2);
  }
  void TearDown() override {
    // Parameter values sit in GKI buffers, so the parser lets go of them before GKI itself is shut
    // down.
    sap_util_reset_parser(&sap_cb.parser);
    gki_cb.task_state[BTU_TASK] = TASK_DEAD;
    GKI_shutdown();
  }
  // Raises a port event and runs the server's handler on the message that results. No stack task
  // runs here, so without the second half the event would stay in the mailbox unhandled.
  void Port(UINT32 events) {
    port_cb(events, 3);
    // The port event reached the stack task's mailbox: hand it on.
    BT_HDR* p = nullptr;
    GKI_disable();
    tGKI_BUF_HEADER* h = gki_cb.mbox_first[BTU_TASK][TASK_MBOX_0];
    if (h) {
      gki_cb.mbox_first[BTU_TASK][TASK_MBOX_0] = h->p_next;
      h->p_next = nullptr;
      h->status = BUF_STATUS_UNLINKED;
      // The mailbox links buffer headers; the message starts BUFFER_HDR_SIZE bytes behind its
      // header.
      p = (BT_HDR*)((UINT8*)h + BUFFER_HDR_SIZE);
    }
    GKI_enable();
    if (!p) {
      ADD_FAILURE() << "no port event message";
      return;
    }
    sap_proc_btu_event(p);
    GKI_freebuf(p);
  }
  void Client(const Bytes& m) {
    rx.push_back(m);
    Port(PORT_EVT_RX_DATA);
  }
  // Gives the id of the newest message, or 0xFF when nothing was sent.
  UINT8 LastTx() { return tx.empty() ? 0xFF : tx.back()[0]; }
  // Goes from the open port to the user's connect answer. Status 0 is a plain OK and 4 an OK with
  // a call going on; both lead to the active sub-state.
  void Connect(UINT8 status) {
    Port(PORT_EVT_CONNECTED);
    Client(kConnectReq);
    SAP_ConnectRsp(status, 300, 1);
  }
};

TEST(SapParser, Messages) {
  Bytes atr_resp_bad = {
      SAP_TRANSFER_ATR_RESP, 1, 0, 0, SAP_PARAM_RESULT_CODE, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes three = {0, 3, 0, 0};
  Bytes id9 = {0, 1, 0, 0, 9, 0, 0, 1, 0, 0, 0, 0};
  Bytes disc_with_param = {
      SAP_DISCONNECT_REQ, 1, 0, 0, SAP_PARAM_STATUS_CHANGE, 0, 0, 1, 1, 0, 0, 0};
  // Only the headers are given: the length 0xFFFF must be refused as soon as it is read, not when
  // its value arrives.
  Bytes huge = {SAP_TRANSFER_APDU_REQ, 1, 0, 0, SAP_PARAM_COMMAND_APDU, 0, 0xFF, 0xFF};
  Bytes above_pools = {SAP_TRANSFER_APDU_REQ, 1, 0, 0, SAP_PARAM_COMMAND_APDU, 0, 0xC0, 0x00};
  // The cut after five bytes falls inside the parameter header, one byte past the message header,
  // so the parser must keep a partial header between reads.
  Bytes split_a(kConnectReq.begin(), kConnectReq.begin() + 5);
  Bytes split_b(kConnectReq.begin() + 5, kConnectReq.end());
  struct Case {
    const char* what;
    std::vector<Bytes> reads;
    UINT8 result;
    UINT16 value_len;
  } cases[] = {
      {"connect", {kConnectReq}, SAP_PARSE_OK, 0},
      {"connect in two reads", {split_a, split_b}, SAP_PARSE_OK, 0},
      {"first read only", {split_a}, SAP_PARSE_MORE, 0},
      {"power off", {{SAP_POWER_SIM_OFF_REQ, 0, 0, 0}}, SAP_PARSE_OK, 0},
      {"three parameters", {three}, SAP_PARSE_ERROR, 0},
      {"parameter id 9", {id9}, SAP_PARSE_ERROR, 0},
      {"ResultCode of 5 bytes", {atr_resp_bad}, SAP_PARSE_ERROR, 0},
      {"APDU of 290 bytes", {Apdu(290)}, SAP_PARSE_OK, 290},
      {"APDU of 4 bytes", {Apdu(4)}, SAP_PARSE_OK, 4},
      {"APDU of 3 bytes", {Apdu(3)}, SAP_PARSE_INVALID, 3},
      {"APDU without its value", {Apdu(0)}, SAP_PARSE_INVALID, 0},
      {"disconnect with a parameter", {disc_with_param}, SAP_PARSE_INVALID, 0},
      {"value too large for a buffer", {huge}, SAP_PARSE_ERROR, 0},
      {"value above the largest pool", {above_pools}, SAP_PARSE_ERROR, 0},
  };
  // One GKI serves the whole table, so the exception count checked in the loop adds up over the
  // cases.
  GKI_init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p = Parse(c.reads);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.value_len, c.value_len);
    // A peer's length is refused before the allocator complains at length.
    EXPECT_EQ(gki_cb.exception_count.load(), 0u);
  }
  GKI_shutdown();
}

TEST_F(SapTest, ConnectThenStatusAndApdus) {
  Port(PORT_EVT_CONNECTED);
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].evt, SAP_EVT_RFC_OPEN);
  // Only connect and disconnect while negotiating: others are answered.
  Client({SAP_TRANSFER_ATR_REQ, 0, 0, 0});
  EXPECT_EQ(LastTx(), SAP_TRANSFER_ATR_RESP);
  EXPECT_EQ(tx.back(), (Bytes{SAP_TRANSFER_ATR_RESP, 1, 0, 0, SAP_PARAM_RESULT_CODE, 0, 0, 1,
                              SAP_RESULT_ERROR, 0, 0, 0}));
  Client(kConnectReq);
  EXPECT_EQ(user.back().evt, SAP_EVT_CONNECT_REQ);
  EXPECT_EQ(user.back().max, 300);
  tx.clear();
  SAP_ConnectRsp(0, 300, 1);
  // A plain OK sends two messages in this order: the connect answer, then a status indication.
  ASSERT_EQ(tx.size(), 2u);
  EXPECT_EQ(tx[0],
            (Bytes{SAP_CONNECT_RESP, 1, 0, 0, SAP_PARAM_CONNECTION_STATUS, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(tx[1], (Bytes{SAP_STATUS_IND, 1, 0, 0, SAP_PARAM_STATUS_CHANGE, 0, 0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(sap_cb.sub_state, SAP_SUB_ACTIVE);

  // An APDU reaches the user; its answer carries the result and the bytes.
  Client(Apdu(5));
  EXPECT_EQ(user.back().evt, SAP_EVT_TRANSFER_APDU_REQ);
  EXPECT_EQ(user.back().apdu, (Bytes{0, 1, 2, 3, 4}));
  // BUSY means that the user owes an answer; it is what makes the next request be answered by the
  // server itself.
  EXPECT_EQ(sap_cb.state, SAP_ST_BUSY);
  // A second request while one is pending is answered at once...
  tx.clear();
  Client({SAP_TRANSFER_ATR_REQ, 0, 0, 0});
  EXPECT_EQ(LastTx(), SAP_TRANSFER_ATR_RESP);
  EXPECT_EQ(sap_cb.state, SAP_ST_BUSY) << "the user still owes the APDU answer";
  // ...except power-off, which reaches the user.
  Client({SAP_POWER_SIM_OFF_REQ, 0, 0, 0});
  EXPECT_EQ(user.back().evt, SAP_EVT_POWER_SIM_OFF_REQ);
  // The two bytes go behind the header and offset. The test sets no length, so the 2 expected in
  // the answer comes from the size asked for here.
  BT_HDR* r = SAP_GetMsgBuf(2);
  memcpy((UINT8*)(r + 1) + r->offset, "\x90\x00", 2);
  tx.clear();
  // The buffer is handed over with the call; the test neither frees nor uses it afterwards.
  SAP_TransferApduRsp(0, r);
  ASSERT_EQ(tx.size(), 1u);
  // Two parameters make 4 + 8 + 8 = 20 bytes, each value padded to four on its own: one result
  // byte with three zeros, two APDU bytes with two.
  EXPECT_EQ(tx[0], (Bytes{SAP_TRANSFER_APDU_RESP,
                          2,
                          0,
                          0,
                          SAP_PARAM_RESULT_CODE,
                          0,
                          0,
                          1,
                          0,
                          0,
                          0,
                          0,
                          SAP_PARAM_RESPONSE_APDU,
                          0,
                          0,
                          2,
                          0x90,
                          0x00,
                          0,
                          0}));
  // The APDU answer alone ends BUSY, although the power-off request was delivered too and is still
  // unanswered.
  EXPECT_EQ(sap_cb.state, SAP_ST_IDLE);

  // A malformed message is answered with ERROR_RESP.
  tx.clear();
  Client({0, 3, 0, 0});
  EXPECT_EQ(tx, (std::vector<Bytes>{{SAP_ERROR_RESP, 0, 0, 0}}));
}

TEST_F(SapTest, RefusedWhileNegotiatingKeepsAPendingRequest) {
  Port(PORT_EVT_CONNECTED);
  Client(kConnectReq);  // pending: the user owes CONNECT_RESP
  ASSERT_EQ(sap_cb.state, SAP_ST_BUSY);
  // The server refuses this by itself. If that answer also cleared BUSY, the user's later connect
  // answer would no longer match a pending request.
  Client({SAP_RESET_SIM_REQ, 0, 0, 0});
  EXPECT_EQ(LastTx(), SAP_RESET_SIM_RESP);
  EXPECT_EQ(sap_cb.state, SAP_ST_BUSY);
  tx.clear();
  SAP_ConnectRsp(0, 300, 1);
  EXPECT_EQ(tx.size(), 2u) << "the connect answer still goes out";
}

TEST_F(SapTest, StatusOnlyAfterAPlainOk) {
  Connect(4);  // OK, ongoing call
  // The last message is the connect answer itself, so no status indication followed it as it does
  // after status 0.
  EXPECT_EQ(LastTx(), SAP_CONNECT_RESP);
  EXPECT_EQ(sap_cb.sub_state, SAP_SUB_ACTIVE);
}

TEST_F(SapTest, DisconnectStartsTheTimerAndItClosesTheLink) {
  Connect(0);
  Client({SAP_DISCONNECT_REQ, 0, 0, 0});
  EXPECT_EQ(user.back().evt, SAP_EVT_DISCONNECT_REQ);
  SAP_DisconnectRsp();
  EXPECT_EQ(LastTx(), SAP_DISCONNECT_RESP);
  EXPECT_EQ(sap_cb.sub_state, SAP_SUB_DISCONNECTING);
  EXPECT_TRUE(timer_on);
  // Two calls follow but only one more message may appear: the indication goes out, the response
  // is dropped.
  size_t n = tx.size();
  SAP_StatusInd(2);  // nothing more to a leaving client... indications still go
  SAP_PowerSimOnRsp(0);
  EXPECT_EQ(tx.size(), n + 1) << "no response in the disconnecting sub-state";
  // The link ends here by a port event. The timer must be stopped with it, or it would run on for
  // a connection that is gone.
  Port(PORT_EVT_CONNECT_ERROR);
  EXPECT_EQ(user.back().evt, SAP_EVT_RFC_CLOSE);
  EXPECT_FALSE(timer_on);
  EXPECT_EQ(sap_cb.state, SAP_ST_NOT_CONN);
}

}  // namespace
