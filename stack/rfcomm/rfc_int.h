// RFCOMM protocol internals: frames, multiplexer control blocks, the two
// state machines and the layer's control block.
#pragma once
#include "amp_api.h"
#include "port_int.h"

// Frame types (control octet without P/F).
#define RFCOMM_SABME 0x2F
#define RFCOMM_UA 0x63
#define RFCOMM_DM 0x0F
#define RFCOMM_DISC 0x43
#define RFCOMM_UIH 0xEF
// Added to a frame type in the control octet: a SABME with the poll bit is 0x2F | 0x10 = 0x3F. It
// has to be masked out before a received octet is compared with the types above.
#define RFCOMM_PF 0x10
#define RFCOMM_EA 0x01
#define RFCOMM_CR_MASK 0x02
// The address octet holds the DLCI above the C/R and EA bits: DLCI 10 with both bits set is (10 <<
// 2) | 0x02 | 0x01 = 0x2B.
#define RFCOMM_SHIFT_DLCI 2

// Multiplexer command types (C/R and EA cleared).
#define RFCOMM_MX_PN 0x80
// On the wire the C/R and EA bits are added: a test command is 0x23 and its response 0x21.
#define RFCOMM_MX_TEST 0x20
#define RFCOMM_MX_FCON 0xA0
#define RFCOMM_MX_FCOFF 0x60
#define RFCOMM_MX_MSC 0xE0
#define RFCOMM_MX_NSC 0x10
#define RFCOMM_MX_RPN 0x90
#define RFCOMM_MX_RLS 0x50

#define RFCOMM_PN_LEN 8
// An RPN with just the DLCI octet asks for the current settings; the long form of 8 octets carries
// values and their mask.
#define RFCOMM_RPN_REQ_LEN 1
#define RFCOMM_RPN_LEN 8
#define RFCOMM_MSC_LEN 2
// The break octet is optional in MSC, hence two valid lengths.
#define RFCOMM_MSC_BREAK_LEN 3
#define RFCOMM_RLS_LEN 2
#define RFCOMM_NSC_LEN 1
#define RFCOMM_MIN_MTU 23
// The largest length a frame can state: its two-octet length field has 15 usable bits, 32767.
#define RFCOMM_MAX_MTU 0x7FFF

// Buffer layout of frames built here.
#define RFCOMM_CTRL_FRAME_OFFSET 15
// Offsets count from the end of BT_HDR and leave room in front of the data for the headers that
// lower layers add.
#define RFCOMM_CMD_OFFSET 18
#define RFCOMM_TEST_OFFSET 22

// PN CL values.
#define RFCOMM_PN_CONV_LAYER_TYPE_1 0
// The request offers credit flow with 0xF0 and the response accepts it with 0xE0. PORT_ParNegCnf
// takes only the response value as agreement.
#define RFCOMM_PN_CONV_LAYER_CBFC_I 0xF0
#define RFCOMM_PN_CONV_LAYER_CBFC_R 0xE0
// Most credits a PN can grant; PORT_ParNegInd caps its answer with it, and further credits follow
// through rfc_send_credit.
#define RFCOMM_K_MAX 7

// V.24 bits of MSC.
#define MX_MSC_EA 0x01
#define MX_MSC_FC 0x02
#define MX_MSC_RTC 0x04
#define MX_MSC_RTR 0x08
#define MX_MSC_IC 0x40
#define MX_MSC_DV 0x80
// Same value as MX_MSC_FC but for a different octet: this bit belongs to the optional break octet,
// the other to the signals octet.
#define MX_MSC_BREAK_PRESENT 0x02

