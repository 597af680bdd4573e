// The GPS tunnel's byte stream, cut into buffers anywhere, through the
// command queue's merge: every command sent holds whole GPS commands only,
// at most 199 bytes, in stream order, and the queue always drains.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "btu_hcif_gps.h"
#include "gki_api.h"
#include "hcimsgs.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "GPS stream invariant broken: %s\n", what);
    abort();
  }
}

// Whole commands only, each ending in 0xFC.
void check_whole(const UINT8* d, size_t n) {
  size_t i = 0;
  while (i < n) {
    size_t len = d[i] == 0xFF ? 8 : d[i] == 0xFE && i + 1 < n ? 12 + 4 * d[i + 1] : 0;
    check(len != 0 && i + len <= n, "split or unknown command sent");
    check(d[i + len - 1] == 0xFC, "command not ending in 0xFC sent");
    i += len;
  }
}

BT_HDR* gps_buf(const UINT8* p, size_t n) {
  BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(BT_HDR_SIZE + HCIC_VSC_CBACK_LEN + 4 + n));
  if (!b) return nullptr;
  memset(b, 0, BT_HDR_SIZE + HCIC_VSC_CBACK_LEN);
  b->offset = HCIC_VSC_CBACK_LEN;
  UINT8* d = (UINT8*)(b + 1) + b->offset;
  d[0] = 0x89;
  d[1] = 0xFC;
  d[2] = (UINT8)(n + 1);
  d[3] = (UINT8)n;
  memcpy(d + 4, p, n);
  b->len = (UINT16)(n + 4);
  return b;
}

bool gki_ready;

}  // namespace

// data[0] gives the cut points' seed; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gki_ready) {
    GKI_init();
    gki_ready = true;
  }
  if (size < 1) return 0;
  std::minstd_rand cut(data[0]);
  BUFFER_Q* q = &btu_cb.hci_cmd_cb[0].cmd_xmit_q;
  GKI_init_q(q);
  const UINT8* s = data + 1;
  size_t n = size - 1, pos = 0;
  std::vector<UINT8> sent;
  int steps = 0;
  BT_HDR* b = nullptr;
  while (pos < n || !GKI_queue_is_empty(q)) {
    // Now and then more of the stream arrives.
    if (pos < n && (GKI_queue_is_empty(q) || cut() % 2)) {
      size_t k = 1 + cut() % 250;
      if (k > n - pos) k = n - pos;
      if (BT_HDR* nb = gps_buf(s + pos, k)) GKI_enqueue(q, nb);
      pos += k;
      continue;
    }
    check(++steps < 100000, "the queue does not drain");
    b = (BT_HDR*)GKI_dequeue(q);
    if (!b) continue;
    UINT8 r = btu_hcif_consolidate_gps(0, &b);
    if (r == GPS_STOP) {
      check(b == nullptr, "a waiting buffer was handed back");
      if (pos >= n) break;  // the stream ended inside a command
      continue;
    }
    if (r == GPS_RETRY) {
      check(b == nullptr, "retry with a buffer in hand");
      continue;
    }
    check(btu_hcif_is_gps_cmd(b), "a non-GPS buffer came back");
    const UINT8* d = (const UINT8*)(b + 1) + b->offset;
    check(b->len >= 4 && d[2] == b->len - 3 && d[3] == b->len - 4, "bad header");
    check(b->len - 4 <= GPS_MAX_CMD_BYTES, "more than 199 GPS bytes");
    check_whole(d + 4, b->len - 4);
    sent.insert(sent.end(), d + 4, d + b->len);
    GKI_freebuf(b);
  }
  while (void* p = GKI_dequeue(q)) GKI_freebuf(p);
  // What went out is the stream's whole commands, in order, minus the
  // parts that were dropped: it is a subsequence of the stream.
  size_t j = 0;
  for (size_t i = 0; i < n && j < sent.size(); i++)
    if (s[i] == sent[j]) j++;
  check(j == sent.size(), "bytes sent out of order");
  return 0;
}
