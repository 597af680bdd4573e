// The streams' file call-outs over standard I/O.
#include "bta_ma_api.h"

tBTA_MA_CO_FILE bta_ma_co_open(const char* p_path, UINT16 flags) {
  const bool trunc = (flags & BTA_MA_O_TRUNC) != 0;
  const char* mode;
  switch (flags & BTA_MA_O_MODE_MASK) {
    case BTA_MA_O_RDONLY:
      mode = "rb";
      break;
    case BTA_MA_O_WRONLY:
      mode = trunc ? "w+b" : "wb";
      break;
    // Without truncation "r+b" needs an existing file, while "w+b" creates or empties it.
    default:
      mode = trunc ? "w+b" : "r+b";
      break;
  }
  FILE* f = fopen(p_path, mode);
  return f ? f : BTA_MA_CO_INVALID;
}

// An item size of 1 makes the result a byte count, which falls below len at end of file or on an
// error.
int bta_ma_co_read(tBTA_MA_CO_FILE fd, void* p_buf, size_t len) {
  return static_cast<int>(fread(p_buf, 1, len, fd));
}

int bta_ma_co_write(tBTA_MA_CO_FILE fd, const void* p_buf, size_t len) {
  return static_cast<int>(fwrite(p_buf, 1, len, fd));
}

void bta_ma_co_close(tBTA_MA_CO_FILE fd) {
  fclose(fd);
}
