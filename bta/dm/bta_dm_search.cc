// Search and discovery: inquiry, then device by device a name request and
// an SDP service search; the discovery of one device; the Device ID
// discovery; and cancel. A table-driven state machine of module 2.
#include <stdio.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_dm_int.h"
#include "btm_sdp_wrap.h"
#include "utl_api.h"

namespace {

constexpr UINT32 kSdpDbSize = 4096;
UINT8 g_disc_raw_data_buf[kSdpDbSize];

enum {
  BTA_DM_API_SEARCH,
  BTA_DM_API_SEARCH_CANCEL,
  BTA_DM_API_DISCOVER,
  BTA_DM_INQUIRY_CMPL,
  BTA_DM_RMT_NAME,
  BTA_DM_SDP_RESULT,
  BTA_DM_SEARCH_CMPL,
  BTA_DM_FREE_SDP_DB,
  BTA_DM_DISC_RESULT,
  BTA_DM_SEARCH_RESULT,
  BTA_DM_QUEUE_SEARCH,
  BTA_DM_QUEUE_DISC,
  BTA_DM_SEARCH_CLEAR_QUEUE,
  BTA_DM_SEARCH_CANCEL_CMPL,
  BTA_DM_SEARCH_CANCEL_NOTIFY,
  BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL,
  BTA_DM_DISC_RMT_NAME,
  BTA_DM_DI_DISCOVER,
  BTA_DM_SEARCH_IGNORE  // 18: none
};

// The caller's UUID as the SDP client takes it.
tSDP_UUID_VALUE sdp_uuid(const tBT_UUID& in) {
  tSDP_UUID_VALUE u;
  memset(&u, 0, sizeof u);
  u.len = in.len;
  if (u.len == 2)
    u.uu.uuid16 = (UINT16)(in.uu[0] | in.uu[1] << 8);
  else if (u.len == 4)
    u.uu.uuid32 = (UINT32)(in.uu[0] | in.uu[1] << 8 | in.uu[2] << 16 | (UINT32)in.uu[3] << 24);
  else
    memcpy(u.uu.uuid128, in.uu, 16);
  return u;
}

void send_search_cmpl(UINT16 ls, UINT16 len) {
  auto* p = (BT_HDR*)bta_dm_alloc_msg(BTA_DM_SEARCH_CMPL_EVT, sizeof(BT_HDR));
  if (!p) return;
  p->layer_specific = ls;
  p->len = len;
  bta_dm_post(p);
}

void search_cback(tBTA_DM_SEARCH_EVT evt, tBTA_DM_SEARCH* p) {
  if (bta_dm_search_cb.p_search_cback) bta_dm_search_cb.p_search_cback(evt, p);
}

void bta_dm_inq_results_cb(tBTM_INQ_INFO* p_inq, const UINT8* p_eir) {
  tBTA_DM_SEARCH r;
  memset(&r, 0, sizeof r);
  bdcpy(r.inq_res.bd_addr, p_inq->remote_bd_addr);
  memcpy(r.inq_res.dev_class, p_inq->dev_class, DEV_CLASS_LEN);
  r.inq_res.is_limited = (p_inq->dev_class[1] & 0x20) ? TRUE : FALSE;
  r.inq_res.rssi = p_inq->rssi;
  r.inq_res.p_eir = p_eir;
  search_cback(BTA_DM_INQ_RES_EVT, &r);
  if (tBTM_INQ_INFO* e = BTM_InqDbRead(p_inq->remote_bd_addr))
    if (r.inq_res.remt_name_not_required) e->appl_knows_rem_name = TRUE;
}

void bta_dm_inq_cmpl_cb(void* p_result) {
  APPL_TRACE_DEBUG("bta_dm_inq_cmpl_cb");
  auto* p = (tBTA_DM_INQUIRY_CMPL*)bta_dm_alloc_msg(BTA_DM_INQUIRY_CMPL_EVT,
                                                    sizeof(tBTA_DM_INQUIRY_CMPL));
  if (!p) return;
  p->num = p_result ? ((tBTM_INQUIRY_CMPL*)p_result)->num_resp : 0;
  bta_dm_post(p);
}

void bta_dm_service_search_remname_cback(const BD_ADDR bd_addr, const DEV_CLASS, const char* name);

void post_rem_name(const char* name) {
  bta_dm_search_cb.name_discover_done = TRUE;
  memset(bta_dm_search_cb.peer_name, 0, BTA_DM_NAME_LEN);
  if (name) memcpy(bta_dm_search_cb.peer_name, name, strnlen(name, BTA_DM_NAME_LEN - 1));
  BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
  auto* p = (tBTA_DM_REM_NAME*)bta_dm_alloc_msg(BTA_DM_REMT_NAME_EVT, sizeof(tBTA_DM_REM_NAME));
  if (!p) return;
  bdcpy(p->bd_addr, bta_dm_search_cb.peer_bdaddr);
  memcpy(p->bd_name, bta_dm_search_cb.peer_name, BTA_DM_NAME_LEN);
  bta_dm_post(p);
}

void bta_dm_remname_cback(void* p_data) {
  auto* r = (tBTM_REMOTE_DEV_NAME*)p_data;
  char name[BTA_DM_NAME_LEN] = "";
  if (r) {
    size_t n = r->length < BTA_DM_NAME_LEN - 1 ? r->length : BTA_DM_NAME_LEN - 1;
    memcpy(name, r->remote_bd_name, n);
    name[n] = 0;
  }
  APPL_TRACE_DEBUG("bta_dm_remname_cback name=<%s>", trace_peer_text(name).c_str());
  post_rem_name(name);
}

void bta_dm_service_search_remname_cback(const BD_ADDR bd_addr, const DEV_CLASS, const char* name) {
  APPL_TRACE_DEBUG("bta_dm_service_search_remname_cback name=<%s>", trace_peer_text(name).c_str());
  if (bdcmp(bd_addr, bta_dm_search_cb.peer_bdaddr) == 0) {
    post_rem_name(name);
    return;
  }
  tBTM_STATUS st = BTM_ReadRemoteDeviceName(bta_dm_search_cb.peer_bdaddr, bta_dm_remname_cback);
  if (st == BTM_BUSY) {
    APPL_TRACE_DEBUG("bta_dm_service_search_remname_cback: BTM_ReadRemoteDeviceName is busy");
  } else if (st != BTM_CMD_STARTED) {
    APPL_TRACE_WARNING(
        "bta_dm_service_search_remname_cback: BTM_ReadRemoteDeviceName returns 0x%02X", st);
    post_rem_name("");
  }
}

BOOLEAN bta_dm_read_remote_device_name(const BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("bta_dm_read_remote_device_name");
  bta_dm_search_cb.peer_name[0] = 0;
  tBTM_STATUS st = BTM_ReadRemoteDeviceName(bd_addr, bta_dm_remname_cback);
  if (st == BTM_CMD_STARTED) {
    APPL_TRACE_DEBUG("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName is started");
    return TRUE;
  }
  if (st == BTM_BUSY) {
    APPL_TRACE_DEBUG("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName is busy");
    BTM_SecAddRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
    return TRUE;
  }
  APPL_TRACE_WARNING("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName returns 0x%02X", st);
  return FALSE;
}

const char* result_name(void) {
  if (bta_dm_search_cb.peer_name[0]) return bta_dm_search_cb.peer_name;
  const char* n = BTM_SecReadDevName(bta_dm_search_cb.peer_bdaddr);
  return n ? n : bta_dm_search_cb.peer_name;
}

void post_disc_result(UINT8 result, UINT8* p_raw, UINT32 raw_size) {
  auto* p = (tBTA_DM_DISC_RESULT*)bta_dm_alloc_msg(BTA_DM_DISCOVERY_RESULT_EVT,
                                                   sizeof(tBTA_DM_DISC_RESULT));
  if (!p) {
    if (p_raw) GKI_freebuf(p_raw);
    return;
  }
  p->result.result = result;
  p->result.services = bta_dm_search_cb.services_found;
  bdcpy(p->result.bd_addr, bta_dm_search_cb.peer_bdaddr);
  snprintf(p->result.bd_name, sizeof p->result.bd_name, "%.*s", BTA_DM_NAME_LEN - 1, result_name());
  p->result.p_raw_data = p_raw;
  p->result.raw_data_size = raw_size;
  bta_dm_post(p);
}

void bta_dm_sdp_callback(UINT16 sdp_status) {
  auto* p =
      (tBTA_DM_SDP_RESULT*)bta_dm_alloc_msg(BTA_DM_SDP_RESULT_EVT, sizeof(tBTA_DM_SDP_RESULT));
  if (!p) return;
  p->sdp_result = sdp_status;
  bta_dm_post(p);
}

void free_sdp_db(void) {
  if (bta_dm_search_cb.p_sdp_db) {
    GKI_freebuf(bta_dm_search_cb.p_sdp_db);
    bta_dm_search_cb.p_sdp_db = nullptr;
  }
}

void bta_dm_find_services(void) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  while (s.service_index < BTA_MAX_SERVICE_ID) {
    if (!(s.services_to_search & (1u << s.service_index))) {
      s.service_index++;
      continue;
    }
    s.p_sdp_db = (tSDP_DISC_DB*)GKI_getbuf(kSdpDbSize);
    if (!s.p_sdp_db) {
      APPL_TRACE_ERROR("#### Failed to allocate SDP DB buffer! ####");
      s.service_index++;
      continue;
    }
    tSDP_UUID_VALUE uuid;
    memset(&uuid, 0, sizeof uuid);
    uuid.len = 2;
    if (s.services == BTA_ALL_SERVICE_MASK) {
      APPL_TRACE_ERROR("services_to_search = %08x", s.services_to_search);
      if (s.services_to_search & 1) {
        uuid.uu.uuid16 = UUID_SERVCLASS_PNP_INFORMATION;
        s.services_to_search &= ~1u;
      } else {
        uuid.uu.uuid16 = UUID_PROTOCOL_L2CAP;
        s.services_to_search = 0;
      }
    } else if (s.service_index == BTA_USER_SERVICE_ID) {
      uuid = sdp_uuid(s.uuid);
      s.services_to_search &= ~(1u << s.service_index);
    } else {
      uuid.uu.uuid16 = bta_service_id_to_uuid_lkup_tbl[s.service_index];
      s.services_to_search &= ~(1u << s.service_index);
    }
    APPL_TRACE_ERROR("****************search UUID = %04x***********", uuid.uu.uuid16);
    SDP_InitDiscoveryDb(s.p_sdp_db, kSdpDbSize, 1, &uuid, 0, nullptr);
    memset(g_disc_raw_data_buf, 0, sizeof g_disc_raw_data_buf);
    s.p_sdp_db->raw_data = g_disc_raw_data_buf;
    s.p_sdp_db->raw_size = sizeof g_disc_raw_data_buf;
    if (SDP_ServiceSearchAttributeRequest(s.peer_bdaddr, s.p_sdp_db, bta_dm_sdp_callback)) {
      s.service_index++;
      return;
    }
    free_sdp_db();
    s.service_index = BTA_MAX_SERVICE_ID + 1;
    break;
  }
  post_disc_result(0, nullptr, 0);
}

