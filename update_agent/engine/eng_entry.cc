#include "eng_entry.h"

#include <cstring>

#include "eng_progress.h"

image_update_fn eng_image_update = image_update_main;
fs_update_fn eng_fs_update = fs_update_main;

namespace {

constexpr uint32_t kCheckWindow = 65540;
const uint16_t kMarkerName[] = {'/', 'u', 'p', 'd', 'a', 't', 'e', '_',
                                's', 't', 'a', 'r', 't', 'e', 'd', 0};
const uint16_t kBackupName[] = {'/', 'f', 'w', '_', 'b', 'a', 'c', 'k', 'u', 'p', 0};

// The marker path of the component being installed (null without a
// temporary folder).
const uint16_t* g_marker_path;

// Raw images written by the current update call.
uint32_t s_images;

// Takes n 16-bit units from the front of the caller's RAM (given back when
// the caller's RAM fields are restored).
uint16_t* take_units(DeviceDatum* dd, uint32_t n) {
  uint32_t bytes = (n * 2 + 3) & ~3u;
  if (bytes > dd->ram_size) return nullptr;
  auto* p = reinterpret_cast<uint16_t*>(dd->ram);
  dd->ram += bytes;
  dd->ram_size -= bytes;
  return p;
}

// Joins two tree paths; either one alone is used as it is.
const uint16_t* join_paths(DeviceDatum* dd, const uint16_t* a, const uint16_t* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  uint32_t la = utf16_strlen(a);
  uint32_t lb = utf16_strlen(b);
  uint16_t* out = take_units(dd, la + lb + 2);
  if (out == nullptr) return nullptr;
  utf16_strcpy(out, a);
  if (b[0] != '/') {
    out[la] = '/';
    out[la + 1] = 0;
  }
  utf16_strcat(out, b);
  return out;
}

// temp_path (empty when null) followed by `suffix`.
const uint16_t* temp_file_path(DeviceDatum* dd, const uint16_t* suffix) {
  uint32_t lt = dd->temp_path ? utf16_strlen(dd->temp_path) : 0;
  uint16_t* out = take_units(dd, lt + utf16_strlen(suffix) + 1);
  if (out == nullptr) return nullptr;
  out[0] = 0;
  if (dd->temp_path) utf16_strcpy(out, dd->temp_path);
  utf16_strcat(out, suffix);
  return out;
}

uint32_t read_preamble(delta_preamble* p) {
  uint8_t raw[DELTA_PREAMBLE_SIZE];
  uint32_t r = read_delta_at(raw, 0, sizeof(raw));
  if (r != 0) return r;
  parse_delta_preamble(p, raw);
  return 0;
}

void restore_ram(DeviceDatum* dd, uint8_t* ram, uint32_t ram_size) {
  dd->ram = ram;
  dd->ram_size = ram_size;
}

void delete_marker(DeviceDatum* dd) {
  if (g_marker_path) MV_DeleteFile(dd->device, g_marker_path);
}

// 0 source found, 1 target already there, 2 valid marker, 3 neither.
uint32_t scout_component(DeviceDatum* dd, const partition_map* map, uint32_t* answer) {
  uint32_t base = delta_base;
  *answer = 3;
  if (update_marker_valid(dd)) {
    *answer = 2;
    return 0;
  }
  delta_preamble pre;
  uint32_t r = read_preamble(&pre);
  if (r == 0) r = run_delta_update(dd, &pre, map, 101);
  if (r == 0) {
    *answer = 0;
  } else if (r == DLX_ERR_NOT_SOURCE) {
    eng_log("Mirvato: Error in verify source\n");
    delta_base = base;
    dlxG.error = 0;
    r = run_delta_update(dd, &pre, map, 6);
    if (r == 0) {
      eng_log("Mirvato: input is already target\n");
      *answer = 1;
    } else if (r == DLX_ERR_NOT_TARGET) {
      eng_log("Mirvato: input is neither source nor target\n");
    }
  }
  if (*answer == 3) remove_section_folders(dd, map);
  delta_base = base;
  return r;
}

}  // namespace

// Zeroes the window, writing only pages that are not zero already: a fresh
// window then stays on the shared zero page until the engine uses it, and a
// reused one costs a read of what the last call left.
static void clear_window(uint8_t* ram, uint32_t size) {
  constexpr uint32_t kPage = 4096;
  uint32_t head = uint32_t((kPage - reinterpret_cast<uintptr_t>(ram) % kPage) % kPage);
  if (head > size) head = size;
  std::memset(ram, 0, head);
  for (uint32_t at = head; at < size; at += kPage) {
    uint32_t n = size - at < kPage ? size - at : kPage;
    const uint8_t* p = ram + at;
    uint64_t any = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      any |= w;
    }
    for (; i < n; i++) any |= p[i];
    if (any) std::memset(ram + at, 0, n);
  }
}

