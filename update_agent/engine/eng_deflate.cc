// DEFLATE compressor (RFC 1951) with zlib (RFC 1950) and gzip (RFC 1952)
// framing. The match finder, lazy evaluation and Huffman code construction
// follow the zlib generation the delta generator used, so rebuilt images
// come out byte for byte as generated; the switch word reproduces the
// variant builds of that generation.
#include <cstring>

#include "eng_zlib.h"

namespace ez {

// Read at several points below: deflateInit2_ sizes the symbol buffers from it, tr_tally may end
// blocks early on it, and longest_match picks its stopping length by it. It is one global for all
// streams, so it must hold its value from the init of a stream to its last deflate call, or that
// stream's output changes midway.
uint16_t deflate_switches = 0;

namespace {

constexpr int MAX_MEM_LEVEL = 9;
constexpr int MAX_WBITS = 15;
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 258;
// 262 bytes: a longest match of 258 starting at the next position, plus the bytes needed to hash
// the string behind it. fill_window refills below this mark, and max_dist keeps this much of the
// window out of reach of matches.
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned TOO_FAR = 4096;
// Marks an empty hash chain and is also window position 0, so a string at position 0 is never
// taken as a match start.
constexpr unsigned NIL = 0;
constexpr int PRESET_DICT = 0x20;

constexpr int LENGTH_CODES = 29;
constexpr int LITERALS = 256;
constexpr int L_CODES = LITERALS + 1 + LENGTH_CODES;
constexpr int D_CODES = 30;
constexpr int BL_CODES = 19;
// Room for all leaves and inner nodes of the largest tree: 2 * 286 + 1 = 573. Heap slot 0 stays
// unused because the heap counts from 1.
constexpr int HEAP_SIZE = 2 * L_CODES + 1;
constexpr int MAX_BITS = 15;
constexpr int MAX_BL_BITS = 7;
constexpr int END_BLOCK = 256;
constexpr int REP_3_6 = 16;
constexpr int REPZ_3_10 = 17;
constexpr int REPZ_11_138 = 18;
constexpr int BUF_SIZE = 16;
constexpr int STORED_BLOCK = 0;
constexpr int STATIC_TREES = 1;
constexpr int DYN_TREES = 2;
constexpr int SMALLEST = 1;

// A gzip stream with a header record passes through these states in the order listed. A zlib
// stream, or a gzip stream without a record, goes from INIT_STATE straight to BUSY_STATE, and a
// raw stream starts in BUSY_STATE.
constexpr int INIT_STATE = 42;
constexpr int EXTRA_STATE = 69;
constexpr int NAME_STATE = 73;
constexpr int COMMENT_STATE = 91;
constexpr int HCRC_STATE = 103;
constexpr int BUSY_STATE = 113;
constexpr int FINISH_STATE = 666;

constexpr const char* MSG_STREAM = "stream error";
constexpr const char* MSG_BUF = "buffer error";
constexpr const char* MSG_MEM = "insufficient memory";

constexpr int extra_lbits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int extra_dbits[D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int extra_blbits[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the lengths of the bit length codes are sent. Lengths rarely in use come
// last, so build_bl_tree can cut off a tail of zeros.
constexpr uint8_t bl_order[BL_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// Frequency/code and parent/length share storage, as the tree builder
// relies on (a node's length overwrites its parent link).
struct ct_data {
  union {
    uint16_t freq;
    uint16_t code;
  } fc;
  union {
    uint16_t dad;
    uint16_t len;
  } dl;
};

// The fixed properties of one of the three alphabets. Symbols from extra_base on carry extra bits,
// looked up at symbol - extra_base. static_tree is null for the bit length alphabet, which has no
// static code, so users test it first.
struct static_tree_desc {
  const ct_data* static_tree;
  const int* extra_bits;
  int extra_base;
  int elems;
  int max_length;
};

struct tree_desc {
  ct_data* dyn_tree;
  // Largest symbol with a non-zero frequency, set by build_tree. Symbols above it are not sent.
  int max_code;
  const static_tree_desc* stat_desc;
};

struct static_tables {
  ct_data ltree[L_CODES + 2];
  ct_data dtree[D_CODES];
  // Two tables in one: the first 256 entries are indexed by distance - 1, the rest by (distance -
  // 1) >> 7. See d_code.
  uint8_t dist_code[512];
  uint8_t length_code[MAX_MATCH - MIN_MATCH + 1];
  int base_length[LENGTH_CODES];
  int base_dist[D_CODES];
};

// Huffman codes go out with their first bit lowest, while send_bits fills from the low end, so
// codes are stored reversed. For code 110 and len 3, res grows as 0, 10, 110, and the last shift
// gives 011. len must be at least 1.
constexpr unsigned bi_reverse(unsigned code, int len) {
  unsigned res = 0;
  do {
    res |= code & 1;
    code >>= 1;
    res <<= 1;
  } while (--len > 0);
  return res >> 1;
}

// Assigns canonical codes from the lengths alone. With lengths 2, 1, 3, 3 the counts are one, one
// and two for lengths 1, 2 and 3, so next_code starts at 0, 2 and 6 and the codes are 10, 0, 110,
// 111 before reversal. bl_count[0] must be 0, since it enters the first step.
constexpr void gen_codes(ct_data* tree, int max_code, const uint16_t* bl_count) {
  uint16_t next_code[MAX_BITS + 1] = {};
  unsigned code = 0;
  for (int bits = 1; bits <= MAX_BITS; bits++) {
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = static_cast<uint16_t>(code);
  }
  for (int n = 0; n <= max_code; n++) {
    int len = tree[n].dl.len;
    if (len == 0) continue;
    tree[n].fc.code = static_cast<uint16_t>(bi_reverse(next_code[len]++, len));
  }
}

// Builds the constant lookup tables at compile time. Lengths are indexed as length - 3 and
// distances as distance - 1, the same offsets that tr_tally and compress_block use.
constexpr static_tables make_static_tables() {
  static_tables t{};
  int length = 0;
  int code = 0;
  for (code = 0; code < LENGTH_CODES - 1; code++) {
    t.base_length[code] = length;
    for (int n = 0; n < (1 << extra_lbits[code]); n++) t.length_code[length++] = uint8_t(code);
  }
  // Length 258 gets its own code (28) in place of the last of code 27's.
  t.length_code[length - 1] = uint8_t(code);
  int dist = 0;
  for (code = 0; code < 16; code++) {
    t.base_dist[code] = dist;
    for (int n = 0; n < (1 << extra_dbits[code]); n++) t.dist_code[dist++] = uint8_t(code);
  }
  // The first 16 codes cover distances 0 to 255, and from here each code spans a multiple of 128.
  // So dist continues in units of 128, at 256 >> 7 = 2; entries 256 and 257 stay unused because
  // d_code can't reach them.
  dist >>= 7;
  for (; code < D_CODES; code++) {
    t.base_dist[code] = dist << 7;
    for (int n = 0; n < (1 << (extra_dbits[code] - 7)); n++) t.dist_code[256 + dist++] = uint8_t(code);
  }
  uint16_t bl_count[MAX_BITS + 1] = {};
  int n = 0;
  while (n <= 143) t.ltree[n++].dl.len = 8, bl_count[8]++;
  while (n <= 255) t.ltree[n++].dl.len = 9, bl_count[9]++;
  while (n <= 279) t.ltree[n++].dl.len = 7, bl_count[7]++;
  while (n <= 287) t.ltree[n++].dl.len = 8, bl_count[8]++;
  // All 288 codes take part, though the last two are not used for data: the canonical construction
  // needs the complete set of lengths to give the right codes.
  gen_codes(t.ltree, L_CODES + 1, bl_count);
  for (n = 0; n < D_CODES; n++) {
    t.dtree[n].dl.len = 5;
    t.dtree[n].fc.code = uint16_t(bi_reverse(unsigned(n), 5));
  }
  return t;
}

constexpr static_tables kTab = make_static_tables();

constexpr static_tree_desc static_l_desc = {kTab.ltree, extra_lbits, LITERALS + 1, L_CODES,
                                            MAX_BITS};
constexpr static_tree_desc static_d_desc = {kTab.dtree, extra_dbits, 0, D_CODES, MAX_BITS};
constexpr static_tree_desc static_bl_desc = {nullptr, extra_blbits, 0, BL_CODES, MAX_BL_BITS};

// Takes distance - 1. For 299 the index is 256 + (299 >> 7) = 258, which holds code 16, the code
// for 256 to 383.
inline unsigned d_code(unsigned dist) {
  return dist < 256 ? kTab.dist_code[dist] : kTab.dist_code[256 + (dist >> 7)];
}

struct deflate_state;
// What a compress function tells deflate. need_more: input or output space ran out. block_done: a
// flush was asked for and its block is written. finish_started: the last block is written, but the
// output filled up. finish_done: the last block is written and output space is left.
enum block_state { need_more, block_done, finish_started, finish_done };
using compress_func = block_state (*)(deflate_state*, int);

block_state deflate_stored(deflate_state* s, int flush);
block_state deflate_fast(deflate_state* s, int flush);
block_state deflate_slow(deflate_state* s, int flush);

// Tuning of one level. A previous match of good_length cuts the chain walk to a quarter, a match
// of nice_length ends it, and max_chain limits the candidates. max_lazy differs by function:
// deflate_slow doesn't look for a better match once the previous one is that long, while
// deflate_fast doesn't hash the inside of matches longer than it.
struct config {
  uint16_t good_length;
  uint16_t max_lazy;
  uint16_t nice_length;
  uint16_t max_chain;
  compress_func func;
};

constexpr config configuration_table[10] = {
    {0, 0, 0, 0, deflate_stored},        {4, 4, 8, 4, deflate_fast},
    {4, 5, 16, 8, deflate_fast},         {4, 6, 32, 32, deflate_fast},
    {4, 4, 16, 16, deflate_slow},        {8, 16, 32, 32, deflate_slow},
    {8, 16, 128, 128, deflate_slow},     {8, 32, 128, 256, deflate_slow},
    {32, 128, 258, 1024, deflate_slow},  {32, 258, 258, 4096, deflate_slow}};

// One compressor. Input is copied into window, matched through head and prev, recorded as symbols
// in d_buf and l_buf, and turned into bits in pending_buf, from where flush_pending copies it to
// the caller.
struct deflate_state {
  stream* strm;
  int status;
  uint8_t* pending_buf;
  uint32_t pending_buf_size;
  // Next byte to hand to the caller, within pending_buf; pending counts the bytes left from here.
  uint8_t* pending_out;
  uint32_t pending;
  // 0 for raw data, 1 for zlib, 2 for gzip. The sign turns negative when the trailer has been
  // written, which stops a second one and also stops read_buf from updating the checksum.
  int wrap;
  // Belongs to the caller and is read during deflate, not copied.
  gz_header* gzhead;
  // Position in the gzip header field now being written, so that a later call can resume it.
  uint32_t gzindex;
  uint8_t method;
  // Flush value of the previous call, or -1 when that call ran out of output space, so that a
  // repeated call with the same flush isn't taken for one without progress.
  int last_flush;

  unsigned w_size;
  unsigned w_bits;
  unsigned w_mask;
  uint8_t* window;
  // Twice w_size: the upper half takes new input while the lower half serves as match history.
  uint32_t window_size;
  // Links each position to the previous one with the same hash, indexed by position & w_mask. An
  // entry is overwritten w_size positions later, so chains may hold stale links, which
  // longest_match cuts off by its distance limit.
  uint16_t* prev;
  // Most recent position for each hash value, or NIL.
  uint16_t* head;
  unsigned ins_h;
  unsigned hash_size;
  unsigned hash_bits;
  unsigned hash_mask;
  unsigned hash_shift;
  // Window position where the current block starts. Signed because fill_window can slide the start
  // out of the window, which makes it negative.
  long block_start;
  unsigned match_length;
  unsigned prev_match;
  // Set when deflate_slow has held back the byte before strstart and still has to emit it as a
  // literal or as the start of a match.
  int match_available;
  unsigned strstart;
  unsigned match_start;
  unsigned lookahead;
  // Length of the match at the previous position in deflate_slow. It is also the length that
  // longest_match has to beat.
  unsigned prev_length;
  unsigned max_chain_length;
  unsigned max_lazy_match;
  int level;
  int strategy;
  unsigned good_match;
  int nice_match;

  ct_data dyn_ltree[HEAP_SIZE];
  ct_data dyn_dtree[2 * D_CODES + 1];
  ct_data bl_tree[2 * BL_CODES + 1];
  tree_desc l_desc;
  tree_desc d_desc;
  tree_desc bl_desc;
  uint16_t bl_count[MAX_BITS + 1];
  // Does two jobs in build_tree: the priority queue grows from index 1, while the finished nodes
  // are stacked down from the top, starting at heap_max.
  int heap[2 * L_CODES + 1];
  int heap_len;
  int heap_max;
  // Height of each subtree, used to break ties between equal frequencies.
  uint8_t depth[2 * L_CODES + 1];

  // Literal byte, or match length - 3, of each recorded symbol. The entry of d_buf with the same
  // index tells which: 0 means a literal, anything else is the match distance.
  uint8_t* l_buf;
  unsigned lit_bufsize;
  unsigned last_lit;
  uint16_t* d_buf;
  // Bit length of the current block with its own trees; static_len is the same for the static
  // trees. Both are summed up by gen_bitlen and compared in tr_flush_block.
  uint32_t opt_len;
  uint32_t static_len;
  unsigned matches;
  int last_eob_len;
  // Bits not yet written, filled from the low end. bi_valid says how many are in use and may reach
  // 16.
  uint16_t bi_buf;
  int bi_valid;
};

// Farthest distance a match may have. It is shorter than the window by MIN_LOOKAHEAD so that
// fill_window can slide while the match history is still in place.
inline unsigned max_dist(const deflate_state* s) { return s->w_size - MIN_LOOKAHEAD; }

inline void put_byte(deflate_state* s, unsigned c) { s->pending_buf[s->pending++] = uint8_t(c); }
inline void put_short(deflate_state* s, unsigned w) {
  put_byte(s, w & 0xff);
  put_byte(s, (w >> 8) & 0xff);
}
inline void put_short_msb(deflate_state* s, unsigned b) {
  put_byte(s, (b >> 8) & 0xff);
  put_byte(s, b & 0xff);
}

// Needs length from 1 to 16 and no bits in value above length. With bi_valid 14, value 5 and
// length 3, the lower two bits fill the buffer, which is written out; the rest, 5 >> 2 = 1, starts
// the next buffer, and bi_valid becomes 14 + 3 - 16 = 1.
inline void send_bits(deflate_state* s, unsigned value, int length) {
  if (s->bi_valid > BUF_SIZE - length) {
    s->bi_buf = uint16_t(s->bi_buf | (value << s->bi_valid));
    put_short(s, s->bi_buf);
    // bi_valid is at least 1 here, since length is at most 16, so the shift stays below 16.
    s->bi_buf = uint16_t(uint16_t(value) >> (BUF_SIZE - s->bi_valid));
    s->bi_valid += length - BUF_SIZE;
  } else {
    s->bi_buf = uint16_t(s->bi_buf | (value << s->bi_valid));
    s->bi_valid += length;
  }
}
inline void send_code(deflate_state* s, int c, const ct_data* tree) {
  send_bits(s, tree[c].fc.code, tree[c].dl.len);
}

// Writes the whole bytes and keeps fewer than 8 bits, without padding. bi_windup instead pads to a
// byte boundary, which is right only at the end of the data or before stored bytes.
void bi_flush(deflate_state* s) {
  if (s->bi_valid == 16) {
    put_short(s, s->bi_buf);
    s->bi_buf = 0;
    s->bi_valid = 0;
  } else if (s->bi_valid >= 8) {
    put_byte(s, s->bi_buf & 0xff);
    s->bi_buf >>= 8;
    s->bi_valid -= 8;
  }
}

void bi_windup(deflate_state* s) {
  if (s->bi_valid > 8) {
    put_short(s, s->bi_buf);
  } else if (s->bi_valid > 0) {
    put_byte(s, s->bi_buf & 0xff);
  }
  s->bi_buf = 0;
  s->bi_valid = 0;
}

// --- Huffman trees ---------------------------------------------------------

void init_block(deflate_state* s) {
  for (int n = 0; n < L_CODES; n++) s->dyn_ltree[n].fc.freq = 0;
  for (int n = 0; n < D_CODES; n++) s->dyn_dtree[n].fc.freq = 0;
  for (int n = 0; n < BL_CODES; n++) s->bl_tree[n].fc.freq = 0;
  // Each block sends one end-of-block code, so it has to get a Huffman code too.
  s->dyn_ltree[END_BLOCK].fc.freq = 1;
  s->opt_len = s->static_len = 0;
  s->last_lit = s->matches = 0;
}

void tr_init(deflate_state* s) {
  s->l_desc.dyn_tree = s->dyn_ltree;
  s->l_desc.stat_desc = &static_l_desc;
  s->d_desc.dyn_tree = s->dyn_dtree;
  s->d_desc.stat_desc = &static_d_desc;
  s->bl_desc.dyn_tree = s->bl_tree;
  s->bl_desc.stat_desc = &static_bl_desc;
  s->bi_buf = 0;
  s->bi_valid = 0;
  // Nothing has been sent yet; 8 is a value at which tr_align sends no second block.
  s->last_eob_len = 8;
  init_block(s);
}

// On equal frequencies the shallower subtree comes first, which keeps the longest code short. The
// tie rule affects the code lengths and so the output bytes.
inline bool smaller(const ct_data* tree, int n, int m, const uint8_t* depth) {
  return tree[n].fc.freq < tree[m].fc.freq ||
         (tree[n].fc.freq == tree[m].fc.freq && depth[n] <= depth[m]);
}

// Restores the heap order below k, with children at 2k and 2k + 1. v is held aside and written
// once at the end, while smaller children move up.
void pqdownheap(deflate_state* s, const ct_data* tree, int k) {
  int v = s->heap[k];
  int j = k << 1;
  while (j <= s->heap_len) {
    if (j < s->heap_len && smaller(tree, s->heap[j + 1], s->heap[j], s->depth)) j++;
    if (smaller(tree, v, s->heap[j], s->depth)) break;
    s->heap[k] = s->heap[j];
    k = j;
    j <<= 1;
  }
  s->heap[k] = v;
}

// Turns the parent links left by build_tree into code lengths and adds the cost of the block to
// opt_len and static_len. Lengths above the alphabet's limit are cut and then repaired, so that
// the set still forms a complete code.
void gen_bitlen(deflate_state* s, tree_desc* desc) {
  ct_data* tree = desc->dyn_tree;
  int max_code = desc->max_code;
  const ct_data* stree = desc->stat_desc->static_tree;
  const int* extra = desc->stat_desc->extra_bits;
  int base = desc->stat_desc->extra_base;
  int max_length = desc->stat_desc->max_length;
  int h;
  int overflow = 0;

  for (int bits = 0; bits <= MAX_BITS; bits++) s->bl_count[bits] = 0;
  // The node at heap_max is the root. The ones after it come in an order where a parent precedes
  // its children, so the parent's dl already holds a length when a child reads it.
  tree[s->heap[s->heap_max]].dl.len = 0;

  for (h = s->heap_max + 1; h < HEAP_SIZE; h++) {
    int n = s->heap[h];
    // Reads dl as the parent link, and two lines on the same storage is overwritten with the
    // length.
    int bits = tree[tree[n].dl.dad].dl.len + 1;
    if (bits > max_length) bits = max_length, overflow++;
    tree[n].dl.len = uint16_t(bits);
    if (n > max_code) continue;  // not a leaf
    s->bl_count[bits]++;
    int xbits = 0;
    if (n >= base) xbits = extra[n - base];
    uint32_t f = tree[n].fc.freq;
    s->opt_len += f * uint32_t(bits + xbits);
    if (stree) s->static_len += f * uint32_t(stree[n].dl.len + xbits);
  }
  if (overflow == 0) return;

  // Each pass turns a leaf at the deepest usable level into an inner node: that leaf and one cut
  // leaf become siblings one level down. The leaf count stays the same (-1 + 2 - 1), and overflow
  // falls by two because the cut leaf's sibling moves up a level.
  do {
    int bits = max_length - 1;
    while (s->bl_count[bits] == 0) bits--;
    s->bl_count[bits]--;
    s->bl_count[bits + 1] = uint16_t(s->bl_count[bits + 1] + 2);
    s->bl_count[max_length]--;
    overflow -= 2;
  } while (overflow > 0);

  // Hands the corrected lengths out again. h still stands at HEAP_SIZE, so the walk goes from the
  // least frequent symbols, which get the longest codes, to the most frequent. Inner nodes are
  // skipped without using up a count.
  for (int bits = max_length; bits != 0; bits--) {
    int n = s->bl_count[bits];
    while (n != 0) {
      int m = s->heap[--h];
      if (m > max_code) continue;
      if (unsigned(tree[m].dl.len) != unsigned(bits)) {
        // Only the difference is added, because the first pass has already counted this symbol
        // with its old length.
        s->opt_len += uint32_t((long(bits) - long(tree[m].dl.len)) * long(tree[m].fc.freq));
        tree[m].dl.len = uint16_t(bits);
      }
      n--;
    }
  }
}

// Builds the Huffman code for one alphabet from its frequencies: sets the lengths and codes in the
// tree, max_code in the descriptor, and adds to the block's cost. Afterwards the frequencies are
// gone, since the codes share their storage, so init_block must run before the next block is
// counted.
void build_tree(deflate_state* s, tree_desc* desc) {
  ct_data* tree = desc->dyn_tree;
  const ct_data* stree = desc->stat_desc->static_tree;
  int elems = desc->stat_desc->elems;
  int max_code = -1;
  int node;

  s->heap_len = 0;
  s->heap_max = HEAP_SIZE;
  for (int n = 0; n < elems; n++) {
    if (tree[n].fc.freq != 0) {
      s->heap[++(s->heap_len)] = max_code = n;
      s->depth[n] = 0;
    } else {
      tree[n].dl.len = 0;
    }
  }
  // At least two codes of non-zero frequency, so that a code is never empty.
  while (s->heap_len < 2) {
    // With no symbol in use this forces 0 and 1; with distance code 5 alone it forces 0 and leaves
    // max_code at 5.
    node = s->heap[++(s->heap_len)] = (max_code < 2 ? ++max_code : 0);
    tree[node].fc.freq = 1;
    s->depth[node] = 0;
    // gen_bitlen will charge one bit for the forced symbol, which isn't in the data, so that bit
    // is taken off in advance. The unsigned total may wrap below zero here and comes right again
    // when the bit is added.
    s->opt_len--;
    if (stree) s->static_len -= stree[node].dl.len;
  }
  desc->max_code = max_code;

  // Slots above heap_len / 2 have no children and are heaps already.
  for (int n = s->heap_len / 2; n >= 1; n--) pqdownheap(s, tree, n);

  // Inner nodes are numbered from elems on, so a number above max_code tells gen_bitlen that a
  // node isn't a leaf in use.
  node = elems;
  do {
    int n = s->heap[SMALLEST];
    s->heap[SMALLEST] = s->heap[s->heap_len--];
    pqdownheap(s, tree, SMALLEST);
    int m = s->heap[SMALLEST];
    // Taking the two rarest nodes and stacking them downwards leaves the region from heap_max on
    // sorted by falling frequency, the order gen_bitlen relies on.
    s->heap[--(s->heap_max)] = n;
    s->heap[--(s->heap_max)] = m;
    tree[node].fc.freq = uint16_t(tree[n].fc.freq + tree[m].fc.freq);
    s->depth[node] = uint8_t((s->depth[n] >= s->depth[m] ? s->depth[n] : s->depth[m]) + 1);
    tree[n].dl.dad = tree[m].dl.dad = uint16_t(node);
    s->heap[SMALLEST] = node++;
    pqdownheap(s, tree, SMALLEST);
  } while (s->heap_len >= 2);
  s->heap[--(s->heap_max)] = s->heap[SMALLEST];

  gen_bitlen(s, desc);
  gen_codes(tree, max_code, s->bl_count);
}

// Counts the symbols that send_tree will later emit for the same lengths. Both must split runs in
// the same way: a symbol sent but not counted here might have no code.
void scan_tree(deflate_state* s, ct_data* tree, int max_code) {
  int prevlen = -1;
  int nextlen = tree[0].dl.len;
  int count = 0;
  // A new non-zero length goes out once by itself and then as a repeat of 3 to 6, hence runs of 4
  // to 7. Eight lengths of 5 become 5, a repeat of six, and 5 again.
  int max_count = 7;
  int min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  // Differs from any real length, so the last run ends at max_code. send_tree relies on this guard
  // still being there.
  tree[max_code + 1].dl.len = 0xffff;  // guard
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].dl.len;
    if (++count < max_count && curlen == nextlen) {
      continue;
    } else if (count < min_count) {
      s->bl_tree[curlen].fc.freq = uint16_t(s->bl_tree[curlen].fc.freq + count);
    } else if (curlen != 0) {
      if (curlen != prevlen) s->bl_tree[curlen].fc.freq++;
      s->bl_tree[REP_3_6].fc.freq++;
    } else if (count <= 10) {
      s->bl_tree[REPZ_3_10].fc.freq++;
    } else {
      s->bl_tree[REPZ_11_138].fc.freq++;
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) {
      max_count = 138, min_count = 3;
    } else if (curlen == nextlen) {
      max_count = 6, min_count = 3;
    } else {
      max_count = 7, min_count = 4;
    }
  }
}

// Sends the code lengths run-length coded, with the bit length tree. Needs scan_tree to have run
// over the same tree and build_tree over bl_tree.
void send_tree(deflate_state* s, const ct_data* tree, int max_code) {
  int prevlen = -1;
  int nextlen = tree[0].dl.len;
  int count = 0;
  int max_count = 7;
  int min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].dl.len;
    if (++count < max_count && curlen == nextlen) {
      continue;
    } else if (count < min_count) {
      do {
        send_code(s, curlen, s->bl_tree);
      } while (--count != 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        send_code(s, curlen, s->bl_tree);
        count--;
      }
      send_code(s, REP_3_6, s->bl_tree);
      send_bits(s, unsigned(count - 3), 2);
    } else if (count <= 10) {
      send_code(s, REPZ_3_10, s->bl_tree);
      send_bits(s, unsigned(count - 3), 3);
    } else {
      send_code(s, REPZ_11_138, s->bl_tree);
      send_bits(s, unsigned(count - 11), 7);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) {
      max_count = 138, min_count = 3;
    } else if (curlen == nextlen) {
      max_count = 6, min_count = 3;
    } else {
      max_count = 7, min_count = 4;
    }
  }
}

// Needs the literal and distance trees to be built, because it codes their lengths. Returns the
// index in bl_order of the last bit length code to send.
int build_bl_tree(deflate_state* s) {
  scan_tree(s, s->dyn_ltree, s->l_desc.max_code);
  scan_tree(s, s->dyn_dtree, s->d_desc.max_code);
  // This also adds the cost of the coded lengths, with the repeat codes' extra bits, to opt_len.
  build_tree(s, &s->bl_desc);
  int max_blindex;
  for (max_blindex = BL_CODES - 1; max_blindex >= 3; max_blindex--) {
    if (s->bl_tree[bl_order[max_blindex]].dl.len != 0) break;
  }
  // Three bits for each length sent, plus the three count fields of 5, 5 and 4 bits that
  // send_all_trees writes.
  s->opt_len += 3 * (uint32_t(max_blindex) + 1) + 5 + 5 + 4;
  return max_blindex;
}

// The counts are sent less their minimum of 257, 1 and 4. The literal count reaches 257 because
// the end-of-block symbol is in use in each block.
void send_all_trees(deflate_state* s, int lcodes, int dcodes, int blcodes) {
  send_bits(s, unsigned(lcodes - 257), 5);
  send_bits(s, unsigned(dcodes - 1), 5);
  send_bits(s, unsigned(blcodes - 4), 4);
  for (int rank = 0; rank < blcodes; rank++) send_bits(s, s->bl_tree[bl_order[rank]].dl.len, 3);
  send_tree(s, s->dyn_ltree, lcodes - 1);
  send_tree(s, s->dyn_dtree, dcodes - 1);
}

void copy_block(deflate_state* s, const uint8_t* buf, unsigned len, bool header) {
  // Stored bytes start on a byte boundary, and memcpy below can't append to a half-filled bit
  // buffer.
  bi_windup(s);
  s->last_eob_len = 8;
  if (header) {
    // The length and its complement follow the padding, so len must fit in 16 bits.
    put_short(s, uint16_t(len));
    put_short(s, uint16_t(~len));
  }
  std::memcpy(s->pending_buf + s->pending, buf, len);
  s->pending += len;
}

void tr_stored_block(deflate_state* s, const uint8_t* buf, uint32_t stored_len, int eof) {
  send_bits(s, unsigned((STORED_BLOCK << 1) + eof), 3);
  copy_block(s, buf, stored_len, true);
}

// Empty static block so that the receiver sees everything sent so far.
void tr_align(deflate_state* s) {
  send_bits(s, STATIC_TREES << 1, 3);
  send_code(s, END_BLOCK, kTab.ltree);
  bi_flush(s);
  // Another one when the previous end of block plus this one leave the
  // receiver fewer than nine bits of lookahead.
  if (1 + s->last_eob_len + 10 - s->bi_valid < 9) {
    send_bits(s, STATIC_TREES << 1, 3);
    send_code(s, END_BLOCK, kTab.ltree);
    bi_flush(s);
  }
  s->last_eob_len = 7;
}

// Replays the recorded symbols with the given trees. For a match of length 11 at distance 300, lc
// is 8: code 8, sent as symbol 265 with extra bit 0. The distance becomes 299: code 16, with 299 -
// 256 = 43 in 7 extra bits.
void compress_block(deflate_state* s, const ct_data* ltree, const ct_data* dtree) {
  unsigned lx = 0;
  if (s->last_lit != 0) {
    do {
      unsigned dist = s->d_buf[lx];
      int lc = s->l_buf[lx++];
      if (dist == 0) {
        send_code(s, lc, ltree);
      } else {
        unsigned code = kTab.length_code[lc];
        send_code(s, int(code) + LITERALS + 1, ltree);
        int extra = extra_lbits[code];
        if (extra != 0) {
          lc -= kTab.base_length[code];
          send_bits(s, unsigned(lc), extra);
        }
        dist--;
        code = d_code(dist);
        send_code(s, int(code), dtree);
        extra = extra_dbits[code];
        if (extra != 0) {
          dist -= unsigned(kTab.base_dist[code]);
          send_bits(s, dist, extra);
        }
      }
    } while (lx < s->last_lit);
  }
  send_code(s, END_BLOCK, ltree);
  s->last_eob_len = ltree[END_BLOCK].dl.len;
}

// Guesses text or binary from the literal counts: a control byte from 0 to 8 or from 14 to 31
// means binary. It must run before build_tree replaces the frequencies with codes.
void set_data_type(deflate_state* s) {
  int n;
  for (n = 0; n < 9; n++) {
    if (s->dyn_ltree[n].fc.freq != 0) break;
  }
  if (n == 9) {
    for (n = 14; n < 32; n++) {
      if (s->dyn_ltree[n].fc.freq != 0) break;
    }
  }
  s->strm->data_type = (n == 32) ? EZ_TEXT : EZ_BINARY;
}

// Ends the current block, choosing the cheapest of the three encodings, and starts the counts for
// the next one. The order matters: both main trees come before the bit length tree, which codes
// them, and all three before the sizes can be compared.
void tr_flush_block(deflate_state* s, const uint8_t* buf, uint32_t stored_len, int eof) {
  uint32_t opt_lenb;
  uint32_t static_lenb;
  int max_blindex = 0;
  if (s->level > 0) {
    if (stored_len > 0 && s->strm->data_type == EZ_UNKNOWN) set_data_type(s);
    build_tree(s, &s->l_desc);
    build_tree(s, &s->d_desc);
    max_blindex = build_bl_tree(s);
    // 3 bits for the block header, and 7 to round up to whole bytes.
    opt_lenb = (s->opt_len + 3 + 7) >> 3;
    static_lenb = (s->static_len + 3 + 7) >> 3;
    // Ties go to the static trees; the equality test below relies on this assignment.
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;
  } else {
    opt_lenb = static_lenb = stored_len + 5;  // always stored
  }
  // The 4 bytes are the length fields of a stored block. buf is null when the start of the block
  // has already left the window, and then the data can't be stored.
  if (stored_len + 4 <= opt_lenb && buf != nullptr) {
    tr_stored_block(s, buf, stored_len, eof);
  } else if (static_lenb == opt_lenb) {
    send_bits(s, unsigned((STATIC_TREES << 1) + eof), 3);
    compress_block(s, kTab.ltree, kTab.dtree);
  } else {
    send_bits(s, unsigned((DYN_TREES << 1) + eof), 3);
    send_all_trees(s, s->l_desc.max_code + 1, s->d_desc.max_code + 1, max_blindex + 1);
    compress_block(s, s->dyn_ltree, s->dyn_dtree);
  }
  init_block(s);
  // The last block is padded to a byte so that a trailer can follow it.
  if (eof) bi_windup(s);
}

// Records a literal (dist 0) or a match; true when the block should end.
bool tr_tally(deflate_state* s, unsigned dist, unsigned lc) {
  s->d_buf[s->last_lit] = uint16_t(dist);
  s->l_buf[s->last_lit++] = uint8_t(lc);
  if (dist == 0) {
    s->dyn_ltree[lc].fc.freq++;
  } else {
    s->matches++;
    dist--;
    s->dyn_ltree[kTab.length_code[lc] + LITERALS + 1].fc.freq++;
    s->dyn_dtree[d_code(dist)].fc.freq++;
  }
  // Looked at once in 4096 symbols. The output is estimated at 8 bits per symbol plus the distance
  // bits at 5 per code and its extra bits. The block ends if fewer than half the symbols are
  // matches and the estimate is below half the input.
  if ((deflate_switches & EZ_SW_TRUNCATE_BLOCK) && (s->last_lit & 0xfff) == 0 && s->level > 2) {
    // End the block early when matches do not pay for it.
    uint32_t out_length = uint32_t(s->last_lit) * 8;
    uint32_t in_length = uint32_t(long(s->strstart) - s->block_start);
    for (int dcode = 0; dcode < D_CODES; dcode++) {
      out_length += uint32_t(s->dyn_dtree[dcode].fc.freq) * uint32_t(5 + extra_dbits[dcode]);
    }
    out_length >>= 3;
    if (s->matches < s->last_lit / 2 && out_length < in_length / 2) return true;
  }
  return s->last_lit == s->lit_bufsize - 1;
}

// --- Matching --------------------------------------------------------------

inline void update_hash(deflate_state* s, unsigned& h, unsigned c) {
  // Rolls one byte in. The shift is chosen in deflateInit2_ so that after three steps the oldest
  // byte has left the mask and the value depends on the last three bytes alone.
  h = ((h << s->hash_shift) ^ c) & s->hash_mask;
}

// Links position str into its hash chain and returns the previous head, the nearest candidate for
// a match. ins_h must already cover the bytes at str and str + 1, so positions have to be inserted
// one after the other, or the hash rebuilt after a gap.
inline unsigned insert_string(deflate_state* s, unsigned str) {
  update_hash(s, s->ins_h, s->window[str + (MIN_MATCH - 1)]);
  unsigned match_head = s->prev[str & s->w_mask] = s->head[s->ins_h];
  s->head[s->ins_h] = uint16_t(str);
  return match_head;
}

// Clearing the heads is enough to forget all strings, because prev is reached through them.
void clear_hash(deflate_state* s) {
  s->head[s->hash_size - 1] = NIL;
  std::memset(s->head, 0, (s->hash_size - 1) * sizeof(*s->head));
}

void lm_init(deflate_state* s) {
  s->window_size = 2u * s->w_size;
  clear_hash(s);
  // Loads the tuning of the level, which replaces whatever deflateTune set before a reset.
  s->max_lazy_match = configuration_table[s->level].max_lazy;
  s->good_match = configuration_table[s->level].good_length;
  s->nice_match = configuration_table[s->level].nice_length;
  s->max_chain_length = configuration_table[s->level].max_chain;
  s->strstart = 0;
  s->block_start = 0;
  s->lookahead = 0;
  // One below the shortest match, which stands for no match.
  s->match_length = s->prev_length = MIN_MATCH - 1;
  s->match_available = 0;
  s->ins_h = 0;
}

// Walks the hash chain from cur_match and returns the longest match, setting match_start when it
// finds one longer than prev_length. Otherwise match_start keeps its value and the result is no
// greater than prev_length. cur_match must not be NIL and must lie within max_dist.
unsigned longest_match(deflate_state* s, unsigned cur_match) {
  unsigned chain_length = s->max_chain_length;
  uint8_t* scan = s->window + s->strstart;
  int best_len = int(s->prev_length);
  int nice_match = s->nice_match;
  // Candidates at or below this position are too far back or are stale links. With NIL as the
  // limit, the end of the chain stops the walk as well.
  unsigned limit = s->strstart > max_dist(s) ? s->strstart - max_dist(s) : NIL;
  const uint16_t* prev = s->prev;
  unsigned wmask = s->w_mask;
  uint8_t* strend = s->window + s->strstart + MAX_MATCH;
  uint8_t scan_end1 = scan[best_len - 1];
  uint8_t scan_end = scan[best_len];

  // The previous match is already good, so less effort goes into beating it.
  if (s->prev_length >= s->good_match) chain_length >>= 2;
  // Near the end of the input a match can't be longer than lookahead, so one of that length ends
  // the search. With the switch set the walk goes on, and may settle on a different match.
  if (!(deflate_switches & EZ_SW_FULL_NICE) && unsigned(nice_match) > s->lookahead) {
    nice_match = int(s->lookahead);
  }

  do {
    uint8_t* match = s->window + cur_match;
    if (match[best_len] != scan_end || match[best_len - 1] != scan_end1 || *match != *scan ||
        *++match != scan[1]) {
      // In a do loop this jumps to the condition, which steps to the next candidate and uses up
      // one of chain_length.
      continue;
    }
    // The third byte is skipped: the first two are equal and so are the hashes, which implies it.
    // Both pointers now stand on it, and the loop moves on before comparing.
    scan += 2, match++;
    // Compare eight bytes a step; scan stops at strend exactly.
    do {
    } while (*++scan == *++match && *++scan == *++match && *++scan == *++match &&
             *++scan == *++match && *++scan == *++match && *++scan == *++match &&
             *++scan == *++match && *++scan == *++match && scan < strend);
    int len = MAX_MATCH - int(strend - scan);
    scan = strend - MAX_MATCH;
    if (len > best_len) {
      s->match_start = cur_match;
      best_len = len;
      // Good enough: the rest of the chain is given up for speed.
      if (len >= nice_match) break;
      scan_end1 = scan[best_len - 1];
      scan_end = scan[best_len];
    }
  } while ((cur_match = prev[cur_match & wmask]) > limit && --chain_length != 0);

  // The comparison may have run past the valid input into old window bytes, so the length is cut
  // to what is really there.
  if (unsigned(best_len) <= s->lookahead) return unsigned(best_len);
  return s->lookahead;
}

// Run-length search: only the match at distance one, without a chain. The
// third byte is not compared (equal hash keys imply it for real strings).
unsigned longest_match_fast(deflate_state* s, unsigned cur_match) {
  uint8_t* scan = s->window + s->strstart;
  uint8_t* strend = s->window + s->strstart + MAX_MATCH;
  uint8_t* match = s->window + cur_match;
  if (match[0] != scan[0] || match[1] != scan[1]) return MIN_MATCH - 1;
  scan += 2, match += 2;
  do {
  } while (*++scan == *++match && *++scan == *++match && *++scan == *++match &&
           *++scan == *++match && *++scan == *++match && *++scan == *++match &&
           *++scan == *++match && *++scan == *++match && scan < strend);
  unsigned len = unsigned(MAX_MATCH - int(strend - scan));
  // match_start is left alone unless there is a usable match.
  if (len < MIN_MATCH) return MIN_MATCH - 1;
  s->match_start = cur_match;
  return len <= s->lookahead ? len : s->lookahead;
}

// Moves input into the window and updates the checksum on the way, so strm->adler covers the
// uncompressed bytes read so far, even those not yet compressed.
unsigned read_buf(stream* strm, uint8_t* buf, unsigned size) {
  unsigned len = strm->avail_in;
  if (len > size) len = size;
  if (len == 0) return 0;
  strm->avail_in -= len;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  if (s->wrap == 1) {
    strm->adler = adler32(strm->adler, strm->next_in, len);
  } else if (s->wrap == 2) {
    strm->adler = crc32(strm->adler, strm->next_in, len);
  }
  std::memcpy(buf, strm->next_in, len);
  strm->next_in += len;
  strm->total_in += len;
  return len;
}

// Reads input until MIN_LOOKAHEAD bytes are ahead or the input is used up, sliding the window when
// strstart gets near its end.
void fill_window(deflate_state* s) {
  unsigned wsize = s->w_size;
  do {
    unsigned more = unsigned(s->window_size - s->lookahead - s->strstart);
    // For a window of 32768 this is position 65274. The upper half moves down, strstart becomes
    // 32506, and a full max_dist of history remains before it.
    if (s->strstart >= wsize + max_dist(s)) {
      std::memcpy(s->window, s->window + wsize, wsize);
      s->match_start -= wsize;
      s->strstart -= wsize;
      s->block_start -= long(wsize);
      unsigned n = s->hash_size;
      uint16_t* p = &s->head[n];
      // Positions in head and prev move down with the data: 40000 becomes 7232, while 20000 has
      // left the window and becomes NIL. The index into prev stays valid, since position & w_mask
      // doesn't change by a slide of w_size.
      do {
        unsigned m = *--p;
        *p = uint16_t(m >= wsize ? m - wsize : NIL);
      } while (--n);
      n = wsize;
      p = &s->prev[n];
      do {
        unsigned m = *--p;
        *p = uint16_t(m >= wsize ? m - wsize : NIL);
      } while (--n);
      more += wsize;
    }
    if (s->strm->avail_in == 0) return;
    unsigned n = read_buf(s->strm, s->window + s->strstart + s->lookahead, more);
    s->lookahead += n;
    if (s->lookahead >= MIN_MATCH) {
      // The first insert_string adds only the third byte, so the hash is prepared with the first
      // two. This matters at the start, when no string has been hashed yet.
      s->ins_h = s->window[s->strstart];
      update_hash(s, s->ins_h, s->window[s->strstart + 1]);
    }
  } while (s->lookahead < MIN_LOOKAHEAD && s->strm->avail_in != 0);
}

// Copies as much pending output as fits. pending_out goes back to the start of the buffer when all
// of it has been taken.
void flush_pending(stream* strm) {
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  unsigned len = s->pending;
  if (len > strm->avail_out) len = strm->avail_out;
  if (len == 0) return;
  std::memcpy(strm->next_out, s->pending_out, len);
  strm->next_out += len;
  s->pending_out += len;
  strm->total_out += len;
  strm->avail_out -= len;
  s->pending -= len;
  if (s->pending == 0) s->pending_out = s->pending_buf;
}

void flush_block_only(deflate_state* s, int eof) {
  // A block whose start has slid out of the window is passed as null, which rules out storing it.
  tr_flush_block(s, s->block_start >= 0L ? &s->window[unsigned(s->block_start)] : nullptr,
                 uint32_t(long(s->strstart) - s->block_start), eof);
  s->block_start = long(s->strstart);
  flush_pending(s->strm);
}

// Returns from the calling function when the output is full, so all state must be consistent
// before it is used. The code after it runs only if there is still output space.
#define FLUSH_BLOCK(s, eof)                                       \
  do {                                                            \
    flush_block_only(s, eof);                                     \
    if ((s)->strm->avail_out == 0) return (eof) ? finish_started : need_more; \
  } while (0)

// Level 0: copies input into stored blocks without searching for matches. Blocks end at the size
// limit, when the window needs to slide, or at a flush.
block_state deflate_stored(deflate_state* s, int flush) {
  uint32_t max_block_size = 0xffff;
  // Leaves 5 bytes for the block header: with a buffer of 65536 bytes, a block holds at most
  // 65531.
  if (max_block_size > s->pending_buf_size - 5) max_block_size = s->pending_buf_size - 5;
  for (;;) {
    if (s->lookahead <= 1) {
      fill_window(s);
      if (s->lookahead == 0 && flush == EZ_NO_FLUSH) return need_more;
      if (s->lookahead == 0) break;
    }
    s->strstart += s->lookahead;
    s->lookahead = 0;
    uint32_t max_start = uint32_t(s->block_start) + max_block_size;
    if (s->strstart == 0 || s->strstart >= max_start) {
      // What exceeds the block limit goes back to lookahead and opens the next block.
      s->lookahead = s->strstart - max_start;
      s->strstart = max_start;
      FLUSH_BLOCK(s, 0);
    }
    // Flushes before fill_window would slide the block's start out of the window, since without
    // its bytes the block couldn't be stored.
    if (s->strstart - unsigned(s->block_start) >= max_dist(s)) FLUSH_BLOCK(s, 0);
  }
  FLUSH_BLOCK(s, flush == EZ_FINISH);
  return flush == EZ_FINISH ? finish_done : block_done;
}

enum class lookahead { ready, need_more, end };

// Keeps a full match's worth of input ahead of the string start while input
// lasts; then inserts the string at the start into the hash chains and
// gives the chain's head.
lookahead fill_and_insert(deflate_state* s, int flush, unsigned* hash_head) {
  if (s->lookahead < MIN_LOOKAHEAD) {
    fill_window(s);
    // Without a flush it waits for more input, so that matches don't depend on how the caller
    // splits the data. With a flush the search goes on with what there is.
    if (s->lookahead < MIN_LOOKAHEAD && flush == EZ_NO_FLUSH) return lookahead::need_more;
    if (s->lookahead == 0) return lookahead::end;
  }
  *hash_head = s->lookahead >= MIN_MATCH ? insert_string(s, s->strstart) : NIL;
  return lookahead::ready;
}

// The strategy's match search at the chain's head (none for Huffman only).
void search_match(deflate_state* s, unsigned hash_head) {
  if (s->strategy != EZ_HUFFMAN_ONLY && s->strategy != EZ_RLE) {
    s->match_length = longest_match(s, hash_head);
  } else if (s->strategy == EZ_RLE && s->strstart - hash_head == 1) {
    s->match_length = longest_match_fast(s, hash_head);
  }
}

// Greedy matching: a match is taken as soon as it is found. After each symbol strstart is at the
// next byte to code, and match_length is below MIN_MATCH unless a search has just raised it.
block_state deflate_fast(deflate_state* s, int flush) {
  for (;;) {
    unsigned hash_head = NIL;
    lookahead la = fill_and_insert(s, flush, &hash_head);
    if (la == lookahead::need_more) return need_more;
    if (la == lookahead::end) break;
    if (hash_head != NIL && s->strstart - hash_head <= max_dist(s)) search_match(s, hash_head);
    bool bflush;
    if (s->match_length >= MIN_MATCH) {
      bflush = tr_tally(s, s->strstart - s->match_start, s->match_length - MIN_MATCH);
      s->lookahead -= s->match_length;
      // Short matches have all their positions hashed; for longer ones this is skipped to save
      // time. The lookahead test ensures that the strings inserted lie within the valid input.
      if (s->match_length <= s->max_lazy_match && s->lookahead >= MIN_MATCH) {
        // The position at strstart was inserted by fill_and_insert already.
        s->match_length--;
        do {
          s->strstart++;
          insert_string(s, s->strstart);
        } while (--s->match_length != 0);
        s->strstart++;
      } else {
        s->strstart += s->match_length;
        s->match_length = 0;
        // The bytes jumped over weren't rolled into the hash, so it is restarted from the next
        // two.
        s->ins_h = s->window[s->strstart];
        update_hash(s, s->ins_h, s->window[s->strstart + 1]);
      }
    } else {
      bflush = tr_tally(s, 0, s->window[s->strstart]);
      s->lookahead--;
      s->strstart++;
    }
    if (bflush) FLUSH_BLOCK(s, 0);
  }
  FLUSH_BLOCK(s, flush == EZ_FINISH);
  return flush == EZ_FINISH ? finish_done : block_done;
}

// Lazy matching: a match is held back for one byte, and taken only if the next position has no
// longer one. Otherwise the held byte goes out as a literal and the newer match is held instead.
block_state deflate_slow(deflate_state* s, int flush) {
  for (;;) {
    unsigned hash_head = NIL;
    lookahead la = fill_and_insert(s, flush, &hash_head);
    if (la == lookahead::need_more) return need_more;
    if (la == lookahead::end) break;

    s->prev_length = s->match_length;
    s->prev_match = s->match_start;
    s->match_length = MIN_MATCH - 1;

    if (hash_head != NIL && s->prev_length < s->max_lazy_match &&
        s->strstart - hash_head <= max_dist(s)) {
      search_match(s, hash_head);
      // A short match far away costs more than its literals.
      if (s->match_length <= 5 &&
          (s->strategy == EZ_FILTERED ||
           (s->match_length == MIN_MATCH && s->strstart - s->match_start > TOO_FAR))) {
        s->match_length = MIN_MATCH - 1;
      }
    }
    // The match at strstart - 1 wins, also on equal length.
    if (s->prev_length >= MIN_MATCH && s->match_length <= s->prev_length) {
      // Last position with three valid bytes to hash. It is computed before lookahead is reduced.
      unsigned max_insert = s->strstart + s->lookahead - MIN_MATCH;
      bool bflush = tr_tally(s, s->strstart - 1 - s->prev_match, s->prev_length - MIN_MATCH);
      s->lookahead -= s->prev_length - 1;
      // Positions strstart - 1 and strstart are hashed already. For a length of 5, lookahead drops
      // by 4, the loop inserts three strings, and the final increment makes strstart advance by 4
      // in total.
      s->prev_length -= 2;
      do {
        if (++s->strstart <= max_insert) insert_string(s, s->strstart);
      } while (--s->prev_length != 0);
      s->match_available = 0;
      s->match_length = MIN_MATCH - 1;
      s->strstart++;
      if (bflush) FLUSH_BLOCK(s, 0);
    } else if (s->match_available) {
      bool bflush = tr_tally(s, 0, s->window[s->strstart - 1]);
      // FLUSH_BLOCK isn't used here: it could return before strstart and lookahead move on, and
      // the current byte would then be handled twice. The output space is checked after that.
      if (bflush) flush_block_only(s, 0);
      s->strstart++;
      s->lookahead--;
      if (s->strm->avail_out == 0) return need_more;
    } else {
      s->match_available = 1;
      s->strstart++;
      s->lookahead--;
    }
  }
  // The input has ended with one byte still held back, so it goes out as a literal.
  if (s->match_available) {
    tr_tally(s, 0, s->window[s->strstart - 1]);
    s->match_available = 0;
  }
  FLUSH_BLOCK(s, flush == EZ_FINISH);
  return flush == EZ_FINISH ? finish_done : block_done;
}

#undef FLUSH_BLOCK

bool state_ok(const stream* strm) { return strm != nullptr && strm->state != nullptr; }

int err_return(stream* strm, int err, const char* msg) {
  strm->msg = msg;
  return err;
}

}  // namespace