void bta_dm_discover_device(const BD_ADDR bd_addr) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  APPL_TRACE_DEBUG("bta_dm_discover_device, BDA:0x%02X%02X%02X%02X%02X%02X", bd_addr[0], bd_addr[1],
                   bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  bdcpy(s.peer_bdaddr, bd_addr);
  if (!s.name_discover_done && (!s.p_btm_inq_info || !s.p_btm_inq_info->appl_knows_rem_name)) {
    if (bta_dm_read_remote_device_name(bd_addr)) return;
    s.name_discover_done = TRUE;
  }
  if (s.services) {
    s.services_found = 0;
    s.service_index = 0;
    s.services_to_search = s.services;
    if (s.p_btm_inq_info && s.services != BTA_USER_SERVICE_MASK && !s.sdp_search) {
      APPL_TRACE_DEBUG("BTA searching services in EIR of BDA:0x%02X%02X%02X%02X%02X%02X",
                       bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
      APPL_TRACE_DEBUG("    with services_to_search=0x%08X", s.services_to_search);
      tBTM_INQ_RESULTS res;
      memcpy(res.eir_uuid, s.p_btm_inq_info->eir_uuid, sizeof res.eir_uuid);
      res.eir_complete_list = s.p_btm_inq_info->eir_complete_list;
      for (UINT8 id = 0; id < BTA_USER_SERVICE_ID; id++) {
        UINT32 bit = 1u << id;
        if (!(s.services_to_search & bit)) continue;
        UINT16 uuid = bta_service_id_to_uuid_lkup_tbl[id];
        UINT8 r = BTM_HasInquiryEirService(&res, uuid);
        if (r == BTM_EIR_FOUND) {
          if (uuid != UUID_SERVCLASS_PNP_INFORMATION) {
            s.services_to_search &= ~bit;
            s.services_found |= bit;
          }
        } else if (r == BTM_EIR_NOT_FOUND) {
          s.services_to_search &= ~bit;
        }
      }
      APPL_TRACE_DEBUG("BTA EIR search result, services_to_search=0x%08X, services_found=0x%08X",
                       s.services_to_search, s.services_found);
    }
    if (s.services_to_search) {
      s.wait_disc = !BTM_IsAclConnectionUp(bd_addr);
      s.sdp_results = FALSE;
      bta_dm_find_services();
      return;
    }
  }
  post_disc_result(0, nullptr, 0);
}

void bta_dm_discover_next_device(void) {
  APPL_TRACE_DEBUG("bta_dm_discover_next_device");
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  s.p_btm_inq_info = BTM_InqDbNext(s.p_btm_inq_info);
  if (s.p_btm_inq_info) {
    s.name_discover_done = FALSE;
    s.peer_name[0] = 0;
    bta_dm_discover_device(s.p_btm_inq_info->remote_bd_addr);
    return;
  }
  s.services = 0;
  send_search_cmpl(0x0202, 0);
}

void bta_dm_search_timer_cback(void*) {
  APPL_TRACE_EVENT(" bta_dm_search_timer_cback  ");
  bta_dm_search_cb.wait_disc = FALSE;
  bta_dm_search_cb.sdp_results = FALSE;
  bta_dm_discover_next_device();
}

// ---- Actions ----

void a_search_start(tBTA_DM_MSG* p) {
  bta_dm_search_start(p);
}

void a_search_cancel(tBTA_DM_MSG*) {
  if (BTM_IsInquiryActive()) {
    BTM_CancelInquiry();
    search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
    send_search_cmpl(0x0202, 0);
  } else if (bta_dm_search_cb.services == 0) {
    BTM_CancelRemoteDeviceName();
  }
}

void a_discover(tBTA_DM_MSG* p) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  APPL_TRACE_EVENT("bta_dm_discover services_to_search=0x%04X", p->discover.services);
  s.p_search_cback = p->discover.p_cback;
  s.service_index = 0;
  s.services_found = 0;
  s.services_to_search = s.services = p->discover.services;
  s.peer_name[0] = 0;
  s.sdp_search = p->discover.sdp_search;
  s.p_btm_inq_info = BTM_InqDbRead(p->discover.bd_addr);
  s.name_discover_done = FALSE;
  s.uuid = p->discover.uuid;
  s.peer_scn = 0;
  bta_dm_discover_device(p->discover.bd_addr);
}

