// RDS decoder: group assembly from block tuples, repetition filtering and
// the programme services (PI, PTY, TP/TA, DI/MS, PS, RT, PTYN, CT, PIN, SLC).
#include <string.h>

#include <mutex>

#include "bt_trace.h"
#include "bta_fm_rds_int.h"

// The one decoder state, serving a single client at a time; app_id 0 means that nobody is
// registered. Init, register and reset wipe it as a whole, so a field that must not start at zero
// gets its start value in set_reset_values.
tBTA_RDS_CB bta_rds_cb;

namespace {

// Decoding runs on the application task, resets on the stack task; the
// client may call back into the decoder from its callback.
std::recursive_mutex rds_lock;

// Indexed by PTY code, then by column: 0 for RDS names, 1 for RBDS names. Names are padded to
// eight characters and the ninth byte is the terminating zero, so an entry can be handed out as a
// C string.
const char ptystr[32][2][9] = {
    {"None    ", "None    "}, {"News    ", "News    "}, {"Affairs ", "Inform  "},
    {"Info    ", "Sports  "}, {"Sport   ", "Talk    "}, {"Educate ", "Rock    "},
    {"Drama   ", "Cls_rock"}, {"Culture ", "Adlt_Hit"}, {"Science ", "Soft_Rck"},
    {"Varied  ", "Top_40  "}, {"Pop_M   ", "Country "}, {"Rock_M  ", "Oldies  "},
    {"Easy_M  ", "Soft    "}, {"Light_M ", "Nostalga"}, {"Classics", "Jazz    "},
    {"Other_M ", "classicl"}, {"Weather ", "R_&_B   "}, {"Finance ", "Soft_R&B"},
    {"Children", "Language"}, {"Social  ", "Rel_musc"}, {"Religion", "REL_TALK"},
    {"Phone_In", "Persnlty"}, {"Travel  ", "Public  "}, {"Leisure ", "College "},
    {"Jazz    ", "        "}, {"Country ", "        "}, {"National", "        "},
    {"Oldies  ", "        "}, {"Folk_M  ", "        "}, {"Document", "Weather "},
    {"TEST    ", "Test    "}, {"Alarm_! ", "ALERT_! "},
};

// Events 1 to 15 use bits 0 to 14. Event 16 has no bit, so 17 to 19 close the gap and use bits 15
// to 17: event 17 gives 1u << 15.
UINT32 mask_bit(UINT8 event) {
  if (event >= 1 && event <= 15) return 1u << (event - 1);
  if (event >= 17 && event <= 19) return 1u << (event - 2);
  return 0;  // always delivered
}

// The high nibble of a tuple's first byte is the block id. Id 0 is block A, which opens a group,
// so the searches below use this test to find where a group starts.
BOOLEAN is_a_tuple(const UINT8* t) {
  return (t[0] & 0xF0) == 0x00;
}

// Reports value after its third reception in a row, once per change.
template <typename T>
void filter(T* stored, UINT8* cnt, T value, UINT8 event, tBTA_FM_RDS_EVENT_INFO* p_data) {
  // With 5 stored, receiving 7, 7, 7 sets the count to 1, then 2, then 3, and the third one
  // reports. A different value in between starts the count again at 1.
  if (value != *stored) {
    *stored = value;
    *cnt = 1;
    return;
  }
  // A zero count means the stored value was already reported, or is still the start value, so
  // further repeats stay silent until the value changes.
  if (*cnt == 0) return;
  if (++*cnt > 2) {
    bta_rds_report(event, p_data);
    *cnt = 0;
  }
}

// A code-table switch in segment 0; true when the block is to be skipped.
BOOLEAN code_table_skip(UINT8 a, UINT8 b) {
  // Only three exact byte pairs select a table; -1 stands for ordinary text.
  int v = -1;
  if (a == 0x0F && b == 0x0F)
    v = 0;
  else if (a == 0x0E && b == 0x0E)
    v = 1;
  else if (a == 0x1B && b == 0x6E)
    v = 2;
  if (v < 0) return FALSE;
  bta_rds_cb.code_tbl = (UINT8)v;
  tBTA_FM_RDS_EVENT_INFO info;
  info.p_code_tbl = &bta_rds_cb.code_tbl;
  bta_rds_report(BTA_RDS_CODE_TBL_EVT, &info);
  // The client gets a pointer to code_tbl, so the value is read again after the callback. If it is
  // 3 by then, the pair is treated as text; otherwise the caller drops it.
  return bta_rds_cb.code_tbl != 3;
}

// Returns the group number in the high nibble and the version as A or B in the low one: a high
// byte of 0x28 in block B gives 0x2B. A valid result is therefore never 0, which stands for a
// block B with errors.
UINT8 get_group_type(tBTA_RDS_GRP g) {
  if (!bta_rds_blk_ok(g, 1, 0x10, 0)) return 0;
  UINT8 b = rds_msb(g, 1);
  return (UINT8)((b & 0xF0) | ((b & 0x08) ? 0x0B : 0x0A));
}

void read_pi(tBTA_RDS_GRP g, UINT8 gtc) {
  UINT16 pi = 0;
  if (bta_rds_blk_ok(g, 0, 0x00, 0)) {
    pi = rds_word(g, 0);
  } else if ((gtc & 0x0F) == 0x0A) {
    // A version-A group has no second copy of PI, so the stored value and its count are left as
    // they are.
    return;
  }
  // A version-B group repeats PI in its third block, which the chip marks
  // as block C'.
  if ((gtc & 0x0F) == 0x0B && pi == 0 &&
      (bta_rds_blk_ok(g, 2, 0x40, 0) || bta_rds_blk_ok(g, 2, 0x20, 0)) && rds_word(g, 2))
    pi = rds_word(g, 2);
  tBTA_FM_RDS_EVENT_INFO info;
  info.pi = pi;
  filter(&bta_rds_cb.pi, &bta_rds_cb.pi_cnt, pi, BTA_RDS_PI_EVT, &info);
}

// The five PTY bits straddle both bytes of block B. With 0x01 and 0x40 the result is (1 << 3) | 2
// = 10, which is "Pop_M" in RDS mode and "Country" in RBDS mode.
void read_pty(tBTA_RDS_GRP g) {
  if (!bta_rds_blk_ok(g, 1, 0x10, 0)) return;
  UINT8 pty = (UINT8)(((rds_msb(g, 1) & 3) << 3) | (rds_lsb(g, 1) >> 5));
  tBTA_FM_RDS_EVENT_INFO info;
  info.pty.pty = pty;
  info.pty.p_name = bta_rds_pty_name(pty);
  filter(&bta_rds_cb.pty, &bta_rds_cb.pty_cnt, pty, BTA_RDS_TPY_EVT, &info);
}

// TP is kept in bit 0 and TA in bit 4, so both set gives 0x11. TP is in every group but TA only in
// 0A, 0B and 15B; other groups reuse the stored TA bit, or they would seem to switch TA off and
// restart the count.
void read_tp_ta(tBTA_RDS_GRP g, UINT8 gtc) {
  if (!bta_rds_blk_ok(g, 1, 0x10, 0)) return;
  UINT8 tp = (rds_msb(g, 1) >> 2) & 1;
  UINT8 v;
  if (gtc == 0x0A || gtc == 0x0B || gtc == 0xFB)
    v = (UINT8)(tp | (rds_lsb(g, 1) & 0x10));
  else
    v = bta_rds_cb.tp_ta == 0xFF ? tp : (UINT8)(tp | (bta_rds_cb.tp_ta & 0xF0));
  tBTA_FM_RDS_EVENT_INFO info;
  info.tp_ta = v;
  filter(&bta_rds_cb.tp_ta, &bta_rds_cb.tpta_cnt, v, BTA_RDS_TP_EVT, &info);
}

// Relies on decode_group, which gets here only if get_group_type found block B free of errors. DI
// arrives one bit per group and has its own counting; MS goes through the common filter.
void read_di_ms(tBTA_RDS_GRP g) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  UINT8 lsb = rds_lsb(g, 1);
  // Segment address 0 carries the highest DI bit: address 0 maps to bit 3 and address 3 to bit 0.
  UINT8 pos = (UINT8)(3 - (lsb & 3));
  UINT8 bit = (UINT8)(1 << pos);
  UINT8 d = (lsb >> 2) & 1;
  if (cb.di_mask == 0x0F && ((cb.di >> pos) & 1) == d) {
    if (cb.di_cnt) cb.di_cnt++;
  } else {
    UINT8 nv = (UINT8)((cb.di & ~bit) | (d << pos));
    if (cb.di_mask & bit) {
      cb.di_mask = bit;
      cb.di = 0;
    } else {
      cb.di_mask |= bit;
    }
    if (cb.di != nv) {
      cb.di = nv;
      cb.di_cnt = 1;
    } else if (cb.di_mask == 0x0F && cb.di_cnt) {
      cb.di_cnt++;
    }
  }
  // The count goes beyond 1 only while all four bits are held, so a partly received DI is never
  // reported. It counts matching groups, not full rounds of four.
  if (cb.di_cnt > 2) {
    tBTA_FM_RDS_EVENT_INFO info;
    info.di = cb.di;
    bta_rds_report(BTA_RDS_DI_EVT, &info);
    cb.di_cnt = 0;
  }
  // The value is 1 or 2 and so never equals the 0 left by a reset; the first reception always
  // starts a count.
  UINT8 ms = (lsb & 0x08) ? 2 : 1;
  tBTA_FM_RDS_EVENT_INFO info;
  info.ms = ms;
  filter(&cb.ms, &cb.ms_cnt, ms, BTA_RDS_MS_EVT, &info);
}

