// Serial-port redirection: the dial-up and reserved serial-port connections
// as the driver's character devices, with modem lines through its ioctls
// and the SIGUSR1 notice.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <thread>

#include "bt_trace.h"
#include "btapp_dg.h"
#include "kst_if_api.h"
#include "plat_btport.h"
#include "plat_properties.h"
#include "plat_root.h"
#include "port_api.h"

// The value 0xFFFF in fd means not redirected. Entries are changed under btapp_dg_lock, because
// the modem event thread searches them.
tBTPORT_REDIR btport_spp = {0xFFFF, 0xFFFF, 0xFFFF};
tBTPORT_REDIR btport_dun = {0xFFFF, 0xFFFF, 0xFFFF};
// Set once by BTPORT_Init from the system property.
BOOLEAN btport_redirection_enable;

// These records cross the ioctl boundary as raw bytes, so a size that differs from the driver's
// has to stop the build.
static_assert(sizeof(tBTPORT_EVENT) == PLAT_BTPORT_EVENT_LEN &&
                  sizeof(tBTPORT_STATUS) == PLAT_BTPORT_STATUS_LEN &&
                  sizeof(tBTPORT_LINES) == PLAT_BTPORT_LINES_LEN,
              "driver records");

namespace {

// The signal handler only passes the descriptor on through this pipe.
int sig_pipe[2] = {-1, -1};

// Called both from the signal handler and from normal code. It just uses write(), which is allowed
// in a handler, and an int is small enough for a pipe to take whole, so descriptors do not mix.
void kick_modem_event(int fd) {
  if (sig_pipe[1] >= 0 && fd >= 0) {
    ssize_t n = write(sig_pipe[1], &fd, sizeof fd);
    (void)n;
  }
}

void sig_port_status_handler(int signo, siginfo_t* info, void*) {
  // The handler may interrupt code that is about to read errno, so the value is put back before
  // returning.
  int saved = errno;
  kick_modem_event(info ? info->si_fd : -1);
  (void)signo;
  errno = saved;
}

// Does the work a signal handler may not do, such as taking locks and calling the stack. It blocks
// until a descriptor arrives and ends when a read does not give a whole one.
void modem_event_thread() {
  int fd;
  while (read(sig_pipe[0], &fd, sizeof fd) == (ssize_t)sizeof fd) btport_modem_event(fd);
}

bool start_sig_thread() {
  // The pipe also serves as the mark that the thread runs, so a second redirection starts no other
  // one.
  if (sig_pipe[0] >= 0) return true;
  if (pipe2(sig_pipe, O_CLOEXEC) != 0) return false;
  std::thread(modem_event_thread).detach();
  return true;
}

// Makes one character device node under the driver's major number, open to its owner alone.
// Without the driver there is no major number and nothing is created.
void create_node(const char* name, int minor) {
  int major = get_major_number();
  if (major < 0) {
    APPL_TRACE_EVENT("btport_create_node: invalid btport major %d", major);
    return;
  }
  APPL_TRACE_EVENT("btport_create_node: found btport major %d", major);
  std::string path = plat_path(name);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return;  // left as it is
  if (mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0) {
    APPL_TRACE_EVENT("Created device node %s", name);
    if (chown(path.c_str(), 0, 0) != 0) APPL_TRACE_WARNING("chown %s: %s", name, strerror(errno));
  }
}

}  // namespace

// Looks up the driver's major number in /proc/devices. It returns -1 if the list cannot be read or
// does not name the driver.
int get_major_number(void) {
  FILE* f = fopen(plat_path("/proc/devices").c_str(), "r");
  if (!f) return -1;
  char line[80];
  bool in_char = false;
  // Skips ahead to the heading of the character devices.
  while (!in_char && fgets(line, sizeof line, f))
    if (strncmp(line, "Character", 9) == 0) in_char = true;
  int major = -1;
  if (in_char) {
    int num;
    char name[32];
    while (fgets(line, sizeof line, f)) {
      // The blank line after the character devices does not parse as a number and a name, so the
      // search ends before the block devices. A line such as "240 BtPort" gives 240.
      if (sscanf(line, "%d %31s", &num, name) != 2) break;
      if (strcmp(name, "BtPort") == 0) {
        major = num;
        break;
      }
    }
  }
  fclose(f);
  return major;
}

