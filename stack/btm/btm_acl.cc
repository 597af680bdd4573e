// ACL links: the link table, link set-up after a connection completes,
// packet types, link policy, supervision timeout, page serialisation, role
// switch and link key change, per-link reads, busy level and RFCOMM server
// channel numbers.
#include <string.h>

#include <atomic>

#include "btm_int.h"
#include "btm_neighbours.h"
#include "hci_ext.h"
#include "hcimsgs.h"

namespace {

#define HCI_ERR_PEER_USER 0x13
#define HCI_ERR_HOST_REJECT_RESOURCES 0x0D
#define HCI_ERR_UNSUPPORTED_VALUE 0x11
#define BTM_SEC_LINK_ENCRYPTED 0x04
// SM4_TRUE (0x11) includes the SM4_KNOWN bit (0x10), while SM4_PENDING (0x08) is separate. Code
// that overwrites sm4 must save the old value first if it still has to test the pending bit.
#define SM4_KNOWN 0x10
#define SM4_TRUE 0x11
#define SM4_PENDING 0x08

// Least significant byte first, whatever the alignment: the bytes 34 12 give 0x1234.
UINT16 le16p(const UINT8* p) {
  return (UINT16)(p[0] | p[1] << 8);
}

// Each byte is widened before the shift, so a top byte of 0x80 or more does not run into the sign
// bit of an int.
UINT32 le32p(const UINT8* p) {
  return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

// Null for a handle that no used entry holds. The event handlers rely on this to drop answers that
// arrive after the link has gone.
tACL_CONN* handle_to_acl(UINT16 handle) {
  UINT8 i = btm_handle_to_acl_index(handle);
  return i < MAX_L2CAP_LINKS ? &btm_cb.acl_db[i] : nullptr;
}

// The callback runs before this returns. The event is a local of the caller and carries pointers
// to addresses and link fields, so a receiver has to copy what it wants to keep.
void deliver(tBTM_LINK_EVENT* evt) {
  if (btm_cb.p_bl_changed_cb) btm_cb.p_bl_changed_cb(evt);
}

// Sent only if the registered mask asks for role changes; the connect and disconnect events go out
// without a mask test.
void deliver_role_change(const UINT8* bda, UINT8 role, UINT8 status) {
  if (!(btm_cb.bl_evt_mask & BTM_BL_ROLE_CHG_MASK)) return;
  tBTM_LINK_EVENT evt{};
  evt.event = BTM_BL_ROLE_CHG_EVT;
  evt.role_chg.p_bda = bda;
  evt.role_chg.new_role = role;
  evt.role_chg.hci_status = status;
  deliver(&evt);
}

// Encryption must be switched off for the change unless both sides can pause it.
bool must_pause_encryption(const tACL_CONN* p) {
  // A link with no device record, or whose record lacks the encrypted flag, has nothing to switch
  // off. Otherwise bit 0x04 of feature byte 5 must be set on both sides to leave encryption alone.
  tBTM_DEVICE_RECORD* rec = btm_find_dev(p->remote_addr);
  if (!rec || !(rec->sec_flags & BTM_SEC_LINK_ENCRYPTED)) return false;
  bool both = (p->features[5] & 0x04) && (btm_cb.devcb.local_features[5] & 0x04);
  return !both;
}

// The status is kept even when nobody waits. The callback slot is emptied before the call, so the
// callback finds it free and a second finish for the same change does nothing.
void finish_link_key_change(UINT8 hci_status) {
  btm_cb.devcb.chg_link_key_status = hci_status;
  tBTM_CMPL_CB* cb = btm_cb.devcb.p_chg_link_key_cb;
  if (!cb) return;
  btm_cb.devcb.p_chg_link_key_cb = nullptr;
  tBTM_CHANGE_KEY_CMPL res{};
  res.hci_status = hci_status;
  memcpy(res.remote_bd_addr, btm_cb.devcb.chg_link_key_bda, BD_ADDR_LEN);
  cb(&res);
}

void log_addr(const char* what, const UINT8* a) {
  BTM_TRACE_API("%s: RemBdAddr: %02x%02x%02x%02x%02x%02x", what, a[0], a[1], a[2], a[3], a[4],
                a[5]);
}

// Per-link reads: one pending callback and one timer per kind.
tBTM_STATUS start_read(const BD_ADDR bda, tBTM_CMPL_CB* p_cb, tBTM_CMPL_CB** pp_stored,
                       TIMER_LIST_ENT* tle, UINT32 param, BOOLEAN (*send)(UINT16)) {
  // The slot belongs to the kind of read, not to the link: an RSSI read pending on one link makes
  // an RSSI read on another link return BTM_BUSY.
  if (*pp_stored) return BTM_BUSY;
  tACL_CONN* p = btm_bda_to_acl(bda);
  if (!p) return BTM_UNKNOWN_ADDR;
  tle->param = param;
  // The timer starts before the command and is stopped again if sending fails. The callback is
  // stored only after a successful send, so a failed read does not block the next one.
  btu_start_timer(tle, BTU_TTYPE_BTM_ACL, BTM_ACL_READ_TIMEOUT);
  if (!send(p->hci_handle)) {
    btu_stop_timer(tle);
    return BTM_NO_RESOURCES;
  }
  *pp_stored = p_cb;
  return BTM_CMD_STARTED;
}

// Ends a pending read: stops its timer and empties the slot before the caller runs the callback,
// which may then start another read of the same kind.
tBTM_CMPL_CB* take_read(tBTM_CMPL_CB** pp_stored, TIMER_LIST_ENT* tle) {
  btu_stop_timer(tle);
  tBTM_CMPL_CB* cb = *pp_stored;
  *pp_stored = nullptr;
  return cb;
}

// The link reading results (RSSI, link quality) share one layout.
void complete_reading(const UINT8* p, tBTM_CMPL_CB** pp_stored, TIMER_LIST_ENT* tle,
                      const char* fmt) {
  tBTM_CMPL_CB* cb = take_read(pp_stored, tle);
  tBTM_LINK_READING res{};
  res.hci_status = p[0];
  if (p[0] == 0) {
    res.status = BTM_SUCCESS;
    res.value = (INT8)p[3];
    // The event holds the status in byte 0, the handle in bytes 1 and 2 and the reading in byte 3.
    // A connection handle has 12 bits, so the upper four are masked off before the lookup. If the
    // link is gone, the address stays zero.
    if (tACL_CONN* acl = handle_to_acl(le16p(p + 1) & 0x0FFF))
      memcpy(res.rem_bda, acl->remote_addr, BD_ADDR_LEN);
  } else {
    res.status = BTM_ERR_PROCESSING;
  }
  BTM_TRACE_EVENT(fmt, res.value, res.hci_status);
  if (cb) cb(&res);
}

// Records the peer as the one being connected before the command leaves; btm_acl_paging compares
// later requests with connecting_bda to decide whether they must wait.
void send_page(BT_HDR* p_msg, const UINT8* bda) {
  tBTM_DEVICE_RECORD* rec = btm_find_or_alloc_dev(bda);
  memcpy(btm_cb.connecting_bda, bda, BD_ADDR_LEN);
  if (rec) memcpy(btm_cb.connecting_dc, rec->dev_class, DEV_CLASS_LEN);
  btu_hcif_send_cmd(0, p_msg);
}

}  // namespace

// ---- Table management and queries ----

// Links up, written by the stack task only. Kept out of btm_cb, which its
// init zeroes whole: the signal thread reads it at shutdown.
static std::atomic<UINT8> btm_num_acl{0};

void btm_acl_init(void) {
  btm_num_acl.store(0);
  btm_cb.acl_disc_reason = 0xFF;
  // The supervision timeout counts slots of 0.625 ms, so 32000 is 20 seconds.
  btm_cb.btm_def_link_super_tout = 32000;
  GKI_init_q(&btm_cb.page_queue);
}

// The in_use test matters because a removed link keeps its old address in the table until the slot
// is taken again. A null address finds nothing.
tACL_CONN* btm_bda_to_acl(const BD_ADDR bda) {
  if (!bda) return nullptr;
  for (tACL_CONN& p : btm_cb.acl_db)
    if (p.in_use && btm_same_addr(p.remote_addr, bda)) return &p;
  return nullptr;
}

// Returns MAX_L2CAP_LINKS when nothing matches, which is one past the last entry, so callers must
// test the result before indexing with it.
UINT8 btm_handle_to_acl_index(UINT16 hci_handle) {
  for (UINT8 i = 0; i < MAX_L2CAP_LINKS; i++)
    if (btm_cb.acl_db[i].in_use && btm_cb.acl_db[i].hci_handle == hci_handle) return i;
  return MAX_L2CAP_LINKS;
}

void btm_acl_created(const BD_ADDR bda, const UINT8* dc, const UINT8* bdn, UINT16 hci_handle,
                     UINT8 link_role) {
  // A second report for a linked peer refreshes only handle, role and policy. It takes no new
  // slot, repeats no feature reads and sends no connect event.
  if (tACL_CONN* p = btm_bda_to_acl(bda)) {
    p->hci_handle = hci_handle;
    p->link_role = link_role;
    BTM_TRACE_EVENT("Duplicate btm_acl_created: RemBdAddr: %02x%02x%02x%02x%02x%02x", bda[0],
                    bda[1], bda[2], bda[3], bda[4], bda[5]);
    BTM_SetLinkPolicy(bda, &btm_cb.btm_def_link_policy);
    return;
  }
  for (UINT8 i = 0; i < MAX_L2CAP_LINKS; i++) {
    tACL_CONN* p = &btm_cb.acl_db[i];
    // Takes the first free slot. With a full table the loop ends and the connection is left
    // without an entry.
    if (p->in_use) continue;
    p->in_use = TRUE;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->restore_pkt_types = 0;
    p->link_role = link_role;
    p->hci_handle = hci_handle;
    btm_pm_sm_alloc(i);
    memcpy(p->remote_addr, bda, BD_ADDR_LEN);
    if (dc) memcpy(p->remote_dc, dc, DEV_CLASS_LEN);
    if (bdn) memcpy(p->remote_name, bdn, BTM_MAX_LOC_BD_NAME_LEN);

    tBTM_DEVICE_RECORD* rec = btm_find_dev_by_handle(hci_handle);
    // Without a device record only the features are requested here;
    // btm_read_remote_features_complete creates the record and carries set-up on.
    if (!rec) {
      btsnd_hcic_rmt_features_req(hci_handle);
      return;
    }
    btsnd_hcic_read_rmt_clk_offset(hci_handle);
    btsnd_hcic_rmt_ver_req(hci_handle);
    // Eight zero bytes in the record mean the features have not been read yet. Any set bit lets
    // set-up reuse the stored copy instead of asking the peer again.
    bool any = false;
    for (UINT8 b : rec->features) any = any || b;
    if (!any) {
      btsnd_hcic_rmt_features_req(hci_handle);
      return;
    }
    memcpy(p->features, rec->features, sizeof p->features);
    // Bit 0x08 of byte 6 is the peer controller's Secure Simple Pairing support. Page 1 then has
    // to show whether its host supports it too, and set-up resumes in
    // btm_read_remote_ext_features_complete. If the request cannot be sent, set-up goes on at
    // once.
    if (btm_cb.security_mode == BTM_SEC_MODE_SP && (p->features[6] & 0x08) &&
        btsnd_hcic_rmt_ext_features(hci_handle, 1))
      return;
    rec->sm4 |= SM4_KNOWN;
    btm_establish_continue(p);
    return;
  }
}

// Last step of set-up, reached from btm_acl_created or from a features answer. The link's features
// must be filled in by then, because the packet type choice reads them. The connect event goes out
// before the link is counted in the busy level.
void btm_establish_continue(tACL_CONN* p) {
  btm_set_packet_types(p, btm_cb.devcb.supported_pkt_types);
  if (btm_cb.btm_def_link_policy) BTM_SetLinkPolicy(p->remote_addr, &btm_cb.btm_def_link_policy);
  BTM_SetLinkSuperTout(p->remote_addr, btm_cb.btm_def_link_super_tout);
  tBTM_LINK_EVENT evt{};
  evt.event = BTM_BL_CONN_EVT;
  evt.conn.p_bda = p->remote_addr;
  evt.conn.p_dc = p->remote_dc;
  evt.conn.p_bdn = p->remote_name;
  evt.conn.p_features = p->features;
  deliver(&evt);
  btm_acl_update_busy_level(BTM_BLI_ACL_UP_EVT);
}

void btm_acl_removed(const BD_ADDR bda) {
  tACL_CONN* p = btm_bda_to_acl(bda);
  if (!p) return;
  // Cleared first, so that callbacks run from here already find the link down. The address bytes
  // stay in the entry, so bda remains readable even if it points there.
  p->in_use = FALSE;
  btm_acl_report_role_change(BTM_BUSY, bda);  // a pending switch ends with status 2
  tBTM_LINK_EVENT evt{};
  evt.event = BTM_BL_DISCN_EVT;
  evt.discn.p_bda = bda;
  deliver(&evt);
  btm_acl_update_busy_level(BTM_BLI_ACL_DOWN_EVT);
}

// Passes the handle of each used entry to L2CAP's disconnect-complete routine; in_use is not
// cleared here directly.
void btm_acl_device_down(void) {
  for (tACL_CONN& p : btm_cb.acl_db)
    if (p.in_use) l2c_link_hci_disc_comp(p.hci_handle, 0x03);
}

BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda) {
  return btm_bda_to_acl(remote_bda) != nullptr;
}

