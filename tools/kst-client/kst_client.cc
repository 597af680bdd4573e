#include "kst_client.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "dtun_api.h"
#include "kst_if_api.h"
#include "kst_client_op.h"

namespace kstc {

namespace {

void put16(Bytes* b, uint16_t v) {
  b->push_back((uint8_t)v);
  b->push_back((uint8_t)(v >> 8));
}
uint16_t get16(const uint8_t* p) {
  return (uint16_t)(p[0] | p[1] << 8);
}

socklen_t make_addr(int port, sockaddr_un* a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  int n = snprintf(a->sun_path + 1, sizeof a->sun_path - 1, "%s.%d", KSTIF_SOCKET_BASE, port);
  return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Argument layouts of the tunnel methods, by parameter offset.
enum Kind { U8, U16, U32, ADDR, TEXT, KEY16, PIN };
struct Field {
  const char* name;
  Kind kind;
  int offset;
};
struct Layout {
  uint16_t id;
  int len;  // parameter bytes of the call
  std::vector<Field> fields;
};
const std::vector<Layout>& layouts() {
  static const std::vector<Layout> t = {
      {1, 0, {}},
      {2, 0, {}},
      {3, 0, {}},
      {4, 24, {{"size", U8, 1}, {"uuid16", U16, 2}, {"uuid128", KEY16, 2}, {"addr", ADDR, 18}}},
      {5, 6, {{"addr", ADDR, 0}}},
      {6, 6, {{"addr", ADDR, 0}}},
      {7, 9, {{"addr", ADDR, 0}, {"cod", U16, 7}}},
      {8, 9, {{"addr", ADDR, 0}, {"cod", U16, 7}}},
      {9, 23, {{"addr", ADDR, 0}, {"pin", PIN, 6}}},
      {10, 6, {{"addr", ADDR, 0}}},
      {11, 8, {{"addr", ADDR, 0}, {"service", U8, 6}, {"response", U8, 7}}},
      {12, 1, {{"mode", U8, 0}}},
      {13, 0, {{"name", TEXT, 0}}},
      {14, 6, {{"addr", ADDR, 0}}},
      {15, 23, {{"addr", ADDR, 0}, {"key", KEY16, 6}, {"key_type", U8, 22}}},
      {16, 7, {{"addr", ADDR, 0}, {"accept", U8, 6}}},
      {17, 6, {{"addr", ADDR, 0}}},
      {18,
       22,
       {{"channel", U16, 0}, {"handle", U32, 2}, {"uuid128", KEY16, 6}, {"name", TEXT, 22}}},
      {19, 4, {{"handle", U32, 0}}},
      {20, 4, {{"mode", U32, 0}}},
      {21, 6, {{"addr", ADDR, 0}}},
      {22, 7, {{"addr", ADDR, 0}, {"blocked", U8, 6}}},
      {23, 0, {}},
      {24, 6, {{"addr", ADDR, 0}}},
      {25, 6, {{"addr", ADDR, 0}}},
      {26, 4, {{"cmd", U32, 0}}},
      // Object push.
      {27, 0, {}},
      {28, 0, {}},
      {29, 0, {}},
      {30, 6, {{"addr", ADDR, 0}, {"path", TEXT, 6}}},
      {31, 6, {{"addr", ADDR, 0}}},
      {32, 6, {{"addr", ADDR, 0}}},
      {33, 2, {{"oper", U8, 0}, {"answer", U8, 1}, {"path", TEXT, 2}}},
      {34, 0, {{"path", TEXT, 0}}},
      {35, 0, {{"path", TEXT, 0}}},
      {36, 563, {{"ref", TEXT, 0}, {"path", TEXT, 50}}},
      {37, 515, {{"path", TEXT, 0}, {"dup", U16, 513}}},
      {39, 4, {{"handle", U32, 0}}},
  };
  return t;
}

bool parse_hex(const std::string& s, Bytes* out) {
  std::string h;
  for (char c : s)
    if (c != ':' && c != ' ') h += c;
  if (h.size() % 2) return false;
  for (size_t i = 0; i < h.size(); i += 2) {
    char* end;
    std::string two = h.substr(i, 2);
    unsigned long v = strtoul(two.c_str(), &end, 16);
    if (*end) return false;
    out->push_back((uint8_t)v);
  }
  return true;
}

bool parse_uint(const std::string& s, unsigned long max, unsigned long* v) {
  char* end;
  errno = 0;
  *v = strtoul(s.c_str(), &end, 0);
  return !s.empty() && *end == 0 && errno == 0 && *v <= max;
}

std::string hex(const Bytes& b, size_t from = 0) {
  std::string s;
  char t[4];
  for (size_t i = from; i < b.size(); i++) {
    snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
  }
  return s;
}

std::string addr_text(const uint8_t* p) {
  char t[18];
  snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
  return t;
}

// "DTUN_METHOD_DM_SET_MODE" is also "set_mode"; ids are taken as numbers.
int method_by_name(const std::string& name) {
  unsigned long v;
  // Any number goes, so that a daemon can be tried with ids it refuses.
  if (parse_uint(name, 0xFFFF, &v)) return (int)v;
  for (uint16_t id = DTUN_METHOD_FIRST; id <= DTUN_METHOD_LAST; id++) {
    std::string full = dtun_id2str(id), s = full;
    for (const char* pre : {"DTUN_METHOD_DM_", "DTUN_METHOD_"})
      if (s.rfind(pre, 0) == 0) {
        s = s.substr(strlen(pre));
        break;
      }
    for (char& c : s) c = (char)tolower(c);
    if (name == full || name == s) return id;
  }
  return -1;
}

}  // namespace

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int connect_port(int port) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a;
  socklen_t len = make_addr(port, &a);
  if (connect(fd, (sockaddr*)&a, len) < 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int listen_port(int port) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a;
  socklen_t len = make_addr(port, &a);
  if (bind(fd, (sockaddr*)&a, len) < 0 || listen(fd, 5) < 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

Bytes encode_frame(uint16_t msg_id, uint16_t subsystem, const Bytes& params) {
  Bytes b;
  put16(&b, msg_id);
  put16(&b, (uint16_t)(params.size() + 2));
  put16(&b, subsystem);
  AppendBytes(&b, params);
  return b;
}

Bytes encode_tunnel(uint16_t id, const Bytes& params) {
  Bytes b;
  put16(&b, id);
  put16(&b, (uint16_t)params.size());
  AppendBytes(&b, params);
  return b;
}

bool decode_signal(const Frame& f, Signal* out) {
  if (f.msg_id != kSignalEvt || f.params.size() < 4) return false;
  uint16_t len = get16(f.params.data() + 2);
  if (len > f.params.size() - 4) return false;
  out->id = get16(f.params.data());
  out->params.assign(f.params.begin() + 4, f.params.begin() + 4 + len);
  return true;
}

Connection::~Connection() {
  close();
}

bool Connection::open(int port) {
  close();
  fd_ = connect_port(port);
  rcv_timeout_ms_ = -1;
  return fd_ >= 0;
}

void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  rx_.clear();
}

bool Connection::send_raw(const Bytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += (size_t)n;
  }
  return true;
}

bool Connection::send_frame(uint16_t msg_id, uint16_t subsystem, const Bytes& params) {
  if (params.size() > kMaxParams) return false;
  return send_raw(encode_frame(msg_id, subsystem, params));
}

bool Connection::fill(size_t want, int64_t deadline_ms) {
  // With part of a frame in hand the rest has most often come with it:
  // try for it before waiting.
  bool wait = rx_.empty();
  while (rx_.size() < want) {
    int left = !wait ? 0 : deadline_ms < 0 ? -1 : (int)std::max<int64_t>(deadline_ms - now_ms(), 0);
    wait = true;
    // The read itself waits, bounded by the receive time-out: no poll
    // before it. The time-out is set only when it changes.
    if (left != 0 && left != rcv_timeout_ms_) {
      timeval tv = {left < 0 ? 0 : left / 1000, left < 0 ? 0 : (left % 1000) * 1000};
      if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) return false;
      rcv_timeout_ms_ = left;
    }
    size_t have = rx_.size();
    rx_.resize(want);
    ssize_t k = recv(fd_, rx_.data() + have, want - have, left == 0 ? MSG_DONTWAIT : 0);
    rx_.resize(have + (k > 0 ? (size_t)k : 0));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Timed out; at the deadline nothing more is waited for.
      if (deadline_ms >= 0 && now_ms() >= deadline_ms) {
        errno = ETIMEDOUT;
        return false;
      }
      continue;
    }
    if (k == 0) errno = 0;  // end of stream
    if (k <= 0) return false;
  }
  return true;
}

