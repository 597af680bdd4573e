// SDP client: requests, response parsing into the caller's discovery
// database, continuation.
#include <stddef.h>
#include <string.h>

#include "sdp_int.h"
#include "trace_gates.h"

namespace {

UINT8* pdu_start(BT_HDR* p_buf) {
  return (UINT8*)(p_buf + 1) + p_buf->offset;
}

UINT8* build_uuid_pattern(UINT8* p, const tSDP_DISC_DB* p_db) {
  UINT8* p_len = p + 1;
  *p = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
  p += 2;
  for (UINT16 i = 0; i < p_db->num_uuid_filters && i < SDP_MAX_UUID_FILTERS; i++) {
    const tSDP_UUID_VALUE* u = &p_db->uuid_filters[i];
    if (u->len == 2) {
      *p++ = (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES;
      p = sdp_put_be16(p, u->uu.uuid16);
    } else if (u->len == 4) {
      *p++ = (UUID_DESC_TYPE << 3) | SIZE_FOUR_BYTES;
      p = sdp_put_be32(p, u->uu.uuid32);
    } else if (u->len == 16) {
      *p++ = (UUID_DESC_TYPE << 3) | SIZE_SIXTEEN_BYTES;
      memcpy(p, u->uu.uuid128, 16);
      p += 16;
    }
  }
  *p_len = (UINT8)(p - p_len - 1);
  return p;
}

// Builds and sends one request; the body is written by `fill`.
template <typename F>
void send_request(tSDP_CONN_CB* p_ccb, UINT8 pdu_id, UINT8 cont_len, const UINT8* p_cont, F fill) {
  BT_HDR* p_buf = sdpu_get_pdu_buf();
  if (!p_buf) {
    sdp_disconnect(p_ccb, SDP_NO_RESOURCES);
    return;
  }
  UINT8* start = pdu_start(p_buf);
  UINT8* p = start;
  *p++ = pdu_id;
  p = sdp_put_be16(p, p_ccb->transaction_id++);
  UINT8* p_param_len = p;
  p += 2;
  p = fill(p);
  *p++ = cont_len;
  if (cont_len) {
    memcpy(p, p_cont, cont_len);
    p += cont_len;
  }
  sdp_put_be16(p_param_len, (UINT16)(p - p_param_len - 2));
  sdpu_send_pdu(p_ccb, p_buf, p);
  sdpu_start_timer(p_ccb);
}

void sdp_snd_service_search_req(tSDP_CONN_CB* p_ccb, UINT8 cont_len, const UINT8* p_cont) {
  p_ccb->disc_state = SDP_DISC_WAIT_HANDLES;
  send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_REQ, cont_len, p_cont, [&](UINT8* p) {
    p = build_uuid_pattern(p, p_ccb->p_db);
    return sdp_put_be16(p, sdp_cb.max_recs_per_search);
  });
}

void snd_attr_req(tSDP_CONN_CB* p_ccb, UINT8 cont_len, const UINT8* p_cont) {
  send_request(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, cont_len, p_cont, [&](UINT8* p) {
    p = sdp_put_be32(p, p_ccb->handles[p_ccb->cur_handle]);
    p = sdp_put_be16(p, sdp_cb.max_attr_list_size);
    return sdpu_build_attrib_seq(p, p_ccb->p_db->attr_filters, p_ccb->p_db->num_attr_filters);
  });
}

void snd_search_attr_req(tSDP_CONN_CB* p_ccb, UINT8 cont_len, const UINT8* p_cont) {
  send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_REQ, cont_len, p_cont, [&](UINT8* p) {
    p = build_uuid_pattern(p, p_ccb->p_db);
    p = sdp_put_be16(p, sdp_cb.max_attr_list_size);
    return sdpu_build_attrib_seq(p, p_ccb->p_db->attr_filters, p_ccb->p_db->num_attr_filters);
  });
}

// ---- Storing records ----

constexpr UINT32 kValueOffset = offsetof(tSDP_DISC_ATTR, attr_value);

UINT32 round_up8(UINT32 n) {
  return (n + 7) & ~7u;
}

UINT32 node_size(UINT32 value_len) {
  if (value_len <= sizeof(((tSDP_DISC_ATTR*)nullptr)->attr_value)) return sizeof(tSDP_DISC_ATTR);
  return round_up8(kValueOffset + value_len);
}

