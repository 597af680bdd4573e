// HCI command builders.
#include <string.h>

#include "hci_ext.h"
#include "hci_int.h"
#include "hcimsgs.h"

namespace {
// Buffer for one command with plen parameter bytes; *pp points at them.
BT_HDR* hcic_alloc(UINT16 opcode, UINT8 plen, UINT8** pp) {
  BT_HDR* b = (BT_HDR*)GKI_getpoolbuf_ctrl(HCI_CMD_POOL_ID);
  if (!b) return nullptr;
  b->event = 0;
  b->layer_specific = 0;
  b->offset = 0;
  b->len = (UINT16)(3 + plen);
  UINT8* p = (UINT8*)(b + 1);
  UINT16_TO_STREAM(p, opcode);
  *p++ = plen;
  *pp = p;
  return b;
}

// Writes n bytes held most significant first in HCI order.
UINT8* hcic_rev(UINT8* p, const UINT8* src, int n) {
  for (int i = n - 1; i >= 0; i--) *p++ = src[i];
  return p;
}
}  // namespace

BOOLEAN btsnd_hcic_vendor_spec_cmd(BT_HDR* p_buf, UINT16 opcode, UINT8 len, const UINT8* p_data,
                                   void* p_cmd_cplt_cback) {
  if (!p_buf) return FALSE;
  p_buf->offset = HCIC_VSC_CBACK_LEN;
  p_buf->len = (UINT16)(3 + len);
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  memcpy((UINT8*)(p_buf + 1), &p_cmd_cplt_cback, sizeof p_cmd_cplt_cback);
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  UINT16 op = (UINT16)(opcode | 0xFC00);
  UINT16_TO_STREAM(p, op);
  *p++ = len;
  if (len) memcpy(p, p_data, len);
  btu_hcif_send_cmd(0, p_buf);
  return TRUE;
}

BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C3F, 10, &p);
  if (!b) return FALSE;
  UINT8 map[10];
  memset(map, 0xFF, sizeof map);
  map[9] = 0x7F;
  if (last < 79 && last >= first) {
    for (int ch = first; ch <= last; ch++) map[ch / 8] &= (UINT8) ~(1 << (ch % 8));
  }
  memcpy(p, map, sizeof map);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_user_conf_reply(const BD_ADDR bda, BOOLEAN is_yes) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(is_yes ? 0x042C : 0x042D, 6, &p);
  if (!b) return FALSE;
  hcic_rev(p, bda, 6);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, const UINT8* filt_cond,
                                    UINT8 filt_cond_len) {
  UINT8 plen = filt_type == 0 ? 1 : (UINT8)(2 + filt_cond_len);
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C05, plen, &p);
  if (!b) return FALSE;
  *p++ = filt_type;
  if (filt_type != 0) {
    *p++ = filt_cond_type;
    UINT8 done = 0;
    if (filt_cond_type == 1 && filt_cond_len >= 6) {
      p = hcic_rev(p, filt_cond, 3);
      p = hcic_rev(p, filt_cond + 3, 3);
      done = 6;
    } else if (filt_cond_type == 2 && filt_cond_len >= 6) {
      p = hcic_rev(p, filt_cond, 6);
      done = 6;
    }
    if (filt_cond_len > done) memcpy(p, filt_cond + done, filt_cond_len - done);
  }
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, const BD_ADDR* bd_addr,
                                    const UINT8 (*link_key)[16]) {
  if (num_keys > HCIC_MAX_STORED_KEYS) num_keys = HCIC_MAX_STORED_KEYS;
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C11, (UINT8)(1 + 22 * num_keys), &p);
  if (!b) return FALSE;
  *p++ = num_keys;
  for (int i = 0; i < num_keys; i++) {
    p = hcic_rev(p, bd_addr[i], 6);
    p = hcic_rev(p, link_key[i], 16);
  }
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_pin_code_req_reply(const BD_ADDR bda, UINT8 pin_len, const UINT8* p_pin) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x040D, 23, &p);
  if (!b) return FALSE;
  if (pin_len > 16) pin_len = 16;
  p = hcic_rev(p, bda, 6);
  *p++ = pin_len;
  memset(p, 0, 16);
  if (pin_len) memcpy(p, p_pin, pin_len);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_change_name(const char* p_name) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C13, 248, &p);
  if (!b) return FALSE;
  memset(p, 0, 248);
  size_t n = strnlen(p_name, 248);
  memcpy(p, p_name, n);  // with its NUL when it fits
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

