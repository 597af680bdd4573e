// The device application's end of the tunnel: its method table, the local
// address and visibility, bonding and pairing answers, the block list, and
// the simple-pairing questions the device manager asks through the
// call-outs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_co.h"
#include "btapp_api.h"
#include "btapp_dm.h"
#include "btapp_op.h"
#include "btm_api.h"
#include "utl_api.h"

namespace {

// Discoverability (0 none, 1 limited, 2 general) and connectability of
// each scan mode.
constexpr UINT8 kScanModes[4][2] = {{0, 0}, {0, 1}, {2, 1}, {1, 1}};
// The start value 0xFF means that no mode has been asked for yet. btapp_dm_RecoverScanMode ignores
// values above 3, so visibility stays untouched until btapp_dm_SetMode has stored one.
UINT8 btapp_curr_set_mode = 0xFF;

// Set by remove_bonding when the link must go down first, and consumed by
// btapp_dm_check_remove_bonding_pending. Flag and address change together under GKI_disable, so a
// reader sees a matching pair.
BOOLEAN remove_bonding_pending;
BD_ADDR remove_bonding_pending_bda;

// Entries are not taken out again: unblocking a device just sets blocked to 0. Such an entry can
// then collect the device class in connect_filter_callback.
struct tBLOCK_ENTRY {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 blocked;
};
// Null until the first block request. Access it under GKI_disable, because grow_block_list
// replaces the array and frees the old one.
tBLOCK_ENTRY* block_list;
// Allocated slots and used slots. The used entries are the first curr_connect_filter_count ones,
// and that count stays at or below connect_filter_count.
UINT32 connect_filter_count, curr_connect_filter_count;

BD_ADDR local_addr_read;  // under the stack's lock
// The callback gets no context beyond the address itself, so the result travels to get_local_info
// through the static buffer.
void store_local_addr(void* p) {
  memcpy(local_addr_read, p, BD_ADDR_LEN);
}

// buf must hold 18 bytes: six pairs of hex digits, five colons and the terminator. Returning buf
// lets the call stand directly among the arguments of a trace.
const char* addr_text(const UINT8* a, char* buf) {
  snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return buf;
}

// Reports the end of a bonding attempt to the framework. The payload has a fixed size of 25 bytes
// with the status at 0 and the address at 3 to 8; the other bytes stay zero, as a failure has
// nothing more to tell.
void send_auth_comp(UINT8 status, const BD_ADDR bd_addr) {
  UINT8 p[25];
  memset(p, 0, sizeof p);
  p[0] = status;
  bdcpy(p + 3, bd_addr);
  btapp_dm_send(DTUN_SIG_DM_AUTH_COMP, p, sizeof p);
}

// Joins the two class bytes behind the address, low byte first: params[7] = 0x80 and params[8] =
// 0x05 give 0x0580, the value that create_bonding and remove_bonding compare with.
UINT16 cod_word(const tDTUN_DEVICE_METHOD* m) {
  return (UINT16)(m->params[7] | m->params[8] << 8);
}

// Common last step of both bonding paths: directly from create_bonding, or from the name callback
// for a pointing device. It refuses a peer that already has a link and otherwise hands over to
// BTA_DmBond.
void start_bonding(const BD_ADDR bd_addr) {
  char a[18];
  // The bonding state and the link check share one locked section, so other code that takes the
  // lock can't see the new address with the old flags.
  GKI_disable();
  btapp_dm_cb.bond_waiting = 1;
  btapp_dm_cb.held_completion = 0;
  bdcpy(btapp_dm_cb.bond_bd_addr, bd_addr);
  APPL_TRACE_DEBUG("%s: Check if device is already connected...", "btapp_dm_CreateBonding");
  BOOLEAN up = BTM_IsAclConnectionUp(bd_addr);
  // Pairing is opened just for an attempt that goes ahead; a refused one leaves the pairable mode
  // as it was.
  if (!up) BTM_SetPairableMode(TRUE, TRUE);
  GKI_enable();
  if (up) {
    APPL_TRACE_DEBUG("%s: ACL connection is Up - remove before Bonding with device",
                     "btapp_dm_CreateBonding");
    printf("%s: %s: Device is currently connected - Pairing Not ALLOWED\n",
           "btapp_dm_CreateBonding", addr_text(bd_addr, a));
    // The attempt is over before it began, so the waiting flag is taken back before the failure is
    // reported.
    GKI_disable();
    btapp_dm_cb.bond_waiting = 0;
    GKI_enable();
    send_auth_comp(24, bd_addr);
    return;
  }
  APPL_TRACE_DEBUG("%s: No connection with device - continue bonding", "btapp_dm_CreateBonding");
  BTA_DmBond(bd_addr);
}

// A pointing device's name is read first; then it is bonded like any
// other device: no bonding is reported without a pairing.
void btapp_dm_CreateBonding_ResolveNameCback(void* p) {
  auto* r = (tBTM_REMOTE_DEV_NAME*)p;
  BD_ADDR a;
  // The address comes from the control block, where create_bonding put it before asking for the
  // name. The copy lets the rest run without the lock.
  GKI_disable();
  bdcpy(a, btapp_dm_cb.bond_bd_addr);
  GKI_enable();
  // A null result and a failed one end the same way: the framework gets a completion with status 4
  // and no bonding starts. In the printed line, -1 stands for the null result.
  if (!r || r->status != 0) {
    printf("%s: %s: status = %d\n", "btapp_dm_CreateBonding", "name request", r ? r->status : -1);
    send_auth_comp(4, a);
    return;
  }
  // A device with an empty name is still bonded; just the name signal is left out.
  if (r->length) {
    char name[BTA_DM_NAME_LEN];
    // Leaves one byte for the terminator. A name of BTA_DM_NAME_LEN bytes or more is cut to
    // BTA_DM_NAME_LEN - 1.
    size_t n = r->length < BTA_DM_NAME_LEN - 1 ? r->length : BTA_DM_NAME_LEN - 1;
    memcpy(name, r->remote_bd_name, n);
    name[n] = 0;
    btapp_dm_send_rmt_name(a, name);
  }
  start_bonding(a);
}

// Decides whether a connection may go ahead. Only a listed address with blocked set is turned
// down; an unknown address is allowed. It also notes the class of a listed device that isn't
// blocked.
BOOLEAN connect_filter_callback(const BD_ADDR bd_addr, const DEV_CLASS dc) {
  char a[18];
  APPL_TRACE_DEBUG("connect_filter_callback: addr:%s", addr_text(bd_addr, a));
  BOOLEAN allow = TRUE;
  GKI_disable();
  for (UINT32 i = 0; i < curr_connect_filter_count; i++) {
    tBLOCK_ENTRY& e = block_list[i];
    // The first match ends the search. That is enough because block_dev updates an existing entry
    // instead of adding a second one for the same address.
    if (bdcmp(e.bd_addr, bd_addr) != 0) continue;
    if (e.blocked) {
      allow = FALSE;
    } else if (dc && (dc[0] | dc[1] | dc[2]) &&
               !(e.dev_class[0] | e.dev_class[1] | e.dev_class[2])) {
      // Reached just when the caller brings a nonzero class and the entry has none, so the first
      // class learned is kept.
      memcpy(e.dev_class, dc, DEV_CLASS_LEN);
    }
    break;
  }
  GKI_enable();
  if (!allow) APPL_TRACE_WARNING("connect_filter_callback: hci connect blocked! addr:%s", a);
  return allow;
}

// Adds 32 slots by allocating a larger array and copying: the capacity runs 0, 32, 64 and so on.
// The caller holds GKI_disable, since connect_filter_callback walks the same array. On failure the
// old list and both counts stay valid.
BOOLEAN grow_block_list(void) {
  UINT32 n = connect_filter_count + 32;
  APPL_TRACE_DEBUG("alloc_block_filter_list: connect_filter_count:%d, curr:%d, grow:%d",
                   connect_filter_count, curr_connect_filter_count, 32);
  auto* p = (tBLOCK_ENTRY*)calloc(n, sizeof(tBLOCK_ENTRY));
  if (!p) {
    APPL_TRACE_ERROR("alloc_block_filter_list: not enough memory");
    return FALSE;
  }
  // Copies just the used entries; calloc has already zeroed the new ones. On the first call there
  // is no old array, and the free below accepts null.
  if (block_list) memcpy(p, block_list, curr_connect_filter_count * sizeof(tBLOCK_ENTRY));
  free(block_list);
  block_list = p;
  connect_filter_count = n;
  return TRUE;
}

}  // namespace

