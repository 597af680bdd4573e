// Raw-image update with backup sectors: checks of the image delta and the
// caller's backup buffers, the scout and update passes over the sections,
// the image hooks with the backup trailer, and the clean-up after success.
#include <algorithm>
#include <cstring>

#include "eng_entry.h"
#include "eng_image_int.h"
#include "eng_progress.h"

// Set by the installation flow around one image update; a caller of the
// update alone leaves them so.
long eng_backup_file = -1;
bool eng_source_checked = false;
bool eng_defer_source_check = false;
SourceCheck eng_deferred_source;
WrittenImage eng_written_image;

long image_backup_file() {
  return eng_backup_file;
}

namespace {

constexpr uint32_t ERR_NULL_HOOK = 0x8000002B;
constexpr uint32_t ERR_BACKUP_ALIGN = 0x8000002C;
constexpr uint32_t ERR_ROM_ALIGN = 0x8000002D;
constexpr uint32_t ERR_BAD_OPERATION = 0x8000012D;
constexpr uint32_t ERR_IFS_COMPRESSED = 0x80000133;
constexpr uint32_t ERR_BUFFER_COUNT = 0x80000130;
constexpr uint32_t ERR_BLOCK_SIZE = 0x80000131;
constexpr uint32_t ERR_FRAGMENTS = 0x8000013A;
constexpr uint32_t ERR_NOT_A = 0x8000013E;
constexpr uint32_t ERR_NOT_B = 0x8000013F;
constexpr uint32_t ERR_READBACK = 0x8000000E;

struct image_run {
  uint32_t rom_start;
  uint32_t block_size;
  uint32_t blocks_per_sector;
  bool first_sector_check;
  uint32_t* addrs;  // one device address per backup-area block
  uint32_t table_buffers;
  const uint32_t* caller_addrs;
  uint32_t caller_count;
  bool pad_written;  // the block holding the new end was written, padded
};
image_run s_run;

uint8_t* s_block;  // one block of work space for the read-back check

// Sector signature the section expects for target sector `s`.
uint32_t expected_new_sig(uint32_t s) {
  const apply_env* env = g_section_env;
  if (!env || !env->plan.new_sigs) return dlxG.new_crc;
  return env->plan.new_sectors < 2 ? env->new_sig : env->plan.new_sigs[s];
}

}  // namespace

bool target_sector_ok(uint32_t pos, const uint8_t* buf, uint32_t n) {
  uint32_t sz = dlxG.sector_size ? dlxG.sector_size : 1;
  return calc_sig_new_excluding(dlxG.sig_exclusions, buf, pos, n, 0) == expected_new_sig(pos / sz);
}

// ---- hooks -------------------------------------------------------------------

uint32_t engine_progress(uint32_t percent) {
  if (!(dlxG.flags & 0x800)) MV_Progress(dlxG.device, percent);
  uint32_t r = MV_KickWatchdog();
  dlxG.error = r;
  return r;
}

static uint32_t read_source_logged(uint32_t address, uint8_t* buf, uint32_t size, bool is_new) {
  if (size == 0) return 0;
  uint32_t r = is_new ? MV_ReadSourceNew(dlxG.device, buf, address, size)
                      : MV_ReadSource(dlxG.device, buf, address, size);
  if (dlxG.flags & 0x20000)
    eng_log("Mirvato: Read from source%s. address 0x%08x size 0x%08x sig 0x%08x\n",
            is_new ? "new" : "", address, size, calc_sig0(buf, size));
  return r;
}

uint32_t read_source_sectors(uint32_t address, uint8_t* buf, uint32_t size) {
  return read_source_logged(address, buf, size, false);
}

uint32_t read_source_new_sectors(uint32_t address, uint8_t* buf, uint32_t size) {
  return read_source_logged(address, buf, size, true);
}

