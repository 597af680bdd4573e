// Fuzz target of the sender's referenced-objects server: after a document
// that refers to objects has gone to the printer (both ends on the loopback
// transport), the printer connects to the objects service and sends the
// input's requests (Get, Abort, Put with the input's raw headers). Every
// name the application is asked for must stay inside its shared folder,
// and every file it opens must be closed in the end.
//   record: op (low 2 bits), header length, headers
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "bpp_fakes.h"
#include "bpp_int.h"
#include "goep_api.h"
#include "obx_test_env.h"

namespace {

const BD_ADDR kLoop = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};  // the loopback's peer
constexpr UINT8 kJobScn = 11;
constexpr UINT8 kRefScn = 20;
const std::string kObj(3000, 'o');
tOBX_HANDLE ch;
std::map<int, size_t> open_files;  // fd: read position
int next_fd = 10;

void fs_open(const char* p, UINT16 flags, UINT32, UINT16 evt, UINT8) {
  std::string path = p;
  if (flags != BPP_OPEN_READ || (path != "/share/doc.xhtml" && path != "/share/a.png")) {
    GOEP_OpenRsp(0xFFFFFFFF, BPP_FS_FAIL, 0, evt);
    return;
  }
  open_files[next_fd] = 0;
  GOEP_OpenRsp(next_fd++, BPP_FS_OK, kObj.size(), evt);
}
void fs_close(int fd, UINT8) {
  open_files.erase(fd);
}
void fs_read(int fd, UINT8* p, UINT16 len, UINT16 evt, UINT8) {
  size_t& pos = open_files[fd];
  size_t n = pos >= kObj.size() ? 0 : std::min<size_t>(len, kObj.size() - pos);
  memcpy(p, kObj.data() + pos, n);
  pos += n;
  GOEP_ReadRsp(fd, pos >= kObj.size() ? BPP_FS_EOF : BPP_FS_OK, static_cast<UINT16>(n), evt);
}
void fs_seek(int fd, INT32 off, INT32, UINT8) {
  open_files[fd] = static_cast<size_t>(off);
}

void Sender(UINT8, tBPP_CHNL, tBPP_EVT evt, void* p) {
  if (evt != BPP_SND_GET_REF_OBJ_EVT) return;
  std::string name = static_cast<const char*>(p);
  if (name.empty() || name[0] == '/' || name == ".." || name.find("../") == 0 ||
      name.find("/../") != std::string::npos ||
      (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0) ||
      name.find('\\') != std::string::npos)
    abort();  // a name that leaves the shared folder
  BPP_GetRefObjRsp(("/share/" + name).c_str());
}

void Printer(UINT8 h, tBPP_CHNL, tBPP_EVT evt, void*) {
  if (evt == BPP_PR_DOC_EVT || evt == BPP_PR_DOC_JOB_EVT) BPP_NameRsp(h, "", OBX_RSP_OK);
}

void ClientCback(tOBX_HANDLE, tOBX_API_EVENT, UINT8, tOBX_EVENT_PARAMS, BT_HDR* p) {
  if (p) GKI_freebuf(p);
}

// A request packet with the input's bytes as its headers.
BT_HDR* Raw(const UINT8* d, size_t n) {
  BT_HDR* p = OBX_HdrInit(ch, 1024);
  if (!p) return nullptr;
  if (n > p->layer_specific) n = p->layer_specific;
  memcpy(reinterpret_cast<UINT8*>(p + 1) + p->offset + p->len, d, n);
  p->len = static_cast<UINT16>(p->len + n);
  p->layer_specific = static_cast<UINT16>(p->layer_specific - n);
  return p;
}

void Send(UINT8 op, BT_HDR* p) {
  tOBX_STATUS st;
  switch (op) {
    case 0:
      st = OBX_GetReq(ch, TRUE, p);
      break;
    case 1:
      st = OBX_GetReq(ch, FALSE, p);
      break;
    case 2:
      st = OBX_PutReq(ch, TRUE, p);
      break;
    default:
      GKI_freebuf(p);
      p = nullptr;
      st = OBX_AbortReq(ch, nullptr);
      break;
  }
  if (st != OBX_SUCCESS && p) GKI_freebuf(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bppfake::Reset();
  bppfake::next_scn = kRefScn;
  open_files.clear();
  obxtest::Run([&] {
    BPP_Init();
    obxtest::fake.other = [](BT_HDR* p) {
      if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BPP_PR_CMDS) bpp_pr_proc_event(p);
      if ((p->event & BT_EVT_MASK) == BT_EVT_TO_BPP_SND_CMDS) bpp_snd_proc_event(p);
    };
    tBPP_PR_START pr = {};
    pr.p_cback = Printer;
    pr.job_scn = kJobScn;
    pr.status_scn = kJobScn + 1;
    pr.n_inst = 1;
    BPP_StartPrinter(&pr);
    tBPP_SND_START s = {};
    s.fs = {fs_open, fs_close, nullptr, fs_read, fs_seek};
    s.p_cback = Sender;
    memcpy(s.bd_addr, kLoop, BD_ADDR_LEN);
    s.scn = kJobScn;
    BPP_StartSender(&s);
    obxtest::Pump();
    BPP_SendDoc(0, "/share/doc.xhtml", "application/vnd.pwg-xhtml-print+xml", TRUE);
    obxtest::Pump();
    BT_HDR* c = OBX_HdrInit(0, 255);
    OBX_AddTargetHdr(c, bpp_chnl_target(BPP_CHNL_REF_OBJ)->target, 16);
    if (OBX_ConnectReq(kLoop, kRefScn, 1024, ClientCback, &ch, c) != OBX_SUCCESS) return;
    obxtest::Pump();
    size_t i = 0;
    for (int k = 0; k < 32 && i + 2 <= size; k++) {
      UINT8 op = data[i] & 0x03;
      size_t n = data[i + 1];
      i += 2;
      if (n > size - i) n = size - i;
      BT_HDR* p = Raw(data + i, n);
      i += n;
      if (p) Send(op, p);
      obxtest::Pump();
    }
    OBX_DisconnectReq(ch, nullptr);
    obxtest::Pump();
    BPP_StopSender();
    BPP_StopPrinter();
    obxtest::Pump();
  });
  if (!open_files.empty()) abort();  // a file left open
  return 0;
}