// RPN parameter mask bits.
#define RFCOMM_RPN_PM_BIT_RATE 0x0001
#define RFCOMM_RPN_PM_DATA_BITS 0x0002
#define RFCOMM_RPN_PM_STOP_BITS 0x0004
#define RFCOMM_RPN_PM_PARITY 0x0008
#define RFCOMM_RPN_PM_PARITY_TYPE 0x0010
#define RFCOMM_RPN_PM_XON_CHAR 0x0020
#define RFCOMM_RPN_PM_XOFF_CHAR 0x0040
#define RFCOMM_RPN_PM_XONXOFF_ON_INPUT 0x0100
#define RFCOMM_RPN_PM_XONXOFF_ON_OUTPUT 0x0200
#define RFCOMM_RPN_PM_RTR_ON_INPUT 0x0400
#define RFCOMM_RPN_PM_RTR_ON_OUTPUT 0x0800
#define RFCOMM_RPN_PM_RTC_ON_INPUT 0x1000
#define RFCOMM_RPN_PM_RTC_ON_OUTPUT 0x2000
// All defined bits: 0x007F for the character settings plus 0x3F00 for flow control. 0x0080 stands
// for no parameter.
#define RFCOMM_RPN_PM_MASK 0x3F7F
#define RFCOMM_RPN_PM_FC 0x3F00

// Frame events, first events of both state machines.
#define RFC_EVENT_SABME 0
// These numbers mean the same in both state machines, so a received frame's event can be passed to
// either one.
#define RFC_EVENT_UA 1
#define RFC_EVENT_DM 2
#define RFC_EVENT_DISC 3
#define RFC_EVENT_UIH 4
#define RFC_EVENT_TIMEOUT 5
// Lies well above the events of both machines, so it cannot be taken for one of theirs.
#define RFC_EVENT_BAD_FRAME 50

// Multiplexer events beyond the frame events.
#define RFC_MX_EVENT_START_REQ 6
// From 6 on the two machines number their events separately: 9 is a connection confirmation here
// but an open request for a DLC. An event has a meaning only together with the machine it is
// passed to.
#define RFC_MX_EVENT_START_RSP 7
#define RFC_MX_EVENT_CLOSE_REQ 8
#define RFC_MX_EVENT_CONN_CNF 9
#define RFC_MX_EVENT_CONN_IND 10
#define RFC_MX_EVENT_CONF_CNF 11
#define RFC_MX_EVENT_CONF_IND 12
#define RFC_MX_EVENT_DISC_IND 14

// DLC events beyond the frame events.
#define RFC_EVENT_OPEN 9
#define RFC_EVENT_ESTABLISH_RSP 11
#define RFC_EVENT_CLOSE 12
#define RFC_EVENT_DATA 14
#define RFC_EVENT_SEC_COMPLETE 15

// Multiplexer states.
#define RFC_MX_STATE_IDLE 0
// port_open_continue picks its next step from these: it negotiates at once when connected,
// requests a start when idle or disconnecting, and otherwise waits for the start already in
// progress.
#define RFC_MX_STATE_WAIT_CONN_CNF 1
#define RFC_MX_STATE_CONFIGURE 2
#define RFC_MX_STATE_SABME_WAIT_UA 3
#define RFC_MX_STATE_WAIT_SABME 4
#define RFC_MX_STATE_CONNECTED 5
#define RFC_MX_STATE_DISC_WAIT_UA 6

// DLC states.
#define RFC_STATE_CLOSED 0
// Closed is 0, so a port cleared with memset begins in the right state. port_release_port
// completes only in that state.
#define RFC_STATE_SABME_WAIT_UA 1
#define RFC_STATE_ORIG_WAIT_SEC_CHECK 2
#define RFC_STATE_TERM_WAIT_SEC_CHECK 3
// The one state in which port_write sends directly and port_start_close first drains the transmit
// queue.
#define RFC_STATE_OPENED 4
#define RFC_STATE_DISC_WAIT_UA 5

// expected_rsp bits.
#define RFC_RSP_PN 0x01
// One bit for each kind of answer, so that several can be awaited at the same time on one port.
#define RFC_RSP_RPN_REPLY 0x02
#define RFC_RSP_RPN 0x04
#define RFC_RSP_MSC 0x08
#define RFC_RSP_RLS 0x10

// Flow modes.
#define RFC_FLOW_UNDECIDED 0
// Undecided lasts until the first parameter negotiation on the multiplexer. The mode chosen then
// holds for all its DLCs, because the port code writes it only while it is undecided.
#define RFC_FLOW_TS0710 1
#define RFC_FLOW_CREDIT 2

