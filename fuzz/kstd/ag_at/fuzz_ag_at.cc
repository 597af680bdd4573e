// The first byte picks the table and the read size; the rest is the peer's
// bytes, fed in reads of that size as RFCOMM would hand them over.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bta_ag_int.h"

// Class-of-device helpers of the utilities the matcher shares; unused here.
static UINT8 cod[3];
UINT8* BTM_ReadDeviceClass(void) {
  return cod;
}
tBTM_STATUS BTM_SetDeviceClass(const UINT8*) {
  return 0;
}

static const char* g_buf;
static size_t g_lines;

static void check_arg(const char* p) {
  // Every argument handed on lies inside the command buffer and is terminated there.
  if (p && (p < g_buf || p + strlen(p) >= g_buf + BTA_AG_CMD_MAX_LEN)) __builtin_trap();
}
static void cmd_cb(void*, UINT16, UINT8, char* p_arg, INT16) {
  check_arg(p_arg);
  g_lines++;
}
static void err_cb(void*, BOOLEAN, char* p_arg) {
  check_arg(p_arg);
  g_lines++;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool gki_up = false;
  if (!gki_up) {
    GKI_init();
    gki_up = true;
  }
  if (size < 1) return 0;
  tBTA_AG_AT_CB at = {};
  at.p_at_tbl = (data[0] & 0x80) ? bta_ag_hsp_cmd : bta_ag_hfp_cmd;
  at.p_cmd_cback = cmd_cb;
  at.p_err_cback = err_cb;
  at.cmd_max_len = BTA_AG_CMD_MAX_LEN;
  size_t step = (data[0] & 0x7F) + 1;
  bta_ag_at_init(&at);
  at.p_cmd_buf = (char*)GKI_getbuf(BTA_AG_CMD_MAX_LEN);
  if (!at.p_cmd_buf) return 0;
  g_buf = at.p_cmd_buf;
  data++;
  size--;
  while (size > 0) {
    size_t n = size < step ? size : step;
    // Each read in its own exact-size heap block, so a read past it is seen.
    char* chunk = new char[n];
    memcpy(chunk, data, n);
    bta_ag_at_parse(&at, chunk, (UINT16)n);
    delete[] chunk;
    data += n;
    size -= n;
  }
  bta_ag_at_reinit(&at);
  return 0;
}
