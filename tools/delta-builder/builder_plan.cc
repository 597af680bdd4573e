#include "builder_plan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "builder_csection.h"
#include "builder_streams.h"
#include "../../update_agent/engine/eng_plan_int.h"
#include "../../update_agent/engine/engine_int.h"
#include "../../update_agent/engine/eng_update.h"

namespace db {

namespace {

constexpr uint32_t kWindow = 16;
constexpr uint32_t kAgentBackupBytes = UA_BACKUP_BUFFERS * UA_BACKUP_BLOCK;
// What of the agent's engine RAM a plan may take (the rest holds the delta's
// headers and stream buffers).
constexpr uint64_t kAgentPlanRam = 24u << 20;

struct match {
  uint32_t old_pos, new_pos, len;
};

uint64_t hash8(const uint8_t* p) {
  uint64_t a;
  std::memcpy(&a, p, 8);
  return a * 0x9E3779B97F4A7C15ull;
}

// Bytes equal at the same offset over the next 64 bytes.
uint32_t score_at(const bytes& o, const bytes& n, size_t c, size_t p) {
  size_t lim = std::min<size_t>({64, o.size() - c, n.size() - p});
  uint32_t s = 0;
  for (size_t i = 0; i < lim; i++) s += o[c + i] == n[p + i];
  return s;
}

// Copy runs over the source. Candidates come from 8-byte hashes of the
// source at every fourth position and are scored by how many of the next 64
// bytes agree, so that moved code whose branch and pointer fields changed
// still lines up; the current displacement is preferred. With
// `approximate` a run goes on through up to 8 mismatching bytes.
std::vector<match> find_matches(const bytes& o, const bytes& n, bool approximate) {
  std::vector<match> out;
  if (o.size() < kWindow || n.size() < kWindow) return out;
  size_t bits = 10;
  while ((size_t(1) << bits) < o.size() / 2 && bits < 26) bits++;
  std::vector<uint32_t> head(size_t(1) << bits, 0), prev(o.size() / 4 + 1, 0);
  uint64_t mask = (uint64_t(1) << bits) - 1;
  for (size_t p = 0; p + 8 <= o.size(); p += 4) {
    uint64_t h = (hash8(&o[p]) >> 24) & mask;
    prev[p / 4] = head[h];
    head[h] = uint32_t(p + 1);
  }
  size_t pos = 0, prev_end = 0;
  int64_t disp = 0;
  bool have_disp = false;
  const uint32_t need = approximate ? 44 : 64;
  while (pos + kWindow <= n.size()) {
    int64_t best = -1;
    uint32_t best_score = 0;
    if (have_disp) {
      int64_t c = int64_t(pos) - disp;
      if (c >= 0 && size_t(c) + kWindow <= o.size()) {
        best = c;
        best_score = score_at(o, n, size_t(c), pos);
      }
    }
    if (best_score < 60 && pos + 8 <= n.size()) {
      uint32_t c = head[(hash8(&n[pos]) >> 24) & mask];
      for (int k = 0; c && k < 64; k++, c = prev[(c - 1) / 4]) {
        if (std::memcmp(&o[c - 1], &n[pos], 8) != 0) continue;
        uint32_t s = score_at(o, n, c - 1, pos);
        // Nearby displacements win ties: moved code keeps its neighbours.
        int64_t dd = int64_t(pos) - int64_t(c - 1) - disp;
        if (dd >= -256 && dd <= 256) s += 4;
        if (s > best_score + 4) {
          best = c - 1;
          best_score = s;
        }
      }
    }
    size_t window = std::min<size_t>({64, o.size() - size_t(best < 0 ? 0 : best), n.size() - pos});
    if (best < 0 || window < kWindow || best_score < std::min<uint32_t>(need, uint32_t(window)) ||
        o[size_t(best)] != n[pos]) {
      pos++;
      continue;
    }
    size_t sn = pos, so = size_t(best);
    while (sn > prev_end && so > 0 && n[sn - 1] == o[so - 1]) {
      sn--;
      so--;
    }
    // Mismatches among the last 32 bytes: a quarter of them means the
    // source lines up better elsewhere.
    size_t len = 0, good = 0, miss = 0;
    uint32_t recent = 0;
    while (sn + len < n.size() && so + len < o.size()) {
      bool eq = n[sn + len] == o[so + len];
      recent = (recent << 1) | (eq ? 0 : 1);
      if (eq) {
        len++;
        good = len;
        miss = 0;
      } else {
        if (!approximate || ++miss > 8 || __builtin_popcount(recent) >= 8) break;
        len++;
      }
    }
    len = good;
    if (len < kWindow) {
      pos++;
      continue;
    }
    // Filler (runs of one byte value) copied from elsewhere would only
    // mislead the address translation: it stays literal data.
    if (len < 512) {
      uint32_t same = 0;
      for (size_t i = 0; i < len; i++) same += o[so + i] == o[so];
      if (same * 10 >= len * 9) {
        pos = sn + len;
        continue;
      }
    }
    out.push_back({uint32_t(so), uint32_t(sn), uint32_t(len)});
    prev_end = sn + len;
    pos = prev_end;
    disp = int64_t(sn) - int64_t(so);
    have_disp = true;
  }
  return out;
}

// CRC of the bytes of [a, b) that no exclusion row covers on that side.
uint32_t excluded_crc(const bytes& img, uint64_t a, uint64_t b, const std::vector<range_row>& rows,
                      bool new_side, uint32_t crc = 0) {
  uint64_t at = a;
  for (const range_row& r : rows) {
    uint32_t pos = new_side ? r.end : r.start;  // rows hold {old, new, length}
    if (pos == 0xFFFFFFFF || uint64_t(pos) + r.value <= at) continue;
    if (pos >= b) break;
    if (pos > at) crc = crc32(img.data() + at, size_t(pos - at), crc);
    at = std::max<uint64_t>(at, std::min<uint64_t>(uint64_t(pos) + r.value, b));
  }
  if (at < b) crc = crc32(img.data() + at, size_t(b - at), crc);
  return crc;
}

uint32_t sector_sig(const bytes& img, uint32_t size, uint32_t s, uint32_t sz,
                    const std::vector<range_row>& rows, bool new_side) {
  uint64_t a = uint64_t(s) * sz, b = std::min<uint64_t>(a + sz, size);
  if (a >= b) return 0;
  return excluded_crc(img, a, b, rows, new_side);
}

// Atoms: pieces of matches cut at target and source sector boundaries.
std::vector<match> cut_atoms(const std::vector<match>& ms, uint32_t sz) {
  std::vector<match> atoms;
  for (const match& m : ms) {
    uint32_t done = 0;
    while (done < m.len) {
      uint32_t np = m.new_pos + done, op = m.old_pos + done;
      uint32_t room = std::min(sz - np % sz, sz - op % sz);
      uint32_t l = std::min(room, m.len - done);
      atoms.push_back({op, np, l});
      done += l;
    }
  }
  return atoms;
}

std::vector<match> merge_atoms(const std::vector<match>& atoms) {
  std::vector<match> out;
  for (const match& a : atoms) {
    if (!out.empty()) {
      match& b = out.back();
      if (b.new_pos + b.len == a.new_pos && b.old_pos + b.len == a.old_pos) {
        b.len += a.len;
        continue;
      }
    }
    out.push_back(a);
  }
  return out;
}

struct builder {
  const bytes& o;
  const bytes& n;
  const plan_options& opt;
  uint32_t sz;
  uint32_t new_sectors, old_sectors;
  std::vector<uint32_t> old_sigs, new_sigs;
  std::vector<bool> changed;
  std::vector<uint32_t> pos_of;  // update position per sector (ordered ones)
  uint64_t backward_given_up = 0;
  // End of the bytes the buffered pieces take in the IFS area.
  uint64_t area_end = 0;
};

void drop_unplaced(builder& b, const std::vector<uint16_t>& order, uint64_t capacity,
                   std::vector<match>* atoms);
uint32_t literal_cost(const bytes& o, const std::vector<match>& atoms, uint32_t first,
                      uint32_t last);

// Backward reads wait in the buffer area from their source's step to their
// target's, and the area is small: a sector is moved elsewhere in the order
// while that makes the sum of their weights times their waits smaller.
// Only for short orders: each try weighs every read.
void shorten_waits(const std::map<std::pair<uint32_t, uint32_t>, int64_t>& weight, uint32_t ns,
                   std::vector<uint16_t>* order) {
  const uint32_t n = uint32_t(order->size());
  if (n > 128) return;
  std::vector<uint32_t> at(ns, 0);
  auto waits = [&](const std::vector<uint16_t>& ord) {
    for (uint32_t i = 0; i < n; i++) at[ord[i]] = i;
    int64_t sum = 0;
    for (const auto& [e, w] : weight)
      if (at[e.second] < at[e.first]) sum += w * int64_t(at[e.first] - at[e.second]);
    return sum;
  };
  int64_t best = waits(*order);
  for (int sweep = 0; sweep < 64; sweep++) {
    bool moved = false;
    for (uint32_t from = 0; from < n; from++) {
      for (uint32_t to = 0; to < n; to++) {
        if (to == from) continue;
        std::vector<uint16_t> trial = *order;
        uint16_t v = trial[from];
        trial.erase(trial.begin() + from);
        trial.insert(trial.begin() + to, v);
        int64_t w = waits(trial);
        if (w < best) {
          best = w;
          order->swap(trial);
          moved = true;
        }
      }
    }
    if (!moved) break;
  }
}

// Target sectors that read a still-needed source sector go first. Where
// reads form cycles some copies must go (their bytes become literal data):
// the order is chosen greedily so that those carry as few bytes as
// possible, taking first the sector whose reads of others outweigh the
// reads of it most (sinks go last, sources first, as soon as they appear).
void plan_order(builder& b, std::vector<match>* atoms, std::vector<uint16_t>* order) {
  uint32_t ns = b.new_sectors;
  std::map<std::pair<uint32_t, uint32_t>, int64_t> weight;
  for (const match& a : *atoms) {
    uint32_t t = a.new_pos / b.sz, s = a.old_pos / b.sz;
    // Weighed by what the bytes would cost as literal data, when the
    // buffer room is given by that cost too.
    if (s != t && s < ns && b.changed[t] && b.changed[s])
      weight[{t, s}] += b.opt.buffer_by_cost ? literal_cost(b.o, {a}, 0, 1) : a.len;
  }
  std::vector<std::vector<std::pair<uint32_t, int64_t>>> out(ns), in(ns);
  std::vector<int64_t> delta(ns, 0);
  std::vector<uint32_t> out_deg(ns, 0), in_deg(ns, 0);
  for (const auto& [e, w] : weight) {
    out[e.first].push_back({e.second, w});
    in[e.second].push_back({e.first, w});
    delta[e.first] += w;
    delta[e.second] -= w;
    out_deg[e.first]++;
    in_deg[e.second]++;
  }
  std::set<std::pair<int64_t, uint32_t>> by_delta;
  std::vector<uint32_t> sinks, sources;
  std::vector<uint8_t> gone(ns, 1);
  uint32_t left = 0;
  for (uint32_t v = 0; v < ns; v++) {
    if (!b.changed[v]) continue;
    gone[v] = 0;
    left++;
    by_delta.insert({delta[v], v});
    if (out_deg[v] == 0) sinks.push_back(v);
    if (in_deg[v] == 0) sources.push_back(v);
  }
  auto reweigh = [&](uint32_t v, int64_t change) {
    by_delta.erase({delta[v], v});
    delta[v] += change;
    by_delta.insert({delta[v], v});
  };
  auto take = [&](uint32_t v) {
    gone[v] = 1;
    left--;
    by_delta.erase({delta[v], v});
    for (const auto& [s, w] : out[v]) {
      if (gone[s]) continue;
      reweigh(s, w);
      if (--in_deg[s] == 0) sources.push_back(s);
    }
    for (const auto& [t, w] : in[v]) {
      if (gone[t]) continue;
      reweigh(t, -w);
      if (--out_deg[t] == 0) sinks.push_back(t);
    }
  };
  std::vector<uint32_t> front, back;
  while (left > 0) {
    uint32_t v;
    if (!sinks.empty()) {
      v = sinks.back();
      sinks.pop_back();
      if (gone[v]) continue;
      back.push_back(v);
    } else if (!sources.empty()) {
      v = sources.back();
      sources.pop_back();
      if (gone[v]) continue;
      front.push_back(v);
    } else {
      v = by_delta.rbegin()->second;
      front.push_back(v);
    }
    take(v);
  }
  order->assign(front.begin(), front.end());
  order->insert(order->end(), back.rbegin(), back.rend());
  if (b.opt.buffer_by_cost) shorten_waits(weight, ns, order);
  b.pos_of.assign(std::max(ns, b.old_sectors) + 1, 0xFFFFFFFF);
  for (uint32_t i = 0; i < order->size(); i++) b.pos_of[(*order)[i]] = i;
  std::vector<match> kept;
  for (const match& a : *atoms) {
    uint32_t t = a.new_pos / b.sz, s = a.old_pos / b.sz;
    uint32_t pt = b.pos_of[t], ps = s < b.pos_of.size() ? b.pos_of[s] : 0xFFFFFFFF;
    if (s != t && pt != 0xFFFFFFFF && ps < pt && !(b.opt.ifs && b.opt.keep_backward)) {
      b.backward_given_up += a.len;
      continue;
    }
    kept.push_back(a);
  }
  *atoms = kept;
  if (b.opt.ifs && b.opt.keep_backward && b.opt.buffer_limit > 0) {
    uint64_t capacity = uint64_t(b.opt.buffer_limit) * b.sz;
    if (b.opt.trailer) capacity = capacity > 6 ? capacity - 6 : 0;
    drop_unplaced(b, *order, capacity, atoms);
  }
}

// What the source bytes of atoms [first, last) would cost as packed
// literal data.
uint32_t literal_cost(const bytes& o, const std::vector<match>& atoms, uint32_t first,
                      uint32_t last) {
  bytes data;
  for (uint32_t a = first; a < last; a++)
    data.insert(data.end(), o.begin() + atoms[a].old_pos,
                o.begin() + atoms[a].old_pos + atoms[a].len);
  return uint32_t(lzma_classic(data, 0).size());
}

// The engine's IFS placement (first fit in the buffer area, each piece
// from the step of its source sector on, its room free again once its
// target sector is written), run over the buffered pieces of `atoms` (in
// target order, each inside one source and one target sector); the atoms
// of a piece that would end beyond `capacity` are dropped. A dropped piece
// can join its neighbours into one piece, so this repeats until all fit.
void drop_unplaced(builder& b, const std::vector<uint16_t>& order, uint64_t capacity,
                   std::vector<match>* atoms) {
  const uint32_t none = 0xFFFFFFFF, n = uint32_t(order.size());
  struct piece {
    uint32_t first, last;  // atoms [first, last)
    uint32_t src, tgt, len;
  };
  struct live {
    uint64_t off, len;
    uint32_t tgt;
  };
  // First fit of the chosen pieces (in the engine's order); false when one
  // would end beyond the area, with its index in `failed`.
  uint64_t end = 0;
  auto place = [&](const std::vector<piece>& pieces, const std::vector<uint8_t>& chosen,
                   size_t* failed) {
    std::vector<live> lives;
    end = 0;
    uint32_t last_src = none;
    for (size_t p = 0; p < pieces.size(); p++) {
      const piece& pc = pieces[p];
      if (!chosen[p]) continue;
      if (pc.src != last_src) {
        std::erase_if(lives, [&](const live& l) { return l.tgt < pc.src; });
        last_src = pc.src;
      }
      uint64_t at = 0, left = pc.len;
      size_t idx = 0;
      while (left > 0) {
        uint64_t gap_end = idx < lives.size() ? lives[idx].off : ~0ull;
        if (gap_end <= at) {
          at = lives[idx].off + lives[idx].len;
          idx++;
          continue;
        }
        uint64_t take = std::min(gap_end - at, left);
        if (at + take > capacity) {
          // Give back what this piece took.
          std::erase_if(lives, [&](const live& l) { return l.tgt == none; });
          *failed = p;
          return false;
        }
        lives.insert(lives.begin() + long(idx), live{at, take, none});
        idx++;
        at += take;
        left -= take;
        end = std::max(end, at);
      }
      for (live& l : lives)
        if (l.tgt == none) l.tgt = pc.tgt;
    }
    return true;
  };
  for (int round = 0;; round++) {
    // Pieces in the engine's order: by the target's update position, then
    // by new position inside the target sector; placed by source position.
    std::vector<std::pair<uint32_t, uint32_t>> range(b.new_sectors, {0, 0});
    for (uint32_t a = 0; a < atoms->size(); a++) {
      uint32_t t = (*atoms)[a].new_pos / b.sz;
      if (range[t].second == 0) range[t].first = a;
      range[t].second = a + 1;
    }
    std::vector<piece> pieces;
    for (uint32_t i = 0; i < n; i++) {
      auto [from, to] = range[order[i]];
      for (uint32_t a = from; a < to;) {
        uint32_t s = (*atoms)[a].old_pos / b.sz, e = a, len = 0;
        while (e < to && (*atoms)[e].old_pos / b.sz == s) len += (*atoms)[e++].len;
        uint32_t ps = s < b.old_sectors && s < b.pos_of.size() ? b.pos_of[s] : none;
        if (ps != none && ps <= i) pieces.push_back({a, e, ps, i, len});
        a = e;
      }
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const piece& x, const piece& y) { return x.src < y.src; });
    std::vector<uint8_t> chosen(pieces.size(), 1);
    if (b.opt.buffer_by_cost && round == 0 && pieces.size() <= 1024) {
      // The room goes first to the pieces that would cost most as literal
      // data for the room they hold (bytes times steps waiting); a piece
      // joins while all chosen ones still fit.
      std::vector<std::pair<double, size_t>> rank;
      for (size_t p = 0; p < pieces.size(); p++) {
        const piece& pc = pieces[p];
        if (pc.src == pc.tgt) continue;
        double cost = literal_cost(b.o, *atoms, pc.first, pc.last);
        rank.push_back({cost / (double(pc.len) * (pc.tgt - pc.src + 1)), p});
        chosen[p] = 0;
      }
      std::sort(rank.begin(), rank.end(), std::greater<>());
      size_t failed;
      for (const auto& [density, p] : rank) {
        chosen[p] = 1;
        if (!place(pieces, chosen, &failed)) chosen[p] = 0;
      }
    }
    size_t failed;
    while (!place(pieces, chosen, &failed)) chosen[failed] = 0;
    std::vector<uint8_t> drop(atoms->size(), 0);
    bool dropped = false;
    for (size_t p = 0; p < pieces.size(); p++) {
      if (chosen[p]) continue;
      for (uint32_t a = pieces[p].first; a < pieces[p].last; a++) drop[a] = 1;
      dropped = true;
    }
    // A dropped piece can join its neighbours into one: place again.
    if (!dropped) {
      b.area_end = end;
      return;
    }
    std::vector<match> kept;
    for (uint32_t a = 0; a < atoms->size(); a++)
      if (!drop[a]) kept.push_back((*atoms)[a]);
    atoms->swap(kept);
  }
}

// Bytes of each ordered sector that it reads from its own source sector:
// they are saved in a buffer sector before the sector is rewritten.
std::vector<uint32_t> self_bytes(const builder& b, const std::vector<plan_run>& runs,
                                 const std::vector<uint16_t>& order) {
  std::vector<uint32_t> self(order.size(), 0);
  for (const plan_run& r : runs) {
    std::vector<match> atoms = cut_atoms({{r.old_pos, r.new_pos, r.len}}, b.sz);
    for (const match& a : atoms) {
      uint32_t t = a.new_pos / b.sz, s = a.old_pos / b.sz;
      if (s == t && t < b.new_sectors && b.pos_of[t] < order.size() && s < b.old_sectors)
        self[b.pos_of[t]] += a.len;
    }
  }
  return self;
}

// Buffer 0 given over whole, at each position that keeps bytes of its own
// source sector, to that sector.
void encode_whole_spans(bytes& s3, const std::vector<uint32_t>& self, uint32_t* records) {
  uint32_t n = uint32_t(self.size());
  std::vector<uint32_t> firsts;
  for (uint32_t i = 0; i < n; i++)
    if (i == 0 || self[i] > 0) firsts.push_back(i);
  for (size_t j = 1; j < firsts.size(); j++) put_number(s3, firsts[j] - firsts[j - 1]);
  if (!firsts.empty()) put_number(s3, n - firsts.back());
  *records += uint32_t(firsts.size()) + 1;
  std::vector<uint32_t> whole;
  for (size_t j = 0; j < firsts.size(); j++) {
    uint32_t e = j + 1 < firsts.size() ? firsts[j + 1] : n;
    if (e - firsts[j] > 1) put_number(s3, 0);
    if (self[firsts[j]] > 0) whole.push_back(uint32_t(j));
  }
  put_le16(s3, uint16_t(whole.empty() ? firsts.size() : whole[0]));
  for (size_t w = 0; w < whole.size(); w++) {
    uint32_t j = whole[w];
    uint32_t e = j + 1 < firsts.size() ? firsts[j + 1] : n;
    if (e - firsts[j] > 1) {
      put_le16(s3, 0);  // key distance
      put_le16(s3, uint16_t(firsts[j]));
    }
    uint32_t next = w + 1 < whole.size() ? whole[w + 1] : uint32_t(firsts.size());
    put_le16(s3, uint16_t(next - j));
  }
}

void encode_spans(bytes& s3, const std::vector<uint32_t>& self, uint32_t nbuf, uint32_t sz,
                  bool trailer, bool whole, uint32_t* records) {
  uint32_t n = uint32_t(self.size());
  *records = 0;
  // Grouping of consecutive positions whose self bytes fit one buffer.
  uint32_t cap = (nbuf == 1 && trailer) ? sz - 6 : sz;
  std::vector<uint32_t> starts;
  uint32_t used = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (starts.empty() || used + self[i] > cap) {
      starts.push_back(i);
      used = 0;
    }
    used += self[i];
  }
  for (uint32_t k = 0; k < nbuf; k++) {
    bool last = k + 1 == nbuf;
    if (k == 0 && whole && !last) {
      encode_whole_spans(s3, self, records);
      continue;
    }
    std::vector<uint32_t> firsts = k == 0 && !whole ? starts : std::vector<uint32_t>{0};
    if (n == 0) firsts.clear();
    for (size_t j = 1; j < firsts.size(); j++) put_number(s3, firsts[j] - firsts[j - 1]);
    if (!firsts.empty()) put_number(s3, n - firsts.back());
    *records += uint32_t(firsts.size()) + 1;
    for (size_t j = 0; j < firsts.size(); j++) {
      uint32_t a = firsts[j], e = j + 1 < firsts.size() ? firsts[j + 1] : n;
      uint32_t len = e - a;
      if (last) {
        put_number(s3, 0);  // accepts every piece
      } else if (len > 1) {
        // Key (distance 0, last position): pieces of earlier positions
        // fit, the last position keeps its own bytes reserved.
        uint32_t reserved = k == 0 ? self[e - 1] : 0;
        put_number(s3, reserved + 1);
        put_number(s3, len - 1);
      }
    }
    put_le16(s3, uint16_t(firsts.size()));  // no span given over whole
  }
}

