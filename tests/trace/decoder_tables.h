// Packet tables of the decoder tests, the fuzzer's seeds and the benchmark:
// one table per decoder family, each packet with the tshark fields that must
// agree with what the decoder printed.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace tracetest {

typedef std::vector<uint8_t> Bytes;

enum Family {
  kCmd,
  kEvt,
  kAcl,
  kSco,
  kRaw,
  kSlip,
  kL2c,
  kAmp,
  kSdp,
  kSdpList,
  kRfc,
  kObx,
  kAvdt,
  kAvct,
  kBnep,
  kHid,
  kTcs
};

// A tshark field and where its value stands in our lines: a field label
// (the value after " : "), or "@" and a pattern whose first number is taken.
struct Check {
  const char* field;
  const char* ours;
};

struct Packet {
  const char* what;
  Family family;
  Bytes bytes;
  int arg = 0;           // direction (1 received), or the controller id of HCI packets
  bool on_wire = false;  // well-formed: written to the capture for tshark
  std::vector<Check> checks = {};
  int arg2 = 0;  // out-of-frame flow control of three-wire frames; the buffer's
                 // layer_specific of AVDTP and AVCTP; the control-channel flag of HID
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes rep(uint8_t v, size_t n) {
  return Bytes(n, v);
}
inline Bytes le16(unsigned v) {
  return {(uint8_t)v, (uint8_t)(v >> 8)};
}
inline Bytes le32(unsigned v) {
  return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}
// HCI command: opcode, parameter length (declared), parameters.
inline Bytes cmd(unsigned op, const Bytes& prm, int declared = -1) {
  return cat({le16(op), {(uint8_t)(declared < 0 ? prm.size() : declared)}, prm});
}
inline Bytes evt(unsigned code, const Bytes& prm, int declared = -1) {
  return cat({{(uint8_t)code, (uint8_t)(declared < 0 ? prm.size() : declared)}, prm});
}
inline Bytes cc(unsigned op, const Bytes& ret) {
  return evt(0x0E, cat({{0x01}, le16(op), ret}));
}
inline Bytes acl(unsigned hw, const Bytes& data) {
  return cat({le16(hw), le16((unsigned)data.size()), data});
}
// ACL packet with one L2CAP frame on the given channel.
inline Bytes l2(unsigned cid, const Bytes& payload, unsigned pb = 2, int l2len = -1) {
  return acl(0x0001 | pb << 12, cat({le16(l2len < 0 ? (unsigned)payload.size() : (unsigned)l2len),
                                     le16(cid), payload}));
}
// An ACL packet of the AMP manager channel, which runs in enhanced
// retransmission mode: an I-frame control field before the PDU and the frame
// check sequence after it.
inline Bytes ertm_frame(unsigned cid, const Bytes& pdu) {
  Bytes f = cat({le16((unsigned)pdu.size() + 4), le16(cid), le16(0x0000), pdu});
  unsigned crc = 0;
  for (uint8_t b : f) {
    crc ^= b;
    for (int i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  f = cat({f, le16(crc)});
  return cat({le16(0x2001), le16((unsigned)f.size()), f});
}
inline Bytes sig(uint8_t code, uint8_t id, const Bytes& data, int len = -1) {
  return cat({{code, id}, le16(len < 0 ? (unsigned)data.size() : (unsigned)len), data});
}
inline Bytes a2mp(uint8_t code, uint8_t id, const Bytes& data, int len = -1) {
  return sig(code, id, data, len);
}

// Peer address as sent on HCI (least significant byte first): 00:1b:dc:06:07:08.
inline Bytes addr() {
  return {0x08, 0x07, 0x06, 0xDC, 0x1B, 0x00};
}
// Key material in the tables is made of this byte: it must appear nowhere.
constexpr uint8_t kKeyByte = 0x77;
inline Bytes key(size_t n) {
  return rep(kKeyByte, n);
}

// The byte list padded with zeroes to n bytes.
inline Bytes padded(const Bytes& b, size_t n) {
  Bytes out(n, 0);
  for (size_t i = 0; i < b.size() && i < n; i++) out[i] = b[i];
  return out;
}
inline Bytes name248(const std::string& s) {
  return padded(Bytes(s.begin(), s.end()), 248);
}

inline Bytes efs(uint8_t id, uint8_t type) {
  return cat({{id, type}, le16(1492), le32(10000), le32(20000), le32(0xFFFFFFFF)});
}

inline Bytes eir() {
  Bytes base = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                0x00, 0x10, 0x00, 0x00, 0x01, 0x11, 0x00, 0x00};
  Bytes other = base;
  other[0] = 0x00;
  Bytes d = cat({{0x03, 0x03, 0x0A, 0x11},
                 {0x05, 0x05},
                 le32(0x1105),
                 {0x11, 0x07},
                 base,
                 {0x11, 0x06},
                 other,
                 {0x02, 0x0A, 0xF6},
                 {0x03, 0x09, 'A', 'B'},
                 {0x0E, 0xFF},
                 {0x0F, 0x00, 'k', 's', 't', 'd', '-', 'm', 'a', 'k', 'e', 'r', '!', 0x01}});
  return padded(d, 240);
}

// Network order and the data elements of SDP.
inline Bytes be16(unsigned v) {
  return {(uint8_t)(v >> 8), (uint8_t)v};
}
inline Bytes be32(unsigned v) {
  return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
inline Bytes str(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// An RFCOMM frame with its frame check sequence (over address and control
// for UIH frames, and the length too for the others).
Bytes rfc_frame(uint8_t addr, uint8_t ctrl, const Bytes& info, int credit = -1);

// The L2CAP channel a family's packets travel on in the capture, and the
// tshark decode-as options that name its protocol.
struct Carrier {
  unsigned cid;
  const char* decode_as;
};
Carrier carrier(Family f);
// The ACL packet that carries a packet of these families in the capture.
Bytes on_air(const Packet& pk);

std::vector<Packet> sdp_table();
std::vector<Packet> rfcomm_table();
std::vector<Packet> obex_table();
std::vector<Packet> avdtp_table();
std::vector<Packet> avctp_table();
std::vector<Packet> bnep_table();
std::vector<Packet> hid_table();
std::vector<Packet> tcs_table();
std::vector<Packet> hci_cmd_table();
std::vector<Packet> hci_evt_table();
std::vector<Packet> hci_data_table();
std::vector<Packet> l2cap_table();
std::vector<Packet> a2mp_table();

}  // namespace tracetest
