// Progress screen: logo and bar drawn straight into the frame buffer.
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ua_font.h"
#include "ua_int.h"
#include "ua_platform.h"

fota_screen_state fota_screen = {0, 0, 0, nullptr, -1, -1, 0};

namespace {

constexpr int kPanAttempts = 20;
const char kLogo[] = "/sbin/fota_logo.png";

struct palette {
  uint32_t frame, bar, text, black;
};
palette colours() {
  if (fota_screen.bpp == 32) return {0x2D2D2D, 0x1414FF, 0xC8C8C8, 0};
  return {0x2945, 0x109F, 0xCE59, 0};
}

void put_pixel(int x, int y, uint32_t colour, uint8_t* mem) {
  if (mem == nullptr || x < 0 || y < 0 || static_cast<uint32_t>(x) >= fota_screen.xres ||
      static_cast<uint32_t>(y) >= fota_screen.yres) {
    return;
  }
  size_t idx = static_cast<size_t>(y) * fota_screen.xres + static_cast<size_t>(x);
  if (fota_screen.bpp == 32) {
    reinterpret_cast<uint32_t*>(mem)[idx] = colour;
  } else {
    reinterpret_cast<uint16_t*>(mem)[idx] = static_cast<uint16_t>(colour);
  }
}

void draw_line(int x0, int y0, int x1, int y1, uint32_t colour, uint8_t* mem) {
  if (x0 == x1) {
    for (int y = y0; y <= y1; y++) put_pixel(x0, y, colour, mem);
  } else if (y0 == y1) {
    for (int x = x0; x <= x1; x++) put_pixel(x, y0, colour, mem);
  }
}

void draw_rect(int x0, int y0, int x1, int y1, uint32_t colour, uint8_t* mem) {
  if (y0 > y1 || x0 > x1) return;
  draw_line(x0, y0, x1, y0, colour, mem);
  draw_line(x0, y0, x0, y1, colour, mem);
  draw_line(x0, y1, x1, y1, colour, mem);
  draw_line(x1, y0, x1, y1, colour, mem);
}

void fill_rect(int x0, int y0, int x1, int y1, uint32_t colour, uint8_t* mem) {
  if (y0 > y1 || x0 > x1) return;
  for (int y = y0; y <= y1; y++) draw_line(x0, y, x1, y, colour, mem);
}

int draw_glyph(int x, int y, int c, uint32_t colour, uint8_t* mem) {
  const ua_glyph* g = ua_font_glyph(c);
  for (int row = 0; row < UA_FONT_HEIGHT; row++) {
    for (int col = 0; col < g->width; col++) {
      if (g->rows[row] & (0x8000 >> col)) put_pixel(x + col, y - UA_FONT_HEIGHT + row, colour, mem);
    }
  }
  return x + g->width;
}

int text_width(const char* text) {
  int w = 0;
  for (const char* p = text; *p; p++) w += ua_font_glyph(static_cast<uint8_t>(*p))->width - 1;
  return w;
}

void draw_text(const char* text, int x, int y, uint32_t colour, uint8_t* mem) {
  for (const char* p = text; *p; p++) {
    const ua_glyph* g = ua_font_glyph(static_cast<uint8_t>(*p));
    if (x < 0) {
      x += g->width - 1;
      continue;
    }
    if (static_cast<uint32_t>(x + g->width - 1) > fota_screen.xres) break;
    x = draw_glyph(x, y, static_cast<uint8_t>(*p), colour, mem);
  }
}

void draw_percent(int x, int y, int w, int h, uint32_t frame, uint32_t bg, uint32_t bar,
                  int percent, uint8_t* mem) {
  int x1 = x + w, y1 = y + h;
  draw_rect(x, y, x1, y1, frame, mem);
  fill_rect(x + 1, y + 1, x1 - 1, y1 - 1, bg, mem);
  fill_rect(x + 1, y + 1, x + (w - 1) * percent / 100, y1 - 1, bar, mem);
  UA_LOG("<2>UA/All(%s)  print percent text");
  char text[10];
  snprintf(text, sizeof(text), "%3d %%", percent);
  int tw = text_width(text);
  palette c = colours();
  fill_rect(x1 - 5 - tw, 203, x1, 218, c.black, mem);
  draw_text(text, x1 - 5 - tw, 218, c.text, mem);
}

void draw_bar(int percent) {
  if (fota_screen.mem == nullptr) return;
  palette c = colours();
  draw_percent(20, 220, static_cast<int>(fota_screen.xres) - 40, 5, c.frame, c.frame, c.bar,
               percent, fota_screen.mem);
}

plat_fb_var g_var;

void fb_update() {
  if (fota_screen.fb_fd < 0) return;
  // A display that will not pan must not hold up the update.
  for (int i = 0; i < kPanAttempts; i++) {
    if (plat_fb_pan(fota_screen.fb_fd, &g_var) == 0) return;
    if (!plat_under_root()) usleep(5000);
  }
  UA_LOG("<2>UA/ERROR(%s)  FBIOPAN_DISPLAY keeps failing, screen not updated\n");
}

struct png_info_out {
  uint32_t width, height, rowbytes, channels;
};

void draw_logo_row(const png_info_out* info, uint32_t y, const uint8_t* row) {
  for (uint32_t i = 0; i * info->channels < info->rowbytes && i < fota_screen.xres; i++) {
    const uint8_t* px = row + i * info->channels;
    uint32_t r = px[0], g = px[1], b = px[2];
    uint32_t colour = fota_screen.bpp == 32 ? (r << 16 | g << 8 | b)
                                            : ((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    put_pixel(static_cast<int>(i), static_cast<int>(y), colour, fota_screen.mem);
  }
}

// Decodes any PNG colour type to 8-bit RGB or RGBA rows and hands each row
// to `cb`. 1 on success, -1 when it cannot be read, -2 when not a PNG.
int read_png(const char* path, void (*cb)(const png_info_out*, uint32_t, const uint8_t*)) {
  printf("%s(%s, 0x%x)\n", "read_png", path, 0);
  FILE* f = fopen(ua_path(path).c_str(), "rb");
  if (f == nullptr) {
    perror("read_png");
    return -1;
  }
  uint8_t sig[8];
  if (fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    fprintf(stderr, "%s(%s) is not png\n", "read_png", path);
    fclose(f);
    return -2;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    fprintf(stderr, "%s(%s) png_ptr is NULL\n", "read_png", path);
    fclose(f);
    return -1;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    fprintf(stderr, "%s(%s) info_ptr is NULL\n", "read_png", path);
    png_destroy_read_struct(&png, nullptr, nullptr);
    fclose(f);
    return -1;
  }
  static uint8_t* volatile image;
  static png_bytep* volatile rows;
  image = nullptr;
  rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    free(image);
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_colorp palette = nullptr;
  int num_palette = 0;
  if (png_get_PLTE(png, info, &palette, &num_palette) == 0) num_palette = 0;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_info_out out;
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.rowbytes = static_cast<uint32_t>(png_get_rowbytes(png, info));
  out.channels = png_get_channels(png, info);
  printf(
      "width:%d, height:%d, rowbytes:%d, num_palette:%d, bit_depth:%d, color_type:%d, "
      "channels:%d\n",
      out.width, out.height, out.rowbytes, num_palette, png_get_bit_depth(png, info),
      png_get_color_type(png, info), out.channels);
  if (out.channels < 3 || out.height == 0 || out.height > 8192 || out.rowbytes > 65536) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return -1;
  }
  image = static_cast<uint8_t*>(malloc(static_cast<size_t>(out.rowbytes) * out.height));
  rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * out.height));
  if (image == nullptr || rows == nullptr) png_error(png, "out of memory");
  for (uint32_t y = 0; y < out.height; y++) rows[y] = image + static_cast<size_t>(y) * out.rowbytes;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  for (uint32_t y = 0; y < out.height && y < fota_screen.yres; y++) cb(&out, y, rows[y]);
  free(image);
  free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return 1;
}

}  // namespace

