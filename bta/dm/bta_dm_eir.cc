// The local extended inquiry response: name, service UUID lists, the
// configured flags and manufacturer data and the maker-specific data that
// other modules add, rebuilt and written whenever one of them changes.
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_int.h"

namespace {

// Keeps the sources of the response in bta_dm_cb and rebuilds the whole block from them, so no
// element is ever patched in place. The update functions first change the service mask, the custom
// UUID slots or the maker-specific buffer, then call bta_dm_set_eir. That function gets a buffer,
// has bta_dm_build_eir fill it and passes it to BTM_WriteEIR. While the disable or
// application-ready timer runs, the write is skipped but the changed state stays, to be picked up
// by a later rebuild.
constexpr UINT8 kEirCmdHead = 4;  // HCI command header and FEC byte
constexpr UINT16 kVltnBufSize = 240;
// Compared with the held bytes plus the new data, without the new entry's two header bytes. At the
// limit 237 + 2 + 1 count byte = 240, exactly kVltnBufSize.
constexpr UINT8 kVltnMaxTotal = 237;

// The payload lies directly behind the BT_HDR; null means that no entry is held.
UINT8* vltn_data(void) {
  return bta_dm_cb.p_vltn_spec ? (UINT8*)(bta_dm_cb.p_vltn_spec + 1) : nullptr;
}

// Writes one UUID element at *pp, moves *pp behind it and returns the space still left. The caller
// must ensure left is at least 2, or the room calculation wraps. With left 172 and three 16-bit
// UUIDs, the length byte is 7 and 164 is returned. An empty list still costs its two header bytes.
UINT8 write_uuid_list(UINT8** pp, UINT8 left, UINT8 size, UINT8 complete_type, const char* what,
                      UINT8 (*add_fixed)(UINT8** p, UINT8 room, UINT8* n)) {
  UINT8* hdr = *pp;
  UINT8* p = hdr + 2;
  UINT8 room = (UINT8)((left - 2) / size);
  UINT8 n = 0;
  BOOLEAN truncated = add_fixed ? add_fixed(&p, room, &n) : FALSE;
  for (const tBT_UUID& u : bta_dm_cb.custom_uuid) {
    if (truncated) break;
    if (u.len != size) continue;
    if (n >= room) {
      truncated = TRUE;
      break;
    }
    if (size == 16) {
      // 128-bit UUIDs go out with their bytes reversed, the shorter ones in stored order, so
      // custom_uuid must be filled accordingly.
      for (int i = 15; i >= 0; i--) *p++ = u.uu[i];
    } else {
      memcpy(p, u.uu, size);
      p += size;
    }
    n++;
  }
  if (truncated) APPL_TRACE_WARNING("BTA EIR: UUID %s-bit list is truncated", what);
  hdr[0] = (UINT8)(n * size + 1);
  // The type of an incomplete list is one below that of the complete one, such as 0x02 for 0x03.
  hdr[1] = truncated ? (UINT8)(complete_type - 1) : complete_type;
  *pp = p;
  return (UINT8)(left - (n * size + 2));
}

UINT8 add_mask_uuids(UINT8** p, UINT8 room, UINT8* n) {
  return BTM_GetEirSupportedServices(bta_dm_cb.eir_uuid, p, room, n) ==
         BTM_EIR_MORE_16BITS_UUID_TYPE;
}

}  // namespace

