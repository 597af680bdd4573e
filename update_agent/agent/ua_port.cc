// The porting functions the engine calls back, the device record and the
// image-update entry around MV_xPD_Update.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ua_int.h"
#include "ua_platform.h"
#include "ua_port_fs.h"

uint32_t (*ua_engine_update)(DeviceDatum* dd) = MV_xPD_Update;

namespace {

constexpr uint32_t kRamWindow = 0x2000000;
constexpr uint32_t kErrTempFile = 0x80000000;
constexpr uint32_t kErrDeltaOpen = 0x800000CD;
constexpr uint32_t kErrDeltaRead = 0x80000023;

// Read-only stream of one of the agent's own files, links refused.
FILE* open_own_file(const char* path) {
  int fd = ua_open(path, O_RDONLY);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "r");
  if (f == nullptr && fd >= 0) close(fd);
  return f;
}

const char* dev_name(ua_device_ops* h) {
  return h->entry ? h->entry->device : "?";
}

int nand_read_block(ua_device_ops* h, uint8_t* buf, uint32_t address, uint32_t size) {
  UA_LEVEL(6, "<2>UA/Level(%s)  +\n");
  UA_LEVEL(2, "<2>UA/Level(%s)  %s (%lx %lx)\n", dev_name(h), static_cast<unsigned long>(address),
           static_cast<unsigned long>(size));
  int r = qbm_read(h->entry->device, buf, address, size);
  UA_LEVEL(6, "<2>UA/Level(%s)  -\n");
  return r;
}

int nand_write_block(ua_device_ops* h, uint32_t address, uint8_t* buf) {
  UA_LEVEL(6, "<2>UA/Level(%s)  +\n");
  UA_LEVEL(2, "<2>UA/Level(%s)  %s (%lx %x)\n", dev_name(h), static_cast<unsigned long>(address),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)));
  int r = qbm_write(h->entry->device, buf, address, QBM_BLOCK);
  UA_LEVEL(6, "<2>UA/Level(%s)  -\n");
  return r;
}

// The RAM image holds the whole partition; blocks outside it are refused.
bool in_image(ua_device_ops* h, uint32_t address, uint32_t size) {
  return h->ram_image != nullptr && static_cast<uint64_t>(address) + size <= h->entry->size;
}

int ram_read_block(ua_device_ops* h, uint8_t* buf, uint32_t address, uint32_t size) {
  UA_LEVEL(4, "<2>UA/Level(%s)  memcpy(0x%x, 0x%x, 0x%x)\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), address, size);
  if (!in_image(h, address, size)) return -1;
  memcpy(buf, h->ram_image + address, size);
  return 0;
}

int ram_write_block(ua_device_ops* h, uint32_t address, uint8_t* buf) {
  UA_LEVEL(4, "<2>UA/Level(%s)  memcpy(0x%x, 0x%x, 0x%x)\n", address,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)), QBM_BLOCK);
  if (!in_image(h, address, QBM_BLOCK)) return -1;
  memcpy(h->ram_image + address, buf, QBM_BLOCK);
  return 0;
}

int write_block_noop(ua_device_ops*, uint32_t, uint8_t*) {
  return 0;
}

void convert_char_to_unicode(const char* s, uint16_t* out, size_t cap) {
  size_t i = 0;
  for (; i + 1 < cap && s[i] != 0; i++) out[i] = static_cast<uint8_t>(s[i]);
  out[i] = 0;
}

std::string convert_unicode_to_char(const uint16_t* s) {
  std::string r;
  for (; s != nullptr && *s != 0; s++)
    r += (*s & 0xFF) == '\\' ? '/' : static_cast<char>(*s & 0xFF);
  return r;
}

// A partition record followed by the three words logged as pCustomerPartData.
struct partition_record {
  PartitionData part;
  uint32_t customer[2];
  uint32_t updated;
};

struct name_buffers {
  uint16_t name[64];
  uint16_t mount[64];
  uint16_t temp[256];
  uint16_t delta[256];
};

