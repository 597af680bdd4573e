// A2DP codec information elements, the media payload header, the service
// record and the search for a peer's record, against a fake SDP.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "a2d_int.h"

namespace {

using Bytes = std::vector<UINT8>;

// What the fake SDP was asked to store, by attribute id.
std::map<UINT16, Bytes> attrs;
tSDP_DISC_DONE_CBACK* search_cb = nullptr;
bool search_starts = true;
// The peer's record the fake SDP finds, when set.
bool have_record = false;
tSDP_DISC_REC record;
struct {
  tSDP_DISC_ATTR attr;
  char more[32];
} name_attr, provider_attr;
tSDP_DISC_ATTR features_attr;

TEST(A2dSbc, ParseChecksInOrderAndCapabilitiesAllowSeveralBits) {
  const UINT8 peer_caps[] = {6, 0, 0, 0xFF, 0xFF, 2, 32};
  tA2D_SBC_INFO ie;
  EXPECT_EQ(A2D_ParsSbcInfo(&ie, peer_caps, TRUE), A2D_SUCCESS);
  EXPECT_EQ(ie.samp_freq, 0xF0);
  EXPECT_EQ(ie.ch_mode, 0x0F);
  EXPECT_EQ(ie.block_len, 0xF0);
  EXPECT_EQ(ie.num_subbands, 0x0C);
  EXPECT_EQ(ie.alloc_mthd, 0x03);
  EXPECT_EQ(ie.min_bitpool, 2);
  EXPECT_EQ(ie.max_bitpool, 32);

  struct Case {
    Bytes elem;
    BOOLEAN caps;
    UINT8 result;
  } cases[] = {
      {{6, 0, 0, 0xFF, 0xFF, 2, 32}, FALSE, A2D_BAD_ALLOC_MTHD},  // the last failing check wins
      {{6, 0, 0, 0x21, 0x15, 2, 53}, FALSE, A2D_SUCCESS},
      {{6, 0, 0, 0x21, 0x15, 1, 0}, TRUE, A2D_BAD_MAX_BITPOOL},
      {{6, 0, 0, 0x21, 0x15, 1, 53}, TRUE, A2D_BAD_MIN_BITPOOL},
      {{6, 0, 0, 0x21, 0x15, 2, 251}, TRUE, A2D_BAD_MAX_BITPOOL},
      {{6, 0, 0, 0x31, 0x15, 2, 53}, FALSE, A2D_BAD_SAMP_FREQ},
      {{6, 0, 0, 0x23, 0x15, 2, 53}, FALSE, A2D_BAD_CH_MODE},
      {{6, 0, 0, 0x21, 0x35, 2, 53}, FALSE, A2D_BAD_BLOCK_LEN},
      {{6, 0, 0, 0x21, 0x11, 2, 53}, FALSE, A2D_BAD_SUBBANDS},
      {{6, 0, 0, 0x21, 0x14, 2, 53}, FALSE, A2D_BAD_ALLOC_MTHD},
      {{6, 0, 1, 0x21, 0x15, 2, 53}, FALSE, A2D_WRONG_CODEC},
  };
  for (const auto& c : cases) {
    tA2D_SBC_INFO out;
    EXPECT_EQ(A2D_ParsSbcInfo(&out, c.elem.data(), c.caps), c.result)
        << (int)c.elem[3] << "/" << (int)c.elem[4];
  }
  // A wrong length leaves the output alone.
  const UINT8 losc8[] = {8, 0, 0, 0x21, 0x15, 2, 53, 0, 0};
  tA2D_SBC_INFO untouched;
  memset(&untouched, 0xAB, sizeof(untouched));
  EXPECT_EQ(A2D_ParsSbcInfo(&untouched, losc8, FALSE), A2D_WRONG_CODEC);
  EXPECT_EQ(untouched.samp_freq, 0xAB);
  EXPECT_EQ(A2D_ParsSbcInfo(nullptr, losc8, FALSE), A2D_INVALID_PARAMS);
}

TEST(A2dSbc, BuildRefusesWhatNoElementCanHold) {
  tA2D_SBC_INFO ie = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
  UINT8 out[7] = {};
  ASSERT_EQ(A2D_BldSbcInfo(0, &ie, out), A2D_SUCCESS);
  EXPECT_EQ(Bytes(out, out + 7), (Bytes{6, 0, 0, 0x21, 0x15, 2, 53}));
  tA2D_SBC_INFO back;
  EXPECT_EQ(A2D_ParsSbcInfo(&back, out, FALSE), A2D_SUCCESS);
  EXPECT_EQ(memcmp(&back, &ie, sizeof(ie)), 0);

  struct Bad {
    const char* what;
    tA2D_SBC_INFO ie;
  } bad[] = {
      {"max bitpool 251", {0x20, 0x01, 0x10, 0x04, 0x01, 251, 2}},
      {"min bitpool 1", {0x20, 0x01, 0x10, 0x04, 0x01, 53, 1}},
      {"max below min", {0x20, 0x01, 0x10, 0x04, 0x01, 10, 20}},
      {"frequency low bits", {0x21, 0x01, 0x10, 0x04, 0x01, 53, 2}},
      {"channel mode 0x10", {0x20, 0x10, 0x10, 0x04, 0x01, 53, 2}},
      {"block length low bits", {0x20, 0x01, 0x11, 0x04, 0x01, 53, 2}},
      {"sub-bands 0x10", {0x20, 0x01, 0x10, 0x10, 0x01, 53, 2}},
      {"allocation 4", {0x20, 0x01, 0x10, 0x04, 0x04, 53, 2}},
  };
  for (const auto& b : bad) EXPECT_EQ(A2D_BldSbcInfo(0, &b.ie, out), A2D_INVALID_PARAMS) << b.what;
  EXPECT_EQ(A2D_BldSbcInfo(0, nullptr, out), A2D_INVALID_PARAMS);
}

TEST(A2dMpeg, ElementsRoundTripAndConfigurationsAreChecked) {
  tA2D_M12_INFO m12 = {0x20, 1, 0x01, 1, 0x02, 1, 0x0400};
  UINT8 e12[7];
  ASSERT_EQ(A2D_BldM12Info(0, &m12, e12), A2D_SUCCESS);
  EXPECT_EQ(Bytes(e12, e12 + 7), (Bytes{6, 0, 1, 0x31, 0x42, 0x84, 0x00}));
  tA2D_M12_INFO b12;
  EXPECT_EQ(A2D_ParsM12Info(&b12, e12, FALSE), A2D_SUCCESS);
  EXPECT_EQ(b12.bitrate, 0x0400);
  EXPECT_EQ(b12.vbr, 1);
  e12[3] = 0x61;  // two layers
  EXPECT_EQ(A2D_ParsM12Info(&b12, e12, FALSE), A2D_BAD_LAYER);
  EXPECT_EQ(A2D_ParsM12Info(&b12, e12, TRUE), A2D_SUCCESS);
  m12.bitrate = 0x8000;
  EXPECT_EQ(A2D_BldM12Info(0, &m12, e12), A2D_INVALID_PARAMS);

  tA2D_M24_INFO m24 = {0x80, 0x0100, 0x04, 0, 320000};
  UINT8 e24[9];
  ASSERT_EQ(A2D_BldM24Info(0, &m24, e24), A2D_SUCCESS);
  tA2D_M24_INFO b24;
  EXPECT_EQ(A2D_ParsM24Info(&b24, e24, FALSE), A2D_SUCCESS);
  EXPECT_EQ(b24.bitrate, 320000u);
  EXPECT_EQ(b24.samp_freq, 0x0100);
  // Bit rate 0 and two channel bits: the bit rate, checked last, is reported.
  e24[5] = (UINT8)((e24[5] & 0xF0) | 0x0C);
  e24[6] = e24[7] = e24[8] = 0;
  EXPECT_EQ(A2D_ParsM24Info(&b24, e24, FALSE), A2D_BAD_BIT_RATE);
  m24.bitrate = 0x800000;
  EXPECT_EQ(A2D_BldM24Info(0, &m24, e24), A2D_INVALID_PARAMS);
}

TEST(A2dSbc, MediaPayloadHeaderAndBitCount) {
  UINT8 hdr = 0;
  EXPECT_EQ(A2D_BldSbcMplHdr(&hdr, FALSE, TRUE, TRUE, 7), &hdr);
  EXPECT_EQ(hdr, 0x67);
  EXPECT_EQ(A2D_BldSbcMplHdr(nullptr, FALSE, TRUE, TRUE, 7), nullptr);
  BOOLEAN f, s, l;
  UINT8 n = 0;
  const UINT8 in = 0xA3;
  A2D_ParsSbcMplHdr(&in, &f, &s, &l, &n);
  EXPECT_TRUE(f);
  EXPECT_FALSE(s);
  EXPECT_TRUE(l);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(A2D_BitsSet(0), A2D_SET_ZERO_BIT);
  EXPECT_EQ(A2D_BitsSet(0x20), A2D_SET_ONE_BIT);
  EXPECT_EQ(A2D_BitsSet(0x21), A2D_SET_MULTL_BIT);
}

TEST(A2dSdp, RecordHoldsTheProfileAttributes) {
  A2D_Init();
  attrs.clear();
  EXPECT_EQ(A2D_AddRecord(UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION, "x", "y", 0, 1),
            A2D_INVALID_PARAMS);
  EXPECT_EQ(A2D_AddRecord(UUID_SERVCLASS_AUDIO_SOURCE, "x", "y", 0, 0), A2D_INVALID_PARAMS);
  EXPECT_TRUE(attrs.empty());
  ASSERT_EQ(A2D_AddRecord(UUID_SERVCLASS_AUDIO_SOURCE, "Audio Source", "kstd", 0x000F, 7),
            A2D_SUCCESS);
  EXPECT_EQ(attrs[0x0001], (Bytes{0x11, 0x0A}));
  EXPECT_EQ(attrs[0x0004], (Bytes{0x01, 0x00, 0x00, 0x19, 0x00, 0x19, 0x01, 0x02}));
  EXPECT_EQ(attrs[0x0009], (Bytes{0x11, 0x0D, 0x01, 0x02}));
  EXPECT_EQ(attrs[0x0311], (Bytes{0x00, 0x0F}));
  EXPECT_EQ(attrs[0x0100], Bytes("Audio Source", "Audio Source" + 13));  // with the NUL
  EXPECT_EQ(attrs[0x0102], Bytes("kstd", "kstd" + 5));
  EXPECT_EQ(attrs[0x0005], (Bytes{0x10, 0x02}));
}

TEST(A2dSdp, OneSearchAtATime) {
  A2D_Init();
  static std::vector<bool> found;
  found.clear();
  tSDP_DISC_DB db;
  tA2D_SDP_DB_PARAMS params = {sizeof(db), 0, &db, nullptr};
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  auto cb = [](BOOLEAN f, tA2D_Service* s) {
    found.push_back(f);
    EXPECT_EQ(s->p_service_name, nullptr);
  };
  EXPECT_EQ(A2D_FindService(0x110D, peer, &params, cb), A2D_INVALID_PARAMS);
  ASSERT_EQ(A2D_FindService(UUID_SERVCLASS_AUDIO_SINK, peer, &params, cb), A2D_SUCCESS);
  EXPECT_EQ(A2D_FindService(UUID_SERVCLASS_AUDIO_SINK, peer, &params, cb), A2D_BUSY);
  ASSERT_NE(search_cb, nullptr);
  search_cb(0xFFF0);
  EXPECT_EQ(found, (std::vector<bool>{false}));
  search_starts = false;
  EXPECT_EQ(A2D_FindService(UUID_SERVCLASS_AUDIO_SINK, peer, &params, cb), A2D_FAIL);
  search_starts = true;
  EXPECT_EQ(A2D_FindService(UUID_SERVCLASS_AUDIO_SINK, peer, &params, cb), A2D_SUCCESS);
}

TEST(A2dSdp, FoundRecordGivesNamesFeaturesAndAvdtpVersion) {
  A2D_Init();
  static tA2D_Service got;
  static int calls;
  calls = 0;
  memset(&name_attr, 0, sizeof(name_attr));
  memset(&provider_attr, 0, sizeof(provider_attr));
  memcpy(name_attr.attr.attr_value.array, "Speaker", 7);
  name_attr.attr.attr_len_type = (UINT16)(TEXT_STR_DESC_TYPE << 12 | 7);
  memcpy(provider_attr.attr.attr_value.array, "Maker X", 7);
  provider_attr.attr.attr_len_type = (UINT16)(TEXT_STR_DESC_TYPE << 12 | 7);
  features_attr.attr_value.u16 = 0x000B;
  have_record = true;
  tSDP_DISC_DB db;
  tA2D_SDP_DB_PARAMS params = {sizeof(db), 0, &db, nullptr};
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(A2D_FindService(UUID_SERVCLASS_AUDIO_SINK, peer, &params,
                            [](BOOLEAN found, tA2D_Service* s) {
                              EXPECT_TRUE(found);
                              got = *s;
                              calls++;
                            }),
            A2D_SUCCESS);
  search_cb(0);
  have_record = false;
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(std::string(got.p_service_name, got.service_len), "Speaker");
  EXPECT_EQ(std::string(got.p_provider_name, got.provider_len), "Maker X");
  EXPECT_EQ(got.features, 0x000B);
  EXPECT_EQ(got.avdt_version, 0x0103);
}

}  // namespace

