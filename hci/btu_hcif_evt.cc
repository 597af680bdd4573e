// Dispatch of HCI events and of command completions to their handlers.
// Every event's fixed part, and every count inside it, is checked against
// the parameter length first; a malformed event is dropped with a warning.
#include <string.h>

#include "hci_ext.h"
#include "hci_int.h"

namespace {

// Turns an HCI-order field (least significant byte first) into stack order.
void rev(UINT8* dst, const UINT8* src, int n) {
  for (int i = 0; i < n; i++) dst[i] = src[n - 1 - i];
}

struct EvtLen {
  UINT8 code;
  UINT8 min_len;
  UINT8 per_item;  // bytes per record after a count at parameter 0 (0: none)
  UINT8 count_at;  // offset of the count
  UINT8 items_at;  // offset of the first record
};

// Minimum parameter lengths of the events this stack handles.
constexpr EvtLen kEvtLen[] = {
    {0x01, 1, 0, 0, 0},  {0x02, 1, 14, 0, 1}, {0x03, 11, 0, 0, 0}, {0x04, 10, 0, 0, 0},
    {0x05, 4, 0, 0, 0},  {0x06, 3, 0, 0, 0},  {0x07, 7, 0, 0, 0},  {0x08, 4, 0, 0, 0},
    {0x09, 3, 0, 0, 0},  {0x0A, 4, 0, 0, 0},  {0x0B, 11, 0, 0, 0}, {0x0C, 8, 0, 0, 0},
    {0x0D, 21, 0, 0, 0}, {0x0E, 3, 0, 0, 0},  {0x0F, 4, 0, 0, 0},  {0x10, 1, 0, 0, 0},
    {0x12, 8, 0, 0, 0},  {0x13, 1, 4, 0, 1},  {0x14, 6, 0, 0, 0},  {0x15, 1, 22, 0, 1},
    {0x16, 6, 0, 0, 0},  {0x17, 6, 0, 0, 0},  {0x18, 23, 0, 0, 0}, {0x1C, 5, 0, 0, 0},
    {0x1E, 2, 0, 0, 0},  {0x22, 1, 14, 0, 1}, {0x23, 13, 0, 0, 0}, {0x2C, 17, 0, 0, 0},
    {0x2D, 9, 0, 0, 0},  {0x2E, 11, 0, 0, 0}, {0x2F, 15, 0, 0, 0}, {0x31, 6, 0, 0, 0},
    {0x32, 9, 0, 0, 0},  {0x33, 10, 0, 0, 0}, {0x34, 6, 0, 0, 0},  {0x35, 6, 0, 0, 0},
    {0x36, 7, 0, 0, 0},  {0x38, 4, 0, 0, 0},  {0x3B, 10, 0, 0, 0}, {0x3C, 7, 0, 0, 0},
    {0x3D, 14, 0, 0, 0}, {0x40, 2, 0, 0, 0},  {0x41, 1, 0, 0, 0},  {0x42, 3, 0, 0, 0},
    {0x45, 5, 0, 0, 0},  {0x46, 4, 0, 0, 0},  {0x47, 3, 0, 0, 0},  {0x48, 3, 6, 2, 3},
};

bool event_ok(UINT8 code, const UINT8* p, UINT16 len) {
  for (const EvtLen& e : kEvtLen) {
    if (e.code != code) continue;
    if (len < e.min_len) return false;
    if (e.per_item) {
      if (len < e.items_at + (UINT32)p[e.count_at] * e.per_item) return false;
    }
    return true;
  }
  return true;  // events without a fixed part (vendor) or ignored ones
}

// Remote name: status, address, then up to 248 name bytes.
void rmt_name_evt(const UINT8* p, UINT16 len) {
  BD_ADDR bda;
  rev(bda, p + 1, 6);
  UINT16 name_len = len > 7 ? (UINT16)(len - 7) : 0;
  if (name_len > 248) name_len = 248;
  // Security reads the whole 248-byte field: a short event's name is
  // padded with zeros so no reader goes past the packet.
  UINT8 name[249] = {0};
  memcpy(name, p + 7, name_len);
  btm_process_remote_name(bda, name, name_len, p[0]);
  btm_sec_rmt_name_request_complete(bda, name, p[0]);
}

}  // namespace

