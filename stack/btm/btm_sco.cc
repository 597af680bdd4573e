// SCO and eSCO link slots: create, listen, answer incoming requests, defer
// while the ACL link leaves a power mode or switches role, and tear down.
// Voice goes over the controller's PCM interface, never over HCI.
#include <string.h>

#include "btm_int.h"
#include "hci_ext.h"
#include "hcimsgs.h"

// The order of the states matters: several functions compare them with >= or <=, so a new state
// cannot simply be put in between. Unused must stay 0, because a zeroed slot has to be free.
#define SCO_ST_UNUSED 0
#define SCO_ST_LISTENING 1
#define SCO_ST_W4_CONN_RSP 2
#define SCO_ST_CONNECTING 3
#define SCO_ST_CONNECTED 4
#define SCO_ST_DISCONNECTING 5
#define SCO_ST_PEND_UNPARK 6
#define SCO_ST_PEND_ROLECHANGE 7

#define BTM_SCO_LINK_ONLY_MASK 0x0007  // HV1, HV2, HV3
#define BTM_SCO_BASIC_MASK 0x003F      // HV and EV types
// These four bits work the other way round from the basic ones: a set bit forbids its packet type.
// The 2 Mb/s and 3 Mb/s masks below split them: 0x0140 | 0x0280 = 0x03C0.
#define BTM_SCO_EDR_MASK 0x03C0        // "do not use" bits of the EDR eSCO types
#define BTM_ESCO_LINK_MASK 0x03F8
#define BTM_SCO_EXCEPTION_2MB 0x0140  // 2-EV3, 2-EV5
#define BTM_SCO_EXCEPTION_3MB 0x0280  // 3-EV3, 3-EV5
#define HCI_ERR_HOST_REJECT_RESOURCES 0x0D
#define HCI_ERR_PEER_USER 0x13
#define HCI_ERR_ROLE_SWITCH_PENDING 0x32
#define HCI_ERR_LMP_ERR_TRANS_COLLISION 0x23
#define BTM_CODEC_NONE_MAX 1
#ifndef BTM_INVALID_HCI_HANDLE
#define BTM_INVALID_HCI_HANDLE 0xFFFF
#endif

static tSCO_CB& sco(void) {
  return btm_cb.sco_cb;
}

static UINT8 local_lmp_version(void) {
  return btm_cb.devcb.local_version.lmp_version;
}

// Requested types limited to what the local controller can do; EDR
// exclusion bits only for an EDR-capable controller.
static UINT16 limit_pkt_types(UINT16 req, BOOLEAN esco_link) {
  UINT16 dev = BTM_ReadDeviceScoPacketTypes();
  // Basic types must be both asked for and supported, so they are ANDed. The EDR bits forbid, so
  // for eSCO they are ORed, and a plain SCO link forbids all four. On an EDR-capable controller,
  // request 0x004F with device types 0x013D gives 0x000D | 0x0140 = 0x014D for eSCO.
  UINT16 t = req & dev & BTM_SCO_BASIC_MASK;
  if (local_lmp_version() > 2) t |= esco_link ? ((req | dev) & BTM_SCO_EDR_MASK) : BTM_SCO_EDR_MASK;
  return t;
}

// One controller family needs other ACL packet types while voice is up.
static bool needs_acl_workaround(void) {
  return btm_cb.devcb.local_version.manufacturer == btm_get_vendor_company_id() &&
         local_lmp_version() == 3;
}

// The connect and disconnect callbacks are left in place on purpose of the callers below, which
// free the slot first and then call p_disc_cb. The callback therefore finds the slot already
// unused.
static void release_slot(tSCO_CONN* p) {
  p->rem_bd_known = FALSE;
  p->p_esco_cback = nullptr;
  p->state = SCO_ST_UNUSED;
  p->hci_handle = BTM_INVALID_HCI_HANDLE;
}

void btm_sco_init(void) {
  memset(&sco(), 0, sizeof sco());
  tBTM_ESCO_SETTINGS& d = sco().def_esco_parms;
  // Bandwidth is in bytes per second: 8000 * 8 = 64 kbit/s each way.
  d.tx_bw = 8000;
  d.rx_bw = 8000;
  d.max_latency = 10;
  d.voice_contfmt = 0x0060;
  d.packet_types = BTM_SCO_BASIC_MASK;
  d.retrans_effort = 1;
  // Zero is a valid connection handle, so the zeroed slots need an explicit "no handle".
  for (tSCO_CONN& p : sco().sco_db) p.hci_handle = BTM_INVALID_HCI_HANDLE;
  sco().desired_sco_mode = BTM_ESCO_MODE;
  // Means that no reason is on record. HCI reasons are one byte, so none can equal it.
  sco().sco_disc_reason = 0xFFFF;
}

