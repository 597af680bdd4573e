// HID host protocol: the public calls, the device table and the HID
// service record.
#include <string.h>

#include "btm_api.h"
#include "hidh_int.h"

tHIDH_CB hh_cb;

namespace {

bool bad_handle(UINT8 h) {
  return h >= HID_HOST_MAX_DEVICES || !hh_cb.device[h].in_use;
}

tSDP_DISC_ATTR* attr_of(tSDP_DISC_REC* p_rec, UINT16 id) {
  return SDP_FindAttributeInRec(p_rec, id);
}

bool bool_attr(tSDP_DISC_REC* p_rec, UINT16 id) {
  tSDP_DISC_ATTR* a = attr_of(p_rec, id);
  return a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == BOOLEAN_DESC_TYPE && a->attr_value.u8;
}

void copy_text(tSDP_DISC_REC* p_rec, UINT16 id, char* dst) {
  dst[0] = '\0';
  tSDP_DISC_ATTR* a = attr_of(p_rec, id);
  if (!a || SDP_DISC_ATTR_TYPE(a->attr_len_type) != TEXT_STR_DESC_TYPE) return;
  UINT16 len = SDP_DISC_ATTR_LEN(a->attr_len_type);
  if (len >= HIDH_NAME_LEN) len = HIDH_NAME_LEN - 1;
  memcpy(dst, a->attr_value.array, len);
  dst[len] = '\0';
}

bool uint_attr(tSDP_DISC_REC* p_rec, UINT16 id, UINT32* out) {
  tSDP_DISC_ATTR* a = attr_of(p_rec, id);
  if (!a || SDP_DISC_ATTR_TYPE(a->attr_len_type) != UINT_DESC_TYPE) return false;
  switch (SDP_DISC_ATTR_LEN(a->attr_len_type)) {
    case 1:
      *out = a->attr_value.u8;
      return true;
    case 2:
      *out = a->attr_value.u16;
      return true;
    case 4:
      *out = a->attr_value.u32;
      return true;
  }
  return false;
}

void hidh_search_callback(UINT16 result) {
  hh_cb.sdp_busy = FALSE;
  tHIDH_SDP_CALLBACK* cb = hh_cb.sdp_cback;
  if (!cb) return;
  if (result != SDP_SUCCESS) {
    cb(result, 0, nullptr);
    return;
  }
  tSDP_DISC_REC* p_rec =
      SDP_FindServiceInDb(hh_cb.p_sdp_db, UUID_SERVCLASS_HUMAN_INTERFACE, nullptr);
  if (!p_rec) {
    cb(HID_ERR_NO_RECORD, 0, nullptr);
    return;
  }
  tHIDH_SDP_INFO* info = &hh_cb.sdp_rec;
  memset(info, 0, sizeof(*info));
  // Descriptor list: a sequence of sequences {type, descriptor text}.
  tSDP_DISC_ATTR* a = attr_of(p_rec, 0x0206);
  tSDP_DISC_ATTR* first = nullptr;
  tSDP_DISC_ATTR* text = nullptr;
  if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE)
    first = a->attr_value.p_sub_attr;
  if (first && SDP_DISC_ATTR_TYPE(first->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE &&
      first->attr_value.p_sub_attr)
    text = first->attr_value.p_sub_attr->p_next_attr;
  if (!text || SDP_DISC_ATTR_TYPE(text->attr_len_type) != TEXT_STR_DESC_TYPE) {
    cb(HID_ERR_RECORD_INCOMPLETE, 0, nullptr);
    return;
  }
  info->dscp_info.dl_len = SDP_DISC_ATTR_LEN(text->attr_len_type);
  if (info->dscp_info.dl_len) info->dscp_info.dsc_list = text->attr_value.array;

  UINT16 mask = 0;
  if (bool_attr(p_rec, 0x0204)) mask |= HIDH_ATTR_VIRTUAL_CABLE;
  if (bool_attr(p_rec, 0x0205)) mask |= HIDH_ATTR_RECONN_INIT;
  if (bool_attr(p_rec, 0x020D)) mask |= HIDH_ATTR_NORMALLY_CONNECTABLE;
  if (bool_attr(p_rec, 0x0208)) mask |= HIDH_ATTR_SDP_DISABLE;
  if (bool_attr(p_rec, 0x0209)) mask |= HIDH_ATTR_BATTERY_POWER;
  if (bool_attr(p_rec, 0x020A)) mask |= HIDH_ATTR_REMOTE_WAKE;
  copy_text(p_rec, ATTR_ID_SERVICE_NAME, info->svc_name);
  copy_text(p_rec, ATTR_ID_SERVICE_DESCRIPTION, info->svc_descr);
  copy_text(p_rec, 0x0102, info->prov_name);
  UINT32 v;
  if (uint_attr(p_rec, 0x0200, &v)) info->rel_num = (UINT16)v;
  if (uint_attr(p_rec, 0x0201, &v)) info->hpars_ver = (UINT16)v;
  if (uint_attr(p_rec, 0x0202, &v)) info->sub_class = (UINT8)v;
  if (uint_attr(p_rec, 0x0203, &v)) info->ctry_code = (UINT8)v;
  if (uint_attr(p_rec, 0x020C, &v)) {
    info->sup_timeout = (UINT16)v;
    mask |= HIDH_ATTR_SUP_TOUT;
  }
  info->p_sdp_layer_rec = p_rec;
  cb(SDP_SUCCESS, mask, info);
}

}  // namespace

