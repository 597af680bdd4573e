// RDS decoder: alternative-frequency lists (methods A and B, chosen from
// the received pairs), other networks, open data with RadioText Plus,
// transparent data and emergency warnings.
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_rds_int.h"

namespace {

// A count code is 224 plus the number of frequencies, so 225 to 249 announce 1 to 25.
BOOLEAN is_count(UINT8 b) {
  return b >= 225 && b <= 249;
}

// Codes that carry nothing: not used, filler or unassigned.
BOOLEAN is_void(UINT8 b) {
  return b == 0 || (b >= 205 && b <= 223) || b > 250;
}

// FM results are in units of 10 kHz: code 1 gives 8760, or 87.6 MHz. The other two bands are in
// kHz: code 1 gives 153 and code 16 gives 531.
UINT16 af_freq(UINT8 n, UINT8 lfmf, UINT8* p_kind) {
  if (!lfmf) {
    *p_kind = BTA_RDS_AF_KIND_FM;
    return (UINT16)(8750 + 10 * n);
  }
  if (n < 16) {
    *p_kind = BTA_RDS_AF_KIND_LF;
    return (UINT16)(144 + 9 * n);
  }
  *p_kind = BTA_RDS_AF_KIND_MF;
  return (UINT16)(387 + 9 * n);
}

BOOLEAN af_held(const tBTA_RDS_AF_STATE* p, UINT16 f, UINT8 kind) {
  for (UINT8 i = 0; i < p->held; i++)
    if (p->list.freq[i] == f && p->list.kind[i] == kind) return TRUE;
  return FALSE;
}

void af_add(tBTA_RDS_AF_STATE* p, UINT16 f, UINT8 kind, BOOLEAN at_head) {
  // Duplicates are ignored because stations repeat the list all the time, and held must count
  // distinct entries for af_due. A full list ignores new ones, which also leaves room for the
  // shift by one below.
  if (af_held(p, f, kind) || p->held >= BTA_RDS_AF_MAX) return;
  if (at_head) {
    memmove(p->list.freq + 1, p->list.freq, p->held * sizeof(p->list.freq[0]));
    memmove(p->list.kind + 1, p->list.kind, p->held);
    p->list.freq[0] = f;
    p->list.kind[0] = kind;
  } else {
    p->list.freq[p->held] = f;
    p->list.kind[p->held] = kind;
  }
  p->held++;
}

void af_clear_list(tBTA_RDS_AF_STATE* p) {
  // The method belongs to the station, not to one list, so it outlives the clearing.
  UINT8 method = p->list.method;
  memset(&p->list, 0, sizeof(p->list));
  p->list.method = method;
  p->held = 0;
}

// A count of 255 means that the size is not known yet.
void af_new_list(tBTA_RDS_AF_STATE* p, UINT16 count) {
  af_clear_list(p);
  p->ready = 0;
  p->list.num = count;
  p->expected = count;
}

// The first verdict is adopted at once. After that, five opposing verdicts in a row are only
// counted and the sixth switches the method; one agreeing verdict sets the count back to 0.
void apply_verdict(tBTA_RDS_AF_STATE* p, UINT8 verdict) {
  if (verdict == p->list.method || p->list.method == 0) {
    p->list.method = verdict;
    p->chg_cnt = 0;
  } else if (p->chg_cnt <= 4) {
    p->chg_cnt++;
  } else {
    p->list.method = verdict;
    p->chg_cnt = 0;
    APPL_TRACE_DEBUG("new encoding method adopted: Method-%c",
                     verdict == BTA_RDS_METHOD_A ? 'A' : 'B');
  }
}

// Method B repeats the tuned frequency in each pair, method A does not. The verdict comes from
// looking for such a shared code in three pairs in a row: two held in sample and the new one.
void deduce_method(tBTA_RDS_AF_STATE* p, UINT8 u, UINT8 v) {
  // A list of one frequency has no further pairs to compare, so it is taken as method A.
  if (u == 225) {
    p->list.method = BTA_RDS_METHOD_A;
    p->chg_cnt = 0;
    return;
  }
  // With two pairs held, every new pair (a count pair too) gives a verdict;
  // else a list whose cycle is two pairs long would never get a method.
  if (p->sample_len != 4) {
    if (is_count(u)) {
      p->sample[0] = u;
      p->sample[1] = v;
      p->sample_len = 2;
    } else if (p->sample_len == 2) {
      p->sample[2] = u;
      p->sample[3] = v;
      p->sample_len = 4;
    }
    return;
  }
  const UINT8* s = p->sample;
  auto in2 = [](UINT8 x, UINT8 a, UINT8 b) { return x == a || x == b; };
  BOOLEAN b;
  // Such a short list may have just one more pair before it starts over, so only the pair after
  // the count is checked.
  if (s[0] >= 225 && s[0] <= 227) {
    b = in2(s[1], s[2], s[3]);
  } else if (is_count(s[0])) {
    // Held (229, 50) and (50, 60) with new pair (40, 50): 50 is in both later pairs, so this is
    // method B.
    b = in2(s[1], s[2], s[3]) && in2(s[1], u, v);
  } else {
    // Without a count pair in front, c is the code shared by the first two pairs and d the one
    // shared by the last two. (50, 60), (40, 50), (50, 70) give 50 twice. Unrelated pairs give 0
    // twice, hence the test for c != 0.
    UINT8 c = in2(s[0], s[2], s[3]) ? s[0] : in2(s[1], s[2], s[3]) ? s[1] : 0;
    UINT8 d = in2(s[2], u, v) ? s[2] : in2(s[3], u, v) ? s[3] : 0;
    b = c == d && c != 0;
  }
  // The window slides by one pair, so each new pair brings another verdict.
  p->sample[0] = s[2];
  p->sample[1] = s[3];
  p->sample[2] = u;
  p->sample[3] = v;
  apply_verdict(p, b ? BTA_RDS_METHOD_B : BTA_RDS_METHOD_A);
}

void decode_af_b(tBTA_RDS_AF_STATE* p, UINT8 b1, UINT8 b2) {
  if (is_void(b1) || is_void(b2)) return;
  // No list is open, so pairs are ignored until the next count.
  if (p->expected == 0 && !is_count(b1)) return;
  UINT8 kind;
  if (is_count(b1)) {
    // The count covers the tuned frequency and both codes of each pair, while a pair adds one
    // entry: 229 means 5 codes, so two pairs and, with the tuned one, 3 entries.
    UINT16 n = (UINT16)(((b1 - 224) >> 1) + 1);
    // Another size or another tuned frequency means a different list. The tuned frequency then
    // goes in first, at the head.
    if (p->expected != n || p->tuned != b2) af_new_list(p, 255);
    p->list.num = p->expected = n;
    p->tuned = b2;
    UINT16 f = af_freq(b2, 0, &kind);
    af_add(p, f, kind, TRUE);
    return;
  }
  // A pair that is not in rising order adds no entry, so the expected total drops by one;
  // otherwise the list could not fill up.
  if (b1 >= b2) {
    if (p->expected) {
      p->expected--;
      p->list.num = p->expected;
    }
    return;
  }
  UINT8 af;
  if (b1 == p->tuned) {
    af = b2;
  } else if (b2 == p->tuned) {
    af = b1;
  } else {
    if (b2 == 250) p->lfmf = 1;
    return;
  }
  UINT16 f = af_freq(af, p->lfmf, &kind);
  af_add(p, f, kind, af == p->tuned);
  p->lfmf = 0;
}

// Fills in the common fields only. Callers clear the event data and set the part that matches kind
// beforehand.
void report_eon(UINT16 pi_on, UINT8 kind, tBTA_FM_RDS_EVENT_INFO* p_info) {
  p_info->eon.pi_on = pi_on;
  p_info->eon.kind = kind;
  bta_rds_report(BTA_RDS_EON_EVT, p_info);
}

// Reports a list that is complete, or that came round before it was.
BOOLEAN af_due(tBTA_RDS_AF_STATE* p) {
  // The ready flag stops a full list from being reported again until af_new_list clears it.
  if (!((p->held == p->expected && p->held >= 1 && !p->ready) || p->early)) return FALSE;
  p->early = 0;
  p->ready = 1;
  return TRUE;
}

void rtp_add_tag(UINT8 content, UINT8 start, UINT8 len) {
  // Content type 0 marks an unused tag. A known type is updated in place, a new one takes a free
  // entry, and with no entry free the tag is dropped.
  if (content == 0) return;
  tBTA_RDS_RTP& r = bta_rds_cb.rtp;
  for (tBTA_RDS_RTP_TAG& t : r.tag) {
    if (t.content == content) {
      t.start = start;
      t.len = len;
      return;
    }
  }
  for (tBTA_RDS_RTP_TAG& t : r.tag) {
    if (t.content == 0 && t.start == 0 && t.len == 0) {
      t = {content, start, len};
      r.num_tags++;
      return;
    }
  }
}

void read_rtplus(tBTA_RDS_GRP g) {
  tBTA_RDS_RTP& r = bta_rds_cb.rtp;
  UINT8 bl = rds_lsb(g, 1);
  UINT8 toggle = (bl >> 4) & 1;
  // A flipped toggle bit means a new item, so the old tags no longer fit the text. The toggle is
  // stored again because the wipe clears it too.
  if (toggle != r.toggle) {
    memset(&r, 0, sizeof(r));
    r.toggle = toggle;
  }
  r.running = (bl >> 3) & 1;
  // With errors in either block the old tags stay, and the report still passes on the new running
  // flag.
  if (bta_rds_blk_ok(g, 2, 0x20, 0) && bta_rds_blk_ok(g, 3, 0x30, 0)) {
    UINT8 cm = rds_msb(g, 2), cl = rds_lsb(g, 2), dm = rds_msb(g, 3), dl = rds_lsb(g, 3);
    // The fields run across byte borders. With bl & 7 = 0, cm = 0x20 and cl = 0x14 the first tag
    // is type 1, start 0, length 10; dm = 0x21 and dl = 0x8C make the second one type 4, start 12,
    // length 12.
    rtp_add_tag((UINT8)(((bl & 7) << 3) | (cm >> 5)), (UINT8)(((cm & 0x1F) << 1) | (cl >> 7)),
                (UINT8)((cl >> 1) & 0x3F));
    rtp_add_tag((UINT8)(((cl & 1) << 5) | (dm >> 3)), (UINT8)(((dm & 7) << 3) | (dl >> 5)),
                (UINT8)(dl & 0x1F));
  }
  tBTA_FM_RDS_EVENT_INFO info;
  info.rtp = r;
  bta_rds_report(BTA_RDS_RTP_EVT, &info);
}

BOOLEAN is_tmc(UINT16 aid) {
  return aid == 0xCD46 || aid == 0x4B02;
}

}  // namespace

