// The file transfer server against an OBEX client over the loopback
// transport, with the file-system call-outs on a scratch root and the
// system and device managers faked.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bta_fts_fakes.h"
#include "bta_fts_int.h"
#include "bta_sys_utl.h"
#include "btm_api.h"
#include "goep_api.h"
#include "kstd_test_root.h"
#include "l2c_api.h"
#include "obx_test_env.h"
#include "sdp_api.h"

namespace fs = std::filesystem;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr UINT8 kScn = BTA_FTS_FAKE_SCN;
constexpr char kRoot[] = "/mnt/sdcard";
const UINT8 kFtpTarget[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                              0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// What one test sees from both ends of the link: the server's application events and the client's
// responses. SetUp makes a new one for each test, so nothing carries over.
struct Env {
  std::vector<std::string> app;
  // Grows in step with access_path. The path is copied to a string of its own because the record
  // holds just a pointer to the name.
  std::vector<tBTA_FTS_ACCESS> access;
  std::vector<std::string> access_path;
  // Answer to give each access request at once: -1 none, else allow/forbid.
  int auto_answer = -1;
  // Listings have their own switch because AppCback answers them by a different call, whatever
  // auto_answer says.
  bool allow_listing = true;
  tOBX_HANDLE ch = 0;
  std::vector<UINT8> codes;
  // Gets one entry per get response that carries a packet, even if it has no body, so the indexes
  // match those of body_end.
  std::vector<std::vector<UINT8>> bodies;  // body of each get response
  std::vector<bool> body_end;
};
// Global because the callbacks take no context argument. It is null outside SetUp and TearDown, so
// no callback may run after a test has ended.
Env* env;

// The server's application. With auto_answer at -1 it records the request and returns, which
// leaves the operation waiting until the test calls Answer.
void AppCback(tBTA_FTS_EVT evt, tBTA_FTS* p) {
  switch (evt) {
    case BTA_FTS_ACCESS_EVT:
      env->access.push_back(p->access);
      env->access_path.push_back(p->access.p_name ? p->access.p_name : "");
      // A listing goes ahead through the directory-entry call-in, not through BTA_FtsAccessRsp.
      // Reporting the end of the directory instead of success is how the test denies it.
      if (p->access.oper == BTA_FT_OPER_GET_LIST)
        bta_fs_ci_direntry(env->allow_listing ? BTA_FS_CO_OK : BTA_FS_CO_EODIR,
                           BTA_FS_CI_DIRENTRY_FTS);
      else if (env->auto_answer >= 0)
        BTA_FtsAccessRsp(p->access.oper, (tBTA_FT_ACCESS)env->auto_answer, nullptr);
      break;
    case BTA_FTS_PUT_CMPL_EVT:
    case BTA_FTS_GET_CMPL_EVT:
    case BTA_FTS_DEL_CMPL_EVT:
      // Gives texts such as "6 /mnt/sdcard/new.txt 0": event number, path, status.
      env->app.push_back(std::to_string(evt) + " " + p->obj.p_name + " " +
                         std::to_string(p->obj.status));
      break;
    default:
      env->app.push_back("evt " + std::to_string(evt));
  }
}

// The OBEX client's end. Close and password events are kept out of codes, so that Last gives the
// answer to a request. The packet belongs to this callback, which frees it after the body has been
// copied out.
void ClientCback(tOBX_HANDLE, tOBX_API_EVENT evt, UINT8 code, tOBX_EVENT_PARAMS, BT_HDR* p) {
  if (evt != OBX_CLOSE_IND_EVT && evt != OBX_PASSWORD_EVT) env->codes.push_back(code);
  if (evt == OBX_GET_RSP_EVT && p) {
    UINT8* body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    std::vector<UINT8> b;
    if (OBX_ReadBodyHdr(p, &body, &len, &end)) b.assign(body, body + len);
    env->bodies.push_back(b);
    env->body_end.push_back(end);
  }
  if (p) GKI_freebuf(p);
}

// Runs the transport and the server in turn until both are idle. A handled message can cause new
// traffic and traffic can queue new messages, so the transport is pumped again before each read of
// the mailbox. The guard ends a loop that never settles.
void Pump() {
  for (int guard = 0; guard < 100000; guard++) {
    obxtest::Pump();
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    if (!p) return;
    bta_fts_hdl_event(p);
    GKI_freebuf(p);
  }
}

// 0xFF means that no response has come, as after a put that still waits for the application.
UINT8 Last() {
  return env->codes.empty() ? 0xFF : env->codes.back();
}

// A null name leaves the Name header out, while an empty string still adds one. The tests use
// both, since the server treats them as different requests.
BT_HDR* Pkt(const char* name) {
  BT_HDR* p = OBX_HdrInit(env->ch, 1024);
  if (name) OBX_AddUtf8NameHdr(p, (const UINT8*)name);
  return p;
}

// Clears the old codes first, so the value returned can come from this request alone. The request
// is passed as a function so that it starts after that. With access still unanswered it returns
// 0xFF, and the real code comes after Answer.
UINT8 Send(const std::function<tOBX_STATUS()>& req) {
  env->codes.clear();
  EXPECT_EQ(req(), OBX_SUCCESS);
  Pump();
  return Last();
}

// Sends the whole file in one final packet. The Length header is what the application sees as the
// size, 4 for "data". The body must fit the 1024-byte packet along with the headers.
UINT8 PutFile(const char* name, const std::string& body) {
  BT_HDR* p = Pkt(name);
  OBX_AddLengthHdr(p, (UINT32)body.size());
  OBX_AddBodyHdr(p, (const UINT8*)body.data(), (UINT16)body.size(), TRUE);
  return Send([&] { return OBX_PutReq(env->ch, TRUE, p); });
}

// In OBEX a final put with a name and no body asks for a delete, which is the one difference from
// PutFile.
UINT8 Delete(const char* name) {
  BT_HDR* p = Pkt(name);
  return Send([&] { return OBX_PutReq(env->ch, TRUE, p); });
}

// With flags 0 the folder is made if need be and entered; OBX_SPF_NO_CREATE enters an existing
// one, and OBX_SPF_BACKUP goes up a level.
UINT8 SetPath(const char* name, UINT8 flags) {
  BT_HDR* p = Pkt(name);
  return Send([&] { return OBX_SetPathReq(env->ch, flags, p); });
}

// A whole get: the first request and as many more as the server continues.
UINT8 Get(const char* name, const char* type = nullptr) {
  env->bodies.clear();
  env->body_end.clear();
  BT_HDR* p = Pkt(name);
  if (type) OBX_AddTypeHdr(p, type);
  // This goes on by itself only if auto_answer is set or a listing is asked; otherwise the code is
  // 0xFF and the loop below does not run.
  UINT8 code = Send([&] { return OBX_GetReq(env->ch, TRUE, p); });
  // Follow-up requests carry no headers. The limit of 1000 keeps a server that answers Continue
  // for ever from hanging the test.
  for (int n = 0; code == OBX_RSP_CONTINUE && n < 1000; n++)
    code = Send([&] { return OBX_GetReq(env->ch, TRUE, nullptr); });
  return code;
}

std::string Joined() {
  std::string s;
  for (const auto& b : env->bodies) s.append(b.begin(), b.end());
  return s;
}

// A null destination leaves that header out, as a permission action needs.
UINT8 Action(UINT8 id, const char* name, const char* dest) {
  BT_HDR* p = Pkt(name);
  if (dest) OBX_AddUtf8DestNameHdr(p, (const UINT8*)dest);
  return Send([&] { return OBX_ActionReq(env->ch, id, p); });
}

class FtsTest : public ::testing::Test {
 protected:
  // The link sits inside the served root but leads to /outside, still within the scratch root, so
  // an escape through it would show in Snapshot without touching real files.
  void SetUp() override {
    env = new Env;
    fs::create_directories(root.path("/mnt/sdcard/sub"));
    root.write("/mnt/sdcard/a.txt", "hello");
    root.write("/outside/secret.txt", "secret");
    fs::create_directory_symlink(root.path("/outside"), root.path("/mnt/sdcard/link_out"));
  }
  void TearDown() override {
    delete env;
    env = nullptr;
  }
  // A small mtu makes the server split its responses over more packets. The server has to be
  // listening before the client connects, hence the pump and the state check in between.
  void Connect(UINT16 mtu = 1024) {
    BTA_FtsEnable(0x37, "OBEX File Transfer", kRoot, FALSE, 0, nullptr, AppCback, 4);
    Pump();
    ASSERT_EQ(bta_fts_cb.state, BTA_FTS_LISTEN_ST);
    // There is no session yet, so the packet is made with handle 0; the connect request fills in
    // env->ch, which later packets use.
    BT_HDR* c = OBX_HdrInit(0, 255);
    OBX_AddTargetHdr(c, kFtpTarget, sizeof kFtpTarget);
    ASSERT_EQ(OBX_ConnectReq(kPeer, kScn, mtu, ClientCback, &env->ch, c), OBX_SUCCESS);
    Pump();
    ASSERT_EQ(Last(), OBX_RSP_OK);
    ASSERT_EQ(bta_fts_cb.state, BTA_FTS_CONN_ST);
  }
  // Answers a waiting request and lets it finish. The codes are not cleared here, so Last gives
  // the response that the answer released.
  void Answer(tBTA_FT_OPER oper, tBTA_FT_ACCESS access, const char* name = nullptr) {
    BTA_FtsAccessRsp(oper, access, name);
    Pump();
  }
  // Every file below the scratch root with its bytes (links as their target).
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> m;
    // The iterator does not follow links to folders by default, so link_out is one entry and the
    // files behind it are listed once, under /outside.
    for (auto it = fs::recursive_directory_iterator(root.dir()); it != fs::end(it); ++it) {
      std::string rel = it->path().string().substr(root.dir().size());
      // Tested before is_directory, which follows links and would record link_out as a plain
      // folder.
      if (it->is_symlink())
        m[rel] = "-> " + fs::read_symlink(it->path()).string();
      else if (it->is_directory())
        m[rel] = "dir";
      else
        m[rel] = root.read(rel);
    }
    return m;
  }
  ScratchRoot root;
  LogCapture log;
};

}  // namespace

