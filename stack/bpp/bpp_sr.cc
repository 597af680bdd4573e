// Server channel machine of the printing roles (printer job and status
// servers, the sender's referenced-objects server).
#include "bpp_int.h"

void bpp_pr_setup(UINT8 op, BT_HDR* p_msg) {
  (void)op;
  (void)p_msg;
}

void bpp_ref_obj_srv_start(BT_HDR* p_msg) {
  (void)p_msg;
}

void bpp_sr_sm_execute(tBPP_SR_CB* p_cb, UINT16 event, BT_HDR* p_msg) {
  (void)p_cb;
  (void)event;
  (void)p_msg;
}