// Sends the request that fits the controller: the old SCO command, or the eSCO setup with the
// packet types both sides can take. The slot's state is left to the caller, which sets it to
// connecting only on BTM_CMD_STARTED.
static tBTM_STATUS btm_send_connect_request(UINT16 acl_handle, tSCO_CONN* p) {
  tBTM_ESCO_SETTINGS* s = &p->setup;
  if (needs_acl_workaround()) btm_chg_all_acl_pkt_types(TRUE);
  if (!btm_cb.esco_supported) {
    // The old command has HV1 to HV3 at bits 5 to 7, so the three low bits move up by five: 0x0005
    // becomes 0x00A0.
    UINT16 t = (UINT16)((s->packet_types & BTM_SCO_LINK_ONLY_MASK) << 5);
    return btsnd_hcic_add_SCO_conn(acl_handle, t) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  }
  UINT16 t = limit_pkt_types(s->packet_types, TRUE);
  const UINT8* f = p->rem_bd_known ? BTM_ReadRemoteFeatures(p->data.bd_addr) : nullptr;
  if (f) {
    // The peer's feature bits say what it can do, while the packet type bits forbid, so a missing
    // feature sets bits. Without 2 Mb/s support, 0x003F becomes 0x017F.
    if (!(f[5] & 0x20)) {
      BTM_TRACE_WARNING("BTM Remote does not support 2-EDR eSCO");
      t |= BTM_SCO_EXCEPTION_2MB;
    }
    if (!(f[5] & 0x40)) {
      BTM_TRACE_WARNING("BTM Remote does not support 3-EDR eSCO");
      t |= BTM_SCO_EXCEPTION_3MB;
    }
  }
  BTM_TRACE_API("      txbw 0x%x, rxbw 0x%x, lat 0x%x, voice 0x%x, retrans 0x%02x, pkt 0x%04x",
                s->tx_bw, s->rx_bw, s->max_latency, s->voice_contfmt, s->retrans_effort, t);
  if (!btsnd_hcic_setup_esco_conn(acl_handle, s->tx_bw, s->rx_bw, s->max_latency, s->voice_contfmt,
                                  s->retrans_effort, t)) {
    return BTM_NO_RESOURCES;
  }
  // Recorded only after the command was queued, so that the setup shows what was sent and stays
  // unchanged after a failure.
  s->packet_types = t;
  return BTM_CMD_STARTED;
}

// Takes a free slot and, for an outgoing link, either sends the request or parks it until the ACL
// link is active or its role switch is over. An incoming one only starts listening; no command
// goes out, yet BTM_CMD_STARTED is returned.
tBTM_STATUS BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types,
                          UINT16* p_sco_inx, tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb) {
  // Set first, so that the error returns below leave the caller with an invalid index.
  if (p_sco_inx) *p_sco_inx = BTM_INVALID_SCO_INDEX;
  UINT16 acl_handle = BTM_INVALID_HCI_HANDLE;
  if (is_orig) {
    if (!remote_bda) return BTM_UNKNOWN_ADDR;
    acl_handle = BTM_GetHCIConnHandle(remote_bda);
    if (acl_handle == BTM_INVALID_HCI_HANDLE) return BTM_UNKNOWN_ADDR;
  }
  for (tSCO_CONN& p : sco().sco_db) {
    // A second request for a peer is refused while one is listening, connecting or waiting for
    // unpark. A peer that is already connected does not block another link.
    if (remote_bda) {
      if ((p.state == SCO_ST_LISTENING || p.state == SCO_ST_CONNECTING ||
           p.state == SCO_ST_PEND_UNPARK) &&
          p.rem_bd_known && memcmp(p.data.bd_addr, remote_bda, BD_ADDR_LEN) == 0) {
        return BTM_BUSY;
      }
    } else if (p.state == SCO_ST_LISTENING && !p.rem_bd_known) {
      return BTM_BUSY;
    }
  }
  UINT16 xx = 0;
  while (xx < BTM_MAX_SCO_LINKS && sco().sco_db[xx].state != SCO_ST_UNUSED) xx++;
  if (xx == BTM_MAX_SCO_LINKS) return BTM_NO_RESOURCES;
  tSCO_CONN* p = &sco().sco_db[xx];

  UINT16 new_state = SCO_ST_UNUSED;
  if (is_orig) {
    UINT8 mode;
    // Voice needs the ACL link out of sniff or park. The link is asked to go active, and the
    // request itself is sent later by btm_sco_chk_pend_unpark.
    if (BTM_ReadPowerMode(remote_bda, &mode) == BTM_SUCCESS &&
        (mode == BTM_PM_MD_SNIFF || mode == BTM_PM_MD_PARK)) {
      tBTM_PM_PWR_MD pm = {};
      pm.mode = BTM_PM_MD_ACTIVE;
      BTM_SetPowerMode(BTM_PM_L2CAP_ID, remote_bda, &pm);
      new_state = SCO_ST_PEND_UNPARK;
    }
  }
  if (remote_bda) {
    memcpy(p->data.bd_addr, remote_bda, BD_ADDR_LEN);
    p->rem_bd_known = TRUE;
  } else {
    p->rem_bd_known = FALSE;
  }
  // Zero packet types select the defaults. In SCO mode the choice then shrinks to the HV types, so
  // the default 0x003F becomes 0x0007.
  UINT16 t = pkt_types ? pkt_types : sco().def_esco_parms.packet_types;
  if (sco().desired_sco_mode == BTM_SCO_MODE) t &= BTM_SCO_LINK_ONLY_MASK;
  t = limit_pkt_types(t, sco().desired_sco_mode == BTM_ESCO_MODE);
  // The slot gets its own copy, so later changes of the defaults do not reach it.
  p->setup = sco().def_esco_parms;
  p->setup.packet_types = t;
  p->p_conn_cb = p_conn_cb;
  p->p_disc_cb = p_disc_cb;
  p->hci_handle = BTM_INVALID_HCI_HANDLE;
  p->is_orig = is_orig;
  p->p_esco_cback = nullptr;

  if (new_state == SCO_ST_PEND_UNPARK) {
    p->state = SCO_ST_PEND_UNPARK;
  } else if (is_orig) {
    tACL_CONN* p_acl = btm_bda_to_acl(remote_bda);
    // During a role switch the request would fail, so it waits for btm_sco_chk_pend_rolechange.
    if (p_acl && p_acl->switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
      BTM_TRACE_API("Role Change is in progress for ACL handle 0x%04x", acl_handle);
      p->state = SCO_ST_PEND_ROLECHANGE;
    } else {
      BTM_TRACE_API("BTM_CreateSco -> (e)SCO Link for ACL handle 0x%04x, Desired Type %d",
                    acl_handle, sco().desired_sco_mode);
      if (btm_send_connect_request(acl_handle, p) != BTM_CMD_STARTED) {
        release_slot(p);
        return BTM_NO_RESOURCES;
      }
      p->state = SCO_ST_CONNECTING;
    }
  } else {
    p->state = SCO_ST_LISTENING;
  }
  if (p_sco_inx) *p_sco_inx = xx;
  return BTM_CMD_STARTED;
}

