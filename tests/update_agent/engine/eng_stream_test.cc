// Sub-stream readers over the three storage forms, their seeks and whole
// loads, the number encoding, and damaged streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builder_streams.h"
#include "eng_port_fake.h"
#include "eng_stream.h"

namespace {

using db::bytes;

// Adds delta_base to a sub-stream offset before asking the port. SetUp leaves delta_base at 0, so
// in these tests an offset is simply a position in the table given to load().
uint32_t read_hook(uint8_t* buf, uint32_t offset, uint32_t size) {
  return MV_GetDelta(nullptr, buf, delta_base + offset, size);
}

// Mixes data that compresses with data that does not: in each run of 251 bytes the first 100 are
// random and the rest follow i * 7 modulo 256, so b[100] is 700 mod 256 = 188. The seed fixes the
// result, which lets a failure be repeated.
bytes pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i % 251 < 100 ? rng() : i * 7);
  return b;
}

class EngStream : public ::testing::Test {
 protected:
  // The engine's allocator runs inside this buffer, so it has to live as long as the streams and
  // views allocated from it.
  std::vector<uint8_t> ram = std::vector<uint8_t>(8 << 20);
  delta_stream* streams = nullptr;
  stream_view* views[STREAM_COUNT] = {};

  // Tests also call this by hand between cases. It starts the allocator afresh on the same buffer,
  // so pointers obtained from the engine earlier must not be used afterwards.
  void SetUp() override {
    fake_port::reset();
    dlxG = {};
    delta_base = 0;
    mal_create(ram.data(), static_cast<uint32_t>(ram.size()));
    // Has to follow the clearing of dlxG, which wipes the hooks along with the error code and the
    // flags.
    dlxG.hooks.read_delta = read_hook;
  }

  // Lays the stream table out as the delta file and initialises the records.
  void load(const bytes& table) {
    fake_port::delta = table;
    // Byte 0 of the table is the storage mode, so a table needs at least that byte.
    dlxG.comp_mode = table[0];
    uint32_t count = static_cast<uint32_t>((table.size() > 0) ? 6 : 0);
    streams = static_cast<delta_stream*>(mal_allocate_aligned(count * sizeof(delta_stream)));
    dlxG.streams = streams;
    dlxG.stream_views = views;
    // The sub-stream data begins after the mode byte and six 4-byte lengths, at offset 1 + 24 =
    // 25.
    uint32_t off = 1 + 4 * count;
    for (uint32_t i = 0; i < count; i++) {
      // The sub-streams lie back to back in index order, and only their lengths are stored.
      // Lengths of 10 and 20 put the first three starts at 25, 35 and 55.
      uint32_t n = load_le32(table.data() + 1 + 4 * i);
      stream_init(&streams[i], i, off, n);
      off += n;
    }
  }

  // Reports no failure itself; a short or damaged stream shows only in dlxG.error, which callers
  // check afterwards.
  bytes read_all(uint32_t index, size_t n) {
    bytes out(n);
    stream_read(&streams[index], out.data(), static_cast<uint32_t>(n));
    return out;
  }
};

TEST_F(EngStream, EveryStorageFormReadsBackItsData) {
  std::vector<bytes> data;
  // The sizes run from 3000 to 48000 bytes in steps of 9000, so the streams run dry at different
  // rounds of the loop below.
  for (uint32_t i = 0; i < 6; i++) data.push_back(pattern(3000 + i * 9000, i));
  for (uint8_t mode : {0x00, 0xFF, 0x01}) {
    SetUp();
    load(db::encode_streams(mode, data));
    for (uint32_t i = 0; i < 6; i++) {
      stream_restart(i);
      EXPECT_EQ(streams[i].size, data[i].size()) << int(mode) << " " << i;
    }
    // Interleaved reads: each stream keeps its own buffer and chunk size.
    std::vector<bytes> got(6);
    // Sixty rounds of 1000 bytes cover the longest stream, 48000 bytes, with rounds to spare.
    for (size_t step = 0; step < 60000; step += 1000) {
      for (uint32_t i = 0; i < 6; i++) {
        // A finished stream gives n = 0. Such empty reads at the end must not raise an error,
        // which the check of dlxG.error after the loop confirms.
        size_t n = std::min<size_t>(1000, data[i].size() - got[i].size());
        bytes piece = read_all(i, n);
        got[i].insert(got[i].end(), piece.begin(), piece.end());
      }
    }
    EXPECT_EQ(dlxG.error, 0u);
    for (uint32_t i = 0; i < 6; i++) EXPECT_TRUE(got[i] == data[i]) << int(mode) << " " << i;
  }
}

