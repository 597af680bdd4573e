// The ceiling of the two-phone set-up: two controllers on one btvirt, each
// behind its own bridge, driven with bare H4 (no host stack, no L2CAP): A
// pages B, then both send the same bytes each way as raw ACL packets of the
// controller's full size, paced by the controllers' completed-packet counts.
// With "one-way" only A sends.
//   raw_acl_bench LINK_A LINK_B [BYTES [one-way]]
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "h4_frame.h"

namespace {

struct Side {
  int fd = -1;
  h4peer::Framer framer;
  uint8_t addr[6] = {};
  uint16_t handle = 0xFFFF;
  uint16_t acl_len = 0, acl_credits = 0;
  size_t sent = 0, received = 0;
  bool up = false;
};

bool Open(Side* s, const char* path) {
  s->fd = open(path, O_RDWR | O_NOCTTY);
  if (s->fd < 0) return false;
  termios t{};
  tcgetattr(s->fd, &t);
  cfmakeraw(&t);
  tcsetattr(s->fd, TCSANOW, &t);
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

void Cmd(Side* s, uint16_t op, std::vector<uint8_t> params) {
  std::vector<uint8_t> b = {h4peer::kCmd, (uint8_t)op, (uint8_t)(op >> 8), (uint8_t)params.size()};
  b.insert(b.end(), params.begin(), params.end());
  WriteAll(s->fd, b.data(), b.size());
}

// Reads what is there from both sides and handles it; false on a dead link.
bool Pump(Side* sides, int ms, uint16_t* last_cc = nullptr) {
  pollfd p[2] = {{sides[0].fd, POLLIN, 0}, {sides[1].fd, POLLIN, 0}};
  if (poll(p, 2, ms) < 0) return false;
  for (int i = 0; i < 2; i++) {
    if (!(p[i].revents & POLLIN)) continue;
    Side& s = sides[i];
    uint8_t buf[4096];
    ssize_t n = read(s.fd, buf, sizeof buf);
    if (n <= 0) return false;
    s.framer.Feed(buf, (size_t)n);
    h4peer::Packet pk;
    while (s.framer.Next(&pk)) {
      const std::vector<uint8_t>& b = pk.bytes;
      if (pk.type == h4peer::kAcl) {
        s.received += b.size() - 4;
        continue;
      }
      if (pk.type != h4peer::kEvt || b.size() < 2) continue;
      const uint8_t* e = b.data() + 2;
      switch (b[0]) {
        case 0x0E:  // command complete
          if (last_cc) *last_cc = (uint16_t)(e[1] | e[2] << 8);
          if (e[1] == 0x09 && e[2] == 0x10) memcpy(s.addr, e + 4, 6);
          if (e[1] == 0x05 && e[2] == 0x10) {
            s.acl_len = (uint16_t)(e[4] | e[5] << 8);
            s.acl_credits = (uint16_t)(e[7] | e[8] << 8);
          }
          break;
        case 0x04: {  // connection request: accept as peripheral
          std::vector<uint8_t> a(e, e + 6);
          a.push_back(0x01);
          Cmd(&s, 0x0409, a);
          break;
        }
        case 0x03:  // connection complete
          if (e[0] == 0) {
            s.handle = (uint16_t)(e[1] | e[2] << 8);
            s.up = true;
          }
          break;
        case 0x13:  // number of completed packets
          for (int k = 0; k < e[0]; k++) {
            const uint8_t* c = e + 1 + 4 * k + 2;
            s.acl_credits += (uint16_t)(c[0] | c[1] << 8);
          }
          break;
      }
    }
  }
  return true;
}

bool Wait(Side* sides, uint16_t op) {
  for (int i = 0; i < 300; i++) {
    uint16_t cc = 0;
    if (!Pump(sides, 10, &cc)) return false;
    if (cc == op) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: raw_acl_bench LINK_A LINK_B [BYTES [one-way]]\n");
    return 2;
  }
  const size_t total = argc > 3 ? strtoul(argv[3], nullptr, 0) : 1u << 20;
  const bool one_way = argc > 4 && strcmp(argv[4], "one-way") == 0;
  // What each side sends: B nothing in one-way mode.
  const size_t to_send[2] = {total, one_way ? 0 : total};
  Side sides[2];
  for (int i = 0; i < 2; i++)
    if (!Open(&sides[i], argv[1 + i])) {
      perror(argv[1 + i]);
      return 1;
    }
  for (int i = 0; i < 2; i++) {
    Side* one = &sides[i];
    Cmd(one, 0x0C03, {});  // reset
    if (!Wait(sides, 0x0C03)) return fprintf(stderr, "no reset\n"), 1;
    Cmd(one, 0x1009, {});  // read address
    Wait(sides, 0x1009);
    Cmd(one, 0x1005, {});  // buffer sizes
    Wait(sides, 0x1005);
  }
  Cmd(&sides[1], 0x0C1A, {0x02});  // page scan
  Wait(sides, 0x0C1A);
  std::vector<uint8_t> cc(sides[1].addr, sides[1].addr + 6);
  cc.insert(cc.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
  Cmd(&sides[0], 0x0405, cc);  // create connection
  for (int i = 0; i < 1000 && !(sides[0].up && sides[1].up); i++)
    if (!Pump(sides, 10)) return 1;
  if (!(sides[0].up && sides[1].up)) return fprintf(stderr, "no connection\n"), 1;

  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> pkt;
  while (sides[0].received < to_send[1] || sides[1].received < to_send[0]) {
    for (int i = 0; i < 2; i++) {
      Side& s = sides[i];
      while (s.sent < to_send[i] && s.acl_credits) {
        uint16_t n =
            (uint16_t)std::min<size_t>(s.acl_len, std::max<size_t>(to_send[i] - s.sent, 5));
        uint16_t h = (uint16_t)(s.handle | 0x2000);  // first automatically flushable
        // Each packet is one whole L2CAP frame (basic header, CID 0x0040), as
        // a controller that joins the pieces it receives expects.
        uint16_t l2 = (uint16_t)(n - 4);
        pkt.assign({h4peer::kAcl, (uint8_t)h, (uint8_t)(h >> 8), (uint8_t)n, (uint8_t)(n >> 8),
                    (uint8_t)l2, (uint8_t)(l2 >> 8), 0x40, 0x00});
        pkt.resize(pkt.size() + l2, (uint8_t)s.sent);
        if (!WriteAll(s.fd, pkt.data(), pkt.size())) return 1;
        s.sent += n;
        s.acl_credits--;
      }
    }
    if (!Pump(sides, 1000)) return 1;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
      return fprintf(stderr, "stalled at %zu/%zu\n", sides[0].received, sides[1].received), 1;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &r1);
  auto secs = [](const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
  double cpu = secs(r1.ru_utime) - secs(r0.ru_utime) + secs(r1.ru_stime) - secs(r0.ru_stime);
  printf("raw: moved %zu bytes %s in %.3f s, cpu %.3f s, acl %u\n", total,
         one_way ? "one way" : "each way", s, cpu, sides[0].acl_len);
  return 0;
}
