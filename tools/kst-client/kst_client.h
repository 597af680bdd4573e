// The application framework's side of the daemon's framework sockets:
// control connections with their registration, control frames, the
// method/signal tunnel and data channels. A library for end-to-end tests
// and the kst-client program.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "byte_append.h"

namespace kstc {

typedef std::vector<uint8_t> Bytes;

constexpr int kCtrlPort = 9000;
constexpr uint16_t kRegisterReq = 0x1001, kRegisterRsp = 0x1002, kUnregisterReq = 0x1003,
                   kUnregisterRsp = 0x1004, kMethodCall = 0x1102, kSignalEvt = 0x1103;
constexpr uint16_t kSubsysCtrl = 1, kSubsysDtun = 2;
constexpr size_t kMaxParams = 4110;

struct Frame {
  uint16_t msg_id = 0;
  uint16_t subsystem = 0;
  Bytes params;
};

struct Signal {
  uint16_t id = 0;
  Bytes params;
};

// Connects a stream socket to "vltn.bt.kstif.<port>" in the abstract
// namespace; -1 with errno on failure.
int connect_port(int port);
// Listens on "vltn.bt.kstif.<port>" (for channels the daemon connects to).
int listen_port(int port);

// Control frame bytes and the tunnel message inside a method call.
Bytes encode_frame(uint16_t msg_id, uint16_t subsystem, const Bytes& params);
Bytes encode_tunnel(uint16_t id, const Bytes& params);
// A signal frame's tunnel message; false when it is not one or is cut short.
bool decode_signal(const Frame& f, Signal* out);

// One control connection.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to the control socket; false on failure.
  bool open(int port = kCtrlPort);
  void close();
  int fd() const { return fd_; }
  uint16_t subsystem() const { return subsystem_; }

  // Registers for a subsystem and returns the daemon's answer (0 done,
  // 7 not registered, 8 invalid, 9 busy, 10 protocol error), -1 when no
  // answer came. A refused connection is closed by the daemon.
  int register_subsystem(uint16_t subsystem, int timeout_ms = 2000);
  int unregister_subsystem(uint16_t subsystem, int timeout_ms = 2000);

  bool send_frame(uint16_t msg_id, uint16_t subsystem, const Bytes& params);
  bool send_raw(const Bytes& bytes);
  // 1 a frame, 0 end of stream, -1 an error or no whole frame within the
  // time (what came of one is kept for the next call).
  int read_frame(Frame* f, int timeout_ms);

  // Tunnel: a method call, and the next signal (frames of other ids are
  // passed over).
  bool call_method(uint16_t id, const Bytes& params);
  // 1 a signal, 0 end of stream, -1 time-out.
  int read_signal(Signal* s, int timeout_ms);

 private:
  // Reads until rx_ holds want bytes; false on time-out, error or end.
  bool fill(size_t want, int64_t deadline_ms);
  int fd_ = -1;
  Bytes rx_;  // the frame being read
  int rcv_timeout_ms_ = -1;  // the socket's receive time-out; -1 none
  uint16_t subsystem_ = 0;
};

// Named tunnel arguments ("mode=2", "addr=00:11:22:33:44:55",
// "name=text", "raw=0a0b") packed by the method's layout; false with a
// message in *err for an unknown method or argument.
bool pack_method(const std::string& method, const std::vector<std::string>& args, uint16_t* id,
                 Bytes* params, std::string* err);
// A signal as a line of text: its name and its decoded fields.
std::string format_signal(const Signal& s);
// Subsystem by name ("DTUN", "TEST", ...) or number; -1 when unknown.
int subsystem_by_name(const std::string& name);

int64_t now_ms();

// How the framework's user answers the daemon's pairing questions.
struct PairingAnswers {
  bool confirm = true;  // numeric comparison accepted
  std::string pin;      // empty: PIN requests are left to the caller
  int authorize = -1;   // service authorization: 0 for good, 1 this once, -1 left to the caller
};
// Answers `s` on `c` when it is a pairing question `a` has an answer for;
// true when it answered.
bool answer_pairing(Connection& c, const Signal& s, const PairingAnswers& a);

}  // namespace kstc
