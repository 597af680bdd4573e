// Device manager: controller bring-up, local settings, vendor commands and
// events, stored link keys, scan modes and extended inquiry response.
#pragma once
#include "gki_api.h"
#include "hci_api.h"

// Results (tBTM_RESULT).
typedef UINT8 tBTM_STATUS;
#define BTM_SUCCESS 0
#define BTM_CMD_STARTED 1
#define BTM_BUSY 2
#define BTM_NO_RESOURCES 3
#define BTM_MODE_UNSUPPORTED 4
#define BTM_ILLEGAL_VALUE 5
#define BTM_WRONG_MODE 6
#define BTM_UNKNOWN_ADDR 7
#define BTM_DEVICE_TIMEOUT 8
#define BTM_BAD_VALUE_RET 9
#define BTM_ERR_PROCESSING 10
#define BTM_NOT_AUTHORIZED 11
#define BTM_DEV_RESET 12
#define BTM_CMD_STORED 13

// Device status notification.
#define BTM_DEV_STATUS_UP 0
#define BTM_DEV_STATUS_DOWN 1
#define BTM_DEV_STATUS_CMD_TOUT 2
typedef void(tBTM_DEV_STATUS_CB)(UINT8 status);

// Bring-up states.
#define BTM_DEV_STATE_WAIT_RESET_CMPLT 0
#define BTM_DEV_STATE_WAIT_AFTER_RESET 2
#define BTM_DEV_STATE_3 3
#define BTM_DEV_STATE_4 4
#define BTM_DEV_STATE_READY 5

#define BTM_MAX_LOC_BD_NAME_LEN 248
#define BTM_MAX_VSE_CALLBACKS 3
#define BTM_MAX_STORED_KEYS 11  // per Write_Stored_Link_Key

// Host buffer sizes announced to the controller.
#define BTM_HOST_ACL_LEN 1691
#define BTM_HOST_SCO_LEN 255
#define BTM_HOST_ACL_NUM 20
#define BTM_HOST_SCO_NUM 10

// Vendor commands of the bring-up.
#define HCI_VSC_READ_VLTN_FEATURES 0xFC6E
#define HCI_VSC_READ_SCO_PCM_PARAM 0xFC1D
#define HCI_VSC_READ_CFG_VER_INFO 0xFC79

typedef void(tBTM_VS_EVT_CB)(UINT8 len, UINT8* p);
typedef void(tBTM_CMPL_CB)(void* p1);
typedef void(tBTM_VSC_CMPL_CB)(tBTM_VSC_CMPL* p1);
typedef void(tBTM_NAME_CMPL_CB)(void* p_name);  // local name or none

// Stored link key result records (first byte is the event).
#define BTM_CB_EVT_RETURN_LINK_KEYS 1
#define BTM_CB_EVT_READ_STORED_LINK_KEYS 2
#define BTM_CB_EVT_WRITE_STORED_LINK_KEYS 3
#define BTM_CB_EVT_DELETE_STORED_LINK_KEYS 4
typedef struct {
  UINT8 event;
  UINT8 status;
  UINT16 max_keys;
  UINT16 read_keys;
} tBTM_READ_STORED_LINK_KEY_COMPLETE;
typedef struct {
  UINT8 event;
  UINT8 status;
  UINT8 num_keys;
} tBTM_WRITE_STORED_LINK_KEY_COMPLETE;
typedef struct {
  UINT8 event;
  UINT8 status;
  UINT16 num_keys;
} tBTM_DELETE_STORED_LINK_KEY_COMPLETE;
typedef UINT8 LINK_KEY[16];

// Local version record.
typedef struct {
  UINT8 hci_version;
  UINT16 hci_revision;
  UINT8 lmp_version;
  UINT16 manufacturer;
  UINT16 lmp_subversion;
} tBTM_VERSION_INFO;

