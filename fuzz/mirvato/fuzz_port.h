// The porting functions for fuzz targets: the delta is the fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_set_delta(const uint8_t* data, size_t size);
