// Dial-up ports: the modem emulator that answers the peer's AT commands
// and spots PPP, and the PPP helper program's start and stop.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bt_trace.h"
#include "btapp_dg.h"
#include "kst_if_api.h"
#include "plat_properties.h"
#include "plat_root.h"

namespace {

constexpr UINT8 kPppFlag = 0x7E;
constexpr UINT8 kPppEsc = 0x7D;
constexpr UINT16 kPppLcp = 0xC021;
constexpr UINT8 kLcpConfReq = 1;
constexpr UINT8 kLcpTermReq = 5;

void reply(int port, const char* text) {
  tx_data_copy(port, text, (int)strlen(text));
}

bool starts_with_nocase(const UINT8* p, int len, const char* word) {
  int n = (int)strlen(word);
  return len >= n && strncasecmp((const char*)p, word, (size_t)n) == 0;
}

bool call_active() {
  char v[PROPERTY_VALUE_MAX];
  property_get("service.vltn.bt.call_active", v, "0");
  return strcmp(v, "1") == 0;
}

// The helper is reaped off the stack task: a bounded wait after SIGTERM,
// then SIGKILL.
void reap(int port, pid_t pid) {
  int status = 0;
  auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(DUN_HELPER_STOP_WAIT_MS);
  pid_t r;
  while ((r = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (r == 0) {
    APPL_TRACE_WARNING("pppd on dun port %d (pid %d) ignored SIGTERM, killing it", port, pid);
    kill(pid, SIGKILL);
    r = waitpid(pid, &status, 0);
  }
  if (r < 0) {
    fprintf(stderr, "##### ERROR : %s:  waitpid pppd %s #####\n", "stop_pppd", strerror(errno));
    return;
  }
  APPL_TRACE_EVENT("terminated pppd on dun port %d... exit status %d", port, status);
}

}  // namespace

int tx_data_copy(int port, const char* p, int len) {
  int app_id = port + BTUI_DG_DUN_APP0;
  if (port < 0 || app_id >= BTUI_DG_NUM_APP) {
    APPL_TRACE_ERROR("tx_data_copy :  invalid app_id (%d)", app_id);
    return 0;
  }
  // The reply to a command received: owed to the peer, so kept even while
  // the pool is short. Their number is bounded: once the queue is long the
  // port stops and its commands are not read (the peer is held by its
  // credits) until the peer takes the replies.
  BT_HDR* p_buf = btapp_dg_copy_buf(p, len);
  if (!p_buf) {
    APPL_TRACE_DEBUG("%s: Out of buffers", "tx_data_copy");
    return 0;
  }
  tBTUI_DG_APP_CB& s = btui_dg_cb[app_id];
  GKI_enqueue(&s.queue, p_buf);
  bool off;
  {
    std::lock_guard<std::mutex> b(gkibuf_mutex);
    dport_cb[port].buf_cnt++;
    dun_buf_total_cnt++;
    off = dport_cb[port].buf_cnt > BTUI_DG_RX_FLOW_HIGH;
  }
  UINT16 port_handle;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    if (off && dport_cb[port].data_chan >= 0) KST_IF_SetupRxFlow(dport_cb[port].data_chan, FALSE);
    port_handle = s.port_handle;
    if (off && !s.modem_port_off) {
      APPL_TRACE_DEBUG("tx_data_copy: replies wait on dun port %d, its commands are not read",
                       port);
      s.modem_port_off = 1;
      bta_dg_ci_tx_flow(port_handle, FALSE);
    }
  }
  bta_dg_ci_rx_ready(port_handle);
  return 1;
}

int fake_modem(int port, const UINT8* p, int len) {
  if (len <= 0 || !p) return 0;
  int flag = -1;
  for (int i = 0; i + 7 <= len; i++) {
    if (p[i] == kPppFlag) {
      flag = i;
      break;
    }
  }
  if (flag < 0) {
    if (starts_with_nocase(p, len, "ATD")) {
      if (call_active()) {
        APPL_TRACE_EVENT("Call currently active - do not allow DUN connection");
        reply(port, "\r\nBUSY\r\n");
        return 0;
      }
      bta_dg_ci_control(btui_dg_cb[BTUI_DG_DUN_APP0 + port].port_handle, BTA_DG_CD, BTA_DG_CD);
      reply(port, "\r\nCONNECT\r\n");
      APPL_TRACE_EVENT("Modem connected!");
      return 1;
    }
    if (starts_with_nocase(p, len, "CLIENT")) {
      reply(port, "CLIENTSERVER\r");
      APPL_TRACE_EVENT("Nullmodem connected!");
      return 1;
    }
    APPL_TRACE_EVENT("Modem emulator replies OK");
    reply(port, "\r\nOK\r\n");
    return 0;
  }
  const UINT8* f = p + flag;
  int left = len - flag;  // 7 or more
  int proto_at = 3;
  if (f[2] == kPppEsc) {
    APPL_TRACE_EVENT("Found ctrl esc");
    proto_at = 4;
  }
  UINT16 proto = (UINT16)((f[proto_at] << 8) | f[proto_at + 1]);
  if (proto != kPppLcp) {
    APPL_TRACE_EVENT("Unknown PPP prot type [%d]", proto);
    return 0;
  }
  // The code byte sits past the seven bytes the search asked for.
  if (left < 8) {
    APPL_TRACE_EVENT("PPP frame too short for its LCP code");
    return 0;
  }
  UINT8 code = f[7] ^ 0x20;
  if (code == kLcpTermReq) {
    APPL_TRACE_EVENT("Found PPP Terminate, restart modem emulator");
    return 0;
  }
  if (code == kLcpConfReq) {
    APPL_TRACE_EVENT("Found PPP Connect, start pppd");
    return 1;
  }
  APPL_TRACE_EVENT("Unknown PPP LCP type [%d]", code);
  return 1;
}

int start_pppd(int port) {
  APPL_TRACE_EVENT("### start_pppd : dun port %d ###", port);
  if (port < 0 || port >= BTUI_DG_NUM_DUN) {
    APPL_TRACE_ERROR("invalid dun port %d", port);
    return -1;
  }
  std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
  tDUN_PORT& d = dport_cb[port];
  if (d.pid > 0) {
    APPL_TRACE_WARNING("warning : pppd already started (pid %d)", d.pid);
    return -1;
  }
  char addr[40], sock[40];
  snprintf(addr, sizeof addr, "172.16.0.1:172.16.0.%d", port + 10);
  std::vector<char*> argv = {(char*)DUN_HELPER_PROG, (char*)"pppd", addr};
  if (!BTPORT_IsEnabled()) {
    snprintf(sock, sizeof sock, "vltn.bt.kstif.%d", d.chan_port);
    argv.push_back(sock);
  }
  argv.push_back(nullptr);
  APPL_TRACE_EVENT("Starting pppd on dun port %d (%s)", port, addr);
  for (size_t i = 0; argv[i]; i++)
    APPL_TRACE_DEBUG("btapp_dg:pppd_main:execvp argv[%d]: %s", (int)i, argv[i]);

  // Under a scratch root the program is searched in the root's own
  // directories, found before the fork so the child only executes.
  std::string prog;
  if (plat_root_is_scratch()) {
    for (const char* dir : {"/system/bin", "/system/xbin", "/sbin"}) {
      std::string c = plat_path(dir) + "/" DUN_HELPER_PROG;
      if (access(c.c_str(), X_OK) == 0) {
        prog = c;
        break;
      }
    }
    if (prog.empty()) prog = plat_path("/system/bin/" DUN_HELPER_PROG);
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("from fork()");
    return -1;
  }
  if (pid == 0) {
    if (prog.empty())
      execvp(DUN_HELPER_PROG, argv.data());
    else
      execv(prog.c_str(), argv.data());
    fprintf(stderr, "##### ERROR : %s:  exiting pppd (%s) #####\n", "pppd_main", strerror(errno));
    _exit(127);
  }
  d.pid = pid;
  APPL_TRACE_EVENT("pppd pid %d", pid);
  return pid;
}

void stop_pppd(int port) {
  if (port < 0 || port >= BTUI_DG_NUM_DUN) return;
  pid_t pid;
  {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    pid = dport_cb[port].pid;
    if (pid < 1) return;
    dport_cb[port].pid = -1;
  }
  APPL_TRACE_EVENT("### stop_pppd : dun port %d (pid %d) ###", port, pid);
  if (kill(pid, SIGTERM) != 0) APPL_TRACE_ERROR("kill failed with reason %s", strerror(errno));
  std::thread(reap, port, pid).detach();
}
