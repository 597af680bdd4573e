// The device application's discovery: the device search and its inquiry
// database in signal-strength order, names, the service discovery of one
// peer by mask or by UUID, Device ID records, and the local service
// records framework applications add and remove.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "btapp_api.h"
#include "btapp_bts.h"
#include "btapp_dm.h"
#include "btm_sdp_wrap.h"
#include "kst_cfg.h"
#include "sdp_int.h"
#include "utl_api.h"

UINT8 btapp_dm_discovery_in_progress;
tBTAPP_DM_PENDING btapp_dm_pending;
tBTAPP_DM_PENDING btapp_possible_cancel;

namespace {

constexpr UINT16 kDiBufSize = 1024;
constexpr UINT8 kLimitedBonus = 30;
constexpr size_t kNameKept = BTUI_LOCAL_NAME_LENGTH;

void keep_request(tBTAPP_DM_PENDING* p, UINT32 code, const tDTUN_DEVICE_METHOD* m) {
  p->code = code;
  p->hdr = m->hdr;
  // Only the parameters the call carried are kept.
  UINT16 n = m->hdr.len < sizeof p->params ? m->hdr.len : (UINT16)sizeof p->params;
  p->hdr.len = n;
  memset(p->params, 0, sizeof p->params);
  memcpy(p->params, m->params, n);
}

void run_kept(const tBTAPP_DM_PENDING* p, void (*fn)(tDTUN_DEVICE_METHOD*)) {
  static tDTUN_DEVICE_METHOD m;  // resumed on the application task only
  memset(&m, 0, sizeof m);
  m.hdr = p->hdr;
  memcpy(m.params, p->params, p->hdr.len);
  fn(&m);
}

void copy_name(char* dst, const char* src, size_t max) {
  size_t n = strnlen(src, max);
  memcpy(dst, src, n);
  dst[n] = 0;
}

void send_device_found(const tBTUI_DEVICE_RECORD* r, const UINT8* p_eir) {
  UINT8 p[253];
  memset(p, 0, sizeof p);
  bdcpy(p, r->bd_addr);
  btapp_dm_put_u16(p + 6, (UINT16)(INT16)r->rssi);
  btapp_dm_put_u32(p + 8, btapp_dm_cod_word(r->dev_class));
  if (p_eir) {
    p[12] = 1;
    memcpy(p + 13, p_eir, BTM_EIR_MAX_LEN);
  }
  btapp_dm_send(DTUN_SIG_DM_DEVICE_FOUND, p, sizeof p);
}

int inq_index(const BD_ADDR bd_addr) {
  for (int i = 0; i < btui_inq_db.rem_index && i < BTUI_NUM_REM_DEVICE; i++)
    if (btui_inq_db.remote_device[i].in_use &&
        bdcmp(btui_inq_db.remote_device[i].bd_addr, bd_addr) == 0)
      return i;
  return -1;
}

// The limited-discoverable bonus of each inquiry record, beside the records.
UINT8 inq_bonus[BTUI_NUM_REM_DEVICE];

int score(int i) {
  return btui_inq_db.remote_device[i].rssi + inq_bonus[i];
}

void check_pending(void);

}  // namespace

void btapp_dm_sort_inq_db(UINT8 index) {
  if (index == 0 || index >= BTUI_NUM_REM_DEVICE) return;
  if (btui_inq_db.remote_device[index].rssi == BTM_INQ_RSSI_NONE) return;
  int pos = index;
  while (pos > 0) {
    const tBTUI_DEVICE_RECORD& prev = btui_inq_db.remote_device[pos - 1];
    if (prev.rssi != BTM_INQ_RSSI_NONE && score(pos - 1) >= score(pos)) break;
    tBTUI_DEVICE_RECORD t = btui_inq_db.remote_device[pos - 1];
    btui_inq_db.remote_device[pos - 1] = btui_inq_db.remote_device[pos];
    btui_inq_db.remote_device[pos] = t;
    UINT8 b = inq_bonus[pos - 1];
    inq_bonus[pos - 1] = inq_bonus[pos];
    inq_bonus[pos] = b;
    APPL_TRACE_EVENT("btapp_dm_sort_inq_db: record moved from %d to %d", pos, pos - 1);
    pos--;
  }
}

void btapp_dm_disc_reset(void) {
  btapp_dm_discovery_in_progress = BTAPP_DISC_IDLE;
  memset(&btapp_dm_pending, 0, sizeof btapp_dm_pending);
  memset(&btapp_possible_cancel, 0, sizeof btapp_possible_cancel);
}

void btapp_dm_free_di_buf(void) {
  GKI_disable();
  UINT8* p = btapp_dm_ui.p_di_db;
  btapp_dm_ui.p_di_db = nullptr;
  GKI_enable();
  if (p) GKI_freebuf(p);
}

tBTUI_DEVICE_RECORD* btapp_dm_db_get_device_info(const BD_ADDR bd_addr) {
  if (tBTUI_DEVICE_RECORD* r = btui_get_device_record(bd_addr)) return r;
  int i = inq_index(bd_addr);
  return i >= 0 ? &btui_inq_db.remote_device[i] : nullptr;
}