static BOOLEAN phys_link(UINT16 op, UINT8 ctrl_id, UINT8 phy_hdl, UINT8 key_length, UINT8 key_type,
                         const UINT8* p_key) {
  if (key_length > 32) key_length = 32;
  UINT8* p;
  BT_HDR* b = hcic_alloc(op, (UINT8)(3 + key_length), &p);
  if (!b) return FALSE;
  *p++ = phy_hdl;
  *p++ = key_length;
  *p++ = key_type;
  hcic_rev(p, key_length == 16 ? p_key + 16 : p_key, key_length);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_create_physical_link(UINT8 ctrl_id, UINT8 phy_hdl, UINT8 key_length,
                                        UINT8 key_type, const UINT8* p_key) {
  return phys_link(0x0435, ctrl_id, phy_hdl, key_length, key_type, p_key);
}

BOOLEAN btsnd_hcic_accept_physical_link(UINT8 ctrl_id, UINT8 phy_hdl, UINT8 key_length,
                                        UINT8 key_type, const UINT8* p_key) {
  return phys_link(0x0436, ctrl_id, phy_hdl, key_length, key_type, p_key);
}

BOOLEAN btsnd_hcic_write_remote_amp_assoc(UINT8 ctrl_id, UINT8 phy_hdl, UINT16 len_so_far,
                                          UINT16 remaining_len, const UINT8* p_fragment) {
  UINT16 n = remaining_len > 248 ? 248 : remaining_len;
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x140B, (UINT8)(5 + n), &p);
  if (!b) return FALSE;
  *p++ = phy_hdl;
  UINT16_TO_STREAM(p, len_so_far);
  UINT16_TO_STREAM(p, remaining_len);
  if (n) memcpy(p, p_fragment, n);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_ext_inquiry_response(BT_HDR* p_buf, UINT8 fec_req) {
  if (!p_buf) return FALSE;
  UINT8* p = (UINT8*)(p_buf + 1);
  p_buf->offset = 0;
  p_buf->len = 3 + 1 + HCIC_EIR_DATA_LEN;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT16_TO_STREAM(p, 0x0C52);
  *p++ = 1 + HCIC_EIR_DATA_LEN;
  *p = fec_req;
  btu_hcif_send_cmd(0, p_buf);
  return TRUE;
}

BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, const UINT16* handle,
                                         const UINT16* num_pkts) {
  if (num_handles > 63) num_handles = 63;
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C35, (UINT8)(1 + 4 * num_handles), &p);
  if (!b) return FALSE;
  *p++ = num_handles;
  for (int i = 0; i < num_handles; i++) {
    UINT16_TO_STREAM(p, handle[i]);
    UINT16_TO_STREAM(p, num_pkts[i]);
  }
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, const UINT8 (*iac_lap)[3]) {
  if (num_cur_iac > 84) num_cur_iac = 84;
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C3A, (UINT8)(1 + 3 * num_cur_iac), &p);
  if (!b) return FALSE;
  *p++ = num_cur_iac;
  for (int i = 0; i < num_cur_iac; i++) p = hcic_rev(p, iac_lap[i], 3);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

void btsnd_hcic_data(BT_HDR* p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast) {
  p_buf->offset -= 4;
  p_buf->len += 4;
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  UINT16 hw = (UINT16)(handle | (boundary & 3) << 12 | (broadcast & 3) << 14);
  UINT16_TO_STREAM(p, hw);
  UINT16_TO_STREAM(p, len);
  qre_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
}

// ---- Builders that only lay out their parameters ----

BOOLEAN btsnd_hcic_nop(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0000, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_inquiry(const UINT8* lap, UINT8 length, UINT8 number_of_responses) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0401, 5, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, lap, 3);
  *p++ = length;
  *p++ = number_of_responses;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_inq_cancel(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0402, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_per_inq_mode(UINT16 maximum_period, UINT16 minimum_period, const UINT8* lap,
                                UINT8 length, UINT8 number_of_responses) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0403, 9, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, maximum_period);
  UINT16_TO_STREAM(p, minimum_period);
  p = hcic_rev(p, lap, 3);
  *p++ = length;
  *p++ = number_of_responses;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_exit_per_inq(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0404, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_create_conn(const BD_ADDR bda, UINT16 packet_types,
                               UINT8 page_scan_repetition_mode, UINT16 clock_offset,
                               UINT8 allow_role_switch) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0405, 13, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  UINT16_TO_STREAM(p, packet_types);
  *p++ = page_scan_repetition_mode;
  *p++ = 0;
  UINT16_TO_STREAM(p, clock_offset);
  *p++ = allow_role_switch;
  btm_acl_paging(b, bda);
  return TRUE;
}

