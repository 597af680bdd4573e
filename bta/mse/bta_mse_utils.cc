// Message access server: application parameters, the folder and message
// listings built entry by entry into response packets, and the objects
// written into them (listing entries, event reports).
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "bta_mse_int.h"

namespace {

tBTA_MSE_CB& cb = bta_mse_cb;

tBTA_MSE_MA_SESS_CB& S(UINT8 i, UINT8 s) {
  return cb.scb[i].sess[s];
}

void free_buf(void* pp) {
  void** p = (void**)pp;
  if (*p) GKI_freebuf(*p);
  *p = nullptr;
}

constexpr char kFolderHead[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
constexpr char kFolderTail[] = "</folder-listing>";
constexpr char kParent[] = " <parent-folder/>\n";
constexpr char kMsgHead[] = "<MAP-msg-listing version=\"1.0\">\n";
constexpr char kMsgTail[] = "</MAP-msg-listing>";
static_assert(sizeof kFolderHead - 1 == 112 && sizeof kFolderTail - 1 == 17, "listing texts");
static_assert(sizeof kMsgHead - 1 == 32 && sizeof kMsgTail - 1 == 18, "listing texts");

UINT16 be16(const UINT8* p) {
  return (UINT16)(p[0] << 8 | p[1]);
}

// Text written into XML: the five characters XML reserves become references.
BOOLEAN stream_xml(tBTA_MA_OBJ_STREAM* st, const char* p) {
  char run[64];
  size_t n = 0;
  for (; *p; p++) {
    const char* ref = nullptr;
    switch (*p) {
      case '&':
        ref = "&amp;";
        break;
      case '<':
        ref = "&lt;";
        break;
      case '>':
        ref = "&gt;";
        break;
      case '"':
        ref = "&quot;";
        break;
      case '\'':
        ref = "&apos;";
        break;
    }
    if (ref || n == sizeof run - 1) {
      run[n] = '\0';
      if (n && !bta_ma_stream_str(st, run)) return FALSE;
      n = 0;
    }
    if (ref) {
      if (!bta_ma_stream_str(st, ref)) return FALSE;
    } else {
      run[n++] = *p;
    }
  }
  run[n] = '\0';
  return n ? bta_ma_stream_str(st, run) : bta_ma_stream_ok(st);
}

BOOLEAN stream_sep(tBTA_MA_OBJ_STREAM* st, const char* name) {
  return bta_ma_stream_str(st, "\" ") && bta_ma_stream_str(st, name) &&
         bta_ma_stream_str(st, " = \"");
}

// ---- Folder listing ----

void end_of_list(UINT8 i, UINT8 s, UINT8 code) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_EVENT("bta_mse_end_of_list");
  if (code == OBX_RSP_OK) {
    if (sc.fl_max_cnt) {
      memcpy(sc.p_body + sc.body_len, kFolderTail, sizeof kFolderTail - 1);
      sc.body_len = (UINT16)(sc.body_len + sizeof kFolderTail - 1);
      OBX_AddBodyEnd(sc.p_pkt, sc.p_body, sc.body_len, TRUE);
    } else {
      APPL_TRACE_EVENT("list_cnt=%d", sc.fl_cnt);
      UINT8 v[2] = {(UINT8)(sc.fl_cnt >> 8), (UINT8)sc.fl_cnt};
      tOBX_TRIPLET t = {0x11, 2, v};
      OBX_AddAppParamHdr(sc.p_pkt, &t, 1);
    }
    BT_HDR* pkt = sc.p_pkt;
    sc.p_pkt = nullptr;
    bta_mse_clean_list(i, s);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    OBX_GetRsp(sc.obx_handle, code, pkt);
  } else if (code == OBX_RSP_CONTINUE) {
    OBX_AddBodyEnd(sc.p_pkt, sc.p_body, sc.body_len, FALSE);
    BT_HDR* pkt = sc.p_pkt;
    sc.p_pkt = nullptr;
    OBX_GetRsp(sc.obx_handle, code, pkt);
  } else {
    OBX_GetRsp(sc.obx_handle, code, nullptr);
    bta_mse_clean_list(i, s);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    free_buf(&sc.p_pkt);
  }
}

// Opens the packet's body keeping room for the closing tag; false without a packet.
bool open_body(tBTA_MSE_MA_SESS_CB& sc, UINT16 tail) {
  sc.p_pkt = OBX_HdrInit(sc.obx_handle, BTA_MSE_PKT_SIZE);
  if (!sc.p_pkt) return false;
  sc.body_room = 0;  // no smaller room asked for
  sc.p_body = OBX_AddBodyStart(sc.p_pkt, &sc.body_room);
  sc.body_len = 0;
  if (!sc.p_body || sc.body_room <= tail) return false;
  sc.body_room = (UINT16)(sc.body_room - tail);
  return true;
}

bool append(tBTA_MSE_MA_SESS_CB& sc, const char* p, UINT16 n) {
  if (n > sc.body_room) return false;
  memcpy(sc.p_body + sc.body_len, p, n);
  sc.body_len = (UINT16)(sc.body_len + n);
  sc.body_room = (UINT16)(sc.body_room - n);
  return true;
}

// The line of one folder entry: an empty line for an entry not counted.
UINT8 add_list_entry(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  tBTA_MSE_CO_FOLDER_ENTRY* e = sc.p_fentry;
  APPL_TRACE_DEBUG("bta_mse_add_list_entry: attr:0x%02x, name:%s", e->mode, e->p_name);
  const bool counted =
      (e->mode & BTA_MSE_A_DIR) && strcmp(e->p_name, ".") != 0 && strcmp(e->p_name, "..") != 0;
  if (counted) {
    sc.fl_cnt++;
    APPL_TRACE_EVENT("list_cnt=%d", sc.fl_cnt);
    // MaxListCount entries are written from ListStartOffset on.
    const UINT32 last = (UINT32)sc.fl_start_offset + sc.fl_max_cnt;
    if (sc.fl_max_cnt && sc.fl_cnt <= last && sc.fl_cnt > sc.fl_start_offset) {
      // Escaped, a name of 256 characters needs at most six times its size.
      char line[1600];
      tBTA_MA_OBJ_STREAM st;
      BTA_MaInitMemStream(&st, (UINT8*)line, sizeof line - 1);
      bool ok = bta_ma_stream_str(&st, " <folder name=\"") && stream_xml(&st, e->p_name) &&
                bta_ma_stream_str(&st, "\"/>\n");
      UINT16 n = bta_ma_stream_used_size(&st);
      if (!ok) return OBX_RSP_INTERNAL_SERVER_ERROR;
      if (!append(sc, line, n)) {
        sc.fl_cnt--;
        // An entry that fits no packet would be offered again for ever.
        if (sc.body_len == 0) return OBX_RSP_INTERNAL_SERVER_ERROR;
        return OBX_RSP_CONTINUE;
      }
      if (sc.fl_cnt >= last) return OBX_RSP_OK;
    }
  }
  sc.cout_active = TRUE;
  bta_mse_co_get_folder_entry(sc.obx_handle, sc.p_cur_path, FALSE, e, BTA_MSE_CI_GET_FENTRY_EVT,
                              cb.app_id);
  return BTA_MSE_WAIT_CI;
}

// ---- Message listing ----

void end_of_msg_list(UINT8 i, UINT8 s, UINT8 code) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_EVENT("bta_mse_end_of_msg_list");
  if (code == OBX_RSP_OK) {
    if (sc.ml_filter.max_list_cnt) {
      if (!sc.p_body) {
        // The store had nothing to list: an empty listing.
        sc.body_room = 0;  // no smaller room asked for
        sc.p_body = OBX_AddBodyStart(sc.p_pkt, &sc.body_room);
        sc.body_len = 0;
        if (sc.p_body && sc.body_room >= sizeof kMsgHead - 1 + sizeof kMsgTail - 1)
          append(sc, kMsgHead, sizeof kMsgHead - 1);
      }
      if (sc.p_body) {
        memcpy(sc.p_body + sc.body_len, kMsgTail, sizeof kMsgTail - 1);
        sc.body_len = (UINT16)(sc.body_len + sizeof kMsgTail - 1);
        OBX_AddBodyEnd(sc.p_pkt, sc.p_body, sc.body_len, TRUE);
      }
    }
    BT_HDR* pkt = sc.p_pkt;
    sc.p_pkt = nullptr;
    bta_mse_clean_msg_list(i, s);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    OBX_GetRsp(sc.obx_handle, code, pkt);
  } else if (code == OBX_RSP_CONTINUE) {
    OBX_AddBodyEnd(sc.p_pkt, sc.p_body, sc.body_len, FALSE);
    BT_HDR* pkt = sc.p_pkt;
    sc.p_pkt = nullptr;
    sc.p_body = nullptr;
    OBX_GetRsp(sc.obx_handle, code, pkt);
  } else {
    OBX_GetRsp(sc.obx_handle, code, nullptr);
    bta_mse_clean_msg_list(i, s);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    free_buf(&sc.p_pkt);
  }
}

