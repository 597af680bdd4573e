// SDP client API: discovery database set-up, starting and cancelling
// searches, and the lookups over a filled database.
#include <string.h>

#include "sdp_int.h"

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB* p_db, UINT32 len, UINT16 num_uuid,
                            const tSDP_UUID_VALUE* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list) {
  if (!p_db || len < SDP_DISC_DB_HDR_SIZE || num_uuid > SDP_MAX_UUID_FILTERS ||
      num_attr > SDP_MAX_ATTR_FILTERS || (num_uuid && !p_uuid_list) ||
      (num_attr && !p_attr_list)) {
    SDP_TRACE_ERROR("SDP_InitDiscoveryDb Illegal param: p_db 0x%p, len %d, num_uuid %d, num_attr %d",
                    (void*)p_db, len, num_uuid, num_attr);
    return FALSE;
  }
  memset(p_db, 0, len);
  UINT8* storage = (UINT8*)p_db + SDP_DISC_DB_HDR_SIZE;
  p_db->mem_size = len - SDP_DISC_DB_HDR_SIZE;
  p_db->mem_free = p_db->mem_size;
  p_db->p_free_mem = storage;
  p_db->p_first_rec = nullptr;
  p_db->num_uuid_filters = num_uuid;
  for (UINT16 i = 0; i < num_uuid; i++) p_db->uuid_filters[i] = p_uuid_list[i];
  p_db->num_attr_filters = num_attr;
  for (UINT16 i = 0; i < num_attr; i++) p_db->attr_filters[i] = p_attr_list[i];
  sdpu_sort_attr_list(num_attr, p_db);
  return TRUE;
}

static BOOLEAN start_search(const BD_ADDR p_bd_addr, tSDP_DISC_DB* p_db,
                            tSDP_DISC_DONE_CBACK* p_cb, BOOLEAN attr_search) {
  if (!p_db) return FALSE;
  tSDP_CONN_CB* p_ccb = sdp_conn_originate(p_bd_addr);
  if (!p_ccb) return FALSE;
  p_ccb->disc_state = SDP_DISC_WAIT_CONN;
  p_ccb->p_db = p_db;
  p_ccb->p_cb = p_cb;
  p_ccb->is_attr_search = attr_search;
  return TRUE;
}

BOOLEAN SDP_ServiceSearchRequest(const BD_ADDR p_bd_addr, tSDP_DISC_DB* p_db,
                                 tSDP_DISC_DONE_CBACK* p_cb) {
  return start_search(p_bd_addr, p_db, p_cb, FALSE);
}

BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR p_bd_addr, tSDP_DISC_DB* p_db,
                                          tSDP_DISC_DONE_CBACK* p_cb) {
  return start_search(p_bd_addr, p_db, p_cb, TRUE);
}

BOOLEAN SDP_CancelServiceSearch(tSDP_DISC_DB* p_db) {
  tSDP_CONN_CB* p_ccb = sdpu_find_ccb_by_db(p_db);
  if (!p_ccb) return FALSE;
  p_ccb->disc_state = SDP_DISC_WAIT_CANCEL;
  sdp_disconnect(p_ccb, SDP_CANCEL);
  return TRUE;
}

UINT16 SDP_SetIdleTimeout(UINT16 timeout_secs) {
  return timeout_secs;
}

tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
  if (!p_rec) return nullptr;
  for (tSDP_DISC_ATTR* a = p_rec->p_first_attr; a; a = a->p_next_attr) {
    if (a->attr_id == attr_id) return a;
  }
  return nullptr;
}

static tSDP_DISC_REC* first_after(tSDP_DISC_DB* p_db, tSDP_DISC_REC* p_start_rec) {
  if (!p_db) return nullptr;
  return p_start_rec ? p_start_rec->p_next_rec : p_db->p_first_rec;
}

tSDP_DISC_REC* SDP_FindAttributeInDb(tSDP_DISC_DB* p_db, UINT16 attr_id,
                                     tSDP_DISC_REC* p_start_rec) {
  for (tSDP_DISC_REC* r = first_after(p_db, p_start_rec); r; r = r->p_next_rec) {
    if (SDP_FindAttributeInRec(r, attr_id)) return r;
  }
  return nullptr;
}

static UINT8 attr_type(const tSDP_DISC_ATTR* a) {
  return (UINT8)SDP_DISC_ATTR_TYPE(a->attr_len_type);
}
static UINT16 attr_len(const tSDP_DISC_ATTR* a) {
  return SDP_DISC_ATTR_LEN(a->attr_len_type);
}
static bool is_seq(const tSDP_DISC_ATTR* a) {
  return attr_type(a) == DATA_ELE_SEQ_DESC_TYPE;
}
static bool is_uuid16(const tSDP_DISC_ATTR* a, UINT16 uuid) {
  return attr_type(a) == UUID_DESC_TYPE && attr_len(a) == 2 && a->attr_value.u16 == uuid;
}

