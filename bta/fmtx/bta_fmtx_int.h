// FM transmitter module internals: control block, events, registers.
#pragma once
#include "bta_fmtx_api.h"
#include "bta_sys_api.h"
#include "btm_api.h"
#include "gki_api.h"

#define BTA_FMTX_API_ENABLE_EVT 0x2000
#define BTA_FMTX_API_DISABLE_EVT 0x2001
#define BTA_FMTX_API_PWR_EVT 0x2002
#define BTA_FMTX_API_SET_FREQ_EVT 0x2003
#define BTA_FMTX_API_CFG_EVT 0x2004
#define BTA_FMTX_API_MUTE_EVT 0x2005
#define BTA_FMTX_API_INTF_EVT 0x2006
#define BTA_FMTX_API_BCHNL_EVT 0x2007
#define BTA_FMTX_API_RDS_INIT_EVT 0x2008
#define BTA_FMTX_API_RDS_UPD_EVT 0x2009
#define BTA_FMTX_API_RDS_RAW_EVT 0x200A
#define BTA_FMTX_API_ABORT_EVT 0x200B
#define BTA_FMTX_API_CHIRP_EVT 0x200C
#define BTA_FMTX_INT_ENABLE_EVT 0x200D
#define BTA_FMTX_VSC_CMPL_EVT 0x200E
#define BTA_FMTX_INT_CMPL_EVT 0x200F
#define BTA_FMTX_INT_DISABLE 0x2010
#define BTA_FMTX_FLAG_TOUT_EVT 0x2011
#define BTA_FMTX_INTP_EVT 0x2012
#define BTA_FMTX_NOTF_TOUT_EVT 0x2013
#define BTA_FMTX_ENABLE_TOUT_EVT 0x2014
#define BTA_FMTX_SCAN_INTP_EVT 0x2015
#define BTA_FMTX_INT_SCAN_EVT 0x2016
#define BTA_FMTX_AUD_DETECT_EVT 0x2017

#define BTA_FMTX_IDLE_ST 0
#define BTA_FMTX_ACTIVE_ST 1
#define BTA_FMTX_TXPG_ST 2
#define BTA_FMTX_QUEUE_ST 3

#define BTA_FMTX_VSC_OPCODE 0xFC82
#define BTA_FMTX_MSG_SIZE 76
#define BTA_FMTX_RAW_MAX 1024

#define I2C_FMTX_REG_MUTE 0x63
#define I2C_FMTX_REG_CHNL_SET 0x6B
#define I2C_FMTX_REG_CHNL_BW_SET 0x6D
#define I2C_FMTX_REG_PA_CTRL 0x72
#define I2C_FMTX_REG_DEV_SET 0x74
#define I2C_FMTX_SCAN_START 0x77
#define I2C_FMTX_SCAN_END 0x79
#define I2C_FMTX_REG_RDS_DATA 0x80
#define I2C_FMTX_REG_CHIRP_CTRL 0x75
#define I2C_FMTX_REG_CHIRP_PRM 0x4F
#define I2C_FMTX_REG_CTRL_SET 0xA3
#define I2C_FMTX_REG_PI_SET 0xA4
#define I2C_FMTX_REG_RDS_TYPE 0xA6
#define I2C_FMTX_REG_AF 0xA8
#define I2C_FMTX_REG_DISP_SIZE 0xA9
#define I2C_FMTX_REG_RDS_MODE 0xAA
#define I2C_FMTX_REG_SCRL_RATE 0xAD
#define I2C_FMTX_REG_TOGL_AB 0xAF
#define I2C_FMTX_REG_RDS_RPTR 0xB0
#define I2C_FMTX_REG_DISP_MODE 0xD2
#define I2C_FMTX_REG_AUD_DETECT 0xD7
#define I2C_FM_REG_PAGE_CXT 0xAB
#define I2C_FMTX_REG_RDS_COMIT 0xB1
#define I2C_FMTX_REG_IRQ_MASK 0xBB
#define I2C_FMTX_REG_IRQ_FLAG 0xBF
#define I2C_FMTX_REG_PRESET_STA 0xFF

typedef struct {
  UINT32 enable_delay_ms;
  UINT32 notif_period_ms;
  UINT32 scan_pause_ms;
  UINT32 region;
  const UINT8* p_aud_setup;
  UINT16 rds_pi;
  UINT8 rds_pty;
} tBTA_FMTX_SETTINGS;
extern tBTA_FMTX_SETTINGS* p_bta_fmtx_cfg;

extern const UINT16 BTA_FMTX_LOW_BOUND[3], BTA_FMTX_HIGH_BOUND[3], BTA_FMTX_BW[3];

