// UART serial port: raw 8N1 with RTS/CTS at one of sixteen speeds, a reader
// thread queuing received bytes for the HCI task, and the wake-line ioctls.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>

#include "hci_int.h"
#include "plat_log.h"
#include "plat_root.h"
#include "qre_main_api.h"

#define USERIAL_TAG "USERIAL_LINUX"
#define READ_LIMIT 4104

// The device path and tunnel host are the start-up options' ("hp", "hwtun").
#define userial_dev qre_uart_name
// The emulator host's address when "hwtun" gives none.
#define BTHW_DEFAULT_HOST "10.0.2.2"

UINT16 kst_cfg_get_hwtun_port(void);

namespace {

const UINT32 userial_baud_tbl[16] = {300,     600,     1200,    2400,   9600,   19200,
                                     57600,   115200,  230400,  460800, 921600, 1000000,
                                     1500000, 2000000, 3000000, 4000000};
// Terminal speeds by code; 0 where the port refuses the code.
const speed_t userial_speed_tbl[16] = {0,      B600,     B1200,    0,       B9600,   B19200,
                                       B57600, B115200,  B230400,  B460800, B921600, B1000000,
                                       0,      B2000000, B3000000, B4000000};

const UINT8 userial_features[40] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1,
                                    1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};

struct tLINUX_CB {
  UINT32 bt_wake_state;
  int sock;
  tUSERIAL_CBACK* p_cback;
  UINT8 port;
  tUSERIAL_OPEN_CFG open_cfg;
};

tLINUX_CB linux_cb;
pthread_t worker_thread;
bool worker_running;
std::atomic<bool> reader_stop;  // ends a reader waiting for a buffer
int signal_fds[2] = {-1, -1};
BUFFER_Q Userial_in_q;
BT_HDR* pbuf_USERIAL_Read;

void ulog(int prio, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ulog(int prio, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(prio, USERIAL_TAG, fmt, ap);
  va_end(ap);
}

speed_t speed_of(UINT8 code) {
  if (code > 15 || userial_speed_tbl[code] == 0) {
    HCI_APPL_TRACE_AT(TRACE_TYPE_ERROR, "USERIAL_Open: unsupported baud idx %i", code);
    return 0;
  }
  return userial_speed_tbl[code];
}

bool format_ok(UINT16 fmt) {
  return (fmt & 0x03C0) && (fmt & 0x0038) && (fmt & (USERIAL_STOPBITS_1 | USERIAL_STOPBITS_2));
}

int create_signal_sockets() {
  if (signal_fds[0] >= 0) return 0;
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, signal_fds) < 0) {
    ulog(ANDROID_LOG_ERROR, "create_signal_sockets:socketpair failed, errno: %d", errno);
    signal_fds[0] = signal_fds[1] = -1;
    return -1;
  }
  return 0;
}

void* userial_read_thread(void*) {
  for (;;) {
    BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf_ctrl(HCI_ACL_POOL_ID);
    if (p_buf == nullptr) {
      // Bytes wait in the driver until the stack frees a buffer.
      ulog(ANDROID_LOG_WARN, "userial_read_thread(): GKI_getbuf --- 0 no more buffers\n");
      p_buf = (BT_HDR*)GKI_getpoolbuf_wait(HCI_ACL_POOL_ID, &reader_stop);
      if (p_buf == nullptr) return nullptr;
    }
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    create_signal_sockets();
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(linux_cb.sock, &rd);
    int maxfd = linux_cb.sock;
    if (signal_fds[1] >= 0) {
      FD_SET(signal_fds[1], &rd);
      if (signal_fds[1] > maxfd) maxfd = signal_fds[1];
    }
    int n = select(maxfd + 1, &rd, nullptr, nullptr, nullptr);
    if (n < 0) {
      if (errno == EINTR) {
        GKI_freebuf(p_buf);
        continue;
      }
      ulog(ANDROID_LOG_DEBUG, "select failed\n");
      GKI_freebuf(p_buf);
      return nullptr;
    }
    if (signal_fds[1] >= 0 && FD_ISSET(signal_fds[1], &rd)) {
      char c;
      ulog(ANDROID_LOG_DEBUG, "socket signaled");
      if (read(signal_fds[1], &c, 1) < 0) {
      }
      ulog(ANDROID_LOG_DEBUG, "socket signal reseted");
      GKI_freebuf(p_buf);
      return nullptr;
    }
    ssize_t r = read(linux_cb.sock, (UINT8*)(p_buf + 1), READ_LIMIT);
    if (r < 0 && errno == EINTR) {
      GKI_freebuf(p_buf);
      continue;
    }
    if (r == 0) ulog(ANDROID_LOG_WARN, "read() returned 0!");
    if (r <= 0) {
      ulog(ANDROID_LOG_WARN, "my_read return size <=0:%d, exiting userial_read_thread", (int)r);
      GKI_freebuf(p_buf);
      return nullptr;
    }
    p_buf->len = (UINT16)r;
    GKI_enqueue(&Userial_in_q, p_buf);
    // A transport that asked to be called takes the bytes on this thread;
    // otherwise the HCI task is woken to read them.
    if (linux_cb.p_cback)
      linux_cb.p_cback(linux_cb.port, USERIAL_RX_READY_EVT, nullptr);
    else
      GKI_send_event(HCI_TASK, APPL_EVT_0);
  }
}

