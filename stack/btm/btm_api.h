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

// ---- ACL links ----
#define BTM_ROLE_MASTER 0
#define BTM_ROLE_SLAVE 1
#define BTM_ROLE_UNDEFINED 0xFF
#define BTM_MAX_SCN 31  // RFCOMM server channels 1..31; 1 is never handed out

#define BTM_LINK_POLICY_SWITCH 0x0001
#define BTM_LINK_POLICY_HOLD 0x0002
#define BTM_LINK_POLICY_SNIFF 0x0004
#define BTM_LINK_POLICY_PARK 0x0008

// Link events (first byte of tBTM_LINK_EVENT).
#define BTM_BL_CONN_EVT 0
#define BTM_BL_DISCN_EVT 1
#define BTM_BL_UPDATE_EVT 2
#define BTM_BL_ROLE_CHG_EVT 3
#define BTM_BL_UPDATE_MASK 0x04
#define BTM_BL_ROLE_CHG_MASK 0x08

// Busy-level events.
#define BTM_BLI_ACL_UP_EVT 0
#define BTM_BLI_ACL_DOWN_EVT 1
#define BTM_BLI_PAGE_EVT 2
#define BTM_BLI_PAGE_DONE_EVT 3
#define BTM_BLI_INQ_EVT 4
#define BTM_BLI_INQ_DONE_EVT 5

typedef struct {
  UINT8 event;
  union {
    struct {
      const UINT8* p_bda;
      const UINT8* p_dc;
      const UINT8* p_bdn;
      const UINT8* p_features;
    } conn;
    struct {
      const UINT8* p_bda;
    } discn;
    struct {
      UINT8 busy_level;
    } update;
    struct {
      const UINT8* p_bda;
      UINT8 new_role;
      UINT8 hci_status;
    } role_chg;
  };
} tBTM_LINK_EVENT;
typedef void(tBTM_BL_CHANGE_CB)(tBTM_LINK_EVENT* p_data);
typedef void(tBTM_LSTO_CBACK)(const BD_ADDR bda, UINT16 timeout);
// WLAN channel notice: the channel in use by the collocated WLAN, on 0 when its link ended.
typedef void(tBTM_WIFI_CHAN_CB)(UINT8 channel, BOOLEAN on);

typedef struct {
  UINT8 status;
  UINT8 hci_status;
  INT8 value;  // RSSI (signed) or link quality
  BD_ADDR rem_bda;
} tBTM_LINK_READING;
typedef struct {
  UINT8 status;
  UINT8 hci_status;
  BD_ADDR rem_bda;
  UINT16 settings;
} tBTM_LNK_POLICY_RESULTS;
typedef struct {
  UINT8 qos_flags;
  UINT8 service_type;
  UINT32 token_rate;
  UINT32 token_bucket_size;
  UINT32 peak_bandwidth;
  UINT32 latency;
  UINT32 delay_variation;
} tBTM_FLOW_SPEC;  // laid out as L2CAP's flow parameters record
typedef struct {
  tBTM_FLOW_SPEC flow;
  UINT16 handle;
  UINT8 status;
} tBTM_QOS_SETUP_CMPL;
typedef struct {
  UINT8 hci_status;
  UINT8 new_role;
  BD_ADDR remote_bd_addr;
} tBTM_ROLE_SWITCH_CMPL;
typedef struct {
  UINT8 hci_status;
  BD_ADDR remote_bd_addr;
} tBTM_CHANGE_KEY_CMPL;

void btm_acl_init(void);
void btm_acl_created(const BD_ADDR bda, const UINT8* dc, const UINT8* bdn, UINT16 hci_handle,
                     UINT8 link_role);
void btm_acl_removed(const BD_ADDR bda);
void btm_acl_device_down(void);
UINT8 btm_handle_to_acl_index(UINT16 hci_handle);
BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda);
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda);
tBTM_STATUS BTM_GetRole(const BD_ADDR remote_bd_addr, UINT8* p_role);
UINT8* BTM_ReadRemoteFeatures(const BD_ADDR addr);
tBTM_STATUS BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8* lmp_version, UINT16* manufacturer,
                                  UINT16* lmp_sub_version);
