// What a two-daemon scenario's framework client knows of its phone: the
// settings phone.sh hands it, and a wait for the other phone's client.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "dtun_api.h"
#include "kst_client.h"
#include "kst_client_bts.h"

namespace two_daemons {

inline std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}
inline std::string role() {
  return env("TWO_DAEMONS_ROLE");
}
inline std::string root() {
  return env("TWO_DAEMONS_ROOT");
}
// This phone's and the other phone's address, as "00:AA:01:00:00:A1".
inline std::string addr() {
  return env("TWO_DAEMONS_ADDR");
}
inline std::string peer() {
  return env("TWO_DAEMONS_PEER");
}

// A text as the framework sends it: its bytes and a terminating zero.
inline kstc::Bytes text(const std::string& s) {
  kstc::Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// A file under this phone's root, read whole or written whole.
inline std::string slurp(const std::string& path) {
  std::ifstream f(root() + path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
inline void spill(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(root() + path).parent_path());
  std::ofstream(root() + path, std::ios::binary) << bytes;
}

// Marks this phone's client as ready (a file in the room beside the
// phone's root), and waits for the other phone's mark.
inline void mark_ready(const std::string& what) {
  std::string f = root() + "/../" + role() + "." + what;
  if (FILE* p = fopen(f.c_str(), "w")) fclose(p);
}
inline bool wait_peer(const std::string& what, int ms) {
  std::string f = root() + "/../" + (role() == "a" ? "b" : "a") + "." + what;
  for (int t = 0; t < ms; t += 50) {
    if (access(f.c_str(), F_OK) == 0) return true;
    usleep(50000);
  }
  return false;
}

// Marks `what` when the scope ends, however it ends (a failed assertion
// returns early), so the other phone's client never waits for ever.
struct MarkOnExit {
  explicit MarkOnExit(std::string w) : what(std::move(w)) {}
  ~MarkOnExit() { mark_ready(what); }
  std::string what;
};

// Reads signals until one of id `want` arrives (true, kept in `got`) or
// `ms` pass; each is printed and handed to `each` first (the framework's
// user answering it).
template <class Each>
bool until_signal(kstc::Connection& c, uint16_t want, int ms, Each&& each,
                  kstc::Signal* got = nullptr) {
  int64_t end = kstc::now_ms() + ms;
  for (;;) {
    int left = (int)(end - kstc::now_ms());
    if (left <= 0) return false;
    kstc::Signal s;
    if (c.read_signal(&s, left) != 1) return false;
    printf("phone %s: %s\n", role().c_str(), kstc::format_signal(s).c_str());
    fflush(stdout);
    each(s);
    if (s.id == want) {
      if (got) *got = s;
      return true;
    }
  }
}

// The first device a discovery finds (the emulator gives each controller
// an address of its own on the air), "" when none answers.
inline std::string discover_peer(kstc::Connection& dtun) {
  if (!dtun.call_method(DTUN_METHOD_DM_START_DISCOVERY, {})) return "";
  std::string peer;
  int64_t end = kstc::now_ms() + 40000;
  while (kstc::now_ms() < end) {
    kstc::Signal s;
    if (dtun.read_signal(&s, (int)(end - kstc::now_ms())) != 1) break;
    if (s.id == DTUN_SIG_DM_DEVICE_FOUND && s.params.size() >= 6 && peer.empty())
      peer = kstc::format_addr(s.params.data(), false);
    if (s.id == DTUN_SIG_DM_DISCOVERY_COMPLETE) break;
  }
  return peer;
}

// A file both phones of the room see.
inline std::string room_file(const std::string& name) {
  return root() + "/../" + name;
}

// The phone's user: accepts every pairing confirmation while the scenario
// runs and counts the links that went down; `each` sees every signal.
class PairingUser {
 public:
  explicit PairingUser(kstc::Connection* c, std::function<void(const kstc::Signal&)> each = {})
      : c_(c), each_(std::move(each)), t_([this] { run(); }) {}
  ~PairingUser() {
    stop_ = true;
    t_.join();
  }
  int links_down() const { return downs_; }

 private:
  void run() {
    while (!stop_) {
      kstc::Signal s;
      if (c_->read_signal(&s, 200) != 1) continue;
      if (each_) each_(s);
      if (s.id == kSigLinkDown) downs_++;
      kstc::answer_pairing(*c_, s, {});
    }
  }
  static constexpr uint16_t kSigLinkDown = 54;
  kstc::Connection* c_;
  std::function<void(const kstc::Signal&)> each_;
  std::atomic<bool> stop_{false};
  std::atomic<int> downs_{0};
  std::thread t_;
};

}  // namespace two_daemons
