// The object-share application: sessions asked for by the framework over
// subsystem 21, with their progress reported back on it.
#include "btapp_busapp.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_dm_api.h"
#include "btapp_api.h"
#include "btapp_dm.h"
#include "btapp_op.h"
#include "kst_if_api.h"
#include "plat_log.h"

// Set by the framework's thread on each control frame, read by the stack task.
std::atomic<int> kst_if_vornu_handle{-1};

namespace {

// "BT Vornu" as UTF-16LE.
const UINT8 kAppData[] = {'B', 0, 'T', 0, ' ', 0, 'V', 0, 'o', 0, 'r', 0, 'n', 0, 'u', 0};

void send(UINT16 msg_id, const UINT8* p, UINT16 len) {
  KST_IF_CtrlSend(kst_if_vornu_handle, KSTIF_SUBSYSTEM_VORNU, msg_id, p, len);
}

void recover_scan_mode() {
  btapp_dm_RecoverScanMode();
  GKI_disable();
  if (btapp_dm_discovery_in_progress == BTAPP_DISC_VORNU)
    btapp_dm_discovery_in_progress = BTAPP_DISC_IDLE;
  GKI_enable();
}

void finish() {
  recover_scan_mode();
  send(KSTIF_VORNU_FINISHED_EVT, nullptr, 0);
}

void no_memory() {
  __android_log_print(ANDROID_LOG_ERROR, "BTAPP_VORNU", "Can not allocate memory for p_kst_if_params\n");
}

void put_le32(UINT8* p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
  p[3] = (UINT8)(v >> 24);
}

// A status record in heap memory of its size, freed once sent.
void status(UINT8 kind, UINT32 bytes, UINT32 size, UINT8 byte9, const char* p_path) {
  UINT16 len = (kind == BTAPP_VORNU_SEND_PROGRESS || kind == BTAPP_VORNU_RECEIVE_PROGRESS ||
                kind == BTAPP_VORNU_OBJECT_RECEIVED)
                   ? BTAPP_VORNU_STATUS_LONG
                   : BTAPP_VORNU_STATUS_SHORT;
  auto* r = (UINT8*)GKI_getbuf(len);
  if (!r) {
    no_memory();
    return;
  }
  memset(r, 0, len);
  put_le32(r, bytes);
  put_le32(r + 4, size);
  r[8] = kind;
  r[9] = byte9;
  if (p_path) strncpy((char*)r + 10, p_path, 255);  // at most 255 characters and a NUL
  send(KSTIF_VORNU_TXRX_STATUS_EVT, r, len);
  GKI_freebuf(r);
}

void end_session(const char* what) {
  APPL_TRACE_EVENT("btapp_vornu_cback(): %s", what);
  finish();
  BTA_BusAppDeregister(BTAPP_VORNU_APP_ID);
  BTA_OpcSetSwitchMode(0);
}

}  // namespace

void btapp_vornu_open(void) {
  APPL_TRACE_EVENT("btapp_vornu_open()");
  if (BTA_BusAppRegister(BTAPP_VORNU_APP_ID, btapp_vornu_cback, BTAPP_VORNU_APP_NAME,
                         btapp_op_cfg.exch_folder, 0) != BTA_BUSAPP_SUCCESS) {
    APPL_TRACE_ERROR("btapp_vornu_open(): failed");
    return;
  }
  GKI_disable();
  btapp_dm_discovery_in_progress = BTAPP_DISC_VORNU;
  GKI_enable();
  BTA_DmSetVisibility(2, 1);
  BTA_BusAppSetAppInfo(BTAPP_VORNU_APP_ID, kAppData, sizeof kAppData);
  BTA_BusAppActiveConnect(BTAPP_VORNU_APP_ID, BTAPP_VORNU_DURATION);
}

void btapp_vornu_send_file(const char* p_path) {
  if (!p_path || !p_path[0]) return;
  BTA_BusAppSendObject(BTAPP_VORNU_APP_ID, BTAPP_VORNU_FORMAT, p_path);
}

