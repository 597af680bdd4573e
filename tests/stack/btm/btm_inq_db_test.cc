// Inquiry: the filter sequence, results into the database with the
// per-inquiry duplicate filter, replacement of the oldest entry, the RSSI
// sort, cancelling, and remote name requests.
#include <gtest/gtest.h>

#include "btm_test_util.h"

using btmtest::Cmd;
using btmtest::OnStack;
using btmtest::Opcodes;
using btmtest::TakeCommands;

namespace {

// The two values that differ between simulated responses. RssiEvent fills the rest of each record
// with constants, which the tests later look for in the database.
struct Resp {
  UINT8 last;  // last address byte
  INT8 rssi;
};

// Inquiry Result with RSSI: one record per response, HCI byte order.
std::vector<UINT8> RssiEvent(std::initializer_list<Resp> rs) {
  // A count byte, then 14 bytes per record: two responses make an event of 29 bytes.
  std::vector<UINT8> e{(UINT8)rs.size()};
  for (const Resp& r : rs) {
    // The address goes least significant byte first, so last leads and the record matches
    // Addr(last). Then come repetition mode 1, a zero byte, the class of device 0x5A020C reversed,
    // clock offset 0x1234 and the signed RSSI as a raw byte.
    UINT8 rec[14] = {r.last, 0x44, 0x33, 0x22, 0x11, 0x00, 1,
                     0,      0x0C, 0x02, 0x5A, 0x34, 0x12, (UINT8)r.rssi};
    e.insert(e.end(), rec, rec + 14);
  }
  return e;
}

// BD_ADDR is an array, which a function cannot return, so it is wrapped. The converted pointer
// points into the object: with a temporary such as Addr(6) it is valid until the end of the full
// expression.
struct Bda {
  BD_ADDR b;
  operator const UINT8*() const { return b; }
};
Bda Addr(UINT8 last) {
  return {{0x00, 0x11, 0x22, 0x33, 0x44, last}};
}

// Last address byte and added flag, in callback order. StartInquiry does not reset this, so a test
// that checks the changes of a second inquiry has to clear it first.
std::vector<std::pair<UINT8, bool>> changes;
int results;
tBTM_INQUIRY_CMPL done;
bool done_called;

void OnResult(tBTM_INQ_INFO*, const UINT8*) {
  results++;
}
void OnChange(tBTM_INQ_INFO* p, BOOLEAN added) {
  changes.push_back({p->remote_bd_addr[5], added != 0});
}
// Copies the summary so that it can be read once the callback has returned. StartInquiry resets
// done_called but leaves done with the values of the previous completion.
void OnDone(void* p) {
  done = *(tBTM_INQUIRY_CMPL*)p;
  done_called = true;
}

// Starts a general inquiry and walks it through the filter clear.
void StartInquiry(UINT8 max_resps, UINT8 report_dup = 0) {
  tBTM_INQ_PARMS parms{};
  parms.mode = BTM_GENERAL_INQUIRY;
  parms.duration = 4;
  parms.max_resps = max_resps;
  parms.report_dup = report_dup;
  results = 0;
  done_called = false;
  // A failing ASSERT here returns from this helper only; the calling test carries on with its next
  // line.
  ASSERT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(&parms, OnResult, OnDone));
  UINT8 ok = 0;
  // The inquiry command follows a successful filter completion. Without this call just 0x0C05
  // would have been sent.
  btm_event_filter_complete(&ok);
  auto c = TakeCommands();
  ASSERT_EQ((std::vector<UINT16>{0x0C05, 0x0401}), Opcodes(c));
  // Access code 0x9E8B33 least significant byte first, duration 4, response limit 0. The limit
  // byte stays 0 even when max_resps is 5, so the stack does the counting itself and has to cancel
  // the inquiry.
  EXPECT_EQ((std::vector<UINT8>{0x33, 0x8B, 0x9E, 4, 0}), c[1].params);
}

void Feed(std::initializer_list<Resp> rs) {
  std::vector<UINT8> e = RssiEvent(rs);
  btm_process_inq_results(e.data(), BTM_INQ_RESULT_WITH_RSSI);
}

