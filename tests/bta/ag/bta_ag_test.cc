// Audio gateway module: AT commands through the parser, discovery fallback
// to the old headset class, the SCO link between two blocks, and chunked
// pass-through answers.
#include <gtest/gtest.h>
#include <string.h>

#include "bta_ag_fakes.h"
#include "port_api.h"

namespace {

// In the Hands-Free Profile, reject, enhanced call status and enhanced call control are bits 5 to
// 7, which gives the +BRSF answer 32 + 64 + 128 = 224.
const UINT32 kFeat = BTA_AG_FEAT_ECC | BTA_AG_FEAT_ECS | BTA_AG_FEAT_REJECT | BTA_AG_FEAT_BTRH;

// The reset comes first, since it clears the control block and the queue that BTA_AgEnable() then
// works with.
void enable(UINT8 mode = BTA_AG_PARSE) {
  ag_fakes_reset();
  BTA_AgEnable(mode, ag_cback);
  ag_pump();
}

// Each successful call takes the next block: the first is scb[0] with API handle 1, the second
// scb[1] with handle 2.
void reg(UINT32 features, UINT32 services = BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK) {
  const char* names[2] = {"Headset Gateway", "Handsfree Gateway"};
  BTA_AgRegister(services, 0, features, names, 0);
  ag_pump();
}

// The peer connects to the block's server of the given class.
tBTA_AG_SCB* accept(int block, UINT16 uuid) {
  tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[block];
  // Any class other than 0x111F selects the headset server.
  int idx = uuid == 0x111F ? BTA_AG_HFP : BTA_AG_HSP;
  UINT16 h = p_scb->serv_handle[idx];
  // Plays RFCOMM's part by calling the management callback the module gave for its server port.
  // The block must already be registered for that service, as the handle is used as an index into
  // ports.
  ag_fakes.ports[h - 1].mgmt(PORT_SUCCESS, h);
  ag_pump();
  return p_scb;
}

// Replaces rx rather than adding to it, then posts one data event, so one call stands for one
// arrival of data. The block needs an open connection.
void feed(tBTA_AG_SCB* p_scb, const std::string& bytes) {
  ag_fakes.rx = bytes;
  bta_ag_post_msg(p_scb, BTA_AG_RFC_DATA_EVT, p_scb->conn_handle);
  ag_pump();
}

int count(tBTA_AG_EVT e) {
  int n = 0;
  for (auto& ev : ag_fakes.events) n += ev.first == e;
  return n;
}

// Returns null if the event never came. The pointer refers into ag_fakes.events and is good only
// until that vector changes.
const tBTA_AG* last(tBTA_AG_EVT e) {
  for (auto it = ag_fakes.events.rbegin(); it != ag_fakes.events.rend(); ++it)
    if (it->first == e) return &it->second;
  return nullptr;
}

// With event -1 the row demands that no event at all is reported, and num isn't looked at.
struct AtCase {
  const char* line;
  const char* answer;  // exact bytes written
  int event;           // -1 none
  int num;
};

// All rows run in order over one connection, so module state carries over from row to row. An
// empty answer together with an event means the module leaves the reply to the application; an
// empty answer with no event means the line is ignored.
TEST(BtaAgAt, HandsFreeCommandTable) {
  const AtCase cases[] = {
      {"AT+VGS=7\r", "\r\nOK\r\n", BTA_AG_SPK_EVT, 7},
      {"AT+VGS=16\r", "\r\nERROR\r\n", -1, 0},
      {"at+vgm=3\r", "\r\nOK\r\n", BTA_AG_MIC_EVT, 3},
      {"AT\r", "", -1, 0},
      {"XYZ\r", "", -1, 0},
      {"AT+CIND?\r", "", BTA_AG_AT_CIND_EVT, 0},
      {"AT+CMER=3,0,0,2\r", "\r\nOK\r\n", -1, 0},
      {"AT+CMER=3,0,0\r", "\r\nERROR\r\n", -1, 0},
      {"AT+CMER=-1\r", "\r\nERROR\r\n", -1, 0},
      {"ATD>12\r", "", BTA_AG_AT_D_EVT, 0},
      {"ATD>1a\r", "\r\nERROR\r\n", -1, 0},
      {"ATD12a;\r", "\r\nERROR\r\n", -1, 0},
      {"ATDV1\r", "\r\nERROR\r\n", -1, 0},
      {"AT+BCS=1\r", "", -1, 0},
      {"AT+CMEE=1\r", "\r\nERROR\r\n", -1, 0},  // gateway without extended errors
      {"AT+BIA=0x\r", "\r\nERROR\r\n", -1, 0},
      {"AT+BIA=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r", "\r\nERROR\r\n", -1, 0},
      {"AT+VTS=12\r", "\r\nERROR\r\n", -1, 0},
      {"AT+VTS=1\r", "\r\nOK\r\n", BTA_AG_AT_VTS_EVT, 0},
      {"AT+CIND=?x\r", "\r\nERROR\r\n", -1, 0},
      {"AT+FOO\r", "\r\nERROR\r\n", -1, 0},
      {"AT+BRSF=1023\r", "\r\n+BRSF: 224\r\n\r\nOK\r\n", -1, 0},
      {"AT+BTRH?\r", "", BTA_AG_AT_BTRH_EVT, 3},
      {"AT+CHLD=21\r", "", BTA_AG_AT_CHLD_EVT, 0},
  };
  enable();
  reg(kFeat);
  tBTA_AG_SCB* p_scb = accept(0, 0x111F);
  ASSERT_EQ(p_scb->state, BTA_AG_OPEN_ST);
  ASSERT_EQ(p_scb->conn_service, BTA_AG_HFP);
  // Set by hand in place of the usual command exchange. Enhanced call control on the peer's side
  // matters for AT+CHLD=21, which is then read as action 2 on call 1.
  p_scb->peer_features = BTA_AG_PEER_FEAT_ECC;
  p_scb->svc_conn = TRUE;
  for (const AtCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Both records are emptied so that a row is judged by its own output alone.
    ag_fakes.written.clear();
    ag_fakes.events.clear();
    feed(p_scb, c.line);
    EXPECT_EQ(ag_fakes.written, c.answer);
    if (c.event < 0) {
      EXPECT_TRUE(ag_fakes.events.empty());
    } else {
      ASSERT_EQ(ag_fakes.events.size(), 1u);
      EXPECT_EQ(ag_fakes.events[0].first, c.event);
      EXPECT_EQ(ag_fakes.events[0].second.val.num, c.num);
    }
  }
  // AT+CHLD=21 carried the call index.
  EXPECT_EQ(last(BTA_AG_AT_CHLD_EVT)->val.idx, 1);
}

TEST(BtaAgAt, SplitReadsStateAndSlc) {
  enable();
  reg(kFeat);
  tBTA_AG_SCB* p_scb = accept(0, 0x111F);
  // One command across two reads, and one read holding two commands.
  feed(p_scb, "AT+CL");
  // No carriage return has arrived yet, so the module must keep the fragment and stay silent.
  EXPECT_EQ(ag_fakes.written, "");
  feed(p_scb, "IP=1\rAT+CCWA=1\r");
  EXPECT_EQ(ag_fakes.written, "\r\nOK\r\n\r\nOK\r\n");
  EXPECT_EQ(p_scb->clip_enabled, 1);
  EXPECT_EQ(p_scb->ccwa_enabled, 1);

  // An over-long line is dropped unanswered; the next line still works.
  ag_fakes.written.clear();
  // The single OK belongs to AT+VGS=3. A second answer would mean that part of the long line had
  // been parsed as a command.
  feed(p_scb, std::string(600, 'A') + "\rAT+VGS=3\r");
  EXPECT_EQ(ag_fakes.written, "\r\nOK\r\n");

  // +CHLD test with enhanced call control on both sides; the connection event follows.
  ag_fakes.written.clear();
  p_scb->peer_version = 0x0105;
  p_scb->peer_features = BTA_AG_PEER_FEAT_ECC | BTA_AG_PEER_FEAT_3WAY;
  // Checked before the command as well, to show that AT+CHLD=? is what completes the service level
  // connection.
  EXPECT_EQ(count(BTA_AG_CONN_EVT), 0);
  feed(p_scb, "AT+CHLD=?\r");
  EXPECT_EQ(ag_fakes.written, "\r\n+CHLD: (0,1,1x,2,2x,3,4)\r\n\r\nOK\r\n");
  EXPECT_EQ(count(BTA_AG_CONN_EVT), 1);

  // Indicator reports: on with 3,0,0,1; BIA leaves call always reported.
  feed(p_scb, "AT+CMER=3,0,0,1\rAT+BIA=0,,1\r");
  EXPECT_EQ(p_scb->cmer_enabled, 1);
  // AT+BIA=0,,1 goes by position: 0 masks indicator 1, the empty place leaves indicator 2 as it
  // was and 1 keeps indicator 3 on. Only bit 1 ends up set.
  EXPECT_EQ(p_scb->bia_masked_out, 1u << 1);
  tBTA_AG_RES_DATA d = {};
  d.ind_id = BTA_AG_IND_CALLSETUP;
  d.ind_value = 1;
  ag_fakes.written.clear();
  // Sent twice with the same value: both must be reported, as an unchanged indicator isn't
  // filtered out on this path.
  BTA_AgResult(1, BTA_AG_IND_RES, &d);
  BTA_AgResult(1, BTA_AG_IND_RES, &d);
  ag_pump();
  EXPECT_EQ(ag_fakes.written, "\r\n+CIEV: 2,1\r\n\r\n+CIEV: 2,1\r\n");

  // An incoming call with an odd number type keeps 129.
  strcpy(d.str, "123");
  // 300 is not a usable number type, so the stored caller string falls back to 129, the code for
  // an unknown type.
  d.num = 300;
  BTA_AgResult(1, BTA_AG_IN_CALL_RES, &d);
  ag_pump();
  EXPECT_STREQ(p_scb->clip, "123,129");
}

// Registers the headset service alone with no features. 200 is the only key press value in this
// test that is accepted, and the gain line is compared byte for byte, including the space after
// the equals sign.
TEST(BtaAgAt, HeadsetCommandsAndGainLine) {
  enable();
  reg(0, BTA_HSP_SERVICE_MASK);
  tBTA_AG_SCB* p_scb = accept(0, 0x1112);
  ASSERT_EQ(p_scb->conn_service, BTA_AG_HSP);
  EXPECT_EQ(count(BTA_AG_CONN_EVT), 1);  // at once for a headset
  feed(p_scb, "AT+CKPD=200\r");
  EXPECT_EQ(ag_fakes.written, "\r\nOK\r\n");
  EXPECT_EQ(ag_fakes.events.back().first, BTA_AG_AT_CKPD_EVT);
  ag_fakes.written.clear();
  feed(p_scb, "AT+CKPD=199\r");
  EXPECT_EQ(ag_fakes.written, "\r\nERROR\r\n");
  ag_fakes.written.clear();
  tBTA_AG_RES_DATA d = {};
  d.num = 7;
  BTA_AgResult(1, BTA_AG_SPK_RES, &d);
  ag_pump();
  EXPECT_EQ(ag_fakes.written, "\r\n+VGS= 7\r\n");
}

TEST(BtaAgDisc, FallsBackToOldHeadsetClass) {
  enable();
  reg(kFeat);
  // Only the old class is on offer, so the searches for 0x111E and 0x1131 find nothing and the
  // module has to go on to 0x1108.
  ag_fakes.sdp_offer_uuid = 0x1108;
  ag_fakes.sdp_offer_scn = 7;
  const BD_ADDR peer = {9, 8, 7, 6, 5, 4};
  BTA_AgOpen(1, peer, 0, BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK);
  ag_pump();
  // Each round completes one search. The limit of three keeps the test from looping if the module
  // went on searching.
  for (int i = 0; i < 3 && ag_fakes.sdp_cb; i++) {
    tSDP_DISC_DONE_CBACK* cb = ag_fakes.sdp_cb;
    // Cleared before the call, because handling the result may start the next search and store a
    // new callback, which clearing afterwards would lose.
    ag_fakes.sdp_cb = nullptr;
    cb(SDP_SUCCESS);
    ag_pump();
  }
  EXPECT_EQ(ag_fakes.searched_uuids, (std::vector<UINT16>{0x111E, 0x1131, 0x1108}));
  tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[0];
  EXPECT_EQ(p_scb->hsp_version, 0x0100);
  // The client port is the last one created, after the servers. Its channel 7 comes from the
  // offered record, while its class is the gateway's own 0x1112, whichever class the peer was
  // found under.
  const FakePort& client = ag_fakes.ports.back();
  EXPECT_FALSE(client.server);
  EXPECT_EQ(client.scn, 7);
  EXPECT_EQ(client.uuid, 0x1112);
  // The link comes up: open event with the headset service.
  client.mgmt(PORT_SUCCESS, client.handle);
  ag_pump();
  ASSERT_NE(last(BTA_AG_OPEN_EVT), nullptr);
  EXPECT_EQ(last(BTA_AG_OPEN_EVT)->open.service_id, BTA_HSP_SERVICE_ID);
  EXPECT_EQ(last(BTA_AG_OPEN_EVT)->open.status, BTA_AG_SUCCESS);
}

// With only the hands-free service requested, a failed search leaves no other service to try. The
// open event must carry the failure, and the block must return to its initial state, still
// registered.
TEST(BtaAgDisc, NothingFoundReportsSdpFailure) {
  enable();
  reg(kFeat);
  const BD_ADDR peer = {9, 8, 7, 6, 5, 4};
  BTA_AgOpen(1, peer, 0, BTA_HFP_SERVICE_MASK);
  ag_pump();
  ag_fakes.sdp_cb(SDP_NO_RECS_MATCH);
  ag_pump();
  ASSERT_NE(last(BTA_AG_OPEN_EVT), nullptr);
  EXPECT_EQ(last(BTA_AG_OPEN_EVT)->open.status, BTA_AG_FAIL_SDP);
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_INIT_ST);
}

