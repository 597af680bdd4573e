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

void btapp_mark_module(UINT8 id, bool on, const char* name) {
  APPL_TRACE_EVENT("%s", name);
  GKI_disable();
  UINT32 bit = 1u << (id % 32);
  if (on)
    enabled_words[id / 32] |= bit;
  else
    enabled_words[id / 32] &= ~bit;
  GKI_enable();
}

void btapp_get_enabled_modules(UINT32 words[2]) {
  GKI_disable();
  words[0] = enabled_words[0];
  words[1] = enabled_words[1];
  GKI_enable();
  if (btapp_fm_is_enabled()) words[0] |= 1u << 31;
  if (btapp_fmtx_is_enabled()) words[1] |= 1u;
}

UINT8 BTAPP_AgHandleEvents(BT_HDR*) {
  return 1;
}
UINT8 BTAPP_OpcHandleEvents(BT_HDR*) {
  return 1;
}
UINT8 BTAPP_OpsHandleEvents(BT_HDR*) {
  return 1;
}
UINT8 BTAPP_FtsHandleEvents(BT_HDR*) {
  return 1;
}
UINT8 BTAPP_AvHandleEvents(BT_HDR*) {
  return 1;
}
UINT8 BTAPP_BusappHandleEvents(BT_HDR*) {
  return 1;
}

void btapp_dg_init(void) {
  btapp_mark_module(4, true, "btapp_dg_init");
}
void btapp_dg_disable(void) {
  btapp_mark_module(4, false, "btapp_dg_disable");
}
void btapp_ag_enable(void) {
  btapp_mark_module(5, true, "btapp_ag_enable");
}
void btapp_ag_disable(void) {
  btapp_mark_module(5, false, "btapp_ag_disable");
}
void btapp_opc_init(void) {
  btapp_mark_module(6, true, "btapp_opc_init");
}
void BTA_OpcDisable(void) {
  btapp_mark_module(6, false, "BTA_OpcDisable");
}
void btapp_ops_init(void) {
  btapp_mark_module(7, true, "btapp_ops_init");
}
void BTA_OpsDisable(void) {
  btapp_mark_module(7, false, "BTA_OpsDisable");
}
void btapp_fts_init(void) {
  btapp_mark_module(8, true, "btapp_fts_init");
}
void btapp_fts_disable(void) {
  btapp_mark_module(8, false, "btapp_fts_disable");
}
void btapp_pr_init(void) {
  btapp_mark_module(12, true, "btapp_pr_init");
}
void BTA_PrDisable(void) {
  btapp_mark_module(12, false, "BTA_PrDisable");
}
void btapp_sc_init(void) {
  btapp_mark_module(17, true, "btapp_sc_init");
}
void btapp_sc_disable(void) {
  btapp_mark_module(17, false, "btapp_sc_disable");
}
void btapp_av_enable(UINT8 enable) {
  btapp_mark_module(18, enable != 0, enable ? "btapp_av_enable(1)" : "btapp_av_enable(0)");
}
void btapp_hh_init(void) {
  btapp_mark_module(23, true, "btapp_hh_init");
}
void btapp_hh_disable(void) {
  btapp_mark_module(23, false, "btapp_hh_disable");
}
void btapp_bts_init(void) {
  btapp_mark_module(26, true, "btapp_bts_init");
}
void btapp_mse_init(void) {
  btapp_mark_module(28, true, "btapp_mse_init");
}
void btapp_mse_disable(void) {
  btapp_mark_module(28, false, "btapp_mse_disable");
}
void btapp_vornu_init(void) {
  btapp_mark_module(38, true, "btapp_vornu_init");
}
