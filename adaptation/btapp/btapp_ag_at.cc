// Application-side AT interpreter of the dual hands-free mode: answers part
// of the hands-free units' AT traffic itself and shares the framework's
// unsolicited results between the connections. A line it does not handle
// is left for the pass-through path.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "bt_trace.h"
#include "bta_sys_utl.h"
#include "btapp_ag.h"
#include "plat_properties.h"

#define AT_ACT 0x01
#define AT_SET 0x02
#define AT_READ 0x04
#define AT_TEST 0x08
#define AT_INT 1

#define CMD_CALL 0
#define CMD_CHUP 1
#define CMD_CKPD 2
#define CMD_CLIP 3
#define CMD_IND 4
#define CMD_CMEE 5
#define CMD_BRSF 6
#define CMD_CHLD 7
#define CMD_RING 8
#define CMD_VGS 9
#define CMD_END 10

#define BTAPP_AG_DUAL_FEATURES 99
#define PEER_FEAT_3WAY 0x02
#define PEER_FEAT_VOL 0x10

const tBTAPP_AT_ENTRY btapp_ag_at_hf_cmd[] = {
    {"A", AT_ACT, AT_INT, 0, 0, CMD_CALL},          {"+CHUP", AT_ACT, AT_INT, 0, 0, CMD_CHUP},
    {"+CKPD", AT_ACT | AT_SET, AT_INT, 200, 200, CMD_CKPD},
    {"+CLIP", AT_SET, AT_INT, 0, 1, CMD_CLIP},      {"+CMER", AT_SET, AT_INT, 0, 0, CMD_IND},
    {"+CMEE", AT_SET, AT_INT, 0, 1, CMD_CMEE},      {"+BRSF", AT_SET, AT_INT, 0, 32767, CMD_BRSF},
    {"+CHLD", AT_TEST, AT_INT, 0, 0, CMD_CHLD},     {"+BLDN", AT_ACT, AT_INT, 0, 0, CMD_CALL},
    {"D", AT_ACT, AT_INT, 0, 0, CMD_CALL},          {"", 0, 0, 0, 0, CMD_END}};

const tBTAPP_AT_ENTRY btapp_ag_at_ag_unsol_rsp[] = {{"RING", AT_ACT, AT_INT, 0, 0, CMD_RING},
                                                    {"+CIEV", AT_ACT, AT_INT, 0, 0, CMD_IND},
                                                    {"+CCWA", AT_ACT, AT_INT, 0, 0, CMD_IND},
                                                    {"+VGS", AT_ACT, AT_INT, 0, 0, CMD_VGS},
                                                    {"", 0, 0, 0, 0, CMD_END}};

