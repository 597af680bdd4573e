// Audio pump: PCM from the framework's socket, paced by a real-time tick
// thread, read into a ring of six buffers by the AVR task and encoded into
// SBC media packets by the SBC task.
//
// Ring ownership: the AVR task fills only an empty entry and publishes it
// as filled; the SBC task claims it while encoding and returns it empty.
// A read that finds the next entry still busy is dropped, so an entry is
// never written while it is encoded. Both go round the ring in one
// direction, each from a position of its own, so buffers are encoded in the
// order they were filled whatever the tasks' timing: the encoder waits at
// the oldest entry not yet released until it is filled.
//
// The PCM connection and the staging buffer belong to the AVR task while a
// read cycle runs. A stop on another task cuts the cycle's poll short and
// waits for the cycle to end before it closes the connection; the staging
// buffer is emptied by the AVR task itself when it next reads, once it sees
// that the connection its bytes came from was closed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "bt_trace.h"
#include "bta_av_api.h"
#include "btapp_av.h"
#include "plat_log.h"
#include "plat_root.h"
#include "plat_socket.h"

std::atomic<INT32> num_pcm_bufs_to_read;
std::atomic<UINT32> drain_until;
std::atomic<UINT8> started_sent;
std::atomic<UINT8> AV_WAS_SUSPENDED_BY_AG;
std::atomic<UINT8> av_was_suspended_by_hs;
std::atomic<tBTUI_PCM_BUF*> p_wav_hdr;
std::atomic<tBTUI_PCM_BUF*> p_enc_hdr;

extern UINT8 btui_av_trace_level;
#define PUMP_TRACE(kind, ...) \
  BT_TRACE(btui_av_trace_level, TRACE_LAYER_A2D, TRACE_ORG_APPL, kind, __VA_ARGS__)
#define PUMP_LOG(...) __android_log_print(ANDROID_LOG_INFO, "KST_AV_CODEC:", __VA_ARGS__)

