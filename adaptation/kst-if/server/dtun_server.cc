// The tunnel: method calls from the framework's DTUN client go to the
// installed method table; signals go back on the same connection.
#include <string.h>

#include "dtun_api.h"
#include "kst_if_int.h"

namespace {

struct {
  const tDTUN_METHOD* srv_tbl;  // interface 0, the only one
  int dtun_ctrl;
  bool started;
} dtun_cb = {nullptr, KSTIF_SUBSYSTEM_DTUN, false};

// Method calls are unpacked on the server thread only.
tDTUN_DEVICE_METHOD method_buf;

void handle_method_call(const UINT8* p, UINT16 len) {
  if (len < DTUN_MSG_HEAD_LEN) {
    KSTIF_ERR("method call of %d bytes has no tunnel head", len);
    return;
  }
  UINT16 id = (UINT16)(p[0] | p[1] << 8);
  UINT16 plen = (UINT16)(p[2] | p[3] << 8);
  KSTIF_INFO("handle_method_call :: received %s (id %d), len %d", dtun_id2str(id), id, plen);
  if (plen > len - DTUN_MSG_HEAD_LEN) {
    KSTIF_ERR("method %d claims %d parameter bytes, %d came", id, plen, len - DTUN_MSG_HEAD_LEN);
    return;
  }
  int index = get_index_by_id(id);
  if (index < 0 || get_iface_by_id(id) != 0 || !dtun_cb.srv_tbl) {
    KSTIF_INFO("WARNING : no index or interface found");
    return;
  }
  tDTUN_METHOD m = dtun_cb.srv_tbl[index];
  if (!m) {
    KSTIF_INFO("WARNING : no dtun method handler defined for id %s (index %d)", dtun_id2str(id),
               index);
    return;
  }
  memset(&method_buf, 0, sizeof method_buf);
  method_buf.hdr.id = id;
  method_buf.hdr.len = plen;
  memcpy(method_buf.params, p + DTUN_MSG_HEAD_LEN, plen);
  m(&method_buf);
}

}  // namespace

int get_iface_by_id(tDTUN_MSG_ID id) {
  if (id >= 1 && id <= DTUN_SIG_LAST) return 0;
  KSTIF_ERR("[get_iface_by_id] error : invalid id %d", id);
  return -1;
}

int get_index_by_id(tDTUN_MSG_ID id) {
  return id >= DTUN_METHOD_FIRST && id <= DTUN_METHOD_LAST ? id - 1 : -1;
}

void dtun_server_register_interface(int iface, const tDTUN_METHOD* p_tbl) {
  KSTIF_INFO("Register DTUN interface [%d]", iface);
  if (iface != 0) return;
  if (dtun_cb.srv_tbl) {
    KSTIF_INFO("WARNING : dtun interface busy");
    return;
  }
  dtun_cb.srv_tbl = p_tbl;
}

void dtun_server_start(void) {
  KSTIF_INFO("dtun_server_start");
  if (dtun_cb.started) {
    KSTIF_INFO("dtun server already initiated");
    return;
  }
  dtun_cb.started = true;
  KST_IF_ServerInit();
  KST_IF_RegisterSubSystem(&dtun_cb.dtun_ctrl, KSTIF_SUBSYSTEM_DTUN, nullptr, dtun_receive_msg);
}

void dtun_server_stop(void) {
  KSTIF_INFO("dtun_server_stop");
  if (dtun_cb.started) KST_IF_UnregisterSubSystem(KSTIF_SUBSYSTEM_DTUN);
  dtun_cb.started = false;
}

void dtun_receive_msg(int /*handle*/, UINT16 msg_id, const UINT8* p_params, UINT16 len) {
  KSTIF_INFO("[DTUN] Received message [%s] %d", dump_msg_id(msg_id), msg_id);
  if (msg_id == KSTIF_SUBSYSTEM_DETACHED) return;  // the next client finds the same table
  if (msg_id != KSTIF_DTUN_METHOD_CALL) {
    KSTIF_INFO("Message not handled (%d)", msg_id);
    return;
  }
  handle_method_call(p_params, p_params ? len : 0);
}

void dtun_server_send_signal(const tDTUN_DEVICE_SIGNAL* p_msg) {
  UINT16 id = p_msg->hdr.id;
  UINT16 len = p_msg->hdr.len;
  if (id < DTUN_SIG_FIRST || id > DTUN_SIG_LAST || len > DTUN_MAX_PARAM_LEN) {
    KSTIF_ERR("signal %d with %d parameter bytes refused", id, len);
    return;
  }
  int r = KST_IF_CtrlSend(dtun_cb.dtun_ctrl, KSTIF_SUBSYSTEM_CTRL, KSTIF_DTUN_SIGNAL_EVT,
                          (const UINT8*)p_msg, (UINT16)(DTUN_MSG_HEAD_LEN + len));
  if (r != 0) KSTIF_INFO("result %x", r);
}

void dtun_server_send_signal_id(tDTUN_MSG_ID id) {
  tDTUN_DEVICE_SIGNAL s;
  s.hdr.id = id;
  s.hdr.len = 0;
  dtun_server_send_signal(&s);
}
