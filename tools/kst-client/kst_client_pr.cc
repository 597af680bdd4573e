// The framework's side of the printing client.
#include "kst_client_pr.h"

#include <stdio.h>
#include <string.h>

namespace kstc {

namespace {

void put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back((uint8_t)(v >> (8 * i)));
}
void put16(Bytes* b, uint16_t v) {
  b->push_back((uint8_t)v);
  b->push_back((uint8_t)(v >> 8));
}
uint32_t get32(const Bytes& p, size_t off) {
  return p[off] | p[off + 1] << 8 | p[off + 2] << 16 | (uint32_t)p[off + 3] << 24;
}
void put_text(Bytes* b, const std::string& s) {
  size_t n = s.size() > 127 ? 127 : s.size();
  if (!n) return put32(b, 0);
  put32(b, (uint32_t)n + 1);
  AppendBytes(b, s.data(), n);
  b->push_back(0);
}

}  // namespace

Bytes pr_print_req(const uint8_t addr[6], uint32_t services, uint8_t format,
                   const std::string& mime, const std::string& path, const PrJobParams* job) {
  Bytes b;
  put32(&b, 6);
  AppendBytes(&b, addr, 6);
  put32(&b, services);
  b.push_back(format);
  put_text(&b, mime);
  put_text(&b, path);
  put32(&b, 0);
  put32(&b, 0);  // no imaging parameters
  put32(&b, job ? 1 : 0);
  if (job) {
    // The 52-byte record: numbers, the media size text, flags.
    put32(&b, job->copies);
    put32(&b, job->number_up);
    char size[32] = {};
    snprintf(size, sizeof size, "%s", job->media_size.c_str());
    AppendBytes(&b, size, sizeof size);
    put16(&b, job->media_type);
    put16(&b, job->orientation);
    put16(&b, job->sides);
    put16(&b, job->quality);
    b.push_back(job->ref_channel);
    b.push_back(job->precise_job);
    b.push_back(0);
    b.push_back(0);
  }
  return b;
}

Bytes pr_get_caps_req(const uint8_t addr[6], uint32_t services) {
  Bytes b;
  put32(&b, 6);
  AppendBytes(&b, addr, 6);
  put32(&b, services);
  return b;
}

Bytes pr_text(const std::string& s) {
  Bytes b;
  put_text(&b, s);
  return b;
}

bool pr_enable(Connection& c, int timeout_ms) {
  if (!c.send_frame(kPrEnable, kSubsysPr, {})) return false;
  int64_t end = now_ms() + timeout_ms;
  Frame f;
  for (int64_t left; (left = end - now_ms()) > 0;) {
    if (c.read_frame(&f, (int)left) != 1) return false;
    if (f.msg_id == kPrEnableEvt) return true;
  }
  return false;
}

bool pr_decode_name(const Frame& f, std::string* out) {
  if (f.msg_id != kPrGetObjEvt && f.msg_id != kPrPartialImageEvt) return false;
  const Bytes& p = f.params;
  if (p.size() < kPrEvtRecLen + 4) return false;
  uint32_t n = get32(p, kPrEvtRecLen);
  if (n > p.size() - kPrEvtRecLen - 4) return false;
  out->assign((const char*)p.data() + kPrEvtRecLen + 4, n ? n - 1 : 0);
  return true;
}

bool pr_decode_caps(const Frame& f, PrCaps* out) {
  if (f.msg_id != kPrGetCapsEvt || f.params.size() < kPrEvtRecLen) return false;
  out->services = get32(f.params, 0);
  out->bpp_formats = get32(f.params, 4);
  out->opp_formats = get32(f.params, 8);
  out->bi_features = (uint16_t)(f.params[12] | f.params[13] << 8);
  return true;
}

std::string pr_format_frame(const Frame& f) {
  const Bytes& p = f.params;
  char t[160];
  std::string name;
  PrCaps caps;
  switch (f.msg_id) {
    case kPrEnableEvt:
      return " enabled";
    case kPrOpenEvt:
      return p.size() >= 1 ? " open service " + std::to_string(p[0]) : "";
    case kPrProgressEvt:
      if (p.size() < 8) return "";
      snprintf(t, sizeof t, " progress %u bytes of %d", get32(p, 4), (int)get32(p, 0));
      return t;
    case kPrCloseEvt:
      return p.size() >= 1 ? " close status " + std::to_string(p[0]) : "";
    case kPrGetCapsEvt:
      if (!pr_decode_caps(f, &caps)) return "";
      snprintf(t, sizeof t, " caps services 0x%x bpp 0x%x opp 0x%x bip 0x%x", caps.services,
               caps.bpp_formats, caps.opp_formats, caps.bi_features);
      return t;
    case kPrAuthEvt:
      return " authentication";
    case kPrThumbnailEvt:
      return " thumbnail";
    case kPrDocCmplEvt:
      return p.size() >= 1 ? " document status " + std::to_string(p[0]) : "";
    case kPrJobStatusEvt:
      if (p.size() < 6) return "";
      snprintf(t, sizeof t, " job state %u printer state %u reason %u", p[0] | p[1] << 8,
               p[2] | p[3] << 8, p[4] | p[5] << 8);
      return t;
    case kPrGetObjEvt:
    case kPrPartialImageEvt:
      if (!pr_decode_name(f, &name)) return "";
      return (f.msg_id == kPrGetObjEvt ? " object " : " image part ") + name;
    default:
      return "";
  }
}

}  // namespace kstc
