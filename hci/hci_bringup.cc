// The chain run after the first controller reset: UART speed, local name,
// patch file choice and download, speed restore, local address. Each step
// continues in the completion of the one before; the last hands back to the
// device manager.
#include "hci_bringup.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "btm_api.h"
#include "hci_int.h"
#include "kst_cfg.h"
#include "plat_log.h"
#include "plat_root.h"
#include "qre_main_api.h"

namespace {

const char kTag[] = "KST-SERVER";

void srv_log(int prio, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void srv_log(int prio, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(prio, kTag, fmt, ap);
  va_end(ap);
}

UINT8 uart_port(void) {
  return p_hcisu_cfg ? p_hcisu_cfg->port : (UINT8)USERIAL_PORT_1;
}

}  // namespace

void qre_main_post_reset_init(void) {
  if (!qre_appl_cb.stack_dm_enabled)
    qre_main_reconfigure_baud(qre_main_baud_reconfig_cback_1);
  else
    BTM_ContinueReset();
}

void qre_main_reconfigure_baud(tQRE_CHAIN_CBACK* p_cont) {
  UINT32 bps = qre_appl_cfg.baud;
  if (bps == 0) {
    p_cont(0);
    return;
  }
  UINT8 code;
  if (!userial_baud_to_code(bps, &code)) {
    srv_log(ANDROID_LOG_ERROR, "Unsupported baud rate: %i", (int)bps);
    qre_appl_cfg.baud = 0;
    p_cont(0);
    return;
  }
  UINT32 clock = qre_appl_cfg.clock_rate;
  srv_log(ANDROID_LOG_DEBUG, "Reconfiguring HCI transport: baud=%i, clock_rate=%i", (int)bps,
          (int)clock);
  if (bps > QRE_FAST_UART_LIMIT) {
    clock = QRE_CLOCK_48MHZ;
    srv_log(ANDROID_LOG_DEBUG, "Reconfiguring HCI transport New Changes : baud=%i, clock_rate=%i",
            (int)bps, (int)clock);
    srv_log(ANDROID_LOG_DEBUG,
            "Change UART controller's clock source to 48MHz for supporting baud-rate over 3Mbps ");
    const UINT8 src = 1;
    BTM_VendorSpecificCommand(HCI_VSC_UART_CLOCK_SETTING, 1, &src, nullptr);
  }
  // The transport's reconfiguration request always carries 14 parameter bytes.
  UINT8 params[14] = {
      code, 0, 0, 0, (UINT8)clock, (UINT8)(clock >> 8), (UINT8)(clock >> 16), (UINT8)(clock >> 24)};
  if (!qre_hcisu_reconfig(0x100, params, p_cont)) p_cont(1);
}

BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 /*clock*/, tHCISU_CBACK* p_cback) {
  btu_cb.baud_code = baud;
  btu_cb.p_baud_cback = p_cback;
  UINT32 bps = USERIAL_GetLineSpeed(baud);
  if (bps == 0) return FALSE;
  UINT8 prm[6] = {0, 0, (UINT8)bps, (UINT8)(bps >> 8), (UINT8)(bps >> 16), (UINT8)(bps >> 24)};
  UINT8 r = BTM_VendorSpecificCommand(HCI_VSC_UPDATE_BAUD_RATE, sizeof prm, prm,
                                      hciutil_vs_baudrate_cback);
  return r == BTM_SUCCESS || r == BTM_CMD_STARTED;
}

void hciutil_vs_baudrate_cback(tBTM_VSC_CMPL* p) {
  tBTU_BAUD_CBACK* cb = btu_cb.p_baud_cback;
  btu_cb.p_baud_cback = nullptr;
  if (p->param_len < 1 || p->p_param_buf[0] != 0) {
    if (cb) cb(1);
    return;
  }
  if (btu_cb.trace_level >= 5)
    LogMsg(HCI_TRC(TRACE_TYPE_DEBUG), "hciutil_vs_baudrate_cback baudrate %d", btu_cb.baud_code);
  UINT8 code = btu_cb.baud_code;
  USERIAL_Ioctl(uart_port(), USERIAL_OP_BAUD_WR, &code);
  if (cb) cb(0);
}

void qre_main_baud_reconfig_cback_1(UINT8 /*status*/) {
  // A read already pending would never answer this chain: go on without a name.
  if (BTM_ReadLocalDeviceNameFromController(qre_main_rln_cplt) != BTM_CMD_STARTED)
    qre_main_rln_cplt(nullptr);
}

