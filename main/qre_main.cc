// The life of the kstd process: privileges, single instance, command line,
// configuration, tasks, signals and the orderly exit.
#include "qre_main_api.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "amp_api.h"
#include "bt_trace.h"
#include "btm_api.h"
#include "gki_api.h"
#include "kst_cfg.h"
#include "kst_if_api.h"
#include "plat_log.h"
#include "plat_priv.h"
#include "plat_properties.h"
#include "plat_root.h"
#include "qre_ext.h"
#include "uipc_api.h"
#include "utl_api.h"
#include "a2d_api.h"
#include "avrc_api.h"
#include "bip_api.h"
#include "bnep_api.h"
#include "bpp_api.h"
#include "bta_bic_api.h"
#include "dun_api.h"
#include "gap_api.h"
#include "goep_api.h"
#include "hidh_api.h"
#include "obx_api.h"
#include "pan_api.h"
#include "port_api.h"
#include "sap_api.h"

#define SRV_TAG "KST-SERVER"
#define QRE_RELEASE "QRE 1.0.0"
#define KSTD_RELEASE "kstd 1.0.0"

// Shared state of the daemon's threads. This code uses sigset, for logging, and amp_present, which
// tells the terminate handler whether there is an AMP side to shut down.
tQRE_APPL_CB qre_appl_cb;
char qre_uart_name[QRE_UART_NAME_LEN + 1] = QRE_DEFAULT_UART;
char qre_hwtun_host[QRE_UART_NAME_LEN + 1];
UINT16 qre_hwtun_port;
// Both flags are atomic because the signal thread and other tasks touch them without a lock. The
// first lets a single shutdown run; the second ends the polling in wait_bta_disabled().
std::atomic<UINT8> bKstdTerminateInProgress{0};
std::atomic<UINT8> bBtaDisabled{0};
static UINT32 wait_step_ms = 1000;
// Nothing reads this descriptor back. It is kept open because closing it would release the flock()
// that marks this instance as running.
static int instance_lock_fd = -1;

// Changes the length of one polling step, not the number of steps: with 10 ms, a wait of four
// steps lasts at most about 40 ms instead of four seconds.
void qre_main_set_wait_step_ms(UINT32 ms) {
  wait_step_ms = ms;
}
void qre_main_bta_disabled(void) {
  bBtaDisabled.store(1);
}
// A later soft off or SIGTERM must wait again for the profile layer.
void qre_main_bta_enabled(void) {
  bBtaDisabled.store(0);
}

typedef struct {
  const char* name;
  int code;
} tQRE_CMDLINE_OPTION;

// Names are stored without the leading dash, since the lookup skips the first character of the
// argument. A new entry also needs a case in apply_option(), or its value is rejected as unusable.
static const tQRE_CMDLINE_OPTION kstd_cmdline_option_tbl[] = {
    {"pf", QRE_OPT_PF},       {"pa", QRE_OPT_PA},           {"hp", QRE_OPT_HP},
    {"hb", QRE_OPT_HB},       {"hclk", QRE_OPT_HCLK},       {"snk", QRE_OPT_SNK},
    {"hwtun", QRE_OPT_HWTUN}, {"hwtport", QRE_OPT_HWTPORT}, {"lpm", QRE_OPT_LPM},
    {"nice", QRE_OPT_NICE},
};

// The zero ends the list, so new signals go before it. Each one also needs a branch in
// signal_handler_thread(), which otherwise only logs it as unhandled.
static const int signal_handle_list[] = {SIGUSR2, SIGTERM, 0};

// Each row holds the first three bytes of a device address, in the order BD_ADDR stores them. The
// remaining three bytes are not compared, so one row covers a whole block of addresses.
static const UINT8 qre_auth_write_exception_tbl[][3] = {{0x00, 0x0E, 0x9F}};
static const UINT8 qre_slave_exception_tbl[][3] = {{0x00, 0x02, 0xC7},
                                                   {0x00, 0x1C, 0xA4},
                                                   {0x00, 0x18, 0x13},
                                                   {0x00, 0x1D, 0x82},
                                                   {0x00, 0x0E, 0x9F}};

