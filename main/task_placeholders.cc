// Bodies of the tasks whose layers are not built yet. Each waits on its
// events and leaves its loop on the stop event, so start-up and shutdown
// run end to end.
#include "bt_trace.h"
#include "gki_api.h"
#include "qre_main_api.h"

static void idle_task_loop(void) {
  for (;;) {
    UINT16 evt = GKI_wait(GKI_ALL_EVTS, 0);
    for (UINT8 mbox = 0; mbox < NUM_TASK_MBOX; mbox++) {
      if (!(evt & TASK_MBOX_EVT_MASK(mbox))) continue;
      while (void* p = GKI_read_mbox(mbox)) GKI_freebuf(p);
    }
    if (evt & GKI_SHUTDOWN_EVT) return;
  }
}

// ---- Audio encoder and audio source read tasks.
void sbc_encode_task(UINT32 /*param*/) {
  idle_task_loop();
}
void av_src_read_task(UINT32 /*param*/) {
  idle_task_loop();
}