// Sends the requests parked in the given state for one ACL link. Slots hold the peer's address and
// not the ACL handle, so the handle is looked up for each and compared.
static void send_pending(UINT16 state, UINT16 acl_handle, const char* what, UINT8 hci_status) {
  for (tSCO_CONN& p : sco().sco_db) {
    if (p.state != state || !p.rem_bd_known) continue;
    if (BTM_GetHCIConnHandle(p.data.bd_addr) != acl_handle) continue;
    if (state == SCO_ST_PEND_UNPARK) {
      BTM_TRACE_API("%s -> (e)SCO Link for ACL handle 0x%04x, Desired Type %d, hci_status 0x%02x",
                    what, acl_handle, sco().desired_sco_mode, hci_status);
    } else {
      BTM_TRACE_API("%s -> (e)SCO Link for ACL handle 0x%04x", what, acl_handle);
    }
    // If the command cannot be queued, the slot keeps its waiting state and a later call tries
    // again.
    if (btm_send_connect_request(acl_handle, &p) == BTM_CMD_STARTED) p.state = SCO_ST_CONNECTING;
  }
}

// The status is only traced; the waiting requests are sent whatever it says.
void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle) {
  send_pending(SCO_ST_PEND_UNPARK, hci_handle, "btm_sco_chk_pend_unpark", hci_status);
}

void btm_sco_chk_pend_rolechange(UINT16 hci_handle) {
  send_pending(SCO_ST_PEND_ROLECHANGE, hci_handle, "btm_sco_chk_pend_rolechange", 0);
}

// Answers an incoming request: hci_status 0 accepts it on the slot, any
// other value (or no slot) refuses it.
static void btm_esco_conn_rsp(UINT16 sco_inx, UINT8 hci_status, const BD_ADDR bda,
                              const tBTM_ESCO_SETTINGS* p_parms) {
  tSCO_CONN* p = sco_inx < BTM_MAX_SCO_LINKS ? &sco().sco_db[sco_inx] : nullptr;
  if (hci_status != 0 || !p) {
    // A refused slot that was listening goes back to listening, still tied to this peer, because
    // rem_bd_known is not cleared. A slot handed out through the indication callback is freed
    // instead.
    if (p) p->state = p->state == SCO_ST_W4_CONN_RSP ? SCO_ST_LISTENING : SCO_ST_UNUSED;
    BOOLEAN ok = btm_cb.esco_supported ? btsnd_hcic_reject_esco_conn(bda, hci_status)
                                       : btsnd_hcic_reject_conn(bda, hci_status);
    if (!ok) BTM_TRACE_ERROR("Could not reject (e)SCO conn: No Buffer!!!");
    return;
  }
  if (needs_acl_workaround()) btm_chg_all_acl_pkt_types(TRUE);
  p->state = SCO_ST_CONNECTING;
  BOOLEAN ok;
  // Controllers this old do not have the eSCO accept command, so no settings can be passed along.
  if (local_lmp_version() < 2) {
    ok = btsnd_hcic_accept_conn(bda, 0);
  } else {
    // Without settings from the caller the defaults apply; either way the slot's whole setup is
    // replaced.
    p->setup = p_parms ? *p_parms : sco().def_esco_parms;
    tBTM_ESCO_SETTINGS* s = &p->setup;
    UINT16 t;
    // A plain SCO request may be answered with HV types only, and an EDR-capable controller is
    // told to use none of the EDR types.
    if (p->data.link_type == BTM_LINK_TYPE_SCO) {
      t = s->packet_types & BTM_ReadDeviceScoPacketTypes() & BTM_SCO_LINK_ONLY_MASK;
      if (local_lmp_version() > 2) t |= BTM_SCO_EDR_MASK;
    } else {
      t = limit_pkt_types(s->packet_types, TRUE);
    }
    ok = btsnd_hcic_accept_esco_conn(bda, s->tx_bw, s->rx_bw, s->max_latency, s->voice_contfmt,
                                     s->retrans_effort, t);
    if (ok) s->packet_types = t;
  }
  if (!ok) BTM_TRACE_ERROR("Could not accept SCO conn: No Buffer!!!");
}

