// The 64 MiB input of the deflate and inflate benchmarks, and the engine
// stream's allocator over a fixed arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eng_zlib.h"

namespace zbench {

constexpr size_t kSize = 64u << 20;

// Image-like data: code-like records, text and a little noise.
const std::vector<uint8_t>& input();
// An engine stream whose allocations come from a fixed arena.
ez::stream engine_stream();
// Prints "name: engine X MB/s, zlib Y MB/s, engine/zlib time ratio R".
void print_ratio(const char* name, double engine_s, double zlib_s, size_t bytes);

}  // namespace zbench