// ---- Tunnel methods (framework socket server thread) ----

// The inquiry the framework's search uses: general, 10 units, the
// configured address filter.
static void default_inq_params(tBTM_INQ_PARMS* inq) {
  memset(inq, 0, sizeof *inq);
  inq->mode = 0;
  inq->duration = 10;
  inq->max_resps = BTUI_NUM_REM_DEVICE;
  inq->report_dup = 1;
  inq->filter_cond_type = BTM_CLR_INQUIRY_FILTER;
  UINT8 bda[6];
  if (kst_cfg_getBDAFilterCond(bda)) {
    inq->filter_cond_type = BTM_FILTER_COND_BD_ADDR;
    memcpy(inq->filter_cond, bda, 6);
  }
}

// Called under the global lock: a search starts with an empty database.
static void clear_inq_db(tBTA_SERVICE_MASK services) {
  memset(&btui_inq_db, 0, sizeof btui_inq_db);
  memset(inq_bonus, 0, sizeof inq_bonus);
  btapp_dm_ui.search_services = services;
}

void btapp_dm_DiscoverDevices(tDTUN_DEVICE_METHOD* p_msg) {
  GKI_disable();
  if (btapp_dm_discovery_in_progress == BTAPP_DISC_GET_SCN) {
    keep_request(&btapp_dm_pending, 1, p_msg);
    GKI_enable();
    APPL_TRACE_DEBUG("%s: postponing until current get SCN  is completed/cancelled.",
                     "btapp_dm_DiscoverDevices");
    return;
  }
  keep_request(&btapp_possible_cancel, btapp_possible_cancel.code, p_msg);
  btapp_dm_discovery_in_progress = BTAPP_DISC_SEARCH;
  tBTM_INQ_PARMS inq;
  default_inq_params(&inq);
  clear_inq_db(0);
  GKI_enable();
  BTA_DmSearch(&inq, 0, btui_search_cb);
  dtun_server_send_signal_id(DTUN_SIG_DM_DISCOVERY_STARTED);
}

// ---- Entry points of a user interface inside the daemon ----

tBTAPP_DM_UI_CFG btapp_dm_ui_cfg = {BTA_ALL_SERVICE_MASK, FALSE, FALSE, 0};

void btapp_dm_search(tBTA_SERVICE_MASK services, const tBTM_INQ_PARMS* p_inq) {
  tBTM_INQ_PARMS inq;
  if (p_inq)
    inq = *p_inq;
  else
    default_inq_params(&inq);
  GKI_disable();
  clear_inq_db(services);
  GKI_enable();
  BTA_DmSearch(&inq, services, btui_search_cb);
}

tBTA_SERVICE_MASK btapp_dm_ui_discover_mask(void) {
  tBTA_SERVICE_MASK m = btapp_dm_ui_cfg.services & ~(tBTA_SERVICE_MASK)0x1E;
  if (!btapp_dm_ui_cfg.keep_bit8) m &= ~(tBTA_SERVICE_MASK)(1u << 8);
  if (!btapp_dm_ui_cfg.keep_bit7) m &= ~(tBTA_SERVICE_MASK)(1u << 7);
  if (btapp_dm_ui_cfg.extra_service >= '0' && btapp_dm_ui_cfg.extra_service <= '9')
    m |= (tBTA_SERVICE_MASK)1u << (btapp_dm_ui_cfg.extra_service - '0');
  return m;
}

void btapp_dm_discover_device(const BD_ADDR bd_addr, BOOLEAN flag) {
  BTA_DmDiscover(bd_addr, btapp_dm_ui_discover_mask(), btui_discover_cb, flag ? 0 : 1);
}

void btapp_dm_cancel_search(void) {
  BTA_DmSearchCancel();
}

void btapp_dm_CancelDiscovery(tDTUN_DEVICE_METHOD*) {
  GKI_disable();
  UINT8 st = btapp_dm_discovery_in_progress;
  btapp_dm_discovery_in_progress = BTAPP_DISC_IDLE;
  GKI_enable();
  if (st == BTAPP_DISC_SEARCH) {
    APPL_TRACE_DEBUG("%s: Still searching[btapp_dm_discovery_in_progress =%d] so cancel",
                     "btapp_dm_CancelDiscovery", st);
    BTA_DmSearchCancel();
  }
}

void btapp_dm_GetRemoteServiceChannel(tDTUN_DEVICE_METHOD* p_msg) {
  GKI_disable();
  if (btapp_dm_discovery_in_progress != BTAPP_DISC_IDLE) {
    keep_request(&btapp_dm_pending, 2, p_msg);
    btapp_possible_cancel.code = 1;
    GKI_enable();
    APPL_TRACE_DEBUG("%s: postponing until current service discovery is completed/cancelled.",
                     "btapp_dm_GetRemoteServiceChannel");
    BTA_DmSearchCancel();
    return;
  }
  btapp_dm_discovery_in_progress = BTAPP_DISC_GET_SCN;
  GKI_enable();
  const UINT8* p = p_msg->params;
  tBT_UUID uuid;
  memset(&uuid, 0, sizeof uuid);
  if (p[1] == 0) {
    uuid.len = 2;
    memcpy(uuid.uu, p + 2, 2);
  } else if (p[1] == 1) {
    uuid.len = 4;
    memcpy(uuid.uu, p + 2, 4);
  } else {
    uuid.len = 16;
    memcpy(uuid.uu, p + 2, 16);
  }
  GKI_disable();
  bdcpy(btapp_dm_cb.disc_bd_addr, p + 18);
  GKI_enable();
  BTA_DmDiscoverUUID(p + 18, &uuid, btui_discover_cb, 1);
}