// Elements are written in order of priority: when space runs short, the later ones are cut or
// dropped. left is the remaining budget and must go down by exactly what p advances.
void bta_dm_build_eir(UINT8* p_eir, const char* local_name) {
  memset(p_eir, 0, BTM_EIR_MAX_LEN);
  UINT8* p = p_eir;
  size_t n = local_name ? strlen(local_name) : 0;
  UINT8 name_len = (UINT8)(n > BTA_DM_NAME_LEN - 1 ? BTA_DM_NAME_LEN - 1 : n);
  UINT8 type = 0x09;
  if (name_len > p_bta_dm_eir_cfg->min_name_len) {
    UINT8 tmp[BTM_EIR_MAX_LEN], *t = tmp;
    UINT8 count = 0;
    // A trial run whose output is thrown away; only the count matters. With 5 service UUIDs the
    // name may take 210 bytes, so one of 215 is cut to min_name_len and marked 0x08.
    BTM_GetEirSupportedServices(bta_dm_cb.eir_uuid, &t, 111, &count);
    if (name_len > 220 - 2 * count) {
      APPL_TRACE_WARNING("BTA EIR: local name is shortened");
      name_len = p_bta_dm_eir_cfg->min_name_len;
      type = 0x08;
    }
  }
  *p++ = (UINT8)(name_len + 1);
  *p++ = type;
  // A null local_name gives length 0 and must not reach memcpy.
  if (name_len) memcpy(p, local_name, name_len);
  p += name_len;
  UINT8 left = (UINT8)(222 - name_len);
  if (left > 1) left = write_uuid_list(&p, left, 2, 0x03, "16", add_mask_uuids);
  if (left > 1) left = write_uuid_list(&p, left, 4, 0x05, "32", nullptr);
  if (left > 1) left = write_uuid_list(&p, left, 16, 0x07, "128", nullptr);
  const tBTA_DM_EIR_CONF* c = p_bta_dm_eir_cfg;
  if (c->flag_len && c->p_flags && c->flag_len + 1 < left) {
    *p++ = (UINT8)(c->flag_len + 1);
    *p++ = 0x01;
    memcpy(p, c->p_flags, c->flag_len);
    p += c->flag_len;
    left = (UINT8)(left - (c->flag_len + 2));
  }
  // Remembers the length byte of the manufacturer element so that maker-specific entries can be
  // added to that element by raising it.
  UINT8* manu = nullptr;
  if (c->manu_len && c->p_manufacturer_data && c->manu_len + 1 < left) {
    manu = p;
    *p++ = (UINT8)(c->manu_len + 1);
    *p++ = 0xFF;
    memcpy(p, c->p_manufacturer_data, c->manu_len);
    p += c->manu_len;
    left = (UINT8)(left - (c->manu_len + 2));
  }
  if (const UINT8* v = vltn_data()) {
    UINT8 total = v[0];
    // A new element needs total + 4 bytes: length, type, two identifier bytes and the data. If
    // that doesn't fit, the entries are left out as a whole.
    if (total + 3 < left) {
      if (manu) {
        manu[0] = (UINT8)(manu[0] + total);
        memcpy(p, v + 1, total);
        p += total;
        left = (UINT8)(left - total);
      } else {
        *p++ = (UINT8)(total + 3);
        *p++ = 0xFF;
        *p++ = (UINT8)(BTA_DM_VLTN_COMPANY_ID & 0xFF);
        *p++ = (UINT8)(BTA_DM_VLTN_COMPANY_ID >> 8);
        memcpy(p, v + 1, total);
        p += total;
        left = (UINT8)(left - (total + 4));
      }
    }
  }
  if (left) *p = 0;
}

void bta_dm_set_eir(const char* local_name) {
  if (bta_dm_cb.disable_timer_running || bta_dm_cb.app_ready_timer_running) return;
  char* name = nullptr;
  if (!local_name) {
    if (BTM_ReadLocalDeviceName(&name) != BTM_SUCCESS) {
      APPL_TRACE_ERROR("Fail to read local device name for EIR");
      // Without a readable name the response is still built, with an empty name element.
      name = nullptr;
    }
    local_name = name;
  }
  auto* buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
  if (!buf) {
    APPL_TRACE_ERROR("bta_dm_set_eir couldn't allocate buffer");
    return;
  }
  APPL_TRACE_DEBUG("BTA is generating EIR");
  bta_dm_build_eir((UINT8*)(buf + 1) + kEirCmdHead, local_name);
  BTM_WriteEIR(buf);
}

void bta_dm_app_ready_timer_cback(void*) {
  // Must be cleared first, because bta_dm_set_eir returns at once while it is set.
  bta_dm_cb.app_ready_timer_running = FALSE;
  bta_dm_set_eir(nullptr);
}

// FALSE means the configured mask excludes the UUID. TRUE means the mask was updated, not that a
// response was written.
BOOLEAN bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding) {
  if (!BTM_HasEirService(p_bta_dm_eir_cfg->uuid_mask, uuid16)) return FALSE;
  if (adding) {
    APPL_TRACE_EVENT("Adding UUID=0x%04X into EIR", uuid16);
    BTM_AddEirService(bta_dm_cb.eir_uuid, uuid16);
  } else {
    APPL_TRACE_EVENT("Removing UUID=0x%04X from EIR", uuid16);
    BTM_RemoveEirService(bta_dm_cb.eir_uuid, uuid16);
  }
  bta_dm_set_eir(nullptr);
  APPL_TRACE_EVENT("bta_dm_eir_update_uuid UUID bit mask=0x%08X %08X", bta_dm_cb.eir_uuid[1],
                   bta_dm_cb.eir_uuid[0]);
  return TRUE;
}

