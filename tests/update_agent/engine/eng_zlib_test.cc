// The engine's deflate against zlib's output, and its inflate against
// streams zlib writes, damaged streams and resumption at block boundaries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "eng_zlib.h"
#include "engine_int.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A bump allocator over a fixed arena, released by rolling back like the
// engine's RAM window.
struct Arena {
  // One static arena of 4 MiB serves the whole test program, so two live streams can overwrite
  // each other's memory once a helper sets top back to 0.
  static inline std::vector<uint8_t> mem = std::vector<uint8_t>(4 << 20);
  static inline size_t top = 0;
  static void* alloc(uint32_t size) {
    // Rounds up to a multiple of 8 to keep each block aligned: 13 becomes 16.
    size = (size + 7) & ~7u;
    if (top + size > mem.size()) return nullptr;
    void* p = mem.data() + top;
    top += size;
    return p;
  }
  // Releasing a block also gives up everything allocated after it. Blocks therefore have to be
  // released newest first; releasing a newer block after an older one would move top up again.
  static void release(void* p) { top = static_cast<size_t>(static_cast<uint8_t*>(p) - mem.data()); }
};

// The braces zero the remaining fields, so tests set only what they use. Both the deflate and the
// inflate tests start from this.
ez::stream new_stream() {
  ez::stream s{};
  s.zalloc = Arena::alloc;
  s.zfree = Arena::release;
  return s;
}

// The seed is fixed, so a shorter text is always the beginning of a longer one. The dictionary
// test gains from this: its 3000-byte dictionary equals the start of its data.
Bytes make_text(size_t n) {
  static const char* words[] = {"update ", "sector ", "delta ", "image ",     "flash ", "the ",
                                "backup ", "resume ", "\n",     "partition ", "0x1f ",  "of "};
  std::mt19937 rng(1);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % 12];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  // Cuts the last word to reach exactly n bytes.
  out.resize(n);
  return out;
}

Bytes make_random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Code-like data: repeated records with small variations and far matches.
Bytes make_binary(size_t n) {
  std::mt19937 rng(3);
  Bytes out;
  Bytes rec(48);
  for (auto& b : rec) b = static_cast<uint8_t>(rng());
  while (out.size() < n) {
    // Consecutive records differ in at most one of 48 bytes, which gives long matches broken at
    // changing places.
    rec[rng() % rec.size()] = static_cast<uint8_t>(rng());
    // About one record in seven is preceded by 20 bytes of small values, which shifts the later
    // records so that match distances vary.
    if (rng() % 7 == 0) {
      for (int i = 0; i < 20; i++) out.push_back(static_cast<uint8_t>(rng() & 0x0f));
    }
    out.insert(out.end(), rec.begin(), rec.end());
  }
  out.resize(n);
  return out;
}

// The reference side of the comparisons. As in zlib, wbits of 8 to 15 means zlib framing, a
// negative value means raw deflate, and 16 added means gzip.
Bytes zlib_deflate(const Bytes& in, int level, int wbits, int mem_level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, wbits, mem_level, strategy), Z_OK);
  // deflateBound covers the worst case, so one call with Z_FINISH can complete the stream.
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Compresses with the engine, feeding input and output in `step`-byte pieces
// (0: all at once).
Bytes eng_deflate(const Bytes& in, int level, int wbits, int mem_level, int strategy,
                  size_t step = 0) {
  // Drops whatever the arena still holds, so no engine stream that is still in use may exist when
  // this helper is called.
  Arena::top = 0;
  ez::stream s = new_stream();
  EXPECT_EQ(ez::deflateInit2_(&s, level, ez::EZ_DEFLATED, wbits, mem_level, strategy,
                              ez::EZ_VERSION, sizeof(ez::stream)),
            ez::EZ_OK);
  // Leaves room for growth, since incompressible input comes out slightly longer than it went in.
  Bytes out(in.size() + in.size() / 8 + 1024);
  size_t in_pos = 0;
  int r = ez::EZ_OK;
  // Leaves the loop on the end of the stream and on any error alike; the check after it tells them
  // apart.
  while (r == ez::EZ_OK) {
    size_t in_n = step ? std::min(step, in.size() - in_pos) : in.size() - in_pos;
    // total_out counts the bytes written so far, so it is also the position where the next piece
    // of output goes.
    size_t out_n = step ? std::min(step, out.size() - s.total_out) : out.size() - s.total_out;
    s.next_in = in.data() + in_pos;
    s.avail_in = static_cast<uint32_t>(in_n);
    s.next_out = out.data() + s.total_out;
    s.avail_out = static_cast<uint32_t>(out_n);
    // True as soon as the offered piece reaches the end of the input. For empty input that is the
    // first call, and it stays true while EZ_FINISH is repeated to drain the output.
    bool last = in_pos + in_n == in.size();
    r = ez::deflate(&s, last ? ez::EZ_FINISH : ez::EZ_NO_FLUSH);
    // Advances only by what was taken; bytes left in avail_in are offered again on the next round.
    in_pos += in_n - s.avail_in;
  }
  EXPECT_EQ(r, ez::EZ_STREAM_END);
  out.resize(s.total_out);
  EXPECT_EQ(ez::deflateEnd(&s), ez::EZ_OK);
  EXPECT_EQ(Arena::top, 0u) << "releases roll the arena back to its start";
  return out;
}

Bytes zlib_inflate(const Bytes& in, int wbits, size_t expect) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, wbits), Z_OK);
  // The 16 spare bytes let output that is too long show up as a wrong size or content instead of a
  // full buffer.
  Bytes out(expect + 16);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The stream points at the state held in the same object, so copying an EngInflater would leave