// Scan modes.
#define BTM_NON_DISCOVERABLE 0
#define BTM_LIMITED_DISCOVERABLE 1
#define BTM_GENERAL_DISCOVERABLE 2
#define BTM_DISCOVERABLE_MASK 3
#define BTM_NON_CONNECTABLE 0
#define BTM_CONNECTABLE 1
#define BTM_CONNECTABLE_MASK 1
#define BTM_SCAN_TYPE_STANDARD 0
#define BTM_SCAN_TYPE_INTERLACED 1
#define BTM_INQ_RESULT_STANDARD 0
#define BTM_INQ_RESULT_WITH_RSSI 1
#define BTM_INQ_RESULT_EXTENDED 2
#define BTM_DEFAULT_DISC_WINDOW 0x0012
#define BTM_DEFAULT_DISC_INTERVAL 0x0800
#define BTM_DEFAULT_CONN_WINDOW 0x0012
#define BTM_DEFAULT_CONN_INTERVAL 0x0800
#define BTM_MIN_SCAN_WINDOW 0x0011
#define BTM_MAX_SCAN_WINDOW 0x1000
#define BTM_MIN_SCAN_INTERVAL 0x0012
#define BTM_MAX_SCAN_INTERVAL 0x1000
#define BTM_COD_LIMITED_DISC_BIT 0x20  // in byte 1 of the class of device

// Extended inquiry response.
#define BTM_EIR_MAX_LEN 240
#define BTM_EIR_MORE_16BITS_UUID_TYPE 0x02
#define BTM_EIR_COMPLETE_16BITS_UUID_TYPE 0x03
#define BTM_EIR_MORE_32BITS_UUID_TYPE 0x04
#define BTM_EIR_COMPLETE_32BITS_UUID_TYPE 0x05
#define BTM_EIR_MORE_128BITS_UUID_TYPE 0x06
#define BTM_EIR_COMPLETE_128BITS_UUID_TYPE 0x07
#define BTM_EIR_UUID_LKUP_TBL_SIZE 46
#define BTM_EIR_SERVICE_ARRAY_SIZE 2
#define BTM_EIR_FOUND 0
#define BTM_EIR_NOT_FOUND 1
#define BTM_EIR_UNKNOWN 2
extern const UINT16 BTM_EIR_UUID_LKUP_TBL[BTM_EIR_UUID_LKUP_TBL_SIZE];

// What an inquiry result keeps of its EIR services.
typedef struct {
  UINT32 eir_uuid[BTM_EIR_SERVICE_ARRAY_SIZE];
  UINT8 eir_complete_list;
} tBTM_INQ_RESULTS;

// Transmit power read result.
typedef struct {
  UINT8 status;
  UINT8 hci_status;
  INT8 tx_power;
} tBTM_INQ_TXPWR_RESULTS;

#define BTM_MIN_INQ_TX_POWER (-70)
#define BTM_MAX_INQ_TX_POWER 20

// ---- Control block and bring-up ----
void btm_init(void);
void btm_dev_init(void);
void btm_discovery_db_init(void);
UINT16 BTM_GetNumAclLinks(void);
UINT8 BTM_SetTraceLevel(UINT8 new_level);
UINT8 BTM_DeviceReset(tBTM_CMPL_CB* p_cb);
void BTM_ContinueReset(void);
BOOLEAN BTM_IsDeviceUp(void);
tBTM_DEV_STATUS_CB* BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB* p_cb);
void btm_report_device_status(UINT8 status);
void btm_dev_absent(void);
void btm_dev_timeout(TIMER_LIST_ENT* p_tle);
void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr);
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO* p_vers);
UINT8* BTM_ReadLocalFeatures(void);
UINT8* BTM_ReadVltnFeatures(void);
UINT8* BTM_ReadDeviceClass(void);
tBTM_STATUS BTM_ReadLocalDeviceName(char** p_name);
UINT8 btm_get_hci_version(void);
UINT8 btm_get_voice_coding_support(void);
// The controller vendor's company identifier (selects chip-specific work).
UINT16 btm_get_vendor_company_id(void);
void btm_set_vendor_company_id(UINT16 id);

// Completions of the bring-up reads (status byte first).
void btm_reset_complete(void);
void btm_read_hci_buf_size_complete(const UINT8* p, UINT16 evt_len);
void btm_read_local_version_complete(const UINT8* p, UINT16 evt_len);
void btm_read_local_addr_complete(const UINT8* p, UINT16 evt_len);
void btm_read_local_features_complete(const UINT8* p, UINT16 evt_len);
void btm_vsc_vltn_features_complete(tBTM_VSC_CMPL* p);
void btm_vsc_sco_pcm_param_complete(tBTM_VSC_CMPL* p);
void btm_vsc_cfg_ver_info_complete(tBTM_VSC_CMPL* p);

