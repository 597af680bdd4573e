#include "uipc_api.h"

#include <string.h>

// The GPS data service is not reachable on this host: channels record their
// callback and carry nothing.
typedef struct {
  tUIPC_RCV_CBACK* p_cback[UIPC_CH_NUM];
  BOOLEAN open[UIPC_CH_NUM];
} tUIPC_CB;
static tUIPC_CB uipc_cb;

void UIPC_Init(void* /*p_data*/) {
  memset(&uipc_cb, 0, sizeof(uipc_cb));
}

BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback) {
  if (ch_id == UIPC_CH_ID_ALL || ch_id >= UIPC_CH_NUM) return FALSE;
  uipc_cb.p_cback[ch_id] = p_cback;
  uipc_cb.open[ch_id] = TRUE;
  return TRUE;
}

void UIPC_Close(UINT8 ch_id) {
  for (UINT8 ch = 1; ch < UIPC_CH_NUM; ch++) {
    if (ch_id != UIPC_CH_ID_ALL && ch != ch_id) continue;
    uipc_cb.open[ch] = FALSE;
    uipc_cb.p_cback[ch] = nullptr;
  }
}

BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 /*msg_evt*/, const UINT8* /*p_buf*/, UINT16 /*msglen*/) {
  return ch_id < UIPC_CH_NUM && uipc_cb.open[ch_id];
}
