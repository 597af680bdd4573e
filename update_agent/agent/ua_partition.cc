// The partition table and the power-fail-safe update handlers around each
// engine call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ua_int.h"
#include "ua_platform.h"
#include "ua_port_fs.h"

fota_partition_entry fota_partition_table[FOTA_PARTITION_COUNT] = {
    {"Ua", 0, "/", "/data/fota/backup.ua", "/data/fota/delta.ua", "/data/fota/fota_ua", 0xBACEA000,
     0xDEADA000, 0, FOTA_TYPE_FS},
    {"Sbl", 0, "/dev/block/qbm2", "/dev/block/qbm3", "/data/fota/delta.sbl", "/data/fota/fota_sbl",
     0xBACEB001, 0xDEADB001, 0, FOTA_TYPE_DUAL_RAW},
    {"Kernel", 0, "/dev/block/qbm7", "/dev/block/qbm8", "/data/fota/delta.kernel",
     "/data/fota/fota_kernel", 0xBACEE002, 0xDEADE002, 0, FOTA_TYPE_BACKUP_RAW},
    {"Modem", 0, "/dev/block/qbm5", "/data/fota/backup.modem", "/data/fota/delta.modem",
     "/data/fota/fota_modem", 0xBACEF003, 0xDEADF003, 0, FOTA_TYPE_RAW},
    {"Platform", 0, "/", "/data/fota/backup.platform", "/data/fota/delta.platform",
     "/data/fota/fota_platform", 0xFFFFFFFF, 0xDEADF004, 0, FOTA_TYPE_FS},
    {"Cfz", 0, "/", "/data/fota/backup.cfz", "/data/fota/delta.cfz", "/data/fota/fota_cfz",
     0xFFFFFFFF, 0xDEADF005, 0, FOTA_TYPE_FS},
};

