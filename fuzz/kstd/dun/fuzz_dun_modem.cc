// Fuzz target of the dial-up modem emulator: each input is one buffer
// from the peer on a dial-up port (first octet: the port), before the PPP
// helper runs.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "btapp_dg.h"
#include "dg_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (GKI_init(), true);
  (void)once;
  // The fakes record every call: a fresh record per input keeps memory flat.
  dgfake::Reset();
  if (size < 1) return 0;
  // An exact copy, so that a read past the bytes is caught.
  std::vector<uint8_t> in(data + 1, data + size);
  fake_modem(data[0] % BTUI_DG_NUM_DUN, in.data(), (int)in.size());
  for (auto& s : btui_dg_cb) {
    void* p;
    while ((p = GKI_dequeue(&s.queue)) != nullptr) GKI_freebuf(p);
  }
  dgfake::FreeAll();
  return 0;
}