namespace {
void get_services(tDTUN_DEVICE_METHOD* p_msg, tBTA_SERVICE_MASK mask, const char* fn) {
  char a[18];
  const UINT8* b = p_msg->params;
  snprintf(a, sizeof a, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  APPL_TRACE_EVENT("%s: %s services 0x%08x", fn, a, mask);
  GKI_disable();
  if (btapp_dm_discovery_in_progress != BTAPP_DISC_IDLE) {
    GKI_enable();
    UINT8 busy[10] = {0, 1};
    btapp_dm_send(DTUN_SIG_DM_RMT_SERVICES, busy, sizeof busy);
    return;
  }
  btapp_dm_discovery_in_progress = BTAPP_DISC_SERVICES;
  bdcpy(btapp_dm_cb.disc_bd_addr, b);
  GKI_enable();
  BTA_DmDiscover(b, mask, btui_discover_cb, 1);
}
}  // namespace

void btapp_dm_GetRemoteServices(tDTUN_DEVICE_METHOD* p_msg) {
  get_services(p_msg, 0x00140060, "btapp_dm_GetRemoteServices");
}

void btapp_dm_GetAllRemoteServices(tDTUN_DEVICE_METHOD* p_msg) {
  get_services(p_msg, BTA_ALL_SERVICE_MASK, "btapp_dm_GetAllRemoteServices");
}

namespace {
void btapp_dm_ResolveNameCback(void* p) {
  auto* r = (tBTM_REMOTE_DEV_NAME*)p;
  if (!r || r->length == 0) return;
  BD_ADDR a;
  GKI_disable();
  bdcpy(a, btapp_dm_cb.name_bd_addr);
  GKI_enable();
  char name[BTA_DM_NAME_LEN];
  size_t n = r->length < BTA_DM_NAME_LEN - 1 ? r->length : BTA_DM_NAME_LEN - 1;
  memcpy(name, r->remote_bd_name, n);
  name[n] = 0;
  btapp_dm_send_rmt_name(a, name);
}
}  // namespace

static void resolve_name(tDTUN_DEVICE_METHOD* p_msg) {
  GKI_disable();
  bdcpy(btapp_dm_cb.name_bd_addr, p_msg->params);
  tBTM_STATUS st = BTM_ReadRemoteDeviceName(p_msg->params, btapp_dm_ResolveNameCback);
  GKI_enable();
  if (st != BTM_CMD_STARTED) APPL_TRACE_ERROR("%s: status = %d", "btapp_dm_ResolveName", st);
}

void btapp_dm_ResolveName(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(resolve_name, p_msg);
}

void btapp_dm_FetchRemoteDiInfo(tDTUN_DEVICE_METHOD* p_msg) {
  GKI_disable();
  if (!btapp_dm_ui.p_di_db) btapp_dm_ui.p_di_db = (UINT8*)GKI_getbuf(kDiBufSize);
  UINT8* db = btapp_dm_ui.p_di_db;
  GKI_enable();
  if (!db) {
    fprintf(stderr, "##### ERROR : %s:  btapp_dm_di_discover(): Out of memory #####\n",
            "btapp_dm_FetchRemoteDiInfo");
    APPL_TRACE_WARNING("btapp_dm_di_discover(): Out of memory");
    return;
  }
  BTA_DmDiDiscover(p_msg->params, (tSDP_DISC_DB*)db, kDiBufSize, btui_discover_cb);
}

namespace {
void btapp_dm_FetchRemoteDiRecord(UINT8 index) {
  tSDP_DEVICE_ID_READ rec;
  memset(&rec, 0, sizeof rec);
  GKI_disable();
  auto* db = (tSDP_DISC_DB*)btapp_dm_ui.p_di_db;
  UINT16 res = db ? (BTA_DmGetDiRecord(index, &rec, db) ? 1 : 0) : 1;
  GKI_enable();
  UINT8 p[402];
  memset(p, 0, sizeof p);
  btapp_dm_put_u16(p, index);
  btapp_dm_put_u16(p + 2, res);
  if (res) {
    fprintf(stderr, "##### ERROR : %s:  DI record %d: not success #####\n",
            "btapp_dm_FetchRemoteDiRecord", index);
  } else {
    printf(
        "%s: Remote DI record %d%s: spec_id=0x%04X vendor=%d vendor_id_source=%d "
        "product=0x%04X version=0x%04X\n",
        "btapp_dm_FetchRemoteDiRecord", index, rec.rec.primary_record ? "*" : "", rec.spec_id,
        rec.rec.vendor, rec.rec.vendor_id_source, rec.rec.product, rec.rec.version);
    btapp_dm_put_u32(p + 4, rec.rec.primary_record ? 1 : 0);
    btapp_dm_put_u16(p + 8, rec.spec_id);
    btapp_dm_put_u16(p + 10, rec.rec.vendor);
    btapp_dm_put_u16(p + 12, rec.rec.vendor_id_source);
    btapp_dm_put_u16(p + 14, rec.rec.product);
    btapp_dm_put_u16(p + 16, rec.rec.version);
    const char* t[3] = {rec.rec.client_executable_url, rec.rec.service_description,
                        rec.rec.documentation_url};
    for (int i = 0; i < 3; i++) {
      size_t n = strnlen(t[i], SDP_MAX_ATTR_LEN - 1);
      memcpy(p + 18 + 128 * i, t[i], n);
      if (n) printf("  %.*s\n", (int)n, t[i]);
    }
  }
  btapp_dm_send(DTUN_SIG_DM_FETCH_REMOTE_DI_REC, p, sizeof p);
}
}  // namespace

namespace {
void send_rec_handle(UINT32 expected, UINT32 handle) {
  UINT8 out[8];
  btapp_dm_put_u32(out, expected);
  btapp_dm_put_u32(out + 4, handle);
  btapp_dm_send(DTUN_SIG_DM_SDP_REC_HANDLE, out, sizeof out);
}
void send_u32(UINT16 id, UINT32 v) {
  UINT8 out[4];
  btapp_dm_put_u32(out, v);
  btapp_dm_send(id, out, sizeof out);
}
}  // namespace

static void add_sdp_record(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* p = p_msg->params;
  UINT16 chan = (UINT16)(p[0] | p[1] << 8);
  UINT32 exp = btapp_dm_get_u32(p + 2);
  int local = btapp_bts_convert_rc_chan_to_scn(chan);
  if (local < 0) {
    APPL_TRACE_ERROR("rc chan lookup failed");
    return;
  }
  UINT8 scn = (UINT8)local;
  char name[DTUN_MAX_PARAM_LEN];
  UINT16 max = p_msg->hdr.len > 22 ? (UINT16)(p_msg->hdr.len - 22) : 0;
  size_t n = strnlen((const char*)p + 22, max);
  memcpy(name, p + 22, n);
  name[n] = 0;
  UINT16 uuid16 = (UINT16)(p[8] << 8 | p[9]);
  APPL_TRACE_EVENT("%s, name %s, channel %d, exp hdl %d, uuid %04x, local scn %d",
                   "btapp_dm_AddSDPRecord", name, chan, exp, uuid16, scn);
  UINT32 h;
  GKI_disable();
  if (uuid16 == 0x1105) {
    h = bts_register_sdp_ftp(scn, name);
  } else if (uuid16 == 0x1130) {
    h = bts_register_sdp_pbs(scn, name);
    APPL_TRACE_EVENT("%s SDP registered for SCN=%d with handle 0x%08X", name, scn, h);
  } else {
    if (uuid16 == 0x1106) {
      APPL_TRACE_EVENT("Stopping kstd ftp serivce when 3-party registering ftp service");
      GKI_enable();
      btapp_fts_disable();
      GKI_disable();
    }
    h = BTM_AddSDPRecord(p + 6, name, scn);
  }
  GKI_enable();
  send_rec_handle(exp, h);
}

// The handle a failed registration gives.
static void add_sdp_record_dropped(const tDTUN_DEVICE_METHOD* p_msg) {
  send_rec_handle(btapp_dm_get_u32(p_msg->params + 2), 0xFFFFFFFF);
}

void btapp_dm_AddSDPRecord(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(add_sdp_record, p_msg, add_sdp_record_dropped);
}

static void del_sdp_record(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* p = p_msg->params;
  UINT32 h = (UINT32)(p[0] | p[1] << 8 | p[2] << 16 | (UINT32)p[3] << 24);
  APPL_TRACE_EVENT("%s : delete sdp handle %d", "btapp_dm_DelSDPRecord", h);
  GKI_disable();
  BTM_DelSDPRecord(h);
  GKI_enable();
}

void btapp_dm_DelSDPRecord(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(del_sdp_record, p_msg);
}

namespace {
// The record's first service class goes into or out of the local EIR.
void btapp_dm_add_remove_eir(UINT32 handle, BOOLEAN add) {
  tBT_UUID u;
  memset(&u, 0, sizeof u);
  GKI_disable();
  tSDP_RECORD* rec = sdp_db_find_record(handle);
  tSDP_ATTRIBUTE* at = rec ? sdp_db_find_attr_in_rec(rec, 0x0001, 0x0001) : nullptr;
  BOOLEAN found = at && at->len >= 1;
  if (found) {
    const UINT8* v = at->value_ptr;
    UINT32 len = at->len;
    if (len >= 2 && (v[0] == 0x35 || v[0] == 0x36 || v[0] == 0x37)) {
      UINT32 skip = v[0] == 0x35 ? 2 : v[0] == 0x36 ? 3 : 5;
      v += skip;
      len = len > skip ? len - skip : 0;
    }
    if (len >= 3 && v[0] == 0x19) {
      u.len = 2;
      UINT16 x = (UINT16)(v[1] << 8 | v[2]);
      memcpy(u.uu, &x, 2);
    } else if (len >= 5 && v[0] == 0x1A) {
      u.len = 4;
      UINT32 x = (UINT32)v[1] << 24 | v[2] << 16 | v[3] << 8 | v[4];
      memcpy(u.uu, &x, 4);
    } else if (len >= 17 && v[0] == 0x1C) {
      u.len = 16;
      memcpy(u.uu, v + 1, 16);
    }
  }
  GKI_enable();
  if (!found) return;
  printf("%s: %s EIR UUID (len %d)\n", "btapp_dm_add_remove_eir", add ? "adding" : "removing",
         u.len);
  if (add)
    BTA_DmEirAddUUID(&u);
  else
    BTA_DmEirRemoveUUID(&u);
}
}  // namespace

static void sdp_add_record(tDTUN_DEVICE_METHOD* p_msg) {
  const char* fn = "btapp_dm_sdp_add_record";
  GKI_disable();
  UINT32 h = SDP_CreateRecord();
  GKI_enable();
  UINT32 total = p_msg->hdr.len;
  const UINT8* base = p_msg->params;
  UINT32 cur = 0;
  while (h && cur < total) {
    // Every read stays inside the call's parameters.
    BOOLEAN ok = FALSE;
    UINT32 left = total - cur;
    const UINT8* e = base + cur;
    if (left >= 6) {
      UINT16 L = (UINT16)(e[0] | e[1] << 8);
      UINT16 attr = (UINT16)(e[3] << 8 | e[4]);
      UINT8 hdr = e[5];
      UINT8 type = hdr >> 3, si = hdr & 7;
      printf("%s: Size Index = 0x%x\n", fn, si);
      UINT32 vlen = 0, hl = 0;
      static const UINT8 fixed[5] = {1, 2, 4, 8, 16};
      if (si <= 4) {
        vlen = type == 0 ? 0 : fixed[si];
      } else {
        hl = si == 5 ? 1 : si == 6 ? 2 : 4;
        if (left >= 6 + hl) {
          const UINT8* q = e + 6;
          vlen = hl == 1   ? q[0]
                 : hl == 2 ? (UINT32)(q[0] << 8 | q[1])
                           : (UINT32)q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3];
        } else {
          vlen = 0xFFFFFFFF;
        }
      }
      printf(
          "%s: Adding attribute: pdu_length = %d, cur_length = %d, msg_length = %d attr = 0x%x "
          "type = 0x%x len = 0x%x\n",
          fn, L, (int)cur, (int)total, attr, type, vlen);
      // The value lies inside its entry and the entry inside the call.
      uint64_t need = 6ull + hl + vlen;
      if (vlen != 0xFFFFFFFF && need <= left && (UINT32)L + 2 <= left && (UINT32)L + 2 >= need) {
        GKI_disable();
        ok = SDP_AddAttribute(h, attr, type, vlen, e + 6 + hl);
        GKI_enable();
        cur += (UINT32)L + 2;
      }
    }
    if (!ok) {
      printf("%s: %s Failed to add attribute!\n", fn, "SDP_AddAttribute");
      GKI_disable();
      SDP_DeleteRecord(h);
      GKI_enable();
      h = 0;
    }
  }
  if (h) {
    UINT8 buf[512];
    INT32 len = sizeof buf;
    GKI_disable();
    INT32 r = SDP_ReadRecord(h, buf, &len);
    GKI_enable();
    if (r < 0 || len <= 0) {
      printf("%s: Error retrieving SDP record added!!\n", fn);
    } else {
      for (INT32 i = 0; i < len; i += 16) {
        char line[80];
        int o = 0;
        for (INT32 j = i; j < i + 16 && j < len; j++) o += snprintf(line + o, 4, "%02x ", buf[j]);
        printf("%s\n", line);
      }
    }
    btapp_dm_add_remove_eir(h, TRUE);
  }
  send_u32(DTUN_SIG_ADD_SDP_RECORD, h);
}

