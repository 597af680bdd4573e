// Codec call-outs of the A2DP source. Each peer entry holds two end-point
// records; end points beyond the second are used for the choice but never
// recorded.
#include "bta_av_co.h"

#include <string.h>

#include "bt_trace.h"
#include "btapp_av.h"
#include "bta_av_int.h"

// One entry per peer. bta_av_co_audio_disc_res treats an entry whose num_good is 0 as free.
tBTA_AV_CO_SNK bta_av_co_snk[BTA_AV_CO_NUM_SNK];
// Entry of the peer being handled, set by discovery and by bta_av_co_audio_setconfig. Read it
// through Current(), which checks its range.
UINT8 bta_av_co_snk_idx;
// Zero while this side picks the configuration. bta_av_co_audio_setconfig sets it to 1 when the
// peer imposes one, getconfig and open then count it up, and close clears it.
UINT8 bta_av_co_inc;
// Set to 1 when an SBC end point is examined and back to 0 once a configuration has been chosen; a
// failed attempt leaves it at 1.
UINT8 bta_av_co_sep_info_idx_temp;
// 44.1 kHz, joint stereo, 16 blocks, 8 sub-bands, loudness, bitpool 2..53.
tA2D_SBC_INFO bta_av_co_sbc_cap = {
    A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT,    A2D_SBC_IE_BLOCKS_16,  A2D_SBC_IE_SUBBAND_8,
    A2D_SBC_IE_ALLOC_MD_L,   BTA_AV_CO_SBC_MAX_BITPOOL, A2D_SBC_IE_MIN_BITPOOL};
// Starts as a copy of the capability, which must therefore stay defined above it.
tA2D_SBC_INFO bta_av_co_sbc_pref = bta_av_co_sbc_cap;
UINT8 bta_av_co_trace_level = BT_TRACE_LEVEL_WARNING;

#define CO_TRACE(kind, ...) \
  BT_TRACE(bta_av_co_trace_level, TRACE_LAYER_A2D, TRACE_ORG_APPL, kind, __VA_ARGS__)

namespace {

const char* CodecName(UINT8 codec_type) {
  // Code 3 has no name here and falls through to the unknown text.
  switch (codec_type) {
    case 0:
      return "SBC";
    case 1:
      return "MPEG-1,2";
    case 2:
      return "MPEG-2,4";
    case 4:
      return "ATRAC Family";
  }
  return "Unknown Codec Type";
}

const char* MediaName(UINT8 media_type) {
  // The media type sits in the high four bits: 0x10 gives 1, a video end point.
  switch (media_type >> 4) {
    case 0:
      return "Audio SEP";
    case 1:
      return "Video SEP";
    case 2:
      return "Multimedia SEP";
  }
  return "Unknown Media Type";
}

// Reads p[0] to p[6], so the element must have at least seven bytes. The media type is taken from
// p[1] and the codec type from p[2].
void TraceElement(const char* what, const UINT8* p) {
  CO_TRACE(TRACE_TYPE_DEBUG, "%s %s %s: %02x %02x %02x %02x %02x %02x %02x", what, CodecName(p[2]),
           MediaName(p[1]), p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
}

tBTA_AV_CO_SNK* Current() {
  // Callers must cope with null, which stands for an index outside the table.
  return bta_av_co_snk_idx < BTA_AV_CO_NUM_SNK ? &bta_av_co_snk[bta_av_co_snk_idx] : nullptr;
}

}  // namespace

void bta_av_audio_codec_callback(UINT8 event) {
  if (event == 1) bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
}

// Describes the single SBC end point, offered at index 0; any other index returns FALSE. The
// protection count is zeroed first, so no content protection is announced in either case.
BOOLEAN bta_av_co_audio_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect,
                             UINT8* p_protect_info, UINT8 index) {
  CO_TRACE(TRACE_TYPE_API, "bta_av_co_audio_init: %d", index);
  *p_num_protect = 0;
  p_protect_info[0] = 0;
  if (index != 0) return FALSE;
  bta_av_co_sbc_pref.ch_mode = A2D_SBC_IE_CH_MD_JOINT;
  // Frees the entries of all peers, since records from before this set-up no longer count.
  for (auto& e : bta_av_co_snk) e.num_good = 0;
  *p_codec_type = A2D_MEDIA_CT_SBC;
  const UINT8 status = A2D_BldSbcInfo(0, &bta_av_co_sbc_cap, p_codec_info);
  if (status != A2D_SUCCESS) {
    CO_TRACE(TRACE_TYPE_ERROR, "bta_av_co_audio_init ERROR -> A2D_BldSbcInfo failed %d", status);
    return FALSE;
  }
  // The extra byte is the length byte in front, which A2D_SBC_INFO_LEN does not count.
  memcpy(btui_av_cb.sel_codec_info, p_codec_info, A2D_SBC_INFO_LEN + 1);
  btui_codec_init();
  return TRUE;
}

