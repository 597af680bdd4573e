// High-speed controller glue: bring-up of the AMP controller (id 1), its HCI
// results passed to the channel manager, and AFH kept off the WLAN channel
// while a physical link is up.
#include <string.h>

#include "btm_int.h"
#include "btm_neighbours.h"
#include "hci_api.h"
#include "hci_ext.h"
#include "hcimsgs.h"

#define BTM_AMP_CTRL_ID(i) ((UINT8)((i) + 1))
#define BTM_AMP_OK 0
#define BTM_AMP_CMD_TIMED_OUT 0x1F  // reset completion faked by the command timeout

static tBTM_AMP_DEV& amp_dev(void) {
  return btm_cb.devcb.amp_dev;
}

void btm_amp_init(void) {
  tBTM_DEVCB& d = btm_cb.devcb;
  d.amp_afh_first = d.amp_afh_last = BTM_AFH_NONE;
  d.amp_afh_saved = FALSE;
  memset(&d.amp_dev, 0, sizeof(d.amp_dev));
  d.amp_dev.present = 1;
  d.amp_dev.index = 0;
  d.amp_dev.enabled = 1;
  d.amp_dev.timer.param = 0;
}

static void btm_amp_start_timer(UINT32 secs) {
  amp_dev().timer.param = amp_dev().index;
  btu_start_timer(&amp_dev().timer, BTU_TTYPE_BTM_AMP, secs);
}

static void btm_amp_send_reset(void) {
  btm_amp_start_timer(BTM_AMP_RESET_TIMEOUT_S);
  btsnd_hcic_reset(BTM_AMP_CTRL_ID(amp_dev().index));
}

static void btm_amp_restart(void) {
  tBTM_AMP_DEV& a = amp_dev();
  a.state = BTM_AMP_ST_RESET_SENT;
  a.retry_count = BTM_AMP_RETRIES;
  if (a.present && a.enabled) btm_amp_send_reset();
}

void btm_amp_dev_present(UINT8 index) {
  if (index != 0) return;
  tBTM_AMP_DEV& a = amp_dev();
  btu_cb.hci_cmd_cb[BTM_AMP_CTRL_ID(index)].cmd_window = 1;
  a.present = 1;
  if (a.enabled) btm_amp_restart();
}

UINT8 btm_amp_dev_enable(UINT8 index, BOOLEAN enable) {
  if (index != 0) return index;
  tBTM_AMP_DEV& a = amp_dev();
  if ((a.enabled != 0) == (enable != 0)) return 0;
  a.enabled = enable ? 1 : 0;
  btu_cb.hci_cmd_cb[BTM_AMP_CTRL_ID(index)].cmd_window = 1;
  if (enable) {
    btm_amp_restart();
  } else {
    btsnd_hcic_reset(BTM_AMP_CTRL_ID(index));
    a.state = BTM_AMP_ST_RESET_SENT;
    a.retry_count = BTM_AMP_RETRIES;
    btu_stop_timer(&a.timer);
    AMP_Remove_LC(index);
  }
  return 0;
}

void btm_amp_dev_absent(UINT8 index) {
  if (index != 0) return;
  tBTM_AMP_DEV& a = amp_dev();
  a.state = BTM_AMP_ST_RESET_SENT;
  a.retry_count = BTM_AMP_RETRIES;
  a.present = 0;
  btu_stop_timer(&a.timer);
  // Commands not yet sent have no controller to go to; those sent are
  // answered by the command timeout.
  BUFFER_Q* q = &btu_cb.hci_cmd_cb[BTM_AMP_CTRL_ID(index)].cmd_xmit_q;
  while (void* p = GKI_dequeue(q)) GKI_freebuf(p);
  AMP_Remove_LC(index);
}

// The command queue lets a reset out with no credits while this is 1.
UINT8 btm_get_amp_ctrl_state(void) {
  return amp_dev().state;
}

static void btm_amp_get_hci_local_amp_info(UINT8 index) {
  tBTM_AMP_DEV& a = amp_dev();
  if (a.retry_count) a.retry_count--;
  if (a.retry_count == 0) {
    btm_amp_restart();
    return;
  }
  static const UINT8 kPage2Mask[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xFF};
  const UINT8 id = BTM_AMP_CTRL_ID(index);
  btm_amp_start_timer(BTM_AMP_INFO_TIMEOUT_S);
  btsnd_hcic_set_event_mask_page_2(id, kPage2Mask);
  btsnd_hcic_read_data_block_size(id);
  btsnd_hcic_write_flow_control_mode(id, 1);
  btsnd_hcic_read_logical_link_accept_timeout(id);
  btsnd_hcic_read_local_amp_info(id);
}

