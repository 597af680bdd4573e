// Bytes a framework data channel could not take yet, kept by the one task
// that writes the channel: a heap block, sent from off to len.
#pragma once
#include <stdlib.h>
#include <string.h>

#include "bt_types.h"

typedef struct {
  UINT8* p;
  UINT32 len;
  UINT32 off;
} tBTAPP_FW_HOLD;

// Keeps n more bytes behind those kept; false (nothing kept) without memory.
inline bool btapp_fw_hold_add(tBTAPP_FW_HOLD* h, const UINT8* p, UINT32 n) {
  UINT32 keep = h->len - h->off;
  auto* b = (UINT8*)malloc(keep + n ? keep + n : 1);
  if (!b) return false;
  if (keep) memcpy(b, h->p + h->off, keep);
  memcpy(b + keep, p, n);
  free(h->p);
  h->p = b;
  h->len = keep + n;
  h->off = 0;
  return true;
}

inline void btapp_fw_hold_free(tBTAPP_FW_HOLD* h) {
  free(h->p);
  h->p = nullptr;
  h->len = h->off = 0;
}
