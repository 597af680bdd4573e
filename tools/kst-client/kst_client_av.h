// The framework's side of the A2DP source: the PCM socket under the
// daemon's root and PCM written into it at real-time pace, from a WAV
// file or a generated tone. The stream itself is opened, started, stopped
// and suspended through tunnel methods 24 and 26 ("am_av_open addr=...",
// "am_av_startstop cmd=0|1|2"); signal 64 reports it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSigAvEvent = 64;
constexpr uint8_t kAvOpen = 2, kAvClose = 3, kAvStart = 4, kAvSuspend = 15;
constexpr int kPcmRate = 44100;

struct AvEvent {
  uint8_t addr[6] = {};
  uint8_t event = 0;
  uint8_t status = 0;
  std::string path;
};

// Waits for signal 64 with this event (others are printed and skipped,
// confirm requests accepted); false on time-out.
bool av_wait_event(Connection& c, uint8_t event, AvEvent* out, int timeout_ms);
// Connects to the PCM socket: PATH under the root of KSTD_ROOT; retries
// until it exists or the time is up. -1 on failure.
int av_pcm_connect(const std::string& path, int timeout_ms);
// Interleaved 16-bit stereo at 44.1 kHz: a sine of hz on the left channel
// and of hz_right (0: hz too) on the right.
std::vector<int16_t> av_tone(double seconds, double hz, double amplitude = 12000,
                             double hz_right = 0);
// The PCM of a 16-bit stereo 44.1 kHz WAV file; false when it is another.
bool av_read_wav(const std::string& file, std::vector<int16_t>* pcm);
// How PCM is written: at most `piece` bytes a send (0: all that is due),
// a pause of the given ms once the given byte count is written, and never
// more than lead_ms ahead of the clock (after a pause as at the start).
// With late_at set, the writer notes the bytes it had sent before each
// send that came late_gap_ms or more after the last one with less than
// late_ms of lead left: the points where a reader that waits less than
// late_gap_ms for more may have run dry because the writer was late.
struct PcmPacing {
  size_t piece = 0;
  std::vector<std::pair<size_t, int>> pauses;
  int lead_ms = 100;
  int late_ms = 0;
  int late_gap_ms = 50;
  std::vector<size_t>* late_at = nullptr;
};
// Writes the PCM at real-time pace; false when the socket failed.
bool av_write_pcm(int fd, const std::vector<int16_t>& pcm, const PcmPacing& pace = {});
// CLI steps "pcm-tone SECONDS [HZ]" and "pcm-wav FILE": connect, write,
// close. 0 done, 2 failure.
int av_pcm_step(const std::string& step, const std::string& arg, const std::string& hz);

}  // namespace kstc
