// RFCOMM socket service for the framework (subsystem BTS): one channel
// record per framework socket joins its data port and its RFCOMM channel.
#pragma once
#include "bta_jv_api.h"
#include "btapp_fw_hold.h"
#include "gki_api.h"

#define BTS_WAITING_HDL 0x1234
#define BTS_MAX_TX_Q 15
#define BTS_BUF_OFFSET 20
#define BTS_POOL GKI_POOL_ID_3
#define BTS_MAX_MTU 4084
#define BTS_INVALID_PHDL 0xFFFF
// A close, or a peer's close held for the framework, without progress for
// this long gives up what is left (seconds).
#define BTS_CLOSE_TIMEOUT 20

typedef struct tBTS_CHAN {
  struct tBTS_CHAN* next;
  struct tBTS_CHAN* prev;
  INT32 ctrl_hdl;
  UINT16 kstifport;
  INT32 dhdl;
  INT32 bta_hdl;
  UINT16 phdl;
  UINT16 peer_mtu;
  INT32 scn;
  INT32 rc_chan;
  INT32 lsock;
  INT32 dsock;
  UINT32 lstpnd;
  BUFFER_Q cong_q;
  INT32 tx_q;
  BT_HDR* rx_buf;
  INT32 max_tx_q;
  INT32 rx_q;
  INT32 max_rx_q;
  // Flow towards the framework's socket and what the peer's flow control says.
  UINT8 rx_flow_on;
  UINT8 cong;
  // Closed by the framework: released when the module confirms the close.
  UINT8 close_pending;
  // The head of cong_q is with the module: one write at a time keeps order.
  UINT8 tx_busy;
  // With the module when its connection ended: its write event frees it.
  BT_HDR* tx_orphan;
  // Received bytes the data channel could not take yet, sent on its
  // writable notice before anything newer. While fw_port_off, the port is
  // flowed off for them: credits hold the peer.
  tBTAPP_FW_HOLD fw;
  UINT8 fw_port_off;
  // The RFCOMM connection is open: a framework close sends what was
  // written first.
  UINT8 conn_up;
  // Framework close: 1 while what it wrote goes out, 2 once the module
  // was asked to close.
  UINT8 closing;
  // Bytes the data channel still held when the close came, yet to be read.
  INT32 close_left;
  // The peer's close, told once what it sent before reaches the framework.
  UINT8 disc_pending;
  UINT8 disc_result;
  // The connection's data channel came up (it may have gone since).
  UINT8 dchan_seen;
  // Bound of a close, or of a held peer close, without progress.
  TIMER_LIST_ENT close_tle;
} tBTS_CHAN;

typedef struct {
  tBTS_CHAN* first;
  tBTS_CHAN* last;
  INT32 count;
} tBTS_MAIN;

extern tBTS_MAIN bts_main;

// Lookup keys of bts_chan_find_by_key.
#define BTS_KEY_RC_CHAN_LISTEN 0
#define BTS_KEY_RC_CHAN_CONNECT 1
#define BTS_KEY_DHDL 2
#define BTS_KEY_BTA_HDL 3
#define BTS_KEY_SOCK 4
#define BTS_KEY_SCN 5
#define BTS_KEY_PORT 6

void btapp_bts_init(void);
void kstif_bts_api_ctrl_cb(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void kstif_bts_api_data_cb(int handle, const UINT8* p, int len);
void bts_rfcomm_srv_cback(tBTA_JV_EVT event, tBTA_JV* p_data);
void bts_rfcomm_cl_cback(tBTA_JV_EVT event, tBTA_JV* p_data);
tBTS_CHAN* bts_chan_find_by_key(int key, INT32 value);
int find_duplicates(int key, INT32 value);
void bts_chan_dump_all(void);
int btapp_bts_convert_rc_chan_to_scn(INT32 rc_chan);

// Service records of sockets.
int bts_register_sdp_spp(UINT8 scn, const char* p_name);
UINT32 bts_register_sdp_ftp(UINT8 scn, const char* p_name);
UINT32 sdp_register_ftp_server(UINT8 scn, const char* p_name);
UINT32 bts_register_sdp_pbs(UINT8 scn, const char* p_name);
UINT32 bts_register_sdp_ops(UINT8 scn, const char* p_name);
