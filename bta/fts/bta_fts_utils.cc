// File transfer server requests: folder names, listings, gets, puts,
// deletes, folder changes and actions. Every name a peer sends is joined to
// the current folder through bta_fs_co_peer_path, so it stays below the root.
#include <stdio.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "btm_api.h"
#include "bta_fts_int.h"

namespace {

// Compared without its terminator, 21 characters, because a peer may send the type with or without
// one.
constexpr char kListType[] = "x-obex/folder-listing";
constexpr char kListHead[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
constexpr char kParent[] = " <parent-folder/>\n";
constexpr char kListEnd[] = "</folder-listing>";
// These lengths are pinned because append copies without a bounds check and relies on the space
// start_list_pkt sets aside.
static_assert(sizeof kListHead - 1 == 112, "listing header");
static_assert(sizeof kListEnd - 1 == BTA_FTS_LIST_END_ROOM, "closing tag room");

// Handlers here return while the application or the file system is still working, and the next
// message picks up from what they left in this block.
tBTA_FTS_CB& cb = bta_fts_cb;
// Whether the set-path request carried a Name header.
bool name_present;

// The per-operation texts; false when no buffer is free.
bool alloc_bufs() {
  // The sizes must match the limits given to the readers: read_name passes max_file_len + 2, and
  // peer_path passes max_path_len + 1.
  const UINT16 plen = p_bta_fs_cfg->max_path_len, flen = p_bta_fs_cfg->max_file_len;
  struct {
    char** pp;
    UINT16 size;
  } want[] = {{&cb.p_name, (UINT16)(flen + 2)},
              {&cb.p_path, (UINT16)(plen + 1)},
              {&cb.p_dest_name, (UINT16)(plen + 1)},
              {&cb.p_tmp, (UINT16)(plen + 8)}};
  for (auto& w : want) {
    // A buffer left from an earlier request is reused but cleared, so an old name cannot pass for
    // a new one. On failure, buffers already obtained stay in the block for a later call.
    if (!*w.pp) *w.pp = (char*)GKI_getbuf(w.size);
    if (!*w.pp) return false;
    memset(*w.pp, 0, w.size);
  }
  return true;
}

// The path of a peer's name in the current (or another) folder, into p_out.
// 0 when it is usable, else the answer to give.
UINT8 peer_path(const char* p_folder, const char* p_name, char* p_out, UINT8 refused) {
  tBTA_FS_RESULT st = bta_fs_co_peer_path(cb.p_rootpath, p_folder, p_name, p_out,
                                          (UINT16)(p_bta_fs_cfg->max_path_len + 1));
  if (st == BTA_FS_CO_OK) return 0;
  // The caller chooses the answer for a refused name: forbidden for files and new folders, not
  // found for listings and folder changes. Any other failure is a server error.
  return st == BTA_FS_CO_EACCES ? refused : OBX_RSP_INTERNAL_SERVER_ERROR;
}

void put_rsp(UINT8 code) {
  OBX_PutRsp(cb.obx_handle, code, nullptr);
}

void setpath_rsp(UINT8 code) {
  OBX_SetPathRsp(cb.obx_handle, code, nullptr);
}

// Room for one character more than a name may have: a longer name is still
// too long once cut to the buffer, and the path check refuses it.
bool read_name(BT_HDR* p_pkt) {
  // True means the header was there, though its name may be empty, so callers also test the first
  // character.
  return OBX_ReadUtf8NameHdr(p_pkt, (UINT8*)cb.p_name, (UINT16)(p_bta_fs_cfg->max_file_len + 2)) !=
         FALSE;
}

// Closes the body at cb.bytes and sends the packet; only OBX_RSP_OK marks it as the last part. The
// pointer is cleared first because bta_fts_clean_list frees whatever is still in cb.p_pkt, and
// bta_fts_obx_get takes a set pointer to mean an answer is still being built.
void send_list_pkt(UINT8 code) {
  OBX_AddBodyEnd(cb.p_pkt, cb.p_start, cb.bytes, code == OBX_RSP_OK);
  BT_HDR* pkt = cb.p_pkt;
  cb.p_pkt = nullptr;
  OBX_GetRsp(cb.obx_handle, code, pkt);
}

// Asks for the entry after the last one; the result comes back as an event to bta_fts_ci_direntry.
void next_entry() {
  bta_fs_co_getdirentry(cb.p_path, FALSE, &cb.dirent, BTA_FTS_CI_DIRENTRY_EVT, cb.app_id);
}

// Moves the pending entry text into the packet. An entry that does not fit
// starts the next packet; one larger than a whole packet is split.
void flush_entry() {
  // With room 1000, 900 bytes used and an entry of 150, the packet leaves with 900 and the entry
  // waits for the peer's next get. An entry of 500 with room 200 goes out as 200, 200 and 100.
  UINT16 left = (UINT16)(cb.entry_len - cb.entry_off);
  UINT16 free_room = (UINT16)(cb.room - cb.bytes);
  if (left <= free_room) {
    memcpy(cb.p_start + cb.bytes, cb.entry + cb.entry_off, left);
    cb.bytes = (UINT16)(cb.bytes + left);
    // A zero length tells bta_fts_obx_get that no text is pending and that it must fetch a new
    // entry.
    cb.entry_len = cb.entry_off = 0;
    next_entry();
    return;
  }
  if (cb.bytes == 0) {
    memcpy(cb.p_start, cb.entry + cb.entry_off, free_room);
    cb.bytes = free_room;
    cb.entry_off = (UINT16)(cb.entry_off + free_room);
  }
  send_list_pkt(OBX_RSP_CONTINUE);
}

// Opens an empty listing packet. On failure cb.p_pkt is null again, so the caller has only the
// error to answer.
bool start_list_pkt() {
  cb.p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  if (!cb.p_pkt) return false;
  UINT16 len = 0;
  cb.p_start = OBX_AddBodyStart(cb.p_pkt, &len);
  // The limit is 17 + 113 + 19 = 149, so at least 150 bytes are needed. That leaves room for 133,
  // enough for the 130 of header and parent entry.
  if (!cb.p_start || len <= BTA_FTS_LIST_END_ROOM + sizeof kListHead + sizeof kParent) {
    GKI_freebuf(cb.p_pkt);
    cb.p_pkt = nullptr;
    return false;
  }
  // Space for the closing tag is held back in every packet, since the folder may end while any of
  // them is open.
  cb.room = (UINT16)(len - BTA_FTS_LIST_END_ROOM);
  cb.bytes = 0;
  return true;
}

// Does no bounds check: the caller must know that the text fits. No terminator is written.
void append(const char* p_text) {
  size_t n = strlen(p_text);
  memcpy(cb.p_start + cb.bytes, p_text, n);
  cb.bytes = (UINT16)(cb.bytes + n);
}

}  // namespace

// Whether the name can stand in XML at all: UTF-8, and no control bytes
// (whatever a file on disk is called, the listing stays well-formed).
static bool xml_text(const char* p) {
  for (const UINT8* s = (const UINT8*)p; *s;) {
    if (*s < 0x20 || *s == 0x7F) return false;
    // Number of continuation bytes that must follow. 0xC3 gives 1, so 0xC3 0xA9 passes; a stray
    // 0x80 gives -1 and fails.
    int more = *s < 0x80 ? 0 : (*s & 0xE0) == 0xC0 ? 1 : (*s & 0xF0) == 0xE0 ? 2 : (*s & 0xF8) == 0xF0 ? 3 : -1;
    // Lead bytes 0xC0 and 0xC1 could only be overlong forms of ASCII characters, which UTF-8
    // forbids.
    if (more < 0 || (more == 1 && *s < 0xC2)) return false;
    s++;
    // A sequence cut short meets the string's terminator, which is not a continuation byte, so the
    // loop stops before reading past the end.
    for (; more > 0; more--, s++)
      if ((*s & 0xC0) != 0x80) return false;
  }
  return true;
}

// Converts the whole name or fails; after FALSE the output may be partly written and unterminated,
// so it must not be used.
BOOLEAN bta_fts_xml_escape(const char* p_in, char* p_out, UINT16 out_len) {
  if (!xml_text(p_in)) return FALSE;
  UINT16 o = 0;
  for (const char* s = p_in; *s; s++) {
    const char* rep = nullptr;
    switch (*s) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&apos;"; break;
      default: break;
    }
    size_t n = rep ? strlen(rep) : 1;
    // The extra 1 keeps space for the terminator. An ampersand takes 5 bytes, so one fits an
    // output of 6 and two, needing 11, do not.
    if (o + n + 1 > out_len) return FALSE;
    if (rep)
      memcpy(p_out + o, rep, n);
    else
      p_out[o] = *s;
    o = (UINT16)(o + n);
  }
  p_out[o] = '\0';
  return TRUE;
}

