// Audio pump, stream set-up: from the configured SBC element, the media
// MTU and the fixed PCM format, the encoder parameters, the bitpool, the
// frames per media packet and a possibly widened bitpool range to offer
// the sink before the next start.
#include <string.h>

#include "bta_av_api.h"
#include "btapp_av.h"
#include "bt_trace.h"

tBTUI_AV_CB btui_av_cb;
tBTUI_WAV_HDR wav_hdr;
tA2D_SBC_INFO bta_av_co_open_cie;
UINT8 btui_av_trace_level = BT_TRACE_LEVEL_WARNING;

#define BTUI_TRACE(kind, ...) \
  BT_TRACE(btui_av_trace_level, TRACE_LAYER_A2D, TRACE_ORG_APPL, kind, __VA_ARGS__)

namespace {

UINT32 btui_codec_fr_per_buf;
UINT32 btui_codec_buf_max;
UINT32 btui_wav_clk_tick;

// All frequencies, modes, block lengths, sub-bands and allocations;
// bitpool 2 to 32.
const UINT8 default_bta_av_co_peer_sbc_info[] = {6, 0, 0, 0xFF, 0xFF, 2, 32};
// 44.1 kHz, joint stereo, 16 blocks, 8 sub-bands, loudness; bitpool 2 to 32.
const UINT8 default_bta_av_co_current_codec_info[] = {6, 0, 0, 0x21, 0x15, 2, 32};

const UINT32 SbcBitRates[] = {16000, 32000, 44100, 48000};
const UINT8 AVBitRates[] = {A2D_SBC_IE_SAMP_FREQ_16, A2D_SBC_IE_SAMP_FREQ_32,
                            A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_SAMP_FREQ_48};
const INT16 btui_codec_mode_tbl[] = {SBC_JOINT_STEREO, SBC_STEREO, SBC_DUAL, 0, SBC_MONO};
// By block-length bits >> 5; a field that is not a single bit counts as 16.
const INT16 btui_codec_block_tbl[] = {16, 12, 8, 16, 4, 16, 16, 16};

UINT8 SampFreqCode(UINT32 r) {
  if (r < 4000) r = 4000;
  if (r > 48000) return SBC_sf48000;
  switch (r) {
    case 11025:
    case 22050:
    case 44100:
      return SBC_sf44100;
    case 16000:
    case 32000:
    case 48000:
      return SBC_sf48000;
  }
  return r % 2000 == 0 ? SBC_sf48000 : SBC_sf44100;
}

void btui_codec_dumpinfo(void) {
  const tBTUI_AV_CB& cb = btui_av_cb;
  BTUI_TRACE(TRACE_TYPE_DEBUG, "### :: codec open ::");
  BTUI_TRACE(TRACE_TYPE_DEBUG, "### mtu %d, bytes per frame %d, bit rate %d",
             cb.open_cfg_in_use.mtu, cb.bytes_per_fr, cb.sbc_enc.bit_rate);
  BTUI_TRACE(TRACE_TYPE_DEBUG, "### channels %d, frequency %d, bitpool %d", cb.sbc_enc.num_channels,
             cb.enc_samp_rate, cb.sbc_enc.bitpool);
}

}  // namespace

void btui_codec_init(void) {
  memcpy(wav_hdr.riff, "RIFF", 4);
  wav_hdr.riff_size = 882036;
  memcpy(wav_hdr.wave, "WAVE", 4);
  memcpy(wav_hdr.fmt, "fmt ", 4);
  wav_hdr.fmt_size = 16;
  wav_hdr.format = 1;
  wav_hdr.channels = 2;
  wav_hdr.sample_rate = 44100;
  wav_hdr.byte_rate = 176400;
  wav_hdr.block_align = 4;
  wav_hdr.bits_per_sample = 16;
  memcpy(wav_hdr.data, "data", 4);
  btui_codec_fr_per_buf = 20;
  btui_codec_buf_max = BTUI_CODEC_BUF_SIZE;
}

void btui_wav_set_clk_tick(UINT32 tick) {
  btui_wav_clk_tick = tick;
}

UINT32 btui_wav_get_clk_tick(void) {
  return btui_wav_clk_tick;
}

