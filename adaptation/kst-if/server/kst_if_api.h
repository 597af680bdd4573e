// Framework socket server: the control socket with its registration
// handshake and control frames, and the per-subsystem data channels.
#pragma once
#include "bt_types.h"

// ---- Subsystems ----
typedef UINT8 tKSTIF_SUBSYSTEM;
#define KSTIF_SUBSYSTEM_NONE 0
#define KSTIF_SUBSYSTEM_CTRL 1
#define KSTIF_SUBSYSTEM_DTUN 2
#define KSTIF_SUBSYSTEM_AG 3
#define KSTIF_SUBSYSTEM_AV 4
#define KSTIF_SUBSYSTEM_FM 5
#define KSTIF_SUBSYSTEM_FMTX 6
#define KSTIF_SUBSYSTEM_SCO 7
#define KSTIF_SUBSYSTEM_PR 8
#define KSTIF_SUBSYSTEM_PBS 9
#define KSTIF_SUBSYSTEM_FTPS 10
#define KSTIF_SUBSYSTEM_DUN 11
#define KSTIF_SUBSYSTEM_HH 12
#define KSTIF_SUBSYSTEM_SPP 13
#define KSTIF_SUBSYSTEM_TEST 14
#define KSTIF_SUBSYSTEM_SAPS 15
#define KSTIF_SUBSYSTEM_BTS 16
#define KSTIF_SUBSYSTEM_HCIUTILS 17
#define KSTIF_SUBSYSTEM_MSE 18
#define KSTIF_SUBSYSTEM_DM 19
#define KSTIF_SUBSYSTEM_AVRC 20
#define KSTIF_SUBSYSTEM_VORNU 21
#define KSTIF_SUBSYSTEM_DBG 22
#define KSTIF_SUBSYSTEM_MAX 22
#define KSTIF_SUBSYSTEM_COUNT 23
#define KSTIF_MAX_CLIENTS 10  // client slots of a multi-client subsystem

// ---- Control frames ----
// {u16 message id, u16 length = 2 + parameter bytes, u16 subsystem}, then
// the parameters; little-endian on the wire.
#define KSTIF_CTRL_HDR_LEN 6
#define KSTIF_CTRL_HEAD_LEN 4     // message id and length
#define KSTIF_MAX_PARAM_LEN 4110  // parameter bytes of one frame
#define KSTIF_MAX_BODY_LEN 4112   // largest length field
#define KSTIF_MAX_FRAME_LEN 4116  // whole frame
#define KSTIF_CTRL_PORT 9000
#define KSTIF_SOCKET_BASE "vltn.bt.kstif"

typedef UINT16 tKSTIF_MSG_ID;
#define KSTIF_REGISTER_SUBSYS_REQ 0x1001
#define KSTIF_REGISTER_SUBSYS_RSP 0x1002
#define KSTIF_UNREGISTER_SUBSYS_REQ 0x1003
#define KSTIF_UNREGISTER_SUBSYS_RSP 0x1004
#define KSTIF_CONNECT_REQ 0x1005
#define KSTIF_CONNECT_RSP 0x1006
#define KSTIF_CONNECT_IND 0x1007
#define KSTIF_DISCONNECT_REQ 0x1008
#define KSTIF_DISCONNECT_RSP 0x1009
#define KSTIF_DISCONNECT_IND 0x100A
#define KSTIF_DATA_CHAN_IND 0x100E
#define KSTIF_DATA_CH_DISC_IND 0x100F
#define KSTIF_SUBSYSTEM_ATTACHED 0x1010
#define KSTIF_SUBSYSTEM_DETACHED 0x1011
#define KSTIF_DISC_RX_BUF_PENDING 0x1013
// Local only: a data channel that took a send in part can take more
// (tKSTIF_DATA_CHAN_PARAMS), told once per short send.
#define KSTIF_DATA_CHAN_WRITABLE 0x1015
#define KSTIF_DTUN_METHOD_CALL 0x1102
#define KSTIF_DTUN_SIGNAL_EVT 0x1103

// Answers of the registration and unregistration requests.
typedef UINT16 tKSTIF_REG_STATUS;
#define KSTIF_REG_DONE 0
#define KSTIF_REG_NOT_ATTACHED 4
#define KSTIF_REG_NOT_REGISTERED 7
#define KSTIF_REG_INVALID_SUBSYS 8
#define KSTIF_REG_BUSY 9
#define KSTIF_REG_PROTOCOL_ERROR 10

// Results of the server's start and stop.
#define KSTIF_SERVER_STARTED_ALREADY 6

// The handle is the subsystem id of a single-client subsystem and the
// client's control descriptor of a multi-client one; len bounds p_params.
typedef void(tKSTIF_CTRL_CBACK)(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len);
// Bytes received on a data channel (handle = its data descriptor).
typedef void(tKSTIF_DATA_CBACK)(int handle, const UINT8* p, int len);

