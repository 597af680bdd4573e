// Entry points of the HCI layer that start-up calls.
#pragma once
#include "bt_types.h"

void UPIO_Init(void* p);
UINT8 UTIMER_Init(void* p);
void USERIAL_Init(void* p_cfg);
void QRE_Init(void);
void btu_task(UINT32 param);
void qre_hcisu_task(UINT32 param);