void btu_hcif_process_event(UINT8 id, BT_HDR* p_msg) {
  if (p_msg->len < 2) {
    HCI_TRACE_WARNING("btu_hcif_process_event: short event (%d bytes) dropped", p_msg->len);
    return;
  }
  const UINT8* pkt = (const UINT8*)(p_msg + 1) + p_msg->offset;
  UINT8 code = pkt[0];
  UINT16 len = pkt[1];
  const UINT8* p = pkt + 2;
  if ((UINT32)len + 2 > p_msg->len || !event_ok(code, p, len)) {
    HCI_TRACE_WARNING("btu_hcif_process_event: malformed event 0x%02x (%d bytes) dropped", code,
                      len);
    return;
  }
  if (id != 0) {
    HCI_TRACE_DEBUG("AMP HCI(id=%d) event = 0x%02x)", id, code);
    switch (code) {
      case 0x40:
        btm_amp_physical_link_complete_evt(p, id);
        return;
      case 0x41:
        btm_amp_chan_selected_evt(p, id);
        return;
      case 0x42:
        btm_amp_disconnect_physical_link_complete_evt(p, id);
        return;
      case 0x45:
        btm_amp_logical_link_complete_evt(p, id);
        return;
      case 0x46:
        btm_amp_disconnect_logical_link_complete_evt(p, id);
        return;
      case 0x47:
        btm_amp_flow_spec_modify_complete_evt(p, id);
        return;
      case 0x48:
        l2c_amp_process_num_compl_data_blocks_evt(id, p, len);
        return;
      default:
        break;
    }
  }
  BD_ADDR bda;
  DEV_CLASS dc;
  switch (code) {
    case 0x01:
      btm_process_inq_complete(p[0]);
      break;
    case 0x02:
      btm_process_inq_results(p, 0);
      break;
    case 0x03: {
      UINT16 handle = hci_le16(p + 1) & 0x0FFF;
      rev(bda, p + 3, 6);
      if (p[9] == 1) {
        btm_sec_connected(bda, handle, p[0], p[10]);
        l2c_link_hci_conn_comp(p[0], handle, bda);
      } else {
        btm_sco_connected(p[0], bda, handle, nullptr);
      }
      break;
    }
    case 0x04:
      rev(bda, p, 6);
      rev(dc, p + 6, 3);
      if (p[9] == 1)
        btm_sec_conn_req(bda, dc);
      else
        btm_sco_conn_req(bda, dc, p[9]);
      break;
    case 0x05: {
      UINT16 handle = hci_le16(p + 1) & 0x0FFF;
      if (!l2c_link_hci_disc_comp(handle, p[3])) btm_sco_removed(handle, p[3]);
      btm_sec_disconnected(handle, p[3]);
      break;
    }
    case 0x06:
      btm_sec_auth_complete(hci_le16(p + 1) & 0x0FFF, p[0]);
      break;
    case 0x07:
      rmt_name_evt(p, len);
      break;
    case 0x08: {
      UINT16 h = hci_le16(p + 1) & 0x0FFF;
      btm_acl_encrypt_change(h, p[0], p[3]);
      btm_sec_encrypt_change(h, p[0], p[3]);
      break;
    }
    case 0x09:
      btm_acl_link_key_change(hci_le16(p + 1) & 0x0FFF, p[0]);
      break;
    case 0x0A:
      btm_sec_mkey_comp_event(hci_le16(p + 1) & 0x0FFF, p[0], p[3]);
      break;
    case 0x0B:
      btm_read_remote_features_complete(p);
      break;
    case 0x0C:
      btm_read_remote_version_complete(p);
      break;
    case 0x0D:
      btm_qos_setup_complete(p[0], hci_le16(p + 1) & 0x0FFF, p + 3);
      break;
    case 0x0E:
      btu_hcif_command_complete_evt(id, p, len);
      break;
    case 0x0F:
      btu_hcif_command_status_evt(id, p, len);
      break;
    case 0x10:
      HCI_TRACE_ERROR("Ctlr H/w error event");
      btm_report_device_status(1);
      if (BTM_IsDeviceUp()) BTM_DeviceReset(nullptr);
      break;
    case 0x12:
      rev(bda, p + 1, 6);
      l2c_link_role_changed(bda, p[7], p[0]);
      btm_acl_role_changed(p[0], bda, p[7]);
      break;
    case 0x13:
      l2c_link_process_num_completed_pkts(p);
      break;
    case 0x14: {
      UINT16 h = hci_le16(p + 1) & 0x0FFF;
      btm_sco_chk_pend_unpark(p[0], h);
      btm_pm_proc_mode_change(p[0], h, p[3], hci_le16(p + 4));
      break;
    }
    case 0x15:
      btm_return_link_keys_evt(p);
      break;
    case 0x16:
      rev(bda, p, 6);
      l2c_pin_code_request(bda);
      btm_sec_pin_code_request(bda);
      break;
    case 0x17:
      rev(bda, p, 6);
      btm_sec_link_key_request(bda);
      break;
    case 0x18: {
      UINT8 key[16];
      rev(bda, p, 6);
      rev(key, p + 6, 16);
      btm_sec_link_key_notification(bda, key, p[22]);
      memset(key, 0, sizeof key);
      break;
    }
    case 0x1C:
      if (p[0] == 0) {
        UINT16 h = hci_le16(p + 1) & 0x0FFF;
        btm_process_clk_off_comp_evt(h, hci_le16(p + 3));
        btm_sec_update_clock_offset(h, hci_le16(p + 3));
      }
      break;
    case 0x1E:
      l2c_link_hci_qos_violation(hci_le16(p) & 0x0FFF);
      break;
    case 0x22:
      btm_process_inq_results(p, 1);
      break;
    case 0x23:
      btm_read_remote_ext_features_complete(p);
      break;
    case 0x2C:
      rev(bda, p + 3, 6);
      btm_sco_connected(p[0], bda, hci_le16(p + 1) & 0x0FFF, p + 9);
      break;
    case 0x2D:
      btm_esco_proc_conn_chg(p[0], hci_le16(p + 1) & 0x0FFF, p[3], p[4], hci_le16(p + 5),
                             hci_le16(p + 7));
      break;
    case 0x2E:
      btm_pm_proc_ssr_evt(p, len);
      break;
    case 0x2F: {
      // The EIR part is read as a whole 240 bytes: a short event is padded
      // with zeros (an empty element ends the data).
      UINT8 full[255] = {0};
      memcpy(full, p, len < sizeof full ? len : sizeof full);
      full[0] = full[0] ? 1 : 0;  // one response per extended result
      btm_process_inq_results(full, 2);
      break;
    }
    case 0x31:
      rev(bda, p, 6);
      btm_io_capabilities_req(bda);
      break;
    case 0x32:
      rev(bda, p, 6);
      btm_io_capabilities_rsp(bda, p[6], p[7], p[8]);
      break;
    case 0x33:
      rev(bda, p, 6);
      btm_proc_sp_req_evt(code, bda, p[6] | p[7] << 8 | p[8] << 16 | (UINT32)p[9] << 24);
      break;
    case 0x34:
      rev(bda, p, 6);
      btm_proc_sp_req_evt(code, bda, 0);
      break;
    case 0x3B:
      rev(bda, p, 6);
      btm_proc_sp_req_evt(code, bda, p[6] | p[7] << 8 | p[8] << 16 | (UINT32)p[9] << 24);
      break;
    case 0x35:
      rev(bda, p, 6);
      btm_rem_oob_req(bda);
      break;
    case 0x36:
      rev(bda, p + 1, 6);
      btm_simple_pair_complete(p[0], bda);
      break;
    case 0x38:
      btm_proc_lsto_evt(hci_le16(p) & 0x0FFF, hci_le16(p + 2));
      break;
    case 0x3C:
      rev(bda, p, 6);
      btm_keypress_notif_evt(bda, p[6]);
      break;
    case 0x3D:
      rev(bda, p, 6);
      btm_sec_rmt_host_support_feat_evt(bda, p + 6);
      break;
    case 0xEF:
    case 0xFF:
      if (id == 0)
        btm_vendor_specific_evt(p, (UINT8)len);
      else
        btm_amp_vendor_specific_evt(p, (UINT8)len);
      break;
    default:
      break;
  }
}