// Collects the name in four pairs and reports it once, when the last missing pair arrives. Segment
// 2, for example, fills ps[4] and ps[5] and sets mask bits 0x30.
void read_ps(tBTA_RDS_GRP g, UINT8 gtc) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  if (!bta_rds_blk_ok(g, 3, 0x30, 1)) return;
  UINT8 c = rds_lsb(g, 1) & 3;
  char c1 = (char)rds_msb(g, 3), c2 = (char)rds_lsb(g, 3);
  if (c == 0 && code_table_skip((UINT8)c1, (UINT8)c2)) return;
  // When the name is complete, a pair that matches it changes nothing. A differing pair, or a
  // switch between 0A and 0B, discards the whole name, so that a new name is not reported mixed
  // with pairs of the old one.
  if (cb.ps_mask == 0xFF || gtc != cb.ps_gtc) {
    if (cb.ps[2 * c] == c1 && cb.ps[2 * c + 1] == c2 && gtc == cb.ps_gtc) return;
    memset(cb.ps, 0, sizeof(cb.ps));
    cb.ps_gtc = gtc;
    cb.ps_mask = 0;
  }
  cb.ps[2 * c] = c1;
  cb.ps[2 * c + 1] = c2;
  cb.ps_mask |= (UINT8)(3 << (2 * c));
  if (cb.ps_mask == 0xFF) {
    tBTA_FM_RDS_EVENT_INFO info;
    info.p_ps = cb.ps;
    bta_rds_report(BTA_RDS_PS_EVT, &info);
  }
}

