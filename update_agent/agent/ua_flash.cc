// Raw-flash access over the block nodes: partition size, byte-range reads,
// page writes, whole-partition backup and restore, boot-loader copies.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ua_int.h"
#include "ua_platform.h"

namespace {

// The node's geometry, asked of the driver once per run.
bool node_info(plat_qbm_node* n) {
  if (!n->have_info) {
    if (plat_qbm_ioctl(n->fd, QBM_GET_DEV_INFO, &n->info) != 0) {
      perror("QBM_GET_DEV_INFO");
      return false;
    }
    n->have_info = true;
  }
  printf("page_msize: %d, phy_unit_size: %d\n", n->info.page_msize, n->info.phy_unit_size);
  return true;
}

// The open node with its geometry (unlocked for writing when asked); any
// failure ends the run with its result recorded, as the agent cannot go on
// without its flash.
plat_qbm_node* node_with_info(const char* path, bool unlock) {
  plat_qbm_node* n = plat_qbm_open(path);
  if (n == nullptr) {
    perror("open device file");
    ua_fatal(UA_RESULT_GEOMETRY);
  }
  if (!n->have_info && plat_qbm_ioctl(n->fd, QBM_GET_DEV_INFO, &n->info) != 0) {
    perror("QBM_GET_DEV_INFO");
    ua_fatal(UA_RESULT_GEOMETRY);
  }
  n->have_info = true;
  if (unlock && !n->unlocked) {
    if (plat_qbm_ioctl(n->fd, QBM_UNLOCK_ALL, nullptr) != 0) {
      perror("QBM_UNLOCK_ALL");
      ua_fatal(UA_RESULT_GEOMETRY);
    }
    n->unlocked = true;
  }
  if (n->info.page_msize == 0 || n->info.page_msize > QBM_PAGE_DATA) {
    fprintf(stderr, "%s: unsupported page size %u\n", path, n->info.page_msize);
    ua_fatal(UA_RESULT_GEOMETRY);
  }
  return n;
}

uint64_t pages_per_partition(const qbm_dev_info& info) {
  return static_cast<uint64_t>(info.phy_unit_size / info.page_msize) * info.num_units;
}

void check_count(const plat_qbm_node* n, uint32_t count) {
  if (count > pages_per_partition(n->info)) {
    errno = EFBIG;
    perror("Image size is bigger than partition!");
    ua_fatal(UA_RESULT_GEOMETRY);
  }
}

// Reads `count` pages from `page` on into dst. 0, or -1 when any page
// failed; the other pages are still read.
int read_pages(plat_qbm_node* n, uint32_t page, uint32_t count, uint8_t* dst) {
  check_count(n, count);
  return plat_qbm_pages(n, QBM_READ_PAGE, page, count, dst, n->info.page_msize);
}

// Writes `count` pages from `page` on with `size` bytes of src, the pages
// past them padded with 0xFF.
int write_pages(plat_qbm_node* n, uint32_t page, uint32_t count, const uint8_t* src,
                uint32_t size) {
  check_count(n, count);
  const uint32_t P = n->info.page_msize;
  uint32_t whole = size / P < count ? size / P : count;
  int rc = plat_qbm_pages(n, QBM_WRITE_PAGE, page, whole, const_cast<uint8_t*>(src), P);
  uint8_t pad[QBM_PAGE_DATA];
  for (uint32_t i = whole; i < count; i++) {
    uint64_t at = static_cast<uint64_t>(i) * P;
    uint32_t left = size <= at ? 0 : (size - at < P ? static_cast<uint32_t>(size - at) : P);
    memset(pad, 0xFF, P);
    memcpy(pad, src + at, left);
    rc |= plat_qbm_pages(n, QBM_WRITE_PAGE, page + i, 1, pad, P);
  }
  return rc;
}

struct block_buf {
  std::unique_ptr<uint8_t[]> p{new uint8_t[QBM_BLOCK]()};
  uint8_t* get() { return p.get(); }
};

}  // namespace

uint32_t qbmdevice_get_size(const char* path) {
  plat_qbm_node* n = plat_qbm_open(path);
  if (n == nullptr) {
    perror("open device file");
    fprintf(stderr, "%s: qbmdevice_open failed!", "qbmdevice_get_size");
    return 0;
  }
  if (!node_info(n)) {
    fprintf(stderr, "%s: qbmdevice_info failed!", "qbmdevice_get_size");
    return 0;
  }
  return n->info.phy_unit_size * n->info.num_units;
}