enum seg_kind { SEG_LIT, SEG_DIFF, SEG_COPY };
struct segment {
  uint32_t start, len;
  seg_kind kind;
  uint32_t old_pos;
};

std::vector<segment> segments_of(const plan_delta& d, bool ifs) {
  std::vector<segment> segs;
  uint32_t at = 0;
  for (const plan_run& r : d.runs) {
    if (r.new_pos > at) segs.push_back({at, r.new_pos - at, SEG_LIT, 0});
    uint32_t x = r.new_pos;
    for (size_t i = 0; i < r.pieces.size(); i++) {
      uint32_t l = r.pieces[i];
      seg_kind k = (i % 2 == 0) ? SEG_COPY : ((l >= LONG_LITERAL && !ifs) ? SEG_LIT : SEG_DIFF);
      if (l) segs.push_back({x, l, k, r.old_pos + (x - r.new_pos)});
      x += l;
    }
    at = r.new_pos + r.len;
  }
  if (d.new_size > at) segs.push_back({at, d.new_size - at, SEG_LIT, 0});
  return segs;
}

}  // namespace

void encode_run_structure(const plan_delta& d, bytes& s3, bytes& s2, uint32_t records) {
  // Sub-stream 3 after its head, sub-stream 2 whole: every piece length.
  uint32_t groups = 1;
  bytes lens;
  uint64_t N = 0, O = 0;
  for (size_t i = 0; i < d.runs.size(); i++) {
    const plan_run& r = d.runs[i];
    if (i > 0) {
      uint32_t gap_new = r.new_pos - uint32_t(N);
      // Far or backward jumps in the source open a new run group, so that
      // groups keep to disjoint source ranges for the address translation.
      if (r.old_pos >= O && r.old_pos - O != gap_new && r.old_pos - O <= 256) {
        uint32_t gap_old = uint32_t(r.old_pos - O);
        uint32_t c = std::min(gap_new, gap_old);
        put_signed_number(s3, int32_t(int64_t(gap_new) - gap_old));
        put_number(s3, c);
      } else {
        put_signed_number(s3, 0);
        put_signed_number(s3, int32_t(int64_t(r.old_pos) - int64_t(O)));
        put_number(s3, gap_new);
        groups++;
      }
    }
    put_number(s3, uint32_t((r.pieces.size() + 1) / 2));
    for (uint32_t l : r.pieces) put_number(lens, l);
    N = uint64_t(r.new_pos) + r.len;
    O = uint64_t(r.old_pos) + r.len;
  }
  if (!d.runs.empty() && N < d.new_size) {
    put_signed_number(s3, int32_t(d.new_size - N));
    put_number(s3, 0);
  }
  put_le32(s2, uint32_t(d.runs.size()));
  put_le32(s2, groups);
  put_le16(s2, uint16_t(records));
  s2.insert(s2.end(), lens.begin(), lens.end());
}

