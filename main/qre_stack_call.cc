#include "qre_stack_call.h"

#include <string.h>

#include "bt_trace.h"
#include "bta_sys_api.h"
#include "gki_api.h"

#define QRE_STACK_CALL_DONE_EVT APPL_EVT_6
#define QRE_STACK_CALL_WAIT_MS 5000

namespace {

struct tCALL_MSG {
  BT_HDR hdr;
  tQRE_STACK_FN* fn;
  void* p_ctx;
  UINT8 caller;
};

BOOLEAN run_call(BT_HDR* p_msg) {
  auto* m = (tCALL_MSG*)p_msg;
  m->fn(m->p_ctx);
  GKI_send_event(m->caller, QRE_STACK_CALL_DONE_EVT);
  return TRUE;
}

const tBTA_SYS_REG call_reg = {run_call, nullptr};

}  // namespace

BOOLEAN qre_stack_call(tQRE_STACK_FN* fn, void* p_ctx) {
  UINT8 me = GKI_get_taskid();
  if (me == BTU_TASK || me >= GKI_MAX_TASKS) {
    fn(p_ctx);
    return TRUE;
  }
  auto* m = (tCALL_MSG*)GKI_getbuf(sizeof(tCALL_MSG));
  if (!m) return FALSE;
  memset(m, 0, sizeof *m);
  m->hdr.event = (UINT16)(QRE_STACK_CALL_ID << 8);
  m->fn = fn;
  m->p_ctx = p_ctx;
  m->caller = me;
  bta_sys_register(QRE_STACK_CALL_ID, &call_reg);
  bta_sys_sendmsg(m);
  // The context lives on the caller's stack: wait until the call ran.
  for (;;) {
    UINT16 e = GKI_wait(QRE_STACK_CALL_DONE_EVT | GKI_SHUTDOWN_EVT, QRE_STACK_CALL_WAIT_MS);
    if (e & QRE_STACK_CALL_DONE_EVT) return TRUE;
    if (e & GKI_SHUTDOWN_EVT) {
      // Put the stop back for the task loop; the stack task is stopping too.
      GKI_send_event(me, GKI_SHUTDOWN_EVT);
      return FALSE;
    }
    APPL_TRACE_WARNING("qre_stack_call: the stack task has not answered for %d ms",
                       QRE_STACK_CALL_WAIT_MS);
  }
}
