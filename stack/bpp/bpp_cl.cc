// Client channel machine of the printing roles (sender job and status
// clients, the printer's referenced-objects clients).
#include "bpp_int.h"

void bpp_job_clt_start(BT_HDR* p_msg) {
  tBPP_SND_START_MSG* m = reinterpret_cast<tBPP_SND_START_MSG*>(p_msg);
  if (m->start.service != 0) return;  // only direct printing
  bpp_snd_cb.fs = m->start.fs;
  bpp_snd_cb.p_cback = m->start.p_cback;
  bpp_snd_cb.app_id = m->start.app_id;
  // No client transport yet: the connect attempt fails at once.
  if (bpp_snd_cb.p_cback) {
    UINT8 status = 1;
    bpp_snd_cb.p_cback(BPP_HANDLE_NONE, BPP_CHNL_JOB, BPP_SND_START_EVT, &status);
  }
}

void bpp_sts_clt_start(BT_HDR* p_msg) {
  (void)p_msg;
}

void bpp_cl_sm_execute(tBPP_CL_CB* p_cb, UINT16 event, BT_HDR* p_msg) {
  (void)p_cb;
  (void)event;
  (void)p_msg;
}