int Connection::read_frame(Frame* f, int timeout_ms) {
  if (fd_ < 0) return 0;
  int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  // What came of a frame stays in rx_ across time-outs; only this frame's
  // bytes are taken, so a poll on fd() still sees the next one.
  if (!fill(6, deadline)) return errno == 0 ? 0 : -1;
  uint16_t len = get16(rx_.data() + 2);
  if (len < 2) {
    rx_.clear();
    errno = EPROTO;
    return -1;
  }
  if (!fill(4 + (size_t)len, deadline)) return errno == 0 ? 0 : -1;
  f->msg_id = get16(rx_.data());
  f->subsystem = get16(rx_.data() + 4);
  f->params.assign(rx_.begin() + 6, rx_.end());
  rx_.clear();
  return 1;
}

int Connection::register_subsystem(uint16_t subsystem, int timeout_ms) {
  if (!send_frame(kRegisterReq, subsystem, {})) return -1;
  Frame f;
  if (read_frame(&f, timeout_ms) != 1 || f.msg_id != kRegisterRsp || f.params.size() < 2) return -1;
  int r = get16(f.params.data());
  if (r == 0) subsystem_ = subsystem;
  return r;
}

int Connection::unregister_subsystem(uint16_t subsystem, int timeout_ms) {
  if (!send_frame(kUnregisterReq, subsystem, {})) return -1;
  Frame f;
  if (read_frame(&f, timeout_ms) != 1 || f.msg_id != kUnregisterRsp || f.params.size() < 2)
    return -1;
  return get16(f.params.data());
}