// Each name is refused before the application is asked, and nothing
// outside the served root (nor inside) changes.
TEST_F(FtsTest, HostileNamesAreRefusedAndTouchNothing) {
  // Both lengths exceed the 255 bytes that Linux file systems commonly allow for one name, 256 by
  // a single byte.
  const std::string long_name(300, 'n'), name256(256, 'n');
  const char* names[] = {"..", ".", "../outside/secret.txt", "sub/../../outside", "a\\b",
                         "/outside",  "link_out", "link_out/secret.txt", "",
                         "dir\x01,tl", "del\x7f", long_name.c_str(), name256.c_str()};
  obxtest::Run([&] {
    Connect();
    env->auto_answer = BTA_FT_ACCESS_ALLOW;  // had one been asked, it would go ahead
    auto before = Snapshot();
    for (const char* n : names) {
      SCOPED_TRACE(std::string("name [") + n + "]");
      // A braced list is evaluated from left to right, so the requests run one at a time in the
      // order written. An empty name is skipped for list and chdir, as an empty chdir is a valid
      // way back to the root; 0x44 there just passes both checks below.
      std::vector<std::pair<const char*, UINT8>> got = {
          {"put", PutFile(n, "pwned")},
          {"get", Get(n)},
          {"list", *n ? Get(n, "x-obex/folder-listing") : (UINT8)0x44},
          {"delete", Delete(n)},
          {"chdir", *n ? SetPath(n, OBX_SPF_NO_CREATE) : (UINT8)0x44},
          {"mkdir", SetPath(n, 0)},
          {"copy from", Action(OBX_ACT_COPY, n, "copy.txt")},
      };
      // A destination with one leading separator names a file in the root.
      if (!(n[0] == '/' && !strpbrk(n + 1, "/\\")))
        got.push_back({"move to", Action(OBX_ACT_MOVE, "a.txt", n)});
      for (auto& g : got) {
        SCOPED_TRACE(g.first);
        EXPECT_NE(g.second, OBX_RSP_OK);
        EXPECT_NE(g.second, OBX_RSP_CONTINUE);
      }
      // The message is built only on failure, when front() is valid because both vectors are
      // filled together.
      EXPECT_TRUE(env->access.empty()) << env->access_path.front();
      env->access.clear();
      env->access_path.clear();
      // A refusal must also leave no operation pending and the working folder unmoved, or the next
      // request would start from a changed state.
      EXPECT_EQ(bta_fts_cb.obx_oper, FTS_OP_NONE);
      EXPECT_STREQ(bta_fts_cb.p_workdir, kRoot);
    }
    // Covers the whole scratch root, so a change in /outside fails it as well.
    EXPECT_EQ(Snapshot(), before);
    // Names with control bytes are refused and logged escaped, never raw.
    EXPECT_TRUE(log.has("refused peer name [dir\\x01,tl]"));
    EXPECT_TRUE(log.has("refused peer name [del\\x7F]"));
    EXPECT_EQ(log.count("\x01"), 0);
    EXPECT_EQ(log.count("\x7f"), 0);
    // The same requests with plain names do reach the application.
    EXPECT_EQ(Get("a.txt"), OBX_RSP_OK);
    EXPECT_EQ(Joined(), "hello");
    // The lists were cleared after each name, so one entry here means that this get alone was
    // asked about.
    EXPECT_EQ(env->access_path, std::vector<std::string>{"/mnt/sdcard/a.txt"});
  });
}

