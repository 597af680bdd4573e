// Daemon entry of kstd: start-up, privileges, signals and shutdown.
#pragma once
#include <pthread.h>

#include <atomic>

#include "bt_types.h"

// Command-line option codes (kstd_cmdline_option_tbl).
enum {
  QRE_OPT_HP = 0,
  QRE_OPT_HB = 1,
  QRE_OPT_HCLK = 2,
  QRE_OPT_PF = 3,
  QRE_OPT_PA = 4,
  QRE_OPT_SNK = 5,
  QRE_OPT_HWTUN = 6,
  QRE_OPT_HWTPORT = 7,
  QRE_OPT_LPM = 8,
  QRE_OPT_NICE = 9,
  QRE_OPT_NONE = 10,
};

#define QRE_NICE_NOT_GIVEN (-9000)
#define QRE_NICE_DEFAULT (-5)
#define QRE_UART_NAME_LEN 256
#define QRE_DEFAULT_UART "/dev/ttyHS0"
#define QRE_BT_UID 1002
#define QRE_BT_CAPS 0x00823440u

// Exit statuses.
#define QRE_EXIT_OK 0
#define QRE_EXIT_ALREADY_RUNNING 1
#define QRE_EXIT_PRIVILEGES 3
#define QRE_EXIT_CMDLINE 2

typedef struct {
  UINT32 sigset;
  UINT8 amp_present;
  UINT8 appl_state;  // the application task's
  UINT8 amp_busy_cnt;
  // The stack task's own view of appl_state leaving 0: set as it reports
  // the device manager enabled to the application task, cleared as it
  // reports it disabled. Only the stack task reads and writes it, so the
  // recovery a controller reset takes never depends on when the
  // application task runs.
  UINT8 stack_dm_enabled;
} tQRE_APPL_CB;
extern tQRE_APPL_CB qre_appl_cb;

// Transport settings taken from the command line.
extern char qre_uart_name[QRE_UART_NAME_LEN + 1];
extern char qre_hwtun_host[QRE_UART_NAME_LEN + 1];
extern UINT16 qre_hwtun_port;

extern std::atomic<UINT8> bKstdTerminateInProgress;
extern std::atomic<UINT8> bBtaDisabled;
// The profile layer reports Bluetooth disabled or enabled again.
void qre_main_bta_disabled(void);
void qre_main_bta_enabled(void);

int qre_main_get_cmdline_option(const char* arg);
// Parses the options after the program name. Returns 0, or -1 with the
// argument text and index that failed. *p_nice is the increment to apply.
int qre_main_parse_cmdline(int argc, char** argv, int* p_nice, const char** p_bad_arg,
                           int* p_bad_idx);

BOOLEAN qre_main_auth_write_exception(const BD_ADDR bd_addr);
BOOLEAN qre_main_slave_exception(const BD_ADDR bd_addr);

// The process entry; returns the exit status (start-up failures) or never
// returns (BootEntry).
int kstd_main(int argc, char** argv);
void BootEntry(void);
void QRE_InitHW(void);
void QRE_InitStack(void);
void QRE_LoadStack(void);
void QRE_UnloadStack(void);
void qre_main_soft_onoff_handler(int sig);
void qre_appl_soft_shutdown_startup(void);
void qre_main_terminate_handler(int sig);
void kst_shutdown(void);

// Seconds the shutdown waits for the profile layer; a test seam.
void qre_main_set_wait_step_ms(UINT32 ms);

typedef struct {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
} tQRE_SEMAPHORE;
void qre_create_semaphore(tQRE_SEMAPHORE* p_sem);
void qre_destroy_semaphore(tQRE_SEMAPHORE* p_sem);
void qre_signal_semaphore(tQRE_SEMAPHORE* p_sem);
void qre_wait_semaphore(tQRE_SEMAPHORE* p_sem, UINT32 timeout_ms);

// Task bodies of the daemon (placeholders until each task's layer exists).
void QRE_appl_task(UINT32 param);
void sbc_encode_task(UINT32 param);
void av_src_read_task(UINT32 param);
void pbs_sql_task(UINT32 param);
