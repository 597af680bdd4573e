// Phonebook access server actions: the service, access requests to the
// application, pulls of phonebook objects and vCard listings through the
// phonebook database task, and SetPath through the fixed folder tree.
#include <stdio.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "bta_pbs_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "sdp_api.h"

namespace {

constexpr UINT16 kUuidPbapPse = 0x112F;
constexpr UINT16 kUuidPbap = 0x1130;
constexpr UINT16 kProfileVersion = 0x0101;
constexpr UINT16 kAttrSupportedRepositories = 0x0314;
constexpr UINT16 kCodObjectTransfer = 0x1000;
constexpr UINT8 kPbsTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                  0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
constexpr char kTypeListing[] = "x-bt/vcard-listing";
constexpr char kTypePhonebook[] = "x-bt/phonebook";
constexpr char kTypeVcard[] = "x-bt/vcard";
constexpr char kListingHeader[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n"
    "<vCard-listing version=\"1.0\">\n";
constexpr char kListingEnd[] = "</vCard-listing>";
static_assert(sizeof kListingHeader - 1 == 104 && sizeof kListingEnd - 1 == 16, "listing texts");
constexpr const char* kFolders[] = {"pb", "telecom", "ich", "och", "mch", "cch", "SIM1"};

tBTA_PBS_CB& cb = bta_pbs_cb;

void report(tBTA_PBS_EVT evt, tBTA_PBS* p) {
  if (cb.p_cback) cb.p_cback(evt, p);
}

void free_buf(void* pp) {
  void** p = (void**)pp;
  if (*p) GKI_freebuf(*p);
  *p = nullptr;
}

char sep() {
  return p_bta_fs_cfg->path_separator;
}

UINT16 max_path() {
  return p_bta_fs_cfg->max_path_len;
}

void oper_complete(tBTA_PBS_OPER oper, BOOLEAN failed) {
  tBTA_PBS d;
  memset(&d, 0, sizeof d);
  d.obj.p_name = cb.p_path;
  d.obj.operation = oper;
  d.obj.failed = failed;
  report(BTA_PBS_OPER_CMPL_EVT, &d);
}

void req_app_access(tBTA_PBS_OPER oper) {
  APPL_TRACE_API("ACCESS REQ: [%s]", trace_peer_text(cb.p_path).c_str());
  cb.acc_active = oper;
  tBTA_PBS d;
  memset(&d, 0, sizeof d);
  d.access.p_name = cb.p_path;
  const char* dev = BTM_SecReadDevName(cb.bd_addr);
  if (dev) strncpy(d.access.dev_name, dev, BTA_PBS_DEV_NAME_LEN);
  d.access.oper = oper;
  memcpy(d.access.bd_addr, cb.bd_addr, BD_ADDR_LEN);
  report(BTA_PBS_ACCESS_EVT, &d);
}

UINT16 be16(const UINT8* p) {
  return (UINT16)((p[0] << 8) | p[1]);
}

// Application parameters of a request; values are read at their own widths
// and a triplet too short for its value is not taken.
struct AppParams {
  tOBX_TRIPLET t[12];
  UINT8 n = 0;
  explicit AppParams(BT_HDR* p_pkt) {
    n = 12;
    if (!OBX_ReadTriplet(p_pkt, OBX_HI_APP_PARMS, t, &n)) n = 0;
  }
  const tOBX_TRIPLET* find(UINT8 tag, UINT8 min_len) const {
    for (UINT8 i = 0; i < n; i++)
      if (t[i].tag == tag && t[i].len >= min_len) return &t[i];
    return nullptr;
  }
  UINT8 u8(UINT8 tag, UINT8 dflt) const {
    const tOBX_TRIPLET* p = find(tag, 1);
    return p ? p->p_array[0] : dflt;
  }
  UINT16 u16(UINT8 tag, UINT16 dflt) const {
    const tOBX_TRIPLET* p = find(tag, 2);
    return p ? be16(p->p_array) : dflt;
  }
  UINT32 filter() const {
    const tOBX_TRIPLET* p = find(BTA_PBS_TAG_FILTER, 4);
    if (!p) return 0;
    const UINT8* v = p->len >= 8 ? p->p_array + 4 : p->p_array;
    return ((UINT32)v[0] << 24) | ((UINT32)v[1] << 16) | ((UINT32)v[2] << 8) | v[3];
  }
};

// Adds the PhonebookSize and NewMissedCalls parameters to the held packet.
void add_info_params(bool with_size, UINT16 size, bool with_nmc, UINT16 nmc) {
  UINT8 size_be[2] = {(UINT8)(size >> 8), (UINT8)size};
  UINT8 nmc8 = nmc > 255 ? 255 : (UINT8)nmc;
  tOBX_TRIPLET t[2];
  UINT8 n = 0;
  if (with_size) t[n++] = {BTA_PBS_TAG_PB_SIZE, 2, size_be};
  if (with_nmc) t[n++] = {BTA_PBS_TAG_NEW_MISSED_CALLS, 1, &nmc8};
  if (n) OBX_AddAppParamHdr(cb.p_pkt, t, n);
}

BOOLEAN get_pkt() {
  if (!cb.p_pkt) cb.p_pkt = OBX_HdrInit(cb.obx_handle, BTA_PBS_PKT_SIZE);
  return cb.p_pkt != nullptr;
}

void get_rsp(UINT8 code) {
  BT_HDR* p = cb.p_pkt;
  cb.p_pkt = nullptr;
  OBX_GetRsp(cb.obx_handle, code, p);
}

// ---- Pull of a phonebook object or one entry ----

void get_file_rsp(UINT8 code, UINT16 bytes) {
  if (code == OBX_RSP_CONTINUE || code == OBX_RSP_OK) {
    cb.bytes = (UINT16)(cb.bytes + bytes);
    if (code == OBX_RSP_CONTINUE && bytes < cb.room)
      APPL_TRACE_WARNING("PBS Read: Requested (0x%04x), Read In (0x%04x)", cb.room, bytes);
    // The last response always closes the object with End-of-Body.
    if (bytes || code == OBX_RSP_OK)
      OBX_AddBodyEnd(cb.p_pkt, cb.p_start, bytes, code == OBX_RSP_OK);
    get_rsp(code);
    if (code == OBX_RSP_OK) bta_pbs_clean_getput(FALSE);
  } else {
    // The clean-up reports the failed operation to the application.
    get_rsp(code);
    bta_pbs_clean_getput(TRUE);
  }
}

void proc_get_file(const char* p_name, tBTA_PBS_OPER oper) {
  if (cb.obx_oper == BTA_PBS_OPER_PULL_PB || cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    if (!get_pkt()) {
      get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
      return;
    }
    cb.room = 0;
    cb.p_start = OBX_AddBodyStart(cb.p_pkt, &cb.room);
    cb.bytes = 0;
    cb.cout_active = TRUE;
    bta_pbs_co_read(cb.obj_handle, cb.obx_oper, cb.p_start, cb.room);
    return;
  }
  if (!get_pkt()) {
    get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
    return;
  }
  if (!cb.p_path) cb.p_path = (char*)GKI_getbuf((UINT16)(max_path() + 1));
  const char* base = oper == BTA_PBS_OPER_PULL_PB ? cb.p_rootpath : cb.p_workdir;
  if (!p_name || !cb.p_path || strlen(base) + 1 + strlen(p_name) > max_path()) {
    get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
    return;
  }
  // Names of a whole-object pull are absolute; entry names are in the current folder.
  if (snprintf(cb.p_path, max_path() + 1u, "%s%c%s", base, sep(), p_name) < 0) {
    get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
    return;
  }
  if (oper == BTA_PBS_OPER_PULL_PB)
    APPL_TRACE_EVENT("PBS PULL PB : Name [%s]", trace_peer_text(cb.p_path).c_str());
  else
    APPL_TRACE_EVENT("PBS PULL VCARD ENTRY: Name [%s]", trace_peer_text(cb.p_path).c_str());
  cb.obx_oper = oper;
  req_app_access(oper);
}

// ---- vCard listing ----

enum AddResult { ADDED, NO_ROOM, NO_BUF };

AddResult add_list_entry() {
  if (cb.count_only) return ADDED;
  char* line = (char*)GKI_getbuf(1024);
  if (!line) return NO_BUF;
  APPL_TRACE_DEBUG("bta_pbs_add_list_entry: handle:%s, name:%s", cb.entry.handle, cb.entry.name);
  UINT16 n = bta_pbs_fmt_list_entry(line, 1024, cb.entry.handle, cb.entry.name);
  AddResult r = NO_ROOM;
  if (n && n <= cb.room) {
    memcpy(cb.p_start + cb.bytes, line, n);
    cb.bytes = (UINT16)(cb.bytes + n);
    cb.room = (UINT16)(cb.room - n);
    r = ADDED;
  }
  GKI_freebuf(line);
  return r;
}

void end_of_list(UINT8 code) {
  if ((code == OBX_RSP_OK || code == OBX_RSP_CONTINUE) && cb.count_only) {
    if (code == OBX_RSP_CONTINUE)
      APPL_TRACE_WARNING("bta_pbs_end_of_list: index ONLY, but received OBX_RSP_CONTINUE??");
    APPL_TRACE_DEBUG("bta_pbs_end_of_list: indexes = %d", cb.num_entries);
    add_info_params(true, cb.num_entries, cb.obj_type == BTA_PBS_OBJ_MCH, cb.obj_size);
    get_rsp(OBX_RSP_OK);
    bta_pbs_clean_getput(FALSE);
  } else if (code == OBX_RSP_CONTINUE) {
    OBX_AddBodyEnd(cb.p_pkt, cb.p_start, cb.bytes, FALSE);
    get_rsp(OBX_RSP_CONTINUE);
  } else if (code == OBX_RSP_OK) {
    memcpy(cb.p_start + cb.bytes, kListingEnd, sizeof kListingEnd - 1);
    cb.bytes = (UINT16)(cb.bytes + sizeof kListingEnd - 1);
    OBX_AddBodyEnd(cb.p_pkt, cb.p_start, cb.bytes, TRUE);
    get_rsp(OBX_RSP_OK);
    bta_pbs_clean_getput(FALSE);
  } else {
    free_buf(&cb.p_pkt);
    OBX_GetRsp(cb.obx_handle, code, nullptr);
    bta_pbs_clean_getput(TRUE);
  }
}

// Reserves a listing body, keeping room for the closing text.
void start_list_body() {
  cb.room = 0;
  cb.p_start = OBX_AddBodyStart(cb.p_pkt, &cb.room);
  cb.bytes = 0;
  cb.room = cb.room > sizeof kListingEnd - 1 ? (UINT16)(cb.room - (sizeof kListingEnd - 1)) : 0;
}

void ask_next_entry(BOOLEAN first) {
  cb.cout_active = TRUE;
  bta_pbs_co_getvlist(cb.p_path, &cb.vlist, first, &cb.entry);
}

void getvlist(const char* p_name) {
  if (cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST) {
    if (!get_pkt()) {
      end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    if (!cb.count_only) {
      start_list_body();
      APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s] continue",
                       trace_peer_text(cb.p_path).c_str());
    }
    AddResult r = add_list_entry();
    if (r != ADDED) {
      // An entry that does not fit an empty packet never will.
      end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
    } else if (!cb.last_entry) {
      ask_next_entry(FALSE);
    } else {
      cb.last_entry = FALSE;
      end_of_list(OBX_RSP_OK);
    }
    return;
  }
  if (!cb.p_path) {
    cb.p_path = (char*)GKI_getbuf((UINT16)(max_path() + 1));
    size_t need = strlen(cb.p_workdir) + (p_name && *p_name ? 1 + strlen(p_name) : 0);
    if (!cb.p_path || need > max_path() || !get_pkt()) {
      free_buf(&cb.p_pkt);
      OBX_GetRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
      bta_pbs_clean_getput(TRUE);
      return;
    }
    if (p_name && *p_name)
      snprintf(cb.p_path, max_path() + 1u, "%s%c%s", cb.p_workdir, sep(), p_name);
    else
      snprintf(cb.p_path, max_path() + 1u, "%s", cb.p_workdir);
    req_app_access(BTA_PBS_OPER_PULL_VCARD_LIST);
    return;
  }
  // Access granted: the first packet.
  cb.count_only = FALSE;
  if (cb.vlist.max_count == 0 || cb.obj_type == BTA_PBS_OBJ_MCH) {
    UINT16 pb_size = 0, nmc = 0;
    bta_pbs_co_getpbinfo(BTA_PBS_OPER_PULL_VCARD_LIST, cb.obj_type, &pb_size, &nmc);
    cb.obj_size = nmc;  // kept for the count-only answer
    if (cb.vlist.max_count == 0) {
      cb.count_only = TRUE;
      cb.num_entries = 0;
      cb.vlist.max_count = 0xFFFF;
      cb.vlist.start_offset = 0;
      APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s] (Indexes Only)",
                       trace_peer_text(cb.p_path).c_str());
    } else {
      add_info_params(false, 0, true, nmc);
    }
  }
  if (!cb.count_only) {
    start_list_body();
    memcpy(cb.p_start, kListingHeader, sizeof kListingHeader - 1);
    cb.bytes = sizeof kListingHeader - 1;
    cb.room = cb.room > cb.bytes ? (UINT16)(cb.room - cb.bytes) : 0;
    APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s]", trace_peer_text(cb.p_path).c_str());
  }
  cb.obx_oper = BTA_PBS_OPER_PULL_VCARD_LIST;
  ask_next_entry(TRUE);
}

