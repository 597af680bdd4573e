// AVCTP packets and the AV/C frames of the control channel: UNIT INFO,
// SUBUNIT INFO and PASS THROUGH decoded here, VENDOR DEPENDENT frames as
// AVRCP metadata, browsing-channel packets as AVRCP browsing PDUs.
#include <string.h>

#include "avrcdisp_int.h"
#include "utl_api.h"

#define AVCT_BROWSING_CHANNEL 2
#define AVRC_OP_VENDOR 0x00
#define AVRC_OP_UNIT_INFO 0x30
#define AVRC_OP_SUB_INFO 0x31
#define AVRC_OP_PASS_THRU 0x7C
#define AVRC_ID_VENDOR 0x7E

namespace {
const char* const avctdisp_cr[] = {"COMMAND", "RESPONSE"};
const char* const avctdisp_pkt_type[] = {"SINGLE", "START", "CONT", "END"};
const UINT8 avctdisp_pkt_type_len[] = {3, 4, 1, 1};
const char* const avctdisp_avrc_pass_state[] = {"PRESS", "RELEASE"};
const char* const avctdisp_avrc_cmd_type[] = {
    "CONTROL",  "STATUS",        "SPECIFIC INQUIRY",   "NOTIFY",          "GENERAL INQUIRY",
    "RESERVED", "RESERVED",      "RESERVED",           "NOT IMPLEMENTED", "ACCEPTED",
    "REJECTED", "IN TRANSITION", "IMPLEMENTED/STABLE", "CHANGED",         "RESERVED",
    "INTERIM"};

const char* opcode_name(UINT8 o) {
  switch (o) {
    case AVRC_OP_VENDOR:
      return "VENDOR DEPENDENT";
    case AVRC_OP_UNIT_INFO:
      return "UNIT INFO";
    case AVRC_OP_SUB_INFO:
      return "SUBUNIT INFO";
    default:
      return "PASS THROUGH";
  }
}

const char* pass_op_name(UINT8 id) {
  static const char* const k00[] = {"SELECT",        "UP",        "DOWN",       "LEFT",
                                    "RIGHT",         "RIGHT-UP",  "RIGHT-DOWN", "LEFT-UP",
                                    "LEFT-DOWN",     "ROOT MENU", "SETUP MENU", "CONTENTS MENU",
                                    "FAVORITE MENU", "EXIT"};
  static const char* const k20[] = {"0", "1", "2", "3",   "4",     "5",    "6",
                                    "7", "8", "9", "DOT", "ENTER", "CLEAR"};
  static const char* const k30[] = {"CHANNEL UP",   "CHANNEL DOWN", "PREVIOUS CHANNEL",
                                    "SOUND SELECT", "INPUT SELECT", "DISPLAY INFORMATION",
                                    "HELP",         "PAGE UP",      "PAGE DOWN"};
  static const char* const k40[] = {"POWER", "VOLUME UP", "VOLUME DOWN", "MUTE",   "PLAY",
                                    "STOP",  "PAUSE",     "RECORD",      "REWIND", "FAST FORWARD",
                                    "EJECT", "FORWARD",   "BACKWARD"};
  static const char* const k50[] = {"ANGLE", "SUBPICTURE"};
  static const char* const k71[] = {"F1", "F2", "F3", "F4", "F5"};
  struct Range {
    UINT8 first;
    const char* const* names;
    UINT8 n;
  } const ranges[] = {{0x00, k00, 14}, {0x20, k20, 13}, {0x30, k30, 9},
                      {0x40, k40, 13}, {0x50, k50, 2},  {0x71, k71, 5}};
  for (const auto& r : ranges)
    if (id >= r.first && id < r.first + r.n) return r.names[id - r.first];
  return id == AVRC_ID_VENDOR ? "VENDOR UNIQUE" : "?UNKNOWN?";
}

void avctdisp_passthrough(const UINT8* o, UINT32 m, UINT8, UINT32 tw) {
  if (m < 2) {
    ScrLog(tw, "           Bad length!");
    return;
  }
  UINT8 id = o[0] & 0x7F, state = o[0] >> 7, dlen = o[1];
  ScrLog(tw, "                   operation_id : 0x%02x (%s)", id, pass_op_name(id));
  ScrLog(tw, "                 keypress state : %d (%s)", state, avctdisp_avrc_pass_state[state]);
  ScrLog(tw, "                         length : %d", dlen);
  if (dlen == m - 2)
    scru_dump_hex(o + 2, nullptr, dlen);
  else
    ScrLog(tw, "           Length mismatch!");
  if (id == AVRC_ID_VENDOR) {
    // Group navigation: only the fields the frame holds.
    if (m >= 5) ScrLog(tw, "                     Company ID : 0x%06x", disp_be24(o + 2));
    if (m >= 7) {
      UINT16 op = disp_be16(o + 5);
      ScrLog(tw, "            Navigation direction: [0x%x] - %s", op,
             op == 0   ? "Next Group"
             : op == 1 ? "Previous Group"
                       : "?????");
    }
  }
}
}  // namespace

