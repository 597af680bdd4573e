// RFCOMM serial-port emulation: ports on server channels of a peer, with
// events, queued data, modem signals, line settings and flow control.
#pragma once
#include "gki_api.h"

// Bounds both port handles and server channel numbers, each running from 1 to this value.
#define MAX_RFC_PORTS 30
// Both the MTU used when a caller gives 0 and the largest one a caller can get.
#define RFCOMM_DEFAULT_MTU 1685
#define RFCOMM_PSM 3

typedef void(tPORT_EVENT_CBACK)(UINT32 code, UINT16 port_handle);
typedef void(tPORT_MGMT_CBACK)(UINT32 code, UINT16 port_handle);
typedef int(tPORT_DATA_CBACK)(UINT16 port_handle, void* p_data, UINT16 len);

// Events (tPORT_EVENT_MASK).
#define PORT_EVT_RX_DATA 0x00000001
// May be held back while the reader is stopped; PORT_FlowControl then delivers it with RX_DATA.
#define PORT_EVT_RX_FLAG 0x00000002
#define PORT_EVT_TX_EMPTY 0x00000004
#define PORT_EVT_CTS_CHANGED 0x00000008
#define PORT_EVT_DSR_CHANGED 0x00000010
#define PORT_EVT_RLSD_CHANGED 0x00000020
#define PORT_EVT_BREAK 0x00000040
// Also raised when PORT_Write finds the transmit queue full.
#define PORT_EVT_LINE_ERROR 0x00000080
#define PORT_EVT_RING 0x00000100
#define PORT_EVT_CONNECTED 0x00000200
#define PORT_EVT_CTS_ON 0x00000400
#define PORT_EVT_DSR_ON 0x00000800
#define PORT_EVT_RLSD_ON 0x00001000
#define PORT_EVT_OVERRUN 0x00002000
// A buffer was sent at once; one that was merely queued does not raise it in the write call.
#define PORT_EVT_TX_DONE 0x00004000
#define PORT_EVT_CONNECT_ERROR 0x00008000
// Tells a writer to look at its flow state. Without PORT_EVT_FLOW_ON beside it, as when
// PORT_WriteData takes nothing, it means stop.
#define PORT_EVT_FLOW_CHANGED 0x00010000
#define PORT_EVT_FLOW_ON 0x00020000
typedef UINT32 tPORT_EVENT_MASK;

// Line settings (TS 07.10 RPN codes).
typedef struct {
  // A code such as PORT_BAUD_RATE_9600, not a rate in bits per second.
  UINT8 baud_rate;
  UINT8 byte_size;
  UINT8 stop_bits;
  UINT8 parity;
  UINT8 parity_type;
  UINT8 fc_type;
  UINT8 rx_char1;  // event character
  UINT8 xon_char;
  UINT8 xoff_char;
} tPORT_LINE_STATE;
// Each field is one octet, so there is no padding; adding or widening a field fails the build
// here.
static_assert(sizeof(tPORT_LINE_STATE) == 9, "line settings are 9 octets");
typedef tPORT_LINE_STATE tPORT_STATE;

#define PORT_BAUD_RATE_9600 0x03
#define PORT_8_BITS 0x03
#define PORT_FC_OFF 0x00
// These are separate bits, so input and output control can be combined: 0x04 and 0x08 give 0x0C.
#define PORT_FC_XONXOFF_ON_INPUT 0x01
#define PORT_FC_XONXOFF_ON_OUTPUT 0x02
#define PORT_FC_CTS_ON_INPUT 0x04
#define PORT_FC_CTS_ON_OUTPUT 0x08
#define PORT_FC_DSR_ON_INPUT 0x10
#define PORT_FC_DSR_ON_OUTPUT 0x20

typedef struct {
  // PORT_FLAG_* bits, each set while the peer's matching signal is off.
  UINT16 flags;
  UINT16 in_queue_size;
  // Bytes, not buffers, as is in_queue_size.
  UINT16 out_queue_size;
  UINT16 mtu_size;
} tPORT_QUEUE_STATUS;
#define PORT_FLAG_CTS_HOLD 0x01
#define PORT_FLAG_DSR_HOLD 0x02
#define PORT_FLAG_RLSD_HOLD 0x04