// 0xFFFF means no link; it lies outside the 12-bit range of real handles.
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda);
  return p ? p->hci_handle : 0xFFFF;
}

// Writes *p_role in both cases, so p_role must not be null. Without a link it becomes
// BTM_ROLE_UNDEFINED.
tBTM_STATUS BTM_GetRole(const BD_ADDR remote_bd_addr, UINT8* p_role) {
  tACL_CONN* p = btm_bda_to_acl(remote_bd_addr);
  *p_role = p ? p->link_role : BTM_ROLE_UNDEFINED;
  return p ? BTM_SUCCESS : BTM_UNKNOWN_ADDR;
}

// Returns a pointer into the link entry, not a copy. The bytes change when a features answer
// arrives or the slot goes to another peer.
UINT8* BTM_ReadRemoteFeatures(const BD_ADDR addr) {
  tACL_CONN* p = btm_bda_to_acl(addr);
  return p ? p->features : nullptr;
}

// Each output may be null if it is not wanted. BTM_SUCCESS says that the link exists; the values
// are those last stored by btm_read_remote_version_complete.
tBTM_STATUS BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8* lmp_version, UINT16* manufacturer,
                                  UINT16* lmp_sub_version) {
  tACL_CONN* p = btm_bda_to_acl(addr);
  if (!p) return BTM_UNKNOWN_ADDR;
  if (lmp_version) *lmp_version = p->lmp_version;
  if (manufacturer) *manufacturer = p->manufacturer;
  if (lmp_sub_version) *lmp_sub_version = p->lmp_subversion;
  return BTM_SUCCESS;
}

