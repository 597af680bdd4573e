// Device ID records and the device manager's discovery over SDP.
#include "byte_append.h"
#include "btm_sdp_wrap.h"
#include "sdp_inq_standin.h"
#include "sdp_test_env.h"

using namespace sdptest;

namespace {

class SdpDiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    btm_disc_inq_least_clear();
    btm_discovery_db_init();
  }
  static tSDP_DEVICE_ID_INFO Info(UINT16 vendor, bool primary, const char* desc = "") {
    tSDP_DEVICE_ID_INFO i{};
    i.vendor = vendor;
    i.vendor_id_source = 1;
    i.product = 0x0203;
    i.version = 0x0405;
    i.primary_record = primary;
    snprintf(i.service_description, sizeof(i.service_description), "%s", desc);
    return i;
  }
};

TEST_F(SdpDiTest, LocalRecordSetAndRead) {
  UINT32 h1 = 0, h2 = 0;
  tSDP_DEVICE_ID_INFO a = Info(0x000F, true, "phone");
  ASSERT_EQ(SDP_SetLocalDiRecord(&a, &h1), SDP_SUCCESS);
  tSDP_DEVICE_ID_INFO b = Info(0x0042, true);
  ASSERT_EQ(SDP_SetLocalDiRecord(&b, &h2), SDP_SUCCESS);
  EXPECT_EQ(h1, h2);  // the primary record is reused
  EXPECT_EQ(sdp_cb.num_records, 1);

  tSDP_DEVICE_ID_READ rd;
  UINT32 h = 0;
  ASSERT_EQ(SDP_GetLocalDiRecord(&rd, &h), SDP_SUCCESS);
  EXPECT_EQ(h, h1);
  EXPECT_EQ(rd.spec_id, 0x0103);
  EXPECT_EQ(rd.rec.vendor, 0x0042);
  EXPECT_EQ(rd.rec.product, 0x0203);
  EXPECT_EQ(rd.rec.version, 0x0405);
  EXPECT_TRUE(rd.rec.primary_record);
  EXPECT_STREQ(rd.rec.service_description, "");  // not kept from the first values

  UINT32 h3 = 0;
  tSDP_DEVICE_ID_INFO c = Info(1, false);
  ASSERT_EQ(SDP_SetLocalDiRecord(&c, &h3), SDP_SUCCESS);
  UINT32 h4 = 0;
  ASSERT_EQ(SDP_SetLocalDiRecord(&c, &h4), SDP_SUCCESS);
  EXPECT_NE(h3, h4);

  // 99 characters fit with the terminator, 100 do not.
  std::string d99(99, 'd'), d100(100, 'd');
  tSDP_DEVICE_ID_INFO ok = Info(1, false);
  memcpy(ok.service_description, d99.c_str(), 100);
  UINT32 h5 = 0;
  ASSERT_EQ(SDP_SetLocalDiRecord(&ok, &h5), SDP_SUCCESS);
  ASSERT_EQ(SDP_GetLocalDiRecord(&rd, &h5), SDP_SUCCESS);
  EXPECT_EQ(std::string(rd.rec.service_description), d99);
  tSDP_DEVICE_ID_INFO bad = Info(1, false);
  memcpy(bad.service_description, d100.data(), 100);  // no terminator
  UINT16 records = sdp_cb.num_records;
  UINT32 h6 = 7;
  EXPECT_EQ(SDP_SetLocalDiRecord(&bad, &h6), SDP_DI_REG_FAILED);
  EXPECT_EQ(h6, 0u);
  EXPECT_EQ(sdp_cb.num_records, records);

  EXPECT_EQ(SDP_SetLocalDiRecord(nullptr, &h6), SDP_ILLEGAL_PARAMETER);
  SDP_DeleteRecord(h1);
  h = 0;
  EXPECT_EQ(SDP_GetLocalDiRecord(&rd, &h), SDP_NO_DI_RECORD_FOUND);
}

