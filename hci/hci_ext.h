// Entry points of the layers beside and above the HCI core that it calls.
#pragma once
#include "hci_api.h"

// Low-power control and UART speed change.

BOOLEAN HCILP_Enable(UINT8* p_params, tHCISU_CBACK* p_cback);
BOOLEAN HCILP_Disable(tHCISU_CBACK* p_cback);
void HCILP_AppSleeping(void);
void HCILP_AllowBTDeviceSleep(void);
void HCILP_WakeupHost(void);
BOOLEAN HCILP_WakeupBTDevice(void);
void HCILP_IsTxDoneCplted(BOOLEAN done);
void hcilp_do_allow_dev_sleep(void);
BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 clock, tHCISU_CBACK* p_cback);

// High-speed controller transport.
void hcisu_amp_send(UINT8 controller_id, BT_HDR* p_msg);

// L2CAP.
BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_buf);
BOOLEAN l2cap_link_chk_pkt_end(void);
void l2c_link_drop_rx(UINT16 handle);
void l2c_rcv_acl_data(BT_HDR* p_msg);
void l2c_link_segments_xmitted(BT_HDR* p_msg);
void l2c_process_timeout(TIMER_LIST_ENT* p_tle);
void l2c_init(void);
UINT16 l2c_link_free_acl_bufs(void);  // controller ACL buffers not holding our packets
UINT16 l2c_link_total_acl_bufs(void);
UINT8 l2c_link_pkts_rcvd(UINT16* num_pkts, UINT16* handles);

// Device manager and SCO.
void btm_route_sco_data(BT_HDR* p_msg);
void btm_report_device_status(UINT8 status);
void btm_dev_timeout(TIMER_LIST_ENT* p_tle);
void btm_discovery_timeout(void);
void btm_acl_timeout(TIMER_LIST_ENT* p_tle);
void btm_inq_rmt_name_failed(void);
void btm_amp_timeout(TIMER_LIST_ENT* p_tle);
UINT8 btm_get_device_state(void);    // 0 while the first reset is awaited
UINT8 btm_get_amp_ctrl_state(void);  // 1 while its reset was sent
void btm_acl_paging(BT_HDR* p_msg, const UINT8* bda);
void btm_acl_reset_paging(void);
void btm_acl_set_discing(BOOLEAN discing);

// Protocol layers started by the stack task and their timers.
void btm_init(void);
void amp_init(void);
void sdp_init(void);
void btm_discovery_db_init(void);
void QRE_InitStack(void);
void bta_sys_init(void);
void bta_sys_event(BT_HDR* p_msg);
void bta_sys_timer_update(void);
void QRE_InitTraceLevels(void);
void sdp_conn_timeout(void* p_ccb);
void rfcomm_process_timeout(TIMER_LIST_ENT* p_tle);
void bnep_process_timeout(TIMER_LIST_ENT* p_tle);
void obx_cl_timeout(TIMER_LIST_ENT* p_tle);
void obx_sr_timeout(TIMER_LIST_ENT* p_tle);
void obx_sr_sess_timeout(TIMER_LIST_ENT* p_tle);
void avdt_process_timeout(TIMER_LIST_ENT* p_tle);
void hidh_proc_repage_timeout(TIMER_LIST_ENT* p_tle);
void sap_process_timeout(TIMER_LIST_ENT* p_tle);
void amp_manager_timeout(TIMER_LIST_ENT* p_tle);
void obx_cl_proc_evt(void* p_evt);
void obx_sr_proc_evt(void* p_evt);
void obx_cl_proc_l2c_evt(void* p_evt);
void obx_sr_proc_l2c_evt(void* p_evt);
void sap_proc_btu_event(BT_HDR* p_msg);
void bpp_pr_proc_event(BT_HDR* p_msg);
void bpp_snd_proc_event(BT_HDR* p_msg);
void bip_proc_btu_event(BT_HDR* p_msg);
void port_process_stack_work(BT_HDR* p_msg);
// GPS command merging: 0 retry, 1 stop, 2 send *pp_buf.
UINT8 btu_hcif_consolidate_gps(UINT8 controller_id, BT_HDR** pp_buf);

