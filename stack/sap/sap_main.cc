// SIM access protocol: the server, its RFCOMM port, the state machine and
// its actions, and the responses and indications of the user.
#include <string.h>

#include <initializer_list>

#include "btm_api.h"
#include "hci_api.h"
#include "port_api.h"
#include "sap_int.h"
#include "sdp_api.h"

// Runs the server as a table-driven state machine over this one control block. Port events are
// posted to the BTU task, where received bytes go through the parser and finished messages become
// client requests; the user hears of them through its callback and answers through the SAP_ calls,
// which feed the same machine. state says whether a request is waiting for its answer, sub_state
// how far the SIM Access connection has come. SAP_Init has to run first, as it clears the block,
// and the user's messages are dropped unless SAP_StartServer has succeeded.
tSAP_CB sap_cb;

namespace {

constexpr UINT16 kSimAccess = 0x112D, kGenericTelephony = 0x1204, kSerialPort = 0x1101;
constexpr UINT32 kPortEvents = PORT_EVT_RX_DATA | PORT_EVT_TX_EMPTY | PORT_EVT_CONNECTED |
                               PORT_EVT_CONNECT_ERROR | PORT_EVT_FLOW_CHANGED | PORT_EVT_FLOW_ON;
static_assert(kPortEvents == 0x38205, "port event mask");
constexpr UINT16 kReadChunk = 64;
constexpr UINT32 kDiscTimeoutSecs = 2;
const BD_ADDR kAnyPeer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

typedef struct {
  BT_HDR hdr;
  UINT32 events;
  UINT16 port_handle;
} tSAP_RFC_EVT;

UINT8 msgid2evt(UINT8 id) {
  switch (id) {
    case SAP_CONNECT_REQ:
      return SAP_EVT_CONNECT_REQ;
    case SAP_DISCONNECT_REQ:
      return SAP_EVT_DISCONNECT_REQ;
    case SAP_TRANSFER_APDU_REQ:
      return SAP_EVT_TRANSFER_APDU_REQ;
    case SAP_TRANSFER_ATR_REQ:
      return SAP_EVT_TRANSFER_ATR_REQ;
    case SAP_POWER_SIM_ON_REQ:
      return SAP_EVT_POWER_SIM_ON_REQ;
    case SAP_POWER_SIM_OFF_REQ:
      return SAP_EVT_POWER_SIM_OFF_REQ;
    case SAP_RESET_SIM_REQ:
      return SAP_EVT_RESET_SIM_REQ;
    case SAP_TRANSFER_CARD_READER_STATUS_REQ:
      return SAP_EVT_CARD_READER_STATUS_REQ;
  }
  return 0xFF;
}

// Relies on the id order in sap_api.h: SAP_TRANSFER_APDU_REQ is 5 and its response 6. An id that
// is no client request gives SAP_ERROR_RESP.
UINT8 req2rsp(UINT8 id) {
  return msgid2evt(id) != 0xFF ? (UINT8)(id + 1) : (UINT8)SAP_ERROR_RESP;
}

void user(UINT8 evt, void* p) {
  if (sap_cb.p_cback) sap_cb.p_cback(evt, p);
}

// Sends straight to the port without raising an event, so neither state nor sub_state changes. n
// may be 0 or 1, since just one parameter is filled in.
void send_simple(UINT8 msg_id, int n, UINT8 id0 = 0, UINT32 v0 = 0) {
  tSAP_MSG m{};
  m.msg_id = msg_id;
  m.num_params = (UINT8)n;
  m.params[0] = {id0, v0};
  sap_util_fmt_and_send_msg(&m);
}

// A request refused in its sub-state: its response with an error result.
void refuse(UINT8 req) {
  send_simple(req2rsp(req), 1, SAP_PARAM_RESULT_CODE, SAP_RESULT_ERROR);
}

void start_timer() {
  SAP_TRACE_DEBUG("Starting disconnection timer");
  btu_start_timer(&sap_cb.timer, BTU_TTYPE_SAP_TO, kDiscTimeoutSecs);
}

void sap_rfc_cback(UINT32 events, UINT16 port_handle) {
  tSAP_RFC_EVT* p = (tSAP_RFC_EVT*)GKI_getbuf(sizeof(tSAP_RFC_EVT));
  if (!p) {
    SAP_TRACE_ERROR("Unable to allocate message buffer for RFCOMM event.");
    return;
  }
  memset(p, 0, sizeof(*p));
  p->hdr.event = BT_EVT_TO_SAP_MSG;
  p->hdr.len = 8;
  p->events = events;
  p->port_handle = port_handle;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
}

// Messages that are no client request, among them the SAP_ERROR_RESP that sap_proc_btu_event puts
// in place of a bad message, are answered here and never reach the state machine.
void handle_request(tSAP_MSG* m) {
  if (msgid2evt(m->msg_id) == 0xFF) {
    SAP_TRACE_DEBUG("Received invalid message (MsgID %i)", m->msg_id);
    sap_util_free_msg(m);
    send_simple(SAP_ERROR_RESP, 0);
    return;
  }
  sap_ssm_execute(SAP_SSM_CLIENT_REQ_EVT, m);
}

// ---- Actions ----

void act_rfc_open(void* p) {
  sap_cb.sub_state = SAP_SUB_NEGOTIATING;
  user(SAP_EVT_RFC_OPEN, p);
}

void act_rfc_close(void*) {
  SAP_TRACE_DEBUG("Stopping disconnection timer");
  // A timer left from an earlier disconnection would otherwise expire later and remove a new
  // connection on the same port.
  btu_stop_timer(&sap_cb.timer);
  sap_cb.sub_state = SAP_SUB_NEGOTIATING;
  sap_util_reset_parser(&sap_cb.parser);
  user(SAP_EVT_RFC_CLOSE, nullptr);
}

// Clearing started makes post drop later messages of the user and sap_process_timeout ignore a
// timer that is still running.
void act_server_stop(void*) {
  sap_cb.started = FALSE;
  RFCOMM_RemoveServer(sap_cb.port_handle);
}

void act_timeout(void*) {
  RFCOMM_RemoveConnection(sap_cb.port_handle);
}

void act_ind(void* p) {
  tSAP_MSG* m = (tSAP_MSG*)p;
  // Type 1 is an immediate disconnection: the server starts the timer without waiting for a
  // request. With another type sub_state stays as it is, so the client can still send
  // SAP_DISCONNECT_REQ.
  bool immediate = m->msg_id == SAP_DISCONNECT_IND && m->params[0].value == 1;
  if (sap_util_fmt_and_send_msg(m) && immediate) {
    sap_cb.sub_state = SAP_SUB_DISCONNECTING;
    start_timer();
  }
}

// While negotiating, just the connect and disconnect responses pass; while disconnecting, none
// does. A refused message is freed here because the action owns what it is given.
void act_resp(void* p) {
  tSAP_MSG* m = (tSAP_MSG*)p;
  if (sap_cb.sub_state == SAP_SUB_NEGOTIATING && m->msg_id != SAP_CONNECT_RESP &&
      m->msg_id != SAP_DISCONNECT_RESP) {
    SAP_TRACE_ERROR("Sending MsgID %i not permitted in negotiating state.", m->msg_id);
    sap_util_free_msg(m);
    return;
  }
  if (sap_cb.sub_state == SAP_SUB_DISCONNECTING) {
    SAP_TRACE_ERROR("Sending MsgID %i not permitted in disconnecting state.", m->msg_id);
    sap_util_free_msg(m);
    return;
  }
  UINT8 id = m->msg_id;
  uintptr_t status = m->params[0].value;
  if (!sap_util_fmt_and_send_msg(m)) return;
  // Both 0 and 4 open the active sub-state, but just 0 is followed by a SAP_STATUS_IND, with the
  // card status that SAP_ConnectRsp stored.
  if (id == SAP_CONNECT_RESP && (status == 0 || status == 4)) {
    sap_cb.sub_state = SAP_SUB_ACTIVE;
    if (status == 0) send_simple(SAP_STATUS_IND, 1, SAP_PARAM_STATUS_CHANGE, sap_cb.card_status);
  } else if (id == SAP_DISCONNECT_RESP) {
    sap_cb.sub_state = SAP_SUB_DISCONNECTING;
    start_timer();
  }
}

// With busy false the table has already moved to SAP_ST_BUSY for this very request, so a refusal
// must raise SAP_SSM_INVALID_REQ_EVT to get back to SAP_ST_IDLE.
void negotiating_req(tSAP_MSG* m, bool busy) {
  if (m->msg_id == SAP_CONNECT_REQ) {
    UINT16 max = (UINT16)m->params[0].value;
    user(SAP_EVT_CONNECT_REQ, &max);
  } else if (m->msg_id == SAP_DISCONNECT_REQ) {
    user(SAP_EVT_DISCONNECT_REQ, nullptr);
  } else {
    SAP_TRACE_DEBUG("Client sent invalid message (MsgID=%i) while in negotiating state.",
                    m->msg_id);
    sap_util_free_msg(m);
    refuse(m->msg_id);
    // Busy: the user still owes the answer to the pending request.
    if (!busy) sap_ssm_execute(SAP_SSM_INVALID_REQ_EVT, nullptr);
  }
}

void active_req(tSAP_MSG* m) {
  UINT8 evt = msgid2evt(m->msg_id);
  if (m->msg_id == SAP_TRANSFER_APDU_REQ) {
    BT_HDR* b = (BT_HDR*)(uintptr_t)m->params[0].value;
    // The buffer goes to the user; clearing the value keeps sap_util_free_msg from freeing it as
    // part of this message.
    m->params[0].value = 0;
    user(evt, b);
  } else {
    user(evt, nullptr);
  }
}

void act_idle_req(void* p) {
  tSAP_MSG* m = (tSAP_MSG*)p;
  switch (sap_cb.sub_state) {
    case SAP_SUB_NEGOTIATING:
      negotiating_req(m, false);
      break;
    case SAP_SUB_ACTIVE:
      if (m->msg_id == SAP_CONNECT_REQ) {
        SAP_TRACE_DEBUG("Client sent CONNECT_REQ in active sub-state.");
        sap_ssm_execute(SAP_SSM_INVALID_REQ_EVT, nullptr);
      } else {
        active_req(m);
      }
      break;
    default:
      SAP_TRACE_DEBUG("Client sent invalid message (MsgID %i) in disconnecting state.", m->msg_id);
      sap_util_free_msg(m);
      sap_ssm_execute(SAP_SSM_INVALID_REQ_EVT, nullptr);
  }
}

void act_busy_req(void* p) {
  tSAP_MSG* m = (tSAP_MSG*)p;
  switch (sap_cb.sub_state) {
    case SAP_SUB_NEGOTIATING:
      negotiating_req(m, true);
      break;
    case SAP_SUB_ACTIVE:
      // These three may overtake a pending request, for instance a reset while an APDU is being
      // processed. Other requests are refused, and the pending one stays open.
      if (m->msg_id == SAP_DISCONNECT_REQ || m->msg_id == SAP_POWER_SIM_OFF_REQ ||
          m->msg_id == SAP_RESET_SIM_REQ) {
        user(msgid2evt(m->msg_id), nullptr);
      } else {
        sap_util_free_msg(m);
        refuse(m->msg_id);
      }
      break;
    default:
      SAP_TRACE_DEBUG("Client sent invalid message (MsgID %i) in disconnecting state.", m->msg_id);
      sap_util_free_msg(m);
  }
}

typedef void (*tSAP_ACT)(void*);
// These values index sap_sact, so both lists must keep one order; NONE stays last because it has
// no function there.
enum { RFC_OPEN, RFC_CLOSE, SERVER_STOP, IND, RESP, IDLE_REQ, BUSY_REQ, TIMEOUT, NONE };
constexpr tSAP_ACT sap_sact[] = {act_rfc_open, act_rfc_close, act_server_stop, act_ind,
                                 act_resp,     act_idle_req,  act_busy_req,    act_timeout};
struct Row {
  UINT8 act, next;
};
// The entries follow the SAP_SSM_ events from RFC_OPEN to TIMEOUT. Without a connection, only an
// open or a stop has an action.
constexpr Row kNotConn[SAP_SSM_NUM_EVTS] = {
    {RFC_OPEN, SAP_ST_IDLE}, {NONE, SAP_ST_NOT_CONN}, {SERVER_STOP, SAP_ST_NOT_CONN},
    {NONE, SAP_ST_NOT_CONN}, {NONE, SAP_ST_NOT_CONN}, {NONE, SAP_ST_NOT_CONN},
    {NONE, SAP_ST_NOT_CONN}, {NONE, SAP_ST_NOT_CONN}};
constexpr Row kIdle[SAP_SSM_NUM_EVTS] = {{NONE, SAP_ST_IDLE},        {RFC_CLOSE, SAP_ST_NOT_CONN},
                                         {SERVER_STOP, SAP_ST_IDLE}, {IND, SAP_ST_IDLE},
                                         {NONE, SAP_ST_IDLE},        {IDLE_REQ, SAP_ST_BUSY},
                                         {NONE, SAP_ST_IDLE},        {TIMEOUT, SAP_ST_IDLE}};
// A response ends the wait and returns to SAP_ST_IDLE, where kIdle ignores further ones.
// SAP_SSM_INVALID_REQ_EVT also returns there, but sends nothing.
constexpr Row kBusy[SAP_SSM_NUM_EVTS] = {{NONE, SAP_ST_BUSY},        {RFC_CLOSE, SAP_ST_NOT_CONN},
                                         {SERVER_STOP, SAP_ST_BUSY}, {IND, SAP_ST_BUSY},
                                         {RESP, SAP_ST_IDLE},        {BUSY_REQ, SAP_ST_BUSY},
                                         {NONE, SAP_ST_IDLE},        {TIMEOUT, SAP_ST_BUSY}};
constexpr const Row* sap_sr_st_tbl[] = {kNotConn, kIdle, kBusy};

}  // namespace

