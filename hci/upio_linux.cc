// Power and wake lines of the controller: rfkill files in sysfs, the serial
// driver's wake ioctls, or a remembered value in the emulator.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "hci_int.h"
#include "plat_log.h"
#include "plat_properties.h"
#include "plat_root.h"

#define UPIO_TRACE(...)                                                                  \
  do {                                                                                   \
    if (appl_trace_level >= 5) LogMsg((UINT32)(0x0500 | TRACE_TYPE_DEBUG), __VA_ARGS__); \
  } while (0)

namespace {
int rfkill_id = -1;
char rfkill_state_path[64];
const char rfkill_bt_wake_state_path[] = "/sys/class/rfkill/rfkill1/state";
int lpm_through_rfkill;
int emul_bt_power;

bool prop_is_one(const char* key, bool trace_rfkill = false) {
  char v[PROPERTY_VALUE_MAX];
  property_get(key, v, "0");
  if (trace_rfkill) UPIO_TRACE("UPIO: is_rfkill_disabled ? [%s]\n", v);
  return strcmp(v, "1") == 0;
}

bool is_rfkill_disabled() {
  return prop_is_one("ro.rfkilldisabled", true);
}

bool is_emulator_context(const char* caller) {
  bool r = prop_is_one("ro.kernel.qemu");
  UPIO_TRACE("UPIO: [%s] is_emulator_context : %s\n", caller, r ? "true" : "false");
  return r;
}

int init_rfkill() {
  for (int n = 0;; n++) {
    char rel[64];
    snprintf(rel, sizeof rel, "/sys/class/rfkill/rfkill%d/type", n);
    std::string path = plat_path(rel);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      UPIO_TRACE("UPIO init_rfkill : open(%s) failed: %s (%d)\n", rel, strerror(errno), errno);
      return -1;
    }
    char buf[16];
    ssize_t r = read(fd, buf, sizeof buf);
    close(fd);
    if (r > 8 && memcmp(buf, "bluetooth", 9) == 0) {
      rfkill_id = n;
      snprintf(rfkill_state_path, sizeof rfkill_state_path, "/sys/class/rfkill/rfkill%d/state", n);
      return 0;
    }
  }
}

int read_char(const char* rel, char* c, const char* open_msg, const char* read_msg);

int get_bt_wake_state() {
  if (!lpm_through_rfkill) {
    UINT16 st = 0;
    USERIAL_Ioctl(USERIAL_PORT_1, USERIAL_OP_GET_BT_WAKE_STATE, &st);
    __android_log_print(ANDROID_LOG_INFO, "", "##### get_bt_wake_state () %d ####\n", st);
    return st;
  }
  char c;
  int r = read_char(rfkill_bt_wake_state_path, &c,
                    "UPIO - get_bt_wake_state : open(%s) failed: %s (%d)",
                    "UPIO - get_bt_wake_state : read(%s) failed: %s (%d)");
  if (r == -1) return -1;
  if (r == -2) return 255;
  return c == '1' ? 1 : 0;
}

// First character of a sysfs file: 0 on success, -1 open failure, -2 read failure.
int read_char(const char* rel, char* c, const char* open_msg, const char* read_msg) {
  std::string path = plat_path(rel);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    UPIO_TRACE(open_msg, rel, strerror(errno), errno);
    return -1;
  }
  ssize_t r = read(fd, c, 1);
  int e = errno;
  close(fd);
  if (r != 1) {
    UPIO_TRACE(read_msg, rel, strerror(e), e);
    return -2;
  }
  return 0;
}

int write_char(const char* rel, char c, const char* open_msg, const char* write_msg) {
  std::string path = plat_path(rel);
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) {
    UPIO_TRACE(open_msg, rel, strerror(errno), errno);
    return -1;
  }
  ssize_t w = write(fd, &c, 1);
  int e = errno;
  close(fd);
  if (w != 1) {
    UPIO_TRACE(write_msg, rel, strerror(e), e);
    return -1;
  }
  return 0;
}

int set_bt_wake_state(int assert) {
  UPIO_TRACE("UPIO - set_bt_wake_state on [%d] , rfkill state = [%c]\n", assert,
             lpm_through_rfkill ? '1' : '0');
  if (!lpm_through_rfkill) {
    USERIAL_Ioctl(USERIAL_PORT_1, assert ? USERIAL_OP_ASSERT_BT_WAKE : USERIAL_OP_DEASSERT_BT_WAKE,
                  nullptr);
    return 0;
  }
  return write_char(rfkill_bt_wake_state_path, assert ? '1' : '0',
                    "UPIO: open(%s) for write failed: %s (%d)", "UPIO: write(%s) failed: %s (%d)");
}
}  // namespace