void Up() {
  changes.clear();
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  BTM_InquiryRegisterForChanges(OnChange);
}

TEST(BtmInqDbTest, MaximumResponsesCancelsInquiry) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Up();
    StartInquiry(5);
    // Six devices in one event against a limit of five: the fifth response triggers the cancel,
    // and the sixth is neither reported nor stored although it was in the same event.
    Feed({{1, -50}, {2, -50}, {3, -50}, {4, -50}, {5, -50}, {6, -50}});
    EXPECT_EQ(5, results);
    EXPECT_EQ((std::vector<UINT16>{0x0402}), Opcodes(TakeCommands()));  // Inquiry_Cancel
    EXPECT_EQ(nullptr, BTM_InqDbRead(Addr(6)));
    btm_process_inq_complete(0);
    ASSERT_TRUE(done_called);
    // An inquiry ended by reaching its limit counts as a success, not as cancelled.
    EXPECT_EQ(BTM_SUCCESS, done.status);
    EXPECT_EQ(5, done.num_resp);
    EXPECT_EQ(0, BTM_IsInquiryActive());
    int n = 0;
    for (tBTM_INQ_INFO* p = BTM_InqFirstResult(); p; p = BTM_InqNextResult(p)) n++;
    EXPECT_EQ(5, n);
  });
}

TEST(BtmInqDbTest, DuplicatesAndStrongerRssi) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Up();
    StartInquiry(0);
    // The second response is stronger, yet it gives no second result without report_dup.
    Feed({{1, -60}, {1, -40}});
    EXPECT_EQ(1, results);  // report-duplicates off
    btm_process_inq_complete(0);

    StartInquiry(0, 1);
    // Device 1 is already stored from the first inquiry, but its first answer counts again because
    // duplicates are judged per inquiry. After -60, the weaker -70 is dropped and -40 is reported.
    Feed({{1, -60}, {1, -70}, {1, -40}});
    EXPECT_EQ(2, results);  // first answer, then the stronger repeat
    EXPECT_EQ(-40, BTM_InqDbRead(Addr(1))->rssi);
    // 0x1234 from the record with bit 15 set, the flag that marks a clock offset as valid when
    // paging.
    EXPECT_EQ(0x9234, BTM_InqDbRead(Addr(1))->clock_offset);
    EXPECT_EQ(0x5A, BTM_InqDbRead(Addr(1))->dev_class[0]);
    btm_process_inq_complete(0);
    // Counts devices, not responses: three responses came from one device.
    EXPECT_EQ(1, done.num_resp);
    // A page to the device takes its parameters from the database.
    UINT8 psrm = 0, psm = 9;
    // psm starts at 9 so that the 0 seen below proves the call wrote it.
    UINT16 clk = 0;
    EXPECT_TRUE(btm_get_page_params(Addr(1), &psrm, &psm, &clk));
    EXPECT_EQ(1, psrm);
    EXPECT_EQ(0, psm);
    EXPECT_EQ(0x9234, clk);
    EXPECT_FALSE(btm_get_page_params(Addr(99), &psrm, &psm, &clk));
    // On a miss the output is overwritten too: clk held 0x9234 from the call before.
    EXPECT_EQ(0, clk);
  });
}

