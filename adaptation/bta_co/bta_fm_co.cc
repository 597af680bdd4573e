// Call-outs of the FM receiver module: RDS bytes go to the application
// task in pieces of 24, where the decoder runs.
#include "bt_trace.h"
#include "bta_fm_int.h"
#include "bta_fmtx_api.h"
#include "btapp_fm.h"

#define FM_RDS_PIECE 24

void bta_fm_co_rds_data(const UINT8* p_data, UINT16 len) {
  if (!len) return;
  APPL_TRACE_DEBUG("bta_fm_co_rds_data - Send RDS data [%d bytes]", len);
  for (UINT16 off = 0; off < len; off = (UINT16)(off + FM_RDS_PIECE))
    btapp_fm_mail_rds(p_data + off, (UINT16)(len - off < FM_RDS_PIECE ? len - off : FM_RDS_PIECE));
}

void bta_fm_co_init(UINT8 rbds) {
  APPL_TRACE_DEBUG("bta_fm_init_co");
  BTA_FmRDSInitDecoder();
  BTA_FmRDSRegister(rbds, 0xFFFFFFFF, btapp_fm_rdsp_cback, 1);
  BTA_FmRDSResetDecoder(1);
}

void bta_fm_co_close(void) {
  BTA_FmRDSResetDecoder(1);
}

void bta_fm_co_reset_rds_engine(void) {
  BTA_FmRDSResetDecoder(1);
}

// The transmitter's audio and RDS set-up needs nothing from this platform.
void bta_fmtx_co_enable(UINT8) {}
void bta_fmtx_co_disable(void) {}
void bta_fmtx_co_aud_path(UINT8) {}
UINT8 bta_fmtx_co_rds_init(UINT8 mode) {
  return mode;
}
