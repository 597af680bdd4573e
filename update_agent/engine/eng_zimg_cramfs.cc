// cramfs block pointers and inode offsets, which differ between the
// compressed image and the intermediate layout the difference works on.
#include <cstring>

#include "eng_progress.h"
#include "eng_zimg.h"

namespace {

// Writes the bytes of a 32-bit image word at image offset `at` that fall
// inside [pos, pos + len) of `buf`.
void put_word(uint8_t* buf, uint32_t pos, uint32_t len, uint64_t at, uint32_t value) {
  for (uint32_t i = 0; i < 4; i++) {
    uint64_t p = at + i;
    if (p < pos || p >= uint64_t(pos) + len) continue;
    uint32_t shift = image_little_endian ? 8 * i : 8 * (3 - i);
    buf[p - pos] = uint8_t(value >> shift);
  }
}

}  // namespace

namespace {

// The size word and the third word of each listed inode, the name length
// in its low 6 bits kept.
void set_inode_words(uint8_t* buf, uint32_t pos, uint32_t len, uint32_t base, const uint32_t* table,
                     uint32_t size) {
  if (pos <= base + 4) put_word(buf, pos, len, uint64_t(base) + 4, size);
  const uint64_t end = uint64_t(pos) + len;
  for (const uint32_t* p = table; p && p[0] != 0; p += 2) {
    uint64_t word = uint64_t(p[0]) + 8;  // the inode's third word
    if (word + 4 <= pos) continue;
    if (word >= end) break;  // sorted by position
    // The low 6 bits (the name length) stay; they sit in the word's low byte.
    uint64_t low_at = word + (image_little_endian ? 0 : 3);
    uint32_t low = low_at >= pos && low_at < end ? buf[low_at - pos] & 0x3F : 0;
    put_word(buf, pos, len, word, (p[1] << 6) | low);
  }
}

}  // namespace

void cramfs_patch_inodes(uint8_t* buf, uint32_t pos, uint32_t len, const cramfs_plan* plan) {
  uint32_t size = (plan->inter_end - plan->base + 12 * plan->last_index + 0x80000004u) & ~3u;
  set_inode_words(buf, pos, len, plan->base, plan->inode_table, size);
}

void cramfs_restore_inodes(uint8_t* buf, uint32_t pos, uint32_t len, const cramfs_plan* plan,
                           const uint32_t* real, uint32_t size_word) {
  if (pos - plan->base < plan->inode_extent && plan->inode_extent > 7 && !plan->no_patch)
    set_inode_words(buf, pos, len, plan->base, real, size_word);
}

uint32_t cramfs_fix_pointers(uint32_t pos, uint32_t len, uint8_t* buf, const cramfs_region* r,
                             uint32_t type, const cramfs_plan* plan) {
  if (type == 3 || type == 4) return pos;
  if (type == 2 && pos - plan->base < plan->inode_extent && plan->inode_extent > 7 &&
      !plan->no_patch)
    cramfs_patch_inodes(buf, pos, len, plan);
  if (r == nullptr || r->entries == nullptr || (r->entries[0] & 0x80000000u)) return 0;
  uint32_t blocks = (r->usize + 4095) / 4096;
  uint64_t table = uint64_t(r->first_block) - 4ull * blocks;
  if (r->first_block < 4ull * blocks) return 0;
  uint64_t end = uint64_t(pos) + len;
  if (table >= end || r->first_block <= pos) return 0;
  for (uint32_t k = 0; k < blocks; k++) {
    uint64_t at = table + 4ull * k;
    if (at + 4 <= pos || at >= end) continue;
    uint32_t v = 0;
    if (type == 0) {
      v = (r->entries[k] - plan->base) & 0x3FFFFFFF;
    } else if (type == 2) {
      uint64_t upto = uint64_t(k + 1) * 4096;
      if (upto > r->usize) upto = r->usize;
      v = uint32_t(r->inter_offset + 12ull * (r->entry_index + k + 1) + upto - plan->base);
    }
    put_word(buf, pos, len, at, v);
  }
  return 0;
}

namespace {

int by_value(const void* a, const void* b) {
  uint32_t x = static_cast<const uint32_t*>(a)[1], y = static_cast<const uint32_t*>(b)[1];
  return x < y ? -1 : x > y;
}
int by_position(const void* a, const void* b) {
  uint32_t x = static_cast<const uint32_t*>(a)[0], y = static_cast<const uint32_t*>(b)[0];
  return x < y ? -1 : x > y;
}

}  // namespace

uint32_t cramfs_build_inode_table(const uint8_t* image, uint32_t image_size, cramfs_plan* plan,
                                  const cramfs_region* regions, uint32_t region_count) {
  const uint32_t base = plan->base;
  if (uint64_t(base) + 76 > image_size) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  const uint8_t* fs = image + base;
  const uint32_t fs_size = image_size - base;
  uint32_t count = load_le32(fs + 44);
  if (count > fs_size / 12) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  auto* t = static_cast<uint32_t*>(mal_allocate((count + 1) * 8));
  if (t == nullptr) return dlxG.error;
  uint32_t n = 0, p = 64;
  for (uint32_t i = 0; i < count; i++) {
    if (uint64_t(p) + 12 > fs_size) return eng_fail(DLX_ERR_DELTA_CORRUPT);
    uint32_t mode = load_le32(fs + p) & 0xFFFF, size = load_le32(fs + p + 4) & 0xFFFFFF;
    uint32_t w2 = load_le32(fs + p + 8);
    bool data = ((mode & 0xF000) == 0xA000 || (mode >= 0x8000 && mode <= 0x8FFF)) && size != 0;
    if (data) {
      t[2 * n] = p + base;
      t[2 * n + 1] = (w2 >> 6) + base / 4;
      n++;
    }
    p += 12 + 4 * (w2 & 0x3F);
  }
  engine_qsort(t, n, 8, by_value);
  uint32_t r = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t& v = t[2 * i + 1];
    while (r < region_count && uint64_t(regions[r].first_block) <= uint64_t(v) * 4) r++;
    if (r == region_count) return eng_fail(DLX_ERR_DELTA_CORRUPT);
    const cramfs_region& g = regions[r];
    uint32_t blocks = (g.usize + 4095) / 4096;
    v += ((g.inter_offset + 12 * g.entry_index - g.first_block) >> 2) - blocks;
  }
  engine_qsort(t, n, 8, by_position);
  t[2 * n] = t[2 * n + 1] = 0;
  plan->inode_table = t;
  plan->inode_extent = p;
  return 0;
}
