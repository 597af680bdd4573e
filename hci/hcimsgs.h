// HCI command builders: each takes a pool 2 buffer, lays out one command
// packet in HCI byte order and hands it to the command queue. Values the
// stack holds most significant byte first (addresses, classes, keys, masks)
// are written reversed. All return FALSE when pool 2 is empty.
#pragma once
#include "hci_api.h"

#define HCIC_MAX_STORED_KEYS 11
#define HCIC_EIR_DATA_LEN 240
// Vendor-specific commands keep their sender's callback in front of the packet.
#define HCIC_VSC_CBACK_LEN ((UINT16)sizeof(void*))

BOOLEAN btsnd_hcic_vendor_spec_cmd(BT_HDR* p_buf, UINT16 opcode, UINT8 len, const UINT8* p_data,
                                   void* p_cmd_cplt_cback);
BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last);
BOOLEAN btsnd_hcic_user_conf_reply(const BD_ADDR bda, BOOLEAN is_yes);
BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, const UINT8* filt_cond,
                                    UINT8 filt_cond_len);
BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, const BD_ADDR* bd_addr,
                                    const UINT8 (*link_key)[16]);
BOOLEAN btsnd_hcic_pin_code_req_reply(const BD_ADDR bda, UINT8 pin_len, const UINT8* p_pin);
BOOLEAN btsnd_hcic_change_name(const char* p_name);
BOOLEAN btsnd_hcic_create_physical_link(UINT8 ctrl_id, UINT8 phy_hdl, UINT8 key_length,
                                        UINT8 key_type, const UINT8* p_key);
BOOLEAN btsnd_hcic_accept_physical_link(UINT8 ctrl_id, UINT8 phy_hdl, UINT8 key_length,
                                        UINT8 key_type, const UINT8* p_key);
BOOLEAN btsnd_hcic_write_remote_amp_assoc(UINT8 ctrl_id, UINT8 phy_hdl, UINT16 len_so_far,
                                          UINT16 remaining_len, const UINT8* p_fragment);
BOOLEAN btsnd_hcic_write_ext_inquiry_response(BT_HDR* p_buf, UINT8 fec_req);
BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, const UINT16* handle,
                                         const UINT16* num_pkts);
BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, const UINT8 (*iac_lap)[3]);
void btsnd_hcic_data(BT_HDR* p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast);

BOOLEAN btsnd_hcic_nop(void);
BOOLEAN btsnd_hcic_inquiry(const UINT8* lap, UINT8 length, UINT8 number_of_responses);
BOOLEAN btsnd_hcic_inq_cancel(void);
BOOLEAN btsnd_hcic_per_inq_mode(UINT16 maximum_period, UINT16 minimum_period, const UINT8* lap,
                                UINT8 length, UINT8 number_of_responses);
BOOLEAN btsnd_hcic_exit_per_inq(void);
BOOLEAN btsnd_hcic_create_conn(const BD_ADDR bda, UINT16 packet_types,
                               UINT8 page_scan_repetition_mode, UINT16 clock_offset,
                               UINT8 allow_role_switch);
BOOLEAN btsnd_hcic_disconnect(UINT16 handle, UINT8 reason);
BOOLEAN btsnd_hcic_add_SCO_conn(UINT16 handle, UINT16 packet_types);
BOOLEAN btsnd_hcic_create_conn_cancel(const BD_ADDR bda);
BOOLEAN btsnd_hcic_accept_conn(const BD_ADDR bda, UINT8 role);
BOOLEAN btsnd_hcic_reject_conn(const BD_ADDR bda, UINT8 reason);
BOOLEAN btsnd_hcic_link_key_req_reply(const BD_ADDR bda, const UINT8* link_key);
BOOLEAN btsnd_hcic_link_key_neg_reply(const BD_ADDR bda);
BOOLEAN btsnd_hcic_pin_code_neg_reply(const BD_ADDR bda);
BOOLEAN btsnd_hcic_change_conn_type(UINT16 handle, UINT16 packet_types);
BOOLEAN btsnd_hcic_auth_request(UINT16 handle);
BOOLEAN btsnd_hcic_set_conn_encrypt(UINT16 handle, UINT8 enable);
BOOLEAN btsnd_hcic_change_link_key(UINT16 handle);
BOOLEAN btsnd_hcic_master_link_key(UINT8 key_flag);
BOOLEAN btsnd_hcic_rmt_name_req(const BD_ADDR bda, UINT8 page_scan_repetition_mode,
                                UINT16 clock_offset);
