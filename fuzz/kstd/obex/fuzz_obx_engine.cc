// Fuzz target of the OBEX server and client machines: a peer's packets,
// mutated from valid requests and responses, arrive on an L2CAP channel
// and an RFCOMM byte stream of the loopback transport, against a server
// with authentication, reliable sessions and single response mode.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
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

// Requests a client sends and responses a server sends.
const std::vector<std::vector<UINT8>> kRequests = {
    {0x80, 0, 0, 0x10, 0, 0x1F, 0x81, 0x46, 0, 5, 1, 2},
    {0x80, 0, 0, 0x10, 0,  0x1F, 0x81, 0x4E, 0,  21, 0,  16,   1, 2,  3, 4,  5,
     6,    7, 8, 9,    10, 11,   12,   13,   14, 15, 16, 0x4D, 0, 21, 0, 16, 9,
     9,    9, 9, 9,    9,  9,    9,    9,    9,  9,  9,  9,    9, 9,  9},
    {0x02, 0, 0, 0xCB, 0, 0, 0, 2, 0x01, 0, 5, 0, 'a', 0x48, 0, 5, 'x', 'y', 0x97, 1},
    {0x82, 0, 0, 0x49, 0, 4, 'z'},
    {0x03, 0, 0, 0x01, 0, 5, 0, 'a', 0x97, 1, 0x98, 1},
    {0x83, 0, 0, 0xCB, 0, 0, 0, 2},
    {0x85, 0, 0, 3, 0, 0x01, 0, 3},
    {0x86, 0, 0, 0x94, 1, 0x01, 0, 5, 0, 'a', 0x15, 0, 5, 0, 'b'},
    {0x87, 0, 0, 0x52, 0, 15, 5, 1, 0, 0, 6, 0, 0x1B, 0xDC, 1, 2, 3, 1, 4, 0, 0, 0, 9},
    {0x87, 0, 0, 0x52, 0, 6, 5, 1, 2},
    {0x81, 0, 0},
    {0xFF, 0, 0},
};
const std::vector<std::vector<UINT8>> kResponses = {
    {0xA0, 0, 0, 0x10, 0, 0x1F, 0x81, 0xCB, 0, 0, 0, 2},
    {0xC1, 0, 0, 0x10, 0, 0x1F, 0x81, 0x4D, 0,  21, 0,  16, 1,  2,
     3,    4, 5, 6,    7, 8,    9,    10,   11, 12, 13, 14, 15, 16},
    {0x90, 0, 0, 0x97, 1, 0x48, 0, 5, 'x', 'y'},
    {0xA0, 0, 0, 0x49, 0, 4, 'z', 0x93, 3},
    {0xC3, 0, 0},
};

std::vector<UINT8> mutate(std::mt19937& rng, const std::vector<std::vector<UINT8>>& from) {
  std::vector<UINT8> in = with_len(from[rng() % from.size()]);
  switch (rng() % 5) {
    case 0:
      in.resize(1 + rng() % 64);
      for (auto& b : in) b = (UINT8)rng();
      break;
    case 1:
      in.resize(1 + rng() % in.size());
      break;
    case 2:
      break;  // as it is
    default:
      for (int k = 0, n = 1 + rng() % 3; k < n; k++) in[rng() % in.size()] = (UINT8)rng();
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atof(argv[i] + 10);
  }
  unsigned long runs = 0;
  std::mt19937 rng(20261227);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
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
      p.authenticate = rng() % 2;
      static tOBX_TARGET tgt = {2, {1, 2}};
      p.p_target = rng() % 2 ? &tgt : nullptr;
      tOBX_HANDLE h;
      if (OBX_StartServer(&p, &h) != OBX_SUCCESS) return;
      // A raw peer on L2CAP against the server.
      UINT16 psm = 0x1005;
      tOBX_HANDLE ch = 0;
      OBX_AllocSession(nullptr, 0, &psm, obxprof::ClientCback, &ch);
      tOBX_CL_CB* cl = obx_cl_get_cb(ch);
      if (cl && obx_open_l2c(cl, kPeer) == OBX_SUCCESS) {
        obxtest::Pump();
        for (int i = 0; i < 40 && obx_cl_get_cb(ch); i++) {
          obxtest::InjectL2cap(obxtest::PeerLcid(cl->ll_cb.port_handle), mutate(rng, kRequests));
          obxtest::Pump();
        }
      }
      // A client on RFCOMM whose byte stream carries mutated responses too.
      c = obxprof::Client{};
      if (OBX_ConnectReq(kPeer, 5, OBX_MAX_MTU, obxprof::ClientCback, &c.handle, nullptr) ==
          OBX_SUCCESS) {
        obxtest::Pump();
        tOBX_CL_CB* rc = obx_cl_get_cb(c.handle);
        for (int i = 0; i < 40 && rc && obx_cl_get_cb(c.handle); i++) {
          if (i % 4 == 1) obxprof::StartPut(obxprof::Object(2, 2000));
          if (i % 4 == 3) obxprof::StartGet("a");
          obxtest::InjectRfcomm(rc->ll_cb.port_handle, mutate(rng, kResponses));
          obxtest::Pump();
          obxprof::Drive();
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
      runs++;
    });
  }
  printf("%lu runs\n", runs);
  return 0;
}
