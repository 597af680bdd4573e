// Fail-safe form of the security call SDP makes, until the device manager's
// security records exist. Weak: the real one replaces it.
#include "gki_api.h"
#include "sdp_least.h"

#define WEAK __attribute__((weak))

// No security records yet: every service runs without security.
WEAK BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
