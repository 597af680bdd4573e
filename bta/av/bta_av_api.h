// AV module (profile module 18): audio streaming to a sink and the AVRCP
// target, one asynchronous interface whose answers come through the
// application's callback. Also the SBC helpers of the codec call-outs.
#pragma once
#include "a2d_api.h"
#include "avrc_api.h"
#include "bt_types.h"
#include "gki_api.h"

// Checks a configuration element chosen by the peer against the local
// capability: 0, or the A2DP status of the first field that does not fit.
UINT8 bta_av_sbc_cfg_in_cap(const UINT8* p_cfg, const tA2D_SBC_INFO* p_cap);
// Turns the peer's capability element into a configuration of the local
// preference, in place: 0, or a failure code.
UINT8 bta_av_sbc_cfg_for_cap(UINT8* p_peer, const tA2D_SBC_INFO* p_cap,
                             const tA2D_SBC_INFO* p_pref);
// Puts the one-byte SBC media payload header in front of the packet.
void bta_av_sbc_bld_hdr(BT_HDR* p_buf, UINT16 fr_per_pkt);

// PCM of another rate, width or channel count to 16-bit stereo at the
// encoder's rate.
void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels);
int bta_av_sbc_up_sample(const void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples,
                         UINT32* p_ret);

// Call-ins of the codec call-outs (the AV module's stream machine).
#define BTA_AV_CHNL_AUDIO 0x40
#define BTA_AV_CHNL_VIDEO 0x80
void bta_av_ci_setconfig(UINT8 hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, UINT8* p_seid,
                         BOOLEAN recfg_needed);
void bta_av_ci_src_data_ready(UINT8 chnl);

// A pass-through command from the peer, as the AV module reports it.
typedef struct {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;  // 0 pressed, 1 released
  UINT8 len;
  UINT8* p_data;
  UINT8 ctype;
  UINT8 subunit;
  UINT8 opcode;
  UINT8 label;
} tBTA_AV_REMOTE_CMD;

// Local features.
#define BTA_AV_FEAT_RCTG 0x0001
#define BTA_AV_FEAT_RCCT 0x0002
#define BTA_AV_FEAT_PROTECT 0x0004
#define BTA_AV_FEAT_VENDOR 0x0008
#define BTA_AV_FEAT_BROWSE 0x0010
#define BTA_AV_FEAT_REPORT 0x0020
#define BTA_AV_FEAT_METADATA 0x0040
#define BTA_AV_FEAT_MASTER 0x0100
#define BTA_AV_FEAT_ADV_CTRL 0x0200
#define BTA_AV_FEAT_DELAY_RPT 0x0400
#define BTA_AV_FEAT_NO_SCO_SSPD 0x8000

// Events to the application.
#define BTA_AV_ENABLE_EVT 0
#define BTA_AV_REGISTER_EVT 1
#define BTA_AV_OPEN_EVT 2
#define BTA_AV_CLOSE_EVT 3
#define BTA_AV_START_EVT 4
#define BTA_AV_STOP_EVT 5
#define BTA_AV_PROTECT_REQ_EVT 6
#define BTA_AV_PROTECT_RSP_EVT 7
#define BTA_AV_RC_OPEN_EVT 8
#define BTA_AV_RC_CLOSE_EVT 9
#define BTA_AV_REMOTE_CMD_EVT 10
#define BTA_AV_REMOTE_RSP_EVT 11
#define BTA_AV_VENDOR_CMD_EVT 12
#define BTA_AV_VENDOR_RSP_EVT 13
#define BTA_AV_RECONFIG_EVT 14
#define BTA_AV_SUSPEND_EVT 15
#define BTA_AV_PENDING_EVT 16
#define BTA_AV_META_MSG_EVT 17
#define BTA_AV_REJECT_EVT 18
#define BTA_AV_RC_FEAT_EVT 19

#define BTA_AV_SUCCESS 0
#define BTA_AV_FAIL 1
#define BTA_AV_FAIL_SDP 2
#define BTA_AV_FAIL_STREAM 3
#define BTA_AV_FAIL_RESOURCES 4
#define BTA_AV_FAIL_ROLE 5