// Handles both codes of a pair: the first may be a count, the band prefix or a frequency, the
// second is used only as a frequency. Also serves the lists of other networks.
void bta_rds_decode_af_a(tBTA_RDS_AF_STATE* p, UINT8 b1, UINT8 b2) {
  UINT8 kind;
  if (b1 == 224) {
    af_clear_list(p);
    p->expected = 0;
  } else if (is_count(b1)) {
    UINT16 n = (UINT16)(b1 - 224);
    if (p->expected == 255 || p->expected == n) {
      UINT16 f = af_freq(b2, 0, &kind);
      // A one-entry list never shows a different count, so a new frequency is the only sign that
      // it changed.
      if (n == 1 && (!p->held || !af_held(p, f, kind))) {
        af_new_list(p, 1);
      } else if (p->expected == 255) {
        // The size is learned late, and the frequencies gathered before the count are kept.
        p->expected = n;
        p->list.num = n;
      } else if (!p->ready) {
        // The same count came round before the list was full. A whole cycle has passed, so af_due
        // is told to report what is held.
        p->early = 1;
        p->list.num = p->held;
      }
    } else {
      af_new_list(p, n);
    }
  } else if (b1 == 250) {
    // The prefix makes the second code an LF or MF frequency; the flag is cleared once that code
    // is used.
    p->lfmf = 1;
  } else if (b1 >= 1 && b1 <= 204) {
    // A frequency that follows a reported list opens a fresh one, whose size comes from the next
    // count.
    if (p->ready) af_new_list(p, 255);
    UINT16 f = af_freq(b1, p->lfmf, &kind);
    af_add(p, f, kind, FALSE);
  }
  // Only frequency codes count as a second byte.
  if (b2 < 1 || b2 > 204) return;
  UINT16 f = af_freq(b2, p->lfmf, &kind);
  af_add(p, f, kind, b2 == p->tuned);
  p->lfmf = 0;
}