// the copy using the original's state.
struct EngInflater {
  ez::inflate_state st{};
  ez::stream s = new_stream();
  explicit EngInflater(int wbits) {
    Arena::top = 0;
    // The caller supplies the inflate state, and it has to be in place before the init call.
    s.state = &st;
    EXPECT_EQ(ez::inflateInit2_(&s, wbits, ez::EZ_VERSION, sizeof(ez::stream)), ez::EZ_OK);
  }
  ~EngInflater() {
    // A refused init leaves state null, and then there is nothing to end.
    if (s.state) ez::inflateEnd(&s);
  }
  // Inflates `in` in `step`-byte pieces; returns the last result.
  int run(const Bytes& in, Bytes* out, size_t step, size_t out_step = 0) {
    size_t pos = 0;
    int r = ez::EZ_OK;
    // The bound keeps a decoder that makes no progress from hanging the test run.
    for (int guard = 0; guard < 10000000; guard++) {
      size_t n = step ? std::min(step, in.size() - pos) : in.size() - pos;
      s.next_in = in.data() + pos;
      s.avail_in = static_cast<uint32_t>(n);
      size_t old = out->size();
      size_t room = out_step ? out_step : 1 << 20;
      // Growing the vector may move it, so next_out is set again on each round. The earlier output
      // moves along and still lies directly before the new bytes.
      out->resize(old + room);
      s.next_out = out->data() + old;
      s.avail_out = static_cast<uint32_t>(room);
      r = ez::inflate(&s, ez::EZ_NO_FLUSH);
      // Trims the unused room, so *out ends at the last byte produced, also when the call failed.
      out->resize(old + room - s.avail_out);
      size_t used = n - s.avail_in;
      pos += used;
      if (r != ez::EZ_OK) break;
      // Nothing consumed, nothing produced and no input left: the stream is cut short, and the
      // caller gets EZ_OK instead of an endless loop.
      if (used == 0 && room == s.avail_out && pos == in.size()) break;
    }
    return r;
  }
};

struct Input {
  const char* name;
  Bytes data;
};

// The larger inputs exceed the 32 KiB window, so the compressor has to slide it. The empty and
// one-byte inputs cover streams with almost nothing in them.
std::vector<Input> inputs() {
  std::vector<Input> v;
  v.push_back({"empty", {}});
  v.push_back({"one", {0x42}});
  v.push_back({"text", make_text(100000)});
  v.push_back({"binary", make_binary(200000)});
  v.push_back({"random", make_random(70000, 9)});
  // A single long run, which exercises matches of the full 258 bytes.
  v.push_back({"zeros", Bytes(300000, 0)});
  // 400000 + 200000 + 448576 bytes make exactly 1 MiB, with the statistics changing twice inside
  // one stream.
  v.push_back({"mixed1M", [] {
                 Bytes b = make_binary(400000);
                 Bytes r = make_random(200000, 4);
                 Bytes t = make_text(448576);
                 b.insert(b.end(), r.begin(), r.end());
                 b.insert(b.end(), t.begin(), t.end());
                 return b;
               }()});
  return v;
}

TEST(EngDeflate, ByteIdenticalWithZlibAcrossLevelsAndFraming) {
  for (const Input& in : inputs()) {
    // Level 0 is left out here because stored blocks have a test of their own.
    for (int level = 1; level <= 9; level++) {
      // The reference comes from the zlib linked into the test, so equality requires that library
      // to make the same match and block choices.
      Bytes want = zlib_deflate(in.data, level, 15, 8, Z_DEFAULT_STRATEGY);
      Bytes got = eng_deflate(in.data, level, 15, 8, 0);
      EXPECT_TRUE(got == want) << in.name << " level " << level << " sizes " << got.size() << " vs "
                               << want.size();
    }
  }
}

TEST(EngDeflate, ByteIdenticalForRawGzipWindowsAndFiltered) {
  Bytes data = make_binary(150000);
  struct Case {
    // A negative wbits gives raw streams, and the smaller values force shorter windows. Strategy 1
    // is the filtered one.
    int level, wbits, mem_level, strategy;
  } cases[] = {{6, -15, 8, 0}, {9, -12, 8, 0}, {4, 10, 6, 0}, {6, 9, 1, 0},
               {6, 15, 9, 0},  {5, 15, 8, 1},  {2, -9, 3, 0}};
  for (const Case& c : cases) {
    Bytes want = zlib_deflate(data, c.level, c.wbits, c.mem_level, c.strategy);
    Bytes got = eng_deflate(data, c.level, c.wbits, c.mem_level, c.strategy);
    EXPECT_TRUE(got == want) << "level " << c.level << " wbits " << c.wbits << " mem "
                             << c.mem_level << " strategy " << c.strategy;
  }
  // gzip framing: the same bytes except the operating-system byte (0 here).
  Bytes want = zlib_deflate(data, 6, 31, 8, 0);
  Bytes got = eng_deflate(data, 6, 31, 8, 0);
  // An ASSERT, since byte 9 is indexed next and the comparison makes sense only for equal sizes.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[9], 0);
  got[9] = want[9];
  EXPECT_TRUE(got == want);
}

TEST(EngDeflate, HuffmanOnlyRunLengthAndFixedStrategiesRoundTrip) {
  Bytes data = make_binary(100000);
  Bytes runs(50000);
  // Runs of 37 equal bytes cycle through 0, 1 and 2, so 50000 bytes hold 1352 runs.
  for (size_t i = 0; i < runs.size(); i++) runs[i] = static_cast<uint8_t>((i / 37) % 3);
  for (const Bytes* in : {&data, &runs}) {
    for (int strategy : {ez::EZ_HUFFMAN_ONLY, ez::EZ_RLE, ez::EZ_FIXED}) {
      Bytes got = eng_deflate(*in, 6, 15, 8, strategy);
      // Here the check is that zlib can read the stream back, not that the bytes equal zlib's.
      EXPECT_TRUE(zlib_inflate(got, 15, in->size()) == *in) << strategy;
      // The top two bits of the second zlib header byte hint at the level. Level 6 would normally
      // give 2; these strategies must give 0.
      EXPECT_EQ(got[1] >> 6, 0) << "level flags of strategies 2 and up";
    }
  }
  // Run-length matches only at distance one compress the runs well.
  EXPECT_LT(eng_deflate(runs, 6, 15, 8, ez::EZ_RLE).size(), runs.size() / 20);
}

