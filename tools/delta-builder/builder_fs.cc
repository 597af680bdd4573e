#include "builder_fs.h"

#include "builder_plan.h"
#include "builder_streams.h"

namespace db {

namespace {

void put_name(bytes& b, const fs_name& n) {
  if (!n.utf16 && !n.text.empty()) {
    b.insert(b.end(), n.text.begin(), n.text.end());
    b.push_back(0);
    return;
  }
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(n.text.size()));
  for (char c : n.text) put_le16(b, static_cast<uint8_t>(c));
}

bool same_name(const fs_file& f) {
  return f.old_name.text.empty();
}

uint32_t size_word(uint32_t size, bool optional, bool same) {
  return (size & 0x3FFFFFFF) | (optional ? 0x40000000u : 0) | (same ? 0x80000000u : 0);
}

}  // namespace

bool fs_delta(const fs_delta_spec& s, bytes* out, std::string* err) {
  const size_t c = s.changed.size(), k = s.kept.size(), n = s.new_files.size();
  const size_t f = s.new_folders.size(), l = s.links.size();

  // Difference data of the changed files; their flags join the header's.
  uint32_t flags = s.flags;
  std::vector<bytes> diffs;
  for (const fs_file& x : s.changed) {
    plan_options o;
    o.sector_size = s.sector_size;
    plan_delta d;
    if (!make_plan_delta(x.old_data, x.new_data, o, &d, err)) return false;
    if (d.num_buffers > 15) {
      *err = "a changed file needs more than 15 backup buffers";
      return false;
    }
    flags |= d.flags;
    bytes h;
    h.push_back(static_cast<uint8_t>(d.num_buffers));
    bytes streams = plan_stream_block(d, 0);
    h.insert(h.end(), streams.begin(), streams.end());
    diffs.push_back(h);
  }

  bytes names;
  auto files = [&](const std::vector<fs_file>& v) {
    for (const fs_file& x : v) {
      put_name(names, x.new_name);
      if (!same_name(x)) put_name(names, x.old_name);
    }
  };
  files(s.changed);
  files(s.kept);
  for (const auto& x : s.new_files) put_name(names, x.name);
  for (const auto& x : s.new_folders) put_name(names, x.name);
  for (const auto& x : s.links) {
    put_name(names, x.name);
    put_name(names, fs_name{x.reference, false});
  }
  for (const auto& x : s.remove_links) put_name(names, x);
  for (const auto& x : s.delete_files) put_name(names, x);
  for (const auto& x : s.delete_folders) put_name(names, x);

  // Attribute records follow the tables; offsets count from the block start.
  const size_t words = 4 * c + 2 * k + 3 * n + f + l;
  size_t attr_at = names.size() + 4 * words;
  bytes attrs;
  auto attr = [&](const std::string& a) -> uint32_t {
    if (a.empty()) return 0;
    uint32_t off = static_cast<uint32_t>(attr_at + attrs.size());
    attrs.push_back(static_cast<uint8_t>(a.size()));
    attrs.insert(attrs.end(), a.begin(), a.end());
    return off;
  };
  bytes meta = names;
  for (const auto& x : s.changed)
    put_le32(meta, size_word(uint32_t(x.new_data.size()), x.optional, same_name(x)));
  for (const auto& x : s.kept)
    put_le32(meta, size_word(uint32_t(x.new_data.size()), x.optional, same_name(x)));
  for (const auto& x : s.new_files)
    put_le32(meta, size_word(uint32_t(x.data.size()), x.optional, false));
  for (const auto& x : s.changed)
    put_le32(meta, static_cast<uint32_t>(int32_t(x.new_data.size()) - int32_t(x.old_data.size())) &
                       0x3FFFFFFF);
  for (const auto& x : s.changed) put_le32(meta, attr(x.attrs));
  for (const auto& x : s.kept) put_le32(meta, attr(x.attrs));
  for (const auto& x : s.new_files) put_le32(meta, attr(x.attrs));
  for (const auto& x : s.new_folders) put_le32(meta, attr(x.attrs));
  for (const auto& x : s.links) put_le32(meta, attr(x.attrs));
  for (const auto& d : diffs) put_le32(meta, static_cast<uint32_t>(d.size()));
  std::vector<bytes> contents;
  for (const auto& x : s.new_files) contents.push_back(lzma_classic(x.data));
  for (const auto& b : contents) put_le32(meta, static_cast<uint32_t>(b.size()));
  meta.insert(meta.end(), attrs.begin(), attrs.end());
  if (s.metadata_patch) s.metadata_patch(meta);
  bytes packed = lzma_classic(meta);

  bytes body;
  for (const auto& x : s.changed) {
    put_le32(body, crc32(x.old_data.data(), x.old_data.size()));
    put_le32(body, crc32(x.new_data.data(), x.new_data.size()));
  }
  for (const auto& x : s.kept) put_le32(body, crc32(x.new_data.data(), x.new_data.size()));
  for (const auto& x : s.new_files) put_le32(body, crc32(x.data.data(), x.data.size()));
  body.insert(body.end(), packed.begin(), packed.end());
  for (const auto& d : diffs) body.insert(body.end(), d.begin(), d.end());
  for (const auto& b : contents) body.insert(body.end(), b.begin(), b.end());

  preamble p;
  p.version = s.version;
  p.flags = flags;
  p.flags2 = 0x80;
  const uint32_t w[4] = {0, s.sector_size, static_cast<uint32_t>(names.size()),
                         static_cast<uint32_t>(packed.size())};
  const uint16_t counts[8] = {uint16_t(k),
                              uint16_t(c),
                              uint16_t(n),
                              uint16_t(s.delete_files.size()),
                              uint16_t(s.delete_folders.size()),
                              uint16_t(f),
                              uint16_t(s.remove_links.size()),
                              uint16_t(l)};
  *out = fs_section(p, w, counts, body);
  return true;
}

}  // namespace db