namespace {

constexpr uint32_t kDualHeaderLen = 72;  // the "OFNI" header of a boot-loader copy

struct fota_update_handler {
  uint32_t type;
  int (*handler)(int index, int mode);
};

constexpr fota_update_handler kHandlers[] = {
    {FOTA_TYPE_RAW, UpdateRawPartition},
    {FOTA_TYPE_FS, UpdateFSPartition},
    {FOTA_TYPE_BACKUP_RAW, UpdateBackupRawPartition},
    {FOTA_TYPE_DUAL_RAW, UpdateDualRawPartition},
};

void remove_file(const char* path) {
  ua_unlink(path);
}

bool present(const char* path) {
  struct stat st;
  return lstat(ua_path(path).c_str(), &st) == 0;
}

// The entry whose failed update left the old tree or image in place (or
// never changed it): its scratch goes once the failure is stored. -1: none.
int g_given_back = -1;

int given_back(int index, int r) {
  g_given_back = index;
  return r;
}

// True when the partition must be given back from its backup before the
// engine runs: an update of it was cut short, or its engine run failed.
bool must_restore(const fota_partition_entry* e) {
  uint32_t mark = read_recovery_mark();
  if (mark == e->update_key) return true;
  return mark == FOTA_MARK_FAIL && read_failed_key() == e->update_key;
}

// finish_applied found the partition whose DONE is owed to hold what the
// cut run wrote.
bool g_owed_checked;

// Raw entries whose verify pass of this run succeeded.
bool g_verified[FOTA_PARTITION_COUNT];
// The source checks those verify passes left to the entry's backup copy.
SourceCheck g_deferred[FOTA_PARTITION_COUNT];

// Only the first entry the update pass writes may leave its source check to
// its backup copy: up to that copy nothing but the mark and the backup file
// is written, so a wrong source is still refused with every partition as it
// was.
bool first_to_write(int index) {
  for (int j = 0; j < index; j++)
    if (fota_partition_table[j].delta_flag != 0) return false;
  return true;
}

void done(int mode) {
  if (mode == 0) {
    gv_update_left--;
  } else {
    gv_verify_left--;
  }
}

// What a successful update leaves behind goes: temp file, backup file and
// delta (the backup partition of kind 2 is the partition's, not a file).
void remove_update_files(const fota_partition_entry* e) {
  if (e->type != FOTA_TYPE_FS) remove_file(e->temp);
  if (e->type == FOTA_TYPE_RAW) remove_file(e->backup);
  remove_file(e->delta);
}

// The engine has rebuilt the partition: from here on the run owes result 0
// (entry 0 is the agent itself, whose new copy records the run's result).
// A raw partition's record carries the CRC of what the run wrote, so that a
// run that finds the result owed checks the partition once more before it
// records DONE. The engine's final check read that range back already; only
// when it names none is the partition read for it. What a file-system
// update made is in the delta record (record_applied) before this.
// The range recorded is also put in `*made`, as the delta record keeps it.
int mark_applied(int index, const fota_partition_entry* e, const ua_device_ops& ops,
                 std::string* made = nullptr) {
  if (index == 0) return mark_common_recovery(FOTA_MARK_IDLE);
  uint32_t id = delta_identity(e->delta);
  if (e->type != FOTA_TYPE_RAW && e->type != FOTA_TYPE_BACKUP_RAW)
    return mark_pending_result(e->update_key, id, 0);
  WrittenImage w = ops.written;
  if (!w.valid) {
    uint32_t size = qbmdevice_get_size(e->device);
    w = WrittenImage{1, 0, size, partition_crc(e->device, 0, size), 0, 0};
  }
  if (made) {
    char t[80];
    snprintf(t, sizeof(t), "image,%x,%u,%u,%u,%u", w.crc, w.start, w.size, w.erased_start,
             w.erased_size);
    *made = t;
  }
  return mark_pending_result(e->update_key, id, 0, 0, w);
}

// Stores in the delta record what entry `index`'s update made; false, and
// logged, when the store is refused (most likely for room on /data).
bool record_made(int index, const fota_partition_entry* e, const std::string* made) {
  if (record_applied(index, made) == 0) return true;
  UA_LOG("<2>UA/ERROR(%s)  %s: cannot record what the update made\n", e->name);
  return false;
}

// What an applied update leaves goes; a record refused before it is stored
// once more in the room that frees. Its entry is marked applied already
// (mark_applied), so a later run does not take the delta for one gone.
void remove_applied(int index, const fota_partition_entry* e, const std::string* made,
                    bool recorded) {
  remove_update_files(e);
  if (recorded || record_applied(index, made) == 0) return;
  UA_LOG("<2>UA/ERROR(%s)  %s: what the update made is not recorded: a later run cannot check it\n",
         e->name);
}

// Raw partitions are moved in whole blocks: anything else is refused
// before the first byte changes.
int check_geometry(const fota_partition_entry* e) {
  if (e->size >= QBM_BLOCK && e->size % QBM_BLOCK == 0) return 0;
  UA_LOG("<2>UA/ERROR(%s)  %s: size 0x%x is not a whole number of blocks\n", e->device, e->size);
  return static_cast<int>(UA_ERR_GEOMETRY);
}

int prepare_temp(const fota_partition_entry* e) {
  if (CheckPathExistence(e->temp) == 1) remove_file(e->temp);
  return create_empty_file(e->temp) == 0 ? 0 : 1;
}

// The verify pass left the source check to the backup copy and the copy did
// not vouch for it: the check runs now, before the in-update key. On a
// refusal the run ends as its verify pass would have, with the fresh backup
// file gone.
int check_source_now(int index, const fota_partition_entry* e) {
  ua_device_ops v;
  init_device_ops(&v, index, 1);
  uint32_t r = MV_ImageUpdateMain(&v);
  if (r != 0) remove_file(e->backup);
  return static_cast<int>(r);
}

// Backup or restore, then the in-update key. The partition's backup is only
// retaken when the partition is known to be untouched; with `check` (kind 0
// only) the copy also checks the source.
int protect(int index, const fota_partition_entry* e, int (*restore)(const char*, const char*),
            int (*backup)(const char*, const char*), const SourceCheck* check,
            bool* restore_failed) {
  if (must_restore(e)) {
    if (restore(e->backup, e->device) != 0) {
      UA_LOG("<2>UA/ERROR(%s)  restore of %s failed\n", e->name);
      *restore_failed = true;
      return 1;
    }
  } else {
    if (mark_common_recovery(e->start_key) != 0) return 1;
    bool source_ok = false;
    int b = check ? backup_block_file_checked(e->device, e->backup, check, &source_ok)
                  : backup(e->device, e->backup);
    if (b != 0) {
      UA_LOG("<2>UA/ERROR(%s)  backup of %s failed\n", e->name);
      return 1;
    }
    if (mark_common_recovery(FOTA_MARK_IDLE) != 0) return 1;
    if (check && !source_ok) {
      if (int r = check_source_now(index, e)) return r;
    }
  }
  return mark_common_recovery(e->update_key) != 0 ? 1 : 0;
}

int update_raw_kind(const char* func, int index, int mode, int (*restore)(const char*, const char*),
                    int (*backup)(const char*, const char*), bool backup_is_file) {
  ua_device_ops ops;
  init_device_ops(&ops, index, static_cast<uint32_t>(mode));
  fota_partition_entry* e = ops.entry;
  if (e->delta_flag == 0) {
    ua_log("<2>UA/All(%s)  %s Delta does NOT exist! Skip.\n", func, e->name);
    if (!backup_is_file) {
      printf("[FOTA] [%s] Delta does NOT exist! Skip. [function: %s()]\n", e->name, func);
    }
    return 0;
  }
  if (int g = check_geometry(e)) return g;
  if (prepare_temp(e) != 0) return given_back(index, 1);
  if (mode == 0) {
    // A partition given back from its backup was written since its verify
    // pass (which a resumed run skips anyway).
    ops.source_checked = g_verified[index] && !must_restore(e);
    const SourceCheck* check =
        ops.source_checked && g_deferred[index].left ? &g_deferred[index] : nullptr;
    bool restore_failed = false;
    int p = protect(index, e, restore, backup, check, &restore_failed);
    if (p != 0) return restore_failed ? p : given_back(index, p);
  } else {
    ops.defer_source = backup_is_file && first_to_write(index);
  }
  uint32_t r = MV_ImageUpdateMain(&ops);
  if (r != 0) {
    if (mode == 0) {
      // The backup is complete: FAIL leaves the old image, on every run.
      mark_failed_recovery(e->update_key);
      if (restore(e->backup, e->device) != 0) {
        UA_LOG("<2>UA/ERROR(%s)  restore of %s failed\n", e->name);
        return static_cast<int>(r);
      }
    }
    return given_back(index, static_cast<int>(r));
  }
  if (mode == 0) {
    std::string made;
    if (mark_applied(index, e, ops, &made) != 0) return 1;
    remove_applied(index, e, &made, record_made(index, e, &made));
  } else {
    remove_file(e->temp);
    if (backup_is_file) remove_file(e->backup);
    g_verified[index] = true;
    g_deferred[index] = ops.deferred;
  }
  done(mode);
  return 0;
}

}  // namespace

