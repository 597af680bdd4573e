// A2DP source application: enables the AV module, turns its events into
// application mail and framework signals, takes the framework's tunnel
// methods for open, start, stop and suspend, and drives the audio pump.
#include <string.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btapp_api.h"
#include "btapp_av.h"
#include "btapp_dm.h"
#include "bta_sys_api.h"
#include "btm_api.h"
#include "dtun_api.h"
#include "hci_api.h"
#include "kst_cfg.h"
#include "plat_log.h"

extern UINT8 btui_av_trace_level;
#define AV_TRACE(kind, ...) \
  BT_TRACE(btui_av_trace_level, TRACE_LAYER_A2D, TRACE_ORG_APPL, kind, __VA_ARGS__)
// Logs at info priority without consulting btui_av_trace_level, unlike AV_TRACE, which hands that
// level to BT_TRACE.
#define AV_LOG(...) __android_log_print(ANDROID_LOG_INFO, "KST-BTAPP_AV", __VA_ARGS__)

namespace {

// Sent to the framework with the open signal, so it has to name the same socket that
// btui_av_pcm_listen() opens.
const char kPcmPath[] = "/data/inc_data_path";
const char av_service_names[] = "VLTN Advanced Audio";

// Looks the name up by event number, so the table order has to follow the event constants. It
// holds 20 names: event 19 gives the last one and event 20 gives "UNKNOWN".
const char* EventName(UINT8 event) {
  static const char* const names[] = {
      "BTA_AV_ENABLE_EVT",      "BTA_AV_REGISTER_EVT",    "BTA_AV_OPEN_EVT",
      "BTA_AV_CLOSE_EVT",       "BTA_AV_START_EVT",       "BTA_AV_STOP_EVT",
      "BTA_AV_PROTECT_REQ_EVT", "BTA_AV_PROTECT_RSP_EVT", "BTA_AV_RC_OPEN_EVT",
      "BTA_AV_RC_CLOSE_EVT",    "BTA_AV_REMOTE_CMD_EVT",  "BTA_AV_REMOTE_RSP_EVT",
      "BTA_AV_VENDOR_CMD_EVT",  "BTA_AV_VENDOR_RSP_EVT",  "BTA_AV_RECONFIG_EVT",
      "BTA_AV_SUSPEND_EVT",     "BTA_AV_PENDING_EVT",     "BTA_AV_META_MSG_EVT",
      "BTA_AV_REJECT_EVT",      "BTA_AV_RC_FEAT_EVT"};
  return event < sizeof(names) / sizeof(names[0]) ? names[event] : "UNKNOWN";
}

// Packs a module event into one buffer: the header, then a copy of the event data right behind it
// at p + 1, where BTAPP_AvHandleEvents() looks for it. The event number travels in layer_specific
// because the event field holds the mail type. The caller owns the result and must send, hold or
// free it; with no buffer left it logs and returns null.
BT_HDR* BuildMail(UINT8 event, const tBTA_AV* p_data) {
  auto* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + sizeof(tBTA_AV));
  if (!p) {
    AV_LOG("btui_av_callback(%s, status: %d, hndl: %d) NO GKI buffer!", EventName(event),
           event == BTA_AV_OPEN_EVT ? p_data->open.status : 0,
           event == BTA_AV_OPEN_EVT ? p_data->open.hndl : 0);
    return nullptr;
  }
  p->event = BTAPP_AV_MAIL_EVT;
  p->offset = 0;
  p->layer_specific = event;
  p->len = sizeof(tBTA_AV);
  memcpy(p + 1, p_data, sizeof(tBTA_AV));
  return p;
}