int qbm_read(const char* path, uint8_t* buf, uint32_t address, uint32_t size) {
  plat_qbm_node* n = node_with_info(path, false);
  const uint32_t P = n->info.page_msize;
  uint8_t page[QBM_PAGE_DATA];
  uint64_t end = static_cast<uint64_t>(address) + size;
  uint32_t first = address / P, offset = address % P;
  uint32_t last = static_cast<uint32_t>(end / P), tail = static_cast<uint32_t>(end % P);
  // A flash file gives the range in one call; the pages are the same.
  uint64_t touched = last - first + (tail != 0 ? 1 : 0);
  if (size != 0 && touched <= pages_per_partition(n->info) &&
      plat_qbm_read_bytes(n, address, size, buf) == 0)
    return 0;
  int rc = 0;
  if (first == last) {
    rc |= read_pages(n, first, 1, page);
    memcpy(buf, page + offset, tail - offset);
  } else {
    if (offset != 0) {
      rc |= read_pages(n, first, 1, page);
      memcpy(buf, page + offset, P - offset);
      buf += P - offset;
      first++;
    }
    if (first < last) {
      rc |= read_pages(n, first, last - first, buf);
      buf += static_cast<size_t>(last - first) * P;
    }
    if (tail != 0) {
      rc |= read_pages(n, last, 1, page);
      memcpy(buf, page, tail);
    }
  }
  return rc == 0 ? 0 : -1;
}

int qbm_write(const char* path, const uint8_t* buf, uint32_t address, uint32_t size) {
  plat_qbm_node* n = node_with_info(path, true);
  const uint32_t P = n->info.page_msize;
  uint32_t count = size / P + (size % P != 0 ? 1 : 0);
  int rc = write_pages(n, address / P, count, buf, size);
  // Each write is on the flash before the next step relies on it.
  if (fsync(n->fd) != 0) rc = -1;
  return rc;
}

void dump_hex(const uint8_t* buf, uint32_t len) {
  for (uint32_t line = 0; line < len; line += 16) {
    printf("%07lx:", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf + line)));
    for (uint32_t g = 0; g < 16; g += 2) {
      for (uint32_t k = g; k < g + 2; k++) {
        if (k == g) printf(" ");
        if (line + k < len) {
          printf("%02x", buf[line + k]);
        } else {
          printf("  ");
        }
      }
    }
    printf("\t");
    for (uint32_t k = 0; k < 16; k++) {
      if (line + k >= len) {
        putchar(' ');
      } else {
        uint8_t c = buf[line + k];
        putchar(c >= 0x20 && c <= 0x7E ? c : '.');
      }
    }
    printf("\n");
  }
}

static uint32_t last_page_word(const char* part, uint32_t size, uint8_t* page) {
  if (size < QBM_PAGE || qbm_read(part, page, size - QBM_PAGE, QBM_PAGE) != 0) return 0;
  dump_hex(page, 64);
  uint32_t w;
  memcpy(&w, page, 4);
  return w;
}

int backup_block_file(const char* part, const char* file) {
  return backup_block_file_checked(part, file, nullptr, nullptr);
}

