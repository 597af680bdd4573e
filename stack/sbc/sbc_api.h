// SBC encoder of the A2DP source: 16-bit PCM in, SBC frames out. One
// encoder instance: the analysis history is process-wide state.
#pragma once
#include "bt_types.h"

#define SBC_sf16000 0
#define SBC_sf32000 1
#define SBC_sf44100 2
#define SBC_sf48000 3

#define SBC_MONO 0
#define SBC_DUAL 1
#define SBC_STEREO 2
#define SBC_JOINT_STEREO 3

#define SBC_LOUDNESS 0
#define SBC_SNR 1

#define SBC_SYNC_WORD 0x9C
#define SBC_MAX_NUM_OF_SUBBANDS 8
#define SBC_MAX_NUM_OF_CHANNELS 2
#define SBC_MAX_NUM_OF_BLOCKS 16

typedef struct {
  INT16 samp_freq_code;
  INT16 ch_mode;
  INT16 num_subbands;
  INT16 num_channels;
  INT16 num_blocks;
  INT16 alloc_method;
  INT16 bitpool;
  UINT16 bit_rate;  // kbit/s
  UINT8 num_frames;
  INT16 join[SBC_MAX_NUM_OF_SUBBANDS];
  INT16 max_sf;
  INT16 scale_factor[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  const INT16* p_pcm_next;
  const INT16* p_pcm;
  INT16 bitneed[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  INT32 sb_sample[SBC_MAX_NUM_OF_BLOCKS * SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  INT16 bits[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
  UINT8* p_out;
  UINT8* p_out_next;
  UINT16 hdr_byte;
  UINT16 frame_len;
} tSBC_ENC_CB;

// The caller sets samp_freq_code, ch_mode, num_subbands, num_blocks,
// alloc_method and bit_rate; this derives num_channels, bitpool and the
// header byte and clears the analysis history.
void SBC_Encoder_Init(tSBC_ENC_CB* p);
// Encodes num_frames frames from p_pcm to p_out; frame_len is one frame's
// length afterwards and num_frames is 1 again.
void SBC_Encoder(tSBC_ENC_CB* p);
// Length in bytes of one frame of the record's configuration.
UINT16 SBC_FrameLength(const tSBC_ENC_CB* p);
