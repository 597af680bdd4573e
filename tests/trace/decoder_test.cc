// The HCI, L2CAP signalling and A2MP decoders: each family's packets against
// a golden file, against tshark's values for the same packets in a capture,
// and cut at every length (under ASan: nothing read past a packet).
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "decoder_tables.h"
#include "gki_api.h"
#include "plat_log.h"
#include "trace_api.h"

using namespace tracetest;

namespace {

// Guards log_lines. Sink appends under it, and Decode clears and copies the list under it.
std::mutex log_mu;
std::vector<std::string> log_lines;
void Sink(int, const char*, const char* text) {
  std::lock_guard<std::mutex> l(log_mu);
  // Dropping the 13-character time prefix, as in "12:34:56.789 ", makes the lines the same on
  // every run, which the golden comparison needs. The separators at positions 2, 5, 8 and 12 are
  // what identify it, so lines without them pass through whole.
  std::string s(text);
  // Decoded lines carry "hh:mm:ss.mmm "; dump lines none.
  if (s.size() >= 13 && s[2] == ':' && s[5] == ':' && s[8] == '.' && s[12] == ' ') s = s.substr(13);
  log_lines.push_back(s);
}

const UINT8 kPeer[6] = {0x00, 0x1B, 0xDC, 0x06, 0x07, 0x08};

// Decodes one packet held in a buffer of exactly its size, so that ASan
// catches any read past it.
std::vector<std::string> Decode(const Packet& pk, size_t len) {
  {
    // Clearing first means the returned lines belong to this packet alone. The inner block
    // releases the lock before a decoder runs: Sink takes the same mutex, which is not recursive,
    // so holding it across the call would deadlock. The caller must keep len at or below
    // pk.bytes.size().
    std::lock_guard<std::mutex> l(log_mu);
    log_lines.clear();
  }
  if (pk.family == kRaw || pk.family == kSlip) {
    // An empty packet still gets one byte, because malloc(0) may return null.
    UINT8* d = (UINT8*)malloc(len ? len : 1);
    memcpy(d, pk.bytes.data(), len);
    if (pk.family == kRaw)
      RPC_DispRawFrame(d, (UINT32)len, (BOOLEAN)pk.arg);
    else
      RPC_DispSlipPacket(d, (UINT32)len, (BOOLEAN)pk.arg, (BOOLEAN)pk.arg2);
    free(d);
  } else if (pk.family == kSdpList) {
    // This family takes bare bytes with a 16-bit length, not a BT_HDR.
    UINT8* d = (UINT8*)malloc(len ? len : 1);
    memcpy(d, pk.bytes.data(), len);
    RPC_DispSdpFullList(d, (UINT16)len, (BOOLEAN)pk.arg);
    free(d);
  } else {
    // The remaining families take a BT_HDR with the payload directly behind it. With offset 0 and
    // exactly len bytes after the header, the end of the packet is also the end of the allocation.
    BT_HDR* b = (BT_HDR*)malloc(sizeof(BT_HDR) + len);
    b->offset = 0;
    b->len = (UINT16)len;
    // Set for each BT_HDR family, whether or not its decoder is also handed arg2 as a parameter,
    // as SDP and HID are below.
    b->layer_specific = (UINT16)pk.arg2;
    if (len) memcpy(b + 1, pk.bytes.data(), len);
    switch (pk.family) {
      case kCmd:
        // The table's arg supplies the low bits of the event word: an arg of 1 gives 0x2001 here,
        // and 0x1001 for an HCI event.
        b->event = (UINT16)(0x2000 | pk.arg);
        RPC_DispHciCmd(b);
        break;
      case kEvt:
        b->event = (UINT16)(0x1000 | pk.arg);
        RPC_DispHciEvt(b);
        break;
      case kAcl:
        RPC_DispHciAclData(b, (BOOLEAN)pk.arg);
        break;
      case kSco:
        RPC_DispHciScoData(b, (BOOLEAN)pk.arg);
        break;
      case kL2c:
        RPC_DispL2CCmd(b, (BOOLEAN)pk.arg);
        break;
      case kAmp:
        RPC_DispAMPFrame(b, (BOOLEAN)pk.arg, kPeer);
        break;
      case kSdp:
        RPC_DispSdp(b, (BOOLEAN)pk.arg, (BOOLEAN)pk.arg2);
        break;
      case kRfc:
        RPC_DispRFCOMMFrame(b, (BOOLEAN)pk.arg);
        break;
      case kObx:
        // Passed at full width, not as a BOOLEAN like the other families' arg, because it holds a
        // display type as well as the direction bit.
        RPC_DispObxMsg(b, (UINT16)pk.arg);
        break;
      case kAvdt:
        RPC_DispAvdtMsg(b, (BOOLEAN)pk.arg);
        break;
      case kAvct:
        RPC_DispAvct(b, (BOOLEAN)pk.arg);
        break;
      case kBnep:
        RPC_DispBnep(b, (BOOLEAN)pk.arg);
        break;
      case kHid:
        RPC_DispHidFrame(b, (BOOLEAN)pk.arg, (BOOLEAN)pk.arg2);
        break;
      case kTcs:
        RPC_DispTcsMsg(b, (BOOLEAN)pk.arg);
        break;
      default:
        break;
    }
    free(b);
  }
  std::lock_guard<std::mutex> l(log_mu);
  return log_lines;
}

// Puts a "## " heading with the packet's description before its lines, so a golden file shows
// which packet a differing line came from.
std::string Render(const std::vector<Packet>& table) {
  std::string out;
  for (const auto& pk : table) {
    out += "## " + std::string(pk.what) + "\n";
    for (const auto& l : Decode(pk, pk.bytes.size())) out += l + "\n";
  }
  return out;
}

// With TRACE_GOLDEN_UPDATE set to any value, even an empty one, the output is written out and
// nothing is compared. The ASSERT macros return from this function only; the calling test goes on.
void ExpectGolden(const std::string& name, const std::string& got) {
  std::string path = std::string(TRACE_GOLDEN_DIR) + "/" + name;
  if (getenv("TRACE_GOLDEN_UPDATE")) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream f(path);
  ASSERT_TRUE(f.good()) << "missing " << path << " (TRACE_GOLDEN_UPDATE=1 writes it)";
  std::stringstream want;
  want << f.rdbuf();
  if (want.str() == got) return;
  // The texts are already known to differ here; the walk line by line only serves to report the
  // first differing line with its number instead of two whole files.
  std::istringstream a(want.str()), b(got);
  std::string la, lb;
  for (int n = 1;; n++) {
    bool ha = (bool)std::getline(a, la), hb = (bool)std::getline(b, lb);
    if (!ha && !hb) break;
    ASSERT_EQ(la, lb) << name << " line " << n;
  }
}

// No key byte of the tables in any line, and every key line masked.
void ExpectKeysMasked(const std::vector<std::string>& lines) {
  // Looks for the byte 0x77 in three renderings: spaced hex, packed hex, and text, where 0x77 is
  // the letter w. Runs are searched for, since a single 77 or w can occur in ordinary output.
  for (const auto& l : lines) {
    EXPECT_EQ(std::string::npos, l.find("77 77")) << l;
    EXPECT_EQ(std::string::npos, l.find("7777")) << l;
    EXPECT_EQ(std::string::npos, l.find("wwww")) << l;
  }
}

class Decoders : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    plat_log_set_sink(Sink);
    plat_log_set_stderr_prio(ANDROID_LOG_SILENT);
  }
  void TearDown() override {
    plat_log_set_sink(nullptr);
    plat_log_set_stderr_prio(-1);
  }
};