// Records found on a peer, as the client stores them.
TEST_F(SdpDiTest, PeerRecords) {
  alignas(8) UINT8 mem[2000];
  tSDP_DISC_DB* db = reinterpret_cast<tSDP_DISC_DB*>(mem);
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  UINT16 cid = fake.next_cid;
  ASSERT_EQ(SDP_DiDiscover(peer, db, sizeof(mem), nullptr), SDP_SUCCESS);
  CompleteClientChannel(cid);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Pdu(0x02, 0, {0x35, 3, 0x19, 0x12, 0x00, 0x00, 21, 0}));
  Deliver(cid, Pdu(0x03, 0, {0, 1, 0, 1, 0, 1, 0, 0, 0}));
  TakeSent();
  Bytes rec = {0x35, 0x24,
               0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x12, 0x00,
               0x09, 0x02, 0x00, 0x09, 0x01, 0x03,
               0x09, 0x02, 0x01, 0x09, 0x00, 0x0F,
               0x09, 0x02, 0x02, 0x09, 0x12, 0x34,
               0x09, 0x02, 0x03, 0x09, 0x00, 0x01,
               0x09, 0x02, 0x04, 0x28, 0x01};  // no VendorIDSource
  rec[1] = (UINT8)(rec.size() - 2);
  Deliver(cid, Pdu(0x05, 1, [&] {
            Bytes p = {0, (UINT8)rec.size()};
            AppendBytes(&p, rec);
            p.push_back(0);
            return p;
          }()));
  fake.reg.pL2CA_DisconnectCfm_Cb(cid, 0);
  EXPECT_EQ(SDP_GetNumDiRecords(db), 1);
  tSDP_DEVICE_ID_READ rd{};
  EXPECT_EQ(SDP_GetDiRecord(2, &rd, db), SDP_NO_DI_RECORD_FOUND);
  EXPECT_EQ(SDP_GetDiRecord(1, &rd, db), SDP_ERR_ATTR_NOT_PRESENT);
  EXPECT_EQ(rd.spec_id, 0x0103);
  EXPECT_EQ(rd.rec.vendor, 0x000F);
  EXPECT_EQ(rd.rec.product, 0x1234);
  EXPECT_EQ(rd.rec.version, 0x0001);
  EXPECT_TRUE(rd.rec.primary_record);
  EXPECT_STREQ(rd.rec.client_executable_url, "");
}

TEST_F(SdpDiTest, DeviceIdExtension) {
  ASSERT_TRUE(OVT_ExtCreateRecord());
  tSDP_DEVICE_ID_READ rd;
  UINT32 h = 0;
  ASSERT_EQ(SDP_GetLocalDiRecord(&rd, &h), SDP_SUCCESS);
  EXPECT_EQ(rd.rec.vendor, btm_get_vendor_company_id());
  EXPECT_EQ(rd.rec.vendor_id_source, 1);
  EXPECT_TRUE(rd.rec.primary_record);
  tSDP_RECORD* r = sdp_db_find_record(h);
  EXPECT_NE(sdp_db_find_attr_in_rec(r, 0x0005, 0x0005), nullptr);
  tSDP_ATTRIBUTE* maker = sdp_db_find_attr_in_rec(r, 0x8001, 0x8001);
  ASSERT_NE(maker, nullptr);
  EXPECT_EQ(Bytes(maker->value_ptr, maker->value_ptr + maker->len), (Bytes{0x00, 0x01}));
  EXPECT_TRUE(OVT_ExtAddPinCode());
  EXPECT_EQ(sdp_db_find_attr_in_rec(r, 0x8002, 0x8002)->len, 4u);
  UINT32 h2 = ovt_sdp_show_ext(nullptr, std::string(150, 's').c_str());
  EXPECT_EQ(h2, h);  // primary again: same record
  ASSERT_EQ(SDP_GetLocalDiRecord(&rd, &h), SDP_SUCCESS);
  EXPECT_EQ(strlen(rd.rec.service_description), 99u);
  EXPECT_EQ(rd.rec.product, 0x1234);
}

