// Weak forms of the L2CAP channel API for a daemon linked without the L2CAP
// layer: every request is refused, and buffers handed over are freed.
#include "l2c_least.h"

#define WEAK __attribute__((weak))

WEAK UINT16 L2CA_Register(UINT16, const tL2CAP_APPL_INFO*) {
  return 0;
}
WEAK void L2CA_Deregister(UINT16) {}
WEAK UINT16 L2CA_ErtmConnectReq(UINT16, const BD_ADDR, const tL2CAP_ERTM_INFO*) {
  return 0;
}
WEAK BOOLEAN L2CA_ErtmConnectRsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16,
                                 const tL2CAP_ERTM_INFO*) {
  return FALSE;
}
WEAK BOOLEAN L2CA_ConnectRsp(const BD_ADDR, UINT8, UINT16, UINT16, UINT16) {
  return FALSE;
}
WEAK BOOLEAN L2CA_ConfigReq(UINT16, tL2CAP_CONFIG_PARAMS*) {
  return FALSE;
}
WEAK BOOLEAN L2CA_ConfigRsp(UINT16, tL2CAP_CONFIG_PARAMS*) {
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
WEAK BOOLEAN L2CA_SetIdleTimeout(UINT16, UINT16, BOOLEAN) {
  return FALSE;
}
WEAK BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR, UINT16) {
  return FALSE;
}
WEAK BOOLEAN L2CA_ConnectFixedChnl(UINT16, const BD_ADDR) {
  return FALSE;
}
WEAK BOOLEAN L2CA_SendFixedChnlData(UINT16, const BD_ADDR, BT_HDR* p_buf) {
  GKI_freebuf(p_buf);
  return FALSE;
}
WEAK BOOLEAN L2CA_AmpRegister(const tL2CAP_AMP_CBACKS*, tL2CA_FIXED_CHNL_CB*,
                              tL2CA_FIXED_DATA_CB*) {
  return FALSE;
}
WEAK BOOLEAN L2CA_AmpMoveChanRsp(UINT16, UINT16) {
  return FALSE;
}
WEAK BOOLEAN L2CA_AmpMoveChanCfm(UINT16, UINT16) {
  return FALSE;
}