// Turns the recorded calls into strings such as "create:orig#3" or "remove#1", so that a whole
// sequence can be compared at once. Mode settings are left out, as they concern no particular
// link.
std::vector<std::string> sco_ops() {
  std::vector<std::string> v;
  for (auto& c : ag_fakes.sco)
    if (c.what != "mode") v.push_back(c.what + (c.what == "create" ? (c.orig ? ":orig" : ":listen") : "") + "#" + std::to_string(c.idx));
  return v;
}

TEST(BtaAgSco, TransferBetweenTwoBlocks) {
  enable();
  reg(kFeat, BTA_HFP_SERVICE_MASK);
  reg(kFeat, BTA_HFP_SERVICE_MASK);
  tBTA_AG_SCB* a = accept(0, 0x111F);
  tBTA_AG_SCB* b = accept(1, 0x111F);
  a->svc_conn = b->svc_conn = TRUE;
  // PORT_CheckConnection() reports the same address for every port, so without this both blocks
  // would seem connected to one device.
  b->peer_addr[0] = 0x77;  // two peers
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_LISTEN_ST);
  ag_fakes.sco.clear();
  BTA_AgAudioOpen(1);
  ag_pump();
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
  // Marks the link as up, which makes its later removal pending. The transfer state below depends
  // on that.
  ag_sco_up(a->sco_idx);
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPEN_ST);
  EXPECT_EQ(count(BTA_AG_AUDIO_OPEN_EVT), 1);
  UINT16 a_link = a->sco_idx;
  // Saved now, because the transfer gives the second block a new link index.
  UINT16 b_listen = b->sco_idx;

  ag_fakes.sco.clear();
  BTA_AgAudioOpen(2);
  ag_pump();
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_CLOSE_XFER_ST);
  // Just the removal may happen at this point; the second block's link has to wait until the first
  // one is reported down.
  EXPECT_EQ(sco_ops(), (std::vector<std::string>{"remove#" + std::to_string(a_link)}));
  ag_fakes.sco.clear();
  bta_ag_sco_disc_cback(a_link);
  ag_pump();
  ASSERT_FALSE(ag_fakes.sco.empty());
  // A listening link for the first block, the second's listening link
  // taken down and an outgoing one made for it.
  std::vector<std::string> want = {"create:listen#" + std::to_string(ag_fakes.next_sco_idx - 2),
                                   "remove#" + std::to_string(b_listen),
                                   "create:orig#" + std::to_string(ag_fakes.next_sco_idx - 1)};
  // The order counts as well as the content. The two creates took the last two indexes: with
  // next_sco_idx at 5 they would be 3 and 4.
  EXPECT_EQ(sco_ops(), want);
  EXPECT_EQ(bta_ag_cb.sco.state, BTA_AG_SCO_OPENING_ST);
  EXPECT_EQ(bta_ag_cb.sco.p_curr_scb, b);
  EXPECT_EQ(count(BTA_AG_AUDIO_CLOSE_EVT), 1);
}