// ---- Methods ----

static void get_local_info(tDTUN_DEVICE_METHOD*) {
  BD_ADDR a;
  // The address is read under the stack's lock, the signal sent without it.
  GKI_disable();
  BTM_ReadLocalDeviceAddr(store_local_addr);
  memcpy(a, local_addr_read, BD_ADDR_LEN);
  GKI_enable();
  btapp_dm_send(DTUN_SIG_DM_LOCAL_INFO, a, BD_ADDR_LEN);
}

// The address is not known without the stack task: all zero.
static void local_info_dropped(const tDTUN_DEVICE_METHOD*) {
  // A signal goes out even here, so the request doesn't stay without an answer.
  const BD_ADDR none = {0};
  btapp_dm_send(DTUN_SIG_DM_LOCAL_INFO, none, BD_ADDR_LEN);
}

// Passes two functions: the work itself and the answer for a request that is dropped.
// btapp_dm_CreateBonding follows the same pattern, as its caller also waits for a signal.
void btapp_dm_GetLocalInfo(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(get_local_info, p_msg, local_info_dropped);
}

// The parameters are the address at 0 to 5 and the class word at 7 and 8. Class 0x0580 takes a
// detour through a name request; other values, such as 0x0540, go straight to start_bonding.
static void create_bonding(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* a = p_msg->params;
  if (cod_word(p_msg) == 0x0580) {
    printf("%s: CreateBonding() for HID Mouse...\n", "btapp_dm_CreateBonding");
    GKI_disable();
    // Must be stored before the name request, because the callback reads the address from here and
    // not from its result.
    bdcpy(btapp_dm_cb.bond_bd_addr, a);
    tBTM_STATUS st = BTM_ReadRemoteDeviceName(a, btapp_dm_CreateBonding_ResolveNameCback);
    GKI_enable();
    if (st != BTM_CMD_STARTED) APPL_TRACE_ERROR("%s: status = %d", "btapp_dm_CreateBonding", st);
    return;
  }
  start_bonding(a);
}