// ---- Vendor commands and events, local settings, stored link keys ----
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param_buf,
                                      tBTM_VSC_CMPL_CB* p_cb);
void btm_vsc_complete(const UINT8* p, UINT16 opcode, UINT16 evt_len, tBTM_VSC_CMPL_CB* p_cb);
tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB* p_cb, BOOLEAN is_register);
void btm_vendor_specific_evt(const UINT8* p, UINT8 evt_len);
void btm_gps_vse_cback(UINT8 len, UINT8* p);
tBTM_STATUS BTM_SetLocalDeviceName(const char* p_name);
tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_NAME_CMPL_CB* p_cb);
void btm_read_local_name_complete(const UINT8* p, UINT16 evt_len);
tBTM_STATUS BTM_SetDeviceClass(const DEV_CLASS dev_class);
tBTM_STATUS BTM_WriteVoiceSettings(UINT16 settings);
tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout);
tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last);
tBTM_STATUS BTM_SetAfhChannelAssessment(BOOLEAN enable_or_disable);
tBTM_STATUS BTM_ReadStoredLinkKey(const UINT8* bd_addr, tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_WriteStoredLinkKey(UINT8 num_keys, const BD_ADDR* bd_addr, const LINK_KEY* link_key,
                                   tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_DeleteStoredLinkKey(const UINT8* bd_addr, tBTM_CMPL_CB* p_cb);
void btm_read_stored_link_key_complete(const UINT8* p);
void btm_write_stored_link_key_complete(const UINT8* p);
void btm_delete_stored_link_key_complete(const UINT8* p);
void btm_return_link_keys_evt(const UINT8* p);
tBTM_STATUS BTM_EnableTestMode(void);
// PIN settings re-applied at each bring-up.
tBTM_STATUS BTM_SetPinType(UINT8 pin_type, const UINT8* pin_code, UINT8 pin_code_len);

// ---- Scan modes and extended inquiry response ----
tBTM_STATUS BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval);
tBTM_STATUS BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval);
UINT16 BTM_ReadDiscoverability(UINT16* p_window, UINT16* p_interval);
UINT16 BTM_ReadConnectability(UINT16* p_window, UINT16* p_interval);
tBTM_STATUS BTM_SetInquiryMode(UINT8 mode);
tBTM_STATUS BTM_SetPageScanType(UINT16 scan_type);
tBTM_STATUS BTM_SetInquiryScanType(UINT16 scan_type);
tBTM_STATUS BTM_WriteEIR(BT_HDR* p_buff);
BOOLEAN BTM_HasEirService(const UINT32* p_eir_uuid, UINT16 uuid16);
void BTM_AddEirService(UINT32* p_eir_uuid, UINT16 uuid16);
void BTM_RemoveEirService(UINT32* p_eir_uuid, UINT16 uuid16);
UINT8 BTM_HasInquiryEirService(const tBTM_INQ_RESULTS* p_results, UINT16 uuid16);
UINT8 BTM_GetEirSupportedServices(const UINT32* p_eir_uuid, UINT8** p, UINT8 max_num_uuid16,
                                  UINT8* p_num_uuid16);
const UINT8* BTM_CheckEirData(const UINT8* p_eir, UINT8 type, UINT8* p_length);
UINT8 BTM_GetEirUuidList(const UINT8* p_eir, UINT8 uuid_size, UINT8* p_num_uuid, UINT8* p_uuid_list,
                         UINT8 max_num_uuid);
void btm_set_eir_uuid(const UINT8* p_eir, tBTM_INQ_RESULTS* p_results);
tBTM_STATUS BTM_WriteInquiryTxPower(INT8 tx_power);
tBTM_STATUS BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB* p_cb);
void btm_read_linq_tx_power_complete(const UINT8* p);
void btm_inq_db_init(void);
void btm_inq_db_reset(void);
