#include "fm_tx_chip.h"

namespace {

const uint16_t kLow[3] = {8810, 7600, 8750};  // 10 kHz, by region
const uint16_t kSpacing[3] = {5, 10, 20};
const uint8_t kNoise = 110;

uint8_t region(const FmTxChip& c) {
  uint8_t r = (uint8_t)(c.reg[0xA3] >> 6) & 3;
  return r > 2 ? 0 : r;
}

uint16_t spacing(const FmTxChip& c) {
  uint8_t i = region(c) == 0 ? 2 : c.reg[0x6D];
  return kSpacing[i > 2 ? 2 : i];
}

void raise(FmTxChip& c, uint16_t f) {
  c.flags |= f;
  if (c.mask & f) c.irq = true;
}

// RSSI byte (negative dBm, two's complement) of a channel in 10 kHz units.
uint8_t rssi_byte(const FmChip& rx, unsigned f) {
  uint8_t m = f >= 6400 && f <= 10800 ? fm_chip_rssi_at(rx, (uint16_t)(10 * f - 64000)) : kNoise;
  return (uint8_t)((128 - m) | 0x80);
}

void commit(FmTxChip& c, uint8_t v) {
  if (v == 2) {
    c.rt.clear();
  } else if (v == 1 && !c.rds_buf.empty()) {
    std::string text(c.rds_buf.begin(), c.rds_buf.end());
    if (c.reg[0xA6] & 2)
      c.rt = text;
    else
      c.ps = text;
    c.rds_buf.clear();
  }
  c.pi = (uint16_t)(c.reg[0xA4] | (c.reg[0xA5] << 8));
  raise(c, 0x0100);
}

}  // namespace

uint16_t fm_tx_chip_freq(const FmTxChip& c) {
  uint16_t base = kLow[region(c) == 0 ? 2 : region(c)];
  return (uint16_t)(base + spacing(c) * c.chnl);
}

std::vector<uint8_t> fm_tx_chip_command(FmTxChip& c, const FmChip& rx, const uint8_t* prm,
                                        size_t len) {
  if (len < 3) return {0x12, len ? prm[0] : (uint8_t)0, 0};  // invalid parameters
  uint8_t r = prm[0];
  bool rd = prm[1] == 1;
  const uint8_t* d = prm + 2;
  size_t n = len - 2;
  std::vector<uint8_t> out = {0, r, (uint8_t)(rd ? 1 : 0)};
  auto u16 = [&]() { return (uint16_t)(d[0] | (n >= 2 ? d[1] << 8 : 0)); };
  auto put16 = [&](uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
  };
  if (rd) {
    uint8_t want = d[0];
    switch (r) {
      case 0x6B:
        put16(c.chnl);
        break;
      case 0x77:
      case 0xD0:
        out.push_back(c.scan.empty() ? rssi_byte(rx, c.scan_start) : c.scan[0]);
        break;
      case 0xBF:
        put16(c.flags);
        c.flags = 0;
        break;
      case 0xD7:
        put16(c.audio_status);
        break;
      case 0xFF:
        for (size_t i = 0; i < want; i++) out.push_back(i < c.scan.size() ? c.scan[i] : 0);
        break;
      default:
        for (size_t i = 0; i < want && i < 4; i++) out.push_back(c.reg[(uint8_t)(r + i)]);
    }
    return out;
  }
  if (r == 0x80) {
    c.rds_buf.assign(d, d + n);
    return out;
  }
  for (size_t i = 0; i < n && i < 2; i++) c.reg[(uint8_t)(r + i)] = d[i];
  switch (r) {
    case 0x6B:
      c.chnl = u16();
      raise(c, 0x0008);
      break;
    case 0x75:
      c.chirp_ctrl = d[0];
      break;
    case 0x77:
      c.scan_start = u16();
      break;
    case 0x79: {
      // Measures every channel from the start to this end.
      c.scan.clear();
      uint16_t end = u16(), step = spacing(c);
      for (unsigned f = c.scan_start; f <= end && c.scan.size() < 242; f += step)
        c.scan.push_back(rssi_byte(rx, f));
      raise(c, 0x0020);
      break;
    }
    case 0xB1:
      commit(c, d[0]);
      break;
    case 0xBB:
      c.mask = u16();
      break;
    case 0xD7:
      if (d[0] == 0x20) c.audio_armed = true;
      break;
  }
  return out;
}

void fm_tx_chip_tick(FmTxChip& c) {
  if (c.audio_armed && (c.mask & 0x0010)) {
    c.audio_armed = false;
    raise(c, 0x0010);
  }
}

bool fm_tx_chip_take_irq(FmTxChip& c) {
  bool due = c.irq;
  c.irq = false;
  return due;
}
