// Scan modes and extended inquiry response: the commands each setting
// sends, and EIR building and parsing, malformed data included.
#include <gtest/gtest.h>

#include "btm_test_util.h"

using btmtest::Cmd;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

// Takes ints so that expected bytes can be written without casts; each value is cut to its low
// eight bits.
std::vector<UINT8> V(std::initializer_list<int> l) {
  std::vector<UINT8> v;
  for (int x : l) v.push_back((UINT8)x);
  return v;
}

TEST(BtmScanTest, GeneralDiscoverableWithDefaults) {
  OnStack(BTM_DEV_STATE_READY, [] {
    btm_cb.btm_inq_vars.inq_scan_window = 0;  // differs from the defaults
    // Zero for window and interval selects the defaults. They differ from the window forced to 0
    // above, which is why the activity command 0x0C1E is sent.
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C3A, 0x0C1E, 0x0C1A}), Opcodes(c));
    EXPECT_EQ(V({1, 0x33, 0x8B, 0x9E}), c[0].params);     // one IAC: GIAC
    // Interval 0x0800 and window 0x0012, each least significant byte first.
    EXPECT_EQ(V({0x00, 0x08, 0x12, 0x00}), c[1].params);  // interval, window
    // Bit 0 of the scan enable value is inquiry scan and bit 1 is page scan, so the connectable
    // case below expects 0x03.
    EXPECT_EQ(V({0x01}), c[2].params);
    EXPECT_EQ(BTM_GENERAL_DISCOVERABLE, BTM_ReadDiscoverability(nullptr, nullptr));
    // Same window again: no activity command; connectable adds page scan.
    btm_cb.btm_inq_vars.connectable_mode = BTM_CONNECTABLE;
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C3A, 0x0C1A}), Opcodes(c));
    EXPECT_EQ(V({0x03}), c[1].params);
  });
}

TEST(BtmScanTest, LimitedModeFollowsClassOfDevice) {
  OnStack(BTM_DEV_STATE_READY, [] {
    const DEV_CLASS cod = {0x5A, 0x02, 0x0C};
    BTM_SetDeviceClass(cod);
    // Discards what setting the class sent, so that the next list holds the discoverability
    // commands alone.
    TakeCommands();
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_LIMITED_DISCOVERABLE, 0, 0));
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C3A, 0x0C1E, 0x0C1A, 0x0C24}), Opcodes(c));
    // The leading 2 counts the access codes; a limited discoverable device answers general
    // inquiries as well.
    EXPECT_EQ(V({2, 0x00, 0x8B, 0x9E, 0x33, 0x8B, 0x9E}), c[0].params);  // LIAC, GIAC
    // 0x5A020C with bit 13 (0x2000) added is 0x5A220C.
    EXPECT_EQ(V({0x0C, 0x22, 0x5A}), c[3].params);  // bit 13 set, sent least significant first
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    c = TakeCommands();
    ASSERT_EQ(0x0C24, c.back().opcode);
    // Going back to general mode must clear bit 13 again, or peers would still see the device as
    // limited discoverable.
    EXPECT_EQ(V({0x0C, 0x02, 0x5A}), c.back().params);
  });
}

TEST(BtmScanTest, RangesAndStatesAreChecked) {
  OnStack(BTM_DEV_STATE_READY, [] {
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetDiscoverability(3, 0, 0));
    // The window comes before the interval in the arguments. 0x0010 is one below the smallest
    // window HCI allows, 0x0011.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0x0010, 0x0800));
    // Each value is in range by itself, but a window of 0x0100 does not fit into an interval of
    // 0x0080.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0x0100, 0x0080));
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetConnectability(BTM_CONNECTABLE, 0x0010, 0x0800));
    // Refused settings must not reach the controller, not even in part.
    EXPECT_TRUE(TakeCommands().empty());
    // The limits hold only for connectable mode.
    EXPECT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_NON_CONNECTABLE, 5, 5));
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C1C, 0x0C1A}), Opcodes(c));
    // Neither discoverable nor connectable, so both scans are off.
    EXPECT_EQ(V({0x00}), c[1].params);
    // Until the reset is finished, both setters answer BTM_DEV_RESET even for valid arguments.
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_AFTER_RESET;
    EXPECT_EQ(BTM_DEV_RESET, BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0));
    EXPECT_EQ(BTM_DEV_RESET, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
  });
}

