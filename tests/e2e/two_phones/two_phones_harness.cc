/*
 * Boots the stack in this process as one phone and runs a test's body on the BTU task. Phone
 * checks the environment, starts the HCI task, initialises L2CAP and BTM, and waits for the device
 * to come up before calling the body. From then on nothing moves unless the body waits in
 * RunUntil, whose loop advances the timers by real time, sends due pairing answers and dispatches
 * stack events. The security callbacks and that loop share `pairing`: a callback notes what was
 * asked, and a later pass replies.
 */
#include "two_phones_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string.h>

#include <chrono>
#include <string>

#include "btm_api.h"
#include "btm_int.h"
#include "hci_bringup.h"
#include "hci_int.h"
#include "hci_test_env.h"
#include "kst_cfg.h"
#include "l2c_api.h"
#include "port_api.h"
#include "qre_main_api.h"
#include "trace_api.h"

namespace twophones {

namespace {
// The stack's timers run in real time, as the daemon's tick thread drives
// them: the peers are real processes, and recovery (ERTM retransmission
// and acknowledgement timers) must happen on the air.
auto last_tick = std::chrono::steady_clock::now();
void Tick() {
  auto now = std::chrono::steady_clock::now();
  auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick).count() / 10;
  // Leaves last_tick alone, so that passes shorter than 10 ms add up instead of being lost.
  if (ticks <= 0) return;
  // Advances by whole ticks, not to now: after 37 ms three ticks are delivered and the remaining 7
  // ms count towards the next.
  last_tick += std::chrono::milliseconds(ticks * 10);  // 10 ms a tick
  GKI_timer_update((INT32)ticks);
}

// The phone's user who accepts every pairing. Answers go out from the
// loop, never from inside the device manager's callbacks.
struct Pairing {
  const char* who = "";
  std::string pin;
  bool no_io = false;
  bool pin_due = false, confirm_due = false;
  BD_ADDR asker{};
} pairing;

UINT8 Authorize(const BD_ADDR, const DEV_CLASS, const char*, const char*, UINT8, BOOLEAN) {
  return BTM_SUCCESS;
}
UINT8 PinAsked(const BD_ADDR bda, const DEV_CLASS, const char*) {
  // An empty PIN leaves the flag down, which is how a request stays unanswered.
  pairing.pin_due = !pairing.pin.empty();
  memcpy(pairing.asker, bda, BD_ADDR_LEN);
  return 0;
}
UINT8 KeyNotified(const BD_ADDR, const DEV_CLASS, const char*, const UINT8*, UINT8 type) {
  printf("%s: link key stored, type %u\n", pairing.who, type);
  return 0;
}
// Returns nonzero with the key untouched, because the harness keeps no link keys to hand back.
UINT8 KeyAsked(const BD_ADDR, LINK_KEY) {
  return 1;
}
UINT8 AuthDone(const BD_ADDR, const DEV_CLASS, const char*, int result) {
  printf("%s: authentication complete 0x%02x\n", pairing.who, result);
  return 0;
}
UINT8 SimplePairing(UINT8 event, tBTM_SP_EVT_DATA* p) {
  // Without no_io the capabilities already in the event data stand.
  if (event == BTM_SP_IO_REQ_EVT && pairing.no_io) {
    p->io_req.io_cap = BTM_IO_CAP_NONE;
    p->io_req.auth_req = BTM_AUTH_SP_NO;
  } else if (event == BTM_SP_CFM_REQ_EVT) {
    pairing.confirm_due = true;
    memcpy(pairing.asker, p->cfm_req.bd_addr, BD_ADDR_LEN);
  }
  return BTM_SUCCESS;
}
const tBTM_SECURITY_CALLBACKS kPairing = {Authorize, PinAsked, KeyNotified, KeyAsked,
                                          AuthDone,  nullptr,  nullptr,     SimplePairing};

// Each flag is cleared before its reply goes out, so a request raised during the call is kept for
// the next pass.
void AnswerPairing() {
  if (pairing.pin_due) {
    pairing.pin_due = false;
    BTM_PINCodeReply(pairing.asker, BTM_SUCCESS, (UINT8)pairing.pin.size(),
                     (UINT8*)pairing.pin.data(), nullptr);
  }
  if (pairing.confirm_due) {
    pairing.confirm_due = false;
    BTM_ConfirmReqReply(BTM_SUCCESS, pairing.asker);
  }
}
}  // namespace

bool AcceptPairing(const char* who, const char* pin, bool no_io) {
  // Drops any request still pending from earlier settings.
  pairing = Pairing{};
  pairing.who = who;
  pairing.pin = pin ? pin : "";
  pairing.no_io = no_io;
  return BTM_SecRegister(&kPairing);
}

