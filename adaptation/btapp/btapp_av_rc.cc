// Remote-control keys of the A2DP source: the virtual input device
// "AVRCP" lives from the first remote-control connection to the last, and
// the sink's pass-through commands become its key events.
#include <linux/input.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "btapp_av.h"
#include "kst_cfg.h"
#include "plat_log.h"
#include "plat_root.h"
#include "plat_uinput.h"

tBTAPP_RC_CB btapp_rc_cb[BTAPP_RC_NUM_CB];
int uinput_fd = -1;
void (*btapp_rc_delay_ms)(UINT32 ms) = GKI_delay;

#define RC_LOG(...) __android_log_print(ANDROID_LOG_INFO, "KST-BTAPP_AV", __VA_ARGS__)

namespace {

struct KeyMap {
  const char* name;
  UINT16 avrcp;
  UINT16 code;
  UINT8 release_quirk;
};
const KeyMap key_map[] = {
    {"PLAY", 0x44, KEY_PLAYCD, 1},           {"STOP", 0x45, KEY_STOPCD, 0},
    {"PAUSE", 0x46, KEY_PAUSECD, 1},         {"FORWARD", 0x4B, KEY_NEXTSONG, 0},
    {"BACKWARD", 0x4C, KEY_PREVIOUSSONG, 0}, {"REWIND", 0x48, KEY_REWIND, 0},
    {"FAST FORWARD", 0x49, KEY_FORWARD, 0},  {nullptr, 0, 0, 0}};
constexpr UINT8 kRcIdPlay = 0x44, kRcIdPause = 0x46;

const char* const kUinputPaths[] = {"/dev/uinput", "/dev/input/uinput", "/dev/misc/uinput"};

int uinput_create(const char* name) {
  int fd = -1;
  for (const char* p : kUinputPaths) {
    fd = plat_uinput_open(plat_path(p).c_str());
    if (fd >= 0) break;
  }
  if (fd < 0) {
    RC_LOG("Can't open uinput device\n");
    return -1;
  }
  if (plat_uinput_setup(fd, name, BUS_BLUETOOTH, 0, 0, 0) < 0) {
    RC_LOG("Can't write device information\n");
    close(fd);
    return -1;
  }
  bool ok = plat_uinput_enable_event(fd, EV_KEY) == 0 &&
            plat_uinput_enable_event(fd, EV_REL) == 0 && plat_uinput_enable_event(fd, EV_SYN) == 0;
  for (const KeyMap* k = key_map; ok && k->name; k++) ok = plat_uinput_enable_key(fd, k->code) == 0;
  for (int code = 0; ok && code < 511; code++) ok = plat_uinput_enable_key(fd, code) == 0;
  if (!ok || plat_uinput_create(fd) < 0) {
    RC_LOG("Can't create uinput device\n");
    close(fd);
    return -1;
  }
  return fd;
}

void send_key(UINT16 code, int pressed) {
  if (uinput_fd < 0 || !kst_cfg_get_avrcp_pass_thru_status()) return;
  RC_LOG("AVRCP: Send key %d (%d) fd=%d\n", code, pressed, uinput_fd);
  plat_uinput_event(uinput_fd, EV_KEY, code, pressed);
  plat_uinput_event(uinput_fd, EV_SYN, SYN_REPORT, 0);
}

tBTAPP_RC_CB* rc_cb_by_handle(UINT8 rc_handle) {
  for (auto& c : btapp_rc_cb)
    if (c.in_use && c.rc_handle == rc_handle) return &c;
  return nullptr;
}

}  // namespace

int btapp_rc_init(void) {
  memset(btapp_rc_cb, 0, sizeof(btapp_rc_cb));
  for (const char* p : kUinputPaths)
    if (access(plat_path(p).c_str(), W_OK) == 0) return 0;
  RC_LOG("ERROR: uinput device is not in the system\n");
  return -1;
}

tBTAPP_RC_CB* rc_cb_get(UINT8 rc_handle) {
  return rc_cb_by_handle(rc_handle);
}

tBTAPP_RC_CB* rc_cb_get_by_bdaddr(const BD_ADDR peer_addr) {
  for (auto& c : btapp_rc_cb)
    if (c.in_use && memcmp(c.peer_addr, peer_addr, BD_ADDR_LEN) == 0) return &c;
  return nullptr;
}

UINT8 btapp_rc_get_connected_peer_addr(BD_ADDR peer_addr) {
  for (auto& c : btapp_rc_cb) {
    if (!c.in_use) continue;
    memcpy(peer_addr, c.peer_addr, BD_ADDR_LEN);
    return 1;
  }
  memset(peer_addr, 0, BD_ADDR_LEN);
  return 0;
}

void btapp_rc_handler(UINT8 event, tBTA_AV* p_data) {
  switch (event) {
    case BTA_AV_RC_OPEN_EVT:
      handle_rc_connect(p_data->rc_open.rc_handle, p_data->rc_open.peer_addr);
      break;
    case BTA_AV_RC_CLOSE_EVT:
      handle_rc_disconnect(p_data->rc_close.rc_handle);
      break;
    case BTA_AV_REMOTE_CMD_EVT:
      handle_rc_passthrough_cmd(&p_data->remote_cmd);
      break;
    case BTA_AV_RC_FEAT_EVT:
      if (tBTAPP_RC_CB* c = rc_cb_by_handle(p_data->rc_feat.rc_handle))
        c->features = p_data->rc_feat.peer_features;
      break;
    default:
      break;
  }
}

