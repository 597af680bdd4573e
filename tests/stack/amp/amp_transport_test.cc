// The AMP transport against a scripted WLAN driver in a scratch root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byte_append.h"
#include "amp_int.h"
#include "hci_api.h"
#include "plat_wlan.h"
#include "gki_api.h"
#include "plat_log.h"

// Neighbours of the transport.
void DispHciEvt(BT_HDR*) {}
void DispL2CCmd(BT_HDR*, BOOLEAN) {}
void btu_register_event_range(UINT16, tBTU_EVENT_CALLBACK*) {}
static int present_calls, absent_calls;
void btm_amp_dev_present(UINT8) {
  present_calls++;
}
void btm_amp_dev_absent(UINT8) {
  absent_calls++;
}

namespace {

std::mutex mu;
std::condition_variable cv;
std::deque<BT_HDR*> posted;
std::vector<std::string> log_lines;

void capture(BT_HDR* p) {
  std::lock_guard<std::mutex> l(mu);
  posted.push_back(p);
  cv.notify_all();
}

void log_sink(int, const char* tag, const char* text) {
  if (strcmp(tag, "UAMP_LINUX")) return;
  std::lock_guard<std::mutex> l(mu);
  log_lines.push_back(text);
  cv.notify_all();
}

int listen_at(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
  unlink(path.c_str());
  EXPECT_EQ(bind(fd, (sockaddr*)&sa, sizeof(sa)), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

class AmpTransport : public ::testing::Test {
 protected:
  std::string root_;
  int ioctl_l_ = -1, evt_l_ = -1, pkt_l_ = -1, evt_ = -1, pkt_ = -1;
  std::thread ioctl_thr_;
  std::vector<std::vector<UINT8>> ioctls_;

  void SetUp() override {
    GKI_init();
    char tmpl[] = "/tmp/amp_transport_XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("KSTD_ROOT", root_.c_str(), 1);
    system(("mkdir -p " + root_ + "/proc/net " + root_ + "/sys/class/net/wlan0/device " + root_ +
            "/dev/wlan/wlan0 " + root_ + "/sys/class/net/eth1/device")
               .c_str());
    std::ofstream(root_ + "/proc/net/dev")
        << "Inter-|   Receive\n face |bytes\n    lo: 0 0\n  eth1: 0 0\n wlan0: 0 0\n";
    std::ofstream(root_ + "/sys/class/net/wlan0/ifindex") << "7\n";
    symlink("../../../../bus/sdio/drivers/wl_pal",
            (root_ + "/sys/class/net/wlan0/device/driver").c_str());
    symlink("../../../../bus/pci/drivers/e1000",
            (root_ + "/sys/class/net/eth1/device/driver").c_str());
    std::string d = root_ + "/dev/wlan/wlan0/";
    ioctl_l_ = listen_at(d + "ioctl");
    evt_l_ = listen_at(d + "event");
    pkt_l_ = listen_at(d + "packet");
    ioctl_thr_ = std::thread([this] {
      for (;;) {
        int c = accept(ioctl_l_, nullptr, nullptr);
        if (c < 0) return;
        std::vector<UINT8> m(4096);
        ssize_t n = recv(c, m.data(), m.size(), 0);
        m.resize(n > 0 ? n : 0);
        {
          std::lock_guard<std::mutex> l(mu);
          ioctls_.push_back(m);
        }
        int32_t ok = 0;
        send(c, &ok, sizeof(ok), MSG_NOSIGNAL);
        close(c);
      }
    });
    plat_log_set_sink(log_sink);
    hcisu_amp_set_post(capture);
    present_calls = absent_calls = 0;
    ASSERT_TRUE(HCISU_AmpInit());
    evt_ = accept(evt_l_, nullptr, nullptr);
    pkt_ = accept(pkt_l_, nullptr, nullptr);
    ASSERT_GE(evt_, 0);
    ASSERT_GE(pkt_, 0);
  }

  void TearDown() override {
    HCISU_AmpShutdown(FALSE);
    EXPECT_TRUE(wait_log("Exit ", 2));  // both threads end before the sink goes
    shutdown(ioctl_l_, SHUT_RDWR);
    ioctl_thr_.join();
    for (int fd : {ioctl_l_, evt_l_, pkt_l_, evt_, pkt_}) close(fd);
    for (BT_HDR* p : posted) GKI_freebuf(p);
    posted.clear();
    log_lines.clear();
    hcisu_amp_set_post(nullptr);
    plat_log_set_sink(nullptr);
    system(("rm -rf " + root_).c_str());
    unsetenv("KSTD_ROOT");
  }

  static void frame(int fd, UINT32 ifindex, const UINT8* mac, const std::vector<UINT8>& body) {
    std::vector<UINT8> m = {(UINT8)ifindex, (UINT8)(ifindex >> 8), (UINT8)(ifindex >> 16),
                            (UINT8)(ifindex >> 24)};
    AppendBytes(&m, mac, 6);
    AppendBytes(&m, body);
    send(fd, m.data(), m.size(), MSG_NOSIGNAL);
  }

  static std::vector<UINT8> driver_event(UINT32 type, const std::vector<UINT8>& data,
                                         UINT32 dlen_field) {
    std::vector<UINT8> f(UAMP_EVT_DATA_OFS, 0);
    for (int i = 0; i < 4; i++) f[28 + i] = (UINT8)(type >> (24 - 8 * i));
    for (int i = 0; i < 4; i++) f[44 + i] = (UINT8)(dlen_field >> (24 - 8 * i));
    AppendBytes(&f, data);
    return f;
  }

  // Waits for the n-th posted message (or a log line containing text).
  BT_HDR* wait_posted(size_t n, int ms = 2000) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return posted.size() >= n; });
    return posted.size() >= n ? posted[n - 1] : nullptr;
  }
  bool wait_log(const char* text, int count = 1) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(2), [&] {
      int c = 0;
      for (auto& s : log_lines) c += s.find(text) != std::string::npos;
      return c >= count;
    });
  }
};

