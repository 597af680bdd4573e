#include "plat_priv.h"

#include <grp.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plat_root.h"

bool plat_drop_privileges_wanted() {
  if (!plat_root_is_scratch()) return true;
  const char* e = getenv("KSTD_DROP_PRIVILEGES");
  return e && strcmp(e, "1") == 0;
}

int plat_drop_privileges(uid_t uid, gid_t gid, const gid_t* groups, int ngroups, uint32_t caps,
                         const char** failed_call) {
  const char* dummy;
  if (!failed_call) failed_call = &dummy;
  *failed_call = "";
  if (!plat_drop_privileges_wanted()) return PLAT_PRIV_SKIPPED;
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
    *failed_call = "prctl";
    return PLAT_PRIV_FAILED;
  }
  // Groups and gid first: after the uid change only the kept capability
  // could still change them, and the primary group must not stay root.
  if (setgroups((size_t)ngroups, groups) != 0) {
    *failed_call = "setgroups";
    return PLAT_PRIV_FAILED;
  }
  if (setgid(gid) != 0) {
    *failed_call = "setgid";
    return PLAT_PRIV_FAILED;
  }
  if (setuid(uid) != 0) {
    *failed_call = "setuid";
    return PLAT_PRIV_FAILED;
  }
  struct __user_cap_header_struct hdr;
  struct __user_cap_data_struct data[2];
  memset(&hdr, 0, sizeof(hdr));
  memset(data, 0, sizeof(data));
  hdr.version = _LINUX_CAPABILITY_VERSION_1;
  hdr.pid = 0;
  data[0].effective = data[0].permitted = data[0].inheritable = caps;
  if (syscall(SYS_capset, &hdr, data) != 0) {
    *failed_call = "capset";
    return PLAT_PRIV_FAILED;
  }
  return PLAT_PRIV_DONE;
}