void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_SETTINGS* p_parms) {
  // An answer counts only while the slot waits for one, so a second or late answer is dropped
  // without notice.
  if (sco_inx < BTM_MAX_SCO_LINKS && sco().sco_db[sco_inx].state == SCO_ST_W4_CONN_RSP) {
    btm_esco_conn_rsp(sco_inx, hci_status, sco().sco_db[sco_inx].data.bd_addr, p_parms);
  }
}

// Finds who takes an incoming request: first a matching slot, then the indication callback with a
// free slot, and otherwise nobody, which refuses it.
void btm_sco_conn_req(const UINT8* bda, const UINT8* dev_class, UINT8 link_type) {
  for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
    tSCO_CONN* p = &sco().sco_db[xx];
    // A slot that is connecting to the same peer matches too, so a request that crosses our own is
    // taken on that slot and does not use up another.
    bool same = p->rem_bd_known && memcmp(p->data.bd_addr, bda, BD_ADDR_LEN) == 0;
    // A slot listening for anyone takes the first request it sees.
    if (!((p->state == SCO_ST_LISTENING && (same || !p->rem_bd_known)) ||
          (p->state == SCO_ST_CONNECTING && same))) {
      continue;
    }
    memcpy(p->data.bd_addr, bda, BD_ADDR_LEN);
    p->rem_bd_known = TRUE;
    p->state = SCO_ST_W4_CONN_RSP;
    p->data.link_type = link_type;
    // With an event callback the application decides. Nothing is sent here; the request stays open
    // until BTM_EScoConnRsp is called for this index.
    if (p->p_esco_cback) {
      tBTM_ESCO_EVT_DATA evt = {};
      evt.conn_evt.sco_inx = xx;
      memcpy(evt.conn_evt.bd_addr, bda, BD_ADDR_LEN);
      memcpy(evt.conn_evt.dev_class, dev_class, DEV_CLASS_LEN);
      evt.conn_evt.link_type = link_type;
      p->p_esco_cback(BTM_ESCO_CONN_REQ_EVT, &evt);
      return;
    }
    UINT16 def = sco().def_esco_parms.packet_types;
    // Without a callback the default types decide. eSCO is refused if no EV type is left and all
    // four EDR types are forbidden, SCO if no HV type is left. The default 0x003F accepts both:
    // 0x003F & 0x03F8 = 0x0038, and 0x003F & 0x0007 = 0x0007.
    bool refuse = link_type == BTM_LINK_TYPE_ESCO ? (def & BTM_ESCO_LINK_MASK) == BTM_SCO_EDR_MASK
                                                  : (def & BTM_SCO_LINK_ONLY_MASK) == 0;
    btm_esco_conn_rsp(xx, refuse ? HCI_ERR_HOST_REJECT_RESOURCES : 0, bda, nullptr);
    return;
  }
  if (sco().app_sco_ind_cb) {
    for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
      tSCO_CONN* p = &sco().sco_db[xx];
      if (p->state != SCO_ST_UNUSED) continue;
      p->is_orig = FALSE;
      // The slot is tied to the peer but not yet answered. The receiver of the index answers with
      // btm_accept_sco_link or btm_reject_sco_link.
      p->state = SCO_ST_LISTENING;
      p->rem_bd_known = TRUE;
      memcpy(p->data.bd_addr, bda, BD_ADDR_LEN);
      p->data.link_type = link_type;
      p->hci_handle = BTM_INVALID_HCI_HANDLE;
      p->setup = sco().def_esco_parms;
      sco().app_sco_ind_cb(xx);
      return;
    }
  }
  BTM_TRACE_WARNING("btm_sco_conn_req: No one wants this SCO connection; rejecting it");
  // An index past the last slot means "no slot", so only the refusal is sent and no state changes.
  btm_esco_conn_rsp(BTM_MAX_SCO_LINKS, HCI_ERR_HOST_REJECT_RESOURCES, bda, nullptr);
}

// Passing null ends the offering of unclaimed requests, which are then refused.
void btm_set_sco_ind_cback(tBTM_SCO_IND_CBACK* sco_ind_cb) {
  sco().app_sco_ind_cb = sco_ind_cb;
}

