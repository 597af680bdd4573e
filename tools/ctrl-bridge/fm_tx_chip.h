// FM transmitter core of the chip model: the registers the daemon reaches
// through vendor command 0xFC82, tuning on the channel raster, RSSI scans
// of the channels between two frequencies (measured against the receiver's
// band of stations), the RDS encoder's committed texts, the test chirp and
// audio detection, and the interrupt flags.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "fm_chip.h"

struct FmTxChip {
  uint8_t reg[256] = {};
  uint16_t flags = 0, mask = 0;
  uint16_t chnl = 0;
  uint16_t scan_start = 0;       // 10 kHz
  std::vector<uint8_t> scan;     // register 0xFF: one RSSI byte a channel
  std::vector<uint8_t> rds_buf;  // register 0xA6 kind and 0x80 data, not committed
  std::string ps, rt;            // what the encoder sends
  uint16_t pi = 0;
  bool audio_armed = false;  // 0xD7 = 0x20 started audio detection
  uint8_t audio_status = 1;  // what detection finds: audio present
  uint16_t chirp_ctrl = 0;
  bool irq = false;
};

// Runs one register command; returns the Command Complete return parameters
// (status, register, read flag, data).
std::vector<uint8_t> fm_tx_chip_command(FmTxChip& c, const FmChip& rx, const uint8_t* prm,
                                        size_t len);
// Time passes: started audio detection finds its audio.
void fm_tx_chip_tick(FmTxChip& c);
// True once per raised interrupt: the caller sends the vendor event then.
bool fm_tx_chip_take_irq(FmTxChip& c);
// Transmit frequency (10 kHz) of the channel setting under the current
// region and spacing.
uint16_t fm_tx_chip_freq(const FmTxChip& c);
