// Security device records: lookup, allocation with reuse of the oldest
// record, records restored from bonding data, and their read accessors.
#include <string.h>

#include "btm_int.h"

// A key slot with the same content as this counts as empty in btm_sec_get_amp_key.
static const tBTM_AMP_KEY kNoAmpKey = {};

// Freeing a record clears its flags but leaves its address and handle in place, so each search
// must test this bit before it compares anything else.
static bool in_use(const tBTM_DEVICE_RECORD& r) {
  return (r.sec_flags & BTM_SEC_IN_USE) != 0;
}

// The result points into the fixed array in btm_cb. It stays readable, but btm_sec_alloc_dev may
// give the slot to another device, so look the record up again rather than keep the pointer across
// events. A null address finds nothing.
tBTM_DEVICE_RECORD* btm_find_dev(const BD_ADDR bd_addr) {
  if (!bd_addr) return nullptr;
  for (tBTM_DEVICE_RECORD& r : btm_cb.sec_dev_rec) {
    if (in_use(r) && memcmp(r.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &r;
  }
  return nullptr;
}

// Do not pass BTM_SEC_INVALID_HANDLE: records whose link is down carry that value, so the first of
// them would match. The authentication and encryption events search by security state in that
// case.
tBTM_DEVICE_RECORD* btm_find_dev_by_handle(UINT16 handle) {
  for (tBTM_DEVICE_RECORD& r : btm_cb.sec_dev_rec) {
    if (in_use(r) && r.hci_handle == handle) return &r;
  }
  return nullptr;
}

// If several records share the state, the first in array order is returned.
tBTM_DEVICE_RECORD* btm_sec_find_dev_by_sec_state(UINT8 state) {
  for (tBTM_DEVICE_RECORD& r : btm_cb.sec_dev_rec) {
    if (in_use(r) && r.sec_state == state) return &r;
  }
  return nullptr;
}

static void init_record(tBTM_DEVICE_RECORD* r, const BD_ADDR bd_addr) {
  memset(r, 0, sizeof *r);
  r->sec_flags = BTM_SEC_IN_USE;
  memcpy(r->bd_addr, bd_addr, BD_ADDR_LEN);
  r->hci_handle = BTM_GetHCIConnHandle(bd_addr);
  // The timestamp is a running counter, not a clock: a higher value means more recently used,
  // which is what the reuse in btm_sec_alloc_dev compares.
  r->timestamp = btm_cb.dev_rec_count++;
}

// Makes a record without checking for an existing one, so search first, as btm_find_or_alloc_dev
// does; otherwise a device could hold two records. When the array is full an old record is
// overwritten, along with its keys.
tBTM_DEVICE_RECORD* btm_sec_alloc_dev(const BD_ADDR bd_addr) {
  tBTM_DEVICE_RECORD* pick = nullptr;
  for (tBTM_DEVICE_RECORD& r : btm_cb.sec_dev_rec) {
    if (!in_use(r)) {
      pick = &r;
      break;
    }
  }
  if (!pick) {
    // Full: the oldest record without a link key goes first; only when every
    // record holds a key is the oldest of all taken.
    tBTM_DEVICE_RECORD* oldest_nokey = nullptr;
    tBTM_DEVICE_RECORD* oldest = nullptr;
    for (tBTM_DEVICE_RECORD& r : btm_cb.sec_dev_rec) {
      if (!oldest || r.timestamp < oldest->timestamp) oldest = &r;
      if (!(r.sec_flags & BTM_SEC_LINK_KEY_KNOWN) &&
          (!oldest_nokey || r.timestamp < oldest_nokey->timestamp)) {
        oldest_nokey = &r;
      }
    }
    // With records A (stamp 3, key), B (stamp 5, no key) and C (stamp 7, no key), B is taken
    // although A is older. If all three held keys, A would go.
    pick = oldest_nokey ? oldest_nokey : oldest;
  }
  init_record(pick, bd_addr);
  // The device class comes from the inquiry database if it knows the device, or else from the
  // connection being set up, which btm_sec_conn_req stores beforehand. Failing both, it stays zero
  // from init_record.
  if (tBTM_INQ_INFO* p_inq = BTM_InqDbRead(bd_addr)) {
    memcpy(pick->dev_class, p_inq->dev_class, DEV_CLASS_LEN);
  } else if (memcmp(bd_addr, btm_cb.connecting_bda, BD_ADDR_LEN) == 0) {
    memcpy(pick->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
  }
  return pick;
}

tBTM_DEVICE_RECORD* btm_find_or_alloc_dev(const BD_ADDR bd_addr) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  return r ? r : btm_sec_alloc_dev(bd_addr);
}

void btm_sec_clear_amp_keys(tBTM_DEVICE_RECORD* p_dev_rec) {
  memset(p_dev_rec->amp_keys[1], 0, BTM_AMP_KEY_LEN);
  memset(p_dev_rec->amp_keys[2], 0, BTM_AMP_KEY_LEN);
}

void btm_sec_free_dev(tBTM_DEVICE_RECORD* p_dev_rec) {
  // Dropping every flag also drops the in-use bit, which is what releases the slot; the collision
  // handlers test that bit on the pointer they kept.
  p_dev_rec->sec_flags = 0;
  btm_sec_clear_amp_keys(p_dev_rec);
}

// Restores a device from saved bonding data. Unlike btm_sec_alloc_dev it evicts nothing: a full
// array gives FALSE, so restoring many devices cannot push out those already loaded. For a device
// already present, a null class or link key keeps the old value, while null features or a null
// mask reset theirs to zero.
BOOLEAN BTM_SecAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const char* bd_name,
                         const UINT8* features, const UINT32* trusted_mask, const UINT8* link_key,
                         UINT8 key_type, UINT8 io_cap) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (r) {
    r->timestamp = btm_cb.dev_rec_count++;
  } else {
    for (tBTM_DEVICE_RECORD& f : btm_cb.sec_dev_rec) {
      if (!in_use(f)) {
        r = &f;
        break;
      }
    }
    if (!r) return FALSE;
    init_record(r, bd_addr);
  }
  if (dev_class) memcpy(r->dev_class, dev_class, DEV_CLASS_LEN);
  memset(r->sec_bd_name, 0, sizeof r->sec_bd_name);
  if (bd_name && bd_name[0]) {
    // strncpy writes no terminating zero when the name reaches the limit, so the whole field is
    // zeroed beforehand.
    strncpy(r->sec_bd_name, bd_name, BTM_MAX_REM_BD_NAME_LEN);
    r->sec_flags |= BTM_SEC_NAME_KNOWN;
  }
  if (features) {
    memcpy(r->features, features, sizeof r->features);
  } else {
    memset(r->features, 0, sizeof r->features);
  }
  if (trusted_mask) {
    memcpy(r->trusted_mask, trusted_mask, sizeof r->trusted_mask);
  } else {
    memset(r->trusted_mask, 0, sizeof r->trusted_mask);
  }
  if (link_key) {
    BTM_TRACE_DEBUG("BTM_SecAddDevice()  BDA: %02x:%02x:%02x:%02x:%02x:%02x", bd_addr[0],
                    bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    r->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    memcpy(r->link_key, link_key, sizeof(LINK_KEY));
    r->link_key_type = key_type;
  }
  r->rmt_io_caps = io_cap;
  return TRUE;
}

BOOLEAN BTM_SecDeleteDevice(const BD_ADDR bd_addr) {
  // A record in use by a live link must stay, since link events find it by handle. Disconnect
  // first, then delete.
  if (BTM_IsAclConnectionUp(bd_addr)) {
    BTM_TRACE_WARNING("BTM_SecDeleteDevice FAILED: Cannot Delete when connection is active");
    return FALSE;
  }
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (!r) return FALSE;
  // Releasing the record leaves its address bytes intact, so the stored key can still be deleted
  // below even if bd_addr points into the record.
  btm_sec_free_dev(r);
  BTM_DeleteStoredLinkKey(bd_addr, nullptr);
  return TRUE;
}

// Null means an unknown device; a known device whose name has not been read gives an empty string.
// The pointer is into the record, so copy the name if it must outlast it.
const char* BTM_SecReadDevName(const BD_ADDR bd_addr) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  return r ? r->sec_bd_name : nullptr;
}

