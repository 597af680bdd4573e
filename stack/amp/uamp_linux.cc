// Linux port of the AMP transport: the WLAN driver's sockets, its private
// set-variable ioctl and the two receive threads.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "amp_int.h"
#include "plat_log.h"
#include "plat_root.h"
#include "plat_wlan.h"
#include "trace_gates.h"

#define LOG_TAG "UAMP_LINUX"
#define UAMP_ERR(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)
#define UAMP_INFO(...) __android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__)
#define UAMP_DBG(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)
#define UAMP_VERB(...) __android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, __VA_ARGS__)

// Driver types whose interface carries the AMP (two- and three-letter names).
static const char* const kDrvType2 = "wl";
static const char* const kDrvType3 = "pal";

static const UINT8 kSnapHdr[UAMP_SNAP_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58, 0x00, 0x01};

tUAMP_MGR g_uamp_mgr;
static UINT8 uamp_send_buf[UAMP_SEND_BUF_SIZE];

static void uamp_if_up(void) {
  plat_wlan_if_up("eth0");
}

int wlan_get_dev_type(const char* ifname, char* type) {
  char name[32];
  int r = plat_wlan_driver_name(ifname, name, sizeof(name));
  type[0] = 0;
  if (r != 0) return r;
  memcpy(type, name, 3);
  type[3] = 0;
  return 0;
}

void wlan_get_interface_name(char* name) {
  name[0] = 0;
  FILE* f = fopen(plat_path("/proc/net/dev").c_str(), "re");
  if (!f) return;
  char line[256];
  int n = 0;
  while (fgets(line, sizeof(line), f)) {
    if (n++ < 2) continue;
    char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    char* colon = strchr(p, ':');
    if (!colon || colon == p || colon - p >= UAMP_IFNAME_LEN) continue;
    *colon = 0;
    char type[4];
    if (wlan_get_dev_type(p, type) != 0) continue;
    if (!strncmp(type, kDrvType2, 2) || !strncmp(type, kDrvType3, 3)) {
      memcpy(name, p, (size_t)(colon - p) + 1);
      break;
    }
  }
  fclose(f);
}

BOOLEAN wlan_is_drv_init_done(void) {
  return TRUE;
}

BOOLEAN UAMP_Init(void (*p_cback)(void)) {
  uamp_if_up();
  memset(&g_uamp_mgr, 0, sizeof(g_uamp_mgr));
  g_uamp_mgr.p_cback = p_cback;
  g_uamp_mgr.port.evt_sock = g_uamp_mgr.port.pkt_sock = -1;
  wlan_get_interface_name(g_uamp_mgr.ifname);
  UAMP_INFO("WLAN interface: %s", g_uamp_mgr.ifname);
  return TRUE;
}

// Frames are taken only from our own interface; data only from the peer of
// the physical link once one is known.
static BOOLEAN uamp_from_expected(const tUAMP_PORT* p_port, int ifindex, const UINT8* src,
                                  BOOLEAN data) {
  if (ifindex != p_port->ifindex) return FALSE;
  if (!data || !p_port->peer_mac_valid) return TRUE;
  return memcmp(src, p_port->peer_mac, 6) == 0;
}

void uamp_handle_event(tUAMP_PORT* p_port) {
  int ifindex;
  UINT8 src[6];
  ssize_t n =
      plat_wlan_recv(p_port->evt_sock, p_port->evt_buf, sizeof(p_port->evt_buf), &ifindex, src);
  if (n == 0) UAMP_ERR("%s: EOF on event socket", __func__);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // End of file is the driver going away as much as an error is.
    if (n < 0) UAMP_ERR("%s: Error reading event socket: %s\n", __func__, strerror(errno));
    __atomic_store_n(&p_port->lost, TRUE, __ATOMIC_RELAXED);
    hcisu_amp_error();
    uamp_if_up();
    wlan_get_interface_name(g_uamp_mgr.ifname);
    if (g_uamp_mgr.ifname[0]) {
      UAMP_ERR("handle_event: Re-enable wifi interface for BT AMP");
      hcisu_amp_dev_present();
    }
    return;
  }
  if (!uamp_from_expected(p_port, ifindex, src, FALSE)) return;
  UINT16 dlen;
  if (uamp_event_frame_hci(p_port->evt_buf, n, &dlen))
    hcisu_handle_amp_evt_buf(p_port->evt_buf + UAMP_EVT_DATA_OFS, dlen);
}

BOOLEAN uamp_event_frame_hci(const UINT8* f, long n, UINT16* p_len) {
  if (n < UAMP_EVT_DATA_OFS) return FALSE;
  UINT32 type = (UINT32)f[28] << 24 | f[29] << 16 | f[30] << 8 | f[31];
  UINT32 dlen = (UINT32)f[44] << 24 | f[45] << 16 | f[46] << 8 | f[47];
  if (type != UAMP_EVT_TYPE_HCI || dlen > (UINT32)(n - UAMP_EVT_DATA_OFS)) return FALSE;
  // An HCI event needs its code and parameter length, and all its parameters.
  if (dlen < 2 || (UINT32)f[UAMP_EVT_DATA_OFS + 1] + 2 > dlen) return FALSE;
  *p_len = (UINT16)dlen;
  return TRUE;
}

