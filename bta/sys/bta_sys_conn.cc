// Connection notices: modules tell the device manager's resource, power and
// link-policy managers, the AV module and the service list what happens on
// their links.
#include "bta_sys_api.h"
#include "btm_api.h"

namespace {

void notify(tBTA_SYS_NOTICE_CBACK* cb, tBTA_SYS_CONN_STATUS st, UINT8 id, UINT8 app_id,
            const UINT8* peer) {
  if (cb) cb(st, id, app_id, peer);
}

// SCO count of the hook's notices: only read when the hook is there.
UINT8 sco_links(void) {
  return bta_sys_cb.p_sco_cb ? BTM_GetNumScoLinks() : 0;
}

}  // namespace

void bta_sys_rm_register(tBTA_SYS_NOTICE_CBACK* p_cback) {
  bta_sys_cb.prm_cb = p_cback;
}
void bta_sys_pm_register(tBTA_SYS_NOTICE_CBACK* p_cback) {
  bta_sys_cb.ppm_cb = p_cback;
}
void bta_sys_policy_register(tBTA_SYS_NOTICE_CBACK* p_cback) {
  bta_sys_cb.p_policy_cb = p_cback;
}
void bta_sys_sco_register(tBTA_SYS_NOTICE_CBACK* p_cback) {
  bta_sys_cb.p_sco_cb = p_cback;
}
void bta_sys_role_chg_register(tBTA_SYS_NOTICE_CBACK* p_cback) {
  bta_sys_cb.p_role_cb = p_cback;
}
void bta_sys_eir_register(tBTA_SYS_UUID_CBACK* p_cback) {
  bta_sys_cb.eir_cb = p_cback;
}

void bta_sys_conn_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.prm_cb, BTA_SYS_CONN_OPEN, id, app_id, peer);
  notify(bta_sys_cb.ppm_cb, BTA_SYS_CONN_OPEN, id, app_id, peer);
}
void bta_sys_conn_close(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.prm_cb, BTA_SYS_CONN_CLOSE, id, app_id, peer);
  notify(bta_sys_cb.ppm_cb, BTA_SYS_CONN_CLOSE, id, app_id, peer);
}
void bta_sys_app_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.ppm_cb, BTA_SYS_APP_OPEN, id, app_id, peer);
}
void bta_sys_app_close(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.ppm_cb, BTA_SYS_APP_CLOSE, id, app_id, peer);
}
// The audio gateway reports its SCO through use and unuse instead.
void bta_sys_sco_open(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (id != BTA_ID_AG) notify(bta_sys_cb.p_sco_cb, BTA_SYS_SCO_OPEN, 1, app_id, peer);
  notify(bta_sys_cb.ppm_cb, BTA_SYS_SCO_OPEN, id, app_id, peer);
}
void bta_sys_sco_close(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  if (id != BTA_ID_AG) notify(bta_sys_cb.p_sco_cb, BTA_SYS_SCO_CLOSE, sco_links(), app_id, peer);
  notify(bta_sys_cb.ppm_cb, BTA_SYS_SCO_CLOSE, id, app_id, peer);
}
void bta_sys_sco_use(UINT8, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.p_sco_cb, BTA_SYS_SCO_OPEN, 1, app_id, peer);
}
void bta_sys_sco_unuse(UINT8, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.p_sco_cb, BTA_SYS_SCO_CLOSE, sco_links(), app_id, peer);
}
void bta_sys_idle(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.prm_cb, BTA_SYS_CONN_IDLE, id, app_id, peer);
  notify(bta_sys_cb.ppm_cb, BTA_SYS_CONN_IDLE, id, app_id, peer);
}
void bta_sys_busy(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.prm_cb, BTA_SYS_CONN_BUSY, id, app_id, peer);
  notify(bta_sys_cb.ppm_cb, BTA_SYS_CONN_BUSY, id, app_id, peer);
}
void bta_sys_amp(UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  notify(bta_sys_cb.ppm_cb, BTA_SYS_CONN_AMP, id, app_id, peer);
}
void bta_sys_set_policy(UINT8 id, UINT8 policy, const BD_ADDR peer) {
  notify(bta_sys_cb.p_policy_cb, BTA_SYS_PLCY_SET, id, policy, peer);
}
void bta_sys_clear_policy(UINT8 id, UINT8 policy, const BD_ADDR peer) {
  notify(bta_sys_cb.p_policy_cb, BTA_SYS_PLCY_CLR, id, policy, peer);
}
void bta_sys_set_default_policy(UINT8 id, UINT8 policy) {
  notify(bta_sys_cb.p_policy_cb, BTA_SYS_PLCY_DEF_SET, id, policy, nullptr);
}
void bta_sys_clear_default_policy(UINT8 id, UINT8 policy) {
  notify(bta_sys_cb.p_policy_cb, BTA_SYS_PLCY_DEF_CLR, id, policy, nullptr);
}
void bta_sys_notify_role_chg(const BD_ADDR peer, UINT8 new_role, UINT8 hci_status) {
  notify(bta_sys_cb.p_role_cb, BTA_SYS_ROLE_CHANGE, new_role, hci_status, peer);
}
void bta_sys_add_uuid(UINT16 uuid16) {
  if (bta_sys_cb.eir_cb) bta_sys_cb.eir_cb(uuid16, TRUE);
}
void bta_sys_remove_uuid(UINT16 uuid16) {
  if (bta_sys_cb.eir_cb) bta_sys_cb.eir_cb(uuid16, FALSE);
}