void HID_HostInit(void) {
  memset(&hh_cb, 0, sizeof(hh_cb));
  hh_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

UINT8 HID_HostSetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) hh_cb.trace_level = new_level;
  return hh_cb.trace_level;
}

tHIDH_STATUS HID_HostRegister(tHIDH_CALLBACK* p_cback) {
  if (hh_cb.reg_flag) return HID_ERR_REREGISTER;
  if (!p_cback) return HID_ERR_INVALID_PARAM;
  tHIDH_STATUS st = hidh_conn_reg();
  if (st != HID_OK) return st;
  hh_cb.callback = p_cback;
  hh_cb.reg_flag = TRUE;
  return HID_OK;
}

tHIDH_STATUS HID_HostDeregister(void) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; i++) HID_HostRemoveDev(i);
  hidh_conn_dereg();
  hh_cb.reg_flag = FALSE;
  return HID_OK;
}

tHIDH_STATUS HID_HostAddDev(const BD_ADDR addr, UINT16 attr_mask, UINT8* p_handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  int i, free_i = -1;
  // Every entry of the table counts, the last one too.
  for (i = 0; i < HID_HOST_MAX_DEVICES; i++) {
    if (memcmp(hh_cb.device[i].addr, addr, BD_ADDR_LEN) == 0) break;
    if (free_i < 0 && !hh_cb.device[i].in_use) free_i = i;
  }
  if (i == HID_HOST_MAX_DEVICES) i = free_i;
  if (i < 0) return HID_ERR_RESOURCES;
  tHIDH_DEVICE& d = hh_cb.device[i];
  if (!d.in_use) {
    d.in_use = TRUE;
    memcpy(d.addr, addr, BD_ADDR_LEN);
    d.state = HIDH_DEV_NOT_CONNECTED;
    d.conn_tries = 0;
  }
  d.attr_mask = attr_mask;
  *p_handle = (UINT8)i;
  return HID_OK;
}

tHIDH_STATUS HID_HostRemoveDev(UINT8 h) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  if (bad_handle(h)) return HID_ERR_INVALID_PARAM;
  HID_HostCloseDev(h);
  tHIDH_DEVICE& d = hh_cb.device[h];
  d.in_use = FALSE;
  d.conn.conn_state = HIDH_CONN_IDLE;
  d.conn.ctrl_cid = d.conn.intr_cid = 0;
  return HID_OK;
}

tHIDH_STATUS HID_HostOpenDev(UINT8 h) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  if (bad_handle(h)) return HID_ERR_INVALID_PARAM;
  if (hh_cb.device[h].state != HIDH_DEV_NOT_CONNECTED) return HID_ERR_CONNECTED;
  hh_cb.device[h].conn_tries = 1;
  return hidh_conn_initiate(h);
}

