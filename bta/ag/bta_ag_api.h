// Audio gateway module (headset and hands-free gateway): the application's
// API, its events and the call-ins of the pass-through mode.
#pragma once
#include "bt_types.h"
#include "gki_api.h"

// Services.
#define BTA_HSP_SERVICE_ID 5
#define BTA_HFP_SERVICE_ID 6
// Each mask is 1 shifted left by the service id: 1 << 5 is 0x20 and 1 << 6 is 0x40.
#define BTA_HSP_SERVICE_MASK 0x20
#define BTA_HFP_SERVICE_MASK 0x40

// Parse modes.
#define BTA_AG_PARSE 0
#define BTA_AG_PASS_THROUGH 1

// Feature bits of the gateway.
#define BTA_AG_FEAT_3WAY 0x00000001
#define BTA_AG_FEAT_ECNR 0x00000002
#define BTA_AG_FEAT_VREC 0x00000004
#define BTA_AG_FEAT_INBAND 0x00000008
#define BTA_AG_FEAT_VTAG 0x00000010
#define BTA_AG_FEAT_REJECT 0x00000020
#define BTA_AG_FEAT_ECS 0x00000040
#define BTA_AG_FEAT_ECC 0x00000080
#define BTA_AG_FEAT_EXTERR 0x00000100
#define BTA_AG_FEAT_SDP_B5 0x00000200
#define BTA_AG_FEAT_VOIP 0x00000400
// Bits from here up are local switches. The +BRSF answer masks the features with 0x7FF, which
// keeps the bits up to BTA_AG_FEAT_VOIP (0x400) and never shows these to the headset.
#define BTA_AG_FEAT_BTRH 0x00010000
#define BTA_AG_FEAT_UNAT 0x00020000
#define BTA_AG_FEAT_NOSCO 0x00040000

// Peer feature bits.
#define BTA_AG_PEER_FEAT_3WAY 0x0002
// The peer bits are numbered separately from the gateway's: three-way calling is 0x0002 here but
// 0x00000001 above, so the two sets must not be tested with each other's masks.
#define BTA_AG_PEER_FEAT_VOL 0x0010
#define BTA_AG_PEER_FEAT_ECC 0x0040
#define BTA_AG_PEER_FEAT_VOIP 0x0100

// Events to the application.
#define BTA_AG_ENABLE_EVT 0
// The AT callback table uses 0 for "no event", which works because the event numbered 0 does not
// stem from an AT command.
#define BTA_AG_REGISTER_EVT 1
#define BTA_AG_OPEN_EVT 2
#define BTA_AG_CLOSE_EVT 3
#define BTA_AG_CONN_EVT 4
#define BTA_AG_AUDIO_OPEN_EVT 5
#define BTA_AG_AUDIO_CLOSE_EVT 6
#define BTA_AG_SPK_EVT 7
#define BTA_AG_MIC_EVT 8
#define BTA_AG_AT_CKPD_EVT 9
#define BTA_AG_AT_A_EVT 10
#define BTA_AG_AT_D_EVT 11
#define BTA_AG_AT_CHLD_EVT 12
#define BTA_AG_AT_CHUP_EVT 13
#define BTA_AG_AT_CIND_EVT 14
#define BTA_AG_AT_VTS_EVT 15
#define BTA_AG_AT_BINP_EVT 16
#define BTA_AG_AT_BLDN_EVT 17
#define BTA_AG_AT_BVRA_EVT 18
#define BTA_AG_AT_NREC_EVT 19
#define BTA_AG_AT_CNUM_EVT 20
#define BTA_AG_AT_BTRH_EVT 21
#define BTA_AG_AT_CLCC_EVT 22
#define BTA_AG_AT_COPS_EVT 23
#define BTA_AG_AT_UNAT_EVT 24
#define BTA_AG_AT_CBC_EVT 25
typedef UINT8 tBTA_AG_EVT;

// Open status.
#define BTA_AG_SUCCESS 0
#define BTA_AG_FAIL_SDP 1
#define BTA_AG_FAIL_RFCOMM 2

// Result codes of BTA_AgResult.
#define BTA_AG_SPK_RES 0
// These values index bta_ag_trans_result and bta_ag_callsetup_ind_tbl, so a new or moved code
// needs both tables changed with it.
#define BTA_AG_MIC_RES 1
#define BTA_AG_INBAND_RING_RES 2
#define BTA_AG_CIND_RES 3
#define BTA_AG_BINP_RES 4
#define BTA_AG_IND_RES 5
#define BTA_AG_BVRA_RES 6
#define BTA_AG_CNUM_RES 7
#define BTA_AG_BTRH_RES 8
#define BTA_AG_CLCC_RES 9
#define BTA_AG_COPS_RES 10
#define BTA_AG_IN_CALL_RES 11
#define BTA_AG_IN_CALL_CONN_RES 12
#define BTA_AG_CALL_WAIT_RES 13
#define BTA_AG_OUT_CALL_ORIG_RES 14
#define BTA_AG_OUT_CALL_ALERT_RES 15
#define BTA_AG_OUT_CALL_CONN_RES 16
#define BTA_AG_CALL_CANCEL_RES 17
#define BTA_AG_END_CALL_RES 18
#define BTA_AG_IN_CALL_HELD_RES 19
#define BTA_AG_UNAT_RES 20