// Carves a zeroed node from the database storage, or null when full.
void* carve(tSDP_DISC_DB* p_db, UINT32 size) {
  if (p_db->mem_free < size) return nullptr;
  void* p = p_db->p_free_mem;
  memset(p, 0, size);
  p_db->p_free_mem += size;
  p_db->mem_free -= size;
  return p;
}

void link_attr(tSDP_DISC_REC* p_rec, tSDP_DISC_ATTR* p_parent, tSDP_DISC_ATTR* p_attr) {
  tSDP_DISC_ATTR** pp = p_parent ? &p_parent->attr_value.p_sub_attr : &p_rec->p_first_attr;
  while (*pp) pp = &(*pp)->p_next_attr;
  *pp = p_attr;
}

// Parses one element at r into a node. False when storage ran out or the
// data is malformed; elements the database cannot hold are skipped.
bool add_attr(SdpReader& r, tSDP_DISC_DB* p_db, tSDP_DISC_REC* p_rec, UINT16 attr_id,
              tSDP_DISC_ATTR* p_parent, UINT8 nest_level) {
  UINT8 type;
  UINT32 len;
  if (!sdpu_read_de_header(r, &type, &len)) return false;
  const UINT8* v = r.take(len);
  if (!v) return false;
  UINT16 len12 = (UINT16)(len & SDP_DISC_ATTR_LEN_MASK);
  UINT8 level = nest_level & 0x7F;

  tSDP_DISC_ATTR* a;
  switch (type) {
    case UINT_DESC_TYPE:
    case TWO_COMP_INT_DESC_TYPE: {
      a = (tSDP_DISC_ATTR*)carve(p_db, node_size(len12));
      if (!a) return false;
      a->attr_id = attr_id;
      a->attr_len_type = (UINT16)(type << 12 | len12);
      if (len == 1) {
        a->attr_value.u8 = v[0];
      } else if (len == 2) {
        a->attr_value.u16 = sdp_be16(v);
      } else if (len == 4) {
        a->attr_value.u32 = sdp_be32(v);
      } else {
        memcpy((UINT8*)&a->attr_value, v, len12);
      }
      link_attr(p_rec, p_parent, a);
      if ((nest_level & SDP_ADDITION_LIST_FLAG) && type == UINT_DESC_TYPE && len == 2 &&
          a->attr_value.u16 == ATTR_ID_PROTOCOL_DESC_LIST && r.left() > 0) {
        if (level + 1 > SDP_MAX_NEST_LEVELS) {
          SDP_TRACE_ERROR("SDP - attr nesting too deep");
          return true;
        }
        a->attr_value.p_sub_attr = nullptr;
        return add_attr(r, p_db, p_rec, ATTR_ID_PROTOCOL_DESC_LIST, a,
                        (UINT8)((level + 1) | SDP_ADDITION_LIST_FLAG));
      }
      return true;
    }
    case UUID_DESC_TYPE: {
      if (len != 2 && len != 4 && len != 16) {
        SDP_TRACE_WARNING("SDP - bad len in UUID attr: %d", (int)len);
        return true;
      }
      UINT16 out_len = (UINT16)len;
      UINT32 val = 0;
      if (len == 2) {
        val = sdp_be16(v);
      } else if (len == 4) {
        val = sdp_be32(v);
        if (val < 0x10000) out_len = 2;
      } else if (sdpu_is_base_uuid(v)) {
        val = sdp_be32(v);
        out_len = (v[0] == 0 && v[1] == 0) ? 2 : 4;
      }
      a = (tSDP_DISC_ATTR*)carve(p_db, node_size(out_len));
      if (!a) return false;
      a->attr_id = attr_id;
      a->attr_len_type = (UINT16)(UUID_DESC_TYPE << 12 | out_len);
      if (out_len == 2) {
        a->attr_value.u16 = (UINT16)val;
      } else if (out_len == 4) {
        a->attr_value.u32 = val;
      } else {
        memcpy((UINT8*)&a->attr_value, v, 16);
      }
      link_attr(p_rec, p_parent, a);
      return true;
    }
    case TEXT_STR_DESC_TYPE:
    case URL_DESC_TYPE:
      a = (tSDP_DISC_ATTR*)carve(p_db, node_size(len12));
      if (!a) return false;
      a->attr_id = attr_id;
      a->attr_len_type = (UINT16)(type << 12 | len12);
      memcpy((UINT8*)&a->attr_value, v, len12);
      link_attr(p_rec, p_parent, a);
      return true;
    case BOOLEAN_DESC_TYPE:
      if (len != 1) {
        SDP_TRACE_WARNING("SDP - bad len in boolean attr: %d", (int)len);
        return true;
      }
      a = (tSDP_DISC_ATTR*)carve(p_db, node_size(1));
      if (!a) return false;
      a->attr_id = attr_id;
      a->attr_len_type = (UINT16)(BOOLEAN_DESC_TYPE << 12 | 1);
      a->attr_value.u8 = v[0];
      link_attr(p_rec, p_parent, a);
      return true;
    case DATA_ELE_SEQ_DESC_TYPE:
    case DATA_ELE_ALT_DESC_TYPE: {
      if (level > SDP_MAX_NEST_LEVELS) {
        SDP_TRACE_ERROR("SDP - attr nesting too deep");
        return true;
      }
      a = (tSDP_DISC_ATTR*)carve(p_db, sizeof(tSDP_DISC_ATTR));
      if (!a) return false;
      a->attr_id = attr_id;
      a->attr_len_type = (UINT16)(type << 12 | len12);
      link_attr(p_rec, p_parent, a);
      UINT8 flag = ((nest_level & SDP_ADDITION_LIST_FLAG) || attr_id == ATTR_ID_ADDITION_PROTO_DESC_LISTS)
                       ? SDP_ADDITION_LIST_FLAG
                       : 0;
      SdpReader sub{v, v + len};
      while (sub.left() > 0) {
        if (!add_attr(sub, p_db, p_rec, attr_id, a, (UINT8)((level + 1) | flag))) return false;
      }
      return true;
    }
    default:
      // Nil and unknown types: a node without value.
      a = (tSDP_DISC_ATTR*)carve(p_db, sizeof(tSDP_DISC_ATTR));
      if (!a) return false;
      a->attr_id = attr_id;
      a->attr_len_type = (UINT16)(type << 12);
      link_attr(p_rec, p_parent, a);
      return true;
  }
}

