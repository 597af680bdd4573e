// Scan modes (discoverable, connectable, scan types, inquiry mode) and the
// extended inquiry response: the service table, masks and EIR parsing.
#include <stdio.h>
#include <string.h>

#include "btm_int.h"
#include "hcimsgs.h"

const UINT16 BTM_EIR_UUID_LKUP_TBL[BTM_EIR_UUID_LKUP_TBL_SIZE] = {
    0x1000, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x1109, 0x110A, 0x110B,
    0x110C, 0x110E, 0x1110, 0x1111, 0x1112, 0x1115, 0x1116, 0x1117, 0x1118, 0x111A, 0x111B, 0x111C,
    0x111D, 0x111E, 0x111F, 0x1120, 0x1122, 0x1123, 0x1124, 0x1125, 0x1126, 0x1127, 0x112D, 0x112E,
    0x112F, 0x1130, 0x1131, 0x1200, 0x1303, 0x1304, 0x1132, 0x1133, 0x1401, 0x1402};

namespace {

const UINT8 kGiac[3] = {0x9E, 0x8B, 0x33};
const UINT8 kLiac[3] = {0x9E, 0x8B, 0x00};
// Bluetooth base UUID, least significant byte first (bytes 12..15 hold the short UUID).
const UINT8 kBaseUuidLe[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00,
                               0x00, 0x80, 0x00, 0x10, 0x00, 0x00};

bool window_ok(UINT16 window, UINT16 interval) {
  return window >= BTM_MIN_SCAN_WINDOW && window <= BTM_MAX_SCAN_WINDOW &&
         interval >= BTM_MIN_SCAN_INTERVAL && interval <= BTM_MAX_SCAN_INTERVAL &&
         interval >= window;
}

int uuid_bit(UINT16 uuid16) {
  for (int i = 0; i < BTM_EIR_UUID_LKUP_TBL_SIZE; i++)
    if (BTM_EIR_UUID_LKUP_TBL[i] == uuid16) return i;
  return -1;
}

// Element of the type, inside the first BTM_EIR_MAX_LEN bytes, or none.
const UINT8* find_element(const UINT8* p_eir, UINT8 type, UINT8* p_len) {
  *p_len = 0;
  if (!p_eir) return nullptr;
  UINT16 pos = 0;
  // Each element's length byte, type byte and data must all lie inside.
  while (pos + 1 < BTM_EIR_MAX_LEN) {
    UINT8 len = p_eir[pos];
    if (len == 0) break;
    if (pos + 1 + len > BTM_EIR_MAX_LEN) break;
    if (p_eir[pos + 1] == type) {
      *p_len = (UINT8)(len - 1);
      return p_eir + pos + 2;
    }
    pos = (UINT16)(pos + 1 + len);
  }
  return nullptr;
}

}  // namespace

void btm_inq_db_init(void) {
  btm_inq_db_reset();
}

void btm_inq_db_reset(void) {
  tBTM_INQUIRY_VAR_ST& v = btm_cb.btm_inq_vars;
  v.discoverable_mode = BTM_NON_DISCOVERABLE;
  v.connectable_mode = BTM_NON_CONNECTABLE;
  v.page_scan_type = BTM_SCAN_TYPE_STANDARD;
  v.inq_scan_type = BTM_SCAN_TYPE_STANDARD;
}

void btm_set_scan_defaults(void) {
  tBTM_INQUIRY_VAR_ST& v = btm_cb.btm_inq_vars;
  v.inq_scan_window = 0x0012;
  v.inq_scan_period = 0x1000;
  v.page_scan_window = 0x0012;
  v.page_scan_period = 0x0800;
  v.inq_scan_type = BTM_SCAN_TYPE_STANDARD;
  v.page_scan_type = BTM_SCAN_TYPE_STANDARD;
}

