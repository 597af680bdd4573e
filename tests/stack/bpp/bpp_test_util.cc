#include "bpp_test_util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

std::string xmllint(const std::string& body) {
  char path[] = "/tmp/bpp_soap_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(body.size()), write(fd, body.data(), body.size()));
  close(fd);
  // The tool's own errors are kept in the output, never dropped.
  std::string cmd = std::string("xmllint --noout ") + path + " 2>&1; echo rc=$?";
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char b[256];
  size_t n;
  while ((n = fread(b, 1, sizeof(b), f)) > 0) out.append(b, n);
  pclose(f);
  unlink(path);
  return out;
}

namespace {

template <typename W>
Packets run(UINT16 room, W write) {
  Packets out;
  std::vector<char> body(room);
  tBPP_PKT p = {};
  p.p_body = body.data();
  p.body_room = room;
  UINT8 r;
  do {
    p.body_len = 0;
    r = write(&p);
    out.pkts.emplace_back(body.data(), p.body_len);
    out.finals.push_back(p.final);
    out.codes.push_back(p.rsp_code);
  } while (r == 4 && out.pkts.size() < 500);
  EXPECT_EQ(0, r);
  return out;
}

}  // namespace

Packets sender_request(const tBPP_SOAP_MSG& m, UINT16 room) {
  tBPP_SSB_STATE st;
  EXPECT_EQ(0, bpp_ssb_start(&st, &m));
  Packets out = run(room, [&](tBPP_PKT* p) { return bpp_ssb_write(&st, &m, p); });
  bpp_ssb_free(&st);
  return out;
}

Packets printer_answer(const tBPP_SOAP_ANSWER& a, UINT16 room) {
  tBPP_PSB_STATE st;
  EXPECT_EQ(0, bpp_psb_start(&st, &a));
  Packets out = run(room, [&](tBPP_PKT* p) { return bpp_psb_write(&st, &a, p); });
  bpp_psb_free(&st);
  return out;
}
