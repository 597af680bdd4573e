// The data gateway's state machine against faked RFCOMM, SDP, dial-up layer
// and call-outs.
#include <gtest/gtest.h>
#include <string.h>

#include "bta_dg_int.h"
#include "dg_fakes.h"
#include "dun_api.h"

namespace {

using dgfake::st;
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

std::vector<std::string> events;
void AppCback(tBTA_DG_EVT e, tBTA_DG* p) {
  switch (e) {
    case BTA_DG_ENABLE_EVT:
      events.push_back("enable");
      break;
    case BTA_DG_LISTEN_EVT:
      events.push_back("listen " + std::to_string(p->listen.handle));
      break;
    case BTA_DG_OPENING_EVT:
      events.push_back("opening " + std::to_string(p->opening.handle));
      break;
    case BTA_DG_OPEN_EVT:
      events.push_back("open " + std::to_string(p->open.handle));
      break;
    case BTA_DG_CLOSE_EVT:
      events.push_back("close " + std::to_string(p->close.handle));
      break;
  }
}

class DgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    dgfake::Reset();
    events.clear();
    BTA_DgEnable(AppCback);
    dgfake::Run();
  }
  void TearDown() override {
    dgfake::FreeAll();
    for (auto& s : bta_dg_cb.scb) bta_dg_scb_dealloc(&s);
    GKI_shutdown();
  }
  void PortEvent(UINT16 port, UINT32 code) {
    auto* p = (tBTA_DG_RFC_PORT*)GKI_getbuf(sizeof(tBTA_DG_RFC_PORT));
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DG_RFC_PORT_EVT;
    p->hdr.layer_specific = port;
    p->code = code;
    bta_sys_sendmsg(p);
    dgfake::Run();
  }
  void SdpDone(UINT16 status) {
    ASSERT_NE(st->sdp_cb, nullptr);
    st->sdp_cb(status);
    dgfake::Run();
  }
};

TEST_F(DgTest, ServersOfOneNameShareTheRecordUntilTheLastShutsDown) {
  BTA_DgListen(BTA_SPP_SERVICE_ID, 0x36, "Serial Port", 0);
  BTA_DgListen(BTA_SPP_SERVICE_ID, 0x36, "Serial Port", 1);
  BTA_DgListen(BTA_SPP_SERVICE_ID, 0x36, "Serial Port Two", 2);
  dgfake::Run();
  EXPECT_EQ(events, (std::vector<std::string>{"enable", "listen 1", "listen 2", "listen 3"}));
  EXPECT_EQ(st->sdp_records, 2);
  EXPECT_EQ(dgfake::Count("DUN_Listen 1101 scn 1 mtu 1670 sec 36"), 2);
  EXPECT_EQ(dgfake::Count("DUN_Listen 1101 scn 2"), 1);
  EXPECT_EQ(dgfake::Count("PORT_SetEventMask 1 30d1d"), 1);

  BTA_DgShutdown(1);
  dgfake::Run();
  EXPECT_FALSE(dgfake::Has("SDP_DeleteRecord"));
  EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
  BTA_DgShutdown(2);
  dgfake::Run();
  EXPECT_EQ(dgfake::Count("SDP_DeleteRecord 10000"), 1);
  EXPECT_TRUE(dgfake::Has("BTM_FreeSCN 1"));
  EXPECT_TRUE(dgfake::Has("BTM_SecClrService 1"));
  EXPECT_TRUE(dgfake::Has("remove_uuid 1101"));
}

TEST_F(DgTest, FailedListenIsReportedClosedAndFreesItsBlock) {
  st->dun_listen_result = DUN_FAIL;
  BTA_DgListen(BTA_DUN_SERVICE_ID, 0x37, "Dial-up Networking", 5);
  dgfake::Run();
  EXPECT_EQ(events, (std::vector<std::string>{"enable", "close 1"}));
  EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
  EXPECT_EQ(st->sdp_records, 0);
  EXPECT_TRUE(dgfake::Has("BTM_FreeSCN 1"));
}

