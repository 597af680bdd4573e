// Raw-image update around the plan: section driver, signature checks and
// resume, the image hooks, and the run-list image update.
#pragma once

#include <cstdint>

#include "eng_plan_int.h"
#include "engine_int.h"

// Exclusion-aware CRC-32 over the new (old) positions of a buffer.
// True when no row of the table excludes bytes of the new image.
bool new_side_excludes_nothing(const uint32_t* table);
uint32_t calc_sig_new_excluding(const uint32_t* table, const uint8_t* buf, uint32_t pos,
                                uint32_t len, uint32_t seed);
uint32_t calc_sig_old_excluding(const uint32_t* table, const uint8_t* buf, uint32_t pos,
                                uint32_t len, uint32_t seed);

// Resume position of the section whose plan `env` holds, or -2 with the
// reason in the error field.
int32_t find_resume_position(apply_env* env);
// True when the first `n` bytes of a rebuilt target sector at section
// position `pos` carry the signature the delta gives that sector.
bool target_sector_ok(uint32_t pos, const uint8_t* buf, uint32_t n);
uint32_t match_sectors_to_base(apply_env* env);
uint32_t match_sectors_to_new(apply_env* env);
int32_t find_trailer_position(apply_env* env);

// One source or target sector checked: counts it (and two plan steps when
// `plan_step`), reports progress; returns the error field.
uint32_t image_count_check(bool plan_step);

// The live section (null between sections); the write hook checks sectors
// against its signatures.
extern apply_env* g_section_env;

// Section driver.
// Geometry, flags and hooks of the live section (no memory yet).
void init_section_env(apply_env* env);
// Opens the sub-streams; `out` (may be null) gets a view of each.
void load_section_views(plan_view* out);
void open_section_streams(uint8_t open_all, uint8_t streaming_only);
uint32_t verify_section(int pass, uint32_t resume);
uint32_t apply_section(uint32_t comp_type, int update_pass, uint32_t resume);
uint32_t apply_section_sectors();
uint32_t run_section_loop(ua_device_ops* handle);
void alloc_section_states(uint32_t count);
// Operation 5: room for each compressed section's prepared loop state.
void alloc_prepared_loops(uint32_t count);
void save_section_state(uint32_t slot);
void restore_section_state(uint32_t slot);
int32_t find_section_slot(uint32_t section);
void store_resume_position();
uint32_t sort_section_states(uint32_t value);
uint32_t compute_section_extents(uint32_t* out);
uint32_t section_begin_stub(uint32_t a, uint32_t b, uint32_t c);
uint32_t section_end_stub(uint32_t a, uint32_t b);
uint32_t section_enter_stub(uint32_t a, uint32_t b, uint32_t c);
uint32_t section_leave_stub(uint32_t a, uint32_t b, uint32_t c);

// Raw-image update with backup sectors, and the run-list form.
uint32_t image_update_main(ua_device_ops* handle, uint32_t rom_start_address,
                           uint32_t partition_size, uint8_t* ram, uint32_t ram_size,
                           uint8_t* internal_ram, uint32_t internal_ram_size,
                           const uint32_t* backup_buffers, uint32_t num_backup_addresses,
                           uint32_t operation, uint32_t constant, const uint32_t* resume_record);
uint32_t image_update_main_crc(ua_device_ops* handle, uint32_t start_address,
                               uint32_t partition_size, uint8_t* ram, uint32_t ram_size,
                               uint32_t operation);

// Rewrites the image delta with plain sub-streams onto the target device,
// each sector at its own output position.
uint32_t expand_delta(ua_device_ops* handle, uint8_t* ram, uint32_t ram_size);
// Per section {oldOffset, old length, newOffset, new length, word 16}
// (5 words each); -2 as unsigned when `room` is too small. Without RAM the
// saved section states answer (24-byte records).
uint32_t section_extents(ua_device_ops* handle, uint32_t room, uint32_t* out, uint8_t* ram,
                         uint32_t ram_size);
uint32_t image_stub_zero();
uint32_t sum_of_ratios(const uint32_t* values, const uint32_t* divisors, uint32_t count);

// The delta reader of the image updates (the installation flow's when it is
// linked in) and its backup file (-1 when none is open).
long image_backup_file();

// Image hooks.
uint32_t engine_progress(uint32_t percent);
uint32_t read_source_sectors(uint32_t address, uint8_t* buf, uint32_t size);
uint32_t read_source_new_sectors(uint32_t address, uint8_t* buf, uint32_t size);
uint32_t write_target_sector(uint32_t pos, uint8_t* buf, uint32_t len);
uint32_t write_backup_sector(uint32_t index, uint8_t* buf, uint32_t len);
uint32_t read_backup_sectors(uint32_t index, uint32_t offset, uint8_t* buf, uint32_t size);