int deflateInit_(stream* strm, int level, const char* version, int stream_size) {
  return deflateInit2_(strm, level, EZ_DEFLATED, MAX_WBITS, 8, 0, version, stream_size);
}

// Sets up a stream: window_bits picks the framing as well as the window size. Negative means raw
// data, 9 to 15 zlib, and 16 more than that gzip, so 31 is gzip with a 32 KB window. Memory comes
// from the caller's zalloc, and deflateEnd gives it back.
int deflateInit2_(stream* strm, int level, int method, int window_bits, int mem_level,
                  int strategy, const char* version, int stream_size) {
  if (version == nullptr || version[0] != '1' || stream_size != int(sizeof(stream))) {
    return EZ_VERSION_ERROR;
  }
  if (strm == nullptr) return EZ_STREAM_ERROR;
  strm->msg = nullptr;
  if (strm->zalloc == nullptr) strm->opaque = 0;
  if (level == -1) level = 6;
  int wrap = 1;
  if (window_bits < 0) {
    wrap = 0;
    window_bits = -window_bits;
  } else if (window_bits > 15) {
    wrap = 2;
    window_bits -= 16;
  }
  if (mem_level < 1 || mem_level > MAX_MEM_LEVEL || method != EZ_DEFLATED || window_bits < 8 ||
      window_bits > 15 || level < 0 || level > 9 || strategy < 0 || strategy > EZ_FIXED) {
    return EZ_STREAM_ERROR;
  }
  // No default allocator is installed: without one there is no memory.
  if (strm->zalloc == nullptr || strm->zfree == nullptr) {
    strm->msg = MSG_MEM;
    return EZ_MEM_ERROR;
  }
  // The smallest window in use is 512 bytes: one of 256 would be less than MIN_LOOKAHEAD, and
  // max_dist would wrap below zero.
  if (window_bits == 8) window_bits = 9;
  deflate_state* s = static_cast<deflate_state*>(strm->zalloc(sizeof(deflate_state)));
  if (s == nullptr) return EZ_MEM_ERROR;
  std::memset(s, 0, sizeof(*s));
  strm->state = s;
  s->strm = strm;
  s->wrap = wrap;
  s->gzhead = nullptr;
  s->w_bits = unsigned(window_bits);
  s->w_size = 1u << s->w_bits;
  s->w_mask = s->w_size - 1;
  s->hash_bits = unsigned(mem_level) + 7;
  s->hash_size = 1u << s->hash_bits;
  s->hash_mask = s->hash_size - 1;
  // A third of hash_bits, rounded up, so three shifts push a byte out of the hash. For mem_level
  // 8, hash_bits is 15 and the shift 5.
  s->hash_shift = (s->hash_bits + MIN_MATCH - 1) / MIN_MATCH;

  s->window = static_cast<uint8_t*>(strm->zalloc(s->w_size * 2));
  s->prev = static_cast<uint16_t*>(strm->zalloc(s->w_size * 2));
  s->head = static_cast<uint16_t*>(strm->zalloc(s->hash_size * 2));
  int lit_shift = (deflate_switches & EZ_SW_DOUBLE_LITBUF) ? 7 : 6;
  s->lit_bufsize = 1u << (mem_level + lit_shift);
  s->pending_buf = static_cast<uint8_t*>(strm->zalloc(s->lit_bufsize * 4));
  s->pending_buf_size = s->lit_bufsize * 4;
  if (s->window == nullptr || s->prev == nullptr || s->head == nullptr ||
      s->pending_buf == nullptr) {
    // deflateEnd refuses a state with an unknown status, and the zero left by memset would be one.
    // With this set it frees those blocks that were obtained.
    s->status = FINISH_STATE;
    strm->msg = MSG_MEM;
    deflateEnd(strm);
    return EZ_MEM_ERROR;
  }
  // Bytes past the input are compared by the match finder near the end of
  // the data; they must not depend on what the memory held before.
  std::memset(s->window, 0, s->w_size * 2);
  std::memset(s->prev, 0, s->w_size * 2);
  // One allocation serves the output and both symbol buffers. With lit_bufsize 16384, d_buf takes
  // bytes 16384 to 49151 and l_buf the 16384 bytes after it, while output is written from the
  // start.
  s->d_buf = reinterpret_cast<uint16_t*>(s->pending_buf + s->lit_bufsize);
  s->l_buf = s->pending_buf + 3 * s->lit_bufsize;
  s->level = level;
  s->strategy = strategy;
  s->method = uint8_t(method);
  return deflateReset(strm);
}

