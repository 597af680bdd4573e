// Runs a sender that must never wait for the reader of a socket.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// Runs send; true when it returned by itself. One that waited for the
// reader of fd would never return: after 5 s a watchdog reads fd until it
// does, so that the test fails instead of hanging.
template <class F>
bool returns_without_reader(int fd, F send) {
  std::atomic<bool> returned{false}, rescued{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 50 && !returned; i++) usleep(100000);
    if (returned) return;
    rescued = true;
    char sink[65536];
    while (!returned) (void)recv(fd, sink, sizeof sink, MSG_DONTWAIT);
  });
  send();
  returned = true;
  watchdog.join();
  return !rescued;
}
