// H4 framing over a pseudo-terminal against the scripted fake controller:
// the receive state machine and the send path with ACL segmentation.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "byte_append.h"
#include "capture_reader.h"
#include "fake_controller.h"
#include "gki_int.h"
#include "hci_test_env.h"
#include "l2c_int.h"
#include "trace_api.h"

using h4peer::FakeController;
using h4peer::Packet;
using hcitest::Bytes;

namespace {

struct Received {
  UINT16 event;
  std::vector<UINT8> bytes;
};

class H4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    hcitest::FreshStack();
    ASSERT_TRUE(fake_.Start());
    snprintf(qre_uart_name, sizeof qre_uart_name, "%s", fake_.path().c_str());
  }
  void TearDown() override {
    USERIAL_Close(0);
    GKI_shutdown();
    fake_.Stop();
  }

  // On the HCI task: open the transport with packets delivered to this
  // same task's mailbox 0.
  static void Open() {
    hcisu_h4.init(HCI_TASK, HCI_TASK, APPL_EVT_0);
    ASSERT_EQ(1, hcisu_h4.open(&qre_hcisu_h4_cfg));
  }

  // Sends bytes from the controller and runs the receive machine until all
  // of them are consumed.
  void Feed(const std::vector<UINT8>& bytes) {
    fake_.Send(bytes);
    size_t consumed = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (consumed < bytes.size() && std::chrono::steady_clock::now() < until) {
      GKI_wait(APPL_EVT_0, 20);
      consumed += hcisu_h4_receive_msg();
    }
    EXPECT_EQ(bytes.size(), consumed);
  }

  static std::vector<Received> Delivered() {
    std::vector<Received> out;
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) {
      out.push_back({p->event, Bytes(p)});
      GKI_freebuf(p);
    }
    return out;
  }

  FakeController fake_;
};

std::vector<UINT8> cat(std::initializer_list<std::vector<UINT8>> parts) {
  std::vector<UINT8> v;
  for (auto& p : parts) AppendBytes(&v, p);
  return v;
}

TEST_F(H4Test, ReceiveStateMachine) {
  const std::vector<UINT8> cc_reset = {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
  // A whole L2CAP frame: 23 bytes after its header.
  std::vector<UINT8> acl = {0x01, 0x20, 27, 0, 23, 0};
  for (int i = 2; i < 27; i++) acl.push_back((UINT8)i);
  const std::vector<UINT8> sco = {0x02, 0x00, 3, 0xAA, 0xBB, 0xCC};
  const std::vector<UINT8> empty_evt = {0x1F, 0x00};
  // ACL longer than a pool 3 buffer holds (4 + 4101 + 8 > 4112): skipped.
  std::vector<UINT8> huge = {2, 0x01, 0x20, 0x05, 0x10};
  AppendFill(&huge, 4101, 0x55);
  // An L2CAP frame of 30 bytes in two pieces on a link no block knows yet.
  std::vector<UINT8> start = {2, 0x02, 0x20, 20, 0, 30, 0, 0x40, 0};
  AppendFill(&start, 16, 0x5A);
  std::vector<UINT8> cont = {2, 0x02, 0x10, 14, 0};
  AppendFill(&cont, 14, 0xA5);
  std::vector<UINT8> joined = {0x02, 0x20, 34, 0, 30, 0, 0x40, 0};
  AppendFill(&joined, 16, 0x5A);
  AppendFill(&joined, 14, 0xA5);
  const std::vector<UINT8> disc = {0x05, 0x04, 0x00, 0x02, 0x00, 0x13};

  struct Case {
    const char* name;
    std::vector<std::vector<UINT8>> chunks;
    std::vector<Received> want;
  };
  const std::vector<Case> cases = {
      {"event", {cat({{4}, cc_reset})}, {{0x1000, cc_reset}}},
      {"stray byte then event", {cat({{0x05}, {4}, cc_reset})}, {{0x1000, cc_reset}}},
      {"split reads", {{4, 0x0E}, {0x04, 0x01, 0x03}, {0x0C, 0x00}}, {{0x1000, cc_reset}}},
      {"acl, sco, empty event in one read",
       {cat({{2}, acl, {3}, sco, {4}, empty_evt})},
       {{0x1100, acl}, {0x1200, sco}, {0x1000, empty_evt}}},
      {"oversized acl skipped, next packet received",
       {cat({huge, {4}, cc_reset})},
       {{0x1000, cc_reset}}},
      {"first packet of a new link joined", {start, cont}, {{0x1100, joined}}},
      {"half-joined packet goes with its link's disconnection",
       {cat({start, {4}, disc, cont})},
       {{0x1000, disc}}},
  };
  hcitest::RunOnTask<HCI_TASK>([&] {
    Open();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const auto& chunk : c.chunks) Feed(chunk);
      auto got = Delivered();
      ASSERT_EQ(c.want.size(), got.size());
      for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(c.want[i].event, got[i].event);
        EXPECT_EQ(c.want[i].bytes, got[i].bytes);
      }
    }
  });
}