struct Family {
  // The table is a function returning a vector by value, so each call builds a fresh one. Pointers
  // to its packets last only as long as the caller keeps that vector.
  const char* golden;
  std::vector<Packet> (*table)();
  // Families without a tshark dissector are checked by their golden file only.
  bool peer = true;
};
// Entries that leave out the last member keep peer = true; only the TCS entry turns the tshark
// comparison off.
const Family kFamilies[] = {{"hci_cmd.txt", hci_cmd_table},   {"hci_evt.txt", hci_evt_table},
                            {"hci_data.txt", hci_data_table}, {"l2cap.txt", l2cap_table},
                            {"a2mp.txt", a2mp_table},         {"sdp.txt", sdp_table},
                            {"rfcomm.txt", rfcomm_table},     {"obex.txt", obex_table},
                            {"avdtp.txt", avdtp_table},       {"avctp.txt", avctp_table},
                            {"bnep.txt", bnep_table},         {"hid.txt", hid_table},
                            {"tcs.txt", tcs_table, false}};

TEST_F(Decoders, GoldenFiles) {
  for (const auto& f : kFamilies) {
    SCOPED_TRACE(f.golden);
    std::string got = Render(f.table());
    ExpectGolden(f.golden, got);
    // The rendered text is split back into lines so that the key check covers the full-length
    // packets too. It runs even when the golden file was just rewritten or did not match.
    std::istringstream in(got);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ExpectKeysMasked(lines);
  }
}

