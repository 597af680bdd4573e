// Audio gateway application: framework subsystems AG and SCO, the one
// gateway connection and its listeners.
#pragma once
#include <mutex>

#include "bta_ag_api.h"
#include "btapp_fw_hold.h"
#include "btui_api.h"

#define BTAPP_AG_MAIL_EVT 0x0205
#define BTAPP_AG_MAIL_DATA 32
#define BTAPP_AG_FEATURES 0x101E2
#define BTAPP_AG_SEC_MASK 0x36
#define BTAPP_AG_SERVICES 0x60
#define BTAPP_AG_NUM_LISTENERS 2
#define BTAPP_AG_LISTENER_HFP 0
#define BTAPP_AG_LISTENER_HSP 1
#define BTAPP_AG_NO_DHDL 0xFFFF
// Headset text held while the framework has no data channel: the port
// stops at the first mark; the second leaves room for what the headset's
// credits still let through, and text beyond it is dropped (a headset
// that ignores its credits).
#define BTAPP_AG_HOLD_FLOW_OFF 1024
#define BTAPP_AG_HOLD_MAX 8192

typedef struct {
  BD_ADDR bd_addr;
  UINT16 handle;
  BUFFER_Q pending;  // pass-through mails waiting for the data channel
  UINT16 head_sent;  // bytes of the first of them the channel took already
  UINT8 port_off;    // the headset's port stopped: a full channel, or held text
  // Text that came while no data channel was up, sent before the mails.
  tBTAPP_FW_HOLD hold;
  UINT8 hold_full;  // text is being dropped at the bound (logged once)
  INT32 rf_chan;    // -1: record free
  INT32 dhdl;       // BTAPP_AG_NO_DHDL: data channel not up
  UINT8 index;
  UINT8 outgoing;
  UINT8 disc_req;
  UINT8 audio_up;
  UINT8 service_id;
} tBTAPP_AG_CONN_INFO;

typedef struct {
  INT32 ctrl_hdl;
  INT32 rf_chan;  // -1 none
  UINT8 busy;
  BD_ADDR bd_addr;
  UINT16 ag_handle;
} tBTAPP_AG_LISTENER_INFO;

typedef struct {
  UINT8 cmee;
  UINT8 clip;
  UINT8 cmer;
  UINT8 peer_feat;
} tBTAPP_AG_AT_SETTINGS;

typedef struct {
  UINT16 num_bound;
  INT16 last_bound;
  INT16 call_handle;  // the connection the framework's call state applies to
  BT_HDR* p_pending_mail;
  BD_ADDR audio_bd_addr;
  tBTAPP_AG_AT_SETTINGS at[2];
  void* list_head;
  UINT8 call_setup;
} tBTAPP_AG_DUALHF_CB;

typedef struct {
  UINT16 handle;
  UINT8 service;
  UINT8 is_open;
  UINT8 is_audio_open;
  UINT8 spk_vol;
  UINT8 mic_vol;
  UINT8 vr_active;
  tBTUI_DEVICE_RECORD* p_dev;
} tBTUI_AG_APP;

typedef struct {
  UINT8 enabled;
  tBTUI_AG_APP app[1];
  UINT16 last_open_handle;
  UINT16 peer_features;
  UINT8 fm_route;
  UINT8 fm_state;
} tBTUI_AG_CB;

// Open-event mail body (after the BT_HDR).
typedef struct {
  UINT16 handle;
  UINT8 app_id;
  BD_ADDR bd_addr;
  UINT8 service_id;
  UINT8 status;
} tBTAPP_AG_MAIL_OPEN;

extern int btapp_ag_btlif_chdl;
extern int btapp_ag_sco_chdl;
extern tBTAPP_AG_CONN_INFO btapp_ag_conn_info_tbl[1];
extern tBTAPP_AG_LISTENER_INFO btapp_ag_listener_info_tbl[BTAPP_AG_NUM_LISTENERS];
extern tBTAPP_AG_DUALHF_CB btapp_ag_dualhf_cb;
extern tBTUI_AG_CB btui_ag_cb;
extern std::recursive_mutex btapp_ag_lock;

void btui_ag_cback(tBTA_AG_EVT event, tBTA_AG* p_data);
void btapp_ag_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void btapp_ag_on_rx_data(int handle, const UINT8* p, int len);
void btapp_ag_on_rx_sco_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void btapp_ag_on_rx_sco_data(int handle, const UINT8* p, int len);
BOOLEAN btapp_ag_service_connected(const BD_ADDR bd_addr, UINT8 service_id);

// Offered operations.
void btapp_ag_change_spk_volume(UINT8 app_id, BOOLEAN up);
void btapp_ag_change_mic_volume(UINT8 app_id, BOOLEAN up);
void btapp_ag_on_btm_role_switch_complete(const BD_ADDR bd_addr);
void btapp_ag_do_sco_switch(const tBTUI_DEVICE_RECORD* p_dev);
void btapp_ag_connect_device(const tBTUI_DEVICE_RECORD* p_dev, UINT8 route);
void btapp_ag_set_audio_device_authorized(tBTUI_DEVICE_RECORD* p_dev);
// Marks p_dev the one default headset of the stored devices and stores it.
void btapp_ag_set_device_default_headset(tBTUI_DEVICE_RECORD* p_dev);
void btapp_remove_ag_conn_attempt(const BD_ADDR bd_addr);
void btapp_ag_on_skt_disconnect(void);
void btapp_ag_dualhf_notify_slc_up(const BD_ADDR bd_addr);
void btapp_ag_dualhf_notify_app(const BD_ADDR bd_addr, UINT8 value);

// Application-side AT interpreter of the dual hands-free mode.
#define BTAPP_AT_LINE_LEN 512
typedef struct {
  const char* p_cmd;
  UINT8 arg_type;
  UINT8 fmt;
  UINT16 min;
  UINT16 max;
  UINT16 cmd_num;
} tBTAPP_AT_ENTRY;

typedef struct {
  UINT8 handled;
  char line[BTAPP_AT_LINE_LEN];
  UINT8 conn_idx;
  UINT16 ag_handle;
  UINT8 from_hf;
  const tBTAPP_AT_ENTRY* p_tbl;
  UINT8 answered;
  UINT8 slc_done;
} tBTAPP_AT_CTX;

extern const tBTAPP_AT_ENTRY btapp_ag_at_hf_cmd[];
extern const tBTAPP_AT_ENTRY btapp_ag_at_ag_unsol_rsp[];
void btapp_at_parse(tBTAPP_AT_CTX* p_ctx, const char* p_text, UINT16 len);
int get_response_type(const char* p_text, UINT16 len);
