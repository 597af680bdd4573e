// Audio gateway AT commands, result codes, indicators and ringing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_ag_int.h"
#include "bta_sys_utl.h"
#include "port_api.h"

// Command numbers of the hands-free table.
enum {
  // The values are row numbers of bta_ag_hfp_cmd, so both must change together: +CHLD is the sixth
  // row and CMD_CHLD is 5.
  CMD_A,
  CMD_D,
  CMD_VGS,
  CMD_VGM,
  CMD_CCWA,
  CMD_CHLD,
  CMD_CHUP,
  CMD_CIND,
  CMD_CLIP,
  CMD_CMER,
  CMD_VTS,
  CMD_BINP,
  CMD_BLDN,
  CMD_BVRA,
  CMD_BRSF,
  CMD_NREC,
  CMD_CNUM,
  CMD_BTRH,
  CMD_CLCC,
  CMD_COPS,
  CMD_CMEE,
  CMD_BIA,
  CMD_CBC,
  CMD_BCC,
  CMD_BCS,
  CMD_BAC
};

namespace {

// Indexed by the row number of bta_ag_hsp_cmd.
const tBTA_AG_EVT bta_ag_hsp_cb_evt[] = {BTA_AG_AT_CKPD_EVT, BTA_AG_SPK_EVT, BTA_AG_MIC_EVT};
// Indexed by the CMD_ values. A 0 marks a command that is dealt with here and not reported to the
// application.
const tBTA_AG_EVT bta_ag_hfp_cb_evt[] = {
    BTA_AG_AT_A_EVT,    BTA_AG_AT_D_EVT,    BTA_AG_SPK_EVT,     BTA_AG_MIC_EVT,
    0,                  BTA_AG_AT_CHLD_EVT, BTA_AG_AT_CHUP_EVT, BTA_AG_AT_CIND_EVT,
    0,                  0,                  BTA_AG_AT_VTS_EVT,  BTA_AG_AT_BINP_EVT,
    BTA_AG_AT_BLDN_EVT, BTA_AG_AT_BVRA_EVT, 0,                  BTA_AG_AT_NREC_EVT,
    BTA_AG_AT_CNUM_EVT, BTA_AG_AT_BTRH_EVT, BTA_AG_AT_CLCC_EVT, BTA_AG_AT_COPS_EVT,
    0,                  0,                  BTA_AG_AT_CBC_EVT,  0,
    0,                  0};

// Result table rows.
enum {
  // Row numbers of bta_ag_result_tbl; an entry added here needs its row at the same place there.
  RES_OK,
  RES_ERROR,
  RES_RING,
  RES_VGS,
  RES_VGM,
  RES_CCWA,
  RES_CHLD,
  RES_CIND,
  RES_CLIP,
  RES_CIEV,
  RES_BINP,
  RES_BVRA,
  RES_BRSF,
  RES_BSIR,
  RES_CNUM,
  RES_BTRH,
  RES_CLCC,
  RES_COPS,
  RES_CMEE,
  RES_BCS,
  RES_UNAT
};
#define RES_FMT_NONE 0
#define RES_FMT_INT 1
#define RES_FMT_STR 2

struct tBTA_AG_RESULT_ENTRY {
  const char* p_res;
  // Chooses which argument of bta_ag_send_result follows the prefix: the integer, the string or
  // neither.
  UINT8 fmt;
};
const tBTA_AG_RESULT_ENTRY bta_ag_result_tbl[] = {
    {"OK", RES_FMT_NONE},      {"ERROR", RES_FMT_NONE},   {"RING", RES_FMT_NONE},
    {"+VGS: ", RES_FMT_INT},   {"+VGM: ", RES_FMT_INT},   {"+CCWA: ", RES_FMT_STR},
    {"+CHLD: ", RES_FMT_STR},  {"+CIND: ", RES_FMT_STR},  {"+CLIP: ", RES_FMT_STR},
    {"+CIEV: ", RES_FMT_STR},  {"+BINP: ", RES_FMT_STR},  {"+BVRA: ", RES_FMT_INT},
    {"+BRSF: ", RES_FMT_INT},  {"+BSIR: ", RES_FMT_INT},  {"+CNUM: ", RES_FMT_STR},
    {"+BTRH: ", RES_FMT_INT},  {"+CLCC: ", RES_FMT_STR},  {"+COPS: ", RES_FMT_STR},
    {"+CME ERROR: ", RES_FMT_INT}, {"+BCS: ", RES_FMT_INT}, {"", RES_FMT_STR}};

// Maps the application's result code to a row of the result table. A 0 stands for call-state
// results that have no line of their own, and hfp_result does not use the row in those cases.
const UINT8 bta_ag_trans_result[] = {RES_VGS,  RES_VGM,  RES_BSIR, RES_CIND, RES_BINP, RES_CIEV,
                                     RES_BVRA, RES_CNUM, RES_BTRH, RES_CLCC, RES_COPS, 0,
                                     0,        RES_CCWA, 0,        0,        0,        0,
                                     0,        0,        RES_UNAT};

// Callsetup value that goes with each result code: incoming and waiting calls give 1, an outgoing
// call 2, and one that is alerting at the far end 3. The other codes clear it to 0.
const UINT8 bta_ag_callsetup_ind_tbl[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 1, 0, 1, 2, 3, 0, 0, 0, 0};

#define BTA_AG_ERR_OP_NOT_SUPPORTED 4
#define BTA_AG_ERR_INV_CHAR_IN_TSTR 21
#define BTA_AG_ERR_INVALID_INDEX 25
#define BTA_AG_ERR_INV_CHAR_IN_DSTR 27

BOOLEAN is_hfp(const tBTA_AG_SCB* p_scb) {
  return p_scb->conn_service == BTA_AG_HFP;
}

void write_line(tBTA_AG_SCB* p_scb, const char* buf, size_t n) {
  UINT16 written = 0;
  PORT_WriteData(p_scb->conn_handle, buf, (UINT16)n, &written);
}

// Builds CR LF, prefix, argument, CR LF and writes it in one call. RES_VGS with 9 on a hands-free
// link gives "+VGS: 9" between the line ends, 11 bytes in all.
void bta_ag_send_result(tBTA_AG_SCB* p_scb, UINT8 code, const char* p_arg, INT16 int_arg) {
  char buf[BTA_AG_AT_MAX_LEN + 32];
  size_t n = 0;
  auto put = [&](const char* s) {
    size_t l = strlen(s);
    // Text that does not fit is cut, so that room for the closing CR LF is left whatever the
    // length of the argument.
    if (l > sizeof buf - 3 - n) l = sizeof buf - 3 - n;
    memcpy(buf + n, s, l);
    n += l;
  };
  put("\r\n");
  // Remembers where the prefix starts: the colon of "+VGS: " is four bytes further on and becomes
  // "=" for a headset.
  size_t res_at = n;
  put(bta_ag_result_tbl[code].p_res);
  // A headset answers gains as +VGS= n.
  if (!is_hfp(p_scb) && (code == RES_VGS || code == RES_VGM)) buf[res_at + 4] = '=';
  if (bta_ag_result_tbl[code].fmt == RES_FMT_INT) {
    // The longest value, -32768, takes six characters and a terminator.
    char num[8];
    snprintf(num, sizeof num, "%d", (int)int_arg);
    put(num);
  } else if (bta_ag_result_tbl[code].fmt == RES_FMT_STR && p_arg) {
    put(p_arg);
  }
  buf[n++] = '\r';
  buf[n++] = '\n';
  write_line(p_scb, buf, n);
}

void bta_ag_send_ok(tBTA_AG_SCB* p_scb) {
  bta_ag_send_result(p_scb, RES_OK, nullptr, 0);
}

// The numeric code reaches the headset only on a hands-free link that has switched extended errors
// on with +CMEE=1; otherwise a plain ERROR is sent.
void bta_ag_send_error(tBTA_AG_SCB* p_scb, INT16 errcode) {
  if (is_hfp(p_scb) && p_scb->cmee_enabled)
    bta_ag_send_result(p_scb, RES_CMEE, nullptr, errcode);
  else
    bta_ag_send_result(p_scb, RES_ERROR, nullptr, 0);
}

// Sends one +CIEV line, unless the headset has masked the indicator or has not enabled reporting.
// Without on_demand, call, callsetup and callheld are sent only when they change.
void bta_ag_send_ind(tBTA_AG_SCB* p_scb, UINT16 id, UINT16 value, BOOLEAN on_demand) {
  // The three call indicators cannot be masked. The id < 32 test keeps the shift within the 32-bit
  // mask.
  if (id != BTA_AG_IND_CALL && id != BTA_AG_IND_CALLSETUP && id != BTA_AG_IND_CALLHELD && id < 32 &&
      (p_scb->bia_masked_out & (1u << id)))
    return;
  if (id == BTA_AG_IND_CALL) {
    if (!on_demand && value == p_scb->call_ind) return;
    p_scb->call_ind = (UINT8)value;
  }
  // An on-demand value of these two is sent without being stored, unlike the call indicator above.
  if (id == BTA_AG_IND_CALLSETUP || id == BTA_AG_IND_CALLHELD) {
    UINT8* stored = id == BTA_AG_IND_CALLSETUP ? &p_scb->callsetup_ind : &p_scb->callheld_ind;
    if (!on_demand) {
      if (value == *stored) return;
      *stored = (UINT8)value;
    }
  }
  // Tested after the stored values are updated, so they stay current while reporting is off.
  if (p_scb->cmer_enabled) {
    char str[16];
    snprintf(str, sizeof str, "%u,%u", id, value);
    bta_ag_send_result(p_scb, RES_CIEV, str, 0);
  }
}

// Splits up to four comma-separated numbers; fields that are missing stay -1. "3,0,0,1" gives 3,
// 0, 0 and 1, while "3,0" leaves the last two at -1.
void bta_ag_parse_cmer(const char* p_s, INT16 out[4]) {
  for (int i = 0; i < 4; i++) out[i] = -1;
  // The commas are overwritten with terminators below, so the work is done on a copy.
  char tmp[BTA_AG_AT_MAX_LEN + 1];
  strncpy(tmp, p_s, BTA_AG_AT_MAX_LEN);
  tmp[BTA_AG_AT_MAX_LEN] = '\0';
  char* p = tmp;
  for (int i = 0; i < 4 && p; i++) {
    char* c = strchr(p, ',');
    if (c) *c = '\0';
    out[i] = utl_str2int(p);
    p = c ? c + 1 : nullptr;
  }
}

// AT+BIA: a comma-separated on/off list for indicators 1 to 20.
BOOLEAN bta_ag_parse_bia(tBTA_AG_SCB* p_scb, const char* p_s) {
  // Changes are collected in a local mask and stored only once the whole list has proved valid, so
  // a bad entry near the end leaves the earlier setting untouched.
  UINT32 mask = p_scb->bia_masked_out;
  UINT16 ind = 1;
  for (;;) {
    if (ind > 20) return FALSE;
    // A set bit means switched off, and an empty entry keeps its state. Starting from mask 0,
    // "1,,0" leaves 1 and 2 on and sets bit 3, giving 0x08.
    if (*p_s == '0' || *p_s == '1') {
      if (*p_s == '0')
        mask |= 1u << ind;
      else
        mask &= ~(1u << ind);
      p_s++;
      if (*p_s != ',' && *p_s != '\0') return FALSE;
    } else if (*p_s != ',' && *p_s != '\0') {
      return FALSE;
    }
    if (*p_s == '\0') break;
    p_s++;  // past the comma
    ind++;
  }
  p_scb->bia_masked_out = mask;
  return TRUE;
}

// Reports an AT command to the application. The event is zeroed first, so a null argument gives
// empty text, and longer text is cut to BTA_AG_AT_MAX_LEN characters.
void send_val_evt(tBTA_AG_SCB* p_scb, tBTA_AG_EVT event, const char* p_arg, INT16 int_arg,
                  UINT8 idx) {
  tBTA_AG ev;
  memset(&ev, 0, sizeof ev);
  if (p_arg) {
    strncpy(ev.val.str, p_arg, BTA_AG_AT_MAX_LEN);
    ev.val.str[BTA_AG_AT_MAX_LEN] = '\0';
  }
  ev.val.num = (UINT16)int_arg;
  ev.val.idx = idx;
  bta_ag_cback_event(p_scb, event, &ev);
}

void start_ring(tBTA_AG_SCB* p_scb) {
  bta_ag_send_ring(p_scb, nullptr);
}

}  // namespace