// No record: handle 0.
static void sdp_add_record_dropped(const tDTUN_DEVICE_METHOD*) {
  send_u32(DTUN_SIG_ADD_SDP_RECORD, 0);
}

void btapp_dm_sdp_add_record(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(sdp_add_record, p_msg, sdp_add_record_dropped);
}

static void sdp_remove_record(tDTUN_DEVICE_METHOD* p_msg) {
  UINT32 h = btapp_dm_get_u32(p_msg->params);
  btapp_dm_add_remove_eir(h, FALSE);
  GKI_disable();
  BOOLEAN ok = SDP_DeleteRecord(h);
  GKI_enable();
  if (ok)
    printf("%s: SDP_DeleteRecord removed record for handle 0x%x\n", "btapp_dm_sdp_remove_record",
           h);
  else
    fprintf(stderr,
            "##### ERROR : %s:  SDP_DeleteRecord failed to remove record for handle 0x%x #####\n",
            "btapp_dm_sdp_remove_record", h);
  send_u32(DTUN_SIG_REMOVE_SDP_RECORD, ok ? 1 : 0);
}

// Not removed: 0.
static void sdp_remove_record_dropped(const tDTUN_DEVICE_METHOD*) {
  send_u32(DTUN_SIG_REMOVE_SDP_RECORD, 0);
}

