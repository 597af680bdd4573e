#include "ecs_dev_api.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ecs_os_api.h"

namespace {

// kNone is zero so that the zero-initialised g_dev starts with every slot free.
enum node_kind { kNone = 0, kReal, kFile, kFifo };

constexpr int kMaxNodes = 8;
constexpr size_t kPathMax = 512;
// Room for the largest record, three int32 from the magnetometer; an accelerometer record takes 6
// bytes.
constexpr size_t kMaxRecord = 12;
// A FIFO stand-in that sends nothing fails the read after this long, so that
// the loop goes on serving its period and its signals.
constexpr int kFifoWaitMs = 100;

struct node {
  int fd;
  node_kind kind;
  uint32_t next_record;         // regular-file stand-ins: index of the next record
  uint8_t partial[kMaxRecord];  // FIFO stand-ins: a record's bytes received so far
  size_t partial_len;
  int log_fd;
  int reports_fd;
  // INT32_MIN stands for a failed request; no int16 register value can equal it.
  int32_t last_answer[kCtrlRegs];
  // False until the first request, so that the first answer is logged whatever it is.
  bool answered[kCtrlRegs];
  char path[kPathMax];
};

struct dev_cb {
  node nodes[kMaxNodes];
  uint32_t accel_samples;
  uint32_t mag_samples;
  uint32_t report_seq;
};
dev_cb g_dev;

// The kind is tested as well as the number, because a freed slot keeps its old descriptor and the
// system may hand that number out again.
node* find(int fd) {
  if (fd < 0) return nullptr;
  for (node& n : g_dev.nodes)
    if (n.kind != kNone && n.fd == fd) return &n;
  return nullptr;
}

int open_sidecar(const node& n, const char* suffix) {
  // The 16 extra bytes hold the suffix; the longest, ".reports", needs 9 with its terminator.
  char p[kPathMax + 16];
  snprintf(p, sizeof p, "%s%s", n.path, suffix);
  return open(p, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
}

// The log is opened at the first line, so a node with nothing to log creates no file. A failed
// open is tried again at the next line, and the request itself goes on either way.
void log_line(node& n, const char* text) {
  if (n.log_fd < 0) n.log_fd = open_sidecar(n, ".log");
  if (n.log_fd >= 0) (void)!write(n.log_fd, text, strlen(text));
}

// The next record of a FIFO stand-in: a record that comes in pieces is kept
// across calls, and each call waits at most kFifoWaitMs; a signal ends the
// wait at once.
bool fifo_record(node& n, void* buf, size_t size) {
  if (size > sizeof n.partial) return false;
  while (n.partial_len < size) {
    struct pollfd p = {n.fd, POLLIN, 0};
    if (poll(&p, 1, kFifoWaitMs) <= 0) return false;
    // Asks only for the missing bytes, so that the next record stays in the pipe: with 4 of 6
    // bytes held, this reads at most 2.
    ssize_t r = read(n.fd, n.partial + n.partial_len, size - n.partial_len);
    // Possible because ecs_dev_open makes a FIFO non-blocking; the loop polls again.
    if (r < 0 && errno == EAGAIN) continue;
    if (r <= 0) return false;
    n.partial_len += static_cast<size_t>(r);
  }
  memcpy(buf, n.partial, size);
  n.partial_len = 0;
  return true;
}

// Reads the next scripted record of a stand-in sensor.
bool next_record(node& n, void* buf, size_t size) {
  if (n.kind == kFifo) return fifo_record(n, buf, size);
  struct stat st;
  if (fstat(n.fd, &st) != 0 || st.st_size < static_cast<off_t>(size)) return false;
  // The size is taken anew on each call, so a file that grows or shrinks is followed. The division
  // drops an incomplete tail: 20 bytes of 6-byte records give 3 records, and index 3 wraps to 0.
  uint64_t records = static_cast<uint64_t>(st.st_size) / size;
  if (n.next_record >= records) n.next_record = 0;
  ssize_t r = pread(n.fd, buf, size, static_cast<off_t>(n.next_record * size));
  if (r != static_cast<ssize_t>(size)) return false;
  n.next_record++;
  return true;
}

// Callers return this directly, which keeps errno and the -1 together.
int fail(int err) {
  errno = err;
  return -1;
}

// Answers a control-register request on a stand-in control node.
int ctrl_register(int fd, unsigned long req, int reg, const char* name, int16_t* out) {
  node* n = find(fd);
  if (n == nullptr) return fail(EBADF);
  if (n->kind == kReal) return ioctl(fd, req, out) < 0 ? -1 : 0;
  int16_t v = 0;
  // Register 3 lies at bytes 6 and 7; a short read counts as a failure. A FIFO has no offsets to
  // read at, so a control node of that kind fails here too.
  bool ok =
      n->kind == kFile && pread(fd, &v, sizeof v, static_cast<off_t>(reg * sizeof v)) == sizeof v;
  int32_t answer = ok ? v : INT32_MIN;
  // Only a change is logged, since the same register may be asked for again and again: answers 1,
  // 1, 0 give two lines.
  if (!n->answered[reg] || n->last_answer[reg] != answer) {
    n->answered[reg] = true;
    n->last_answer[reg] = answer;
    char line[48];
    if (ok) {
      snprintf(line, sizeof line, "%s %d\n", name, v);
    } else {
      snprintf(line, sizeof line, "%s fail\n", name);
    }
    log_line(*n, line);
  }
  // The failure is already logged by now, and *out keeps its old value.
  if (!ok) return fail(EIO);
  *out = v;
  return 0;
}

int plain_request(int fd, unsigned long req, const char* logged) {
  node* n = find(fd);
  if (n == nullptr) return fail(EBADF);
  if (n->kind == kReal) return ioctl(fd, req, 0) < 0 ? -1 : 0;
  if (logged != nullptr) log_line(*n, logged);
  return 0;
}

}  // namespace

// The free slot is looked for before the open, so a full table leaves no descriptor behind. The
// node must already exist, as nothing here creates it.
int ecs_dev_open(const char* abs_path) {
  char path[kPathMax];
  if (ecs_root_path(abs_path, path, sizeof path) == nullptr) return fail(ENAMETOOLONG);
  node* slot = nullptr;
  for (node& n : g_dev.nodes)
    if (n.kind == kNone) {
      slot = &n;
      break;
    }
  if (slot == nullptr) return fail(EMFILE);
  // On Linux a FIFO opened for both reading and writing does not wait for another process to open
  // its other end.
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  *slot = node{};
  slot->fd = fd;
  // Whatever is neither a character device nor a FIFO is treated as a file of records.
  slot->kind = S_ISCHR(st.st_mode) ? kReal : S_ISFIFO(st.st_mode) ? kFifo : kFile;
  if (slot->kind == kFifo) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // node{} leaves 0 here, which is a valid descriptor number; without the -1, log_line would write
  // to it instead of opening the log.
  slot->log_fd = -1;
  slot->reports_fd = -1;
  snprintf(slot->path, sizeof slot->path, "%s", path);
  return fd;
}

int ecs_dev_close(int fd) {
  node* n = find(fd);
  if (n == nullptr) return fail(EBADF);
  if (n->log_fd >= 0) close(n->log_fd);
  if (n->reports_fd >= 0) close(n->reports_fd);
  // Freed before the close, so the slot can be used again even when close reports an error.
  n->kind = kNone;
  return close(fd);
}

int ecs_ctrl_get_period(int fd, int16_t* out) {
  return ctrl_register(fd, kCtrlReqPeriod, kCtrlRegPeriod, "period", out);
}
int ecs_ctrl_get_accel_enable(int fd, int16_t* out) {
  return ctrl_register(fd, kCtrlReqAccelEnable, kCtrlRegAccel, "accel-enable", out);
}
int ecs_ctrl_get_mag_enable(int fd, int16_t* out) {
  return ctrl_register(fd, kCtrlReqMagEnable, kCtrlRegMag, "mag-enable", out);
}
int ecs_ctrl_get_orient_enable(int fd, int16_t* out) {
  return ctrl_register(fd, kCtrlReqOrientEnable, kCtrlRegOrient, "orient-enable", out);
}

int ecs_ctrl_write_report(int fd, const int32_t words[kReportWords]) {
  node* n = find(fd);
  if (n == nullptr) return fail(EBADF);
  if (n->kind == kReal) {
    int32_t buf[kReportWords];
    // The ioctl works on a copy, so the caller's const words stay as they are.
    memcpy(buf, words, sizeof buf);
    return ioctl(fd, kCtrlReqWriteReport, buf) < 0 ? -1 : 0;
  }
  if (n->reports_fd < 0) n->reports_fd = open_sidecar(*n, ".reports");
  if (n->reports_fd < 0) return -1;
  ecs_report_record rec{};
  // The count belongs to g_dev and not to the slot, so it runs on when the node is closed and
  // reopened. A report whose write fails still uses up its number.
  rec.seq = ++g_dev.report_seq;
  rec.accel_samples = g_dev.accel_samples;
  rec.mag_samples = g_dev.mag_samples;
  memcpy(rec.words, words, sizeof rec.words);
  return write(n->reports_fd, &rec, sizeof rec) == sizeof rec ? 0 : -1;
}

int ecs_acc_set_mode(int fd, uint8_t mode) {
  node* n = find(fd);
  if (n == nullptr) return fail(EBADF);
  if (n->kind == kReal) return ioctl(fd, kAccReqSetMode, &mode) < 0 ? -1 : 0;
  char line[16];
  // The longest line, "mode 255" with its newline and terminator, takes 10 bytes.
  snprintf(line, sizeof line, "mode %u\n", mode);
  log_line(*n, line);
  return 0;
}

int ecs_acc_read_xyz(int fd, int16_t out[3]) {
  node* n = find(fd);
  if (n == nullptr) return fail(EBADF);
  if (n->kind == kReal) return ioctl(fd, kAccReqReadXyz, out) < 0 ? -1 : 0;
  // Read into a local first, so that `out` changes and the sample count grows only for a whole
  // record.
  int16_t rec[3];
  if (!next_record(*n, rec, sizeof rec)) return fail(EIO);
  memcpy(out, rec, sizeof rec);
  g_dev.accel_samples++;
  return 0;
}

int ecs_mag_measure(int fd) {
  return plain_request(fd, kMagReqMeasure, nullptr);
}
int ecs_mag_req_6d01(int fd) {
  return plain_request(fd, kMagReq6D01, "req 6d01\n");
}
int ecs_mag_req_6d04(int fd) {
  return plain_request(fd, kMagReq6D04, "req 6d04\n");
}

int ecs_mag_read_xyz(int fd, int32_t out[3]) {
  node* n = find(fd);
  if (n == nullptr) return fail(EBADF);
  if (n->kind == kReal) return ioctl(fd, kMagReqReadXyz, out) < 0 ? -1 : 0;
  // Exactly kMaxRecord bytes; fifo_record refuses any record larger than that.
  int32_t rec[3];
  if (!next_record(*n, rec, sizeof rec)) return fail(EIO);
  memcpy(out, rec, sizeof rec);
  g_dev.mag_samples++;
  return 0;
}
