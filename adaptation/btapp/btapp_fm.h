// FM receiver application handler: framework message ids of subsystem 5.
#pragma once
#include "bt_types.h"
#include "bta_fm_rds_api.h"

#define KSTIF_FM_ENABLE 0x110A
#define KSTIF_FM_DISABLE 0x110B
#define KSTIF_FM_TUNE 0x110C
#define KSTIF_FM_MUTE 0x110D
#define KSTIF_FM_SEARCH 0x110E
#define KSTIF_FM_SEARCH_ABORT 0x110F
#define KSTIF_FM_SET_RDS_MODE 0x1110
#define KSTIF_FM_SET_RDS_RBDS 0x1111
#define KSTIF_FM_RDS_UPDATE 0x1112
#define KSTIF_FM_AUDIO_MODE 0x1113
#define KSTIF_FM_AUDIO_PATH 0x1114
#define KSTIF_FM_SCAN_STEP 0x1115
#define KSTIF_FM_SET_REGION 0x1116
#define KSTIF_FM_CONFIGURE_DEEMPHASIS 0x1117
#define KSTIF_FM_GET_AUDIO_QUALITY 0x1119
#define KSTIF_FM_CONFIGURE_SIGNAL_NOTIFICATION 0x111A
#define KSTIF_FM_AF_JMP_EVT 0x111B
#define KSTIF_FM_SET_VOLUME 0x111C
#define KSTIF_FM_SET_VOLUME_EVT 0x111D
#define KSTIF_FM_SEARCH_CMPL_EVT 0x111E

void btapp_fm_on_rx_ctrl(int handle, UINT16 id, const UINT8* p, UINT16 len);
void bta_fm_co_reset_rds_engine(void);
// Mails one piece of RDS bytes (at most 24) to the application task.
void btapp_fm_mail_rds(const UINT8* p_data, UINT16 len);
void btapp_fm_rdsp_cback(UINT8 evt, tBTA_FM_RDS_EVENT_INFO* p, UINT8 app_id);

// The device application's FM configuration: the RSSI thresholds
// of the search by audio mode, used when the override flag is set.
typedef struct {
  UINT8 fm_override;
  UINT8 fm_rssi_thresh_mode1;  // 0: not given
  UINT8 fm_rssi_thresh;        // the other modes; 0: not given
} tBTUI_CFG;
extern tBTUI_CFG btui_cfg;

// Single requests forwarded to the receiver module.
void btapp_fm_mute_audio(BOOLEAN on);
void btapp_fm_set_rds(BOOLEAN rds_on, BOOLEAN af_on);
void btapp_fm_set_audio_mode(UINT8 mode);
void btapp_fm_set_scan_step(UINT8 step);
void btapp_fm_set_region(UINT8 region);
void btapp_fm_set_deemphasis(UINT8 time_const);
void btapp_fm_get_nfe(UINT8 level);
UINT8 btapp_fm_rssi_notification(INT32 poll_ms);
void btapp_fm_read_rds(void);
void btapp_fm_abort(void);
void btapp_fm_tune_freq(UINT16 freq);
void btapp_fm_rds_search(UINT8 mode, UINT8 rssi, UINT8 cond_type, UINT8 cond_value);
void btapp_fm_search_freq(UINT8 mode, UINT8 rssi);
void btapp_fm_cfg_blend_mute(const UINT8* p_params);
