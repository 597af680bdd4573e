// A2DP source application and its audio pump: the control block shared by
// the application, the codec call-outs and the pump, and the pump's entry
// points.
#pragma once
#include <string.h>

#include <atomic>

#include "a2d_api.h"
#include "bta_av_api.h"
#include "bt_types.h"
#include "gki_api.h"
#include "sbc_api.h"

#define BTUI_NUM_PCM_BUFS 6
#define BTUI_CODEC_BUF_SIZE 10240
#define BTUI_SBC_INFO_LEN 10  // codec information element, length octet first
#define BTUI_MAX_MEDIA_MTU 4080
#define BTUI_DEFAULT_BIT_RATE 229
#define BTUI_MEDIA_POOL_ID GKI_POOL_ID_3
#define BTUI_MEDIA_PKT_OFFSET 24
#define BTUI_OUT_Q_MAX 16
#define BTUI_MAX_FR_PER_PKT 15

// Ring entry states.
#define BTUI_PCM_EMPTY 0
#define BTUI_PCM_FILLED 1
#define BTUI_PCM_ENCODING 2

typedef void(tBTUI_CODEC_CBACK)(UINT8 event);

typedef struct tBTUI_PCM_BUF {
  UINT32 index;
  INT32 len;
  std::atomic<INT32> state;
  UINT8 free;
  struct tBTUI_PCM_BUF* p_next;
  UINT8* p_data;
  UINT8 data[BTUI_CODEC_BUF_SIZE];
} tBTUI_PCM_BUF;

typedef struct {
  tA2D_SBC_INFO cfg_info;
  tA2D_SBC_INFO peer_info;
  tA2D_SBC_INFO cur_info;
  tBTUI_CODEC_CBACK* p_codec_cback;
  UINT32 pcm_format;
  UINT16 bit_rate;
  UINT8 pool_id;
  UINT16 pkt_offset;
  UINT16 mtu;
  UINT8 cur_idx;
} tBTUI_CODEC_OPEN_CFG;

// The canonical RIFF/WAVE description of the PCM the framework sends.
typedef struct {
  char riff[4];
  UINT32 riff_size;
  char wave[4];
  char fmt[4];
  UINT32 fmt_size;
  UINT16 format;
  UINT16 channels;
  UINT32 sample_rate;
  UINT32 byte_rate;
  UINT16 block_align;
  UINT16 bits_per_sample;
  char data[4];
} tBTUI_WAV_HDR;

typedef struct {
  tBTUI_PCM_BUF buf[BTUI_NUM_PCM_BUFS];
  std::atomic<UINT32> pcm_buf_len;
  std::atomic<UINT32> buf_index;
  std::atomic<UINT8> codec_closing;
  std::atomic<UINT8> av_state;
  std::atomic<UINT8> codec_started;
  tBTUI_CODEC_CBACK* p_codec_cback;
  UINT16 fr_per_pkt;
  UINT8 pool_id;
  UINT16 pkt_offset;
  UINT16 bytes_per_fr;
  tSBC_ENC_CB sbc_enc;
  BUFFER_Q outq;
  std::atomic<UINT16> out_q_max;
  tBTUI_CODEC_OPEN_CFG open_cfg;
  UINT8 cur_codec_info[BTUI_SBC_INFO_LEN];
  std::atomic<INT32> pcm_fd;
  UINT8 up_sample;
  UINT32 enc_samp_rate;
  INT32 listen_fd;
  UINT32 timestamp;
  std::atomic<UINT8> timer_running;
  tBTUI_CODEC_OPEN_CFG open_cfg_in_use;
  // Used by the codec call-outs.
  UINT8 hndl;
  UINT8 sep_info_idx;
  UINT8 codec_idx;
  UINT8 pref_codec;
  UINT8 codec_state;
  UINT8 sel_codec_info[BTUI_SBC_INFO_LEN];
  // The application's.
  UINT8 chnl;
  BT_HDR* p_pending_evt;  // open mail waiting for its notice timer
  UINT8 lmp_ver;
  UINT16 mfr;
  UINT16 lmp_subver;
  UINT8 av_connection_initiator;
  TIMER_LIST_ENT tle;                // open notice, 2 s
  TIMER_LIST_ENT tle_av_open_on_rc;  // AV open after an RC-only connect, 3 s
} tBTUI_AV_CB;
extern tBTUI_AV_CB btui_av_cb;
// Zeroes the control block (its atomics are plain words of zero).
inline void btui_av_cb_clear(void) {
  memset((void*)&btui_av_cb, 0, sizeof(btui_av_cb));
}

extern tBTUI_WAV_HDR wav_hdr;
extern tA2D_SBC_INFO bta_av_co_open_cie;

// Stream set-up at open.
void btui_codec_init(void);
void btui_av_sbc_codec_init(const UINT8* p_codec_info, UINT16 mtu);
void btui_codec_open(tBTUI_CODEC_OPEN_CFG* p_cfg);
UINT8 btui_codec_get_cur_idx(void);
void btui_wav_set_clk_tick(UINT32 tick);
UINT32 btui_wav_get_clk_tick(void);

// Encoder notification of the pump.
void bta_av_audio_codec_callback(UINT8 event);

// The pump's stream control (codec types: 0 SBC, 1 MPEG-1,2). Stop and
// close may run on any task: a read under way on the AVR task is cut short
// and has let go of the PCM connection before it is closed.
void btui_codec_start(UINT8 codec_type);
void btui_codec_stop(UINT8 codec_type);
void btui_codec_close(UINT8 codec_type);
BT_HDR* btui_codec_readbuf(UINT8 codec_type);