// Passes ownership of the buffer to the application task. Null is ignored, so the result of
// BuildMail() can be handed on unchecked.
void SendMail(BT_HDR* p) {
  if (p) GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

void Mail(UINT8 event, const tBTA_AV* p_data) {
  SendMail(BuildMail(event, p_data));
}

// Takes the pending open mail under the global lock; null when none.
BT_HDR* TakePending(void) {
  // Reading and clearing the pointer under one lock means that only one caller gets the mail when
  // the timer, a stream event and the application task compete for it. The caller then has to send
  // or free it.
  GKI_disable();
  BT_HDR* p = btui_av_cb.p_pending_evt;
  btui_av_cb.p_pending_evt = nullptr;
  GKI_enable();
  return p;
}

void StopTimer(TIMER_LIST_ENT* p_tle) {
  GKI_disable();
  if (p_tle->in_use) btu_stop_timer(p_tle);
  GKI_enable();
}

// Restarts the timer if it is already running, so the full time counts from the latest call and
// the entry is not queued twice.
void StartTimer(TIMER_LIST_ENT* p_tle, UINT32 secs, void (*cback)(void*)) {
  GKI_disable();
  if (p_tle->in_use) btu_stop_timer(p_tle);
  p_tle->p_cback = cback;
  btu_start_timer(p_tle, BTU_TTYPE_USER_FUNC, secs);
  GKI_enable();
}

// About the stored last peer unless another is given. The stack task
// stores it; the application task and the server thread read it.
void SendAvSignal(UINT8 event, UINT8 status, const char* path, const UINT8* peer = nullptr) {
  tDTUN_DEVICE_SIGNAL s;
  memset(&s, 0, sizeof(s));
  s.hdr.id = DTUN_SIG_AM_AV_EVENT;
  // The 40 bytes are the peer address (0 to 5), the event (6), the status (7) and 32 bytes for the
  // path. At most 31 path characters are copied into the zeroed signal, so the path stays
  // terminated; kPcmPath takes 19 of them.
  s.hdr.len = 40;
  GKI_disable();
  memcpy(s.params, peer ? peer : qre_appl_cfg.snk_bda, BD_ADDR_LEN);
  GKI_enable();
  s.params[6] = event;
  s.params[7] = status;
  if (path) strncpy((char*)s.params + 8, path, 31);
  dtun_server_send_signal(&s);
}

void btui_av_flush_tx_q(BUFFER_Q* p_q) {
  while (void* p = GKI_dequeue(p_q)) GKI_freebuf(p);
}

}  // namespace

// ---- Enable ----

void btui_av_init(void) {
  // A re-enable after a controller error may find the open notice running.
  btu_clear_block((void*)&btui_av_cb, sizeof(btui_av_cb));
  // State 1 is the one in which btui_codec_notify() may ask for a reconfiguration.
  btui_av_cb.codec_state = 1;
  // Zero is a valid descriptor, so after the clearing both descriptors are set to -1 to mean
  // "none"; otherwise btui_a2dp_init() would close descriptor 0.
  btui_av_cb.listen_fd = -1;
  btui_av_cb.pcm_fd = -1;
}

void btapp_av_dtun_start(void) {
  AV_TRACE(TRACE_TYPE_EVENT, "Starting DTUN [AV] Interface");
}

// Only the value 1 enables; anything else takes the disable path. The control block is reset
// before BTA_AvEnable(), because the events that call leads to store the channel and handle in it.
void btapp_av_enable(UINT8 enable) {
  btapp_mark_enabled(18, enable == 1, enable == 1 ? "btapp_av_enable(1)" : "btapp_av_enable(0)");
  if (enable != 1) {
    AV_LOG("AV disabled\n");
    // Nothing to take down when the module never came up.
    if (bta_sys_is_register(BTA_ID_AV)) BTA_AvDisable();
    return;
  }
  btui_av_init();
  btapp_av_dtun_start();
  // A remote-control set-up that fails only drops the 0x0001 feature; audio is enabled either way.
  const bool target = btapp_rc_init() == 0;
  BTA_AvEnable(0x13, target ? 0x0001 : 0, btui_av_callback);
  if (target) AV_LOG("AVRCP enabled\n");
  AV_LOG("Advanced Audio enabled");
}

// Replaces the listening PCM socket, closing the one left from an earlier open first so that its
// descriptor is not leaked.
void btui_a2dp_init(void) {
  if (btui_av_cb.listen_fd >= 0) close(btui_av_cb.listen_fd);
  btui_av_cb.listen_fd = btui_av_pcm_listen();
}

// ---- Events of the AV module (BTU task) ----

void btapp_av_connect_notify_tmr(void*) {
  // Finds nothing when a start or close event has already taken the held open mail and sent it
  // early.
  BT_HDR* p = TakePending();
  if (!p) {
    AV_LOG("btapp_av_connect_notify_tmr(): no pending event!");
    return;
  }
  SendMail(p);
}

