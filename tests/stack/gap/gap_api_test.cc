// GAP's services on a faked device manager: status translation, the two
// request blocks, class of device, result walking and find-address-by-name.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "fake_btm_gap.h"
#include "gap_int.h"

namespace {

// One callback made by GAP, with its data copied on the spot. Empty data means that the pointer
// was null.
struct Cb {
  UINT16 event;
  std::vector<UINT8> data;
};
std::vector<Cb> cbs;
// The callback carries no size, so T decides how many bytes are copied and must be the structure
// that belongs to the event. The five functions below fix T for one kind of request each.
template <typename T>
void record(UINT16 event, void* p) {
  const UINT8* b = (const UINT8*)p;
  cbs.push_back({event, b ? std::vector<UINT8>(b, b + sizeof(T)) : std::vector<UINT8>()});
}
void on_inq(UINT16 e, void* p) {
  record<tGAP_INQ_CMPL>(e, p);
}
void on_result(UINT16 e, void* p) {
  record<tBTM_INQ_INFO>(e, p);
}
void on_disc(UINT16 e, void* p) {
  record<tBTM_DISC_CMPL>(e, p);
}
void on_name(UINT16 e, void* p) {
  record<tBTM_REMOTE_DEV_NAME>(e, p);
}
void on_addr(UINT16 e, void* p) {
  record<tGAP_FINDADDR_RESULTS>(e, p);
}
// Copies the bytes back into a structure. The data must have been recorded with the same T; an
// event that came with a null pointer has no bytes to read.
template <typename T>
T as(const Cb& c) {
  T t;
  memcpy(&t, c.data.data(), sizeof t);
  return t;
}

// Entries differ only in the last address byte, which is why the tests look at index 5.
tBTM_INQ_INFO entry(UINT8 last) {
  tBTM_INQ_INFO e{};
  const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x00, 0x00, last};
  memcpy(e.remote_bd_addr, a, BD_ADDR_LEN);
  return e;
}

// Completes the latest name read. GAP may ask for the next name inside this call, which replaces
// name_cb, so a second call answers the next device.
void name_done(tBTM_STATUS status, const char* name) {
  tBTM_REMOTE_DEV_NAME n{};
  n.status = status;
  n.length = (UINT16)strlen(name);
  strcpy((char*)n.remote_bd_name, name);
  fake_btm.name_cb(&n);
}

void inq_done(UINT8 status, UINT8 num) {
  tBTM_INQUIRY_CMPL c = {status, num};
  fake_btm.inq_cmpl_cb(&c);
}

tBTM_INQ_PARMS parms(UINT8 mode, UINT8 duration) {
  tBTM_INQ_PARMS p{};
  p.mode = mode;
  p.duration = duration;
  return p;
}

class GapApi : public ::testing::Test {
 protected:
  // The fake is reset before GAP_Init, so that GAP starts from the default answers.
  void SetUp() override {
    GKI_init();
    fake_btm_reset();
    cbs.clear();
    GAP_Init();
  }
};

// The index is the device manager's status and the value GAP's. Several statuses share 0x0114, and
// 255, far beyond the table, must give it too.
TEST_F(GapApi, TranslatesDeviceManagerStatus) {
  const UINT16 expect[] = {0x0000, 0x010B, 0x0103, 0x0114, 0x0109, 0x0109, 0x010C,
                           0x010D, 0x0115, 0x0114, 0x0114, 0x0114, 0x0114, 0x0114};
  for (UINT8 s = 0; s < sizeof expect / sizeof expect[0]; s++)
    EXPECT_EQ(expect[s], gap_convert_btm_status(s)) << "device manager status " << (int)s;
  EXPECT_EQ(0x0114, gap_convert_btm_status(255));
}

// The flags and the trace level are changed first, so that only a real reset can bring them back;
// the level returns to 2.
TEST_F(GapApi, InitZeroesTheControlBlock) {
  gap_cb.fa_busy = TRUE;
  gap_cb.blk[1].in_use = TRUE;
  GAP_SetTraceLevel(5);
  GAP_Init();
  EXPECT_FALSE(gap_cb.fa_busy);
  EXPECT_FALSE(gap_cb.blk[1].in_use);
  EXPECT_EQ(2, GAP_SetTraceLevel(BT_TRACE_LEVEL_QUERY));
  // Each block has its own completion function, and block 1 must be paired with the second.
  EXPECT_EQ(gap_btm_cback1, gap_cb.btm_cback[1]);
}

