// AMP link keys: the hash and HMAC against published vectors and the
// openssl tool, and how a physical link picks, derives and stores its key.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "amp_int.h"
#include "amp_sha.h"
#include "btm_api.h"
#include "fake_l2cap.h"

namespace {

using Bytes = std::vector<UINT8>;

std::string hex(const UINT8* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}
// A reverse_iterator built on p + n reads p[n - 1] first, so {1, 2, 3} comes back as {3, 2, 1}.
// The result is a copy and the source keeps its order.
Bytes rev(const UINT8* p, size_t n) {
  return Bytes(std::reverse_iterator<const UINT8*>(p + n), std::reverse_iterator<const UINT8*>(p));
}
Bytes str(const char* s) {
  return Bytes(s, s + strlen(s));
}

// Device records: AMP key slots, the BR/EDR key, the saves reported.
struct Dev {
  // Keyed by the number the stack passes as slot or type. The tests below put the GAMP key in 0
  // and the 802.11 dedicated key in 1.
  std::map<int, Bytes> slot;
  // Empty means that the device has no BR/EDR key; otherwise it must hold at least 16 bytes.
  Bytes bt_key;
  struct Save {
    UINT8 type;
    BOOLEAN notify;
  };
  std::vector<Save> saves;
} dev;

}  // namespace

// This and the next two functions sit outside the unnamed namespace so that the stack code can
// link to them. The type is written even when the slot is absent, while the key buffer is left
// alone. A slot must hold at least 32 bytes because that many are copied.
UINT8* btm_sec_get_amp_key(const BD_ADDR, UINT8 slot, UINT8* p_type, UINT8* p_key) {
  *p_type = 4;
  if (!dev.slot.count(slot)) return nullptr;
  memcpy(p_key, dev.slot[slot].data(), 32);
  return p_key;
}
// The type doubles as the slot number, so a saved key is what the next look-up returns. The
// address is ignored: saves for different peers land in the same slots.
void btm_sec_save_amp_key(const BD_ADDR, UINT8 type, const UINT8* p_key, BOOLEAN notify) {
  dev.slot[type] = Bytes(p_key, p_key + 32);
  dev.saves.push_back({type, notify});
}
UINT8* btm_sec_get_bt_key(const BD_ADDR, UINT8* p_type, UINT8* p_key) {
  if (dev.bt_key.empty()) return nullptr;
  *p_type = 5;
  memcpy(p_key, dev.bt_key.data(), 16);
  return p_key;
}

