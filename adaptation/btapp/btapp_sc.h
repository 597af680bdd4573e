// SIM access server application: framework subsystem SAPS and the
// simulated card the call-outs serve from.
#pragma once
#include <mutex>

#include "bta_sc_api.h"

#define KSTIF_SAPS_ENABLE 0x1169
#define KSTIF_SAPS_DISABLE 0x116A
#define KSTIF_SAPS_DISCONNECT 0x116B
#define KSTIF_SAPS_STATUS 0x116C
#define KSTIF_SAPS_CARD_STATUS 0x116D
#define KSTIF_SAPS_ENABLE_EVT 0x11EE
#define KSTIF_SAPS_DISABLE_EVT 0x11EF
#define KSTIF_SAPS_OPEN_EVT 0x11F0
#define KSTIF_SAPS_CLOSE_EVT 0x11F1

enum { BTAPP_SC_NO_CLIENT, BTAPP_SC_CONNECTED, BTAPP_SC_W4_CALL_END, BTAPP_SC_SERVED };
enum { BTAPP_SC_CARD_ON, BTAPP_SC_CARD_OFF, BTAPP_SC_CARD_REMOVED };

typedef struct {
  int kst_if_handle;
  BOOLEAN enabled;
  UINT8 sap_state;
  UINT8 card_power;
  BOOLEAN call_active;
} tBTAPP_SC_CB;

extern tBTAPP_SC_CB btapp_sc_cb;
extern std::recursive_mutex btapp_sc_lock;

void btapp_sc_init(void);
void btapp_sc_enable(void);
void btapp_sc_disable(void);
void btapp_sc_close(UINT8 type);
void btapp_sc_card_insert(void);
void btapp_sc_card_remove(void);
void btapp_sc_card_reset(void);
void btapp_sc_call_state(BOOLEAN active);
void btapp_sc_refresh(void);
void btapp_sc_cback(tBTA_SC_EVT event, tBTA_SC* p_data);
void btapp_sc_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