// Runs 3 s after a remote-control connection that came up without audio. It opens audio to that
// peer, or does nothing if no remote-control peer is connected any more.
void btapp_initiate_av_open_tmr(void*) {
  BD_ADDR addr;
  if (btapp_rc_get_connected_peer_addr(addr)) {
    AV_LOG("btapp_initiate_av_open_tmr: Initiating AV Open for existing RC_Open");
    btapp_av_connect_device(addr);
  }
}

// Keeps the stream state and timers up to date here, on the stack task, and mails to the
// application task what the framework or the key handling must learn. Enabling goes in steps: the
// enable event registers the audio channel, and the register event delivers the handle that the
// open, close and reconfigure calls need.
void btui_av_callback(UINT8 event, tBTA_AV* p_data) {
  tBTUI_AV_CB& cb = btui_av_cb;
  switch (event) {
    case BTA_AV_ENABLE_EVT:
      av_was_suspended_by_hs = 0;
      BTA_AvRegister(BTA_AV_CHNL_AUDIO, av_service_names, 0);
      break;
    case BTA_AV_REGISTER_EVT:
      if (p_data->registr.status != 0) {
        AV_TRACE(TRACE_TYPE_ERROR, "BTA_AV_REGISTER_EVT - Failure");
        break;
      }
      cb.chnl = p_data->registr.chnl;
      cb.hndl = p_data->registr.hndl;
      break;
    case BTA_AV_OPEN_EVT: {
      av_was_suspended_by_hs = 0;
      GKI_disable();
      // Stored for failed opens too, since the failure signal sent later from the application task
      // takes its address from here. The lock keeps that task from reading a half-written address.
      memcpy(qre_appl_cfg.snk_bda, p_data->open.bd_addr, BD_ADDR_LEN);
      GKI_enable();
      BT_HDR* p = BuildMail(event, p_data);
      if (!p) break;
      // A failure is mailed at once; only a successful open is held back for the 2 s notice.
      if (p_data->open.status != 0) {
        SendMail(p);
        break;
      }
      // The socket has to be listening before the framework gets the open signal, which carries
      // its path.
      btui_a2dp_init();
      AV_TRACE(TRACE_TYPE_DEBUG, "BTA_AV_OPEN_EVT start 2s timer");
      // A held mail from an earlier open is freed here, as overwriting the pointer would leak its
      // buffer.
      if (BT_HDR* old = TakePending()) {
        AV_LOG("btui_av_callback(): p_pending_evt NOT NULL");
        GKI_freebuf(old);
      }
      GKI_disable();
      cb.p_pending_evt = p;
      GKI_enable();
      StartTimer(&cb.tle, 2, btapp_av_connect_notify_tmr);
      cb.av_state = BTUI_AV_STATE_OPEN;
      // The version, manufacturer and subversion read here feed isRestartOnSuspendNeeded() and
      // btui_av_reconfig(). The close event zeroes them so that they don't carry over to the next
      // peer.
      if (BTM_ReadRemoteVersion(p_data->open.bd_addr, &cb.lmp_ver, &cb.mfr, &cb.lmp_subver) !=
          BTM_SUCCESS)
        AV_LOG("btui_av_callback: Unable to read remote version");
      break;
    }
    case BTA_AV_CLOSE_EVT: {
      cb.av_state = BTUI_AV_STATE_IDLE;
      cb.mfr = cb.lmp_subver = 0;
      cb.lmp_ver = 0;
      av_was_suspended_by_hs = 0;
      cb.av_connection_initiator = 0;
      // The held open mail goes out ahead of the close mail, so the application task handles the
      // two in the order they happened.
      if (BT_HDR* p = TakePending()) {
        AV_LOG("BTA_AV_CLOSE_EVT: Force triggering pending BTA_AV_OPEN_EVT");
        StopTimer(&cb.tle);
        SendMail(p);
      }
      Mail(event, p_data);
      break;
    }
    case BTA_AV_START_EVT:
      if (!p_data->start.suspending) {
        // The held open has to be handled before the start: the start handler moves the state to
        // STARTED, in which an open mail is no longer signalled to the framework.
        if (BT_HDR* p = TakePending()) {
          AV_LOG("BTA_AV_START_EVT: Force triggering pending BTA_AV_OPEN_EVT");
          StopTimer(&cb.tle);
          SendMail(p);
        }
      }
      Mail(event, p_data);
      break;
    case BTA_AV_STOP_EVT:
      // Second half of btui_av_disc(): the stream is closed only once its stop is reported. A stop
      // in any other state needs nothing more here.
      if (cb.av_state == BTUI_AV_STATE_DISCONNECTING) {
        cb.av_state = BTUI_AV_STATE_CLOSING;
        BTA_AvClose(cb.hndl);
      }
      break;
    case BTA_AV_PROTECT_REQ_EVT:
      // Answers with the request's own data.
      BTA_AvProtectRsp(p_data->protect_req.hndl, 0, p_data->protect_req.p_data,
                       p_data->protect_req.len);
      break;
    case BTA_AV_PROTECT_RSP_EVT:
      AV_TRACE(TRACE_TYPE_DEBUG, "BTA_AV_PROTECT_RSP_EVT");
      break;
    case BTA_AV_RC_OPEN_EVT:
      Mail(event, p_data);
      // A peer that connects only its remote control gets 3 s to bring up audio itself. An
      // incoming audio connection, a local connect or the loss of the remote control cancels the
      // timer.
      if (cb.av_state == BTUI_AV_STATE_IDLE) {
        AV_LOG("BTA_AV_RC_OPEN_EVT: But AV not open. Starting timer");
        StartTimer(&cb.tle_av_open_on_rc, 3, btapp_initiate_av_open_tmr);
      }
      break;
    case BTA_AV_RC_CLOSE_EVT:
      Mail(event, p_data);
      if (cb.tle_av_open_on_rc.in_use) {
        AV_LOG("BTA_AV_RC_CLOSE_EVT: Stopping AV Open timer.");
        StopTimer(&cb.tle_av_open_on_rc);
      }
      break;
    case BTA_AV_REMOTE_CMD_EVT:
      AV_LOG("btui_av_callback(BTA_AV_REMOTE_CMD_EVT  rc_id: x%x key_state: %d)",
             p_data->remote_cmd.rc_id, p_data->remote_cmd.key_state);
      Mail(event, p_data);
      break;
    case BTA_AV_REMOTE_RSP_EVT:
      AV_LOG("btui_av_callback(BTA_AV_REMOTE_RSP_EVT  rc_id: x%x)", p_data->remote_rsp.rc_id);
      break;
    case BTA_AV_VENDOR_CMD_EVT:
      BTA_AvVendorRsp(p_data->vendor_cmd.rc_handle, p_data->vendor_cmd.label, 9,
                      p_data->vendor_cmd.p_data, p_data->vendor_cmd.len,
                      p_data->vendor_cmd.company_id);
      break;
    case BTA_AV_VENDOR_RSP_EVT:
      AV_TRACE(TRACE_TYPE_DEBUG, "BTA_AV_VENDOR_RSP_EVT");
      break;
    case BTA_AV_RECONFIG_EVT:
      Mail(event, p_data);
      break;
    case BTA_AV_SUSPEND_EVT:
      // Only a suspend that this side did not ask for counts as the headset's. A local suspend
      // sets STOPPING before it calls BTA_AvStop(TRUE), so its event leaves the flag alone.
      if (!p_data->suspend.initiator && cb.av_state != BTUI_AV_STATE_STOPPING) {
        AV_LOG("BTA_AV_SUSPEND_EVT: av_was_suspended_by_hs = TRUE");
        av_was_suspended_by_hs = 1;
      }
      cb.av_state = BTUI_AV_STATE_SUSPENDED;
      Mail(event, p_data);
      break;
    case BTA_AV_PENDING_EVT:
      // While a connection started from this side is under way or up, the incoming request is
      // ignored; the close event clears this mark.
      if (cb.av_connection_initiator) break;
      if (cb.tle_av_open_on_rc.in_use) {
        AV_LOG("Incoming AV connection: Stopping the AV Open on RC Timer");
        StopTimer(&cb.tle_av_open_on_rc);
      }
      cb.av_state = BTUI_AV_STATE_OPENING;
      // An incoming connection is accepted by opening the stream to the peer that asked, on the
      // registered handle.
      BTA_AvOpen(p_data->pend.bd_addr, cb.hndl, TRUE, 0);
      break;
    case BTA_AV_META_MSG_EVT:
    case BTA_AV_RC_FEAT_EVT:
      AV_LOG("btui_av_callback(%s)", EventName(event));
      Mail(event, p_data);
      break;
    default:
      AV_LOG("btui_av_callback( event %d ) NOT handled", event);
      break;
  }
}

