// Controller bring-up after a reset: the step sequence, its timer and
// retries, and the local information queries.
#include <stdarg.h>
#include <string.h>

#include "uipc_api.h"
#include "btm_int.h"
#include "btm_neighbours.h"
#include "hcimsgs.h"
#include "plat_log.h"

namespace {

const DEV_CLASS kDefaultClass = {0x00, 0x1F, 0x00};

// What a person watching the daemon's log sees of the bring-up.
void srv_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void srv_info(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_INFO, "KST-SERVER", fmt, ap);
  va_end(ap);
}

void send_reset(void) {
  srv_info("Resetting the controller");
  btm_cb.devcb.retry_count = BTM_DEV_RETRIES;
  btm_cb.devcb.state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
  btu_hcif_flush_cmd_queue();
  btu_start_timer(&btm_cb.devcb.reset_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_RESET_TIMEOUT);
  btsnd_hcic_reset(0);  // also drops queued pages and the disconnecting flag
}

void send_buf_size(void) {
  btsnd_hcic_read_buffer_size();
}

void send_version(void) {
  btsnd_hcic_read_local_ver(0);
  btsnd_hcic_read_bd_addr();
}

void send_features(void) {
  BTM_VendorSpecificCommand(HCI_VSC_READ_VLTN_FEATURES, 0, nullptr, btm_vsc_vltn_features_complete);
  btsnd_hcic_read_local_features();
}

void get_local_version(void) {
  btm_dev_step_attempt(send_version);
  btm_pm_reset();
}

void restart_step_timer(void) {
  btu_start_timer(&btm_cb.devcb.reset_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_REPLY_TIMEOUT);
}

// Callbacks of pending local requests, each cleared before it is called.
void complete_pending_requests(void) {
  tBTM_DEVCB& d = btm_cb.devcb;
  if (tBTM_NAME_CMPL_CB* cb = d.p_rln_cmpl_cb) {
    d.p_rln_cmpl_cb = nullptr;
    cb(nullptr);
  }
  UINT8 status = BTM_DEV_RESET;
  if (tBTM_CMPL_CB* cb = d.p_rlinkp_cmpl_cb) {
    d.p_rlinkp_cmpl_cb = nullptr;
    cb(&status);
  }
  if (tBTM_CMPL_CB* cb = d.p_rssi_cmpl_cb) {
    d.p_rssi_cmpl_cb = nullptr;
    cb(&status);
  }
}

bool bit(const UINT8* f, int byte, int b) {
  return (f[byte] >> b) & 1;
}

}  // namespace

void btm_dev_step_attempt(void (*send)(void)) {
  tBTM_DEVCB& d = btm_cb.devcb;
  UINT8 left = d.retry_count--;
  if (left <= 1) {
    send_reset();  // attempts spent: start over
    return;
  }
  restart_step_timer();
  send();
}

void btm_dev_init(void) {
  tBTM_DEVCB& d = btm_cb.devcb;
  memset(btm_cb.local_name, 0, sizeof btm_cb.local_name);
  btm_cb.last_afh_first = btm_cb.last_afh_last = BTM_AFH_NONE;
  d.supported_pkt_types = BTM_DEFAULT_ACL_PKT_TYPES;
  d.btm_sco_pkt_types = BTM_DEFAULT_SCO_PKT_TYPES;
  d.reset_timer.param = BTM_DEV_TLE_RESET;
  d.rln_timer.param = BTM_DEV_TLE_NAME;
  d.rlinkp_timer.param = BTM_DEV_TLE_LNK_POLICY;
  BTM_TRACE_EVENT("BTM_AUTOMATIC_HCI_RESET is FALSE, so skip btm reset for now");
}

UINT8 BTM_DeviceReset(tBTM_CMPL_CB* p_cb) {
  tBTM_DEVCB& d = btm_cb.devcb;
  if (d.p_reset_cmpl_cb && d.p_reset_cmpl_cb != p_cb) {
    if (p_cb) {
      UINT8 status = BTM_ILLEGAL_VALUE;
      p_cb(&status);
    }
    return BTM_BUSY;
  }
  btm_acl_device_down();
  btm_inq_db_reset();
  btm_discovery_db_reset();
  complete_pending_requests();
  btm_sec_device_down();
  d.p_reset_cmpl_cb = p_cb;
  send_reset();
  return BTM_CMD_STARTED;
}

UINT8 btm_get_device_state(void) {
  return btm_cb.devcb.state;
}

BOOLEAN BTM_IsDeviceUp(void) {
  return btm_cb.devcb.state == BTM_DEV_STATE_READY;
}