TEST_F(EngStream, ChunkedDeflateLayoutAndRandomSeeks) {
  // 8193 is two chunks of 4096 bytes plus one byte, so the last chunk holds a single byte.
  bytes data = pattern(8193, 3);
  bytes stored = db::deflate_chunked(data);
  EXPECT_EQ(load_le32(stored.data()), 8193u);
  std::vector<bytes> subs = {data, data, {}, {}, {}, {}};
  load(db::encode_streams(0xFF, subs));
  delta_stream* s = &streams[0];
  stream_restart(0);
  ASSERT_EQ(s->chunks, 3u);
  // The stored form is a 4-byte total length, then a 2-byte length for each chunk: 4 + 3 * 2 = 10
  // bytes before the first chunk.
  EXPECT_EQ(s->chunk_offs[0], s->start + 10) << "chunks follow the three lengths";
  std::mt19937 rng(4);
  for (int i = 0; i < 200; i++) {
    // Positions from 0 to 8192 come in random order, so seeks go both ways and cross chunk
    // borders.
    uint32_t p = rng() % 8193;
    stream_seek(s, p);
    // Checked before the byte is read, because the read moves the position on.
    EXPECT_EQ(stream_tell(s), p);
    EXPECT_EQ(stream_read_byte(s), data[p]) << p;
  }
  EXPECT_EQ(dlxG.error, 0u);
}

TEST_F(EngStream, LzmaSeekBackRestartsAndLoadsWhole) {
  bytes data = pattern(50000, 5);
  std::vector<bytes> subs = {{}, {}, data, data, {}, {}};
  load(db::encode_streams(0x01, subs));
  delta_stream* s = &streams[2];
  // A request for zero bytes serves as a probe of where the allocator stands; differences between
  // probes measure what the decoder took.
  uint8_t* before = static_cast<uint8_t*>(mal_allocate(0));
  stream_restart(2);
  // The 8 MiB dictionary of the header is cut to the data's size.
  size_t used = static_cast<uint8_t*>(mal_allocate(0)) - before;
  EXPECT_LT(used, 200u * 1024) << used;
  bytes first = read_all(2, 20000);
  EXPECT_TRUE(bytes(data.begin(), data.begin() + 20000) == first);
  // LZMA can only be decoded forwards, so going back means starting again from the header and must
  // yield the same first bytes.
  stream_seek(s, 0);
  EXPECT_TRUE(read_all(2, 20000) == first);
  size_t reopened = static_cast<uint8_t*>(mal_allocate(0)) - before;
  EXPECT_LT(reopened, 2 * used) << "a restart reuses the decoder's areas";
  // A forward seek from 20000 has to decode and drop the 25000 bytes between.
  stream_seek(s, 45000);
  EXPECT_EQ(stream_read_byte(s), data[45000]);
  // The position just past the last byte is a legal seek target.
  stream_seek(s, 50000);
  EXPECT_EQ(stream_tell(s), 50000u);
  // The whole load gives the same bytes, and the decoder's areas go back.
  stream_view* v = stream_load_whole(3);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(bytes(v->data, v->data + v->length) == data);
  EXPECT_EQ(stream_load_whole(3), v) << "loaded once";
  // The allocator must stand within 64 KiB of the end of the loaded data, so memory used for
  // decoding cannot pile up behind the view.
  EXPECT_LT(mal_allocate(0), static_cast<void*>(v->data + v->length + 64 * 1024));
  EXPECT_EQ(dlxG.error, 0u);
}

