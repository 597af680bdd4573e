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