BOOLEAN qre_main_fexists(const char* path) {
  std::string real = plat_path(path);
  int fd = open(real.c_str(), O_RDONLY);
  if (fd < 0) return FALSE;
  close(fd);
  return TRUE;
}

BOOLEAN qre_main_findpatch(const char* name) {
  std::string dir = plat_path(QRE_PATCH_DIR);
  DIR* d = opendir(dir.c_str());
  if (!d) {
    srv_log(ANDROID_LOG_ERROR, "Could not open %s", QRE_PATCH_DIR);
    return FALSE;
  }
  BOOLEAN found = FALSE;
  size_t nlen = strlen(name);
  while (struct dirent* e = readdir(d)) {
    size_t elen = strlen(e->d_name);
    if (elen < 4 || strncmp(e->d_name, name, nlen) != 0 ||
        strcmp(e->d_name + elen - 4, ".hcd") != 0)
      continue;
    srv_log(ANDROID_LOG_INFO, "Found patchfile: %s/%s", QRE_PATCH_DIR, e->d_name);
    if (elen + 16 > KST_CFG_PATCHFILE_LEN) {
      srv_log(ANDROID_LOG_ERROR, "Invalid patchfile name (too long). Using default patchfile...");
    } else {
      std::string path = std::string(QRE_PATCH_DIR) + e->d_name;
      memcpy(qre_appl_cfg.patchfile, path.c_str(), path.size() + 1);
      found = TRUE;
    }
    break;
  }
  closedir(d);
  return found;
}

void qre_main_rln_cplt(void* p_name) {
  const char* name = (const char*)p_name;
  if (qre_appl_cfg.patchfile[0]) {
    srv_log(ANDROID_LOG_INFO, "%s: patchfile over-ride %s", __func__, qre_appl_cfg.patchfile);
  } else if (!name || !name[0]) {  // an empty name names no chip
    srv_log(ANDROID_LOG_ERROR, "Unable to determine chip id.  Using default patchfile...");
  } else if (!qre_main_findpatch(name)) {
    srv_log(ANDROID_LOG_INFO, "%s: Could not open %s%s*.hcd. Using default patchfile...", __func__,
            QRE_PATCH_DIR, name);
  }
  const char* path = qre_appl_cfg.patchfile[0] ? qre_appl_cfg.patchfile : QRE_DEFAULT_PATCHFILE;
  if (qre_main_fexists(path)) {
    srv_log(ANDROID_LOG_INFO, "%s: Downloading patchfile %s", __func__, path);
    if (BTA_PatchRam(qre_main_patchram_cback, path, QRE_PATCH_FS_APP_ID, qre_appl_cfg.patch_addr))
      return;
    // Nothing was posted: go on as for a failed download.
  } else {
    srv_log(ANDROID_LOG_INFO, "%s: Unable to open patchfile. Skipping patchfile download.",
            __func__);
  }
  srv_log(ANDROID_LOG_DEBUG, "%s: status=%i", "qre_main_patchram_cback", 1);
  qre_main_baud_reconfig_cback_2(1);
}

void qre_main_patchram_cback(UINT8 status) {
  srv_log(ANDROID_LOG_DEBUG, "%s: status=%i", __func__, status);
  if (status != 0) {
    qre_main_baud_reconfig_cback_2(status);
    return;
  }
  // The launched patch restarts the controller at its default speed.
  if (qre_appl_cfg.baud != 0) {
    UINT8 code = USERIAL_BAUD_115200;
    USERIAL_Ioctl(uart_port(), USERIAL_OP_BAUD_WR, &code);
  }
  qre_main_reconfigure_baud(qre_main_baud_reconfig_cback_2);
}

void qre_main_baud_reconfig_cback_2(UINT8 /*status*/) {
  const UINT8* a = qre_appl_cfg.local_bda;
  static const BD_ADDR kZero = {0};
  if (memcmp(a, kZero, BD_ADDR_LEN) == 0) {
    BTM_ContinueReset();
    return;
  }
  srv_log(ANDROID_LOG_INFO, "Setting local bd addr to %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1],
          a[2], a[3], a[4], a[5]);
  UINT8 prm[BD_ADDR_LEN];
  for (int i = 0; i < BD_ADDR_LEN; i++) prm[i] = a[BD_ADDR_LEN - 1 - i];
  if (BTM_VendorSpecificCommand(HCI_VSC_WRITE_BD_ADDR, BD_ADDR_LEN, prm,
                                qre_main_write_bda_cback) == BTM_NO_RESOURCES)
    BTM_ContinueReset();  // bring-up goes on with the controller's own address
}

void qre_main_write_bda_cback(tBTM_VSC_CMPL*) {
  BTM_ContinueReset();
}