// Every packet cut at every length: the decoders stay inside what they are
// given, and what they print of a cut packet still hides its keys.
TEST_F(Decoders, EveryTruncatedPrefix) {
  for (const auto& f : kFamilies) {
    for (const auto& pk : f.table()) {
      SCOPED_TRACE(pk.what);
      // Stops one short of the full length, which GoldenFiles covers: a 5-byte packet is decoded
      // at lengths 0 to 4.
      for (size_t n = 0; n < pk.bytes.size(); n++) ExpectKeysMasked(Decode(pk, n));
    }
  }
}

// Each case pairs flag bits with a packet whose decoder they switch. The packets are picked by
// position, so reordering or extending a table can change which one is tested.
TEST_F(Decoders, FlagWordGatesTheDecoders) {
  const UINT32 saved = ScrProtocolTraceFlag;
  struct Case {
    UINT32 clear;
    Packet pk;
  } const cases[] = {
      {0x1, hci_cmd_table()[0]},
      {0x1, hci_evt_table()[0]},
      {0x4, l2cap_table()[5]},
      {0x100, a2mp_table()[0]},
      {0x10, sdp_table()[0]},
      {0x10, sdp_table()[sdp_table().size() - 2]},
      {0x8, rfcomm_table()[0]},
      {0x20, tcs_table()[0]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pk.what);
    ScrProtocolTraceFlag = saved & ~c.clear;
    EXPECT_TRUE(Decode(c.pk, c.pk.bytes.size()).empty());
    // Decoding again with the bits restored proves that the silence came from the flag and not
    // from a packet that prints nothing anyway.
    ScrProtocolTraceFlag = saved;
    EXPECT_FALSE(Decode(c.pk, c.pk.bytes.size()).empty());
  }
  ScrProtocolTraceFlag = saved;
}

// ---- tshark and btmon on the same packets ----

struct ShResult {
  int status;
  std::string out, err;
};
// Runs a shell command and collects its exit status and both streams, with -1 for a command that
// did not exit normally. The redirections are appended at the end, so in a pipeline they apply to
// the last command, whose status is also the one returned. The out and err files in dir are
// overwritten by each call.
ShResult Sh(const std::string& cmd, const std::string& dir) {
  std::string out = dir + "/out", err = dir + "/err";
  int st = system((cmd + " > " + out + " 2> " + err).c_str());
  ShResult r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, "", ""};
  std::ifstream o(out), e(err);
  std::stringstream so, se;
  so << o.rdbuf();
  se << e.rdbuf();
  r.out = so.str();
  r.err = se.str();
  return r;
}

std::string Norm(std::string v) {
  while (!v.empty() && v.back() == ' ') v.pop_back();
  // Brings both sides' spellings of a value to one form. The address and three-octet patterns must
  // be tried before the plain number: "00-1b-dc" becomes 7132 (0x001bdc), where strtol would stop
  // at the dash and give 0. The patterns accept lower-case hex only.
  static const std::regex addr(
      "^([0-9a-f]{2})[-:]([0-9a-f]{2})[-:]([0-9a-f]{2})[-:]([0-9a-f]{2})[-:]"
      "([0-9a-f]{2})[-:]([0-9a-f]{2})$");
  static const std::regex three("^([0-9a-f]{2})-([0-9a-f]{2})-([0-9a-f]{2})$");
  static const std::regex paren("\\((0x[0-9a-fA-F]+)\\)");
  std::smatch m;
  if (std::regex_match(v, m, addr))
    return m[1].str() + ":" + m[2].str() + ":" + m[3].str() + ":" + m[4].str() + ":" + m[5].str() +
           ":" + m[6].str();
  if (std::regex_match(v, m, three))
    return std::to_string(strtoul((m[1].str() + m[2].str() + m[3].str()).c_str(), nullptr, 16));
  // Base 0 accepts decimal and 0x forms and ignores what follows the number, so "0x0010" and "16
  // slots" both become "16". A leading zero means octal.
  if (!v.empty() && (isdigit((unsigned char)v[0]) || v[0] == '-'))
    return std::to_string(strtol(v.c_str(), nullptr, 0));
  // For a name with its code in parentheses the code counts: "Success (0x00)" becomes "0". Other
  // text is compared as it stands.
  if (std::regex_search(v, m, paren)) return std::to_string(strtol(m[1].str().c_str(), nullptr, 0));
  return v;
}

