// Scan modes (discoverable, connectable, scan types, inquiry mode) and the
// extended inquiry response: the service table, masks and EIR parsing.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "btm_int.h"
#include "hci_ext.h"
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
  btm_cb.btm_inq_vars.no_inc_ssp = FALSE;
}

namespace {

void free_dup_db(void) {
  tBTM_INQUIRY_VAR_ST& v = btm_cb.btm_inq_vars;
  if (v.p_bd_db) GKI_freebuf(v.p_bd_db);
  v.p_bd_db = nullptr;
  v.num_bd_entries = 0;
  v.max_bd_entries = 0;
}

}  // namespace

void btm_inq_db_reset(void) {
  tBTM_INQUIRY_VAR_ST& v = btm_cb.btm_inq_vars;
  if (v.inq_active) {
    UINT8 was = v.inq_active;
    v.inq_active = 0;
    tBTM_CMPL_CB* cb = v.p_inq_cmpl_cb;
    v.p_inq_cmpl_cb = nullptr;
    if ((was == BTM_GENERAL_INQUIRY_ACTIVE || was == BTM_LIMITED_INQUIRY_ACTIVE) && cb) {
      tBTM_INQUIRY_CMPL done{BTM_SUCCESS, 0};
      cb(&done);
    }
  }
  if (v.remname_active) {
    btu_stop_timer(&v.rmt_name_timer_ent);
    v.remname_active = FALSE;
    memset(v.remname_bda, 0, BD_ADDR_LEN);
    tBTM_CMPL_CB* cb = v.p_remname_cmpl_cb;
    v.p_remname_cmpl_cb = nullptr;
    if (cb) {
      tBTM_REMOTE_DEV_NAME rem{};
      rem.status = BTM_DEV_RESET;
      cb(&rem);
    }
  }
  if (v.inqfilt_active) {
    v.inqfilt_active = FALSE;
    tBTM_CMPL_CB* cb = v.p_inq_ver_cmpl_cb;
    v.p_inq_ver_cmpl_cb = nullptr;
    if (cb) {
      UINT8 st = BTM_DEV_RESET;
      cb(&st);
    }
  }
  v.state = 0;
  v.pending_filt_complete_event = 0;
  v.p_inq_results_cb = nullptr;
  btm_clr_inq_db(nullptr);
  free_dup_db();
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

// ---- Inquiry ----

namespace {

tBTM_INQUIRY_VAR_ST& inq() {
  return btm_cb.btm_inq_vars;
}

void log_bda(const char* fmt, const UINT8* a) {
  BTM_TRACE_API(fmt, a[0], a[1], a[2], a[3], a[4], a[5]);
}

tINQ_DB_ENT* find_entry(const UINT8* bda) {
  for (tINQ_DB_ENT& e : inq().inq_db)
    if (e.in_use && memcmp(e.inq_info.remote_bd_addr, bda, BD_ADDR_LEN) == 0) return &e;
  return nullptr;
}

// A free entry, else the one answered longest ago (the first on a tie),
// whose removal the change callback hears of first.
tINQ_DB_ENT* new_entry(const UINT8* bda) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  tINQ_DB_ENT* p = nullptr;
  for (tINQ_DB_ENT& e : v.inq_db) {
    if (!e.in_use) {
      p = &e;
      break;
    }
  }
  if (!p) {
    p = &v.inq_db[0];
    for (tINQ_DB_ENT& e : v.inq_db)
      if (e.time_of_resp < p->time_of_resp) p = &e;
    if (v.p_inq_change_cb) v.p_inq_change_cb(&p->inq_info, FALSE);
  }
  memset(p, 0, sizeof *p);
  memcpy(p->inq_info.remote_bd_addr, bda, BD_ADDR_LEN);
  p->in_use = TRUE;
  return p;
}

// True when the address already answered this inquiry; otherwise it is listed.
bool seen_in_this_inquiry(const UINT8* bda) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  for (UINT16 i = 0; i < v.num_bd_entries; i++) {
    tINQ_BDADDR& d = v.p_bd_db[i];
    if (d.inq_count == v.inq_counter && memcmp(d.bd_addr, bda, BD_ADDR_LEN) == 0) return true;
  }
  if (v.num_bd_entries < v.max_bd_entries) {
    tINQ_BDADDR& d = v.p_bd_db[v.num_bd_entries++];
    d.inq_count = v.inq_counter;
    memcpy(d.bd_addr, bda, BD_ADDR_LEN);
  }
  return false;
}

