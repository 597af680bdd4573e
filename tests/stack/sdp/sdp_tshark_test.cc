// The records this stack publishes, asked for by our own client over a
// small MTU, written to a btsnoop capture as ACL traffic on an SDP channel
// and decoded by tshark: no malformed packet, and every attribute shows.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "btm_sdp_wrap.h"
#include "sdp_test_env.h"

using namespace sdptest;

namespace {

struct Capture {
  FILE* f;
  explicit Capture(const std::string& path) : f(fopen(path.c_str(), "wb")) {
    const UINT8 hdr[] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA};
    fwrite(hdr, 1, sizeof(hdr), f);
  }
  // The file is complete only after this close, so the capture's scope must end before tshark
  // reads it.
  ~Capture() { fclose(f); }
  void Record(const Bytes& pkt, bool received, bool cmd_evt) {
    UINT32 n = (UINT32)pkt.size();
    // Bit 0 marks a received packet and bit 1 a command or event.
    UINT32 flags = (received ? 1u : 0u) | (cmd_evt ? 2u : 0u);
    // Shared by all records, so the times keep rising.
    static UINT64 ts = 0x00E03AB44A676000ull;
    ts += 1000;
    UINT8 rec[24];
    // Original and stored length are equal because packets are never cut.
    sdp_put_be32(rec, n);
    sdp_put_be32(rec + 4, n);
    sdp_put_be32(rec + 8, flags);
    sdp_put_be32(rec + 12, 0);
    sdp_put_be32(rec + 16, (UINT32)(ts >> 32));
    sdp_put_be32(rec + 20, (UINT32)ts);
    fwrite(rec, 1, sizeof(rec), f);
    fwrite(pkt.data(), 1, pkt.size(), f);
  }
  // One ACL packet on handle 1 carrying an L2CAP frame.
  void L2cap(UINT16 cid, const Bytes& payload, bool received) {
    UINT16 l2len = (UINT16)payload.size();
    // The ACL length also counts the four-byte L2CAP header: a 48-byte PDU gives 52. These fields
    // are little-endian, unlike the record header above.
    UINT16 acl_len = (UINT16)(l2len + 4);
    Bytes p = {0x02, 0x01, 0x20, (UINT8)acl_len, (UINT8)(acl_len >> 8),
               (UINT8)l2len, (UINT8)(l2len >> 8), (UINT8)cid, (UINT8)(cid >> 8)};
    p.insert(p.end(), payload.begin(), payload.end());
    Record(p, received, false);
  }
};

const UINT8* kPeer() {
  // The connection event in the capture holds the same address with its bytes reversed.
  static const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
  return a;
}

bool HaveTshark() {
  return system("tshark -v > /dev/null 2>&1") == 0;
}

// An empty result also comes back when the command cannot be started, so callers need another sign
// that it ran.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(SdpTshark, PublishedRecordsDecode) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
  Reset();
  btm_discovery_db_init();
  const UINT8 spp[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                         0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  ASSERT_NE(BTM_AddSDPRecord(spp, "Serial Port Service", 3), BTM_DEL_SDP_NO_HANDLE);
  tSDP_DEVICE_ID_INFO di{};
  di.vendor = 0x1D0C;
  di.vendor_id_source = 1;
  di.product = 0x4B31;
  di.version = 0x0207;
  di.primary_record = TRUE;
  snprintf(di.service_description, sizeof(di.service_description), "kstd test phone");
  UINT32 h = 0;
  ASSERT_EQ(SDP_SetLocalDiRecord(&di, &h), SDP_SUCCESS);
  ASSERT_TRUE(OVT_ExtCreateRecord());

  char path[] = "/tmp/sdp_tshark_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    Capture cap(path);
    // ACL link up on handle 1, then the peer opens an SDP channel: its CID
    // 0x0041, ours 0x0040.
    cap.Record({0x04, 0x03, 0x0B, 0x00, 0x01, 0x00, 0x03, 0x02, 0x01, 0xDC, 0x1B, 0x00, 0x01, 0x00},
               true, true);
    const UINT16 kPeerCid = 0x0041;
    cap.L2cap(0x0001, {0x02, 0x01, 0x04, 0x00, 0x01, 0x00, 0x41, 0x00}, true);
    cap.L2cap(0x0001, {0x03, 0x01, 0x08, 0x00, 0x40, 0x00, 0x41, 0x00, 0, 0, 0, 0}, false);
    UINT16 server = OpenServerChannel(48);
    ASSERT_EQ(server, 0x0040);
    // One block of memory serves all rounds, as each sets the database up anew.
    alignas(8) static UINT8 mem[3000];
    tSDP_DISC_DB* db = reinterpret_cast<tSDP_DISC_DB*>(mem);
    // The classes of the serial port, device id and public browse group records.
    for (UINT16 cls : {0x1101, 0x1200, 0x1002}) {
      for (bool attr_search : {true, false}) {
        tSDP_UUID_VALUE u{};
        u.len = 2;
        u.uu.uuid16 = cls;
        ASSERT_TRUE(SDP_InitDiscoveryDb(db, sizeof(mem), 1, &u, 0, nullptr));
        // Read before the request, because the fake gives this CID to the connection the request
        // opens.
        UINT16 client = fake.next_cid;
        ASSERT_TRUE(attr_search ? SDP_ServiceSearchAttributeRequest(kPeer(), db, nullptr)
                                : SDP_ServiceSearchRequest(kPeer(), db, nullptr));
        CompleteClientChannel(client, 48);
        // Each PDU is recorded and handed to the other end, whose reaction queues the next one.
        // The exchange is over when nothing is queued, and the guard stops one that never ends.
        for (int guard = 0; !fake.sent.empty() && guard < 400; guard++) {
          auto s = fake.sent.front();
          // Taken out before Deliver, which adds to the same vector. s is a copy and stays valid.
          fake.sent.erase(fake.sent.begin());
          bool from_client = s.cid == client;
          // The capture names the receiver's CID. Each round's client has a new CID, but the
          // frames always show 0x0041, the one announced in the connection response.
          cap.L2cap(from_client ? server : kPeerCid, s.pdu, from_client);
          Deliver(from_client ? server : client, s.pdu);
        }
        // Ends the client's channel before the next round. The server channel stays open for all
        // six.
        fake.reg.pL2CA_DisconnectCfm_Cb(client, 0);
        ASSERT_NE(db->p_first_rec, nullptr) << cls;
      }
    }
  }
  std::string file = path;
  std::string malformed = Output("tshark -r " + file + " -Y _ws.malformed 2>/dev/null");
  std::string verbose = Output("tshark -r " + file + " -V -Y btsdp 2>/dev/null");
  unlink(path);
  // No output alone could also mean that tshark read nothing. The texts searched for below show
  // that the packets were decoded.
  EXPECT_EQ(malformed, "");
  EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos);
  for (const char* want : {"Service Search Attribute Request", "Service Search Attribute Response",
                           "Service Attribute Response", "Service Search Response",
                           "Serial Port Service", "Service Record Handle", "RFCOMM", "L2CAP",
                           "PnP Information", "Vendor ID", "0x1d0c", "0x4b31", "kstd test phone",
                           "Primary Record", "Public Browse Group", "Continuation State: yes",
                           "Continuation State: no"}) {
    EXPECT_NE(verbose.find(want), std::string::npos) << "tshark output lacks: " << want;
  }
  if (HasFailure()) printf("%s\n", verbose.substr(0, 20000).c_str());
}

}  // namespace