// One zeroed window serves every engine call of the run (the engine clears
// it at entry), so the verify and update passes do not fault 32 MiB in
// twice; in huge pages where the kernel gives them, a few faults instead of
// eight thousand.
uint8_t* engine_window() {
  static uint8_t* window = [] {
    constexpr size_t kHuge = 2u << 20;
    void* m = mmap(nullptr, kRamWindow + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) return static_cast<uint8_t*>(nullptr);
    auto at = (reinterpret_cast<uintptr_t>(m) + kHuge - 1) & ~uintptr_t(kHuge - 1);
    madvise(reinterpret_cast<void*>(at), kRamWindow, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(at);
  }();
  return window;
}

uint32_t run_engine(ua_device_ops* h, partition_record* rec, name_buffers* names, bool fs) {
  const char* func = fs ? "MV_UpdateFS" : "MV_UpdateImage";
  uint8_t* ram = engine_window();
  if (ram == nullptr) {
    ua_log("<2>UA/ERROR(%s)  cannot allocate the engine RAM window\n", func);
    return UA_ERR_NO_RAM;
  }
  UA_LEVEL_AS(6, func, "<2>UA/Level(%s)  ++\n");
  UA_LEVEL_AS(4, func, "<2>UA/Level(%s)  Delta file name-%s\n", h->entry->delta);

  static const auto kBackupBuffers = [] {
    std::array<uint32_t, UA_BACKUP_BUFFERS> a{};
    for (uint32_t k = 0; k < a.size(); k++) a[k] = k * UA_BACKUP_BLOCK;
    return a;
  }();
  uint8_t scratch[16];
  uint8_t* scratch_ptr = scratch;
  uint32_t four = 4;
  uint32_t component_zero = 0;
  convert_char_to_unicode(h->entry->delta, names->delta, 256);

  DeviceDatum dd{};
  // 6 checks that a file-system update's targets are in place.
  dd.op_mode = h->op_mode == 0 || (fs && h->op_mode == 6) ? h->op_mode : 1;
  dd.reserved1 = fs ? 1 : 0;
  dd.ram = ram;
  dd.ram_size = kRamWindow;
  dd.num_backup_buffers = fs ? 0 : UA_BACKUP_BUFFERS;
  dd.backup_buffers = fs ? nullptr : kBackupBuffers.data();
  dd.num_partitions = 1;
  dd.pFirstPartitionData = &rec->part;
  if (fs && h->entry->temp != nullptr) {
    convert_char_to_unicode(h->entry->temp, names->temp, 256);
    dd.temp_path = names->temp;
  }
  dd.unused11 = &scratch_ptr;
  dd.unused12 = &four;
  dd.component_ids = &component_zero;
  dd.num_component_ids = 1;
  dd.component_mask = 0xFFFFFFFF;
  dd.in_place = 1;
  dd.component_index = -1;
  dd.source_checked = h->source_checked ? 1 : 0;
  dd.defer_source_check = h->defer_source ? 1 : 0;
  dd.delta_path = names->delta;
  dd.device = h;

  printf("pDeviceDatum.pFirstPartitionData->partition_name: %s\n",
         convert_unicode_to_char(rec->part.partition_name).c_str());
  printf("pDeviceDatum.pFirstPartitionData->partition_type: %d\n", rec->part.partition_type);
  printf("pDeviceDatum.pFirstPartitionData->file_system_type: %d\n", rec->part.file_system_type);
  ua_log("<2>UA/(%s)  op_mode = %d \n", func, dd.op_mode);
  h->io_error = 0;
  long first = plat_writes_used();
  uint32_t r = ua_engine_update(&dd);
  if (first >= 0 && plat_writes_used() > first)
    fprintf(stderr, "power-cut budget: %s writes %ld to %ld\n", func, first, plat_writes_used());
  // A block transfer that failed must not end in success.
  if (r == 0 && h->io_error != 0) r = h->io_error;
  h->deferred = r == 0 ? dd.deferred_source : SourceCheck{};
  h->written = r == 0 ? dd.written_image : WrittenImage{};
  ua_log("<2>UA/(%s)  return value from MV_xPD_Update: 0x%x\n", func, r);
  UA_LEVEL_AS(6, func, "<2>UA/Level(%s)  -- ret=%d\n", static_cast<int>(r));
  return r;
}

void fill_partition(ua_device_ops* h, partition_record* rec, name_buffers* names, bool fs) {
  *rec = {};
  convert_char_to_unicode(h->entry->name, names->name, 64);
  convert_char_to_unicode(fs ? h->entry->device : "/", names->mount, 64);
  rec->part.partition_name = names->name;
  rec->part.partition_name2 = names->name;
  rec->part.block_size = fs ? 0x40000 : MV_GetBlockSize(h);
  rec->part.page_size = fs ? 0x40000 : 4096;
  rec->part.partition_size = fs ? 0x80000000 : h->entry->size;
  rec->part.mount_point = names->mount;
  rec->part.partition_type = fs ? 1 : 0;
  rec->part.file_system_type = fs ? 8 : 0;
  rec->customer[0] = fs ? 2 : 4;
  rec->customer[1] = 2;
  rec->updated = 0xFFFFFFFF;
}

}  // namespace