UINT16 BTM_ReadPacketTypes(const BD_ADDR remote_bda) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda);
  return p ? p->pkt_types_mask : 0;
}

UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda) {
  log_addr("BTM_ReadClockOffset", remote_bda);
  tACL_CONN* p = btm_bda_to_acl(remote_bda);
  return p ? p->clock_offset : 0;
}

// Reads the atomic counter rather than the table, so it can be called from outside the stack task.
UINT16 BTM_GetNumAclLinks(void) {
  return btm_num_acl.load();
}

UINT8 btm_get_acl_disc_reason_code(void) {
  return btm_cb.acl_disc_reason;
}

void btm_set_acl_disc_reason_code(UINT8 reason) {
  btm_cb.acl_disc_reason = reason;
}

// BTM_SUCCESS means that the disconnect command was sent, not that the link is down. The table
// entry stays until btm_acl_removed.
tBTM_STATUS btm_remove_acl(const BD_ADDR bd_addr) {
  tACL_CONN* p = btm_bda_to_acl(bd_addr);
  UINT16 handle = p ? p->hci_handle : 0xFFFF;
  return btsnd_hcic_disconnect(handle, HCI_ERR_PEER_USER) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT16 btm_get_max_packet_size(const BD_ADDR addr) {
  UINT16 types;
  if (tACL_CONN* p = btm_bda_to_acl(addr))
    types = p->pkt_types_mask;
  else if (btm_same_addr(addr, btm_cb.devcb.local_addr))
    types = btm_cb.devcb.supported_pkt_types;
  else
    return 0;
  // An empty mask must stop here: its clear EDR bits would otherwise read as permission and give
  // the largest size.
  if (!types) return 0;
  // First allowed type in this order wins (EDR bits bar, basic-rate bits allow).
  if (!(types & 0x2000)) return btu_cb.hcit_acl_data_size == 1017 ? 1017 : 1021;
  // The order is not strictly by size, as 339 is tested before 367. For example, 0xFF1E bars every
  // EDR type, so the tests fall through to bit 0x8000 and return 339, while 0xCC18 has bit 0x2000
  // clear and gives 1021, or 1017 with a 1017-byte controller buffer.
  if (!(types & 0x1000)) return 679;
  if (!(types & 0x0200)) return 552;
  if (types & 0x8000) return 339;
  if (!(types & 0x0100)) return 367;
  if (types & 0x4000) return 224;
  if (types & 0x0800) return 183;
  if (types & 0x0400) return 121;
  if (!(types & 0x0004)) return 83;
  if (!(types & 0x0002)) return 54;
  if (types & 0x0010) return 27;
  if (types & 0x0008) return 17;
  return 0;
}

// ---- Link set-up answers ----

void btm_read_remote_features_complete(const UINT8* p) {
  // On a failed read nothing further happens for this link: no packet types are set and no connect
  // event is sent.
  if (p[0] != 0) return;
  tACL_CONN* acl = handle_to_acl(le16p(p + 1) & 0x0FFF);
  if (!acl) return;
  memcpy(acl->features, p + 3, 8);
  tBTM_DEVICE_RECORD* rec = btm_find_dev_by_handle(acl->hci_handle);
  if (!rec) rec = btm_find_or_alloc_dev(acl->remote_addr);
  // The copy in the device record is what lets btm_acl_created skip this request at a later
  // connection.
  if (rec) memcpy(rec->features, p + 3, 8);
  // Without Simple Pairing on both sides no further page is needed, and set-up ends here.
  if (btm_cb.security_mode != BTM_SEC_MODE_SP || !(acl->features[6] & 0x08)) {
    if (rec) {
      // The assignment wipes the pending bit, so it is saved first. If it was set, a security
      // request was waiting for this answer and L2CAP is told to submit it again.
      UINT8 old = rec->sm4;
      rec->sm4 = SM4_KNOWN;
      if (old & SM4_PENDING) l2cu_resubmit_pending_sec_req(acl->remote_addr);
    }
    btm_establish_continue(acl);
    return;
  }
  // When the extended request is sent, its answer finishes set-up. If it cannot be sent no answer
  // will come, so set-up is finished now.
  if (!btsnd_hcic_rmt_ext_features(acl->hci_handle, 1)) btm_establish_continue(acl);
}

void btm_read_remote_ext_features_complete(const UINT8* p) {
  if (p[0] != 0) return;
  tACL_CONN* acl = handle_to_acl(le16p(p + 1) & 0x0FFF);
  if (!acl) return;
  // After the status and handle come the page number, the highest page and then eight feature
  // bytes.
  UINT8 page = p[3], max_page = p[4];
  const UINT8* f = p + 5;
  tBTM_DEVICE_RECORD* rec = btm_find_dev_by_handle(acl->hci_handle);
  if (!rec) rec = btm_find_or_alloc_dev(acl->remote_addr);
  UINT8 old = rec ? rec->sm4 : 0;
  // Only page 1 carries the host's Simple Pairing bit. With page 1 of 1 and f[0] = 0x01 the record
  // becomes 0x11; with f[0] = 0x00 it ends as 0x10 below.
  if (rec && page == 1 && max_page && (f[0] & 0x01)) rec->sm4 = SM4_TRUE;
  BTM_TRACE_API("ext_features_complt page_num:%d max_page:%d f[0]:x%02x, sm4:%x, pend:%d", page,
                max_page, f[0], rec ? rec->sm4 : 0, (old & SM4_PENDING) ? 1 : 0);
  if (rec) {
    // Overwrites rather than sets a bit, so the pending flag goes too: 0x18 becomes 0x10. The
    // resubmission below therefore tests the saved value.
    if (rec->sm4 != SM4_TRUE) rec->sm4 = SM4_KNOWN;
    if (old & SM4_PENDING) l2cu_resubmit_pending_sec_req(acl->remote_addr);
  }
  btm_establish_continue(acl);
}

// A failed extended features read leaves set-up unfinished, like a failed answer.
void btm_read_remote_ext_features_failed(UINT8, UINT16) {}

void btm_read_remote_version_complete(const UINT8* p) {
  if (p[0] != 0) return;
  tACL_CONN* acl = handle_to_acl(le16p(p + 1) & 0x0FFF);
  if (!acl) return;
  // Byte 3 is the version, bytes 4 and 5 the manufacturer, bytes 6 and 7 the subversion.
  acl->lmp_version = p[3];
  acl->manufacturer = le16p(p + 4);
  acl->lmp_subversion = le16p(p + 6);
}

void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset) {
  if (tACL_CONN* acl = handle_to_acl(hci_handle)) acl->clock_offset = clock_offset;
}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {
  tACL_CONN* acl = handle_to_acl(handle);
  if (acl && btm_cb.p_lsto_cback) btm_cb.p_lsto_cback(acl->remote_addr, timeout);
}