bool Connection::call_method(uint16_t id, const Bytes& params) {
  return send_frame(kMethodCall, subsystem_ ? subsystem_ : kSubsysDtun, encode_tunnel(id, params));
}

int Connection::read_signal(Signal* s, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    Frame f;
    int left = (int)(deadline - now_ms());
    int r = read_frame(&f, left > 0 ? left : 0);
    if (r != 1) return r;
    if (decode_signal(f, s)) return 1;
  }
}

bool pack_method(const std::string& method, const std::vector<std::string>& args, uint16_t* id,
                 Bytes* params, std::string* err) {
  int m = method_by_name(method);
  if (m < 0) {
    *err = "unknown method " + method;
    return false;
  }
  *id = (uint16_t)m;
  const Layout* lay = nullptr;
  for (const auto& l : layouts())
    if (l.id == m) lay = &l;
  params->assign(lay ? lay->len : 0, 0);
  for (const std::string& a : args) {
    size_t eq = a.find('=');
    std::string key = a.substr(0, eq), val = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (key == "raw") {
      Bytes raw;
      if (!parse_hex(val, &raw)) {
        *err = "raw: not hex: " + val;
        return false;
      }
      AppendBytes(params, raw);
      continue;
    }
    const Field* fd = nullptr;
    if (lay)
      for (const auto& f : lay->fields)
        if (key == f.name) fd = &f;
    if (!fd) {
      *err = "method " + std::string(dtun_id2str(*id)) + " has no argument " + key;
      return false;
    }
    Bytes v;
    unsigned long n = 0;
    bool ok = true;
    switch (fd->kind) {
      case U8:
        ok = parse_uint(val, 0xFF, &n);
        v = {(uint8_t)n};
        break;
      case U16:
        ok = parse_uint(val, 0xFFFF, &n);
        v = {(uint8_t)n, (uint8_t)(n >> 8)};
        break;
      case U32:
        ok = parse_uint(val, 0xFFFFFFFF, &n);
        v = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
        break;
      case ADDR:
        ok = parse_hex(val, &v) && v.size() == 6;
        break;
      case KEY16:
        ok = parse_hex(val, &v) && v.size() == 16;
        break;
      case TEXT:
        v.assign(val.begin(), val.end());
        v.push_back(0);
        break;
      case PIN:  // length, then up to 16 digits
        ok = val.size() <= 16;
        v.push_back((uint8_t)val.size());
        AppendBytes(&v, val);
        break;
    }
    if (!ok) {
      *err = "bad value for " + key + ": " + val;
      return false;
    }
    if (params->size() < fd->offset + v.size()) params->resize(fd->offset + v.size(), 0);
    std::copy(v.begin(), v.end(), params->begin() + fd->offset);
  }
  return true;
}

