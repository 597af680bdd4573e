// Posting functions of the device-management module and its synchronous
// calls; the latter hold the stack's lock around every stack access.
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_int.h"
#include "utl_api.h"

namespace {

const tBTA_SYS_REG bta_dm_reg = {bta_dm_sm_execute, nullptr};
const tBTA_SYS_REG bta_dm_search_reg = {bta_dm_search_sm_execute, nullptr};

void post_addr(UINT16 event, const BD_ADDR bd_addr) {
  auto* p = (tBTA_DM_API_ADDR*)bta_dm_alloc_msg(event, sizeof(tBTA_DM_API_ADDR));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  bta_dm_post(p);
}

void post_empty(UINT16 event) {
  if (void* p = bta_dm_alloc_msg(event, sizeof(BT_HDR))) bta_dm_post(p);
}

}  // namespace

void* bta_dm_alloc_msg(UINT16 event, UINT16 size) {
  auto* p = (BT_HDR*)GKI_getbuf(size);
  if (!p) return nullptr;
  memset(p, 0, size);
  p->event = event;
  return p;
}

void bta_dm_post(void* p_msg) {
  bta_sys_sendmsg(p_msg);
}

UINT8 BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback) {
  // The callback of the application that enabled the module outlives the
  // control block: a re-enable without one (the system manager's error
  // recovery) serves the same application.
  static tBTA_DM_SEC_CBACK* client_cback;
  GKI_disable();
  if (bta_dm_cb.disabling) {
    GKI_enable();
    return 1;
  }
  if (p_cback)
    client_cback = p_cback;
  else
    p_cback = client_cback;
  // Events already posted (the links a controller reset took down) are
  // handled before the enable request: they still reach the application.
  tBTA_DM_SEC_CBACK* live = bta_dm_cb.p_sec_cback;
  bta_sys_clear_block(&bta_dm_cb, sizeof bta_dm_cb);
  bta_dm_cb.p_sec_cback = live;
  bta_sys_register(BTA_ID_DM, &bta_dm_reg);
  bta_sys_register(BTA_ID_DM_SEARCH, &bta_dm_search_reg);
  bta_sys_eir_register(bta_dm_eir_uuid_hook);
  GKI_enable();
  auto* p =
      (tBTA_DM_API_ENABLE*)bta_dm_alloc_msg(BTA_DM_API_ENABLE_EVT, sizeof(tBTA_DM_API_ENABLE));
  if (!p) return 1;
  p->p_sec_cback = p_cback;
  bta_dm_post(p);
  return 0;
}

UINT8 BTA_DisableBluetooth(void) {
  post_empty(BTA_DM_API_DISABLE_EVT);
  return 0;
}

void BTA_DmSetDeviceName(const char* p_name) {
  auto* p = (tBTA_DM_API_SET_NAME*)bta_dm_alloc_msg(BTA_DM_API_SET_NAME_EVT,
                                                    sizeof(tBTA_DM_API_SET_NAME));
  if (!p) return;
  strncpy(p->name, p_name ? p_name : "", BTA_DM_NAME_LEN - 1);
  bta_dm_post(p);
}

namespace {
UINT8 last_disc, last_conn;
}

void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode) {
  GKI_disable();
  last_disc = disc_mode;
  last_conn = conn_mode;
  GKI_enable();
  auto* p = (tBTA_DM_API_SET_VISIBILITY*)bta_dm_alloc_msg(BTA_DM_API_SET_VISIBILITY_EVT,
                                                          sizeof(tBTA_DM_API_SET_VISIBILITY));
  if (!p) return;
  p->disc_mode = disc_mode;
  p->conn_mode = conn_mode;
  bta_dm_post(p);
}

void bta_dm_get_visibility(UINT8* p_disc, UINT8* p_conn) {
  GKI_disable();
  *p_disc = last_disc;
  *p_conn = last_conn;
  GKI_enable();
}

void BTA_DmSetAfhChannels(UINT8 first, UINT8 last) {
  auto* p = (tBTA_DM_API_SET_AFH_CHANNELS*)bta_dm_alloc_msg(BTA_DM_API_SET_AFH_CHANNELS_EVT,
                                                            sizeof(tBTA_DM_API_SET_AFH_CHANNELS));
  if (!p) return;
  p->first = first;
  p->last = last;
  bta_dm_post(p);
}

void BTA_DmRegWifiChanNotif(tBTM_WIFI_CHAN_CB* p_cback, UINT8 reg) {
  auto* p = (tBTA_DM_API_REG_WIFI*)bta_dm_alloc_msg(BTA_DM_API_REG_WIFI_CHAN_NOTIF_EVT,
                                                    sizeof(tBTA_DM_API_REG_WIFI));
  if (!p) return;
  p->reg = reg;
  p->p_cback = p_cback;
  bta_dm_post(p);
}

