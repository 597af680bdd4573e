// Sector signature verification: the exclusion-aware CRC and the resume
// position of an interrupted section.
#include <cstring>

#include "eng_image_int.h"

constexpr uint32_t NO_ROW = 0xFFFFFFFF;

// CRC of the bytes of [pos, pos + len) that no exclusion row of the chosen
// side covers. Rows: {old, new, length}, ascending, closed by 0x7FFFFFFF.
static uint32_t calc_sig_excluding(const uint32_t* table, int side, const uint8_t* buf,
                                   uint32_t pos, uint32_t len, uint32_t seed) {
  uint32_t crc = seed;
  uint64_t at = pos, end = uint64_t(pos) + len;
  const uint32_t* row = table;
  while (row && row[side] != 0x7FFFFFFF) {
    uint64_t rp = row[side], re = rp + row[2];
    if (row[side] == NO_ROW || re <= at) {
      row += 3;
      continue;
    }
    if (end <= rp) break;
    if (rp > at) {
      crc = calc_sig(buf + (at - pos), uint32_t(rp - at), crc);
      at = rp;
    }
    at = re < end ? re : end;
    if (at >= end) return crc;
    row += 3;
  }
  if (at < end) crc = calc_sig(buf + (at - pos), uint32_t(end - at), crc);
  return crc;
}

bool new_side_excludes_nothing(const uint32_t* table) {
  for (const uint32_t* row = table; row && row[1] != 0x7FFFFFFF; row += 3)
    if (row[1] != NO_ROW && row[2] != 0) return false;
  return true;
}

uint32_t calc_sig_new_excluding(const uint32_t* table, const uint8_t* buf, uint32_t pos,
                                uint32_t len, uint32_t seed) {
  return calc_sig_excluding(table, 1, buf, pos, len, seed);
}

uint32_t calc_sig_old_excluding(const uint32_t* table, const uint8_t* buf, uint32_t pos,
                                uint32_t len, uint32_t seed) {
  return calc_sig_excluding(table, 0, buf, pos, len, seed);
}

static uint32_t expected_sig(const apply_env* env, bool is_new, uint32_t s) {
  const section_plan* pl = &env->plan;
  if (is_new) return pl->new_sectors < 2 ? env->new_sig : pl->new_sigs[s];
  return pl->old_sectors < 2 ? env->old_sig : pl->old_sigs[s];
}

// Reads sector s of one side into the engine's read buffer; false when the
// sector has no bytes on that side.
static bool sector_range(const apply_env* env, bool is_new, uint32_t s, uint32_t* pos,
                         uint32_t* len) {
  uint64_t a = uint64_t(s) * env->sector_sz;
  uint64_t lim = is_new ? env->new_size : env->old_size;
  uint64_t b = a + env->sector_sz < lim ? a + env->sector_sz : lim;
  if (a >= b) return false;
  *pos = uint32_t(a);
  *len = uint32_t(b - a);
  return true;
}

static uint32_t count_sector_checked(apply_env*, bool plan_step) {
  return image_count_check(plan_step);
}

uint32_t match_sectors_to_base(apply_env* env) {
  const section_plan* pl = &env->plan;
  uint32_t n = pl->ordered_count;
  for (uint32_t i = n; i-- > 0;) {
    uint32_t s = pl->order[i], pos, len;
    if (!sector_range(env, false, s, &pos, &len)) continue;
    uint32_t e = env->read_source(env->user, pos, env->source_buf, len);
    if (e) {
      // Unreadable: the old content ends here.
      dlxG.error = 0;
      env->error = 0;
      return i + 1;
    }
    uint32_t sig = calc_sig_old_excluding(dlxG.sig_exclusions, env->source_buf, pos, len, 0);
    uint32_t want = expected_sig(env, false, s);
    if (dlxG.flags & 0x8000)
      eng_log(
          "Mirvato: signature for pos 0x%08x sector id 0x%08x order 0x%08x calculated sig 0x%08x "
          "expected sig 0x%08x is_a %d\n",
          pos, s, i, sig, want, 1);
    if (count_sector_checked(env, dlxG.op == 4)) return plan_fail(env, dlxG.error), i + 1;
    if (sig != want) {
      if (dlxG.flags & 0x8000)
        eng_log(
            "Mirvato: signature failure for pos 0x%08x sector id 0x%08x order 0x%08x calculated "
            "sig val 0x%08x expected sig "
            "val 0x%08x a\n",
            pos, s, i, sig, want);
      return i + 1;
    }
  }
  return 0;
}

