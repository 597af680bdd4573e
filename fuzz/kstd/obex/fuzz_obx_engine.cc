// Fuzz target of the OBEX server and client machines: a peer's packets
// arrive on an L2CAP channel and an RFCOMM byte stream of the loopback
// transport, against a server with authentication, reliable sessions and
// single response mode.
//   input: options byte (bit 0 authenticate, bit 1 a target), then records
//   of a kind byte, a length byte and that many packet bytes. Kind bit 0: to
//   the client over RFCOMM (from then on every record goes there), else to
//   the server over L2CAP; bit 1 the client starts a put first, bit 2 a get;
//   bit 3 the packet's length field is set to its size.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "obx_test_env.h"
#include "obx_test_profile.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

std::vector<UINT8> with_len(std::vector<UINT8> p) {
  if (p.size() >= 3) {
    p[1] = (UINT8)(p.size() >> 8);
    p[2] = (UINT8)p.size();
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t opts = data[0];
  size_t at = 1;
  obxtest::Run([&] {
    obxprof::Server s;
    obxprof::Client c;
    obxprof::server = &s;
    obxprof::client = &c;
    s.password = "pw";
    c.password = s.password;  // both sides know the same one
    s.served = obxprof::Object(1, 3000);
    tOBX_SERVER_PARAMS p{};
    p.p_cback = obxprof::ServerCback;
    p.mtu = OBX_MAX_MTU;
    p.scn = 5;
    p.psm = 0x1005;
    p.max_sessions = 2;
    p.srm = OBX_SRM_ENABLE_FLAG;
    p.nonce = 1;
    p.authenticate = opts & 1;
    static tOBX_TARGET tgt = {2, {1, 2}};
    p.p_target = opts & 2 ? &tgt : nullptr;
    tOBX_HANDLE h;
    if (OBX_StartServer(&p, &h) != OBX_SUCCESS) return;
    // A raw peer on L2CAP against the server.
    UINT16 psm = 0x1005;
    tOBX_HANDLE ch = 0;
    OBX_AllocSession(nullptr, 0, &psm, obxprof::ClientCback, &ch);
    tOBX_CL_CB* cl = obx_cl_get_cb(ch);
    bool l2c = cl && obx_open_l2c(cl, kPeer) == OBX_SUCCESS;
    if (l2c) obxtest::Pump();
    bool on_rfcomm = false;
    for (int n = 0; n < 80 && at + 2 <= size; n++) {
      uint8_t kind = data[at], len = data[at + 1];
      at += 2;
      if (len > size - at) len = (uint8_t)(size - at);
      std::vector<UINT8> pkt(data + at, data + at + len);
      at += len;
      if (pkt.empty()) continue;
      if (kind & 8) pkt = with_len(pkt);
      if ((kind & 1) && !on_rfcomm) {
        // A client on RFCOMM whose byte stream carries the responses.
        on_rfcomm = true;
        c = obxprof::Client{};
        if (OBX_ConnectReq(kPeer, 5, OBX_MAX_MTU, obxprof::ClientCback, &c.handle, nullptr) !=
            OBX_SUCCESS)
          break;
        obxtest::Pump();
      }
      if (on_rfcomm) {
        tOBX_CL_CB* rc = obx_cl_get_cb(c.handle);
        if (!rc) break;
        if (kind & 2) obxprof::StartPut(obxprof::Object(2, 2000));
        if (kind & 4) obxprof::StartGet("a");
        obxtest::InjectRfcomm(rc->ll_cb.port_handle, pkt);
        obxtest::Pump();
        obxprof::Drive();
      } else if (l2c && obx_cl_get_cb(ch)) {
        obxtest::InjectL2cap(obxtest::PeerLcid(cl->ll_cb.port_handle), pkt);
        obxtest::Pump();
      }
    }
    // Every timer may fire.
    for (auto t : obxtest::fake.timers) obxtest::FireTimer(t.tle);
    obxtest::Pump();
    OBX_StopServer(h);
    obxtest::Pump();
    for (auto& k : obx_cb.client)
      if (k.ll_cb.handle) obx_cl_free_cb(&k);
    obxprof::server = nullptr;
    obxprof::client = nullptr;
  });
  return 0;
}