void btapp_rc_check_handle_pending_play(const BD_ADDR peer_addr, BOOLEAN opened) {
  tBTAPP_RC_CB* c = rc_cb_get_by_bdaddr(peer_addr);
  if (!c || !c->pending_play) return;
  if (opened) {
    RC_LOG("btapp_rc_check_handle_pending_play: Sending queued PLAYED event to app");
    tBTA_AV_REMOTE_CMD cmd;
    memset(&cmd, 0, sizeof(cmd));
    cmd.rc_handle = c->rc_handle;
    cmd.rc_id = kRcIdPlay;
    cmd.ctype = 0;
    cmd.opcode = 0x7C;
    c->pending_play = 0;
    btapp_rc_delay_ms(200);
    handle_rc_passthrough_cmd(&cmd);
    btapp_rc_delay_ms(100);
    cmd.key_state = 1;
    handle_rc_passthrough_cmd(&cmd);
  }
  c->pending_play = 0;
}

void handle_rc_connect(UINT8 rc_handle, const BD_ADDR peer_addr) {
  RC_LOG("handle_rc_connect: rc_handle: %d\n", rc_handle);
  bool any = false;
  for (auto& c : btapp_rc_cb) any = any || c.in_use;
  if (!any) {
    uinput_fd = uinput_create("AVRCP");
    if (uinput_fd < 0)
      RC_LOG("AVRCP: Failed to initialize uinput for %s (%d)\n", "AVRCP", uinput_fd);
    else
      RC_LOG("AVRCP: Initialized uinput for %s (fd=%d)\n", "AVRCP", uinput_fd);
  }
  // The block of the handle is reused, else the last free one is taken.
  tBTAPP_RC_CB* b = rc_cb_by_handle(rc_handle);
  for (int i = BTAPP_RC_NUM_CB - 1; !b && i >= 0; i--)
    if (!btapp_rc_cb[i].in_use) b = &btapp_rc_cb[i];
  if (!b) return;
  memset(b, 0, sizeof(*b));
  b->in_use = 1;
  b->rc_handle = rc_handle;
  memcpy(b->peer_addr, peer_addr, BD_ADDR_LEN);
  RC_LOG("rc_cb_alloc: returning: %p\n", (void*)b);
}

void handle_rc_disconnect(UINT8 rc_handle) {
  RC_LOG("handle_rc_disconnect: rc_handle: %d\n", rc_handle);
  if (tBTAPP_RC_CB* c = rc_cb_by_handle(rc_handle)) {
    RC_LOG("rc_cb_dealloc: De-allocating rc_handle: %d\n", rc_handle);
    memset(c, 0, sizeof(*c));
  }
  for (auto& c : btapp_rc_cb)
    if (c.in_use) return;
  if (uinput_fd > 0) {
    plat_uinput_destroy(uinput_fd);
    close(uinput_fd);
    uinput_fd = -1;
  }
}

void handle_rc_passthrough_cmd(const tBTA_AV_REMOTE_CMD* p_cmd) {
  if (tBTAPP_RC_CB* c = rc_cb_by_handle(p_cmd->rc_handle)) {
    // The stream is not open yet: a PLAY waits for it, a PAUSE cancels it.
    GKI_disable();
    const bool notice_pending = btui_av_cb.p_pending_evt != nullptr;
    GKI_enable();
    if (btui_av_cb.tle_av_open_on_rc.in_use || btui_av_cb.av_state == BTUI_AV_STATE_OPENING ||
        notice_pending) {
      if (p_cmd->rc_id == kRcIdPlay) {
        if (p_cmd->key_state == 0) {
          RC_LOG("handle_rc_passthrough_cmd: AVDT is not open, queuing the PLAY command");
          c->pending_play = 1;
        }
        return;
      }
    }
    if (p_cmd->rc_id == kRcIdPause && c->pending_play) {
      RC_LOG("handle_rc_passthrough_cmd: Clear the pending PLAY on PAUSE received");
      c->pending_play = 0;
      return;
    }
  }
  const char* state = p_cmd->key_state == 1 ? "released" : "pressed";
  const KeyMap* k = key_map;
  while (k->name && k->avrcp != p_cmd->rc_id) k++;
  if (!k->name) {
    printf("%s: AVRCP: unknown button 0x%02X %s\n", "handle_rc_passthrough_cmd", p_cmd->rc_id,
           state);
    return;
  }
  RC_LOG("AVRCP: %s %s", k->name, state);
  if (p_cmd->key_state == 1 && k->release_quirk) {
    RC_LOG("%s: AVRC %s Release Faked earlier, drowned now", "handle_rc_passthrough_cmd", k->name);
    return;
  }
  send_key(k->code, p_cmd->key_state == 1 ? 0 : 1);
  if (p_cmd->key_state != 1 && k->release_quirk) {
    btapp_rc_delay_ms(30);
    RC_LOG("%s: AVRC %s Release quirk enabled, send release now", "handle_rc_passthrough_cmd",
           k->name);
    send_key(k->code, 0);
  }
}