BOOLEAN uamp_data_frame_acl(const UINT8* f, long n) {
  // The HCI ACL header (4 bytes) must follow the LLC/SNAP header whole, with
  // the data length it announces.
  return n >= UAMP_SNAP_LEN + 4 && memcmp(f, kSnapHdr, UAMP_SNAP_LEN) == 0 &&
         (UINT32)(f[UAMP_SNAP_LEN + 2] | f[UAMP_SNAP_LEN + 3] << 8) + 4 <=
             (UINT32)(n - UAMP_SNAP_LEN);
}

void uamp_handle_rx_pkt(tUAMP_PORT* p_port) {
  BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  UINT8 discard[UAMP_SEND_BUF_SIZE];
  UINT8* p_rx = p_buf ? (UINT8*)p_buf : discard;
  UINT16 room =
      p_buf ? (UINT16)(GKI_get_buf_size(p_buf) < UAMP_SEND_BUF_SIZE ? GKI_get_buf_size(p_buf)
                                                                    : UAMP_SEND_BUF_SIZE)
            : UAMP_SEND_BUF_SIZE;
  int ifindex;
  UINT8 src[6];
  ssize_t n = plat_wlan_recv(p_port->pkt_sock, p_rx, room, &ifindex, src);
  if (n < 0) {
    int e = errno;
    if (p_buf) GKI_freebuf(p_buf);
    if (e == EINTR || e == EAGAIN) return;
    UAMP_ERR("%s: Error reading packet rx socket: %s\n", __func__, strerror(e));
    __atomic_store_n(&p_port->lost, TRUE, __ATOMIC_RELAXED);
    hcisu_amp_error();
    return;
  }
  if (n == 0) {
    if (p_buf) GKI_freebuf(p_buf);
    UAMP_ERR("%s: EOF on packet rx socket", __func__);
    __atomic_store_n(&p_port->eof, TRUE, __ATOMIC_RELAXED);
    return;
  }
  if (!p_buf) return;  // no buffer: the frame is dropped
  if (!uamp_from_expected(p_port, ifindex, src, TRUE) || !uamp_data_frame_acl(p_rx, n)) {
    GKI_freebuf(p_buf);
    return;
  }
  static_assert(sizeof(BT_HDR) == UAMP_SNAP_LEN,
                "the message header takes the SNAP header's place");
  p_buf->event = (UINT16)(BT_EVT_TO_BTU_HCI_ACL + p_port->port_id);
  p_buf->len = (UINT16)(n - UAMP_SNAP_LEN);
  p_buf->offset = 0;
  p_buf->layer_specific = 0;
  hcisu_amp_deliver(p_buf, FALSE);
}

static BOOLEAN uamp_wait(int sock, int pipe_rd, BOOLEAN* p_stop) {
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(sock, &rd);
  FD_SET(pipe_rd, &rd);
  int r = select((sock > pipe_rd ? sock : pipe_rd) + 1, &rd, nullptr, nullptr, nullptr);
  if (r < 0) {
    if (errno == EINTR) return TRUE;
    return FALSE;
  }
  if (FD_ISSET(pipe_rd, &rd)) {
    *p_stop = TRUE;
    return FALSE;
  }
  return TRUE;
}

// Either reader thread may find the driver gone; both stop then.
static bool port_gone(tUAMP_PORT* p_port) {
  return __atomic_load_n(&p_port->lost, __ATOMIC_RELAXED) ||
         __atomic_load_n(&p_port->eof, __ATOMIC_RELAXED);
}

static void* event_thread(void* arg) {
  tUAMP_PORT* p_port = (tUAMP_PORT*)arg;
  UAMP_DBG("Start event wait loop\n");
  for (;;) {
    BOOLEAN stop = FALSE;
    if (!uamp_wait(p_port->evt_sock, p_port->evt_pipe[0], &stop)) {
      if (stop)
        UAMP_DBG("%s: stop rcvd on dispatcher pipe\n", __func__);
      else
        UAMP_ERR("%s: Unhandled signal on vltn event socket\n", __func__);
      break;
    }
    uamp_handle_event(p_port);
    if (port_gone(p_port)) break;
  }
  UAMP_DBG("%s: End event wait loop\n", __func__);
  close(p_port->evt_sock);
  close(p_port->evt_pipe[0]);
  UAMP_VERB("Exit %s\n", __func__);
  return nullptr;
}

static void* packet_rx_thread(void* arg) {
  tUAMP_PORT* p_port = (tUAMP_PORT*)arg;
  UAMP_DBG("Start packet rx wait loop\n");
  for (;;) {
    BOOLEAN stop = FALSE;
    if (!uamp_wait(p_port->pkt_sock, p_port->pkt_pipe[0], &stop)) {
      if (stop)
        UAMP_DBG("%s: stop rcvd on dispatcher pipe\n", __func__);
      else
        UAMP_ERR("packet_rx_thread(): Unhandled signal %d on pkt rx socket\n", errno);
      break;
    }
    uamp_handle_rx_pkt(p_port);
    if (port_gone(p_port)) break;
  }
  UAMP_DBG("%s: End packet rx wait loop\n", __func__);
  close(p_port->pkt_sock);
  close(p_port->pkt_pipe[0]);
  UAMP_VERB("Exit %s\n", __func__);
  return nullptr;
}