void BTA_DmWriteInqTxPower(INT8 power) {
  auto* p = (tBTA_DM_API_TX_INQPWR*)bta_dm_alloc_msg(BTA_DM_API_TX_INQPWR_EVT,
                                                     sizeof(tBTA_DM_API_TX_INQPWR));
  if (!p) return;
  p->tx_power = power;
  bta_dm_post(p);
}

void BTA_DmSignalStrength(UINT8 mask, UINT16 period, UINT8 start) {
  auto* p = (tBTA_DM_API_SIG_STRENGTH*)bta_dm_alloc_msg(BTA_DM_API_SIG_STRENGTH_EVT,
                                                        sizeof(tBTA_DM_API_SIG_STRENGTH));
  if (!p) return;
  p->mask = mask;
  p->period = period;
  p->start = start;
  bta_dm_post(p);
}

UINT8 BTA_EnableTestMode(void) {
  APPL_TRACE_API("BTA_EnableTestMode");
  void* p = bta_dm_alloc_msg(BTA_DM_API_ENABLE_TEST_MODE_EVT, sizeof(BT_HDR));
  if (!p) return 1;
  bta_dm_post(p);
  return 0;
}

void BTA_DisableTestMode(void) {
  APPL_TRACE_API("BTA_DisableTestMode");
  post_empty(BTA_DM_API_DISABLE_TEST_MODE_EVT);
}

int BTA_DmSwitchStack(int arg) {
  return arg;
}

void BTA_DmBond(const BD_ADDR bd_addr) {
  post_addr(BTA_DM_API_BOND_EVT, bd_addr);
}

void BTA_DmBondCancel(const BD_ADDR bd_addr) {
  post_addr(BTA_DM_API_BOND_CANCEL_EVT, bd_addr);
}

void BTA_DmPinReply(const BD_ADDR bd_addr, UINT8 accept, UINT8 pin_len, const UINT8* p_pin) {
  auto* p = (tBTA_DM_API_PIN_REPLY*)bta_dm_alloc_msg(BTA_DM_API_PIN_REPLY_EVT,
                                                     sizeof(tBTA_DM_API_PIN_REPLY));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  // A PIN is 1 to 16 bytes; anything else is answered negatively.
  p->accept = accept && p_pin && pin_len >= 1 && pin_len <= PIN_CODE_LEN;
  if (p->accept) {
    p->pin_len = pin_len;
    memcpy(p->p_pin, p_pin, pin_len);
  }
  bta_dm_post(p);
}

void BTA_DmAuthorizeReply(const BD_ADDR bd_addr, tBTA_SERVICE_ID service, UINT8 response) {
  auto* p = (tBTA_DM_API_AUTH_REPLY*)bta_dm_alloc_msg(BTA_DM_API_AUTH_REPLY_EVT,
                                                      sizeof(tBTA_DM_API_AUTH_REPLY));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->service = service;
  p->response = response;
  bta_dm_post(p);
}

void BTA_DmConfirm(const BD_ADDR bd_addr, UINT8 accept) {
  auto* p =
      (tBTA_DM_API_CONFIRM*)bta_dm_alloc_msg(BTA_DM_API_CONFIRM_EVT, sizeof(tBTA_DM_API_CONFIRM));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->accept = accept;
  bta_dm_post(p);
}

void BTA_DmPasskeyCancel(const BD_ADDR bd_addr) {
  post_addr(BTA_DM_API_PASSKEY_CANCEL_EVT, bd_addr);
}

void BTA_DmLocalOob(void) {
  post_empty(BTA_DM_API_LOC_OOB_EVT);
}

void BTA_DmLinkPolicy(const BD_ADDR bd_addr, UINT16 policy, UINT8 set) {
  auto* p = (tBTA_DM_API_LINK_POLICY*)bta_dm_alloc_msg(BTA_DM_API_LINK_POLICY_EVT,
                                                       sizeof(tBTA_DM_API_LINK_POLICY));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->policy_mask = policy;
  p->set = set;
  bta_dm_post(p);
}

void BTA_DmAddDevice(const BD_ADDR bd_addr, const UINT8* p_dev_class, const UINT8* p_link_key,
                     tBTA_SERVICE_MASK trusted_mask, UINT8 is_trusted, UINT8 key_type,
                     UINT8 io_cap) {
  auto* p = (tBTA_DM_API_ADD_DEVICE*)bta_dm_alloc_msg(BTA_DM_API_ADD_DEVICE_EVT,
                                                      sizeof(tBTA_DM_API_ADD_DEVICE));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->tm = trusted_mask;
  p->is_trusted = is_trusted;
  p->io_cap = io_cap;
  if (p_link_key) {
    p->link_key_known = TRUE;
    p->key_type = key_type;
    memcpy(p->link_key, p_link_key, sizeof(LINK_KEY));
  }
  if (p_dev_class) {
    p->dc_known = TRUE;
    memcpy(p->dc, p_dev_class, DEV_CLASS_LEN);
  }
  bta_dm_post(p);
}

