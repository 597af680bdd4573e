// Until the socket server exists: registration is recorded, nothing is
// served and every send reports that no client is connected.
#include <string.h>

#include "bt_trace.h"
#include "kst_if_api.h"

static struct {
  BOOLEAN running;
  BOOLEAN registered[KSTIF_SUBSYSTEM_MAX + 1];
} kst_if_cb;

int KST_IF_ServerInit(void) {
  if (kst_if_cb.running) return 6;
  memset(&kst_if_cb, 0, sizeof(kst_if_cb));
  kst_if_cb.running = TRUE;
  return 0;
}

void KST_IF_ServerShutdown(void) {
  kst_if_cb.running = FALSE;
}

int KST_IF_RegisterSubSystem(UINT8* p_handle, UINT8 subsystem, tKSTIF_DATA_CBACK* /*p_data_cb*/,
                             tKSTIF_CTRL_CBACK* /*p_ctrl_cb*/) {
  if (subsystem > KSTIF_SUBSYSTEM_MAX) {
    APPL_TRACE_ERROR("KST_IF_RegisterSubSystem: bad subsystem %d", subsystem);
    return 0;
  }
  if (kst_if_cb.registered[subsystem]) return 1;
  kst_if_cb.registered[subsystem] = TRUE;
  if (p_handle) *p_handle = subsystem;
  return 0;
}

int KST_IF_CtrlSend(UINT8 /*handle*/, UINT8 subsystem, UINT16 /*msg_id*/, const UINT8* /*p_params*/,
                    UINT16 /*len*/) {
  if (subsystem > KSTIF_SUBSYSTEM_MAX) {
    APPL_TRACE_ERROR("KST_IF_CtrlSend: bad subsystem %d", subsystem);
    return 0;
  }
  return 1;
}
