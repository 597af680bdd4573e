// Fuzz target of the OBEX packet and header parser: each input is one
// received packet (first byte: the event code to read it as), walked by
// every header reader, and the first-byte and length checks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "obx_test_env.h"

namespace {

void read_all(BT_HDR* p) {
  UINT8* d;
  UINT16 l;
  UINT8 b, body;
  UINT32 v;
  BOOLEAN end, chal;
  OBX_ReadNumHdrs(p, &body);
  for (UINT8 id : {OBX_HI_NAME, OBX_HI_TYPE, OBX_HI_BODY, OBX_HI_CONN_ID, OBX_HI_SRM})
    OBX_CheckHdr(p, id);
  OBX_ReadByteStrHdr(p, OBX_HI_TARGET, &d, &l, 1);
  OBX_ReadBodyHdr(p, &d, &l, &end);
  OBX_Read1ByteHdr(p, OBX_HI_SESSION_SN, &b);
  OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &v);
  OBX_ReadLengthHdr(p, &v);
  OBX_ReadActionIdHdr(p, &b);
  UINT8 u, g, o;
  OBX_ReadPermissionHdr(p, &u, &g, &o);
  tOBX_TRIPLET t[8];
  for (UINT8 id : {OBX_HI_APP_PARMS, OBX_HI_CHALLENGE, OBX_HI_AUTH_RSP, OBX_HI_SESSION_PARAM}) {
    UINT8 n = 8;
    if (OBX_ReadTriplet(p, id, t, &n)) {
      UINT8 sum = 0;
      for (UINT8 i = 0; i < n; i++)
        for (UINT8 k = 0; k < t[i].len; k++) sum ^= t[i].p_array[k];
      (void)sum;
    }
  }
  UINT8 tag, len8;
  OBX_ReadAppParamHdr(p, &tag, &d, &len8, 2);
  UINT8* realm;
  OBX_ReadChallenge(p, &b, &realm, &len8, &o);
  OBX_ReadAuthParams(p, &d, &len8, &chal, &o);
  UINT8 text[64];
  OBX_ReadUtf8NameHdr(p, text, sizeof text);
  OBX_ReadUtf8DestNameHdr(p, text, 3);
  UINT8 srm = 0x07;
  obx_read_srm(&srm, b & 1, p);
  obx_verify_request(obx_pkt_data(p)[0], nullptr);
  obx_verify_response(obx_pkt_data(p)[0], nullptr);
  obx_check_pkt_len(obx_pkt_data(p)[0], TRUE, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    GKI_init();
    OBX_Init();
    OBX_SetTraceLevel(0);
    ready = true;
  }
  if (size < 2 || size > 9000) return 0;
  // Sized exactly, so that a read past the packet is a read past the buffer.
  BT_HDR* p = (BT_HDR*)malloc(BT_HDR_SIZE + size - 1);
  if (!p) return 0;
  p->event = data[0] % 18;
  p->offset = 0;
  p->len = (UINT16)(size - 1);
  memcpy(p + 1, data + 1, size - 1);
  p->layer_specific = 0;
  read_all(p);
  free(p);
  return 0;
}
