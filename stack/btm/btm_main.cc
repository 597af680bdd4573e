// Device manager control block and its initialisation.
#include <string.h>

#include "btm_int.h"
#include "btm_neighbours.h"
#include "hcimsgs.h"

tBTM_CB btm_cb;

// The controller vendor's company identifier selects chip-specific work;
// the reserved value matches no controller until one is configured.
static UINT16 btm_vendor_company_id = 0xFFFF;  // none until configured

UINT16 btm_get_vendor_company_id(void) {
  return btm_vendor_company_id;
}
void btm_set_vendor_company_id(UINT16 id) {
  btm_vendor_company_id = id;
}

UINT8 BTM_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) btm_cb.trace_level = new_level;
  return btm_cb.trace_level;
}

void btm_init(void) {
  memset(&btm_cb, 0, sizeof btm_cb);
  btm_cb.trace_level = BT_DEFAULT_TRACE_LEVEL;
  btm_inq_db_init();
  btm_acl_init();
  btm_sec_init(4);
  btm_sco_init();
  btm_pm_init();
  btm_dev_init();
  btm_amp_init();
}
