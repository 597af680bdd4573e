// SDP server: ServiceSearch, ServiceAttribute and ServiceSearchAttribute
// requests answered from the local database, with continuation.
#include <string.h>

#include "sdp_int.h"
#include "trace_gates.h"

namespace {

// Answers one client request at a time, with the state for split answers kept in the connection
// block between PDUs. sdp_server_handle_client_req checks the header and passes a bounded reader
// to one of three handlers. Both attribute handlers follow the same path: prepare_attr_rsp
// restores or resets the resume state, walk_ranges fills the scratch buffer, and send_attr_rsp
// frames the bytes and decides whether more follow. A continuation request repeats the full
// parameters, so they are parsed again before the saved position is applied.
enum WalkResult { kWalkDone, kWalkStopped, kWalkError };

// Lives for one request only; whatever must survive until the next PDU belongs in ccb.
struct Request {
  tSDP_CONN_CB* ccb;
  UINT16 trans;
  SdpReader r;  // the request's parameters
};

// Reads the continuation state. Returns false after answering an error;
// *is_cont tells a continuation from a new request.
bool read_continuation(Request& q, bool* is_cont) {
  UINT8 len = q.r.u8();
  if (!q.r.ok) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_REQ_SYNTAX, nullptr);
    return false;
  }
  *is_cont = len != 0;
  if (len == 0) return true;
  // The continuation state is the offset this side sent last, so the peer must echo it exactly. If
  // 9 was sent, a request carrying 8 is refused with SDP_INVALID_CONT_STATE.
  UINT16 value = len == SDP_CONTINUATION_LEN ? q.r.be16() : 0;
  if (len != SDP_CONTINUATION_LEN || !q.r.ok || value != q.ccb->cont_offset) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_CONT_STATE, nullptr);
    return false;
  }
  return true;
}

UINT8* pdu_start(BT_HDR* p_buf) {
  return (UINT8*)(p_buf + 1) + p_buf->offset;
}

void process_service_search(Request& q) {
  tSDP_UUID_SEQ uid_seq;
  const UINT8* p = sdpu_extract_uid_seq(q.r.p, (UINT16)q.r.left(), &uid_seq);
  // An empty but well-formed sequence gives a non-null pointer, so the count needs its own test.
  if (!p || uid_seq.num_uids == 0) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_REQ_SYNTAX, nullptr);
    return;
  }
  q.r.p = p;
  UINT16 max_replies = q.r.be16();
  if (!q.r.ok) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_REQ_SYNTAX, nullptr);
    return;
  }
  // Also bounds the handles array below.
  if (max_replies > SDP_MAX_RECORDS_PER_SEARCH) max_replies = SDP_MAX_RECORDS_PER_SEARCH;

  UINT32 handles[SDP_MAX_RECORDS_PER_SEARCH];
  UINT16 num = 0;
  // The whole search is repeated for a continuation, so num is the total in every page and
  // cont_offset is an index into this array.
  for (tSDP_RECORD* rec = sdp_db_service_search(nullptr, &uid_seq); rec && num < max_replies;
       rec = sdp_db_service_search(rec, &uid_seq)) {
    handles[num++] = rec->record_handle;
  }

  bool is_cont;
  if (!read_continuation(q, &is_cont)) return;
  tSDP_CONN_CB* ccb = q.ccb;
  if (!is_cont) ccb->cont_offset = 0;
  if (ccb->cont_offset > num) {  // the database changed under the peer
    sdpu_build_n_send_error(ccb, q.trans, SDP_INVALID_CONT_STATE, nullptr);
    return;
  }

  UINT16 rem = (UINT16)(num - ccb->cont_offset);
  // The 12 bytes are the 5-byte PDU header, two 2-byte counts and a 3-byte continuation field.
  // With an MTU of 48, 9 handles fit: 20 matches go out as 9, 9 and 2, with continuation values 9
  // and 18.
  UINT16 per_pdu = (UINT16)((ccb->rem_mtu_size - 12) / 4);
  if (per_pdu == 0) per_pdu = 1;
  UINT16 cur = rem;
  UINT16 first = ccb->cont_offset;
  bool more = rem > per_pdu;
  if (more) {
    cur = per_pdu;
    // Advanced only when more pages follow; the copy loop uses first, which still holds the old
    // offset.
    ccb->cont_offset = (UINT16)(ccb->cont_offset + per_pdu);
  }

  BT_HDR* p_buf = sdpu_get_pdu_buf();
  if (!p_buf) {
    SDP_TRACE_ERROR("SDP - no buf for search rsp");
    return;
  }
  UINT8* out = pdu_start(p_buf);
  *out++ = SDP_PDU_SERVICE_SEARCH_RSP;
  out = sdp_put_be16(out, q.trans);
  // The parameter length covers both counts, the handles and the continuation field of 3 bytes, or
  // 1 when it is empty.
  out = sdp_put_be16(out, (UINT16)(4 + cur * 4 + (more ? 3 : 1)));
  out = sdp_put_be16(out, num);
  out = sdp_put_be16(out, cur);
  for (UINT16 i = 0; i < cur; i++) out = sdp_put_be32(out, handles[first + i]);
  if (more) {
    *out++ = SDP_CONTINUATION_LEN;
    out = sdp_put_be16(out, ccb->cont_offset);
  } else {
    *out++ = 0;
  }
  sdpu_send_pdu(ccb, p_buf, out);
}