// ---- Application mail (APPL task) ----

UINT8 BTAPP_AvHandleEvents(BT_HDR* p_msg) {
  // Handles the mail built by BuildMail(). Each path returns 1, so the caller frees p_msg and
  // nothing here may free or keep it. Mail too short to hold the event data is dropped before any
  // of it is read.
  tBTUI_AV_CB& cb = btui_av_cb;
  auto* d = (tBTA_AV*)(p_msg + 1);
  if (p_msg->len < sizeof(tBTA_AV)) return 1;
  const UINT8 event = (UINT8)p_msg->layer_specific;
  switch (event) {
    case BTA_AV_OPEN_EVT:
      if (d->open.status == 0) {
        GKI_disable();
        const bool pending = cb.p_pending_evt != nullptr;
        GKI_enable();
        // Signals the open only in a state where it is still news. In STARTED, for example, no
        // signal is sent, though the tick thread is still requested below.
        if (cb.av_state == BTUI_AV_STATE_OPEN || cb.av_state == BTUI_AV_STATE_SUSPENDED ||
            (cb.av_state == BTUI_AV_STATE_IDLE && pending)) {
          AV_TRACE(TRACE_TYPE_DEBUG, "btapp_av_connect_notify_tmr: notify av state open. state: %d",
                   cb.av_state.load());
          if (BT_HDR* p = TakePending()) {
            // If the held mail is the very message being handled, the caller frees it; freeing it
            // here as well would release it twice.
            if (p != p_msg) GKI_freebuf(p);
          }
          SendAvSignal(BTA_AV_OPEN_EVT, 0, kPcmPath);
        }
        GKI_send_event(SBC_TASK, BTUI_SBC_EVT_CREATE_THREAD);
      } else {
        SendAvSignal(BTA_AV_OPEN_EVT, d->open.status, nullptr);
        AV_LOG(
            "BTAPP_AvHandleEvents(BTA_AV_OPEN_EVT::FAILED (page-timeout or protocol)::status: %d",
            d->open.status);
      }
      // Runs for both outcomes, so that a play key waiting for this peer's audio is settled by a
      // failed open too.
      btapp_rc_check_handle_pending_play(d->open.bd_addr, d->open.status == 0);
      break;
    case BTA_AV_CLOSE_EVT:
      // An open notice still held now would reach the framework after the close, so it is
      // discarded.
      if (BT_HDR* p = TakePending()) {
        AV_LOG("BTAPP_AvHandleEvents(): freeing non-executed event: %d", p->layer_specific);
        GKI_freebuf(p);
      }
      if (cb.listen_fd >= 0) close(cb.listen_fd);
      // Marks the socket as gone, so that the next btui_a2dp_init() does not close a descriptor
      // number that may have been reused.
      cb.listen_fd = -1;
      SendAvSignal(BTA_AV_CLOSE_EVT, 0, nullptr);
      break;
    case BTA_AV_START_EVT:
      if (d->start.status == 0 && !d->start.suspending) {
        SendAvSignal(BTA_AV_START_EVT, 0, nullptr);
        cb.av_state = BTUI_AV_STATE_STARTED;
        av_was_suspended_by_hs = 0;
      } else {
        // A start that failed or is already being suspended counts as stopping, which also keeps a
        // following suspend event from being blamed on the headset.
        cb.av_state = BTUI_AV_STATE_STOPPING;
      }
      break;
    case BTA_AV_RECONFIG_EVT:
      // The reconfiguration was asked for on the way to playing, so the start is now issued again
      // with the new settings.
      btapp_av_start_play();
      break;
    case BTA_AV_SUSPEND_EVT:
      SendAvSignal(BTA_AV_SUSPEND_EVT, d->suspend.status, nullptr);
      break;
    case BTA_AV_REMOTE_CMD_EVT:
      // Play pressed on the headset ends the suspend it caused, so the flag is cleared before the
      // key is handled.
      if (d->remote_cmd.rc_id == 0x44 && av_was_suspended_by_hs) {
        AV_LOG("BTA_AV_REMOTE_CMD_EVT: Clearing suspend state on PLAY");
        av_was_suspended_by_hs = 0;
      }
      btapp_rc_handler(event, d);
      break;
    case BTA_AV_RC_OPEN_EVT:
    case BTA_AV_RC_CLOSE_EVT:
    case BTA_AV_REMOTE_RSP_EVT:
    case BTA_AV_META_MSG_EVT:
    case BTA_AV_RC_FEAT_EVT:
      btapp_rc_handler(event, d);
      break;
    case BTA_AV_STOP_EVT:
      AV_TRACE(TRACE_TYPE_DEBUG, "BTAPP_AvHandleEvents: BTA_AV_STOP_EVT");
      break;
    default:
      break;
  }
  return 1;
}

