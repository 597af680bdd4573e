// Imaging client module: the entry points the daemon core calls. The layer itself is built
// on top of these.
#pragma once
#include "gki_api.h"

void BTA_BicInit(void);