int create_empty_file(const char* path) {
  plat_power_cut_point();
  int fd = ua_open(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

void InitDelta() {
  gv_delta_count = 0;
  g_given_back = -1;
  std::fill(std::begin(g_verified), std::end(g_verified), false);
  std::fill(std::begin(g_deferred), std::end(g_deferred), SourceCheck{});
  for (int i = 1; i < FOTA_PARTITION_COUNT; i++) {
    fota_partition_entry* e = &fota_partition_table[i];
    UA_LEVEL(4,
             "<2>UA/Level(%s)  Check Delta : path_idx(%d), part_idx(%d), file_path(%s), cnt(%d)\n",
             0, i, e->delta, gv_delta_count);
    if (CheckPathExistence(e->delta) == 1) {
      e->delta_flag = 1;
      gv_delta_count++;
      UA_LEVEL(
          4, "<2>UA/Level(%s)  Check Delta : path_idx(%d), part_idx(%d), file_path(%s), cnt(%d)\n",
          0, i, e->delta, gv_delta_count);
    }
  }
}

int UpdatePartition(int index, int mode) {
  if (index < 0 || index >= FOTA_PARTITION_COUNT) return -1;
  uint32_t type = fota_partition_table[index].type;
  if (type >= sizeof(kHandlers) / sizeof(kHandlers[0])) return -1;
  return kHandlers[type].handler(index, mode);
}

int UpdateRawPartition(int index, int mode) {
  return update_raw_kind(__func__, index, mode, restore_file, backup_block_file, true);
}

int UpdateBackupRawPartition(int index, int mode) {
  return update_raw_kind(__func__, index, mode, restore_devqbm, backup_devqbm, false);
}

int UpdateFSPartition(int index, int mode) {
  ua_device_ops ops;
  init_device_ops(&ops, index, static_cast<uint32_t>(mode));
  fota_partition_entry* e = ops.entry;
  if (e->delta_flag == 0) {
    UA_LOG("<2>UA/All(%s)  %s delta does NOT exist! Skip.\n", e->name);
    return 0;
  }
  // The temp folder is the agent's own: a link there would send its files
  // and deletions elsewhere.
  std::string temp;
  if (!ua_own_path(e->temp, &temp)) {
    UA_LOG("<2>UA/ERROR(%s)  %s: a link in the way, update refused\n", e->temp);
    return 1;
  }
  if (mode == 0) {
    // A new update starts from a temp folder that says so: what a cut
    // leaves there then tells an old tree from a new one (fs_roll_back_saves).
    if (!must_restore(e) && fs_open_temp(&ops) != 0) {
      UA_LOG("<2>UA/ERROR(%s)  %s: cannot prepare the temp folder\n", e->temp);
      return given_back(index, 1);
    }
    if (mark_common_recovery(e->update_key) != 0) return 1;
  }
  uint32_t r = MV_FSUpdateMain(&ops);
  if (r != 0) {
    if (mode != 0) return given_back(index, static_cast<int>(r));
    // A failed update, of this run or of one cut before, goes back to the
    // old tree from its saves; the failure mark brings a cut run back here.
    mark_failed_recovery(e->update_key);
    fs_saves_result s = fs_roll_back_saves(&ops);
    if (s == FS_SAVES_BACK) return given_back(index, static_cast<int>(UA_ERR_RESTORED));
    if (s == FS_SAVES_FAILED) return static_cast<int>(UA_ERR_NOT_RESTORED);
    if (s == FS_SAVES_OLD) return given_back(index, static_cast<int>(r));
    return static_cast<int>(r);
  }
  if (mode == 0) {
    // What the update made is kept, synced, before its delta goes: a run cut
    // before the result is recorded checks the tree against it.
    std::string tree = fs_noted_tree();
    bool recorded = record_made(index, e, &tree);
    if (mark_applied(index, e, ops) != 0) return 1;
    remove_applied(index, e, &tree, recorded);
  }
  done(mode);
  return 0;
}

int UpdateDualRawPartition(int index, int mode) {
  ua_device_ops ops;
  init_device_ops(&ops, index, static_cast<uint32_t>(mode));
  fota_partition_entry* e = ops.entry;
  if (e->delta_flag == 0) {
    UA_LOG("<2>UA/All(%s)  %s Delta does NOT exist! Skip.\n", e->name);
    return 0;
  }
  if (prepare_temp(e) != 0) return given_back(index, 1);
  dual_partition_info info{{'O', 'F', 'N', 'I'}, kDualHeaderLen, nullptr, nullptr};
  if (find_valid_partition(&info, e->device, e->backup) != 0) {
    UA_LOG("<2>UA/ERROR(%s)  can't find vaild %s partitions \n", e->name);
    return check_geometry(e) != 0 ? static_cast<int>(UA_ERR_GEOMETRY) : 1;
  }
  std::unique_ptr<uint8_t, void (*)(void*)> image(static_cast<uint8_t*>(calloc(e->size, 1)), free);
  if (!image) {
    UA_LOG("<2>UA/ERROR(%s)  SBL RAM partition alloc fail\n");
    return 1;
  }
  ops.ram_image = image.get();
  if (load_partition(info.valid, image.get()) != 0) return 1;
  uint32_t r = MV_ImageUpdateMain(&ops);
  if (r != 0) {
    // Only the image in memory was changed.
    UA_LOG("<2>UA/ERROR(%s)  %s update failed (0x%x)\n", e->name, r);
    return given_back(index, static_cast<int>(r));
  }
  if (mode == 0) {
    // Recorded before the store: the next run then tells a cut store (the
    // update copy is not the image) from a finished one.
    memcpy(image.get() + e->size - QBM_PAGE, "OFNI", 4);
    uint32_t copy = strcmp(info.update, e->device) == 0 ? 0 : 1;
    WrittenImage w{1, 0, e->size, calc_sig(image.get(), e->size, 0), 0, 0};
    if (mark_pending_result(e->update_key, delta_identity(e->delta), 0, copy, w) != 0) return 1;
    if (store_dualsbl_partition(&info, image.get()) != 0) return 1;
    remove_applied(index, e, nullptr, record_made(index, e, nullptr));
  } else {
    remove_file(e->temp);
  }
  done(mode);
  return 0;
}

// A cut file-system update that its handler will not resume (its delta is
// gone, or an earlier entry rewrites the mark first) goes back to the old
// tree from its saves; the saves stay until the outcome is recorded.
static void recover_fs(int index) {
  ua_device_ops ops;
  init_device_ops(&ops, index, 0);
  fota_partition_entry* e = ops.entry;
  UA_LOG("<2>UA/ERROR(%s)  %s was cut short: giving its old tree back\n", e->name);
  fs_saves_result s = fs_roll_back_saves(&ops);
  if (e->delta_flag != 0) {
    // Its handler starts it again on the old tree.
    if (s != FS_SAVES_FAILED) mark_common_recovery(FOTA_MARK_IDLE);
    return;
  }
  uint32_t code = s == FS_SAVES_NEW      ? 0
                  : s == FS_SAVES_FAILED ? UA_RESULT_NOT_RESTORED
                                         : UA_RESULT_RESTORED;
  UA_LOG("<2>UA/ERROR(%s)  %s: no delta to finish the update, result %u\n", e->name,
         static_cast<unsigned>(code));
  if (mark_pending_result(e->update_key, 0, code) == 0 && s != FS_SAVES_FAILED) fs_clear_temp(&ops);
}

void recover_interrupted() {
  uint32_t mark = read_recovery_mark();
  uint32_t key = mark == FOTA_MARK_FAIL ? read_failed_key() : mark;
  bool earlier = false;  // an entry that runs first and rewrites the mark
  for (int i = 1; i < FOTA_PARTITION_COUNT; i++) {
    fota_partition_entry* e = &fota_partition_table[i];
    if (e->update_key != key) {
      // An entry whose update is complete rewrites nothing.
      earlier = earlier || (e->delta_flag != 0 && !recorded_done(i));
      continue;
    }
    // With its delta in place and nothing before it, its handler restores;
    // a failed file-system update is first given back from its saves (a cut
    // may have come in the middle of that).
    bool failed_fs = e->type == FOTA_TYPE_FS && mark == FOTA_MARK_FAIL;
    if (e->delta_flag != 0 && !earlier && !failed_fs) return;
    if (e->type == FOTA_TYPE_FS) {
      recover_fs(i);
      return;
    }
    if (e->type != FOTA_TYPE_RAW && e->type != FOTA_TYPE_BACKUP_RAW) return;
    UA_LOG("<2>UA/ERROR(%s)  %s was cut short: restoring it from %s\n", e->name, e->backup);
    int r = e->type == FOTA_TYPE_RAW ? restore_file(e->backup, e->device)
                                     : restore_devqbm(e->backup, e->device);
    if (e->delta_flag != 0) {
      // Its handler takes a fresh backup of what is now the old image.
      if (r == 0) mark_common_recovery(FOTA_MARK_IDLE);
      return;
    }
    uint32_t code = r == 0 ? UA_RESULT_RESTORED : UA_RESULT_NOT_RESTORED;
    UA_LOG("<2>UA/ERROR(%s)  %s: no delta to finish the update, result %u\n", e->name,
           static_cast<unsigned>(code));
    if (mark_pending_result(e->update_key, 0, code) == 0 && r == 0) {
      if (e->type == FOTA_TYPE_RAW) remove_file(e->temp);
      if (e->type == FOTA_TYPE_RAW) remove_file(e->backup);
    }
    return;
  }
}

// The boot-loader copy the record names holds the image: the store got that
// far, and the old copy is invalidated again (a cut may have come first).
static bool dual_store_finished(const fota_partition_entry* e, const fota_pending& p) {
  if (p.copy > 1) return false;
  const char* update = p.copy == 0 ? e->device : e->backup;
  const char* old = p.copy == 0 ? e->backup : e->device;
  uint32_t size = qbmdevice_get_size(update);
  if (size < QBM_BLOCK || size != qbmdevice_get_size(old) || p.length != size) return false;
  if (partition_crc(update, 0, size) != p.image) return false;
  return invalidate_copy(old, kDualHeaderLen) == 0;
}

uint32_t partition_crc(const char* path, uint32_t start, uint32_t size) {
  std::unique_ptr<uint8_t[]> blk(new uint8_t[QBM_BLOCK]);
  uint32_t crc = 0;
  for (uint64_t at = start, end = uint64_t(start) + size; at < end; at += QBM_BLOCK) {
    uint32_t n = end - at < QBM_BLOCK ? uint32_t(end - at) : QBM_BLOCK;
    if (qbm_read(path, blk.get(), uint32_t(at), n) != 0) return 0;
    crc = calc_sig(blk.get(), n, crc);
  }
  return crc;
}

// CRC-32 of `size` bytes of 0xFF.
static uint32_t erased_crc(uint32_t size) {
  static const std::unique_ptr<uint8_t[]> ff = [] {
    std::unique_ptr<uint8_t[]> b(new uint8_t[QBM_BLOCK]);
    memset(b.get(), 0xFF, QBM_BLOCK);
    return b;
  }();
  uint32_t crc = 0;
  for (uint32_t n; size > 0; size -= n) {
    n = size < QBM_BLOCK ? size : QBM_BLOCK;
    crc = calc_sig(ff.get(), n, crc);
  }
  return crc;
}

// The partition whose result a cut run owes still holds what that run wrote:
// a raw image and the bytes erased after it, or the boot-loader copy that
// will boot (a record without a range vouches for nothing to check). Trees
// are checked with every other tree of the run (applied_trees_hold).
static bool owed_range_holds(int index, const fota_pending& p) {
  const fota_partition_entry* e = &fota_partition_table[index];
  switch (e->type) {
    case FOTA_TYPE_RAW:
    case FOTA_TYPE_BACKUP_RAW:
      if (p.copy != 0) return true;
      if (partition_crc(e->device, p.start, p.length) != p.image) return false;
      return p.erased_length == 0 || partition_crc(e->device, p.erased_start, p.erased_length) ==
                                         erased_crc(p.erased_length);
    case FOTA_TYPE_DUAL_RAW:
      // With its delta still there the handler stores the copy again.
      return e->delta_flag != 0 || dual_store_finished(e, p);
    default:
      return true;
  }
}

bool owed_done_holds() {
  fota_pending p;
  if (g_owed_checked || !read_pending_result(&p) || p.code != 0) return true;
  for (int i = 1; i < FOTA_PARTITION_COUNT; i++) {
    const fota_partition_entry* e = &fota_partition_table[i];
    if (e->update_key == p.key && !owed_range_holds(i, p)) {
      UA_LOG("<2>UA/ERROR(%s)  %s is not what the update wrote\n", e->name);
      return false;
    }
  }
  return true;
}

void finish_applied() {
  g_owed_checked = false;
  fota_pending p;
  if (!read_pending_result(&p)) return;
  for (int i = 1; i < FOTA_PARTITION_COUNT; i++) {
    fota_partition_entry* e = &fota_partition_table[i];
    if (e->update_key != p.key || e->delta_flag == 0 || delta_identity(e->delta) != p.delta_id)
      continue;
    bool holds = e->type == FOTA_TYPE_DUAL_RAW ? dual_store_finished(e, p) : owed_range_holds(i, p);
    // A cut store: the handler stores the copy again.
    if (e->type == FOTA_TYPE_DUAL_RAW && !holds) continue;
    if (!holds) {
      // Changed since: given back from its backup and updated again.
      UA_LOG("<2>UA/ERROR(%s)  %s is not what the update wrote: updating it again\n", e->name);
      clear_pending_result();
      mark_common_recovery(e->update_key);
      continue;
    }
    g_owed_checked = true;
    UA_LOG("<2>UA/(%s)  %s was updated: finishing its last step\n", e->name);
    remove_applied(i, e, nullptr, record_made(i, e, nullptr));
    e->delta_flag = 0;
    gv_delta_count--;
  }
}

namespace {

const char kDeltaRecord[] = "/data/fota/fota.deltas";
const char kDeltaRecordNext[] = "/data/fota/fota.deltas~";

// The record, one line per delta: its path, a blank, "todo" or "done", and
// for an update that is done a blank and what it made.
struct record_line {
  std::string path, state, made;
};

bool load_record(std::vector<record_line>* lines) {
  lines->clear();
  int fd = ua_open(kDeltaRecord, O_RDONLY);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = text.substr(at, nl - at);
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    size_t sp2 = line.find(' ', sp + 1);
    lines->push_back({line.substr(0, sp), line.substr(sp + 1, sp2 - sp - 1),
                      sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1)});
  }
  return n == 0;
}

// Written beside it and renamed over it, so a cut leaves one whole record.
int store_record(const std::vector<record_line>& lines) {
  std::string text;
  for (const record_line& l : lines)
    text += l.path + " " + l.state + (l.made.empty() ? "" : " " + l.made) + "\n";
  plat_power_cut_point();
  int fd = ua_open(kDeltaRecordNext, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  bool ok =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!ok) return -1;
  plat_power_cut_point();
  std::string to = ua_path(kDeltaRecord);
  if (rename(ua_path(kDeltaRecordNext).c_str(), to.c_str()) != 0) return -1;
  return plat_sync_parent(to);
}

// The record's first line names the package: "package" and the identities
// of entries 1 to 5's deltas, "<hex>.<hex>...". A record without it (an
// older agent's) has no identity.
const char kPackageLine[] = "package";

std::string ids_text(const package_ids& p) {
  char t[64];
  snprintf(t, sizeof(t), "%x.%x.%x.%x.%x", p.id[1], p.id[2], p.id[3], p.id[4], p.id[5]);
  return t;
}

bool record_ids(const std::vector<record_line>& lines, package_ids* p) {
  for (const record_line& l : lines) {
    if (l.path != kPackageLine) continue;
    *p = package_ids{};
    return sscanf(l.state.c_str(), "%x.%x.%x.%x.%x", &p->id[1], &p->id[2], &p->id[3], &p->id[4],
                  &p->id[5]) == 5;
  }
  return false;
}

record_line* line_of(std::vector<record_line>& lines, int index) {
  for (record_line& l : lines)
    if (l.path == fota_partition_table[index].delta) return &l;
  return nullptr;
}

}  // namespace