namespace {
uint32_t get32(const uint8_t* p) {
  return (uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24);
}
std::string text_at(const Bytes& b, size_t off, size_t max) {
  std::string t;
  for (size_t i = off; i < b.size() && i < off + max && b[i]; i++) t += (char)b[i];
  return t;
}
std::string num(const char* key, long v, bool as_hex = false) {
  char t[48];
  snprintf(t, sizeof t, as_hex ? " %s=0x%06lx" : " %s=%ld", key, v);
  return t;
}
// The name an extended inquiry response carries (complete, else shortened).
std::string eir_name(const uint8_t* p, size_t n) {
  std::string shortened;
  for (size_t i = 0; i + 1 < n && p[i];) {
    size_t len = p[i];
    if (i + 1 + len > n) break;
    uint8_t type = p[i + 1];
    std::string v((const char*)p + i + 2, len - 1);
    if (type == 0x09) return v;
    if (type == 0x08) shortened = v;
    i += 1 + len;
  }
  return shortened;
}
}  // namespace

std::string format_signal(const Signal& s) {
  std::string line = dtun_id2str(s.id);
  line += " (" + std::to_string(s.id) + ")";
  const Bytes& b = s.params;
  const uint8_t* p = b.data();
  size_t n = b.size();
  switch (s.id) {
    case DTUN_SIG_DM_LOCAL_INFO:
    case 57:  // link up
      if (n >= 6) return line + " addr=" + addr_text(p);
      break;
    case DTUN_SIG_DM_DEVICE_FOUND:
      if (n >= 13) {
        line += " addr=" + addr_text(p) + num("rssi", (int16_t)get16(p + 6)) +
                num("class", get32(p + 8), true);
        if (p[12] && n >= 253) line += " eir_name=\"" + eir_name(p + 13, 240) + "\"";
        return line;
      }
      break;
    case 46:  // remote name
      if (n >= 6) return line + " addr=" + addr_text(p) + " name=\"" + text_at(b, 6, 248) + "\"";
      break;
    case 47:  // service channel
      if (n >= 9)
        return line + num("result", p[0]) + num("services", get32(p + 1), true) +
               num("raw_size", get32(p + 5));
      break;
    case 48:  // services
      if (n >= 10)
        return line + num("ok", p[0]) + num("busy", p[1]) + num("services", get32(p + 2), true) +
               num("raw_size", get32(p + 6));
      break;
    case 49:  // PIN request
      if (n >= 10) return line + " addr=" + addr_text(p) + num("class", get32(p + 6), true);
      break;
    case 51:  // authentication complete; the key is never shown
      if (n >= 25)
        return line + num("status", p[0]) + num("key_present", p[1]) + num("key_type", p[2]) +
               " addr=" + addr_text(p + 3);
      break;
    case 52:
      if (n >= 9)
        return line + " addr=" + addr_text(p) + num("io_cap", p[6]) + num("oob", p[7]) +
               num("auth_req", p[8]);
      break;
    case 53:
      if (n >= 8)
        return line + " addr=" + addr_text(p) + num("io_cap", p[6]) + num("auth_req", p[7]);
      break;
    case 64:  // AV event
      if (n >= 40)
        return line + " addr=" + addr_text(p) + num("event", p[6]) + num("status", p[7]) +
               " path=\"" + text_at(b, 8, 32) + "\"";
      break;
    case 54:  // link down
      if (n >= 7) return line + " addr=" + addr_text(p) + num("reason", p[6]);
      break;
    case 55:  // confirm request
      if (n >= 20)
        return line + " addr=" + addr_text(p) + num("class", get32(p + 6), true) +
               num("value", get32(p + 10)) + num("just_works", get32(p + 14));
      break;
    case 56:
      if (n >= 14)
        return line + " addr=" + addr_text(p) + num("class", get32(p + 6), true) +
               num("passkey", get32(p + 10));
      break;
    case 58:
      if (n >= 8) return line + num("expected", get32(p)) + num("handle", get32(p + 4));
      break;
    case 60:
      if (n >= 10)
        return line + " addr=" + addr_text(p) + num("records", get16(p + 6)) +
               num("result", get16(p + 8));
      break;
    case 61:
      if (n >= 18)
        return line + num("index", get16(p)) + num("result", get16(p + 2)) +
               num("primary", get32(p + 4)) + num("vendor", get16(p + 10)) +
               num("source", get16(p + 12)) + num("product", get16(p + 14)) +
               num("version", get16(p + 16));
      break;
    case 81:
    case 82:
      if (n >= 4) return line + num(s.id == 81 ? "handle" : "removed", get32(p));
      break;
    default:
      if (std::string op = op_format_signal(s); !op.empty())
        return std::string(dtun_id2str(s.id)) + op;
      break;
  }
  if (!b.empty()) line += " params=" + hex(b);
  return line;
}

