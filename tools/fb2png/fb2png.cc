#include "fb2png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace fb2png {

namespace {

int channels_of(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// Packs one row of samples at `bit_depth` into PNG byte order.
void pack_row(const uint16_t* s, size_t n, int bit_depth, uint8_t* out) {
  if (bit_depth == 16) {
    for (size_t i = 0; i < n; i++) {
      out[2 * i] = static_cast<uint8_t>(s[i] >> 8);
      out[2 * i + 1] = static_cast<uint8_t>(s[i]);
    }
  } else if (bit_depth == 8) {
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(s[i]);
  } else {
    size_t per = 8 / bit_depth;
    for (size_t i = 0; i < (n + per - 1) / per; i++) out[i] = 0;
    for (size_t i = 0; i < n; i++) {
      int shift = 8 - bit_depth * static_cast<int>(i % per + 1);
      out[i / per] |= static_cast<uint8_t>((s[i] & ((1 << bit_depth) - 1)) << shift);
    }
  }
}

bool write_rows(const std::string& path, uint32_t w, uint32_t h, int color_type, int bit_depth,
                const std::vector<std::vector<uint8_t>>& rows, const std::vector<uint8_t>& pal) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> c(pal.size() / 3);
    for (size_t i = 0; i < c.size(); i++) c[i] = {pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
    png_set_PLTE(png, info, c.data(), static_cast<int>(c.size()));
  }
  png_write_info(png, info);
  for (const auto& r : rows) png_write_row(png, r.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}

}  // namespace

bool write_png(const std::string& path, uint32_t width, uint32_t height, int color_type,
               int bit_depth, const std::vector<uint16_t>& samples,
               const std::vector<uint8_t>& palette) {
  size_t per_row = static_cast<size_t>(width) * channels_of(color_type);
  if (samples.size() < per_row * height) return false;
  std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(per_row * 2 + 1));
  for (uint32_t y = 0; y < height; y++) {
    pack_row(samples.data() + y * per_row, per_row, bit_depth, rows[y].data());
  }
  return write_rows(path, width, height, color_type, bit_depth, rows, palette);
}

bool convert(const std::string& fb, uint32_t xres, uint32_t yres, uint32_t bpp,
             const std::string& png) {
  if (xres == 0 || yres == 0 || (bpp != 16 && bpp != 32)) return false;
  FILE* f = fopen(fb.c_str(), "rb");
  if (f == nullptr) return false;
  size_t bytes = bpp / 8;
  std::vector<uint8_t> raw(static_cast<size_t>(xres) * yres * bytes);
  bool ok = fread(raw.data(), 1, raw.size(), f) == raw.size();
  fclose(f);
  if (!ok) return false;
  std::vector<std::vector<uint8_t>> rows(yres, std::vector<uint8_t>(xres * 3));
  for (uint32_t y = 0; y < yres; y++) {
    for (uint32_t x = 0; x < xres; x++) {
      const uint8_t* p = raw.data() + (static_cast<size_t>(y) * xres + x) * bytes;
      uint8_t* o = rows[y].data() + 3 * x;
      if (bpp == 32) {
        uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
      } else {
        uint32_t v = p[0] | (p[1] << 8);
        uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        o[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
        o[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
        o[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
      }
    }
  }
  return write_rows(png, xres, yres, PNG_COLOR_TYPE_RGB, 8, rows, {});
}

}  // namespace fb2png
