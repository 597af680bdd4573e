/*
 * Checks the engine's low-level helpers: CRC, byte order, UTF-16 and ASCII strings, memory moves
 * and division. The CRC is compared with zlib as an independent reference, while most other
 * helpers are held against small literal cases. CRC errors, watchdog behaviour and image byte
 * order go through globals, so the fixture resets them before each test.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "eng_port_fake.h"
#include "eng_crc32.h"
#include "engine_int.h"

namespace {

class EngRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_port::reset();
    dlxG = {};
    // This switch is a global outside dlxG, so clearing dlxG does not reset it.
    image_little_endian = 0;
  }
};

TEST_F(EngRuntime, CrcMatchesZlibOverLengthsAndAlignments) {
  std::mt19937 rng(7);
  // The 16 spare bytes let the longest length start at any of the eight alignments without running
  // past the buffer.
  std::vector<uint8_t> buf(70000 + 16);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  // Around the folding sizes of the carry-less forms (16-byte steps, 128-
  // and 256-byte lanes) as well as the watchdog's 8 KiB.
  const uint32_t lengths[] = {0,    1,    3,    7,    8,    9,     63,   127, 128,
                              129,  143,  144,  255,  256,  271,   511,  512, 527,
                              1000, 4096, 8191, 8192, 8193, 65536, 70000};
  for (uint32_t align = 0; align < 8; align++) {
    for (uint32_t len : lengths) {
      const uint8_t* p = buf.data() + align;
      uint32_t want = static_cast<uint32_t>(::crc32(0, p, len));
      EXPECT_EQ(calc_sig(p, len, 0), want) << "len " << len << " align " << align;
      // The table form is the fallback where the processor lacks the multiply.
      EXPECT_EQ(~crc32_run_table(~0u, p, len), want) << "len " << len;
      // Chained through the seed in two uneven pieces.
      uint32_t cut = len / 3;
      // A length of 1000 splits into 333 and 667. Lengths 0 and 1 give an empty first piece, which
      // must hand the seed on unchanged.
      EXPECT_EQ(calc_sig(p + cut, len - cut, calc_sig(p, cut, 0)), want);
      // Joined from the two CRCs, as the closing image check joins sectors.
      EXPECT_EQ(crc32_combine(calc_sig(p, cut, 0), calc_sig(p + cut, len - cut, 0), len - cut),
                want)
          << "len " << len;
    }
  }
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(calc_sig0(abc, 3), 0x352441C2u);
}

TEST_F(EngRuntime, CrcKicksWatchdogEvery8KiBWhenAsked) {
  // One byte beyond three full blocks, so a fourth kick is due at offset 24576.
  std::vector<uint8_t> buf(3 * 8192 + 1, 0x5A);
  uint32_t plain = calc_sig0(buf.data(), buf.size());
  EXPECT_EQ(fake_port::kicks, 0u);
  dlxG.flags2 = DLX_FLAG2_WATCHDOG;
  EXPECT_EQ(calc_sig0(buf.data(), buf.size()), plain);
  EXPECT_EQ(fake_port::kicks, 4u);  // before bytes 0, 8192, 16384, 24576
  fake_port::kick_result = 0x80000077;
  // Even ten bytes cause one kick. The return value carries the CRC, so the hook's failure is
  // reported through dlxG.error.
  calc_sig0(buf.data(), 10);
  EXPECT_EQ(dlxG.error, 0x80000077u);
}

TEST_F(EngRuntime, ByteOrderHelpers) {
  const uint8_t b[] = {0x01, 0x02, 0x03, 0x04};
  const uint8_t neg[] = {0xFE, 0xFF};
  struct {
    int little;
    uint32_t u32;
    int16_t u16;
  } cases[] = {{1, 0x04030201, 0x0201}, {0, 0x01020304, 0x0102}};
  for (const auto& c : cases) {
    // The same four bytes are read in both orders, and storing the value again must reproduce
    // them.
    image_little_endian = c.little;
    EXPECT_EQ(load_image_u32(b), c.u32);
    EXPECT_EQ(load_image_u16(b), c.u16);
    uint8_t out[4];
    store_image_u32(out, c.u32);
    EXPECT_EQ(0, memcmp(out, b, 4));
    store_image_u16(out, static_cast<uint16_t>(c.u16));
    EXPECT_EQ(0, memcmp(out, b, 2));
  }
  // The bytes FE FF form 0xFFFE, which is -2 as a signed 16-bit value, so a caller wanting an
  // unsigned number must cast.
  EXPECT_EQ(load_le16(neg), -2);  // 16-bit results are signed
  EXPECT_EQ(load_le32(b), 0x04030201u);
  uint8_t o[4];
  store_le32(o, 0xA1B2C3D4);
  EXPECT_EQ(load_le32(o), 0xA1B2C3D4u);
}

TEST_F(EngRuntime, Utf16Strings) {
  uint16_t a[32], b[32];
  ascii_to_utf16(a, "System/Bin");
  ascii_to_utf16(b, "system/bin");
  EXPECT_EQ(utf16_strlen(a), 10u);
  EXPECT_EQ(utf16_strcasecmp(a, b), 0);
  EXPECT_LT(utf16_strcmp(a, b), 0);  // 'S' < 's'
  EXPECT_EQ(utf16_strncasecmp(a, b, 3), 0);
  uint16_t tail[8];
  ascii_to_utf16(tail, "/x");
  // The destination needs room for both strings and the terminator: 10 + 2 + 1 = 13 of the 32
  // units.
  utf16_strcat(a, tail);
  char ascii[32];
  EXPECT_STREQ(utf16_to_ascii(ascii, a), "System/Bin/x");
  uint16_t needle[8];
  ascii_to_utf16(needle, "Bin");
  // "System/" takes seven units, so the match starts at a + 7.
  EXPECT_EQ(utf16_strstr(a, needle), a + 7);
  EXPECT_EQ(utf16_strstr(needle, a), nullptr);  // longer needle
  const uint16_t wide[] = {'a', 0x100, 'b', 0};
  // 0x100 does not fit in one byte. The conversion fails as a whole instead of cutting the unit to
  // 0, which would end the string early.
  EXPECT_EQ(utf16_to_ascii(ascii, wide), nullptr);
  uint16_t copy[8];
  utf16_strcpy(copy, needle);
  EXPECT_EQ(utf16_strcmp(copy, needle), 0);
}

TEST_F(EngRuntime, AsciiCaseCompare) {
  const char* s = "abc";
  struct {
    const char* a;
    const char* b;
    // The results are exactly -1, 0 or 1. A null pointer sorts before a string and equals another
    // null, and a prefix sorts before the longer string.
    int32_t want;
  } cases[] = {{"ABC", "abc", 0}, {"abd", "ABC", 1}, {"ab", "abc", -1},    {nullptr, "a", -1},
               {"a", nullptr, 1}, {s, s, 0},         {nullptr, nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(ascii_strcasecmp(c.a, c.b), c.want) << c.a << c.b;
  EXPECT_EQ(ascii_strncasecmp("abcX", "ABCy", 3), 0);
}

TEST_F(EngRuntime, MemmoveOverlapsBothWays) {
  alignas(4) uint8_t buf[32];
  for (int dir = 0; dir < 2; dir++) {
    for (uint32_t shift : {2u, 4u}) {
      for (int i = 0; i < 32; i++) buf[i] = static_cast<uint8_t>(i);
      // With dir 0 the destination lies above the source, so a plain forward copy would overwrite
      // bytes not yet read; dir 1 is the opposite case.
      uint8_t* src = buf + (dir ? shift : 0);
      uint8_t* dst = buf + (dir ? 0 : shift);
      // The length exceeds the shift, so the ranges overlap: for shift 4 and dir 0, bytes 0 to 13
      // move to 4 to 17.
      engine_memmove(dst, src, 10 + shift);
      for (uint32_t i = 0; i < 10 + shift; i++) {
        EXPECT_EQ(dst[i], (dir ? shift : 0) + i) << "dir " << dir << " shift " << shift;
      }
    }
  }
  uint8_t x[4] = {1, 2, 3, 4}, y[4] = {1, 2, 9, 4};
  EXPECT_LT(engine_memcmp(x, y, 4), 0);
  // The arrays first differ at index 2, so a length of 2 must compare equal.
  EXPECT_EQ(engine_memcmp(x, y, 2), 0);
  engine_memset(x, 0xAB, 4);
  EXPECT_EQ(x[3], 0xAB);
}

TEST_F(EngRuntime, Division) {
  // The operands must be treated as unsigned; as a signed value 0xFFFFFFFF is -1, and the quotient
  // would be 0.
  EXPECT_EQ(engine_udiv(0xFFFFFFFF, 0x10), 0x0FFFFFFFu);
  EXPECT_EQ(engine_umod(0xFFFFFFFF, 0x10), 0xFu);
  EXPECT_EQ(engine_umod(7, 7), 0u);
}

}  // namespace