namespace {

// The sector signatures of one side, as sub-stream 3 holds them.
std::vector<uint32_t> sector_sigs(const bytes& img, uint32_t size, uint32_t sz,
                                  const std::vector<range_row>& rows, bool new_side) {
  uint32_t count = uint32_t((uint64_t(size) + sz - 1) / sz);
  std::vector<uint32_t> sigs(count);
  for (uint32_t s = 0; s < count; s++) sigs[s] = sector_sig(img, size, s, sz, rows, new_side);
  return sigs;
}

// With the sector signatures of both sides given (they do not change from
// one refinement pass to the next).
void encode_streams_with(plan_delta* d, const bytes& o, const bytes& nimg, const plan_options& opt,
                         const std::vector<uint32_t>& old_sigs,
                         const std::vector<uint32_t>& new_sigs) {
  uint32_t sz = d->sector_size;
  uint32_t ns = uint32_t((uint64_t(d->new_size) + sz - 1) / sz);
  uint32_t nso = uint32_t((uint64_t(d->old_size) + sz - 1) / sz);
  for (bytes& b : d->sub) b.clear();
  bytes& s0 = d->sub[0];
  bytes& s1 = d->sub[1];
  bytes& s2 = d->sub[2];
  bytes& s3 = d->sub[3];

  // Sub-stream 3: order, spans, signatures, run structure.
  for (uint16_t s : d->order) put_le16(s3, s);
  put_le16(s3, 0xFFFF);
  builder b{o, nimg, opt, sz, ns, nso, {}, {}, {}, {}};
  b.pos_of.assign(std::max(ns, nso) + 1, 0xFFFFFFFF);
  for (uint32_t i = 0; i < d->order.size(); i++) b.pos_of[d->order[i]] = i;
  bool ifs = d->flags & FL_IFS;
  uint32_t records = 0;
  if (!ifs) {
    std::vector<uint32_t> self = self_bytes(b, d->runs, d->order);
    encode_spans(s3, self, d->num_buffers, sz, opt.trailer, opt.whole_spans, &records);
  }
  if (nso >= 2)
    for (uint32_t s = 0; s < nso; s++) put_le32(s3, old_sigs[s]);
  if (ns >= 2)
    for (uint32_t s = 0; s < ns; s++) put_le32(s3, new_sigs[s]);

  encode_run_structure(*d, s3, s2, records);

  // Sub-stream 1 head: range lists and filter runs. Lists in long form
  // (one group at base 0) and short form, each row moved by `shift` x its
  // value.
  auto long_list = [&](const std::vector<range_row>& rows, int shift) {
    if (rows.empty()) {
      put_le16(s1, 0);
      s1.push_back(0);
      return;
    }
    put_le16(s1, 1);
    put_number(s1, uint32_t(rows.size()));
    s1.push_back(1);
    put_le32(s1, 0);
    uint32_t off = 0;
    for (const range_row& e : rows) {
      uint32_t a = e.start + uint32_t(shift) * e.value, b = e.end + uint32_t(shift) * e.value;
      put_number(s1, a - off);
      put_number(s1, b - a);
      put_le32(s1, e.value);
      off = b;
    }
  };
  auto short_list = [&](const std::vector<range_row>& rows, int shift) {
    s1.push_back(uint8_t(rows.size()));
    for (const range_row& e : rows) {
      put_le32(s1, e.start + uint32_t(shift) * e.value);
      put_le32(s1, e.end + uint32_t(shift) * e.value);
      put_le32(s1, e.value);
    }
  };
  long_list(opt.from_list, 0);
  short_list(opt.to_list, 0);
  if (opt.alternatives) {
    // Backwards the stored words are new addresses (list C, from the list
    // of new addresses) and positions go back to old addresses (list D,
    // from the list of old ones); no alternative values (list E).
    long_list(opt.to_list, -1);
    short_list(opt.from_list, 1);
    short_list({}, 0);
  }
  if (opt.filters.empty()) {
    put_le32(s1, 0xFFFFFFFF);
  } else {
    bytes pos, kinds, tog;
    put_number_wide(pos, uint32_t(opt.filters.size()));
    uint32_t prev = 0;
    for (const filter_region& f : opt.filters) {
      put_number(pos, f.start - prev);
      prev = f.start;
      kinds.push_back(f.kind);
    }
    // Toggle 1: per sector its runs in the data block; a sector without
    // runs of its own selects every candidate.
    std::vector<int32_t> start(ns, 0x3FFFFFFF);
    std::vector<uint32_t> at(ns, 0);
    bytes block;
    auto toggles = opt.toggles;
    std::sort(toggles.begin(), toggles.end());
    for (const auto& [sec, runs] : toggles) {
      if (sec >= ns || runs.empty()) continue;
      at[sec] = uint32_t(block.size());
      // The starting count is the length of the first run; each count read
      // later is one less than its run, the flipping step being the first.
      size_t i = 0;
      if (runs[0] == 0) {
        start[sec] = ~int32_t(runs.size() > 1 ? runs[1] : 0x3FFFFFFF);
        i = 1;
      } else {
        start[sec] = int32_t(runs[0]);
      }
      // After a selected run the next count is an escaped number, after an
      // unselected one a wide one; the last run lasts.
      for (size_t k = i + 1; k <= runs.size(); k++) {
        uint32_t next = k < runs.size() ? runs[k] - 1 : 0x3FFFFFFF;
        bool after_selected = (k % 2 == 1);
        if (after_selected) {
          put_number(block, next);
        } else {
          put_number_wide(block, next);
        }
      }
    }
    uint32_t last_at = 0;
    for (uint32_t i = 0; i < ns; i++) {
      uint32_t p = at[i] ? at[i] : last_at;
      put_number_wide(tog, p - last_at);
      last_at = p;
    }
    for (uint32_t i = 0; i < ns; i++) put_signed_number(tog, start[i]);
    put_number(tog, uint32_t(block.size()));
    tog.insert(tog.end(), block.begin(), block.end());
    if (opt.alternatives) {
      for (uint32_t i = 0; i < ns; i++) put_number_wide(tog, 0);
      // Off: no word takes an alternative value.
      for (uint32_t i = 0; i < ns; i++) put_signed_number(tog, ~int32_t(0x3FFFFFFF));
      put_number(tog, 0);
    }
    put_le32(s1, uint32_t(pos.size()));
    put_le32(s1, uint32_t(kinds.size()));
    put_le32(s1, uint32_t(tog.size()));
    s1.insert(s1.end(), pos.begin(), pos.end());
    s1.insert(s1.end(), kinds.begin(), kinds.end());
    s1.insert(s1.end(), tog.begin(), tog.end());
  }

  // Literal and difference data, in image order, cut per target sector.
  std::vector<segment> segs = segments_of(*d, ifs);
  bytes lit, dif;
  std::vector<uint32_t> lit_at(ns + 1, 0), dif_at(ns + 1, 0);
  d->literal_bytes = d->diff_bytes = d->copy_bytes = 0;
  {
    uint32_t sec = 0;
    for (const segment& g : segs) {
      const uint32_t end = g.start + g.len;
      for (uint32_t x = g.start; x < end;) {
        while (sec < ns && uint64_t(sec) * sz <= x) {
          lit_at[sec] = uint32_t(lit.size());
          dif_at[sec] = uint32_t(dif.size());
          sec++;
        }
        // Up to the next sector start, whose offsets are taken there.
        uint32_t stop = sec < ns ? uint32_t(std::min<uint64_t>(end, uint64_t(sec) * sz)) : end;
        if (g.kind == SEG_LIT) {
          lit.insert(lit.end(), nimg.begin() + x, nimg.begin() + stop);
        } else if (g.kind == SEG_DIFF) {
          for (uint32_t y = x; y < stop; y++)
            dif.push_back(uint8_t(nimg[y] - o[g.old_pos + (y - g.start)]));
        }
        x = stop;
      }
      if (g.kind == SEG_LIT) d->literal_bytes += g.len;
      if (g.kind == SEG_DIFF) d->diff_bytes += g.len;
      if (g.kind == SEG_COPY) d->copy_bytes += g.len;
    }
    for (; sec <= ns; sec++) {
      lit_at[sec] = uint32_t(lit.size());
      dif_at[sec] = uint32_t(dif.size());
    }
  }
  if (opt.image_order) {
    s0 = lit;
    s1.insert(s1.end(), dif.begin(), dif.end());
  } else {
    std::vector<uint32_t> walk(d->order.begin(), d->order.end());
    std::vector<bool> seen(ns, false);
    for (uint32_t s : walk) seen[s] = true;
    for (uint32_t s = 0; s < ns; s++)
      if (!seen[s]) walk.push_back(s);
    for (uint32_t s : walk) {
      s0.insert(s0.end(), lit.begin() + lit_at[s], lit.begin() + lit_at[s + 1]);
      s1.insert(s1.end(), dif.begin() + dif_at[s], dif.begin() + dif_at[s + 1]);
    }
  }
  if (opt.corrections.empty()) {
    put_le32(d->sub[5], 1);  // no correction table
    return;
  }
  // Entries {position step, correction step}; every sector starts its
  // explicit corrections at the same place, with none due.
  put_le32(d->sub[5], uint32_t(opt.corrections.size() + 2));
  if (opt.alternatives) put_le32(d->sub[5], 0);  // second table: closing entry only
  uint32_t prev_pos = 0;
  int32_t prev_corr = 0;
  for (const auto& [pos, corr] : opt.corrections) {
    put_number(d->sub[4], pos - prev_pos);
    put_signed_number(d->sub[4], corr - prev_corr);
    prev_pos = pos;
    prev_corr = corr;
  }
  put_number(d->sub[5], ns + 1);
  for (uint32_t i = 0; i < 2 * ns + 1; i++) put_number(d->sub[5], 0);
}

}  // namespace

