// Entries of the decoders of the protocols above L2CAP, which this build
// does not decode: they write nothing.
#include "trace_api.h"

void RPC_DispRFCOMMFrame(BT_HDR*, BOOLEAN) {}
void RPC_DispSdp(BT_HDR*, BOOLEAN, BOOLEAN) {}
void RPC_DispSdpFullList(UINT8*, UINT16, BOOLEAN) {}
void RPC_DispTcsMsg(BT_HDR*, BOOLEAN) {}
void RPC_DispObxMsg(BT_HDR*, UINT16) {}
void RPC_DispBnep(BT_HDR*, BOOLEAN) {}
void RPC_DispAvdtMsg(BT_HDR*, BOOLEAN) {}
void RPC_DispAvct(BT_HDR*, BOOLEAN) {}
void RPC_DispHidFrame(BT_HDR*, BOOLEAN, BOOLEAN) {}
