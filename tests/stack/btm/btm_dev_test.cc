// Device control: reset requests, bring-up steps driven by their
// completions and timer, packet types from the local features, vendor
// events, local settings and the controller's stored link keys.
#include <gtest/gtest.h>

#include "btm_test_util.h"
#include "uipc_api.h"

using btmtest::Expire;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

std::vector<UINT8> statuses;
void StatusCb(UINT8 s) {
  statuses.push_back(s);
}
int cb_a_calls, cb_b_calls;
UINT8 cb_b_status;
void CbA(void*) {
  cb_a_calls++;
}
void CbB(void* p) {
  cb_b_calls++;
  cb_b_status = p ? *(UINT8*)p : 0xFF;
}

// Features answer: status 0 and the 8 feature bytes.
std::vector<UINT8> Features(std::vector<UINT8> f) {
  f.insert(f.begin(), 0);
  return f;
}

TEST(BtmDevTest, SecondResetWithOtherCallbackIsRefused) {
  OnStack(BTM_DEV_STATE_READY, [] {
    cb_a_calls = cb_b_calls = 0;
    BTM_DeviceReset(CbA);
    EXPECT_EQ(BTM_DEV_STATE_WAIT_RESET_CMPLT, btm_cb.devcb.state);
    TakeCommands();
    BTM_DeviceReset(CbB);
    EXPECT_EQ(1, cb_b_calls);
    EXPECT_EQ(BTM_ILLEGAL_VALUE, cb_b_status);
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_EQ((void*)CbA, (void*)btm_cb.devcb.p_reset_cmpl_cb);
  });
}

TEST(BtmDevTest, StepsFollowTheirCompletions) {
  OnStack(BTM_DEV_STATE_WAIT_RESET_CMPLT, [] {
    statuses.clear();
    BTM_RegisterForDeviceStatusNotif(StatusCb);
    BTM_ContinueReset();
    EXPECT_EQ(BTM_DEV_STATE_WAIT_AFTER_RESET, btm_cb.devcb.state);
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x1005, 0x0C24}), Opcodes(c));
    EXPECT_EQ((std::vector<UINT8>{0x00, 0x1F, 0x00}), c[1].params);

    // A reset completion now is stale.
    btm_reset_complete();
    EXPECT_EQ(BTM_DEV_STATE_WAIT_AFTER_RESET, btm_cb.devcb.state);

    const UINT8 buf[] = {0, 0xFD, 0x03, 0x40, 0x08, 0x00, 0x01, 0x00};
    btm_read_hci_buf_size_complete(buf, sizeof buf);
    EXPECT_EQ(0x03FD, btu_cb.hcit_acl_data_size);
    c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C33, 0x1001, 0x1009}), Opcodes(c));
    EXPECT_EQ((std::vector<UINT8>{0x9B, 0x06, 0xFF, 0x14, 0x00, 0x0A, 0x00}), c[0].params);
    tBTM_VERSION_INFO v;
    EXPECT_EQ(BTM_DEV_RESET, BTM_ReadLocalVersion(&v));

    const UINT8 addr[] = {0, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    btm_read_local_addr_complete(addr, sizeof addr);
    BD_ADDR a;
    BTM_GetLocalDeviceAddr(a);
    EXPECT_EQ(0, memcmp(a, "\x01\x02\x03\x04\x05\x06", 6));
    const UINT8 fail[] = {0x0C};  // failure status: not stored, not retried
    btm_read_local_version_complete(fail, sizeof fail);
    EXPECT_EQ(BTM_DEV_STATE_4, btm_cb.devcb.state);
    EXPECT_EQ(BTM_SUCCESS, BTM_ReadLocalVersion(&v));
    EXPECT_EQ(0, v.hci_version);
    c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0xFC6E, 0x1003}), Opcodes(c));

    const UINT8 bad[] = {0x01};
    btm_read_local_features_complete(bad, sizeof bad);
    EXPECT_EQ(BTM_DEV_STATE_4, btm_cb.devcb.state);
    EXPECT_TRUE(statuses.empty());
    // The step timer brings the features step again.
    Expire(3);
    EXPECT_EQ((std::vector<UINT16>{0xFC6E, 0x1003}), Opcodes(TakeCommands()));
    auto good = Features({0xFF, 0xFF, 0x8D, 0xFE, 0x9B, 0xFF, 0x79, 0x83});
    btm_read_local_features_complete(good.data(), (UINT16)good.size());
    EXPECT_TRUE(BTM_IsDeviceUp());
    EXPECT_EQ((std::vector<UINT8>{BTM_DEV_STATUS_UP}), statuses);
    // Simple pairing with its event mask, interlaced scans, inquiry with
    // extended results.
    auto tail = Opcodes(TakeCommands());
    EXPECT_EQ((std::vector<UINT16>{0x0C56, 0x0C01, 0x0C45, 0x0C47, 0x0C43}), tail);
    // Expiry once up does nothing.
    Expire(3);
    EXPECT_TRUE(TakeCommands().empty());
  });
}