TEST_F(H4Test, EventWithoutBufferIsSkippedAndNextOneReceived) {
  const std::vector<UINT8> first = {4, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
  const std::vector<UINT8> second = {4, 0x0E, 0x04, 0x01, 0x01, 0x10, 0x00};
  hcitest::RunOnTask<HCI_TASK>([&] {
    Open();
    fake_.Send(first);
    // Let the reader queue the bytes before the pools run dry.
    while (GKI_wait(APPL_EVT_0, 1000) == 0) {
    }
    auto held = hcitest::DrainPools(GKI_BUF2_SIZE);
    size_t consumed = 0;
    for (int i = 0; i < 100 && consumed < first.size(); i++) {
      consumed += hcisu_h4_receive_msg();
      if (consumed < first.size()) GKI_wait(APPL_EVT_0, 20);
    }
    EXPECT_TRUE(Delivered().empty());
    hcitest::Release(&held);
    Feed(second);
    auto got = Delivered();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(std::vector<UINT8>(second.begin() + 1, second.end()), got[0].bytes);
  });
}

// ACL buffer with its packet at offset 1 (the type byte goes before it).
BT_HDR* AclBuf(UINT16 data_len, UINT16 layer_specific) {
  BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
  p->event = BT_EVT_TO_LM_HCI_ACL;
  p->offset = 1;
  p->len = (UINT16)(4 + data_len);
  p->layer_specific = layer_specific;
  UINT8* d = (UINT8*)(p + 1) + 1;
  d[0] = 0x01;
  d[1] = 0x20;  // handle 1, first fragment
  d[2] = (UINT8)data_len;
  d[3] = (UINT8)(data_len >> 8);
  for (int i = 0; i < data_len; i++) d[4 + i] = (UINT8)i;
  return p;
}

TEST_F(H4Test, AclSegmentedToControllerSize) {
  hcitest::RunOnTask<HCI_TASK>([&] {
    Open();
    btu_cb.hcit_acl_data_size = 1021;
    btu_cb.hcit_acl_pkt_size = 1025;

    hcisu_h4.send(AclBuf(1021, 0));
    Packet pk;
    ASSERT_TRUE(fake_.WaitPacket(&pk, 2000));
    EXPECT_EQ(2, pk.type);
    EXPECT_EQ(4u + 1021, pk.bytes.size());

    hcisu_h4.send(AclBuf(1500, 0));
    ASSERT_TRUE(fake_.WaitPacket(&pk, 2000));
    EXPECT_EQ(4u + 1021, pk.bytes.size());
    EXPECT_EQ(0x20, pk.bytes[1]);
    ASSERT_TRUE(fake_.WaitPacket(&pk, 2000));
    ASSERT_EQ(4u + 479, pk.bytes.size());
    EXPECT_EQ(0x01, pk.bytes[0]);
    EXPECT_EQ(0x10, pk.bytes[1]);  // continuing fragment
    EXPECT_EQ(479, pk.bytes[2] | pk.bytes[3] << 8);
    EXPECT_EQ((UINT8)1021, pk.bytes[4]);  // data picks up where the first piece ended
    EXPECT_TRUE(Delivered().empty());
  });
}

TEST_F(H4Test, AclWithSegmentQuotaReturnsToStackAfterFirstSegment) {
  hcitest::RunOnTask<HCI_TASK>([&] {
    Open();
    btu_cb.hcit_acl_data_size = 100;
    btu_cb.hcit_acl_pkt_size = 104;
    hcisu_h4.send(AclBuf(250, 1));
    Packet pk;
    ASSERT_TRUE(fake_.WaitPacket(&pk, 2000));
    EXPECT_EQ(104u, pk.bytes.size());
    BT_HDR* back = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(BT_EVT_TO_BTU_L2C_SEG_XMIT, back->event);
    EXPECT_EQ(4 + 150, back->len);  // the rest, with a fresh header
    const UINT8* d = (const UINT8*)(back + 1) + back->offset;
    EXPECT_EQ(0x10, d[1]);
    EXPECT_EQ(100, d[2]);
    GKI_freebuf(back);
    EXPECT_FALSE(fake_.WaitPacket(&pk, 100));
  });
}

// As the daemon runs it: the reader thread assembles packets and hands them
// to the receive task with nobody running the receive machine, and ACL
// given to qre_hcisu_send is on the UART before any task reads mailbox 2.
TEST_F(H4Test, ReaderDeliversAndAclGoesOutOnTheSendersThread) {
  const std::vector<UINT8> cc_reset = {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
  std::vector<UINT8> acl = {0x01, 0x20, 5, 0, 1, 0, 3, 4, 5};
  hcitest::RunOnTask<HCI_TASK>([&] {
    hcisu_h4.init(HCI_TASK, HCISU_EVT_TASK_READER, APPL_EVT_0);
    ASSERT_EQ(1, hcisu_h4.open(&qre_hcisu_h4_cfg));
    fake_.Send(cat({{4}, cc_reset, {2}, acl}));
    std::vector<Received> got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < 2 && std::chrono::steady_clock::now() < until) {
      EXPECT_EQ(0, GKI_wait(APPL_EVT_0, 20)) << "the HCI task was woken to read";
      for (auto& r : Delivered()) got.push_back(r);
    }
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ((std::vector<UINT8>(cc_reset)), got[0].bytes);
    EXPECT_EQ(0x1100, got[1].event);
    EXPECT_EQ(acl, got[1].bytes);

    btu_cb.hcit_acl_data_size = 1021;
    btu_cb.hcit_acl_pkt_size = 1025;
    qre_hcisu_send(AclBuf(27, 0), BT_EVT_TO_LM_HCI_ACL);
    Packet pk;
    ASSERT_TRUE(fake_.WaitPacket(&pk, 2000));
    EXPECT_EQ(2, pk.type);
    EXPECT_EQ(4u + 27, pk.bytes.size());
    EXPECT_EQ(nullptr, GKI_read_mbox(TASK_MBOX_2));
  });
}

// A start on a known link too long for its buffer is skipped without the
// link keeping the buffer the transport frees; the next packet is whole.
TEST_F(H4Test, OversizedStartIsNotLeftHeldByItsLink) {
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  tL2C_LCB* lcb = l2cu_allocate_lcb(peer, FALSE);
  ASSERT_NE(nullptr, lcb);
  lcb->handle = 1;
  std::vector<UINT8> huge = {2, 0x01, 0x20, 0x05, 0x10, 30, 0, 0x40, 0};
  huge.resize(5 + 4101, 0x55);
  std::vector<UINT8> start = {2, 0x01, 0x20, 20, 0, 30, 0, 0x40, 0};
  start.resize(5 + 20, 0x5A);
  std::vector<UINT8> cont = {2, 0x01, 0x10, 14, 0};
  cont.resize(5 + 14, 0xA5);
  UINT32 faults = gki_cb.exception_count.load();
  hcitest::RunOnTask<HCI_TASK>([&] {
    Open();
    Feed(huge);
    for (const tL2C_HCIT_RX& r : l2cb.hcit_rx) EXPECT_EQ(nullptr, r.p_buf);
    Feed(cat({start, cont}));
    auto got = Delivered();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(4u + 34, got[0].bytes.size());
    EXPECT_EQ(faults, gki_cb.exception_count.load()) << "a buffer freed twice";
  });
  lcb->in_use = FALSE;
}

// A scratch root for the capture file, removed at the end.
struct CaptureRoot {
  std::string root;
  CaptureRoot() {
    char tmpl[] = "/tmp/h4_captureXXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/mnt").c_str(), 0755);
    mkdir((root + "/mnt/sdcard").c_str(), 0755);
  }
  ~CaptureRoot() {
    std::string rm = "rm -rf " + root;
    EXPECT_EQ(0, system(rm.c_str()));
  }
  // On the HCI task, after the UART is open (it is opened outside the root).
  void Open() const {
    setenv("KSTD_ROOT", root.c_str(), 1);
    ASSERT_EQ(1, DispBtSnoopOpen());
  }
  std::vector<hcitest::SnoopRecord> Records() const {
    std::string dir = root + "/mnt/sdcard", file;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
      if (strstr(e->d_name, ".cfa")) file = dir + "/" + e->d_name;
    closedir(d);
    return hcitest::ReadSnoop(file);
  }
};