// ---- Packet types, policy, supervision timeout ----

tBTM_STATUS btm_set_packet_types(tACL_CONN* p, UINT16 pkt_types) {
  UINT16 local = btm_cb.devcb.supported_pkt_types;
  // The mask mixes two meanings. The basic-rate bits (0xCC18) allow a type, so both masks must
  // have them. The EDR bits (0x3306) forbid a type, so one side setting them is enough, hence the
  // OR below.
  UINT16 temp = pkt_types & 0xCC18 & local;
  bool edr = btm_get_hci_version() > 2;
  if (edr) temp |= (pkt_types & 0x3306) | (local & 0x3306);
  const UINT8* f = p->features;
  // Types the peer cannot handle are taken out: basic-rate bits are cleared and EDR bits are set.
  // With 0xCC18 requested and supported, EDR in use, f[0] = 0x01 and f[3] = 0, the five-slot bits
  // go (0x0C18) and both EDR rates are barred, giving 0x3F1E.
  if (!(f[0] & 0x01)) temp &= ~0x0C00;
  if (!(f[0] & 0x02)) temp &= ~0xC000;
  if (edr) {
    if (!(f[3] & 0x02)) temp |= 0x1102;
    if (!(f[3] & 0x04)) temp |= 0x2204;
    if (f[3] & 0x06) {
      if (!(f[4] & 0x80)) temp |= 0x0300;
      if (!(f[5] & 0x01)) temp |= 0x3000;
    }
  }
  BTM_TRACE_EVENT("SetPacketType Mask -> 0x%04x", temp);
  if (!btsnd_hcic_change_conn_type(p->hci_handle, temp)) return BTM_NO_RESOURCES;
  // Stored only once the command is out. It is the mask last requested, which
  // btm_get_max_packet_size uses without waiting for the controller's answer.
  p->pkt_types_mask = temp;
  return BTM_CMD_STARTED;
}

tBTM_STATUS BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda);
  return p ? btm_set_packet_types(p, pkt_types) : BTM_UNKNOWN_ADDR;
}

// Only stores the value; links already up keep their policy until it is written to them again.
void BTM_SetDefaultLinkPolicy(UINT16 settings) {
  btm_cb.btm_def_link_policy = settings;
}

void BTM_SetDefaultLinkSuperTout(UINT16 timeout) {
  btm_cb.btm_def_link_super_tout = timeout;
}

