/*
 * Checks the text and number conversions, the string escape decoder, the flow control event test
 * and the hex dump. Most tests feed in short, malformed or empty input and compare the exact bytes
 * and the returned count, because callers rely on the count to know how much was written.
 */
#include <gtest/gtest.h>

#include <string>

#include "gki_api.h"
#include "kstd_test_root.h"
#include "utl_api.h"

TEST(Scru, AsciiToUintByWidth) {
  // Digits are hexadecimal and only the low bytes that fit the width are kept: "100" at width 1 is
  // 0x100, which leaves 0, and "123456789" at width 4 loses its leading 1.
  struct Case {
    const char* text;
    UINT8 width;
    UINT32 want;
  } cases[] = {{"ff", 1, 0xFF}, {"100", 1, 0},       {"10", 1, 16},
               {"5", 1, 5},     {"ABCD", 2, 0xABCD}, {"123456789", 4, 0x23456789},
               {"", 4, 0},      {nullptr, 4, 0}};
  for (const auto& c : cases) {
    UINT32 out = 0xEEEEEEEE;
    scru_ascii_2_uint(c.text, c.width, &out);
    UINT32 mask = c.width == 1 ? 0xFF : c.width == 2 ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(out & mask, c.want) << (c.text ? c.text : "null");
  }
  UINT32 untouched = 7;
  // Width 3 is not supported and leaves the output alone.
  scru_ascii_2_uint("12", 3, &untouched);
  EXPECT_EQ(untouched, 7u);
}

TEST(Scru, AddressesAndHex) {
  BD_ADDR a;
  scru_ascii_2_bdaddr("0a1B2c3D4e5F", a);
  const BD_ADDR want = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  EXPECT_EQ(memcmp(a, want, 6), 0);
  char text[13];
  scru_bdaddr_2_ascii(a, text);
  EXPECT_STREQ(text, "0A1B2C3D4E5F");
  // A short text stops at its end instead of reading past it.
  scru_ascii_2_bdaddr("12", a);
  const BD_ADDR short_want = {0x12, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(a, short_want, 6), 0);

  UINT8 hex[8] = {};
  // An odd digit count fills the high half of the last byte, so "ABC" gives AB C0 and a count of
  // 2.
  EXPECT_EQ(scru_ascii_2_hex("ABC", 8, hex), 2);
  EXPECT_EQ(hex[0], 0xAB);
  EXPECT_EQ(hex[1], 0xC0);
  // The second argument caps the output: six digits would make three bytes, but two are written.
  EXPECT_EQ(scru_ascii_2_hex("ABCDEF", 2, hex), 2);
  EXPECT_EQ(scru_ascii_2_hex("AB", 0, hex), 0);
  EXPECT_EQ(scru_ascii_2_hex("", 4, hex), 0);

  const UINT8 bytes[] = {0x01, 0xAB};
  char out[16];
  scru_hex_2_ascii(bytes, 2, out);
  EXPECT_STREQ(out, "01AB");
  scru_hex_2_string(bytes, 2, out);
  EXPECT_STREQ(out, "\\x01\\xAB");
  DEV_CLASS cod;
  scru_ascii_2_dev_class("5a020C", cod);
  EXPECT_EQ(cod[0], 0x5A);
  EXPECT_EQ(cod[2], 0x0C);

  BD_ADDR flipped;
  scru_flip_bda(flipped, want);
  EXPECT_EQ(flipped[0], 0x5F);
  EXPECT_EQ(flipped[5], 0x0A);
}

TEST(Scru, TranslateAndCopyString) {
  // In these rows the count includes the NUL if the text is empty or has a plain character, but
  // not if it consists of decoded escapes alone. "\\65" is read as decimal 65, which is 'A', while
  // "\\x41" is hexadecimal. Malformed escapes are copied as they stand.
  struct Case {
    const char* in;
    std::string want;  // bytes written, NUL included when written
  } cases[] = {
      {"\\x41\\x42", std::string("AB")},
      {"a\\x41", std::string("aA\0", 3)},
      {"\\q", std::string("\\q\0", 3)},
      {"", std::string("\0", 1)},
      {"\\65", std::string("A")},
      {"\\7x", std::string("\x07x\0", 3)},
      {"\\xZy", std::string("\\xZy\0", 5)},
      {"\\xZ", std::string("\\xZ\0", 4)},  // no character after the Z
      {"ab\\", std::string("ab\\\0", 4)},
      {"ab\\x", std::string("ab\\x\0", 5)},
  };
  for (const auto& c : cases) {
    UINT8 out[32];
    // The filler makes a NUL that was counted but never written show up as a mismatch.
    memset(out, 0xEE, sizeof(out));
    UINT16 n = scru_translate_and_copy_string(c.in, out);
    EXPECT_EQ(std::string((char*)out, n), c.want) << c.in;
  }
  UINT8 out[4];
  EXPECT_EQ(scru_translate_and_copy_string(nullptr, out), 1);
}

TEST(Scru, FlowControlEventAndDump) {
  UINT8 mem[sizeof(BT_HDR) + 8] = {};
  BT_HDR* p = (BT_HDR*)mem;
  UINT8* pkt = (UINT8*)(p + 1);
  p->len = 5;
  // A Command Complete event whose opcode is zero completes no command and only returns credits.
  const UINT8 credit_only[] = {0x0E, 0x03, 0x01, 0x00, 0x00};
  memcpy(pkt, credit_only, 5);
  EXPECT_TRUE(scru_hci_flow_control_event(p));
  pkt[3] = 0x03;  // HCI_Reset's completion
  EXPECT_FALSE(scru_hci_flow_control_event(p));
  // Two bytes end before the opcode, so the event must not be classified from what lies behind
  // them.
  p->len = 2;
  EXPECT_FALSE(scru_hci_flow_control_event(p));

  LogCapture cap;
  UINT8 data[20];
  for (int i = 0; i < 20; i++) data[i] = (UINT8)(0x41 + i);
  // An unprintable byte, shown as a dot in the text column.
  data[1] = 0x07;
  scru_dump_hex(data, "title", 20);
  auto lines = cap.all();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "title");
  // Six characters of offset plus 16 columns of three make 54, which is also where the text column
  // starts.
  EXPECT_EQ(lines[1].text.size(), 54u);
  EXPECT_EQ(lines[1].text.substr(0, 12), "      00 01 ");
  EXPECT_EQ(lines[2].text.substr(0, 12), "0000: 41 07 ");
  EXPECT_EQ(lines[2].text.substr(54), "A.CDEFGHIJKLMNOP");
  EXPECT_EQ(lines[3].text.substr(0, 6), "0010: ");
  EXPECT_EQ(lines[3].text.substr(54), "QRST");
  // The last row holds four bytes, so the 12 missing ones are padded with 12 * 3 = 36 spaces to
  // keep the text aligned.
  EXPECT_EQ(lines[3].text.substr(18, 36), std::string(36, ' '));
  cap.clear();
  dumpbin(data, 0);
  EXPECT_TRUE(cap.all().empty());
}
