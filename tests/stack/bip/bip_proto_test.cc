// The imaging initiator against the imaging responder (and raw OBEX peers
// against the servers) over the OBEX loopback, with an in-memory file system
// behind the layer's file callbacks.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bip_int.h"
#include "goep_api.h"
#include "obx_test_env.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
constexpr UINT8 kScn = 9;

// File contents by name, plus the table of open descriptors. Both ends of the loopback share one
// instance, so a test tells the sides apart by path: the application callbacks name the
// responder's files, the requests name the initiator's.
struct Files {
  std::map<std::string, std::string> data;
  std::map<int, std::pair<std::string, size_t>> open;  // fd -> name, position
  int next_fd = 3;
  bool fail_write = false;
  std::string fail_open;  // a name that cannot be opened
};
Files* fs;

// What both applications saw. Events are kept as text in arrival order; data needed after a
// callback returns is copied into the other fields.
struct Log {
  std::vector<std::string> cl, sr;  // events as text
  std::vector<UINT16> list_counts;  // entries of each listing event
  tBIP_IMG_HDL put_handle{};
  UINT32 img_length = 0;
  UINT8 last_get_code = 0;
};
Log* lg;

// Answers through GOEP_OpenRsp before returning, with evt handed back. A missing file fails a read
// but not a write, which creates it. Failure is reported as descriptor 0xFFFFFFFF with status 1,
// and nothing enters the open table.
void fs_open(const char* p_path, UINT16 flags, UINT32, UINT16 evt, UINT8) {
  std::string n = p_path;
  bool write = flags & 0x1;
  if (n == fs->fail_open || (!write && !fs->data.count(n))) {
    GOEP_OpenRsp(0xFFFFFFFF, 1, 0, evt);
    return;
  }
  // Bit 0x1000 empties an existing file. Without it old contents stay and new data lands behind
  // them, because fs_write appends whatever the position.
  if (write && (flags & 0x1000)) fs->data[n].clear();
  if (write) fs->data[n];
  int fd = fs->next_fd++;
  fs->open[fd] = {n, 0};
  GOEP_OpenRsp(static_cast<UINT32>(fd), 0, static_cast<UINT32>(fs->data[n].size()), evt);
}
void fs_close(int fd, UINT8) {
  fs->open.erase(fd);
}
void fs_read(int fd, UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  auto& f = fs->open[fd];
  const std::string& d = fs->data[f.first];
  // The inner min keeps the subtraction from wrapping when the position lies beyond the end. For a
  // 20000-byte file at position 19500 and a len of 1000, n is 500.
  size_t n = std::min<size_t>(len, d.size() - std::min(d.size(), f.second));
  memcpy(p, d.data() + f.second, n);
  f.second += n;
  // End of file goes out together with the last bytes, not with a later empty read: in that
  // example the position reaches 20000 and BIP_FS_EOF accompanies the 500 bytes.
  GOEP_ReadRsp(static_cast<UINT32>(fd), f.second >= d.size() ? BIP_FS_EOF : 0,
               static_cast<UINT16>(n), evt);
}
void fs_write(int fd, const UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  if (fs->fail_write) {
    GOEP_WriteRsp(static_cast<UINT32>(fd), 6, evt);
    return;
  }
  fs->data[fs->open[fd].first].append(reinterpret_cast<const char*>(p), len);
  GOEP_WriteRsp(static_cast<UINT32>(fd), 0, evt);
}
// Takes the offset as absolute, ignoring the third argument, and sends no response. Reads follow
// the position; writes append regardless.
void fs_seek(int fd, INT32 off, INT16, UINT8) {
  fs->open[fd].second = static_cast<size_t>(off);
}

// Text form of an event: code, slash, status. The expectations below are written in it, so 8/0 is
// event 8 with status 0.
std::string ev(UINT8 e, UINT8 s) {
  return std::to_string(e) + "/" + std::to_string(s);
}

void ClCback(UINT8 e, void* p, UINT8 s) {
  lg->cl.push_back(ev(e, s));
  if (e == BIP_CL_PUT_EVT && p) {
    auto* r = static_cast<tBIP_PUT_EVT*>(p);
    if (r->p_handle) memcpy(lg->put_handle, *r->p_handle, sizeof(tBIP_IMG_HDL));
  }
  if (e == BIP_CL_LIST_EVT && p)
    lg->list_counts.push_back(static_cast<tBIP_LIST_EVT*>(p)->list.num_entries);
  if (e == BIP_CL_IMAGE_EVT && p) lg->img_length = static_cast<tBIP_IMAGE_EVT*>(p)->length;
  if (e == BIP_CL_GET_EVT && p) lg->last_get_code = *static_cast<UINT8*>(p);
}

std::vector<tBIP_LIST_ENTRY> entries;

