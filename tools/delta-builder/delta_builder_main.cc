// Command-line front end: wraps a body file into an image delta record, and
// optionally a package.
//   mv-delta-builder image OUT --old FILE --new FILE [--body FILE] [--package]
#include <cstdio>
#include <cstring>
#include <string>

#include "delta_builder.h"

static int usage() {
  std::fprintf(stderr,
               "usage: mv-delta-builder image OUT --old OLD --new NEW [--body BODY] "
               "[--package]\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "image") != 0) return usage();
  std::string out = argv[2], old_path, new_path, body_path;
  bool as_package = false;
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--package") {
      as_package = true;
    } else if (i + 1 < argc && a == "--old") {
      old_path = argv[++i];
    } else if (i + 1 < argc && a == "--new") {
      new_path = argv[++i];
    } else if (i + 1 < argc && a == "--body") {
      body_path = argv[++i];
    } else {
      return usage();
    }
  }
  db::bytes old_img, new_img, body;
  if (!db::read_file(old_path, &old_img) || !db::read_file(new_path, &new_img) ||
      (!body_path.empty() && !db::read_file(body_path, &body))) {
    std::fprintf(stderr, "mv-delta-builder: cannot read input\n");
    return 1;
  }
  db::image_header h;
  h.pre.flags = 0x80000000u;
  h.old_size = h.tail_old_size = static_cast<uint32_t>(old_img.size());
  h.new_size = h.tail_new_size = static_cast<uint32_t>(new_img.size());
  h.old_crc = db::crc32(old_img.data(), old_img.size());
  h.new_crc = db::crc32(new_img.data(), new_img.size());
  db::bytes delta = db::image_delta(h, body);
  if (as_package) delta = db::package({db::component{0, 0xFFFFFFFF, 0, delta}});
  if (!db::write_file(out, delta)) {
    std::fprintf(stderr, "mv-delta-builder: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out.c_str(), delta.size());
  return 0;
}
