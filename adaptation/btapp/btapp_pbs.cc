// Phonebook server application: runs the server for the framework, puts
// each peer request to it for approval, and answers OBEX challenges with the
// password setting or, when that is empty, with the framework's answer.
#include "btapp_pbs.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_sys_api.h"
#include "btapp_api.h"
#include "gki_api.h"
#include "kst_if_api.h"

tBTUI_PBS_CFG btui_pbs_cfg;
tBTUI_PBS_CB btui_pbs_cb;
// Set by the framework's thread on each control frame, read by the stack task.
std::atomic<int> kst_if_pbs_handle{-1};

namespace {

constexpr char kTag[] = "BTAPP_PBS:";

void send(UINT16 msg_id, const UINT8* p, UINT16 len) {
  if (KST_IF_CtrlSend(kst_if_pbs_handle, KSTIF_SUBSYSTEM_PBS, msg_id, p, len) != 0)
    APPL_TRACE_WARNING("%s send 0x%04x failed", kTag, msg_id);
}

void set_defaults() {
  tBTUI_PBS_CFG& c = btui_pbs_cfg;
  snprintf(c.service_name, sizeof c.service_name, "%s", "Phonebook Access PSE");
  c.sec_mask = 1;
  c.challenge = FALSE;
  snprintf(c.realm, sizeof c.realm, "%s", "guest");
  snprintf(c.userid, sizeof c.userid, "%s", "Guest");
  c.root_path[0] = '\0';
  c.app_id = 18;
}

void btapp_pbs_on_rx_enable() {
  set_defaults();
  tBTUI_PBS_CFG& c = btui_pbs_cfg;
  btui_pbs_cb.server_on = TRUE;
  BTA_PbsEnable(c.sec_mask, c.service_name, c.root_path, c.challenge, (UINT8)strlen(c.realm),
                (const UINT8*)c.realm, btui_pbs_cback, c.app_id);
  APPL_TRACE_EVENT("PBS SERVER enabled with Root Path [%s]", c.root_path);
}

void answer_auth(const char* p_password) {
  btui_pbs_cb.auth_pending = FALSE;
  if (!p_password || !p_password[0]) {
    APPL_TRACE_WARNING("%s no OBEX password: the session is closed", kTag);
    BTA_PbsClose();
    return;
  }
  BTA_PbsAuthRsp(p_password, btui_pbs_cfg.userid);
}

}  // namespace

void btapp_pbs_init(void) {
  btapp_mark_enabled(BTA_ID_PBS, true, "btapp_pbs_init");
  int r = KST_IF_ServerInit();
  APPL_TRACE_DEBUG("%s IFS init result = %d", kTag, r);
  int h = kst_if_pbs_handle;
  r = KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_PBS, nullptr, btapp_pbs_on_rx_ctrl);
  kst_if_pbs_handle = h;
  APPL_TRACE_DEBUG("KST_IF_RegisterSubSystem result = %d kst_if_pbs_handle = %d", r, h);
}

void btapp_pbs_disable(void) {
  btapp_mark_enabled(BTA_ID_PBS, false, "btapp_pbs_disable");
  // A server the framework never started needs no stopping.
  if (btui_pbs_cb.server_on) BTA_PbsDisable();
  btui_pbs_cb.server_on = FALSE;
  btui_pbs_cb.app_state = 0;
}

void btapp_pbs_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
  kst_if_pbs_handle = handle;
  switch (msg_id) {
    case KSTIF_PBS_ENABLE:
      btapp_pbs_on_rx_enable();
      break;
    case KSTIF_PBS_DISABLE:
      APPL_TRACE_DEBUG("%s KSTIF_PBS_DISABLE", kTag);
      btapp_pbs_disable();
      APPL_TRACE_DEBUG("#### Finish btapp_pbs_disable() ####");
      break;
    case KSTIF_PBS_AUTH_RSP: {
      // Only an answer to a question asked is taken.
      if (!btui_pbs_cb.auth_pending) break;
      char pw[BTA_PBS_MAX_AUTH_KEY_SIZE + 1] = {};
      if (p && len)
        memcpy(pw, p, len < BTA_PBS_MAX_AUTH_KEY_SIZE ? len : BTA_PBS_MAX_AUTH_KEY_SIZE);
      answer_auth(pw);
      break;
    }
    case KSTIF_PBS_ACCESS_RSP: {
      if (!p || len < BTAPP_PBS_ACC_PATH + 1) {
        APPL_TRACE_WARNING("%s short access answer (%d bytes)", kTag, len);
        break;
      }
      char path[BTAPP_PBS_ACC_PATH_LEN];
      UINT16 room = (UINT16)(len - BTAPP_PBS_ACC_PATH);
      UINT16 n = (UINT16)strnlen((const char*)p + BTAPP_PBS_ACC_PATH,
                                 room < sizeof path - 1 ? room : sizeof path - 1);
      memcpy(path, p + BTAPP_PBS_ACC_PATH, n);
      path[n] = '\0';
      UINT8 oper = p[BTAPP_PBS_ACC_OPER], access = p[BTAPP_PBS_ACC_ACCESS];
      APPL_TRACE_DEBUG("#### %s op_code = %d access = %d file name %s ####\n", kTag, oper, access,
                       trace_peer_text(path).c_str());
      BTA_PbsAccessRsp(
          oper, access == BTAPP_PBS_ACCESS_ALLOW ? BTA_PBS_ACCESS_ALLOW : BTA_PBS_ACCESS_FORBID,
          path);
      break;
    }
    default:
      APPL_TRACE_DEBUG("%s unknow command %d", kTag, msg_id);
  }
}

