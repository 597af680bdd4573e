// Data gateway: control block, service blocks, messages and the state
// machine's actions.
#pragma once
#include "bta_dg_api.h"
#include "bta_sys_api.h"
#include "port_api.h"
#include "sdp_api.h"

// Defines what the gateway's parts exchange: event numbers, the messages that carry them, and the
// blocks the actions work on. A message starts with a BT_HDR whose event selects the union member
// and whose layer_specific identifies the port or block. The state machine is given a block, an
// event and the message, and its actions all share one signature. Blocks are numbered from 1, and
// the control block maps port handles back to those numbers.
enum {
  BTA_DG_API_CLOSE_EVT = BTA_ID_DG << 8,
  BTA_DG_API_SHUTDOWN_EVT,
  BTA_DG_API_LISTEN_EVT,
  BTA_DG_API_OPEN_EVT,
  BTA_DG_CI_TX_READY_EVT,
  BTA_DG_CI_RX_READY_EVT,
  BTA_DG_CI_TX_FLOW_EVT,
  BTA_DG_CI_RX_WRITEBUF_EVT,
  BTA_DG_CI_CONTROL_EVT,
  BTA_DG_RFC_OPEN_EVT,
  BTA_DG_RFC_CLOSE_EVT,
  BTA_DG_RFC_TX_EMPTY_EVT,
  BTA_DG_RFC_DATA_EVT,
  BTA_DG_RFC_FLOW_EVT,
  BTA_DG_RFC_CONTROL_EVT,
  BTA_DG_DISC_RESULT_EVT,
  BTA_DG_DISC_OK_EVT,
  BTA_DG_DISC_FAIL_EVT,
  BTA_DG_API_DISABLE_EVT,
  BTA_DG_API_ENABLE_EVT,
  BTA_DG_RFC_PORT_EVT,
};
// Counts the events from BTA_DG_API_CLOSE_EVT (offset 0) to BTA_DG_DISC_FAIL_EVT (offset 17).
// Disable, enable and the raw port event lie beyond it, so a new state machine event belongs
// before them and raises this count.
#define BTA_DG_NUM_SM_EVTS 18

enum { BTA_DG_INIT_ST, BTA_DG_OPENING_ST, BTA_DG_OPEN_ST, BTA_DG_CLOSING_ST };

// bta_dg_sdp_cback_tbl lists one callback per block and must be extended along with this.
#define BTA_DG_NUM_SCB 5
#define BTA_DG_NUM_PORT 32
#define BTA_DG_DISC_BUF_SIZE 450
// The required name leads the discovery buffer; the database follows on
// an aligned offset so its pointers are read aligned.
#define BTA_DG_DISC_DB_OFFSET 40

// Port event bits the module asks for.
#define BTA_DG_PORT_EV_MASK                                                             \
  (PORT_EVT_RX_DATA | PORT_EVT_TX_EMPTY | PORT_EVT_CTS_CHANGED | PORT_EVT_DSR_CHANGED | \
   PORT_EVT_RING | PORT_EVT_CTS_ON | PORT_EVT_DSR_ON | PORT_EVT_FLOW_CHANGED | PORT_EVT_FLOW_ON)
// The CTS, DSR and flow "on" bits are requested with their "changed" bits because the callbacks
// read the new level from the same code.
static_assert(BTA_DG_PORT_EV_MASK == 0x30D1D, "port event mask");

typedef struct {
  BT_HDR hdr;
  tBTA_DG_CBACK* p_cback;
} tBTA_DG_API_ENABLE;

typedef struct {
  BT_HDR hdr;
  // Same size as the block's name, since bta_dg_setup_server copies sizeof the block's field from
  // here.
  char name[BTA_DG_SERVICE_NAME_LEN + 1];
  tBTA_SEC sec_mask;
  tBTA_SERVICE_ID service;
  UINT8 app_id;
} tBTA_DG_API_LISTEN;

