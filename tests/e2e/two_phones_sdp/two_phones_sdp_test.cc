// Service discovery between two phones, each this program's stack on its
// own bridge to one btvirt (see two_phones_sdp_e2e.sh): phone B publishes
// a serial-port record and its Device ID record; phone A, with a small
// L2CAP MTU so that answers need continuation, searches them with service
// search + attribute requests and with search-attribute requests, reads
// B's Device ID and checks every attribute. Without the scenario's
// environment the tests are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "btm_int.h"
#include "btm_sdp_wrap.h"
#include "sdp_int.h"
#include "two_phones_harness.h"

namespace {

using twophones::Phone;
using twophones::RunUntil;

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
constexpr UINT8 kScn = 5;
constexpr UINT16 kMtu = 48;
constexpr UINT16 kSerialPort = 0x1101;
// The serial-port class as a 128-bit UUID on the base UUID.
const UINT8 kSerialPort128[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const char kName[] = "Serial link of phone B";
const char kDescription[] = "phone B, a test handset with a long description text";

bool search_done;
UINT16 search_status;
void SearchDone(UINT16 status) {
  search_status = status;
  search_done = true;
}

// Runs one search of phone B into db and waits for its completion.
void Search(bool attr_search, tSDP_DISC_DB* db, UINT16 want = SDP_SUCCESS) {
  search_done = false;
  search_status = 0xFFFF;
  BD_ADDR peer;
  memcpy(peer, kPhoneB, BD_ADDR_LEN);
  ASSERT_TRUE(attr_search ? SDP_ServiceSearchAttributeRequest(peer, db, SearchDone)
                          : SDP_ServiceSearchRequest(peer, db, SearchDone));
  ASSERT_TRUE(RunUntil([] { return search_done; }, 20)) << "search";
  ASSERT_EQ(want, search_status);
}

UINT8 Type(const tSDP_DISC_ATTR* a) {
  return (UINT8)SDP_DISC_ATTR_TYPE(a->attr_len_type);
}
UINT16 Len(const tSDP_DISC_ATTR* a) {
  return (UINT16)SDP_DISC_ATTR_LEN(a->attr_len_type);
}

// Text attribute value as a string.
std::string Text(tSDP_DISC_REC* rec, UINT16 id) {
  tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, id);
  if (!a || Type(a) != TEXT_STR_DESC_TYPE) return "<missing>";
  return std::string((const char*)a->attr_value.array, Len(a));
}

// Unsigned integer attribute value, or -1.
long Uint(tSDP_DISC_REC* rec, UINT16 id) {
  tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, id);
  if (!a || Type(a) != UINT_DESC_TYPE) return -1;
  switch (Len(a)) {
    case 1: return a->attr_value.u8;
    case 2: return a->attr_value.u16;
    case 4: return a->attr_value.u32;
  }
  return -1;
}

// Checks every attribute of B's serial-port record.
void CheckSerialRecord(tSDP_DISC_REC* rec) {
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(0, memcmp(rec->remote_bd_addr, kPhoneB, BD_ADDR_LEN));
  EXPECT_GE(Uint(rec, ATTR_ID_SERVICE_RECORD_HDL), 0x10000);
  tSDP_DISC_ATTR* cls = SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_CLASS_ID_LIST);
  ASSERT_NE(nullptr, cls);
  EXPECT_EQ(DATA_ELE_SEQ_DESC_TYPE, Type(cls));
  // Sent as 128 bits on the base UUID, kept in its 16-bit form.
  tSDP_DISC_ATTR* uuid = cls->attr_value.p_sub_attr;
  ASSERT_NE(nullptr, uuid);
  EXPECT_EQ(UUID_DESC_TYPE, Type(uuid));
  ASSERT_EQ(2, Len(uuid));
  EXPECT_EQ(kSerialPort, uuid->attr_value.u16);
  EXPECT_EQ(nullptr, uuid->p_next_attr);
  tSDP_PROTO_ELEMENT pe{};
  ASSERT_TRUE(SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_L2CAP, &pe));
  EXPECT_EQ(0, pe.num_params);
  ASSERT_TRUE(SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe));
  ASSERT_EQ(1, pe.num_params);
  EXPECT_EQ(kScn, pe.params[0]);
  // The name carries its terminating zero.
  EXPECT_EQ(std::string(kName, sizeof kName), Text(rec, ATTR_ID_SERVICE_NAME));
  tSDP_DISC_ATTR* browse = SDP_FindAttributeInRec(rec, ATTR_ID_BROWSE_GROUP_LIST);
  ASSERT_NE(nullptr, browse);
  ASSERT_NE(nullptr, browse->attr_value.p_sub_attr);
  EXPECT_EQ(UUID_SERVCLASS_PUBLIC_BROWSE_GROUP, browse->attr_value.p_sub_attr->attr_value.u16);
}