bool inq_busy(void) {
  return inq().inq_active || inq().inqfilt_active;
}

// Starts the filter sequence of an inquiry: clear first, then the stored filter.
tBTM_STATUS start_filter_sequence(tBTM_INQ_PARMS* p_inqparms) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  if (p_inqparms->filter_cond_type != BTM_CLR_INQUIRY_FILTER) {
    v.state = 1;
    p_inqparms->filter_cond_type = BTM_CLR_INQUIRY_FILTER;  // the stored copy keeps it
  } else {
    v.state = 2;
  }
  tBTM_STATUS st = btm_set_inq_event_filter(BTM_CLR_INQUIRY_FILTER, nullptr);
  if (st != BTM_CMD_STARTED) {
    v.state = 0;
    v.inqfilt_active = FALSE;
    return st;
  }
  return BTM_CMD_STARTED;
}

void btm_initiate_inquiry(void) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  btm_acl_update_busy_level(BTM_BLI_INQ_EVT);
  if (v.inq_active & BTM_SSP_INQUIRY_ACTIVE) {
    btm_process_inq_complete(BTM_NO_RESOURCES);
    return;
  }
  if (v.inqparms.max_resps > BTM_INQ_DB_SIZE) v.inqparms.max_resps = BTM_INQ_DB_SIZE;
  const UINT8* lap = (v.inq_active & BTM_LIMITED_INQUIRY_ACTIVE) ? kLiac : kGiac;
  BOOLEAN ok;
  if (v.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) {
    ok = btsnd_hcic_per_inq_mode(v.per_max_delay, v.per_min_delay, lap, v.inqparms.duration,
                                 v.inqparms.max_resps);
  } else {
    free_dup_db();
    v.p_bd_db = (tINQ_BDADDR*)GKI_getbuf(BTM_INQ_DUP_BUF_SIZE);
    if (v.p_bd_db) {
      memset(v.p_bd_db, 0, BTM_INQ_DUP_BUF_SIZE);
      v.max_bd_entries = BTM_INQ_DUP_ENTRIES;
    }
    ok = btsnd_hcic_inquiry(lap, v.inqparms.duration, 0);
  }
  if (!ok) btm_process_inq_complete(BTM_NO_RESOURCES);
}

}  // namespace

tBTM_STATUS BTM_StartInquiry(tBTM_INQ_PARMS* p_inqparms, tBTM_INQ_RESULTS_CB* p_results_cb,
                             tBTM_CMPL_CB* p_cmpl_cb) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  BTM_TRACE_API("BTM_StartInquiry: mode: %d, dur: %d, rsps: %d, flt: %d", p_inqparms->mode,
                p_inqparms->duration, p_inqparms->max_resps, p_inqparms->filter_cond_type);
  if (inq_busy()) return BTM_BUSY;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (p_inqparms->mode > BTM_LIMITED_INQUIRY ||
      p_inqparms->filter_cond_type > BTM_FILTER_COND_BD_ADDR)
    return BTM_ILLEGAL_VALUE;
  v.inqparms = *p_inqparms;
  v.p_inq_cmpl_cb = p_cmpl_cb;
  v.p_inq_results_cb = p_results_cb;
  v.inq_cmpl_info.num_resp = 0;
  v.inq_active = (UINT8)(1 << p_inqparms->mode);
  tBTM_STATUS st = start_filter_sequence(p_inqparms);
  if (st != BTM_CMD_STARTED) {
    // A start that could not be queued leaves nothing behind, so the next
    // start is not refused as busy.
    v.inq_active = 0;
    v.p_inq_cmpl_cb = nullptr;
    v.p_inq_results_cb = nullptr;
  }
  return st;
}