TEST_F(GapApi, InquiryParametersAreCheckedBeforeABlockIsTaken) {
  // Duration 0 and 49 fall just outside the range and 48 is still accepted; mode 2 has an error of
  // its own.
  struct {
    UINT8 mode, duration;
    UINT16 status;
  } rows[] = {{0, 0, 0x0108}, {0, 49, 0x0108}, {2, 4, 0x0107}, {1, 48, 0x010B}};
  for (auto& r : rows) {
    // Gives back the block taken by an accepted row, which would otherwise make the next start
    // fail.
    GAP_Init();
    tBTM_INQ_PARMS p = parms(r.mode, r.duration);
    EXPECT_EQ(r.status, GAP_StartInquiry(&p, on_result, on_inq))
        << (int)r.mode << "/" << (int)r.duration;
    EXPECT_EQ(r.status == 0x010B, gap_is_service_busy(GAP_EVT_INQUIRY_COMPLETE));
  }
  // The rule is duration < minimum < maximum. 4, 5, 6 passes; 5, 5, 6 fails because the minimum
  // must exceed the duration, and 4, 6, 6 because the maximum must exceed the minimum. 1, 2, 3 is
  // accepted and, as the last row, leaves the values checked after the loop.
  struct {
    UINT8 duration;
    UINT16 min, max, status;
  } periodic[] = {{4, 5, 6, 0x010B},           {5, 5, 6, 0x0108}, {1, 1, 6, 0x0108},
                  {4, 0xFFFF, 0xFFFF, 0x0108}, {4, 6, 6, 0x0108}, {1, 2, 3, 0x010B}};
  for (auto& r : periodic) {
    GAP_Init();
    tBTM_INQ_PARMS p = parms(0, r.duration);
    EXPECT_EQ(r.status, GAP_StartPeriodicInquiry(&p, r.min, r.max, on_result))
        << (int)r.duration << " " << r.min << " " << r.max;
  }
  EXPECT_EQ(2, fake_btm.min_delay);  // the device manager gets maximum, then minimum
  EXPECT_EQ(3, fake_btm.max_delay);
}

// The inquiry takes block 0 and the name request block 1, so any third request is refused until
// one of them ends.
TEST_F(GapApi, TwoRequestBlocksAreBorrowedAndGivenBack) {
  tBTM_INQ_PARMS p = parms(0, 4);
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(GAP_CMD_INITIATED, GAP_StartInquiry(&p, on_result, on_inq));
  ASSERT_EQ(GAP_CMD_INITIATED, GAP_GetRemoteDeviceName(peer, on_name));
  EXPECT_EQ(GAP_ERR_NO_CTRL_BLK, GAP_StartDiscovery(on_disc));
  EXPECT_EQ(GAP_ERR_NO_CTRL_BLK, GAP_GetRemoteDeviceName(peer, on_name));

  // Results reach the inquiry's block only.
  tBTM_INQ_INFO found = entry(7);
  fake_btm.inq_results_cb(&found, nullptr);
  ASSERT_EQ(1u, cbs.size());
  EXPECT_EQ(GAP_EVT_INQUIRY_RESULTS, cbs[0].event);
  EXPECT_EQ(7, as<tBTM_INQ_INFO>(cbs[0]).remote_bd_addr[5]);

  // The name completes with its status translated; block 1 is free again.
  name_done(BTM_DEVICE_TIMEOUT, "x");
  ASSERT_EQ(2u, cbs.size());
  EXPECT_EQ(GAP_EVT_REM_NAME_COMPLETE, cbs[1].event);
  EXPECT_EQ(GAP_ERR_TIMEOUT, as<tBTM_REMOTE_DEV_NAME>(cbs[1]).status);
  EXPECT_FALSE(gap_cb.blk[1].in_use);

  // A failed start gives its block back at once.
  fake_btm.name_status = BTM_BUSY;
  EXPECT_EQ(GAP_ERR_BUSY, GAP_GetRemoteDeviceName(peer, on_name));
  EXPECT_FALSE(gap_cb.blk[1].in_use);

  // A failed inquiry is reported as an error with its count.
  inq_done(0x04, 3);
  ASSERT_EQ(3u, cbs.size());
  EXPECT_EQ(GAP_EVT_INQUIRY_COMPLETE, cbs[2].event);
  EXPECT_EQ(GAP_ERR_PROCESSING, as<tGAP_INQ_CMPL>(cbs[2]).status);
  EXPECT_EQ(3, as<tGAP_INQ_CMPL>(cbs[2]).num_results);
  EXPECT_FALSE(gap_is_service_busy(GAP_EVT_INQUIRY_COMPLETE));

  // A late completion of a block no longer in use is dropped.
  inq_done(0, 1);
  EXPECT_EQ(3u, cbs.size());
}

