// FM receiver module: control block, events and the register-command queue.
#pragma once
#include "bta_fm_api.h"
#include "bta_fm_rds_api.h"
#include "bta_sys_api.h"
#include "btm_api.h"
#include "gki_api.h"

// Module events (high byte = module 31).
#define BTA_FM_API_ENABLE_EVT 0x1F00
#define BTA_FM_API_DISABLE_EVT 0x1F01
#define BTA_FM_API_READ_RDS_EVT 0x1F02
#define BTA_FM_API_SFREQ_EVT 0x1F03
#define BTA_FM_API_TFREQ_EVT 0x1F04
#define BTA_FM_API_AUD_MODE_EVT 0x1F05
#define BTA_FM_API_MUTE_EVT 0x1F06
#define BTA_FM_API_SCANSTEP_EVT 0x1F07
#define BTA_FM_API_RDS_MODE_EVT 0x1F08
#define BTA_FM_API_AUD_PATH_EVT 0x1F09
#define BTA_FM_API_AUD_DATA_EVT 0x1F0A
#define BTA_FM_API_DEEMPHA_EVT 0x1F0B
#define BTA_FM_API_SET_REG_EVT 0x1F0C
#define BTA_FM_API_NFE_EVT 0x1F0D
#define BTA_FM_API_RDS_TYPE_EVT 0x1F0E
#define BTA_FM_API_BLEND_MUTE_EVT 0x1F0F
#define BTA_FM_API_VOLUME_EVT 0x1F10
#define BTA_FM_API_COMBO_SFREQ_EVT 0x1F11
#define BTA_FM_INT_ENABLE_EVT 0x1F12
#define BTA_FM_VSC_CMPL_EVT 0x1F13
#define BTA_FM_INT_DISABLE_EVT 0x1F14
#define BTA_FM_INT_CMPL_EVT 0x1F15
#define BTA_FM_RDS_FLAG_TOUT_EVT 0x1F16
#define BTA_FM_UPD_TOUT_EVT 0x1F17
#define BTA_FM_RDS_READ_TOUT_EVT 0x1F18
#define BTA_FM_INTRP_EVT 0x1F19
#define BTA_FM_RDS_CHK_TOUT_EVT 0x1F1A
#define BTA_FM_RDS_SCAN_EVT 0x1F1B
#define BTA_FM_SCAN_CMPL 0x1F1C
#define BTA_FM_API_ABORT_EVT 0x1F1D
#define BTA_FM_INT_AF_JUMP_EVT 0x1F1E
#define BTA_FM_AUD_PAUSE_EVT 0x1F1F
#define BTA_FM_AF_NEXT_ATMP_EVT 0x1F20
#define BTA_FM_AF_JUMP_CMPL_EVT 0x1F21
#define BTA_FM_ENABLE_TOUT_EVT 0x1F22
#define BTA_FM_VSE_EVT 0x1F23
#define BTA_FM_VSC_EVT 0x1F24

// Chip registers.
#define I2C_FM_REG_RDS_SYS 0x00
#define I2C_FM_REG_FM_CTRL 0x01
#define I2C_FM_REG_RDS_CTL0 0x02
#define I2C_FM_REG_AUD_PAUS 0x04
#define I2C_FM_REG_AUD_CTL0 0x05
#define I2C_FM_REG_SCH_CTL0 0x07
#define I2C_FM_SEARCH_SNR 0x08
#define I2C_FM_REG_SCH_TUNE 0x09
#define I2C_FM_REG_FM_FREQ 0x0A
#define I2C_FM_REG_AF_FREQ0 0x0C
#define I2C_FM_REG_RSSI 0x0F
#define I2C_FM_REG_FM_RDS_MSK 0x10
#define I2C_FM_REG_FM_RDS_FLAG 0x12
#define I2C_FM_REG_RDS_WLINE 0x14
#define I2C_FM_REG_BB_MAC0 0x16
#define I2C_FM_REG_BB_MSK0 0x18
#define I2C_FM_REG_PI_MAC0 0x1A
#define I2C_FM_REG_PI_MSK0 0x1C
#define I2C_FM_REG_PCM_ROUTE 0x4D
#define I2C_FM_REG_RDS_DATA 0x80
#define I2C_FM_REG_AF_FAILURE 0x90
#define I2C_FM_RES_PRESCAN_QUALITY 0xDE
#define I2C_FM_REG_SNR 0xDF
#define I2C_FM_REG_VOLUME_CTRL 0xF8
#define I2C_FM_REG_BLEND_MUTE 0xF9
#define I2C_FM_SEARCH_BOUNDARY 0xFB
#define I2C_FM_SEARCH_METHOD 0xFC
#define I2C_FM_REG_SCH_STEP 0xFD
#define I2C_FM_REG_PRESET_MAX 0xFE
#define I2C_FM_REG_PRESET_STA 0xFF

