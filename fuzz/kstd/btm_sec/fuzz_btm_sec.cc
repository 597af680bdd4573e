// Link security driven by a hostile controller and an application in any
// order: HCI security events from three colliding peers, interleaved with
// bonding, PIN, confirmation, passkey and out-of-band answers, access
// requests and timer expiry. Beyond the sanitizers it checks that the
// pairing state stays valid, that a PIN or a positive simple-pairing answer
// only ever goes to the device being paired, that a PIN goes only to the
// device it was typed for, and that no access request is answered twice.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "btm_test_util.h"
#include "l2c_int.h"
#include "plat_log.h"
#include "qre_main_api.h"

namespace {

constexpr int kPeers = 3;
const BD_ADDR kAddr[kPeers] = {
    {0x00, 0x1B, 0xDC, 0, 0, 0x0A}, {0x00, 0x1B, 0xDC, 0, 0, 0x0B}, {0x00, 0x1B, 0xDC, 0, 0, 0x0C}};
const UINT16 kHandles[4] = {0x0041, 0x0042, 0x0043, 0x0FFF};
const UINT8 kFixedPin[4] = {'F', 'i', 'x', 'd'};

// The PIN the user types for peer i: never to be seen by another peer.
void PinOf(int i, UINT8 pin[16]) {
  memset(pin, 0, 16);
  pin[0] = (UINT8)('a' + i);
  pin[1] = 'p';
  pin[2] = 'i';
  pin[3] = 'n';
}

// The steps of the current input, printed with a failure.
char trace[4096];
size_t trace_len;
void Trace(const char* kind, int what, int peer) {
  if (trace_len + 24 < sizeof trace)
    trace_len += (size_t)snprintf(trace + trace_len, sizeof trace - trace_len, "%s%02x/%d ", kind,
                                  what, peer);
}

[[noreturn]] void Fail(const char* why) {
  fprintf(stderr, "fuzz_btm_sec: %s after: %s(pairing state %d)\n", why, trace,
          btm_cb.pairing_state);
  abort();
}

// Reads the input; past its end every read gives zeros.
struct Cursor {
  const uint8_t* p;
  size_t left;
  UINT8 u8() {
    if (!left) return 0;
    left--;
    return *p++;
  }
  UINT16 u16() { return (UINT16)(u8() | u8() << 8); }
  UINT32 u32() { return (UINT32)u16() | (UINT32)u16() << 16; }
};

// ---- Access requests: every one answered at most once ----

constexpr int kMaxReqs = 64;
int answers[kMaxReqs];
int next_req;

void Answer(const BD_ADDR, void* ref, UINT8 res) {
  uintptr_t id = (uintptr_t)ref;
  if (id >= (uintptr_t)next_req) Fail("an answer no request asked for");
  if (res == BTM_SEC_DELAY_CHECK) return;  // interim: the real answer follows
  if (++answers[id] > 1) Fail("an access request answered twice");
}

void* NewReq() {
  return (void*)(uintptr_t)next_req++;
}

// ---- The application: records nothing, answers later ----

UINT8 sp_rc;
UINT8 Authorize(const BD_ADDR, const DEV_CLASS, const char*, const char*, UINT8, BOOLEAN) {
  return BTM_CMD_STARTED;
}
UINT8 PinCb(const BD_ADDR, const DEV_CLASS, const char*) {
  return 0;
}
UINT8 KeyCb(const BD_ADDR, const DEV_CLASS, const char*, const UINT8*, UINT8) {
  return 0;
}
UINT8 AuthDone(const BD_ADDR, const DEV_CLASS, const char*, int) {
  return 0;
}
UINT8 SpCb(UINT8, tBTM_SP_EVT_DATA*) {
  return sp_rc;
}

// ---- The stack on this thread, fresh for every input ----

TIMER_LIST_ENT sentinel, quick_sentinel;
bool ready;

void Quiet(int, const char*, const char*) {}

void DropAcl(BT_HDR* p) {
  GKI_freebuf(p);
}

void Reset(Cursor* in) {
  if (!ready) {
    setenv("KSTD_ROOT", "", 1);
    plat_log_set_sink(Quiet);  // millions of steps: the log would be the run
    GKI_init();
    QRE_Init();
    btm_init();
    ready = true;
  }
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use) l2cu_release_lcb(&l);
  for (tL2C_CCB& c : l2cb.ccb_pool)
    if (c.in_use) l2cu_release_ccb(&c);
  while (void* p = GKI_dequeue(&l2cb.rcv_hold_q)) GKI_freebuf(p);
  while (void* p = GKI_dequeue(&btm_cb.sec_pending_q)) GKI_freebuf(p);
  while (void* p = GKI_dequeue(&btm_cb.page_queue)) GKI_freebuf(p);
  btmtest::TakeCommands();
  while (void* p = GKI_dequeue(&btu_cb.hci_cmd_cb[0].cmd_cmpl_q)) GKI_freebuf(p);
  // What the last input left running is dropped with its control blocks.
  // Entries that never expire keep both lists non-empty, so starting a
  // timer never posts to a stack task that does not run here.
  GKI_init_timer_list(&btu_cb.timer_queue);
  GKI_init_timer_list(&btu_cb.quick_timer_queue);
  GKI_init_timer_list_entry(&sentinel);
  GKI_init_timer_list_entry(&quick_sentinel);
  btu_start_timer(&sentinel, 0x7FFF, 0x1000000);
  btu_start_quick_timer(&quick_sentinel, 0x7FFF, 0x1000000);