// *settings is both input and output: modes the local controller lacks are cleared in the caller's
// variable, even if the peer turns out to have no link. Set-up passes the stored default itself,
// so the default is trimmed the same way.
tBTM_STATUS BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16* settings) {
  BTM_TRACE_API("BTM_SetLinkPolicy: requested settings: 0x%04x", *settings);
  static constexpr struct {
    UINT16 bit;
    UINT8 byte, mask;
    const char* msg;
  } kModes[] = {
      {BTM_LINK_POLICY_SWITCH, 0, 0x20,
       "BTM_SetLinkPolicy switch not supported (settings: 0x%04x)"},
      {BTM_LINK_POLICY_HOLD, 0, 0x40, "BTM_SetLinkPolicy hold not supported (settings: 0x%04x)"},
      {BTM_LINK_POLICY_SNIFF, 0, 0x80, "BTM_SetLinkPolicy sniff not supported (settings: 0x%04x)"},
      {BTM_LINK_POLICY_PARK, 1, 0x01, "BTM_SetLinkPolicy park not supported (settings: 0x%04x)"},
  };
  for (const auto& m : kModes) {
    // Each mode is tested on its own, so one unsupported mode is dropped while the others are
    // still requested.
    if ((*settings & m.bit) && !(btm_cb.devcb.local_features[m.byte] & m.mask)) {
      *settings &= ~m.bit;
      BTM_TRACE_API(m.msg, *settings);
    }
  }
  tACL_CONN* p = btm_bda_to_acl(remote_bda);
  if (!p) return BTM_UNKNOWN_ADDR;
  return btsnd_hcic_write_policy_set(p->hci_handle, *settings) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetLinkSuperTout(const BD_ADDR remote_bda, UINT16 timeout) {
  tACL_CONN* p = btm_bda_to_acl(remote_bda);
  if (!p) return BTM_UNKNOWN_ADDR;
  // Kept even when no command follows. Only the master may write the timeout, so for a slave link
  // the value waits until btm_acl_role_changed sees this side become master.
  p->link_super_tout = timeout;
  if (p->link_role != BTM_ROLE_MASTER) return BTM_SUCCESS;
  return btsnd_hcic_write_link_super_tout(0, p->hci_handle, timeout) ? BTM_CMD_STARTED
                                                                     : BTM_NO_RESOURCES;
}

void btm_chg_all_acl_pkt_types(BOOLEAN enable) {
  for (UINT8 i = 0; i < MAX_L2CAP_LINKS; i++) {
    tACL_CONN* p = &btm_cb.acl_db[i];
    if (!p->in_use) continue;
    if (enable) {
      BTM_TRACE_DEBUG("btm BEFORE SCO setting to 1 slot; hci hdl 0x%x", p->hci_handle);
      // Saved only if nothing is saved yet. A second SCO link would otherwise store the already
      // reduced mask and the original would be lost.
      if (!p->restore_pkt_types) p->restore_pkt_types = p->pkt_types_mask;
      // 0x0018 allows only the one-slot basic-rate types. 0x3318 also sets the bits that bar
      // three-slot and five-slot EDR packets, which leaves one-slot EDR possible.
      btm_set_packet_types(p, btm_get_hci_version() < 3 ? 0x0018 : 0x3318);
      continue;
    }
    UINT8 mode;
    if (!p->restore_pkt_types || BTM_ReadPowerMode(p->remote_addr, &mode) != BTM_SUCCESS) continue;
    // A sniffing link is only asked to go active here. Its saved mask is neither applied nor
    // cleared in this branch.
    if (mode == BTM_PM_MD_SNIFF) {
      BTM_TRACE_DEBUG("btm last SCO removed; unsniffing hci hdl 0x%x", p->hci_handle);
      tBTM_PM_PWR_MD pm{};
      pm.mode = BTM_PM_MD_ACTIVE;
      BTM_SetPowerMode(BTM_PM_L2CAP_ID, p->remote_addr, &pm);
    } else {
      BTM_TRACE_DEBUG("btm last SCO removed; hci hdl 0x%x, types 0x%02x", p->hci_handle,
                      p->restore_pkt_types);
      btm_set_packet_types(p, p->restore_pkt_types);
      // Zero marks that nothing is saved, so the next enable stores the mask afresh.
      p->restore_pkt_types = 0;
    }
  }
}

// ---- Paging ----

void btm_acl_paging(BT_HDR* p_msg, const UINT8* bda) {
  BTM_TRACE_DEBUG("btm_acl_paging discing:%d, paging:%d BDA: %06x%06x", btm_cb.discing,
                  btm_cb.paging, (bda[0] << 16) + (bda[1] << 8) + bda[2],
                  (bda[3] << 16) + (bda[4] << 8) + bda[5]);
  // While a disconnect is in progress the command is held in the queue. Setting paging as well
  // makes requests for other peers queue up behind it.
  if (btm_cb.discing) {
    btm_cb.paging = TRUE;
    GKI_enqueue(&btm_cb.page_queue, p_msg);
    return;
  }
  // A peer that is already linked needs no page, so the command goes out without touching the
  // paging state.
  if (btm_bda_to_acl(bda)) {
    btu_hcif_send_cmd(0, p_msg);
    return;
  }
  const UINT8* c = btm_cb.connecting_bda;
  BTM_TRACE_DEBUG("connecting_bda: %06x%06x", (c[0] << 16) + (c[1] << 8) + c[2],
                  (c[3] << 16) + (c[4] << 8) + c[5]);
  // Only one peer is paged at a time. A command for that same peer may pass; one for any other
  // peer waits for btm_acl_resubmit_page.
  if (btm_cb.paging && !btm_same_addr(c, bda)) {
    GKI_enqueue(&btm_cb.page_queue, p_msg);
    return;
  }
  send_page(p_msg, bda);
  btm_cb.paging = TRUE;
}

// Sends one queued command per call, so it has to be called again as each page ends. Paging is
// cleared only when the queue is found empty.
void btm_acl_resubmit_page(void) {
  BT_HDR* p = (BT_HDR*)GKI_dequeue(&btm_cb.page_queue);
  if (!p) {
    btm_cb.paging = FALSE;
    return;
  }
  // Both queued commands carry the peer address first, least significant byte first.
  const UINT8* d = (const UINT8*)(p + 1) + p->offset + 3;
  BD_ADDR bda;
  // Skipping three bytes passes the command's opcode and length. The reversal gives the order used
  // by the tables: d[5] becomes bda[0] and d[0] becomes bda[5].
  for (int i = 0; i < BD_ADDR_LEN; i++) bda[i] = d[BD_ADDR_LEN - 1 - i];
  send_page(p, bda);
}

// The queue owns the waiting buffers, so they are freed here, not just unlinked.
void btm_acl_reset_paging(void) {
  while (void* p = GKI_dequeue(&btm_cb.page_queue)) GKI_freebuf(p);
  btm_cb.paging = FALSE;
}

// Changes only the flag. Commands queued meanwhile stay there until btm_acl_resubmit_page is
// called.
void btm_acl_set_discing(BOOLEAN discing) {
  btm_cb.discing = discing;
}

// ---- Role switch and link key change ----

tBTM_STATUS BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb) {
  const UINT8* a = remote_bd_addr;
  BTM_TRACE_API("BTM_SwitchRole BDA: %02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  if (!(btm_cb.devcb.local_features[0] & 0x20)) return BTM_MODE_UNSUPPORTED;
  tBTM_DEVCB& d = btm_cb.devcb;
  // There is one callback slot for all links, so a second request with a callback is refused even
  // for another peer. A call without a callback passes this test.
  if (p_cb && d.p_switch_role_cb) {
    const UINT8* b = d.switch_role_bda;
    BTM_TRACE_DEBUG("Role switch on other device is in progress 0x%02x%02x%02x%02x%02x%02x", b[0],
                    b[1], b[2], b[3], b[4], b[5]);
    return BTM_BUSY;
  }
  tACL_CONN* p = btm_bda_to_acl(remote_bd_addr);
  if (!p) return BTM_UNKNOWN_ADDR;
  // Nothing is started, so the callback is not called; BTM_SUCCESS is the whole answer, while
  // BTM_CMD_STARTED promises a later one.
  if (p->link_role == new_role) return BTM_SUCCESS;
  if (btm_is_sco_active_by_bdaddr(remote_bd_addr)) return BTM_NO_RESOURCES;
  if (p->switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_TRACE_DEBUG("BTM_SwitchRole busy: %d", p->switch_role_state);
    return BTM_BUSY;
  }
  UINT8 mode;
  tBTM_STATUS st = BTM_ReadPowerMode(p->remote_addr, &mode);
  if (st != BTM_SUCCESS) return st;
  // The link must be active before it can switch. The request waits in the mode change state until
  // btm_cont_rswitch_or_chglinkkey takes it up.
  if (mode == BTM_PM_MD_SNIFF || mode == BTM_PM_MD_PARK) {
    tBTM_PM_PWR_MD pm{};
    pm.mode = BTM_PM_MD_ACTIVE;
    if (BTM_SetPowerMode(BTM_PM_L2CAP_ID, p->remote_addr, &pm) != BTM_CMD_STARTED)
      return BTM_WRONG_MODE;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else if (must_pause_encryption(p)) {
    // A link key change may have switched encryption off already, in which case no second command
    // is sent. The switch itself is sent from btm_acl_encrypt_change.
    if (p->encrypt_state != BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF) {
      if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) return BTM_NO_RESOURCES;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
    }
    p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
  } else {
    if (!btsnd_hcic_switch_role(p->remote_addr, new_role)) return BTM_NO_RESOURCES;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
  }
  // Recorded only after a command was accepted, so the early returns above leave no request
  // pending.
  if (p_cb) {
    memcpy(d.switch_role_bda, remote_bd_addr, BD_ADDR_LEN);
    d.switch_role_new_role = new_role;
    // Preset to an error, so that a switch failing before the controller answers is reported as
    // failed. btm_acl_role_changed replaces it with the real status.
    d.switch_role_status = HCI_ERR_UNSUPPORTED_VALUE;
    d.p_switch_role_cb = p_cb;
  }
  return BTM_CMD_STARTED;
}

static UINT8 opposite(UINT8 role) {
  return role == BTM_ROLE_MASTER ? BTM_ROLE_SLAVE : BTM_ROLE_MASTER;
}

void btm_cont_rswitch_or_chglinkkey(tACL_CONN* p, const void*, UINT8 hci_status) {
  // Both a role switch and a link key change may be waiting for the same mode change, so each step
  // below serves either or both.
  bool sw = p->switch_role_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  bool key = p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  if (!sw && !key) return;
  if (must_pause_encryption(p)) {
    // One command switches encryption off for both requests; btm_acl_encrypt_change then sends
    // whichever commands are waiting.
    if (btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) {
      if (sw) p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
      if (key) p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
      return;
    }
    if (sw) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      btm_acl_report_role_change(hci_status, p->remote_addr);
    }
    if (key) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      finish_link_key_change(hci_status);
    }
    return;
  }
  if (sw) {
    // The target is worked out from the link's current role, not from the stored request. A role
    // above 1 is neither master nor slave and sends 0.
    if (btsnd_hcic_switch_role(p->remote_addr, p->link_role > 1 ? 0 : opposite(p->link_role))) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    } else {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      btm_acl_report_role_change(hci_status, p->remote_addr);
    }
  }
  if (key) {
    if (btsnd_hcic_change_link_key(p->hci_handle)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    } else {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      finish_link_key_change(hci_status);
    }
  }
}