void btm_reset_complete(void) {
  BTM_TRACE_EVENT("btm_reset_complete");
  if (btm_cb.devcb.state != BTM_DEV_STATE_WAIT_RESET_CMPLT) return;
  srv_info("Controller reset complete");
  btm_acl_device_down();
  btm_sec_reset_dev_states();
  btm_set_scan_defaults();
  btu_stop_timer(&btm_cb.devcb.reset_timer);
  qre_main_post_reset_init();
}

void BTM_ContinueReset(void) {
  tBTM_DEVCB& d = btm_cb.devcb;
  d.retry_count = BTM_DEV_RETRIES;
  d.state = BTM_DEV_STATE_WAIT_AFTER_RESET;
  btm_dev_step_attempt(send_buf_size);
  BTM_SetDeviceClass(kDefaultClass);
  if (btm_cb.local_name[0]) BTM_SetLocalDeviceName(btm_cb.local_name);
  BTM_SetPinType(btm_cb.pin_type, btm_cb.pin_code, btm_cb.pin_code_len);
  BTM_RegisterForVSEvents(btm_gps_vse_cback, TRUE);
  UIPC_Open(UIPC_CH_ID_GPS, btu_uipc_rx_cback);
}

void btm_read_hci_buf_size_complete(const UINT8* p, UINT16 evt_len) {
  if (evt_len >= 8 && p[0] == 0) {
    UINT16 acl_len = le16(p + 1);
    UINT16 acl_num = le16(p + 4);
    btu_cb.hcit_acl_data_size = acl_len;
    __atomic_store_n(&btu_cb.hcit_acl_pkt_size, (UINT16)(acl_len + 4), __ATOMIC_RELAXED);
    l2c_link_processs_num_bufs(acl_num);
    srv_info("Controller buffers: %u ACL packets of %u bytes", acl_num, acl_len);
    btsnd_hcic_set_host_buf_size(BTM_HOST_ACL_LEN, BTM_HOST_SCO_LEN, BTM_HOST_ACL_NUM,
                                 BTM_HOST_SCO_NUM);
  }
  btm_cb.devcb.retry_count = BTM_DEV_RETRIES;
  btm_cb.devcb.state = BTM_DEV_STATE_3;
  get_local_version();
}