void btapp_dm_sdp_remove_record(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(sdp_remove_record, p_msg, sdp_remove_record_dropped);
}

// ---- Callbacks (stack task) ----

void btui_search_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH* p_data) {
  APPL_TRACE_DEBUG("btui_search_cb(event: %d)", event);
  switch (event) {
    case BTA_DM_INQ_RES_EVT:
      btapp_dm_mail(BTAPP_DM_SEARCH_MAIL_EVT, event, p_data, sizeof(tBTA_DM_INQ_RES));
      break;
    case BTA_DM_DISC_RES_EVT: {
      tBTA_DM_DISC_RES* r = &p_data->disc_res;
      tBTA_SERVICE_MASK f = btapp_dm_ui.search_services;
      if (f == 0 || (f & r->services))
        btapp_dm_mail(BTAPP_DM_SEARCH_MAIL_EVT, event, r, sizeof(tBTA_DM_DISC_RES));
      else if (r->p_raw_data)
        GKI_freebuf(r->p_raw_data);
      break;
    }
    case BTA_DM_DISC_CMPL_EVT:
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
      btapp_dm_mail(BTAPP_DM_SEARCH_MAIL_EVT, event, nullptr, 0);
      break;
    case BTA_DM_DI_DISC_CMPL_EVT:
      btapp_dm_mail(BTAPP_DM_SEARCH_MAIL_EVT, event, p_data, sizeof(tBTA_DM_DI_DISC_CMPL));
      break;
    default:
      break;
  }
}

