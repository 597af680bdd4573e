// Controller transport and HCI core of kstd: the UART and its lines, the H4
// transport and HCI task, the stack task (BTU) with its routing and timers,
// the HCI command queue, event dispatch and command builders.
#pragma once
#include "gki_api.h"

// ---- Serial port (USERIAL) ----
#define USERIAL_PORT_1 0
#define MAX_SERIAL_PORT 2

#define USERIAL_BAUD_300 0
#define USERIAL_BAUD_600 1
#define USERIAL_BAUD_1200 2
#define USERIAL_BAUD_2400 3
#define USERIAL_BAUD_9600 4
#define USERIAL_BAUD_19200 5
#define USERIAL_BAUD_57600 6
#define USERIAL_BAUD_115200 7
#define USERIAL_BAUD_230400 8
#define USERIAL_BAUD_460800 9
#define USERIAL_BAUD_921600 10
#define USERIAL_BAUD_1M 11
#define USERIAL_BAUD_1_5M 12
#define USERIAL_BAUD_2M 13
#define USERIAL_BAUD_3M 14
#define USERIAL_BAUD_4M 15

#define USERIAL_STOPBITS_1 0x0001
#define USERIAL_STOPBITS_2 0x0004
#define USERIAL_PARITY_NONE 0x0008
#define USERIAL_PARITY_EVEN 0x0010
#define USERIAL_PARITY_ODD 0x0020
#define USERIAL_DATABITS_5 0x0040
#define USERIAL_DATABITS_6 0x0080
#define USERIAL_DATABITS_7 0x0100
#define USERIAL_DATABITS_8 0x0200

#define USERIAL_OP_BAUD_WR 6
#define USERIAL_OP_SCO_UP 20
#define USERIAL_OP_SCO_DOWN 21
#define USERIAL_OP_ASSERT_BT_WAKE 22
#define USERIAL_OP_DEASSERT_BT_WAKE 23
#define USERIAL_OP_GET_BT_WAKE_STATE 24

#define USERIAL_RX_READY_EVT 0

typedef struct {
  UINT16 fmt;
  UINT8 baud;
  UINT8 fc;
  UINT8 reserved[6];
} tUSERIAL_OPEN_CFG;
static_assert(sizeof(tUSERIAL_OPEN_CFG) == 10, "open configuration is 10 bytes");

typedef void(tUSERIAL_CBACK)(UINT8 port, UINT8 evt, void* p_data);

void USERIAL_Init(void* p_cfg);
// true when the port is open and its reader runs.
BOOLEAN USERIAL_Open(UINT8 port, tUSERIAL_OPEN_CFG* p_cfg, tUSERIAL_CBACK* p_cback);
UINT16 USERIAL_Read(UINT8 port, UINT8* p_data, UINT16 len);
UINT16 USERIAL_Write(UINT8 port, const UINT8* p_data, UINT16 len);
void USERIAL_Ioctl(UINT8 port, UINT8 op, void* p_data);
void USERIAL_Close(UINT8 port);
void userial_close_port(void);
UINT32 USERIAL_GetLineSpeed(UINT8 baud);
UINT8 USERIAL_Feature(UINT8 feature);
UINT8 USERIAL_ReadBuf(UINT8 port, BT_HDR** pp_buf);
UINT8 USERIAL_WriteBuf(UINT8 port, BT_HDR* p_buf);
// bit/s -> speed code; false for a speed the port cannot run.
BOOLEAN userial_baud_to_code(UINT32 bps, UINT8* p_code);
// Current descriptor (for tests and the benchmark); -1 when closed.
int userial_fd(void);

UINT8 UTIMER_Init(void* p);
UINT8 UTIMER_Start(UINT8 id);
UINT8 UTIMER_Stop(UINT8 id);
UINT8 UTIMER_Read(UINT8 id, UINT32* p_val);
UINT8 UTIMER_Feature(UINT8 f);

// ---- Hardware tunnel over TCP ----
// Tunnel socket, -1 on a failure worth retrying, or BTHW_STOPPED when the
// calling task is being shut down.
#define BTHW_STOPPED (-2)
int bthw_client_open(const char* host, int port, UINT32 bps);
// Waits ms; true when the calling task is being shut down meanwhile.
BOOLEAN bthw_pause_or_stop(UINT32 ms);
int wsock_connect(const char* host, int port);
int wsock_listen(int port);

// ---- Power and wake lines (UPIO) ----
#define UPIO_GENERAL 4
#define HCILP_BT_WAKE_GPIO 1
#define HCILP_HOST_WAKE_GPIO 2
#define HCILP_BT_POWER_GPIO 4
#define UPIO_OFF 0
#define UPIO_ON 1

