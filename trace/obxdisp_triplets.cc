// OBEX headers made of tag-length-value triplets (application parameters,
// authentication, session parameters) and the table that tells which
// profile a connection id belongs to.
#include <string.h>

#include "obxdisp_int.h"

BOOLEAN obx_disp_is_conn_rsp;
UINT32 obx_disp_use_conn_id;
UINT8 obx_disp_cur_service;
tOBX_DISP_MAP obx_disp_map[OBX_DISP_MAP_SIZE];

namespace {
// Who values of the connect responses whose profile names parameters.
const UINT8 kImagingTargets[8][16] = {
    {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE,
     0x8E},
    {0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
     0x4E},
    {0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
     0x4E},
    {0x94, 0x01, 0x26, 0xC0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
     0x4E},
    {0x94, 0x7E, 0x74, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
     0x4E},
    {0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B,
     0x4E},
    {0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98,
     0x34},
    {0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98,
     0x34},
};
#define BASE_UUID(hi, lo) \
  { 0x00, 0x00, hi, lo, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB }
const UINT8 kPrintingTargets[3][16] = {BASE_UUID(0x11, 0x18), BASE_UUID(0x11, 0x23),
                                       BASE_UUID(0x11, 0x20)};
const UINT8 kPhonebookTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                    0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

const char* const kImagingTags[] = {"",
                                    "(NbReturnedHandles)",
                                    "(ListStartOffset)",
                                    "(LatestCapturedImages)",
                                    "(PartialFileLength)",
                                    "(PartialFileStartOffset)",
                                    "(TotalFileSize)",
                                    "(EndFlag)",
                                    "(RemoteDisplay)",
                                    "(ServiceID)",
                                    "(StoreFlag)"};
const char* const kPhonebookTags[] = {"",
                                      "(Order)",
                                      "(SearchValue)",
                                      "(SearchAttribute)",
                                      "(MaxListCount)",
                                      "(ListStartOffset)",
                                      "(Filter)",
                                      "(Format)",
                                      "(PhoneBookSize)",
                                      "(NewMissedCall)"};
const char* const kPrintingTags[] = {"", "(Offset)", "(Count)", "(JobID)", "(FileSize)"};
const char* const kAuthReqTags[] = {"(Nonce)", "(Options)", "(Realm)"};
const char* const kAuthRspTags[] = {"(Digest)", "(UserId)", "(Nonce)"};
const char* const kSessTags[] = {"(Device Addr)", "(Nonce)",   "(Session ID)",
                                 "(NextSeqNum)",  "(TimeOut)", "(SessionOpcode)",
                                 "(ObjectOffset)"};
const char* const kSessOpcodes[] = {"CreateSession", "CloseSession", "SuspendSession",
                                    "ResumeSession", "SetTimeout"};

struct TagNames {
  const char* const* names;
  UINT32 count;
  const char* other;
};

const char* tag_name(const TagNames& t, UINT8 tag) {
  return tag < t.count ? t.names[tag] : t.other;
}

enum Kind { kAppParams, kAuthReq, kAuthRsp, kSession };

const UINT8* advance(const UINT8* p, UINT32 n, const UINT8* end) {
  return (UINT32)(end - p) < n ? end : p + n;
}

// Credentials: the value is masked, never dumped.
bool masked(Kind k, UINT8 tag) {
  return (k == kAuthReq && tag == 0) || (k == kAuthRsp && tag <= 2);
}

const UINT8* triplets(const UINT8* p, const UINT8* end, UINT16 hlen, Kind k, const TagNames* t) {
  if (hlen <= 3) return end;
  int r = hlen - 3;
  for (int i = 1; p < end; i++) {
    if (end - p < 2) return end;
    const UINT8* start = p;
    UINT8 tag = p[0], n = p[1];
    if (t)
      ScrLog(0, "%13s%1d):%4s : %3d (0x%02X) %s", "(", i, "Tag", tag, tag, tag_name(*t, tag));
    else
      ScrLog(0, "%13s%1d):%4s : %3d (0x%02X)", "(", i, "Tag", tag, tag);
    ScrLog(0, "%20s : %3d (0x%02X)", "len", n, n);
    p += 2;
    if (masked(k, tag)) {
      ScrLog(0, "%20s : <%d bytes hidden>", "value", n);
      p = advance(p, n, end);
    } else if (k == kSession && tag == 5) {
      if (p < end)
        ScrLog(0, "%20s : %02X (%s)", "00", p[0], p[0] < 5 ? kSessOpcodes[p[0]] : "Unknown");
      p = advance(start, 3, end);
    } else {
      obx_disp_dump(p, n, end, 10, 100);
      p = advance(p, n, end);
    }
    r -= n + 2;
    if (r <= 0) break;
  }
  return p;
}

bool same(const UINT8* who, const UINT8* target) {
  return memcmp(who, target, 16) == 0;
}
}  // namespace