bool apply_speed(int fd, speed_t sp) {
  termios t;
  tcflush(fd, TCIOFLUSH);
  if (tcgetattr(fd, &t) != 0) return false;
  cfsetospeed(&t, sp);
  cfsetispeed(&t, sp);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  tcflush(fd, TCIOFLUSH);
  return true;
}

void userial_change_rate(UINT8 code) {
  fprintf(stderr, "userial_change_rate(): changeing baud rate via TCIO \n");
  ulog(ANDROID_LOG_INFO, "userial_change_rate: (): changeing baud rate via TCIO \n");
  speed_t sp = speed_of(code);
  if (sp == 0) return;
  linux_cb.open_cfg.baud = code;
  if (linux_cb.sock >= 0 && isatty(linux_cb.sock) && !apply_speed(linux_cb.sock, sp))
    ulog(ANDROID_LOG_ERROR, "userial_change_rate: cannot set speed code %d", code);
}

}  // namespace

int userial_fd(void) {
  return linux_cb.sock;
}

BOOLEAN userial_baud_to_code(UINT32 bps, UINT8* p_code) {
  for (UINT8 i = 0; i < 16; i++) {
    if (userial_baud_tbl[i] == bps && userial_speed_tbl[i] != 0) {
      *p_code = i;
      return TRUE;
    }
  }
  return FALSE;
}

void USERIAL_Init(void*) {
  ulog(ANDROID_LOG_INFO, "USERIAL_Init");
  memset(&linux_cb, 0, sizeof linux_cb);
  linux_cb.sock = -1;
  GKI_init_q(&Userial_in_q);
  pbuf_USERIAL_Read = nullptr;
}

BOOLEAN USERIAL_Open(UINT8 port, tUSERIAL_OPEN_CFG* p_cfg, tUSERIAL_CBACK* p_cback) {
  ulog(ANDROID_LOG_INFO, "USERIAL_Open( port: %d, baud: %d", port, p_cfg->baud);
  if (port > MAX_SERIAL_PORT) {
    ulog(ANDROID_LOG_DEBUG, "Port > MAX_SERIAL_PORT\n");
    return FALSE;
  }
  speed_t sp = speed_of(p_cfg->baud);
  if (sp == 0) return FALSE;
  if (!format_ok(p_cfg->fmt)) {
    ulog(ANDROID_LOG_ERROR, "USERIAL_Open: unsupported format 0x%04x", p_cfg->fmt);
    return FALSE;
  }
  if (port != USERIAL_PORT_1) {
    ulog(ANDROID_LOG_ERROR, "USERIAL_Open: no device path for port %d", port);
    return FALSE;
  }
  if (strcmp(userial_dev, "hwtun") == 0) {
    const char* host = qre_hwtun_host[0] ? qre_hwtun_host : BTHW_DEFAULT_HOST;
    ulog(ANDROID_LOG_INFO, "Connecting BT HW tunnel at %s\n", host);
    for (;;) {
      int s = bthw_client_open(host, kst_cfg_get_hwtun_port(), USERIAL_GetLineSpeed(p_cfg->baud));
      if (s >= 0) {
        linux_cb.sock = s;
        break;
      }
      if (s == BTHW_STOPPED || bthw_pause_or_stop(1000)) {
        ulog(ANDROID_LOG_INFO, "BT HW tunnel not opened: shutting down");
        return FALSE;
      }
    }
  } else {
    std::string path = plat_path(userial_dev);
    ulog(ANDROID_LOG_INFO, "%s opening %s", "USERIAL_Open", path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
      ulog(ANDROID_LOG_INFO, "%s unable to open %s", "USERIAL_Open", path.c_str());
      return FALSE;
    }
    termios t;
    tcflush(fd, TCIOFLUSH);
    if (tcgetattr(fd, &t) != 0) {
      ulog(ANDROID_LOG_ERROR, "USERIAL_Open: %s is not a terminal", path.c_str());
      close(fd);
      return FALSE;
    }
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CRTSCTS;
    if (!(p_cfg->fmt & USERIAL_STOPBITS_1)) t.c_cflag |= CSTOPB;
    if (tcsetattr(fd, TCSANOW, &t) != 0 || !apply_speed(fd, sp)) {
      ulog(ANDROID_LOG_ERROR, "USERIAL_Open: cannot configure %s", path.c_str());
      close(fd);
      return FALSE;
    }
    linux_cb.sock = fd;
    UINT32 st = 0;
    userial_driver_ioctl(fd, USERIAL_IOCTL_BT_WAKE_ASSERT, nullptr);
    userial_driver_ioctl(fd, USERIAL_IOCTL_BT_WAKE_GET_ST, &st);
    if (st == 0)
      ulog(ANDROID_LOG_INFO,
           "\n***userial_io_init_bt_wake(): Ooops, asserted BT_WAKE signal, but still got "
           "BT_WAKE state == to %d\n",
           (int)st);
    linux_cb.bt_wake_state = 1;
    ulog(ANDROID_LOG_DEBUG, "sock = %d\n", fd);
  }
  linux_cb.p_cback = p_cback;
  linux_cb.port = port;
  linux_cb.open_cfg = *p_cfg;
  // Made before the reader starts, so that a close right after the open
  // always finds the stop socket.
  create_signal_sockets();
  reader_stop.store(false);
  if (pthread_create(&worker_thread, nullptr, userial_read_thread, nullptr) != 0) {
    fprintf(stderr, "pthread_create failed!\n\r");
    close(linux_cb.sock);
    linux_cb.sock = -1;
    return FALSE;
  }
  worker_running = true;
  sched_param param{};
  param.sched_priority = 10;
  pthread_setschedparam(worker_thread, SCHED_FIFO, &param);  // refused without privilege
  ulog(ANDROID_LOG_INFO, "Leaving USERIAL_Open");
  return TRUE;
}