TEST_F(FtsTest, PutsAreWrittenUnderTheirNameOnlyWhenComplete) {
  obxtest::Run([&] {
    Connect();
    // Refused: Unauthorized, nothing written.
    PutFile("new.txt", "data");
    ASSERT_EQ(env->access.size(), 1u);
    EXPECT_EQ(env->access[0].oper, BTA_FT_OPER_PUT);
    EXPECT_EQ(env->access[0].size, 4u);
    EXPECT_STREQ(env->access[0].dev_name, "Peer Phone");
    Answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_FORBID);
    EXPECT_EQ(Last(), OBX_RSP_UNAUTHORIZED);
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/new.txt")));
    // An answer for another operation leaves the put waiting.
    PutFile("new.txt", "data");
    // The waiting put has had no response; clearing makes sure that a code seen after the wrong
    // answer could come from nowhere else.
    env->codes.clear();
    Answer(BTA_FT_OPER_GET, BTA_FT_ACCESS_ALLOW);
    EXPECT_TRUE(env->codes.empty());
    Answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW);
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_EQ(root.read("/mnt/sdcard/new.txt"), "data");
    // Data is collected under the name with .part added, and that file must be gone once the put
    // is complete.
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/new.txt.part")));
    EXPECT_EQ(env->app.back(), "6 /mnt/sdcard/new.txt 0");
    // Two packets: Continue, then OK with both bodies.
    BT_HDR* p = Pkt("two.txt");
    OBX_AddBodyHdr(p, (const UINT8*)"one,", 4, FALSE);
    // Not final, so the file stays open after approval. The client sends its second packet once
    // Continue has come.
    Send([&] { return OBX_PutReq(env->ch, FALSE, p); });
    Answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW);
    EXPECT_EQ(Last(), OBX_RSP_CONTINUE);
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/two.txt")));  // not before the end
    // The later packet needs no name, as it continues the put in progress.
    p = Pkt(nullptr);
    OBX_AddBodyHdr(p, (const UINT8*)"two", 3, TRUE);
    EXPECT_EQ(Send([&] { return OBX_PutReq(env->ch, TRUE, p); }), OBX_RSP_OK);
    EXPECT_EQ(root.read("/mnt/sdcard/two.txt"), "one,two");
    // A redirect longer than the path buffer is refused, not cut.
    const std::string dir = "/mnt/sdcard/" + std::string(150, 'x');
    fs::create_directories(root.path(dir));
    // The total is 300 characters: 162 for the folder, 1 separator, 133 of y and 4 for the ending.
    // Both long components stay under 255, so the length of the whole path is what gets it
    // refused, not a single name.
    const std::string redirect = dir + "/" + std::string(300 - dir.size() - 5, 'y') + ".txt";
    // Taken after the long folder is made, so the comparison sees nothing but the effect of the
    // put.
    auto before = Snapshot();
    PutFile("three.txt", "data");
    Answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW, redirect.c_str());
    EXPECT_EQ(Last(), OBX_RSP_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(Snapshot(), before);
  });
}

