// kst-client: drives a running daemon through its framework sockets, one
// step after another on one control connection.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dtun_api.h"
#include "kst_client.h"
#include "kst_client_av.h"
#include "kst_client_fm.h"
#include "kst_client_op.h"
#include "kst_if_api.h"

namespace {

const char kUsage[] =
    "usage: kst-client [-p PORT] STEP...\n"
    "steps, run in order on one control connection:\n"
    "  register SUBSYSTEM       connect and register (DTUN, TEST, BTS, ... or a number)\n"
    "  unregister SUBSYSTEM     ask to leave the subsystem\n"
    "  send MSG-ID [HEX]        send a control frame with these parameter bytes\n"
    "  call METHOD [NAME=VALUE...]  call a tunnel method (get_local_info, set_mode mode=2, ...;\n"
    "                           raw=HEX appends bytes)\n"
    "  expect SIGNAL [MS]       print signals until this one arrives (default 5000 ms)\n"
    "  signals MS               print the signals that arrive within MS\n"
    "  frames MS                print the control frames that arrive within MS\n"
    "  data-connect PORT        pipe standard input and output through a data channel\n"
    "  data-listen PORT         the same on a channel the daemon connects to\n"
    "  answer [PIN]             from now on accept confirm requests and answer PIN requests\n"
    "                           with PIN while waiting for signals\n"
    "  pcm-tone SECONDS [HZ]    connect to the A2DP PCM socket and write a tone in real time\n"
    "  pcm-wav FILE             the same with a 16-bit stereo 44.1 kHz WAV file\n"
    "  sleep MS\n"
    "  fm-scan                  switch the FM receiver on, scan the band, print each station\n"
    "                           with its programme service name, switch it off\n"
    "  fmtx-on FREQ             switch the FM transmitter on at FREQ (10 kHz units)\n"
    "  fmtx-best N              find the transmitter's N quietest channels\n"
    "  fmtx-chirp               send the test chirp and report the audio it detects\n"
    "  fmtx-off                 switch the FM transmitter off\n"
    "  op-answer ANSWER         from now on answer object push access requests with ANSWER\n"
    "                           (0 allow, 1 refuse, 2 unsupported) while waiting\n"
    "  ftps-answer allow|deny   from now on allow or deny file transfer access requests\n"
    "                           while waiting\n"
    "exit status: 0 done, 1 usage or connection failure, 2 a refusal or a missing answer\n";

int port = kstc::kCtrlPort;
kstc::Connection conn;
bool answering = false;
std::string answer_pin;
int op_answer = -1;   // object push access answer, -1 none
int ftps_allow = -1;  // file transfer access answer, -1 none

// Answers pairing questions as a user who accepts would.
void answer(const kstc::Signal& s) {
  kstc::OpAccess acc;
  if (op_answer >= 0 && kstc::op_decode_access(s, &acc)) {
    printf("answer object push access %d\n", op_answer);
    kstc::op_grant(conn, acc, (uint8_t)op_answer);
    return;
  }
  if (!answering || s.params.size() < 6) return;
  std::string args = "addr=";
  char t[4];
  for (int k = 0; k < 6; k++) {
    snprintf(t, sizeof t, k ? ":%02x" : "%02x", s.params[k]);
    args += t;
  }
  uint16_t id;
  kstc::Bytes p;
  std::string err;
  bool ok = false;
  if (s.id == 55)
    ok = kstc::pack_method("ssp_confirm_reply", {args, "accept=1"}, &id, &p, &err);
  else if (s.id == 49 && !answer_pin.empty())
    ok = kstc::pack_method("pin_reply", {args, "pin=" + answer_pin}, &id, &p, &err);
  if (!ok) return;
  printf("answer %s\n", dtun_id2str(id));
  conn.call_method(id, p);
}

bool is_hex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isxdigit((unsigned char)c) && c != ':') return false;
  return true;
}

void print_frame(const kstc::Frame& f) {
  kstc::Signal s;
  if (kstc::decode_signal(f, &s)) {
    printf("signal %s\n", kstc::format_signal(s).c_str());
  } else if (std::string t = kstc::ftps_format_frame(f); !t.empty()) {
    printf("frame %s%s\n", dump_msg_id(f.msg_id), t.c_str());
  } else {
    printf("frame %s (0x%04x) subsystem %s", dump_msg_id(f.msg_id), f.msg_id,
           kst_if_sub2str((uint8_t)f.subsystem));
    if (!f.params.empty()) printf(" params=");
    for (uint8_t b : f.params) printf("%02x", b);
    printf("\n");
  }
  fflush(stdout);
}