void a_inq_cmpl(tBTA_DM_MSG* p) {
  APPL_TRACE_DEBUG("bta_dm_inq_cmpl");
  tBTA_DM_SEARCH r;
  r.inq_cmpl.num_resps = p->inq_cmpl.num;
  search_cback(BTA_DM_INQ_CMPL_EVT, &r);
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  s.p_btm_inq_info = BTM_InqDbFirst();
  if (s.p_btm_inq_info) {
    s.name_discover_done = FALSE;
    s.peer_name[0] = 0;
    bta_dm_discover_device(s.p_btm_inq_info->remote_bd_addr);
  } else {
    s.services = 0;
    send_search_cmpl(0x0202, 0);
  }
}

void rmt_name_common(const BD_ADDR bd_addr, const char* name, tBTM_INQ_INFO* entry) {
  if (name[0] && entry) entry->appl_knows_rem_name = TRUE;
  bta_dm_discover_device(bd_addr);
}

void a_rmt_name(tBTA_DM_MSG* p) {
  APPL_TRACE_DEBUG("bta_dm_rmt_name");
  rmt_name_common(bta_dm_search_cb.peer_bdaddr, p->rem_name.bd_name,
                  bta_dm_search_cb.p_btm_inq_info);
}

void a_disc_rmt_name(tBTA_DM_MSG* p) {
  APPL_TRACE_DEBUG("bta_dm_disc_rmt_name");
  rmt_name_common(bta_dm_search_cb.peer_bdaddr, p->rem_name.bd_name,
                  BTM_InqDbRead(p->rem_name.bd_addr));
}