void btm_read_local_addr_complete(const UINT8* p, UINT16 evt_len) {
  if (evt_len < 7 || p[0] != 0) return;
  UINT8* a = btm_cb.devcb.local_addr;
  for (int i = 0; i < BD_ADDR_LEN; i++) a[i] = p[6 - i];
  srv_info("Controller address: %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

void btm_read_local_version_complete(const UINT8* p, UINT16 evt_len) {
  if (evt_len >= 9 && p[0] == 0) {
    tBTM_VERSION_INFO& v = btm_cb.devcb.local_version;
    v.hci_version = p[1];
    v.hci_revision = le16(p + 2);
    v.lmp_version = p[4];
    v.manufacturer = le16(p + 5);
    v.lmp_subversion = le16(p + 7);
    srv_info("Controller version: HCI %u rev 0x%04x, LMP %u subversion 0x%04x, manufacturer %u",
             v.hci_version, v.hci_revision, v.lmp_version, v.lmp_subversion, v.manufacturer);
  }
  btm_cb.devcb.retry_count = BTM_DEV_RETRIES;
  btm_cb.devcb.state = BTM_DEV_STATE_4;
  btm_dev_step_attempt(send_features);
}

void btm_vsc_vltn_features_complete(tBTM_VSC_CMPL* p) {
  UINT8* f = btm_cb.devcb.vltn_features;
  if (p->opcode == HCI_VSC_READ_VLTN_FEATURES && p->param_len != 0 && p->p_param_buf[0] == 0) {
    BTM_TRACE_EVENT(
        "btm_vsc_vltn_features_complete before %02x %02x %02x %02x - %02x %02x %02x %02x", f[0],
        f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    // Short answers keep the old bytes beyond what arrived.
    UINT16 n = (UINT16)(p->param_len - 1 < 8 ? p->param_len - 1 : 8);
    memcpy(f, p->p_param_buf + 1, n);
    BTM_TRACE_EVENT(
        "btm_vsc_vltn_features_complete after %02x %02x %02x %02x - %02x %02x %02x %02x", f[0],
        f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
  }
  restart_step_timer();
  BTM_VendorSpecificCommand(HCI_VSC_READ_SCO_PCM_PARAM, 0, nullptr, btm_vsc_sco_pcm_param_complete);
}

void btm_vsc_sco_pcm_param_complete(tBTM_VSC_CMPL* p) {
  btu_stop_timer(&btm_cb.devcb.reset_timer);
  const UINT8* b = p->p_param_buf;
  if (p->opcode == HCI_VSC_READ_SCO_PCM_PARAM && p->param_len >= 6 && b[0] == 0) {
    memcpy(btm_cb.sco_pcm_param, b + 2, 4);
    BTM_TRACE_EVENT("btm_vsc_sco_pcm_param_complete x%02x%02x%02x%02x%02x ", b[1], b[2], b[3], b[4],
                    b[5]);
  } else {
    BTM_TRACE_ERROR("Error reading SCO PCM param");
  }
  restart_step_timer();
  BTM_VendorSpecificCommand(HCI_VSC_READ_CFG_VER_INFO, 0, nullptr, btm_vsc_cfg_ver_info_complete);
}

void btm_vsc_cfg_ver_info_complete(tBTM_VSC_CMPL* p) {
  if (p->opcode == HCI_VSC_READ_CFG_VER_INFO && p->param_len >= 2 && p->p_param_buf[0] == 0) {
    if (p->p_param_buf[1] == '-') btm_cb.btm_inq_vars.no_inc_ssp = TRUE;
    BTM_TRACE_EVENT("btm_vsc_cfg_ver_info_complete 0x%02x no_inc_ssp:%d", p->p_param_buf[1],
                    btm_cb.btm_inq_vars.no_inc_ssp);
  } else {
    BTM_TRACE_ERROR("Error reading VERBOSE_CFG_VER_INFO");
  }
  BTM_TRACE_DEBUG("no_inc_ssp=%d", btm_cb.btm_inq_vars.no_inc_ssp);
}

void btm_read_local_features_complete(const UINT8* p, UINT16 evt_len) {
  tBTM_DEVCB& d = btm_cb.devcb;
  tBTM_CMPL_CB* p_cb = d.p_reset_cmpl_cb;
  d.p_reset_cmpl_cb = nullptr;
  // A failed or short answer is asked again when the step timer expires.
  if (evt_len < 9 || p[0] != 0) return;

  btu_stop_timer(&d.reset_timer);
  d.state = BTM_DEV_STATE_READY;
  memcpy(d.local_features, p + 1, 8);
  const UINT8* f = d.local_features;

  UINT16 acl = 0x0018;
  if (bit(f, 0, 0)) acl = 0x0C18;
  if (bit(f, 0, 1)) acl |= 0xC000;
  if (d.local_version.hci_version > 2) {
    bool edr2 = bit(f, 3, 1), edr3 = bit(f, 3, 2);
    if (!edr2) acl |= 0x1102;
    if (!edr3) acl |= 0x2204;
    if (edr2 || edr3) {
      if (!bit(f, 4, 7)) acl |= 0x0300;
      if (!bit(f, 5, 0)) acl |= 0x3000;
    }
  }
  d.supported_pkt_types = acl;
  BTM_TRACE_DEBUG("Local supported ACL packet types: 0x%04x", acl);

  UINT16 sco = 0;
  btm_cb.esco_supported = FALSE;
  if (bit(f, 1, 3)) {
    sco = 0x0001;
    if (bit(f, 1, 4)) sco |= 0x0002;
  }
  if (bit(f, 1, 5)) sco |= 0x0004;
  if (bit(f, 3, 7)) sco |= 0x0008;
  if (bit(f, 4, 0)) sco |= 0x0010;
  if (bit(f, 4, 1)) sco |= 0x0020;
  if (sco & 0x0038) {
    btm_cb.esco_supported = TRUE;
    if (!bit(f, 5, 5)) {
      sco |= 0x0140;
    } else if (!bit(f, 5, 7)) {
      sco |= 0x0100;
    }
    if (!bit(f, 5, 6)) {
      sco |= 0x0280;
    } else if (!bit(f, 5, 7)) {
      sco |= 0x0200;
    }
  }
  d.btm_sco_pkt_types = sco;
  BTM_TRACE_DEBUG("Local supported SCO packet types: 0x%04x", sco);

  UINT16 pol = btm_cb.btm_def_link_policy & (UINT16)~0x000F;
  if (bit(f, 0, 5)) pol |= 0x0001;
  if (bit(f, 0, 6)) pol |= 0x0002;
  if (bit(f, 0, 7)) pol |= 0x0004;
  if (bit(f, 1, 0)) pol |= 0x0008;
  btm_cb.btm_def_link_policy = pol;  // applied to each new link

  btm_sec_dev_reset();

  if (btm_cb.last_afh_last != BTM_AFH_NONE) {
    UINT8 first = btm_cb.last_afh_first, last = btm_cb.last_afh_last;
    btm_cb.last_afh_first = btm_cb.last_afh_last = BTM_AFH_NONE;
    BTM_SetAfhChannels(first, last);
  }

  if (bit(f, 3, 6))
    BTM_SetInquiryMode(bit(f, 6, 0) ? BTM_INQ_RESULT_EXTENDED : BTM_INQ_RESULT_WITH_RSSI);

  l2cu_set_non_flushable_pbf(FALSE);
  BTM_SetPageScanType(BTM_SCAN_TYPE_INTERLACED);
  BTM_SetInquiryScanType(BTM_SCAN_TYPE_INTERLACED);

  srv_info("Controller bring-up done: device up (ACL packet types 0x%04x, SCO 0x%04x)", acl, sco);
  btm_report_device_status(BTM_DEV_STATUS_UP);
  if (p_cb) p_cb(nullptr);
}

void btm_dev_timeout(TIMER_LIST_ENT* p_tle) {
  tBTM_DEVCB& d = btm_cb.devcb;
  if (p_tle->param == BTM_DEV_TLE_RESET) {
    BTM_TRACE_WARNING("btm_dev_timeout( timeout_reason: x%x )::devcb.state: %d",
                      (unsigned)p_tle->param, d.state);
    switch (d.state) {
      case BTM_DEV_STATE_WAIT_RESET_CMPLT:
        send_reset();  // repeated every 4 seconds without limit
        break;
      case BTM_DEV_STATE_WAIT_AFTER_RESET:
        btm_dev_step_attempt(send_buf_size);
        break;
      case BTM_DEV_STATE_3:
        get_local_version();
        break;
      case BTM_DEV_STATE_4:
        btm_dev_step_attempt(send_features);
        break;
      default:
        break;
    }
  } else if (p_tle->param == BTM_DEV_TLE_NAME) {
    if (tBTM_NAME_CMPL_CB* cb = d.p_rln_cmpl_cb) {
      d.p_rln_cmpl_cb = nullptr;
      cb(nullptr);
    }
  }
}

tBTM_DEV_STATUS_CB* BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB* p_cb) {
  tBTM_DEV_STATUS_CB* old = btm_cb.devcb.p_dev_status_cb;
  btm_cb.devcb.p_dev_status_cb = p_cb;
  return old;
}

void btm_report_device_status(UINT8 status) {
  if (btm_cb.devcb.p_dev_status_cb) btm_cb.devcb.p_dev_status_cb(status);
}

void btm_dev_absent(void) {
  btm_cb.devcb.state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
  btm_inq_db_reset();
  btm_discovery_db_reset();
  complete_pending_requests();
  btm_report_device_status(BTM_DEV_STATUS_DOWN);
  btu_stop_timer(&btm_cb.devcb.reset_timer);
}

// ---- Local information ----

void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) {
  memcpy(bd_addr, btm_cb.devcb.local_addr, BD_ADDR_LEN);
}

tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb) {
  if (p_cb) p_cb(btm_cb.devcb.local_addr);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_ReadLocalVersion(tBTM_VERSION_INFO* p_vers) {
  if (btm_cb.devcb.state < BTM_DEV_STATE_4) return BTM_DEV_RESET;
  *p_vers = btm_cb.devcb.local_version;
  return BTM_SUCCESS;
}

UINT8* BTM_ReadLocalFeatures(void) {
  return btm_cb.devcb.local_features;
}

UINT8* BTM_ReadVltnFeatures(void) {
  return btm_cb.devcb.vltn_features;
}

UINT8* BTM_ReadDeviceClass(void) {
  return btm_cb.devcb.dev_class;
}

tBTM_STATUS BTM_ReadLocalDeviceName(char** p_name) {
  *p_name = btm_cb.local_name;
  return BTM_SUCCESS;
}

UINT8 btm_get_hci_version(void) {
  return btm_cb.devcb.local_version.hci_version;
}

UINT8 btm_get_voice_coding_support(void) {
  const UINT8* f = btm_cb.devcb.local_features;
  UINT8 code = 0;
  if (bit(f, 2, 0)) code |= 0x01;  // CVSD
  if (bit(f, 1, 7)) code |= 0x02;  // A-law
  if (bit(f, 1, 6)) code |= 0x04;  // u-law
  return code;
}
