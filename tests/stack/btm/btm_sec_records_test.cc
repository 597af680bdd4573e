// Security device records (reuse of a full table, bonding data, AMP keys,
// role switch support) and service records with the security modes.
#include <gtest/gtest.h>

#include "btm_test_util.h"
#include "hci_ext.h"

using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

// Makes the address 00:1B:DC:00:00:n, so different n give different records. The result goes
// through out because an array cannot be returned.
void Addr(UINT8 n, BD_ADDR out) {
  const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, n};
  memcpy(out, a, BD_ADDR_LEN);
}

const UINT8 kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Fills the table; the record of keyless_n (if any) holds no link key.
void FillTable(int keyless_n) {
  // The index becomes the last address byte, and records are added in index order, so a lower
  // index means an older record.
  for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
    BD_ADDR a;
    Addr((UINT8)i, a);
    ASSERT_TRUE(BTM_SecAddDevice(a, nullptr, "peer", nullptr, nullptr,
                                 i == keyless_n ? nullptr : kKey, 0, 0));
  }
}

TEST(BtmSecDevTest, FullTableReusesTheOldestRecordWithoutKeyFirst) {
  OnStack(BTM_DEV_STATE_READY, [] {
    // Record 70 is the only one without a key, so it must be given up although 70 older records
    // exist.
    FillTable(70);
    BD_ADDR a, fresh = {0x66, 0, 0, 0, 0, 1};
    // Adding a device does not push out another one when the table is full; btm_sec_alloc_dev
    // below does.
    EXPECT_FALSE(BTM_SecAddDevice(fresh, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0));
    tBTM_DEVICE_RECORD* r = btm_sec_alloc_dev(fresh);
    Addr(70, a);
    EXPECT_EQ(nullptr, btm_find_dev(a));  // the most recent keyless record went
    EXPECT_EQ(r, btm_find_dev(fresh));
    EXPECT_EQ(0, r->sec_flags & BTM_SEC_NAME_KNOWN);
    Addr(0, a);
    EXPECT_NE(nullptr, btm_find_dev(a));
  });
  OnStack(BTM_DEV_STATE_READY, [] {
    // No index equals -1, so every record has a key and age alone decides.
    FillTable(-1);
    BD_ADDR a, fresh = {0x66, 0, 0, 0, 0, 2};
    Addr(0, a);
    // Adding record 0 again makes it the newest, which leaves record 1 as the oldest and the one
    // to be replaced.
    BTM_SecAddDevice(a, nullptr, nullptr, nullptr, nullptr, kKey, 0, 0);  // refreshed
    btm_sec_alloc_dev(fresh);
    EXPECT_NE(nullptr, btm_find_dev(a));
    Addr(1, a);
    EXPECT_EQ(nullptr, btm_find_dev(a));
  });
}