// Accepts a text pair no worse than what is held; a repeated identical pair
// raises its confidence.
BOOLEAN cmp_blk_quality(UINT8 pos, UINT8 cls, char c1, char c2) {
  // There is one quality class per character pair; a lower class is better and 0xFF means nothing
  // is held.
  UINT8& q = bta_rds_cb.rt_q[pos / 2];
  if (q != 0xFF && q < cls) return FALSE;
  UINT8 nq = cls;
  // A class 1 pair received twice with the same text is held as class 0, and from then on only a
  // class 0 pair can replace it.
  if (cls == q && cls != 0 && bta_rds_cb.rt[pos] == c1 && bta_rds_cb.rt[pos + 1] == c2)
    nq = (UINT8)(cls - 1);
  q = nq;
  return TRUE;
}

// Stores a text pair; true when it held a carriage return.
BOOLEAN store_rt(UINT8 pos, char c1, char c2) {
  BOOLEAN cr = FALSE;
  if (c1 == 0x0D) c1 = 0, cr = TRUE;
  if (c2 == 0x0D) c2 = 0, cr = TRUE;
  bta_rds_cb.rt[pos] = c1;
  bta_rds_cb.rt[pos + 1] = c2;
  return cr;
}

// Sets bits s to 15, so 14 gives 0xC000. The test for 16 matters because read_rt passes s + 1 with
// s up to 15.
UINT32 bits_from(UINT8 s) {
  return s >= 16 ? 0 : (0xFFFFu << s) & 0xFFFFu;
}

