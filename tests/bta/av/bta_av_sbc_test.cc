// SBC helpers of the AV module: the rate converter's repetition pattern
// and sample conversion, configuration checks against a capability, and
// the media payload header.
#include <string.h>

#include <vector>

#include "bta_av_int.h"
#include "gtest/gtest.h"

namespace {

std::vector<INT16> Convert(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 ch,
                           const std::vector<UINT8>& src, size_t dst_bytes, UINT32* consumed) {
  bta_av_sbc_init_up_sample(src_sps, dst_sps, bits, ch);
  std::vector<UINT8> dst(dst_bytes);
  const int n = bta_av_sbc_up_sample(src.data(), dst.data(), (UINT32)src.size(), (UINT32)dst.size(),
                                     consumed);
  std::vector<INT16> out(n / 2);
  memcpy(out.data(), dst.data(), n);
  return out;
}

std::vector<UINT8> Stereo16(const std::vector<INT16>& v) {
  std::vector<UINT8> b(v.size() * 2);
  memcpy(b.data(), v.data(), b.size());
  return b;
}

TEST(BtaAvUpSample, RepeatsFramesByRateRatio) {
  UINT32 used = 0;
  // Equal rates: byte for byte.
  const std::vector<INT16> in = {1, -1, 300, -300, 32767, -32768};
  EXPECT_EQ(Convert(44100, 44100, 16, 2, Stereo16(in), 64, &used), in);
  EXPECT_EQ(used, 12u);
  EXPECT_EQ(bta_av_sbc_ups_cb.cur_pos, 0);
  // Half rate: every frame twice, nothing carried.
  EXPECT_EQ(Convert(22050, 44100, 16, 2, Stereo16({1, 2, 3, 4}), 64, &used),
            (std::vector<INT16>{1, 2, 1, 2, 3, 4, 3, 4}));
  EXPECT_EQ(bta_av_sbc_ups_cb.cur_pos, 0);
  // 32 kHz: twice, once, twice.
  EXPECT_EQ(Convert(32000, 44100, 16, 2, Stereo16({1, 1, 2, 2, 3, 3}), 64, &used),
            (std::vector<INT16>{1, 1, 1, 1, 2, 2, 3, 3, 3, 3}));
  EXPECT_EQ(used, 12u);
  // A destination that fills stops the source early.
  EXPECT_EQ(Convert(22050, 44100, 16, 2, Stereo16({1, 2, 3, 4}), 8, &used),
            (std::vector<INT16>{1, 2, 1, 2}));
  EXPECT_EQ(used, 4u);
}

TEST(BtaAvUpSample, WidthsAndChannelsBecome16BitStereo) {
  UINT32 used = 0;
  EXPECT_EQ(Convert(44100, 44100, 8, 1, {0x00, 0x80, 0xFF}, 64, &used),
            (std::vector<INT16>{-32768, -32768, 0, 0, 32512, 32512}));
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(Convert(44100, 44100, 8, 2, {0x00, 0xFF}, 64, &used),
            (std::vector<INT16>{-32768, 32512}));
  EXPECT_EQ(Convert(44100, 44100, 16, 1, Stereo16({-5, 7}), 64, &used),
            (std::vector<INT16>{-5, -5, 7, 7}));
  EXPECT_EQ(used, 4u);
  // Never initialised: nothing.
  memset(&bta_av_sbc_ups_cb, 0, sizeof(bta_av_sbc_ups_cb));
  UINT8 buf[8] = {0};
  EXPECT_EQ(bta_av_sbc_up_sample(buf, buf, 8, 8, &used), 0);
  EXPECT_EQ(used, 0u);
}

// 44.1 kHz, joint stereo, 16 blocks, 8 sub-bands, loudness, bitpool 2..53.
const UINT8 kCfg[] = {6, 0, 0, 0x21, 0x15, 2, 53};
const tA2D_SBC_INFO kCapAll = {0xF0, 0x0F, 0xF0, 0x0C, 0x03, 53, 2};

TEST(BtaAvSbcCfg, ConfigurationAgainstCapability) {
  EXPECT_EQ(bta_av_sbc_cfg_in_cap(kCfg, &kCapAll), 0);
  tA2D_SBC_INFO cap = kCapAll;
  cap.max_bitpool = 35;
  EXPECT_EQ(bta_av_sbc_cfg_in_cap(kCfg, &cap), A2D_NS_MAX_BITPOOL);
  cap = kCapAll;
  cap.samp_freq = A2D_SBC_IE_SAMP_FREQ_48;
  cap.ch_mode = A2D_SBC_IE_CH_MD_MONO;
  EXPECT_EQ(bta_av_sbc_cfg_in_cap(kCfg, &cap), A2D_NS_SAMP_FREQ);
  cap = kCapAll;
  cap.min_bitpool = 5;
  EXPECT_EQ(bta_av_sbc_cfg_in_cap(kCfg, &cap), A2D_NS_MIN_BITPOOL);
}

TEST(BtaAvSbcCfg, ConfigurationFromPeerCapability) {
  const tA2D_SBC_INFO pref = {0x20, 0x01, 0x10, 0x04, 0x01, 0, 0};
  UINT8 peer[] = {6, 0, 0, 0xFF, 0xFF, 2, 53};
  EXPECT_EQ(bta_av_sbc_cfg_for_cap(peer, nullptr, &pref), 0);
  EXPECT_EQ(std::vector<UINT8>(peer, peer + 7), std::vector<UINT8>(kCfg, kCfg + 7));
  // Preferred limits narrow the peer's range.
  UINT8 peer2[] = {6, 0, 0, 0xFF, 0xFF, 2, 53};
  tA2D_SBC_INFO narrow = pref;
  narrow.max_bitpool = 35;
  narrow.min_bitpool = 10;
  EXPECT_EQ(bta_av_sbc_cfg_for_cap(peer2, nullptr, &narrow), 0);
  EXPECT_EQ(peer2[5], 10);
  EXPECT_EQ(peer2[6], 35);
  // No joint stereo at the peer.
  UINT8 peer3[] = {6, 0, 0, 0xFE, 0xFF, 2, 53};
  EXPECT_EQ(bta_av_sbc_cfg_for_cap(peer3, nullptr, &pref), A2D_FAIL);
}

TEST(BtaAvSbcCfg, MediaPayloadHeader) {
  BT_HDR* p = (BT_HDR*)malloc(sizeof(BT_HDR) + 32);
  p->offset = 10;
  p->len = 5;
  bta_av_sbc_bld_hdr(p, 7);
  EXPECT_EQ(p->offset, 9);
  EXPECT_EQ(p->len, 6);
  EXPECT_EQ(((UINT8*)(p + 1))[9], 7);
  free(p);
}

}  // namespace