// ---- Stream control ----

void btapp_av_connect_device(const BD_ADDR bd_addr) {
  if (btui_av_cb.tle_av_open_on_rc.in_use) {
    AV_LOG("btapp_av_connect_device: av_open_on_rc timer in use. Stopping it");
    StopTimer(&btui_av_cb.tle_av_open_on_rc);
  }
  btui_av_cb.av_connection_initiator = 1;
  BTA_AvOpen(bd_addr, btui_av_cb.hndl, TRUE, 0);
}

// Checks for a codec change before asking for the start. If one is needed, the reconfigure event
// leads back here for another start.
void btapp_av_start_play(void) {
  AV_LOG("### AV START ###");
  btui_codec_notify();
  BTA_AvStart();
}

// Ends the stream rather than suspending it, then stops the tick timer and frees the packets still
// queued, so that old audio is not left for the next start.
void btui_av_stop(void) {
  AV_LOG("### AV STOP (state %d) ###", btui_av_cb.av_state.load());
  BTA_AvStop(FALSE);
  AV_TRACE(TRACE_TYPE_DEBUG, "btui_av_stop_tx_timer");
  btui_wav_stop_timer();
  btui_av_flush_tx_q(&btui_av_cb.outq);
}

// Begins a two-step disconnect of the one registered stream; the address is not used. The state is
// set before the stop, because the stop event closes the stream only if it finds DISCONNECTING.
void btui_av_disc(const BD_ADDR) {
  btui_av_cb.av_state = BTUI_AV_STATE_DISCONNECTING;
  btui_av_stop();
}

