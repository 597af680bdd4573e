// Service records, security, channel numbers and discovery that the
// printing layer asks for, answered from tables the test fills.
#pragma once
#include <functional>
#include <vector>

#include "bt_types.h"

namespace bppfake {

// A record of the peer: its service classes, the RFCOMM channel of its
// protocol list and of its additional protocol list (0: none).
struct Record {
  std::vector<UINT16> classes;
  UINT8 scn;
  UINT8 add_scn;
};
extern std::vector<Record> peer_records;
// Searches run when the test says (RunSearches), else at once.
extern bool hold_searches;
extern std::vector<std::function<void()>> held;
void RunSearches();
// The next RFCOMM server channel handed out (0: none left).
extern UINT8 next_scn;
extern std::vector<UINT8> freed_scns;
extern int records_made, records_deleted;
extern int cancelled;  // searches cancelled
void Reset();

}  // namespace bppfake
