// Call-outs of the device-management module to the platform side
// (adaptation/bta_co), and the device application's handlers they reach.
#pragma once
#include "bt_types.h"
#include "btm_api.h"

// Declares two layers of functions with closely matching parameters: the calls the module makes
// outward, and the application handlers behind them. Requests that expect an answer pass non-const
// pointers for the callee to write through, while plain reports pass values and const addresses.
void bta_dm_co_io_req(const BD_ADDR bd_addr, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req,
                      BOOLEAN is_orig);
void bta_dm_co_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
void bta_dm_co_lk_upgrade(const BD_ADDR bd_addr, BOOLEAN* p_upgrade);
void bta_dm_co_loc_oob(BOOLEAN valid, const BT_OCTET16 c, const BT_OCTET16 r);
void bta_dm_co_rmt_oob(const BD_ADDR bd_addr);
// bta_dm_pm_cback passes 1 as state when a service enters BTA_SYS_CONN_AMP and 0 when it leaves
// it; id is the service's id.
void bta_dm_co_amp_state_changed(UINT8 id, const BD_ADDR bd_addr, UINT8 state);
BOOLEAN bta_dm_co_get_compress_memory(UINT8 id, UINT8** memory_p, UINT32* memory_size);

// The device application's side (adaptation/btapp).
void btapp_dm_proc_io_req(const BD_ADDR bd_addr, UINT8* p_io_cap, UINT8* p_oob_data,
                          UINT8* p_auth_req, BOOLEAN is_orig);
void btapp_dm_proc_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 auth_req);
void btapp_dm_proc_lk_upgrade(const BD_ADDR bd_addr, BOOLEAN* p_upgrade);
void btapp_dm_return_loc_oob(BOOLEAN valid, const BT_OCTET16 c, const BT_OCTET16 r);
void btapp_dm_rmt_oob_reply(BOOLEAN valid, const BT_OCTET16 c, const BT_OCTET16 r);
void btapp_dm_amp_state_changed(UINT32 app_id, const BD_ADDR bd_addr, UINT32 state);