// Compares the wanted settings (cfg_info) with those in use (cur_info), looking only at bitpool
// limits and sampling frequency. With a wanted bitpool of 2 to 53 and 2 to 35 in use, the maximum
// differs and the result is TRUE.
BOOLEAN btui_av_is_need_reconfig(void) {
  const tBTUI_CODEC_OPEN_CFG& c = btui_av_cb.open_cfg_in_use;
  if (c.cfg_info.min_bitpool != c.cur_info.min_bitpool ||
      c.cfg_info.max_bitpool != c.cur_info.max_bitpool) {
    AV_TRACE(TRACE_TYPE_DEBUG, "btui_av_is_need_reconfig: Is needed due to bitpool change");
    return TRUE;
  }
  if (c.cfg_info.samp_freq != c.cur_info.samp_freq) {
    AV_TRACE(TRACE_TYPE_DEBUG,
             "btui_av_is_need_reconfig: Is needed due to sampling frequency change");
    return TRUE;
  }
  return FALSE;
}

void btui_av_reconfig(void) {
  tBTUI_AV_CB& cb = btui_av_cb;
  const UINT8* c = cb.cur_codec_info;
  AV_TRACE(TRACE_TYPE_DEBUG, "btui_av_reconfig: %02x %02x %02x %02x %02x %02x %02x", c[0], c[1],
           c[2], c[3], c[4], c[5], c[6]);
  // Records the wanted settings as current when the request is made. The start that follows the
  // reconfigure event then finds no difference and does not ask again.
  if (cb.codec_state != 3) cb.open_cfg_in_use.cur_info = cb.open_cfg_in_use.cfg_info;
  UINT8 info[10];
  memset(info, 0, sizeof(info));
  // Copies no more than the smaller of the two sizes; both are 10 now, so the whole element is
  // passed on.
  memcpy(info, cb.cur_codec_info,
         BTUI_SBC_INFO_LEN < sizeof(info) ? BTUI_SBC_INFO_LEN : sizeof(info));
  BTA_AvReconfig(cb.hndl, cb.mfr != 18, cb.sep_info_idx, info, 0, nullptr);
}

void btui_codec_notify(void) {
  if (btui_av_cb.codec_state == 1 && btui_av_is_need_reconfig()) btui_av_reconfig();
}