// Prints what arrives for ms; with want set, stops at that signal.
int watch(int ms, int want) {
  int64_t end = kstc::now_ms() + ms;
  for (;;) {
    int left = (int)(end - kstc::now_ms());
    if (left <= 0) break;
    kstc::Frame f;
    int r = conn.read_frame(&f, left);
    if (r == 0) {
      printf("daemon closed the connection\n");
      return want >= 0 ? 2 : 0;
    }
    if (r < 0) break;
    print_frame(f);
    kstc::FtpsAccess fa;
    if (ftps_allow >= 0 && kstc::ftps_decode_access(f, &fa)) {
      printf("answer file transfer access %s\n", ftps_allow ? "allow" : "deny");
      kstc::ftps_answer(conn, fa.oper, ftps_allow != 0);
    }
    kstc::Signal s;
    if (!kstc::decode_signal(f, &s)) continue;
    answer(s);
    if (want >= 0 && s.id == want) return 0;
  }
  if (want >= 0) {
    fprintf(stderr, "kst-client: no %s within %d ms\n", dtun_id2str((uint16_t)want), ms);
    return 2;
  }
  return 0;
}

int signal_by_name(const std::string& n) {
  char* end;
  long v = strtol(n.c_str(), &end, 0);
  if (*end == 0) return (int)v;
  for (int id = DTUN_SIG_FIRST; id <= DTUN_SIG_LAST; id++) {
    std::string full = dtun_id2str((uint16_t)id), s = full.substr(strlen("DTUN_SIG_"));
    if (s.rfind("DM_", 0) == 0) s = s.substr(3);
    for (char& c : s) c = (char)tolower(c);
    if (n == full || n == s) return id;
  }
  return -1;
}

// Copies standard input to the channel and the channel to standard output
// until both ends are done.
int pipe_channel(int fd) {
  bool in_open = true;
  char buf[4096];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {in_open ? 0 : -1, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (p[1].revents) {
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        in_open = false;
        shutdown(fd, SHUT_WR);
      } else if (send(fd, buf, (size_t)n, MSG_NOSIGNAL) != n) {
        return 2;
      }
    }
    if (p[0].revents) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (write(1, buf, (size_t)n) != n) return 1;
    }
  }
  close(fd);
  return 0;
}

int need_conn() {
  if (conn.fd() >= 0) return 0;
  fprintf(stderr, "kst-client: register first\n");
  return 1;
}

