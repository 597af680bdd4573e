// The accelerometer offset file, the calibration block file and the two drivers
// on stand-in device nodes.
#include <array>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "algo_int.h"
#include "calib_int.h"
#include "compass_test_util.h"
#include "ecs_dev_api.h"
#include "sensors_api.h"

namespace {

// Checks the offset file, the calibration block and both sensor drivers by planting bytes in a
// scratch root, calling the library and comparing what it returns with what is left on disk. The
// fixtures build on each other: the shared base supplies the root, clock and log, the next adds
// the umask and file paths, and the last adds device records and a sleep total. The library keeps
// the files open between calls, so tests that loop over cases close the block before planting the
// next one. The order of access matters too, since a damaged file is repaired by the library call
// that touches it, not by the damage itself.
const std::string kZeroLine = "x:0000,y:0000,z:0000\n";

// Fixture for both sensor files. The umask belongs to the whole process, so it is saved here and
// put back for the tests that follow.
class Files : public ctest::compass_fixture {
 protected:
  void SetUp() override {
    ctest::compass_fixture::SetUp();
    // With a umask of 0 the mode given at creation reaches the disk unchanged, so the 0660 checks
    // test the library's own mode and not the caller's umask.
    old_umask_ = umask(0);  // as the daemon runs
  }
  void TearDown() override {
    umask(old_umask_);
    ctest::compass_fixture::TearDown();
  }
  std::string offset_path() const { return root_ + "/data/misc/sensors/accel_offset"; }
  std::string nvm_path() const { return root_ + "/data/misc/sensors/ecs_nvm"; }
  // Passes -1 because these tests open no device node; the values come from the offset file. The
  // struct starts uninitialised, so the call has to fill all three fields.
  static sensor_xyz offsets() {
    sensor_xyz o;
    accel_get_offset(-1, &o);
    return o;
  }
  // Keeps only the permission bits. A failed stat gives -1, which no real mode can equal.
  static int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  // Another process writing the file in place.
  static void overwrite(const std::string& path, const std::string& text) {
    // Truncates without O_CREAT, so the inode stays the same and a missing file fails the
    // assertion. A failed assertion here leaves only this helper, not the calling test.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  mode_t old_umask_ = 0;
};

TEST_F(Files, MissingOffsetFileIsCreatedPrivate) {
  EXPECT_EQ(acc_bma222_init(), 0);
  EXPECT_EQ(ctest::read_file(offset_path()), kZeroLine);
  EXPECT_EQ(mode_of(offset_path()), 0660);
  sensor_xyz o = offsets();
  // The OR is 0 only if all three values are 0; unlike a sum, it cannot let 5 and -5 cancel.
  EXPECT_EQ(o.x | o.y | o.z, 0);
}

// There is one init and then three edits, so each new value must come from a fresh read of the
// file and not from a copy kept since init.
TEST_F(Files, OffsetEditsTakeEffectAtTheNextRead) {
  ctest::write_file(offset_path(), "x:12,y:-3,z:40\n");
  ASSERT_EQ(acc_bma222_init(), 0);
  sensor_xyz o = offsets();
  EXPECT_EQ((std::array<int, 3>{o.x, o.y, o.z}), (std::array<int, 3>{12, -3, 40}));
  overwrite(offset_path(), "x:1,y:1,z:1\n");
  o = offsets();
  EXPECT_EQ((std::array<int, 3>{o.x, o.y, o.z}), (std::array<int, 3>{1, 1, 1}));
  // Fields that stop parsing keep what they had.
  overwrite(offset_path(), "x:7,y:zz");
  o = offsets();
  // x parses as 7; y fails at "zz", so y and z keep the 1 from the previous read.
  EXPECT_EQ((std::array<int, 3>{o.x, o.y, o.z}), (std::array<int, 3>{7, 1, 1}));
  // A full 256 bytes with no terminator and an overlong number.
  overwrite(offset_path(), "x:2,y:3,z:" + std::string(300, '9'));
  o = offsets();
  // z runs past the range of an int, so it counts as unparsed and stays 1, while x and y before it
  // are taken.
  EXPECT_EQ((std::array<int, 3>{o.x, o.y, o.z}), (std::array<int, 3>{2, 3, 1}));
}

TEST_F(Files, ShortOrGarbageOffsetFileIsRewritten) {
  // Covers empty, too short, and long enough but unparsable text. In "x:5,y:abc,z:1" the x alone
  // would parse, yet init rejects the whole line and all offsets become 0, unlike a later read,
  // which keeps the good fields.
  const std::string cases[] = {"",
                               "x:1,y:2",
                               "12345678",
                               "garbage that is long enough\n",
                               "x:5,y:abc,z:1\n",
                               std::string(400, 'x')};
  for (const std::string& text : cases) {
    ctest::write_file(offset_path(), text);
    EXPECT_EQ(acc_bma222_init(), 0);
    EXPECT_EQ(ctest::read_file(offset_path()), kZeroLine) << text;
    sensor_xyz o = offsets();
    EXPECT_EQ(o.x | o.y | o.z, 0) << text;
  }
}

TEST_F(Files, SetOffsetRewritesTheLine) {
  // This line has 27 bytes and its replacement 21, so a rewrite that did not cut the file would
  // leave six stray bytes at the end.
  ctest::write_file(offset_path(), "x:100000,y:200000,z:300000\n");
  ASSERT_EQ(acc_bma222_init(), 0);
  const sensor_xyz in = {5, -2, 100};
  accel_set_offset(-1, &in);
  // Each number is zero-padded to four characters with the sign included, so -2 becomes -002.
  EXPECT_EQ(ctest::read_file(offset_path()), "x:0005,y:-002,z:0100\n");
  sensor_xyz o = offsets();
  EXPECT_EQ((std::array<int, 3>{o.x, o.y, o.z}), (std::array<int, 3>{5, -2, 100}));
}

TEST_F(Files, UnopenableOffsetFileGivesZeroOffsets) {
  // Removing the parent directory makes creation fail as well as opening; removing just the file
  // would only lead to a new one.
  ctest::remove_root(root_ + "/data");
  EXPECT_EQ(acc_bma222_init(), -1);
  // The message gives the path without the scratch root in front.
  EXPECT_EQ(ctest::log_capture::count(
                "E/SensorACC: acc_bma222_init: fail to open /data/misc/sensors/accel_offset"),
            1);
  sensor_xyz o = offsets();
  EXPECT_EQ(o.x | o.y | o.z, 0);
}

TEST_F(Files, CalibrationBlockFile) {
  // The length is passed explicitly because the block contains zero bytes, such as byte 26, which
  // would end a C string early.
  const std::string def(reinterpret_cast<const char*>(algo_default_block()->bytes), 28);
  EXPECT_EQ(static_cast<uint8_t>(def[25]), 0x4D);
  EXPECT_EQ(def[26], 0);
  // A missing or short file is replaced by the 28 default bytes, while a longer one is accepted
  // and keeps all 40 of its bytes.
  struct {
    const char* name;
    std::string before;  // "-": no file
    std::string after;
  } cases[] = {
      {"missing", "-", def},
      {"ten bytes", std::string(10, '\x55'), def},
      {"long", std::string(40, '\x11'), std::string(40, '\x11')},
  };
  for (const auto& c : cases) {
    // Clears away the previous case's file, so that "missing" really starts without one.
    unlink(nvm_path().c_str());
    if (c.before != "-") ctest::write_file(nvm_path(), c.before);
    EXPECT_EQ(oru_k9_nvm_load(), 0) << c.name;
    EXPECT_TRUE(algo_block_in_file());
    EXPECT_EQ(ctest::read_file(nvm_path()), c.after) << c.name;
    // Only this file was created by the library; in the other cases the test created it, with a
    // mode of its own.
    if (c.before == "-") {
      EXPECT_EQ(mode_of(nvm_path()), 0660);
    }
    algo_close_nvm();
  }
}

TEST_F(Files, DirtyFlagThroughTheSharedMapping) {
  ASSERT_EQ(algo_load_nvm(), 0);
  EXPECT_EQ(algo_get_nvm_dirty(), 0);
  // Byte 26, the dirty flag, is refused through the byte interface: reading gives 0xFFFF and
  // writing returns 0. A plain 0xFF could not signal refusal, as byte 0 legitimately holds it.
  EXPECT_EQ(nvm_read_byte(26), 0xFFFF);
  EXPECT_EQ(nvm_write_byte(26, 9), 0);
  EXPECT_EQ(nvm_read_byte(0), 0xFF);
  EXPECT_EQ(nvm_write_byte(3, 0x42), 1);

  // A second descriptor plays the other process: its write must show up in the library's block,
  // and the library's writes must show up in its reads.
  int fd = open(nvm_path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const uint8_t one = 1;
  ASSERT_EQ(pwrite(fd, &one, 1, 26), 1);
  EXPECT_EQ(algo_get_nvm_dirty(), 1);
  algo_clear_nvm_dirty();
  algo_sync_nvm();
  uint8_t b[28];
  ASSERT_EQ(pread(fd, b, 28, 0), 28);
  EXPECT_EQ(b[26], 0);
  // Clearing the flag leaves the rest of the block alone, so the earlier write to byte 3 survives.
  EXPECT_EQ(b[3], 0x42);

  algo_reset_nvm();
  ASSERT_EQ(pread(fd, b, 28, 0), 28);
  // Compares bytes 0 to 25 only, because a reset sets the flag in byte 26 to 1 while the default
  // block has 0 there.
  EXPECT_EQ(memcmp(b, algo_default_block()->bytes, 26), 0);
  EXPECT_EQ(b[26], 1);
  close(fd);

  // Closed: no block, nothing dirty.
  algo_close_nvm();
  EXPECT_EQ(algo_get_nvm_dirty(), 0);
  EXPECT_EQ(algo_block_in_use(), nullptr);
}

// Another process shrinking, growing, removing or replacing the files while
// they are held: the short-file rules apply at the next access, never a fault.
TEST_F(Files, FilesChangedWhileHeld) {
  const std::string def(reinterpret_cast<const char*>(algo_default_block()->bytes), 28);
  // One change is applied to both files, with different outcomes. Cut to 5 bytes, the offset file
  // still yields x and keeps the old y and z, while the block falls back to its defaults.
  struct {
    const char* name;
    std::string offset_text;  // what the offset file holds afterwards
    std::array<int, 3> offsets;
    std::string block;  // what the block file holds afterwards
    // The flag is returned as the raw byte: 1 from the original block, 5 from the replacement, 0
    // from the defaults.
    int dirty;
    void (*change)(const std::string& path, const std::string& fresh);
  } cases[] = {
      {"emptied",
       kZeroLine,
       {0, 0, 0},
       def,
       0,
       [](const std::string& p, const std::string&) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }},
      {"cut short",
       "x:12,",
       {12, -3, 40},
       def,
       0,
       [](const std::string& p, const std::string&) { ASSERT_EQ(truncate(p.c_str(), 5), 0); }},
      {"removed",
       kZeroLine,
       {0, 0, 0},
       def,
       0,
       [](const std::string& p, const std::string&) { ASSERT_EQ(unlink(p.c_str()), 0); }},
      {"grown",
       "x:12,y:-3,z:40\n" + std::string(85, '\0'),
       {12, -3, 40},
       std::string(27, '\x01') + std::string(1, '\x02') + std::string(72, '\0'),
       1,
       [](const std::string& p, const std::string&) { ASSERT_EQ(truncate(p.c_str(), 100), 0); }},
      {"replaced",
       "x:7,y:8,z:9\n",
       {7, 8, 9},
       std::string(28, '\x05'),
       5,
       [](const std::string& p, const std::string& fresh) {
         ctest::write_file(p + ".new", fresh);
         // The rename puts a new inode under the old name, so a holder that looked only at its
         // open descriptor would go on seeing the old contents.
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    ctest::write_file(offset_path(), "x:12,y:-3,z:40\n");
    ASSERT_EQ(acc_bma222_init(), 0);
    c.change(offset_path(), "x:7,y:8,z:9\n");
    // This read is the access that repairs the file, so it has to come before the contents are
    // compared.
    sensor_xyz o = offsets();
    EXPECT_EQ((std::array<int, 3>{o.x, o.y, o.z}), c.offsets) << c.name;
    EXPECT_EQ(ctest::read_file(offset_path()).substr(0, c.offset_text.size()), c.offset_text)
        << c.name;

    // Byte 26 is 1 and byte 27 is 2, so the block starts out dirty and differs from both the
    // defaults and the replacement.
    ctest::write_file(nvm_path(), std::string(27, '\x01') + std::string(1, '\x02'));
    ASSERT_EQ(algo_load_nvm(), 0);
    c.change(nvm_path(), std::string(28, '\x05'));
    EXPECT_EQ(algo_get_nvm_dirty(), c.dirty) << c.name;
    EXPECT_EQ(ctest::read_file(nvm_path()), c.block) << c.name;
    // The daemon's own writes land in the file as it now is.
    algo_clear_nvm_dirty();
    EXPECT_EQ(ctest::read_file(nvm_path())[26], 0) << c.name;
    // Clearing the flag must not resize the file: the grown one stays at 100 bytes.
    EXPECT_EQ(ctest::read_file(nvm_path()).size(), c.block.size()) << c.name;
    algo_close_nvm();
    accel_close(-1);
  }
}

TEST_F(Files, UnopenableBlockFileFallsBackToMemory) {
  ctest::remove_root(root_ + "/data");
  EXPECT_EQ(oru_k9_nvm_load(), -1);
  EXPECT_EQ(ctest::log_capture::count(
                "E/SensorALGO: oru_k9_nvm_load: fail to open /data/misc/sensors/ecs_nvm"),
            1);
  EXPECT_FALSE(algo_block_in_file());
  // A failed load still leaves a usable block in memory, unlike a closed one, which gives null.
  // The assertion guards the memcmp below.
  ASSERT_NE(algo_block_in_use(), nullptr);
  EXPECT_EQ(algo_get_nvm_dirty(), 0);
  EXPECT_EQ(memcmp(algo_block_in_use(), algo_default_block()->bytes, 28), 0);
}

// Adds raw device records and a total of the requested sleeps, which the driven clock notes
// without really waiting.
class Drivers : public Files {
 protected:
  void write_records(const std::string& node, const void* data, size_t size) {
    ctest::write_file(root_ + node, std::string(static_cast<const char*>(data), size));
  }
  uint64_t slept() const {
    uint64_t sum = 0;
    for (uint32_t s : ctest::driven_clock::sleeps) sum += s;
    return sum;
  }
};

TEST_F(Drivers, AccelerometerOnAStandIn) {
  EXPECT_EQ(accel_open(), -1);  // no node
  const int16_t recs[] = {1, -2, 64, 5, 6, -7};
  write_records("/dev/bma222", recs, sizeof recs);
  int fd = accel_open();
  ASSERT_GE(fd, 0);
  sensor_xyz v;
  for (int round = 0; round < 2; round++) {  // the records repeat
    ASSERT_EQ(accel_read_xyz(fd, &v), 0);
    EXPECT_EQ((std::array<int, 3>{v.x, v.y, v.z}), (std::array<int, 3>{1, -2, 64}));
    ASSERT_EQ(accel_read_xyz(fd, &v), 0);
    EXPECT_EQ((std::array<int, 3>{v.x, v.y, v.z}), (std::array<int, 3>{5, 6, -7}));
  }
  // Four bytes are less than one record of three 16-bit values, so the read has to fail.
  truncate((root_ + "/dev/bma222").c_str(), 4);
  // The nines show that a failed read leaves the caller's struct untouched.
  v = {9, 9, 9};
  EXPECT_EQ(accel_read_xyz(fd, &v), -1);
  EXPECT_EQ(v.x, 9);
  EXPECT_EQ(ctest::log_capture::count("E/SensorACC: BMA_READ_ACCEL_XYZ fail"), 1);
  EXPECT_EQ(accel_close(fd), 0);
  // The exact match also shows that neither the reads nor the failed first open add a line.
  EXPECT_EQ(ctest::read_file(root_ + "/dev/bma222.log"), "mode 0\nmode 2\n");
  sensor_xyz s;
  accel_get_sensitivity(fd, &s);
  EXPECT_EQ(s.x + s.y + s.z, 3 * 64);
  EXPECT_EQ(accel_get_layout(), 6);
}

TEST_F(Drivers, FifoStandInDeliversRecordsInOrder) {
  const std::string node = root_ + "/dev/bma222";
  ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
  // The reader must open first and without blocking: opening a FIFO for writing waits until a
  // reader exists, and this test has a single thread.
  int fd = accel_open();
  ASSERT_GE(fd, 0);
  int w = open(node.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  const int16_t recs[] = {3, 4, 5, -6, -7, -8};
  // Both records arrive in one write, so each read may take only its own 6 bytes.
  ASSERT_EQ(write(w, recs, sizeof recs), static_cast<ssize_t>(sizeof recs));
  sensor_xyz v;
  ASSERT_EQ(accel_read_xyz(fd, &v), 0);
  EXPECT_EQ((std::array<int, 3>{v.x, v.y, v.z}), (std::array<int, 3>{3, 4, 5}));
  ASSERT_EQ(accel_read_xyz(fd, &v), 0);
  EXPECT_EQ((std::array<int, 3>{v.x, v.y, v.z}), (std::array<int, 3>{-6, -7, -8}));
  // A silent writer fails the read after a bounded wait; a record sent in two
  // pieces around it still arrives whole.
  EXPECT_EQ(accel_read_xyz(fd, &v), -1);
  // Three bytes end in the middle of the second value. The failed read after them must keep them,
  // or the next three would be taken for the start of a record.
  ASSERT_EQ(write(w, recs, 3), 3);
  EXPECT_EQ(accel_read_xyz(fd, &v), -1);
  ASSERT_EQ(write(w, reinterpret_cast<const char*>(recs) + 3, 3), 3);
  ASSERT_EQ(accel_read_xyz(fd, &v), 0);
  EXPECT_EQ((std::array<int, 3>{v.x, v.y, v.z}), (std::array<int, 3>{3, 4, 5}));
  close(w);
  EXPECT_EQ(accel_close(fd), 0);
}

TEST_F(Drivers, MagnetometerWaitsAndResets) {
  const int32_t recs[] = {4100, 4200, 4300};
  write_records("/dev/mmc328x", recs, sizeof recs);
  compass_lib_init(nullptr);
  int fd = mag_open();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(slept(), 150100u);
  EXPECT_EQ(ctest::read_file(root_ + "/dev/mmc328x.log"), "req 6d01\nreq 6d04\n");

  // The waits add up: 10000 us for each read, 150100 more for a range reset and 650100 more for
  // interference, so both together take 810200.
  struct {
    bool range, interference;
    uint64_t wait_us;
  } cases[] = {
      {false, false, 10000},
      {true, false, 10000 + 150100},
      {false, true, 10000 + 100000 + 550100},  // about 650 ms longer than usual
      {true, true, 10000 + 150100 + 100000 + 550100},
  };
  // A reference to the library's own state, so the values set below are what the next read acts
  // on.
  compass_lib_state& s = *compass_lib_state_get();
  for (const auto& c : cases) {
    s.set_index = 2;
    s.points_in_set = 3;
    s.total_points = 35;
    s.sets_used = 2;
    s.range_reset = c.range;
    s.interference_flag = c.interference;
    // Drops the sleeps of the open or of the previous case, so that the sum covers one read.
    ctest::driven_clock::sleeps.clear();
    sensor_xyz v;
    ASSERT_EQ(mag_read_xyz(fd, &v), 0);
    EXPECT_EQ(v.z, 4300);
    EXPECT_EQ(slept(), c.wait_us) << c.range << c.interference;
    EXPECT_EQ(s.set_index, c.range || c.interference ? 0 : 2);
    // Interference takes precedence: with both flags set the total is 0, not the 3 that a range
    // reset alone leaves.
    EXPECT_EQ(s.total_points, c.interference ? 0 : c.range ? 3 : 35);
  }
  mag_close(fd);
}

}  // namespace