TEST(EngDeflate, DictionaryAndGzipHeaderFieldsReadBackWithZlib) {
  Bytes dict = make_text(3000);
  Bytes data = make_text(20000);
  Arena::top = 0;
  ez::stream s = new_stream();
  ASSERT_EQ(ez::deflateInit_(&s, 6, ez::EZ_VERSION, sizeof(s)), ez::EZ_OK);
  ASSERT_EQ(ez::deflateSetDictionary(&s, dict.data(), static_cast<uint32_t>(dict.size())),
            ez::EZ_OK);
  // After the dictionary is set, adler holds its checksum. It is saved now because compressing
  // replaces it with the checksum of the data.
  uint32_t dict_id = s.adler;
  Bytes out(30000);
  s.next_in = data.data();
  s.avail_in = static_cast<uint32_t>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uint32_t>(out.size());
  ASSERT_EQ(ez::deflate(&s, ez::EZ_FINISH), ez::EZ_STREAM_END);
  out.resize(s.total_out);
  ez::deflateEnd(&s);
  z_stream z{};
  inflateInit(&z);
  Bytes back(data.size());
  z.next_in = out.data();
  z.avail_in = static_cast<uInt>(out.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  // zlib stops after the header and reports the wanted dictionary in adler. Decoding then goes on
  // from the same input and output positions.
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_NEED_DICT);
  EXPECT_EQ(z.adler, dict_id);
  ASSERT_EQ(inflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  EXPECT_TRUE(back == data);

  // gzip header fields, written through a small output buffer.
  Arena::top = 0;
  ez::stream g = new_stream();
  // 31 is a 15-bit window plus 16 for gzip framing; header fields exist only in that form.
  ASSERT_EQ(ez::deflateInit2_(&g, 9, 8, 31, 8, 0, ez::EZ_VERSION, sizeof(g)), ez::EZ_OK);
  Bytes extra = {9, 8, 7};
  ez::gz_header h{};
  h.extra = extra.data();
  h.extra_len = 3;
  h.name = reinterpret_cast<const uint8_t*>("name.img");
  h.comment = reinterpret_cast<const uint8_t*>("a comment");
  h.hcrc = 1;
  h.os = 3;
  h.time = 0x12345678;
  // Has to come after the init and before the first deflate call, which starts writing the header.
  ASSERT_EQ(ez::deflateSetHeader(&g, &h), ez::EZ_OK);
  Bytes gz;
  // Seven bytes are fewer than gzip's 10-byte fixed header, so the header and each of its fields
  // can be split between calls.
  uint8_t piece[7];
  g.next_in = data.data();
  g.avail_in = static_cast<uint32_t>(data.size());
  int r;
  do {
    g.next_out = piece;
    g.avail_out = sizeof(piece);
    r = ez::deflate(&g, ez::EZ_FINISH);
    // Appends only the filled part of the piece, since the last call usually leaves some of it
    // unused.
    gz.insert(gz.end(), piece, piece + sizeof(piece) - g.avail_out);
  } while (r == ez::EZ_OK);
  ASSERT_EQ(r, ez::EZ_STREAM_END);
  ez::deflateEnd(&g);
  z_stream u{};
  inflateInit2(&u, 31);
  gz_header got{};
  Bytes name(32), comment(32), got_extra(8);
  got.name = name.data();
  got.name_max = 32;
  got.comm_max = 32;
  got.comment = comment.data();
  got.extra = got_extra.data();
  got.extra_max = 8;
  // Must be registered before inflating, as zlib fills these fields while it passes the header.
  // The *_max values limit how much it stores.
  inflateGetHeader(&u, &got);
  Bytes back2(data.size());
  u.next_in = gz.data();
  u.avail_in = static_cast<uInt>(gz.size());
  u.next_out = back2.data();
  u.avail_out = static_cast<uInt>(back2.size());
  EXPECT_EQ(inflate(&u, Z_FINISH), Z_STREAM_END) << "header CRC and trailer check";
  inflateEnd(&u);
  EXPECT_TRUE(back2 == data);
  EXPECT_STREQ(reinterpret_cast<char*>(name.data()), "name.img");
  EXPECT_STREQ(reinterpret_cast<char*>(comment.data()), "a comment");
  EXPECT_EQ(got.extra_len, 3u);
  EXPECT_EQ(got.time, 0x12345678u);
  EXPECT_EQ(got.os, 3);
  EngInflater mine(31);
  Bytes back3;
  // The same stream also goes through the engine's own inflater, in 5-byte input pieces that split
  // the header fields.
  EXPECT_EQ(mine.run(gz, &back3, 5, 4096), ez::EZ_STREAM_END);
  EXPECT_TRUE(back3 == data);
}

TEST(EngDeflate, SmallPiecesOfInputAndOutputGiveTheSameStream) {
  Bytes data = make_text(60000);
  // Matches and block ends must not depend on how the caller cuts the input, so the compressor has
  // to wait for enough lookahead before it decides.
  Bytes whole = eng_deflate(data, 6, 15, 8, 0);
  EXPECT_TRUE(eng_deflate(data, 6, 15, 8, 0, 1) == whole);
  EXPECT_TRUE(eng_deflate(data, 6, 15, 8, 0, 777) == whole);
  // Compares a piecewise run directly with zlib's single call, at the fast level 1.
  EXPECT_TRUE(eng_deflate(data, 1, 15, 8, 0, 100) == zlib_deflate(data, 1, 15, 8, 0));
}

TEST(EngDeflate, StoredLevelRoundTripsWithBoundedBlocks) {
  Bytes data = make_random(200000, 5);
  Bytes got = eng_deflate(data, 0, -15, 8, 0);
  EXPECT_TRUE(zlib_inflate(got, -15, data.size()) == data);
  // Walk the stored blocks: none longer than the pending buffer less 5.
  size_t pos = 0;
  bool last = false;
  int blocks = 0;
  // Each stored block starts with one byte for the header bits and padding, then two bytes of
  // length and two of its complement: five bytes in all.
  while (!last && pos + 5 <= got.size()) {
    last = got[pos] & 1;
    // The length is stored low byte first.
    uint32_t len = got[pos + 1] | (got[pos + 2] << 8);
    EXPECT_LE(len, 65536u - 5);
    pos += 5 + len;
    blocks++;
  }
  // The blocks must fill the stream exactly, since a raw stream has no trailer.
  EXPECT_EQ(pos, got.size());
  // Three blocks of at most 65531 bytes hold 196593, less than the 200000 bytes of input, so at
  // least four are needed.
  EXPECT_GT(blocks, 3);
}

// Counts the blocks of a raw deflate stream with zlib's block-stop mode.
int count_blocks(const Bytes& raw, size_t size) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out(size + 16);
  z.next_in = const_cast<uint8_t*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int blocks = 0;
  int r;
  while ((r = inflate(&z, Z_BLOCK)) == Z_OK) {
    // Bit 128 of data_type marks a stop at a block's end, which tells it from other returns of
    // Z_OK. The result is compared only with other results of this function.
    if (z.data_type & 128) blocks++;
  }
  EXPECT_EQ(r, Z_STREAM_END);
  inflateEnd(&z);
  return blocks + 1;
}

