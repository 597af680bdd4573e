// Audio gateway API and call-ins: each builds a message for the stack task.
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

namespace {

// Registered under BTA_ID_AG by BTA_AgEnable: bta_ag_hdl_event is the handler for the messages
// posted below, and BTA_AgDisable is the module's shutdown hook.
const tBTA_SYS_REG bta_ag_reg = {bta_ag_hdl_event, BTA_AgDisable};

// Builds the message for requests that need nothing beyond a handle, which travels in
// layer_specific. If no buffer is available the request is dropped, and the void callers have no
// way to report it.
void post_hdl(UINT16 handle, UINT16 event) {
  auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!p) return;
  p->event = event;
  p->layer_specific = handle;
  // The buffer belongs to the message system from here on, so it is neither touched nor freed
  // after this call.
  bta_sys_sendmsg(p);
}

}  // namespace

void BTA_AgEnable(UINT8 parse_mode, tBTA_AG_CBACK* p_cback) {
  // The scheduler is locked so that no other task runs while the registration changes.
  GKI_sched_lock();
  // Registering before the enable message is posted makes the handler known by the time that
  // message is picked up.
  bta_sys_register(BTA_ID_AG, &bta_ag_reg);
  GKI_sched_unlock();
  auto* p = (tBTA_AG_API_ENABLE*)GKI_getbuf(sizeof(tBTA_AG_API_ENABLE));
  if (!p) return;
  p->hdr.event = BTA_AG_API_ENABLE_EVT;
  p->parse_mode = parse_mode;
  p->p_cback = p_cback;
  bta_sys_sendmsg(p);
}

void BTA_AgDisable(void) {
  bta_sys_deregister(BTA_ID_AG);
  post_hdl(0, BTA_AG_API_DISABLE_EVT);
}

void BTA_AgRegister(UINT32 services, UINT8 sec_mask, UINT32 features, const char* p_service_names[],
                    UINT8 app_id) {
  auto* p = (tBTA_AG_API_REGISTER*)GKI_getbuf(sizeof(tBTA_AG_API_REGISTER));
  if (!p) return;
  memset(p, 0, sizeof *p);
  p->hdr.event = BTA_AG_API_REGISTER_EVT;
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    if (p_service_names && p_service_names[i])
      strncpy(p->p_name[i], p_service_names[i], BTA_AG_SERVICE_NAME_LEN);
    // strncpy adds no terminator when the name fills the field, so the extra byte at index 35 is
    // set here. A 40-character name keeps its first 35 characters.
    p->p_name[i][BTA_AG_SERVICE_NAME_LEN] = '\0';
  }
  p->services = services;
  p->sec_mask = sec_mask;
  p->features = features;
  p->app_id = app_id;
  bta_sys_sendmsg(p);
}

void BTA_AgDeregister(UINT16 handle) {
  post_hdl(handle, BTA_AG_API_DEREGISTER_EVT);
}

void BTA_AgOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services) {
  auto* p = (tBTA_AG_API_OPEN*)GKI_getbuf(sizeof(tBTA_AG_API_OPEN));
  if (!p) return;
  p->hdr.event = BTA_AG_API_OPEN_EVT;
  p->hdr.layer_specific = handle;
  // The address is copied into the message, so the caller's array need not outlive the call.
  bdcpy(p->bd_addr, bd_addr);
  p->services = services;
  p->sec_mask = sec_mask;
  bta_sys_sendmsg(p);
}

void BTA_AgClose(UINT16 handle) {
  post_hdl(handle, BTA_AG_API_CLOSE_EVT);
}
void BTA_AgAudioOpen(UINT16 handle) {
  post_hdl(handle, BTA_AG_API_AUDIO_OPEN_EVT);
}
void BTA_AgAudioClose(UINT16 handle) {
  post_hdl(handle, BTA_AG_API_AUDIO_CLOSE_EVT);
}

