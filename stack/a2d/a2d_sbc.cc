// Codec information elements: SBC, MPEG-1,2 audio and MPEG-2,4 AAC, and the
// SBC media payload header.
#include "a2d_int.h"

namespace {

bool OneBit(UINT32 v) {
  return v && !(v & (v - 1));
}

}  // namespace

UINT8 A2D_BldSbcInfo(UINT8 media_type, const tA2D_SBC_INFO* p_ie, UINT8* p_result) {
  if (!p_ie || !p_result || (p_ie->samp_freq & 0x0F) || p_ie->ch_mode > 0x0F ||
      (p_ie->block_len & 0x0F) || (p_ie->num_subbands & 0xF3) || p_ie->alloc_mthd > 3 ||
      p_ie->max_bitpool < p_ie->min_bitpool || p_ie->max_bitpool < A2D_SBC_IE_MIN_BITPOOL ||
      p_ie->max_bitpool > A2D_SBC_IE_MAX_BITPOOL || p_ie->min_bitpool < A2D_SBC_IE_MIN_BITPOOL ||
      p_ie->min_bitpool > A2D_SBC_IE_MAX_BITPOOL)
    return A2D_INVALID_PARAMS;
  p_result[0] = A2D_SBC_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_SBC;
  p_result[3] = (UINT8)(p_ie->samp_freq | p_ie->ch_mode);
  p_result[4] = (UINT8)(p_ie->block_len | p_ie->num_subbands | p_ie->alloc_mthd);
  p_result[5] = p_ie->min_bitpool;
  p_result[6] = p_ie->max_bitpool;
  return A2D_SUCCESS;
}

UINT8 A2D_ParsSbcInfo(tA2D_SBC_INFO* p_ie, const UINT8* p_info, BOOLEAN for_caps) {
  if (!p_ie || !p_info) return A2D_INVALID_PARAMS;
  if (p_info[0] != A2D_SBC_INFO_LEN || p_info[2] != A2D_MEDIA_CT_SBC) return A2D_WRONG_CODEC;
  p_ie->samp_freq = p_info[3] & 0xF0;
  p_ie->ch_mode = p_info[3] & 0x0F;
  p_ie->block_len = p_info[4] & 0xF0;
  p_ie->num_subbands = p_info[4] & 0x0C;
  p_ie->alloc_mthd = p_info[4] & 0x03;
  p_ie->min_bitpool = p_info[5];
  p_ie->max_bitpool = p_info[6];
  UINT8 status = A2D_SUCCESS;
  if (p_ie->min_bitpool < A2D_SBC_IE_MIN_BITPOOL || p_ie->min_bitpool > A2D_SBC_IE_MAX_BITPOOL)
    status = A2D_BAD_MIN_BITPOOL;
  if (p_ie->max_bitpool < A2D_SBC_IE_MIN_BITPOOL || p_ie->max_bitpool > A2D_SBC_IE_MAX_BITPOOL ||
      p_ie->max_bitpool < p_ie->min_bitpool)
    status = A2D_BAD_MAX_BITPOOL;
  if (for_caps) return status;
  if (!OneBit(p_ie->samp_freq)) status = A2D_BAD_SAMP_FREQ;
  if (!OneBit(p_ie->ch_mode)) status = A2D_BAD_CH_MODE;
  if (!OneBit(p_ie->block_len)) status = A2D_BAD_BLOCK_LEN;
  if (!OneBit(p_ie->num_subbands)) status = A2D_BAD_SUBBANDS;
  if (!OneBit(p_ie->alloc_mthd)) status = A2D_BAD_ALLOC_MTHD;
  return status;
}

UINT8 A2D_BldM12Info(UINT8 media_type, const tA2D_M12_INFO* p_ie, UINT8* p_result) {
  if (!p_ie || !p_result || (p_ie->layer & 0x1F) || p_ie->ch_mode > 0x0F ||
      p_ie->samp_freq >= 0x40 || (p_ie->bitrate & 0x8000))
    return A2D_INVALID_PARAMS;
  p_result[0] = A2D_M12_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_M12;
  p_result[3] = (UINT8)(p_ie->layer | (p_ie->crc ? 0x10 : 0) | p_ie->ch_mode);
  p_result[4] = (UINT8)((p_ie->mpf ? 0x40 : 0) | p_ie->samp_freq);
  p_result[5] = (UINT8)((p_ie->vbr ? 0x80 : 0) | ((p_ie->bitrate >> 8) & 0x7F));
  p_result[6] = (UINT8)p_ie->bitrate;
  return A2D_SUCCESS;
}