TEST(BtaAgSco, EscoFailureRetriedAsScoUnseen) {
  enable();
  reg(kFeat, BTA_HFP_SERVICE_MASK);
  tBTA_AG_SCB* a = accept(0, 0x111F);
  a->svc_conn = TRUE;
  // Version 1.5 makes the module try eSCO first and remember that plain SCO is still left as a
  // fallback.
  a->peer_version = 0x0105;
  ag_fakes.sco.clear();
  BTA_AgAudioOpen(1);
  ag_pump();
  ASSERT_GE(ag_fakes.sco.size(), 2u);
  EXPECT_EQ(ag_fakes.sco[1].mode, BTM_ESCO_MODE);
  EXPECT_EQ(ag_fakes.sco[1].pkt_types, 0x038F);
  EXPECT_TRUE(a->retry_with_sco_only);
  ag_fakes.sco.clear();
  // The link was never brought up with ag_sco_up(), so this disconnection counts as a failed setup
  // and not as the end of a call's audio.
  bta_ag_sco_disc_cback(a->sco_idx);
  ag_pump();
  // Exactly two calls are expected, the switch to SCO mode and a new outgoing link. The
  // application must see no close event, since the audio is still being set up.
  ASSERT_EQ(ag_fakes.sco.size(), 2u);
  EXPECT_EQ(ag_fakes.sco[0].mode, BTM_SCO_MODE);
  EXPECT_TRUE(ag_fakes.sco[1].orig);
  EXPECT_EQ(count(BTA_AG_AUDIO_CLOSE_EVT), 0);
}

