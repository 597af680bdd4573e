// Device Identification records: the local record and the ones found on
// peers.
#include <string.h>

#include "sdp_int.h"

UINT16 SDP_SetLocalDiRecord(const tSDP_DEVICE_ID_INFO* p_device_info, UINT32* p_handle) {
  if (p_handle) *p_handle = 0;
  if (!p_device_info) return SDP_ILLEGAL_PARAMETER;

  UINT32 handle;
  if (p_device_info->primary_record && sdp_cb.di_primary_handle) {
    handle = sdp_cb.di_primary_handle;
  } else {
    handle = SDP_CreateRecord();
    if (handle == 0) return SDP_NO_RESOURCES;
  }

  UINT16 service = UUID_SERVCLASS_PNP_INFORMATION;
  BOOLEAN ok = SDP_AddServiceClassIdList(handle, 1, &service);
  auto add_u16 = [&](UINT16 id, UINT16 v) {
    UINT8 b[2] = {(UINT8)(v >> 8), (UINT8)v};
    return ok && SDP_AddAttribute(handle, id, UINT_DESC_TYPE, 2, b);
  };
  auto add_text = [&](UINT16 id, UINT8 type, const char* text) {
    size_t len = strnlen(text, SDP_MAX_ATTR_LEN);
    if (!ok) return ok;
    if (len == 0) {
      // A reused record must not keep a text of the earlier values.
      SDP_DeleteAttribute(handle, id);
      return ok;
    }
    if (len + 1 > SDP_MAX_ATTR_LEN) return FALSE;
    return SDP_AddAttribute(handle, id, type, (UINT32)(len + 1), (const UINT8*)text);
  };
  ok = add_u16(ATTR_ID_DI_PROFILE_VERSION, DI_PROFILE_VERSION);
  ok = add_text(ATTR_ID_CLIENT_EXE_URL, URL_DESC_TYPE, p_device_info->client_executable_url);
  ok = add_text(ATTR_ID_SERVICE_DESCRIPTION, TEXT_STR_DESC_TYPE,
                p_device_info->service_description);
  ok = add_text(ATTR_ID_DOCUMENTATION_URL, URL_DESC_TYPE, p_device_info->documentation_url);
  ok = add_u16(ATTR_ID_VENDOR_ID, p_device_info->vendor);
  ok = add_u16(ATTR_ID_PRODUCT_ID, p_device_info->product);
  ok = add_u16(ATTR_ID_PRODUCT_VERSION, p_device_info->version);
  if (ok) {
    UINT8 primary = p_device_info->primary_record ? 1 : 0;
    ok = SDP_AddAttribute(handle, ATTR_ID_PRIMARY_RECORD, BOOLEAN_DESC_TYPE, 1, &primary);
  }
  ok = add_u16(ATTR_ID_VENDOR_ID_SOURCE, p_device_info->vendor_id_source);

  if (!ok) {
    SDP_DeleteRecord(handle);
    return SDP_DI_REG_FAILED;
  }
  if (p_device_info->primary_record) sdp_cb.di_primary_handle = handle;
  if (p_handle) *p_handle = handle;
  return SDP_SUCCESS;
}

