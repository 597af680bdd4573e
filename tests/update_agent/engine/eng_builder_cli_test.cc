// The delta builder's command line: every numeric option is range-checked
// before any work starts, with a message naming the option.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct run_result {
  int status;
  std::string output;
};

run_result run(const std::string& args) {
  std::string cmd = std::string(MV_DELTA_BUILDER) + " " + args + " 2>&1";
  run_result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof(buf), p)) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// `plain` as one zlib stream in the file at `path`.
void write_zlib(const std::string& path, const std::string& plain) {
  uLongf n = compressBound(uLong(plain.size()));
  std::string packed(n, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &n,
            reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size()), 6);
  std::ofstream(path) << packed.substr(0, n);
}

class BuilderOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "mv_cli_" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/o " + dir_ + "/n").c_str()), 0);
    std::ofstream(dir_ + "/o/a") << std::string(9000, 'a');
    std::ofstream(dir_ + "/n/a") << std::string(9000, 'a') << "tail";
    std::ofstream(dir_ + "/old.img") << std::string(20000, 'x');
    std::ofstream(dir_ + "/new.img") << std::string(20000, 'y');
  }
  void TearDown() override { (void)system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(BuilderOptions, OutOfRangeValuesAreRefusedWithTheOptionNamed) {
  const std::string fs = "fs " + dir_ + "/d --old " + dir_ + "/o --new " + dir_ + "/n --sector ";
  const std::string img =
      "image " + dir_ + "/d --old " + dir_ + "/old.img --new " + dir_ + "/new.img --sector ";
  const std::string cimg = "cimage " + dir_ + "/d --old " + dir_ + "/old.img --new " + dir_ +
                           "/new.img --format zlib --level ";
  struct bad_case {
    std::string args;
    const char* option;
  } cases[] = {
      {fs + "1", "--sector"},      {fs + "5", "--sector"},           {fs + "3000", "--sector"},
      {img + "-4096", "--sector"}, {img + "0x80000000", "--sector"}, {img + "0", "--sector"},
      {img + "4k", "--sector"},    {img + "512", "--sector"},        {cimg + "0", "--level"},
      {cimg + "10", "--level"},    {cimg + "-1", "--level"},
  };
  for (const bad_case& c : cases) {
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.option), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
  }
  // A stream whose flash sector holds more than the agent's RAM can take
  // (zeros) is refused with the reason, not made into a delta that fails.
  {
    std::string zeros(9u << 20, '\0'), zeros2 = zeros;
    zeros2[1000] = 1;
    write_zlib(dir_ + "/zero.old", zeros);
    write_zlib(dir_ + "/zero.new", zeros2);
    run_result r = run("cimage " + dir_ + "/d --old " + dir_ + "/zero.old --new " + dir_ +
                       "/zero.new --format zlib --level 6");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("MiB of RAM"), std::string::npos) << r.output;
  }
  // Text moved far behind its old place keeps many overwritten source
  // sectors in use at once: the agent's backup buffers hold them.
  {
    std::string text;
    for (int i = 0; text.size() < 400000; i++)
      text += "line " + std::to_string(i * 7919 % 100003) + " of the sample\n";
    std::string moved = text.substr(0, 120000) + text;
    write_zlib(dir_ + "/far.old", text);
    write_zlib(dir_ + "/far.new", moved);
    run_result r = run("cimage " + dir_ + "/d --old " + dir_ + "/far.old --new " + dir_ +
                       "/far.new --format zlib --level 6 --sector 0x1000");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  // The edges of the ranges are taken.
  EXPECT_EQ(run(fs + "512").status, 0);
  EXPECT_EQ(run(img + "0x1000").status, 0);
}

}  // namespace