// In rt_mask the low 16 bits stand for the pairs from block C and the high 16 for those from block
// D. A 2A group carries four characters, up to 64 in all; a 2B group carries two, up to 32, and
// sets both bits of its segment.
void read_rt(tBTA_RDS_GRP g, UINT8 gtc) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  UINT8 lsb = rds_lsb(g, 1);
  UINT8 ab = (lsb >> 4) & 1;
  // A flip of the text A/B flag announces a new message. The qualities must be cleared along with
  // the text, or well received old pairs would block worse received new ones.
  if (ab != cb.rt_ab) {
    cb.rt_ab = ab;
    cb.rt_mask = 0;
    memset(cb.rt, ' ', 64);
    cb.rt[64] = 0;
    memset(cb.rt_q, 0xFF, sizeof(cb.rt_q));
  }
  UINT8 s = lsb & 0x0F;
  BOOLEAN any = FALSE;
  if (gtc == 0x2A) {
    if (bta_rds_blk_ok(g, 2, 0x20, 1)) {
      char c1 = (char)rds_msb(g, 2), c2 = (char)rds_lsb(g, 2);
      // Byte 6 is the status byte of the third tuple; byte 9 below is that of the fourth. Bits 2
      // and 3 hold the quality class.
      UINT8 cls = (g[6] >> 2) & 3;
      UINT8 pos = (UINT8)(4 * s);
      if (!(s == 0 && code_table_skip((UINT8)c1, (UINT8)c2)) && cmp_blk_quality(pos, cls, c1, c2)) {
        any = TRUE;
        cb.rt_mask |= 1u << s;
        // Nothing follows a carriage return, so all pairs from this segment on count as received;
        // otherwise a short text would never be complete.
        if (store_rt(pos, c1, c2)) cb.rt_mask |= bits_from(s) | (bits_from(s) << 16);
      }
    }
    if (bta_rds_blk_ok(g, 3, 0x30, 1)) {
      char c1 = (char)rds_msb(g, 3), c2 = (char)rds_lsb(g, 3);
      UINT8 cls = (g[9] >> 2) & 3;
      UINT8 pos = (UINT8)(4 * s + 2);
      if (cmp_blk_quality(pos, cls, c1, c2)) {
        any = TRUE;
        cb.rt_mask |= 1u << (16 + s);
        // The block C pair of this segment lies before the carriage return and is still needed, so
        // the low half is filled only from s + 1. With s = 3 this sets 0xFFF0 in the low half and
        // 0xFFF8 in the high half.
        if (store_rt(pos, c1, c2)) cb.rt_mask |= bits_from((UINT8)(s + 1)) | (bits_from(s) << 16);
      }
    }
  } else if (bta_rds_blk_ok(g, 3, 0x30, 1)) {
    char c1 = (char)rds_msb(g, 3), c2 = (char)rds_lsb(g, 3);
    UINT8 cls = (g[9] >> 2) & 3;
    UINT8 pos = (UINT8)(2 * s);
    if (!(s == 0 && code_table_skip((UINT8)c1, (UINT8)c2)) && cmp_blk_quality(pos, cls, c1, c2)) {
      any = TRUE;
      cb.rt_mask |= (1u << s) | (1u << (16 + s));
      if (store_rt(pos, c1, c2)) cb.rt_mask |= bits_from(s) | (bits_from(s) << 16);
    }
  }
  // Every accepted pair leads to a report, even for a partial text; the client tells the two apart
  // by the complete flag.
  if (any) {
    tBTA_FM_RDS_EVENT_INFO info;
    info.rt.p_text = cb.rt;
    info.rt.gtc = gtc;
    info.rt.complete = cb.rt_mask == 0xFFFFFFFFu;
    bta_rds_report(BTA_RDS_RT_EVT, &info);
  }
}

