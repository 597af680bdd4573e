// Fail-safe form of the security call SDP makes, for tests that link SDP
// without the device manager. Weak: the real one replaces it.
#include "gki_api.h"
#include "sdp_least.h"

#define WEAK __attribute__((weak))

// No security records yet: every service runs without security.
WEAK BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