// Takes over the message that comes with a server or client event: the action consumes it, or it
// is freed at the end when the table ignores the event. Actions may call back in here, directly or
// through the user.
void sap_ssm_execute(UINT8 event, void* p_data) {
  if (event >= SAP_SSM_NUM_EVTS) {
    SAP_TRACE_ERROR("sap_ssm unknown evt 0x%x", event);
    return;
  }
  SAP_TRACE_DEBUG("sap_ssm evt=%d st=%d substate=%d", event, sap_cb.state, sap_cb.sub_state);
  const Row& r = sap_sr_st_tbl[sap_cb.state][event];
  if (r.next != sap_cb.state)
    SAP_TRACE_DEBUG("sap_ssm state change: from %d to %d", sap_cb.state, r.next);
  // Stored before the action runs: if the user answers from within its callback, the response must
  // find SAP_ST_BUSY, or the table would drop it.
  sap_cb.state = r.next;
  if (r.act != NONE) {
    sap_sact[r.act](p_data);
    return;
  }
  SAP_TRACE_DEBUG("sap_ssm ignoring evt %d", event);
  if ((event == SAP_SSM_SERVER_IND_EVT || event == SAP_SSM_SERVER_RESP_EVT ||
       event == SAP_SSM_CLIENT_REQ_EVT) &&
      p_data)
    sap_util_free_msg((tSAP_MSG*)p_data);
}

