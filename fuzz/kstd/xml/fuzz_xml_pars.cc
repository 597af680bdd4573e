// Fuzz target of the streaming XML parser: the first byte picks the piece
// length and a pause pattern, the rest is a body received in pieces. Every
// slice the callback gets must lie inside the piece or the replay buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "xml_api.h"

namespace {

struct Ctx {
  const char* lo;
  const char* hi;
  const tXML_PARSER_STATE* st;
  unsigned n = 0;
  unsigned pause_mask = 0;
};

void check(const Ctx* c, const tXML_STR& s) {
  if (!s.p) return;
  if (s.p >= c->lo && s.p + s.len <= c->hi) return;
  const char* j = c->st->p_join;
  if (j && s.p >= j && s.p + s.len <= j + c->st->join_len) return;
  abort();
}

BOOLEAN cback(tXML_PARSE_EVENT e, tXML_EVT_DATA* d, void* u) {
  Ctx* c = static_cast<Ctx*>(u);
  switch (e) {
    case XML_TAG:
      check(c, d->tag.prefix);
      check(c, d->tag.name);
      break;
    case XML_ATTRIBUTE:
      check(c, d->attr.prefix);
      check(c, d->attr.name);
      check(c, d->attr.value);
      break;
    case XML_CHARDATA:
      check(c, d->ch.value);
      break;
    case XML_ETAG:
      check(c, d->etag.prefix);
      check(c, d->etag.name);
      break;
    default:
      return 1;
  }
  return (++c->n & c->pause_mask) != 0 || c->pause_mask == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + (data[0] & 0x3F) * 7;
  Ctx ctx;
  ctx.pause_mask = (data[0] & 0x40) ? 3 : 0;
  tXML_PARSER_STATE st;
  XML_InitPars(&st, cback, &ctx);
  ctx.st = &st;
  char replay[100];
  st.last_bfr.p = replay;
  st.last_bfr.len = sizeof(replay);
  data++;
  size--;
  for (size_t off = 0; off < size; off += step) {
    size_t n = size - off < step ? size - off : step;
    std::vector<char> piece(data + off, data + off + n);
    tXML_INPUT in{nullptr, piece.data(), piece.data() + n};
    ctx.lo = piece.data();
    ctx.hi = piece.data() + n;
    tXML_RESULT r;
    do {
      r = XML_MulParse(&st, &in);
    } while (r == XML_STOPPED);
    if (r == XML_ERR) break;
  }
  XML_ClosePars(&st);
  return 0;
}
