// DEFLATE decompressor (RFC 1951) with zlib and gzip framing, and the
// Adler-32 and CRC-32 checksums. Besides plain decompression it can stop
// after any region of a stream and let a later run resume there without the
// earlier output: it captures the header of the block in progress, and it
// can take the bytes that back-references need from a history list (or
// record them while the real window is at hand).
#include <cstring>

#include "engine_int.h"
#include "eng_zlib.h"

namespace ez {

namespace {

constexpr unsigned MAXBITS = 15;
enum codetype { CODES, LENS, DISTS };

// Builds the decoding tables for one code; returns 0, -1 for a bad code
// (over-subscribed or incomplete), 1 when the table space would run out.
int inflate_table(codetype type, const uint16_t* lens, unsigned codes, code** table, unsigned* bits,
                  uint16_t* work) {
  static constexpr uint16_t lbase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                         17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                         99, 115, 131, 163, 195, 227, 258, 0,  0};
  static constexpr uint16_t lext[31] = {16, 16, 16, 16, 16, 16, 16, 16,  17, 17, 17,
                                        17, 18, 18, 18, 18, 19, 19, 19,  19, 20, 20,
                                        20, 20, 21, 21, 21, 21, 16, 201, 196};
  static constexpr uint16_t dbase[32] = {
      1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129, 193,
      257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
  static constexpr uint16_t dext[32] = {16, 16, 16, 16, 17, 17, 18, 18, 19, 19, 20,
                                        20, 21, 21, 22, 22, 23, 23, 24, 24, 25, 25,
                                        26, 26, 27, 27, 28, 28, 29, 29, 64, 64};
  uint16_t count[MAXBITS + 1] = {};
  uint16_t offs[MAXBITS + 1];
  code here{};

  for (unsigned sym = 0; sym < codes; sym++) count[lens[sym]]++;

  unsigned root = *bits;
  unsigned max;
  for (max = MAXBITS; max >= 1; max--) {
    if (count[max] != 0) break;
  }
  if (root > max) root = max;
  if (max == 0) {
    // No codes at all: a table that makes any use of it an error.
    here.op = 64;
    here.bits = 1;
    here.val = 0;
    *(*table)++ = here;
    *(*table)++ = here;
    *bits = 1;
    return 0;
  }
  unsigned min;
  for (min = 1; min < max; min++) {
    if (count[min] != 0) break;
  }
  if (root < min) root = min;

  int left = 1;
  for (unsigned len = 1; len <= MAXBITS; len++) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return -1;
  }
  if (left > 0 && (type == CODES || max != 1)) return -1;

  offs[1] = 0;
  for (unsigned len = 1; len < MAXBITS; len++) offs[len + 1] = uint16_t(offs[len] + count[len]);
  for (unsigned sym = 0; sym < codes; sym++) {
    if (lens[sym] != 0) work[offs[lens[sym]]++] = uint16_t(sym);
  }

  const uint16_t* base;
  const uint16_t* extra;
  unsigned base_sym = 0;  // symbol of base[0] and extra[0]
  int end;
  switch (type) {
    case CODES:
      base = extra = work;
      end = 19;
      break;
    case LENS:
      base = lbase;
      extra = lext;
      base_sym = 257;
      end = 256;
      break;
    default:
      base = dbase;
      extra = dext;
      end = -1;
  }

  unsigned huff = 0;
  unsigned sym = 0;
  unsigned len = min;
  code* next = *table;
  unsigned curr = root;
  unsigned drop = 0;
  unsigned low = unsigned(-1);
  unsigned used = 1u << root;
  unsigned mask = used - 1;

  if (type == LENS && used >= EZ_ENOUGH - EZ_MAXD) return 1;