// ---- Fake SDP: the attributes as the record would carry them ----
static void Be16(Bytes& b, UINT16 v) {
  b.push_back((UINT8)(v >> 8));
  b.push_back((UINT8)v);
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16 n, const UINT16* p) {
  Bytes b;
  for (int i = 0; i < n; i++) Be16(b, p[i]);
  attrs[0x0001] = b;
  return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16 n, const tSDP_PROTO_ELEMENT* p) {
  Bytes b;
  for (int i = 0; i < n; i++) {
    Be16(b, p[i].protocol_uuid);
    for (int j = 0; j < p[i].num_params; j++) Be16(b, p[i].params[j]);
  }
  attrs[0x0004] = b;
  return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 uuid, UINT16 version) {
  Bytes b;
  Be16(b, uuid);
  Be16(b, version);
  attrs[0x0009] = b;
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8, UINT32 len, const UINT8* p) {
  attrs[id] = Bytes(p, p + len);
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16 id, UINT16 n, const UINT16* p) {
  Bytes b;
  for (int i = 0; i < n; i++) Be16(b, p[i]);
  attrs[id] = b;
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE*, UINT16,
                            const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  search_cb = cb;
  return search_starts;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16, tSDP_DISC_REC*) {
  return have_record ? &record : nullptr;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16 id) {
  switch (id) {
    case ATTR_ID_SERVICE_NAME:
      return &name_attr.attr;
    case ATTR_ID_PROVIDER_NAME:
      return &provider_attr.attr;
    case ATTR_ID_SUPPORTED_FEATURES:
      return &features_attr;
    default:
      return nullptr;
  }
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16 uuid, tSDP_PROTO_ELEMENT* p) {
  if (!have_record || uuid != UUID_PROTOCOL_AVDTP) return FALSE;
  p->protocol_uuid = uuid;
  p->num_params = 1;
  p->params[0] = 0x0103;
  return TRUE;
}