TEST(BtmScanTest, ScanTypesInquiryModeAndTxPower) {
  OnStack(BTM_DEV_STATE_READY, [] {
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_SetPageScanType(BTM_SCAN_TYPE_INTERLACED));
    btm_cb.devcb.local_features[3] = 0x30;  // interlaced page and inquiry scan
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetPageScanType(2));
    EXPECT_EQ(BTM_SUCCESS, BTM_SetPageScanType(BTM_SCAN_TYPE_STANDARD));  // already so
    EXPECT_EQ(BTM_SUCCESS, BTM_SetPageScanType(BTM_SCAN_TYPE_INTERLACED));
    EXPECT_EQ(BTM_SUCCESS, BTM_SetInquiryScanType(BTM_SCAN_TYPE_INTERLACED));
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_SetInquiryMode(BTM_INQ_RESULT_WITH_RSSI));
    // The value is checked before the feature: 3 is illegal, while the valid RSSI mode above is
    // merely unsupported, since bit 0x40 is not set.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetInquiryMode(3));
    // The range is -70 to 20 dBm, so this is one step below it and the next call is at its upper
    // end.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_WriteInquiryTxPower(-71));
    EXPECT_EQ(BTM_SUCCESS, BTM_WriteInquiryTxPower(20));
    auto c = TakeCommands();
    // One command per accepted change. Setting the standard page scan type, already in force, sent
    // nothing.
    ASSERT_EQ((std::vector<UINT16>{0x0C47, 0x0C43, 0x0C59}), Opcodes(c));
    EXPECT_EQ(V({1}), c[0].params);
    EXPECT_EQ(V({20}), c[2].params);
    BT_HDR* eir = (BT_HDR*)GKI_getpoolbuf(2);
    // The callee takes over the buffer even when it refuses, so the test must not free it again.
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_WriteEIR(eir));  // no EIR: buffer freed
  });
}

tBTM_INQ_TXPWR_RESULTS txpwr;
int txpwr_calls;
// Copies the result, since the test reads it after the callback has returned.
void TxPowerCb(void* p) {
  txpwr = *(tBTM_INQ_TXPWR_RESULTS*)p;
  txpwr_calls++;
}

TEST(BtmScanTest, InquiryResponseTxPowerRead) {
  OnStack(BTM_DEV_STATE_READY, [] {
    txpwr_calls = 0;
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadInquiryRspTxPower(TxPowerCb));
    // One read at a time: the second is refused until the completion of the first arrives.
    EXPECT_EQ(BTM_BUSY, BTM_ReadInquiryRspTxPower(TxPowerCb));
    EXPECT_EQ((std::vector<UINT16>{0x0C58}), Opcodes(TakeCommands()));
    // Status 0, then the power as a signed byte: 0xF6 is -10.
    const UINT8 ok[] = {0, 0xF6};
    btm_read_linq_tx_power_complete(ok);
    ASSERT_EQ(1, txpwr_calls);
    EXPECT_EQ(BTM_SUCCESS, txpwr.status);
    EXPECT_EQ(-10, txpwr.tx_power);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadInquiryRspTxPower(TxPowerCb));
    // A failed read holds just the status here, so the handler must not look for a power byte
    // after it. The caller still gets its callback, with the HCI code passed on.
    const UINT8 bad[] = {0x0C};
    btm_read_linq_tx_power_complete(bad);
    EXPECT_EQ(BTM_ERR_PROCESSING, txpwr.status);
    EXPECT_EQ(0x0C, txpwr.hci_status);
  });
}