int set_bluetooth_power(int on) {
  if (is_emulator_context("set_bluetooth_power")) {
    if ((on != 0) == (emul_bt_power != 0)) return -1;
    UPIO_TRACE("UPIO: set_bluetooth_power [emul] %d\n", on);
    emul_bt_power = on ? 1 : 0;
    return 0;
  }
  if (is_rfkill_disabled()) return 0;
  if (rfkill_id == -1 && init_rfkill() != 0) return -1;
  return write_char(rfkill_state_path, on ? '1' : '0',
                    "UPIO - set_bluetooth_power : open(%s) for write failed: %s (%d)",
                    "UPIO - set_bluetooth_power : write(%s) failed: %s (%d)");
}

int check_bluetooth_power(void) {
  if (is_rfkill_disabled()) return 1;
  if (rfkill_id == -1 && init_rfkill() != 0) return -1;
  char c;
  if (read_char(rfkill_state_path, &c, "UPIO - check_bluetooth_power : open(%s) failed: %s (%d)",
                "UPIO - check_bluetooth_power : read(%s) failed: %s (%d)") != 0)
    return -1;
  return c == '1' ? 1 : c == '0' ? 0 : -1;
}

BOOLEAN bt_is_enabled(void) {
  __android_log_print(ANDROID_LOG_VERBOSE, "", "bt_is_enabled");
  if (is_emulator_context("bt_is_enabled")) return emul_bt_power != 0;
  return check_bluetooth_power() == 1;
}

void UPIO_Init(void*) {
  rfkill_id = -1;
  UPIO_Set(UPIO_GENERAL, HCILP_BT_POWER_GPIO, UPIO_ON);
  std::string path = plat_path(rfkill_bt_wake_state_path);
  int fd = open(path.c_str(), O_RDONLY);
  lpm_through_rfkill = fd >= 0;
  if (fd >= 0) close(fd);
  __android_log_print(ANDROID_LOG_INFO, "", "#### : lpm_through_rfkill = %d", lpm_through_rfkill);
}

void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state) {
  UPIO_TRACE("UPIO_Set: type: [%d] , pio: [%d], state [%d] \n", type, pio, state);
  if (type != UPIO_GENERAL) return;
  switch (pio) {
    case HCILP_BT_POWER_GPIO: {
      UPIO_TRACE("UPIO_Set: HCILP_BT_POWER_GPIO set to state [%d]\n", state);
      int rc = set_bluetooth_power(state ? 1 : 0);
      UPIO_TRACE("UPIO_Set: Set BT Power to state [%d] , rc = [%d] \n", state, rc);
      break;
    }
    case HCILP_BT_WAKE_GPIO: {
      UPIO_TRACE("UPIO_Set: HCILP_BT_WAKE_GPIO set to state [%d]\n", state);
      // The line is active low: level 0 asserts it.
      int rc = set_bt_wake_state(state == 0);
      UPIO_TRACE("UPIO_Set: Set HCILP_BT_WAKE_GPIO state [%d] , rfkill state = [%d], rc = [%d] \n",
                 state, lpm_through_rfkill, rc);
      break;
    }
    case HCILP_HOST_WAKE_GPIO:
      UPIO_TRACE("UPIO_Set: HCILP_HOST_WAKE_GPIO \n");
      break;
    default:
      break;
  }
}

UINT8 UPIO_Read(UINT8 type, UINT8 pio) {
  if (type != UPIO_GENERAL) return 0;
  switch (pio) {
    case HCILP_BT_POWER_GPIO: {
      UPIO_TRACE("UPIO_Read: HCILP_BT_POWER_GPIO \n");
      int rc = bt_is_enabled();
      UINT8 ret = rc ? 1 : 0;
      UPIO_TRACE("UPIO_Read: HCILP_BT_POWER_GPIO rc [%d], ret [%d]\n", rc, ret);
      return ret;
    }
    case HCILP_BT_WAKE_GPIO: {
      UPIO_TRACE("UPIO_Read: HCILP_BT_WAKE_GPIO \n");
      int rc = get_bt_wake_state();
      UINT8 ret = rc == 1 ? 0 : 1;
      UPIO_TRACE("UPIO_Read: HCILP_BT_WAKE_GPIO rc [%d], ret [%d]\n", rc, ret);
      return ret;
    }
    case HCILP_HOST_WAKE_GPIO:
      UPIO_TRACE("UPIO_Read: HCILP_HOST_WAKE_GPIO \n");
      return 0;
    default:
      return 0;
  }
}

void UPIO_Config(UINT8 type, UINT8 pio) {
  if (type != UPIO_GENERAL) return;
  if (pio == HCILP_BT_WAKE_GPIO) UPIO_TRACE("UPIO_Config: HCILP_BT_WAKE_GPIO \n");
  if (pio == HCILP_HOST_WAKE_GPIO) UPIO_TRACE("UPIO_Config: HCILP_HOST_WAKE_GPIO \n");
  if (pio == HCILP_BT_POWER_GPIO) UPIO_TRACE("UPIO_Config: HCILP_BT_POWER_GPIO \n");
}