// Turns a dropped request into a failed completion for the same address, so the framework sees the
// attempt end.
static void bonding_dropped(const tDTUN_DEVICE_METHOD* p_msg) {
  send_auth_comp(BTAPP_DM_NO_BUFFER_STATUS, p_msg->params);
}

void btapp_dm_CreateBonding(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(create_bonding, p_msg, bonding_dropped);
}

static void remove_bonding(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* a = p_msg->params;
  char t[18];
  APPL_TRACE_DEBUG("RemoveBonding: %s", addr_text(a, t));
  // The HID host application is not built: a pointing device has nothing
  // to remove here, a keyboard goes on to the device manager.
  if (cod_word(p_msg) == 0x0580) return;
  // A nonzero result means the device can't be removed while its link is up. The removal is then
  // split: the link is closed here, and btapp_dm_check_remove_bonding_pending does the rest.
  if (BTA_DmRemoveDevice(a) != 0) {
    APPL_TRACE_DEBUG("RemoveBonding: connection still active. Closing connection first.");
    // The link is closed and the removal noted in one locked section. Otherwise the link-down
    // check could run in between, find no pending removal and leave the device bonded.
    GKI_disable();
    btm_remove_acl(a);
    remove_bonding_pending = TRUE;
    bdcpy(remove_bonding_pending_bda, a);
    GKI_enable();
    return;
  }
  APPL_TRACE_DEBUG("RemoveBonding: bonding removed for %s", t);
  // The record is deleted under the lock, while the list is saved after releasing it.
  GKI_disable();
  btui_delete_device(a);
  GKI_enable();
  btapp_dm_devlist_save();
}

void btapp_dm_RemoveBonding(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(remove_bonding, p_msg);
}