// Prepares the stream for new data and keeps the buffers, level, strategy and gzip header record.
// It also completes deflateInit2_, where it clears head, which isn't zeroed there.
int deflateReset(stream* strm) {
  if (!state_ok(strm) || strm->zalloc == nullptr || strm->zfree == nullptr) {
    return EZ_STREAM_ERROR;
  }
  strm->total_in = strm->total_out = 0;
  strm->msg = nullptr;
  strm->data_type = EZ_UNKNOWN;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  s->pending = 0;
  s->pending_out = s->pending_buf;
  if (s->wrap < 0) s->wrap = -s->wrap;  // made negative by the finished trailer
  s->status = s->wrap ? INIT_STATE : BUSY_STATE;
  strm->adler = s->wrap == 2 ? crc32(0, nullptr, 0) : adler32(0, nullptr, 0);
  s->last_flush = EZ_NO_FLUSH;
  tr_init(s);
  lm_init(s);
  return EZ_OK;
}

// Keeps the pointer, so the record and its strings must stay in place until the header is written.
// It has an effect only before the first deflate call after init or reset, since that call decides
// whether to use it.
int deflateSetHeader(stream* strm, gz_header* head) {
  if (!state_ok(strm)) return EZ_STREAM_ERROR;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  if (s->wrap != 2) return EZ_STREAM_ERROR;
  s->gzhead = head;
  return EZ_OK;
}