TEST(EngDeflate, SwitchesChangeBlockingButStayValid) {
  struct SwitchGuard {
    // deflate_switches is global. The destructor puts it back however the test ends, as a leftover
    // switch would change the output compared in other tests.
    ~SwitchGuard() { ez::deflate_switches = 0; }
  } guard;
  // Literal-heavy input: blocks end when the literal buffer fills.
  Bytes data = make_random(200000, 11);
  // Making every fifth byte the same letter gives the Huffman codes something to gain on otherwise
  // random data.
  for (size_t i = 0; i < data.size(); i += 5) data[i] = 'a';
  int plain = count_blocks(eng_deflate(data, 6, -15, 8, 0), data.size());
  ez::deflate_switches = ez::EZ_SW_DOUBLE_LITBUF;
  Bytes doubled = eng_deflate(data, 6, -15, 8, 0);
  EXPECT_TRUE(zlib_inflate(doubled, -15, data.size()) == data);
  int fewer = count_blocks(doubled, data.size());
  EXPECT_LT(fewer, plain);
  // Twice the literal room should at best halve the number of blocks; the 1 allows for a partly
  // filled last block. With 13 blocks before, at least 6 must remain.
  EXPECT_GE(fewer * 2, plain - 1);

  // Block truncation: input of few but long matches ends blocks every 4096
  // symbols at level 3 and above, never at level 2.
  std::mt19937 rng(12);
  Bytes sparse = make_random(1000, 13);
  // Each round adds 33 bytes, three random ones and a 30-byte copy, so about four symbols. 4096
  // symbols then cover some 33000 input bytes.
  while (sparse.size() < 400000) {
    for (int i = 0; i < 3; i++) sparse.push_back(static_cast<uint8_t>(rng()));
    // The source starts 40 to 939 bytes back, so the 30 copied bytes end before the place where
    // the copy begins. The 1000 bytes laid down first keep the index from going negative.
    size_t from = sparse.size() - 40 - rng() % 900;
    for (int i = 0; i < 30; i++) sparse.push_back(sparse[from + i]);
  }
  // The baselines for both levels are taken with all switches off.
  ez::deflate_switches = 0;
  int untruncated = count_blocks(eng_deflate(sparse, 6, -15, 8, 0), sparse.size());
  Bytes l2 = eng_deflate(sparse, 2, -15, 8, 0);
  ez::deflate_switches = ez::EZ_SW_TRUNCATE_BLOCK;
  Bytes t6 = eng_deflate(sparse, 6, -15, 8, 0);
  EXPECT_TRUE(zlib_inflate(t6, -15, sparse.size()) == sparse);
  EXPECT_GE(count_blocks(t6, sparse.size()), 2 * untruncated);
  // Level 2 must ignore the switch entirely, so the bytes have to be equal and not just valid.
  EXPECT_TRUE(eng_deflate(sparse, 2, -15, 8, 0) == l2);

  // Full nice length near the end: still a valid stream of the same data.
  ez::deflate_switches = ez::EZ_SW_FULL_NICE;
  Bytes text = make_text(5000);
  // Only validity is checked here, because the switch may alter which matches are chosen.
  Bytes fn = eng_deflate(text, 9, 15, 8, 0);
  EXPECT_TRUE(zlib_inflate(fn, 15, text.size()) == text);
}

TEST(EngDeflate, ParameterAndVersionErrors) {
  ez::stream s = new_stream();
  EXPECT_EQ(ez::deflateInit_(&s, 6, "2.0", sizeof(ez::stream)), ez::EZ_VERSION_ERROR);
  // The size argument guards against a caller built with another structure layout; zlib's own
  // z_stream stands in for one.
  EXPECT_EQ(ez::deflateInit_(&s, 6, ez::EZ_VERSION, sizeof(z_stream)), ez::EZ_VERSION_ERROR);
  EXPECT_EQ(ez::deflateInit_(nullptr, 6, ez::EZ_VERSION, sizeof(ez::stream)), ez::EZ_STREAM_ERROR);
  EXPECT_EQ(ez::deflateInit_(&s, 10, ez::EZ_VERSION, sizeof(ez::stream)), ez::EZ_STREAM_ERROR);
  // After 16 is taken off for gzip, a window of 16 bits remains, one above the limit of 15.
  EXPECT_EQ(ez::deflateInit2_(&s, 6, 8, 16 + 16, 8, 0, ez::EZ_VERSION, sizeof(ez::stream)),
            ez::EZ_STREAM_ERROR);
  EXPECT_EQ(ez::deflateInit2_(&s, 6, 8, 15, 10, 0, ez::EZ_VERSION, sizeof(ez::stream)),
            ez::EZ_STREAM_ERROR);
  ez::stream no_alloc{};
  // Without an allocator the engine reports a memory error; it has no default to fall back on,
  // unlike zlib.
  EXPECT_EQ(ez::deflateInit_(&no_alloc, 6, ez::EZ_VERSION, sizeof(ez::stream)), ez::EZ_MEM_ERROR);

  // An exhausted allocator: memory error, and nothing stays allocated.
  Arena::top = Arena::mem.size() - 70000;
  ez::stream m = new_stream();
  // Only 70000 bytes are left, while a 15-bit window alone takes 65536 and its tables need as much
  // again, so an allocation has to fail.
  EXPECT_EQ(ez::deflateInit_(&m, 6, ez::EZ_VERSION, sizeof(ez::stream)), ez::EZ_MEM_ERROR);
  EXPECT_EQ(Arena::top, Arena::mem.size() - 70000);

  Arena::top = 0;
  ez::stream d = new_stream();
  ASSERT_EQ(ez::deflateInit_(&d, 6, ez::EZ_VERSION, sizeof(ez::stream)), ez::EZ_OK);
  uint8_t out[64];
  d.next_out = out;
  d.avail_out = 0;
  // With no output room no progress is possible, which counts as a buffer error and leaves the
  // stream usable for the calls below.
  EXPECT_EQ(ez::deflate(&d, ez::EZ_NO_FLUSH), ez::EZ_BUF_ERROR);
  d.avail_out = sizeof(out);
  EXPECT_EQ(ez::deflate(&d, 7), ez::EZ_STREAM_ERROR);
  uint8_t in[10] = {1, 2, 3};
  d.next_in = in;
  d.avail_in = sizeof(in);
  // The ten bytes are taken in but no finished stream has been written, so the stream counts as
  // busy.
  EXPECT_EQ(ez::deflate(&d, ez::EZ_NO_FLUSH), ez::EZ_OK);
  // Ending a busy stream reports the loss of data but still releases its memory, as the arena
  // check shows.
  EXPECT_EQ(ez::deflateEnd(&d), ez::EZ_DATA_ERROR) << "still busy";
  EXPECT_EQ(Arena::top, 0u);
}

