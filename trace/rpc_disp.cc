// Decoder entries. The HCI entries write one block per packet (header line
// and the parameter bytes, key material masked); the higher protocols'
// decoders are not part of this build and write nothing.
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "trace_api.h"
#include "utl_api.h"

namespace {
const UINT8* payload(const BT_HDR* p) {
  return (const UINT8*)(p + 1) + p->offset;
}

void params_block(const char* header, UINT8 type, const BT_HDR* p_buf, UINT32 hdr_len,
                  UINT32 plen) {
  const UINT8* p = payload(p_buf);
  UINT32 have = p_buf->len;
  UINT8 copy[3 + 255];
  UINT32 n = have < sizeof copy ? have : sizeof copy;
  memcpy(copy, p, n);
  hci_mask_key_material(type, copy, n);
  ScrLog(0, "--");
  ScrLog(0, "%s", header);
  UINT32 avail = n > hdr_len ? n - hdr_len : 0;
  HCIDispArray1("Parameters", copy + hdr_len, (int)(avail < plen ? avail : plen));
  if (avail < plen) ScrLog(0, "Error: %u parameter bytes announced, %u present", plen, avail);
  ScrLog(0, "--");
}
}  // namespace

void RPC_DispHciCmd(BT_HDR* p_buf) {
  if (!(ScrProtocolTraceFlag & 0x1) || p_buf->len < 3) return;
  const UINT8* p = payload(p_buf);
  char h[96];
  snprintf(h, sizeof h, "HCI Command: opcode 0x%04x (OGF 0x%02x, OCF 0x%03x), %u parameter bytes",
           p[0] | p[1] << 8, p[1] >> 2, (p[0] | p[1] << 8) & 0x3FF, p[2]);
  params_block(h, 1, p_buf, 3, p[2]);
}

void RPC_DispHciEvt(BT_HDR* p_buf) {
  if (!(ScrProtocolTraceFlag & 0x1) || p_buf->len < 2) return;
  const UINT8* p = payload(p_buf);
  char h[80];
  snprintf(h, sizeof h, "HCI Event: code 0x%02x, %u parameter bytes", p[0], p[1]);
  params_block(h, 4, p_buf, 2, p[1]);
}

static void data_block(const char* kind, BT_HDR* p_buf, BOOLEAN rcvd, UINT32 hdr_len) {
  if (p_buf->len < hdr_len) return;
  const UINT8* p = payload(p_buf);
  UINT16 hw = (UINT16)(p[0] | p[1] << 8);
  ScrLog(0, "--");
  ScrLog(0, "HCI %s Data %s: handle 0x%03x, flags 0x%x, %u bytes", kind, rcvd ? "received" : "sent",
         hw & 0x0FFF, hw >> 12, p_buf->len - hdr_len);
  // Payload dumps are limited to the first 32 bytes.
  int n = p_buf->len - hdr_len;
  scru_dump_hex(p + hdr_len, "Data", n > 32 ? 32 : n);
  ScrLog(0, "--");
}

void RPC_DispHciAclData(BT_HDR* p_buf, BOOLEAN rcvd) {
  data_block("ACL", p_buf, rcvd, 4);
}
void RPC_DispHciScoData(BT_HDR* p_buf, BOOLEAN rcvd) {
  data_block("SCO", p_buf, rcvd, 3);
}

void RPC_DispL2CCmd(BT_HDR*, BOOLEAN) {}
void RPC_DispRFCOMMFrame(BT_HDR*, BOOLEAN) {}
void RPC_DispSdp(BT_HDR*, BOOLEAN, BOOLEAN) {}
void RPC_DispSdpFullList(UINT8*, UINT16, BOOLEAN) {}
void RPC_DispTcsMsg(BT_HDR*, BOOLEAN) {}
void RPC_DispObxMsg(BT_HDR*, UINT16) {}
void RPC_DispAMPFrame(UINT8*, BOOLEAN, UINT8) {}
void RPC_DispBnep(BT_HDR*, BOOLEAN) {}
void RPC_DispAvdtMsg(BT_HDR*, BOOLEAN) {}
void RPC_DispAvct(BT_HDR*, BOOLEAN) {}
void RPC_DispHidFrame(BT_HDR*, BOOLEAN, BOOLEAN) {}