// Appends the record's attributes in the ranges to the scratch buffer, from
// the saved resume point, until the list limit.
WalkResult walk_ranges(tSDP_CONN_CB* ccb, UINT16 trans, tSDP_RECORD* rec, tSDP_ATTR_SEQ* seq,
                       UINT8** pp_rsp, UINT16 max_list_len) {
  UINT8* p_rsp = *pp_rsp;
  WalkResult res = kWalkDone;
  // Starts at the saved range, which is 0 for a new request or a new record. The caller has
  // already moved that range's start to the attribute to resume at.
  UINT16 xx = ccb->next_attr_index;
  for (; xx < seq->num_attr; xx++) {
    tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(rec, seq->attr_entry[xx].start, seq->attr_entry[xx].end);
    while (a) {
      // Room is measured from the start of the scratch buffer, so reserved header bytes and
      // earlier records count against the limit too.
      INT32 room = (INT32)max_list_len - (INT32)(p_rsp - ccb->rsp_list);
      if (room <= 0) {
        res = kWalkStopped;
        break;
      }
      UINT16 entry_len = sdpu_get_attrib_entry_len(a);
      // A non-zero offset means this attribute was cut by the previous PDU. Its remainder goes
      // first, and if that does not fit either, the offset is kept for another round.
      if (ccb->attr_offset) {
        p_rsp = sdpu_build_partial_attrib_entry(p_rsp, a, (UINT16)room, &ccb->attr_offset);
        if (ccb->attr_offset != entry_len) {
          res = kWalkStopped;
          break;
        }
        ccb->attr_offset = 0;
      } else if (entry_len > room) {
        // Only entries of up to 255 bytes are split. A longer one that does not fit in the
        // remaining room ends the request with an error.
        if (entry_len > 255) {
          SDP_TRACE_ERROR("SDP attr too big: max_list_len=%d,attr_len=%d", max_list_len,
                          entry_len);
          sdpu_build_n_send_error(ccb, trans, SDP_NO_RESOURCES, nullptr);
          return kWalkError;
        }
        p_rsp = sdpu_build_partial_attrib_entry(p_rsp, a, (UINT16)room, &ccb->attr_offset);
        res = kWalkStopped;
        break;
      } else {
        p_rsp = sdpu_build_attrib_entry(p_rsp, a);
      }
      // A single-ID range is finished after one hit, and ID 0xFFFF must stop here because adding 1
      // would wrap the start to 0.
      if (seq->attr_entry[xx].start == seq->attr_entry[xx].end || a->id == 0xFFFF) break;
      seq->attr_entry[xx].start = (UINT16)(a->id + 1);
      a = sdp_db_find_attr_in_rec(rec, seq->attr_entry[xx].start, seq->attr_entry[xx].end);
    }
    if (res == kWalkStopped) {
      ccb->next_attr_index = xx;
      // Saves the ID of the attribute that was cut or did not start, so the next PDU finds it
      // again. The pointer is non-null here, as stopping happens only inside the inner loop.
      ccb->next_attr_start_id = a->id;
      break;
    }
  }
  if (res == kWalkDone) ccb->next_attr_index = 0;
  *pp_rsp = p_rsp;
  return res;
}

