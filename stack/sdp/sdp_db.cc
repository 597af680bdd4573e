// Local service database: records, attributes, the record builders and the
// service search over the local records.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "sdp_int.h"

tSDP_RECORD* sdp_db_find_record(UINT32 handle) {
  for (UINT16 i = 0; i < sdp_cb.num_records; i++) {
    if (sdp_cb.record[i].record_handle == handle) return &sdp_cb.record[i];
  }
  return nullptr;
}

tSDP_ATTRIBUTE* sdp_db_find_attr_in_rec(tSDP_RECORD* p_rec, UINT16 start_attr, UINT16 end_attr) {
  if (!p_rec) return nullptr;
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    tSDP_ATTRIBUTE* a = &p_rec->attribute[i];
    if (a->id >= start_attr && a->id <= end_attr) return a;
  }
  return nullptr;
}

// Searches a sequence's elements for the UUID; nested sequences down to
// level 3 below the attribute itself.
static BOOLEAN find_uuid_in_seq(const UINT8* p, UINT32 seq_len, const UINT8* p_uuid,
                                UINT16 uuid_len, int nest_level) {
  SdpReader r{p, p + seq_len};
  while (r.left() > 0) {
    UINT8 type;
    UINT32 len;
    if (!sdpu_read_de_header(r, &type, &len)) return FALSE;
    const UINT8* v = r.take(len);
    if (!v) return FALSE;
    if (type == UUID_DESC_TYPE) {
      if (sdpu_compare_uuid_arrays(p_uuid, uuid_len, v, (UINT16)len)) return TRUE;
    } else if (type == DATA_ELE_SEQ_DESC_TYPE) {
      if (nest_level + 1 > 3) continue;
      if (find_uuid_in_seq(v, len, p_uuid, uuid_len, nest_level + 1)) return TRUE;
    }
  }
  return FALSE;
}

static BOOLEAN record_has_uuid(const tSDP_RECORD* p_rec, const UINT8* p_uuid, UINT16 uuid_len) {
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    const tSDP_ATTRIBUTE* a = &p_rec->attribute[i];
    if (a->type == UUID_DESC_TYPE) {
      if (sdpu_compare_uuid_arrays(p_uuid, uuid_len, a->value_ptr, (UINT16)a->len)) return TRUE;
    } else if (a->type == DATA_ELE_SEQ_DESC_TYPE) {
      if (find_uuid_in_seq(a->value_ptr, a->len, p_uuid, uuid_len, 0)) return TRUE;
    }
  }
  return FALSE;
}

tSDP_RECORD* sdp_db_service_search(tSDP_RECORD* p_rec, const tSDP_UUID_SEQ* p_seq) {
  if (!p_seq) return nullptr;
  tSDP_RECORD* p = p_rec ? p_rec + 1 : &sdp_cb.record[0];
  for (; p < &sdp_cb.record[sdp_cb.num_records]; p++) {
    UINT16 i = 0;
    for (; i < p_seq->num_uids; i++) {
      if (!record_has_uuid(p, p_seq->uuid_entry[i].value, p_seq->uuid_entry[i].len)) break;
    }
    if (i == p_seq->num_uids) return p;
  }
  return nullptr;
}

UINT32 SDP_CreateRecord(void) {
  if (sdp_cb.num_records >= SDP_MAX_RECORDS) {
    SDP_TRACE_ERROR("SDP_CreateRecord fail, exceed maximum records:%d", SDP_MAX_RECORDS);
    return 0;
  }
  tSDP_RECORD* p_rec = &sdp_cb.record[sdp_cb.num_records];
  memset(p_rec, 0, sizeof(*p_rec));
  // Handles follow the last record in the table, so deleting the last
  // record frees its handle for reuse.
  UINT32 handle = sdp_cb.num_records == 0
                      ? SDP_FIRST_RECORD_HANDLE
                      : sdp_cb.record[sdp_cb.num_records - 1].record_handle + 1;
  p_rec->record_handle = handle;
  sdp_cb.num_records++;
  UINT8 buf[4];
  sdp_put_be32(buf, handle);
  SDP_AddAttribute(handle, ATTR_ID_SERVICE_RECORD_HDL, UINT_DESC_TYPE, 4, buf);
  return handle;
}