UINT8 btui_codec_get_cur_idx(void) {
  return btui_av_cb.open_cfg_in_use.cur_idx;
}

void btui_av_sbc_codec_init(const UINT8* p_codec_info, UINT16 mtu) {
  tBTUI_CODEC_OPEN_CFG& cfg = btui_av_cb.open_cfg;
  memset(&cfg, 0, sizeof(cfg));
  A2D_ParsSbcInfo(&cfg.peer_info, default_bta_av_co_peer_sbc_info, TRUE);
  A2D_ParsSbcInfo(&cfg.cur_info, default_bta_av_co_current_codec_info, FALSE);
  cfg.p_codec_cback = bta_av_audio_codec_callback;
  cfg.bit_rate = BTUI_DEFAULT_BIT_RATE;
  cfg.pool_id = BTUI_MEDIA_POOL_ID;
  cfg.pkt_offset = BTUI_MEDIA_PKT_OFFSET;
  cfg.mtu = mtu < BTUI_MAX_MEDIA_MTU ? mtu : BTUI_MAX_MEDIA_MTU;
  cfg.cur_idx = btui_av_cb.codec_idx;
  btui_av_cb.timestamp = 0;
  const UINT8 status = A2D_ParsSbcInfo(&cfg.cfg_info, p_codec_info, FALSE);
  if (status != A2D_SUCCESS)
    BTUI_TRACE(TRACE_TYPE_ERROR, "ERROR btui_av_sbc_codec_init->A2D_ParsSbcInfo failed %d", status);
  bta_av_co_open_cie = cfg.cfg_info;
  btui_codec_open(&cfg);
}