void btm_acl_encrypt_change(UINT16 handle, UINT8, UINT8 encr_enable) {
  tACL_CONN* p = handle_to_acl(handle);
  if (!p) return;
  tBTM_DEVCB& d = btm_cb.devcb;
  // Encryption has just gone off for a switch. The switching state tells btm_acl_role_changed to
  // turn it on again afterwards. If encryption is reported on instead, the state returns to idle,
  // but the switch is still tried.
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
    if (encr_enable) {
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    } else {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_SWITCHING;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
    }
    if (!btsnd_hcic_switch_role(p->remote_addr, opposite(p->link_role))) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      btm_acl_report_role_change(d.switch_role_status, p->remote_addr);
    }
  } else if (p->switch_role_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    // Copied first because btm_acl_report_role_change clears these fields before it runs the
    // callback, and the link event below still needs them.
    UINT8 status = d.switch_role_status, role = d.switch_role_new_role;
    BD_ADDR bda;
    memcpy(bda, d.switch_role_bda, BD_ADDR_LEN);
    btm_acl_report_role_change(status, bda);
    deliver_role_change(bda, role, status);
    BTM_TRACE_EVENT("Role Switch Event: new_role 0x%02x, HCI Status 0x%02x, rs_st:%d", role, status,
                    p->switch_role_state);
  }
  // Not an else of the role switch part: one encryption event can move both procedures on.
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
    if (encr_enable) {
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
    } else {
      p->change_key_state = BTM_ACL_SWKEY_STATE_SWITCHING;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
    }
    if (!btsnd_hcic_change_link_key(p->hci_handle)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
      finish_link_key_change(d.chg_link_key_status);
    }
  } else if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
    p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    finish_link_key_change(d.chg_link_key_status);
  }
}

void btm_acl_role_changed(UINT8 hci_status, const UINT8* bd_addr, UINT8 new_role) {
  tBTM_DEVCB& d = btm_cb.devcb;
  // Without an address the failure is taken to belong to the recorded request.
  const UINT8* bda = bd_addr ? bd_addr : d.switch_role_bda;
  tACL_CONN* p = btm_bda_to_acl(bda);
  // A failure reported without an address (a refused Switch_Role) still
  // ends the pending request, so the next switch is not refused as busy.
  if (!p) {
    if (hci_status) btm_acl_report_role_change(hci_status, bda);
    return;
  }
  d.switch_role_status = hci_status;
  if (hci_status == 0) {
    d.switch_role_new_role = new_role;
    memcpy(d.switch_role_bda, bda, BD_ADDR_LEN);
    p->link_role = new_role;
    // The timeout can be written only as master, so the value stored while this side was slave is
    // sent now.
    if (new_role == BTM_ROLE_MASTER) BTM_SetLinkSuperTout(p->remote_addr, p->link_super_tout);
  }
  btm_sco_chk_pend_rolechange(p->hci_handle);
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
    // Both procedures share one encryption pause. The first to complete only marks itself and
    // returns; the second finds the other no longer switching and turns encryption on, and that
    // event then finishes both.
    if (p->change_key_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      return;
    }
    if (btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) {
      p->switch_role_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON;
      return;
    }
  }
  if (p->switch_role_state == BTM_ACL_SWKEY_STATE_IN_PROGRESS) {
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    p->switch_role_state = BTM_ACL_SWKEY_STATE_IDLE;
  }
  btm_acl_report_role_change(hci_status, bda);
  // Uses the link's own address because bda may point at switch_role_bda, which the report above
  // can have zeroed. The event goes out even if no local request was pending.
  deliver_role_change(p->remote_addr, p->link_role, hci_status);
  BTM_TRACE_EVENT("Role Switch Event: new_role 0x%02x, HCI Status 0x%02x, rs_st:%d", p->link_role,
                  hci_status, p->switch_role_state);
}

void btm_acl_report_role_change(UINT8 hci_status, const BD_ADDR bda) {
  tBTM_DEVCB& d = btm_cb.devcb;
  // Does nothing unless a callback waits for exactly this peer, so role changes on other links
  // leave the request pending.
  if (!d.p_switch_role_cb || !bda || !btm_same_addr(bda, d.switch_role_bda)) return;
  tBTM_ROLE_SWITCH_CMPL res{};
  res.hci_status = hci_status;
  res.new_role = d.switch_role_new_role;
  memcpy(res.remote_bd_addr, d.switch_role_bda, BD_ADDR_LEN);
  tBTM_CMPL_CB* cb = d.p_switch_role_cb;
  // The result is copied and the request wiped before the call, so the callback may start a new
  // switch without its data being overwritten afterwards.
  d.p_switch_role_cb = nullptr;
  d.switch_role_status = 0;
  d.switch_role_new_role = 0;
  memset(d.switch_role_bda, 0, BD_ADDR_LEN);
  cb(&res);
}

