#include "btm_api.h"
#include "bt_trace.h"

UINT8 btm_cb_trace_level = BT_DEFAULT_TRACE_LEVEL;

UINT8 BTM_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) btm_cb_trace_level = new_level;
  return btm_cb_trace_level;
}

void btm_init(void) {
  btm_cb_trace_level = BT_DEFAULT_TRACE_LEVEL;
}

void btm_discovery_db_init(void) {}

UINT16 BTM_GetNumAclLinks(void) {
  return 0;  // no ACL link table yet
}