void btui_codec_open(tBTUI_CODEC_OPEN_CFG* p_cfg) {
  tBTUI_AV_CB& cb = btui_av_cb;
  cb.open_cfg_in_use = *p_cfg;
  cb.codec_closing = 0;
  cb.codec_started = 0;
  cb.buf_index = 0;
  cb.pool_id = p_cfg->pool_id;
  cb.p_codec_cback = p_cfg->p_codec_cback;
  cb.pkt_offset = p_cfg->pkt_offset;
  cb.pcm_fd = -1;
  while (void* p = GKI_dequeue(&cb.outq)) GKI_freebuf(p);
  GKI_init_q(&cb.outq);

  if (memcmp(wav_hdr.riff, "RIFF", 4) || memcmp(wav_hdr.wave, "WAVE", 4) ||
      memcmp(wav_hdr.fmt, "fmt ", 4)) {
    BTUI_TRACE(TRACE_TYPE_ERROR, "File %s is not a WAVE-file\n", "pcm");
    return;
  }
  if (wav_hdr.format != 1) {
    BTUI_TRACE(TRACE_TYPE_ERROR, "File %s is not a PCM-coded WAVE-file\n", "pcm");
    return;
  }
  p_cfg->pcm_format = 1;
  tA2D_SBC_INFO cur_cie = p_cfg->cfg_info;

  tSBC_ENC_CB& enc = cb.sbc_enc;
  const UINT8 code = SampFreqCode(wav_hdr.sample_rate);
  enc.samp_freq_code = code;
  cb.enc_samp_rate = SbcBitRates[code];
  cur_cie.samp_freq = AVBitRates[code];

  if (cb.enc_samp_rate == wav_hdr.sample_rate && wav_hdr.channels == 2) {
    cb.up_sample = 0;
  } else {
    cb.up_sample = 1;
    bta_av_sbc_init_up_sample(wav_hdr.sample_rate, cb.enc_samp_rate, wav_hdr.bits_per_sample,
                              wav_hdr.channels);
  }
  if (wav_hdr.channels == 2) {
    enc.num_channels = 2;
    enc.ch_mode = btui_codec_mode_tbl[0];
    cur_cie.ch_mode = A2D_SBC_IE_CH_MD_JOINT;
  } else {
    enc.num_channels = 1;
    enc.ch_mode = btui_codec_mode_tbl[4];
    cur_cie.ch_mode = A2D_SBC_IE_CH_MD_MONO;
  }

  enc.num_blocks = btui_codec_block_tbl[(cur_cie.block_len >> 5) & 7];
  enc.num_subbands = cur_cie.num_subbands == A2D_SBC_IE_SUBBAND_4 ? 4 : 8;
  enc.alloc_method = cur_cie.alloc_mthd == A2D_SBC_IE_ALLOC_MD_L ? SBC_LOUDNESS : SBC_SNR;

  // Bit-rate ceiling from the largest bitpool the sink takes.
  const int sb = enc.num_subbands, ch = enc.num_channels, nb = enc.num_blocks;
  const int mb = cb.sel_codec_info[6] ? cb.sel_codec_info[6] : cur_cie.max_bitpool;
  const int frame_len = (4 * sb * ch) / 8 + 4 + (sb * (enc.ch_mode - 2) + nb * mb) / 8;
  const int rate = (int)((INT64)cb.enc_samp_rate * 8 * frame_len / (nb * sb * 1000));
  if (rate < p_cfg->bit_rate) p_cfg->bit_rate = (UINT16)(rate < 0 ? 0 : rate);
  enc.bit_rate = p_cfg->bit_rate;

  SBC_Encoder_Init(&enc);
  const int b = enc.bitpool;
  BTUI_TRACE(TRACE_TYPE_DEBUG, "Recomputed BitPool after SBC_Encoder_Init:0x%x", b);

  if (b < cur_cie.min_bitpool)
    cur_cie.min_bitpool = (UINT8)b;
  else if (b > cur_cie.max_bitpool)
    cur_cie.max_bitpool = (UINT8)b;
  if (p_cfg->cfg_info.max_bitpool < b) {
    enc.bitpool = p_cfg->cfg_info.max_bitpool < A2D_SBC_IE_MAX_BITPOOL ? p_cfg->cfg_info.max_bitpool
                                                                       : A2D_SBC_IE_MAX_BITPOOL;
  } else if (b < p_cfg->cfg_info.min_bitpool) {
    enc.bitpool = p_cfg->cfg_info.min_bitpool > A2D_SBC_IE_MIN_BITPOOL ? p_cfg->cfg_info.min_bitpool
                                                                       : A2D_SBC_IE_MIN_BITPOOL;
  }

  // Frames per media packet: one byte of the MTU is the payload header.
  const int bp = enc.bitpool;
  int est;
  if (enc.ch_mode == SBC_MONO || enc.ch_mode == SBC_DUAL)
    est = (sb * ch) / 2 + 4 + (ch * nb * bp) / 8;
  else
    est = (enc.ch_mode == SBC_JOINT_STEREO ? sb : 0) + 4 + (ch * sb) / 2 + (bp * nb) / 8;
  const int room = p_cfg->mtu - 1;
  int fr = BTUI_MAX_FR_PER_PKT * est <= room ? BTUI_MAX_FR_PER_PKT : room / est;
  if (fr < 1) fr = 1;
  cb.fr_per_pkt = (UINT16)fr;
  cb.bytes_per_fr = (UINT16)(nb * sb * ch * 2);

  // A range widened by the encoder's bitpool is offered in a
  // reconfiguration before the next start.
  tBTUI_CODEC_OPEN_CFG& in_use = cb.open_cfg_in_use;
  in_use.cur_info.min_bitpool = in_use.cfg_info.min_bitpool;
  in_use.cur_info.max_bitpool = in_use.cfg_info.max_bitpool;
  bool changed = false;
  if (cur_cie.min_bitpool != in_use.cur_info.min_bitpool ||
      cur_cie.max_bitpool != in_use.cur_info.max_bitpool) {
    in_use.cfg_info.min_bitpool = cur_cie.min_bitpool;
    in_use.cfg_info.max_bitpool = cur_cie.max_bitpool;
    BTUI_TRACE(TRACE_TYPE_DEBUG,
               "btui_codec_open: cur_codec_info needs to be updated with new bitpool range");
    changed = true;
  }
  if (p_cfg->cfg_info.samp_freq != p_cfg->peer_info.samp_freq && p_cfg->peer_info.samp_freq != 0) {
    cb.up_sample = 0;
    changed = true;
  }
  if (changed) {
    p_cfg->cfg_info = cur_cie;
    A2D_BldSbcInfo(0, &cur_cie, cb.cur_codec_info);
  }
  btui_codec_dumpinfo();
}