// Limit, scratch buffer and continuation set-up shared by both attribute
// requests. Returns false when the request was answered or dropped.
bool prepare_attr_rsp(Request& q, UINT16 max_count, tSDP_ATTR_SEQ* seq, bool* is_cont,
                      UINT16* p_max_list_len, UINT8** pp_rsp) {
  tSDP_CONN_CB* ccb = q.ccb;
  if (!read_continuation(q, is_cont)) return false;
  // Leaves 10 bytes for framing: 5 of PDU header, 2 of byte count and 3 of continuation. With an
  // MTU of 48, a peer asking for 1000 bytes gets at most 38 per PDU.
  UINT16 max_list_len = max_count < ccb->rem_mtu_size - 9 ? max_count : (UINT16)(ccb->rem_mtu_size - 10);
  if (!*is_cont) {
    // The 3 reserved header bytes are written whatever the limit.
    UINT16 want = max_list_len < 8 ? 8 : max_list_len;
    // The buffer is kept across requests and replaced only when too small; sdpu_release_ccb frees
    // it with the connection.
    if (!ccb->rsp_list || ccb->rsp_list_size < want) {
      if (ccb->rsp_list) GKI_freebuf(ccb->rsp_list);
      ccb->rsp_list = (UINT8*)GKI_getbuf(want);
      ccb->rsp_list_size = ccb->rsp_list ? want : 0;
      if (!ccb->rsp_list) {
        SDP_TRACE_ERROR("SDP - no scratch buf for search rsp");
        return false;
      }
    }
    ccb->cont_offset = 0;
    ccb->prev_sdp_rec = nullptr;
    ccb->next_attr_index = 0;
    ccb->attr_offset = 0;
    ccb->last_attr_seq_desc_sent = FALSE;
    ccb->next_attr_start_id = seq->attr_entry[0].start;
    *pp_rsp = ccb->rsp_list + 3;
  } else {
    // A continuation needs the buffer left by a first request; without one there is nothing to
    // resume.
    if (!ccb->rsp_list) {
      sdpu_build_n_send_error(ccb, q.trans, SDP_NO_RESOURCES, nullptr);
      return false;
    }
    if (ccb->next_attr_index >= seq->num_attr) ccb->next_attr_index = 0;
    // Skips what earlier PDUs already sent. This changes seq, which is why the callers save a copy
    // of it before the call.
    seq->attr_entry[ccb->next_attr_index].start = ccb->next_attr_start_id;
    *pp_rsp = ccb->rsp_list;
  }
  // Never more than the buffer holds, even if the peer's numbers changed.
  if (max_list_len > ccb->rsp_list_size) max_list_len = ccb->rsp_list_size;
  *p_max_list_len = max_list_len;
  return true;
}

