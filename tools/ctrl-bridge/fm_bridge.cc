#include "fm_bridge.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "fm_chip.h"
#include "h4_frame.h"

namespace {

const int kRdsPeriodMs = 250;

FmChip& chip() {
  static FmChip c;
  static bool loaded = [] {
    const char* path = getenv("CTRL_BRIDGE_FM_BAND");
    if (!path || !*path) return true;
    std::string err;
    if (!fm_chip_load_band(c, path, &err))
      fprintf(stderr, "ctrl-bridge: FM band: %s\n", err.c_str());
    else
      fprintf(stderr, "ctrl-bridge: FM band of %zu stations from %s\n", c.band.size(), path);
    return true;
  }();
  (void)loaded;
  return c;
}

void send_irq(std::vector<uint8_t>* to_host) {
  if (!fm_chip_take_irq(chip())) return;
  // Vendor-specific event, sub-code 8: an FM interrupt.
  to_host->insert(to_host->end(), {0x04, 0xFF, 0x01, 0x08});
}

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

bool fm_bridge_answer(uint16_t opcode, const uint8_t* prm, size_t len,
                      std::vector<uint8_t>* to_host) {
  if (opcode != 0xFC15) return false;
  std::vector<uint8_t> ret = fm_chip_command(chip(), prm, len);
  auto ev = h4peer::CommandComplete(opcode, ret, 1);
  to_host->insert(to_host->end(), ev.begin(), ev.end());
  send_irq(to_host);
  return true;
}

int fm_bridge_timeout_ms(void) {
  return kRdsPeriodMs;
}

void fm_bridge_tick(std::vector<uint8_t>* to_host) {
  static long last;
  long t = now_ms();
  if (t - last < kRdsPeriodMs) return;
  last = t;
  fm_chip_rds_tick(chip());
  send_irq(to_host);
}
