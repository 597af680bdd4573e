// Low-level vendor commands: the exact parameter bytes of each.
#include <gtest/gtest.h>

#include "btm_test_util.h"
#include "hci_vsc.h"

using btmtest::Cmd;
using btmtest::OnStack;
using btmtest::TakeCommands;

namespace {

// Handed to the vendor commands that take a completion callback; it stays empty because commands
// wait on the queue and the checks read only return values and queued bytes.
void Done(tBTM_VSC_CMPL*) {}

TEST(VendorCommandTest, ParameterBytes) {
  // One row per command: the call, the value it returns at once, and the single queued command it
  // must leave. The two PCM mute rows expect BTM_SUCCESS where the others expect BTM_CMD_STARTED;
  // they pass no callback.
  struct Case {
    const char* what;
    std::function<UINT8()> send;
    UINT16 opcode;
    std::vector<UINT8> params;
    UINT8 result;
  };
  // Static storage lets the captureless lambdas below name these tables.
  static const UINT8 features[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const UINT8 carrier[5] = {9, 8, 7, 6, 5};
  static const UINT8 addr[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  // Count 2 means two entries of two bytes, so the command is 1 + 4 = 5 bytes long.
  static tHXR77XX_RF_REPROG_TABLE reprog = {2, {0xA1, 0xA2, 0xB1, 0xB2}};
  // Two counts come first, then 1 x 2 bytes of the first table and 2 x 2 of the second: 2 + 2 + 4
  // = 8 parameter bytes.
  static tHXR77XX_RF_ATTEN_TABLE atten = {1, 2, {0xC1, 0xC2}, {0xD1, 0xD2, 0xE1, 0xE2}};
  // Count 30 is over the limit: 11 entries are sent, 1 + 22 = 23 bytes, and the count byte is
  // lowered to 11 to agree with them.
  static tHXR77XX_RF_REPROG_TABLE reprog_big = {30, {0}};
  std::vector<UINT8> ram_big(300, 0x5A);
  // Address 0x1000 goes low byte first and takes four bytes; 251 data bytes bring the total to
  // 255, the most that the one-byte parameter length can state.
  std::vector<UINT8> ram_expect = {0x00, 0x10, 0x00, 0x00};
  ram_expect.insert(ram_expect.end(), 251, 0x5A);
  std::vector<UINT8> reprog_big_expect(1 + 22, 0);
  reprog_big_expect[0] = 11;
  const Case cases[] = {
      {"peek RF register",
       [] { return qre_vsc_super_peek_bluerf(0x42, Done); },
       0xFC0A,
       {1, 0x42},
       BTM_CMD_STARTED},
      {"poke RF register",
       [] { return qre_vsc_super_poke_bluerf(0x42, 0x99, Done); },
       0xFC0A,
       {2, 0x42, 0x99},
       BTM_CMD_STARTED},
      {"peek ARM memory",
       [] { return qre_vsc_super_peek_armmem(0x00201234, Done); },
       0xFC0A,
       {4, 0x34, 0x12, 0x20, 0x00},
       BTM_CMD_STARTED},
      {"poke ARM memory",
       [] { return qre_vsc_super_poke_armmem(0x1000, 1, Done); },
       0xFC0A,
       {5, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
       BTM_CMD_STARTED},
      {"local features",
       [] { return qre_vsc_write_local_features(features, Done); },
       0xFC0B,
       {1, 2, 3, 4, 5, 6, 7, 8},
       BTM_CMD_STARTED},
      {"carrier frequency",
       [] { return HXR77XX_set_tx_carrier_frequency(carrier, Done); },
       0xFC14,
       {9, 8, 7, 6, 5},
       BTM_CMD_STARTED},
      {"key size",
       [] { return HXR77XX_set_encryption_key_size(0x0107, Done); },
       0xFC16,
       {0x07, 0x01},
       BTM_CMD_STARTED},
      {"RF reprogramming table",
       [] { return HXR77XX_write_rf_reprogramming_table(&reprog, Done); },
       0xFC3C,
       {2, 0xA1, 0xA2, 0xB1, 0xB2},
       BTM_CMD_STARTED},
      {"RF reprogramming table over the limit",
       [] { return HXR77XX_write_rf_reprogramming_table(&reprog_big, Done); }, 0xFC3C,
       reprog_big_expect, BTM_CMD_STARTED},
      {"RF attenuation table",
       [] { return HXR77XX_write_rf_attenuation_table(&atten, Done); },
       0xFC43,
       {1, 2, 0xC1, 0xC2, 0xD1, 0xD2, 0xE1, 0xE2},
       BTM_CMD_STARTED},
      {"UART clock 0 sends 1",
       [] { return HXR77XX_write_uart_clock_setting(0, Done); },
       0xFC45,
       {1},
       BTM_CMD_STARTED},
      {"UART clock 3 sends 1",
       [] { return HXR77XX_write_uart_clock_setting(3, Done); },
       0xFC45,
       {1},
       BTM_CMD_STARTED},
      {"UART clock 2",
       [] { return HXR77XX_write_uart_clock_setting(2, Done); },
       0xFC45,
       {2},
       BTM_CMD_STARTED},
      {"write RAM cut to 251 bytes",
       [&] { return qre_vsc_write_ram(0x1000, (UINT16)ram_big.size(), ram_big.data(), Done); },
       0xFC4C, ram_expect, BTM_CMD_STARTED},
      {"read RAM",
       [] { return qre_vsc_read_ram(0x00085D00, 16, Done); },
       0xFC4D,
       {0x00, 0x5D, 0x08, 0x00, 16},
       BTM_CMD_STARTED},
      {"PCM mute without enable",
       [] { return HXR77XX_set_pcm_mute(FALSE, TRUE); },
       0xFC5E,
       {0x02},
       BTM_SUCCESS},
      {"PCM enable and mute",
       [] { return HXR77XX_set_pcm_mute(TRUE, TRUE); },
       0xFC5E,
       {0x03},
       BTM_SUCCESS},
      {"address unchanged",
       [] { return HXR77XX_set_bd_addr(addr, Done); },
       0xFC01,
       {0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
       BTM_CMD_STARTED},
  };
  OnStack(BTM_DEV_STATE_READY, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.result, c.send());
      // Taking the commands empties the queue, so the next row starts clean and a count of 1
      // proves that this call sent nothing extra.
      auto cmds = TakeCommands();
      // A failed ASSERT leaves only this lambda; OnStack still empties the queue and shuts the
      // stack down.
      ASSERT_EQ(1u, cmds.size());
      EXPECT_EQ(c.opcode, cmds[0].opcode);
      EXPECT_EQ(c.params, cmds[0].params);
    }
    // A null feature pointer is turned down before anything is queued.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, qre_vsc_write_local_features(nullptr, Done));
    EXPECT_TRUE(TakeCommands().empty());
    // No buffer: nothing is sent and the caller hears of it.
    auto held = hcitest::DrainPools(16);
    EXPECT_EQ(BTM_NO_RESOURCES, qre_vsc_super_peek_bluerf(1, Done));
    // The drained buffers go back here, before OnStack shuts the stack down.
    hcitest::Release(&held);
  });
}

}  // namespace
