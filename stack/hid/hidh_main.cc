#include "hidh_api.h"
#include "bt_trace.h"

void HID_HostInit(void) {}

void hidh_proc_repage_timeout(TIMER_LIST_ENT* p_tle) {
  (void)p_tle;
}
