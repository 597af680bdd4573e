// CRC-32 (reflected 0xEDB88320) over a running value that is kept
// complemented, as calc_sig keeps it: by carry-less multiplication where the
// processor has it, else sixteen bytes per step from tables.
#pragma once

#include <cstddef>
#include <cstdint>

// Running value after `n` bytes at `p`; v is the complement of the CRC so far.
uint32_t crc32_run(uint32_t v, const uint8_t* p, size_t n);
// The table form alone (the fallback, and the reference in tests).
uint32_t crc32_run_table(uint32_t v, const uint8_t* p, size_t n);
// True when crc32_run uses carry-less multiplication on this processor.
bool crc32_have_clmul();
// CRC of A followed by B from the CRCs of A and B and the length of B.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b);
