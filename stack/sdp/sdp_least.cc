// Fail-safe forms of the L2CAP and security calls SDP makes, for builds in
// which those layers are not linked yet. Weak: the real layer replaces them.
#include "gki_api.h"
#include "sdp_least.h"

#define WEAK __attribute__((weak))

#ifdef SDP_L2CAP_LEAST
WEAK UINT16 L2CA_Register(UINT16, tL2CAP_APPL_INFO*) {
  return 0;
}
WEAK UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
  return 0;
}
WEAK BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16) {
  return FALSE;
}
WEAK BOOLEAN L2CA_ConfigReq(UINT16, tL2CAP_CFG_INFO*) {
  return FALSE;
}
WEAK BOOLEAN L2CA_ConfigRsp(UINT16, tL2CAP_CFG_INFO*) {
  return FALSE;
}
WEAK BOOLEAN L2CA_DisconnectReq(UINT16) {
  return FALSE;
}
WEAK BOOLEAN L2CA_DisconnectRsp(UINT16) {
  return FALSE;
}
WEAK UINT8 L2CA_DataWrite(UINT16, BT_HDR* p_data) {
  GKI_freebuf(p_data);
  return L2CAP_DW_FAILED;
}
#endif

// No security records yet: every service runs without security.
WEAK BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