void UPIO_Init(void* p);
void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state);
UINT8 UPIO_Read(UINT8 type, UINT8 pio);
void UPIO_Config(UINT8 type, UINT8 pio);
BOOLEAN bt_is_enabled(void);
int set_bluetooth_power(int on);
int check_bluetooth_power(void);

// ---- H4 transport and HCI task ----
typedef struct {
  UINT8 port;
  UINT8 baud;
  UINT16 fmt;
  UINT32 flags;
} tHCISU_CFG;
static_assert(sizeof(tHCISU_CFG) == 8, "transport configuration is 8 bytes");
#define HCISU_FLAG_FLOW_CTRL 0x00000001
#define HCISU_FLAG_DISCARD 0x00000002

typedef void(tHCISU_CBACK)(UINT8 status);
typedef struct {
  void (*init)(UINT8 rcv_task, UINT8 evt_task, UINT16 rcv_evt);
  UINT8 (*open)(tHCISU_CFG* p_cfg);
  void (*close)(void);
  UINT8 (*send)(BT_HDR* p_msg);
  UINT32 (*handle_event)(UINT16 evts);
  void (*recfg)(UINT32 type, UINT8* p_params, tHCISU_CBACK* p_cback);
} tHCISU_IF;

extern const tHCISU_IF hcisu_h4;
extern tHCISU_CFG qre_hcisu_h4_cfg;
extern const tHCISU_IF* p_hcisu_if;
extern tHCISU_CFG* p_hcisu_cfg;

void qre_hcisu_task(UINT32 param);
void qre_hcisu_send(BT_HDR* p_msg, UINT16 event);
BOOLEAN qre_hcisu_init(void);
UINT8 qre_hcisu_reconfig(UINT32 type, UINT8* p_params, tHCISU_CBACK* p_cback);
UINT8 qre_hcisu_update_baud_rate(UINT8 baud, UINT32 clock, tHCISU_CBACK* p_cback);
UINT8 qre_hcisu_userial_oper(tHCISU_CBACK* p_cback, UINT8 port, UINT8 op, UINT8 option);
void qre_hcisu_start_quick_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 ticks);
void qre_hcisu_stop_quick_timer(TIMER_LIST_ENT* p_tle);
UINT32 qre_hcisu_reset_slip(UINT32 v);
// One pass of the receive state machine over what the UART holds.
UINT16 hcisu_h4_receive_msg(void);

// ---- Stack task (BTU) ----
// Stack timer types (tBTU_TIMER_TYPE).
#define BTU_TTYPE_BTM_DEV_CTL 1
#define BTU_TTYPE_L2CAP_LINK 2
#define BTU_TTYPE_L2CAP_CHNL 3
#define BTU_TTYPE_L2CAP_HOLD 4
#define BTU_TTYPE_SDP 5
#define BTU_TTYPE_BTM_SCO 8
#define BTU_TTYPE_BTM_ACL 9
#define BTU_TTYPE_BTM_RMT_NAME 10
#define BTU_TTYPE_RFCOMM_MFC 11
#define BTU_TTYPE_RFCOMM_PORT 12
#define BTU_TTYPE_USER_FUNC 22
#define BTU_TTYPE_BNEP 50
#define BTU_TTYPE_OBX_CLIENT_TO 51
#define BTU_TTYPE_OBX_SERVER_TO 52
#define BTU_TTYPE_OBX_SVR_SESS_TO 53
#define BTU_TTYPE_AVDT_CCB_RET 61
#define BTU_TTYPE_AVDT_SCB_TC 64
#define BTU_TTYPE_HID_HOST_REPAGE_TO 66
#define BTU_TTYPE_SAP_TO 68
#define BTU_TTYPE_HCILP 74
#define BTU_TTYPE_L2CAP_FCR_ACK 78
#define BTU_TTYPE_L2CAP_INFO 79
#define BTU_TTYPE_BTU_CMD_CMPL 80
// Quick timer: a command held for want of a copy buffer is tried again.
#define BTU_TTYPE_BTU_CMD_RETRY 82
#define BTU_CMD_RETRY_TICKS 1
#define BTU_TTYPE_BTM_AMP 84

#define BTU_MAX_REG_TIMER 2
#define BTU_MAX_REG_EVENT 6
#define BTU_MAX_LOCAL_CTRLS 2
#define BTU_CMD_CMPL_TIMEOUT 8
#define BTU_DEFAULT_ACL_PKT_SIZE 676

typedef void(tBTU_TIMER_CALLBACK)(TIMER_LIST_ENT* p_tle);
typedef void(tBTU_EVENT_CALLBACK)(BT_HDR* p_msg, UINT8 slot, UINT16 msg_class);

typedef struct {
  BUFFER_Q cmd_xmit_q;
  BUFFER_Q cmd_cmpl_q;
  UINT16 cmd_window;
  TIMER_LIST_ENT cmd_cmpl_timer;
  TIMER_LIST_ENT cmd_retry_timer;  // param = controller id
} tBTU_HCI_CMD_CTRL;

