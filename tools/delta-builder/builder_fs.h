// Builder of file-system deltas: header, check table, the LZMA metadata
// block (names, size and attribute tables), the difference data of each
// changed file (a plain section of the plan builder) and the LZMA content
// of each new file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "delta_builder.h"

namespace db {

// A name is written in the 8-bit form unless `utf16` asks for the other.
struct fs_name {
  std::string text;
  bool utf16 = false;
};

struct fs_file {  // changed (old_data differs) or kept (old_data unused)
  fs_name new_name;
  fs_name old_name;  // empty text: same name
  bytes old_data;
  bytes new_data;
  std::string attrs;  // "mode:uid:gid", empty for none
  bool optional = false;
};

struct fs_new_file {
  fs_name name;
  bytes data;
  std::string attrs;
  bool optional = false;
};

struct fs_folder {
  fs_name name;
  std::string attrs;
};

struct fs_link {
  fs_name name;
  std::string reference;
  std::string attrs;
};

struct fs_changes {
  std::vector<fs_file> changed;
  std::vector<fs_file> kept;
  std::vector<fs_new_file> new_files;
  std::vector<fs_folder> new_folders;
  std::vector<fs_link> links;
  std::vector<fs_name> remove_links, delete_files, delete_folders;
  uint32_t sector_size = 4096;
  uint32_t flags = 0;
  uint32_t version = kProtocolVersion;
  // Changes the unpacked metadata block before it is packed (damaged deltas
  // with a valid signature, for tests).
  std::function<void(bytes&)> metadata_patch;
};

// Builds the sealed delta; false with `err` when a changed file cannot be
// planned.
bool fs_delta(const fs_changes& s, bytes* out, std::string* err);

// The description that turns the tree at `old_dir` into the tree at `new_dir`
// (names are "/" and the path under the tree's top, prefixed by `prefix`):
// unchanged and moved files are kept, files of the same name with other
// content are changed, the rest is created or removed. Modes and owners go
// with every created or kept entry.
bool fs_changes_from_trees(const std::string& old_dir, const std::string& new_dir,
                        const std::string& prefix, fs_changes* s, std::string* err);

}  // namespace db