  for (;;) {
    here.bits = uint8_t(len - drop);
    if (int(work[sym]) < end) {
      here.op = 0;
      here.val = work[sym];
    } else if (int(work[sym]) > end) {
      here.op = uint8_t(extra[work[sym] - base_sym]);
      here.val = base[work[sym] - base_sym];
    } else {
      here.op = 32 + 64;  // end of block
      here.val = 0;
    }
    unsigned incr = 1u << (len - drop);
    unsigned fill = 1u << curr;
    do {
      fill -= incr;
      next[(huff >> drop) + fill] = here;
    } while (fill != 0);

    incr = 1u << (len - 1);
    while (huff & incr) incr >>= 1;
    if (incr != 0) {
      huff &= incr - 1;
      huff += incr;
    } else {
      huff = 0;
    }

    sym++;
    if (--(count[len]) == 0) {
      if (len == max) break;
      len = lens[work[sym]];
    }

    if (len > root && (huff & mask) != low) {
      if (drop == 0) drop = root;
      next += 1u << curr;
      curr = len - drop;
      left = int(1 << curr);
      while (curr + drop < max) {
        left -= count[curr + drop];
        if (left <= 0) break;
        curr++;
        left <<= 1;
      }
      used += 1u << curr;
      if (type == LENS && used >= EZ_ENOUGH - EZ_MAXD) return 1;
      low = huff & mask;
      (*table)[low].op = uint8_t(curr);
      (*table)[low].bits = uint8_t(root);
      (*table)[low].val = uint16_t(next - *table);
    }
  }

  // Invalid-code entries for the rest of an incomplete (single-code) table.
  here.op = 64;
  here.bits = uint8_t(len - drop);
  here.val = 0;
  while (huff != 0) {
    if (drop != 0 && (huff & mask) != low) {
      drop = 0;
      len = root;
      next = *table;
      here.bits = uint8_t(len);
    }
    next[huff >> drop] = here;
    unsigned incr = 1u << (len - 1);
    while (huff & incr) incr >>= 1;
    if (incr != 0) {
      huff &= incr - 1;
      huff += incr;
    } else {
      huff = 0;
    }
  }
  *table += used;
  *bits = root;
  return 0;
}

struct fixed_tables {
  code len[512];
  code dist[32];
};

const fixed_tables& fixed() {
  static const fixed_tables t = [] {
    fixed_tables f{};
    uint16_t lens[320];
    uint16_t work[288];
    unsigned sym = 0;
    while (sym < 144) lens[sym++] = 8;
    while (sym < 256) lens[sym++] = 9;
    while (sym < 280) lens[sym++] = 7;
    while (sym < 288) lens[sym++] = 8;
    code* next = f.len;
    unsigned bits = 9;
    inflate_table(LENS, lens, 288, &next, &bits, work);
    for (sym = 0; sym < 32; sym++) lens[sym] = 5;
    next = f.dist;
    bits = 5;
    inflate_table(DISTS, lens, 32, &next, &bits, work);
    return f;
  }();
  return t;
}

int update_window(stream* strm, unsigned out) {
  inflate_state* state = static_cast<inflate_state*>(strm->state);
  if (state->window == nullptr) {
    if (strm->zalloc == nullptr) return 1;
    state->window = static_cast<uint8_t*>(strm->zalloc(1u << state->wbits));
    if (state->window == nullptr) return 1;
  }
  if (state->wsize == 0) {
    state->wsize = 1u << state->wbits;
    state->write = 0;
    state->whave = 0;
  }
  unsigned copy = out - strm->avail_out;
  if (copy >= state->wsize) {
    std::memcpy(state->window, strm->next_out - state->wsize, state->wsize);
    state->write = 0;
    state->whave = state->wsize;
  } else {
    unsigned dist = state->wsize - state->write;
    if (dist > copy) dist = copy;
    std::memcpy(state->window + state->write, strm->next_out - copy, dist);
    copy -= dist;
    if (copy) {
      std::memcpy(state->window, strm->next_out - copy, copy);
      state->write = copy;
      state->whave = state->wsize;
    } else {
      state->write += dist;
      if (state->write == state->wsize) state->write = 0;
      if (state->whave < state->wsize) state->whave += dist;
    }
  }
  return 0;
}

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Appends the header bytes [from, to) after the carried ones; the capture
// area is bounded, and a header that does not fit is cut (it cannot be
// replayed then, but nothing is overwritten).
unsigned capture_append(stream* strm, const uint8_t* from, const uint8_t* to) {
  unsigned have = strm->carry_len;
  unsigned n = unsigned(to - from);
  if (have > sizeof(strm->cap_hdr)) have = sizeof(strm->cap_hdr);
  if (n > sizeof(strm->cap_hdr) - have) n = unsigned(sizeof(strm->cap_hdr)) - have;
  std::memcpy(strm->cap_hdr + have, from, n);
  return have + n;
}

}  // namespace

