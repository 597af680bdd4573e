// Channel moves between controllers: answered only on a high-speed
// controller, and this device has none, so every move is refused.
#include "l2c_least.h"

BOOLEAN L2CA_AmpMoveChanRsp(UINT16, UINT16) {
  return FALSE;
}
BOOLEAN L2CA_AmpMoveChanCfm(UINT16, UINT16) {
  return FALSE;
}