// Consumes the values of m in either case; msg_id stays readable. TRUE means that the wire form
// was built and passed to the port.
BOOLEAN sap_util_fmt_and_send_msg(tSAP_MSG* m) {
  BT_HDR* b = sap_util_fmt_msg(m);
  sap_util_free_msg(m);
  if (!b) {
    SAP_TRACE_ERROR("Unable to allocate buffer for outgoing message (MsgID %i)", m->msg_id);
    return FALSE;
  }
  SAP_TRACE_DEBUG("Sending SIM Access %s message.", sap_util_msgid_str(m->msg_id));
  UINT16 took = 0;
  PORT_WriteData(sap_cb.port_handle, (const char*)(b + 1) + b->offset, b->len, &took);
  GKI_freebuf(b);
  return TRUE;
}

void SAP_Init(void) {
  memset(&sap_cb, 0, sizeof(sap_cb));
  sap_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

// Returns 0, or 3 when an SDP call fails; the chain stops at the first failure and leaves earlier
// attributes in the record. A null or empty name is left out, and a long one is cut: of 25
// characters the last four are lost.
UINT8 SAP_AddRecord(const char* p_name, UINT8 scn, UINT32 h) {
  tSDP_PROTO_ELEMENT proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  const UINT16 classes[] = {kSimAccess, kGenericTelephony};
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  bool ok = SDP_AddProtocolList(h, 2, proto) && SDP_AddServiceClassIdList(h, 2, classes) &&
            SDP_AddProfileDescriptorList(h, kSimAccess, 0x0102);
  if (ok && p_name && p_name[0])
    ok = SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)strnlen(p_name, 21),
                          (const UINT8*)p_name);
  ok = ok && SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok ? 0 : 3;
}

