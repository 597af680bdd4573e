// GAP's request blocks, the device manager's completions and the
// find-address-by-name procedure.
#include <string.h>

#include "gap_int.h"

UINT16 gap_convert_btm_status(tBTM_STATUS btm_status) {
  static constexpr UINT16 kMap[] = {
      GAP_SUCCESS,      GAP_CMD_INITIATED, GAP_ERR_BUSY,    GAP_ERR_PROCESSING, GAP_ERR_ILL_PARM,
      GAP_ERR_ILL_PARM, GAP_DEVICE_NOT_UP, GAP_BAD_BD_ADDR, GAP_ERR_TIMEOUT,
  };
  return btm_status < sizeof kMap / sizeof kMap[0] ? kMap[btm_status] : GAP_ERR_PROCESSING;
}

tGAP_INFO* gap_allocate_cb(void) {
  for (tGAP_INFO& b : gap_cb.blk) {
    if (b.in_use) continue;
    b.gap_cback = nullptr;
    b.gap_inq_rslt_cback = nullptr;
    b.event = 0;
    b.index = (UINT8)(&b - gap_cb.blk);
    b.in_use = TRUE;
    return &b;
  }
  return nullptr;
}

void gap_free_cb(tGAP_INFO* p_cb) {
  if (!p_cb) return;
  p_cb->gap_cback = nullptr;
  p_cb->in_use = FALSE;
}

BOOLEAN gap_is_service_busy(UINT16 request) {
  for (const tGAP_INFO& b : gap_cb.blk)
    if (b.in_use && b.event == request) return TRUE;
  return FALSE;
}

namespace {

void btm_cback(UINT16 index, void* p_data) {
  if (index >= GAP_MAX_BLOCKS) return;
  tGAP_INFO* p_cb = &gap_cb.blk[index];
  if (!p_cb->in_use) return;
  tGAP_INQ_CMPL inq_cmpl;
  switch (p_cb->event) {
    case GAP_EVT_DISCOVERY_COMPLETE: {
      UINT16 status = p_data ? *(UINT16*)p_data : GAP_ERR_PROCESSING;
      if (status)
        GAP_TRACE_EVENT("   GAP Discovery Complete Event(SDP Result: 0x%04x)", status);
      else
        GAP_TRACE_EVENT("   GAP Discovery Successfully Completed");
      break;
    }
    case GAP_EVT_REM_NAME_COMPLETE: {
      tBTM_REMOTE_DEV_NAME* p_name = (tBTM_REMOTE_DEV_NAME*)p_data;
      p_name->status = gap_convert_btm_status((tBTM_STATUS)p_name->status);
      GAP_TRACE_EVENT("   GAP Remote Name Complete Event (status 0x%04x)", p_name->status);
      break;
    }
    case GAP_EVT_INQUIRY_COMPLETE: {
      const tBTM_INQUIRY_CMPL* p_inq = (const tBTM_INQUIRY_CMPL*)p_data;
      inq_cmpl.status = p_inq->status ? GAP_ERR_PROCESSING : GAP_SUCCESS;
      inq_cmpl.num_results = p_inq->num_resp;
      p_data = &inq_cmpl;
      GAP_TRACE_EVENT("   GAP Inquiry Complete Event (Status 0x%04x, Result(s) %d)",
                      inq_cmpl.status, inq_cmpl.num_results);
      break;
    }
  }
  if (p_cb->gap_cback) p_cb->gap_cback(p_cb->event, p_data);
  gap_free_cb(p_cb);
}

void find_addr_done(UINT16 status) {
  gap_cb.fa_results.status = status;
  tGAP_CALLBACK* p_cb = gap_cb.p_fa_cback;
  gap_cb.p_fa_cback = nullptr;
  gap_cb.fa_busy = FALSE;
  if (p_cb) p_cb(GAP_EVT_FIND_ADDR_COMPLETE, &gap_cb.fa_results);
}

// Reads the name of the current inquiry-database entry; the procedure
// ends when there is none or the read cannot start.
void find_addr_read_name(void) {
  if (!gap_cb.p_cur_inq) {
    find_addr_done(GAP_EOINQDB);
    return;
  }
  tBTM_STATUS st =
      BTM_ReadRemoteDeviceName(gap_cb.p_cur_inq->remote_bd_addr, gap_find_addr_name_cb);
  if (st != BTM_CMD_STARTED) find_addr_done(gap_convert_btm_status(st));
}

}  // namespace

