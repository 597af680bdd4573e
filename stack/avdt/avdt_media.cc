// Media path of a stream: media packets with the 12-byte media header,
// adaptation-layer fragments in multiplexing mode, flow control with one
// write confirmation per packet or frame, received packets and reports.
#include <string.h>

#include "avdt_int.h"

namespace {

constexpr UINT16 AVDT_MEDIA_HDR_SIZE = 12;
// One octet of TSID, fragment bit and length code, followed by a 16-bit length.
constexpr UINT16 AVDT_AL_HDR_SIZE = 3;
constexpr UINT8 AVDT_MEDIA_OCTET1 = 0x80;  // version 2
constexpr UINT16 AVDT_FRAG_MAX_BUF = 4112;
// Upper bound on the buffers queued in one round of avdt_scb_queue_frags; the rest of a long frame
// waits for a later round.
constexpr int AVDT_MAX_FRAG_COUNT = 15;

// Advances the caller's pointer past the bytes written, so calls can be chained to lay out a
// header.
void PutBe16(UINT8*& p, UINT16 v) {
  *p++ = (UINT8)(v >> 8);
  *p++ = (UINT8)v;
}
void PutBe32(UINT8*& p, UINT32 v) {
  *p++ = (UINT8)(v >> 24);
  *p++ = (UINT8)(v >> 16);
  *p++ = (UINT8)(v >> 8);
  *p++ = (UINT8)v;
}
UINT16 Be16(const UINT8* p) {
  return (UINT16)(p[0] << 8 | p[1]);
}
UINT32 Be32(const UINT8* p) {
  return (UINT32)p[0] << 24 | (UINT32)p[1] << 16 | (UINT32)p[2] << 8 | p[3];
}

// Writes exactly 12 bytes: two octets, the sequence number, the time stamp and the SSRC. The
// sequence number advances once per header, so a fragmented frame uses up one number, not one per
// fragment.
void WriteMediaHeader(tAVDT_SCB* p_scb, UINT8* p, UINT8 m_pt, UINT32 time_stamp) {
  *p++ = AVDT_MEDIA_OCTET1;
  *p++ = m_pt;
  PutBe16(p, p_scb->media_seq);
  PutBe32(p, time_stamp);
  PutBe32(p, avdt_scb_gen_ssrc(p_scb));
  p_scb->media_seq++;
}

// Reports the outcome of one write to the application; err 0 means sent. The peer address is null
// when the stream has no channel block.
void WriteCfm(tAVDT_SCB* p_scb, UINT8 err) {
  tAVDT_CTRL msg;
  memset(&msg, 0, sizeof(msg));
  msg.err_code = err;
  if (p_scb->cs.p_ctrl_cback)
    p_scb->cs.p_ctrl_cback(avdt_scb_to_hdl(p_scb), p_scb->p_ccb ? p_scb->p_ccb->peer_addr : nullptr,
                           AVDT_WRITE_CFM_EVT, &msg);
}

void FreeQ(BUFFER_Q* q) {
  while (void* p = GKI_dequeue(q)) GKI_freebuf(p);
}

// Yields 0 when the stream has no channel block or no media channel, which callers take as nothing
// to flush or count.
UINT16 MediaLcid(tAVDT_SCB* p_scb) {
  if (!p_scb->p_ccb) return 0;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
  if (!p_tbl) return 0;
  return avdt_cb.ad.rt_tbl[avdt_ccb_to_idx(p_scb->p_ccb)][p_tbl->tcid].lcid;
}

void hdl_write_req_no_frag(tAVDT_SCB* p_scb, tAVDT_MEDIA_WRITE* w) {
  // One packet at most is stored per stream. A packet still waiting here was held up by congestion
  // and gives way to the newer one.
  if (p_scb->p_pkt) {
    GKI_freebuf(p_scb->p_pkt);
    AVDT_TRACE_ERROR("Dropped media packet; congested");
  }
  BT_HDR* p_buf = w->p_buf;
  if (p_buf->offset < AVDT_MEDIA_HDR_SIZE) {
    // No room for the header: dropped as a write outside STREAM would be.
    GKI_freebuf(p_buf);
    // The old packet was freed above, so the pointer must be cleared before the callback runs;
    // otherwise it would be left dangling.
    p_scb->p_pkt = nullptr;
    WriteCfm(p_scb, AVDT_ERR_BAD_STATE);
    return;
  }
  // The header goes into the reserved space in front of the payload, without copying. For example,
  // offset 26 and length 600 become offset 14 and length 612.
  p_buf->offset = (UINT16)(p_buf->offset - AVDT_MEDIA_HDR_SIZE);
  p_buf->len = (UINT16)(p_buf->len + AVDT_MEDIA_HDR_SIZE);
  WriteMediaHeader(p_scb, (UINT8*)(p_buf + 1) + p_buf->offset, w->m_pt, w->time_stamp);
  p_scb->p_pkt = p_buf;
}

// Takes over a frame already cut into fragments and puts the headers in front of each. The first
// buffer needs 15 free bytes ahead of its data and the others 3.
void hdl_write_req_frag(tAVDT_SCB* p_scb, tAVDT_MEDIA_WRITE* w) {
  if (!GKI_queue_is_empty(&p_scb->frag_q)) {
    FreeQ(&p_scb->frag_q);
    AVDT_TRACE_ERROR("*** Dropped media packet; congested");
  }
  // While sending, frag_off counts the frame bytes not yet cut into fragments and p_next_frag
  // points at them. The receive path uses the same frag_off as a write position in the reassembly
  // buffer.
  p_scb->frag_off = w->data_len;
  p_scb->p_next_frag = w->p_data;
  bool first = true;
  for (BT_HDR* f = (BT_HDR*)GKI_getfirst(&w->frag_q); f; f = (BT_HDR*)GKI_getnext(f)) {
    if (first) {
      // The first fragment: AL header without the fragment bit, total
      // length, then the media header.
      f->offset = (UINT16)(f->offset - AVDT_AL_HDR_SIZE - AVDT_MEDIA_HDR_SIZE);
      f->len = (UINT16)(f->len + AVDT_AL_HDR_SIZE + AVDT_MEDIA_HDR_SIZE);
      UINT8* p = (UINT8*)(f + 1) + f->offset;
      *p++ = (UINT8)(p_scb->curr_cfg.mux_tsid_media << 3 | 0x01);
      // layer_specific holds the frame bytes left, this fragment included. A frame of 1500 bytes
      // cut into 646, 658 and 196 gives length fields of 1512 (the media header counts here), 854
      // and 196.
      PutBe16(p, (UINT16)(f->layer_specific + AVDT_MEDIA_HDR_SIZE));
      WriteMediaHeader(p_scb, p, w->m_pt, w->time_stamp);
      first = false;
    } else {
      f->offset = (UINT16)(f->offset - AVDT_AL_HDR_SIZE);
      f->len = (UINT16)(f->len + AVDT_AL_HDR_SIZE);
      UINT8* p = (UINT8*)(f + 1) + f->offset;
      *p++ = (UINT8)(p_scb->curr_cfg.mux_tsid_media << 3 | 0x05);
      PutBe16(p, f->layer_specific);
    }
  }
  p_scb->frag_q = w->frag_q;
  // The queue was copied by value, so the writer's copy is emptied to leave the fragments with a
  // single owner.
  GKI_init_q(&w->frag_q);
}

// Parses a media header at p of a unit n bytes long: header length and
// padding, or false when they do not fit.
bool MediaHeader(const UINT8* p, UINT32 n, UINT32* p_hdr, UINT32* p_pad) {
  if (n < AVDT_MEDIA_HDR_SIZE) return false;
  // The low four bits count 4-byte contributing sources. With first octet 0x92 this gives 12 + 8 =
  // 20; the extension bit then needs 4 more bytes, and an extension length of 1 moves the payload
  // to 28.
  UINT32 h = AVDT_MEDIA_HDR_SIZE + 4u * (p[0] & 0x0F);
  if (p[0] & 0x10) {
    if (n < h + 4) return false;
    h += 4 + 4u * Be16(p + h + 2);
  }
  // The last byte of a padded packet gives the padding length. Reading it is in range because n is
  // at least 12 here.
  const UINT32 pad = (p[0] & 0x20) ? p[n - 1] : 0;
  if (n < h || h + pad > n) return false;
  *p_hdr = h;
  *p_pad = pad;
  return true;
}

// Delivers an unfragmented packet in one of two ways: in its own buffer to the data callback, or
// copied into the application's media buffer. p_buf is consumed either way.
void hdl_pkt_no_frag(tAVDT_SCB* p_scb, BT_HDR* p_buf) {
  const UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  UINT32 h, pad;
  if (!MediaHeader(p, p_buf->len, &h, &pad)) {
    AVDT_TRACE_ERROR("Got bad media packet");
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 seq = Be16(p + 2);
  const UINT32 ts = Be32(p + 4);
  const UINT8 m_pt = p[1];
  const UINT32 payload = p_buf->len - h - pad;
  if (p_scb->cs.p_data_cback) {
    // The buffer is narrowed to the payload and handed over, so this branch must not free it. The
    // sequence number travels in layer_specific, and m_pt still has the marker in its top bit.
    p_buf->offset = (UINT16)(p_buf->offset + h);
    p_buf->len = (UINT16)payload;
    p_buf->layer_specific = seq;
    p_scb->cs.p_data_cback(avdt_scb_to_hdl(p_scb), p_buf, ts, m_pt);
    return;
  }
  // The payload must be smaller than the media buffer, not equal to it; a larger one is dropped
  // without a callback.
  if (p_scb->cs.p_media_cback && p_scb->p_media_buf && payload < p_scb->media_buf_len) {
    memcpy(p_scb->p_media_buf, p + h, payload);
    p_scb->cs.p_media_cback(avdt_scb_to_hdl(p_scb), p_scb->p_media_buf, payload, ts, seq,
                            m_pt & 0x7F, m_pt >> 7);
  }
  GKI_freebuf(p_buf);
}

// Walks the adaptation-layer units of one L2CAP packet and reassembles media in p_media_buf.
// frag_org_len and frag_off carry the state from one packet to the next. The exits from the loop
// are breaks, so the buffer is freed once at the end.
void hdl_pkt_frag(tAVDT_SCB* p_scb, BT_HDR* p_buf) {
  const UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  const UINT8* p_end = p + p_buf->len;
  bool bad = false;
  while (p_end - p >= 4) {
    UINT8 tsid = p[0] >> 3;
    const bool frag = (p[0] & 0x04) != 0;
    const UINT8 code = p[0] & 3;
    p++;
    // A zero in the five-bit TSID field means that the TSID takes the whole next octet.
    if (tsid == 0) tsid = *p++;
    UINT32 al_len;
    // The length code selects the form: 0 runs to the end of the packet, 1 is a 16-bit length, 2
    // is one octet, and 3 is one octet plus 256, so code 3 with octet 10 means 266.
    if (code == 0) {
      al_len = (UINT32)(p_end - p);
    } else if (code == 1) {
      if (p_end - p < 2) {
        bad = true;
        break;
      }
      al_len = Be16(p);
      p += 2;
    } else {
      if (p_end - p < 1) {
        bad = true;
        break;
      }
      al_len = *p++ + (code == 3 ? 256u : 0u);
    }
    const UINT32 left = (UINT32)(p_end - p);
    // For media, al_len covers what remains of the whole media packet, which may go on in later
    // L2CAP packets; here is the part present in this one.
    const UINT32 here = al_len < left ? al_len : left;

    if (tsid == p_scb->curr_cfg.mux_tsid_media) {
      if (!p_scb->p_media_buf || !p_scb->cs.p_media_cback) {
        AVDT_TRACE_ERROR("NULL p_media_buf or p_media_cback");
        bad = true;
        break;
      }
      if (!frag) {
        // A unit without the fragment bit starts a new media packet and discards a half-built one.
        // The zero also makes continuations fail the checks below if this start is refused.
        p_scb->frag_off = 0;
        p_scb->frag_org_len = al_len;
        if (al_len < AVDT_MEDIA_HDR_SIZE) {
          AVDT_TRACE_ERROR("bad al_len: %d(<12)", (int)al_len);
          bad = true;
          break;
        }
        if (al_len > p_scb->media_buf_len || here != left) {
          AVDT_TRACE_ERROR("bad al_len: %d(>%d)", (int)al_len, (int)p_scb->media_buf_len);
          bad = true;
          break;
        }
      } else {
        // A continuation must announce exactly what is missing. After 658 of 1512 bytes the next
        // length has to be 854; another value means that a fragment was lost or is out of step.
        if (al_len != p_scb->frag_org_len - p_scb->frag_off) {
          AVDT_TRACE_ERROR("al_len:%d != (frag_org_len:%d - frag_off:%d) %d", (int)al_len,
                           (int)p_scb->frag_org_len, (int)p_scb->frag_off,
                           (int)(p_scb->frag_org_len - p_scb->frag_off));
          bad = true;
          break;
        }
        // Nothing is under assembly, so a continuation has no start to attach to.
        if (p_scb->frag_off == 0) {
          AVDT_TRACE_ERROR("frag_off=0");
          bad = true;
          break;
        }
      }
      // Guards the copy below: the whole packet must be smaller than the buffer, must still lack
      // bytes, and this part must fit at its position.
      if (p_scb->frag_org_len >= p_scb->media_buf_len || p_scb->frag_org_len <= p_scb->frag_off ||
          p_scb->frag_off + here > p_scb->media_buf_len) {
        AVDT_TRACE_ERROR("common sanity frag_off:%d frag_org_len:%d media_buf_len:%d",
                         (int)p_scb->frag_off, (int)p_scb->frag_org_len, (int)p_scb->media_buf_len);
        bad = true;
        break;
      }
      memcpy(p_scb->p_media_buf + p_scb->frag_off, p, here);
      p_scb->frag_off += here;
      p += here;
      if (p_scb->frag_off == p_scb->frag_org_len) {
        const UINT8* m = p_scb->p_media_buf;
        UINT32 h, pad;
        // Reset before the header is checked, so a bad packet leaves no state behind and the next
        // unit has to be a start.
        p_scb->frag_off = 0;
        if (!MediaHeader(m, p_scb->frag_org_len, &h, &pad)) {
          AVDT_TRACE_ERROR("length check frag_off:%d p_media_buf:%p p_payload:%d",
                           (int)p_scb->frag_org_len, (const void*)m, 0);
          break;
        }
        const UINT32 payload = p_scb->frag_org_len - h - pad;
        if (payload == 0) {
          AVDT_TRACE_ERROR("length check2 frag_off:%d p_media_buf:%p p_payload:%d",
                           (int)p_scb->frag_org_len, (const void*)m, (int)h);
          break;
        }
        p_scb->cs.p_media_cback(avdt_scb_to_hdl(p_scb), (UINT8*)m + h, payload, Be32(m + 4),
                                Be16(m + 2), m[1] & 0x7F, m[1] >> 7);
      }
    } else if (tsid == p_scb->curr_cfg.mux_tsid_report &&
               (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT)) {
      // The returned pointer tells how far the report was read, and the walk resumes there.
      const UINT8* next = avdt_scb_hdl_report(p_scb, (UINT8*)p, (UINT16)here);
      p = next ? next : p + here;
    } else {
      AVDT_TRACE_WARNING("bad tsid: %d, mux_tsid_media:%d", tsid, p_scb->curr_cfg.mux_tsid_media);
      break;
    }
  }
  if (bad && p < p_end) AVDT_TRACE_WARNING("*** Got bad media packet");
  if (!bad && p < p_end && p_end - p < 4)
    AVDT_TRACE_DEBUG("p_end: 0x%x - p:0x%x < 4", (unsigned)(p_end - p), 0u);
  GKI_freebuf(p_buf);
}

}  // namespace

// An empty fragment queue in the request is what marks a write as a single packet.
void avdt_scb_hdl_write_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (GKI_queue_is_empty(&p_data->apiwrite.frag_q))
    hdl_write_req_no_frag(p_scb, &p_data->apiwrite);
  else
    hdl_write_req_frag(p_scb, &p_data->apiwrite);
}