// Matches particular peers by the version data read at open. Version 3, manufacturer 10 and
// subversion 4535 give TRUE, while subversion 4536 gives FALSE. After a close the fields are zero
// and the answer is FALSE.
BOOLEAN isRestartOnSuspendNeeded(void) {
  const tBTUI_AV_CB& cb = btui_av_cb;
  const bool yes =
      cb.lmp_ver == 3 && cb.mfr == 10 && (cb.lmp_subver == 4535 || cb.lmp_subver == 1958);
  AV_TRACE(TRACE_TYPE_DEBUG, yes ? "restartOnSuspendNeeded=TRUE" : "restartOnSuspendNeeded=FALSE");
  return yes;
}

UINT8 btui_av_get_pref_codec(void) {
  return btui_av_cb.pref_codec;
}
void btui_av_start_timer(void) {
  btui_wav_start_timer(0);
}
void btui_av_stop_timer(void) {
  btui_wav_stop_timer();
}
// The name is only checked for null and logged as an error if missing. The start is requested in
// every state but IDLE.
void btui_av_start(const char* p_name) {
  if (!p_name) {
    AV_LOG("ERROR btui_av_start: WRONG FILE %s", "(none)");
    return;
  }
  if (btui_av_cb.av_state != BTUI_AV_STATE_IDLE) BTA_AvStart();
}
void btui_av_close(void) {
  BTA_AvClose(btui_av_cb.hndl);
}

// ---- Tunnel methods (framework socket server thread) ----
// Open, start, stop and suspend read and change what the stack task owns
// (the handle, the timers, the codec state): they run there.

namespace {

void av_open(tDTUN_DEVICE_METHOD* p_msg) {
  BD_ADDR addr;
  memcpy(addr, p_msg->params, BD_ADDR_LEN);
  AV_TRACE(TRACE_TYPE_API, "btapp_am_AvOpen %02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1],
           addr[2], addr[3], addr[4], addr[5]);
  btapp_av_connect_device(addr);
}

// Command numbers as they arrive in the first parameter word of the framework's start/stop method;
// other values are ignored.
enum : UINT32 { kAvStart = 0, kAvStop = 1, kAvSuspend = 2 };

void av_start_stop(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT32 cmd = btapp_dm_get_u32(p_msg->params);
  AV_TRACE(TRACE_TYPE_API, "btapp_am_AvStartStop %u", cmd);
  switch (cmd) {
    case kAvStart:
      btapp_av_start_play();
      break;
    case kAvStop:
      btui_av_stop();
      break;
    case kAvSuspend:
      // Set before the request, so that the suspend event is recognised as local and does not set
      // av_was_suspended_by_hs.
      btui_av_cb.av_state = BTUI_AV_STATE_STOPPING;
      BTA_AvStop(TRUE);
      break;
    default:
      break;
  }
}

// A failed open is told about the peer asked for, as the module's own open
// failure is.
void av_open_dropped(const tDTUN_DEVICE_METHOD* p_msg) {
  // The address comes from the request because the stored peer changes only with an open event and
  // may still be an earlier device.
  SendAvSignal(BTA_AV_OPEN_EVT, BTA_AV_FAIL_RESOURCES, nullptr, p_msg->params);
}

// Only a suspend has a failure the framework is told of; a start or a stop
// that fails is never signalled.
void av_start_stop_dropped(const tDTUN_DEVICE_METHOD* p_msg) {
  if (btapp_dm_get_u32(p_msg->params) == kAvSuspend)
    SendAvSignal(BTA_AV_SUSPEND_EVT, BTA_AV_FAIL_RESOURCES, nullptr);
}

}  // namespace

void btapp_am_AvOpen(tDTUN_DEVICE_METHOD* p_msg) {
  // av_open() touches the timer and the handle, so it is passed to the stack task;
  // av_open_dropped() reports the failure if it can't be run there.
  btapp_dm_on_stack(av_open, p_msg, av_open_dropped);
}

void btapp_am_AvDisc(tDTUN_DEVICE_METHOD* p_msg) {
  const UINT8* a = p_msg->params;
  AV_TRACE(TRACE_TYPE_API, "btapp_am_AvDisc %02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3],
           a[4], a[5]);
}

void btapp_am_AvStartStop(tDTUN_DEVICE_METHOD* p_msg) {
  btapp_dm_on_stack(av_start_stop, p_msg, av_start_stop_dropped);
}