void btui_discover_cb(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH* p_data) {
  APPL_TRACE_DEBUG("btui_discover_cb(event: %d):btapp_dm_discovery_in_progress: %d", event,
                   btapp_dm_discovery_in_progress);
  UINT16 ls = (UINT16)(BTAPP_DM_DISC_MARKER + event);
  switch (event) {
    case BTA_DM_DISC_RES_EVT: {
      auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + sizeof(tBTA_DM_DISC_RES));
      if (!p) {
        if (p_data->disc_res.p_raw_data) GKI_freebuf(p_data->disc_res.p_raw_data);
        return;
      }
      p->event = BTAPP_DM_SEARCH_MAIL_EVT;
      p->len = sizeof(tBTA_DM_DISC_RES);
      p->offset = 0;
      p->layer_specific = ls;
      memcpy(p + 1, &p_data->disc_res, sizeof(tBTA_DM_DISC_RES));
      GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
      break;
    }
    case BTA_DM_DISC_CMPL_EVT:
      btapp_dm_mail(BTAPP_DM_SEARCH_MAIL_EVT, ls, nullptr, 0);
      break;
    case BTA_DM_DI_DISC_CMPL_EVT:
      btapp_dm_mail(BTAPP_DM_SEARCH_MAIL_EVT, ls, p_data, sizeof(tBTA_DM_DI_DISC_CMPL));
      break;
    default:
      break;
  }
}

// ---- Handlers (application task) ----

namespace {

void check_pending(void) {
  GKI_disable();
  tBTAPP_DM_PENDING* p = nullptr;
  void (*fn)(tDTUN_DEVICE_METHOD*) = nullptr;
  const char* what = nullptr;
  static tBTAPP_DM_PENDING copy;
  if (btapp_dm_pending.code == 2) {
    p = &btapp_dm_pending;
    fn = btapp_dm_GetRemoteServiceChannel;
    what = "Resuming GetRemoteServiceChannel...";
  } else if (btapp_dm_pending.code == 1) {
    p = &btapp_dm_pending;
    fn = btapp_dm_DiscoverDevices;
    what = "Resuming DiscoverDevices...";
  } else if (btapp_possible_cancel.code == 2) {
    p = &btapp_possible_cancel;
    fn = btapp_dm_DiscoverDevices;
    what = "Resuming DiscoverDevices after cancellation...";
  }
  if (p) {
    copy = *p;
    p->code = 0;
  }
  GKI_enable();
  if (!p) return;
  APPL_TRACE_DEBUG("%s", what);
  run_kept(&copy, fn);
}

void free_result_raw(BT_HDR* p_msg) {
  auto* r = (tBTA_DM_DISC_RES*)(p_msg + 1);
  if (p_msg->len >= sizeof(tBTA_DM_DISC_RES) && r->p_raw_data) {
    GKI_freebuf(r->p_raw_data);
    r->p_raw_data = nullptr;
  }
}

}  // namespace

