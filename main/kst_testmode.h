// Engineering test mode: requests of the framework's TEST subsystem run
// on the application task; radio tests, the controller reset that ends
// them, and the stack and capture commands.
#pragma once
#include "bt_types.h"
#include "hci_api.h"

#define KSTIF_TST_SET_TESTMODE 0x1163
#define KSTIF_TST_GET_TST_STATE 0x1164
#define KSTIF_TST_TX_RX_TEST 0x1165
#define KSTIF_TST_SEND_TST_CMD 0x1166
#define KSTIF_TST_SET_TESTMODE_RSP 0x11E8
#define KSTIF_TST_GET_TST_STATE_RSP 0x11E9
#define KSTIF_TST_TX_RX_TEST_RSP 0x11EA
#define KSTIF_TST_SEND_TST_CMD_RSP 0x11EB

// Test-mode states.
enum {
  KST_TST_ST_OFF = 0,
  KST_TST_ST_IDLE = 1,
  KST_TST_ST_DUT = 2,
  KST_TST_ST_CARRIER = 3,
  KST_TST_ST_TX = 4,
  KST_TST_ST_RX = 5,
};

// Results of KST_SetTestmodeState.
enum {
  KST_TST_RES_DONE = 0,
  KST_TST_RES_PENDING = 1,
  KST_TST_RES_SAME = 3,
  KST_TST_RES_BUSY = 4,
  KST_TST_RES_FAILED = 5,
};

#define KST_TST_MAX_CMD_PARAMS 1138
#define KST_TST_TXRX_REQ_LEN 23

// Test command channels (top byte of the command word).
#define KST_TST_CHN_STACK 0x01
#define KST_TST_CHN_SNOOP 0x03
#define KST_TST_CHN_NFL 0x04

typedef void(tKST_TST_STATE_CBACK)(UINT8 state, UINT8 status);

typedef struct {
  INT32 handle;
  UINT8 state;
  tKST_TST_STATE_CBACK* p_state_cback;
  BOOLEAN prof_off;
} tKST_TEST_MODE_CB;
extern tKST_TEST_MODE_CB kst_test_mode_cb;
extern BOOLEAN kst_isCmdFromTst;

// Payload of a radio test mail: the address reversed from the request.
typedef struct {
  UINT32 mode;
  UINT8 carrier;
  BD_ADDR bd_addr;
  UINT16 value1;
  UINT8 params[8];
  UINT16 value2;
} tKST_TST_TXRX;
static_assert(sizeof(tKST_TST_TXRX) == 24, "radio test mail payload is 24 bytes");

// Payload of a test command mail.
typedef struct {
  UINT32 cmd;
  UINT16 len;
  UINT8 params[KST_TST_MAX_CMD_PARAMS];
} tKST_TST_CMD;

// Completion mail kinds (layer_specific of event 0x0801).
#define QRE_TST_KIND_VSC 0
#define QRE_TST_KIND_DEV_STATUS 1
#define QRE_TST_KIND_VSE 2

int KST_TestmodeInit(void);
void kst_testmode_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len);
int KST_SendKstdCmd(UINT16 msg_id, UINT16 return_chn, const UINT8* p_cmd, UINT16 avail);
UINT8 KST_TstHandleTestModeEvent(BT_HDR* p_msg, BOOLEAN* p_testmode);
void KST_HandleApiCommands(BT_HDR* p_msg);
UINT8 KST_SetTestmodeState(UINT8 target, tKST_TST_STATE_CBACK* p_cback);
UINT8 KST_EnableDisableTestMode(UINT8 state);
UINT8 KST_GetTestmodeState(void);
UINT8 KST_TstFmCmdRsp(UINT8 fm_handle, UINT8 value);
void qre_testmode_cback(UINT8 state, UINT8 status);

UINT8 QRE_TxTest(const tKST_TST_TXRX* p_req, tKST_TEST_MODE_CB* p_cb, BOOLEAN no_cback);
UINT8 QRE_RxTest(const tKST_TST_TXRX* p_req, tKST_TEST_MODE_CB* p_cb, BOOLEAN no_cback);
UINT8 QRE_SetTxCarrierFrequency(const tKST_TST_TXRX* p_req, tKST_TEST_MODE_CB* p_cb,
                                BOOLEAN no_cback);
void QRE_ResetAfterPOR(BOOLEAN no_evt);
int KST_StackHciCmd(const tKST_TST_CMD* p_cmd);
int KST_SnoopCmd(const tKST_TST_CMD* p_cmd);
int KST_SendApiRawHCIEvent(UINT8 event, UINT16 len, const UINT8* p);
UINT8 QRE_TstHandleHciCbackEvent(BT_HDR* p_msg);
void qre_vs_tst_cmd_cback(tBTM_VSC_CMPL* p);
void qre_vs_rx_test_cback(UINT8 len, UINT8* p);
void qre_dev_notify_cback(UINT8 status);

// What the test mode needs of the device manager, the framework socket
// server and the capture file. The defaults run the device-manager calls
// on the stack task; tests replace them.
typedef struct {
  UINT8 (*vendor_cmd)(UINT16 opcode, UINT8 len, const UINT8* p, tBTM_VSC_CMPL_CB* p_cb);
  UINT8 (*register_vse)(void (*p_cb)(UINT8, UINT8*), BOOLEAN reg);
  void* (*register_dev_status)(void (*p_cb)(UINT8));
  UINT8 (*device_reset)(void);
  UINT8 (*enable_test_mode)(void);
  UINT8 (*set_afh)(UINT8 first, UINT8 last);
  UINT8 (*set_sec_mode)(UINT8 mode);
  int (*ctrl_send)(UINT8 handle, UINT8 subsystem, UINT16 msg_id, const UINT8* p, UINT16 len);
  int (*snoop_open)(void);
  int (*snoop_close)(void);
  int (*snoop_is_open)(void);
} tKST_TST_OPS;
extern tKST_TST_OPS kst_tst_ops;
void kst_tst_ops_reset(void);
void kst_testmode_reset(void);