// True when the call-in is consumed by a pending abort.
bool ci_common() {
  cb.cout_active = FALSE;
  if (!cb.aborting) return false;
  bta_pbs_clean_getput(TRUE);
  OBX_AbortRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
  return true;
}

// ---- Folders ----

UINT8 chdir(BOOLEAN backup, BOOLEAN* p_access) {
  *p_access = FALSE;
  char* wd = cb.p_workdir;
  if (backup) {
    if (strcmp(wd, cb.p_rootpath) == 0) return OBX_RSP_NOT_FOUND;
    char* s = strrchr(wd, sep());
    if (s && (size_t)(s - wd) >= strlen(cb.p_rootpath))
      *s = '\0';
    else
      strcpy(wd, cb.p_rootpath);
    cb.obj_type = BTA_PBS_OBJ_NONE;
    APPL_TRACE_DEBUG("PBS: SET NEW PATH [%s]", trace_peer_text(wd).c_str());
    return OBX_RSP_OK;
  }
  if (cb.p_name && cb.p_name[0]) {
    if (strlen(wd) + 1 + strlen(cb.p_name) > max_path()) return OBX_RSP_INTERNAL_SERVER_ERROR;
    bool known = false;
    for (const char* f : kFolders) known = known || strcmp(cb.p_name, f) == 0;
    if (!known) return OBX_RSP_BAD_REQUEST;
    if (snprintf(cb.p_path, max_path() + 1u, "%s%c%s", wd, sep(), cb.p_name) < 0)
      return OBX_RSP_INTERNAL_SERVER_ERROR;
    BOOLEAN is_dir = FALSE;
    if (bta_fs_co_access(cb.p_path, 0, &is_dir, cb.app_id) != BTA_FS_CO_OK || !is_dir)
      return OBX_RSP_NOT_FOUND;
    *p_access = TRUE;
    return OBX_RSP_OK;
  }
  strcpy(wd, cb.p_rootpath);
  cb.obj_type = BTA_PBS_OBJ_NONE;
  APPL_TRACE_DEBUG("PBS: Setting current path to ROOT");
  return OBX_RSP_OK;
}

