// btport-driver NODE [TYPE:BITS]...
// Puts the driver's terminal at NODE, waits for the daemon to open it,
// posts each event (5 modem control, 6 status request) and prints the
// answers, then echoes what the device's user reads back to it and prints
// the modem lines the daemon sets until it clears DSR and CTS (its close).
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "btport_driver.h"

namespace {
int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: btport-driver NODE [TYPE:BITS]...\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  BtportDriver drv;
  if (!drv.Create(argv[1])) {
    perror("btport-driver: create");
    return 1;
  }
  printf("ready\n");
  if (!drv.Accept(180000)) {
    fprintf(stderr, "btport-driver: never opened\n");
    return 1;
  }
  printf("opened\n");
  BtportRecord r;
  // The daemon asks for the notice just after its open; an event before
  // that would raise none.
  for (int64_t end = now_ms() + 1000; now_ms() < end;)
    if (drv.Next(&r, 50) && r.request == 0x1003 && r.bytes.size() == 2)
      printf("lines %02x %02x\n", r.bytes[0], r.bytes[1]);
  for (int i = 2; i < argc; i++) {
    unsigned type = 0, bits = 0;
    if (sscanf(argv[i], "%u:%i", &type, &bits) != 2 || !drv.Post(type, (uint16_t)bits)) {
      fprintf(stderr, "btport-driver: bad event %s\n", argv[i]);
      return 2;
    }
    // Lines the peer sets meanwhile come first.
    for (;;) {
      if (!drv.Next(&r, 10000)) {
        fprintf(stderr, "btport-driver: no answer to %s\n", argv[i]);
        return 1;
      }
      if (r.request == 0x1002 && r.bytes.size() == 8) break;
      if (r.request == 0x1003 && r.bytes.size() == 2)
        printf("lines %02x %02x\n", r.bytes[0], r.bytes[1]);
    }
    printf("answer %u %u\n", r.bytes[0] | r.bytes[1] << 8, r.bytes[4] | r.bytes[5] << 8);
  }
  for (int64_t end = now_ms() + 120000; now_ms() < end;) {
    if (drv.Next(&r, 20)) {
      if (r.request != 0x1003 || r.bytes.size() != 2) continue;
      printf("lines %02x %02x\n", r.bytes[0], r.bytes[1]);
      if (r.bytes[0] == 3 && r.bytes[1] == 0) return 0;
    }
    pollfd p = {drv.master(), POLLIN, 0};
    uint8_t buf[512];
    ssize_t n;
    if (poll(&p, 1, 20) == 1 && (n = read(drv.master(), buf, sizeof buf)) > 0) {
      printf("data %.*s\n", (int)n, (const char*)buf);
      if (write(drv.master(), buf, (size_t)n) != n) return 1;
    }
  }
  fprintf(stderr, "btport-driver: the daemon never closed the device\n");
  return 1;
}