tBTM_STATUS BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS* p_inqparms, UINT16 max_delay,
                                       UINT16 min_delay, tBTM_INQ_RESULTS_CB* p_results_cb) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  BTM_TRACE_API(
      "BTM_SetPeriodicInquiryMode: mode: %d, dur: %d, rsps: %d, flt: %d, min: %d, max: %d",
      p_inqparms->mode, p_inqparms->duration, p_inqparms->max_resps, p_inqparms->filter_cond_type,
      min_delay, max_delay);
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (inq_busy()) return BTM_BUSY;
  if (p_inqparms->mode > BTM_LIMITED_INQUIRY) return BTM_ILLEGAL_VALUE;
  UINT8 dur = p_inqparms->duration;
  if (dur < 1 || dur > 48 || dur >= min_delay || min_delay <= 1 || min_delay == 0xFFFF ||
      min_delay >= max_delay || max_delay <= 2)
    return BTM_ILLEGAL_VALUE;
  if (p_inqparms->filter_cond_type > BTM_FILTER_COND_BD_ADDR) return BTM_ILLEGAL_VALUE;
  v.inqparms = *p_inqparms;
  v.per_min_delay = min_delay;
  v.per_max_delay = max_delay;
  v.inq_cmpl_info.num_resp = 0;
  v.p_inq_results_cb = p_results_cb;
  v.inq_active = p_inqparms->mode == BTM_LIMITED_INQUIRY ? 0x0A : 0x09;
  tBTM_STATUS st = start_filter_sequence(p_inqparms);
  if (st != BTM_CMD_STARTED) {
    v.inq_active = 0;
    v.p_inq_results_cb = nullptr;
  }
  return st;
}

tBTM_STATUS BTM_CancelInquiry(void) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  BTM_TRACE_API("BTM_CancelInquiry called");
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (!v.inq_active || (v.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)) return BTM_SUCCESS;
  tBTM_STATUS st = BTM_SUCCESS;
  bool filtering = v.state != 3;
  v.inq_active = 0;
  v.state = 0;
  v.p_inq_results_cb = nullptr;
  v.p_inq_cmpl_cb = nullptr;
  if (filtering) {
    v.inqfilt_active = FALSE;
    v.pending_filt_complete_event++;
  } else if (!btsnd_hcic_inq_cancel()) {
    st = BTM_NO_RESOURCES;
  }
  btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
  v.inq_counter++;
  free_dup_db();
  return st;
}

tBTM_STATUS BTM_CancelPeriodicInquiry(void) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  BTM_TRACE_API("BTM_CancelPeriodicInquiry called");
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (!(v.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)) return BTM_SUCCESS;
  v.inq_active = 0;
  v.p_inq_results_cb = nullptr;
  tBTM_STATUS st = btsnd_hcic_exit_per_inq() ? BTM_SUCCESS : BTM_NO_RESOURCES;
  if (v.state != 3) v.pending_filt_complete_event++;
  v.state = 0;
  v.inq_counter++;
  v.inqfilt_active = FALSE;
  return st;
}

UINT16 BTM_IsInquiryActive(void) {
  return inq().inq_active;
}

tBTM_STATUS btm_set_inq_event_filter(UINT8 filter_cond_type, const UINT8* p_filt_cond) {
  UINT8 len;
  switch (filter_cond_type) {
    case BTM_CLR_INQUIRY_FILTER:
      len = 0;
      break;
    case BTM_FILTER_COND_DEVICE_CLASS:
    case BTM_FILTER_COND_BD_ADDR:
      len = 6;
      break;
    default:
      return BTM_ILLEGAL_VALUE;
  }
  inq().inqfilt_active = TRUE;
  // Class and mask or the address go out least significant byte first.
  UINT8 cond[6];
  if (filter_cond_type == BTM_FILTER_COND_DEVICE_CLASS) {
    for (int i = 0; i < 3; i++) {
      cond[i] = p_filt_cond[2 - i];
      cond[3 + i] = p_filt_cond[5 - i];
    }
  } else if (filter_cond_type == BTM_FILTER_COND_BD_ADDR) {
    for (int i = 0; i < 6; i++) cond[i] = p_filt_cond[5 - i];
  }
  return btsnd_hcic_set_event_filter(1 /* inquiry result */, filter_cond_type, len ? cond : nullptr,
                                     len)
             ? BTM_CMD_STARTED
             : BTM_NO_RESOURCES;
}

