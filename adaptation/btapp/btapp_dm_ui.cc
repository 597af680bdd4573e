// Operations of a user interface inside the daemon: they work on the device
// list directly and answer the request whose peer and record btapp_dm_ui
// holds. The framework reaches the same services through the tunnel.
#include <string.h>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "utl_api.h"

namespace {

// dst needs BTUI_LOCAL_NAME_LENGTH + 1 bytes. A longer name is cut, and the terminator is written
// in either case.
void copy_name(char* dst, const char* src) {
  size_t n = strnlen(src, BTUI_LOCAL_NAME_LENGTH);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Puts the record into the device list under the lock and saves the list after releasing it. If
// the list doesn't take the record, nothing is saved.
BOOLEAN store(const tBTUI_DEVICE_RECORD* p_rec) {
  GKI_disable();
  BOOLEAN ok = btui_store_device(p_rec);
  GKI_enable();
  if (ok) btapp_dm_devlist_save();
  return ok;
}

}  // namespace

BOOLEAN btapp_dm_rename_device(tBTUI_DEVICE_RECORD* p_rec, const char* name) {
  copy_name(p_rec->short_name, name);
  return store(p_rec);
}

// Works on the record that btapp_dm_ui points to, and returns FALSE if there is none.
BOOLEAN btapp_dm_add_device(void) {
  return btapp_dm_ui.p_ui_rec && store(btapp_dm_ui.p_ui_rec);
}

BOOLEAN btapp_dm_set_trusted(tBTA_SERVICE_MASK services, tBTUI_DEVICE_RECORD* p_rec) {
  p_rec->is_trusted = TRUE;
  // Adds to the services already granted instead of replacing them.
  p_rec->services |= services;
  store(p_rec);
  btapp_dm_sec_add_device(p_rec);
  return TRUE;
}

void btapp_dm_set_not_trusted(tBTUI_DEVICE_RECORD* p_rec) {
  // The services mask stays as it is; only the trust is withdrawn. The device manager has its own
  // copy of both, so it is told again below.
  p_rec->is_trusted = FALSE;
  store(p_rec);
  btapp_dm_sec_add_device(p_rec);
}

void btapp_dm_bond(tBTUI_DEVICE_RECORD* p_rec) {
  GKI_disable();
  // Test and claim happen under one lock, so just one of two simultaneous requests goes on. The
  // other returns without a message.
  BOOLEAN busy = btapp_dm_ui.dd_bonding;
  if (!busy) {
    btapp_dm_ui.dd_bonding = 1;
    bdcpy(btapp_dm_ui.dd_bd_addr, p_rec->bd_addr);
  }
  GKI_enable();
  if (busy) return;
  BTA_DmBond(p_rec->bd_addr);
  store(p_rec);
}

void btapp_dm_bond_cancel(tBTUI_DEVICE_RECORD* p_rec) {
  GKI_disable();
  btapp_dm_ui.dd_bonding = 0;
  GKI_enable();
  BTA_DmBondCancel(p_rec->bd_addr);
}

BOOLEAN btapp_dm_stored_device_unbond(void) {
  tBTUI_DEVICE_RECORD* r = btapp_dm_ui.p_ui_rec;
  if (!r) return FALSE;
  // Without a stored key the device manager isn't asked, and the result is FALSE. The record
  // itself stays in the list, just without its key.
  BOOLEAN removed = r->link_key_present && BTA_DmRemoveDevice(r->bd_addr) == 0;
  r->link_key_present = FALSE;
  memset(r->link_key, 0, sizeof r->link_key);
  store(r);
  return removed;
}

BOOLEAN btapp_dm_delete_device(void) {
  tBTUI_DEVICE_RECORD* r = btapp_dm_ui.p_ui_rec;
  if (!r || BTA_DmRemoveDevice(r->bd_addr) != 0) return FALSE;
  BD_ADDR a;
  // The address is copied first, because the record may not be used once it is deleted.
  bdcpy(a, r->bd_addr);
  btapp_dm_ui.p_ui_rec = nullptr;  // the record goes with the device
  GKI_disable();
  btui_delete_device(a);
  GKI_enable();
  btapp_dm_devlist_save();
  return TRUE;
}

void btapp_dm_authorize_resp(UINT8 answer) {
  btapp_dm_ui.ui_auth_pending = 0;
  // Answer 0 grants permanently, 1 grants this once, and other values refuse for good.
  UINT8 reply = answer == 0 ? BTA_DM_AUTH_PERM : answer == 1 ? BTA_DM_AUTH_TEMP : BTA_DM_AUTH_NEVER;
  if (answer == 0) {
    GKI_disable();
    tBTUI_DEVICE_RECORD* r = btui_get_device_record(btapp_dm_ui.ui_bd_addr);
    // A peer without a record gets one, so that the trust can be kept. If none can be had, the
    // permission is still given below but not remembered.
    if (!r) r = btui_alloc_device_record(btapp_dm_ui.ui_bd_addr);
    if (r) {
      r->is_trusted = TRUE;
      // The service number becomes a bit: service 3 sets 1 << 3 = 0x08.
      r->services |= (tBTA_SERVICE_MASK)1u << btapp_dm_ui.ui_auth_service;
    }
    GKI_enable();
    if (r) store(r);
  }
  BTA_DmAuthorizeReply(btapp_dm_ui.ui_bd_addr, btapp_dm_ui.ui_auth_service, reply);
}

void btapp_dm_pin_code_reply(BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin) {
  // Same bounds as the framework's reply: 1 to 16 bytes or a refusal.
  if (accept && (pin_len == 0 || pin_len > 16 || !p_pin)) accept = FALSE;
  // A refusal carries neither length nor PIN, whatever the caller passed in.
  BTA_DmPinReply(btapp_dm_ui.ui_bd_addr, accept, accept ? pin_len : 0, accept ? p_pin : nullptr);
}

void btapp_dm_confirm_reply(BOOLEAN accept) {
  BTA_DmConfirm(btapp_dm_ui.ui_bd_addr, accept);
}

void btapp_dm_passkey_cancel(void) {
  BTA_DmPasskeyCancel(btapp_dm_ui.ui_bd_addr);
}

void btapp_dm_set_local_name(const char* name) {
  BTA_DmSetDeviceName(name);
  GKI_disable();
  copy_name(btui_device_db.local_device_name, name);
  GKI_enable();
  btui_store_local_name(btui_device_db.local_device_name);
}

void btapp_dm_set_visibility(BOOLEAN visible, BOOLEAN keep) {
  // The device stays connectable in both cases; just its discoverability changes, between 2 and 0.
  BTA_DmSetVisibility(visible ? 2 : 0, 1);
  btui_device_db.visibility = visible;
  // With keep set, the change applies now but the stored setting isn't rewritten.
  if (!keep) btui_store_visibility_setting(visible);
}

void btapp_dm_DisableScanMode(void) {
  BTA_DmSetVisibility(0, 0);
}

// On entry *p_count is the room in p_array, on return the number of records copied. Stored devices
// come first: with room for 5, four stored matches and three found by inquiry give 4 + 1. A device
// in both lists can appear twice.
UINT8 btapp_dm_db_get_device_list(tBTA_SERVICE_MASK services, tBTUI_DEVICE_RECORD* p_array,
                                  UINT8* p_count, BOOLEAN skip_stored) {
  // A mask of 0 means no restriction. Without this line it would match nothing.
  if (services == 0) services = BTA_ALL_SERVICE_MASK;
  UINT8 room = *p_count, n = 0;
  GKI_disable();
  auto take = [&](const tBTUI_DEVICE_RECORD* list) {
    for (int i = 0; i < BTUI_NUM_REM_DEVICE && n < room; i++)
      if (list[i].in_use && (list[i].services & services)) p_array[n++] = list[i];
  };
  if (!skip_stored) take(btui_device_db.device);
  take(btui_inq_db.remote_device);
  GKI_enable();
  *p_count = n;
  return n ? BTAPP_DM_LIST_FOUND : BTAPP_DM_LIST_EMPTY;
}