// Puts bits ahead of the next output, replacing whatever the bit buffer holds. With bits 3, the
// low three bits of value are taken.
int deflatePrime(stream* strm, int bits, int value) {
  if (!state_ok(strm) || bits < 0 || bits > 16) return EZ_STREAM_ERROR;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  s->bi_valid = bits;
  s->bi_buf = uint16_t(value & ((1 << bits) - 1));
  return EZ_OK;
}

// Fills the window with data that both sides know, so that early matches can refer to it. A zlib
// stream takes it before its header is written, because the header announces it; a gzip stream has
// no place for it.
int deflateSetDictionary(stream* strm, const uint8_t* dictionary, uint32_t length) {
  if (!state_ok(strm) || dictionary == nullptr) return EZ_STREAM_ERROR;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  if (s->wrap == 2 || (s->wrap == 1 && s->status != INIT_STATE)) return EZ_STREAM_ERROR;
  // Covers the whole dictionary, even if only its tail is loaded below. deflate writes this value
  // into the zlib header.
  if (s->wrap) strm->adler = adler32(strm->adler, dictionary, length);
  if (length < MIN_MATCH) return EZ_OK;
  // The end of the dictionary is kept because it lies nearest to the data.
  if (length > max_dist(s)) {
    dictionary += length - max_dist(s);
    length = max_dist(s);
  }
  std::memcpy(s->window, dictionary, length);
  // A non-zero strstart also tells deflate to set the preset dictionary bit. block_start moves
  // along, so the dictionary isn't output as data.
  s->strstart = length;
  s->block_start = long(length);
  s->ins_h = s->window[0];
  update_hash(s, s->ins_h, s->window[1]);
  // Stops at the last position with three bytes; the hash was prepared with the first two.
  for (unsigned n = 0; n <= length - MIN_MATCH; n++) insert_string(s, n);
  return EZ_OK;
}