// Tells the application about an operation; the handlers below stop after this call and leave the
// work for its answer, except for listings. The names point into the shared buffers, so they hold
// only until those are cleared or reused.
void bta_fts_req_app_access(tBTA_FT_OPER oper, BT_HDR*) {
  tBTA_FTS d;
  memset(&d, 0, sizeof d);
  tBTA_FTS_ACCESS& a = d.access;
  a.p_name = cb.p_path;
  a.size = cb.file_length;
  const char* dev = BTM_SecReadDevName(cb.bd_addr);
  if (dev) strncpy(a.dev_name, dev, BTA_FTS_DEV_NAME_LEN);
  a.oper = oper;
  memcpy(a.bd_addr, cb.bd_addr, BD_ADDR_LEN);
  a.p_dest_name = cb.p_dest_name;
  memcpy(a.perms, cb.perms, 3);
  // Marks an answer as outstanding. A listing is only announced, so nothing is recorded for it.
  if (oper != BTA_FT_OPER_GET_LIST) cb.acc_active = oper;
  if (cb.p_cback) cb.p_cback(BTA_FTS_ACCESS_EVT, &d);
}

// ---- Put and delete ----

void bta_fts_obx_put(tBTA_FTS_OBX_EVT* p) {
  // The handler takes the packet out of the message and must free it or park it in cb.p_pkt on
  // every path.
  BT_HDR* pkt = p->p_pkt;
  p->p_pkt = nullptr;
  cb.final = p->params.put.final;
  if (cb.obx_oper == FTS_OP_PUT_FILE) {
    if (cb.acc_active != BTA_FTS_NO_ACCESS || cb.cout_active) {
      // The peer goes on before it was answered.
      GKI_freebuf(pkt);
      bta_fts_clean_getput(TRUE);
      put_rsp(OBX_RSP_BAD_REQUEST);
      return;
    }
    // The body pointer points into this packet, so the packet has to stay until the write has
    // finished.
    cb.p_pkt = pkt;
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    UINT8 n = OBX_ReadBodyHdr(pkt, &body, &len, &end);
    // An empty body needs no write and is answered at once. No body header, or more than one, is a
    // bad request.
    if (n == 1 && len == 0) {
      cb.room = 0;
      bta_fts_put_file_rsp(OBX_RSP_OK);
    } else if (n == 1) {
      cb.room = len;
      cb.cout_active = TRUE;
      bta_fs_co_write(cb.fd, body, len, BTA_FTS_CI_WRITE_EVT, 0, cb.app_id);
    } else {
      bta_fts_put_file_rsp(OBX_RSP_BAD_REQUEST);
    }
    return;
  }
  // A different operation is running; the put is refused and that operation is left untouched.
  if (cb.obx_oper != FTS_OP_NONE) {
    GKI_freebuf(pkt);
    put_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  if (!alloc_bufs()) {
    GKI_freebuf(pkt);
    put_rsp(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (!read_name(pkt) || !cb.p_name[0]) {
    GKI_freebuf(pkt);
    bta_fts_clean_getput(FALSE);
    put_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  if (p->params.put.type == OBX_PT_DELETE) {
    GKI_freebuf(pkt);
    BOOLEAN is_dir = FALSE;
    UINT8 code = peer_path(cb.p_workdir, cb.p_name, cb.p_path, OBX_RSP_FORBIDDEN);
    if (!code) {
      // The target must already exist, and is_dir decides whether the application is asked about a
      // file or a folder.
      tBTA_FS_RESULT st = bta_fs_co_access(cb.p_path, BTA_FS_ACC_RDWR, &is_dir, cb.app_id);
      if (st == BTA_FS_CO_EACCES)
        code = OBX_RSP_UNAUTHORIZED;
      else if (st != BTA_FS_CO_OK)
        code = OBX_RSP_NOT_FOUND;
    }
    if (code) {
      bta_fts_clean_getput(FALSE);
      put_rsp(code);
      return;
    }
    bta_fts_delete(is_dir);
    return;
  }
  BOOLEAN is_dir = FALSE;
  UINT8 code = 0;
  // Write access is checked on the folder, because the file itself may not exist yet.
  if (bta_fs_co_access(cb.p_workdir, BTA_FS_ACC_RDWR, &is_dir, cb.app_id) != BTA_FS_CO_OK)
    code = OBX_RSP_UNAUTHORIZED;
  else
    code = peer_path(cb.p_workdir, cb.p_name, cb.p_path, OBX_RSP_FORBIDDEN);
  if (code) {
    GKI_freebuf(pkt);
    bta_fts_clean_getput(FALSE);
    put_rsp(code);
    return;
  }
  // Only a name that passed the checks reaches the log.
  APPL_TRACE_EVENT("FTS File Put: Name [%s]", trace_peer_text(cb.p_name).c_str());
  // All ones stands for an unknown length, which the log shows as 0.
  if (!OBX_ReadLengthHdr(pkt, &cb.file_length)) cb.file_length = 0xFFFFFFFF;
  APPL_TRACE_EVENT("FTS PUT FILE: Name [%s], Length = 0x%0x (0 = n/a)",
                   trace_peer_text(cb.p_path).c_str(),
                   cb.file_length == 0xFFFFFFFF ? 0 : cb.file_length);
  // The first packet is kept while the application decides, because it may already hold file data.
  cb.obx_oper = FTS_OP_PUT_FILE;
  cb.p_pkt = pkt;
  bta_fts_req_app_access(BTA_FT_OPER_PUT, pkt);
}

// Only asks for approval; nothing is removed here.
void bta_fts_delete(BOOLEAN is_dir) {
  bta_fts_req_app_access(is_dir ? BTA_FT_OPER_DEL_DIR : BTA_FT_OPER_DEL_FILE, nullptr);
}

// ---- Get ----

void bta_fts_obx_get(tBTA_FTS_OBX_EVT* p) {
  BT_HDR* pkt = p->p_pkt;
  p->p_pkt = nullptr;
  if (cb.obx_oper == FTS_OP_LISTING || cb.obx_oper == FTS_OP_GET_FILE) {
    GKI_freebuf(pkt);
    // No answer is sent for this request: the one under construction goes out when its data
    // arrives.
    if (cb.cout_active || cb.p_pkt) return;  // still building the last answer
    if (cb.obx_oper == FTS_OP_LISTING) {
      if (!start_list_pkt()) {
        bta_fts_end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
      }
      if (cb.entry_len)
        flush_entry();
      else
        next_entry();
      return;
    }
    cb.p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
    // The file is read straight into the packet body, and cb.room receives the space available
    // there. A failed packet leaves p_start null, so one test covers both failures.
    cb.p_start = cb.p_pkt ? OBX_AddBodyStart(cb.p_pkt, &cb.room) : nullptr;
    if (!cb.p_start) {
      bta_fts_get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
      return;
    }
    cb.cout_active = TRUE;
    bta_fs_co_read(cb.fd, cb.p_start, cb.room, BTA_FTS_CI_READ_EVT, 0, cb.app_id);
    return;
  }
  if (cb.obx_oper != FTS_OP_NONE || !alloc_bufs()) {
    GKI_freebuf(pkt);
    OBX_GetRsp(cb.obx_handle,
               cb.obx_oper != FTS_OP_NONE ? OBX_RSP_BAD_REQUEST : OBX_RSP_INTERNAL_SERVER_ERROR,
               nullptr);
    return;
  }
  bool has_name = read_name(pkt);
  UINT8* type = nullptr;
  UINT16 type_len = 0;
  // Accepts 21 bytes, or 22 if the last is a terminator. A longer type that merely starts the same
  // is treated as a file request.
  bool listing = OBX_ReadTypeHdr(pkt, &type, &type_len) && type_len >= sizeof kListType - 1 &&
                 memcmp(type, kListType, sizeof kListType - 1) == 0 &&
                 (type_len == sizeof kListType - 1 ||
                  (type_len == sizeof kListType && type[type_len - 1] == '\0'));
  // The type points into the packet, so it is freed only after the comparison; the name has
  // already been copied out.
  GKI_freebuf(pkt);
  // An empty name counts as none: a listing then covers the current folder, while a file request
  // is answered with an error.
  if (listing)
    bta_fts_getdirlist(has_name && cb.p_name[0] ? cb.p_name : nullptr);
  else
    bta_fts_proc_get_file(has_name && cb.p_name[0] ? cb.p_name : nullptr);
}

void bta_fts_proc_get_file(const char* p_name) {
  UINT8 code = p_name ? peer_path(cb.p_workdir, p_name, cb.p_path, OBX_RSP_FORBIDDEN)
                      : OBX_RSP_INTERNAL_SERVER_ERROR;
  if (code) {
    bta_fts_clean_getput(FALSE);
    OBX_GetRsp(cb.obx_handle, code, nullptr);
    return;
  }
  APPL_TRACE_EVENT("FTS GET FILE: Name [%s]", trace_peer_text(cb.p_path).c_str());
  cb.obx_oper = FTS_OP_GET_FILE;
  // The size is not known yet, so the application is shown all ones.
  cb.file_length = 0xFFFFFFFF;
  bta_fts_req_app_access(BTA_FT_OPER_GET, nullptr);
}

// ---- Folder listing ----

void bta_fts_getdirlist(const char* p_name) {
  UINT8 code = 0;
  if (p_name) {
    code = peer_path(cb.p_workdir, p_name, cb.p_path, OBX_RSP_NOT_FOUND);
    // For a listing, a path that fails for reasons other than refusal is reported as the peer's
    // mistake.
    if (code == OBX_RSP_INTERNAL_SERVER_ERROR) code = OBX_RSP_BAD_REQUEST;
  } else {
    memcpy(cb.p_path, cb.p_workdir, strlen(cb.p_workdir) + 1);
  }
  BOOLEAN is_dir = FALSE;
  if (!code && (bta_fs_co_access(cb.p_path, BTA_FS_ACC_READ, &is_dir, cb.app_id) != BTA_FS_CO_OK ||
                !is_dir))
    code = OBX_RSP_NOT_FOUND;
  if (!code && !cb.dirent.p_name) {
    cb.dirent.p_name = (char*)GKI_getbuf((UINT16)(p_bta_fs_cfg->max_file_len + 1));
    if (!cb.dirent.p_name) code = OBX_RSP_INTERNAL_SERVER_ERROR;
  }
  // The packet is opened last, so no earlier failure has one to release.
  if (!code && !start_list_pkt()) code = OBX_RSP_INTERNAL_SERVER_ERROR;
  if (code) {
    bta_fts_clean_getput(FALSE);
    OBX_GetRsp(cb.obx_handle, code, nullptr);
    return;
  }
  cb.is_root = strcmp(cb.p_path, cb.p_rootpath) == 0;
  // The announcement does not hold up the listing: the first entry is requested at the end of this
  // same call.
  bta_fts_req_app_access(BTA_FT_OPER_GET_LIST, nullptr);
  cb.obx_oper = FTS_OP_LISTING;
  APPL_TRACE_EVENT("FTS List Directory: Name [%s]", trace_peer_text(cb.p_path).c_str());
  append(kListHead);
  if (!cb.is_root) append(kParent);
  cb.entry_len = cb.entry_off = 0;
  cb.dirent.refdata = nullptr;
  // The first entry waits for the application's answer to the announcement.
  bta_fs_co_getdirentry(cb.p_path, TRUE, &cb.dirent, BTA_FTS_CI_DIRENTRY_EVT, cb.app_id);
}

// Handles one directory entry, then either asks for the next or, once the packet is full, sends it
// and waits for the peer's next get.
void bta_fts_ci_direntry(const BT_HDR* p) {
  auto* m = (const tBTA_FS_CI_GETDIR_EVT*)p;
  cb.cout_active = FALSE;
  // Disabling was waiting for this call to come back and now continues.
  if (cb.disabling) {
    bta_fts_api_disable(nullptr);
    return;
  }
  // A result that arrives after the listing has ended is ignored.
  if (cb.obx_oper != FTS_OP_LISTING || !cb.p_pkt) return;
  if (m->status == BTA_FS_CO_EODIR) {
    bta_fts_end_of_list(OBX_RSP_OK);
    return;
  }
  if (m->status != BTA_FS_CO_OK) {
    bta_fts_end_of_list(m->status == BTA_FS_CO_FAIL ? OBX_RSP_NOT_FOUND
                                                    : OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  const tBTA_FS_DIRENTRY& e = cb.dirent;
  // Takes 128 bytes less than BTA_FTS_ENTRY_LEN, leaving space for the markup and attributes
  // around the name.
  char name[BTA_FTS_ENTRY_LEN - 128];
  bool is_dir = (e.mode & BTA_FS_A_DIR) != 0;
  // The entries for the folder itself and its parent are left out, as are names that cannot be
  // written in XML or are too long once escaped.
  if ((is_dir && (!strcmp(e.p_name, ".") || !strcmp(e.p_name, ".."))) ||
      !bta_fts_xml_escape(e.p_name, name, sizeof name)) {
    next_entry();
    return;
  }
  int n;
  if (is_dir)
    n = snprintf(cb.entry, sizeof cb.entry, " <folder name=\"%s\"/>\n", name);
  else if (e.crtime[0])
    n = snprintf(cb.entry, sizeof cb.entry,
                 " <file name=\"%s\" size=\"%lu\" user-perm=\"R%s\" created=\"%s\"/>\n", name,
                 (unsigned long)e.filesize, (e.mode & BTA_FS_A_RDONLY) ? "" : "WD", e.crtime);
  else
    n = snprintf(cb.entry, sizeof cb.entry, " <file name=\"%s\" size=\"%lu\" user-perm=\"R%s\"/>\n",
                 name, (unsigned long)e.filesize, (e.mode & BTA_FS_A_RDONLY) ? "" : "WD");
  // A truncated entry would break the XML, so it is skipped whole.
  if (n <= 0 || (size_t)n >= sizeof cb.entry) {
    next_entry();
    return;
  }
  cb.entry_len = (UINT16)n;
  cb.entry_off = 0;
  flush_entry();
}

// Success puts the closing tag in the space held back for it. On an error a bare response goes
// out, and the clean-up frees the half-built packet.
void bta_fts_end_of_list(UINT8 rsp_code) {
  if (rsp_code == OBX_RSP_OK) {
    append(kListEnd);
    send_list_pkt(OBX_RSP_OK);
  } else {
    OBX_GetRsp(cb.obx_handle, rsp_code, nullptr);
  }
  bta_fts_clean_list();
}

void bta_fts_clean_list(void) {
  if (cb.p_pkt) GKI_freebuf(cb.p_pkt);
  cb.p_pkt = nullptr;
  bta_fs_co_close_dir(&cb.dirent);
  cb.entry_len = cb.entry_off = 0;
  cb.obx_oper = FTS_OP_NONE;
  bta_fts_clean_getput(FALSE);
}

// ---- Set path ----

void bta_fts_obx_setpath(tBTA_FTS_OBX_EVT* p) {
  BT_HDR* pkt = p->p_pkt;
  p->p_pkt = nullptr;
  UINT8 flags = p->params.sp.flag;
  if (cb.obx_oper != FTS_OP_NONE || !alloc_bufs()) {
    GKI_freebuf(pkt);
    setpath_rsp(cb.obx_oper != FTS_OP_NONE ? OBX_RSP_BAD_REQUEST : OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // Going up is accepted only together with the no-create flag.
  if ((flags & OBX_SPF_BACKUP) && !(flags & OBX_SPF_NO_CREATE)) {
    GKI_freebuf(pkt);
    setpath_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  bool has_name = read_name(pkt);
  GKI_freebuf(pkt);
  // bta_fts_chdir has to tell an absent name from an empty one, and cb.p_name looks the same for
  // both.
  name_present = has_name;
  if (flags & OBX_SPF_NO_CREATE)
    bta_fts_chdir((flags & OBX_SPF_BACKUP) != 0 ? TRUE : FALSE);
  else if (!has_name || !cb.p_name[0])
    setpath_rsp(OBX_RSP_BAD_REQUEST);
  else
    bta_fts_mkdir();
}

namespace {
// Returns to the root and answers at once, without asking the application.
void set_root() {
  APPL_TRACE_EVENT("FTS: Setting current path to ROOT");
  memcpy(cb.p_workdir, cb.p_rootpath, strlen(cb.p_rootpath) + 1);
  bta_fs_co_setdir(cb.p_workdir, cb.app_id);
  setpath_rsp(OBX_RSP_OK);
}

// Forward into an existing folder of the current one, with the application's approval.
void forward(const char* p_name) {
  // The prefix test is broad: a folder called "..data" is rejected too.
  if (p_name[0] == '/' || strncmp(p_name, "..", 2) == 0) {
    APPL_TRACE_WARNING("FTS: Rejecting invalid chdir request start with / or ..");
    setpath_rsp(OBX_RSP_NOT_FOUND);
    return;
  }
  UINT8 code = peer_path(cb.p_workdir, p_name, cb.p_path, OBX_RSP_NOT_FOUND);
  BOOLEAN is_dir = FALSE;
  if (!code && (bta_fs_co_access(cb.p_path, BTA_FS_ACC_EXIST, &is_dir, cb.app_id) != BTA_FS_CO_OK ||
                !is_dir))
    code = OBX_RSP_NOT_FOUND;
  if (code) {
    setpath_rsp(code);
    return;
  }
  // The current folder stays unchanged and no response is sent yet; both wait for the
  // application's answer.
  bta_fts_req_app_access(BTA_FT_OPER_CHG_DIR, nullptr);
}
}  // namespace

// Going up: an empty name means the root, otherwise one level is dropped and the name is not used.
// Going down: no name or an empty one means the root, any other is a subfolder.
void bta_fts_chdir(BOOLEAN backup) {
  if (backup) {
    if (strcmp(cb.p_workdir, cb.p_rootpath) == 0) {
      setpath_rsp(OBX_RSP_NOT_FOUND);
      return;
    }
    if (name_present && !cb.p_name[0]) {
      set_root();
      return;
    }
    char* slash = strrchr(cb.p_workdir, p_bta_fs_cfg->path_separator);
    // With root "/ftp", "/ftp/a/b" has its last separator at 6 and becomes "/ftp/a"; from there
    // the separator is at 4, equal to the root's length, giving "/ftp". A smaller position would
    // climb above the root, so the root is set instead.
    if (!slash || (size_t)(slash - cb.p_workdir) < strlen(cb.p_rootpath)) {
      set_root();
      return;
    }
    *slash = '\0';
    bta_fs_co_setdir(cb.p_workdir, cb.app_id);
    setpath_rsp(OBX_RSP_OK);
    return;
  }
  if (!cb.p_name[0]) {
    set_root();
    return;
  }
  forward(cb.p_name);
}

void bta_fts_mkdir(void) {
  UINT8 code = peer_path(cb.p_workdir, cb.p_name, cb.p_path, OBX_RSP_FORBIDDEN);
  if (code == OBX_RSP_INTERNAL_SERVER_ERROR) APPL_TRACE_WARNING("bta_fts_mkdir: path too long!!!");
  if (code) {
    setpath_rsp(code);
    return;
  }
  BOOLEAN is_dir = FALSE;
  // Creating a folder that already exists simply enters it.
  if (bta_fs_co_access(cb.p_path, BTA_FS_ACC_EXIST, &is_dir, cb.app_id) == BTA_FS_CO_OK && is_dir) {
    forward(cb.p_name);
    return;
  }
  // The parent folder must be writable before the application is asked.
  tBTA_FS_RESULT st = bta_fs_co_access(cb.p_workdir, BTA_FS_ACC_RDWR, &is_dir, cb.app_id);
  if (st != BTA_FS_CO_OK) {
    setpath_rsp(st == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  bta_fts_req_app_access(BTA_FT_OPER_MK_DIR, nullptr);
}

// ---- Action ----

void bta_fts_obx_action(tBTA_FTS_OBX_EVT* p) {
  BT_HDR* pkt = p->p_pkt;
  p->p_pkt = nullptr;
  UINT8 id = 0xFF;
  UINT8 code = 0;
  // Each check runs only while code is still 0, so the first failure decides the answer and all
  // paths meet at the one place that frees the packet.
  if (cb.obx_oper != FTS_OP_NONE)
    code = OBX_RSP_BAD_REQUEST;
  else if (!alloc_bufs())
    code = OBX_RSP_INTERNAL_SERVER_ERROR;
  else if (!pkt || !OBX_ReadActionIdHdr(pkt, &id) || id > OBX_ACT_PERMISSION || !read_name(pkt) ||
           !cb.p_name[0])
    code = OBX_RSP_BAD_REQUEST;
  if (!code) code = peer_path(cb.p_workdir, cb.p_name, cb.p_path, OBX_RSP_FORBIDDEN);
  BOOLEAN is_dir = FALSE;
  if (!code && bta_fs_co_access(cb.p_path, BTA_FS_ACC_EXIST, &is_dir, cb.app_id) != BTA_FS_CO_OK)
    code = OBX_RSP_NOT_FOUND;
  // Permissions are read for any action but required only for the permission action.
  bool has_perms = !code && OBX_ReadPermissionHdr(pkt, &cb.perms[0], &cb.perms[1], &cb.perms[2]);
  tBTA_FT_OPER oper = BTA_FT_OPER_SET_PERM;
  if (!code && id == OBX_ACT_PERMISSION) {
    if (!has_perms) code = OBX_RSP_BAD_REQUEST;
  } else if (!code) {
    oper = id == OBX_ACT_COPY ? BTA_FT_OPER_COPY_ACT : BTA_FT_OPER_MOVE_ACT;
    char dest[300];
    if (!OBX_ReadUtf8DestNameHdr(pkt, (UINT8*)dest, sizeof dest - 1) || !dest[0]) {
      code = OBX_RSP_BAD_REQUEST;
    } else {
      // A leading separator names the destination from the root.
      bool from_root = dest[0] == '/' || dest[0] == '\\';
      // "/docs/a" is joined to the root as "docs/a", while "b" is joined to the current folder.
      code = peer_path(from_root ? cb.p_rootpath : cb.p_workdir, dest + (from_root ? 1 : 0),
                       cb.p_dest_name, OBX_RSP_FORBIDDEN);
      BOOLEAN d_dir = FALSE;
      // An existing destination is refused, so a copy or move is not approved onto one.
      if (!code && bta_fs_co_access(cb.p_dest_name, BTA_FS_ACC_EXIST, &d_dir, cb.app_id) ==
                       BTA_FS_CO_OK)
        code = OBX_RSP_BAD_REQUEST;
    }
  }
  // The headers needed have been copied out by now, so the packet can go before the answer or the
  // request for approval.
  if (pkt) GKI_freebuf(pkt);
  if (code) {
    bta_fts_clean_getput(FALSE);
    OBX_ActionRsp(cb.obx_handle, code, nullptr);
    return;
  }
  bta_fts_req_app_access(oper, nullptr);
}