inflate_state engine_inflate_state;

namespace {

// The inner loop over a block's codes while input and output are plentiful:
// the bit buffer is refilled a whole word at a time and matches inside this
// call's output are copied eight bytes at a time. Anything else (a match
// into the window or the history list, a match before the history boundary)
// is handed to the state machine with its length and distance decoded, so
// the result is the byte-wise path's.
constexpr unsigned kFastIn = 16;         // bytes of input the loop may read ahead
constexpr unsigned kFastOut = 258 + 16;  // room for the longest match

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

inline void copy_match(uint8_t* put, const uint8_t* from, unsigned len, unsigned dist) {
  if (dist >= 8) {
    while (len >= 8) {
      uint64_t w;
      std::memcpy(&w, from, 8);
      std::memcpy(put, &w, 8);
      put += 8;
      from += 8;
      len -= 8;
    }
  }
  while (len-- > 0) *put++ = *from++;
}

void fast_codes(stream* strm, inflate_state* state, const uint8_t** next_p, unsigned* have_p,
                uint8_t** put_p, unsigned* left_p, uint32_t* hold_p, unsigned* bits_p,
                unsigned out) {
  const uint8_t* next = *next_p;
  unsigned have = *have_p;
  uint8_t* put = *put_p;
  unsigned left = *left_p;
  uint64_t hold = *hold_p;
  unsigned bits = *bits_p;
  const code* lcode = state->lencode;
  const code* dcode = state->distcode;
  const uint64_t lmask = (1u << state->lenbits) - 1, dmask = (1u << state->distbits) - 1;
  while (have >= kFastIn && left >= kFastOut) {
    // A whole code with its extra bits takes at most 48 bits. Bits beyond
    // `bits` are the next input bytes already: OR-ing them in again is
    // harmless.
    if (bits < 48) {
      hold |= load_le64(next) << bits;
      unsigned take = (63 - bits) >> 3;
      next += take;
      have -= take;
      bits += take << 3;
    }
    code here = lcode[hold & lmask];
    for (;;) {
      hold >>= here.bits;
      bits -= here.bits;
      if (here.op == 0 || (here.op & 0xf0) != 0) break;
      here = lcode[here.val + (hold & ((1u << here.op) - 1))];
    }
    if (here.op == 0) {
      *put++ = uint8_t(here.val);
      left--;
      // Literals come in runs: take a second one while its code is at hand.
      if (bits >= 15) {
        here = lcode[hold & lmask];
        if (here.op == 0) {
          hold >>= here.bits;
          bits -= here.bits;
          *put++ = uint8_t(here.val);
          left--;
        }
      }
      continue;
    }
    if (here.op & 32) {
      state->mode = TYPE;
      break;
    }
    if (here.op & 64) {
      strm->msg = "invalid literal/length code";
      state->mode = BAD;
      break;
    }
    unsigned len = here.val, op = here.op & 15u;
    len += unsigned(hold & ((1u << op) - 1));
    hold >>= op;
    bits -= op;
    here = dcode[hold & dmask];
    for (;;) {
      hold >>= here.bits;
      bits -= here.bits;
      if ((here.op & 0xf0) != 0) break;
      here = dcode[here.val + (hold & ((1u << here.op) - 1))];
    }
    if (here.op & 64) {
      strm->msg = "invalid distance code";
      state->mode = BAD;
      break;
    }
    op = here.op & 15u;
    unsigned dist = here.val + unsigned(hold & ((1u << op) - 1));
    hold >>= op;
    bits -= op;
    int64_t src = int64_t(strm->total_out) + (out - left) - int64_t(dist);
    if (dist > out - left || src < int64_t(strm->hist_boundary)) {
      state->length = len;
      state->offset = dist;
      state->extra = 0;
      state->mode = DISTEXT;
      break;
    }
    copy_match(put, put - dist, len, dist);
    put += len;
    left -= len;
  }
  // Whole bytes not used go back to the input; the rest fits the state's
  // 32-bit buffer.
  next -= bits >> 3;
  have += bits >> 3;
  bits &= 7;
  hold &= (uint64_t(1) << bits) - 1;
  *next_p = next;
  *have_p = have;
  *put_p = put;
  *left_p = left;
  *hold_p = uint32_t(hold);
  *bits_p = bits;
}

}  // namespace

