// Serial-port and dial-up application: the port slots shared with the
// data gateway's call-outs, the dial-up ports, the modem emulator, the PPP
// helper and the serial-port redirection.
#pragma once
#include "btapp_fw_hold.h"
#include <mutex>

#include "bta_dg_api.h"
#include "gki_api.h"

#define BTUI_DG_NUM_APP 8
#define BTUI_DG_NUM_SPP 5        // app ids 0 to 4
#define BTUI_DG_SPP_REDIR_APP 4  // the serial port that accompanies redirection
#define BTUI_DG_DUN_APP0 5
#define BTUI_DG_NUM_DUN 3

// Receive buffers: pool 3, payload after a 20-byte offset.
#define BTUI_DG_RX_POOL GKI_POOL_ID_3
#define BTUI_DG_RX_OFFSET 20
#define BTUI_DG_RX_MAX 4084
// Receive flow of a data channel is off above this many queued buffers.
#define BTUI_DG_RX_FLOW_HIGH 9
// A serial port's close without progress for this long drops what is left (s).
#define BTUI_DG_CLOSE_TIMEOUT 20

typedef struct {
  BUFFER_Q queue;
  UINT32 tx_ready;
  UINT16 port_handle;
  UINT16 dg_handle;
  UINT16 mtu;
  INT32 data_chan;
  tBTA_SERVICE_ID service;
  UINT8* p_rx;  // payload of the buffer the data channel reads into
  // Pool 3 refused that buffer: the channel is not read until it has room.
  UINT8 rx_wait_pool;
  // Bytes for the data channel fw_chan that it did not take yet, and
  // whether the port is stopped for them. Only the stack task touches them.
  tBTAPP_FW_HOLD fw;
  INT32 fw_chan;
  UINT8 fw_port_off;
  // The modem emulator's replies fill the slot's queue (a peer that keeps
  // sending commands and withholds credits): the port is stopped and not
  // read until the peer takes them. Stack task only.
  UINT8 modem_port_off;
  // The framework closed the serial port: what it wrote goes first. Bytes
  // its channel still held then, yet to be read; the close's bound.
  UINT8 closing;
  INT32 close_left;
  TIMER_LIST_ENT close_tle;
  // The peer closed while bytes it sent waited for a slow reader: the
  // framework hears of the close once they reached it (same bound).
  UINT8 disc_pending;
  UINT16 disc_hdl;
} tBTUI_DG_APP_CB;

typedef struct {
  UINT16 server_handle;
  INT32 sub_port;
  INT32 data_chan;
  INT32 buf_cnt;
  INT32 pid;
  INT32 chan_port;
  INT32 mtu;
} tDUN_PORT;

extern tBTUI_DG_APP_CB btui_dg_cb[BTUI_DG_NUM_APP];
extern tDUN_PORT dport_cb[BTUI_DG_NUM_DUN];
extern INT32 dun_buf_total_cnt;
extern int dun_nbr_open_ports;
extern std::mutex gkibuf_mutex;
// Slot and dial-up port fields other than the queues and counts.
extern std::recursive_mutex btapp_dg_lock;

void btapp_dg_init(void);
void btapp_dg_disable(void);
void bta_dg_cback(tBTA_DG_EVT event, tBTA_DG* p_data);
void kstif_dg_spp_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void kstif_dg_spp_on_rx_data(int handle, const UINT8* p, int len);
void kstif_dun_ctrl_cb(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void kstif_dun_ppp_data_cb(int handle, const UINT8* p, int len);
BOOLEAN spp_is_reserved_app_id(UINT8 app_id);
const char* bd2str(const BD_ADDR bd);

// For the call-outs.
// Peer data for the slot's data channel or device (stack task). Neither
// waits: bytes the channel cannot take wait in the slot and stop its port.
void btapp_dg_spp_tx_data(UINT8 app_id, BT_HDR* p_buf);
void btapp_dg_dun_rx_data(UINT8 app_id, BT_HDR* p_buf);
// Sends what waits in the slot first (stack task); true when nothing waits
// any more, so that the port may be read on.
BOOLEAN btapp_dg_fw_flush(UINT8 app_id);
// The slot's connection ended: what waits for its channel, with the port's
// frames behind it, stays for that channel; anything else goes.
void btapp_dg_fw_closed(UINT8 app_id);
// False while the slot's port is not to be read: the modem emulator's
// replies to its earlier commands still wait for the peer.
BOOLEAN btapp_dg_modem_may_read(UINT8 app_id);
void btapp_dg_spp_tx_dequeued(UINT8 app_id, BT_HDR* p_buf, int count_left);
// The stack task sent from the slot's queue (sent) or found it empty: a
// framework close waiting for it goes on once all is with the port.
void btapp_dg_close_check(UINT8 app_id, BOOLEAN sent);
void btapp_dg_dun_tx_dequeued(UINT8 app_id, BT_HDR* p_buf);

// Dial-up ports, modem emulator and PPP helper.
void dun_init_port(int port);
int fake_modem(int port, const UINT8* p, int len);
int tx_data_copy(int port, const char* p, int len);
// Bytes already in hand as a buffer of pool 3 for a slot's queue, or null
// when longer than one.
BT_HDR* btapp_dg_copy_buf(const void* p, int len);
int start_pppd(int port);
void stop_pppd(int port);
// The helper's program name, its search path and how long a stopped
// helper may take before it is killed.
#define DUN_HELPER_PROG "vltn_bt_helper"
#define DUN_HELPER_STOP_WAIT_MS 2000

// Serial-port redirection.
#define BTPORT_DUN_DEV "/dev/BtPort0"
#define BTPORT_SPP_DEV "/dev/BtPort1"
#define BTPORT_IOC_GET_EVENT 0x1001
#define BTPORT_IOC_SET_STATUS 0x1002
#define BTPORT_IOC_SET_LINES 0x1003
#define BTPORT_EVT_MODEM_CONTROL 5
#define BTPORT_EVT_MODEM_STATUS 6
#pragma pack(push, 1)
typedef struct {
  UINT32 type;
  UINT16 signals;
} tBTPORT_EVENT;
typedef struct {
  UINT32 status;
  UINT32 value;
} tBTPORT_STATUS;
typedef struct {
  UINT8 mask;
  UINT8 values;
} tBTPORT_LINES;
#pragma pack(pop)

typedef struct {
  int fd;
  UINT16 port_handle;
  UINT16 app_id;
} tBTPORT_REDIR;
extern tBTPORT_REDIR btport_spp, btport_dun;
extern BOOLEAN btport_redirection_enable;

void BTPORT_Init(void);
BOOLEAN BTPORT_IsEnabled(void);
int BTPORT_StartRedirection(int ctrl_handle, tBTA_SERVICE_ID service, UINT8 app_id,
                            UINT16 port_handle);
int BTPORT_StopRedirection(tBTA_SERVICE_ID service, int data_chan);
int get_major_number(void);
void create_dev_nodes(void);
// Steps of the modem-line signal for one descriptor, off the signal handler.
void btport_modem_event(int fd);