void obx_disp_dump(const UINT8* p, UINT32 n, const UINT8* end, UINT32 per_line, UINT32 max) {
  UINT32 have = p < end ? (UINT32)(end - p) : 0;
  n = disp_min(disp_min(n, have), max);
  for (UINT32 shown = 0; shown < n; shown += per_line) {
    tDISP_LINE l;
    char chars[24] = "";
    l.add("%02d: ", (int)shown);
    for (UINT32 i = 0; i < per_line; i++) {
      if (shown + i < n) {
        UINT8 b = p[shown + i];
        l.add("%02X ", b);
        chars[i] = b >= 0x20 && b <= 0x7E ? (char)b : '.';
      } else {
        l.add("   ");
        chars[i] = ' ';
      }
    }
    chars[per_line] = 0;
    if (per_line == 10)
      ScrLog(0, "%53s  %10s", l.buf, chars);
    else
      ScrLog(0, "%s  %10s", l.buf, chars);
  }
}

const UINT8* disp_obx_header_app_params(UINT8 encoding, const UINT8* p_len, const UINT8* end) {
  if (encoding != 1) {
    ScrLog(0, "APP PARAMS Header is in wrong encoding %d. Should be of type Byte Sequence",
           encoding);
    return end;
  }
  if (end - p_len < 2) return end;
  UINT16 hlen = disp_be16(p_len);
  ScrLog(0, "%20s : length %d", "APP PARAMS", hlen);
  obx_disp_find_serv_by_conn_id();
  static const TagNames kImaging = {kImagingTags, 11, ""};
  static const TagNames kPhonebook = {kPhonebookTags, 10, ""};
  static const TagNames kPrinting = {kPrintingTags, 5, ""};
  const TagNames* t = obx_disp_cur_service == OBX_PROFILE_IMAGING     ? &kImaging
                      : obx_disp_cur_service == OBX_PROFILE_PHONEBOOK ? &kPhonebook
                      : obx_disp_cur_service == OBX_PROFILE_PRINTING  ? &kPrinting
                                                                      : nullptr;
  return triplets(p_len + 2, end, hlen, kAppParams, t);
}

const UINT8* obx_disp_auth_req_header_triplets(const UINT8* p, const UINT8* end, UINT16 hlen) {
  static const TagNames t = {kAuthReqTags, 3, ""};
  return triplets(p, end, hlen, kAuthReq, &t);
}

const UINT8* obx_disp_auth_rsp_header_triplets(const UINT8* p, const UINT8* end, UINT16 hlen) {
  static const TagNames t = {kAuthRspTags, 3, ""};
  return triplets(p, end, hlen, kAuthRsp, &t);
}

const UINT8* obx_disp_sess_param_triplets(const UINT8* p, const UINT8* end, UINT16 hlen) {
  static const TagNames t = {kSessTags, 7, "(Unknown)"};
  return triplets(p, end, hlen, kSession, &t);
}

void obx_disp_add_conn_id(const UINT8* p, UINT8 kind, UINT16 len) {
  if (!obx_disp_is_conn_rsp) {
    if (kind == OBX_DISP_CONN_ID) obx_disp_use_conn_id = disp_be32(p);
    return;
  }
  if (kind == OBX_DISP_CONN_ID) {
    obx_disp_map[0].conn_id = disp_be32(p);
  } else {
    ScrLog(0, "who");
    obx_disp_dump(p, len, p + len, 20, 200);
    UINT8 profile = 0;
    bool found = false;
    if (len == 16) {
      for (int i = 0; i < 8 && !found; i++) {
        ScrLog(0, "bip%d", i);
        obx_disp_dump(kImagingTargets[i], 16, kImagingTargets[i] + 16, 20, 200);
        if (same(p, kImagingTargets[i])) {
          profile = OBX_PROFILE_IMAGING;
          found = true;
        }
      }
      for (int i = 0; i < 3 && !found; i++)
        if (same(p, kPrintingTargets[i])) {
          profile = OBX_PROFILE_PRINTING;
          found = true;
        }
    }
    // A Who longer than the target is not the phonebook's.
    if (!found && len <= 16 && memcmp(p, kPhonebookTarget, len) == 0)
      profile = OBX_PROFILE_PHONEBOOK;
    obx_disp_map[0].profile = profile;
  }
  if (obx_disp_map[0].conn_id && obx_disp_map[0].profile) {
    for (int i = 1; i < OBX_DISP_MAP_SIZE; i++)
      if (obx_disp_map[i].conn_id == 0) {
        obx_disp_map[i] = obx_disp_map[0];
        break;
      }
  }
}

void obx_disp_find_serv_by_conn_id(void) {
  if (!obx_disp_use_conn_id) return;
  for (int i = 1; i < OBX_DISP_MAP_SIZE; i++)
    if (obx_disp_map[i].conn_id == obx_disp_use_conn_id) {
      obx_disp_cur_service = obx_disp_map[i].profile;
      return;
    }
}