// Each group holds half of the eight characters: segment c and block blk select offset 4 * c + 2 *
// blk, so segment 1 with block D fills positions 6 and 7.
void read_ptyn(tBTA_RDS_GRP g) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  UINT8 c = rds_lsb(g, 1) & 1;
  for (int blk = 0; blk < 2; blk++) {
    if (!bta_rds_blk_ok(g, 2 + blk, (UINT8)(0x20 + 0x10 * blk), 1)) continue;
    char c1 = (char)rds_msb(g, 2 + blk), c2 = (char)rds_lsb(g, 2 + blk);
    if (c == 0 && code_table_skip((UINT8)c1, (UINT8)c2)) continue;
    int pos = 4 * c + 2 * blk;
    if (cb.ptyn[pos] == c1 && cb.ptyn[pos + 1] == c2) continue;
    // The first changed pair after a full name starts a new one, which is reported only when all
    // eight characters have arrived again.
    if (cb.ptyn_mask == 0xFF) {
      cb.ptyn_mask = 0;
      memset(cb.ptyn, 0, 8);
    }
    cb.ptyn[pos] = c1;
    cb.ptyn[pos + 1] = c2;
    cb.ptyn_mask |= (UINT8)(3 << (2 * blk + 4 * c));
    if (cb.ptyn_mask == 0xFF) {
      tBTA_FM_RDS_EVENT_INFO info;
      info.p_ptyn = cb.ptyn;
      bta_rds_report(BTA_RDS_TPYN_EVT, &info);
    }
  }
}

// Clock time is reported on each good group without the repetition filter, since the value differs
// from one sending to the next.
void read_ct(tBTA_RDS_GRP g) {
  if (!bta_rds_blk_ok(g, 2, 0x20, 1) || !bta_rds_blk_ok(g, 3, 0x30, 1)) return;
  tBTA_RDS_CT& ct = bta_rds_cb.ct;
  UINT8 cl = rds_lsb(g, 2), dm = rds_msb(g, 3), dl = rds_lsb(g, 3);
  // The 17-bit day number takes two bits from block B and fifteen from block C; the lowest bit of
  // block C belongs to the hour.
  ct.mjd = ((UINT32)(rds_lsb(g, 1) & 3) << 15) | ((UINT32)rds_word(g, 2) >> 1);
  // With cl odd, dm = 0x57 and dl = 0x80 the hour is 16 + 5 = 21 and the minute (7 << 2) + 2 = 30.
  ct.hour = (UINT8)(((cl & 1) << 4) | (dm >> 4));
  ct.minute = (UINT8)(((dm & 0x0F) << 2) | (dl >> 6));
  ct.offset_sign = (dl >> 5) & 1;
  ct.offset = dl & 0x1F;
  tBTA_FM_RDS_EVENT_INFO info;
  info.ct = ct;
  bta_rds_report(BTA_RDS_CT_EVT, &info);
}

void read_pin(tBTA_RDS_GRP g) {
  if (!bta_rds_blk_ok(g, 3, 0x30, 1)) return;
  UINT8 dm = rds_msb(g, 3), dl = rds_lsb(g, 3);
  // The bits split 5, 5 and 6: dm = 0x7C and dl = 0x1E give day 15, 16:30.
  tBTA_RDS_PIN pin = {(UINT8)(dm >> 3), (UINT8)(((dm & 7) << 2) | (dl >> 6)), (UINT8)(dl & 0x3F)};
  tBTA_RDS_PIN& cur = bta_rds_cb.pin;
  // Only a change is reported. After a reset the stored item is all zero, so an all-zero PIN is
  // not reported either.
  if (pin.day == cur.day && pin.hour == cur.hour && pin.minute == cur.minute) return;
  if (pin.hour > 23 || pin.minute >= 60) return;
  cur = pin;
  tBTA_FM_RDS_EVENT_INFO info;
  info.pin = pin;
  bta_rds_report(BTA_RDS_PIN_EVT, &info);
}

void read_slc(tBTA_RDS_GRP g) {
  if (!bta_rds_blk_ok(g, 2, 0x20, 2)) return;
  UINT8 cm = rds_msb(g, 2), cl = rds_lsb(g, 2);
  tBTA_FM_RDS_EVENT_INFO info;
  memset(&info, 0, sizeof(info));
  // The variant number tells what the twelve data bits mean. For variant 0 they are also split: cm
  // = 0x02 and cl = 0xE1 give paging 2 and ecc 0xE1.
  UINT8 v = (cm >> 4) & 7;
  info.slc.variant = v == 5 ? 4 : v;
  info.slc.data = (UINT16)(((cm & 0x0F) << 8) | cl);
  if (v == 0) {
    info.slc.paging = cm & 0x0F;
    info.slc.ecc = cl;
  }
  bta_rds_report(BTA_RDS_SLC_EVT, &info);
}