// A disk that fills up fails the put with Database Full; the file that was
// there keeps its bytes and no partial file remains.
TEST_F(FtsTest, DiskFullFailsThePutAndKeepsTheOldFile) {
  obxtest::Run([&] {
    root.write("/mnt/sdcard/full.bin", "old");
    // On Linux a write to /dev/full fails with no space left. The server writes to the .part name
    // first, so this link gives a full disk without filling one.
    fs::create_symlink("/dev/full", root.path("/mnt/sdcard/full.bin.part"));
    Connect();
    PutFile("full.bin", "new bytes");
    Answer(BTA_FT_OPER_PUT, BTA_FT_ACCESS_ALLOW);
    EXPECT_EQ(Last(), OBX_RSP_DATABASE_FULL);
    EXPECT_EQ(root.read("/mnt/sdcard/full.bin"), "old");
    // symlink_status looks at the link itself and not at /dev/full, so the check shows that the
    // link was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.path("/mnt/sdcard/full.bin.part"))));
    // The application is told too: the last number is the status, 1 here against 0 for the put
    // that worked.
    EXPECT_EQ(env->app.back(), "6 /mnt/sdcard/full.bin 1");
    EXPECT_EQ(bta_fts_cb.obx_oper, FTS_OP_NONE);
  });
}