// Sends the scratch buffer's bytes as one attribute response PDU.
void send_attr_rsp(Request& q, UINT8 pdu_id, bool is_cont, UINT32 seq_len, UINT8* p_rsp) {
  tSDP_CONN_CB* ccb = q.ccb;
  UINT8* p_start = ccb->rsp_list;
  // Only the first PDU carries the outer sequence header, and list_len, set here, stays the total
  // for the later ones. For 100 bytes of content the header takes 2 bytes, sending starts at byte
  // 1 and list_len is 102; for 300 the header takes 3 and list_len is 303.
  if (!is_cont) {
    ccb->list_len = (UINT16)(seq_len + 3);
    if (seq_len <= 252) {
      ccb->rsp_list[1] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;
      ccb->rsp_list[2] = (UINT8)seq_len;
      ccb->list_len--;
      p_start++;
    } else {
      ccb->rsp_list[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD;
      sdp_put_be16(&ccb->rsp_list[1], (UINT16)seq_len);
    }
  }
  UINT16 bytes = (UINT16)(p_rsp - p_start);
  BT_HDR* p_buf = sdpu_get_pdu_buf();
  if (!p_buf) {
    SDP_TRACE_ERROR("SDP - no buf for search rsp");
    return;
  }
  // cont_offset counts bytes sent, outer header included, so it can be compared with list_len
  // directly.
  ccb->cont_offset = (UINT16)(ccb->cont_offset + bytes);
  bool more = ccb->cont_offset < ccb->list_len;
  UINT8* out = pdu_start(p_buf);
  *out++ = pdu_id;
  out = sdp_put_be16(out, q.trans);
  out = sdp_put_be16(out, (UINT16)(2 + bytes + (more ? 3 : 1)));
  out = sdp_put_be16(out, bytes);
  memcpy(out, p_start, bytes);
  out += bytes;
  if (more) {
    *out++ = SDP_CONTINUATION_LEN;
    out = sdp_put_be16(out, ccb->cont_offset);
  } else {
    *out++ = 0;
  }
  // The last argument affects only the trace of the PDU, not what is sent.
  sdpu_send_pdu(ccb, p_buf, out, is_cont || more);
}

bool read_attr_list(Request& q, tSDP_ATTR_SEQ* seq) {
  const UINT8* p = sdpu_extract_attr_seq(q.r.p, (UINT16)q.r.left(), seq);
  if (!p || seq->num_attr == 0) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_REQ_SYNTAX, nullptr);
    return false;
  }
  q.r.p = p;
  return true;
}

void process_service_attr_req(Request& q) {
  UINT32 handle = q.r.be32();
  // A request too short to hold a handle gets the same error as an unknown handle.
  tSDP_RECORD* rec = q.r.ok ? sdp_db_find_record(handle) : nullptr;
  if (!rec) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_SERV_REC_HDL, nullptr);
    return;
  }
  UINT16 max_count = q.r.be16();
  tSDP_ATTR_SEQ seq;
  if (!q.r.ok) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_REQ_SYNTAX, nullptr);
    return;
  }
  if (!read_attr_list(q, &seq)) return;
  // walk_ranges moves the range starts forward as it goes, so the total length must be taken from
  // this untouched copy.
  tSDP_ATTR_SEQ seq_sav = seq;
  bool is_cont;
  UINT16 max_list_len;
  UINT8* p_rsp;
  if (!prepare_attr_rsp(q, max_count, &seq, &is_cont, &max_list_len, &p_rsp)) return;
  if (walk_ranges(q.ccb, q.trans, rec, &seq, &p_rsp, max_list_len) == kWalkError) return;
  send_attr_rsp(q, SDP_PDU_SERVICE_ATTR_RSP, is_cont, sdpu_get_attrib_seq_len(rec, &seq_sav),
                p_rsp);
}