int to_int(const std::string& s, int* v) {
  char* end;
  long n = strtol(s.c_str(), &end, 0);
  if (s.empty() || *end) return 1;
  *v = (int)n;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  size_t i = 0;
  if (a.size() >= 2 && a[0] == "-p") {
    if (to_int(a[1], &port)) return fputs(kUsage, stderr), 1;
    i = 2;
  }
  if (i >= a.size()) return fputs(kUsage, stderr), 1;
  auto arg = [&](std::string* out) {
    if (i >= a.size()) return false;
    *out = a[i++];
    return true;
  };
  while (i < a.size()) {
    std::string step = a[i++], v;
    int n = 0, r = 0;
    if (step == "register" || step == "unregister") {
      if (!arg(&v) || kstc::subsystem_by_name(v) < 0) return fputs(kUsage, stderr), 1;
      int s = kstc::subsystem_by_name(v);
      if (step == "register") {
        if (!conn.open(port)) {
          fprintf(stderr, "kst-client: cannot connect to %s.%d: %s\n", KSTIF_SOCKET_BASE, port,
                  strerror(errno));
          return 1;
        }
        r = conn.register_subsystem((uint16_t)s);
      } else {
        if ((r = need_conn())) return r;
        r = conn.unregister_subsystem((uint16_t)s);
      }
      printf("%s %s: %d\n", step.c_str(), kst_if_sub2str((uint8_t)s), r);
      fflush(stdout);
      if (r != 0) return 2;
    } else if (step == "send") {
      if (!arg(&v) || to_int(v, &n) || (r = need_conn())) return r ? r : (fputs(kUsage, stderr), 1);
      std::vector<uint8_t> p;
      if (i < a.size() && is_hex(a[i])) {
        std::string h = a[i++];
        for (size_t k = 0; k + 1 < h.size(); k += 2) {
          if (h[k] == ':') k++;
          p.push_back((uint8_t)strtoul(h.substr(k, 2).c_str(), nullptr, 16));
        }
      }
      if (!conn.send_frame((uint16_t)n, conn.subsystem(), p)) return 2;
    } else if (step == "call") {
      if (!arg(&v) || (r = need_conn())) return r ? r : (fputs(kUsage, stderr), 1);
      std::vector<std::string> named;
      while (i < a.size() && a[i].find('=') != std::string::npos) named.push_back(a[i++]);
      uint16_t id;
      kstc::Bytes p;
      std::string err;
      if (!kstc::pack_method(v, named, &id, &p, &err)) {
        fprintf(stderr, "kst-client: %s\n", err.c_str());
        return 1;
      }
      printf("call %s (%d) %zu parameter bytes\n", dtun_id2str(id), id, p.size());
      fflush(stdout);
      if (!conn.call_method(id, p)) return 2;
    } else if (step == "expect") {
      if (!arg(&v) || (n = signal_by_name(v)) < 0 || (r = need_conn()))
        return r ? r : (fputs(kUsage, stderr), 1);
      int ms = 5000;
      if (i < a.size() && to_int(a[i], &ms) == 0) i++;
      if ((r = watch(ms, n))) return r;
    } else if (step == "answer") {
      answering = true;
      if (i < a.size() && a[i].find_first_not_of("0123456789") == std::string::npos)
        answer_pin = a[i++];
    } else if (step == "signals" || step == "frames") {
      if (!arg(&v) || to_int(v, &n) || (r = need_conn())) return r ? r : (fputs(kUsage, stderr), 1);
      watch(n, -1);
    } else if (step == "data-connect" || step == "data-listen") {
      if (!arg(&v) || to_int(v, &n)) return fputs(kUsage, stderr), 1;
      int fd;
      if (step == "data-connect") {
        fd = kstc::connect_port(n);
      } else {
        int l = kstc::listen_port(n);
        fd = l < 0 ? -1 : accept(l, nullptr, nullptr);
        if (l >= 0) close(l);
      }
      if (fd < 0) {
        fprintf(stderr, "kst-client: data channel %d: %s\n", n, strerror(errno));
        return 1;
      }
      if ((r = pipe_channel(fd))) return r;
    } else if (step == "op-answer") {
      if (!arg(&v) || to_int(v, &op_answer) || op_answer < 0 || op_answer > 255)
        return fputs(kUsage, stderr), 1;
    } else if (step == "ftps-answer") {
      if (!arg(&v) || (v != "allow" && v != "deny")) return fputs(kUsage, stderr), 1;
      ftps_allow = v == "allow";
    } else if (step == "fm-scan") {
      if ((r = need_conn()) || (r = kstc::fm_scan_print(conn))) return r;
    } else if (step == "fmtx-on" || step == "fmtx-best") {
      if (!arg(&v) || to_int(v, &n) || n < 0 || n > 0xFFFF) return fputs(kUsage, stderr), 1;
      if ((r = need_conn())) return r;
      r = step == "fmtx-on" ? kstc::fmtx_on_print(conn, (uint16_t)n)
                            : kstc::fmtx_best_print(conn, (uint8_t)(n > 255 ? 255 : n));
      if (r) return r;
    } else if (step == "fmtx-chirp") {
      if ((r = need_conn()) || (r = kstc::fmtx_chirp_print(conn))) return r;
    } else if (step == "fmtx-off") {
      if ((r = need_conn()) || (r = kstc::fmtx_off_print(conn))) return r;
    } else if (step == "pcm-tone" || step == "pcm-wav") {
      if (!arg(&v)) return fputs(kUsage, stderr), 1;
      std::string hz;
      if (step == "pcm-tone" && i < a.size() && to_int(a[i], &n) == 0) hz = a[i++];
      if ((r = kstc::av_pcm_step(step, v, hz))) return r;
    } else if (step == "sleep") {
      if (!arg(&v) || to_int(v, &n)) return fputs(kUsage, stderr), 1;
      usleep((useconds_t)n * 1000);
    } else {
      fprintf(stderr, "kst-client: unknown step %s\n%s", step.c_str(), kUsage);
      return 1;
    }
  }
  return 0;
}
