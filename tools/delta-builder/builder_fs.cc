#include "builder_fs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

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

bool fs_delta(const fs_changes& s, bytes* out, std::string* err) {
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

namespace {

struct tree_entry {
  char kind;  // 'f' file, 'd' folder, 'l' link
  std::string attrs;
  bytes data;  // file content or link target
};

bool walk(const std::string& top, const std::string& rel, std::map<std::string, tree_entry>* out,
          std::string* err) {
  DIR* d = opendir((top + rel).c_str());
  if (!d) {
    *err = "cannot read " + top + rel;
    return false;
  }
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = rel + "/" + n, full = top + p;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    tree_entry t;
    char a[40];
    snprintf(a, sizeof(a), "%o:%u:%u", unsigned(st.st_mode & 07777), unsigned(st.st_uid),
             unsigned(st.st_gid));
    t.attrs = a;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t r = readlink(full.c_str(), target, sizeof(target) - 1);
      t.kind = 'l';
      t.data.assign(target, target + (r > 0 ? r : 0));
    } else if (S_ISDIR(st.st_mode)) {
      t.kind = 'd';
      ok = ok && walk(top, p, out, err);
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream f(full, std::ios::binary);
      t.kind = 'f';
      t.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } else {
      continue;
    }
    (*out)[p] = t;
  }
  closedir(d);
  return ok;
}

}  // namespace

bool fs_changes_from_trees(const std::string& old_dir, const std::string& new_dir,
                        const std::string& prefix, fs_changes* s, std::string* err) {
  std::map<std::string, tree_entry> a, b;
  if (!walk(old_dir, "", &a, err) || !walk(new_dir, "", &b, err)) return false;
  auto name = [&](const std::string& p) { return fs_name{prefix + p, false}; };
  std::set<std::string> moved_from;
  for (const auto& [p, t] : b) {
    auto o = a.find(p);
    bool same_kind = o != a.end() && o->second.kind == t.kind;
    if (t.kind == 'd') {
      if (!same_kind || o->second.attrs != t.attrs) s->new_folders.push_back({name(p), t.attrs});
    } else if (t.kind == 'l') {
      if (same_kind && o->second.data == t.data) continue;
      if (o != a.end() && o->second.kind == 'l') s->remove_links.push_back(name(p));
      if (o != a.end() && o->second.kind == 'f') s->delete_files.push_back(name(p));
      s->links.push_back({name(p), std::string(t.data.begin(), t.data.end()), ""});
    } else if (same_kind) {
      fs_file f{name(p), {}, o->second.data, t.data, t.attrs, false};
      if (o->second.data == t.data) {
        s->kept.push_back(f);
      } else {
        s->changed.push_back(f);
      }
    } else {
      if (o != a.end() && o->second.kind == 'l') s->remove_links.push_back(name(p));
      // The same content under a name that goes away: moved, not sent again.
      const auto& data = t.data;  // clang 14 cannot capture a structured binding
      auto src = std::find_if(a.begin(), a.end(), [&](const auto& x) {
        return x.second.kind == 'f' && x.second.data == data && !b.count(x.first) &&
               !moved_from.count(x.first);
      });
      if (src != a.end()) {
        moved_from.insert(src->first);
        s->kept.push_back({name(p), name(src->first), {}, t.data, t.attrs, false});
      } else {
        s->new_files.push_back({name(p), t.data, t.attrs, false});
      }
    }
  }
  // Removals; folders deepest first.
  std::vector<std::string> folders;
  for (const auto& [p, t] : a) {
    if (b.count(p) && (b.at(p).kind == t.kind || t.kind != 'd')) continue;
    if (t.kind == 'l' && !b.count(p)) s->remove_links.push_back(name(p));
    if (t.kind == 'f' && !b.count(p) && !moved_from.count(p)) s->delete_files.push_back(name(p));
    if (t.kind == 'd') folders.push_back(p);
  }
  std::sort(folders.rbegin(), folders.rend());
  for (const auto& p : folders) s->delete_folders.push_back(name(p));
  return true;
}

}  // namespace db