int write_delta_record() {
  std::vector<record_line> lines;
  if (load_record(&lines)) return 0;  // the update was begun by a run before
  lines.push_back({kPackageLine, ids_text(ua_package), ""});
  for (int i = 1; i < FOTA_PARTITION_COUNT; i++) {
    const fota_partition_entry* e = &fota_partition_table[i];
    if (e->delta_flag != 0) lines.push_back({e->delta, "todo", ""});
  }
  return store_record(lines);
}

int record_applied(int index, const std::string* made) {
  std::vector<record_line> lines;
  if (index <= 0 || !load_record(&lines)) return 0;
  record_line* l = line_of(lines, index);
  if (l == nullptr || (l->state == "done" && made == nullptr)) return 0;
  l->state = "done";
  if (made) l->made = *made;
  return store_record(lines);
}

bool recorded_done(int index) {
  std::vector<record_line> lines;
  if (!load_record(&lines)) return false;
  record_line* l = line_of(lines, index);
  return l != nullptr && l->state == "done";
}

// With the new copy a refused or cut store left.
void clear_delta_record() {
  if (present(kDeltaRecord)) ua_unlink(kDeltaRecord);
  if (present(kDeltaRecordNext)) ua_unlink(kDeltaRecordNext);
}

bool delta_record_exists() {
  return present(kDeltaRecord);
}