  // Whatever a run took from the pools, the stack or this reset gave back.
  static UINT16 free_at_start[GKI_NUM_TOTAL_BUF_POOLS];
  static bool counted;
  for (UINT8 id = 0; id < GKI_NUM_TOTAL_BUF_POOLS; id++) {
    if (!counted) free_at_start[id] = GKI_poolfreecount(id);
    if (GKI_poolfreecount(id) != free_at_start[id]) {
      fprintf(stderr, "pool %d: %d free, %d at start\n", id, GKI_poolfreecount(id),
              free_at_start[id]);
      Fail("a buffer was lost");
    }
  }
  counted = true;

  l2c_init();
  l2c_lower_send = DropAcl;
  btm_init();
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  btu_cb.hcit_acl_data_size = 1021;
  btu_cb.hcit_acl_pkt_size = 1025;
  memset(answers, 0, sizeof answers);
  next_req = 0;

  UINT8 cfg = in->u8();
  if (cfg & 1) btm_cb.devcb.local_features[6] |= 0x08;  // simple pairing
  static const UINT8 modes[4] = {BTM_SEC_MODE_SERVICE, BTM_SEC_MODE_LINK, BTM_SEC_MODE_SP,
                                 BTM_SEC_MODE_SP};
  BTM_SetSecurityMode(modes[cfg >> 1 & 3]);
  btmtest::TakeCommands();
  if (cfg & 8) BTM_SetPinType(BTM_PIN_TYPE_FIXED, kFixedPin, sizeof kFixedPin);
  UINT8 cfg2 = in->u8();
  static const UINT8 sp_answers[4] = {BTM_SUCCESS, BTM_CMD_STARTED, BTM_NOT_AUTHORIZED,
                                      BTM_CMD_STARTED};
  sp_rc = sp_answers[cfg2 & 3];
  BTM_SetPairableMode(!(cfg2 & 4), (cfg2 & 8) != 0);
  // Every log line formatted, so that a name without its zero is caught.
  if (cfg2 & 16) btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  btm_cb.loc_io_caps = (UINT8)(cfg >> 5 & 3);
  tBTM_SECURITY_CALLBACKS cbs{};
  cbs.p_authorize_callback = Authorize;
  cbs.p_pin_callback = PinCb;
  cbs.p_link_key_callback = KeyCb;
  cbs.p_auth_complete_callback = AuthDone;
  if (cfg & 0x80) cbs.p_sp_callback = SpCb;
  BTM_SecRegister(&cbs);
  BTM_SetSecurityLevel(FALSE, "sdp", 0, BTM_SEC_NONE, 1, 0, 0);
  BTM_SetSecurityLevel(FALSE, "svc", 5,
                       BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT | BTM_SEC_IN_AUTHORIZE, 0x0019,
                       0, 0);
  BTM_SetSecurityLevel(TRUE, "svc", 5, BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_MITM, 0x0019, 0, 0);
  BTM_SetSecurityLevel(FALSE, "rfc", 7, BTM_SEC_IN_AUTHENTICATE, 3, BTM_SEC_PROTO_RFCOMM, 1);
  BTM_SetSecurityLevel(TRUE, "rfc", 7, BTM_SEC_OUT_ENCRYPT, 3, BTM_SEC_PROTO_RFCOMM, 1);
  BTM_SetSecurityLevel(TRUE, "dyn", 9, BTM_SEC_OUT_AUTHENTICATE, 0x1001, 0, 0);
  // Some peers are known, some with a stored key.
  UINT8 known = in->u8();
  for (int i = 0; i < kPeers; i++) {
    if (!(known >> i & 1)) continue;
    LINK_KEY key = {(UINT8)i};
    BTM_SecAddDevice(kAddr[i], nullptr, "peer", nullptr, nullptr,
                     (known >> (i + 3) & 1) ? key : nullptr, (UINT8)(known >> 6), 0);
  }
  btmtest::TakeCommands();
}

