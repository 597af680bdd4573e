// The status record, the reboot flag and the recovery mark.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ua_int.h"
#include "ua_platform.h"

fota_status_record fota_status;
bool ua_result_recorded;
bool ua_result_stored;

static const char kStatusFile[] = "/data/fota/fota.status";
static const char kRebootFile[] = "/mnt/.lfs/fota_reboot";
static const char* const kRebootText[] = {"NORM_BOOT", "FOTA_BOOT", "FOTA_UAUP"};

// The record is stored as ten little-endian words.
static void record_to_bytes(uint8_t* out) {
  for (int i = 0; i < 10; i++) {
    uint32_t v = fota_status.w[i];
    for (int k = 0; k < 4; k++) out[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

static void bytes_to_record(const uint8_t* in, size_t n) {
  for (size_t i = 0; i < 10 && 4 * i + 4 <= n; i++) {
    fota_status.w[i] = in[4 * i] | (in[4 * i + 1] << 8) | (in[4 * i + 2] << 16) |
                       (static_cast<uint32_t>(in[4 * i + 3]) << 24);
  }
}

static uint32_t text_word(const char* t) {
  return static_cast<uint8_t>(t[0]) | (static_cast<uint8_t>(t[1]) << 8) |
         (static_cast<uint8_t>(t[2]) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24);
}

void InitFotaStatus() {
  fota_status.w[0] = 0;
  for (int i = 1; i < 10; i++) fota_status.w[i] = 0xFFFFFFFF;
}

static int write_record(int fd) {
  uint8_t b[40];
  record_to_bytes(b);
  plat_power_cut_point();
  ssize_t r = write(fd, b, sizeof(b));
  if (r != static_cast<ssize_t>(sizeof(b))) {
    close(fd);
    UA_LOG("<2>UA/ERROR(%s)   write failed with return value: %d\n", static_cast<int>(r));
    return 3;
  }
  int s = fsync(fd);
  if (s != 0) {
    close(fd);
    UA_LOG("<2>UA/ERROR(%s)   fsync failed with return value: %d\n", s);
    return 3;
  }
  return 0;
}

// Seeks to the start; on failure closes the file and logs for `func`.
static int rewind_fd(int fd, const char* func) {
  off_t o = lseek(fd, 0, SEEK_SET);
  if (o == 0) return 0;
  close(fd);
  ua_log("<2>UA/ERROR(%s)   lseek failed with return value: %d\n", func, static_cast<int>(o));
  return -1;
}

int GetFotaStatus() {
  int fd = ua_open(kStatusFile, O_RDONLY);
  if (fd < 0) {
    UA_LOG("<2>UA/ERROR(%s)  flag file not exist, open with create\n");
    fd = ua_open(kStatusFile, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
      UA_LOG("<2>UA/ERROR(%s)  create fail\n");
      // A record that cannot be had asks for nothing.
      fota_status.w[3] = 0;
      return 3;
    }
    if (write_record(fd) != 0) return 3;
    close(fd);
    return 0;
  }
  UA_LOG("<2>UA/ERROR(%s)  Open %s\n", kStatusFile);
  if (rewind_fd(fd, __func__) != 0) return 3;
  uint8_t b[40];
  ssize_t r = read(fd, b, sizeof(b));
  close(fd);
  if (r < 0) {
    UA_LOG("<2>UA/ERROR(%s)   read failed with return value: %d\n", static_cast<int>(r));
    return 3;
  }
  // Only whole words are taken; the rest keep their initial values.
  bytes_to_record(b, static_cast<size_t>(r));
  uint32_t w0 = fota_status.w[0];
  if (w0 != 0 && w0 != 0xFFFFFFFF && w0 != text_word("DONE") && w0 != text_word("FAIL")) {
    // Not a record this agent or the downloader writes: nothing it says
    // (a pending self-update above all) can be trusted.
    UA_LOG("<2>UA/ERROR(%s)  status record unreadable (0x%x), no update pending\n", w0);
    InitFotaStatus();
    fota_status.w[3] = 0;
  }
  return 0;
}

int SetFotaStatus() {
  int fd = ua_open(kStatusFile, O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    UA_LOG("<2>UA/ERROR(%s)  Failed to open %s: %s\n", kStatusFile, strerror(errno));
    return 3;
  }
  UA_LOG("<2>UA/All(%s)  Open %s\n", kStatusFile);
  if (rewind_fd(fd, __func__) != 0) return 3;
  if (write_record(fd) != 0) return 3;
  UA_LEVEL(8, "<2>UA/Level(%s)   fsync after write: %d\n", 0);
  close(fd);
  return 0;
}

// The outcome is told only once the status record holds it.
int SetUpdateResult(uint32_t code) {
  fota_status.w[0] = text_word(code == 0 ? "DONE" : "FAIL");
  fota_status.w[1] = code;
  ua_result_recorded = true;
  int r = SetFotaStatus();
  ua_result_stored = r == 0;
  if (!ua_result_stored) {
    UA_LOG(
        "<2>UA/ERROR(%s)  result %s %u is NOT stored: the next boot runs the agent to store it\n",
        code == 0 ? "DONE" : "FAIL", static_cast<unsigned>(code));
  } else if (code == 0) {
    UA_LOG("<2>UA/All(%s)  \nsuccess!\n");
  } else {
    UA_LOG("<2>UA/All(%s)  \nfail!\n");
  }
  return r;
}

int GetFotaReboot() {
  char buf[10] = {};
  int fd = ua_open(kRebootFile, O_RDONLY);
  if (fd < 0) {
    printf("Failed to open fota_reboot file: %s\n", strerror(errno));
    return -1;
  }
  printf("Open fota_reboot file");
  ssize_t r = read(fd, buf, 9);
  close(fd);
  if (r < 0) return -1;
  return strcmp(buf, "FOTA_UAUP") == 0 ? 1 : 0;
}

int SetFotaReboot(int value) {
  int fd = ua_open(kRebootFile, O_WRONLY);
  if (fd < 0) {
    printf("Failed to open fota_reboot file: %s\n", strerror(errno));
    return -1;
  }
  printf("Open fota_reboot file");
  int rc = 0;
  if (value >= 0 && value <= 2) {
    plat_power_cut_point();
    if (pwrite(fd, kRebootText[value], 9, 0) != 9 || fsync(fd) != 0) rc = -1;
  }
  close(fd);
  return rc;
}

static uint32_t load32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static void store32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

static bool read_mark_page(uint8_t* page) {
  uint32_t size = qbmdevice_get_size(FOTA_MARK_DEVICE);
  return size >= QBM_BLOCK && qbm_read(FOTA_MARK_DEVICE, page, size - QBM_PAGE, QBM_PAGE) == 0;
}

void check_mark_partition() {
  uint32_t size = qbmdevice_get_size(FOTA_MARK_DEVICE);
  if (size < QBM_BLOCK || size % QBM_BLOCK != 0) {
    UA_LOG("<2>UA/ERROR(%s)  %s: size 0x%x holds no whole block for the mark\n", FOTA_MARK_DEVICE,
           size);
    ua_fatal(UA_RESULT_GEOMETRY);
  }
}

uint32_t read_recovery_mark() {
  check_mark_partition();
  uint32_t size = qbmdevice_get_size(FOTA_MARK_DEVICE);
  printf("dev: %s partition size: 0x%x\n", FOTA_MARK_DEVICE, size);
  uint8_t page[QBM_PAGE];
  if (qbm_read(FOTA_MARK_DEVICE, page, size - QBM_PAGE, QBM_PAGE) != 0) {
    // Without the mark the agent cannot tell what to resume.
    UA_LOG("<2>UA/ERROR(%s)  cannot read the recovery mark on %s\n", FOTA_MARK_DEVICE);
    ua_fatal(MapErrCode(UA_ERR_FLASH_IO));
  }
  dump_hex(page, 64);
  printf("signature: 0x%x\n", load32(page));
  return load32(page);
}

uint32_t read_failed_key() {
  uint8_t page[QBM_PAGE];
  return read_mark_page(page) ? load32(page + 8) : 0;
}

static bool valid_key(uint32_t key) {
  static const uint32_t kKeys[] = {
      0xBACEA000, 0xBACEB001, 0xBACEE002, 0xBACEF003,     0xDEADA000,     0xDEADB001,    0xDEADE002,
      0xDEADF003, 0xDEADF004, 0xDEADF005, FOTA_MARK_IDLE, FOTA_MARK_FAIL, FOTA_MARK_DONE};
  for (uint32_t k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

// Words 3 to 12 of the mark page hold the pending result; words 13 and 14
// the entries the update has applied, and that set's complement; words 15
// to 19 the package's delta identities of entries 1 to 5, word 20 their
// check.
constexpr uint32_t kAppliedWord = 13;
constexpr uint32_t kPackageWord = 15;
constexpr uint32_t kPackageWords = FOTA_PARTITION_COUNT - 1;

package_ids ua_package;

static uint32_t package_check(const uint8_t* words) {
  return ~ua_hash(words, 4 * kPackageWords);
}

bool read_package_ids(package_ids* out) {
  uint8_t page[QBM_PAGE];
  if (!read_mark_page(page)) return false;
  const uint8_t* w = page + 4 * kPackageWord;
  if (load32(w + 4 * kPackageWords) != package_check(w)) return false;
  out->id[0] = 0;
  for (uint32_t i = 0; i < kPackageWords; i++) out->id[i + 1] = load32(w + 4 * i);
  return true;
}

static uint32_t entry_bit(uint32_t update_key) {
  for (int i = 0; i < FOTA_PARTITION_COUNT; i++)
    if (fota_partition_table[i].update_key == update_key) return 1u << i;
  return 0;
}

static uint32_t applied_of(const uint8_t* mark) {
  uint32_t set = load32(mark + 4 * kAppliedWord);
  return load32(mark + 4 * kAppliedWord + 4) == ~set ? set : 0;
}

uint32_t read_applied_entries() {
  uint8_t page[QBM_PAGE];
  return read_mark_page(page) ? applied_of(page) : 0;
}

bool read_pending_result(fota_pending* p) {
  uint8_t page[QBM_PAGE];
  if (!read_mark_page(page) || load32(page + 12) != FOTA_PENDING) return false;
  p->key = load32(page + 16);
  p->delta_id = load32(page + 20);
  p->code = load32(page + 24);
  p->copy = load32(page + 28);
  p->image = load32(page + 32);
  p->start = load32(page + 36);
  p->length = load32(page + 40);
  p->erased_start = load32(page + 44);
  p->erased_length = load32(page + 48);
  return true;
}

uint32_t ua_hash(const uint8_t* p, size_t n, uint32_t h) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

uint32_t delta_identity(const char* path) {
  int fd = ua_open(path, O_RDONLY);
  if (fd < 0) return 0;
  uint8_t b[256];
  ssize_t n = read(fd, b, sizeof(b));
  off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  if (n < 0 || size < 0) return 0;
  uint64_t s = static_cast<uint64_t>(size);
  uint32_t h = ua_hash(b, static_cast<size_t>(n), ua_hash(reinterpret_cast<uint8_t*>(&s), 8));
  return h == 0 ? 1 : h;
}

// One read-change-write of the mark block; `change` edits the mark page.
template <typename F>
static int change_mark(F change) {
  uint32_t size = qbmdevice_get_size(FOTA_MARK_DEVICE);
  if (size < QBM_BLOCK) return -1;
  std::unique_ptr<uint8_t[]> blk(new uint8_t[QBM_BLOCK]);
  if (qbm_read(FOTA_MARK_DEVICE, blk.get(), size - QBM_BLOCK, QBM_BLOCK) != 0) return -1;
  change(blk.get() + (QBM_BLOCK - QBM_PAGE));
  return qbm_write(FOTA_MARK_DEVICE, blk.get(), size - QBM_BLOCK, QBM_BLOCK);
}

int mark_pending_result(uint32_t update_key, uint32_t delta_id, uint32_t code, uint32_t copy,
                        const WrittenImage& written) {
  printf("pending result: key 0x%x delta 0x%x code %u\n", update_key, delta_id, code);
  return change_mark([&](uint8_t* mark) {
    bool failed = load32(mark + 12) == FOTA_PENDING && load32(mark + 24) != 0;
    store32(mark, FOTA_MARK_IDLE);
    store32(mark + 8, 0xFFFFFFFF);
    store32(mark + 12, FOTA_PENDING);
    store32(mark + 16, update_key);
    store32(mark + 20, delta_id);
    if (!failed) store32(mark + 24, code);
    store32(mark + 28, copy);
    store32(mark + 32, written.crc);
    store32(mark + 36, written.start);
    store32(mark + 40, written.size);
    store32(mark + 44, written.erased_start);
    store32(mark + 48, written.erased_size);
    uint32_t applied = applied_of(mark) | (code == 0 ? entry_bit(update_key) : 0);
    store32(mark + 4 * kAppliedWord, applied);
    store32(mark + 4 * kAppliedWord + 4, ~applied);
    uint8_t* ids = mark + 4 * kPackageWord;
    for (uint32_t i = 0; i < kPackageWords; i++) store32(ids + 4 * i, ua_package.id[i + 1]);
    store32(ids + 4 * kPackageWords, package_check(ids));
  });
}

int clear_pending_result() {
  fota_pending p;
  if (!read_pending_result(&p) && read_applied_entries() == 0) return 0;
  return change_mark([](uint8_t* mark) {
    for (uint32_t w = 3; w <= kPackageWord + kPackageWords; w++) store32(mark + 4 * w, 0xFFFFFFFF);
  });
}

int mark_result_stored(uint32_t code, uint32_t failed_key) {
  printf("result stored: code %u\n", code);
  return change_mark([&](uint8_t* mark) {
    for (uint32_t w = 3; w <= kPackageWord + kPackageWords; w++) store32(mark + 4 * w, 0xFFFFFFFF);
    store32(mark + 12, FOTA_STORED);
    store32(mark + 24, code);
    if (failed_key != 0xFFFFFFFF && load32(mark + 8) == failed_key) store32(mark + 8, 0xFFFFFFFF);
  });
}

bool keep_stored_result() {
  uint8_t page[QBM_PAGE];
  if (!read_mark_page(page) || load32(page + 12) != FOTA_STORED) return false;
  uint32_t code = load32(page + 24);
  if (fota_status.w[0] != text_word(code == 0 ? "DONE" : "FAIL") || fota_status.w[1] != code)
    return false;
  UA_LOG("<2>UA/All(%s)  result %s %u of the last update is stored already\n",
         code == 0 ? "DONE" : "FAIL", static_cast<unsigned>(code));
  ua_result_recorded = ua_result_stored = true;
  return true;
}

static int write_mark(uint32_t key, uint32_t failed_key) {
  if (!valid_key(key)) {
    printf("%s, invalide magic key(%x)!!\n", "mark_common_recovery", key);
    return 0;
  }
  printf("common mark dev : %s partition size: 0x%x\n", FOTA_MARK_DEVICE,
         qbmdevice_get_size(FOTA_MARK_DEVICE));
  return change_mark([&](uint8_t* mark) {
    printf("0x%x\n", load32(mark));
    if (key == FOTA_MARK_DONE) {
      store32(mark + 4, 0xFFFFFFFF);
    } else {
      store32(mark, key);
      if (key == 0xDEADE002) store32(mark + 4, 1);
      // Word 2 names the partition whose engine run failed, so that the next
      // run can restore that partition before anything else.
      store32(mark + 8, key == FOTA_MARK_FAIL ? failed_key : 0xFFFFFFFF);
    }
  });
}

int mark_common_recovery(uint32_t key) {
  return write_mark(key, 0xFFFFFFFF);
}

int mark_failed_recovery(uint32_t update_key) {
  return write_mark(FOTA_MARK_FAIL, update_key);
}