TEST(BtmInqDbTest, FullDatabaseReplacesOldestEntry) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Up();
    StartInquiry(0);
    // Device numbers run from 0 to BTM_INQ_DB_SIZE - 1. The rest of the test needs that range to
    // include 7 and to leave out 200.
    for (UINT8 i = 0; i < BTM_INQ_DB_SIZE; i++) Feed({{i, -50}});
    btm_process_inq_complete(0);
    ASSERT_EQ(BTM_INQ_DB_SIZE, BTM_ReadNumInqDbEntries());
    // Make device 7 the oldest answer.
    for (tINQ_DB_ENT& e : btm_cb.btm_inq_vars.inq_db) e.time_of_resp = 100;
    for (tINQ_DB_ENT& e : btm_cb.btm_inq_vars.inq_db)
      if (e.inq_info.remote_bd_addr[5] == 7) e.time_of_resp = 1;
    // Drops the additions recorded while the database was filled.
    changes.clear();
    StartInquiry(0);
    Feed({{200, -30}});
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(std::make_pair((UINT8)7, false), changes[0]);  // removal heard first
    EXPECT_EQ(std::make_pair((UINT8)200, true), changes[1]);
    EXPECT_EQ(nullptr, BTM_InqDbRead(Addr(7)));
    EXPECT_EQ(BTM_INQ_DB_SIZE, BTM_ReadNumInqDbEntries());
    // The second inquiry has not completed, and clearing is refused while one runs.
    EXPECT_EQ(BTM_BUSY, BTM_ClearInqDb(nullptr));
  });
}

TEST(BtmInqDbTest, SortByRssiOnlyWhenControllerReportsIt) {
  for (bool rssi_feature : {false, true}) {
    OnStack(BTM_DEV_STATE_READY, [&] {
      Up();
      // Bit 0x40 of feature byte 3 announces inquiry results with RSSI. With it the order is -20,
      // -50, -80, hence 2, 3, 1; without it the order of arrival stays.
      btm_cb.devcb.local_features[3] = rssi_feature ? 0x40 : 0;
      StartInquiry(0);
      Feed({{1, -80}, {2, -20}, {3, -50}});
      btm_process_inq_complete(0);
      std::vector<UINT8> order;
      for (tBTM_INQ_INFO* p = BTM_InqDbFirst(); p; p = BTM_InqDbNext(p))
        order.push_back(p->remote_bd_addr[5]);
      EXPECT_EQ(rssi_feature ? (std::vector<UINT8>{2, 3, 1}) : (std::vector<UINT8>{1, 2, 3}),
                order);
    });
  }
}

TEST(BtmInqDbTest, StartAndCancelRules) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Up();
    tBTM_INQ_PARMS bad{};
    bad.filter_cond_type = 3;
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_StartInquiry(&bad, OnResult, OnDone));
    EXPECT_EQ(0, BTM_IsInquiryActive());

    // A filter that could not be queued leaves no busy state behind.
    tBTM_INQ_PARMS parms{};
    parms.duration = 4;
    // With the buffers taken, no command can be allocated. They must be released before the next
    // start, which is expected to succeed.
    std::vector<void*> held = hcitest::DrainPools(16);
    EXPECT_EQ(BTM_NO_RESOURCES, BTM_StartInquiry(&parms, OnResult, OnDone));
    hcitest::Release(&held);
    EXPECT_EQ(0, BTM_IsInquiryActive());
    EXPECT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(&parms, OnResult, OnDone));
    EXPECT_EQ(BTM_BUSY, BTM_StartInquiry(&parms, OnResult, OnDone));
    // Cancel while the filter set-up runs: its completion is then ignored.
    EXPECT_EQ(BTM_SUCCESS, BTM_CancelInquiry());
    UINT8 ok = 0;
    btm_event_filter_complete(&ok);
    // Neither an inquiry (0x0401) nor an Inquiry_Cancel (0x0402) was sent, as no inquiry had
    // reached the controller.
    EXPECT_EQ((std::vector<UINT16>{0x0C05}), Opcodes(TakeCommands()));

    // A periodic inquiry is not cancelled by BTM_CancelInquiry.
    EXPECT_EQ(BTM_ILLEGAL_VALUE,
              BTM_SetPeriodicInquiryMode(&parms, 10, 4, OnResult));  // dur >= min
    // Duration 4 is below the minimum period 10, which is below the maximum 20.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPeriodicInquiryMode(&parms, 20, 10, OnResult));
    btm_event_filter_complete(&ok);
    EXPECT_EQ(0x09, BTM_IsInquiryActive());
    EXPECT_EQ(BTM_SUCCESS, BTM_CancelInquiry());
    EXPECT_EQ(0x09, BTM_IsInquiryActive());
    auto c = TakeCommands();
    // Both commands stem from the start, so BTM_CancelInquiry reported success without sending
    // anything.
    ASSERT_EQ((std::vector<UINT16>{0x0C05, 0x0403}), Opcodes(c));
    EXPECT_EQ(BTM_SUCCESS, BTM_CancelPeriodicInquiry());
    EXPECT_EQ((std::vector<UINT16>{0x0404}), Opcodes(TakeCommands()));
    EXPECT_EQ(0, BTM_IsInquiryActive());
  });
}

