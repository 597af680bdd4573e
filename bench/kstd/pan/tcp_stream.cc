// One TCP connection that carries a patterned block each way at once, or
// with one-way from the sender to the server only.
//   tcp_stream serve PORT BYTES [one-way]   (waits for one connection)
//   tcp_stream send HOST PORT BYTES [one-way]
// The server shuts its side only once it has the whole block, so the
// sender's time (connect to the server's end of stream) covers both
// directions. Prints "ROLE: tcp BYTES bytes each way in SECONDS s" and
// exits 1 unless the whole block arrived intact. One way, the sender also
// prints when it first wrote and the server when the last byte came, on
// CLOCK_MONOTONIC in microseconds (comparable between the two phones).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

uint8_t Pattern(char from, uint64_t i) {
  uint64_t x = i * 2654435761u + (uint64_t)from * 31u;
  return (uint8_t)(x >> 13 ^ x >> 24);
}

// Sends and receives at once until both blocks are through; false on a
// socket error or a short or corrupted block.
long long MonoUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Exchange(int fd, char me, char peer, uint64_t to_send, uint64_t to_receive,
              bool shut_after_receiving, long long* last_us) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::vector<uint8_t> out(64 * 1024), in(64 * 1024);
  uint64_t sent = 0, received = 0, bad = 0;
  bool eof = false, shut = false;
  while (!eof || !shut) {
    if (!shut && sent == to_send && (!shut_after_receiving || eof)) {
      shutdown(fd, SHUT_WR);
      shut = true;
      continue;
    }
    pollfd p{fd, (short)(POLLIN | (sent < to_send ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 30000) <= 0) {
      fprintf(stderr, "tcp_stream: stalled at %llu sent, %llu received\n", (unsigned long long)sent,
              (unsigned long long)received);
      return false;
    }
    if (sent < to_send && (p.revents & POLLOUT)) {
      size_t n = (size_t)std::min<uint64_t>(out.size(), to_send - sent);
      for (size_t i = 0; i < n; i++) out[i] = Pattern(me, sent + i);
      ssize_t w = send(fd, out.data(), n, MSG_NOSIGNAL);
      if (w < 0 && errno != EAGAIN) return false;
      if (w > 0) sent += (uint64_t)w;
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = recv(fd, in.data(), in.size(), 0);
      if (r == 0) {
        eof = true;
      } else if (r < 0) {
        if (errno != EAGAIN) return false;
      } else {
        for (ssize_t i = 0; i < r; i++) bad += in[i] != Pattern(peer, received + i);
        received += (uint64_t)r;
        if (received == to_receive) *last_us = MonoUs();
      }
    }
  }
  if (received != to_receive || bad) {
    fprintf(stderr, "tcp_stream: received %llu of %llu bytes, %llu wrong\n",
            (unsigned long long)received, (unsigned long long)to_receive, (unsigned long long)bad);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool one_way = argc > 1 && strcmp(argv[argc - 1], "one-way") == 0;
  if (one_way) argc--;
  bool serve = argc == 4 && strcmp(argv[1], "serve") == 0;
  bool send = argc == 5 && strcmp(argv[1], "send") == 0;
  if (!serve && !send) {
    fprintf(stderr,
            "usage: tcp_stream serve PORT BYTES [one-way] | send HOST PORT BYTES [one-way]\n");
    return 2;
  }
  const char* role = serve ? "B" : "A";
  uint16_t port = (uint16_t)atoi(argv[serve ? 2 : 3]);
  uint64_t bytes = strtoull(argv[serve ? 3 : 4], nullptr, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  int fd = -1;
  if (serve) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(l, (sockaddr*)&addr, sizeof addr) < 0 || listen(l, 1) < 0) {
      perror("tcp_stream: listen");
      return 1;
    }
    fd = accept(l, nullptr, nullptr);
    close(l);
  } else {
    if (inet_pton(AF_INET, argv[2], &addr.sin_addr) != 1) return 2;
    // The server may still be coming up.
    for (int i = 0; i < 50 && fd < 0; i++) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd, (sockaddr*)&addr, sizeof addr) < 0) {
        close(fd);
        fd = -1;
        usleep(100000);
      }
    }
  }
  if (fd < 0) {
    perror("tcp_stream: connect");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  const long long first_us = MonoUs();
  long long last_us = 0;
  const uint64_t to_send = one_way && serve ? 0 : bytes;
  const uint64_t to_receive = one_way && !serve ? 0 : bytes;
  bool ok = Exchange(fd, role[0], serve ? 'A' : 'B', to_send, to_receive, serve, &last_us);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  if (!ok) return 1;
  if (!one_way) {
    printf("%s: tcp %llu bytes each way in %.3f s\n", role, (unsigned long long)bytes, s);
  } else if (serve) {
    printf("B: tcp %llu bytes one way, last byte at %lld us\n", (unsigned long long)bytes, last_us);
  } else {
    printf("A: tcp %llu bytes one way, first write at %lld us, end of stream in %.3f s\n",
           (unsigned long long)bytes, first_us, s);
  }
  return 0;
}
