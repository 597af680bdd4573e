// The L2CAP calls a fuzzed layer makes that only need to succeed: the
// targets that drive SDP, AVDTP and AVCTP share them. Each target keeps its
// own connect and registration, which record what it checks.
#include "l2c_api.h"

BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16, tL2CAP_CFG_INFO*) {
  return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16, tL2CAP_CFG_INFO*) {
  return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16) {
  return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16) {
  return TRUE;
}
UINT8 L2CA_DataWrite(UINT16, BT_HDR* p) {
  GKI_freebuf(p);
  return L2CAP_DW_SUCCESS;
}
