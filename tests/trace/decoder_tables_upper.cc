// Packet tables of the decoders of the protocols above L2CAP.
#include "decoder_tables.h"

namespace tracetest {

// The parts go out as address, control, length, optional credit octet, info and check sequence. A
// negative credit leaves the credit octet out. The function doesn't set the credit bit 0x10 in
// ctrl, so a caller that passes a credit must pass a control octet to match, as the 0xFF row with
// credit 5 in rfcomm_table() does.
Bytes rfc_frame(uint8_t a, uint8_t ctrl, const Bytes& info, int credit) {
  // The low bit of the first length octet says that no second one follows. Up to 127 the length
  // fits in one octet: 5 becomes 0x0B. Above that the first octet holds the low seven bits with
  // the low bit clear and the second the rest: 1018 becomes 0xF4 0x07. Two octets hold 15 bits, so
  // info longer than 32767 bytes would lose its upper bits.
  Bytes len = info.size() > 127 ? Bytes{(uint8_t)(info.size() << 1), (uint8_t)(info.size() >> 7)}
                                : Bytes{(uint8_t)(info.size() << 1 | 1)};
  Bytes f = cat({{a, ctrl}, len});
  // Clearing bit 0x10 makes 0xEF and 0xFF both count as UIH, whose check covers address and
  // control alone. For other frames f.size() is right only because f holds nothing but the header
  // at this point, so the credit octet and the info must be added later.
  unsigned covered = (ctrl & ~0x10) == 0xEF ? 2 : (unsigned)f.size();
  // An 8-bit CRC with the bits taken lowest first, started at 0xFF and sent as its complement. For
  // the SABM frame 03 3F 01 the register goes 0xBD, 0x03, 0xE3, and 0xFF - 0xE3 gives the check
  // octet 0x1C.
  unsigned crc = 0xFF;
  for (unsigned i = 0; i < covered; i++) {
    crc ^= f[i];
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xE0 : crc >> 1;
  }
  // The credit octet is counted neither by the length nor by the check sequence, which is why it
  // is added after both are done. "hello" with credit 5 on address 0x0B starts 0B FF 0B 05, where
  // the third octet still says 5 bytes.
  if (credit >= 0) f.push_back((uint8_t)credit);
  return cat({f, info, {(uint8_t)(0xFF - crc)}});
}

// Gives each family its own fixed channel, so that one set of decode-as options can name the
// protocol of a whole capture; RFCOMM and OBEX share a channel. The numbers inside the option
// strings repeat the cid beside them and must be changed together with it.
Carrier carrier(Family f) {
  switch (f) {
    case kSdp:
      return {0x0040, "-d btl2cap.cid==0x0040,btsdp"};
    case kRfc:
      return {0x0041, "-d btl2cap.cid==0x0041,btrfcomm"};
    // OBEX shares the RFCOMM channel because it travels inside RFCOMM frames. DLCI 4 must agree
    // with the address octet 0x13 that on_air() uses: 0x13 >> 2 is 4, which is server channel 2
    // with direction bit 0.
    case kObx:
      return {0x0041, "-d btl2cap.cid==0x0041,btrfcomm -d btrfcomm.dlci==4,obex"};
    case kAvdt:
      return {0x0042, "-d btl2cap.cid==0x0042,btavdtp"};
    case kAvct:
      return {0x0043, "-d btl2cap.cid==0x0043,btavctp"};
    case kBnep:
      return {0x0044, "-d btl2cap.cid==0x0044,btbnep"};
    case kHid:
      return {0x0045, "-d btl2cap.cid==0x0045,bthid"};
    // Families without a channel here get cid 0 and no options. Among them are kSdpList and kTcs,
    // whose rows in this file leave on_wire false. A row of such a family that is to go into the
    // capture needs a case above first, or bytes that already form a full ACL packet, as the kL2c
    // rows have.
    default:
      return {0, ""};
  }
}

// Wraps the bytes from the inside out: OBEX first into an RFCOMM frame, then everything into an
// L2CAP frame and an ACL packet by l2(). An L2CAP frame names the channel of its receiver, so the
// browsing channel takes 0x0046 for received packets and 0x0070 for sent ones. The literal 2 is
// kBrowsing, declared further down; testing the family as well keeps AVDTP report rows, whose arg2
// is also 2, out of that branch.
Bytes on_air(const Packet& pk) {
  Bytes payload = pk.bytes;
  // OBEX travels in UIH frames of server channel 2.
  if (pk.family == kObx) payload = rfc_frame(0x13, 0xEF, pk.bytes);
  // The browsing channel of the connection that avctp_table() opens: its
  // local and its remote channel id.
  if (pk.family == kAvct && pk.arg2 == 2) return l2(pk.arg ? 0x0046 : 0x0070, payload);
  return l2(carrier(pk.family).cid, payload);
}

namespace {
// An SDP PDU: id, transaction id and parameter length in network order, then the parameters. A
// negative plen means the real size; another value is written as it stands, 0 included, so that a
// row can declare a length that differs from its data, such as 300 for a single byte.
Bytes pdu(uint8_t id, unsigned tid, const Bytes& prm, int plen = -1) {
  return cat({{id}, be16(tid), be16(plen < 0 ? (unsigned)prm.size() : (unsigned)plen), prm});
}
// A data element sequence in the form with a one-byte length (0x35). The content must stay at or
// below 255 bytes, since a larger size would be cut to its low byte without notice. The object
// push record, for example, has 100 bytes of content and 102 with this header.
Bytes seq(const Bytes& b) {
  return cat({{0x35, (uint8_t)b.size()}, b});
}
// In an SDP element header the upper five bits are the type and the lower three the size index.
// 0x19 is type 3, UUID, with index 1 for two bytes, so uuid16(0x1101) gives 19 11 01. The integer
// helpers below work the same way: type 1 with index 0, 1 or 2 for one, two or four bytes.
Bytes uuid16(unsigned u) {
  return cat({{0x19}, be16(u)});
}
Bytes u8(unsigned v) {
  return {0x08, (uint8_t)v};
}
Bytes u16(unsigned v) {
  return cat({{0x09}, be16(v)});
}
Bytes u32(unsigned v) {
  return cat({{0x0A}, be32(v)});
}
// A text element with a one-byte length (0x25), under the same limit of 255 bytes as seq(). It
// takes raw bytes rather than a string so that rows can put control characters and binary data
// into it.
Bytes text(const Bytes& t) {
  return cat({{0x25, (uint8_t)t.size()}, t});
}

// These patterns follow the decoder's output to the letter, so a change in its wording or spacing
// has to be made here too. The id is printed in hex and captured with its 0x prefix, while the
// transaction id and the length are captured as decimal digits.
const Check kPduId = {"btsdp.pdu", "@\\(Hex: (0x[0-9a-f]+)\\)"};
const Check kTid = {"btsdp.tid", "@Trans: ([0-9]+)"};
const Check kPlen = {"btsdp.len", "@Param Len: ([0-9]+)"};
const Check kUuid = {"btsdp.data_element.value.uuid_16", "UUID value"};
}  // namespace

std::vector<Packet> sdp_table() {
  // An attribute list alternates a 16-bit attribute id with its value, so an entry added here must
  // come as a pair. The record is 102 bytes long. The continued response sends its first 20 bytes,
  // which end after 09 00, inside the id of attribute 0x0004, so that row also covers a list cut
  // in the middle of an element.
  Bytes opp_record = seq(
      cat({u16(0x0000), u32(0x00010001), u16(0x0001), seq(uuid16(0x1105)), u16(0x0004),
           seq(cat({seq(uuid16(0x0100)), seq(cat({uuid16(0x0003), u8(9)})), seq(uuid16(0x0008))})),
           u16(0x0005), seq(uuid16(0x1002)), u16(0x0006),
           seq(cat({u16(0x656E), u16(106), u16(0x0100)})), u16(0x0009),
           seq(seq(cat({uuid16(0x1105), u16(0x0102)}))), u16(0x0100), text(str("OBEX Object Push")),
           u16(0x0200), u16(0x1001)}));
  // Two profile entries with different versions, 0x0102 and 0x0100, sit in one list here, and the
  // name text starts with the unprintable bytes 01 02. The response that carries this record wraps
  // it in one more seq(), the list of lists, and therefore declares the record's size plus 2 for
  // that header.
  Bytes spp_record = seq(cat(
      {u16(0x0001), seq(uuid16(0x1101)), u16(0x0200), u16(0x0102), u16(0x0009),
       seq(cat({seq(cat({uuid16(0x1101), u16(0x0102)})), seq(cat({uuid16(0x1108), u16(0x0100)}))})),
       u16(0x0100), text(cat({{0x01, 0x02}, str("Port")}))}));
  // The text element nested in attribute 0x0206 holds binary data, 27 bytes of it: 6 leading
  // bytes, 20 times 0x75 and a closing 0xC0. Its row compares no more than the PDU id with tshark.
  Bytes hid_record = seq(cat(
      {u16(0x0001), seq(uuid16(0x1124)), u16(0x0201), u16(0x0111), u16(0x0206),
       seq(seq(cat({u8(0x22),
                    text(cat({{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01}, rep(0x75, 20), {0xC0}}))})))}));
  // Twenty four-byte handles from 0x00010000 to 0x00010013, 80 bytes in all. The response that
  // uses them writes both of its counts as 20, so the loop bound and those two numbers must change
  // together.
  Bytes handles;
  for (unsigned i = 0; i < 20; i++) handles = cat({handles, be32(0x00010000 + i)});
  // Each of the four elements uses size index 5, a length byte after the header, with a type of
  // fixed sizes: an unsigned integer of 3 bytes, a UUID of 3, a boolean of 2 and a signed integer
  // of 3. The length bytes agree with the data that follows, so the sizes are the one thing wrong
  // and a decoder can still find where the next element starts.
  Bytes bad_sizes =
      seq(cat({{0x0D, 3, 1, 2, 3}, {0x1D, 3, 1, 2, 3}, {0x2D, 2, 1, 1}, {0x15, 3, 1, 2, 3}}));
  // Each turn adds a two-byte header around what is there, so the three-byte UUID grows to 43
  // bytes after 20 turns, well within the one-byte length of seq(). The request wraps the result
  // once more as its search pattern, which makes 21 sequences on the way to the UUID.
  Bytes deep = uuid16(0x1101);
  for (int i = 0; i < 20; i++) deep = seq(deep);
  // The rows up to the error response are written to the capture and compared with tshark. The
  // later ones leave on_wire false and have no checks, as they are there for the decoder alone.
  // The two kSdpList rows hold a bare attribute list without PDU header, so they must not be built
  // with pdu().
  return {
      {"service search request for the public browse group",
       kSdp,
       pdu(0x02, 1, cat({seq(uuid16(0x1002)), be16(10), {0}})),
       1,
       true,
       {kPduId,
        kTid,
        kPlen,
        kUuid,
        {"btsdp.maximum_service_record_count", "Max Service Record Count"}}},
      {"service search response of 20 handles",
       kSdp,
       pdu(0x03, 1, cat({be16(20), be16(20), handles, {0}})),
       0,
       true,
       {kPduId,
        {"btsdp.ssr.total_count", "Total Service Record Count"},
        {"btsdp.ssr.current_count", "Current Service Record Count"}}},
      {"service attribute request",
       kSdp,
       pdu(0x04, 2,
           cat({be32(0x00010001), be16(0x0200), seq(cat({u16(0x0001), u16(0x0004)})), {0}})),
       0,
       true,
       {kPduId, {"btsdp.maximum_attribute_byte_count", "Max Attribute Len"}}},
      {"service attribute response: an object push record",
       kSdp,
       pdu(0x05, 2, cat({be16((unsigned)opp_record.size()), opp_record, {0}})),
       1,
       true,
       {kPduId, kUuid, {"btsdp.attribute_list_byte_count", "Attribute List Byte Count"}}},
      {"service attribute response continued",
       kSdp,
       pdu(0x05, 3,
           cat({be16(20), Bytes(opp_record.begin(), opp_record.begin() + 20), {2, 0, 20}})),
       1,
       true,
       {kPduId, {"btsdp.continuation_state.length", "Continuation State Len"}}},
      {"service search attribute request",
       kSdp,
       pdu(0x06, 4, cat({seq(uuid16(0x1101)), be16(0x0400), seq(u32(0x0000FFFF)), {0}})),
       0,
       true,
       {kPduId, kUuid, {"btsdp.maximum_attribute_byte_count", "Max Attribute Byte Count"}}},
      {"service search attribute response: a serial port record and its versions",
       kSdp,
       pdu(0x07, 4, cat({be16((unsigned)spp_record.size() + 2), seq(spp_record), {0}})),
       1,
       true,
       {kPduId, kUuid, {"btsdp.attribute_list_byte_count", "Attribute Lists Byte Count"}}},
      {"service search attribute response: a HID record",
       kSdp,
       pdu(0x07, 5, cat({be16((unsigned)hid_record.size() + 2), seq(hid_record), {0}})),
       1,
       true,
       {kPduId}},
      {"error response",
       kSdp,
       pdu(0x01, 6, cat({be16(0x0003), str("bad")})),
       1,
       true,
       {kPduId, {"btsdp.error_code", "Error code"}}},
      {"nested 20 deep", kSdp, pdu(0x02, 7, cat({seq(deep), be16(1), {0}})), 0, false},
      {"invalid PDU id", kSdp, pdu(0x09, 8, {0}), 1},
      {"parameter length above 253", kSdp, pdu(0x02, 9, {0}, 300), 1},
      {"pattern not a sequence", kSdp, pdu(0x02, 10, cat({uuid16(0x1002), be16(1), {0}})), 1},
      {"sequence longer than the parameters", kSdp,
       pdu(0x02, 11, cat({{0x35, 0x40}, uuid16(0x1002), be16(1), {0}})), 1},
      {"invalid element sizes", kSdp,
       pdu(0x07, 12, cat({be16((unsigned)bad_sizes.size()), bad_sizes, {0}})), 1},
      {"full attribute list", kSdpList, opp_record, 1},
      {"full attribute list, not a sequence", kSdpList, u16(5), 1},
  };
}

namespace {
// The frame patterns start at "RFCOMM RECV" or "RFCOMM SENT" because the lines of multiplexer
// commands print a "dlci:" as well. Without that anchor the DLCI a PN command is about, 4, could
// be taken for the DLCI of the frame that carries it, 0.
const Check kDlci = {"btrfcomm.dlci", "@RFCOMM (?:RECV|SENT) .* dlci: ?([0-9]+)"};
const Check kRfcLen = {"btrfcomm.len", "@RFCOMM (?:RECV|SENT) .* len:([0-9]+)"};
const Check kPf = {"btrfcomm.pf", "@RFCOMM (?:RECV|SENT) .* pf:([0-9]+)"};
// A multiplexer command for the control channel. The length is a single octet with its low bit
// set, so v may have at most 127 bytes; the 8 bytes of a PN command give 0x11. The type is passed
// complete with its two low bits: 0x83 is a PN command and 0x81 the response to it.
Bytes mx(uint8_t type, const Bytes& v) {
  return cat({{type, (uint8_t)(v.size() << 1 | 1)}, v});
}
}  // namespace

// Frames with address 0x01 or 0x03 belong to DLCI 0, where the multiplexer commands travel, and
// the data rows use DLCI 2. The commands themselves are about DLCI 4, so a decoder that mixes up
// the two numbers fails the checks.
std::vector<Packet> rfcomm_table() {
  // Starts with the DLCI the command is about. The frame size stands low byte first in the fifth
  // and sixth bytes, 7F 00 for 127, and the priority 7 is the third byte; the PN command row
  // compares both with tshark.
  Bytes pn = {0x04, 0xF0, 0x07, 0x00, 0x7F, 0x00, 0x00, 0x07};
  Bytes pn3 = pn;
  // Changes the second byte alone, from 0xF0 to 0x03. Its low four bits are the frame type, so
  // this gives type 3 where pn has type 0.
  pn3[1] = 0x03;
  // Neighbouring sizes on the two sides of a limit, which must stay exactly one apart to be of
  // use. Both lie above 127 and so take two length octets, F4 07 and F2 07; the whole frames are
  // 1023 and 1022 octets long.
  Bytes big(1018, 0x41), fits(1017, 0x42);
  // The frame is complete before the extra octet is added: the length octet 0x07 announces 3
  // bytes, but two octets follow them instead of the check sequence alone. Building it through
  // rfc_frame() keeps the rest of the frame correct, so the length is the single thing that does
  // not fit.
  Bytes mismatch = rfc_frame(0x0B, 0xEF, str("abc"));
  mismatch.push_back(0);
  // The last five rows are malformed and leave on_wire false. Three of them pass a broken command
  // through rfc_frame(), which keeps the outer frame valid and puts the error in the command:
  // 0x11, for instance, announces 8 bytes where one follows.
  return {
      {"SABM on the control channel",
       kRfc,
       rfc_frame(0x03, 0x3F, {}),
       1,
       true,
       {kDlci, kRfcLen, kPf}},
      {"UA on the control channel", kRfc, rfc_frame(0x03, 0x73, {}), 0, true, {kDlci, kPf}},
      {"PN command",
       kRfc,
       rfc_frame(0x03, 0xEF, mx(0x83, pn)),
       0,
       true,
       {kDlci,
        kRfcLen,
        {"btrfcomm.max_frame_size", "@Max Frame \\(N1\\) - ([0-9]+)"},
        {"btrfcomm.priority", "@Priority \\(P\\) - ([0-9]+)"},
        {"btrfcomm.mcc.dlci", "@Mx Ctrl - +PN dlci: ?([0-9]+)"}}},
      {"PN response with frame type 3",
       kRfc,
       rfc_frame(0x01, 0xEF, mx(0x81, pn3)),
       1,
       true,
       {kDlci}},
      {"MSC command",
       kRfc,
       rfc_frame(0x03, 0xEF, mx(0xE3, {0x13, 0x8D})),
       0,
       true,
       {{"btrfcomm.mcc.dlci", "@Mx Ctrl - +MSC dlci: ?([0-9]+)"},
        {"btrfcomm.msc.rtc", "@RTC:([0-9])"},
        {"btrfcomm.msc.dv", "@DV:([0-9])"}}},
      {"RPN query", kRfc, rfc_frame(0x03, 0xEF, mx(0x93, {0x13})), 0, true, {kDlci}},
      {"RPN with settings",
       kRfc,
       rfc_frame(0x03, 0xEF, mx(0x91, {0x13, 0x07, 0x3B, 0x05, 0x11, 0x13, 0xFF, 0x3F})),
       1,
       true,
       {kDlci}},
      {"RLS with parity error",
       kRfc,
       rfc_frame(0x03, 0xEF, mx(0x53, {0x13, 0x05})),
       0,
       true,
       {kDlci}},
      {"TEST command", kRfc, rfc_frame(0x03, 0xEF, mx(0x23, str("pattern"))), 0, true, {kDlci}},
      {"unknown command 0x40", kRfc, rfc_frame(0x03, 0xEF, mx(0x43, {1})), 0, false},
      {"data with a credit",
       kRfc,
       rfc_frame(0x0B, 0xFF, str("hello"), 5),
       0,
       true,
       {kDlci, kRfcLen, {"btrfcomm.credits", "@credit:([0-9]+)"}}},
      {"data of 1018 octets: its length only",
       kRfc,
       rfc_frame(0x09, 0xEF, big),
       1,
       true,
       {kDlci, kRfcLen}},
      {"data of 1017 octets: its length only", kRfc, rfc_frame(0x09, 0xEF, fits), 1, true, {kRfcLen}},
      {"DISC and DM", kRfc, cat({rfc_frame(0x0B, 0x53, {})}), 0, true, {kDlci}},
      {"a length octet more than the indicator says", kRfc, mismatch, 1},
      {"address without EA", kRfc, {0x02, 0x3F, 0x01, 0x00}, 1},
      {"type octet without EA", kRfc, rfc_frame(0x03, 0xEF, {0x82, 0x01}), 1},
      {"command length past two octets", kRfc, rfc_frame(0x03, 0xEF, {0x83, 0x00, 0x00, 0x00}), 1},
      {"command length not the frame's", kRfc, rfc_frame(0x03, 0xEF, {0x83, 0x11, 0x00}), 1},
  };
}

namespace {
// An OBEX packet: opcode, length, the operation's fields, the headers.
Bytes obx(uint8_t op, const Bytes& fields, const Bytes& headers) {
  // The length counts the opcode and the length field itself, hence the 3. A connect request with
  // 4 bytes of fields and a 19-byte target header gets 26. Packets without fields or headers still
  // declare 3.
  return cat({{op}, be16(3 + (unsigned)(fields.size() + headers.size())), fields, headers});
}
// For headers that carry a length, which are those with the two upper bits of the id 00 (text) or
// 01 (bytes). The length includes the id and itself, so an empty value gives 3. Ids from 0x80 up
// have a fixed value of one byte, and from 0xC0 up of four; they have no length field, and so the
// tables write them out by hand.
Bytes hdr(uint8_t id, const Bytes& v) {
  return cat({{id}, be16(3 + (unsigned)v.size()), v});
}
// Two bytes for a character, the upper one zero, and a closing zero character that counts in the
// header's length: "x" gives 00 78 00 00 and hdr() then declares 7. Each char is taken as one
// character, so the argument has to be plain ASCII.
Bytes unicode(const std::string& s) {
  Bytes out;
  for (char ch : s) out = cat({out, {0, (uint8_t)ch}});
  return cat({out, {0, 0}});
}
// Tag, one-byte length and value, as used inside the application parameter, authentication and
// session headers. tlv(4, be16(0xFFFF)) gives 04 02 FF FF. A value over 255 bytes would not fit
// the length.
Bytes tlv(uint8_t tag, const Bytes& v) {
  return cat({{tag, (uint8_t)v.size()}, v});
}
// Sent in header 0x46 of the connect request and returned in header 0x4A of the response. The two
// rows share the constant so that request and answer name the same service.
const Bytes kPbapTarget = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                           0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const Bytes kImagePull = {0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5,
                          0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
// The two alternatives cover the two ways in which the decoder words the length line, so a single
// check serves every row that goes into the capture.
const Check kObxLen = {"obex.pkt_len", "@(?:pkt length|Packet length) : ([0-9]+)"};
const Check kObxMtu = {"obex.max_pkt_len", "OBX MTU"};
const Check kConnId = {"obex.connection_id", "CONNECTION ID"};
// In this table the direction is the top bit of arg, and the lower bits carry a further number of
// the row. A plain test of arg for nonzero therefore does not tell the direction here: kSent | 1
// is nonzero as well.
enum { kSent = 0, kRcvd = 0x80 };
}  // namespace

// The order of the rows matters. The connect response that ties connection id 1 to the phonebook
// service has to come before the get request that refers to id 1, as that row expects its
// parameters to be named. Rows added between them must not give id 1 another meaning.
std::vector<Packet> obex_table() {
  // Shared by two rows that differ in the connection id header alone: with it the parameters are
  // to be named, without it not. The parameter header holds tag 4 with two bytes and tag 6 with
  // eight, 17 bytes with its own id and length.
  Bytes get_pb = cat({hdr(0x01, unicode("telecom/pb.vcf")), hdr(0x42, str("x-bt/phonebook")),
                      hdr(0x4C, cat({tlv(4, be16(0xFFFF)), tlv(6, rep(0, 8))}))});
  // Id 0xCB has a fixed four-byte value, so the header is 5 bytes long and has no length field;
  // hdr() would put one in.
  Bytes conn_id = cat({{0xCB}, be32(1)});
  // Makes the packet longer than 255 bytes, so that both bytes of its length count: 253 for the
  // body header, 3 for the empty end-of-body header and 3 for the start give 259, or 01 03.
  Bytes body(250, 'b');
  // Ids 2 and 3 in the later connect responses differ from the id 1 used above them, so those rows
  // do not replace the phonebook connection. The authentication row fills its secrets with key(),
  // whose byte may not turn up in the output, and keeps the realm text readable.
  return {
      {"connect request with a target",
       kObx,
       obx(0x80, {0x10, 0x00, 0x10, 0x00}, hdr(0x46, kPbapTarget)),
       kSent | 1,
       true,
       {kObxLen, kObxMtu}},
      {"connect response: the phonebook connection 1",
       kObx,
       obx(0xA0, {0x10, 0x00, 0x04, 0x00}, cat({conn_id, hdr(0x4A, kPbapTarget)})),
       kRcvd | 9,
       true,
       {kObxLen, kObxMtu, kConnId}},
      {"get request on connection 1: parameters named",
       kObx,
       obx(0x83, {}, cat({conn_id, get_pb})),
       kSent | 5,
       true,
       {kObxLen, kConnId}},
      {"get response with a body of 250 bytes",
       kObx,
       obx(0x90, {}, cat({hdr(0x48, body), hdr(0x49, {})})),
       kRcvd | 13,
       true,
       {kObxLen}},
      {"get request without a connection id: parameters not named",
       kObx,
       obx(0x83, {}, get_pb),
       kSent | 5,
       true,
       {kObxLen}},
      {"final get response",
       kObx,
       obx(0xA0, {}, hdr(0x49, str("END:VCARD"))),
       kRcvd | 13,
       true,
       {kObxLen}},
      {"put with length, time, description and user headers",
       kObx,
       obx(0x02, {},
           cat({hdr(0x01, unicode("a.txt")),
                {0xC3},
                be32(1000),
                {0xC4},
                be32(0x5A000000),
                hdr(0x05, unicode("note")),
                hdr(0x30, unicode("x")),
                {0xF1},
                be32(7)})),
       kSent | 4,
       true,
       {kObxLen, {"obex.length", "LENGTH"}}},
      {"see other response", kObx, obx(0xB3, {}, {}), kRcvd | 12, true, {kObxLen}},
      {"set path, back up, do not create",
       kObx,
       obx(0x85, {0x03, 0x00}, hdr(0x01, unicode("x"))),
       kSent | 6,
       true,
       {kObxLen}},
      {"disconnect", kObx, obx(0x81, {}, conn_id), kSent | 3, true, {kObxLen, kConnId}},
      {"connect request with authentication: values masked", kObx,
       obx(0x80, {0x10, 0x00, 0x10, 0x00},
           cat({hdr(0x4D, cat({tlv(0, key(16)), tlv(1, {0x01}), tlv(2, cat({{0}, str("realm")}))})),
                hdr(0x4E, cat({tlv(0, key(16)), tlv(1, key(6)), tlv(2, key(16))}))})),
       kSent | 1, false},
      {"connect response from an image-pull server", kObx,
       obx(0xA0, {0x10, 0x00, 0x04, 0x00}, cat({{0xCB}, be32(2), hdr(0x4A, kImagePull)})),
       kRcvd | 9, false},
      {"connect response with an empty who", kObx,
       obx(0xA0, {0x10, 0x00, 0x04, 0x00}, cat({{0xCB}, be32(3), hdr(0x4A, {})})), kRcvd | 9,
       false},
      {"session request: suspend", kObx,
       obx(0x87, {}, hdr(0x52, cat({tlv(5, {0x02}), tlv(2, rep(0x11, 16)), tlv(9, {1})}))),
       kSent | 2, false},
      {"action: set permission, single response mode", kObx,
       obx(0x86, {},
           cat({{0x94, 0x02},
                {0xD6, 0x00, 0x83, 0x01, 0x07},
                {0x97, 0x01},
                {0x98, 0x02},
                hdr(0x15, unicode("b")),
                {0x93, 9}})),
       kSent | 8, false},
      {"name in the wrong encoding", kObx, obx(0x02, {}, cat({hdr(0x41, str("x")), conn_id})),
       kSent | 4, false},
      {"header id 0x19", kObx, obx(0x02, {}, cat({{0x19}, conn_id})), kSent | 4, false},
      {"app params of length 3", kObx, obx(0x03, {}, cat({hdr(0x4C, {}), conn_id})), kSent | 5,
       false},
      {"app params in the wrong encoding", kObx, obx(0x03, {}, cat({{0x0C, 0, 3}, conn_id})),
       kSent | 5, false},
      {"opcode 0x7e", kObx, obx(0x7E, {}, {}), kSent | 0, false},
      {"close indication", kObx, obx(0xA0, {}, conn_id), kRcvd | 17, false},
      {"header length below 3", kObx, obx(0x02, {}, {0x48, 0x00, 0x01, 0x41}), kSent | 4, false},
  };
}

namespace {
// AVDTP single signalling packet: label, message type, signal, parameters.
Bytes sigp(unsigned label, unsigned mt, unsigned id, const Bytes& prm) {
  // The first byte holds the label in its upper four bits and the message type in the lowest two;
  // the two bits between them are the packet type, 0 for a single packet. So label may go up to 15
  // and mt up to 3. sigp(3, 3, 3, {0x07, 0x29}) gives 33 03 07 29. Fragments need another packet
  // type and are written as raw bytes in the table.
  return cat({{(uint8_t)(label << 4 | mt), (uint8_t)id}, prm});
}
// A capability is a category, a length and its data: 07, then 06 for the six bytes after it. The
// capability has every bit set in its two option bytes and the configuration just a few of them.
// The last two bytes are the bitpool limits, 2 and 53; the out-of-range row repeats the capability
// with a lower limit of 1.
const Bytes kSbcCap = {0x07, 0x06, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x35};
const Bytes kSbcCfg = {0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
const Check kLabel = {"btavdtp.transaction", "@label: (0x[0-9a-f]+)"};
const Check kSigId = {"btavdtp.signal_id", "@\\(([0-9]+)\\) signal"};
const Check kMsgType = {"btavdtp.message_type", "@\\(([0-9])\\) msg"};
// An end point id stands in the upper six bits of its byte, so 0x04 on the wire is end point 1 and
// 0x08 is 2. The set configuration row has its own pattern with ", INT" behind the number, which
// ties it to the line that prints both ids.
const Check kAcpSeid = {"btavdtp.acp_seid", "@ACP SEID:(0x[0-9a-f]+)"};
// The channel kind, given in arg2. Signalling is 0, the default of arg2, which is why the
// signalling rows end before that field while media and report rows must spell out all of theirs.
// The last row uses 3, which is none of these kinds.
enum { kSignalling = 0, kMedia = 1, kReport = 2 };
// The fixed 12-byte RTP header, then rest. b0 holds the version and the flags: 0x80 is version 2,
// 0x20 adds padding, 0x10 an extension, and the low four bits count the CSRCs. The helper adds
// none of these parts itself, so rest must hold what b0 announces: with 0x91 that is one CSRC
// followed by an extension.
Bytes rtp(uint8_t b0, const Bytes& rest) {
  return cat({{b0, 0x60}, be16(0x0102), be32(0x11223344), be32(0xAABBCCDD), rest});
}
}  // namespace

std::vector<Packet> avdtp_table() {
  // Four capabilities one after another, 16 bytes in all. Those of length 0, 01 00 and 08 00, are
  // complete as they are, so a reader has to step over two bytes for them and go on.
  Bytes caps = cat({{0x01, 0x00}, kSbcCap, {0x04, 0x02, 0x02, 0x00}, {0x08, 0x00}});
  Bytes mpeg = {0x07, 0x06, 0x00, 0x01, 0x3F, 0x3F, 0xFF, 0xFF};
  Bytes aac = {0x07, 0x08, 0x00, 0x02, 0x80, 0x01, 0x8C, 0x84, 0xE2, 0x00};
  // The first data byte is 0x10 here and 0x00 in the audio codecs, which is what tells video from
  // audio. Two rows join it with kSbcCap in both orders, since which codec comes first decides
  // what is dumped.
  Bytes video = {0x07, 0x03, 0x10, 0x01, 0x55};
  // One row sends just the first 20 bytes of this report as a truncated packet, so it must stay
  // longer than that if it is ever changed.
  Bytes rr = cat({{0x81, 0xC9},
                  be16(7),
                  be32(0x01020304),
                  {0x20},
                  {0x00, 0x00, 0x05},
                  be32(0x00010010),
                  be32(9),
                  be32(0x12345678),
                  be32(0x100)});
  // The length field counts 32-bit words less one: 6 stands for 7 words, the 28 bytes built here.
  // The time is given as seconds and a binary fraction, where 0x80000000 is half a second. The
  // last two values are the counts of packets and octets, 50 and 6400.
  Bytes sr = cat({{0x80, 0xC8},
                  be16(6),
                  be32(0x01020304),
                  be32(3900000000u),
                  be32(0x80000000),
                  be32(0x1000),
                  be32(50),
                  be32(6400)});
  // The item is type 1 with length 4 and the text "kstd". The two zeroes after it end the item
  // list and also fill the packet up to a whole number of words: 16 bytes, 4 words, hence the
  // length 3.
  Bytes sdes = cat({{0x81, 0xCA}, be16(3), be32(0x01020304), {0x01, 0x04}, str("kstd"), {0, 0}});
  // Media and report rows leave on_wire false and so never reach tshark. In the padding rows the
  // last byte counts the padding, itself included: 3 leaves five bytes of payload, while 0xFF asks
  // for 255 bytes where a single one is present. The bytes 08, 0A 40 and 0C 00 before some packets
  // are the adaptation header.
  return {
      {"discover command", kAvdt, sigp(1, 0, 1, {}), 0, true, {kLabel, kSigId, kMsgType}},
      {"discover response: two end points",
       kAvdt,
       sigp(1, 2, 1, {0x04, 0x08, 0x0A, 0x00}),
       1,
       true,
       {kLabel, kSigId, {"btavdtp.sep_seid", "@SEP\\[[0-9]+\\]: id:(0x[0-9a-f]+)"}}},
      {"get capabilities command", kAvdt, sigp(2, 0, 2, {0x04}), 0, true, {kSigId, kAcpSeid}},
      {"get capabilities response: transport, SBC, content protection, delay report",
       kAvdt,
       sigp(2, 2, 2, caps),
       1,
       true,
       {kSigId, kMsgType}},
      {"set configuration command",
       kAvdt,
       sigp(3, 0, 3, cat({{0x04, 0x08}, {0x01, 0x00}, kSbcCfg})),
       0,
       true,
       {kSigId,
        {"btavdtp.acp_seid", "@ACP SEID:(0x[0-9a-f]+), INT"},
        {"btavdtp.int_seid", "@INT SEID:(0x[0-9a-f]+)"}}},
      {"set configuration reject: codec not supported",
       kAvdt,
       sigp(3, 3, 3, {0x07, 0x29}),
       1,
       true,
       {kSigId, kMsgType}},
      {"open command", kAvdt, sigp(4, 0, 6, {0x04}), 0, true, {kSigId, kAcpSeid}},
      {"start command for two end points", kAvdt, sigp(5, 0, 7, {0x04, 0x08}), 0, true, {kSigId}},
      {"suspend reject", kAvdt, sigp(6, 3, 9, {0x04, 0x31}), 1, true, {kSigId, kMsgType}},
      {"delay report",
       kAvdt,
       sigp(7, 0, 13, {0x04, 0x00, 0x64}),
       1,
       true,
       {kSigId, {"btavdtp.delay", "@delay: (0x[0-9a-f]+)"}}},
      {"get all capabilities response: MPEG-1,2 and AAC",
       kAvdt,
       sigp(8, 2, 12, cat({mpeg, aac})),
       1,
       true,
       {kSigId}},
      {"general reject", kAvdt, sigp(9, 1, 0x0E, {}), 1, true, {kMsgType}},
      {"set configuration of exactly two bytes", kAvdt, sigp(3, 0, 3, {0x04, 0x08}), 0},
      {"a packet of one byte", kAvdt, {0x10}, 0},
      {"delay report of two bytes", kAvdt, sigp(7, 0, 13, {0x04, 0x00}), 0},
      {"capabilities ending with a stray byte", kAvdt, sigp(2, 2, 2, {0x01, 0x00, 0x08}), 1},
      {"capability longer than what is left", kAvdt, sigp(2, 2, 2, {0x07, 0x06, 0x00, 0x00, 1}), 1},
      {"audio codec, then video: the second not dumped", kAvdt,
       sigp(2, 2, 2, cat({kSbcCap, video})), 1},
      {"video codec, then audio: the first dumped", kAvdt, sigp(2, 2, 2, cat({video, kSbcCap})), 1},
      {"SBC bitpool out of range: no info line", kAvdt,
       sigp(2, 2, 2, {0x07, 0x06, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x35}), 1},
      {"multiplexing with fragmentation", kAvdt,
       sigp(2, 2, 2, {0x06, 0x08, 0x80, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38}), 1},
      {"multiplexing of length 0", kAvdt, sigp(2, 2, 2, {0x06, 0x00}), 1},
      {"start fragment", kAvdt, {0x14, 0x03, 0x02, 0x01, 0x00, 0x07}, 1},
      {"continue fragment", kAvdt, {0x18, 0x06, 0x21}, 1},
      {"end fragment of nothing", kAvdt, {}, 1},
      {"media packet without an adaptation header",
       kAvdt,
       rtp(0x80, {0x01, 0x9C, 0xBD, 0x35}),
       0,
       false,
       {},
       kMedia},
      {"media packet 0x90 read as an adaptation header",
       kAvdt,
       rtp(0x90, rep(0x11, 8)),
       0,
       false,
       {},
       kMedia},
      {"media packet with padding of 3",
       kAvdt,
       cat({{0x08}, rtp(0xA0, {1, 2, 3, 4, 5, 0, 0, 3})}),
       1,
       false,
       {},
       kMedia},
      {"media packet with a CSRC and an extension",
       kAvdt,
       cat({{0x0A, 0x40},
            rtp(0x91, cat({be32(0x0C0C0C0C), {0xBE, 0xDE}, be16(1), rep(0xEE, 40)}))}),
       1,
       false,
       {},
       kMedia},
      {"media packet with padding longer than itself",
       kAvdt,
       cat({{0x08}, rtp(0xA0, {0xFF})}),
       1,
       false,
       {},
       kMedia},
      {"media packet cut inside its RTP header", kAvdt, {0x80, 0x60, 0x01}, 1, false, {}, kMedia},
      {"adaptation header of a continued fragment",
       kAvdt,
       cat({{0x0C, 0x00}, rep(0x42, 40)}),
       1,
       false,
       {},
       kMedia},
      {"receiver report", kAvdt, rr, 1, false, {}, kReport},
      {"sender report", kAvdt, sr, 0, false, {}, kReport},
      {"source description", kAvdt, sdes, 0, false, {}, kReport},
      {"report of an unknown type",
       kAvdt,
       cat({{0x08}, {0x80, 0xCB}, rep(0, 6)}),
       0,
       false,
       {},
       kReport},
      {"receiver report cut short",
       kAvdt,
       Bytes(rr.begin(), rr.begin() + 20),
       0,
       false,
       {},
       kReport},
      {"unsupported channel kind", kAvdt, {1, 2, 3}, 0, false, {}, 3},
  };
}

namespace {
// AVCTP single packet of the remote control profile.
Bytes avct(unsigned label, unsigned cr, const Bytes& frame) {
  // The label takes the upper four bits, and cr, 1 for a response, goes to bit 1. The packet type
  // between them stays 0, a single packet, and so does the lowest bit. avct(1, 1, ...) starts with
  // 12 11 0E. Rows for fragments write their first byte by hand: 0x86 is label 8, a start packet
  // and a response.
  return cat({{(uint8_t)(label << 4 | cr << 1)}, be16(0x110E), frame});
}
// AV/C VENDOR DEPENDENT frame with one AVRCP metadata PDU.
Bytes meta(uint8_t ctype, uint8_t pdu, const Bytes& prm, uint8_t pkt = 0) {
  // Three bytes of AV/C header, the three bytes of the company id 00 19 58, then PDU id, packet
  // type and a 16-bit length. meta(0x0F, 0x31, {0x0D, 0x7F}) gives 0F 48 00 00 19 58 31 00 00 02
  // 0D 7F. The packet type is a fragment mark of its own, apart from that of AVCTP, and one row
  // for each has the same attributes in a start fragment.
  return cat({{ctype, 0x48, 0x00, 0x00, 0x19, 0x58, pdu, pkt}, be16((unsigned)prm.size()), prm});
}
// The browsing channel has no AV/C header, company id or packet type: the PDU id is followed at
// once by the length. A frame from meta() would be misread there, so browsing rows must use this
// helper.
Bytes browse(uint8_t pdu, const Bytes& prm) {
  return cat({{pdu}, be16((unsigned)prm.size()), prm});
}
const Check kPid = {"btavctp.pid", "pid"};
const Check kAvctLabel = {"btavctp.transaction", "@label:([0-9]+)"};
const Check kOpcode = {"btavrcp.opcode", "@opcode : (0x[0-9a-f]+)"};
// The run of spaces before the colon is part of the decoder's line and has to match exactly. The
// pattern serves the control and the browsing rows alike.
const Check kPduIdAvrc = {"btavrcp.pdu_id", "@PDU ID     : \\[(0x[0-9a-f]+)\\]"};
const Check kAvrcLen = {"btavrcp.length", "@PDU Len    : ([0-9]+)"};
// The value goes into arg2. on_air() compares it with a literal 2 to choose the browsing channel,
// so kBrowsing must keep that value.
enum { kControl = 1, kBrowsing = 2 };
}  // namespace

// The two kL2c rows open the browsing channel and have to stay ahead of the browsing rows. Their
// ids 0x0046 and 0x0070 are the same ones on_air() uses, so a change in one place needs the other.
// Their bytes are full ACL packets already, made by l2().
std::vector<Packet> avctp_table() {
  Bytes uid = {1, 2, 3, 4, 5, 6, 7, 8};
  // A count, then for each attribute a four-byte id, a character set, a length and the text. Set
  // 106 is UTF-8 and 3 is ASCII. In the third text 0xC3 opens a two-byte UTF-8 character, but 0x28
  // cannot continue it, so the sequence is broken while its length of 3 is correct.
  Bytes elem_attrs = cat({{3},
                          be32(1),
                          be16(106),
                          be16(4),
                          str("Song"),
                          be32(2),
                          be16(3),
                          be16(6),
                          str("Artist"),
                          be32(3),
                          be16(106),
                          be16(3),
                          {0xC3, 0x28, 'a'}});
  // A mask of 16 bytes with two bits set, bit 0 in the first byte and bit 2 in the ninth, that is
  // bit 66 of the mask. Setting one beyond the first 64 bits shows whether the decoder reads past
  // them.
  Bytes features = rep(0, 16);
  features[0] = 0x01;
  features[8] = 0x04;
  Bytes player =
      cat({be16(1), {0x03}, be32(2), {0x01}, features, be16(106), be16(6), str("Player")});
  Bytes folder = cat({uid, {0x02, 0x05}, be16(106), be16(5), str("Songs")});
  Bytes media = cat(
      {uid, {0x00}, be16(106), be16(3), str("One"), {1}, be32(1), be16(106), be16(3), str("One")});
  // Status, the UID counter 7 and the item count 3, then for each item a type byte, a 16-bit
  // length and its body. The lengths come from the bodies of 34, 19 and 28 bytes, but the count is
  // written by hand and must follow when an item is added.
  Bytes items = cat({{0x04},
                     be16(7),
                     be16(3),
                     {1},
                     be16((unsigned)player.size()),
                     player,
                     {2},
                     be16((unsigned)folder.size()),
                     folder,
                     {3},
                     be16((unsigned)media.size()),
                     media});
  // Every row that goes through avct() or raw AVCTP bytes names its channel in arg2, because the
  // default of 0 is neither of the two. Where a row has no checks, an empty pair of braces keeps
  // the place before arg2. In the browsing row with the length mismatch the parameters are 1 + 4 +
  // 7 = 12 bytes against a declared 10.
  return {
      {"pass through: PLAY pressed",
       kAvct,
       avct(1, 0, {0x00, 0x48, 0x7C, 0x44, 0x00}),
       0,
       true,
       {kPid,
        kAvctLabel,
        kOpcode,
        {"btavrcp.passthrough.operation", "operation_id"},
        {"btavrcp.ctype", "ctype"}},
       kControl},
      {"pass through: PLAY released, accepted",
       kAvct,
       avct(1, 1, {0x09, 0x48, 0x7C, 0xC4, 0x00}),
       1,
       true,
       {kPid, kOpcode, {"btavrcp.passthrough.state", "@keypress state : ([0-9])"}},
       kControl},
      {"pass through: previous group",
       kAvct,
       avct(2, 0, {0x00, 0x48, 0x7C, 0x7E, 0x05, 0x00, 0x19, 0x58, 0x00, 0x01}),
       0,
       true,
       {kOpcode, {"btavrcp.passthrough.length", "length"}},
       kControl},
      {"unit info command",
       kAvct,
       avct(3, 0, {0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       0,
       true,
       {kOpcode},
       kControl},
      {"unit info response",
       kAvct,
       avct(3, 1, {0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0x19, 0x58}),
       1,
       true,
       {kOpcode, {"btavrcp.unit.type", "unit_type"}},
       kControl},
      {"subunit info command",
       kAvct,
       avct(4, 0, {0x01, 0xFF, 0x31, 0x07, 0xFF, 0xFF, 0xFF, 0xFF}),
       0,
       true,
       {kOpcode},
       kControl},
      {"get capabilities command: events",
       kAvct,
       avct(5, 0, meta(0x01, 0x10, {0x03})),
       0,
       true,
       {kPduIdAvrc, kAvrcLen},
       kControl},
      {"get capabilities response: two events",
       kAvct,
       avct(5, 1, meta(0x0C, 0x10, {0x03, 0x02, 0x01, 0x02})),
       1,
       true,
       {kPduIdAvrc, kAvrcLen, {"btavrcp.capability.count", "Num Values"}},
       kControl},
      {"register notification rejected",
       kAvct,
       avct(6, 1, meta(0x0A, 0x31, {0x01})),
       1,
       true,
       {kPduIdAvrc},
       kControl},
      {"volume change interim",
       kAvct,
       avct(7, 1, meta(0x0F, 0x31, {0x0D, 0x7F})),
       1,
       true,
       {kPduIdAvrc, {"btavrcp.notification.event_id", "Event ID"}, {"btavrcp.volume", "Volume"}},
       kControl},
      {"get element attributes command",
       kAvct,
       avct(8, 0, meta(0x01, 0x20, cat({rep(0, 8), {2}, be32(1), be32(2)}))),
       0,
       true,
       {kPduIdAvrc, kAvrcLen},
       kControl},
      {"get element attributes response: UTF-8, ASCII and a broken sequence",
       kAvct,
       avct(8, 1, meta(0x0C, 0x20, elem_attrs)),
       1,
       true,
       {kPduIdAvrc, kAvrcLen},
       kControl},
      {"player settings response",
       kAvct,
       avct(9, 1, meta(0x0C, 0x13, {0x03, 0x01, 0x02, 0x05, 0x01, 0x03, 0x03})),
       1,
       true,
       {kPduIdAvrc},
       kControl},
      {"attribute text response in ASCII",
       kAvct,
       avct(9, 1, meta(0x0C, 0x15, cat({{1, 2}, be16(3), {6}, str("Repeat")}))),
       1,
       false,
       {},
       kControl},
      {"value text response in UTF-16",
       kAvct,
       avct(9, 1, meta(0x0C, 0x16, cat({{1, 1}, be16(1015), {6}, {0, 'O', 0, 'n', 0xD8, 0x00}}))),
       1,
       false,
       {},
       kControl},
      {"play status response",
       kAvct,
       avct(10, 1, meta(0x0C, 0x30, cat({be32(200000), be32(1000), {1}}))),
       1,
       true,
       {kPduIdAvrc},
       kControl},
      {"set absolute volume command",
       kAvct,
       avct(11, 0, meta(0x00, 0x50, {0x40})),
       0,
       true,
       {kPduIdAvrc, {"btavrcp.volume", "Volume"}},
       kControl},
      {"play item command",
       kAvct,
       avct(12, 0, meta(0x00, 0x74, cat({{1}, uid, be16(5)}))),
       0,
       true,
       {kPduIdAvrc},
       kControl},
      {"element attributes response, start fragment",
       kAvct,
       avct(8, 1, meta(0x0C, 0x20, elem_attrs, 1)),
       1,
       false,
       {},
       kControl},
      {"metadata of a start AVCTP packet",
       kAvct,
       cat({{0x86, 2}, be16(0x110E), meta(0x0C, 0x20, elem_attrs)}),
       1,
       false,
       {},
       kControl},
      {"opcode 0xb0", kAvct, avct(13, 0, {0x00, 0x48, 0xB0, 1, 2}), 0, false, {}, kControl},
      {"only the company id",
       kAvct,
       avct(14, 0, {0x01, 0x48, 0x00, 0x00, 0x19, 0x58}),
       0,
       false,
       {},
       kControl},
      {"five operands",
       kAvct,
       avct(14, 0, {0x01, 0x48, 0x00, 0x00, 0x19, 0x58, 0x10, 0x00}),
       0,
       false,
       {},
       kControl},
      {"pass through too short",
       kAvct,
       avct(15, 0, {0x00, 0x48, 0x7C, 0x44}),
       0,
       false,
       {},
       kControl},
      {"pass through length mismatch",
       kAvct,
       avct(15, 0, {0x00, 0x48, 0x7C, 0x44, 0x02, 0x01}),
       0,
       false,
       {},
       kControl},
      {"group navigation without its data",
       kAvct,
       avct(15, 0, {0x00, 0x48, 0x7C, 0x7E, 0x00}),
       0,
       false,
       {},
       kControl},
      {"continue fragment", kAvct, {0x19, 1, 2, 3}, 1, false, {}, kControl},
      {"single packet of 4 bytes", kAvct, {0x10, 0x11, 0x0E, 0x00}, 1, false, {}, kControl},
      {"single packet of 2 bytes", kAvct, {0x10, 0x11}, 1, false, {}, kControl},
      // The browsing channel opens on its PSM, so that tshark knows it.
      {"browsing channel: connection request", kL2c,
       l2(1, sig(0x02, 1, cat({le16(0x001B), le16(0x0046)}))), 0, true},
      {"browsing channel: connection response", kL2c,
       l2(1, sig(0x03, 1, cat({le16(0x0070), le16(0x0046), le16(0), le16(0)}))), 1, true},
      {"browsing: get folder items command",
       kAvct,
       avct(1, 0, browse(0x71, cat({{1}, be32(0), be32(9), {2}, be32(1), be32(2)}))),
       0,
       true,
       {kPduIdAvrc,
        kAvrcLen,
        {"btavrcp.scope", "@Scope : ([0-9]+)"},
        {"btavrcp.start_item", "@Range \\(Start - End\\) : ([0-9]+)"}},
       kBrowsing},
      {"browsing: get folder items response with a player, a folder and a song",
       kAvct,
       avct(1, 1, browse(0x71, items)),
       1,
       true,
       {kPduIdAvrc,
        kAvrcLen,
        {"btavrcp.uid_counter", "UID Counter"},
        {"btavrcp.number_of_items", "Number of Items"}},
       kBrowsing},
      {"browsing: status only", kAvct, avct(1, 1, browse(0x71, {0x04})), 1, false, {}, kBrowsing},
      {"browsing: set browsed player response in UTF-16",
       kAvct,
       avct(2, 1,
            browse(0x70, cat({{4},
                              be16(1),
                              be32(10),
                              be16(1015),
                              {2},
                              be16(4),
                              {0, 'a', 0, 'b'},
                              be16(2),
                              {0, 'c'}}))),
       1,
       true,
       {kPduIdAvrc, {"btavrcp.folder_depth", "Folder Depth"}},
       kBrowsing},
      {"browsing: change path command",
       kAvct,
       avct(3, 0, browse(0x72, cat({be16(1), {1}, uid}))),
       0,
       true,
       {kPduIdAvrc, {"btavrcp.uid_counter", "UID Counter"}},
       kBrowsing},
      {"browsing: get item attributes",
       kAvct,
       avct(4, 0, browse(0x73, cat({{1}, uid, be16(1), {1}, be32(1)}))),
       0,
       true,
       {kPduIdAvrc, kAvrcLen},
       kBrowsing},
      {"browsing: item attributes response",
       kAvct,
       avct(4, 1, browse(0x73, cat({{4, 1}, be32(1), be16(106), be16(2), str("Hi")}))),
       1,
       true,
       {kPduIdAvrc},
       kBrowsing},
      {"browsing: search",
       kAvct,
       avct(5, 0, browse(0x80, cat({be16(106), be16(3), str("abc")}))),
       0,
       true,
       {kPduIdAvrc, {"btavrcp.search_length", "Search String Length"}},
       kBrowsing},
      {"browsing: general reject",
       kAvct,
       avct(6, 1, browse(0xA0, {0x00})),
       1,
       false,
       {},
       kBrowsing},
      {"browsing: length field 10 with 12 bytes",
       kAvct,
       avct(7, 1, cat({{0x72}, be16(10), {4}, be32(3), rep(0, 7)})),
       1,
       false,
       {},
       kBrowsing},
      {"browsing: three bytes", kAvct, avct(8, 0, {0x71, 0x00, 0x00}), 0, false, {}, kBrowsing},
  };
}

namespace {
// A 20-byte header without options in front of the payload, with a total length that counts both:
// the 12-byte ping gives 32. The checksum field stays zero and is not computed. proto must name
// what the payload really is: 1 for ICMP, 6 for TCP, 17 for UDP.
Bytes ipv4(uint8_t proto, const Bytes& payload) {
  return cat({{0x45, 0x00},
              be16(20 + (unsigned)payload.size()),
              be16(0x1234),
              be16(0x4000),
              {64},
              {proto},
              be16(0),
              {192, 168, 1, 2},
              {192, 168, 1, 1},
              payload});
}
// The length includes the 8 bytes of this header. A checksum of 0 says in UDP over IPv4 that none
// was computed, so payloads can be changed without further work.
Bytes udp(unsigned src, unsigned dst, const Bytes& payload) {
  return cat({be16(src), be16(dst), be16(8 + (unsigned)payload.size()), be16(0), payload});
}
// Addresses that differ in their last byte alone, in the order they have on the network. addr()
// holds the bytes the other way round, as HCI sends them: mac(8) is the same device address.
Bytes mac(uint8_t last) {
  return {0x00, 0x1B, 0xDC, 0x06, 0x07, last};
}
// The two spaces before "Ext" belong to the decoder's line, and the type is taken from the last
// parentheses before them. kEthType wants exactly four hex digits, so a protocol printed without
// leading zeroes would not match.
const Check kBnepType = {"btbnep.bnep_type", "@Packet: .* \\((0x[0-9a-f]+)\\)  Ext"};
const Check kBnepExt = {"btbnep.extension_flag", "@Ext: ([0-9])"};
const Check kEthType = {"btbnep.type", "@Protocol : (0x[0-9a-f]{4})"};
}  // namespace

std::vector<Packet> bnep_table() {
  // The fixed part of a DHCP message is 236 bytes: the 6-byte hardware address is filled up to its
  // field of 16, and the fields of 64 and 128 bytes stay empty. The four-byte cookie, option 53 of
  // length 1 and the end mark 0xFF bring it to 244. The padding must keep these sizes, or the
  // options would not be found.
  Bytes dhcp = cat({{1, 1, 6, 0},
                    be32(0xCAFE),
                    be16(0),
                    be16(0x8000),
                    rep(0, 16),
                    mac(9),
                    rep(0, 10),
                    rep(0, 64),
                    rep(0, 128),
                    {0x63, 0x82, 0x53, 0x63, 53, 1, 1, 0xFF}});
  // A TCP header without options or data, 20 bytes. The upper half of 0x50 gives the header length
  // as 5 words, which must be raised if options are added.
  Bytes tcp =
      cat({be16(1025), be16(80), be32(1), be32(0), {0x50, 0x02}, be16(8192), be16(0), be16(0)});
  Bytes icmp = cat({{8, 0}, be16(0), be16(1), be16(2), str("ping")});
  // Kept as a whole packet of 32 bytes so that one row can send its first 11, which end inside the
  // 20-byte IPv4 header.
  Bytes ip_icmp = ipv4(1, icmp);
  Bytes arp = cat({be16(1),
                   be16(0x0800),
                   {6, 4},
                   be16(1),
                   mac(8),
                   {192, 168, 1, 2},
                   rep(0, 6),
                   {192, 168, 1, 1}});
  // The low seven bits of the first byte are the packet type and the top bit announces an
  // extension: 0x82 is type 2 with one. The type also decides which addresses follow: both for 0,
  // none for 2, the source for 3, the destination for 4. An extension is a type, a length and its
  // data, and stands before the payload. In the filter row the four range ends make 8 bytes and
  // two zeroes fill them up to the declared 10.
  return {
      {"setup connection request",
       kBnep,
       {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15},
       0,
       true,
       {kBnepType,
        {"btbnep.control_type", "@Command : .* \\(([0-9]+)\\)"},
        {"btbnep.uuid_size", "UUID Size"}}},
      {"setup connection response",
       kBnep,
       {0x01, 0x02, 0x00, 0x00},
       1,
       true,
       {kBnepType, {"btbnep.setup_connection_response_message", "Response Code"}}},
      {"compressed ethernet with ICMP",
       kBnep,
       cat({{0x02}, be16(0x0800), ipv4(1, icmp)}),
       0,
       true,
       {kBnepType, kBnepExt, kEthType, {"ip.src", "Source IP Addr"}}},
      {"general ethernet with TCP",
       kBnep,
       cat({{0x00}, mac(1), mac(2), be16(0x0800), ipv4(6, tcp)}),
       1,
       true,
       {kBnepType, kEthType, {"tcp.dstport", "Dest Port"}}},
      {"DHCP request",
       kBnep,
       cat({{0x02}, be16(0x0800), ipv4(17, udp(68, 67, dhcp))}),
       0,
       true,
       {kEthType, {"udp.dstport", "Dest Port"}}},
      {"UDP to port 69: not DHCP",
       kBnep,
       cat({{0x02}, be16(0x0800), ipv4(17, udp(1000, 69, str("file")))}),
       0,
       true,
       {{"udp.dstport", "Dest Port"}}},
      {"ARP request from the source",
       kBnep,
       cat({{0x03}, mac(8), be16(0x0806), arp}),
       0,
       true,
       {kBnepType, kEthType}},
      {"802.1P tagged, to the destination",
       kBnep,
       cat({{0x04}, mac(3), be16(0x8100), {0x00, 0x05}, be16(0x0806), arp}),
       1,
       true,
       {kBnepType}},
      {"data extension of 20 bytes", kBnep,
       cat({{0x82}, be16(0x0800), {0x01, 20}, rep(0xEE, 20), ipv4(1, icmp)}), 0, false},
      {"control extension: a filter response",
       kBnep,
       cat({{0x82}, be16(0x0806), {0x00, 3, 0x04, 0x00, 0x01}, arp}),
       1,
       true,
       {kEthType}},
      {"filter set of two ranges", kBnep,
       cat({{0x01, 0x03},
            be16(10),
            be16(0x0800),
            be16(0x0800),
            be16(0x0806),
            be16(0x0806),
            {0, 0}}),
       0, false},
      {"multicast set of one range",
       kBnep,
       cat({{0x01, 0x05},
            be16(12),
            {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01},
            {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFF}}),
       0,
       true,
       {kBnepType, {"btbnep.control_type", "@Command : .* \\(([0-9]+)\\)"}}},
      {"command not understood", kBnep, {0x01, 0x00, 0x09}, 1, true, {kBnepType}},
      {"IPv4 header cut short", kBnep,
       cat({{0x02}, be16(0x0800), Bytes(ip_icmp.begin(), ip_icmp.begin() + 11)}), 0, false},
      {"unknown packet type 9 with an extension", kBnep, {0x89, 0x05, 0x01, 0xAA}, 0, false},
  };
}

// The last number of a row is 1 for the control channel and 0 for the interrupt channel, and the
// three interrupt rows stay out of the capture. The upper half of the first byte is the message
// type, the lower half its parameter. In 49 05 40 00 the bit 0x08 announces a buffer size, which
// follows the report id 5 low byte first: 64. Bytes of kKeyByte stand for keystrokes that must not
// be printed.
std::vector<Packet> hid_table() {
  return {
      {"handshake success", kHid, {0x00}, 0, true, {}, 1},
      {"handshake fatal", kHid, {0x0F}, 1, true, {}, 1},
      {"virtual cable unplug", kHid, {0x15}, 0, true, {}, 1},
      {"control parameter 9", kHid, {0x19}, 0, false, {}, 1},
      {"get report with a buffer size",
       kHid,
       {0x49, 0x05, 0x40, 0x00},
       0,
       true,
       {{"bthid.report_id", "@Report ID:([0-9]+)"}, {"bthid.buffer_size", "@BuffSize:([0-9]+)"}},
       1},
      {"set report of an output report, 20 bytes",
       kHid,
       cat({{0x52}, rep(0x01, 20)}),
       0,
       true,
       {},
       1},
      {"set report of a keyboard's input report: masked",
       kHid,
       cat({{0x51, 0x01, 0x00, 0x00}, rep(kKeyByte, 6)}),
       0,
       true,
       {},
       1},
      {"set protocol boot", kHid, {0x70}, 0, true, {}, 1},
      {"get idle", kHid, {0x80}, 0, false, {}, 1},
      {"set idle", kHid, {0x90, 0x04}, 0, true, {{"bthid.idle_rate", "@Rate:([0-9]+)"}}, 1},
      {"data on the interrupt channel: not traced",
       kHid,
       {0xA1, 0x01, 0x00, 0x04},
       1,
       false,
       {},
       0},
      {"continued input data: masked", kHid, cat({{0xB1}, rep(kKeyByte, 8)}), 1, false, {}, 0},
      {"zero length on the interrupt channel", kHid, {}, 1, false, {}, 0},
  };
}

// The first byte of a message is its type, and information elements follow. In the setup row 0xA1
// is an element of a single byte, and 05 04 starts one with four bytes of value, which ends the
// message exactly. The configuration data declares 48 bytes, two entries of 2 + 6 + 16, so its
// length must change with the size of the keys. These rows are not written to the capture, as
// carrier() has no channel for the family.
std::vector<Packet> tcs_table() {
  return {
      {"setup with send complete and called number",
       kTcs,
       {0x05, 0xA1, 0x05, 0x04, 0x81, 0x31, 0x32, 0x33},
       1},
      {"bearer capability of the wrong length", kTcs, {0x05, 0x02, 0x05, 0x01, 1, 2, 3, 4}, 0},
      {"configuration data of two entries: keys masked", kTcs,
       cat({{0x40, 0x01, 48}, {0x00, 0x01}, mac(1), key(16), {0x00, 0x02}, mac(2), key(16)}), 1},
      {"message type 11, clock offset, calling number, company specific", kTcs,
       cat({{0x0B, 0x00, 0x12, 0x34, 0x04, 0x04, 0x01, 0x80, 0x35, 0x36},
            {0x07, 0x04, 0x01, 0x02, 0xAA, 0xBB}}),
       0},
      {"one-byte elements and unknown ones",
       kTcs,
       {0x07, 0xC1, 0x10, 0xC5, 0x01, 0x90, 0xD0, 0x09, 0x20, 0x02, 0x01, 0x02},
       0},
      {"last element longer than the message", kTcs, {0x01, 0x06, 0x08, 0x01}, 1},
      {"last element cut in its value", kTcs, {0x01, 0x03, 0x00}, 1},
  };
}

}  // namespace tracetest
