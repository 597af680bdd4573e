// Phone B's framework in the browse scenarios: a real daemon's file transfer
// server, enabled and allowed every access and pairing.
#pragma once

namespace two_daemons {

// Enables the server, marks "visible", and allows what comes until phone A
// is done; *accesses counts the accesses allowed.
void serve_ftps_allowing_all(int* accesses);

}  // namespace two_daemons
