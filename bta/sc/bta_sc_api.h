// SIM access server module: the protocol server, its SDP record, the card
// state it answers from, and call-outs to the phone's SIM.
#pragma once
#include "bt_types.h"
#include "gki_api.h"

typedef UINT8 tBTA_SC_EVT;
#define BTA_SC_ENABLE_EVT 0
#define BTA_SC_OPEN_EVT 1
#define BTA_SC_CLOSE_EVT 2
#define BTA_SC_DISABLE_EVT 3

// Card states (the StatusChange values).
#define BTA_SC_CARD_UNKNOWN 0
#define BTA_SC_CARD_RESET 1
#define BTA_SC_CARD_NOT_ACCESSIBLE 2
#define BTA_SC_CARD_REMOVED 3
#define BTA_SC_CARD_INSERTED 4
#define BTA_SC_CARD_RECOVERED 5

typedef union {
  BD_ADDR bd_addr;
} tBTA_SC;
typedef void(tBTA_SC_CBACK)(tBTA_SC_EVT event, tBTA_SC* p_data);

void BTA_ScEnable(UINT8 sec_mask, const char* p_name, UINT8 reader_id, UINT16 reader_flags,
                  UINT16 msg_size_min, UINT16 msg_size_max, tBTA_SC_CBACK* p_cback);
void BTA_ScDisable(void);
void BTA_ScClose(UINT8 type);
void BTA_ScCardStatus(UINT8 status);
void BTA_ScReaderStatus(UINT8 status);
BOOLEAN bta_sc_hdl_event(BT_HDR* p_msg);

// Call-ins.
void bta_sc_ci_apdu(UINT8 status, const UINT8* p, UINT16 len);
void bta_sc_ci_atr(UINT8 status, const UINT8* p, UINT16 len);
void bta_sc_ci_sim_on(UINT8 result);
void bta_sc_ci_sim_off(UINT8 result);
void bta_sc_ci_sim_reset(UINT8 status);

// Call-outs.
void bta_sc_co_sim_open(void);
void bta_sc_co_sim_close(void);
void bta_sc_co_sim_on(void);
void bta_sc_co_sim_off(void);
void bta_sc_co_sim_reset(void);
void bta_sc_co_atr(void);
void bta_sc_co_apdu(const UINT8* p, UINT16 len, UINT16 max_msg_size);