// All values of one of our fields in a packet's lines, in order.
std::string Ours(const std::vector<std::string>& lines, const char* ours) {
  std::vector<std::string> vals;
  // A leading '@' marks a regular expression, for values that are not on a "name : value" line.
  // The first match in each line counts, and its first group if it has one.
  if (ours[0] == '@') {
    std::regex re(ours + 1);
    for (const auto& l : lines) {
      std::smatch m;
      if (std::regex_search(l, m, re)) vals.push_back(Norm(m.size() > 1 ? m[1].str() : m[0].str()));
    }
  } else {
    for (const auto& l : lines) {
      size_t sep = l.find(" : ");
      if (sep == std::string::npos) continue;
      size_t b = l.find_first_not_of(' ');
      // The name must equal the whole text left of the first " : ", indentation aside: "  Handle :
      // 0x0001" yields "1" for "Handle". Testing b < sep keeps the length sep - b from wrapping on
      // a line with no name.
      if (b < sep && l.substr(b, sep - b) == ours) vals.push_back(Norm(l.substr(sep + 3)));
    }
  }
  std::string s;
  for (const auto& v : vals) s += (s.empty() ? "" : ",") + v;
  return s;
}

// Normalises each item of tshark's comma-joined list separately and joins them again as Ours does,
// so "0x0001,0x0002" becomes "1,2". Lower-casing comes first because Norm's address patterns need
// it.
std::string Theirs(const std::string& v) {
  std::string s, item;
  std::istringstream in(v);
  while (std::getline(in, item, ',')) {
    for (auto& ch : item) ch = (char)tolower((unsigned char)ch);
    s += (s.empty() ? "" : ",") + Norm(item);
  }
  return s;
}

class PeerDecoders : public Decoders {
 protected:
  void SetUp() override {
    Decoders::SetUp();
    // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/decoder_testXXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("KSTD_ROOT", root_.c_str(), 1);
    mkdir((root_ + "/mnt").c_str(), 0755);
    mkdir((root_ + "/mnt/sdcard").c_str(), 0755);
  }
  void TearDown() override {
    // Closes the capture before its directory is removed, also when a test ended early.
    DispBtSnoopClose();
    Decoders::TearDown();
    // TRACE_KEEP_CAPTURES=1 keeps the captures for a look with tshark.
    if (getenv("TRACE_KEEP_CAPTURES")) return;
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(0, system(cmd.c_str()));
  }

  // Writes the table's well-formed packets as the capture writer records
  // them; returns the file and the packets written.
  std::string Capture(const std::vector<Packet>& table, std::vector<const Packet*>* written) {
    std::string before = Sh("ls " + root_ + "/mnt/sdcard", root_).out;
    EXPECT_EQ(1, DispBtSnoopOpen());
    for (const auto& pk : table) {
      if (!pk.on_wire) continue;
      const UINT8* p = pk.bytes.data();
      Bytes framed;
      switch (pk.family) {
        case kCmd:
          DispBtSnoopCmd(p);
          break;
        case kEvt:
          DispBtSnoopEvt(p);
          break;
        case kAcl:
        case kL2c:
          DispBtSnoopAclData(p, (BOOLEAN)pk.arg);
          break;
        case kSco:
          DispBtSnoopScoData(p, (BOOLEAN)pk.arg);
          break;
        case kAmp:
          // A2MP bytes carry no framing of their own, so they are wrapped in an ERTM frame on
          // channel 0x0003 before being recorded as ACL data.
          framed = ertm_frame(0x0003, pk.bytes);
          DispBtSnoopAclData(framed.data(), (BOOLEAN)pk.arg);
          break;
        default:
          // A family whose carrier has no channel cannot be put into a capture. The continue
          // belongs to the for loop, so the packet is left out of written as well.
          if (!carrier(pk.family).cid) continue;
          framed = on_air(pk);
          // OBEX display types carry the direction in bit 7.
          DispBtSnoopAclData(framed.data(),
                             (BOOLEAN)(pk.family == kObx ? (pk.arg & 0x80) != 0 : pk.arg != 0));
          break;
      }
      // Reached only for recorded packets, so written[i] matches frame i of the capture. The
      // pointers lead into the caller's table, which must outlive them.
      written->push_back(&pk);
    }
    DispBtSnoopClose();
    // The newest file in the directory is the capture just closed. Sh keeps its own out and err
    // files one level up in root_, where they cannot be mistaken for it.
    std::string name = Sh("ls -t " + root_ + "/mnt/sdcard | head -n1", root_).out;
    name.erase(name.find_last_not_of("\n") + 1);
    return root_ + "/mnt/sdcard/" + name;
  }
  std::string root_;
};

