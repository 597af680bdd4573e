/*
 * Exercises the engine's allocator, which serves one memory window from both ends with a low and a
 * high mark that move towards each other. Memory is released by moving a mark back, not block by
 * block. The marks live in the global g_mal, so each allocator test first calls mal_create on its
 * own buffer. Further tests cover the scratch window that overflows into the main one, the RAM
 * self-test and bounded memory views.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "eng_port_fake.h"
#include "engine_int.h"

namespace {

class EngRam : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_port::reset();
    dlxG = {};
    // The scratch window can point at a test's local buffer, so it is detached here before that
    // address can be used by a later test.
    scratch_set_window(nullptr, 0);
  }
  // The 16-byte alignment makes base() a multiple of 4, so the expected addresses need no rounding
  // of their own.
  alignas(16) uint8_t ram_[0x200];
  uintptr_t base() const { return reinterpret_cast<uintptr_t>(ram_); }
};

TEST_F(EngRam, CreateRoundsBothEnds) {
  mal_create(ram_ + 2, 0x100);
  EXPECT_EQ(g_mal.start, base() + 4);
  EXPECT_EQ(g_mal.end, base() + 0x100);  // (base + 2 + 0x100) rounded down
  EXPECT_EQ(g_mal.curr_start, g_mal.start);
  EXPECT_EQ(g_mal.curr_finish, g_mal.end);
}

TEST_F(EngRam, MarksMoveAndRollBack) {
  mal_create(ram_, 0x100);
  // Five bytes take eight, as the next call shows by returning ram_ + 8.
  void* a = mal_allocate(5);
  EXPECT_EQ(a, ram_);
  EXPECT_EQ(mal_allocate(0), ram_ + 8);  // size 0 returns the mark
  // From the top, 0x100 - 6 = 0xFA is rounded down to 0xF8, so this block also takes eight bytes.
  void* hi = mal_allocate_from_end(6);
  EXPECT_EQ(hi, ram_ + 0x100 - 8);
  EXPECT_EQ(mal_allocate_from_end(0), hi);
  EXPECT_EQ(mal_free_size(), 0x100u - 16);
  // Rolling the low mark back releases everything taken after it.
  void* mark = mal_allocate(0);
  mal_allocate(0x40);
  EXPECT_EQ(mal_set_free_start(mark), 1);
  EXPECT_EQ(mal_allocate(0), mark);
  // A mark above the high mark is refused and changes nothing.
  EXPECT_EQ(mal_set_free_start(ram_ + 0x100), 0);
  EXPECT_EQ(mal_allocate(0), mark);
  mal_set_free_finish(ram_ + 0x80);
  EXPECT_EQ(g_mal.curr_finish, base() + 0x80);
  // Resets only the high mark; the low one stays until mal_free_all.
  mal_free_to_finish();
  EXPECT_EQ(g_mal.curr_finish, g_mal.end);
  mal_free_all();
  EXPECT_EQ(mal_free_size(), 0x100u);
}

TEST_F(EngRam, ExhaustionFromEitherEndLeavesMarks) {
  struct {
    bool from_end;
    // Rounding 0xFFFFFFFD up to a multiple of 4 in 32 bits would give 0, which would look like a
    // harmless query for the mark.
    uint32_t first;
  } cases[] = {{false, 0x100}, {true, 0x100}, {false, 0xFFFFFFFD}, {true, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    mal_create(ram_, 0x100);
    dlxG.error = 0;
    fake_port::log.clear();
    void* p = c.from_end ? mal_allocate_from_end(c.first) : mal_allocate(c.first);
    if (c.first == 0x100) {
      // Exactly the free space succeeds; one byte more then fails.
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(mal_free_size(), 0u);
      // Both marks go back to the ends, so the failing request runs against an empty window and
      // the checks below fit all four cases.
      mal_free_all();
      p = c.from_end ? mal_allocate_from_end(0x101) : mal_allocate(0x101);
    }
    // Sizes near 4 GiB must not wrap past the bound check.
    EXPECT_EQ(p, nullptr) << c.first;
    EXPECT_EQ(dlxG.error, DLX_ERR_NO_MEMORY);
    EXPECT_EQ(g_mal.curr_start, base());
    EXPECT_EQ(g_mal.curr_finish, base() + 0x100);
    EXPECT_NE(fake_port::log.find("Not enough memory"), std::string::npos);
  }
}

TEST_F(EngRam, ScratchFallsBackToMainWindow) {
  alignas(4) uint8_t scratch[16];
  mal_create(ram_, 0x100);
  scratch_set_window(scratch, sizeof(scratch));
  EXPECT_EQ(scratch_allocate(12), scratch);
  void* p = scratch_allocate(8);  // does not fit: from the main window
  EXPECT_EQ(p, ram_);
  // Four bytes are still free in the scratch buffer, yet after the first overflow requests stay
  // with the main window.
  EXPECT_EQ(scratch_allocate(4), ram_ + 8);  // and so do later ones
}

TEST_F(EngRam, AllocatorLogUnderFlag) {
  dlxG.flags = DLX_FLAG_MAL_LOG;
  mal_create(ram_, 0x100);
  mal_allocate(4);
  // The logged curr_start is the mark after the allocation, counted from the window's start.
  EXPECT_NE(fake_port::log.find("Mirvato: mal_allocate size 0x00000004 curr_start 0x00000004"),
            std::string::npos);
}

TEST_F(EngRam, SelfTestPassesOnRealRamAndFindsAliasing) {
  mal_create(ram_, sizeof(ram_));
  EXPECT_EQ(check_memory(), 0u);

  // Two views of one page: the upper half of the window aliases the lower.
  long page = sysconf(_SC_PAGESIZE);
  int fd = memfd_create("alias", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, page), 0);
  // Reserving two adjacent pages first gives the MAP_FIXED calls a range they can replace without
  // hitting other mappings.
  auto* area =
      static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_NE(mmap(area, page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
  ASSERT_NE(mmap(area + page, page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0),
            MAP_FAILED);
  // The mappings keep the memory file alive, so the descriptor is no longer needed.
  close(fd);
  mal_create(area, static_cast<uint32_t>(2 * page));
  EXPECT_EQ(check_memory(), DLX_ERR_RAM_CORRUPT);
  EXPECT_NE(fake_port::log.find("RAM seems to be cyclic"), std::string::npos);
  munmap(area, 2 * page);
}

TEST_F(EngRam, MemViewsAreBounded) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
  mem_view v{data, 8, 0, 0};
  EXPECT_EQ(mem_view_read(&v, out, 6), 0u);
  EXPECT_EQ(mem_view_position(&v), 6u);
  // Position 6 plus 3 exceeds the 8 bytes, so the read is refused and the position does not move.
  EXPECT_EQ(mem_view_read(&v, out, 3), DLX_ERR_DELTA_CORRUPT);
  EXPECT_EQ(mem_view_position(&v), 6u);
  // Reads and writes share one position: the two bytes go to offsets 6 and 7, ending exactly at
  // the bound.
  EXPECT_EQ(mem_view_write(&v, out, 2), 0u);
  EXPECT_EQ(data[6], 1);
}

}  // namespace