BOOLEAN btsnd_hcic_rmt_name_req_cancel(const BD_ADDR bda);
BOOLEAN btsnd_hcic_rmt_features_req(UINT16 handle);
BOOLEAN btsnd_hcic_rmt_ext_features(UINT16 handle, UINT8 page_number);
BOOLEAN btsnd_hcic_rmt_ver_req(UINT16 handle);
BOOLEAN btsnd_hcic_read_rmt_clk_offset(UINT16 handle);
BOOLEAN btsnd_hcic_read_lmp_handle(UINT16 handle);
BOOLEAN btsnd_hcic_setup_esco_conn(UINT16 handle, UINT32 transmit_bandwidth,
                                   UINT32 receive_bandwidth, UINT16 maximum_latency,
                                   UINT16 voice_setting, UINT8 retransmission_effort,
                                   UINT16 packet_types);
BOOLEAN btsnd_hcic_accept_esco_conn(const BD_ADDR bda, UINT32 transmit_bandwidth,
                                    UINT32 receive_bandwidth, UINT16 maximum_latency,
                                    UINT16 voice_setting, UINT8 retransmission_effort,
                                    UINT16 packet_types);
BOOLEAN btsnd_hcic_reject_esco_conn(const BD_ADDR bda, UINT8 reason);
BOOLEAN btsnd_hcic_io_cap_req_reply(const BD_ADDR bda, UINT8 io_capability, UINT8 oob_data_present,
                                    UINT8 authentication_requirements);
BOOLEAN btsnd_hcic_user_passkey_reply(const BD_ADDR bda, UINT32 passkey);
BOOLEAN btsnd_hcic_user_passkey_neg_reply(const BD_ADDR bda);
BOOLEAN btsnd_hcic_rem_oob_reply(const BD_ADDR bda, const UINT8* hash, const UINT8* randomizer);
BOOLEAN btsnd_hcic_rem_oob_neg_reply(const BD_ADDR bda);
BOOLEAN btsnd_hcic_io_cap_req_neg_reply(const BD_ADDR bda, UINT8 reason);
BOOLEAN btsnd_hcic_disc_physical_link(UINT8 ctrl_id, UINT8 physical_handle, UINT8 reason);
BOOLEAN btsnd_hcic_create_logical_link(UINT8 ctrl_id, UINT8 physical_handle,
                                       const UINT8* tx_flow_spec, const UINT8* rx_flow_spec);
BOOLEAN btsnd_hcic_accept_logical_link(UINT8 ctrl_id, UINT8 physical_handle,
                                       const UINT8* tx_flow_spec, const UINT8* rx_flow_spec);
BOOLEAN btsnd_hcic_disc_logical_link(UINT8 ctrl_id, UINT16 logical_handle);
BOOLEAN btsnd_hcic_logical_link_cancel(UINT8 ctrl_id, UINT8 physical_handle,
                                       UINT8 transmit_flow_spec_id);
BOOLEAN btsnd_hcic_flow_spec_modify(UINT8 ctrl_id, UINT16 handle, const UINT8* tx_flow_spec,
                                    const UINT8* rx_flow_spec);
BOOLEAN btsnd_hcic_hold_mode(UINT16 handle, UINT16 maximum_interval, UINT16 minimum_interval);
BOOLEAN btsnd_hcic_sniff_mode(UINT16 handle, UINT16 maximum_interval, UINT16 minimum_interval,
                              UINT16 attempt, UINT16 timeout);
BOOLEAN btsnd_hcic_exit_sniff_mode(UINT16 handle);
BOOLEAN btsnd_hcic_park_mode(UINT16 handle, UINT16 maximum_interval, UINT16 minimum_interval);
BOOLEAN btsnd_hcic_exit_park_mode(UINT16 handle);
BOOLEAN btsnd_hcic_qos_setup(UINT16 handle, UINT8 flags, UINT8 service_type, UINT32 token_rate,
                             UINT32 peak_bandwidth, UINT32 latency, UINT32 delay_variation);
