// Decoding 100k-packet captures into text: the daemon's decoders beside
// `tshark -V -r` and `btmon -r` on the same file, packets per second. The
// first capture holds the decoder tests' well-formed HCI packets (commands,
// events with their completions, ACL and SCO data, L2CAP signalling, A2MP)
// in turn; the second their packets of the protocols above L2CAP (SDP,
// RFCOMM, OBEX, AVDTP, AVCTP/AVRCP, BNEP, HID), each on its own channel.
// Both are written by the daemon's own capture writer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "decoder_tables.h"
#include "gki_api.h"
#include "plat_log.h"
#include "trace_api.h"

using namespace tracetest;

namespace {

constexpr size_t kPackets = 100000;
// The log sink takes no context argument, so the output file reaches ToFile through this global.
// It must be open for as long as the sink is installed.
FILE* g_out;

void ToFile(int, const char*, const char* text) {
  fputs(text, g_out);
  fputc('\n', g_out);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string NewestCapture(const std::string& root);

// Sorts the tables' packets by HCI type, then writes them in a fixed rotation of four: a command,
// an event, an ACL packet, and a fourth that is SCO once in eight and ACL otherwise. That gives
// 25000 commands, 25000 events, 46875 ACL and 3125 SCO packets. Each of the four lists needs at
// least one packet, as they are indexed modulo their size. Returns an empty string if the capture
// can't be opened.
std::string MakeCapture(const std::string& root) {
  std::vector<Bytes> cmds, evts, acls, scos;
  for (auto table : {hci_cmd_table, hci_evt_table, hci_data_table, l2cap_table, a2mp_table})
    for (const Packet& pk : table()) {
      if (!pk.on_wire) continue;
      if (pk.family == kCmd) cmds.push_back(pk.bytes);
      if (pk.family == kEvt) evts.push_back(pk.bytes);
      if (pk.family == kAcl || pk.family == kL2c) acls.push_back(pk.bytes);
      // Wrapped as a frame on channel 0x0003, the channel DecodeWithOurs looks for when it picks
      // out A2MP.
      if (pk.family == kAmp) acls.push_back(ertm_frame(0x0003, pk.bytes));
      if (pk.family == kSco) scos.push_back(pk.bytes);
    }
  if (DispBtSnoopOpen() != 1) return "";
  for (size_t i = 0; i < kPackets; i++) {
    size_t k = i / 4;
    switch (i % 4) {
      case 0:
        DispBtSnoopCmd(cmds[k % cmds.size()].data());
        break;
      case 1:
        DispBtSnoopEvt(evts[k % evts.size()].data());
        break;
      case 2:
        DispBtSnoopAclData(acls[k % acls.size()].data(), k & 1);
        break;
      default:
        if (k % 8 == 0)
          DispBtSnoopScoData(scos[0].data(), 1);
        else
          DispBtSnoopAclData(acls[(k * 7) % acls.size()].data(), k & 1);
        break;
    }
  }
  DispBtSnoopClose();
  return NewestCapture(root);
}

std::vector<Packet> UpperPackets() {
  std::vector<Packet> all;
  for (auto table :
       {sdp_table, rfcomm_table, obex_table, avdtp_table, avctp_table, bnep_table, hid_table})
    for (const Packet& pk : table())
      if (pk.on_wire) all.push_back(pk);
  return all;
}

std::string MakeUpperCapture(const std::string& root) {
  std::vector<Packet> all = UpperPackets();
  if (DispBtSnoopOpen() != 1) return "";
  for (size_t i = 0; i < kPackets; i++) {
    const Packet& pk = all[i % all.size()];
    Bytes b = on_air(pk);
    // OBEX entries keep their direction in bit 0x80 of arg, the bit DecodeUpper sets again for
    // received messages; for the other families any nonzero arg means received.
    DispBtSnoopAclData(b.data(), pk.family == kObx ? (pk.arg & 0x80) != 0 : pk.arg != 0);
  }
  DispBtSnoopClose();
  return NewestCapture(root);
}

// The decode-as options that name every upper protocol's channel.
std::string UpperDecodeAs() {
  // Each option brings its own leading space, because Compare pastes the string straight after
  // "-V".
  std::string opts;
  for (Family f : {kSdp, kObx, kAvdt, kAvct, kBnep, kHid})
    opts += std::string(" ") + carrier(f).decode_as;
  return opts;
}

// What the upper layers hand the gates: the payload of each channel.
void DecodeUpper(BT_HDR* h, BOOLEAN rcvd) {
  // The data starts with 4 bytes of ACL header and 4 of L2CAP header, whose last two are the
  // channel, low byte first: 41 00 is 0x0041. Offset and length are then moved past these 8 bytes
  // in place, so the caller must be done with the whole packet.
  const UINT8* p = (const UINT8*)(h + 1);
  if (h->len < 8) return;
  UINT16 cid = (UINT16)(p[6] | p[7] << 8);
  h->offset = 8;
  h->len = (UINT16)(h->len - 8);
  h->layer_specific = 0;
  const UINT8* d = p + 8;
  if (cid == carrier(kSdp).cid) RPC_DispSdp(h, rcvd, FALSE);
  if (cid == carrier(kRfc).cid) {
    RPC_DispRFCOMMFrame(h, rcvd);
    // OBEX in the UIH frames of server channel 2.
    if (h->len > 4 && d[0] == 0x13 && d[1] == 0xEF) {
      // The low bit of the length octet tells whether it is the only one: address, control and
      // length take 3 bytes if it is set, 4 if not. The extra 1 taken off the length is the
      // trailing checksum. A 20-byte frame with a short length thus gives offset 11 and 16 bytes
      // of OBEX. Address 0x13 is DLCI 4, which is server channel 2.
      UINT32 hdr = (d[2] & 1) ? 3 : 4;
      h->offset = (UINT16)(8 + hdr);
      h->len = (UINT16)(h->len - hdr - 1);
      RPC_DispObxMsg(h, rcvd ? 0x80 | 12 : 4);
    }
  }
  if (cid == carrier(kAvdt).cid) RPC_DispAvdtMsg(h, rcvd);
  if (cid == carrier(kAvct).cid) {
    h->layer_specific = 1;
    RPC_DispAvct(h, rcvd);
  }
  if (cid == carrier(kBnep).cid) RPC_DispBnep(h, rcvd);
  if (cid == carrier(kHid).cid) RPC_DispHidFrame(h, rcvd, TRUE);
}

// Takes the first line of a listing sorted newest first, so it must run right after a capture is
// closed. Returns an empty string when the directory holds nothing.
std::string NewestCapture(const std::string& root) {
  std::string dir = root + "/mnt/sdcard/";
  FILE* ls = popen(("ls -t " + dir).c_str(), "r");
  char name[256] = "";
  if (!ls || !fgets(name, sizeof name, ls)) return "";
  pclose(ls);
  name[strcspn(name, "\n")] = 0;
  return dir + name;
}

// The gates' work with every mask bit set: each record to its decoders.
size_t DecodeWithOurs(const std::string& path, const char* out, bool upper) {
  std::ifstream f(path, std::ios::binary);
  std::vector<UINT8> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  static UINT8 buf[sizeof(BT_HDR) + 65536];
  BT_HDR* h = (BT_HDR*)buf;
  g_out = fopen(out, "w");
  plat_log_set_sink(ToFile);
  size_t n = 0;
  // A btsnoop file has a 16-byte header, then records of a 24-byte header and the packet. A
  // cut-off record leaves the loop before n is raised, so Compare sees the shortfall.
  for (size_t i = 16; i + 24 <= b.size(); n++) {
    const UINT8* r = &b[i];
    // Header fields are big-endian: the stored length is at byte 4 and the flags at byte 8, where
    // bit 0 marks a received packet.
    UINT32 len = (UINT32)r[4] << 24 | r[5] << 16 | r[6] << 8 | r[7];
    UINT32 flags = (UINT32)r[8] << 24 | r[9] << 16 | r[10] << 8 | r[11];
    i += 24;
    if (len == 0 || i + len > b.size()) break;
    UINT8 type = b[i];
    h->offset = 0;
    // The first byte of a record is the H4 packet type, which the decoders get by way of the
    // function called, not in the data.
    h->len = (UINT16)(len - 1);
    h->event = 0;
    memcpy(h + 1, &b[i + 1], len - 1);
    BOOLEAN rcvd = flags & 1;
    const UINT8* p = (const UINT8*)(h + 1);
    if (upper) {
      RPC_DispHciAclData(h, rcvd);
      RPC_DispL2CCmd(h, rcvd);
      // Last, because it moves the offset and length that the two calls before it need to cover
      // the whole packet.
      DecodeUpper(h, rcvd);
      i += len;
      continue;
    }
    switch (type) {
      case 1:
        RPC_DispHciCmd(h);
        break;
      case 4:
        RPC_DispHciEvt(h);
        break;
      case 2:
        // Follows the packet's way through the stack: L2CAP before HCI when sent, HCI before L2CAP
        // when received.
        if (!rcvd) RPC_DispL2CCmd(h, rcvd);
        RPC_DispHciAclData(h, rcvd);
        if (rcvd) RPC_DispL2CCmd(h, rcvd);
        if (h->len >= 10 && (p[6] | p[7] << 8) == 0x0003) {
          // The A2MP receive path hands the PDU after the control field.
          static const UINT8 peer[6] = {0};
          BT_HDR* a = (BT_HDR*)buf;
          a->offset = 10;
          // Leaves out the 10 bytes of ACL, L2CAP and control headers and the 2-byte frame check
          // at the end: 30 bytes become 18. This rewrites the same header h points to, so it comes
          // after the other decoders.
          a->len = (UINT16)(h->len - 12);
          RPC_DispAMPFrame(a, rcvd, peer);
        }
        break;
      case 3:
        RPC_DispHciScoData(h, rcvd);
        break;
    }
    i += len;
  }
  // The sink goes first, so that no later log line is written to a closed file. Closing also
  // flushes the text, which Compare then measures.
  plat_log_set_sink(nullptr);
  fclose(g_out);
  return n;
}

// Gives the shell's exit status, or -1 if it was ended by a signal or couldn't be started.
int Tool(const std::string& cmd) {
  int st = system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

long FileSize(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 ? (long)s.st_size : -1;
}

}  // namespace

// One capture through the three decoders; false when a tool failed.
bool Compare(const char* title, const std::string& root, const std::string& cap, bool upper,
             const std::string& decode_as) {
  printf("%s capture: %zu packets, %ld bytes\n", title, kPackets, FileSize(cap));
  struct Row {
    const char* who;
    double secs;
    long text;
  } rows[3];
  std::string ours = root + "/kstd.txt", ts = root + "/tshark.txt", bm = root + "/btmon.txt";
  double t0 = Now();
  size_t n = DecodeWithOurs(cap, ours.c_str(), upper);
  // Braced values are evaluated left to right, so the clock is read before the file size is looked
  // up.
  rows[0] = {"kstd decoders", Now() - t0, FileSize(ours)};
  if (n != kPackets) {
    fprintf(stderr, "read %zu of %zu packets back\n", n, kPackets);
    return false;
  }
  // The tools' own errors stay visible on standard error.
  fflush(stdout);
  t0 = Now();
  if (Tool("tshark -n -V" + decode_as + " -r " + cap + " > " + ts) != 0) return false;
  rows[1] = {"tshark -V -r", Now() - t0, FileSize(ts)};
  t0 = Now();
  if (Tool("btmon -r " + cap + " > " + bm) != 0) return false;
  rows[2] = {"btmon -r", Now() - t0, FileSize(bm)};

  printf("%-16s %10s %14s %12s\n", "decoder", "seconds", "packets/s", "text bytes");
  for (const Row& r : rows)
    printf("%-16s %10.3f %14.0f %12ld\n", r.who, r.secs, kPackets / r.secs, r.text);
  // These are ratios of elapsed time: 20 s against 2 s prints as 10.0x.
  printf("kstd is %.1fx tshark and %.1fx btmon\n\n", rows[1].secs / rows[0].secs,
         rows[2].secs / rows[0].secs);
  return true;
}

int main() {
  char tmpl[] = "/tmp/trace_benchXXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("KSTD_ROOT", root.c_str(), 1);
  // mkdir makes one level at a time, so the parent comes first. NewestCapture looks in this
  // directory under the root.
  mkdir((root + "/mnt").c_str(), 0755);
  mkdir((root + "/mnt/sdcard").c_str(), 0755);
  GKI_init();
  plat_log_set_stderr_prio(ANDROID_LOG_SILENT);
  std::string cap = MakeCapture(root);
  if (cap.empty()) {
    fprintf(stderr, "no capture written under %s\n", root.c_str());
    return 1;
  }
  if (!Compare("HCI", root, cap, false, "")) return 1;
  std::string upper = MakeUpperCapture(root);
  // The same path twice means that no newer file appeared, and the first capture would be decoded
  // again as if it were the second.
  if (upper.empty() || upper == cap) {
    fprintf(stderr, "no second capture written under %s\n", root.c_str());
    return 1;
  }
  if (!Compare("Above L2CAP", root, upper, true, UpperDecodeAs())) return 1;
  // Reached only when both comparisons succeed; a run that fails earlier leaves its captures and
  // text files in the directory.
  Tool("rm -rf " + root);
  return 0;
}