#define BTA_FM_VSC_OPCODE 0xFC15
#define BTA_FM_I2C_TIMEOUT 0x1F  // answer status the receiver treats as a time-out

// Interrupt flags of register 0x12.
#define BTA_FM_FLAG_STATION 0x0001
#define BTA_FM_FLAG_BAND_END 0x0002
#define BTA_FM_FLAG_AUD_PAUSE 0x0010
#define BTA_FM_FLAG_STEREO 0x0020
#define BTA_FM_FLAG_WLINE 0x0200
#define BTA_FM_FLAG_BB_MATCH 0x0800

// Control-byte bits of a queued command; caller flags are the same bits.
#define BTA_FM_VCMD_READ 0x01
#define BTA_FM_VCMD_CHECK 0x08
#define BTA_FM_VCMD_LAST 0x80
#define BTA_FM_VCMD_LEN(ctrl) (((ctrl) >> 4) & 0x07)

// int_ctrl bits.
#define BTA_FM_INT_DISCARD_FLAG 0x01
#define BTA_FM_INT_MASK_CHANGE 0x02
#define BTA_FM_INT_TUNE_RUNNING 0x04

// live_flags bits.
#define BTA_FM_LIVE_AUD_DATA 0x01
#define BTA_FM_LIVE_AF 0x02
#define BTA_FM_LIVE_TUNED 0x10

#define BTA_FM_PENDING_DONE 0x80
#define BTA_FM_PENDING_NONE 0xFF

// The queue holds every command of the longest operation (15) with room to
// spare, so an operation is never silently wrapped over.
#define BTA_FM_VCMD_Q_SIZE 32

typedef struct {
  UINT8 data[4];
  UINT8 reg;
  UINT8 ctrl;
} tBTA_FM_VCMD;

typedef struct {
  UINT16 low;   // chip units
  UINT16 high;  // chip units
  UINT8 aud_ctrl;
  UINT8 step_khz;
} tBTA_FM_REGION_ROW;

typedef struct {
  tBTA_FM_REGION_ROW region[5];
  UINT16 reserved;
  UINT32 poll_ms;
  UINT32 rds_read_ms;
  UINT32 enable_delay_ms;
  UINT8 rds_wline;
  UINT8 max_station;
} tBTA_FM_SETTINGS;
extern tBTA_FM_SETTINGS bta_fm_cfg;
extern tBTA_FM_SETTINGS* p_bta_fm_cfg;

// Request messages.
typedef struct {
  BT_HDR hdr;
  UINT8 app_id;
  tBTA_FM_CBACK* p_cback;
  UINT8 func_mask;
} tBTA_FM_API_ENABLE;
typedef struct {
  BT_HDR hdr;
  UINT16 freq;
} tBTA_FM_API_TUNE;
typedef struct {
  BT_HDR hdr;
  UINT8 on;
} tBTA_FM_API_MUTE;
typedef struct {
  BT_HDR hdr;
  UINT8 rds_on;
  UINT8 af_on;
  tBTA_FM_AF_LIST af_list;
} tBTA_FM_API_RDS_MODE;
typedef struct {
  BT_HDR hdr;
  UINT8 params[8];
} tBTA_FM_API_BLEND;
typedef struct {
  BT_HDR hdr;
  UINT8 mode;
  UINT8 rssi;
  tBTA_FM_SCH_RDS_COND* p_cond;  // points at cond when one was given
  tBTA_FM_SCH_RDS_COND cond;
} tBTA_FM_API_SEARCH;
typedef struct {
  BT_HDR hdr;
  UINT16 start;
  UINT16 end;
  UINT8 rssi;
  UINT8 dir;
  UINT8 method;
  UINT8 multi_ch;
  tBTA_FM_SCH_RDS_COND* p_cond;
  tBTA_FM_SCH_RDS_COND cond;
} tBTA_FM_API_COMBO;

typedef union {
  BT_HDR hdr;
  tBTA_FM_API_ENABLE enable;
  tBTA_FM_API_TUNE tune;
  tBTA_FM_API_MUTE mute;
  tBTA_FM_API_RDS_MODE rds_mode;
  tBTA_FM_API_BLEND blend;
  tBTA_FM_API_SEARCH search;
  tBTA_FM_API_COMBO combo;
} tBTA_FM_MSG;

// Request-sized message: what every internal post allocates.
#define BTA_FM_MSG_SIZE ((UINT16)sizeof(tBTA_FM_MSG))

// States.
#define BTA_FM_IDLE_ST 0
#define BTA_FM_ACTIVE_ST 1
#define BTA_FM_BUSY_ST 2
#define BTA_FM_MAINT_ST 3
#define BTA_FM_QUEUE_ST 4
#define BTA_FM_JUMP_ST 5
#define BTA_FM_SEARCH_ST 6

