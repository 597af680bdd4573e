// The inquiry database and vendor id setting the discovery reads, for the
// SDP tests, which link SDP without the device manager.
#include <string.h>

#include "btm_sdp_wrap.h"
#include "sdp_inq_standin.h"

namespace {
struct InqEnt {
  BD_ADDR addr;
  BOOLEAN complete;
  UINT8 num_uuids;
  UINT16 uuids[8];
};
InqEnt inq_db[8];
UINT8 inq_count;
}  // namespace

void btm_disc_inq_least_clear(void) {
  // Only the count is reset. Old entries stay in the array, out of reach because the loops and
  // lookups stop at inq_count.
  inq_count = 0;
}

void btm_disc_inq_least_add(const UINT8* bd_addr, BOOLEAN eir_complete, const UINT16* p_uuids,
                            UINT8 num_uuids) {
  // A ninth device is dropped without a sign to the caller.
  if (inq_count >= 8) return;
  InqEnt* e = &inq_db[inq_count++];
  memcpy(e->addr, bd_addr, BD_ADDR_LEN);
  e->complete = eir_complete;
  // Clamped before the copy, so a longer list cannot run past uuids.
  e->num_uuids = num_uuids > 8 ? 8 : num_uuids;
  if (p_uuids) memcpy(e->uuids, p_uuids, e->num_uuids * sizeof(UINT16));
}

const void* btm_disc_inq_first(void) {
  return inq_count ? &inq_db[0] : nullptr;
}

const void* btm_disc_inq_next(const void* p_ent) {
  const InqEnt* e = (const InqEnt*)p_ent;
  // With two entries, the step from entry 1 reaches &inq_db[2] and ends the walk with null.
  if (!e || e + 1 >= &inq_db[inq_count]) return nullptr;
  return e + 1;
}

const void* btm_disc_inq_read(const UINT8* bd_addr) {
  for (UINT8 i = 0; i < inq_count; i++) {
    if (memcmp(inq_db[i].addr, bd_addr, BD_ADDR_LEN) == 0) return &inq_db[i];
  }
  return nullptr;
}

const UINT8* btm_disc_inq_addr(const void* p_ent) {
  return ((const InqEnt*)p_ent)->addr;
}

// 0 means the UUID is listed, 1 that a complete list lacks it, and 2 that the list is incomplete,
// so its absence proves nothing.
UINT8 btm_disc_inq_has_service(const void* p_ent, UINT16 uuid16) {
  const InqEnt* e = (const InqEnt*)p_ent;
  for (UINT8 i = 0; i < e->num_uuids; i++) {
    if (e->uuids[i] == uuid16) return 0;
  }
  return e->complete ? 1 : 2;
}

UINT16 btm_get_vendor_company_id(void) {
  return 0;
}
