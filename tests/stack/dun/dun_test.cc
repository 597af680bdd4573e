// The dial-up networking layer against a recording SDP database, device
// manager and RFCOMM, and a scripted discovery database: each service's
// record, the security and port it opens, and what a peer search reports.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "btm_api.h"
#include "dun_api.h"

namespace {

using Bytes = std::vector<UINT8>;

// One recorded attribute as descriptor type and raw bytes. The equality operator is what lets
// whole records be compared as maps.
struct Attr {
  UINT8 type;
  Bytes value;
  bool operator==(const Attr& o) const { return type == o.type && value == o.value; }
};
// Local record, by attribute id; list attributes are kept in a short form.
std::map<UINT16, Attr> rec;
// Makes SDP_AddAttribute answer FALSE. The attribute is stored all the same, and the other record
// builders go on answering TRUE.
bool refuse_attr = false;

// Arguments of one BTM_SetSecurityLevel call. A null name is stored as "(none)", which keeps it
// distinct from an empty name.
struct Sec {
  BOOLEAN orig;
  std::string name;
  UINT8 id;
  UINT16 level;
  UINT16 psm;
  UINT32 proto, chan;
};
// Filled in call order, as is ports, so secs[i] and ports[i] belong to the same opening as long as
// neither call is refused.
std::vector<Sec> secs;
bool refuse_sec = false;
struct Port {
  UINT16 uuid;
  UINT8 scn;
  BOOLEAN server;
  UINT16 mtu;
  Bytes addr;
};
std::vector<Port> ports;
// Answer of RFCOMM_CreateConnection; handle 7 is written to the caller whatever this says.
int port_result = PORT_SUCCESS;
std::vector<std::string> removed;

// Discovery side.
struct PeerRec {
  UINT16 uuid;
  int scn;  // -1: no RFCOMM element
  std::vector<tSDP_DISC_ATTR> attrs;
  tSDP_DISC_REC rec;
};
// The SDP lookups below recognise a record by the address of its rec member, so this vector must
// not change between the start of a search and its callback.
std::vector<PeerRec> peer;
// Kept by SDP_ServiceSearchAttributeRequest so that a test can end the search itself, with the
// status it wants.
tSDP_DISC_DONE_CBACK* search_cb = nullptr;
std::vector<UINT16> search_attrs;
bool init_ok = true, start_ok = true;

struct Found {
  BOOLEAN found;
  UINT8 scn;
  std::string name;
  UINT8 features;
};
std::vector<Found> found;
// The name is built from pointer and length, so a terminating zero is neither needed nor counted.
void FindCb(BOOLEAN f, UINT8 scn, const char* p_name, UINT16 len, UINT8 features) {
  found.push_back({f, scn, std::string(p_name, len), features});
}

}  // namespace

