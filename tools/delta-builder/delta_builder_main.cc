// Command-line front end.
//   mv-delta-builder image OUT --old FILE --new FILE [--sector N] [--package]
//     a raw-image delta that rebuilds NEW from OLD in place
//   mv-delta-builder image OUT --old FILE --new FILE --body FILE [--package]
//     only the container: the header block around the given body
//   mv-delta-builder fs OUT --old DIR --new DIR [--prefix PATH] [--sector N]
//     a file-system delta that turns the tree at OLD into the tree at NEW;
//     its names are PATH followed by the path under each tree
//   mv-delta-builder cimage OUT --old FILE --new FILE --format F [--level L]
//                    [--sector N] [--package]
//     a compressed-image delta rebuilding NEW from OLD in place through
//     their uncompressed form; F is zlib (one zlib stream), cramfs,
//     squashfs (gzip) or zip; L the level the image was compressed at
//     (without it, the level that re-makes NEW's streams most closely)
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../update_agent/engine/eng_update.h"
#include "builder_csection.h"
#include "builder_fs.h"
#include "builder_plan.h"
#include "delta_builder.h"
#include "engine_api.h"

// The builder checks its plan with the engine, which traces through these.
uint32_t MV_KickWatchdog() {
  return 0;
}
uint32_t MV_PrintLog(ua_device_ops*, const char*, ...) {
  return 0;
}
// It reads no delta file.
uint32_t MV_GetDelta(ua_device_ops*, uint8_t*, uint32_t, uint32_t) {
  return 0x80000099;
}
uint32_t MV_MapDeltaOffset(ua_device_ops*, uint32_t, uint32_t*) {
  return 0x80000099;
}