// Answers inside the indication itself. A put takes two answers: the file name to store under when
// the image is announced, then the handle and result code once it is stored.
void SrCback(UINT8 e, void* p, UINT8 s) {
  lg->sr.push_back(ev(e, s));
  switch (e) {
    case BIP_SR_PUT_IMAGE_EVT: {
      auto* r = static_cast<tBIP_PUT_IMG_IND*>(p);
      lg->sr.back() += std::string(" ") + r->img_name + " " + r->desc.encoding;
      BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_NAME, "/in/received.jpg");
      break;
    }
    case BIP_SR_PUT_STORED_EVT: {
      tBIP_HDL_RSP r{"1000001", OBX_RSP_OK};
      BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_IMAGE, &r);
      break;
    }
    case BIP_SR_IMAGE_EVT: {
      auto* r = static_cast<tBIP_IMG_IND*>(p);
      lg->sr.back() += std::string(" ") + r->handle;
      tBIP_FILE_RSP f{};
      // The same path serves whatever handle was asked for, so the get succeeds or fails by that
      // file being in the fake file system.
      strcpy(f.file, "/out/photo.jpg");
      f.rsp_code = OBX_RSP_OK;
      BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_IMAGE, &f);
      break;
    }
    case BIP_SR_LIST_EVT: {
      tBIP_LIST_RSP l{};
      l.num_hdl = static_cast<UINT16>(entries.size());
      l.p_entries = entries.data();
      BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_LIST, &l);
      break;
    }
    default:
      break;
  }
}

// Matches at the start of a line: 18/0 finds "18/0 photo.jpg JPEG", while 1/0 does not find 11/0.
bool has(const std::vector<std::string>& v, const std::string& s) {
  for (auto& x : v)
    if (x.rfind(s, 0) == 0) return true;
  return false;
}

class BipProto : public ::testing::Test {
 protected:
  void SetUp() override {
    fs = new Files;
    lg = new Log;
  }
  // Deletes whatever the pointers hold at the end, so a test that swaps fs or lg must leave live
  // objects in both.
  void TearDown() override {
    delete fs;
    delete lg;
  }
  static void Init() {
    BIP_Init();
    BIP_SetTraceLevel(getenv("BIP_TEST_TRACE") ? static_cast<UINT8>(atoi(getenv("BIP_TEST_TRACE")))
                                               : 0);
    static const tBIP_FS_CBACKS cb = {fs_open, fs_close, fs_read, fs_write, fs_seek};
    BIP_SetFsCbacks(&cb);
    obxtest::fake.other = [](BT_HDR* p) {
      if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BIP_CMDS) bip_proc_btu_event(p);
    };
  }
  // Starts the responder with the given features and connects the initiator to a service.
  static void Connect(UINT16 features, UINT32 funcs, UINT8 service, UINT8 caps = BIP_CAP_GENERIC,
                      tBIP_CBACK* sr = SrCback, tBIP_CBACK* cl = ClCback) {
    Init();
    tBIP_RP_START rp{};
    rp.p_cback = sr;
    // The initialiser order is functions, channel, capabilities, features, which differs from the
    // parameter order of Connect.
    rp.features = {funcs, kScn, caps, features};
    strcpy(rp.name, "Imaging");
    // A failed ASSERT leaves Connect but not the calling test, so tests that depend on the link
    // check the 1/0 events themselves.
    ASSERT_EQ(BIP_StartResponder(&rp), BIP_SUCCESS);
    tBIP_IP_START ip{};
    ip.service = service;
    ip.p_cback = cl;
    memcpy(ip.bd_addr, kPeer, BD_ADDR_LEN);
    // The channel is given directly, as the discovery fakes find no records to read it from.
    ip.scn = kScn;
    ASSERT_EQ(BIP_StartInitiator(&ip), BIP_SUCCESS);
    obxtest::Pump();
  }
};

// The full push path: the initiator reads /out/photo.jpg through the file callbacks, the
// responder's application is told name and encoding, SrCback names the target file, and its answer
// to the stored event returns handle 1000001 to ClCback.
TEST_F(BipProto, PushOfAnImageOverSeveralPackets) {
  obxtest::Run([&] {
    fs->data["/out/photo.jpg"] = std::string(20000, 'J');
    Connect(BIP_FT_PUSH, 0x3, BIP_SVC_PUSH);
    ASSERT_TRUE(has(lg->cl, "1/0"));
    ASSERT_TRUE(has(lg->sr, "1/0"));
    tBIP_PUT_IMG_REQ r{};
    strcpy(r.desc.encoding, "JPEG");
    r.desc.w = 640;
    r.desc.h = 480;
    r.desc.size = 20000;
    strcpy(r.img_name, "photo.jpg");
    strcpy(r.file, "/out/photo.jpg");
    ASSERT_EQ(BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_IMAGE, &r), BIP_SUCCESS);
    obxtest::Pump();
    EXPECT_TRUE(has(lg->sr, "18/0 photo.jpg JPEG"));
    EXPECT_EQ(fs->data["/in/received.jpg"], fs->data["/out/photo.jpg"]);
    EXPECT_TRUE(has(lg->cl, "8/0"));
    EXPECT_STREQ(lg->put_handle, "1000001");
    EXPECT_TRUE(fs->open.empty());
    // The push service has no get status.
    EXPECT_EQ(BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_STATUS, nullptr), BIP_BAD_PARAM);
  });
}