// Adding the same id twice leaves the later value only, and the value is stored before the refusal
// flag is looked at.
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8 type, UINT32 len, const UINT8* p) {
  rec[id] = {type, Bytes(p, p + len)};
  return !refuse_attr;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16 n, const UINT16* p) {
  Bytes v;
  // UUIDs are kept high byte first: 0x1103 becomes 0x11, 0x03.
  for (int i = 0; i < n; i++) v.insert(v.end(), {(UINT8)(p[i] >> 8), (UINT8)p[i]});
  rec[0x0001] = {UUID_DESC_TYPE, v};
  return TRUE;
}
// Short form per element: UUID in two bytes, parameter count, then the low byte of each parameter.
// L2CAP without parameters and RFCOMM on channel 5 give 01 00 00, 00 03 01 05.
BOOLEAN SDP_AddProtocolList(UINT32, UINT16 n, const tSDP_PROTO_ELEMENT* p) {
  Bytes v;
  for (int i = 0; i < n; i++) {
    v.insert(v.end(),
             {(UINT8)(p[i].protocol_uuid >> 8), (UINT8)p[i].protocol_uuid, (UINT8)p[i].num_params});
    for (int k = 0; k < p[i].num_params; k++) v.push_back((UINT8)p[i].params[k]);
  }
  rec[0x0004] = {DATA_ELE_SEQ_DESC_TYPE, v};
  return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16 id, UINT16 n, const UINT16* p) {
  Bytes v;
  for (int i = 0; i < n; i++) v.insert(v.end(), {(UINT8)(p[i] >> 8), (UINT8)p[i]});
  rec[id] = {UUID_DESC_TYPE, v};
  return TRUE;
}
// UUID and version are both stored high byte first, so 0x1103 with version 0x0100 becomes 11 03 01
// 00.
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 uuid, UINT16 version) {
  rec[0x0009] = {DATA_ELE_SEQ_DESC_TYPE,
                 {(UINT8)(uuid >> 8), (UINT8)uuid, (UINT8)(version >> 8), (UINT8)version}};
  return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB*, UINT32, UINT16 n, const tSDP_UUID_VALUE* u, UINT16 na,
                            const UINT16* attrs) {
  // Each search must ask for exactly one UUID in its 16-bit form.
  EXPECT_EQ(n, 1);
  EXPECT_EQ(u->len, 2);
  search_attrs.assign(attrs, attrs + na);
  return init_ok;
}
// Nothing is searched here: the records in peer are looked up once the test calls the saved
// callback. The callback is saved even when the start is refused.
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR, tSDP_DISC_DB*, tSDP_DISC_DONE_CBACK* cb) {
  search_cb = cb;
  return start_ok;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB*, UINT16 uuid, tSDP_DISC_REC* start) {
  // With a null start every record may match; otherwise only those after start. The match is
  // tested before past is set, so start itself is not returned again and a caller looping over
  // results moves forward.
  bool past = start == nullptr;
  for (auto& r : peer) {
    if (past && r.uuid == uuid) return &r.rec;
    if (&r.rec == start) past = true;
  }
  return nullptr;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p, UINT16 id) {
  for (auto& r : peer)
    if (&r.rec == p)
      for (auto& a : r.attrs)
        if (a.attr_id == id) return &a;
  return nullptr;
}
// The element is written only on success. A record with scn -1, or a layer other than RFCOMM,
// answers FALSE and leaves the caller's element untouched.
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p, UINT16 layer, tSDP_PROTO_ELEMENT* e) {
  for (auto& r : peer)
    if (&r.rec == p && layer == UUID_PROTOCOL_RFCOMM && r.scn >= 0) {
      memset(e, 0, sizeof(*e));
      e->protocol_uuid = layer;
      e->num_params = 1;
      e->params[0] = (UINT16)r.scn;
      return TRUE;
    }
  return FALSE;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN orig, const char* name, UINT8 id, UINT16 level, UINT16 psm,
                             UINT32 proto, UINT32 chan) {
  // Building a std::string from a null pointer is undefined, hence the substitute text.
  secs.push_back({orig, name ? name : "(none)", id, level, psm, proto, chan});
  return !refuse_sec;
}
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN server, UINT16 mtu, const BD_ADDR a,
                            UINT16* p_handle, tPORT_MGMT_CBACK*) {
  // Six address bytes are read without a null check, so a listening call must pass an address too;
  // the tests expect six 0xFF bytes there.
  ports.push_back({uuid, scn, server, mtu, Bytes(a, a + BD_ADDR_LEN)});
  *p_handle = 7;
  return port_result;
}
int RFCOMM_RemoveConnection(UINT16 h) {
  removed.push_back("conn " + std::to_string(h));
  // Handle 7, the one RFCOMM_CreateConnection gives out, is the only one accepted; the call is
  // logged either way.
  return h == 7 ? PORT_SUCCESS : PORT_HANDLE_INVALID;
}
int RFCOMM_RemoveServer(UINT16 h) {
  removed.push_back("server " + std::to_string(h));
  return h == 7 ? PORT_SUCCESS : PORT_HANDLE_INVALID;
}

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x0E, 0x0D};
const Attr kTrue = {BOOLEAN_DESC_TYPE, {1}}, kFalse = {BOOLEAN_DESC_TYPE, {0}};

