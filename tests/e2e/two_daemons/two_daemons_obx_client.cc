/*
 * Runs OBEX and SDP requests to their answer by polling: each wait gives twophones::RunUntil a
 * predicate that first calls obxprof::Drive, then tests the condition. The helpers share one
 * client and one pair of search flags, so requests must follow one another. A caller opens the
 * session on obx_client before using obx_request or obx_get.
 */
#include "two_daemons_obx_client.h"

#include <gtest/gtest.h>
#include <string.h>

#include "two_phones_harness.h"

namespace two_daemons {

obxprof::Client obx_client;

bool obx_until(const std::function<bool()>& cond, int seconds) {
  return twophones::RunUntil(
      [&] {
        obxprof::Drive();
        return cond();
      },
      seconds);
}

namespace {
bool search_done;
UINT16 search_status;
void SearchDone(UINT16 status) {
  search_status = status;
  search_done = true;
}
}  // namespace

tSDP_DISC_REC* ftp_record(const BD_ADDR peer, UINT16 attr) {
  // The returned record points into this area, hence static; the next call overwrites it. The
  // union gives the raw bytes the alignment of the database.
  static union {
    tSDP_DISC_DB db;
    UINT8 mem[4000];
  } area;
  tSDP_DISC_DB* db = &area.db;
  tSDP_UUID_VALUE uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = 0x1106;
  UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, attr};
  if (!SDP_InitDiscoveryDb(db, sizeof area, 1, &uuid, 2, attrs)) return nullptr;
  search_done = false;
  BD_ADDR a;
  memcpy(a, peer, BD_ADDR_LEN);
  if (!SDP_ServiceSearchAttributeRequest(a, db, SearchDone)) return nullptr;
  if (!obx_until([] { return search_done; }, 30) || search_status != SDP_SUCCESS) return nullptr;
  return SDP_FindServiceInDb(db, 0x1106, nullptr);
}

UINT8 obx_request(const std::function<tOBX_STATUS()>& send, UINT8 evt) {
  size_t n = obx_client.events.size();
  EXPECT_EQ(send(), OBX_SUCCESS);
  int code = -1;
  // The code is looked for before closed, so an answer followed by a close still counts as
  // answered.
  EXPECT_TRUE(obx_until(
      [&] { return (code = obxprof::AnswerAfter(obx_client, n, evt)) >= 0 || obx_client.closed; },
      20));
  return code >= 0 ? static_cast<UINT8>(code) : obx_client.closed ? 0xFE : 0xFF;
}

std::string obx_get(const char* name, const char* type) {
  obx_client.got.clear();
  obx_client.get_done = false;
  BT_HDR* p = OBX_HdrInit(obx_client.handle, 255);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  if (type) OBX_AddTypeHdr(p, type);
  EXPECT_EQ(OBX_GetReq(obx_client.handle, TRUE, p), OBX_SUCCESS);
  EXPECT_TRUE(obx_until([] { return obx_client.get_done || obx_client.closed; }, 30));
  EXPECT_EQ(obx_client.get_code, OBX_RSP_OK) << (name ? name : "(no name)");
  return std::string(obx_client.got.begin(), obx_client.got.end());
}

}  // namespace two_daemons