// N is deduced from the table, so rows can be added without keeping a count in step.
template <size_t N>
static BOOLEAN prefix_in(const UINT8 (&tbl)[N][3], const BD_ADDR a) {
  for (size_t i = 0; i < N; i++)
    if (memcmp(tbl[i], a, 3) == 0) return TRUE;
  return FALSE;
}

BOOLEAN qre_main_auth_write_exception(const BD_ADDR a) {
  return prefix_in(qre_auth_write_exception_tbl, a);
}
BOOLEAN qre_main_slave_exception(const BD_ADDR a) {
  return prefix_in(qre_slave_exception_tbl, a);
}

// The first character is skipped without being checked; the parser has already made sure it is a
// dash. The rest must match in full and in case, so "-h" does not select "-hp".
int qre_main_get_cmdline_option(const char* arg) {
  if (!arg || !arg[0]) return QRE_OPT_NONE;
  for (const auto& o : kstd_cmdline_option_tbl)
    if (strcmp(arg + 1, o.name) == 0) return o.code;
  return QRE_OPT_NONE;
}

// Accepts a whole decimal number and nothing after it: "115200" passes, while "", "12x" and values
// outside the range of long fail. *out is written only on success, so callers keep their own
// initial value on failure.
static bool parse_decimal(const char* s, long* out) {
  char* end = nullptr;
  // strtol() leaves errno alone on success, so an old ERANGE would otherwise make a good number
  // look out of range.
  errno = 0;
  long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// Applies one option with its value; false when the value is unusable.
static bool apply_option(int code, const char* value) {
  long v = 0;
  switch (code) {
    case QRE_OPT_PF:
      snprintf(qre_appl_cfg.patchfile, sizeof(qre_appl_cfg.patchfile), "%s", value);
      APPL_TRACE_DEBUG("Patchram file specified: %s", qre_appl_cfg.patchfile);
      return true;
    case QRE_OPT_HP:
      snprintf(qre_uart_name, sizeof(qre_uart_name), "%s", value);
      return true;
    case QRE_OPT_HB:
      if (!parse_decimal(value, &v) || v <= 0) return false;
      qre_appl_cfg.baud = (UINT32)v;
      APPL_TRACE_DEBUG("Baud reconfig specified: %i", (int)v);
      return true;
    case QRE_OPT_HCLK:
      if (!parse_decimal(value, &v) || v <= 0) return false;
      qre_appl_cfg.clock_rate = (UINT32)v;
      APPL_TRACE_DEBUG("Clock rate specified: %i", (int)v);
      return true;
    case QRE_OPT_SNK: {
      BD_ADDR a;
      scru_ascii_2_bdaddr(value, a);
      bdcpy(qre_appl_cfg.snk_bda, a);
      APPL_TRACE_DEBUG("Remote SNK bd addr is : %02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2],
                       a[3], a[4], a[5]);
      return true;
    }
    // The tunnel replaces the serial device by writing a fixed word into the same name buffer that
    // -hp fills, so whichever of the two options comes later on the command line decides the
    // transport name.
    case QRE_OPT_HWTUN:
      snprintf(qre_uart_name, sizeof(qre_uart_name), "hwtun");
      snprintf(qre_hwtun_host, sizeof(qre_hwtun_host), "%s", value);
      return true;
    // The range check comes before the cast: without it 65537 would become port 1 in the 16-bit
    // field.
    case QRE_OPT_HWTPORT:
      if (!parse_decimal(value, &v) || v <= 0 || v > 65535) return false;
      qre_hwtun_port = (UINT16)v;
      printf("bthwtun_port : %d\n", (int)v);
      return true;
    case QRE_OPT_LPM:
      if (!parse_decimal(value, &v) || v < 0 || v > 255) return false;
      qre_appl_cfg.lpm_mode = (UINT8)v;
      return true;
    default:
      return false;
  }
}

// Works in two passes over one index: first options with their values, then plain words, of which
// only "onrestart" is accepted. Settings are stored as they are read, so a failure later on the
// line leaves the earlier ones applied. The caller must pass at least the program name in argv.
int qre_main_parse_cmdline(int argc, char** argv, int* p_nice, const char** p_bad_arg,
                           int* p_bad_idx) {
  *p_nice = QRE_NICE_NOT_GIVEN;
  bool error = false;
  int i = 1;
  while (i < argc && argv[i][0] == '-') {
    int code = qre_main_get_cmdline_option(argv[i]);
    // Unknown options, and -pa, do not stop the parse; they are remembered and fail it at the end.
    // Only the option itself is skipped, so in "-pa x" the x is taken for a plain word and is what
    // gets reported.
    if (code == QRE_OPT_NONE || code == QRE_OPT_PA) {
      error = true;
      i++;
      continue;
    }
    if (i + 1 >= argc) {
      *p_bad_arg = argv[i];
      *p_bad_idx = i;
      return -1;
    }
    // The value is taken as it stands, even when it begins with a dash, which is what lets "-nice
    // -10" work.
    const char* value = argv[i + 1];
    // Text that is no number is an error, but a number outside -19 to 19 is not: "-nice 25" stores
    // the "not given" marker, which ends up as the default of -5.
    if (code == QRE_OPT_NICE) {
      long v;
      if (!parse_decimal(value, &v)) {
        *p_bad_arg = argv[i];
        *p_bad_idx = i;
        return -1;
      }
      *p_nice = (v >= -19 && v <= 19) ? (int)v : QRE_NICE_NOT_GIVEN;
      APPL_TRACE_DEBUG("nice increment specified: %i", (int)v);
    } else if (!apply_option(code, value)) {
      *p_bad_arg = argv[i];
      *p_bad_idx = i;
      return -1;
    }
    i += 2;
  }
  for (; i < argc; i++) {
    if (strcmp(argv[i], "onrestart") != 0) {
      *p_bad_arg = argv[i];
      *p_bad_idx = i;
      return -1;
    }
  }
  // A skipped option is reported through the last argument, not through the one that caused it.
  // For "-foo -hb 9600" the message names "9600" with index 3.
  if (error) {
    *p_bad_arg = argv[argc - 1];
    *p_bad_idx = argc - 1;
    return -1;
  }
  if (*p_nice == QRE_NICE_NOT_GIVEN) *p_nice = QRE_NICE_DEFAULT;
  return 0;
}

// ---- Privileges ----

static bool set_aid_and_cap(void) {
  // The device node is handed over before the drop, because changing its owner needs rights the
  // process gives up below. Failure here is tolerated and does not stop the start.
  std::string bthid = plat_path("/dev/bthid");
  if (plat_drop_privileges_wanted()) {
    if (chown(bthid.c_str(), QRE_BT_UID, QRE_BT_UID) == 0) chmod(bthid.c_str(), 0660);
  }
  // Seven fixed groups leave one free slot, which takes the group owning the contacts database if
  // that file exists. Adding a fixed group means enlarging the array and raising ngroups as well.
  gid_t groups[8] = {3002, 3003, 3001, 1000, 9998, 1015, 3005, 0};
  int ngroups = 7;
  struct stat st;
  std::string db = plat_path(qre_appl_cfg.contacts_db);
  if (stat(db.c_str(), &st) == 0) groups[ngroups++] = st.st_gid;
  __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG, "in set_aid_and_cap() pid:%d", (int)getpid());
  const char* failed = "";
  int r = plat_drop_privileges(QRE_BT_UID, QRE_BT_UID, groups, ngroups, QRE_BT_CAPS, &failed);
  // Only this result is fatal; any other outcome of the call lets the start go on.
  if (r == PLAT_PRIV_FAILED) {
    __android_log_print(ANDROID_LOG_ERROR, SRV_TAG, "set_aid_and_cap(): %s failed: %s", failed,
                        strerror(errno));
    return false;
  }
  return true;
}

