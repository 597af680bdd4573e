// SIM call-outs: a simulated card that answers power and reset at once,
// gives a fixed ATR and refuses every APDU after naming it.
#include "btapp_sc.h"
#include "plat_log.h"

namespace {

#define CO_LOG(prio, ...) __android_log_print(prio, "BTA_SC_CO:", __VA_ARGS__)

const UINT8 btapp_sc_atr[] = {0x01, 0x03, 0x3F, 0x00, 0xC0};
struct Ins {
  UINT8 ins;
  const char* name;
};
constexpr Ins btapp_sc_apdu_ins_table[] = {{0xA4, "SELECT"},       {0xF2, "STATUS"},
                                           {0xB0, "READ BINARY"},  {0xD6, "UPDATE BINARY"},
                                           {0xB2, "READ RECORD"},  {0xDC, "UPDATE RECORD"},
                                           {0xA2, "SEEK"},         {0x32, "INCREASE"},
                                           {0x20, "VERIFY CHV"},   {0x24, "CHANGE CHV"},
                                           {0x26, "DISABLE CHV"},  {0x28, "ENABLE CHV"},
                                           {0x2C, "UNBLOCK CHV"},  {0x04, "INVALIDATE"},
                                           {0x44, "REHABILITATE"}, {0x88, "RUN GSM ALGORITHM"},
                                           {0xFA, "SLEEP"},        {0xC0, "GET RESPONSE"}};
constexpr UINT8 kGsmClass = 0xA0;

}  // namespace

void bta_sc_co_sim_open(void) {
  CO_LOG(ANDROID_LOG_INFO, "%s:", __func__);
}
void bta_sc_co_sim_close(void) {
  CO_LOG(ANDROID_LOG_INFO, "%s:", __func__);
}
void bta_sc_co_sim_off(void) {
  CO_LOG(ANDROID_LOG_INFO, "%s:", __func__);
  {
    std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
    btapp_sc_cb.card_power = BTAPP_SC_CARD_OFF;
  }
  bta_sc_ci_sim_off(0);
}
void bta_sc_co_sim_on(void) {
  CO_LOG(ANDROID_LOG_INFO, "%s:", __func__);
  {
    std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
    btapp_sc_cb.card_power = BTAPP_SC_CARD_ON;
  }
  bta_sc_ci_sim_on(0);
}
void bta_sc_co_sim_reset(void) {
  CO_LOG(ANDROID_LOG_INFO, "%s:", __func__);
  UINT8 status;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_sc_lock);
    if (btapp_sc_cb.card_power == BTAPP_SC_CARD_REMOVED) {
      status = 1;
    } else {
      btapp_sc_cb.card_power = BTAPP_SC_CARD_ON;
      if (btapp_sc_cb.sap_state == BTAPP_SC_CONNECTED && btapp_sc_cb.call_active) {
        btapp_sc_cb.sap_state = BTAPP_SC_W4_CALL_END;
        status = 2;
      } else {
        btapp_sc_cb.sap_state = BTAPP_SC_SERVED;
        status = 0;
      }
    }
  }
  bta_sc_ci_sim_reset(status);
}
void bta_sc_co_atr(void) {
  CO_LOG(ANDROID_LOG_INFO, "%s:", __func__);
  bta_sc_ci_atr(0, btapp_sc_atr, sizeof btapp_sc_atr);
}
void bta_sc_co_apdu(const UINT8* p, UINT16 len, UINT16) {
  CO_LOG(ANDROID_LOG_INFO, "%s: req_len = %d", __func__, len);
  // The module only hands on APDUs of at least four bytes.
  if (len < 2 || p[0] != kGsmClass) {
    CO_LOG(ANDROID_LOG_ERROR, "%s: Received non-GSM APDU command class (0x%x)", __func__,
           len ? p[0] : 0);
    bta_sc_ci_apdu(1, nullptr, 0);
    return;
  }
  for (const Ins& i : btapp_sc_apdu_ins_table) {
    if (i.ins == p[1]) {
      CO_LOG(ANDROID_LOG_INFO, "%s: Received APDU command '%s'", __func__, i.name);
      bta_sc_ci_apdu(6, nullptr, 0);
      return;
    }
  }
  CO_LOG(ANDROID_LOG_ERROR, "%s: Received unrecognized APDU command '0x%x'", __func__, p[1]);
  bta_sc_ci_apdu(1, nullptr, 0);
}
