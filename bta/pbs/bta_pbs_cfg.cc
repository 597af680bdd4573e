// Configuration of the phonebook access server, and the names of its operations.
#include "bta_pbs_api.h"

namespace {
const tBTA_PBS_CFG bta_pbs_cfg = {0, 0, 3, BTA_PBS_REPOSIT_LOCAL};
}  // namespace
const tBTA_PBS_CFG* p_bta_pbs_cfg = &bta_pbs_cfg;

const char* const op_str[5] = {"BTA_PBS_OPER_NONE", "BTA_PBS_OPER_PULL_PB", "BTA_PBS_OPER_SET_PB",
                               "BTA_PBS_OPER_PULL_VCARD_LIST", "BTA_PBS_OPER_PULL_VCARD_ENTRY"};