// ---- Single instance ----

// Held for the life of the process, so that a status property left at "1"
// by a daemon that died does not block every later start.
static int take_instance_lock(void) {
  std::string dir = plat_path("/data/misc/bluetooth");
  std::string path = dir + "/kstd.lock";
  std::string parent = plat_path("/data/misc");
  // The results are ignored because the directories normally exist already; if one is really
  // missing, the open() below fails and reports it.
  mkdir(plat_path("/data").c_str(), 0771);
  mkdir(parent.c_str(), 0771);
  mkdir(dir.c_str(), 0770);
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the lock
  // after the daemon has ended.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;  // no lock available: the property alone decides
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -2;
  }
  instance_lock_fd = fd;
  return 0;
}

// The lock outranks the status property. The lock is tried even if the property is clear, so that
// it is held before this instance goes on. With the lock held and the property at 1, the property
// is stale; with no usable lock, the recorded process is probed instead.
static bool other_instance_running(void) {
  int lock = take_instance_lock();
  if (lock == -2) return true;
  if (!kst_cfg_get_kstd_status()) return false;
  if (lock == 0) {
    __android_log_print(ANDROID_LOG_WARN, SRV_TAG,
                        "status property left at 1 by a daemon that is gone; starting");
    return false;
  }
  int pid = kst_cfg_get_kstd_pid();
  // Signal 0 only tests for existence. EPERM still means the process is there, just not ours to
  // signal. The pid > 0 test matters because kill(0, 0) addresses the caller's own process group
  // and would succeed.
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// ---- Start-up ----

static void kstd_set_nice_prio(int increment) {
  errno = 0;
  int prio = getpriority(PRIO_PROCESS, 0);
  __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG,
                      "kstd_set_nice_prio(): PRIO_PROCESS: %d, nice increment:%d", prio, increment);
  if (setpriority(PRIO_PROCESS, 0, prio + increment) != 0)
    __android_log_print(
        ANDROID_LOG_WARN, SRV_TAG,
        "kstd_set_nice_prio(): setpriority(PRIO_PROCESS: to %d) FAILED with errno: %d",
        prio + increment, errno);
}

