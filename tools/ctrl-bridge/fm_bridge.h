// The bridge's FM receiver: answers vendor command 0xFC15 from the chip
// model and sends its interrupts and RDS water-line events. The band comes
// from the station file named by CTRL_BRIDGE_FM_BAND (none: an empty band).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

// Answers an FM register command into to_host (H4 bytes); false when the
// opcode is not the FM one.
bool fm_bridge_answer(uint16_t opcode, const uint8_t* prm, size_t len,
                      std::vector<uint8_t>* to_host);
// Poll time-out while the bridge waits: RDS data comes in at that pace.
int fm_bridge_timeout_ms(void);
// Time passes: new RDS data may raise the water-line interrupt.
void fm_bridge_tick(std::vector<uint8_t>* to_host);
