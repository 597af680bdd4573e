// FM requests of the framework client: the receiver (subsystem 5: enable,
// tune, scan the band, the programme service name of a station) and the
// transmitter (subsystem 6: power, frequency, best channels, chirp and
// audio detection).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysFm = 5;
constexpr uint16_t kFmEnable = 0x110A, kFmDisable = 0x110B, kFmTune = 0x110C, kFmMute = 0x110D,
                   kFmSearch = 0x110E, kFmSearchAbort = 0x110F, kFmSetRdsMode = 0x1110,
                   kFmRdsUpdate = 0x1112, kFmSetRegion = 0x1116, kFmSetVolume = 0x111C,
                   kFmSearchCmpl = 0x111E;
// RDS events in an RDS update.
constexpr uint32_t kFmRdsPty = 2, kFmRdsPs = 7, kFmRdsRt = 9, kFmRdsCt = 11;

struct FmStation {
  uint16_t freq = 0;  // 10 kHz
  uint8_t rssi = 0;   // magnitude of the dBm reading
  std::string ps;
};

// The 32-bit little-endian word at word index i, 0 when short.
uint32_t fm_word(const Bytes& p, size_t i);
// Waits for the frame of this id (others are skipped); false on time-out.
bool fm_wait(Connection& c, uint16_t id, Bytes* params, int timeout_ms);
// Enable with the options byte (region | 0x10 RDS | 0x20 RBDS); the
// status, or -1 without an answer.
int fm_enable(Connection& c, uint8_t options, int timeout_ms);
int fm_disable(Connection& c, int timeout_ms);
// Tune; the status, with the reported station in out.
int fm_tune(Connection& c, uint16_t freq, FmStation* out, int timeout_ms);
// Full-band scan: every station the receiver stops on, in order.
int fm_scan(Connection& c, std::vector<FmStation>* out, int timeout_ms);
// Tunes to a station, switches RDS on and waits for its programme service
// name; false when none came.
bool fm_station_ps(Connection& c, FmStation* s, int timeout_ms);
// The CLI's fm-scan step: enable (region 1, RDS), scan, print each station
// with its PS, disable; 0 done, 2 a refusal or missing answer.
int fm_scan_print(Connection& c);

constexpr uint16_t kSubsysFmtx = 6;
constexpr uint16_t kFmtxEnable = 0x1121, kFmtxDisable = 0x1122, kFmtxPower = 0x1123,
                   kFmtxFreq = 0x1124, kFmtxConfig = 0x1125, kFmtxMute = 0x1126,
                   kFmtxIntfNotif = 0x1127, kFmtxBestChans = 0x1128, kFmtxAbortSearch = 0x1129,
                   kFmtxChirp = 0x112A;
// Answers: the request's id + 0x00F0 up to the channel list; the chirp's
// answer follows that list.
constexpr uint16_t kFmtxEvtOffset = 0x00F0, kFmtxChirpEvt = 0x1219;

struct FmtxChannel {
  uint16_t freq = 0;  // 10 kHz
  uint8_t rssi = 0;   // magnitude of the dBm reading
};

// Sends a transmitter request and waits for its answer; the answer's
// status, or -1 without one.
int fmtx_request(Connection& c, uint16_t id, const Bytes& params, Bytes* answer, int timeout_ms);
// Enable, power on and tune; the first failing status, 0, or -1.
int fmtx_on(Connection& c, uint16_t freq, uint16_t* tuned, int timeout_ms);
// Best (quietest) channels, quietest first.
int fmtx_best_channels(Connection& c, uint8_t n, bool optimise, std::vector<FmtxChannel>* out,
                       int timeout_ms);
// Audio detection after a chirp of mode 2: the detection's audio status.
int fmtx_chirp_detect(Connection& c, uint8_t* audio_status, int timeout_ms);
// The CLI's transmitter steps; 0 done, 2 a refusal or missing answer.
int fmtx_on_print(Connection& c, uint16_t freq);
int fmtx_best_print(Connection& c, uint8_t n);
int fmtx_chirp_print(Connection& c);
int fmtx_off_print(Connection& c);

}  // namespace kstc