TEST_F(EngStream, TopBitOfModeLoadsLzmaStreamsWhole) {
  bytes data = pattern(30000, 6);
  std::vector<bytes> subs = {data, data, data, {}, {}, {}};
  load(db::encode_streams(0x81, subs));
  // 0x81 is mode 0x01 with the top bit set. The restart alone has to fill views[2]; nothing here
  // asks for a whole load.
  stream_restart(2);
  ASSERT_NE(views[2], nullptr);
  EXPECT_TRUE(bytes(views[2]->data, views[2]->data + views[2]->length) == data);
  // And plain streams decode whole through the same entry.
  SetUp();
  load(db::encode_streams(0x00, subs));
  stream_view* v = stream_load_whole(1);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(bytes(v->data, v->data + v->length) == data);
}

TEST_F(EngStream, LzmaDecodingKicksTheWatchdogWhenAsked) {
  bytes data = pattern(40000, 10);
  load(db::encode_streams(0x01, {{}, {}, data, {}, {}, {}}));
  // Set after load() because SetUp clears the flags, and before the restart so that the first
  // refill already sees it.
  dlxG.flags2 |= DLX_FLAG2_WATCHDOG;
  stream_restart(2);
  EXPECT_TRUE(read_all(2, data.size()) == data);
  EXPECT_GE(fake_port::kicks, 5u) << "one kick per refill";
  // A failing kick stops the reading with its value.
  SetUp();
  load(db::encode_streams(0x01, {{}, {}, data, {}, {}, {}}));
  dlxG.flags2 |= DLX_FLAG2_WATCHDOG;
  fake_port::kick_result = 0x80000077;
  stream_restart(2);
  // The bytes are ignored, since only the error left behind matters.
  read_all(2, 100);
  EXPECT_EQ(dlxG.error, 0x80000077u);
}

TEST_F(EngStream, StreamsMadeByTheXzToolDecode) {
  bytes data = pattern(40000, 7);
  // mkstemp replaces the X characters in place, so the array must be writable and afterwards holds
  // the real path.
  char in_path[] = "/tmp/mv_lzma_XXXXXX";
  int fd = mkstemp(in_path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  std::string cmd = std::string("xz --format=lzma -9 -c ") + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  bytes lz;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) lz.insert(lz.end(), buf, buf + n);
  // A zero status shows that the xz tool was found and succeeded; the test needs it on the search
  // path.
  ASSERT_EQ(pclose(p), 0);
  std::remove(in_path);
  ASSERT_GT(lz.size(), 13u);
  // The tool writes an unknown size; the engine needs the real one.
  for (int i = 0; i < 8; i++) lz[5 + i] = static_cast<uint8_t>(uint64_t(data.size()) >> (8 * i));
  // stream_table takes sub-streams already in stored form, whereas encode_streams compresses plain
  // data itself.
  load(db::stream_table(0x01, {{}, {}, lz, {}, {}, {}}));
  stream_restart(2);
  EXPECT_TRUE(read_all(2, data.size()) == data);
  EXPECT_EQ(dlxG.error, 0u);
}