uint32_t write_target_sector(uint32_t pos, uint8_t* buf, uint32_t len) {
  uint32_t sz = dlxG.sector_size;
  (void)len;
  if (uint64_t(pos) + sz > dlxG.new_size) {
    uint32_t keep = pos < dlxG.new_size ? dlxG.new_size - pos : 0;
    std::memset(buf + keep, 0xFF, sz - keep);
  }
  if (dlxG.flags & FL_NO_WRITE) return 0;
  uint32_t n = pos < dlxG.new_size ? (dlxG.new_size - pos < sz ? dlxG.new_size - pos : sz) : 0;
  // Every sector is checked before it reaches the flash: a delta damaged in
  // a way its own CRC does not show must not write a single wrong sector.
  {
    uint32_t sig = calc_sig_new_excluding(dlxG.sig_exclusions, buf, pos, n, 0);
    uint32_t want = expected_new_sig(pos / sz);
    if (dlxG.op == 2 || !s_run.first_sector_check) {
      if (sig != want) {
        eng_log(
            "Mirvato: Mismatch in signature. curr_sect 0x%08x, wr_sz 0x%08x addr 0x%08x calculated "
            "0x%08x expected "
            "0x%08x\n",
            pos / sz, n, dlxG.image_start + pos, sig, want);
        return eng_fail(ERR_NOT_B);
      }
      if (dlxG.op == 2) return 0;
    } else if (sig != want) {
      uint32_t ordered = g_section_env ? g_section_env->plan.ordered_count : 0;
      eng_log(
          "Mirvato: Mismatch in signature, first sector. curr_sect 0x%08x et->start_sect 0x%08x, "
          "et->end_sect 0x%08x "
          "calculated 0x%08x expected 0x%08x\n",
          pos / sz, 0u, ordered, sig, want);
      return eng_fail(ERR_NOT_B);
    }
    s_run.first_sector_check = false;
  }
  uint32_t bs = s_run.block_size;
  uint64_t limit =
      uint64_t(dlxG.image_start) + (uint64_t(pos) + sz < dlxG.new_size ? pos + sz : dlxG.new_size);
  for (uint32_t j = 0; uint64_t(dlxG.image_start) + pos + uint64_t(j) * bs < limit; j++) {
    uint32_t r = MV_WriteTarget(dlxG.device, dlxG.image_start + pos + j * bs, buf + j * bs);
    if (r) return eng_fail(r);
  }
  if (pos < dlxG.new_size && uint64_t(pos) + sz > dlxG.new_size) s_run.pad_written = true;
  if (dlxG.flags & 0x80000)
    eng_log("Mirvato: Write to target. address 0x%08x size 0x%08x sig 0x%08x\n",
            dlxG.image_start + pos, n, calc_sig0(buf, n));
  return 0;
}

uint32_t write_backup_sector(uint32_t index, uint8_t* buf, uint32_t len) {
  uint32_t sz = dlxG.sector_size;
  if (index >= dlxG.total_buffers || index >= s_run.table_buffers)
    return eng_fail(MV_ERR_PLAN_DATA);
  if (len < sz) std::memset(buf + len, 0xFF, sz - len);
  if ((dlxG.flags & FL_TRAILER) && index + 1 == dlxG.total_buffers) {
    std::memcpy(buf + sz - 6, "MVLT", 4);
    store_le16(buf + sz - 2, dlxG.cur_section);
  }
  if ((dlxG.flags & 0x400) || dlxG.op == 2) return 0;
  uint32_t bs = s_run.block_size;
  for (uint32_t i = 0; i < s_run.blocks_per_sector; i++) {
    uint32_t k = index * s_run.blocks_per_sector + i;
    uint32_t addr = s_run.addrs[k];
    bool internal = index >= dlxG.num_buffers;
    bool file = !internal && image_backup_file() >= 0;
    uint8_t* blk = buf + i * bs;
    uint32_t r = internal ? MV_WriteTarget(dlxG.device, addr, blk)
                 : file   ? MV_WriteFile(dlxG.device, image_backup_file(), k * bs, blk, bs)
                          : MV_WriteBackupBlock(dlxG.device, addr, blk);
    if (r) return eng_fail(r);
    if (dlxG.flags & 0x2000000) {
      uint32_t pre = calc_sig0(blk, bs);
      if (dlxG.flags & 0x2000)
        eng_log(
            "Mirvato: Post-write to target check: address 0x%08x backup=%s pre-signature 0x%08x\n",
            addr, internal ? "NO" : "YES", pre);
      std::memset(s_block, 0xFF, bs);
      r = internal ? MV_ReadSource(dlxG.device, s_block, addr, bs)
          : file   ? MV_ReadFile(dlxG.device, image_backup_file(), k * bs, s_block, bs)
                   : MV_ReadBackupBlock(dlxG.device, s_block, addr, bs);
      if (r) {
        eng_log(internal ? "Mirvato: Could not read from image at address 0x%08x\n"
                         : "Mirvato: Could not read from backup at address 0x%08x\n",
                addr);
        return eng_fail(r);
      }
      uint32_t post = calc_sig0(s_block, bs);
      if (post != pre) {
        eng_log(
            "Mirvato: Post-write to target error: post calculated sig 0x%08x pre calculated sig "
            "0x%08x address "
            "0x%08x\n",
            post, pre, addr);
        return eng_fail(ERR_READBACK);
      }
    }
  }
  if (dlxG.flags & 0x100000)
    eng_log("Mirvato: Write to backup. address 0x%08x size 0x%08x sig 0x%08x\n",
            s_run.addrs[index * s_run.blocks_per_sector], sz, calc_sig0(buf, sz));
  return 0;
}