int kstd_main(int argc, char** argv) {
  const char* prog = argc > 0 ? argv[0] : "kstd";
  __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG, "%s:pid:%d, main(): calling set_aid_and_cap",
                      prog, (int)getpid());
  if (!set_aid_and_cap()) {
    fprintf(stderr, "kstd: cannot drop privileges, not starting\n");
    return QRE_EXIT_PRIVILEGES;
  }
  if (other_instance_running()) {
    __android_log_print(ANDROID_LOG_ERROR, SRV_TAG, "KSTD active already, exit\n");
    fprintf(stderr, "##### ERROR : %s:  %s :: KSTD active already, exit \n #####\n", "main",
            "main");
    return QRE_EXIT_ALREADY_RUNNING;
  }
  __android_log_print(ANDROID_LOG_ERROR, SRV_TAG, "KSTD starting...\n");
  fprintf(stderr, "##### ERROR : %s:  %s :: KSTD starting \n #####\n", "main", "main");
  // Published only after the instance check, which reads these same properties. Each later exit
  // path has to clear them again, as the command-line failure below and kst_shutdown() do.
  kst_cfg_set_kstd_status(1);
  kst_cfg_set_kstd_pid((int)getpid());

  __android_log_print(ANDROID_LOG_INFO, SRV_TAG, "QRE version %s", QRE_RELEASE);
  __android_log_print(ANDROID_LOG_INFO, SRV_TAG, "kstd version %s starting...", KSTD_RELEASE);
  __android_log_print(ANDROID_LOG_INFO, SRV_TAG, "Build time: %s %s", __DATE__, __TIME__);

  int nice_inc = QRE_NICE_DEFAULT;
  if (argc > 1) {
    const char* bad_arg = "";
    int bad_idx = 0;
    if (qre_main_parse_cmdline(argc, argv, &nice_inc, &bad_arg, &bad_idx) != 0) {
      char msg[64];
      snprintf(msg, sizeof(msg), "kstd: error parsing command line option %s %d\n", bad_arg,
               bad_idx);
      if (appl_trace_level != 0) APPL_TRACE_ERROR("%s", msg);
      printf("%s", msg);
      fflush(stdout);
      kst_cfg_set_kstd_pid(0);
      kst_cfg_set_kstd_status(0);
      APPL_TRACE_DEBUG("kstd terminating.");
      return QRE_EXIT_CMDLINE;
    }
  }
  kst_cfg_getproperties();
  kstd_set_nice_prio(nice_inc);
  kst_cfg_set_boot_conf(&qre_appl_cfg, 0);
  BootEntry();
  return QRE_EXIT_OK;
}