void BTA_DmAddAmpKey(const BD_ADDR bd_addr, const UINT8* p_key, UINT8 key_type) {
  auto* p = (tBTA_DM_API_ADD_AMPKEY*)bta_dm_alloc_msg(BTA_DM_API_ADD_AMPKEY_EVT,
                                                      sizeof(tBTA_DM_API_ADD_AMPKEY));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  memcpy(p->key, p_key, BTM_AMP_KEY_LEN);
  p->key_type = key_type;
  bta_dm_post(p);
}

UINT8 BTA_DmRemoveDevice(const BD_ADDR bd_addr) {
  GKI_disable();
  UINT8 r = 1;
  if (!BTM_IsAclConnectionUp(bd_addr)) {
    BTM_SecDeleteDevice(bd_addr);
    r = 0;
  }
  GKI_enable();
  return r;
}

UINT8 BTA_DmGetCachedRemoteName(const BD_ADDR bd_addr, const char** pp_name) {
  GKI_disable();
  UINT8 flags = 0;
  const char* name = nullptr;
  if (BTM_GetSecurityFlags(bd_addr, &flags) && (flags & BTM_SEC_NAME_KNOWN))
    name = BTM_SecReadDevName(bd_addr);
  GKI_enable();
  *pp_name = name;
  return name ? 0 : 1;
}

UINT8 BTA_DmIsMaster(const BD_ADDR bd_addr) {
  UINT8 role = BTM_ROLE_UNDEFINED;
  GKI_disable();
  BTM_GetRole(bd_addr, &role);
  GKI_enable();
  APPL_TRACE_API("BTA_DmIsMaster role:x%x", role);
  return role == BTM_ROLE_MASTER;
}

BOOLEAN BTA_DmIsDeviceUp(void) {
  GKI_disable();
  BOOLEAN up = BTM_IsDeviceUp();
  GKI_enable();
  return up;
}

UINT8 BTA_DmUseSsr(const BD_ADDR bd_addr) {
  GKI_disable();
  tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(bd_addr);
  UINT8 r = p && (p->info & BTA_DM_DI_USE_SSR);
  GKI_enable();
  return r;
}

void BTA_DmSearch(const tBTM_INQ_PARMS* p_inq, tBTA_SERVICE_MASK services,
                  tBTA_DM_SEARCH_CBACK* p_cback) {
  auto* p =
      (tBTA_DM_API_SEARCH*)bta_dm_alloc_msg(BTA_DM_API_SEARCH_EVT, sizeof(tBTA_DM_API_SEARCH));
  if (!p) return;
  p->inq_params = *p_inq;
  p->services = services;
  p->p_cback = p_cback;
  p->rs_res = 0;
  bta_dm_post(p);
}

void BTA_DmSearchCancel(void) {
  post_empty(BTA_DM_API_SEARCH_CANCEL_EVT);
}

namespace {
void post_discover(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services, const tBT_UUID* p_uuid,
                   tBTA_DM_SEARCH_CBACK* p_cback, UINT8 sdp_search) {
  auto* p = (tBTA_DM_API_DISCOVER*)bta_dm_alloc_msg(BTA_DM_API_DISCOVER_EVT,
                                                    sizeof(tBTA_DM_API_DISCOVER));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->services = services;
  p->p_cback = p_cback;
  p->sdp_search = sdp_search;
  if (p_uuid && p_uuid->len <= sizeof p->uuid.uu) p->uuid = *p_uuid;
  bta_dm_post(p);
}
}  // namespace

void BTA_DmDiscover(const BD_ADDR bd_addr, tBTA_SERVICE_MASK services,
                    tBTA_DM_SEARCH_CBACK* p_cback, UINT8 sdp_search) {
  post_discover(bd_addr, services, nullptr, p_cback, sdp_search);
}

void BTA_DmDiscoverUUID(const BD_ADDR bd_addr, const tBT_UUID* p_uuid,
                        tBTA_DM_SEARCH_CBACK* p_cback, UINT8 sdp_search) {
  post_discover(bd_addr, BTA_USER_SERVICE_MASK, p_uuid, p_cback, sdp_search);
}

