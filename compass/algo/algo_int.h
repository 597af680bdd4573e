// Internal state of the algorithm table, open to its tests.
#pragma once

#include "algo_api.h"

inline constexpr int kMinMaxLen = 16;

struct minmax_lists {
  float largest[3][kMinMaxLen];   // ascending, start -4.5
  float smallest[3][kMinMaxLen];  // descending, start +4.5
};

minmax_lists* algo_minmax_get();
void algo_minmax_reset();
// The default block and whether the block in use is kept in step with its file.
const ecs_nvm_block* algo_default_block();
const uint8_t* algo_block_in_use();
bool algo_block_in_file();
// The fixed quadrant rules applied to the 16-bit angles of compute_orientation.
void apply_sign_rules(int16_t ax, int16_t az, uint16_t* azimuth, uint16_t* pitch);
int16_t fold_roll(int16_t negated_roll);
// Empties the azimuth window (it otherwise lives as long as the process).
void heading_reset_for_test();
