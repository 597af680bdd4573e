// In-memory stand-ins for the agent's porting functions, for engine tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake_port {

// The delta file MV_GetDelta reads; reads past its end fail as a short read.
extern std::vector<uint8_t> delta;
// Everything the engine traced, concatenated.
extern std::string log;
extern uint32_t kicks;
extern uint32_t kick_result;

void reset();

}  // namespace fake_port