// Timeouts (seconds).
#define RFC_MCB_INIT_INACT_TIMER 60
#define RFC_MCB_RELEASE_INACT_TIMER 2
#define RFC_T1_TIMEOUT 20
#define RFC_PORT_T1_TIMEOUT 60
#define RFC_T2_TIMEOUT 20
#define RFC_DISC_TIMEOUT 3
#define RFC_CLOSE_TIMEOUT 3
#define RFCOMM_CONN_TIMEOUT 120

#define RFCOMM_L2CAP_MTU 1691
#define RFC_LCID_FIRST 0x0040  // L2CAP's dynamic CIDs
// The range also sizes p_rfc_lcid_mcb: 0x0049 - 0x0040 + 1 = 10 entries. Changing either end
// changes that table.
#define RFC_LCID_LAST 0x0049
#define RFCOMM_DEFAULT_PEER_L2CAP_MTU 666

// Received frame, valid while that frame is handled.
typedef struct {
  // The DLCI the frame itself arrived on. The dlci fields inside the union name the DLC that a
  // multiplexer command is about, which is a different one.
  UINT8 dlci;
  UINT8 type;
  UINT8 cr;
  UINT8 ea;
  UINT8 pf;
  UINT8 credit;
  // The members share memory, so only the one that fits the received command may be read.
  union {
    struct {
      UINT8 dlci;
      UINT8 frame_type;
      UINT8 conv_layer;
      UINT8 priority;
      UINT8 t1;
      UINT16 mtu;
      UINT8 n2;
      UINT8 k;
    } pn;
    struct {
      // Points to the test data and does not hold it; the buffer behind it has to outlive its use.
      UINT8* p_data;
      UINT16 data_len;
    } test;
    struct {
      UINT8 dlci;
      UINT8 signals;
      UINT8 break_present;
      UINT8 break_duration;
    } msc;
    struct {
      UINT8 ea;
      UINT8 cr;
      UINT8 type;
    } nsc;
    struct {
      UINT8 dlci;
      UINT8 is_request;
      UINT8 baud_rate;
      UINT8 byte_size;
      UINT8 stop_bits;
      UINT8 parity;
      UINT8 parity_type;
      UINT8 fc_type;
      UINT8 xon_char;
      UINT8 xoff_char;
      // Uses the RFCOMM_RPN_PM bits to tell which of the values above count.
      UINT16 param_mask;
    } rpn;
    struct {
      UINT8 dlci;
      UINT8 line_status;
    } rls;
  } u;
} tRFC_RX_FRAME;
typedef tRFC_RX_FRAME MX_FRAME;

// One multiplexer, the link to one peer that carries all DLCs between the two devices. Ports and
// multiplexer refer to each other, through p_mcb on one side and port_inx on the other, and both
// links have to be set and cleared together.
struct tRFC_MCB {
  TIMER_LIST_ENT mcb_timer;
  BUFFER_Q cmd_q;
  // Port handles indexed by DLCI, with 0 for none. A handle is the slot number in rfc_cb.port plus
  // 1.
  UINT8 port_inx[RFCOMM_MAX_DLCI + 1];  // dlci_port
  BD_ADDR bd_addr;
  UINT16 lcid;
  UINT16 peer_l2cap_mtu;
  UINT8 state;
  UINT8 is_initiator;
  UINT8 cfg_cnf_done;
  UINT8 cfg_ind_done;
  UINT8 restart_required;  // restart_pending
  // Whether the peer accepts data at all. While it is FALSE no port on this multiplexer sends from
  // its queue, whatever credits it has.
  UINT8 peer_ready;
  UINT8 flow;  // flow_mode
  UINT8 l2cap_congested;
  UINT8 is_disc_initiator;  // close_at_once
  UINT16 pending_lcid;
  UINT8 pending_id;
  UINT8 peer_rx_disabled;  // the peer sent FCOFF
};
typedef struct tRFC_MCB tRFC_MCB;