int inflateReset(stream* strm) {
  if (strm == nullptr || strm->state == nullptr) return EZ_STREAM_ERROR;
  inflate_state* state = static_cast<inflate_state*>(strm->state);
  strm->total_in = strm->total_out = state->total = 0;
  strm->msg = nullptr;
  state->mode = HEAD;
  state->last = 0;
  state->havedict = 0;
  state->wsize = 0;
  state->whave = 0;
  state->hold = 0;
  state->bits = 0;
  state->lencode = state->distcode = state->next = state->codes;
  return EZ_OK;
}

int inflateInit2_(stream* strm, int window_bits, const char* version, int stream_size) {
  if (version == nullptr || version[0] != '1' || stream_size != int(sizeof(stream))) {
    return EZ_VERSION_ERROR;
  }
  if (strm == nullptr) return EZ_STREAM_ERROR;
  strm->msg = nullptr;
  if (strm->zalloc == nullptr) strm->opaque = 0;
  if (strm->state == nullptr) return EZ_STREAM_ERROR;
  inflate_state* state = static_cast<inflate_state*>(strm->state);
  std::memset(state, 0, sizeof(*state));
  if (window_bits < 0) {
    state->wrap = 0;
    window_bits = -window_bits;
  } else {
    state->wrap = (window_bits >> 4) + 1;
    if (window_bits < 48) window_bits &= 15;
  }
  if (window_bits < 8 || window_bits > 15) {
    strm->state = nullptr;
    return EZ_STREAM_ERROR;
  }
  state->wbits = unsigned(window_bits);
  state->window = nullptr;
  return inflateReset(strm);
}

int inflateInit_(stream* strm, const char* version, int stream_size) {
  return inflateInit2_(strm, 15, version, stream_size);
}

int inflateEnd(stream* strm) {
  if (strm == nullptr || strm->state == nullptr || strm->zfree == nullptr) return EZ_STREAM_ERROR;
  inflate_state* state = static_cast<inflate_state*>(strm->state);
  if (state->window != nullptr) strm->zfree(state->window);
  state->window = nullptr;
  strm->state = nullptr;
  return EZ_OK;
}

