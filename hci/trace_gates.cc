#include "trace_gates.h"

#include "bt_trace.h"
#include "trace_api.h"

#define MASK_HCI 0x0001
#define MASK_HCI_DATA 0x0002
#define MASK_L2C 0x0004
#define MASK_RFC 0x0008
#define MASK_SDP 0x0010
#define MASK_TCS 0x0020
#define MASK_OBX 0x0040
#define MASK_AMP 0x0100
#define MASK_BNEP 0x0200
#define MASK_AV 0x0400
#define AVDT_MAX_DECODED_LEN 100

static inline bool decoding(UINT32 bit) {
  return qre_target_mode == QRE_TARGET_MODE_PROTO_TRACE && (qre_proto_trace_mask & bit);
}
static inline const UINT8* pkt(const BT_HDR* p) {
  return (const UINT8*)(p + 1) + p->offset;
}

void DispHciCmd(BT_HDR* p) {
  DispBtSnoopCmd(pkt(p));
  if (decoding(MASK_HCI)) RPC_DispHciCmd(p);
}
void DispHciEvt(BT_HDR* p) {
  DispBtSnoopEvt(pkt(p));
  if (decoding(MASK_HCI)) RPC_DispHciEvt(p);
}
void DispHciAclData(BT_HDR* p, BOOLEAN rcvd) {
  DispBtSnoopAclData(pkt(p), rcvd);
  DispHciAclDecode(p, rcvd);
}
void DispHciAclDecode(BT_HDR* p, BOOLEAN rcvd) {
  if (decoding(MASK_HCI_DATA)) RPC_DispHciAclData(p, rcvd);
}
void DispHciScoData(BT_HDR* p, BOOLEAN rcvd) {
  DispBtSnoopScoData(pkt(p), rcvd);
  if (decoding(MASK_HCI_DATA)) RPC_DispHciScoData(p, rcvd);
}
void DispL2CCmd(BT_HDR* p, BOOLEAN rcvd) {
  if (decoding(MASK_L2C)) RPC_DispL2CCmd(p, rcvd);
}
void DispRFCOMMFrame(BT_HDR* p, BOOLEAN rcvd) {
  if (decoding(MASK_RFC)) RPC_DispRFCOMMFrame(p, rcvd);
}
void DispSdp(BT_HDR* p, BOOLEAN rcvd, BOOLEAN cont) {
  if (decoding(MASK_SDP)) RPC_DispSdp(p, rcvd, cont);
}
void DispSdpFullList(UINT8* p, UINT16 len, BOOLEAN rcvd) {
  if (decoding(MASK_HCI)) RPC_DispSdpFullList(p, len, rcvd);
}
void DispTcsMsg(BT_HDR* p, BOOLEAN rcvd) {
  if (decoding(MASK_TCS)) RPC_DispTcsMsg(p, rcvd);
}
void DispObxMsg(BT_HDR* p, UINT16 disp_type) {
  if (decoding(MASK_OBX)) RPC_DispObxMsg(p, disp_type);
}
void DispAMPFrame(BT_HDR* p, BOOLEAN rcvd, const UINT8* bd_addr) {
  if (decoding(MASK_AMP)) RPC_DispAMPFrame(p, rcvd, bd_addr);
}
void DispBnep(BT_HDR* p, BOOLEAN rcvd) {
  if (decoding(MASK_BNEP)) RPC_DispBnep(p, rcvd);
}
void DispAvdtMsg(BT_HDR* p, BOOLEAN rcvd) {
  if (decoding(MASK_AV) && p->len <= AVDT_MAX_DECODED_LEN) RPC_DispAvdtMsg(p, rcvd);
}
void DispAvct(BT_HDR* p, BOOLEAN rcvd) {
  if (decoding(MASK_AV)) RPC_DispAvct(p, rcvd);
}
void DispHidFrame(BT_HDR* p, BOOLEAN rcvd, BOOLEAN ctrl) {
  if (qre_target_mode == QRE_TARGET_MODE_PROTO_TRACE) RPC_DispHidFrame(p, rcvd, ctrl);
}
BT_HDR* DispRawFrame(BT_HDR* p) {
  return p;
}
BT_HDR* DispSlipPacket(BT_HDR* p) {
  return p;
}
BT_HDR* DispLMDiagEvent(BT_HDR* p) {
  return p;
}
