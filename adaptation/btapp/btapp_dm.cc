// The device application: start-up, the security callback that turns
// device-management events into application mail, and the application
// task's handling of that mail into tunnel signals.
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "btapp_api.h"
#include "btapp_dm.h"
#include "btm_api.h"
#include "kst_if_api.h"
#include "l2c_api.h"
#include "plat_log.h"
#include "qre_appl.h"
#include "qre_main_api.h"
#include "qre_stack_call.h"
#include "utl_api.h"

tBTAPP_DM_CB btapp_dm_cb;
tBTAPP_DM_UI btapp_dm_ui;
tBTAPP_DM_TESTMODE_CB btapp_dm_testmode_cb;

namespace {

const BD_ADDR kBdAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const UINT8 amp_marker = 1;

const char* addr_str(const UINT8* a, char* buf) {
  snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return buf;
}

// Takes the bonding completion held for the link of `addr` (caller holds
// the lock); true when the framework still waits for it.
BOOLEAN take_held(const UINT8* addr, tDTUN_DEVICE_SIGNAL* held) {
  if (!btapp_dm_cb.held_completion || bdcmp(btapp_dm_cb.bond_bd_addr, addr) != 0) return FALSE;
  BOOLEAN owed = btapp_dm_cb.bond_waiting;
  if (owed) *held = btapp_dm_cb.held_signal;
  btapp_dm_cb.held_completion = 0;
  btapp_dm_cb.bond_waiting = 0;
  memset(&btapp_dm_cb.held_signal, 0, sizeof btapp_dm_cb.held_signal);
  return owed;
}

void send_held(tDTUN_DEVICE_SIGNAL* held) {
  btapp_dm_send(held->hdr.id, held->params, held->hdr.len);
  memset(held, 0, sizeof *held);
}

// Security events 2..15 as the application task handles them.
void btapp_dm_handle_events(BT_HDR* p_msg) {
  UINT8 evt = (UINT8)(p_msg->layer_specific & 0xFF);
  const UINT8* d = (const UINT8*)(p_msg + 1);
  char a[18];
  APPL_TRACE_EVENT("btapp_dm_handle_events(event %d)", evt);
  switch (evt) {
    case BTA_DM_PIN_REQ_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_PIN_REQ)) return;
      const auto* r = (const tBTA_DM_PIN_REQ*)d;
      char name[BTA_DM_NAME_LEN];
      memcpy(name, r->bd_name, sizeof name);
      name[BTA_DM_NAME_LEN - 1] = 0;
      if (name[0]) btapp_dm_send_rmt_name(r->bd_addr, name);
      UINT8 p[10];
      bdcpy(p, r->bd_addr);
      btapp_dm_put_u32(p + 6, btapp_dm_cod_word(r->dev_class));
      btapp_dm_send(DTUN_SIG_DM_PIN_REQ, p, sizeof p);
      break;
    }
    case BTA_DM_AUTH_CMPL_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_AUTH_CMPL)) return;
      const auto* r = (const tBTA_DM_AUTH_CMPL*)d;
      tDTUN_DEVICE_SIGNAL s;
      memset(&s, 0, sizeof s);
      s.hdr.id = DTUN_SIG_DM_AUTH_COMP;
      s.hdr.len = 25;
      s.params[0] = r->success ? 0 : (r->fail_reason == 11 ? 8 : r->fail_reason);
      if (!r->success && s.params[0] == 0) s.params[0] = 1;
      s.params[1] = r->key_present ? 1 : 0;
      s.params[2] = r->key_type;
      bdcpy(s.params + 3, r->bd_addr);
      if (r->key_present) memcpy(s.params + 9, r->key, 16);
      GKI_disable();
      BOOLEAN send = TRUE;
      if (btapp_dm_cb.bond_waiting && r->success) {
        BOOLEAN up = FALSE;
        for (auto& l : btapp_dm_cb.links)
          if (l.in_use && l.link_up && bdcmp(l.bd_addr, r->bd_addr) == 0) up = TRUE;
        if (up) {
          APPL_TRACE_EVENT("btapp_is_link up for %s link_up = TRUE\n", addr_str(r->bd_addr, a));
          btapp_dm_cb.bond_waiting = 0;
        } else {
          btapp_dm_cb.held_signal = s;
          btapp_dm_cb.held_completion = 1;
          APPL_TRACE_EVENT("AUTH EVT: link not up so let link_up evt send AUTH EVT");
          send = FALSE;
        }
      } else {
        btapp_dm_cb.bond_waiting = 0;
        APPL_TRACE_EVENT("BTA_DM_AUTH_CMPL_EVT: sending auth event to DTUN");
      }
      GKI_enable();
      if (send) btapp_dm_send(s.hdr.id, s.params, s.hdr.len);
      memset(&s, 0, sizeof s);
      // The mail's copy of the key goes with the mail.
      memset((UINT8*)r->key, 0, sizeof r->key);
      break;
    }
    case BTA_DM_AUTHORIZE_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_AUTHORIZE)) return;
      const auto* r = (const tBTA_DM_AUTHORIZE*)d;
      APPL_TRACE_EVENT("btapp_dm_handle_events(BTA_DM_AUTHORIZE_EVT): service %d", r->service);
      UINT8 p[259];
      memset(p, 0, sizeof p);
      bdcpy(p, r->bd_addr);
      memcpy(p + 6, r->bd_name, BTA_DM_NAME_LEN - 1);
      p[254] = r->service;
      btapp_dm_put_u32(p + 255, btapp_dm_cod_word(r->dev_class));
      btapp_dm_send(DTUN_SIG_DM_AUTHORIZE_REQ, p, sizeof p);
      break;
    }
    case BTA_DM_LINK_UP_EVT: {
      if (p_msg->len < BD_ADDR_LEN) return;
      tDTUN_DEVICE_SIGNAL held;
      BOOLEAN for_sdp = FALSE;
      GKI_disable();
      BOOLEAN owed = take_held(d, &held);
      BOOLEAN saved = FALSE;
      for (auto& l : btapp_dm_cb.links) {
        if (l.in_use) continue;
        bdcpy(l.bd_addr, d);
        l.link_up = 1;
        l.in_use = 1;
        saved = TRUE;
        break;
      }
      if (saved)
        APPL_TRACE_EVENT("link up saved for %s link_up = TRUE\n", addr_str(d, a));
      else
        APPL_TRACE_EVENT("link up record could not be added for %s\n", addr_str(d, a));
      for_sdp = btapp_dm_discovery_in_progress == BTAPP_DISC_SERVICES &&
                bdcmp(btapp_dm_cb.disc_bd_addr, d) == 0;
      GKI_enable();
      if (owed) send_held(&held);
      if (for_sdp) {
        APPL_TRACE_EVENT("btapp_dm_handle_events(BTA_DM_LINK_UP_EVT):bdaddr %s for SDP\n",
                         addr_str(d, a));
      } else {
        btapp_dm_send(DTUN_SIG_DM_LINK_UP, d, BD_ADDR_LEN);
        APPL_TRACE_EVENT("BTA_DM_LINK_UP_EVT::bdaddr %s\n", addr_str(d, a));
      }
      break;
    }
    case BTA_DM_LINK_DOWN_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_LINK_DOWN)) return;
      const auto* r = (const tBTA_DM_LINK_DOWN*)d;
      BOOLEAN removed = FALSE;
      tDTUN_DEVICE_SIGNAL held;
      GKI_disable();
      for (auto& l : btapp_dm_cb.links) {
        if (!l.in_use || bdcmp(l.bd_addr, r->bd_addr) != 0) continue;
        memset(&l, 0, sizeof l);
        removed = TRUE;
        break;
      }
      // A bonding whose key came before its link was up, and whose link
      // went down before that (a controller reset), ends here.
      BOOLEAN owed = take_held(r->bd_addr, &held);
      GKI_enable();
      if (owed) send_held(&held);
      if (removed)
        APPL_TRACE_EVENT("link up removed for %s link_up = FALSE\n", addr_str(r->bd_addr, a));
      else
        APPL_TRACE_EVENT("link up record could not be removed for %s\n", addr_str(r->bd_addr, a));
      APPL_TRACE_WARNING("BTA_DM_LINK_DOWN_EVT::bdaddr %s reason x%02x\n", addr_str(r->bd_addr, a),
                         r->status);
      btapp_dm_free_di_buf();
      UINT8 p[7];
      bdcpy(p, r->bd_addr);
      p[6] = r->status;
      btapp_dm_send(DTUN_SIG_DM_LINK_DOWN, p, sizeof p);
      break;
    }
    case BTA_DM_BUSY_LEVEL_EVT:
      break;
    case BTA_DM_SP_CFM_REQ_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_SP_CFM_REQ)) return;
      const auto* r = (const tBTA_DM_SP_CFM_REQ*)d;
      char name[BTA_DM_NAME_LEN];
      memcpy(name, r->bd_name, sizeof name);
      name[BTA_DM_NAME_LEN - 1] = 0;
      APPL_TRACE_EVENT("%s: Received BTA_DM_SP_CFM_REQ_EVT\n", "btapp_dm_handle_events");
      btapp_dm_send_rmt_name(r->bd_addr, name);
      btapp_dm_ssp_cfm_req();
      break;
    }
    case BTAPP_DM_AMP_STATUS_EVT: {
      if (p_msg->len < 4) return;
      UINT16 status = (UINT16)(d[0] | d[1] << 8), state = (UINT16)(d[2] | d[3] << 8);
      if (status) {
        APPL_TRACE_WARNING("btapp_dm_handle_events(BTAPP_DM_AMP_STATUS_EVT::event %d) NOT handled",
                           status);
        return;
      }
      APPL_TRACE_EVENT("btapp_dm_handle_events(BTA_DM_AMP_PHY_LINK_STATUS_EVT:state: %d)", state);
      if (BTAPP_BtNiceChange(1, state == 1 ? 2 : 1) < 0)
        APPL_TRACE_WARNING(
            "btapp_dm_handle_events(BTAPP_DM_AMP_STATUS_EVT)::BTAPP_BtNiceChange() failed");
      break;
    }
    default:
      APPL_TRACE_WARNING("btui_security_cback(event: %d) unhandled event!", evt);
      break;
  }
}

}  // namespace