namespace {

// Gateway handle of connection i (0 when this application keeps none there).
UINT16 conn_handle(int i) {
  const tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
  return i == 0 && c->rf_chan != -1 ? c->handle : 0;
}

BOOLEAN conn_audio_up(int i) {
  return i == 0 && btapp_ag_conn_info_tbl[0].rf_chan != -1 && btapp_ag_conn_info_tbl[0].audio_up;
}

UINT8 conn_service(int i) {
  return i == 0 ? btapp_ag_conn_info_tbl[0].service_id : 0;
}

void answer(tBTAPP_AT_CTX* ctx, UINT16 handle, const char* text, size_t len) {
  bta_ag_ci_rx_write(handle, text, (UINT16)len);
  ctx->answered = TRUE;
}

void answer_str(tBTAPP_AT_CTX* ctx, const char* text) {
  answer(ctx, ctx->ag_handle, text, strlen(text));
}

tBTAPP_AG_AT_SETTINGS* settings(const tBTAPP_AT_CTX* ctx) {
  return &btapp_ag_dualhf_cb.at[ctx->conn_idx & 1];
}

void handle_evt(tBTAPP_AT_CTX* ctx, const char* text, UINT16 len, UINT16 cmd) {
  tBTAPP_AG_DUALHF_CB* d = &btapp_ag_dualhf_cb;
  int me = ctx->conn_idx & 1, other = 1 - me;
  switch (cmd) {
    case CMD_CALL:
      d->call_handle = (INT16)ctx->ag_handle;
      return;
    case CMD_CKPD:
      if (d->call_setup && !conn_audio_up(me) && conn_audio_up(other)) {
        d->call_handle = (INT16)ctx->ag_handle;
        answer(ctx, conn_handle(0) ? conn_handle(0) : ctx->ag_handle, "\r\nOK\r\n", 6);
        ctx->handled = TRUE;
      } else if (!d->call_setup) {
        d->call_handle = (INT16)ctx->ag_handle;
      }
      return;
    case CMD_IND: {
      std::string t(text, len);
      bool special = t.find("+CIEV: 3,") != std::string::npos ||
                     t.find("+CCWA") != std::string::npos || t.find("+CIEV: 4,") != std::string::npos;
      for (int i = 0; i < 2; i++) {
        UINT16 h = conn_handle(i);
        if (!h || !d->at[i].cmer) continue;
        if (d->call_setup && special) {
          if (h == (UINT16)d->call_handle) continue;
          if (d->at[i].peer_feat & PEER_FEAT_3WAY) {
            answer(ctx, h, text, len);
          } else {
            size_t p = t.find("\r\n+CIEV: 4,");
            if (p != std::string::npos) answer(ctx, h, t.c_str() + p, std::min<size_t>(14, t.size() - p));
          }
        } else if (!d->call_setup) {
          answer(ctx, h, text, len);
        }
      }
      if (t.find("+CIEV: 2,1") != std::string::npos) d->call_setup = 1;
      if (t.find("+CIEV: 2,0") != std::string::npos) {
        d->call_setup = 0;
        d->call_handle = -1;
      }
      ctx->handled = TRUE;
      return;
    }
    case CMD_RING:
      for (int i = 0; i < 2; i++) {
        UINT16 h = conn_handle(i);
        if (!h) continue;
        if (d->at[i].clip)
          answer(ctx, h, text, len);
        else
          answer(ctx, h, "\r\nRING\r\n", 8);
      }
      ctx->handled = TRUE;
      return;
    case CMD_VGS:
      for (int i = 0; i < 2; i++) {
        UINT16 h = conn_handle(i);
        if (h && (conn_service(i) == BTA_HSP_SERVICE_ID || (d->at[i].peer_feat & PEER_FEAT_VOL)))
          answer(ctx, h, text, len);
      }
      ctx->handled = TRUE;
      return;
    default:  // +CHUP and the set-up commands go on to the framework
      return;
  }
}

void handle_set(tBTAPP_AT_CTX* ctx, const tBTAPP_AT_ENTRY* e, const char* arg, const char* text,
                UINT16 len) {
  tBTAPP_AG_AT_SETTINGS* s = settings(ctx);
  if (e->cmd_num == CMD_IND) {
    int v[6], n = 0;
    const char* p = arg;
    while (n < 6 && *p) {
      char num[8];
      size_t k = 0;
      while (*p && *p != ',' && k < sizeof num - 1) num[k++] = *p++;
      num[k] = 0;
      v[n++] = utl_str2int(num);
      if (*p == ',') p++;
      else if (*p) break;
    }
    ctx->handled = TRUE;
    if (n < 4) {
      answer_str(ctx, "\r\nERROR\r\n");
      return;
    }
    if (v[0] != 3 || v[1] != 0 || v[2] != 0) return;
    if (v[3] == 0 || v[3] == 1) {
      s->cmer = (UINT8)v[3];
      if (!(s->peer_feat & PEER_FEAT_3WAY)) ctx->slc_done = TRUE;
      answer_str(ctx, "\r\nOK\r\n");
    } else {
      answer_str(ctx, "\r\nCME ERROR: 4\r\n");
    }
    return;
  }
  if (e->cmd_num == CMD_CKPD) {
    handle_evt(ctx, text, len, CMD_CKPD);
    return;
  }
  INT16 val = utl_str2int(arg);
  ctx->handled = TRUE;
  if (val < (INT16)e->min || val > (INT16)e->max) {
    answer_str(ctx, "\r\nERROR\r\n");
    return;
  }
  if (e->cmd_num == CMD_CMEE) s->cmee = val > 0;
  if (e->cmd_num == CMD_CLIP) s->clip = val > 0;
  if (e->cmd_num == CMD_BRSF) {
    s->peer_feat = (UINT8)val;
    char b[32];
    snprintf(b, sizeof b, "\r\n+BRSF: %d\r\n", BTAPP_AG_DUAL_FEATURES);
    answer_str(ctx, b);
  }
  answer_str(ctx, "\r\nOK\r\n");
}

void handle_read(tBTAPP_AT_CTX* ctx, UINT16 cmd) {
  tBTAPP_AG_AT_SETTINGS* s = settings(ctx);
  char b[40];
  switch (cmd) {
    case CMD_CMEE:
      snprintf(b, sizeof b, "\r\n+CMEE: %d\r\n", s->cmee);
      break;
    case CMD_CLIP:
      snprintf(b, sizeof b, "\r\n+CLIP: %d\r\n", s->clip);
      break;
    case CMD_IND:
      snprintf(b, sizeof b, "\r\n+CMER: 3,0,0,%d\r\n", s->cmer);
      break;
    default:
      return;
  }
  answer_str(ctx, b);
  ctx->handled = TRUE;
}

void handle_test(tBTAPP_AT_CTX* ctx, UINT16 cmd) {
  if (cmd != CMD_CHLD) return;
  char v[PROPERTY_VALUE_MAX];
  int n = property_get("service.vltn.bt.3way_support", v, "");
  if (n > 0 && strcmp(v, "true") != 0) {
    answer_str(ctx, "\r\n+CHLD: (0,1,2)\r\n");
  } else {
    answer_str(ctx, "\r\n+CHLD: (0,1,2,3)\r\n");
    ctx->slc_done = TRUE;
  }
  answer_str(ctx, "\r\nOK\r\n");
  ctx->handled = TRUE;
}

}  // namespace