TEST_F(SdpDiTest, RfcommServiceRecord) {
  const UINT8 uuid[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                          0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  SDP_CreateRecord();
  UINT32 h = BTM_AddSDPRecord(uuid, "Serial", 4);
  ASSERT_NE(h, BTM_DEL_SDP_NO_HANDLE);
  UINT8 out[300];
  INT32 len = sizeof(out);
  INT32 start = SDP_ReadRecord(h, out, &len);
  Bytes all(out + start, out + start + len);
  size_t pos = 0;
  Element el;
  ASSERT_TRUE(Decode(all, &pos, &el));
  ASSERT_EQ(el.items.size(), 10u);  // 0x0000, 0x0001, 0x0004, 0x0005, 0x0100
  EXPECT_EQ(el.items[3].items[0].type, UUID_DESC_TYPE);
  EXPECT_EQ(el.items[3].items[0].value, Bytes(uuid, uuid + 16));
  Bytes proto = {0x35, 3, 0x19, 0x01, 0x00, 0x35, 5, 0x19, 0x00, 0x03, 0x08, 4};
  EXPECT_EQ(el.items[5].value, proto);
  EXPECT_EQ(el.items[9].value, (Bytes{'S', 'e', 'r', 'i', 'a', 'l', 0}));
  EXPECT_EQ(BTM_DelSDPRecord(BTM_DEL_SDP_NO_HANDLE), BTM_DEL_SDP_NO_HANDLE);
  EXPECT_EQ(BTM_DelSDPRecord(h), 1u);
  EXPECT_EQ(BTM_DelSDPRecord(h), 0u);
}

std::vector<UINT16> disc_status;
int disc_null_calls;
void DiscDone(tBTM_DISC_CMPL* p) {
  if (p) {
    disc_status.push_back(p->status);
  } else {
    disc_null_calls++;
  }
}

TEST_F(SdpDiTest, DiscoverySkipsDevicesRuledOutByEir) {
  disc_status.clear();
  tSDP_UUID_VALUE u[5] = {};
  for (int i = 0; i < 5; i++) {
    u[i].len = 2;
    u[i].uu.uuid16 = (UINT16)(0x1101 + i);
  }
  BTM_SetDiscoveryParams(5, u, 0, nullptr);
  EXPECT_EQ(btm_disc_cb.num_uuid_filters, 3);
  BTM_SetDiscoveryParams(1, u, 0, nullptr);

  BD_ADDR a = {1, 1, 1, 1, 1, 1}, b = {2, 2, 2, 2, 2, 2}, c = {3, 3, 3, 3, 3, 3};
  UINT16 other = 0x110A, wanted = 0x1101;
  btm_disc_inq_least_add(a, FALSE, &other, 1);  // incomplete list: may match
  btm_disc_inq_least_add(b, TRUE, &other, 1);   // complete, lacks the service
  btm_disc_inq_least_add(c, TRUE, &wanted, 1);

  // One device ruled out: done at once, no SDP.
  EXPECT_EQ(BTM_StartDiscovery(DiscDone, b), 1);
  EXPECT_EQ(disc_status, (std::vector<UINT16>{SDP_SUCCESS}));
  EXPECT_TRUE(fake.connect_reqs.empty());

  // Every device: a and c are searched into the one database.
  disc_status.clear();
  UINT16 cid_a = fake.next_cid;
  EXPECT_EQ(BTM_StartDiscovery(DiscDone, nullptr), 1);
  EXPECT_EQ(BTM_StartDiscovery(DiscDone, nullptr), 2);
  ASSERT_EQ(fake.connect_reqs.size(), 1u);
  auto answer = [&](UINT16 cid, UINT32 handle) {
    CompleteClientChannel(cid);
    TakeSent();
    Deliver(cid, Pdu(0x03, 0, {0, 1, 0, 1, (UINT8)(handle >> 24), (UINT8)(handle >> 16), 0, 0, 0}));
    TakeSent();
    Bytes rec = {0x35, 0x0D, 0x09, 0x00, 0x00, 0x0A, (UINT8)(handle >> 24), (UINT8)(handle >> 16),
                 0, 0, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x01};
    rec[1] = (UINT8)(rec.size() - 2);
    Bytes p = {0, (UINT8)rec.size()};
    AppendBytes(&p, rec);
    p.push_back(0);
    Deliver(cid, Pdu(0x05, 1, p));
    fake.reg.pL2CA_DisconnectCfm_Cb(cid, 0);
  };
  answer(cid_a, 0x00010000);
  ASSERT_EQ(fake.connect_reqs.size(), 2u);
  EXPECT_TRUE(disc_status.empty());
  answer((UINT16)(cid_a + 1), 0x00020000);
  EXPECT_EQ(disc_status, (std::vector<UINT16>{SDP_SUCCESS}));
  tSDP_DISC_REC* r1 = BTM_FindService(0x1101, nullptr);
  ASSERT_NE(r1, nullptr);
  tSDP_DISC_REC* r2 = BTM_FindService(0x1101, r1);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(memcmp(r1->remote_bd_addr, a, 6), 0);
  EXPECT_EQ(memcmp(r2->remote_bd_addr, c, 6), 0);
  EXPECT_EQ(BTM_FindAttribute(0x0001, r2), nullptr);

  // A reset ends a running discovery with no record.
  disc_null_calls = 0;
  EXPECT_EQ(BTM_StartDiscovery(DiscDone, a), 1);
  btm_discovery_db_reset();
  EXPECT_EQ(disc_null_calls, 1);
  EXPECT_EQ(btm_disc_cb.disc_state, BTM_DISC_STATE_IDLE);

  btm_disc_inq_least_clear();
  EXPECT_EQ(BTM_StartDiscovery(DiscDone, nullptr), 7);
  fake.refuse_connect = true;
  EXPECT_EQ(BTM_StartDiscovery(DiscDone, a), 10);
}

}  // namespace