// Checks every attribute of B's Device ID record as the raw database has it.
void CheckDiRecord(tSDP_DISC_REC* rec) {
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(DI_PROFILE_VERSION, Uint(rec, ATTR_ID_DI_PROFILE_VERSION));
  EXPECT_EQ(0x0ABC, Uint(rec, ATTR_ID_VENDOR_ID));
  EXPECT_EQ(0x1234, Uint(rec, ATTR_ID_PRODUCT_ID));
  EXPECT_EQ(0x0301, Uint(rec, ATTR_ID_PRODUCT_VERSION));
  EXPECT_EQ(DI_VENDOR_ID_SOURCE_BTSIG, Uint(rec, ATTR_ID_VENDOR_ID_SOURCE));
  tSDP_DISC_ATTR* prim = SDP_FindAttributeInRec(rec, ATTR_ID_PRIMARY_RECORD);
  ASSERT_NE(nullptr, prim);
  EXPECT_EQ(BOOLEAN_DESC_TYPE, Type(prim));
  EXPECT_EQ(1, prim->attr_value.u8);
  EXPECT_EQ(kDescription, Text(rec, ATTR_ID_SERVICE_DESCRIPTION).substr(0, strlen(kDescription)));
  EXPECT_EQ(0x0001, Uint(rec, OVT_EXT_ATTR_ID_MAKER));
  tSDP_DISC_ATTR* browse = SDP_FindAttributeInRec(rec, ATTR_ID_BROWSE_GROUP_LIST);
  ASSERT_NE(nullptr, browse);
  ASSERT_NE(nullptr, browse->attr_value.p_sub_attr);
  EXPECT_EQ(UUID_SERVCLASS_PUBLIC_BROWSE_GROUP, browse->attr_value.p_sub_attr->attr_value.u16);
}

TEST(TwoPhonesSdpTest, PhoneBPublishesRecords) {
  Phone("b", "\x00\xAA\x01\x00\x00\x42", [] {
    UINT32 serial = BTM_AddSDPRecord(kSerialPort128, kName, kScn);
    ASSERT_NE(BTM_DEL_SDP_NO_HANDLE, serial);
    tSDP_DEVICE_ID_INFO di{};
    di.vendor = 0x0ABC;
    di.vendor_id_source = DI_VENDOR_ID_SOURCE_BTSIG;
    di.product = 0x1234;
    di.version = 0x0301;
    di.primary_record = TRUE;
    snprintf(di.service_description, sizeof di.service_description, "%s", kDescription);
    UINT32 di_handle = 0;
    ASSERT_EQ(SDP_SUCCESS, SDP_SetLocalDiRecord(&di, &di_handle));
    // The maker's extension adds its attributes to the record set above.
    ASSERT_TRUE(OVT_ExtCreateRecord());
    printf("records: serial port 0x%08x, device id 0x%08x\n", serial, di_handle);
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
    const char* done = getenv("TWO_PHONES_DONE");
    RunUntil([done] { return done && access(done, F_OK) == 0; }, 40);
  }, sdp_init);
}

