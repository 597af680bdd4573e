// AV module: the SBC helpers the codec call-outs and the audio pump use.
#pragma once
#include "a2d_api.h"
#include "bt_types.h"
#include "gki_api.h"

// Checks a configuration element chosen by the peer against the local
// capability: 0, or the A2DP status of the first field that does not fit.
UINT8 bta_av_sbc_cfg_in_cap(const UINT8* p_cfg, const tA2D_SBC_INFO* p_cap);
// Turns the peer's capability element into a configuration of the local
// preference, in place: 0, or a failure code.
UINT8 bta_av_sbc_cfg_for_cap(UINT8* p_peer, const tA2D_SBC_INFO* p_cap,
                             const tA2D_SBC_INFO* p_pref);
// Puts the one-byte SBC media payload header in front of the packet.
void bta_av_sbc_bld_hdr(BT_HDR* p_buf, UINT16 fr_per_pkt);

// PCM of another rate, width or channel count to 16-bit stereo at the
// encoder's rate.
void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels);
int bta_av_sbc_up_sample(const void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples,
                         UINT32* p_ret);

// Call-ins of the codec call-outs (the AV module's stream machine).
#define BTA_AV_CHNL_AUDIO 0x40
void bta_av_ci_setconfig(UINT8 hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, UINT8* p_seid,
                         BOOLEAN recfg_needed);
void bta_av_ci_src_data_ready(UINT8 chnl);

// A pass-through command from the peer, as the AV module reports it.
typedef struct {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;  // 0 pressed, 1 released
  UINT8 len;
  UINT8* p_data;
  UINT8 ctype;
  UINT8 subunit;
  UINT8 opcode;
  UINT8 label;
} tBTA_AV_REMOTE_CMD;