// Second half of remove_bonding. It does nothing unless bd_addr is the address noted there, so a
// link of another device can end without using up the pending removal.
void btapp_dm_check_remove_bonding_pending(const BD_ADDR bd_addr) {
  char t[18];
  APPL_TRACE_DEBUG("Check RemoveBonding Pending: %s", addr_text(bd_addr, t));
  GKI_disable();
  // Testing and clearing the flag under one lock makes sure that the removal runs once, even if
  // two calls for the same address overlap.
  BOOLEAN run = remove_bonding_pending && bdcmp(remove_bonding_pending_bda, bd_addr) == 0;
  if (run) remove_bonding_pending = FALSE;
  GKI_enable();
  if (!run) return;
  APPL_TRACE_DEBUG("RemoveBonding: bonding removed for %s", t);
  BTA_DmRemoveDevice(bd_addr);
  GKI_disable();
  btui_delete_device(bd_addr);
  GKI_enable();
  btapp_dm_devlist_save();
}

void btapp_dm_PinReply(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* p = p_msg->params;
  // The call carries the address at 0 to 5, the length at 6 and the PIN from 7 on. A PIN of 4
  // bytes therefore needs hdr.len to be at least 11.
  UINT8 len = p[6];
  // A PIN is 1 to 16 bytes and inside what the call carried; anything
  // else gets a negative reply.
  if (len == 0 || len > 16 || p_msg->hdr.len < 7 + len) {
    APPL_TRACE_WARNING("btapp_dm_PinReply: PIN of %d bytes refused", len);
    BTA_DmPinReply(p, 0, 0, nullptr);
    return;
  }
  BTA_DmPinReply(p, 1, len, p + 7);
}

void btapp_dm_PinNegReply(tDTUN_DEVICE_METHOD* p_msg) {
  // The link-down that follows comes from the stack when the link goes.
  BTA_DmPinReply(p_msg->params, 0, 0, nullptr);
}

// The address is followed by the service at 6 and the answer at 7, the argument order that
// btapp_dm_authorize_resp uses too.
void btapp_dm_AuthorizeRsp(tDTUN_DEVICE_METHOD* p_msg) {
  BTA_DmAuthorizeReply(p_msg->params, p_msg->params[6], p_msg->params[7]);
}

void btapp_dm_SetMode(tDTUN_DEVICE_METHOD* p_msg) {
  UINT8 mode = p_msg->params[0];
  if (p_msg->hdr.len < 1) return;
  GKI_disable();
  // In this discovery state the visibility is not touched; the new mode is just remembered.
  BOOLEAN owned = btapp_dm_discovery_in_progress == BTAPP_DISC_VORNU;
  // Stored even if it isn't applied now, so that btapp_dm_RecoverScanMode can bring it into force
  // later.
  btapp_curr_set_mode = mode;
  GKI_enable();
  if (owned) return;
  // kScanModes has four rows, so 3 is the last valid index.
  if (mode > 3) {
    APPL_TRACE_WARNING("btapp_dm_SetMode: mode %d refused", mode);
    return;
  }
  // Mode 2, for example, picks {2, 1}: general discoverable and connectable. Mode 1 picks {0, 1},
  // which can be connected to but not found.
  BTA_DmSetVisibility(kScanModes[mode][0], kScanModes[mode][1]);
}

// Applies the mode last stored by btapp_dm_SetMode once more. With 0xFF, or another value above 3,
// it leaves the visibility alone.
void btapp_dm_RecoverScanMode(void) {
  GKI_disable();
  UINT8 mode = btapp_curr_set_mode;
  GKI_enable();
  if (mode > 3) return;
  BTA_DmSetVisibility(kScanModes[mode][0], kScanModes[mode][1]);
}

void btapp_dm_SetName(tDTUN_DEVICE_METHOD* p_msg) {
  char name[BTA_DM_NAME_LEN];
  // The name may arrive without a terminator, so the search for one stops at the received length.
  size_t n = strnlen((const char*)p_msg->params, p_msg->hdr.len);
  if (n > BTA_DM_NAME_LEN - 1) n = BTA_DM_NAME_LEN - 1;
  memcpy(name, p_msg->params, n);
  name[n] = 0;
  BTA_DmSetDeviceName(name);
}