int deflateParams(stream* strm, int level, int strategy) {
  if (!state_ok(strm)) return EZ_STREAM_ERROR;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  if (level == -1) level = 6;
  if (level < 0 || level > 9 || strategy < 0 || strategy > EZ_FIXED) return EZ_STREAM_ERROR;
  int err = EZ_OK;
  // The compress functions leave different state behind, such as the byte held back by
  // deflate_slow, so input taken so far is flushed with the old function first. Levels that share
  // a function switch without a flush.
  if (configuration_table[s->level].func != configuration_table[level].func &&
      strm->total_in != 0) {
    err = deflate(strm, EZ_PARTIAL_FLUSH);
  }
  if (s->level != level) {
    s->level = level;
    s->max_lazy_match = configuration_table[level].max_lazy;
    s->good_match = configuration_table[level].good_length;
    s->nice_match = configuration_table[level].nice_length;
    s->max_chain_length = configuration_table[level].max_chain;
  }
  s->strategy = strategy;
  return err;
}

// Overrides the tuning until a change of level in deflateParams or a reset loads the table's
// values again.
int deflateTune(stream* strm, int good_length, int max_lazy, int nice_length, int max_chain) {
  if (!state_ok(strm)) return EZ_STREAM_ERROR;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  s->good_match = unsigned(good_length);
  s->max_lazy_match = unsigned(max_lazy);
  s->nice_match = nice_length;
  s->max_chain_length = unsigned(max_chain);
  return EZ_OK;
}