void encode_plan_streams(plan_delta* d, const bytes& o, const bytes& nimg,
                         const plan_options& opt) {
  encode_streams_with(d, o, nimg, opt,
                      sector_sigs(o, d->old_size, d->sector_size, d->exclusions, false),
                      sector_sigs(nimg, d->new_size, d->sector_size, d->exclusions, true));
}

namespace {

// `matches`: the pair's copy runs when the caller found them already (they
// depend only on the images and opt.approximate).
bool plan_delta_from(const bytes& old_img, const bytes& new_img, const plan_options& opt,
                     const std::vector<match>* matches, plan_delta* d, std::string* err) {
  uint32_t sz = opt.sector_size;
  *d = plan_delta();
  d->sector_size = sz;
  d->old_size = uint32_t(old_img.size());
  d->new_size = uint32_t(new_img.size());
  d->exclusions = opt.exclusions;
  d->old_sig = excluded_crc(old_img, 0, old_img.size(), d->exclusions, false);
  d->new_sig = excluded_crc(new_img, 0, new_img.size(), d->exclusions, true);
  d->flags = (opt.trailer ? FL_TRAILER : 0) | (opt.little_endian ? FL_LITTLE_ENDIAN : 0) |
             (opt.image_order ? FL_IMAGE_ORDER : 0) | (opt.ifs ? FL_IFS : 0);
  if (opt.alternatives) d->flags2 |= FL2_ALTERNATIVES;
  if (sz == 0) {
    *err = "sector size 0";
    return false;
  }
  builder b{old_img, new_img, opt, sz, 0, 0, {}, {}, {}, {}};
  b.new_sectors = uint32_t((new_img.size() + sz - 1) / sz);
  b.old_sectors = uint32_t((old_img.size() + sz - 1) / sz);
  if (std::max(b.new_sectors, b.old_sectors) >= 0xFFFF) {
    *err = "too many sectors";
    return false;
  }
  b.changed.assign(b.new_sectors, false);
  uint32_t nso = b.old_sectors, nsn = b.new_sectors;
  const std::vector<uint32_t> old_sigs =
      sector_sigs(old_img, d->old_size, sz, d->exclusions, false);
  const std::vector<uint32_t> new_sigs =
      sector_sigs(new_img, d->new_size, sz, d->exclusions, true);
  for (uint32_t s = 0; s < b.new_sectors; s++) {
    uint32_t ns = nsn < 2 ? d->new_sig : new_sigs[s];
    uint32_t os = nso < 2 ? d->old_sig : (s < nso ? old_sigs[s] : 0);
    b.changed[s] = ns != os;
  }

  std::vector<match> atoms =
      cut_atoms(matches ? *matches : find_matches(old_img, new_img, opt.approximate), sz);
  if (opt.separate_target) {
    for (uint32_t t = 0; t < b.new_sectors; t++)
      if (b.changed[t] || opt.order_all) d->order.push_back(uint16_t(t));
    b.pos_of.assign(std::max(b.new_sectors, b.old_sectors) + 1, 0xFFFFFFFF);
    d->flags2 |= FL2_NO_BUFFERS;
  } else {
    plan_order(b, &atoms, &d->order);
    d->backward_given_up = b.backward_given_up;
  }
  std::vector<match> ms = merge_atoms(atoms);

  // Runs: the first starts at {0, 0}; each begins with one copy piece.
  if (d->new_size > 0) {
    if (ms.empty() || ms[0].new_pos != 0 || ms[0].old_pos != 0) d->runs.push_back({0, 0, 0, {0}});
    for (const match& m : ms) d->runs.push_back({m.old_pos, m.new_pos, m.len, {m.len}});
  }
  d->ram_limit = opt.ram_limit;
  d->num_buffers = opt.separate_target ? 0 : std::max<uint32_t>(opt.num_buffers, 1);
  if (opt.ifs && opt.keep_backward && opt.buffer_limit > 0) {
    // Every buffer sector is saved before the first target write and erased
    // at the end: ask only for those the pieces take (the apply below adds
    // one while the engine's placement needs more).
    uint64_t area = b.area_end + (opt.trailer ? 6 : 0);
    uint32_t used = uint32_t(std::max<uint64_t>((area + sz - 1) / sz, 1));
    d->num_buffers = std::min(d->num_buffers, used);
  }
  if (!opt.separate_target) {
    std::vector<uint32_t> self = self_bytes(b, d->runs, d->order);
    uint32_t most = self.empty() ? 0 : *std::max_element(self.begin(), self.end());
    if (d->num_buffers == 1 && opt.trailer && most > sz - 6) d->num_buffers = 2;
    if (opt.whole_spans) d->num_buffers = std::max<uint32_t>(d->num_buffers, 2);
  }

  // Copy bytes the filters do not predict become modified pieces; repeat
  // until the in-memory apply rebuilds the target exactly.
  for (int pass = 0;; pass++) {
    encode_streams_with(d, old_img, new_img, opt, old_sigs, new_sigs);
    mem_device dev;
    dev.image = old_img;
    if (opt.separate_target) dev.source = &old_img;
    uint64_t room = uint64_t(std::max(b.new_sectors, b.old_sectors)) * sz;
    dev.image.resize(size_t(room), 0xFF);
    uint32_t e = apply_plan_in_memory(*d, &dev);
    uint32_t most = opt.buffer_limit > 0 ? opt.buffer_limit : 64;
    if (e == MV_ERR_PLAN_BUFFERS && opt.ifs && d->num_buffers < most) {
      // The buffer area is too small for the pieces waiting at some step.
      d->num_buffers++;
      pass--;
      continue;
    }
    if (e) {
      *err = "in-memory apply failed: " + std::to_string(e);
      return false;
    }
    // Excluded bytes belong to the device, not to the update.
    for (const range_row& r : d->exclusions) {
      if (r.end == 0xFFFFFFFF || uint64_t(r.end) + r.value > new_img.size()) continue;
      std::memcpy(dev.image.data() + r.end, new_img.data() + r.end, r.value);
    }
    bool exact = std::memcmp(dev.image.data(), new_img.data(), new_img.size()) == 0;
    // An IFS section must also decode back to its source for a resume.
    std::vector<uint8_t> rev;
    if (exact && opt.ifs && !opt.filters.empty()) {
      rev = reverse_mismatches(*d, old_img, new_img);
      exact = std::find(rev.begin(), rev.end(), 1) == rev.end();
    }
    d->refine_passes = uint32_t(pass);
    if (exact) return true;
    if (pass >= 8) {
      *err = "target not rebuilt exactly";
      return false;
    }
    bool force = pass >= 6;
    for (plan_run& r : d->runs) {
      if (r.len == 0) continue;
      std::vector<uint8_t> mod(r.len, 0);
      uint32_t x = 0;
      bool any = false;
      for (size_t i = 0; i < r.pieces.size(); i++) {
        for (uint32_t k = 0; k < r.pieces[i]; k++, x++) {
          bool bad = dev.image[r.new_pos + x] != new_img[r.new_pos + x] ||
                     (!rev.empty() && rev[r.new_pos + x]);
          mod[x] = (i % 2 == 1) || bad;
          any |= bad;
        }
      }
      if (!any) continue;
      if (force) std::fill(mod.begin(), mod.end(), 1);
      // Close short copy gaps between modified stretches.
      for (uint32_t i = 0; i < r.len;) {
        if (mod[i]) {
          i++;
          continue;
        }
        uint32_t j = i;
        while (j < r.len && !mod[j]) j++;
        if (i > 0 && j < r.len && j - i < 4) std::fill(mod.begin() + i, mod.begin() + j, 1);
        i = j;
      }
      std::vector<uint32_t> pieces;
      uint32_t i = 0;
      bool in_copy = true;
      while (i < r.len) {
        uint32_t j = i;
        while (j < r.len && bool(mod[j]) != in_copy) j++;
        pieces.push_back(j - i);
        i = j;
        in_copy = !in_copy;
      }
      if (pieces.size() % 2 == 0) pieces.push_back(0);
      r.pieces = pieces;
    }
  }
}

}  // namespace