TEST(EngInflate, ReadsZlibStreamsOfEveryLevelAndFraming) {
  for (const Input& in : inputs()) {
    // Level 0 gives stored blocks, and the others give streams from different match searches.
    for (int level : {0, 1, 6, 9}) {
      // The three values are zlib, raw and gzip framing, and the inflater is opened with the same
      // one.
      for (int wbits : {15, -15, 31}) {
        Bytes z = zlib_deflate(in.data, level, wbits, 8, Z_DEFAULT_STRATEGY);
        EngInflater inf(wbits);
        Bytes out;
        EXPECT_EQ(inf.run(z, &out, 0), ez::EZ_STREAM_END) << in.name << " " << level;
        EXPECT_TRUE(out == in.data) << in.name << " level " << level << " wbits " << wbits;
      }
    }
  }
}

TEST(EngInflate, ByteAtATimeInputAndSmallOutputGiveTheSameBytes) {
  Bytes data = make_binary(120000);
  // The strategies vary the block contents: no matches at all, matches of distance one only, and
  // fixed instead of dynamic codes.
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    Bytes z = zlib_deflate(data, 6, 15, 8, strategy);
    EngInflater inf(15);
    Bytes out;
    // A match can be up to 258 bytes long, so 13 bytes of room cut many of them. The decoder has
    // to remember the rest of the copy between calls.
    EXPECT_EQ(inf.run(z, &out, 1, 13), ez::EZ_STREAM_END);
    EXPECT_TRUE(out == data) << "strategy " << strategy;
  }
  // gzip with header fields and header CRC.
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, 0);
  gz_header h{};
  Bytes extra = {1, 2, 3, 4, 5};
  h.extra = extra.data();
  h.extra_len = 5;
  h.name = reinterpret_cast<Bytef*>(const_cast<char*>("image.bin"));
  h.comment = reinterpret_cast<Bytef*>(const_cast<char*>("comment"));
  h.hcrc = 1;
  deflateSetHeader(&z, &h);
  Bytes gz(data.size() + 1000);
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = gz.data();
  z.avail_out = static_cast<uInt>(gz.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  gz.resize(z.total_out);
  deflateEnd(&z);
  EngInflater inf(31);
  Bytes out;
  // Three input bytes a call split the gzip header fields, the header CRC and the trailer over
  // several calls.
  EXPECT_EQ(inf.run(gz, &out, 3, 100), ez::EZ_STREAM_END);
  EXPECT_TRUE(out == data);
}

TEST(EngInflate, DamagedStreamsFailCleanly) {
  Bytes data = make_text(20000);
  Bytes good = zlib_deflate(data, 6, 15, 8, 0);
  struct Case {
    const char* what;
    Bytes stream;
    int wbits;
    // The expected text is compared exactly, so each stream must fail at the intended check and
    // not at a later one.
    const char* msg;
  };
  std::vector<Case> cases;
  Bytes b = good;
  // Turns 0x78 into 0x79, so the two header bytes read as one number are no longer a multiple of
  // 31.
  b[0] ^= 0x01;
  cases.push_back({"header check", b, 15, "incorrect header check"});
  // 0x7709 is 31 * 983, so it passes the header check, and the low nibble 7 is then refused
  // because deflate is method 8.
  cases.push_back({"method", {0x77, 0x09}, 15, "unknown compression method"});
  // The header asks for a 15-bit window while the inflater was opened for 9.
  cases.push_back({"window", {0x78, 0x9c}, 9, "invalid window size"});
  // The bits are 1 for the last block and then 3, the one block type that deflate does not define.
  cases.push_back({"block type", {0x07}, -15, "invalid block type"});
  // The length is 5, so its complement should read 0xFFFA; here it is 0.
  cases.push_back(
      {"stored lengths", {0x01, 0x05, 0x00, 0x00, 0x00}, -15, "invalid stored block lengths"});
  // Dynamic block with 287 length codes.
  cases.push_back({"too many", {0xed, 0xff, 0xff}, -15, "too many length or distance symbols"});
  // Fixed block: distance code 30.
  cases.push_back({"distance code", {0x03, 0x3e}, -15, "invalid distance code"});
  // Fixed block: a match of distance 1 before any output.
  cases.push_back({"too far", {0x03, 0x02}, -15, "invalid distance too far back"});
  Bytes gz = zlib_deflate(data, 6, 31, 8, 0);
  Bytes gz_crc = gz;
  // The gzip trailer is a 4-byte CRC followed by a 4-byte length, so size - 8 hits the CRC and
  // size - 1 the top byte of the length.
  gz_crc[gz.size() - 8] ^= 0xff;
  cases.push_back({"gzip crc", gz_crc, 31, "incorrect data check"});
  Bytes gz_len = gz;
  gz_len[gz.size() - 1] ^= 0x01;
  cases.push_back({"gzip length", gz_len, 31, "incorrect length check"});
  Bytes gz_flags = gz;
  // Byte 3 of a gzip header holds the flags, and its three highest bits are reserved.
  gz_flags[3] = 0xe0;
  cases.push_back({"gzip flags", gz_flags, 31, "unknown header flags set"});

  for (const Case& c : cases) {
    EngInflater inf(c.wbits);
    Bytes out;
    EXPECT_EQ(inf.run(c.stream, &out, 0), ez::EZ_DATA_ERROR) << c.what;
    ASSERT_NE(inf.s.msg, nullptr) << c.what;
    EXPECT_STREQ(inf.s.msg, c.msg) << c.what;
    // The state has to remain in BAD after the failure.
    EXPECT_EQ(inf.st.mode, ez::BAD);
  }

  // Random corruption anywhere: an error or a wrong result, never a fault.
  std::mt19937 rng(21);
  for (int i = 0; i < 300; i++) {
    Bytes d = good;
    // Changes one to four bytes but spares the two header bytes, so that decoding gets as far as
    // the blocks.
    for (int k = 0; k < 1 + i % 4; k++) d[2 + rng() % (d.size() - 2)] = static_cast<uint8_t>(rng());
    EngInflater inf(15);
    Bytes out;
    // The result is ignored on purpose: finishing without a crash or a hang is what counts.
    inf.run(d, &out, 0);
  }
}

