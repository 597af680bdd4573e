// AVDTP packets: signalling with its service capabilities and codec
// information, media packets (adaptation layer and RTP headers) and RTCP
// reports.
#include <string.h>

#include "a2d_api.h"
#include "trace_int.h"
#include "utl_api.h"

#define AVDT_MEDIA_DUMP_MAX 32
#define AVDT_MUX_LINE_MAX 119

namespace {
const char* const avdtp_msg_type_str[] = {"CMD", "GRJ", "RSP", "REJ"};
const char* const avdtp_pkt_type_str[] = {"SINGLE", "START", "CONT", "END"};
const char* const avdtp_id_str[] = {"TSID-media", "TCID",          "TSID-report",
                                    "TCID",       "TSID-recovery", "TCID"};
#define AVDT_MUX_NAMES (sizeof avdtp_id_str / sizeof avdtp_id_str[0])

const char* avdtp_sig_str(UINT8 id) {
  static const char* const names[] = {
      "DISCOVER", "GETCAP",  "SETCONFIG", "GETCONFIG", "RECONFIG",   "OPEN",     "START",
      "CLOSE",    "SUSPEND", "ABORT",     "SECURITY",  "GET_ALLCAP", "DELAY_RPT"};
  return id >= 1 && id <= 13 ? names[id - 1] : "N/A";
}

const char* avdtp_err_str(UINT8 code) {
  static const struct {
    UINT8 code;
    const char* name;
  } errs[] = {{0x01, "HEADER"},        {0x07, "CONNECT"},     {0x08, "TIMEOUT"},
              {0x11, "LENGTH"},        {0x12, "SEID"},        {0x13, "IN_USE"},
              {0x14, "NOT_IN_USE"},    {0x17, "CATEGORY"},    {0x18, "PAYLOAD"},
              {0x19, "NSC"},           {0x1A, "INVALID_CAP"}, {0x22, "RECOV_TYPE"},
              {0x23, "MEDIA_TRANS"},   {0x25, "RECOV_FMT"},   {0x26, "ROHC_FMT"},
              {0x27, "CP_FMT"},        {0x28, "MUX_FMT"},     {0x29, "UNSUP_CFG"},
              {0x31, "BAD_STATE"},     {0x65, "REPORT_FMT"},  {0x80, "SERVICE"},
              {0x81, "RESOURCE"},      {0xC1, "INVALID_MCT"}, {0xC2, "UNSUP_MCT"},
              {0xC3, "INVALID_LEVEL"}, {0xC4, "UNSUP_LEVEL"}, {0xE0, "INVALID_CP"},
              {0xE1, "INVALID_FORMAT"}};
  for (const auto& e : errs)
    if (e.code == code) return e.name;
  return "unknown";
}

const char* avdtp_media_type_str(UINT8 t) {
  static const char* const names[] = {"AUDIO", "VIDEO", "MULTI"};
  return t < 3 ? names[t] : "unknown";
}

const char* avdtp_codec_type_str(UINT8 media, UINT8 codec) {
  if (media != 0) return "unknown";
  switch (codec) {
    case 0:
      return "SBC";
    case 1:
      return "MPEG-1, 2 AUDIO";
    case 2:
      return "MPEG-2, 4 AAC";
    case 4:
      return "ATRAC";
    default:
      return "unknown";
  }
}

const char* avdtp_srv_cat_str(UINT8 c) {
  static const char* const names[] = {"MEDIA TRANS",     "REPORTING",  "RECOVERY",
                                      "CONTENT PROTECT", "HEADER CMP", "MULTIPLEXING",
                                      "MEDIA CODEC",     "DELAY_RPT"};
  return c >= 1 && c <= 8 ? names[c - 1] : "UNKNOWN";
}

void ACP(const char* fmt, const UINT8* d, UINT32 m) {
  if (m >= 1) ScrLog(0, fmt, d[0] >> 2);
}

void bad_len(UINT32 n) {
  ScrLog(0, "Bad message length %d", (int)n);
}

void codec(const UINT8* d, UINT8 losc, bool* audio_seen) {
  if (losc < 2) return;
  UINT8 media = d[2] >> 4, type = d[3];
  ScrLog(0, "Media Type: %s(%d)", avdtp_media_type_str(media), media);
  ScrLog(0, "Codec Type: %s(%d)", avdtp_codec_type_str(media, type), type);
  const UINT8* e = d + 1;  // the element from its length byte
  if (media != 0) {
    if (!*audio_seen) scru_dump_hex(d + 2, "codec info", losc);
    return;
  }
  *audio_seen = true;
  switch (type) {
    case 0: {
      tA2D_SBC_INFO i;
      if (losc == 6 && A2D_ParsSbcInfo(&i, e, TRUE) == A2D_SUCCESS) {
        ScrLog(0, "SBC Info samp_freq:%x, ch_mode:%x, block_len:%x, num_subbands:%x,", i.samp_freq,
               i.ch_mode, i.block_len, i.num_subbands);
        ScrLog(0, "alloc_mthd:%x, min_bitpool:%x, max_bitpool:%x", i.alloc_mthd, i.min_bitpool,
               i.max_bitpool);
      }
      return;
    }
    case 1: {
      tA2D_M12_INFO i;
      if (losc == 6 && A2D_ParsM12Info(&i, e, TRUE) == A2D_SUCCESS)
        ScrLog(0,
               "MPEG-1, 2 Audio Info layer:%x, crc:%x, ch_mode:%x, mpf;%d samp_freq:%x, vbr:%x, "
               "bitrate:%x",
               i.layer, i.crc, i.ch_mode, i.mpf, i.samp_freq, i.vbr, i.bitrate);
      return;
    }
    case 2: {
      tA2D_M24_INFO i;
      if (losc == 8 && A2D_ParsM24Info(&i, e, TRUE) == A2D_SUCCESS)
        ScrLog(0, "MPEG-2, 4 AAC Info obj_type:%x, samp_freq:%x, chnl:%x, vbr:%x, bitrate:%x",
               i.obj_type, i.samp_freq, i.chnl, i.vbr, (unsigned)i.bitrate);
      return;
    }
    default:
      scru_dump_hex(d + 2, "unsupported codec type", losc);
      return;
  }
}

void mux(const UINT8* d, UINT8 losc) {
  if (losc == 0) {
    ScrLog(0, "Multiplexing Capabilities: BAD losc");
    return;
  }
  char buf[140];
  size_t n = (size_t)snprintf(buf, sizeof buf, "%s", (d[2] & 0x80) ? "ok frag, " : "no frag, ");
  // Entries past the named ones end the line.
  for (UINT32 i = 0; i + 1 < losc && i < AVDT_MUX_NAMES && n <= AVDT_MUX_LINE_MAX; i++) {
    int r = snprintf(buf + n, sizeof buf - n, "%s:x%x, ", avdtp_id_str[i], d[3 + i] >> 3);
    if (r > 0) n = disp_min((UINT32)(n + r), sizeof buf - 1);
  }
  ScrLog(0, "%s", buf);
  scru_dump_hex(d + 2, "Multiplexing Capabilities", losc);
}

void disp_avdtp_service_capabilities(const UINT8* d, UINT8 L) {
  ScrLog(0, "Service Category: total len:%d", L);
  bool audio_seen = false;
  for (;;) {
    if (L == 0) return;
    if (L == 1) {
      ScrLog(0, "service category: leftover len:%d", 1);
      return;
    }
    UINT8 c = d[0], losc = d[1];
    ScrLog(0, "Service Category: %s(%d), LOSC: %d, len:%d", avdtp_srv_cat_str(c), c, losc, L);
    if (losc >= L - 1) {
      ScrLog(0, "Not enough data for losc");
      if (L != 2) scru_dump_hex(d + 2, "data", L - 2);
      return;
    }
    switch (c) {
      case 3:
        scru_dump_hex(d + 2, "Recovery Capabilities", losc);
        break;
      case 4:
        scru_dump_hex(d + 2, "Content Protection Capabilities", losc);
        break;
      case 5:
        scru_dump_hex(d + 2, "Header Compression Capabilities", losc);
        break;
      case 6:
        mux(d, losc);
        break;
      case 7:
        codec(d, losc, &audio_seen);
        break;
      default:
        break;
    }
    UINT8 r = (UINT8)(L - losc - 2);
    if (r == 0) return;
    if (r == 1) {
      ScrLog(0, "service category: leftover len:%d", 1);
      return;
    }
    d += losc + 2;
    L = r;
  }
}

void disp_avdtp_cmd_msg(const UINT8* d, UINT8 m, UINT8 sig) {
  switch (sig) {
    case 2:
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
      ACP("ACP SEID:0x%x", d, m);
      return;
    case 3:
      if (m < 2) {
        bad_len(m);
        return;
      }
      ScrLog(0, "ACP SEID:0x%x, INT SEID:0x%x", d[0] >> 2, d[1] >> 2);
      disp_avdtp_service_capabilities(d + 2, (UINT8)(m - 2));
      return;
    case 5:
      if (m < 1) {
        bad_len(m);
        return;
      }
      ACP("ACP SEID:0x%x", d, m);
      disp_avdtp_service_capabilities(d + 1, (UINT8)(m - 1));
      return;
    case 7:
    case 9:
      for (UINT32 i = 0; i < m; i++) ScrLog(0, "ACP SEID[%d]: seid:0x%x", (int)i, d[i] >> 2);
      return;
    case 11:
      if (m < 1) {
        bad_len(m);
        return;
      }
      ACP("ACP SEID:0x%x", d, m);
      scru_dump_hex(d + 1, "CP data", m - 1);
      return;
    case 13:
      ACP("ACP SEID:0x%x", d, m);
      if (m >= 3) ScrLog(0, "delay: 0x%02x%02x", d[1], d[2]);
      if (m != 3) bad_len(m);
      return;
    default:
      return;
  }
}

void disp_avdtp_rfd_msg(const UINT8*, UINT8, UINT8) {}

void disp_avdtp_rsp_msg(const UINT8* d, UINT8 m, UINT8 sig) {
  switch (sig) {
    case 1:
      for (UINT32 i = 0; i < m / 2u; i++) {
        const UINT8* s = d + 2 * i;
        ScrLog(0, "SEP[%d]: id:0x%x, used:%d, media type:%s[%d], tsep:%d", (int)i + 1, s[0] >> 2,
               (s[0] >> 1) & 1, avdtp_media_type_str(s[1] >> 4), s[1] >> 4, (s[1] >> 3) & 1);
      }
      return;
    case 2:
    case 4:
    case 12:
      disp_avdtp_service_capabilities(d, m);
      return;
    case 11:
      scru_dump_hex(d, "CP data", m);
      return;
    default:
      return;
  }
}

void disp_avdtp_rej_msg(const UINT8* d, UINT8 m, UINT8 sig) {
  switch (sig) {
    case 1:
    case 2:
    case 4:
    case 6:
    case 8:
    case 11:
    case 12:
    case 13:
      if (m >= 1) ScrLog(0, "error: %s", avdtp_err_str(d[0]));
      return;
    case 7:
    case 9:
      if (m >= 2) ScrLog(0, "ACP SEID:0x%x, error: %s", d[0] >> 2, avdtp_err_str(d[1]));
      return;
    case 3:
    case 5:
      if (m >= 2)
        ScrLog(0, "service: %s(%d), error: %s", avdtp_srv_cat_str(d[0]), d[0], avdtp_err_str(d[1]));
      return;
    default:
      return;
  }
}

typedef void (*tPRM_DISP)(const UINT8*, UINT8, UINT8);
const tPRM_DISP disp_avdtp_msg[] = {disp_avdtp_cmd_msg, disp_avdtp_rfd_msg, disp_avdtp_rsp_msg,
                                    disp_avdtp_rej_msg};

void disp_avdt_control_pkt(const UINT8* p, const char* dir, UINT32 n) {
  if (n == 0) {
    bad_len(n);
    return;
  }
  UINT8 label = p[0] >> 4, pt = (p[0] >> 2) & 3, mt = p[0] & 3;
  if (pt == 0) {
    if (n < 2) {
      ScrLog(0, "AVDTP %s CTRL msg - label: 0x%02x, %s(%d) pkt, %s(%d) msg", dir, label,
             avdtp_pkt_type_str[0], 0, avdtp_msg_type_str[mt], mt);
      bad_len(n);
      return;
    }
    UINT8 sig = p[1];
    ScrLog(0, "AVDTP %s CTRL msg - label: 0x%02x, %s(%d) pkt, %s(%d) msg, %s(%d) signal id", dir,
           label, avdtp_pkt_type_str[0], 0, avdtp_msg_type_str[mt], mt, avdtp_sig_str(sig), sig);
    disp_avdtp_msg[mt](p + 2, (UINT8)(n - 2), sig);
  } else if (pt == 1) {
    if (n < 3) {
      ScrLog(0, "AVDTP %s CTRL msg - label: 0x%02x %s(%d) pkt, %s(%d) msg", dir, label,
             avdtp_pkt_type_str[1], 1, avdtp_msg_type_str[mt], mt);
      bad_len(n);
      return;
    }
    ScrLog(0, "AVDTP %s CTRL msg - label: 0x%02x %s(%d) pkt, %s(%d) msg, %s(%d) signal, nosp:%d",
           dir, label, avdtp_pkt_type_str[1], 1, avdtp_msg_type_str[mt], mt, avdtp_sig_str(p[2]),
           p[2], p[1]);
    scru_dump_hex(p + 3, "start packet", (int)n - 3);
  } else {
    ScrLog(0, "AVDTP %s CTRL msg - label: 0x%02x %s(%d) pkt, %s(%d) msg", dir, label,
           avdtp_pkt_type_str[pt], pt, avdtp_msg_type_str[mt], mt);
    scru_dump_hex(p + 1, "partial packet", (int)n - 1);
  }
}

// The adaptation-layer header of the multiplexing mode; returns the offset
// of what follows it, or 0 when the packet ends there (after the dump of a
// continued fragment).
UINT32 al_header(const UINT8* p, UINT32 n, const char* title, const char* cont_title) {
  scru_dump_hex(p, title, (int)disp_min(3, n));
  UINT8 h = p[0];
  UINT32 at = 1, tsid = h >> 3;
  if (tsid == 0) {
    if (n < 2) return 0;
    tsid = p[at++];
  }
  UINT8 frag = (h >> 2) & 1, lcode = h & 3;
  UINT32 len;
  if (lcode == 0) {
    len = n - at;
  } else if (lcode == 1) {
    if (n < at + 2) return 0;
    len = disp_be16(p + at);
    at += 2;
  } else {
    if (n < at + 1) return 0;
    len = p[at++] + (lcode == 3 ? 256u : 0u);
  }
  ScrLog(0, "    - tsid:%d, cont:%d, len: 0x%x", (int)tsid, frag, len);
  if (frag) {
    scru_dump_hex(p + at, cont_title, (int)disp_min(n - at, AVDT_MEDIA_DUMP_MAX));
    return 0;
  }
  return at;
}

void disp_avdt_media_pkt(const UINT8* p, const char* dir, UINT32 n) {
  UINT32 r = 0;
  if (n == 0) {
    ScrLog(0, "Got bad media packet");
    return;
  }
  if (p[0] == 0x80) {
    ScrLog(0, "AVDTP  %s Media pkt - NO AL hdr", dir);
  } else {
    char title[48];
    snprintf(title, sizeof title, "AVDTP  %s Media pkt - AL hdr", dir);
    r = al_header(p, n, title, "media payload (cont)");
    if (r == 0) return;
  }
  if (n < r + 12) {
    ScrLog(0, "Got bad media packet");
    return;
  }
  const UINT8* h = p + r;
  UINT8 cc = h[0] & 0x0F, ext = (h[0] >> 4) & 1, pad = (h[0] >> 5) & 1;
  ScrLog(0, "    - ver:%d pad:%d extention:%d CSRC count:%d m_pt:0x%02x, marker:%x", h[0] >> 6, pad,
         ext, cc, h[1] & 0x7F, h[1] >> 7);
  ScrLog(0, "    - seq:0x%04x timestamp:0x%08x SSRC:0x%08x", disp_be16(h + 2), disp_be32(h + 4),
         disp_be32(h + 8));
  UINT32 off = r + 12;
  if (cc) {
    scru_dump_hex(p + off, "CSRC", (int)disp_min(4u * cc, n - off));
    off += 4u * cc;
  }
  if (ext) {
    if (n < off + 4) {
      ScrLog(0, "Got bad media packet");
      return;
    }
    UINT32 k = disp_be16(p + off + 2);
    scru_dump_hex(p + off, "extention", (int)disp_min(4 * (k + 1), n - off));
    off += 4 + 4 * k;
  }
  UINT32 pad_len = pad ? p[n - 1] : 0;
  ScrLog(0, "    - offset:%d, len:%d, pad_len:%d", (int)off, (int)n, (int)pad_len);
  if (n < off || n < off + pad_len)
    ScrLog(0, "Got bad media packet");
  else
    scru_dump_hex(p + off, "media payload", (int)disp_min(n - off - pad_len, AVDT_MEDIA_DUMP_MAX));
}

void disp_avdt_report_pkt(const UINT8* p, const char* dir, UINT32 n) {
  UINT32 r = 0;
  if (n >= 2 && (p[0] >> 4) == 0x8 && p[1] >= 200 && p[1] <= 202) {
    ScrLog(0, "AVDTP  %s Report pkt - NO AL hdr", dir);
  } else {
    if (n == 0) {
      bad_len(n);
      return;
    }
    char title[48];
    snprintf(title, sizeof title, "AVDTP  %s Report pkt - AL hdr", dir);
    r = al_header(p, n, title, "report payload (cont)");
    if (r == 0) return;
  }
  const UINT8* h = p + r;
  UINT32 have = n - r;
  if (have < 8) {
    bad_len(have);
    return;
  }
  UINT8 type = h[1], count = h[0] & 0x1F;
  UINT32 ssrc = disp_be32(h + 4);
  switch (type) {
    case 200:
    case 201:
      if (have < 28) {
        bad_len(have);
        return;
      }
      if (type == 200) {
        ScrLog(0, " - SR SSRC=0x%08x rc=%d NTP=%u.%03d", ssrc, count, disp_be32(h + 8),
               (int)((disp_be32(h + 12) >> 16) * 1000 / 65536));
        ScrLog(0, " -    RTP=0x%08x pkts=%u octets=%u", disp_be32(h + 16), disp_be32(h + 20),
               disp_be32(h + 24));
      } else {
        ScrLog(0, " - RR SSRC=0x%08x rc=%d frag=%u pkt=%d", ssrc, count, h[8],
               (int)disp_be24(h + 9));
        ScrLog(0, " -    seq=0x%04x jitter=0x%08x lsr=0x%08x dlsr=0x%08x", disp_be32(h + 12),
               disp_be32(h + 16), disp_be32(h + 20), disp_be32(h + 24));
      }
      return;
    case 202: {
      if (have < 10) {
        bad_len(have);
        return;
      }
      int len = h[9], shown = (int)disp_min(h[9], have - 10);
      if (h[8] == 1)
        ScrLog(0, " - SDES SSRC=0x%08x sc=%d cname len=%d %.*s", ssrc, count, len, shown,
               (const char*)h + 10);
      else
        ScrLog(0, " - SDES SSRC=0x%08x sc=%d %d len=%d %.*s", ssrc, count, h[8], len, shown,
               (const char*)h + 10);
      return;
    }
    default:
      ScrLog(0, "Bad Report pkt - packet type: %d", type);
      return;
  }
}
}  // namespace

void RPC_DispAvdtMsg(BT_HDR* p_buf, BOOLEAN is_rcvd) {
  BTDISP_LOCK_LOG();
  const char* dir = is_rcvd ? "RECV" : "SENT";
  const UINT8* p = disp_payload(p_buf);
  UINT32 n = p_buf->len;
  switch (p_buf->layer_specific) {
    case 0:
      disp_avdt_control_pkt(p, dir, n);
      break;
    case 1:
      disp_avdt_media_pkt(p, dir, n);
      break;
    case 2:
      disp_avdt_report_pkt(p, dir, n);
      break;
    default:
      ScrLog(0, "AVDTP %s - unsupported packet (ls:%d)", dir, p_buf->layer_specific);
      scru_dump_hex(p, "unsupported packet", (int)n);
      break;
  }
  BTDISP_UNLOCK_LOG();
}