void btapp_dm_search_handle_events(BT_HDR* p_msg) {
  UINT8 evt = (UINT8)(p_msg->layer_specific & 0xFF);
  const UINT8* d = (const UINT8*)(p_msg + 1);
  APPL_TRACE_EVENT(
      "btapp_dm_search_handle_events(%d), btapp_dm_discovery_in_progress: %d, "
      "btapp_possible_cancel.code: %d",
      evt, btapp_dm_discovery_in_progress, btapp_possible_cancel.code);
  switch (evt) {
    case BTA_DM_INQ_RES_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_INQ_RES)) return;
      const auto* r = (const tBTA_DM_INQ_RES*)d;
      const UINT8* a = r->bd_addr;
      APPL_TRACE_EVENT("btapp_dm_search_handle_events()%02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1],
                       a[2], a[3], a[4], a[5]);
      const char* cached = nullptr;
      BTA_DmGetCachedRemoteName(a, &cached);
      char cached_name[kNameKept + 1] = "";
      if (cached) copy_name(cached_name, cached, kNameKept);
      GKI_disable();
      int i = inq_index(a);
      if (i >= 0) {
        // A known device keeps its record; only its signal strength is new.
        btui_inq_db.remote_device[i].rssi = r->rssi;
        btapp_dm_sort_inq_db((UINT8)i);
        GKI_enable();
        return;
      }
      if (btui_inq_db.rem_index >= BTUI_NUM_REM_DEVICE) {
        GKI_enable();
        return;
      }
      UINT8 idx = btui_inq_db.rem_index;
      tBTUI_DEVICE_RECORD& rec = btui_inq_db.remote_device[idx];
      memset(&rec, 0, sizeof rec);
      rec.in_use = TRUE;
      bdcpy(rec.bd_addr, a);
      memcpy(rec.dev_class, r->dev_class, DEV_CLASS_LEN);
      inq_bonus[idx] = r->is_limited ? kLimitedBonus : 0;
      rec.rssi = r->rssi;
      tBTA_SERVICE_MASK services = 0;
      UINT8 eir[BTM_EIR_MAX_LEN];
      const UINT8* p_eir = nullptr;
      if (r->p_eir) {
        memcpy(eir, r->p_eir, sizeof eir);
        p_eir = eir;
      }
      GKI_enable();
      char name[kNameKept + 1] = "";
      if (p_eir) {
        UINT8 len = 0;
        const UINT8* n = BTA_CheckEirData(p_eir, 0x09, &len);
        if (!n) n = BTA_CheckEirData(p_eir, 0x08, &len);
        if (n) {
          size_t k = len < kNameKept ? len : kNameKept;
          memcpy(name, n, k);
          name[k] = 0;
        }
        BTA_GetEirService(p_eir, &services);
        APPL_TRACE_EVENT("btapp_dm_search_handle_events()EIR BTA services = %08X", services);
      } else if (cached_name[0]) {
        strcpy(name, cached_name);
      }
      if (name[0]) btapp_dm_send_rmt_name(a, name);
      tBTUI_DEVICE_RECORD found;
      GKI_disable();
      copy_name(rec.name, name, kNameKept);
      found = rec;
      tBTUI_DEVICE_RECORD* dev = btui_get_device_record(a);
      if (dev) {
        if (rec.name[0]) {
          APPL_TRACE_EVENT("EIR remote name = %s",
                           trace_peer_text(rec.name, sizeof rec.name).c_str());
          copy_name(dev->name, rec.name, kNameKept);
        } else if (dev->name[0]) {
          APPL_TRACE_EVENT("stored remote name = %s",
                           trace_peer_text(dev->name, sizeof dev->name).c_str());
          copy_name(rec.name, dev->name, kNameKept);
        }
        // The inquiry record shows what is known of the device, but never
        // its key, and keeps the fresh signal strength.
        copy_name(rec.short_name, dev->short_name, kNameKept);
        rec.services |= dev->services;
        rec.is_trusted = dev->is_trusted;
      } else if (rec.name[0]) {
        APPL_TRACE_EVENT("btapp_dm_search_handle_events()EIR remote name = %s",
                         trace_peer_text(rec.name, sizeof rec.name).c_str());
      }
      rec.services |= services;
      btui_inq_db.rem_index++;
      btapp_dm_sort_inq_db(idx);
      GKI_enable();
      send_device_found(&found, p_eir);
      break;
    }
    case BTA_DM_DISC_RES_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_DISC_RES)) return;
      auto* r = (tBTA_DM_DISC_RES*)(p_msg + 1);
      char name[kNameKept + 1];
      copy_name(name, r->bd_name, kNameKept);
      GKI_disable();
      tBTA_SERVICE_MASK f = btapp_dm_ui.search_services;
      int i = inq_index(r->bd_addr);
      BOOLEAN send_name = FALSE;
      if ((f == 0 || (f & r->services)) && i >= 0) {
        tBTUI_DEVICE_RECORD& rec = btui_inq_db.remote_device[i];
        rec.services |= r->services;
        if (name[0]) {
          copy_name(rec.name, name, kNameKept);
          send_name = TRUE;
        }
        if (tBTUI_DEVICE_RECORD* dev = btui_get_device_record(r->bd_addr)) {
          dev->services |= r->services;
          if (name[0]) copy_name(dev->name, name, kNameKept);
          btui_store_device(dev);
        }
      }
      GKI_enable();
      if (send_name) btapp_dm_send_rmt_name(r->bd_addr, name);
      APPL_TRACE_DEBUG("btapp_dm_search_handle_events(BTA_DM_DISC_RES_EVT): RemoteNameUpdated");
      free_result_raw(p_msg);
      break;
    }
    case BTA_DM_DISC_CMPL_EVT:
    case BTA_DM_DI_DISC_CMPL_EVT:
      APPL_TRACE_DEBUG(evt == BTA_DM_DISC_CMPL_EVT
                           ? "btapp_dm_search_handle_events(): DiscoveryCompleted"
                           : "btapp_dm_search_handle_events(): DiscoveryDiCompleted");
      GKI_disable();
      btapp_dm_discovery_in_progress = BTAPP_DISC_IDLE;
      GKI_enable();
      check_pending();
      GKI_disable();
      if (btapp_possible_cancel.code == 1) btapp_possible_cancel.code = 0;
      GKI_enable();
      dtun_server_send_signal_id(DTUN_SIG_DM_DISCOVERY_COMPLETE);
      break;
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT: {
      APPL_TRACE_DEBUG("search callback: DiscoveryCompleted");
      GKI_disable();
      btapp_dm_discovery_in_progress = BTAPP_DISC_IDLE;
      GKI_enable();
      check_pending();
      GKI_disable();
      BOOLEAN replaced = btapp_possible_cancel.code == 1;
      if (replaced) btapp_possible_cancel.code = 2;
      GKI_enable();
      if (!replaced) dtun_server_send_signal_id(DTUN_SIG_DM_DISCOVERY_COMPLETE);
      break;
    }
    default:
      break;
  }
}