const UINT8 kMac[6] = {1, 2, 3, 4, 5, 6};
const UINT8 kOther[6] = {9, 9, 9, 9, 9, 9};

TEST_F(AmpTransport, FindsInterfaceAndReportsPresent) {
  EXPECT_STREQ(g_uamp_mgr.ifname, "wlan0");
  EXPECT_EQ(present_calls, 1);
  EXPECT_EQ(hcisu_amp_cb.port_state, HCISU_AMP_OPEN);
}

TEST_F(AmpTransport, SetVariablePayloadsAndTheirLimit) {
  struct {
    UINT16 event;
    UINT16 len;
    bool sent;
  } cases[] = {{BT_EVT_TO_LM_HCI_CMD, 2088, true},
               {BT_EVT_TO_LM_HCI_CMD, 2089, false},
               {BT_EVT_TO_LM_HCI_ACL, 2083, true},
               {BT_EVT_TO_LM_HCI_ACL, 2084, false}};
  for (auto& c : cases) {
    ioctls_.clear();
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 4 + c.len));
    p->event = c.event;
    p->offset = 4;
    p->len = c.len;
    memset((UINT8*)(p + 1) + 4, 0x5A, c.len);
    EXPECT_EQ(hcisu_amp_send_buf(1, p), 1);
    std::lock_guard<std::mutex> l(mu);
    ASSERT_EQ(ioctls_.size(), c.sent ? 1u : 0u) << c.len;
    if (!c.sent) continue;
    const auto& m = ioctls_[0];
    const char* tag = c.event == BT_EVT_TO_LM_HCI_CMD ? "HCI_cmd" : "HCI_ACL_data";
    size_t tl = strlen(tag) + 1;
    ASSERT_EQ(m.size(), 9 + tl + c.len);
    EXPECT_EQ(m[0], PLAT_WLAN_IOC_SET_VAR);
    EXPECT_EQ(m[4], 1);
    EXPECT_EQ(memcmp(&m[5], "DID", 4), 0);
    EXPECT_EQ(memcmp(&m[9], tag, tl), 0);
    EXPECT_EQ(m.back(), 0x5A);
  }
  BT_HDR* sco = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 8);
  sco->event = BT_EVT_TO_LM_HCI_SCO;
  sco->offset = 0;
  sco->len = 3;
  EXPECT_EQ(hcisu_amp_send_buf(1, sco), 0);
}

