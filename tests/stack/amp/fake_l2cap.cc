#include "fake_l2cap.h"

#include <stdlib.h>
#include <string.h>

#include "hci_api.h"

FakeL2cap fake_l2cap;

std::vector<FakeHciCmd> fake_hci_cmds;

void fake_l2cap_reset(void) {
  fake_l2cap = FakeL2cap();
  fake_hci_cmds.clear();
}

BT_HDR* fake_l2cap_buf(const std::vector<UINT8>& bytes) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
  if (!p) return nullptr;
  // A frame longer than the buffer would overwrite the pool's trailer.
  if (sizeof(BT_HDR) + 12 + bytes.size() > GKI_get_buf_size(p)) abort();
  p->offset = 12;
  p->len = (UINT16)bytes.size();
  p->event = 0;
  p->layer_specific = 0;
  if (!bytes.empty()) memcpy((UINT8*)(p + 1) + p->offset, bytes.data(), bytes.size());
  return p;
}

static std::vector<UINT8> bytes_of(BT_HDR* p) {
  UINT8* d = (UINT8*)(p + 1) + p->offset;
  return std::vector<UINT8>(d, d + p->len);
}

UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p_cb_info) {
  // Outgoing-only PSMs get a virtual PSM, as L2CAP hands out.
  UINT16 vpsm = p_cb_info->pL2CA_ConnectInd_Cb ? psm : (UINT16)(0x1000 | psm);
  fake_l2cap.reg[vpsm] = *p_cb_info;
  return vpsm;
}
void L2CA_Deregister(UINT16 psm) {
  fake_l2cap.reg.erase(psm);
  fake_l2cap.deregistered.push_back(psm);
}
UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR, const tL2CAP_ERTM_INFO* p_ertm_info) {
  if (fake_l2cap.refuse_connect) return 0;
  fake_l2cap.connect_req_psm.push_back(psm);
  tL2CAP_ERTM_INFO e{};
  e.preferred_mode = 0xEE;
  fake_l2cap.connect_req_ertm.push_back(p_ertm_info ? *p_ertm_info : e);
  return fake_l2cap.next_cid++;
}
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16,
                            const tL2CAP_ERTM_INFO*) {
  fake_l2cap.connect_rsps.push_back({lcid, result});
  return TRUE;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16) {
  fake_l2cap.connect_rsps.push_back({lcid, result});
  return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  fake_l2cap.config_reqs.push_back(cid);
  fake_l2cap.config_req_cfg.push_back(*p_cfg);
  return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  fake_l2cap.config_rsps.push_back(cid);
  fake_l2cap.config_rsp_cfg.push_back(*p_cfg);
  return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  fake_l2cap.disc_reqs.push_back(cid);
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  fake_l2cap.disc_rsps.push_back(cid);
  return TRUE;
}
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) {
  UINT8 r = fake_l2cap.dw_result;
  if (r != L2CAP_DW_FAILED) fake_l2cap.tx[cid].push_back(bytes_of(p_data));
  GKI_freebuf(p_data);
  return r;
}
BOOLEAN L2CA_SetIdleTimeout(UINT16, UINT16, BOOLEAN) {
  return TRUE;
}
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR, UINT16) {
  return TRUE;
}
BOOLEAN L2CA_ConnectFixedChnl(UINT16, const BD_ADDR) {
  return FALSE;
}
BOOLEAN L2CA_SendFixedChnlData(UINT16, const BD_ADDR, BT_HDR* p_buf) {
  fake_l2cap.fixed_tx.push_back(bytes_of(p_buf));
  GKI_freebuf(p_buf);
  return TRUE;
}
BOOLEAN L2CA_AmpRegister(const tL2CAP_AMP_CBACKS* p_cbacks, tL2CA_FIXED_CHNL_CB* p_conn_cb,
                         tL2CA_FIXED_DATA_CB* p_data_cb) {
  fake_l2cap.amp_cbacks = p_cbacks;
  fake_l2cap.fixed_conn_cb = p_conn_cb;
  fake_l2cap.fixed_data_cb = p_data_cb;
  return TRUE;
}
BOOLEAN L2CA_AmpMoveChanRsp(UINT16 lcid, UINT16 result) {
  fake_l2cap.move_rsps.push_back({lcid, result});
  return TRUE;
}
BOOLEAN L2CA_AmpMoveChanCfm(UINT16 lcid, UINT16 result) {
  fake_l2cap.move_cfms.push_back({lcid, result});
  return TRUE;
}