void btapp_dm_AddDev(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* p = p_msg->params;
  // Byte layout of the call: address at 0 to 5, the 16-byte link key at 6 to 21 and the key type
  // at 22. The zeros say that the device comes with no services and no trust.
  BTA_DmAddDevice(p, nullptr, p + 6, 0, 0, p[22], 0);
}

void btapp_dm_SspConfirmReply(tDTUN_DEVICE_METHOD* p_msg) {
  BTA_DmConfirm(p_msg->params, p_msg->params[6]);
}

static void disc_rmt_dev(tDTUN_DEVICE_METHOD* p_msg) {
  GKI_disable();
  btm_remove_acl(p_msg->params);
  GKI_enable();
}

void btapp_dm_DiscRmtDev(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(disc_rmt_dev, p_msg);
}

// Sets the blocked flag of an address, adding an entry if the address is new. That also holds for
// an unblock request: it leaves an entry with blocked at 0.
static void block_dev(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* a = p_msg->params;
  UINT8 blocked = p_msg->params[6];
  char t[18];
  APPL_TRACE_DEBUG("btapp_dm_BlockDev()");
  GKI_disable();
  // Remembered before the list is created, because the filter callback is registered at the end
  // just for this case.
  BOOLEAN first = block_list == nullptr;
  if (first) grow_block_list();
  APPL_TRACE_DEBUG("set_dev_block: addr:%s, block:%d, curr count:%d", addr_text(a, t), blocked,
                   curr_connect_filter_count);
  BOOLEAN done = FALSE;
  for (UINT32 i = 0; i < curr_connect_filter_count; i++) {
    if (bdcmp(block_list[i].bd_addr, a) != 0) continue;
    block_list[i].blocked = blocked;
    done = TRUE;
    break;
  }
  // Appends if a slot is free or the list can grow. With 32 of 32 slots used it first grows to 64;
  // if memory runs out, the new address is not entered.
  if (!done && (curr_connect_filter_count < connect_filter_count || grow_block_list())) {
    tBLOCK_ENTRY& e = block_list[curr_connect_filter_count++];
    // The class must start as zero, since connect_filter_callback fills in a class just where it
    // finds none.
    memset(&e, 0, sizeof e);
    bdcpy(e.bd_addr, a);
    e.blocked = blocked;
  }
  // Registered after the entry is in place, so the filter knows the address from its first call
  // on.
  if (first) BTM_SecSetConnectFilterCallback(connect_filter_callback);
  GKI_enable();
}

void btapp_dm_BlockDev(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(block_dev, p_msg);
}

// Returns the allocated slots, not the used ones: 0 before the first block request and 32 after
// it, even with a single entry.
UINT32 btapp_dm_block_list_capacity(void) {
  return connect_filter_count;
}

void btapp_dm_loc_oob(tDTUN_DEVICE_METHOD*) {
  GKI_disable();
  // The first four bytes stand for the whole value: if they are zero, no local OOB data is held
  // yet. Only then is new data requested; otherwise the call ends without effect.
  BOOLEAN none =
      !(btui_cb.loc_oob_c[0] | btui_cb.loc_oob_c[1] | btui_cb.loc_oob_c[2] | btui_cb.loc_oob_c[3]);
  GKI_enable();
  if (!none) return;
  APPL_TRACE_DEBUG("****");
  APPL_TRACE_DEBUG("btapp_dm_loc_oob: read OOB, call BTA_DmLocalOob()");
  APPL_TRACE_DEBUG("****");
  BTA_DmLocalOob();
}

// ---- Device list handed to the device manager ----

UINT8 btapp_dm_sec_add_device(const tBTUI_DEVICE_RECORD* r) {
  // Without a link key a null pointer is passed, so the contents of the record's key array are not
  // mistaken for a key.
  BTA_DmAddDevice(r->bd_addr, nullptr, r->link_key_present ? r->link_key : nullptr, r->services,
                  r->is_trusted, r->key_type, 0);
  return 0;
}

