/*
 * Connects two vendor commands to one receiver model and one transmitter model, both kept for the
 * life of the process. A command's reply goes out first and any pending interrupt follows it;
 * between commands, the tick moves both models forward and may emit the same interrupt. Output is
 * appended to the caller's buffer, after what is already there.
 */
#include "fm_bridge.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "fm_chip.h"
#include "fm_tx_chip.h"
#include "h4_frame.h"

namespace {

const int kRdsPeriodMs = 250;

FmChip& chip() {
  static FmChip c;
  // Runs once, on first use: a band that fails to load is reported but not retried, and stations
  // read before a bad line stay.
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

FmTxChip& tx() {
  static FmTxChip c;
  return c;
}

void send_irq(std::vector<uint8_t>* to_host) {
  // The receiver and the transmitter core share one interrupt line.
  bool rx_due = fm_chip_take_irq(chip()), tx_due = fm_tx_chip_take_irq(tx());
  // Both requests have been taken by now, so two pending at once yield a single event and neither
  // stays behind to fire again.
  if (!rx_due && !tx_due) return;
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
  if (opcode != 0xFC15 && opcode != 0xFC82) return false;
  std::vector<uint8_t> ret = opcode == 0xFC15 ? fm_chip_command(chip(), prm, len)
                                              : fm_tx_chip_command(tx(), chip(), prm, len);
  if (opcode == 0xFC82 && len >= 3 && prm[1] == 0) {
    if (prm[0] == 0x6B) fprintf(stderr, "ctrl-bridge: FM TX tuned to %u\n", fm_tx_chip_freq(tx()));
    if (prm[0] == 0x75) fprintf(stderr, "ctrl-bridge: FM TX chirp 0x%02x\n", prm[2]);
  }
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
  // Early calls do nothing, so the caller may poll faster than the period without speeding up RDS.
  if (t - last < kRdsPeriodMs) return;
  last = t;
  fm_chip_rds_tick(chip());
  fm_tx_chip_tick(tx());
  send_irq(to_host);
}