// An entry can keep its group type with AID 0 after the station withdrew the application, so both
// fields are tested.
BOOLEAN oda_registered(UINT8 gtc) {
  for (const tBTA_RDS_ODA_ENTRY& e : bta_rds_cb.oda)
    if (e.gtc == gtc && e.aid != 0) return TRUE;
  return FALSE;
}

// Takes twelve bytes, four tuples in the order A to D. The statistics count all blocks, bad ones
// included, so they come before any check.
void decode_group(tBTA_RDS_GRP g) {
  for (int i = 0; i < 4; i++) bta_rds_cb.stats.cnt[(g[3 * i] >> 2) & 3]++;
  UINT8 gtc = get_group_type(g);
  if (gtc != 0) {
    read_pi(g, gtc);
    read_pty(g);
    read_tp_ta(g, gtc);
  }
  switch (gtc) {
    case 0x00:
      APPL_TRACE_DEBUG("Invalid Group throw away");
      break;
    case 0x0A:
      read_di_ms(g);
      bta_rds_read_af(g);
      read_ps(g, gtc);
      break;
    case 0x0B:
      read_di_ms(g);
      read_ps(g, gtc);
      break;
    case 0x1A:
      read_slc(g);
      read_pin(g);
      break;
    case 0x1B:
      read_pin(g);
      break;
    case 0x2A:
    case 0x2B:
      read_rt(g, gtc);
      break;
    case 0x3A:
      bta_rds_read_oda_aid(g);
      break;
    case 0x4A:
      read_ct(g);
      break;
    case 0x5A:
    case 0x5B:
      // An application registered for this group type goes first; the standard meaning is the
      // fallback. The same holds for 9A below.
      if (!(oda_registered(gtc) && bta_rds_read_oda(g, gtc))) bta_rds_read_tdc(g, gtc);
      break;
    case 0x9A:
      if (!(oda_registered(gtc) && bta_rds_read_oda(g, gtc))) bta_rds_read_ews(g);
      break;
    case 0xAA:
      read_ptyn(g);
      break;
    case 0xEA:
      bta_rds_read_eon(g);
      break;
    case 0xEB:
      bta_rds_read_eon_ta(g);
      break;
    case 0xFB:
      read_di_ms(g);
      break;
    case 0x3B:
    case 0x4B:
    case 0x6A:
    case 0x6B:
    case 0x7A:
    case 0x7B:
    case 0x8A:
    case 0x8B:
    case 0x9B:
    case 0xAB:
    case 0xBA:
    case 0xBB:
    case 0xCA:
    case 0xCB:
    case 0xDA:
    case 0xDB:
    case 0xFA:
      // These types have no decoder of their own here and are dropped unless a 3A group has
      // assigned them.
      if (oda_registered(gtc)) bta_rds_read_oda(g, gtc);
      break;
    default:
      APPL_TRACE_DEBUG("group type [%02x] not to be processed", gtc);
      break;
  }
}

// Holds the unfinished end of one buffer so that decode_left_over can join it to the next.
void keep_left_over(const UINT8* p, UINT16 n) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  if (cb.left_cnt + n > BTA_RDS_LEFT_MAX) {
    APPL_TRACE_DEBUG("****** Left over data overflow, clean up");
    cb.left_cnt = 0;
  }
  // A run longer than the whole buffer cannot be part of one group: keep
  // only its tail, where a group may begin.
  if (n > BTA_RDS_LEFT_MAX) {
    p += n - BTA_RDS_LEFT_MAX;
    n = BTA_RDS_LEFT_MAX;
  }
  // This fits: either the sum was within the limit, or left_cnt is now 0 and n is at most the
  // buffer size.
  memcpy(cb.left + cb.left_cnt, p, n);
  cb.left_cnt = (UINT8)(cb.left_cnt + n);
}

