// Vendor-specific commands and events, local name and class, voice and page
// settings, AFH, the controller's stored link keys and the radio test mode.
#include <string.h>

#include "btm_int.h"
#include "hcimsgs.h"
#include "uipc_api.h"

#define BTM_VSC_BUF_EXTRA 15  // header and callback room of a vendor command buffer
#define HCI_GPS_VSE_SUBCODE 0x10

tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param_buf,
                                      tBTM_VSC_CMPL_CB* p_cb) {
  BTM_TRACE_EVENT("BTM: BTM_VendorSpecificCommand: Opcode: 0x%04X, ParamLen: %i.", opcode,
                  param_len);
  BT_HDR* p_buf = (BT_HDR*)GKI_getbuf(
      (UINT16)(BT_HDR_SIZE + param_len + BTM_VSC_BUF_EXTRA + HCIC_VSC_CBACK_LEN));
  if (!p_buf) return BTM_NO_RESOURCES;
  btsnd_hcic_vendor_spec_cmd(p_buf, opcode, param_len, p_param_buf, (void*)p_cb);
  return p_cb ? BTM_CMD_STARTED : BTM_SUCCESS;
}

void btm_vsc_complete(const UINT8* p, UINT16 opcode, UINT16 evt_len, tBTM_VSC_CMPL_CB* p_cb) {
  if (!p_cb) return;
  tBTM_VSC_CMPL done;
  done.opcode = opcode;
  done.param_len = evt_len;
  done.p_param_buf = const_cast<UINT8*>(p);
  p_cb(&done);
}

tBTM_STATUS BTM_RegisterForVSEvents(tBTM_VS_EVT_CB* p_cb, BOOLEAN is_register) {
  tBTM_VS_EVT_CB** slots = btm_cb.devcb.p_vend_spec_cb;
  int free_slot = -1;
  for (int i = 0; i < BTM_MAX_VSE_CALLBACKS; i++) {
    if (slots[i] == p_cb) {
      if (!is_register) slots[i] = nullptr;
      return BTM_SUCCESS;
    }
    if (!slots[i]) free_slot = i;  // the highest free one wins
  }
  if (!is_register) return BTM_SUCCESS;
  if (free_slot < 0) {
    BTM_TRACE_ERROR("BTM_RegisterForVSEvents: too many callbacks registered");
    return BTM_NO_RESOURCES;
  }
  slots[free_slot] = p_cb;
  return BTM_SUCCESS;
}

void btm_vendor_specific_evt(const UINT8* p, UINT8 evt_len) {
  BTM_TRACE_DEBUG("BTM Event: Vendor Specific event from controller");
  for (int i = 0; i < BTM_MAX_VSE_CALLBACKS; i++) {
    if (btm_cb.devcb.p_vend_spec_cb[i])
      btm_cb.devcb.p_vend_spec_cb[i](evt_len, const_cast<UINT8*>(p));
  }
}

void btm_gps_vse_cback(UINT8 len, UINT8* p) {
  if (len < 1 || p[0] != HCI_GPS_VSE_SUBCODE) return;
  UINT8 rest = (UINT8)(len - 1);
  if (rest < 2) return;
  BTM_TRACE_DEBUG("btm_gps_vse_cback: len %d [0x%x;0x%x]", rest, p[1], p[2]);
  UIPC_Send(UIPC_CH_ID_GPS, 0, p + 1, rest);
}