void btm_event_filter_complete(const UINT8* p) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  if (v.pending_filt_complete_event) {
    v.pending_filt_complete_event--;
    return;
  }
  if (!v.inqfilt_active) return;
  UINT8 status = BTM_SUCCESS;
  if (p[0] != 0) {
    BTM_TRACE_WARNING("BTM Warning: Set Event Filter Failed (HCI returned 0x%x)", p[0]);
    status = BTM_ERR_PROCESSING;
  }
  if (v.state == 0) {
    v.inqfilt_active = FALSE;
    tBTM_CMPL_CB* cb = v.p_inq_ver_cmpl_cb;
    if (cb) cb(&status);
    return;
  }
  if (status != BTM_SUCCESS) {
    btm_process_inq_complete(BTM_ERR_PROCESSING);
    v.state = 0;
    v.inqfilt_active = FALSE;
    v.inq_active = 0;
    return;
  }
  if (v.state == 2) {
    v.inqfilt_active = FALSE;
    v.state = 3;
    btm_initiate_inquiry();
  } else if (v.state == 1) {
    if (btm_set_inq_event_filter(v.inqparms.filter_cond_type, v.inqparms.filter_cond) !=
        BTM_CMD_STARTED) {
      v.inqfilt_active = FALSE;
      btm_process_inq_complete(BTM_ERR_PROCESSING);
    } else {
      v.state = 2;
    }
  }
}

void btm_process_inq_results(const UINT8* p, UINT8 inq_res_mode) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  if (!v.inq_active) return;
  UINT8 num_resp = *p++;
  bool periodic = v.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE;
  for (UINT8 r = 0; r < num_resp; r++) {
    if (v.inqparms.max_resps && v.inq_cmpl_info.num_resp >= v.inqparms.max_resps) return;
    BD_ADDR bda;
    for (int i = 0; i < 6; i++) bda[i] = p[5 - i];
    p += 6;
    UINT8 psrm = *p++, pspm = *p++, psm = 0;
    if (inq_res_mode == BTM_INQ_RESULT_STANDARD) psm = *p++;
    DEV_CLASS dc = {p[2], p[1], p[0]};
    p += 3;
    UINT16 clock_offset = le16(p);
    p += 2;
    INT8 rssi = 0;
    if (inq_res_mode != BTM_INQ_RESULT_STANDARD) rssi = (INT8)*p++;
    const UINT8* p_eir = inq_res_mode == BTM_INQ_RESULT_EXTENDED ? p : nullptr;

    tINQ_DB_ENT* ent = find_entry(bda);
    bool update = false;
    if (v.p_bd_db && !periodic && seen_in_this_inquiry(bda)) {
      if (!(rssi != 0 && v.inqparms.report_dup && ent && rssi > ent->inq_info.rssi)) continue;
      BTM_TRACE_DEBUG("update RSSI new:%d, old:%d", rssi, ent->inq_info.rssi);
      ent->inq_info.rssi = rssi;
      update = true;
    }
    if (v.p_inq_filter_cb && !v.p_inq_filter_cb(bda, dc)) continue;
    bool is_new = true;
    if (!ent) {
      ent = new_entry(bda);
    } else if (ent->inq_count == v.inq_counter) {
      is_new = false;
    }
    ent->inq_info.rssi = inq_res_mode == BTM_INQ_RESULT_STANDARD ? BTM_INQ_RSSI_NONE : rssi;
    if (is_new) {
      tBTM_INQ_INFO& info = ent->inq_info;
      info.page_scan_rep_mode = psrm;
      info.page_scan_per_mode = pspm;
      info.page_scan_mode = psm;
      memcpy(info.dev_class, dc, DEV_CLASS_LEN);
      info.clock_offset = clock_offset | 0x8000;
      ent->time_of_resp = GKI_get_tick_count();
      ent->inq_count = v.inq_counter;
      v.inq_cmpl_info.num_resp++;
      if (!periodic && v.inqparms.max_resps && v.inq_cmpl_info.num_resp == v.inqparms.max_resps) {
        btsnd_hcic_inq_cancel();
        btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
      }
      if (p_eir) {
        tBTM_INQ_RESULTS res{};
        btm_set_eir_uuid(p_eir, &res);
        memcpy(info.eir_uuid, res.eir_uuid, sizeof info.eir_uuid);
        info.eir_complete_list = res.eir_complete_list;
      }
      info.appl_knows_rem_name = FALSE;
    }
    if (is_new || update) {
      if (v.p_inq_results_cb) v.p_inq_results_cb(&ent->inq_info, is_new ? p_eir : nullptr);
      if (v.p_inq_change_cb) v.p_inq_change_cb(&ent->inq_info, TRUE);
    }
  }
}

