// Generic access: one status convention over the device manager (inquiry,
// discovery, remote names, find-address-by-name, class of device, scan and
// pairable modes, thin security wrappers). The connection-oriented
// channels are in gap_conn_api.h.
#pragma once
#include "btm_api.h"
#include "btm_sdp_wrap.h"
#include "gki_api.h"

// Status values (shared with the channels).
#define GAP_SUCCESS 0x0000
#define GAP_ERR_NOT_SUPPORTED 0x0101
#define GAP_EOINQDB 0x0102  // no (more) results
#define GAP_ERR_BUSY 0x0103
#define GAP_ERR_NO_CTRL_BLK 0x0104
#define GAP_ERR_ILL_MODE 0x0107
#define GAP_ERR_ILL_INQ_TIME 0x0108
#define GAP_ERR_ILL_PARM 0x0109
#define GAP_CMD_INITIATED 0x010B
#define GAP_DEVICE_NOT_UP 0x010C
#define GAP_BAD_BD_ADDR 0x010D
#define GAP_ERR_BAD_HANDLE 0x010E
#define GAP_ERR_BUF_OFFSET 0x010F
#define GAP_ERR_BAD_STATE 0x0110
#define GAP_NO_DATA_AVAIL 0x0111
#define GAP_ERR_CONGESTED 0x0112  // no buffer
#define GAP_ERR_PROCESSING 0x0114
#define GAP_ERR_TIMEOUT 0x0115

// Events of the completion callbacks.
#define GAP_EVT_INQUIRY_RESULTS 1
#define GAP_EVT_INQUIRY_COMPLETE 2
#define GAP_EVT_DISCOVERY_COMPLETE 3
#define GAP_EVT_REM_NAME_COMPLETE 4
#define GAP_EVT_FIND_ADDR_COMPLETE 5

// GAP_SetDeviceClass commands.
#define GAP_SET_COD_MAJOR_MINOR 0x01
#define GAP_SET_COD_SERVICE_CLASS 0x02
#define GAP_CLR_COD_SERVICE_CLASS 0x04
#define GAP_SET_COD_ALL 0x08
#define GAP_INIT_COD 0x0A

#define GAP_COD_SERVICE_CLASS_MASK 0xFFE0
#define GAP_COD_MAJOR_CLASS_MASK 0x1F
#define GAP_COD_MINOR_CLASS_MASK 0xFC

#define GAP_MAX_BLOCKS 2
#define GAP_MAX_NAME_LEN 249  // wanted name of GAP_FindAddrByName, without terminator

typedef void(tGAP_CALLBACK)(UINT16 event, void* p_data);

// Class of device as GAP shows it.
typedef struct {
  UINT8 minor;     // the class byte with its two low bits cleared
  UINT8 major;     // 5 bits
  UINT16 service;  // the high 11 bits
} tGAP_COD;

typedef struct {
  UINT16 status;
  UINT8 num_results;
} tGAP_INQ_CMPL;

typedef struct {
  UINT16 status;
  BD_ADDR bd_addr;
} tGAP_FINDADDR_RESULTS;

typedef tBTM_INQ_INFO tGAP_INQ_RESULTS;

void GAP_Init(void);
UINT8 GAP_SetTraceLevel(UINT8 new_level);

UINT16 GAP_StartInquiry(tBTM_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_results_cb,
                        tGAP_CALLBACK* p_cmpl_cb);
UINT16 GAP_StartPeriodicInquiry(tBTM_INQ_PARMS* p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK* p_results_cb);
UINT16 GAP_CancelInquiry(void);
UINT16 GAP_CancelPeriodicInquiry(void);
UINT16 GAP_GetFirstInquiryResult(tGAP_INQ_RESULTS* p_results);
UINT16 GAP_GetNextInquiryResult(tGAP_INQ_RESULTS* p_results);
UINT16 GAP_StartDiscovery(tGAP_CALLBACK* p_cmpl_cb);
UINT16 GAP_GetRemoteDeviceName(const BD_ADDR addr, tGAP_CALLBACK* p_cmpl_cb);
UINT16 GAP_FindAddrByName(const char* p_name, tBTM_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_addr_cb,
                          BD_ADDR bd_addr);

UINT16 GAP_ReadDeviceClass(tGAP_COD* p_cod);
UINT16 GAP_SetDeviceClass(const tGAP_COD* p_cod, UINT8 cmd);

UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_ReadConnectableMode(UINT16* p_duration, UINT16* p_interval);
UINT16 GAP_ReadDiscoverableMode(UINT16* p_duration, UINT16* p_interval);
UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired);

void GAP_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID_VALUE* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list);
UINT16 GAP_ReadLocalDeviceInfo(UINT8* name, BD_ADDR* addr, tBTM_VERSION_INFO* verinfo,
                               UINT8* features);
void GAP_SetSecurityMode(UINT8 sec_mode);
BOOLEAN GAP_SecRegister(const tBTM_SECURITY_CALLBACKS* p_cb_info);
UINT8 GAP_Bond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin,
               const UINT32* trusted_mask);
void GAP_PinRsp(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                const UINT32* trusted_mask);
void GAP_AuthorizeRsp(const BD_ADDR bd_addr, UINT8 res, const UINT32* trusted_mask);