// One pass finds both the first free slot and a match; removals leave holes, so a free slot may
// come before the match. A length of 0 marks a slot as free, which is why removal clears it.
void bta_dm_update_eir_uuid(tBTA_DM_MSG* p) {
  const tBT_UUID& u = p->update_eir_uuid.uuid;
  if (u.len != 2 && u.len != 4 && u.len != 16) return;
  tBT_UUID* free_e = nullptr;
  tBT_UUID* match = nullptr;
  for (tBT_UUID& e : bta_dm_cb.custom_uuid) {
    if (e.len == 0) {
      if (!free_e) free_e = &e;
    } else if (!match && e.len == u.len && memcmp(e.uu, u.uu, u.len) == 0) {
      match = &e;
    }
  }
  if (p->update_eir_uuid.add) {
    if (match) {
      APPL_TRACE_ERROR("UUID is already added for EIR");
      return;
    }
    if (!free_e) {
      APPL_TRACE_ERROR("No space to add UUID for EIR");
      return;
    }
    *free_e = u;
  } else {
    if (!match) {
      APPL_TRACE_ERROR("UUID is not found for EIR");
      return;
    }
    memset(match, 0, sizeof *match);
  }
  bta_dm_set_eir(nullptr);
}

UINT8 bta_dm_eir_add_vltn_spec(UINT8 type, UINT8 len, const UINT8* p_data) {
  BOOLEAN taken = FALSE;
  if (!bta_dm_cb.p_vltn_spec) {
    bta_dm_cb.p_vltn_spec = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + kVltnBufSize);
    if (!bta_dm_cb.p_vltn_spec) {
      APPL_TRACE_ERROR("bta_dm_eir_add_vltn_spec(): GKI_getbuf() failed");
      return 0;
    }
    vltn_data()[0] = 0;
    taken = TRUE;
  }
  UINT8* v = vltn_data();
  if (v[0] + len > kVltnMaxTotal) {
    APPL_TRACE_ERROR("bta_dm_eir_add_vltn_spec(): Too much data");
    // A buffer taken for a refused entry is given back.
    if (taken) {
      GKI_freebuf(bta_dm_cb.p_vltn_spec);
      bta_dm_cb.p_vltn_spec = nullptr;
    }
    return 0;
  }
  // The new entry goes behind those held: after one entry with 3 data bytes the total is 5 and the
  // next starts at v + 6.
  UINT8* e = v + 1 + v[0];
  e[0] = type;
  e[1] = len;
  memcpy(e + 2, p_data, len);
  v[0] = (UINT8)(v[0] + len + 2);
  bta_dm_set_eir(nullptr);
  return 1;
}

// Removes the first entry equal in type, length and data, and frees the buffer with the last one.
UINT8 bta_dm_eir_remove_vltn_spec(UINT8 type, UINT8 len, const UINT8* p_data) {
  UINT8* v = vltn_data();
  if (!v) {
    APPL_TRACE_ERROR("bta_dm_eir_remove_vltn_spec(): No VLTN Aware data");
    return 0;
  }
  UINT8 total = v[0];
  UINT8 off = 0;
  while (off + 2 <= total) {
    UINT8* e = v + 1 + off;
    UINT8 el = e[1];
    if (off + 2 + el > total) break;
    if (e[0] == type && el == len && memcmp(e + 2, p_data, len) == 0) {
      // The ranges may overlap, hence memmove. With a total of 12 and a 3-byte entry at offset 0,
      // 7 bytes move down and 7 is the new total.
      memmove(e, e + 2 + el, total - off - 2 - el);
      v[0] = (UINT8)(total - 2 - el);
      if (v[0] == 0) {
        GKI_freebuf(bta_dm_cb.p_vltn_spec);
        bta_dm_cb.p_vltn_spec = nullptr;
      }
      bta_dm_set_eir(nullptr);
      return 1;
    }
    off = (UINT8)(off + 2 + el);
  }
  APPL_TRACE_ERROR("bta_dm_eir_remove_vltn_spec(): Not found");
  return 0;
}

void bta_dm_eir_uuid_hook(UINT16 uuid16, BOOLEAN adding) {
  bta_dm_eir_update_uuid(uuid16, adding);
}