// ---- Helpers ----

void btapp_dm_send_rmt_name(const BD_ADDR bd_addr, const char* name) {
  UINT8 p[6 + BTA_DM_NAME_LEN];
  memset(p, 0, sizeof p);
  bdcpy(p, bd_addr);
  strncpy((char*)p + 6, name, BTA_DM_NAME_LEN - 1);
  btapp_dm_send(DTUN_SIG_DM_RMT_NAME, p, sizeof p);
}

void btapp_dm_send(UINT16 id, const void* p_params, UINT16 len) {
  tDTUN_DEVICE_SIGNAL s;
  s.hdr.id = id;
  s.hdr.len = len;
  if (len) memcpy(s.params, p_params, len);
  dtun_server_send_signal(&s);
  // Signals may carry link keys; nothing of them stays on the stack.
  if (id == DTUN_SIG_DM_AUTH_COMP) memset(&s, 0, sizeof(s.hdr) + len);
}

UINT32 btapp_dm_cod_word(const UINT8* dc) {
  return (UINT32)dc[0] << 16 | (UINT32)dc[1] << 8 | dc[2];
}

void btapp_dm_put_u16(UINT8* p, UINT16 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

void btapp_dm_put_u32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}

UINT32 btapp_dm_get_u32(const UINT8* p) {
  return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

namespace {
struct tSTACK_METHOD {
  tDTUN_METHOD fn;
  tDTUN_DEVICE_METHOD m;
};
void run_method(void* p) {
  auto* s = (tSTACK_METHOD*)p;
  s->fn(&s->m);
}
}  // namespace

void btapp_dm_on_stack(tDTUN_METHOD fn, const tDTUN_DEVICE_METHOD* p_msg,
                       tBTAPP_DM_DROPPED* dropped) {
  static_assert(sizeof(tSTACK_METHOD) < GKI_MAX_BUF_SIZE - 64, "a call fits one buffer");
  tSTACK_METHOD s;
  s.fn = fn;
  // The whole buffer: the method may read past a short call's parameters.
  memcpy(&s.m, p_msg, sizeof s.m);
  if (qre_stack_post(run_method, &s, sizeof s)) return;
  APPL_TRACE_ERROR("btapp_dm_on_stack: method %d dropped", p_msg->hdr.id);
  // The framework would wait for this answer forever.
  if (dropped) dropped(p_msg);
}

void btapp_dm_mail(UINT16 event, UINT16 ls, const void* p_data, UINT16 len) {
  auto* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len));
  if (!p) return;
  p->event = event;
  p->len = len;
  p->offset = 0;
  p->layer_specific = ls;
  if (len) memcpy(p + 1, p_data, len);
  GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

