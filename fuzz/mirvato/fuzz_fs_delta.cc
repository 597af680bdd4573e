// Fuzz target: the file-system delta reader and update over any delta, on an
// in-memory tree. The delta's signature is sealed again before each run so
// that the counts, tables, packed metadata and names are reached.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "eng_entry.h"
#include "eng_fs.h"
#include "engine_api.h"
#include "engine_int.h"
#include "fuzz_port.h"

namespace {

using path_t = std::u16string;
// Every error code returned by the functions below has the top bit set, as this one has.
constexpr uint32_t kFail = 0x80000000;
// Largest size a file may grow to, 1 MiB, so that a delta with huge offsets cannot exhaust memory.
constexpr size_t kFileCap = 1 << 20;

// The whole file system as the engine sees it. Files, folders and links are separate name spaces
// keyed by full path, and nothing ties a file to its parent folder. A handle is a one-based index
// into handles, which holds paths, not file contents.
struct tree {
  std::map<path_t, std::vector<uint8_t>> files;
  std::set<path_t> folders;
  std::map<path_t, path_t> links;
  std::vector<path_t> handles;
};
tree g_tree;

// Turns a zero-terminated path into the key used by all the maps. Runs of slashes shrink to one,
// so "//tmp//fota" and "/tmp/fota" name the same entry, but a single trailing slash stays. A null
// pointer gives the empty path.
path_t norm(const uint16_t* p) {
  path_t s;
  for (; p && *p; p++)
    if (!(*p == '/' && !s.empty() && s.back() == '/')) s.push_back(char16_t(*p));
  return s;
}

// Looks the file up by name at each call, so a handle whose file was deleted or moved away yields
// null instead of a dangling pointer. The pointer returned is good only until the file is erased
// or the tree is reset.
std::vector<uint8_t>* file_of(long h) {
  if (h < 1 || size_t(h) > g_tree.handles.size()) return nullptr;
  auto it = g_tree.files.find(g_tree.handles[size_t(h - 1)]);
  return it == g_tree.files.end() ? nullptr : &it->second;
}

// The old tree the sample delta was made for.
const char* const kOldFiles[][2] = {
    {"/system/lib/libc.so", "libc old contents, libc old contents, libc old contents"},
    {"/system/bin/tool", "tool"},
    {"/system/app/keep.apk", "kept as it is"},
    {"/system/etc/gone.txt", "gone"},
};

// Must run before each input: the update changes the tree, and what one input left would otherwise
// alter the next one's result.
void reset_tree() {
  g_tree = {};
  for (const char* d : {"/system", "/system/lib", "/system/bin", "/system/app", "/system/etc",
                        "/system/old", "/tmp", "/tmp/fota"})
    g_tree.folders.insert(path_t(d, d + std::strlen(d)));
  for (const auto& f : kOldFiles)
    g_tree.files[path_t(f[0], f[0] + std::strlen(f[0]))] =
        std::vector<uint8_t>(f[1], f[1] + std::strlen(f[1]));
  g_tree.links[u"/system/bin/old_link"] = u"tool";
}

}  // namespace