TEST_F(BipProto, GetOfAnImage) {
  obxtest::Run([&] {
    fs->data["/out/photo.jpg"] = std::string(12345, 'P');
    Connect(BIP_FT_PULL, 0x1E1, BIP_SVC_PULL);
    tBIP_GET_IMG_REQ r{};
    strcpy(r.handle, "1000002");
    strcpy(r.file, "/in/got.jpg");
    ASSERT_EQ(BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_IMAGE, &r), BIP_SUCCESS);
    obxtest::Pump();
    EXPECT_TRUE(has(lg->sr, "11/0 1000002"));
    EXPECT_EQ(lg->img_length, 12345u);
    EXPECT_EQ(fs->data["/in/got.jpg"], fs->data["/out/photo.jpg"]);
    EXPECT_TRUE(has(lg->cl, "9/0"));
    EXPECT_EQ(lg->last_get_code, OBX_RSP_OK);
    // 7/0 is the responder's event at the end of a get, the counterpart of 9/0 at the initiator.
    EXPECT_TRUE(has(lg->sr, "7/0"));
  });
}

TEST_F(BipProto, ListingOverSeveralPacketsComesInPieces) {
  obxtest::Run([&] {
    entries.assign(300, tBIP_LIST_ENTRY{});
    for (size_t i = 0; i < entries.size(); i++) {
      snprintf(entries[i].handle, sizeof(entries[i].handle), "%07u",
               static_cast<unsigned>(i % 1000));
      strcpy(entries[i].created, "20261228T101010Z");
    }
    Connect(BIP_FT_PULL, 0x1E1, BIP_SVC_PULL);
    tBIP_GET_LIST_REQ r{};
    r.num_hdl = 0xFFFF;
    ASSERT_EQ(BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_LIST, &r), BIP_SUCCESS);
    obxtest::Pump();
    // More than one event shows that the listing was delivered in pieces; the sum guards against
    // entries lost or repeated where the list was split.
    ASSERT_GT(lg->list_counts.size(), 1u);
    UINT32 total = 0;
    for (UINT16 n : lg->list_counts) total += n;
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(lg->last_get_code, OBX_RSP_OK);
  });
}

// Sound answers where a file call-out fails: the peer hears of it.
TEST_F(BipProto, FileFailuresEndTheExchange) {
  // get picks the direction, the two failure fields are copied into fs, and cl_evt is the line the
  // initiator must log. A failure at the responder gives status 5, in event 8 for a put and 13 for
  // a get; a failed store at the initiator itself gives 9/1.
  struct Case {
    const char* name;
    bool get;
    const char* fail_open;
    bool fail_write;
    const char* cl_evt;
  } cases[] = {
      {"responder cannot store", false, "", true, "8/5"},
      {"responder cannot create", false, "/in/received.jpg", false, "8/5"},
      {"initiator cannot store", true, "", true, "9/1"},
      {"responder cannot read", true, "/out/photo.jpg", false, "13/5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete fs;
    delete lg;
    fs = new Files;
    lg = new Log;
    obxtest::Run([&] {
      fs->data["/out/photo.jpg"] = std::string(20000, 'J');
      // 0x1E3 is the push functions 0x3 joined with the pull functions 0x1E1, so one responder
      // serves both directions.
      Connect(BIP_FT_PUSH | BIP_FT_PULL, 0x1E3, c.get ? BIP_SVC_PULL : BIP_SVC_PUSH);
      if (c.get) {
        tBIP_GET_IMG_REQ r{};
        strcpy(r.handle, "1000002");
        strcpy(r.file, "/in/got.jpg");
        fs->fail_write = c.fail_write;
        fs->fail_open = c.fail_open;
        BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_IMAGE, &r);
      } else {
        tBIP_PUT_IMG_REQ r{};
        strcpy(r.desc.encoding, "JPEG");
        r.desc.w = 640;
        r.desc.h = 480;
        strcpy(r.img_name, "photo.jpg");
        strcpy(r.file, "/out/photo.jpg");
        fs->fail_write = c.fail_write;
        fs->fail_open = c.fail_open;
        BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_IMAGE, &r);
      }
      obxtest::Pump();
      EXPECT_TRUE(has(lg->cl, c.cl_evt)) << ::testing::PrintToString(lg->cl);
      // Neither side may keep the failed operation as its current one, since an operation left
      // behind can hold off later requests.
      EXPECT_EQ(bip_cb.ip.op, BIP_OP_NONE);
      EXPECT_EQ(bip_cb.rp.op, BIP_OP_NONE);
      EXPECT_TRUE(fs->open.empty());
      // The connection stays usable.
      EXPECT_EQ(bip_cb.ip.state, BIP_CS_CONN);
    });
  }
}