// The capture holds each ACL packet as it crossed the UART: both pieces of
// a packet cut to the controller's size, written in one go, and a received
// start and its continuation each under its own header, not as the packet
// L2CAP joins them into.
TEST_F(H4Test, CaptureHoldsEachAclPacketAsOnTheUart) {
  CaptureRoot cap;
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  tL2C_LCB* lcb = l2cu_allocate_lcb(peer, FALSE);
  ASSERT_NE(nullptr, lcb);
  lcb->handle = 1;
  std::vector<UINT8> start = {0x01, 0x20, 20, 0, 30, 0, 0x40, 0};  // L2CAP frame of 30 bytes
  start.resize(4 + 20, 0x5A);
  std::vector<UINT8> cont = {0x01, 0x10, 14, 0};
  cont.resize(4 + 14, 0xA5);
  hcitest::RunOnTask<HCI_TASK>([&] {
    Open();
    btu_cb.hcit_acl_data_size = 1021;
    btu_cb.hcit_acl_pkt_size = 1025;
    cap.Open();
    qre_hcisu_send(AclBuf(1500, 0), BT_EVT_TO_LM_HCI_ACL);
    Packet pk;
    ASSERT_TRUE(fake_.WaitPacket(&pk, 2000));
    ASSERT_TRUE(fake_.WaitPacket(&pk, 2000));
    Feed(cat({{2}, start, {2}, cont}));
    auto got = Delivered();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(4u + 34, got[0].bytes.size());
    DispBtSnoopClose();
  });
  lcb->in_use = FALSE;
  auto recs = cap.Records();
  ASSERT_EQ(4u, recs.size());
  EXPECT_EQ(0u, recs[0].flags);
  ASSERT_EQ(1u + 4 + 1021, recs[0].data.size());
  EXPECT_EQ(0x20, recs[0].data[2]);
  EXPECT_EQ(1021, recs[0].data[3] | recs[0].data[4] << 8);
  EXPECT_EQ(0u, recs[1].flags);
  ASSERT_EQ(1u + 4 + 479, recs[1].data.size());
  EXPECT_EQ(0x10, recs[1].data[2]);
  EXPECT_EQ(479, recs[1].data[3] | recs[1].data[4] << 8);
  EXPECT_EQ((UINT8)1021, recs[1].data[5]);
  EXPECT_EQ(1u, recs[2].flags);
  EXPECT_EQ(cat({{2}, start}), recs[2].data);
  EXPECT_EQ(1u, recs[3].flags);
  EXPECT_EQ(cat({{2}, cont}), recs[3].data);
}

