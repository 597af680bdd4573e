// SIM access server module: API and call-in messages and the actions.
#include <string.h>

#include "bt_trace.h"
#include "bta_sc_api.h"
#include "bta_sys_api.h"
#include "btm_api.h"
#include "sap_api.h"
#include "sdp_api.h"

namespace {

enum {
  BTA_SC_API_ENABLE_EVT = BTA_ID_SC << 8,
  BTA_SC_API_DISABLE_EVT,
  BTA_SC_API_CLOSE_EVT,
  BTA_SC_API_CARD_STATUS_EVT,
  BTA_SC_API_READER_STATUS_EVT,
  BTA_SC_SAP_EVT,
  BTA_SC_CI_APDU_EVT,
  BTA_SC_CI_ATR_EVT,
  BTA_SC_CI_SIM_ON_EVT,
  BTA_SC_CI_SIM_OFF_EVT,
  BTA_SC_CI_SIM_RESET_EVT,
};

constexpr UINT16 kSimAccess = 0x112D;
constexpr UINT16 kMtu = 127;
constexpr UINT8 kSecId = 40;
constexpr UINT16 kNameMax = 32;

struct EnableMsg {
  BT_HDR hdr;
  UINT8 sec_mask;
  UINT8 reader_id;
  UINT16 reader_flags;
  UINT16 min, max;
  tBTA_SC_CBACK* p_cback;
  char name[kNameMax + 1];
};
struct ByteMsg {
  BT_HDR hdr;
  UINT8 value;
};
struct SapMsg {
  BT_HDR hdr;
  UINT8 event;
  UINT16 max_size;
  BT_HDR* p_apdu;
  BD_ADDR bd_addr;
};

struct {
  tBTA_SC_CBACK* p_cback;
  BT_HDR* p_apdu;
  UINT32 sdp_handle;
  UINT32 reader_flags;
  UINT16 min, max, client_max;
  BOOLEAN enabled, connecting;
  UINT8 card;
  UINT8 reader_status;
  UINT8 scn;
  UINT8 reader_id;
} bta_sc_cb;

constexpr UINT8 kRefusal[6] = {1, 5, 2, 4, 3, 5};

bool card_on() {
  return bta_sc_cb.card == BTA_SC_CARD_RESET || bta_sc_cb.card == BTA_SC_CARD_RECOVERED;
}
UINT8 refusal() {
  return bta_sc_cb.card < 6 ? kRefusal[bta_sc_cb.card] : 1;
}

template <typename T>
T* new_msg(UINT16 event) {
  T* p = (T*)GKI_getbuf(sizeof(T));
  if (p) {
    memset(p, 0, sizeof(T));
    p->hdr.event = event;
  }
  return p;
}

void post_byte(UINT16 event, UINT8 v) {
  if (ByteMsg* p = new_msg<ByteMsg>(event)) {
    p->value = v;
    bta_sys_sendmsg(p);
  }
}

void post_buf(UINT16 event, UINT8 status, const UINT8* p, UINT16 len, bool copy) {
  BT_HDR* b = SAP_GetMsgBuf(copy ? len : 0);
  if (!b) return;
  b->event = event;
  b->layer_specific = status;
  if (copy && len) memcpy((UINT8*)(b + 1) + b->offset, p, len);
  bta_sys_sendmsg(b);
}

void report(tBTA_SC_EVT evt, tBTA_SC* p) {
  if (bta_sc_cb.p_cback) bta_sc_cb.p_cback(evt, p);
}

void bta_sc_sap_cback(UINT8 event, void* p_data) {
  SapMsg* m = new_msg<SapMsg>(BTA_SC_SAP_EVT);
  if (!m) {
    if (event == SAP_EVT_TRANSFER_APDU_REQ && p_data) GKI_freebuf(p_data);
    return;
  }
  m->event = event;
  if (event == SAP_EVT_CONNECT_REQ && p_data) m->max_size = *(UINT16*)p_data;
  if (event == SAP_EVT_TRANSFER_APDU_REQ) m->p_apdu = (BT_HDR*)p_data;
  if (event == SAP_EVT_RFC_OPEN && p_data) memcpy(m->bd_addr, p_data, BD_ADDR_LEN);
  bta_sys_sendmsg(m);
}

void free_pending() {
  if (bta_sc_cb.p_apdu) GKI_freebuf(bta_sc_cb.p_apdu);
  bta_sc_cb.p_apdu = nullptr;
}

void act_enable(const EnableMsg* m) {
  if (bta_sc_cb.enabled) return;
  bta_sc_cb.enabled = TRUE;
  bta_sc_cb.min = m->min;
  bta_sc_cb.max = m->max;
  bta_sc_cb.reader_id = m->reader_id;
  bta_sc_cb.reader_flags = m->reader_flags;
  bta_sc_cb.p_cback = m->p_cback;
  bta_sc_cb.scn = BTM_AllocateSCN();
  tSAP_SERVER_PARAMS prm = {bta_sc_sap_cback, kMtu, bta_sc_cb.scn, m->sec_mask, m->name};
  UINT8 st = SAP_StartServer(&prm);
  if (st != 0) {
    APPL_TRACE_ERROR("BTA_SC: SAP_StartServer failed (0x%x)", st);
    return;
  }
  bta_sc_cb.sdp_handle = SDP_CreateRecord();
  if (bta_sc_cb.sdp_handle) {
    SAP_AddRecord(m->name, bta_sc_cb.scn, bta_sc_cb.sdp_handle);
    bta_sys_add_uuid(kSimAccess);
  } else {
    APPL_TRACE_ERROR("BTA_SC: Unable to create SDP record for SAP.");
  }
  report(BTA_SC_ENABLE_EVT, nullptr);
}

void act_disable() {
  if (!bta_sc_cb.enabled) return;
  bta_sc_cb.enabled = FALSE;
  SAP_StopServer();
  if (bta_sc_cb.sdp_handle) SDP_DeleteRecord(bta_sc_cb.sdp_handle);
  bta_sc_cb.sdp_handle = 0;
  bta_sys_remove_uuid(kSimAccess);
  BTM_FreeSCN(bta_sc_cb.scn);
  BTM_SecClrService(kSecId);
  free_pending();
  report(BTA_SC_DISABLE_EVT, nullptr);
}

UINT8 reader_status_byte() {
  UINT8 s = bta_sc_cb.reader_id & 0x07;
  if (bta_sc_cb.reader_flags & 1)
    s |= 0x08;
  else if (s == 0)
    s |= 0x10;
  if (card_on())
    s |= 0xC0;
  else if (bta_sc_cb.card == BTA_SC_CARD_INSERTED)
    s |= 0x40;
  return s;
}

void sap_event(SapMsg* m) {
  tBTA_SC d{};
  switch (m->event) {
    case SAP_EVT_RFC_OPEN:
      memcpy(d.bd_addr, m->bd_addr, BD_ADDR_LEN);
      report(BTA_SC_OPEN_EVT, &d);
      bta_sc_co_sim_open();
      break;
    case SAP_EVT_RFC_CLOSE:
      free_pending();
      bta_sc_cb.connecting = FALSE;
      report(BTA_SC_CLOSE_EVT, nullptr);
      bta_sc_co_sim_close();
      break;
    case SAP_EVT_CONNECT_REQ:
      bta_sc_cb.client_max = m->max_size;
      if (m->max_size < bta_sc_cb.min) {
        SAP_ConnectRsp(3, bta_sc_cb.min, 0);
      } else if (m->max_size > bta_sc_cb.max) {
        SAP_ConnectRsp(2, bta_sc_cb.max, 0);
      } else {
        bta_sc_cb.connecting = TRUE;
        bta_sc_co_sim_reset();
      }
      break;
    case SAP_EVT_DISCONNECT_REQ:
      SAP_DisconnectRsp();
      break;
    case SAP_EVT_TRANSFER_APDU_REQ:
      free_pending();
      bta_sc_cb.p_apdu = m->p_apdu;
      if (card_on() && m->p_apdu) {
        bta_sc_co_apdu((UINT8*)(m->p_apdu + 1) + m->p_apdu->offset, m->p_apdu->len,
                       bta_sc_cb.client_max);
      } else {
        free_pending();
        SAP_TransferApduRsp(refusal(), nullptr);
      }
      break;
    case SAP_EVT_TRANSFER_ATR_REQ:
      if (card_on())
        bta_sc_co_atr();
      else
        SAP_TransferAtrRsp(refusal(), nullptr);
      break;
    case SAP_EVT_POWER_SIM_ON_REQ:
      if (bta_sc_cb.card == BTA_SC_CARD_INSERTED)
        bta_sc_co_sim_on();
      else
        SAP_PowerSimOnRsp(refusal());
      break;
    case SAP_EVT_POWER_SIM_OFF_REQ:
      if (card_on())
        bta_sc_co_sim_off();
      else
        SAP_PowerSimOffRsp(refusal());
      break;
    case SAP_EVT_RESET_SIM_REQ:
      if (card_on())
        bta_sc_co_sim_reset();
      else
        SAP_ResetSimRsp(refusal());
      break;
    case SAP_EVT_CARD_READER_STATUS_REQ: {
      UINT8 result =
          (bta_sc_cb.card == BTA_SC_CARD_UNKNOWN || bta_sc_cb.card == BTA_SC_CARD_NOT_ACCESSIBLE)
              ? 1
              : 0;
      SAP_CardReaderStatusRsp(result, reader_status_byte());
      break;
    }
  }
}

void ci_sim_reset(UINT8 status) {
  UINT8 result = 1, conn = 0;
  if (status == 0) {
    bta_sc_cb.card = BTA_SC_CARD_RESET;
    result = 0;
  } else if (status == 2) {
    bta_sc_cb.card = BTA_SC_CARD_NOT_ACCESSIBLE;
    result = 0;
    conn = 4;
  }
  if (bta_sc_cb.connecting) {
    bta_sc_cb.connecting = FALSE;
    SAP_ConnectRsp(conn, bta_sc_cb.client_max, bta_sc_cb.card);
  } else {
    SAP_ResetSimRsp(result);
  }
}

const tBTA_SYS_REG bta_sc_reg = {bta_sc_hdl_event, BTA_ScDisable};

}  // namespace

