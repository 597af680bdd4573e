// The framework's side of the RFCOMM socket service (subsystem BTS): its
// control messages built and decoded, little-endian and packed.
#pragma once
#include <string>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysBts = 16;
constexpr uint16_t kBtsBindReq = 0x1176, kBtsBindRsp = 0x1177, kBtsListenReq = 0x1178,
                   kBtsListenRsp = 0x1179, kBtsListenCancel = 0x117A, kBtsConInd = 0x117B,
                   kBtsConIndAck = 0x117C, kBtsConReq = 0x117D, kBtsConRsp = 0x117E,
                   kBtsClose = 0x117F, kBtsCloseCfm = 0x1180, kBtsDiscInd = 0x1181,
                   kBtsDiscIndAck = 0x1182, kBtsNotifyDsock = 0x1183;

Bytes bts_bind_req(int32_t rc_chan, int32_t sock);
Bytes bts_listen_req(int32_t scn, bool auth, bool enc, bool master, int32_t lsock, int32_t port);
Bytes bts_listen_cancel(int32_t sock);
Bytes bts_con_ind_ack(int32_t handle);
// addr as "00:AA:01:00:00:A1"; false in *ok when it does not parse.
Bytes bts_con_req(uint8_t scn, const std::string& addr, bool auth, bool enc, bool master,
                  int32_t dsock, bool* ok = nullptr);
Bytes bts_close(int32_t scn, int32_t sock);
Bytes bts_disc_ind_ack(int32_t scn, int32_t sock);

struct BtsBindRsp {
  int32_t status, port, sock;
};
struct BtsListenRsp {
  int32_t rc_chan;
  uint8_t scn;
  int32_t handle, status, lsock;
};
struct BtsConInd {
  uint8_t status;
  int32_t handle;
  std::string addr;
  int32_t lsock;
};
struct BtsConRsp {
  uint8_t status;
  int32_t handle, port;
  std::string addr;
  uint8_t scn;
  int32_t dsock;
};
struct BtsDiscInd {
  uint8_t result;
  int32_t scn, sock;
};
struct BtsCloseCfm {
  uint8_t result;
  int32_t handle;
};

// Each is false when the frame is another message or cut short.
bool decode(const Frame& f, BtsBindRsp* out);
bool decode(const Frame& f, BtsListenRsp* out);
bool decode(const Frame& f, BtsConInd* out);
bool decode(const Frame& f, BtsConRsp* out);
bool decode(const Frame& f, BtsDiscInd* out);
bool decode(const Frame& f, BtsCloseCfm* out);

// Reads frames until one with the id arrives (others are dropped); false on time-out.
bool wait_frame(Connection* c, uint16_t id, Frame* f, int timeout_ms);

// "00:AA:..." to the six bytes in that order; false when it does not parse.
bool parse_addr(const std::string& s, uint8_t out[6]);
std::string format_addr(const uint8_t* p, bool reversed);

}  // namespace kstc