// ---- What the stack sent ----

int PeerOf(const UINT8* hci_addr) {
  for (int i = 0; i < kPeers; i++) {
    bool same = true;
    for (int k = 0; k < BD_ADDR_LEN; k++) same = same && hci_addr[k] == kAddr[i][5 - k];
    if (same) return i;
  }
  return -1;
}

int PairingPeer() {
  if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) return -1;
  for (int i = 0; i < kPeers; i++)
    if (btm_same_addr(btm_cb.pairing_bda, kAddr[i])) return i;
  return -1;
}

// The device being paired when the step began (a timeout's last answer) or
// when it ended (an answer that started the pairing).
int paired_before;
bool IsPairingPeer(int i) {
  return i >= 0 && (i == paired_before || i == PairingPeer());
}

// The commands one step queued, checked against the pairing.
void CheckSent() {
  for (const btmtest::Cmd& c : btmtest::TakeCommands()) {
    switch (c.opcode) {
      case 0x040D: {  // PIN code reply: address, length, 16 PIN bytes
        if (c.params.size() != 23) Fail("PIN reply of a wrong size");
        int peer = PeerOf(c.params.data());
        if (!IsPairingPeer(peer)) Fail("PIN sent to a device not being paired");
        UINT8 len = c.params[6];
        if (len == 0 || len > 16) Fail("PIN of a wrong length");
        UINT8 typed[16];
        PinOf(peer, typed);
        bool fixed = btm_cb.pin_type == BTM_PIN_TYPE_FIXED && len == sizeof kFixedPin &&
                     memcmp(&c.params[7], kFixedPin, len) == 0;
        if (!fixed && memcmp(&c.params[7], typed, len) != 0) Fail("PIN typed for another device");
        break;
      }
      case 0x042B:  // IO capability reply
      case 0x042C:  // user confirmation reply
      case 0x042E:  // user passkey reply
      case 0x0430:  // remote OOB data reply
        if (c.params.size() < 6 || !IsPairingPeer(PeerOf(c.params.data())))
          Fail("simple pairing answer to a device not being paired");
        break;
      default:
        break;
    }
  }
}

