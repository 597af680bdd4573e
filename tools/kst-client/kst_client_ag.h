// The framework's side of the audio gateway (subsystems AG and SCO): its
// control messages built and decoded.
#pragma once
#include <string>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysAg = 3, kSubsysSco = 7;
constexpr uint16_t kAgConnectReq = 0x1005, kAgConnectRsp = 0x1006, kAgConnectInd = 0x1007,
                   kAgDisconnectReq = 0x1008, kAgDisconnectRsp = 0x1009,
                   kAgDisconnectInd = 0x100A, kAgListenReq = 0x100B, kAgConnectIndAck = 0x1012,
                   kAgNotifySlc = 0x1014;
constexpr int kAgDataPortBase = 9007;

// addr as "00:AA:01:00:00:A1"; the frames carry it least significant byte first.
Bytes ag_connect_req(const std::string& addr, uint16_t channel);
Bytes ag_listen_req(uint16_t channel);
Bytes ag_disconnect_req(const std::string& addr);
Bytes ag_notify_slc(const std::string& addr);
// The address as KSTIF_CONNECT_IND gave it, and the sub-port of our data listener.
Bytes ag_connect_ind_ack(const Bytes& addr, uint16_t sub_port);

struct AgConnectInd {
  Bytes addr;  // as the frame carries it
  uint16_t channel;
};
bool decode(const Frame& f, AgConnectInd* out);
// KSTIF_CONNECT_RSP of AG: status 0 connected, 3 failed.
bool decode_ag_connect_rsp(const Frame& f, uint16_t* status);

}  // namespace kstc