TEST_F(GapApi, DiscoveryCompletesWithAndWithoutARecord) {
  // The second round also proves that the first gave its block back.
  for (bool with_record : {true, false}) {
    cbs.clear();
    ASSERT_EQ(GAP_CMD_INITIATED, GAP_StartDiscovery(on_disc));
    ASSERT_TRUE(fake_btm.disc_cb);
    tBTM_DISC_CMPL rec = {0xFFF1};
    fake_btm.disc_cb(with_record ? &rec : nullptr);  // none when a reset ends it
    ASSERT_EQ(1u, cbs.size());
    EXPECT_EQ(GAP_EVT_DISCOVERY_COMPLETE, cbs[0].event);
    EXPECT_EQ(with_record, !cbs[0].data.empty());
    EXPECT_FALSE(gap_is_service_busy(GAP_EVT_DISCOVERY_COMPLETE));
  }
}

TEST_F(GapApi, CancelFreesTheInquiryBlock) {
  fake_btm.status = BTM_SUCCESS;
  // With no inquiry running there is no block to free, so the call fails although the device
  // manager would answer success.
  EXPECT_EQ(GAP_ERR_NO_CTRL_BLK, GAP_CancelInquiry());
  fake_btm.status = BTM_CMD_STARTED;
  tBTM_INQ_PARMS p = parms(0, 4);
  ASSERT_EQ(GAP_CMD_INITIATED, GAP_StartPeriodicInquiry(&p, 10, 20, on_result));
  // A cancel that the device manager refuses must keep the block, because the inquiry is still
  // running and will need it.
  fake_btm.status = BTM_WRONG_MODE;
  EXPECT_EQ(GAP_DEVICE_NOT_UP, GAP_CancelPeriodicInquiry());
  EXPECT_TRUE(gap_is_service_busy(GAP_EVT_INQUIRY_COMPLETE));
  fake_btm.status = BTM_SUCCESS;
  EXPECT_EQ(GAP_SUCCESS, GAP_CancelPeriodicInquiry());
  EXPECT_FALSE(gap_is_service_busy(GAP_EVT_INQUIRY_COMPLETE));
}

TEST_F(GapApi, DeviceClassCommands) {
  // Fields of cod are minor, major, service. Setting service 0x0020 on 0x5A00 gives 0x5A20, stored
  // as 0x5A and 0x20 | 0x02 = 0x22. Minor 0x13 keeps bits 2 to 7 (0x10), and major 0xE5 its low
  // five (0x05). GAP_SET_COD_ALL adds services to the old ones (0x5A | 0x80 = 0xDA), whereas
  // GAP_INIT_COD replaces them. Command 3 is not known.
  struct {
    UINT8 cmd;
    tGAP_COD cod;
    UINT16 status;
    DEV_CLASS after;
  } rows[] = {
      // start: services 0x5A20 (bit 5 limited), major 0x02, minor 0x0C
      {GAP_SET_COD_SERVICE_CLASS, {0, 0, 0x0020}, 0, {0x5A, 0x22, 0x0C}},
      {GAP_SET_COD_SERVICE_CLASS, {0, 0, 0x001F}, 0, {0x5A, 0x02, 0x0C}},  // low bits masked
      {GAP_CLR_COD_SERVICE_CLASS, {0, 0, 0x4000}, 0, {0x1A, 0x02, 0x0C}},
      {GAP_SET_COD_MAJOR_MINOR, {0x13, 0xE5, 0}, 0, {0x5A, 0x05, 0x10}},
      {GAP_SET_COD_ALL, {0x04, 0x01, 0x8000}, 0, {0xDA, 0x01, 0x04}},
      {GAP_INIT_COD, {0x04, 0x01, 0x8020}, 0, {0x80, 0x21, 0x04}},
      {3, {0x04, 0x01, 0x8000}, GAP_ERR_ILL_PARM, {0x5A, 0x02, 0x0C}},
  };
  for (auto& r : rows) {
    // Read back, these bytes are service 0x5A00, major 0x02 and minor 0x0C: the low two bits of
    // the last byte are not part of the minor class.
    const DEV_CLASS start = {0x5A, 0x02, 0x0F};
    memcpy(fake_btm.dev_class, start, 3);
    fake_btm.status = BTM_SUCCESS;
    tGAP_COD cod;
    GAP_ReadDeviceClass(&cod);
    EXPECT_EQ(0x0C, cod.minor);
    EXPECT_EQ(0x02, cod.major);
    EXPECT_EQ(0x5A00, cod.service);
    EXPECT_EQ(r.status, GAP_SetDeviceClass(&r.cod, r.cmd)) << "command " << (int)r.cmd;
    if (r.status) continue;
    EXPECT_EQ(0, memcmp(r.after, fake_btm.dev_class, 3))
        << "command " << (int)r.cmd << ": " << std::hex << (int)fake_btm.dev_class[0] << " "
        << (int)fake_btm.dev_class[1] << " " << (int)fake_btm.dev_class[2];
  }
  // A refusal by the device manager comes back translated, not as its own number.
  fake_btm.status = BTM_NO_RESOURCES;
  tGAP_COD cod = {0, 0, 0x0020};
  EXPECT_EQ(GAP_ERR_PROCESSING, GAP_SetDeviceClass(&cod, GAP_SET_COD_SERVICE_CLASS));
}

