// HCI capture file in the btsnoop format (version 1, datalink 1002: H4).
// Records are gathered in a batch and written in one call when the batch
// fills, on a short timer, when the file is closed and at process exit, so
// the packet path costs no system call per record. A batch holds whole
// records only, so a failed write never leaves a half record in front of
// the next one.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "plat_log.h"
#include "plat_root.h"
#include "trace_api.h"

#define SNOOP_TAG "BTSNOOP-DISP"
#define BTSNOOP_EPOCH_DELTA 0x00DCDDB30F2F8000ULL
#define REC_HDR_LEN 24
#define MAX_HCI_PKT (4 + 65535)
#define BATCH_LEN 65536
#define FLUSH_MS 20

namespace {
// Read without the lock on the packet path to skip the lock when closed.
std::atomic<int> hci_btsnoop_fd{-1};

// The capture's own lock keeps records whole and in order; it is taken
// after the OS layer's global lock when a gate runs under it, never before.
pthread_mutex_t snoop_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t snoop_cv;
UINT8 batch[BATCH_LEN];
size_t batch_len;
bool flusher_running;

void write_all(int fd, const UINT8* p, size_t n) {
  ssize_t w = write(fd, p, n);
  (void)w;  // a failed write is not retried
}

void flush_locked(void) {
  if (batch_len && hci_btsnoop_fd >= 0) write_all(hci_btsnoop_fd, batch, batch_len);
  batch_len = 0;
}

// Writes what has gathered FLUSH_MS after the first record of a batch.
void* flusher(void*) {
  pthread_mutex_lock(&snoop_mu);
  for (;;) {
    while (batch_len == 0) pthread_cond_wait(&snoop_cv, &snoop_mu);
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += FLUSH_MS * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec++;
      until.tv_nsec -= 1000000000L;
    }
    while (batch_len && pthread_cond_timedwait(&snoop_cv, &snoop_mu, &until) != ETIMEDOUT) {
    }
    flush_locked();
  }
  return nullptr;
}

void flush_at_exit(void) {
  pthread_mutex_lock(&snoop_mu);
  flush_locked();
  pthread_mutex_unlock(&snoop_mu);
}

// Under snoop_mu.
void start_flusher_locked(void) {
  if (flusher_running) return;
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&snoop_cv, &ca);
  pthread_condattr_destroy(&ca);
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  flusher_running = pthread_create(&t, &a, flusher, nullptr) == 0;
  pthread_attr_destroy(&a);
  if (flusher_running) atexit(flush_at_exit);
}

int system_clock(struct timeval* tv) {
  return gettimeofday(tv, nullptr);
}
tBTSNOOP_CLOCK snoop_clock = system_clock;

void put_be32(UINT8* p, UINT32 v) {
  p[0] = (UINT8)(v >> 24);
  p[1] = (UINT8)(v >> 16);
  p[2] = (UINT8)(v >> 8);
  p[3] = (UINT8)v;
}

UINT32 pkt_len(UINT8 type, const UINT8* p) {
  switch (type) {
    case 1:
      return 3u + p[2];
    case 2:
      return 4u + (p[2] | p[3] << 8);
    case 3:
      return 3u + p[2];
    default:
      return 2u + p[1];
  }
}

