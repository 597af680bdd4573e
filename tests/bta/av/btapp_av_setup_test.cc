// Stream set-up at open: bit-rate ceiling, encoder bitpool, frames per
// packet, bytes per frame and the bitpool range offered afterwards.
#include <string.h>

#include "btapp_av.h"
#include "gtest/gtest.h"

namespace {

TEST(BtappAvSetup, StreamSetUpTable) {
  struct Case {
    const char* name;
    UINT8 min_bp, max_bp;  // configured range
    UINT8 sel_max;         // byte 6 of the element chosen for the sink
    UINT16 mtu;
    UINT16 bit_rate;
    INT16 bitpool;
    UINT16 fr_per_pkt;
    UINT8 offer_min, offer_max;  // range in use afterwards
    bool reconfig;
  };
  const Case cases[] = {
      {"sink takes 53, MTU 672", 2, 53, 53, 672, 229, 35, 7, 2, 53, false},
      {"MTU 1351 holds 15", 2, 53, 53, 1351, 229, 35, 15, 2, 53, false},
      {"MTU 1350 holds 14", 2, 53, 53, 1350, 229, 35, 14, 2, 53, false},
      {"MTU 80 still 1", 2, 53, 53, 80, 229, 35, 1, 2, 53, false},
      {"our choice 2..32", 2, 32, 32, 672, 212, 32, 7, 2, 32, false},
      {"sink sets 2..32", 2, 32, 53, 672, 229, 32, 7, 2, 35, true},
      {"sink sets 40..53", 40, 53, 53, 672, 229, 40, 6, 35, 53, true},
      {"ceiling from bitpool 20", 2, 53, 20, 672, 146, 20, 11, 2, 53, false},
      {"no byte 6: the configured maximum", 2, 32, 0, 672, 212, 32, 7, 2, 32, false},
  };
  btui_codec_init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    btui_av_cb_clear();
    const UINT8 sel[BTUI_SBC_INFO_LEN] = {6, 0, 0, 0x21, 0x15, 2, c.sel_max};
    memcpy(btui_av_cb.sel_codec_info, sel, sizeof(sel));
    const UINT8 cfg[] = {6, 0, 0, 0x21, 0x15, c.min_bp, c.max_bp};
    btui_av_sbc_codec_init(cfg, c.mtu);
    EXPECT_EQ(btui_av_cb.sbc_enc.bit_rate, c.bit_rate);
    EXPECT_EQ(btui_av_cb.sbc_enc.bitpool, c.bitpool);
    EXPECT_EQ(btui_av_cb.fr_per_pkt, c.fr_per_pkt);
    EXPECT_EQ(btui_av_cb.bytes_per_fr, 512);
    EXPECT_EQ(btui_av_cb.enc_samp_rate, 44100u);
    EXPECT_EQ(btui_av_cb.up_sample, 0);
    const tBTUI_CODEC_OPEN_CFG& in_use = btui_av_cb.open_cfg_in_use;
    EXPECT_EQ(in_use.cfg_info.min_bitpool, c.offer_min);
    EXPECT_EQ(in_use.cfg_info.max_bitpool, c.offer_max);
    const bool reconfig = in_use.cfg_info.min_bitpool != in_use.cur_info.min_bitpool ||
                          in_use.cfg_info.max_bitpool != in_use.cur_info.max_bitpool;
    EXPECT_EQ(reconfig, c.reconfig);
    // The element a reconfiguration offers carries that range.
    EXPECT_EQ(btui_av_cb.cur_codec_info[5], c.offer_min);
    EXPECT_EQ(btui_av_cb.cur_codec_info[6], c.offer_max);
  }
}

TEST(BtappAvSetup, EncoderRateFromPcmRate) {
  const struct {
    UINT32 pcm, enc;
  } cases[] = {{22050, 44100}, {11000, 44100}, {8000, 48000}, {4000, 48000},
               {3000, 48000},  {50000, 48000}, {32000, 48000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pcm);
    btui_codec_init();
    wav_hdr.sample_rate = c.pcm;
    btui_av_cb_clear();
    const UINT8 cfg[] = {6, 0, 0, 0x21, 0x15, 2, 53};
    btui_av_sbc_codec_init(cfg, 672);
    EXPECT_EQ(btui_av_cb.enc_samp_rate, c.enc);
  }
  btui_codec_init();
}

}  // namespace