// Returns 0 on success, 2 when already started, 4 when the security level cannot be set and 1 when
// no port is created. sap_cb is written after the last checked step, so an error leaves it as it
// was.
UINT8 SAP_StartServer(const tSAP_SERVER_PARAMS* p) {
  if (sap_cb.started) return 2;
  if (!BTM_SetSecurityLevel(FALSE, p->p_service_name ? p->p_service_name : "", SAP_SEC_SERVICE_ID,
                            p->sec_mask, 3, 3, p->scn))
    return 4;
  UINT16 h = 0;
  if (RFCOMM_CreateConnection(kSerialPort, p->scn, TRUE, p->mtu, kAnyPeer, &h, nullptr) !=
      PORT_SUCCESS)
    return 1;
  PORT_SetEventCallback(h, sap_rfc_cback);
  PORT_SetEventMask(h, kPortEvents);
  sap_cb.p_cback = p->p_cback;
  sap_cb.port_handle = h;
  sap_cb.scn = p->scn;
  sap_cb.mtu = p->mtu;
  sap_cb.state = SAP_ST_NOT_CONN;
  sap_cb.started = TRUE;
  return 0;
}

void SAP_StopServer(void) {
  if (!sap_cb.started) return;
  // The indication must come first: the stop event clears started, and post would then drop it.
  SAP_DisconnectInd(1);
  sap_ssm_execute(SAP_SSM_STOP_SERVER_EVT, nullptr);
}

