// Every command builder once, recorded in one capture that tshark must
// decode with the right opcode and length and without a malformed packet.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "capture_reader.h"
#include "hci_test_env.h"
#include "hcimsgs.h"
#include "trace_api.h"

namespace {

const BD_ADDR kAddr = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
// Consecutive values make a shifted or swapped field easy to spot in a dump. The longest single
// use is the 32-byte key of btsnd_hcic_create_physical_link, so the array can't be made shorter.
const UINT8 kBytes[32] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                          0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                          0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F};

// One expected command: the call that builds it and the header it must produce. The build half is
// used on the BTU task, the opcode and length only later, when the capture is read back.
struct Builder {
  const char* name;
  // Group in the upper six bits, command in the lower ten: 0x0C03 is group 3, command 3. On the
  // wire the low byte comes first.
  UINT16 opcode;
  // Parameter bytes only, without the packet type, opcode and length byte. The length travels in
  // one byte, so no entry can exceed 255.
  int param_len;
  // A plain function pointer, so a lambda in the table may not capture anything. Arguments have to
  // be literals or file-level constants; cases that need local arrays get a named function
  // instead.
  BOOLEAN (*build)();
};

// Passes only the command number 0x6E; the table expects 0xFC6E, so the builder has to add the
// vendor group (0x3F << 10 = 0xFC00). The buffer comes from the caller here, unlike in most
// builders.
BOOLEAN VendorCmd() {
  const UINT8 prm[3] = {1, 2, 3};
  return btsnd_hcic_vendor_spec_cmd((BT_HDR*)GKI_getpoolbuf(2), 0x6E, 3, prm, nullptr);
}
// Asks for more keys than one command can carry. Each key takes 6 + 16 = 22 bytes after a count
// byte, so 11 keys give 1 + 11 * 22 = 243, while 12 would give 265 and overflow the length byte.
// The table therefore expects 243, and the test checks that the count byte says 11.
BOOLEAN StoredKeys12() {
  BD_ADDR a[12];
  UINT8 k[12][16];
  // All twelve entries are identical, so the capture can show how many were written but not which
  // one was left out.
  for (int i = 0; i < 12; i++) {
    memcpy(a[i], kAddr, 6);
    memcpy(k[i], kBytes, 16);
  }
  return btsnd_hcic_write_stored_key(12, a, k);
}
// The name parameter is a fixed 248 bytes. A 300-character name must be cut to that length, and it
// also exceeds what the one-byte length field can hold.
BOOLEAN LongName() {
  std::string n(300, 'n');
  return btsnd_hcic_change_name(n.c_str());
}
// The caller supplies the buffer with the response data in it, so this has to prepare one. The
// expected 241 bytes are one FEC byte plus 240 bytes of response data.
BOOLEAN ExtInqRsp() {
  BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(2);
  // Must come before the memset, which would write through a null pointer. Returning FALSE makes
  // the entry fail in the test's EXPECT_TRUE with its name.
  if (!b) return FALSE;
  // Clears 244 bytes behind the buffer header: 3 for opcode and length, 1 for the FEC byte and 240
  // for the data. Otherwise leftovers of an earlier use of the pool buffer could end up in the
  // capture.
  memset(b + 1, 0, 4 + 240);
  return btsnd_hcic_write_ext_inquiry_response(b, 1);
}
// Two access codes of three bytes each after a count byte give the expected 1 + 2 * 3 = 7. The
// values are the general and the limited inquiry access code, written here with the most
// significant byte first.
BOOLEAN IacLaps() {
  const UINT8 laps[2][3] = {{0x9E, 0x8B, 0x33}, {0x9E, 0x8B, 0x00}};
  return btsnd_hcic_write_cur_iac_lap(2, laps);
}
// The arrays run in parallel: handle 1 goes with 3 packets, handle 2 with 4. Each pair takes 4
// bytes after the count byte, so the length is 1 + 2 * 4 = 9.
BOOLEAN HostNumPkts() {
  const UINT16 h[2] = {1, 2}, n[2] = {3, 4};
  return btsnd_hcic_host_num_xmitted_pkts(2, h, n);
}

