// Codec call-outs of the AV module for the A2DP source: one SBC end point,
// the configuration chosen for or imposed by a sink, a record of the sink
// end points seen per peer, and the pump's stream open, start, stop, close
// and data path.
#pragma once
#include "bta_av_api.h"

// Also the bound that Current() checks the index against.
#define BTA_AV_CO_NUM_SNK 5
// Sizes both the records of a peer and the local seid list in bta_av_co_audio_setconfig. An index
// equal to it means there is no room.
#define BTA_AV_CO_MAX_SEPS 2
// Upper bitpool in the capability offered to sinks.
#define BTA_AV_CO_SBC_MAX_BITPOOL 53

// One usable end point of a sink, as bta_av_co_audio_getconfig saw it.
typedef struct {
  // Capabilities as the peer sent them, not the chosen configuration; byte 2 is the codec type.
  // Ten bytes are copied in, so the caller's buffer must be at least that long.
  UINT8 codec_info[10];
  UINT8 seid;
  UINT8 sep_info_idx;
} tBTA_AV_CO_SEP;

// What is known of one peer. It is valid while num_good is not 0; close clears the count and the
// address.
typedef struct {
  BD_ADDR peer_addr;
  tBTA_AV_CO_SEP sep[BTA_AV_CO_MAX_SEPS];
  // May be lowered by getconfig to end at the usable end point.
  UINT8 num_seps;
  UINT8 num_snk;
  // Number of usable end points recorded; 0 marks the entry as free.
  UINT8 num_good;
  // Slot for the next record, from 0 to BTA_AV_CO_MAX_SEPS, where the last value means full.
  UINT8 rec_idx;
  // Slot index of the SBC end point examined last. It equals BTA_AV_CO_MAX_SEPS if that one was
  // not recorded.
  UINT8 sbc_rec_idx;
} tBTA_AV_CO_SNK;

extern tBTA_AV_CO_SNK bta_av_co_snk[BTA_AV_CO_NUM_SNK];
extern UINT8 bta_av_co_snk_idx;
extern UINT8 bta_av_co_inc;
extern tA2D_SBC_INFO bta_av_co_sbc_cap;
extern tA2D_SBC_INFO bta_av_co_sbc_pref;

BOOLEAN bta_av_co_audio_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect,
                             UINT8* p_protect_info, UINT8 index);
void bta_av_co_audio_disc_res(UINT8 hndl, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr);
// p_codec_info goes in as the sink's capabilities and, when 0 is returned, comes back as the
// chosen configuration.
UINT8 bta_av_co_audio_getconfig(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info,
                                UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                                UINT8* p_protect_info);
// Returns nothing: the verdict travels through bta_av_ci_setconfig.
void bta_av_co_audio_setconfig(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8 seid,
                               BD_ADDR addr, UINT8 num_protect, UINT8* p_protect_info);
void bta_av_co_audio_open(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info, UINT16 mtu);
void bta_av_co_audio_close(UINT8 hndl, UINT8 codec_type, UINT16 mtu);
void bta_av_co_audio_start(UINT8 hndl, UINT8 codec_type);
void bta_av_co_audio_stop(UINT8 hndl, UINT8 codec_type);
// Each buffer handed out moves the stream's timestamp on, so a call must not be made just to look.
void* bta_av_co_audio_src_data_path(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp);
void bta_av_co_audio_delay(UINT8 hndl, UINT16 delay);
void bta_av_co_audio_drop(UINT8 hndl);
UINT8 bta_av_co_get_sep_info_idx(UINT8 codec_type);

UINT8 bta_av_co_video_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect,
                           UINT8* p_protect_info, UINT8 index);
UINT8 bta_av_co_video_disc_res(UINT8 hndl, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr);
UINT8 bta_av_co_video_getconfig(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info,
                                UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                                UINT8* p_protect_info);
UINT8 bta_av_co_video_setconfig(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8 seid,
                                BD_ADDR addr, UINT8 num_protect, UINT8* p_protect_info);
UINT8 bta_av_co_video_open(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info, UINT16 mtu);
UINT8 bta_av_co_video_close(UINT8 hndl, UINT8 codec_type, UINT16 mtu);
UINT8 bta_av_co_video_start(UINT8 hndl, UINT8 codec_type);
UINT8 bta_av_co_video_stop(UINT8 hndl, UINT8 codec_type);
void* bta_av_co_video_src_data_path(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp);
void bta_av_co_video_report_rr(UINT32 packet_lost);
UINT8 bta_av_co_video_report_conn(UINT8 open, UINT8 avdt_handle);
void bta_av_co_video_delay(UINT8 hndl, UINT16 delay);