// Task events of the pump.
#define BTUI_SBC_EVT_CREATE_THREAD 0x1000
#define BTUI_SBC_EVT_ENCODE 0x0800
#define BTUI_AVR_EVT_READ 0x2000
#define BTUI_PUMP_EVT_STOP 0x8000

// Application states the pump reads and writes.
#define BTUI_AV_STATE_STARTED 4
#define BTUI_AV_STATE_DISCONNECTING 8
#define BTUI_AV_STATE_STOPPING 10

// One PCM buffer of 44.1 kHz 16-bit stereo lasts this long.
#define BTUI_WAV_PERIOD_NS 58049846LL

extern std::atomic<INT32> num_pcm_bufs_to_read;
extern std::atomic<UINT32> drain_until;
extern std::atomic<UINT8> started_sent;
extern std::atomic<UINT8> AV_WAS_SUSPENDED_BY_AG;
extern std::atomic<UINT8> av_was_suspended_by_hs;
extern std::atomic<tBTUI_PCM_BUF*> p_wav_hdr;  // the entry the AVR task fills next
extern std::atomic<tBTUI_PCM_BUF*> p_enc_hdr;  // the entry the SBC task encodes next

// The monotonic clock the pump paces by; tests drive it.
extern INT64 (*btui_av_now_ns)(void);
// The delay of a stream start right after a SCO call; tests drive it.
extern void (*btui_av_delay_ns)(INT64 ns);

// The PCM socket "/data/inc_data_path" under the root prefix: owner-only
// mode; only the framework's user may connect.
int btui_av_pcm_listen(void);
// Accepts a PCM connection from the framework; -1 on failure, -2 woken.
int btui_av_pcm_accept(int listen_fd);

int btui_wav_start_timer(UINT32 tick);
void btui_wav_stop_timer(void);
// Pacing of the tick thread: from the clock, how long to sleep before the
// next tick; sets num_pcm_bufs_to_read after a late tick.
void btui_wav_tick_reset(void);
INT64 btui_wav_tick_pace(INT64 now_ns);

// Bodies of the read cycle (AVR task) and the encode pass (SBC task).
void btui_av_read_cycle(void);
void btui_av_encode_pass(void);
UINT32 btui_wav_get_data(int fd, UINT8* p_dst, UINT32 size);
void btui_drain_socket(int fd);
void kst_av_sco_status(UINT8 up);

// Tick thread: created on the SBC task's event, stopped by close.
int btui_av_create_tick_thread(void);

// Called out of the pump: the application's start request and its restart
// rule after a sink suspend, and the AV module's stop/suspend.
void btapp_av_start_play(void);
BOOLEAN isRestartOnSuspendNeeded(void);
void BTA_AvStop(BOOLEAN suspend);

// Remote-control keys: pass-through commands of the sink become key events
// of the virtual input device "AVRCP".
#define BTAPP_RC_NUM_CB 3
typedef struct {
  UINT8 in_use;
  UINT8 rc_handle;
  UINT16 features;
  BD_ADDR peer_addr;
  UINT16 pending_play;
} tBTAPP_RC_CB;
extern tBTAPP_RC_CB btapp_rc_cb[BTAPP_RC_NUM_CB];
extern int uinput_fd;

int btapp_rc_init(void);
void handle_rc_connect(UINT8 rc_handle, const BD_ADDR peer_addr);
void handle_rc_disconnect(UINT8 rc_handle);
void handle_rc_passthrough_cmd(const tBTA_AV_REMOTE_CMD* p_cmd);

// The A2DP source application.
#define BTUI_AV_STATE_IDLE 0
#define BTUI_AV_STATE_OPEN 1
#define BTUI_AV_STATE_CLOSING 5
#define BTUI_AV_STATE_SUSPENDED 6
#define BTUI_AV_STATE_OPENING 9
#define BTAPP_AV_MAIL_EVT 0x0212
#define DTUN_SIG_AM_AV_EVENT 64
void btapp_av_enable(UINT8 enable);
void btui_av_callback(UINT8 event, tBTA_AV* p_data);
UINT8 BTAPP_AvHandleEvents(BT_HDR* p_msg);
void btapp_av_connect_device(const BD_ADDR bd_addr);
void btapp_av_connect_notify_tmr(void* p_tle);
void btapp_initiate_av_open_tmr(void* p_tle);
void btui_av_stop(void);
void btui_av_disc(const BD_ADDR bd_addr);
BOOLEAN btui_av_is_need_reconfig(void);
void btui_av_reconfig(void);
void btui_codec_notify(void);
void btui_a2dp_init(void);
void btapp_rc_handler(UINT8 event, tBTA_AV* p_data);
void btapp_rc_check_handle_pending_play(const BD_ADDR peer_addr, BOOLEAN opened);
tBTAPP_RC_CB* rc_cb_get(UINT8 rc_handle);
tBTAPP_RC_CB* rc_cb_get_by_bdaddr(const BD_ADDR peer_addr);
UINT8 btapp_rc_get_connected_peer_addr(BD_ADDR peer_addr);
// Delays of the key path; tests drive them.
extern void (*btapp_rc_delay_ms)(UINT32 ms);

// Bodies of the SBC (3) and AVR (4) tasks.
void sbc_encode_task(UINT32 param);
void av_src_read_task(UINT32 param);