tHIDH_STATUS HID_HostCloseDev(UINT8 h) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  if (bad_handle(h)) return HID_ERR_INVALID_PARAM;
  tHIDH_DEVICE& d = hh_cb.device[h];
  d.conn_tries = HIDH_MAX_REPAGE_ATTEMPT + 1;
  btu_stop_timer(&d.conn.timer_entry);
  if (d.state != HIDH_DEV_CONNECTED) return HID_ERR_NO_CONNECTION;
  return hidh_conn_disconnect(h);
}

tHIDH_STATUS HID_HostWriteDev(UINT8 h, UINT8 t_type, UINT8 param, UINT16 data, UINT8 report_id,
                              BT_HDR* p_buf) {
  tHIDH_STATUS st = HID_OK;
  if (!hh_cb.reg_flag) {
    HIDH_TRACE_ERROR("HID_ERR_NOT_REGISTERED");
    st = HID_ERR_NOT_REGISTERED;
  }
  if (h >= HID_HOST_MAX_DEVICES || !hh_cb.device[h].in_use) {
    HIDH_TRACE_ERROR("HID_ERR_INVALID_PARAM");
    st = HID_ERR_INVALID_PARAM;
  }
  if (h < HID_HOST_MAX_DEVICES && hh_cb.device[h].state != HIDH_DEV_CONNECTED) {
    HIDH_TRACE_ERROR("HID_ERR_NO_CONNECTION dev_handle %d", h);
    st = HID_ERR_NO_CONNECTION;
  }
  if (st != HID_OK) {
    if (p_buf) GKI_freebuf(p_buf);
    return st;
  }
  return hidh_conn_snd_data(h, t_type, param, data, report_id, p_buf);
}

tHIDH_STATUS HID_HostGetSDPRecord(const BD_ADDR addr, tSDP_DISC_DB* p_db, UINT32 db_len,
                                  tHIDH_SDP_CALLBACK* p_cback) {
  if (hh_cb.sdp_busy) return HID_ERR_SDP_IN_PROGRESS;
  tSDP_UUID_VALUE u{};
  u.len = 2;
  u.uu.uuid16 = UUID_SERVCLASS_HUMAN_INTERFACE;
  hh_cb.p_sdp_db = p_db;
  if (!SDP_InitDiscoveryDb(p_db, db_len, 1, &u, 0, nullptr) ||
      !SDP_ServiceSearchRequest(addr, p_db, hidh_search_callback))
    return HID_ERR_RESOURCES;
  hh_cb.sdp_cback = p_cback;
  hh_cb.sdp_busy = TRUE;
  return HID_OK;
}

tHIDH_STATUS HID_HostSetSecurityLevel(const char* p_name, UINT8 sec_lvl) {
  struct Rec {
    BOOLEAN orig;
    UINT8 service;
    UINT16 level;
    UINT16 psm;
    UINT32 chan;
  };
  const Rec recs[] = {
      {FALSE, HIDH_SEC_CTRL, sec_lvl, HID_PSM_CONTROL, 1},
      {TRUE, HIDH_SEC_CTRL, sec_lvl, HID_PSM_CONTROL, 1},
      {FALSE, HIDH_NOSEC_CTRL, BTM_SEC_NONE, HID_PSM_CONTROL, 2},
      {TRUE, HIDH_NOSEC_CTRL, BTM_SEC_NONE, HID_PSM_CONTROL, 2},
      {TRUE, HIDH_INTR, BTM_SEC_NONE, HID_PSM_INTERRUPT, 0},
      {FALSE, HIDH_INTR, BTM_SEC_NONE, HID_PSM_INTERRUPT, 0},
  };
  int n = 1;
  for (const Rec& r : recs) {
    if (!BTM_SetSecurityLevel(r.orig, p_name, r.service, r.level, r.psm, HIDH_SEC_PROTO, r.chan)) {
      HIDH_TRACE_ERROR("Security Registration %d failed", n);
      return HID_ERR_RESOURCES;
    }
    n++;
  }
  return HID_OK;
}