void ask_next_ml_entry(tBTA_MSE_MA_SESS_CB& sc, BOOLEAN first) {
  sc.cout_active = TRUE;
  bta_mse_co_get_msg_list_entry(sc.obx_handle, sc.p_ml_name, &sc.ml_filter, first, sc.p_ml_entry,
                                BTA_MSE_CI_GET_ML_ENTRY_EVT, cb.app_id);
}

// Copies what fits of the pending fragment; true when it is finished.
bool copy_fragment(tBTA_MSE_MA_SESS_CB& sc) {
  UINT16 n = sc.ml_frag_left < sc.body_room ? sc.ml_frag_left : sc.body_room;
  append(sc, (const char*)sc.p_ml_frag + sc.ml_frag_offset, n);
  sc.ml_frag_offset = (UINT16)(sc.ml_frag_offset + n);
  sc.ml_frag_left = (UINT16)(sc.ml_frag_left - n);
  APPL_TRACE_EVENT("pending_flag=%d offset=%d remaining_size=%d", sc.ml_pending, sc.ml_frag_offset,
                   sc.ml_frag_left);
  if (sc.ml_frag_left) return false;
  sc.ml_pending = FALSE;
  free_buf(&sc.p_ml_frag);
  return true;
}

UINT8 add_msg_list_entry(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  APPL_TRACE_EVENT("bta_mse_add_msg_list_entry");
  free_buf(&sc.p_ml_frag);
  sc.p_ml_frag = (UINT8*)GKI_getbuf(BTA_MSE_ML_WORK_LEN);
  if (!sc.p_ml_frag) return OBX_RSP_INTERNAL_SERVER_ERROR;
  UINT16 n = BTA_MSE_ML_WORK_LEN;
  if (bta_mse_build_msg_listing_obj(sc.p_ml_entry, &n, (char*)sc.p_ml_frag) != 0) {
    free_buf(&sc.p_ml_frag);
    return OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  if (n <= sc.body_room) {
    append(sc, (const char*)sc.p_ml_frag, n);
    free_buf(&sc.p_ml_frag);
    ask_next_ml_entry(sc, FALSE);
    return BTA_MSE_WAIT_CI;
  }
  APPL_TRACE_EVENT("1st msg list fragment peer_mtu=%d msg_list_size=%d", sc.peer_mtu, n);
  sc.ml_pending = TRUE;
  sc.ml_frag_offset = 0;
  sc.ml_frag_left = n;
  copy_fragment(sc);
  APPL_TRACE_EVENT("obx offset=%d byte_left=%d", sc.ml_frag_offset, sc.ml_frag_left);
  return OBX_RSP_CONTINUE;
}

}  // namespace

