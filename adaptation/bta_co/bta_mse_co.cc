// Message-store call-outs: each request of the message access server goes
// to the framework as an MSE control message; the session record keeps
// what the answer needs.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "btapp_mse.h"
#include "plat_root.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

void wr32(UINT8* p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
  p[2] = (UINT8)(v >> 16);
  p[3] = (UINT8)(v >> 24);
}

void put_text(UINT8* dst, size_t cap, const char* src) {
  if (!src) return;
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
}

tBTAPP_MSE_SESSION* session(UINT16 id, const char* who) {
  APPL_TRACE_API("BTA_MSE_CO: %s", who);
  tBTAPP_MSE_SESSION* s = btapp_get_session_by_id(id);
  if (!s) APPL_TRACE_ERROR("Error getting session for ID 0x%x", id);
  return s;
}

void send(UINT16 id, const UINT8* m, UINT16 len, const char* what) {
  if (btapp_mse_send(id, m, len) != 0) APPL_TRACE_ERROR("Error sending %s event 0x%x", what, id);
}

// "/data/bmsg_<time>.txt", made distinct from every other session's push
// and from a file already there.
void make_push_name(tBTAPP_MSE_SESSION* me, char* out, size_t len) {
  long t = (long)time(nullptr);
  for (int k = 0;; k++) {
    if (k == 0)
      snprintf(out, len, "/data/bmsg_%ld.txt", t);
    else
      snprintf(out, len, "/data/bmsg_%ld_%d.txt", t, k);
    bool taken = access(plat_path(out).c_str(), F_OK) == 0;
    for (const auto& s : btapp_mse_cb.sessions)
      if (&s != me && s.in_use && strcmp(s.push_file, out) == 0) taken = true;
    if (!taken || k > 1000) return;
  }
}

}  // namespace

void bta_mse_co_set_folder(UINT16 mas_session_id, const char* p_path, UINT8) {
  APPL_TRACE_API("BTA_MSE_CO: %s", "bta_mse_co_set_folder");
  UINT8 m[KSTIF_MSE_SET_FOLDER_LEN] = {};
  wr32(m, mas_session_id);
  put_text(m + 4, BTAPP_MSE_PATH_LEN, p_path);
  send(KSTIF_MSE_SET_FOLDER_EVT, m, sizeof m, "SET_FOLDER");
}

void bta_mse_co_get_folder_entry(UINT16 mas_session_id, const char* p_path, BOOLEAN first_item,
                                 tBTA_MSE_CO_FOLDER_ENTRY* p_entry, UINT16 evt, UINT8) {
  Guard g(btapp_mse_lock);
  tBTAPP_MSE_SESSION* s = session(mas_session_id, "bta_mse_co_get_folder_entry");
  if (!s) {
    bta_mse_ci_get_folder_entry(mas_session_id, BTA_MSE_STATUS_FAIL, evt);
    return;
  }
  s->p_folder_entry = p_entry;
  s->p_folder_path = p_path;
  s->folder_entry_evt = evt;
  UINT8 m[KSTIF_MSE_GET_FOLDER_ENTRY_LEN] = {};
  wr32(m, mas_session_id);
  put_text(m + 4, BTAPP_MSE_PATH_LEN, p_path);
  wr32(m + 516, first_item ? 1 : 0);
  wr32(m + 520, p_entry ? p_entry->refdata : 0);
  send(KSTIF_MSE_GET_FOLDER_ENTRY_EVT, m, sizeof m, "GET_FOLDER_ENTRY");
}

void bta_mse_co_get_msg_list_info(UINT16 mas_session_id, const char* p_name,
                                  const tBTA_MSE_MSG_LIST_FILTER_PARAM* f,
                                  tBTA_MSE_CO_MSG_LIST_INFO* p_info, UINT16 evt, UINT8) {
  Guard g(btapp_mse_lock);
  tBTAPP_MSE_SESSION* s = session(mas_session_id, "bta_mse_co_get_msg_list_info");
  if (!s) return;
  s->p_ml_info = p_info;
  s->ml_info_evt = evt;
  UINT8 m[KSTIF_MSE_GET_MSG_LIST_INFO_LEN] = {};
  wr32(m, mas_session_id);
  put_text(m + 4, BTAPP_MSE_PATH_LEN, p_name);
  wr32(m + 516, f->parameter_mask);
  m[520] = (UINT8)f->max_list_cnt;
  m[521] = (UINT8)(f->max_list_cnt >> 8);
  m[522] = (UINT8)f->list_start_offset;
  m[523] = (UINT8)(f->list_start_offset >> 8);
  m[524] = f->subject_length;
  m[525] = f->msg_mask;
  memcpy(m + 526, f->period_begin, sizeof f->period_begin);
  memcpy(m + 544, f->period_end, sizeof f->period_end);
  m[562] = f->read_status;
  memcpy(m + 564, f->recipient, sizeof f->recipient);
  memcpy(m + 821, f->originator, sizeof f->originator);
  m[1077] = f->pri_status;
  send(KSTIF_MSE_GET_MSG_LIST_INFO_EVT, m, sizeof m, "GET_msg_list");
}

