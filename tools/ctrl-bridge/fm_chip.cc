/*
 * Models an FM receiver as a register file with side effects. Writes set up frequency, threshold,
 * limits and mask; a write to 0x09 then starts a tune, search or AF jump that finishes within the
 * call and leaves its result in the flags. Signal strength and RDS data come from the loaded
 * station list. Flags collect until register 0x12 is read, while the interrupt request is kept
 * apart and taken by the caller. Frequencies inside the model are kHz above 64 MHz; strengths are
 * magnitudes, where a smaller number is stronger.
 */
#include "fm_chip.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace {

const uint16_t kLow = 23500, kHigh = 44000;  // the chip's own band: 87.5-108 MHz
const uint8_t kNoise = 110;

// Station files count in 10 kHz units, the chip in kHz above 64 MHz: 9890 gives 98900 - 64000 =
// 34900. Values under 6400 would wrap, which the loader's range check rules out.
uint16_t to_chip(uint16_t f10k) {
  return (uint16_t)(10u * f10k - 64000u);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

const FmStation* station_at(const FmChip& c, uint16_t chip_freq) {
  for (const FmStation& s : c.band)
    if (to_chip(s.freq) == chip_freq) return &s;
  return nullptr;
}

// The flag is recorded even when masked; the mask only decides whether an interrupt follows.
// Unmasking later raises nothing for flags already set.
void raise(FmChip& c, uint16_t f) {
  c.flags |= f;
  if (c.mask & f) c.irq = true;
}

// Restarts the RDS cycle for the current frequency. Old blocks must go first, since an empty
// buffer is what marks a frequency without RDS.
void tuned(FmChip& c) {
  c.rds.clear();
  c.rds_pos = 0;
  const FmStation* s = station_at(c, c.freq);
  if (s && s->has_rds) {
    auto groups = fmrds::station_groups(s->rds);
    c.rds = fmrds::receive_blocks(fmrds::to_blocks(groups), groups);
  }
}

// A zero bound or step selects the default. The scan tests the current frequency first, and wants
// an exact station match as well as strength, because a strong station also lifts the readings
// next to it.
void search(FmChip& c) {
  bool up = c.reg[0x07] & 0x80;
  uint8_t thresh = c.reg[0x07] & 0x7F;
  uint16_t lo = c.bound_lo ? c.bound_lo : kLow, hi = c.bound_hi ? c.bound_hi : kHigh;
  uint16_t step = c.step_khz ? c.step_khz : 100;
  int f = c.freq;
  if (c.sch_method == 3) {
    // Multi-channel collection across the whole band.
    c.preset.clear();
    // Each hit takes five bytes, so size / 5 is the number found. A start outside the bounds moves
    // to the lower one.
    for (int x = f < lo || f > hi ? lo : f; x <= hi && c.preset.size() / 5 < c.preset_max;
         x += step) {
      uint8_t m = fm_chip_rssi_at(c, (uint16_t)x);
      if (m <= thresh && station_at(c, (uint16_t)x)) {
        c.preset.push_back((uint8_t)x);
        c.preset.push_back((uint8_t)(x >> 8));
        // Strength as a signed byte: 60 becomes 128 - 60 = 68, then 0xC4, which is -60.
        c.preset.push_back((uint8_t)((128 - m) | 0x80));
        c.preset.push_back(0);
        c.preset.push_back(20);
      }
    }
    // Five zero bytes close the list, so it is not empty even without hits.
    c.preset.resize(c.preset.size() + 5, 0);
    c.freq = hi;
    raise(c, 0x0002);
    return;
  }
  for (; f >= lo && f <= hi; f += up ? step : -step) {
    if (station_at(c, (uint16_t)f) && fm_chip_rssi_at(c, (uint16_t)f) <= thresh) {
      c.freq = (uint16_t)f;
      tuned(c);
      raise(c, 0x0001);
      return;
    }
  }
  // No hit, or a start out of bounds: the chip ends at the limit it was heading for.
  c.freq = up ? hi : lo;
  tuned(c);
  raise(c, 0x0002);
}

// AF jump: the target must carry the expected PI (register 0x1A under
// mask 0x1C) and be strong enough (register 0x07), else the chip stays and
// reports the failure code 1 (weak) or 2 (other PI) in register 0x90.
void af_jump(FmChip& c) {
  uint16_t target = (uint16_t)(c.reg[0x0C] | (c.reg[0x0D] << 8));
  uint16_t pi = (uint16_t)(c.reg[0x1A] | (c.reg[0x1B] << 8));
  // Only bits set in the mask are compared: under 0xFFF0, PI 0x1234 matches 0x1235, and a zero
  // mask accepts any PI.
  uint16_t mask = (uint16_t)(c.reg[0x1C] | (c.reg[0x1D] << 8));
  const FmStation* s = station_at(c, target);
  uint8_t thresh = c.reg[0x07] & 0x7F;
  if (!s || fm_chip_rssi_at(c, target) > thresh) {
    // The code sits in the high nibble, so 1 reads back as 0x10.
    c.reg[0x90] = 0x10;
  } else if (!s->has_rds || ((s->rds.pi ^ pi) & mask)) {
    c.reg[0x90] = 0x20;
  } else {
    c.reg[0x90] = 0;
    c.freq = target;
    tuned(c);
    raise(c, 0x0001);
    return;
  }
  raise(c, 0x0002);
}

}  // namespace