// The order matters twice: record i of the capture is compared with entry i, and where an opcode
// occurs twice (0x0C3F) the later entry is the one whose bytes are examined. Multi-byte arguments
// such as 0x0102 have differing bytes, so their order is visible in a dump. Some builders take a
// leading 0 that is not sent: btsnd_hcic_reset(0) has no parameters at all. A new entry needs the
// opcode and the length worked out from the field sizes, not copied from the builder's output.
const Builder kBuilders[] = {
    {"btsnd_hcic_nop", 0x0000, 0, [] { return btsnd_hcic_nop(); }},
    {"btsnd_hcic_inquiry", 0x0401, 5, [] { return btsnd_hcic_inquiry(kBytes, 1, 1); }},
    {"btsnd_hcic_inq_cancel", 0x0402, 0, [] { return btsnd_hcic_inq_cancel(); }},
    {"btsnd_hcic_per_inq_mode", 0x0403, 9,
     [] { return btsnd_hcic_per_inq_mode(0x0102, 0x0102, kBytes, 1, 1); }},
    {"btsnd_hcic_exit_per_inq", 0x0404, 0, [] { return btsnd_hcic_exit_per_inq(); }},
    {"btsnd_hcic_create_conn", 0x0405, 13,
     [] { return btsnd_hcic_create_conn(kAddr, 0x0102, 1, 0x0102, 1); }},
    {"btsnd_hcic_disconnect", 0x0406, 3, [] { return btsnd_hcic_disconnect(0x0102, 1); }},
    {"btsnd_hcic_add_SCO_conn", 0x0407, 4, [] { return btsnd_hcic_add_SCO_conn(0x0102, 0x0102); }},
    {"btsnd_hcic_create_conn_cancel", 0x0408, 6,
     [] { return btsnd_hcic_create_conn_cancel(kAddr); }},
    {"btsnd_hcic_accept_conn", 0x0409, 7, [] { return btsnd_hcic_accept_conn(kAddr, 1); }},
    {"btsnd_hcic_reject_conn", 0x040A, 7, [] { return btsnd_hcic_reject_conn(kAddr, 1); }},
    {"btsnd_hcic_link_key_req_reply", 0x040B, 22,
     [] { return btsnd_hcic_link_key_req_reply(kAddr, kBytes); }},
    {"btsnd_hcic_link_key_neg_reply", 0x040C, 6,
     [] { return btsnd_hcic_link_key_neg_reply(kAddr); }},
    {"btsnd_hcic_pin_code_neg_reply", 0x040E, 6,
     [] { return btsnd_hcic_pin_code_neg_reply(kAddr); }},
    {"btsnd_hcic_change_conn_type", 0x040F, 4,
     [] { return btsnd_hcic_change_conn_type(0x0102, 0x0102); }},
    {"btsnd_hcic_auth_request", 0x0411, 2, [] { return btsnd_hcic_auth_request(0x0102); }},
    {"btsnd_hcic_set_conn_encrypt", 0x0413, 3,
     [] { return btsnd_hcic_set_conn_encrypt(0x0102, 1); }},
    {"btsnd_hcic_change_link_key", 0x0415, 2, [] { return btsnd_hcic_change_link_key(0x0102); }},
    {"btsnd_hcic_master_link_key", 0x0417, 1, [] { return btsnd_hcic_master_link_key(1); }},
    {"btsnd_hcic_rmt_name_req", 0x0419, 10,
     [] { return btsnd_hcic_rmt_name_req(kAddr, 1, 0x0102); }},
    {"btsnd_hcic_rmt_name_req_cancel", 0x041A, 6,
     [] { return btsnd_hcic_rmt_name_req_cancel(kAddr); }},
    {"btsnd_hcic_rmt_features_req", 0x041B, 2, [] { return btsnd_hcic_rmt_features_req(0x0102); }},
    {"btsnd_hcic_rmt_ext_features", 0x041C, 3,
     [] { return btsnd_hcic_rmt_ext_features(0x0102, 1); }},
    {"btsnd_hcic_rmt_ver_req", 0x041D, 2, [] { return btsnd_hcic_rmt_ver_req(0x0102); }},
    {"btsnd_hcic_read_rmt_clk_offset", 0x041F, 2,
     [] { return btsnd_hcic_read_rmt_clk_offset(0x0102); }},
    {"btsnd_hcic_read_lmp_handle", 0x0420, 2, [] { return btsnd_hcic_read_lmp_handle(0x0102); }},
    {"btsnd_hcic_setup_esco_conn", 0x0428, 17,
     [] {
       // Field sizes add up as 2 + 4 + 4 + 2 + 2 + 1 + 2 = 17.
       return btsnd_hcic_setup_esco_conn(0x0102, 0x01020304, 0x01020304, 0x0102, 0x0102, 1, 0x0102);
     }},
    {"btsnd_hcic_accept_esco_conn", 0x0429, 21,
     [] {
       // Same fields as the setup command, but a 6-byte address replaces the 2-byte handle: 17 - 2
       // + 6 = 21.
       return btsnd_hcic_accept_esco_conn(kAddr, 0x01020304, 0x01020304, 0x0102, 0x0102, 1, 0x0102);
     }},
    {"btsnd_hcic_reject_esco_conn", 0x042A, 7,
     [] { return btsnd_hcic_reject_esco_conn(kAddr, 1); }},
    {"btsnd_hcic_io_cap_req_reply", 0x042B, 9,
     [] { return btsnd_hcic_io_cap_req_reply(kAddr, 1, 1, 1); }},
    {"btsnd_hcic_user_passkey_reply", 0x042E, 10,
     [] { return btsnd_hcic_user_passkey_reply(kAddr, 0x01020304); }},
    {"btsnd_hcic_user_passkey_neg_reply", 0x042F, 6,
     [] { return btsnd_hcic_user_passkey_neg_reply(kAddr); }},
    {"btsnd_hcic_rem_oob_reply", 0x0430, 38,
     [] { return btsnd_hcic_rem_oob_reply(kAddr, kBytes, kBytes); }},
    {"btsnd_hcic_rem_oob_neg_reply", 0x0433, 6, [] { return btsnd_hcic_rem_oob_neg_reply(kAddr); }},
    {"btsnd_hcic_io_cap_req_neg_reply", 0x0434, 7,
     [] { return btsnd_hcic_io_cap_req_neg_reply(kAddr, 1); }},
    {"btsnd_hcic_disc_physical_link", 0x0437, 2,
     [] { return btsnd_hcic_disc_physical_link(0, 1, 1); }},
    {"btsnd_hcic_create_logical_link", 0x0438, 33,
     [] { return btsnd_hcic_create_logical_link(0, 1, kBytes, kBytes); }},
    {"btsnd_hcic_accept_logical_link", 0x0439, 33,
     [] { return btsnd_hcic_accept_logical_link(0, 1, kBytes, kBytes); }},
    {"btsnd_hcic_disc_logical_link", 0x043A, 2,
     [] { return btsnd_hcic_disc_logical_link(0, 0x0102); }},
    {"btsnd_hcic_logical_link_cancel", 0x043B, 2,
     [] { return btsnd_hcic_logical_link_cancel(0, 1, 1); }},
    {"btsnd_hcic_flow_spec_modify", 0x043C, 34,
     [] { return btsnd_hcic_flow_spec_modify(0, 0x0102, kBytes, kBytes); }},
    {"btsnd_hcic_hold_mode", 0x0801, 6,
     [] { return btsnd_hcic_hold_mode(0x0102, 0x0102, 0x0102); }},
    {"btsnd_hcic_sniff_mode", 0x0803, 10,
     [] { return btsnd_hcic_sniff_mode(0x0102, 0x0102, 0x0102, 0x0102, 0x0102); }},
    {"btsnd_hcic_exit_sniff_mode", 0x0804, 2, [] { return btsnd_hcic_exit_sniff_mode(0x0102); }},
    {"btsnd_hcic_park_mode", 0x0805, 6,
     [] { return btsnd_hcic_park_mode(0x0102, 0x0102, 0x0102); }},
    {"btsnd_hcic_exit_park_mode", 0x0806, 2, [] { return btsnd_hcic_exit_park_mode(0x0102); }},
    {"btsnd_hcic_qos_setup", 0x0807, 20,
     [] {
       // A handle, two single bytes and four 32-bit values: 2 + 1 + 1 + 16 = 20.
       return btsnd_hcic_qos_setup(0x0102, 1, 1, 0x01020304, 0x01020304, 0x01020304, 0x01020304);
     }},
    {"btsnd_hcic_role_discovery", 0x0809, 2, [] { return btsnd_hcic_role_discovery(0x0102); }},
    {"btsnd_hcic_switch_role", 0x080B, 7, [] { return btsnd_hcic_switch_role(kAddr, 1); }},
    {"btsnd_hcic_read_policy_set", 0x080C, 2, [] { return btsnd_hcic_read_policy_set(0x0102); }},
    {"btsnd_hcic_write_policy_set", 0x080D, 4,
     [] { return btsnd_hcic_write_policy_set(0x0102, 0x0102); }},
    {"btsnd_hcic_read_def_policy_set", 0x080E, 0, [] { return btsnd_hcic_read_def_policy_set(); }},
    {"btsnd_hcic_write_def_policy_set", 0x080F, 2,
     [] { return btsnd_hcic_write_def_policy_set(0x0102); }},
    {"btsnd_hcic_flow_spec", 0x0810, 21,
     [] {
       // One single-byte field more than btsnd_hcic_qos_setup, hence 21.
       return btsnd_hcic_flow_spec(0x0102, 1, 1, 1, 0x01020304, 0x01020304, 0x01020304, 0x01020304);
     }},
    {"btsnd_hcic_sniff_sub_rate", 0x0811, 8,
     [] { return btsnd_hcic_sniff_sub_rate(0x0102, 0x0102, 0x0102, 0x0102); }},
    {"btsnd_hcic_set_event_mask", 0x0C01, 8, [] { return btsnd_hcic_set_event_mask(0, kBytes); }},
    {"btsnd_hcic_reset", 0x0C03, 0, [] { return btsnd_hcic_reset(0); }},
    {"btsnd_hcic_flush", 0x0C08, 2, [] { return btsnd_hcic_flush(0, 0x0102); }},
    {"btsnd_hcic_read_pin_type", 0x0C09, 0, [] { return btsnd_hcic_read_pin_type(); }},
    {"btsnd_hcic_write_pin_type", 0x0C0A, 1, [] { return btsnd_hcic_write_pin_type(1); }},
    {"btsnd_hcic_new_unit_key", 0x0C0B, 0, [] { return btsnd_hcic_new_unit_key(); }},
    {"btsnd_hcic_read_stored_key", 0x0C0D, 7, [] { return btsnd_hcic_read_stored_key(kAddr, 1); }},
    {"btsnd_hcic_delete_stored_key", 0x0C12, 7,
     [] { return btsnd_hcic_delete_stored_key(kAddr, 1); }},
    {"btsnd_hcic_read_name", 0x0C14, 0, [] { return btsnd_hcic_read_name(); }},
    {"btsnd_hcic_read_conn_acc_tout", 0x0C15, 0, [] { return btsnd_hcic_read_conn_acc_tout(0); }},
    {"btsnd_hcic_write_conn_acc_tout", 0x0C16, 2,
     [] { return btsnd_hcic_write_conn_acc_tout(0, 0x0102); }},
    {"btsnd_hcic_read_page_tout", 0x0C17, 0, [] { return btsnd_hcic_read_page_tout(); }},
    {"btsnd_hcic_write_page_tout", 0x0C18, 2, [] { return btsnd_hcic_write_page_tout(0x0102); }},
    {"btsnd_hcic_read_scan_enable", 0x0C19, 0, [] { return btsnd_hcic_read_scan_enable(); }},
    {"btsnd_hcic_write_scan_enable", 0x0C1A, 1, [] { return btsnd_hcic_write_scan_enable(1); }},
    {"btsnd_hcic_read_pagescan_cfg", 0x0C1B, 0, [] { return btsnd_hcic_read_pagescan_cfg(); }},
    {"btsnd_hcic_write_pagescan_cfg", 0x0C1C, 4,
     [] { return btsnd_hcic_write_pagescan_cfg(0x0102, 0x0102); }},
    {"btsnd_hcic_read_inqscan_cfg", 0x0C1D, 0, [] { return btsnd_hcic_read_inqscan_cfg(); }},
    {"btsnd_hcic_write_inqscan_cfg", 0x0C1E, 4,
     [] { return btsnd_hcic_write_inqscan_cfg(0x0102, 0x0102); }},
    {"btsnd_hcic_read_auth_enable", 0x0C1F, 0, [] { return btsnd_hcic_read_auth_enable(); }},
    {"btsnd_hcic_write_auth_enable", 0x0C20, 1, [] { return btsnd_hcic_write_auth_enable(1); }},
    {"btsnd_hcic_read_encr_mode", 0x0C21, 0, [] { return btsnd_hcic_read_encr_mode(); }},
    {"btsnd_hcic_write_encr_mode", 0x0C22, 1, [] { return btsnd_hcic_write_encr_mode(1); }},
    {"btsnd_hcic_read_dev_class", 0x0C23, 0, [] { return btsnd_hcic_read_dev_class(); }},
    {"btsnd_hcic_write_dev_class", 0x0C24, 3, [] { return btsnd_hcic_write_dev_class(kBytes); }},
    {"btsnd_hcic_read_voice_settings", 0x0C25, 0, [] { return btsnd_hcic_read_voice_settings(); }},
    {"btsnd_hcic_write_voice_settings", 0x0C26, 2,
     [] { return btsnd_hcic_write_voice_settings(0x0102); }},
    {"btsnd_hcic_read_auto_flush_tout", 0x0C27, 2,
     [] { return btsnd_hcic_read_auto_flush_tout(0x0102); }},
    {"btsnd_hcic_write_auto_flush_tout", 0x0C28, 4,
     [] { return btsnd_hcic_write_auto_flush_tout(0x0102, 0x0102); }},
    {"btsnd_hcic_read_num_bcast_xmit", 0x0C29, 0, [] { return btsnd_hcic_read_num_bcast_xmit(); }},
    {"btsnd_hcic_write_num_bcast_xmit", 0x0C2A, 1,
     [] { return btsnd_hcic_write_num_bcast_xmit(1); }},
    {"btsnd_hcic_read_hold_mode_act", 0x0C2B, 0, [] { return btsnd_hcic_read_hold_mode_act(); }},
    {"btsnd_hcic_write_hold_mode_act", 0x0C2C, 1, [] { return btsnd_hcic_write_hold_mode_act(1); }},
    {"btsnd_hcic_read_tx_power", 0x0C2D, 3, [] { return btsnd_hcic_read_tx_power(0x0102, 1); }},
    {"btsnd_hcic_read_sco_flow_enable", 0x0C2E, 0,
     [] { return btsnd_hcic_read_sco_flow_enable(); }},
    {"btsnd_hcic_write_sco_flow_enable", 0x0C2F, 1,
     [] { return btsnd_hcic_write_sco_flow_enable(1); }},
    {"btsnd_hcic_set_host_flow_ctrl", 0x0C31, 1, [] { return btsnd_hcic_set_host_flow_ctrl(1); }},
    {"btsnd_hcic_set_host_buf_size", 0x0C33, 7,
     [] { return btsnd_hcic_set_host_buf_size(0x0102, 1, 0x0102, 0x0102); }},
    {"btsnd_hcic_read_link_super_tout", 0x0C36, 2,
     [] { return btsnd_hcic_read_link_super_tout(0, 0x0102); }},
    {"btsnd_hcic_write_link_super_tout", 0x0C37, 4,
     [] { return btsnd_hcic_write_link_super_tout(0, 0x0102, 0x0102); }},
    {"btsnd_hcic_read_max_iac", 0x0C38, 0, [] { return btsnd_hcic_read_max_iac(); }},
    {"btsnd_hcic_read_cur_iac_lap", 0x0C39, 0, [] { return btsnd_hcic_read_cur_iac_lap(); }},
    {"btsnd_hcic_read_page_scan_per", 0x0C3B, 0, [] { return btsnd_hcic_read_page_scan_per(); }},
    {"btsnd_hcic_write_page_scan_per", 0x0C3C, 1, [] { return btsnd_hcic_write_page_scan_per(1); }},
    {"btsnd_hcic_read_page_scan_mode", 0x0C3D, 0, [] { return btsnd_hcic_read_page_scan_mode(); }},
    {"btsnd_hcic_write_page_scan_mode", 0x0C3E, 1,
     [] { return btsnd_hcic_write_page_scan_mode(1); }},
    {"btsnd_hcic_set_afh_host_channel_class", 0x0C3F, 10,
     [] { return btsnd_hcic_set_afh_host_channel_class(kBytes); }},
    {"btsnd_hcic_read_inqscan_type", 0x0C42, 0, [] { return btsnd_hcic_read_inqscan_type(); }},
    {"btsnd_hcic_write_inqscan_type", 0x0C43, 1, [] { return btsnd_hcic_write_inqscan_type(1); }},
    {"btsnd_hcic_read_inquiry_mode", 0x0C44, 0, [] { return btsnd_hcic_read_inquiry_mode(); }},
    {"btsnd_hcic_write_inquiry_mode", 0x0C45, 1, [] { return btsnd_hcic_write_inquiry_mode(1); }},
    {"btsnd_hcic_read_pagescan_type", 0x0C46, 0, [] { return btsnd_hcic_read_pagescan_type(); }},
    {"btsnd_hcic_write_pagescan_type", 0x0C47, 1, [] { return btsnd_hcic_write_pagescan_type(1); }},
    {"btsnd_hcic_read_afh_channel_assessment_mode", 0x0C48, 0,
     [] { return btsnd_hcic_read_afh_channel_assessment_mode(); }},
    {"btsnd_hcic_write_afh_channel_assessment_mode", 0x0C49, 1,
     [] { return btsnd_hcic_write_afh_channel_assessment_mode(1); }},
    {"btsnd_hcic_read_ext_inquiry_response", 0x0C51, 0,
     [] { return btsnd_hcic_read_ext_inquiry_response(); }},
    {"btsnd_hcic_refresh_encryption_key", 0x0C53, 2,
     [] { return btsnd_hcic_refresh_encryption_key(0x0102); }},
    {"btsnd_hcic_read_simple_pairing_mode", 0x0C55, 0,
     [] { return btsnd_hcic_read_simple_pairing_mode(); }},
    {"btsnd_hcic_write_simple_pairing_mode", 0x0C56, 1,
     [] { return btsnd_hcic_write_simple_pairing_mode(1); }},
    {"btsnd_hcic_read_local_oob_data", 0x0C57, 0, [] { return btsnd_hcic_read_local_oob_data(); }},
    {"btsnd_hcic_read_inq_tx_power", 0x0C58, 0, [] { return btsnd_hcic_read_inq_tx_power(); }},
    {"btsnd_hcic_write_inq_tx_power", 0x0C59, 1, [] { return btsnd_hcic_write_inq_tx_power(1); }},
    {"btsnd_hcic_write_default_erroneous_data_rpt", 0x0C5B, 1,
     [] { return btsnd_hcic_write_default_erroneous_data_rpt(1); }},
    {"btsnd_hcic_enhanced_flush", 0x0C5F, 3, [] { return btsnd_hcic_enhanced_flush(0x0102, 1); }},
    {"btsnd_hcic_send_keypress_notif", 0x0C60, 7,
     [] { return btsnd_hcic_send_keypress_notif(kAddr, 1); }},
    {"btsnd_hcic_read_logical_link_accept_timeout", 0x0C61, 0,
     [] { return btsnd_hcic_read_logical_link_accept_timeout(0); }},
    {"btsnd_hcic_write_logical_link_accept_timeout", 0x0C62, 2,
     [] { return btsnd_hcic_write_logical_link_accept_timeout(0, 0x0102); }},
    {"btsnd_hcic_set_event_mask_page_2", 0x0C63, 8,
     [] { return btsnd_hcic_set_event_mask_page_2(0, kBytes); }},
    {"btsnd_hcic_read_location_data", 0x0C64, 0, [] { return btsnd_hcic_read_location_data(0); }},
    {"btsnd_hcic_write_location_data", 0x0C65, 5,
     [] { return btsnd_hcic_write_location_data(0, 1, 0x0102, 1, 1); }},
    {"btsnd_hcic_read_flow_control_mode", 0x0C66, 0,
     [] { return btsnd_hcic_read_flow_control_mode(0); }},
    {"btsnd_hcic_write_flow_control_mode", 0x0C67, 1,
     [] { return btsnd_hcic_write_flow_control_mode(0, 1); }},
    {"btsnd_hcic_read_be_flush_timeout", 0x0C69, 2,
     [] { return btsnd_hcic_read_be_flush_timeout(0, 0x0102); }},
    {"btsnd_hcic_write_be_flush_timeout", 0x0C6A, 6,
     [] { return btsnd_hcic_write_be_flush_timeout(0, 0x0102, 0x01020304); }},
    {"btsnd_hcic_short_range_mode", 0x0C6B, 2, [] { return btsnd_hcic_short_range_mode(0, 1, 1); }},
    {"btsnd_hcic_read_local_ver", 0x1001, 0, [] { return btsnd_hcic_read_local_ver(0); }},
    {"btsnd_hcic_read_local_supported_cmds", 0x1002, 0,
     [] { return btsnd_hcic_read_local_supported_cmds(0); }},
    {"btsnd_hcic_read_local_features", 0x1003, 0, [] { return btsnd_hcic_read_local_features(); }},
    {"btsnd_hcic_read_local_ext_features", 0x1004, 1,
     [] { return btsnd_hcic_read_local_ext_features(1); }},
    {"btsnd_hcic_read_buffer_size", 0x1005, 0, [] { return btsnd_hcic_read_buffer_size(); }},
    {"btsnd_hcic_read_country_code", 0x1007, 0, [] { return btsnd_hcic_read_country_code(); }},
    {"btsnd_hcic_read_bd_addr", 0x1009, 0, [] { return btsnd_hcic_read_bd_addr(); }},
    {"btsnd_hcic_read_data_block_size", 0x100A, 0,
     [] { return btsnd_hcic_read_data_block_size(0); }},
    {"btsnd_hcic_read_fail_contact_count", 0x1401, 2,
     [] { return btsnd_hcic_read_fail_contact_count(0, 0x0102); }},
    {"btsnd_hcic_reset_fail_contact_count", 0x1402, 2,
     [] { return btsnd_hcic_reset_fail_contact_count(0, 0x0102); }},
    {"btsnd_hcic_get_link_quality", 0x1403, 2, [] { return btsnd_hcic_get_link_quality(0x0102); }},
    {"btsnd_hcic_read_rssi", 0x1405, 2, [] { return btsnd_hcic_read_rssi(0x0102); }},
    {"btsnd_hcic_read_afh_channel_map", 0x1406, 2,
     [] { return btsnd_hcic_read_afh_channel_map(0x0102); }},
    {"btsnd_hcic_read_clock", 0x1407, 3, [] { return btsnd_hcic_read_clock(0x0102, 1); }},
    {"btsnd_hcic_read_local_amp_info", 0x1409, 0, [] { return btsnd_hcic_read_local_amp_info(0); }},
    {"btsnd_hcic_read_local_amp_assoc", 0x140A, 5,
     [] { return btsnd_hcic_read_local_amp_assoc(0, 1, 0x0102, 0x0102); }},
    {"btsnd_hcic_read_loopback_mode", 0x1801, 0, [] { return btsnd_hcic_read_loopback_mode(); }},
    {"btsnd_hcic_write_loopback_mode", 0x1802, 1, [] { return btsnd_hcic_write_loopback_mode(1); }},
    {"btsnd_hcic_enable_test_mode", 0x1803, 0, [] { return btsnd_hcic_enable_test_mode(); }},
    {"btsnd_hcic_write_simp_pair_debug_mode", 0x1804, 1,
     [] { return btsnd_hcic_write_simp_pair_debug_mode(1); }},
    {"btsnd_hcic_vendor_spec_cmd", 0xFC6E, 3, VendorCmd},
    {"btsnd_hcic_set_afh_channels", 0x0C3F, 10, [] { return btsnd_hcic_set_afh_channels(10, 12); }},
    {"btsnd_hcic_user_conf_reply", 0x042D, 6,
     [] { return btsnd_hcic_user_conf_reply(kAddr, FALSE); }},
    {"btsnd_hcic_set_event_filter", 0x0C05, 8,
     [] { return btsnd_hcic_set_event_filter(1, 2, kAddr, 6); }},
    {"btsnd_hcic_write_stored_key", 0x0C11, 243, StoredKeys12},
    {"btsnd_hcic_pin_code_req_reply", 0x040D, 23,
     [] { return btsnd_hcic_pin_code_req_reply(kAddr, 4, (const UINT8*)"1234"); }},
    {"btsnd_hcic_change_name", 0x0C13, 248, LongName},
    {"btsnd_hcic_create_physical_link", 0x0435, 35,
     [] { return btsnd_hcic_create_physical_link(0, 1, 32, 3, kBytes); }},
    {"btsnd_hcic_accept_physical_link", 0x0436, 19,
     [] { return btsnd_hcic_accept_physical_link(0, 1, 16, 3, kBytes); }},
    {"btsnd_hcic_write_remote_amp_assoc", 0x140B, 5 + 20,
     [] { return btsnd_hcic_write_remote_amp_assoc(0, 1, 0, 20, kBytes); }},
    {"btsnd_hcic_write_ext_inquiry_response", 0x0C52, 241, ExtInqRsp},
    {"btsnd_hcic_host_num_xmitted_pkts", 0x0C35, 9, HostNumPkts},
    {"btsnd_hcic_write_cur_iac_lap", 0x0C3A, 7, IacLaps},
};

