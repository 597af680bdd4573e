// Audio gateway settings and constant tables.
#include "bta_ag_int.h"

namespace {
// The order of the indicator list defines the ids: callheld stands seventh and is
// BTA_AG_IND_CALLHELD, 7.
const tBTA_AG_CFG bta_ag_cfg = {
    "(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),(\"roam\",(0,1)),"
    "(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))",
    5000, 0x038F, "(0,1,1x,2,2x,3,4)", "(0,1,2,3,4)"};
}  // namespace

const tBTA_AG_CFG* p_bta_ag_cfg = &bta_ag_cfg;

// The arrays from here on run in parallel: index 0 is the headset service, index 1 the hands-free
// service.
const UINT16 bta_ag_uuid[BTA_AG_NUM_IDX] = {0x1112, 0x111F};
const UINT8 bta_ag_sec_id[BTA_AG_NUM_IDX] = {12, 29};
const UINT8 bta_ag_svc_id[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_ID, BTA_HFP_SERVICE_ID};
const UINT32 bta_ag_svc_mask[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_MASK, BTA_HFP_SERVICE_MASK};
const tBTM_ESCO_SETTINGS bta_ag_esco_params = {8000, 8000, 10, 0x0060, 0x033F, 1};
