// File-system update: checks the delta and the source tree, keeps a skip
// list and temporary files in the temp folder so that a cut update resumes,
// then removes, moves, rebuilds, links and writes files through the porting
// functions. Every name is checked before anything changes.
#include "eng_fs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "eng_entry.h"
#include "eng_image_int.h"
#include "eng_progress.h"
#include "eng_stream.h"

bool eng_fs_rollback = true;

namespace {

constexpr uint32_t kUnits = 1024;  // path buffers, terminator included
constexpr uint32_t kPiece = 65536;
constexpr uint32_t kNewPiece = 8192;
constexpr uint32_t kTraceFlag = 0x200000;
constexpr uint32_t kNoProgressFlag = 0x800;
constexpr uint32_t kUnchangedCheck = 0x10000000;

struct fs_file_entry {
  uint32_t source_crc;
  uint32_t target_crc;
  int32_t size_delta;
  uint32_t size_word;
  uint32_t delta_length;
  const uint8_t* attributes;
  uint32_t new_name;  // offsets of stored names in the names area
  uint32_t old_name;
};

struct fs_item_entry {
  uint32_t crc;
  uint32_t size_word;
  uint32_t content_length;
  const uint8_t* attributes;
  uint32_t name;
  uint32_t reference;  // links only
};

struct fs_globals {
  ua_device_ops* h;
  uint16_t src[kUnits], tgt[kUnits], tmp[kUnits], aux[kUnits];
  uint32_t src_len, tgt_len, tmp_len;
  long source_fd, target_fd, backup_fd, list_fd;
  uint32_t list_pos;
  bool resuming, separate;
  uint32_t hook_base;  // delta offset of the hooks' position 0
  uint32_t new_size;
  uint8_t* written;  // per target sector: written by the rebuild
  uint32_t written_count;
  const uint8_t* names;
  uint32_t names_size;
};
fs_globals g;

bool tracing() {
  return (dlxG.flags & kTraceFlag) != 0;
}

// ---- names -------------------------------------------------------------------

// Offset after the stored name at `off`, or 0 when it runs past the area.
uint32_t fs_skip_name(uint32_t off) {
  if (off >= g.names_size) return 0;
  if (g.names[off] != 0) {
    for (uint32_t i = off; i < g.names_size; i++)
      if (g.names[i] == 0) return i + 1;
    return 0;
  }
  if (off + 2 > g.names_size) return 0;
  uint32_t end = off + 2 + 2u * g.names[off + 1];
  return end <= g.names_size ? end : 0;
}

uint32_t fs_name_units(uint32_t off) {
  if (g.names[off] != 0) return fs_skip_name(off) - off - 1;
  return g.names[off + 1];
}

uint16_t fs_name_unit(uint32_t off, uint32_t i) {
  if (g.names[off] != 0) return g.names[off + i];
  return static_cast<uint16_t>(g.names[off + 2 + 2 * i] | (g.names[off + 3 + 2 * i] << 8));
}

// Writes the name at `dest` with a terminator; returns the terminator.
uint16_t* fs_copy_name(uint32_t off, uint16_t* dest) {
  uint32_t n = fs_name_units(off);
  for (uint32_t i = 0; i < n; i++) dest[i] = fs_name_unit(off, i);
  dest[n] = 0;
  return dest + n;
}

// A name is usable when every unit fits the 8-bit path form and no part of
// it is "..". Link references may be any such text.
bool fs_name_ok(uint32_t off, uint32_t root_len, bool is_reference) {
  uint32_t n = fs_name_units(off);
  // Room for the temporary suffix ".MV~#65535" or ".MV~$".
  if (root_len + n + 11 > FS_PATH_MAX) return false;
  if (is_reference && n == 0) return false;
  uint32_t part = 0, dots = 0;
  for (uint32_t i = 0; i <= n; i++) {
    uint16_t u = i < n ? fs_name_unit(off, i) : '/';
    if (u == 0 || u > 0xFF) return false;
    if (u == '/' || u == '\\') {
      if (part == 2 && dots == 2 && !is_reference) return false;
      part = dots = 0;
      continue;
    }
    part++;
    if (u == '.') dots++;
  }
  return true;
}

bool utf16_is_prefix(const uint16_t* a, const uint16_t* b) {
  for (; *a != 0; a++, b++)
    if (*a != *b) return false;
  return true;
}

// Root followed directly by the stored name, in one of the path buffers.
uint16_t* put_name(uint16_t* buf, uint32_t root_len, uint32_t name) {
  return fs_copy_name(name, buf + root_len);
}

void append_ascii(uint16_t* end, const char* s) {
  while (*s) *end++ = static_cast<uint8_t>(*s++);
  *end = 0;
}

// Temp path, the stored name's last component, ".MV~#" and the index.
void fs_temp_backup_name(uint32_t name, uint32_t index) {
  uint16_t* d = g.tmp + g.tmp_len;
  uint32_t n = fs_name_units(name), from = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint16_t u = fs_name_unit(name, i);
    if (u == '/' || u == '\\') from = i;
  }
  // Always one separator, so the file stays inside the temp folder.
  uint16_t first = n ? fs_name_unit(name, from) : 0;
  if (first != '/' && first != '\\') *d++ = '/';
  for (uint32_t i = from; i < n; i++) *d++ = fs_name_unit(name, i);
  char num[20];
  snprintf(num, sizeof(num), ".MV~#%u", index);
  append_ascii(d, num);
}

// ---- traces and porting wrappers ---------------------------------------------

void fs_trace_path(const char* fmt, const uint16_t* a, const uint16_t* b = nullptr) {
  if (!tracing()) return;
  char x[kUnits], y[kUnits];
  utf16_to_ascii(x, a);
  if (b) utf16_to_ascii(y, b);
  MV_PrintFSLog(g.h, fmt, x, b ? y : "");
}

uint32_t fs_open_file(const uint16_t* path, uint32_t mode, long* fd) {
  uint32_t r = MV_OpenFile(g.h, path, mode, fd);
  if (r != 0) *fd = -1;
  if (tracing()) {
    char x[kUnits];
    utf16_to_ascii(x, path);
    MV_PrintFSLog(g.h, "Mirvato: MV_OpenFile path %s, wFlag 0x%08x, handle 0x%08x\n", x, mode,
                  static_cast<uint32_t>(*fd));
  }
  return r;
}

uint32_t fs_close_file(long* fd) {
  if (*fd < 0) return 0;
  if (tracing())
    MV_PrintLog(g.h, "Mirvato: MV_CloseFile handle 0x%x\n", static_cast<uint32_t>(*fd));
  uint32_t r = MV_CloseFile(g.h, *fd);
  *fd = -1;
  return r;
}

uint32_t fs_read_file(long fd, uint32_t pos, uint8_t* buf, uint32_t len) {
  if (len == 0) return 0;
  if (tracing())
    MV_PrintLog(g.h, "Mirvato: MV_ReadFile handle 0x%x, position 0x%x, dwSize 0x%x\n",
                static_cast<uint32_t>(fd), pos, len);
  return MV_ReadFile(g.h, fd, pos, buf, len);
}

uint32_t fs_write_file(long fd, uint32_t pos, const uint8_t* buf, uint32_t len) {
  if (tracing())
    MV_PrintLog(g.h, "Mirvato: MV_WriteFile handle 0x%x, pos 0x%x, dwSize 0x%x\n",
                static_cast<uint32_t>(fd), pos, len);
  return MV_WriteFile(g.h, fd, pos, buf, len);
}

uint32_t fs_write_sync(long fd, uint32_t pos, const uint8_t* buf, uint32_t len) {
  if (pos < g.new_size && g.new_size - pos < len) len = g.new_size - pos;
  if (tracing())
    MV_PrintLog(g.h, "Mirvato: MV_WriteFile (sync) handle 0x%x, pos 0x%x, dwSize 0x%x\n",
                static_cast<uint32_t>(fd), pos, len);
  uint32_t r = MV_WriteFile(g.h, fd, pos, buf, len);
  if (static_cast<int32_t>(r) >= 0) return MV_SyncFile(g.h, fd);
  return r;
}