UINT16 BTM_ReadPacketTypes(const BD_ADDR remote_bda);
UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda);
UINT8 btm_get_acl_disc_reason_code(void);
void btm_set_acl_disc_reason_code(UINT8 reason);
tBTM_STATUS btm_remove_acl(const BD_ADDR bd_addr);
UINT16 btm_get_max_packet_size(const BD_ADDR addr);
void btm_read_remote_features_complete(const UINT8* p);
void btm_read_remote_ext_features_complete(const UINT8* p);
void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle);
void btm_read_remote_version_complete(const UINT8* p);
void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset);
void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout);
void btm_acl_role_changed(UINT8 hci_status, const UINT8* bd_addr, UINT8 new_role);
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_acl_link_key_change(UINT16 handle, UINT8 status);
void btm_read_rssi_complete(const UINT8* p);
void btm_read_link_quality_complete(const UINT8* p);
void btm_read_link_policy_complete(const UINT8* p);
void btm_qos_setup_complete(UINT8 status, UINT16 handle, const UINT8* p_flow);
void btm_acl_timeout(TIMER_LIST_ENT* p_tle);
void BTM_SetDefaultLinkPolicy(UINT16 settings);
void BTM_SetDefaultLinkSuperTout(UINT16 timeout);
tBTM_STATUS BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16* settings);
tBTM_STATUS BTM_SetLinkSuperTout(const BD_ADDR remote_bda, UINT16 timeout);
tBTM_STATUS BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types);
tBTM_STATUS BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_ChangeLinkKey(const BD_ADDR remote_bd_addr, tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_ReadRSSI(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_ReadLinkQuality(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_ReadLinkPolicy(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_SetQoS(const BD_ADDR bd, const tBTM_FLOW_SPEC* p_flow, tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB* p_cb, UINT8* p_level, UINT16 evt_mask);
tBTM_STATUS BTM_RegForLstoEvt(tBTM_LSTO_CBACK* p_cback);
tBTM_STATUS BTM_RegForWifiChanNotif(tBTM_WIFI_CHAN_CB* p_cb, BOOLEAN reg);
// The high-speed controller (index 0 = controller id 1): found or lost by
// its transport, enabled or disabled by the channel manager (answers the
// index when refused, else 0).
void btm_amp_dev_present(UINT8 index);
void btm_amp_dev_absent(UINT8 index);
UINT8 btm_amp_dev_enable(UINT8 index, BOOLEAN enable);
void btm_acl_update_busy_level(UINT8 event);
void btm_acl_paging(BT_HDR* p_msg, const UINT8* bda);
void btm_acl_resubmit_page(void);
void btm_acl_reset_paging(void);
void btm_acl_set_discing(BOOLEAN discing);
UINT8 BTM_AllocateSCN(void);
BOOLEAN BTM_TryAllocateSCN(UINT8 scn);
BOOLEAN BTM_FreeSCN(UINT8 scn);
void btm_chg_all_acl_pkt_types(BOOLEAN enable);

// ---- Inquiry, inquiry database and remote names ----
#define BTM_GENERAL_INQUIRY 0
#define BTM_LIMITED_INQUIRY 1
#define BTM_GENERAL_INQUIRY_ACTIVE 0x01
#define BTM_LIMITED_INQUIRY_ACTIVE 0x02
#define BTM_SSP_INQUIRY_ACTIVE 0x04
#define BTM_PERIODIC_INQUIRY_ACTIVE 0x08
#define BTM_CLR_INQUIRY_FILTER 0
#define BTM_FILTER_COND_DEVICE_CLASS 1
#define BTM_FILTER_COND_BD_ADDR 2
#define BTM_INQ_DB_SIZE 40
#define BTM_INQ_RSSI_NONE 127
#define BTM_RMT_NAME_APPL 1
#define BTM_RMT_NAME_SEC 2
#define BTM_EXT_RMT_NAME_TIMEOUT 40

typedef struct {
  UINT8 mode;
  UINT8 duration;
  UINT8 max_resps;
  UINT8 report_dup;
  UINT8 filter_cond_type;
  UINT8 filter_cond[6];  // class and mask, or address
} tBTM_INQ_PARMS;

// What an inquiry found of one device (handed out to callers).
typedef struct {
  UINT16 clock_offset;  // bit 15 set when valid
  BD_ADDR remote_bd_addr;
  DEV_CLASS dev_class;
  UINT8 page_scan_rep_mode;
  UINT8 page_scan_per_mode;
  UINT8 page_scan_mode;
  INT8 rssi;
  UINT32 eir_uuid[BTM_EIR_SERVICE_ARRAY_SIZE];
  BOOLEAN eir_complete_list;
  BOOLEAN appl_knows_rem_name;
} tBTM_INQ_INFO;

typedef struct {
  UINT8 status;
  UINT8 num_resp;
} tBTM_INQUIRY_CMPL;

typedef struct {
  UINT16 status;
  UINT16 length;
  UINT8 remote_bd_name[BTM_MAX_LOC_BD_NAME_LEN + 1];
} tBTM_REMOTE_DEV_NAME;

typedef void(tBTM_INQ_RESULTS_CB)(tBTM_INQ_INFO* p_inq_info, const UINT8* p_eir);
typedef void(tBTM_INQ_DB_CHANGE_CB)(tBTM_INQ_INFO* p_info, BOOLEAN is_new);
typedef BOOLEAN(tBTM_INQ_FILTER_CB)(const BD_ADDR bda, const DEV_CLASS dc);

tBTM_STATUS BTM_StartInquiry(tBTM_INQ_PARMS* p_inqparms, tBTM_INQ_RESULTS_CB* p_results_cb,
                             tBTM_CMPL_CB* p_cmpl_cb);
tBTM_STATUS BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS* p_inqparms, UINT16 max_delay,
                                       UINT16 min_delay, tBTM_INQ_RESULTS_CB* p_results_cb);
tBTM_STATUS BTM_CancelInquiry(void);
tBTM_STATUS BTM_CancelPeriodicInquiry(void);
UINT16 BTM_IsInquiryActive(void);
tBTM_STATUS btm_set_inq_event_filter(UINT8 filter_cond_type, const UINT8* p_filt_cond);
void btm_event_filter_complete(const UINT8* p);
void btm_process_inq_results(const UINT8* p, UINT8 inq_res_mode);
void btm_process_inq_complete(UINT8 status);
void btm_inq_stop_on_ssp(void);
void btm_inq_clear_ssp(void);
tBTM_INQ_INFO* BTM_InqDbRead(const BD_ADDR p_bda);
tBTM_INQ_INFO* BTM_InqDbFirst(void);
tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur);
tBTM_INQ_INFO* BTM_InqFirstResult(void);
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur);
UINT16 BTM_ReadNumInqDbEntries(void);
tBTM_STATUS BTM_ClearInqDb(const BD_ADDR p_bda);
tBTM_STATUS BTM_InquiryRegisterForChanges(tBTM_INQ_DB_CHANGE_CB* p_cb);
void BTM_SetInquiryFilterCallback(tBTM_INQ_FILTER_CB* p_callback);
void btm_inq_check_ageing(void);
tBTM_STATUS BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
tBTM_STATUS btm_initiate_rem_name(const BD_ADDR remote_bda, const tBTM_INQ_INFO* p_cur,
                                  UINT8 origin, UINT32 timeout, tBTM_CMPL_CB* p_cb);
tBTM_STATUS BTM_CancelRemoteDeviceName(void);
void btm_process_remote_name(const UINT8* bda, const UINT8* bdn, UINT16 evt_len, UINT8 hci_status);
void btm_inq_rmt_name_failed(void);
// Page parameters of a peer for Create_Connection; false when unknown.
BOOLEAN btm_get_page_params(const BD_ADDR bda, UINT8* p_psrm, UINT8* p_psm, UINT16* p_clk_off);

// ---- Security device records ----
#define BTM_SEC_MAX_DEVICE_RECORDS 100
#define BTM_MAX_REM_BD_NAME_LEN 248
#define BTM_AMP_KEY_LEN 32
#define BTM_SEC_SERVICE_ARRAY_SIZE 3
typedef char tBTM_BD_NAME[BTM_MAX_REM_BD_NAME_LEN + 1];
typedef UINT8 tBTM_AMP_KEY[BTM_AMP_KEY_LEN];

// Security flags of a device record.
#define BTM_SEC_AUTHORIZED 0x01
#define BTM_SEC_AUTHENTICATED 0x02
#define BTM_SEC_ENCRYPTED 0x04
#define BTM_SEC_NAME_KNOWN 0x08
#define BTM_SEC_LINK_KEY_KNOWN 0x10
#define BTM_SEC_LINK_KEY_AUTHED 0x20
#define BTM_SEC_ROLE_SWITCHED 0x40
#define BTM_SEC_IN_USE 0x80

// Link key types; 0x80/0x81 the dedicated high-speed keys.
#define BTM_LKEY_TYPE_UNKNOWN 0xFF
#define BTM_LKEY_TYPE_AMP_DED1 0x80
#define BTM_LKEY_TYPE_AMP_DED2 0x81

// Access check result: 0 granted, any other value the refusal reason.
typedef void(tBTM_SEC_CALLBACK)(const BD_ADDR bd_addr, void* p_ref_data, UINT8 result);
// New link key (and high-speed key) notification to the profile layer.
typedef UINT8(tBTM_LINK_KEY_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class,
                                      const char* bd_name, const UINT8* key, UINT8 key_type);

BOOLEAN BTM_SecAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const char* bd_name,
                         const UINT8* features, const UINT32* trusted_mask, const UINT8* link_key,
                         UINT8 key_type, UINT8 io_cap);