TEST(BtaAgSco, EndCallClosesAudioBeforeIndicators) {
  enable();
  reg(kFeat, BTA_HFP_SERVICE_MASK);
  tBTA_AG_SCB* a = accept(0, 0x111F);
  a->svc_conn = TRUE;
  // Turns indicator reports on; without it the final +CIEV line would not be sent.
  feed(a, "AT+CMER=3,0,0,1\r");
  tBTA_AG_RES_DATA d = {};
  // Names the block that is to get the audio, so the connected call also opens its link.
  d.audio_handle = 1;
  BTA_AgResult(1, BTA_AG_OUT_CALL_CONN_RES, &d);
  ag_pump();
  ag_sco_up(a->sco_idx);
  ASSERT_TRUE(bta_ag_sco_is_open(a));
  ag_fakes.written.clear();
  BTA_AgResult(1, BTA_AG_END_CALL_RES, &d);
  ag_pump();
  EXPECT_EQ(ag_fakes.written, "");  // waits for the audio
  // The disconnection releases the postponed result, and indicator 1, the call, is reported as 0.
  bta_ag_sco_disc_cback(a->sco_idx);
  ag_pump();
  EXPECT_EQ(ag_fakes.written, "\r\n+CIEV: 1,0\r\n");
}

TEST(BtaAgCi, LongPassThroughAnswerIsChunked) {
  enable(BTA_AG_PASS_THROUGH);
  reg(kFeat, BTA_HFP_SERVICE_MASK);
  accept(0, 0x111F);
  std::string text(10000, 'x');
  ag_fakes.write_lens.clear();
  bta_ag_ci_rx_write(1, text.data(), (UINT16)text.size());
  ag_pump();
  // 10000 bytes go out as two full chunks and the rest: 10000 - 2 * 4103 = 1794. The fake accepts
  // each write whole, so every length here is one chunk.
  EXPECT_EQ(ag_fakes.write_lens, (std::vector<UINT16>{4103, 4103, 1794}));
}

// There are two blocks, so the third registration reports no event, and handle 3 refers to no
// block: opening it must leave both in their initial state.
TEST(BtaAgReg, ThirdRegistrationAndBadHandle) {
  enable();
  reg(kFeat);
  reg(kFeat);
  reg(kFeat);
  EXPECT_EQ(count(BTA_AG_REGISTER_EVT), 2);
  const BD_ADDR peer = {1, 1, 1, 1, 1, 1};
  BTA_AgOpen(3, peer, 0, BTA_HFP_SERVICE_MASK);
  ag_pump();
  EXPECT_EQ(bta_ag_cb.scb[0].state, BTA_AG_INIT_ST);
  EXPECT_EQ(bta_ag_cb.scb[1].state, BTA_AG_INIT_ST);
  // The hands-free record is on channel 1, the headset one on an allocated channel.
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HFP].scn, 1);
  // 2 is the fixed answer of the fake BTM_AllocateSCN().
  EXPECT_EQ(bta_ag_cb.profile[BTA_AG_HSP].scn, 2);
}

}  // namespace