int32_t overall_percent(uint32_t percent) {
  int32_t n = gv_delta_count;
  if (n <= 0 || gv_show_progress == 0) return 0;
  int32_t e = static_cast<int32_t>(percent > 100 ? 100 : percent);
  int32_t p;
  if (gv_verify_left != 0) {
    p = 3 * (100 * (n - gv_verify_left) / n + e / n) / 10;
  } else {
    p = 7 * (100 * (n - gv_update_left) / n + e / n) / 10 + 30;
  }
  return p;
}

int lcd_init() {
  std::string tty = ua_path("/dev/tty0");
  if (access(tty.c_str(), F_OK) == 0) {
    int fd = open(tty.c_str(), O_RDWR | O_SYNC);
    if (fd < 0) return -1;
    if (plat_console_graphics(fd) != 0) {
      close(fd);
      return -1;
    }
    fota_screen.tty_fd = fd;
  }
  int fd = open(ua_path("/dev/graphics/fb0").c_str(), O_RDWR);
  if (fd < 0) {
    printf("cannot open /dev/graphics/fb0, retrying with /dev/fb0");
    fd = open(ua_path("/dev/fb0").c_str(), O_RDWR);
    if (fd < 0) {
      UA_LOG("<2>UA/All(%s)  cannot open /dev/fb0");
      return -1;
    }
  }
  UA_LOG("<2>UA/All(%s)  lcd_init");
  if (plat_fb_get_var(fd, &g_var) != 0) {
    UA_LOG("<2>UA/All(%s)  failed to get fb0 info");
    close(fd);
    return -1;
  }
  UA_LOG("<2>UA/All(%s)  vi.xres/virtual (%d/%d) vi.yres/virtual(%d/%d), vi.bits_per_pixel(%d)",
         g_var.xres, g_var.xres_virtual, g_var.yres, g_var.yres_virtual, g_var.bits_per_pixel);
  printf("vi.xres/virtual (%d/%d) vi.yres/virtual(%d/%d), vi.bits_per_pixel(%d)", g_var.xres,
         g_var.xres_virtual, g_var.yres, g_var.yres_virtual, g_var.bits_per_pixel);
  fprintf(stderr, "vi.xres = %d\nvi.yres = %d\nvi.xres_virtual = %d\nvi.yres_virtual = %d\n",
          g_var.xres, g_var.yres, g_var.xres_virtual, g_var.yres_virtual);
  fprintf(stderr, "vi.xoffset = %d\nvi.yoffset = %d\nvi.bits_per_pixel = %d\n", g_var.xoffset,
          g_var.yoffset, g_var.bits_per_pixel);
  if (g_var.xres == 0 || g_var.yres == 0 ||
      (g_var.bits_per_pixel != 32 && g_var.bits_per_pixel != 16)) {
    close(fd);
    return -1;
  }
  size_t len = static_cast<size_t>(g_var.xres) * g_var.yres * g_var.bits_per_pixel / 8;
  void* mem = plat_fb_map(fd, len);
  if (mem == MAP_FAILED) {
    perror("failed to mmap framebuffer");
    UA_LOG("<2>UA/All(%s)  failed to mmap framebuffer");
    close(fd);
    return -1;
  }
  g_var.xoffset = g_var.yoffset = 0;
  if (plat_fb_put_var(fd, &g_var) != 0) {
    UA_LOG("<2>UA/All(%s)  fail FBIOPUT_VSCREENINFO info");
    munmap(mem, len);
    close(fd);
    return -1;
  }
  fota_screen.xres = g_var.xres;
  fota_screen.yres = g_var.yres;
  fota_screen.bpp = g_var.bits_per_pixel;
  fota_screen.mem = static_cast<uint8_t*>(mem);
  fota_screen.fb_fd = fd;
  return 0;
}