BOOLEAN service_found_in_db(UINT8 index, UINT16 result) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  tSDP_DISC_REC* rec = nullptr;
  UINT16 uuid16 = 0;
  if (index == BTA_USER_SERVICE_ID + 1) {
    tSDP_UUID_VALUE u = sdp_uuid(s.uuid);
    rec = SDP_FindServiceUUIDInDb(s.p_sdp_db, &u, nullptr);
    tSDP_PROTO_ELEMENT pe;
    if (rec && SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params)
      s.peer_scn = (UINT8)pe.params[0];
  } else {
    uuid16 = bta_service_id_to_uuid_lkup_tbl[index - 1];
    rec = SDP_FindServiceInDb(s.p_sdp_db, uuid16, nullptr);
  }
  if (uuid16 == UUID_SERVCLASS_PNP_INFORMATION)
    return rec && SDP_FindAttributeInRec(rec, OVT_EXT_ATTR_ID_MAKER);
  return rec || result == 0xFFF4;
}

void a_sdp_result(tBTA_DM_MSG* p) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  UINT16 res = p->sdp_event.sdp_result;
  if (res == 0 || res == 0xFFF0 || res == 0xFFF4) {
    APPL_TRACE_DEBUG("sdp_result::0x%x", res);
    UINT8 index = s.service_index;
    do {
      if (index >= 1 && index <= BTA_USER_SERVICE_ID + 1 && s.p_sdp_db &&
          service_found_in_db(index, res))
        s.services_found |= 1u << (index - 1);
      index++;
    } while (s.services == BTA_ALL_SERVICE_MASK && s.services_to_search == 0 &&
             index <= BTA_USER_SERVICE_ID + 1);
    APPL_TRACE_DEBUG("bta_dm_sdp_result services_found = %04x", s.services_found);
    if (s.services_to_search) {
      free_sdp_db();
      bta_dm_find_services();
      return;
    }
    BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
    UINT8* raw = nullptr;
    UINT32 raw_size = 0;
    UINT32 used = s.p_sdp_db ? s.p_sdp_db->raw_used : 0;
    printf("bta_dm_sdp_result (raw_data used = 0x%x raw_data_ptr = 0x%x)\r\n", (unsigned)used,
           (unsigned)(uintptr_t)(s.p_sdp_db ? s.p_sdp_db->raw_data : nullptr));
    if (used && used <= kSdpDbSize) {
      raw = (UINT8*)GKI_getbuf((UINT16)used);
      if (raw) {
        memcpy(raw, g_disc_raw_data_buf, used);
        raw_size = used;
      } else {
        APPL_TRACE_ERROR("bta_dm_sdp_result GKI Alloc failed to allocate %d bytes !!", used);
        printf("bta_dm_sdp_result GKI Alloc failed to allocate %d bytes !!\r\n", (int)used);
      }
    } else {
      APPL_TRACE_DEBUG("bta_dm_sdp_result raw data size is 0 or raw_data is null!!\r\n");
    }
    if (s.p_sdp_db) s.p_sdp_db->raw_data = nullptr;
    free_sdp_db();
    UINT8 result = 0;
    if (s.peer_scn) {
      result = (UINT8)(s.peer_scn + 3);
      APPL_TRACE_EVENT(" Piggy back the SCN over result field  SCN=%d", s.peer_scn);
    }
    post_disc_result(result, raw, raw_size);
    return;
  }
  if (res == 0xFFF1 || res == 0xFFF6 || res == 0xFFF7) s.wait_disc = FALSE;
  free_sdp_db();
  BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
  post_disc_result(1, nullptr, 0);
}

