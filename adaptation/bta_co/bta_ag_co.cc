// Audio gateway call-outs: the controller's voice and PCM set-up at enable,
// state notices, and pass-through data handed to the application task.
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"
#include "kst_cfg.h"
#include "plat_log.h"

#define BTA_AG_CO_TAG "BTA_AG_CO: "
#define BTAPP_AG_MAIL_EVT 0x0205
#define BTAPP_AG_MAIL_DATA 32
#define HCI_VSC_SCO_PCM 0x1C
#define HCI_VSC_PCM_CONFIG 0x1E

namespace {

// Sends one five-byte vendor command. The null callback means the controller's later answer does
// not come back here, so the log can show only a refusal made at once.
void send_vsc(UINT16 opcode, const UINT8 bytes[5], const char* what) {
  __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG, "%s: %02x %02x %02x %02x %02x", what,
                      bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]);
  tBTM_STATUS rc = BTM_VendorSpecificCommand(opcode, 5, bytes, nullptr);
  // BTM_CMD_STARTED means the command is under way, so it counts as success beside BTM_SUCCESS.
  if (rc != BTM_SUCCESS && rc != BTM_CMD_STARTED)
    __android_log_print(ANDROID_LOG_ERROR, BTA_AG_CO_TAG,
                        "bta_ag_co_init: Failed to set %s, rc = %d (%02x %02x %02x %02x %02x)",
                        opcode == HCI_VSC_SCO_PCM ? "SCO PCM interface" : "PCM interface configuration",
                        rc, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]);
}

}  // namespace

void bta_ag_co_init(void) {
  __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG, "bta_ag_co_init: ag_voice_settings = %d",
                      qre_appl_cfg.ag_voice_settings);
  BTM_WriteVoiceSettings(qre_appl_cfg.ag_voice_settings);
  send_vsc(HCI_VSC_SCO_PCM, qre_appl_cfg.ag_vsc_sco_pcm, "ag_vsc_sco_pcm");
  send_vsc(HCI_VSC_PCM_CONFIG, qre_appl_cfg.ag_vsc_pcm_config, "ag_vsc_pcm_config");
}

// Changes no state. The transfer case differs from the other states just in its log text.
void bta_ag_co_audio_state(UINT16 handle, UINT8, UINT8 state) {
  if (state == BTA_AG_CO_AUD_STATE_OFF_XFER)
    APPL_TRACE_DEBUG("bta_ag_co_audio_state: handle %d, Closed (XFERRING)", handle);
  else
    APPL_TRACE_DEBUG("bta_ag_co_audio_state: handle %d, state %d", handle, state);
}

void bta_ag_co_data_open(UINT16 handle, UINT8 service) {
  APPL_TRACE_DEBUG("bta_ag_co_data_open handle:%d service:%d", handle, service);
}

void bta_ag_co_data_close(UINT16 handle) {
  APPL_TRACE_DEBUG("bta_ag_co_data_close handle:%d", handle);
}

// Copies the caller's bytes into a message for the application task, so p_data may be reused on
// return. After the BT_HDR come the handle, a 0xFF byte, the length and then the data from offset
// 5. When no buffer is free the data is dropped and the caller is not told.
void bta_ag_co_tx_write(UINT16 handle, UINT8* p_data, UINT16 len) {
  auto* p = (BT_HDR*)GKI_getbuf((UINT16)(len + 15));
  if (!p) {
    APPL_TRACE_WARNING("bta_ag_co_tx_write( handle: %d, len: %d ) NO GKI BUFFER!", handle, len);
    return;
  }
  p->event = BTAPP_AG_MAIL_EVT;
  p->len = (UINT16)(len + 7);
  p->offset = 0;
  p->layer_specific = BTAPP_AG_MAIL_DATA;
  UINT8* q = (UINT8*)(p + 1);
  // Both 16-bit values go low byte first: handle 0x0102 is stored as 02 01, and a length of 300 as
  // 2C 01.
  q[0] = (UINT8)handle;
  q[1] = (UINT8)(handle >> 8);
  q[2] = 0xFF;
  q[3] = (UINT8)len;
  q[4] = (UINT8)(len >> 8);
  memcpy(q + 5, p_data, len);
  // The buffer belongs to the receiving task from here on and must not be touched again.
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}