bool make_plan_delta(const bytes& old_img, const bytes& new_img, const plan_options& opt,
                     plan_delta* d, std::string* err) {
  return plan_delta_from(old_img, new_img, opt, nullptr, d, err);
}

// ---- in-memory apply --------------------------------------------------------

namespace {

struct mem_ctx {
  const plan_delta* d;
  mem_device* dev;
  bool trailer;
};

uint32_t mem_read_source(void* u, uint32_t off, uint8_t* dst, uint32_t len) {
  auto* m = static_cast<mem_ctx*>(u);
  const bytes& src = m->dev->source ? *m->dev->source : m->dev->image;
  if (uint64_t(off) + len > src.size()) {
    // Past a separate source: nothing there.
    if (!m->dev->source) return 0x80000099;
    std::memset(dst, 0, len);
    if (off < src.size()) std::memcpy(dst, src.data() + off, src.size() - off);
    return 0;
  }
  std::memcpy(dst, src.data() + off, len);
  return 0;
}

uint32_t mem_write_target(void* u, uint32_t off, uint8_t* data, uint32_t len) {
  auto* m = static_cast<mem_ctx*>(u);
  uint32_t n = std::min<uint64_t>(len, m->d->new_size > off ? m->d->new_size - off : 0);
  std::memcpy(m->dev->image.data() + off, data, n);
  m->dev->writes++;
  return 0;
}

uint32_t mem_write_backup(void* u, uint32_t k, uint8_t* data, uint32_t len) {
  auto* m = static_cast<mem_ctx*>(u);
  uint32_t sz = m->d->sector_size;
  if (m->dev->backup.size() <= k) m->dev->backup.resize(k + 1, bytes(sz, 0xFF));
  bytes& b = m->dev->backup[k];
  if (len > sz) return 0x80000099;
  std::memcpy(b.data(), data, len);
  std::fill(b.begin() + len, b.end(), 0xFF);
  if (m->trailer && k + 1 == m->d->num_buffers) std::memcpy(b.data() + sz - 6, "MVLT\0\0", 6);
  m->dev->writes++;
  return 0;
}

uint32_t mem_read_backup(void* u, uint32_t k, uint32_t off, uint8_t* dst, uint32_t len) {
  auto* m = static_cast<mem_ctx*>(u);
  uint32_t sz = m->d->sector_size;
  if (m->dev->backup.size() <= k) m->dev->backup.resize(k + 1, bytes(sz, 0xFF));
  if (uint64_t(off) + len > sz) return 0x80000099;
  std::memcpy(dst, m->dev->backup[k].data() + off, len);
  return 0;
}

}  // namespace