typedef struct {
  UINT8 af_fail;
  UINT16 pi_code;
  UINT16 num_af;
  UINT8 af_type[BTA_FM_AF_MAX];
  UINT16 af_list[BTA_FM_AF_MAX];
  UINT16 last_unsorted;
  UINT16 last_oshi_idx;
  UINT16 last_rssi_idx;
  UINT32 filt_rssi;
  UINT32 filt_snr;
  UINT8 snr_valid;
  UINT8 af_rssi_thresh;
  UINT8 af_snr_thresh;
  UINT8 bad_cnt;
  UINT8 jump_flags;
  UINT8 snr_tolerance;
  UINT32 filt_ber;
  TIMER_LIST_ENT ber_tmr;
} tBTA_FM_AF_CB;

// Hold-off margins of AF attempts.
extern UINT32 AF_MARGIN_CNT, AF_MARGIN_CNT_1ST_FAIL, AF_MARGIN_CNT_2ND_FAIL;
extern UINT8 af_margin;
extern UINT32 af_margin_counter, af_fail_counter;
extern UINT8 af_margin_disable_inAFFailure;

typedef struct {
  tBTA_FM_AF_CB af_cb;
  tBTA_FM_CBACK* p_cback;
  tBTA_FM_MSG q_msg;
  UINT8 q_pending;
  UINT8 aud_path;
  UINT8 dual_scan;
  UINT16 dual_start;
  UINT16 dual_even_freq;
  UINT16 dual_odd_freq;
  UINT16 sch_freq;
  UINT8 sch_status;
  UINT8 sch_rssi;
  UINT16 adj_freq;
  UINT8 combo_sch;
  UINT16 start_freq;
  UINT16 end_freq;
  UINT8 multi_ch;
  UINT8 sch_cos;
  UINT8 sch_cos_set;
  UINT8 blnd_mute_params[8];
  UINT16 cur_freq;
  UINT8 func_mask;
  UINT8 state;
  UINT8 status;
  UINT8 app_id;
  UINT8 pending_evt;
  UINT8 rssi;
  UINT8 pcm_reg;
  UINT16 aud_ctrl;
  UINT8 live_flags;
  UINT8 enabled;
  UINT16 chip_ver;
  UINT8 int_ctrl;
  UINT8 region;
  UINT16 rds_mask;
  UINT8 rds_mode;
  UINT8 rds_sch;
  UINT8 rds_cond_type;
  UINT8 rds_cond_value;
  UINT8 sch_mode;
  UINT8 sch_method;
  UINT8 sch_abort;
  UINT8 scan_step;
  UINT8 rssi_thresh;
  INT8 sch_snr;
  UINT8 nfloor;
  INT8 snr;
  UINT8 af_muted;
  tBTA_FM_VCMD vcmd_q[BTA_FM_VCMD_Q_SIZE];
  UINT8 vcmd_tail;
  UINT8 vcmd_head;
  UINT8 vcmd_next;
  BOOLEAN vcmd_fail;  // a command could not go out; refuse the rest until completion
  UINT8 aud_mode;
  UINT8 aud_mode_rpt;
  UINT16 volume;
  TIMER_LIST_ENT tmr;
  TIMER_LIST_ENT upd_tmr;
  TIMER_LIST_ENT rds_tmr;
} tBTA_FM_CB;
extern tBTA_FM_CB bta_fm_cb;

// ---- Register access and queue ----
void bta_fm_vcmd_reset(void);
BOOLEAN bta_fm_vnd_cmd_read(UINT8 reg, UINT8 flags, UINT8 len);
BOOLEAN bta_fm_vnd_cmd_write_1b(UINT8 reg, UINT8 value, UINT8 flags);
BOOLEAN bta_fm_vnd_cmd_write_2b(UINT8 reg, UINT16 value, UINT8 flags);
BOOLEAN bta_fm_write_search_boundary(UINT16 high, UINT16 low, UINT8 flags);
void bta_fm_set_mask(UINT16 mask, UINT8 flags, UINT16 tmr_evt, INT32 timeout_ms);
BOOLEAN bta_fm_snd_vendor_cmd(UINT8 reg, const UINT8* data, UINT8 is_read, UINT8 len);
void bta_fm_i2c_cback(tBTM_VSC_CMPL* p);
void bta_fm_rcv_intrp_cback(UINT8 len, UINT8* p);
void bta_fm_post_msg(UINT16 event, const BT_HDR* p_copy);
void bta_fm_proc_vsc(BT_HDR* p_msg);
void bta_fm_vsc_cmpl(void);
void bta_fm_proc_vse(void);
UINT16 bta_fm_check_reg_param(UINT8 reg, const UINT8* p_answer, UINT16 param_len);
UINT8 bta_fm_check_intp_evt(UINT16 flags, UINT16* p_evt);
const char* bta_fm_dbg_reg_code(UINT8 reg);
BOOLEAN bta_fm_vcmd_empty(void);
BOOLEAN bta_fm_vcmd_no_pending(void);
UINT8 bta_fm_vcmd_pending(void);
UINT8 bta_fm_vcmd_count(void);