// Exercises the state machine without a real print: the initiator's operation fields are set by
// hand and the get event is fed in directly, bypassing BIP_GetRequest. The application must be
// told 3/6 and the print must remain the current operation.
TEST_F(BipProto, GetStatusWaitsForTheOutstandingRequest) {
  obxtest::Run([&] {
    Connect(BIP_FT_PUSH | BIP_FT_PRINT, 0x10803, BIP_SVC_PRINT);
    bip_cb.ip.op = BIP_OP_START_PRINT;  // a print request is on its way
    bip_cb.ip.op_sts = BIP_FL_REQ_OUT;
    tBIP_API_MSG m{};
    m.hdr.layer_specific = BIP_OP_GET_STATUS;
    bip_cl_sm_execute(&bip_cb.ip, BIP_EVT(BIP_BASE_IP, BIP_API_GET), &m);
    EXPECT_TRUE(has(lg->cl, "3/6"));
    EXPECT_EQ(bip_cb.ip.op, BIP_OP_START_PRINT);
  });
}

TEST_F(BipProto, ApiChecks) {
  obxtest::Run([&] {
    Connect(BIP_FT_PUSH | BIP_FT_PULL | BIP_FT_DISPLAY, 0x7FB, BIP_SVC_DISPLAY);
    EXPECT_EQ(BIP_Close(BIP_HANDLE_IP), BIP_BAD_PARAM);
    EXPECT_EQ(BIP_AbortRequest(BIP_HANDLE_IS), BIP_WRONG_ROLE);
    tBIP_IMG_HDL h = "1000003";
    // Commands 0 and 5 must be refused at the call, while 2 below goes through to the responder as
    // 21/0.
    for (UINT8 cmd : {0, 5}) {
      tBIP_DISP_REQ d{&h, cmd};
      EXPECT_EQ(BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_REMOTE_DISP, &d), BIP_BAD_PARAM) << int(cmd);
    }
    tBIP_DISP_REQ d{&h, 2};
    EXPECT_EQ(BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_REMOTE_DISP, &d), BIP_SUCCESS);
    obxtest::Pump();
    EXPECT_TRUE(has(lg->sr, "21/0"));
  });
}

// Calls the validator directly, without starting a responder. It returns the number of feature
// groups, and 0 for a set that is refused: push alone gives 1, push with pull gives 2.
TEST_F(BipProto, ResponderFeatureValidation) {
  struct Case {
    UINT16 features;
    UINT32 funcs;
    UINT8 caps;
    UINT8 groups;
  } cases[] = {
      {BIP_FT_PUSH, 0x3, 0, 1},
      {BIP_FT_PUSH_STORE | BIP_FT_PUSH_PRINT, 0x3, 0, 0},  // one push kind only
      {BIP_FT_PUSH, 0x1, 0, 0},                            // put image missing
      {BIP_FT_PUSH | BIP_FT_PULL, 0x1E3, BIP_CAP_GENERIC, 2},
      {BIP_FT_PUSH, 0x43, 0, 0},                   // a pull function without pull
      {BIP_FT_PULL, 0x1E1, BIP_CAP_CAPTURING, 0},  // capturing needs a camera
      {0x200, 0, 0, 0},                            // unknown feature
  };
  for (const Case& c : cases) {
    tBIP_FEATURES f{c.funcs, kScn, c.caps, c.features};
    EXPECT_EQ(bip_validate_features(&f), c.groups) << std::hex << c.features << " " << c.funcs;
  }
}

// Raw OBEX clients against the servers.
struct Raw {
  tOBX_HANDLE h = 0;
  std::vector<UINT8> codes;
  // Get responses, owned by the test, which must free them with GKI_freebuf.
  std::vector<BT_HDR*> pkts;
};
// RawCback uses no context argument, so a case points this at its local Raw before connecting.
Raw* raw;
void RawCback(tOBX_HANDLE, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS, BT_HDR* p) {
  // A close indication answers no request; leaving it out keeps codes.back() the last real
  // response.
  if (evt != OBX_CLOSE_IND_EVT) raw->codes.push_back(code);
  // Get responses are kept for their headers and body; other packets are freed here, as the
  // callback owns what it is given.
  if (p && evt == OBX_GET_RSP_EVT)
    raw->pkts.push_back(p);
  else if (p)
    GKI_freebuf(p);
}

