// Glyphs are drawn from 5x7 patterns doubled to 10x14 pixels, sitting two
// rows above the baseline in a 12-pixel advance. Characters without a
// pattern get an open box so that they stay visible.
#include "ua_font.h"

namespace {

struct pattern {
  char c;
  uint8_t rows[7];  // bit 4 is the leftmost of five columns
};

constexpr pattern kPatterns[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
    {'-', {0, 0, 0, 0x1F, 0, 0, 0}},
    {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
};
constexpr pattern kBox = {0, {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F}};

constexpr ua_glyph make_glyph(const pattern& p) {
  ua_glyph g{12, {}};
  for (int r = 0; r < 7; r++) {
    uint16_t bits = 0;
    for (int col = 0; col < 5; col++) {
      if (p.rows[r] & (0x10 >> col)) bits |= static_cast<uint16_t>(0xC000 >> (2 * col + 1));
    }
    g.rows[3 + 2 * r] = bits;
    g.rows[4 + 2 * r] = bits;
  }
  return g;
}

struct font_table {
  ua_glyph g[UA_FONT_LAST - UA_FONT_FIRST + 1];
};

constexpr font_table make_font() {
  font_table t{};
  for (int c = UA_FONT_FIRST; c <= UA_FONT_LAST; c++) {
    pattern use = kBox;
    for (const auto& p : kPatterns) {
      if (p.c == c) use = p;
    }
    t.g[c - UA_FONT_FIRST] = make_glyph(use);
  }
  return t;
}

constexpr font_table kFont = make_font();

}  // namespace

const ua_glyph* ua_font_glyph(int c) {
  if (c < UA_FONT_FIRST || c > UA_FONT_LAST) c = '?';
  return &kFont.g[c - UA_FONT_FIRST];
}