tBTM_STATUS BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval) {
  tBTM_INQUIRY_VAR_ST& v = btm_cb.btm_inq_vars;
  if (inq_mode > BTM_GENERAL_DISCOVERABLE) return BTM_ILLEGAL_VALUE;
  if (btm_cb.devcb.state < BTM_DEV_STATE_3) return BTM_DEV_RESET;
  if (!window) window = BTM_DEFAULT_DISC_WINDOW;
  if (!interval) interval = BTM_DEFAULT_DISC_INTERVAL;
  BTM_TRACE_API(
      "BTM_SetDiscoverability: mode %d [NonDisc-0, Lim-1, Gen-2], window 0x%04x, interval 0x%04x",
      inq_mode, window, interval);
  if (inq_mode != BTM_NON_DISCOVERABLE) {
    if (!window_ok(window, interval)) return BTM_ILLEGAL_VALUE;
    UINT8 laps[2][3];
    UINT8 n = 0;
    if (inq_mode == BTM_LIMITED_DISCOVERABLE) memcpy(laps[n++], kLiac, 3);
    memcpy(laps[n++], kGiac, 3);
    if (!btsnd_hcic_write_cur_iac_lap(n, laps)) return BTM_NO_RESOURCES;
  }
  if (window != v.inq_scan_window || interval != v.inq_scan_period) {
    if (!btsnd_hcic_write_inqscan_cfg(interval, window)) return BTM_NO_RESOURCES;
    v.inq_scan_window = window;
    v.inq_scan_period = interval;
  }
  UINT8 scan = 0;
  if (inq_mode != BTM_NON_DISCOVERABLE) scan |= 0x01;
  if (v.connectable_mode & BTM_CONNECTABLE_MASK) scan |= 0x02;
  if (!btsnd_hcic_write_scan_enable(scan)) return BTM_NO_RESOURCES;
  v.discoverable_mode = (UINT16)((v.discoverable_mode & ~BTM_DISCOVERABLE_MASK) | inq_mode);

  // The class of device's limited-discoverable bit follows the mode.
  UINT8* cod = btm_cb.devcb.dev_class;
  bool want = inq_mode & BTM_LIMITED_DISCOVERABLE;
  bool have = cod[1] & BTM_COD_LIMITED_DISC_BIT;
  if (want != have) {
    DEV_CLASS c = {cod[0], (UINT8)(cod[1] ^ BTM_COD_LIMITED_DISC_BIT), (UINT8)(cod[2] & 0xFC)};
    if (BTM_SetDeviceClass(c) == BTM_NO_RESOURCES) return BTM_NO_RESOURCES;
  }
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval) {
  tBTM_INQUIRY_VAR_ST& v = btm_cb.btm_inq_vars;
  if (page_mode > BTM_CONNECTABLE) return BTM_ILLEGAL_VALUE;
  if (btm_cb.devcb.state < BTM_DEV_STATE_3) return BTM_DEV_RESET;
  if (!window) window = BTM_DEFAULT_CONN_WINDOW;
  if (!interval) interval = BTM_DEFAULT_CONN_INTERVAL;
  BTM_TRACE_API(
      "BTM_SetConnectability: mode %d [NonConn-0, Conn-1], window 0x%04x, interval 0x%04x",
      page_mode, window, interval);
  if (page_mode == BTM_CONNECTABLE && !window_ok(window, interval)) return BTM_ILLEGAL_VALUE;
  if (window != v.page_scan_window || interval != v.page_scan_period) {
    v.page_scan_window = window;
    v.page_scan_period = interval;
    if (!btsnd_hcic_write_pagescan_cfg(interval, window)) return BTM_NO_RESOURCES;
  }
  UINT8 scan = page_mode == BTM_CONNECTABLE ? 0x02 : 0x00;
  if (v.discoverable_mode & BTM_DISCOVERABLE_MASK) scan |= 0x01;
  if (!btsnd_hcic_write_scan_enable(scan)) return BTM_NO_RESOURCES;
  v.connectable_mode = (UINT16)((v.connectable_mode & ~BTM_CONNECTABLE_MASK) | page_mode);
  return BTM_SUCCESS;
}

