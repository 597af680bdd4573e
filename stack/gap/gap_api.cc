// GAP's calls over the device manager: most forward to one call and
// translate its status; the asynchronous ones borrow a request block so the
// completion reaches the caller.
#include <string.h>

#include "gap_int.h"

namespace {

// Translates a request's status; the block stays taken only while the
// result is still to come.
UINT16 finish_request(tGAP_INFO* p_cb, tBTM_STATUS btm_status) {
  UINT16 status = gap_convert_btm_status(btm_status);
  if (status != GAP_CMD_INITIATED) gap_free_cb(p_cb);
  return status;
}

UINT16 cancel_inquiry_block(tBTM_STATUS btm_status) {
  UINT16 status = gap_convert_btm_status(btm_status);
  if (status != GAP_SUCCESS) return status;
  for (tGAP_INFO& b : gap_cb.blk) {
    if (b.in_use && b.event == GAP_EVT_INQUIRY_COMPLETE) {
      gap_free_cb(&b);
      return GAP_SUCCESS;
    }
  }
  return GAP_ERR_NO_CTRL_BLK;
}

UINT16 copy_result(const tBTM_INQ_INFO* p_info, tGAP_INQ_RESULTS* p_results, const char* found,
                   const char* none) {
  if (!p_info) {
    memset(p_results, 0, sizeof(*p_results));
    GAP_TRACE_EVENT("%s", none);
    return GAP_EOINQDB;
  }
  gap_cb.cur_inqptr = (tBTM_INQ_INFO*)p_info;
  *p_results = *p_info;
  const UINT8* a = p_info->remote_bd_addr;
  GAP_TRACE_EVENT("%s %02x%02x%02x%02x%02x%02x", found, a[0], a[1], a[2], a[3], a[4], a[5]);
  return GAP_SUCCESS;
}

// The discovery's completion type differs from the other requests'.
void disc_cback0(tBTM_DISC_CMPL* p) {
  gap_btm_cback0(p);
}
void disc_cback1(tBTM_DISC_CMPL* p) {
  gap_btm_cback1(p);
}

}  // namespace

UINT16 GAP_StartInquiry(tBTM_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_results_cb,
                        tGAP_CALLBACK* p_cmpl_cb) {
  if (p_inq_parms->mode > BTM_LIMITED_INQUIRY) return GAP_ERR_ILL_MODE;
  if (p_inq_parms->duration < 1 || p_inq_parms->duration > 48) return GAP_ERR_ILL_INQ_TIME;
  tGAP_INFO* p_cb = gap_allocate_cb();
  if (!p_cb) return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_cback = p_cmpl_cb;
  p_cb->gap_inq_rslt_cback = p_results_cb;
  p_cb->event = GAP_EVT_INQUIRY_COMPLETE;
  return finish_request(
      p_cb, BTM_StartInquiry(p_inq_parms, gap_inq_results_cb, gap_cb.btm_cback[p_cb->index]));
}

UINT16 GAP_StartPeriodicInquiry(tBTM_INQ_PARMS* p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK* p_results_cb) {
  if (p_inq_parms->mode > BTM_LIMITED_INQUIRY) return GAP_ERR_ILL_MODE;
  if (p_inq_parms->duration < 1 || p_inq_parms->duration > 48 ||
      p_inq_parms->duration >= min_time || min_time < 2 || min_time == 0xFFFF ||
      min_time >= max_time || max_time < 3)
    return GAP_ERR_ILL_INQ_TIME;
  tGAP_INFO* p_cb = gap_allocate_cb();
  if (!p_cb) return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_inq_rslt_cback = p_results_cb;
  p_cb->event = GAP_EVT_INQUIRY_COMPLETE;
  return finish_request(
      p_cb, BTM_SetPeriodicInquiryMode(p_inq_parms, max_time, min_time, gap_inq_results_cb));
}

UINT16 GAP_CancelInquiry(void) {
  return cancel_inquiry_block(BTM_CancelInquiry());
}

UINT16 GAP_CancelPeriodicInquiry(void) {
  return cancel_inquiry_block(BTM_CancelPeriodicInquiry());
}

UINT16 GAP_GetFirstInquiryResult(tGAP_INQ_RESULTS* p_results) {
  return copy_result(BTM_InqFirstResult(), p_results, "GAP_GetFirstInqResult",
                     "GAP_FirstInqResults:  No BD_ADDRs Found");
}

UINT16 GAP_GetNextInquiryResult(tGAP_INQ_RESULTS* p_results) {
  tBTM_INQ_INFO* p_info =
      gap_cb.cur_inqptr ? BTM_InqNextResult(gap_cb.cur_inqptr) : BTM_InqFirstResult();
  return copy_result(p_info, p_results, "GAP_GetNextInqResult",
                     "GAP_NextInqResults:  No BD_ADDRs Found");
}

UINT16 GAP_StartDiscovery(tGAP_CALLBACK* p_cmpl_cb) {
  tGAP_INFO* p_cb = gap_allocate_cb();
  if (!p_cb) return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_cback = p_cmpl_cb;
  p_cb->event = GAP_EVT_DISCOVERY_COMPLETE;
  return finish_request(p_cb, BTM_StartDiscovery(p_cb->index ? disc_cback1 : disc_cback0, nullptr));
}