uint32_t match_sectors_to_new(apply_env* env) {
  const section_plan* pl = &env->plan;
  uint32_t n = pl->ordered_count;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t s = pl->order[i], pos, len;
    if (!sector_range(env, true, s, &pos, &len)) continue;
    uint32_t e = env->read_source_new ? env->read_source_new(env->user, pos, env->source_buf, len)
                                      : env->read_source(env->user, pos, env->source_buf, len);
    if (e) {
      plan_fail(env, e);
      return i;
    }
    uint32_t sig = calc_sig_new_excluding(dlxG.sig_exclusions, env->source_buf, pos, len, 0);
    uint32_t want = expected_sig(env, true, s);
    if (dlxG.flags & 0x8000)
      eng_log(
          "Mirvato: signature for pos 0x%08x sector id 0x%08x order 0x%08x calculated sig 0x%08x "
          "expected sig 0x%08x is_a %d\n",
          pos, s, i, sig, want, 0);
    if (count_sector_checked(env, dlxG.op != 4)) {
      plan_fail(env, dlxG.error);
      return i;
    }
    if (sig != want) {
      if (dlxG.flags & 0x8000)
        eng_log(
            "Mirvato: signature failure for pos 0x%08x sector id 0x%08x order 0x%08x calculated "
            "sig val 0x%08x expected sig "
            "val 0x%08x b\n",
            pos, s, i, sig, want);
      return i;
    }
  }
  return n;
}

int32_t find_trailer_position(apply_env* env) {
  uint32_t total = dlxG.total_buffers;
  uint8_t tr[6];
  for (uint32_t i = 0; i < total; i++) {
    uint32_t e = env->read_backup(env->user, i, env->sector_sz - 6, tr, 6);
    if (e) {
      plan_fail(env, e);
      return -2;
    }
    if (std::memcmp(tr, "MVLT", 4) != 0) continue;
    uint32_t t = uint32_t(tr[4]) | (uint32_t(tr[5]) << 8);
    uint32_t c = dlxG.cur_section;
    bool rev = dlxG.op == 4;
    if (t == c) return -1;
    if ((t < c) != rev) return 0;
    return int32_t(2 * env->plan.ordered_count);
  }
  eng_log("Mirvato: can't find 'MVLT' in backup 0x%08x\n", total);
  plan_fail(env, 0x80000140);
  return -2;
}

int32_t find_resume_position(apply_env* env) {
  const section_plan* pl = &env->plan;
  uint32_t n = pl->ordered_count;
  if (dlxG.op == 3) return 0;
  if (dlxG.flags & 0x10000000) {
    if (dlxG.flags & FL_LOG_INFO) eng_log("%s", "Mirvato: Start verifying unchanged sectors\n");
    for (uint32_t s = 0; s < pl->count; s++) {
      uint32_t pos, len;
      if (pl->order_pos[s] < n || !sector_range(env, false, s, &pos, &len)) continue;
      uint32_t e = env->read_source(env->user, pos, env->source_buf, len);
      if (e) return plan_fail(env, e), -2;
      uint32_t sig = calc_sig_old_excluding(dlxG.sig_exclusions, env->source_buf, pos, len, 0);
      if (dlxG.flags & 0x8000) eng_log("Mirvato: verify sector %d. sector status: same\n", int(s));
      if (count_sector_checked(env, false)) return plan_fail(env, dlxG.error), -2;
      uint32_t want = expected_sig(env, false, s);
      if (sig == want) continue;
      if (dlxG.flags & FL_TRAILER) {
        int32_t t = find_trailer_position(env);
        if (t != -1) return t;
      }
      eng_log(
          "Mirvato: Error in position 0x%x, in sector number 0x%x, expected signature 0x%08x "
          "calculated signature 0x%08x\n",
          pos, s, want, sig);
      eng_log("Mirvato: current app is corrupt or mismatch delta base version\n");
      plan_fail(env, 0x8000000E);
      return -2;
    }
    if (dlxG.flags & 0x8000) eng_log("Mirvato: End verifying unchanged sectors\n");
  }
  if (dlxG.flags & FL_LOG_INFO) eng_log("%s", "match sectors to base version\n");
  uint32_t b = match_sectors_to_base(env);
  if (env->error == 0x80000023 || env->error == 0x800000D2) env->error = 0;
  if (env->error || b == 0) return 0;
  if (dlxG.op == 1) {
    eng_log("Mirvato: image is not in source version therefore scout failed\n");
    plan_fail(env, 0x80000136);
    return -2;
  }
  if (dlxG.flags & FL_LOG_INFO) eng_log("Mirvato: match sectors to new version\n");
  uint32_t d = match_sectors_to_new(env);
  if (env->error) return -2;
  if (d >= b) {
    if (d != 0 && (dlxG.flags & FL_IFS) && d < n)
      return int32_t(dlxG.op == 4 ? 2 * d - 1 : 2 * d + 1);
    return int32_t(2 * d);
  }
  if (dlxG.flags & FL_TRAILER) {
    // A trailer that cannot be read or found leaves the signatures to decide.
    int32_t t = find_trailer_position(env);
    if (t >= 0) return t;
    env->error = 0;
  }
  if (b == d + 1) return int32_t(2 * d + 1);
  eng_log("Mirvato: Source signature error in order %d sectorIndex %d offset %ud\n", int(d),
          int(pl->order[d]), unsigned(env->sector_sz * pl->order[d]));
  plan_fail(env, 0x8000000E);
  return -2;
}