tBTM_STATUS BTM_ChangeLinkKey(const BD_ADDR remote_bd_addr, tBTM_CMPL_CB* p_cb) {
  tACL_CONN* p = btm_bda_to_acl(remote_bd_addr);
  if (!p) return BTM_UNKNOWN_ADDR;
  if (p->change_key_state != BTM_ACL_SWKEY_STATE_IDLE) {
    BTM_TRACE_DEBUG(
        "Link key change request declined since the previous request for this device has not "
        "completed ");
    return BTM_BUSY;
  }
  tBTM_DEVCB& d = btm_cb.devcb;
  d.chg_link_key_status = 0;
  memset(d.chg_link_key_bda, 0, BD_ADDR_LEN);
  UINT8 mode;
  tBTM_STATUS st = BTM_ReadPowerMode(p->remote_addr, &mode);
  if (st != BTM_SUCCESS) return st;
  // Only a parked link has to become active first; unlike a role switch, a key change goes ahead
  // in sniff mode.
  if (mode == BTM_PM_MD_PARK) {
    tBTM_PM_PWR_MD pm{};
    pm.mode = BTM_PM_MD_ACTIVE;
    if (BTM_SetPowerMode(BTM_PM_L2CAP_ID, p->remote_addr, &pm) != BTM_CMD_STARTED)
      return BTM_WRONG_MODE;
    p->change_key_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
  } else if (must_pause_encryption(p)) {
    // As with the role switch, encryption that is already off is not switched off twice;
    // btm_acl_encrypt_change sends the key command.
    if (p->encrypt_state != BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF) {
      if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) return BTM_NO_RESOURCES;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
    }
    p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
  } else {
    if (!btsnd_hcic_change_link_key(p->hci_handle)) return BTM_NO_RESOURCES;
    p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
  }
  memcpy(d.chg_link_key_bda, remote_bd_addr, BD_ADDR_LEN);
  d.p_chg_link_key_cb = p_cb;
  return BTM_CMD_STARTED;
}

void btm_acl_link_key_change(UINT16 handle, UINT8 status) {
  tACL_CONN* p = handle_to_acl(handle);
  // Kept because the final report may have to wait until encryption is back on, when
  // btm_acl_encrypt_change reads it.
  btm_cb.devcb.chg_link_key_status = status;
  BTM_TRACE_ERROR("Change Link Key Complete Event: Handle 0x%02x, HCI Status 0x%02x", handle,
                  status);
  if (!p) return;
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
    // The counterpart of the test in btm_acl_role_changed: with the role switch still running,
    // encryption stays off and its completion will turn it on.
    if (p->switch_role_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      return;
    }
    if (btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) {
      p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
      p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON;
      return;
    }
  }
  if (p->change_key_state == BTM_ACL_SWKEY_STATE_IN_PROGRESS) {
    p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
    p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
  }
  finish_link_key_change(status);
}

// ---- Per-link reads ----

tBTM_STATUS BTM_ReadRSSI(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
  log_addr("BTM_ReadRSSI", remote_bda);
  return start_read(remote_bda, p_cb, &btm_cb.devcb.p_rssi_cmpl_cb, &btm_cb.devcb.rssi_timer,
                    BTM_ACL_TLE_RSSI, btsnd_hcic_read_rssi);
}

tBTM_STATUS BTM_ReadLinkQuality(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
  log_addr("BTM_ReadLinkQuality", remote_bda);
  return start_read(remote_bda, p_cb, &btm_cb.devcb.p_lnk_qual_cmpl_cb,
                    &btm_cb.devcb.lnk_quality_timer, BTM_ACL_TLE_LNK_QUAL,
                    btsnd_hcic_get_link_quality);
}

tBTM_STATUS BTM_ReadLinkPolicy(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
  log_addr("BTM_ReadLinkPolicy", remote_bda);
  return start_read(remote_bda, p_cb, &btm_cb.devcb.p_rlinkp_cmpl_cb, &btm_cb.devcb.rlinkp_timer,
                    BTM_ACL_TLE_LNK_POLICY, btsnd_hcic_read_policy_set);
}

// start_read calls a sender that takes only the handle, so the flow reaches send_qos through this
// pointer. It is read within the BTM_SetQoS call, so the caller's flow need not outlive it.
static const tBTM_FLOW_SPEC* qos_flow;
static BOOLEAN send_qos(UINT16 handle) {
  const tBTM_FLOW_SPEC* f = qos_flow;
  return btsnd_hcic_qos_setup(handle, f->qos_flags, f->service_type, f->token_rate,
                              f->peak_bandwidth, f->latency, f->delay_variation);
}

tBTM_STATUS BTM_SetQoS(const BD_ADDR bd, const tBTM_FLOW_SPEC* p_flow, tBTM_CMPL_CB* p_cb) {
  BTM_TRACE_API("BTM_SetQoS: BdAddr: %02x%02x%02x%02x%02x%02x", bd[0], bd[1], bd[2], bd[3], bd[4],
                bd[5]);
  qos_flow = p_flow;
  return start_read(bd, p_cb, &btm_cb.devcb.p_qossu_cmpl_cb, &btm_cb.devcb.qossu_timer,
                    BTM_ACL_TLE_QOS, send_qos);
}

void btm_read_rssi_complete(const UINT8* p) {
  complete_reading(p, &btm_cb.devcb.p_rssi_cmpl_cb, &btm_cb.devcb.rssi_timer,
                   "BTM RSSI Complete: rssi %d, hci status 0x%02x");
}

void btm_read_link_quality_complete(const UINT8* p) {
  complete_reading(p, &btm_cb.devcb.p_lnk_qual_cmpl_cb, &btm_cb.devcb.lnk_quality_timer,
                   "BTM Link Quality Complete: Link Quality %d, hci status 0x%02x");
}

void btm_read_link_policy_complete(const UINT8* p) {
  tBTM_CMPL_CB* cb = take_read(&btm_cb.devcb.p_rlinkp_cmpl_cb, &btm_cb.devcb.rlinkp_timer);
  tBTM_LNK_POLICY_RESULTS res{};
  res.hci_status = p[0];
  if (p[0] == 0) {
    res.status = BTM_SUCCESS;
    // The settings take two bytes, unlike the one-byte readings, so this answer has its own result
    // type and does not use complete_reading.
    res.settings = le16p(p + 3);
    if (tACL_CONN* acl = handle_to_acl(le16p(p + 1) & 0x0FFF))
      memcpy(res.rem_bda, acl->remote_addr, BD_ADDR_LEN);
  } else {
    res.status = BTM_ERR_PROCESSING;
  }
  if (cb) cb(&res);
}

