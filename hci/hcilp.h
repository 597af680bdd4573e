// Controller low-power mode: the sleep-mode vendor command, the idle timer
// and the controller wake line, run by the HCI task.
#pragma once
#include "hci_ext.h"

#define HCILP_SLEEP_PARAMS_LEN 14
#define HCILP_VSC_SLEEP_MODE 0xFC27
#define HCILP_VSC_PARAM_LEN 10

// tHCILP_SLEEP_PARAMS byte positions.
enum {
  HCILP_P_PORT = 0,
  HCILP_P_SLEEP_MODE = 1,
  HCILP_P_HOST_IDLE = 2,
  HCILP_P_HC_IDLE = 3,
  HCILP_P_BT_WAKE_POLAR = 4,
  HCILP_P_HOST_WAKE_POLAR = 5,
  HCILP_P_SCO_SLEEP = 6,
  HCILP_P_COMBINE = 7,
  HCILP_P_TRISTATE = 8,
};
typedef UINT8 tHCILP_SLEEP_PARAMS[HCILP_SLEEP_PARAMS_LEN];

// Sleep states.
enum { HCILP_ST_AWAKE = 0, HCILP_ST_WAIT_TX = 1, HCILP_ST_IDLE_TIMER = 2, HCILP_ST_ASLEEP = 3 };

typedef struct {
  UINT8 enabled;
  UINT8 requested;
  UINT8 tx_done;
  UINT8 sleep_state;
  TIMER_LIST_ENT idle_timer;
  tHCISU_CBACK* p_cback;
  tHCILP_SLEEP_PARAMS params;
} tHCILP_CB;
extern tHCILP_CB hcilp_cb;

void HCILP_Init(UINT8 port);
BOOLEAN HCILP_IsEnabled(void);
UINT8 HCILP_IsSleepState(void);
void hcilp_vs_cback(tBTM_VSC_CMPL* p);

// Requests to the HCI task (mailbox 2). p_params is a 14-byte block or null.
UINT8 qre_hcisu_lp_enable(const UINT8* p_params, tHCISU_CBACK* p_cback);
UINT8 qre_hcisu_lp_disable(tHCISU_CBACK* p_cback);
UINT8 qre_hcisu_lp_app_sleeping(void);
UINT8 qre_hcisu_lp_allow_bt_device_sleep(void);
UINT8 qre_hcisu_lp_wakeup_host(void);
UINT32 qre_hcisu_lp_h4ibss_evt(UINT32 v);

// The device manager's vendor command entry (result 0 sent without a
// callback, 1 sent with one, 3 no buffer).
UINT8 BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param_buf,
                                tBTM_VSC_CMPL_CB* p_cb);
