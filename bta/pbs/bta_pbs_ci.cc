// Call-ins of the phonebook database task: each posts one event to the server.
#include <string.h>

#include "bta_pbs_int.h"
#include "bta_sys_utl.h"

namespace {
template <typename T>
T* new_msg(UINT16 event) {
  auto* m = (T*)GKI_getbuf(sizeof(T));
  if (!m) return nullptr;
  memset(m, 0, sizeof *m);
  m->hdr.event = event;
  return m;
}
}  // namespace

void bta_pbs_ci_open(INT32 handle, tBTA_PBS_CO_STATUS status, UINT32 file_size) {
  auto* m = new_msg<tBTA_PBS_CI_OPEN_EVT>(BTA_PBS_CI_OPEN_EVT);
  if (!m) return;
  m->fd = handle;
  m->file_size = file_size;
  m->status = status;
  bta_sys_sendmsg(m);
}

void bta_pbs_ci_read(INT32 handle, UINT16 num_bytes_read, tBTA_PBS_CO_STATUS status,
                     BOOLEAN final) {
  auto* m = new_msg<tBTA_PBS_CI_READ_EVT>(BTA_PBS_CI_READ_EVT);
  if (!m) return;
  m->fd = handle;
  m->num_read = num_bytes_read;
  m->status = status;
  m->final = final;
  bta_sys_sendmsg(m);
}

void bta_pbs_ci_getvlist(tBTA_PBS_CO_STATUS status, BOOLEAN final) {
  auto* m = new_msg<tBTA_PBS_CI_VLIST_EVT>(BTA_PBS_CI_VLIST_EVT);
  if (!m) return;
  m->status = status;
  m->final = final;
  bta_sys_sendmsg(m);
}