// ---- Signals ----

static void* signal_handler_thread(void* arg) {
  sigset_t set = *(sigset_t*)arg;
  __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG, "signal_handler_thread( sigset x%lx )",
                      (unsigned long)qre_appl_cb.sigset);
  int sig = 0;
  for (;;) {
    if (sigwait(&set, &sig) != 0) {
      __android_log_print(ANDROID_LOG_ERROR, SRV_TAG, "bad result from sigwait");
      continue;
    }
    __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG, "signal_handler_thread(): rcvd_sig: %d", sig);
    if (sig == SIGUSR2) {
      qre_main_soft_onoff_handler(sig);
    } else if (sig == SIGTERM) {
      qre_main_terminate_handler(sig);
      break;
    } else {
      __android_log_print(ANDROID_LOG_WARN, SRV_TAG,
                          "signal_handler_thread(): unhandled signal: %d", sig);
    }
  }
  __android_log_print(ANDROID_LOG_WARN, SRV_TAG,
                      "signal_handler_thread(): EXITING due to signal: %d", sig);
  return nullptr;
}

// Static because the thread receives a pointer to it and may read it after the function that
// created the thread has returned.
static sigset_t qre_sigset;

static void qre_create_signal_handler(void) {
  sigemptyset(&qre_sigset);
  qre_appl_cb.sigset = 0;
  for (const int* p = signal_handle_list; *p; p++) {
    sigaddset(&qre_sigset, *p);
    // Signal n sets bit n - 1. With SIGUSR2 as 12 and SIGTERM as 15 this gives 0x800 | 0x4000 =
    // 0x4800.
    qre_appl_cb.sigset |= 1u << (*p - 1);
    APPL_TRACE_DEBUG("qre_create_signal_handler() added signal: %d to signal set", *p);
  }
  __android_log_print(ANDROID_LOG_INFO, SRV_TAG, "qre_create_signal_handler() sigset: x%lx",
                      (unsigned long)qre_appl_cb.sigset);
  // sigwait() needs the signals blocked. Threads created after this call inherit the mask, so it
  // has to precede the creation of the signal thread and of the tasks.
  int r = pthread_sigmask(SIG_BLOCK, &qre_sigset, nullptr);
  if (r != 0) {
    APPL_TRACE_ERROR("qre_create_signal_handler()::pthread_sigmask() failed with error status: %d",
                     r);
    return;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  r = pthread_create(&tid, &attr, signal_handler_thread, &qre_sigset);
  pthread_attr_destroy(&attr);
  if (r == 0) {
    struct sched_param param;
    int policy;
    r = pthread_getschedparam(tid, &policy, &param);
    if (r == 0) {
      param.sched_priority = 19;
      pthread_setschedparam(tid, SCHED_RR, &param);  // best effort without the capability
    }
  }
  if (r != 0)
    __android_log_print(ANDROID_LOG_WARN, SRV_TAG,
                        "pthread_create/get_schedparam failed for terminate_thread: ret=%d", r);
}

// Waits until the profile layer reports disabled or max_steps have passed.
static void wait_bta_disabled(UINT32 max_steps) {
  for (UINT32 i = 0; i < max_steps && !bBtaDisabled.load(); i++) GKI_delay(wait_step_ms);
}

void qre_appl_soft_shutdown_startup(void) {
  BOOLEAN on = FALSE;
  // The property is read three times, 5 ms apart, and only the last reading counts. The first two
  // are just logged.
  for (int i = 0; i < 3; i++) {
    on = kst_cfg_get_android_bt_status();
    if (i < 2) {
      __android_log_print(ANDROID_LOG_ERROR, SRV_TAG, "kst_cfg_get_android_bt_status:%d", on);
      GKI_delay(5);
    }
  }
  if (on) {
    __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG,
                        "qre_main_soft_onoff_handler:Sending the bt_enable signal...\n");
    // Cleared before the event is sent; a flag left over from the last soft off would end the next
    // wait at once.
    qre_main_bta_enabled();
    GKI_send_event(APPL_TASK, APPL_EVT_0);
    return;
  }
  __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG,
                      "qre_main_soft_onoff_handler:Sending the bt_disable signal...\n");
  APPL_TRACE_EVENT("qre_appl_shutdown(disable_lpm: %d)", 0);
  // Counted before the shutdown event goes out, as the shutdown may take links down. The count
  // sets the longest wait: three links allow three steps, about three seconds by default, and no
  // links means no wait.
  UINT16 n = BTM_GetNumAclLinks();
  GKI_send_event(APPL_TASK, APPL_EVT_1);
  if (n != 0) wait_bta_disabled(n);
  __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG, "qre_main_soft_onoff_handler:BTA Disabled now");
  __android_log_print(ANDROID_LOG_DEBUG, SRV_TAG, "Automatically shall enter low power mode");
}