void avdt_scb_free_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_data->apiwrite.p_buf) GKI_freebuf(p_data->apiwrite.p_buf);
  FreeQ(&p_data->apiwrite.frag_q);
  AVDT_TRACE_ERROR("Dropped media packet");
  WriteCfm(p_scb, AVDT_ERR_BAD_STATE);
}

// Discards what is waiting for this stream, in L2CAP and here. The branches exclude each other, so
// one call gives at most one confirmation.
void avdt_scb_clr_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  const UINT16 lcid = MediaLcid(p_scb);
  if (lcid) L2CA_FlushChannel(lcid, 0xFFFF);
  if (p_scb->p_pkt) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
    AVDT_TRACE_DEBUG("Dropped stored media packet");
    WriteCfm(p_scb, AVDT_ERR_BAD_STATE);
  } else if (!GKI_queue_is_empty(&p_scb->frag_q)) {
    AVDT_TRACE_DEBUG("Dropped fragments queue");
    FreeQ(&p_scb->frag_q);
    p_scb->frag_off = 0;
    WriteCfm(p_scb, AVDT_ERR_BAD_STATE);
  }
}

// Sends what is stored while L2CAP accepts it. A single packet is confirmed at once, a fragmented
// frame when its last fragment has gone.
void avdt_scb_chk_snd_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (p_scb->cong) return;
  if (p_scb->p_pkt) {
    BT_HDR* p_pkt = p_scb->p_pkt;
    // Cleared before sending and confirming, so a write made from inside the callback finds the
    // slot empty instead of a packet already handed over.
    p_scb->p_pkt = nullptr;
    // Sent, and L2CAP now holds back: nothing more until it says so.
    if (avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p_pkt) == L2CAP_DW_CONGESTED)
      p_scb->cong = TRUE;
    WriteCfm(p_scb, 0);
    return;
  }
  int sent = 0;
  UINT8 res = L2CAP_DW_SUCCESS;
  while (!GKI_queue_is_empty(&p_scb->frag_q)) {
    BT_HDR* f = (BT_HDR*)GKI_dequeue(&p_scb->frag_q);
    AVDT_TRACE_DEBUG("Send fragment len=%d", f->len);
    res = avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, f);
    sent++;
    if (res == L2CAP_DW_CONGESTED) {
      p_scb->cong = TRUE;
      AVDT_TRACE_DEBUG("avdt/l2c congested!!");
      break;
    }
  }
  AVDT_TRACE_DEBUG("res=%d left=%d", res, (int)p_scb->frag_off);
  // More of the frame is cut when L2CAP still accepts data or the queue has run empty. If
  // congestion stopped the loop with fragments left, those go first on a later call.
  if (p_scb->frag_off &&
      (res == L2CAP_DW_SUCCESS || sent == 0 || GKI_queue_is_empty(&p_scb->frag_q))) {
    avdt_scb_queue_frags(p_scb, &p_scb->p_next_frag, &p_scb->frag_off, &p_scb->frag_q);
    if (!GKI_queue_is_empty(&p_scb->frag_q)) {
      // New fragments are queued but not sent here; the event with the current congestion flag
      // goes to the stream machine.
      tAVDT_SCB_EVT evt;
      evt.llcong = p_scb->cong;
      avdt_scb_event(p_scb, AVDT_SCB_TC_CONG_EVT, &evt);
    }
  } else if (p_scb->frag_off == 0 && sent && GKI_queue_is_empty(&p_scb->frag_q)) {
    WriteCfm(p_scb, 0);
  }
}