TEST(BtmInqDbTest, ExtendedResultReadsOnlyTheEvent) {
  OnStack(BTM_DEV_STATE_READY, [] {
    Up();
    StartInquiry(0);
    // An element claiming two UUIDs of which one lies inside the event; the
    // buffer beyond the event holds a second one that must not be read.
    std::vector<UINT8> evt = {0x2F, 0,    1,    7,    0x44, 0x33, 0x22, 0x11, 0x00, 1,   0,
                              0x0C, 0x02, 0x5A, 0x34, 0x12, 0xC4, 0x05, 0x03, 0x0A, 0x11};
    // The length byte excludes the event code and itself: 21 bytes give 19.
    evt[1] = (UINT8)(evt.size() - 2);
    std::vector<UINT8> buf = evt;
    buf.insert(buf.end(), {0x0B, 0x11});
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(2);
    p->offset = 0;
    // len stops before the two appended bytes, so 0x110B is in the buffer but outside the event.
    p->len = (UINT16)evt.size();
    p->event = BT_EVT_TO_BTU_HCI_EVT;
    memcpy(p + 1, buf.data(), buf.size());
    btu_hcif_process_event(0, p);
    GKI_freebuf(p);
    tBTM_INQ_INFO* info = BTM_InqDbRead(Addr(7));
    ASSERT_NE(nullptr, info);
    // 0xC4 read as a signed byte.
    EXPECT_EQ(-60, info->rssi);
    EXPECT_TRUE(BTM_HasEirService(info->eir_uuid, 0x110A));
    EXPECT_FALSE(BTM_HasEirService(info->eir_uuid, 0x110B));
    EXPECT_EQ(1, info->eir_complete_list);
  });
}

TEST(BtmInqDbTest, RemoteNameRequest) {
  OnStack(BTM_DEV_STATE_READY, [] {
    // Static, because a lambda without captures is needed to convert to a plain callback pointer.
    // The values outlive a run, hence the reset of calls.
    static tBTM_REMOTE_DEV_NAME got;
    static int calls;
    calls = 0;
    auto cb = [](void* p) {
      got = *(tBTM_REMOTE_DEV_NAME*)p;
      calls++;
    };
    Bda a = Addr(9);
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(a, cb));
    EXPECT_EQ(BTM_BUSY, BTM_ReadRemoteDeviceName(a, cb));
    auto c = TakeCommands();
    ASSERT_EQ((std::vector<UINT16>{0x0419}), Opcodes(c));
    // The remaining bytes are zero, and the reported length of 5 stops at the first of them.
    UINT8 name[248] = {'p', 'h', 'o', 'n', 'e'};
    Bda other = Addr(8);
    // A name from another address must leave the request pending; the next call still completes
    // it.
    btm_process_remote_name(other, name, sizeof name, 0);  // not ours
    EXPECT_EQ(0, calls);
    btm_process_remote_name(a, name, sizeof name, 0);
    ASSERT_EQ(1, calls);
    EXPECT_EQ(BTM_SUCCESS, got.status);
    EXPECT_EQ(5, got.length);
    EXPECT_STREQ("phone", (const char*)got.remote_bd_name);
    // A name that never comes: the timer ends it as failed.
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(a, cb));
    btm_inq_rmt_name_failed();
    ASSERT_EQ(2, calls);
    EXPECT_EQ(BTM_BAD_VALUE_RET, got.status);
    // The failure closed the request, so there is nothing left to cancel.
    EXPECT_EQ(BTM_WRONG_MODE, BTM_CancelRemoteDeviceName());
  });
}

}  // namespace