void init_device_ops(ua_device_ops* ops, int index, uint32_t mode) {
  fota_partition_entry* e = &fota_partition_table[index];
  *ops = {};
  if (e->type != FOTA_TYPE_FS) e->size = qbmdevice_get_size(e->device);
  ops->entry = e;
  ops->op_mode = mode;
  ops->progress = gui_progress;
  switch (e->type) {
    case FOTA_TYPE_RAW:
    case FOTA_TYPE_BACKUP_RAW:
      ops->read_block = nand_read_block;
      ops->write_block = nand_write_block;
      break;
    case FOTA_TYPE_DUAL_RAW:
      ops->read_block = ram_read_block;
      ops->write_block = ram_write_block;
      break;
    default:
      break;
  }
  if ((mode == 1 || mode == 2) && ops->write_block != nullptr) ops->write_block = write_block_noop;
}

uint32_t MV_GetDelta(ua_device_ops* h, uint8_t* buf, uint32_t offset, uint32_t size) {
  printf("%s: offset 0x%lx(%ld), size 0x%lx(%ld)\n", __func__, static_cast<unsigned long>(offset),
         static_cast<long>(offset), static_cast<unsigned long>(size), static_cast<long>(size));
  FILE* f = open_own_file(h->entry->delta);
  if (f == nullptr) {
    printf("%s: open file %s failed.\n", __func__, h->entry->delta);
    return kErrDeltaOpen;
  }
  if (fseek(f, static_cast<long>(offset), SEEK_SET) != 0) {
    fclose(f);
    return kErrDeltaRead;
  }
  size_t got = fread(buf, 1, size, f);
  fclose(f);
  if (got < size) {
    printf("%s: error in read size\n", __func__);
    return kErrDeltaRead;
  }
  return 0;
}

uint32_t MV_MapDeltaOffset(ua_device_ops*, uint32_t offset, uint32_t* mapped) {
  *mapped = offset;
  return 0;
}

uint32_t MV_ReadSource(ua_device_ops* h, uint8_t* buf, uint32_t address, uint32_t size) {
  if (h->read_block == nullptr) return UA_ERR_FLASH_IO;
  if (h->read_block(h, buf, address, size) != 0) return h->io_error = UA_ERR_FLASH_IO;
  return 0;
}

uint32_t MV_ReadSourceNew(ua_device_ops* h, uint8_t* buf, uint32_t address, uint32_t size) {
  return MV_ReadSource(h, buf, address, size);
}

uint32_t MV_WriteTarget(ua_device_ops* h, uint32_t address, uint8_t* buf) {
  if (h->write_block == nullptr) return UA_ERR_FLASH_IO;
  if (h->write_block(h, address, buf) != 0) return h->io_error = UA_ERR_FLASH_IO;
  return 0;
}

uint32_t MV_GetBlockSize(ua_device_ops*) {
  printf("%s: returning 0x%x (%d)\n", __func__, 0x40000, 0x40000);
  return 0x40000;
}