// The entries the update applied, its delta record aside: the marked set,
// and the entry of a pending result of 0 (also in a mark an older agent
// wrote).
static uint32_t applied_entries() {
  uint32_t set = read_applied_entries();
  fota_pending p;
  if (read_pending_result(&p) && p.code == 0)
    for (int i = 0; i < FOTA_PARTITION_COUNT; i++)
      if (fota_partition_table[i].update_key == p.key) set |= 1u << i;
  return set;
}

static bool entry_in(uint32_t set, const std::string& delta) {
  for (int i = 0; i < FOTA_PARTITION_COUNT; i++)
    if (delta == fota_partition_table[i].delta) return (set >> i) & 1;
  return false;
}

bool recorded_delta_missing() {
  std::vector<record_line> lines;
  if (!load_record(&lines)) return false;
  // An applied entry's delta went with it, whether or not the record could
  // say so.
  uint32_t applied = applied_entries();
  bool missing = false;
  for (const record_line& l : lines) {
    if (l.state != "todo" || entry_in(applied, l.path)) continue;
    if (CheckPathExistence(l.path.c_str()) == 2) {
      UA_LOG("<2>UA/ERROR(%s)  %s of this update is gone\n", l.path.c_str());
      missing = true;
    }
  }
  return missing;
}

// A raw image's range as mark_applied put it in the record.
static bool image_holds(int index, const std::string& made) {
  fota_pending p{};
  if (sscanf(made.c_str(), "image,%x,%u,%u,%u,%u", &p.image, &p.start, &p.length, &p.erased_start,
             &p.erased_length) != 5)
    return false;
  p.copy = 0;
  return owed_range_holds(index, p);
}