// Chip units <-> API units (10 kHz).
inline UINT16 bta_fm_to_chip(UINT16 freq10k) {
  return (UINT16)(10u * freq10k - 64000u);
}
inline UINT16 bta_fm_from_chip(UINT16 chip) {
  return (UINT16)((chip + 64000u) / 10u);
}

// ---- State machine and actions ----
void bta_fm_sm_execute(BT_HDR* p_msg);
BOOLEAN bta_fm_hdl_event(BT_HDR* p_msg);
void bta_fm_init_delay(void);
typedef void (*tBTA_FM_ACTION)(tBTA_FM_MSG* p_msg);
void bta_fm_api_enable(tBTA_FM_MSG* p);
void bta_fm_enable(tBTA_FM_MSG* p);
void bta_fm_disable(tBTA_FM_MSG* p);
void bta_fm_disable_cmpl(tBTA_FM_MSG* p);
void bta_fm_tune_freq(tBTA_FM_MSG* p);
void bta_fm_cur_freq(tBTA_FM_MSG* p);
void bta_fm_flag_tout(tBTA_FM_MSG* p);
void bta_fm_int_cmpl(tBTA_FM_MSG* p);
void bta_fm_update_aud_data(tBTA_FM_MSG* p);
void bta_fm_live_update(tBTA_FM_MSG* p);
void bta_fm_restart_rds_read_timer(tBTA_FM_MSG* p);
void bta_fm_read_rds(tBTA_FM_MSG* p);
void bta_fm_set_rds_mode(tBTA_FM_MSG* p);
void bta_fm_chg_rds_type(tBTA_FM_MSG* p);
void bta_fm_set_aud_mode(tBTA_FM_MSG* p);
void bta_fm_mute_aud(tBTA_FM_MSG* p);
void bta_volume_ctrl(tBTA_FM_MSG* p);
void bta_fm_set_audio_path(tBTA_FM_MSG* p);
void bta_fm_set_deemphasis(tBTA_FM_MSG* p);
void bta_fm_cfg_blend_mute(tBTA_FM_MSG* p);
void bta_fm_set_region(tBTA_FM_MSG* p);
void bta_fm_set_step(tBTA_FM_MSG* p);
void bta_fm_notify(tBTA_FM_MSG* p);
void bta_fm_q_evt(tBTA_FM_MSG* p);
void bta_fm_next_inq(tBTA_FM_MSG* p);
// Search, AF and noise-floor operations.
void bta_fm_scan_freq(tBTA_FM_MSG* p);
void bta_fm_abort(tBTA_FM_MSG* p);
void bta_fm_check_rds(tBTA_FM_MSG* p);
void bta_fm_find_af(tBTA_FM_MSG* p);
void bta_fm_af_jump(tBTA_FM_MSG* p);
void bta_fm_jump_cmpl(tBTA_FM_MSG* p);
void bta_fm_af_abort(tBTA_FM_MSG* p);
void bta_fm_do_nfe(tBTA_FM_MSG* p);
void bta_fm_decode_station(const UINT8* p_data, UINT16 len);
void bta_fm_af_switch(BOOLEAN on, const tBTA_FM_AF_LIST* p_list);
BOOLEAN bta_fm_af_jump_decision(UINT8 rssi, INT8 snr);
BOOLEAN bta_fm_af_ber_jump(const UINT8* p_data, UINT16 len);
BOOLEAN bta_fm_filter_signal(UINT8 rssi, INT8 snr);
void bta_fm_rank_af_list(void);
UINT8 bta_fm_start_nfe(const UINT8* p_samples, UINT16 n);
// Starts an AF attempt when the signal poll says so.
void bta_fm_af_check(void);
BOOLEAN bta_fm_chnl_cback(tBTA_FM_EVENT_INFO* p);
void bta_fm_proc_sch_evt(void);
void bta_fm_sch_report(void);
void bta_fm_sys_hw_cback(UINT8 status);
void bta_fm_sch_tune_op(UINT8 cmd, UINT16 freq);
void bta_fm_update_maint(BOOLEAN restore);
void bta_fm_rds_on(BOOLEAN on);
// Marks the operation done and posts its completion.
void bta_fm_cmpl_now(void);
void bta_fm_report(UINT8 event, tBTA_FM_EVENT_INFO* p_data);

// ---- Call-outs ----
void bta_fm_co_rds_data(const UINT8* p_data, UINT16 len);
void bta_fm_co_init(UINT8 rbds);
void bta_fm_co_close(void);
