// SIM access server application: framework subsystem SAPS.
#include <string.h>

#include "btapp_sc.h"
#include "kst_if_api.h"
#include "plat_log.h"

tBTAPP_SC_CB btapp_sc_cb;
std::recursive_mutex btapp_sc_lock;

namespace {

#define SC_LOG(...) __android_log_print(ANDROID_LOG_INFO, "BTAPP_SC:", __VA_ARGS__)

constexpr UINT8 kSecMask = 0x37;
constexpr const char* kServiceName = "SIM Access";
const UINT8 apdu_cmd_refresh[] = {0xD0, 0x09, 0x01, 0x03, 0x01, 0x01, 0x00, 0x02, 0x02, 0x81, 0x82};

void send(UINT16 id, const UINT8* p = nullptr, UINT16 len = 0) {
  KST_IF_CtrlSend(btapp_sc_cb.kst_if_handle, KSTIF_SUBSYSTEM_SAPS, id, p, len);
}

}  // namespace

void btapp_sc_init(void) {
  {
    std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
    btapp_sc_cb.kst_if_handle = -1;
    btapp_sc_cb.enabled = FALSE;
  }
  KST_IF_ServerInit();
  int h = -1;
  int r = KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_SAPS, nullptr, btapp_sc_on_rx_ctrl);
  btapp_sc_cb.kst_if_handle = h;
  SC_LOG("%s: result = %d, kst_if_handle = %d", __func__, r, h);
}

void btapp_sc_enable(void) {
  std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
  SC_LOG("%s: sap_state = %d", __func__, btapp_sc_cb.sap_state);
  if (btapp_sc_cb.enabled) return;
  btapp_sc_cb.sap_state = BTAPP_SC_NO_CLIENT;
  btapp_sc_cb.card_power = BTAPP_SC_CARD_ON;
  btapp_sc_cb.call_active = FALSE;
  BTA_ScEnable(kSecMask, kServiceName, 3, 0, 32, 300, btapp_sc_cback);
  btapp_sc_cb.enabled = TRUE;
  SC_LOG("SIM ACCESS SERVER enabled, service name:%s", kServiceName);
}

void btapp_sc_disable(void) {
  std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
  if (!btapp_sc_cb.enabled) return;
  BTA_ScDisable();
  btapp_sc_cb.enabled = FALSE;
}

void btapp_sc_close(UINT8 type) {
  std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
  if (btapp_sc_cb.sap_state != BTAPP_SC_NO_CLIENT) BTA_ScClose(type);
}

void btapp_sc_card_insert(void) {
  std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
  SC_LOG("%s: sap_state = %d", __func__, btapp_sc_cb.sap_state);
  BTA_ScCardStatus(BTA_SC_CARD_INSERTED);
  btapp_sc_cb.card_power = BTAPP_SC_CARD_OFF;
}

void btapp_sc_card_remove(void) {
  std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
  SC_LOG("%s: sap_state = %d", __func__, btapp_sc_cb.sap_state);
  BTA_ScCardStatus(BTA_SC_CARD_REMOVED);
  btapp_sc_cb.card_power = BTAPP_SC_CARD_REMOVED;
}

void btapp_sc_card_reset(void) {
  std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
  SC_LOG("%s: sap_state = %d", __func__, btapp_sc_cb.sap_state);
  BTA_ScCardStatus(BTA_SC_CARD_RESET);
  btapp_sc_cb.card_power = BTAPP_SC_CARD_ON;
}

void btapp_sc_call_state(BOOLEAN active) {
  std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
  SC_LOG("%s: is_active = %s", __func__, active ? "true" : "false");
  if (active) {
    btapp_sc_cb.call_active = TRUE;
    return;
  }
  btapp_sc_cb.call_active = FALSE;
  btapp_sc_cb.sap_state = BTAPP_SC_W4_CALL_END;
  bta_sc_co_sim_reset();
  btapp_sc_cb.sap_state = BTAPP_SC_SERVED;
}

void btapp_sc_refresh(void) {
  bta_sc_ci_apdu(10, apdu_cmd_refresh, sizeof apdu_cmd_refresh);
}