void btm_accept_sco_link(UINT16 sco_inx, const tBTM_ESCO_SETTINGS* p_setup, tBTM_SCO_CB* p_conn_cb,
                         tBTM_SCO_CB* p_disc_cb) {
  if (sco_inx >= BTM_MAX_SCO_LINKS) {
    BTM_TRACE_ERROR("btm_accept_sco_link: Invalid sco_inx(%d)", sco_inx);
    return;
  }
  tSCO_CONN* p = &sco().sco_db[sco_inx];
  p->p_conn_cb = p_conn_cb;
  p->p_disc_cb = p_disc_cb;
  // Set to eSCO whatever the peer asked for, so that the answer offers the HV, EV and EDR types
  // and not just the HV ones.
  p->data.link_type = BTM_LINK_TYPE_ESCO;
  BTM_TRACE_DEBUG("TCS accept SCO: Packet Types 0x%04x",
                  p_setup ? p_setup->packet_types : p->setup.packet_types);
  btm_esco_conn_rsp(sco_inx, 0, p->data.bd_addr, p_setup);
}

// The slot from the indication callback is still listening, so the refusal sets it to unused. The
// disconnect callback is not called.
void btm_reject_sco_link(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS) return;
  btm_esco_conn_rsp(sco_inx, HCI_ERR_HOST_REJECT_RESOURCES, sco().sco_db[sco_inx].data.bd_addr,
                    nullptr);
}

// p_esco_data points at the link type of a synchronous connection complete
// event (link type, tx interval, retransmission window, rx and tx packet
// lengths, air mode); the dispatcher has checked its length.
void btm_sco_connected(UINT8 hci_status, const UINT8* bda, UINT16 hci_handle,
                       const UINT8* p_esco_data) {
  // The status is kept for BTM_ReadScoDiscReason on success as well, where it is 0.
  sco().sco_disc_reason = hci_status;
  tSCO_CONN* p = nullptr;
  UINT16 xx;
  for (xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
    tSCO_CONN& s = sco().sco_db[xx];
    // With a null address, the first waiting slot whose peer is known is taken.
    if ((s.state == SCO_ST_LISTENING || s.state == SCO_ST_W4_CONN_RSP ||
         s.state == SCO_ST_CONNECTING) &&
        s.rem_bd_known && (!bda || memcmp(s.data.bd_addr, bda, BD_ADDR_LEN) == 0)) {
      p = &s;
      break;
    }
  }
  if (!p) return;
  if (hci_status != 0) {
    if (p->is_orig) {
      // The controller is busy with a role switch, so the request is parked and sent again by
      // btm_sco_chk_pend_rolechange.
      if (hci_status == HCI_ERR_ROLE_SWITCH_PENDING) {
        BTM_TRACE_API("Role Change pending for HCI handle 0x%04x", hci_handle);
        p->state = SCO_ST_PEND_ROLECHANGE;
      } else if (hci_status != HCI_ERR_LMP_ERR_TRANS_COLLISION) {
        p->state = SCO_ST_UNUSED;
        if (p->p_disc_cb) p->p_disc_cb(xx);
      }
    } else if (p->state == SCO_ST_CONNECTING) {
      p->state = SCO_ST_UNUSED;
      if (p->p_disc_cb) p->p_disc_cb(xx);
    } else {
      p->state = SCO_ST_LISTENING;
    }
    return;
  }
  // Read before the state is overwritten. It is needed for a link that came up without passing
  // through btm_sco_conn_req.
  bool was_listening = p->state == SCO_ST_LISTENING;
  p->hci_handle = hci_handle;
  p->state = SCO_ST_CONNECTED;
  if (!btm_cb.esco_supported) {
    p->data.link_type = BTM_LINK_TYPE_SCO;
    if (was_listening) {
      tBTM_CHG_ESCO_PARAMS parms = {p->setup.max_latency, p->setup.packet_types,
                                    p->setup.retrans_effort};
      // The slot's packet types were never sent for such a link, so they are applied now. This
      // works only after the state was set to connected, which the function checks.
      BTM_ChangeEScoLinkParms(xx, &parms);
    }
  } else if (p_esco_data) {
    // Eight bytes are read: three single ones at 0 to 2, the lengths at 3 and 5 with the low byte
    // first, and the air mode at 7.
    p->data.link_type = p_esco_data[0];
    p->data.tx_interval = p_esco_data[1];
    p->data.retrans_window = p_esco_data[2];
    p->data.rx_pkt_len = le16(p_esco_data + 3);
    p->data.tx_pkt_len = le16(p_esco_data + 5);
    p->data.air_mode = p_esco_data[7];
    if (bda) memcpy(p->data.bd_addr, bda, BD_ADDR_LEN);
  }
  // Called last, so the callback can already read the handle and link data.
  if (p->p_conn_cb) p->p_conn_cb(xx);
}

