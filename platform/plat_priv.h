// Privilege drop of the daemon. Under a scratch root (KSTD_ROOT set) it is
// skipped unless KSTD_DROP_PRIVILEGES=1 asks for it, so tests can run the
// daemon as the invoking user.
#pragma once
#include <stdint.h>
#include <sys/types.h>

enum {
  PLAT_PRIV_DONE = 0,
  PLAT_PRIV_SKIPPED = 1,
  PLAT_PRIV_FAILED = -1,
};

// Switches to uid/gid with the given supplementary groups, keeping exactly
// the capability bits in caps (effective, permitted and inheritable).
// On failure *failed_call names the call that failed.
int plat_drop_privileges(uid_t uid, gid_t gid, const gid_t* groups, int ngroups, uint32_t caps,
                         const char** failed_call);
bool plat_drop_privileges_wanted();
