// Fuzz target: the delta preamble, header block and partition-map readers
// over any delta file.
#include <cstring>
#include <vector>

#include "engine_int.h"
#include "fuzz_port.h"

// Runs the preamble, header and partition-map readers over one input. The engine state is global
// and outlives a call, so it is cleared first to make the outcome depend on this input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> ram(1 << 20);
  fuzz_set_delta(data, size);
  dlxG = {};
  delta_base = 0;
  mal_create(ram.data(), static_cast<uint32_t>(ram.size()));
  uint8_t raw[DELTA_PREAMBLE_SIZE];
  if (eng_read_delta(raw, 0, sizeof(raw)) != 0) return 0;
  delta_preamble p;
  parse_delta_preamble(&p, raw);
  check_delta_header(&p, static_cast<uint32_t>(size));
  // The header check may leave an error set and arena space taken. Both are reset, so the
  // partition map is read whatever the check found.
  dlxG.error = 0;
  mal_create(ram.data(), static_cast<uint32_t>(ram.size()));
  PartitionData parts[2] = {};
  DeviceDatum dd{};
  dd.num_partitions = 2;
  dd.pFirstPartitionData = parts;
  partition_map map{};
  read_partition_map(&dd, &map);
  return 0;
}
