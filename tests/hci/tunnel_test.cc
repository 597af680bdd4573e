// The hardware tunnel: listening on loopback, the line speed sent first,
// and the listener reused by a second open. Runs in its own network
// namespace (port 10000).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "hci_test_env.h"

namespace {

int ConnectLoopback(int port) {
  for (int i = 0; i < 100; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) == 0) return s;
    close(s);
    usleep(20000);
  }
  return -1;
}

TEST(Tunnel, WaitsOnLoopbackAndSendsTheSpeedFirst) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    testing::internal::CaptureStdout();
    auto daemon = std::async(std::launch::async, [] {
      return bthw_client_open("0.0.0.0", 10000, USERIAL_GetLineSpeed(USERIAL_BAUD_115200));
    });
    int peer = ConnectLoopback(10000);
    ASSERT_GE(peer, 0);
    int s = daemon.get();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(s, 0);
    UINT8 speed[4] = {};
    ASSERT_EQ(4, read(peer, speed, 4));
    EXPECT_EQ((std::vector<UINT8>{0x00, 0xC2, 0x01, 0x00}), std::vector<UINT8>(speed, speed + 4));
    if (round == 1) {
      EXPECT_NE(std::string::npos, out.find("Listener already created"));
    }
    // The listener is bound to loopback only.
    sockaddr_in local{};
    socklen_t n = sizeof local;
    getsockname(s, (sockaddr*)&local, &n);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), local.sin_addr.s_addr);
    close(s);
    close(peer);
  }
}

}  // namespace