void btm_sort_inq_result(void) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  UINT8 n = v.inq_cmpl_info.num_resp < BTM_INQ_DB_SIZE ? v.inq_cmpl_info.num_resp : BTM_INQ_DB_SIZE;
  tINQ_DB_ENT* tmp = (tINQ_DB_ENT*)GKI_getbuf(sizeof(tINQ_DB_ENT));
  if (!tmp) return;
  for (UINT8 i = 0; i < n; i++) {
    for (UINT8 j = (UINT8)(i + 1); j < n; j++) {
      if (v.inq_db[i].inq_info.rssi < v.inq_db[j].inq_info.rssi) {
        memcpy(tmp, &v.inq_db[i], sizeof *tmp);
        memcpy(&v.inq_db[i], &v.inq_db[j], sizeof *tmp);
        memcpy(&v.inq_db[j], tmp, sizeof *tmp);
      }
    }
  }
  GKI_freebuf(tmp);
}

void btm_process_inq_complete(UINT8 status) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  btm_acl_update_busy_level(BTM_BLI_INQ_DONE_EVT);
  if (!v.inq_active) return;
  v.inq_counter++;
  v.inq_cmpl_info.status = status ? BTM_ERR_PROCESSING : BTM_SUCCESS;
  if (v.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) return;
  v.state = 0;
  free_dup_db();
  if (status == 0 && (btm_cb.devcb.local_features[3] & 0x40)) btm_sort_inq_result();
  tBTM_CMPL_CB* cb = v.p_inq_cmpl_cb;
  v.p_inq_cmpl_cb = nullptr;
  v.p_inq_results_cb = nullptr;
  v.inq_active = 0;
  BTM_TRACE_DEBUG("BTM Inq Compl Callback: status 0x%02x, num results %d", v.inq_cmpl_info.status,
                  v.inq_cmpl_info.num_resp);
  if (cb) cb(&v.inq_cmpl_info);
}

void btm_inq_stop_on_ssp(void) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  if (!v.no_inc_ssp) return;
  if (v.state == 3) {
    if (v.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)
      BTM_CancelPeriodicInquiry();
    else if (v.inq_active & (BTM_GENERAL_INQUIRY_ACTIVE | BTM_LIMITED_INQUIRY_ACTIVE))
      btsnd_hcic_inq_cancel();
  }
  v.inq_active |= BTM_SSP_INQUIRY_ACTIVE;
}

void btm_inq_clear_ssp(void) {
  inq().inq_active &= ~BTM_SSP_INQUIRY_ACTIVE;
}

// ---- Inquiry database ----

void btm_clr_inq_db(const BD_ADDR p_bda) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  for (tINQ_DB_ENT& e : v.inq_db) {
    if (!e.in_use) continue;
    if (p_bda && memcmp(e.inq_info.remote_bd_addr, p_bda, BD_ADDR_LEN) != 0) continue;
    e.in_use = FALSE;
    if (v.p_inq_change_cb) v.p_inq_change_cb(&e.inq_info, FALSE);
  }
}

tBTM_INQ_INFO* BTM_InqDbRead(const BD_ADDR p_bda) {
  log_bda("BTM_InqDbRead: bd addr [%02x%02x%02x%02x%02x%02x]", p_bda);
  tINQ_DB_ENT* e = find_entry(p_bda);
  return e ? &e->inq_info : nullptr;
}