// Parameters of KSTIF_DATA_CHAN_IND and KSTIF_DATA_CH_DISC_IND.
#pragma pack(push, 1)
typedef struct {
  UINT16 sub_port;
  INT32 handle;
} tKSTIF_DATA_CHAN_PARAMS;
// Parameters of KSTIF_DISC_RX_BUF_PENDING.
typedef struct {
  INT32 handle;
  UINT8* p_buf;
  INT32 size;
} tKSTIF_RX_BUF_PENDING_PARAMS;
#pragma pack(pop)

int KST_IF_ServerInit(void);
int KST_IF_ServerShutdown(void);
int KST_IF_RegisterSubSystem(int* p_handle, UINT8 subsystem, tKSTIF_DATA_CBACK* p_data_cb,
                             tKSTIF_CTRL_CBACK* p_ctrl_cb);
int KST_IF_RegisterSubSystemMultiClnt(UINT8 subsystem, tKSTIF_DATA_CBACK* p_data_cb,
                                      tKSTIF_CTRL_CBACK* p_ctrl_cb);
int KST_IF_UnregisterSubSystem(UINT8 subsystem);
// 0 when the whole frame was written, 1 otherwise (no client included).
int KST_IF_CtrlSend(int handle, UINT8 subsystem, UINT16 msg_id, const UINT8* p_params, UINT16 len);
int KST_IF_SendMsgNoParams(int handle, UINT8 subsystem, UINT16 msg_id);

int KSTIF_AG_ConnectReq(int handle, const BD_ADDR bd_addr, UINT16 value);
int KSTIF_AG_ConnectRsp(int handle, UINT16 a, UINT16 b);
int KSTIF_AG_ConnectInd(int handle, const BD_ADDR bd_addr, UINT16 channel);
int KSTIF_AG_DisconnectRsp(int handle, UINT16 status);
int KSTIF_AG_DisconnectInd(int handle, UINT16 reason);
int KSTIF_SCO_ConnectRsp(int handle, UINT16 a, UINT16 b);
int KSTIF_ConnectRsp(int handle, UINT8 subsystem, UINT16 a, UINT16 b);

const char* dump_msg_id(UINT16 msg_id);
const char* kst_if_sub2str(UINT8 subsystem);
void kst_if_notify_local_event(int handle, UINT8 subsystem, UINT16 msg_id, const void* p_params,
                               UINT16 len);

// ---- Data channels ----
#define KSTIF_NO_PORT 0xFEFE
#define KSTIF_DYN_PORT_BASE 9049
#define KSTIF_DYN_PORT_COUNT 64
#define KSTIF_WSOCK_PER_SUBSYS 40
#define KSTIF_RX_SHARED_LEN 2048

int KST_IF_SetupListener(int owner, UINT8 subsystem, UINT16 sub_port);
int KST_IF_CancelListener(int owner, UINT8 subsystem, UINT16 sub_port);
int KST_IF_ConnectDatapath(int owner, int* p_handle, UINT8 subsystem, UINT16 sub_port);
int KST_IF_AttachExtFd(int owner, int fd, UINT8 subsystem, UINT16 sub_port);
int KST_IF_DisconnectDatapath(int handle);
// Never waits: returns how many of the bytes the channel took (0 to len),
// -1 when there is no such channel or the write failed. When it took fewer
// than len, KSTIF_DATA_CHAN_WRITABLE follows once it can take more.
int KST_IF_SendData(int handle, const UINT8* p, int len);
int KST_IF_SetupRxBuf(int handle, UINT8* p_buf, UINT32 size);
// Bytes written to the channel by the framework and not read yet; -1 when
// there is no such channel.
int KST_IF_RxPending(int handle);
UINT8* KST_IF_GetRxBuf(int handle);
int KST_IF_SetupRxFlow(int handle, BOOLEAN on);
int KST_IF_WaitForDataChan(int* p_handle, int owner, UINT8 subsystem, UINT16 sub_port);
int wrp_getport(UINT8 subsystem, UINT16 sub_port);
int wrp_alloc_dynamicport(UINT8 subsystem, int owner);
void wrp_free_dynamicport(UINT8 subsystem, int port);
void hex_dump(const char* p_text, const UINT8* p, int len, BOOLEAN limit);

// Forms "vltn.bt.kstif.<port>" into out (108 bytes); false when the base
// is too long.
BOOLEAN kst_if_make_local_server_name(const char* p_base, int port, char out[108]);

// ---- Serial port (SPP) and dial-up networking (DUN) ----
#define KSTIF_DG_ENABLE 0x114A
#define KSTIF_DG_DISABLE 0x114B
#define KSTIF_DG_LISTEN 0x114C
#define KSTIF_DG_OPEN 0x114D
#define KSTIF_DG_CLOSE 0x114E
#define KSTIF_DG_SHUTDOWN 0x114F
#define KSTIF_DG_ENABLE_EVT 0x11D6
#define KSTIF_DG_DISABLE_EVT 0x11D7
#define KSTIF_DG_LISTEN_EVT 0x11D8
#define KSTIF_DG_OPENING_EVT 0x11D9
#define KSTIF_DG_OPEN_EVT 0x11DA
#define KSTIF_DG_CLOSE_EVT 0x11DB
#define KSTIF_DG_OPEN_EVT_LEN 41
