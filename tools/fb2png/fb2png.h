// Frame-buffer files to PNG, and small PNG writers for test logos.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fb2png {

// Converts `xres` x `yres` pixels of `bpp` (16: RGB565, 32: 0x00RRGGBB)
// from `fb` into an 8-bit RGB PNG. Returns false on any error.
bool convert(const std::string& fb, uint32_t xres, uint32_t yres, uint32_t bpp,
             const std::string& png);

// Writes a PNG with the given libpng colour type and bit depth from
// `samples` (channels per pixel as the type needs, one value per sample;
// palette images take palette indexes and `palette` as RGB triples).
bool write_png(const std::string& path, uint32_t width, uint32_t height, int color_type,
               int bit_depth, const std::vector<uint16_t>& samples,
               const std::vector<uint8_t>& palette = {});

}  // namespace fb2png
