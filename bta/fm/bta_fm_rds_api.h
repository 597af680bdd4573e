// RDS/RBDS decoder: turns the chip's raw block tuples into programme
// information for one registered client.
#pragma once
#include "bt_types.h"

// Event numbers and mask bits are separate series. Up to BTA_RDS_SLC_EVT the bit is 1 << (event -
// 1), so event 9 pairs with 0x0100. BTA_RDS_CODE_TBL_EVT has no bit, so from BTA_RDS_EON_EVT on
// the shift is event - 2, and event 17 pairs with 0x8000.
#define BTA_RDS_REG_EVT 0
#define BTA_RDS_PI_EVT 1
#define BTA_RDS_TPY_EVT 2
#define BTA_RDS_TP_EVT 3
#define BTA_RDS_DI_EVT 4
#define BTA_RDS_MS_EVT 5
#define BTA_RDS_AF_EVT 6
#define BTA_RDS_PS_EVT 7
#define BTA_RDS_TPYN_EVT 8
#define BTA_RDS_RT_EVT 9
#define BTA_RDS_PIN_EVT 10
#define BTA_RDS_CT_EVT 11
#define BTA_RDS_ODA_EVT 12
#define BTA_RDS_TDC_EVT 13
#define BTA_RDS_EWS_EVT 14
#define BTA_RDS_SLC_EVT 15
#define BTA_RDS_CODE_TBL_EVT 16
#define BTA_RDS_EON_EVT 17
#define BTA_RDS_TMC_EVT 18
#define BTA_RDS_RTP_EVT 19
#define BTA_RDS_STATS_EVT 20

// Event mask bits.
#define BTA_RDS_PI_BIT 0x0001
#define BTA_RDS_PTY_BIT 0x0002
#define BTA_RDS_TP_BIT 0x0004
#define BTA_RDS_DI_BIT 0x0008
#define BTA_RDS_MS_BIT 0x0010
#define BTA_RDS_AF_BIT 0x0020
#define BTA_RDS_PS_BIT 0x0040
#define BTA_RDS_PTYN_BIT 0x0080
#define BTA_RDS_RT_BIT 0x0100
#define BTA_RDS_PIN_BIT 0x0200
#define BTA_RDS_CT_BIT 0x0400
#define BTA_RDS_ODA_BIT 0x0800
#define BTA_RDS_TDC_BIT 0x1000
#define BTA_RDS_EWS_BIT 0x2000
#define BTA_RDS_SLC_BIT 0x4000
#define BTA_RDS_EON_BIT 0x8000
// From here the bits lie above the low 16, so a mask must be carried as UINT32 all the way or
// these two are lost.
#define BTA_RDS_TMC_BIT 0x10000
#define BTA_RDS_RTP_BIT 0x20000

#define BTA_RDS_MODE_RDS 0
#define BTA_RDS_MODE_RBDS 1

#define BTA_RDS_OK 0
#define BTA_RDS_REFUSED 1
#define BTA_RDS_NOT_CLIENT 4

#define BTA_RDS_AF_MAX 25
#define BTA_RDS_AF_KIND_FM 1
#define BTA_RDS_AF_KIND_LF 2
#define BTA_RDS_AF_KIND_MF 3
#define BTA_RDS_METHOD_A 1
#define BTA_RDS_METHOD_B 2

typedef struct {
  // The value 255 is far beyond BTA_RDS_AF_MAX, so check for it before using num as a loop bound
  // over kind and freq.
  UINT16 num;  // 255 while unknown
  UINT8 kind[BTA_RDS_AF_MAX];
  // The unit depends on kind at the same index; 8760 with BTA_RDS_AF_KIND_FM is 87.6 MHz.
  UINT16 freq[BTA_RDS_AF_MAX];  // FM: 10 kHz units; LF/MF: kHz
  UINT8 method;
} tBTA_RDS_AF_LIST;

typedef struct {
  UINT32 mjd;
  UINT8 hour;
  UINT8 minute;
  UINT8 offset_sign;  // 1 negative
  // Counted without sign, so 11 with offset_sign 0 means 5 hours 30 minutes ahead.
  UINT8 offset;       // half hours
} tBTA_RDS_CT;