// For 100000 bytes: 100000 + 24 + 6 + 11 = 100041.
uint32_t compress_bound(uint32_t source_len) {
  return source_len + (source_len >> 12) + (source_len >> 14) + 11;
}

uint32_t deflateBound(stream* strm, uint32_t source_len) {
  // The wider estimate, used unless the window is 32 KB and mem_level is 8. For 1000 bytes: 1000 +
  // 125 + 16 + 11 = 1152.
  uint32_t dest_len = source_len + ((source_len + 7) >> 3) + ((source_len + 63) >> 6) + 11;
  if (!state_ok(strm)) return dest_len;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  if (s->w_bits != 15 || s->hash_bits != 8 + 7) return dest_len;
  return compress_bound(source_len);
}

// Runs in steps, each of which can stop when the output is full and resume on the next call: write
// the header, drain pending output, run the level's compress function, complete a flush, write the
// trailer. The caller repeats the call with the same flush value until output space is left over,
// and with EZ_FINISH until EZ_STREAM_END.
int deflate(stream* strm, int flush) {
  if (!state_ok(strm) || flush > EZ_FINISH || flush < 0) return EZ_STREAM_ERROR;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  if (strm->next_out == nullptr || (strm->next_in == nullptr && strm->avail_in != 0) ||
      (s->status == FINISH_STATE && flush != EZ_FINISH)) {
    return err_return(strm, EZ_STREAM_ERROR, MSG_STREAM);
  }
  if (strm->avail_out == 0) return err_return(strm, EZ_BUF_ERROR, MSG_BUF);

  s->strm = strm;
  int old_flush = s->last_flush;
  s->last_flush = flush;

  if (s->status == INIT_STATE) {
    if (s->wrap == 2) {
      strm->adler = crc32(0, nullptr, 0);
      put_byte(s, 31);
      put_byte(s, 139);
      put_byte(s, 8);
      unsigned xfl = s->level == 9 ? 2 : (s->strategy >= EZ_HUFFMAN_ONLY || s->level < 2 ? 4 : 0);
      if (s->gzhead == nullptr) {
        // The flags byte and the four bytes of the time.
        for (int i = 0; i < 5; i++) put_byte(s, 0);
        put_byte(s, xfl);
        put_byte(s, 0);  // operating system
        s->status = BUSY_STATE;
      } else {
        gz_header* g = s->gzhead;
        // One flag bit for each optional part. The states that follow must write exactly the parts
        // announced here, so the record must not change in between.
        put_byte(s, (g->text ? 1 : 0) + (g->hcrc ? 2 : 0) + (g->extra == nullptr ? 0 : 4) +
                        (g->name == nullptr ? 0 : 8) + (g->comment == nullptr ? 0 : 16));
        put_byte(s, g->time & 0xff);
        put_byte(s, (g->time >> 8) & 0xff);
        put_byte(s, (g->time >> 16) & 0xff);
        put_byte(s, (g->time >> 24) & 0xff);
        put_byte(s, xfl);
        put_byte(s, unsigned(g->os) & 0xff);
        if (g->extra != nullptr) {
          put_byte(s, g->extra_len & 0xff);
          put_byte(s, (g->extra_len >> 8) & 0xff);
        }
        // While the header is being written, adler holds the header's checksum; HCRC_STATE sets it
        // back before data is read.
        if (g->hcrc) strm->adler = crc32(strm->adler, s->pending_buf, s->pending);
        s->gzindex = 0;
        s->status = EXTRA_STATE;
      }
    } else {
      // For a 32 KB window and level 6: 0x7800, with level flags 2 it is 0x7880, or 30848. The
      // remainder by 31 is 3, so 28 is added, which gives 0x789c, a multiple of 31.
      unsigned header = (EZ_DEFLATED + ((s->w_bits - 8) << 4)) << 8;
      unsigned level_flags;
      if (s->strategy >= EZ_HUFFMAN_ONLY || s->level < 2) {
        level_flags = 0;
      } else if (s->level < 6) {
        level_flags = 1;
      } else if (s->level == 6) {
        level_flags = 2;
      } else {
        level_flags = 3;
      }
      header |= (level_flags << 6);
      if (s->strstart != 0) header |= PRESET_DICT;
      header += 31 - (header % 31);
      s->status = BUSY_STATE;
      put_short_msb(s, header);
      if (s->strstart != 0) {
        // Still the dictionary's checksum from deflateSetDictionary. After this, adler starts
        // afresh for the data.
        put_short_msb(s, strm->adler >> 16);
        put_short_msb(s, strm->adler & 0xffff);
      }
      strm->adler = adler32(0, nullptr, 0);
    }
  }

  // Optional gzip header fields, resumable when the pending buffer fills.
  auto hcrc_update = [&](uint32_t beg) {
    // Covers the header bytes added since beg. It must run before flush_pending, which may reset
    // the buffer.
    if (s->gzhead->hcrc && s->pending > beg) {
      strm->adler = crc32(strm->adler, s->pending_buf + beg, s->pending - beg);
    }
  };
  if (s->status == EXTRA_STATE) {
    if (s->gzhead->extra != nullptr) {
      uint32_t beg = s->pending;
      while (s->gzindex < (s->gzhead->extra_len & 0xffff)) {
        if (s->pending == s->pending_buf_size) {
          hcrc_update(beg);
          flush_pending(strm);
          beg = s->pending;
          if (s->pending == s->pending_buf_size) break;
        }
        put_byte(s, s->gzhead->extra[s->gzindex]);
        s->gzindex++;
      }
      hcrc_update(beg);
      if (s->gzindex == s->gzhead->extra_len) {
        s->gzindex = 0;
        s->status = NAME_STATE;
      }
    } else {
      s->status = NAME_STATE;
    }
  }
  // Writes a string with its terminating zero. If the buffer stays full, val is set to 1 so that
  // the status doesn't advance, and gzindex marks where the next call goes on.
  auto put_zstring = [&](const uint8_t* text, int next_status) {
    if (text == nullptr) {
      s->status = next_status;
      return;
    }
    uint32_t beg = s->pending;
    int val;
    do {
      if (s->pending == s->pending_buf_size) {
        hcrc_update(beg);
        flush_pending(strm);
        beg = s->pending;
        if (s->pending == s->pending_buf_size) {
          val = 1;
          break;
        }
      }
      val = text[s->gzindex++];
      put_byte(s, unsigned(val));
    } while (val != 0);
    hcrc_update(beg);
    if (val == 0) {
      s->gzindex = 0;
      s->status = next_status;
    }
  };
  if (s->status == NAME_STATE) put_zstring(s->gzhead->name, COMMENT_STATE);
  if (s->status == COMMENT_STATE) put_zstring(s->gzhead->comment, HCRC_STATE);
  if (s->status == HCRC_STATE) {
    if (s->gzhead->hcrc) {
      // Both bytes go in together or not at all; if there is no room the status stays and a later
      // call tries again.
      if (s->pending + 2 > s->pending_buf_size) flush_pending(strm);
      if (s->pending + 2 <= s->pending_buf_size) {
        put_byte(s, strm->adler & 0xff);
        put_byte(s, (strm->adler >> 8) & 0xff);
        strm->adler = crc32(0, nullptr, 0);
        s->status = BUSY_STATE;
      }
    } else {
      s->status = BUSY_STATE;
    }
  }

  // Output left from earlier goes first, since the compress functions go on to produce more.
  if (s->pending != 0) {
    flush_pending(strm);
    if (strm->avail_out == 0) {
      // Remember that the caller must call again for the rest.
      s->last_flush = -1;
      return EZ_OK;
    }
  } else if (strm->avail_in == 0 && flush <= old_flush && flush != EZ_FINISH) {
    return err_return(strm, EZ_BUF_ERROR, MSG_BUF);
  }

  // The last block has been written, so no more data can follow.
  if (s->status == FINISH_STATE && strm->avail_in != 0) {
    return err_return(strm, EZ_BUF_ERROR, MSG_BUF);
  }

  // Runs even without input when a flush is asked for, because a block may still be open.
  if (strm->avail_in != 0 || s->lookahead != 0 ||
      (flush != EZ_NO_FLUSH && s->status != FINISH_STATE)) {
    block_state bstate = configuration_table[s->level].func(s, flush);
    if (bstate == finish_started || bstate == finish_done) s->status = FINISH_STATE;
    if (bstate == need_more || bstate == finish_started) {
      if (strm->avail_out == 0) s->last_flush = -1;
      return EZ_OK;
    }
    if (bstate == block_done) {
      if (flush == EZ_PARTIAL_FLUSH) {
        tr_align(s);
      } else {
        // An empty stored block aligns the output to a byte and ends in 00 00 ff ff.
        tr_stored_block(s, nullptr, 0, 0);
        // With the chains forgotten, later data has no matches into what came before, so
        // decompression can start at this point.
        if (flush == EZ_FULL_FLUSH) clear_hash(s);
      }
      flush_pending(strm);
      if (strm->avail_out == 0) {
        s->last_flush = -1;
        return EZ_OK;
      }
    }
  }

  if (flush != EZ_FINISH) return EZ_OK;
  // Raw data has no trailer, and a negative value means that it has been written by an earlier
  // call.
  if (s->wrap <= 0) return EZ_STREAM_END;

  if (s->wrap == 2) {
    // gzip ends with the checksum and the input length, low byte first. zlib has its checksum high
    // byte first.
    put_byte(s, strm->adler & 0xff);
    put_byte(s, (strm->adler >> 8) & 0xff);
    put_byte(s, (strm->adler >> 16) & 0xff);
    put_byte(s, (strm->adler >> 24) & 0xff);
    put_byte(s, strm->total_in & 0xff);
    put_byte(s, (strm->total_in >> 8) & 0xff);
    put_byte(s, (strm->total_in >> 16) & 0xff);
    put_byte(s, (strm->total_in >> 24) & 0xff);
  } else {
    put_short_msb(s, strm->adler >> 16);
    put_short_msb(s, strm->adler & 0xffff);
  }
  flush_pending(strm);
  if (s->wrap > 0) s->wrap = -s->wrap;  // the trailer is written once
  // If the trailer didn't fit, the next call with EZ_FINISH drains it above and then returns at
  // the wrap test.
  return s->pending != 0 ? EZ_OK : EZ_STREAM_END;
}