void create_dev_nodes(void) {
  APPL_TRACE_EVENT("Creating device nodes...");
  // The minor number tells the two devices apart: 0 is dial-up, 1 is the serial port.
  create_node(BTPORT_DUN_DEV, 0);
  create_node(BTPORT_SPP_DEV, 1);
}

void BTPORT_Init(void) {
  char value[PROPERTY_VALUE_MAX];
  property_get("service.vltn.bt.btport_redir_on", value, "0");
  // Just the exact text "1" switches redirection on; an unset property reads as "0".
  btport_redirection_enable = strcmp(value, "1") == 0;
  APPL_TRACE_EVENT("Port redirection enable %d", btport_redirection_enable);
  if (btport_redirection_enable) create_dev_nodes();
}

BOOLEAN BTPORT_IsEnabled(void) {
  return btport_redirection_enable;
}

// Opens the device of the service, records it, attaches it to the socket server and then turns on
// the driver's notices. If the device cannot be opened, it returns -1 with nothing recorded.
int BTPORT_StartRedirection(int ctrl_handle, tBTA_SERVICE_ID service, UINT8 app_id,
                            UINT16 port_handle) {
  tBTPORT_REDIR* r;
  const char* dev;
  UINT8 subsystem;
  UINT16 sub_port;
  if (service == BTA_SPP_SERVICE_ID) {
    r = &btport_spp;
    dev = BTPORT_SPP_DEV;
    subsystem = KSTIF_SUBSYSTEM_SPP;
    // Serial-port connections are told apart by app id, while dial-up uses the fixed sub-port 0.
    sub_port = app_id;
    APPL_TRACE_EVENT("Opening SPP redirection port %s... app_id %d, dg handle %d", dev, app_id,
                     port_handle);
  } else if (service == BTA_DUN_SERVICE_ID) {
    r = &btport_dun;
    dev = BTPORT_DUN_DEV;
    subsystem = KSTIF_SUBSYSTEM_DUN;
    sub_port = 0;
    APPL_TRACE_EVENT("Opening DUN redirection port %s... app_id %d, dg handle %d", dev, app_id,
                     port_handle);
  } else {
    APPL_TRACE_ERROR("%s invalid service id", "BTPORT_StartRedirection");
    return 0;
  }
  // O_NOCTTY keeps the device from becoming the daemon's controlling terminal.
  int fd = plat_btport_open(plat_path(dev).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    APPL_TRACE_ERROR(service == BTA_SPP_SERVICE_ID ? "Failed to open SPP port\n"
                                                   : "Failed to open DUN port\n");
    return -1;
  }
  {
    // The modem event thread looks the descriptor up.
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    *r = {fd, port_handle, app_id};
  }
  // The record is filled in before this, so an event that follows at once already finds its port
  // handle.
  KST_IF_AttachExtFd(ctrl_handle, fd, subsystem, sub_port);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = sig_port_status_handler;
  // SA_SIGINFO delivers the descriptor to the handler, and SA_RESTART lets the system calls it
  // covers carry on after the signal.
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGUSR1);
  // The pipe must exist before the handler is installed, or the first notice would have nowhere to
  // go.
  if (!start_sig_thread() || sigaction(SIGUSR1, &sa, nullptr) != 0) {
    APPL_TRACE_EVENT("sigaction error");
    // The descriptor is the socket server's now: detach it there, which
    // closes it, so that no closed number stays in its set.
    KST_IF_DisconnectDatapath(fd);
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    *r = {0xFFFF, 0xFFFF, 0xFFFF};
    return 0;
  }
  // F_SETOWN directs the notices to this process and O_ASYNC turns them on. F_SETSIG replaces the
  // default SIGIO and makes the kernel fill in si_fd. A failure is just logged, and the data path
  // stays attached.
  if (fcntl(fd, F_SETOWN, getpid()) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC) != 0 ||
      fcntl(fd, F_SETSIG, SIGUSR1) != 0)
    APPL_TRACE_WARNING("BTPORT_StartRedirection: notification set-up: %s", strerror(errno));
  // An event the driver queued before the notice was set up raised no
  // signal: look for one once, as a notice would.
  kick_modem_event(fd);
  return 0;
}

