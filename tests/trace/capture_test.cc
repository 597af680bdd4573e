// The btsnoop capture file, the HCI trace gates and the field printers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../hci/capture_reader.h"
#include "bt_trace.h"
#include "gki_api.h"
#include "plat_log.h"
#include "trace_api.h"
#include "trace_gates.h"

namespace {

// Guards log_lines while Sink appends to it and Lines copies it.
std::mutex log_mu;
std::vector<std::string> log_lines;
void Sink(int, const char*, const char* text) {
  std::lock_guard<std::mutex> l(log_mu);
  log_lines.push_back(text);
}
// Decoded lines without their time stamp.
std::vector<std::string> Lines() {
  std::lock_guard<std::mutex> l(log_mu);
  std::vector<std::string> out;
  // A line counts as stamped when it is longer than 13 characters and its third one is ':'. Other
  // lines are kept whole.
  for (auto& s : log_lines) out.push_back(s.size() > 13 && s[2] == ':' ? s.substr(13) : s);
  return out;
}

// A clock stuck at zero makes both the capture's file name and its record time stamps predictable.
int Epoch(struct timeval* tv) {
  tv->tv_sec = 0;
  tv->tv_usec = 0;
  return 0;
}
// Reports failure without touching tv, which makes the capture fall back to the name no_time.cfa.
int NoClock(struct timeval*) {
  return -1;
}

// Gives each test a temporary root with its own mnt/sdcard, where the capture files land, and
// routes the log into log_lines. Tests pick a clock before DispBtSnoopOpen, because the file name
// is made from it.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/capture_testXXXXXX";
    root_ = mkdtemp(tmpl);
    // Must be set before a capture is opened, or the file would not land under this test's root.
    setenv("KSTD_ROOT", root_.c_str(), 1);
    mkdir((root_ + "/mnt").c_str(), 0755);
    mkdir((root_ + "/mnt/sdcard").c_str(), 0755);
    GKI_init();
    // Mode 1 records packets without decoding them; the decoding test sets its own mode and mask.
    qre_target_mode = 1;
    qre_proto_trace_mask = 0xFFFFFFFD;
    log_lines.clear();
    plat_log_set_sink(Sink);
  }
  void TearDown() override {
    // The sink goes first, so closing the capture adds nothing to log_lines. The file is closed
    // before its directory is removed.
    plat_log_set_sink(nullptr);
    DispBtSnoopClose();
    DispBtSnoopSetClock(nullptr);
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  // Skipping names that start with '.' drops the "." and ".." entries. The names come in directory
  // order, unsorted, and the directory must exist.
  std::vector<std::string> Files() {
    std::vector<std::string> v;
    DIR* d = opendir((root_ + "/mnt/sdcard").c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') v.push_back(e->d_name);
    closedir(d);
    return v;
  }
  std::string Path(const std::string& name) { return root_ + "/mnt/sdcard/" + name; }

  // Builds a packet without its H4 type byte; event tells the kind instead: 0x2000 command, 0x1000
  // event, 0x1100 ACL data. Offset 1 leaves one byte free in front of the packet. The caller
  // releases the buffer with GKI_freebuf, and the packet must fit a buffer of pool 3.
  static BT_HDR* Buf(const std::vector<UINT8>& pkt, UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(3);
    p->event = event;
    p->offset = 1;
    p->len = (UINT16)pkt.size();
    memcpy((UINT8*)(p + 1) + 1, pkt.data(), pkt.size());
    return p;
  }
  std::string root_;
};

TEST_F(CaptureTest, RecordsOnePerPacketWithFlagsAndLengths) {
  DispBtSnoopSetClock(Epoch);
  ASSERT_EQ(1, DispBtSnoopOpen());
  auto files = Files();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("1970-01-01-00-00-00.cfa", files[0]);  // TZ is UTC in the test environment
  struct stat st;
  ASSERT_EQ(0, stat(Path(files[0]).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  std::vector<UINT8> acl = {0x01, 0x20, 27, 0};
  acl.resize(4 + 27, 0x42);
  // A Link Key Notification: its 23 parameter bytes are 6 of address, 16 of key and 1 of key type.
  std::vector<UINT8> key_notif = {0x18, 23};
  for (int i = 0; i < 6; i++) key_notif.push_back((UINT8)(0xA0 + i));
  for (int i = 0; i < 16; i++) key_notif.push_back(0x77);
  key_notif.push_back(0x04);

  BT_HDR* reset = Buf({0x03, 0x0C, 0x00}, 0x2000);
  BT_HDR* cc = Buf({0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}, 0x1000);
  BT_HDR* data = Buf(acl, 0x1100);
  BT_HDR* key = Buf(key_notif, 0x1000);
  DispHciCmd(reset);
  DispHciEvt(cc);
  DispHciAclData(data, TRUE);
  DispHciAclData(data, FALSE);
  DispHciEvt(key);
  ASSERT_EQ(1, DispBtSnoopClose());
  // A second close finds nothing open and returns 0.
  EXPECT_EQ(0, DispBtSnoopClose());
  for (BT_HDR* p : {reset, cc, data, key}) GKI_freebuf(p);

  auto recs = hcitest::ReadSnoop(Path(files[0]));
  ASSERT_EQ(5u, recs.size());
  // Lengths include the H4 type byte, so the 3-byte reset gives 4 and the 31-byte ACL packet 32.
  // In flags, bit 0 marks a received packet and bit 1 a command or event: 2 is a command sent, 3
  // an event received, 1 and 0 ACL data received and sent.
  struct Want {
    uint32_t len, flags;
    uint8_t type;
  } want[] = {{4, 2, 1}, {7, 3, 4}, {32, 1, 2}, {32, 0, 2}, {26, 3, 4}};
  for (size_t i = 0; i < recs.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].len, recs[i].orig_len);
    EXPECT_EQ(want[i].len, recs[i].incl_len);
    EXPECT_EQ(want[i].flags, recs[i].flags);
    EXPECT_EQ(0u, recs[i].drops);
    // With the clock at zero, the stamp is just the distance from the file format's epoch to the
    // Unix one.
    EXPECT_EQ(0x00DCDDB30F2F8000ULL, recs[i].ts);
    EXPECT_EQ(want[i].type, recs[i].data[0]);
  }
  EXPECT_EQ((std::vector<uint8_t>{1, 0x03, 0x0C, 0x00}), recs[0].data);
  // The key is zeroed; address and key type stay.
  const auto& k = recs[4].data;
  // Behind the type, event code and length bytes, the address fills 3 to 8, the key 9 to 24, and
  // the key type is at 25.
  EXPECT_EQ(0xA0, k[3]);
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(k.begin() + 9, k.begin() + 25));
  EXPECT_EQ(0x04, k[25]);
  // Mode 1: recorded, nothing decoded.
  for (auto& l : Lines()) EXPECT_EQ(std::string::npos, l.find("RCVD Event")) << l;
}