uint32_t read_backup_sectors(uint32_t index, uint32_t offset, uint8_t* buf, uint32_t size) {
  if (size == 0 || dlxG.op == 2) return 0;
  uint32_t sz = dlxG.sector_size, bs = s_run.block_size;
  if (index >= s_run.table_buffers || uint64_t(offset) + size > sz)
    return eng_fail(MV_ERR_PLAN_DATA);
  uint64_t at = uint64_t(index) * sz + offset;
  uint32_t done = 0;
  while (done < size) {
    uint32_t k = uint32_t(at / bs), in = uint32_t(at % bs);
    uint32_t n = bs - in < size - done ? bs - in : size - done;
    bool internal = k / s_run.blocks_per_sector >= dlxG.num_buffers;
    uint32_t addr = s_run.addrs[k] + in;
    uint32_t r = internal ? MV_ReadSource(dlxG.device, buf + done, addr, n)
                 : image_backup_file() >= 0
                     ? MV_ReadFile(dlxG.device, image_backup_file(), k * bs + in, buf + done, n)
                     : MV_ReadBackupBlock(dlxG.device, buf + done, addr, n);
    if (r) return eng_fail(r);
    done += n;
    at += n;
  }
  if (dlxG.flags & 0x40000)
    eng_log("Mirvato: Read from backup. address 0x%08x size 0x%08x sig 0x%08x\n",
            s_run.addrs[index * s_run.blocks_per_sector] + offset, size, calc_sig0(buf, size));
  return 0;
}

// ---- whole-image checks --------------------------------------------------------

// CRC of the whole old (new) stretch against the expected one; one sector at
// a time into the window's free low end.
static bool check_image(bool is_new) {
  uint32_t sz = dlxG.sector_size, total = is_new ? dlxG.new_size : dlxG.old_size;
  uint32_t want = is_new ? dlxG.new_crc : dlxG.old_crc;
  void* mark = mal_allocate(0);
  auto* buf = static_cast<uint8_t*>(mal_allocate(sz));
  if (!buf) return false;
  uint32_t crc = 0, counted = 0;
  bool whole = true;
  for (uint32_t pos = 0; pos < total; pos += sz) {
    uint32_t n = total - pos < sz ? total - pos : sz;
    uint32_t r = dlxG.hooks.read_source(dlxG.image_start + pos, buf, n);
    if (r) {
      eng_fail(r);
      eng_log("Mirvato: Read from image fail\n");
      whole = false;
      break;
    }
    crc = is_new ? calc_sig_new_excluding(dlxG.sig_exclusions, buf, pos, n, crc)
                 : calc_sig_old_excluding(dlxG.sig_exclusions, buf, pos, n, crc);
    if (!is_new) {
      g_progress.scout_done++;
      counted++;
    }
    if (report_progress()) {
      eng_log("Mirvato: Progress bar fail\n");
      whole = false;
      break;
    }
  }
  mal_set_free_start(mark);
  bool match = crc == want;
  if (whole && !match) g_progress.scout_done -= counted;
  return match;
}

// ---- the update ----------------------------------------------------------------

uint32_t stage_hook(uint32_t stage) {
  return stage;
}

static uint32_t check_engine_hooks(const delta_header* hd) {
  dlxG.op = 100;
  dlxG.error = 0;
  dlxG.num_sections = 1;
  bool alt = dlxG.hooks.alt_write[0] && dlxG.hooks.alt_write[1] && dlxG.hooks.alt_write[2];
  if (!dlxG.hooks.write_target && !alt) {
    eng_log("Mirvato: got NULL function pointer [0x%08x]\n", 0u);
    return eng_fail(ERR_NULL_HOOK);
  }
  if (!dlxG.hooks.read_source) {
    eng_log("Mirvato: no read func or image pointer [0x%08x]\n", 0u);
    return eng_fail(ERR_NULL_HOOK);
  }
  if (dlxG.flags & 0x2000) eng_log("Mirvato: Init start version [%d] OK\n", int(hd->version));
  return 0;
}