// Stack timers: the test fires them itself.
void btu_start_timer(TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 secs) {
  p_tle->ticks = (INT32)secs;  // read back by the tests
  p_tle->event = type;
  p_tle->in_use = TRUE;
  fake_l2cap.timers.insert(p_tle);
}
void btu_stop_timer(TIMER_LIST_ENT* p_tle) {
  p_tle->in_use = FALSE;
  fake_l2cap.timers.erase(p_tle);
}
UINT32 btu_remaining_time(TIMER_LIST_ENT* p_tle) {
  return fake_l2cap.timers.count(p_tle) ? (UINT32)p_tle->ticks : 0;
}

BOOLEAN btu_off_stack_task(void) {
  return fake_l2cap.off_stack_task;
}

void btu_register_pool_room_cback(tBTU_POOL_ROOM_CBACK* p_cb) {
  for (auto* c : fake_l2cap.pool_room)
    if (c == p_cb) return;
  fake_l2cap.pool_room.push_back(p_cb);
}

void btu_pool_short_now(void) {
  fake_l2cap.pool_short_calls++;
}

void DispRFCOMMFrame(BT_HDR*, BOOLEAN) {}
void DispAMPFrame(BT_HDR*, BOOLEAN, const UINT8*) {}

UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32,
                                tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  fake_l2cap.sec_requests++;
  p_callback(bd_addr, p_ref_data, fake_l2cap.sec_result);
  return fake_l2cap.sec_result;
}
void btm_sec_abort_access_req(const BD_ADDR) {}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return fake_l2cap.sec_level_ok;
}
UINT8 BTM_SecClrService(UINT8 service_id) {
  fake_l2cap.sec_cleared.push_back(service_id);
  return 1;
}
UINT16 btm_get_max_packet_size(const BD_ADDR) {
  return 1021;
}
UINT8 btm_remove_acl(const BD_ADDR) {
  return 0;
}
void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) {
  memcpy(bd_addr, fake_l2cap.local_addr, BD_ADDR_LEN);
}

UINT16 L2CA_ReserveCID(const tL2CAP_ERTM_SETUP*) {
  if (fake_l2cap.refuse_reserve) return 0;
  UINT16 cid = fake_l2cap.next_cid++;
  fake_l2cap.reserved.push_back(cid);
  return cid;
}
void L2CA_UnreserveCID(UINT16 lcid, tL2CAP_ERTM_SETUP*) {
  fake_l2cap.unreserved.push_back(lcid);
}
UINT16 L2CA_AmpCreateChannel(UINT16, const BD_ADDR, UINT8 rem_ctrl_id, UINT16 reserved_cid,
                             const tL2CAP_ERTM_SETUP*) {
  if (fake_l2cap.refuse_connect) return 0;
  UINT16 cid = reserved_cid ? reserved_cid : fake_l2cap.next_cid++;
  fake_l2cap.create_chan.push_back({cid, rem_ctrl_id});
  return cid;
}
BOOLEAN L2CA_AmpMoveChannel(UINT16 lcid, UINT8 rem_ctrl_id) {
  fake_l2cap.move_reqs.push_back({lcid, rem_ctrl_id});
  return TRUE;
}
BOOLEAN L2CA_AmpRemoveChannel(UINT8, UINT16 ll_handle) {
  fake_l2cap.removed_ll.push_back(ll_handle);
  return TRUE;
}
UINT8 L2CA_GetChnlFcrMode(UINT16) {
  return fake_l2cap.fcr_mode;
}
BOOLEAN L2CA_AmpAssignment(UINT16 lcid, UINT8, UINT16 ll_handle) {
  fake_l2cap.assigned.push_back({lcid, ll_handle});
  return TRUE;
}
BOOLEAN L2CA_AmpAddLc(UINT8) {
  return TRUE;
}
UINT16 BTM_GetHCIConnHandle(const BD_ADDR) {
  return 0x0042;
}
UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16, UINT16, BOOLEAN,
                               tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  fake_l2cap.sec_l2cap_requests++;
  p_callback(bd_addr, p_ref_data, fake_l2cap.sec_result);
  return fake_l2cap.sec_result;
}
UINT8 btm_amp_dev_enable(UINT8 index, BOOLEAN enable) {
  fake_l2cap.amp_enable.push_back({index, enable});
  return index;
}