void btapp_sc_cback(tBTA_SC_EVT event, tBTA_SC* p_data) {
  std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
  switch (event) {
    case BTA_SC_ENABLE_EVT:
      SC_LOG("%s: event = BTA_SC_ENABLE_EVT", __func__);
      send(KSTIF_SAPS_ENABLE_EVT);
      break;
    case BTA_SC_OPEN_EVT: {
      const UINT8* a = p_data->bd_addr;
      SC_LOG("%s: event = BTA_SC_OPEN_EVT, bd_addr = [%02X:%02X:%02X:%02X:%02X:%02X]", __func__,
             a[0], a[1], a[2], a[3], a[4], a[5]);
      btapp_sc_cb.sap_state = BTAPP_SC_CONNECTED;
      send(KSTIF_SAPS_OPEN_EVT, a, BD_ADDR_LEN);
      break;
    }
    case BTA_SC_CLOSE_EVT:
      SC_LOG("%s: event = BTA_SC_CLOSE_EVT", __func__);
      btapp_sc_cb.sap_state = BTAPP_SC_NO_CLIENT;
      send(KSTIF_SAPS_CLOSE_EVT);
      break;
    case BTA_SC_DISABLE_EVT:
      SC_LOG("%s: event = BTA_SC_DISABLE_EVT", __func__);
      send(KSTIF_SAPS_DISABLE_EVT);
      break;
    default:
      SC_LOG("%s: Oops, unknown event %d", __func__, event);
  }
}

void btapp_sc_on_rx_ctrl(int, UINT16 msg_id, const UINT8* p, UINT16 len) {
  UINT16 v = len >= 2 ? (UINT16)(p[0] | p[1] << 8) : 0;
  switch (msg_id) {
    case KSTIF_SAPS_ENABLE:
      SC_LOG("%s: id = KSTIF_SAPS_ENABLE", __func__);
      btapp_sc_enable();
      break;
    case KSTIF_SAPS_DISABLE:
      SC_LOG("%s: id = KSTIF_SAPS_DISABLE", __func__);
      btapp_sc_disable();
      break;
    case KSTIF_SAPS_DISCONNECT:
      SC_LOG("%s: id = KSTIF_SAPS_DISCONNECT, type = %d", __func__, v);
      btapp_sc_close(v ? 1 : 0);
      break;
    case KSTIF_SAPS_STATUS:
      switch (v) {
        case 0:
          SC_LOG("%s: SAP status UNKNOWN. Do nothing.", __func__);
          break;
        case 1:
          SC_LOG("%s: SAP status NO_SIM. Disconnect gracefully.", __func__);
          btapp_sc_close(0);
          break;
        case 2:
          SC_LOG("%s: SAP status NOT_READY. Disconnect gracefully.", __func__);
          btapp_sc_close(0);
          break;
        case 3:
          SC_LOG("%s: SAP status READY. Nothing to do.", __func__);
          break;
        case 4:
          SC_LOG("%s: SAP status CONNECTED. Nothing to do.", __func__);
          break;
      }
      break;
    case KSTIF_SAPS_CARD_STATUS:
      switch (v) {
        case 0:
          SC_LOG("%s: SAP card status UNKNOWN. Do nothing.", __func__);
          break;
        case 1:
          SC_LOG("%s: SAP card status RESET. TBD", __func__);
          btapp_sc_card_reset();
          break;
        case 2:
          SC_LOG("%s: SAP card status NOT_ACCESSIBLE. Treat as card removed.", __func__);
          btapp_sc_card_remove();
          break;
        case 3:
          SC_LOG("%s: SAP card status REMOVED.", __func__);
          btapp_sc_card_remove();
          break;
        case 4:
          SC_LOG("%s: SAP card status INSERTED.", __func__);
          btapp_sc_card_insert();
          break;
        case 5:
          SC_LOG("%s: SAP card status RECOVERED. Treat as card inserted.", __func__);
          btapp_sc_card_insert();
          break;
      }
      break;
    default:
      SC_LOG("%s: Oops, unknown id %d", __func__, msg_id);
  }
}