// Takes the place of the HCI task. It discards whatever arrives in mailbox 2, so that the buffers
// of the many commands go back to the pool instead of piling up there.
void IdleHci(UINT32) {
  for (;;) {
    UINT16 e = GKI_wait(0xFFFF, 0);
    while (void* p = GKI_read_mbox(TASK_MBOX_2)) GKI_freebuf(p);
    // Tested after the mailbox is drained, because one wake-up can report shutdown together with
    // new mail; leaving first would strand those buffers.
    if (e & GKI_SHUTDOWN_EVT) return;
  }
}

// Output of a command; a command that fails (a tool that cannot read the
// file) fails the test with its status.
std::string Shell(const std::string& cmd) {
  std::string out;
  // Only standard output is piped back. Warnings that the tool prints to standard error don't get
  // into the returned string, so they can't upset the comparison with an empty result.
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    // ASSERT macros need a function returning void, so the failure is recorded here and an empty
    // string goes back to the caller.
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[4096];
  // The piece read is appended with its length, not as a C string, since buf has no terminator and
  // a read may stop anywhere in a line.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // popen succeeds even when the shell can't find the tool; that only shows here, as a non-zero
  // status. The value is the raw wait status, so on Linux an exit code of 2 appears as 512.
  int status = pclose(f);
  EXPECT_EQ(0, status) << cmd;
  return out;
}

