// The device manager as GAP's services see it: each call records what it
// was given and answers the status the test set.
#pragma once
#include <string>
#include <vector>

#include "btm_api.h"
#include "btm_sdp_wrap.h"

struct FakeBtmGap {
  tBTM_STATUS status = BTM_CMD_STARTED;  // answer of the next start, set or cancel
  tBTM_STATUS name_status = BTM_CMD_STARTED;
  tBTM_INQ_PARMS inq_parms{};
  UINT16 min_delay = 0, max_delay = 0;
  tBTM_INQ_RESULTS_CB* inq_results_cb = nullptr;
  tBTM_CMPL_CB* inq_cmpl_cb = nullptr;
  tBTM_CMPL_CB* name_cb = nullptr;
  tBTM_DISC_CMPL_CB* disc_cb = nullptr;
  std::vector<const UINT8*> name_reads;  // addresses whose name was asked for
  std::vector<tBTM_INQ_INFO> inq_db;     // inquiry database, in table order
  DEV_CLASS dev_class = {0x00, 0x1F, 0x00};
  std::vector<std::string> calls;  // mode and security calls in order
};
extern FakeBtmGap fake_btm;
void fake_btm_reset(void);
