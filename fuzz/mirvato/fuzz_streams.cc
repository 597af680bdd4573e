// Fuzz target: a section's stream table and sub-stream readers (plain,
// chunked deflate, LZMA; buffered and whole) over any data.
#include <cstring>
#include <vector>

#include "eng_stream.h"
#include "fuzz_port.h"

namespace {
// Fits MV_GetDelta to the hook's signature, which has no device argument, so stream reads get its
// bounds check.
uint32_t read_hook(uint8_t* buf, uint32_t offset, uint32_t size) {
  return MV_GetDelta(nullptr, buf, offset, size);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> ram(4 << 20);
  // The head is one mode byte and six 32-bit lengths, 1 + 6 * 4 = 25 bytes; the sub-streams follow
  // it.
  if (size < 25) return 0;
  fuzz_set_delta(data, size);
  dlxG = {};
  delta_base = 0;
  mal_create(ram.data(), static_cast<uint32_t>(ram.size()));
  dlxG.hooks.read_delta = read_hook;
  dlxG.comp_mode = data[0];
  delta_stream* streams = static_cast<delta_stream*>(mal_allocate_aligned(6 * sizeof(delta_stream)));
  stream_view** views = static_cast<stream_view**>(mal_allocate_aligned(6 * sizeof(stream_view*)));
  std::memset(views, 0, 6 * sizeof(stream_view*));
  dlxG.streams = streams;
  dlxG.stream_views = views;
  uint32_t off = 25;
  for (uint32_t i = 0; i < 6; i++) {
    // Lengths are used as they come, so a stream may claim more than the input holds; reads beyond
    // it are refused by MV_GetDelta.
    uint32_t n = load_le32(data + 1 + 4 * i);
    stream_init(&streams[i], i, off, n);
    off += n;
  }
  for (uint32_t i = 0; i < 6 && dlxG.error == 0; i++) {
    delta_stream* s = &streams[i];
    stream_restart(i);
    if (dlxG.error != 0 || s->size == 0) continue;
    stream_view* v = views[i];
    for (int k = 0; k < 200 && dlxG.error == 0; k++) {
      // A view selects the buffered readers; a stream whose entry is still null after the restart
      // is read directly.
      if (v) {
        buf_read_signed_number(v);
        buf_read_number(v);
      } else {
        uint8_t b[300];
        stream_read_number(s);
        stream_read_signed_number(s);
        stream_read(s, b, k % 300);
        if (k % 17 == 0) stream_seek(s, (k * 7919u) % (s->size + 1));
      }
    }
    // An error raised while reading ends this stream only; clearing it lets the loop go on to the
    // next.
    dlxG.error = 0;
  }
  return 0;
}