// ---- Application parameters ----

const UINT8* bta_mse_read_app_params(BT_HDR* p_pkt, UINT8 tag, UINT16* p_len) {
  UINT8* p = nullptr;
  UINT16 len = 0;
  if (!p_pkt || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0) || !p || !len)
    return nullptr;
  UINT16 off = 0;
  while (off + 2 <= len) {
    UINT8 t = p[off], l = p[off + 1];
    if (off + 2 + l > len) return nullptr;
    if (t == tag) {
      *p_len = l;
      return p + off + 2;
    }
    off = (UINT16)(off + 2 + l);
  }
  return nullptr;
}

void bta_mse_ma_fl_read_app_params(UINT8 i, UINT8 s, BT_HDR* p_pkt) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  UINT16 n = 0;
  const UINT8* v = bta_mse_read_app_params(p_pkt, 0x01, &n);
  sc.fl_max_cnt = v && n == 2 ? be16(v) : 1024;
  v = bta_mse_read_app_params(p_pkt, 0x02, &n);
  sc.fl_start_offset = v && n == 2 ? be16(v) : 0;
}

void bta_mse_ma_ml_read_app_params(UINT8 i, UINT8 s, BT_HDR* p_pkt) {
  tBTA_MSE_MSG_LIST_FILTER_PARAM& f = S(i, s).ml_filter;
  memset(&f, 0, sizeof f);
  UINT16 n = 0;
  const UINT8* v = bta_mse_read_app_params(p_pkt, 0x01, &n);
  f.max_list_cnt = v && n == 2 ? be16(v) : 1024;
  v = bta_mse_read_app_params(p_pkt, 0x02, &n);
  f.list_start_offset = v && n == 2 ? be16(v) : 0;
  v = bta_mse_read_app_params(p_pkt, 0x13, &n);
  f.subject_length = v && n == 1 ? *v : 255;
  v = bta_mse_read_app_params(p_pkt, 0x10, &n);
  f.parameter_mask = v && n == 4 ? (UINT32)v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3] : 0;
  if ((v = bta_mse_read_app_params(p_pkt, 0x03, &n)) && n == 1) f.msg_mask = *v;
  if ((v = bta_mse_read_app_params(p_pkt, 0x06, &n)) && n == 1) f.read_status = *v;
  if ((v = bta_mse_read_app_params(p_pkt, 0x09, &n)) && n == 1) f.pri_status = *v;
  if ((v = bta_mse_read_app_params(p_pkt, 0x04, &n)) && n >= BTA_MSE_PERIOD_LEN)
    memcpy(f.period_begin, v, BTA_MSE_PERIOD_LEN);
  if ((v = bta_mse_read_app_params(p_pkt, 0x05, &n)) && n >= BTA_MSE_PERIOD_LEN)
    memcpy(f.period_end, v, BTA_MSE_PERIOD_LEN);
  if ((v = bta_mse_read_app_params(p_pkt, 0x07, &n)) && n)
    memcpy(f.recipient, v, n < BTA_MSE_FILTER_TEXT_LEN ? n : BTA_MSE_FILTER_TEXT_LEN);
  if ((v = bta_mse_read_app_params(p_pkt, 0x08, &n)) && n)
    memcpy(f.originator, v, n < BTA_MSE_FILTER_TEXT_LEN ? n : BTA_MSE_FILTER_TEXT_LEN);
}