// Appends stations from lines of frequency|strength, optionally followed by PI in hex, PTY, PS, RT
// and a comma list of AFs. RDS counts as present from five fields on. On a bad line, stations
// already read stay in the band.
bool fm_chip_load_band(FmChip& c, const std::string& path, std::string* p_err) {
  std::ifstream in(path);
  if (!in) {
    if (p_err) *p_err = "cannot open " + path;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    n++;
    if (line.empty() || line[0] == '#') continue;
    auto f = split(line, '|');
    char* end = nullptr;
    FmStation s;
    unsigned long freq = f.size() >= 2 ? strtoul(f[0].c_str(), &end, 10) : 0;
    // The size test must come first, because end stays null with fewer than two fields. An empty
    // frequency parses as 0 and fails the range.
    if (f.size() < 2 || *end || freq < 6400 || freq > 10800) {
      if (p_err) *p_err = path + ":" + std::to_string(n) + ": bad station line";
      return false;
    }
    s.freq = (uint16_t)freq;
    s.rssi = (uint8_t)strtoul(f[1].c_str(), nullptr, 10);
    if (f.size() >= 5) {
      s.has_rds = true;
      s.rds.pi = (uint16_t)strtoul(f[2].c_str(), nullptr, 16);
      s.rds.pty = (uint8_t)strtoul(f[3].c_str(), nullptr, 10);
      s.rds.ps = f[4];
      if (f.size() >= 6) s.rds.rt = f[5];
      if (f.size() >= 7)
        for (const std::string& a : split(f[6], ','))
          if (!a.empty()) s.rds.af.push_back((uint16_t)strtoul(a.c_str(), nullptr, 10));
      s.rds.ct = true;
      s.rds.mjd = 61036;
      s.rds.hour = 7;
      s.rds.minute = 45;
    }
    c.band.push_back(s);
  }
  return true;
}

uint8_t fm_chip_rssi_at(const FmChip& c, uint16_t chip_freq) {
  uint8_t best = kNoise;
  for (const FmStation& s : c.band) {
    int d = abs((int)to_chip(s.freq) - (int)chip_freq);
    // A station at 60 reads 80 up to 100 kHz away and noise beyond that; the smallest value over
    // the band wins.
    uint8_t m = d == 0 ? s.rssi : d <= 100 ? (uint8_t)(s.rssi + 20) : kNoise;
    if (m < best) best = m;
  }
  return best;
}

void fm_chip_rds_tick(FmChip& c) {
  if (c.reg[0x00] == 3 && !c.rds.empty()) raise(c, 0x0200);
}

bool fm_chip_take_irq(FmChip& c) {
  bool due = c.irq;
  c.irq = false;
  return due;
}

