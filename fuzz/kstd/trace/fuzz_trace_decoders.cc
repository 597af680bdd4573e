// Every protocol-trace decoder on the bytes it is handed: HCI commands,
// events and data, raw and three-wire frames, L2CAP signalling, A2MP, SDP,
// RFCOMM, OBEX, AVDTP, AVCTP/AVRCP, BNEP, HID and TCS. The first input byte
// picks the decoder, the direction and the channel kind; the rest is the
// packet, held in a buffer of exactly its size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bt_types.h"
#include "plat_log.h"
#include "trace_api.h"

namespace {
void Quiet(int, const char*, const char*) {}
const UINT8 kPeer[6] = {1, 2, 3, 4, 5, 6};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    plat_log_set_stderr_prio(ANDROID_LOG_SILENT);
    plat_log_set_sink(Quiet);
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  UINT8 sel = data[0];
  size_t len = size - 1 > 0xFFFF ? 0xFFFF : size - 1;
  BOOLEAN dir = (sel >> 4) & 1;
  if ((sel & 0x0F) == 9) {
    UINT8* f = (UINT8*)malloc(len ? len : 1);
    memcpy(f, data + 1, len);
    RPC_DispSdpFullList(f, (UINT16)len, dir);
    free(f);
    return 0;
  }
  if ((sel & 0x0F) == 4 || (sel & 0x0F) == 5) {
    UINT8* f = (UINT8*)malloc(len ? len : 1);
    memcpy(f, data + 1, len);
    if ((sel & 0x0F) == 4)
      RPC_DispRawFrame(f, (UINT32)len, dir);
    else
      RPC_DispSlipPacket(f, (UINT32)len, dir, (sel >> 5) & 1);
    free(f);
    return 0;
  }
  BT_HDR* b = (BT_HDR*)malloc(sizeof(BT_HDR) + len);
  b->event = (UINT16)((sel >> 5) & 1);
  b->len = (UINT16)len;
  b->offset = 0;
  b->layer_specific = (UINT16)(sel >> 6);
  memcpy(b + 1, data + 1, len);
  switch (sel & 0x0F) {
    case 0:
      RPC_DispHciCmd(b);
      break;
    case 1:
      RPC_DispHciEvt(b);
      break;
    case 2:
      RPC_DispHciAclData(b, dir);
      break;
    case 3:
      RPC_DispHciScoData(b, dir);
      break;
    case 6:
      RPC_DispL2CCmd(b, dir);
      break;
    case 7:
      RPC_DispAMPFrame(b, dir, kPeer);
      break;
    case 8:
      RPC_DispSdp(b, dir, (sel >> 5) & 1);
      break;
    case 10:
      RPC_DispRFCOMMFrame(b, dir);
      break;
    case 11:
      // The display type: a row of its table, bit 7 for received.
      RPC_DispObxMsg(b, (UINT16)((sel >> 5) % 20 | (dir ? 0x80 : 0)));
      break;
    case 12:
      RPC_DispAvdtMsg(b, dir);
      break;
    case 13:
      RPC_DispAvct(b, dir);
      break;
    case 14:
      RPC_DispBnep(b, dir);
      break;
    default:
      if (sel & 0x40)
        RPC_DispHidFrame(b, dir, (sel >> 5) & 1);
      else
        RPC_DispTcsMsg(b, dir);
      break;
  }
  free(b);
  return 0;
}