BOOLEAN bta_mse_ma_msg_read_app_params(UINT8 i, UINT8 s, BT_HDR* p_pkt) {
  tBTA_MSE_GET_MSG_PARAM& g = S(i, s).get;
  UINT16 n = 0;
  const UINT8* v = bta_mse_read_app_params(p_pkt, 0x0A, &n);
  g.attachment = v && n == 1 ? *v : 0;
  v = bta_mse_read_app_params(p_pkt, 0x15, &n);
  g.fraction_request = v && n == 1 ? *v : 2;
  v = bta_mse_read_app_params(p_pkt, 0x14, &n);
  if (!v || n != 1) return FALSE;
  g.charset = *v;
  return TRUE;
}

// ---- Objects ----

UINT8 bta_mse_build_msg_listing_obj(const tBTA_MSE_CO_MSG_LIST_ENTRY* e, UINT16* p_size,
                                    char* p_buf) {
  memset(p_buf, 0, *p_size);
  tBTA_MA_OBJ_STREAM st;
  BTA_MaInitMemStream(&st, (UINT8*)p_buf, *p_size);
  const UINT32 m = e->parameter_mask;
  bool ok = bta_ma_stream_str(&st, "<msg ") && bta_ma_stream_str(&st, "handle = \"") &&
            bta_ma_stream_handle(&st, e->msg_handle);
  struct Text {
    UINT32 bit;
    const char* name;
    const char* value;
  };
  const Text texts[] = {
      {BTA_MSE_ML_MASK_SUBJECT, "subject", e->subject},
      {BTA_MSE_ML_MASK_DATETIME, "datetime", e->date_time},
      {BTA_MSE_ML_MASK_SENDER_NAME, "sender_name", e->sender_name},
      {BTA_MSE_ML_MASK_SENDER_ADDRESSING, "sender_addressing", e->sender_addressing},
      {BTA_MSE_ML_MASK_REPLYTO_ADDRESSING, "replyto_addressing", e->replyto_addressing},
      {BTA_MSE_ML_MASK_RECIPIENT_NAME, "recipient_name", e->recipient_name},
      {BTA_MSE_ML_MASK_RECIPIENT_ADDRESSING, "recipient_addressing", e->recipient_addressing},
  };
  // The store's texts are bounded by their fields even without a terminator.
  char tmp[BTA_MSE_ML_TEXT_LEN + 1];
  for (const Text& t : texts) {
    if (!ok || !(m & t.bit)) continue;
    size_t cap = t.bit == BTA_MSE_ML_MASK_DATETIME ? BTA_MSE_ML_DATETIME_LEN : BTA_MSE_ML_TEXT_LEN;
    size_t n = strnlen(t.value, cap);
    memcpy(tmp, t.value, n);
    tmp[n] = '\0';
    ok = stream_sep(&st, t.name) && stream_xml(&st, tmp);
  }
  if (ok && (m & BTA_MSE_ML_MASK_TYPE)) {
    const char* name = bta_ma_msg_typ_to_string(e->type);
    ok = name && stream_sep(&st, "type") && bta_ma_stream_str(&st, name);
  }
  if (ok && (m & BTA_MSE_ML_MASK_SIZE))
    ok = stream_sep(&st, "size") && bta_ma_stream_value(&st, e->org_msg_size);
  if (ok && (m & BTA_MSE_ML_MASK_TEXT))
    ok = stream_sep(&st, "text") && bta_ma_stream_boolean_yes_no(&st, e->text);
  if (ok && (m & BTA_MSE_ML_MASK_RECEPTION_STATUS)) {
    const char* name = bta_ma_rcv_status_to_string(e->reception_status);
    ok = name && stream_sep(&st, "reception_status") && bta_ma_stream_str(&st, name);
  }
  if (ok && (m & BTA_MSE_ML_MASK_ATTACHMENT_SIZE))
    ok = stream_sep(&st, "attachment_size") && bta_ma_stream_value(&st, e->attachment_size);
  struct Flag {
    UINT32 bit;
    const char* name;
    UINT8 value;
  };
  const Flag flags[] = {{BTA_MSE_ML_MASK_PRIORITY, "priority", e->high_priority},
                        {BTA_MSE_ML_MASK_READ, "read", e->read},
                        {BTA_MSE_ML_MASK_SENT, "sent", e->sent},
                        {BTA_MSE_ML_MASK_PROTECTED, "protected", e->is_protected}};
  for (const Flag& f : flags)
    if (ok && (m & f.bit))
      ok = stream_sep(&st, f.name) && bta_ma_stream_boolean_yes_no(&st, f.value);
  ok = ok && bta_ma_stream_str(&st, "\"/> ") && bta_ma_stream_ok(&st);
  *p_size = bta_ma_stream_used_size(&st);
  return ok ? 0 : 1;
}