// Gives each test its own OS layer, stack state and root directory, so that a capture left by one
// test can't be found by another.
class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal. root_ keeps a copy, as the array is gone once SetUp returns.
    char tmpl[] = "/tmp/hcic_testXXXXXX";
    root_ = mkdtemp(tmpl);
    GKI_init();
    QRE_Init();
    // Has to be set before a test opens the capture, whose path is looked up under this root by
    // CaptureFile. The variable belongs to the whole process and stays set after the test.
    setenv("KSTD_ROOT", root_.c_str(), 1);
    // mkdir creates one level only, so the parent has to come first.
    mkdir((root_ + "/mnt").c_str(), 0755);
    mkdir((root_ + "/mnt/sdcard").c_str(), 0755);
  }
  void TearDown() override {
    // The OS layer goes down before the directory is deleted, so that no task is still at work in
    // it.
    GKI_shutdown();
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  // Finds the capture by its extension, so the test doesn't depend on the rest of the name. With
  // several matches the last one listed wins; with none the result is just the directory path and
  // a slash.
  std::string CaptureFile() {
    std::string dir = root_ + "/mnt/sdcard";
    DIR* d = opendir(dir.c_str());
    std::string name;
    // The entry belongs to the directory stream, so its name is copied into a string before
    // closedir.
    while (dirent* e = readdir(d))
      if (strstr(e->d_name, ".cfa")) name = e->d_name;
    closedir(d);
    return dir + "/" + name;
  }
  std::string root_;
};

