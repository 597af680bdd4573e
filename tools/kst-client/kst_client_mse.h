// The framework's message store for the message access server (subsystem
// MSE): it starts an instance, answers access questions, folder and
// message listings, hands requested messages over as files, takes pushed
// ones, and asks for event reports.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kst_client.h"

namespace kstc {

constexpr uint16_t kSubsysMse = 18;
// From the framework.
constexpr uint16_t kMseStart = 0x1193, kMseStop = 0x1194, kMseFolderEntryRsp = 0x1195,
                   kMseMsgListInfoRsp = 0x1196, kMseMsgListEntryRsp = 0x1197,
                   kMseGetMsgRsp = 0x1198, kMsePushMsgRsp = 0x1199, kMseSetStatusRsp = 0x119A,
                   kMseNotifRegRsp = 0x119B, kMseSendNotif = 0x119C, kMseAccessRsp = 0x119D;
// To the framework.
constexpr uint16_t kMseStartedEvt = 0x11FF, kMseStoppedEvt = 0x1200, kMseSessionOpenEvt = 0x1201,
                   kMseSessionCloseEvt = 0x1202, kMseUpdateInboxEvt = 0x1203,
                   kMseSetFolderEvt = 0x1206, kMseGetFolderEntryEvt = 0x1208,
                   kMseGetMsgListInfoEvt = 0x1209, kMseGetMsgListEntryEvt = 0x120A,
                   kMseGetMsgEvt = 0x120B, kMsePushMsgEvt = 0x120C, kMseSetStatusEvt = 0x120D,
                   kMseNotifRegEvt = 0x120E, kMseAccessEvt = 0x120F;

struct MseMessage {
  uint64_t handle = 0;
  std::string subject, sender, datetime;
  std::string bmsg;  // the whole bMessage object
  bool read = false;
};

class MessageStore {
 public:
  // root: the daemon's root prefix, where message files are written and read.
  MessageStore(Connection& c, std::string root) : c_(c), root_(std::move(root)) {}
  // Starts an instance; its id, or -1 when the daemon refused.
  int start(const std::string& name, const std::string& root_path, uint8_t msg_types,
            int timeout_ms);
  // Folders by path below the instance's root ("telecom/msg/inbox"), each
  // with its messages.
  void add_folder(const std::string& path) { folders_[path]; }
  void add_message(const std::string& folder, const MseMessage& m) {
    folders_[folder].push_back(m);
  }
  // Handles one frame from the daemon; false on time-out or end of stream.
  bool serve_one(int timeout_ms);
  // Asks for an event report to every registered peer.
  bool send_notif(uint8_t inst_id, uint8_t type, uint64_t handle, const std::string& folder,
                  uint8_t msg_type);

  bool allow = true;  // the user's answer to access questions
  int accesses = 0, sessions_open = 0, sessions_closed = 0, notif_regs = 0;
  std::vector<std::string> pushed;                           // bMessages taken from pushes
  std::vector<std::pair<uint64_t, uint8_t>> status_changes;  // handle, kind << 4 | value
  std::string current_folder;

 private:
  std::vector<std::string> children(const std::string& path) const;
  std::vector<MseMessage>* messages(const std::string& folder_path);
  std::string rel(const std::string& abs) const;
  void on_frame(const Frame& f);
  Connection& c_;
  std::string root_, inst_root_;
  std::map<std::string, std::vector<MseMessage>> folders_;
  // Per session: the folder listing's position and the message listing's.
  std::map<uint32_t, size_t> folder_pos_, msg_pos_;
  std::map<uint32_t, std::string> list_folder_;
  uint64_t next_handle_ = 0x500;
};

}  // namespace kstc