void btui_add_devices(void) {
  for (auto& r : btui_device_db.device) {
    if (!r.in_use) continue;
    // Either property is enough: a trusted device without a key is still made known to the device
    // manager. Records with neither stay in the list only.
    if (r.link_key_present || r.is_trusted) btapp_dm_sec_add_device(&r);
  }
}

// ---- Simple pairing (stack task) ----

void btapp_dm_proc_io_req(const BD_ADDR bd_addr, UINT8* p_io_cap, UINT8* p_oob_data,
                          UINT8* p_auth_req, BOOLEAN) {
  // The inputs are copied in one locked section, so the decision below works on a consistent set.
  // *p_oob_data changes just when OOB data is held for this very peer; otherwise the caller's
  // value stands.
  GKI_disable();
  if (bdcmp(bd_addr, btapp_dm_ui.oob_bd_addr) == 0) *p_oob_data = 1;
  UINT8 cfg = btapp_dm_ui.sp_auth_req, req = *p_auth_req, dd = btapp_dm_ui.dd_bonding;
  BOOLEAN known = btui_get_device_record(bd_addr) != nullptr;
  GKI_enable();
  // The request stands unless a rule below replaces it. A configured 0 or 1 replaces it outright,
  // 2 and 4 do so just for a device with a record, and the remaining values just during dedicated
  // bonding.
  UINT8 r = req;
  if (cfg <= 1) {
    r = cfg;
  } else if (cfg == 2 || cfg == 4) {
    // For dedicated bonding the result is 3 if the configuration has bit 4, else 2. Otherwise the
    // lowest bit of the request is kept and general bonding set: a request of 3 becomes (3 & 1) |
    // 4 = 5.
    if (known) r = dd ? ((cfg & 4) ? 3 : 2) : (UINT8)((req & 1) | 4);
  } else if (dd) {
    r = (cfg & 4) ? 3 : 2;
  }
  *p_auth_req = r;
  APPL_TRACE_DEBUG("btapp_dm_proc_io_req cfg:%d, auth_req:%d, oob:%d", cfg, req, *p_oob_data);
  APPL_TRACE_DEBUG("auth_req:%d", r);
  APPL_TRACE_DEBUG("%s: Sending io_cap_req DTUN signal", "btapp_dm_proc_io_req");
  // Address at 0 to 5, then IO capability, OOB flag and the requirement as decided above, not as
  // requested.
  UINT8 p[9];
  bdcpy(p, bd_addr);
  p[6] = *p_io_cap;
  p[7] = *p_oob_data;
  p[8] = r;
  btapp_dm_send(DTUN_SIG_DM_IO_CAP_REQ, p, sizeof p);
}

void btapp_dm_proc_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 auth_req) {
  GKI_disable();
  // Mask 6 covers both bonding bits, 2 for dedicated and 4 for general. A value of 5 saves the
  // peer with dd_auth_req 4 but leaves dd_bonding alone, while 0 or 1 saves nothing.
  if (auth_req & 6) {
    if (auth_req & 2) btapp_dm_ui.dd_bonding = 1;
    bdcpy(btapp_dm_ui.dd_bd_addr, bd_addr);
    btapp_dm_ui.dd_auth_req = auth_req & 6;
    btapp_dm_ui.dd_io_cap = io_cap;
  }
  UINT8 dd = btapp_dm_ui.dd_bonding;
  GKI_enable();
  APPL_TRACE_DEBUG("%s: Sending io_cap_rsp DTUN signal", "btapp_dm_proc_io_rsp");
  UINT8 p[8];
  bdcpy(p, bd_addr);
  p[6] = io_cap;
  p[7] = auth_req;
  btapp_dm_send(DTUN_SIG_DM_IO_CAP_RSP, p, sizeof p);
  APPL_TRACE_DEBUG("btapp_dm_proc_io_rsp auth_req:%d, is_dd_bond:%d", auth_req, dd);
}

void btapp_dm_proc_lk_upgrade(const BD_ADDR, BOOLEAN* p_upgrade) {
  // Only the setting 0 turns the upgrade down. For other settings the caller's value is left as it
  // came.
  if (btapp_dm_ui.sp_auth_req == 0) *p_upgrade = FALSE;
}