TEST_F(CaptureTest, NoClockAndReopenInTheSameSecond) {
  DispBtSnoopSetClock(NoClock);
  ASSERT_EQ(1, DispBtSnoopOpen());
  EXPECT_EQ((std::vector<std::string>{"no_time.cfa"}), Files());
  BT_HDR* reset = Buf({0x03, 0x0C, 0x00}, 0x2000);
  DispHciCmd(reset);
  ASSERT_EQ(1, DispBtSnoopOpen());  // same name: truncated and started again
  DispBtSnoopClose();
  GKI_freebuf(reset);
  EXPECT_TRUE(hcitest::ReadSnoop(Path("no_time.cfa")).empty());
  struct stat st;
  ASSERT_EQ(0, stat(Path("no_time.cfa").c_str(), &st));
  // The size of the btsnoop file header alone: the command recorded before the second open is
  // gone.
  EXPECT_EQ(16, st.st_size);
}

// Records are written in batches; a process that exits right after its
// traffic (as the daemon does at SIGTERM) still leaves every record whole
// in the file. The exit runs in a fresh process of its own (no threads
// inherited through a fork).
TEST_F(CaptureTest, ExitRightAfterTrafficLeavesEveryRecord) {
  // In this style the child starts the test binary afresh and runs this test from its beginning,
  // SetUp included, up to EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's SetUp makes another root. Overwrite 0 leaves the inherited value in place, so both
  // processes agree on the parent's directory, where the file is read back.
  setenv("CAPTURE_TEST_EXIT_ROOT", root_.c_str(), 0);  // the child keeps the parent's
  const std::string root = getenv("CAPTURE_TEST_EXIT_ROOT");
  constexpr int kRecords = 300;
  auto traffic_then_exit = [&] {
    // Replaces the child's own root, set by its SetUp, before the capture is opened.
    setenv("KSTD_ROOT", root.c_str(), 1);
    DispBtSnoopSetClock(Epoch);
    DispBtSnoopOpen();
    std::vector<UINT8> acl = {0x01, 0x20, 200, 0};
    acl.resize(4 + 200, 0x42);
    BT_HDR* data = Buf(acl, 0x1100);
    for (int i = 0; i < kRecords; i++) DispHciAclData(data, i & 1);
    // Leaves without DispBtSnoopClose, so records still held in a batch have to reach the file
    // through the normal exit handling. _exit would skip that.
    exit(0);
  };
  EXPECT_EXIT(traffic_then_exit(), testing::ExitedWithCode(0), "");
  // Because of overwrite 0 above, a value left behind would send a repeated run in this process to
  // a removed directory.
  unsetenv("CAPTURE_TEST_EXIT_ROOT");
  auto recs = hcitest::ReadSnoop(root + "/mnt/sdcard/1970-01-01-00-00-00.cfa");
  ASSERT_EQ((size_t)kRecords, recs.size());
  EXPECT_EQ(205u, recs.back().orig_len);
  struct stat st;
  ASSERT_EQ(0, stat((root + "/mnt/sdcard/1970-01-01-00-00-00.cfa").c_str(), &st));
  // A 16-byte file header, then for each record a 24-byte header and 205 bytes of data (type byte,
  // 4-byte ACL header, 200 of payload): 68716 in all.
  EXPECT_EQ(16 + kRecords * (24 + 205), st.st_size);
}