UINT16 BTM_ReadDiscoverability(UINT16* p_window, UINT16* p_interval) {
  if (p_window) *p_window = btm_cb.btm_inq_vars.inq_scan_window;
  if (p_interval) *p_interval = btm_cb.btm_inq_vars.inq_scan_period;
  return btm_cb.btm_inq_vars.discoverable_mode;
}

UINT16 BTM_ReadConnectability(UINT16* p_window, UINT16* p_interval) {
  if (p_window) *p_window = btm_cb.btm_inq_vars.page_scan_window;
  if (p_interval) *p_interval = btm_cb.btm_inq_vars.page_scan_period;
  return btm_cb.btm_inq_vars.connectable_mode;
}

tBTM_STATUS BTM_SetInquiryMode(UINT8 mode) {
  const UINT8* f = btm_cb.devcb.local_features;
  if (mode > BTM_INQ_RESULT_EXTENDED) return BTM_ILLEGAL_VALUE;
  if (mode == BTM_INQ_RESULT_WITH_RSSI && !((f[3] >> 6) & 1)) return BTM_MODE_UNSUPPORTED;
  if (mode == BTM_INQ_RESULT_EXTENDED && !(f[6] & 1)) return BTM_MODE_UNSUPPORTED;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (!btsnd_hcic_write_inquiry_mode(mode)) return BTM_NO_RESOURCES;
  btm_cb.btm_inq_vars.inq_mode = mode;
  return BTM_SUCCESS;
}