typedef struct {
  UINT16 features;
} tBTA_AV_ENABLE;
typedef struct {
  UINT8 chnl, hndl, app_id, status;
} tBTA_AV_REGISTER;
typedef struct {
  UINT8 chnl, hndl;
  BD_ADDR bd_addr;
  UINT8 status, starting, edr;
} tBTA_AV_OPEN;
typedef struct {
  UINT8 chnl, hndl;
} tBTA_AV_CLOSE;
typedef struct {
  UINT8 chnl, hndl, status, initiator, suspending;
} tBTA_AV_START;
typedef struct {
  UINT8 chnl, hndl, initiator, status;
} tBTA_AV_SUSPEND;
typedef tBTA_AV_SUSPEND tBTA_AV_STOP;
typedef struct {
  UINT8 chnl, hndl;
  UINT8* p_data;
  UINT16 len;
  UINT8 err_code;
} tBTA_AV_PROTECT;
typedef struct {
  UINT8 rc_handle;
  UINT16 peer_features;
  BD_ADDR peer_addr;
  UINT8 status;
} tBTA_AV_RC_OPEN;
typedef struct {
  UINT8 rc_handle;
  BD_ADDR peer_addr;
} tBTA_AV_RC_CLOSE;
typedef struct {
  UINT8 rc_handle, rc_id, key_state, rsp_code, label;
} tBTA_AV_REMOTE_RSP;
typedef struct {
  UINT8 rc_handle;
  UINT16 len;
  UINT8 label, code;
  UINT32 company_id;
  UINT8* p_data;
} tBTA_AV_VENDOR;
typedef struct {
  UINT8 chnl, hndl, status;
} tBTA_AV_RECONFIG;
typedef struct {
  BD_ADDR bd_addr;
  UINT8 hndl;
} tBTA_AV_PEND;
typedef tBTA_AV_PEND tBTA_AV_REJECT;
typedef struct {
  UINT8 rc_handle;
  UINT16 peer_features;
} tBTA_AV_RC_FEAT;

typedef union {
  tBTA_AV_ENABLE enable;
  tBTA_AV_REGISTER registr;
  tBTA_AV_OPEN open;
  tBTA_AV_CLOSE close;
  tBTA_AV_START start;
  tBTA_AV_STOP stop;
  tBTA_AV_SUSPEND suspend;
  tBTA_AV_PROTECT protect_req;
  tBTA_AV_PROTECT protect_rsp;
  tBTA_AV_RC_OPEN rc_open;
  tBTA_AV_RC_CLOSE rc_close;
  tBTA_AV_REMOTE_CMD remote_cmd;
  tBTA_AV_REMOTE_RSP remote_rsp;
  tBTA_AV_VENDOR vendor_cmd;
  tBTA_AV_VENDOR vendor_rsp;
  tBTA_AV_RECONFIG reconfig;
  tBTA_AV_PEND pend;
  tBTA_AV_REJECT reject;
  tBTA_AV_RC_FEAT rc_feat;
} tBTA_AV_EVENT_INFO;
typedef tBTA_AV_EVENT_INFO tBTA_AV;
typedef void(tBTA_AV_CBACK)(UINT8 event, tBTA_AV* p_data);

// The API: each call posts a message to the BTU task.
void BTA_AvEnable(UINT8 sec_mask, UINT16 features, tBTA_AV_CBACK* p_cback);
void BTA_AvDisable(void);
void BTA_AvRegister(UINT8 chnl, const char* p_service_name, UINT8 app_id);
void BTA_AvDeregister(UINT8 hndl);
void BTA_AvOpen(const BD_ADDR bd_addr, UINT8 hndl, BOOLEAN use_rc, UINT8 sec_mask);
void BTA_AvClose(UINT8 hndl);
void BTA_AvDisconnect(const BD_ADDR bd_addr);
void BTA_AvStart(void);
void BTA_AvStop(BOOLEAN suspend);
void BTA_AvReconfig(UINT8 hndl, BOOLEAN suspend, UINT8 sep_info_idx, const UINT8* p_codec_info,
                    UINT8 num_protect, const UINT8* p_protect_info);
void BTA_AvProtectReq(UINT8 hndl, const UINT8* p_data, UINT16 len);
void BTA_AvProtectRsp(UINT8 hndl, UINT8 error_code, const UINT8* p_data, UINT16 len);
void BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 op_id, UINT8 key_state);
void BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, const UINT8* p_data, UINT16 len);
void BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, const UINT8* p_data, UINT16 len,
                     UINT32 company_id);
void BTA_AvOpenRc(UINT8 hndl);
void BTA_AvCloseRc(UINT8 rc_handle);
void BTA_AvMetaRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, BT_HDR* p_pkt);
void BTA_AvMetaCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, BT_HDR* p_pkt);