void qre_main_soft_onoff_handler(int sig) {
  APPL_TRACE_EVENT("qre_bta_mod_onoff_handler( sig: %d )", sig);
  if (sig == SIGUSR1) {
    APPL_TRACE_WARNING("qre_bta_mod_onoff_handler(SIGUSR1): TODO add support");
  } else if (sig == SIGUSR2) {
    if (kst_cfg_is_soft_onoff_enabled())
      qre_appl_soft_shutdown_startup();
    else
      GKI_send_event(APPL_TASK, APPL_EVT_4);
  } else {
    APPL_TRACE_WARNING("qre_bta_mod_onoff_handler(sig: %d) not handled!", sig);
  }
}

// Low-power disable request to the HCI task.
typedef struct {
  BT_HDR hdr;
  void* p_cback;
} tQRE_LP_MSG;
#define QRE_HCISU_LP_DISABLE_EVT 0x5004
#define QRE_HCISU_MSG_SIZE 28

static void qre_post_lp_disable(void) {
  tQRE_LP_MSG* p = (tQRE_LP_MSG*)GKI_getbuf(QRE_HCISU_MSG_SIZE);
  if (!p) return;
  // Zeroing the whole buffer also leaves p_cback null, so the request names no callback. Without a
  // buffer the request is dropped and the shutdown carries on.
  memset(p, 0, QRE_HCISU_MSG_SIZE);
  p->hdr.event = QRE_HCISU_LP_DISABLE_EVT;
  GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
}

void qre_main_terminate_handler(int sig) {
  APPL_TRACE_EVENT("## Got signal %d ##\n", sig);
  // exchange() tests and sets in one step, so of two calls at the same moment only one goes on.
  if (bKstdTerminateInProgress.exchange(1)) return;
  if (sig != SIGTERM && sig != SIGINT) return;
  APPL_TRACE_EVENT("qre_appl_shutdown(disable_lpm: %d)", 1);
  UINT16 n = BTM_GetNumAclLinks();
  qre_post_lp_disable();
  GKI_send_event(APPL_TASK, APPL_EVT_1);
  // One step more than the soft off allows, so that even with no links the profile layer gets a
  // step to finish. The channels and the server are closed only after this wait.
  wait_bta_disabled((UINT32)n + 1);
  UIPC_Close(UIPC_CH_ID_ALL);
  KST_IF_ServerShutdown();
  if (qre_appl_cb.amp_present) {
    HCISU_AmpShutdown(0);
    qre_appl_cb.amp_present = 0;
  }
  kst_shutdown();
}

// Does not return: exit() ends the process, which also releases the instance lock. The status
// properties are cleared first, so the next start does not find them set.
void kst_shutdown(void) {
  GKI_shutdown();
  bKstdTerminateInProgress.store(0);
  bBtaDisabled.store(0);
  kst_cfg_set_kstd_pid(0);
  kst_cfg_set_kstd_status(0);
  property_set(KST_CFG_PROP_SRV_ACTIVE, "0");
  __android_log_print(ANDROID_LOG_INFO, SRV_TAG, "### shutdown done ###\n");
  fflush(stdout);
  exit(0);
}

// ---- Boot ----

