// Update entry of the delta engine and its parameter records.
#pragma once

#include <cstdint>

struct ua_device_ops;

// One partition the engine may update (consecutive records).
struct PartitionData {
  const uint16_t* partition_name;
  const uint16_t* partition_name2;
  uint32_t block_size;
  uint32_t page_size;
  uint32_t rom_start_address;
  uint32_t partition_size;
  uint32_t reserved6;
  const uint16_t* mount_point;
  const uint16_t* source_path;
  const uint16_t* target_path;
  uint32_t unused10;
  uint32_t unused11;
  uint32_t partition_type;  // 0 raw image, 1 file system
  uint32_t file_system_type;
};

// An old-image check a verify pass left to its caller: the CRC-32 of the
// partition's bytes [start, start + size) must be crc.
struct SourceCheck {
  uint32_t left;  // 1 when the engine did not read the source itself
  uint32_t start;
  uint32_t size;
  uint32_t crc;
};

// What an update left in its partition, as its final check read it back:
// the CRC-32 of the partition's bytes [start, start + size) is crc. valid
// is 0 when no single range was checked so (several images, or a check with
// signature exclusions). The run also left bytes [erased_start,
// erased_start + erased_size) at 0xFF after that check (the pad of the last
// block and the erased tail past the new end).
struct WrittenImage {
  uint32_t valid;
  uint32_t start;
  uint32_t size;
  uint32_t crc;
  uint32_t erased_start;
  uint32_t erased_size;
};

// Update parameters. The engine moves the RAM fields while it runs and
// restores them before it returns.
struct DeviceDatum {
  uint32_t op_mode;
  uint32_t reserved1;
  uint8_t* ram;
  uint32_t ram_size;
  uint32_t num_backup_buffers;
  const uint32_t* backup_buffers;
  uint32_t num_partitions;
  PartitionData* pFirstPartitionData;
  uint8_t* internal_ram;
  uint32_t internal_ram_size;
  const uint16_t* temp_path;
  void* unused11;
  void* unused12;
  const uint32_t* component_ids;
  uint32_t num_component_ids;
  uint32_t component_mask;
  uint8_t in_place;
  // 1: the caller's verify pass of this run found the source whole and
  // nothing has written the partition since (never on a resumed update).
  uint32_t source_checked;
  // 1 (verify pass): a plain one-section source check may be left to the
  // caller's backup copy, which reads the partition anyway. The engine then
  // fills `deferred_source` instead of reading.
  uint32_t defer_source_check;
  SourceCheck deferred_source;
  // Set on return from an update that wrote one raw image.
  WrittenImage written_image;
  int32_t component_index;  // -1 installs every selected component
  const uint16_t* delta_path;
  ua_device_ops* device;
};

// Backup sectors of 0x40000 bytes the agent offers a raw-image update (its
// own setting, in its temp file): copies whose source sectors are rewritten
// earlier wait there, so the builder plans for as many.
constexpr uint32_t UA_BACKUP_BUFFERS = 64;
constexpr uint32_t UA_BACKUP_BLOCK = 0x40000;

// CRC-32 of `len` bytes chained from `seed` (0 to start), as the engine checks.
uint32_t calc_sig(const uint8_t* data, uint32_t len, uint32_t seed);

// Runs one update (or verification) over the partitions of `dd`.
// Returns 0 or a result code with bit 31 set; porting errors pass through.
uint32_t MV_xPD_Update(DeviceDatum* dd);

// Copies "7,0,15,56" with its terminating zero into `buf`; returns 0.
uint32_t engine_get_version(char* buf);
