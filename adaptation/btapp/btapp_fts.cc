// File transfer server application: turns the framework's FTPS control
// messages into module calls and the module's events into FTPS messages;
// decides the root folder and answers authentication itself.
#include "btapp_fts.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "btapp_api.h"
#include "gki_api.h"
#include "kst_if_api.h"
#include "plat_log.h"
#include "plat_properties.h"

tBTUI_FTS_CB btui_fts_cb;

namespace {

constexpr char kServiceName[] = "OBEX File Transfer";
constexpr UINT8 kSecMask = 0x37;
constexpr char kRootProperty[] = "service.vltn.bt.FTS_ROOT_FOLDER";
constexpr char kDefaultRoot[] = "/mnt/sdcard";
constexpr char kTag[] = "BTAPP_FTPS";
constexpr UINT32 kProgressTicks = 100;  // 1000 ms in 10 ms ticks

// Set by the framework's thread on each control frame, read by the stack task.
std::atomic<int> kst_if_fts_handle{KSTIF_SUBSYSTEM_FTPS};

// The settings of the file transfer server.
struct {
  char service_name[BTA_FTS_SERVICE_NAME_LEN + 1];
  UINT8 sec_mask;
  BOOLEAN auth_enabled;
  UINT8 realm[BTA_FTS_REALM_LEN];
  UINT8 realm_len;
  char password[BTA_FTS_PASSWORD_LEN + 1];
} fts_cfg;

void send(UINT16 id, const UINT8* p, UINT16 len) {
  KST_IF_CtrlSend(kst_if_fts_handle, KSTIF_SUBSYSTEM_FTPS, id, p, len);
}

void on_rx_enable() {
  strncpy(fts_cfg.service_name, kServiceName, BTA_FTS_SERVICE_NAME_LEN);
  fts_cfg.sec_mask = kSecMask;
  memset(&btui_fts_cb, 0, sizeof btui_fts_cb);
  char root[261];
  char prop[PROPERTY_VALUE_MAX];
  memset(root, 0, sizeof root);
  if (property_get(kRootProperty, prop, "") > 0)
    strncpy(root, prop, sizeof root - 1);
  else
    strncpy(root, kDefaultRoot, sizeof root - 1);
  BOOLEAN is_dir = FALSE;
  if (bta_fs_co_access(root, BTA_FS_ACC_EXIST, &is_dir, BTAPP_FTS_APP_ID) != BTA_FS_CO_OK)
    APPL_TRACE_WARNING("FTP SERVER cannot open Root Path [%s]", root);
  BTA_FtsEnable(fts_cfg.sec_mask, fts_cfg.service_name, root, fts_cfg.auth_enabled,
                fts_cfg.realm_len, fts_cfg.realm, btui_fts_cback, BTAPP_FTS_APP_ID);
  APPL_TRACE_EVENT("FTP SERVER enabled with Root Path [%s]", root);
}

void send_cmpl(UINT16 id, const tBTA_FTS_OBJECT& o) {
  UINT8 p[BTAPP_FTS_CMPL_LEN];
  memset(p, 0, sizeof p);
  if (o.p_name) strncpy((char*)p, o.p_name, 549);
  p[550] = o.status;
  send(id, p, sizeof p);
}

}  // namespace

void btapp_fts_init(void) {
  int r = KST_IF_ServerInit();
  APPL_TRACE_DEBUG("%s IFS init result = %d", __func__, r);
  int h = kst_if_fts_handle;
  r = KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_FTPS, nullptr, btapp_fts_on_rx_ctrl);
  kst_if_fts_handle = h;
  APPL_TRACE_DEBUG("KST_IF_RegisterSubSystem result = %d kst_if_fts_handle = %d", r, h);
}

void btapp_fts_disable(void) {
  BTA_FtsDisable();
}

UINT8 BTAPP_FtsHandleEvents(BT_HDR* p_msg) {
  APPL_TRACE_API("BTAPP_FtsHandleEvents( Event %d )", p_msg->event);
  APPL_TRACE_WARNING("BTAPP_FtsHandleEvents( unhandled event %d (0x%x) )", p_msg->event,
                     p_msg->event);
  return 1;
}