// Joins held bytes with the start of the new data; returns where the
// search in the new data goes on.
UINT16 decode_left_over(const UINT8* p, UINT16 len, BOOLEAN* p_decoded) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  *p_decoded = FALSE;
  // New data that opens with block A starts its own group, so the held one can no longer be
  // completed.
  if (is_a_tuple(p)) {
    APPL_TRACE_DEBUG("no good data was found in left over");
    cb.left_cnt = 0;
    return 0;
  }
  // Counts the bytes before the first block A, which are the ones that may finish the held group.
  UINT16 run = 0;
  while (run < len && !is_a_tuple(p + run)) run = (UINT16)(run + 3);
  if (run > len) run = len;
  // Too much for the buffer: the held bytes are given up and the new data is searched from its
  // start.
  if (cb.left_cnt + run > BTA_RDS_LEFT_MAX - 1) {
    cb.left_cnt = 0;
    return 0;
  }
  memcpy(cb.left + cb.left_cnt, p, run);
  cb.left_cnt = (UINT8)(cb.left_cnt + run);
  UINT16 a = 0;
  while (a + 3 <= cb.left_cnt && !is_a_tuple(cb.left + a)) a = (UINT16)(a + 3);
  if (a + 12 <= cb.left_cnt) {
    decode_group(cb.left + a);
    *p_decoded = TRUE;
    cb.left_cnt = 0;
    return run;
  }
  // A new block A was seen, so the fragment will not grow any more. With run == len it stays held
  // and waits for the next call.
  if (run < len) {
    APPL_TRACE_DEBUG("no good data was found in left over");
    cb.left_cnt = 0;
  }
  return run;
}

void decode_new(const UINT8* p, UINT16 len, UINT16 pos) {
  while (pos < len) {
    UINT16 start = pos;
    UINT16 a = pos;
    while (a + 3 <= len && !is_a_tuple(p + a)) a = (UINT16)(a + 3);
    if (a + 3 > len) {
      keep_left_over(p + start, (UINT16)(len - start));
      return;
    }
    // A single block A at the very end is held; its other blocks come with the next call.
    if (a + 3 == len) {
      keep_left_over(p + a, 3);
      return;
    }
    UINT16 t = (UINT16)(a + 3);
    int cnt = 0;
    while (t + 3 <= len && !is_a_tuple(p + t)) {
      cnt++;
      t = (UINT16)(t + 3);
    }
    if (t + 3 <= len) {
      // A group counts only with exactly three tuples between two A blocks. A B C D A is decoded;
      // A B D A is skipped and the search goes on at the second A.
      if (cnt == 3) {
        decode_group(p + a);
        pos = (UINT16)(a + 12);
      } else {
        pos = t;
      }
      continue;
    }
    // The last group ends exactly with the data, so it is decoded now instead of being held.
    if (cnt == 3 && t == len) {
      decode_group(p + a);
      pos = (UINT16)(a + 12);
      continue;
    }
    keep_left_over(p + a, (UINT16)(len - a));
    return;
  }
}

void set_reset_values(void) {
  tBTA_RDS_CB& cb = bta_rds_cb;
  memset(cb.rt, ' ', 64);
  cb.rt[64] = 0;
  memset(cb.rt_q, 0xFF, sizeof(cb.rt_q));
  memset(cb.ps, ' ', 8);
  cb.ps[8] = 0;
  // PTY has five bits, so 32 never matches and even code 0 is seen as new. The 0xFF for TP/TA
  // works the same way.
  cb.pty = 32;
  cb.tp_ta = 0xFF;
  bta_rds_af_reset(&cb.af);
  bta_rds_af_reset(&cb.af_on);
  memset(cb.ps_on, ' ', 8);
  cb.ps_on[8] = 0;
  cb.tp_ta_on = 0xFF;
}

}  // namespace

// Lower classes are better. Status 0x24 is id 0x20 with class 1: it passes with worst 1 and fails
// with worst 0.
BOOLEAN bta_rds_blk_quality(UINT8 id, UINT8 first, UINT8 worst) {
  return (first & 0xF0) == id && ((first >> 2) & 3) <= worst;
}

BOOLEAN bta_rds_blk_ok(tBTA_RDS_GRP g, int blk, UINT8 id, UINT8 worst) {
  return bta_rds_blk_quality(id, g[3 * blk], worst);
}

// Runs the callback directly. The callers keep p_data on their stack, so it is valid only during
// the call, and text pointers in it lead to live buffers that later groups overwrite.
void bta_rds_report(UINT8 event, tBTA_FM_RDS_EVENT_INFO* p_data) {
  UINT32 bit = mask_bit(event);
  if (bit && !(bta_rds_cb.mask & bit)) return;
  if (bta_rds_cb.p_cback) bta_rds_cb.p_cback(event, p_data, bta_rds_cb.app_id);
}