void bta_rds_read_af(tBTA_RDS_GRP g) {
  if (!bta_rds_blk_ok(g, 2, 0x20, 0)) return;
  tBTA_RDS_AF_STATE* p = &bta_rds_cb.af;
  UINT8 b1 = rds_msb(g, 2), b2 = rds_lsb(g, 2);
  // Runs first so that the current pair can already settle the method. Until a method is known,
  // pairs serve only as samples.
  deduce_method(p, b1, b2);
  if (p->list.method == BTA_RDS_METHOD_A)
    bta_rds_decode_af_a(p, b1, b2);
  else if (p->list.method == BTA_RDS_METHOD_B)
    decode_af_b(p, b1, b2);
  if (af_due(p)) {
    tBTA_FM_RDS_EVENT_INFO info;
    info.af = p->list;
    bta_rds_report(BTA_RDS_AF_EVT, &info);
  }
}

void bta_rds_read_eon(tBTA_RDS_GRP g) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  if (!bta_rds_blk_ok(g, 2, 0x20, 0) || !bta_rds_blk_ok(g, 3, 0x30, 0)) return;
  // Without the subscription nothing about other networks is tracked, not even their PI.
  if (!(cb.mask & BTA_RDS_EON_BIT)) return;
  UINT8 v = rds_lsb(g, 1) & 0x0F;
  UINT16 pi_on = rds_word(g, 3);
  UINT8 cm = rds_msb(g, 2), cl = rds_lsb(g, 2);
  tBTA_FM_RDS_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  if (v <= 3) {
    // The name is reported after each pair, so the parts not yet received must show as blanks.
    if (pi_on != cb.pi_on_14a) memset(cb.ps_on, ' ', 8);
    cb.ps_on[2 * v] = (char)cm;
    cb.ps_on[2 * v + 1] = (char)cl;
    info.eon.u.p_ps = cb.ps_on;
    report_eon(pi_on, BTA_RDS_EON_PS, &info);
  } else if (v == 4) {
    // The list belongs to one network. Other networks' lists are read as method A, without
    // deducing it.
    if (pi_on != cb.pi_on_14a) bta_rds_af_reset(&cb.af_on);
    bta_rds_decode_af_a(&cb.af_on, cm, cl);
    if (af_due(&cb.af_on)) {
      info.eon.u.af = cb.af_on.list;
      report_eon(pi_on, BTA_RDS_EON_AF, &info);
    }
  } else if (v <= 8) {
    // These are in units of 100 kHz: code 100 gives 975, or 97.5 MHz.
    info.eon.u.mapped.tuning = (UINT16)(875 + cm);
    info.eon.u.mapped.mapped = (UINT16)(875 + cl);
    report_eon(pi_on, BTA_RDS_EON_MAPPED, &info);
  } else if (v == 12) {
    info.eon.u.link = {(UINT8)(cm >> 7), (UINT8)((cm >> 6) & 1), (UINT8)((cm >> 5) & 1),
                       (UINT8)(cm & 0x0F), cl};
    report_eon(pi_on, BTA_RDS_EON_LINK, &info);
  } else if (v == 13) {
    info.eon.u.p_pty_name = bta_rds_pty_name((UINT8)(cm >> 3));
    report_eon(pi_on, BTA_RDS_EON_PTY, &info);
    // This variant yields two reports, so the PTY name is cleared before the TA value goes in.
    memset(&info, 0, sizeof(info));
    info.eon.u.ta = cl & 1;
    report_eon(pi_on, BTA_RDS_EON_TA, &info);
  } else if (v == 14) {
    info.eon.u.pin = {(UINT8)(cm >> 3), (UINT8)(((cm & 7) << 2) | (cl >> 6)), (UINT8)(cl & 0x3F)};
    report_eon(pi_on, BTA_RDS_EON_PIN, &info);
  }
  cb.pi_on_14a = pi_on;
}