// ---- Handlers of HCI events and command completions ----
// Addresses and classes of device are given most significant byte first.
BOOLEAN BTM_IsDeviceUp(void);
UINT8 BTM_DeviceReset(tBTM_CMPL_CB* p_cb);
void btm_process_inq_complete(UINT8 status);
void btm_process_inq_results(const UINT8* p, UINT8 inq_res_mode);
void btm_sec_connected(const UINT8* bda, UINT16 handle, UINT8 status, UINT8 enc_mode);
void l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, const UINT8* bda);
void btm_sco_connected(UINT8 status, const UINT8* bda, UINT16 handle, const UINT8* p_esco_data);
void btm_sec_conn_req(const UINT8* bda, const UINT8* dc);
void btm_sco_conn_req(const UINT8* bda, const UINT8* dc, UINT8 link_type);
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason);
void btm_sco_removed(UINT16 handle, UINT8 reason);
BOOLEAN btm_is_sco_active(UINT16 handle);
void btm_sec_disconnected(UINT16 handle, UINT8 reason);
void btm_sec_auth_complete(UINT16 handle, UINT8 status);
void btm_process_remote_name(const UINT8* bda, const UINT8* name, UINT16 name_len, UINT8 status);
void btm_sec_rmt_name_request_complete(const UINT8* bda, const UINT8* name, UINT8 status);
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_acl_link_key_change(UINT16 handle, UINT8 status);
void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg);
void btm_read_remote_features_complete(const UINT8* p);
void btm_read_remote_version_complete(const UINT8* p);
void btm_read_remote_ext_features_complete(const UINT8* p);
void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle);
void btm_qos_setup_complete(UINT8 status, UINT16 handle, const UINT8* p_flow);
void l2c_link_role_changed(const UINT8* bda, UINT8 new_role, UINT8 hci_status);
void btm_acl_role_changed(UINT8 hci_status, const UINT8* bda, UINT8 new_role);
void l2c_link_process_num_completed_pkts(const UINT8* p);
void btm_sco_chk_pend_unpark(UINT8 status, UINT16 handle);
void btm_pm_proc_mode_change(UINT8 status, UINT16 handle, UINT8 mode, UINT16 interval);
void btm_pm_proc_cmd_status(UINT8 status);
void btm_pm_proc_ssr_evt(const UINT8* p, UINT16 evt_len);
void btm_return_link_keys_evt(const UINT8* p);
void l2c_pin_code_request(const UINT8* bda);
void btm_sec_pin_code_request(const UINT8* bda);
void btm_sec_link_key_request(const UINT8* bda);
void btm_sec_link_key_notification(const UINT8* bda, const UINT8* link_key, UINT8 key_type);
void btm_process_clk_off_comp_evt(UINT16 handle, UINT16 clock_offset);
void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset);
void l2c_link_hci_qos_violation(UINT16 handle);
void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len);
void btm_io_capabilities_req(const UINT8* bda);
void btm_io_capabilities_rsp(const UINT8* bda, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
void btm_proc_sp_req_evt(UINT8 event, const UINT8* bda, UINT32 value);
void btm_rem_oob_req(const UINT8* bda);
void btm_simple_pair_complete(UINT8 status, const UINT8* bda);
void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout);
void btm_keypress_notif_evt(const UINT8* bda, UINT8 notif_type);
void btm_sec_rmt_host_support_feat_evt(const UINT8* bda, const UINT8* features);
void btm_vendor_specific_evt(const UINT8* p, UINT8 evt_len);
void btm_amp_vendor_specific_evt(const UINT8* p, UINT8 evt_len);
void btm_amp_physical_link_complete_evt(const UINT8* p, UINT8 ctrl_id);
void btm_amp_chan_selected_evt(const UINT8* p, UINT8 ctrl_id);
void btm_amp_disconnect_physical_link_complete_evt(const UINT8* p, UINT8 ctrl_id);
void btm_amp_logical_link_complete_evt(const UINT8* p, UINT8 ctrl_id);
void btm_amp_disconnect_logical_link_complete_evt(const UINT8* p, UINT8 ctrl_id);
void btm_amp_flow_spec_modify_complete_evt(const UINT8* p, UINT8 ctrl_id);
void l2c_amp_process_num_compl_data_blocks_evt(UINT8 ctrl_id, const UINT8* p, UINT16 evt_len);

// Command Complete handlers: return parameters (status first) and their length.
void btm_create_conn_cancel_complete(const UINT8* p);
void btm_amp_logical_link_cancel_done(UINT8 ctrl_id, const UINT8* p);
void btm_read_link_policy_complete(const UINT8* p);
void btm_reset_complete(void);
void btm_amp_reset_compl(UINT8 ctrl_id, UINT8 status);
void btm_event_filter_complete(const UINT8* p);
void btm_read_stored_link_key_complete(const UINT8* p);
void btm_write_stored_link_key_complete(const UINT8* p);
void btm_delete_stored_link_key_complete(const UINT8* p);
void btm_read_local_name_complete(const UINT8* p, UINT16 evt_len);
void btm_read_local_oob_complete(const UINT8* p);
void btm_read_linq_tx_power_complete(const UINT8* p);
void l2c_amp_process_write_fc_mode_complete(UINT8 ctrl_id, const UINT8* p);
void btm_read_local_version_complete(const UINT8* p, UINT16 evt_len);
void btm_read_local_features_complete(const UINT8* p, UINT16 evt_len);
void btm_read_hci_buf_size_complete(const UINT8* p, UINT16 evt_len);
void btm_read_local_addr_complete(const UINT8* p, UINT16 evt_len);
void l2c_amp_process_read_data_block_size_complete(UINT8 ctrl_id, const UINT8* p);
void btm_read_link_quality_complete(const UINT8* p);
void btm_read_rssi_complete(const UINT8* p);
void btm_amp_read_local_amp_info_done(UINT8 ctrl_id, const UINT8* p);
void btm_amp_read_local_amp_assoc_done(UINT8 ctrl_id, const UINT8* p, UINT16 evt_len);
void btm_amp_write_rem_assoc_done(UINT8 ctrl_id, const UINT8* p);
void btm_vsc_complete(const UINT8* p, UINT16 opcode, UINT16 evt_len,
                      tBTM_VSC_CMPL_CB* p_vsc_cplt_cback);

// Command Status handlers of the high-speed link commands.
void btm_amp_create_phys_link_status_done(UINT8 ctrl_id, UINT8 status);
void btm_amp_accept_phys_link_status_done(UINT8 ctrl_id, UINT8 status);
void btm_amp_disconnect_physical_link_status_done(UINT8 ctrl_id, UINT8 status);
void btm_amp_create_logical_link_status_done(UINT8 ctrl_id, UINT8 status);
void btm_amp_accept_logical_link_status_done(UINT8 ctrl_id, UINT8 status);
void btm_amp_disconnect_logical_link_status_done(UINT8 ctrl_id, UINT8 status);
void btm_amp_modify_logical_link_flow_spec_status_done(UINT8 ctrl_id, UINT8 status);