void a_search_cmpl(tBTA_DM_MSG* p);

void a_free_sdp_db(tBTA_DM_MSG*) {
  free_sdp_db();
}

void free_raw(tBTA_DM_MSG* p) {
  if (p->disc_result.result.p_raw_data) {
    GKI_freebuf(p->disc_result.result.p_raw_data);
    p->disc_result.result.p_raw_data = nullptr;
  }
}

void a_disc_result(tBTA_DM_MSG* p) {
  APPL_TRACE_DEBUG("bta_dm_disc_result");
  search_cback(BTA_DM_DISC_RES_EVT, (tBTA_DM_SEARCH*)&p->disc_result.result);
  send_search_cmpl(0x0202, 0);
}

void a_search_result(tBTA_DM_MSG* p) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  APPL_TRACE_DEBUG("bta_dm_search_result searching:0x%04x, result:0x%04x", s.services,
                   p->disc_result.result.services);
  if (s.services == 0 || p->disc_result.result.services)
    search_cback(BTA_DM_DISC_RES_EVT, (tBTA_DM_SEARCH*)&p->disc_result.result);
  else
    free_raw(p);
  if (!s.p_btm_inq_info) return;
  if (s.wait_disc) {
    s.sdp_results = TRUE;
    s.search_timer.p_cback = bta_dm_search_timer_cback;
    bta_sys_start_timer(&s.search_timer, 0, 5000);
  } else {
    bta_dm_discover_next_device();
  }
}

