// Fuzz target of AVDTP's parsers of peer data: signalling packets (with
// reassembly and every message parser) and media packets of a started
// stream, plain or multiplexed. The first byte picks the set-up: the peer's
// signalling MTU, an outstanding request of ours, a stream that is already
// streaming and whether it runs in multiplexing mode. The rest is packets,
// each a length byte then a channel byte (even: signalling, odd: media);
// length 0xFF expires the running timers instead. Every input ends with
// the channels closed, and no buffer may be left over.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "avdt_int.h"
#include "btm_api.h"

namespace {

tL2CAP_APPL_INFO reg;
UINT16 next_cid;
std::vector<UINT16> cids;
std::map<TIMER_LIST_ENT*, UINT16> timers;
UINT8 media_buf[700];

void Cback(UINT8, BD_ADDR, UINT8, tAVDT_CTRL*) {}
void Media(UINT8, UINT8*, UINT32, UINT32, UINT16, UINT8, UINT8) {}
void Report(UINT8, UINT8, tAVDT_REPORT_DATA*) {}

void Deliver(UINT16 cid, const UINT8* p, size_t n) {
  BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
  if (!b) return;
  b->offset = 12;
  b->len = (UINT16)n;
  b->event = 0;
  b->layer_specific = 0;
  memcpy((UINT8*)(b + 1) + b->offset, p, n);
  reg.pL2CA_DataInd_Cb(cid, b);
}

void Configure(UINT16 cid, UINT16 mtu) {
  tL2CAP_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = mtu;
  reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok{};
  reg.pL2CA_ConfigCfm_Cb(cid, &ok);
}

UINT16 PeerConnects(BD_ADDR peer, UINT16 mtu) {
  const UINT16 cid = next_cid++;
  cids.push_back(cid);
  reg.pL2CA_ConnectInd_Cb(peer, cid, AVDT_PSM, 1);
  Configure(cid, mtu);
  return cid;
}

void FireTimers() {
  std::map<TIMER_LIST_ENT*, UINT16> due;
  due.swap(timers);
  for (auto& t : due) avdt_process_timeout(t.first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = false;
  if (!once) {
    GKI_init();
    once = true;
  }
  const UINT16 free2 = GKI_poolfreecount(GKI_POOL_ID_2), free3 = GKI_poolfreecount(GKI_POOL_ID_3);
  next_cid = 0x40;
  cids.clear();
  timers.clear();
  const UINT8 mode = size ? data[0] : 0;
  tAVDT_REG r = {(UINT16)(48 + (mode & 3) * 200), 4, 4, 10, 0};
  AVDT_Register(&r, Cback);
  avdt_cb.trace_level = 0;

  tAVDT_CS cs{};
  const UINT8 caps[] = {6, 0, 0, 0xFF, 0xFF, 2, 53};
  memcpy(cs.cfg.codec_info, caps, sizeof(caps));
  cs.cfg.num_codec = 1;
  cs.cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT;
  cs.p_ctrl_cback = Cback;
  cs.p_media_cback = Media;
  cs.p_report_cback = Report;
  cs.mtu = 672;
  cs.tsep = AVDT_TSEP_SNK;
  UINT8 h = 0;
  AVDT_CreateStream(&h, &cs);
  AVDT_SetMediaBuf(h, media_buf, sizeof(media_buf));
  cs.tsep = AVDT_TSEP_SRC;
  cs.p_media_cback = nullptr;
  UINT8 h2 = 0;
  AVDT_CreateStream(&h2, &cs);

  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  const UINT16 sig = PeerConnects(peer, (UINT16)(48 + ((mode >> 2) & 3) * 100));
  UINT16 media = 0;
  tAVDT_CFG cfg{};
  if (mode & 0x10) AVDT_GetAllCapReq(peer, 1, &cfg, Cback);
  if (mode & 0x20) {
    // The sink stream configured, opened and started by the peer.
    std::vector<UINT8> set = {0x00, 3, (UINT8)(h << 2), 1 << 2, 1, 0, 2, 0, 7, 6, 0, 0, 0x21, 0x15,
                              2,    53};
    if (mode & 0x40) set.insert(set.end(), {6, 5, 0x80, 1 << 3, 1 << 3, 2 << 3, 2 << 3});
    Deliver(sig, set.data(), set.size());
    AVDT_ConfigRsp(h, 0, 0, 0);
    const UINT8 open[] = {0x10, 6, (UINT8)(h << 2)};
    Deliver(sig, open, sizeof(open));
    media = PeerConnects(peer, 672);
    const UINT8 start[] = {0x20, 7, (UINT8)(h << 2)};
    Deliver(sig, start, sizeof(start));
  }

  size_t pos = 1;
  while (pos < size) {
    size_t n = data[pos++];
    if (n == 0xFF) {
      FireTimers();
      continue;
    }
    if (pos >= size) break;
    const UINT8 chan = data[pos++];
    if (n > size - pos) n = size - pos;
    if (avdt_ad_tc_tbl_by_lcid((chan & 1) && media ? media : sig))
      Deliver((chan & 1) && media ? media : sig, data + pos, n);
    pos += n;
  }
  for (UINT16 cid : cids) reg.pL2CA_DisconnectInd_Cb(cid, FALSE);
  AVDT_RemoveStream(h);
  AVDT_RemoveStream(h2);
  if (GKI_poolfreecount(GKI_POOL_ID_2) != free2 || GKI_poolfreecount(GKI_POOL_ID_3) != free3) {
    fprintf(stderr, "buffers lost: pool 2 %u -> %u, pool 3 %u -> %u\n", free2,
            GKI_poolfreecount(GKI_POOL_ID_2), free3, GKI_poolfreecount(GKI_POOL_ID_3));
    abort();
  }
  return 0;
}

// ---- What AVDTP needs of L2CAP, security and the stack timers ----
UINT16 L2CA_Register(UINT16 psm, tL2CAP_APPL_INFO* p) {
  reg = *p;
  return psm;
}
void L2CA_Deregister(UINT16) {}
UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
  cids.push_back(next_cid);
  return next_cid++;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16) {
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
UINT16 L2CA_FlushChannel(UINT16, UINT16) {
  return 0;
}
BOOLEAN L2CA_SetTxPriority(UINT16, UINT8) {
  return TRUE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32,
                                tBTM_SEC_CALLBACK* cb, void* ref) {
  cb(bd_addr, ref, BTM_SUCCESS);
  return BTM_SUCCESS;
}
void btu_start_timer(TIMER_LIST_ENT* t, UINT16 type, UINT32) {
  t->event = type;
  timers[t] = type;
}
void btu_stop_timer(TIMER_LIST_ENT* t) {
  timers.erase(t);
}
void DispAvdtMsg(BT_HDR*, BOOLEAN) {}
