// FM receiver core of the chip model: the registers the daemon reaches
// through vendor command 0xFC15, tuning and searching over a scripted band
// of stations, interrupts, and the RDS groups of the tuned station.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "fm_rds_gen.h"

struct FmStation {
  uint16_t freq = 0;  // 10 kHz
  uint8_t rssi = 0;   // magnitude of the dBm reading
  fmrds::Station rds;
  bool has_rds = false;
};

struct FmChip {
  uint8_t reg[256] = {};
  uint16_t freq = 23500;  // chip units
  uint16_t flags = 0;
  uint16_t mask = 0;
  uint16_t step_khz = 100;
  uint16_t bound_hi = 0, bound_lo = 0;
  uint16_t volume = 256;
  uint8_t preset_max = 0;
  uint8_t sch_method = 0;
  std::vector<uint8_t> preset;  // register 0xFF contents
  std::vector<FmStation> band;
  std::vector<uint8_t> rds;  // received tuples of the tuned station, one cycle
  size_t rds_pos = 0;
  bool irq = false;  // an interrupt is due
};

// Station file: one station a line, fields split by '|':
//   frequency (10 kHz) | RSSI magnitude | PI (hex) | PTY | PS | RT | AF list (10 kHz, commas)
// Lines starting with '#' are comments. Returns false on a malformed line.
bool fm_chip_load_band(FmChip& c, const std::string& path, std::string* p_err);

// Runs one register command; returns the Command Complete return parameters
// (status, register, read flag, data).
std::vector<uint8_t> fm_chip_command(FmChip& c, const uint8_t* prm, size_t len);

// RSSI magnitude at a frequency in chip units.
uint8_t fm_chip_rssi_at(const FmChip& c, uint16_t chip_freq);

// New RDS data has arrived: raises the water-line flag when RDS is on and
// the tuned channel carries it.
void fm_chip_rds_tick(FmChip& c);

// True once per raised interrupt: the caller sends the vendor event then.
bool fm_chip_take_irq(FmChip& c);