UINT8 A2D_ParsM12Info(tA2D_M12_INFO* p_ie, const UINT8* p_info, BOOLEAN for_caps) {
  if (!p_ie || !p_info) return A2D_INVALID_PARAMS;
  if (p_info[0] != A2D_M12_INFO_LEN || p_info[2] != A2D_MEDIA_CT_M12) return A2D_WRONG_CODEC;
  p_ie->layer = p_info[3] & 0xE0;
  p_ie->crc = (p_info[3] >> 4) & 1;
  p_ie->ch_mode = p_info[3] & 0x0F;
  p_ie->mpf = (p_info[4] >> 6) & 1;
  p_ie->samp_freq = p_info[4] & 0x3F;
  p_ie->vbr = (p_info[5] >> 7) & 1;
  p_ie->bitrate = (UINT16)((p_info[5] & 0x7F) << 8 | p_info[6]);
  if (for_caps) return A2D_SUCCESS;
  UINT8 status = A2D_SUCCESS;
  if (!OneBit(p_ie->layer)) status = A2D_BAD_LAYER;
  if (!OneBit(p_ie->ch_mode)) status = A2D_BAD_CH_MODE;
  if (!OneBit(p_ie->samp_freq)) status = A2D_BAD_SAMP_FREQ;
  if (!OneBit(p_ie->bitrate)) status = A2D_BAD_BIT_RATE;
  return status;
}

UINT8 A2D_BldM24Info(UINT8 media_type, const tA2D_M24_INFO* p_ie, UINT8* p_result) {
  if (!p_ie || !p_result || (p_ie->obj_type & 0x0F) || (p_ie->samp_freq & 0x000F) ||
      (p_ie->chnl & 0xF3) || p_ie->bitrate > 0x7FFFFF)
    return A2D_INVALID_PARAMS;
  p_result[0] = A2D_M24_INFO_LEN;
  p_result[1] = media_type;
  p_result[2] = A2D_MEDIA_CT_M24;
  p_result[3] = p_ie->obj_type;
  p_result[4] = (UINT8)(p_ie->samp_freq >> 8);
  p_result[5] = (UINT8)((p_ie->samp_freq & 0xF0) | p_ie->chnl);
  p_result[6] = (UINT8)((p_ie->vbr ? 0x80 : 0) | ((p_ie->bitrate >> 16) & 0x7F));
  p_result[7] = (UINT8)(p_ie->bitrate >> 8);
  p_result[8] = (UINT8)p_ie->bitrate;
  return A2D_SUCCESS;
}

UINT8 A2D_ParsM24Info(tA2D_M24_INFO* p_ie, const UINT8* p_info, BOOLEAN for_caps) {
  if (!p_ie || !p_info) return A2D_INVALID_PARAMS;
  if (p_info[0] != A2D_M24_INFO_LEN || p_info[2] != A2D_MEDIA_CT_M24) return A2D_WRONG_CODEC;
  p_ie->obj_type = p_info[3];
  p_ie->samp_freq = (UINT16)(p_info[4] << 8 | (p_info[5] & 0xF0));
  p_ie->chnl = p_info[5] & 0x0C;
  p_ie->vbr = (p_info[6] >> 7) & 1;
  p_ie->bitrate = (UINT32)(p_info[6] & 0x7F) << 16 | (UINT32)p_info[7] << 8 | p_info[8];
  if (for_caps) return A2D_SUCCESS;
  UINT8 status = A2D_SUCCESS;
  if (!OneBit(p_ie->obj_type)) status = A2D_BAD_OBJ_TYPE;
  if (!OneBit(p_ie->samp_freq)) status = A2D_BAD_SAMP_FREQ;
  if (!OneBit(p_ie->chnl)) status = A2D_BAD_CHANNEL;
  if (p_ie->bitrate == 0) status = A2D_BAD_BIT_RATE;
  return status;
}

UINT8* A2D_BldSbcMplHdr(UINT8* p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, UINT8 num) {
  if (!p_dst) return nullptr;
  *p_dst = (UINT8)((frag ? A2D_SBC_HDR_F_MSK : 0) | (start ? A2D_SBC_HDR_S_MSK : 0) |
                   (last ? A2D_SBC_HDR_L_MSK : 0) | (num & A2D_SBC_HDR_NUM_MSK));
  return p_dst;
}

void A2D_ParsSbcMplHdr(const UINT8* p_src, BOOLEAN* p_frag, BOOLEAN* p_start, BOOLEAN* p_last,
                       UINT8* p_num) {
  if (!p_src || !p_frag || !p_start || !p_last || !p_num) return;
  *p_frag = (*p_src & A2D_SBC_HDR_F_MSK) != 0;
  *p_start = (*p_src & A2D_SBC_HDR_S_MSK) != 0;
  *p_last = (*p_src & A2D_SBC_HDR_L_MSK) != 0;
  *p_num = *p_src & A2D_SBC_HDR_NUM_MSK;
}