void btm_qos_setup_complete(UINT8 status, UINT16 handle, const UINT8* p_flow) {
  tBTM_CMPL_CB* cb = take_read(&btm_cb.devcb.p_qossu_cmpl_cb, &btm_cb.devcb.qossu_timer);
  tBTM_QOS_SETUP_CMPL res{};
  res.status = status;
  res.handle = handle;
  // The flow is 18 bytes: two single bytes, then four 32-bit values at offsets 2, 6, 10 and 14. On
  // failure, or without flow data, the result's flow stays zero.
  if (status == 0 && p_flow) {
    res.flow.qos_flags = p_flow[0];
    res.flow.service_type = p_flow[1];
    res.flow.token_rate = le32p(p_flow + 2);
    res.flow.peak_bandwidth = le32p(p_flow + 6);
    res.flow.latency = le32p(p_flow + 10);
    res.flow.delay_variation = le32p(p_flow + 14);
    BTM_TRACE_DEBUG("BTM: p_flow->delay_variation: 0x%02x", res.flow.delay_variation);
  }
  if (cb) cb(&res);
}

void btm_acl_timeout(TIMER_LIST_ENT* p_tle) {
  if (p_tle->param != BTM_ACL_TLE_LNK_POLICY) return;
  tBTM_CMPL_CB* cb = btm_cb.devcb.p_rlinkp_cmpl_cb;
  // Emptying the slot lets the next policy read start, and an answer that arrives late finds no
  // callback to run.
  btm_cb.devcb.p_rlinkp_cmpl_cb = nullptr;
  if (!cb) return;
  tBTM_LNK_POLICY_RESULTS res{};
  res.status = BTM_ERR_PROCESSING;
  cb(&res);
}

// ---- Busy level and link events ----

tBTM_STATUS BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB* p_cb, UINT8* p_level, UINT16 evt_mask) {
  if (p_level) *p_level = btm_cb.busy_level;
  btm_cb.bl_evt_mask = evt_mask;
  if (!p_cb) {
    btm_cb.p_bl_changed_cb = nullptr;
  } else {
    // A registered callback is not replaced; it has to be removed with a null p_cb first.
    if (btm_cb.p_bl_changed_cb) return BTM_BUSY;
    btm_cb.p_bl_changed_cb = p_cb;
  }
  return BTM_SUCCESS;
}

// Replaces any earlier callback; null turns the notification off, as btm_proc_lsto_evt tests for
// it.
tBTM_STATUS BTM_RegForLstoEvt(tBTM_LSTO_CBACK* p_cback) {
  btm_cb.p_lsto_cback = p_cback;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_RegForWifiChanNotif(tBTM_WIFI_CHAN_CB* p_cb, BOOLEAN reg) {
  if (!reg) {
    btm_cb.p_wifi_chan_cb = nullptr;
    BTM_TRACE_DEBUG("Deregister callback");
    return BTM_SUCCESS;
  }
  // One registration at a time: a second is refused until the first is removed with reg false.
  if (btm_cb.p_wifi_chan_cb) {
    BTM_TRACE_DEBUG("Register callback unsuccessfully, Callback already exists");
    return BTM_BUSY;
  }
  btm_cb.p_wifi_chan_cb = p_cb;
  BTM_TRACE_DEBUG("Register callback");
  return BTM_SUCCESS;
}

void btm_acl_update_busy_level(UINT8 event) {
  switch (event) {
    case BTM_BLI_ACL_UP_EVT:
      // A separate load and store is enough because only the stack task writes; the atomic is
      // there for readers on other threads.
      btm_num_acl.store((UINT8)(btm_num_acl.load() + 1));
      break;
    case BTM_BLI_ACL_DOWN_EVT:
      // Stays at zero instead of wrapping to 255 if a link goes down that was never counted.
      if (UINT8 n = btm_num_acl.load()) btm_num_acl.store((UINT8)(n - 1));
      break;
    case BTM_BLI_PAGE_EVT:
      btm_cb.is_paging = TRUE;
      break;
    case BTM_BLI_PAGE_DONE_EVT:
      btm_cb.is_paging = FALSE;
      break;
    case BTM_BLI_INQ_EVT:
      btm_cb.is_inquiry = TRUE;
      break;
    case BTM_BLI_INQ_DONE_EVT:
      btm_cb.is_inquiry = FALSE;
      break;
    default:
      break;
  }
  // Paging or inquiry overrides the link count. With two links the level is 2; an inquiry makes it
  // 10, a third link then changes nothing, and the end of the inquiry gives 3.
  UINT8 level = (btm_cb.is_paging || btm_cb.is_inquiry) ? 10 : btm_num_acl.load();
  // Only a change of level is reported, so repeated events cause no repeated callbacks.
  if (level == btm_cb.busy_level) return;
  btm_cb.busy_level = level;
  if (btm_cb.p_bl_changed_cb && (btm_cb.bl_evt_mask & BTM_BL_UPDATE_MASK)) {
    tBTM_LINK_EVENT evt{};
    evt.event = BTM_BL_UPDATE_EVT;
    evt.update.busy_level = level;
    deliver(&evt);
  }
}

// ---- RFCOMM server channels ----

UINT8 BTM_AllocateSCN(void) {
  // Channel n is kept at index n - 1. The search hands out 2 up to BTM_MAX_SCN - 1, lowest first,
  // and 0 means that none is free.
  for (UINT8 n = 2; n < BTM_MAX_SCN; n++) {  // channel 1 is never handed out
    if (!btm_cb.btm_scn[n - 1]) {
      btm_cb.btm_scn[n - 1] = TRUE;
      return n;
    }
  }
  return 0;
}

BOOLEAN BTM_TryAllocateSCN(UINT8 scn) {
  // Accepts the same range as BTM_AllocateSCN. The range tests come first, so that the table is
  // never indexed with scn 0.
  if (scn < 2 || scn >= BTM_MAX_SCN || btm_cb.btm_scn[scn - 1]) return FALSE;
  btm_cb.btm_scn[scn - 1] = TRUE;
  return TRUE;
}

BOOLEAN BTM_FreeSCN(UINT8 scn) {
  // The range is wider than for allocation: channel 1 and BTM_MAX_SCN are accepted too. Freeing a
  // channel that is already free also returns TRUE.
  if (scn == 0 || scn > BTM_MAX_SCN) return FALSE;
  btm_cb.btm_scn[scn - 1] = FALSE;
  return TRUE;
}