int inflate(stream* strm, int flush) {
  static constexpr uint16_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  if (strm == nullptr || strm->state == nullptr ||
      (strm->next_in == nullptr && strm->avail_in != 0) ||
      (strm->next_out == nullptr && strm->avail_out != 0)) {
    return EZ_STREAM_ERROR;
  }
  inflate_state* state = static_cast<inflate_state*>(strm->state);
  if (state->mode > MEM) return EZ_STREAM_ERROR;
  if (strm->avail_in >= 4) std::memcpy(state->last_in, strm->next_in + strm->avail_in - 4, 4);
  if (state->mode == TYPE) state->mode = TYPEDO;

  uint8_t* put = strm->next_out;
  unsigned left = strm->avail_out;
  const uint8_t* next = strm->next_in;
  unsigned have = strm->avail_in;
  uint32_t hold = state->hold;
  unsigned bits = state->bits;
  unsigned in = have;
  unsigned out = left;
  int ret = EZ_OK;
  // Start of the header bytes of the block in progress read by this call.
  const uint8_t* mark = next;
  code here{};
  code last{};
  unsigned copy;
  const uint8_t* from;

#define PULLBYTE()                     \
  do {                                 \
    if (have == 0) goto inf_leave;     \
    have--;                            \
    hold += uint32_t(*next++) << bits; \
    bits += 8;                         \
  } while (0)
#define NEEDBITS(n)                        \
  do {                                     \
    while (bits < unsigned(n)) PULLBYTE(); \
  } while (0)
#define BITS(n) (unsigned(hold) & ((1u << (n)) - 1))
#define DROPBITS(n)      \
  do {                   \
    hold >>= (n);        \
    bits -= unsigned(n); \
  } while (0)
#define INITBITS() \
  do {             \
    hold = 0;      \
    bits = 0;      \
  } while (0)
#define BYTEBITS()     \
  do {                 \
    hold >>= bits & 7; \
    bits -= bits & 7;  \
  } while (0)
#define BAD_DATA(text) \
  {                    \
    strm->msg = text;  \
    state->mode = BAD; \
    break;             \
  }
#define CRC_BYTES(n)                           \
  do {                                         \
    uint8_t b_[4];                             \
    put_le32(b_, hold);                        \
    state->check = crc32(state->check, b_, n); \
  } while (0)

  for (;;) {
    switch (state->mode) {
      case HEAD:
        if (state->wrap == 0) {
          state->mode = TYPEDO;
          break;
        }
        NEEDBITS(16);
        if ((state->wrap & 2) && hold == 0x8b1f) {
          state->check = crc32(0, nullptr, 0);
          CRC_BYTES(2);
          INITBITS();
          state->mode = FLAGS;
          break;
        }
        state->flags = 0;
        if (!(state->wrap & 1) || ((BITS(8) << 8) + (hold >> 8)) % 31) {
          BAD_DATA("incorrect header check");
        }
        if (BITS(4) != EZ_DEFLATED) BAD_DATA("unknown compression method");
        DROPBITS(4);
        if (BITS(4) + 8 > state->wbits) BAD_DATA("invalid window size");
        // The Adler-32 of zlib framing is not computed.
        state->mode = (hold & 0x200) ? DICTID : TYPE;
        INITBITS();
        break;
      case FLAGS:
        NEEDBITS(16);
        state->flags = int(hold);
        if ((state->flags & 0xff) != EZ_DEFLATED) BAD_DATA("unknown compression method");
        if (state->flags & 0xe000) BAD_DATA("unknown header flags set");
        if (state->flags & 0x0200) CRC_BYTES(2);
        INITBITS();
        state->mode = TIME;
        [[fallthrough]];
      case TIME:
        NEEDBITS(32);
        if (state->flags & 0x0200) CRC_BYTES(4);
        INITBITS();
        state->mode = OS;
        [[fallthrough]];
      case OS:
        NEEDBITS(16);
        if (state->flags & 0x0200) CRC_BYTES(2);
        INITBITS();
        state->mode = EXLEN;
        [[fallthrough]];
      case EXLEN:
        if (state->flags & 0x0400) {
          NEEDBITS(16);
          state->length = unsigned(hold);
          if (state->flags & 0x0200) CRC_BYTES(2);
          INITBITS();
        }
        state->mode = EXTRA;
        [[fallthrough]];
      case EXTRA:
        if (state->flags & 0x0400) {
          copy = state->length;
          if (copy > have) copy = have;
          if (copy) {
            if (state->flags & 0x0200) state->check = crc32(state->check, next, copy);
            have -= copy;
            next += copy;
            state->length -= copy;
          }
          if (state->length) goto inf_leave;
        }
        state->mode = NAME;
        [[fallthrough]];
      case NAME:
      case COMMENT:
        while (state->mode == NAME || state->mode == COMMENT) {
          int bit = state->mode == NAME ? 0x0800 : 0x1000;
          if (state->flags & bit) {
            if (have == 0) goto inf_leave;
            unsigned len;
            copy = 0;
            do {
              len = next[copy++];
            } while (len && copy < have);
            if (state->flags & 0x0200) state->check = crc32(state->check, next, copy);
            have -= copy;
            next += copy;
            if (len) goto inf_leave;
          }
          state->mode = state->mode == NAME ? COMMENT : HCRC;
        }
        [[fallthrough]];
      case HCRC:
        if (state->flags & 0x0200) {
          NEEDBITS(16);
          if (hold != (state->check & 0xffff)) BAD_DATA("header crc mismatch");
          INITBITS();
        }
        strm->adler = state->check = crc32(0, nullptr, 0);
        state->mode = TYPE;
        break;
      case DICTID:
        NEEDBITS(32);
        // The dictionary identifier is read and dropped.
        INITBITS();
        state->mode = DICT;
        [[fallthrough]];
      case DICT:
        if (state->havedict == 0) {
          strm->next_out = put;
          strm->avail_out = left;
          strm->next_in = next;
          strm->avail_in = have;
          state->hold = hold;
          state->bits = bits;
          return EZ_NEED_DICT;
        }
        state->mode = TYPE;
        [[fallthrough]];
      case TYPE:
        if (flush == EZ_BLOCK) goto inf_leave;
        [[fallthrough]];
      case TYPEDO:
        if (state->last) {
          BYTEBITS();
          state->mode = CHECK;
          break;
        }
        NEEDBITS(3);
        // Capture where this block starts, for a later replay of its header.
        strm->cap_len = 0;
        put_le32(strm->cap_bits, bits);
        put_le32(strm->cap_hold, hold);
        strm->carry_len = 0;
        mark = next;
        state->last = int(BITS(1));
        DROPBITS(1);
        switch (BITS(2)) {
          case 0:
            state->mode = STORED;
            break;
          case 1:
            state->lencode = fixed().len;
            state->lenbits = 9;
            state->distcode = fixed().dist;
            state->distbits = 5;
            state->mode = LEN;
            break;
          case 2:
            state->mode = TABLE;
            break;
          case 3:
            strm->msg = "invalid block type";
            state->mode = BAD;
        }
        DROPBITS(2);
        break;
      case STORED:
        BYTEBITS();
        NEEDBITS(32);
        if ((hold & 0xffff) != ((hold >> 16) ^ 0xffff)) BAD_DATA("invalid stored block lengths");
        state->length = unsigned(hold) & 0xffff;
        INITBITS();
        state->mode = COPY;
        [[fallthrough]];
      case COPY:
        copy = state->length;
        if (copy) {
          if (copy > have) copy = have;
          if (copy > left) copy = left;
          if (copy == 0) goto inf_leave;
          std::memcpy(put, next, copy);
          have -= copy;
          next += copy;
          left -= copy;
          put += copy;
          state->length -= copy;
          break;
        }
        state->mode = TYPE;
        break;
      case TABLE:
        NEEDBITS(14);
        state->nlen = BITS(5) + 257;
        DROPBITS(5);
        state->ndist = BITS(5) + 1;
        DROPBITS(5);
        state->ncode = BITS(4) + 4;
        DROPBITS(4);
        if (state->nlen > 286 || state->ndist > 30) {
          BAD_DATA("too many length or distance symbols");
        }
        state->have = 0;
        state->mode = LENLENS;
        [[fallthrough]];
      case LENLENS:
        while (state->have < state->ncode) {
          NEEDBITS(3);
          state->lens[order[state->have++]] = uint16_t(BITS(3));
          DROPBITS(3);
        }
        while (state->have < 19) state->lens[order[state->have++]] = 0;
        state->next = state->codes;
        state->lencode = state->next;
        state->lenbits = 7;
        if (inflate_table(CODES, state->lens, 19, &state->next, &state->lenbits, state->work)) {
          BAD_DATA("invalid code lengths set");
        }
        state->have = 0;
        state->mode = CODELENS;
        [[fallthrough]];
      case CODELENS:
        while (state->have < state->nlen + state->ndist) {
          for (;;) {
            here = state->lencode[BITS(state->lenbits)];
            if (unsigned(here.bits) <= bits) break;
            PULLBYTE();
          }
          if (here.val < 16) {
            NEEDBITS(here.bits);
            DROPBITS(here.bits);
            state->lens[state->have++] = here.val;
          } else {
            unsigned len;
            if (here.val == 16) {
              NEEDBITS(here.bits + 2);
              DROPBITS(here.bits);
              if (state->have == 0) {
                strm->msg = "invalid bit length repeat";
                state->mode = BAD;
                break;
              }
              len = state->lens[state->have - 1];
              copy = 3 + BITS(2);
              DROPBITS(2);
            } else if (here.val == 17) {
              NEEDBITS(here.bits + 3);
              DROPBITS(here.bits);
              len = 0;
              copy = 3 + BITS(3);
              DROPBITS(3);
            } else {
              NEEDBITS(here.bits + 7);
              DROPBITS(here.bits);
              len = 0;
              copy = 11 + BITS(7);
              DROPBITS(7);
            }
            if (state->have + copy > state->nlen + state->ndist) {
              strm->msg = "invalid bit length repeat";
              state->mode = BAD;
              break;
            }
            while (copy--) state->lens[state->have++] = uint16_t(len);
          }
        }
        if (state->mode == BAD) break;
        state->next = state->codes;
        state->lencode = state->next;
        state->lenbits = 9;
        if (inflate_table(LENS, state->lens, state->nlen, &state->next, &state->lenbits,
                          state->work)) {
          BAD_DATA("invalid literal/lengths set");
        }
        state->distcode = state->next;
        state->distbits = 6;
        if (inflate_table(DISTS, state->lens + state->nlen, state->ndist, &state->next,
                          &state->distbits, state->work)) {
          BAD_DATA("invalid distances set");
        }
        // The whole header is read: keep its bytes for a replay.
        strm->cap_len = uint16_t(capture_append(strm, mark, next));
        strm->carry_len = 0;
        if (state->replay) bits = 0;
        state->mode = LEN;
        [[fallthrough]];
      case LEN:
        // A bit count restored from a damaged record stays on the slow path.
        if (have >= kFastIn && left >= kFastOut && bits < 32) {
          fast_codes(strm, state, &next, &have, &put, &left, &hold, &bits, out);
          if (state->mode != LEN) break;
        }
        for (;;) {
          here = state->lencode[BITS(state->lenbits)];
          if (unsigned(here.bits) <= bits) break;
          PULLBYTE();
        }
        if (here.op && (here.op & 0xf0) == 0) {
          last = here;
          for (;;) {
            here = state->lencode[last.val + (BITS(last.bits + last.op) >> last.bits)];
            if (unsigned(last.bits + here.bits) <= bits) break;
            PULLBYTE();
          }
          DROPBITS(last.bits);
        }
        DROPBITS(here.bits);
        state->length = here.val;
        if (here.op == 0) {
          state->mode = LIT;
          break;
        }
        if (here.op & 32) {
          state->mode = TYPE;
          break;
        }
        if (here.op & 64) BAD_DATA("invalid literal/length code");
        state->extra = here.op & 15u;
        state->mode = LENEXT;
        [[fallthrough]];
      case LENEXT:
        if (state->extra) {
          NEEDBITS(state->extra);
          state->length += BITS(state->extra);
          DROPBITS(state->extra);
        }
        state->mode = DIST;
        [[fallthrough]];
      case DIST:
        for (;;) {
          here = state->distcode[BITS(state->distbits)];
          if (unsigned(here.bits) <= bits) break;
          PULLBYTE();
        }
        if ((here.op & 0xf0) == 0) {
          last = here;
          for (;;) {
            here = state->distcode[last.val + (BITS(last.bits + last.op) >> last.bits)];
            if (unsigned(last.bits + here.bits) <= bits) break;
            PULLBYTE();
          }
          DROPBITS(last.bits);
        }
        DROPBITS(here.bits);
        if (here.op & 64) BAD_DATA("invalid distance code");
        state->offset = here.val;
        state->extra = here.op & 15u;
        state->mode = DISTEXT;
        [[fallthrough]];
      case DISTEXT:
        if (state->extra) {
          NEEDBITS(state->extra);
          state->offset += BITS(state->extra);
          DROPBITS(state->extra);
        }
        if (!state->external_history && state->offset > state->whave + out - left) {
          BAD_DATA("invalid distance too far back");
        }
        state->mode = MATCH;
        [[fallthrough]];
      case MATCH: {
        if (left == 0) goto inf_leave;
        int64_t src = int64_t(strm->total_out) + (out - left) - int64_t(state->offset);
        bool before = src < int64_t(strm->hist_boundary);
        bool external = src < int64_t(strm->list_boundary) && state->external_history &&
                        strm->hist_list != nullptr;
        copy = out - left;
        if (state->offset > copy) {
          // From the window (or the history list) up to the window's end.
          copy = state->offset - copy;
          if (!external && copy > state->whave) {
            // Not covered by the window, and no history list stands in.
            strm->msg = "invalid distance too far back";
            state->mode = BAD;
            break;
          }
          if (copy > state->write) {
            copy -= state->write;
            from = external ? nullptr : state->window + (state->wsize - copy);
          } else {
            from = external ? nullptr : state->window + (state->write - copy);
          }
          if (copy > state->length) copy = state->length;
        } else {
          from = put - state->offset;
          copy = state->length;
        }
        if (copy > left) copy = left;
        // The list holds only the bytes before its boundary.
        if (external && src + int64_t(copy) > strm->list_boundary)
          copy = unsigned(strm->list_boundary - src);
        if (external) {
          from = strm->hist_list;
          strm->hist_list += copy;
        }
        if (before && strm->hist_log != nullptr) {
          std::memmove(strm->hist_log, from, copy);
          strm->hist_log += copy;
        }
        left -= copy;
        state->length -= copy;
        do {
          *put++ = *from++;
        } while (--copy);
        if (state->length == 0) state->mode = LEN;
        break;
      }
      case LIT:
        if (left == 0) goto inf_leave;
        *put++ = uint8_t(state->length);
        left--;
        state->mode = LEN;
        break;
      case CHECK:
        if (state->wrap) {
          NEEDBITS(32);
          out -= left;
          strm->total_out += out;
          state->total += out;
          if (state->flags && out) state->check = crc32(state->check, put - out, out);
          out = left;
          // The zlib trailer is read and not compared; a gzip CRC is.
          if (state->flags) {
            strm->adler = state->check;
            if (hold != state->check) BAD_DATA("incorrect data check");
          }
          INITBITS();
        }
        state->mode = LENGTH;
        [[fallthrough]];
      case LENGTH:
        if (state->wrap && state->flags) {
          NEEDBITS(32);
          if (hold != state->total) BAD_DATA("incorrect length check");
          INITBITS();
        }
        state->mode = DONE;
        [[fallthrough]];
      case DONE:
        ret = EZ_STREAM_END;
        goto inf_leave;
      case BAD:
        ret = EZ_DATA_ERROR;
        goto inf_leave;
      case MEM:
        return EZ_MEM_ERROR;
      default:
        return EZ_STREAM_ERROR;
    }
  }

inf_leave:
  if (state->mode == TABLE || state->mode == LENLENS || state->mode == CODELENS) {
    // The header continues in the next call: carry what was read so far.
    unsigned total = capture_append(strm, mark, next);
    strm->cap_len = strm->carry_len = uint16_t(total);
  }
  strm->next_out = put;
  strm->avail_out = left;
  strm->next_in = next;
  strm->avail_in = have;
  state->hold = hold;
  state->bits = bits;
  if (state->wsize || (state->mode < CHECK && out != strm->avail_out)) {
    if (update_window(strm, out)) {
      state->mode = MEM;
      return EZ_MEM_ERROR;
    }
  }
  in -= strm->avail_in;
  out -= strm->avail_out;
  strm->total_in += in;
  strm->total_out += out;
  state->total += out;
  if (state->flags && out) {
    strm->adler = state->check = crc32(state->check, strm->next_out - out, out);
  }
  strm->data_type = int(state->bits) + (state->last ? 64 : 0) + (state->mode == TYPE ? 128 : 0);
  return ret;

#undef PULLBYTE
#undef NEEDBITS
#undef BITS
#undef DROPBITS
#undef INITBITS
#undef BYTEBITS
#undef BAD_DATA
#undef CRC_BYTES
}