// Looks at connected slots only. BTM_MAX_SCO_LINKS means not found, so callers must check before
// they index.
UINT8 btm_find_scb_by_handle(UINT16 handle) {
  UINT8 xx = 0;
  while (xx < BTM_MAX_SCO_LINKS &&
         !(sco().sco_db[xx].state == SCO_ST_CONNECTED && sco().sco_db[xx].hci_handle == handle)) {
    xx++;
  }
  return xx;
}

tBTM_STATUS BTM_RemoveSco(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state == SCO_ST_UNUSED) {
    return BTM_UNKNOWN_ADDR;
  }
  tSCO_CONN* p = &sco().sco_db[sco_inx];
  // Without a handle there is nothing to disconnect, so the slot is freed on the spot and
  // BTM_SUCCESS returned, with no disconnect callback. BTM_CMD_STARTED means that the callback
  // follows from btm_sco_removed.
  if (p->hci_handle == BTM_INVALID_HCI_HANDLE || p->state == SCO_ST_PEND_UNPARK) {
    release_slot(p);
    return BTM_SUCCESS;
  }
  UINT16 old = p->state;
  p->state = SCO_ST_DISCONNECTING;
  if (!btsnd_hcic_disconnect(p->hci_handle, HCI_ERR_PEER_USER)) {
    // The link is still up if the command could not be queued, so the old state comes back and the
    // caller may try again.
    p->state = old;
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

void btm_remove_sco_links(const BD_ADDR bda) {
  for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
    tSCO_CONN& p = sco().sco_db[xx];
    if (p.rem_bd_known && memcmp(p.data.bd_addr, bda, BD_ADDR_LEN) == 0) BTM_RemoveSco(xx);
  }
}

void btm_sco_removed(UINT16 hci_handle, UINT8 reason) {
  sco().sco_disc_reason = reason;
  // The closing link is still counted here, as its slot is freed further down. A count below 2
  // therefore means that no other voice link needs the special ACL packet types.
  if (needs_acl_workaround() && BTM_GetNumScoLinks() < 2) btm_chg_all_acl_pkt_types(FALSE);
  for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
    tSCO_CONN* p = &sco().sco_db[xx];
    if (p->state >= SCO_ST_W4_CONN_RSP && p->hci_handle == hci_handle) {
      release_slot(p);
      if (p->p_disc_cb) p->p_disc_cb(xx);
      return;
    }
  }
}

// Frees the peer's slots, or all slots if the address is null. No disconnect is sent, because
// voice links cannot outlive their ACL link.
void btm_sco_acl_removed(const BD_ADDR bda) {
  for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
    tSCO_CONN* p = &sco().sco_db[xx];
    if (p->state == SCO_ST_UNUSED) continue;
    if (bda && !(p->rem_bd_known && memcmp(p->data.bd_addr, bda, BD_ADDR_LEN) == 0)) continue;
    release_slot(p);
    if (p->p_disc_cb) p->p_disc_cb(xx);
  }
}

// Changes the defaults and the wanted link type for slots set up from now on; existing slots keep
// their own copy.
tBTM_STATUS BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_SETTINGS* p_parms) {
  tBTM_ESCO_SETTINGS* d = &sco().def_esco_parms;
  if (btm_cb.esco_supported) {
    // Null settings change the mode alone.
    if (p_parms) {
      if (sco_mode == BTM_ESCO_MODE) {
        *d = *p_parms;
      } else {
        // For SCO mode only the caller's packet types are used; the rest goes back to fixed
        // values, here without retransmission.
        d->tx_bw = 8000;
        d->rx_bw = 8000;
        d->max_latency = 10;
        d->voice_contfmt = 0x0060;
        d->retrans_effort = 0;
        d->packet_types = p_parms->packet_types;
        if (local_lmp_version() > 2) d->packet_types |= BTM_SCO_EDR_MASK;
      }
    }
    sco().desired_sco_mode = sco_mode;
    BTM_TRACE_API("BTM_SetEScoMode -> mode %d", sco_mode);
  } else {
    // Without eSCO support the requested mode and settings are ignored: SCO is chosen, the HV
    // types alone remain, and success is still returned.
    d->packet_types &= BTM_SCO_LINK_ONLY_MASK;
    d->retrans_effort = 0;
    sco().desired_sco_mode = BTM_SCO_MODE;
    BTM_TRACE_API("BTM_SetEScoMode -> mode SCO (eSCO not supported)");
  }
  BTM_TRACE_DEBUG(
      "    txbw 0x%08x, rxbw 0x%08x, max_lat 0x%04x, voice 0x%04x, pkt 0x%04x, rtx effort 0x%02x",
      d->tx_bw, d->rx_bw, d->max_latency, d->voice_contfmt, d->packet_types, d->retrans_effort);
  return BTM_SUCCESS;
}

UINT8 btm_read_def_esco_mode(tBTM_ESCO_SETTINGS* p_parms) {
  if (p_parms) *p_parms = sco().def_esco_parms;
  return sco().desired_sco_mode;
}