void a_queue_msg(tBTA_DM_MSG* p, UINT16 size) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  auto* q = (tBTA_DM_MSG*)GKI_getbuf(size);
  if (!q) return;
  memcpy(q, p, size);
  if (s.p_search_queue) GKI_freebuf(s.p_search_queue);
  s.p_search_queue = q;
}

void a_queue_search(tBTA_DM_MSG* p) {
  a_queue_msg(p, sizeof(tBTA_DM_API_SEARCH));
}

void a_queue_disc(tBTA_DM_MSG* p) {
  a_queue_msg(p, sizeof(tBTA_DM_API_DISCOVER));
}

void a_search_clear_queue(tBTA_DM_MSG*) {
  if (bta_dm_search_cb.p_search_queue) {
    GKI_freebuf(bta_dm_search_cb.p_search_queue);
    bta_dm_search_cb.p_search_queue = nullptr;
  }
}

void a_search_cancel_cmpl(tBTA_DM_MSG* p) {
  // A discovery result ending the cancel hands its raw data to nobody.
  if (p->hdr.event == BTA_DM_DISCOVERY_RESULT_EVT) free_raw(p);
  if (bta_dm_search_cb.p_search_queue) {
    bta_dm_post(bta_dm_search_cb.p_search_queue);
    bta_dm_search_cb.p_search_queue = nullptr;
  }
}

void a_search_cancel_notify(tBTA_DM_MSG*) {
  search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
}

void a_search_cancel_transac_cmpl(tBTA_DM_MSG*) {
  free_sdp_db();
  search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
}

void bta_dm_di_disc_callback(UINT16 result) {
  send_search_cmpl(0x0208, result);
}