BOOLEAN btsnd_hcic_disconnect(UINT16 handle, UINT8 reason) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0406, 3, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  *p++ = reason;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_add_SCO_conn(UINT16 handle, UINT16 packet_types) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0407, 4, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, packet_types);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_create_conn_cancel(const BD_ADDR bda) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0408, 6, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_accept_conn(const BD_ADDR bda, UINT8 role) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0409, 7, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = role;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_reject_conn(const BD_ADDR bda, UINT8 reason) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x040A, 7, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = reason;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_link_key_req_reply(const BD_ADDR bda, const UINT8* link_key) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x040B, 22, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  p = hcic_rev(p, link_key, 16);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_link_key_neg_reply(const BD_ADDR bda) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x040C, 6, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_pin_code_neg_reply(const BD_ADDR bda) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x040E, 6, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_change_conn_type(UINT16 handle, UINT16 packet_types) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x040F, 4, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, packet_types);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_auth_request(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0411, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_set_conn_encrypt(UINT16 handle, UINT8 enable) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0413, 3, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  *p++ = enable;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_change_link_key(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0415, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_master_link_key(UINT8 key_flag) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0417, 1, &p);
  if (!b) return FALSE;
  *p++ = key_flag;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_rmt_name_req(const BD_ADDR bda, UINT8 page_scan_repetition_mode,
                                UINT16 clock_offset) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0419, 10, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = page_scan_repetition_mode;
  *p++ = 0;
  UINT16_TO_STREAM(p, clock_offset);
  btm_acl_paging(b, bda);
  return TRUE;
}