// Picks the first entry that is free or already belongs to this address and makes it current. With
// entry 0 held by another peer and entry 1 free, a new peer gets entry 1.
void bta_av_co_audio_disc_res(UINT8, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr) {
  // The peer has already configured the stream and setconfig chose the entry, so just its count of
  // usable end points starts again.
  if (bta_av_co_inc) {
    if (tBTA_AV_CO_SNK* e = Current()) e->num_good = 0;
    return;
  }
  for (UINT8 i = 0; i < BTA_AV_CO_NUM_SNK; i++) {
    tBTA_AV_CO_SNK& e = bta_av_co_snk[i];
    if (e.num_good != 0 && memcmp(e.peer_addr, addr, BD_ADDR_LEN) != 0) continue;
    bta_av_co_snk_idx = i;
    e.num_seps = num_seps;
    e.num_snk = num_snk;
    e.num_good = e.rec_idx = e.sbc_rec_idx = 0;
    memcpy(e.peer_addr, addr, BD_ADDR_LEN);
    return;
  }
}

// Handles one sink end point per call. It records the capabilities, tries to derive an SBC
// configuration and returns 0 with that configuration in p_codec_info, or A2D_FAIL if this end
// point will not do.
UINT8 bta_av_co_audio_getconfig(UINT8, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8*) {
  tBTA_AV_CO_SNK* e = Current();
  *p_num_protect = 0;
  TraceElement("bta_av_co_audio_getconfig", p_codec_info);
  // Without a current entry n takes the limit, so room is false and e is not dereferenced below.
  // With two records filled, a third end point also finds no room but can still be chosen.
  const UINT8 n = e ? e->rec_idx : BTA_AV_CO_MAX_SEPS;
  const bool room = n < BTA_AV_CO_MAX_SEPS;
  // The capabilities must be saved before bta_av_sbc_cfg_for_cap, which turns the same buffer into
  // the chosen configuration.
  if (room) memcpy(e->sep[n].codec_info, p_codec_info, sizeof(e->sep[n].codec_info));
  bool made = false;
  if (codec_type == A2D_MEDIA_CT_SBC) {
    made = bta_av_sbc_cfg_for_cap(p_codec_info, &bta_av_co_sbc_cap, &bta_av_co_sbc_pref) == 0;
    if (e) e->sbc_rec_idx = n;
    bta_av_co_sep_info_idx_temp = 1;
    btui_av_cb.sep_info_idx = *p_sep_info_idx;
    memcpy(btui_av_cb.sel_codec_info, p_codec_info, A2D_SBC_INFO_LEN + 1);
    // Just a usable end point advances rec_idx, so the record of a failed one is overwritten by
    // the next.
    if (made && e) {
      if (room) {
        e->sep[n].seid = seid;
        e->sep[n].sep_info_idx = *p_sep_info_idx;
        e->num_good++;
        e->rec_idx++;
      }
      // Lowers the count so that it ends at the usable end point: index 1 out of 4 leaves num_seps
      // at 2.
      if (*p_sep_info_idx + 1 < e->num_seps) e->num_seps = (UINT8)(*p_sep_info_idx + 1);
    }
  } else if (codec_type == 4) {
    CO_TRACE(TRACE_TYPE_WARNING, "bta_aa_co_getconfig unsuported codec_type %d", codec_type);
  } else {
    CO_TRACE(TRACE_TYPE_WARNING, "bta_av_co_audio_getconfig  unsuported codec_type %d", codec_type);
  }
  if (bta_av_co_inc) bta_av_co_inc++;
  if (!made) return A2D_FAIL;
  *p_sep_info_idx = btui_av_cb.sep_info_idx;
  bta_av_co_sep_info_idx_temp = 0;
  CO_TRACE(TRACE_TYPE_DEBUG, "bta_av_co_audio_getconfig : Setting codec_type as %s",
           CodecName(codec_type));
  btui_av_cb.codec_state = 1;
  memcpy(btui_av_cb.cur_codec_info, btui_av_cb.sel_codec_info, sizeof(btui_av_cb.cur_codec_info));
  memcpy(p_codec_info, btui_av_cb.sel_codec_info, A2D_SBC_INFO_LEN + 1);
  return 0;
}

