// Least forms of the profile applications: each module records that it is enabled and says so in
// the log, so that the application task's walk over the boot record's mask can be seen.
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_api.h"
#include "bta_fm_api.h"
#include "bta_fmtx_api.h"
#include "btapp_api.h"
#include "kst_if_api.h"
#include "qre_appl.h"
#include "qre_main_api.h"

static UINT32 enabled_words[2];

void btapp_mark_enabled(UINT8 id, bool on, const char* name) {
  APPL_TRACE_EVENT("%s", name);
  GKI_disable();
  UINT32 bit = 1u << (id % 32);
  if (on)
    enabled_words[id / 32] |= bit;
  else
    enabled_words[id / 32] &= ~bit;
  GKI_enable();
}

static void mark(UINT8 id, bool on, const char* name) {
  btapp_mark_enabled(id, on, name);
}

void btapp_get_enabled_modules(UINT32 words[2]) {
  GKI_disable();
  words[0] = enabled_words[0];
  words[1] = enabled_words[1];
  GKI_enable();
  if (btapp_fm_is_enabled()) words[0] |= 1u << 31;
  if (btapp_fmtx_is_enabled()) words[1] |= 1u;
}

UINT8 BTAPP_BusappHandleEvents(BT_HDR*) {
  return 1;
}

void btapp_vornu_init(void) {
  mark(38, true, "btapp_vornu_init");
}
