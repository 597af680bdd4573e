// FM receiver module: the profile API and what the daemon core calls.
#pragma once
#include "bt_types.h"

#define BTA_FM_EST_NFL_EVT 0x1F0D
#define KSTIF_FM_ESTIMATE_NFL 0x1118
#define KSTIF_SUBSYSTEM_FM 5

// Callback events.
#define BTA_FM_ENABLE_EVT 0
#define BTA_FM_DISABLE_EVT 1
#define BTA_FM_RDS_UPD_EVT 2
#define BTA_FM_SEARCH_CMPL_EVT 3
#define BTA_FM_TUNE_EVT 4
#define BTA_FM_AUD_MODE_EVT 5
#define BTA_FM_MUTE_AUD_EVT 6
#define BTA_FM_SCAN_STEP_EVT 7
#define BTA_FM_RDS_MODE_EVT 8
#define BTA_FM_AUD_PATH_EVT 9
#define BTA_FM_AUD_DATA_EVT 10
#define BTA_FM_SET_DEEMPH_EVT 11
#define BTA_FM_SET_REGION_EVT 12
#define BTA_FM_NFL_EVT 13
#define BTA_FM_RDS_TYPE_EVT 14
#define BTA_FM_CFG_BLEND_MUTE_EVT 15
#define BTA_FM_VOLUME_EVT 16
#define BTA_FM_SEARCH_EVT 17
#define BTA_FM_AF_JMP_EVT 18

// Status values.
#define BTA_FM_OK 0
#define BTA_FM_SCAN_FAIL 2
#define BTA_FM_SCAN_ABORT 3
#define BTA_FM_ERR_BAD_PARAM 5
#define BTA_FM_ERR_NO_RDS 6
#define BTA_FM_ERR_TIMEOUT 7
#define BTA_FM_ERR_OUT_OF_BAND 8
#define BTA_FM_ERR_CMD 9
#define BTA_FM_ERR_BUSY 10

// Enable options.
#define BTA_FM_REGION_MASK 0x07
#define BTA_FM_RDS_BIT 0x10
#define BTA_FM_RBDS_BIT 0x20

#define BTA_FM_AF_MAX 25
typedef struct {
  UINT16 pi;
  UINT16 num;
  UINT8 type[BTA_FM_AF_MAX];   // only type 1 (FM) is used
  UINT16 freq[BTA_FM_AF_MAX];  // 10 kHz
  UINT8 rssi_thresh;           // 0: the search threshold
  UINT8 snr_thresh;            // 0: 8
  UINT8 snr_tolerance;         // 0: 5
} tBTA_FM_AF_LIST;

typedef struct {
  UINT8 type;
  UINT8 value;
} tBTA_FM_SCH_RDS_COND;

typedef struct {
  UINT8 status;
  UINT8 rssi;
  UINT16 freq;
} tBTA_FM_CHNL_DATA;

typedef struct {
  UINT8 rssi;
  UINT16 freq;
  INT8 cos;
  INT8 snr;
} tBTA_FM_SCAN_DAT;

typedef struct {
  UINT8 status;
  UINT8 rssi;
  UINT8 audio_mode;
  UINT8 snr;
} tBTA_FM_AUD_DATA;

typedef struct {
  UINT8 status;
  UINT8 value;
} tBTA_FM_STATUS_VAL;

typedef struct {
  UINT8 status;
  UINT8 rds_on;
  UINT8 af_on;
} tBTA_FM_RDS_MODE_INFO;

typedef struct {
  UINT8 status;
  UINT16 volume;
} tBTA_FM_VOLUME;

// An RDS result on its way to the framework.
#define BTA_FM_RDS_UPD_DATA 65
typedef struct {
  UINT8 status;
  UINT8 event;  // RDS decoder event
  UINT8 value;
  UINT8 data[BTA_FM_RDS_UPD_DATA];
} tBTA_FM_RDS_UPDATE;

typedef union {
  UINT8 status;
  tBTA_FM_RDS_UPDATE rds_update;
  tBTA_FM_CHNL_DATA chnl_info;
  tBTA_FM_SCAN_DAT scan_data;
  tBTA_FM_AUD_DATA audio_data;
  tBTA_FM_STATUS_VAL val;  // audio mode, mute, step, path, de-emphasis, region, floor, type
  tBTA_FM_RDS_MODE_INFO rds_mode;
  tBTA_FM_VOLUME volume;
} tBTA_FM_EVENT_INFO;

typedef void(tBTA_FM_CBACK)(UINT8 event, tBTA_FM_EVENT_INFO* p_data);

void BTA_FmEnable(UINT8 options, tBTA_FM_CBACK* p_cback, UINT8 app_id);
void BTA_FmDisable(void);
void BTA_FmTuneFreq(UINT16 freq);
void BTA_FmSearchFreq(UINT8 mode, UINT8 rssi, const tBTA_FM_SCH_RDS_COND* p_cond);
void BTA_FmComboSearch(UINT16 start, UINT16 end, UINT8 rssi, UINT8 dir, UINT8 method,
                       UINT8 multi_ch, const tBTA_FM_SCH_RDS_COND* p_cond);
void BTA_FmSearchAbort(void);
void BTA_FmReadRDS(void);
void BTA_FmSetRDSMode(BOOLEAN rds_on, BOOLEAN af_on, const tBTA_FM_AF_LIST* p_af);
void BTA_FmSetRdsRbds(UINT8 type);
void BTA_FmSetAudioMode(UINT8 mode);
void BTA_FmMute(BOOLEAN on);
void BTA_FmSetScanStep(UINT8 step);
void BTA_FmConfigAudioPath(UINT8 path);
void BTA_FmReadAudioQuality(BOOLEAN on);
void BTA_FmConfigDeemphasis(UINT8 time_const);
void BTA_FmSetRegion(UINT8 region);
void BTA_FmEstNoiseFloor(UINT8 level);
void BTA_FmConfigBlendSoftMuteParams(const UINT8* p_params);
void BTA_FmVolumeControl(UINT16 volume);
UINT8 BTA_FmSetSignalNotifSetting(INT32 poll_ms);
UINT8 BTA_FmSetSchCriteria(UINT8 type, const INT8* p_value);
void BTA_FmsetMargin(UINT32 success, UINT32 first_fail, UINT32 second_fail);
void BTA_FMclearMargin(void);

// Profile handler of the device application.
void btapp_fm_init(void);
void btapp_fm_disable(void);
// Non-zero when the mail buffer may be freed.
UINT8 BTAPP_FmHandleEvents(BT_HDR* p_msg);
// Whether the receiver module is enabled (tests and the demo read it).
BOOLEAN btapp_fm_is_enabled(void);