// Parses one record (a sequence of attribute id/value pairs) at r.
bool save_attr_seq(tSDP_CONN_CB* p_ccb, SdpReader& r) {
  UINT8 b = r.left() ? *r.p : 0;
  UINT8 type;
  UINT32 len;
  SdpReader hdr = r;
  if (!sdpu_read_de_header(hdr, &type, &len) || type != DATA_ELE_SEQ_DESC_TYPE) {
    if (hdr.ok && type != DATA_ELE_SEQ_DESC_TYPE) {
      SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", b);
    } else {
      SDP_TRACE_WARNING("SDP - Bad len in attr_rsp %d", (int)len);
    }
    return false;
  }
  r = hdr;
  SdpReader seq{r.p, r.p + len};
  r.take(len);
  tSDP_DISC_DB* p_db = p_ccb->p_db;
  tSDP_DISC_REC* p_rec = (tSDP_DISC_REC*)carve(p_db, round_up8(sizeof(tSDP_DISC_REC)));
  if (!p_rec) {
    SDP_TRACE_WARNING("SDP - DB full");
    return false;
  }
  memcpy(p_rec->remote_bd_addr, p_ccb->device_address, BD_ADDR_LEN);
  tSDP_DISC_REC** pp = &p_db->p_first_rec;
  while (*pp) pp = &(*pp)->p_next_rec;
  *pp = p_rec;

  while (seq.left() > 0) {
    UINT8 id_type;
    UINT32 id_len;
    UINT8 id_byte = *seq.p;
    if (!sdpu_read_de_header(seq, &id_type, &id_len) || id_type != UINT_DESC_TYPE || id_len != 2) {
      SDP_TRACE_WARNING("SDP - Bad type: 0x%02x or len: %d in attr_rsp", id_byte, (int)id_len);
      return false;
    }
    UINT16 attr_id = seq.be16();
    if (!add_attr(seq, p_db, p_rec, attr_id, nullptr, 0)) {
      SDP_TRACE_WARNING("SDP - DB full");
      return false;
    }
  }
  return true;
}

