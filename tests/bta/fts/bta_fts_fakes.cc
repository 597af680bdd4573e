// The managers the file transfer server calls, faked (bta_fts_fakes.h).
#include "bta_fts_fakes.h"

#include "bta_fts_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"
#include "l2c_api.h"
#include "sdp_api.h"

// Lets the file transfer code run without its managers by queueing its profile messages and
// answering its other calls with fixed values. A message sent here waits in mailbox 1 of the stack
// task until a test's pump reads it, passes it to the event handler and frees it. The other fakes
// keep no state.
void bta_sys_sendmsg(void* p) {
  GKI_send_msg(BTU_TASK, TASK_MBOX_1, p);
}
void bta_sys_register(UINT8, const tBTA_SYS_REG*) {}
void bta_sys_deregister(UINT8) {}
void bta_sys_conn_open(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_conn_close(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_idle(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_busy(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_amp(UINT8, UINT8, const BD_ADDR) {}
void bta_sys_add_uuid(UINT16) {}
void bta_sys_remove_uuid(UINT16) {}
BOOLEAN utl_set_device_class(tUTL_DEV_CLASS*, UINT8) {
  return TRUE;
}
// Gives the same channel on each call, which is the one the test's client connects to.
UINT8 BTM_AllocateSCN(void) {
  return BTA_FTS_FAKE_SCN;
}
BOOLEAN BTM_FreeSCN(UINT8) {
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
UINT8 BTM_SecClrService(UINT8) {
  return 1;
}
const char* BTM_SecReadDevName(const BD_ADDR) {
  return "Peer Phone";
}
UINT16 L2CA_AllocatePSM(void) {
  return 0x1003;
}
UINT8 BTA_DmNeedAmp(UINT32) {
  return 0;
}
// Besides reporting success it fills in the record handle, the one output a caller gets from these
// fakes through a pointer.
tGOEP_ERRORS GOEP_Register(const char*, UINT32* p_rec, UINT8, UINT8, const UINT16*, UINT16,
                           UINT16) {
  *p_rec = 0x10006;
  return GOEP_SUCCESS;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, const UINT8*) {
  return TRUE;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  return TRUE;
}