uint32_t fs_move_file(const uint16_t* from, const uint16_t* to) {
  fs_trace_path("Mirvato: MV_MoveFile from %s to %s\n", from, to);
  if (g.resuming) {
    // Moved already by the cut run when the source is gone and the
    // destination is there. A destination beside its source is a partial
    // copy of an earlier run, which the move replaces.
    long fd = -1;
    if (MV_OpenFile(g.h, from, 0, &fd) == 0) {
      if (uint32_t r = MV_CloseFile(g.h, fd)) return r;
    } else if (MV_OpenFile(g.h, to, 0, &fd) == 0) {
      return MV_CloseFile(g.h, fd);
    }
  }
  return MV_MoveFile(g.h, from, to);
}

uint32_t fs_set_file_attributes(const uint16_t* path, const uint8_t* rec) {
  if (rec == nullptr) return 0;
  if (tracing()) {
    char x[kUnits];
    utf16_to_ascii(x, path);
    MV_PrintFSLog(g.h, "Mirvato: MV_SetFileAttributes %s size 0x%x\n", x, rec[0]);
  }
  return MV_SetFileAttributes(g.h, path, rec + 1, rec[0]);
}

bool fs_file_exists(const uint16_t* path) {
  long fd = -1;
  if (MV_OpenFile(g.h, path, 0, &fd) != 0) return false;
  MV_CloseFile(g.h, fd);
  return true;
}

// Creates every folder above the last component; results are ignored.
void fs_make_parent_folders(uint16_t* path) {
  uint32_t prev = 0;
  for (uint32_t i = 1; path[i] != 0; i++) {
    if (path[i] != '/' && path[i] != '\\') continue;
    if (i > prev + 1) {
      uint16_t keep = path[i];
      path[i] = 0;
      fs_trace_path("Mirvato: MV_CreateFolder %s\n", path);
      MV_CreateFolder(g.h, path);
      path[i] = keep;
    }
    prev = i;
  }
}

uint32_t fs_append_delete_list(const uint16_t* path) {
  uint32_t n = utf16_strlen(path);
  uint8_t line[2 * kUnits];
  for (uint32_t i = 0; i < n; i++) store_le16(line + 2 * i, path[i]);
  store_le16(line + 2 * n, 0x000A);
  uint32_t r = MV_WriteFile(g.h, g.list_fd, g.list_pos, line, 2 * (n + 1));
  g.list_pos += 2 * (n + 1);
  return r;
}

// True when the file has exactly `size` bytes whose CRC-32 is `crc`.
bool fs_verify_file(const uint16_t* path, uint8_t* buf, uint32_t size, uint32_t crc) {
  long fd = -1;
  if (MV_OpenFile(g.h, path, 0, &fd) != 0) return false;
  bool ok = MV_GetFileSize(g.h, fd) == size;
  uint32_t c = 0;
  for (uint32_t pos = 0; ok && pos < size;) {
    uint32_t n = size - pos < kPiece ? size - pos : kPiece;
    ok = fs_read_file(fd, pos, buf, n) == 0;
    c = calc_sig(buf, n, c);
    pos += n;
  }
  if (MV_CloseFile(g.h, fd) != 0) ok = false;
  return ok && c == crc;
}

uint32_t fs_old_size(const fs_file_entry& e) {
  int32_t d = (e.size_delta << 2) >> 2;  // signed 30-bit value
  return static_cast<uint32_t>((e.size_word & FS_SIZE_MASK) - d);
}

// ---- hooks of the difference application -------------------------------------

uint32_t fs_hook_read_source(uint32_t pos, uint8_t* buf, uint32_t len) {
  if (len == 0) return 0;
  if (tracing())
    MV_PrintLog(g.h, "Mirvato: MV_ReadFile handle 0x%x, pos 0x%x,  dwSize 0x%x\n",
                static_cast<uint32_t>(g.source_fd), pos, len);
  std::memset(buf, 0, len);
  // An in-place file already cut to its new size reads as zeros past its end.
  uint32_t size = MV_GetFileSize(g.h, g.source_fd);
  if (size >= 0x80000000u) return size;
  if (pos >= size) return 0;
  return MV_ReadFile(g.h, g.source_fd, pos, buf, size - pos < len ? size - pos : len);
}

void mark_written(uint32_t pos) {
  uint32_t s = pos / dlxG.sector_size;
  if (g.written && s < g.written_count) g.written[s] = 1;
}

// A rebuilt sector of a file is written only when it is what the delta says.
bool sector_checked(uint32_t pos, const uint8_t* buf, uint32_t len) {
  uint32_t n = g.new_size - pos < len ? g.new_size - pos : len;
  if (target_sector_ok(pos, buf, n)) return true;
  eng_log("Mirvato: Mismatch in signature. file sector 0x%08x\n",
          dlxG.sector_size ? pos / dlxG.sector_size : 0);
  return false;
}

uint32_t fs_hook_write_target(uint32_t pos, uint8_t* buf, uint32_t len) {
  if (pos >= g.new_size) return 0;
  if (g.new_size - pos < len) len = g.new_size - pos;
  if (!sector_checked(pos, buf, len)) return DLX_ERR_NOT_TARGET;
  mark_written(pos);
  return fs_write_file(g.target_fd, pos, buf, len);
}

uint32_t fs_hook_write_target_sync(uint32_t pos, uint8_t* buf, uint32_t len) {
  if (pos >= g.new_size) return 0;
  if (!sector_checked(pos, buf, len)) return DLX_ERR_NOT_TARGET;
  mark_written(pos);
  return fs_write_sync(g.target_fd, pos, buf, len);
}

// The whole rebuilt file against its new CRC, before its old form goes.
uint32_t check_rebuilt(const fs_file_entry& e, uint32_t new_size) {
  auto* check = static_cast<uint8_t*>(mal_allocate(kPiece));
  if (!check) return dlxG.error;
  put_name(g.tgt, g.tgt_len, e.new_name);
  bool ok = fs_verify_file(g.tgt, check, new_size, e.target_crc);
  mal_set_free_start(check);
  if (ok) return 0;
  fs_trace_path("Mirvato: Error in target, in file %s\n", g.tgt);
  return eng_fail(DLX_ERR_NOT_TARGET);
}

uint32_t fs_hook_read_backup(uint32_t index, uint32_t offset, uint8_t* buf, uint32_t len) {
  uint64_t pos = uint64_t(index) * dlxG.sector_size + offset;
  if (tracing())
    MV_PrintLog(g.h, "Mirvato: MV_ReadBackupBlock handle 0x%x, position 0x%x, dwSize 0x%x\n",
                static_cast<uint32_t>(g.backup_fd), static_cast<uint32_t>(pos), len);
  // Buffers never written read as erased; their checks decide the rest.
  std::memset(buf, 0xFF, len);
  uint32_t size = MV_GetFileSize(g.h, g.backup_fd);
  if (size >= 0x80000000u || pos >= size) return 0;
  uint32_t n = size - pos < len ? static_cast<uint32_t>(size - pos) : len;
  return MV_ReadFile(g.h, g.backup_fd, static_cast<uint32_t>(pos), buf, n);
}

uint32_t fs_hook_write_backup(uint32_t index, uint8_t* buf, uint32_t len) {
  uint32_t pos = index * dlxG.sector_size;
  if (tracing())
    MV_PrintLog(g.h, "Mirvato: MV_WriteBackupBlock (sync) handle 0x%x, pos 0x%x, dwSize 0x%x\n",
                static_cast<uint32_t>(g.backup_fd), pos, len);
  uint32_t r = MV_WriteFile(g.h, g.backup_fd, pos, buf, len);
  return r == 0 ? MV_SyncFile(g.h, g.backup_fd) : r;
}

uint32_t fs_hook_progress(uint32_t percent) {
  if (!(dlxG.flags & kNoProgressFlag)) MV_Progress(g.h, percent);
  return 0;
}

uint32_t fs_hook_read_delta(uint8_t* buf, uint32_t pos, uint32_t len) {
  if (len == 0) return 0;
  if (tracing())
    MV_PrintLog(g.h, "Mirvato: MV_ReadFile pos 0x%x, dwSize 0x%x\n", g.hook_base + pos, len);
  if (uint64_t(g.hook_base) + pos > 0xFFFFFFFFull) return DLX_ERR_DELTA_CORRUPT;
  return MV_GetDelta(g.h, buf, g.hook_base + pos, len);
}

// ---- one run -------------------------------------------------------------------