uint32_t MV_ReadBackupBlock(ua_device_ops* h, uint8_t* buf, uint32_t offset, uint32_t size) {
  UA_LEVEL(3, "<2>UA/Level(%s)  %s: offset 0x%lx(%ld), size 0x%lx(%ld)\n", __func__,
           static_cast<unsigned long>(offset), static_cast<long>(offset),
           static_cast<unsigned long>(size), static_cast<long>(size));
  FILE* f = open_own_file(h->entry->temp);
  if (f == nullptr) {
    UA_LOG("<2>UA/ERROR(%s)  open file %s failed.\n", h->entry->temp);
    return kErrTempFile;
  }
  UA_LOG("<2>UA/All(%s)  open %s file success\n", h->entry->temp);
  // A block never written in this run reads short; the engine's checksums
  // decide whether its content is usable.
  if (fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || fread(buf, 1, size, f) < size) {
    UA_LOG("<2>UA/ERROR(%s)  error in read size\n");
  }
  fclose(f);
  return 0;
}

uint32_t MV_WriteBackupBlock(ua_device_ops* h, uint32_t offset, uint8_t* buf) {
  UA_LEVEL(3, "<2>UA/Level(%s)  offset 0x%lx(%ld), size 0x%lx(%ld)\n",
           static_cast<unsigned long>(offset), static_cast<long>(offset), 0x40000ul, 0x40000l);
  int fd = ua_open(h->entry->temp, O_WRONLY);
  if (fd < 0) return kErrTempFile;
  plat_power_cut_point();
  ssize_t w = pwrite(fd, buf, QBM_BLOCK, offset);
  // The backup block is what a resumed update rebuilds from: a short write
  // or a failed sync must stop the update.
  uint32_t r = 0;
  if (w != static_cast<ssize_t>(QBM_BLOCK)) {
    UA_LOG("<2>UA/ERROR(%s)  error in write size\n");
    r = kErrTempFile;
  } else if (fsync(fd) != 0) {
    UA_LOG("<2>UA/ERROR(%s)   fsync failed with return value: %d\n", -1);
    r = kErrTempFile;
  }
  close(fd);
  return r;
}

uint32_t MV_Progress(ua_device_ops* h, uint32_t percent) {
  printf("%s: (%lu %%)\n", __func__, static_cast<unsigned long>(percent));
  if (h->progress != nullptr) h->progress(h, percent);
  return 0;
}

uint32_t MV_KickWatchdog() {
  return 0;
}

uint32_t MV_PrintLog(ua_device_ops*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  return 0;
}

uint32_t MV_PrintFSLog(ua_device_ops*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  return 0;
}

uint32_t MV_UpdateImage(ua_device_ops* h, PartitionData* part) {
  auto* rec = reinterpret_cast<partition_record*>(part);
  name_buffers names;
  return run_engine(h, rec, &names, false);
}

uint32_t MV_ImageUpdateMain(ua_device_ops* h) {
  printf("PT_FOTA = %d\n", 0);
  name_buffers names;
  partition_record rec;
  fill_partition(h, &rec, &names, false);
  UA_LOG("<2>UA/(%s)  uPartitionName[%s]\n", convert_unicode_to_char(names.name).c_str());
  uint32_t r = run_engine(h, &rec, &names, false);
  UA_LOG("<2>UA/(%s)  pCustomerPartData.updated = %d, rest = %d\n", static_cast<int>(rec.updated),
         -1);
  UA_LEVEL(6, "<2>UA/Level(%s)  -- ret=%d\n", static_cast<int>(r));
  return r;
}

uint32_t MV_FSUpdateMain(ua_device_ops* h) {
  name_buffers names;
  partition_record rec;
  fill_partition(h, &rec, &names, true);
  UA_LOG("<2>UA/(%s)  uPartitionName[%s]\n", convert_unicode_to_char(names.name).c_str());
  fs_clear_notes();
  uint32_t r = run_engine(h, &rec, &names, true);
  // Left by the engine in the temp folder: gone after every run.
  remove_flags_file(h);
  UA_LOG("<2>UA/(%s)  pCustomerPartData.updated = %d, rest = %d\n", static_cast<int>(rec.updated),
         -1);
  return r;
}