BOOLEAN BTM_SecDeleteDevice(const BD_ADDR bd_addr);
const char* BTM_SecReadDevName(const BD_ADDR bd_addr);
// Class of device in the peer's security record; none without a record.
const UINT8* btm_sec_read_dev_class(const BD_ADDR bd_addr);
UINT32* BTM_ReadTrustedMask(const BD_ADDR bd_addr);
tBTM_STATUS BTM_SecGetDeviceLinkKey(const BD_ADDR bd_addr, UINT8* link_key);
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8* p_sec_flags);
BOOLEAN BTM_SecAddAmpKey(const BD_ADDR bd_addr, const UINT8* key, UINT8 key_type);
BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr);

// ---- Security service records and security modes ----
#define BTM_SEC_MAX_SERVICE_RECORDS 24
#define BTM_SEC_SERVICE_NAME_LEN 21

#define BTM_SEC_NONE 0x0000
#define BTM_SEC_IN_AUTHORIZE 0x0001
#define BTM_SEC_IN_AUTHENTICATE 0x0002
#define BTM_SEC_IN_ENCRYPT 0x0004
#define BTM_SEC_OUT_AUTHORIZE 0x0008
#define BTM_SEC_OUT_AUTHENTICATE 0x0010
#define BTM_SEC_OUT_ENCRYPT 0x0020
#define BTM_SEC_OUT_FLAGS (BTM_SEC_OUT_AUTHORIZE | BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT)
#define BTM_SEC_SERV_IN_USE 0x0080
#define BTM_SEC_FORCE_MASTER 0x0100
#define BTM_SEC_ATTEMPT_MASTER 0x0200
#define BTM_SEC_FORCE_SLAVE 0x0400
#define BTM_SEC_ATTEMPT_SLAVE 0x0800
#define BTM_SEC_IN_MITM 0x1000
#define BTM_SEC_OUT_MITM 0x2000