void bta_mse_co_get_msg_list_entry(UINT16 mas_session_id, const char* p_name,
                                   const tBTA_MSE_MSG_LIST_FILTER_PARAM*, BOOLEAN first_item,
                                   tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry, UINT16 evt, UINT8) {
  Guard g(btapp_mse_lock);
  tBTAPP_MSE_SESSION* s = session(mas_session_id, "bta_mse_co_get_msg_list_entry");
  if (!s) return;
  APPL_TRACE_EVENT("%s p_entry=0x%x", "bta_mse_co_get_msg_list_entry",
                   (unsigned)(uintptr_t)p_entry);
  s->p_ml_entry = p_entry;
  s->ml_entry_evt = evt;
  UINT8 m[KSTIF_MSE_GET_MSG_LIST_ENTRY_LEN] = {};
  wr32(m, mas_session_id);
  put_text(m + 4, BTAPP_MSE_PATH_LEN, p_name);
  m[516] = first_item ? 1 : 0;
  wr32(m + 517, p_entry ? p_entry->refdata : 0);
  send(KSTIF_MSE_GET_MSG_LIST_ENTRY_EVT, m, sizeof m, "GET_msg_list_entry");
}

void bta_mse_co_get_msg(UINT16 mas_session_id, const tBTA_MSE_GET_MSG_PARAM* p_param,
                        BOOLEAN first_get, UINT16 buf_size, UINT8* p_buf, UINT16 evt, UINT8) {
  Guard g(btapp_mse_lock);
  tBTAPP_MSE_SESSION* s = session(mas_session_id, "bta_mse_co_get_msg");
  APPL_TRACE_EVENT("%s first_get = %d, buffer_size = %d", "bta_mse_co_get_msg", first_get,
                   buf_size);
  if (!s) return;
  s->get_param = *p_param;
  s->get_buf_size = buf_size;
  s->p_get_buf = p_buf;
  s->get_evt = evt;
  if (!first_get) {
    btapp_mse_read_msg_part(s);
    return;
  }
  UINT8 m[KSTIF_MSE_GET_MSG_LEN] = {};
  wr32(m, mas_session_id);
  m[4] = p_param->attachment;
  memcpy(m + 5, p_param->handle, 8);
  m[13] = p_param->charset;
  send(KSTIF_MSE_GET_MSG_EVT, m, sizeof m, "GET_MSG");
}