namespace {

// The 56-byte message needs a second block: 56 bytes, one padding byte and the 8-byte length make
// 65, one more than a block holds.
TEST(AmpSha, Sha256Vectors) {
  struct {
    const char* msg;
    const char* digest;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (auto& c : cases) {
    SHA256Context ctx;
    UINT8 d[32];
    ASSERT_EQ(shaSuccess, SHA256Reset(&ctx));
    ASSERT_EQ(shaSuccess, SHA256Input(&ctx, (const uint8_t*)c.msg, strlen(c.msg)));
    ASSERT_EQ(shaSuccess, SHA256Result(&ctx, d));
    EXPECT_EQ(c.digest, hex(d, 32)) << c.msg;
  }
  // A million 'a' fed in odd-sized pieces.
  SHA256Context ctx;
  SHA256Reset(&ctx);
  // 997 is 15 blocks of 64 plus 37 bytes, so the pieces keep ending at different places inside a
  // block. After 1003 full pieces 9 bytes are left for the last call.
  Bytes a(997, 'a');
  unsigned left = 1000000;
  while (left) {
    unsigned n = left < a.size() ? left : a.size();
    SHA256Input(&ctx, a.data(), n);
    left -= n;
  }
  UINT8 d[32];
  SHA256Result(&ctx, d);
  EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", hex(d, 32));
}

TEST(AmpSha, ErrorsAndSelectors) {
  SHA256Context ctx;
  UINT8 d[32];
  SHA256Reset(&ctx);
  EXPECT_EQ(shaStateError, SHA256FinalBits(&ctx, 0, 8));
  // A fresh start, so that the next state error can only come from adding input after the result
  // was taken, not from the refused FinalBits call.
  SHA256Reset(&ctx);
  SHA256Result(&ctx, d);
  EXPECT_EQ(shaStateError, SHA256Input(&ctx, d, 1));
  EXPECT_EQ(shaNull, SHA256Reset(nullptr));
  USHAContext u;
  EXPECT_EQ(shaBadParam, USHAReset(&u, SHA1));
  EXPECT_EQ(28, USHAHashSize(SHA224));
  EXPECT_EQ(256, USHAHashSizeBits(SHA256));
  EXPECT_EQ(64, USHABlockSize(SHA256));
  EXPECT_EQ(128, USHABlockSize(SHA512));
}

// RFC 4231 test cases 1-4, 6 and 7.
TEST(AmpSha, HmacRfc4231) {
  // Both 131-byte keys exceed the 64-byte block and take the path that hashes the key first; the
  // other keys are used as they are.
  struct {
    Bytes key, data;
    SHAversion which;
    const char* mac;
  } cases[] = {
      {Bytes(20, 0x0b), str("Hi There"), SHA256,
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes(20, 0x0b), str("Hi There"), SHA224,
       "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {str("Jefe"), str("what do ya want for nothing?"), SHA256,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), SHA256,
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
       Bytes(50, 0xcd),
       SHA256,
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, 0xaa), str("Test Using Larger Than Block-Size Key - Hash Key First"), SHA256,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       str("This is a test using a larger than block-size key and a larger than block-size "
           "data. The key needs to be hashed before being used by the HMAC algorithm."),
       SHA256, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (auto& c : cases) {
    UINT8 d[32];
    ASSERT_EQ(0,
              hmac(c.which, c.data.data(), (int)c.data.size(), c.key.data(), (int)c.key.size(), d));
    // Only the digest's own length is compared: SHA224 fills 28 of the 32 bytes, giving 56 hex
    // digits.
    EXPECT_EQ(c.mac, hex(d, USHAHashSize(c.which))) << c.mac;
  }
  UINT8 d[32];
  EXPECT_NE(0, hmac(SHA1, d, 1, d, 1, d));
}

// Key and text are pasted between single quotes in a shell command, so neither may contain a
// quote. printf adds no newline, which would otherwise become part of the message. Error output
// joins the pipe so that a failure message shows up in the test log.
std::string openssl_hmac(const char* key, const char* text) {
  std::string cmd =
      std::string("printf '%s' '") + text + "' | openssl dgst -sha256 -hmac '" + key + "' 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  EXPECT_NE(nullptr, f);
  if (!f) return "";
  char line[256] = {};
  std::string out = fgets(line, sizeof(line), f) ? line : "";
  EXPECT_EQ(0, pclose(f)) << out;
  // The label before the digest is skipped by searching for the last "= ". The 64 characters after
  // it are the 32-byte MAC in hex, without the line end.
  size_t eq = out.rfind("= ");
  EXPECT_NE(std::string::npos, eq) << out;
  return eq == std::string::npos ? "" : out.substr(eq + 2, 64);
}

// The stored-order keys go into the HMAC reversed and come out reversed.
TEST(AmpKeys, DerivationMatchesOpenssl) {
  const char* key = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes in HMAC order
  Bytes stored = rev((const UINT8*)key, 32);
  for (const char* id : {"gamp", "802b", "ecma"}) {
    UINT8 out[32];
    amp_sec_hmac(id, stored.data(), out);
    Bytes mac = rev(out, 32);
    EXPECT_EQ(openssl_hmac(key, id), hex(mac.data(), 32)) << id;
  }
}

const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
const BD_ADDR kOther = {9, 9, 9, 9, 9, 9};

// A zeroed stack with one controller of type 1 and one physical link to kPeer. The clearing must
// come first, since it would wipe the controller fields set after it.
struct LinkKeys : ::testing::Test {
  tAMP_PLCB* pl = nullptr;
  void SetUp() override {
    fake_l2cap_reset();
    memset(&amp_cb, 0, sizeof(amp_cb));
    dev = Dev{};
    amp_cb.lc.in_use = TRUE;
    amp_cb.lc.hci_info.ctrlr_type = 1;
    pl = amp_allocate_plcb(&amp_cb.lc);
    memcpy(pl->bd_addr, kPeer, BD_ADDR_LEN);
  }
  // Uses the same routine as the code under test, so the link tests check which label and source
  // key were chosen; the arithmetic itself is checked against openssl above.
  static Bytes derive(const char* id, const Bytes& from) {
    UINT8 out[32];
    amp_sec_hmac(id, from.data(), out);
    return Bytes(out, out + 32);
  }
};

// The two slots hold different bytes to show which one was picked: the dedicated key wins over the
// GAMP key.
TEST_F(LinkKeys, StoredDedicatedKeyIsReusedAndNothingSaved) {
  dev.slot[1] = Bytes(32, 0x11);
  dev.slot[0] = Bytes(32, 0x22);
  ASSERT_TRUE(amp_pl_choose_key(pl));
  EXPECT_EQ(AMP_KEY_SAVE_NONE, pl->key_to_save);
  EXPECT_EQ(32, pl->key_len);
  EXPECT_EQ(Bytes(32, 0x11), Bytes(pl->key, pl->key + 32));
  amp_pl_save_amp_key(pl);
  EXPECT_TRUE(dev.saves.empty());  // no store, no GAMP_LK refresh
}

TEST_F(LinkKeys, DerivedFromGampThenStoredAndRefreshed) {
  // A copy is kept because saving replaces slot 0, and both expected keys derive from the old
  // value.
  Bytes gamp(32, 0x22);
  dev.slot[0] = gamp;
  ASSERT_TRUE(amp_pl_choose_key(pl));
  EXPECT_EQ(AMP_KEY_SAVE_80211, pl->key_to_save);
  EXPECT_EQ(4, pl->link_key_type);
  EXPECT_EQ(derive("802b", gamp), Bytes(pl->key, pl->key + 32));
  amp_pl_save_amp_key(pl);
  // The order matters: the dedicated key is stored first and reported, then slot 0 gets the next
  // GAMP key, unreported.
  ASSERT_EQ(2u, dev.saves.size());
  EXPECT_EQ(1, dev.saves[0].type);
  EXPECT_TRUE(dev.saves[0].notify);
  EXPECT_EQ(derive("802b", gamp), dev.slot[1]);
  EXPECT_EQ(0, dev.saves[1].type);
  EXPECT_FALSE(dev.saves[1].notify);
  EXPECT_EQ(derive("gamp", gamp), dev.slot[0]);
}

TEST_F(LinkKeys, FromBrEdrKeyWhenNoGamp) {
  amp_cb.lc.hci_info.ctrlr_type = 2;  // ECMA-368
  dev.bt_key = Bytes(16, 0x33);
  ASSERT_TRUE(amp_pl_choose_key(pl));
  // The 16-byte BR/EDR key is written twice to give the 32 bytes the HMAC takes as its key.
  Bytes lk2(32, 0x33);
  Bytes gamp = derive("gamp", lk2);
  // Already stored by choosing the key, before any call to amp_pl_save_amp_key.
  EXPECT_EQ(gamp, dev.slot[0]);
  EXPECT_FALSE(dev.saves[0].notify);  // GAMP_LK is stored unreported
  EXPECT_EQ(AMP_KEY_SAVE_ECMA, pl->key_to_save);
  // The length is 16 for this controller type, yet pl->key still holds all 32 derived bytes.
  EXPECT_EQ(16, pl->key_len);
  Bytes ded = derive("ecma", gamp);
  EXPECT_EQ(ded, Bytes(pl->key, pl->key + 32));
  // What HCI gets: the last 16 stored bytes reversed = the HMAC's first 16.
  Bytes mac = rev(ded.data(), 32);
  EXPECT_EQ(Bytes(mac.begin(), mac.begin() + 16), rev(pl->key + 16, 16));
}

TEST_F(LinkKeys, NoKeyMarksLink) {
  EXPECT_FALSE(amp_pl_choose_key(pl));
  // Differs from AMP_KEY_SAVE_NONE, which marks a key that was found and needs no saving; in both
  // cases the save call stores nothing.
  EXPECT_EQ(AMP_KEY_NONE_DERIVED, pl->key_to_save);
  amp_pl_save_amp_key(pl);
  EXPECT_TRUE(dev.saves.empty());
}

TEST_F(LinkKeys, NewBrEdrKeyDisconnectsOnlyThatPeersLink) {
  pl->state = AMP_PL_ST_OPERATING;
  UINT8 lk[16] = {7};
  amp_sec_get_new_gamp(kOther, lk);
  EXPECT_EQ(AMP_PL_ST_OPERATING, pl->state);
  amp_sec_get_new_gamp(kPeer, lk);
  EXPECT_EQ(AMP_PL_ST_DISCONNECTING, pl->state);
  // A link still idle ignores it.
  pl->state = AMP_PL_ST_IDLE;
  amp_sec_get_new_gamp(kPeer, lk);
  EXPECT_EQ(AMP_PL_ST_IDLE, pl->state);
  amp_sec_get_new_gamp(kPeer, nullptr);  // refused, nothing stored
  // One save for each of the three calls that passed a key, including those for the other peer and
  // for the idle link; the null key added none.
  EXPECT_EQ(3u, dev.saves.size());
}

}  // namespace