bool applied_updates_hold() {
  std::vector<record_line> lines;
  if (!load_record(&lines)) return true;
  uint32_t applied = applied_entries();
  fota_pending p;
  uint32_t owed = read_pending_result(&p) ? p.key : 0;
  bool holds = true;
  for (int i = 1; i < FOTA_PARTITION_COUNT; i++) {
    const fota_partition_entry* e = &fota_partition_table[i];
    record_line* l = line_of(lines, i);
    // With its delta still there its handler runs it again, and checks it.
    if (e->delta_flag != 0) continue;
    if (l == nullptr || l->state != "done" || l->made.empty()) {
      // Applied, and what it made could not be recorded (a raw image whose
      // result is owed is checked by its range; a boot-loader copy records
      // nothing).
      bool raw = e->type == FOTA_TYPE_RAW || e->type == FOTA_TYPE_BACKUP_RAW;
      if (((applied >> i) & 1) && (e->type == FOTA_TYPE_FS || (raw && e->update_key != owed)))
        UA_LOG("<2>UA/ERROR(%s)  %s: what the update made is not recorded: left unchecked\n",
               e->name);
      continue;
    }
    bool ok = true;
    if (e->type == FOTA_TYPE_FS) {
      ua_device_ops ops;
      init_device_ops(&ops, i, 0);
      ok = fs_tree_holds(&ops, l->made);
    } else if (e->type == FOTA_TYPE_RAW || e->type == FOTA_TYPE_BACKUP_RAW) {
      ok = image_holds(i, l->made);
    }
    if (!ok) {
      UA_LOG("<2>UA/ERROR(%s)  %s is not what the update made\n", e->name);
      holds = false;
    }
  }
  return holds;
}