// A connect is accepted when the full 16-byte target names a service on offer. Push alone is
// offered here, so a truncated, absent or pull target is refused, and the refusal arrives as a
// response code, not as the return value of OBX_ConnectReq.
TEST_F(BipProto, ConnectsToServicesNotOfferedAreRefused) {
  struct Case {
    const char* name;
    UINT16 target_len;
    UINT8 service;
    UINT8 code;
  } cases[] = {
      {"push", 16, BIP_SVC_PUSH, OBX_RSP_OK},
      {"15-byte target", 15, BIP_SVC_PUSH, OBX_RSP_SERVICE_UNAVAILABLE},
      {"pull not offered", 16, BIP_SVC_PULL, OBX_RSP_SERVICE_UNAVAILABLE},
      {"no target", 0, BIP_SVC_PUSH, OBX_RSP_SERVICE_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    obxtest::Run([&] {
      Raw r;
      raw = &r;
      Init();
      tBIP_RP_START rp{};
      rp.p_cback = SrCback;
      rp.features = {0x3, kScn, 0, BIP_FT_PUSH};
      BIP_StartResponder(&rp);
      obxtest::Pump();
      BT_HDR* p = OBX_HdrInit(0, 255);
      // The table starts at 0 with push, hence the minus one. A length of 0 sends no target header
      // at all.
      if (c.target_len) OBX_AddTargetHdr(p, bip_target_servers[c.service - 1].target, c.target_len);
      ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, RawCback, &r.h, p), OBX_SUCCESS);
      obxtest::Pump();
      ASSERT_FALSE(r.codes.empty());
      EXPECT_EQ(r.codes.front(), c.code);
      for (BT_HDR* q : r.pkts) GKI_freebuf(q);
    });
  }
}

// Names and handles from the peer never reach the application as paths; a
// file the responder cannot open is answered, not left pending.
TEST_F(BipProto, PeerNamesAndHandlesAreChecked) {
  // code is the last response expected. The accepted put ends at continue because its final packet
  // is withheld, and the valid handle ends at not found because fs holds no /out/photo.jpg in this
  // test.
  struct Case {
    const char* name;
    bool put;
    const char* obj_name;  // Name header
    const char* handle;    // image handle header
    UINT8 code;
    const char* sr_evt;  // the indication, or "" for none
  } cases[] = {
      {"put of a plain name", true, "photo.jpg", nullptr, OBX_RSP_CONTINUE, "18/0"},
      {"put of a path", true, "../photo.jpg", nullptr, OBX_RSP_BAD_REQUEST, ""},
      {"get of a handle", false, nullptr, "1000002", OBX_RSP_NOT_FOUND, "11/0"},
      {"get of a path for a handle", false, nullptr, "../../x", OBX_RSP_BAD_REQUEST, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete lg;
    lg = new Log;
    obxtest::Run([&] {
      Raw r;
      raw = &r;
      Init();
      tBIP_RP_START rp{};
      rp.p_cback = SrCback;
      rp.features = {0x1E3, kScn, 0, BIP_FT_PUSH | BIP_FT_PULL};
      BIP_StartResponder(&rp);
      obxtest::Pump();
      BT_HDR* p = OBX_HdrInit(0, 255);
      OBX_AddTargetHdr(p, bip_target_servers[c.put ? 0 : 1].target, 16);
      ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, RawCback, &r.h, p), OBX_SUCCESS);
      obxtest::Pump();
      ASSERT_EQ(r.codes.back(), OBX_RSP_OK);
      p = OBX_HdrInit(r.h, 1024);
      OBX_AddTypeHdr(p, "x-bt/img-img");
      if (c.obj_name) OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>(c.obj_name));
      if (c.handle) bip_int_add_img_hdl_hdr(p, c.handle);
      if (c.put) {
        // Not marked as the end of the body, so the put remains open after this packet.
        OBX_AddBodyHdr(p, reinterpret_cast<const UINT8*>("JFIF"), 4, FALSE);
        ASSERT_EQ(OBX_PutReq(r.h, FALSE, p), OBX_SUCCESS);
      } else {
        ASSERT_EQ(OBX_GetReq(r.h, TRUE, p), OBX_SUCCESS);
      }
      obxtest::Pump();
      EXPECT_EQ(r.codes.back(), c.code);
      EXPECT_EQ(has(lg->sr, "18/0") || has(lg->sr, "11/0"), c.sr_evt[0] != 0);
      if (c.sr_evt[0]) {
        EXPECT_TRUE(has(lg->sr, c.sr_evt));
      }
      // The responder must be idle again except in the first row, where the put was answered with
      // continue and waits for more data.
      EXPECT_EQ(bip_cb.rp.op == BIP_OP_NONE, !c.put || c.code != OBX_RSP_CONTINUE);
      for (BT_HDR* q : r.pkts) GKI_freebuf(q);
    });
  }
}