struct fs_run {
  uint32_t op;
  const uint16_t* partition;
  section_header hd;
  uint32_t changed, kept, files, news, folders, links;
  fs_file_entry* file;
  fs_item_entry* item;                                           // new files, new folders, links
  uint32_t remove_links_at, delete_files_at, delete_folders_at;  // name offsets
  uint8_t* meta;
  uint32_t meta_size;
  uint8_t* work;  // start of the work area
  uint32_t cur;   // current delta offset
  uint32_t stop;  // record where the source walk stopped, or ~0
  bool remove_temp;
};

uint32_t word_table(const uint8_t* meta, uint32_t at, uint32_t i) {
  return load_le32(meta + at + 4 * i);
}

// Attribute record at `off` of the metadata block, or null when none.
bool attr_at(const fs_run& R, uint32_t off, const uint8_t** out) {
  *out = nullptr;
  if (off == 0) return true;
  if (off >= R.meta_size || uint64_t(off) + 1 + R.meta[off] > R.meta_size) return false;
  *out = R.meta + off;
  return true;
}

uint32_t parse_metadata(fs_run& R) {
  const uint32_t c = R.changed, k = R.kept, n = R.news, f = R.folders, l = R.links;
  uint64_t words = uint64_t(c) * 4 + k * 2 + n * 3 + f + l;
  if (R.hd.names_size > R.meta_size || R.hd.names_size + 4 * words > R.meta_size)
    return eng_fail(DLX_ERR_DELTA_CORRUPT);
  uint32_t at = R.hd.names_size;
  const uint32_t t1 = at, t2 = t1 + 4 * c, t3 = t2 + 4 * k, t4 = t3 + 4 * n, t5 = t4 + 4 * c,
                 t6 = t5 + 4 * (c + k), t7 = t6 + 4 * (n + f + l), t8 = t7 + 4 * c;
  for (uint32_t i = 0; i < c + k; i++) {
    fs_file_entry& e = R.file[i];
    e.size_word = i < c ? word_table(R.meta, t1, i) : word_table(R.meta, t2, i - c);
    e.size_delta = i < c ? static_cast<int32_t>(word_table(R.meta, t4, i)) : 0;
    e.delta_length = i < c ? word_table(R.meta, t7, i) : 0;
    if (i < c && e.delta_length < FS_FILE_HEADER_SIZE) return eng_fail(DLX_ERR_DELTA_CORRUPT);
    if (!attr_at(R, word_table(R.meta, t5, i), &e.attributes))
      return eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  for (uint32_t i = 0; i < n + f + l; i++) {
    fs_item_entry& e = R.item[i];
    if (i < n) {
      e.size_word = word_table(R.meta, t3, i);
      e.content_length = word_table(R.meta, t8, i);
    }
    if (!attr_at(R, word_table(R.meta, t6, i), &e.attributes))
      return eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  // Names, front to back; every one is checked here, before any change.
  uint32_t off = 0;
  auto take = [&](uint32_t* out, uint32_t root_len, bool ref) {
    uint32_t next = fs_skip_name(off);
    if (next == 0) return eng_fail(DLX_ERR_DELTA_CORRUPT);
    if (!fs_name_ok(off, root_len, ref)) {
      eng_log("Mirvato: FS update; name refused at offset 0x%x\n", off);
      return eng_fail(FS_ERR_BAD_PATH);
    }
    if (out) *out = off;
    off = next;
    return 0u;
  };
  uint32_t roots = g.src_len > g.tgt_len ? g.src_len : g.tgt_len;
  for (uint32_t i = 0; i < c + k; i++) {
    fs_file_entry& e = R.file[i];
    if (take(&e.new_name, roots, false)) return dlxG.error;
    if (e.size_word & FS_SAME_NAME) {
      e.old_name = e.new_name;
    } else if (take(&e.old_name, roots, false)) {
      return dlxG.error;
    }
  }
  for (uint32_t i = 0; i < n + f + l; i++) {
    if (take(&R.item[i].name, roots, false)) return dlxG.error;
    if (i >= n + f && take(&R.item[i].reference, 0, true)) return dlxG.error;
  }
  R.remove_links_at = off;
  for (uint32_t i = 0; i < R.hd.remove_links; i++)
    if (take(nullptr, roots, false)) return dlxG.error;
  R.delete_files_at = off;
  for (uint32_t i = 0; i < R.hd.delete_files; i++)
    if (take(nullptr, roots, false)) return dlxG.error;
  R.delete_folders_at = off;
  for (uint32_t i = 0; i < R.hd.delete_folders; i++)
    if (take(nullptr, roots, false)) return dlxG.error;
  // Counts that do not use up the names shift them from one list to another
  // (a link removed as a file, a file left that should go).
  if (off != R.hd.names_size) {
    eng_log("Mirvato: FS update; the counts leave names unused at offset 0x%x\n", off);
    return eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  for (uint32_t i = 0; i < c; i++) g_progress.target_total += R.file[i].size_word & FS_SIZE_MASK;
  for (uint32_t i = 0; i < n; i++) g_progress.target_total += R.item[i].size_word & FS_SIZE_MASK;
  return 0;
}

uint32_t read_checked_delta(fs_run& R, uint8_t* ram, uint32_t ram_size) {
  uint8_t* hdr = ram;
  uint32_t r = MV_GetDelta(g.h, hdr, R.cur, SECTION_HEADER_SIZE);
  if (r) return eng_fail(r);
  parse_section_header(&R.hd, hdr);
  const section_header& hd = R.hd;
  if (hd.deltaSize < SECTION_HEADER_SIZE) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  uint32_t crc = calc_sig(hdr + 4, SECTION_HEADER_SIZE - 4, 0);
  if (R.op != 1 && hd.version != DLX_PROTOCOL_VERSION) {
    eng_log("Mirvato: IKN version %d does not match delta version %d and not scout mode\n",
            DLX_PROTOCOL_VERSION, hd.version);
    return eng_fail(DLX_ERR_VERSION);
  }
  if (hd.scout != DLX_SCOUT_VERSION) {
    eng_log("Mirvato: delta scout version %d and IKN scout version %d does not match\n", hd.scout,
            DLX_SCOUT_VERSION);
    return eng_fail(DLX_ERR_SCOUT_VERSION);
  }
  dlxG.flags = hd.flags;
  dlxG.flags2 = hd.flags2;
  uint32_t piece_cap = ram_size < kPiece ? ram_size : kPiece;
  for (uint32_t pos = SECTION_HEADER_SIZE; pos < hd.deltaSize;) {
    uint32_t n = hd.deltaSize - pos < piece_cap ? hd.deltaSize - pos : piece_cap;
    if ((r = MV_GetDelta(g.h, ram, R.cur + pos, n)) != 0) return eng_fail(r);
    crc = calc_sig(ram, n, crc);
    pos += n;
  }
  if (crc != hd.deltaSig) {
    eng_log("Mirvato: FS update; delta signature 0x%08x and CRC 0x%08x mismatch\n", hd.deltaSig,
            crc);
    return eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  return 0;
}

uint32_t load_tables(fs_run& R, uint8_t* ram, uint32_t ram_size) {
  const section_header& hd = R.hd;
  R.changed = hd.diff_files;
  R.kept = hd.moved_files;
  R.files = R.changed + R.kept;
  R.news = hd.new_files;
  R.folders = hd.new_folders;
  R.links = hd.links;
  mal_create(ram, ram_size);
  // Section states of an earlier run point into memory this run reuses.
  alloc_section_states(0);
  R.file = static_cast<fs_file_entry*>(
      mal_allocate_aligned(uint64_t(R.files) * sizeof(fs_file_entry) + 8));
  R.item = static_cast<fs_item_entry*>(
      mal_allocate_aligned(uint64_t(R.news + R.folders + R.links) * sizeof(fs_item_entry) + 8));
  if (!R.file || !R.item) return dlxG.error;
  std::memset(R.file, 0, R.files * sizeof(fs_file_entry));
  std::memset(R.item, 0, (R.news + R.folders + R.links) * sizeof(fs_item_entry));
  uint32_t table = 4 * (2 * R.changed + R.kept + R.news);
  if (uint64_t(SECTION_HEADER_SIZE) + table + hd.metadata_size > hd.deltaSize)
    return eng_fail(DLX_ERR_DELTA_CORRUPT);
  auto* t = static_cast<uint8_t*>(mal_allocate(table + 4));
  if (!t) return dlxG.error;
  R.cur += SECTION_HEADER_SIZE;
  if (uint32_t r = MV_GetDelta(g.h, t, R.cur, table)) return eng_fail(r);
  for (uint32_t i = 0; i < R.changed; i++) {
    R.file[i].source_crc = load_le32(t + 8 * i);
    R.file[i].target_crc = load_le32(t + 8 * i + 4);
  }
  for (uint32_t i = 0; i < R.kept; i++)
    R.file[R.changed + i].source_crc = load_le32(t + 8 * R.changed + 4 * i);
  for (uint32_t i = 0; i < R.news; i++)
    R.item[i].crc = load_le32(t + 8 * R.changed + 4 * R.kept + 4 * i);
  mal_set_free_start(t);
  R.cur += table;
  if (tracing()) {
    eng_log("Mirvato: Starting update. version: %s\n", "7,0,15,56");
    eng_log("Mirvato: Protocol versions IKN %d delta %d. Scout versions IKN %d scout %d\n",
            DLX_PROTOCOL_VERSION, hd.version, DLX_SCOUT_VERSION, hd.scout);
    eng_log("Mirvato: Core is supported\n");
    eng_log("Mirvato: OEM parameters. RAM <0x%08x, 0x%08x>, Operation %d\n",
            static_cast<uint32_t>(g_mal.curr_start), mal_free_size(), R.op);
    eng_log("Mirvato: Delta parameters: delta sig 0x%08x, delta size 0x%08x, sector 0x%08x\n",
            hd.deltaSig, hd.deltaSize, hd.sector_size);
  }
  // Metadata: one LZMA stream unpacked whole.
  dlxG.comp_mode = 15;
  g.hook_base = R.cur;
  delta_stream s;
  stream_init(&s, 2, 0, hd.metadata_size);
  stream_view view{};
  uint32_t r = decompressZ(&s, &view);
  if (r != 0) return dlxG.error ? dlxG.error : eng_fail(r);
  R.meta = view.data;
  R.meta_size = view.length;
  R.cur += hd.metadata_size;
  g.names = R.meta;
  g.names_size = hd.names_size;
  if (parse_metadata(R)) return dlxG.error;
  R.work = static_cast<uint8_t*>(mal_allocate(0));
  return 0;
}

uint16_t* tmp_file(const char* name) {
  append_ascii(g.tmp + g.tmp_len, name);
  return g.tmp;
}

// Writes the skip list: signature, the two counts, the indexes.
uint32_t write_skip_list(const uint8_t* list, uint32_t len) {
  long fd = -1;
  uint32_t r = fs_open_file(tmp_file("/backup"), 1, &fd);
  if (r == 0) r = MV_ResizeFile(g.h, fd, 0);
  if (r == 0) r = fs_write_file(fd, 0, list, len);
  uint32_t c = fs_close_file(&fd);
  return r ? r : c;
}

// Reads a skip list of this delta; marks the listed records skipped.
// Returns true when one was applied. Counts and indexes are bounded.
bool apply_skip_list(fs_run& R, uint8_t* img, uint32_t cap, uint32_t* err) {
  *err = 0;
  long fd = -1;
  if (MV_OpenFile(g.h, tmp_file("/backup"), 0, &fd) != 0) return false;
  uint32_t size = MV_GetFileSize(g.h, fd);
  bool ok = size >= 12 && size <= cap && MV_ReadFile(g.h, fd, 0, img, size) == 0 &&
            load_le32(img) == R.hd.deltaSig;
  uint32_t a = ok ? load_le32(img + 4) : 0, b = ok ? load_le32(img + 8) : 0;
  ok = ok && a <= R.files && b <= R.news && 12 + 2 * (a + b) <= size;
  for (uint32_t i = 0; ok && i < a + b; i++) {
    uint32_t idx = static_cast<uint16_t>(load_le16(img + 12 + 2 * i));
    ok = idx < (i < a ? R.files : R.news);
  }
  if (ok) {
    for (uint32_t i = 0; i < a; i++) {
      uint32_t idx = static_cast<uint16_t>(load_le16(img + 12 + 2 * i));
      R.file[idx].size_word = (R.file[idx].size_word & ~FS_SIZE_MASK) | FS_SKIPPED;
    }
    for (uint32_t i = 0; i < b; i++) {
      uint32_t idx = static_cast<uint16_t>(load_le16(img + 12 + 2 * (a + i)));
      R.item[idx].size_word = (R.item[idx].size_word & ~FS_SIZE_MASK) | FS_SKIPPED;
    }
  }
  *err = MV_CloseFile(g.h, fd);
  return ok;
}

bool skipped(uint32_t size_word) {
  return (size_word & FS_SIZE_MASK) == FS_SKIPPED;
}

// ---- rollback -----------------------------------------------------------------
// Before the first change of an in-place update every path it may touch (and
// each folder above it) is saved in the temp folder; a failed run leaves the
// saves there, and the caller gives the tree back from them, so the tree is
// never left part old, part new.

constexpr uint32_t kSaveLevels = 16;  // a path and up to 15 folders above it

bool rollback_possible() {
  return eng_fs_rollback && !g.separate;
}

uint16_t* save_name(uint32_t k) {
  char n[24];
  snprintf(n, sizeof(n), "/rb~%u", k);
  return tmp_file(n);
}

// Calls fn(path, k) for every path the update may touch and the folders
// above it below the root, k numbering them the same way on every run.
template <typename F>
uint32_t for_each_touched(fs_run& R, F fn) {
  uint32_t k = 0;
  auto one = [&](uint32_t name, const char* suffix) -> uint32_t {
    std::memcpy(g.aux, g.src, g.src_len * sizeof(uint16_t));
    uint16_t* end = put_name(g.aux, g.src_len, name);
    if (suffix) append_ascii(end, suffix);
    uint32_t len = utf16_strlen(g.aux);
    uint32_t base = k++ * kSaveLevels;
    for (uint32_t level = 0; level < kSaveLevels; level++) {
      if (uint32_t r = fn(g.aux, base + level)) return r;
      while (len > g.src_len && g.aux[len - 1] != '/' && g.aux[len - 1] != '\\') len--;
      if (len <= g.src_len + 1) break;
      g.aux[--len] = 0;
    }
    return 0;
  };
  for (uint32_t i = 0; i < R.files; i++) {
    if (uint32_t r = one(R.file[i].old_name, nullptr)) return r;
    if (uint32_t r = one(R.file[i].new_name, nullptr)) return r;
    if (i < R.changed)
      if (uint32_t r = one(R.file[i].old_name, ".MV~$")) return r;
  }
  for (uint32_t i = 0; i < R.news + R.folders + R.links; i++)
    if (uint32_t r = one(R.item[i].name, nullptr)) return r;
  const uint32_t lists[3][2] = {{R.remove_links_at, R.hd.remove_links},
                                {R.delete_files_at, R.hd.delete_files},
                                {R.delete_folders_at, R.hd.delete_folders}};
  for (const auto& l : lists) {
    uint32_t off = l[0];
    for (uint32_t i = 0; i < l[1]; i++, off = fs_skip_name(off))
      if (uint32_t r = one(off, nullptr)) return r;
  }
  return 0;
}

void drop_marker(const char* name) {
  MV_DeleteFile(g.h, tmp_file(name));
  g.tmp[g.tmp_len] = 0;
}

// "/rb~ready" says the saves are complete and holds the signature of the
// delta they were taken for; it is written beside and renamed into place,
// so it is never there without its signature.
uint32_t put_ready_marker(uint32_t sig) {
  uint8_t b[4];
  store_le32(b, sig);
  long fd = -1;
  uint32_t r = fs_open_file(tmp_file("/rb~ready~"), 1, &fd);
  if (r == 0) r = MV_ResizeFile(g.h, fd, 0);
  if (r == 0) r = fs_write_file(fd, 0, b, 4);
  uint32_t c = fs_close_file(&fd);
  if (r == 0) r = c;
  uint16_t from[kUnits];
  utf16_strcpy(from, g.tmp);
  g.tmp[g.tmp_len] = 0;
  if (r == 0) r = MV_MoveFile(g.h, from, tmp_file("/rb~ready"));
  g.tmp[g.tmp_len] = 0;
  return r;
}

// Whose saves the temp folder holds: none complete, this delta's, or
// another's (a marker without a readable signature counts as another's).
enum saves_owner { SAVES_NONE, SAVES_THIS, SAVES_OTHER };
saves_owner snapshot_owner(const fs_run& R) {
  long fd = -1;
  uint32_t r = MV_OpenFile(g.h, tmp_file("/rb~ready"), 0, &fd);
  g.tmp[g.tmp_len] = 0;
  if (r != 0) return SAVES_NONE;
  uint8_t b[4];
  bool mine = MV_GetFileSize(g.h, fd) == 4 && MV_ReadFile(g.h, fd, 0, b, 4) == 0 &&
              load_le32(b) == R.hd.deltaSig;
  MV_CloseFile(g.h, fd);
  return mine ? SAVES_THIS : SAVES_OTHER;
}

uint32_t take_snapshot(fs_run& R) {
  if (!rollback_possible()) return 0;
  // Complete saves were taken before the first change of the run that
  // began the update; the tree may have changed since, so they are never
  // taken again from it.
  saves_owner owner = snapshot_owner(R);
  if (owner == SAVES_THIS) return 0;
  if (owner == SAVES_OTHER) {
    eng_log("Mirvato: the saves of another update are in the temp folder\n");
    return eng_fail(FS_ERR_OTHER_SAVES);
  }
  uint32_t r = for_each_touched(R, [](const uint16_t* path, uint32_t k) {
    uint32_t e = MV_SaveEntry(g.h, path, save_name(k));
    g.tmp[g.tmp_len] = 0;
    return e;
  });
  if (r == 0) r = put_ready_marker(R.hd.deltaSig);
  if (r) fs_trace_path("Mirvato: cannot save the tree for a rollback %s\n", g.tmp);
  return r;
}

void drop_snapshot(fs_run& R) {
  drop_marker("/rb~ready");
  for_each_touched(R, [](const uint16_t* path, uint32_t k) {
    MV_RestoreEntry(g.h, path, save_name(k), 2);
    g.tmp[g.tmp_len] = 0;
    return 0u;
  });
}

// File record i is its target: its new name holds the new size and CRC.
bool at_target(const fs_run& R, uint32_t i, uint8_t* buf) {
  const fs_file_entry& e = R.file[i];
  put_name(g.tgt, g.tgt_len, e.new_name);
  uint32_t crc = i < R.changed ? e.target_crc : e.source_crc;
  return fs_verify_file(g.tgt, buf, e.size_word & FS_SIZE_MASK, crc);
}

// Every entry not skipped is its target (an optional file may differ);
// `scan` counts them as the source scan's progress.
uint32_t check_targets(const fs_run& R, uint8_t* buf, bool scan) {
  for (int32_t i = int32_t(R.files) - 1; i >= 0; i--) {
    const fs_file_entry& e = R.file[i];
    if (skipped(e.size_word)) continue;
    if (!at_target(R, uint32_t(i), buf)) {
      if (e.size_word & FS_OPTIONAL) continue;
      fs_trace_path("Mirvato: Error in scout, in file %s\n", g.tgt);
      return eng_fail(DLX_ERR_NOT_TARGET);
    }
    if (!scan) continue;
    g_progress.scout_done++;
    if (report_progress()) return dlxG.error;
  }
  for (uint32_t i = 0; i < R.news; i++) {
    const fs_item_entry& e = R.item[i];
    if (skipped(e.size_word)) continue;
    put_name(g.tgt, g.tgt_len, e.name);
    if (!fs_verify_file(g.tgt, buf, e.size_word & FS_SIZE_MASK, e.crc)) {
      fs_trace_path(R.op == 6 ? "Mirvato: Error in verify target, in file %s\n"
                              : "Mirvato: Error in scout, in file %s\n",
                    g.tgt);
      return eng_fail(DLX_ERR_NOT_TARGET);
    }
  }
  return 0;
}

uint32_t source_scan(fs_run& R) {
  // The skip-list image, then the area for file checks behind it.
  uint32_t cap = 12 + 2 * (R.files + R.news);
  auto* list = static_cast<uint8_t*>(mal_allocate(cap + 4));
  auto* buf = static_cast<uint8_t*>(mal_allocate(kPiece));
  if (!list || !buf) return dlxG.error;
  uint32_t a = 0, b = 0;
  g_progress.scout_total = R.files;
  uint32_t err = 0;
  g.resuming = apply_skip_list(R, list, cap, &err);
  if (err) return eng_fail(err);
  // Entries the list named are skipped again and written again.
  for (uint32_t i = 0; i < R.files; i++)
    if (skipped(R.file[i].size_word)) store_le16(list + 12 + 2 * a++, static_cast<uint16_t>(i));

  R.stop = ~0u;
  int32_t first = g.resuming ? int32_t(R.changed) - 1 : int32_t(R.files) - 1;
  for (int32_t i = first; i >= 0; i--) {
    fs_file_entry& e = R.file[i];
    put_name(g.src, g.src_len, e.old_name);
    if (!skipped(e.size_word) && !fs_verify_file(g.src, buf, fs_old_size(e), e.source_crc)) {
      if (!(e.size_word & FS_OPTIONAL) || g.resuming) {
        R.stop = uint32_t(i);
        break;
      }
      store_le16(list + 12 + 2 * a++, static_cast<uint16_t>(i));
      e.size_word = (e.size_word & ~FS_SIZE_MASK) | FS_SKIPPED;
    }
    g_progress.scout_done++;
    if (report_progress()) return dlxG.error;
  }
  if (!g.resuming) {
    for (uint32_t i = 0; i < R.news; i++) {
      fs_item_entry& e = R.item[i];
      if (!(e.size_word & FS_OPTIONAL) || skipped(e.size_word)) continue;
      put_name(g.tgt, g.tgt_len, e.name);
      long fd = -1;
      if (MV_OpenFile(g.h, g.tgt, 0, &fd) != 0) continue;
      store_le16(list + 12 + 2 * (R.files + b++), static_cast<uint16_t>(i));
      e.size_word = (e.size_word & ~FS_SIZE_MASK) | FS_SKIPPED;
      if (uint32_t r = MV_CloseFile(g.h, fd)) return eng_fail(r);
    }
  }
  bool stopped = R.stop != ~0u;
  if (R.op != 1 && R.op != 101 && (R.op == 6 || (!g.resuming && stopped))) {
    if (check_targets(R, buf, true)) return dlxG.error;
    R.stop = ~1u;  // the input is already the target
    return 0;
  }
  if (R.op == 2) {
    R.stop = ~1u;
    return 0;
  }
  if (!g.resuming && R.op == 0 && take_snapshot(R))
    return eng_fail(dlxG.error ? dlxG.error : FS_ERR_ROLLBACK);
  if (!g.resuming && R.op != 1) {
    // The new-file indexes follow the file indexes directly.
    std::memmove(list + 12 + 2 * a, list + 12 + 2 * R.files, 2 * b);
    store_le32(list, R.hd.deltaSig);
    store_le32(list + 4, a);
    store_le32(list + 8, b);
    if (uint32_t r = write_skip_list(list, 12 + 2 * (a + b))) return eng_fail(r);
  }
  if (R.op == 1 || R.op == 101) {
    if (stopped) {
      char x[kUnits];
      utf16_to_ascii(x, R.partition ? R.partition : g.tgt);
      eng_log("Mirvato: Error in verify source of partition %s\n", x);
      return eng_fail(DLX_ERR_NOT_SOURCE);
    }
    R.stop = ~1u;
    return 0;
  }
  return 0;
}

uint32_t for_each_name(uint32_t at, uint32_t count, uint32_t (*fn)(const uint16_t*)) {
  uint32_t off = at;
  for (uint32_t i = 0; i < count; i++) {
    put_name(g.src, g.src_len, off);
    off = fs_skip_name(off);
    if (uint32_t r = fn(g.src)) return eng_fail(r);
  }
  return 0;
}

uint32_t remove_link(const uint16_t* p) {
  if (g.separate) return fs_append_delete_list(p);
  fs_trace_path("Mirvato: MV_Unlink %s\n", p);
  // A cut run may have removed it already: then a missing link is done.
  if (g.resuming) return MV_DeleteFile(g.h, p);
  return MV_Unlink(g.h, p);
}
uint32_t delete_file(const uint16_t* p) {
  if (g.separate) return fs_append_delete_list(p);
  if (!fs_file_exists(p)) return 0;
  fs_trace_path("Mirvato: MV_DeleteFile %s\n", p);
  return MV_DeleteFile(g.h, p);
}
uint32_t delete_folder(const uint16_t* p) {
  if (g.separate) return fs_append_delete_list(p);
  fs_trace_path("Mirvato: MV_DeleteFolder %s\n", p);
  return MV_DeleteFolder(g.h, p);
}

// Rebuilds one changed file, in place or into a fresh copy.
uint32_t update_changed(fs_run& R, uint32_t i, uint32_t* free_bytes, bool* dollar, bool* backup) {
  fs_file_entry& e = R.file[i];
  mal_set_free_start(R.work);
  mal_free_to_finish();
  uint32_t old_size = fs_old_size(e), new_size = e.size_word & FS_SIZE_MASK;
  dlxG.old_crc = e.source_crc;
  dlxG.new_crc = e.target_crc;
  dlxG.old_size = old_size;
  dlxG.new_size = g.new_size = new_size;
  uint8_t fh[FS_FILE_HEADER_SIZE];
  if (uint32_t r = MV_GetDelta(g.h, fh, R.cur, FS_FILE_HEADER_SIZE)) return eng_fail(r);
  R.cur += FS_FILE_HEADER_SIZE;
  uint32_t stream_start = R.cur;
  R.cur += e.delta_length - FS_FILE_HEADER_SIZE;
  dlxG.num_buffers = dlxG.total_buffers = fh[0] & 0x0F;
  dlxG.num_internal_buffers = 0;
  dlxG.comp_type = fh[0] >> 4;
  if (skipped(e.size_word)) return 0;
  // The stream table is copied into the window: the plan keeps a pointer.
  auto* table = static_cast<uint8_t*>(mal_allocate(FS_FILE_HEADER_SIZE));
  if (!table) return dlxG.error;
  std::memcpy(table, fh + 1, FS_FILE_HEADER_SIZE - 1);
  dlxG.stream_table = table;
  dlxG.section_offset = 0;
  g.hook_base = stream_start;
  uint32_t sectors = dlxG.sector_size ? (new_size + dlxG.sector_size - 1) / dlxG.sector_size : 0;
  g.written = static_cast<uint8_t*>(mal_allocate(sectors + 4));
  if (!g.written) return dlxG.error;
  std::memset(g.written, 0, sectors);
  g.written_count = sectors;

  bool in_place = !*dollar && (*backup || (*free_bytes <= new_size && !g.separate));
  uint32_t r = 0;
  bool finished = false;
  if (*dollar || *backup) {
    auto* check = static_cast<uint8_t*>(mal_allocate(kPiece));
    if (!check) return dlxG.error;
    put_name(g.tgt, g.tgt_len, e.new_name);
    finished = fs_verify_file(g.tgt, check, new_size, e.target_crc);
  }
  if (finished) {
    // The cut came after the rebuild, before its marker was removed.
    if (*backup) {
      fs_temp_backup_name(e.new_name, i);
      r = MV_DeleteFile(g.h, g.tmp);
      g.tmp[g.tmp_len] = 0;
    } else {
      append_ascii(put_name(g.src, g.src_len, e.old_name), ".MV~$");
      r = MV_DeleteFile(g.h, g.src);
    }
    if (r) return eng_fail(r);
  } else if (in_place) {
    fs_temp_backup_name(e.new_name, i);
    if ((r = fs_open_file(g.tmp, 2, &g.backup_fd)) != 0) return eng_fail(r);
    put_name(g.tgt, g.tgt_len, e.new_name);
    if (!(e.size_word & FS_SAME_NAME)) {
      put_name(g.src, g.src_len, e.old_name);
      if ((r = fs_move_file(g.src, g.tgt)) != 0) return eng_fail(r);
    }
    if ((r = fs_open_file(g.tgt, 2, &g.target_fd)) != 0) return eng_fail(r);
    g.source_fd = g.target_fd;
    dlxG.flags2 &= ~DLX_FLAG2_FS_DELTA;
    dlxG.hooks.write_target = fs_hook_write_target_sync;
    if (dlxG.comp_type == 0) {
      verify_section(2, 0);
    } else {
      alloc_section_states(1);
      if (dlxG.error == 0) apply_section(dlxG.comp_type, 2, 0);
      if (dlxG.error == 0) apply_section_sectors();
    }
    dlxG.hooks.write_target = fs_hook_write_target;
    if (dlxG.error) return dlxG.error;
    if (new_size < old_size && (r = MV_ResizeFile(g.h, g.target_fd, new_size)) != 0)
      return eng_fail(r);
    g.source_fd = -1;
    if ((r = fs_close_file(&g.target_fd)) != 0) return eng_fail(r);
    if ((r = fs_close_file(&g.backup_fd)) != 0) return eng_fail(r);
    if (check_rebuilt(e, new_size)) return dlxG.error;
    fs_temp_backup_name(e.new_name, i);
    if ((r = MV_DeleteFile(g.h, g.tmp)) != 0) return eng_fail(r);
  } else {
    uint16_t* src_end = put_name(g.src, g.src_len, e.old_name);
    if (!g.separate && (e.size_word & FS_SAME_NAME)) {
      utf16_strcpy(g.tgt, g.src);
      append_ascii(src_end, ".MV~$");
      if (!*dollar && (r = fs_move_file(g.tgt, g.src)) != 0) return eng_fail(r);
    } else {
      put_name(g.tgt, g.tgt_len, e.new_name);
      if (g.separate) fs_make_parent_folders(g.tgt);
    }
    if ((r = fs_open_file(g.src, 0, &g.source_fd)) != 0) return eng_fail(r);
    if ((r = fs_open_file(g.tgt, 1, &g.target_fd)) != 0) return eng_fail(r);
    // A fresh copy starts empty: what a cut run left is written again.
    if ((r = MV_ResizeFile(g.h, g.target_fd, 0)) != 0) return eng_fail(r);
    dlxG.flags2 |= DLX_FLAG2_FS_DELTA;
    if (dlxG.comp_type == 0) {
      verify_section(1, 0);
    } else {
      apply_section(dlxG.comp_type, 1, 0);
      if (dlxG.error == 0) apply_section_sectors();
    }
    if (dlxG.error) return dlxG.error;
    // Sectors the plan leaves unchanged are the source's own.
    uint8_t* buf = static_cast<uint8_t*>(mal_allocate(dlxG.sector_size));
    if (!buf) return dlxG.error;
    for (uint32_t s = 0; s < sectors; s++) {
      if (g.written[s]) continue;
      uint32_t off = s * dlxG.sector_size;
      uint32_t len = new_size - off < dlxG.sector_size ? new_size - off : dlxG.sector_size;
      if ((r = fs_hook_read_source(off, buf, len)) != 0) return eng_fail(r);
      if ((r = fs_write_file(g.target_fd, off, buf, len)) != 0) return eng_fail(r);
    }
    if (new_size == 0 && (r = MV_ResizeFile(g.h, g.target_fd, 0)) != 0) return eng_fail(r);
    if ((r = fs_close_file(&g.source_fd)) != 0) return eng_fail(r);
    if ((r = fs_close_file(&g.target_fd)) != 0) return eng_fail(r);
    if (check_rebuilt(e, new_size)) return dlxG.error;
    if (!g.separate) {
      fs_trace_path("Mirvato: MV_DeleteFile %s\n", g.src);
      if ((r = MV_DeleteFile(g.h, g.src)) != 0) return eng_fail(r);
    } else if (!(e.size_word & FS_SAME_NAME)) {
      if ((r = fs_append_delete_list(g.src)) != 0) return eng_fail(r);
    }
  }
  put_name(g.tgt, g.tgt_len, e.new_name);
  if ((r = fs_set_file_attributes(g.tgt, e.attributes)) != 0) return eng_fail(r);
  // A file that grew takes space: never let the count wrap.
  int64_t left = int64_t(*free_bytes) + int64_t(old_size) - int64_t(new_size);
  *free_bytes = left < 0 ? 0 : left > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(left);
  g_progress.target_done += new_size;
  *dollar = *backup = false;
  return 0;
}

uint32_t write_new_file(fs_run& R, uint32_t i) {
  fs_item_entry& e = R.item[i];
  uint32_t start = R.cur;
  R.cur += e.content_length;
  if (skipped(e.size_word)) return 0;
  put_name(g.tgt, g.tgt_len, e.name);
  if (g.separate) fs_make_parent_folders(g.tgt);
  uint32_t r;
  if ((r = fs_open_file(g.tgt, 1, &g.target_fd)) != 0) return eng_fail(r);
  if ((r = MV_ResizeFile(g.h, g.target_fd, 0)) != 0) return eng_fail(r);
  mal_set_free_start(R.work);
  mal_free_to_finish();
  g.hook_base = start;
  dlxG.comp_mode = 15;
  delta_stream s;
  stream_init(&s, 2, 0, e.content_length);
  r = initLzma(&s, false, nullptr);
  if (r != 0 && r != 1) return dlxG.error ? dlxG.error : eng_fail(r);
  uint32_t size = r == 1 ? 0 : s.size;
  if (size != (e.size_word & FS_SIZE_MASK)) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  auto* buf = static_cast<uint8_t*>(mal_allocate(kNewPiece));
  if (!buf) return dlxG.error;
  // The content is checked as it goes out: a delta whose signature holds
  // may still unpack to other bytes.
  uint32_t crc = 0;
  for (uint32_t pos = 0; pos < size;) {
    uint32_t n = size - pos < kNewPiece ? size - pos : kNewPiece;
    stream_read(&s, buf, n);
    if (dlxG.error) return dlxG.error;
    crc = calc_sig(buf, n, crc);
    if ((r = fs_write_file(g.target_fd, pos, buf, n)) != 0) return eng_fail(r);
    pos += n;
    g_progress.target_done += n;
    if (report_progress()) return dlxG.error;
  }
  if (s.lz) lzma_end(s.lz);
  if ((r = fs_close_file(&g.target_fd)) != 0) return eng_fail(r);
  if (crc != e.crc) {
    fs_trace_path("Mirvato: Error in target, in file %s\n", g.tgt);
    return eng_fail(DLX_ERR_NOT_TARGET);
  }
  return eng_fail(fs_set_file_attributes(g.tgt, e.attributes));
}

uint32_t update(fs_run& R) {
  uint32_t r;
  uint32_t start = 0;
  bool dollar = false, backup = false;
  auto markers = [&](uint32_t idx) {
    put_name(g.src, g.src_len, R.file[idx].old_name);
    append_ascii(g.src + utf16_strlen(g.src), ".MV~$");
    dollar = fs_file_exists(g.src);
    fs_temp_backup_name(R.file[idx].new_name, idx);
    backup = fs_file_exists(g.tmp);
  };
  if (g.resuming && R.stop < R.changed) {
    uint32_t k = R.stop;
    markers(k);
    start = (!g.separate && !dollar && !backup) ? k + 1 : k;
    if (start < R.changed)
      markers(start);
    else
      dollar = backup = false;
  }
  if (g.resuming) {
    // A record before the resume point is done only when it is its target:
    // a damaged source behind the cut must not pass over old files.
    auto* buf = static_cast<uint8_t*>(mal_allocate(kPiece));
    if (!buf) return dlxG.error;
    for (uint32_t i = 0; i < start && i < R.changed; i++) {
      if (skipped(R.file[i].size_word) || at_target(R, i, buf)) continue;
      start = i;
      markers(i);
      break;
    }
    mal_set_free_start(buf);
  }
  for (uint32_t i = 0; i < start; i++)
    if (!skipped(R.file[i].size_word)) g_progress.target_done += R.file[i].size_word & FS_SIZE_MASK;

  if (g.separate) {
    utf16_strcpy(g.aux, g.tgt);
    g.aux[g.tgt_len] = 0;
    append_ascii(g.aux + g.tgt_len, "/mir_vato_update_result_files_to_delete.txt");
    fs_make_parent_folders(g.aux);
    if ((r = fs_open_file(g.aux, 1, &g.list_fd)) != 0) return eng_fail(r);
    g.list_pos = 0;
  }
  if (for_each_name(R.remove_links_at, R.hd.remove_links, remove_link)) return dlxG.error;
  if (for_each_name(R.delete_files_at, R.hd.delete_files, delete_file)) return dlxG.error;
  uint32_t free_bytes = 0;
  if ((r = MV_GetAvailableFreeSpace(g.h, R.partition, &free_bytes)) != 0) return eng_fail(r);
  if (tracing()) {
    char x[kUnits];
    utf16_to_ascii(x, R.partition ? R.partition : g.tgt);
    MV_PrintFSLog(
        g.h, "Mirvato: MV_GetAvailableFreeSpace partition_name %s, available_flash_size 0x%x\n", x,
        free_bytes);
  }
  for (uint32_t i = 0; i < R.folders; i++) {
    fs_item_entry& e = R.item[R.news + i];
    put_name(g.tgt, g.tgt_len, e.name);
    fs_trace_path("Mirvato: MV_CreateFolder %s\n", g.tgt);
    MV_CreateFolder(g.h, g.tgt);
    if ((r = fs_set_file_attributes(g.tgt, e.attributes)) != 0) return eng_fail(r);
  }
  for (uint32_t i = R.changed; i < R.files; i++) {
    fs_file_entry& e = R.file[i];
    if (skipped(e.size_word)) continue;
    put_name(g.src, g.src_len, e.old_name);
    put_name(g.tgt, g.tgt_len, e.new_name);
    if (!g.separate) {
      if (!(e.size_word & FS_SAME_NAME) && (r = fs_move_file(g.src, g.tgt)) != 0)
        return eng_fail(r);
    } else {
      fs_make_parent_folders(g.tgt);
      fs_trace_path("Mirvato: MV_CopyFile from %s to %s\n", g.src, g.tgt);
      if ((r = MV_CopyFile(g.h, g.src, g.tgt)) != 0) return eng_fail(r);
      if ((r = fs_append_delete_list(g.src)) != 0) return eng_fail(r);
    }
    if ((r = fs_set_file_attributes(g.tgt, e.attributes)) != 0) return eng_fail(r);
  }
  dlxG.num_sections = 1;
  dlxG.sector_size = R.hd.sector_size;
  dlxG.region_granularity = R.hd.sector_size;
  dlxG.cur_section = 0;
  dlxG.flags = R.hd.flags | kUnchangedCheck;
  dlxG.flags2 = R.hd.flags2;
  dlxG.image_start = 0;
  if (R.changed && dlxG.sector_size == 0) return eng_fail(DLX_ERR_DELTA_CORRUPT);
  for (uint32_t i = 0; i < start; i++) R.cur += R.file[i].delta_length;
  if (g.resuming && start > 0 && !skipped(R.file[start - 1].size_word)) {
    // Power may have failed between the content and the attributes.
    put_name(g.tgt, g.tgt_len, R.file[start - 1].new_name);
    if ((r = fs_set_file_attributes(g.tgt, R.file[start - 1].attributes)) != 0) return eng_fail(r);
  }
  for (uint32_t i = start; i < R.changed; i++)
    if (update_changed(R, i, &free_bytes, &dollar, &backup)) return dlxG.error;
  if (for_each_name(R.delete_folders_at, R.hd.delete_folders, delete_folder)) return dlxG.error;
  if (g.separate && (r = fs_close_file(&g.list_fd)) != 0) return eng_fail(r);
  for (uint32_t i = 0; i < R.links; i++) {
    fs_item_entry& e = R.item[R.news + R.folders + i];
    put_name(g.tgt, g.tgt_len, e.name);
    fs_copy_name(e.reference, g.aux);
    if (g.separate) fs_make_parent_folders(g.tgt);
    fs_trace_path("Mirvato: MV_Link line %s reference %s\n", g.tgt, g.aux);
    if ((r = MV_Link(g.h, g.tgt, g.aux)) != 0) return eng_fail(r);
    if ((r = fs_set_file_attributes(g.tgt, e.attributes)) != 0) return eng_fail(r);
  }
  g_progress.scout_total = g_progress.scout_done = 1;
  dlxG.new_size = 0;
  for (uint32_t i = 0; i < R.news; i++)
    if (write_new_file(R, i)) return dlxG.error;
  // A resumed run takes over what a cut run did: it is done only when every
  // entry is its target. A run from the start checked each entry on its way
  // (sources, rebuilt files, new files), so it reads the tree no more.
  if (!g.resuming) return 0;
  mal_set_free_start(R.work);
  mal_free_to_finish();
  auto* buf = static_cast<uint8_t*>(mal_allocate(kPiece));
  if (!buf) return dlxG.error;
  return check_targets(R, buf, false);
}

// What the update leaves, noted in the order update() makes it.
uint32_t note_targets(const fs_run& R) {
  auto note = [](uint32_t name, FsTarget t, const char* suffix = nullptr) {
    uint16_t* end = put_name(g.tgt, g.tgt_len, name);
    if (suffix) append_ascii(end, suffix);
    return MV_NoteTarget(g.h, g.tgt, &t);
  };
  const uint32_t gone[2][2] = {{R.remove_links_at, R.hd.remove_links},
                               {R.delete_files_at, R.hd.delete_files}};
  for (const auto& l : gone) {
    uint32_t off = l[0];
    for (uint32_t i = 0; i < l[1]; i++, off = fs_skip_name(off))
      if (uint32_t r = note(off, {FS_TARGET_ABSENT, 0, 0, nullptr, nullptr})) return r;
  }
  for (uint32_t i = 0; i < R.folders; i++) {
    const fs_item_entry& e = R.item[R.news + i];
    if (uint32_t r = note(e.name, {FS_TARGET_FOLDER, 0, 0, e.attributes, nullptr})) return r;
  }
  // Kept files, then changed ones: the old name and the old version's fresh-copy
  // name are gone, the new name holds the new content.
  for (uint32_t pass = 0; pass < 2; pass++) {
    uint32_t from = pass == 0 ? R.changed : 0, to = pass == 0 ? R.files : R.changed;
    for (uint32_t i = from; i < to; i++) {
      const fs_file_entry& e = R.file[i];
      if (skipped(e.size_word)) continue;
      FsTarget absent{FS_TARGET_ABSENT, 0, 0, nullptr, nullptr};
      uint32_t r = e.size_word & FS_SAME_NAME ? 0 : note(e.old_name, absent);
      if (r == 0 && i < R.changed) r = note(e.old_name, absent, ".MV~$");
      if (r == 0)
        r = note(e.new_name, {FS_TARGET_FILE, e.size_word & FS_SIZE_MASK,
                              i < R.changed ? e.target_crc : e.source_crc, e.attributes, nullptr});
      if (r) return r;
    }
  }
  uint32_t off = R.delete_folders_at;
  for (uint32_t i = 0; i < R.hd.delete_folders; i++, off = fs_skip_name(off))
    if (uint32_t r = note(off, {FS_TARGET_EMPTIED, 0, 0, nullptr, nullptr})) return r;
  for (uint32_t i = 0; i < R.links; i++) {
    const fs_item_entry& e = R.item[R.news + R.folders + i];
    fs_copy_name(e.reference, g.aux);
    if (uint32_t r = note(e.name, {FS_TARGET_LINK, 0, 0, nullptr, g.aux})) return r;
  }
  for (uint32_t i = 0; i < R.news; i++) {
    const fs_item_entry& e = R.item[i];
    if (skipped(e.size_word)) continue;
    if (uint32_t r = note(
            e.name, {FS_TARGET_FILE, e.size_word & FS_SIZE_MASK, e.crc, e.attributes, nullptr}))
      return r;
  }
  return 0;
}

uint32_t run(fs_run& R, uint8_t* ram, uint32_t ram_size) {
  if (read_checked_delta(R, ram, ram_size)) return dlxG.error;
  if (load_tables(R, ram, ram_size)) return dlxG.error;
  if (R.op != 2) {
    fs_trace_path("Mirvato: MV_CreateFolder %s\n", g.tmp);
    MV_CreateFolder(g.h, g.tmp);
  }
  g_progress.scout_total = g_progress.scout_done = 0;
  if (R.op == 3) {
    // Straight after a scout: its skip list holds.
    uint32_t cap = 12 + 2 * (R.files + R.news);
    auto* list = static_cast<uint8_t*>(mal_allocate(cap + 4));
    if (!list) return dlxG.error;
    uint32_t err = 0;
    if (!apply_skip_list(R, list, cap, &err)) {
      if (err) return eng_fail(err);
      if (take_snapshot(R)) return eng_fail(dlxG.error ? dlxG.error : FS_ERR_ROLLBACK);
      store_le32(list, R.hd.deltaSig);
      store_le32(list + 4, 0);
      store_le32(list + 8, 0);
      if (uint32_t r = write_skip_list(list, 12)) return eng_fail(r);
    } else if (err) {
      return eng_fail(err);
    }
  } else {
    if (source_scan(R)) return dlxG.error;
    if (R.stop == ~1u) return 0;
    if (R.op != 0) return 0;
  }
  return update(R);
}

}  // namespace

uint32_t fs_update_main(ua_device_ops* handle, const uint16_t* source_root,
                        const uint16_t* target_root, const uint16_t* temp_folder,
                        const uint16_t* partition_name, uint8_t* ram, uint32_t ram_size,
                        uint32_t operation) {
  std::memset(&g, 0, sizeof(g));
  g.h = handle;
  g.source_fd = g.target_fd = g.backup_fd = g.list_fd = -1;
  dlxG.device = handle;
  dlxG.error = 0;
  dlxG.op = static_cast<uint8_t>(operation);
  // File sections carry no exclusions; an image update before may have left its own.
  dlxG.sig_exclusions = nullptr;
  std::memset(&dlxG.hooks, 0, sizeof(dlxG.hooks));
  dlxG.hooks.read_source = fs_hook_read_source;
  dlxG.hooks.read_source_new = fs_hook_read_source;
  dlxG.hooks.write_target = fs_hook_write_target;
  dlxG.hooks.read_backup = fs_hook_read_backup;
  dlxG.hooks.write_backup = fs_hook_write_backup;
  dlxG.hooks.progress = fs_hook_progress;
  dlxG.hooks.read_delta = fs_hook_read_delta;
  if (source_root == nullptr || target_root == nullptr || temp_folder == nullptr)
    return eng_fail(DLX_ERR_NO_PATH);
  g.src_len = utf16_strlen(source_root);
  g.tgt_len = utf16_strlen(target_root);
  g.tmp_len = utf16_strlen(temp_folder);
  if (g.src_len + 1 > FS_PATH_MAX || g.tgt_len + 1 > FS_PATH_MAX || g.tmp_len + 64 > FS_PATH_MAX)
    return eng_fail(FS_ERR_BAD_PATH);
  utf16_strcpy(g.src, source_root);
  utf16_strcpy(g.tgt, target_root);
  utf16_strcpy(g.tmp, temp_folder);
  g.separate = utf16_strcmp(source_root, target_root) != 0;

  fs_run R{};
  R.op = operation;
  R.partition = partition_name;
  R.cur = delta_base;
  R.stop = ~0u;
  bool keep_temp =
      g.separate && utf16_is_prefix(temp_folder, target_root) && operation != 1 && operation != 2;
  mal_window saved = g_mal;
  uint32_t r = run(R, ram, ram_size);
  if (r == 0) r = dlxG.error;
  // The CRC check failed before anything existed: nothing to finish.
  bool checked = R.file != nullptr;
  if (checked && r == 0 && (operation == 0 || operation == 3) && !g.separate) {
    r = note_targets(R);
    // A run that took over from a cut one, or found the tree new already,
    // made only part of it: every kind of entry is checked, not only files.
    if (r == 0 && (g.resuming || R.stop == ~1u) && MV_CheckNotedTargets(handle) != 0) {
      eng_log("Mirvato: the tree is not the update's target\n");
      r = eng_fail(DLX_ERR_NOT_TARGET);
    }
  }
  if (checked && r == 0 && operation != 101 && operation != 2) {
    if (rollback_possible() && operation != 1) {
      // The caller's sign that the update is under way goes before the
      // saves: from here on the tree is the new one.
      drop_marker("/rb~open");
      drop_snapshot(R);
    }
    tmp_file("/backup");
    uint32_t d = MV_DeleteFile(handle, g.tmp);
    if (d != 0 && fs_file_exists(g.tmp)) r = d;
    g.tmp[g.tmp_len] = 0;
    if (r == 0 && !keep_temp) {
      fs_trace_path("Mirvato: MV_DeleteFolder %s\n", g.tmp);
      r = MV_DeleteFolder(handle, g.tmp);
    }
  }
  uint32_t c1 = g.source_fd != g.target_fd ? fs_close_file(&g.source_fd) : 0;
  g.source_fd = -1;
  uint32_t c2 = fs_close_file(&g.target_fd);
  uint32_t c3 = fs_close_file(&g.backup_fd);
  uint32_t c4 = fs_close_file(&g.list_fd);
  if (r == 0) r = c1 ? c1 : c2 ? c2 : c3 ? c3 : c4;
  g_mal = saved;
  dlxG.error = r;
  return r;
}