void bta_rds_read_eon_ta(tBTA_RDS_GRP g) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  if (!bta_rds_blk_ok(g, 3, 0x30, 0)) return;
  UINT16 pi_on = rds_word(g, 3);
  if (pi_on != cb.pi_on_14b) {
    cb.pi_on_14b = pi_on;
    cb.tp_ta_on = 0xFF;
    cb.tp_ta_on_cnt = 0;
  }
  UINT8 bl = rds_lsb(g, 1);
  // Same layout as the own TP/TA value, with TP in bit 0 and TA in bit 4: 0x18 in bl gives 0x11.
  UINT8 v = (UINT8)(((bl >> 4) & 1) | (((bl >> 3) & 1) << 4));
  if (!(cb.mask & BTA_RDS_EON_BIT)) return;
  if (v != cb.tp_ta_on) {
    cb.tp_ta_on = v;
    cb.tp_ta_on_cnt = 1;
    return;
  }
  // Same rule as the common filter: reported on the third equal reception, then silent until it
  // changes. A different network starts the count anew.
  if (cb.tp_ta_on_cnt == 0 || ++cb.tp_ta_on_cnt <= 2) return;
  cb.tp_ta_on_cnt = 0;
  tBTA_FM_RDS_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.eon.u.tp_ta = v;
  report_eon(pi_on, BTA_RDS_EON_TPTA, &info);
}