// Reserves 16 bytes in front of the value, just what the message header, a result code and the
// value's own header take (4 + 8 + 4), and rounds the room behind it up for padding: a 5-byte
// value gets 8. The user writes its data at offset. Returns null when the pool gives no buffer.
BT_HDR* SAP_GetMsgBuf(UINT16 len) {
  BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + ((len + 3u) & ~3u)));
  if (!b) return nullptr;
  memset(b, 0, sizeof(BT_HDR));
  b->offset = 16;
  b->len = len;
  return b;
}

namespace {
// params may hold at most SAP_MAX_PARAMS entries, and their order counts: act_resp and act_ind
// read the status or type from params[0]. With the server stopped, the message and its value
// buffer are freed here.
void post(UINT8 event, UINT8 msg_id, std::initializer_list<tSAP_PARAM> params) {
  tSAP_MSG m{};
  m.msg_id = msg_id;
  for (const tSAP_PARAM& p : params) m.params[m.num_params++] = p;
  if (!sap_cb.started) {
    sap_util_free_msg(&m);
    return;
  }
  sap_ssm_execute(event, &m);
}
uintptr_t buf_val(BT_HDR* b) {
  return (uintptr_t)b;
}
}  // namespace

void SAP_ConnectRsp(UINT8 status, UINT16 max_size, UINT8 card_status) {
  sap_cb.card_status = card_status;
  if (status == 2 || status == 3)
    post(SAP_SSM_SERVER_RESP_EVT, SAP_CONNECT_RESP,
         {{SAP_PARAM_CONNECTION_STATUS, status}, {SAP_PARAM_MAX_MSG_SIZE, max_size}});
  else
    post(SAP_SSM_SERVER_RESP_EVT, SAP_CONNECT_RESP, {{SAP_PARAM_CONNECTION_STATUS, status}});
}
void SAP_DisconnectRsp(void) {
  post(SAP_SSM_SERVER_RESP_EVT, SAP_DISCONNECT_RESP, {});
}
void SAP_DisconnectInd(UINT8 type) {
  post(SAP_SSM_SERVER_IND_EVT, SAP_DISCONNECT_IND, {{SAP_PARAM_DISCONNECTION_TYPE, type}});
}
void SAP_TransferApduRsp(UINT8 result, BT_HDR* b) {
  if (result == 0 && b) {
    post(SAP_SSM_SERVER_RESP_EVT, SAP_TRANSFER_APDU_RESP,
         {{SAP_PARAM_RESULT_CODE, 0}, {SAP_PARAM_RESPONSE_APDU, buf_val(b)}});
    return;
  }
  if (b) GKI_freebuf(b);
  post(SAP_SSM_SERVER_RESP_EVT, SAP_TRANSFER_APDU_RESP, {{SAP_PARAM_RESULT_CODE, result}});
}
void SAP_TransferAtrRsp(UINT8 result, BT_HDR* b) {
  if (result == 0 && b) {
    post(SAP_SSM_SERVER_RESP_EVT, SAP_TRANSFER_ATR_RESP,
         {{SAP_PARAM_RESULT_CODE, 0}, {SAP_PARAM_ATR, buf_val(b)}});
    return;
  }
  if (b) GKI_freebuf(b);
  post(SAP_SSM_SERVER_RESP_EVT, SAP_TRANSFER_ATR_RESP, {{SAP_PARAM_RESULT_CODE, result}});
}
void SAP_PowerSimOffRsp(UINT8 result) {
  post(SAP_SSM_SERVER_RESP_EVT, SAP_POWER_SIM_OFF_RESP, {{SAP_PARAM_RESULT_CODE, result}});
}
void SAP_PowerSimOnRsp(UINT8 result) {
  post(SAP_SSM_SERVER_RESP_EVT, SAP_POWER_SIM_ON_RESP, {{SAP_PARAM_RESULT_CODE, result}});
}
void SAP_ResetSimRsp(UINT8 result) {
  post(SAP_SSM_SERVER_RESP_EVT, SAP_RESET_SIM_RESP, {{SAP_PARAM_RESULT_CODE, result}});
}
void SAP_CardReaderStatusRsp(UINT8 result, UINT8 status) {
  post(SAP_SSM_SERVER_RESP_EVT, SAP_TRANSFER_CARD_READER_STATUS_RESP,
       {{SAP_PARAM_RESULT_CODE, result}, {SAP_PARAM_CARD_READER_STATUS, status}});
}
void SAP_StatusInd(UINT8 change) {
  post(SAP_SSM_SERVER_IND_EVT, SAP_STATUS_IND, {{SAP_PARAM_STATUS_CHANGE, change}});
}
void SAP_TransferApduReq(BT_HDR* b) {
  if (!b) return;
  post(SAP_SSM_SERVER_IND_EVT, SAP_TRANSFER_APDU_REQ, {{SAP_PARAM_COMMAND_APDU, buf_val(b)}});
}