#define BTA_AG_HANDLE_ALL 0xFFFF
// Longest text without its terminator; the arrays that hold such text are one byte larger.
#define BTA_AG_AT_MAX_LEN 512
#define BTA_AG_MAX_NUM_CLIENTS 2
// Index 0 is the headset service and index 1 the hands-free service in the tables sized by this.
// The command code also uses it as the bound when it walks the control blocks.
#define BTA_AG_NUM_IDX 2
#define BTA_AG_SERVICE_NAME_LEN 35

// ok_flag of the result data.
#define BTA_AG_OK_NONE 0
// Sends the closing OK after the result line. With BTA_AG_OK_NONE the command stays open, so
// several +CLCC lines can be sent and only the last one marked as done.
#define BTA_AG_OK_DONE 1
#define BTA_AG_OK_ERROR 2

// Indicator ids.
#define BTA_AG_IND_CALL 1
// The ids count from 1 in the order of the indicator list in bta_ag_cfg. They are also the bit
// positions in bia_masked_out, so callsetup is bit 2.
#define BTA_AG_IND_CALLSETUP 2
#define BTA_AG_IND_SERVICE 3
#define BTA_AG_IND_SIGNAL 4
#define BTA_AG_IND_ROAM 5
#define BTA_AG_IND_BATTCHG 6
#define BTA_AG_IND_CALLHELD 7
#define BTA_AG_IND_BEARER 8

// One struct serves all result codes, and which fields count depends on the code.
typedef struct {
  char str[BTA_AG_AT_MAX_LEN + 1];
  UINT16 ind_id;
  UINT16 ind_value;
  // Gain for the speaker and microphone results, number type for an incoming call, and the hold
  // state for BTA_AG_BTRH_RES, where 4 means that no +BTRH line is sent.
  UINT16 num;
  // Compared with the index of the connection that handles the result: a match asks for audio
  // there, 0 asks for audio to be dropped, and another value leaves its audio alone.
  UINT16 audio_handle;
  UINT16 errcode;
  UINT8 ok_flag;
  UINT8 state;
} tBTA_AG_RES_DATA;
// 513 text bytes and one padding byte make 514, five 16-bit fields bring it to 524, and two single
// bytes to 526.
static_assert(sizeof(tBTA_AG_RES_DATA) == 526, "result data is 526 bytes");

typedef struct {
  UINT16 handle;
  UINT8 app_id;
} tBTA_AG_HDR;

typedef struct {
  tBTA_AG_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 service_id;
  UINT8 status;
} tBTA_AG_OPEN;

typedef struct {
  tBTA_AG_HDR hdr;
  UINT16 peer_feat;
} tBTA_AG_CONN;

typedef struct {
  tBTA_AG_HDR hdr;
  char str[BTA_AG_AT_MAX_LEN + 1];
  // Numeric argument of the command, or 0 when it had none. A +BTRH query is reported as 3, a
  // value the set form cannot carry.
  UINT16 num;
  // Call index given with +CHLD, or 0 for none: "12" arrives with idx 2 and the full text in str.
  UINT8 idx;
} tBTA_AG_VAL;

// Each member struct starts with the same header, so hdr can be used whichever event the union
// carries.
typedef union {
  tBTA_AG_HDR hdr;
  tBTA_AG_OPEN open;
  tBTA_AG_CONN conn;
  tBTA_AG_VAL val;
} tBTA_AG;
typedef tBTA_AG tBTA_AG_EVENT_INFO;

typedef void(tBTA_AG_CBACK)(tBTA_AG_EVT event, tBTA_AG* p_data);

// Copied byte by byte into a tBTM_ESCO_SETTINGS, so the fields must keep that struct's order and
// types.
typedef struct {
  UINT32 tx_bw;
  UINT32 rx_bw;
  UINT16 max_latency;
  UINT16 voice_contfmt;
  UINT16 packet_types;
  UINT8 retrans_effort;
} tBTA_AG_ESCO_PARAMS;

// The requests are carried out later from a posted message, so a return from the call says nothing
// about success; results come through p_cback.
void BTA_AgEnable(UINT8 parse_mode, tBTA_AG_CBACK* p_cback);
void BTA_AgDisable(void);
// p_service_names may be null, as may its entries, but a non-null array must hold BTA_AG_NUM_IDX
// pointers.
void BTA_AgRegister(UINT32 services, UINT8 sec_mask, UINT32 features, const char* p_service_names[],
                    UINT8 app_id);
void BTA_AgDeregister(UINT16 handle);
void BTA_AgOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services);
void BTA_AgClose(UINT16 handle);
void BTA_AgAudioOpen(UINT16 handle);
void BTA_AgAudioClose(UINT16 handle);
void BTA_AgResult(UINT16 handle, UINT8 result, const tBTA_AG_RES_DATA* p_data);
void BTA_AgSetCodec(UINT16 handle, UINT16 codec);
void bta_ag_set_esco_param(BOOLEAN use, const tBTA_AG_ESCO_PARAMS* p_params);

// Call-ins of the pass-through mode.
void bta_ag_ci_rx_write(UINT16 handle, const char* p_data, UINT16 len);
void bta_ag_ci_slc_ready(UINT16 handle);
// Pass-through text from the headset may (enable) or may not flow to the
// application: its port's flow, so that credits hold the headset.
void bta_ag_ci_tx_flow(UINT16 handle, BOOLEAN enable);