void CheckState() {
  if (btm_cb.pairing_state > BTM_PAIR_STATE_WAIT_DISCONNECT) Fail("pairing state out of range");
  if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
    // A pairing belongs to one device: one the events or calls named.
    bool ours = false;
    for (int i = 0; i < kPeers; i++) ours = ours || btm_same_addr(btm_cb.pairing_bda, kAddr[i]);
    if (!ours) Fail("pairing with an address no one named");
  }
  if (tBTM_DEVICE_RECORD* r = btm_cb.p_collided_dev_rec) {
    if (r < btm_cb.sec_dev_rec || r >= btm_cb.sec_dev_rec + BTM_SEC_MAX_DEVICE_RECORDS)
      Fail("collided record outside the table");
  }
  for (const tBTM_DEVICE_RECORD& r : btm_cb.sec_dev_rec) {
    if (r.sec_state > BTM_SEC_STATE_DELAY_FOR_ENC) Fail("record security state out of range");
  }
}

// ---- HCI events as the controller sends them ----

struct EvtShape {
  UINT8 code;
  UINT8 len;
  UINT8 addr_at;  // 0xFF: none
  UINT8 handle_at;
};
constexpr EvtShape kEvents[] = {
    {0x03, 11, 3, 1},       // connection complete
    {0x04, 10, 0, 0xFF},    // connection request
    {0x05, 4, 0xFF, 1},     // disconnection complete
    {0x06, 3, 0xFF, 1},     // authentication complete
    {0x07, 7, 1, 0xFF},     // remote name request complete (name follows)
    {0x08, 4, 0xFF, 1},     // encryption change
    {0x0F, 4, 0xFF, 0xFF},  // command status
    {0x0E, 4, 0xFF, 0xFF},  // command complete
    {0x16, 6, 0, 0xFF},     // PIN code request
    {0x17, 6, 0, 0xFF},     // link key request
    {0x18, 23, 0, 0xFF},    // link key notification
    {0x31, 6, 0, 0xFF},     // IO capability request
    {0x32, 9, 0, 0xFF},     // IO capability response
    {0x33, 10, 0, 0xFF},    // user confirmation request
    {0x34, 6, 0, 0xFF},     // user passkey request
    {0x35, 6, 0, 0xFF},     // remote OOB data request
    {0x36, 7, 1, 0xFF},     // simple pairing complete
    {0x3B, 10, 0, 0xFF},    // passkey notification
    {0x3C, 7, 0, 0xFF},     // keypress notification
    {0x3D, 14, 0, 0xFF},    // remote host supported features
};
// Commands whose status or completion security waits for.
const UINT16 kOpcodes[] = {0x0405, 0x0408, 0x0411, 0x0413, 0x0419, 0x041A, 0x0406, 0x0C57};

void SendEvent(Cursor* in) {
  const EvtShape& e = kEvents[in->u8() % (sizeof kEvents / sizeof kEvents[0])];
  UINT8 shape = in->u8();
  UINT8 len = e.len;
  // A name of any length up to the whole field, zero-terminated or not.
  if (e.code == 0x07) len = (UINT8)(7 + (shape & 0x08 ? 248 : in->u8() % 249));
  if ((shape & 0xE0) == 0xE0) len = (UINT8)(in->u8() % e.len);  // short: must be dropped
  std::vector<UINT8> buf(sizeof(BT_HDR) + 2 + len);
  BT_HDR* p = (BT_HDR*)buf.data();
  p->event = BT_EVT_TO_BTU_HCI_EVT;
  p->len = (UINT16)(2 + len);
  UINT8* d = buf.data() + sizeof(BT_HDR);
  d[0] = e.code;
  d[1] = len;
  UINT8* prm = d + 2;
  for (int i = 0; i < len; i++) prm[i] = i < 32 ? in->u8() : (UINT8)(shape & 0x10 ? 'n' : 0);
  int peer = in->u8() % kPeers;
  UINT16 handle = kHandles[in->u8() % 4];
  if (e.addr_at + BD_ADDR_LEN <= len)
    for (int k = 0; k < BD_ADDR_LEN; k++) prm[e.addr_at + k] = kAddr[peer][5 - k];
  if (e.handle_at + 2 <= len) {
    prm[e.handle_at] = (UINT8)handle;
    prm[e.handle_at + 1] = (UINT8)(handle >> 8);
  }
  if (e.code == 0x03 && len > 9 && (shape & 1)) prm[9] = 1;  // mostly ACL links
  if (e.code == 0x04 && len > 9 && (shape & 1)) prm[9] = 1;
  if ((e.code == 0x0F || e.code == 0x0E) && len >= 4) {
    UINT16 op = kOpcodes[shape % (sizeof kOpcodes / sizeof kOpcodes[0])];
    int at = e.code == 0x0F ? 2 : 1;
    prm[at] = (UINT8)op;
    prm[at + 1] = (UINT8)(op >> 8);
    prm[at - 1] = 0;  // no credits: every command stays queued, to be checked
  }
  Trace("evt", e.code, peer);
  btu_hcif_process_event(0, p);
}

