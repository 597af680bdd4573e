// AT line assembler and command matcher: bytes from the RFCOMM link become
// lines, and each line after "AT" is matched against the command table.
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"
#include "bta_sys_utl.h"

// Gathers received bytes into lines and turns each complete AT line into one callback.
// bta_ag_at_parse fills a buffer that it allocates on first use and keeps between calls, so a
// command may arrive in pieces. A finished line goes to bta_ag_process_at, which finds its table
// row, works out the argument form, checks it and then calls either the command or the error
// callback. The table, the callbacks and cmd_max_len must be set in the control block before
// parsing starts, and bta_ag_at_reinit gives the buffer back.
void bta_ag_at_init(tBTA_AG_AT_CB* p_cb) {
  p_cb->p_cmd_buf = nullptr;
  p_cb->cmd_pos = 0;
}

void bta_ag_at_reinit(tBTA_AG_AT_CB* p_cb) {
  if (p_cb->p_cmd_buf) GKI_freebuf(p_cb->p_cmd_buf);
  p_cb->p_cmd_buf = nullptr;
  p_cb->cmd_pos = 0;
}

void bta_ag_process_at(tBTA_AG_AT_CB* p_cb) {
  char* p_arg = p_cb->p_cmd_buf + 2;  // after "AT"
  UINT16 idx = 0;
  size_t cmd_len = 0;
  // The first matching prefix wins, so a command that begins with another command's text has to
  // stand before it in the table.
  for (; p_cb->p_at_tbl[idx].p_cmd[0] != '\0'; idx++) {
    cmd_len = strlen(p_cb->p_at_tbl[idx].p_cmd);
    // Table text as the pattern: a prefix of the received text, its case ignored.
    if (!utl_strucmp(p_cb->p_at_tbl[idx].p_cmd, p_arg)) break;
  }
  const tBTA_AG_AT_ENTRY* e = &p_cb->p_at_tbl[idx];
  if (e->p_cmd[0] == '\0') {
    (*p_cb->p_err_cback)(p_cb->p_user, TRUE, p_arg);
    return;
  }
  p_arg += cmd_len;
  UINT8 arg_type;
  size_t rest = strlen(p_arg);
  if (rest == 0) {
    arg_type = BTA_AG_AT_NONE;
  } else if (p_arg[0] == '?' && rest == 1) {
    arg_type = BTA_AG_AT_READ;
    p_arg++;
  } else if (p_arg[0] == '=' && rest == 1) {
    arg_type = BTA_AG_AT_FREE;
    p_arg++;
  } else if (p_arg[0] == '=' && rest == 2 && p_arg[1] == '?') {
    // "=?" must be tested before the plain "=" case, which would otherwise take it as a set with
    // the argument "?".
    arg_type = BTA_AG_AT_TEST;
    p_arg += 2;
  } else if (p_arg[0] == '=') {
    arg_type = BTA_AG_AT_SET;
    p_arg++;
  } else {
    arg_type = BTA_AG_AT_FREE;
  }
  // Argument forms are bits, so one row can allow several. The error callback gets FALSE here
  // because the command itself is known.
  if (!(arg_type & e->arg_type)) {
    (*p_cb->p_err_cback)(p_cb->p_user, FALSE, nullptr);
    return;
  }
  INT16 int_arg = 0;
  if (arg_type == BTA_AG_AT_SET && e->fmt == BTA_AG_AT_INT) {
    int_arg = utl_str2int(p_arg);
    // The tables' minimums are 0 or more, so a negative number is refused here as well.
    if (int_arg < (INT16)e->min || int_arg > e->max) {
      (*p_cb->p_err_cback)(p_cb->p_user, FALSE, nullptr);
      return;
    }
  }
  (*p_cb->p_cmd_cback)(p_cb->p_user, idx, arg_type, p_arg, int_arg);
}

void bta_ag_at_parse(tBTA_AG_AT_CB* p_cb, const char* p_buf, UINT16 len) {
  if (p_cb->p_cmd_buf == nullptr) {
    p_cb->p_cmd_buf = (char*)GKI_getbuf(p_cb->cmd_max_len);
    if (p_cb->p_cmd_buf == nullptr) return;
    p_cb->cmd_pos = 0;
  }
  for (UINT16 i = 0; i < len; i++) {
    // An over-long line is dropped unanswered; gathering restarts.
    if (p_cb->cmd_pos >= p_cb->cmd_max_len - 1) p_cb->cmd_pos = 0;
    char c = p_buf[i];
    if (p_cb->cmd_pos == 0 && c == '\0') continue;
    p_cb->p_cmd_buf[p_cb->cmd_pos] = c;
    if (c == '\r' || c == '\n') {
      p_cb->p_cmd_buf[p_cb->cmd_pos] = '\0';
      // At least one character must follow "AT". The line feed of a CR LF pair ends an empty line
      // and is ignored here.
      if (p_cb->cmd_pos > 2 && (p_cb->p_cmd_buf[0] == 'A' || p_cb->p_cmd_buf[0] == 'a') &&
          (p_cb->p_cmd_buf[1] == 'T' || p_cb->p_cmd_buf[1] == 't')) {
        p_cb->cmd_pos = 0;
        bta_ag_process_at(p_cb);
      }
      p_cb->cmd_pos = 0;
    } else if (c == 0x1A || c == 0x1B) {
      // The length check above leaves room for both the control character and this terminator.
      p_cb->p_cmd_buf[++p_cb->cmd_pos] = '\0';
      p_cb->cmd_pos = 0;
      (*p_cb->p_err_cback)(p_cb->p_user, TRUE, p_cb->p_cmd_buf);
    } else {
      p_cb->cmd_pos++;
    }
  }
}