void avdt_scb_hdl_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  BT_HDR* p_buf = p_data->p_pkt;
  // A multiplexed channel sorts media from reports by TSID. Otherwise the channel type in
  // layer_specific decides, and the report branch frees the buffer itself because
  // avdt_scb_hdl_report does not.
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) {
    hdl_pkt_frag(p_scb, p_buf);
  } else if (p_buf->layer_specific == AVDT_CHAN_REPORT) {
    avdt_scb_hdl_report(p_scb, (UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
  } else {
    hdl_pkt_no_frag(p_scb, p_buf);
  }
}

// Cuts data into buffers that fit the peer's MTU and advances *pp_data and *p_data_len past what
// was queued. It may stop early, and what is left in *p_data_len is for a later call.
void avdt_scb_queue_frags(tAVDT_SCB* p_scb, UINT8** pp_data, UINT32* p_data_len, BUFFER_Q* pq) {
  int count;
  UINT16 offset;
  tAVDT_TC_TBL* p_tbl =
      p_scb->p_ccb ? avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb) : nullptr;
  const UINT16 peer_mtu = p_tbl ? p_tbl->peer_mtu : L2CAP_DEFAULT_MTU;
  UINT32 size = (UINT32)peer_mtu + BT_HDR_SIZE;
  if (size > AVDT_FRAG_MAX_BUF) size = AVDT_FRAG_MAX_BUF;
  // A frame not yet started: what L2CAP still holds counts against the
  // fifteen buffers of one round.
  const bool new_frame = p_scb->frag_off == 0;
  if (new_frame) {
    const UINT16 lcid = MediaLcid(p_scb);
    // With 0 as its argument the call is used to learn how many buffers are held. If 4 are held,
    // 11 new ones may be queued.
    const UINT16 held = lcid ? L2CA_FlushChannel(lcid, 0) : 0;
    if (held >= AVDT_MAX_FRAG_COUNT) return;
    count = AVDT_MAX_FRAG_COUNT - held;
    // Leaves room for the media header and the adaptation-layer header, 15 bytes together; later
    // fragments need 3, hence 12 less.
    offset = 26;
  } else {
    count = AVDT_MAX_FRAG_COUNT;
    offset = 14;
  }
  while (count-- > 0 && *p_data_len) {
    BT_HDR* f = (BT_HDR*)GKI_getbuf((UINT16)size);
    if (!f) {
      AVDT_TRACE_ERROR("avdt_scb_queue_frags len=%d(out of GKI buffers)", (int)*p_data_len);
      break;
    }
    f->offset = offset;
    // With an MTU of 672 the first fragment of a frame takes 646 bytes and the following ones 658,
    // so that the packet with its headers stays within the MTU.
    const UINT32 room = size - BT_HDR_SIZE - offset;
    const UINT32 n = *p_data_len < room ? *p_data_len : room;
    f->len = (UINT16)n;
    f->layer_specific = (UINT16)*p_data_len;  // frame bytes still unsent before it
    memcpy((UINT8*)(f + 1) + offset, *pp_data, n);
    *pp_data += n;
    *p_data_len -= n;
    // Fragments of a new frame get their headers later, in hdl_write_req_frag; those of a running
    // frame go straight to the send queue and need them now.
    if (!new_frame) {
      f->offset = (UINT16)(f->offset - AVDT_AL_HDR_SIZE);
      f->len = (UINT16)(f->len + AVDT_AL_HDR_SIZE);
      UINT8* p = (UINT8*)(f + 1) + f->offset;
      *p++ = (UINT8)(p_scb->curr_cfg.mux_tsid_media << 3 | 0x05);
      PutBe16(p, f->layer_specific);
    }
    GKI_enqueue(pq, f);
    offset = 14;
  }
}

