// Object share's outside input: a find-and-connect message read from the
// channel (first byte 0, then the type expected, then the message) and a
// peer's extended inquiry response data (first byte 1). The input sits in
// a buffer of its own size, so any read past it is caught; application
// data handed on must lie inside the message and hold at most 64 bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_busapp_int.h"

namespace {

const UINT8* msg_begin;
const UINT8* msg_end;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "object share invariant broken: %s\n", what);
    abort();
  }
}

void cback(tBTA_BUSAPP_EVT event, tBTA_BUSAPP* p) {
  if (event != BTA_BUSAPP_APP_DATA_EVT) return;
  check(p->app_data.len <= BTA_BUSAPP_APP_DATA_LEN, "application data over 64 bytes");
  check(p->app_data.p_data >= msg_begin && p->app_data.p_data + p->app_data.len <= msg_end,
        "application data outside the message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bta_busapp_cb.hash = 0x11223344;
  bta_busapp_cb.p_cback = cback;
  if (data[0] == 0) {
    std::vector<UINT8> m(data + 2, data + size);
    UINT8* p = m.empty() ? nullptr : (UINT8*)malloc(m.size());
    if (p) memcpy(p, m.data(), m.size());
    msg_begin = p;
    msg_end = p + m.size();
    if (p) bta_busapp_parse_msg(p, (UINT16)(m.size() > 0xFFFF ? 0xFFFF : m.size()), data[1]);
    free(p);
  } else {
    // The data as the controller gives it: 240 bytes, zero after the last entry.
    UINT8* eir = (UINT8*)calloc(240, 1);
    memcpy(eir, data + 1, size - 1 < 239 ? size - 1 : 239);
    bta_busapp_search_vltn_aware(eir, bta_busapp_cb.hash);
    free(eir);
  }
  return 0;
}
