// Levels at stack start: system properties win over the configuration file.
#include "bt_trace.h"
#include "gki_api.h"
#include "kst_cfg.h"

void QRE_InitTraceLevels(void) {
  if (kst_cfg_get_trace_prop() == 1) return;
  const tTRACE_TYPE kType = TRACE_TYPE_WORD(TRACE_LAYER_NONE, TRACE_ORG_STACK, TRACE_TYPE_DEBUG);
  if (qre_appl_cfg.p_conf_params) {
    if (kst_cfg_set_by_idx_conf(conf_table, qre_appl_cfg.p_conf_params, KST_CFG_KEY_TRACE) < 0)
      LogMsg(kType, "[bttrc] using compile default trace settings");
    GKI_os_free(qre_appl_cfg.p_conf_params);
    qre_appl_cfg.p_conf_params = nullptr;
    LogMsg(kType, "QRE_InitTraceLevels(): freed p_conf_params");
    return;
  }
  LogMsg(kType, "[bttrc] using compile default trace settings");
}