typedef struct {
  // A single frame shared by all multiplexers: the next received frame overwrites it, so nothing
  // may keep a pointer into it.
  tRFC_RX_FRAME rx_frame;
  tAMP_APPL_CBACKS reg_info;
  tRFC_MCB* p_rfc_lcid_mcb[RFC_LCID_LAST - RFC_LCID_FIRST + 1];
  UINT8 last_mux;
  // Slot of the latest allocation, where the next search starts: with 0 here slot 1 is tried
  // first, which gives handle 2.
  UINT8 last_port;
  tPORT port[MAX_RFC_PORTS];
  tRFC_MCB rfc_mcb[MAX_BD_CONNECTIONS];
  UINT8 trace_level;
  UINT8 last_mx_type;  // type octet of the last multiplexer command, for NSC
  // Optional hook, tested for null before use. It is asked once per negotiation, with the server
  // channel, and its answer is kept in the port.
  tRFC_SENDS_PAST_CREDITS* p_sends_past_credits;
} tRFC_CB;

extern tRFC_CB rfc_cb;

// ---- Frames (rfc_ts_frames.cc) ----
UINT8 rfc_calc_fcs(UINT16 len, const UINT8* p);
BOOLEAN rfc_check_fcs(UINT16 len, const UINT8* p, UINT8 received_fcs);
void rfc_send_sabme(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_send_ua(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_send_dm(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN pf);
void rfc_send_disc(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_send_credit(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 credit);
void rfc_send_buf_uih(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);
void rfc_send_pn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k);
void rfc_send_rpn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, const tPORT_LINE_STATE* p_pars,
                  UINT16 mask);
void rfc_send_msc(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, const tPORT_CTRL* p_pars);
void rfc_send_rls(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status);
void rfc_send_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_send_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_send_test(tRFC_MCB* p_mcb, BOOLEAN is_command, BT_HDR* p_buf);
void rfc_send_nsc(tRFC_MCB* p_mcb);
UINT8 rfc_parse_data(tRFC_MCB* p_mcb, tRFC_RX_FRAME* p_frame, BT_HDR* p_buf);
void rfc_process_mx_message(tRFC_MCB* p_mcb, BT_HDR* p_buf);
void rfc_check_send_cmd(tRFC_MCB* p_mcb, BT_HDR* p_buf);

// ---- Multiplexer (rfc_mx_fsm.cc, rfc_utils.cc, rfc_l2cap_if.cc) ----
void rfcomm_l2cap_if_init(void);
void rfc_mx_sm_execute(tRFC_MCB* p_mcb, UINT16 event, void* p_data);
// After a lost collision: take the peer's held L2CAP request instead of ours.
void rfc_mx_switch_to_acceptor(tRFC_MCB* p_mcb);
// Null means that no multiplexer could be had; port_open_continue then releases the port and
// returns PORT_NO_FREE_ENTRY.
tRFC_MCB* rfc_alloc_multiplexer_channel(const BD_ADDR bd_addr, BOOLEAN is_initiator);
void rfc_release_multiplexer_channel(tRFC_MCB* p_mcb);
tRFC_MCB* port_find_mcb(const BD_ADDR bd_addr);
void rfc_save_lcid_mcb(tRFC_MCB* p_mcb, UINT16 lcid);
tRFC_MCB* rfc_find_lcid_mcb(UINT16 lcid);
void rfc_timer_start(tRFC_MCB* p_mcb, UINT16 timeout);
void rfc_timer_stop(tRFC_MCB* p_mcb);
void rfc_port_timer_start(tPORT* p_port, UINT16 timeout);
void rfc_port_timer_stop(tPORT* p_port);
void rfc_check_mcb_active(tRFC_MCB* p_mcb);
void RFCOMM_StartReq(tRFC_MCB* p_mcb);
// Result 0 accepts the peer's multiplexer; PORT_StartInd passes 1 to refuse it.
void RFCOMM_StartRsp(tRFC_MCB* p_mcb, UINT16 result);
void RFCOMM_ConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result);
void RFCOMM_ConfigInd(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg);
void RFCOMM_ConfigCnf(UINT16 lcid, tL2CAP_CONFIG_PARAMS* p_cfg);
void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN ack_needed);
void RFCOMM_QoSViolationInd(const BD_ADDR bd_addr);
void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR* p_buf);
void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN is_congested);