// Appends a response's attribute bytes to the collection buffer; reads the
// continuation state. Returns false after ending the search.
bool collect(tSDP_CONN_CB* p_ccb, SdpReader& r, UINT8* p_cont_len, const UINT8** pp_cont,
             bool* multi) {
  UINT16 count = r.be16();
  const UINT8* bytes = r.take(count);
  UINT8 cont_len = r.u8();
  if (!r.ok) {
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return false;
  }
  if ((UINT32)p_ccb->list_len + count > SDP_MAX_LIST_BYTE_COUNT) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return false;
  }
  if (!p_ccb->rsp_list) {
    p_ccb->rsp_list = (UINT8*)GKI_getbuf(SDP_MAX_LIST_BYTE_COUNT);
    if (!p_ccb->rsp_list) {
      SDP_TRACE_ERROR("SDP - no gki buf to save rsp");
      sdp_disconnect(p_ccb, SDP_NO_RESOURCES);
      return false;
    }
    p_ccb->rsp_list_size = SDP_MAX_LIST_BYTE_COUNT;
  }
  *multi = p_ccb->list_len != 0;
  if (count) memcpy(p_ccb->rsp_list + p_ccb->list_len, bytes, count);
  p_ccb->list_len = (UINT16)(p_ccb->list_len + count);
  if (cont_len > SDP_MAX_CONTINUATION_LEN) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return false;
  }
  *pp_cont = r.take(cont_len);
  if (!r.ok) {
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return false;
  }
  *p_cont_len = cont_len;
  return true;
}

void process_service_search_rsp(tSDP_CONN_CB* p_ccb, SdpReader& r) {
  r.be16();  // TotalServiceRecordCount
  UINT16 cur = r.be16();
  const UINT8* p_handles = r.take((UINT32)cur * 4);
  UINT8 cont_len = r.u8();
  if (!r.ok) {
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return;
  }
  UINT16 orig = p_ccb->num_handles;
  UINT32 total = (UINT32)orig + cur;
  if (total == 0) {
    SDP_TRACE_WARNING("SDP - Rcvd ServiceSearchRsp, no matches");
    sdp_disconnect(p_ccb, SDP_NO_RECS_MATCH);
    return;
  }
  p_ccb->num_handles = (UINT16)(total > SDP_MAX_DISC_SERVER_RECS ? SDP_MAX_DISC_SERVER_RECS : total);
  for (UINT16 i = orig; i < p_ccb->num_handles; i++) {
    p_ccb->handles[i] = sdp_be32(p_handles + 4 * (i - orig));
  }
  if (cont_len > SDP_MAX_CONTINUATION_LEN) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  const UINT8* p_cont = r.take(cont_len);
  if (!r.ok) {
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return;
  }
  if (cont_len) {
    sdp_snd_service_search_req(p_ccb, cont_len, p_cont);
    return;
  }
  p_ccb->disc_state = SDP_DISC_WAIT_ATTR;
  p_ccb->cur_handle = 0;
  snd_attr_req(p_ccb, 0, nullptr);
}

void keep_raw(tSDP_DISC_DB* p_db, const UINT8* p, UINT32 len) {
  memcpy(p_db->raw_data + p_db->raw_used, p, len);
  p_db->raw_used += len;
}

void process_service_attr_rsp(tSDP_CONN_CB* p_ccb, SdpReader& r) {
  UINT8 cont_len;
  const UINT8* p_cont;
  bool multi;
  if (!collect(p_ccb, r, &cont_len, &p_cont, &multi)) return;
  if (cont_len) {
    if (p_ccb->cur_handle < p_ccb->num_handles) {
      snd_attr_req(p_ccb, cont_len, p_cont);
    } else {
      sdp_disconnect(p_ccb, SDP_SUCCESS);
    }
    return;
  }
  if (multi) DispSdpFullList(p_ccb->rsp_list, p_ccb->list_len, TRUE);
  SDP_TRACE_WARNING("process_service_attr_rsp");
  tSDP_DISC_DB* p_db = p_ccb->p_db;
  if (p_db->raw_data && p_db->raw_used <= p_db->raw_size &&
      p_ccb->list_len < p_db->raw_size - p_db->raw_used) {
    keep_raw(p_db, p_ccb->rsp_list, p_ccb->list_len);
  }
  SdpReader list{p_ccb->rsp_list, p_ccb->rsp_list + p_ccb->list_len};
  if (!save_attr_seq(p_ccb, list)) {
    sdp_disconnect(p_ccb, SDP_DB_FULL);
    return;
  }
  p_ccb->list_len = 0;
  p_ccb->cur_handle++;
  if (p_ccb->cur_handle >= p_ccb->num_handles) {
    sdp_disconnect(p_ccb, SDP_SUCCESS);
    return;
  }
  snd_attr_req(p_ccb, 0, nullptr);
}

