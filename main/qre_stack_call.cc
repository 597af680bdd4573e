#include "qre_stack_call.h"

#include <string.h>

#include "bt_trace.h"
#include "bta_sys_api.h"
#include "gki_api.h"
#include "hci_api.h"

#define QRE_STACK_CALL_DONE_EVT APPL_EVT_6
#define QRE_STACK_CALL_WAIT_MS 5000

namespace {

struct tCALL_MSG {
  BT_HDR hdr;
  tQRE_STACK_FN* fn;
  void* p_ctx;
  UINT8 caller;  // GKI_INVALID_TASK: a post nobody waits for
};

BOOLEAN run_call(BT_HDR* p_msg) {
  auto* m = (tCALL_MSG*)p_msg;
  m->fn(m->p_ctx);
  if (m->caller != GKI_INVALID_TASK) GKI_send_event(m->caller, QRE_STACK_CALL_DONE_EVT);
  return TRUE;
}

const tBTA_SYS_REG call_reg = {run_call, nullptr};

tCALL_MSG* new_call(tQRE_STACK_FN* fn, void* p_ctx, UINT8 caller, UINT16 extra) {
  auto* m = (tCALL_MSG*)GKI_getbuf_ctrl((UINT16)(sizeof(tCALL_MSG) + extra));
  if (!m) return nullptr;
  memset(m, 0, sizeof *m);
  m->hdr.event = (UINT16)(QRE_STACK_CALL_ID << 8);
  m->fn = fn;
  m->p_ctx = p_ctx;
  m->caller = caller;
  // Written once: the stack task reads the table while it runs calls.
  if (!bta_sys_is_register(QRE_STACK_CALL_ID)) bta_sys_register(QRE_STACK_CALL_ID, &call_reg);
  return m;
}

}  // namespace

BOOLEAN qre_stack_post(tQRE_STACK_FN* fn, const void* p_data, UINT16 len) {
  if (!btu_off_stack_task()) {
    fn(const_cast<void*>(p_data));
    return TRUE;
  }
  tCALL_MSG* m = new_call(fn, nullptr, GKI_INVALID_TASK, len);
  if (!m) {
    APPL_TRACE_ERROR("qre_stack_post: no buffer for %d bytes of stack work", len);
    return FALSE;
  }
  // The copy travels in the message, behind it.
  m->p_ctx = m + 1;
  if (len) memcpy(m->p_ctx, p_data, len);
  bta_sys_sendmsg(m);
  return TRUE;
}

BOOLEAN qre_stack_call(tQRE_STACK_FN* fn, void* p_ctx) {
  UINT8 me = GKI_get_taskid();
  if (me == BTU_TASK || me >= GKI_MAX_TASKS) {
    fn(p_ctx);
    return TRUE;
  }
  tCALL_MSG* m = new_call(fn, p_ctx, me, 0);
  if (!m) return FALSE;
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