// A sector size the engine can apply: a power of two from `lo` to 16 MiB
// (image sectors are whole flash pages). Complains and returns false
// otherwise.
static bool parse_sector(const char* text, uint32_t lo, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  bool ok = *text && *text != '-' && end && !*end && errno == 0 && v >= lo && v <= 0x1000000 &&
            (v & (v - 1)) == 0;
  if (!ok) {
    std::fprintf(stderr,
                 "mv-delta-builder: --sector %s: a power of two from 0x%x to 0x1000000 is needed\n",
                 text, lo);
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

constexpr uint32_t kAgentBuffers = UA_BACKUP_BUFFERS;
constexpr uint32_t kAgentWindow = 32u << 20;

static int usage() {
  std::fprintf(stderr,
               "usage: mv-delta-builder image OUT --old OLD --new NEW [--sector N] "
               "[--body BODY] [--package]\n"
               "       mv-delta-builder fs OUT --old DIR --new DIR [--prefix PATH] [--sector N]\n"
               "       mv-delta-builder cimage OUT --old FILE --new FILE --format "
               "zlib|cramfs|squashfs|zip [--level L] [--sector N] [--package]\n");
  return 2;
}

static int fs_main(int argc, char** argv) {
  std::string out = argv[2], old_dir, new_dir, prefix;
  uint32_t sector = 4096;
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 < argc && a == "--old") {
      old_dir = argv[++i];
    } else if (i + 1 < argc && a == "--new") {
      new_dir = argv[++i];
    } else if (i + 1 < argc && a == "--prefix") {
      prefix = argv[++i];
    } else if (i + 1 < argc && a == "--sector") {
      if (!parse_sector(argv[++i], 512, &sector)) return 2;
    } else {
      return usage();
    }
  }
  if (old_dir.empty() || new_dir.empty()) return usage();
  db::fs_changes changes;
  std::string err;
  if (!db::fs_changes_from_trees(old_dir, new_dir, prefix, &changes, &err)) {
    std::fprintf(stderr, "mv-delta-builder: cannot compare the trees: %s\n", err.c_str());
    return 1;
  }
  changes.sector_size = sector;
  db::bytes delta;
  if (!db::fs_delta(changes, &delta, &err)) {
    std::fprintf(stderr, "mv-delta-builder: cannot build the delta: %s\n", err.c_str());
    return 1;
  }
  std::printf(
      "%zu changed, %zu kept, %zu new files, %zu new folders, %zu links; removed %zu links, "
      "%zu files, %zu folders\n",
      changes.changed.size(), changes.kept.size(), changes.new_files.size(),
      changes.new_folders.size(), changes.links.size(), changes.remove_links.size(),
      changes.delete_files.size(), changes.delete_folders.size());
  if (!db::write_file(out, delta)) {
    std::fprintf(stderr, "mv-delta-builder: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out.c_str(), delta.size());
  return 0;
}

// The whole file as one zlib stream.
static bool zlib_file(const db::bytes& img, std::vector<db::cimg_chunk>* out, std::string* err) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  db::bytes plain(img.size() * 4 + 64);
  z.next_in = const_cast<Bytef*>(img.data());
  z.avail_in = uInt(img.size());
  int r = Z_OK;
  while (r == Z_OK) {
    if (z.total_out == plain.size()) plain.resize(plain.size() * 2);
    z.next_out = plain.data() + z.total_out;
    z.avail_out = uInt(plain.size() - z.total_out);
    r = inflate(&z, Z_NO_FLUSH);
  }
  size_t used = z.total_in;
  plain.resize(z.total_out);
  inflateEnd(&z);
  if (r != Z_STREAM_END || used != img.size()) {
    *err = "not one zlib stream";
    return false;
  }
  out->push_back({0, plain, img});
  return true;
}

static bool cramfs_file(const db::bytes& img, std::vector<db::cimg_chunk>* out, std::string* err) {
  return db::cramfs_chunks(img, out, err);
}

static int cimage_main(int argc, char** argv) {
  std::string out = argv[2], old_path, new_path, format;
  bool as_package = false;
  db::csection_options o;
  o.sector_size = 0x40000;
  unsigned long level = 0;  // 0: found from the new image
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i];
    char* end = nullptr;
    if (a == "--package") {
      as_package = true;
    } else if (i + 1 < argc && a == "--old") {
      old_path = argv[++i];
    } else if (i + 1 < argc && a == "--new") {
      new_path = argv[++i];
    } else if (i + 1 < argc && a == "--format") {
      format = argv[++i];
    } else if (i + 1 < argc && a == "--level") {
      const char* text = argv[++i];
      level = std::strtoul(text, &end, 0);
      if (!*text || *text == '-' || !end || *end || level == 0 || level > 9) {
        std::fprintf(stderr, "mv-delta-builder: --level %s: 1 to 9 is needed\n", text);
        return 2;
      }
    } else if (i + 1 < argc && a == "--sector") {
      if (!parse_sector(argv[++i], 0x1000, &o.sector_size)) return 2;
    } else {
      return usage();
    }
  }
  using finder = bool (*)(const db::bytes&, std::vector<db::cimg_chunk>*, std::string*);
  finder find = nullptr;
  uint16_t framing = 0x1000;
  if (format == "zlib") {
    find = zlib_file;
    o.comp_type = 4;
  } else if (format == "cramfs") {
    find = cramfs_file;
    o.comp_type = 3;
  } else if (format == "squashfs") {
    find = db::squashfs_chunks;
    o.comp_type = 4;
  } else if (format == "zip") {
    find = db::zip_chunks;
    o.comp_type = 11;
    framing = 0;
  }
  if (!find || old_path.empty() || new_path.empty()) return usage();
  db::cimg_side old_side, new_side;
  if (!db::read_file(old_path, &old_side.image) || !db::read_file(new_path, &new_side.image)) {
    std::fprintf(stderr, "mv-delta-builder: cannot read input\n");
    return 1;
  }
  std::string err;
  db::bytes delta;
  db::csection_info info;
  bool found = find(old_side.image, &old_side.streams, &err) &&
               find(new_side.image, &new_side.streams, &err);
  // At a level other than the image's, fix-up rows carry whole streams.
  if (found && level == 0) level = db::csection_best_level(new_side.streams, framing);
  o.kind = static_cast<uint16_t>(6 | (level << 8) | framing);
  if (!found || !db::csection_delta(old_side, new_side, o, &delta, &info, &err)) {
    std::fprintf(stderr, "mv-delta-builder: cannot build the delta: %s\n", err.c_str());
    return 1;
  }
  // The agent's backup buffers must hold what the update saves.
  if (info.buffers > kAgentBuffers) {
    std::fprintf(stderr,
                 "mv-delta-builder: the update needs %u backup buffers, the agent offers %u; "
                 "a larger --sector needs fewer\n",
                 info.buffers, kAgentBuffers);
    return 1;
  }
  if (info.window > kAgentWindow) {
    std::fprintf(stderr,
                 "mv-delta-builder: the update needs about %llu MiB of the agent's %u MiB of RAM "
                 "(a flash sector of the image holds too much uncompressed data); a smaller "
                 "--sector needs less\n",
                 static_cast<unsigned long long>(info.window >> 20), kAgentWindow >> 20);
    return 1;
  }
  std::printf(
      "sectors of 0x%x, level %lu, %u written, %u saved whole in %u backup buffers, %u fix-up "
      "rows\n",
      o.sector_size, level, info.ordered, info.saved, info.buffers, info.rows);
  if (as_package) delta = db::package({db::component{0, 0xFFFFFFFF, 0, delta}});
  if (!db::write_file(out, delta)) {
    std::fprintf(stderr, "mv-delta-builder: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out.c_str(), delta.size());
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "cimage") == 0) return cimage_main(argc, argv);
  if (argc >= 3 && std::strcmp(argv[1], "fs") == 0) return fs_main(argc, argv);
  if (argc < 3 || std::strcmp(argv[1], "image") != 0) return usage();
  std::string out = argv[2], old_path, new_path, body_path;
  bool as_package = false;
  uint32_t sector = 0x40000;
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--package") {
      as_package = true;
    } else if (i + 1 < argc && a == "--old") {
      old_path = argv[++i];
    } else if (i + 1 < argc && a == "--new") {
      new_path = argv[++i];
    } else if (i + 1 < argc && a == "--sector") {
      if (!parse_sector(argv[++i], 0x1000, &sector)) return 2;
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
  db::bytes delta;
  if (!body_path.empty()) {
    db::image_header h;
    h.pre.flags = 0x80000000u;
    h.old_size = h.tail_old_size = static_cast<uint32_t>(old_img.size());
    h.new_size = h.tail_new_size = static_cast<uint32_t>(new_img.size());
    h.old_crc = db::crc32(old_img.data(), old_img.size());
    h.new_crc = db::crc32(new_img.data(), new_img.size());
    delta = db::image_delta(h, body);
  } else {
    db::plan_delta d;
    std::string err;
    if (!db::smallest_image_delta(old_img, new_img, sector, &delta, &d, &err)) {
      std::fprintf(stderr, "mv-delta-builder: cannot plan the update: %s\n", err.c_str());
      return 1;
    }
    std::printf("sectors of 0x%x, %u backup buffers, %u copied, %u literal, %u difference bytes\n",
                d.sector_size, d.num_buffers, d.copy_bytes, d.literal_bytes, d.diff_bytes);
  }
  if (as_package) delta = db::package({db::component{0, 0xFFFFFFFF, 0, delta}});
  if (!db::write_file(out, delta)) {
    std::fprintf(stderr, "mv-delta-builder: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out.c_str(), delta.size());
  return 0;
}
