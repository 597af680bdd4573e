// A small inquiry database the SDP tests fill by hand.
#pragma once
#include "bt_types.h"

void btm_disc_inq_least_clear(void);
void btm_disc_inq_least_add(const UINT8* bd_addr, BOOLEAN eir_complete, const UINT16* p_uuids,
                            UINT8 num_uuids);