int BTPORT_StopRedirection(tBTA_SERVICE_ID service, int data_chan) {
  APPL_TRACE_EVENT("BTPORT_StopRedirection fd %d", data_chan);
  tBTPORT_REDIR* r = service == BTA_SPP_SERVICE_ID   ? &btport_spp
                     : service == BTA_DUN_SERVICE_ID ? &btport_dun
                                                     : nullptr;
  if (!r) {
    APPL_TRACE_ERROR("%s invalid service id", "BTPORT_StopRedirection");
    return 0;
  }
  // Detaching closes the descriptor at the socket server; the record is cleared afterwards.
  KST_IF_DisconnectDatapath(data_chan);
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  *r = {0xFFFF, 0xFFFF, 0xFFFF};
  return 0;
}

// Fetches one driver event for a redirected descriptor and acts on it. A modem control event goes
// to the peer, a status request is answered from the port, and other types are ignored.
void btport_modem_event(int fd) {
  UINT16 port_handle = 0xFFFF;
  UINT8 app_id = 255;
  {
    // The handle and app id are copied out under the lock, so that the ioctl and stack calls below
    // run without it.
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    for (const tBTPORT_REDIR* r : {&btport_dun, &btport_spp}) {
      if (r->fd != 0xFFFF && r->fd == fd) {
        port_handle = r->port_handle;
        app_id = (UINT8)r->app_id;
        break;
      }
    }
  }
  // Nothing of ours: its driver's record is left alone.
  if (port_handle == 0xFFFF) return;
  APPL_TRACE_DEBUG("sig_port_status_handler -- signo %d errno %d code %d fd %d band %d\n", SIGUSR1,
                   0, 0, fd, 0);
  tBTPORT_EVENT ev{};
  if (plat_btport_ioctl(fd, BTPORT_IOC_GET_EVENT, &ev) < 0) return;
  tBTPORT_STATUS answer{};
  if (ev.type == BTPORT_EVT_MODEM_CONTROL) {
    UINT16 c = ev.signals;
    APPL_TRACE_DEBUG("[KERNEL [DCE] --> USER[DTE] [BTLINUX_PORT_MODEM_CONTROL] control %x\n", c);
    APPL_TRACE_EVENT((c & BTA_DG_DTRDSR) ? "[DCE] DSR SET" : "[DCE] DSR     CLR");
    APPL_TRACE_EVENT((c & BTA_DG_RTSCTS) ? "[DCE] CTS SET" : "[DCE] CTS     CLR");
    APPL_TRACE_EVENT((c & BTA_DG_RI) ? "[DCE] RING SET" : "[DCE] RING    CLR");
    APPL_TRACE_EVENT((c & BTA_DG_CD) ? "[DCE] DCD SET" : "[DCE] DCD     CLR");
    // The mask 0x0F selects the four line signals, and the low byte of the driver's value gives
    // their state.
    bta_dg_ci_control(port_handle, 0x0F, (UINT8)(c & 0xFF));
    if ((c & BTA_DG_RTSCTS) && app_id < BTUI_DG_NUM_APP) {
      bool ready_now = false;
      {
        std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
        // Just a change from stopped to ready is reported; CTS set again on a ready slot causes no
        // further call.
        if (!btui_dg_cb[app_id].tx_ready) {
          btui_dg_cb[app_id].tx_ready = 1;
          ready_now = true;
        }
      }
      // Made after the lock is released, as it restarts the flow of data.
      if (ready_now) bta_dg_ci_tx_ready(port_handle);
    }
    answer.status = 1;
    int rc = plat_btport_ioctl(fd, BTPORT_IOC_SET_STATUS, &answer);
    APPL_TRACE_DEBUG("Received kernel status ok (ioctl result %d)", rc);
  } else if (ev.type == BTPORT_EVT_MODEM_STATUS) {
    UINT8 status = 0;
    // The port is read from the modem event thread, so the stack is held off during the call.
    GKI_disable();
    int rc = PORT_GetModemStatus(port_handle, &status);
    GKI_enable();
    if (rc == PORT_SUCCESS) {
      APPL_TRACE_DEBUG(
          "KERNEL [DCE] <-- USER[DTE] [BTLINUX_PORT_MODEM_STATUS] fetched rfcomm status, notify "
          "driver [%x]\n",
          status);
      answer.status = 1;
      answer.value = status;
    } else {
      APPL_TRACE_WARNING("sig_port_status_handler()::PORT_GetModemStatus() failed!");
    }
    // The driver gets an answer after a failure too, with status and value still 0.
    int r = plat_btport_ioctl(fd, BTPORT_IOC_SET_STATUS, &answer);
    if (r < 0) APPL_TRACE_DEBUG("sig_port_status_handler():ioctl failed : result %d", r);
  }
}