// ---- Start-up ----

void btapp_startup(void) {
  btui_init_device_db();
  btui_platform_startup(nullptr);
  btapp_dm_devlist_load();
  btapp_dm_dtun_start();
  int r = KST_IF_ServerInit();
  // Without its control socket the framework can never reach the daemon.
  if (r != 0 && r != KSTIF_SERVER_STARTED_ALREADY) {
    APPL_TRACE_ERROR("btapp_startup: framework socket server failed to start (%d)", r);
    exit(1);
  }
  GKI_disable();
  btapp_dm_disc_reset();
  memset(btui_cb.loc_oob_c, 0, sizeof btui_cb.loc_oob_c);
  memset(btui_cb.loc_oob_r, 0, sizeof btui_cb.loc_oob_r);
  memset(btapp_dm_ui.oob_bd_addr, 0, BD_ADDR_LEN);
  GKI_enable();
}

void btapp_dm_init(void) {
  GKI_disable();
  memset(&btapp_dm_cb, 0, sizeof btapp_dm_cb);
  memset(&btapp_dm_testmode_cb, 0, sizeof btapp_dm_testmode_cb);
  btapp_dm_cb.pairable = 1;
  btapp_dm_cb.connect_only_paired = 0;
  btapp_dm_ui.p_di_db = nullptr;
  GKI_enable();
  btapp_dm_cmd_init();
}

