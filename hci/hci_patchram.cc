// Patch download: the profile module that reads the patch file record by
// record on the stack task, and the loader that sends each piece to the
// controller as a vendor command and launches the patch.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "bta_fs_co_api.h"
#include "bta_sys_api.h"
#include "btm_api.h"
#include "hci_bringup.h"
#include "hci_int.h"
#include "plat_log.h"
#include "plat_root.h"

tBTA_PRM_CB bta_prm_cb;
tHXR7745_PRM_CB hxr7745_prm_cb;

namespace {

// Messages of module 35: one layout for the start request, the file
// answers and the loader's events.
typedef struct {
  BT_HDR hdr;
  tBTA_PRM_CBACK* p_cback;
  char* p_name;
  UINT32 address;
  UINT32 file_size;
  int fd;
  UINT16 nbytes;
  UINT8 status;
  UINT8 app_id;
} tBTA_PRM_MSG;

UINT32 minidrv_delay_ms = 50;
UINT32 launch_delay_ms = 250;

// ---- File access; each answer comes back as an event to module 35 ----

// Why a download stops, at error priority whatever the trace levels.
void prm_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void prm_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_ERROR, "KST-SERVER", fmt, ap);
  va_end(ap);
}

// A patch path names a file of the phone's tree: absolute, and no ".."
// component that would climb out of the root prefix.
bool inside_root(const char* path) {
  if (path[0] != '/') return false;
  for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2)
    if (p[-1] == '/' && (p[2] == '/' || p[2] == '\0')) return false;
  return true;
}

// The file itself is read through the file-system call-outs, whose call-ins
// come back as events of module 35.
bool fs_open(const char* path, UINT16 evt) {
  if (!inside_root(path)) {
    prm_log("Patch file %s refused: not an absolute path inside the root", path);
    return false;
  }
  bta_fs_co_open(path, BTA_FS_O_RDONLY, 0, evt, bta_prm_cb.app_id);
  return true;
}

void fs_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt) {
  bta_fs_co_read(fd, p_buf, nbytes, evt, 0, bta_prm_cb.app_id);
}

void close_file(void) {
  if (bta_prm_cb.fd >= 0) bta_fs_co_close(bta_prm_cb.fd, bta_prm_cb.app_id);
  bta_prm_cb.fd = -1;
}

void free_read_buf(void) {
  if (bta_prm_cb.p_buf) GKI_freebuf(bta_prm_cb.p_buf);
  bta_prm_cb.p_buf = nullptr;
}

void clear_block(void) {
  memset(&bta_prm_cb, 0, sizeof bta_prm_cb);
  bta_prm_cb.fd = -1;
}

void prm_fail(const char* why) {
  if (why)
    prm_log("Patch download stopped: %s (at byte %u of %u)", why, bta_prm_cb.bytes_read,
            bta_prm_cb.file_size);
  tBTA_PRM_CBACK* cb = bta_prm_cb.p_cback;
  close_file();
  free_read_buf();
  clear_block();
  if (cb) cb(1);
}

bool ends_with_hcd(const char* p) {
  size_t n = strlen(p);
  return n >= 4 && strcmp(p + n - 4, ".hcd") == 0;
}

const tBTA_SYS_REG bta_prm_reg = {bta_prm_hdl_event, nullptr};

// ---- Loader ----

void loader_send(UINT16 opcode, UINT8 len, const UINT8* p) {
  BTM_VendorSpecificCommand(opcode, len, p, hxr7745_prm_command_complete_cback);
}

void loader_abort(void) {
  tBTA_PRM_CBACK* cb = hxr7745_prm_cb.p_cback;
  if (cb) cb(HXR7745_PRM_STS_ABORT);
}

// Sends the HCD record at the sent count; false when none fits.
bool send_hcd_record(void) {
  tHXR7745_PRM_CB& c = hxr7745_prm_cb;
  if (c.sent + 3 > c.data_len) return false;
  const UINT8* r = c.p_data + c.sent;
  UINT16 op = (UINT16)(r[0] | r[1] << 8);
  UINT8 plen = r[2];
  if (c.sent + 3 + plen > c.data_len) return false;  // record runs past the data
  c.sent = (UINT16)(c.sent + 3 + plen);
  if (op == HCI_VSC_LAUNCH_RAM) c.state = HXR7745_PRM_ST_LAUNCHING_RAM;
  loader_send(op, plen, r + 3);
  return true;
}

