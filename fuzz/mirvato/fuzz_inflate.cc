// Fuzz target: the engine's inflate over any input, in pieces, with a
// bounded output.
#include <cstring>
#include <vector>

#include "eng_zlib.h"

namespace {
uint8_t arena[1 << 16];
size_t arena_top;
// Hands out the arena from the bottom up, in multiples of eight bytes: a request for 13 takes 16.
// Returns null when the arena is full.
void* arena_alloc(uint32_t size) {
  size = (size + 7) & ~7u;
  if (arena_top + size > sizeof(arena)) return nullptr;
  void* p = arena + arena_top;
  arena_top += size;
  return p;
}
// Moves the top back to p, which releases p and everything allocated after it, so blocks have to
// be freed in reverse order.
void arena_free(void* p) { arena_top = static_cast<size_t>(static_cast<uint8_t*>(p) - arena); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int kBits[4] = {15, -15, 31, 47};
  int wbits = kBits[data[0] & 3];
  // The low two bits pick the window setting and the other six the piece length, 1 to 442 bytes. A
  // first byte of 0x0B gives 47 and 15.
  size_t piece = 1 + (data[0] >> 2) * 7;
  data++;
  size--;
  arena_top = 0;
  ez::inflate_state st{};
  ez::stream s{};
  s.zalloc = arena_alloc;
  s.zfree = arena_free;
  s.state = &st;
  if (ez::inflateInit2_(&s, wbits, ez::EZ_VERSION, sizeof(s)) != ez::EZ_OK) return 0;
  static uint8_t out[1 << 18];
  size_t pos = 0;
  size_t produced = 0;
  for (int rounds = 0; rounds < 100000; rounds++) {
    size_t n = std::min(piece, size - pos);
    s.next_in = data + pos;
    s.avail_in = static_cast<uint32_t>(n);
    size_t room = std::min<size_t>(4096, sizeof(out) - produced);
    s.next_out = out + produced;
    s.avail_out = static_cast<uint32_t>(room);
    int r = ez::inflate(&s, ez::EZ_NO_FLUSH);
    // Only consumed bytes count; what inflate left unread is offered again in the next round.
    pos += n - s.avail_in;
    produced += room - s.avail_out;
    if (r != ez::EZ_OK) break;
    // Starting over at the front of the buffer keeps room above zero, so long outputs continue in
    // bounded memory.
    if (produced == sizeof(out)) produced = 0;
    // With all input taken and nothing written in this round, further calls would make no
    // progress.
    if (pos == size && room == s.avail_out) break;
  }
  ez::inflateEnd(&s);
  return 0;
}