const UINT8* btm_sec_read_dev_class(const BD_ADDR bd_addr) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  return r ? r->dev_class : nullptr;
}

// This is the record's own mask, not a copy: what the caller writes through it takes effect at
// once.
UINT32* BTM_ReadTrustedMask(const BD_ADDR bd_addr) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  return r ? r->trusted_mask : nullptr;
}

tBTM_STATUS BTM_SecGetDeviceLinkKey(const BD_ADDR bd_addr, UINT8* link_key) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  // A record without a known key is answered like a missing one, and the caller's buffer is left
  // untouched.
  if (!r || !(r->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return BTM_UNKNOWN_ADDR;
  memcpy(link_key, r->link_key, sizeof(LINK_KEY));
  return BTM_SUCCESS;
}

BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8* p_sec_flags) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (!r) {
    BTM_TRACE_ERROR("BTM_GetSecurityFlags false");
    return FALSE;
  }
  *p_sec_flags = r->sec_flags;
  return TRUE;
}

UINT8* btm_sec_get_bt_key(const BD_ADDR bd_addr, UINT8* p_key_type, UINT8* p_key) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (!r || !(r->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return nullptr;
  *p_key_type = r->link_key_type;
  memcpy(p_key, r->link_key, sizeof(LINK_KEY));
  return p_key;
}

BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr) {
  // Active SCO audio rules a switch out before the features are looked at. After that, bit 0x20 of
  // the first feature byte must be set on both sides: a remote value of 0xDF fails, 0xFF passes.
  if (btm_is_sco_active_by_bdaddr(bd_addr)) return FALSE;
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (!r) return FALSE;
  return (btm_cb.devcb.local_features[0] & 0x20) && (r->features[0] & 0x20);
}

