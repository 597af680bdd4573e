// Phonebook server application: framework subsystem PBS and its messages.
#pragma once
#include <atomic>

#include "bta_pbs_api.h"

#define KSTIF_PBS_ENABLE 0x113D
#define KSTIF_PBS_DISABLE 0x113E
#define KSTIF_PBS_AUTH_RSP 0x113F
#define KSTIF_PBS_ACCESS_RSP 0x1140
#define KSTIF_PBS_ENABLE_EVT 0x11C2
#define KSTIF_PBS_OPEN_EVT 0x11C3
#define KSTIF_PBS_CLOSE_EVT 0x11C4
#define KSTIF_PBS_AUTH_EVT 0x11C5
#define KSTIF_PBS_ACCESS_EVT 0x11C6
#define KSTIF_PBS_OPER_CMPL_EVT 0x11C7

// Access block of KSTIF_PBS_ACCESS_EVT and KSTIF_PBS_ACCESS_RSP.
#define BTAPP_PBS_ACCESS_LEN 526
#define BTAPP_PBS_ACC_OPER 0
#define BTAPP_PBS_ACC_ACCESS 1
#define BTAPP_PBS_ACC_ADDR 2
#define BTAPP_PBS_ACC_NAME 22
#define BTAPP_PBS_ACC_PATH 270
#define BTAPP_PBS_ACC_PATH_LEN 256
// Access answers: only 1 allows.
#define BTAPP_PBS_ACCESS_ALLOW 1
#define BTAPP_PBS_ACCESS_FORBID 0

// KSTIF_PBS_AUTH_EVT: whether the client asks for a user id (1 byte), the
// client's user id (32 bytes, zero-filled). KSTIF_PBS_AUTH_RSP: the password
// (16 bytes, zero-filled); no password (all zero) refuses.
#define BTAPP_PBS_AUTH_EVT_LEN 33
#define BTAPP_PBS_AUTH_RSP_LEN 16
// Challenges answered per connection before the session is closed.
#define BTAPP_PBS_MAX_AUTH_TRIES 3

typedef struct {
  char service_name[BTA_PBS_SERVICE_NAME_LEN + 1];
  UINT8 sec_mask;
  BOOLEAN challenge;
  char realm[BTA_PBS_MAX_REALM_LEN + 1];
  // The OBEX password: empty means the framework is asked at each challenge.
  char obex_password[BTA_PBS_MAX_AUTH_KEY_SIZE + 1];
  char userid[BTA_PBS_MAX_AUTH_USER_SIZE + 1];
  char root_path[261];
  UINT8 app_id;
} tBTUI_PBS_CFG;
extern tBTUI_PBS_CFG btui_pbs_cfg;

typedef struct {
  UINT8 app_state;  // 0 disabled, 1 enabled, 2 connected
  UINT8 auth_tries;
  BOOLEAN auth_pending;  // the framework was asked for the password
  BOOLEAN server_on;     // the framework asked for the server
} tBTUI_PBS_CB;
extern tBTUI_PBS_CB btui_pbs_cb;
extern std::atomic<int> kst_if_pbs_handle;

void btapp_pbs_init(void);
void btapp_pbs_disable(void);
void btapp_pbs_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len);
void btui_pbs_cback(tBTA_PBS_EVT event, tBTA_PBS* p_data);