void btapp_dm_enable_bt(void) {
  GKI_disable();
  memset(btapp_dm_cb.links, 0, sizeof btapp_dm_cb.links);
  GKI_enable();
  BTA_EnableBluetooth(btui_security_cback);
}

namespace {
void drop_links_when_idle(void*) {
  L2CA_SetIdleTimeoutByBdAddr(kBdAny, 0);
}
}  // namespace

void btapp_dm_disable_bt(void) {
  // L2CAP's links are the stack task's; the disable that follows queues
  // behind this on the same mailbox.
  if (!qre_stack_post(drop_links_when_idle, nullptr, 0))
    APPL_TRACE_ERROR("btapp_dm_disable_bt: links keep their idle timeout");
  BTA_DisableBluetooth();
}

void btapp_dm_ssp_cfm_req(void) {
  UINT8 p[20];
  GKI_disable();
  BOOLEAN pending = btapp_dm_cb.cfm_pending;
  if (pending) {
    bdcpy(p, btapp_dm_cb.cfm_bd_addr);
    btapp_dm_put_u32(p + 6, btapp_dm_cb.cfm_class);
    btapp_dm_put_u32(p + 10, btapp_dm_cb.cfm_value);
    btapp_dm_put_u32(p + 14, btapp_dm_cb.cfm_just_works ? 1 : 0);
    p[18] = btapp_dm_cb.loc_auth_req;
    p[19] = btapp_dm_cb.rmt_auth_req;
    btapp_dm_cb.cfm_pending = 0;
  }
  GKI_enable();
  APPL_TRACE_DEBUG("%s: #### Sending ssp_cfm_req DTUN signal ####", "btapp_dm_ssp_cfm_req");
  if (!pending) return;
  APPL_TRACE_DEBUG("%s: loc_auth_req: %d rmt_auth_req: %d", "btapp_dm_ssp_cfm_req", p[18], p[19]);
  btapp_dm_send(DTUN_SIG_DM_SSP_CFM_REQ, p, sizeof p);
}

void btapp_dm_amp_state_changed(UINT32 app_id, const BD_ADDR bd_addr, UINT32 state) {
  UINT8 p[18];
  memset(p, 0, sizeof p);
  bdcpy(p, bd_addr);
  btapp_dm_put_u32(p + 6, app_id);
  btapp_dm_put_u32(p + 10, state);
  btapp_dm_send(DTUN_SIG_DM_AMP_STATE_CHANGED, p, sizeof p);
}

// ---- Security callback (stack task) ----