// A range is cut to what the file holds. With 120 bytes, offset 50 and length 100, 70 bytes
// remain, so the length header is 70 and the end flag 1; with 1000 bytes the full 100 are sent and
// the flag is 0.
TEST_F(BipProto, PartialImageFromTheReferencedObjectsService) {
  struct Case {
    size_t file;
    UINT32 len, offset;
    UINT32 length_hdr;
    UINT8 end;
    size_t body;
  } cases[] = {
      {120, 100, 50, 70, 1, 70},
      {1000, 100, 50, 100, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    obxtest::Run([&] {
      Raw r;
      raw = &r;
      Init();
      std::string file;
      // The letters run through the alphabet, so a shifted offset shows in the body: offset 50
      // begins at y.
      for (size_t i = 0; i < c.file; i++) file += static_cast<char>('a' + i % 26);
      fs->data["/img/a.jpg"] = file;
      // Without captures the lambda converts to the plain function pointer the service takes; it
      // reaches the log through the globals.
      static tBIP_CBACK* is_cb = [](UINT8 e, void* p, UINT8 s) {
        lg->sr.push_back(ev(e, s));
        if (e == BIP_SR_PARTIAL_EVT) {
          auto* q = static_cast<tBIP_PART_IND*>(p);
          lg->sr.back() += std::string(" ") + q->img_name + " " + std::to_string(q->len) + "@" +
                           std::to_string(q->offset);
          tBIP_FILE_RSP f{};
          strcpy(f.file, "/img/a.jpg");
          f.rsp_code = OBX_RSP_OK;
          BIP_GetResponse(BIP_HANDLE_IS, BIP_OP_GET_PARTIAL, &f);
        }
      };
      tBIP_IS_START is{};
      is.funcs = 0xFFFF;
      is.scn = kScn;
      is.p_cback = is_cb;
      is.service = BIP_SVC_REF_OBJ;
      BIP_StartRefService(&is);
      obxtest::Pump();
      ASSERT_EQ(bip_cb.is.state, BIP_SS_LISTEN);
      ASSERT_EQ(bip_cb.is.funcs, BIP_FN_GET_PARTIAL);
      // No target header is sent here, unlike the connects to the responder's services.
      ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, 1024, RawCback, &r.h, nullptr), OBX_SUCCESS);
      obxtest::Pump();
      BT_HDR* p = OBX_HdrInit(r.h, 1024);
      OBX_AddTypeHdr(p, "x-bt/img-partial");
      OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>("a.jpg"));
      // Two parameters of tag, length 4 and big-endian value: tag 4 is the length and tag 5 the
      // offset. Just the low byte is filled, so the table's len and offset must stay below 256.
      UINT8 ap[12] = {4, 4, 0, 0, 0, static_cast<UINT8>(c.len),
                      5, 4, 0, 0, 0, static_cast<UINT8>(c.offset)};
      OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, ap, sizeof(ap));
      ASSERT_EQ(OBX_GetReq(r.h, TRUE, p), OBX_SUCCESS);
      obxtest::Pump();
      EXPECT_TRUE(
          has(lg->sr, "14/0 a.jpg " + std::to_string(c.len) + "@" + std::to_string(c.offset)));
      std::string body;
      // Asks for the rest while the server answers continue. The cap of 20 rounds keeps a server
      // that goes on doing so from hanging the test.
      for (int i = 0; i < 20 && !r.codes.empty() && r.codes.back() == OBX_RSP_CONTINUE; i++) {
        OBX_GetReq(r.h, TRUE, nullptr);
        obxtest::Pump();
      }
      ASSERT_FALSE(r.pkts.empty());
      UINT32 length = 0;
      EXPECT_TRUE(OBX_ReadLengthHdr(r.pkts.front(), &length));
      EXPECT_EQ(length, c.length_hdr);
      UINT8 tags[] = {BIP_APH_TOTAL_SIZE, BIP_APH_END_FLAG, 0};
      UINT8* v[2];
      ASSERT_EQ(bip_int_read_app_params(r.pkts.front(), tags, v), 2);
      // The low two bytes of a big-endian number: 1000 is 0x03E8, taken from bytes 2 and 3. This
      // must come before the loop below, which frees the packet.
      EXPECT_EQ(v[0][3] | v[0][2] << 8, static_cast<int>(c.file));
      EXPECT_EQ(v[1][0], c.end);
      for (BT_HDR* q : r.pkts) {
        UINT8* b;
        UINT16 l;
        BOOLEAN e;
        if (OBX_ReadBodyHdr(q, &b, &l, &e) == 1) body.append(reinterpret_cast<char*>(b), l);
        GKI_freebuf(q);
      }
      EXPECT_EQ(body, file.substr(c.offset, c.body));
      EXPECT_EQ(r.codes.back(), OBX_RSP_OK);
    });
  }
}