BOOLEAN bta_sc_hdl_event(BT_HDR* p_msg) {
  switch (p_msg->event) {
    case BTA_SC_API_ENABLE_EVT:
      act_enable((EnableMsg*)p_msg);
      break;
    case BTA_SC_API_DISABLE_EVT:
      act_disable();
      break;
    case BTA_SC_API_CLOSE_EVT:
      if (bta_sc_cb.enabled) SAP_DisconnectInd(((ByteMsg*)p_msg)->value);
      break;
    case BTA_SC_API_CARD_STATUS_EVT:
      if (bta_sc_cb.enabled) {
        UINT8 s = ((ByteMsg*)p_msg)->value;
        if (s > BTA_SC_CARD_RECOVERED) {
          APPL_TRACE_WARNING("BTA_SC: BTA_ScCardStatus called with invalid status (0x%x)", s);
          s = BTA_SC_CARD_UNKNOWN;
        }
        bta_sc_cb.card = s;
        SAP_StatusInd(s);
      }
      break;
    case BTA_SC_API_READER_STATUS_EVT:
      if (bta_sc_cb.enabled) {
        bta_sc_cb.reader_status = ((ByteMsg*)p_msg)->value;
        if (bta_sc_cb.reader_status == 1) BTA_ScCardStatus(BTA_SC_CARD_NOT_ACCESSIBLE);
      }
      break;
    case BTA_SC_SAP_EVT:
      sap_event((SapMsg*)p_msg);
      break;
    case BTA_SC_CI_APDU_EVT: {
      UINT8 status = (UINT8)p_msg->layer_specific;
      if (status == 10) {
        SAP_TransferApduReq(p_msg);
      } else if (status == 0) {
        free_pending();
        SAP_TransferApduRsp(0, p_msg);
      } else {
        free_pending();
        GKI_freebuf(p_msg);
        SAP_TransferApduRsp(status, nullptr);
      }
      return FALSE;  // the buffer went on with the answer
    }
    case BTA_SC_CI_ATR_EVT: {
      UINT8 status = (UINT8)p_msg->layer_specific;
      if (status == 0) {
        SAP_TransferAtrRsp(0, p_msg);
        return FALSE;
      }
      SAP_TransferAtrRsp(status, nullptr);
      break;
    }
    case BTA_SC_CI_SIM_ON_EVT: {
      UINT8 r = ((ByteMsg*)p_msg)->value;
      if (r == 0) bta_sc_cb.card = BTA_SC_CARD_RECOVERED;
      SAP_PowerSimOnRsp(r);
      break;
    }
    case BTA_SC_CI_SIM_OFF_EVT: {
      UINT8 r = ((ByteMsg*)p_msg)->value;
      if (r == 0) bta_sc_cb.card = BTA_SC_CARD_INSERTED;
      SAP_PowerSimOffRsp(r);
      break;
    }
    case BTA_SC_CI_SIM_RESET_EVT:
      ci_sim_reset(((ByteMsg*)p_msg)->value);
      break;
  }
  return TRUE;
}

