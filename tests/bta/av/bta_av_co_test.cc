// Codec call-outs: the configuration chosen per sink end point, the one a
// sink imposes, and the two end-point records per peer.
#include <string.h>

#include <vector>

#include "bta_av_co.h"
#include "bta_av_fakes.h"
#include "gtest/gtest.h"

namespace {

BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
const UINT8 kSbcAll[] = {6, 0, 0, 0xFF, 0xFF, 2, 53, 0, 0, 0};
const UINT8 kSbc48[] = {6, 0, 0, 0x1F, 0xFF, 2, 53, 0, 0, 0};
const UINT8 kMp3[] = {6, 0, 1, 0x3F, 0x07, 0xFF, 0xFF, 0, 0, 0};

class CoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    av_fakes.Clear();
    btui_av_cb_clear();
    memset(bta_av_co_snk, 0, sizeof(bta_av_co_snk));
    bta_av_co_inc = 0;
    UINT8 type, info[10], nprot, prot[4];
    ASSERT_TRUE(bta_av_co_audio_init(&type, info, &nprot, prot, 0));
  }
  static UINT8 GetConfig(const UINT8* cap, UINT8 codec, UINT8 idx, UINT8 seid) {
    UINT8 info[10];
    memcpy(info, cap, sizeof(info));
    UINT8 nprot = 9, prot[4];
    return bta_av_co_audio_getconfig(0, codec, info, &idx, seid, &nprot, prot);
  }
};

TEST_F(CoTest, FirstUsableSinkEndPointEndsTheSearch) {
  bta_av_co_audio_disc_res(0, 4, 4, kPeer);
  EXPECT_EQ(GetConfig(kMp3, 1, 0, 1), A2D_FAIL);
  EXPECT_EQ(GetConfig(kSbc48, 0, 1, 2), A2D_FAIL);  // 48 kHz only
  EXPECT_EQ(GetConfig(kSbcAll, 0, 2, 3), 0);
  EXPECT_EQ(bta_av_co_snk[0].num_seps, 3);
  EXPECT_EQ(bta_av_co_snk[0].num_good, 1);
  EXPECT_EQ(btui_av_cb.codec_state, 1);
  const UINT8 want[] = {6, 0, 0, 0x21, 0x15, 2, 53};
  EXPECT_EQ(memcmp(btui_av_cb.cur_codec_info, want, sizeof(want)), 0);
  EXPECT_EQ(bta_av_co_get_sep_info_idx(0), 2);
  EXPECT_EQ(bta_av_co_get_sep_info_idx(1), 0);
}

TEST_F(CoTest, ImposedConfigurationAndRecordLimit) {
  struct {
    UINT8 cfg[10];
    UINT8 num_protect;
    UINT8 status, category;
  } cases[] = {
      {{6, 0, 0, 0x21, 0x15, 2, 53}, 0, 0, 0},
      {{6, 0, 0, 0x21, 0x15, 2, 53}, 1, 0xE0, 4},
      {{6, 0, 0, 0x11, 0x15, 2, 53}, 0, A2D_NS_SAMP_FREQ, 7},
  };
  for (auto& c : cases) {
    av_fakes.setconfig.clear();
    bta_av_co_audio_setconfig(0, 0, c.cfg, 1, kPeer, c.num_protect, nullptr);
    ASSERT_EQ(av_fakes.setconfig.size(), 1u);
    EXPECT_EQ(av_fakes.setconfig[0].status, c.status);
    EXPECT_EQ(av_fakes.setconfig[0].category, c.category);
  }
  // The sink configures; get-config records each of its four usable end
  // points, but only two fit, and the next peer's entry stays untouched.
  bta_av_co_inc = 0;
  bta_av_co_audio_disc_res(0, 4, 4, kPeer);
  bta_av_co_inc = 1;
  const tBTA_AV_CO_SNK next = bta_av_co_snk[1];
  for (UINT8 i = 0; i < 4; i++) GetConfig(kSbcAll, 0, 0, (UINT8)(i + 1));
  EXPECT_EQ(bta_av_co_snk[0].num_good, BTA_AV_CO_MAX_SEPS);
  EXPECT_EQ(bta_av_co_snk[0].rec_idx, BTA_AV_CO_MAX_SEPS);
  EXPECT_EQ(memcmp(&bta_av_co_snk[1], &next, sizeof(next)), 0);
  // A later imposed configuration lists the other recorded SEID.
  av_fakes.setconfig.clear();
  const UINT8 cfg[10] = {6, 0, 0, 0x21, 0x15, 2, 53};
  bta_av_co_audio_setconfig(0, 0, (UINT8*)cfg, 1, kPeer, 0, nullptr);
  EXPECT_EQ(av_fakes.setconfig[0].seids, (std::vector<UINT8>{2}));
}

}  // namespace