// Keys and security flags of the device records; tests that need them
// define their own.
#define WEAK __attribute__((weak))
WEAK UINT8* btm_sec_get_amp_key(const BD_ADDR, UINT8, UINT8*, UINT8*) {
  return nullptr;
}
WEAK void btm_sec_save_amp_key(const BD_ADDR, UINT8, const UINT8*, BOOLEAN) {}
WEAK UINT8* btm_sec_get_bt_key(const BD_ADDR, UINT8*, UINT8*) {
  return nullptr;
}
WEAK BOOLEAN BTM_GetSecurityFlags(const BD_ADDR, UINT8*) {
  return FALSE;
}
WEAK BOOLEAN btm_sec_is_ssp_link_key_created(void) {
  return FALSE;
}

// Neighbours of the AMP transport; the transport test records them.
WEAK void DispHciEvt(BT_HDR*) {}
WEAK void DispL2CCmd(BT_HDR*, BOOLEAN) {}
WEAK void btu_register_event_range(UINT16, tBTU_EVENT_CALLBACK*) {}
WEAK void btm_amp_dev_present(UINT8) {}
WEAK void btm_amp_dev_absent(UINT8) {}

// AMP controller commands: recorded, never sent.
static BOOLEAN fake_hci(UINT16 opcode, std::vector<UINT8> params) {
  fake_hci_cmds.push_back({opcode, std::move(params)});
  return TRUE;
}
BOOLEAN btsnd_hcic_create_physical_link(UINT8, UINT8 hdl, UINT8 key_len, UINT8 key_type,
                                        const UINT8*) {
  return fake_hci(0x0435, {hdl, key_len, key_type});
}
BOOLEAN btsnd_hcic_accept_physical_link(UINT8, UINT8 hdl, UINT8 key_len, UINT8 key_type,
                                        const UINT8*) {
  return fake_hci(0x0436, {hdl, key_len, key_type});
}
BOOLEAN btsnd_hcic_write_remote_amp_assoc(UINT8, UINT8 hdl, UINT16 so_far, UINT16 remaining,
                                          const UINT8*) {
  return fake_hci(0x140B, {hdl, (UINT8)so_far, (UINT8)(so_far >> 8), (UINT8)remaining,
                           (UINT8)(remaining >> 8)});
}
BOOLEAN btsnd_hcic_read_local_amp_assoc(UINT8, UINT8 hdl, UINT16 so_far, UINT16 max_len) {
  return fake_hci(
      0x140A, {hdl, (UINT8)so_far, (UINT8)(so_far >> 8), (UINT8)max_len, (UINT8)(max_len >> 8)});
}
BOOLEAN btsnd_hcic_read_local_amp_info(UINT8) {
  return fake_hci(0x1409, {});
}
BOOLEAN btsnd_hcic_disc_physical_link(UINT8, UINT8 hdl, UINT8 reason) {
  return fake_hci(0x0437, {hdl, reason});
}
BOOLEAN btsnd_hcic_create_logical_link(UINT8, UINT8 hdl, const UINT8* tx, const UINT8*) {
  return fake_hci(0x0438, {hdl, tx[0], tx[1]});
}
BOOLEAN btsnd_hcic_accept_logical_link(UINT8, UINT8 hdl, const UINT8* tx, const UINT8*) {
  return fake_hci(0x0439, {hdl, tx[0], tx[1]});
}
BOOLEAN btsnd_hcic_disc_logical_link(UINT8, UINT16 handle) {
  return fake_hci(0x043A, {(UINT8)handle, (UINT8)(handle >> 8)});
}
BOOLEAN btsnd_hcic_logical_link_cancel(UINT8, UINT8 hdl, UINT8 flow_id) {
  return fake_hci(0x043B, {hdl, flow_id});
}