void btapp_vornu_close(void) {
  APPL_TRACE_EVENT("btapp_vornu_close()");
  recover_scan_mode();
  BTA_BusAppDeregister(BTAPP_VORNU_APP_ID);
  BTA_OpcSetSwitchMode(0);
  send(KSTIF_VORNU_FINISHED_EVT, nullptr, 0);
}

void btapp_vornu_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
  kst_if_vornu_handle = handle;
  switch (msg_id) {
    case KSTIF_VORNU_DISABLE_REQ:
      btapp_vornu_close();
      break;
    case KSTIF_VORNU_SEND_REQ: {
      // The path is text that need not carry its NUL.
      char path[BTA_BUSAPP_PATH_LEN + 1];
      size_t n = p ? strnlen((const char*)p, len) : 0;
      if (n > BTA_BUSAPP_PATH_LEN) n = BTA_BUSAPP_PATH_LEN;
      if (n) memcpy(path, p, n);
      path[n] = '\0';
      btapp_vornu_send_file(n ? path : nullptr);
      break;
    }
    case KSTIF_VORNU_ENABLE_REQ:
      btapp_vornu_open();
      break;
    default:
      APPL_TRACE_WARNING("%s unknow command %d", "btapp_vornu_on_rx_ctrl", msg_id);
  }
}