TEST_F(FtsTest, GetsOfFilesAndOfAnEmptyFile) {
  obxtest::Run([&] {
    std::string big(5000, 'x');
    // A last byte unlike the rest shows whether the end of the file arrived in its place.
    big[4999] = 'y';
    root.write("/mnt/sdcard/big.bin", big);
    root.write("/mnt/sdcard/empty", "");
    // With packets of 512 bytes, 5000 bytes take at least ten responses, well over the five that
    // the check below asks to exceed.
    Connect(512);
    env->auto_answer = BTA_FT_ACCESS_ALLOW;
    EXPECT_EQ(Get("big.bin"), OBX_RSP_OK);
    EXPECT_EQ(Joined(), big);
    EXPECT_GT(env->bodies.size(), 5u);
    EXPECT_EQ(env->app.back(), "7 /mnt/sdcard/big.bin 0");
    EXPECT_EQ(Get("empty"), OBX_RSP_OK);
    ASSERT_EQ(env->bodies.size(), 1u);  // one response, an empty end of body
    EXPECT_TRUE(env->body_end[0]);
    EXPECT_TRUE(env->bodies[0].empty());
    EXPECT_EQ(Get("missing"), OBX_RSP_NOT_FOUND);
    env->auto_answer = BTA_FT_ACCESS_FORBID;
    EXPECT_EQ(Get("big.bin"), OBX_RSP_UNAUTHORIZED);
    // With neither a name nor a type there is nothing to get, and the request fails before access
    // matters.
    EXPECT_EQ(Get(nullptr), OBX_RSP_INTERNAL_SERVER_ERROR);
  });
}