void btapp_fts_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p_params, UINT16 len) {
  kst_if_fts_handle = handle;
  switch (msg_id) {
    case KSTIF_FTPS_ENABLE:
      on_rx_enable();
      break;
    case KSTIF_FTPS_DISABLE:
      BTA_FtsDisable();
      break;
    case KSTIF_FTPS_CLOSE:
      BTA_FtsClose();
      break;
    case KSTIF_FTPS_AUTH_RSP:
      break;
    case KSTIF_FTPS_ACCESS_RSP: {
      if (len < 2) return;
      UINT8 oper = p_params[0], access = p_params[1];
      // The name is optional; only a terminated one inside the frame counts,
      // whole: the module refuses one too long for its path.
      std::string name;
      if (len > BTAPP_FTS_NAME_OFFSET) {
        size_t n = strnlen((const char*)p_params + BTAPP_FTS_NAME_OFFSET,
                           (size_t)len - BTAPP_FTS_NAME_OFFSET);
        if (n < (size_t)len - BTAPP_FTS_NAME_OFFSET)
          name.assign((const char*)p_params + BTAPP_FTS_NAME_OFFSET, n);
      }
      APPL_TRACE_EVENT("#### %s op_code = %d access = %d file name %s ####\n", __func__, oper,
                       access, trace_peer_text(name).c_str());
      if (oper == BTA_FT_OPER_GET_LIST) {
        bta_fs_ci_direntry(access == 1 ? BTA_FS_CO_OK : BTA_FS_CO_EODIR, BTA_FS_CI_DIRENTRY_FTS);
        break;
      }
      // The framework forbids with 0; any other value it sends allows.
      BTA_FtsAccessRsp(oper, access == 0 ? BTA_FT_ACCESS_FORBID : BTA_FT_ACCESS_ALLOW,
                       name.empty() ? nullptr : name.c_str());
      break;
    }
    default:
      APPL_TRACE_DEBUG("%s unknow command %d", __func__, msg_id);
      break;
  }
}