uint32_t MV_xPD_Update(DeviceDatum* dd) {
  if (dd == nullptr || dd->ram == nullptr) return DLX_ERR_NO_MEMORY;
  uint8_t* ram = dd->ram;
  uint32_t ram_size = dd->ram_size;
  dlxG = {};
  delta_base = 0;
  eng_backup_file = -1;
  s_images = 0;
  dd->written_image = WrittenImage{};
  clear_window(ram, ram_size);
  dlxG.device = dd->device;
  dlxG.op = static_cast<uint8_t>(dd->op_mode);

  int is_package = 0;
  uint32_t r = dp_is_package(dd->device, &is_package);
  if (r != 0) return r;
  if (!is_package) return install_delta(dd);

  mal_create(ram, ram_size);
  dp_cursor cursor;
  uint32_t base = 0;
  if ((r = dp_validate(dd->device)) == 0 &&
      (r = dp_parse(dd->device, &cursor, dd->component_ids, dd->num_component_ids,
                    dd->component_mask)) == 0 &&
      (r = dp_first_component(dd->device, &cursor, &base)) == 0) {
    int32_t ordinal = 0;
    while (r == 0 && cursor.current_index < cursor.component_count) {
      if (dd->component_index == -1 || dd->component_index == ordinal) {
        delta_base = base;
        r = install_delta(dd);
        if (r != 0) break;
      }
      ordinal++;
      r = dp_next_component(dd->device, &cursor, &base);
    }
  }
  restore_ram(dd, ram, ram_size);
  return r;
}

uint32_t install_delta(DeviceDatum* dd) {
  uint8_t* ram = dd->ram;
  uint32_t ram_size = dd->ram_size;
  g_marker_path = dd->temp_path ? temp_file_path(dd, kMarkerName) : nullptr;
  g_progress = {};

  uint32_t r = check_component_deltas(dd);
  delta_preamble pre{};
  partition_map map{};
  if (r == 0) r = read_preamble(&pre);
  if (r == 0 && (pre.flags2 & DLX_FLAG2_MULTI_SECTION)) r = read_partition_map(dd, &map);
  if (r == 0) {
    bool several = dd->num_partitions > 1;
    if (dd->num_partitions == 1 || dd->op_mode != 0) {
      g_progress.scout_first = 0;
      if (several && dd->op_mode == 3) r = write_update_marker(dd);
      if (r == 0) r = run_delta_update(dd, &pre, &map, dd->op_mode);
      if (r == 0 && several && dd->op_mode == 3) delete_marker(dd);
    } else {
      g_progress.scout_first = 1;
      uint32_t start = delta_base;
      uint32_t answer = 3;
      r = scout_component(dd, &map, &answer);
      delta_base = start;
      if (r == 0) {
        switch (answer) {
          case 0:
            r = write_update_marker(dd);
            if (r == 0) r = run_delta_update(dd, &pre, &map, 3);
            if (r == 0) delete_marker(dd);
            break;
          case 2:
            r = run_delta_update(dd, &pre, &map, 0);
            if (r == 0) delete_marker(dd);
            break;
          case 1:
            break;
          default:
            eng_log("Mirvato: Unknown error in scout...\n");
        }
      }
    }
  }
  if (r == 0 && g_progress.last_percent != 100) MV_Progress(dd->device, 100);
  restore_ram(dd, ram, ram_size);
  return r;
}

uint32_t check_component_deltas(DeviceDatum* dd) {
  uint32_t base = delta_base;
  ua_device_ops* handle = dlxG.device;
  dlxG.device = dd->device;
  uint32_t r = 0;
  for (;;) {
    delta_preamble p;
    if ((r = read_preamble(&p)) != 0) break;
    if (p.deltaSize == 0) {
      eng_log("Mirvato: Delta size is 0\n");
      r = eng_fail(DLX_ERR_DELTA_CORRUPT);
      break;
    }
    dlxG.hooks.read_delta = read_delta_at;
    mal_create(dd->ram, dd->ram_size < kCheckWindow ? dd->ram_size : kCheckWindow);
    dlxG.error = 0;
    r = check_delta_header(&p, p.deltaSize);
    mal_free_all();
    if (r != 0) break;
    if (!(p.flags2 & DLX_FLAG2_MULTI_SECTION) || (p.flags2 & DLX_FLAG2_PARTITION_MAP)) break;
    uint32_t next = next_record_offset(delta_base, p.deltaSize, p.flags2);
    if (next == 0xFFFFFFFFu || next <= delta_base) {
      r = eng_fail(DLX_ERR_DELTA_CORRUPT);
      break;
    }
    delta_base = next;
  }
  delta_base = base;
  dlxG.device = handle;
  return r;
}