void btapp_vornu_cback(tBTA_BUSAPP_EVT event, tBTA_BUSAPP* p) {
  switch (event) {
    case BTA_BUSAPP_SEARCH_START_EVT:
      APPL_TRACE_EVENT("btapp_vornu_cback(): BTA_BUSAPP_SEARCH_START_EVT");
      send(KSTIF_VORNU_SEARCH_STARTED_EVT, nullptr, 0);
      break;
    case BTA_BUSAPP_FOUND_EVT:
      APPL_TRACE_EVENT("btapp_vornu_cback(): BTA_BUSAPP_FOUND_EVT <%s>",
                       trace_peer_text(p->peer.name).c_str());
      break;
    case BTA_BUSAPP_SEARCH_COMP_EVT:
      APPL_TRACE_EVENT("btapp_vornu_cback(): BTA_BUSAPP_SEARCH_COMP_EVT");
      finish();
      BTA_BusAppDeregister(BTAPP_VORNU_APP_ID);
      break;
    case BTA_BUSAPP_CONNECTING_EVT:
      APPL_TRACE_EVENT("btapp_vornu_cback(): BTA_BUSAPP_CONNECTING_EVT <%s>",
                       trace_peer_text(p->peer.name).c_str());
      break;
    case BTA_BUSAPP_CONNECTED_EVT: {
      auto* m = (UINT8*)GKI_getbuf(BD_ADDR_LEN + BTA_BUSAPP_PEER_NAME_LEN);
      if (!m) {
        no_memory();
      } else {
        memcpy(m, p->peer.bd_addr, BD_ADDR_LEN);
        memcpy(m + BD_ADDR_LEN, p->peer.name, BTA_BUSAPP_PEER_NAME_LEN);
        m[BD_ADDR_LEN + BTA_BUSAPP_PEER_NAME_LEN - 1] = '\0';
        send(KSTIF_VORNU_CONNECTED_EVT, m, BD_ADDR_LEN + BTA_BUSAPP_PEER_NAME_LEN);
        GKI_freebuf(m);
      }
      BTA_OpcSetSwitchMode(1);  // keep large transfers on a high-speed channel
      break;
    }
    case BTA_BUSAPP_DISCONNECTED_EVT:
      end_session("BTA_BUSAPP_DISCONNECTED_EVT");
      break;
    case BTA_BUSAPP_ERROR_EVT:
      end_session("BTA_BUSAPP_ERROR_EVT");
      break;
    case BTA_BUSAPP_SEND_PROGRESS_EVT:
      APPL_TRACE_EVENT(" Vornu TXRX Progress evt = %s, prog = %d, sz = %d", "send",
                       p->send_prog.bytes, p->send_prog.obj_size);
      status(BTAPP_VORNU_SEND_PROGRESS, p->send_prog.bytes, p->send_prog.obj_size, 0, nullptr);
      break;
    case BTA_BUSAPP_RECEIVE_PROGRESS_EVT:
      APPL_TRACE_EVENT(" Vornu TXRX Progress evt = %s, prog = %d, sz = %d", "receive",
                       p->rcv_prog.bytes, p->rcv_prog.obj_size);
      status(BTAPP_VORNU_RECEIVE_PROGRESS, p->rcv_prog.bytes, p->rcv_prog.obj_size, 0, nullptr);
      break;
    case BTA_BUSAPP_SEND_LINK_EVT:
    case BTA_BUSAPP_RECEIVE_LINK_EVT: {
      bool tx = event == BTA_BUSAPP_SEND_LINK_EVT;
      bool amp = p->link_type == (tx ? 6 : 2);
      APPL_TRACE_EVENT(" Vornu TXRX Move-Ch evt = %s, mode = %s", tx ? "send" : "receive",
                       amp ? "AMP" : "BR/EDR");
      status(tx ? BTAPP_VORNU_SEND_LINK : BTAPP_VORNU_RECEIVE_LINK, 0, 0, p->link_type, nullptr);
      break;
    }
    case BTA_BUSAPP_OBJECT_SENT_EVT:
      if (p->object.status == BTA_OPC_OK)
        APPL_TRACE_EVENT(" Vornu Client: Object Sent [name %s]",
                         trace_peer_text(p->object.name).c_str());
      else if (p->object.status == BTA_OPC_NO_PERMISSION)
        APPL_TRACE_EVENT(" Vornu Client: Object Not Sent [No Permission]");
      else
        APPL_TRACE_EVENT(" Vornu Client: Object Not Sent [Failed]");
      status(BTAPP_VORNU_OBJECT_SENT, 0, 0, p->object.status, nullptr);
      break;
    case BTA_BUSAPP_OBJECT_RECEIVED_EVT: {
      APPL_TRACE_EVENT(" Vornu Server received: Name [%s]",
                       trace_peer_text(p->object.name).c_str());
      const char* folder = btapp_op_cfg.exch_folder;
      size_t n = strlen(folder);
      char path[BTAPP_OP_PATH_LEN + BTA_BUSAPP_OBJ_NAME_LEN + 2];
      snprintf(path, sizeof path, "%s%s%s", folder, n && folder[n - 1] == '/' ? "" : "/",
               p->object.name);
      status(BTAPP_VORNU_OBJECT_RECEIVED, 0, 0, (UINT8)p->object.name[0], path);
      break;
    }
    default:
      APPL_TRACE_WARNING("btapp_vornu_cback(): Unknown event = %d", event);
  }
}

void btapp_vornu_init(void) {
  btapp_mark_enabled(38, true, "btapp_vornu_init");
  int r = KST_IF_ServerInit();
  APPL_TRACE_EVENT("%s IFS init result = %d", "btapp_vornu_init", r);
  int h = kst_if_vornu_handle;
  r = KST_IF_RegisterSubSystem(&h, KSTIF_SUBSYSTEM_VORNU, nullptr, btapp_vornu_on_rx_ctrl);
  kst_if_vornu_handle = h;
  APPL_TRACE_EVENT("KST_IF_RegisterSubSystem result = %d kst_if_vornu_handle = %d", r, h);
}

UINT8 BTAPP_BusappHandleEvents(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("BTAPP_BusappHandleEvents( Event %d )", p_msg->event);
  APPL_TRACE_EVENT("BTAPP_BusappHandleEvents( unhandled event %d (0x%x) )", p_msg->event,
                   p_msg->event);
  return 1;
}