tBTA_PBS_OBJ_TYPE kind_of_folder(const char* p_name) {
  static const char* const names[] = {"pb", "ich", "och", "mch", "cch"};
  for (UINT8 i = 0; i < 5; i++)
    if (p_name && strcmp(p_name, names[i]) == 0) return (tBTA_PBS_OBJ_TYPE)(i + 1);
  return BTA_PBS_OBJ_NONE;
}

void sdp_register(const char* p_name) {
  cb.sdp_handle = SDP_CreateRecord();
  if (!cb.sdp_handle) {
    APPL_TRACE_WARNING("PBS SDP: Unable to register PBS Service");
    return;
  }
  tSDP_PROTO_ELEMENT proto[3];
  memset(proto, 0, sizeof proto);
  proto[0].protocol_uuid = 0x0100;
  proto[1].protocol_uuid = 0x0003;
  proto[1].num_params = 1;
  proto[1].params[0] = cb.scn;
  proto[2].protocol_uuid = 0x0008;
  UINT16 cls = kUuidPbapPse;
  if (!SDP_AddServiceClassIdList(cb.sdp_handle, 1, &cls) ||
      !SDP_AddProtocolList(cb.sdp_handle, 3, proto)) {
    SDP_DeleteRecord(cb.sdp_handle);
    cb.sdp_handle = 0;
    APPL_TRACE_ERROR("bta_pbs_sdp_register FAILED");
    return;
  }
  if (p_name && p_name[0])
    SDP_AddAttribute(cb.sdp_handle, 0x0100, TEXT_STR_DESC_TYPE, (UINT32)strlen(p_name) + 1,
                     (const UINT8*)p_name);
  SDP_AddProfileDescriptorList(cb.sdp_handle, kUuidPbap, kProfileVersion);
  UINT8 repos = p_bta_pbs_cfg->supported_repositories;
  SDP_AddAttribute(cb.sdp_handle, kAttrSupportedRepositories, UINT_DESC_TYPE, 1, &repos);
  UINT16 browse = 0x1002;
  SDP_AddUuidSequence(cb.sdp_handle, 0x0005, 1, &browse);
  bta_sys_add_uuid(kUuidPbapPse);
  APPL_TRACE_DEBUG("PBS:  SDP Registered (handle 0x%08x)", cb.sdp_handle);
}

}  // namespace

