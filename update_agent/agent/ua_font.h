// The built-in 19-row bitmap font of the progress screen.
#pragma once

#include <cstdint>

constexpr int UA_FONT_HEIGHT = 19;
constexpr int UA_FONT_FIRST = 0x20;
constexpr int UA_FONT_LAST = 0x83;

struct ua_glyph {
  uint8_t width;                  // advance in pixels, at most 16
  uint16_t rows[UA_FONT_HEIGHT];  // bit 15 is the leftmost pixel
};

// The glyph of `c`; characters outside the font are drawn as '?'.
const ua_glyph* ua_font_glyph(int c);