static uint32_t read_header_block(uint32_t offset, uint8_t* raw, delta_header** hd) {
  if (eng_read_delta(raw, offset, DELTA_HEADER_BLOCK_SIZE)) return dlxG.error;
  uint32_t consumed = DELTA_HEADER_BLOCK_SIZE;
  *hd = parse_delta_header(raw, &consumed);
  if (!*hd) return dlxG.error ? dlxG.error : eng_fail(DLX_ERR_NO_MEMORY);
  return dlxG.error;
}

static uint32_t min_aligned_down(uint32_t a, uint32_t b, uint32_t size) {
  uint32_t m = a < b ? a : b;
  return size ? m - m % size : m;
}

static bool check_backup_alignment(const uint32_t* addrs, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (addrs[i] % s_run.block_size) {
      eng_log("Mirvato: backup sector %d at address 0x%08x is not block size aligned", int(i),
              addrs[i]);
      return false;
    }
  }
  return true;
}

// Reads the section prologue at `offset`: exclusions, internal buffers,
// stream table; fills the internal buffers' block addresses.
static uint32_t read_prologue(uint32_t offset, const delta_header* hd) {
  uint64_t len = (uint64_t(hd->numInternalBuffers) + 6ull * hd->numSigExclusions + 12) * 2 + 1;
  if (len > mal_free_size()) return eng_fail(DLX_ERR_NO_MEMORY);
  auto* raw = static_cast<uint8_t*>(mal_allocate(uint32_t(len)));
  if (!raw || eng_read_delta(raw, offset, uint32_t(len))) return dlxG.error;
  if (!read_signature_exclusions(raw, hd->numSigExclusions))
    return dlxG.error ? dlxG.error : eng_fail(DLX_ERR_NO_MEMORY);
  const uint8_t* ib = raw + 12ull * hd->numSigExclusions;
  uint32_t sz = dlxG.sector_size, bs = s_run.block_size, bps = s_run.blocks_per_sector;
  uint32_t nsec =
      sz ? uint32_t(
               (uint64_t(dlxG.new_size > dlxG.old_size ? dlxG.new_size : dlxG.old_size) + sz - 1) /
               sz)
         : 0;
  for (uint32_t i = 0; i < hd->numInternalBuffers; i++) {
    int32_t s = load_le16(ib + 2 * i);
    uint32_t idx = dlxG.num_buffers + i;
    if (s < 0 || uint32_t(s) >= nsec || idx >= s_run.table_buffers)
      return eng_fail(MV_ERR_PLAN_DATA);
    for (uint32_t j = 0; j < bps; j++)
      s_run.addrs[idx * bps + j] = dlxG.image_start + sz * uint32_t(s) + bs * j;
  }
  dlxG.stream_table = ib + 2 * hd->numInternalBuffers;
  dlxG.section_offset = uint32_t(offset + len);
  return dlxG.error;
}

