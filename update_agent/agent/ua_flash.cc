// Raw-flash access over the block nodes: partition size, byte-range reads,
// page writes, whole-partition backup and restore, boot-loader copies.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ua_int.h"
#include "ua_platform.h"

namespace {

int qbmdevice_open(const char* path) {
  int fd = ua_open(path, O_RDWR | O_SYNC, 0644);
  if (fd < 0) perror("open device file");
  return fd;
}

int qbmdevice_info(int fd, qbm_dev_info* info) {
  if (plat_qbm_ioctl(fd, QBM_GET_DEV_INFO, info) != 0) {
    perror("QBM_GET_DEV_INFO");
    return -1;
  }
  printf("page_msize: %d, phy_unit_size: %d\n", info->page_msize, info->phy_unit_size);
  return 0;
}

// Opens a node and reads its geometry; any failure ends the run with its
// result recorded, as the agent cannot go on without its flash.
int open_with_info(const char* path, qbm_dev_info* info, bool unlock) {
  int fd = ua_open(path, unlock ? O_RDWR : (O_RDWR | O_SYNC), 0644);
  if (fd < 0) {
    perror("open device file");
    ua_fatal(UA_RESULT_GEOMETRY);
  }
  if (plat_qbm_ioctl(fd, QBM_GET_DEV_INFO, info) != 0) {
    perror("QBM_GET_DEV_INFO");
    close(fd);
    ua_fatal(UA_RESULT_GEOMETRY);
  }
  if (unlock && plat_qbm_ioctl(fd, QBM_UNLOCK_ALL, nullptr) != 0) {
    perror("QBM_UNLOCK_ALL");
    close(fd);
    ua_fatal(UA_RESULT_GEOMETRY);
  }
  if (info->page_msize == 0 || info->page_msize > QBM_PAGE_DATA) {
    fprintf(stderr, "%s: unsupported page size %u\n", path, info->page_msize);
    close(fd);
    ua_fatal(UA_RESULT_GEOMETRY);
  }
  return fd;
}

uint64_t pages_per_partition(const qbm_dev_info& info) {
  return static_cast<uint64_t>(info.phy_unit_size / info.page_msize) * info.num_units;
}

// Moves `count` pages from `page` on between the flash and `mem`: a read
// fills mem, a write sends `size` bytes of it (the last page padded with
// 0xFF). 0, or -1 when any page failed; the other pages are still done.
int transfer_pages(int fd, const qbm_dev_info& info, uint32_t page, uint32_t count,
                   unsigned long request, uint8_t* mem, uint32_t size) {
  if (count > pages_per_partition(info)) {
    errno = EFBIG;
    perror("Image size is bigger than partition!");
    ua_fatal(UA_RESULT_GEOMETRY);
  }
  const bool reading = request == QBM_READ_PAGE;
  int rc = 0;
  qbm_page_request req;
  for (uint32_t i = 0; i < count; i++) {
    req.page = page + i;
    memset(req.data, 0xFF, info.page_msize);
    uint32_t n = reading || size >= info.page_msize ? info.page_msize : size;
    if (!reading) memcpy(req.data, mem, n);
    if (plat_qbm_ioctl(fd, request, &req) != 0) {
      perror(reading ? "reading NAND page" : "writing NAND page");
      rc = -1;
    }
    if (reading) memcpy(mem, req.data, n);
    mem += n;
    if (!reading) size -= n;
  }
  return rc;
}

int read_pages(int fd, const qbm_dev_info& info, uint32_t page, uint32_t count, uint8_t* dst) {
  return transfer_pages(fd, info, page, count, QBM_READ_PAGE, dst, 0);
}

struct block_buf {
  std::unique_ptr<uint8_t[]> p{new uint8_t[QBM_BLOCK]()};
  uint8_t* get() { return p.get(); }
};

}  // namespace

uint32_t qbmdevice_get_size(const char* path) {
  int fd = qbmdevice_open(path);
  if (fd < 0) {
    fprintf(stderr, "%s: qbmdevice_open failed!", "qbmdevice_get_size");
    return 0;
  }
  qbm_dev_info info;
  if (qbmdevice_info(fd, &info) != 0) {
    fprintf(stderr, "%s: qbmdevice_info failed!", "qbmdevice_get_size");
    close(fd);
    return 0;
  }
  close(fd);
  return info.phy_unit_size * info.num_units;
}

int qbm_read(const char* path, uint8_t* buf, uint32_t address, uint32_t size) {
  qbm_dev_info info;
  int fd = open_with_info(path, &info, false);
  const uint32_t P = info.page_msize;
  std::unique_ptr<uint8_t[]> page(new uint8_t[P]());
  uint64_t end = static_cast<uint64_t>(address) + size;
  uint32_t first = address / P, offset = address % P;
  uint32_t last = static_cast<uint32_t>(end / P), tail = static_cast<uint32_t>(end % P);
  int rc = 0;
  if (first == last) {
    rc |= read_pages(fd, info, first, 1, page.get());
    memcpy(buf, page.get() + offset, tail - offset);
  } else {
    if (offset != 0) {
      rc |= read_pages(fd, info, first, 1, page.get());
      memcpy(buf, page.get() + offset, P - offset);
      buf += P - offset;
      first++;
    }
    if (first < last) {
      rc |= read_pages(fd, info, first, last - first, buf);
      buf += static_cast<size_t>(last - first) * P;
    }
    if (tail != 0) {
      rc |= read_pages(fd, info, last, 1, page.get());
      memcpy(buf, page.get(), tail);
    }
  }
  close(fd);
  return rc == 0 ? 0 : -1;
}

int qbm_write(const char* path, const uint8_t* buf, uint32_t address, uint32_t size) {
  qbm_dev_info info;
  int fd = open_with_info(path, &info, true);
  const uint32_t P = info.page_msize;
  uint32_t count = size / P + (size % P != 0 ? 1 : 0);
  int rc =
      transfer_pages(fd, info, address / P, count, QBM_WRITE_PAGE, const_cast<uint8_t*>(buf), size);
  if (fsync(fd) != 0) rc = -1;
  close(fd);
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
  for (uint32_t off = 0; off < size; off += QBM_BLOCK) {
    uint32_t n = size - off < QBM_BLOCK ? size - off : QBM_BLOCK;
    if (qbm_read(part, blk.get(), off, n) != 0) {
      rc = -1;
      break;
    }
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