TEST_F(CaptureTest, OpenFailsWithoutTheDirectory) {
  std::string cmd = "rm -rf " + root_ + "/mnt/sdcard";
  ASSERT_EQ(0, system(cmd.c_str()));
  // Open does not create the missing directory; it returns 0 and the capture stays closed.
  EXPECT_EQ(0, DispBtSnoopOpen());
  EXPECT_EQ(0, DispBtSnoopIsOpen());
}

// Sends the same three packets through three settings. Mode 1 decodes nothing even with a full
// mask. In mode 5, mask 0x00000003 shows the command and the ACL data but not the L2CAP
// signalling, and clearing bit 1 in 0xFFFFFFFD silences the ACL data alone.
TEST_F(CaptureTest, DecodingFollowsModeAndMask) {
  BT_HDR* cmd = Buf({0x0D, 0x04, 0x17, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x77, 0x77, 0x77, 0x77,
                     0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77},
                    0x2000);  // PIN code reply "wwww..."
  BT_HDR* acl = Buf({0x01, 0x20, 0x01, 0x00, 0x99}, 0x1100);
  // An echo request on the signalling channel.
  BT_HDR* sig =
      Buf({0x01, 0x20, 0x08, 0x00, 0x04, 0x00, 0x01, 0x00, 0x08, 0x01, 0x00, 0x00}, 0x1100);
  struct Case {
    UINT8 mode;
    UINT32 mask;
    bool cmd_decoded, acl_decoded, l2c_decoded;
  } const cases[] = {
      {1, 0xFFFFFFFF, false, false, false},
      {5, 0x00000003, true, true, false},
      {5, 0xFFFFFFFD, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    qre_target_mode = c.mode;
    qre_proto_trace_mask = c.mask;
    log_lines.clear();
    DispHciCmd(cmd);
    DispHciAclData(acl, TRUE);
    DispL2CCmd(sig, TRUE);
    bool saw_cmd = false, saw_acl = false, saw_l2c = false;
    for (auto& l : Lines()) {
      saw_cmd |= l.find("Name: HCI_Pin_Code_Request_Reply") != std::string::npos;
      saw_acl |= l.find("RCVD ACL Data from HCI") != std::string::npos;
      saw_l2c |= l.find("L2C Echo Request") != std::string::npos;
      // The PIN is made of 0x77 bytes, so a hex dump of it would contain "77 77". This is checked
      // in the decoded cases too, where the command's name must appear without its PIN.
      EXPECT_EQ(std::string::npos, l.find("77 77")) << "PIN in the log: " << l;
    }
    EXPECT_EQ(c.cmd_decoded, saw_cmd);
    EXPECT_EQ(c.acl_decoded, saw_acl);
    EXPECT_EQ(c.l2c_decoded, saw_l2c);
  }
  GKI_freebuf(cmd);
  GKI_freebuf(acl);
  GKI_freebuf(sig);
}

// Runs without the fixture, so it attaches and detaches the sink itself. The eight lines are three
// for the array (16, 16 and 8 bytes), three packet types, a status and an IO capability.
TEST(FieldPrinters, LineLayouts) {
  log_lines.clear();
  plat_log_set_sink(Sink);
  UINT8 bytes[40];
  for (int i = 0; i < 40; i++) bytes[i] = (UINT8)i;
  // The printers return the position after the bytes they consumed, so calls can be chained along
  // a packet.
  EXPECT_EQ(bytes + 40, HCIDispArray1("Data", bytes, 40));
  // Values are little-endian: {0x18, 0xCC} is 0xcc18. The EDR bits mean "may not be used", so
  // 0x0000 lists the six EDR types, while DM and DH types appear when their bits are set. With the
  // SCO bits of 0x00e0, the HV names alone are listed.
  const UINT8 none[2] = {0x00, 0x00}, all[2] = {0x18, 0xCC}, sco[2] = {0xE0, 0x00};
  HCIDispPktType("Packet Type", none);
  HCIDispPktType("Packet Type", all);
  HCIDispPktType("Packet Type", sco);
  const UINT8 status = 0x3A;
  HCIDispStatus(&status);
  const UINT8 iocap = 4;
  HCIDispIOCap("IO Capability", &iocap);
  plat_log_set_sink(nullptr);
  auto l = Lines();
  ASSERT_EQ(8u, l.size());
  // Labels are right-aligned to 40 columns: 36 blanks and "Data". Continuation lines carry the hex
  // offset of their first byte as label, hence 38 blanks before "10".
  std::string pad(36, ' ');
  EXPECT_EQ(pad + "Data : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", l[0]);
  EXPECT_EQ(std::string(38, ' ') + "10 : 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f ", l[1]);
  EXPECT_EQ(std::string(38, ' ') + "20 : 20 21 22 23 24 25 26 27 ", l[2]);
  EXPECT_EQ(std::string(29, ' ') + "Packet Type : 0x0000 ( 2-DH1 3-DH1 2-DH3 3-DH3 2-DH5 3-DH5 ",
            l[3]);
  EXPECT_EQ(std::string(29, ' ') +
                "Packet Type : 0xcc18 ( 2-DH1 3-DH1 DM1 DH1 2-DH3 3-DH3 DM3 DH3 2-DH5 3-DH5 DM5 "
                "DH5 )",
            l[4]);
  EXPECT_EQ(std::string(29, ' ') + "Packet Type : 0x00e0 ( HV1 HV2 HV3 )", l[5]);
  EXPECT_EQ(std::string(34, ' ') + "Status : ?? Unknown ?? (3a)", l[6]);
  EXPECT_EQ(std::string(27, ' ') + "IO Capability : 0x04", l[7]);
}

}  // namespace