typedef struct {
  TIMER_LIST_ENT* p_tle;
  tBTU_TIMER_CALLBACK* timer_cb;
} tBTU_TIMER_REG;

typedef struct {
  UINT16 event_range;
  tBTU_EVENT_CALLBACK* event_cb;
} tBTU_EVENT_REG;

typedef void(tBTU_BAUD_CBACK)(UINT8 status);

typedef struct {
  tBTU_TIMER_REG timer_reg[BTU_MAX_REG_TIMER];
  tBTU_EVENT_REG event_reg[BTU_MAX_REG_EVENT];
  TIMER_LIST_Q quick_timer_queue;
  TIMER_LIST_Q timer_queue;
  UINT16 hcit_acl_data_size;
  UINT16 hcit_acl_pkt_size;
  UINT8 trace_level;
  UINT8 baud_code;
  tBTU_BAUD_CBACK* p_baud_cback;
  tBTU_HCI_CMD_CTRL hci_cmd_cb[BTU_MAX_LOCAL_CTRLS];
  UINT8 task_running;  // while btu_task runs, other threads hand their commands to it
} tBTU_CB;

extern tBTU_CB btu_cb;

void QRE_Init(void);
void btu_task(UINT32 param);
void btu_init_core(void);
void btu_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout_secs);
void btu_stop_timer(TIMER_LIST_ENT* p_tle);
UINT32 btu_remaining_time(TIMER_LIST_ENT* p_tle);
void btu_start_quick_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 ticks);
void btu_stop_quick_timer(TIMER_LIST_ENT* p_tle);
// Zeroes a block that may hold stack timers; they are stopped first.
void btu_clear_block(void* p_block, UINT32 len);
void btu_process_quick_timer_evt(void);
void process_quick_timer_evt(TIMER_LIST_Q* p_tlq);
void btu_register_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout,
                        tBTU_TIMER_CALLBACK* p_cb);
void btu_deregister_timer(TIMER_LIST_ENT* p_tle);
void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK* p_cb);
// True on a thread other than the running stack task: state the stack task
// owns is then reached by a message to it.
BOOLEAN btu_off_stack_task(void);
void btu_deregister_event_range(UINT16 range);
// Called on the stack task when pool 3 has room again after a sender was
// refused a buffer (GKI_getpoolbuf_tx): each tells its writers to go on.
typedef void(tBTU_POOL_ROOM_CBACK)(void);
#define BTU_POOL_ROOM_EVT APPL_EVT_1
void btu_register_pool_room_cback(tBTU_POOL_ROOM_CBACK* p_cb);
// Pool 3 runs short (a sender was refused): each tells layers that park
// received data for a stopped reader to move it out of the pool.
#define BTU_POOL_SHORT_EVT APPL_EVT_2
void btu_register_pool_short_cback(tBTU_POOL_ROOM_CBACK* p_cb);
// Runs the pool-short callbacks now on the stack task (else posts the event).
void btu_pool_short_now(void);
void btu_check_bt_sleep(void);
UINT16 BTU_AclPktSize(void);
void btu_uipc_rx_cback(BT_HDR* p_msg);
UINT8 BTU_SetTraceLevel(UINT8 new_level);
// One pass of the stack task's handling for the given event bits (the task
// body's loop step; tests drive it directly).
void btu_handle_events(UINT16 events);

// ---- HCI command queue and event dispatch ----
typedef void(tBTM_CMPL_CB)(void* p1);
typedef struct {
  UINT16 opcode;
  UINT16 param_len;
  UINT8* p_param_buf;
} tBTM_VSC_CMPL;
typedef void(tBTM_VSC_CMPL_CB)(tBTM_VSC_CMPL* p1);
typedef tBTM_VSC_CMPL tBTM_VENDOR_CMD_DONE;

void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR* p_msg);
void btu_hcif_command_complete_evt(UINT8 controller_id, const UINT8* p, UINT16 evt_len);
void btu_hcif_command_status_evt(UINT8 controller_id, const UINT8* p, UINT16 evt_len);
void btu_hcif_hdl_command_complete(UINT16 opcode, UINT8* p, UINT16 evt_len, void* p_cplt_cback,
                                   UINT8 ctr_id);
void btu_hcif_hdl_command_status(UINT16 opcode, UINT8 status, UINT8* p_cmd,
                                 void* p_vsc_status_cback, UINT8 ctr_id);
void btu_hcif_cmd_timeout(UINT8 controller_id);
void btu_hcif_flush_cmd_queue(void);
void btu_hcif_process_event(UINT8 controller_id, BT_HDR* p_msg);
void btu_hcif_send_host_rdy_for_data(void);
