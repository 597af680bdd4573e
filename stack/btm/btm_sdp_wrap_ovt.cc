// The maker's Device ID extension: the local Device ID record filled with
// the stack's own identity, plus the maker attributes.
#include <string.h>

#include "btm_sdp_wrap.h"

static BOOLEAN add_uint(UINT32 handle, UINT16 id, UINT32 value, UINT8 len) {
  UINT8 b[4];
  for (UINT8 i = 0; i < len; i++) b[i] = (UINT8)(value >> (8 * (len - 1 - i)));
  return SDP_AddAttribute(handle, id, UINT_DESC_TYPE, len, b);
}

BOOLEAN OVT_ExtCreateRecord(void) {
  tSDP_DEVICE_ID_READ rd;
  UINT32 handle = 0;
  if (SDP_GetLocalDiRecord(&rd, &handle) != SDP_SUCCESS) {
    tSDP_DEVICE_ID_INFO info;
    memset(&info, 0, sizeof(info));
    info.vendor = btm_get_vendor_company_id();
    info.vendor_id_source = DI_VENDOR_ID_SOURCE_BTSIG;
    info.primary_record = TRUE;
    if (SDP_SetLocalDiRecord(&info, &handle) != SDP_SUCCESS) return FALSE;
  }
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  BOOLEAN ok = SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return add_uint(handle, OVT_EXT_ATTR_ID_MAKER, 0x0001, 2) && ok;
}

BOOLEAN OVT_ExtAddPinCode(void) {
  tSDP_DEVICE_ID_READ rd;
  UINT32 handle = 0;
  if (SDP_GetLocalDiRecord(&rd, &handle) != SDP_SUCCESS) return FALSE;
  return add_uint(handle, OVT_EXT_ATTR_ID_PIN, 0, 4);
}

UINT32 ovt_sdp_show_ext(void*, const char* p_description) {
  tSDP_DEVICE_ID_INFO info;
  memset(&info, 0, sizeof(info));
  info.vendor = btm_get_vendor_company_id();
  info.vendor_id_source = DI_VENDOR_ID_SOURCE_BTSIG;
  info.product = 0x1234;
  info.version = 0x0001;
  info.primary_record = TRUE;
  if (p_description) strncpy(info.service_description, p_description, SDP_MAX_ATTR_LEN - 1);
  UINT32 handle = 0;
  return SDP_SetLocalDiRecord(&info, &handle) == SDP_SUCCESS ? handle : 0;
}
