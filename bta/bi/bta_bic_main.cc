#include "bta_bic_api.h"
#include "bt_trace.h"

void BTA_BicInit(void) {}
