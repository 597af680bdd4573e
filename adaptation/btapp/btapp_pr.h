// Printing application: turns the framework's PR control messages into
// printing-client calls and the client's events into PR messages.
#pragma once
#include "bta_pr_api.h"
#include "bt_types.h"

#define KSTIF_PR_ENABLE 0x112F
#define KSTIF_PR_DISABLE 0x1130
#define KSTIF_PR_GET_CAPS 0x1131
#define KSTIF_PR_AUTH_RSP 0x1132
#define KSTIF_PR_PRINT 0x1133
#define KSTIF_PR_ABORT 0x1136
#define KSTIF_PR_ENABLE_EVT 0x11B5
#define KSTIF_PR_OPEN_EVT 0x11B6
#define KSTIF_PR_PROGRESS_EVT 0x11B7
#define KSTIF_PR_CLOSE_EVT 0x11B8
#define KSTIF_PR_GETCAPS_EVT 0x11B9
#define KSTIF_PR_AUTH_EVT 0x11BA

// The event record's image as the framework reads it.
#define BTAPP_PR_EVT_REC_LEN 212
#define BTAPP_PR_BIP_DESC_LEN 24
#define BTAPP_PR_BPP_PARAMS_LEN 52
#define BTAPP_PR_TEXT_MAX 128

typedef struct {
  BOOLEAN enabled;
  BOOLEAN aborting;
  BOOLEAN caps_req;
  UINT32 bytes;
} tBTUI_PR_CB;
extern tBTUI_PR_CB btui_pr_cb;

void btapp_pr_init(void);
// The profile walk's disable: the module and its mark in the enabled mask.
void btapp_pr_disable(void);
void btapp_pr_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len);
void btui_pr_cback(tBTA_PR_EVT event, tBTA_PR* p_data);
BOOLEAN btapp_pr_get_printer_caps(const BD_ADDR bd_addr);