namespace {

tINQ_DB_ENT* entry_of(tBTM_INQ_INFO* p) {
  return (tINQ_DB_ENT*)((UINT8*)p - offsetof(tINQ_DB_ENT, inq_info));
}

tBTM_INQ_INFO* walk(tINQ_DB_ENT* from, bool latest_only) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  for (tINQ_DB_ENT* e = from; e < v.inq_db + BTM_INQ_DB_SIZE; e++) {
    if (!e->in_use) continue;
    if (latest_only && e->inq_count + 1 != v.inq_counter) continue;
    return &e->inq_info;
  }
  return nullptr;
}

}  // namespace

tBTM_INQ_INFO* BTM_InqDbFirst(void) {
  return walk(inq().inq_db, false);
}

tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur) {
  return p_cur ? walk(entry_of(p_cur) + 1, false) : nullptr;
}

tBTM_INQ_INFO* BTM_InqFirstResult(void) {
  return walk(inq().inq_db, true);
}

tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur) {
  return p_cur ? walk(entry_of(p_cur) + 1, true) : nullptr;
}

UINT16 BTM_ReadNumInqDbEntries(void) {
  UINT16 n = 0;
  for (const tINQ_DB_ENT& e : inq().inq_db) n += e.in_use;
  return n;
}

tBTM_STATUS BTM_ClearInqDb(const BD_ADDR p_bda) {
  if (inq_busy()) return BTM_BUSY;
  btm_clr_inq_db(p_bda);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_InquiryRegisterForChanges(tBTM_INQ_DB_CHANGE_CB* p_cb) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  if (p_cb && v.p_inq_change_cb) return BTM_BUSY;
  v.p_inq_change_cb = p_cb;
  return BTM_SUCCESS;
}

void BTM_SetInquiryFilterCallback(tBTM_INQ_FILTER_CB* p_callback) {
  inq().p_inq_filter_cb = p_callback;
}

// Entries are replaced, never aged.
void btm_inq_check_ageing(void) {}

// ---- Remote names ----

tBTM_STATUS BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
  log_bda("BTM_ReadRemoteDeviceName: bd addr [%02x%02x%02x%02x%02x%02x]", remote_bda);
  tINQ_DB_ENT* e = find_entry(remote_bda);
  return btm_initiate_rem_name(remote_bda, e ? &e->inq_info : nullptr, BTM_RMT_NAME_APPL,
                               BTM_EXT_RMT_NAME_TIMEOUT, p_cb);
}

tBTM_STATUS btm_initiate_rem_name(const BD_ADDR remote_bda, const tBTM_INQ_INFO* p_cur,
                                  UINT8 origin, UINT32 timeout, tBTM_CMPL_CB* p_cb) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (origin == BTM_RMT_NAME_SEC)
    return btsnd_hcic_rmt_name_req(remote_bda, 1, 0) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  if (origin != BTM_RMT_NAME_APPL) return BTM_ILLEGAL_VALUE;
  if (v.remname_active) return BTM_BUSY;
  v.p_remname_cmpl_cb = p_cb;
  memcpy(v.remname_bda, remote_bda, BD_ADDR_LEN);
  v.rmt_name_timer_ent.param = BTM_DEV_TLE_RMT_NAME;
  btu_start_timer(&v.rmt_name_timer_ent, BTU_TTYPE_BTM_RMT_NAME, timeout);
  BOOLEAN ok = p_cur ? btsnd_hcic_rmt_name_req(remote_bda, p_cur->page_scan_rep_mode,
                                               (UINT16)(p_cur->clock_offset | 0x8000))
                     : btsnd_hcic_rmt_name_req(remote_bda, 1, 0);
  if (!ok) {
    btu_stop_timer(&v.rmt_name_timer_ent);
    v.p_remname_cmpl_cb = nullptr;
    memset(v.remname_bda, 0, BD_ADDR_LEN);
    return BTM_NO_RESOURCES;
  }
  v.remname_active = TRUE;
  return BTM_CMD_STARTED;
}

tBTM_STATUS BTM_CancelRemoteDeviceName(void) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  BTM_TRACE_API("BTM_CancelRemoteDeviceName()");
  if (!v.remname_active) return BTM_WRONG_MODE;
  return btsnd_hcic_rmt_name_req_cancel(v.remname_bda) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