// Opens one receiver: socket, stop pipe and thread; the socket or -1.
static int init_rx(tUAMP_PORT* p_port, BOOLEAN raw, int* p_sock, int* p_pipe,
                   void* (*thread)(void*), pthread_t* p_tid) {
  if (!g_uamp_mgr.ifname[0]) {
    UAMP_ERR("%s: Cannot open socket", __func__);
    return -1;
  }
  int idx = plat_wlan_ifindex(g_uamp_mgr.ifname);
  if (idx < 0) {
    UAMP_ERR("%s: Cannot get index %d\n", __func__, errno);
    return -1;
  }
  p_port->ifindex = idx;
  int s = plat_wlan_open(g_uamp_mgr.ifname, idx, raw,
                         raw ? PLAT_WLAN_PROTO_EVENT : PLAT_WLAN_PROTO_8022);
  if (s < 0) {
    UAMP_ERR(raw ? "%s: Cannot bind event socket" : "%s: Cannot bind socket", __func__);
    return -1;
  }
  if (pipe(p_pipe) < 0) {
    UAMP_ERR("%s: pipe failed\n", __func__);
    close(s);
    return -1;
  }
  *p_sock = s;
  if (pthread_create(p_tid, nullptr, thread, p_port) != 0) {
    close(s);
    close(p_pipe[0]);
    close(p_pipe[1]);
    *p_sock = -1;
    return -1;
  }
  pthread_detach(*p_tid);
  return s;
}

BOOLEAN UAMP_Open(UINT8 port_id) {
  if (port_id != UAMP_PORT_ID) return FALSE;
  tUAMP_PORT* p = &g_uamp_mgr.port;
  p->lost = FALSE;
  p->eof = FALSE;
  p->peer_mac_valid = FALSE;
  pthread_t tid;
  if (init_rx(p, TRUE, &p->evt_sock, p->evt_pipe, event_thread, &tid) < 0) {
    UAMP_ERR("Error opening uamp port");
    return FALSE;
  }
  if (init_rx(p, FALSE, &p->pkt_sock, p->pkt_pipe, packet_rx_thread, &tid) < 0) {
    close(p->evt_pipe[1]);  // ends the event thread
    UAMP_ERR("Error opening uamp port");
    return FALSE;
  }
  sched_param sp;
  int policy;
  if (pthread_getschedparam(tid, &policy, &sp) == 0) pthread_setschedparam(tid, SCHED_OTHER, &sp);
  p->port_id = port_id;
  p->open = TRUE;
  UAMP_INFO("uamp port opened");
  return TRUE;
}

void UAMP_Close(UINT8 port_id) {
  tUAMP_PORT* p = &g_uamp_mgr.port;
  if (port_id != UAMP_PORT_ID || !p->open) return;
  p->open = FALSE;
  close(p->evt_pipe[1]);
  close(p->pkt_pipe[1]);
}

void UAMP_SetPeerMac(const UINT8* p_mac) {
  tUAMP_PORT* p = &g_uamp_mgr.port;
  if (p_mac) memcpy(p->peer_mac, p_mac, 6);
  p->peer_mac_valid = p_mac != nullptr;
}

int wlan_ioctl(UINT32 len) {
  tPLAT_WLAN_IOC req{};
  req.cmd = PLAT_WLAN_IOC_SET_VAR;
  req.buf = uamp_send_buf;
  req.len = len;
  req.set = 1;
  req.magic = PLAT_WLAN_IOC_MAGIC;
  if (plat_wlan_priv_ioctl(g_uamp_mgr.ifname, &req) < 0) {
    UAMP_ERR("wlan_ioctl: cmd %u len %u set %u failed: errno=%d", req.cmd, len, req.set, errno);
    return -1;
  }
  return 0;
}

UINT16 UAMP_Write(UINT8 port_id, const UINT8* p, UINT16 len, UINT8 channel) {
  (void)port_id;
  const char* tag = channel == UAMP_CH_HCI_CMD ? "HCI_cmd" : "HCI_ACL_data";
  size_t tag_len = strlen(tag) + 1;
  int r = -1;
  if ((channel == UAMP_CH_HCI_CMD || channel == UAMP_CH_HCI_DATA) &&
      tag_len + len <= sizeof(uamp_send_buf)) {
    memcpy(uamp_send_buf, tag, tag_len);
    memcpy(uamp_send_buf + tag_len, p, len);
    r = wlan_ioctl((UINT32)(tag_len + len));
    if (r == 0) return len;
  }
  UAMP_ERR("UAMP_Write error: %i  ( 0=success )\n", r);
  return 0;
}