// Frees the stream's memory whatever its progress. EZ_DATA_ERROR tells the caller that the stream
// was still in BUSY_STATE, that is, not finished; the memory is released in that case too.
int deflateEnd(stream* strm) {
  if (!state_ok(strm)) return EZ_STREAM_ERROR;
  deflate_state* s = static_cast<deflate_state*>(strm->state);
  int status = s->status;
  if (status != INIT_STATE && status != EXTRA_STATE && status != NAME_STATE &&
      status != COMMENT_STATE && status != HCRC_STATE && status != BUSY_STATE &&
      status != FINISH_STATE) {
    return EZ_STREAM_ERROR;
  }
  // Released in the reverse order of allocation, so that a release that
  // rolls the window's high end back ends at the state's block.
  if (s->pending_buf) strm->zfree(s->pending_buf);
  if (s->head) strm->zfree(s->head);
  if (s->prev) strm->zfree(s->prev);
  if (s->window) strm->zfree(s->window);
  strm->zfree(s);
  strm->state = nullptr;
  return status == BUSY_STATE ? EZ_DATA_ERROR : EZ_OK;
}

// Makes an independent compressor in the same state, for example to try several endings. Pointers
// into the state or its buffers have to be set anew after the plain copy; a gzip header record is
// shared by both.
int deflateCopy(stream* dest, stream* source) {
  if (!state_ok(source) || dest == nullptr) return EZ_STREAM_ERROR;
  const deflate_state* ss = static_cast<const deflate_state*>(source->state);
  *dest = *source;
  deflate_state* ds = static_cast<deflate_state*>(dest->zalloc(sizeof(deflate_state)));
  if (ds == nullptr) return EZ_MEM_ERROR;
  *ds = *ss;
  dest->state = ds;
  ds->strm = dest;
  ds->window = static_cast<uint8_t*>(dest->zalloc(ds->w_size * 2));
  ds->prev = static_cast<uint16_t*>(dest->zalloc(ds->w_size * 2));
  ds->head = static_cast<uint16_t*>(dest->zalloc(ds->hash_size * 2));
  ds->pending_buf = static_cast<uint8_t*>(dest->zalloc(ds->lit_bufsize * 4));
  // All four pointers have been replaced by now, so deflateEnd frees the copy's blocks and not
  // those of the source.
  if (ds->window == nullptr || ds->prev == nullptr || ds->head == nullptr ||
      ds->pending_buf == nullptr) {
    deflateEnd(dest);
    return EZ_MEM_ERROR;
  }
  std::memcpy(ds->window, ss->window, ds->w_size * 2);
  std::memcpy(ds->prev, ss->prev, ds->w_size * 2);
  std::memcpy(ds->head, ss->head, ds->hash_size * 2);
  std::memcpy(ds->pending_buf, ss->pending_buf, ds->pending_buf_size);
  // Keeps the same offset, so output not yet taken by the caller is delivered by the copy as well.
  ds->pending_out = ds->pending_buf + (ss->pending_out - ss->pending_buf);
  ds->d_buf = reinterpret_cast<uint16_t*>(ds->pending_buf + ds->lit_bufsize);
  ds->l_buf = ds->pending_buf + 3 * ds->lit_bufsize;
  // The struct copy left these pointing at the source's trees. stat_desc refers to shared
  // constants and needs no change.
  ds->l_desc.dyn_tree = ds->dyn_ltree;
  ds->d_desc.dyn_tree = ds->dyn_dtree;
  ds->bl_desc.dyn_tree = ds->bl_tree;
  return EZ_OK;
}

}  // namespace ez