void send_raw_piece(void) {
  tHXR7745_PRM_CB& c = hxr7745_prm_cb;
  UINT16 n = (UINT16)(c.data_len - c.sent);
  if (n > HXR7745_PRM_MAX_PIECE) n = HXR7745_PRM_MAX_PIECE;
  UINT8 prm[4 + HXR7745_PRM_MAX_PIECE];
  UINT32 a = c.address + c.sent;
  prm[0] = (UINT8)a;
  prm[1] = (UINT8)(a >> 8);
  prm[2] = (UINT8)(a >> 16);
  prm[3] = (UINT8)(a >> 24);
  memcpy(prm + 4, c.p_data + c.sent, n);
  c.sent = (UINT16)(c.sent + n);
  loader_send(HCI_VSC_WRITE_RAM, (UINT8)(4 + n), prm);
}

void send_launch(void) {
  hxr7745_prm_cb.state = HXR7745_PRM_ST_LAUNCHING_RAM;
  const UINT8 prm[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  loader_send(HCI_VSC_LAUNCH_RAM, sizeof prm, prm);
}

}  // namespace

// ---- Download module ----

UINT8 BTA_PatchRam(tBTA_PRM_CBACK* p_cback, const char* p_name, UINT8 fs_app_id, UINT32 address) {
  bta_sys_register(BTA_ID_PATCHRAM, &bta_prm_reg);
  char* copy = nullptr;
  if (p_name) {
    size_t n = strlen(p_name) + 1;
    copy = (char*)GKI_getbuf((UINT16)n);
    if (!copy) return 0;
    memcpy(copy, p_name, n);
  }
  auto* m = (tBTA_PRM_MSG*)GKI_getbuf(sizeof(tBTA_PRM_MSG));
  if (!m) {
    if (copy) GKI_freebuf(copy);
    return 0;
  }
  memset(m, 0, sizeof *m);
  m->hdr.event = BTA_PRM_API_START_EVT;
  m->p_cback = p_cback;
  m->p_name = copy;
  m->app_id = fs_app_id;
  m->address = address;
  bta_sys_sendmsg(m);
  return 1;
}

void bta_lower_level_prm_cback(UINT8 status) {
  APPL_TRACE_EVENT("bta_lower_level_prm_cback status 0x%x", status);
  static const UINT16 evts[] = {BTA_PRM_NEXT_EVT, BTA_PRM_LAUNCHED_EVT, BTA_PRM_FAIL_EVT};
  if (status > HXR7745_PRM_STS_ABORT) return;
  auto* p = (BT_HDR*)GKI_getbuf(8);
  if (!p) return;
  memset(p, 0, 8);
  p->event = evts[status];
  bta_sys_sendmsg(p);
}

