/*
 * Checks what the agent paints on the frame buffer: the progress bar, the percentage text and the
 * boot logo. A regular file stands in for the display; a forked child draws into it, and the
 * parent turns the raw pixels into a PNG, decodes that and probes single pixels. Display settings
 * in g_plat must be in place before the fork, since the child inherits them, and what the child
 * does to globals is lost when it exits. The percentage arithmetic is tested directly, in the test
 * process.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "fb2png.h"
#include "ua_int.h"
#include "ua_platform.h"
#include "ua_test_util.h"

namespace {

constexpr uint32_t kW = 720, kH = 300;

// Decoded picture, three bytes per pixel with no padding between rows. A width of 0 means decoding
// failed, so check w before calling at(), which does no bounds check.
struct rgb_image {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  uint32_t at(uint32_t x, uint32_t y) const {
    const uint8_t* p = px.data() + 3 * (static_cast<size_t>(y) * w + x);
    return p[0] << 16 | p[1] << 8 | p[2];
  }
};

rgb_image decode(const std::string& path) {
  rgb_image img;
  png_image pi;
  memset(&pi, 0, sizeof(pi));
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return img;
  pi.format = PNG_FORMAT_RGB;
  img.w = pi.width;
  img.h = pi.height;
  img.px.resize(PNG_IMAGE_SIZE(pi));
  // A row stride of 0 asks libpng for tightly packed rows, which is the layout at() computes its
  // offsets for.
  if (!png_image_finish_read(&pi, nullptr, img.px.data(), 0, nullptr)) img.w = 0;
  return img;
}

// Runs `draw` in a child with a regular-file frame buffer, then returns the
// screen as a PNG decoded again.
rgb_image screen_after(uat::scratch_root& root, uint32_t bpp, const std::function<void()>& draw) {
  // Emptying the file first means no pixel of an earlier draw can satisfy a later check.
  root.write("/dev/graphics/fb0", {});
  g_plat.fb_xres = kW;
  g_plat.fb_yres = kH;
  g_plat.fb_bpp = bpp;
  EXPECT_EQ(uat::in_child([&] {
              draw();
              return 0;
            }),
            0);
  std::string png = root.path("/screen.png");
  EXPECT_TRUE(fb2png::convert(root.path("/dev/graphics/fb0"), kW, kH, bpp, png));
  return decode(png);
}

// With no verification left, the progress shown is that of the update stage. The globals are set
// before the call because gui_progress is handed only the engine's own percentage.
void progress_to(int32_t delta_count, int32_t update_left, uint32_t engine) {
  gv_delta_count = delta_count;
  gv_verify_left = 0;
  gv_update_left = update_left;
  gui_progress(nullptr, engine);
}

TEST(UaScreen, BarAtZeroHalfAndFull) {
  uat::scratch_root root;
  const uint32_t kFrame = 0x2D2D2D, kBar = 0x1414FF, kText = 0xC8C8C8;
  // The bar's inside runs from x = 21 to 699, 679 pixels. At 50 percent 339 of them are filled,
  // half rounded down, so the last is 21 + 339 - 1 = 359. A left of -1 skips the progress call and
  // checks the bar as InitScreen leaves it.
  struct {
    int32_t left;
    uint32_t engine;
    int percent;
    uint32_t last_fill;  // x of the last bar pixel, 0 for none
  } cases[] = {{-1, 0, 0, 0}, {1, 29, 50, 359}, {1, 100, 100, 699}};
  for (const auto& c : cases) {
    rgb_image img = screen_after(root, 32, [&] {
      gv_show_progress = 1;
      gv_percent = 0;
      InitScreen(2);
      if (c.left >= 0) progress_to(1, c.left, c.engine);
    });
    ASSERT_EQ(img.w, kW);
    EXPECT_EQ(img.at(20, 220), kFrame);
    EXPECT_EQ(img.at(700, 225), kFrame);
    EXPECT_EQ(img.at(701, 222), 0u);
    EXPECT_EQ(img.at(360, 219), 0u);
    if (c.last_fill) {
      EXPECT_EQ(img.at(21, 222), kBar) << c.percent;
      EXPECT_EQ(img.at(c.last_fill, 224), kBar) << c.percent;
      EXPECT_EQ(img.at(c.last_fill + 1, 222), kFrame) << c.percent;
    } else {
      EXPECT_EQ(img.at(21, 222), kFrame);
    }
    // The percentage sits right-aligned above the bar's end.
    int lit = 0;
    // Counting pixels of the text colour shows that something was written without tying the test
    // to the shapes of the digits.
    for (uint32_t y = 199; y <= 218; y++) {
      for (uint32_t x = 600; x < 696; x++) lit += img.at(x, y) == kText;
    }
    EXPECT_GT(lit, 20) << c.percent;
    for (uint32_t x = 696; x <= 700; x++) EXPECT_NE(img.at(x, 210), kText);
  }
}

TEST(UaScreen, OverallPercent) {
  // The wanted values fit 30 points for verifying and 70 for updating, shared among n deltas with
  // fractions dropped. With 3 deltas and 2 left to update at 50: 30 + 23 + 11 = 64. With all 3
  // left to verify at 90: 9 of the first delta's 10. Hidden progress and a count of zero both give
  // 0.
  struct {
    int32_t n, verify_left, update_left, show;
    uint32_t engine;
    int32_t want;
  } cases[] = {{3, 0, 2, 1, 50, 64},
               {3, 3, 3, 1, 90, 9},
               {3, 0, 2, 0, 50, 0},
               {1, 0, 1, 1, 100, 100},
               {0, 0, 0, 1, 50, 0}};
  for (const auto& c : cases) {
    gv_delta_count = c.n;
    gv_verify_left = c.verify_left;
    gv_update_left = c.update_left;
    gv_show_progress = c.show;
    EXPECT_EQ(overall_percent(c.engine), c.want);
  }
  // These globals were changed in the test process itself, not in a child, so they outlive the
  // test.
  gv_show_progress = 1;
}

TEST(UaScreen, LogoOfEveryColourTypeIsDrawnAndClipped) {
  uat::scratch_root root;
  // 2x1 logos: pixel 0 is pure green, pixel 1 mid grey.
  struct {
    const char* what;
    int type, depth;
    // Samples are 16 bits wide at either depth. For the palette case they are indexes: pixel 0
    // uses entry 1, green, and pixel 1 uses entry 0, grey.
    std::vector<uint16_t> samples;
    std::vector<uint8_t> palette;
    uint32_t px0, px1;
  } cases[] = {
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, {0, 255, 0, 128, 128, 128}, {}, 0x00FF00, 0x808080},
      {"rgba8",
       PNG_COLOR_TYPE_RGB_ALPHA,
       8,
       {0, 255, 0, 255, 128, 128, 128, 255},
       {},
       0x00FF00,
       0x808080},
      {"rgb16",
       PNG_COLOR_TYPE_RGB,
       16,
       {0, 0xFFFF, 0, 0x8080, 0x8080, 0x8080},
       {},
       0x00FF00,
       0x808080},
      {"palette",
       PNG_COLOR_TYPE_PALETTE,
       8,
       {1, 0},
       {128, 128, 128, 0, 255, 0},
       0x00FF00,
       0x808080},
      {"grey", PNG_COLOR_TYPE_GRAY, 8, {255, 128}, {}, 0xFFFFFF, 0x808080},
      {"grey+alpha16",
       PNG_COLOR_TYPE_GRAY_ALPHA,
       16,
       {0xFFFF, 0xFFFF, 0x8080, 0xFFFF},
       {},
       0xFFFFFF,
       0x808080},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fb2png::write_png(root.path("/sbin/fota_logo.png"), 2, 1, c.type, c.depth,
                                  c.samples, c.palette))
        << c.what;
    rgb_image img = screen_after(root, 32, [] { InitScreen(2); });
    ASSERT_EQ(img.w, kW) << c.what;
    EXPECT_EQ(img.at(0, 0), c.px0) << c.what;
    EXPECT_EQ(img.at(1, 0), c.px1) << c.what;
    // Black right after the second pixel shows that the logo is drawn at its own size, not
    // stretched.
    EXPECT_EQ(img.at(2, 0), 0u) << c.what;
  }
  // A logo larger than the screen is clipped; 16-bit pixels keep green's six bits.
  std::vector<uint16_t> big(static_cast<size_t>(kW + 40) * (kH + 40) * 3, 0);
  for (size_t i = 1; i < big.size(); i += 3) big[i] = 0xFC;
  ASSERT_TRUE(fb2png::write_png(root.path("/sbin/fota_logo.png"), kW + 40, kH + 40,
                                PNG_COLOR_TYPE_RGB, 8, big));
  screen_after(root, 16, [] { InitScreen(2); });
  uat::bytes fb = root.read("/dev/graphics/fb0");
  ASSERT_EQ(fb.size(), kW * kH * 2);
  // 0xFC keeps its top six bits as 63, and 63 << 5 is 0x07E0. Cut to five bits, green would read
  // 0x07C0. Checking the last pixel too shows that the clipped rows still line up.
  EXPECT_EQ(fb[0] | (fb[1] << 8), 0x07E0);
  EXPECT_EQ(fb[fb.size() - 2] | (fb[fb.size() - 1] << 8), 0x07E0);

  root.write("/sbin/fota_logo.png", {'n', 'o', 't', ' ', 'p', 'n', 'g', '!', 0});
  rgb_image img = screen_after(root, 32, [] { InitScreen(2); });
  EXPECT_EQ(img.at(0, 0), 0u);  // a broken logo is skipped
  // The frame is still there, so a bad logo costs only the logo and not the rest of the screen.
  EXPECT_EQ(img.at(20, 220), 0x2D2D2Du);
}

TEST(UaScreen, DrawsOnceAndOnlyFromTheVerifyStage) {
  uat::scratch_root root;
  root.write("/dev/graphics/fb0", {});
  // The first InitScreen call settles the matter: after stage 3, a later call with stage 2 leaves
  // the screen unmapped as well. Each half needs its own child so that it starts with the screen
  // not yet set up.
  EXPECT_EQ(uat::in_child([] {
              InitScreen(3);  // not stage 2: the frame buffer is never opened
              InitScreen(2);
              gui_progress(nullptr, 50);
              return fota_screen.mem == nullptr ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(root.read("/dev/graphics/fb0").empty());
  // A display that never pans does not stall the run.
  EXPECT_EQ(uat::in_child([] {
              // Set inside the child, so the failing display does not carry over into other tests.
              g_plat.fb_pan_failures = 1 << 30;
              InitScreen(2);
              gui_progress(nullptr, 10);
              return fota_screen.mem != nullptr ? 0 : 1;
            }),
            0);
}

}  // namespace