#define BTM_SEC_MODE_UNDEFINED 0
#define BTM_SEC_MODE_NONE 1
#define BTM_SEC_MODE_SERVICE 2
#define BTM_SEC_MODE_LINK 3
#define BTM_SEC_MODE_SP 4
#define BTM_SEC_MODE_SP_DEBUG 5

#define BTM_PIN_TYPE_VARIABLE 0
#define BTM_PIN_TYPE_FIXED 1

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
void BTM_SetOutService(const BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id);
UINT8 BTM_SecClrService(UINT8 service_id);
void BTM_SetSecurityMode(UINT8 security_mode);
UINT8 BTM_GetSecurityMode(void);
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired);
UINT8 BTM_SetUCDSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                              UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
UINT8 BTM_SecClrUCDService(UINT8 service_id);

// ---- Link security: access checks, pairing, simple pairing ----
// Multiplexing protocols of multiplexer access checks.
#define BTM_SEC_PROTO_L2CAP 0
#define BTM_SEC_PROTO_RFCOMM 3

#define BTM_SEC_DELAY_CHECK 15      // wait: the check is repeated later
#define BTM_SUCCESS_NO_SECURITY 17  // granted without security (SDP)

typedef UINT8 BT_OCTET16[16];

// Device security states (tBTM_DEVICE_SEC_STATE).
#define BTM_SEC_STATE_IDLE 0
#define BTM_SEC_STATE_AUTHENTICATING 1
#define BTM_SEC_STATE_ENCRYPTING 2
#define BTM_SEC_STATE_GETTING_NAME 3
#define BTM_SEC_STATE_AUTHORIZING 4
#define BTM_SEC_STATE_SWITCHING_ROLE 5
#define BTM_SEC_STATE_DISCONNECTING 6
#define BTM_SEC_STATE_DELAY_FOR_ENC 7

