// The SIM access server module, its application and the simulated card,
// over the real SIM access protocol on a faked RFCOMM port: a client
// connects and sends requests as bytes, the answers are checked as bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <vector>

#include "btapp_sc.h"
#include "bta_sys_api.h"
#include "gki_int.h"
#include "kst_if_api.h"
#include "port_api.h"
#include "sap_int.h"

using Bytes = std::vector<UINT8>;
extern std::deque<Bytes> rx;
extern std::vector<Bytes> tx;
extern tPORT_EVENT_CBACK* port_cb;

namespace {
std::deque<BT_HDR*> msgs;
std::vector<UINT16> sent;
}  // namespace

void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_sendmsg(void* p) {
  msgs.push_back((BT_HDR*)p);
}
void bta_sys_add_uuid(UINT16) {}
void bta_sys_remove_uuid(UINT16) {}
UINT8 BTM_AllocateSCN(void) {
  return 9;
}
BOOLEAN BTM_FreeSCN(UINT8) {
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8) {
  return 1;
}
UINT32 SDP_CreateRecord(void) {
  return 0x10001;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  return TRUE;
}
int KST_IF_ServerInit(void) {
  return 0;
}
int KST_IF_RegisterSubSystem(int* h, UINT8 sub, tKSTIF_DATA_CBACK*, tKSTIF_CTRL_CBACK*) {
  *h = sub;
  return 0;
}
int KST_IF_CtrlSend(int, UINT8, UINT16 id, const UINT8*, UINT16) {
  sent.push_back(id);
  return 0;
}

namespace {

void Pump() {
  for (int guard = 0; guard < 1000; guard++) {
    // Port events go to the stack task's mailbox, the module's to the queue.
    GKI_disable();
    tGKI_BUF_HEADER* h = gki_cb.mbox_first[BTU_TASK][TASK_MBOX_0];
    BT_HDR* p = nullptr;
    if (h) {
      gki_cb.mbox_first[BTU_TASK][TASK_MBOX_0] = h->p_next;
      h->p_next = nullptr;
      h->status = BUF_STATUS_UNLINKED;
      p = (BT_HDR*)((UINT8*)h + BUFFER_HDR_SIZE);
    }
    GKI_enable();
    if (p) {
      sap_proc_btu_event(p);
      GKI_freebuf(p);
      continue;
    }
    if (msgs.empty()) return;
    p = msgs.front();
    msgs.pop_front();
    if (bta_sc_hdl_event(p)) GKI_freebuf(p);
  }
}

void Client(const Bytes& m) {
  rx.push_back(m);
  port_cb(PORT_EVT_RX_DATA, 3);
  Pump();
}

Bytes Connect(UINT16 max) {
  return {SAP_CONNECT_REQ,   1,          0, 0, SAP_PARAM_MAX_MSG_SIZE, 0, 0, 2,
          (UINT8)(max >> 8), (UINT8)max, 0, 0};
}
Bytes Req(UINT8 id) {
  return {id, 0, 0, 0};
}
Bytes Apdu(UINT8 cls, UINT8 ins) {
  return {SAP_TRANSFER_APDU_REQ, 1, 0, 0, SAP_PARAM_COMMAND_APDU, 0, 0, 4, cls, ins, 0, 0};
}
// Message id and the first fixed parameter's value byte of an answer.
std::pair<UINT8, UINT8> Answer(const Bytes& m) {
  return {m[0], m.size() >= 9 ? m[8] : 0xFF};
}

class ScTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    gki_cb.task_state[BTU_TASK] = TASK_READY;
    rx.clear();
    tx.clear();
    msgs.clear();
    sent.clear();
    SAP_Init();
    memset(&btapp_sc_cb, 0, sizeof(btapp_sc_cb));
    btapp_sc_init();
    btapp_sc_on_rx_ctrl(0, KSTIF_SAPS_ENABLE, nullptr, 0);
    Pump();
    ASSERT_EQ(sent, (std::vector<UINT16>{KSTIF_SAPS_ENABLE_EVT}));
    port_cb(PORT_EVT_CONNECTED, 3);
    Pump();
  }
  void TearDown() override {
    btapp_sc_on_rx_ctrl(0, KSTIF_SAPS_DISABLE, nullptr, 0);
    Pump();
    sap_util_reset_parser(&sap_cb.parser);
    gki_cb.task_state[BTU_TASK] = TASK_DEAD;
    GKI_shutdown();
  }
  void Connected() {
    Client(Connect(300));
    tx.clear();
  }
};

