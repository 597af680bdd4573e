// The framework's side of the printing client (subsystem PR): print and
// capability requests in the handler's bulk encoding, the answers to the
// printer's questions, and the events as text.
#pragma once
#include <stdint.h>

#include <string>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysPr = 8;
constexpr uint16_t kPrEnable = 0x112F, kPrDisable = 0x1130, kPrGetCaps = 0x1131,
                   kPrAuthRsp = 0x1132, kPrPrint = 0x1133, kPrPartialImageRsp = 0x1134,
                   kPrRefObjRsp = 0x1135, kPrAbort = 0x1136, kPrCancelBpStatus = 0x1137;
constexpr uint16_t kPrEnableEvt = 0x11B5, kPrOpenEvt = 0x11B6, kPrProgressEvt = 0x11B7,
                   kPrCloseEvt = 0x11B8, kPrGetCapsEvt = 0x11B9, kPrAuthEvt = 0x11BA,
                   kPrThumbnailEvt = 0x11BB, kPrPartialImageEvt = 0x11BC, kPrGetObjEvt = 0x11BD,
                   kPrDocCmplEvt = 0x11BE, kPrJobStatusEvt = 0x11BF;
constexpr uint32_t kPrOpp = 0x0080, kPrBpp = 0x1000, kPrBip = 0x2000;
// The event record's image that leads the larger events.
constexpr size_t kPrEvtRecLen = 212;

// The printing protocol's job values (sides, quality and orientation as flag bits).
struct PrJobParams {
  uint32_t copies = 0, number_up = 0;
  std::string media_size;
  uint16_t media_type = 0, orientation = 0, sides = 0, quality = 0;
  bool ref_channel = false, precise_job = false;
};

Bytes pr_print_req(const uint8_t addr[6], uint32_t services, uint8_t format,
                   const std::string& mime, const std::string& path,
                   const PrJobParams* job = nullptr);
Bytes pr_get_caps_req(const uint8_t addr[6], uint32_t services);
// One text item: the password and user id answer, or a file for the printer.
Bytes pr_text(const std::string& s);
// Enables the client; false when the daemon does not report it enabled.
bool pr_enable(Connection& c, int timeout_ms);
// The name the printer asks for (referenced object or image part).
bool pr_decode_name(const Frame& f, std::string* out);
// The capabilities record's masks.
struct PrCaps {
  uint32_t services = 0, bpp_formats = 0, opp_formats = 0;
  uint16_t bi_features = 0;
};
bool pr_decode_caps(const Frame& f, PrCaps* out);
// A printing frame as text ("" when f is none).
std::string pr_format_frame(const Frame& f);

}  // namespace kstc