// Under a test root only: a test peer's ports to the remote server channels
// that this property lists (comma-separated) send past their credits.
static BOOLEAN test_sends_past_credits(UINT8 scn) {
  char v[PROPERTY_VALUE_MAX];
  property_get("test.rfcomm.past_credits", v, "");
  // Each pass consumes at least one number, so the loop ends. For "3,5" and channel 5 it reads 3,
  // steps over the comma, then matches 5. Text without a number stops the search: in "3,,5" the 5
  // is never reached.
  for (char* p = v; *p;) {
    char* end;
    long n = strtol(p, &end, 10);
    if (end == p) break;
    if (n == scn) return TRUE;
    p = *end == ',' ? end + 1 : end;
  }
  return FALSE;
}

void QRE_InitHW(void) {
  UPIO_Init(nullptr);
  GKI_delay(200);
  UTIMER_Init(nullptr);
  USERIAL_Init(nullptr);
  UIPC_Init(nullptr);
}

void QRE_InitStack(void) {
  RFCOMM_Init();
  // The property is consulted only when this callback is installed, so outside a scratch root it
  // has no effect.
  if (plat_root_is_scratch()) RFCOMM_SetTestSendsPastCredits(test_sends_past_credits);
  DUN_Init();
  OBX_Init();
  BIP_Init();
  BTA_BicInit();
  GOEP_Init();
  BPP_Init();
  BNEP_Init();
  PAN_Init();
  A2D_Init();
  AVRC_Init();
  GAP_Init();
  SAP_Init();
  HID_HostInit();
}

// The load table is empty: nothing is loaded at run time.
void QRE_LoadStack(void) {}
void QRE_UnloadStack(void) {}

void BootEntry(void) {
  // Has to come first, since QRE_InitHW() already calls GKI_delay() and the tasks below are
  // created through GKI.
  GKI_init();
  QRE_InitHW();
  QRE_LoadStack();
  QRE_Init();
  // Placed ahead of the tasks so that their threads start with the signals blocked. A SIGTERM
  // delivered to a thread that does not block it would kill the process without the orderly
  // shutdown.
  qre_create_signal_handler();
  GKI_create_task(QRE_appl_task, APPL_TASK, "APPL", nullptr, 0);
  GKI_create_task(btu_task, BTU_TASK, "BTU", nullptr, 0);
  // The H4 transport's table and configuration are installed by their own
  // definitions (p_hcisu_if, p_hcisu_cfg) before any task runs.
  GKI_create_task(qre_hcisu_task, HCI_TASK, "HCI", nullptr, 0);
  GKI_create_task(sbc_encode_task, SBC_TASK, "SBC", nullptr, 0);
  GKI_create_task(av_src_read_task, AVR_TASK, "AVR", nullptr, 0);
  GKI_create_task(pbs_sql_task, PBS_TASK, "PBS", nullptr, 0);
  GKI_run();
}

// ---- Semaphores ----

void qre_create_semaphore(tQRE_SEMAPHORE* p) {
  pthread_mutex_init(&p->mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must be the same clock that qre_wait_semaphore() reads for its deadline. The monotonic clock
  // keeps a change of the system time from stretching or cutting short a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&p->cond, &attr);
  pthread_condattr_destroy(&attr);
}

// No thread may still be waiting on the semaphore or holding its mutex at this point.
void qre_destroy_semaphore(tQRE_SEMAPHORE* p) {
  pthread_cond_destroy(&p->cond);
  pthread_mutex_destroy(&p->mutex);
}

void qre_signal_semaphore(tQRE_SEMAPHORE* p) {
  pthread_mutex_lock(&p->mutex);
  pthread_cond_signal(&p->cond);
  pthread_mutex_unlock(&p->mutex);
}

// A timeout of 0 means wait without limit, not return at once. Nothing is returned, so the caller
// cannot tell a signal from a timeout here.
void qre_wait_semaphore(tQRE_SEMAPHORE* p, UINT32 timeout_ms) {
  pthread_mutex_lock(&p->mutex);
  if (timeout_ms == 0) {
    pthread_cond_wait(&p->cond, &p->mutex);
  } else {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeout_ms / 1000;
    ts.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    // tv_nsec must stay below one second or the timed wait rejects the deadline. Waiting 1500 ms
    // from 10.7 s gives 11 s plus 1200000000 ns, which is carried over to 12.2 s. One carry is
    // enough, as both parts are below a second.
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec++;
      ts.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&p->cond, &p->mutex, &ts);
  }
  pthread_mutex_unlock(&p->mutex);
}