UINT16 bta_pbs_fmt_list_entry(char* p_out, UINT16 room, const char* p_handle, const char* p_name) {
  size_t n = 0;
  auto put = [&](const char* s) {
    size_t l = strlen(s);
    if (n + l <= room) memcpy(p_out + n, s, l);
    n += l;
  };
  put(" <card handle = \"");
  put(p_handle);
  put("\" name = \"");
  char one[2] = {0, 0};
  for (const char* c = p_name; *c; c++) {
    switch (*c) {
      case '"':
        put("&quot;");
        break;
      case '&':
        put("&amp;");
        break;
      case '\'':
        put("&#039;");
        break;
      case '<':
        put("&lt;");
        break;
      case '>':
        put("&gt;");
        break;
      default:
        one[0] = *c;
        put(one);
    }
  }
  put("\"/>\n");
  return n <= room ? (UINT16)n : 0;
}

void bta_pbs_clean_getput(BOOLEAN is_aborted) {
  if (cb.cout_active) {
    // The database task still writes into the packet and reads the path.
    if (cb.p_pkt) cb.p_pending_pkt = cb.p_pkt;
    if (cb.p_path) cb.p_pending_path = cb.p_path;
    cb.p_pkt = nullptr;
    cb.p_path = nullptr;
  }
  free_buf(&cb.p_pkt);
  if (cb.obj_handle >= 0) {
    bta_pbs_co_close(cb.obj_handle);
    cb.obj_handle = -1;
  }
  if (cb.obx_oper != BTA_PBS_OPER_NONE) oper_complete(cb.obx_oper, is_aborted);
  free_buf(&cb.p_name);
  free_buf(&cb.p_path);
  cb.obj_size = 0;
  cb.obx_oper = BTA_PBS_OPER_NONE;
  cb.obj_type = BTA_PBS_OBJ_NONE;
  cb.room = 0;
  cb.acc_active = BTA_PBS_OPER_NONE;
  cb.aborting = FALSE;
  cb.count_only = FALSE;
  cb.last_entry = FALSE;
  memset(&cb.vlist, 0, sizeof cb.vlist);
  memset(&cb.pull, 0, sizeof cb.pull);
  memset(&cb.entry, 0, sizeof cb.entry);
}