void bta_mse_co_push_msg(UINT16 mas_session_id, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len,
                         const UINT8* p_data, BOOLEAN first, BOOLEAN final, UINT16 evt, UINT8) {
  Guard g(btapp_mse_lock);
  static const tBTA_MA_MSG_HANDLE kZero = {};
  APPL_TRACE_EVENT("bta_mse_co_push_msg");
  tBTAPP_MSE_SESSION* s = session(mas_session_id, "bta_mse_co_push_msg");
  if (!s) {
    bta_mse_ci_push_msg(mas_session_id, BTA_MSE_STATUS_FAIL, FALSE, kZero, evt);
    return;
  }
  if (first) {
    if (s->push_stream.fd != BTA_MA_CO_INVALID) BTA_MaCloseStream(&s->push_stream);
    make_push_name(s, s->push_file, sizeof s->push_file);
    BTA_MaInitFileStream(&s->push_stream, plat_path(s->push_file).c_str(),
                         BTA_MA_O_RDWR | BTA_MA_O_TRUNC);
  }
  bool ok = s->push_stream.fd != BTA_MA_CO_INVALID;
  if (ok && len) ok = bta_ma_co_write(s->push_stream.fd, p_data, len) == (int)len;
  if (!ok) {
    // A message that cannot be stored whole is not offered to the framework.
    if (s->push_stream.fd != BTA_MA_CO_INVALID) BTA_MaCloseStream(&s->push_stream);
    s->push_stream.fd = BTA_MA_CO_INVALID;
    if (s->push_file[0]) unlink(plat_path(s->push_file).c_str());
    s->push_file[0] = '\0';
    bta_mse_ci_push_msg(mas_session_id, 2, FALSE, kZero, evt);
    return;
  }
  if (!final) {
    bta_mse_ci_push_msg(mas_session_id, BTA_MSE_STATUS_OK, FALSE, kZero, evt);
    return;
  }
  BTA_MaCloseStream(&s->push_stream);
  s->push_stream.fd = BTA_MA_CO_INVALID;
  const std::string path = plat_path(s->push_file);
  if (tBTA_MA_BMSG_RECORD* rec = BTA_MaBmsgCreate()) {
    tBTA_MA_OBJ_STREAM in;
    bool parsed = BTA_MaInitFileStream(&in, path.c_str(), BTA_MA_O_RDONLY) &&
                  BTA_MaParseMapBmsgObj(rec, &in) == BTA_MA_STATUS_OK;
    if (in.fd != BTA_MA_CO_INVALID) BTA_MaCloseStream(&in);
    if (!parsed) {
      APPL_TRACE_ERROR("Error parsing bMessage %s", s->push_file);
      BTA_MaBmsgFree(rec);
      // What the framework never sees is not left behind.
      unlink(path.c_str());
      s->push_file[0] = '\0';
      bta_mse_ci_push_msg(mas_session_id, BTA_MSE_STATUS_FAIL, FALSE, kZero, evt);
      return;
    }
    APPL_TRACE_EVENT("Parsed object OK %s", s->push_file);
    const char* folder = BTA_MaBmsgGetFolder(rec);
    APPL_TRACE_EVENT(" %s ** Folder from param (%s) Folder from msg (%s)", "bta_mse_co_push_msg",
                     trace_peer_text(p_param->p_folder).c_str(), trace_peer_text(folder).c_str());
    BTA_MaBmsgFree(rec);
  }
  UINT8 m[KSTIF_MSE_PUSH_MSG_LEN] = {};
  wr32(m, mas_session_id);
  put_text(m + 4, BTAPP_MSE_PATH_LEN, s->push_file);
  put_text(m + 516, BTAPP_MSE_PATH_LEN, p_param->p_folder);
  m[1028] = p_param->transparent;
  m[1029] = p_param->retry;
  m[1030] = p_param->charset;
  s->push_file[0] = '\0';
  s->push_param = *p_param;
  s->push_evt = evt;
  send(KSTIF_MSE_PUSH_MSG_EVT, m, sizeof m, "PUSH_MSG");
}

void bta_mse_co_set_msg_read_status(UINT16 mas_session_id, const tBTA_MA_MSG_HANDLE handle,
                                    UINT8 status, UINT16 evt, UINT8) {
  Guard g(btapp_mse_lock);
  tBTAPP_MSE_SESSION* s = session(mas_session_id, "bta_mse_co_set_msg_read_status");
  if (!s) {
    bta_mse_ci_set_msg_delete_status(mas_session_id, BTA_MSE_STATUS_FAIL, evt);
    return;
  }
  s->status_evt = evt;
  UINT8 m[KSTIF_MSE_SET_STATUS_LEN] = {};
  wr32(m, mas_session_id);
  memcpy(m + 4, handle, 8);
  m[12] = 1;
  m[13] = status;
  if (btapp_mse_send(KSTIF_MSE_SET_STATUS_EVT, m, sizeof m) != 0) {
    APPL_TRACE_ERROR("Error sending READ_STATUS event 0x%x", KSTIF_MSE_SET_STATUS_EVT);
    bta_mse_ci_set_msg_delete_status(mas_session_id, BTA_MSE_STATUS_FAIL, evt);
  }
}

void bta_mse_co_set_msg_delete_status(UINT16 mas_session_id, const tBTA_MA_MSG_HANDLE handle,
                                      UINT8 status, UINT16 evt, UINT8) {
  Guard g(btapp_mse_lock);
  tBTAPP_MSE_SESSION* s = session(mas_session_id, "bta_mse_co_set_msg_delete_status");
  if (!s) return;
  s->delete_evt = evt;
  UINT8 m[KSTIF_MSE_SET_STATUS_LEN] = {};
  wr32(m, mas_session_id);
  memcpy(m + 4, handle, 8);
  m[12] = 2;
  m[13] = status;
  send(KSTIF_MSE_SET_STATUS_EVT, m, sizeof m, "DELETE_STATUS");
}

void bta_mse_co_update_inbox(UINT16 mas_session_id, UINT8) {
  APPL_TRACE_API("BTA_MSE_CO: %s", "bta_mse_co_update_inbox");
  UINT8 m[4];
  wr32(m, mas_session_id);
  send(KSTIF_MSE_UPDATE_INBOX_EVT, m, sizeof m, "UPDATE_INBOX");
}