BOOLEAN bta_prm_hdl_event(BT_HDR* p_msg) {
  auto* m = (tBTA_PRM_MSG*)p_msg;
  tBTA_PRM_CB& cb = bta_prm_cb;
  APPL_TRACE_EVENT("PRM state  0x%x, event 0x%x", cb.state, p_msg->event);
  switch (p_msg->event) {
    case BTA_PRM_API_START_EVT: {
      close_file();
      free_read_buf();
      clear_block();
      cb.p_cback = m->p_cback;
      cb.app_id = m->app_id;
      cb.address = m->address;
      if (m->p_name) {
        cb.state = 1;
        bool hcd = ends_with_hcd(m->p_name);
        cb.format = hcd ? HXR7745_PRM_FORMAT_HCD : HXR7745_PRM_FORMAT_RAW;
        cb.read_size = hcd ? BTA_PRM_HCD_READ_SIZE : BTA_PRM_RAW_READ_SIZE;
        cb.p_buf = (UINT8*)GKI_getbuf(cb.read_size);
        if (!cb.p_buf) {
          GKI_freebuf(m->p_name);
          prm_fail("no buffer to read the file");
          break;
        }
        bool opening = fs_open(m->p_name, BTA_PRM_FOPEN_EVT);
        GKI_freebuf(m->p_name);
        if (!opening) prm_fail(nullptr);  // fs_open said why
      } else {
        cb.state = 3;
        cb.internal = TRUE;
        HXR7745_PrmInit(bta_lower_level_prm_cback, TRUE, cb.address, HXR7745_PRM_FORMAT_RAW);
      }
      break;
    }
    case BTA_PRM_FOPEN_EVT: {
      auto* o = (tBTA_FS_CI_OPEN_EVT*)p_msg;
      if (o->status != BTA_FS_CO_OK) {
        prm_fail("the patch file cannot be opened");
        break;
      }
      cb.state = 3;
      cb.file_size = o->file_size;
      cb.fd = o->fd;
      HXR7745_PrmInit(bta_lower_level_prm_cback, FALSE, cb.address, cb.format);
      break;
    }
    case BTA_PRM_NEXT_EVT:
      if (cb.internal || !cb.p_buf) break;  // the built-in image needs no reading
      memset(cb.p_buf, 0, cb.read_size);
      cb.state = 2;
      if (cb.bytes_read >= cb.file_size) {
        cb.state = 3;
        close_file();
        if (!HXR7745_PrmLaunchRam()) prm_fail("the loader cannot launch the patch");
      } else if (cb.format == HXR7745_PRM_FORMAT_HCD) {
        fs_read(cb.fd, cb.p_buf, 3, BTA_PRM_HDR_READ_EVT);
      } else {
        fs_read(cb.fd, cb.p_buf, cb.read_size, BTA_PRM_DATA_READ_EVT);
      }
      break;
    case BTA_PRM_HDR_READ_EVT: {
      const auto* rd = (tBTA_FS_CI_READ_EVT*)p_msg;
      cb.bytes_read += rd->num_read;
      if (rd->status != BTA_PRM_FS_OK || rd->num_read != 3) {
        prm_fail("the file ends inside a record header");
        break;
      }
      fs_read(cb.fd, cb.p_buf + 3, cb.p_buf[2], BTA_PRM_DATA_READ_EVT);
      break;
    }
    case BTA_PRM_DATA_READ_EVT: {
      const auto* rd = (tBTA_FS_CI_READ_EVT*)p_msg;
      cb.state = 3;
      cb.bytes_read += rd->num_read;
      if (cb.format == HXR7745_PRM_FORMAT_HCD) {
        // A record cut short by the end of the file is not sent.
        if (rd->num_read != cb.p_buf[2]) {
          prm_fail("a record announces more parameter bytes than the file holds");
          break;
        }
        if (!HXR7745_PrmLoadData(cb.p_buf, (UINT16)(3 + rd->num_read)))
          prm_fail("the loader refused a record");
      } else if (rd->status == BTA_PRM_FS_FAIL) {
        prm_fail("the file cannot be read");
      } else if (rd->num_read) {
        if (!HXR7745_PrmLoadData(cb.p_buf, rd->num_read)) prm_fail("the loader refused a piece");
      } else if (rd->status == BTA_PRM_FS_EOF) {
        close_file();
        if (!HXR7745_PrmLaunchRam()) prm_fail("the loader cannot launch the patch");
      }
      break;
    }
    case BTA_PRM_LAUNCHED_EVT: {
      tBTA_PRM_CBACK* cbk = cb.p_cback;
      free_read_buf();
      close_file();
      clear_block();
      if (cbk) cbk(0);
      break;
    }
    case BTA_PRM_FAIL_EVT:
      prm_fail("the controller refused the patch");
      break;
    default:
      break;
  }
  return TRUE;
}

// ---- Loader ----

void hxr7745_prm_set_delays(UINT32 minidrv_ms, UINT32 launch_ms) {
  minidrv_delay_ms = minidrv_ms;
  launch_delay_ms = launch_ms;
}

void HXR7745_PrmInit(tBTA_PRM_CBACK* p_cback, BOOLEAN internal, UINT32 address, UINT8 format) {
  HCI_TRACE_WARNING("HXR7745_PRM_Init");
  tHXR7745_PRM_CB& c = hxr7745_prm_cb;
  memset(&c, 0, sizeof c);
  if (internal) {
    c.p_data = hxr7745_patchram;
    c.data_len = hxr7745_patchram_len;
    if (c.data_len == 0) return;
    c.format = hxr7745_patchram_format;
  } else {
    c.format = format;
  }
  c.address = address ? address : HXR7745_PRM_DEFAULT_ADDR;
  c.internal = internal;
  c.p_cback = p_cback;
  c.state = HXR7745_PRM_ST_LOADING_MINIDRV;
  loader_send(HCI_VSC_DOWNLOAD_MINIDRV, 0, nullptr);
}

UINT8 HXR7745_PrmLoadData(const UINT8* p_data, UINT16 len) {
  tHXR7745_PRM_CB& c = hxr7745_prm_cb;
  if ((c.state != HXR7745_PRM_ST_MINIDRV_DONE && c.state != HXR7745_PRM_ST_LOADING_DATA_DONE) ||
      len == 0)
    return 0;
  c.sent = 0;
  c.state = HXR7745_PRM_ST_LOADING_DATA;
  c.p_data = p_data;
  c.data_len = len;
  hxr7745_prm_send_next_patch();
  return 1;
}