void sap_proc_btu_event(BT_HDR* p_msg) {
  tSAP_RFC_EVT* e = (tSAP_RFC_EVT*)p_msg;
  if (e->events & PORT_EVT_CONNECTED) {
    BD_ADDR peer = {};
    UINT16 lcid;
    PORT_CheckConnection(e->port_handle, peer, &lcid);
    sap_ssm_execute(SAP_SSM_RFC_OPEN_EVT, peer);
  }
  if (e->events & PORT_EVT_CONNECT_ERROR) sap_ssm_execute(SAP_SSM_RFC_CLOSE_EVT, nullptr);
  if (!(e->events & PORT_EVT_RX_DATA)) return;
  bool error = false;
  UINT8 buf[kReadChunk];
  UINT16 n;
  // A full chunk means that more may be waiting: 150 bytes arrive as 64, 64 and 22, and the short
  // read ends the loop.
  do {
    n = 0;
    if (PORT_ReadData(e->port_handle, (char*)buf, kReadChunk, &n) != PORT_SUCCESS) break;
    UINT16 off = 0;
    while (off < n) {
      UINT16 used = 0;
      UINT8 r = sap_util_parse_msg(&sap_cb.parser, buf + off, (UINT16)(n - off), &used);
      off = (UINT16)(off + used);
      if (r == SAP_PARSE_ERROR) {
        error = true;
        break;
      }
      if (r == SAP_PARSE_MORE) break;
      tSAP_MSG m = sap_cb.parser.msg;
      memset(&sap_cb.parser.msg, 0, sizeof(sap_cb.parser.msg));
      if (m.msg_id < SAP_NUM_MSG_IDS)
        SAP_TRACE_DEBUG(r == SAP_PARSE_OK
                            ? "Received SIM Access %s message."
                            : "Error: received SIM Access %s message with invalid params",
                        sap_util_msgid_str(m.msg_id));
      // Such a message was read to its end, so parsing goes on right behind it. It is turned into
      // SAP_ERROR_RESP, which makes handle_request send the error reply.
      if (r == SAP_PARSE_INVALID) {
        sap_util_free_msg(&m);
        m.msg_id = SAP_ERROR_RESP;
        m.num_params = 0;
      }
      handle_request(&m);
    }
    if (error) break;
  } while (n == kReadChunk);
  if (error) {
    // The parser stays in its error state until it is reset; without this, each later call would
    // fail as well.
    sap_util_reset_parser(&sap_cb.parser);
    tSAP_MSG m{};
    m.msg_id = SAP_ERROR_RESP;
    handle_request(&m);
  }
}

void sap_process_timeout(TIMER_LIST_ENT*) {
  SAP_TRACE_DEBUG("Disconnection timer expired");
  if (sap_cb.started) sap_ssm_execute(SAP_SSM_TIMEOUT_EVT, nullptr);
}