TEST(BtmSecDevTest, BondingDataAndReaders) {
  OnStack(BTM_DEV_STATE_READY, [] {
    BD_ADDR a;
    Addr(1, a);
    const DEV_CLASS dc = {0x20, 0x04, 0x04};
    // The top bit of the last word shows that the whole mask is copied, not just its first word.
    const UINT32 trusted[3] = {0x10, 0, 0x80000000};
    ASSERT_TRUE(BTM_SecAddDevice(a, dc, "", nullptr, trusted, kKey, 5, 1));
    tBTM_DEVICE_RECORD* r = btm_find_dev(a);
    ASSERT_NE(nullptr, r);
    // The empty name given above does not count as a known name.
    EXPECT_EQ(0, r->sec_flags & BTM_SEC_NAME_KNOWN);
    // No features were passed, so all eight bytes must be zero.
    EXPECT_EQ(0, memcmp(r->features, "\0\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(0, memcmp(r->dev_class, dc, 3));
    EXPECT_EQ(0x80000000u, BTM_ReadTrustedMask(a)[2]);
    // 0xFFFF marks a record without a link.
    EXPECT_EQ(0xFFFF, r->hci_handle);
    UINT8 key[16], type = 0;
    EXPECT_EQ(BTM_SUCCESS, BTM_SecGetDeviceLinkKey(a, key));
    EXPECT_EQ(0, memcmp(key, kKey, 16));
    // On success the function returns the caller's own buffer and stores the key type given when
    // the device was added, here 5.
    EXPECT_EQ(key, btm_sec_get_bt_key(a, &type, key));
    EXPECT_EQ(5, type);

    std::string long_name(300, 'n');
    ASSERT_TRUE(BTM_SecAddDevice(a, nullptr, long_name.c_str(), nullptr, nullptr, nullptr, 0, 0));
    // A Bluetooth name has at most 248 bytes, so 52 of the 300 are cut off.
    EXPECT_EQ(248u, strlen(BTM_SecReadDevName(a)));
    UINT8 flags = 0;
    EXPECT_TRUE(BTM_GetSecurityFlags(a, &flags));
    // The second add brought a name but no key; the key from the first add must still be marked as
    // known.
    EXPECT_EQ(BTM_SEC_IN_USE | BTM_SEC_NAME_KNOWN | BTM_SEC_LINK_KEY_KNOWN, flags);

    BD_ADDR b;
    Addr(2, b);
    // An address without a record: each function reports it in its own way, and none may create a
    // record.
    EXPECT_EQ(nullptr, BTM_SecReadDevName(b));
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SecGetDeviceLinkKey(b, key));
    EXPECT_FALSE(BTM_GetSecurityFlags(b, &flags));
    EXPECT_FALSE(BTM_SecDeleteDevice(b));

    EXPECT_TRUE(BTM_SecDeleteDevice(a));
    EXPECT_EQ(nullptr, btm_find_dev(a));
    // One delete-stored-key command (0x0C12) for the whole test: the failed delete of b must send
    // nothing.
    EXPECT_EQ((std::vector<UINT16>{0x0C12}), Opcodes(TakeCommands()));
  });
}

TEST(BtmSecDevTest, AmpKeys) {
  OnStack(BTM_DEV_STATE_READY, [] {
    BD_ADDR a, nokey;
    Addr(1, a);
    Addr(2, nokey);
    BTM_SecAddDevice(a, nullptr, nullptr, nullptr, nullptr, kKey, 4, 0);
    BTM_SecAddDevice(nokey, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    UINT8 k[32], out[32], type = 0;
    memset(k, 0xA5, sizeof k);

    // Types 1 and 2 are rejected, and so is a good type for a device that has no link key; 0x80
    // and 0x81 are taken for a device that has one.
    struct {
      const UINT8* addr;
      UINT8 type;
      BOOLEAN ok;
    } adds[] = {
        {a, 1, FALSE}, {a, 2, FALSE}, {nokey, 0x80, FALSE}, {a, 0x80, TRUE}, {a, 0x81, TRUE}};
    for (const auto& c : adds) {
      SCOPED_TRACE(c.type);
      EXPECT_EQ(c.ok, BTM_SecAddAmpKey(c.addr, k, c.type));
    }
    // An all-zero slot reads as no key, yet type is still filled in with the link key's type, 4.
    EXPECT_EQ(nullptr, btm_sec_get_amp_key(a, 0, &type, out));  // slot 0 holds zeros
    EXPECT_EQ(4, type);
    EXPECT_EQ(out, btm_sec_get_amp_key(a, 1, &type, out));
    EXPECT_EQ(0, memcmp(out, k, 32));
    EXPECT_EQ(nullptr, btm_sec_get_amp_key(a, 3, &type, out));

    // Fills slot 0 directly, since the calls above left it empty. Clearing must then spare slot 0
    // and wipe the others.
    btm_sec_save_amp_key(a, 0, k, TRUE);
    btm_sec_clear_amp_keys(btm_find_dev(a));
    EXPECT_NE(nullptr, btm_sec_get_amp_key(a, 0, &type, out));
    EXPECT_EQ(nullptr, btm_sec_get_amp_key(a, 1, &type, out));
    EXPECT_EQ(nullptr, btm_sec_get_amp_key(a, 2, &type, out));
  });
}

TEST(BtmSecDevTest, RoleSwitchSupport) {
  OnStack(BTM_DEV_STATE_READY, [] {
    BD_ADDR a;
    Addr(1, a);
    // Bit 0x20 of the first feature byte is role switch. Both sides need it, so setting the peer's
    // alone is not enough.
    const UINT8 f[8] = {0x20};
    BTM_SecAddDevice(a, nullptr, nullptr, f, nullptr, nullptr, 0, 0);
    EXPECT_FALSE(btm_dev_support_switch(a));  // local side cannot
    btm_cb.devcb.local_features[0] = 0x20;
    EXPECT_TRUE(btm_dev_support_switch(a));

    // Not while voice runs on the link.
    btm_cb.devcb.btm_sco_pkt_types = 0x0007;
    tACL_CONN& acl = btm_cb.acl_db[0];
    // A hand-made ACL entry, so that the voice link has a connection to run on.
    acl.in_use = TRUE;
    acl.hci_handle = 0x40;
    memcpy(acl.remote_addr, a, BD_ADDR_LEN);
    UINT16 inx;
    // Started, not finished: the link counts as up only after the connected event below.
    ASSERT_EQ(BTM_CMD_STARTED, BTM_CreateSco(a, TRUE, 0, &inx, nullptr, nullptr));
    btm_sco_connected(0, a, 0x0101, nullptr);
    EXPECT_FALSE(btm_dev_support_switch(a));
  });
}

// Records are taken in order of registration, so index 0 is the first service a test registers.
tBTM_SERVICE_SECURITY* Rec(int i) {
  return &btm_cb.sec_serv_rec[i];
}

TEST(BtmSecServTest, RegistrationsShareRecordsByName) {
  OnStack(BTM_DEV_STATE_READY, [] {
    ASSERT_EQ(4, BTM_GetSecurityMode());
    // The first and third calls register the originating side and the second the accepting side.
    // All three share record 0: the originator's channel goes from 7 to 8 while the acceptor's
    // stays 9.
    EXPECT_TRUE(BTM_SetSecurityLevel(TRUE, "Headset", 5, 0x0020, 0x0019, 0, 7));
    EXPECT_TRUE(BTM_SetSecurityLevel(FALSE, "Headset", 5, 0x0002, 0x0019, 0, 9));
    EXPECT_TRUE(BTM_SetSecurityLevel(TRUE, "Headset", 5, 0x0030, 0x0019, 0, 8));
    EXPECT_EQ(0, Rec(1)->security_flags);
    EXPECT_EQ(8u, Rec(0)->orig_mx_chan_id);
    EXPECT_EQ(9u, Rec(0)->term_mx_chan_id);
    // Adds up to 0x30B2: 0x0030 and 0x2000 from the originator, 0x0002 and 0x1000 from the
    // acceptor, and 0x0080 for a record in use.
    EXPECT_EQ(0x0030 | 0x2000 | 0x0002 | 0x1000 | 0x0080, Rec(0)->security_flags);

    EXPECT_TRUE(BTM_SetSecurityLevel(TRUE, "Other name", 5, 0x0020, 0x0019, 0, 7));
    // Another name gets its own record despite the same service and PSM. The requested 0x0020 is
    // stored as 0x0030, as encryption brings authentication with it.
    EXPECT_EQ(0x0030 | 0x2000 | 0x0080, Rec(1)->security_flags);

    // The RFCOMM multiplexer's PSM gets no man-in-the-middle bit.
    EXPECT_TRUE(BTM_SetSecurityLevel(FALSE, "Serial", 6, 0x0006, 3, 3, 2));
    EXPECT_EQ(0x0006 | 0x0080, Rec(2)->security_flags);
    EXPECT_TRUE(BTM_SetSecurityLevel(FALSE, "Service Discovery", 0, 0, 1, 0, 0));

    // Out of records.
    for (int i = 4; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
      // Four records are taken, so the loop starts at 4; a new service id each time keeps the
      // entries from sharing one.
      ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "x", (UINT8)(10 + i), 0, 0x1001, 0, 0));
    }
    EXPECT_FALSE(BTM_SetSecurityLevel(TRUE, "y", 99, 0, 0x1001, 0, 0));

    // Service 0 means all. 23 records are cleared and SDP's is kept, which accounts for a table of
    // 24.
    EXPECT_EQ(23, BTM_SecClrService(0));
    EXPECT_EQ(0x0080, Rec(3)->security_flags);  // SDP stays
    // Clearing by PSM does remove the SDP record.
    EXPECT_EQ(1, btm_sec_clr_service_by_psm(1));
    EXPECT_EQ(0, Rec(3)->security_flags);
  });
}