bool RunUntil(const std::function<bool()>& cond, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The condition is tested before the deadline, so one that already holds succeeds without
  // handling an event.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    Tick();
    AnswerPairing();
    // The bounded wait keeps the loop turning when no event arrives; otherwise timers, pairing
    // answers and the deadline would stall.
    btu_handle_events(GKI_wait(0xFFFF, 10));
  }
  return true;
}

bool CommandsAnswered(int seconds) {
  return RunUntil(
      [] {
        tBTU_HCI_CMD_CTRL& c = btu_cb.hci_cmd_cb[0];
        // Both queues count: one holds commands not yet sent, the other those sent and awaiting
        // their answer.
        return GKI_queue_is_empty(&c.cmd_xmit_q) && GKI_queue_is_empty(&c.cmd_cmpl_q);
      },
      seconds);
}

void Phone(const char* role, const char* addr, const std::function<void()>& body,
           const std::function<void()>& layers) {
  const char* uart = getenv("TWO_PHONES_UART");
  const char* root = getenv("TWO_PHONES_ROOT");
  const char* want = getenv("TWO_PHONES_ROLE");
  if (!uart || !root || !want || strcmp(want, role) != 0)
    GTEST_SKIP() << "runs inside the two-phone scenario's script";
  hcitest::FreshStack();
  setenv("KSTD_ROOT", root, 1);
  kst_cfg_reset_boot_record();
  // The address is six raw bytes that may include zeros, so it can't be copied as a string.
  memcpy(qre_appl_cfg.local_bda, addr, 6);
  qre_appl_cfg.baud = 0;
  qre_appl_cb.appl_state = 0;
  hxr7745_prm_set_delays(0, 0);
  snprintf(qre_uart_name, sizeof qre_uart_name, "%s", uart);
  DispBtSnoopOpen();
  if (const char* level = getenv("TWO_PHONES_PROTOCOL_TRACE")) QRE_SetProtocolTrace(atoi(level));
  hcitest::RunOnTask<BTU_TASK>([&] {
    // Restarts the clock here, or the time since program start would reach the timers as one burst
    // of ticks.
    last_tick = std::chrono::steady_clock::now();
    hcitest::StartTask(HCI_TASK, qre_hcisu_task, "HCI");
    GKI_wait(TASK_MBOX_0_EVT_MASK, 3000);  // the transport is open
    l2c_init();
    btm_init();
    // As the stack task's start does: senders refused pool 3 hear of room.
    GKI_set_pool_tx_room(HCI_ACL_POOL_ID, BTU_TASK, BTU_POOL_ROOM_EVT);
    if (layers) layers();
    BTM_DeviceReset(nullptr);
    // A failure returns from this lambda alone: the body is skipped, but the log is still closed
    // and GKI shut down.
    ASSERT_TRUE(RunUntil([] { return BTM_IsDeviceUp() == TRUE; }, 10)) << "bring-up";
    body();
  });
  DispBtSnoopClose();
  GKI_shutdown();
}

namespace {
void OpenService(const char* name, UINT8 service_id, UINT16 psm, UINT32 proto, UINT32 chan) {
  for (BOOLEAN orig : {FALSE, TRUE})
    BTM_SetSecurityLevel(orig, name, service_id, BTM_SEC_NONE, psm, proto, chan);
}
}  // namespace

void OpenL2capService(const char* name, UINT8 service_id, UINT16 psm) {
  OpenService(name, service_id, psm, BTM_SEC_PROTO_L2CAP, 0);
}

void OpenRfcommService(const char* name, UINT8 service_id, UINT8 scn) {
  // RFCOMM services share one PSM, so the channel number tells their records apart.
  OpenService(name, service_id, RFCOMM_PSM, BTM_SEC_PROTO_RFCOMM, scn);
}

UINT16 AclDataSize() {
  // Until the controller's size is known, falls back to the default packet less its 4-byte ACL
  // header.
  return btu_cb.hcit_acl_data_size ? btu_cb.hcit_acl_data_size : BTU_DEFAULT_ACL_PKT_SIZE - 4;
}

UINT16 AclFill(UINT16 max, UINT16 overhead) {
  UINT32 d = AclDataSize();
  // Added in 32 bits, as the sum of two UINT16 values can exceed 65535.
  UINT32 frame = (UINT32)max + overhead;
  if (frame <= d || overhead >= d) return max;
  // Rounds the frame down to whole packets, then takes the headers off. With 339-byte packets, max
  // 1000 and overhead 10, the frame of 1010 becomes 678 and the result is 668. The checks above
  // guarantee at least one whole packet larger than the overhead, so the result is never zero or
  // negative.
  return (UINT16)(frame / d * d - overhead);
}

}  // namespace twophones