BOOLEAN btsnd_hcic_role_discovery(UINT16 handle);
BOOLEAN btsnd_hcic_switch_role(const BD_ADDR bda, UINT8 role);
BOOLEAN btsnd_hcic_read_policy_set(UINT16 handle);
BOOLEAN btsnd_hcic_write_policy_set(UINT16 handle, UINT16 settings);
BOOLEAN btsnd_hcic_read_def_policy_set(void);
BOOLEAN btsnd_hcic_write_def_policy_set(UINT16 settings);
BOOLEAN btsnd_hcic_flow_spec(UINT16 handle, UINT8 flags, UINT8 direction,
                                      UINT8 service_type, UINT32 token_rate,
                                      UINT32 token_bucket_size, UINT32 peak_bandwidth,
                                      UINT32 access_latency);
BOOLEAN btsnd_hcic_sniff_sub_rate(UINT16 handle, UINT16 maximum_latency,
                                  UINT16 minimum_remote_timeout, UINT16 minimum_local_timeout);
BOOLEAN btsnd_hcic_set_event_mask(UINT8 ctrl_id, const UINT8* mask);
BOOLEAN btsnd_hcic_reset(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_flush(UINT8 ctrl_id, UINT16 handle);
BOOLEAN btsnd_hcic_read_pin_type(void);
BOOLEAN btsnd_hcic_write_pin_type(UINT8 type);
BOOLEAN btsnd_hcic_new_unit_key(void);
BOOLEAN btsnd_hcic_read_stored_key(const BD_ADDR bda, UINT8 read_all_flag);
BOOLEAN btsnd_hcic_delete_stored_key(const BD_ADDR bda, UINT8 delete_all_flag);
BOOLEAN btsnd_hcic_read_name(void);
BOOLEAN btsnd_hcic_read_conn_acc_tout(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_write_conn_acc_tout(UINT8 ctrl_id, UINT16 timeout);
BOOLEAN btsnd_hcic_read_page_tout(void);
BOOLEAN btsnd_hcic_write_page_tout(UINT16 timeout);
BOOLEAN btsnd_hcic_read_scan_enable(void);
BOOLEAN btsnd_hcic_write_scan_enable(UINT8 scan_enable);
BOOLEAN btsnd_hcic_read_pagescan_cfg(void);
BOOLEAN btsnd_hcic_write_pagescan_cfg(UINT16 interval, UINT16 window);
BOOLEAN btsnd_hcic_read_inqscan_cfg(void);
BOOLEAN btsnd_hcic_write_inqscan_cfg(UINT16 interval, UINT16 window);
BOOLEAN btsnd_hcic_read_auth_enable(void);
BOOLEAN btsnd_hcic_write_auth_enable(UINT8 enable);
BOOLEAN btsnd_hcic_read_encr_mode(void);
BOOLEAN btsnd_hcic_write_encr_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_dev_class(void);
BOOLEAN btsnd_hcic_write_dev_class(const UINT8* class_of_device);
BOOLEAN btsnd_hcic_read_voice_settings(void);
BOOLEAN btsnd_hcic_write_voice_settings(UINT16 setting);
BOOLEAN btsnd_hcic_read_auto_flush_tout(UINT16 handle);
BOOLEAN btsnd_hcic_write_auto_flush_tout(UINT16 handle, UINT16 timeout);
BOOLEAN btsnd_hcic_read_num_bcast_xmit(void);
BOOLEAN btsnd_hcic_write_num_bcast_xmit(UINT8 count);
BOOLEAN btsnd_hcic_read_hold_mode_act(void);
BOOLEAN btsnd_hcic_write_hold_mode_act(UINT8 activity);
BOOLEAN btsnd_hcic_read_tx_power(UINT16 handle, UINT8 type);
BOOLEAN btsnd_hcic_read_sco_flow_enable(void);
BOOLEAN btsnd_hcic_write_sco_flow_enable(UINT8 enable);
BOOLEAN btsnd_hcic_set_host_flow_ctrl(UINT8 enable);
BOOLEAN btsnd_hcic_set_host_buf_size(UINT16 acl_length, UINT8 sco_length, UINT16 acl_count,
                                     UINT16 sco_count);
BOOLEAN btsnd_hcic_read_link_super_tout(UINT8 ctrl_id, UINT16 handle);
BOOLEAN btsnd_hcic_write_link_super_tout(UINT8 ctrl_id, UINT16 handle, UINT16 timeout);
BOOLEAN btsnd_hcic_read_max_iac(void);
BOOLEAN btsnd_hcic_read_cur_iac_lap(void);
BOOLEAN btsnd_hcic_read_page_scan_per(void);
BOOLEAN btsnd_hcic_write_page_scan_per(UINT8 mode);
BOOLEAN btsnd_hcic_read_page_scan_mode(void);
BOOLEAN btsnd_hcic_write_page_scan_mode(UINT8 mode);
BOOLEAN btsnd_hcic_set_afh_host_channel_class(const UINT8* channel_map);
BOOLEAN btsnd_hcic_read_inqscan_type(void);
BOOLEAN btsnd_hcic_write_inqscan_type(UINT8 type);
BOOLEAN btsnd_hcic_read_inquiry_mode(void);
BOOLEAN btsnd_hcic_write_inquiry_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_pagescan_type(void);
BOOLEAN btsnd_hcic_write_pagescan_type(UINT8 type);
BOOLEAN btsnd_hcic_read_afh_channel_assessment_mode(void);
BOOLEAN btsnd_hcic_write_afh_channel_assessment_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_ext_inquiry_response(void);
BOOLEAN btsnd_hcic_refresh_encryption_key(UINT16 handle);
BOOLEAN btsnd_hcic_read_simple_pairing_mode(void);
BOOLEAN btsnd_hcic_write_simple_pairing_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_local_oob_data(void);
BOOLEAN btsnd_hcic_read_inq_tx_power(void);
BOOLEAN btsnd_hcic_write_inq_tx_power(UINT8 level);
BOOLEAN btsnd_hcic_write_default_erroneous_data_rpt(UINT8 setting);
BOOLEAN btsnd_hcic_enhanced_flush(UINT16 handle, UINT8 packet_type);
BOOLEAN btsnd_hcic_send_keypress_notif(const BD_ADDR bda, UINT8 notification_type);
BOOLEAN btsnd_hcic_read_logical_link_accept_timeout(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_write_logical_link_accept_timeout(UINT8 ctrl_id, UINT16 timeout);
BOOLEAN btsnd_hcic_set_event_mask_page_2(UINT8 ctrl_id, const UINT8* mask);
BOOLEAN btsnd_hcic_read_location_data(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_write_location_data(UINT8 ctrl_id, UINT8 domain_aware, UINT16 domain,
                                       UINT8 suffix, UINT8 mobility);
BOOLEAN btsnd_hcic_read_flow_control_mode(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_write_flow_control_mode(UINT8 ctrl_id, UINT8 mode);
BOOLEAN btsnd_hcic_read_be_flush_timeout(UINT8 ctrl_id, UINT16 logical_handle);
BOOLEAN btsnd_hcic_write_be_flush_timeout(UINT8 ctrl_id, UINT16 logical_handle, UINT32 timeout);
BOOLEAN btsnd_hcic_short_range_mode(UINT8 ctrl_id, UINT8 physical_handle, UINT8 mode);
BOOLEAN btsnd_hcic_read_local_ver(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_read_local_supported_cmds(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_read_local_features(void);
BOOLEAN btsnd_hcic_read_local_ext_features(UINT8 page_number);
BOOLEAN btsnd_hcic_read_buffer_size(void);
BOOLEAN btsnd_hcic_read_country_code(void);
BOOLEAN btsnd_hcic_read_bd_addr(void);
BOOLEAN btsnd_hcic_read_data_block_size(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_read_fail_contact_count(UINT8 ctrl_id, UINT16 handle);
BOOLEAN btsnd_hcic_reset_fail_contact_count(UINT8 ctrl_id, UINT16 handle);
BOOLEAN btsnd_hcic_get_link_quality(UINT16 handle);
BOOLEAN btsnd_hcic_read_rssi(UINT16 handle);
BOOLEAN btsnd_hcic_read_afh_channel_map(UINT16 handle);
BOOLEAN btsnd_hcic_read_clock(UINT16 handle, UINT8 which_clock);
BOOLEAN btsnd_hcic_read_local_amp_info(UINT8 ctrl_id);
BOOLEAN btsnd_hcic_read_local_amp_assoc(UINT8 ctrl_id, UINT8 physical_handle, UINT16 length_so_far,
                                        UINT16 maximum_remote_length);
BOOLEAN btsnd_hcic_read_loopback_mode(void);
BOOLEAN btsnd_hcic_write_loopback_mode(UINT8 mode);
BOOLEAN btsnd_hcic_enable_test_mode(void);
BOOLEAN btsnd_hcic_write_simp_pair_debug_mode(UINT8 mode);