TEST_F(ScTest, ConnectChecksTheMessageSize) {
  Client(Connect(20));
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(tx[0], (Bytes{SAP_CONNECT_RESP,
                          2,
                          0,
                          0,
                          SAP_PARAM_CONNECTION_STATUS,
                          0,
                          0,
                          1,
                          3,
                          0,
                          0,
                          0,
                          SAP_PARAM_MAX_MSG_SIZE,
                          0,
                          0,
                          2,
                          0,
                          32,
                          0,
                          0}));
  tx.clear();
  Client(Connect(400));
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(Answer(tx[0]), std::make_pair((UINT8)SAP_CONNECT_RESP, (UINT8)2));
  EXPECT_EQ(tx[0][17], 0x2C);  // 300
  tx.clear();
  Client(Connect(300));
  ASSERT_EQ(tx.size(), 2u);
  EXPECT_EQ(Answer(tx[0]), std::make_pair((UINT8)SAP_CONNECT_RESP, (UINT8)0));
  EXPECT_EQ(Answer(tx[1]), std::make_pair((UINT8)SAP_STATUS_IND, (UINT8)BTA_SC_CARD_RESET));
  EXPECT_EQ(sent.back(), KSTIF_SAPS_OPEN_EVT);
}

TEST_F(ScTest, TheSimulatedCardAnswers) {
  Connected();
  struct Step {
    Bytes req;
    UINT8 id, value;
  } steps[] = {
      {Apdu(0xA0, 0xA4), SAP_TRANSFER_APDU_RESP, 6},  // SELECT: data not available
      {Apdu(0x00, 0xA4), SAP_TRANSFER_APDU_RESP, 1},  // not a GSM class
      {Apdu(0xA0, 0x77), SAP_TRANSFER_APDU_RESP, 1},  // unknown instruction
      {Req(SAP_TRANSFER_CARD_READER_STATUS_REQ), SAP_TRANSFER_CARD_READER_STATUS_RESP, 0},
      {Req(SAP_TRANSFER_ATR_REQ), SAP_TRANSFER_ATR_RESP, 0},
      {Req(SAP_POWER_SIM_OFF_REQ), SAP_POWER_SIM_OFF_RESP, 0},
      {Req(SAP_TRANSFER_ATR_REQ), SAP_TRANSFER_ATR_RESP, 3},  // card already off
      {Req(SAP_POWER_SIM_ON_REQ), SAP_POWER_SIM_ON_RESP, 0},
      {Req(SAP_RESET_SIM_REQ), SAP_RESET_SIM_RESP, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.req[0]);
    tx.clear();
    Client(s.req);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(Answer(tx[0]), std::make_pair(s.id, s.value));
    if (s.id == SAP_TRANSFER_CARD_READER_STATUS_RESP) {
      EXPECT_EQ(tx[0][16], 0xC3);
    }
    if (s.id == SAP_TRANSFER_ATR_RESP && s.value == 0) {
      EXPECT_EQ(Bytes(tx[0].begin() + 16, tx[0].begin() + 21),
                (Bytes{0x01, 0x03, 0x3F, 0x00, 0xC0}));
    }
  }
  // A removed card: a reset is refused with "card removed".
  const UINT8 removed[] = {3, 0};
  btapp_sc_on_rx_ctrl(0, KSTIF_SAPS_CARD_STATUS, removed, 2);
  Pump();
  EXPECT_EQ(Answer(tx.back()), std::make_pair((UINT8)SAP_STATUS_IND, (UINT8)BTA_SC_CARD_REMOVED));
  tx.clear();
  Client(Req(SAP_RESET_SIM_REQ));
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(Answer(tx[0]), std::make_pair((UINT8)SAP_RESET_SIM_RESP, (UINT8)4));
}

}  // namespace
