// Basic imaging between two phones, each this program's stack on its own
// bridge to one btvirt (see two_phones_bip_e2e.sh). Phone B is the imaging
// responder (push and pull); phone A finds it by service discovery, pushes
// the JPEG named by TWO_PHONES_BIP_IMAGE, then connects to the pull service,
// lists B's images and gets the pushed one back into its root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bip_int.h"
#include "btm_int.h"
#include "goep_api.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};
// Phone B listens here. Phone A never uses the constant; it learns the channel from service
// discovery.
constexpr UINT8 kScn = 5;
// The handle phone B gives the pushed image. Phone A expects it back from the push and asks for
// the image by it.
const char kHandle[] = "1000001";

std::string Root() {
  const char* r = getenv("TWO_PHONES_ROOT");
  return r ? r : ".";
}

// File callbacks on the phone's own files, answered at once.
void fs_open(const char* p_path, UINT16 flags, UINT32, UINT16 evt, UINT8) {
  // Bit 0x1 asks for writing and creates the file; 0x1000 also empties it. Without bit 0x1 the
  // file is opened for reading and must exist.
  int o = (flags & 0x1) ? O_WRONLY | O_CREAT | ((flags & 0x1000) ? O_TRUNC : 0) : O_RDONLY;
  int fd = open(p_path, o, 0644);
  // Seeking to the end gives the size but also moves the position. Files to be read are rewound;
  // one opened for writing stays at its end, so without truncation new data is appended.
  off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : 0;
  if (fd >= 0 && !(flags & 0x1)) lseek(fd, 0, SEEK_SET);
  // A failed open reports status 1 and size 0. evt is handed back as it came so that the answer
  // can be matched to its request.
  GOEP_OpenRsp(static_cast<UINT32>(fd), fd >= 0 ? 0 : 1, static_cast<UINT32>(size), evt);
}
void fs_close(int fd, UINT8) {
  close(fd);
}
// A read shorter than asked marks the end of the file. With len 100, a 250-byte file ends on its
// third read with 50 bytes, and a 200-byte file on its third with none.
void fs_read(int fd, UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  ssize_t n = read(fd, p, len);
  GOEP_ReadRsp(static_cast<UINT32>(fd),
               n < 0     ? 1
               : n < len ? BIP_FS_EOF
                         : 0,
               static_cast<UINT16>(n < 0 ? 0 : n), evt);
}
// A short write counts as a failure, the same as an error.
void fs_write(int fd, const UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  GOEP_WriteRsp(static_cast<UINT32>(fd), write(fd, p, len) == len ? 0 : 1, evt);
}
// Offsets are taken from the start of the file, whatever the third argument says.
void fs_seek(int fd, INT32 off, INT16, UINT8) {
  lseek(fd, off, SEEK_SET);
}
// Positional: reading comes before writing here.
const tBIP_FS_CBACKS kFs = {fs_open, fs_close, fs_read, fs_write, fs_seek};

// Brings the layers up from the bottom, RFCOMM and OBEX before the imaging profile that runs over
// them. Both phones pass it to Phone().
void Layers() {
  amp_init();
  RFCOMM_Init();
  OBX_Init();
  sdp_init();
  BIP_Init();
  BIP_SetFsCbacks(&kFs);
}

struct Seen {
  std::vector<std::string> evts;
  // Counts repeats, because the responder must see the same event twice: once for the listing and
  // once for the image.
  bool has(const std::string& s, size_t times = 1) const {
    size_t n = 0;
    for (auto& e : evts) n += e == s;
    return n >= times;
  }
};
Seen seen;

// Events are kept as "event/status" in plain numbers, so "6/1" in the waits below is event 6 with
// status 1.
std::string ev(UINT8 e, UINT8 s) {
  return std::to_string(e) + "/" + std::to_string(s);
}