// --- Checksums ---------------------------------------------------------------

uint32_t adler32(uint32_t adler, const uint8_t* buf, uint32_t len) {
  constexpr uint32_t BASE = 65521;
  constexpr uint32_t NMAX = 5552;
  if (buf == nullptr) return 1;
  uint32_t s1 = adler & 0xffff;
  uint32_t s2 = (adler >> 16) & 0xffff;
  while (len > 0) {
    uint32_t k = len < NMAX ? len : NMAX;
    len -= k;
    while (k >= 16) {
      for (int i = 0; i < 16; i++) {
        s1 += buf[i];
        s2 += s1;
      }
      buf += 16;
      k -= 16;
    }
    while (k-- > 0) {
      s1 += *buf++;
      s2 += s1;
    }
    s1 = engine_umod(s1, BASE);
    s2 = engine_umod(s2, BASE);
  }
  return (s2 << 16) | s1;
}

uint32_t crc32(uint32_t crc, const uint8_t* buf, uint32_t len) {
  if (buf == nullptr) return 0;
  return calc_sig(buf, len, crc);
}

const uint32_t* get_crc_table() {
  static const auto table = [] {
    struct t256 {
      uint32_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t.v[i] = c;
    }
    return t;
  }();
  return table.v;
}

}  // namespace ez