TEST_F(FtsTest, FoldersAreChangedMadeAndDeleted) {
  obxtest::Run([&] {
    Connect();
    // Already at the served root, so going up must fail instead of leaving it.
    EXPECT_EQ(SetPath(nullptr, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE), OBX_RSP_NOT_FOUND);
    EXPECT_EQ(SetPath("..", OBX_SPF_NO_CREATE), OBX_RSP_NOT_FOUND);
    EXPECT_TRUE(log.has("FTS: Rejecting invalid chdir request start with / or .."));
    EXPECT_EQ(SetPath("a.txt", OBX_SPF_NO_CREATE), OBX_RSP_NOT_FOUND);  // not a folder
    EXPECT_EQ(SetPath("x", OBX_SPF_BACKUP), OBX_RSP_BAD_REQUEST);
    // Change, refused and allowed.
    SetPath("sub", OBX_SPF_NO_CREATE);
    Answer(BTA_FT_OPER_CHG_DIR, BTA_FT_ACCESS_FORBID);
    EXPECT_EQ(Last(), OBX_RSP_UNAUTHORIZED);
    SetPath("sub", OBX_SPF_NO_CREATE);
    Answer(BTA_FT_OPER_CHG_DIR, BTA_FT_ACCESS_ALLOW);
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_STREQ(bta_fts_cb.p_workdir, "/mnt/sdcard/sub");
    // A new folder is made searchable and entered.
    SetPath("made", 0);
    EXPECT_EQ(env->access.back().oper, BTA_FT_OPER_MK_DIR);
    Answer(BTA_FT_OPER_MK_DIR, BTA_FT_ACCESS_ALLOW);
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_STREQ(bta_fts_cb.p_workdir, "/mnt/sdcard/sub/made");
    struct stat st;
    ASSERT_EQ(stat(root.path("/mnt/sdcard/sub/made").c_str(), &st), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. With 022, for
    // example, the folder should have 0770 without those bits, 0750.
    mode_t um = umask(0);
    umask(um);
    EXPECT_EQ(st.st_mode & 0777, 0770u & ~um);
    // No answer is given here, yet the code is OK: going up within the root does not wait for the
    // application.
    EXPECT_EQ(SetPath(nullptr, OBX_SPF_BACKUP | OBX_SPF_NO_CREATE), OBX_RSP_OK);
    EXPECT_STREQ(bta_fts_cb.p_workdir, "/mnt/sdcard/sub");
    // Back at the root, the folder and a file are deleted with approval.
    EXPECT_EQ(SetPath("", OBX_SPF_NO_CREATE), OBX_RSP_OK);
    EXPECT_STREQ(bta_fts_cb.p_workdir, kRoot);
    Delete("a.txt");
    EXPECT_EQ(env->access.back().oper, BTA_FT_OPER_DEL_FILE);
    Answer(BTA_FT_OPER_DEL_FILE, BTA_FT_ACCESS_FORBID);
    EXPECT_EQ(Last(), OBX_RSP_UNAUTHORIZED);
    EXPECT_TRUE(fs::exists(root.path("/mnt/sdcard/a.txt")));
    Delete("a.txt");
    Answer(BTA_FT_OPER_DEL_FILE, BTA_FT_ACCESS_ALLOW);
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/a.txt")));
    Delete("sub");
    // The server picks the operation from what the name is on disk, a folder here and a file
    // above. The folder still holds made, so its contents go with it.
    EXPECT_EQ(env->access.back().oper, BTA_FT_OPER_DEL_DIR);
    Answer(BTA_FT_OPER_DEL_DIR, BTA_FT_ACCESS_ALLOW);
    EXPECT_EQ(Last(), OBX_RSP_OK);
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/sub")));
    EXPECT_EQ(env->app.back(), "8 /mnt/sdcard/sub 0");
    EXPECT_EQ(Delete("gone"), OBX_RSP_NOT_FOUND);
  });
}

TEST_F(FtsTest, ActionsCopyMoveAndSetPermissions) {
  obxtest::Run([&] {
    Connect();
    env->auto_answer = BTA_FT_ACCESS_ALLOW;
    EXPECT_EQ(Action(OBX_ACT_COPY, "a.txt", "b.txt"), OBX_RSP_OK);
    EXPECT_EQ(root.read("/mnt/sdcard/b.txt"), "hello");
    // A copy does not overwrite: the same request that just worked is refused now that b.txt is
    // there.
    EXPECT_EQ(Action(OBX_ACT_COPY, "a.txt", "b.txt"), OBX_RSP_BAD_REQUEST);  // exists
    EXPECT_EQ(Action(OBX_ACT_MOVE, "b.txt", "/sub/c.txt"), OBX_RSP_FORBIDDEN);  // a path
    // One leading separator is accepted and means the root, so /c.txt becomes /mnt/sdcard/c.txt.
    EXPECT_EQ(Action(OBX_ACT_MOVE, "b.txt", "/c.txt"), OBX_RSP_OK);
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/b.txt")));
    EXPECT_EQ(root.read("/mnt/sdcard/c.txt"), "hello");
    BT_HDR* p = Pkt("c.txt");
    // The three values are for user, group and others: 0x03 gives read and write (6), 0x01 read
    // (4) and 0x00 nothing, hence 0640 below.
    OBX_AddPermissionHdr(p, 0x03, 0x01, 0x00);
    EXPECT_EQ(Send([&] { return OBX_ActionReq(env->ch, OBX_ACT_PERMISSION, p); }), OBX_RSP_OK);
    struct stat st;
    ASSERT_EQ(stat(root.path("/mnt/sdcard/c.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Action adds no permission header, so there are no rights to set.
    EXPECT_EQ(Action(OBX_ACT_PERMISSION, "c.txt", nullptr), OBX_RSP_BAD_REQUEST);
    env->auto_answer = BTA_FT_ACCESS_FORBID;
    EXPECT_EQ(Action(OBX_ACT_COPY, "a.txt", "d.txt"), OBX_RSP_UNAUTHORIZED);
    EXPECT_FALSE(fs::exists(root.path("/mnt/sdcard/d.txt")));
  });
}

namespace {
// xmllint's verdict on a listing, and the count of an element in it.
std::string Xmllint(const std::string& xml, const std::string& args) {
  // An array and not a pointer to a literal, since mkstemp writes the real name over the X
  // characters.
  char tmpl[] = "/tmp/fts-listing.XXXXXX";
  int fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, xml.data(), xml.size()), (ssize_t)xml.size());
  close(fd);
  // The shell adds the exit status as a last line, so "rc=0" alone means well formed with no
  // warnings. The arguments go to the shell as they are, so callers quote them.
  std::string cmd = "xmllint " + args + " " + tmpl + " 2>&1; echo rc=$?";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  unlink(tmpl);
  return out;
}
}  // namespace

TEST_F(FtsTest, ListingsAreWellFormedAcrossPackets) {
  // Each & is written as five characters in XML, so this name alone takes 1000, more than three
  // packets of 255 can hold.
  const std::string amp(200, '&');
  const std::vector<std::string> files = {"a.txt", "x&y<z>.txt", "it's \"q\".txt", amp};
  obxtest::Run([&] {
    std::string list;
    // The server takes file names from the list written below, one per line, and folders from the
    // disk. The new files get five bytes, the same size as a.txt.
    for (const auto& f : files) {
      if (f != "a.txt") root.write(std::string("/mnt/sdcard/") + f, "12345");
      list += f + "\n";
    }
    // Names on disk that cannot stand in XML are left out of the listing.
    for (const char* bad : {"bad\xff.txt", "ctl\x01.txt", "del\x7f.txt"}) {
      root.write(std::string("/mnt/sdcard/") + bad, "x");
      list += std::string(bad) + "\n";
    }
    root.write("/data/misc/bluetoothd/browselist.txt", list);
    fs::create_directories(root.path("/mnt/sdcard/d&d"));
    fs::create_directories(root.path("/mnt/sdcard/dir\x01,tl"));
    Connect(255);
    EXPECT_EQ(Get(nullptr, "x-obex/folder-listing"), OBX_RSP_OK);
    ASSERT_GT(env->bodies.size(), 4u);  // the long entry alone spans four packets
    std::string xml = Joined();
    EXPECT_EQ(Xmllint(xml, "--noout"), "rc=0\n") << xml;
    // Seven names are in the list, but the three with bytes that XML cannot carry must be missing,
    // which leaves 4.
    EXPECT_EQ(Xmllint(xml, "--xpath 'count(/folder-listing/file)'"), "4\nrc=0\n");
    // string() takes the first match in document order, so this expects d&d ahead of sub, with its
    // & decoded again.
    EXPECT_EQ(Xmllint(xml, "--xpath 'string(//folder/@name)'"), "d&d\nrc=0\n");
    EXPECT_NE(Xmllint(xml, "--xpath '//file[@name=\"" + amp + "\"]'").find("size=\"5\""),
              std::string::npos);
    EXPECT_EQ(xml.find("parent-folder"), std::string::npos);  // the root has none
    // Every response but the last must be without the closing tag and the end-of-body mark.
    // Writing i + 1 < size() avoids the wrap that size() - 1 would give for an empty list.
    for (size_t i = 0; i + 1 < env->bodies.size(); i++) {
      std::string b(env->bodies[i].begin(), env->bodies[i].end());
      EXPECT_EQ(b.find("</folder-listing>"), std::string::npos) << i;
      EXPECT_FALSE(env->body_end[i]);
    }
    EXPECT_TRUE(env->body_end.back());
    EXPECT_NE(xml.find("created=\""), std::string::npos);
    EXPECT_NE(xml.find("Z\"/>"), std::string::npos);  // times in UTC

    // A subfolder has its parent right after the header; a denied listing
    // ends at once, still well formed.
    EXPECT_EQ(Get("sub", "x-obex/folder-listing"), OBX_RSP_OK);
    EXPECT_NE(Joined().find("<folder-listing version=\"1.0\">\n <parent-folder/>\n</folder-listing>"),
              std::string::npos);
    // From here AppCback reports the end of the directory at once, so the listing has no files but
    // still gets its closing tag.
    env->allow_listing = false;
    EXPECT_EQ(Get(nullptr, "x-obex/folder-listing"), OBX_RSP_OK);
    EXPECT_EQ(Xmllint(Joined(), "--xpath 'count(//file)'"), "0\nrc=0\n");
    EXPECT_EQ(Get("nothere", "x-obex/folder-listing"), OBX_RSP_NOT_FOUND);
  });
}