// ---- Reports ----

UINT8* avdt_scb_hdl_report(tAVDT_SCB* p_scb, UINT8* p, UINT16 len) {
  UINT8* p_end = p + len;
  if (!p_scb->cs.p_report_cback) return p_end;
  if (len < 8) {
    AVDT_TRACE_WARNING("Bad Report pkt - too short: %d", len);
    return p_end;
  }
  const UINT8 pt = p[1];
  tAVDT_REPORT_DATA report;
  memset(&report, 0, sizeof(report));
  // Skips two octets, the 16-bit length and the SSRC, the 8 bytes checked above.
  const UINT8* q = p + 8;
  switch (pt) {
    case AVDT_RTCP_PT_SR:
      if (p_end - q < 20) return p_end;
      report.sr.ntp_sec = Be32(q);
      report.sr.ntp_frac = Be32(q + 4);
      report.sr.rtp_time = Be32(q + 8);
      report.sr.pkt_count = Be32(q + 12);
      report.sr.octet_count = Be32(q + 16);
      q += 20;
      break;
    case AVDT_RTCP_PT_RR:
      if (p_end - q < 20) return p_end;
      // The fields follow the SSRC directly, in the layout that avdt_scb_bld_report writes.
      report.rr.frag_lost = q[0];
      report.rr.packet_lost = (UINT32)q[1] << 16 | (UINT32)q[2] << 8 | q[3];
      report.rr.seq_rcvd = Be32(q + 4);
      report.rr.jitter = Be32(q + 8);
      report.rr.lsr = Be32(q + 12);
      report.rr.dlsr = Be32(q + 16);
      q += 20;
      break;
    case AVDT_RTCP_PT_SDES: {
      if (p_end - q < 2) return p_end;
      const UINT8 sc = q[0], n = q[1];
      if (p_end - q - 2 < n) return p_end;
      if (sc != AVDT_RTCP_SDES_CNAME) {
        AVDT_TRACE_ERROR(" - SDES SSRC=0x%08x sc=%d %d len=%d %s", Be32(p + 4), sc, n, len, "");
        // An item other than the CNAME is skipped by its own length and not reported.
        return (UINT8*)q + 2 + n;
      }
      // Points into the received packet, which is freed after this function returns, so the
      // callback must copy the name to keep it.
      report.p_cname = q + 2;
      q += 2 + n;
      break;
    }
    default:
      AVDT_TRACE_ERROR("Bad Report pkt - packet type: %d", pt);
      return p_end;
  }
  p_scb->cs.p_report_cback(avdt_scb_to_hdl(p_scb), pt, &report);
  return (UINT8*)q;
}