// The word-wise inner loop runs while input and output are plentiful and
// hands each match it cannot serve from this call's output (one reaching
// into the window) to the byte-wise path: every split gives the same bytes.
TEST(EngInflate, WordLoopAgreesOverInputAndOutputSplits) {
  Bytes data = make_binary(300000), text = make_text(100000);
  data.insert(data.end(), text.begin(), text.end());
  Bytes z = zlib_deflate(data, 9, 15, 8, Z_DEFAULT_STRATEGY);
  struct {
    // Bytes offered per call; 0 means no limit on input and the default room on output.
    size_t in, out;
  } splits[] = {{0, 0}, {16, 274}, {17, 275}, {1000, 300}, {4096, 5000}, {65536, 70000}};
  for (const auto& sp : splits) {
    EngInflater inf(15);
    Bytes out;
    EXPECT_EQ(inf.run(z, &out, sp.in, sp.out), ez::EZ_STREAM_END) << sp.in << "/" << sp.out;
    EXPECT_TRUE(out == data) << sp.in << "/" << sp.out;
    // The second half needs a fixed buffer size, which the unlimited case does not give.
    if (sp.out == 0) continue;
    // Each call into a buffer of its own: earlier output is only in the window.
    EngInflater apart(15);
    Bytes got, room(sp.out);
    size_t pos = 0;
    int r = ez::EZ_OK;
    while (r == ez::EZ_OK) {
      // Wipes the previous call's output, so a match copied from this buffer instead of the window
      // would bring 0xEE bytes into the result.
      std::fill(room.begin(), room.end(), 0xEE);
      size_t n = sp.in ? std::min(sp.in, z.size() - pos) : z.size() - pos;
      apart.s.next_in = z.data() + pos;
      apart.s.avail_in = uint32_t(n);
      apart.s.next_out = room.data();
      apart.s.avail_out = uint32_t(room.size());
      r = ez::inflate(&apart.s, ez::EZ_NO_FLUSH);
      pos += n - apart.s.avail_in;
      // Copies the output away before the next round overwrites the buffer.
      got.insert(got.end(), room.begin(), room.end() - apart.s.avail_out);
    }
    EXPECT_EQ(r, ez::EZ_STREAM_END);
    EXPECT_TRUE(got == data) << "apart " << sp.in << "/" << sp.out;
  }
}

// Bad codes met inside the word-wise loop fail as on the byte-wise path.
TEST(EngInflate, BadDistancesInsideALongBlockFailCleanly) {
  struct bit_writer {
    Bytes b;
    uint32_t acc = 0;
    int n = 0;
    // Fills each byte from its lowest bit, as deflate does. A last partial byte is never written
    // out, so the caller has to pad.
    void put(uint32_t bit) {
      acc |= bit << n;
      if (++n == 8) {
        b.push_back(uint8_t(acc));
        acc = 0;
        n = 0;
      }
    }
    void bits(uint32_t v, int k) {  // extra bits: least significant first
      for (int i = 0; i < k; i++) put((v >> i) & 1);
    }
    void code(uint32_t c, int k) {  // Huffman codes: most significant first
      for (int i = k - 1; i >= 0; i--) put((c >> i) & 1);
    }
  };
  // Distance code 30 does not exist. Code 29 with zero extra bits means a distance of 24577, far
  // beyond the 40 bytes written by then.
  struct {
    uint32_t dist_code, extra;
    const char* msg;
  } cases[] = {{30, 0, "invalid distance code"}, {29, 13, "invalid distance too far back"}};
  for (const auto& c : cases) {
    bit_writer w;
    w.bits(1, 1);  // last block
    w.bits(1, 2);  // fixed codes
    // In the fixed code, literals below 144 are 8 bits with the value 0x30 + byte, so 'a' (0x61)
    // is 0x91.
    for (int i = 0; i < 40; i++) w.code(0x30 + 'a', 8);
    // The 7-bit code 1 is symbol 257, the shortest match.
    w.code(1, 7);  // length 3
    w.code(c.dist_code, 5);
    w.bits(0, int(c.extra));
    // 32 zero bytes push out the last partial byte and keep input plentiful, so the bad code is
    // not met at the end of the data.
    for (int i = 0; i < 32 * 8; i++) w.put(0);
    EngInflater inf(-15);
    Bytes out;
    EXPECT_EQ(inf.run(w.b, &out, 0), ez::EZ_DATA_ERROR) << c.msg;
    ASSERT_NE(inf.s.msg, nullptr);
    EXPECT_STREQ(inf.s.msg, c.msg);
    // The literals before the bad code must still be delivered, and nothing after them.
    EXPECT_EQ(out, Bytes(40, 'a'));
  }
}