void process_service_search_attr_rsp(tSDP_CONN_CB* p_ccb, SdpReader& r) {
  UINT8 cont_len;
  const UINT8* p_cont;
  bool multi;
  if (!collect(p_ccb, r, &cont_len, &p_cont, &multi)) return;
  if (cont_len) {
    snd_search_attr_req(p_ccb, cont_len, p_cont);
    return;
  }
  if (multi) DispSdpFullList(p_ccb->rsp_list, p_ccb->list_len, TRUE);
  SDP_TRACE_WARNING("process_service_search_attr_rsp");

  SdpReader list{p_ccb->rsp_list, p_ccb->rsp_list + p_ccb->list_len};
  UINT8 first = p_ccb->list_len ? p_ccb->rsp_list[0] : 0;
  UINT8 type;
  UINT32 len;
  bool hdr_ok = sdpu_read_de_header(list, &type, &len);
  if (list.ok && type != DATA_ELE_SEQ_DESC_TYPE) {
    SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", first);
    sdp_disconnect(p_ccb, SDP_DB_FULL);
    return;
  }
  if (!hdr_ok || len != list.left()) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  tSDP_DISC_DB* p_db = p_ccb->p_db;
  if (p_db->raw_data && p_db->raw_used <= p_db->raw_size &&
      p_ccb->list_len <= p_db->raw_size - p_db->raw_used) {
    keep_raw(p_db, p_ccb->rsp_list, p_ccb->list_len);
  }
  while (list.left() > 0) {
    if (!save_attr_seq(p_ccb, list)) {
      sdp_disconnect(p_ccb, SDP_DB_FULL);
      return;
    }
  }
  sdp_disconnect(p_ccb, SDP_SUCCESS);
}

}  // namespace

void sdp_disc_connected(tSDP_CONN_CB* p_ccb) {
  if (p_ccb->is_attr_search) {
    p_ccb->disc_state = SDP_DISC_WAIT_SEARCH_ATTR;
    snd_search_attr_req(p_ccb, 0, nullptr);
  } else {
    p_ccb->num_handles = 0;
    sdp_snd_service_search_req(p_ccb, 0, nullptr);
  }
}

void sdp_disc_server_rsp(tSDP_CONN_CB* p_ccb, BT_HDR* p_msg) {
  DispSdp(p_msg, TRUE, p_ccb->list_len != 0);
  sdpu_stop_timer(p_ccb);
  const UINT8* p = (const UINT8*)(p_msg + 1) + p_msg->offset;
  SdpReader r{p, p + p_msg->len};
  UINT8 pdu_id = r.u8();
  UINT16 trans = r.be16();
  UINT16 param_len = r.be16();
  // Only an answer to our latest request, within its own length, is read.
  if (!r.ok || param_len > r.left() || trans != (UINT16)(p_ccb->transaction_id - 1)) {
    SDP_TRACE_WARNING("SDP - Unexp. PDU: %d in state: %d", pdu_id, p_ccb->disc_state);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    return;
  }
  SdpReader params{r.p, r.p + param_len};
  if (pdu_id == SDP_PDU_SERVICE_SEARCH_RSP && p_ccb->disc_state == SDP_DISC_WAIT_HANDLES) {
    process_service_search_rsp(p_ccb, params);
  } else if (pdu_id == SDP_PDU_SERVICE_ATTR_RSP && p_ccb->disc_state == SDP_DISC_WAIT_ATTR) {
    process_service_attr_rsp(p_ccb, params);
  } else if (pdu_id == SDP_PDU_SERVICE_SEARCH_ATTR_RSP &&
             p_ccb->disc_state == SDP_DISC_WAIT_SEARCH_ATTR) {
    process_service_search_attr_rsp(p_ccb, params);
  } else {
    SDP_TRACE_WARNING("SDP - Unexp. PDU: %d in state: %d", pdu_id, p_ccb->disc_state);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
  }
}
