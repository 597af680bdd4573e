// HCI capture file in the btsnoop format (version 1, datalink 1002: H4).
// Each record is assembled in one buffer and written in one call, so a
// failed write never leaves a half record in front of the next one.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "gki_api.h"
#include "plat_log.h"
#include "plat_root.h"
#include "trace_api.h"

#define SNOOP_TAG "BTSNOOP-DISP"
#define BTSNOOP_EPOCH_DELTA 0x00DCDDB30F2F8000ULL
#define REC_HDR_LEN 24
#define MAX_HCI_PKT (4 + 65535)

namespace {
int hci_btsnoop_fd = -1;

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
  GKI_disable();
  if (hci_btsnoop_fd < 0) {
    GKI_enable();
    return;
  }
  UINT32 len = pkt_len(type, p);
  UINT32 l = len + 1;
  struct timeval tv {};
  snoop_clock(&tv);
  UINT64 ts = (UINT64)tv.tv_sec * 1000000ULL + (UINT64)tv.tv_usec + BTSNOOP_EPOCH_DELTA;
  put_be32(rec, l);
  put_be32(rec + 4, l);
  put_be32(rec + 8, flags);
  put_be32(rec + 12, 0);
  put_be32(rec + 16, (UINT32)(ts >> 32));
  put_be32(rec + 20, (UINT32)ts);
  rec[24] = type;
  memcpy(rec + 25, p, len);
  hci_mask_key_material(type, rec + 25, len);
  ssize_t w = write(hci_btsnoop_fd, rec, REC_HDR_LEN + l);
  (void)w;  // a failed write is not retried
  GKI_enable();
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
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror("open");
    __android_log_print(ANDROID_LOG_ERROR, SNOOP_TAG,
                        "DispBtSnoopOpen: Unable to open snoop log file\n");
    return 0;
  }
  fchmod(fd, 0600);  // an existing file keeps no wider mode
  static const UINT8 hdr[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA};
  ssize_t w = write(fd, hdr, sizeof hdr);
  (void)w;
  GKI_disable();
  int old = hci_btsnoop_fd;
  hci_btsnoop_fd = fd;
  GKI_enable();
  if (old >= 0) close(old);
  return 1;
}

int DispBtSnoopClose(void) {
  GKI_disable();
  int fd = hci_btsnoop_fd;
  hci_btsnoop_fd = -1;
  GKI_enable();
  if (fd < 0) return 0;
  __android_log_print(ANDROID_LOG_DEBUG, SNOOP_TAG, "DispBtSnoopClose: Closing snoop log file\n");
  close(fd);
  return 1;
}

int DispBtSnoopIsOpen(void) {
  __android_log_print(ANDROID_LOG_DEBUG, SNOOP_TAG, "DispBtSnoopIsOpen: snoop fd = %d\n",
                      hci_btsnoop_fd);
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