void bta_pbs_api_enable(const tBTA_PBS_API_ENABLE* p) {
  // What the database task may still use outlives the control block's reset.
  BT_HDR* pending_pkt = cb.p_pending_pkt;
  char* pending_path = cb.p_pending_path;
  BOOLEAN cout = cb.cout_active;
  memset(&cb, 0, sizeof cb);
  cb.p_pending_pkt = pending_pkt;
  cb.p_pending_path = pending_path;
  cb.cout_active = cout;
  UINT16 len = max_path();
  cb.p_rootpath = (char*)GKI_getbuf((UINT16)(2 * (len + 1)));
  if (!cb.p_rootpath) {
    APPL_TRACE_ERROR("Not enough Resources to run PBS Server");
    if (p->p_cback) p->p_cback(BTA_PBS_ENABLE_EVT, nullptr);
    return;
  }
  cb.p_workdir = cb.p_rootpath + len + 1;
  cb.app_id = p->app_id;
  cb.p_cback = p->p_cback;
  cb.auth_enabled = p->auth_enabled;
  cb.realm_len = p->realm_len;
  memcpy(cb.realm, p->realm, p->realm_len);
  cb.scn = BTM_AllocateSCN();
  cb.obj_handle = -1;
  snprintf(cb.p_rootpath, len + 1u, "%s", p->root_path);
  snprintf(cb.p_workdir, len + 1u, "%s", p->root_path);

  BTM_SetSecurityLevel(FALSE, p->servname, BTA_PBS_SERVICE_ID, p->sec_mask, 3, 3, cb.scn);

  tOBX_TARGET target;
  target.len = 16;
  memcpy(target.target, kPbsTarget, 16);
  tOBX_SERVER_PARAMS sp;
  memset(&sp, 0, sizeof sp);
  sp.p_target = &target;
  sp.p_cback = bta_pbs_obx_cback;
  sp.mtu = BTA_PBS_MTU;
  sp.scn = cb.scn;
  sp.authenticate = p->auth_enabled;
  sp.auth_option = p_bta_pbs_cfg->userid_req ? OBX_AO_USR_ID : 0;
  sp.realm_charset = p_bta_pbs_cfg->realm_charset;
  sp.p_realm = cb.realm;
  sp.realm_len = cb.realm_len;
  sp.max_sessions = 1;
  tOBX_STATUS st = OBX_StartServer(&sp, &cb.obx_handle);
  if (st == OBX_SUCCESS) {
    cb.state = BTA_PBS_LISTEN_ST;
    tUTL_DEV_CLASS cod;
    memset(&cod, 0, sizeof cod);
    cod.service = kCodObjectTransfer;
    utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
    sdp_register(p->servname);
  } else {
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", st);
  }
  report(BTA_PBS_ENABLE_EVT, nullptr);
}

void bta_pbs_api_disable(BT_HDR*) {
  bta_pbs_clean_getput(TRUE);
  OBX_StopServer(cb.obx_handle);
  if (cb.sdp_handle) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  bta_sys_remove_uuid(kUuidPbapPse);
  BTM_FreeSCN(cb.scn);
  BTM_SecClrService(BTA_PBS_SERVICE_ID);
  free_buf(&cb.p_rootpath);
  cb.p_workdir = nullptr;
}

void bta_pbs_api_authrsp(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_API_AUTHRSP*)p_msg;
  OBX_Password(cb.obx_handle, p->key_len ? p->key : nullptr, p->key_len,
               p->userid_len ? p->userid : nullptr, p->userid_len);
}

void bta_pbs_api_accessrsp(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_API_ACCESSRSP*)p_msg;
  if (p->oper != cb.acc_active || cb.acc_active == BTA_PBS_OPER_NONE) {
    APPL_TRACE_WARNING("PBS ACCRSP: not match active:%d, rsp:%d", cb.acc_active, p->oper);
    return;
  }
  bool allowed = p->access == BTA_PBS_ACCESS_ALLOW;
  switch (p->oper) {
    case BTA_PBS_OPER_PULL_PB:
    case BTA_PBS_OPER_PULL_VCARD_ENTRY:
      cb.acc_active = BTA_PBS_OPER_NONE;
      if (allowed) {
        cb.cout_active = TRUE;
        bta_pbs_co_open(cb.p_path, p->oper, &cb.pull);
      } else {
        get_file_rsp(OBX_RSP_UNAUTHORIZED, 0);
      }
      break;
    case BTA_PBS_OPER_SET_PB: {
      cb.acc_active = BTA_PBS_OPER_NONE;
      UINT8 code = OBX_RSP_UNAUTHORIZED;
      if (allowed) {
        tBTA_PBS_OBJ_TYPE k = kind_of_folder(cb.p_name);
        if (k != BTA_PBS_OBJ_NONE) cb.obj_type = k;
        snprintf(cb.p_workdir, max_path() + 1u, "%s", cb.p_path);
        APPL_TRACE_DEBUG("PBS: SET NEW PATH [%s]", trace_peer_text(cb.p_workdir).c_str());
        code = OBX_RSP_OK;
      }
      oper_complete(BTA_PBS_OPER_SET_PB, !allowed);
      free_buf(&cb.p_name);
      free_buf(&cb.p_path);
      cb.obx_oper = BTA_PBS_OPER_NONE;
      OBX_SetPathRsp(cb.obx_handle, code, nullptr);
      break;
    }
    case BTA_PBS_OPER_PULL_VCARD_LIST:
      cb.acc_active = BTA_PBS_OPER_NONE;
      if (allowed) {
        getvlist(cb.p_name);
      } else {
        cb.obx_oper = BTA_PBS_OPER_PULL_VCARD_LIST;
        end_of_list(OBX_RSP_UNAUTHORIZED);
      }
      break;
    default:
      APPL_TRACE_WARNING("PBS ACCRSP: Unknown tBTA_PBS_OPER value (%d)", p->oper);
  }
}

