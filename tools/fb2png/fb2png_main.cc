// fb2png FB XRES YRES BPP OUT.png     frame-buffer file to PNG
// fb2png --logo OUT.png WIDTH HEIGHT  writes a sample logo (RGB gradient)
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fb2png.h"

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--logo") == 0) {
    uint32_t w = static_cast<uint32_t>(atoi(argv[3])), h = static_cast<uint32_t>(atoi(argv[4]));
    if (w == 0 || h == 0 || w > 4096 || h > 4096) return 2;
    std::vector<uint16_t> s;
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        bool ring = ((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2)) < (h / 3) * (h / 3);
        s.push_back(static_cast<uint16_t>(ring ? 255 : x * 255 / w));
        s.push_back(static_cast<uint16_t>(ring ? 200 : y * 255 / h));
        s.push_back(static_cast<uint16_t>(ring ? 40 : 128));
      }
    }
    if (!fb2png::write_png(argv[2], w, h, PNG_COLOR_TYPE_RGB, 8, s)) {
      fprintf(stderr, "fb2png: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 6) {
    fprintf(stderr, "usage: fb2png FB XRES YRES BPP OUT.png | fb2png --logo OUT.png W H\n");
    return 2;
  }
  if (!fb2png::convert(argv[1], static_cast<uint32_t>(atoi(argv[2])),
                       static_cast<uint32_t>(atoi(argv[3])), static_cast<uint32_t>(atoi(argv[4])),
                       argv[5])) {
    fprintf(stderr, "fb2png: cannot convert %s\n", argv[1]);
    return 1;
  }
  printf("%s\n", argv[5]);
  return 0;
}