void a_di_disc(tBTA_DM_MSG* p) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  s.p_search_cback = p->di_disc.p_cback;
  bdcpy(s.peer_bdaddr, p->di_disc.bd_addr);
  bta_dm_di_cb.p_di_db = p->di_disc.p_sdp_db;
  s.p_sdp_db = (tSDP_DISC_DB*)GKI_getbuf(kSdpDbSize);
  if (!s.p_sdp_db) {
    APPL_TRACE_ERROR("No buffer to start DI discovery");
  } else if (SDP_DiDiscover(s.peer_bdaddr, p->di_disc.p_sdp_db, p->di_disc.len,
                            bta_dm_di_disc_callback) == 0) {
    return;
  }
  send_search_cmpl(0x0208, 1);
}

void bta_dm_di_disc_cmpl(tBTA_DM_MSG* p) {
  tBTA_DM_SEARCH r;
  memset(&r, 0, sizeof r);
  bdcpy(r.di_disc.bd_addr, bta_dm_search_cb.peer_bdaddr);
  if ((p->hdr.len == 0 || p->hdr.len == 0xFFF4) && bta_dm_di_cb.p_di_db)
    r.di_disc.num_record = SDP_GetNumDiRecords(bta_dm_di_cb.p_di_db);
  else
    r.di_disc.result = 1;
  bta_dm_di_cb.p_di_db = nullptr;
  free_sdp_db();
  search_cback(BTA_DM_DI_DISC_CMPL_EVT, &r);
}

void a_search_cmpl(tBTA_DM_MSG* p) {
  APPL_TRACE_DEBUG("bta_dm_search_cmpl");
  if (p->hdr.layer_specific == 0x0208)
    bta_dm_di_disc_cmpl(p);
  else
    search_cback(BTA_DM_DISC_CMPL_EVT, nullptr);
}

typedef void (*tBTA_DM_SEARCH_ACTION)(tBTA_DM_MSG* p);
constexpr tBTA_DM_SEARCH_ACTION bta_dm_search_action[BTA_DM_SEARCH_IGNORE] = {
    a_search_start,
    a_search_cancel,
    a_discover,
    a_inq_cmpl,
    a_rmt_name,
    a_sdp_result,
    a_search_cmpl,
    a_free_sdp_db,
    a_disc_result,
    a_search_result,
    a_queue_search,
    a_queue_disc,
    a_search_clear_queue,
    a_search_cancel_cmpl,
    a_search_cancel_notify,
    a_search_cancel_transac_cmpl,
    a_disc_rmt_name,
    a_di_disc};

constexpr UINT8 X = BTA_DM_SEARCH_IGNORE;
// {first action, second action, next state} per event 0..8.
constexpr UINT8 bta_dm_search_st_tbl[4][9][3] = {
    // idle
    {{BTA_DM_API_SEARCH, X, 1},
     {BTA_DM_SEARCH_CANCEL_NOTIFY, X, 0},
     {BTA_DM_API_DISCOVER, X, 3},
     {X, X, 0},
     {X, X, 0},
     {BTA_DM_FREE_SDP_DB, X, 0},
     {X, X, 0},
     {X, X, 0},
     {BTA_DM_DI_DISCOVER, X, 1}},
    // search active
    {{X, X, 1},
     {BTA_DM_API_SEARCH_CANCEL, X, 2},
     {X, X, 1},
     {BTA_DM_INQUIRY_CMPL, X, 1},
     {BTA_DM_RMT_NAME, X, 1},
     {BTA_DM_SDP_RESULT, X, 1},
     {BTA_DM_SEARCH_CMPL, X, 0},
     {BTA_DM_SEARCH_RESULT, X, 1},
     {X, X, 1}},
    // search cancelling
    {{BTA_DM_QUEUE_SEARCH, X, 2},
     {BTA_DM_SEARCH_CLEAR_QUEUE, BTA_DM_SEARCH_CANCEL_NOTIFY, 2},
     {BTA_DM_QUEUE_DISC, X, 2},
     {BTA_DM_SEARCH_CANCEL_CMPL, X, 0},
     {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, 0},
     {BTA_DM_SEARCH_CANCEL_TRANSAC_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, 0},
     {BTA_DM_SEARCH_CANCEL_CMPL, X, 0},
     {BTA_DM_SEARCH_CANCEL_CMPL, X, 0},
     {X, X, 2}},
    // discover active: a search waits for the discovery's end
    {{BTA_DM_QUEUE_SEARCH, X, 3},
     {BTA_DM_SEARCH_CANCEL_NOTIFY, X, 3},
     {X, X, 3},
     {X, X, 3},
     {BTA_DM_DISC_RMT_NAME, X, 3},
     {BTA_DM_SDP_RESULT, X, 3},
     {BTA_DM_SEARCH_CMPL, BTA_DM_SEARCH_CANCEL_CMPL, 0},
     {BTA_DM_DISC_RESULT, X, 3},
     {X, X, 3}}};

}  // namespace

