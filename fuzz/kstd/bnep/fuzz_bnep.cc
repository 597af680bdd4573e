// BNEP's receive path and PAN's forwarding on peer frames: the input is a
// run of frames, each a length byte and its bytes, taken by two connected
// channels of a NAP.
#include <string.h>

#include "bnep_int.h"
#include "btm_api.h"
#include "hci_api.h"
#include "pan_int.h"
#include "sdp_api.h"

namespace {
tL2CAP_APPL_INFO reg;
UINT16 next_cid = 0x40;
void Noop(UINT16, const BD_ADDR, tPAN_RESULT, BOOLEAN, UINT8, UINT8) {}
void Data(UINT16, const UINT8*, const UINT8*, UINT16, BT_HDR* b, BOOLEAN, BOOLEAN) {
  GKI_freebuf(b);
}
const tPAN_REGISTER kUser = {Noop, nullptr, nullptr, Data, nullptr, nullptr, nullptr};

UINT16 Connect(UINT8 last) {
  BD_ADDR a = {0x00, 0xAA, 0x01, 0x00, 0x00, last};
  UINT16 cid = next_cid++;
  reg.pL2CA_ConnectInd_Cb(a, cid, BNEP_PSM, 1);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = BNEP_MTU_SIZE;
  reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok{};
  reg.pL2CA_ConfigCfm_Cb(cid, &ok);
  const UINT8 setup[] = {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15};
  auto* p = (BT_HDR*)GKI_getbuf(BT_HDR_SIZE + 16 + sizeof setup);
  memset(p, 0, BT_HDR_SIZE);
  p->offset = 16;
  p->len = sizeof setup;
  memcpy((UINT8*)(p + 1) + 16, setup, sizeof setup);
  reg.pL2CA_DataInd_Cb(cid, p);
  return cid;
}
}  // namespace

UINT16 L2CA_Register(UINT16, tL2CAP_APPL_INFO* p) {
  reg = *p;
  return BNEP_PSM;
}
void L2CA_Deregister(UINT16) {}
UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
  return next_cid++;
}
UINT8 btm_sec_mx_access_request(const BD_ADDR bd, UINT16, BOOLEAN, UINT32, UINT32,
                                tBTM_SEC_CALLBACK* cb, void* ref) {
  cb(bd, ref, BTM_SUCCESS);
  return BTM_SUCCESS;
}
void btu_start_timer(TIMER_LIST_ENT*, UINT16, UINT32) {}
void btu_stop_timer(TIMER_LIST_ENT*) {}
BOOLEAN BTM_IsDeviceUp(void) {
  return TRUE;
}
tBTM_STATUS BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB*) {
  return BTM_SUCCESS;
}
void DispBnep(BT_HDR*, BOOLEAN) {}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
tBTM_STATUS BTM_SetDiscoverability(UINT16, UINT16, UINT16) {
  return BTM_SUCCESS;
}
tBTM_STATUS BTM_SetConnectability(UINT16, UINT16, UINT16) {
  return BTM_SUCCESS;
}
UINT32 SDP_CreateRecord(void) {
  return 1;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, const UINT8*) {
  return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32, UINT16, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16, UINT16) {
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, const UINT16*) {
  return TRUE;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    GKI_init();
    return true;
  }();
  (void)ready;
  BNEP_Init();
  bnep_cb.got_my_bd_addr = TRUE;
  PAN_Init();
  PAN_Register(&kUser);
  PAN_SetRole(PAN_ROLE_NAP_SERVER, nullptr, nullptr, nullptr, nullptr);
  next_cid = 0x40;
  UINT16 cids[2] = {Connect(0x42), Connect(0x43)};
  size_t at = 0;
  for (int k = 0; at < size; k++) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    auto* p = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + 16 + n));
    if (!p) break;
    memset(p, 0, BT_HDR_SIZE);
    p->offset = 16;
    p->len = (UINT16)n;
    memcpy((UINT8*)(p + 1) + 16, data + at, n);
    reg.pL2CA_DataInd_Cb(cids[k & 1], p);
    at += n;
  }
  for (auto& b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE) bnepu_release_bcb(&b);
  return 0;
}
