/*
 * Runs L2CAP with no controller or peer behind it. Reset brings the stack up once, clears what the
 * last input left and returns a connected link; RxFrame then feeds the ACL receive path and Tick
 * runs the timers. Call Reset first, as the other two work on its state. Outgoing packets end in
 * Drop, which frees them.
 */
#include "fuzz_l2cap_port.h"

#include <stdlib.h>
#include <string.h>

#include "btm_int.h"
#include "qre_main_api.h"

namespace l2cfuzz {
namespace {

void Drop(BT_HDR* p) {
  GKI_freebuf(p);
}
void CfgInd(UINT16 cid, tL2CAP_CFG_INFO*) {
  tL2CAP_CFG_INFO rsp = {};
  L2CA_ConfigRsp(cid, &rsp);
}
void CfgCfm(UINT16, tL2CAP_CFG_INFO*) {}
void DiscInd(UINT16 cid, BOOLEAN conf) {
  if (conf) L2CA_DisconnectRsp(cid);
}
void Data(UINT16, BT_HDR* p) {
  GKI_freebuf(p);
}
// Accepts the channel and at once requests our own configuration, because each direction of a
// channel is configured separately; CfgInd answers the peer's half.
void ConnInd(BD_ADDR bda, UINT16 cid, UINT16, UINT8 id) {
  static const tL2CAP_ERTM_INFO e = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ALL_MASK, 3, 3, 3, 3};
  L2CA_ErtmConnectRsp(bda, id, cid, 0, 0, &e);
  tL2CAP_CFG_INFO cfg = {};
  cfg.fcr_present = TRUE;
  cfg.fcr = {L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, 600};
  L2CA_ConfigReq(cid, &cfg);
}

// Entries that never expire keep both timer lists non-empty, so that
// starting a timer never posts to a stack task that does not run here.
TIMER_LIST_ENT sentinel, quick_sentinel;
bool ready;

void Setup() {
  setenv("KSTD_ROOT", "", 1);
  GKI_init();
  QRE_Init();
  btm_init();
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  // With no command credit, HCI commands wait in cmd_xmit_q, which Reset empties.
  btu_cb.hci_cmd_cb[0].cmd_window = 0;
  btu_cb.hcit_acl_data_size = 1021;
  btu_cb.hcit_acl_pkt_size = 1025;
  btu_start_timer(&sentinel, 0x7FFF, 0x7FFFFFFF);
  btu_start_quick_timer(&quick_sentinel, 0x7FFF, 0x7FFFFFFF);
  ready = true;
}

}  // namespace

tL2C_LCB* Reset() {
  if (!ready) Setup();
  // What links, channels and queues still hold goes back before l2c_init starts afresh, or the
  // buffer pools would drain over many inputs.
  for (tL2C_LCB& l : l2cb.lcb_pool)
    if (l.in_use) l2cu_release_lcb(&l);
  for (tL2C_CCB& c : l2cb.ccb_pool)
    if (c.in_use) l2cu_release_ccb(&c);
  while (void* p = GKI_dequeue(&l2cb.rcv_hold_q)) GKI_freebuf(p);
  btu_stop_timer(&l2cb.rcv_hold_tle);
  while (void* p = GKI_dequeue(&btu_cb.hci_cmd_cb[0].cmd_xmit_q)) GKI_freebuf(p);
  l2c_init();
  l2c_lower_send = Drop;
  l2c_link_processs_num_bufs(8);
  static tL2CAP_APPL_INFO cbs = {ConnInd, nullptr, nullptr, CfgInd,  CfgCfm, DiscInd,
                                 nullptr, nullptr, Data,    nullptr, nullptr};
  L2CA_Register(kPsm, &cbs);
  static const BD_ADDR peer = {0, 0x1B, 0xDC, 1, 2, 3};
  tL2C_LCB* l = l2cu_allocate_lcb(peer, FALSE);
  l->handle = kHandle;
  l->link_state = LST_CONNECTED;
  l->peer_ext_fea = L2CAP_EXTFEA_SUPPORTED_MASK;
  return l;
}

void RxFrame(UINT16 cid, const uint8_t* payload, size_t len) {
  if (len > 1000) len = 1000;
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  if (p == nullptr) return;
  p->event = BT_EVT_TO_BTU_HCI_ACL;
  p->offset = 0;
  p->layer_specific = 0;
  UINT8* d = (UINT8*)(p + 1);
  UINT16 h = kHandle | 0x2000;
  d[0] = (UINT8)h;
  d[1] = (UINT8)(h >> 8);
  // Both lengths are little-endian. For 300 payload bytes the ACL length is 304, stored as 30 01,
  // the L2CAP length is 300, stored as 2C 01, and p->len is 308.
  d[2] = (UINT8)(len + 4);
  d[3] = (UINT8)((len + 4) >> 8);
  d[4] = (UINT8)len;
  d[5] = (UINT8)(len >> 8);
  d[6] = (UINT8)cid;
  d[7] = (UINT8)(cid >> 8);
  if (len) memcpy(d + 8, payload, len);
  p->len = (UINT16)(len + 8);
  l2c_rcv_acl_data(p);
}

void Tick(int n) {
  for (int i = 0; i < n; i++) btu_handle_events(TIMER_2_EVT_MASK);
}

}  // namespace l2cfuzz
