// Do-nothing forms of the entry points of layers not built yet (see
// hci_ext.h). Each is weak: the real layer's definition replaces it.
// Buffers handed over are freed, so nothing leaks while a layer is absent.
#include <stdarg.h>

#include "hci_ext.h"
#include "hci_int.h"

#define WEAK __attribute__((weak))

#include "hcimsgs.h"
#include "plat_log.h"

// ---- The bring-up the stack task runs while no device manager exists ----

namespace {
UINT8 default_dev_state;  // 0 until the first reset completes

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_INFO, "KST-SERVER", fmt, ap);
  va_end(ap);
}
}  // namespace

WEAK UINT8 BTM_DeviceReset(tBTM_CMPL_CB*) {
  default_dev_state = 0;
  btu_hcif_flush_cmd_queue();
  log_line("Resetting the controller");
  return btsnd_hcic_reset(0) ? 1 : 3;
}

WEAK UINT8 btm_get_device_state(void) {
  return default_dev_state;
}

WEAK void btm_reset_complete(void) {
  default_dev_state = 1;
  log_line("Controller reset complete");
  btsnd_hcic_read_local_ver(0);
  btsnd_hcic_read_bd_addr();
  btsnd_hcic_read_buffer_size();
}

WEAK void btm_read_local_version_complete(const UINT8* p, UINT16 len) {
  if (len < 9 || p[0] != 0) return;
  log_line("Controller version: HCI %u rev 0x%04x, LMP %u subversion 0x%04x, manufacturer %u", p[1],
           p[2] | p[3] << 8, p[4], p[7] | p[8] << 8, p[5] | p[6] << 8);
}

WEAK void btm_read_local_addr_complete(const UINT8* p, UINT16 len) {
  if (len < 7 || p[0] != 0) return;
  log_line("Controller address: %02X:%02X:%02X:%02X:%02X:%02X", p[6], p[5], p[4], p[3], p[2], p[1]);
}

WEAK void btm_read_hci_buf_size_complete(const UINT8* p, UINT16 len) {
  if (len < 8 || p[0] != 0) return;
  UINT16 acl = (UINT16)(p[1] | p[2] << 8);
  if (acl == 0) return;
  btu_cb.hcit_acl_data_size = acl;
  btu_cb.hcit_acl_pkt_size = (UINT16)(acl + 4);
  log_line("Controller buffers: %u ACL packets of %u bytes", p[4] | p[5] << 8, acl);
}

// ---- Layers not built yet ----

WEAK BOOLEAN HCIUTIL_UpdateBaudRate(UINT8, UINT32, tHCISU_CBACK*) {
  return FALSE;
}
WEAK void hcisu_amp_send(UINT8, BT_HDR* p_msg) {
  GKI_freebuf(p_msg);
}
WEAK BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_buf) {
  return p_buf;
}
WEAK BOOLEAN l2cap_link_chk_pkt_end(void) {
  return TRUE;
}
WEAK void l2c_rcv_acl_data(BT_HDR* p_msg) {
  GKI_freebuf(p_msg);
}
WEAK void l2c_link_segments_xmitted(BT_HDR* p_msg) {
  GKI_freebuf(p_msg);
}
WEAK void l2c_process_timeout(TIMER_LIST_ENT*) {}
WEAK UINT16 l2c_link_free_acl_bufs(void) {
  return 0;
}
WEAK UINT16 l2c_link_total_acl_bufs(void) {
  return 0;
}
WEAK UINT8 l2c_link_pkts_rcvd(UINT16*, UINT16*) {
  return 0;
}
WEAK void btm_report_device_status(UINT8) {}
WEAK void btm_dev_timeout(TIMER_LIST_ENT*) {}
WEAK void btm_discovery_timeout(void) {}
WEAK void btm_amp_timeout(TIMER_LIST_ENT*) {}
WEAK UINT8 btm_get_amp_ctrl_state(void) {
  return 0;
}
WEAK void sdp_conn_timeout(void*) {}
WEAK void rfcomm_process_timeout(TIMER_LIST_ENT*) {}
WEAK BOOLEAN BTM_IsDeviceUp(void) {
  return default_dev_state != 0;
}
WEAK void l2c_link_hci_conn_comp(UINT8, UINT16, const UINT8*) {}
WEAK BOOLEAN l2c_link_hci_disc_comp(UINT16, UINT8) {
  return FALSE;
}
WEAK void l2c_link_role_changed(const UINT8*, UINT8, UINT8) {}
WEAK void l2c_link_process_num_completed_pkts(const UINT8*) {}
WEAK void btm_return_link_keys_evt(const UINT8*) {}
WEAK void l2c_pin_code_request(const UINT8*) {}
WEAK void l2c_link_hci_qos_violation(UINT16) {}
WEAK void btm_vendor_specific_evt(const UINT8*, UINT8) {}
WEAK void btm_amp_vendor_specific_evt(const UINT8*, UINT8) {}
WEAK void btm_amp_physical_link_complete_evt(const UINT8*, UINT8) {}
WEAK void btm_amp_chan_selected_evt(const UINT8*, UINT8) {}
WEAK void btm_amp_disconnect_physical_link_complete_evt(const UINT8*, UINT8) {}
WEAK void btm_amp_logical_link_complete_evt(const UINT8*, UINT8) {}
WEAK void btm_amp_disconnect_logical_link_complete_evt(const UINT8*, UINT8) {}
WEAK void btm_amp_flow_spec_modify_complete_evt(const UINT8*, UINT8) {}
WEAK void l2c_amp_process_num_compl_data_blocks_evt(UINT8, const UINT8*, UINT16) {}
WEAK void btm_amp_logical_link_cancel_done(UINT8, const UINT8*) {}
WEAK void btm_amp_reset_compl(UINT8, UINT8) {}
WEAK void btm_read_stored_link_key_complete(const UINT8*) {}
WEAK void btm_write_stored_link_key_complete(const UINT8*) {}
WEAK void btm_delete_stored_link_key_complete(const UINT8*) {}
WEAK void btm_read_local_name_complete(const UINT8*, UINT16) {}
WEAK void btm_read_linq_tx_power_complete(const UINT8*) {}
WEAK void l2c_amp_process_write_fc_mode_complete(UINT8, const UINT8*) {}
WEAK void btm_read_local_features_complete(const UINT8*, UINT16) {}
WEAK void l2c_amp_process_read_data_block_size_complete(UINT8, const UINT8*) {}
WEAK void btm_amp_read_local_amp_info_done(UINT8, const UINT8*) {}
WEAK void btm_amp_read_local_amp_assoc_done(UINT8, const UINT8*, UINT16) {}
WEAK void btm_amp_write_rem_assoc_done(UINT8, const UINT8*) {}
WEAK void btm_vsc_complete(const UINT8*, UINT16, UINT16, tBTM_VSC_CMPL_CB*) {}
WEAK void btm_amp_create_phys_link_status_done(UINT8, UINT8) {}
WEAK void btm_amp_accept_phys_link_status_done(UINT8, UINT8) {}
WEAK void btm_amp_disconnect_physical_link_status_done(UINT8, UINT8) {}
WEAK void btm_amp_create_logical_link_status_done(UINT8, UINT8) {}
WEAK void btm_amp_accept_logical_link_status_done(UINT8, UINT8) {}
WEAK void btm_amp_disconnect_logical_link_status_done(UINT8, UINT8) {}
WEAK void btm_amp_modify_logical_link_flow_spec_status_done(UINT8, UINT8) {}