TEST_F(GapApi, InquiryResultsAreWalkedInOrder) {
  tGAP_INQ_RESULTS r;
  EXPECT_EQ(GAP_EOINQDB, GAP_GetFirstInquiryResult(&r));
  fake_btm.inq_db = {entry(1), entry(2)};
  // Next before any first starts with the first.
  ASSERT_EQ(GAP_SUCCESS, GAP_GetNextInquiryResult(&r));
  EXPECT_EQ(1, r.remote_bd_addr[5]);
  ASSERT_EQ(GAP_SUCCESS, GAP_GetNextInquiryResult(&r));
  EXPECT_EQ(2, r.remote_bd_addr[5]);
  // Filled with 0xEE so that the zeroing at the end of the walk can be seen.
  memset(&r, 0xEE, sizeof r);
  EXPECT_EQ(GAP_EOINQDB, GAP_GetNextInquiryResult(&r));
  EXPECT_EQ(0, r.remote_bd_addr[5]);  // zeroed
  // Once at the end the walk stays there; it does not wrap round, and only asking for the first
  // result restarts it.
  EXPECT_EQ(GAP_EOINQDB, GAP_GetNextInquiryResult(&r));
  ASSERT_EQ(GAP_SUCCESS, GAP_GetFirstInquiryResult(&r));
  EXPECT_EQ(1, r.remote_bd_addr[5]);
}