TEST_F(AmpTransport, DriverEventsTakenOnlyWhenWholeAndFromOwnInterface) {
  const std::vector<UINT8> evt = {0x0E, 0x04, 0x01, 0x09, 0x14, 0x00};
  frame(evt_, 7, kMac, driver_event(52, evt, 6));                 // another event type
  frame(evt_, 8, kMac, driver_event(53, evt, 6));                 // another interface
  frame(evt_, 7, kMac, driver_event(53, evt, 7));                 // longer than received
  frame(evt_, 7, kMac, driver_event(53, {0x0E, 0x09, 0x01}, 3));  // parameters cut short
  frame(evt_, 7, kMac, std::vector<UINT8>(40, 0));                // no event message
  frame(evt_, 7, kMac, driver_event(53, evt, 6));
  BT_HDR* p = wait_posted(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->event, BT_EVT_TO_BTU_HCI_EVT + 1);
  ASSERT_EQ(p->len, 6);
  EXPECT_EQ(memcmp(p + 1, evt.data(), 6), 0);
  EXPECT_EQ(wait_posted(2, 200), nullptr);
}

TEST_F(AmpTransport, DataFramesNeedSnapHeaderWholePacketAndThePeer) {
  std::vector<UINT8> snap = {0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58, 0x00, 0x01};
  std::vector<UINT8> acl = {0x01, 0x20, 0x03, 0x00, 0xA, 0xB, 0xC};
  auto with = [](std::vector<UINT8> h, const std::vector<UINT8>& b) {
    AppendBytes(&h, b);
    return h;
  };
  std::vector<UINT8> bad_snap = snap, bad_proto = snap;
  bad_snap[5] = 0x59;
  bad_proto[7] = 0x02;
  UAMP_SetPeerMac(kMac);
  frame(pkt_, 7, kMac, with(bad_snap, acl));
  frame(pkt_, 7, kMac, with(bad_proto, acl));
  frame(pkt_, 7, kOther, with(snap, acl));                          // not the link's peer
  frame(pkt_, 7, kMac, with(snap, {0x01, 0x20, 0x09, 0x00, 0xA}));  // cut short
  frame(pkt_, 7, kMac, with(snap, acl));
  BT_HDR* p = wait_posted(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->event, BT_EVT_TO_BTU_HCI_ACL + 1);
  EXPECT_EQ(p->offset, 0);
  ASSERT_EQ(p->len, acl.size());
  EXPECT_EQ(memcmp(p + 1, acl.data(), acl.size()), 0);
  EXPECT_EQ(wait_posted(2, 200), nullptr);
}

TEST_F(AmpTransport, ClosingEndsBothThreadsWithoutWritingToThePipes) {
  HCISU_AmpShutdown(FALSE);
  EXPECT_TRUE(wait_log("stop rcvd on dispatcher pipe", 2));
  EXPECT_EQ(absent_calls, 0);
}

TEST_F(AmpTransport, LosingTheDriverIsHandledInTheStackTask) {
  close(evt_);
  evt_ = -1;
  BT_HDR* p = wait_posted(1);
  ASSERT_NE(p, nullptr);
  // Nothing was done in the receive thread; the stack task shuts down.
  EXPECT_EQ(absent_calls, 0);
  BT_HDR* again = wait_posted(2);  // interface found again: present
  ASSERT_NE(again, nullptr);
  {
    std::lock_guard<std::mutex> l(mu);
    posted.clear();
  }
  hcisu_amp_handle_status(p);
  EXPECT_EQ(absent_calls, 1);
  EXPECT_EQ(hcisu_amp_cb.port_state, HCISU_AMP_CLOSED);
  hcisu_amp_handle_status(again);
  EXPECT_EQ(present_calls, 2);
}

}  // namespace
