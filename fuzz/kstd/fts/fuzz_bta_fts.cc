// Fuzz target of the file transfer server: a connected client sends the
// input's requests (Put, Get, SetPath, Action, Abort with the input's raw
// headers) over the loopback transport; every access is allowed, on a
// scratch root with a folder, a file and a link leading out. Nothing may
// be touched outside the served root.
//   record: op (low 3 bits), flags or action id, header length, headers
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bta_fts_fakes.h"
#include "bta_fts_int.h"
#include "obx_test_env.h"

namespace {

namespace fs = std::filesystem;

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
const UINT8 kFtpTarget[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                              0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
tOBX_HANDLE ch;

void AppCback(tBTA_FTS_EVT evt, tBTA_FTS* p) {
  if (evt != BTA_FTS_ACCESS_EVT) return;
  if (p->access.oper == BTA_FT_OPER_GET_LIST)
    bta_fs_ci_direntry(BTA_FS_CO_OK, BTA_FS_CI_DIRENTRY_FTS);
  else
    BTA_FtsAccessRsp(p->access.oper, BTA_FT_ACCESS_ALLOW, nullptr);
}

void ClientCback(tOBX_HANDLE, tOBX_API_EVENT, UINT8, tOBX_EVENT_PARAMS, BT_HDR* p) {
  if (p) GKI_freebuf(p);
}

void Pump() {
  for (int guard = 0; guard < 2000; guard++) {
    obxtest::Pump();
    BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_1);
    if (!p) return;
    bta_fts_hdl_event(p);
    GKI_freebuf(p);
  }
}

// A request packet with the input's bytes as its headers.
BT_HDR* Raw(const UINT8* d, size_t n) {
  BT_HDR* p = OBX_HdrInit(ch, 1024);
  if (!p) return nullptr;
  if (n > p->layer_specific) n = p->layer_specific;
  memcpy((UINT8*)(p + 1) + p->offset + p->len, d, n);
  p->len = (UINT16)(p->len + n);
  p->layer_specific = (UINT16)(p->layer_specific - n);
  return p;
}

void Send(UINT8 op, UINT8 arg, BT_HDR* p) {
  tOBX_STATUS st = OBX_BAD_PARAMS;
  switch (op) {
    case 0: st = OBX_PutReq(ch, TRUE, p); break;
    case 1: st = OBX_PutReq(ch, FALSE, p); break;
    case 2: st = OBX_GetReq(ch, TRUE, p); break;
    case 3: st = OBX_SetPathReq(ch, arg & 0x03, p); break;
    case 4: st = OBX_ActionReq(ch, arg % 4, p); break;
    case 5:
      GKI_freebuf(p);
      p = nullptr;
      st = OBX_AbortReq(ch, nullptr);
      break;
    default: st = OBX_GetReq(ch, FALSE, p); break;
  }
  if (st != OBX_SUCCESS && p) GKI_freebuf(p);
}

std::string Root() {
  static std::string dir = [] {
    char t[] = "/tmp/fuzz-fts.XXXXXX";
    std::string d = mkdtemp(t);
    setenv("KSTD_ROOT", d.c_str(), 1);
    atexit([] {
      std::error_code ec;
      fs::remove_all(getenv("KSTD_ROOT"), ec);
    });
    return d;
  }();
  return dir;
}

void Fresh(const std::string& r) {
  std::error_code ec;
  fs::remove_all(r + "/mnt", ec);
  fs::remove_all(r + "/outside", ec);
  fs::create_directories(r + "/mnt/sdcard/sub");
  fs::create_directories(r + "/outside");
  std::ofstream(r + "/mnt/sdcard/a.txt") << "hello";
  std::ofstream(r + "/outside/keep.txt") << "keep";
  fs::create_directory_symlink(r + "/outside", r + "/mnt/sdcard/out", ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string r = Root();
  Fresh(r);
  obxtest::Run([&] {
    BTA_FtsEnable(0x37, "OBEX File Transfer", "/mnt/sdcard", FALSE, 0, nullptr, AppCback, 4);
    Pump();
    BT_HDR* c = OBX_HdrInit(0, 255);
    OBX_AddTargetHdr(c, kFtpTarget, sizeof kFtpTarget);
    if (OBX_ConnectReq(kPeer, BTA_FTS_FAKE_SCN, 1024, ClientCback, &ch, c) != OBX_SUCCESS) return;
    Pump();
    size_t i = 0;
    for (int k = 0; k < 32 && i + 3 <= size; k++) {
      UINT8 op = data[i] & 0x07, arg = data[i + 1];
      size_t n = data[i + 2];
      i += 3;
      if (n > size - i) n = size - i;
      BT_HDR* p = Raw(data + i, n);
      i += n;
      if (p) Send(op, arg, p);
      Pump();
    }
    OBX_DisconnectReq(ch, nullptr);
    Pump();
    BTA_FtsDisable();
    Pump();
  });
  std::ifstream keep(r + "/outside/keep.txt");
  std::string k;
  keep >> k;
  if (k != "keep" || fs::exists(r + "/outside/a.txt")) abort();  // left the root
  return 0;
}