TEST(EngInflate, ZlibTrailerIsNotCompared) {
  Bytes data = make_text(3000);
  Bytes z = zlib_deflate(data, 6, 15, 8, 0);
  // Damages the last byte of the Adler-32 trailer. The engine still reports the end of the stream,
  // so callers cannot rely on it to notice wrong zlib-framed data; a gzip trailer, by contrast, is
  // compared.
  z[z.size() - 1] ^= 0x55;
  EngInflater inf(15);
  Bytes out;
  EXPECT_EQ(inf.run(z, &out, 0), ez::EZ_STREAM_END);
  EXPECT_TRUE(out == data);
}

TEST(EngInflate, InitialisationChecks) {
  ez::inflate_state st{};
  ez::stream s = new_stream();
  s.state = &st;
  EXPECT_EQ(ez::inflateInit_(&s, "2.0", sizeof(ez::stream)), ez::EZ_VERSION_ERROR);
  EXPECT_EQ(ez::inflateInit_(&s, ez::EZ_VERSION, sizeof(z_stream)), ez::EZ_VERSION_ERROR);
  // A version error is found before the state is touched, so the pointer survives.
  EXPECT_EQ(s.state, &st);
  for (int bad : {7, 16, -7, -16}) {
    // Set again on each round, because a refused window size clears the pointer.
    s.state = &st;
    EXPECT_EQ(ez::inflateInit2_(&s, bad, ez::EZ_VERSION, sizeof(ez::stream)), ez::EZ_STREAM_ERROR);
    EXPECT_EQ(s.state, nullptr) << bad;
  }
  // The last refusal left state null, which inflate has to report without using it.
  EXPECT_EQ(ez::inflate(&s, 0), ez::EZ_STREAM_ERROR);
  s.state = &st;
  // 47 is 15 + 32, which accepts zlib or gzip framing by looking at the header; wrap then has both
  // bits set.
  ASSERT_EQ(ez::inflateInit2_(&s, 47, ez::EZ_VERSION, sizeof(ez::stream)), ez::EZ_OK);
  EXPECT_EQ(st.wrap, 3);
  s.next_in = nullptr;
  s.avail_in = 5;
  // A null input pointer is an error only together with a nonzero count, and it is caught before
  // any read.
  EXPECT_EQ(ez::inflate(&s, 0), ez::EZ_STREAM_ERROR);
}

// A copy of the captured header fields, needed because the stream overwrites them when it reaches
// a later block.
struct Capture {
  uint16_t len;
  Bytes hdr;
  Bytes bits_hold;
  bool operator==(const Capture& o) const {
    return len == o.len && hdr == o.hdr && bits_hold == o.bits_hold;
  }
};

// Inflates with block stops, `piece` input bytes a call, and returns the
// capture seen at every block boundary.
std::vector<Capture> captures_at_boundaries(const Bytes& z, size_t piece, Bytes* out) {
  EngInflater inf(-15);
  std::vector<Capture> caps;
  size_t pos = 0;
  // The full 1 MiB is set aside at once, so next_out stays valid across the calls; the data must
  // fit into it.
  out->assign(1 << 20, 0);
  inf.s.next_out = out->data();
  inf.s.avail_out = static_cast<uint32_t>(out->size());
  for (int guard = 0; guard < 10000000; guard++) {
    size_t n = std::min(piece, z.size() - pos);
    inf.s.next_in = z.data() + pos;
    inf.s.avail_in = static_cast<uint32_t>(n);
    int r = ez::inflate(&inf.s, ez::EZ_BLOCK);
    pos += n - inf.s.avail_in;
    // The end of the stream is taken as a boundary too, so the last block is not missed.
    if ((inf.s.data_type & 128) || r == ez::EZ_STREAM_END) {
      Capture c{inf.s.cap_len, Bytes(inf.s.cap_hdr, inf.s.cap_hdr + inf.s.cap_len), {}};
      c.bits_hold.assign(inf.s.cap_bits, inf.s.cap_bits + 8);
      // Successive stops can show the same capture, and only the first of them is kept. That keeps
      // the lists comparable whatever the piece size.
      if (caps.empty() || !(caps.back() == c)) caps.push_back(c);
    }
    if (r != ez::EZ_OK) break;
  }
  out->resize(inf.s.total_out);
  return caps;
}

TEST(EngInflate, DynamicHeadersSpanningCallsAreCapturedWhole) {
  // Letters of a small alphabet: mostly literals, many dynamic blocks.
  Bytes data = make_random(100000, 31);
  // Maps the bytes to the letters a to t, which gain from Huffman coding but rarely repeat in long
  // matches.
  for (auto& b : data) b = static_cast<uint8_t>('a' + b % 20);
  Bytes rnd = make_random(30000, 32);
  data.insert(data.end(), rnd.begin(), rnd.end());
  Bytes z = zlib_deflate(data, 6, -15, 8, 0);
  Bytes whole_out, piece_out;
  std::vector<Capture> whole = captures_at_boundaries(z, z.size(), &whole_out);
  // With one byte a call, each dynamic header is spread over many calls and has to be put together
  // across them.
  std::vector<Capture> pieces = captures_at_boundaries(z, 1, &piece_out);
  EXPECT_TRUE(whole_out == data);
  EXPECT_TRUE(piece_out == data);
  ASSERT_GE(whole.size(), 3u);
  EXPECT_EQ(pieces.size(), whole.size());
  size_t dynamic = 0;
  // The shorter length is used because the size check above does not stop the test.
  for (size_t i = 0; i < std::min(whole.size(), pieces.size()); i++) {
    // A stored or fixed block's header fits in a few bytes, so a capture above 10 must be a
    // dynamic one. The count makes sure the comparison had real headers to work on.
    dynamic += whole[i].len > 10;
    EXPECT_TRUE(pieces[i] == whole[i])
        << "block " << i << ": " << pieces[i].len << " vs " << whole[i].len;
  }
  EXPECT_GE(dynamic, 2u);
}