void BTA_ScEnable(UINT8 sec_mask, const char* p_name, UINT8 reader_id, UINT16 reader_flags,
                  UINT16 msg_size_min, UINT16 msg_size_max, tBTA_SC_CBACK* p_cback) {
  bta_sys_register(BTA_ID_SC, &bta_sc_reg);
  EnableMsg* p = new_msg<EnableMsg>(BTA_SC_API_ENABLE_EVT);
  if (!p) return;
  p->sec_mask = sec_mask;
  p->reader_id = reader_id;
  p->reader_flags = reader_flags;
  p->min = msg_size_min;
  p->max = msg_size_max;
  p->p_cback = p_cback;
  if (p_name) strncpy(p->name, p_name, kNameMax);
  bta_sys_sendmsg(p);
}

void BTA_ScDisable(void) {
  bta_sys_deregister(BTA_ID_SC);
  if (ByteMsg* p = new_msg<ByteMsg>(BTA_SC_API_DISABLE_EVT)) bta_sys_sendmsg(p);
}
void BTA_ScClose(UINT8 type) {
  post_byte(BTA_SC_API_CLOSE_EVT, type);
}
void BTA_ScCardStatus(UINT8 status) {
  post_byte(BTA_SC_API_CARD_STATUS_EVT, status);
}
void BTA_ScReaderStatus(UINT8 status) {
  post_byte(BTA_SC_API_READER_STATUS_EVT, status);
}

void bta_sc_ci_apdu(UINT8 status, const UINT8* p, UINT16 len) {
  post_buf(BTA_SC_CI_APDU_EVT, status, p, len, status == 0 || status == 10);
}
void bta_sc_ci_atr(UINT8 status, const UINT8* p, UINT16 len) {
  post_buf(BTA_SC_CI_ATR_EVT, status, p, len, status == 0);
}
void bta_sc_ci_sim_on(UINT8 result) {
  post_byte(BTA_SC_CI_SIM_ON_EVT, result);
}
void bta_sc_ci_sim_off(UINT8 result) {
  post_byte(BTA_SC_CI_SIM_OFF_EVT, result);
}
void bta_sc_ci_sim_reset(UINT8 status) {
  post_byte(BTA_SC_CI_SIM_RESET_EVT, status);
}
