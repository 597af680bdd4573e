// Configuration of the phonebook access server.
#include "bta_pbs_api.h"

namespace {
const tBTA_PBS_CFG bta_pbs_cfg = {0, 0, 3, BTA_PBS_REPOSIT_LOCAL};
}  // namespace
const tBTA_PBS_CFG* p_bta_pbs_cfg = &bta_pbs_cfg;