typedef struct {
  UINT8 day;
  UINT8 hour;
  UINT8 minute;
} tBTA_RDS_PIN;

typedef struct {
  UINT8 pty;
  const char* p_name;
} tBTA_RDS_PTY_INFO;

typedef struct {
  // Only the pointer travels with the event; copying the struct does not copy the characters.
  const char* p_text;
  UINT8 gtc;  // 0x2A or 0x2B
  UINT8 complete;
} tBTA_RDS_RT_INFO;

typedef struct {
  UINT8 variant;
  UINT16 data;
  UINT8 paging;
  UINT8 ecc;
} tBTA_RDS_SLC;

typedef struct {
  UINT16 aid;
  UINT8 gtc;  // 0x3A for an announcement
  UINT8 addr;
  UINT16 blk_c;
  UINT16 blk_d;
} tBTA_RDS_ODA_INFO;

typedef struct {
  UINT8 content;
  UINT8 start;
  UINT8 len;
} tBTA_RDS_RTP_TAG;

typedef struct {
  UINT8 running;
  UINT8 toggle;
  UINT8 num_tags;
  tBTA_RDS_RTP_TAG tag[6];
} tBTA_RDS_RTP;

typedef struct {
  UINT8 chan;
  UINT8 len;
  UINT8 data[4];
} tBTA_RDS_TDC;

typedef struct {
  UINT8 addr;
  UINT16 blk_c;
  UINT16 blk_d;
} tBTA_RDS_EWS;

#define BTA_RDS_EON_PS 0
#define BTA_RDS_EON_AF 1
#define BTA_RDS_EON_MAPPED 2
#define BTA_RDS_EON_PIN 3
#define BTA_RDS_EON_PTY 4
#define BTA_RDS_EON_TA 5
#define BTA_RDS_EON_TPTA 6
#define BTA_RDS_EON_LINK 7
typedef struct {
  UINT16 pi_on;
  // Holds one of the BTA_RDS_EON_ values and tells which member of u is valid. Reading another
  // member reinterprets the same bytes, for instance a list count as part of a pointer.
  UINT8 kind;
  union {
    const char* p_ps;
    tBTA_RDS_AF_LIST af;
    struct {
      UINT16 tuning;
      UINT16 mapped;
    } mapped;
    tBTA_RDS_PIN pin;
    const char* p_pty_name;
    UINT8 ta;
    UINT8 tp_ta;
    struct {
      UINT8 la, eg, ils, lsn_hi, lsn_lo;
    } link;
  } u;
} tBTA_RDS_EON_INFO;

typedef struct {
  UINT32 cnt[4];  // per correction class
} tBTA_RDS_BLK_STATS;

typedef union {
  UINT8 status;
  UINT16 pi;
  tBTA_RDS_PTY_INFO pty;
  UINT8 tp_ta;
  UINT8 di;
  UINT8 ms;
  tBTA_RDS_AF_LIST af;
  const char* p_ps;
  const char* p_ptyn;
  tBTA_RDS_RT_INFO rt;
  tBTA_RDS_PIN pin;
  tBTA_RDS_CT ct;
  tBTA_RDS_ODA_INFO oda;
  tBTA_RDS_TDC tdc;
  tBTA_RDS_EWS ews;
  tBTA_RDS_SLC slc;
  UINT8* p_code_tbl;
  tBTA_RDS_EON_INFO eon;
  tBTA_RDS_RTP rtp;
  tBTA_RDS_BLK_STATS stats;
} tBTA_FM_RDS_EVENT_INFO;

// The event number selects the member of p_data to read, since the union itself carries no tag.
typedef void(tBTA_RDS_CBACK)(UINT8 event, tBTA_FM_RDS_EVENT_INFO* p_data, UINT8 app_id);

void BTA_FmRDSInitDecoder(void);
// The mask chooses which events reach p_cback, and app_id is handed back with each of them.
UINT8 BTA_FmRDSRegister(UINT8 mode, UINT32 mask, tBTA_RDS_CBACK* p_cback, UINT8 app_id);
UINT8 BTA_FmRDSResetDecoder(UINT8 app_id);
UINT8 BTA_FmRDSDecode(UINT8 app_id, const UINT8* p_data, UINT16 len);
void BTA_FMPrintAFstatus(void);