namespace {
// Lines one printer call writes.
template <typename F>
std::vector<std::string> Printed(F f) {
  // Starting from an empty log and detaching the sink after f leaves just the lines of this one
  // call.
  log_lines.clear();
  plat_log_set_sink(Sink);
  f();
  plat_log_set_sink(nullptr);
  return Lines();
}
// Builds an expected line with its label right-aligned to 40 columns. A longer label is neither
// cut nor padded, and an empty one gives the 40 blanks of an unnumbered continuation line.
std::string L(const std::string& label, const std::string& value) {
  std::string pad = label.size() < 40 ? std::string(40 - label.size(), ' ') : "";
  return pad + label + " : " + value;
}
}  // namespace

// Checks the printed lines and the returned position for each printer. The HCI printers read
// little-endian, so bytes 0e 0f print as 0x0f0e, while the BNEP, SDP, OBEX and AVRCP ones read
// big-endian: 01 02 03 04 is 16909060.
TEST(FieldPrinters, EdgesAndNetworkOrderFamilies) {
  // Cases point into this buffer by offset, so inserting a byte shifts the later ones. The last
  // four bytes, from offset 32, hold values beyond the printers' name tables.
  const UINT8 b[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x02, 0x03, 0x04,
                     0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10,
                     0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 88,   0,    7,    4};
  const std::string long_label(45, 'x');
  struct Case {
    const char* what;
    int off;
    std::function<const UINT8*(const UINT8*)> call;
    // Bytes the printer must step over, which can be more than it shows: the one-line SDP array
    // prints 20 of its 25 and still moves 25, and the hidden key moves 16. The 16-bit array takes
    // 2 items, thus 4 bytes.
    int size;
    // In the eSCO row, 0x0f0e has the bits for HV2, HV3 and EV3 set. The EDR bits are inverted
    // there as well: those of 2-EV3 and 3-EV3 are clear, so the names appear plain, while the set
    // ones for the EV5 types print as "No_".
    std::vector<std::string> want;
  } const cases[] = {
      {"label past 40 columns",
       0,
       [&](const UINT8* p) { return HCIDisp1(long_label.c_str(), p); },
       1,
       {long_label + " : 18 (0x12)"}},
      {"17 bytes, unnumbered",
       0,
       [&](const UINT8* p) { return L2CDispArray1("Data", p, 17); },
       17,
       {L("Data", "12 34 56 78 9a bc de f0 01 02 03 04 05 06 07 08 "), L("", "09 ")}},
      {"key material",
       0,
       [&](const UINT8* p) { return HCIDispKey("Link Key", p, 16); },
       16,
       {L("Link Key", "<16 bytes hidden>")}},
      {"company past the names",
       32,
       [&](const UINT8* p) { return HCIDispMfr("Manufacturer Name", p); },
       2,
       {L("Manufacturer Name", "88 (0x0058)")}},
      {"amp status past the names",
       34,
       [&](const UINT8* p) { return HCIDispAMPStatus(p); },
       1,
       {L("Controller Status", "7 ")}},
      {"mode past the names",
       35,
       [&](const UINT8* p) { return HCIDispMode("Current Mode", p); },
       1,
       {L("Current Mode", "4 (Reserved)")}},
      {"esco types",
       21,
       [&](const UINT8* p) { return HCIDispEscoPktType("Packet Types", p); },
       2,
       {L("Packet Types", "0x0f0e ( HV2 HV3 EV3 2-EV3 3-EV3 No_2-EV5 No_3-EV5 )")}},
      {"bnep 2",
       0,
       [&](const UINT8* p) { return BNEPDisp2("Type", p); },
       2,
       {L("Type", "4660 (0x1234)")}},
      {"bnep 4",
       8,
       [&](const UINT8* p) { return BNEPDisp4("Value", p); },
       4,
       {L("Value", "16909060 (0x1020304)")}},
      {"bnep 16",
       0,
       [&](const UINT8* p) { return BNEPDisp16("Address", p); },
       16,
       {L("Address", "0x 12345678.9abcdef0.1020304.5060708")}},
      {"bnep address in packet order",
       0,
       [&](const UINT8* p) { return BNEPDispBdAddr("Dst", p); },
       6,
       {L("Dst", "12 34 56 78 9a bc ")}},
      {"ip address",
       8,
       [&](const UINT8* p) { return BNEPDispIpAddr("IP", p); },
       4,
       {L("IP", "1.2.3.4")}},
      {"sdp 4",
       0,
       [&](const UINT8* p) { return SDPDisp4("Handle", p); },
       4,
       {L("Handle", "305419896 (0x12345678)")}},
      {"sdp array, 25 items on one line of 20",
       0,
       [&](const UINT8* p) { return SDPDispArray1("List", p, 25); },
       25,
       {L("List", "12 34 56 78 9a bc de f0 01 02 03 04 05 06 07 08 09 0a 0b 0c ")}},
      {"sdp 16-bit array",
       0,
       [&](const UINT8* p) { return SDPDispArray2("Ids", p, 2); },
       4,
       {L("Ids", "1234 5678 ")}},
      {"sdp array of 25, lines of 20",
       0,
       [&](const UINT8* p) { return SDPDispArray1All("All", p, 25); },
       25,
       {L("All", "12 34 56 78 9a bc de f0 01 02 03 04 05 06 07 08 09 0a 0b 0c "),
        L("", "0d 0e 0f 10 11 ")}},
      {"obex 4 in 20 columns",
       8,
       [&](const UINT8* p) { return OBXDisp4("Length", p); },
       4,
       {"              Length : 16909060 (0x01020304)"}},
      {"avrcp 32",
       8,
       [&](const UINT8* p) { return Disp32("  Id: ", p); },
       4,
       {"  Id: 0x01020304 hex - 16909060 dec"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UINT8* end = nullptr;
    auto lines = Printed([&] { end = c.call(b + c.off); });
    EXPECT_EQ(c.want, lines);
    // A wrong step would make a decoder misread the fields that follow, even if this line printed
    // correctly.
    EXPECT_EQ(b + c.off + c.size, end);
  }
}