UINT8* btm_sec_get_amp_key(const BD_ADDR bd_addr, UINT8 key_slot, UINT8* p_lkey_type,
                           UINT8* p_key) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (r) {
    *p_lkey_type = r->link_key_type;
    // The slot indexes a three-entry table, so the range is tested before the access. The link key
    // type has been written by then, even when null is returned; rely on it only with a non-null
    // result.
    if (key_slot > 2) {
      BTM_TRACE_ERROR("btm_sec_get_amp_key (Bad AMP key_type %d)", key_slot);
      return nullptr;
    }
    if (memcmp(r->amp_keys[key_slot], kNoAmpKey, BTM_AMP_KEY_LEN) != 0) {
      memcpy(p_key, r->amp_keys[key_slot], BTM_AMP_KEY_LEN);
      return p_key;
    }
  }
  BTM_TRACE_ERROR(
      "(btm_sec_get_amp_key) AMP key type %d Not Found or Unknown BDA or type: %08x%04x !!",
      key_slot, btm_addr_hi(bd_addr), btm_addr_lo(bd_addr));
  return nullptr;
}

void btm_sec_save_amp_key(const BD_ADDR bd_addr, UINT8 key_type, const UINT8* p_key,
                          BOOLEAN notify) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  if (!r) {
    BTM_TRACE_ERROR(
        "AMP key type 0x%02x called for Unknown BDA or type: %08x%04x !! (btm_sec_save_amp_key)",
        key_type, btm_addr_hi(bd_addr), btm_addr_lo(bd_addr));
    return;
  }
  UINT8 slot;
  // Callers may pass either a slot number or an AMP link key type; both forms lead to the same
  // slot. Slot 0 returns early, so storing it is not reported to the link key callback, whatever
  // notify says.
  switch (key_type) {
    case 0:
      memcpy(r->amp_keys[0], p_key, BTM_AMP_KEY_LEN);
      return;
    case 1:
    case BTM_LKEY_TYPE_AMP_DED1:
      slot = 1;
      break;
    case 2:
    case BTM_LKEY_TYPE_AMP_DED2:
      slot = 2;
      break;
    default:
      BTM_TRACE_ERROR("btm_sec_save_amp_key (Bad key_type 0x%02x)", key_type);
      return;
  }
  memcpy(r->amp_keys[slot], p_key, BTM_AMP_KEY_LEN);
  if (notify && btm_cb.p_link_key_callback) {
    btm_cb.p_link_key_callback(r->bd_addr, r->dev_class, r->sec_bd_name, r->amp_keys[slot],
                               key_type == 1 ? BTM_LKEY_TYPE_AMP_DED1 : BTM_LKEY_TYPE_AMP_DED2);
  }
}

BOOLEAN BTM_SecAddAmpKey(const BD_ADDR bd_addr, const UINT8* key, UINT8 key_type) {
  tBTM_DEVICE_RECORD* r = btm_find_dev(bd_addr);
  // An AMP key is accepted only on top of a known link key, and only under the two dedicated
  // types; plain slot numbers are refused here.
  if (r && (r->sec_flags & BTM_SEC_LINK_KEY_KNOWN) &&
      (key_type == BTM_LKEY_TYPE_AMP_DED1 || key_type == BTM_LKEY_TYPE_AMP_DED2)) {
    // The caller supplied this key itself, so the link key callback is not told about it.
    btm_sec_save_amp_key(bd_addr, key_type, key, FALSE);
    return TRUE;
  }
  BTM_TRACE_ERROR(
      "BTM_SecAddAmpKey()  No BT Link Key, Wrong Type, or No Device record for bdaddr: %08x%04x, "
      "Type: %d",
      btm_addr_hi(bd_addr), btm_addr_lo(bd_addr), key_type);
  return FALSE;
}

BOOLEAN btm_sec_is_ssp_link_key_created(void) {
  return TRUE;
}