// State of an earlier package: one that names a delta other than a staged one
// (a hand-over to recovery leaves its state for the agent's next boot; a
// cut after a stored result may leave some).
static bool same_package(const package_ids& had, const package_ids& now) {
  for (int i = 1; i < FOTA_PARTITION_COUNT; i++)
    if (now.id[i] != 0 && had.id[i] != now.id[i]) return false;
  return true;
}

void settle_earlier_package() {
  package_ids now{};
  for (int i = 1; i < FOTA_PARTITION_COUNT; i++) {
    const fota_partition_entry* e = &fota_partition_table[i];
    if (e->delta_flag != 0) now.id[i] = delta_identity(e->delta);
  }
  std::vector<record_line> lines;
  package_ids rec{}, mark{};
  bool rec_ids = load_record(&lines) && record_ids(lines, &rec);
  fota_pending p;
  bool mark_ids =
      (read_pending_result(&p) || read_applied_entries() != 0) && read_package_ids(&mark);
  // With no delta staged, what is left is the last update's, to finish;
  // else what names a delta other than a staged one goes.
  if (gv_delta_count != 0 && rec_ids && !same_package(rec, now)) {
    UA_LOG("<2>UA/(%s)  the delta record of an earlier package goes\n");
    clear_delta_record();
    rec_ids = false;
  }
  if (gv_delta_count != 0 && mark_ids && !same_package(mark, now)) {
    UA_LOG("<2>UA/(%s)  the pending result of an earlier package goes\n");
    clear_pending_result();
    mark_ids = false;
  }
  ua_package = rec_ids ? rec : mark_ids ? mark : now;
}