void btui_security_cback(UINT8 event, void* p_data) {
  APPL_TRACE_DEBUG("btui_security_cback( event %d)", event);
  auto* d = (tBTA_DM_SEC*)p_data;
  char a[18];
  switch (event) {
    case BTA_DM_ENABLE_EVT:
      qre_start_lpm_amp(1, &amp_marker);
      GKI_disable();
      bdcpy(btapp_dm_ui.local_bd_addr, d->enable.bd_addr);
      btui_device_db.bt_enabled = TRUE;
      GKI_enable();
      btui_store_bt_enable_setting(TRUE);
      APPL_TRACE_EVENT("local bdaddr %s", addr_str(d->enable.bd_addr, a));
      qre_appl_cb.stack_dm_enabled = 1;
      GKI_send_event(APPL_TASK, APPL_EVT_4);
      BTA_DmSetDeviceName(btui_device_db.local_device_name);
      btui_add_devices();
      btapp_dm_ui.sp_auth_req = 4;
      APPL_TRACE_DEBUG("btapp_dm_enable_bt set btui_cfg.sp_auth_req = BTA_AUTH_SPGB_NO");
      btapp_conf_set_local_did();
      break;
    case BTA_DM_DISABLE_EVT:
      qre_appl_cb.stack_dm_enabled = 0;
      btui_device_db.bt_enabled = FALSE;
      btui_store_bt_enable_setting(FALSE);
      qre_main_bta_disabled();
      break;
    case BTA_DM_PIN_REQ_EVT:
      btapp_dm_mail(BTAPP_DM_SEC_MAIL_EVT, event, d, sizeof(tBTA_DM_PIN_REQ));
      break;
    case BTA_DM_AUTH_CMPL_EVT: {
      tBTA_DM_AUTH_CMPL* r = &d->auth_cmpl;
      BTM_SetPairableMode(btapp_dm_cb.pairable, btapp_dm_cb.connect_only_paired);
      GKI_disable();
      if (!r->success && btapp_dm_cb.cfm_pending &&
          bdcmp(btapp_dm_cb.cfm_bd_addr, r->bd_addr) == 0) {
        APPL_TRACE_ERROR(
            "Auth failure during pending ssp user confirm req. Cancelling ssp cfm req.");
        btapp_dm_cb.cfm_pending = 0;
      }
      BOOLEAN dd_bits = FALSE;
      if (bdcmp(btapp_dm_ui.dd_bd_addr, r->bd_addr) == 0) {
        dd_bits = btapp_dm_ui.dd_auth_req != 0;
        btapp_dm_ui.dd_bonding = 0;
        btapp_dm_ui.dd_auth_req = 0;
      }
      if (r->key_present) {
        tBTUI_DEVICE_RECORD* rec = btui_get_device_record(r->bd_addr);
        // A bonding the framework started is kept too.
        if (!rec && (dd_bits || (btapp_dm_cb.bond_waiting &&
                                 bdcmp(btapp_dm_cb.bond_bd_addr, r->bd_addr) == 0))) {
          APPL_TRACE_EVENT("allocating a device record for the newly bonded device!");
          rec = btui_alloc_device_record(r->bd_addr);
          if (rec) rec->is_trusted = FALSE;
        }
        if (rec) {
          memcpy(rec->link_key, r->key, 16);
          rec->link_key_present = TRUE;
          rec->key_type = r->key_type;
          if (r->bd_name[0] && !rec->name[0])
            snprintf(rec->name, sizeof rec->name, "%.*s", BTUI_LOCAL_NAME_LENGTH, r->bd_name);
          btui_store_device(rec);
        }
      }
      GKI_enable();
      if (r->key_present) btapp_dm_devlist_save();
      btapp_dm_mail(BTAPP_DM_SEC_MAIL_EVT, event, d, sizeof(tBTA_DM_AUTH_CMPL));
      break;
    }
    case BTA_DM_AUTHORIZE_EVT:
      APPL_TRACE_DEBUG("btui_security_cback(AUTHORIZE): service %d", d->authorize.service);
      btapp_dm_mail(BTAPP_DM_SEC_MAIL_EVT, event, d, sizeof(tBTA_DM_AUTHORIZE));
      break;
    case BTA_DM_LINK_UP_EVT:
      GKI_disable();
      if (btapp_dm_discovery_in_progress == BTAPP_DISC_SEARCH) {
        btapp_dm_pending.code = 0;
        GKI_enable();
        BTA_DmSearchCancel();
      } else {
        GKI_enable();
      }
      if (qre_main_slave_exception(d->link_up.bd_addr)) {
        APPL_TRACE_ERROR(
            "#####  DM_LINK_UP_EVT: Disabling role switch in the link policy for this BT "
            "family.\n");
        BTA_DmLinkPolicy(d->link_up.bd_addr, BTM_LINK_POLICY_SWITCH, 0);
      }
      btapp_dm_mail(BTAPP_DM_SEC_MAIL_EVT, event, d, BD_ADDR_LEN);
      break;
    case BTA_DM_LINK_DOWN_EVT:
      btapp_dm_check_remove_bonding_pending(d->link_down.bd_addr);
      L2CA_SetIdleTimeoutByBdAddr(d->link_down.bd_addr, 4);
      GKI_disable();
      if (bdcmp(btapp_dm_ui.dd_bd_addr, d->link_down.bd_addr) == 0) {
        btapp_dm_ui.dd_bonding = 0;
        btapp_dm_ui.dd_auth_req = 0;
      }
      GKI_enable();
      btapp_dm_mail(BTAPP_DM_SEC_MAIL_EVT, event, d, sizeof(tBTA_DM_LINK_DOWN));
      break;
    case BTA_DM_SIG_STRENGTH_EVT:
      if (d->sig_strength.mask & 1) APPL_TRACE_EVENT("rssi value %d", d->sig_strength.rssi_value);
      if (d->sig_strength.mask & 2)
        APPL_TRACE_EVENT("link quality value %d", d->sig_strength.link_quality_value);
      break;
    case BTA_DM_BUSY_LEVEL_EVT:
    case BTA_DM_BOND_CANCEL_CMPL_EVT:
    case BTA_DM_SP_KEYPRESS_EVT:
      break;
    case BTA_DM_SP_CFM_REQ_EVT: {
      tBTA_DM_SP_CFM_REQ* r = &d->cfm_req;
      GKI_disable();
      btapp_dm_cb.cfm_pending = 1;
      bdcpy(btapp_dm_cb.cfm_bd_addr, r->bd_addr);
      btapp_dm_cb.cfm_value = r->num_val;
      btapp_dm_cb.cfm_just_works = r->just_works;
      btapp_dm_cb.loc_auth_req = r->loc_auth_req;
      btapp_dm_cb.rmt_auth_req = r->rmt_auth_req;
      btapp_dm_cb.cfm_class = btapp_dm_cod_word(r->dev_class);
      GKI_enable();
      APPL_TRACE_DEBUG("btui_security_cback loc_auth_req 0x%x rmt_auth_req 0x%x", r->loc_auth_req,
                       r->rmt_auth_req);
      APPL_TRACE_DEBUG("############ Just works val is %d", r->just_works);
      btapp_dm_mail(BTAPP_DM_SEC_MAIL_EVT, event, d, sizeof(tBTA_DM_SP_CFM_REQ));
      break;
    }
    case BTA_DM_SP_KEY_NOTIF_EVT: {
      UINT8 p[14];
      bdcpy(p, d->cfm_req.bd_addr);
      btapp_dm_put_u32(p + 6, btapp_dm_cod_word(d->cfm_req.dev_class));
      btapp_dm_put_u32(p + 10, d->cfm_req.num_val);
      APPL_TRACE_DEBUG("%s: #### Sending ssp_key_notif DTUN signal ####", "btui_security_cback");
      btapp_dm_send(DTUN_SIG_DM_SSP_KEY_NOTIF, p, sizeof p);
      break;
    }
    case BTA_DM_SP_RMT_OOB_EVT:
      APPL_TRACE_EVENT("**** receive : BTA_DM_SP_RMT_OOB_EVT");
      break;
    default:
      APPL_TRACE_WARNING("btui_security_cback(event: %d) unhandled event!", event);
      break;
  }
}

// ---- Application mail (application task) ----

UINT8 BTAPP_DmHandleEvents(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("BTAPP_DmHandleEvents(mbox event: x%x, cback event: x%x)", p_msg->event,
                   p_msg->layer_specific);
  if (p_msg->event == BTAPP_DM_SEC_MAIL_EVT) {
    btapp_dm_handle_events(p_msg);
  } else if (p_msg->event == BTAPP_DM_SEARCH_MAIL_EVT) {
    UINT8 hi = (UINT8)(p_msg->layer_specific >> 8);
    if (hi == 0)
      btapp_dm_search_handle_events(p_msg);
    else if (hi == 0x01)
      btapp_dm_discover_handle_events(p_msg);
    else
      APPL_TRACE_WARNING("BTAPP_DmHandleEvents( unknown callback() idx: x%x",
                         p_msg->layer_specific);
  } else {
    APPL_TRACE_WARNING("BTAPP_DmHandleEvents( unknown event: x%x", p_msg->event);
  }
  return 1;
}