// ---- The application's calls ----

void AppCall(Cursor* in) {
  UINT8 op = in->u8();
  int peer = in->u8() % kPeers;
  const UINT8* a = kAddr[peer];
  UINT8 pin[17];
  PinOf(peer, pin);
  pin[16] = 0;
  UINT8 arg = in->u8();
  tBTM_STATUS ok = (arg & 1) ? BTM_SUCCESS : BTM_NOT_AUTHORIZED;
  Trace("app", op % 16, peer);
  bool asks = op % 16 == 7 || op % 16 == 8 || op % 16 == 10;
  if (asks && next_req == kMaxReqs) return;
  switch (op % 16) {
    case 0:
      BTM_SecBond(a, (arg & 2) ? 4 : 0, pin, nullptr);
      break;
    case 1: {
      static const UINT8 lens[] = {4, 0, 16, 17};
      BTM_PINCodeReply(a, ok, lens[arg >> 1 & 3], pin, nullptr);
      break;
    }
    case 2:
      BTM_ConfirmReqReply(ok, a);
      break;
    case 3:
      BTM_PasskeyReqReply(ok, a, (arg & 2) ? in->u32() : 123456);
      break;
    case 4: {
      BT_OCTET16 c = {1}, r = {2};
      BTM_RemoteOobDataReply(ok, a, c, r);
      break;
    }
    case 5:
      BTM_IoCapRsp(a, (UINT8)(arg >> 1 & 3), (UINT8)(arg >> 3 & 1), (UINT8)(arg >> 4 & 7));
      break;
    case 6:
      BTM_SecBondCancel(a);
      break;
    case 7: {
      static const UINT16 psms[] = {1, 0x0019, 3, 0x1001};
      btm_sec_l2cap_access_req(a, psms[arg >> 1 & 3], kHandles[arg >> 3 & 3], (BOOLEAN)(arg & 1),
                               Answer, NewReq());
      break;
    }
    case 8:
      btm_sec_mx_access_request(a, 3, (BOOLEAN)(arg & 1), BTM_SEC_PROTO_RFCOMM,
                                (arg >> 1) & 1 ? 1 : 2, Answer, NewReq());
      break;
    case 9:
      BTM_DeviceAuthorized(a, ok, nullptr);
      break;
    case 10:
      BTM_SetEncryption(a, Answer, NewReq());
      break;
    case 11:
      btm_sec_abort_access_req(a);
      break;
    case 12:
      BTM_SecDeleteDevice(a);
      break;
    case 13:
      BTM_SendKeypressNotif(a, (UINT8)(arg % 5));
      break;
    case 14:
      btm_sec_disconnect(kHandles[arg & 3], 0x13);
      break;
    default:
      // Time passes: the pairing, collision and reject timers run.
      for (int s = 1 + arg % 40; s > 0; s--) btu_handle_events(TIMER_0_EVT_MASK);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in{data, size};
  Reset(&in);  // checks what the last input left, with its trace
  trace_len = 0;
  trace[0] = 0;
  for (int steps = 0; in.left && steps < 200; steps++) {
    paired_before = PairingPeer();
    if (in.u8() & 1)
      SendEvent(&in);
    else
      AppCall(&in);
    CheckSent();
    CheckState();
  }
  return 0;
}