TEST(BtmDevTest, UnansweredStepRestartsWithResetAtFourthExpiry) {
  OnStack(BTM_DEV_STATE_3, [] {
    const UINT8 fail[] = {0x0C};
    btm_read_local_version_complete(fail, sizeof fail);  // enters the features step
    EXPECT_EQ((std::vector<UINT16>{0xFC6E, 0x1003}), Opcodes(TakeCommands()));
    for (int expiry = 1; expiry <= 3; expiry++) {
      SCOPED_TRACE(expiry);
      Expire(3);
      EXPECT_EQ(BTM_DEV_STATE_4, btm_cb.devcb.state);
      EXPECT_EQ((std::vector<UINT16>{0xFC6E, 0x1003}), Opcodes(TakeCommands()));
    }
    Expire(3);
    // Full restart: the queue is flushed and HCI_Reset goes out at once
    // (credits are refilled while resetting), so nothing stays queued.
    EXPECT_EQ(BTM_DEV_STATE_WAIT_RESET_CMPLT, btm_cb.devcb.state);
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_EQ(BTM_DEV_RETRIES, btm_cb.devcb.retry_count);
    // A lost reset answer is retried every 4 seconds, without limit.
    for (int i = 0; i < 6; i++) Expire(4);
    EXPECT_EQ(BTM_DEV_STATE_WAIT_RESET_CMPLT, btm_cb.devcb.state);
    EXPECT_GT(btu_remaining_time(&btm_cb.devcb.reset_timer), 0u);
  });
}