void process_service_search_attr_req(Request& q) {
  tSDP_UUID_SEQ uid_seq;
  const UINT8* p = sdpu_extract_uid_seq(q.r.p, (UINT16)q.r.left(), &uid_seq);
  if (!p || uid_seq.num_uids == 0) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_REQ_SYNTAX, nullptr);
    return;
  }
  q.r.p = p;
  UINT16 max_count = q.r.be16();
  tSDP_ATTR_SEQ seq;
  if (!q.r.ok) {
    sdpu_build_n_send_error(q.ccb, q.trans, SDP_INVALID_REQ_SYNTAX, nullptr);
    return;
  }
  if (!read_attr_list(q, &seq)) return;
  tSDP_ATTR_SEQ seq_sav = seq;
  bool is_cont;
  UINT16 max_list_len;
  UINT8* p_rsp;
  if (!prepare_attr_rsp(q, max_count, &seq, &is_cont, &max_list_len, &p_rsp)) return;

  tSDP_CONN_CB* ccb = q.ccb;
  // Resumes after the last record that was sent completely, so a record cut in the middle is found
  // again first. With a null prev_sdp_rec the search starts at the beginning.
  for (tSDP_RECORD* rec = sdp_db_service_search(ccb->prev_sdp_rec, &uid_seq); rec;
       rec = sdp_db_service_search(rec, &uid_seq)) {
    UINT8* p_seq_start = p_rsp;
    if (!ccb->last_attr_seq_desc_sent) {
      // No room for the record's header: it opens the next PDU instead.
      if ((INT32)max_list_len - (INT32)(p_rsp - ccb->rsp_list) < 3) break;
      // Space for the record's own sequence header, filled in below once the length is known.
      p_rsp += 3;
    }
    WalkResult res = walk_ranges(ccb, q.trans, rec, &seq, &p_rsp, max_list_len);
    if (res == kWalkError) return;
    bool stopped = res == kWalkStopped;
    // When a record continues from the previous PDU its header has already gone out, so neither
    // space nor a header is written again.
    if (!ccb->last_attr_seq_desc_sent) {
      UINT32 seq_len = sdpu_get_attrib_seq_len(rec, &seq_sav);
      if (seq_len) {
        p_seq_start[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD;
        // The length is that of the whole record, even if only part of it fits in this PDU.
        sdp_put_be16(&p_seq_start[1], (UINT16)seq_len);
        if (stopped) {
          ccb->last_attr_seq_desc_sent = TRUE;
          break;
        }
      } else {
        // A record without a requested attribute leaves no trace; sdpu_get_list_len skips it in
        // the total in the same way.
        p_rsp -= 3;
        if (stopped) break;
      }
    } else if (stopped) {
      break;
    }
    // The record is complete: restore the ranges the walk consumed and aim the resume state at the
    // start of the next record.
    seq = seq_sav;
    ccb->last_attr_seq_desc_sent = FALSE;
    ccb->prev_sdp_rec = rec;
    ccb->next_attr_index = 0;
    ccb->next_attr_start_id = seq_sav.attr_entry[0].start;
  }
  send_attr_rsp(q, SDP_PDU_SERVICE_SEARCH_ATTR_RSP, is_cont, sdpu_get_list_len(&uid_seq, &seq_sav),
                p_rsp);
}

}  // namespace

// Only borrows p_msg, which sdp_data_ind frees afterwards. Restarting the timer for each request
// means that only a silent peer times out.
void sdp_server_handle_client_req(tSDP_CONN_CB* p_ccb, BT_HDR* p_msg) {
  const UINT8* p = (const UINT8*)(p_msg + 1) + p_msg->offset;
  DispSdp(p_msg, TRUE, FALSE);
  sdpu_start_timer(p_ccb);

  SdpReader r{p, p + p_msg->len};
  UINT8 pdu_id = r.u8();
  UINT16 trans = r.be16();
  UINT16 param_len = r.be16();
  // The declared length may be smaller than what arrived, but not larger.
  if (!r.ok || param_len > r.left()) {
    sdpu_build_n_send_error(p_ccb, trans, SDP_INVALID_PDU_SIZE, nullptr);
    return;
  }
  // The handlers' reader ends at the declared length, so trailing bytes are never taken for
  // parameters.
  Request q{p_ccb, trans, SdpReader{r.p, r.p + param_len}};
  switch (pdu_id) {
    case SDP_PDU_SERVICE_SEARCH_REQ: process_service_search(q); break;
    case SDP_PDU_SERVICE_ATTR_REQ: process_service_attr_req(q); break;
    case SDP_PDU_SERVICE_SEARCH_ATTR_REQ: process_service_search_attr_req(q); break;
    default:
      SDP_TRACE_WARNING("SDP - server got unknown PDU: 0x%x", pdu_id);
      sdpu_build_n_send_error(p_ccb, trans, SDP_INVALID_REQ_SYNTAX, nullptr);
      break;
  }
}
