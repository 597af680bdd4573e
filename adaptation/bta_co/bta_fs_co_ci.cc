// Call-ins: the answers of the file-system call-outs, posted to the module
// whose id is the high byte of the event.
#include <string.h>

#include "bta_fs_co_api.h"
#include "bta_sys_api.h"

namespace {

template <typename T>
T* new_msg(UINT16 evt, UINT16 extra = 0) {
  auto* m = (T*)GKI_getbuf((UINT16)(sizeof(T) + extra));
  if (!m) return nullptr;
  memset(m, 0, sizeof(T) + extra);
  m->hdr.event = evt;
  return m;
}

}  // namespace

void bta_fs_ci_open(int fd, tBTA_FS_RESULT status, UINT32 file_size, UINT16 evt) {
  auto* m = new_msg<tBTA_FS_CI_OPEN_EVT>(evt);
  if (!m) return;
  m->status = status;
  m->file_size = file_size;
  m->fd = fd;
  bta_sys_sendmsg(m);
}

void bta_fs_ci_read(int fd, UINT16 num_bytes_read, tBTA_FS_RESULT status, UINT16 evt) {
  auto* m = new_msg<tBTA_FS_CI_READ_EVT>(evt);
  if (!m) return;
  m->status = status;
  m->fd = fd;
  m->num_read = num_bytes_read;
  bta_sys_sendmsg(m);
}

void bta_fs_ci_write(int fd, tBTA_FS_RESULT status, UINT16 evt) {
  auto* m = new_msg<tBTA_FS_CI_WRITE_EVT>(evt);
  if (!m) return;
  m->status = status;
  m->fd = fd;
  bta_sys_sendmsg(m);
}

void bta_fs_ci_direntry(tBTA_FS_RESULT status, UINT16 evt) {
  auto* m = new_msg<tBTA_FS_CI_GETDIR_EVT>(
      evt == BTA_FS_CI_DIRENTRY_ANY ? (UINT16)BTA_FS_CI_DIRENTRY_FTS : evt);
  if (!m) return;
  m->status = status;
  bta_sys_sendmsg(m);
}

void bta_fs_ci_action(tBTA_FS_RESULT status, UINT16 evt) {
  auto* m = new_msg<tBTA_FS_CI_ACTION_EVT>(evt);
  if (!m) return;
  m->status = status;
  bta_sys_sendmsg(m);
}

void bta_fs_ci_resume(const UINT8* p_addr, UINT32 value_1, UINT32 value_2, UINT32 value_3,
                      UINT8 byte_1, UINT8 byte_2, tBTA_FS_RESULT status, UINT16 evt) {
  auto* m = new_msg<tBTA_FS_CI_RESUME_EVT>(evt, p_addr ? 6 : 0);
  if (!m) return;
  m->status = status;
  if (p_addr) {
    m->p_addr = (UINT8*)(m + 1);
    memcpy(m->p_addr, p_addr, 6);
  }
  m->value_1 = value_1;
  m->value_2 = value_2;
  m->value_3 = value_3;
  m->byte_1 = byte_1;
  m->byte_2 = byte_2;
  bta_sys_sendmsg(m);
}

void bta_fs_ci_resume_op(UINT32 value_1, tBTA_FS_RESULT status, const char* p_text, UINT32 value_2,
                         UINT16 evt) {
  size_t n = p_text ? strlen(p_text) + 1 : 0;
  if (n > 0xFFFF - sizeof(tBTA_FS_CI_RESUME_OP_EVT)) return;
  auto* m = new_msg<tBTA_FS_CI_RESUME_OP_EVT>(evt, (UINT16)n);
  if (!m) return;
  m->status = status;
  m->value_1 = value_1;
  m->value_2 = value_2;
  if (p_text) {
    m->p_text = (char*)(m + 1);
    memcpy(m->p_text, p_text, n);
  }
  bta_sys_sendmsg(m);
}
