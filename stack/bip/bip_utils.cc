// Shared routines of the imaging layer: application parameters, the image
// handle header and the names a peer may give for objects of a served folder.
#include <string.h>

#include "bip_int.h"

UINT8 bip_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 BIP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) bip_trace_level = new_level;
  return bip_trace_level;
}

// Total size (tag, length, value) of each application parameter, by tag - 1.
const UINT8 bip_aph_size[BIP_APH_MAX_TAG] = {4, 4, 3, 6, 6, 6, 3, 3, 18, 3};

UINT8 bip_int_walk_app_params(const UINT8* p, UINT16 len, const UINT8* p_tags, UINT8** p_values) {
  UINT8 n_tags = static_cast<UINT8>(strlen(reinterpret_cast<const char*>(p_tags)));
  for (UINT8 i = 0; i < n_tags; i++) p_values[i] = nullptr;
  UINT8 found = 0;
  // Each item by its own length byte, never past the header.
  while (len >= 2) {
    UINT8 tag = p[0];
    UINT16 item = static_cast<UINT16>(p[1] + 2);  // 8 bits would wrap a 254-byte item to 0
    if (item > len) {
      BIP_TRACE_WARNING("app params: item %d of %d bytes past the header", tag, item);
      break;
    }
    if (tag >= 1 && tag <= BIP_APH_MAX_TAG && item == bip_aph_size[tag - 1]) {
      for (UINT8 i = 0; i < n_tags; i++) {
        if (p_tags[i] == tag && !p_values[i]) {
          p_values[i] = const_cast<UINT8*>(p + 2);
          found++;
        }
      }
    } else {
      BIP_TRACE_WARNING("app params: tag %d with %d bytes ignored", tag, p[1]);
    }
    p += item;
    len = static_cast<UINT16>(len - item);
  }
  return found;
}

BOOLEAN bip_int_valid_img_hdl(const char* p_hdl) {
  size_t n = strlen(p_hdl);
  if (n != BIP_IMG_HDL_LEN) return FALSE;
  for (size_t i = 0; i < n; i++)
    if (p_hdl[i] < '0' || p_hdl[i] > '9') return FALSE;
  return TRUE;
}

BOOLEAN bip_int_safe_name(const char* p_name) {
  size_t n = strlen(p_name);
  if (n == 0 || n > BIP_NAME_LEN) return FALSE;
  if (strcmp(p_name, ".") == 0 || strcmp(p_name, "..") == 0) return FALSE;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p_name[i]);
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) return FALSE;
  }
  return TRUE;
}

BOOLEAN bip_int_served_path(char* p_out, size_t size, const char* p_folder, const char* p_name) {
  if (!bip_int_safe_name(p_name)) {
    BIP_TRACE_WARNING("bip: refused object name from the peer");
    return FALSE;
  }
  size_t f = strlen(p_folder);
  bool sep = f > 0 && p_folder[f - 1] != '/';
  if (f + sep + strlen(p_name) + 1 > size) return FALSE;
  memcpy(p_out, p_folder, f);
  if (sep) p_out[f++] = '/';
  strcpy(p_out + f, p_name);
  return TRUE;
}