// Builds a report in a buffer that the caller then owns, or returns null when buf_len is below 40
// or no buffer is free.
BT_HDR* avdt_scb_bld_report(tAVDT_SCB* p_scb, UINT8 type, tAVDT_REPORT_DATA* p_data,
                            UINT16 buf_len) {
  // A report is at most 2 + 8 + 20 bytes (a CNAME of 28 is the longest);
  // it must fit the peer's MTU.
  constexpr UINT16 kReportRoom = 2 + 8 + 2 + 28;
  if (buf_len < kReportRoom) return nullptr;
  BT_HDR* p_buf = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + 15 + kReportRoom));
  if (!p_buf) return nullptr;
  p_buf->offset = 15;
  UINT8* start = (UINT8*)(p_buf + 1) + p_buf->offset;
  const bool mux = (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) != 0;
  // Multiplexing puts two octets in front, filled in at the end when the packet length is known.
  UINT8* p = start + (mux ? 2 : 0);
  UINT8* pkt = p;
  *p++ = type == AVDT_RTCP_PT_SR ? 0x80 : 0x81;
  *p++ = type;
  UINT8* p_len = p;
  p += 2;
  PutBe32(p, avdt_scb_gen_ssrc(p_scb));
  switch (type) {
    case AVDT_RTCP_PT_SR:
      PutBe32(p, p_data->sr.ntp_sec);
      PutBe32(p, p_data->sr.ntp_frac);
      PutBe32(p, p_data->sr.rtp_time);
      PutBe32(p, p_data->sr.pkt_count);
      PutBe32(p, p_data->sr.octet_count);
      break;
    case AVDT_RTCP_PT_RR:
      *p++ = p_data->rr.frag_lost;
      if (p_data->rr.packet_lost > 0xFFFFFF)
        AVDT_TRACE_WARNING("packet_lost: %d", (int)p_data->rr.packet_lost);
      // The field on air is 24 bits wide, so 0x1000005 goes out as 5. The caller's record is
      // changed as well.
      p_data->rr.packet_lost &= 0xFFFFFF;
      *p++ = (UINT8)(p_data->rr.packet_lost >> 16);
      *p++ = (UINT8)(p_data->rr.packet_lost >> 8);
      *p++ = (UINT8)p_data->rr.packet_lost;
      PutBe32(p, p_data->rr.seq_rcvd);
      PutBe32(p, p_data->rr.jitter);
      PutBe32(p, p_data->rr.lsr);
      PutBe32(p, p_data->rr.dlsr);
      break;
    default: {
      *p++ = AVDT_RTCP_SDES_CNAME;
      // At most 28 bytes of the name are sent, which is what kReportRoom allows for.
      UINT8 n = (UINT8)strnlen((const char*)p_data->cname, 28);
      *p++ = n;
      memcpy(p, p_data->cname, n);
      p += n;
    }
  }
  const UINT16 pkt_len = (UINT16)(p - pkt);
  // The length field: the packet's byte length minus one.
  p_len[0] = (UINT8)((pkt_len - 1) >> 8);
  p_len[1] = (UINT8)(pkt_len - 1);
  if (mux) {
    // Length code 2 means a one-octet length and 3 the same plus 256, matching what hdl_pkt_frag
    // reads.
    start[0] = (UINT8)(p_scb->curr_cfg.mux_tsid_report << 3 | (pkt_len > 255 ? 3 : 2));
    start[1] = (UINT8)pkt_len;
  }
  p_buf->len = (UINT16)(p - start);
  return p_buf;
}
