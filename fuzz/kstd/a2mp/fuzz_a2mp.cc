// Fuzz target of A2MP as a peer speaks it. The first byte picks the set-up:
// bit 0 the fixed channel is reported up before any PDU (else the peer's
// Discover Request comes first), bit 1 the local AMP controller is real with
// valid information, bit 2 a Get Info Request to the peer's first
// controller goes out after each PDU. The rest is PDUs, each a 2-byte
// little-endian length then the bytes. Every input ends with the channel
// down and the host removed, and no buffer may be left over.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "amp_int.h"
#include "fake_l2cap.h"

void amp_init(void);

// What fits behind the header and offset of one buffer of the pool the
// fake hands frames in.
static const size_t kMaxPdu = GKI_BUF3_SIZE - sizeof(BT_HDR) - 12;

static UINT32 free_buffers(void) {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; pool++) n += GKI_poolfreecount(pool);
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool gki_up = false;
  if (!gki_up) {
    GKI_init();
    gki_up = true;
  }
  if (size < 1) return 0;
  const UINT8 setup = data[0];
  fake_l2cap_reset();
  const UINT32 free_before = free_buffers();
  amp_init();
  BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
  if (setup & 2) {
    amp_cb.lc.placeholder = FALSE;
    amp_cb.lc.hci_info_valid = TRUE;
    amp_cb.lc.hci_info.amp_status = 6;
  }
  if (setup & 1) fake_l2cap.fixed_conn_cb(peer, TRUE, 0);
  size_t off = 1;
  while (off + 2 <= size) {
    size_t n = data[off] | data[off + 1] << 8;
    off += 2;
    if (n > size - off) n = size - off;
    if (n > kMaxPdu) n = kMaxPdu;
    fake_l2cap.fixed_data_cb(peer, fake_l2cap_buf(std::vector<UINT8>(data + off, data + off + n)));
    off += n;
    UINT16 i_rh = amp_find_i_rh_by_bd_addr(peer);
    if ((setup & 4) && i_rh != AMP_INVALID_IND) amp_prep_get_request(i_rh, 0, AMP_GET_INFO_REQ);
  }
  fake_l2cap.fixed_conn_cb(peer, FALSE, 0);
  if (amp_find_p_rh_by_bd_addr(peer) || free_buffers() != free_before) abort();
  return 0;
}