void btapp_dm_return_loc_oob(BOOLEAN, const BT_OCTET16 c, const BT_OCTET16 r) {
  // The 36 bytes hold c at 0 to 15 and r at 16 to 31; the last four stay zero.
  UINT8 p[36];
  memset(p, 0, sizeof p);
  memcpy(p, c, 16);
  memcpy(p + 16, r, 16);
  btapp_dm_send(DTUN_SIG_DM_LOCAL_OOB_KEYS, p, sizeof p);
}

void btapp_dm_rmt_oob_reply(BOOLEAN, const BT_OCTET16 c, const BT_OCTET16 r) {
  BD_ADDR a;
  // The peer is not a parameter, so it is taken from the state that btapp_dm_proc_io_req compares
  // with. Copying it keeps the call below outside the lock.
  GKI_disable();
  bdcpy(a, btapp_dm_ui.oob_bd_addr);
  GKI_enable();
  bta_dm_ci_rmt_oob(1, a, c, r);
}

// ---- Method table ----

// The A2DP source application's methods.
void btapp_am_AvOpen(tDTUN_DEVICE_METHOD* p_msg);
void btapp_am_AvDisc(tDTUN_DEVICE_METHOD* p_msg);
void btapp_am_AvStartStop(tDTUN_DEVICE_METHOD* p_msg);

namespace {
// The position in the table identifies a method: the numbers count from 1 and the array from 0, so
// btapp_dm_BlockDev, 22, sits at index 21. New entries must not shift existing ones. If the
// initialiser had fewer entries than DTUN_METHOD_COUNT, the compiler would fill the rest with
// null.
const tDTUN_METHOD dtun_method_tbl[DTUN_METHOD_COUNT] = {
    btapp_dm_GetLocalInfo,             // 1
    btapp_dm_DiscoverDevices,          // 2
    btapp_dm_CancelDiscovery,          // 3
    btapp_dm_GetRemoteServiceChannel,  // 4
    btapp_dm_GetRemoteServices,        // 5
    btapp_dm_GetAllRemoteServices,     // 6
    btapp_dm_CreateBonding,            // 7
    btapp_dm_RemoveBonding,            // 8
    btapp_dm_PinReply,                 // 9
    btapp_dm_PinNegReply,              // 10
    btapp_dm_AuthorizeRsp,             // 11
    btapp_dm_SetMode,                  // 12
    btapp_dm_SetName,                  // 13
    btapp_dm_ResolveName,              // 14
    btapp_dm_AddDev,                   // 15
    btapp_dm_SspConfirmReply,          // 16
    btapp_dm_DiscRmtDev,               // 17
    btapp_dm_AddSDPRecord,             // 18
    btapp_dm_DelSDPRecord,             // 19
    btapp_dm_SetTestMode,              // 20
    btapp_dm_FetchRemoteDiInfo,        // 21
    btapp_dm_BlockDev,                 // 22
    btapp_dm_loc_oob,                  // 23
    btapp_am_AvOpen,                   // 24
    btapp_am_AvDisc,                   // 25
    btapp_am_AvStartStop,              // 26
    btapp_opc_enable,                  // 27
    btapp_opc_close,                   // 28
    btapp_ops_close,                   // 29
    btapp_opc_push_object,             // 30
    btapp_opc_pull_vcard,              // 31
    btapp_opc_exch_vcard,              // 32
    btapp_op_grant_access,             // 33
    btapp_op_set_owner_vcard,          // 34
    btapp_op_set_exchange_folder,      // 35
    btapp_op_create_vcard,             // 36
    btapp_op_store_vcard,              // 37
    btapp_dm_sdp_add_record,           // 38
    btapp_dm_sdp_remove_record,        // 39
};
}  // namespace

// The table is registered before the server starts, so the first call already finds its methods.
void btapp_dm_dtun_start(void) {
  APPL_TRACE_EVENT("Starting DTUN [DM] Interface");
  dtun_server_register_interface(0, dtun_method_tbl);
  dtun_server_start();
}

void btapp_dm_dtun_stop(void) {
  APPL_TRACE_EVENT("Stopping DTUN [DM] Interface");
  dtun_server_stop();
}
