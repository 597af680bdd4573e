// Framework socket server entry points used by the daemon core.
#pragma once
#include "bt_types.h"

#define KSTIF_SUBSYSTEM_MAX 22
#define KSTIF_SUBSYSTEM_TEST 14

typedef UINT8 tKSTIF_SUBSYSTEM;
typedef void(tKSTIF_DATA_CBACK)(UINT8 handle, const UINT8* p, UINT16 len);
typedef void(tKSTIF_CTRL_CBACK)(UINT8 handle, UINT16 msg_id, const UINT8* p_params, UINT16 len);

int KST_IF_ServerInit(void);
void KST_IF_ServerShutdown(void);
int KST_IF_RegisterSubSystem(UINT8* p_handle, UINT8 subsystem, tKSTIF_DATA_CBACK* p_data_cb,
                             tKSTIF_CTRL_CBACK* p_ctrl_cb);
int KST_IF_CtrlSend(UINT8 handle, UINT8 subsystem, UINT16 msg_id, const UINT8* p_params,
                    UINT16 len);
