// What the pump and the call-outs call in the AV module and the
// application, recorded for the tests.
#include "bta_av_fakes.h"

AvFakes av_fakes;

void bta_av_ci_setconfig(UINT8 hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, UINT8* p_seid,
                         BOOLEAN) {
  av_fakes.setconfig.push_back(
      {hndl, err_code, category, std::vector<UINT8>(p_seid, p_seid + num_seid)});
}
void bta_av_ci_src_data_ready(UINT8 chnl) {
  av_fakes.data_ready.push_back(chnl);
}
void btapp_av_start_play(void) {
  av_fakes.start_play++;
}
BOOLEAN isRestartOnSuspendNeeded(void) {
  return av_fakes.restart_on_suspend;
}
void BTA_AvStop(BOOLEAN suspend) {
  av_fakes.stops.push_back(suspend);
}
