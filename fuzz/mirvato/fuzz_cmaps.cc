// Fuzz target: the head of a compressed section's sub-stream 0 (both image
// maps, their restart-record blocks, the cramfs pointer-form record), then
// the cramfs pointers and inodes written both ways over the image bytes.
#include <cstring>
#include <vector>

#include "eng_cimg.h"
#include "eng_csection.h"
#include "eng_stream.h"
#include "engine_int.h"

namespace {

constexpr size_t kHead = 10;

}  // namespace

// Input: u32 old size, u32 new size, u16 sector size, then sub-stream 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> ram(8 << 20);
  if (size < kHead) return 0;
  mal_create(ram.data(), uint32_t(ram.size()));
  dlxG.error = 0;
  uint32_t old_size = load_le32(data) % 0x100000, new_size = load_le32(data + 4) % 0x100000;
  uint32_t ss = 64 + uint16_t(load_le16(data + 8)) % 4096;
  plan_view v{data + kHead, uint32_t(size - kHead), 0, false, nullptr};
  image_map nm, om;
  uint32_t align = 1;
  if (compression_setup(3, &align, nullptr) || build_image_map(&nm, new_size, ss, &v, align) ||
      build_image_map(&om, old_size, ss, &v, align))
    return 0;
  build_sector_blocks(&nm, ss);
  build_sector_blocks(&om, ss);
  if (load_restart_records(&nm, &v) || load_restart_records(&om, &v) ||
      load_cramfs_form(&nm, &om, &v))
    return 0;
  // Every gap of both images, a sector at a time, over bytes of the input.
  std::vector<uint8_t> buf(ss);
  for (image_map* m : {&nm, &om}) {
    uint32_t pc = 0;
    for (uint32_t i = 1; i <= m->block_count + 1; i++) {
      const block_desc* next = i <= m->block_count ? m->descs + i : nullptr;
      uint32_t end = next ? next->cstart : (m == &nm ? new_size : old_size);
      for (uint32_t at = pc; at < end && at - pc < 0x40000;) {
        uint32_t n = std::min(ss, end - at);
        std::memcpy(buf.data(), data, std::min<size_t>(n, size));
        cramfs_to_plain(m, next, at, n, buf.data());
        cramfs_to_image(m, next, at, n, buf.data());
        at += n;
      }
      if (next) pc = next->cstart + next->clen;
    }
  }
  return 0;
}
