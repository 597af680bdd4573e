// The update entry's installation flow: package components, scout answers,
// the resume marker and the backup file around the image update.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "delta_builder.h"
#include "eng_entry.h"
#include "eng_port_fake.h"
#include "eng_progress.h"

namespace {

using db::bytes;

// One entry for each call the update entry makes into the image update. The values are taken at
// the moment of the call, because after a successful run the marker and the backup file are gone
// and a check made later could not tell that they had been there.
struct Call {
  uint32_t op;
  uint32_t base;
  bool marker;       // the marker file existed during the call
  bool backup_open;  // a backup file was open
};

std::vector<Call> calls;
// An operation with no pair here succeeds with 0; when an operation is listed twice, the first
// pair counts.
std::vector<std::pair<uint32_t, uint32_t>> results;  // operation -> result
std::string temp_dir;

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Stands in for the image update through the eng_image_update hook. It ignores its arguments
// except op and reads the globals delta_base and eng_backup_file, so the entry must have set these
// before the call. The written range starts at delta_base, which lets a test tell which
// component's range was reported, and it is marked valid even when the result is an error.
uint32_t fake_image_update(ua_device_ops*, uint32_t, uint32_t, uint8_t*, uint32_t, uint8_t*,
                           uint32_t, const uint32_t*, uint32_t, uint32_t op, uint32_t,
                           const uint32_t*) {
  calls.push_back({op, delta_base, exists(temp_dir + "/update_started"), eng_backup_file >= 0});
  // As an update whose final check read its image back.
  eng_written_image = WrittenImage{1, delta_base, 0x40000, 0x1234, 0, 0};
  for (auto& r : results) {
    if (r.first == op) return r.second;
  }
  return 0;
}

// Widens each char to one 16-bit unit and adds the terminating zero, which is enough for the ASCII
// paths and names used here. DeviceDatum takes raw pointers into the result, so the vector must
// outlive the update call.
std::vector<uint16_t> u16(const std::string& s) {
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// The fill byte gives each test a different delta body. The first four bytes of the result serve
// as the delta's signature in the marker checks.
bytes sample_delta(uint32_t fill) {
  db::image_header h;
  h.old_size = h.tail_old_size = 0x40000;
  h.new_size = h.tail_new_size = 0x40000;
  return db::image_delta(h, bytes(3000, static_cast<uint8_t>(fill)));
}

class EngEntry : public ::testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(1 << 20);
  std::vector<uint16_t> temp;
  std::vector<uint16_t> name = u16("system");
  PartitionData parts[2] = {};
  uint32_t ids[1] = {0};
  DeviceDatum dd{};

  // ScoutAnswersOverSeveralPartitions also calls this by hand for each case, so everything a case
  // may change has to be set again here.
  void SetUp() override {
    fake_port::reset();
    calls.clear();
    results.clear();
    char tmpl[] = "/tmp/mv_entry_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    temp_dir = tmpl;
    // Assigned before dd.temp_path takes its pointer, since the assignment may move the vector's
    // storage.
    temp = u16(temp_dir);
    parts[0].partition_name = parts[1].partition_name = name.data();
    parts[1].partition_type = 1;
    dd.op_mode = 0;
    dd.ram = ram.data();
    dd.ram_size = static_cast<uint32_t>(ram.size());
    dd.num_partitions = 1;
    dd.pFirstPartitionData = parts;
    dd.temp_path = temp.data();
    dd.component_ids = ids;
    dd.num_component_ids = 1;
    dd.component_mask = 0xFFFFFFFF;
    // With -1 both components of a package run; 0 or more picks one by its position in the table.
    dd.component_index = -1;
    eng_image_update = fake_image_update;
  }
  void TearDown() override {
    // The hook is a global, so a test that left the fake in place would pass it on to later tests
    // in the same program.
    eng_image_update = image_update_main;
    std::system(("rm -rf " + temp_dir).c_str());
  }
  std::vector<uint32_t> ops() const {
    std::vector<uint32_t> v;
    for (const Call& c : calls) v.push_back(c.op);
    return v;
  }
  void write_marker(uint32_t sig) {
    bytes b;
    db::put_le32(b, sig);
    ASSERT_TRUE(db::write_file(temp_dir + "/update_started", b));
  }
};

TEST_F(EngEntry, PlainDeltaRunsItsOperationDirectly) {
  fake_port::delta = sample_delta(1);
  for (uint32_t op : {1u, 0u}) {
    calls.clear();
    dd.op_mode = op;
    EXPECT_EQ(MV_xPD_Update(&dd), 0u);
    EXPECT_EQ(ops(), std::vector<uint32_t>{op});
    EXPECT_FALSE(calls[0].marker) << "a single partition keeps no marker";
    EXPECT_EQ(calls[0].backup_open, op == 0) << "the backup file is for updates only";
    EXPECT_FALSE(exists(temp_dir + "/fw_backup")) << "deleted after success";
  }
  // The caller's memory fields must come back unchanged, as the same dd is handed in for the next
  // run.
  EXPECT_EQ(dd.ram, ram.data());
  EXPECT_EQ(dd.ram_size, ram.size());
  char version[16];
  EXPECT_EQ(engine_get_version(version), 0u);
  EXPECT_STREQ(version, "7,0,15,56");
}

// With two partitions and op_mode 0 the entry first asks with operation 101. A result of 0 leads
// to the update, 3; DLX_ERR_NOT_SOURCE leads to the target check, 6, whose result is returned;
// another error ends the run. A marker holding this delta's signature skips the question and goes
// straight to operation 0.
TEST_F(EngEntry, ScoutAnswersOverSeveralPartitions) {
  fake_port::delta = sample_delta(2);
  const uint32_t sig = db::get_le32(fake_port::delta, 0);
  dd.num_partitions = 2;
  struct Case {
    const char* what;
    int marker;  // -1 none, 0 other delta's, 1 this delta's, 2 unreadable
    std::vector<std::pair<uint32_t, uint32_t>> results;
    uint32_t want;
    std::vector<uint32_t> ops;
    bool marker_after;
  } cases[] = {
      {"source found", -1, {}, 0, {101, 3}, false},
      {"already target", -1, {{101, DLX_ERR_NOT_SOURCE}}, 0, {101, 6}, false},
      {"neither", -1, {{101, DLX_ERR_NOT_SOURCE}, {6, DLX_ERR_NOT_TARGET}}, DLX_ERR_NOT_TARGET,
       {101, 6}, false},
      {"scout read error", -1, {{101, 0x80000023}}, 0x80000023, {101}, false},
      {"resume from marker", 1, {}, 0, {0}, false},
      {"marker of another delta", 0, {}, 0, {101, 3}, false},
      {"unreadable marker", 2, {}, 0, {101, 3}, false},
      {"update cut short", -1, {{3, 0x80000021}}, 0x80000021, {101, 3}, true},
  };
  for (const Case& c : cases) {
    // Comes first in each round because it clears results, resets the fake port and puts
    // num_partitions back to 1; the case's own values must follow it.
    SetUp();
    fake_port::delta = sample_delta(2);
    dd.num_partitions = 2;
    results = c.results;
    // One flipped bit gives a marker of full length that belongs to a different delta.
    if (c.marker == 0) write_marker(sig ^ 1);
    if (c.marker == 1) write_marker(sig);
    if (c.marker == 2) {
      // Two bytes cannot hold the four-byte signature, so the run must go on as if there were no
      // marker.
      ASSERT_TRUE(db::write_file(temp_dir + "/update_started", bytes{1, 2}));
    }
    EXPECT_EQ(MV_xPD_Update(&dd), c.want) << c.what;
    EXPECT_EQ(ops(), c.ops) << c.what;
    EXPECT_EQ(exists(temp_dir + "/update_started"), c.marker_after) << c.what;
    for (const Call& call : calls) {
      if (call.op == 3) {
        EXPECT_TRUE(call.marker) << c.what << ": marker written before the update";
      }
      // A delta outside a package begins at offset 0.
      EXPECT_EQ(call.base, 0u);
    }
    if (c.marker_after) {
      bytes m;
      ASSERT_TRUE(db::read_file(temp_dir + "/update_started", &m));
      EXPECT_EQ(db::get_le32(m, 0), sig) << "the next run resumes";
      EXPECT_TRUE(exists(temp_dir + "/fw_backup")) << "the backup file stays for the resume";
    }
    TearDown();
  }
}

// Operation 3 asked for by the caller runs without the 101 question, yet the marker still has to
// be written before it and removed after success.
TEST_F(EngEntry, ExplicitResumeOverSeveralPartitionsKeepsTheMarkerAround) {
  fake_port::delta = sample_delta(3);
  dd.num_partitions = 2;
  dd.op_mode = 3;
  EXPECT_EQ(MV_xPD_Update(&dd), 0u);
  EXPECT_EQ(ops(), std::vector<uint32_t>{3});
  EXPECT_TRUE(calls[0].marker);
  EXPECT_FALSE(exists(temp_dir + "/update_started"));
}

TEST_F(EngEntry, PackageComponentsBySelectedOrdinal) {
  bytes first = sample_delta(4);
  bytes second = sample_delta(5);
  db::component a;
  a.id = 0;
  a.delta = first;
  db::component b;
  // Both components carry id 0, the one id in ids, so only component_index can tell them apart.
  b.id = 0;
  b.delta = second;
  fake_port::delta = db::package({a, b});
  uint32_t first_base = 0;
  dd.component_index = -1;
  ASSERT_EQ(MV_xPD_Update(&dd), 0u);
  ASSERT_EQ(calls.size(), 2u);
  first_base = calls[0].base;
  EXPECT_LT(first_base, calls[1].base) << "both, in table order";
  uint32_t second_base = calls[1].base;
  // Bases are offsets into the whole package: the word found there must be the first word of that
  // component's own delta.
  EXPECT_EQ(db::get_le32(fake_port::delta, first_base), db::get_le32(first, 0));
  EXPECT_EQ(db::get_le32(fake_port::delta, second_base), db::get_le32(second, 0));
  // The fake marks its range valid on each call, so the entry itself has to clear it after the
  // second image.
  EXPECT_EQ(dd.written_image.valid, 0u) << "two images leave no single range written";

  calls.clear();
  dd.component_index = 1;
  ASSERT_EQ(MV_xPD_Update(&dd), 0u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].base, second_base);
  EXPECT_EQ(dd.written_image.valid, 1u);
  EXPECT_EQ(dd.written_image.start, second_base);