TEST(BtmEirTest, ServiceMaskAndSupportedList) {
  UINT32 mask[2] = {0, 0};
  BTM_AddEirService(mask, 0x1105);
  // Each word holds 32 positions, so 45 becomes bit 45 - 32 = 13 of mask[1].
  BTM_AddEirService(mask, 0x1402);  // position 45: second word
  BTM_AddEirService(mask, 0x110B);
  // An unknown UUID leaves both words unchanged and is reported as absent afterwards.
  BTM_AddEirService(mask, 0x1234);  // not in the table
  EXPECT_EQ(1u << 5 | 1u << 11, mask[0]);
  EXPECT_EQ(1u << 13, mask[1]);
  EXPECT_TRUE(BTM_HasEirService(mask, 0x1402));
  EXPECT_FALSE(BTM_HasEirService(mask, 0x1234));

  UINT8 out[8] = {0};
  UINT8* p = out;
  UINT8 n = 0;
  // Room is counted in UUIDs, not bytes. Three services are set and two fit, so the list is marked
  // as incomplete, and p moves on by 2 * 2 = 4 bytes. Services come in order of position, each
  // least significant byte first.
  EXPECT_EQ(BTM_EIR_MORE_16BITS_UUID_TYPE, BTM_GetEirSupportedServices(mask, &p, 2, &n));
  EXPECT_EQ(2, n);
  EXPECT_EQ(out + 4, p);
  EXPECT_EQ(V({0x05, 0x11, 0x0B, 0x11}), std::vector<UINT8>(out, out + 4));
  // The call above advanced p, so it has to be set back before the buffer is used again.
  p = out;
  // Room for exactly the three services is enough for the list to count as complete.
  EXPECT_EQ(BTM_EIR_COMPLETE_16BITS_UUID_TYPE, BTM_GetEirSupportedServices(mask, &p, 3, &n));
  EXPECT_EQ(3, n);
  BTM_RemoveEirService(mask, 0x110B);
  EXPECT_FALSE(BTM_HasEirService(mask, 0x110B));
}

// EIR data of 240 bytes built from the given elements, zero padded.
std::vector<UINT8> Eir(std::initializer_list<std::vector<UINT8>> elems) {
  std::vector<UINT8> d;
  for (const auto& e : elems) d.insert(d.end(), e.begin(), e.end());
  // The zero padding doubles as an end mark, because a zero length byte stops the parser.
  d.resize(BTM_EIR_MAX_LEN, 0);
  return d;
}

