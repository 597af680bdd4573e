// What the HID host protocol needs beyond the scripted L2CAP: the plain
// connect request, the device manager's outgoing service and link-loss
// reason, the frame trace and a search that never starts.
#include "btm_api.h"
#include "fake_l2cap.h"
#include "hidh_int.h"

UINT8 hidh_fake_acl_reason;

UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR) {
  fake_l2cap.connect_req_psm.push_back(psm);
  return fake_l2cap.refuse_connect ? 0 : fake_l2cap.next_cid++;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
UINT8 btm_get_acl_disc_reason_code(void) {
  return hidh_fake_acl_reason;
}
void DispHidFrame(BT_HDR*, BOOLEAN, BOOLEAN) {}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16, const tSDP_UUID_VALUE*, UINT16,
                            const UINT16*) {
  return FALSE;
}
BOOLEAN SDP_ServiceSearchRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK*) {
  return FALSE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16, tSDP_DISC_REC*) {
  return nullptr;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16) {
  return nullptr;
}