// Results.
#define PORT_SUCCESS 0
#define PORT_FAILED_PARAM 1
#define PORT_DUPLICATE 2
#define PORT_NO_BUFFER 5
#define PORT_NO_FREE_ENTRY 6
#define PORT_HANDLE_INVALID 9
#define PORT_NOT_CONNECTED 10
// Line errors are pending and PORT_ClearError must run first. PORT_CheckConnection also returns it
// for a channel that is not fully open.
#define PORT_LINE_STATUS_SET 11
#define PORT_MUX_START_FAILED 12
#define PORT_RPN_FAILED 14
#define PORT_SECURITY_DENIED 15
#define PORT_MUX_CLOSED 16
#define PORT_TIMED_OUT 18
#define PORT_DLC_CLOSED 19
#define PORT_SCN_INVALID 25

// Modem signal codes of PORT_Control.
#define PORT_SET_DTRDSR 1
// Request codes are plain numbers, not the signal bits below: PORT_SET_CTSRTS is 3, while
// PORT_CTSRTS_ON is 0x02.
#define PORT_CLR_DTRDSR 2
#define PORT_SET_CTSRTS 3
#define PORT_CLR_CTSRTS 4
#define PORT_SET_RI 5
#define PORT_CLR_RI 6
#define PORT_SET_DCD 7
#define PORT_CLR_DCD 8
#define PORT_BREAK 9

// Signal bits of PORT_GetModemStatus.
#define PORT_DTRDSR_ON 0x01
#define PORT_CTSRTS_ON 0x02
#define PORT_RING_ON 0x04
#define PORT_DCD_ON 0x08

// Line-status bits.
#define PORT_LINE_ERR_OVERRUN 0x02
#define PORT_LINE_ERR_PARITY 0x04
#define PORT_LINE_ERR_FRAMING 0x08
// Unlike the other bits, it survives PORT_ClearError and does not by itself make calls fail.
#define PORT_LINE_ERR_CLOSED 0x10

// PORT_Purge flags.
#define PORT_PURGE_TXCLEAR 0x01
#define PORT_PURGE_RXCLEAR 0x02

void RFCOMM_Init(void);
// Test peers only: ports to the remote server channels this names send
// whatever their credits say, to test a remote that ignores them. The
// daemon sets it under a test root alone.
typedef BOOLEAN(tRFC_SENDS_PAST_CREDITS)(UINT8 scn);
// Call it after RFCOMM_Init, which clears the hook.
void RFCOMM_SetTestSendsPastCredits(tRFC_SENDS_PAST_CREDITS* p_fn);
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu,
                            const BD_ADDR bd_addr, UINT16* p_handle, tPORT_MGMT_CBACK* p_mgmt_cb);
int RFCOMM_RemoveConnection(UINT16 handle);
int RFCOMM_RemoveServer(UINT16 handle);
// One callback per port: a later call replaces the earlier one.
int PORT_SetEventCallback(UINT16 port_handle, tPORT_EVENT_CBACK* p_port_cb);
int PORT_SetEventMask(UINT16 port_handle, UINT32 mask);
int PORT_SetDataCallback(UINT16 port_handle, tPORT_DATA_CBACK* p_cb);
// Takes over p_buf even when it fails, whereas PORT_WriteData copies and leaves p_data with the
// caller.
int PORT_Write(UINT16 handle, BT_HDR* p_buf);
int PORT_WriteData(UINT16 handle, const char* p_data, UINT16 max_len, UINT16* p_len);
// The caller owns the returned buffer and has to free it.
int PORT_Read(UINT16 handle, BT_HDR** pp_buf);
int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len);
int PORT_GetRxQueueCnt(UINT16 handle, UINT16* p_rx_queue_count);
int PORT_GetQueueStatus(UINT16 handle, tPORT_QUEUE_STATUS* p_q_status);
int PORT_ClearError(UINT16 handle, UINT16* p_errors, tPORT_QUEUE_STATUS* p_status);
int PORT_GetState(UINT16 handle, tPORT_LINE_STATE* p_settings);
int PORT_SetState(UINT16 handle, const tPORT_LINE_STATE* p_settings);
int PORT_GetModemStatus(UINT16 handle, UINT8* p_signal);
int PORT_Control(UINT16 handle, UINT8 signal);
// TRUE means the application is ready to read. May be called from any thread; off the stack task
// the work is posted.
int PORT_FlowControl(UINT16 handle, BOOLEAN enable);
// The stack task's end of flow-control work another thread posted to it.
void port_process_stack_work(BT_HDR* p_msg);
int PORT_SendError(UINT16 handle, UINT8 errors);
int PORT_Purge(UINT16 handle, UINT8 purge_flags);
// p_lcid may be null when the caller does not need the channel id.
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid);
int PORT_Test(UINT16 handle, const UINT8* p_data, UINT16 len);
UINT8 PORT_SetTraceLevel(UINT8 new_level);
void rfcomm_process_timeout(TIMER_LIST_ENT* p_tle);