// The ring tone goes over the audio link only while no other connection is open, whatever this
// connection's own setting says.
BOOLEAN bta_ag_inband_enabled(tBTA_AG_SCB* p_scb) {
  return p_scb->inband_enabled && !bta_ag_other_scb_open(p_scb);
}

void bta_ag_at_hsp_cback(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg) {
  auto* p_scb = (tBTA_AG_SCB*)p_user;
  APPL_TRACE_DEBUG("AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, arg_type, int_arg,
                   trace_peer_text(p_arg).c_str());
  // Headset commands are acknowledged before the application hears of them, so its reaction cannot
  // change the answer.
  bta_ag_send_ok(p_scb);
  if (cmd < sizeof bta_ag_hsp_cb_evt) send_val_evt(p_scb, bta_ag_hsp_cb_evt[cmd], p_arg, int_arg, 0);
}

// Handles one checked hands-free command. Cases that return are finished here; cases that break go
// on to report the event. Where no OK is sent before the break, the command is still open and is
// closed by a later result from the application.
void bta_ag_at_hfp_cback(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg) {
  auto* p_scb = (tBTA_AG_SCB*)p_user;
  APPL_TRACE_DEBUG("HFP AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, arg_type, int_arg,
                   trace_peer_text(p_arg).c_str());
  // The events are single bytes, so sizeof is also the number of entries.
  tBTA_AG_EVT event = cmd < sizeof bta_ag_hfp_cb_evt ? bta_ag_hfp_cb_evt[cmd] : 0;
  UINT8 chld_idx = 0;
  switch (cmd) {
    case CMD_A:
    case CMD_VGS:
    case CMD_VGM:
    case CMD_CHUP:
    case CMD_CBC:
      bta_ag_send_ok(p_scb);
      break;
    case CMD_D:
      // Three dial forms are told apart by the first character: ">" asks for a memory location and
      // must be followed by digits, "V" needs the VoIP feature on both sides, and the rest must be
      // a plain dial string.
      if (p_arg[0] == '>') {
        if (!utl_isintstr(p_arg + 1)) {
          bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_DSTR);
          return;
        }
      } else if (p_arg[0] == 'V') {
        if (!(p_scb->peer_features & BTA_AG_PEER_FEAT_VOIP) ||
            !(p_scb->features & BTA_AG_FEAT_VOIP)) {
          bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
          return;
        }
      } else if (!utl_isdialstr(p_arg)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_DSTR);
        return;
      }
      break;
    case CMD_CCWA:
      p_scb->ccwa_enabled = (UINT8)int_arg;
      bta_ag_send_ok(p_scb);
      return;
    case CMD_CHLD:
      if (arg_type == BTA_AG_AT_TEST) {
        // The longer list, with the forms that name a single call, is offered only if both sides
        // support it and the peer version is above 0x0104.
        BOOLEAN ecc = p_scb->peer_version > 0x0104 && (p_scb->features & BTA_AG_FEAT_ECC) &&
                      (p_scb->peer_features & BTA_AG_PEER_FEAT_ECC);
        bta_ag_send_result(p_scb, RES_CHLD,
                           ecc ? p_bta_ag_cfg->chld_val_ecc : p_bta_ag_cfg->chld_val, 0);
        bta_ag_send_ok(p_scb);
        // With three-way calling on both sides, this query is the last step of the connection
        // setup, so the service level connection is opened here and not at +CMER.
        bta_ag_svc_conn_open(p_scb, nullptr);
        return;
      }
      // A second character means that a call index follows the operation: "12" is operation 1 on
      // call 2. The index is refused unless both sides support enhanced call control.
      if (p_arg[0] != '\0' && p_arg[1] != '\0') {
        INT16 v = utl_str2int(p_arg + 1);
        if (v >= 0 && v <= 254) chld_idx = (UINT8)v;
        if (chld_idx != 0 && (!(p_scb->features & BTA_AG_FEAT_ECC) ||
                              !(p_scb->peer_features & BTA_AG_PEER_FEAT_ECC))) {
          bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
          return;
        }
      }
      if (p_arg[0] == '2') {
        for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
          tBTA_AG_SCB* p = &bta_ag_cb.scb[i];
          // 3 lies outside the 0 to 2 range announced for callheld, so no real value equals the
          // stored one. Only connections with an active call and no call being set up are marked.
          if (p->in_use && p->call_ind == 1 && p->callsetup_ind == 0) p->callheld_ind = 3;
        }
      }
      break;
    case CMD_CIND:
      // The list of indicators is fixed and is answered here. The current values are known to the
      // application, which returns them as BTA_AG_CIND_RES.
      if (arg_type == BTA_AG_AT_TEST) {
        bta_ag_send_result(p_scb, RES_CIND, p_bta_ag_cfg->cind_info, 0);
        bta_ag_send_ok(p_scb);
        return;
      }
      break;
    case CMD_CLIP:
      p_scb->clip_enabled = (UINT8)int_arg;
      bta_ag_send_ok(p_scb);
      return;
    case CMD_CMER: {
      INT16 v[4];
      bta_ag_parse_cmer(p_arg, v);
      // Only the first and last fields decide; a list with fewer than four fields fails because
      // the last stays -1.
      if (v[0] < 0 || v[3] < 0) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_INVALID_INDEX);
        return;
      }
      // Other modes are acknowledged but leave reporting as it was.
      if (v[0] == 3 && (v[3] == 0 || v[3] == 1)) p_scb->cmer_enabled = (UINT8)v[3];
      bta_ag_send_ok(p_scb);
      // Unless both sides support three-way calling, no +CHLD query is awaited, so this command
      // completes the setup. The svc_conn test keeps a repeated +CMER from opening it again.
      if (!p_scb->svc_conn && !((p_scb->features & BTA_AG_FEAT_3WAY) &&
                                (p_scb->peer_features & BTA_AG_PEER_FEAT_3WAY)))
        bta_ag_svc_conn_open(p_scb, nullptr);
      return;
    }
    case CMD_VTS:
      // One tone per command; a longer or empty argument is refused.
      if (strlen(p_arg) != 1) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_INVALID_INDEX);
        return;
      }
      bta_ag_send_ok(p_scb);
      break;
    case CMD_BINP:
      if (!(p_scb->features & BTA_AG_FEAT_VTAG)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      break;
    case CMD_BLDN:
    case CMD_CNUM:
      break;
    case CMD_BVRA:
    case CMD_NREC: {
      // Both commands follow the same pattern and differ only in the feature bit that allows them.
      UINT32 feat = cmd == CMD_BVRA ? BTA_AG_FEAT_VREC : BTA_AG_FEAT_ECNR;
      if (!(p_scb->features & feat)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      bta_ag_send_ok(p_scb);
      break;
    }
    case CMD_BRSF:
      p_scb->peer_features = (UINT16)int_arg;
      // Only the low 11 bits go to the headset. The largest result, 2047, fits the signed 16-bit
      // argument.
      bta_ag_send_result(p_scb, RES_BRSF, nullptr, (INT16)(p_scb->features & 0x7FF));
      bta_ag_send_ok(p_scb);
      return;
    case CMD_BTRH:
      if (!(p_scb->features & BTA_AG_FEAT_BTRH)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      if (arg_type == BTA_AG_AT_SET) {
        // The new state is announced on each connection in use, not just the one that sent the
        // command; the OK goes to the sender alone.
        for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
          tBTA_AG_SCB* p = &bta_ag_cb.scb[i];
          if (p->in_use) bta_ag_send_result(p, RES_BTRH, nullptr, int_arg);
        }
        bta_ag_send_ok(p_scb);
      } else {
        // The set form carries 0 to 2, so 3 tells the application that this is a query.
        int_arg = 3;
      }
      break;
    case CMD_CLCC:
      if (!(p_scb->features & BTA_AG_FEAT_ECS)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      break;
    case CMD_COPS:
      // Choosing the name format needs no action and is only acknowledged; the read form goes on
      // to the application.
      if (arg_type == BTA_AG_AT_SET) {
        bta_ag_send_ok(p_scb);
        return;
      }
      break;
    case CMD_CMEE:
      if (!(p_scb->features & BTA_AG_FEAT_EXTERR)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      p_scb->cmee_enabled = (UINT8)int_arg;
      bta_ag_send_ok(p_scb);
      return;
    case CMD_BIA:
      if (!bta_ag_parse_bia(p_scb, p_arg)) {
        bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_TSTR);
        return;
      }
      bta_ag_send_ok(p_scb);
      return;
    default:  // +BCC, +BCS, +BAC
      return;
  }
  if (event != 0) send_val_evt(p_scb, event, p_arg, int_arg, chld_idx);
}

// Called for lines that match no row (unknown TRUE) and for known commands with a refused argument
// (unknown FALSE, p_arg null).
void bta_ag_at_err_cback(void* p_user, BOOLEAN unknown, char* p_arg) {
  auto* p_scb = (tBTA_AG_SCB*)p_user;
  if (unknown && (!p_arg || p_arg[0] == '\0')) {
    APPL_TRACE_DEBUG("Empty AT cmd string received");
    bta_ag_send_ok(p_scb);
    return;
  }
  // With this feature the application must answer the unknown command itself, through
  // BTA_AG_UNAT_RES, so no error is sent here.
  if (unknown && (p_scb->features & BTA_AG_FEAT_UNAT)) {
    send_val_evt(p_scb, BTA_AG_AT_UNAT_EVT, p_arg, 0, 0);
    return;
  }
  bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
}

// Derives the call and callsetup indicators from a result code and sends only those that changed.
// Answering an incoming call moves call from 0 to 1 and callsetup from 1 to 0, so the headset gets
// "1,1" and then "2,0".
void bta_ag_send_call_inds(tBTA_AG_SCB* p_scb, UINT8 result) {
  UINT8 call = p_scb->call_ind;
  if (result == BTA_AG_IN_CALL_CONN_RES || result == BTA_AG_OUT_CALL_CONN_RES ||
      result == BTA_AG_IN_CALL_HELD_RES)
    call = 1;
  else if (result == BTA_AG_END_CALL_RES)
    call = 0;
  if (call != p_scb->call_ind) {
    // Stored even when reporting is off, so that later comparisons start from the true state.
    p_scb->call_ind = call;
    if (p_scb->cmer_enabled) {
      char s[8];
      snprintf(s, sizeof s, "1,%u", call);
      bta_ag_send_result(p_scb, RES_CIEV, s, 0);
    }
  }
  // Codes past the end of the table count as no call setup.
  UINT8 setup = result < sizeof bta_ag_callsetup_ind_tbl ? bta_ag_callsetup_ind_tbl[result] : 0;
  if (setup != p_scb->callsetup_ind) {
    p_scb->callsetup_ind = setup;
    if (p_scb->cmer_enabled) {
      char s[8];
      snprintf(s, sizeof s, "2,%u", setup);
      bta_ag_send_result(p_scb, RES_CIEV, s, 0);
    }
  }
}

// Sends RING, adds the caller's number if the headset asked for it and one is stored, and starts
// the timer for the next ring. The second parameter is unused.
void bta_ag_send_ring(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  bta_ag_send_result(p_scb, RES_RING, nullptr, 0);
  if (is_hfp(p_scb) && p_scb->clip_enabled && p_scb->clip[0] != '\0')
    bta_ag_send_result(p_scb, RES_CLIP, p_scb->clip, 0);
  bta_sys_start_timer(&p_scb->timer, BTA_AG_RING_TOUT_EVT, BTA_AG_RING_TOUT);
}

namespace {

// When this bit is set, the result handlers leave opening and closing audio to the application.
BOOLEAN sco_ctrl_by_app(const tBTA_AG_SCB* p_scb) {
  return (p_scb->features & BTA_AG_FEAT_NOSCO) != 0;
}

// Turns an application result into lines, indicators and audio changes. Where audio has to change
// before the headset is told, the pending step is kept in post_sco and finished by
// bta_ag_post_sco_open or bta_ag_post_sco_close.
void hfp_result(tBTA_AG_SCB* p_scb, tBTA_AG_API_RESULT* p_result) {
  APPL_TRACE_DEBUG("bta_ag_hfp_result : res = %d", p_result->result);
  tBTA_AG_RES_DATA* d = &p_result->data;
  UINT8 res = p_result->result;
  UINT8 code = res < sizeof bta_ag_trans_result ? bta_ag_trans_result[res] : 0;
  UINT16 h = bta_ag_scb_to_idx(p_scb);
  switch (res) {
    case BTA_AG_SPK_RES:
    case BTA_AG_MIC_RES:
      bta_ag_send_result(p_scb, code, nullptr, (INT16)d->num);
      break;
    case BTA_AG_INBAND_RING_RES:
      p_scb->inband_enabled = d->state;
      APPL_TRACE_DEBUG("inband_enabled set to %d", p_scb->inband_enabled);
      bta_ag_send_result(p_scb, code, nullptr, d->state);
      break;
    case BTA_AG_CIND_RES:
      // Single digits are read at fixed places: "1,0,1" gives call 1 and callsetup 0. Storing them
      // makes later changes compare with what the headset was told.
      p_scb->call_ind = (UINT8)(d->str[0] - '0');
      p_scb->callsetup_ind = d->str[0] ? (UINT8)(d->str[2] - '0') : 0;
      APPL_TRACE_DEBUG("cind call:%d callsetup:%d", p_scb->call_ind, p_scb->callsetup_ind);
      bta_ag_send_result(p_scb, code, d->str, 0);
      bta_ag_send_ok(p_scb);
      break;
    case BTA_AG_BINP_RES:
    case BTA_AG_CNUM_RES:
    case BTA_AG_CLCC_RES:
    case BTA_AG_COPS_RES:
    case BTA_AG_UNAT_RES:
      if (d->ok_flag == BTA_AG_OK_ERROR) {
        bta_ag_send_error(p_scb, (INT16)d->errcode);
      } else {
        // Empty text sends no result line, so an application with nothing to list can still close
        // the command with an OK.
        if (d->str[0] != '\0') bta_ag_send_result(p_scb, code, d->str, 0);
        if (d->ok_flag == BTA_AG_OK_DONE) bta_ag_send_ok(p_scb);
      }
      break;
    case BTA_AG_IND_RES:
      bta_ag_send_ind(p_scb, d->ind_id, d->ind_value, TRUE);
      break;
    case BTA_AG_BVRA_RES:
      bta_ag_send_result(p_scb, code, nullptr, d->state);
      break;
    case BTA_AG_BTRH_RES:
      if (d->ok_flag == BTA_AG_OK_ERROR) {
        bta_ag_send_error(p_scb, (INT16)d->errcode);
      } else {
        // 4 suppresses the +BTRH line and leaves just the OK, if one was asked for.
        if (d->num != 4) bta_ag_send_result(p_scb, code, nullptr, (INT16)d->num);
        if (d->ok_flag == BTA_AG_OK_DONE) bta_ag_send_ok(p_scb);
      }
      break;
    case BTA_AG_IN_CALL_RES: {
      bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      UINT16 type = d->num;
      // Number types from 128 to 175, and 255, are kept; others become 129. A number 123 with type
      // 145 is stored as "123,145", and with type 0 as "123,129".
      if (!((type >= 128 && type <= 175) || type == 255)) {
        type = 129;
        APPL_TRACE_DEBUG("CLIP type :%d", d->num);
      }
      // At most 507 characters are taken, which with the comma, a three-digit type and the
      // terminator makes 512. Without a number the old one is cleared, so it cannot be shown for
      // this call.
      if (d->str[0] != '\0')
        snprintf(p_scb->clip, sizeof p_scb->clip, "%.*s,%d", BTA_AG_AT_MAX_LEN - 5, d->str, type);
      else
        p_scb->clip[0] = '\0';
      // Audio of the previous call is still closing and its end has not been reported. The new
      // call is only noted, and bta_ag_post_sco_close reports the end first and this call after
      // it.
      if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END_INCALL;
        break;
      }
      bta_ag_send_call_inds(p_scb, res);
      if (!bta_ag_sco_is_open(p_scb) && bta_ag_inband_enabled(p_scb) && !sco_ctrl_by_app(p_scb)) {
        // Set before the open request, because bta_ag_post_sco_open reads it to start ringing once
        // the audio that carries the tone is up.
        p_scb->post_sco = BTA_AG_POST_SCO_RING;
        bta_ag_sco_open(p_scb, nullptr);
      } else {
        start_ring(p_scb);
      }
      break;
    }
    case BTA_AG_IN_CALL_CONN_RES:
      // Answering ends the repeated RING.
      bta_sys_stop_timer(&p_scb->timer);
      // If audio must open or close first, the indicators wait for that to finish. When audio is
      // already as wanted, or belongs to another connection, they go out at once.
      if (d->audio_handle == h && !bta_ag_sco_is_open(p_scb) && !sco_ctrl_by_app(p_scb)) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
        bta_ag_sco_open(p_scb, nullptr);
      } else if (d->audio_handle == 0 && bta_ag_sco_is_open(p_scb) && !sco_ctrl_by_app(p_scb)) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
        bta_ag_sco_close(p_scb, nullptr);
      } else {
        bta_ag_send_call_inds(p_scb, res);
      }
      break;
    case BTA_AG_CALL_WAIT_RES:
      // The waiting caller's number is sent only if the headset enabled it, but the callsetup
      // indicator changes either way.
      if (p_scb->ccwa_enabled) bta_ag_send_result(p_scb, code, d->str, 0);
      bta_ag_send_call_inds(p_scb, res);
      break;
    case BTA_AG_OUT_CALL_ORIG_RES:
      // Audio left over from before is dropped first, and the new call is reported when the close
      // completes.
      if (d->audio_handle == 0 && bta_ag_sco_is_open(p_scb) && !sco_ctrl_by_app(p_scb)) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_ORIG;
        bta_ag_sco_close(p_scb, nullptr);
        break;
      }
      bta_ag_send_call_inds(p_scb, res);
      if (d->audio_handle == h && !sco_ctrl_by_app(p_scb)) bta_ag_sco_open(p_scb, nullptr);
      break;
    case BTA_AG_OUT_CALL_ALERT_RES:
    case BTA_AG_CALL_CANCEL_RES:
      bta_ag_send_call_inds(p_scb, res);
      break;
    case BTA_AG_OUT_CALL_CONN_RES:
      // Here the indicators go out before the audio request, so nothing is left pending in
      // post_sco.
      bta_ag_send_call_inds(p_scb, res);
      if (!sco_ctrl_by_app(p_scb)) {
        if (d->audio_handle == h)
          bta_ag_sco_open(p_scb, nullptr);
        else if (d->audio_handle == 0)
          bta_ag_sco_close(p_scb, nullptr);
      }
      break;
    case BTA_AG_END_CALL_RES:
      bta_sys_stop_timer(&p_scb->timer);
      // A link still being opened also counts, so that audio does not come up after the call is
      // over.
      if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && !sco_ctrl_by_app(p_scb)) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
        bta_ag_sco_close(p_scb, nullptr);
      } else if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END_INCALL) {
        // The call that was waiting for the close has ended too, so only the first call's end
        // remains to be reported.
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
      } else {
        bta_ag_send_call_inds(p_scb, res);
        // Balances the bta_sys_sco_use made when the incoming call was announced.
        bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      }
      break;
    case BTA_AG_IN_CALL_HELD_RES:
      bta_sys_stop_timer(&p_scb->timer);
      bta_ag_send_call_inds(p_scb, res);
      break;
    default:
      break;
  }
}