BOOLEAN btsnd_hcic_rmt_name_req_cancel(const BD_ADDR bda) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x041A, 6, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_rmt_features_req(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x041B, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_rmt_ext_features(UINT16 handle, UINT8 page_number) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x041C, 3, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  *p++ = page_number;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_rmt_ver_req(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x041D, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_rmt_clk_offset(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x041F, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_lmp_handle(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0420, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_setup_esco_conn(UINT16 handle, UINT32 transmit_bandwidth,
                                   UINT32 receive_bandwidth, UINT16 maximum_latency,
                                   UINT16 voice_setting, UINT8 retransmission_effort,
                                   UINT16 packet_types) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0428, 17, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT32_TO_STREAM(p, transmit_bandwidth);
  UINT32_TO_STREAM(p, receive_bandwidth);
  UINT16_TO_STREAM(p, maximum_latency);
  UINT16_TO_STREAM(p, voice_setting);
  *p++ = retransmission_effort;
  UINT16_TO_STREAM(p, packet_types);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_accept_esco_conn(const BD_ADDR bda, UINT32 transmit_bandwidth,
                                    UINT32 receive_bandwidth, UINT16 maximum_latency,
                                    UINT16 voice_setting, UINT8 retransmission_effort,
                                    UINT16 packet_types) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0429, 21, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  UINT32_TO_STREAM(p, transmit_bandwidth);
  UINT32_TO_STREAM(p, receive_bandwidth);
  UINT16_TO_STREAM(p, maximum_latency);
  UINT16_TO_STREAM(p, voice_setting);
  *p++ = retransmission_effort;
  UINT16_TO_STREAM(p, packet_types);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_reject_esco_conn(const BD_ADDR bda, UINT8 reason) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x042A, 7, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = reason;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_io_cap_req_reply(const BD_ADDR bda, UINT8 io_capability, UINT8 oob_data_present,
                                    UINT8 authentication_requirements) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x042B, 9, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = io_capability;
  *p++ = oob_data_present;
  *p++ = authentication_requirements;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_user_passkey_reply(const BD_ADDR bda, UINT32 passkey) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x042E, 10, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  UINT32_TO_STREAM(p, passkey);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_user_passkey_neg_reply(const BD_ADDR bda) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x042F, 6, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_rem_oob_reply(const BD_ADDR bda, const UINT8* hash, const UINT8* randomizer) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0430, 38, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  p = hcic_rev(p, hash, 16);
  p = hcic_rev(p, randomizer, 16);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_rem_oob_neg_reply(const BD_ADDR bda) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0433, 6, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_io_cap_req_neg_reply(const BD_ADDR bda, UINT8 reason) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0434, 7, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = reason;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_disc_physical_link(UINT8 ctrl_id, UINT8 physical_handle, UINT8 reason) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0437, 2, &p);
  if (!b) return FALSE;
  *p++ = physical_handle;
  *p++ = reason;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_create_logical_link(UINT8 ctrl_id, UINT8 physical_handle,
                                       const UINT8* tx_flow_spec, const UINT8* rx_flow_spec) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0438, 33, &p);
  if (!b) return FALSE;
  *p++ = physical_handle;
  memcpy(p, tx_flow_spec, 16);
  p += 16;
  memcpy(p, rx_flow_spec, 16);
  p += 16;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_accept_logical_link(UINT8 ctrl_id, UINT8 physical_handle,
                                       const UINT8* tx_flow_spec, const UINT8* rx_flow_spec) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0439, 33, &p);
  if (!b) return FALSE;
  *p++ = physical_handle;
  memcpy(p, tx_flow_spec, 16);
  p += 16;
  memcpy(p, rx_flow_spec, 16);
  p += 16;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_disc_logical_link(UINT8 ctrl_id, UINT16 logical_handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x043A, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, logical_handle);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_logical_link_cancel(UINT8 ctrl_id, UINT8 physical_handle,
                                       UINT8 transmit_flow_spec_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x043B, 2, &p);
  if (!b) return FALSE;
  *p++ = physical_handle;
  *p++ = transmit_flow_spec_id;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_flow_spec_modify(UINT8 ctrl_id, UINT16 handle, const UINT8* tx_flow_spec,
                                    const UINT8* rx_flow_spec) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x043C, 34, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  memcpy(p, tx_flow_spec, 16);
  p += 16;
  memcpy(p, rx_flow_spec, 16);
  p += 16;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_hold_mode(UINT16 handle, UINT16 maximum_interval, UINT16 minimum_interval) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0801, 6, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, maximum_interval);
  UINT16_TO_STREAM(p, minimum_interval);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_sniff_mode(UINT16 handle, UINT16 maximum_interval, UINT16 minimum_interval,
                              UINT16 attempt, UINT16 timeout) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0803, 10, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, maximum_interval);
  UINT16_TO_STREAM(p, minimum_interval);
  UINT16_TO_STREAM(p, attempt);
  UINT16_TO_STREAM(p, timeout);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_exit_sniff_mode(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0804, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_park_mode(UINT16 handle, UINT16 maximum_interval, UINT16 minimum_interval) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0805, 6, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, maximum_interval);
  UINT16_TO_STREAM(p, minimum_interval);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_exit_park_mode(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0806, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_qos_setup(UINT16 handle, UINT8 flags, UINT8 service_type, UINT32 token_rate,
                             UINT32 peak_bandwidth, UINT32 latency, UINT32 delay_variation) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0807, 20, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  *p++ = flags;
  *p++ = service_type;
  UINT32_TO_STREAM(p, token_rate);
  UINT32_TO_STREAM(p, peak_bandwidth);
  UINT32_TO_STREAM(p, latency);
  UINT32_TO_STREAM(p, delay_variation);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_role_discovery(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0809, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_switch_role(const BD_ADDR bda, UINT8 role) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x080B, 7, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = role;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_policy_set(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x080C, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_policy_set(UINT16 handle, UINT16 settings) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x080D, 4, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, settings);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_def_policy_set(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x080E, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_def_policy_set(UINT16 settings) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x080F, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, settings);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_flow_spec(UINT16 handle, UINT8 flags, UINT8 direction,
                                      UINT8 service_type, UINT32 token_rate,
                                      UINT32 token_bucket_size, UINT32 peak_bandwidth,
                                      UINT32 access_latency) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0810, 21, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  *p++ = flags;
  *p++ = direction;
  *p++ = service_type;
  UINT32_TO_STREAM(p, token_rate);
  UINT32_TO_STREAM(p, token_bucket_size);
  UINT32_TO_STREAM(p, peak_bandwidth);
  UINT32_TO_STREAM(p, access_latency);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_sniff_sub_rate(UINT16 handle, UINT16 maximum_latency,
                                  UINT16 minimum_remote_timeout, UINT16 minimum_local_timeout) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0811, 8, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, maximum_latency);
  UINT16_TO_STREAM(p, minimum_remote_timeout);
  UINT16_TO_STREAM(p, minimum_local_timeout);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_set_event_mask(UINT8 ctrl_id, const UINT8* mask) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C01, 8, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, mask, 8);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_reset(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C03, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  if (ctrl_id == 0) {
    btm_acl_reset_paging();
    btm_acl_set_discing(FALSE);
  }
  return TRUE;
}