UINT16 GAP_GetRemoteDeviceName(const BD_ADDR addr, tGAP_CALLBACK* p_cmpl_cb) {
  tGAP_INFO* p_cb = gap_allocate_cb();
  if (!p_cb) return GAP_ERR_NO_CTRL_BLK;
  p_cb->gap_cback = p_cmpl_cb;
  p_cb->event = GAP_EVT_REM_NAME_COMPLETE;
  return finish_request(p_cb, BTM_ReadRemoteDeviceName(addr, gap_cb.btm_cback[p_cb->index]));
}

UINT16 GAP_FindAddrByName(const char* p_name, tBTM_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_addr_cb,
                          BD_ADDR bd_addr) {
  if (gap_find_local_addr_by_name(p_name, bd_addr) == GAP_SUCCESS) return GAP_SUCCESS;
  if (gap_cb.fa_busy) return GAP_ERR_BUSY;
  gap_cb.p_fa_cback = p_addr_cb;
  gap_cb.p_cur_inq = nullptr;
  strncpy(gap_cb.fa_name, p_name, GAP_MAX_NAME_LEN);
  gap_cb.fa_name[GAP_MAX_NAME_LEN] = '\0';
  UINT16 status =
      gap_convert_btm_status(BTM_StartInquiry(p_inq_parms, nullptr, gap_find_addr_inq_cb));
  if (status == GAP_CMD_INITIATED) gap_cb.fa_busy = TRUE;
  return status;
}

UINT16 GAP_ReadDeviceClass(tGAP_COD* p_cod) {
  const UINT8* dc = BTM_ReadDeviceClass();
  p_cod->minor = (UINT8)(dc[2] & GAP_COD_MINOR_CLASS_MASK);
  p_cod->major = (UINT8)(dc[1] & GAP_COD_MAJOR_CLASS_MASK);
  p_cod->service = (UINT16)((dc[0] << 8 | dc[1]) & GAP_COD_SERVICE_CLASS_MASK);
  return GAP_SUCCESS;
}

UINT16 GAP_SetDeviceClass(const tGAP_COD* p_cod, UINT8 cmd) {
  tGAP_COD cur;
  GAP_ReadDeviceClass(&cur);
  const UINT16 service = p_cod->service & GAP_COD_SERVICE_CLASS_MASK;
  const UINT8 major = p_cod->major & GAP_COD_MAJOR_CLASS_MASK;
  const UINT8 minor = p_cod->minor & GAP_COD_MINOR_CLASS_MASK;
  switch (cmd) {
    case GAP_SET_COD_MAJOR_MINOR:
      cur.major = major;
      cur.minor = minor;
      break;
    case GAP_SET_COD_SERVICE_CLASS:
      cur.service |= service;
      break;
    case GAP_CLR_COD_SERVICE_CLASS:
      cur.service &= (UINT16)~service;
      break;
    case GAP_SET_COD_ALL:
      cur.major = major;
      cur.minor = minor;
      cur.service |= service;
      break;
    case GAP_INIT_COD:
      cur.major = major;
      cur.minor = minor;
      cur.service = service;
      break;
    default:
      return GAP_ERR_ILL_PARM;
  }
  DEV_CLASS dc = {(UINT8)(cur.service >> 8), (UINT8)((cur.service & 0xE0) | cur.major), cur.minor};
  return gap_convert_btm_status(BTM_SetDeviceClass(dc));
}

UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
  return gap_convert_btm_status(BTM_SetConnectability(mode, duration, interval));
}

UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
  return gap_convert_btm_status(BTM_SetDiscoverability(mode, duration, interval));
}

UINT16 GAP_ReadConnectableMode(UINT16* p_duration, UINT16* p_interval) {
  return BTM_ReadConnectability(p_duration, p_interval);
}

UINT16 GAP_ReadDiscoverableMode(UINT16* p_duration, UINT16* p_interval) {
  return BTM_ReadDiscoverability(p_duration, p_interval);
}

UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired) {
  if (mode == TRUE) {
    UINT16 status = gap_convert_btm_status(BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
    if (status == GAP_SUCCESS) BTM_SetPairableMode(TRUE, connect_only_paired);
    return status;
  }
  if (mode == FALSE) {
    BTM_SetPairableMode(FALSE, connect_only_paired);
    return GAP_SUCCESS;
  }
  GAP_TRACE_ERROR("GAP_SetPairableMode: illegal mode %d", mode);
  return GAP_ERR_ILL_MODE;
}

void GAP_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID_VALUE* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list) {
  BTM_SetDiscoveryParams(num_uuid, p_uuid_list, num_attr, p_attr_list);
}

UINT16 GAP_ReadLocalDeviceInfo(UINT8*, BD_ADDR*, tBTM_VERSION_INFO*, UINT8*) {
  return GAP_ERR_NOT_SUPPORTED;
}

void GAP_SetSecurityMode(UINT8 sec_mode) {
  BTM_SetSecurityMode(sec_mode);
}

BOOLEAN GAP_SecRegister(const tBTM_SECURITY_CALLBACKS* p_cb_info) {
  return BTM_SecRegister(p_cb_info);
}

UINT8 GAP_Bond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin,
               const UINT32* trusted_mask) {
  return BTM_SecBond(bd_addr, pin_len, p_pin, trusted_mask);
}

void GAP_PinRsp(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                const UINT32* trusted_mask) {
  BTM_PINCodeReply(bd_addr, res, pin_len, p_pin, trusted_mask);
}

void GAP_AuthorizeRsp(const BD_ADDR bd_addr, UINT8 res, const UINT32* trusted_mask) {
  BTM_DeviceAuthorized(bd_addr, res, trusted_mask);
}
