// The GPS tunnel's framing of client bytes into vendor commands.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "uipc_api.h"

namespace {

std::vector<BT_HDR*> got;
void Capture(BT_HDR* p) {
  got.push_back(p);
}

TEST(UipcGps, ClientBytesBecomeCommandsOfAtMost254Bytes) {
  GKI_init();
  UIPC_Init(nullptr);
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_GPS, Capture));
  EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_GPS, Capture));  // already open
  EXPECT_FALSE(UIPC_Open(UIPC_CH_NUM, Capture));     // beyond the table
  std::vector<UINT8> bytes(600);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (UINT8)(i * 7);
  uipc_send_gps_cmd_buf(bytes.data(), (UINT16)bytes.size());
  ASSERT_EQ(got.size(), 3u);
  const UINT16 want[] = {254, 254, 92};
  size_t at = 0;
  for (size_t k = 0; k < got.size(); k++) {
    BT_HDR* b = got[k];
    EXPECT_EQ(b->event, 0x1600);
    EXPECT_EQ(b->len, want[k] + 4);
    // No vendor-command callback rides in front of the packet.
    void* cb = &b;
    memcpy(&cb, b + 1, sizeof cb);
    EXPECT_EQ(cb, nullptr);
    ASSERT_GE(b->offset, sizeof(void*));
    const UINT8* d = (const UINT8*)(b + 1) + b->offset;
    EXPECT_EQ(d[0] | d[1] << 8, 0xFC89);
    EXPECT_EQ(d[2], want[k] + 1);
    EXPECT_EQ(d[3], want[k]);
    EXPECT_EQ(memcmp(d + 4, bytes.data() + at, want[k]), 0);
    at += want[k];
    GKI_freebuf(b);
  }
  got.clear();
  // Nothing to send to: no client.
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_GPS, 0, bytes.data(), 10));
  UIPC_Close(UIPC_CH_ID_ALL);
  uipc_send_gps_cmd_buf(bytes.data(), 10);
  EXPECT_TRUE(got.empty());
  GKI_shutdown();
}

TEST(UipcCh1, ReceivedMessagesAreRebuiltWithinTheirBytes) {
  GKI_init();
  UIPC_Init(nullptr);
  ASSERT_TRUE(UIPC_Open(1, Capture));
  // event 0x1100, length 3, offset 2, layer_specific 7, then offset + length bytes.
  std::vector<UINT8> msg = {0x00, 0x11, 3, 0, 2, 0, 7, 0, 0xA, 0xB, 1, 2, 3};
  uipc_linux_receive(msg.data(), (UINT16)msg.size());
  ASSERT_EQ(got.size(), 1u);
  BT_HDR* b = got[0];
  EXPECT_EQ(b->event, 0x1100);
  EXPECT_EQ(b->len, 3);
  EXPECT_EQ(b->layer_specific, 7);
  const UINT8* d = (const UINT8*)(b + 1) + b->offset;
  EXPECT_EQ(std::vector<UINT8>(d, d + 3), (std::vector<UINT8>{1, 2, 3}));
  GKI_freebuf(b);
  got.clear();
  // A header claiming more than came with it, or no whole header.
  std::vector<UINT8> longer = {0x00, 0x20, 4, 0, 2, 0, 0, 0, 0xA, 0xB, 1, 2, 3};
  uipc_linux_receive(longer.data(), (UINT16)longer.size());
  std::vector<UINT8> cut = {0x00, 0x20, 0, 0};
  uipc_linux_receive(cut.data(), (UINT16)cut.size());
  EXPECT_TRUE(got.empty());
  UIPC_Close(UIPC_CH_ID_ALL);
  GKI_shutdown();
}

}  // namespace