void btapp_at_parse(tBTAPP_AT_CTX* ctx, const char* p_text, UINT16 len) {
  ctx->handled = FALSE;
  ctx->p_tbl = ctx->from_hf ? btapp_ag_at_hf_cmd : btapp_ag_at_ag_unsol_rsp;
  UINT16 i = 0;
  if (ctx->from_hf) {
    while (i + 1 < len && !((p_text[i] == 'A' || p_text[i] == 'a') &&
                            (p_text[i + 1] == 'T' || p_text[i + 1] == 't')))
      i++;
    if (i + 1 >= len) return;
    i += 2;
  } else {
    while (i < len && p_text[i] != '+' && p_text[i] != 'R') i++;
    if (i >= len) return;
  }
  UINT16 n = 0;
  while (i < len && p_text[i] != '\r' && n < BTAPP_AT_LINE_LEN - 1) ctx->line[n++] = p_text[i++];
  ctx->line[n] = '\0';

  const tBTAPP_AT_ENTRY* e = ctx->p_tbl;
  UINT16 idx = 0;
  for (; e->p_cmd[0]; e++, idx++)
    if (!utl_strucmp(e->p_cmd, ctx->line)) break;
  if (!e->p_cmd[0]) {
    if (idx == 0)
      APPL_TRACE_DEBUG("bta_ag_at_parse: %d  Cmd NOT Found ! idx = %d", ctx->from_hf, idx);
    else
      APPL_TRACE_ERROR("bta_ag_at_parse: %d  Cmd NOT Found! idx = %d", ctx->from_hf, idx);
    return;
  }
  APPL_TRACE_ERROR("\n FOUND A MATCH .... ");
  const char* arg = ctx->line + strlen(e->p_cmd);
  size_t rest = strlen(arg);
  UINT8 type;
  // A result from the framework carries its value after ": ".
  if (rest == 0 || !ctx->from_hf) {
    type = AT_ACT;
  } else if (arg[0] == '?') {
    if (rest > 1) return;  // "?" followed by more text
    type = AT_READ;
  } else if (arg[0] == '=' && rest == 2 && arg[1] == '?') {
    type = AT_TEST;
  } else if (arg[0] == '=' && rest > 1) {
    type = AT_SET;
    arg++;
  } else {
    return;  // "=" alone or another character: nothing of ours
  }
  if (!(e->arg_type & type)) return;
  switch (type) {
    case AT_SET:
      APPL_TRACE_DEBUG("btapp_ag_at_parse set: %d  Cmd Found! idx = %d", ctx->from_hf, idx);
      handle_set(ctx, e, arg, p_text, len);
      break;
    case AT_READ:
      APPL_TRACE_DEBUG("btapp_ag_at_parse read: %d  Cmd Found! idx = %d", ctx->from_hf, idx);
      handle_read(ctx, e->cmd_num);
      break;
    case AT_TEST:
      APPL_TRACE_ERROR("btapp_ag_at_parse test: %d  Cmd Found! idx = %d", ctx->from_hf, idx);
      handle_test(ctx, e->cmd_num);
      break;
    default:
      APPL_TRACE_DEBUG("btapp_ag_at_parse evt: %d  Cmd Found! idx = %d", ctx->from_hf, idx);
      handle_evt(ctx, p_text, len, e->cmd_num);
      break;
  }
}

int get_response_type(const char* p_text, UINT16 len) {
  if (len >= 6 && !memcmp(p_text + len - 6, "\r\nOK\r\n", 6)) return 1;
  if (len >= 9 && !memcmp(p_text + len - 9, "\r\nERROR\r\n", 9)) return 1;
  if (len >= 11 && !memcmp(p_text, "\r\n+CME ERROR", 11)) return 2;
  return 0;
}
