// Boots this program's stack as one of two phones on the scenario's bridge
// to btvirt (see two_phones_lib.sh) and runs the phone's part on the stack
// task.
#pragma once
#include <functional>

#include "bt_types.h"

namespace twophones {

// Handles stack events until the condition holds or the time is up.
bool RunUntil(const std::function<bool()>& cond, int seconds);

// Handles stack events until the controller has answered every command
// sent so far: a scan setting is in force only once its command is.
bool CommandsAnswered(int seconds);

// Runs body once the controller is up, if the scenario's environment names
// this role; layers, when given, starts the layers above L2CAP first.
// Without the environment the calling test is skipped.
void Phone(const char* role, const char* addr, const std::function<void()>& body,
           const std::function<void()>& layers = {});

// Give an L2CAP or RFCOMM service a security record of its own in both
// directions, without requirements: a channel without one is refused. A
// client-only L2CAP registration gives the PSM L2CA_Register returned.
void OpenL2capService(const char* name, UINT8 service_id, UINT16 psm);
void OpenRfcommService(const char* name, UINT8 service_id, UINT8 scn);

// This phone's user accepts every pairing: `pin` when a PIN is asked (none:
// left unanswered), numeric comparison confirmed, every service allowed;
// no_io pairs as a device without display or keys. RunUntil sends the
// answers; `who` starts the log lines.
bool AcceptPairing(const char* who, const char* pin = nullptr, bool no_io = false);

// The largest payload of at most max bytes whose frame (payload and
// overhead bytes of headers) fills whole ACL packets of the controller, so
// that no frame ends in a short packet; max itself when its frame fits in
// one packet. Call it once the controller is up.
UINT16 AclFill(UINT16 max, UINT16 overhead);
// The controller's ACL data packet length.
UINT16 AclDataSize();

}  // namespace twophones
