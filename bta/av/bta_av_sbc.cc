// SBC helpers of the AV module: configuration against capability, the
// media payload header, and the zero-order-hold rate converter to 16-bit
// stereo.
#include <string.h>

#include "bta_av_int.h"

tBTA_AV_SBC_UPS_CB bta_av_sbc_ups_cb;
UINT8 bta_av_trace_level = BT_TRACE_LEVEL_WARNING;

namespace {

INT16 Le16(const UINT8* p) {
  return (INT16)(p[0] | p[1] << 8);
}
INT16 From8(UINT8 a) {
  return (INT16)((a - 128) * 256);
}

// One source frame into worker1/worker2, by variant.
struct Read16s {
  static constexpr UINT8 kBytes = 4;
  static void Read(const UINT8* p) {
    bta_av_sbc_ups_cb.worker1 = Le16(p);
    bta_av_sbc_ups_cb.worker2 = Le16(p + 2);
  }
};
struct Read16m {
  static constexpr UINT8 kBytes = 2;
  static void Read(const UINT8* p) {
    bta_av_sbc_ups_cb.worker1 = bta_av_sbc_ups_cb.worker2 = Le16(p);
  }
};
struct Read8s {
  static constexpr UINT8 kBytes = 2;
  static void Read(const UINT8* p) {
    bta_av_sbc_ups_cb.worker1 = From8(p[0]);
    bta_av_sbc_ups_cb.worker2 = From8(p[1]);
  }
};
struct Read8m {
  static constexpr UINT8 kBytes = 1;
  static void Read(const UINT8* p) {
    bta_av_sbc_ups_cb.worker1 = bta_av_sbc_ups_cb.worker2 = From8(p[0]);
  }
};

// src_samples is the source frame count; dst_samples the destination in
// units of the source frame size, so it holds dst_samples * kBytes / 4
// output frames of 16-bit stereo.
template <typename R>
int UpSample(const void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples,
             UINT32* p_ret) {
  tBTA_AV_SBC_UPS_CB& cb = bta_av_sbc_ups_cb;
  const UINT8* src = (const UINT8*)p_src;
  UINT8* dst = (UINT8*)p_dst;
  UINT32 d = dst_samples * R::kBytes / 4;  // output frames left
  UINT32 s = src_samples;
  int written = 0;
  auto emit = [&]() {
    const UINT8 f[4] = {(UINT8)cb.worker1, (UINT8)(cb.worker1 >> 8), (UINT8)cb.worker2,
                        (UINT8)(cb.worker2 >> 8)};
    memcpy(dst + written, f, 4);
    written += 4;
    d--;
  };
  const INT32 src_sps = (INT32)cb.src_sps, dst_sps = (INT32)cb.dst_sps;
  if (d && cb.cur_pos > 0) {
    INT32 c = cb.cur_pos - src_sps;
    emit();
    while (d && c > 0) {
      c -= src_sps;
      emit();
    }
  }
  cb.cur_pos = dst_sps;
  *p_ret = 0;
  if (s == 0 || d == 0) {
    cb.cur_pos = 0;
    return written;
  }
  INT32 pos = dst_sps;
  UINT32 read = 0;
  while (s && d) {
    R::Read(src + read * R::kBytes);
    read++;
    s--;
    pos -= src_sps;
    emit();
    while (d && pos > 0) {
      pos -= src_sps;
      emit();
    }
    pos = dst_sps + pos;
  }
  cb.cur_pos = pos == dst_sps ? 0 : pos;
  *p_ret = read * R::kBytes;
  return written;
}

}  // namespace

int bta_av_sbc_up_sample_16s(const void* s, void* d, UINT32 n, UINT32 m, UINT32* r) {
  return UpSample<Read16s>(s, d, n, m, r);
}
int bta_av_sbc_up_sample_16m(const void* s, void* d, UINT32 n, UINT32 m, UINT32* r) {
  return UpSample<Read16m>(s, d, n, m, r);
}
int bta_av_sbc_up_sample_8s(const void* s, void* d, UINT32 n, UINT32 m, UINT32* r) {
  return UpSample<Read8s>(s, d, n, m, r);
}
int bta_av_sbc_up_sample_8m(const void* s, void* d, UINT32 n, UINT32 m, UINT32* r) {
  return UpSample<Read8m>(s, d, n, m, r);
}