const char* avctdisp_avrc_subunit_type(UINT8 t) {
  static const char* const n[] = {
      "MONITOR", "AUDIO",  "PRINTER",   "DISC",  "TAPE RECORDER/PLAYER", "TUNER",
      "CA",      "CAMERA", "?UNKNOWN?", "PANEL", "BULLETIN BOARD",       "CAMERA STORAGE"};
  if (t < 12) return n[t];
  if (t == 28) return "VENDOR UNIQUE";
  if (t == 30) return "SUBUNIT TYPE EXT.";
  if (t == 31) return "UNIT";
  return "?UNKNOWN?";
}

void RPC_DispAvct(BT_HDR* p_buf, BOOLEAN is_rcvd) {
  BTDISP_LOCK_LOG();
  const char* dir = is_rcvd ? "RECV" : "SEND";
  UINT32 tw = is_rcvd ? 1 : 0;
  const UINT8* p = disp_payload(p_buf);
  UINT32 n = p_buf->len;
  if (n == 0) {
    ScrLog(tw, "AVCTP %s - Bad length!", dir);
    BTDISP_UNLOCK_LOG();
    return;
  }
  UINT8 label = p[0] >> 4, pt = (p[0] >> 2) & 3, cr = (p[0] >> 1) & 1, b0 = p[0] & 1;
  ScrLog(tw,
         pt < 2 ? "AVCTP %s - %s %s label:%d type:%d c/r:%d ipid:%d"
                : "AVCTP %s - %s %s label:%d type:%d c/r:%d rfa:%d",
         dir, avctdisp_cr[cr], avctdisp_pkt_type[pt], label, pt, cr, b0);
  if (n < avctdisp_pkt_type_len[pt]) {
    ScrLog(tw, "AVCTP %s - Bad length!", dir);
    BTDISP_UNLOCK_LOG();
    return;
  }
  UINT32 r = n - avctdisp_pkt_type_len[pt];
  if (pt >= 2) {
    scru_dump_hex(p + 1, "Fragment data", (int)r);
    BTDISP_UNLOCK_LOG();
    return;
  }
  if (pt == 1) {
    ScrLog(tw, "                            nop : 0x%02x", p[1]);
    ScrLog(tw, "                            pid : 0x%04x", disp_be16(p + 2));
  } else {
    ScrLog(tw, "                            pid : 0x%04x", disp_be16(p + 1));
  }
  const UINT8* q = p + avctdisp_pkt_type_len[pt];
  if (r <= 2) {
    BTDISP_UNLOCK_LOG();
    return;
  }
  if (p_buf->layer_specific == AVCT_BROWSING_CHANNEL) {
    avctdisp_browse(q, r, cr, tw);
    BTDISP_UNLOCK_LOG();
    return;
  }
  UINT8 c = q[0] & 0x0F, s = q[1], o = q[2];
  const UINT8* ops = q + 3;
  UINT32 m = r - 3;
  if (o == AVRC_OP_VENDOR || o == AVRC_OP_UNIT_INFO || o == AVRC_OP_SUB_INFO ||
      o == AVRC_OP_PASS_THRU) {
    ScrLog(tw, "AVRCP %s -             opcode : 0x%02x (%s)", dir, o, opcode_name(o));
    if (c <= 7)
      ScrLog(tw, "                          ctype : 0x%02x (%s)", c, avctdisp_avrc_cmd_type[c]);
    else
      ScrLog(tw, "                       response : 0x%02x (%s)", c, avctdisp_avrc_cmd_type[c]);
    ScrLog(tw, "                   subunit_type : 0x%02x (%s)", s >> 3,
           avctdisp_avrc_subunit_type(s >> 3));
    ScrLog(tw, "                     subunit_id : 0x%02x", s & 7);
  }
  switch (o) {
    case AVRC_OP_VENDOR:
      avctdisp_vendor(ops, m, c, tw, pt);
      break;
    case AVRC_OP_UNIT_INFO:
      if (m < 5) {
        ScrLog(tw, "           Bad length!");
      } else if (c == 12) {
        ScrLog(tw, "                     operand[0] : 0x%02x", ops[0]);
        ScrLog(tw, "                      unit_type : 0x%02x (%s)", ops[1] >> 3,
               avctdisp_avrc_subunit_type(ops[1] >> 3));
        ScrLog(tw, "                           unit : %d", ops[1] & 7);
        ScrLog(tw, "                     company_id : 0x%06x", disp_be24(ops + 2));
      } else {
        scru_dump_hex(ops, nullptr, (int)m);
      }
      break;
    case AVRC_OP_SUB_INFO:
      if (m < 5) {
        ScrLog(tw, "           Bad length!");
        break;
      }
      ScrLog(tw, "                           page : %d", (ops[0] >> 4) & 7);
      ScrLog(tw, "                 extension_code : %d", ops[0] & 7);
      if (c == 12) {
        ScrLog(tw, "                   subunit_type : 0x%02x (%s)", ops[1] >> 3,
               avctdisp_avrc_subunit_type(ops[1] >> 3));
        ScrLog(tw, "                 max_subunit_id : %d", ops[1] & 7);
        scru_dump_hex(ops + 2, nullptr, (int)m - 2);
      } else {
        scru_dump_hex(ops + 1, nullptr, (int)m - 1);
      }
      break;
    case AVRC_OP_PASS_THRU:
      avctdisp_passthrough(ops, m, c, tw);
      break;
    default:
      scru_dump_hex(q, "AVRCP Command/Response Message Info:", (int)r);
      break;
  }
  ScrLog(tw, "--");
  BTDISP_UNLOCK_LOG();
}
