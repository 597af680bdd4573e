// Service records, security and discovery the imaging layer registers and
// asks for, recorded instead of done.
#include "bip_fakes.h"

#include "goep_api.h"
#include "sdp_api.h"

namespace bipfake {
bool goep_fails_for_ref = false;
}

// Successful registrations share one record handle, 0x10001, so a test cannot tell two records
// apart by it.
tGOEP_ERRORS GOEP_Register(const char*, UINT32* p_rec, UINT8, UINT8, const UINT16* p_cls, UINT16,
                           UINT16) {
  // The flag fails a registration whose first class is 0x111D. Other records still register, so a
  // caller can be tested with one record in place and another refused.
  if (bipfake::goep_fails_for_ref && p_cls[0] == 0x111D) return GOEP_ERROR;
  *p_rec = 0x10001;
  return GOEP_SUCCESS;
}
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT8, UINT8) {
  return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, const UINT8*) {
  return TRUE;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE*, UINT16,
                            const UINT16*) {
  return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  // The callback runs before this call returns, so the caller must have its discovery state set up
  // first.
  cb(SDP_NO_RECS_MATCH);
  return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16, tSDP_DISC_REC*) {
  return nullptr;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16) {
  return nullptr;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTO_ELEMENT*) {
  return FALSE;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC*, UINT16, UINT16*) {
  return FALSE;
}
