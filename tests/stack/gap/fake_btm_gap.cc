/*
 * Stores GAP's arguments and callbacks in the shared fake_btm object, or adds a line of text to
 * its call log, and mostly answers with a status chosen by the test. Nothing finishes by itself: a
 * test ends an inquiry, name read or discovery by calling the saved callback. Inquiry results come
 * straight from fake_btm.inq_db, which a test fills before GAP walks it.
 */
#include "fake_btm_gap.h"

#include <string.h>

FakeBtmGap fake_btm;

void fake_btm_reset(void) {
  // A new object brings back the default statuses and drops saved callbacks, log and database;
  // entry pointers handed out earlier are dead after this.
  fake_btm = FakeBtmGap();
}

namespace {
// Entries are handed out from the database itself, as the device manager
// hands out its own table's entries.
tBTM_INQ_INFO* db_at(size_t i) {
  return i < fake_btm.inq_db.size() ? &fake_btm.inq_db[i] : nullptr;
}
tBTM_INQ_INFO* db_after(tBTM_INQ_INFO* p) {
  // The index comes from pointer distance, so p must point into inq_db as it is now. With three
  // entries, the second (index 1) leads to index 2, and the last leads to null.
  return p ? db_at((size_t)(p - fake_btm.inq_db.data()) + 1) : nullptr;
}
}  // namespace

tBTM_STATUS BTM_StartInquiry(tBTM_INQ_PARMS* p, tBTM_INQ_RESULTS_CB* p_results_cb,
                             tBTM_CMPL_CB* p_cmpl_cb) {
  // Copied, so a test may look at the values after the caller's structure is gone.
  fake_btm.inq_parms = *p;
  fake_btm.inq_results_cb = p_results_cb;
  fake_btm.inq_cmpl_cb = p_cmpl_cb;
  return fake_btm.status;
}
tBTM_STATUS BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS* p, UINT16 max_delay, UINT16 min_delay,
                                       tBTM_INQ_RESULTS_CB* p_results_cb) {
  fake_btm.inq_parms = *p;
  fake_btm.max_delay = max_delay;
  fake_btm.min_delay = min_delay;
  fake_btm.inq_results_cb = p_results_cb;
  return fake_btm.status;
}
tBTM_STATUS BTM_CancelInquiry(void) {
  return fake_btm.status;
}
tBTM_STATUS BTM_CancelPeriodicInquiry(void) {
  return fake_btm.status;
}
tBTM_INQ_INFO* BTM_InqDbFirst(void) {
  return db_at(0);
}
tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur) {
  return db_after(p_cur);
}
tBTM_INQ_INFO* BTM_InqFirstResult(void) {
  return db_at(0);
}
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur) {
  return db_after(p_cur);
}
tBTM_STATUS BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
  // Keeps the pointer, not the six bytes; it can be read only while the caller's address lives.
  fake_btm.name_reads.push_back(remote_bda);
  fake_btm.name_cb = p_cb;
  // Separate from status, so an inquiry can start while the name read after it is refused.
  return fake_btm.name_status;
}
UINT8 BTM_StartDiscovery(tBTM_DISC_CMPL_CB* p_cmpl_cb, const UINT8*) {
  fake_btm.disc_cb = p_cmpl_cb;
  return fake_btm.status;
}
void BTM_SetDiscoveryParams(UINT16, const tSDP_UUID_VALUE*, UINT16, const UINT16*) {
  fake_btm.calls.push_back("SetDiscoveryParams");
}
UINT8* BTM_ReadDeviceClass(void) {
  return fake_btm.dev_class;
}
tBTM_STATUS BTM_SetDeviceClass(const DEV_CLASS dev_class) {
  // The new class is stored even when the answer is a failure.
  memcpy(fake_btm.dev_class, dev_class, sizeof(DEV_CLASS));
  return fake_btm.status;
}
tBTM_STATUS BTM_SetConnectability(UINT16 mode, UINT16 window, UINT16 interval) {
  // Tests compare this text exactly: mode, window, interval, as in "SetConnectability 1 0 0".
  fake_btm.calls.push_back("SetConnectability " + std::to_string(mode) + " " +
                           std::to_string(window) + " " + std::to_string(interval));
  return fake_btm.status;
}
tBTM_STATUS BTM_SetDiscoverability(UINT16 mode, UINT16 window, UINT16 interval) {
  fake_btm.calls.push_back("SetDiscoverability " + std::to_string(mode) + " " +
                           std::to_string(window) + " " + std::to_string(interval));
  return fake_btm.status;
}
UINT16 BTM_ReadConnectability(UINT16*, UINT16*) {
  // A fixed mark, different from the one for discoverability, shows which call was made; window
  // and interval are left unwritten.
  return 0x5A;
}
UINT16 BTM_ReadDiscoverability(UINT16*, UINT16*) {
  return 0xA5;
}
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired) {
  fake_btm.calls.push_back("SetPairableMode " + std::to_string(allow_pairing) + " " +
                           std::to_string(connect_only_paired));
}
void BTM_SetSecurityMode(UINT8 mode) {
  fake_btm.calls.push_back("SetSecurityMode " + std::to_string(mode));
}
BOOLEAN BTM_SecRegister(const tBTM_SECURITY_CALLBACKS*) {
  fake_btm.calls.push_back("SecRegister");
  return TRUE;
}
tBTM_STATUS BTM_SecBond(const BD_ADDR, UINT8 pin_len, const UINT8*, const UINT32*) {
  fake_btm.calls.push_back("SecBond " + std::to_string(pin_len));
  return fake_btm.status;
}
void BTM_PINCodeReply(const BD_ADDR, UINT8 res, UINT8 pin_len, const UINT8*, const UINT32*) {
  // Only the result and the PIN length are logged, not the PIN itself.
  fake_btm.calls.push_back("PINCodeReply " + std::to_string(res) + " " + std::to_string(pin_len));
}
void BTM_DeviceAuthorized(const BD_ADDR, UINT8 res, const UINT32*) {
  fake_btm.calls.push_back("DeviceAuthorized " + std::to_string(res));
}