// Mode 1 creates the file or empties an existing one, mode 2 creates it only if absent, and any
// other mode needs it to exist. The handle stays -1 on failure.
uint32_t MV_OpenFile(ua_device_ops*, const uint16_t* path, uint32_t mode, long* handle) {
  *handle = -1;
  path_t p = norm(path);
  auto it = g_tree.files.find(p);
  if (mode == 1) {
    g_tree.files[p].clear();
  } else if (it == g_tree.files.end()) {
    if (mode != 2) return 0x800000CB;
    g_tree.files[p];
  }
  // Slots are only ever appended until the tree is reset, so the first open gives 1, the second 2,
  // even for the same path.
  g_tree.handles.push_back(p);
  *handle = long(g_tree.handles.size());
  return 0;
}
// Only checks the range. The slot is kept, because removing it would renumber the handles after
// it.
uint32_t MV_CloseFile(ua_device_ops*, long h) {
  return h >= 1 && size_t(h) <= g_tree.handles.size() ? 0 : 0x800000CC;
}
uint32_t MV_ReadFile(ua_device_ops*, long h, uint32_t pos, uint8_t* buf, uint32_t size) {
  std::vector<uint8_t>* f = file_of(h);
  // Reads are all or nothing. Subtracting after the position check avoids an overflowing sum: in a
  // 10-byte file, position 8 with size 3 fails since only 2 bytes remain, while size 0 at position
  // 10 succeeds.
  if (!f || pos > f->size() || size > f->size() - pos) return 0x800000CE;
  if (size) std::memcpy(buf, f->data() + pos, size);
  return 0;
}
uint32_t MV_WriteFile(ua_device_ops*, long h, uint32_t pos, const uint8_t* buf, uint32_t size) {
  std::vector<uint8_t>* f = file_of(h);
  // The sum is taken in 64 bits, since position 0xFFFFFFFF with size 2 would wrap to 1 in 32 bits
  // and pass. Once it is within the cap, the 32-bit sums below cannot wrap.
  if (!f || uint64_t(pos) + size > kFileCap) return 0x800000CF;
  // Writing past the end fills the gap with zeros, and writing inside the file never shortens it.
  if (f->size() < pos + size) f->resize(pos + size);
  if (size) std::memcpy(f->data() + pos, buf, size);
  return 0;
}
uint32_t MV_DeleteFile(ua_device_ops*, const uint16_t* path) {
  return g_tree.files.erase(norm(path)) ? 0 : kFail;
}
// Removes the folder's name alone; files stored under that path stay in the tree.
uint32_t MV_DeleteFolder(ua_device_ops*, const uint16_t* path) {
  return g_tree.folders.erase(norm(path)) ? 0 : kFail;
}
uint32_t MV_GetFileSize(ua_device_ops*, long h) {
  std::vector<uint8_t>* f = file_of(h);
  // Size and error share the return value. The cap keeps sizes at or below 0x100000, so they
  // cannot be mistaken for an error code.
  return f ? uint32_t(f->size()) : 0x800000D2;
}
uint32_t MV_ResizeFile(ua_device_ops*, long h, uint32_t size) {
  std::vector<uint8_t>* f = file_of(h);
  if (!f || size > kFileCap) return 0x800000D1;
  f->resize(size);
  return 0;
}
uint32_t MV_SyncFile(ua_device_ops*, long h) {
  return file_of(h) ? 0 : 0x80000021;
}
uint32_t MV_Unlink(ua_device_ops*, const uint16_t* path) {
  return g_tree.links.erase(norm(path)) ? 0 : kFail;
}
uint32_t MV_MoveFile(ua_device_ops*, const uint16_t* from, const uint16_t* to) {
  auto it = g_tree.files.find(norm(from));
  if (it == g_tree.files.end()) return 0x80000021;
  // The contents are taken out before the erase, which invalidates the iterator. An existing
  // destination is replaced, and a move onto the same path keeps the file.
  std::vector<uint8_t> data = std::move(it->second);
  g_tree.files.erase(it);
  g_tree.files[norm(to)] = std::move(data);
  return 0;
}
uint32_t MV_CopyFile(ua_device_ops*, const uint16_t* from, const uint16_t* to) {
  auto it = g_tree.files.find(norm(from));
  if (it == g_tree.files.end()) return 0x800000CD;
  std::vector<uint8_t> data = it->second;
  g_tree.files[norm(to)] = std::move(data);
  return 0;
}
uint32_t MV_CreateFolder(ua_device_ops*, const uint16_t* path) {
  return g_tree.folders.insert(norm(path)).second ? 0 : kFail;
}
uint32_t MV_SetFileAttributes(ua_device_ops*, const uint16_t* path, const uint8_t*, uint32_t) {
  path_t p = norm(path);
  return g_tree.files.count(p) || g_tree.folders.count(p) || g_tree.links.count(p) ? 0 : kFail;
}
uint32_t MV_VerifyLinkReference(ua_device_ops*, const uint16_t* link, const uint16_t* target) {
  auto it = g_tree.links.find(norm(link));
  return it != g_tree.links.end() && it->second == norm(target) ? 0 : kFail;
}
// Refuses a name already held by a link or a file. The target is stored without checking that it
// exists, so dangling links are possible.
uint32_t MV_Link(ua_device_ops*, const uint16_t* link, const uint16_t* target) {
  path_t p = norm(link);
  if (g_tree.links.count(p) || g_tree.files.count(p)) return 0x800100E3;
  g_tree.links[p] = norm(target);
  return 0;
}
uint32_t MV_GetAvailableFreeSpace(ua_device_ops*, const uint16_t*, uint32_t* out) {
  *out = 1 << 20;
  return 0;
}
// The in-memory tree keeps no saves: the update runs without a rollback.
uint32_t MV_SaveEntry(ua_device_ops*, const uint16_t*, const uint16_t*) {
  return kFail;
}
uint32_t MV_RestoreEntry(ua_device_ops*, const uint16_t*, const uint16_t*, uint32_t) {
  return kFail;
}
// What the update made is not kept.
uint32_t MV_NoteTarget(ua_device_ops*, const uint16_t*, const FsTarget*) {
  return 0;
}
uint32_t MV_CheckNotedTargets(ua_device_ops*) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> ram(4 << 20);
  if (size < SECTION_HEADER_SIZE || size > (1 << 20)) return 0;
  std::vector<uint8_t> delta(data, data + size);
  // The length goes in first because the signature, stored in the first four bytes, covers
  // everything from byte 4 on, the length included.
  store_le32(delta.data() + 4, uint32_t(size));
  store_le32(delta.data(), calc_sig(delta.data() + 4, uint32_t(size - 4), 0));
  fuzz_set_delta(delta.data(), delta.size());
  static const uint16_t root[] = {'/', 0};
  static const uint16_t temp[] = {'/', 't', 'm', 'p', '/', 'f', 'o', 't', 'a', 0};
  static const uint16_t name[] = {'P', 'l', 'a', 't', 'f', 'o', 'r', 'm', 0};
  reset_tree();
  eng_fs_rollback = false;
  // Scout, then the update on what the scout left.
  for (uint32_t op : {1u, 3u}) {
    // Engine globals start afresh for each pass, while the tree and the contents of ram carry over
    // from the first pass to the second.
    dlxG = {};
    delta_base = 0;
    if (fs_update_main(nullptr, root, root, temp, name, ram.data(), uint32_t(ram.size()), op))
      break;
  }
  return 0;
}