void gap_btm_cback0(void* p1) {
  btm_cback(0, p1);
}

void gap_btm_cback1(void* p1) {
  btm_cback(1, p1);
}

void gap_inq_results_cb(tBTM_INQ_INFO* p_results, const UINT8*) {
  const UINT8* a = p_results->remote_bd_addr;
  GAP_TRACE_EVENT("GAP Inquiry Results Callback (bdaddr [%02x%02x%02x%02x%02x%02x])", a[0], a[1],
                  a[2], a[3], a[4], a[5]);
  GAP_TRACE_EVENT("                             (COD [%02x%02x%02x], clkoff 0x%04x)",
                  p_results->dev_class[0], p_results->dev_class[1], p_results->dev_class[2],
                  p_results->clock_offset);
  for (tGAP_INFO& b : gap_cb.blk) {
    if (b.in_use && b.event == GAP_EVT_INQUIRY_COMPLETE && b.gap_inq_rslt_cback)
      b.gap_inq_rslt_cback(GAP_EVT_INQUIRY_RESULTS, p_results);
  }
}

// No device is known by name before an inquiry here.
UINT16 gap_find_local_addr_by_name(const char*, BD_ADDR) {
  return GAP_NO_DATA_AVAIL;
}

void gap_find_addr_inq_cb(void* p) {
  if (!gap_cb.fa_busy) return;
  const tBTM_INQUIRY_CMPL* p_inq = (const tBTM_INQUIRY_CMPL*)p;
  UINT16 status = gap_convert_btm_status(p_inq->status);
  GAP_TRACE_EVENT("   GAP: FindAddrByName Inq Cmpl Evt (Status 0x%04x, Result(s) %d)", status,
                  p_inq->num_resp);
  if (status != GAP_SUCCESS) {
    find_addr_done(status);
    return;
  }
  gap_cb.p_cur_inq = BTM_InqDbFirst();
  find_addr_read_name();
}

void gap_find_addr_name_cb(void* p) {
  if (!gap_cb.fa_busy) return;
  const tBTM_REMOTE_DEV_NAME* p_name = (const tBTM_REMOTE_DEV_NAME*)p;
  UINT16 status = gap_convert_btm_status((tBTM_STATUS)p_name->status);
  if (status != GAP_SUCCESS) {
    GAP_TRACE_EVENT("   GAP: FindAddrByName Rem Name Cmpl Evt (Status 0x%04x)", status);
    find_addr_done(status);
    return;
  }
  GAP_TRACE_EVENT("   GAP: FindAddrByName Rem Name Cmpl Evt (Status 0x%04x, Name [%.*s])", status,
                  (int)sizeof p_name->remote_bd_name, (const char*)p_name->remote_bd_name);
  size_t want = strlen(gap_cb.fa_name);
  if (gap_cb.p_cur_inq && strncmp(gap_cb.fa_name, (const char*)p_name->remote_bd_name, want) == 0) {
    memcpy(gap_cb.fa_results.bd_addr, gap_cb.p_cur_inq->remote_bd_addr, BD_ADDR_LEN);
    find_addr_done(GAP_SUCCESS);
    return;
  }
  gap_cb.p_cur_inq = gap_cb.p_cur_inq ? BTM_InqDbNext(gap_cb.p_cur_inq) : nullptr;
  find_addr_read_name();
}