// What a failed update that was given back kept on /data: the temp file,
// a raw entry's backup file, a file-system entry's saves.
static void remove_scratch(int index) {
  fota_partition_entry* e = &fota_partition_table[index];
  UA_LOG("<2>UA/(%s)  %s is as it was: its scratch goes\n", e->name);
  if (e->type == FOTA_TYPE_FS) {
    ua_device_ops ops;
    init_device_ops(&ops, index, 0);
    if (present(e->temp)) fs_clear_temp(&ops);
    return;
  }
  if (present(e->temp)) remove_file(e->temp);
  if (e->type == FOTA_TYPE_RAW && present(e->backup)) remove_file(e->backup);
}

void drop_run_state(uint32_t code) {
  clear_delta_record();
  fota_partition_entry* e = g_given_back >= 0 ? &fota_partition_table[g_given_back] : nullptr;
  // Its partition is back: the failure mark no longer has it restored.
  uint32_t failed =
      e != nullptr && read_recovery_mark() == FOTA_MARK_FAIL && read_failed_key() == e->update_key
          ? e->update_key
          : 0xFFFFFFFF;
  fota_pending p;
  if (read_pending_result(&p) || read_applied_entries() != 0 || failed != 0xFFFFFFFF)
    mark_result_stored(code, failed);
  if (e != nullptr && !must_restore(e)) remove_scratch(g_given_back);
}
