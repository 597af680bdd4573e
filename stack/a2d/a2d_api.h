// A2DP on top of AVDTP and SDP: the service record and the search for a
// peer's, the codec information elements of SBC, MPEG-1,2 audio and
// MPEG-2,4 AAC with their checks, and the SBC media payload header.
#pragma once
#include "gki_api.h"
#include "sdp_api.h"

#define A2D_SUCCESS 0
#define A2D_FAIL 0x0A
#define A2D_BUSY 0x0B
#define A2D_INVALID_PARAMS 0x0C
#define A2D_WRONG_CODEC 0x0D
#define A2D_BAD_CODEC_TYPE 0xC1
#define A2D_NS_CODEC_TYPE 0xC2
#define A2D_BAD_SAMP_FREQ 0xC3
#define A2D_NS_SAMP_FREQ 0xC4
#define A2D_BAD_CH_MODE 0xC5
#define A2D_NS_CH_MODE 0xC6
#define A2D_BAD_SUBBANDS 0xC7
#define A2D_NS_SUBBANDS 0xC8
#define A2D_BAD_ALLOC_MTHD 0xC9
#define A2D_NS_ALLOC_MTHD 0xCA
#define A2D_BAD_MIN_BITPOOL 0xCB
#define A2D_NS_MIN_BITPOOL 0xCC
#define A2D_BAD_MAX_BITPOOL 0xCD
#define A2D_NS_MAX_BITPOOL 0xCE
#define A2D_BAD_LAYER 0xCF
#define A2D_BAD_BIT_RATE 0xD4
#define A2D_BAD_OBJ_TYPE 0xD6
#define A2D_BAD_CHANNEL 0xD8
#define A2D_BAD_BLOCK_LEN 0xDD

#define A2D_SET_ZERO_BIT 0
#define A2D_SET_ONE_BIT 1
#define A2D_SET_MULTL_BIT 2

#define A2D_MEDIA_CT_SBC 0x00
#define A2D_MEDIA_CT_M12 0x01
#define A2D_MEDIA_CT_M24 0x02

#define A2D_SBC_INFO_LEN 6
#define A2D_M12_INFO_LEN 6
#define A2D_M24_INFO_LEN 8

#define A2D_SBC_IE_SAMP_FREQ_16 0x80
#define A2D_SBC_IE_SAMP_FREQ_32 0x40
#define A2D_SBC_IE_SAMP_FREQ_44 0x20
#define A2D_SBC_IE_SAMP_FREQ_48 0x10
#define A2D_SBC_IE_CH_MD_MONO 0x08
#define A2D_SBC_IE_CH_MD_DUAL 0x04
#define A2D_SBC_IE_CH_MD_STEREO 0x02
#define A2D_SBC_IE_CH_MD_JOINT 0x01
#define A2D_SBC_IE_BLOCKS_4 0x80
#define A2D_SBC_IE_BLOCKS_8 0x40
#define A2D_SBC_IE_BLOCKS_12 0x20
#define A2D_SBC_IE_BLOCKS_16 0x10
#define A2D_SBC_IE_SUBBAND_4 0x08
#define A2D_SBC_IE_SUBBAND_8 0x04
#define A2D_SBC_IE_ALLOC_MD_S 0x02
#define A2D_SBC_IE_ALLOC_MD_L 0x01
#define A2D_SBC_IE_MIN_BITPOOL 2
#define A2D_SBC_IE_MAX_BITPOOL 250

#define A2D_SBC_HDR_F_MSK 0x80
#define A2D_SBC_HDR_S_MSK 0x40
#define A2D_SBC_HDR_L_MSK 0x20
#define A2D_SBC_HDR_NUM_MSK 0x0F

#define UUID_SERVCLASS_AUDIO_SOURCE 0x110A
#define UUID_SERVCLASS_AUDIO_SINK 0x110B
#define UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION 0x110D
#define UUID_PROTOCOL_AVDTP 0x0019
#define ATTR_ID_SUPPORTED_FEATURES 0x0311
#define ATTR_ID_PROVIDER_NAME 0x0102
#define A2D_VERSION 0x0102
#define A2D_AVDT_SDP_VERSION 0x0102

typedef struct {
  UINT8 samp_freq;
  UINT8 ch_mode;
  UINT8 block_len;
  UINT8 num_subbands;
  UINT8 alloc_mthd;
  UINT8 max_bitpool;
  UINT8 min_bitpool;
} tA2D_SBC_CIE;
typedef tA2D_SBC_CIE tA2D_SBC_INFO;
static_assert(sizeof(tA2D_SBC_INFO) == 7, "seven one-byte fields");

typedef struct {
  UINT8 layer;
  UINT8 crc;
  UINT8 ch_mode;
  UINT8 mpf;
  UINT8 samp_freq;
  UINT8 vbr;
  UINT16 bitrate;
} tA2D_M12_CIE;
typedef tA2D_M12_CIE tA2D_M12_INFO;

typedef struct {
  UINT8 obj_type;
  UINT16 samp_freq;
  UINT8 chnl;
  UINT8 vbr;
  UINT32 bitrate;
} tA2D_M24_CIE;
typedef tA2D_M24_CIE tA2D_M24_INFO;

typedef struct {
  UINT16 service_len;
  UINT16 provider_len;
  const char* p_service_name;
  const char* p_provider_name;
  UINT16 features;
  UINT16 avdt_version;
} tA2D_Service;

typedef void(tA2D_FIND_CBACK)(BOOLEAN found, tA2D_Service* p_service);

typedef struct {
  UINT32 db_len;
  UINT16 num_attr;
  tSDP_DISC_DB* p_db;
  UINT16* p_attrs;
} tA2D_SDP_DB_PARAMS;

void A2D_Init(void);
UINT8 A2D_SetTraceLevel(UINT8 new_level);
void a2d_set_avdt_sdp_ver(UINT16 avdt_sdp_ver);
UINT8 A2D_BitsSet(UINT8 num);

UINT8 A2D_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                    UINT16 features, UINT32 sdp_handle);
UINT8 A2D_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS* p_db,
                      tA2D_FIND_CBACK* p_cback);

UINT8 A2D_BldSbcInfo(UINT8 media_type, const tA2D_SBC_INFO* p_ie, UINT8* p_result);
UINT8 A2D_ParsSbcInfo(tA2D_SBC_INFO* p_ie, const UINT8* p_info, BOOLEAN for_caps);
UINT8 A2D_BldM12Info(UINT8 media_type, const tA2D_M12_INFO* p_ie, UINT8* p_result);
UINT8 A2D_ParsM12Info(tA2D_M12_INFO* p_ie, const UINT8* p_info, BOOLEAN for_caps);
UINT8 A2D_BldM24Info(UINT8 media_type, const tA2D_M24_INFO* p_ie, UINT8* p_result);
UINT8 A2D_ParsM24Info(tA2D_M24_INFO* p_ie, const UINT8* p_info, BOOLEAN for_caps);

UINT8* A2D_BldSbcMplHdr(UINT8* p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, UINT8 num);
void A2D_ParsSbcMplHdr(const UINT8* p_src, BOOLEAN* p_frag, BOOLEAN* p_start, BOOLEAN* p_last,
                       UINT8* p_num);