void bta_rds_read_oda_aid(tBTA_RDS_GRP g) {
  if (!bta_rds_blk_ok(g, 3, 0x30, 0) || !bta_rds_blk_ok(g, 2, 0x20, 2)) return;
  UINT8 app = rds_lsb(g, 1) & 0x1F;
  // Turns the five-bit field into the code that get_group_type yields: 22 is group 11, version A,
  // and gives 0xBA. A field of 0 names no group and gives 0, so its entry still counts as free.
  UINT8 code = app ? (UINT8)((((app >> 1) & 0x0F) << 4) | ((app & 1) ? 0x0B : 0x0A)) : 0;
  UINT16 aid = rds_word(g, 3);
  tBTA_RDS_ODA_ENTRY* e = nullptr;
  for (tBTA_RDS_ODA_ENTRY& x : bta_rds_cb.oda) {
    // Entries fill from the front and never become free before a reset, so an existing entry for
    // this code is met before a free one.
    if (x.gtc == code || x.gtc == 0) {
      e = &x;
      break;
    }
  }
  if (!e || aid == 0) {
    // AID 0 withdraws the application: the entry keeps its group type but no longer counts as
    // registered.
    if (e) *e = {aid, code};
    APPL_TRACE_DEBUG("Max ODA number reached or AID for group [%02x] is %d", code, aid);
    return;
  }
  *e = {aid, code};
  // RadioText Plus is only registered here; its tags come later in the assigned group.
  if (aid == 0x4BD7) return;
  tBTA_FM_RDS_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.oda.aid = aid;
  info.oda.gtc = 0x3A;
  info.oda.blk_c = rds_word(g, 2);
  bta_rds_report(is_tmc(aid) ? BTA_RDS_TMC_EVT : BTA_RDS_ODA_EVT, &info);
}

BOOLEAN bta_rds_read_oda(tBTA_RDS_GRP g, UINT8 gtc) {
  UINT16 aid = 0;
  for (const tBTA_RDS_ODA_ENTRY& x : bta_rds_cb.oda)
    if (x.gtc == gtc && x.aid) {
      aid = x.aid;
      break;
    }
  if (!aid) return FALSE;
  // If the client did not ask for RadioText Plus, its groups are passed on undecoded as open data.
  if (aid == 0x4BD7 && (bta_rds_cb.mask & BTA_RDS_RTP_BIT)) {
    read_rtplus(g);
    return TRUE;
  }
  tBTA_FM_RDS_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.oda.aid = aid;
  info.oda.gtc = gtc;
  info.oda.addr = rds_lsb(g, 1) & 0x1F;
  // The third block of a version-B group repeats PI and holds no application data.
  info.oda.blk_c = (gtc & 0x0F) == 0x0B ? 0 : rds_word(g, 2);
  info.oda.blk_d = rds_word(g, 3);
  bta_rds_report(is_tmc(aid) ? BTA_RDS_TMC_EVT : BTA_RDS_ODA_EVT, &info);
  return TRUE;
}

void bta_rds_read_tdc(tBTA_RDS_GRP g, UINT8 gtc) {
  if (!bta_rds_blk_ok(g, 3, 0x30, 0)) return;
  if (!bta_rds_blk_ok(g, 2, 0x40, 2) && !bta_rds_blk_ok(g, 2, 0x20, 2)) return;
  tBTA_FM_RDS_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.tdc.chan = rds_lsb(g, 1) & 0x1F;
  // Version A carries four data bytes. In version B the third block repeats PI, so only the two
  // bytes of block D remain.
  if (gtc == 0x5A) {
    info.tdc.len = 4;
    info.tdc.data[0] = rds_msb(g, 2);
    info.tdc.data[1] = rds_lsb(g, 2);
    info.tdc.data[2] = rds_msb(g, 3);
    info.tdc.data[3] = rds_lsb(g, 3);
  } else {
    info.tdc.len = 2;
    info.tdc.data[0] = rds_msb(g, 3);
    info.tdc.data[1] = rds_lsb(g, 3);
  }
  bta_rds_report(BTA_RDS_TDC_EVT, &info);
}

// Passes the address and both words on as received; their meaning is left to the client.
void bta_rds_read_ews(tBTA_RDS_GRP g) {
  tBTA_FM_RDS_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  info.ews.addr = rds_lsb(g, 1) & 0x1F;
  info.ews.blk_c = rds_word(g, 2);
  info.ews.blk_d = rds_word(g, 3);
  bta_rds_report(BTA_RDS_EWS_EVT, &info);
}
