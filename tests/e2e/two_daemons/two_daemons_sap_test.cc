// A SIM access client served by a daemon's simulated card (see
// two_daemons_sap_e2e.sh). Phone B is a real daemon whose framework (this
// program in role b, through kst-client's library) enables the SIM access
// server, pairs and allows the service; phone A is this program's own
// stack as the client: it connects, reads the server's status, the ATR,
// sends an APDU and reads the card reader's status, and disconnects.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "btm_api.h"
#include "dtun_api.h"
#include "kst_client_sap.h"
#include "kst_if_api.h"
#include "port_api.h"
#include "sdp_api.h"
#include "two_daemons_client.h"
#include "two_phones_harness.h"

void amp_init(void);

namespace {

using kstc::Bytes;
using twophones::RunUntil;

constexpr UINT16 kSimAccess = 0x112D;
const BD_ADDR kPhoneB = {0x00, 0xAA, 0x01, 0x00, 0x00, 0x42};  // first on the air

// ---- Phone B: the framework ----

bool readable(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST(TwoDaemonsSap, PhoneBsFrameworkServes) {
  if (two_daemons::role() != "b") GTEST_SKIP() << "phone B's framework";
  kstc::Connection dtun, saps;
  ASSERT_TRUE(dtun.open());
  ASSERT_EQ(dtun.register_subsystem(KSTIF_SUBSYSTEM_DTUN), 0);
  ASSERT_TRUE(dtun.call_method(DTUN_METHOD_DM_SET_MODE, {2}));
  ASSERT_TRUE(saps.open());
  ASSERT_EQ(saps.register_subsystem(kstc::kSubsysSaps), 0);
  ASSERT_TRUE(saps.send_frame(kstc::kSapsEnable, kstc::kSubsysSaps, {}));
  std::vector<uint16_t> events;
  bool closed = false;
  const std::string a_done = two_daemons::root() + "/../a.done";
  bool a_was_done = false;
  for (int64_t end = kstc::now_ms() + 120000; !closed && kstc::now_ms() < end;) {
    kstc::Signal s;
    while (dtun.read_signal(&s, 10) == 1) {
      printf("B: %s\n", kstc::format_signal(s).c_str());
      kstc::answer_pairing(dtun, s, {true, "", 0});
    }
    kstc::Frame f;
    if (readable(saps.fd(), 40) && saps.read_frame(&f, 3000) == 1) {
      printf("B: SAPS event 0x%04x, %zu bytes\n", f.msg_id, f.params.size());
      fflush(stdout);
      events.push_back(f.msg_id);
      if (f.msg_id == kstc::kSapsEnableEvt) {
        // The phone's SIM is there and ready for a client.
        ASSERT_TRUE(saps.send_frame(kstc::kSapsStatus, kstc::kSubsysSaps, kstc::saps_value(3)));
        two_daemons::mark_ready("visible");
      }
      if (f.msg_id == kstc::kSapsOpenEvt) {
        ASSERT_EQ(f.params.size(), 6u);
        EXPECT_EQ(f.params[0], 0x00);
        EXPECT_EQ(f.params[1], 0xAA);
      }
      closed = f.msg_id == kstc::kSapsCloseEvt;
    }
    // Once A is done, its channel's close may still be on its way here.
    if (!a_was_done && access(a_done.c_str(), F_OK) == 0) {
      a_was_done = true;
      end = std::min(end, kstc::now_ms() + 30000);
    }
  }
  auto has = [&](uint16_t id) {
    return std::find(events.begin(), events.end(), id) != events.end();
  };
  EXPECT_TRUE(has(kstc::kSapsEnableEvt));
  EXPECT_TRUE(has(kstc::kSapsOpenEvt));
  EXPECT_TRUE(closed);
}

// ---- Phone A: the SIM access client ----

struct Param {
  UINT8 id;
  Bytes value;
};
struct Msg {
  UINT8 id = 0xFF;
  std::vector<Param> params;
  const Bytes* get(UINT8 pid) const {
    for (const auto& p : params)
      if (p.id == pid) return &p.value;
    return nullptr;
  }
};

struct Client {
  UINT16 handle = 0;
  int opened = 0, closed = 0;
  Bytes rx;
  std::vector<Msg> msgs;
} client;

// Whole messages off the front of the stream; a cut one waits for more.
void Parse() {
  for (;;) {
    const Bytes& b = client.rx;
    if (b.size() < 4) return;
    Msg m;
    m.id = b[0];
    size_t at = 4;
    bool whole = true;
    for (UINT8 i = 0; i < b[1] && whole; i++) {
      if (b.size() < at + 4) {
        whole = false;
        break;
      }
      size_t len = (size_t)(b[at + 2] << 8 | b[at + 3]);
      size_t padded = (len + 3) & ~(size_t)3;
      if (b.size() < at + 4 + padded) {
        whole = false;
        break;
      }
      m.params.push_back({b[at], Bytes(b.begin() + at + 4, b.begin() + at + 4 + len)});
      at += 4 + padded;
    }
    if (!whole) return;
    printf("A: SAP message 0x%02x, %zu parameters\n", m.id, m.params.size());
    client.msgs.push_back(m);
    client.rx.erase(client.rx.begin(), client.rx.begin() + at);
  }
}

void Mgmt(UINT32 code, UINT16) {
  if (code == PORT_SUCCESS)
    client.opened++;
  else
    client.closed++;
}

void Events(UINT32, UINT16 h) {
  UINT8 buf[512];
  UINT16 n = 0;
  while (PORT_ReadData(h, (char*)buf, sizeof buf, &n) == PORT_SUCCESS && n > 0)
    client.rx.insert(client.rx.end(), buf, buf + n);
  Parse();
}

// A request with its parameters, and the first new message of `want`.
const Msg* Request(UINT8 id, const std::vector<Param>& params, UINT8 want) {
  Bytes m = {id, (UINT8)params.size(), 0, 0};
  for (const auto& p : params) {
    m.insert(m.end(), {p.id, 0, (UINT8)(p.value.size() >> 8), (UINT8)p.value.size()});
    m.insert(m.end(), p.value.begin(), p.value.end());
    m.resize((m.size() + 3) & ~(size_t)3, 0);
  }
  size_t seen = client.msgs.size();
  UINT16 took = 0;
  EXPECT_EQ(PORT_WriteData(client.handle, (const char*)m.data(), (UINT16)m.size(), &took),
            PORT_SUCCESS);
  EXPECT_EQ(took, m.size());
  const Msg* found = nullptr;
  RunUntil(
      [&] {
        for (size_t i = seen; i < client.msgs.size() && !found; i++)
          if (client.msgs[i].id == want) found = &client.msgs[i];
        return found != nullptr || client.closed > 0;
      },
      20);
  return found;
}

// The one-byte value of a parameter, 0xFF when it is missing.
UINT8 Byte(const Msg* m, UINT8 pid) {
  const Bytes* v = m ? m->get(pid) : nullptr;
  return v && v->size() == 1 ? (*v)[0] : 0xFF;
}

bool search_done;
UINT16 search_status;
void SearchDone(UINT16 status) {
  search_status = status;
  search_done = true;
}

UINT8 SapChannel() {
  static union {
    tSDP_DISC_DB db;
    UINT8 mem[4000];
  } area;
  tSDP_UUID_VALUE uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = kSimAccess;
  UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST};
  if (!SDP_InitDiscoveryDb(&area.db, sizeof area, 1, &uuid, 2, attrs)) return 0;
  search_done = false;
  BD_ADDR a;
  memcpy(a, kPhoneB, BD_ADDR_LEN);
  if (!SDP_ServiceSearchAttributeRequest(a, &area.db, SearchDone)) return 0;
  if (!RunUntil([] { return search_done; }, 30) || search_status != SDP_SUCCESS) return 0;
  tSDP_DISC_REC* rec = SDP_FindServiceInDb(&area.db, kSimAccess, nullptr);
  tSDP_PROTO_ELEMENT pe{};
  if (!rec || !SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe) || !pe.num_params)
    return 0;
  return (UINT8)pe.params[0];
}

