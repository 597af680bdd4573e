#include "builder_csection.h"

namespace db {

bool cimg_layout_from_streams(const bytes& image, const std::vector<cimg_chunk>& streams,
                              const recompress_fn& recompress, cimg_layout* out,
                              std::string* err) {
  bytes table;
  if (!fixup_rows(streams, recompress, &table, &out->rows, err)) return false;
  std::vector<map_block> blocks;
  out->plain.clear();
  uint32_t end = 0;
  for (const cimg_chunk& c : streams) {
    if (c.offset < end || c.offset + c.packed.size() > image.size()) {
      *err = "compressed streams overlap or pass the image end";
      return false;
    }
    blocks.push_back(
        {6, c.offset - end, uint32_t(c.plain.size()), uint32_t(c.packed.size()), false, {}});
    out->plain.insert(out->plain.end(), image.begin() + end, image.begin() + c.offset);
    out->plain.resize((out->plain.size() + 3) & ~size_t(3));
    out->plain.insert(out->plain.end(), c.plain.begin(), c.plain.end());
    end = c.offset + uint32_t(c.packed.size());
  }
  if (blocks.size() > 0xFFFF) {
    *err = "more than 65535 compressed streams";
    return false;
  }
  out->plain.insert(out->plain.end(), image.begin() + end, image.end());
  // No chunk is kept unchanged: one run covers the whole chunk table.
  out->map = image_map_stream(0x7FFFFFFF, blocks, {uint32_t(2 * blocks.size() + 1)}, table);
  return true;
}

}  // namespace db