UINT8 bta_mse_build_map_event_rpt_obj(tBTA_MA_NOTIF_TYPE notif_type,
                                      const tBTA_MA_MSG_HANDLE handle, const char* p_folder,
                                      const char* p_old_folder, tBTA_MA_MSG_TYPE msg_typ,
                                      UINT16* p_len, UINT8* p_buffer) {
  memset(p_buffer, 0, *p_len);
  tBTA_MA_OBJ_STREAM st;
  BTA_MaInitMemStream(&st, p_buffer, *p_len);
  const char* type = bta_ma_evt_typ_to_string(notif_type);
  bool ok = type && bta_ma_stream_str(&st, "<MAP-event-report version=\"1.0\">") &&
            bta_ma_stream_str(&st, "\n") && bta_ma_stream_str(&st, "<event type = \"") &&
            bta_ma_stream_str(&st, type);
  if (ok && notif_type != BTA_MSE_NOTIF_TYPE_MEMORY_FULL &&
      notif_type != BTA_MSE_NOTIF_TYPE_MEMORY_AVAILABLE) {
    ok = stream_sep(&st, "handle") && bta_ma_stream_handle(&st, handle);
    if (ok && p_folder && *p_folder) ok = stream_sep(&st, "folder") && stream_xml(&st, p_folder);
    if (ok && notif_type == BTA_MSE_NOTIF_TYPE_MESSAGE_SHIFT && p_old_folder && *p_old_folder)
      ok = stream_sep(&st, "old_folder") && stream_xml(&st, p_old_folder);
    const char* mt = bta_ma_msg_typ_to_string(msg_typ);
    ok = ok && mt && stream_sep(&st, "msg_type") && bta_ma_stream_str(&st, mt);
  }
  ok = ok && bta_ma_stream_str(&st, "\" />") && bta_ma_stream_str(&st, "\n") &&
       bta_ma_stream_str(&st, "</MAP-event-report>") && bta_ma_stream_ok(&st);
  *p_len = bta_ma_stream_used_size(&st);
  return ok ? 0 : 1;
}