void plan_env(const plan_delta& d, apply_env* out, std::vector<uint8_t>* arena) {
  apply_env& env = *out;
  std::memset(&env, 0, sizeof(env));
  env.sector_sz = d.sector_size;
  env.old_size = d.old_size;
  env.new_size = d.new_size;
  env.old_sig = d.old_sig;
  env.new_sig = d.new_sig;
  env.flags = d.flags;
  env.flags2 = d.flags2;
  env.total_buffers = d.num_buffers;
  for (int i = 0; i < 6; i++)
    env.sub[i] = {d.sub[i].data(), uint32_t(d.sub[i].size()), 0, false, nullptr};
  uint64_t sectors =
      (uint64_t(std::max(d.old_size, d.new_size)) + d.sector_size) / d.sector_size + 2;
  // The buffer sectors, and in IFS form their parity as well.
  uint64_t room = sectors * 200 + d.sub[2].size() * 16 +
                  (2 * uint64_t(d.num_buffers) + 4) * d.sector_size + (1 << 20);
  if (d.ram_limit) room = std::min(room, d.ram_limit);
  arena->resize(size_t(room));
  env.arena = {arena->data(), arena->data() + arena->size()};
  image_little_endian = (d.flags & FL_LITTLE_ENDIAN) ? 1 : 0;
}

