// Fuzz target: the plan of a compressed section (order over flash sectors,
// whole-sector spans, signatures, uncompressed sector sizes, copy runs) read
// from any sub-streams, then every target sector decoded from it.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "eng_plan_int.h"
#include "engine_int.h"

namespace {

constexpr size_t kHead = 16 + 6 * 4;

uint32_t zero_source(void*, uint32_t, uint8_t* dst, uint32_t len) {
  std::memset(dst, 0, len);
  return 0;
}

}  // namespace

// Input: u32 old size, u32 new size, u16 sector size, u8 buffers, u8 spare,
// u32 flags, six u32 sub-stream lengths, then the sub-streams.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> arena(8 << 20);
  if (size < kHead) return 0;
  apply_env env;
  std::memset(&env, 0, sizeof(env));
  env.old_size = load_le32(data) % 0x40000;
  env.new_size = load_le32(data + 4) % 0x40000;
  env.sector_sz = 64 + uint16_t(load_le16(data + 8)) % 4096;
  env.total_buffers = data[10] % 8;
  // Always a compressed section; the mode bits are the input's.
  env.flags = (load_le32(data + 12) & ~(FL_IFS | FL_COMP_TYPE)) | 4;
  size_t off = kHead;
  for (int i = 0; i < 6; i++) {
    uint32_t n = load_le32(data + 16 + 4 * i);
    if (n > size - off) n = uint32_t(size - off);
    env.sub[i] = {data + off, n, 0, false, nullptr};
    off += n;
  }
  env.arena = {arena.data(), arena.data() + arena.size()};
  env.read_source = zero_source;
  if (build_section_plan(&env, 1) || plan_section_order(&env) || rebase_stream_positions(&env))
    return 0;
  const section_plan* pl = &env.plan;
  for (uint32_t pos = 0; pos < pl->new_sectors && pos < 64; pos++)
    if (rebuild_sector(&env, pos, true)) break;
  return 0;
}
