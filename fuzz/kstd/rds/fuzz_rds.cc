// The RDS decoder on raw block tuples as the chip's buffer holds them. The
// first byte picks RDS or RBDS and the size of the pieces the data is
// handed over in (1 to 32 bytes, so pieces longer than the receiver's 24
// reach the decoder too); the rest is the data.
#include <stdint.h>
#include <string.h>

#include "bta_fm_rds_api.h"
#include "plat_log.h"

UINT32 rds_fuzz_sink;  // outside the unit's view, so the reads stay

namespace {
void Quiet(int, const char*, const char*) {}
// Reads what each event points at, so a pointer out of bounds shows.
void Cback(UINT8 evt, tBTA_FM_RDS_EVENT_INFO* p, UINT8) {
  switch (evt) {
    case BTA_RDS_PS_EVT:
    case BTA_RDS_TPYN_EVT:
      rds_fuzz_sink += (UINT32)strlen(p->p_ps);
      break;
    case BTA_RDS_RT_EVT:
      rds_fuzz_sink += (UINT32)strlen(p->rt.p_text);
      break;
    case BTA_RDS_TPY_EVT:
      rds_fuzz_sink += (UINT32)strlen(p->pty.p_name);
      break;
    case BTA_RDS_CODE_TBL_EVT:
      *p->p_code_tbl = (UINT8)(rds_fuzz_sink & 3);
      break;
    default:
      rds_fuzz_sink += evt;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    plat_log_set_stderr_prio(ANDROID_LOG_SILENT);
    plat_log_set_sink(Quiet);
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  UINT8 sel = data[0];
  BTA_FmRDSInitDecoder();
  BTA_FmRDSRegister(sel & 1, 0xFFFFFFFF, Cback, 1);
  BTA_FmRDSResetDecoder(1);
  size_t piece = ((sel >> 1) & 31) + 1;
  data++;
  size--;
  while (size) {
    size_t n = size < piece ? size : piece;
    // Each piece in a buffer of exactly its size.
    UINT8* p = new UINT8[n];
    memcpy(p, data, n);
    BTA_FmRDSDecode(1, p, (UINT16)n);
    delete[] p;
    data += n;
    size -= n;
  }
  return 0;
}