uint32_t run_delta_update(DeviceDatum* dd, const delta_preamble* pre, const partition_map* map,
                          uint32_t operation) {
  uint8_t* ram = dd->ram;
  uint32_t ram_size = dd->ram_size;
  uint32_t r = 0;
  dlxG.op = static_cast<uint8_t>(operation);
  dlxG.error = 0;
  g_progress.delta_count = map->count;
  g_progress.deltas_done = 0;
  const uint32_t f2 = pre->flags2;
  PartitionData* parts = dd->pFirstPartitionData;
  if (parts == nullptr || dd->num_partitions == 0) return eng_fail(DLX_ERR_NO_PATH);
  bool applied = false;  // a record was applied to one of the partitions

  if ((f2 & (DLX_FLAG2_FS_DELTA | DLX_FLAG2_PARTITION_MAP)) == 0) {
    g_progress.delta_count++;
    PartitionData* part = &parts[dd->num_partitions - 1];
    for (uint32_t i = 0; i < dd->num_partitions; i++) {
      if (static_cast<uint8_t>(parts[i].partition_type) == 0) {
        part = &parts[i];
        break;
      }
    }
    eng_backup_file = -1;
    if ((dd->op_mode == 0 || dd->op_mode == 3) && dd->temp_path) {
      const uint16_t* path = temp_file_path(dd, kBackupName);
      if (path == nullptr) {
        r = eng_fail(DLX_ERR_NO_MEMORY);
      } else {
        long fd = -1;
        r = MV_OpenFile(dd->device, path, 2, &fd);
        if (r == 0) eng_backup_file = fd;
      }
    }
    static const uint32_t kNoResume[4] = {};
    if (r == 0) {
      eng_source_checked = dd->source_checked == 1 && operation == 0;
      eng_defer_source_check = dd->defer_source_check == 1 && operation == 1;
      eng_deferred_source = SourceCheck{};
      eng_written_image = WrittenImage{};
      r = eng_image_update(dd->device, part->rom_start_address, part->partition_size, dd->ram,
                           dd->ram_size, nullptr, 0, dd->backup_buffers, dd->num_backup_buffers,
                           operation, 12, kNoResume);
      eng_source_checked = false;
      eng_defer_source_check = false;
      if (r == 0) dd->deferred_source = eng_deferred_source;
      // A second image of the same call leaves no single range to name.
      if (r == 0) dd->written_image = s_images++ == 0 ? eng_written_image : WrittenImage{};
      applied = true;
    }
    if (r == 0) {
      uint32_t next = next_record_offset(delta_base, pre->deltaSize, 0);
      if (next == 0xFFFFFFFFu) r = eng_fail(DLX_ERR_DELTA_CORRUPT);
      delta_base = next;
      g_progress.deltas_done++;
      if (eng_backup_file >= 0) {
        MV_CloseFile(dd->device, eng_backup_file);
        eng_backup_file = -1;
        const uint16_t* path = temp_file_path(dd, kBackupName);
        if (path) MV_DeleteFile(dd->device, path);
      }
    } else if (eng_backup_file >= 0) {
      // The backup stays in place for the next run; only its descriptor goes.
      MV_CloseFile(dd->device, eng_backup_file);
      eng_backup_file = -1;
    }
  } else if ((f2 & DLX_FLAG2_FS_DELTA) && !(f2 & DLX_FLAG2_MULTI_SECTION)) {
    PartitionData* part = &parts[0];
    if (part->mount_point == nullptr && part->source_path == nullptr) {
      r = eng_fail(DLX_ERR_NO_PATH);
    } else {
      const uint16_t* src = join_paths(dd, part->mount_point, part->source_path);
      const uint16_t* dst = join_paths(dd, part->mount_point, part->target_path);
      r = (src == nullptr) ? eng_fail(DLX_ERR_NO_MEMORY)
                           : eng_fs_update(dd->device, src, dst, dd->temp_path,
                                           part->partition_name, dd->ram, dd->ram_size, operation);
      applied = true;
    }
  }

  if (r == 0 && (f2 & DLX_FLAG2_MULTI_SECTION)) {
    uint32_t lt = dd->temp_path ? utf16_strlen(dd->temp_path) : 0;
    uint16_t* folder = take_units(dd, lt + 3);
    if (folder == nullptr) r = eng_fail(DLX_ERR_NO_MEMORY);
    for (uint32_t j = 0; r == 0 && j < map->count; j++) {
      if (map->index[j] >= dd->num_partitions) {
        r = eng_fail(DLX_ERR_PARTITION_NOT_FOUND);
        break;
      }
      PartitionData* part = &parts[map->index[j]];
      folder[0] = 0;
      if (dd->temp_path) utf16_strcpy(folder, dd->temp_path);
      folder[lt] = '/';
      folder[lt + 1] = static_cast<uint16_t>('a' + j);
      folder[lt + 2] = 0;
      if (part->mount_point == nullptr && part->source_path == nullptr) {
        r = eng_fail(DLX_ERR_NO_PATH);
        break;
      }
      uint8_t* section_ram = dd->ram;
      uint32_t section_ram_size = dd->ram_size;
      const uint16_t* src = join_paths(dd, part->mount_point, part->source_path);
      const uint16_t* dst =
          dd->in_place ? join_paths(dd, part->mount_point, part->target_path) : folder;
      uint8_t raw[SECTION_HEADER_SIZE];
      section_header sh;
      if (src == nullptr) {
        r = eng_fail(DLX_ERR_NO_MEMORY);
      } else if ((r = read_delta_at(raw, 0, sizeof(raw))) == 0) {
        parse_section_header(&sh, raw);
        if (sh.deltaSize < SECTION_HEADER_SIZE) {
          r = eng_fail(DLX_ERR_DELTA_CORRUPT);
        } else {
          r = eng_fs_update(dd->device, src, dst, folder, part->partition_name, dd->ram,
                            dd->ram_size, operation);
          applied = true;
        }
      }
      dd->ram = section_ram;
      dd->ram_size = section_ram_size;
      if (r != 0) break;
      uint32_t next = next_record_offset(delta_base, sh.deltaSize, DLX_FLAG2_FS_DELTA);
      if (next == 0xFFFFFFFFu) {
        r = eng_fail(DLX_ERR_DELTA_CORRUPT);
        break;
      }
      delta_base = next;
      g_progress.deltas_done++;
    }
  }
  // A delta that changes nothing would let its partition pass as updated.
  if (r == 0 && !applied) {
    eng_log("Mirvato: delta applies nothing to its partition (flags2 0x%08x)\n", f2);
    r = eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  restore_ram(dd, ram, ram_size);
  return r;
}

uint32_t write_update_marker(DeviceDatum* dd) {
  if (g_marker_path == nullptr) return 0;
  delta_preamble pre;
  uint32_t r = read_preamble(&pre);
  if (r != 0) return r;
  long fd = -1;
  if ((r = MV_OpenFile(dd->device, g_marker_path, 1, &fd)) != 0) return r;
  uint8_t sig[4];
  store_le32(sig, pre.deltaSig);
  r = MV_WriteFile(dd->device, fd, 0, sig, sizeof(sig));
  uint32_t c = MV_CloseFile(dd->device, fd);
  return r != 0 ? r : c;
}

bool update_marker_valid(DeviceDatum* dd) {
  if (g_marker_path == nullptr) return false;
  long fd = -1;
  if (MV_OpenFile(dd->device, g_marker_path, 0, &fd) != 0) return false;
  delta_preamble pre;
  uint8_t sig[4];
  bool valid = read_preamble(&pre) == 0 && MV_ReadFile(dd->device, fd, 0, sig, 4) == 0 &&
               load_le32(sig) == pre.deltaSig;
  dlxG.error = 0;
  MV_CloseFile(dd->device, fd);
  return valid;
}

void remove_section_folders(DeviceDatum* dd, const partition_map* map) {
  if (dd->temp_path == nullptr) return;
  uint16_t letter[] = {'/', 'a', 0};
  for (uint32_t j = 0; j < map->count; j++) {
    letter[1] = static_cast<uint16_t>('a' + j);
    uint8_t* ram = dd->ram;
    uint32_t ram_size = dd->ram_size;
    const uint16_t* path = temp_file_path(dd, letter);
    if (path) MV_DeleteFolder(dd->device, path);
    restore_ram(dd, ram, ram_size);
  }
}

uint32_t engine_get_version(char* buf) {
  static const char kVersion[] = "7,0,15,56";
  std::memcpy(buf, kVersion, sizeof(kVersion));
  return 0;
}