namespace {

// Return parameter bytes each handler reads (status first).
UINT16 min_return_len(UINT16 op) {
  switch (op) {
    case 0x0408:
      return 7;
    case 0x043B:
      return 4;
    case 0x080C:
      return 5;
    case 0x0C0D:
      return 5;
    case 0x0C11:
      return 2;
    case 0x0C12:
      return 3;
    case 0x0C57:
      return 33;
    case 0x0C58:
      return 2;
    case 0x1001:
      return 9;
    case 0x1003:
      return 9;
    case 0x1005:
      return 8;
    case 0x1009:
      return 7;
    case 0x100A:
      return 7;
    case 0x1403:
      return 4;
    case 0x1405:
      return 4;
    case 0x1409:
      return 31;
    case 0x140A:
      return 4;
    case 0x140B:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

void btu_hcif_hdl_command_complete(UINT16 op, UINT8* p, UINT16 len, void* p_cb, UINT8 id) {
  // A completion shorter than its return parameters still reaches the
  // waiting layer, so that it is not left waiting: as a zero-padded copy,
  // and as a failure when it claimed success.
  UINT8 padded[64];
  UINT16 need = min_return_len(op);
  if (len < need) {
    HCI_TRACE_WARNING("Command Complete for 0x%04x with %d of %d return bytes", op, len, need);
    memset(padded, 0, sizeof padded);
    if (len) memcpy(padded, p, len);
    if (len == 0 || padded[0] == 0) padded[0] = 0x1F;
    p = padded;
    len = need;
  }
  switch (op) {
    case 0x0402:
      btm_process_inq_complete(0);
      break;
    case 0x0408:
      btm_create_conn_cancel_complete(p);
      break;
    case 0x043B:
      btm_amp_logical_link_cancel_done(id, p);
      break;
    case 0x080C:
      btm_read_link_policy_complete(p);
      break;
    case 0x0C03:
      if (id == 0)
        btm_reset_complete();
      else
        btm_amp_reset_compl(id, p[0]);
      break;
    case 0x0C05:
      btm_event_filter_complete(p);
      break;
    case 0x0C0D:
      btm_read_stored_link_key_complete(p);
      break;
    case 0x0C11:
      btm_write_stored_link_key_complete(p);
      break;
    case 0x0C12:
      btm_delete_stored_link_key_complete(p);
      break;
    case 0x0C14:
      btm_read_local_name_complete(p, len);
      break;
    case 0x0C57:
      btm_read_local_oob_complete(p);
      break;
    case 0x0C58:
      btm_read_linq_tx_power_complete(p);
      break;
    case 0x0C67:
      l2c_amp_process_write_fc_mode_complete(id, p);
      break;
    case 0x1001:
      btm_read_local_version_complete(p, len);
      break;
    case 0x1003:
      btm_read_local_features_complete(p, len);
      break;
    case 0x1005:
      btm_read_hci_buf_size_complete(p, len);
      break;
    case 0x1009:
      btm_read_local_addr_complete(p, len);
      break;
    case 0x100A:
      l2c_amp_process_read_data_block_size_complete(id, p);
      break;
    case 0x1403:
      btm_read_link_quality_complete(p);
      break;
    case 0x1405:
      btm_read_rssi_complete(p);
      break;
    case 0x1409:
      btm_amp_read_local_amp_info_done(id, p);
      break;
    case 0x140A:
      btm_amp_read_local_amp_assoc_done(id, p, len);
      break;
    case 0x140B:
      btm_amp_write_rem_assoc_done(id, p);
      break;
    default:
      if ((op & 0xFC00) == 0xFC00) btm_vsc_complete(p, op, len, (tBTM_VSC_CMPL_CB*)p_cb);
      break;
  }
}

// p_cmd: the command's copy from its length byte on, or null.
void btu_hcif_hdl_command_status(UINT16 op, UINT8 status, UINT8* p_cmd, void* p_cb, UINT8 id) {
  const UINT8* prm = p_cmd ? p_cmd + 1 : nullptr;
  UINT8 plen = p_cmd ? p_cmd[0] : 0;
  BD_ADDR bda;
  switch (op) {
    case 0x0435:
      btm_amp_create_phys_link_status_done(id, status);
      return;
    case 0x0436:
      btm_amp_accept_phys_link_status_done(id, status);
      return;
    case 0x0437:
      btm_amp_disconnect_physical_link_status_done(id, status);
      return;
    case 0x0438:
      btm_amp_create_logical_link_status_done(id, status);
      return;
    case 0x0439:
      btm_amp_accept_logical_link_status_done(id, status);
      return;
    case 0x043A:
      btm_amp_disconnect_logical_link_status_done(id, status);
      return;
    case 0x043C:
      btm_amp_modify_logical_link_flow_spec_status_done(id, status);
      return;
    case 0x0801:
    case 0x0803:
    case 0x0805:
      btm_pm_proc_cmd_status(status);
      return;
    case 0x0804:
    case 0x0806:
      if (status != 0 && prm && plen >= 2) btm_sco_chk_pend_unpark(status, hci_le16(prm) & 0x0FFF);
      btm_pm_proc_cmd_status(status);
      return;
    default:
      break;
  }
  if (status != 0) {
    switch (op) {
      case 0x0401:
        btm_process_inq_complete(status);
        return;
      case 0x0405:
        if (prm && plen >= 6) {
          rev(bda, prm, 6);
          btm_sec_connected(bda, 0xFFFF, status, 0);
          l2c_link_hci_conn_comp(status, 0xFFFF, bda);
        }
        return;
      case 0x0411:
        btm_sec_auth_complete(0xFFFF, status);
        return;
      case 0x0413:
        btm_sec_encrypt_change(0xFFFF, status, 0);
        return;
      case 0x0415:
        if (prm && plen >= 2) btm_acl_link_key_change(hci_le16(prm) & 0x0FFF, status);
        return;
      case 0x0419:
        btm_process_remote_name(nullptr, nullptr, 0, status);
        btm_sec_rmt_name_request_complete(nullptr, nullptr, status);
        return;
      case 0x041C:
        if (prm && plen >= 2) btm_read_remote_ext_features_failed(status, hci_le16(prm) & 0x0FFF);
        return;
      case 0x0428:
        if (prm && plen >= 2) {
          UINT16 h = hci_le16(prm) & 0x0FFF;
          if (btm_is_sco_active(h))
            btm_esco_proc_conn_chg(status, h, 0, 0, 0, 0);
          else
            btm_sco_connected(status, nullptr, h, nullptr);
        }
        return;
      case 0x0807:
        btm_qos_setup_complete(status, 0, nullptr);
        return;
      case 0x080B:
        if (prm && plen >= 6) {
          rev(bda, prm, 6);
          btm_acl_role_changed(status, bda, 0xFF);
        } else {
          btm_acl_role_changed(status, nullptr, 0xFF);
        }
        l2c_link_role_changed(nullptr, 0xFF, 0x0C);
        return;
      default:
        break;
    }
  }
  if ((op & 0xFC00) == 0xFC00) btm_vsc_complete(&status, op, 1, (tBTM_VSC_CMPL_CB*)p_cb);
}
