// Parameter packing of the controller's low-level vendor commands.
#include "hci_vsc.h"

#include <string.h>

#include "btm_api.h"

namespace {

UINT8* put32(UINT8* p, UINT32 v) {
  UINT32_TO_STREAM(p, v);
  return p;
}

UINT8 send(UINT16 opcode, const UINT8* begin, const UINT8* end, tBTM_VSC_CMPL_CB* p_cb) {
  return BTM_VendorSpecificCommand(opcode, (UINT8)(end - begin), begin, p_cb);
}

}  // namespace

UINT8 qre_vsc_super_peek_bluerf(UINT8 reg, tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 prm[2] = {1, reg};
  return send(HCI_VSC_SUPER_PEEK_POKE, prm, prm + 2, p_cb);
}

UINT8 qre_vsc_super_poke_bluerf(UINT8 reg, UINT8 value, tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 prm[3] = {2, reg, value};
  return send(HCI_VSC_SUPER_PEEK_POKE, prm, prm + 3, p_cb);
}

UINT8 qre_vsc_super_peek_armmem(UINT32 address, tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 prm[5] = {4};
  UINT8* end = put32(prm + 1, address);
  return send(HCI_VSC_SUPER_PEEK_POKE, prm, end, p_cb);
}

UINT8 qre_vsc_super_poke_armmem(UINT32 address, UINT32 value, tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 prm[9] = {5};
  UINT8* end = put32(put32(prm + 1, address), value);
  return send(HCI_VSC_SUPER_PEEK_POKE, prm, end, p_cb);
}

UINT8 qre_vsc_write_local_features(const UINT8* features, tBTM_VSC_CMPL_CB* p_cb) {
  if (!features) return BTM_ILLEGAL_VALUE;
  return send(HCI_VSC_WRITE_LOCAL_FEATURES, features, features + 8, p_cb);
}

UINT8 HXR77XX_set_tx_carrier_frequency(const UINT8* params, tBTM_VSC_CMPL_CB* p_cb) {
  if (!params) return BTM_ILLEGAL_VALUE;
  return send(HCI_VSC_SET_TX_CARRIER_FREQ, params, params + 5, p_cb);
}

UINT8 HXR77XX_set_encryption_key_size(UINT16 size, tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 prm[2] = {(UINT8)size, (UINT8)(size >> 8)};
  return send(HCI_VSC_SET_ENCR_KEY_SIZE, prm, prm + 2, p_cb);
}

// Counts beyond what the command holds are cut to the limit.
UINT8 HXR77XX_write_rf_reprogramming_table(const tHXR77XX_RF_REPROG_TABLE* table,
                                           tBTM_VSC_CMPL_CB* p_cb) {
  if (!table) return BTM_ILLEGAL_VALUE;
  UINT8 n = table->count > HXR77XX_RF_REPROG_MAX ? HXR77XX_RF_REPROG_MAX : table->count;
  UINT8 prm[1 + 2 * HXR77XX_RF_REPROG_MAX];
  prm[0] = n;
  memcpy(prm + 1, table->entries, 2 * n);
  return send(HCI_VSC_WRITE_RF_REPROG_TABLE, prm, prm + 1 + 2 * n, p_cb);
}

UINT8 HXR77XX_write_rf_attenuation_table(const tHXR77XX_RF_ATTEN_TABLE* table,
                                         tBTM_VSC_CMPL_CB* p_cb) {
  if (!table) return BTM_ILLEGAL_VALUE;
  UINT8 a = table->first_count > HXR77XX_RF_ATTEN_FIRST_MAX ? HXR77XX_RF_ATTEN_FIRST_MAX
                                                            : table->first_count;
  UINT8 b = table->second_count;
  if (a + b > HXR77XX_RF_ATTEN_TOTAL_MAX) b = (UINT8)(HXR77XX_RF_ATTEN_TOTAL_MAX - a);
  UINT8 prm[2 + 2 * HXR77XX_RF_ATTEN_TOTAL_MAX];
  prm[0] = a;
  prm[1] = b;
  memcpy(prm + 2, table->first, 2 * a);
  memcpy(prm + 2 + 2 * a, table->second, 2 * b);
  return send(HCI_VSC_WRITE_RF_ATTEN_TABLE, prm, prm + 2 + 2 * a + 2 * b, p_cb);
}

UINT8 HXR77XX_write_uart_clock_setting(UINT8 setting, tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 prm = setting == 2 ? 2 : 1;
  return send(HCI_VSC_UART_CLOCK, &prm, &prm + 1, p_cb);
}

UINT8 qre_vsc_write_ram(UINT32 address, UINT16 len, const UINT8* data, tBTM_VSC_CMPL_CB* p_cb) {
  if (len > QRE_VSC_MAX_RAM_DATA) len = QRE_VSC_MAX_RAM_DATA;
  if (!data) len = 0;
  UINT8 prm[4 + QRE_VSC_MAX_RAM_DATA];
  put32(prm, address);
  if (len) memcpy(prm + 4, data, len);
  return send(HCI_VSC_WRITE_RAM_CMD, prm, prm + 4 + len, p_cb);
}

UINT8 qre_vsc_read_ram(UINT32 address, UINT8 len, tBTM_VSC_CMPL_CB* p_cb) {
  UINT8 prm[5];
  put32(prm, address);
  prm[4] = len;
  return send(HCI_VSC_READ_RAM, prm, prm + 5, p_cb);
}

UINT8 HXR77XX_set_pcm_mute(BOOLEAN enable, BOOLEAN mute) {
  UINT8 flags = (UINT8)((enable ? 0x01 : 0) | (mute ? 0x02 : 0));
  return send(HCI_VSC_SET_PCM_MUTE, &flags, &flags + 1, nullptr);
}

UINT8 HXR77XX_set_bd_addr(const UINT8* address, tBTM_VSC_CMPL_CB* p_cb) {
  if (!address) return BTM_ILLEGAL_VALUE;
  return send(HCI_VSC_SET_BD_ADDR, address, address + 6, p_cb);
}