// The headset counterpart of hfp_result. This service has no indicators, so a result leads only to
// gain lines, ringing, audio changes or free text.
void hsp_result(tBTA_AG_SCB* p_scb, tBTA_AG_API_RESULT* p_result) {
  APPL_TRACE_DEBUG("bta_ag_hsp_result : res = %d", p_result->result);
  tBTA_AG_RES_DATA* d = &p_result->data;
  UINT16 h = bta_ag_scb_to_idx(p_scb);
  switch (p_result->result) {
    case BTA_AG_SPK_RES:
    case BTA_AG_MIC_RES:
      bta_ag_send_result(p_scb, p_result->result == BTA_AG_SPK_RES ? RES_VGS : RES_VGM, nullptr,
                         (INT16)d->num);
      break;
    case BTA_AG_INBAND_RING_RES:
      p_scb->inband_enabled = d->state;
      break;
    case BTA_AG_IN_CALL_RES:
      bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      if (!bta_ag_sco_is_open(p_scb) && bta_ag_inband_enabled(p_scb) && !sco_ctrl_by_app(p_scb)) {
        // Up to version 1.1 a RING follows once audio is open; for later versions
        // BTA_AG_POST_SCO_NONE means that only the in-band tone is heard.
        p_scb->post_sco = p_scb->hsp_version <= HFP_VERSION_1_1 ? BTA_AG_POST_SCO_RING
                                                                : BTA_AG_POST_SCO_NONE;
        bta_ag_sco_open(p_scb, nullptr);
      } else {
        start_ring(p_scb);
      }
      break;
    case BTA_AG_IN_CALL_CONN_RES:
    case BTA_AG_OUT_CALL_ORIG_RES:
      if (p_result->result == BTA_AG_IN_CALL_CONN_RES) bta_sys_stop_timer(&p_scb->timer);
      if (!sco_ctrl_by_app(p_scb)) {
        // A handle that is neither this connection's nor 0 means the audio belongs elsewhere, and
        // nothing changes here.
        if (d->audio_handle == h)
          bta_ag_sco_open(p_scb, nullptr);
        else if (d->audio_handle == 0)
          bta_ag_sco_close(p_scb, nullptr);
      }
      break;
    case BTA_AG_END_CALL_RES:
      bta_sys_stop_timer(&p_scb->timer);
      if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && !sco_ctrl_by_app(p_scb))
        bta_ag_sco_close(p_scb, nullptr);
      else
        bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      break;
    case BTA_AG_UNAT_RES:
      if (d->ok_flag == BTA_AG_OK_ERROR) {
        bta_ag_send_result(p_scb, RES_ERROR, nullptr, 0);
      } else {
        // The row for this code has an empty prefix, so the application's text goes out as it
        // stands.
        if (d->str[0] != '\0') bta_ag_send_result(p_scb, RES_UNAT, d->str, 0);
        if (d->ok_flag == BTA_AG_OK_DONE) bta_ag_send_ok(p_scb);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// The service of the current connection selects the handler, so the same application call suits
// both kinds of link.
void bta_ag_result(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  if (!p_data) return;
  if (is_hfp(p_scb))
    hfp_result(p_scb, &p_data->api_result);
  else
    hsp_result(p_scb, &p_data->api_result);
}

// Completes the step that waited for audio to open. Other pending values are left alone, since
// they belong to the closing of audio.
void bta_ag_post_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  switch (p_scb->post_sco) {
    case BTA_AG_POST_SCO_RING:
      bta_ag_send_ring(p_scb, p_data);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_CONN:
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    default:
      break;
  }
}

// Completes the step that waited for audio to close. In the simple cases post_sco is reset last,
// which ends the pending step.
void bta_ag_post_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  switch (p_scb->post_sco) {
    case BTA_AG_POST_SCO_CLOSE_RFC:
      bta_ag_rfc_do_close(p_scb, p_data);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_CONN:
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_ORIG:
      bta_ag_send_call_inds(p_scb, BTA_AG_OUT_CALL_ORIG_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_END:
      bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_END_INCALL:
      // The old call must be cleared before the new one is shown. Starting from call 1 and
      // callsetup 0, the headset gets "1,0" and then "2,1"; the new call alone would leave call at
      // 1.
      bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_RES);
      // The new call now gets the same choice as in hfp_result: audio first for an in-band tone,
      // or a RING at once.
      if (bta_ag_inband_enabled(p_scb) && !sco_ctrl_by_app(p_scb)) {
        p_scb->post_sco = BTA_AG_POST_SCO_RING;
        bta_ag_sco_open(p_scb, p_data);
      } else {
        p_scb->post_sco = BTA_AG_POST_SCO_NONE;
        start_ring(p_scb);
      }
      break;
    default:
      break;
  }
}
