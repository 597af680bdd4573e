// Calls of the device manager into its own later parts (ACL links,
// security, power modes, discovery) and into L2CAP. Until those land, the
// weak forms in btm_main.cc stand in; the real definitions replace them.
#pragma once
#include "bt_types.h"

void btm_acl_init(void);
void btm_sec_init(UINT8 sec_mode);
void btm_sco_init(void);
void btm_amp_init(void);
// Every ACL link in use is reported to L2CAP as gone (reason 3).
void btm_acl_device_down(void);
// Applies the default link policy derived from the local features.
void btm_acl_apply_default_policy(void);
void btm_sec_reset_dev_states(void);
void btm_sec_dev_reset(void);
void btm_pm_reset(void);
void btm_discovery_db_reset(void);
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs);
void l2cu_set_non_flushable_pbf(BOOLEAN is_supported);