TEST_F(GapApi, PairableAndScanModes) {
  // Pairing needs connectability, so mode 1 sets that first and stops if it fails. Mode 0 leaves
  // connectability alone, which is why a failing device manager does not matter there. Mode 2 is
  // refused before any call is made.
  struct {
    tBTM_STATUS btm;
    UINT16 mode, status;
    std::vector<std::string> calls;
  } rows[] = {
      {BTM_SUCCESS, 1, GAP_SUCCESS, {"SetConnectability 1 0 0", "SetPairableMode 1 1"}},
      {BTM_NO_RESOURCES, 1, GAP_ERR_PROCESSING, {"SetConnectability 1 0 0"}},
      {BTM_NO_RESOURCES, 0, GAP_SUCCESS, {"SetPairableMode 0 1"}},
      {BTM_SUCCESS, 2, GAP_ERR_ILL_MODE, {}},
  };
  for (auto& r : rows) {
    fake_btm.calls.clear();
    fake_btm.status = r.btm;
    EXPECT_EQ(r.status, GAP_SetPairableMode(r.mode, TRUE)) << "mode " << r.mode;
    EXPECT_EQ(r.calls, fake_btm.calls) << "mode " << r.mode;
  }
  fake_btm.status = BTM_ILLEGAL_VALUE;
  EXPECT_EQ(GAP_ERR_ILL_PARM, GAP_SetDiscoverableMode(2, 0x12, 0x800));
  EXPECT_EQ(0x5A, GAP_ReadConnectableMode(nullptr, nullptr));  // unchanged
  EXPECT_EQ(GAP_ERR_NOT_SUPPORTED, GAP_ReadLocalDeviceInfo(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(GapApi, FindAddrByNameWalksTheInquiryDatabase) {
  fake_btm.inq_db = {entry(1), entry(2), entry(3)};
  tBTM_INQ_PARMS p = parms(0, 4);
  BD_ADDR out;
  ASSERT_EQ(GAP_CMD_INITIATED, GAP_FindAddrByName("Car", &p, on_addr, out));
  // No results callback is passed: the search waits for the inquiry to end and then reads the
  // database.
  EXPECT_EQ(nullptr, fake_btm.inq_results_cb);
  // Only one search by name can run at a time.
  EXPECT_EQ(GAP_ERR_BUSY, GAP_FindAddrByName("Car", &p, on_addr, out));
  inq_done(0, 3);
  ASSERT_EQ(1u, fake_btm.name_reads.size());
  EXPECT_EQ(1, fake_btm.name_reads[0][5]);
  // "Ca" cannot match "Car", so GAP asks for the second entry's name within this call. "Car kit"
  // then matches, since only the beginning is compared.
  name_done(BTM_SUCCESS, "Ca");  // shorter than the wanted name
  name_done(BTM_SUCCESS, "Car kit");
  // The third entry is not asked, because the match ends the search.
  ASSERT_EQ(2u, fake_btm.name_reads.size());
  EXPECT_EQ(2, fake_btm.name_reads[1][5]);
  ASSERT_EQ(1u, cbs.size());
  EXPECT_EQ(GAP_EVT_FIND_ADDR_COMPLETE, cbs[0].event);
  auto res = as<tGAP_FINDADDR_RESULTS>(cbs[0]);
  EXPECT_EQ(GAP_SUCCESS, res.status);
  EXPECT_EQ(2, res.bd_addr[5]);
  EXPECT_FALSE(gap_cb.fa_busy);
}

TEST_F(GapApi, FindAddrByNameEndings) {
  tBTM_INQ_PARMS p = parms(0, 4);
  BD_ADDR out;
  // name_start is the answer to the request for a name, name_result the status it later completes
  // with; each can end the search in its own way.
  struct {
    const char* what;
    std::vector<tBTM_INQ_INFO> db;
    UINT8 inq_status;
    tBTM_STATUS name_start, name_result;
    UINT16 status;
  } rows[] = {
      {"no entry matches", {entry(1)}, 0, BTM_CMD_STARTED, BTM_SUCCESS, GAP_EOINQDB},
      {"empty database", {}, 0, BTM_CMD_STARTED, BTM_SUCCESS, GAP_EOINQDB},
      {"inquiry failed",
       {entry(1)},
       BTM_ERR_PROCESSING,
       BTM_CMD_STARTED,
       BTM_SUCCESS,
       GAP_ERR_PROCESSING},
      {"name read not started", {entry(1)}, 0, BTM_BUSY, BTM_SUCCESS, GAP_ERR_BUSY},
      {"name read failed", {entry(1)}, 0, BTM_CMD_STARTED, BTM_DEVICE_TIMEOUT, GAP_ERR_TIMEOUT},
  };
  for (auto& r : rows) {
    GAP_Init();
    cbs.clear();
    fake_btm.inq_db = r.db;
    fake_btm.name_status = r.name_start;
    ASSERT_EQ(GAP_CMD_INITIATED, GAP_FindAddrByName("Car", &p, on_addr, out)) << r.what;
    // In the rows with an empty database, a failed inquiry or a refused name read, the final
    // report is made inside this call.
    inq_done(r.inq_status, (UINT8)r.db.size());
    // A name is delivered only in rows where a read was really started; elsewhere the search is
    // already over and there is no read to complete.
    if (fake_btm.name_cb && r.name_start == BTM_CMD_STARTED && !r.db.empty() && !r.inq_status)
      name_done(r.name_result, "Phone");
    ASSERT_EQ(1u, cbs.size()) << r.what;
    EXPECT_EQ(r.status, as<tGAP_FINDADDR_RESULTS>(cbs[0]).status) << r.what;
    EXPECT_FALSE(gap_cb.fa_busy) << r.what;
    // Cleared so that the test above cannot be satisfied by a callback left from an earlier row.
    fake_btm.name_cb = nullptr;
  }
  // A failed inquiry start leaves the procedure free for the next call.
  fake_btm.status = BTM_BUSY;
  EXPECT_EQ(GAP_ERR_BUSY, GAP_FindAddrByName("Car", &p, on_addr, out));
  fake_btm.status = BTM_CMD_STARTED;
  EXPECT_EQ(GAP_CMD_INITIATED, GAP_FindAddrByName("Car", &p, on_addr, out));
}

}  // namespace