// Judges a configuration imposed by the peer and answers through bta_av_ci_setconfig with a
// status, the failing category and the peer's other known end points.
void bta_av_co_audio_setconfig(UINT8 hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8 seid,
                               BD_ADDR addr, UINT8 num_protect, UINT8*) {
  TraceElement("bta_av_co_audio_setconfig", p_codec_info);
  // Failure is the starting value, so a codec other than SBC is refused without a branch of its
  // own.
  UINT8 status = A2D_FAIL, category = 0;
  if (codec_type == A2D_MEDIA_CT_SBC) {
    status = bta_av_sbc_cfg_in_cap(p_codec_info, &bta_av_co_sbc_cap);
    category = status ? 7 : 0;  // media codec
    // Overrides the codec verdict, because bta_av_co_audio_init announced no content protection.
    if (num_protect) {
      status = 0xE0;  // invalid content-protection type
      category = 4;   // content protection
    }
  }
  memcpy(btui_av_cb.cur_codec_info, p_codec_info, A2D_SBC_INFO_LEN + 1);
  bta_av_co_inc = 1;
  btui_av_cb.codec_idx = 0;
  UINT8 seids[BTA_AV_CO_MAX_SEPS];
  UINT8 num_seid = 0;
  for (UINT8 i = 0; i < BTA_AV_CO_NUM_SNK; i++) {
    tBTA_AV_CO_SNK& e = bta_av_co_snk[i];
    if (memcmp(e.peer_addr, addr, BD_ADDR_LEN) != 0) continue;
    bta_av_co_snk_idx = i;
    // Recording starts over at the first slot when getconfig runs for this peer again.
    e.rec_idx = 0;
    // Collects the recorded end points other than the one being configured. With seids 1 and 2 on
    // record and seid 1 in use, the list is just 2.
    for (UINT8 r = 0; r < e.num_good && r < BTA_AV_CO_MAX_SEPS; r++)
      if (e.sep[r].seid != seid) seids[num_seid++] = e.sep[r].seid;
    break;
  }
  (void)hndl;
  bta_av_ci_setconfig(btui_av_cb.hndl, status, category, num_seid, seids, TRUE);
}

// Restarts the media timestamp at 0 for the new stream, then sets up the SBC encoder from the
// final configuration and the MTU.
void bta_av_co_audio_open(UINT8, UINT8 codec_type, UINT8* p_codec_info, UINT16 mtu) {
  memcpy(btui_av_cb.cur_codec_info, p_codec_info, A2D_SBC_INFO_LEN + 1);
  if (bta_av_co_inc) bta_av_co_inc++;
  btui_av_cb.timestamp = 0;
  if (codec_type == A2D_MEDIA_CT_SBC) btui_av_sbc_codec_init(p_codec_info, mtu);
}

// Clears the direction count and frees the peer's entry, so the next discovery may reuse it.
void bta_av_co_audio_close(UINT8, UINT8 codec_type, UINT16) {
  bta_av_co_inc = 0;
  btui_codec_close(codec_type);
  if (tBTA_AV_CO_SNK* e = Current()) {
    e->num_good = 0;
    memset(e->peer_addr, 0, BD_ADDR_LEN);
  }
}

void bta_av_co_audio_start(UINT8, UINT8 codec_type) {
  if (codec_type == A2D_MEDIA_CT_SBC) btui_codec_start(0);
}

