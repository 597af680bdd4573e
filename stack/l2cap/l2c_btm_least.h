// Device-manager calls of L2CAP whose owners (ACL link table, paging,
// security access checks, power modes, SCO, channel manager) are not in the
// tree yet. l2c_btm_least.cc gives weak least forms; the real definitions
// replace them.
#pragma once
#include "bt_types.h"
#include "btm_api.h"

// Security access check result: 0 granted, 15 deferred, else refused.
typedef tBTM_SEC_CALLBACK tBTM_SEC_CBACK;
#define BTM_SEC_DELAY_CHECK 15
#define BTM_SUCCESS_NO_SECURITY 17

UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16 psm, UINT16 handle,
                               BOOLEAN is_originator, tBTM_SEC_CBACK* p_callback, void* p_ref_data);
void btm_sec_abort_access_req(const BD_ADDR bd_addr);
UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason);
UINT8 btm_sec_clr_service_by_psm(UINT16 psm);
void btm_acl_created(const BD_ADDR bda, const UINT8* dc, const UINT8* bdn, UINT16 hci_handle,
                     UINT8 link_role);
void btm_acl_removed(const BD_ADDR bda);
void btm_acl_update_busy_level(UINT8 event);
UINT8 btm_get_acl_disc_reason_code(void);
void btm_set_acl_disc_reason_code(UINT8 reason);
UINT8 BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, void (*p_cb)(void*));
UINT8 BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8* p_mode);
UINT8 BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD* p_mode);
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda);
void btm_sco_acl_removed(const BD_ADDR bda);
BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr);
// Page-scan parameters of a peer from the inquiry database or its security
// record; false when neither knows it.
BOOLEAN btm_get_page_params(const BD_ADDR bda, UINT8* p_psrm, UINT8* p_psm, UINT16* p_clk_off);
// Largest packet of the controller that carries a channel.
UINT16 AMP_GetMaxPacketSize(const BD_ADDR bda, UINT16 lcid);