// The responder's application for the operations below: each indication
// is logged with what it carried and answered at once.
const tBIP_IMG_HDL kMonitorHandle = "1000009";
// Gets are answered with data or a file path. Puts of a file take two answers, the path under
// BIP_OP_PUT_NAME and then a result code; delete and archive carry no file and take one.
void OpsSrCback(UINT8 e, void* p, UINT8 s) {
  // The reference points into the vector, so the line must be completed before the response is
  // sent: a further event would push another line and may move the strings.
  std::string& line = (lg->sr.push_back(ev(e, s)), lg->sr.back());
  switch (e) {
    case BIP_SR_PROPS_EVT: {
      line += std::string(" ") + static_cast<tBIP_HDL_REQ*>(p)->handle;
      tBIP_PROPS_RSP r{};
      strcpy(r.props.handle, "1000002");
      strcpy(r.props.friendly_name, "photo.jpg");
      strcpy(r.props.native.encoding, "JPEG");
      r.props.native.w = 1280;
      r.props.native.h = 960;
      r.props.native.size = 54321;
      r.rsp_code = OBX_RSP_OK;
      BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_PROPS, &r);
      break;
    }
    case BIP_SR_THUMB_EVT:
    case BIP_SR_ATTACH_EVT: {
      tBIP_FILE_RSP f{};
      if (e == BIP_SR_THUMB_EVT) {
        line += std::string(" ") + static_cast<char*>(p);
        strcpy(f.file, "/out/thumb.jpg");
      } else {
        auto* r = static_cast<tBIP_ATT_IND*>(p);
        line += std::string(" ") + r->handle + " " + r->att_name;
        strcpy(f.file, "/out/note.txt");
      }
      f.rsp_code = OBX_RSP_OK;
      BIP_GetResponse(BIP_HANDLE_RP, e == BIP_SR_THUMB_EVT ? BIP_OP_GET_THUMB : BIP_OP_GET_ATTACH,
                      &f);
      break;
    }
    case BIP_SR_MONITOR_EVT: {
      line += " store " + std::to_string(*static_cast<UINT8*>(p));
      // The response holds a pointer to the handle, so the handle is static and outlives the call.
      static tBIP_IMG_HDL h;
      memcpy(h, kMonitorHandle, sizeof(h));
      tBIP_MON_RSP m{&h, "/out/monitor.jpg"};
      BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_MONITOR, &m);
      break;
    }
    case BIP_SR_DELETE_EVT:
    case BIP_SR_ARCHIVE_EVT: {
      line += std::string(" ") + static_cast<char*>(p);
      tBIP_CODE_RSP c{OBX_RSP_OK};
      BIP_PutResponse(BIP_HANDLE_RP, e == BIP_SR_DELETE_EVT ? BIP_OP_DELETE : BIP_OP_START_ARCHIVE,
                      &c);
      break;
    }
    case BIP_SR_PUT_THUMB_EVT:
      line += std::string(" ") + static_cast<char*>(p);
      BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_NAME, "/in/thumb.jpg");
      break;
    case BIP_SR_PUT_ATTACH_EVT: {
      auto* r = static_cast<tBIP_PUT_ATT_IND*>(p);
      line += std::string(" ") + r->handle + " " + r->att.name + " " + r->att.content_type + " " +
              std::to_string(r->att.size);
      BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_NAME, "/in/note.txt");
      break;
    }
    case BIP_SR_PUT_STORED_EVT: {
      tBIP_CODE_RSP c{OBX_RSP_OK};
      // One case serves thumbnail and attachment, so the operation is taken from the responder's
      // current state.
      BIP_PutResponse(BIP_HANDLE_RP, bip_cb.rp.op, &c);
      break;
    }
    default:
      break;
  }
}

// What the initiator's application saw, with the data of its events.
void OpsClCback(UINT8 e, void* p, UINT8 s) {
  lg->cl.push_back(ev(e, s));
  std::string& line = lg->cl.back();
  if (e == BIP_CL_PROPS_EVT && p) {
    auto* r = static_cast<tBIP_IMG_PROPS*>(p);
    line += std::string(" ") + r->handle + " " + r->friendly_name + " " + r->native.encoding + " " +
            std::to_string(r->native.w) + "*" + std::to_string(r->native.h) + " " +
            std::to_string(r->native.size);
  }
  if (e == BIP_CL_MONITOR_EVT && p) line += std::string(" ") + static_cast<char*>(p);
  if (e == BIP_CL_PUT_EVT && p) {
    auto* r = static_cast<tBIP_PUT_EVT*>(p);
    // The responder's OBX_RSP_OK appears in the expected lines as 32.
    line += " " + std::to_string(r->rsp_code);
  }
}