enum : UINT8 {
  kConnectReq = 0x00,
  kConnectResp,
  kDisconnectReq,
  kDisconnectResp,
  kTransferApduReq = 0x05,
  kTransferApduResp,
  kTransferAtrReq,
  kTransferAtrResp,
  kCardReaderStatusReq = 0x0F,
  kCardReaderStatusResp,
  kStatusInd
};
enum : UINT8 {
  kMaxMsgSize = 0x00,
  kConnectionStatus,
  kResultCode,
  kCommandApdu = 0x04,
  kResponseApdu,
  kAtr,
  kCardReaderStatus,
  kStatusChange
};

TEST(TwoDaemonsSap, PhoneAIsASimAccessClient) {
  twophones::Phone(
      "a", "\x00\xAA\x01\x00\x00\xA1",
      [] {
        ASSERT_TRUE(twophones::AcceptPairing("A"));
        const std::string visible = std::string(getenv("TWO_PHONES_ROOT")) + "/../b.visible";
        ASSERT_TRUE(RunUntil([&] { return access(visible.c_str(), F_OK) == 0; }, 30))
            << "B's server never came up";
        const UINT8 scn = SapChannel();
        ASSERT_NE(scn, 0) << "no SIM access record";
        printf("A: SIM access on channel %u\n", scn);
        twophones::OpenRfcommService("sap-client", 62, scn);
        ASSERT_EQ(RFCOMM_CreateConnection(kSimAccess, scn, FALSE, 0, (UINT8*)kPhoneB,
                                          &client.handle, Mgmt),
                  PORT_SUCCESS);
        PORT_SetEventCallback(client.handle, Events);
        PORT_SetEventMask(client.handle, PORT_EVT_RX_DATA);
        ASSERT_TRUE(RunUntil([] { return client.opened > 0 || client.closed > 0; }, 60));
        ASSERT_EQ(client.opened, 1) << "refused";

        const Msg* m = Request(kConnectReq, {{kMaxMsgSize, {0x01, 0x2C}}}, kConnectResp);
        ASSERT_NE(m, nullptr) << "no CONNECT_RESP";
        EXPECT_EQ(Byte(m, kConnectionStatus), 0);
        ASSERT_TRUE(RunUntil(
            [] {
              for (const auto& x : client.msgs)
                if (x.id == kStatusInd) return true;
              return false;
            },
            10))
            << "no STATUS_IND";
        for (const auto& x : client.msgs)
          if (x.id == kStatusInd) {
            EXPECT_EQ(Byte(&x, kStatusChange), 1);  // card reset
          }

        m = Request(kTransferAtrReq, {}, kTransferAtrResp);
        ASSERT_NE(m, nullptr) << "no ATR";
        EXPECT_EQ(Byte(m, kResultCode), 0);
        ASSERT_NE(m->get(kAtr), nullptr);
        EXPECT_EQ(*m->get(kAtr), Bytes({0x01, 0x03, 0x3F, 0x00, 0xC0}));

        // SELECT of the master file: the simulated card has no data.
        m = Request(kTransferApduReq, {{kCommandApdu, {0xA0, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}}},
                    kTransferApduResp);
        ASSERT_NE(m, nullptr) << "no APDU answer";
        EXPECT_EQ(Byte(m, kResultCode), 6);

        m = Request(kCardReaderStatusReq, {}, kCardReaderStatusResp);
        ASSERT_NE(m, nullptr) << "no card reader status";
        EXPECT_EQ(Byte(m, kResultCode), 0);
        EXPECT_EQ(Byte(m, kCardReaderStatus), 0xC3);

        ASSERT_NE(Request(kDisconnectReq, {}, kDisconnectResp), nullptr) << "no DISCONNECT_RESP";
        RFCOMM_RemoveConnection(client.handle);
        RunUntil([] { return client.closed > 0; }, 10);
        printf("A: served and disconnected\n");
        RunUntil([] { return false; }, 2);  // B's framework sees the close
      },
      [] {
        sdp_init();
        amp_init();
        RFCOMM_Init();
      });
}

}  // namespace
