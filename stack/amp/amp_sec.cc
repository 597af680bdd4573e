// AMP link keys: the generic AMP link key derived from the BR/EDR link key
// and the dedicated keys derived from it, with HMAC-SHA-256. Keys are kept
// in the reverse of the byte order the HMAC works in.
#include <string.h>

#include "amp_int.h"
#include "amp_sha.h"
#include "btm_api.h"

// Turns Bluetooth link keys into keys for AMP physical links and keeps the stored copies up to
// date. A new BR/EDR link key is stretched and hashed into a generic key, which is stored under
// key type 0, and a link to the same device is then dropped. When a physical link needs a key,
// amp_pl_choose_key prefers a stored dedicated key, then derives one from the generic key. It
// records in key_to_save what amp_pl_save_amp_key must store later.
#define AMP_KEY_ID_LEN 4
#define AMP_BR_EDR_KEY_LEN 16

// The buffers must not overlap, because an in-place call would overwrite bytes that are still to
// be read.
static void amp_reverse32(const UINT8* in, UINT8* out) {
  for (int i = 0; i < AMP_KEY_LEN; i++) out[i] = in[AMP_KEY_LEN - 1 - i];
}

void amp_sec_hmac(const char* p_key_id, const UINT8* p_in, UINT8* p_out) {
  if (!p_key_id || !p_in || !p_out) {
    AMP_TRACE_ERROR("amp_sec_hmac  rcvd NULL ptr");
    return;
  }
  UINT8 key[AMP_KEY_LEN], digest[USHAMaxHashSize];
  // Working on a local copy lets p_in and p_out be the same buffer.
  amp_reverse32(p_in, key);
  hmac(SHA256, (const unsigned char*)p_key_id, AMP_KEY_ID_LEN, key, AMP_KEY_LEN, digest);
  amp_reverse32(digest, p_out);
  memset(key, 0, sizeof(key));
  memset(digest, 0, sizeof(digest));
}

void amp_sec_calc_gamp(const BD_ADDR bd_addr, const UINT8* p_key, UINT8* p_out) {
  UINT8 local[AMP_KEY_LEN];
  // A caller that only wants the key stored may pass a null p_out.
  UINT8* out = p_out ? p_out : local;
  amp_sec_hmac("gamp", p_key, out);
  btm_sec_save_amp_key(bd_addr, 0, out, FALSE);
  memset(local, 0, sizeof(local));
}

void amp_sec_get_new_gamp(const BD_ADDR bd_addr, const UINT8* p_link_key, UINT8* p_out) {
  if (!bd_addr || !p_link_key) {
    AMP_TRACE_ERROR("amp_sec_get_new_gamp  rcvd NULL ptr");
    return;
  }
  UINT8 lk2[AMP_KEY_LEN], gamp[AMP_KEY_LEN];
  // The 16-byte key is written twice to fill the HMAC key, so bytes 16 to 31 repeat bytes 0 to 15.
  memcpy(lk2, p_link_key, AMP_BR_EDR_KEY_LEN);
  memcpy(lk2 + AMP_BR_EDR_KEY_LEN, p_link_key, AMP_BR_EDR_KEY_LEN);
  amp_sec_calc_gamp(bd_addr, lk2, gamp);
  if (p_out) memcpy(p_out, gamp, AMP_KEY_LEN);
  memset(lk2, 0, sizeof(lk2));
  memset(gamp, 0, sizeof(gamp));
  // Links keyed from the old BR/EDR key no longer hold.
  amp_disconn_rcs_on_rh_starts(bd_addr);
}

// The device manager's form, called at every new BR/EDR link key.
void amp_sec_get_new_gamp(const BD_ADDR bd_addr, const UINT8* p_link_key) {
  amp_sec_get_new_gamp(bd_addr, p_link_key, nullptr);
}

void amp_disconn_rcs_on_rh_starts(const BD_ADDR bd_addr) {
  AMP_TRACE_API("AMP    amp_all_rcs_on_rh_disconn_starts() for BDA: %08x%04x",
                (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                (bd_addr[4] << 8) + bd_addr[5]);
  tAMP_PLCB* pl = &amp_cb.lc.pl;
  if (amp_cb.lc.in_use && pl->in_use && memcmp(pl->bd_addr, bd_addr, BD_ADDR_LEN) == 0)
    amp_pl_disconnect_from_above(pl);
}

BOOLEAN amp_pl_choose_key(tAMP_PLCB* p_pl) {
  const UINT8 t = amp_cb.lc.hci_info.ctrlr_type == 1 ? AMP_KEY_SAVE_80211 : AMP_KEY_SAVE_ECMA;
  UINT8 lk_type = 0, gamp[AMP_KEY_LEN];
  // The length depends on the controller type alone, while the HMAC below fills AMP_KEY_LEN bytes
  // of the key either way.
  p_pl->key_len = t == AMP_KEY_SAVE_80211 ? 32 : 16;
  if (btm_sec_get_amp_key(p_pl->bd_addr, t, &lk_type, p_pl->key)) {
    p_pl->link_key_type = lk_type;
    // A key that came from storage needs no second save.
    p_pl->key_to_save = AMP_KEY_SAVE_NONE;
    return TRUE;
  }
  BOOLEAN have_gamp = btm_sec_get_amp_key(p_pl->bd_addr, 0, &lk_type, gamp) != nullptr;
  if (!have_gamp) {
    UINT8 lk[AMP_BR_EDR_KEY_LEN];
    if (btm_sec_get_bt_key(p_pl->bd_addr, &lk_type, lk)) {
      amp_sec_get_new_gamp(p_pl->bd_addr, lk, gamp);
      have_gamp = TRUE;
    }
    memset(lk, 0, sizeof(lk));
  }
  if (!have_gamp) {
    AMP_TRACE_ERROR("AMP    PLh: Wrong (%d) or Missing BR/EDR Link Key...Abort connection!!", t);
    p_pl->key_to_save = AMP_KEY_NONE_DERIVED;
    return FALSE;
  }
  amp_sec_hmac(t == AMP_KEY_SAVE_80211 ? "802b" : "ecma", gamp, p_pl->key);
  memset(gamp, 0, sizeof(gamp));
  p_pl->link_key_type = lk_type;
  p_pl->key_to_save = t;
  return TRUE;
}

void amp_pl_save_amp_key(tAMP_PLCB* p_pl) {
  // Only a freshly derived key is stored. Resetting key_to_save below makes a repeated call do
  // nothing.
  if (p_pl->key_to_save != AMP_KEY_SAVE_80211 && p_pl->key_to_save != AMP_KEY_SAVE_ECMA) return;
  btm_sec_save_amp_key(p_pl->bd_addr, p_pl->key_to_save, p_pl->key, TRUE);
  p_pl->key_to_save = AMP_KEY_SAVE_NONE;
  UINT8 lk_type, gamp[AMP_KEY_LEN], fresh[AMP_KEY_LEN];
  if (btm_sec_get_amp_key(p_pl->bd_addr, 0, &lk_type, gamp)) {
    AMP_TRACE_DEBUG("Refreshing GAMP_LK");
    // The generic key is replaced by its own HMAC, so the next dedicated key is derived from a
    // different value.
    amp_sec_hmac("gamp", gamp, fresh);
    btm_sec_save_amp_key(p_pl->bd_addr, 0, fresh, FALSE);
  } else {
    AMP_TRACE_API("AMP    Cannot Refresh GAMP_LK, no existing GAMP_LK");
  }
  memset(gamp, 0, sizeof(gamp));
  memset(fresh, 0, sizeof(fresh));
}