// Pairing states (tBTM_PAIRING_STATE).
#define BTM_PAIR_STATE_IDLE 0
#define BTM_PAIR_STATE_GET_REM_NAME 1
#define BTM_PAIR_STATE_WAIT_PIN_REQ 2
#define BTM_PAIR_STATE_WAIT_LOCAL_PIN 3
#define BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM 4
#define BTM_PAIR_STATE_KEY_ENTRY 5
#define BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP 6
#define BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS 7
#define BTM_PAIR_STATE_INCOMING_SSP 8
#define BTM_PAIR_STATE_WAIT_AUTH_COMPLETE 9
#define BTM_PAIR_STATE_WAIT_DISCONNECT 10

// IO capabilities and authentication requirements (HCI values).
#define BTM_IO_CAP_OUT 0
#define BTM_IO_CAP_IO 1
#define BTM_IO_CAP_IN 2
#define BTM_IO_CAP_NONE 3
#define BTM_OOB_NONE 0
#define BTM_OOB_PRESENT 1
#define BTM_OOB_UNKNOWN 2  // the application answers later through BTM_IoCapRsp
#define BTM_AUTH_SP_NO 0
#define BTM_AUTH_SP_YES 1
#define BTM_AUTH_DD_BOND 2
#define BTM_AUTH_AP_YES 3
#define BTM_AUTH_SPGB_YES 5
#define BTM_AUTH_YN_BIT 1
#define BTM_AUTH_BONDS 6

// Simple-pairing events to the application (tBTM_SP_EVT).
#define BTM_SP_IO_REQ_EVT 0
#define BTM_SP_IO_RSP_EVT 1
#define BTM_SP_CFM_REQ_EVT 2
#define BTM_SP_KEY_NOTIF_EVT 3
#define BTM_SP_KEY_REQ_EVT 4
#define BTM_SP_KEYPRESS_EVT 5
#define BTM_SP_LOC_OOB_EVT 6
#define BTM_SP_RMT_OOB_EVT 7
#define BTM_SP_COMPLT_EVT 8
#define BTM_SP_UPGRADE_EVT 9