int subsystem_by_name(const std::string& name) {
  unsigned long v;
  if (parse_uint(name, KSTIF_SUBSYSTEM_MAX + 100, &v)) return (int)v;
  for (int i = 0; i <= KSTIF_SUBSYSTEM_MAX; i++)
    if (strcasecmp(name.c_str(), kst_if_sub2str((uint8_t)i)) == 0) return i;
  return -1;
}

bool answer_pairing(Connection& c, const Signal& s, const PairingAnswers& a) {
  const Bytes& p = s.params;
  if (p.size() < 6) return false;
  Bytes r(p.begin(), p.begin() + 6);
  if (s.id == DTUN_SIG_DM_SSP_CFM_REQ && a.confirm) {
    r.push_back(1);
    return c.call_method(DTUN_METHOD_DM_SSP_CONFIRM_REPLY, r);
  }
  if (s.id == DTUN_SIG_DM_PIN_REQ && !a.pin.empty()) {
    r.push_back((uint8_t)a.pin.size());
    AppendBytes(&r, a.pin);
    return c.call_method(DTUN_METHOD_DM_PIN_REPLY, r);
  }
  // The service id sits after the address, class and name fields.
  if (s.id == DTUN_SIG_DM_AUTHORIZE_REQ && a.authorize >= 0 && p.size() >= 255) {
    r.push_back(p[254]);
    r.push_back((uint8_t)a.authorize);
    return c.call_method(DTUN_METHOD_DM_AUTHORIZE_RSP, r);
  }
  return false;
}

}  // namespace kstc