void btui_pbs_cback(tBTA_PBS_EVT event, tBTA_PBS* p_data) {
  APPL_TRACE_EVENT("btui_pbs_cback : events %d received ...", event);
  switch (event) {
    case BTA_PBS_ENABLE_EVT:
      APPL_TRACE_EVENT("PBS : Server Enabled...");
      btui_pbs_cb.app_state = 1;
      send(KSTIF_PBS_ENABLE_EVT, nullptr, 0);
      break;
    case BTA_PBS_OPEN_EVT: {
      btui_pbs_cb.app_state = 2;
      btui_pbs_cb.auth_tries = 0;
      send(KSTIF_PBS_OPEN_EVT, nullptr, 0);
      const UINT8* a = p_data->open.bd_addr;
      APPL_TRACE_EVENT("PBS: Connection Opened, peer BD %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1],
                       a[2], a[3], a[4], a[5]);
      break;
    }
    case BTA_PBS_CLOSE_EVT:
      btui_pbs_cb.app_state = 1;
      btui_pbs_cb.auth_tries = 0;
      btui_pbs_cb.auth_pending = FALSE;
      send(KSTIF_PBS_CLOSE_EVT, nullptr, 0);
      APPL_TRACE_EVENT("PBS: Connection Closed...");
      break;
    case BTA_PBS_AUTH_EVT: {
      tBTA_PBS_AUTH& au = p_data->auth;
      if (au.p_userid && au.userid_len)
        APPL_TRACE_EVENT("PBS: Authentication Processed for User ID [%.*s]...", au.userid_len,
                         au.p_userid);
      else
        APPL_TRACE_EVENT("PBS: Authentication Processed without client user id...");
      if (au.userid_required) APPL_TRACE_EVENT("               *** Client Requests User ID ***");
      if (++btui_pbs_cb.auth_tries > BTAPP_PBS_MAX_AUTH_TRIES) {
        APPL_TRACE_WARNING("%s too many OBEX challenges: the session is closed", kTag);
        BTA_PbsClose();
        break;
      }
      if (btui_pbs_cfg.obex_password[0]) {
        answer_auth(btui_pbs_cfg.obex_password);
        break;
      }
      UINT8 blk[BTAPP_PBS_AUTH_EVT_LEN] = {};
      blk[0] = au.userid_required;
      if (au.p_userid && au.userid_len)
        memcpy(blk + 1, au.p_userid, au.userid_len < 31 ? au.userid_len : 31);
      btui_pbs_cb.auth_pending = TRUE;
      send(KSTIF_PBS_AUTH_EVT, blk, sizeof blk);
      break;
    }
    case BTA_PBS_ACCESS_EVT: {
      tBTA_PBS_ACCESS& ac = p_data->access;
      UINT8* blk = (UINT8*)GKI_getbuf(BTAPP_PBS_ACCESS_LEN);
      if (!blk) {
        APPL_TRACE_ERROR("Can not allocate memory for kst_params\n");
        break;
      }
      memset(blk, 0, BTAPP_PBS_ACCESS_LEN);
      blk[BTAPP_PBS_ACC_OPER] = ac.oper;
      const UINT8* a = ac.bd_addr;
      snprintf((char*)blk + BTAPP_PBS_ACC_ADDR, 20, "%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X", a[0],
               a[1], a[2], a[3], a[4], a[5]);
      // A longer name gives its first 31 bytes.
      memcpy(blk + BTAPP_PBS_ACC_NAME, ac.dev_name, strnlen(ac.dev_name, 31));
      if (ac.p_name)
        memcpy(blk + BTAPP_PBS_ACC_PATH, ac.p_name, strnlen(ac.p_name, BTAPP_PBS_ACC_PATH_LEN - 1));
      APPL_TRACE_DEBUG("#### PBS Access %s %s %s %d ####\n",
                       trace_peer_text((char*)blk + BTAPP_PBS_ACC_PATH).c_str(),
                       (char*)blk + BTAPP_PBS_ACC_ADDR,
                       trace_peer_text((char*)blk + BTAPP_PBS_ACC_NAME).c_str(), ac.oper);
      send(KSTIF_PBS_ACCESS_EVT, blk, BTAPP_PBS_ACCESS_LEN);
      GKI_freebuf(blk);
      break;
    }
    case BTA_PBS_OPER_CMPL_EVT: {
      static const char* const ops[] = {"PBS: Pull PB ", "PBS: Set Path ", "PBS: Pull Vcard List ",
                                        "PBS: Pull Vcard Entry "};
      tBTA_PBS_OBJECT& o = p_data->obj;
      const char* what = o.operation >= 1 && o.operation <= 4 ? ops[o.operation - 1] : "PBS: ";
      APPL_TRACE_EVENT("%s%s%.400s", what, o.failed ? "Failed for:" : "Successed for:",
                       trace_peer_text(o.p_name).c_str());
      break;
    }
    default:
      APPL_TRACE_EVENT("PBS: Unknown Event (0x%02x)...", event);
  }
}
