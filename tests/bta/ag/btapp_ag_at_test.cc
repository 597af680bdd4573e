// The application-side AT interpreter: what it answers itself and what it
// leaves to the pass-through path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "btapp_ag.h"
#include "btm_api.h"

// Feeds AT lines to btapp_at_parse, as if from a headset (hf) or from the framework (fw), and
// compares what is sent back with exact text. The definitions ahead of the fixture stand in for
// calls the interpreter makes: bta_ag_ci_rx_write appends to written, which answers() joins and
// empties. The tests also read the returned context and the shared btapp_ag_dualhf_cb, whose
// fields carry over from one line to the next within a test.
tBTAPP_AG_CONN_INFO btapp_ag_conn_info_tbl[1];
tBTAPP_AG_DUALHF_CB btapp_ag_dualhf_cb;

namespace {
std::vector<std::pair<UINT16, std::string>> written;
}

// The text is taken by its length, so p needs no terminating zero.
void bta_ag_ci_rx_write(UINT16 handle, const char* p, UINT16 len) {
  written.push_back({handle, std::string(p, len)});
}
UINT8* BTM_ReadDeviceClass(void) {
  static UINT8 c[3];
  return c;
}
tBTM_STATUS BTM_SetDeviceClass(const UINT8*) {
  return 0;
}

namespace {

class BtappAgAt : public ::testing::Test {
 protected:
  // The globals outlive a test, so they are zeroed here. KSTD_ROOT points to a new directory
  // without a property file, and handle 1 matches the ag_handle that hf() and fw() put into their
  // contexts.
  void SetUp() override {
    char tmpl[] = "/tmp/btapp_ag_at.XXXXXX";
    root_ = mkdtemp(tmpl);
    mkdir((root_ + "/data").c_str(), 0755);
    mkdir((root_ + "/data/property").c_str(), 0755);
    setenv("KSTD_ROOT", root_.c_str(), 1);
    written.clear();
    memset(&btapp_ag_dualhf_cb, 0, sizeof btapp_ag_dualhf_cb);
    memset(btapp_ag_conn_info_tbl, 0, sizeof btapp_ag_conn_info_tbl);
    btapp_ag_conn_info_tbl[0].rf_chan = 30;
    btapp_ag_conn_info_tbl[0].handle = 1;
    btapp_ag_conn_info_tbl[0].service_id = BTA_HFP_SERVICE_ID;
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + root_;
    if (system(cmd.c_str()) != 0) ADD_FAILURE();
  }
  tBTAPP_AT_CTX hf(const std::string& line) {
    tBTAPP_AT_CTX c = {};
    c.from_hf = TRUE;
    c.ag_handle = 1;
    btapp_at_parse(&c, line.data(), (UINT16)line.size());
    return c;
  }
  tBTAPP_AT_CTX fw(const std::string& line) {
    tBTAPP_AT_CTX c = {};
    c.ag_handle = 1;
    btapp_at_parse(&c, line.data(), (UINT16)line.size());
    return c;
  }
  std::string answers() {
    std::string s;
    for (auto& w : written) s += w.second;
    written.clear();
    return s;
  }
  // The temporary stream closes at the end of the statement, so the value is on disk before the
  // next AT line is parsed.
  void prop(const char* v) { std::ofstream(root_ + "/data/property/service.vltn.bt.3way_support") << v; }
  std::string root_;
};

TEST_F(BtappAgAt, SetCommandsAnsweredHere) {
  struct {
    const char* line;
    const char* answer;
    bool handled;
  } cases[] = {
      {"AT+BRSF=31\r", "\r\n+BRSF: 99\r\n\r\nOK\r\n", true},
      {"AT+CMER=3,0,0,1\r", "\r\nOK\r\n", true},
      {"AT+CMER=3,0,0,5\r", "\r\nCME ERROR: 4\r\n", true},
      {"AT+CMER=3,0\r", "\r\nERROR\r\n", true},
      {"AT+CMER=1,0,0,1\r", "", true},
      {"AT+CMEE=2\r", "\r\nERROR\r\n", true},
      {"at+clip=1\r", "\r\nOK\r\n", true},
      {"AT+CLIP?\r", "", false},  // the table has no read form
      {"AT+CHUP\r", "", false},
      {"AT+VGS=3\r", "", false},
      {"AT+CLIP?x\r", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    tBTAPP_AT_CTX r = hf(c.line);
    EXPECT_EQ(answers(), c.answer);
    EXPECT_EQ(r.handled != 0, c.handled);
  }
  // The value comes from the BRSF row at the top of the table and has survived the lines after it.
  EXPECT_EQ(btapp_ag_dualhf_cb.at[0].peer_feat, 31);
  // The peer has three-way calling: CMER alone does not complete the set-up.
  EXPECT_FALSE(hf("AT+CMER=3,0,0,1\r").slc_done);
  btapp_ag_dualhf_cb.at[0].peer_feat = 0;
  EXPECT_TRUE(hf("AT+CMER=3,0,0,1\r").slc_done);
}

TEST_F(BtappAgAt, ChldFollowsTheThreeWayProperty) {
  // No property file exists yet, and the answer is the same as with "true".
  tBTAPP_AT_CTX r = hf("AT+CHLD=?\r");
  EXPECT_EQ(answers(), "\r\n+CHLD: (0,1,2,3)\r\n\r\nOK\r\n");
  EXPECT_TRUE(r.slc_done);
  prop("true");
  hf("AT+CHLD=?\r");
  EXPECT_EQ(answers(), "\r\n+CHLD: (0,1,2,3)\r\n\r\nOK\r\n");
  prop("false");
  r = hf("AT+CHLD=?\r");
  EXPECT_EQ(answers(), "\r\n+CHLD: (0,1,2)\r\n\r\nOK\r\n");
  EXPECT_FALSE(r.slc_done);
}

TEST_F(BtappAgAt, UnsolicitedResultsFromTheFramework) {
  const std::string ring = "\r\nRING\r\n\r\n+CLIP: \"123\",129\r\n";
  EXPECT_TRUE(fw(ring).handled);
  EXPECT_EQ(answers(), "\r\nRING\r\n");  // calling-line identification is off
  btapp_ag_dualhf_cb.at[0].clip = 1;
  fw(ring);
  EXPECT_EQ(answers(), ring);
  // Indicators reach only a unit that asked for them.
  fw("\r\n+CIEV: 2,1\r\n");
  EXPECT_EQ(answers(), "");
  // The call state is tracked even though the result was not passed on.
  EXPECT_EQ(btapp_ag_dualhf_cb.call_setup, 1);
  btapp_ag_dualhf_cb.at[0].cmer = 1;
  fw("\r\n+CIEV: 2,0\r\n");
  EXPECT_EQ(btapp_ag_dualhf_cb.call_setup, 0);
  // Discards what the last indicator sent, so the next check sees its own line alone.
  answers();
  fw("\r\n+CIEV: 1,1\r\n");
  EXPECT_EQ(answers(), "\r\n+CIEV: 1,1\r\n");
  // A final OK is found behind other text and gives 1, an error gives 2 and an unsolicited result
  // 0.
  EXPECT_EQ(get_response_type("x\r\nOK\r\n", 7), 1);
  EXPECT_EQ(get_response_type("\r\n+CME ERROR: 3\r\n", 17), 2);
  EXPECT_EQ(get_response_type("\r\nRING\r\n", 8), 0);
}

}  // namespace