TEST(BtmDevTest, PacketTypesFromLocalFeatures) {
  struct Case {
    const char* what;
    UINT8 hci_version;
    std::vector<UINT8> features;
    UINT16 acl, sco;
    UINT8 voice;
  } cases[] = {
      {"1.2 without multi-slot packets", 2, {0, 0, 0, 0, 0, 0, 0, 0}, 0x0018, 0x0000, 0},
      {"1.2 with 3- and 5-slot packets, SCO HV1-HV3",
       2,
       {0x03, 0x38, 0x01, 0, 0, 0, 0, 0},
       0xCC18,
       0x0007,
       0x01},
      {"2.0 without EDR", 3, {0x03, 0, 0, 0, 0, 0, 0, 0}, 0xFF1E, 0x0000, 0},
      {"2.0 EDR 2 Mb/s only, no 3/5-slot EDR",
       3,
       {0x03, 0, 0, 0x02, 0, 0, 0, 0},
       0xFF1C,
       0x0000,
       0},
      {"EV3 with EDR eSCO 2 Mb/s, no 3-slot EDR eSCO",
       4,
       {0, 0xC0, 0, 0x80, 0, 0x20, 0, 0},
       0x331E,
       0x0388,
       0x06},
      {"EV3 with both EDR eSCO rates and 3-slot",
       4,
       {0, 0, 0, 0x80, 0, 0xE0, 0, 0},
       0x331E,
       0x0008,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnStack(BTM_DEV_STATE_4, [&] {
      btm_cb.devcb.local_version.hci_version = c.hci_version;
      auto f = Features(c.features);
      btm_read_local_features_complete(f.data(), (UINT16)f.size());
      EXPECT_EQ(BTM_DEV_STATE_READY, btm_cb.devcb.state);
      EXPECT_EQ(c.acl, btm_cb.devcb.supported_pkt_types);
      EXPECT_EQ(c.sco, btm_cb.devcb.btm_sco_pkt_types);
      EXPECT_EQ(c.sco != 0 && (c.sco & 0x38) != 0, btm_cb.esco_supported);
      EXPECT_EQ(c.voice, btm_get_voice_coding_support());
    });
  }
}

TEST(BtmDevTest, MakerReadsChainAndStoreWhatArrives) {
  OnStack(BTM_DEV_STATE_READY, [] {
    UINT8 feat[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    tBTM_VSC_CMPL d = {0xFC6E, sizeof feat, feat};
    btm_vsc_vltn_features_complete(&d);
    EXPECT_EQ(0, memcmp(BTM_ReadVltnFeatures(), feat + 1, 8));
    UINT8 pcm[] = {0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    d = {0xFC1D, sizeof pcm, pcm};
    btm_vsc_sco_pcm_param_complete(&d);
    EXPECT_EQ(0, memcmp(btm_cb.sco_pcm_param, pcm + 2, 4));
    UINT8 cfg[] = {0, '-'};
    d = {0xFC79, sizeof cfg, cfg};
    btm_vsc_cfg_ver_info_complete(&d);
    EXPECT_TRUE(btm_cb.btm_inq_vars.no_inc_ssp);
    EXPECT_EQ((std::vector<UINT16>{0xFC1D, 0xFC79}), Opcodes(TakeCommands()));
    // A timed-out read (status 0x1F) keeps the old bytes and the chain goes on.
    UINT8 tout[] = {0x1F};
    d = {0xFC6E, sizeof tout, tout};
    btm_vsc_vltn_features_complete(&d);
    EXPECT_EQ(0, memcmp(BTM_ReadVltnFeatures(), feat + 1, 8));
    EXPECT_EQ((std::vector<UINT16>{0xFC1D}), Opcodes(TakeCommands()));
  });
}

// ---- Vendor events, local settings, stored link keys ----

int slot_calls[4];
void Vse0(UINT8, UINT8*) {
  slot_calls[0]++;
}
void Vse1(UINT8, UINT8*) {
  slot_calls[1]++;
}
void Vse2(UINT8, UINT8*) {
  slot_calls[2]++;
}
void Vse3(UINT8, UINT8*) {
  slot_calls[3]++;
}

TEST(BtmVendorTest, EventSlots) {
  OnStack(BTM_DEV_STATE_READY, [] {
    tBTM_VS_EVT_CB** s = btm_cb.devcb.p_vend_spec_cb;
    EXPECT_EQ(BTM_SUCCESS, BTM_RegisterForVSEvents(Vse0, TRUE));
    EXPECT_EQ((void*)Vse0, (void*)s[2]);  // highest free slot
    EXPECT_EQ(BTM_SUCCESS, BTM_RegisterForVSEvents(Vse0, TRUE));
    EXPECT_EQ(nullptr, s[1]);  // not twice
    s[0] = Vse1;
    EXPECT_EQ(BTM_SUCCESS, BTM_RegisterForVSEvents(Vse2, TRUE));
    EXPECT_EQ((void*)Vse2, (void*)s[1]);
    EXPECT_EQ(BTM_NO_RESOURCES, BTM_RegisterForVSEvents(Vse3, TRUE));
    memset(slot_calls, 0, sizeof slot_calls);
    const UINT8 ev[] = {0x55, 1};
    btm_vendor_specific_evt(ev, sizeof ev);
    EXPECT_EQ(1, slot_calls[0]);
    EXPECT_EQ(1, slot_calls[1]);
    EXPECT_EQ(1, slot_calls[2]);
    EXPECT_EQ(BTM_SUCCESS, BTM_RegisterForVSEvents(Vse2, FALSE));
    EXPECT_EQ(nullptr, s[1]);
    EXPECT_EQ(BTM_SUCCESS, BTM_RegisterForVSEvents(Vse3, FALSE));  // not there: no change
  });
}

TEST(BtmVendorTest, LocalNameClassAndAfh) {
  OnStack(BTM_DEV_STATE_READY, [] {
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetLocalDeviceName("phone"));
    std::string long_name(249, 'x');
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetLocalDeviceName(long_name.c_str()));
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetLocalDeviceName(""));
    char* name = nullptr;
    BTM_ReadLocalDeviceName(&name);
    EXPECT_STREQ("phone", name);
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C13}), Opcodes(c));
    EXPECT_EQ(248u, c[0].params.size());
    EXPECT_EQ('p', c[0].params[0]);

    const DEV_CLASS cod = {0x20, 0x04, 0x04};
    EXPECT_EQ(BTM_SUCCESS, BTM_SetDeviceClass(cod));
    EXPECT_EQ(BTM_SUCCESS, BTM_SetDeviceClass(cod));  // unchanged: nothing sent
    EXPECT_EQ(1u, TakeCommands().size());
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
    const DEV_CLASS cod2 = {0x20, 0x04, 0x08};
    EXPECT_EQ(BTM_DEV_RESET, BTM_SetDeviceClass(cod2));
    EXPECT_EQ(0, memcmp(BTM_ReadDeviceClass(), cod2, 3));  // stored for later
    btm_cb.devcb.state = BTM_DEV_STATE_READY;

    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_SetAfhChannels(10, 20));
    btm_cb.devcb.local_features[5] = 0x08;  // AFH-capable master
    EXPECT_EQ(BTM_SUCCESS, BTM_SetAfhChannels(10, 20));
    EXPECT_EQ(BTM_SUCCESS, BTM_SetAfhChannels(10, 20));  // applied already
    c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C3F}), Opcodes(c));
    EXPECT_EQ(0xFF, c[0].params[0]);
    EXPECT_EQ(0x03, c[0].params[1]);  // channels 8-9 kept, 10-15 left out
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_SetAfhChannelAssessment(TRUE));
  });
}