// Plays the whole responder from its callback. A push takes two answers: first the path to store
// the image under, then, once it is stored, the handle. The same path later serves the get, so
// phone A receives the bytes it pushed.
void Responder(UINT8 e, void* p, UINT8 s) {
  seen.evts.push_back(ev(e, s));
  printf("B: event %d status %d\n", e, s);
  std::string stored = Root() + "/received.jpg";
  switch (e) {
    case BIP_SR_PUT_IMAGE_EVT: {
      auto* r = static_cast<tBIP_PUT_IMG_IND*>(p);
      printf("B: put image \"%s\" %s %u*%u\n", r->img_name, r->desc.encoding, r->desc.w, r->desc.h);
      BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_NAME, stored.c_str());
      break;
    }
    case BIP_SR_PUT_STORED_EVT: {
      tBIP_HDL_RSP r{};
      strcpy(r.handle, kHandle);
      r.rsp_code = OBX_RSP_OK;
      BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_IMAGE, &r);
      break;
    }
    case BIP_SR_LIST_EVT: {
      // The response holds a pointer to the entry, and static storage keeps that valid after this
      // callback returns.
      static tBIP_LIST_ENTRY entry{};
      strcpy(entry.handle, kHandle);
      strcpy(entry.created, "20261228T101010Z");
      tBIP_LIST_RSP l{};
      // The listing has this one entry whatever the request asks for.
      l.num_hdl = 1;
      l.p_entries = &entry;
      BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_LIST, &l);
      break;
    }
    case BIP_SR_IMAGE_EVT: {
      auto* r = static_cast<tBIP_IMG_IND*>(p);
      tBIP_FILE_RSP f{};
      // Any handle but kHandle is answered as not found.
      f.rsp_code = strcmp(r->handle, kHandle) == 0 ? OBX_RSP_OK : OBX_RSP_NOT_FOUND;
      snprintf(f.file, sizeof f.file, "%s", stored.c_str());
      BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_IMAGE, &f);
      break;
    }
    default:
      break;
  }
}

// What the initiator's callback has seen. Its events are cleared for each connection attempt and
// before the image is fetched, so that old ones cannot satisfy a new wait.
struct Client {
  std::vector<std::string> evts;
  // -1 means no listing has come, which differs from an empty one.
  int listed = -1;
  UINT32 length = 0;
  std::string put_handle;
  bool has(const std::string& s) const {
    for (auto& e : evts)
      if (e == s) return true;
    return false;
  }
};
Client cl;

// p points to a different type for each event, so it is cast only after the event number has been
// checked.
void Initiator(UINT8 e, void* p, UINT8 s) {
  cl.evts.push_back(ev(e, s));
  printf("A: event %d status %d\n", e, s);
  if (e == BIP_CL_PUT_EVT && p && static_cast<tBIP_PUT_EVT*>(p)->p_handle)
    cl.put_handle = *static_cast<tBIP_PUT_EVT*>(p)->p_handle;
  if (e == BIP_CL_LIST_EVT && p) cl.listed = static_cast<tBIP_LIST_EVT*>(p)->list.num_entries;
  if (e == BIP_CL_IMAGE_EVT && p) cl.length = static_cast<tBIP_IMAGE_EVT*>(p)->length;
  if (e == BIP_CL_SDP_EVT && s == 0)
    printf("A: found channel %d, functions 0x%x, features 0x%x\n",
           static_cast<tBIP_SDP_RESULT*>(p)->scn, static_cast<tBIP_SDP_RESULT*>(p)->funcs,
           static_cast<tBIP_SDP_RESULT*>(p)->features);
}

bool Until(const std::function<bool()>& cond, int seconds) {
  return twophones::RunUntil(cond, seconds);
}

// Starts the initiator for a service of phone B found by discovery, and waits for the connection.
// Phone B may still be coming up: a discovery that finds no phone is tried again.
void Connect(UINT8 service) {
  for (int attempt = 0; attempt < 10; attempt++) {
    // The pull connection would otherwise be taken as made at once, from the "1/0" of the push
    // connection.
    cl.evts.clear();
    tBIP_IP_START s{};
    s.service = service;
    s.p_cback = Initiator;
    memcpy(s.bd_addr, kPhoneB, BD_ADDR_LEN);
    ASSERT_EQ(BIP_SUCCESS, BIP_StartInitiator(&s));
    // Ends on a connection (1/0), a refusal (1/5) or a failed discovery (6/1), so that a failure
    // does not use up the 30 seconds.
    ASSERT_TRUE(Until([] { return cl.has("1/0") || cl.has("1/5") || cl.has("6/1"); }, 30))
        << "no connection";
    // A failed discovery is the one result worth another try; a refusal leaves the loop and fails
    // the checks below.
    if (!cl.has("6/1")) break;
    // The condition is never true, so this is a one-second pause before the next attempt.
    Until([] { return false; }, 1);
  }
  ASSERT_TRUE(cl.has("6/0")) << "service not found";
  ASSERT_TRUE(cl.has("1/0")) << "connect refused";
}