TEST_F(EngStream, BadLzmaHeadersAndEmptyStreams) {
  bytes good = db::lzma_classic(pattern(100, 8));
  struct Case {
    const char* what;
    // An offset into the 13-byte header: properties at 0, dictionary size at 1 to 4, data size at
    // 5 to 12. The value 99 is a marker that fills all eight size bytes with 0xFF.
    size_t at;
    uint8_t value;
    // Properties must stay below 9 * 5 * 5 = 225, so 225 is the first bad value. A 1 at offset 9
    // adds 2^32 to the size.
    uint32_t want;
  } cases[] = {{"properties 225", 0, 225, DLX_ERR_LZMA_HEADER},
               {"high size word", 9, 1, DLX_ERR_LZMA_HEADER},
               {"unknown size", 99, 0, DLX_ERR_LZMA_HEADER}};
  for (const Case& c : cases) {
    SetUp();
    bytes h = good;
    if (c.at == 99) {
      for (int i = 5; i < 13; i++) h[i] = 0xFF;
    } else {
      h[c.at] = c.value;
    }
    load(db::stream_table(0x01, {{}, {}, h, {}, {}, {}}));
    EXPECT_EQ(initLzma(&streams[2], false, nullptr), c.want) << c.what;
  }
  SetUp();
  bytes empty = db::lzma_classic({});
  load(db::stream_table(0x01, {{}, {}, empty, {}, {}, {}}));
  // An empty stream is accepted with result 1 and a size of 0.
  EXPECT_EQ(initLzma(&streams[2], false, nullptr), 1u);
  EXPECT_EQ(streams[2].size, 0u);
  // No read hook: refused before anything is read.
  SetUp();
  load(db::stream_table(0x01, {{}, {}, good, {}, {}, {}}));
  dlxG.hooks.read_delta = nullptr;
  EXPECT_EQ(initLzma(&streams[2], false, nullptr), DLX_ERR_NO_READ_HOOK);
}

TEST_F(EngStream, DamagedStreamsEndWithAnErrorInsideTheirData) {
  bytes data = pattern(20000, 9);
  // A chunk longer than the work area is refused.
  bytes big = db::deflate_chunked(data);
  // Offsets 4 and 5 hold the first chunk's length, low byte first.
  big[4] = 0x01;
  big[5] = 0x12;  // 0x1201 = 4609 bytes
  load(db::stream_table(0xFF, {big, {}, {}, {}, {}, {}}));
  stream_restart(0);
  EXPECT_EQ(dlxG.error, DLX_ERR_DELTA_CORRUPT);

  // A length list that claims more chunks than the stream holds.
  SetUp();
  bytes huge = db::deflate_chunked(data);
  // This is the top byte of the total length: 20000 becomes 0x7F004E20, which would need 520197
  // chunks.
  huge[3] = 0x7F;
  load(db::stream_table(0xFF, {huge, {}, {}, {}, {}, {}}));
  stream_restart(0);
  EXPECT_NE(dlxG.error, 0u);

  // Truncated LZMA data: a short read ends with the stream error.
  SetUp();
  bytes lz = db::lzma_classic(data);
  lz.resize(lz.size() / 2);
  load(db::stream_table(0x01, {{}, {}, lz, {}, {}, {}}));
  stream_restart(2);
  bytes out = read_all(2, data.size());
  EXPECT_NE(dlxG.error, 0u);
  SetUp();
  load(db::stream_table(0x01, {{}, {}, lz, {}, {}, {}}));
  EXPECT_EQ(stream_load_whole(2), nullptr);
  EXPECT_NE(dlxG.error, 0u);

  // Corrupt deflate chunk bytes.
  SetUp();
  bytes bad = db::deflate_chunked(data);
  // Five chunks make a 14-byte head, so offsets 20 to 59 fall inside the first chunk's compressed
  // data.
  for (size_t i = 20; i < 60; i++) bad[i] ^= 0x5a;
  load(db::stream_table(0xFF, {bad, {}, {}, {}, {}, {}}));
  stream_restart(0);
  read_all(0, data.size());
  EXPECT_NE(dlxG.error, 0u);

  // Reading past the end of a plain stream: zeros and an error.
  SetUp();
  load(db::stream_table(0x00, {bytes{1, 2, 3}, {}, {}, {}, {}, {}}));
  stream_restart(0);
  EXPECT_TRUE(read_all(0, 5) == (bytes{1, 2, 3, 0, 0}));
  EXPECT_EQ(dlxG.error, DLX_ERR_DELTA_CORRUPT);
}