// Works in three stages: build and record everything on the BTU task, compare each record's header
// with the table, then look at selected parameters and let tshark decode the same file.
TEST_F(BuilderTest, EveryBuilderDecodesCleanly) {
  // Started first, so that a receiver for the commands exists before the first one is sent.
  hcitest::StartTask(HCI_TASK, IdleHci, "HCI");
  // The body touches btu_cb and the command queue directly, so it runs on the task that owns them.
  // RunOnTask returns only when the body has finished, so the file is closed by the time it is
  // read below.
  hcitest::RunOnTask<BTU_TASK>([] {
    // A failed ASSERT leaves only this lambda. The task still reports completion and the test body
    // carries on after RunOnTask.
    ASSERT_EQ(1, DispBtSnoopOpen());
    for (const Builder& b : kBuilders) {
      // Grants room for one command. No controller answers in this test to open the window again,
      // so without this line later commands would wait in the queue and be missing from the
      // capture.
      btu_cb.hci_cmd_cb[0].cmd_window = 1;
      // EXPECT rather than ASSERT, so one failing builder doesn't hide the results of those after
      // it.
      EXPECT_TRUE(b.build()) << b.name;
      // No completion event will ever arrive for the command just sent, so the queue is cleared by
      // hand before the next one.
      btu_hcif_flush_cmd_queue();
    }
    DispBtSnoopClose();
  });
  std::string file = CaptureFile();
  auto recs = hcitest::ReadSnoop(file);
  // Must be fatal: the loop below uses the record index on kBuilders and would run past the table
  // if there were more records than entries. A builder that sent nothing, or sent twice, is caught
  // here too.
  ASSERT_EQ(sizeof kBuilders / sizeof kBuilders[0], recs.size());
  for (size_t i = 0; i < recs.size(); i++) {
    SCOPED_TRACE(kBuilders[i].name);
    const auto& d = recs[i].data;
    // Type, two opcode bytes and length are read next, and the params helper later skips four
    // bytes, so a shorter record has to stop the test.
    ASSERT_GE(d.size(), 4u);
    // Packet type 1 marks an HCI command in the H4 framing.
    EXPECT_EQ(1, d[0]);
    // The low byte comes first: 0x05 0x04 is read as 0x0405.
    EXPECT_EQ(kBuilders[i].opcode, d[1] | d[2] << 8);
    EXPECT_EQ(kBuilders[i].param_len, d[3]);
    // Compares the real size with the stated one. btsnd_hcic_create_conn, for example, has 4 + 13
    // = 17 bytes; a correct length byte on a truncated record would pass the previous check but
    // not this one.
    EXPECT_EQ(4u + kBuilders[i].param_len, d.size());
  }

  // A few layouts that take more than the table.
  auto params = [&](UINT16 op) {
    // Each match overwrites the one before, so the last record with the opcode remains. If there
    // is no match the vector stays empty.
    std::vector<UINT8> last;  // the special builders come after the table's
    for (auto& r : recs)
      if ((r.data[1] | r.data[2] << 8) == op) last.assign(r.data.begin() + 4, r.data.end());
    return last;
  };
  // From btsnd_hcic_set_afh_channels(10, 12), which switches channels 10 to 12 off. They are bits
  // 2 to 4 of the second byte, so 0xFF - 0x1C = 0xE3. The last byte is 0x7F because there are 79
  // channels, and 9 full bytes cover 72 of them, leaving 7 bits.
  EXPECT_EQ((std::vector<UINT8>{0xFF, 0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
            params(0x0C3F));
  EXPECT_EQ(11, params(0x0C11)[0]);
  auto name = params(0x0C13);
  EXPECT_EQ(std::vector<UINT8>(248, 'n'), name);  // cut, no terminator
  auto pin = params(0x040D);
  // The address is sent in reverse order of kAddr, followed by the PIN length.
  EXPECT_EQ((std::vector<UINT8>{0x0C, 0x0B, 0x0A, 0xDC, 0x1B, 0x00, 4}),
            std::vector<UINT8>(pin.begin(), pin.begin() + 7));
  // The PIN passed in was "1234", so unmasked digits would show up as non-zero bytes. The field
  // keeps its full 16 bytes, which leaves the record's length valid for tshark.
  EXPECT_EQ(std::vector<UINT8>(16, 0), std::vector<UINT8>(pin.begin() + 7, pin.end()));  // masked
  auto key_reply = params(0x040B);
  // The key starts after the 6 address bytes. It was filled from kBytes, which holds no zero, so
  // an all-zero field can only come from masking.
  EXPECT_EQ(std::vector<UINT8>(16, 0), std::vector<UINT8>(key_reply.begin() + 6, key_reply.end()));

  std::string out = Shell("tshark -r " + file + " -T fields -e bthci_cmd.opcode");
  // The display filter prints only packets that the dissector found malformed, so empty output
  // means there were none.
  std::string bad = Shell("tshark -r " + file + " -Y _ws.malformed");
  EXPECT_EQ("", bad);
  // tshark writes one line per packet in this mode, so the count shows that it read every record.
  // The opcode values themselves were compared above.
  size_t lines = std::count(out.begin(), out.end(), '\n');
  EXPECT_EQ(recs.size(), lines) << out;
}

// Checks the failure path: with no buffer to be had, a builder must return FALSE and leave the
// command queues untouched.
TEST_F(BuilderTest, EmptyPoolBuildsNothing) {
  hcitest::RunOnTask<BTU_TASK>([] {
    // Takes buffers until the pools can't supply this size any more, and holds on to them so that
    // the builders' own requests fail.
    auto held = hcitest::DrainPools(GKI_BUF2_SIZE);
    EXPECT_FALSE(btsnd_hcic_read_bd_addr());
    EXPECT_FALSE(btsnd_hcic_reset(0));
    // Neither the queue of commands waiting to be sent nor the one awaiting completion may hold a
    // partly built command.
    EXPECT_TRUE(GKI_queue_is_empty(&btu_cb.hci_cmd_cb[0].cmd_xmit_q));
    EXPECT_TRUE(GKI_queue_is_empty(&btu_cb.hci_cmd_cb[0].cmd_cmpl_q));
    // The checks above are EXPECTs, so this line is reached even if one fails and the buffers go
    // back before the task body ends. An ASSERT would return early and skip it.
    hcitest::Release(&held);
  });
}

}  // namespace