namespace {

INT64 MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (INT64)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

const char kPcmPath[] = "/data/inc_data_path";
constexpr INT64 P = BTUI_WAV_PERIOD_NS;
constexpr UINT32 kStagingSize = 2 * BTUI_CODEC_BUF_SIZE;
constexpr int kPollMs = 58;

// AVR task only.
UINT8 staging[kStagingSize];
UINT32 save_length;
UINT32 save_pos;
UINT32 staging_conn;                      // pcm_closes when the staging buffer was last emptied
UINT8 dropped_read[BTUI_CODEC_BUF_SIZE];  // where a read goes that finds no free entry
bool fill_underran;                       // the last fill ended for want of PCM
bool underrun_told;                       // this stretch of underruns is in the log
INT64 tick_ref;                           // R; 0 = unset
bool tick_ref_set;
INT64 last_sco_close_ns;
bool last_sco_close_set;

pthread_t wav_timer_thread_id;
bool wav_timer_thread_created;
int wake_fd = -1;  // eventfd that wakes the tick thread to end it

// Held by the AVR task through a read cycle and by btui_codec_stop, so a
// stop never runs beside a read or another stop.
std::mutex reader_mu;
thread_local bool reader_holds;  // this thread runs a read cycle
std::atomic<UINT32> pcm_closes;  // PCM connections closed so far

// Readable while a stop waits for the read cycle: cuts its poll short.
int CutFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void CutRead(bool on) {
  UINT64 v = 1;
  if (CutFd() < 0) return;
  if (on) {
    if (write(CutFd(), &v, sizeof(v)) < 0) perror("eventfd");
  } else if (read(CutFd(), &v, sizeof(v)) < 0 && errno != EAGAIN) {
    perror("eventfd");
  }
}

enum PcmPoll { kPcmTimeout, kPcmReadable, kPcmClosed, kPcmCut };

// One wait of at most a period for PCM on fd.
PcmPoll PollPcm(int fd) {
  struct pollfd pfd[2] = {{fd, POLLIN, 0}, {CutFd(), POLLIN, 0}};
  const int r = poll(pfd, CutFd() >= 0 ? 2 : 1, kPollMs);
  if (r == 0) return kPcmTimeout;
  if (r > 0 && (pfd[1].revents & POLLIN)) return kPcmCut;
  if (r < 0 || (pfd[0].revents & (POLLERR | POLLNVAL)) ||
      ((pfd[0].revents & POLLHUP) && !(pfd[0].revents & POLLIN)))
    return kPcmClosed;
  return kPcmReadable;
}

INT32 LoadState(const tBTUI_PCM_BUF* b) {
  return b->state.load(std::memory_order_acquire);
}
void StoreState(tBTUI_PCM_BUF* b, INT32 s) {
  b->state.store(s, std::memory_order_release);
}

// The BTU task takes packets meanwhile: the count is read under the lock.
UINT16 QueuedPackets() {
  GKI_disable();
  const UINT16 n = btui_av_cb.outq.count;
  GKI_enable();
  return n;
}

void FreeOutq() {
  while (void* p = GKI_dequeue(&btui_av_cb.outq)) GKI_freebuf(p);
}

void Release(tBTUI_PCM_BUF* b) {
  b->index = btui_av_cb.buf_index++;
  b->free = 1;
  StoreState(b, BTUI_PCM_EMPTY);
}

// Waits up to ns for the wake event; true when woken.
bool WaitWake(INT64 ns) {
  if (ns < 0) ns = 0;
  struct pollfd pfd = {wake_fd, POLLIN, 0};
  struct timespec ts = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
  int r;
  do {
    r = ppoll(&pfd, wake_fd >= 0 ? 1 : 0, &ts, nullptr);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// The staging buffer holds bytes of one connection only: what a closed
// connection left there is dropped before the next read.
void StagingCheck() {
  const UINT32 closes = pcm_closes;
  if (closes == staging_conn) return;
  staging_conn = closes;
  save_length = 0;
  save_pos = 0;
}

// Runs with reader_mu held: no read cycle uses the connection.
void btui_wav_close(void) {
  const int fd = btui_av_cb.pcm_fd.exchange(-1);
  if (fd < 0) return;
  close(fd);
  pcm_closes++;
}

// One receive of PCM, bounded by a one-period poll.
UINT32 btui_wav_buffer_read(int fd, UINT8* p_dst, UINT32 size) {
  const PcmPoll r = PollPcm(fd);
  if (r == kPcmTimeout) {
    PUMP_TRACE(TRACE_TYPE_DEBUG, "underrun");
    fill_underran = true;
    return 0;
  }
  if (r == kPcmCut) return 0;  // a stop waits for the connection
  if (r == kPcmClosed) {
    PUMP_LOG("A2dp socket closed (err %d), SUSPEND remote device", errno);
    btui_codec_stop(0);
    btui_av_cb.av_state = BTUI_AV_STATE_STOPPING;
    BTA_AvStop(TRUE);
    return 0;
  }
  const ssize_t n = recv(fd, p_dst, size, 0);
  if (n == 0) {
    PUMP_LOG("A2dp socket closed, SUSPEND remote device");
    btui_codec_stop(0);
    if (av_was_suspended_by_hs) {
      PUMP_TRACE(TRACE_TYPE_DEBUG, "Local close on a remote suspended device");
      av_was_suspended_by_hs = 0;
    } else {
      btui_av_cb.av_state = BTUI_AV_STATE_STOPPING;
      BTA_AvStop(TRUE);
    }
    return 0;
  }
  if (n < 0) {
    PUMP_TRACE(TRACE_TYPE_WARNING, "btui_wav_buffer_read: NO data available %d",
               errno == EAGAIN ? 1 : errno);
    return 0;
  }
  if ((UINT32)n < size)
    PUMP_TRACE(TRACE_TYPE_DEBUG, "only read %d bytes (fd %d) out of %d\n", (int)n, fd, (int)size);
  return (UINT32)n;
}

}  // namespace

INT64 (*btui_av_now_ns)(void) = MonotonicNs;
void (*btui_av_delay_ns)(INT64 ns) = [](INT64 ns) { WaitWake(ns); };

// ---- PCM socket ----

int btui_av_pcm_listen(void) {
  const std::string path = plat_path(kPcmPath);
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("socket");
    return -1;
  }
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    fprintf(stderr, "bind: path too long\n");
    close(fd);
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size());
  // Created owner-only; the peer check below decides who may connect.
  const mode_t old = umask(0077);
  const int b = bind(fd, (struct sockaddr*)&addr, (socklen_t)(path.size() + 2));
  umask(old);
  if (b < 0) {
    perror("bind");
    close(fd);
    return -1;
  }
  chmod(path.c_str(), 0600);
  if (listen(fd, 3) < 0) {
    perror("listen");
    close(fd);
    return -1;
  }
  return fd;
}