uint32_t image_update_main(ua_device_ops* handle, uint32_t rom_start_address, uint32_t,
                           uint8_t* ram, uint32_t ram_size, uint8_t* internal_ram,
                           uint32_t internal_ram_size, const uint32_t* backup_buffers,
                           uint32_t num_backup_addresses, uint32_t operation, uint32_t,
                           const uint32_t* resume_record) {
  bool verify_target = operation == 6;
  uint32_t caller_op = operation;
  eng_written_image = WrittenImage{};
  if (operation == 6 || operation == 101) operation = 1;
  if (operation == 100) {
    dlxG.op = 100;
    return run_section_loop(handle);
  }
  // Section states of an earlier call point into a window this call reuses.
  alloc_section_states(0);
  uint32_t keep = dlxG.flags & 0x07FFFF00;
  std::memset(&dlxG, 0, sizeof(dlxG));
  dlxG.flags = keep;
  std::memset(&s_run, 0, sizeof(s_run));
  s_run.first_sector_check = true;
  s_run.rom_start = rom_start_address;
  s_run.caller_addrs = backup_buffers;
  s_run.caller_count = num_backup_addresses;
  dlxG.device = handle;
  mal_create(ram, ram_size);
  scratch_set_window(internal_ram_size ? internal_ram : nullptr, internal_ram_size);

  auto* raw = static_cast<uint8_t*>(mal_allocate(DELTA_HEADER_BLOCK_SIZE));
  if (!raw) return dlxG.error;
  delta_header* first = nullptr;
  if (read_header_block(0, raw, &first)) return dlxG.error;
  if (first->flags2 & 0x40)
    return image_update_main_crc(handle, rom_start_address, 0, ram, ram_size, caller_op);
  parse_header_tail(raw + DELTA_HEADER_SIZE);
  // An image that is not rebuilt must not pass for one that was.
  if (dlxG.new_size == 0 || dlxG.new_size != first->newSize) {
    eng_log("Mirvato: new size 0x%08x and header new size 0x%08x disagree\n", dlxG.new_size,
            first->newSize);
    return eng_fail(DLX_ERR_DELTA_CORRUPT);
  }
  if (dlxG.flags2 & 0x400) eng_log("WatchDog option 1 is set\n");
  if (dlxG.flags2 & 0x800) eng_log("WatchDog option 2 is set\n");
  if (dlxG.flags2 & 0x1000) eng_log("WatchDog option 3 is set\n");
  if (dlxG.flags & 0x2000) {
    eng_log("Mirvato: Starting update. version: %s\n", "7,0,15,56");
    eng_log(
        "Mirvato: Delta parameters. deltaSig 0x%08x, deltaSize 0x%08x, numBuffers 0x%08x, "
        "numInternalBuffers "
        "0x%08x, version %d\n, newOffset 0x%08x, newSize 0x%08x, oldOffset 0x%08x, oldSize 0x%08x, "
        "sector_size "
        "0x%08x dwNumOfDeltas 0x%08x\n",
        first->deltaSig, first->deltaSize, first->numBuffers, first->numInternalBuffers,
        first->version, first->newOffset, first->newSize, first->oldOffset, first->oldSize,
        first->sector_size, first->dwNumOfDeltas);
  }
  dlxG.sector_size = first->sector_size;
  dlxG.region_granularity = first->region_granularity;
  s_run.block_size = MV_GetBlockSize(handle);
  uint32_t bs = s_run.block_size;
  if (bs == 0 || dlxG.sector_size == 0 || dlxG.sector_size % bs) {
    eng_log(
        "Mirvato: Error in sector size match. delta created with sector size 0x%08x, given 0x%08x "
        "as the number of "
        "blocks and MV_GetBlockSize returned 0x%08x\n",
        dlxG.sector_size, bs ? dlxG.sector_size / bs : 0, bs);
    return eng_fail(ERR_BLOCK_SIZE);
  }
  s_run.blocks_per_sector = dlxG.sector_size / bs;
  uint64_t need_addrs = uint64_t(first->numBuffers) * s_run.blocks_per_sector;
  if (image_backup_file() < 0 && num_backup_addresses < need_addrs) {
    eng_log("Mirvato: number of buffer not match, delta created with = %d, given = %d\n",
            int(first->numBuffers), int(num_backup_addresses / s_run.blocks_per_sector));
    return eng_fail(ERR_BUFFER_COUNT);
  }
  if (!check_backup_alignment(backup_buffers, num_backup_addresses))
    return eng_fail(ERR_BACKUP_ALIGN);

  dlxG.hooks.progress = engine_progress;
  dlxG.hooks.read_source = read_source_sectors;
  dlxG.hooks.read_source_new = read_source_new_sectors;
  dlxG.hooks.write_target = write_target_sector;
  dlxG.hooks.write_backup = write_backup_sector;
  dlxG.hooks.read_backup = read_backup_sectors;
  dlxG.hooks.read_delta = read_delta_at;
  if (check_engine_hooks(first)) return dlxG.error;
  if (operation > 5) {
    eng_log("Mirvato: Invalid operation number %d\n", int(operation));
    return eng_fail(ERR_BAD_OPERATION);
  }
  dlxG.op = uint8_t(operation);
  delta_preamble pre;
  parse_delta_preamble(&pre, raw);
  if (check_delta_header(&pre, 0x7FFFFFFF)) return dlxG.error;
  if (rom_start_address % bs) {
    eng_log("Mirvato: rom_start_address is NOT sector aligned\n");
    return eng_fail(ERR_ROM_ALIGN);
  }
  bool multi = first->flags & 0x40;
  uint32_t count = multi ? first->dwNumOfDeltas : 1;
  if (count == 0 || count > 0xFFFF) return eng_fail(MV_ERR_PLAN_DATA);
  dlxG.num_sections = uint16_t(count);
  if (operation == 4) {
    eng_log("Mirvato: Can not do reverse update as IKN does not support it.\n");
    return eng_fail(DLX_ERR_REVERSE_UNSUPPORTED);
  }

  // Backup address table: sized for the largest buffer count of any section.
  uint32_t max_buffers = first->numBuffers + first->numInternalBuffers;
  uint32_t old_total = 0, new_total = 0;
  {
    void* mark = mal_allocate(0);
    uint32_t off = multi ? DELTA_HEADER_BLOCK_SIZE : 0;
    for (uint32_t m = 0; m < count; m++) {
      delta_header* hd = first;
      if (multi && read_header_block(off, raw, &hd)) return dlxG.error;
      uint32_t total = hd->numBuffers + hd->numInternalBuffers;
      if (total < hd->numBuffers || hd->numBuffers > DLX_MAX_BUFFERS)
        return eng_fail(DLX_ERR_TOO_MANY_BUFFERS);
      if (total > max_buffers) max_buffers = total;
      if ((hd->flags & 0x20000000) && (hd->flags & 0x1F)) {
        eng_log("Mirvato: This IKN does not support IFS on compressed images\n");
        return eng_fail(ERR_IFS_COMPRESSED);
      }
      old_total += multi ? hd->oldSize : dlxG.old_size;
      new_total += multi ? hd->newSize : dlxG.new_size;
      if (hd->deltaSize == 0) return eng_fail(DLX_ERR_DELTA_CORRUPT);
      off += (hd->deltaSize + 3) & ~3u;
    }
    mal_set_free_start(mark);
  }
  s_run.table_buffers = max_buffers;
  uint64_t table_words = uint64_t(max_buffers) * s_run.blocks_per_sector;
  if (table_words * 4 > mal_free_size()) return eng_fail(DLX_ERR_NO_MEMORY);
  s_run.addrs = static_cast<uint32_t*>(mal_allocate(uint32_t(table_words * 4) + 4));
  s_block = static_cast<uint8_t*>(mal_allocate(bs));
  if (!s_run.addrs || !s_block) return dlxG.error;
  for (uint32_t k = 0; k < table_words && k < num_backup_addresses; k++)
    s_run.addrs[k] = backup_buffers[k];
  dlxG.backup_addrs = s_run.addrs;
  g_progress.old_total = old_total;
  g_progress.target_total = new_total;
  g_progress.scout_total =
      dlxG.sector_size ? (old_total + dlxG.sector_size - 1) / dlxG.sector_size : 1;
  if (g_progress.scout_total == 0) g_progress.scout_total = 1;

  if (operation == 5) {
    section_begin_stub(0, 0, 0);
    section_begin_stub(0, 1, 0);
  }
  auto* resume = static_cast<uint32_t*>(mal_allocate(count * 4));
  if (!resume) return dlxG.error;
  std::memset(resume, 0, count * 4);
  alloc_section_states(count);
  if (dlxG.error) return dlxG.error;

  bool update_only = operation == 3 || (operation == 0 && (first->flags & 0x1000));
  if (operation == 0 && (first->flags & 0x1000)) dlxG.op = 3;
  if (resume_record && resume_record[2]) {
    resume[0] = resume_record[2] - 1;
    update_only = true;
  }
  uint32_t first_flags = first->flags;
  uint32_t first_buffers = first->numBuffers;
  uint32_t option_bits = keep;
  uint64_t tail_old_end = 0, tail_new_end = 0;
  bool scout_matched = false;
  for (int pass = update_only ? 1 : 0; pass < 2; pass++) {
    uint32_t off = 0;
    for (uint32_t m = 0; m < count; m++) {
      dlxG.cur_section = uint16_t(m);
      void* low = mal_allocate(0);
      void* high = mal_allocate_from_end(0);
      if (dlxG.flags & 0x2000)
        eng_log("Mirvato: %s delta %d out of %d\n", pass ? "Updating" : "Scout", int(m + 1),
                int(count));
      uint32_t hoff = (m == 0 && multi) ? DELTA_HEADER_BLOCK_SIZE : off;
      delta_header* hd = nullptr;
      if (read_header_block(hoff, raw, &hd)) return dlxG.error;
      dlxG.flags = (first_flags & 0xD7FFFFFF) | (hd->flags & 0x28000000) | option_bits;
      dlxG.flags2 = hd->flags2;
      image_little_endian = (dlxG.flags & FL_LITTLE_ENDIAN) ? 1 : 0;
      uint32_t nb = pass ? hd->numBuffers : first_buffers;
      if (image_backup_file() < 0 &&
          uint64_t(num_backup_addresses) < uint64_t(nb) * s_run.blocks_per_sector) {
        eng_log(
            "Mirvato: Number of supplied buffer 0x%08x is smaller then expected in delta 0x%08x\n",
            num_backup_addresses / s_run.blocks_per_sector, nb);
        return eng_fail(ERR_BUFFER_COUNT);
      }
      if (multi && hd->dwNumOfDeltas != 1) {
        eng_log("Mirvato: Number of fragments in section 0x%08x is not valid 0x%08x\n", m,
                hd->dwNumOfDeltas);
        return eng_fail(ERR_FRAGMENTS);
      }
      dlxG.sector_size = hd->sector_size;
      dlxG.region_granularity = hd->region_granularity;
      if (multi) parse_header_tail(raw + DELTA_HEADER_SIZE);
      if (dlxG.sector_size != first->sector_size &&
          (dlxG.sector_size == 0 || dlxG.sector_size % bs)) {
        eng_log(
            "Mirvato: Block size mismatch dlxG.sectorSz 0x%08x MV_GetBlockSize 0x%08x "
            "num_blocks_in_sect 0x%08x\n",
            dlxG.sector_size, bs, s_run.blocks_per_sector);
        return eng_fail(ERR_BLOCK_SIZE);
      }
      if (dlxG.sector_size != s_run.blocks_per_sector * bs) {
        eng_log(
            "Mirvato: Block size mismatch dlxG.sectorSz 0x%08x MV_GetBlockSize 0x%08x "
            "num_blocks_in_sect 0x%08x\n",
            dlxG.sector_size, bs, s_run.blocks_per_sector);
        return eng_fail(ERR_BLOCK_SIZE);
      }
      dlxG.image_start =
          rom_start_address + min_aligned_down(hd->oldOffset, hd->newOffset, dlxG.sector_size);
      dlxG.num_buffers = hd->numBuffers;
      dlxG.num_internal_buffers = hd->numInternalBuffers;
      dlxG.total_buffers = hd->numBuffers + hd->numInternalBuffers;
      if (read_prologue(hoff + DELTA_HEADER_BLOCK_SIZE, hd)) return dlxG.error;
      dlxG.comp_type = dlxG.flags & 0x1F;
      // The scout pass of this call just found the source whole and nothing
      // has written since: the update pass needs no second read of it.
      bool reuse = pass == 1 && m == 0 && count == 1 && scout_matched && dlxG.op != 5;
      // The caller's verify pass of this run read the same source a moment
      // ago: the scout trusts it.
      bool trusted = pass == 0 && count == 1 && eng_source_checked && dlxG.op == 0;
      // A verify call whose caller reads the whole partition for its backup
      // before anything is written leaves a plain check to that read.
      bool left = pass == 0 && count == 1 && dlxG.op == 1 && !verify_target &&
                  dlxG.comp_type == 0 && hd->numSigExclusions == 0 && eng_defer_source_check;
      if (left) eng_deferred_source = SourceCheck{1, dlxG.image_start, dlxG.old_size, dlxG.old_crc};
      reuse = reuse || trusted || left;
      bool matches = reuse || check_image(verify_target);
      if (reuse) {
        g_progress.scout_done += g_progress.scout_total;
        report_progress();
      }
      if (dlxG.error) return dlxG.error;
      if (pass == 0) scout_matched = matches;
      // Operation 5 applies a plain section in its scout pass even on an
      // untouched image: operation 100 leaves plain sections as they are.
      bool prepare_plain = dlxG.op == 5 && pass == 0 && dlxG.comp_type == 0;
      if (pass == 1 || !matches || prepare_plain) {
        if (dlxG.comp_type) {
          apply_section(dlxG.comp_type, pass, resume[m]);
          if (pass == 1 && dlxG.op == 5 && dlxG.error == 0) save_section_state(m);
          if (pass == 1 && dlxG.op != 5 && dlxG.error == 0) apply_section_sectors();
          if (dlxG.error) return dlxG.error;
        } else if (dlxG.op == 1) {
          if (verify_target) {
            eng_log("Mirvato: image is not B, delta section %d\n", int(m));
            return eng_fail(ERR_NOT_B);
          }
          eng_log("Mirvato: image is not A, delta section %d\n", int(m));
          return eng_fail(ERR_NOT_A);
        } else if (dlxG.op == 5 && pass == 0) {
          verify_section(2, resume[m]);
          if (dlxG.error) return dlxG.error;
          save_section_state(m);
        } else if (dlxG.op != 5) {
          verify_section(pass, resume[m]);
          if (dlxG.error) return dlxG.error;
        }
        // Whatever the flags say, an update ends over the new image or fails.
        if (pass == 1 && (dlxG.op == 0 || dlxG.op == 3)) {
          if (!check_image(true)) {
            // Nothing after this may take the backup or the delta away.
            if (!dlxG.error) {
              eng_log("Mirvato: Target signature 0x%08x mismatch after update, delta section %d\n",
                      dlxG.new_crc, int(m));
              eng_fail(ERR_NOT_B);
            }
            return dlxG.error;
          }
          // Without exclusions that check was a plain CRC of the new image.
          if (count == 1 && new_side_excludes_nothing(dlxG.sig_exclusions))
            eng_written_image =
                WrittenImage{1, dlxG.image_start, dlxG.new_size, dlxG.new_crc, 0, 0};
        }
        if (pass == 1) {
          report_progress();
          g_progress.target_done += dlxG.new_size;
          uint64_t old_end = uint64_t(dlxG.image_start) + dlxG.old_size;
          uint64_t new_end = uint64_t(dlxG.image_start) + dlxG.new_size;
          if (old_end > tail_old_end) tail_old_end = old_end;
          if (new_end > tail_new_end) tail_new_end = new_end;
        }
        resume[m] = dlxG.resume_pos;
      } else {
        resume[m] = 0;
        if (dlxG.op == 5) save_section_state(m);
      }
      off = hoff + ((hd->deltaSize + 3) & ~3u);
      if (m == 0 && multi) off = DELTA_HEADER_BLOCK_SIZE + ((hd->deltaSize + 3) & ~3u);
      if (dlxG.op != 5) {
        mal_set_free_start(low);
        mal_set_free_finish(high);
      }
      if (dlxG.error) return dlxG.error;
    }
    if (pass == 0 && dlxG.op == 1) return 0;
  }

  // Nothing stale may be found by a later run: erase the backup area.
  if (dlxG.op == 0 || dlxG.op == 3) {
    std::memset(s_block, 0xFF, bs);
    // Past the image's new end nothing of the old image stays, whatever the
    // kind of its sections (the last written block is already padded).
    uint64_t pad_end = (tail_new_end + bs - 1) / bs * bs;
    for (uint64_t a = pad_end; a < tail_old_end; a += bs) {
      uint32_t r = MV_WriteTarget(handle, uint32_t(a), s_block);
      if (r) return eng_fail(r);
    }
    // The checked image is followed by what this run erased: the pad when it
    // wrote the last block, and the tail.
    WrittenImage& w = eng_written_image;
    uint64_t from = s_run.pad_written ? tail_new_end : pad_end;
    uint64_t to = std::max(s_run.pad_written ? pad_end : from, tail_old_end);
    if (w.valid && uint64_t(w.start) + w.size == tail_new_end && to > from) {
      w.erased_start = uint32_t(from);
      w.erased_size = uint32_t(to - from);
    }
    for (uint32_t k = 0; k < uint64_t(first_buffers) * s_run.blocks_per_sector; k++) {
      uint32_t r = image_backup_file() >= 0
                       ? MV_WriteFile(handle, image_backup_file(), k * bs, s_block, bs)
                       : MV_WriteBackupBlock(handle, s_run.addrs[k], s_block);
      if (r) return eng_fail(r);
    }
    for (uint32_t k = first_buffers * s_run.blocks_per_sector; k < table_words; k++) {
      if (k >= (first_buffers + first->numInternalBuffers) * s_run.blocks_per_sector) break;
      uint32_t r = MV_WriteTarget(handle, s_run.addrs[k], s_block);
      if (r) return eng_fail(r);
    }
  }
  if (dlxG.op == 100) {
    section_end_stub(0, 0);
    section_end_stub(0, 1);
  }
  if (dlxG.op == 5) sort_section_states(0);
  report_progress();
  dlxG.error = 0;
  stage_hook(4);
  return dlxG.error;
}