// The engine's section over `d` and `dev`, memory in `arena`.
static void setup_env(apply_env& env, mem_ctx& m, const plan_delta& d, uint32_t resume,
                      std::vector<uint8_t>& arena) {
  plan_env(d, &env, &arena);
  env.resume_pos = resume;
  env.user = &m;
  env.read_source = mem_read_source;
  env.write_target = mem_write_target;
  env.write_backup = mem_write_backup;
  env.read_backup = mem_read_backup;
}

uint32_t apply_plan_in_memory(const plan_delta& d, mem_device* dev, uint32_t resume) {
  mem_ctx m{&d, dev, (d.flags & FL_TRAILER) != 0};
  apply_env env;
  std::vector<uint8_t> arena;
  setup_env(env, m, d, resume, arena);
  return run_plain_section(&env, 1);
}

std::vector<uint8_t> reverse_mismatches(const plan_delta& d, const bytes& old_img,
                                        const bytes& new_img) {
  std::vector<uint8_t> bad(new_img.size(), 0);
  mem_device dev;
  dev.image = new_img;
  mem_ctx m{&d, &dev, false};
  apply_env env;
  std::vector<uint8_t> arena;
  setup_env(env, m, d, 0, arena);
  if (build_section_plan(&env, 1) || plan_section_order(&env) || rebase_stream_positions(&env)) {
    std::fill(bad.begin(), bad.end(), 1);
    return bad;
  }
  const section_plan* pl = &env.plan;
  env.ctx.reverse = true;
  for (uint32_t pos = 0; pos < pl->ordered_count; pos++) {
    uint32_t sector = pl->order[pos];
    uint32_t start = pl->descs[sector].w[DW_START], end = pl->descs[sector + 1].w[DW_START];
    std::memcpy(env.sector_buf, new_img.data() + start, end - start);
    env.cur_sector = sector;
    prepare_sector_decode(&env, &pl->descs[sector], env.sector_buf);
    bool failed = decode_target_range(&env, end) != 0;
    env.error = 0;
    for (const plan_run& r : d.runs) {
      uint32_t a = std::max(start, r.new_pos),
               b = std::min<uint64_t>(end, uint64_t(r.new_pos) + r.len);
      for (uint32_t x = a; x < b; x++)
        if (failed || env.sector_buf[x - start] != old_img[r.old_pos + (x - r.new_pos)]) bad[x] = 1;
    }
  }
  return bad;
}

bytes plan_stream_block(const plan_delta& d, uint8_t mode) {
  return encode_streams(mode, std::vector<bytes>(std::begin(d.sub), std::end(d.sub)));
}

// The section prologue's exclusion rows (no internal buffers), then the
// stream table and streams.
static bytes prologue_and_streams(const plan_delta& d, image_header* h, uint8_t mode) {
  bytes b;
  for (const range_row& r : d.exclusions) {
    put_le32(b, r.start);
    put_le32(b, r.end);
    put_le32(b, r.value);
  }
  h->num_sig_exclusions = uint32_t(d.exclusions.size());
  bytes streams = plan_stream_block(d, mode);
  b.insert(b.end(), streams.begin(), streams.end());
  return b;
}

bytes raw_image_delta(const plan_delta& d, uint32_t extra_flags, uint8_t mode) {
  image_header h;
  h.pre.flags = d.flags | extra_flags;
  h.pre.flags2 |= d.flags2 & FL2_ALTERNATIVES;
  h.num_sig_exclusions = 0;
  h.num_buffers = d.num_buffers;
  h.old_size = d.old_size;
  h.new_size = d.new_size;
  h.sector_size = d.sector_size;
  h.tail_old_size = d.old_size;
  h.tail_new_size = d.new_size;
  h.old_crc = d.old_sig;
  h.new_crc = d.new_sig;
  return image_delta(h, prologue_and_streams(d, &h, mode));
}

bytes smallest_raw_image_delta(const plan_delta& d) {
  bytes best = raw_image_delta(d, 0, 0);
  for (uint8_t mode : {uint8_t(1), uint8_t(0xFF)}) {
    bytes b = raw_image_delta(d, 0, mode);
    if (b.size() < best.size()) best.swap(b);
  }
  return best;
}

// The smaller of the plain and the chunked forms: quick to make, it ranks
// the plans; only the one chosen is also tried with whole-stream LZMA.
static size_t quick_size(const plan_delta& d) {
  return std::min(raw_image_delta(d, 0, 0).size(), raw_image_delta(d, 0, 0xFF).size());
}