TEST_F(EngStream, EscapedNumbersFromStreamsAndViews) {
  struct Case {
    // Values below 0xFF take one byte. 0xFF announces a 16-bit value, low byte first, and 0xFFFF
    // in that place announces a 32-bit one, so 0xFFFE is the largest value in three bytes.
    bytes enc;
    uint32_t value;
  } unsigned_cases[] = {{{0x05}, 5},
                        {{0xFE}, 254},
                        {{0xFF, 0x34, 0x12}, 0x1234},
                        {{0xFF, 0xFE, 0xFF}, 0xFFFE},
                        {{0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}, 0x12345678}};
  struct SCase {
    // The sign is folded into the lowest bit: even n means n / 2 and odd n means -(n + 1) / 2, so
    // 7 gives -4. If the 32-bit form is itself 0xFFFFFFFF, the plain 32-bit value follows.
    bytes enc;
    int32_t value;
  } signed_cases[] = {{{0x00}, 0},
                      {{0x01}, -1},
                      {{0x02}, 1},
                      {{0x03}, -2},
                      {{0x07}, -4},
                      {{0x08}, 4},
                      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80},
                       static_cast<int32_t>(0x80000001u)}};
  // The encodings are joined without separators, so a reader that takes one byte too many or too
  // few spoils the values after it.
  bytes all;
  for (const Case& c : unsigned_cases) all.insert(all.end(), c.enc.begin(), c.enc.end());
  for (const SCase& c : signed_cases) all.insert(all.end(), c.enc.begin(), c.enc.end());
  for (int pass = 0; pass < 2; pass++) {
    SetUp();
    load(db::encode_streams(pass == 0 ? 0x00 : 0x01, {all, {}, {}, {}, {}, {}}));
    stream_view* v = nullptr;
    if (pass == 0) {
      stream_restart(0);
    } else {
      v = stream_load_whole(0);
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(v->length, all.size());
    }
    for (const Case& c : unsigned_cases) {
      EXPECT_EQ(v ? buf_read_number(v) : stream_read_number(&streams[0]), c.value) << "pass " << pass << " err " << dlxG.error;
    }
    for (const SCase& c : signed_cases) {
      EXPECT_EQ(v ? buf_read_signed_number(v) : stream_read_signed_number(&streams[0]), c.value)
          << pass;
    }
    EXPECT_EQ(dlxG.error, 0u);
  }
  // The builder's writer round-trips through the readers, wide form too.
  bytes enc;
  // The values sit on the borders of the forms: 127 folds to 254, the last single byte, and -128
  // folds to 255, the first that needs an escape.
  std::vector<int32_t> values = {0, -1, 1, 127, -128, 254, 255, 65534, 65535, -65536,
                                 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)};
  for (int32_t x : values) db::put_signed_number(enc, x);
  db::put_number_wide(enc, 7);
  db::put_number_wide(enc, 0x10000);
  SetUp();
  load(db::stream_table(0x00, {enc, {}, {}, {}, {}, {}}));
  stream_restart(0);
  for (int32_t x : values) EXPECT_EQ(stream_read_signed_number(&streams[0]), x);
  // Wide numbers have their own reader and must be read in the order written.
  EXPECT_EQ(stream_read_number_wide(&streams[0]), 7u);
  EXPECT_EQ(stream_read_number_wide(&streams[0]), 0x10000u);
  // A view read past its end fails without reading out of bounds.
  stream_view* v = stream_load_whole(0);
  ASSERT_NE(v, nullptr);
  // Leaves one byte where the next read wants four.
  v->position = v->length - 1;
  buf_read_le32(v);
  EXPECT_EQ(dlxG.error, DLX_ERR_DELTA_CORRUPT);
}

}  // namespace
