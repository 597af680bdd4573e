#include "sap_api.h"
#include "bt_trace.h"

void SAP_Init(void) {}

void sap_proc_btu_event(BT_HDR* p_msg) {
  (void)p_msg;  // the stack task frees it
}

void sap_process_timeout(TIMER_LIST_ENT* p_tle) {
  (void)p_tle;
}