bool smallest_image_delta(const bytes& old_img, const bytes& new_img, uint32_t sector, bytes* out,
                          plan_delta* chosen, std::string* err) {
  plan_options opt;
  opt.sector_size = sector;
  // Every plan tried below copies from the same runs: found once.
  const std::vector<match> matches = find_matches(old_img, new_img, opt.approximate);
  auto plan = [&](const plan_options& f, plan_delta* d, std::string* e) {
    return plan_delta_from(old_img, new_img, f, &matches, d, e);
  };
  if (!plan(opt, chosen, err)) return false;
  size_t best = quick_size(*chosen);
  // Each plan is checked by applying it; one that does not plan is simply
  // not taken.
  auto try_plan = [&](const plan_options& f, uint32_t min_copied) {
    plan_delta d;
    std::string ignored;
    if (!plan(f, &d, &ignored) || d.copy_bytes < min_copied) return;
    size_t b = quick_size(d);
    if (b < best) {
      best = b;
      *chosen = std::move(d);
    }
  };
  // Copies from source sectors rewritten earlier wait in the buffer area (IFS
  // form), as far as the agent's backup blocks hold them. That form
  // reads the source once more to apply, so it is only taken when it keeps
  // copies that the plain plan gives up, and is smaller by more than a
  // sixteenth (a whole extra read of the partition costs more than that).
  const uint32_t plain_copied = chosen->copy_bytes + 1;
  const size_t plain_size = best;
  const bool gave_up = chosen->backward_given_up > 0;
  for (bool by_cost : {false, true}) {
    if (!gave_up) break;
    plan_options f = opt;
    f.ifs = f.keep_backward = true;
    f.buffer_by_cost = by_cost;
    // The buffer area and its parity live in the engine's RAM on the device:
    // fewer buffers when the plan does not fit there.
    f.ram_limit = kAgentPlanRam;
    for (uint32_t nb = std::clamp<uint32_t>(kAgentBackupBytes / sector, 1, UA_BACKUP_BUFFERS);
         nb >= 1; nb /= 2) {
      f.num_buffers = f.buffer_limit = nb;
      plan_delta d;
      std::string ignored;
      if (!plan(f, &d, &ignored)) continue;
      const size_t size = quick_size(d);
      if (d.copy_bytes >= plain_copied && size < best && size + size / 16 < plain_size) {
        best = size;
        *chosen = std::move(d);
      }
      break;
    }
  }
  // Code and pointer tables that moved: the filters predict the changed
  // branch and data words, so only the rest is carried. They only act on
  // copied bytes that differ, so without many of those they are not tried.
  if (chosen->diff_bytes < 4096) {
    *out = smallest_raw_image_delta(*chosen);
    return true;
  }
  uint32_t span = uint32_t(std::max(old_img.size(), new_img.size()));
  for (uint8_t kind : {uint8_t(2), uint8_t(1), uint8_t(0)}) {
    plan_options f = opt;
    f.filters = {{0, kind}};
    f.from_list = {{0, span, 0}};
    f.to_list = {{0, span, 0}};
    try_plan(f, 0);
  }
  *out = smallest_raw_image_delta(*chosen);
  return true;
}

bytes raw_image_delta_sections(const std::vector<image_section>& secs, uint32_t extra_flags) {
  image_header first;
  uint32_t nbuf = 0, old_total = 0, new_total = 0;
  for (const image_section& s : secs) {
    nbuf = std::max(nbuf, s.delta.num_buffers);
    old_total += s.delta.old_size;
    new_total += s.delta.new_size;
  }
  bytes body;
  for (const image_section& s : secs) {
    image_header h;
    h.pre.flags = s.delta.flags | extra_flags;
    h.num_sig_exclusions = 0;
    h.num_buffers = s.delta.num_buffers;
    h.old_offset = s.old_offset;
    h.new_offset = s.new_offset;
    h.old_size = h.tail_old_size = s.delta.old_size;
    h.new_size = h.tail_new_size = s.delta.new_size;
    h.sector_size = s.delta.sector_size;
    h.old_crc = s.delta.old_sig;
    h.new_crc = s.delta.new_sig;
    bytes rec = image_delta(h, prologue_and_streams(s.delta, &h, 0));
    body.insert(body.end(), rec.begin(), rec.end());
    while (body.size() % 4) body.push_back(0);
  }
  first.pre.flags = (secs.empty() ? 0 : secs[0].delta.flags) | extra_flags | 0x40;
  first.num_sig_exclusions = 0;
  first.num_deltas = uint32_t(secs.size());
  first.num_buffers = nbuf;
  first.old_size = first.tail_old_size = old_total;
  first.new_size = first.tail_new_size = new_total;
  first.sector_size = secs.empty() ? 0x1000 : secs[0].delta.sector_size;
  return image_delta(first, body);
}

bool runlist_delta(const bytes& o, const bytes& n, uint32_t old_off, uint32_t new_off,
                   uint32_t sector, const std::vector<runlist_part>& parts, bytes* out,
                   std::string* err) {
  bytes list, blocks, inserts;
  uint32_t at = 0, old_run = 0;
  // A compressed section has its literal data in image order, and the
  // flags word is shared by every embedded section.
  bool image_order = false;
  for (const runlist_part& p : parts) image_order |= p.kind == runlist_part::EMBED && p.comp_type;
  for (const runlist_part& p : parts) {
    if (uint64_t(at) + p.new_len > n.size()) {
      *err = "runs beyond the new image";
      return false;
    }
    put_le32(list, 0);
    if (p.kind == runlist_part::INSERT) {
      put_le32(list, p.new_len);
      list.push_back(1);
      inserts.insert(inserts.end(), n.begin() + at, n.begin() + at + p.new_len);
    } else if (p.kind == runlist_part::KEEP) {
      if (uint64_t(p.old_pos) + p.new_len > o.size() ||
          std::memcmp(&o[p.old_pos], &n[at], p.new_len) != 0) {
        *err = "kept bytes differ from the new image";
        return false;
      }
      put_le32(list, p.new_len | 0x40000000u);
      put_le32(list, p.old_pos - old_run);
      old_run = p.old_pos + p.new_len;
    } else {
      plan_options opt;
      opt.sector_size = sector;
      opt.separate_target = true;
      opt.trailer = false;
      opt.image_order = image_order;
      plan_delta d;
      if (uint64_t(p.old_pos) + p.old_len > o.size()) {
        *err = "embedded section beyond the old image";
        return false;
      }
      bytes os(o.begin() + p.old_pos, o.begin() + p.old_pos + p.old_len);
      bytes ns(n.begin() + at, n.begin() + at + p.new_len);
      if (p.comp_type) {
        cimg_side so{os, p.old_streams}, sn{ns, p.new_streams};
        csection_options co;
        // An archive is one sector of its own length.
        co.sector_size = p.comp_type == 11 ? std::max(p.old_len, p.new_len) : sector;
        co.comp_type = p.comp_type;
        co.kind = p.kind_word;
        co.separate_target = true;
        csection_info info;
        if (!csection_plan(so, sn, co, &d, &info, err)) return false;
      } else if (!make_plan_delta(os, ns, opt, &d, err)) {
        return false;
      }
      bytes blk = {uint8_t(p.comp_type), 0};
      bytes table = plan_stream_block(d, 0);
      blk.insert(blk.end(), table.begin(), table.end());
      put_le32(list, p.new_len | 0x80000000u);
      put_le32(list, p.old_len);
      put_le32(list, uint32_t(blk.size() - 1));
      put_le32(list, p.old_pos - old_run);
      old_run = p.old_pos + p.old_len;
      blocks.insert(blocks.end(), blk.begin(), blk.end());
    }
    at += p.new_len;
  }
  bytes s0 = list;
  s0.insert(s0.end(), blocks.begin(), blocks.end());
  std::vector<bytes> streams = {lzma_classic(s0), lzma_classic(inserts)};
  bytes b;
  for (uint32_t w : {0u,
                     0u,
                     kProtocolVersion,
                     kProtocolVersion,
                     0x80000000u | (image_order ? 0x8000000u : 0u),
                     0x40u,
                     0u,
                     uint32_t(parts.size()) | (uint32_t(streams.size()) << 24),
                     0u,
                     0u,
                     old_off,
                     new_off,
                     uint32_t(o.size()),
                     uint32_t(n.size()),
                     sector,
                     0u,
                     0u,
                     0u,
                     0u,
                     0u,
                     0u,
                     0u})
    put_le32(b, w);
  put_le32(b, crc32(o.data(), o.size()));
  put_le32(b, crc32(n.data(), n.size()));
  for (const bytes& st : streams) put_le32(b, uint32_t(st.size()));
  for (const bytes& st : streams) b.insert(b.end(), st.begin(), st.end());
  seal_record(b);
  *out = b;
  return true;
}

}  // namespace db