TEST_F(PeerDecoders, FieldsAgreeWithTsharkAndBtmonReadsThem) {
  for (const auto& f : kFamilies) {
    if (!f.peer) continue;
    SCOPED_TRACE(f.golden);
    // Kept in a local because written points into it; another f.table() call would return
    // different objects.
    std::vector<Packet> table = f.table();
    std::vector<const Packet*> written;
    std::string cap = Capture(table, &written);
    ASSERT_FALSE(written.empty());
    std::vector<std::string> fields;
    for (const Packet* pk : written)
      for (const auto& c : pk->checks)
        if (std::find(fields.begin(), fields.end(), c.field) == fields.end())
          fields.push_back(c.field);
    // One decode-as option serves the whole capture, chosen by the family of the table's first
    // packet.
    std::string decode_as = carrier(table[0].family).decode_as;
    // The frame number takes column 0, so the field at index k is in column k + 1. Repeated
    // occurrences of a field are all printed, joined by commas to match the form Ours builds.
    std::string cmd = "tshark -n -r " + cap + " " + decode_as +
                      " -T fields -E separator=/t -E occurrence=a -E aggregator=, -e frame.number";
    for (const auto& fl : fields) cmd += " -e " + fl;
    ShResult r = Sh(cmd, root_);
    ASSERT_EQ(0, r.status) << cmd << "\n" << r.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> cols;
      std::string c;
      std::istringstream ls(line);
      while (std::getline(ls, c, '\t')) cols.push_back(c);
      // Reading up to each tab loses an empty last column. Padding restores the full width, so
      // that every field index below is valid.
      cols.resize(fields.size() + 1);
      rows.push_back(cols);
    }
    // Rows and packets are paired by index from here on, so a difference in count has to end the
    // test.
    ASSERT_EQ(written.size(), rows.size()) << r.out;
    size_t checked = 0;
    for (size_t i = 0; i < written.size(); i++) {
      const Packet& pk = *written[i];
      SCOPED_TRACE(pk.what);
      auto lines = Decode(pk, pk.bytes.size());
      for (const auto& c : pk.checks) {
        size_t col = 1 + (std::find(fields.begin(), fields.end(), c.field) - fields.begin());
        std::string theirs = Theirs(rows[i][col]);
        // Without this check, a field missing on both sides would compare as two empty strings and
        // pass.
        EXPECT_FALSE(theirs.empty()) << c.field << " not decoded by tshark";
        EXPECT_EQ(theirs, Ours(lines, c.ours)) << c.field << " / " << c.ours;
        checked++;
      }
    }
    // Keeps a family whose packets list no checks from passing without a single comparison.
    EXPECT_GT(checked, 0u);
    // The filter prints only the frames tshark finds malformed, so any output is a failure. The
    // exit status is tested first, since a failed run could print nothing too.
    ShResult bad =
        Sh("tshark -n -r " + cap + " " + decode_as + " -Y _ws.malformed -T fields -e frame.number",
           root_);
    ASSERT_EQ(0, bad.status) << bad.err;
    EXPECT_EQ("", bad.out) << "malformed frames";
    ShResult mon = Sh("btmon -r " + cap, root_);
    ASSERT_EQ(0, mon.status) << mon.err;
    EXPECT_EQ(std::string::npos, mon.out.find("invalid packet size")) << mon.out;
  }
}

}  // namespace
