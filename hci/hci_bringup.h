// Controller bring-up after the first reset: UART speed, local name,
// patch download and local address, then back to the device manager.
#pragma once
#include "hci_api.h"

typedef void(tQRE_CHAIN_CBACK)(UINT8 status);
typedef void(tBTA_PRM_CBACK)(UINT8 status);  // 0 patch launched, 1 failed

#define QRE_PATCH_DIR "/system/bin/"
#define QRE_DEFAULT_PATCHFILE "/system/bin/patchfile.hcd"
#define QRE_PATCH_FS_APP_ID 20
#define QRE_CLOCK_48MHZ 48000000u
#define QRE_FAST_UART_LIMIT 3000000u

// Vendor commands of the bring-up.
#define HCI_VSC_UPDATE_BAUD_RATE 0xFC18
#define HCI_VSC_UART_CLOCK_SETTING 0xFC45
#define HCI_VSC_DOWNLOAD_MINIDRV 0xFC2E
#define HCI_VSC_WRITE_RAM 0xFC4C
#define HCI_VSC_LAUNCH_RAM 0xFC4E
#define HCI_VSC_WRITE_BD_ADDR 0xFC01

void qre_main_post_reset_init(void);
void qre_main_reconfigure_baud(tQRE_CHAIN_CBACK* p_cont);
BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 clock, tHCISU_CBACK* p_cback);
void hciutil_vs_baudrate_cback(tBTM_VSC_CMPL* p);
void qre_main_rln_cplt(void* p_name);
BOOLEAN qre_main_findpatch(const char* name);
BOOLEAN qre_main_fexists(const char* path);
void qre_main_patchram_cback(UINT8 status);
void qre_main_baud_reconfig_cback_1(UINT8 status);
void qre_main_baud_reconfig_cback_2(UINT8 status);
void qre_main_write_bda_cback(tBTM_VSC_CMPL* p);

// Patch download module (profile module 35) on the stack task.
#define BTA_PRM_API_START_EVT 0x2300
#define BTA_PRM_FOPEN_EVT 0x2301
#define BTA_PRM_HDR_READ_EVT 0x2302
#define BTA_PRM_DATA_READ_EVT 0x2303
#define BTA_PRM_NEXT_EVT 0x2304
#define BTA_PRM_LAUNCHED_EVT 0x2305
#define BTA_PRM_FAIL_EVT 0x2306
#define BTA_PRM_FS_OK 0
#define BTA_PRM_FS_FAIL 1
#define BTA_PRM_FS_EOF 4
#define BTA_PRM_HCD_READ_SIZE 260
#define BTA_PRM_RAW_READ_SIZE 250

typedef struct {
  tBTA_PRM_CBACK* p_cback;
  UINT32 file_size;
  UINT32 bytes_read;
  UINT32 address;
  int fd;
  UINT8* p_buf;
  UINT16 read_size;
  UINT8 state;
  UINT8 app_id;
  UINT8 internal;
  UINT8 format;
} tBTA_PRM_CB;
extern tBTA_PRM_CB bta_prm_cb;

UINT8 BTA_PatchRam(tBTA_PRM_CBACK* p_cback, const char* p_name, UINT8 fs_app_id, UINT32 address);
BOOLEAN bta_prm_hdl_event(BT_HDR* p_msg);
void bta_lower_level_prm_cback(UINT8 status);

// Patch loader: talks to the controller.
#define HXR7745_PRM_ST_IDLE 0
#define HXR7745_PRM_ST_LOADING_MINIDRV 1
#define HXR7745_PRM_ST_MINIDRV_DONE 2
#define HXR7745_PRM_ST_LOADING_DATA 3
#define HXR7745_PRM_ST_LOADING_DATA_DONE 4
#define HXR7745_PRM_ST_LAUNCHING_RAM 5
#define HXR7745_PRM_DEFAULT_ADDR 0x00085D00u
#define HXR7745_PRM_MAX_PIECE 250
#define HXR7745_PRM_FORMAT_RAW 0
#define HXR7745_PRM_FORMAT_HCD 1
#define HXR7745_PRM_STS_CONTINUE 0
#define HXR7745_PRM_STS_COMPLETE 1
#define HXR7745_PRM_STS_ABORT 2

typedef struct {
  UINT8 state;
  UINT8 internal;
  UINT16 data_len;
  const UINT8* p_data;
  UINT16 sent;
  tBTA_PRM_CBACK* p_cback;
  UINT32 address;
  UINT8 format;
} tHXR7745_PRM_CB;
extern tHXR7745_PRM_CB hxr7745_prm_cb;
extern const UINT8* const hxr7745_patchram;
extern const UINT16 hxr7745_patchram_len;
extern const UINT8 hxr7745_patchram_format;

void HXR7745_PrmInit(tBTA_PRM_CBACK* p_cback, BOOLEAN internal, UINT32 address, UINT8 format);
UINT8 HXR7745_PrmLoadData(const UINT8* p_data, UINT16 len);
UINT8 HXR7745_PrmLaunchRam(void);
UINT8 HXR7745_PRM_Get_State(void);
void HXR7745_PRM_Reset_H5(void);
void hxr7745_prm_send_next_patch(void);
void hxr7745_prm_command_complete_cback(tBTM_VSC_CMPL* p);
// The loader's waits after the mini-driver and the launch (tests shorten them).
void hxr7745_prm_set_delays(UINT32 minidrv_ms, UINT32 launch_ms);