const char* bta_rds_pty_name(UINT8 pty) {
  return ptystr[pty & 31][bta_rds_cb.mode == BTA_RDS_MODE_RBDS ? 1 : 0];
}

void bta_rds_af_reset(tBTA_RDS_AF_STATE* p) {
  memset(p, 0, sizeof(*p));
  p->expected = 255;
  p->list.num = 255;
}

// Also drops the client; decoding is refused until someone registers again.
void BTA_FmRDSInitDecoder(void) {
  std::lock_guard<std::recursive_mutex> g(rds_lock);
  memset(&bta_rds_cb, 0, sizeof(bta_rds_cb));
}

UINT8 BTA_FmRDSRegister(UINT8 mode, UINT32 mask, tBTA_RDS_CBACK* p_cback, UINT8 app_id) {
  if (!p_cback) return BTA_RDS_REFUSED;
  std::lock_guard<std::recursive_mutex> g(rds_lock);
  UINT8 status = BTA_RDS_REFUSED;
  // The current client may register again, which wipes all that was decoded. The blank texts and
  // "nothing yet" marks come only with BTA_FmRDSResetDecoder.
  if (bta_rds_cb.app_id == 0 || bta_rds_cb.app_id == app_id) {
    memset(&bta_rds_cb, 0, sizeof(bta_rds_cb));
    bta_rds_cb.mode = mode;
    bta_rds_cb.mask = mask;
    bta_rds_cb.app_id = app_id;
    bta_rds_cb.p_cback = p_cback;
    status = BTA_RDS_OK;
  }
  tBTA_FM_RDS_EVENT_INFO info;
  info.status = status;
  // Called directly, not through bta_rds_report, because a refused caller is not the stored
  // client.
  p_cback(BTA_RDS_REG_EVT, &info, app_id);
  return status;
}

UINT8 BTA_FmRDSResetDecoder(UINT8 app_id) {
  std::lock_guard<std::recursive_mutex> g(rds_lock);
  tBTA_RDS_CB& cb = bta_rds_cb;
  if (cb.app_id == 0 || cb.app_id != app_id) return BTA_RDS_NOT_CLIENT;
  // The registration is saved across the wipe; texts, statistics, open-data entries and held bytes
  // are lost.
  UINT32 mask = cb.mask;
  tBTA_RDS_CBACK* p_cback = cb.p_cback;
  UINT8 mode = cb.mode;
  memset(&cb, 0, sizeof(cb));
  cb.mask = mask;
  cb.p_cback = p_cback;
  cb.app_id = app_id;
  cb.mode = mode;
  set_reset_values();
  return BTA_RDS_OK;
}

UINT8 BTA_FmRDSDecode(UINT8 app_id, const UINT8* p_data, UINT16 len) {
  std::lock_guard<std::recursive_mutex> g(rds_lock);
  if (bta_rds_cb.app_id == 0 || bta_rds_cb.app_id != app_id) return BTA_RDS_NOT_CLIENT;
  if (len == 0) return BTA_RDS_OK;
  UINT16 pos = 0;
  BOOLEAN decoded = FALSE;
  // Must run before decode_new, as it tells how many of the new bytes were used up by the held
  // group.
  if (bta_rds_cb.left_cnt && p_data) pos = decode_left_over(p_data, len, &decoded);
  if (!decoded) APPL_TRACE_ERROR("_______ AF is ready %d", bta_rds_cb.af.ready);
  if (p_data) decode_new(p_data, len, pos);
  tBTA_FM_RDS_EVENT_INFO info;
  // The counters run on since the last reset; they are not per call. A null p_data with a nonzero
  // length just fetches them.
  info.stats = bta_rds_cb.stats;
  bta_rds_report(BTA_RDS_STATS_EVT, &info);
  APPL_TRACE_DEBUG("BTA_FmRDSDecode ends: length = %d", len);
  return BTA_RDS_OK;
}

void BTA_FMPrintAFstatus(void) {
  APPL_TRACE_ERROR("_______ AF is ready %d", bta_rds_cb.af.ready);
}