static void copy_text(char* dst, const UINT8* src, UINT32 len) {
  UINT32 n = len < SDP_MAX_ATTR_LEN - 1 ? len : SDP_MAX_ATTR_LEN - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

UINT16 SDP_GetLocalDiRecord(tSDP_DEVICE_ID_READ* p_device_info, UINT32* p_handle) {
  if (!p_device_info || !p_handle) return SDP_ILLEGAL_PARAMETER;
  if (*p_handle == 0) *p_handle = sdp_cb.di_primary_handle;
  tSDP_RECORD* p_rec = *p_handle ? sdp_db_find_record(*p_handle) : nullptr;
  if (!p_rec) {
    *p_handle = 0;
    return SDP_NO_DI_RECORD_FOUND;
  }
  memset(p_device_info, 0, sizeof(*p_device_info));
  auto u16 = [&](UINT16 id, UINT16* out) {
    tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(p_rec, id, id);
    if (a && a->len >= 2) *out = sdp_be16(a->value_ptr);
  };
  auto text = [&](UINT16 id, char* out) {
    tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(p_rec, id, id);
    if (a) copy_text(out, a->value_ptr, a->len);
  };
  tSDP_DEVICE_ID_INFO* r = &p_device_info->rec;
  text(ATTR_ID_CLIENT_EXE_URL, r->client_executable_url);
  text(ATTR_ID_SERVICE_DESCRIPTION, r->service_description);
  text(ATTR_ID_DOCUMENTATION_URL, r->documentation_url);
  u16(ATTR_ID_DI_PROFILE_VERSION, &p_device_info->spec_id);
  u16(ATTR_ID_VENDOR_ID, &r->vendor);
  u16(ATTR_ID_PRODUCT_ID, &r->product);
  u16(ATTR_ID_PRODUCT_VERSION, &r->version);
  u16(ATTR_ID_VENDOR_ID_SOURCE, &r->vendor_id_source);
  tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(p_rec, ATTR_ID_PRIMARY_RECORD, ATTR_ID_PRIMARY_RECORD);
  if (a && a->len >= 1) r->primary_record = a->value_ptr[0] != 0;
  return SDP_SUCCESS;
}

UINT16 SDP_DiDiscover(const BD_ADDR remote_device, tSDP_DISC_DB* p_db, UINT32 len,
                      tSDP_DISC_DONE_CBACK* p_cb) {
  tSDP_UUID_VALUE uuid;
  memset(&uuid, 0, sizeof(uuid));
  uuid.len = 2;
  uuid.uu.uuid16 = UUID_SERVCLASS_PNP_INFORMATION;
  if (!SDP_InitDiscoveryDb(p_db, len, 1, &uuid, 0, nullptr) ||
      !SDP_ServiceSearchRequest(remote_device, p_db, p_cb)) {
    return SDP_DI_DISC_FAILED;
  }
  return SDP_SUCCESS;
}

UINT8 SDP_GetNumDiRecords(tSDP_DISC_DB* p_db) {
  UINT8 n = 0;
  for (tSDP_DISC_REC* r = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, nullptr); r;
       r = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, r)) {
    n++;
  }
  return n;
}

UINT16 SDP_GetDiRecord(UINT8 get_record_index, tSDP_DEVICE_ID_READ* p_device_info,
                       tSDP_DISC_DB* p_db) {
  if (!p_device_info || get_record_index == 0) return SDP_NO_DI_RECORD_FOUND;
  tSDP_DISC_REC* p_rec = nullptr;
  for (UINT8 i = 0; i < get_record_index; i++) {
    p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, p_rec);
    if (!p_rec) return SDP_NO_DI_RECORD_FOUND;
  }
  tSDP_DEVICE_ID_INFO* r = &p_device_info->rec;
  auto text = [&](UINT16 id, char* out) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, id);
    out[0] = 0;
    if (a) copy_text(out, (const UINT8*)&a->attr_value, SDP_DISC_ATTR_LEN(a->attr_len_type));
  };
  text(ATTR_ID_CLIENT_EXE_URL, r->client_executable_url);
  text(ATTR_ID_SERVICE_DESCRIPTION, r->service_description);
  text(ATTR_ID_DOCUMENTATION_URL, r->documentation_url);

  UINT16 result = SDP_SUCCESS;
  auto u16 = [&](UINT16 id, UINT16* out) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, id);
    if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == UINT_DESC_TYPE &&
        SDP_DISC_ATTR_LEN(a->attr_len_type) == 2) {
      *out = a->attr_value.u16;
    } else {
      result = SDP_ERR_ATTR_NOT_PRESENT;
    }
  };
  u16(ATTR_ID_DI_PROFILE_VERSION, &p_device_info->spec_id);
  u16(ATTR_ID_VENDOR_ID, &r->vendor);
  u16(ATTR_ID_VENDOR_ID_SOURCE, &r->vendor_id_source);
  u16(ATTR_ID_PRODUCT_ID, &r->product);
  u16(ATTR_ID_PRODUCT_VERSION, &r->version);
  tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, ATTR_ID_PRIMARY_RECORD);
  if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == BOOLEAN_DESC_TYPE) {
    r->primary_record = a->attr_value.u8 != 0;
  } else {
    result = SDP_ERR_ATTR_NOT_PRESENT;
  }
  return result;
}
