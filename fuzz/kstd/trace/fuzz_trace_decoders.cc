// Every protocol-trace decoder on the bytes it is handed: HCI commands,
// events and data, raw and three-wire frames, L2CAP signalling, A2MP, SDP,
// RFCOMM, OBEX, AVDTP, AVCTP/AVRCP, BNEP, HID and TCS. The first input byte
// picks the decoder, the direction and the channel kind; the rest is the
// packet, held in a buffer of exactly its size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <vector>

#include "bt_types.h"
#include "plat_log.h"
#include "trace_api.h"

#ifndef KSTD_LIBFUZZER_MAIN
#include "decoder_tables.h"
#endif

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

#ifndef KSTD_LIBFUZZER_MAIN
// Without libFuzzer: the decoder tests' packets, mutated and cut, and
// random bytes, for a few seconds.
int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atof(argv[i] + 10);
  using namespace tracetest;
  static const UINT8 kSel[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<std::vector<UINT8>> seeds;
  for (auto table :
       {hci_cmd_table, hci_evt_table, hci_data_table, l2cap_table, a2mp_table, sdp_table,
        rfcomm_table, obex_table, avdtp_table, avctp_table, bnep_table, hid_table, tcs_table})
    for (const Packet& pk : table()) {
      static const UINT8 kFamilySel[] = {0, 1,  2,  3,  4,  5,  6,    7, 8,
                                         9, 10, 11, 12, 13, 14, 0x4F, 15};
      UINT8 sel = kFamilySel[pk.family];
      if (pk.family == kAvdt || pk.family == kAvct)
        sel |= (UINT8)(pk.arg2 << 6);
      else if (pk.arg2)
        sel |= 0x20;
      if (pk.family == kObx ? (pk.arg & 0x80) : pk.arg) sel |= 0x10;
      std::vector<UINT8> s = {sel};
      s.insert(s.end(), pk.bytes.begin(), pk.bytes.end());
      seeds.push_back(s);
    }
  std::mt19937 rng(27);
  unsigned long runs = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<UINT8> in;
  while (std::chrono::steady_clock::now() < until) {
    const auto& seed = seeds[rng() % seeds.size()];
    switch (rng() % 4) {
      case 0:  // random bytes for a random decoder
        in.resize(1 + rng() % 300);
        for (auto& v : in) v = (UINT8)rng();
        in[0] = (UINT8)(kSel[rng() % 16] | (rng() & 0xF0));
        break;
      case 1:  // a cut seed
        in.assign(seed.begin(), seed.begin() + 1 + (long)(rng() % seed.size()));
        break;
      default:  // a seed with lengths, counts and codes changed
        in = seed;
        for (unsigned k = 0, n = 1 + rng() % 4; k < n && in.size() > 1; k++)
          in[1 + rng() % (in.size() - 1)] = (UINT8)(rng() % 2 ? rng() : rng() % 8);
        break;
    }
    LLVMFuzzerTestOneInput(in.data(), in.size());
    runs++;
  }
  printf("%lu runs\n", runs);
  return 0;
}
#endif