tBTM_STATUS BTM_SetLocalDeviceName(const char* p_name) {
  if (!p_name || !p_name[0] ||
      strnlen(p_name, BTM_MAX_LOC_BD_NAME_LEN + 1) > BTM_MAX_LOC_BD_NAME_LEN)
    return BTM_ILLEGAL_VALUE;
  if (btm_cb.devcb.state < BTM_DEV_STATE_WAIT_AFTER_RESET) return BTM_DEV_RESET;
  if (p_name != btm_cb.local_name) {
    memset(btm_cb.local_name, 0, sizeof btm_cb.local_name);
    strncpy(btm_cb.local_name, p_name, BTM_MAX_LOC_BD_NAME_LEN);
  }
  return btsnd_hcic_change_name(btm_cb.local_name) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_ReadLocalDeviceNameFromController(tBTM_NAME_CMPL_CB* p_cb) {
  if (btm_cb.devcb.p_rln_cmpl_cb) return BTM_NO_RESOURCES;
  btm_cb.devcb.p_rln_cmpl_cb = p_cb;
  btsnd_hcic_read_name();
  btu_start_timer(&btm_cb.devcb.rln_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_NAME_REPLY_TIMEOUT);
  return BTM_CMD_STARTED;
}

void btm_read_local_name_complete(const UINT8* p, UINT16 evt_len) {
  btu_stop_timer(&btm_cb.devcb.rln_timer);
  tBTM_NAME_CMPL_CB* p_cb = btm_cb.devcb.p_rln_cmpl_cb;
  btm_cb.devcb.p_rln_cmpl_cb = nullptr;
  if (!p_cb) return;
  if (evt_len < 1 || p[0] != 0) {
    p_cb(nullptr);
    return;
  }
  // The controller's name field need not be terminated: bound it ourselves.
  char name[BTM_MAX_LOC_BD_NAME_LEN + 1];
  UINT16 n =
      (UINT16)(evt_len - 1 < BTM_MAX_LOC_BD_NAME_LEN ? evt_len - 1 : BTM_MAX_LOC_BD_NAME_LEN);
  memcpy(name, p + 1, n);
  name[n] = '\0';
  if (btm_cb.trace_level > 0)
    LogMsg(TRACE_TYPE_WORD(TRACE_LAYER_BTM, TRACE_ORG_STACK, TRACE_TYPE_ERROR),
           "BTM: btm_read_local_name_complete: local name is [%s]", name);
  p_cb(name);
}

tBTM_STATUS BTM_SetDeviceClass(const DEV_CLASS dev_class) {
  if (memcmp(btm_cb.devcb.dev_class, dev_class, DEV_CLASS_LEN) == 0) return BTM_SUCCESS;
  memcpy(btm_cb.devcb.dev_class, dev_class, DEV_CLASS_LEN);
  if (btm_cb.devcb.state < BTM_DEV_STATE_WAIT_AFTER_RESET) return BTM_DEV_RESET;
  return btsnd_hcic_write_dev_class(dev_class) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_WriteVoiceSettings(UINT16 settings) {
  BTM_TRACE_EVENT("BTM: BTM_WriteVoiceSettings: Settings: 0x%04x.", settings);
  return btsnd_hcic_write_voice_settings((UINT16)(settings & 0x03FF)) ? BTM_SUCCESS
                                                                      : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_WritePageTimeout(UINT16 timeout) {
  BTM_TRACE_EVENT("BTM: BTM_WritePageTimeout: Timeout: %d.", timeout);
  return btsnd_hcic_write_page_tout(timeout) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetAfhChannels(UINT8 first, UINT8 last) {
  BTM_TRACE_API("BTM_SetAfhChannels first: %d (%d) last: %d (%d)", first, btm_cb.last_afh_first,
                last, btm_cb.last_afh_last);
  const UINT8* f = btm_cb.devcb.local_features;
  if (!((f[5] >> 3) & 1) && !((f[4] >> 4) & 1) && !((f[5] >> 4) & 1)) return BTM_MODE_UNSUPPORTED;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  if (first == btm_cb.last_afh_first && last == btm_cb.last_afh_last) return BTM_SUCCESS;
  if (!btsnd_hcic_set_afh_channels(first, last)) return BTM_NO_RESOURCES;
  btm_cb.last_afh_first = first;
  btm_cb.last_afh_last = last;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetAfhChannelAssessment(BOOLEAN enable_or_disable) {
  if (!((btm_cb.devcb.local_features[4] >> 3) & 1)) return BTM_MODE_UNSUPPORTED;
  return btsnd_hcic_write_afh_channel_assessment_mode(enable_or_disable ? 1 : 0) ? BTM_SUCCESS
                                                                                 : BTM_NO_RESOURCES;
}

// ---- The controller's stored link keys ----

static const BD_ADDR kZeroAddr = {0};

tBTM_STATUS BTM_ReadStoredLinkKey(const UINT8* bd_addr, tBTM_CMPL_CB* p_cb) {
  if (btm_cb.devcb.p_stored_link_key_cmpl_cb) return BTM_BUSY;
  BOOLEAN read_all = bd_addr == nullptr;
  BTM_TRACE_EVENT("BTM: BTM_ReadStoredLinkKey: Read_All: %s", read_all ? "TRUE" : "FALSE");
  btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
  return btsnd_hcic_read_stored_key(read_all ? kZeroAddr : bd_addr, read_all) ? BTM_SUCCESS
                                                                              : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_WriteStoredLinkKey(UINT8 num_keys, const BD_ADDR* bd_addr, const LINK_KEY* link_key,
                                   tBTM_CMPL_CB* p_cb) {
  if (btm_cb.devcb.p_stored_link_key_cmpl_cb) return BTM_BUSY;
  BTM_TRACE_EVENT("BTM: BTM_WriteStoredLinkKey: num_keys: %d", num_keys);
  if (num_keys > BTM_MAX_STORED_KEYS) num_keys = BTM_MAX_STORED_KEYS;
  btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
  return btsnd_hcic_write_stored_key(num_keys, bd_addr, link_key) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_DeleteStoredLinkKey(const UINT8* bd_addr, tBTM_CMPL_CB* p_cb) {
  if (btm_cb.devcb.p_stored_link_key_cmpl_cb) return BTM_BUSY;
  BOOLEAN all = bd_addr == nullptr;
  BTM_TRACE_EVENT("BTM: BTM_DeleteStoredLinkKey: delete_all_flag: %s", all ? "TRUE" : "FALSE");
  btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
  return btsnd_hcic_delete_stored_key(all ? kZeroAddr : bd_addr, all) ? BTM_SUCCESS
                                                                      : BTM_NO_RESOURCES;
}

static tBTM_CMPL_CB* take_stored_key_cb(void) {
  tBTM_CMPL_CB* cb = btm_cb.devcb.p_stored_link_key_cmpl_cb;
  btm_cb.devcb.p_stored_link_key_cmpl_cb = nullptr;
  return cb;
}

// Completions carry the status and return parameters (at least the
// dispatcher's minimum length for each).
void btm_read_stored_link_key_complete(const UINT8* p) {
  tBTM_CMPL_CB* cb = take_stored_key_cb();
  if (!cb) return;
  tBTM_READ_STORED_LINK_KEY_COMPLETE r = {};
  r.event = BTM_CB_EVT_READ_STORED_LINK_KEYS;
  r.status = p[0];
  if (r.status == 0) {
    r.max_keys = le16(p + 1);
    r.read_keys = le16(p + 3);
  }
  cb(&r);
}

void btm_write_stored_link_key_complete(const UINT8* p) {
  tBTM_CMPL_CB* cb = take_stored_key_cb();
  if (!cb) return;
  tBTM_WRITE_STORED_LINK_KEY_COMPLETE r = {};
  r.event = BTM_CB_EVT_WRITE_STORED_LINK_KEYS;
  r.status = p[0];
  if (r.status == 0) r.num_keys = p[1];
  cb(&r);
}

void btm_delete_stored_link_key_complete(const UINT8* p) {
  tBTM_CMPL_CB* cb = take_stored_key_cb();
  if (!cb) return;
  tBTM_DELETE_STORED_LINK_KEY_COMPLETE r = {};
  r.event = BTM_CB_EVT_DELETE_STORED_LINK_KEYS;
  r.status = p[0];
  if (r.status == 0) r.num_keys = le16(p + 1);
  cb(&r);
}

// p: the number of keys, then that many {address, key} pairs in HCI order.
void btm_return_link_keys_evt(const UINT8* p) {
  tBTM_CMPL_CB* cb = btm_cb.devcb.p_stored_link_key_cmpl_cb;
  UINT8 num = p[0];
  if (!cb || num == 0) return;
  // An event holds at most 255 parameter bytes: never more pairs than fit.
  if (num > (255 - 1) / (BD_ADDR_LEN + 16)) num = (255 - 1) / (BD_ADDR_LEN + 16);
  // Record 1: event byte, count, then the pairs turned into host order.
  UINT8 rec[2 + 11 * (BD_ADDR_LEN + 16)];
  rec[0] = BTM_CB_EVT_RETURN_LINK_KEYS;
  rec[1] = num;
  const UINT8* src = p + 1;
  UINT8* dst = rec + 2;
  for (int k = 0; k < num; k++) {
    for (int i = 0; i < BD_ADDR_LEN; i++) dst[i] = src[BD_ADDR_LEN - 1 - i];
    for (int i = 0; i < 16; i++) dst[BD_ADDR_LEN + i] = src[BD_ADDR_LEN + 15 - i];
    src += BD_ADDR_LEN + 16;
    dst += BD_ADDR_LEN + 16;
  }
  cb(rec);
}

tBTM_STATUS BTM_EnableTestMode(void) {
  BTM_TRACE_EVENT("BTM: BTM_EnableTestMode");
  UINT8 cond = 2;  // auto-accept, role switch disabled
  if (!btsnd_hcic_set_event_filter(2, 0, &cond, 1)) return BTM_NO_RESOURCES;
  if (BTM_SetConnectability(BTM_CONNECTABLE, BTM_DEFAULT_CONN_WINDOW, BTM_DEFAULT_CONN_INTERVAL) !=
      BTM_SUCCESS)
    return BTM_NO_RESOURCES;
  if (BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, BTM_DEFAULT_DISC_WINDOW,
                             BTM_DEFAULT_DISC_INTERVAL) != BTM_SUCCESS)
    return BTM_NO_RESOURCES;
  const UINT8 mask[8] = {0};
  if (!btsnd_hcic_set_event_mask(0, mask)) return BTM_NO_RESOURCES;
  return btsnd_hcic_enable_test_mode() ? BTM_SUCCESS : BTM_NO_RESOURCES;
}
