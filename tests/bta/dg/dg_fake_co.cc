// The call-outs faked for the module's own tests: each records its call.
#include <stdio.h>

#include "bta_dg_co.h"
#include "dg_fakes.h"

using dgfake::st;

static void rec(const char* what, UINT16 h, UINT8 app) {
  char b[64];
  snprintf(b, sizeof b, "%s %d %d", what, h, app);
  st->calls.push_back(b);
}
UINT8 bta_dg_co_init(UINT16 h, UINT8 app) {
  rec("co_init", h, app);
  return BTA_DG_RX_PULL | BTA_DG_TX_PULL;
}
void bta_dg_co_open(UINT16 h, UINT8 app, tBTA_SERVICE_ID, UINT16) {
  rec("co_open", h, app);
}
void bta_dg_co_close(UINT16 h, UINT8 app) {
  rec("co_close", h, app);
}
void bta_dg_co_control(UINT16 h, UINT8 app, UINT8 sig, UINT8 val) {
  char b[64];
  snprintf(b, sizeof b, "co_control %d %d %x %x", h, app, sig, val);
  st->calls.push_back(b);
}
void bta_dg_co_rx_path(UINT16 h, UINT8 app, UINT16) {
  rec("co_rx_path", h, app);
}
void bta_dg_co_tx_path(UINT16 h, UINT8 app) {
  rec("co_tx_path", h, app);
}
void bta_dg_co_rx_flow(UINT16 h, UINT8 app, BOOLEAN) {
  rec("co_rx_flow", h, app);
}
void bta_dg_co_tx_write(UINT16 h, UINT8 app, const UINT8*, UINT16) {
  rec("co_tx_write", h, app);
}
void bta_dg_co_tx_writebuf(UINT16 h, UINT8 app, BT_HDR* p) {
  rec("co_tx_writebuf", h, app);
  GKI_freebuf(p);
}