// Parameters of the requests that carry more than layer_specific holds.
typedef struct {
  BT_HDR hdr;  // layer_specific: the RDS mode
  UINT8 has_params;
  tBTA_FMTX_RDS_PARAMS params;
} tBTA_FMTX_API_RDS_INIT;
typedef struct {
  BT_HDR hdr;  // layer_specific: the update type
  UINT8 upd[BTA_FMTX_RDS_UPD_LEN];
} tBTA_FMTX_API_RDS_UPD;
typedef struct {
  BT_HDR hdr;  // layer_specific: the chirp mode
  UINT8 has_params;
  UINT16 params[BTA_FMTX_CHIRP_PRMS];
} tBTA_FMTX_API_CHIRP;

typedef union {
  BT_HDR hdr;
  tBTA_FMTX_API_RDS_INIT rds_init;
  tBTA_FMTX_API_RDS_UPD rds_upd;
  tBTA_FMTX_API_CHIRP chirp;
  UINT8 raw[BTA_FMTX_MSG_SIZE];
} tBTA_FMTX_MSG;
static_assert(sizeof(tBTA_FMTX_MSG) == BTA_FMTX_MSG_SIZE, "internal messages are 76 bytes");

typedef struct {
  TIMER_LIST_ENT flag_tmr, notf_tmr, scan_tmr;
  tBTA_FMTX_MSG q_msg;
  UINT8* q_data;  // data the held request points at
  tBTA_FMTX_CBACK* p_cback;
  tBTA_FMTX_CHNL* p_bchnl;
  UINT16 cur_freq;
  UINT16 next_evt;
  UINT16 chnl_set;
  UINT16 sch_start, sch_end;
  UINT8 sch_active;
  UINT16 chunk;
  UINT8 state;
  UINT8 bw;
  UINT8 rds_mode;
  UINT8 enabled;
  UINT8 status;
  UINT8 cmd_cnt;
  UINT8 pending;
  UINT8 region;
  UINT8 preemp;
  UINT8 aud_mode;
  UINT8 ctrl;
  UINT8 pa;
  UINT8 rssi;
  UINT8 ignore_flag;
  UINT8 num_bchnl;
  UINT8 rds_type;
  UINT8 notif_mask;
  UINT8 aud_status;
} tBTA_FMTX_CB;
extern tBTA_FMTX_CB bta_fmtx_cb;

typedef void (*tBTA_FMTX_ACTION)(tBTA_FMTX_MSG* p);
void bta_fmtx_sm_execute(BT_HDR* p);
BOOLEAN bta_fmtx_hdl_event(BT_HDR* p);
void bta_fmtx_post_msg(UINT16 event, const tBTA_FMTX_MSG* p_copy);
void bta_fmtx_i2c_cback(tBTM_VSC_CMPL* p);
void bta_fmtx_rcv_intrp_cback(UINT8 len, UINT8* p);
void bta_fmtx_sys_hw_cback(UINT8 status);

void bta_fmtx_api_enable(tBTA_FMTX_MSG* p);
void bta_fmtx_enable(tBTA_FMTX_MSG* p);
void bta_fmtx_disable(tBTA_FMTX_MSG* p);
void bta_fmtx_vsc_cmpl(tBTA_FMTX_MSG* p);
void bta_fmtx_int_cmpl(tBTA_FMTX_MSG* p);
void bta_fmtx_disable_cmpl(tBTA_FMTX_MSG* p);
void bta_fmtx_q_evt(tBTA_FMTX_MSG* p);
void bta_fmtx_flag_tout(tBTA_FMTX_MSG* p);
void bta_fmtx_proc_intp(tBTA_FMTX_MSG* p);
void bta_fmtx_set_freq(tBTA_FMTX_MSG* p);
void bta_fmtx_do_cfg(tBTA_FMTX_MSG* p);
void bta_fmtx_mute_act(tBTA_FMTX_MSG* p);
void bta_fmtx_sch_chnl(tBTA_FMTX_MSG* p);
void bta_fmtx_power(tBTA_FMTX_MSG* p);
void bta_fmtx_get_intf(tBTA_FMTX_MSG* p);
void bta_fmtx_raw_data(tBTA_FMTX_MSG* p);
void bta_fmtx_enable_cont(tBTA_FMTX_MSG* p);
void bta_fmtx_next_inq(tBTA_FMTX_MSG* p);
void bta_fmtx_intf_notif(tBTA_FMTX_MSG* p);
void bta_fmtx_read_rssi(tBTA_FMTX_MSG* p);
void bta_fmtx_scan_timer(tBTA_FMTX_MSG* p);
void bta_fmtx_abort(tBTA_FMTX_MSG* p);
void bta_fmtx_rds_init(tBTA_FMTX_MSG* p);
void bta_fmtx_rds_upd(tBTA_FMTX_MSG* p);
void bta_fmtx_chirp(tBTA_FMTX_MSG* p);
void bta_fmtx_aud_detect(tBTA_FMTX_MSG* p);

void bta_fmtx_api_ignored(tBTA_FMTX_MSG* p);