BOOLEAN SDP_DeleteRecord(UINT32 handle) {
  if (handle == 0 || sdp_cb.num_records == 0) {
    sdp_cb.num_records = 0;
    sdp_cb.di_primary_handle = 0;
    return TRUE;
  }
  for (UINT16 i = 0; i < sdp_cb.num_records; i++) {
    if (sdp_cb.record[i].record_handle != handle) continue;
    for (UINT16 j = i; j + 1 < sdp_cb.num_records; j++) {
      tSDP_RECORD* dst = &sdp_cb.record[j];
      memcpy(dst, &sdp_cb.record[j + 1], sizeof(*dst));
      // The values moved with the record: point into its new area.
      for (UINT16 k = 0; k < dst->num_attributes; k++) {
        dst->attribute[k].value_ptr -= sizeof(tSDP_RECORD);
      }
    }
    sdp_cb.num_records--;
    SDP_TRACE_DEBUG("SDP_DeleteRecord ok, num_records:%d", sdp_cb.num_records);
    if (sdp_cb.di_primary_handle == handle) sdp_cb.di_primary_handle = 0;
    return TRUE;
  }
  return FALSE;
}

static void log_add_attribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                              const UINT8* p_val) {
  if (sdp_cb.trace_level <= TRACE_TYPE_DEBUG) return;
  if (!p_val) {
    SDP_TRACE_DEBUG("SDP_AddAttribute: handle:%X, id:%04X, type:%d, len:%d, p_val:%p, *p_val:%s",
                    handle, attr_id, attr_type, attr_len, (const void*)p_val, "");
    return;
  }
  if (attr_type == BOOLEAN_DESC_TYPE) {
    SDP_TRACE_DEBUG("SDP_AddAttribute: handle:%X, id:%04X, type:%d, len:%d, p_val:%p, *p_val:%d",
                    handle, attr_id, attr_type, attr_len, (const void*)p_val,
                    attr_len ? *p_val : 0);
    return;
  }
  char text[2 * SDP_MAX_ATTR_BUILD + 1];
  UINT32 n = attr_len;
  if (attr_type == UINT_DESC_TYPE || attr_type == TWO_COMP_INT_DESC_TYPE ||
      attr_type == UUID_DESC_TYPE || attr_type == DATA_ELE_SEQ_DESC_TYPE ||
      attr_type == DATA_ELE_ALT_DESC_TYPE) {
    if (n > SDP_MAX_ATTR_BUILD) n = SDP_MAX_ATTR_BUILD;
    for (UINT32 i = 0; i < n; i++) snprintf(&text[2 * i], 3, "%02X", p_val[i]);
    text[2 * n] = 0;
  } else {
    if (n > sizeof(text) - 1) n = sizeof(text) - 1;
    memcpy(text, p_val, n);
    text[n] = 0;
  }
  SDP_TRACE_DEBUG("SDP_AddAttribute: handle:%X, id:%04X, type:%d, len:%d, p_val:%p, *p_val:%s",
                  handle, attr_id, attr_type, attr_len, (const void*)p_val, text);
}

BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                         const UINT8* p_val) {
  log_add_attribute(handle, attr_id, attr_type, attr_len, p_val);
  tSDP_RECORD* p_rec = sdp_db_find_record(handle);
  if (!p_rec) return FALSE;

  UINT16 slot = 0;
  while (slot < p_rec->num_attributes && p_rec->attribute[slot].id < attr_id) slot++;
  if (slot < p_rec->num_attributes && p_rec->attribute[slot].id == attr_id) {
    SDP_DeleteAttribute(handle, attr_id);
  }
  if (p_rec->num_attributes >= SDP_MAX_REC_ATTR) return FALSE;

  BOOLEAN ok = p_val != nullptr;
  if (ok && p_rec->free_pad_ptr + attr_len >= SDP_MAX_PAD_LEN) {
    if (attr_type == TEXT_STR_DESC_TYPE) {
      UINT32 cut = SDP_MAX_PAD_LEN - p_rec->free_pad_ptr;
      SDP_TRACE_WARNING("SDP_AddAttribute: attr_len:%d too long. truncate to (%d)", attr_len, cut);
      attr_len = cut;
      ok = attr_len > 0;
    } else {
      ok = FALSE;
    }
  }
  if (!ok) {
    SDP_TRACE_ERROR("SDP_AddAttribute fail, length exceed maximum: ID %d: attr_len:%d ", attr_id,
                    attr_len);
    return FALSE;
  }

  memmove(&p_rec->attribute[slot + 1], &p_rec->attribute[slot],
          (p_rec->num_attributes - slot) * sizeof(tSDP_ATTRIBUTE));
  tSDP_ATTRIBUTE* a = &p_rec->attribute[slot];
  a->id = attr_id;
  a->type = attr_type;
  a->len = attr_len;
  a->value_ptr = &p_rec->attr_pad[p_rec->free_pad_ptr];
  if (attr_len) memcpy(a->value_ptr, p_val, attr_len);
  p_rec->free_pad_ptr += attr_len;
  p_rec->num_attributes++;
  return TRUE;
}

BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id) {
  tSDP_RECORD* p_rec = sdp_db_find_record(handle);
  if (!p_rec) return FALSE;
  for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
    tSDP_ATTRIBUTE* a = &p_rec->attribute[i];
    if (a->id != attr_id) continue;
    SDP_TRACE_API("Deleting attr_id 0x%04x for handle 0x%x", attr_id, handle);
    if (a->len) {
      UINT8* start = a->value_ptr;
      UINT32 len = a->len;
      UINT8* used_end = &p_rec->attr_pad[p_rec->free_pad_ptr];
      for (UINT16 k = 0; k < p_rec->num_attributes; k++) {
        if (p_rec->attribute[k].value_ptr > start) p_rec->attribute[k].value_ptr -= len;
      }
      memmove(start, start + len, (size_t)(used_end - (start + len)));
      p_rec->free_pad_ptr -= len;
    }
    memmove(&p_rec->attribute[i], &p_rec->attribute[i + 1],
            (p_rec->num_attributes - i - 1) * sizeof(tSDP_ATTRIBUTE));
    p_rec->num_attributes--;
    return TRUE;
  }
  return FALSE;
}

INT32 SDP_ReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len) {
  tSDP_RECORD* p_rec = sdp_db_find_record(handle);
  if (!p_rec || !p_data || !p_data_len || *p_data_len < 3) return -1;
  INT32 room = *p_data_len;
  UINT8* p = p_data + 3;
  UINT32 start = 0;
  tSDP_ATTRIBUTE* a;
  while (start <= 0xFFFF && (a = sdp_db_find_attr_in_rec(p_rec, (UINT16)start, 0xFFFF))) {
    if ((INT64)room - (p - p_data) - 6 < (INT64)a->len) break;
    p = sdpu_build_attrib_entry(p, a);
    start = (UINT32)a->id + 1;
  }
  INT32 total = (INT32)(p - p_data);
  UINT16 seq_len = (UINT16)(total - 3);
  if (total < 256) {
    p_data[1] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
    p_data[2] = (UINT8)seq_len;
    *p_data_len = total - 1;
    return 1;
  }
  p_data[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD;
  sdp_put_be16(&p_data[1], seq_len);
  *p_data_len = total;
  return 0;
}

// ---- Builders ----

static BOOLEAN add_seq_attr(UINT32 handle, UINT16 attr_id, const UINT8* buf, UINT8* p) {
  return SDP_AddAttribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, (UINT32)(p - buf), buf);
}

BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services,
                                  const UINT16* p_service_uuids) {
  UINT8 buf[SDP_MAX_ATTR_BUILD];
  UINT8* p = buf;
  if (num_services > SDP_MAX_ATTR_BUILD / 3 || (num_services && !p_service_uuids)) return FALSE;
  for (UINT16 i = 0; i < num_services; i++) {
    *p++ = (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES;
    p = sdp_put_be16(p, p_service_uuids[i]);
  }
  return add_seq_attr(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, buf, p);
}

// One protocol descriptor list: per element a sequence of its UUID and
// parameters. Null when the list would not fit in [p, end).
static UINT8* build_proto_list(UINT8* p, const UINT8* end, UINT16 num_elem,
                               const tSDP_PROTO_ELEMENT* p_elem_list) {
  for (UINT16 i = 0; i < num_elem; i++) {
    const tSDP_PROTO_ELEMENT* e = &p_elem_list[i];
    UINT16 nparams = e->num_params > SDP_MAX_PROTO_PARAMS ? SDP_MAX_PROTO_PARAMS : e->num_params;
    BOOLEAN rfcomm = e->protocol_uuid == UUID_PROTOCOL_RFCOMM;
    UINT8 len = (UINT8)(3 + nparams * (rfcomm ? 2 : 3));
    if (end - p < 2 + len) return nullptr;
    *p++ = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
    *p++ = len;
    *p++ = (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES;
    p = sdp_put_be16(p, e->protocol_uuid);
    for (UINT16 k = 0; k < nparams; k++) {
      if (rfcomm) {
        *p++ = (UINT_DESC_TYPE << 3) | SIZE_ONE_BYTE;
        *p++ = (UINT8)e->params[k];
      } else {
        *p++ = (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES;
        p = sdp_put_be16(p, e->params[k]);
      }
    }
  }
  return p;
}

BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem,
                            const tSDP_PROTO_ELEMENT* p_elem_list) {
  UINT8 buf[SDP_MAX_ATTR_BUILD];
  if (num_elem && !p_elem_list) return FALSE;
  UINT8* p = build_proto_list(buf, buf + sizeof(buf), num_elem, p_elem_list);
  return p && add_seq_attr(handle, ATTR_ID_PROTOCOL_DESC_LIST, buf, p);
}

BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem,
                                  const tSDP_ADD_PROTO_LIST* p_proto_list) {
  UINT8 buf[SDP_MAX_ATTR_BUILD];
  UINT8* p = buf;
  if (num_elem && !p_proto_list) return FALSE;
  for (UINT16 i = 0; i < num_elem; i++) {
    UINT16 n = p_proto_list[i].num_elems;
    if (n > SDP_MAX_LIST_ELEMS) n = SDP_MAX_LIST_ELEMS;
    if (buf + sizeof(buf) - p < 2) return FALSE;
    UINT8* hdr = p;
    p = build_proto_list(p + 2, buf + sizeof(buf), n, p_proto_list[i].list_elem);
    if (!p || p - hdr - 2 > 255) return FALSE;
    hdr[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
    hdr[1] = (UINT8)(p - hdr - 2);
  }
  return add_seq_attr(handle, ATTR_ID_ADDITION_PROTO_DESC_LISTS, buf, p);
}

BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc,
                                      UINT16 base_id) {
  UINT8 buf[9];
  UINT8* p = buf;
  for (UINT16 v : {lang, char_enc, base_id}) {
    *p++ = (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES;
    p = sdp_put_be16(p, v);
  }
  return add_seq_attr(handle, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, buf, p);
}

BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version) {
  UINT8 buf[8];
  UINT8* p = buf;
  *p++ = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
  *p++ = 6;
  *p++ = (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES;
  p = sdp_put_be16(p, profile_uuid);
  *p++ = (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES;
  p = sdp_put_be16(p, version);
  return add_seq_attr(handle, ATTR_ID_BT_PROFILE_DESC_LIST, buf, p);
}

BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids,
                            const UINT16* p_uuids) {
  UINT8 buf[SDP_MAX_UUID_SEQ_LEN];
  UINT8* p = buf;
  if (num_uuids && !p_uuids) return FALSE;
  for (UINT16 i = 0; i < num_uuids; i++) {
    if (p - buf + 3 > SDP_MAX_UUID_SEQ_LEN) {
      SDP_TRACE_WARNING("SDP_AddUuidSequence - too long, add %d uuids of %d", 32, num_uuids);
      break;
    }
    *p++ = (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES;
    p = sdp_put_be16(p, p_uuids[i]);
  }
  return add_seq_attr(handle, attr_id, buf, p);
}

BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, const UINT8* type,
                        const UINT8* len, UINT8* const* p_val) {
  UINT8 buf[SDP_MAX_ATTR_BUILD];
  UINT8* p = buf;
  if (num_elem && (!type || !len || !p_val)) return FALSE;
  UINT16 kept = 0;
  for (; kept < num_elem; kept++) {
    UINT8 size_index;
    UINT32 hdr = 1;
    switch (len[kept]) {
      case 1: size_index = SIZE_ONE_BYTE; break;
      case 2: size_index = SIZE_TWO_BYTES; break;
      case 4: size_index = SIZE_FOUR_BYTES; break;
      case 8: size_index = SIZE_EIGHT_BYTES; break;
      case 16: size_index = SIZE_SIXTEEN_BYTES; break;
      default: size_index = SIZE_IN_NEXT_BYTE; hdr = 2; break;
    }
    if ((UINT32)(p - buf) + hdr + len[kept] > SDP_MAX_SEQ_LEN) break;
    *p++ = (UINT8)(type[kept] << 3 | size_index);
    if (hdr == 2) *p++ = len[kept];
    if (len[kept]) memcpy(p, p_val[kept], len[kept]);
    p += len[kept];
  }
  if (kept < num_elem) {
    if (kept == 0) {
      SDP_TRACE_ERROR("SDP_AddSequence - too long(attribute is not added)!!");
      return FALSE;
    }
    SDP_TRACE_ERROR("SDP_AddSequence - too long, add %d elements of %d", kept, num_elem);
  }
  return add_seq_attr(handle, attr_id, buf, p);
}
