// Vendor-specific controller commands for low-level access to the chip:
// RF registers, ARM memory, RAM, features, PCM mute, carrier frequency,
// key size, UART clock, address and RF tables. Each returns the device
// manager's result for the command.
#pragma once
#include "hci_api.h"

#define HCI_VSC_SUPER_PEEK_POKE 0xFC0A
#define HCI_VSC_WRITE_LOCAL_FEATURES 0xFC0B
#define HCI_VSC_SET_TX_CARRIER_FREQ 0xFC14
#define HCI_VSC_SET_ENCR_KEY_SIZE 0xFC16
#define HCI_VSC_WRITE_RF_REPROG_TABLE 0xFC3C
#define HCI_VSC_WRITE_RF_ATTEN_TABLE 0xFC43
#define HCI_VSC_UART_CLOCK 0xFC45
#define HCI_VSC_WRITE_RAM_CMD 0xFC4C
#define HCI_VSC_READ_RAM 0xFC4D
#define HCI_VSC_SET_PCM_MUTE 0xFC5E
#define HCI_VSC_SET_BD_ADDR 0xFC01

#define QRE_VSC_MAX_RAM_DATA 251
#define HXR77XX_RF_REPROG_MAX 11
#define HXR77XX_RF_ATTEN_FIRST_MAX 8
#define HXR77XX_RF_ATTEN_TOTAL_MAX 17

// Table records: counts first, then the 2-byte entries.
typedef struct {
  UINT8 count;
  UINT8 entries[2 * HXR77XX_RF_REPROG_MAX];
} tHXR77XX_RF_REPROG_TABLE;
typedef struct {
  UINT8 first_count;
  UINT8 second_count;
  UINT8 first[2 * HXR77XX_RF_ATTEN_FIRST_MAX];
  UINT8 second[2 * HXR77XX_RF_ATTEN_TOTAL_MAX];
} tHXR77XX_RF_ATTEN_TABLE;

UINT8 qre_vsc_super_peek_bluerf(UINT8 reg, tBTM_VSC_CMPL_CB* p_cb);
UINT8 qre_vsc_super_poke_bluerf(UINT8 reg, UINT8 value, tBTM_VSC_CMPL_CB* p_cb);
UINT8 qre_vsc_super_peek_armmem(UINT32 address, tBTM_VSC_CMPL_CB* p_cb);
UINT8 qre_vsc_super_poke_armmem(UINT32 address, UINT32 value, tBTM_VSC_CMPL_CB* p_cb);
UINT8 qre_vsc_write_local_features(const UINT8* features, tBTM_VSC_CMPL_CB* p_cb);
UINT8 HXR77XX_set_tx_carrier_frequency(const UINT8* params, tBTM_VSC_CMPL_CB* p_cb);
UINT8 HXR77XX_set_encryption_key_size(UINT16 size, tBTM_VSC_CMPL_CB* p_cb);
UINT8 HXR77XX_write_rf_reprogramming_table(const tHXR77XX_RF_REPROG_TABLE* table,
                                           tBTM_VSC_CMPL_CB* p_cb);
UINT8 HXR77XX_write_rf_attenuation_table(const tHXR77XX_RF_ATTEN_TABLE* table,
                                         tBTM_VSC_CMPL_CB* p_cb);
UINT8 HXR77XX_write_uart_clock_setting(UINT8 setting, tBTM_VSC_CMPL_CB* p_cb);
UINT8 qre_vsc_write_ram(UINT32 address, UINT16 len, const UINT8* data, tBTM_VSC_CMPL_CB* p_cb);
UINT8 qre_vsc_read_ram(UINT32 address, UINT8 len, tBTM_VSC_CMPL_CB* p_cb);
UINT8 HXR77XX_set_pcm_mute(BOOLEAN enable, BOOLEAN mute);
UINT8 HXR77XX_set_bd_addr(const UINT8* address, tBTM_VSC_CMPL_CB* p_cb);