void bta_av_co_audio_stop(UINT8, UINT8 codec_type) {
  btui_codec_stop(codec_type);
}

// Hands out the next encoded buffer, or null when none is ready; the two outputs are then left
// unset.
void* bta_av_co_audio_src_data_path(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp) {
  BT_HDR* p = btui_codec_readbuf(codec_type);
  if (!p) return nullptr;
  // Must run before p->len is read, because the media header it puts in front adds to the length.
  bta_av_sbc_bld_hdr(p, p->layer_specific);
  *p_len = p->len;
  *p_timestamp = btui_av_cb.timestamp;
  // The event field carries how far this buffer moves the clock. The caller got the value from
  // before the step: with 640 per buffer the first is stamped 0 and the second 640.
  btui_av_cb.timestamp += p->event;
  return p;
}

void bta_av_co_audio_delay(UINT8 hndl, UINT16 delay) {
  CO_TRACE(TRACE_TYPE_DEBUG, "bta_av_co_audio_delay handle: x%x, delay:0x%x", hndl, delay);
}

void bta_av_co_audio_drop(UINT8 hndl) {
  CO_TRACE(TRACE_TYPE_DEBUG, "bta_av_co_audio_drop dropped: x%x", hndl);
}

// Finds the index recorded for a codec by byte 2 of the saved capabilities. The result 0 means
// either index 0 or nothing found.
UINT8 bta_av_co_get_sep_info_idx(UINT8 codec_type) {
  tBTA_AV_CO_SNK* e = Current();
  if (!e || e->num_good == 0) return 0;
  for (UINT8 r = 0; r < e->num_good && r < BTA_AV_CO_MAX_SEPS; r++)
    if (e->sep[r].codec_info[2] == codec_type) return e->sep[r].sep_info_idx;
  return 0;
}

// ---- Video: no end point ----
UINT8 bta_av_co_video_init(UINT8*, UINT8*, UINT8*, UINT8*, UINT8) {
  return 0;
}
UINT8 bta_av_co_video_disc_res(UINT8 hndl, UINT8, UINT8, BD_ADDR) {
  return hndl;
}
UINT8 bta_av_co_video_getconfig(UINT8, UINT8, UINT8*, UINT8*, UINT8, UINT8*, UINT8*) {
  return 0;
}
UINT8 bta_av_co_video_setconfig(UINT8 hndl, UINT8, UINT8*, UINT8, BD_ADDR, UINT8, UINT8*) {
  return hndl;
}
UINT8 bta_av_co_video_open(UINT8 hndl, UINT8, UINT8*, UINT16) {
  return hndl;
}
UINT8 bta_av_co_video_close(UINT8 hndl, UINT8, UINT16) {
  return hndl;
}
UINT8 bta_av_co_video_start(UINT8 hndl, UINT8) {
  return hndl;
}
UINT8 bta_av_co_video_stop(UINT8 hndl, UINT8) {
  return hndl;
}
void* bta_av_co_video_src_data_path(UINT8, UINT32*, UINT32*) {
  return nullptr;
}
void bta_av_co_video_report_rr(UINT32 packet_lost) {
  CO_TRACE(TRACE_TYPE_DEBUG, "bta_av_co_video_report_rr %d", packet_lost);
}
UINT8 bta_av_co_video_report_conn(UINT8 open, UINT8) {
  return open;
}
void bta_av_co_video_delay(UINT8 hndl, UINT16 delay) {
  CO_TRACE(TRACE_TYPE_DEBUG, "bta_av_co_video_delay handle: x%x, delay:0x%x", hndl, delay);
}

// Filled by position, so the order must match the members of tBTA_AV_CO_FUNCTS. The drop call-out
// and the video functions are not part of it.
const tBTA_AV_CO_FUNCTS bta_av_a2d_cos = {
    bta_av_co_audio_init,      bta_av_co_audio_disc_res, bta_av_co_audio_getconfig,
    bta_av_co_audio_setconfig, bta_av_co_audio_open,     bta_av_co_audio_close,
    bta_av_co_audio_start,     bta_av_co_audio_stop,     bta_av_co_audio_src_data_path,
    bta_av_co_audio_delay,
};
