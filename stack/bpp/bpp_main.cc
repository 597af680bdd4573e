// Printing protocol layer: control blocks, routing of the stack task's
// messages to the sender's and the printer's channel machines.
#include <string.h>

#include "bpp_int.h"
#include "goep_api.h"

tBPP_SND_CB bpp_snd_cb;
tBPP_PR_CB bpp_cb;

const char bpp_ref_obj_type[] = "x-obex/referencedobject";
const char bpp_ref_srv_name[] = "BPP REF OBJ SRV";

namespace {

// 16-bit length, then the 128-bit form of the service UUID.
constexpr tOBX_TARGET bpp_uuid128(UINT16 u) {
  return {16,
          {0x00, 0x00, static_cast<UINT8>(u >> 8), static_cast<UINT8>(u), 0x00, 0x00, 0x10, 0x00,
           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}
const tOBX_TARGET bpp_targets[3] = {bpp_uuid128(0x1118), bpp_uuid128(0x1123), bpp_uuid128(0x1120)};

}  // namespace

const tOBX_TARGET* bpp_chnl_target(UINT8 chnl) {
  if (chnl < BPP_CHNL_JOB || chnl > BPP_CHNL_REF_OBJ) chnl = BPP_CHNL_JOB;
  return &bpp_targets[chnl - 1];
}

BOOLEAN bpp_target_match(const UINT8* p_t, UINT16 len, UINT8 chnl) {
  const UINT8* want = bpp_chnl_target(chnl)->target;
  if (!p_t) return FALSE;
  if (len == 2) return memcmp(p_t, want + 2, 2) == 0;
  if (len == 4 || len == 16) return memcmp(p_t, want, len) == 0;
  return FALSE;
}

void BPP_Init(void) {
  memset(&bpp_snd_cb, 0, sizeof(bpp_snd_cb));
  memset(&bpp_cb, 0, sizeof(bpp_cb));
  bpp_trace_level = BT_TRACE_LEVEL_WARNING;
  bpp_cb.trace_level = bpp_trace_level;
}

UINT16 bpp_ci_event(UINT16 cls_evt, UINT8 handle, UINT8 chnl) {
  return static_cast<UINT16>(cls_evt | ((handle & 7) << 3) | ((chnl & 3) << 6));
}

BOOLEAN bpp_decode_ci_event(BT_HDR* p_msg, UINT16 last) {
  UINT16 e = p_msg->event;
  if (e <= last) return FALSE;
  p_msg->event = static_cast<UINT16>((e & BT_EVT_MASK) | (e & 7));
  p_msg->layer_specific = (e >> 3) & 7;
  p_msg->offset = (e >> 6) & 3;
  return TRUE;
}

void bpp_snd_proc_event(BT_HDR* p_msg) {
  bpp_decode_ci_event(p_msg, BPP_CL_LAST_EVT);
  UINT8 chnl = static_cast<UINT8>(p_msg->offset);
  UINT8 handle = static_cast<UINT8>(p_msg->layer_specific);
  UINT16 event = p_msg->event;
  BPP_TRACE_EVENT("bpp_proc_ci_event handle: %d, chnl: %d, event: 0x%x", handle, chnl, event);
  if (chnl == BPP_CHNL_REF_OBJ) {
    if (handle >= 1 && handle <= BPP_MAX_INST)
      bpp_cl_sm_execute(&bpp_cb.inst[handle - 1].ref_obj, event, p_msg);
  } else if (chnl == BPP_CHNL_JOB || chnl == BPP_CHNL_STATUS) {
    if (event == BPP_CL_API_START_EVT) {
      if (chnl == BPP_CHNL_JOB)
        bpp_job_clt_start(p_msg);
      else
        bpp_sts_clt_start(p_msg);
    } else {
      bpp_cl_sm_execute(chnl == BPP_CHNL_JOB ? &bpp_snd_cb.job : &bpp_snd_cb.status, event, p_msg);
    }
  }
  if (event == BPP_CL_API_GET_EVT) {
    tBPP_API_SOAP_MSG* m = reinterpret_cast<tBPP_API_SOAP_MSG*>(p_msg);
    if (m->op == BPP_SOAP_CREATE_JOB || m->op == BPP_SOAP_CREATE_PJOB)
      bpp_free_attr_list(&m->list);
  }
}

void bpp_pr_proc_event(BT_HDR* p_msg) {
  BPP_TRACE_EVENT("bpp_pr_proc_event handle: %d, chnl: %d, event: 0x%x", p_msg->layer_specific,
                  p_msg->offset, p_msg->event);
  bpp_decode_ci_event(p_msg, BPP_SR_LAST_EVT);
  UINT8 chnl = static_cast<UINT8>(p_msg->offset);
  UINT8 handle = static_cast<UINT8>(p_msg->layer_specific);
  UINT16 event = p_msg->event;
  if (chnl == 0) {
    BPP_TRACE_WARNING("invalid channel");
  } else if (chnl == BPP_CHNL_REF_OBJ) {
    if (event == BPP_SR_API_START_EVT)
      bpp_ref_obj_srv_start(p_msg);
    else
      bpp_sr_sm_execute(&bpp_snd_cb.ref_obj, event, p_msg);
  } else if (handle == BPP_HANDLE_NONE) {
    UINT8 op = event == BPP_SR_API_START_EVT
                   ? reinterpret_cast<tBPP_PR_SETUP_MSG*>(p_msg)->setup_op
                   : static_cast<UINT8>(BPP_SETUP_STOP);
    BPP_TRACE_EVENT("req: %d", op);
    bpp_pr_setup(op, p_msg);
  } else if (handle >= 1 && handle <= bpp_cb.n_inst) {
    tBPP_SR_CB* p_cb = chnl == BPP_CHNL_JOB ? &bpp_cb.inst[handle - 1].job
                                            : &bpp_cb.status[handle - 1];
    bpp_sr_sm_execute(p_cb, event, p_msg);
  } else {
    BPP_TRACE_EVENT("illegal BPP handle: %d", handle);
  }
  if (event == BPP_SR_API_GET_RSP_EVT) {
    tBPP_API_SOAP_MSG* m = reinterpret_cast<tBPP_API_SOAP_MSG*>(p_msg);
    if (m->op == BPP_SOAP_GET_PR_ATTR || m->op == BPP_SOAP_GET_JOB_ATTR ||
        m->op == BPP_SOAP_GET_EVENT)
      bpp_free_attr_list(&m->list);
  }
}

UINT8 bpp_find_cl_by_obx(UINT16 obx_handle) {
  for (UINT8 i = 0; i < BPP_MAX_INST; i++)
    if (obx_handle && bpp_cb.inst[i].ref_obj.obx_handle == obx_handle) return i + 1;
  return BPP_HANDLE_NONE;
}

UINT8 bpp_find_snd_chnl_by_obx(UINT16 obx_handle) {
  if (!obx_handle) return 0;
  if (bpp_snd_cb.status.obx_handle == obx_handle) return BPP_CHNL_STATUS;
  if (bpp_snd_cb.job.obx_handle == obx_handle) return BPP_CHNL_JOB;
  if (bpp_snd_cb.ref_obj.obx_handle == obx_handle) return BPP_CHNL_REF_OBJ;
  return 0;
}

tBPP_SR_CB* bpp_find_sr_by_obx(UINT16 obx_handle, UINT8* p_idx) {
  for (UINT8 i = 0; i < bpp_cb.n_inst && i < BPP_MAX_INST; i++) {
    tBPP_SR_CB* cands[2] = {&bpp_cb.inst[i].job, &bpp_cb.status[i]};
    for (tBPP_SR_CB* c : cands) {
      if (c->state != BPP_SR_ST_FREE && c->obx_handle == obx_handle) {
        if (p_idx) *p_idx = i;
        return c;
      }
    }
  }
  return NULL;
}

void bpp_close_fd(INT32* p_fd, const tBPP_FS_CBACKS* p_fs, UINT8 app_id) {
  if (*p_fd >= 0 && p_fs && p_fs->p_close) p_fs->p_close(*p_fd, app_id);
  *p_fd = -1;
}

void bpp_int_trace_soap(char* p_text, UINT16 len) {
  if (bpp_trace_level < BT_TRACE_LEVEL_DEBUG || !p_text) return;
  UINT16 start = 0;
  for (UINT16 i = 0; i <= len; i++) {
    if (i < len && p_text[i] != '\r' && p_text[i] != '\n') continue;
    if (i > start || i == len) {
      if (i == len && i == start) break;
      char save = i < len ? p_text[i] : 0;
      if (i < len) p_text[i] = 0;
      if (i < len) {
        BPP_TRACE_DEBUG("%s", p_text + start);
      } else {
        BPP_TRACE_DEBUG("%.*s", static_cast<int>(i - start), p_text + start);
      }
      if (i < len) p_text[i] = save;
    }
    if (i + 1 < len && p_text[i] == '\r' && p_text[i + 1] == '\n') i++;
    start = i + 1;
  }
}
