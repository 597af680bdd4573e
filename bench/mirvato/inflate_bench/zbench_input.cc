/*
 * Generates the benchmarks' reproducible input once, on first use, and gives engine streams their
 * memory from a fixed 1 MiB arena. The arena is a simple stack: allocation moves its top up and
 * freeing moves it back. Preparing a stream rewinds the whole arena, so a previous stream must be
 * finished before the next one is requested.
 */
#include "zbench_input.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "engine_api.h"

// The engine calls these back; the benchmarks have no device.
uint32_t MV_KickWatchdog() {
  return 0;
}
uint32_t MV_PrintLog(ua_device_ops*, const char*, ...) {
  return 0;
}

namespace zbench {

namespace {
std::vector<uint8_t> arena(1 << 20);
size_t arena_top = 0;
void* arena_alloc(uint32_t size) {
  // Rounds up to a multiple of 16 to keep later blocks aligned: 100 becomes 112.
  size = (size + 15) & ~15u;
  if (arena_top + size > arena.size()) return nullptr;
  void* p = arena.data() + arena_top;
  arena_top += size;
  return p;
}
// Rewinding to p also releases whatever was allocated after it, so blocks have to be freed last
// first.
void arena_free(void* p) {
  arena_top = static_cast<size_t>(static_cast<uint8_t*>(p) - arena.data());
}
}  // namespace

const std::vector<uint8_t>& input() {
  static std::vector<uint8_t> d = [] {
    static const char* words[] = {"update ", "sector ", "delta ", "image ",     "flash ",  "the ",
                                  "backup ", "resume ", "\n",     "partition ", "kernel ", "of "};
    std::vector<uint8_t> v;
    v.reserve(kSize);
    std::mt19937 rng(1);
    uint8_t rec[64];
    for (auto& b : rec) b = static_cast<uint8_t>(rng());
    while (v.size() < kSize) {
      switch (rng() % 4) {
        case 0:
        case 1:  // instruction-like words with changing immediates
          for (int i = 0; i < 16; i++) {
            // Changes the first byte of one 4-byte word, such as rec[20] for word 5. Neighbouring
            // records thus stay nearly equal and offer long matches.
            rec[(rng() % 16) * 4] = static_cast<uint8_t>(rng());
            v.insert(v.end(), rec, rec + 64);
          }
          break;
        case 2:  // text
          for (int i = 0; i < 100; i++) {
            const char* w = words[rng() % 12];
            v.insert(v.end(), w, w + std::strlen(w));
          }
          break;
        default:  // noise
          for (int i = 0; i < 256; i++) v.push_back(static_cast<uint8_t>(rng()));
      }
    }
    v.resize(kSize);
    return v;
  }();
  return d;
}

ez::stream engine_stream() {
  arena_top = 0;
  ez::stream s{};
  s.zalloc = arena_alloc;
  s.zfree = arena_free;
  return s;
}

void print_ratio(const char* name, double engine_s, double zlib_s, size_t bytes) {
  std::printf("%s: engine %.1f MB/s, zlib %.1f MB/s, engine/zlib time ratio %.2f\n", name,
              bytes / engine_s / 1e6, bytes / zlib_s / 1e6, engine_s / zlib_s);
}

}  // namespace zbench