typedef struct {
  BD_ADDR bd_addr;
  UINT8 io_cap;
  UINT8 oob_data;
  UINT8 auth_req;
  BOOLEAN is_orig;
} tBTM_SP_IO_REQ;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 io_cap;
  UINT8 oob_data;
  UINT8 auth_req;
} tBTM_SP_IO_RSP;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_BD_NAME bd_name;
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
} tBTM_SP_CFM_REQ;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_BD_NAME bd_name;
  UINT32 passkey;
} tBTM_SP_KEY_NOTIF;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_BD_NAME bd_name;
} tBTM_SP_KEY_REQ;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 notif_type;
} tBTM_SP_KEYPRESS;
typedef struct {
  UINT8 status;
  BT_OCTET16 c;
  BT_OCTET16 r;
} tBTM_SP_LOC_OOB;
typedef tBTM_SP_KEY_REQ tBTM_SP_RMT_OOB;
typedef struct {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  tBTM_BD_NAME bd_name;
  UINT8 status;
} tBTM_SP_COMPLT;
typedef struct {
  BD_ADDR bd_addr;
  BOOLEAN upgrade;
} tBTM_SP_UPGRADE;
typedef union {
  tBTM_SP_IO_REQ io_req;
  tBTM_SP_IO_RSP io_rsp;
  tBTM_SP_CFM_REQ cfm_req;
  tBTM_SP_KEY_NOTIF key_notif;
  tBTM_SP_KEY_REQ key_req;
  tBTM_SP_KEYPRESS key_press;
  tBTM_SP_LOC_OOB loc_oob;
  tBTM_SP_RMT_OOB rmt_oob;
  tBTM_SP_COMPLT complt;
  tBTM_SP_UPGRADE upgrade;
} tBTM_SP_EVT_DATA;

// The application's security callbacks, registered as one set.
typedef UINT8(tBTM_AUTHORIZE_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class,
                                       const char* bd_name, const char* service_name,
                                       UINT8 service_id, BOOLEAN is_originator);
typedef UINT8(tBTM_PIN_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class,
                                 const char* bd_name);
// 0: the key buffer holds the key; nonzero: no key.
typedef UINT8(tBTM_LINK_KEY_REQ_CALLBACK)(const BD_ADDR bd_addr, LINK_KEY key);
typedef UINT8(tBTM_AUTH_COMPLETE_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class,
                                           const char* bd_name, int result);
typedef UINT8(tBTM_ABORT_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class,
                                   const char* bd_name);
typedef void(tBTM_BOND_CANCEL_CMPL_CALLBACK)(tBTM_STATUS result);
typedef UINT8(tBTM_SP_CALLBACK)(UINT8 event, tBTM_SP_EVT_DATA* p_data);
typedef struct {
  tBTM_AUTHORIZE_CALLBACK* p_authorize_callback;
  tBTM_PIN_CALLBACK* p_pin_callback;
  tBTM_LINK_KEY_CALLBACK* p_link_key_callback;
  tBTM_LINK_KEY_REQ_CALLBACK* p_link_key_req_callback;
  tBTM_AUTH_COMPLETE_CALLBACK* p_auth_complete_callback;
  tBTM_ABORT_CALLBACK* p_abort_callback;
  tBTM_BOND_CANCEL_CMPL_CALLBACK* p_bond_cancel_cmpl_callback;
  tBTM_SP_CALLBACK* p_sp_callback;
} tBTM_SECURITY_CALLBACKS;

typedef void(tBTM_RMT_NAME_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dc,
                                     const char* bd_name);
// Answers false to refuse an incoming connection.
typedef BOOLEAN(tBTM_FILTER_CB)(const BD_ADDR bd_addr, const DEV_CLASS dc);
typedef void(tBTM_MKEY_CALLBACK)(const BD_ADDR bd_addr, UINT8 status, UINT8 key_flag);

BOOLEAN BTM_SecRegister(const tBTM_SECURITY_CALLBACKS* p_cb_info);
BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK* p_callback);
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback);
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback);
void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB* p_callback);
void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK* p_callback);

// Access checks and the security procedure.
tBTM_STATUS BTM_SetEncryption(const BD_ADDR bd_addr, tBTM_SEC_CALLBACK* p_callback,
                              void* p_ref_data);
BOOLEAN BTM_snd_conn_encrypt(UINT16 handle, BOOLEAN enable);
void BTM_DeviceAuthorized(const BD_ADDR bd_addr, UINT8 res, const UINT32* trusted_mask);
BOOLEAN btm_sec_are_all_trusted(const UINT32* p_mask);
UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16 psm, UINT16 handle,
                               BOOLEAN is_originator, tBTM_SEC_CALLBACK* p_callback,
                               void* p_ref_data);
UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                UINT32 mx_proto_id, UINT32 mx_chan_id,
                                tBTM_SEC_CALLBACK* p_callback, void* p_ref_data);
void btm_sec_abort_access_req(const BD_ADDR bd_addr);
UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason);

// Bonding, PIN codes and master keys.
tBTM_STATUS BTM_SecBond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin,
                        const UINT32* trusted_mask);
tBTM_STATUS BTM_SecBondCancel(const BD_ADDR bd_addr);
void BTM_PINCodeReply(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                      const UINT32* trusted_mask);
tBTM_STATUS BTM_SecUseMasterLinkKey(BOOLEAN use_master_key);

// Simple pairing answers and out-of-band data.
void BTM_IoCapRsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob, UINT8 auth_req);
void BTM_ConfirmReqReply(tBTM_STATUS res, const BD_ADDR bd_addr);
void BTM_PasskeyReqReply(tBTM_STATUS res, const BD_ADDR bd_addr, UINT32 passkey);
void BTM_SendKeypressNotif(const BD_ADDR bd_addr, UINT8 type);
void BTM_RemoteOobDataReply(tBTM_STATUS res, const BD_ADDR bd_addr, const BT_OCTET16 c,
                            const BT_OCTET16 r);
tBTM_STATUS BTM_ReadLocalOobData(void);
#define BTM_OOB_BD_ADDR_TYPE 12  // BTM_ReadOobData: the address element
#define BTM_OOB_HASH_C_TYPE 0x0E
#define BTM_OOB_RAND_R_TYPE 0x0F
#define BTM_OOB_COD_TYPE 0x0D
UINT16 BTM_BuildOobData(UINT8* p_data, UINT16 max_len, const BT_OCTET16 c, const BT_OCTET16 r,
                        UINT8 name_len);
UINT8* BTM_ReadOobData(UINT8* p_data, UINT8 eir_tag, UINT8* p_len);

// ---- Power modes and sniff subrating ----
typedef struct {
  UINT16 max;
  UINT16 min;
  UINT16 attempt;
  UINT16 timeout;
  UINT8 mode;  // 0 active, 1 hold, 2 sniff, 3 park; | 0x10 forced
} tBTM_PM_PWR_MD;
typedef tBTM_PM_PWR_MD tBTM_POWER_MODE_SETTING;
#define BTM_PM_MD_ACTIVE 0
#define BTM_PM_MD_HOLD 1
#define BTM_PM_MD_SNIFF 2
#define BTM_PM_MD_PARK 3
#define BTM_PM_MD_FORCE 0x10
#define BTM_PM_STS_SSR 4
#define BTM_PM_STS_PENDING 5
#define BTM_PM_STS_ERROR 6
#define BTM_PM_ST_PENDING 5
#define BTM_PM_STORED_MASK 0x80
#define BTM_PM_REG_SET 0x01
#define BTM_PM_REG_NOTIF 0x02
#define BTM_PM_DEREG 0x04
#define BTM_PM_L2CAP_ID 128
#define BTM_MAX_PM_RECORDS 2

typedef void(tBTM_PM_STATUS_CBACK)(const BD_ADDR p_bda, UINT8 status, UINT16 value,
                                   UINT8 hci_status);

tBTM_STATUS BTM_PmRegister(UINT8 mask, UINT8* p_pm_id, tBTM_PM_STATUS_CBACK* p_cb);
tBTM_STATUS BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD* p_mode);
tBTM_STATUS BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8* p_mode);
tBTM_STATUS BTM_SetSsrParams(const BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to,
                             UINT16 min_loc_to);
BOOLEAN BTM_IsPowerManagerOn(void);
void btm_pm_init(void);
void btm_pm_reset(void);
void btm_pm_sm_alloc(UINT8 ind);