  calls.clear();
  // A position past the two components selects nothing, which counts as success and not as an
  // error.
  dd.component_index = 5;
  EXPECT_EQ(MV_xPD_Update(&dd), 0u);
  EXPECT_TRUE(calls.empty());

  // A damaged package is refused before any component runs.
  fake_port::delta[100] ^= 0xFF;
  // Selecting both components again means that an empty call list can only come from the refusal.
  dd.component_index = -1;
  EXPECT_NE(MV_xPD_Update(&dd), 0u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(EngEntry, DamagedOrEmptyRecordsStopBeforeAnythingRuns) {
  // A chain whose second record claims size 0.
  db::preamble p;
  p.flags2 = DLX_FLAG2_MULTI_SECTION;
  bytes first = db::record(p, bytes(40, 1));
  // Only the word at offset 8 is filled in, so the size at offset 4 stays 0. A walk that advanced
  // by that size would never get past this record.
  bytes zero(24, 0);
  db::set_le32(zero, 8, db::kProtocolVersion);
  fake_port::delta = first;
  fake_port::delta.insert(fake_port::delta.end(), zero.begin(), zero.end());
  EXPECT_EQ(MV_xPD_Update(&dd), DLX_ERR_DELTA_CORRUPT);
  EXPECT_TRUE(calls.empty());

  struct Case {
    const char* what;
    size_t at;
  } cases[] = {{"signature", 0}, {"body", 500}, {"size", 4}};
  for (const Case& c : cases) {
    fake_port::delta = sample_delta(6);
    // Flips a single bit, in the signature, the size word or the 3000-byte body; each must be
    // noticed before the image update is called.
    fake_port::delta[c.at] ^= 0x10;
    EXPECT_NE(MV_xPD_Update(&dd), 0u) << c.what;
    EXPECT_TRUE(calls.empty()) << c.what;
  }
  fake_port::delta = bytes(10, 0);
  EXPECT_NE(MV_xPD_Update(&dd), 0u) << "shorter than a preamble";
  EXPECT_TRUE(calls.empty());
}

TEST_F(EngEntry, FileSystemDeltaNeedsAPath) {
  db::preamble p;
  p.flags2 = DLX_FLAG2_FS_DELTA;
  fake_port::delta = db::record(p, bytes(64, 0));
  parts[0].mount_point = nullptr;
  parts[0].source_path = nullptr;
  dd.op_mode = 1;
  EXPECT_EQ(MV_xPD_Update(&dd), DLX_ERR_NO_PATH);
  std::vector<uint16_t> root = u16("/");
  parts[0].mount_point = root.data();
  // With a path the file-system update runs (and refuses this empty record).
  uint32_t r = MV_xPD_Update(&dd);
  // The fake image update would return 0 here, as results is empty, so a non-zero code cannot have
  // come from it.
  EXPECT_NE(r, 0u);
  EXPECT_NE(r, DLX_ERR_NO_PATH);
}

}  // namespace