// The callback switches the slot from automatic answers to asking the application. BTM_CreateSco
// and release_slot both clear it, so it has to be registered again for each new link.
tBTM_STATUS BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK* p_esco_cback) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state == SCO_ST_UNUSED) {
    return BTM_ILLEGAL_VALUE;
  }
  if (!btm_cb.esco_supported) {
    sco().sco_db[sco_inx].p_esco_cback = nullptr;
    return BTM_MODE_UNSUPPORTED;
  }
  sco().sco_db[sco_inx].p_esco_cback = p_esco_cback;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_ChangeEScoLinkParms(UINT16 sco_inx, tBTM_CHG_ESCO_PARAMS* p_parms) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state != SCO_ST_CONNECTED) {
    return BTM_WRONG_MODE;
  }
  tSCO_CONN* p = &sco().sco_db[sco_inx];
  tBTM_ESCO_SETTINGS* s = &p->setup;
  // The setup command given the voice link's own handle, and not an ACL handle, changes the
  // existing link. Bandwidth and voice format are repeated from the slot's setup, because only
  // latency, retransmission and packet types may change.
  if (btm_cb.esco_supported && p->data.link_type == BTM_LINK_TYPE_ESCO) {
    UINT16 t = limit_pkt_types(p_parms->packet_types, TRUE);
    BTM_TRACE_API("BTM_ChangeEScoLinkParms -> eSCO Link for handle 0x%04x", p->hci_handle);
    BTM_TRACE_API("      txbw 0x%x, rxbw 0x%x, lat 0x%x, voice 0x%x, retrans 0x%02x, pkt 0x%04x",
                  s->tx_bw, s->rx_bw, p_parms->max_latency, s->voice_contfmt,
                  p_parms->retrans_effort, t);
    if (!btsnd_hcic_setup_esco_conn(p->hci_handle, s->tx_bw, s->rx_bw, p_parms->max_latency,
                                    s->voice_contfmt, p_parms->retrans_effort, t)) {
      return BTM_NO_RESOURCES;
    }
    // The caller's block gets the types that were really sent, which may differ from those asked
    // for.
    p_parms->packet_types = t;
    return BTM_CMD_STARTED;
  }
  // On a plain SCO link only the HV types can change; latency and retransmission effort are
  // ignored. The shift below is the same as for a new SCO link: 0x0003 goes out as 0x0060.
  s->packet_types = p_parms->packet_types & BTM_ReadDeviceScoPacketTypes() & BTM_SCO_LINK_ONLY_MASK;
  BTM_TRACE_API("BTM_ChangeEScoLinkParms -> SCO Link for handle 0x%04x, pkt 0x%04x", p->hci_handle,
                s->packet_types);
  return btsnd_hcic_change_conn_type(p->hci_handle, (UINT16)(s->packet_types << 5))
             ? BTM_CMD_STARTED
             : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types) {
  // Checked here as well, because the slot's setup is read before BTM_ChangeEScoLinkParms does its
  // own check.
  if (sco_inx >= BTM_MAX_SCO_LINKS) return BTM_UNKNOWN_ADDR;
  tSCO_CONN* p = &sco().sco_db[sco_inx];
  tBTM_CHG_ESCO_PARAMS parms = {p->setup.max_latency, pkt_types, p->setup.retrans_effort};
  return BTM_ChangeEScoLinkParms(sco_inx, &parms);
}

tBTM_STATUS BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA* p_parms) {
  BTM_TRACE_API("BTM_ReadEScoLinkParms -> sco_inx 0x%04x", sco_inx);
  // The comparison also admits states after connected, so a link that is being disconnected can
  // still be read. On failure the output is zeroed, so the caller never sees stale data.
  if (sco_inx < BTM_MAX_SCO_LINKS && sco().sco_db[sco_inx].state >= SCO_ST_CONNECTED) {
    *p_parms = sco().sco_db[sco_inx].data;
    return BTM_SUCCESS;
  }
  memset(p_parms, 0, sizeof *p_parms);
  return BTM_WRONG_MODE;
}

void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len) {
  BTM_TRACE_EVENT("btm_esco_proc_conn_chg -> handle 0x%04x, status 0x%02x", handle, status);
  UINT8 xx = btm_find_scb_by_handle(handle);
  if (xx >= BTM_MAX_SCO_LINKS) return;
  tSCO_CONN* p = &sco().sco_db[xx];
  // Without an event callback the slot's link data are left as they were.
  if (!p->p_esco_cback) return;
  p->data.tx_interval = tx_interval;
  p->data.retrans_window = retrans_window;
  p->data.rx_pkt_len = rx_pkt_len;
  p->data.tx_pkt_len = tx_pkt_len;
  tBTM_ESCO_EVT_DATA evt = {};
  evt.chg_evt.sco_inx = xx;
  evt.chg_evt.rx_pkt_len = rx_pkt_len;
  evt.chg_evt.tx_pkt_len = tx_pkt_len;
  memcpy(evt.chg_evt.bd_addr, p->data.bd_addr, BD_ADDR_LEN);
  evt.chg_evt.hci_status = status;
  evt.chg_evt.tx_interval = tx_interval;
  evt.chg_evt.retrans_window = retrans_window;
  p->p_esco_cback(BTM_ESCO_LINK_CHG_EVT, &evt);
}

UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx) {
  if (sco_inx < BTM_MAX_SCO_LINKS && sco().sco_db[sco_inx].state == SCO_ST_CONNECTED) {
    return sco().sco_db[sco_inx].setup.packet_types;
  }
  return 0;
}

UINT16 BTM_ReadScoHandle(UINT16 sco_inx) {
  if (sco_inx < BTM_MAX_SCO_LINKS && sco().sco_db[sco_inx].state == SCO_ST_CONNECTED) {
    return sco().sco_db[sco_inx].hci_handle;
  }
  return BTM_INVALID_HCI_HANDLE;
}

// The address is there as soon as the peer is known, even while the slot only listens. The pointer
// leads into the slot, so its content changes when the slot is used again.
const UINT8* BTM_ReadScoBdAddr(UINT16 sco_inx) {
  if (sco_inx < BTM_MAX_SCO_LINKS && sco().sco_db[sco_inx].rem_bd_known) {
    return sco().sco_db[sco_inx].data.bd_addr;
  }
  return nullptr;
}

// Reading clears the reason, so a second call returns 0xFFFF until another link comes up, fails or
// ends.
UINT16 BTM_ReadScoDiscReason(void) {
  UINT16 r = sco().sco_disc_reason;
  sco().sco_disc_reason = 0xFFFF;
  return r;
}

UINT16 BTM_ReadDeviceScoPacketTypes(void) {
  return btm_cb.devcb.btm_sco_pkt_types;
}

UINT8 BTM_GetNumScoLinks(void) {
  UINT8 n = 0;
  for (const tSCO_CONN& p : sco().sco_db) {
    // Counts states 2 to 6, which includes links being set up or torn down and those waiting for
    // unpark. Listening slots and those waiting for a role switch are left out. btm_sco_removed
    // relies on a closing link being counted.
    if (p.state >= SCO_ST_W4_CONN_RSP && p.state <= SCO_ST_PEND_UNPARK) n++;
  }
  return n;
}

BOOLEAN btm_is_sco_active(UINT16 handle) {
  return btm_find_scb_by_handle(handle) < BTM_MAX_SCO_LINKS;
}

BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda) {
  for (const tSCO_CONN& p : sco().sco_db) {
    if (p.state == SCO_ST_CONNECTED && memcmp(p.data.bd_addr, remote_bda, BD_ADDR_LEN) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

tBTM_STATUS BTM_SetWBSCodec(UINT16 codec) {
  static const UINT8 kWbs[] = {0x01, 0x02, 0x00};
  static const UINT8 kNarrow[] = {0x00};
  // A codec other than mSBC selects the narrow-band setting. No completion callback is passed, so
  // the result of the vendor command is not reported.
  if (codec == BTM_SCO_CODEC_MSBC) {
    BTM_VendorSpecificCommand(0xFC7E, sizeof kWbs, kWbs, nullptr);
  } else {
    BTM_VendorSpecificCommand(0xFC7E, sizeof kNarrow, kNarrow, nullptr);
  }
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_ConfigI2SPCM(UINT16 codec) {
  static const UINT8 kWide[] = {0x00, 0x01, 0x01, 0x01};
  static const UINT8 kNarrow[] = {0x00, 0x01, 0x00, 0x01};
  UINT16 cur = sco().i2s_codec;
  // A command is sent only on a change between mSBC and another codec, which i2s_codec remembers.
  // Asking for mSBC twice sends one command.
  if (codec == BTM_SCO_CODEC_MSBC && cur != BTM_SCO_CODEC_MSBC) {
    sco().i2s_codec = codec;
    BTM_VendorSpecificCommand(0xFC6D, sizeof kWide, kWide, nullptr);
  } else if (cur == BTM_SCO_CODEC_MSBC && codec != BTM_SCO_CODEC_MSBC) {
    sco().i2s_codec = codec;
    if (codec > BTM_CODEC_NONE_MAX) {
      BTM_TRACE_ERROR("BTM_ConfigI2SPCM : Unknown codec %d", codec);
      return BTM_ILLEGAL_VALUE;
    }
    BTM_VendorSpecificCommand(0xFC6D, sizeof kNarrow, kNarrow, nullptr);
  }
  return BTM_SUCCESS;
}

// Voice stays on the PCM interface, so a request for another path gets a fixed refusal.
tBTM_STATUS BTM_ConfigScoPath(UINT8, void*, void*, BOOLEAN) {
  return BTM_NO_RESOURCES;
}

// The buffer stays the caller's.
tBTM_STATUS BTM_WriteScoData(UINT16, BT_HDR*) {
  return BTM_NO_RESOURCES;
}

// Takes over the buffer and frees it. Voice data arriving over HCI has no receiver here, and
// without the free each packet would cost a buffer.
void btm_route_sco_data(BT_HDR* p_msg) {
  GKI_freebuf(p_msg);
}
