// Fuzz target of the bMessage parser: the input is a pushed message. A
// parsed record is built again, into a bounded buffer, and freed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_ma_api.h"
#include "gki_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    GKI_init();
    return true;
  }();
  (void)init;
  if (size > 0xFFFF) return 0;
  std::vector<UINT8> in(data, data + size);
  tBTA_MA_OBJ_STREAM s;
  BTA_MaInitMemStream(&s, in.data(), static_cast<UINT16>(in.size()));
  tBTA_MA_BMSG_RECORD* r = BTA_MaBmsgCreate();
  if (!r) abort();
  BTA_MaParseMapBmsgObj(r, &s);
  // Every chunk is bounded and the cursor walk ends.
  for (tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgGetEnv(r); e; e = BTA_MaBmsgGetNextEnv(e))
    for (tBTA_MA_BMSG_CONTENT* c = BTA_MaBmsgGetContentFromBody(BTA_MaBmsgGetBodyFromEnv(e)); c;
         c = BTA_MaBmsgGetNextContent(c))
      for (char* t = BTA_MaBmsgGetMsgContent(c); t; t = BTA_MaBmsgGetNextMsgContent(c))
        if (strlen(t) > 100) abort();
  std::vector<UINT8> out(4096);
  BTA_MaInitMemStream(&s, out.data(), static_cast<UINT16>(out.size()));
  BTA_MaBuildMapBmsgObj(r, &s);
  if (bta_ma_stream_used_size(&s) > out.size()) abort();
  BTA_MaBmsgFree(r);
  return 0;
}