void btm_amp_reset_compl(UINT8 ctrl_id, UINT8 status) {
  if (ctrl_id != BTM_AMP_CTRL_ID(0)) return;
  tBTM_AMP_DEV& a = amp_dev();
  btu_stop_timer(&a.timer);
  if (!a.enabled) return;
  if (status == BTM_AMP_CMD_TIMED_OUT) {
    btm_amp_restart();
    return;
  }
  a.retry_count = BTM_AMP_RETRIES;
  a.state = BTM_AMP_ST_READING;
  AMP_DeviceResetComplete(a.index);
  btm_amp_get_hci_local_amp_info(a.index);
}

void btm_amp_timeout(TIMER_LIST_ENT* p_tle) {
  tBTM_AMP_DEV& a = amp_dev();
  if (p_tle->param != a.index) return;
  switch (a.state) {
    case BTM_AMP_ST_READING:
      btm_amp_get_hci_local_amp_info(a.index);
      break;
    case BTM_AMP_ST_RESET_SENT:
      BTM_TRACE_WARNING("btm_amp_timeout for amp[%3i] UNPLUGGED??", a.index);
      break;
    default:
      BTM_TRACE_WARNING("in btm_amp_timeout for amp[%3i] unexpected state: 0x%04x", a.index,
                        a.state);
      break;
  }
}

void btm_amp_read_local_amp_info_done(UINT8 ctrl_id, const UINT8* p) {
  if (ctrl_id != BTM_AMP_CTRL_ID(0)) {
    BTM_TRACE_WARNING("read_local_amp_info_done() Can't process AMP Ctr Id = %d", ctrl_id);
    return;
  }
  tBTM_AMP_DEV& a = amp_dev();
  if (a.state == BTM_AMP_ST_READY) {
    amp_hcic_read_local_amp_info_resp(p, ctrl_id);
    return;
  }
  btu_stop_timer(&a.timer);
  a.state = BTM_AMP_ST_READY;
  BTM_TRACE_API("IT'S TIME TO NOTIFY AMP MANAGER THAT NEW LOCAL AMP CONTROLLER IS AVAILABLE");
  if (!AMP_Add_LC(a.index, p)) {
    a.state = BTM_AMP_ST_REFUSED;
    BTM_TRACE_API("COULDN'T ADD THE LOCAL AMP CONTROLLER");
  }
}

// ---- AFH kept off the WLAN channel ----

void btm_amp_vendor_specific_evt(const UINT8* p, UINT8 evt_len) {
  static const UINT8 kChanspec[5] = {0x06, 0x00, 0x90, 0x4C, 0x03};
  if (evt_len != 7 || memcmp(p, kChanspec, sizeof(kChanspec)) != 0) return;
  tBTM_DEVCB& d = btm_cb.devcb;
  const UINT16 chanspec = (UINT16)(p[5] | p[6] << 8);
  const UINT8 channel = (UINT8)chanspec;
  const UINT8 centre = (UINT8)(5 * channel + 5);
  BTM_TRACE_EVENT(
      "BTM - AMP VSE 802.11 Chanspec: 0x%04x  Channel: %u  BT_Center: %u  Prev AFH: %u to %u",
      chanspec, channel, centre, d.amp_afh_first, d.amp_afh_last);
  if ((chanspec & 0xF000) == 0x2000) {
    const int half = (chanspec & 0x0C00) == 0x0C00 ? 22 : 12;
    if (!d.amp_afh_saved) {
      d.amp_afh_first = btm_cb.last_afh_first;
      d.amp_afh_last = btm_cb.last_afh_last;
      d.amp_afh_saved = TRUE;
    }
    const int lo = centre - half < 0 ? 0 : centre - half;
    const int hi = centre + half > 78 ? 78 : centre + half;
    BTM_SetAfhChannels((UINT8)lo, (UINT8)hi);
  }
  if (btm_cb.p_wifi_chan_cb) btm_cb.p_wifi_chan_cb(channel, TRUE);
}

static void btm_amp_restore_afh(void) {
  tBTM_DEVCB& d = btm_cb.devcb;
  if (d.amp_afh_saved) BTM_SetAfhChannels(d.amp_afh_first, d.amp_afh_last);
  d.amp_afh_saved = FALSE;
  if (btm_cb.p_wifi_chan_cb) btm_cb.p_wifi_chan_cb(0, FALSE);
}

// ---- Forwarders to the channel manager ----

static bool btm_amp_on_br_edr(UINT8 ctrl_id, const char* what = "") {
  if (ctrl_id != 0) return false;
  BTM_TRACE_API("Can't process AMP Ctr Id = 0%s", what);
  return true;
}

static bool btm_amp_status_ok(UINT8 ctrl_id, UINT8 status, const char* what) {
  if (btm_amp_on_br_edr(ctrl_id)) return false;
  if (status != BTM_AMP_OK) BTM_TRACE_ERROR("Cannot %s (status 0x%02x)", what, status);
  return true;
}