static tBTM_STATUS set_scan_type(UINT16 scan_type, int feature_bit, UINT16* p_stored,
                                 BOOLEAN (*send)(UINT8)) {
  if (scan_type > BTM_SCAN_TYPE_INTERLACED) return BTM_ILLEGAL_VALUE;
  if (!((btm_cb.devcb.local_features[3] >> feature_bit) & 1)) return BTM_MODE_UNSUPPORTED;
  if (scan_type == *p_stored) return BTM_SUCCESS;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (!send((UINT8)scan_type)) return BTM_NO_RESOURCES;
  *p_stored = scan_type;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetPageScanType(UINT16 scan_type) {
  return set_scan_type(scan_type, 5, &btm_cb.btm_inq_vars.page_scan_type,
                       btsnd_hcic_write_pagescan_type);
}

tBTM_STATUS BTM_SetInquiryScanType(UINT16 scan_type) {
  return set_scan_type(scan_type, 4, &btm_cb.btm_inq_vars.inq_scan_type,
                       btsnd_hcic_write_inqscan_type);
}

tBTM_STATUS BTM_WriteEIR(BT_HDR* p_buff) {
  if (!(btm_cb.devcb.local_features[6] & 1)) {
    GKI_freebuf(p_buff);
    return BTM_MODE_UNSUPPORTED;
  }
  BTM_TRACE_API("Write Extended Inquiry Response to controller");
  btsnd_hcic_write_ext_inquiry_response(p_buff, 1);
  return BTM_SUCCESS;
}

// ---- Service masks ----

BOOLEAN BTM_HasEirService(const UINT32* p_eir_uuid, UINT16 uuid16) {
  int b = uuid_bit(uuid16);
  return b >= 0 && ((p_eir_uuid[b / 32] >> (b % 32)) & 1);
}

void BTM_AddEirService(UINT32* p_eir_uuid, UINT16 uuid16) {
  int b = uuid_bit(uuid16);
  if (b >= 0) p_eir_uuid[b / 32] |= 1u << (b % 32);
}

void BTM_RemoveEirService(UINT32* p_eir_uuid, UINT16 uuid16) {
  int b = uuid_bit(uuid16);
  if (b >= 0) p_eir_uuid[b / 32] &= ~(1u << (b % 32));
}

UINT8 BTM_HasInquiryEirService(const tBTM_INQ_RESULTS* p_results, UINT16 uuid16) {
  if (BTM_HasEirService(p_results->eir_uuid, uuid16)) return BTM_EIR_FOUND;
  return p_results->eir_complete_list ? BTM_EIR_NOT_FOUND : BTM_EIR_UNKNOWN;
}

UINT8 BTM_GetEirSupportedServices(const UINT32* p_eir_uuid, UINT8** p, UINT8 max_num_uuid16,
                                  UINT8* p_num_uuid16) {
  *p_num_uuid16 = 0;
  for (int i = 0; i < BTM_EIR_UUID_LKUP_TBL_SIZE; i++) {
    if (!((p_eir_uuid[i / 32] >> (i % 32)) & 1)) continue;
    if (*p_num_uuid16 >= max_num_uuid16) return BTM_EIR_MORE_16BITS_UUID_TYPE;
    UINT16_TO_STREAM(*p, BTM_EIR_UUID_LKUP_TBL[i]);
    (*p_num_uuid16)++;
  }
  return BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
}

// ---- EIR parsing: every element must end inside the 240 bytes ----

const UINT8* BTM_CheckEirData(const UINT8* p_eir, UINT8 type, UINT8* p_length) {
  BTM_TRACE_API("BTM_CheckEirData type=0x%02X", type);
  return find_element(p_eir, type, p_length);
}

void btm_set_eir_uuid(const UINT8* p_eir, tBTM_INQ_RESULTS* p_results) {
  UINT8 len;
  const UINT8* p = find_element(p_eir, BTM_EIR_COMPLETE_16BITS_UUID_TYPE, &len);
  if (p) {
    p_results->eir_complete_list = 1;
  } else {
    p = find_element(p_eir, BTM_EIR_MORE_16BITS_UUID_TYPE, &len);
    p_results->eir_complete_list = 0;
  }
  BTM_TRACE_API("btm_set_eir_uuid eir_complete_list=0x%02X", p_results->eir_complete_list);
  if (p) {
    for (int i = 0; i + 2 <= len; i += 2) BTM_AddEirService(p_results->eir_uuid, le16(p + i));
  }

  p = find_element(p_eir, BTM_EIR_COMPLETE_32BITS_UUID_TYPE, &len);
  if (!p) p = find_element(p_eir, BTM_EIR_MORE_32BITS_UUID_TYPE, &len);
  if (p) {
    for (int i = 0; i + 4 <= len; i += 4) {
      UINT32 u = p[i] | p[i + 1] << 8 | p[i + 2] << 16 | (UINT32)p[i + 3] << 24;
      if (u != 0 && u <= 0xFFFF) BTM_AddEirService(p_results->eir_uuid, (UINT16)u);
    }
  }

  p = find_element(p_eir, BTM_EIR_COMPLETE_128BITS_UUID_TYPE, &len);
  if (!p) p = find_element(p_eir, BTM_EIR_MORE_128BITS_UUID_TYPE, &len);
  if (p) {
    for (int i = 0; i + 16 <= len; i += 16) {
      const UINT8* u = p + i;
      if (memcmp(u, kBaseUuidLe, 12) != 0 || u[14] != 0 || u[15] != 0) continue;
      UINT16 v = le16(u + 12);
      if (v) BTM_AddEirService(p_results->eir_uuid, v);
    }
  }
  BTM_TRACE_DEBUG("btm_set_eir_uuid eir_uuid=0x%08X %08X", p_results->eir_uuid[1],
                  p_results->eir_uuid[0]);
}

UINT8 BTM_GetEirUuidList(const UINT8* p_eir, UINT8 uuid_size, UINT8* p_num_uuid, UINT8* p_uuid_list,
                         UINT8 max_num_uuid) {
  UINT8 complete, more;
  *p_num_uuid = 0;
  switch (uuid_size) {
    case 2:
      complete = BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
      more = BTM_EIR_MORE_16BITS_UUID_TYPE;
      break;
    case 4:
      complete = BTM_EIR_COMPLETE_32BITS_UUID_TYPE;
      more = BTM_EIR_MORE_32BITS_UUID_TYPE;
      break;
    case 16:
      complete = BTM_EIR_COMPLETE_128BITS_UUID_TYPE;
      more = BTM_EIR_MORE_128BITS_UUID_TYPE;
      break;
    default:
      return 0;
  }
  UINT8 len, type = complete;
  const UINT8* p = find_element(p_eir, complete, &len);
  if (!p) {
    type = more;
    p = find_element(p_eir, more, &len);
  }
  if (!p) return 0;
  UINT8 n = (UINT8)(len / uuid_size);
  if (n > max_num_uuid) {
    BTM_TRACE_WARNING("BTM_GetEirUuidList number of uuid in EIR = %d, size of uuid list = %d", n,
                      max_num_uuid);
    n = max_num_uuid;
  }
  BTM_TRACE_DEBUG("BTM_GetEirUuidList type = %02X, number of uuid = %d", type, n);
  for (int k = 0; k < n; k++) {
    const UINT8* u = p + k * uuid_size;
    if (uuid_size == 2) {
      UINT16 v = le16(u);
      memcpy(p_uuid_list + k * 2, &v, 2);
      BTM_TRACE_DEBUG("                     0x%04X", v);
    } else if (uuid_size == 4) {
      UINT32 v = u[0] | u[1] << 8 | u[2] << 16 | (UINT32)u[3] << 24;
      memcpy(p_uuid_list + k * 4, &v, 4);
      BTM_TRACE_DEBUG("                     0x%08X", v);
    } else {
      UINT8* out = p_uuid_list + k * 16;
      for (int i = 0; i < 16; i++) out[i] = u[15 - i];
      char hex[33];
      for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02X", out[i]);
      BTM_TRACE_DEBUG("                     0x%s", hex);
    }
  }
  *p_num_uuid = n;
  return type;
}

// ---- Inquiry transmit power ----

tBTM_STATUS BTM_WriteInquiryTxPower(INT8 tx_power) {
  if (tx_power < BTM_MIN_INQ_TX_POWER || tx_power > BTM_MAX_INQ_TX_POWER) return BTM_ILLEGAL_VALUE;
  return btsnd_hcic_write_inq_tx_power((UINT8)tx_power) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB* p_cb) {
  if (btm_cb.devcb.p_txpwer_cmpl_cb) return BTM_BUSY;
  btu_start_timer(&btm_cb.devcb.txpwer_timer, BTU_TTYPE_BTM_ACL, BTM_INQ_REPLY_TIMEOUT);
  btm_cb.devcb.p_txpwer_cmpl_cb = p_cb;
  if (!btsnd_hcic_read_inq_tx_power()) {
    btm_cb.devcb.p_txpwer_cmpl_cb = nullptr;
    btu_stop_timer(&btm_cb.devcb.txpwer_timer);
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

void btm_read_linq_tx_power_complete(const UINT8* p) {
  btu_stop_timer(&btm_cb.devcb.txpwer_timer);
  tBTM_CMPL_CB* cb = btm_cb.devcb.p_txpwer_cmpl_cb;
  btm_cb.devcb.p_txpwer_cmpl_cb = nullptr;
  if (!cb) return;
  tBTM_INQ_TXPWR_RESULTS r = {};
  r.hci_status = p[0];
  if (r.hci_status == 0) {
    r.status = BTM_SUCCESS;
    r.tx_power = (INT8)p[1];
  } else {
    r.status = BTM_ERR_PROCESSING;
  }
  BTM_TRACE_EVENT("BTM INQ TX POWER Complete: tx_power %d, hci status 0x%02x", r.tx_power,
                  r.hci_status);
  cb(&r);
}