typedef struct {
  BT_HDR hdr;
  char name[BTA_DG_SERVICE_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_SEC sec_mask;
  tBTA_SERVICE_ID service;
  UINT8 app_id;
} tBTA_DG_API_OPEN;

typedef struct {
  BT_HDR hdr;
  UINT8 flow;
} tBTA_DG_CI_TX_FLOW;

typedef struct {
  BT_HDR hdr;
  UINT8 signals;
  UINT8 values;
} tBTA_DG_CI_CONTROL;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
} tBTA_DG_DISC_RESULT;

typedef struct {
  BT_HDR hdr;
  UINT32 code;
} tBTA_DG_RFC_PORT;
// An 8-byte header, 36 bytes of name and 3 single bytes make 47, padded to 48; the open message
// adds a 6-byte address, giving 53 padded to 54.
static_assert(sizeof(tBTA_DG_API_LISTEN) == 48, "listen message");
static_assert(sizeof(tBTA_DG_API_OPEN) == 54, "open message");
static_assert(sizeof(tBTA_DG_RFC_PORT) == 12, "port event message");

// The header leads each member, so hdr can be read for any event. An RFCOMM open is allocated as a
// bare BT_HDR, so nothing past hdr may be read for it.
typedef union {
  BT_HDR hdr;
  tBTA_DG_API_ENABLE api_enable;
  tBTA_DG_API_LISTEN api_listen;
  tBTA_DG_API_OPEN api_open;
  tBTA_DG_CI_TX_FLOW ci_tx_flow;
  tBTA_DG_CI_CONTROL ci_control;
  tBTA_DG_DISC_RESULT disc_result;
  tBTA_DG_RFC_PORT rfc_port;
} tBTA_DG_DATA;

typedef struct {
  char name[BTA_DG_SERVICE_NAME_LEN + 1];
  BD_ADDR peer_addr;
  UINT8* p_disc;  // required name, then the discovery database
  UINT32 sdp_handle;
  // 0 while the block has no port; close and release test this before using it.
  UINT16 port_handle;
  UINT16 mtu;
  tBTA_SERVICE_ID service;
  tBTA_SEC sec_mask;
  // Nonzero while the peer accepts data; app_flow is the same for the platform side.
  UINT8 peer_flow;
  UINT8 app_flow;
  UINT8 in_use;
  UINT8 dealloc;
  UINT8 is_server;
  UINT8 state;
  UINT8 app_id;
  UINT8 scn;
  UINT8 options;
} tBTA_DG_SCB;

typedef struct {
  tBTA_DG_SCB scb[BTA_DG_NUM_SCB];
  // 0 marks a handle without a block.
  UINT8 hdl_to_scb[BTA_DG_NUM_PORT];  // block number by port handle - 1
  tBTA_DG_CBACK* p_cback;
} tBTA_DG_CB;

extern tBTA_DG_CB bta_dg_cb;
extern const UINT16 bta_dg_uuid[BTA_DG_NUM_SERVICES];
extern const UINT8 bta_dg_sec_id[BTA_DG_NUM_SERVICES];
extern const UINT8 bta_dg_sig[8];

UINT16 bta_dg_scb_to_idx(const tBTA_DG_SCB* p_scb);
tBTA_DG_SCB* bta_dg_scb_by_idx(UINT16 idx);
tBTA_DG_SCB* bta_dg_scb_by_handle(UINT16 port_handle);
void bta_dg_scb_dealloc(tBTA_DG_SCB* p_scb);
void bta_dg_sm_execute(tBTA_DG_SCB* p_scb, UINT16 event, tBTA_DG_DATA* p_data);

// An action may free its block, as bta_dg_rfc_close and bta_dg_dealloc do, so a caller must not
// assume that the block is still in use afterwards.
typedef void (*tBTA_DG_ACTION)(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_del_record(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_shutdown(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_close(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_set_dealloc(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_rx_path(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_tx_path(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_fc_state(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_writebuf(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_control(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_rfc_control(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_rfc_open(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_rfc_close(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_dealloc(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_disc_result(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_do_disc(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_open(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_free_db(tBTA_DG_SCB*, tBTA_DG_DATA*);
void bta_dg_setup_server(tBTA_DG_SCB*, tBTA_DG_DATA*);
