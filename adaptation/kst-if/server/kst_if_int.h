// Framework socket server internals: the control block shared by the
// control connections, the data channels and the tests.
#pragma once
#include <pthread.h>
#include <sys/select.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "kst_if_api.h"

// Server states.
enum { KSTIF_ST_NOT_STARTED = 0, KSTIF_ST_STARTING, KSTIF_ST_RUNNING, KSTIF_ST_STOPPING };

#define KSTIF_FLAG_MULTI_CLIENT 0x01

typedef struct {
  int client_fd;
  int client_fds[KSTIF_MAX_CLIENTS];
  UINT8 flags;
  UINT8 reg_id;
  tKSTIF_DATA_CBACK* p_data_cb;
  tKSTIF_CTRL_CBACK* p_ctrl_cb;
} tKSTIF_SUBSYS_CB;

// One control connection: registering (subsystem KSTIF_SUBSYSTEM_COUNT)
// or attached. Frames are gathered without blocking the server thread.
#define KSTIF_MAX_CONNS 64
#define KSTIF_CONN_REGISTERING KSTIF_SUBSYSTEM_COUNT
typedef struct {
  int fd;  // -1: free
  UINT8 subsystem;
  UINT64 deadline_ms;  // registering: dropped when nothing whole came by then
  UINT32 have;         // bytes read and not yet handled: the start of a frame
  UINT32 discard;      // excess bytes of an over-long frame still to skip
  UINT32 gen;          // changes at each close: a sender knows the client it looked up
  UINT8 buf[KSTIF_MAX_FRAME_LEN];
} tKSTIF_CONN;

// Data-channel record.
typedef struct tKSTIF_WSOCK {
  struct tKSTIF_WSOCK* p_next_active;
  struct tKSTIF_WSOCK* p_prev_active;
  struct tKSTIF_WSOCK* p_next_listen;
  struct tKSTIF_WSOCK* p_prev_listen;
  int owner;
  int in_use;
  int data_fd;
  int listen_fd;
  int subsystem;
  const char* name;
  UINT8 addr[16];
  int port;
  UINT8 sub;
  UINT8* p_rx_buf;
  UINT32 rx_buf_size;
  UINT32 rx_flow;
  UINT32 rx_buf_pending;
  UINT32 external;
  UINT32 tx_wait;  // a send was short: the owner is told when it can go on
} tKSTIF_WSOCK;

typedef struct {
  std::atomic<UINT8> state;
  pthread_t server_thread_id;
  fd_set active_set;
  fd_set read_set;
  fd_set write_set;   // data channels watched for room to write
  fd_set wready_set;  // of those, the ones the last wait found writable
  int max_fd;
  int signal_fds[2];
  int ctrl_fd;
  tKSTIF_SUBSYS_CB sub_cb[KSTIF_SUBSYSTEM_COUNT];
  tKSTIF_CONN conns[KSTIF_MAX_CONNS];
  // Data channels.
  tKSTIF_WSOCK wcb_main[KSTIF_SUBSYSTEM_COUNT][KSTIF_WSOCK_PER_SUBSYS];
  tKSTIF_WSOCK* wsock_by_fd[FD_SETSIZE];  // records by data descriptor
  tKSTIF_WSOCK ws_listen_list;            // sentinels of the two circular lists
  tKSTIF_WSOCK ws_data_list;
  int port_map[KSTIF_DYN_PORT_COUNT];
  UINT8 rx_data_buf[KSTIF_RX_SHARED_LEN];
  char local_server_name[108];
  UINT32 reg_timeout_ms;
} tKSTIF_CB;

extern tKSTIF_CB kst_if_cb;
// Guards the descriptor sets, the subsystem table, the connections and the
// channel records. Never held while a subsystem callback runs.
extern std::recursive_mutex activeset_mutex;
// One per connection slot: the bytes of control frames its socket did not
// take yet. Every write to a control socket is made under m and never
// waits, so frames keep their order and never interleave, and the server
// thread never waits for a client: what the socket does not take waits
// here (the rest of a frame it took in part too: no frame is cut), behind
// it every later frame, and the server thread sends it when the socket is
// writable. A sender on another thread waits for its frame with m
// released, in a poll of the socket; the close waits for those senders
// (its shutdown wakes them at once), so nobody writes to a reused
// descriptor. A client that takes nothing for 1 s, or whose bytes would
// pass the bound, is cut off. m is taken before activeset_mutex.
#define KSTIF_OUTBOX_LEN 65536
typedef struct {
  std::mutex m;
  std::condition_variable gone;  // a waiting sender left the poll
  std::vector<UINT8> bytes;      // unsent bytes from off on
  size_t off;
  UINT64 queued, sent;  // bytes ever handed in and ever taken by the socket
  UINT64 progress_ms;   // since then the waiting bytes wait with none taken
  int pollers;          // senders in a poll of the socket, without m
  bool cut;             // shut down: every send fails until the close
} tKSTIF_OUTBOX;
extern tKSTIF_OUTBOX kst_if_outbox[KSTIF_MAX_CONNS];

#define KSTIF_REG_TIMEOUT_MS 2000

// Logging: information on standard output, errors on standard error.
void kst_if_log(bool error, const char* fn, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Whether a line would be written; the macros test it first, so a line the
// level drops costs no look-up of the names in its arguments.
bool kst_if_log_on(bool error);
#define KSTIF_LOG(error, ...)                                           \
  do {                                                                  \
    if (kst_if_log_on(error)) kst_if_log(error, __func__, __VA_ARGS__); \
  } while (0)
#define KSTIF_INFO(...) KSTIF_LOG(false, __VA_ARGS__)
#define KSTIF_ERR(...) KSTIF_LOG(true, __VA_ARGS__)

void kst_if_wakeup(void);
void kst_if_watch_fd(int fd);            // under activeset_mutex
void kst_if_unwatch_fd(int fd);          // under activeset_mutex
void kst_if_watch_out(int fd, bool on);  // under activeset_mutex
BOOLEAN kst_if_valid_subsys(UINT8 subsystem, const char* fn);
UINT64 kst_if_now_ms(void);

// Data channels, for the server thread.
void wrp_sock_init(void);
void wrp_monitor_data_fds(void);
void wrp_close_all(void);
void ws_del_sub_listeners(UINT8 subsystem);
void wrp_activate_channel(UINT8 subsystem, int handle);
int wrp_sock_listen_on(int fd, int port);

// Control frames: parses the 4-byte head; false for a length below 2.
BOOLEAN kst_if_parse_head(const UINT8* p, UINT16* p_msg_id, UINT16* p_len);
// Feeds one control connection: the server thread calls this when its
// descriptor is readable. Exposed for the fuzzer.
void kst_ifs_serve_conn(int slot);
void kst_if_reset(void);
// Test hooks.
void kst_if_set_reg_timeout_ms(UINT32 ms);
// Leaves out every log line (fuzzer and benchmark runs).
void kst_if_set_log_quiet(bool quiet);
