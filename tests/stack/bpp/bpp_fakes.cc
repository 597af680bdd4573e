// Fakes of the device manager's channel numbers and security, of the local
// service records and of discovery, for the printing layer's tests.
#include "bpp_fakes.h"

#include <string.h>

#include "btm_api.h"
#include "goep_api.h"
#include "sdp_api.h"

namespace bppfake {
// Answers the stack's service calls from peer_records and a few counters, which Reset puts back to
// their defaults. A search calls back at once or waits in held for RunSearches. The lookups read
// peer_records when they are called, not when the search started, so the table must still be
// filled then.
std::vector<Record> peer_records;
bool hold_searches = false;
std::vector<std::function<void()>> held;
UINT8 next_scn = 20;
std::vector<UINT8> freed_scns;
int records_made = 0, records_deleted = 0;
int cancelled = 0;

void RunSearches() {
  // Moved out first, so a callback that starts another held search appends to an empty held, not
  // to the list being walked.
  auto h = std::move(held);
  held.clear();
  for (auto& f : h) f();
}

void Reset() {
  peer_records.clear();
  hold_searches = false;
  held.clear();
  next_scn = 20;
  freed_scns.clear();
  records_made = records_deleted = 0;
  cancelled = 0;
}
}  // namespace bppfake

using namespace bppfake;

namespace {
// Never filled: only the addresses matter, since recs[i] stands for peer_records[i].
tSDP_DISC_REC recs[8];
}

UINT8 BTM_AllocateSCN(void) {
  return next_scn;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
  freed_scns.push_back(scn);
  return TRUE;
}
tGOEP_ERRORS GOEP_Register(const char*, UINT32* p_rec, UINT8, UINT8, const UINT16*, UINT16,
                           UINT16) {
  records_made++;
  *p_rec = 0x10001;
  return GOEP_SUCCESS;
}
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT8, UINT8) {
  return TRUE;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  records_deleted++;
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB* p_db, UINT32 len, UINT16 num_uuid,
                            const tSDP_UUID_VALUE* p_uuid, UINT16, const UINT16*) {
  if (len < sizeof(tSDP_DISC_DB) || num_uuid != 1) return FALSE;
  p_db->num_uuid_filters = 1;
  p_db->uuid_filters[0] = p_uuid[0];
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  // Without a hold the callback runs inside this call, before TRUE is returned.
  if (hold_searches)
    held.push_back([cb] { cb(SDP_SUCCESS); });
  else
    cb(SDP_SUCCESS);
  return TRUE;
}
BOOLEAN SDP_CancelServiceSearch(tSDP_DISC_DB*) {
  // The held callback stays queued, so a test can still deliver a late result after the cancel.
  cancelled++;
  return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) {
  // Resumes after the previous match: a start of &recs[0] looks from index 1, so repeated calls
  // reach nullptr instead of finding the same record again.
  size_t i = p_start ? static_cast<size_t>(p_start - recs) + 1 : 0;
  for (; i < peer_records.size() && i < 8; i++)
    for (UINT16 c : peer_records[i].classes)
      if (c == uuid) return &recs[i];
  return nullptr;
}
static BOOLEAN elem(tSDP_DISC_REC* p_rec, UINT8 scn, tSDP_PROTO_ELEMENT* p_elem) {
  if (!scn) return FALSE;
  (void)p_rec;
  memset(p_elem, 0, sizeof(*p_elem));
  p_elem->protocol_uuid = UUID_PROTOCOL_RFCOMM;
  p_elem->num_params = 1;
  p_elem->params[0] = scn;
  return TRUE;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16, tSDP_PROTO_ELEMENT* p_elem) {
  return elem(p_rec, peer_records[p_rec - recs].scn, p_elem);
}
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC* p_rec, UINT16, tSDP_PROTO_ELEMENT* p_elem) {
  return elem(p_rec, peer_records[p_rec - recs].add_scn, p_elem);
}
