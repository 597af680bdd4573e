#include "kst_client_fm.h"

#include <stdio.h>

namespace kstc {

uint32_t fm_word(const Bytes& p, size_t i) {
  if (p.size() < 4 * i + 4) return 0;
  return p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 | (uint32_t)p[4 * i + 3] << 24;
}

bool fm_wait(Connection& c, uint16_t id, Bytes* params, int timeout_ms) {
  int64_t end = now_ms() + timeout_ms;
  Frame f;
  for (int64_t left; (left = end - now_ms()) > 0;) {
    if (c.read_frame(&f, (int)left) != 1) return false;
    if (f.msg_id == id) {
      if (params) *params = f.params;
      return true;
    }
  }
  return false;
}

int fm_enable(Connection& c, uint8_t options, int timeout_ms) {
  Bytes p;
  if (!c.send_frame(kFmEnable, kSubsysFm, {options}) || !fm_wait(c, kFmEnable, &p, timeout_ms))
    return -1;
  return (int)fm_word(p, 0);
}

int fm_disable(Connection& c, int timeout_ms) {
  Bytes p;
  if (!c.send_frame(kFmDisable, kSubsysFm, {}) || !fm_wait(c, kFmDisable, &p, timeout_ms))
    return -1;
  return (int)fm_word(p, 0);
}

int fm_tune(Connection& c, uint16_t freq, FmStation* out, int timeout_ms) {
  Bytes p;
  if (!c.send_frame(kFmTune, kSubsysFm, {(uint8_t)freq, (uint8_t)(freq >> 8)}) ||
      !fm_wait(c, kFmTune, &p, timeout_ms))
    return -1;
  if (out) {
    out->rssi = (uint8_t)fm_word(p, 1);
    out->freq = (uint16_t)fm_word(p, 2);
  }
  return (int)fm_word(p, 0);
}

int fm_scan(Connection& c, std::vector<FmStation>* out, int timeout_ms) {
  Bytes req(16, 0);
  req[0] = 0x82;  // up, every station of the band
  if (!c.send_frame(kFmSearch, kSubsysFm, req)) return -1;
  int64_t end = now_ms() + timeout_ms;
  Frame f;
  for (int64_t left; (left = end - now_ms()) > 0;) {
    if (c.read_frame(&f, (int)left) != 1) return -1;
    if (f.msg_id == kFmSearch) {
      FmStation s;
      s.rssi = (uint8_t)fm_word(f.params, 0);
      s.freq = (uint16_t)fm_word(f.params, 1);
      out->push_back(s);
    } else if (f.msg_id == kFmSearchCmpl) {
      return (int)fm_word(f.params, 0);
    }
  }
  return -1;
}

bool fm_station_ps(Connection& c, FmStation* s, int timeout_ms) {
  if (fm_tune(c, s->freq, nullptr, timeout_ms) != 0) return false;
  if (!c.send_frame(kFmSetRdsMode, kSubsysFm, {1, 0})) return false;
  int64_t end = now_ms() + timeout_ms;
  Bytes p;
  for (int64_t left; (left = end - now_ms()) > 0;) {
    if (!fm_wait(c, kFmRdsUpdate, &p, (int)left)) return false;
    if (fm_word(p, 1) == kFmRdsPs && p.size() >= 12 + 8) {
      s->ps.assign(p.begin() + 12, p.begin() + 20);
      return true;
    }
  }
  return false;
}

int fm_scan_print(Connection& c) {
  int st = fm_enable(c, 0x11, 10000);
  printf("fm enable: %d\n", st);
  if (st != 0) return 2;
  std::vector<FmStation> found;
  st = fm_scan(c, &found, 30000);
  printf("fm scan: %d, %zu stations\n", st, found.size());
  for (FmStation& s : found) {
    bool ps = fm_station_ps(c, &s, 5000);
    printf("  %3u.%02u MHz  RSSI -%u dBm  PS \"%s\"\n", s.freq / 100, s.freq % 100, s.rssi,
           ps ? s.ps.c_str() : "");
  }
  fflush(stdout);
  fm_disable(c, 10000);
  return st == 0 ? 0 : 2;
}

int fmtx_request(Connection& c, uint16_t id, const Bytes& params, Bytes* answer, int timeout_ms) {
  Bytes p;
  uint16_t answer_id = id == kFmtxChirp ? kFmtxChirpEvt : (uint16_t)(id + kFmtxEvtOffset);
  if (!c.send_frame(id, kSubsysFmtx, params) || !fm_wait(c, answer_id, &p, timeout_ms) || p.empty())
    return -1;
  if (answer) *answer = p;
  return p[0];
}

int fmtx_on(Connection& c, uint16_t freq, uint16_t* tuned, int timeout_ms) {
  int st = fmtx_request(c, kFmtxEnable, {}, nullptr, timeout_ms);
  if (st == 0) st = fmtx_request(c, kFmtxPower, {1}, nullptr, timeout_ms);
  Bytes p;
  if (st == 0)
    st = fmtx_request(c, kFmtxFreq, {(uint8_t)freq, (uint8_t)(freq >> 8), 0, 0}, &p, timeout_ms);
  if (st == 0 && tuned && p.size() >= 3) *tuned = (uint16_t)(p[1] | p[2] << 8);
  return st;
}

int fmtx_best_channels(Connection& c, uint8_t n, bool optimise, std::vector<FmtxChannel>* out,
                       int timeout_ms) {
  Bytes p;
  int st = fmtx_request(c, kFmtxBestChans, {n, (uint8_t)optimise}, &p, timeout_ms);
  if (st != 0 || p.size() < 322) return st;
  unsigned num = p[1] | p[2] << 8;
  for (unsigned i = 0; i < num && i < 40; i++) {
    FmtxChannel ch;
    ch.freq = (uint16_t)(p[3 + 4 * i] | p[4 + 4 * i] << 8);
    ch.rssi = p[163 + 4 * i];
    out->push_back(ch);
  }
  return st;
}

int fmtx_chirp_detect(Connection& c, uint8_t* audio_status, int timeout_ms) {
  // A rising tone for the listening receiver to pick up.
  Bytes chirp = {2};
  for (uint16_t v : {1000, 4000, 200, 16, 0, 0, 0, 0}) {
    chirp.push_back((uint8_t)v);
    chirp.push_back((uint8_t)(v >> 8));
  }
  int st = fmtx_request(c, kFmtxChirp, chirp, nullptr, timeout_ms);
  if (st != 0) return st;
  // Detection only: the first report is the set-up, the next the finding.
  Bytes p;
  st = fmtx_request(c, kFmtxIntfNotif, {2}, &p, timeout_ms);
  if (st != 0) return st;
  if (!fm_wait(c, (uint16_t)(kFmtxIntfNotif + kFmtxEvtOffset), &p, timeout_ms) || p.size() < 3)
    return -1;
  *audio_status = p[2];
  return p[0];
}

int fmtx_on_print(Connection& c, uint16_t freq) {
  uint16_t tuned = 0;
  int st = fmtx_on(c, freq, &tuned, 10000);
  printf("fmtx on: %d, %u.%02u MHz\n", st, tuned / 100, tuned % 100);
  fflush(stdout);
  return st == 0 ? 0 : 2;
}

int fmtx_best_print(Connection& c, uint8_t n) {
  std::vector<FmtxChannel> best;
  int st = fmtx_best_channels(c, n, false, &best, 30000);
  printf("fmtx best channels: %d, %zu channels\n", st, best.size());
  for (const FmtxChannel& ch : best)
    printf("  %3u.%02u MHz  RSSI -%u dBm\n", ch.freq / 100, ch.freq % 100, ch.rssi);
  fflush(stdout);
  return st == 0 ? 0 : 2;
}

int fmtx_chirp_print(Connection& c) {
  uint8_t audio = 0;
  int st = fmtx_chirp_detect(c, &audio, 10000);
  printf("fmtx chirp: %d, audio status %u\n", st, audio);
  fflush(stdout);
  return st == 0 ? 0 : 2;
}

int fmtx_off_print(Connection& c) {
  int st = fmtx_request(c, kFmtxDisable, {}, nullptr, 10000);
  printf("fmtx off: %d\n", st);
  fflush(stdout);
  return st == 0 ? 0 : 2;
}

}  // namespace kstc
