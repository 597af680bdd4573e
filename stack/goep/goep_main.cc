#include <string.h>

#include "goep_int.h"

tGOEP_CB goep_cb;

UINT8 GOEP_SetTraceLevel(UINT8 new_level) {
  if (new_level != BT_TRACE_LEVEL_QUERY) goep_cb.trace_level = new_level;
  return goep_cb.trace_level;
}

void GOEP_Init(void) {
  goep_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

const char* GOEP_ErrorName(tGOEP_ERRORS code) {
  switch (code) {
    case GOEP_SUCCESS:
      return "GOEP_SUCCESS (0x00)";
    case GOEP_ERROR:
      return "GOEP_ERROR (0x01)";
    case GOEP_RESOURCES:
      return "GOEP_RESOURCES (0x02)";
    case GOEP_INVALID_PARAM:
      return "GOEP_INVALID_PARAM (0x03)";
    default:
      return "UNKNOWN GOEP ERROR";
  }
}

void GOEP_SendMsg(void* p_msg) {
  if (p_msg) GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void GOEP_FreeBuf(void** p_buf) {
  if (p_buf && *p_buf) {
    GKI_freebuf(*p_buf);
    *p_buf = nullptr;
  }
}

namespace {

template <typename T>
T* file_rsp(UINT16 event, UINT16 status) {
  auto* m = (T*)GKI_getbuf(sizeof(T));
  if (!m) return nullptr;
  memset(m, 0, sizeof(T));
  m->hdr.event = event;
  m->status = status;
  return m;
}

}  // namespace

void GOEP_OpenRsp(UINT32 fd, UINT16 status, UINT32 file_size, UINT16 event) {
  auto* m = file_rsp<tGOEP_OPEN_RSP>(event, status);
  if (!m) return;
  m->fd = fd;
  m->file_size = file_size;
  GOEP_SendMsg(m);
}

void GOEP_ReadRsp(UINT32 fd, UINT16 status, UINT16 bytes_read, UINT16 event) {
  auto* m = file_rsp<tGOEP_READ_RSP>(event, status);
  if (!m) return;
  m->fd = fd;
  m->bytes_read = bytes_read;
  GOEP_SendMsg(m);
}

void GOEP_WriteRsp(UINT32 fd, UINT16 status, UINT16 event) {
  auto* m = file_rsp<tGOEP_WRITE_RSP>(event, status);
  if (!m) return;
  m->fd = fd;
  GOEP_SendMsg(m);
}

void GOEP_DirentryRsp(UINT16 status, UINT16 event) {
  auto* m = file_rsp<tGOEP_DIRENTRY_RSP>(event, status);
  if (m) GOEP_SendMsg(m);
}