BOOLEAN btsnd_hcic_flush(UINT8 ctrl_id, UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C08, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_pin_type(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C09, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_pin_type(UINT8 type) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C0A, 1, &p);
  if (!b) return FALSE;
  *p++ = type;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_new_unit_key(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C0B, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_stored_key(const BD_ADDR bda, UINT8 read_all_flag) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C0D, 7, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = read_all_flag;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_delete_stored_key(const BD_ADDR bda, UINT8 delete_all_flag) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C12, 7, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = delete_all_flag;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_name(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C14, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_conn_acc_tout(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C15, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_conn_acc_tout(UINT8 ctrl_id, UINT16 timeout) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C16, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, timeout);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_page_tout(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C17, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_page_tout(UINT16 timeout) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C18, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, timeout);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_scan_enable(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C19, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_scan_enable(UINT8 scan_enable) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C1A, 1, &p);
  if (!b) return FALSE;
  *p++ = scan_enable;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_pagescan_cfg(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C1B, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_pagescan_cfg(UINT16 interval, UINT16 window) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C1C, 4, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, interval);
  UINT16_TO_STREAM(p, window);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_inqscan_cfg(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C1D, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_inqscan_cfg(UINT16 interval, UINT16 window) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C1E, 4, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, interval);
  UINT16_TO_STREAM(p, window);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_auth_enable(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C1F, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_auth_enable(UINT8 enable) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C20, 1, &p);
  if (!b) return FALSE;
  *p++ = enable;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_encr_mode(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C21, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_encr_mode(UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C22, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_dev_class(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C23, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_dev_class(const UINT8* class_of_device) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C24, 3, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, class_of_device, 3);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_voice_settings(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C25, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_voice_settings(UINT16 setting) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C26, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, setting);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_auto_flush_tout(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C27, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_auto_flush_tout(UINT16 handle, UINT16 timeout) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C28, 4, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, timeout);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_num_bcast_xmit(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C29, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_num_bcast_xmit(UINT8 count) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C2A, 1, &p);
  if (!b) return FALSE;
  *p++ = count;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_hold_mode_act(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C2B, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_hold_mode_act(UINT8 activity) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C2C, 1, &p);
  if (!b) return FALSE;
  *p++ = activity;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_tx_power(UINT16 handle, UINT8 type) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C2D, 3, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  *p++ = type;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_sco_flow_enable(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C2E, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_sco_flow_enable(UINT8 enable) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C2F, 1, &p);
  if (!b) return FALSE;
  *p++ = enable;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_set_host_flow_ctrl(UINT8 enable) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C31, 1, &p);
  if (!b) return FALSE;
  *p++ = enable;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_set_host_buf_size(UINT16 acl_length, UINT8 sco_length, UINT16 acl_count,
                                     UINT16 sco_count) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C33, 7, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, acl_length);
  *p++ = sco_length;
  UINT16_TO_STREAM(p, acl_count);
  UINT16_TO_STREAM(p, sco_count);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_link_super_tout(UINT8 ctrl_id, UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C36, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_link_super_tout(UINT8 ctrl_id, UINT16 handle, UINT16 timeout) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C37, 4, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  UINT16_TO_STREAM(p, timeout);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_max_iac(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C38, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_cur_iac_lap(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C39, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_page_scan_per(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C3B, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_page_scan_per(UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C3C, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_page_scan_mode(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C3D, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_page_scan_mode(UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C3E, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_set_afh_host_channel_class(const UINT8* channel_map) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C3F, 10, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, channel_map, 10);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_inqscan_type(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C42, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_inqscan_type(UINT8 type) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C43, 1, &p);
  if (!b) return FALSE;
  *p++ = type;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_inquiry_mode(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C44, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_inquiry_mode(UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C45, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_pagescan_type(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C46, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_pagescan_type(UINT8 type) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C47, 1, &p);
  if (!b) return FALSE;
  *p++ = type;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_afh_channel_assessment_mode(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C48, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_afh_channel_assessment_mode(UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C49, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_ext_inquiry_response(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C51, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_refresh_encryption_key(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C53, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_simple_pairing_mode(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C55, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_simple_pairing_mode(UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C56, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_local_oob_data(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C57, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_inq_tx_power(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C58, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_inq_tx_power(UINT8 level) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C59, 1, &p);
  if (!b) return FALSE;
  *p++ = level;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_default_erroneous_data_rpt(UINT8 setting) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C5B, 1, &p);
  if (!b) return FALSE;
  *p++ = setting;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_enhanced_flush(UINT16 handle, UINT8 packet_type) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C5F, 3, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  *p++ = packet_type;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_send_keypress_notif(const BD_ADDR bda, UINT8 notification_type) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C60, 7, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, bda, 6);
  *p++ = notification_type;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_logical_link_accept_timeout(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C61, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_logical_link_accept_timeout(UINT8 ctrl_id, UINT16 timeout) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C62, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, timeout);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_set_event_mask_page_2(UINT8 ctrl_id, const UINT8* mask) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C63, 8, &p);
  if (!b) return FALSE;
  p = hcic_rev(p, mask, 8);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_location_data(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C64, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_location_data(UINT8 ctrl_id, UINT8 domain_aware, UINT16 domain,
                                       UINT8 suffix, UINT8 mobility) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C65, 5, &p);
  if (!b) return FALSE;
  *p++ = domain_aware;
  UINT16_TO_STREAM(p, domain);
  *p++ = suffix;
  *p++ = mobility;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_flow_control_mode(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C66, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_flow_control_mode(UINT8 ctrl_id, UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C67, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_be_flush_timeout(UINT8 ctrl_id, UINT16 logical_handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C69, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, logical_handle);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_be_flush_timeout(UINT8 ctrl_id, UINT16 logical_handle, UINT32 timeout) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C6A, 6, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, logical_handle);
  UINT32_TO_STREAM(p, timeout);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_short_range_mode(UINT8 ctrl_id, UINT8 physical_handle, UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x0C6B, 2, &p);
  if (!b) return FALSE;
  *p++ = physical_handle;
  *p++ = mode;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_local_ver(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1001, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_local_supported_cmds(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1002, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_local_features(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1003, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_local_ext_features(UINT8 page_number) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1004, 1, &p);
  if (!b) return FALSE;
  *p++ = page_number;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_buffer_size(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1005, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_country_code(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1007, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_bd_addr(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1009, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_data_block_size(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x100A, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_fail_contact_count(UINT8 ctrl_id, UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1401, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_reset_fail_contact_count(UINT8 ctrl_id, UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1402, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_get_link_quality(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1403, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_rssi(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1405, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_afh_channel_map(UINT16 handle) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1406, 2, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_clock(UINT16 handle, UINT8 which_clock) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1407, 3, &p);
  if (!b) return FALSE;
  UINT16_TO_STREAM(p, handle);
  *p++ = which_clock;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_local_amp_info(UINT8 ctrl_id) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1409, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_local_amp_assoc(UINT8 ctrl_id, UINT8 physical_handle, UINT16 length_so_far,
                                        UINT16 maximum_remote_length) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x140A, 5, &p);
  if (!b) return FALSE;
  *p++ = physical_handle;
  UINT16_TO_STREAM(p, length_so_far);
  UINT16_TO_STREAM(p, maximum_remote_length);
  btu_hcif_send_cmd(ctrl_id, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_read_loopback_mode(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1801, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_loopback_mode(UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1802, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_enable_test_mode(void) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1803, 0, &p);
  if (!b) return FALSE;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

BOOLEAN btsnd_hcic_write_simp_pair_debug_mode(UINT8 mode) {
  UINT8* p;
  BT_HDR* b = hcic_alloc(0x1804, 1, &p);
  if (!b) return FALSE;
  *p++ = mode;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}
