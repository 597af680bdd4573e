// FM transmitter module: the profile API and what the daemon core calls.
#pragma once
#include "bt_types.h"

#define BTA_FMTX_ENABLE_EVT 0
#define BTA_FMTX_DISABLE_EVT 1
#define BTA_FMTX_POWER_EVT 2
#define BTA_FMTX_SET_FREQ_EVT 3
#define BTA_FMTX_CFG_EVT 4
#define BTA_FMTX_MUTE_EVT 5
#define BTA_FMTX_INTF_EVT 6
#define BTA_FMTX_BCHNL_EVT 7
#define BTA_FMTX_RDS_INIT_EVT 8
#define BTA_FMTX_RDS_UPD_EVT 9
#define BTA_FMTX_RDS_CMPL_EVT 10
#define BTA_FMTX_CHIRP_EVT 11

typedef UINT8 tBTA_FMTX_STATUS;
#define BTA_FMTX_OK 0
#define BTA_FMTX_FAIL 1
#define BTA_FMTX_CMD_FAIL 2
#define BTA_FMTX_BAD_FREQ 3
#define BTA_FMTX_TIMEOUT 4
#define BTA_FMTX_BUSY 5

#define BTA_FMTX_CFG_TP_PWR 0
#define BTA_FMTX_CFG_TP_AUD_MODE 1
#define BTA_FMTX_CFG_TP_VOL 2
#define BTA_FMTX_CFG_TP_REG 3
#define BTA_FMTX_CFG_TP_BW 4
#define BTA_FMTX_CFG_TP_PREEMP 5
#define BTA_FMTX_CFG_TP_AUD_PATH 6

// RDS modes and the kinds of RDS update.
#define BTA_FMTX_RDS_OFF 0
#define BTA_FMTX_RDS_ENCODER 1
#define BTA_FMTX_RDS_RAW 2
#define BTA_FMTX_RDST_RT 0
#define BTA_FMTX_RDST_PS 1
#define BTA_FMTX_RDST_AF 2
#define BTA_FMTX_RDST_PI 3
#define BTA_FMTX_RDST_RPTOR 4
#define BTA_FMTX_RDST_PTY 5

// RDS set-up block; its first 21 bytes are also the PS update.
typedef struct {
  UINT8 ps[16];
  UINT8 ps_len;
  UINT8 ps_type;
  UINT8 scroll_rate;
  UINT8 disp_mode;
  UINT8 disp_size;
  UINT8 rfu0[3];
  UINT8 pty;
  UINT8 rfu1[3];
  UINT8 pi[2];  // least significant byte first
  UINT8 rfu2[2];
} tBTA_FMTX_RDS_PARAMS;
static_assert(sizeof(tBTA_FMTX_RDS_PARAMS) == 32, "RDS set-up block is 32 bytes");

#define BTA_FMTX_RDS_UPD_LEN 66
#define BTA_FMTX_RT_LEN 64
#define BTA_FMTX_CHIRP_PRMS 8

typedef struct {
  UINT16 freq;  // 10 kHz
  UINT8 rssi;   // magnitude
} tBTA_FMTX_CHNL;

typedef struct {
  tBTA_FMTX_STATUS status;
  union {
    UINT8 on;
    UINT16 freq;
    UINT8 item;
    struct {
      UINT8 rssi;
      UINT8 aud_status;
    } intf;
    struct {
      UINT16 num;
      tBTA_FMTX_CHNL* p_list;
    } bchnl;
  } u;
} tBTA_FMTX_EVENT_INFO;

typedef void(tBTA_FMTX_CBACK)(UINT8 event, tBTA_FMTX_EVENT_INFO* p_data);

void BTA_FmtxEnable(tBTA_FMTX_CBACK* p_cback);
void BTA_FmtxDisable(void);
void BTA_FmtxPower(UINT8 on);
void BTA_FmtxSetFreq(UINT16 freq);
void BTA_FmtxConfig(UINT8 item, UINT8 value);
void BTA_FmtxMute(UINT8 value);
void BTA_FmtxGetIntfNotif(UINT8 mask);
void BTA_FmtxBestChnls(UINT8 count, UINT8 optimise);
void BTA_FmtxAbortChnlScan(void);
void BTA_FmtxRdsRawData(UINT16 len, const UINT8* p_data);
void BTA_FmtxRdsInit(UINT8 mode, const tBTA_FMTX_RDS_PARAMS* p_params);
// p_upd: the 66-byte update block of the type.
void BTA_FmtxRdsAutoUpdate(UINT8 type, const UINT8* p_upd);
// p_params: eight chirp parameters, or null.
void BTA_FmtxAudioChirp(UINT8 mode, const UINT16* p_params);

// Call-outs to the platform side.
void bta_fmtx_co_enable(UINT8 aud_path);
void bta_fmtx_co_disable(void);
void bta_fmtx_co_aud_path(UINT8 path);
UINT8 bta_fmtx_co_rds_init(UINT8 mode);

// Profile handler of the device application.
void btapp_fmtx_init(void);
void btapp_fmtx_disable(void);
BOOLEAN btapp_fmtx_is_enabled(void);