void write_record(UINT8 type, UINT32 flags, const UINT8* p) {
  if (hci_btsnoop_fd < 0) return;
  // One record buffer per thread: the gates run on several threads.
  thread_local UINT8 rec[REC_HDR_LEN + 1 + MAX_HCI_PKT];
  UINT32 len = pkt_len(type, p);
  UINT32 l = len + 1;
  rec[24] = type;
  memcpy(rec + 25, p, len);
  hci_mask_key_material(type, rec + 25, len);
  put_be32(rec, l);
  put_be32(rec + 4, l);
  put_be32(rec + 8, flags);
  put_be32(rec + 12, 0);
  size_t n = REC_HDR_LEN + l;
  pthread_mutex_lock(&snoop_mu);
  if (hci_btsnoop_fd < 0) {
    pthread_mutex_unlock(&snoop_mu);
    return;
  }
  // The clock is read under the lock so time stamps rise in file order.
  struct timeval tv {};
  snoop_clock(&tv);
  UINT64 ts = (UINT64)tv.tv_sec * 1000000ULL + (UINT64)tv.tv_usec + BTSNOOP_EPOCH_DELTA;
  put_be32(rec + 16, (UINT32)(ts >> 32));
  put_be32(rec + 20, (UINT32)ts);
  if (batch_len + n > BATCH_LEN) flush_locked();
  if (n > BATCH_LEN || !flusher_running) {
    write_all(hci_btsnoop_fd, rec, n);
  } else {
    if (batch_len == 0) pthread_cond_signal(&snoop_cv);
    memcpy(batch + batch_len, rec, n);
    batch_len += n;
  }
  pthread_mutex_unlock(&snoop_mu);
}
}  // namespace

void DispBtSnoopSetClock(tBTSNOOP_CLOCK clock) {
  snoop_clock = clock ? clock : system_clock;
}

int DispBtSnoopOpen(void) {
  char name[64];
  struct timeval tv {};
  struct tm tm {};
  time_t t;
  if (snoop_clock(&tv) == 0 && (t = tv.tv_sec, localtime_r(&t, &tm) != nullptr))
    snprintf(name, sizeof name, "/mnt/sdcard/%04d-%02d-%02d-%02d-%02d-%02d.cfa", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  else
    snprintf(name, sizeof name, "/mnt/sdcard/no_time.cfa");
  __android_log_print(ANDROID_LOG_ERROR, SNOOP_TAG, "DispBtSnoopOpen: snoop log file = %s\n", name);
  std::string path = plat_path(name);
  // The earlier file gets its records before a file of the same name is
  // truncated.
  pthread_mutex_lock(&snoop_mu);
  flush_locked();
  pthread_mutex_unlock(&snoop_mu);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror("open");
    __android_log_print(ANDROID_LOG_ERROR, SNOOP_TAG,
                        "DispBtSnoopOpen: Unable to open snoop log file\n");
    return 0;
  }
  fchmod(fd, 0600);  // an existing file keeps no wider mode
  static const UINT8 hdr[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA};
  write_all(fd, hdr, sizeof hdr);
  pthread_mutex_lock(&snoop_mu);
  flush_locked();
  int old = hci_btsnoop_fd;
  hci_btsnoop_fd = fd;
  start_flusher_locked();
  pthread_mutex_unlock(&snoop_mu);
  if (old >= 0) close(old);
  return 1;
}

int DispBtSnoopClose(void) {
  pthread_mutex_lock(&snoop_mu);
  flush_locked();
  int fd = hci_btsnoop_fd;
  hci_btsnoop_fd = -1;
  pthread_mutex_unlock(&snoop_mu);
  if (fd < 0) return 0;
  __android_log_print(ANDROID_LOG_DEBUG, SNOOP_TAG, "DispBtSnoopClose: Closing snoop log file\n");
  close(fd);
  return 1;
}

int DispBtSnoopIsOpen(void) {
  __android_log_print(ANDROID_LOG_DEBUG, SNOOP_TAG, "DispBtSnoopIsOpen: snoop fd = %d\n",
                      hci_btsnoop_fd.load());
  return hci_btsnoop_fd >= 0 ? 1 : 0;
}

void DispBtSnoopCmd(const UINT8* p) {
  write_record(1, 2, p);
}
void DispBtSnoopEvt(const UINT8* p) {
  write_record(4, 3, p);
}
void DispBtSnoopAclData(const UINT8* p, BOOLEAN rcvd) {
  write_record(2, rcvd ? 1 : 0, p);
}
void DispBtSnoopScoData(const UINT8* p, BOOLEAN rcvd) {
  write_record(3, rcvd ? 1 : 0, p);
}
