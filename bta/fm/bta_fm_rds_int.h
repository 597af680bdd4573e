// RDS decoder internals shared by the group readers.
#pragma once
#include "bta_fm_rds_api.h"

#define BTA_RDS_LEFT_MAX 24
#define BTA_RDS_ODA_MAX 10

typedef struct {
  tBTA_RDS_AF_LIST list;
  UINT16 tuned;     // method B tuned-frequency code
  UINT16 expected;  // 255 unknown
  UINT16 sample_len;
  UINT8 ready;
  UINT8 chg_cnt;
  UINT8 sample[4];
  UINT8 held;
  UINT8 lfmf;
  UINT8 early;
} tBTA_RDS_AF_STATE;

typedef struct {
  UINT16 aid;
  UINT8 gtc;
} tBTA_RDS_ODA_ENTRY;

typedef struct {
  UINT32 mask;
  tBTA_RDS_CBACK* p_cback;
  UINT8 app_id;
  UINT8 mode;
  UINT8 code_tbl;
  UINT8 pi_cnt, pty_cnt, tpta_cnt, di_cnt, ms_cnt;
  UINT16 pi;
  UINT8 pty;
  UINT8 tp_ta;
  UINT8 di;
  UINT8 di_mask;
  tBTA_RDS_PIN pin;
  tBTA_RDS_CT ct;
  char rt[65];
  UINT8 rt_q[32];
  UINT8 rt_ab;
  UINT32 rt_mask;
  UINT8 ptyn_mask;
  char ptyn[9];
  char ps[9];
  UINT8 ps_mask;
  UINT8 ps_gtc;
  tBTA_RDS_AF_STATE af;
  UINT8 left[BTA_RDS_LEFT_MAX];
  UINT8 left_cnt;
  UINT8 ms;
  tBTA_RDS_ODA_ENTRY oda[BTA_RDS_ODA_MAX];
  char ps_on[9];
  UINT16 pi_on_14a;
  UINT16 pi_on_14b;
  tBTA_RDS_AF_STATE af_on;
  UINT8 tp_ta_on;
  UINT8 tp_ta_on_cnt;
  tBTA_RDS_RTP rtp;
  tBTA_RDS_BLK_STATS stats;
} tBTA_RDS_CB;
extern tBTA_RDS_CB bta_rds_cb;

// One received group: four 3-byte tuples.
typedef const UINT8* tBTA_RDS_GRP;
inline UINT8 rds_msb(tBTA_RDS_GRP g, int blk) {
  return g[3 * blk + 1];
}
inline UINT8 rds_lsb(tBTA_RDS_GRP g, int blk) {
  return g[3 * blk + 2];
}
inline UINT16 rds_word(tBTA_RDS_GRP g, int blk) {
  return (UINT16)((g[3 * blk + 1] << 8) | g[3 * blk + 2]);
}

BOOLEAN bta_rds_blk_quality(UINT8 id, UINT8 first, UINT8 worst);
BOOLEAN bta_rds_blk_ok(tBTA_RDS_GRP g, int blk, UINT8 id, UINT8 worst);
// Reports an event to the client when the mask lets it through.
void bta_rds_report(UINT8 event, tBTA_FM_RDS_EVENT_INFO* p_data);
const char* bta_rds_pty_name(UINT8 pty);
void bta_rds_af_reset(tBTA_RDS_AF_STATE* p);

// Readers of the second file.
void bta_rds_read_af(tBTA_RDS_GRP g);
void bta_rds_decode_af_a(tBTA_RDS_AF_STATE* p, UINT8 b1, UINT8 b2);
void bta_rds_read_eon(tBTA_RDS_GRP g);
void bta_rds_read_eon_ta(tBTA_RDS_GRP g);
void bta_rds_read_oda_aid(tBTA_RDS_GRP g);
// True when the group went to an open-data application.
BOOLEAN bta_rds_read_oda(tBTA_RDS_GRP g, UINT8 gtc);
void bta_rds_read_tdc(tBTA_RDS_GRP g, UINT8 gtc);
void bta_rds_read_ews(tBTA_RDS_GRP g);