std::vector<uint8_t> fm_chip_command(FmChip& c, const uint8_t* prm, size_t len) {
  // Register, direction and one data byte are the minimum, so d[0] can be read below without
  // further checks.
  if (len < 3) return {0x12, len ? prm[0] : (uint8_t)0, 0};  // invalid parameters
  uint8_t r = prm[0];
  bool rd = prm[1] == 1;
  const uint8_t* d = prm + 2;
  size_t n = len - 2;
  std::vector<uint8_t> out = {0, r, (uint8_t)(rd ? 1 : 0)};
  auto u16 = [&](size_t i) { return (uint16_t)(d[i] | (d[i + 1] << 8)); };
  auto put16 = [&](uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
  };
  if (rd) {
    uint8_t want = d[0];
    switch (r) {
      case 0x0A:
        put16(c.freq);
        break;
      case 0x0F:
        out.push_back((uint8_t)((128 - fm_chip_rssi_at(c, c.freq)) | 0x80));
        break;
      case 0x12:
        put16(c.flags);
        // Reading clears the flags, so one event is not reported twice.
        c.flags = 0;
        break;
      case 0x80: {
        // Whole tuples of the station's cycle, then the end marker.
        for (size_t i = 0; i + 3 <= want && !c.rds.empty(); i += 3) {
          if (c.reg[0x00] != 3) break;
          for (int k = 0; k < 3; k++) out.push_back(c.rds[(c.rds_pos + k) % c.rds.size()]);
          // The position survives between reads, so the next one continues the cycle and wraps at
          // its end.
          c.rds_pos = (c.rds_pos + 3) % c.rds.size();
          // Less the three header bytes, this stops a read at 24 tuples.
          if (out.size() - 3 >= 72) break;  // the buffer's water line worth
        }
        out.insert(out.end(), {0x7C, 0xFF, 0xFF});
        break;
      }
      case 0xDF: {  // SNR falls with the signal
        uint8_t m = fm_chip_rssi_at(c, c.freq);
        out.push_back(m < 90 ? (uint8_t)(90 - m) : 0);
        break;
      }
      case 0xF8:
        put16(c.volume);
        break;
      case 0xFC:
        out.push_back(c.sch_method);
        break;
      case 0xFF:
        for (size_t i = 0; i < want; i++) out.push_back(i < c.preset.size() ? c.preset[i] : 0);
        break;
      default:
        for (size_t i = 0; i < want && i < 4; i++) out.push_back(c.reg[(uint8_t)(r + i)]);
    }
    return out;
  }
  if (n >= 1) c.reg[r] = d[0];
  // A two-byte write also fills the next register, which is how af_jump gets its 16-bit values.
  if (n >= 2 && r != 0xF9 && r != 0xFB) c.reg[(uint8_t)(r + 1)] = d[1];
  switch (r) {
    case 0x09:
      if (d[0] == 1) {
        tuned(c);
        raise(c, 0x0001);
      } else if (d[0] == 2) {
        search(c);
      } else if (d[0] == 3) {
        af_jump(c);
      }
      break;
    case 0x0A:
      // Only stores the frequency; the RDS data changes once a write to 0x09 or 0x00 calls tuned.
      if (n >= 2) c.freq = u16(0);
      break;
    case 0x10:
      if (n >= 2) c.mask = u16(0);
      break;
    case 0x04:
      if (d[0] == 3) raise(c, 0x0010);  // audio paused for the jump
      break;
    case 0x00:
      if (d[0] == 3) tuned(c);
      break;
    case 0xF8:
      if (n >= 2) c.volume = u16(0);
      break;
    case 0xFB:
      if (n >= 4) {
        // The upper limit comes first in the payload.
        c.bound_hi = u16(0);
        c.bound_lo = u16(2);
      }
      break;
    case 0xFC:
      c.sch_method = d[0];
      break;
    case 0xFD:
      if (n >= 2) c.step_khz = u16(0);
      break;
    case 0xFE:
      c.preset_max = d[0];
      break;
  }
  return out;
}