TEST(BtmSecServTest, OutService) {
  OnStack(BTM_DEV_STATE_READY, [] {
    BTM_SetSecurityLevel(TRUE, "A", 5, 0, 0x17, 0, 1);
    BTM_SetSecurityLevel(TRUE, "B", 6, 0, 0x17, 0, 2);
    BD_ADDR a;
    Addr(1, a);
    BTM_SecAddDevice(a, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    BTM_SetOutService(a, 6, 2);
    EXPECT_EQ(Rec(1), btm_cb.p_out_serv);
    EXPECT_EQ(Rec(1), btm_find_dev(a)->p_cur_service);
    // Channel 2 matches "B" but service 7 matches nothing, so the choice falls back to the first
    // record.
    BTM_SetOutService(a, 7, 2);
    EXPECT_EQ(Rec(0), btm_cb.p_out_serv);
  });
}

TEST(BtmSecServTest, SecurityModes) {
  // Simple pairing controller: 5 is stored as 4 and turns debug keys on.
  OnStack(BTM_DEV_STATE_READY, [] {
    // The simple pairing bit in the local features, which decides between the two halves of this
    // test.
    btm_cb.devcb.local_features[6] = 0x08;
    BTM_SetSecurityMode(5);
    EXPECT_EQ(4, BTM_GetSecurityMode());
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C56, 0x1804}), Opcodes(c));
    EXPECT_EQ((std::vector<UINT8>{1}), c[1].params);
    // Modes 0 and 6 lie just outside the range 1 to 5 and must change nothing and send nothing.
    BTM_SetSecurityMode(0);
    BTM_SetSecurityMode(6);
    EXPECT_EQ(4, BTM_GetSecurityMode());
    EXPECT_TRUE(TakeCommands().empty());

    btm_sec_dev_reset();
    c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C56, 0x0C01}), Opcodes(c));
    EXPECT_EQ((std::vector<UINT8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0x1D}), c[1].params);
    EXPECT_EQ(1, btm_cb.loc_io_caps);
    // The reset registers a service of its own on the RFCOMM PSM, in the first record.
    EXPECT_EQ(42, Rec(0)->service_id);
    EXPECT_EQ(3, Rec(0)->psm);
  });
  // Legacy controller.
  OnStack(BTM_DEV_STATE_READY, [] {
    BTM_SetSecurityMode(5);
    EXPECT_EQ(5, BTM_GetSecurityMode());
    EXPECT_TRUE(TakeCommands().empty());
    // Mode 3 enables authentication (0x0C20) and encryption (0x0C22). The repeat sends nothing, so
    // one pair of commands is expected from two calls.
    BTM_SetSecurityMode(3);
    BTM_SetSecurityMode(3);
    EXPECT_EQ((std::vector<UINT16>{0x0C20, 0x0C22}), Opcodes(TakeCommands()));
    BTM_SetSecurityMode(4);
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C20, 0x0C22}), Opcodes(c));
    // Leaving mode 3 sends the same commands with 0 to switch both off again.
    EXPECT_EQ((std::vector<UINT8>{0}), c[0].params);
    btm_sec_dev_reset();
    // Without simple pairing a reset falls back to mode 2, whatever was set before.
    EXPECT_EQ(2, BTM_GetSecurityMode());
  });
}

TEST(BtmSecServTest, PairableModeAndPinType) {
  OnStack(BTM_DEV_STATE_READY, [] {
    BTM_SetPairableMode(FALSE, TRUE);
    EXPECT_TRUE(btm_cb.pairing_disabled);
    EXPECT_TRUE(btm_cb.connect_only_paired);
    const UINT8 pin[4] = {'1', '2', '3', '4'};
    EXPECT_EQ(BTM_SUCCESS, BTM_SetPinType(BTM_PIN_TYPE_FIXED, pin, 4));
    // The type is already fixed, so the second call succeeds without a second command.
    EXPECT_EQ(BTM_SUCCESS, BTM_SetPinType(BTM_PIN_TYPE_FIXED, pin, 4));
    EXPECT_EQ((std::vector<UINT16>{0x0C0A}), Opcodes(TakeCommands()));
    EXPECT_EQ(0, memcmp(btm_cb.pin_code, pin, 4));
    // One above the limit of 16, and more than the array holds, so the length must be rejected
    // before the PIN is copied.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetPinType(BTM_PIN_TYPE_FIXED, pin, 17));
  });
}

}  // namespace