// The service class list (0x0001) or the service id (0x0003) decides.
template <typename Match>
static tSDP_DISC_REC* find_service(tSDP_DISC_DB* p_db, tSDP_DISC_REC* p_start_rec, Match match) {
  for (tSDP_DISC_REC* r = first_after(p_db, p_start_rec); r; r = r->p_next_rec) {
    for (tSDP_DISC_ATTR* a = r->p_first_attr; a; a = a->p_next_attr) {
      if (a->attr_id == ATTR_ID_SERVICE_CLASS_ID_LIST && is_seq(a)) {
        for (tSDP_DISC_ATTR* e = a->attr_value.p_sub_attr; e; e = e->p_next_attr) {
          if (attr_type(e) == UUID_DESC_TYPE && match(e)) return r;
        }
        break;
      }
      if (a->attr_id == ATTR_ID_SERVICE_ID && attr_type(a) == UUID_DESC_TYPE && match(a)) return r;
    }
  }
  return nullptr;
}

tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB* p_db, UINT16 service_uuid,
                                   tSDP_DISC_REC* p_start_rec) {
  return find_service(p_db, p_start_rec,
                      [&](const tSDP_DISC_ATTR* e) { return is_uuid16(e, service_uuid); });
}

tSDP_DISC_REC* SDP_FindServiceUUIDInDb(tSDP_DISC_DB* p_db, const tSDP_UUID_VALUE* p_uuid,
                                       tSDP_DISC_REC* p_start_rec) {
  if (!p_uuid) return nullptr;
  return find_service(p_db, p_start_rec, [&](const tSDP_DISC_ATTR* e) {
    return sdpu_compare_uuid_with_attr(p_uuid, e);
  });
}

static BOOLEAN fill_proto_elem(tSDP_DISC_ATTR* p_desc, UINT16 layer_uuid,
                               tSDP_PROTO_ELEMENT* p_elem) {
  for (; p_desc; p_desc = p_desc->p_next_attr) {
    if (!is_seq(p_desc)) return FALSE;
    for (tSDP_DISC_ATTR* e = p_desc->attr_value.p_sub_attr; e; e = e->p_next_attr) {
      if (!is_uuid16(e, layer_uuid)) continue;
      p_elem->protocol_uuid = layer_uuid;
      p_elem->num_params = 0;
      for (tSDP_DISC_ATTR* q = e->p_next_attr;
           q && attr_type(q) == UINT_DESC_TYPE && p_elem->num_params < SDP_MAX_PROTO_PARAMS;
           q = q->p_next_attr) {
        p_elem->params[p_elem->num_params++] =
            attr_len(q) == 2 ? q->attr_value.u16 : q->attr_value.array[0];
      }
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid,
                                      tSDP_PROTO_ELEMENT* p_elem) {
  tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, ATTR_ID_PROTOCOL_DESC_LIST);
  if (!a || !is_seq(a) || !p_elem) return FALSE;
  return fill_proto_elem(a->attr_value.p_sub_attr, layer_uuid, p_elem);
}

BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid,
                                       tSDP_PROTO_ELEMENT* p_elem) {
  tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, ATTR_ID_ADDITION_PROTO_DESC_LISTS);
  if (!a || !is_seq(a) || !p_elem) return FALSE;
  for (tSDP_DISC_ATTR* l = a->attr_value.p_sub_attr; l; l = l->p_next_attr) {
    if (is_seq(l) && fill_proto_elem(l->attr_value.p_sub_attr, layer_uuid, p_elem)) return TRUE;
  }
  return FALSE;
}

BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16 profile_uuid,
                                    UINT16* p_version) {
  tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST);
  if (!a || !is_seq(a) || !p_version) return FALSE;
  for (tSDP_DISC_ATTR* d = a->attr_value.p_sub_attr; d; d = d->p_next_attr) {
    if (!is_seq(d)) return FALSE;
    for (tSDP_DISC_ATTR* e = d->attr_value.p_sub_attr; e; e = e->p_next_attr) {
      if (!is_uuid16(e, profile_uuid)) continue;
      tSDP_DISC_ATTR* v = e->p_next_attr;
      if (v && attr_type(v) == UINT_DESC_TYPE && attr_len(v) == 2) {
        *p_version = v->attr_value.u16;
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}