void BTA_DmDiDiscover(const BD_ADDR bd_addr, tSDP_DISC_DB* p_db, UINT32 len,
                      tBTA_DM_SEARCH_CBACK* p_cback) {
  auto* p = (tBTA_DM_API_DI_DISC*)bta_dm_alloc_msg(BTA_DM_API_DI_DISCOVER_EVT,
                                                   sizeof(tBTA_DM_API_DI_DISC));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->p_sdp_db = p_db;
  p->len = len;
  p->p_cback = p_cback;
  bta_dm_post(p);
}

UINT8 BTA_DmGetDiRecord(UINT8 index, tSDP_DEVICE_ID_READ* p_rec, tSDP_DISC_DB* p_db) {
  GKI_disable();
  UINT8 r = SDP_GetDiRecord(index, p_rec, p_db) != 0;
  GKI_enable();
  return r;
}

UINT8 BTA_DmGetLocalDiRecord(tSDP_DEVICE_ID_READ* p_rec, UINT32* p_handle) {
  GKI_disable();
  UINT8 r = SDP_GetLocalDiRecord(p_rec, p_handle) != 0;
  GKI_enable();
  return r;
}

UINT8 BTA_DmSetLocalDiRecord(const tSDP_DEVICE_ID_INFO* p_rec, UINT32* p_handle) {
  UINT8 r = 1;
  GKI_disable();
  if (bta_dm_di_cb.di_num < 3 && SDP_SetLocalDiRecord(p_rec, p_handle) == 0) {
    if (!p_rec->primary_record) {
      bta_dm_di_cb.di_handle[bta_dm_di_cb.di_num] = *p_handle;
      bta_dm_di_cb.di_num++;
    }
    bta_sys_add_uuid(UUID_SERVCLASS_PNP_INFORMATION);
    r = 0;
  }
  GKI_enable();
  return r;
}

namespace {
void post_eir_uuid(const tBT_UUID* p_uuid, UINT8 add) {
  auto* p = (tBTA_DM_API_UPDATE_EIR_UUID*)bta_dm_alloc_msg(BTA_DM_API_UPDATE_EIR_UUID_EVT,
                                                           sizeof(tBTA_DM_API_UPDATE_EIR_UUID));
  if (!p) return;
  p->add = add;
  p->uuid = *p_uuid;
  bta_dm_post(p);
}
}  // namespace

void BTA_DmEirAddUUID(const tBT_UUID* p_uuid) {
  post_eir_uuid(p_uuid, 1);
}

void BTA_DmEirRemoveUUID(const tBT_UUID* p_uuid) {
  post_eir_uuid(p_uuid, 0);
}

const UINT8* BTA_CheckEirData(const UINT8* p_eir, UINT8 type, UINT8* p_length) {
  return BTM_CheckEirData(p_eir, type, p_length);
}

void BTA_GetEirService(const UINT8* p_eir, tBTA_SERVICE_MASK* p_services) {
  UINT8 num = 0;
  UINT8 list[32 * 2];
  BTM_GetEirUuidList(p_eir, 2, &num, list, 32);
  for (UINT8 i = 0; i < num && i < 32; i++) {
    UINT16 uuid = (UINT16)(list[2 * i] | list[2 * i + 1] << 8);
    for (UINT8 id = 0; id < BTA_USER_SERVICE_ID; id++)
      if (bta_service_id_to_uuid_lkup_tbl[id] == uuid) *p_services |= 1u << id;
  }
}

UINT16 bta_dm_service_uuid(tBTA_SERVICE_ID id) {
  return id < BTA_USER_SERVICE_ID ? bta_service_id_to_uuid_lkup_tbl[id] : 0;
}

void bta_dm_ci_io_req(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob_data, UINT8 mitm) {
  auto* p = (tBTA_DM_CI_IO_REQ*)bta_dm_alloc_msg(BTA_DM_CI_IO_REQ_EVT, sizeof(tBTA_DM_CI_IO_REQ));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->io_cap = io_cap;
  p->oob_data = oob_data;
  p->mitm = mitm;
  bta_dm_post(p);
}

void bta_dm_ci_rmt_oob(UINT8 accept, const BD_ADDR bd_addr, const BT_OCTET16 c,
                       const BT_OCTET16 r) {
  auto* p =
      (tBTA_DM_CI_RMT_OOB*)bta_dm_alloc_msg(BTA_DM_CI_RMT_OOB_EVT, sizeof(tBTA_DM_CI_RMT_OOB));
  if (!p) return;
  bdcpy(p->bd_addr, bd_addr);
  p->accept = accept;
  memcpy(p->c, c, sizeof(BT_OCTET16));
  memcpy(p->r, r, sizeof(BT_OCTET16));
  bta_dm_post(p);
}