int backup_block_file_checked(const char* part, const char* file, const SourceCheck* check,
                              bool* matches) {
  if (matches) *matches = false;
  uint32_t size = qbmdevice_get_size(part);
  int fd = ua_open(file, O_WRONLY | O_CREAT, 0644);
  block_buf blk;
  UA_LOG("<2>UA/(%s)  src: %s partition size: 0x%x\n", part, size);
  UA_LOG("<2>UA/(%s)  dst: %s\n", file);
  uint8_t page[QBM_PAGE];
  uint32_t sig = last_page_word(part, size, page);
  UA_LOG("<2>UA/(%s)  signature: 0x%x\n", sig);
  if (sig == 0xDEADBEEF) {
    fprintf(stderr, "*WARN* %s partition is already marked as invalid!\n", part);
    if (fd >= 0) close(fd);
    return 0;
  }
  if (fd < 0) {
    printf("file open failed");
    return -1;
  }
  UA_LOG("<2>UA/(%s)  part_size: 0x%x\n", size);
  int rc = 0;
  // The source check rides on the copy: one read of the partition serves both.
  const uint64_t lo = check ? check->start : 0, hi = check ? lo + check->size : 0;
  uint32_t crc = 0;
  for (uint32_t off = 0; off < size; off += QBM_BLOCK) {
    uint32_t n = size - off < QBM_BLOCK ? size - off : QBM_BLOCK;
    if (qbm_read(part, blk.get(), off, n) != 0) {
      rc = -1;
      break;
    }
    uint64_t a = std::max<uint64_t>(lo, off), b = std::min<uint64_t>(hi, uint64_t(off) + n);
    if (a < b) crc = calc_sig(blk.get() + (a - off), uint32_t(b - a), crc);
    plat_power_cut_point();
    if (pwrite(fd, blk.get(), n, off) != static_cast<ssize_t>(n)) {
      fprintf(stderr, "failed to write to %s (%s)\n", file, strerror(errno));
      rc = -1;
      break;
    }
  }
  // A stale longer file must not restore old blocks past the partition end.
  if (rc == 0 && ftruncate(fd, size) != 0) rc = -1;
  if (rc == 0 && fsync(fd) != 0) {
    UA_LOG("<2>UA/ERROR(%s)   fsync failed with return value: %d\n", -1);
    rc = -1;
  }
  UA_LOG(rc == 0 ? "<2>UA/(%s)  done\n" : "<2>UA/ERROR(%s)  backup failed\n");
  close(fd);
  if (rc == 0 && matches) *matches = hi <= size && crc == check->crc;
  return rc;
}

int restore_file(const char* file, const char* part) {
  uint32_t size = qbmdevice_get_size(part);
  int fd = ua_open(file, O_RDONLY);
  UA_LOG("<2>UA/(%s)  src: %s\n", file);
  UA_LOG("<2>UA/(%s)  dst: %s partition size: 0x%x\n", part, size);
  if (fd < 0) {
    printf("file open failed");
    return -1;
  }
  block_buf blk;
  int rc = 0;
  uint64_t total = 0;
  for (uint32_t off = 0; off < size; off += QBM_BLOCK) {
    memset(blk.get(), 0, QBM_BLOCK);
    uint32_t want = size - off < QBM_BLOCK ? size - off : QBM_BLOCK;
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(want)) {
      ssize_t r = read(fd, blk.get() + got, want - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        fprintf(stderr, "failed to read from %s (%s)\n", file, strerror(errno));
        close(fd);
        return -1;
      }
      if (r == 0) break;
      got += r;
    }
    if (got == 0) {
      UA_LOG("<2>UA/(%s)  read finished\n");
      break;
    }
    UA_LOG("<2>UA/(%s)  read %d bytes\n", static_cast<int>(got));
    if (qbm_write(part, blk.get(), off, want) != 0) {
      rc = -1;
      break;
    }
    total += static_cast<uint64_t>(got);
    if (got < static_cast<ssize_t>(want)) break;
  }
  close(fd);
  // A backup shorter than the partition cannot give the partition back.
  if (rc == 0 && total < size) {
    UA_LOG("<2>UA/ERROR(%s)  backup %s is shorter than the partition\n", file);
    rc = -1;
  }
  return rc;
}

static int copy_blocks(const char* from, const char* to, uint32_t size) {
  block_buf blk;
  for (uint32_t off = 0; off < size; off += QBM_BLOCK) {
    uint32_t n = size - off < QBM_BLOCK ? size - off : QBM_BLOCK;
    if (qbm_read(from, blk.get(), off, n) != 0 || qbm_write(to, blk.get(), off, n) != 0) {
      UA_LOG("<2>UA/ERROR(%s)  copy failed at 0x%x\n", off);
      return -1;
    }
    printf("0x%x\n", off);
  }
  return 0;
}

// The recovery mark lives in the last block of its partition; a backup that
// reaches that block would be overwritten by the next mark write.
static bool backup_fits(const char* part_size_of, uint32_t size, const char* backup,
                        uint32_t bsize) {
  uint32_t room = bsize;
  if (strcmp(backup, FOTA_MARK_DEVICE) == 0) room = bsize >= QBM_BLOCK ? bsize - QBM_BLOCK : 0;
  if (size > room) {
    UA_LOG("<2>UA/ERROR(%s)  %s (0x%x) does not fit in %s (0x%x)\n", part_size_of, size, backup,
           room);
    return false;
  }
  return true;
}