UINT16 USERIAL_Read(UINT8, UINT8* p_data, UINT16 len) {
  UINT16 total = 0;
  while (total < len) {
    if (pbuf_USERIAL_Read == nullptr) {
      pbuf_USERIAL_Read = (BT_HDR*)GKI_dequeue(&Userial_in_q);
      if (pbuf_USERIAL_Read == nullptr) break;
    }
    BT_HDR* b = pbuf_USERIAL_Read;
    UINT16 n = b->len < len - total ? b->len : (UINT16)(len - total);
    memcpy(p_data + total, (UINT8*)(b + 1) + b->offset, n);
    total += n;
    b->offset += n;
    b->len -= n;
    if (b->len == 0) {
      GKI_freebuf(b);
      pbuf_USERIAL_Read = nullptr;
    }
  }
  return total;
}

UINT16 USERIAL_Write(UINT8, const UINT8* p_data, UINT16 len) {
  UINT16 done = 0;
  while (done < len) {
    ssize_t w = write(linux_cb.sock, p_data + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += (UINT16)w;
  }
  return done;
}

void USERIAL_Ioctl(UINT8 port, UINT8 op, void* p_data) {
  switch (op) {
    case USERIAL_OP_BAUD_WR:
      ulog(ANDROID_LOG_INFO,
           "USERIAL_Ioctl: Received USERIAL_OP_BAUD_WR on port: %d, ioctl baud%i\n", port,
           p_data ? *(UINT8*)p_data : 0);
      linux_cb.port = port;
      if (p_data) userial_change_rate(*(UINT8*)p_data);
      break;
    case USERIAL_OP_SCO_UP:
    case USERIAL_OP_SCO_DOWN: {
      bool up = op == USERIAL_OP_SCO_UP;
      ulog(ANDROID_LOG_DEBUG, up ? "USERIAL_Ioctl: Received USERIAL_OP_SCO_UP ioctl\n"
                                 : "USERIAL_Ioctl: Received USERIAL_OP_SCO_DOWN ioctl\n");
      UINT16 v = p_data ? *(UINT16*)p_data : 0;
      UINT8 arg[3] = {(UINT8)v, (UINT8)(v >> 8), (UINT8)(up ? 0x30 : 0x00)};
      userial_driver_ioctl(linux_cb.sock, up ? USERIAL_IOCTL_SCO_UP : USERIAL_IOCTL_SCO_DOWN, arg);
      break;
    }
    case USERIAL_OP_ASSERT_BT_WAKE:
      if (linux_cb.bt_wake_state == 0) {
        printf("##### USERIAL_Ioctl: BT_Wake, USERIAL_IO_BT_WAKE_ASSERT ####\n");
        userial_driver_ioctl(linux_cb.sock, USERIAL_IOCTL_BT_WAKE_ASSERT, nullptr);
        linux_cb.bt_wake_state = 1;
      }
      break;
    case USERIAL_OP_DEASSERT_BT_WAKE:
      if (linux_cb.bt_wake_state == 1) {
        linux_cb.bt_wake_state = 0;
        printf("##### USERIAL_Ioctl: BT_Sleep, USERIAL_IO_BT_WAKE_DEASSERT ####\n");
        userial_driver_ioctl(linux_cb.sock, USERIAL_IOCTL_BT_WAKE_DEASSERT, nullptr);
      }
      break;
    case USERIAL_OP_GET_BT_WAKE_STATE:
      userial_driver_ioctl(linux_cb.sock, USERIAL_IOCTL_BT_WAKE_GET_ST, &linux_cb.bt_wake_state);
      if (p_data)
        *(UINT16*)p_data = (UINT16)linux_cb.bt_wake_state;
      else
        printf(
            "##### USERIAL_Ioctl: BT_Wake, USERIAL_IO_BT_WAKE_GET_ST can not return the read "
            "result ####\n");
      break;
    default:
      break;
  }
}

void USERIAL_Close(UINT8) {
  if (worker_running) {
    if (signal_fds[0] >= 0) {
      char c = 1;
      if (write(signal_fds[0], &c, 1) < 0) {
      }
    }
    reader_stop.store(true);
    GKI_wake_buf_waiters();
    int r = pthread_join(worker_thread, nullptr);
    if (r != 0) ulog(ANDROID_LOG_ERROR, "pthread_join() FAILED: result: %d", r);
    worker_running = false;
  }
  for (int& fd : signal_fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ulog(ANDROID_LOG_INFO, "USERIAL_Close");
  if (linux_cb.sock >= 0) {
    userial_driver_ioctl(linux_cb.sock, USERIAL_IOCTL_BT_WAKE_DEASSERT, nullptr);
    linux_cb.bt_wake_state = 0;
    if (close(linux_cb.sock) < 0) perror("close");
  }
  linux_cb.sock = -1;
  if (pbuf_USERIAL_Read) {
    GKI_freebuf(pbuf_USERIAL_Read);
    pbuf_USERIAL_Read = nullptr;
  }
  while (void* p = GKI_dequeue(&Userial_in_q)) GKI_freebuf(p);
}

void userial_close_port(void) {
  USERIAL_Close(linux_cb.port);
}

UINT32 USERIAL_GetLineSpeed(UINT8 baud) {
  return baud > 15 ? 0 : userial_baud_tbl[baud];
}

UINT8 USERIAL_Feature(UINT8 feature) {
  return feature > 39 ? 0 : userial_features[feature];
}

UINT8 USERIAL_ReadBuf(UINT8 port, BT_HDR**) {
  return port ? 0 : 0;
}
UINT8 USERIAL_WriteBuf(UINT8 port, BT_HDR*) {
  return port ? 0 : 0;
}

UINT8 UTIMER_Init(void*) {
  return 0;
}
UINT8 UTIMER_Start(UINT8 id) {
  return id;
}
UINT8 UTIMER_Stop(UINT8 id) {
  return id;
}
UINT8 UTIMER_Read(UINT8 id, UINT32* p_val) {
  if (p_val) *p_val = 0;
  return id;
}
UINT8 UTIMER_Feature(UINT8) {
  return 0;
}

namespace {
std::mutex ioctl_mu;
UINT32 emulated_wake_state;

bool is_serial_driver(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned maj = major(st.st_rdev);
  return !(maj >= 136 && maj <= 143) && maj != 5;  // not a pseudo-terminal
}
}  // namespace

int userial_driver_ioctl(int fd, unsigned long req, void* arg) {
  if (fd >= 0 && is_serial_driver(fd)) return ioctl(fd, req, arg);
  std::lock_guard<std::mutex> l(ioctl_mu);
  switch (req) {
    case USERIAL_IOCTL_BT_WAKE_ASSERT:
      emulated_wake_state = 1;
      return 0;
    case USERIAL_IOCTL_BT_WAKE_DEASSERT:
      emulated_wake_state = 0;
      return 0;
    case USERIAL_IOCTL_BT_WAKE_GET_ST:
      if (arg) *(UINT32*)arg = emulated_wake_state;
      return 0;
    default:
      return 0;
  }
}