void bta_dm_search_start(tBTA_DM_MSG* p) {
  APPL_TRACE_DEBUG("bta_dm_search_start avoid_scatter=%d", p_bta_dm_cfg->avoid_scatter);
  if (p_bta_dm_cfg->avoid_scatter && !p->search.rs_res && bta_dm_check_av_for_search()) {
    bta_dm_cb.rs_event = 0x0200;
    memcpy(&bta_dm_cb.search_msg, &p->search, sizeof(tBTA_DM_API_SEARCH));
    return;
  }
  BTM_ClearInqDb(nullptr);
  bta_dm_search_cb.p_search_cback = p->search.p_cback;
  bta_dm_search_cb.services = p->search.services;
  tBTM_STATUS st =
      BTM_StartInquiry(&p->search.inq_params, bta_dm_inq_results_cb, bta_dm_inq_cmpl_cb);
  APPL_TRACE_EVENT("bta_dm_search_start status=%d", st);
  if (st != BTM_CMD_STARTED) bta_dm_inq_cmpl_cb(nullptr);
}

void bta_dm_rs_cback(void*) {
  APPL_TRACE_WARNING("bta_dm_rs_cback:%d", bta_dm_cb.rs_event);
  if (bta_dm_cb.rs_event != 0x0200) return;
  bta_dm_cb.search_msg.rs_res = 1;
  bta_dm_cb.rs_event = 0;
  bta_dm_search_start((tBTA_DM_MSG*)&bta_dm_cb.search_msg);
}

void bta_dm_search_link_down(const BD_ADDR bd_addr) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  if (!s.wait_disc || bdcmp(s.peer_bdaddr, bd_addr) != 0) return;
  s.wait_disc = FALSE;
  if (s.sdp_results) {
    APPL_TRACE_EVENT(" timer stopped  ");
    bta_sys_stop_timer(&s.search_timer);
    s.sdp_results = FALSE;
    bta_dm_discover_next_device();
  }
}

BOOLEAN bta_dm_search_sm_execute(BT_HDR* p_msg) {
  tBTA_DM_SEARCH_CB& s = bta_dm_search_cb;
  UINT8 evt = (UINT8)(p_msg->event & 0xFF);
  APPL_TRACE_EVENT("bta_dm_search_sm_execute state:%d, event:0x%x", s.state, p_msg->event);
  if (evt > 8 || s.state > 3) return TRUE;
  const UINT8* row = bta_dm_search_st_tbl[s.state][evt];
  s.state = row[2];
  // A result nobody takes still owns its raw data.
  if (row[0] == X && p_msg->event == BTA_DM_DISCOVERY_RESULT_EVT) free_raw((tBTA_DM_MSG*)p_msg);
  if (row[0] != X) bta_dm_search_action[row[0]]((tBTA_DM_MSG*)p_msg);
  evt = (UINT8)(p_msg->event & 0xFF);
  if (evt <= 8) {
    UINT8 second = row[1];
    if (second != X) bta_dm_search_action[second]((tBTA_DM_MSG*)p_msg);
  }
  return TRUE;
}