int backup_devqbm(const char* part, const char* backup) {
  uint32_t size = qbmdevice_get_size(part);
  uint32_t bsize = qbmdevice_get_size(backup);
  printf("src: %s size 0x%x, dst: %s size 0x%x\n", part, size, backup, bsize);
  UA_LOG("<2>UA/(%s)  src: %s size 0x%x, dst: %s size 0x%x\n", part, size, backup, bsize);
  if (!backup_fits(part, size, backup, bsize)) return -1;
  return copy_blocks(part, backup, size);
}

int restore_devqbm(const char* backup, const char* part) {
  uint32_t size = qbmdevice_get_size(part);
  uint32_t bsize = qbmdevice_get_size(backup);
  UA_LOG("<2>UA/(%s)  src: %s size 0x%x, dst: %s size 0x%x\n", backup, bsize, part, size);
  uint8_t page[QBM_PAGE];
  UA_LOG("<2>UA/(%s)  signature: 0x%x\n", last_page_word(backup, bsize, page));
  if (!backup_fits(part, size, backup, bsize)) return -1;
  return copy_blocks(backup, part, size);
}

int check_dualpartition_validation(const char* part, const char* magic, uint32_t len) {
  uint32_t size = qbmdevice_get_size(part);
  UA_LOG("<2>UA/(%s)  dev: %s partition size: 0x%x\n", part, size);
  uint8_t page[QBM_PAGE];
  if (size < QBM_PAGE || qbm_read(part, page, size - QBM_PAGE, QBM_PAGE) != 0) return 0;
  dump_hex(page, 64);
  uint32_t w;
  memcpy(&w, page, 4);
  if (memcmp(page, magic, len) == 0) {
    UA_LOG("<2>UA/(%s)  signature: 0x%x\n", w);
    return 1;
  }
  UA_LOG("<2>UA/ERROR(%s)  Signature is not validate (%x)\n", w);
  return 0;
}

int find_valid_partition(dual_partition_info* info, const char* first, const char* second) {
  uint32_t s1 = qbmdevice_get_size(first), s2 = qbmdevice_get_size(second);
  if (s1 != s2 || s1 < QBM_BLOCK) {
    UA_LOG(
        "<2>UA/(%s)  SBL, SBL2 partition are diffierent size, check your qbm device node name\n");
    return 1;
  }
  int v1 = check_dualpartition_validation(first, info->magic, 4);
  int v2 = check_dualpartition_validation(second, info->magic, 4);
  if (v2 && !v1) {
    info->valid = second;
    info->update = first;
  } else {
    info->valid = first;
    info->update = second;
  }
  UA_LOG("<2>UA/(%s)  Valid Partition-%s, Update Partition-%s\n", info->valid, info->update);
  return 0;
}

int load_partition(const char* part, uint8_t* image) {
  return qbm_read(part, image, 0, qbmdevice_get_size(part));
}

int invalidate_copy(const char* part, uint32_t header_len) {
  uint32_t size = qbmdevice_get_size(part);
  block_buf blk;
  if (size < QBM_BLOCK || qbm_read(part, blk.get(), size - QBM_BLOCK, QBM_BLOCK) != 0) return -1;
  uint32_t w;
  memcpy(&w, blk.get() + (QBM_BLOCK - QBM_PAGE), 4);
  UA_LOG("<2>UA/(%s)  0x%x\n", w);
  memset(blk.get() + (QBM_BLOCK - QBM_PAGE), 0xFF, header_len);
  return qbm_write(part, blk.get(), size - QBM_BLOCK, QBM_BLOCK);
}

int store_dualsbl_partition(dual_partition_info* info, uint8_t* image) {
  uint32_t size = qbmdevice_get_size(info->update);
  memcpy(image + size - QBM_PAGE, "OFNI", 4);
  // New copy first, header included; only then is the old one invalidated.
  if (qbm_write(info->update, image, 0, size) != 0) return -1;
  return invalidate_copy(info->valid, info->header_len);
}