void btui_fts_cback(tBTA_FTS_EVT event, tBTA_FTS* p_data) {
  switch (event) {
    case BTA_FTS_ENABLE_EVT:
      APPL_TRACE_EVENT("File Transfer: Server Enabled...");
      send(KSTIF_FTPS_ENABLE_EVT, nullptr, 0);
      break;
    case BTA_FTS_OPEN_EVT: {
      const UINT8* a = p_data->bd_addr;
      __android_log_print(ANDROID_LOG_INFO, kTag, "%s: BTA_FTS_OPEN_EVT, bd_addr = [%02x%02x%02x%02x%02x%02x]",
                          __func__, a[0], a[1], a[2], a[3], a[4], a[5]);
      send(KSTIF_FTPS_OPEN_EVT, a, BD_ADDR_LEN);
      break;
    }
    case BTA_FTS_CLOSE_EVT:
      APPL_TRACE_EVENT("File Transfer: Connection Closed...");
      send(KSTIF_FTPS_CLOSE_EVT, nullptr, 0);
      break;
    case BTA_FTS_AUTH_EVT: {
      const tBTA_FTS_AUTH& a = p_data->auth;
      if (a.p_userid && a.userid_len) {
        char uid[BTA_FTS_USERID_LEN + 1];
        size_t n = a.userid_len < BTA_FTS_USERID_LEN ? a.userid_len : BTA_FTS_USERID_LEN;
        memcpy(uid, a.p_userid, n);
        uid[n] = '\0';
        APPL_TRACE_EVENT("File Transfer: Authentication Processed for User ID [%s]...",
                         trace_peer_text(uid).c_str());
      } else {
        APPL_TRACE_EVENT("File Transfer: Authentication Processed without client user id...");
      }
      if (a.userid_required) APPL_TRACE_EVENT("               *** Client Requests User ID ***");
      BTA_FtsAuthRsp(fts_cfg.password, "Guest");
      break;
    }
    case BTA_FTS_ACCESS_EVT: {
      const tBTA_FTS_ACCESS& a = p_data->access;
      const char* path = a.p_name ? a.p_name : "";
      __android_log_print(
          ANDROID_LOG_INFO, kTag,
          "%s: BTA_FTS_ACCESS_EVT, File [%s], Size [%d], Device [%s][%02x%02x%02x%02x%02x%02x]",
          __func__, trace_peer_text(path).c_str(), (int)a.size, trace_peer_text(a.dev_name).c_str(),
          a.bd_addr[0], a.bd_addr[1], a.bd_addr[2], a.bd_addr[3], a.bd_addr[4], a.bd_addr[5]);
      btui_fts_cb.total = 0;
      btui_fts_cb.ref_tick = GKI_get_tick_count();
      btui_fts_cb.ref_total = 0;
      size_t plen = strlen(path);
      size_t total = plen + BTAPP_FTS_NAME_OFFSET + 1;
      UINT8* p = (UINT8*)GKI_getbuf((UINT16)total);
      if (!p) {
        APPL_TRACE_ERROR("Can not allocate memory for p_kst_if_params\n");
        break;
      }
      memset(p, 0, total);
      p[0] = a.oper;
      UINT32 size = a.size;
      for (int k = 0; k < 4; k++) p[2 + k] = (UINT8)(size >> (8 * k));
      memcpy(p + 6, a.bd_addr, BD_ADDR_LEN);
      memcpy(p + 12, a.dev_name, strnlen(a.dev_name, 32));  // fixed field, zero-padded
      memcpy(p + BTAPP_FTS_NAME_OFFSET, path, plen);
      send(KSTIF_FTPS_ACCESS_EVT, p, (UINT16)total);
      GKI_freebuf(p);
      break;
    }
    case BTA_FTS_PROGRESS_EVT: {
      const tBTA_FTS_PROGRESS& pr = p_data->prog;
      btui_fts_cb.total += pr.bytes;
      if (pr.file_size == 0xFFFFFFFF)
        APPL_TRACE_DEBUG("File Transfer Server PROGRESS (%d bytes total)...", btui_fts_cb.total);
      else
        APPL_TRACE_DEBUG("File Transfer Server PROGRESS (%d of %d total)...", btui_fts_cb.total,
                         pr.file_size);
      UINT32 now = GKI_get_tick_count();
      UINT32 elapsed = now - btui_fts_cb.ref_tick;  // wraps cleanly
      if (elapsed <= kProgressTicks) break;
      UINT8 p[8];
      for (int k = 0; k < 4; k++) {
        p[k] = (UINT8)(pr.file_size >> (8 * k));
        p[4 + k] = (UINT8)(btui_fts_cb.total >> (8 * k));
      }
      send(KSTIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT, p, sizeof p);
      UINT32 ms = elapsed * 10;
      APPL_TRACE_DEBUG("btui_fts_cback(BTA_FTS_PROGRESS_EVT), %d KB/s, time_ms_elapsed: %d",
                       (int)((btui_fts_cb.total - btui_fts_cb.ref_total) / ms), (int)ms);
      btui_fts_cb.ref_tick = now;
      btui_fts_cb.ref_total = btui_fts_cb.total;
      break;
    }
    case BTA_FTS_PUT_CMPL_EVT:
      APPL_TRACE_EVENT("File Transfer: Put File Complete, status %d, [%s]", p_data->obj.status,
                       trace_peer_text(p_data->obj.p_name).c_str());
      send_cmpl(KSTIF_FTPS_OPER_PUT_CMPL_EVT, p_data->obj);
      break;
    case BTA_FTS_GET_CMPL_EVT:
      APPL_TRACE_EVENT("File Transfer: Get File Complete, status %d, [%s]", p_data->obj.status,
                       trace_peer_text(p_data->obj.p_name).c_str());
      send_cmpl(KSTIF_FTPS_OPER_GET_CMPL_EVT, p_data->obj);
      break;
    case BTA_FTS_DEL_CMPL_EVT:
      APPL_TRACE_EVENT("File Transfer: Delete Complete, status %d, [%s]", p_data->obj.status,
                       trace_peer_text(p_data->obj.p_name).c_str());
      send_cmpl(KSTIF_FTPS_OPER_DEL_CMPL_EVT, p_data->obj);
      break;
    case BTA_FTS_DISABLE_EVT:
      APPL_TRACE_EVENT("File Transfer: Server Disabled...");
      send(KSTIF_FTPS_DISABLE_EVT, nullptr, 0);
      break;
    case BTA_FTS_CHANNEL_MOVED_EVT:
    case BTA_FTS_LINK_EVT:
      break;
    default:
      APPL_TRACE_EVENT("File Transfer: Unknown Event (0x%02x)...", event);
      break;
  }
}