// The required name is compared whole; a terminating NUL the peer counted
// in the attribute does not matter; records without RFCOMM are skipped.
TEST_F(DgTest, ClientOpenNeedsARecordWithTheWholeRequiredName) {
  struct Case {
    std::vector<dgfake::Record> recs;
    const char* want;
    int scn;  // 0: no connection
  } cases[] = {
      {{{3, std::string("Serial Port\0", 12)}}, "Serial", 0},
      {{{3, "Ser"}}, "Serial", 0},
      {{{3, std::string("Serial\0", 7)}}, "Serial", 3},
      {{{4, "Serial"}}, "Serial", 4},
      {{{2, "Serial", false}, {5, "Serial"}}, "Serial", 5},
      {{{6, "x", true, false}, {7, "Serial"}}, "Serial", 7},
      {{{8, "anything"}}, "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want + std::string(" scn ") + std::to_string(c.scn));
    st->calls.clear();
    events.clear();
    st->peer_records = c.recs;
    BTA_DgOpen(kPeer, BTA_SPP_SERVICE_ID, 0x36, c.want, 1);
    dgfake::Run();
    ASSERT_EQ(events, (std::vector<std::string>{"opening 1"}));
    SdpDone(SDP_SUCCESS);
    if (c.scn) {
      EXPECT_EQ(dgfake::Count("DUN_Connect 1101 scn " + std::to_string(c.scn)), 1);
      BTA_DgClose(1);
      dgfake::Run();
      st->mgmt_cb[bta_dg_cb.scb[0].port_handle](PORT_DLC_CLOSED, bta_dg_cb.scb[0].port_handle);
      dgfake::Run();
    } else {
      EXPECT_FALSE(dgfake::Has("DUN_Connect"));
    }
    EXPECT_EQ(events.back(), "close 1");
    EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
  }
}

TEST_F(DgTest, FailedConnectEndsTheOpen) {
  st->peer_records = {{3, "Serial"}};
  st->dun_connect_result = DUN_FAIL;
  BTA_DgOpen(kPeer, BTA_SPP_SERVICE_ID, 0x36, "", 1);
  dgfake::Run();
  SdpDone(SDP_SUCCESS);
  EXPECT_EQ(events, (std::vector<std::string>{"enable", "opening 1", "close 1"}));
  EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
}

TEST_F(DgTest, OnePortEventRunsFlowTxEmptyAndDataInThatOrder) {
  BTA_DgListen(BTA_SPP_SERVICE_ID, 0x36, "Serial Port", 0);
  dgfake::Run();
  UINT16 port = bta_dg_cb.scb[0].port_handle;
  st->mgmt_cb[port](PORT_SUCCESS, port);
  dgfake::Run();
  ASSERT_EQ(events.back(), "open 1");
  st->calls.clear();
  PortEvent(port, PORT_EVT_RX_DATA | PORT_EVT_TX_EMPTY | PORT_EVT_FLOW_CHANGED | PORT_EVT_FLOW_ON);
  EXPECT_EQ(st->calls,
            (std::vector<std::string>{"co_rx_path 1 0", "co_rx_path 1 0", "co_tx_path 1 0"}));
  // A CTS change with CTS on and a ring reach the call-out as signals.
  st->calls.clear();
  st->modem_status = PORT_RING_ON;
  PortEvent(port, PORT_EVT_CTS_CHANGED | PORT_EVT_CTS_ON | PORT_EVT_RING);
  EXPECT_EQ(st->calls, (std::vector<std::string>{"co_control 1 0 6 6"}));

  // The server goes back to listening on the same port after a close.
  st->calls.clear();
  st->mgmt_cb[port](PORT_DLC_CLOSED, port);
  dgfake::Run();
  EXPECT_EQ(events.back(), "close 1");
  EXPECT_TRUE(bta_dg_cb.scb[0].in_use);
  EXPECT_EQ(bta_dg_cb.scb[0].state, BTA_DG_INIT_ST);
  EXPECT_TRUE(dgfake::Has("co_init 1 0"));
}

TEST_F(DgTest, ControlSendsSetAndClearCodesForTheMaskedSignals) {
  BTA_DgListen(BTA_DUN_SERVICE_ID, 0x37, "Dial-up Networking", 5);
  dgfake::Run();
  UINT16 port = bta_dg_cb.scb[0].port_handle;
  st->mgmt_cb[port](PORT_SUCCESS, port);
  dgfake::Run();
  st->calls.clear();
  bta_dg_ci_control(port, BTA_DG_CD | BTA_DG_DTRDSR, BTA_DG_CD);
  dgfake::Run();
  EXPECT_EQ(st->calls,
            (std::vector<std::string>{"PORT_Control 1 " + std::to_string(PORT_CLR_DTRDSR),
                                      "PORT_Control 1 " + std::to_string(PORT_SET_DCD)}));
}

TEST_F(DgTest, DisableShutsServersAndClosesAConnectingClient) {
  BTA_DgListen(BTA_SPP_SERVICE_ID, 0x36, "Serial Port", 0);
  st->peer_records = {{3, "Serial"}};
  BTA_DgOpen(kPeer, BTA_SPP_SERVICE_ID, 0x36, "", 1);
  dgfake::Run();
  BTA_DgDisable();
  dgfake::Run();
  EXPECT_TRUE(dgfake::Has("DUN_Shutdown 1"));
  EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
  EXPECT_EQ(bta_dg_cb.scb[1].state, BTA_DG_CLOSING_ST);
  SdpDone(SDP_SUCCESS);  // the search ends: no connection follows
  EXPECT_FALSE(dgfake::Has("DUN_Connect"));
  EXPECT_EQ(events.back(), "close 2");
  EXPECT_FALSE(bta_dg_cb.scb[1].in_use);
}

}  // namespace