void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels) {
  tBTA_AV_SBC_UPS_CB& cb = bta_av_sbc_ups_cb;
  cb.cur_pos = -1;
  cb.src_sps = src_sps;
  cb.dst_sps = dst_sps;
  cb.bits = bits;
  cb.n_channels = n_channels;
  if (n_channels == 1) {
    cb.p_act = bits == 8 ? bta_av_sbc_up_sample_8m : bta_av_sbc_up_sample_16m;
    cb.div = bits == 8 ? 1 : 2;
  } else {
    cb.p_act = bits == 8 ? bta_av_sbc_up_sample_8s : bta_av_sbc_up_sample_16s;
    cb.div = bits == 8 ? 2 : 4;
  }
}

int bta_av_sbc_up_sample(const void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples,
                         UINT32* p_ret) {
  tBTA_AV_SBC_UPS_CB& cb = bta_av_sbc_ups_cb;
  // A rate of 0 would never advance the position.
  if (!cb.p_act || cb.src_sps == 0) {
    *p_ret = 0;
    return 0;
  }
  return cb.p_act(p_src, p_dst, src_samples / cb.div, dst_samples / cb.div, p_ret);
}

UINT8 bta_av_sbc_cfg_in_cap(const UINT8* p_cfg, const tA2D_SBC_INFO* p_cap) {
  tA2D_SBC_INFO cfg;
  memset(&cfg, 0, sizeof(cfg));
  const UINT8 status = A2D_ParsSbcInfo(&cfg, p_cfg, FALSE);
  if (status != A2D_SUCCESS) return status;
  if (!(cfg.samp_freq & p_cap->samp_freq)) return A2D_NS_SAMP_FREQ;
  if (!(cfg.ch_mode & p_cap->ch_mode)) return A2D_NS_CH_MODE;
  if (!(cfg.block_len & p_cap->block_len)) return A2D_BAD_BLOCK_LEN;
  if (!(cfg.num_subbands & p_cap->num_subbands)) return A2D_NS_SUBBANDS;
  if (!(cfg.alloc_mthd & p_cap->alloc_mthd)) return A2D_NS_ALLOC_MTHD;
  if (cfg.max_bitpool > p_cap->max_bitpool) return A2D_NS_MAX_BITPOOL;
  if (cfg.min_bitpool < p_cap->min_bitpool) return A2D_NS_MIN_BITPOOL;
  return 0;
}

UINT8 bta_av_sbc_cfg_for_cap(UINT8* p_peer, const tA2D_SBC_INFO*, const tA2D_SBC_INFO* p_pref) {
  tA2D_SBC_INFO peer;
  memset(&peer, 0, sizeof(peer));
  const UINT8 status = A2D_ParsSbcInfo(&peer, p_peer, TRUE);
  if (status != A2D_SUCCESS) return status;
  struct Field {
    UINT8 tA2D_SBC_INFO::*member;
    const char* name;
  };
  static constexpr Field fields[] = {{&tA2D_SBC_INFO::ch_mode, "ch_mode"},
                                     {&tA2D_SBC_INFO::samp_freq, "samp_freq"},
                                     {&tA2D_SBC_INFO::block_len, "block_len"},
                                     {&tA2D_SBC_INFO::num_subbands, "num_subbands"},
                                     {&tA2D_SBC_INFO::alloc_mthd, "alloc_mthd"}};
  for (const Field& f : fields) {
    if (!(p_pref->*f.member & peer.*f.member)) {
      BTA_AV_TRACE_ERROR("bta_av_sbc_cfg_for_cap: %s(0x%02X) not supported", f.name,
                         p_pref->*f.member);
      return A2D_FAIL;
    }
    peer.*f.member = p_pref->*f.member;
  }
  if (p_pref->max_bitpool && p_pref->max_bitpool < peer.max_bitpool)
    peer.max_bitpool = p_pref->max_bitpool;
  if (p_pref->min_bitpool && p_pref->min_bitpool > peer.min_bitpool)
    peer.min_bitpool = p_pref->min_bitpool;
  A2D_BldSbcInfo(0, &peer, p_peer);
  return 0;
}

void bta_av_sbc_bld_hdr(BT_HDR* p_buf, UINT16 fr_per_pkt) {
  p_buf->offset -= 1;
  p_buf->len += 1;
  A2D_BldSbcMplHdr((UINT8*)(p_buf + 1) + p_buf->offset, FALSE, FALSE, FALSE, (UINT8)fr_per_pkt);
}