int fota_lcd_init() {
  UA_LOG("<2>UA/All(%s)  lcd init");
  lcd_init();
  UA_LOG("<2>UA/All(%s)  lcd init clear screen");
  return 0;
}

void InitScreen(int stage) {
  if (fota_screen.drawn) return;
  fota_screen.drawn = 1;
  printf("[FOTA] Init Screen");
  if (stage == 2) fota_lcd_init();
  if (fota_screen.mem != nullptr) read_png(kLogo, draw_logo_row);
  UA_LOG("<2>UA/All(%s)  draw_percent");
  draw_bar(gv_percent);
  UA_LOG("<2>UA/All(%s)  update frame buffer");
  fb_update();
}

void gui_progress(ua_device_ops*, uint32_t percent) {
  printf("[FOTA] ++ uPercent(%d%%), gv_delta_count=(%ld)\n [function: %s()]\n", percent,
         static_cast<long>(gv_delta_count), __func__);
  fprintf(stderr, "++ uPercent(%d%%), gv_delta_count=(%ld)\n", percent,
          static_cast<long>(gv_delta_count));
  int32_t p = overall_percent(percent);
  gv_percent = p;
  draw_bar(p);
  printf("[FOTA] -- Print Percent(%d)\n [function: %s()]\n", p, __func__);
  fb_update();
}