TEST(TwoPhonesSdpTest, PhoneASearchesPhoneB) {
  Phone("a", "\x00\xAA\x01\x00\x00\x41", [] {
    // A small MTU of ours: B's answers must come in pieces.
    sdp_cb.l2cap_my_cfg.mtu = kMtu;
    EXPECT_EQ(kMtu - 16, sdp_set_max_attr_list_size(0xFFFF));
    static union {
      tSDP_DISC_DB db;
      UINT8 mem[4000];
    } area;
    tSDP_UUID_VALUE uuid{};
    uuid.len = 16;
    memcpy(uuid.uu.uuid128, kSerialPort128, 16);

    // Service search, then an attribute request for each handle found.
    ASSERT_TRUE(SDP_InitDiscoveryDb(&area.db, sizeof area, 1, &uuid, 0, nullptr));
    Search(false, &area.db);
    tSDP_DISC_REC* rec = SDP_FindServiceInDb(&area.db, kSerialPort, nullptr);
    CheckSerialRecord(rec);
    if (rec) {
      EXPECT_EQ(nullptr, SDP_FindServiceInDb(&area.db, kSerialPort, rec));
    }
    printf("service search: serial port on channel %u\n", kScn);

    // Search-attribute request over the public browse group: both records.
    uuid = {};
    uuid.len = 2;
    uuid.uu.uuid16 = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    ASSERT_TRUE(SDP_InitDiscoveryDb(&area.db, sizeof area, 1, &uuid, 0, nullptr));
    Search(true, &area.db);
    int n = 0;
    for (tSDP_DISC_REC* r = area.db.p_first_rec; r; r = r->p_next_rec) n++;
    EXPECT_EQ(2, n);
    CheckSerialRecord(SDP_FindServiceInDb(&area.db, kSerialPort, nullptr));
    CheckDiRecord(SDP_FindServiceInDb(&area.db, UUID_SERVCLASS_PNP_INFORMATION, nullptr));
    printf("search-attribute: %d records\n", n);

    // Only some attributes: the filter is honoured.
    const UINT16 only[] = {ATTR_ID_SERVICE_NAME};
    uuid = {};
    uuid.len = 16;
    memcpy(uuid.uu.uuid128, kSerialPort128, 16);
    ASSERT_TRUE(SDP_InitDiscoveryDb(&area.db, sizeof area, 1, &uuid, 1, only));
    Search(true, &area.db);
    ASSERT_NE(nullptr, area.db.p_first_rec);
    EXPECT_EQ(nullptr, area.db.p_first_rec->p_next_rec);
    EXPECT_EQ(std::string(kName, sizeof kName), Text(area.db.p_first_rec, ATTR_ID_SERVICE_NAME));
    EXPECT_EQ(nullptr, SDP_FindAttributeInRec(area.db.p_first_rec, ATTR_ID_PROTOCOL_DESC_LIST));

    // A service B does not offer: an empty answer, no records.
    uuid = {};
    uuid.len = 2;
    uuid.uu.uuid16 = 0x1105;
    ASSERT_TRUE(SDP_InitDiscoveryDb(&area.db, sizeof area, 1, &uuid, 0, nullptr));
    Search(false, &area.db, SDP_NO_RECS_MATCH);
    EXPECT_EQ(nullptr, area.db.p_first_rec);
    printf("absent service: no records\n");

    // B's Device ID through the Device ID client.
    search_done = false;
    BD_ADDR peer;
    memcpy(peer, kPhoneB, BD_ADDR_LEN);
    ASSERT_EQ(SDP_SUCCESS, SDP_DiDiscover(peer, &area.db, sizeof area, SearchDone));
    ASSERT_TRUE(RunUntil([] { return search_done; }, 20)) << "device id";
    ASSERT_EQ(SDP_SUCCESS, search_status);
    ASSERT_EQ(1, SDP_GetNumDiRecords(&area.db));
    CheckDiRecord(area.db.p_first_rec);
    tSDP_DEVICE_ID_READ di{};
    ASSERT_EQ(SDP_SUCCESS, SDP_GetDiRecord(1, &di, &area.db));
    EXPECT_EQ(DI_PROFILE_VERSION, di.spec_id);
    EXPECT_EQ(0x0ABC, di.rec.vendor);
    EXPECT_EQ(DI_VENDOR_ID_SOURCE_BTSIG, di.rec.vendor_id_source);
    EXPECT_EQ(0x1234, di.rec.product);
    EXPECT_EQ(0x0301, di.rec.version);
    EXPECT_TRUE(di.rec.primary_record);
    EXPECT_STREQ(kDescription, di.rec.service_description);
    EXPECT_STREQ("", di.rec.client_executable_url);
    EXPECT_STREQ("", di.rec.documentation_url);
    printf("device id: vendor 0x%04x product 0x%04x version 0x%04x\n", di.rec.vendor,
           di.rec.product, di.rec.version);
  }, sdp_init);
}

}  // namespace