// ---- DLCs (rfc_port_fsm.cc) ----
void rfc_port_sm_execute(tPORT* p_port, UINT16 event, void* p_data);
void rfc_sec_check_complete(const BD_ADDR bd_addr, void* p_ref_data, UINT8 res);
void rfc_port_closed(tPORT* p_port);
void rfc_inc_credit(tPORT* p_port, UINT8 credit);
void rfc_dec_credit(tPORT* p_port);
void rfc_process_pn(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_RX_FRAME* p_frame);
void rfc_process_rpn(tRFC_MCB* p_mcb, BOOLEAN is_command, BOOLEAN is_request,
                     tRFC_RX_FRAME* p_frame);
void rfc_process_msc(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_RX_FRAME* p_frame);
void rfc_process_rls(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_RX_FRAME* p_frame);
void rfc_process_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_process_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_process_test_rsp(tRFC_MCB* p_mcb, BT_HDR* p_buf);
void rfc_process_nsc(tRFC_MCB* p_mcb, tRFC_RX_FRAME* p_frame);
void rfc_process_l2cap_congestion(tRFC_MCB* p_mcb, BOOLEAN is_congested);

// Requests to the peer come back as the PORT confirmation of the same name. An outgoing connection
// runs StartReq, ParNegReq, DlcEstablishReq and then ControlReq, each sent from the confirmation
// of the step before; for some services PortNegReq comes ahead of ControlReq.
void RFCOMM_ParNegReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_ParNegRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void RFCOMM_PortNegReq(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_LINE_STATE* p_pars);
void RFCOMM_PortNegRsp(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_LINE_STATE* p_pars, UINT16 mask);
void RFCOMM_DlcEstablishReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_DlcEstablishRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void RFCOMM_DlcReleaseReq(tRFC_MCB* p_mcb, UINT8 dlci);
// Takes over the buffer: the port code does not touch or free it after this call.
void RFCOMM_DataReq(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);
void RFCOMM_ControlReq(tRFC_MCB* p_mcb, UINT8 dlci, const tPORT_CTRL* p_pars);
// TRUE lets the peer send on this DLC, FALSE stops it. The port code uses it when the multiplexer
// has no credit flow.
void RFCOMM_FlowReq(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable);
void RFCOMM_LineStatusReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 status);

// ---- Port indications (port_rfc.cc) ----
void PORT_StartCnf(tRFC_MCB* p_mcb, UINT16 result);
// Indications carry what the peer asked for. Those for start, parameters, DLC and port settings
// have to be answered with the matching RFCOMM response, also when no port is found; a refused
// parameter negotiation is answered with a DM instead.
void PORT_StartInd(tRFC_MCB* p_mcb);
void PORT_ParNegInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_ParNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_DlcEstablishInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void PORT_DlcEstablishCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void PORT_PortNegInd(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_LINE_STATE* p_pars, UINT16 param_mask);
void PORT_PortNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_LINE_STATE* p_pars, UINT16 result);
void PORT_ControlInd(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL* p_pars);
void PORT_ControlCnf(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL* p_pars);
void PORT_LineStatusInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 line_status);
void PORT_DlcReleaseInd(tRFC_MCB* p_mcb, UINT8 dlci);
void PORT_CloseInd(tRFC_MCB* p_mcb);
void Port_TimeOutCloseMux(tRFC_MCB* p_mcb);
void PORT_DataInd(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);
void PORT_FlowInd(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable_data);

// Position of the block in rfc_cb.rfc_mcb. The pointer must point into that array, since the
// subtraction has no meaning for any other.
static inline UINT8 rfc_mcb_index(const tRFC_MCB* p_mcb) {
  return (UINT8)(p_mcb - rfc_cb.rfc_mcb);
}
