/*
 * Records calls made by the code under test and supplies one preset reply, in a single shared
 * av_fakes that Clear() resets between tests.
 */
#pragma once
#include <atomic>
#include <vector>

#include "bta_av_api.h"
#include "btapp_av.h"

struct AvFakes {
  struct SetConfig {
    UINT8 hndl, status, category;
    std::vector<UINT8> seids;
  };
  std::vector<SetConfig> setconfig;
  std::vector<UINT8> data_ready;
  std::atomic<int> start_play{0};
  BOOLEAN restart_on_suspend = FALSE;
  std::vector<BOOLEAN> stops;
  void Clear() {
    setconfig.clear();
    data_ready.clear();
    start_play = 0;
    restart_on_suspend = FALSE;
    stops.clear();
  }
};
extern AvFakes av_fakes;