TEST(EngInflate, ResumeFromCapturedHeaderAndHistoryGivesTheSameBytes) {
  Bytes data = make_text(300000);
  Bytes z = zlib_deflate(data, 6, -15, 8, 0);
  for (uint32_t split : {70001u, 150000u, 222222u}) {
    // First run: stop after `split` bytes, then log what the rest of the
    // stream reads from before the split.
    EngInflater a(-15);
    Bytes out(data.size());
    a.s.next_in = z.data();
    a.s.avail_in = static_cast<uint32_t>(z.size());
    a.s.next_out = out.data();
    // Limiting the room makes inflate stop exactly at the split, usually in the middle of a block.
    a.s.avail_out = split;
    ASSERT_EQ(ez::inflate(&a.s, ez::EZ_NO_FLUSH), ez::EZ_OK);
    ASSERT_EQ(a.s.total_out, split);
    // The state and the captures are copied before decoding goes on, since the rest of the first
    // run changes them.
    ez::inflate_state saved = a.st;
    uint32_t consumed = a.s.total_in;
    uint8_t cap_bits[4], cap_hold[4];
    std::memcpy(cap_bits, a.s.cap_bits, 4);
    std::memcpy(cap_hold, a.s.cap_hold, 4);
    Bytes header(a.s.cap_hdr, a.s.cap_hdr + a.s.cap_len);
    ASSERT_GT(header.size(), 0u) << "the split lies in a dynamic block";
    Bytes history(data.size());
    // From here on, the decoder logs what matches fetch from output positions before the split.
    a.s.hist_boundary = static_cast<int32_t>(split);
    a.s.hist_log = history.data();
    a.s.avail_out = static_cast<uint32_t>(data.size() - split);
    ASSERT_EQ(ez::inflate(&a.s, ez::EZ_NO_FLUSH), ez::EZ_STREAM_END);
    ASSERT_TRUE(out == data);
    // The decoder moves hist_log forward as it writes, so the difference is the number of bytes
    // logged.
    history.resize(static_cast<size_t>(a.s.hist_log - history.data()));
    EXPECT_GT(history.size(), 0u);

    // Second run without the earlier output: replay the header, restore
    // the decoder's fields, take back-references from the history list.
    EngInflater b(-15);
    b.st.mode = ez::HEAD;
    b.st.wrap = 0;
    b.st.last = 0;
    // The captured bit count and hold are stored low byte first. The header need not start on a
    // byte border, so these leftover bits come before its first byte.
    b.st.bits = cap_bits[0] | (cap_bits[1] << 8);
    // The top byte is cast first, because shifting it as an int could run into the sign bit.
    b.st.hold = cap_hold[0] | (cap_hold[1] << 8) | (cap_hold[2] << 16) |
                (static_cast<uint32_t>(cap_hold[3]) << 24);
    b.st.replay = 1;
    b.st.external_history = 0;
    b.s.next_in = header.data();
    b.s.avail_in = static_cast<uint32_t>(header.size());
    uint8_t none[1];
    b.s.next_out = none;
    // The replay rebuilds only the code tables, so it needs no room for output and should simply
    // use up the header bytes.
    b.s.avail_out = 0;
    ASSERT_EQ(ez::inflate(&b.s, ez::EZ_NO_FLUSH), ez::EZ_OK);
    ASSERT_EQ(b.s.avail_in, 0u);
    b.st.replay = 0;
    // The fields are restored after the replay, since reading the header changes the mode and the
    // bit buffer. The code tables are not copied; they come from the replay.
    b.st.mode = saved.mode;
    b.st.extra = saved.extra;
    b.st.wrap = saved.wrap;
    b.st.bits = saved.bits;
    b.st.hold = saved.hold;
    b.st.length = saved.length;
    b.st.offset = saved.offset;
    b.st.last = saved.last;
    std::memcpy(b.st.last_in, saved.last_in, 4);
    b.st.external_history = 1;
    // Output counts from zero again, so a match reaching before position 0 is served from the
    // history list.
    b.s.hist_boundary = 0;
    b.s.hist_list = history.data();
    b.s.total_out = 0;
    Bytes rest(data.size() - split);
    // Input bytes already taken by the first run are not read again; their unused bits come back
    // through hold and bits.
    b.s.next_in = z.data() + consumed;
    b.s.avail_in = static_cast<uint32_t>(z.size() - consumed);
    b.s.next_out = rest.data();
    b.s.avail_out = static_cast<uint32_t>(rest.size());
    ASSERT_EQ(ez::inflate(&b.s, ez::EZ_NO_FLUSH), ez::EZ_STREAM_END) << split;
    EXPECT_TRUE(rest == Bytes(data.begin() + split, data.end())) << split;
    // The list must be used up exactly: a decoder that fetched in another order or amount would
    // end at a different place.
    EXPECT_EQ(b.s.hist_list, history.data() + history.size()) << "history used in order";
  }
}

TEST(EngChecksums, MatchZlib) {
  Bytes data = make_random(100000, 2);
  // 5552 is the most bytes Adler-32 can add up in 32 bits before it must reduce, so the lengths
  // around it test that border; 15 and 16 do so for loops that take 16 bytes at a time.
  for (uint32_t len : {0u, 1u, 15u, 16u, 5551u, 5552u, 5553u, 100000u}) {
    EXPECT_EQ(ez::adler32(1, data.data(), len), ::adler32(1, data.data(), len)) << len;
    EXPECT_EQ(ez::crc32(0, data.data(), len), ::crc32(0, data.data(), len)) << len;
  }
  Bytes ff(70000, 0xff);
  // Bytes of 0xff make the sums grow fastest, which would reveal a reduction that comes too late.
  EXPECT_EQ(ez::adler32(1, ff.data(), 70000), ::adler32(1, ff.data(), 70000));
  // A null buffer returns the starting value 1 and ignores the 7 passed in.
  EXPECT_EQ(ez::adler32(7, nullptr, 0), 1u);
  EXPECT_EQ(ez::crc32(0, nullptr, 0), 0u);
  uint32_t c = ez::crc32(0, data.data(), 1000);
  // Feeding the first result into the second call must equal one pass over all 1500 bytes.
  EXPECT_EQ(ez::crc32(c, data.data() + 1000, 500), ::crc32(0, data.data(), 1500));
  EXPECT_EQ(ez::get_crc_table()[1], 0x77073096u);
}

}  // namespace
