// Fuzz target of AVCTP and AVRCP over the peer's packets: the control
// channel's reassembly and PID lookup, the browsing channel, and AVRCP's
// frame parser with its answers. The first byte picks the set-up: the
// peer's control MTU, whether the browsing channel opens, and whether the
// control channel starts congested. The rest is packets, each a length
// byte then a channel byte (bit 0: browsing; bit 1: toggle congestion
// first). Delivered pass-through and vendor commands are answered, so the
// fragmenting send path runs too. Every input ends with the channels
// closed and the connections removed, and no buffer may be left over.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "avct_int.h"
#include "avrc_api.h"

namespace {

tL2CAP_APPL_INFO reg, reg_br;
UINT16 next_cid;

void MsgCback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  if (opcode == AVRC_OP_PASS_THRU) {
    tAVRC_MSG_PASS rsp = p_msg->pass;
    rsp.hdr.ctype = 9;
    AVRC_PassRsp(handle, label, &rsp);
  } else if (opcode == AVRC_OP_VENDOR) {
    tAVRC_MSG_VENDOR rsp = p_msg->vendor;
    rsp.hdr.ctype = 12;
    AVRC_VendorRsp(handle, label, &rsp);
  }
}
void CtrlCback(UINT8, UINT8, UINT16, BD_ADDR) {}
void RawMsg(UINT8, UINT8, UINT8, BT_HDR* p) {
  GKI_freebuf(p);
}

void Deliver(const tL2CAP_APPL_INFO& r, UINT16 cid, const UINT8* p, size_t n) {
  BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
  if (!b) return;
  b->offset = 12;
  b->len = (UINT16)n;
  b->event = 0;
  b->layer_specific = 0;
  memcpy((UINT8*)(b + 1) + b->offset, p, n);
  r.pL2CA_DataInd_Cb(cid, b);
}

UINT16 PeerConnects(const tL2CAP_APPL_INFO& r, BD_ADDR peer, UINT16 psm, UINT16 mtu) {
  const UINT16 cid = next_cid++;
  r.pL2CA_ConnectInd_Cb(peer, cid, psm, 1);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = mtu;
  r.pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok{};
  r.pL2CA_ConfigCfm_Cb(cid, &ok);
  return cid;
}

UINT16 FreeCount() {
  UINT16 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; pool++) n += GKI_poolfreecount(pool);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = false;
  if (!once) {
    GKI_init();
    once = true;
  }
  const UINT16 free_before = FreeCount();
  next_cid = 0x40;
  const UINT8 mode = size ? data[0] : 0;
  AVCT_Register(48, 335, 0);
  avct_cb.trace_level = 0;
  AVRC_Init();
  AVRC_SetTraceLevel(0);

  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  tAVRC_CONN_CB cc = {CtrlCback, MsgCback, 0x001958, AVRC_CONN_ACP, (UINT8)(1 + ((mode >> 4) & 3))};
  UINT8 h = 0, h2 = 0;
  AVRC_Open(&h, &cc, peer);
  tAVCT_CC raw = {CtrlCback, RawMsg, 0x1111, AVCT_ACP, 0};
  AVCT_CreateConn(&h2, &raw, peer);
  AVCT_CreateBrowse(h, AVCT_ACP);
  const UINT16 sig = PeerConnects(reg, peer, AVCT_PSM, (UINT16)(48 + (mode & 3) * 100));
  UINT16 br = 0;
  if (mode & 4) br = PeerConnects(reg_br, peer, AVCT_BR_PSM, (UINT16)(335 + (mode & 3) * 1000));
  BOOLEAN cong = (mode & 8) != 0;
  if (cong) reg.pL2CA_CongestionStatus_Cb(sig, TRUE);

  size_t pos = 1;
  while (pos + 1 < size) {
    size_t n = data[pos++];
    const UINT8 chan = data[pos++];
    if (n > size - pos) n = size - pos;
    if (chan & 2) {
      cong = !cong;
      reg.pL2CA_CongestionStatus_Cb(sig, cong);
    }
    if ((chan & 1) && br)
      Deliver(reg_br, br, data + pos, n);
    else
      Deliver(reg, sig, data + pos, n);
    pos += n;
  }
  if (br) reg_br.pL2CA_DisconnectInd_Cb(br, FALSE);
  reg.pL2CA_DisconnectInd_Cb(sig, FALSE);
  AVRC_Close(h);
  AVCT_RemoveConn(h2);
  for (auto& c : avct_cb.ccb)
    if (c.allocated) {
      fprintf(stderr, "connection block left over\n");
      abort();
    }
  if (FreeCount() != free_before) {
    fprintf(stderr, "buffers lost: %u -> %u free\n", free_before, FreeCount());
    abort();
  }
  return 0;
}

// ---- What AVCTP needs of L2CAP and security ----
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p) {
  (psm == AVCT_PSM ? reg : reg_br) = *p;
  return psm;
}
void L2CA_Deregister(UINT16) {}
UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
  return next_cid++;
}
UINT16 L2CA_ErtmConnectReq(UINT16, BD_ADDR, const tL2CAP_ERTM_INFO*) {
  return next_cid++;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16, const tL2CAP_ERTM_INFO*) {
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
BOOLEAN L2CA_SetTxPriority(UINT16, UINT8) {
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
void DispAvct(BT_HDR*, BOOLEAN) {}
// The service record and search are not reached from the peer's packets.
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16, const tSDP_PROTO_ELEMENT*) {
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, const UINT8*) {
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE*, UINT16,
                            const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK*) {
  return TRUE;
}