// Commands and SCO are recorded when they are handed to the HCI task, before
// it writes them; ACL when it is written. So with an ACL packet written
// while a command and SCO wait in the mailbox, the capture shows command,
// SCO, ACL and the UART carries ACL, command, SCO.
TEST_F(H4Test, CommandAndScoRecordedBeforeTheirUartWrite) {
  CaptureRoot cap;
  hcitest::RunOnTask<HCI_TASK>([&] {
    Open();
    btu_cb.hcit_acl_data_size = 1021;
    btu_cb.hcit_acl_pkt_size = 1025;
    cap.Open();
    BT_HDR* cmd = AclBuf(0, 0);
    UINT8* d = (UINT8*)(cmd + 1) + cmd->offset;
    d[0] = 0x03, d[1] = 0x0C, d[2] = 0;  // Reset
    cmd->len = 3;
    BT_HDR* sco = AclBuf(0, 0);
    d = (UINT8*)(sco + 1) + sco->offset;
    d[0] = 0x02, d[1] = 0x00, d[2] = 2, d[3] = 0xAA, d[4] = 0xBB;
    sco->len = 5;
    qre_hcisu_send(cmd, BT_EVT_TO_LM_HCI_CMD);
    qre_hcisu_send(sco, BT_EVT_TO_LM_HCI_SCO);
    qre_hcisu_send(AclBuf(27, 0), BT_EVT_TO_LM_HCI_ACL);
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2)) hcisu_h4.send(p);
    for (UINT8 type : {2, 1, 3}) {
      Packet pk;
      ASSERT_TRUE(fake_.WaitPacket(&pk, 2000));
      EXPECT_EQ(type, pk.type);
    }
    DispBtSnoopClose();
  });
  auto recs = cap.Records();
  ASSERT_EQ(3u, recs.size());
  EXPECT_EQ((std::vector<UINT8>{1, 0x03, 0x0C, 0}), recs[0].data);
  EXPECT_EQ(2u, recs[0].flags);
  EXPECT_EQ((std::vector<UINT8>{3, 0x02, 0x00, 2, 0xAA, 0xBB}), recs[1].data);
  EXPECT_EQ(0u, recs[1].flags);
  EXPECT_EQ(2, recs[2].data[0]);
  EXPECT_EQ(1u + 4 + 27, recs[2].data.size());
}

TEST_F(H4Test, FailedOpenIsReported) {
  struct Case {
    const char* name;
    const char* path;
    UINT8 baud;
    UINT16 fmt;
  } const cases[] = {
      {"missing device", "/nonexistent/tty", USERIAL_BAUD_115200, 0x0209},
      {"unsupported speed", nullptr, USERIAL_BAUD_1_5M, 0x0209},
      {"speed code out of range", nullptr, 16, 0x0209},
      {"no parity named", nullptr, USERIAL_BAUD_115200, 0x0201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snprintf(qre_uart_name, sizeof qre_uart_name, "%s", c.path ? c.path : fake_.path().c_str());
    tUSERIAL_OPEN_CFG cfg{};
    cfg.fmt = c.fmt;
    cfg.baud = c.baud;
    EXPECT_FALSE(USERIAL_Open(0, &cfg, nullptr));
    EXPECT_EQ(-1, userial_fd());
  }
}

}  // namespace