namespace {

void complete_rem_name(const UINT8* bdn, UINT16 len, UINT8 hci_status) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  btu_stop_timer(&v.rmt_name_timer_ent);
  v.remname_active = FALSE;
  tBTM_REMOTE_DEV_NAME rem{};
  if (hci_status == 0) {
    rem.status = BTM_SUCCESS;
    rem.length = len < BTM_MAX_LOC_BD_NAME_LEN ? len : BTM_MAX_LOC_BD_NAME_LEN;
    if (bdn) memcpy(rem.remote_bd_name, bdn, rem.length);
  } else {
    rem.status = BTM_BAD_VALUE_RET;
  }
  tBTM_CMPL_CB* cb = v.p_remname_cmpl_cb;
  v.p_remname_cmpl_cb = nullptr;
  memset(v.remname_bda, 0, BD_ADDR_LEN);
  if (cb) cb(&rem);
}

}  // namespace

void btm_process_remote_name(const UINT8* bda, const UINT8* bdn, UINT16 evt_len, UINT8 hci_status) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  if (!bda) {
    BTM_TRACE_ERROR("btm_process_remote_name() got NULL BDA");
    return;
  }
  BTM_TRACE_EVENT("BDA %02x:%02x:%02x:%02x:%02x:%02x", bda[0], bda[1], bda[2], bda[3], bda[4],
                  bda[5]);
  const UINT8* r = v.remname_bda;
  BTM_TRACE_EVENT("Inquire BDA %02x:%02x:%02x:%02x:%02x:%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
  if (!v.remname_active || memcmp(bda, v.remname_bda, BD_ADDR_LEN) != 0) return;
  // Names stop at their first zero byte inside the event.
  UINT16 len = 0;
  if (bdn)
    while (len < evt_len && len < BTM_MAX_LOC_BD_NAME_LEN && bdn[len]) len++;
  complete_rem_name(bdn, len, hci_status);
}

void btm_inq_rmt_name_failed(void) {
  tBTM_INQUIRY_VAR_ST& v = inq();
  BTM_TRACE_ERROR("btm_inq_rmt_name_failed()  remname_active=%d", v.remname_active);
  if (v.remname_active) complete_rem_name(nullptr, 0, 0x1F);
  btm_sec_rmt_name_request_complete(nullptr, nullptr, 0x1F);
}

// ---- What the discovery over SDP reads of the database (see btm_sdp_wrap.h) ----

const void* btm_disc_inq_first(void) {
  return BTM_InqDbFirst();
}

const void* btm_disc_inq_next(const void* p_ent) {
  return BTM_InqDbNext((tBTM_INQ_INFO*)p_ent);
}

const void* btm_disc_inq_read(const UINT8* bd_addr) {
  return BTM_InqDbRead(bd_addr);
}

const UINT8* btm_disc_inq_addr(const void* p_ent) {
  return ((const tBTM_INQ_INFO*)p_ent)->remote_bd_addr;
}

UINT8 btm_disc_inq_has_service(const void* p_ent, UINT16 uuid16) {
  const tBTM_INQ_INFO* p = (const tBTM_INQ_INFO*)p_ent;
  tBTM_INQ_RESULTS res{};
  memcpy(res.eir_uuid, p->eir_uuid, sizeof res.eir_uuid);
  res.eir_complete_list = p->eir_complete_list;
  return BTM_HasInquiryEirService(&res, uuid16);
}

// Page parameters for a connection to a peer: from its inquiry database
// entry, else repetition mode R1 and the clock offset its security record
// knows; false when neither knows the peer.
BOOLEAN btm_get_page_params(const BD_ADDR bda, UINT8* p_psrm, UINT8* p_psm, UINT16* p_clk_off) {
  if (tINQ_DB_ENT* e = find_entry(bda)) {
    *p_psrm = e->inq_info.page_scan_rep_mode;
    *p_psm = e->inq_info.page_scan_mode;
    *p_clk_off = e->inq_info.clock_offset;
    return TRUE;
  }
  *p_psrm = 1;
  *p_psm = 0;
  tBTM_DEVICE_RECORD* rec = btm_find_dev(bda);
  *p_clk_off = rec ? rec->clock_offset : 0;
  return rec != nullptr;
}