void btm_amp_create_phys_link_status_done(UINT8 ctrl_id, UINT8 status) {
  if (btm_amp_status_ok(ctrl_id, status, "create Physical Link"))
    amp_hcic_create_phys_link_status(status, ctrl_id);
}

void btm_amp_accept_phys_link_status_done(UINT8 ctrl_id, UINT8 status) {
  if (btm_amp_status_ok(ctrl_id, status, "accept Physical Link"))
    amp_hcic_accept_phys_link_status(status, ctrl_id);
}

void btm_amp_disconnect_physical_link_status_done(UINT8 ctrl_id, UINT8 status) {
  if (!btm_amp_status_ok(ctrl_id, status, "disconnect Physical Link")) return;
  amp_hcic_disconnect_physical_link_status(status, ctrl_id);
  btm_amp_restore_afh();
}

// Event parameters after the event header; the dispatcher checked their
// minimum lengths.
void btm_amp_physical_link_complete_evt(const UINT8* p, UINT8 ctrl_id) {
  if (btm_amp_on_br_edr(ctrl_id)) return;
  if (p[0] != BTM_AMP_OK && btm_cb.devcb.amp_afh_saved) btm_amp_restore_afh();
  amp_hcic_physical_link_complete(p, 2, ctrl_id);
}

void btm_amp_disconnect_physical_link_complete_evt(const UINT8* p, UINT8 ctrl_id) {
  if (btm_amp_on_br_edr(ctrl_id)) return;
  amp_hcic_disconnect_physical_link_complete(p, 3, ctrl_id);
  btm_amp_restore_afh();
}

void btm_amp_chan_selected_evt(const UINT8* p, UINT8 ctrl_id) {
  if (!btm_amp_on_br_edr(ctrl_id)) amp_hcic_channel_select_event(p, 1, ctrl_id);
}

void btm_amp_create_logical_link_status_done(UINT8 ctrl_id, UINT8 status) {
  if (btm_amp_status_ok(ctrl_id, status, "create Logical Link"))
    amp_hcic_create_logical_link_status(status, ctrl_id);
}

void btm_amp_accept_logical_link_status_done(UINT8 ctrl_id, UINT8 status) {
  if (btm_amp_status_ok(ctrl_id, status, "accept Logical Link"))
    amp_hcic_accept_logical_link_status(status, ctrl_id);
}

void btm_amp_logical_link_complete_evt(const UINT8* p, UINT8 ctrl_id) {
  if (!btm_amp_on_br_edr(ctrl_id)) amp_hcic_logical_link_complete(p, ctrl_id);
}

void btm_amp_disconnect_logical_link_status_done(UINT8 ctrl_id, UINT8 status) {
  if (btm_amp_status_ok(ctrl_id, status, "disconnect Logical Link"))
    amp_hcic_disconnect_logical_link_status(status, ctrl_id);
}

void btm_amp_disconnect_logical_link_complete_evt(const UINT8* p, UINT8 ctrl_id) {
  if (!btm_amp_on_br_edr(ctrl_id)) amp_hcic_disconnect_logical_link_complete(p, ctrl_id);
}

void btm_amp_logical_link_cancel_done(UINT8 ctrl_id, const UINT8* p) {
  if (!btm_amp_on_br_edr(ctrl_id)) amp_hcic_cancel_logical_link_complete(p, ctrl_id);
}

void btm_amp_modify_logical_link_flow_spec_status_done(UINT8 ctrl_id, UINT8 status) {
  if (btm_amp_on_br_edr(ctrl_id, " on rcpt of Flow Spec Modif command status")) return;
  if (status != BTM_AMP_OK) BTM_TRACE_ERROR("Cannot modify Flow Spec (status 0x%02x)", status);
  amp_hcic_flow_spec_modif_status(status, ctrl_id);
}

void btm_amp_flow_spec_modify_complete_evt(const UINT8* p, UINT8 ctrl_id) {
  if (!btm_amp_on_br_edr(ctrl_id, " on rcpt of Flow Spec Modif complete"))
    amp_hcic_flow_spec_modify_complete(p, ctrl_id);
}

void btm_amp_write_rem_assoc_done(UINT8 ctrl_id, const UINT8* p) {
  if (!btm_amp_on_br_edr(ctrl_id)) amp_hcic_write_rem_assoc_com_compl(p, 2, ctrl_id);
}

void btm_amp_read_local_amp_assoc_done(UINT8 ctrl_id, const UINT8* p, UINT16 evt_len) {
  if (ctrl_id != BTM_AMP_CTRL_ID(0)) {
    BTM_TRACE_WARNING("Can't process AMP Ctr Id = %d", ctrl_id);
    return;
  }
  if (amp_dev().state != BTM_AMP_ST_READY)
    BTM_TRACE_API("Rcvd AMP ASSOC from not ready device - still send it - has to go to far end.");
  amp_hcic_read_local_amp_assoc_resp(p, ctrl_id, evt_len);
}