// The kinds of operation not exchanged above, each between the initiator
// and the responder: what the responder's application is told, what the
// initiator's application hears, and the files on both sides.
TEST_F(BipProto, OperationsBetweenInitiatorAndResponder) {
  const std::string thumb(3000, 'T'), note = std::string(1500, 'n'), monitor(2500, 'M');
  // The responder's features, functions and capabilities, and the service
  // the initiator connects to.
  struct Svc {
    UINT16 features;
    UINT32 funcs;
    UINT8 caps;
    UINT8 service;
  };
  const Svc kPull{BIP_FT_PULL, 0x7E1, BIP_CAP_GENERIC, BIP_SVC_PULL},
      kPush{BIP_FT_PUSH, 0xF, BIP_CAP_GENERIC, BIP_SVC_PUSH},
      kArchive{BIP_FT_ARCHIVE, 0x12000, 0, BIP_SVC_ARCHIVE},
      kCamera{BIP_FT_CAMERA, 0x41C0, BIP_CAP_CAPTURING, BIP_SVC_CAMERA};
  struct Row {
    const char* name;
    Svc svc;
    // Builds a request and issues it. The request struct is a local of the lambda and is gone
    // before Pump runs, so the layer cannot rely on it after the call returns.
    std::function<tBIP_STATUS()> request;
    std::vector<std::string> sr, cl;
    std::map<std::string, std::string> files;  // beyond the responder's own
  } rows[] = {
      {"image properties",
       kPull,
       [] {
         tBIP_HDL_REQ r{"1000002"};
         return BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_PROPS, &r);
       },
       {"10/0 1000002", "7/0"},
       {"12/0 1000002 photo.jpg JPEG 1280*960 54321", "9/0"},
       {}},
      {"get a linked thumbnail",
       kPull,
       [] {
         tBIP_GET_THM_REQ r{"1000002", "/in/thumb.jpg"};
         return BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_THUMB, &r);
       },
       {"12/0 1000002", "7/0"},
       {"14/0", "9/0"},
       {{"/in/thumb.jpg", thumb}}},
      {"get a linked attachment",
       kPull,
       [] {
         tBIP_GET_ATT_REQ r{"1000002", "note.txt", "/in/note.txt"};
         return BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_ATTACH, &r);
       },
       {"13/0 1000002 note.txt", "7/0"},
       {"15/0", "9/0"},
       {{"/in/note.txt", note}}},
      {"delete an image",
       kPull,
       [] {
         tBIP_HDL_REQ r{"1000002"};
         return BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_DELETE, &r);
       },
       {"15/0 1000002"},
       {"8/0 32"},
       {}},
      {"put a linked thumbnail",
       kPush,
       [] {
         tBIP_PUT_THM_REQ r{"/out/thumb.jpg", "1000002"};
         return BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_THUMB, &r);
       },
       {"19/0 1000002", "14/0"},
       {"8/0 32"},
       {{"/in/thumb.jpg", thumb}}},
      {"put a linked attachment",
       kPush,
       [&note] {
         tBIP_PUT_ATT_REQ r{};
         strcpy(r.file, "/out/note.txt");
         strcpy(r.att.name, "note.txt");
         strcpy(r.att.content_type, "text/plain");
         r.att.size = (UINT32)note.size();
         r.att.present = BIP_ATT_CTYPE | BIP_ATT_NAME;
         strcpy(r.handle, "1000002");
         return BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_ATTACH, &r);
       },
       {"20/0 1000002 note.txt text/plain 1500", "14/0"},
       {"8/0 32"},
       {{"/in/note.txt", note}}},
      {"start an archive",
       kArchive,
       [] {
         tBIP_ARCHIVE_REQ r{};
         memcpy(r.service_id, "ARCHIVED-OBJECTS", BIP_SERVICE_ID_LEN);
         return BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_START_ARCHIVE, &r);
       },
       {"23/0 ARCHIVED-OBJECTS"},
       {"8/0 32"},
       {}},
      {"monitoring image, stored",
       kCamera,
       [] {
         // The 1 is the store flag, which the responder logs as "store 1"; the handle 1000009
         // comes back to the initiator in event 16.
         tBIP_GET_MON_REQ r{1, "/in/monitor.jpg"};
         return BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_MONITOR, &r);
       },
       {"16/0 store 1", "7/0"},
       {"16/0 1000009", "9/0"},
       {{"/in/monitor.jpg", monitor}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    delete fs;
    delete lg;
    fs = new Files;
    lg = new Log;
    obxtest::Run([&] {
      fs->data["/out/thumb.jpg"] = thumb;
      fs->data["/out/note.txt"] = note;
      fs->data["/out/monitor.jpg"] = monitor;
      Connect(r.svc.features, r.svc.funcs, r.svc.service, r.svc.caps, OpsSrCback, OpsClCback);
      ASSERT_TRUE(has(lg->sr, "1/0"));
      ASSERT_TRUE(has(lg->cl, "1/0"));
      // The connection events are dropped so that the logs can be compared whole.
      lg->sr.clear();
      lg->cl.clear();
      ASSERT_EQ(r.request(), BIP_SUCCESS);
      obxtest::Pump();
      // Unlike has, this fails on an extra, missing or reordered event.
      EXPECT_EQ(lg->sr, r.sr);
      EXPECT_EQ(lg->cl, r.cl);
      for (const auto& [name, data] : r.files) EXPECT_EQ(fs->data[name], data) << name;
      // Three prepared files plus those received: a thumbnail get ends with 4, a properties
      // request with 3. A stray file on either side would raise the count.
      EXPECT_EQ(fs->data.size(), 3 + r.files.size());
      EXPECT_TRUE(fs->open.empty());
      EXPECT_EQ(bip_cb.ip.op, BIP_OP_NONE);
      EXPECT_EQ(bip_cb.rp.op, BIP_OP_NONE);
      // Starting an archive is the one row that leaves sec_conn at 1.
      EXPECT_EQ(bip_cb.sec_conn, r.svc.service == BIP_SVC_ARCHIVE ? 1 : 0);
    });
  }
}

}  // namespace