// ---- Listings ----

void bta_mse_clean_list(UINT8 i, UINT8 s) {
  free_buf(&S(i, s).p_fentry);
}

void bta_mse_clean_msg_list(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  sc.ml_pending = FALSE;
  sc.ml_frag_offset = sc.ml_frag_left = 0;
  free_buf(&sc.p_ml_name);
  free_buf(&sc.p_ml_path);
  free_buf(&sc.p_ml_entry);
  free_buf(&sc.p_ml_info);
  free_buf(&sc.p_ml_frag);
}

void bta_mse_getfolderlist(UINT8 i, UINT8 s, BOOLEAN first) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  const UINT16 max_name = p_bta_mse_cfg->max_name_len;
  UINT8 code;
  if (first) {
    if (!sc.p_fentry) {
      sc.p_fentry = (tBTA_MSE_CO_FOLDER_ENTRY*)GKI_getbuf(
          (UINT16)(sizeof(tBTA_MSE_CO_FOLDER_ENTRY) + max_name + 1));
      if (sc.p_fentry) {
        memset(sc.p_fentry, 0, sizeof(tBTA_MSE_CO_FOLDER_ENTRY) + max_name + 1);
        sc.p_fentry->p_name = (char*)(sc.p_fentry + 1);
      }
    }
    sc.p_pkt = OBX_HdrInit(sc.obx_handle, BTA_MSE_PKT_SIZE);
    if (!sc.p_fentry || !sc.p_pkt) {
      end_of_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    sc.body_len = 0;
    sc.p_body = nullptr;
    if (sc.fl_max_cnt) {
      sc.body_room = 0;  // no smaller room asked for
      sc.p_body = OBX_AddBodyStart(sc.p_pkt, &sc.body_room);
      const UINT16 fixed = sizeof kFolderHead - 1 + sizeof kFolderTail - 1;
      if (!sc.p_body || sc.body_room < fixed + sizeof kParent - 1) {
        end_of_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
      }
      APPL_TRACE_EVENT("Folder List Directory:  [%s]", trace_peer_text(sc.p_cur_path).c_str());
      memcpy(sc.p_body, kFolderHead, sizeof kFolderHead - 1);
      sc.body_len = sizeof kFolderHead - 1;
      sc.body_room = (UINT16)(sc.body_room - fixed);
      if (strcmp(sc.p_cur_path, cb.scb[i].p_rootpath) != 0) {
        APPL_TRACE_EVENT("Add parent folder");
        append(sc, kParent, sizeof kParent - 1);
      }
    }
    sc.fl_cnt = 0;
    sc.cout_active = TRUE;
    bta_mse_co_get_folder_entry(sc.obx_handle, sc.p_cur_path, TRUE, sc.p_fentry,
                                BTA_MSE_CI_GET_FENTRY_EVT, cb.app_id);
    return;
  }
  if (!open_body(sc, sizeof kFolderTail - 1)) {
    end_of_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  code = add_list_entry(i, s);
  if (code != BTA_MSE_WAIT_CI) end_of_list(i, s, code);
}

void bta_mse_getmsglist(UINT8 i, UINT8 s, BOOLEAN first) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  if (first) {
    sc.p_pkt = OBX_HdrInit(sc.obx_handle, BTA_MSE_PKT_SIZE);
    sc.p_body = nullptr;
    sc.body_len = 0;
    if (!sc.p_ml_entry)
      sc.p_ml_entry = (tBTA_MSE_CO_MSG_LIST_ENTRY*)GKI_getbuf(sizeof(tBTA_MSE_CO_MSG_LIST_ENTRY));
    if (!sc.p_ml_info)
      sc.p_ml_info = (tBTA_MSE_CO_MSG_LIST_INFO*)GKI_getbuf(sizeof(tBTA_MSE_CO_MSG_LIST_INFO));
    if (!sc.p_pkt || !sc.p_ml_entry || !sc.p_ml_info) {
      end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    memset(sc.p_ml_entry, 0, sizeof *sc.p_ml_entry);
    memset(sc.p_ml_info, 0, sizeof *sc.p_ml_info);
    sc.cout_active = TRUE;
    bta_mse_co_get_msg_list_info(sc.obx_handle, sc.p_ml_name, &sc.ml_filter, sc.p_ml_info,
                                 BTA_MSE_CI_GET_ML_INFO_EVT, cb.app_id);
    return;
  }
  if (!open_body(sc, sizeof kMsgTail - 1)) {
    end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (sc.ml_pending && !copy_fragment(sc)) {
    end_of_msg_list(i, s, OBX_RSP_CONTINUE);
    return;
  }
  ask_next_ml_entry(sc, FALSE);
}

// ---- Call-in handlers ----

void bta_mse_ma_ci_get_folder_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  sc.cout_active = FALSE;
  if (sc.aborting) {
    bta_mse_clean_getput(i, s, 2);
    return;
  }
  if (sc.oper != BTA_MSE_OPER_GET_FOLDER_LIST) {
    free_buf(&sc.p_pkt);
    return;
  }
  UINT8 code;
  switch (p->ci.status) {
    case BTA_MSE_STATUS_OK:
      // The store's name is bounded by its storage.
      sc.p_fentry->p_name[p_bta_mse_cfg->max_name_len] = '\0';
      code = add_list_entry(i, s);
      break;
    case BTA_MSE_STATUS_EODIR:
      code = OBX_RSP_OK;
      break;
    case BTA_MSE_STATUS_FAIL:
      code = OBX_RSP_NOT_FOUND;
      break;
    default:
      APPL_TRACE_ERROR("bta_mse_ma_ci_get_folder_entry Unknown status=%d ", p->ci.status);
      code = OBX_RSP_NOT_FOUND;
      break;
  }
  if (code != BTA_MSE_WAIT_CI) end_of_list(i, s, code);
}

void bta_mse_ma_ci_get_ml_info(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  sc.cout_active = FALSE;
  if (sc.aborting) {
    bta_mse_clean_getput(i, s, 2);
    return;
  }
  if (sc.oper != BTA_MSE_OPER_GET_MSG_LIST) {
    free_buf(&sc.p_pkt);
    return;
  }
  if (p->ci.status == BTA_MSE_STATUS_EODIR) {
    end_of_msg_list(i, s, OBX_RSP_OK);
    return;
  }
  if (p->ci.status != BTA_MSE_STATUS_OK) {
    if (p->ci.status != BTA_MSE_STATUS_FAIL)
      APPL_TRACE_ERROR("bta_mse_ma_ci_get_ml_info Unknown status=%d ", p->ci.status);
    end_of_msg_list(i, s, OBX_RSP_NOT_FOUND);
    return;
  }
  const tBTA_MSE_CO_MSG_LIST_INFO* info = sc.p_ml_info;
  APPL_TRACE_EVENT("bta_mse_add_msg_list_info: new msg=%d, list size=%d", info->new_msg,
                   info->msg_list_size);
  UINT8 newmsg = info->new_msg;
  UINT8 size[2] = {(UINT8)(info->msg_list_size >> 8), (UINT8)info->msg_list_size};
  UINT8 tlen =
      info->mse_time_len > BTA_MSE_MSE_TIME_LEN ? BTA_MSE_MSE_TIME_LEN : info->mse_time_len;
  tOBX_TRIPLET t[3] = {{0x0D, 1, &newmsg}, {0x12, 2, size}, {0x19, tlen, (UINT8*)info->mse_time}};
  OBX_AddAppParamHdr(sc.p_pkt, t, (UINT8)(tlen ? 3 : 2));
  if (sc.ml_filter.max_list_cnt == 0) {
    end_of_msg_list(i, s, OBX_RSP_OK);
    return;
  }
  sc.body_room = 0;  // no smaller room asked for
  sc.p_body = OBX_AddBodyStart(sc.p_pkt, &sc.body_room);
  sc.body_len = 0;
  const UINT16 fixed = sizeof kMsgHead - 1 + sizeof kMsgTail - 1;
  if (!sc.p_body || sc.body_room <= fixed) {
    end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  memcpy(sc.p_body, kMsgHead, sizeof kMsgHead - 1);
  sc.body_len = sizeof kMsgHead - 1;
  sc.body_room = (UINT16)(sc.body_room - fixed);
  ask_next_ml_entry(sc, TRUE);
}

void bta_mse_ma_ci_get_ml_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p) {
  tBTA_MSE_MA_SESS_CB& sc = S(i, s);
  sc.cout_active = FALSE;
  if (sc.aborting) {
    bta_mse_clean_getput(i, s, 2);
    return;
  }
  if (sc.oper != BTA_MSE_OPER_GET_MSG_LIST) {
    free_buf(&sc.p_pkt);
    return;
  }
  UINT8 code;
  switch (p->ci.status) {
    case BTA_MSE_STATUS_OK:
      code = add_msg_list_entry(i, s);
      break;
    case BTA_MSE_STATUS_EODIR:
      code = OBX_RSP_OK;
      break;
    case BTA_MSE_STATUS_FAIL:
      code = OBX_RSP_NOT_FOUND;
      break;
    default:
      APPL_TRACE_ERROR("bta_mse_ma_ci_get_ml_entry Unknown status=%d ", p->ci.status);
      code = OBX_RSP_NOT_FOUND;
      break;
  }
  if (code != BTA_MSE_WAIT_CI) end_of_msg_list(i, s, code);
}