int btui_av_pcm_accept(int listen_fd) {
  for (;;) {
    struct pollfd pfd[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int r = poll(pfd, wake_fd >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (wake_fd >= 0 && (pfd[1].revents & POLLIN)) return -2;
    int fd;
    do {
      fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    uid_t uid = (uid_t)-1;
    if (plat_socket_peer_uid(fd, &uid) < 0 || uid != plat_framework_uid()) {
      PUMP_LOG("PCM client of uid %d refused: only uid %d may connect", (int)uid,
               (int)plat_framework_uid());
      close(fd);
      continue;
    }
    return fd;
  }
}

// ---- Stream control ----

void btui_codec_start(UINT8 codec_type) {
  tBTUI_AV_CB& cb = btui_av_cb;
  if (cb.codec_started) return;
  for (int i = 0; i < BTUI_NUM_PCM_BUFS; i++) {
    tBTUI_PCM_BUF& b = cb.buf[i];
    b.p_data = b.data;
    b.index = cb.buf_index++;
    b.free = 1;
    b.len = 0;
    StoreState(&b, BTUI_PCM_EMPTY);
    b.p_next = &cb.buf[(i + 1) % BTUI_NUM_PCM_BUFS];
  }
  FreeOutq();
  if (codec_type != 0) return;
  p_wav_hdr = &cb.buf[0];
  p_enc_hdr = &cb.buf[0];
  cb.codec_started = 1;
  // The staging buffer keeps what it holds: at most the piece of a frame
  // that a drain left of this connection (the last connection's bytes went
  // when it closed).
  btui_wav_start_timer(0);
}

void btui_codec_stop(UINT8) {
  std::unique_lock<std::mutex> lock(reader_mu, std::defer_lock);
  if (!reader_holds) {
    CutRead(true);
    lock.lock();
    CutRead(false);
  }
  btui_av_cb.codec_started = 0;
  btui_wav_stop_timer();
  btui_wav_close();
  // Only now may the tick thread hand in the next connection.
  drain_until = 0;
  started_sent = 0;
  FreeOutq();
}

void btui_codec_close(UINT8 codec_type) {
  btui_codec_stop(codec_type);
  btui_av_cb.codec_closing = 1;
  if (wav_timer_thread_created) {
    // Woken, the thread sees codec_closing and returns at its own pace.
    const UINT64 one = 1;
    if (write(wake_fd, &one, sizeof(one)) < 0) perror("eventfd");
    pthread_join(wav_timer_thread_id, nullptr);
    wav_timer_thread_created = false;
  }
  if (wake_fd >= 0) close(wake_fd);
  wake_fd = -1;
}

BT_HDR* btui_codec_readbuf(UINT8 codec_type) {
  if (codec_type != 0 && codec_type != 1) {
    PUMP_TRACE(TRACE_TYPE_ERROR, "btui_codec_readbuf: Unknown codec type");
    return nullptr;
  }
  return (BT_HDR*)GKI_dequeue(&btui_av_cb.outq);
}

int btui_wav_start_timer(UINT32) {
  tBTUI_AV_CB& cb = btui_av_cb;
  if (cb.codec_started) {
    GKI_send_event(SBC_TASK, BTUI_SBC_EVT_ENCODE);
    num_pcm_bufs_to_read = 2;
    GKI_send_event(AVR_TASK, BTUI_AVR_EVT_READ);
  }
  if (cb.timer_running)
    PUMP_TRACE(TRACE_TYPE_DEBUG, "btui_wav_start_timer: Timer is already started!");
  else
    cb.timer_running = 1;
  return 1;
}

void btui_wav_stop_timer(void) {
  num_pcm_bufs_to_read = 0;
  if (!btui_av_cb.timer_running)
    PUMP_TRACE(TRACE_TYPE_DEBUG, "btui_wav_stop_timer: Timer is already stopped!");
  btui_av_cb.timer_running = 0;
}

void kst_av_sco_status(UINT8 up) {
  PUMP_LOG("######### SCO LINK IS %s #########", up ? "UP" : "DOWN");
  AV_WAS_SUSPENDED_BY_AG = up;
  if (!up) {
    last_sco_close_ns = btui_av_now_ns();
    last_sco_close_set = true;
  }
}

// ---- Pacing ----

void btui_wav_tick_reset(void) {
  tick_ref_set = false;
}

INT64 btui_wav_tick_pace(INT64 now) {
  if (!tick_ref_set) {
    tick_ref = now;
    tick_ref_set = true;
    return P;
  }
  const INT64 e = now - tick_ref;
  if (e <= 2 * P) {
    tick_ref += P;
    return 2 * P - e;
  }
  const INT64 n = e / P;
  PUMP_LOG("*******>>>>LATE-FOR-THE-PARTY<<<<******* = %lld", (long long)e);
  num_pcm_bufs_to_read = (INT32)(n + 1 < 2 ? n + 1 : 2);
  tick_ref += n * P;
  return (n + 1) * P - e;
}

// ---- Read cycle (AVR task) ----

namespace {

// Bytes of one sample frame on the PCM socket: 16-bit stereo.
constexpr UINT32 kPcmFrame = 4;

// Moves what is left in the staging buffer to its front, so that a piece
// of a sample frame is joined by the bytes that follow it.
void StagingCompact() {
  if (save_pos) memmove(staging, staging + save_pos, save_length);
  save_pos = 0;
}

}  // namespace

// The framework writes pieces of any size; only whole sample frames leave
// the staging buffer, so a short fill, a dropped read or a drain never
// splits one: the rest of a frame waits there for the bytes that complete it.
UINT32 btui_wav_get_data(int fd, UINT8* p_dst, UINT32 size) {
  StagingCheck();
  fill_underran = false;
  UINT32 done = 0;
  while (done < size) {
    if (save_length < kPcmFrame) {
      StagingCompact();
      const UINT32 room = kStagingSize - save_length;
      const UINT32 n = btui_wav_buffer_read(fd, staging + save_length, size < room ? size : room);
      if (n == 0) break;
      save_length += n;
      continue;
    }
    const UINT32 whole = save_length - save_length % kPcmFrame;
    UINT32 n = size - done < whole ? size - done : whole;
    if (btui_av_cb.up_sample) {
      UINT32 used = 0;
      const int out = bta_av_sbc_up_sample(staging + save_pos, p_dst + done, n, size - done, &used);
      if (out <= 0 || used == 0) break;
      done += (UINT32)out;
      n = used;
    } else {
      n -= n % kPcmFrame;
      if (n == 0) break;
      memcpy(p_dst + done, staging + save_pos, n);
      done += n;
    }
    save_pos += n;
    save_length -= n;
  }
  return done;
}

void btui_drain_socket(int fd) {
  if (fd < 0) return;
  StagingCheck();
  UINT32 total = 0;
  while (total < BTUI_CODEC_BUF_SIZE) {
    const PcmPoll r = PollPcm(fd);
    if (r == kPcmTimeout) {
      PUMP_TRACE(TRACE_TYPE_DEBUG, "btui_drain_socket underrun");
      return;
    }
    if (r == kPcmCut) return;
    if (r == kPcmClosed) {
      PUMP_TRACE(TRACE_TYPE_DEBUG, "Close detected from drain poll");
      btui_codec_stop(0);
      return;
    }
    // Through the staging buffer, which keeps a piece of a frame for later.
    StagingCompact();
    const ssize_t n = recv(fd, staging + save_length, BTUI_CODEC_BUF_SIZE - total, 0);
    if (n == 0) {
      PUMP_TRACE(TRACE_TYPE_DEBUG, "Close detected from drain recv");
      btui_codec_stop(0);
      return;
    }
    if (n < 0) return;
    total += (UINT32)n;
    save_length += (UINT32)n;
    save_pos = save_length - save_length % kPcmFrame;
    save_length %= kPcmFrame;
    PUMP_TRACE(TRACE_TYPE_DEBUG, "Draining count = %d", (int)total);
  }
  PUMP_TRACE(TRACE_TYPE_DEBUG, "stop drain socket");
}

void btui_av_read_cycle(void) {
  tBTUI_AV_CB& cb = btui_av_cb;
  std::lock_guard<std::mutex> lock(reader_mu);
  reader_holds = true;
  for (INT32 i = 0; i < num_pcm_bufs_to_read; i++) {
    cb.pcm_buf_len = BTUI_CODEC_BUF_SIZE;
    cb.out_q_max = BTUI_OUT_Q_MAX;
    const int fd = cb.pcm_fd;
    if (cb.codec_started && fd != -1) {
      tBTUI_PCM_BUF* b = p_wav_hdr;
      if (LoadState(b) != BTUI_PCM_EMPTY) {
        // The encoder is six buffers behind: this read is dropped.
        PUMP_TRACE(TRACE_TYPE_WARNING, "PCM ring full, buffer dropped");
        btui_wav_get_data(fd, dropped_read, cb.pcm_buf_len);
        continue;
      }
      b->len = (INT32)btui_wav_get_data(fd, b->p_data, cb.pcm_buf_len);
      // The audio a short buffer held is lost: said once a stretch of
      // underruns, which a full buffer ends.
      if ((UINT32)b->len == cb.pcm_buf_len) {
        underrun_told = false;
      } else if (b->len != 0 && fill_underran && !underrun_told) {
        PUMP_LOG("PCM underrun: no audio for %d ms, %d bytes dropped", kPollMs, (int)b->len);
        underrun_told = true;
      }
      if (b->len != 0) {
        b->free = 0;
        StoreState(b, BTUI_PCM_FILLED);
        p_wav_hdr = b->p_next;
      }
    } else {
      PUMP_TRACE(TRACE_TYPE_DEBUG, "Not started yet!");
      btui_drain_socket(fd);
    }
  }
  reader_holds = false;
  if (cb.timer_running) GKI_send_event(SBC_TASK, BTUI_SBC_EVT_ENCODE);
  num_pcm_bufs_to_read = 1;
}

// ---- Encode pass (SBC task) ----

namespace {

void Finish(BT_HDR* p) {
  const tSBC_ENC_CB& enc = btui_av_cb.sbc_enc;
  p->event = (UINT16)(p->layer_specific * enc.num_blocks * enc.num_subbands);
  GKI_enqueue(&btui_av_cb.outq, p);
  PUMP_TRACE(TRACE_TYPE_DEBUG, "que-count = %d\n", btui_av_cb.outq.count);
}

// Encodes one full entry into packets of at most fr_per_pkt frames; no
// packet carries frames of two entries.
void Encode(tBTUI_PCM_BUF* b) {
  tBTUI_AV_CB& cb = btui_av_cb;
  if (cb.bytes_per_fr == 0) return;
  UINT32 frames = (UINT32)b->len / cb.bytes_per_fr;
  const UINT16 queued = QueuedPackets();
  if (queued >= cb.out_q_max) {
    PUMP_TRACE(TRACE_TYPE_DEBUG, "sbc_encode_task: outq.count(%d) > out_q_max(%d)\n", queued,
               cb.out_q_max.load());
    PUMP_LOG("Congested: making space for new data");
    for (int i = 0; i < 3; i++)
      if (void* p = GKI_dequeue(&cb.outq)) GKI_freebuf(p);
  }
  const UINT16 fr_per_pkt = cb.fr_per_pkt ? cb.fr_per_pkt : 1;
  BT_HDR* p = nullptr;
  UINT32 done = 0;
  while (frames) {
    if (!p) {
      p = (BT_HDR*)GKI_getpoolbuf(cb.pool_id);
      if (!p) {
        PUMP_LOG("Out of GKI buffers");
        return;
      }
      p->len = 0;
      p->layer_specific = 0;
      p->offset = cb.pkt_offset;
      p->event = 0;
    }
    const UINT32 space = (UINT32)(fr_per_pkt - p->layer_specific);
    UINT32 k = frames < space ? frames : space;
    const UINT16 room = (UINT16)(GKI_get_buf_size(p) - BT_HDR_SIZE - p->offset - p->len);
    const UINT16 fl = SBC_FrameLength(&cb.sbc_enc);
    if (fl == 0) {
      GKI_freebuf(p);
      return;
    }
    if (k * fl > room) k = room / fl;
    if (k == 0) {
      Finish(p);
      p = nullptr;
      continue;
    }
    cb.sbc_enc.p_pcm = (const INT16*)(b->p_data + done * cb.bytes_per_fr);
    cb.sbc_enc.p_out = (UINT8*)(p + 1) + p->offset + p->len;
    cb.sbc_enc.num_frames = (UINT8)k;
    SBC_Encoder(&cb.sbc_enc);
    p->layer_specific += (UINT16)k;
    p->len += (UINT16)(k * cb.sbc_enc.frame_len);
    done += k;
    frames -= k;
    if (p->layer_specific >= fr_per_pkt) {
      Finish(p);
      p = nullptr;
    }
  }
  if (p) Finish(p);
}

}  // namespace

void btui_av_encode_pass(void) {
  tBTUI_AV_CB& cb = btui_av_cb;
  if (!cb.timer_running) return;
  if (!cb.codec_started) {
    if ((drain_until & 1) && !AV_WAS_SUSPENDED_BY_AG) {
      PUMP_LOG("SBC_ENCODE_TASK: Clearing Draining");
      drain_until &= ~1u;
      btapp_av_start_play();
      started_sent = 1;
    }
    FreeOutq();
    return;
  }
  for (;;) {
    // Only the oldest entry not yet released: one the reader fills after
    // it is never taken before it.
    tBTUI_PCM_BUF* found = p_enc_hdr;
    if (!found || LoadState(found) != BTUI_PCM_FILLED) break;
    StoreState(found, BTUI_PCM_ENCODING);
    if (cb.codec_closing) break;
    if (!cb.codec_started) {
      FreeOutq();
      return;
    }
    if ((UINT32)found->len == cb.pcm_buf_len) Encode(found);
    Release(found);
    // A stream start meanwhile has set the position anew: it stays.
    p_enc_hdr.compare_exchange_strong(found, found->p_next);
  }
  if (av_was_suspended_by_hs == 1) {
    PUMP_LOG("sbc codec drop packets due to remote suspend");
    FreeOutq();
  } else if (QueuedPackets() && cb.p_codec_cback) {
    cb.p_codec_cback(1);
  }
}

// ---- Tick thread ----

namespace {

// A new PCM connection: closed, drained while SCO is up, or streamed.
void OnConnection(int fd) {
  tBTUI_AV_CB& cb = btui_av_cb;
  if (cb.av_state == BTUI_AV_STATE_DISCONNECTING || cb.codec_closing) {
    PUMP_LOG("Detected state BTUI_AV_STATE_DISCONNECTING, close codec");
    close(fd);
    return;
  }
  if (av_was_suspended_by_hs == 1 && !isRestartOnSuspendNeeded()) {
    PUMP_LOG("AVDTP Suspended: Close socket");
    close(fd);
    return;
  }
  if (AV_WAS_SUSPENDED_BY_AG) {
    cb.pcm_fd = fd;
    drain_until |= 1u;
    btui_wav_start_timer(0);
    PUMP_LOG("Timer-tick: Suspended");
    return;
  }
  PUMP_TRACE(TRACE_TYPE_DEBUG, "SCO not active, start stream");
  cb.pcm_fd = fd;
  started_sent = 1;
  if (cb.av_state == BTUI_AV_STATE_STARTED) {
    PUMP_LOG("Resuming without sending A2DP_Start");
  } else {
    if (last_sco_close_set && btui_av_now_ns() - last_sco_close_ns <= 500000000LL) {
      __android_log_print(ANDROID_LOG_DEBUG,
                          "KST_AV_CODEC:", "SCO closed recently. Delay AV start");
      btui_av_delay_ns(500000000LL);
    }
    btapp_av_start_play();
  }
  if (av_was_suspended_by_hs == 1) av_was_suspended_by_hs = 0;
}

void* btui_wav_timer_cback(void*) {
  tBTUI_AV_CB& cb = btui_av_cb;
  btui_wav_tick_reset();
  for (;;) {
    if (cb.codec_closing) break;
    if (!started_sent && !(drain_until & 1)) {
      PUMP_TRACE(TRACE_TYPE_DEBUG, "SBC_ENCODE_TASK: waiting for incoming socket connection...");
      const int fd = btui_av_pcm_accept(cb.listen_fd);
      if (fd == -2) continue;
      if (fd < 0) {
        perror("accept");
        break;
      }
      OnConnection(fd);
      continue;
    }
    if (cb.pcm_fd == -1) {
      WaitWake(2000000LL);
      continue;
    }
    GKI_send_event(AVR_TASK, BTUI_AVR_EVT_READ);
    WaitWake(btui_wav_tick_pace(btui_av_now_ns()));
  }
  return nullptr;
}

}  // namespace

int btui_av_create_tick_thread(void) {
  if (wav_timer_thread_created) return 0;
  if (wake_fd < 0) wake_fd = eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) return -1;
  if (pthread_create(&wav_timer_thread_id, nullptr, btui_wav_timer_cback, nullptr) != 0) {
    PUMP_TRACE(TRACE_TYPE_ERROR, "pthread_create failed!\n\r");
    return -1;
  }
  wav_timer_thread_created = true;
  struct sched_param param;
  int policy;
  if (pthread_getschedparam(wav_timer_thread_id, &policy, &param) == 0) {
    param.sched_priority = 13;
    // Refused without the privilege (tests, scratch roots): pacing then
    // runs at normal priority.
    pthread_setschedparam(wav_timer_thread_id, SCHED_FIFO, &param);
  }
  return 0;
}

// ---- Task bodies ----
// They replace the idle bodies of the SBC and AVR tasks once this library
// is linked into the daemon. Each event bit is handled on its own, so an
// encode request that arrives together with another event is not lost.

void sbc_encode_task(UINT32) {
  for (;;) {
    const UINT16 evt = GKI_wait(0xFFFF, 0);
    if (evt & BTUI_PUMP_EVT_STOP) {
      PUMP_TRACE(TRACE_TYPE_DEBUG, "SBC TASK: EXITING TASK");
      return;
    }
    if ((evt & BTUI_SBC_EVT_CREATE_THREAD) && btui_av_create_tick_thread() < 0) return;
    if (evt & BTUI_SBC_EVT_ENCODE) btui_av_encode_pass();
  }
}

void av_src_read_task(UINT32) {
  for (;;) {
    const UINT16 evt = GKI_wait(0xFFFF, 0);
    if (evt & BTUI_PUMP_EVT_STOP) {
      __android_log_print(ANDROID_LOG_INFO, "KST_AV_CODEC:", "%s is exiting.", "av_src_read_task");
      return;
    }
    if (evt & BTUI_AVR_EVT_READ) btui_av_read_cycle();
  }
}