TEST(BtmEirTest, InquiryResultServices) {
  // The Bluetooth base UUID least significant byte first, which puts the 16-bit value 0x110B at
  // bytes 12 and 13.
  const UINT8 base110b[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                              0x00, 0x10, 0x00, 0x00, 0x0B, 0x11, 0x00, 0x00};
  // The length counts the type byte too: 1 + 16 = 17.
  std::vector<UINT8> e128 = {17, 0x07};
  e128.insert(e128.end(), base110b, base110b + 16);
  // complete follows the complete 16-bit list (type 0x03) alone: the complete 128-bit list (type
  // 0x07) still expects 0. In the 32-bit case 0x00001112 is kept, while 0x00011112 does not fit
  // into 16 bits.
  struct Case {
    const char* what;
    std::vector<UINT8> eir;
    std::vector<UINT16> has;
    UINT8 complete;
  } cases[] = {
      {"complete 16-bit list", Eir({{5, 0x03, 0x05, 0x11, 0x0A, 0x11}}), {0x1105, 0x110A}, 1},
      {"incomplete 16-bit list", Eir({{3, 0x02, 0x1F, 0x11}}), {0x111F}, 0},
      {"32-bit list, large value skipped",
       Eir({{9, 0x05, 0x12, 0x11, 0, 0, 0x12, 0x11, 1, 0}}),
       {0x1112},
       0},
      {"128-bit form of 0x110B only", Eir({e128}), {0x110B}, 0},
      {"name element before the list",
       Eir({{3, 0x09, 'a', 'b'}, {3, 0x03, 0x08, 0x11}}),
       {0x1108},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tBTM_INQ_RESULTS r = {};
    btm_set_eir_uuid(c.eir.data(), &r);
    EXPECT_EQ(c.complete, r.eir_complete_list);
    // The expected mask is built with BTM_AddEirService, so the cases need not know the bit
    // positions.
    UINT32 want[2] = {0, 0};
    for (UINT16 u : c.has) BTM_AddEirService(want, u);
    EXPECT_EQ(want[0], r.eir_uuid[0]);
    EXPECT_EQ(want[1], r.eir_uuid[1]);
  }
  tBTM_INQ_RESULTS r = {};
  btm_set_eir_uuid(Eir({{3, 0x03, 0x05, 0x11}}).data(), &r);
  EXPECT_EQ(BTM_EIR_FOUND, BTM_HasInquiryEirService(&r, 0x1105));
  EXPECT_EQ(BTM_EIR_NOT_FOUND, BTM_HasInquiryEirService(&r, 0x1106));
  // A missing service can be denied only on the strength of a complete list. With the flag
  // cleared, the same query becomes unknown instead of not found.
  r.eir_complete_list = 0;
  EXPECT_EQ(BTM_EIR_UNKNOWN, BTM_HasInquiryEirService(&r, 0x1106));
}

TEST(BtmEirTest, ElementsMustEndInsideTheData) {
  // A peer's length bytes never make the parser read past the 240 bytes:
  // the data sits at the end of a buffer of exactly that size.
  std::vector<UINT8> eir(BTM_EIR_MAX_LEN, 0);
  size_t pos = 0;
  // Each filler takes 9 + 1 = 10 bytes. The last one starts at 220, so pos ends at 230 with ten
  // bytes left.
  while (pos + 10 <= 230) {  // fillers of type 0xFF
    eir[pos] = 9;
    eir[pos + 1] = 0xFF;
    pos += 10;
  }
  // Byte 230 plus 20 more would end at 251, past the limit of 240.
  eir[pos] = 20;  // claims more than is left
  eir[pos + 1] = 0x03;
  std::vector<UINT8> owned(eir);
  // Starts at 99 so that the 0 expected below shows that a failed search resets the length.
  UINT8 len = 99;
  EXPECT_EQ(nullptr, BTM_CheckEirData(owned.data(), 0x03, &len));
  EXPECT_EQ(0, len);
  // A final element that ends exactly at byte 240 is found.
  owned[pos] = (UINT8)(BTM_EIR_MAX_LEN - pos - 1);
  // The length byte is now 240 - 230 - 1 = 9. The length returned leaves out the type byte as
  // well, which gives 8.
  const UINT8* p = BTM_CheckEirData(owned.data(), 0x03, &len);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(BTM_EIR_MAX_LEN - pos - 2, len);
  // A zero length byte ends the walk.
  std::vector<UINT8> z = Eir({{0}, {3, 0x03, 0x05, 0x11}});
  // The list behind the zero byte is well formed but must not be reached.
  EXPECT_EQ(nullptr, BTM_CheckEirData(z.data(), 0x03, &len));
  tBTM_INQ_RESULTS r = {};
  btm_set_eir_uuid(owned.data(), &r);  // odd-length list: whole UUIDs only
}

TEST(BtmEirTest, UuidLists) {
  std::vector<UINT8> eir = Eir({{5, 0x02, 0x05, 0x11, 0x06, 0x11},
                                {5, 0x05, 0x78, 0x56, 0x34, 0x12},
                                {17, 0x06, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}});
  UINT8 n = 0;
  UINT16 u16[4] = {0};
  // The second argument is the UUID size in bytes and the last one the room in UUIDs. The return
  // value is the type of the element found, which also tells whether the list is complete.
  EXPECT_EQ(0x02, BTM_GetEirUuidList(eir.data(), 2, &n, (UINT8*)u16, 4));
  EXPECT_EQ(2, n);
  EXPECT_EQ(0x1105, u16[0]);
  EXPECT_EQ(0x1106, u16[1]);
  EXPECT_EQ(0x02, BTM_GetEirUuidList(eir.data(), 2, &n, (UINT8*)u16, 1));
  EXPECT_EQ(1, n);  // cut to the room given
  UINT32 u32 = 0;
  EXPECT_EQ(0x05, BTM_GetEirUuidList(eir.data(), 4, &n, (UINT8*)&u32, 1));
  // Values are stored in host order: bytes 78 56 34 12 become 0x12345678.
  EXPECT_EQ(0x12345678u, u32);
  UINT8 u128[16];
  EXPECT_EQ(0x06, BTM_GetEirUuidList(eir.data(), 16, &n, u128, 1));
  // 128-bit UUIDs are turned round from the order in the element, where 0x00 comes first.
  EXPECT_EQ(0x0F, u128[0]);  // most significant first
  EXPECT_EQ(0x00, u128[15]);
  // Only 2, 4 and 16 are used as sizes above; 3 yields type 0 and also resets n, which was 1.
  EXPECT_EQ(0, BTM_GetEirUuidList(eir.data(), 3, &n, u128, 1));
  EXPECT_EQ(0, n);
}

}  // namespace