// ---- SCO and eSCO links ----
#define BTM_MAX_SCO_LINKS 2
#define BTM_INVALID_SCO_INDEX 0xFFFF
#define BTM_LINK_TYPE_SCO 0
#define BTM_LINK_TYPE_ESCO 2
#define BTM_SCO_MODE 0
#define BTM_ESCO_MODE 2
#define BTM_ESCO_LINK_CHG_EVT 1
#define BTM_ESCO_CONN_REQ_EVT 2
#define BTM_SCO_CODEC_MSBC 2

typedef struct {
  UINT32 tx_bw;
  UINT32 rx_bw;
  UINT16 max_latency;
  UINT16 voice_contfmt;
  UINT16 packet_types;
  UINT8 retrans_effort;
} tBTM_ESCO_SETTINGS;

typedef struct {
  UINT16 max_latency;
  UINT16 packet_types;
  UINT8 retrans_effort;
} tBTM_CHG_ESCO_PARAMS;

// The controller's view of a link, as its connection-complete event gives it.
typedef struct {
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 link_type;
  UINT8 tx_interval;
  UINT8 retrans_window;
  UINT8 air_mode;
} tBTM_ESCO_DATA;

typedef struct {
  UINT16 sco_inx;
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 hci_status;
  UINT8 tx_interval;
  UINT8 retrans_window;
} tBTM_CHG_ESCO_EVT_DATA;

typedef struct {
  UINT16 sco_inx;
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 link_type;
} tBTM_ESCO_CONN_REQ_EVT_DATA;

typedef union {
  tBTM_CHG_ESCO_EVT_DATA chg_evt;
  tBTM_ESCO_CONN_REQ_EVT_DATA conn_evt;
} tBTM_ESCO_EVT_DATA;

typedef void(tBTM_ESCO_CBACK)(UINT8 event, tBTM_ESCO_EVT_DATA* p_data);
typedef void(tBTM_SCO_CB)(UINT16 sco_inx);
typedef void(tBTM_SCO_IND_CBACK)(UINT16 sco_inx);

void btm_sco_init(void);
tBTM_STATUS BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types,
                          UINT16* p_sco_inx, tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb);
tBTM_STATUS BTM_RemoveSco(UINT16 sco_inx);
void btm_remove_sco_links(const BD_ADDR bda);
void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_SETTINGS* p_parms);
tBTM_STATUS BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_SETTINGS* p_parms);
UINT8 btm_read_def_esco_mode(tBTM_ESCO_SETTINGS* p_parms);
tBTM_STATUS BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK* p_esco_cback);
tBTM_STATUS BTM_ChangeEScoLinkParms(UINT16 sco_inx, tBTM_CHG_ESCO_PARAMS* p_parms);
tBTM_STATUS BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types);
tBTM_STATUS BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA* p_parms);
UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx);
UINT16 BTM_ReadScoHandle(UINT16 sco_inx);
const UINT8* BTM_ReadScoBdAddr(UINT16 sco_inx);
UINT16 BTM_ReadScoDiscReason(void);
UINT16 BTM_ReadDeviceScoPacketTypes(void);
UINT8 BTM_GetNumScoLinks(void);
BOOLEAN btm_is_sco_active(UINT16 handle);
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda);
UINT8 btm_find_scb_by_handle(UINT16 handle);
tBTM_STATUS BTM_SetWBSCodec(UINT16 codec);
tBTM_STATUS BTM_ConfigI2SPCM(UINT16 codec);
tBTM_STATUS BTM_ConfigScoPath(UINT8 path, void* p_data_cb, void* p_pcm_parms, BOOLEAN err_data_rpt);
tBTM_STATUS BTM_WriteScoData(UINT16 sco_inx, BT_HDR* p_buf);
void btm_set_sco_ind_cback(tBTM_SCO_IND_CBACK* sco_ind_cb);
void btm_accept_sco_link(UINT16 sco_inx, const tBTM_ESCO_SETTINGS* p_setup, tBTM_SCO_CB* p_conn_cb,
                         tBTM_SCO_CB* p_disc_cb);
void btm_reject_sco_link(UINT16 sco_inx);
void btm_sco_chk_pend_rolechange(UINT16 hci_handle);
void btm_sco_acl_removed(const BD_ADDR bda);
