// Entries of the decoders of the protocols above L2CAP, which this build
// does not decode: they write nothing.
#include "trace_api.h"

void RPC_DispTcsMsg(BT_HDR*, BOOLEAN) {}
void RPC_DispBnep(BT_HDR*, BOOLEAN) {}
void RPC_DispHidFrame(BT_HDR*, BOOLEAN, BOOLEAN) {}