void bta_pbs_api_close(BT_HDR*) {
  BD_ADDR a;
  if (OBX_GetPeerAddr(cb.obx_handle, a) != 0)
    OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, nullptr);
  else
    report(BTA_PBS_CLOSE_EVT, nullptr);
}

void bta_pbs_ci_open_act(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_CI_OPEN_EVT*)p_msg;
  if (ci_common()) return;
  if (cb.obx_oper != BTA_PBS_OPER_PULL_PB && cb.obx_oper != BTA_PBS_OPER_PULL_VCARD_ENTRY) return;
  if (p->status != BTA_PBS_CO_OK) {
    get_file_rsp(p->status == BTA_PBS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND, 0);
    return;
  }
  cb.obj_size = p->file_size;
  cb.obj_handle = p->fd;
  bool pb_count = cb.obx_oper == BTA_PBS_OPER_PULL_PB && cb.pull.max_count == 0;
  if (pb_count || cb.obj_type == BTA_PBS_OBJ_MCH) {
    UINT16 pb_size = 0, nmc = 0;
    bta_pbs_co_getpbinfo(cb.obx_oper, cb.obj_type, &pb_size, &nmc);
    add_info_params(pb_count, pb_size, cb.obj_type == BTA_PBS_OBJ_MCH, nmc);
    if (pb_count) cb.obj_size = 0;
  }
  if (cb.obj_size > 0) {
    proc_get_file(nullptr, cb.obx_oper);
    return;
  }
  if (cb.obx_oper == BTA_PBS_OPER_PULL_PB && cb.pull.max_count > 0)
    OBX_AddBodyEnd(cb.p_pkt, nullptr, 0, TRUE);
  get_rsp(OBX_RSP_OK);
  bta_pbs_clean_getput(FALSE);
}

void bta_pbs_ci_read_act(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_CI_READ_EVT*)p_msg;
  if (ci_common()) return;
  if ((cb.obx_oper != BTA_PBS_OPER_PULL_PB && cb.obx_oper != BTA_PBS_OPER_PULL_VCARD_ENTRY) ||
      p->fd != cb.obj_handle) {
    get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
    return;
  }
  UINT8 code = p->status != BTA_PBS_CO_OK ? OBX_RSP_INTERNAL_SERVER_ERROR
               : p->final                 ? OBX_RSP_OK
                                          : OBX_RSP_CONTINUE;
  get_file_rsp(code, p->num_read);
}

void bta_pbs_ci_vlist_act(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_CI_VLIST_EVT*)p_msg;
  if (ci_common()) return;
  if (cb.obx_oper != BTA_PBS_OPER_PULL_VCARD_LIST) return;
  if (p->status == BTA_PBS_CO_FAIL) {
    end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  if (p->status != BTA_PBS_CO_OK) {
    end_of_list(OBX_RSP_NOT_FOUND);
    return;
  }
  const char* h = cb.entry.handle;
  if (!h[0] || strcmp(h, ".") == 0 || strcmp(h, "..") == 0) {
    if (p->final)
      end_of_list(OBX_RSP_OK);
    else
      ask_next_entry(FALSE);
    return;
  }
  cb.num_entries++;
  switch (add_list_entry()) {
    case ADDED:
      if (p->final)
        end_of_list(OBX_RSP_OK);
      else
        ask_next_entry(FALSE);
      break;
    case NO_ROOM:
      cb.last_entry = p->final;
      end_of_list(OBX_RSP_CONTINUE);
      break;
    case NO_BUF:
      end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
      break;
  }
}

void bta_pbs_obx_connect(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  cb.peer_mtu = p->params.conn.mtu;
  memcpy(cb.bd_addr, p->params.conn.peer_addr, BD_ADDR_LEN);
  APPL_TRACE_EVENT("PBS Connect: peer mtu 0x%04x", cb.peer_mtu);
  OBX_ConnectRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
  if (cb.p_workdir) strcpy(cb.p_workdir, cb.p_rootpath);
  bta_sys_conn_open(BTA_ID_PBS, cb.app_id, cb.bd_addr);
  tBTA_PBS d;
  memset(&d, 0, sizeof d);
  const char* dev = BTM_SecReadDevName(cb.bd_addr);
  if (dev) strncpy(d.open.dev_name, dev, BTA_PBS_DEV_NAME_LEN);
  memcpy(d.open.bd_addr, cb.bd_addr, BD_ADDR_LEN);
  report(BTA_PBS_OPEN_EVT, &d);
  free_buf(&p->p_pkt);
}