void BTA_AgResult(UINT16 handle, UINT8 result, const tBTA_AG_RES_DATA* p_data) {
  auto* p = (tBTA_AG_API_RESULT*)GKI_getbuf(sizeof(tBTA_AG_API_RESULT));
  if (!p) return;
  memset(p, 0, sizeof *p);
  p->hdr.event = BTA_AG_API_RESULT_EVT;
  p->hdr.layer_specific = handle;
  p->result = result;
  // Null data leaves the zeroed fields in place: empty text, numbers 0 and BTA_AG_OK_NONE.
  if (p_data) {
    memcpy(&p->data, p_data, sizeof p->data);
    p->data.str[BTA_AG_AT_MAX_LEN] = '\0';
  }
  bta_sys_sendmsg(p);
}

void BTA_AgSetCodec(UINT16 handle, UINT16 codec) {
  auto* p = (tBTA_AG_API_SETCODEC*)GKI_getbuf(sizeof(tBTA_AG_API_SETCODEC));
  if (!p) return;
  p->hdr.event = BTA_AG_API_SETCODEC_EVT;
  p->hdr.layer_specific = handle;
  p->codec = codec;
  bta_sys_sendmsg(p);
}

// The memcpy below moves raw bytes between two separately declared structs. This checks only their
// size, so the order of the fields has to be kept equal by hand.
static_assert(sizeof(tBTA_AG_ESCO_PARAMS) == sizeof(tBTM_ESCO_SETTINGS), "same layout");

// Writes the shared control block directly instead of posting a message. param_updated says
// whether the override applies; clearing it leaves the old bytes in params.
void bta_ag_set_esco_param(BOOLEAN use, const tBTA_AG_ESCO_PARAMS* p_params) {
  if (use && p_params) {
    bta_ag_cb.sco.param_updated = TRUE;
    memcpy(&bta_ag_cb.sco.params, p_params, sizeof bta_ag_cb.sco.params);
    APPL_TRACE_API("bta_ag_set_esco_param : Setting ESCO parameters");
  } else {
    bta_ag_cb.sco.param_updated = FALSE;
    APPL_TRACE_API("bta_ag_set_esco_param : Resetting ESCO parameters to default");
  }
}

// Splits the text into messages of at most BTA_AG_CI_CHUNK bytes, posted in order. One byte more
// than that limit gives two messages, the second carrying a single byte; a length of 0 posts
// nothing.
void bta_ag_ci_rx_write(UINT16 handle, const char* p_data, UINT16 len) {
  while (len > 0) {
    UINT16 chunk = len > BTA_AG_CI_CHUNK ? BTA_AG_CI_CHUNK : len;
    auto* p = (tBTA_AG_CI_RX_WRITE*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + chunk + 1));
    // Chunks posted before a failed allocation stay posted; only the remainder, whose length is
    // logged, is lost.
    if (!p) {
      APPL_TRACE_ERROR("ERROR: Unable to allocate buffer to hold AT response code. len=%i", len);
      return;
    }
    p->hdr.event = BTA_AG_CI_RX_WRITE_EVT;
    p->hdr.layer_specific = handle;
    p->hdr.len = chunk;
    memcpy(p->p_data, p_data, chunk);
    // The terminator has its own byte in the allocation and is not counted in hdr.len.
    p->p_data[chunk] = '\0';
    bta_sys_sendmsg(p);
    p_data += chunk;
    len = (UINT16)(len - chunk);
  }
}

void bta_ag_ci_slc_ready(UINT16 handle) {
  post_hdl(handle, BTA_AG_CI_SLC_READY_EVT);
}

void bta_ag_ci_tx_flow(UINT16 handle, BOOLEAN enable) {
  auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
  if (!p) return;
  p->event = BTA_AG_CI_TX_FLOW_EVT;
  p->layer_specific = handle;
  // The flag travels in the otherwise unused offset field, so a bare header is enough.
  p->offset = enable ? 1 : 0;
  bta_sys_sendmsg(p);
}