void hxr7745_prm_send_next_patch(void) {
  tHXR7745_PRM_CB& c = hxr7745_prm_cb;
  if (c.format == HXR7745_PRM_FORMAT_HCD) {
    if (!send_hcd_record()) loader_abort();
  } else {
    send_raw_piece();
  }
}

UINT8 HXR7745_PrmLaunchRam(void) {
  if (hxr7745_prm_cb.state != HXR7745_PRM_ST_LOADING_DATA_DONE) return 0;
  HCI_TRACE_WARNING("Externl patch download completed, starting launching ram");
  send_launch();
  return 1;
}

UINT8 HXR7745_PRM_Get_State(void) {
  return hxr7745_prm_cb.state;
}

void HXR7745_PRM_Reset_H5(void) {}

void hxr7745_prm_command_complete_cback(tBTM_VSC_CMPL* p) {
  tHXR7745_PRM_CB& c = hxr7745_prm_cb;
  UINT8 st = c.state;
  if (st != HXR7745_PRM_ST_LOADING_MINIDRV && st != HXR7745_PRM_ST_LOADING_DATA &&
      st != HXR7745_PRM_ST_LAUNCHING_RAM)
    return;
  if (p->param_len < 1 || p->p_param_buf[0] != 0) {
    loader_abort();
    return;
  }
  if (st == HXR7745_PRM_ST_LOADING_MINIDRV && p->opcode == HCI_VSC_DOWNLOAD_MINIDRV) {
    c.state = HXR7745_PRM_ST_MINIDRV_DONE;
    HCI_TRACE_WARNING("Minidrv download completed");
    GKI_delay(minidrv_delay_ms);
    if (c.internal) {
      c.state = HXR7745_PRM_ST_LOADING_DATA;
      hxr7745_prm_send_next_patch();
    } else if (c.p_cback) {
      c.p_cback(HXR7745_PRM_STS_CONTINUE);
    }
    return;
  }
  if (st == HXR7745_PRM_ST_LOADING_DATA && p->opcode == HCI_VSC_WRITE_RAM) {
    if (c.sent < c.data_len) {
      hxr7745_prm_send_next_patch();
      return;
    }
    c.state = HXR7745_PRM_ST_LOADING_DATA_DONE;
    if (c.internal) {
      HCI_TRACE_WARNING("Internal patch download completed, starting launching ram");
      send_launch();
    } else {
      c.address += c.data_len;
      if (c.p_cback) c.p_cback(HXR7745_PRM_STS_CONTINUE);
    }
    return;
  }
  if (st == HXR7745_PRM_ST_LAUNCHING_RAM && p->opcode == HCI_VSC_LAUNCH_RAM) {
    HCI_TRACE_WARNING("Launch RAM successful");
    GKI_delay(launch_delay_ms);
    tBTA_PRM_CBACK* cb = c.p_cback;
    memset(&c, 0, sizeof c);
    if (cb) cb(HXR7745_PRM_STS_COMPLETE);
    return;
  }
  loader_abort();
}

// ---- Built-in image: two Write RAM records and the launch ----

namespace {
constexpr UINT16 kRec1 = 139, kRec2 = 42;
constexpr UINT16 kImageLen = 3 + kRec1 + 3 + kRec2 + 3 + 4;
static_assert(kImageLen == 194, "built-in image is 194 bytes");

constexpr std::array<UINT8, kImageLen> make_image() {
  std::array<UINT8, kImageLen> img{};
  size_t i = 0;
  auto record = [&](UINT16 op, UINT8 len, UINT32 addr) {
    img[i++] = (UINT8)op;
    img[i++] = (UINT8)(op >> 8);
    img[i++] = len;
    img[i++] = (UINT8)addr;
    img[i++] = (UINT8)(addr >> 8);
    img[i++] = (UINT8)(addr >> 16);
    img[i++] = (UINT8)(addr >> 24);
    for (UINT8 k = 4; k < len; k++) img[i++] = (UINT8)(k * 7 + 3);
  };
  record(HCI_VSC_WRITE_RAM, kRec1, HXR7745_PRM_DEFAULT_ADDR);
  record(HCI_VSC_WRITE_RAM, kRec2, HXR7745_PRM_DEFAULT_ADDR + kRec1 - 4);
  record(HCI_VSC_LAUNCH_RAM, 4, 0xFFFFFFFFu);
  return img;
}
constexpr std::array<UINT8, kImageLen> kImage = make_image();
}  // namespace

const UINT8* const hxr7745_patchram = kImage.data();
const UINT8 hxr7745_patchram_format = HXR7745_PRM_FORMAT_HCD;
const UINT16 hxr7745_patchram_len = kImageLen;