// Waits for the close event, since the initiator is started again for the pull service.
void Disconnect() {
  ASSERT_EQ(BIP_SUCCESS, BIP_StopInitiator());
  ASSERT_TRUE(Until([] { return cl.has("4/0"); }, 20)) << "no close";
}

TEST(TwoPhonesBipTest, PhoneBResponds) {
  twophones::Phone(
      "b", "\x00\xAA\x01\x00\x00\x42",
      [] {
        ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(BTM_CONNECTABLE, 0, 0));
        tBIP_RP_START rp{};
        rp.p_cback = Responder;
        rp.features = {0x1E3, kScn, BIP_CAP_GENERIC, BIP_FT_PUSH | BIP_FT_PULL};
        strcpy(rp.name, "Imaging");
        ASSERT_EQ(BIP_SUCCESS, BIP_StartResponder(&rp));
        ASSERT_TRUE(Until([] { return seen.has("0/0"); }, 5)) << "responder did not start";
        printf("B: imaging responder on channel %d\n", kScn);
        // Two gets finish: the listing, then the image (unless phone A gave up).
        const char* done = getenv("TWO_PHONES_DONE");
        auto a_done = [done] { return done && access(done, F_OK) == 0; };
        // Phone A's done file also ends the wait, so B need not sit out 90 seconds when A gave up.
        // The next check tells the two cases apart.
        EXPECT_TRUE(Until([&] { return seen.has("7/0", 2) || a_done(); }, 90));
        EXPECT_TRUE(seen.has("7/0", 2)) << "no image got";
        // Lets phone A finish its disconnect before the responder is stopped.
        Until(a_done, 30);
        BIP_StopResponder();
        // Stopping takes time: the responder's state is watched until it is idle, so that the
        // stack is not left while the stop is under way.
        Until([] { return bip_cb.rp.state == BIP_SS_NULL; }, 5);
      },
      Layers);
}

TEST(TwoPhonesBipTest, PhoneAPushesAndGets) {
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\x41",
      [] {
        const char* image = getenv("TWO_PHONES_BIP_IMAGE");
        ASSERT_TRUE(image) << "TWO_PHONES_BIP_IMAGE names the JPEG to push";
        Connect(BIP_SVC_PUSH);
        tBIP_PUT_IMG_REQ r{};
        strcpy(r.desc.encoding, "JPEG");
        // The size is stated, not read from the JPEG; another image needs its own values here.
        r.desc.w = 640;
        r.desc.h = 480;
        // The name phone B is shown; the local path to read from goes in r.file.
        strcpy(r.img_name, "photo.jpg");
        snprintf(r.file, sizeof r.file, "%s", image);
        ASSERT_EQ(BIP_SUCCESS, BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_IMAGE, &r));
        // Statuses 5 and 3 end the wait early, and the check after it accepts nothing but 0.
        ASSERT_TRUE(Until([] { return cl.has("8/0") || cl.has("8/5") || cl.has("8/3"); }, 60));
        ASSERT_TRUE(cl.has("8/0"));
        EXPECT_EQ(cl.put_handle, kHandle);
        printf("A: pushed, handle %s\n", cl.put_handle.c_str());
        Disconnect();

        Connect(BIP_SVC_PULL);
        tBIP_GET_LIST_REQ l{};
        // An upper limit: phone B answers with a single entry, so listed must be 1.
        l.num_hdl = 10;
        l.latest = 1;
        ASSERT_EQ(BIP_SUCCESS, BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_LIST, &l));
        ASSERT_TRUE(Until([] { return cl.has("9/0"); }, 30)) << "no listing";
        EXPECT_EQ(cl.listed, 1);
        tBIP_GET_IMG_REQ g{};
        strcpy(g.handle, kHandle);
        snprintf(g.file, sizeof g.file, "%s/got.jpg", Root().c_str());
        // The listing finished with "9/0" as well. Left in place, it would end the wait for the
        // image before any data had come.
        cl.evts.clear();
        ASSERT_EQ(BIP_SUCCESS, BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_IMAGE, &g));
        ASSERT_TRUE(Until([] { return cl.has("9/0") || cl.has("13/5"); }, 60)) << "no image";
        ASSERT_TRUE(cl.has("9/0"));
        printf("A: got the image, %u bytes announced\n", cl.length);
        Disconnect();
      },
      Layers);
}

}  // namespace
