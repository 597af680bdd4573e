// Message access application handler: starts and stops instances for the
// framework, forwards access questions and session news to it, and carries
// its message-store answers back into the module.
#include "btapp_mse.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bta_sys_api.h"
#include "btapp_api.h"
#include "kst_if_api.h"
#include "plat_root.h"

tBTAPP_MSE_CB btapp_mse_cb;
std::recursive_mutex btapp_mse_lock;

namespace {

tBTAPP_MSE_CB& cb = btapp_mse_cb;
using Guard = std::lock_guard<std::recursive_mutex>;

UINT32 rd32(const UINT8* p) {
  return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

void wr32(UINT8* p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
  p[3] = (UINT8)(v >> 24);
}

// Copies a zero-filled text field of `cap` bytes into dst (always terminated).
void field_text(char* dst, size_t dst_len, const UINT8* src, size_t cap) {
  size_t n = strnlen((const char*)src, cap);
  if (n >= dst_len) n = dst_len - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void put_text(UINT8* dst, size_t cap, const char* src) {
  if (!src) return;
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
}

void send_started(const tBTAPP_MSE_INSTANCE* inst, UINT8 status) {
  UINT8 m[KSTIF_MSE_STARTED_LEN] = {};
  if (inst) {
    put_text(m, BTAPP_MSE_NAME_LEN, inst->service_name);
    m[50] = inst->supported_msg_types;
    wr32(m + 53, inst->mse_instance_id);
  }
  m[51] = status;
  if (btapp_mse_send(KSTIF_MSE_STARTED_EVT, m, sizeof m) != 0)
    APPL_TRACE_ERROR("Error sending STARTED event 0x%x", KSTIF_MSE_STARTED_EVT);
}

void start_instance(tBTAPP_MSE_INSTANCE* inst) {
  inst->state = BTAPP_MSE_INST_STARTING;
  BTA_MseStart(inst->mse_instance_id, 1, inst->service_name, inst->root_path,
               inst->supported_msg_types);
}

void on_start(const UINT8* p) {
  char name[BTAPP_MSE_NAME_LEN], root[BTAPP_MSE_PATH_LEN];
  field_text(name, sizeof name, p, BTAPP_MSE_NAME_LEN);
  field_text(root, sizeof root, p + 50, BTAPP_MSE_PATH_LEN);
  UINT8 types = p[562];
  if (tBTAPP_MSE_INSTANCE* inst = is_mse_registered(name, types)) {
    APPL_TRACE_EVENT(
        "Instance of MSE instance name=%s, root_path = %s, type = 0x%x,instanceid= 0x%x already "
        "running",
        inst->service_name, inst->root_path, types, inst->mse_instance_id);
    inst->state = BTAPP_MSE_INST_STARTED;
    send_started(inst, 0);
    return;
  }
  tBTAPP_MSE_INSTANCE* inst = btapp_get_mse(BTAPP_MSE_INST_FREE, BTAPP_MSE_INST_RESERVED);
  if (!inst) {
    send_started(nullptr, 1);
    return;
  }
  memcpy(inst->service_name, name, sizeof name);
  memcpy(inst->root_path, root, sizeof root);
  inst->supported_msg_types = types;
  if (cb.enabled) {
    start_instance(inst);
  } else {
    APPL_TRACE_EVENT("enabling MAP subsystem");
    BTA_MseEnable(btapp_mse_callback, 0);
  }
}

void on_folder_entry_rsp(const UINT8* p) {
  tBTAPP_MSE_SESSION* s = btapp_get_session_by_id((UINT16)rd32(p));
  if (!s) {
    APPL_TRACE_ERROR("No session found for session id 0x%x", rd32(p));
    return;
  }
  UINT8 status = p[4];
  tBTA_MSE_CO_FOLDER_ENTRY* e = s->p_folder_entry;
  UINT16 evt = s->folder_entry_evt;
  if (status == 0 && e) {
    e->refdata = rd32(p + 5);
    e->filesize = rd32(p + 9);
    field_text(e->p_name, (size_t)p_bta_mse_cfg->max_name_len + 1, p + 13, BTAPP_MSE_PATH_LEN);
    memcpy(e->crtime, p + 525, sizeof e->crtime);
    e->mode = BTA_MSE_A_DIR | (p[543] == 1 ? BTA_MSE_A_RDONLY : 0);
    bta_mse_ci_get_folder_entry(s->session_id, BTA_MSE_STATUS_OK, evt);
    return;
  }
  s->p_folder_entry = nullptr;
  s->p_folder_path = nullptr;
  s->folder_entry_evt = 0;
  bta_mse_ci_get_folder_entry(s->session_id,
                              status == 2 ? BTA_MSE_STATUS_EODIR : BTA_MSE_STATUS_FAIL, evt);
}

void on_ml_info_rsp(const UINT8* p) {
  tBTAPP_MSE_SESSION* s = btapp_get_session_by_id((UINT16)rd32(p));
  if (!s) {
    APPL_TRACE_ERROR("No session found for session id 0x%x", rd32(p));
    return;
  }
  UINT8 status = p[4];
  tBTA_MSE_CO_MSG_LIST_INFO* info = s->p_ml_info;
  UINT16 evt = s->ml_info_evt;
  s->p_ml_info = nullptr;
  s->ml_info_evt = 0;
  if (!info) return;
  memset(info, 0, sizeof *info);
  if (status == 0) {
    info->msg_list_size = (UINT16)rd32(p + 23);
    info->new_msg = p[22];
    memcpy(info->mse_time, p + 5, BTA_MSE_MSE_TIME_LEN);
    info->mse_time_len = BTA_MSE_MSE_TIME_LEN;
  }
  // "No messages" is an empty listing, not an error.
  bta_mse_ci_get_msg_list_info(
      s->session_id, status == 0 || status == 2 ? BTA_MSE_STATUS_OK : BTA_MSE_STATUS_FAIL, evt);
}

void on_ml_entry_rsp(const UINT8* p) {
  tBTAPP_MSE_SESSION* s = btapp_get_session_by_id((UINT16)rd32(p));
  if (!s) {
    APPL_TRACE_ERROR("No session found for session id 0x%x", rd32(p));
    return;
  }
  UINT8 status = p[4];
  tBTA_MSE_CO_MSG_LIST_ENTRY* e = s->p_ml_entry;
  UINT16 evt = s->ml_entry_evt;
  s->p_ml_entry = nullptr;
  s->ml_entry_evt = 0;
  if (!e) return;
  if (status == 0) {
    memset(e, 0, sizeof *e);
    e->refdata = rd32(p + 5);
    e->parameter_mask = rd32(p + 9);
    e->org_msg_size = rd32(p + 13);
    e->attachment_size = rd32(p + 17);
    e->text = p[21];
    e->high_priority = p[22];
    e->read = p[23];
    e->sent = p[24];
    e->is_protected = p[25];
    memcpy(e->msg_handle, p + 26, 8);
    e->type = p[34];
    e->reception_status = p[35];
    field_text(e->subject, sizeof e->subject, p + 36, 256);
    field_text(e->date_time, sizeof e->date_time, p + 292, 17);
    field_text(e->sender_name, sizeof e->sender_name, p + 309, 256);
    field_text(e->sender_addressing, sizeof e->sender_addressing, p + 565, 256);
    field_text(e->recipient_name, sizeof e->recipient_name, p + 821, 256);
    field_text(e->recipient_addressing, sizeof e->recipient_addressing, p + 1077, 256);
    field_text(e->replyto_addressing, sizeof e->replyto_addressing, p + 1333, 256);
  }
  bta_mse_ci_get_msg_list_entry(s->session_id,
                                status == 0   ? BTA_MSE_STATUS_OK
                                : status == 2 ? BTA_MSE_STATUS_EODIR
                                              : BTA_MSE_STATUS_FAIL,
                                evt);
}

void on_get_msg_rsp(const UINT8* p, UINT16 len) {
  tBTAPP_MSE_SESSION* s = btapp_get_session_by_id((UINT16)rd32(p));
  if (!s) {
    APPL_TRACE_ERROR("No session found for session id 0x%x", rd32(p));
    return;
  }
  UINT8 status = p[4];
  if (status != 0) {
    if (status == 2)
      APPL_TRACE_ERROR("%s Error = message not found", "btapp_mse_get_msg_rsp");
    else
      APPL_TRACE_ERROR("%s Error = some other error", "btapp_mse_get_msg_rsp");
    UINT16 evt = s->get_evt;
    s->get_buf_size = 0;
    s->get_evt = 0;
    s->p_get_buf = nullptr;
    bta_mse_ci_get_msg(s->session_id, BTA_MSE_STATUS_FAIL, 0, TRUE, 2, evt);
    return;
  }
  size_t n = len > 13 ? strnlen((const char*)p + 13, len - 13) : 0;
  if (n >= sizeof s->get_file) n = sizeof s->get_file - 1;
  memcpy(s->get_file, p + 13, n);
  s->get_file[n] = '\0';
  std::string path = plat_path(s->get_file);
  if (!BTA_MaInitFileStream(&s->get_stream, path.c_str(), BTA_MA_O_RDONLY)) {
    APPL_TRACE_ERROR(" %s Cannot open stream %s", "btapp_mse_get_msg_rsp", s->get_file);
    UINT16 evt = s->get_evt;
    UINT8 frac = s->get_param.fraction_request == 2 ? 2 : 1;
    s->get_buf_size = 0;
    s->get_evt = 0;
    s->p_get_buf = nullptr;
    bta_mse_ci_get_msg(s->session_id, BTA_MSE_STATUS_FAIL, 0, TRUE, frac, evt);
    return;
  }
  btapp_mse_read_msg_part(s);
}

void on_push_msg_rsp(const UINT8* p) {
  tBTAPP_MSE_SESSION* s = btapp_get_session_by_id((UINT16)rd32(p));
  if (!s) {
    APPL_TRACE_ERROR("No session found for session id 0x%x", rd32(p));
    return;
  }
  tBTA_MA_MSG_HANDLE h;
  memcpy(h, p + 4, sizeof h);
  UINT8 status = p[12] == 0 ? BTA_MSE_STATUS_OK : BTA_MSE_STATUS_FAIL;
  bta_mse_ci_push_msg(s->session_id, status, TRUE, h, s->push_evt);
}

void on_set_status_rsp(const UINT8* p) {
  tBTAPP_MSE_SESSION* s = btapp_get_session_by_id((UINT16)rd32(p));
  if (!s) {
    APPL_TRACE_ERROR("No session found for session id 0x%x", rd32(p));
    return;
  }
  UINT8 status = p[5] == 0 ? BTA_MSE_STATUS_OK : BTA_MSE_STATUS_FAIL;
  // Both changes answer the peer only once the framework has acted.
  UINT16 evt = p[4] == 1 ? s->status_evt : s->delete_evt;
  bta_mse_ci_set_msg_delete_status(s->session_id, status, evt);
}

void on_send_notif(const UINT8* p) {
  tBTA_MA_MSG_HANDLE h;
  memcpy(h, p + 5, sizeof h);
  char folder[BTAPP_MSE_PATH_LEN], old_folder[BTAPP_MSE_PATH_LEN];
  field_text(folder, sizeof folder, p + 13, BTAPP_MSE_PATH_LEN);
  field_text(old_folder, sizeof old_folder, p + 525, BTAPP_MSE_PATH_LEN);
  BTA_MseSendNotif((UINT8)rd32(p), p[4], h, folder, old_folder, p[1037], nullptr);
}

UINT16 min_len(UINT16 msg_id) {
  switch (msg_id) {
    case KSTIF_MSE_START:
      return KSTIF_MSE_START_LEN;
    case KSTIF_MSE_STOP:
      return 4;
    case KSTIF_MSE_FOLDER_ENTRY_RSP:
      return KSTIF_MSE_FOLDER_ENTRY_RSP_LEN;
    case KSTIF_MSE_MSG_LIST_INFO_RSP:
      return KSTIF_MSE_MSG_LIST_INFO_RSP_LEN;
    case KSTIF_MSE_MSG_LIST_ENTRY_RSP:
      return KSTIF_MSE_MSG_LIST_ENTRY_RSP_LEN;
    case KSTIF_MSE_GET_MSG_RSP:
      return 13;
    case KSTIF_MSE_PUSH_MSG_RSP:
      return 13;
    case KSTIF_MSE_SET_STATUS_RSP:
      return 6;
    case KSTIF_MSE_NOTIF_REG_RSP:
      return 5;
    case KSTIF_MSE_SEND_NOTIF:
      return KSTIF_MSE_SEND_NOTIF_LEN;
    case KSTIF_MSE_ACCESS_RSP:
      return KSTIF_MSE_ACCESS_RSP_LEN;
  }
  return 0xFFFF;
}

void send_session_open(const tBTAPP_MSE_SESSION* s) {
  UINT8 m[KSTIF_MSE_SESSION_OPEN_LEN] = {};
  wr32(m, s->mse_instance_id);
  wr32(m + 4, s->session_id);
  snprintf((char*)m + 8, sizeof m - 8, "0x%02x:0x%02x:0x%02x:0x%02x:0x%02x:0x%02x", s->bd_addr[0],
           s->bd_addr[1], s->bd_addr[2], s->bd_addr[3], s->bd_addr[4], s->bd_addr[5]);
  btapp_mse_send(KSTIF_MSE_SESSION_OPEN_EVT, m, sizeof m);
}

// Access questions go to the framework; without it, access is refused.
void forward_access(const tBTA_MSE_ACCESS& a) {
  UINT8 m[KSTIF_MSE_ACCESS_LEN] = {};
  wr32(m, a.mas_session_id);
  m[4] = a.oper;
  put_text(m + 5, BTAPP_MSE_PATH_LEN, a.p_path);
  memcpy(m + 517, a.handle, 8);
  m[525] = a.delete_sts;
  memcpy(m + 526, a.bd_addr, BD_ADDR_LEN);
  if (btapp_mse_send(KSTIF_MSE_ACCESS_EVT, m, sizeof m) != 0)
    BTA_MseAccessRsp(a.mas_session_id, a.oper, BTA_MSE_ACCESS_FORBID, nullptr);
}

}  // namespace

int btapp_mse_send(UINT16 msg_id, const UINT8* p, UINT16 len) {
  return KST_IF_CtrlSend(cb.kst_if_handle, KSTIF_SUBSYSTEM_MSE, msg_id, p, len);
}

tBTAPP_MSE_SESSION* btapp_get_session_by_id(UINT16 session_id) {
  for (auto& s : cb.sessions)
    if (s.in_use && s.session_id == session_id) return &s;
  APPL_TRACE_ERROR("%s no session for sessionid = 0x%x", "btapp_get_session_by_id", session_id);
  return nullptr;
}

tBTAPP_MSE_SESSION* btapp_get_free_mse_session(void) {
  for (auto& s : cb.sessions) {
    if (s.in_use) continue;
    memset(&s, 0, sizeof s);
    s.in_use = 1;
    return &s;
  }
  return nullptr;
}

tBTAPP_MSE_INSTANCE* btapp_get_mse(UINT32 state, UINT32 new_state) {
  for (auto& i : cb.instances) {
    if (i.state != state) continue;
    if (new_state != 5) i.state = new_state;
    return &i;
  }
  return nullptr;
}

tBTAPP_MSE_INSTANCE* is_mse_registered(const char* p_name, UINT8 msg_types) {
  for (auto& i : cb.instances)
    if (i.supported_msg_types == msg_types && strcmp(i.service_name, p_name) == 0 &&
        (i.state != BTAPP_MSE_INST_FREE))
      return &i;
  return nullptr;
}

void btapp_mse_read_msg_part(tBTAPP_MSE_SESSION* s) {
  UINT16 want = s->get_buf_size;
  int n = 0;
  if (s->get_stream.fd != BTA_MA_CO_INVALID && s->p_get_buf && want)
    n = bta_ma_co_read(s->get_stream.fd, s->p_get_buf, want);
  if (n < 0) n = 0;
  BOOLEAN last = n < want;
  APPL_TRACE_EVENT("btapp_mse_get_msg msg size=%d buf_size=%d", n, want);
  if (last) {
    if (s->get_stream.fd != BTA_MA_CO_INVALID) BTA_MaCloseStream(&s->get_stream);
    s->get_stream.fd = BTA_MA_CO_INVALID;
    if (s->get_file[0]) unlink(plat_path(s->get_file).c_str());
    s->get_file[0] = '\0';
  }
  UINT8 frac = s->get_param.fraction_request == 2 ? 2 : 1;
  UINT16 evt = s->get_evt;
  s->get_buf_size = 0;
  s->get_evt = 0;
  s->p_get_buf = nullptr;
  bta_mse_ci_get_msg(s->session_id, BTA_MSE_STATUS_OK, (UINT16)n, last, frac, evt);
}

void kst_if_mse_ctrl_callback(int, UINT16 msg_id, const UINT8* p, UINT16 len) {
  Guard g(btapp_mse_lock);
  if (min_len(msg_id) == 0xFFFF) {
    APPL_TRACE_ERROR("Got unknown message id=0x%x", msg_id);
    return;
  }
  if (len < min_len(msg_id) || !p) {
    APPL_TRACE_ERROR("MSE message 0x%x too short (%d bytes)", msg_id, len);
    return;
  }
  switch (msg_id) {
    case KSTIF_MSE_START:
      on_start(p);
      break;
    case KSTIF_MSE_STOP:
      APPL_TRACE_EVENT("**** Stopping MSE Instance **** ID=0x%x", rd32(p));
      BTA_MseStop((UINT8)rd32(p));
      break;
    case KSTIF_MSE_FOLDER_ENTRY_RSP:
      on_folder_entry_rsp(p);
      break;
    case KSTIF_MSE_MSG_LIST_INFO_RSP:
      on_ml_info_rsp(p);
      break;
    case KSTIF_MSE_MSG_LIST_ENTRY_RSP:
      on_ml_entry_rsp(p);
      break;
    case KSTIF_MSE_GET_MSG_RSP:
      on_get_msg_rsp(p, len);
      break;
    case KSTIF_MSE_PUSH_MSG_RSP:
      on_push_msg_rsp(p);
      break;
    case KSTIF_MSE_SET_STATUS_RSP:
      on_set_status_rsp(p);
      break;
    case KSTIF_MSE_NOTIF_REG_RSP:
      BTA_MseSetNotifRegRsp((UINT16)rd32(p), p[4]);
      break;
    case KSTIF_MSE_SEND_NOTIF:
      on_send_notif(p);
      break;
    case KSTIF_MSE_ACCESS_RSP:
      if (btapp_get_session_by_id((UINT16)rd32(p)))
        BTA_MseAccessRsp(
            (UINT16)rd32(p), p[4],
            p[5] == BTA_MSE_ACCESS_ALLOW ? BTA_MSE_ACCESS_ALLOW : BTA_MSE_ACCESS_FORBID, nullptr);
      break;
  }
}

void btapp_mse_callback(tBTA_MSE_EVT event, tBTA_MSE* p) {
  Guard g(btapp_mse_lock);
  switch (event) {
    case BTA_MSE_ENABLE_EVT: {
      tBTAPP_MSE_INSTANCE* inst = btapp_get_mse(BTAPP_MSE_INST_RESERVED, 5);
      if (p->enable.status != 0) {
        APPL_TRACE_ERROR("Error enabling MSE error = 0x%x", p->enable.status);
        send_started(nullptr, 1);
        break;
      }
      cb.enabled = 1;
      if (inst) start_instance(inst);
      break;
    }
    case BTA_MSE_DISABLE_EVT:
      cb.enabled = 0;
      break;
    case BTA_MSE_ACCESS_EVT:
      forward_access(p->access);
      break;
    case BTA_MSE_MA_OPEN_EVT: {
      tBTAPP_MSE_SESSION* s = btapp_get_free_mse_session();
      if (!s) {
        APPL_TRACE_ERROR("Error getting free MAP session.  All sessions used.");
        break;
      }
      memcpy(s->bd_addr, p->ma_open.bd_addr, BD_ADDR_LEN);
      strncpy(s->dev_name, p->ma_open.dev_name, sizeof s->dev_name - 1);
      s->mse_instance_id = p->ma_open.mas_instance_id;
      s->session_id = p->ma_open.mas_session_id;
      s->get_stream.fd = BTA_MA_CO_INVALID;
      s->push_stream.fd = BTA_MA_CO_INVALID;
      send_session_open(s);
      break;
    }
    case BTA_MSE_MA_CLOSE_EVT: {
      tBTAPP_MSE_SESSION* s = btapp_get_session_by_id(p->ma_close.mas_session_id);
      if (!s) {
        APPL_TRACE_ERROR("Error getting MAP session.  mse_instance_id = 0x%x, session_id = 0x%x",
                         p->ma_close.mas_instance_id, p->ma_close.mas_session_id);
        break;
      }
      APPL_TRACE_EVENT("Session closed - status code 0x%x", p->ma_close.status);
      if (s->get_stream.fd != BTA_MA_CO_INVALID) BTA_MaCloseStream(&s->get_stream);
      if (s->push_stream.fd != BTA_MA_CO_INVALID) BTA_MaCloseStream(&s->push_stream);
      s->get_stream.fd = s->push_stream.fd = BTA_MA_CO_INVALID;
      s->in_use = 0;
      UINT8 m[KSTIF_MSE_SESSION_CLOSE_LEN] = {};
      wr32(m, s->mse_instance_id);
      wr32(m + 4, s->session_id);
      btapp_mse_send(KSTIF_MSE_SESSION_CLOSE_EVT, m, sizeof m);
      break;
    }
    case BTA_MSE_SET_NOTIF_REG_EVT:
      BTA_MseSetNotifRegRsp(p->set_notif_reg.mas_session_id, 0);
      break;
    case BTA_MSE_NOTIF_REG_EVT:
      if (btapp_get_session_by_id(p->notif_reg.mas_session_id)) {
        UINT8 m[KSTIF_MSE_NOTIF_REG_LEN] = {};
        wr32(m, p->notif_reg.mas_session_id);
        m[4] = p->notif_reg.notif_status;
        btapp_mse_send(KSTIF_MSE_NOTIF_REG_EVT, m, sizeof m);
      }
      break;
    case BTA_MSE_UPDATE_INBOX_EVT:
      BTA_MseUpdateInboxRsp(p->update_inbox.mas_session_id, 0);
      break;
    case BTA_MSE_START_EVT: {
      tBTAPP_MSE_INSTANCE* inst = nullptr;
      for (auto& i : cb.instances)
        if (i.mse_instance_id == p->start.mas_instance_id) inst = &i;
      if (p->start.status == 0 && inst && inst->state == BTAPP_MSE_INST_STARTING) {
        inst->state = BTAPP_MSE_INST_STARTED;
        APPL_TRACE_EVENT(
            "Started MSE instance name=%s, root_path = %s, type = 0x%x,instanceid= 0x%x",
            inst->service_name, inst->root_path, inst->supported_msg_types, inst->mse_instance_id);
        send_started(inst, 0);
      } else {
        APPL_TRACE_ERROR(
            "Error starting MSE instance name=%s, root_path = %s, type = 0x%x,error= 0x%x",
            inst ? inst->service_name : "", inst ? inst->root_path : "",
            inst ? inst->supported_msg_types : 0, p->start.status);
        // The instance is given back so that the framework can ask again.
        if (inst && inst->state == BTAPP_MSE_INST_STARTING) {
          inst->state = BTAPP_MSE_INST_FREE;
          inst->service_name[0] = '\0';
          inst->root_path[0] = '\0';
          inst->supported_msg_types = 0;
        }
        send_started(nullptr, 1);
      }
      break;
    }
    case BTA_MSE_STOP_EVT:
      for (auto& i : cb.instances) {
        if (i.state != BTAPP_MSE_INST_STARTED || i.mse_instance_id != p->start.mas_instance_id)
          continue;
        UINT8 m[KSTIF_MSE_STOPPED_LEN] = {};
        wr32(m, i.mse_instance_id);
        m[4] = p->start.status;
        btapp_mse_send(KSTIF_MSE_STOPPED_EVT, m, sizeof m);
        i.state = BTAPP_MSE_INST_FREE;
        memset(i.service_name, 0, sizeof i.service_name);
        memset(i.root_path, 0, sizeof i.root_path);
        i.supported_msg_types = 0;
      }
      break;
    case BTA_MSE_OPER_CMPL_EVT:
    case BTA_MSE_GET_MSG_IN_PROG_EVT:
    case BTA_MSE_PUSH_MSG_IN_PROG_EVT:
    case BTA_MSE_SEND_NOTIF_EVT:
    case BTA_MSE_MN_OPEN_EVT:
    case BTA_MSE_MN_CLOSE_EVT:
      break;
    default:
      APPL_TRACE_EVENT("bta_mse_callback - Unhandled event %d", event);
      break;
  }
}

void btapp_mse_init(void) {
  btapp_mark_enabled(BTA_ID_MSE, true, "btapp_mse_init");
  Guard g(btapp_mse_lock);
  memset(&cb, 0, sizeof cb);
  for (UINT8 i = 0; i < BTAPP_MSE_MAX_INSTANCES; i++) cb.instances[i].mse_instance_id = i;
  for (auto& s : cb.sessions) s.get_stream.fd = s.push_stream.fd = BTA_MA_CO_INVALID;
  int r = KST_IF_RegisterSubSystem(&cb.kst_if_handle, KSTIF_SUBSYSTEM_MSE, nullptr,
                                   kst_if_mse_ctrl_callback);
  APPL_TRACE_EVENT(" %s result=%d, handle=%d", "btapp_mse_init", r, cb.kst_if_handle);
}

void btapp_mse_disable(void) {
  btapp_mark_enabled(BTA_ID_MSE, false, "btapp_mse_disable");
}
