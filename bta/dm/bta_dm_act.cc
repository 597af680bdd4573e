// Device-management actions: enable and disable, the security callbacks
// of the device manager, pairing answers, the peer table with its roles
// and link policies, and the small link services.
#include <stdio.h>
#include <string.h>

#include "amp_api.h"
#include "bt_trace.h"
#include "bta_dm_co.h"
#include "bta_dm_int.h"
#include "btm_sdp_wrap.h"
#include "l2c_api.h"
#include "utl_api.h"

namespace {

// Carries out device-management requests and feeds the device manager's callbacks back to the
// application through one security callback. Power-on takes two steps: bta_dm_enable asks for the
// hardware, and bta_dm_sys_hw_cback sets everything up once it is on. Pairing questions go up as
// events, often after a request for the peer's name, and the answers return through the reply
// actions. Link changes are posted as messages, and bta_dm_acl_change then updates the peer table,
// from which roles, link policies and thresholds follow. These paths share bta_dm_cb, which is
// cleared at power-on and power-off.
const BD_ADDR kBdAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Callers mostly pass a structure from their own stack, so the application must copy what it wants
// to keep before it returns.
void sec_cback(tBTA_DM_SEC_EVT evt, void* p_data) {
  if (bta_dm_cb.p_sec_cback) bta_dm_cb.p_sec_cback(evt, p_data);
}

// Fills the whole field: at most BTA_DM_NAME_LEN - 1 characters, then zeros. A null name gives an
// empty string, which the pairing code takes as "name unknown".
void copy_name(char* dst, const char* src) {
  memset(dst, 0, BTA_DM_NAME_LEN);
  if (src) snprintf(dst, BTA_DM_NAME_LEN, "%.*s", BTA_DM_NAME_LEN - 1, src);
}

// Stops the timer first, so a running one is restarted with the new callback and time.
void start_timer(TIMER_LIST_ENT* t, tGKI_TIMER_CBACK cb, INT32 ms) {
  bta_sys_stop_timer(t);
  t->p_cback = cb;
  bta_sys_start_timer(t, 0, ms);
}

// Last step of enabling: the application gets BTA_DM_ENABLE_EVT once the local address has been
// read. The zeroed status means success.
void bta_dm_local_addr_cback(void* p) {
  tBTA_DM_ENABLE en;
  memset(&en, 0, sizeof en);
  bdcpy(en.bd_addr, (const UINT8*)p);
  sec_cback(BTA_DM_ENABLE_EVT, &en);
}

// Runs when the links are down, or had been absent from the start. It registers for hardware
// events again, because the power-on step ended that registration, and asks for power-off. The
// disable event then comes from bta_dm_sys_hw_cback.
void bta_dm_disable_conn_down_timer_cback(void*) {
  bta_dm_cb.disable_timer_running = FALSE;
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  auto* p = (tBTA_SYS_POWER_MSG*)bta_dm_alloc_msg((BTA_ID_SYS << 8) | BTA_SYS_API_DISABLE_EVT,
                                                  sizeof(tBTA_SYS_POWER_MSG));
  if (p) {
    p->hw_module = BTA_SYS_HW_BLUETOOTH;
    bta_dm_post(p);
  }
  bta_dm_cb.disabling = FALSE;
}

// Runs when links have outlasted the wait in bta_dm_disable. Any that remain are removed by force,
// and "disabling" stays set so that bta_dm_acl_change goes on with the shutdown when the last one
// drops. With no link left, the disable event is sent from here.
void bta_dm_disable_timer_cback(void*) {
  APPL_TRACE_EVENT(" bta_dm_disable_timer_cback  ");
  bta_dm_cb.disable_timer_running = FALSE;
  if (BTM_GetNumAclLinks()) {
    for (UINT8 i = 0; i < bta_dm_cb.count; i++)
      btm_remove_acl(bta_dm_cb.peer_device[i].peer_bdaddr);
    return;
  }
  bta_dm_cb.disabling = FALSE;
  bta_sys_remove_uuid(UUID_SERVCLASS_PNP_INFORMATION);
  sec_cback(BTA_DM_DISABLE_EVT, nullptr);
}

// Both stages of the shutdown share one timer, so starting the second cancels the first.
void start_disable_timer(tGKI_TIMER_CBACK cb, INT32 ms) {
  bta_dm_cb.disable_timer_running = TRUE;
  start_timer(&bta_dm_cb.disable_timer, cb, ms);
}

// ---- Security callbacks of the device manager ----

UINT8 bta_dm_authorize_cback(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const char* bd_name,
                             const char*, UINT8 service_id, BOOLEAN) {
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  bdcpy(sec.authorize.bd_addr, bd_addr);
  copy_name(sec.authorize.bd_name, bd_name);
  if (dev_class) memcpy(sec.authorize.dev_class, dev_class, DEV_CLASS_LEN);
  // With nobody to ask, the request is refused.
  if (!bta_dm_cb.p_sec_cback) return BTM_NOT_AUTHORIZED;
  // Translates the stack's service id back to the application's by searching the table from 1 to
  // 26. An index of 27 means not found; then ids 52 to 64 pass unchanged and the rest are refused.
  UINT8 index = 1;
  while (index < 27 && bta_service_id_to_btm_srv_id_lkup_tbl[index] != service_id) index++;
  if (index < 27) {
    sec.authorize.service = index;
  } else if (service_id >= 52 && service_id <= 64) {
    sec.authorize.service = service_id;
  } else {
    return BTM_NOT_AUTHORIZED;
  }
  sec_cback(BTA_DM_AUTHORIZE_EVT, &sec);
  // Tells the stack to wait: the answer comes later through bta_dm_auth_reply.
  return BTM_CMD_STARTED;
}

// Asks the question that defer_for_name put aside, now with the peer's name. If the name could not
// be read, the question still goes out with an empty name, so that pairing can continue.
void bta_dm_pinname_cback(void* p_data) {
  auto* res = (tBTM_REMOTE_DEV_NAME*)p_data;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  char name[BTA_DM_NAME_LEN] = "";
  if (res && res->status == BTM_SUCCESS)
    snprintf(name, sizeof name, "%.*s", BTA_DM_NAME_LEN - 1, (const char*)res->remote_bd_name);
  // A PIN request and the simple-pairing events use different members of the union. For the
  // latter, the number and the just-works flag come from the copies that bta_dm_sp_cback saved.
  if (bta_dm_cb.pin_evt == BTA_DM_PIN_REQ_EVT) {
    bdcpy(sec.pin_req.bd_addr, bta_dm_cb.pin_bd_addr);
    memcpy(sec.pin_req.dev_class, bta_dm_cb.pin_dev_class, DEV_CLASS_LEN);
    memcpy(sec.pin_req.bd_name, name, sizeof name);
  } else {
    bdcpy(sec.cfm_req.bd_addr, bta_dm_cb.pin_bd_addr);
    memcpy(sec.cfm_req.dev_class, bta_dm_cb.pin_dev_class, DEV_CLASS_LEN);
    memcpy(sec.cfm_req.bd_name, name, sizeof name);
    sec.cfm_req.num_val = bta_dm_cb.num_val;
    sec.cfm_req.just_works = bta_dm_cb.just_works;
  }
  sec_cback(bta_dm_cb.pin_evt, &sec);
  // The out-of-band data is requested here because bta_dm_sp_cback returned before its own call.
  if (bta_dm_cb.pin_evt == BTA_DM_SP_RMT_OOB_EVT) bta_dm_co_rmt_oob(bta_dm_cb.pin_bd_addr);
}

// Remembers a pairing question and asks for the peer's name first; true
// when the name request runs and the event follows it.
BOOLEAN defer_for_name(const BD_ADDR bd_addr, const DEV_CLASS dc, tBTA_DM_SEC_EVT evt,
                       const char* who) {
  // There is room for one waiting question, and a new one replaces it.
  bdcpy(bta_dm_cb.pin_bd_addr, bd_addr);
  if (dc) memcpy(bta_dm_cb.pin_dev_class, dc, DEV_CLASS_LEN);
  bta_dm_cb.pin_evt = evt;
  if (BTM_ReadRemoteDeviceName(bd_addr, bta_dm_pinname_cback) == BTM_CMD_STARTED) return TRUE;
  APPL_TRACE_WARNING(" %s() -> Failed to start Remote Name Request  ", who);
  return FALSE;
}

UINT8 bta_dm_pin_cback(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const char* bd_name) {
  if (!bta_dm_cb.p_sec_cback) return BTM_NOT_AUTHORIZED;
  // Without a name, the peer is asked for it first and the event follows from
  // bta_dm_pinname_cback. If that request can't start, the PIN is asked for at once with an empty
  // name.
  if (!bd_name || !bd_name[0]) {
    if (defer_for_name(bd_addr, dev_class, BTA_DM_PIN_REQ_EVT, "bta_dm_pin_cback"))
      return BTM_CMD_STARTED;
  }
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  bdcpy(sec.pin_req.bd_addr, bd_addr);
  copy_name(sec.pin_req.bd_name, bd_name);
  if (dev_class) memcpy(sec.pin_req.dev_class, dev_class, DEV_CLASS_LEN);
  sec_cback(BTA_DM_PIN_REQ_EVT, &sec);
  return BTM_CMD_STARTED;
}

UINT8 bta_dm_new_link_key_cback(const BD_ADDR bd_addr, const DEV_CLASS, const char* bd_name,
                                const UINT8* key, UINT8 key_type) {
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  // AMP keys have their own length and event, and other key types are reported as a completed
  // pairing.
  if (key_type == BTM_LKEY_TYPE_AMP_DED1 || key_type == BTM_LKEY_TYPE_AMP_DED2) {
    bdcpy(sec.amp_key.bd_addr, bd_addr);
    memcpy(sec.amp_key.key, key, BTM_AMP_KEY_LEN);
    sec.amp_key.key_type = key_type;
    sec_cback(BTA_DM_AMP_KEY_EVT, &sec);
  } else {
    bdcpy(sec.auth_cmpl.bd_addr, bd_addr);
    copy_name(sec.auth_cmpl.bd_name, bd_name);
    sec.auth_cmpl.key_present = TRUE;
    memcpy(sec.auth_cmpl.key, key, sizeof(LINK_KEY));
    sec.auth_cmpl.key_type = key_type;
    sec.auth_cmpl.success = TRUE;
    sec_cback(BTA_DM_AUTH_CMPL_EVT, &sec);
  }
  memset(&sec, 0, sizeof sec);
  return BTM_CMD_STARTED;
}

// No key is supplied at this point. Known keys are given to the stack beforehand, through
// bta_dm_add_device.
UINT8 bta_dm_link_key_request_cback(const BD_ADDR, LINK_KEY) {
  return BTM_NOT_AUTHORIZED;
}

UINT8 bta_dm_authentication_complete_cback(const BD_ADDR bd_addr, const DEV_CLASS,
                                           const char* bd_name, int result) {
  // Only failures are reported here. The success event of a new pairing comes from
  // bta_dm_new_link_key_cback, and reporting it here too would give the application two.
  if (result != 0) {
    tBTA_DM_SEC sec;
    memset(&sec, 0, sizeof sec);
    bdcpy(sec.auth_cmpl.bd_addr, bd_addr);
    copy_name(sec.auth_cmpl.bd_name, bd_name);
    sec.auth_cmpl.fail_reason = (UINT8)result;
    sec_cback(BTA_DM_AUTH_CMPL_EVT, &sec);
  }
  return BTM_SUCCESS;
}

void bta_dm_bond_cancel_complete_cback(tBTM_STATUS result) {
  tBTA_DM_SEC sec;
  // The event carries 0 for a cancelled bond and 1 for a failed cancel.
  sec.bond_cancel_cmpl = result == BTM_SUCCESS ? 0 : 1;
  sec_cback(BTA_DM_BOND_CANCEL_CMPL_EVT, &sec);
}

// Handles the simple-pairing events in two ways. Some are answered within the switch, while those
// that need the user set pin_evt, fill sec.cfm_req and share the code after the switch.
UINT8 bta_dm_sp_cback(UINT8 event, tBTM_SP_EVT_DATA* p_data) {
  APPL_TRACE_EVENT("bta_dm_sp_cback: %d", event);
  if (!bta_dm_cb.p_sec_cback) return BTM_NOT_AUTHORIZED;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  // Stays 0 for events that put no question to the user, which skips the shared part below.
  tBTA_DM_SEC_EVT pin_evt = 0;
  switch (event) {
    case BTM_SP_IO_REQ_EVT:
      bta_dm_co_io_req(p_data->io_req.bd_addr, &p_data->io_req.io_cap, &p_data->io_req.oob_data,
                       &p_data->io_req.auth_req, p_data->io_req.is_orig);
      // Must come after the call-out, which writes auth_req and would undo the override. It
      // applies to the one peer named in bta_dm_set_just_works.
      if (bta_dm_cb.just_works_override &&
          memcmp(p_data->io_req.bd_addr, bta_dm_cb.just_works_peer, BD_ADDR_LEN) == 0) {
        APPL_TRACE_EVENT("Overriding auth_req:%d => %d", p_data->io_req.auth_req, 0);
        p_data->io_req.auth_req = 0;
      }
      APPL_TRACE_EVENT("io mitm: %d oob_data:%d", p_data->io_req.auth_req, p_data->io_req.oob_data);
      return BTM_CMD_STARTED;
    case BTM_SP_IO_RSP_EVT:
      bta_dm_co_io_rsp(p_data->io_rsp.bd_addr, p_data->io_rsp.io_cap, p_data->io_rsp.oob_data,
                       p_data->io_rsp.auth_req);
      break;
    case BTM_SP_CFM_REQ_EVT:
      pin_evt = BTA_DM_SP_CFM_REQ_EVT;
      // Both values are saved in bta_dm_cb as well, because sec is gone by the time a deferred
      // event is built in bta_dm_pinname_cback.
      bta_dm_cb.just_works = sec.cfm_req.just_works = p_data->cfm_req.just_works;
      bta_dm_cb.num_val = sec.cfm_req.num_val = p_data->cfm_req.num_val;
      sec.cfm_req.loc_auth_req = p_data->cfm_req.loc_auth_req;
      sec.cfm_req.rmt_auth_req = p_data->cfm_req.rmt_auth_req;
      APPL_TRACE_WARNING(" bta_dm_sp_cback() loc_auth_req = 0x%x rmt_auth_req 0x%x ",
                         p_data->cfm_req.loc_auth_req, p_data->cfm_req.rmt_auth_req);
      bdcpy(sec.cfm_req.bd_addr, p_data->cfm_req.bd_addr);
      memcpy(sec.cfm_req.dev_class, p_data->cfm_req.dev_class, DEV_CLASS_LEN);
      copy_name(sec.cfm_req.bd_name, p_data->cfm_req.bd_name);
      break;
    case BTM_SP_KEY_NOTIF_EVT:
      pin_evt = BTA_DM_SP_KEY_NOTIF_EVT;
      // The passkey to show travels in num_val, so this event can share the cfm_req layout and the
      // name lookup.
      bta_dm_cb.num_val = sec.cfm_req.num_val = p_data->key_notif.passkey;
      bdcpy(sec.cfm_req.bd_addr, p_data->key_notif.bd_addr);
      memcpy(sec.cfm_req.dev_class, p_data->key_notif.dev_class, DEV_CLASS_LEN);
      copy_name(sec.cfm_req.bd_name, p_data->key_notif.bd_name);
      break;
    case BTM_SP_KEY_REQ_EVT:
      // Typing in a passkey on this side is not supported, so the request is refused.
      return BTM_NOT_AUTHORIZED;
    case BTM_SP_KEYPRESS_EVT:
      bdcpy(sec.key_press.bd_addr, p_data->key_press.bd_addr);
      sec.key_press.notif_type = p_data->key_press.notif_type;
      sec_cback(BTA_DM_SP_KEYPRESS_EVT, &sec);
      break;
    case BTM_SP_LOC_OOB_EVT:
      bta_dm_co_loc_oob(p_data->loc_oob.status == BTM_SUCCESS, p_data->loc_oob.c,
                        p_data->loc_oob.r);
      break;
    case BTM_SP_RMT_OOB_EVT:
      pin_evt = BTA_DM_SP_RMT_OOB_EVT;
      bdcpy(sec.cfm_req.bd_addr, p_data->rmt_oob.bd_addr);
      memcpy(sec.cfm_req.dev_class, p_data->rmt_oob.dev_class, DEV_CLASS_LEN);
      copy_name(sec.cfm_req.bd_name, p_data->rmt_oob.bd_name);
      break;
    case BTM_SP_COMPLT_EVT:
      break;
    case BTM_SP_UPGRADE_EVT:
      bta_dm_co_lk_upgrade(p_data->upgrade.bd_addr, &p_data->upgrade.upgrade);
      break;
    default:
      APPL_TRACE_EVENT("dm status: %d", event);
      return BTM_NOT_AUTHORIZED;
  }
  if (pin_evt) {
    // An unnamed peer is asked for its name first, and the event then follows from
    // bta_dm_pinname_cback. If that request fails to start, the event goes out now without a name.
    if (!sec.cfm_req.bd_name[0] &&
        defer_for_name(sec.cfm_req.bd_addr, sec.cfm_req.dev_class, pin_evt, "bta_dm_sp_cback"))
      return BTM_CMD_STARTED;
    sec_cback(pin_evt, &sec);
    // Counterpart of the call in bta_dm_pinname_cback. One of the two runs for a question,
    // depending on whether it was deferred.
    if (pin_evt == BTA_DM_SP_RMT_OOB_EVT) bta_dm_co_rmt_oob(sec.cfm_req.bd_addr);
  }
  APPL_TRACE_EVENT("dm status: %d", event);
  return BTM_CMD_STARTED;
}

// ---- Roles ----

UINT8 rm_pref(UINT8 id, UINT8 app_id) {
  // Entry 0 is a header: its app_id holds the number of entries after it, and its cfg holds the
  // general role policy. The first match wins, so an entry for one application must stand before
  // the 0xFF entry that matches any. With no match the preference is 0.
  for (UINT8 j = 1; j <= p_bta_dm_rm_cfg[0].app_id; j++)
    if (p_bta_dm_rm_cfg[j].id == id &&
        (p_bta_dm_rm_cfg[j].app_id == 0xFF || p_bta_dm_rm_cfg[j].app_id == app_id))
      return p_bta_dm_rm_cfg[j].cfg;
  return 0;
}

// Works out the wanted role from the whole peer table, so it is called again after links or
// services change. With two links and one AV stream, for example, master becomes the desired role
// and a switch to master is requested on both connected links.
void bta_dm_adjust_roles(void) {
  if (bta_dm_cb.count == 0) {
    L2CA_SetDesireRole(BTM_ROLE_SLAVE);
    return;
  }
  BOOLEAN set_master = FALSE;
  UINT8 policy = p_bta_dm_rm_cfg[0].cfg;
  // Policy 0 asks for master in any case. Otherwise an AV stream beside another link is enough,
  // since one master can then schedule both.
  if (policy == 0 || (bta_dm_cb.cur_av_count && bta_dm_cb.count > 1)) {
    L2CA_SetDesireRole(BTM_ROLE_MASTER);
    set_master = TRUE;
  }
  for (UINT8 i = 0; i < bta_dm_cb.count; i++) {
    tBTA_DM_PEER_DEVICE& d = bta_dm_cb.peer_device[i];
    if (d.conn_state != 1) continue;
    // Under policy 1, a single connected peer with a role preference is enough to ask for master.
    if (!set_master && d.pref_role != 0 && policy == 1) {
      L2CA_SetDesireRole(BTM_ROLE_MASTER);
      set_master = TRUE;
    }
    // With a single link, only preference 2 forces a switch. With more links, a switch is
    // requested on all connected ones.
    if (d.pref_role == 2 || bta_dm_cb.count > 1)
      BTM_SwitchRole(d.peer_bdaddr, BTM_ROLE_MASTER, nullptr);
  }
  if (!set_master) L2CA_SetDesireRole(BTM_ROLE_SLAVE);
}

// Changes bits in the peer's own copy of the policy and writes the whole value to the link, so the
// other bits survive.
void write_policy(tBTA_DM_PEER_DEVICE* d, UINT16 bits, BOOLEAN set) {
  if (set)
    d->link_policy |= bits;
  else
    d->link_policy &= (UINT16)~bits;
  BTM_SetLinkPolicy(d->peer_bdaddr, &d->link_policy);
  // A link may be in sniff or park at the moment when that mode is forbidden, so it is brought
  // back to active.
  if (!set && (bits & (BTM_LINK_POLICY_SNIFF | BTM_LINK_POLICY_PARK)))
    bta_dm_pm_active(d->peer_bdaddr);
}

// Asks to be master of the first AV link; true when the switch started.
BOOLEAN switch_av_link_to_master(tBTM_CMPL_CB* cb) {
  APPL_TRACE_WARNING("bta_dm_check_av:%d", bta_dm_cb.cur_av_count);
  // Without an AV stream there is nothing to switch, and the caller need not wait.
  if (!bta_dm_cb.cur_av_count) return FALSE;
  for (UINT8 i = 0; i < bta_dm_cb.count; i++) {
    tBTA_DM_PEER_DEVICE& d = bta_dm_cb.peer_device[i];
    APPL_TRACE_WARNING("[%d]: state:%d, info:x%x", i, d.conn_state, d.info);
    if (d.conn_state == 1 && (d.info & BTA_DM_DI_AV_ACTIVE)) {
      // The switch is requested before the policy bit is cleared, because the cleared bit forbids
      // role switches on this link. The result is FALSE if no switch began, and then the caller
      // must not wait for the callback.
      BOOLEAN started = BTM_SwitchRole(d.peer_bdaddr, BTM_ROLE_MASTER, cb) == BTM_CMD_STARTED;
      write_policy(&d, BTM_LINK_POLICY_SWITCH, FALSE);
      return started;
    }
  }
  return FALSE;
}

// Declared early because the timer callback and read_signal_strength refer to each other.
void bta_dm_signal_strength_timer_cback(void*);

void read_signal_strength(void);

void bta_dm_rssi_cback(void* p) {
  auto* r = (tBTM_LINK_READING*)p;
  if (r->status != BTM_SUCCESS) return;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  bdcpy(sec.sig_strength.bd_addr, r->rem_bda);
  // The mask tells the receiver which reading is valid: 1 for RSSI, 2 for link quality. Each
  // arrives in an event of its own.
  sec.sig_strength.mask = 1;
  sec.sig_strength.rssi_value = r->value;
  sec_cback(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

void bta_dm_link_quality_cback(void* p) {
  auto* r = (tBTM_LINK_READING*)p;
  if (r->status != BTM_SUCCESS) return;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  bdcpy(sec.sig_strength.bd_addr, r->rem_bda);
  sec.sig_strength.mask = 2;
  sec.sig_strength.link_quality_value = (UINT8)r->value;
  sec_cback(BTA_DM_SIG_STRENGTH_EVT, &sec);
}

// Starts one reading per peer for each bit in the mask, and the results arrive later in the two
// callbacks above.
void read_signal_strength(void) {
  for (UINT8 i = 0; i < bta_dm_cb.count; i++) {
    if (bta_dm_cb.signal_strength_mask & 0x01)
      BTM_ReadRSSI(bta_dm_cb.peer_device[i].peer_bdaddr, bta_dm_rssi_cback);
    if (bta_dm_cb.signal_strength_mask & 0x02)
      BTM_ReadLinkQuality(bta_dm_cb.peer_device[i].peer_bdaddr, bta_dm_link_quality_cback);
  }
  // The period is in seconds, so 5 becomes 5000 ms. A period of 0 gives a single round of readings
  // with no timer.
  if (bta_dm_cb.signal_strength_period)
    start_timer(&bta_dm_cb.signal_strength_timer, bta_dm_signal_strength_timer_cback,
                (INT32)bta_dm_cb.signal_strength_period * 1000);
}

void bta_dm_signal_strength_timer_cback(void*) {
  read_signal_strength();
}

// Sets the bit for a service in an array of 32-bit words. If the table gives 37, that is word 1,
// bit 5. The id must be below 27, which both callers check before the call.
UINT32 trusted_btm_bit(UINT32* mask, tBTA_SERVICE_ID id) {
  UINT8 s = bta_service_id_to_btm_srv_id_lkup_tbl[id];
  return mask[s / 32] |= 1u << (s % 32);
}

}  // namespace

// The entries are matched by position, so their order must follow the members of
// tBTM_SECURITY_CALLBACKS. The sixth callback is left unset.
const tBTM_SECURITY_CALLBACKS bta_security = {bta_dm_authorize_cback,
                                              bta_dm_pin_cback,
                                              bta_dm_new_link_key_cback,
                                              bta_dm_link_key_request_cback,
                                              bta_dm_authentication_complete_cback,
                                              nullptr,
                                              bta_dm_bond_cancel_complete_cback,
                                              bta_dm_sp_cback};

// ---- Enable and disable ----

void bta_dm_enable(tBTA_DM_MSG* p) {
  tBTA_DM_SEC_CBACK* cb = p->enable.p_sec_cback;
  // A second enable leaves the running setup alone. It reports status 1 to the callback passed in,
  // not to the stored one.
  if (bta_dm_cb.is_active) {
    APPL_TRACE_WARNING("bta_dm_enable - device already started by another application");
    if (cb) {
      tBTA_DM_ENABLE en;
      memset(&en, 0, sizeof en);
      en.status = 1;
      cb(BTA_DM_ENABLE_EVT, &en);
    }
    return;
  }
  // Registration comes before the power request, so that the answer finds bta_dm_sys_hw_cback in
  // place. The rest of the setup happens there.
  bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
  if (cb) bta_dm_cb.p_sec_cback = cb;
  bta_dm_cb.is_active = TRUE;
  auto* m = (tBTA_SYS_POWER_MSG*)bta_dm_alloc_msg((BTA_ID_SYS << 8) | BTA_SYS_API_ENABLE_EVT,
                                                  sizeof(tBTA_SYS_POWER_MSG));
  if (!m) return;
  m->hw_module = BTA_SYS_HW_BLUETOOTH;
  bta_dm_post(m);
}

void bta_dm_sys_hw_cback(tBTA_SYS_POWER_EVT status) {
  APPL_TRACE_DEBUG(" bta_dm_sys_hw_cback with event: %i", status);
  if (status == BTA_SYS_HW_OFF) {
    // The application is told before the block is cleared, since clearing it also wipes the
    // callback.
    tBTA_DM_SEC_CBACK* cb = bta_dm_cb.p_sec_cback;
    if (cb) cb(BTA_DM_DISABLE_EVT, nullptr);
    // This buffer belongs to bta_dm_cb, and clearing the block first would lose the pointer.
    if (bta_dm_cb.p_vltn_spec) GKI_freebuf(bta_dm_cb.p_vltn_spec);
    bta_sys_clear_block(&bta_dm_cb, sizeof bta_dm_cb);
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    return;
  }
  if (status != BTA_SYS_HW_ON) {
    APPL_TRACE_DEBUG(" --- ignored event");
    return;
  }
  // The registration is dropped after power-on and made again by
  // bta_dm_disable_conn_down_timer_cback, shortly before power-off.
  bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
  // The callback stored by bta_dm_enable is carried across the clear. Without it the enable event
  // could not be delivered.
  tBTA_DM_SEC_CBACK* cb = bta_dm_cb.p_sec_cback;
  if (bta_dm_cb.p_vltn_spec) GKI_freebuf(bta_dm_cb.p_vltn_spec);
  bta_sys_clear_block(&bta_dm_cb, sizeof bta_dm_cb);
  bta_dm_cb.p_sec_cback = cb;
  bta_dm_cb.is_active = TRUE;
  // A percentage: 100 leaves the thresholds of bta_dm_update_as_threshold unscaled.
  bta_dm_cb.amp_as_weight = 100;
  bta_sys_clear_block(&bta_dm_search_cb, sizeof bta_dm_search_cb);
  memset(&bta_dm_conn_srvcs, 0, sizeof bta_dm_conn_srvcs);
  memset(&bta_dm_di_cb, 0, sizeof bta_dm_di_cb);

  BTM_SetDeviceClass(p_bta_dm_cfg->dev_class);
  BTM_SecRegister(&bta_security);
  BTM_SetDefaultLinkSuperTout(p_bta_dm_cfg->link_timeout);
  BTM_WritePageTimeout(p_bta_dm_cfg->page_timeout);
  // This default is also copied into the table entry of each new peer, so it must be set before
  // links come up.
  bta_dm_cb.cur_policy = p_bta_dm_cfg->policy_settings;
  BTM_SetDefaultLinkPolicy(bta_dm_cb.cur_policy);
  // A callback left from an earlier power-on would make the new one refused.
  BTM_RegBusyLevelNotif(nullptr, nullptr, 0);
  BTM_RegBusyLevelNotif(bta_dm_bl_change_cback, nullptr, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK);
  // The answer triggers BTA_DM_ENABLE_EVT through bta_dm_local_addr_cback.
  BTM_ReadLocalDeviceAddr(bta_dm_local_addr_cback);
  bta_sys_rm_register(bta_dm_rm_cback);
  bta_dm_init_pm();
  bta_sys_policy_register(bta_dm_policy_cback);
  if (OVT_ExtCreateRecord()) {
    bta_dm_cb.app_ready_timer_running = TRUE;
    start_timer(&bta_dm_cb.app_ready_timer, bta_dm_app_ready_timer_cback, 100);
    bta_sys_add_uuid(UUID_SERVCLASS_PNP_INFORMATION);
    bta_dm_di_cb.di_num = 1;
    bta_dm_di_cb.di_handle[0] = 0;
  }
}

void bta_dm_disable(tBTA_DM_MSG*) {
  L2CA_SetIdleTimeoutByBdAddr(kBdAny, 0);
  bta_sys_disable(BTA_SYS_HW_BLUETOOTH);
  BTM_SetDiscoverability(BTM_NON_DISCOVERABLE, 0, 0);
  BTM_SetConnectability(BTM_NON_CONNECTABLE, 0, 0);
  bta_dm_disable_pm();
  // Set before the wait starts, since bta_dm_acl_change reads the flag when a link goes down.
  bta_dm_cb.disabling = TRUE;
  // Open links get 5 seconds to close by themselves. Without links, power-off follows after 1
  // second.
  if (BTM_GetNumAclLinks())
    start_disable_timer(bta_dm_disable_timer_cback, 5000);
  else
    start_disable_timer(bta_dm_disable_conn_down_timer_cback, 1000);
}

// ---- Link services ----

void bta_dm_set_dev_name(tBTA_DM_MSG* p) {
  // The name may fill the whole field, so its last byte is forced to zero before it is used as a
  // string.
  p->set_name.name[BTA_DM_NAME_LEN - 1] = 0;
  BTM_SetLocalDeviceName(p->set_name.name);
  bta_dm_set_eir(p->set_name.name);
}

void bta_dm_set_visibility(tBTA_DM_MSG* p) {
  BTM_SetDiscoverability(p->set_visibility.disc_mode, 0, 0);
  BTM_SetConnectability(p->set_visibility.conn_mode, 0, 0);
}

void bta_dm_set_afhchannels(tBTA_DM_MSG* p) {
  BTM_SetAfhChannels(p->set_afhchannels.first, p->set_afhchannels.last);
}

void bta_dm_set_afh_channel_assesment(tBTA_DM_MSG* p) {
  BTM_SetAfhChannelAssessment(p->set_afh_assessment.mode);
}

void bta_dm_reg_wifichannotif(tBTA_DM_MSG* p) {
  BTM_RegForWifiChanNotif(p->reg_wifi.p_cback, p->reg_wifi.reg);
}

void bta_dm_signal_strength(tBTA_DM_MSG* p) {
  // Stopping ends the periodic timer, but readings already requested can still be reported.
  if (!p->sig_strength.start) {
    bta_sys_stop_timer(&bta_dm_cb.signal_strength_timer);
    return;
  }
  bta_dm_cb.signal_strength_mask = p->sig_strength.mask;
  bta_dm_cb.signal_strength_period = p->sig_strength.period;
  // The first reading is taken at once, and this call also starts the timer for the next one.
  read_signal_strength();
}

void bta_dm_tx_inqpower(tBTA_DM_MSG* p) {
  if (BTM_WriteInquiryTxPower(p->tx_inq_pwr.tx_power) == BTM_ILLEGAL_VALUE)
    APPL_TRACE_ERROR("Invalid Inquiry Tx Power: %d", p->tx_inq_pwr.tx_power);
}

void bta_dm_enable_test_mode(tBTA_DM_MSG*) {
  BTM_EnableTestMode();
}

void bta_dm_disable_test_mode(tBTA_DM_MSG*) {
  BTM_DeviceReset(nullptr);
}

// ---- Bonding and answers ----

void bta_dm_bond(tBTA_DM_MSG* p) {
  tBTM_STATUS st = BTM_SecBond(p->addr.bd_addr, 0, nullptr, nullptr);
  // A bond that has started reports its result through the security callbacks. Any other status
  // ends here, so this is where the application gets its answer.
  if (st == BTM_CMD_STARTED || !bta_dm_cb.p_sec_cback) return;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  bdcpy(sec.auth_cmpl.bd_addr, p->addr.bd_addr);
  copy_name(sec.auth_cmpl.bd_name, BTM_SecReadDevName(p->addr.bd_addr));
  sec.auth_cmpl.success = st == BTM_SUCCESS;
  sec.auth_cmpl.fail_reason = 1;
  sec_cback(BTA_DM_AUTH_CMPL_EVT, &sec);
}

void bta_dm_bond_cancel(tBTA_DM_MSG* p) {
  APPL_TRACE_EVENT(" bta_dm_bond_cancel ");
  tBTM_STATUS st = BTM_SecBondCancel(p->addr.bd_addr);
  // Only a refused cancel is reported here, because a started one ends in
  // bta_dm_bond_cancel_complete_cback.
  if (st != BTM_SUCCESS && st != BTM_CMD_STARTED) {
    tBTA_DM_SEC sec;
    sec.bond_cancel_cmpl = 1;
    sec_cback(BTA_DM_BOND_CANCEL_CMPL_EVT, &sec);
  }
}

void bta_dm_pin_reply(tBTA_DM_MSG* p) {
  UINT32 mask[BTM_SEC_SERVICE_ARRAY_SIZE] = {0, 0, 0};
  // The stack may have no trust mask for this peer, and then all bits stay 0.
  if (UINT32* t = BTM_ReadTrustedMask(p->pin_reply.bd_addr)) memcpy(mask, t, sizeof mask);
  // An accepted PIN must have 1 to PIN_CODE_LEN digits. An accepted answer with length 0 is sent
  // as a refusal, so the peer still gets a reply.
  if (p->pin_reply.accept && p->pin_reply.pin_len >= 1 && p->pin_reply.pin_len <= PIN_CODE_LEN)
    BTM_PINCodeReply(p->pin_reply.bd_addr, BTM_SUCCESS, p->pin_reply.pin_len, p->pin_reply.p_pin,
                     mask);
  else
    BTM_PINCodeReply(p->pin_reply.bd_addr, BTM_NOT_AUTHORIZED, 0, nullptr, mask);
  // The PIN is wiped from the message once the stack has been given it.
  memset(p->pin_reply.p_pin, 0, sizeof p->pin_reply.p_pin);
}

void bta_dm_auth_reply(tBTA_DM_MSG* p) {
  UINT32 mask[BTM_SEC_SERVICE_ARRAY_SIZE] = {0, 0, 0};
  if (UINT32* t = BTM_ReadTrustedMask(p->auth_reply.bd_addr)) memcpy(mask, t, sizeof mask);
  // Only known service ids are translated; any other answer is a refusal.
  if (p->auth_reply.response == BTA_DM_AUTH_NEVER ||
      (p->auth_reply.response == BTA_DM_AUTH_PERM && p->auth_reply.service >= 27) ||
      p->auth_reply.response > BTA_DM_AUTH_NEVER) {
    BTM_DeviceAuthorized(p->auth_reply.bd_addr, BTM_NOT_AUTHORIZED, mask);
    return;
  }
  // A permanent grant adds the service to the trust mask, while a single grant sends the mask
  // unchanged. Service 26 is the highest that gets this far, since 27 and above were refused
  // above.
  if (p->auth_reply.response == BTA_DM_AUTH_PERM) trusted_btm_bit(mask, p->auth_reply.service);
  BTM_DeviceAuthorized(p->auth_reply.bd_addr, BTM_SUCCESS, mask);
}

void bta_dm_confirm(tBTA_DM_MSG* p) {
  // Only the exact value 1 accepts; any other value is a refusal.
  BTM_ConfirmReqReply(p->confirm.accept == 1 ? BTM_SUCCESS : BTM_NOT_AUTHORIZED,
                      p->confirm.bd_addr);
}

void bta_dm_passkey_cancel(tBTA_DM_MSG* p) {
  BTM_PasskeyReqReply(BTM_NOT_AUTHORIZED, p->addr.bd_addr, 0);
}

void bta_dm_loc_oob(tBTA_DM_MSG*) {
  // The data arrives later in bta_dm_sp_cback as BTM_SP_LOC_OOB_EVT.
  BTM_ReadLocalOobData();
}

void bta_dm_ci_io_req_act(tBTA_DM_MSG* p) {
  BTM_IoCapRsp(p->ci_io_req.bd_addr, p->ci_io_req.io_cap, p->ci_io_req.oob_data,
               p->ci_io_req.mitm ? BTM_AUTH_AP_YES : BTM_AUTH_DD_BOND);
}

void bta_dm_ci_rmt_oob_act(tBTA_DM_MSG* p) {
  BTM_RemoteOobDataReply(p->ci_rmt_oob.accept == 1 ? BTM_SUCCESS : BTM_NOT_AUTHORIZED,
                         p->ci_rmt_oob.bd_addr, p->ci_rmt_oob.c, p->ci_rmt_oob.r);
}

// Restores a known device to the stack. In tm, bit n stands for application service n, and each
// set bit is translated to the stack's own numbering. An untrusted device gets an empty mask.
void bta_dm_add_device(tBTA_DM_MSG* p) {
  UINT32 mask[BTM_SEC_SERVICE_ARRAY_SIZE] = {0, 0, 0};
  if (p->add_dev.is_trusted)
    for (UINT8 id = 0; id < 27; id++)
      if (p->add_dev.tm & (1u << id)) trusted_btm_bit(mask, id);
  // An unknown device class or link key is passed as null rather than as a field of zeros, which
  // would look like a real value.
  if (!BTM_SecAddDevice(p->add_dev.bd_addr, p->add_dev.dc_known ? p->add_dev.dc : nullptr, nullptr,
                        nullptr, mask, p->add_dev.link_key_known ? p->add_dev.link_key : nullptr,
                        p->add_dev.key_type, p->add_dev.io_cap)) {
    const UINT8* a = p->add_dev.bd_addr;
    // Prints the six address bytes as 8 plus 4 hex digits: 1, 2, 3, 4, 5, 6 appears as
    // 010203040506.
    APPL_TRACE_ERROR("BTA_DM: Error adding device %08x%04x",
                     (a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3], (a[4] << 8) + a[5]);
  }
  // Clears the key from the message, whether or not the device was added.
  memset(p->add_dev.link_key, 0, sizeof p->add_dev.link_key);
}

void bta_dm_add_ampkey(tBTA_DM_MSG* p) {
  if (!BTM_SecAddAmpKey(p->add_ampkey.bd_addr, p->add_ampkey.key, p->add_ampkey.key_type)) {
    const UINT8* a = p->add_ampkey.bd_addr;
    APPL_TRACE_ERROR("BTA_DM: Error adding AMP Key for device %08x%04x",
                     (a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3], (a[4] << 8) + a[5]);
  }
  memset(p->add_ampkey.key, 0, sizeof p->add_ampkey.key);
}

// ---- Links ----

tBTA_DM_PEER_DEVICE* bta_dm_find_peer_device(const BD_ADDR peer_addr) {
  // Searches the used part of the table. Removing a peer moves later entries down, so the returned
  // pointer must not be kept across a disconnect.
  for (UINT8 i = 0; i < bta_dm_cb.count; i++)
    if (bdcmp(bta_dm_cb.peer_device[i].peer_bdaddr, peer_addr) == 0)
      return &bta_dm_cb.peer_device[i];
  return nullptr;
}

// Copies the stack's event into a message, so that the peer table is changed in bta_dm_acl_change
// and not inside the callback. The address is copied because the event holds just a pointer to it.
void bta_dm_bl_change_cback(tBTM_LINK_EVENT* p_data) {
  auto* p =
      (tBTA_DM_ACL_CHANGE*)bta_dm_alloc_msg(BTA_DM_ACL_CHANGE_EVT, sizeof(tBTA_DM_ACL_CHANGE));
  if (!p) return;
  p->event = p_data->event;
  switch (p_data->event) {
    case BTM_BL_CONN_EVT:
      p->is_new = TRUE;
      bdcpy(p->bd_addr, p_data->conn.p_bda);
      break;
    case BTM_BL_DISCN_EVT:
      bdcpy(p->bd_addr, p_data->discn.p_bda);
      break;
    case BTM_BL_UPDATE_EVT:
      p->busy_level = p_data->update.busy_level;
      break;
    case BTM_BL_ROLE_CHG_EVT:
      p->new_role = p_data->role_chg.new_role;
      p->hci_status = p_data->role_chg.hci_status;
      bdcpy(p->bd_addr, p_data->role_chg.p_bda);
      break;
    default:
      break;
  }
  bta_dm_post(p);
}

// Busy-level and role events are finished in their own branches. Connects and disconnects change
// the peer table, so they go on to the end, where roles and thresholds are worked out again.
void bta_dm_acl_change(tBTA_DM_MSG* p) {
  tBTA_DM_ACL_CHANGE& a = p->acl_change;
  tBTA_DM_SEC sec;
  memset(&sec, 0, sizeof sec);
  if (a.event == BTM_BL_UPDATE_EVT) {
    sec.busy_level = a.busy_level;
    sec_cback(BTA_DM_BUSY_LEVEL_EVT, &sec);
    return;
  }
  if (a.event == BTM_BL_ROLE_CHG_EVT) {
    tBTA_DM_PEER_DEVICE* d = bta_dm_find_peer_device(a.bd_addr);
    if (!d) return;
    APPL_TRACE_DEBUG("bta_dm_acl_change role chg info:x%x new_role:%d dev count:%d", d->info,
                     a.new_role, bta_dm_cb.count);
    if (d->info & BTA_DM_DI_AV_ACTIVE) {
      // An AV link that became slave while other links exist is asked back to master, and further
      // switches on it are then forbidden.
      if (a.new_role == BTM_ROLE_SLAVE && bta_dm_cb.count > 1 && a.hci_status == 0) {
        BTM_SwitchRole(d->peer_bdaddr, BTM_ROLE_MASTER, nullptr);
        write_policy(d, BTM_LINK_POLICY_SWITCH, FALSE);
      } else if (p_bta_dm_cfg->avoid_scatter && a.new_role == BTM_ROLE_MASTER) {
        write_policy(d, BTM_LINK_POLICY_SWITCH, FALSE);
      }
    } else if (switch_av_link_to_master(bta_dm_rs_cback)) {
      // This switch was not asked for by a search, so no search event is left for the callback.
      bta_dm_cb.rs_event = 0;
    }
    bta_sys_notify_role_chg(a.bd_addr, a.new_role, a.hci_status);
    bdcpy(sec.role_chg.bd_addr, a.bd_addr);
    sec.role_chg.new_role = a.new_role;
    sec_cback(BTA_DM_ROLE_CHG_EVT, &sec);
    return;
  }
  if (a.event == BTM_BL_CONN_EVT) {
    tBTA_DM_PEER_DEVICE* d = bta_dm_find_peer_device(a.bd_addr);
    // A peer already in the table keeps its entry. When the table is full, the peer gets no entry,
    // but the application still learns of the link.
    if (!d && bta_dm_cb.count < BTA_DM_NUM_PEER_DEVICE) {
      d = &bta_dm_cb.peer_device[bta_dm_cb.count++];
      memset(d, 0, sizeof *d);
      bdcpy(d->peer_bdaddr, a.bd_addr);
      d->link_policy = bta_dm_cb.cur_policy;
    }
    if (d) {
      d->conn_state = 1;
      d->pref_role = 0;
      d->info = 0;
      const UINT8* lf = BTM_ReadLocalFeatures();
      const UINT8* rf = BTM_ReadRemoteFeatures(a.bd_addr);
      // Sniff subrating needs support at both ends. If either feature list is missing, the flag
      // stays off.
      if (lf && rf && (lf[5] & 0x02) && (rf[5] & 0x02)) d->info |= BTA_DM_DI_USE_SSR;
      APPL_TRACE_WARNING("info:x%x", d->info);
    }
    bdcpy(sec.link_up.bd_addr, a.bd_addr);
    sec_cback(BTA_DM_LINK_UP_EVT, &sec);
  } else if (a.event == BTM_BL_DISCN_EVT) {
    for (UINT8 i = 0; i < bta_dm_cb.count; i++) {
      if (bdcmp(bta_dm_cb.peer_device[i].peer_bdaddr, a.bd_addr) != 0) continue;
      // Closes the gap, because other code walks entries 0 to count - 1. If entry 0 of three goes,
      // 1 and 2 move down, count becomes 2 and slot 2 is cleared.
      for (UINT8 j = i; j + 1 < bta_dm_cb.count; j++)
        bta_dm_cb.peer_device[j] = bta_dm_cb.peer_device[j + 1];
      bta_dm_cb.count--;
      memset(&bta_dm_cb.peer_device[bta_dm_cb.count], 0, sizeof(tBTA_DM_PEER_DEVICE));
      break;
    }
    bta_dm_search_link_down(a.bd_addr);
    // When the last link drops during a shutdown, the 5-second wait is replaced by the 1-second
    // one that leads to power-off.
    if (bta_dm_cb.disabling && BTM_GetNumAclLinks() == 0)
      start_disable_timer(bta_dm_disable_conn_down_timer_cback, 1000);
    bdcpy(sec.link_down.bd_addr, a.bd_addr);
    sec.link_down.status = btm_get_acl_disc_reason_code();
    sec_cback(BTA_DM_LINK_DOWN_EVT, &sec);
  } else {
    return;
  }
  bta_dm_adjust_roles();
  bta_dm_update_as_threshold();
}

void bta_dm_rm_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  tBTA_DM_PEER_DEVICE* d = peer ? bta_dm_find_peer_device(peer) : nullptr;
  if (status == BTA_SYS_CONN_OPEN && d) {
    d->conn_state = 1;
    UINT8 pref = rm_pref(id, app_id);
    // The preference can only rise here, so the most demanding service on the link decides. It
    // returns to 0 when the peer connects again.
    if (pref > d->pref_role) d->pref_role = pref;
  }
  if ((id == BTA_ID_AV || id == 19) &&
      (status == BTA_SYS_CONN_BUSY || status == BTA_SYS_CONN_IDLE)) {
    if (d) {
      // Busy and idle mark whether audio runs on this link. Role handling, thresholds and the
      // search check read the flag.
      if (status == BTA_SYS_CONN_BUSY)
        d->info |= BTA_DM_DI_AV_ACTIVE;
      else
        d->info &= (UINT8)~BTA_DM_DI_AV_ACTIVE;
    }
    // For BTA_ID_AV, app_id carries the number of active streams. Id 19 shares the flag but leaves
    // the count alone.
    if (id == BTA_ID_AV) bta_dm_cb.cur_av_count = app_id;
    APPL_TRACE_WARNING("bta_dm_rm_cback:%d, status:%d", bta_dm_cb.cur_av_count, status);
  }
  bta_dm_adjust_roles();
}

void bta_dm_link_policy(tBTA_DM_MSG* p) {
  tBTA_DM_PEER_DEVICE* d = bta_dm_find_peer_device(p->link_policy.bd_addr);
  if (!d) return;
  APPL_TRACE_DEBUG(" bta_dm_link_policy set:%d, policy:0x%x", p->link_policy.set,
                   p->link_policy.policy_mask);
  write_policy(d, p->link_policy.policy_mask, p->link_policy.set);
}

void bta_dm_policy_cback(tBTA_SYS_CONN_STATUS status, UINT8 id, UINT8 policy, const BD_ADDR peer) {
  APPL_TRACE_DEBUG(" bta_dm_policy_cback cmd:%d, policy:0x%x", status, policy);
  switch (status) {
    case BTA_SYS_PLCY_SET:
    case BTA_SYS_PLCY_CLR:
      // A policy change for one peer needs its table entry; with a null or unknown address it is
      // ignored.
      if (tBTA_DM_PEER_DEVICE* d = peer ? bta_dm_find_peer_device(peer) : nullptr)
        write_policy(d, policy, status == BTA_SYS_PLCY_SET);
      break;
    case BTA_SYS_PLCY_DEF_SET:
      // Each bit marks a service that forbids role switches by default. If services 3 and 5 both
      // forbid them, lifting 3 changes nothing, and the default returns when 5 is lifted too.
      // Peers already in the table keep their own policy.
      bta_dm_cb.role_policy_mask &= ~(1u << id);
      if (bta_dm_cb.role_policy_mask == 0) {
        bta_dm_cb.cur_policy |= BTM_LINK_POLICY_SWITCH;
        BTM_SetDefaultLinkPolicy(bta_dm_cb.cur_policy);
      }
      break;
    case BTA_SYS_PLCY_DEF_CLR:
      bta_dm_cb.role_policy_mask |= 1u << id;
      bta_dm_cb.cur_policy &= (UINT16)~BTM_LINK_POLICY_SWITCH;
      BTM_SetDefaultLinkPolicy(bta_dm_cb.cur_policy);
      break;
    default:
      break;
  }
}

// Role switch asked for by a search: the search waits for it.
BOOLEAN bta_dm_check_av_for_search(void) {
  // TRUE means that a switch has started and bta_dm_rs_cback will follow.
  return switch_av_link_to_master(bta_dm_rs_cback);
}

// Picks one of four threshold sets by what the links carry: 0 for active AV, 1 for SCO, 2 for
// several ACL links, 3 for the rest. The first that applies wins, so AV beside SCO gives 0.
void bta_dm_update_as_threshold(void) {
  UINT8 idx = 3;
  BOOLEAN av = FALSE;
  for (UINT8 i = 0; i < bta_dm_cb.count; i++)
    if (bta_dm_cb.peer_device[i].info & BTA_DM_DI_AV_ACTIVE) av = TRUE;
  if (av)
    idx = 0;
  else if (BTM_GetNumScoLinks())
    idx = 1;
  else if (BTM_GetNumAclLinks() > 1)
    idx = 2;
  APPL_TRACE_DEBUG("bta_dm_update_as_threshold() amp_as_index old:%d, new:%d",
                   bta_dm_cb.amp_as_index, idx);
  // Thresholds are written when the index changes, so a new weight takes effect at the next such
  // change.
  if (idx == bta_dm_cb.amp_as_index) return;
  bta_dm_cb.amp_as_index = idx;
  UINT32 w = bta_dm_cb.amp_as_weight;
  // Entries 4 to 7 and 8 to 11 hold the two thresholds for the four indexes. With index 2 and
  // weight 50, entries 6 and 10 are halved. Multiplying before dividing keeps the precision.
  AMP_SetAsThreshold(w * p_bta_dm_amp_switch_cfg[4 + idx] / 100,
                     w * p_bta_dm_amp_switch_cfg[8 + idx] / 100);
}

// ---- High-speed channel and just works ----

void BTA_DmRegAmpStatusNotif(tBTA_DM_AMP_STATUS_CBACK* p_cback, UINT8 reg, UINT8 event_mask) {
  // Registration runs with GKI disabled, and the lock is released before the trace.
  GKI_disable();
  UINT8 r = AMP_RegisterForStatusNotif((tAMP_STATUS_CBACK*)p_cback, reg, event_mask);
  GKI_enable();
  if (r) APPL_TRACE_WARNING("BTA_DmRegAmpStatusNotif() failed with AMP error: %d", r);
}

void BTA_DmSetASWeight(UINT16 weight) {
  APPL_TRACE_API("BTA_DmSetASWeight weight:%d%% => %d%%", bta_dm_cb.amp_as_weight, weight);
  bta_dm_cb.amp_as_weight = weight;
}

UINT8 BTA_DmNeedAmp(UINT32 size) {
  // The first four entries are size limits for the four link situations, and the mask keeps the
  // index inside them. A size equal to the limit already counts as needing AMP.
  UINT32 th = p_bta_dm_amp_switch_cfg[bta_dm_cb.amp_as_index & 3];
  APPL_TRACE_API("BTA_DmNeedAmp file_size:%d, threshold:%d", size, th);
  return size >= th;
}

// Holds one peer at a time: a second call replaces the first. The address is stored before the
// flag is set, so the override does not start with an old address.
void bta_dm_set_just_works(const BD_ADDR peer) {
  APPL_TRACE_DEBUG("bta_dm_set_just_works()");
  memcpy(bta_dm_cb.just_works_peer, peer, BD_ADDR_LEN);
  bta_dm_cb.just_works_override = TRUE;
}

void bta_dm_reset_just_works(void) {
  APPL_TRACE_DEBUG("bta_dm_reset_just_works()");
  // The address stays behind, but without the flag it has no effect.
  bta_dm_cb.just_works_override = FALSE;
}