void btapp_dm_discover_handle_events(BT_HDR* p_msg) {
  UINT8 evt = (UINT8)(p_msg->layer_specific & 0xFF);
  APPL_TRACE_EVENT("btapp_dm_discover_handle_events( %d ): btapp_dm_discovery_in_progress: %d", evt,
                   btapp_dm_discovery_in_progress);
  switch (evt) {
    case BTA_DM_DISC_RES_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_DISC_RES)) return;
      auto* r = (tBTA_DM_DISC_RES*)(p_msg + 1);
      GKI_disable();
      UINT8 st = btapp_dm_discovery_in_progress;
      GKI_enable();
      BOOLEAN raw = r->raw_data_size && r->p_raw_data && r->raw_data_size <= 4096;
      tDTUN_DEVICE_SIGNAL s;
      memset(&s, 0, sizeof s);
      if (st == BTAPP_DISC_GET_SCN) {
        s.hdr.id = DTUN_SIG_DM_RMT_SERVICE_CHANNEL;
        s.hdr.len = 4105;
        s.params[0] = r->result;
        btapp_dm_put_u32(s.params + 1, r->services);
        if (raw) {
          btapp_dm_put_u32(s.params + 5, r->raw_data_size);
          memcpy(s.params + 9, r->p_raw_data, r->raw_data_size);
        }
      } else if (st == BTAPP_DISC_SERVICES) {
        s.hdr.id = DTUN_SIG_DM_RMT_SERVICES;
        s.hdr.len = 4106;
        s.params[0] = r->result == 0 ? 1 : 0;
        btapp_dm_put_u32(s.params + 2, r->services);
        if (raw && r->result == 0) {
          btapp_dm_put_u32(s.params + 6, r->raw_data_size);
          memcpy(s.params + 10, r->p_raw_data, r->raw_data_size);
        } else {
          APPL_TRACE_DEBUG("btapp_dm_discover_handle_events(), did not receive raw data\r\n");
        }
      } else {
        APPL_TRACE_DEBUG("btapp_dm_discover_handle_events(), no discovery in progress");
        free_result_raw(p_msg);
        return;
      }
      free_result_raw(p_msg);
      // A failed lookup is answered too, with its failing result.
      if (r->services || r->result == 1) dtun_server_send_signal(&s);
      break;
    }
    case BTA_DM_DI_DISC_CMPL_EVT: {
      if (p_msg->len < sizeof(tBTA_DM_DI_DISC_CMPL)) return;
      const auto* r = (const tBTA_DM_DI_DISC_CMPL*)(p_msg + 1);
      const UINT8* a = r->bd_addr;
      printf("%s: %d DI record(s), Result:%d [%02X:%02X:%02X:%02X:%02X:%02X]\n",
             "btapp_dm_discover_handle_events", r->num_record, r->result, a[0], a[1], a[2], a[3],
             a[4], a[5]);
      UINT8 p[10];
      bdcpy(p, a);
      btapp_dm_put_u16(p + 6, r->num_record);
      btapp_dm_put_u16(p + 8, r->result);
      btapp_dm_send(DTUN_SIG_DM_FETCH_REMOTE_DI_INFO, p, sizeof p);
      for (UINT8 i = 1; i <= r->num_record; i++) btapp_dm_FetchRemoteDiRecord(i);
      break;
    }
    case BTA_DM_DISC_CMPL_EVT:
      GKI_disable();
      btapp_dm_discovery_in_progress = BTAPP_DISC_IDLE;
      GKI_enable();
      check_pending();
      break;
    default:
      break;
  }
}
