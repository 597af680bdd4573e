// Extended inquiry response data as a peer sends it: 240 bytes of
// elements whose length bytes may lie. Every walk must stay inside them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <vector>

#include "btm_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the 240 bytes on the heap, so that a read past them is caught.
  std::vector<UINT8> eir(BTM_EIR_MAX_LEN, 0);
  if (size) memcpy(eir.data(), data, size < eir.size() ? size : eir.size());
  UINT8 len = 0;
  for (UINT8 type = 0; type < 0x10; type++) {
    const UINT8* p = BTM_CheckEirData(eir.data(), type, &len);
    if (p && (p < eir.data() || p + len > eir.data() + eir.size())) abort();
  }
  tBTM_INQ_RESULTS r = {};
  btm_set_eir_uuid(eir.data(), &r);
  UINT8 list[16 * 20];
  UINT8 n = 0;
  const UINT8 sizes[] = {2, 4, 16};
  for (UINT8 s : sizes) {
    BTM_GetEirUuidList(eir.data(), s, &n, list, (UINT8)(sizeof list / s));
    if (n > sizeof list / s) abort();
  }
  return 0;
}

#ifndef KSTD_LIBFUZZER_MAIN
// Without libFuzzer: random inputs and mutations of a valid one.
int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atof(argv[i] + 10);
  const std::vector<UINT8> sample = {5,    0x03, 0x05, 0x11, 0x0A, 0x11, 5,   0x05,
                                     0x12, 0x11, 0,    0,    3,    0x09, 'a', 'b'};
  std::mt19937 rng(7);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<UINT8> in = sample;
    if (rng() % 2) {
      in.resize(rng() % 300);
      for (auto& b : in) b = (UINT8)rng();
    } else {
      for (int k = rng() % 8; k >= 0; k--) in[rng() % in.size()] = (UINT8)rng();
      in.resize(rng() % 260, (UINT8)rng());
    }
    LLVMFuzzerTestOneInput(in.data(), in.size());
  }
  return 0;
}
#endif