void bta_pbs_obx_disc(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  OBX_DisconnectRsp(cb.obx_handle,
                    p->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST,
                    nullptr);
  free_buf(&p->p_pkt);
}

void bta_pbs_obx_close(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  free_buf(&p->p_pkt);
  if (!cb.cout_active) {
    BT_HDR m;
    memset(&m, 0, sizeof m);
    m.event = BTA_PBS_CLOSE_CMPL_EVT;
    bta_pbs_sm_execute(&m);
  }
}

void bta_pbs_close_complete(BT_HDR* p_msg) {
  cb.cout_active = FALSE;
  bta_pbs_clean_getput(TRUE);
  bta_sys_conn_close(BTA_ID_PBS, cb.app_id, cb.bd_addr);
  memset(cb.bd_addr, 0, BD_ADDR_LEN);
  report(BTA_PBS_CLOSE_EVT, nullptr);
  if (p_msg->event >= BTA_PBS_OBX_CONN_EVT && p_msg->event <= BTA_PBS_OBX_SETPATH_EVT &&
      ((tBTA_PBS_OBX_EVT*)p_msg)->p_pkt)
    APPL_TRACE_WARNING("PBS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
}

void bta_pbs_obx_abort(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  free_buf(&p->p_pkt);
  if (!cb.cout_active) {
    bta_pbs_clean_getput(TRUE);
    OBX_AbortRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
  } else {
    cb.aborting = TRUE;
  }
}

void bta_pbs_obx_password(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  tBTA_PBS d;
  memset(&d, 0, sizeof d);
  BOOLEAN challenged = FALSE;
  UINT8 option = 0;
  OBX_ReadAuthParams(p->p_pkt, &d.auth.p_userid, &d.auth.userid_len, &challenged, &option);
  d.auth.userid_required = (option & OBX_AO_USR_ID) ? TRUE : FALSE;
  report(BTA_PBS_AUTH_EVT, &d);
  free_buf(&p->p_pkt);
}

void bta_pbs_obx_get(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  BT_HDR* req = p->p_pkt;
  p->p_pkt = nullptr;
  if (cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST) {
    getvlist(nullptr);
  } else if (cb.obx_oper == BTA_PBS_OPER_PULL_PB || cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    proc_get_file(nullptr, cb.obx_oper);
  } else {
    if (!cb.p_name) cb.p_name = (char*)GKI_getbuf((UINT16)(p_bta_fs_cfg->max_file_len + 1));
    UINT8* type = nullptr;
    UINT16 type_len = 0;
    if (!cb.p_name) {
      OBX_GetRsp(cb.obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    } else if (!OBX_ReadTypeHdr(req, &type, &type_len) || type_len == 0) {
      free_buf(&cb.p_name);
      OBX_GetRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
    } else {
      bool has_name = OBX_ReadUtf8NameHdr(req, (UINT8*)cb.p_name, p_bta_fs_cfg->max_file_len);
      if (!has_name) free_buf(&cb.p_name);
      auto is = [&](const char* t) {
        size_t tl = strlen(t);
        // A type sent with its terminating zero must match whole.
        return type_len >= tl && type_len <= tl + 1 && memcmp(type, t, tl) == 0 &&
               (type_len == tl || type[tl] == 0);
      };
      AppParams ap(req);
      if (is(kTypeListing)) {
        if (!cb.p_name || !cb.p_name[0]) {
          APPL_TRACE_WARNING("PBS OBX GET:  Missing Name Header...Assuming current directory");
          size_t wl = strlen(cb.p_workdir);
          if (wl >= 7 && strcmp(cb.p_workdir + wl - 7, "telecom") == 0) {
            free_buf(&cb.p_name);
            OBX_GetRsp(cb.obx_handle, OBX_RSP_NOT_FOUND, nullptr);
            GKI_freebuf(req);
            return;
          }
        } else {
          APPL_TRACE_EVENT("PBS VList Get: Name [%s]", trace_peer_text(cb.p_name).c_str());
        }
        cb.vlist.max_count = ap.u16(BTA_PBS_TAG_MAX_LIST_COUNT, 0xFFFF);
        cb.vlist.start_offset = ap.u16(BTA_PBS_TAG_LIST_START_OFFSET, 0);
        cb.vlist.order = ap.u8(BTA_PBS_TAG_ORDER, 0);
        cb.vlist.attribute = ap.u8(BTA_PBS_TAG_SEARCH_ATTRIBUTE, 0);
        const tOBX_TRIPLET* sv = ap.find(BTA_PBS_TAG_SEARCH_VALUE, 0);
        cb.vlist.value_len = 0;
        if (sv) {
          cb.vlist.value_len =
              sv->len > BTA_PBS_MAX_SEARCH_VALUE_LEN ? BTA_PBS_MAX_SEARCH_VALUE_LEN : sv->len;
          memcpy(cb.vlist.p_value, sv->p_array, cb.vlist.value_len);
        }
        tBTA_PBS_OBJ_TYPE k = kind_of_folder(cb.p_name);
        cb.obj_type = (k == BTA_PBS_OBJ_NONE || k == BTA_PBS_OBJ_PB) ? BTA_PBS_OBJ_PB : k;
        if (!cb.p_name || !cb.p_name[0]) {
          // An empty name lists the current folder.
          const char* s = strrchr(cb.p_workdir, sep());
          k = kind_of_folder(s ? s + 1 : cb.p_workdir);
          if (k != BTA_PBS_OBJ_NONE) cb.obj_type = k;
        }
        getvlist(cb.p_name);
      } else if (is(kTypePhonebook) || is(kTypeVcard)) {
        tBTA_PBS_OPER oper =
            is(kTypePhonebook) ? BTA_PBS_OPER_PULL_PB : BTA_PBS_OPER_PULL_VCARD_ENTRY;
        APPL_TRACE_EVENT("PBS File Get: Name [%s], operation %d",
                         trace_peer_text(cb.p_name).c_str(), oper);
        cb.pull.filter = ap.filter();
        cb.pull.format = ap.u8(BTA_PBS_TAG_FORMAT, 0);
        if (oper == BTA_PBS_OPER_PULL_PB) {
          cb.pull.max_count = ap.u16(BTA_PBS_TAG_MAX_LIST_COUNT, 0xFFFF);
          cb.pull.start_offset = ap.u16(BTA_PBS_TAG_LIST_START_OFFSET, 0);
          static const char* const objs[] = {"telecom/pb.vcf", "telecom/ich.vcf", "telecom/och.vcf",
                                             "telecom/mch.vcf", "telecom/cch.vcf"};
          for (UINT8 i = 0; i < 5; i++)
            if (cb.p_name && strcmp(cb.p_name, objs[i]) == 0)
              cb.obj_type = (tBTA_PBS_OBJ_TYPE)(i + 1);
        } else {
          const char* s = strrchr(cb.p_workdir, sep());
          cb.obj_type = kind_of_folder(s ? s + 1 : cb.p_workdir);
        }
        if (oper == BTA_PBS_OPER_PULL_PB && !cb.p_name) {
          OBX_GetRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
          bta_pbs_clean_getput(FALSE);
        } else {
          proc_get_file(cb.p_name, oper);
        }
      } else {
        free_buf(&cb.p_name);
        OBX_GetRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
      }
    }
  }
  if (req) GKI_freebuf(req);
}

void bta_pbs_obx_setpath(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  BT_HDR* req = p->p_pkt;
  p->p_pkt = nullptr;
  UINT8 flags = p->params.sp.flag;
  if (p->handle != cb.obx_handle || ((flags & OBX_SPF_BACKUP) && !(flags & OBX_SPF_NO_CREATE))) {
    OBX_SetPathRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
  } else {
    cb.obx_oper = BTA_PBS_OPER_SET_PB;
    if (!cb.p_name) cb.p_name = (char*)GKI_getbuf((UINT16)(p_bta_fs_cfg->max_file_len + 1));
    if (!cb.p_path) cb.p_path = (char*)GKI_getbuf((UINT16)(max_path() + 2));
    if (!cb.p_name || !cb.p_path) {
      cb.obx_oper = BTA_PBS_OPER_NONE;
      free_buf(&cb.p_name);
      free_buf(&cb.p_path);
      OBX_SetPathRsp(cb.obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    } else {
      if (!OBX_ReadUtf8NameHdr(req, (UINT8*)cb.p_name, p_bta_fs_cfg->max_file_len))
        cb.p_name[0] = '\0';
      BOOLEAN access = FALSE;
      UINT8 code = chdir((flags & OBX_SPF_BACKUP) != 0, &access);
      if (access) {
        req_app_access(BTA_PBS_OPER_SET_PB);
      } else {
        oper_complete(BTA_PBS_OPER_SET_PB, code != OBX_RSP_OK);
        cb.obx_oper = BTA_PBS_OPER_NONE;
        OBX_SetPathRsp(cb.obx_handle, code, nullptr);
        free_buf(&cb.p_name);
        free_buf(&cb.p_path);
      }
    }
  }
  if (req) GKI_freebuf(req);
}

void bta_pbs_appl_tout(BT_HDR*) {}

void bta_pbs_conn_err_rsp(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  free_buf(&p->p_pkt);
  OBX_ConnectRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
}

void bta_pbs_disc_err_rsp(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  free_buf(&p->p_pkt);
  OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
}

void bta_pbs_gasp_err_rsp(BT_HDR* p_msg) {
  auto* p = (tBTA_PBS_OBX_EVT*)p_msg;
  free_buf(&p->p_pkt);
  UINT8 code = OBX_RSP_INTERNAL_SERVER_ERROR;
  if (p->obx_event == OBX_GET_REQ_EVT)
    OBX_GetRsp(cb.obx_handle, code, nullptr);
  else if (p->obx_event == OBX_SETPATH_REQ_EVT)
    OBX_SetPathRsp(cb.obx_handle, code, nullptr);
  else if (p->obx_event == OBX_ABORT_REQ_EVT)
    OBX_AbortRsp(cb.obx_handle, code, nullptr);
}