std::vector<UINT8> keys_seen;
int key_cb_calls;
void KeyCb(void* p) {
  key_cb_calls++;
  const UINT8* r = (const UINT8*)p;
  keys_seen.assign(r, r + (r[0] == BTM_CB_EVT_RETURN_LINK_KEYS ? 2 + r[1] * 22 : 2));
}

TEST(BtmVendorTest, StoredLinkKeys) {
  OnStack(BTM_DEV_STATE_READY, [] {
    key_cb_calls = 0;
    BD_ADDR addrs[15];
    LINK_KEY keys[15];
    memset(addrs, 0x11, sizeof addrs);
    memset(keys, 0x22, sizeof keys);
    EXPECT_EQ(BTM_SUCCESS, BTM_WriteStoredLinkKey(15, addrs, keys, KeyCb));
    EXPECT_EQ(BTM_BUSY, BTM_ReadStoredLinkKey(nullptr, KeyCb));
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C11}), Opcodes(c));
    EXPECT_EQ(11, c[0].params[0]);  // cut to one command's worth
    EXPECT_EQ(1u + 11 * 22, c[0].params.size());
    const UINT8 wr[] = {0, 11};
    btm_write_stored_link_key_complete(wr);
    EXPECT_EQ(1, key_cb_calls);
    EXPECT_EQ(BTM_CB_EVT_WRITE_STORED_LINK_KEYS, keys_seen[0]);

    EXPECT_EQ(BTM_SUCCESS, BTM_ReadStoredLinkKey(nullptr, KeyCb));
    c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0C0D}), Opcodes(c));
    EXPECT_EQ(1, c[0].params[6]);  // read all, zero address
    // Returned keys come before the completion and keep the request pending.
    UINT8 ev[1 + 22] = {1};
    for (int i = 0; i < 6; i++) ev[1 + i] = (UINT8)(i + 1);
    for (int i = 0; i < 16; i++) ev[7 + i] = (UINT8)(0xA0 + i);
    btm_return_link_keys_evt(ev);
    ASSERT_EQ(2, key_cb_calls);
    EXPECT_EQ(BTM_CB_EVT_RETURN_LINK_KEYS, keys_seen[0]);
    EXPECT_EQ(6, keys_seen[2]);     // address reversed
    EXPECT_EQ(0xAF, keys_seen[8]);  // key reversed
    const UINT8 none[] = {0};
    btm_return_link_keys_evt(none);  // no keys: not passed on
    EXPECT_EQ(2, key_cb_calls);
    const UINT8 rd[] = {0, 16, 0, 1, 0};
    btm_read_stored_link_key_complete(rd);
    EXPECT_EQ(3, key_cb_calls);
    EXPECT_EQ(nullptr, btm_cb.devcb.p_stored_link_key_cmpl_cb);
  });
}

TEST(BtmVendorTest, GpsEventsReachTheTunnelChannel) {
  OnStack(BTM_DEV_STATE_READY, [] {
    // Only the sub-code 0x10 with at least two data bytes counts; nothing
    // may be read beyond the event.
    std::vector<UINT8> two = {0x10, 0x01};
    btm_gps_vse_cback((UINT8)two.size(), two.data());
    std::vector<UINT8> three = {0x10, 0x01, 0x02};
    btm_gps_vse_cback((UINT8)three.size(), three.data());
    std::vector<UINT8> other = {0x11, 0x01, 0x02};
    btm_gps_vse_cback((UINT8)other.size(), other.data());
    btm_gps_vse_cback(0, other.data());
  });
}

TEST(BtmVendorTest, TestModeSequence) {
  OnStack(BTM_DEV_STATE_READY, [] {
    EXPECT_EQ(BTM_SUCCESS, BTM_EnableTestMode());
    auto c = TakeCommands();
    EXPECT_EQ((std::vector<UINT16>{0x0C05, 0x0C1C, 0x0C1A, 0x0C3A, 0x0C1E, 0x0C1A, 0x0C01, 0x1803}),
              Opcodes(c));
    EXPECT_EQ((std::vector<UINT8>{2, 0, 2}), c[0].params);
    EXPECT_EQ(std::vector<UINT8>(8, 0), c[6].params);
  });
}

}  // namespace