class DunTest : public ::testing::Test {
 protected:
  // The recording variables are globals and outlive a test, so they are put back here.
  // search_attrs needs no reset, since SDP_InitDiscoveryDb overwrites it.
  void SetUp() override {
    DUN_Init();
    rec.clear();
    refuse_attr = refuse_sec = false;
    secs.clear();
    ports.clear();
    port_result = PORT_SUCCESS;
    removed.clear();
    peer.clear();
    search_cb = nullptr;
    init_ok = start_ok = true;
    found.clear();
  }
};

// Whole records are compared, so an attribute too many fails a row just as a missing one does. The
// serial port row relies on this to show that the audio bit adds no attribute there.
TEST_F(DunTest, RecordOfEachService) {
  struct Row {
    const char* name;
    UINT16 uuid;
    const char* svc;
    UINT8 features;
    std::map<UINT16, Attr> want;  // beyond the protocol list, class list and browse group
  } rows[] = {
      {"serial port: no descriptor list, no feature attribute",
       UUID_SERVCLASS_SERIAL_PORT,
       "COM",
       DUN_FEAT_AUDIO,
       {{0x0100, {TEXT_STR_DESC_TYPE, {'C', 'O', 'M', 0}}}}},
      {"LAN access: descriptor list only",
       UUID_SERVCLASS_LAN_ACCESS_USING_PPP,
       "LAN",
       DUN_FEAT_AUDIO,
       {{0x0100, {TEXT_STR_DESC_TYPE, {'L', 'A', 'N', 0}}},
        {0x0009, {DATA_ELE_SEQ_DESC_TYPE, {0x11, 0x02, 0x01, 0x00}}}}},
      {"dial-up without a name: audio feedback and descriptor list",
       UUID_SERVCLASS_DIALUP_NETWORKING,
       nullptr,
       DUN_FEAT_AUDIO,
       {{0x0305, kTrue}, {0x0009, {DATA_ELE_SEQ_DESC_TYPE, {0x11, 0x03, 0x01, 0x00}}}}},
      {"fax: the three class attributes from bits 1 to 3",
       UUID_SERVCLASS_FAX,
       "Fax",
       DUN_FEAT_CLASS1 | DUN_FEAT_CLASS2,
       {{0x0100, {TEXT_STR_DESC_TYPE, {'F', 'a', 'x', 0}}},
        {0x0305, kFalse},
        {0x0302, kTrue},
        {0x0303, kFalse},
        {0x0304, kTrue},
        {0x0009, {DATA_ELE_SEQ_DESC_TYPE, {0x11, 0x11, 0x01, 0x00}}}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    rec.clear();
    EXPECT_EQ(DUN_AddRecord(r.uuid, r.svc, 5, r.features, 0x10001), DUN_SUCCESS);
    std::map<UINT16, Attr> want = r.want;
    // These three entries are common to every service: protocol list with channel 5, the service's
    // own class UUID, and browse group 0x1002. Only the rest differs by row.
    want[0x0004] = {DATA_ELE_SEQ_DESC_TYPE, {0x01, 0x00, 0, 0x00, 0x03, 1, 5}};
    want[0x0001] = {UUID_DESC_TYPE, {(UINT8)(r.uuid >> 8), (UINT8)r.uuid}};
    want[0x0005] = {UUID_DESC_TYPE, {0x10, 0x02}};
    EXPECT_EQ(rec, want);
  }
  // One refused attribute is enough to make the whole call fail.
  refuse_attr = true;
  EXPECT_EQ(DUN_AddRecord(UUID_SERVCLASS_DIALUP_NETWORKING, "DUN", 5, 0, 0x10001), DUN_FAIL);
}

// Three openings fill secs and ports in step, then the failure paths and the two ways of closing
// are tried.
TEST_F(DunTest, ListenConnectCloseAndShutdown) {
  UINT16 h = 0;
  EXPECT_EQ(DUN_Listen(UUID_SERVCLASS_FAX, "Fax", 4, 330, 0x13, &h, nullptr), DUN_SUCCESS);
  EXPECT_EQ(h, 7);
  EXPECT_EQ(DUN_Connect(UUID_SERVCLASS_DIALUP_NETWORKING, kPeer, 9, 127, 0x02, &h, nullptr),
            DUN_SUCCESS);
  // LAN access is registered under DUN_SEC_ID_SERIAL, and its null service name must reach the
  // device manager as an empty string.
  EXPECT_EQ(DUN_Listen(UUID_SERVCLASS_LAN_ACCESS_USING_PPP, nullptr, 3, 500, 0, &h, nullptr),
            DUN_SUCCESS);
  ASSERT_EQ(secs.size(), 3u);
  ASSERT_EQ(ports.size(), 3u);
  const struct {
    BOOLEAN orig;
    std::string name;
    UINT8 id;
    UINT16 level;
    UINT8 scn;
    BOOLEAN server;
    UINT16 mtu;
    Bytes addr;
  } want[] = {
      {FALSE, "Fax", DUN_SEC_ID_FAX, 0x13, 4, TRUE, 330, Bytes(6, 0xFF)},
      {TRUE, "", DUN_SEC_ID_DUN, 0x02, 9, FALSE, 127, Bytes(kPeer, kPeer + 6)},
      {FALSE, "", DUN_SEC_ID_SERIAL, 0, 3, TRUE, 500, Bytes(6, 0xFF)},
  };
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(secs[i].orig, want[i].orig);
    EXPECT_EQ(secs[i].name, want[i].name);
    EXPECT_EQ(secs[i].id, want[i].id);
    EXPECT_EQ(secs[i].level, want[i].level);
    // RFCOMM has PSM 3 and protocol UUID 0x0003, hence 3 in both places. The security entry must
    // carry the same channel as the port, or it would cover a different one.
    EXPECT_EQ(secs[i].psm, 3);
    EXPECT_EQ(secs[i].proto, 3u);
    EXPECT_EQ(secs[i].chan, want[i].scn);
    EXPECT_EQ(ports[i].scn, want[i].scn);
    EXPECT_EQ(ports[i].server, want[i].server);
    EXPECT_EQ(ports[i].mtu, want[i].mtu);
    EXPECT_EQ(ports[i].addr, want[i].addr);
  }
  // A refused security registration opens no port; a refused port fails.
  ports.clear();
  // With ports emptied just before, its staying empty proves that security is registered first and
  // that a refusal stops the opening.
  refuse_sec = true;
  EXPECT_EQ(DUN_Listen(UUID_SERVCLASS_SERIAL_PORT, "COM", 2, 100, 0, &h, nullptr), DUN_FAIL);
  EXPECT_TRUE(ports.empty());
  refuse_sec = false;
  port_result = PORT_NO_FREE_ENTRY;
  EXPECT_EQ(DUN_Connect(UUID_SERVCLASS_SERIAL_PORT, kPeer, 2, 100, 0, &h, nullptr), DUN_FAIL);

  EXPECT_EQ(DUN_Close(7), DUN_SUCCESS);
  // Handle 8 is passed on to RFCOMM and refused there, so the log below still shows it.
  EXPECT_EQ(DUN_Close(8), DUN_FAIL);
  EXPECT_EQ(DUN_Shutdown(7), DUN_SUCCESS);
  EXPECT_EQ(DUN_Shutdown(8), DUN_FAIL);
  // Close must use the connection removal and Shutdown the server removal; the log tells them
  // apart.
  EXPECT_EQ(removed, (std::vector<std::string>{"conn 7", "conn 8", "server 7", "server 8"}));
}

// attr_len_type holds the descriptor type in its top four bits and the length in the low twelve,
// here one byte.
tSDP_DISC_ATTR BoolAttr(UINT16 id, UINT8 v) {
  tSDP_DISC_ATTR a{};
  a.attr_id = id;
  a.attr_len_type = (UINT16)(BOOLEAN_DESC_TYPE << 12 | 1);
  a.attr_value.u8 = v;
  return a;
}
// Exactly three characters are copied, without a terminator, so the argument must have at least
// three and readers must go by the length.
tSDP_DISC_ATTR NameAttr(const char* three) {
  tSDP_DISC_ATTR a{};
  a.attr_id = ATTR_ID_SERVICE_NAME;
  a.attr_len_type = (UINT16)(TEXT_STR_DESC_TYPE << 12 | 3);
  memcpy(a.attr_value.array, three, 3);
  return a;
}

// Each row sets up the peer's records, starts a search, ends it by hand and checks the one report
// that follows.
TEST_F(DunTest, PeerSearch) {
  struct Row {
    const char* name;
    UINT16 uuid;
    std::vector<PeerRec> recs;
    UINT16 status;
    Found want;
  } rows[] = {
      {"dial-up record with name and audio feedback",
       UUID_SERVCLASS_DIALUP_NETWORKING,
       {{UUID_SERVCLASS_DIALUP_NETWORKING, 6, {NameAttr("DUN"), BoolAttr(0x0305, 1)}, {}}},
       SDP_SUCCESS,
       {TRUE, 6, "DUN", DUN_FEAT_AUDIO}},
      {"first record without RFCOMM is passed over",
       UUID_SERVCLASS_FAX,
       {{UUID_SERVCLASS_FAX, -1, {NameAttr("bad")}, {}},
        {UUID_SERVCLASS_FAX,
         2,
         {BoolAttr(0x0302, 1), BoolAttr(0x0304, 1), BoolAttr(0x0305, 0)},
         {}}},
       SDP_SUCCESS,
       {TRUE, 2, "", DUN_FEAT_CLASS1 | DUN_FEAT_CLASS2}},
      {"fax bits are not read for the serial port",
       UUID_SERVCLASS_SERIAL_PORT,
       {{UUID_SERVCLASS_SERIAL_PORT, 1, {BoolAttr(0x0302, 1)}, {}}},
       SDP_SUCCESS,
       {TRUE, 1, "", 0}},
      {"records of the UUID but none with RFCOMM",
       UUID_SERVCLASS_DIALUP_NETWORKING,
       {{UUID_SERVCLASS_DIALUP_NETWORKING, -1, {NameAttr("DUN")}, {}}},
       SDP_SUCCESS,
       {FALSE, 0, "", 0}},
      {"only another service's record",
       UUID_SERVCLASS_DIALUP_NETWORKING,
       {{UUID_SERVCLASS_FAX, 3, {}, {}}},
       SDP_SUCCESS,
       {FALSE, 0, "", 0}},
      {"the search failed",
       UUID_SERVCLASS_DIALUP_NETWORKING,
       {{UUID_SERVCLASS_DIALUP_NETWORKING, 6, {NameAttr("DUN")}, {}}},
       SDP_NO_RESOURCES,
       {FALSE, 0, "", 0}},
  };
  // Only passed through; the SDP functions above ignore it and read peer instead.
  tSDP_DISC_DB db{};
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Set before the search starts, so that the record addresses stay valid while the callback
    // walks them.
    peer = r.recs;
    found.clear();
    ASSERT_EQ(DUN_FindService(r.uuid, kPeer, &db, sizeof db, FindCb), DUN_SUCCESS);
    // The comparison includes the order: class list, protocol list, name and audio feedback come
    // first, and the three fax attributes are added for that service only.
    std::vector<UINT16> want_attrs = {0x0001, 0x0004, 0x0100, 0x0305};
    if (r.uuid == UUID_SERVCLASS_FAX) want_attrs.insert(want_attrs.end(), {0x0302, 0x0303, 0x0304});
    EXPECT_EQ(search_attrs, want_attrs);
    ASSERT_NE(search_cb, nullptr);
    // The result is worked out inside this call. In the failed row a usable record on channel 6 is
    // present, yet nothing may be reported, so the status has to be looked at before the records.
    search_cb(r.status);
    // A search reports exactly once, whether or not it found something.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].found, r.want.found);
    EXPECT_EQ(found[0].scn, r.want.scn);
    EXPECT_EQ(found[0].name, r.want.name);
    EXPECT_EQ(found[0].features, r.want.features);
  }
  // A refusal while preparing the database or while starting the request comes back straight from
  // DUN_FindService.
  init_ok = false;
  EXPECT_EQ(DUN_FindService(UUID_SERVCLASS_FAX, kPeer, &db, sizeof db, FindCb), DUN_FAIL);
  init_ok = true;
  start_ok = false;
  EXPECT_EQ(DUN_FindService(UUID_SERVCLASS_FAX, kPeer, &db, sizeof db, FindCb), DUN_FAIL);
}

}  // namespace
