// Calls of the device manager into its own other parts (ACL links,
// security, power modes, discovery) and into L2CAP.
#pragma once
#include "bt_types.h"

void btm_acl_init(void);
void btm_sec_init(UINT8 sec_mode);
void btm_sco_init(void);
void btm_amp_init(void);
// Every ACL link in use is reported to L2CAP as gone (reason 3).
void btm_acl_device_down(void);
void btm_sec_reset_dev_states(void);
void btm_sec_dev_reset(void);
void btm_pm_reset(void);
void btm_discovery_db_reset(void);
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs);
void l2cu_set_non_flushable_pbf(BOOLEAN is_supported);

// L2CAP's part in link security.
void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda);
void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding);
void l2c_pin_code_request(const UINT8* bda);
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle);
BOOLEAN l2c_link_hci_conn_req(const BD_ADDR bd_addr);
// Addresses whose link-level authentication is not switched on (start-up settings).
BOOLEAN qre_main_auth_write_exception(const BD_ADDR bd_addr);
// Derives the generic high-speed key from a new link key.
void amp_sec_get_new_gamp(const BD_ADDR bd_addr, const UINT8* p_link_key);

// The channel manager's side of the high-speed controller (id 1).
BOOLEAN AMP_Add_LC(UINT8 ctrl_index, const UINT8* p_info);
BOOLEAN AMP_Remove_LC(UINT8 ctrl_index);
void AMP_DeviceResetComplete(UINT8 ctrl_index);
void amp_hcic_read_local_amp_info_resp(const UINT8* p, UINT8 ctrl_id);
void amp_hcic_read_local_amp_assoc_resp(const UINT8* p, UINT8 ctrl_id, UINT16 len);
UINT8 amp_hcic_create_phys_link_status(UINT8 status, UINT8 ctrl_idx);
UINT8 amp_hcic_accept_phys_link_status(UINT8 status, UINT8 ctrl_idx);
UINT8 amp_hcic_disconnect_physical_link_status(UINT8 status, UINT8 ctrl_idx);
UINT8 amp_hcic_write_rem_assoc_com_compl(const UINT8* p, UINT16 len, UINT8 ctrl_idx);
UINT8 amp_hcic_channel_select_event(const UINT8* p, UINT16 len, UINT8 ctrl_idx);
UINT8 amp_hcic_physical_link_complete(const UINT8* p, UINT16 len, UINT8 ctrl_idx);
UINT8 amp_hcic_disconnect_physical_link_complete(const UINT8* p, UINT16 len, UINT8 ctrl_idx);
void amp_hcic_create_logical_link_status(UINT8 status, UINT8 ctrl_id);
void amp_hcic_accept_logical_link_status(UINT8 status, UINT8 ctrl_id);
void amp_hcic_logical_link_complete(const UINT8* p, UINT8 ctrl_id);
void amp_hcic_disconnect_logical_link_status(UINT8 status, UINT8 ctrl_id);
void amp_hcic_disconnect_logical_link_complete(const UINT8* p, UINT8 ctrl_id);
void amp_hcic_cancel_logical_link_complete(const UINT8* p, UINT8 ctrl_id);
void amp_hcic_flow_spec_modif_status(UINT8 status, UINT8 ctrl_id);
void amp_hcic_flow_spec_modify_complete(const UINT8* p, UINT8 ctrl_id);
