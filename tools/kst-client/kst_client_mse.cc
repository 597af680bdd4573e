// The framework's message store: the MSE control messages, both ways.
#include "kst_client_mse.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kstc {

namespace {

uint32_t rd32(const Bytes& p, size_t at) {
  if (p.size() < at + 4) return 0;
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | (uint32_t)p[at + 3] << 24;
}

void wr32(Bytes& p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) p[at + i] = (uint8_t)(v >> (8 * i));
}

void wr_text(Bytes& p, size_t at, size_t cap, const std::string& s) {
  size_t n = std::min(s.size(), cap - 1);
  memcpy(p.data() + at, s.data(), n);
}

std::string text(const Bytes& p, size_t at, size_t cap) {
  if (p.size() <= at) return "";
  size_t n = 0;
  while (n < cap && at + n < p.size() && p[at + n]) n++;
  return std::string((const char*)p.data() + at, n);
}

void wr_handle(Bytes& p, size_t at, uint64_t h) {
  for (int i = 0; i < 8; i++) p[at + i] = (uint8_t)(h >> (8 * (7 - i)));
}

uint64_t rd_handle(const Bytes& p, size_t at) {
  uint64_t h = 0;
  for (int i = 0; i < 8 && at + i < p.size(); i++) h = h << 8 | p[at + i];
  return h;
}

}  // namespace

int MessageStore::start(const std::string& name, const std::string& root_path, uint8_t msg_types,
                        int timeout_ms) {
  Bytes m(563, 0);
  wr_text(m, 0, 50, name);
  wr_text(m, 50, 512, root_path);
  m[562] = msg_types;
  inst_root_ = root_path;
  if (!c_.send_frame(kMseStart, kSubsysMse, m)) return -1;
  int64_t end = now_ms() + timeout_ms;
  for (;;) {
    int left = (int)(end - now_ms());
    Frame f;
    if (left <= 0 || c_.read_frame(&f, left) != 1) return -1;
    if (f.msg_id != kMseStartedEvt) {
      on_frame(f);
      continue;
    }
    if (f.params.size() < 57 || f.params[51] != 0) return -1;
    return (int)rd32(f.params, 53);
  }
}

bool MessageStore::serve_one(int timeout_ms) {
  Frame f;
  if (c_.read_frame(&f, timeout_ms) != 1) return false;
  on_frame(f);
  return true;
}

bool MessageStore::send_notif(uint8_t inst_id, uint8_t type, uint64_t handle,
                              const std::string& folder, uint8_t msg_type) {
  Bytes m(1038, 0);
  wr32(m, 0, inst_id);
  m[4] = type;
  wr_handle(m, 5, handle);
  wr_text(m, 13, 512, folder);
  m[1037] = msg_type;
  return c_.send_frame(kMseSendNotif, kSubsysMse, m);
}

std::string MessageStore::rel(const std::string& abs) const {
  if (abs == inst_root_) return "";
  if (abs.compare(0, inst_root_.size() + 1, inst_root_ + "/") == 0)
    return abs.substr(inst_root_.size() + 1);
  return abs;
}

std::vector<std::string> MessageStore::children(const std::string& path) const {
  std::vector<std::string> out;
  std::string prefix = path.empty() ? "" : path + "/";
  for (const auto& [p, msgs] : folders_) {
    if (p.compare(0, prefix.size(), prefix) != 0 || p.size() == prefix.size()) continue;
    std::string rest = p.substr(prefix.size());
    if (rest.find('/') == std::string::npos) out.push_back(rest);
  }
  return out;
}

std::vector<MseMessage>* MessageStore::messages(const std::string& folder_path) {
  auto it = folders_.find(folder_path);
  return it == folders_.end() ? nullptr : &it->second;
}

void MessageStore::on_frame(const Frame& f) {
  const Bytes& p = f.params;
  const uint32_t sess = rd32(p, 0);
  switch (f.msg_id) {
    case kMseAccessEvt: {
      accesses++;
      Bytes r(6, 0);
      wr32(r, 0, sess);
      r[4] = p.size() > 4 ? p[4] : 0;
      r[5] = allow ? 0 : 1;
      c_.send_frame(kMseAccessRsp, kSubsysMse, r);
      break;
    }
    case kMseSessionOpenEvt:
      sessions_open++;
      current_folder.clear();
      break;
    case kMseSessionCloseEvt:
      sessions_closed++;
      break;
    case kMseSetFolderEvt:
      current_folder = rel(text(p, 4, 512));
      break;
    case kMseGetFolderEntryEvt: {
      std::string path = rel(text(p, 4, 512));
      if (rd32(p, 516) == 1) folder_pos_[sess] = 0;
      std::vector<std::string> kids = children(path);
      size_t& at = folder_pos_[sess];
      Bytes r(544, 0);
      wr32(r, 0, sess);
      if (at >= kids.size()) {
        r[4] = 2;  // no more entries
      } else {
        wr_text(r, 13, 512, kids[at++]);
        memcpy(r.data() + 525, "20261228T120000", 15);
      }
      c_.send_frame(kMseFolderEntryRsp, kSubsysMse, r);
      break;
    }
    case kMseGetMsgListInfoEvt: {
      std::string name = text(p, 4, 512);
      std::string folder = name.empty()
                               ? current_folder
                               : (current_folder.empty() ? name : current_folder + "/" + name);
      list_folder_[sess] = folder;
      msg_pos_[sess] = 0;
      std::vector<MseMessage>* msgs = messages(folder);
      Bytes r(27, 0);
      wr32(r, 0, sess);
      if (!msgs) {
        r[4] = 1;
      } else {
        memcpy(r.data() + 5, "20261228T120000Z", 16);
        int unread = 0;
        for (const auto& m : *msgs) unread += !m.read;
        r[22] = unread ? 1 : 0;
        wr32(r, 23, (uint32_t)msgs->size());
      }
      c_.send_frame(kMseMsgListInfoRsp, kSubsysMse, r);
      break;
    }
    case kMseGetMsgListEntryEvt: {
      std::vector<MseMessage>* msgs = messages(list_folder_[sess]);
      size_t& at = msg_pos_[sess];
      Bytes r(1589, 0);
      wr32(r, 0, sess);
      if (!msgs || at >= msgs->size()) {
        r[4] = 2;
      } else {
        const MseMessage& m = (*msgs)[at++];
        // subject, datetime, sender_name, type, size, read
        wr32(r, 9, 0x0001 | 0x0002 | 0x0004 | 0x0040 | 0x0080 | 0x1000);
        wr32(r, 13, (uint32_t)m.bmsg.size());
        r[21] = 1;
        r[23] = m.read;
        wr_handle(r, 26, m.handle);
        r[34] = 0x02;  // SMS GSM
        wr_text(r, 36, 256, m.subject);
        wr_text(r, 292, 17, m.datetime);
        wr_text(r, 309, 256, m.sender);
      }
      c_.send_frame(kMseMsgListEntryRsp, kSubsysMse, r);
      break;
    }
    case kMseGetMsgEvt: {
      uint64_t h = rd_handle(p, 5);
      const MseMessage* found = nullptr;
      for (auto& [path, msgs] : folders_)
        for (auto& m : msgs)
          if (m.handle == h) found = &m;
      Bytes r(13, 0);
      wr32(r, 0, sess);
      if (!found) {
        r[4] = 2;
      } else {
        char name[64];
        snprintf(name, sizeof name, "/data/mse_get_%llx.txt", (unsigned long long)h);
        std::ofstream(root_ + name, std::ios::binary) << found->bmsg;
        AppendBytes(&r, name, strlen(name) + 1);
      }
      c_.send_frame(kMseGetMsgRsp, kSubsysMse, r);
      break;
    }
    case kMsePushMsgEvt: {
      std::string file = text(p, 4, 512);
      std::ifstream in(root_ + file, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      pushed.push_back(ss.str());
      unlink((root_ + file).c_str());
      MseMessage m;
      m.handle = next_handle_++;
      m.bmsg = ss.str();
      std::string folder = text(p, 516, 512);
      folders_[current_folder.empty() ? folder : current_folder + "/" + folder].push_back(m);
      Bytes r(13, 0);
      wr32(r, 0, sess);
      wr_handle(r, 4, m.handle);
      r[12] = in ? 0 : 1;
      c_.send_frame(kMsePushMsgRsp, kSubsysMse, r);
      break;
    }
    case kMseSetStatusEvt: {
      uint64_t h = rd_handle(p, 4);
      uint8_t kind = p.size() > 12 ? p[12] : 0, value = p.size() > 13 ? p[13] : 0;
      status_changes.push_back({h, (uint8_t)(kind << 4 | value)});
      bool known = false;
      for (auto& [path, msgs] : folders_)
        for (auto it = msgs.begin(); it != msgs.end(); ++it)
          if (it->handle == h) {
            known = true;
            if (kind == 1) it->read = value != 0;
            if (kind == 2 && value == 1) {
              msgs.erase(it);
              break;
            }
          }
      Bytes r(6, 0);
      wr32(r, 0, sess);
      r[4] = kind;
      r[5] = known ? 0 : 1;
      c_.send_frame(kMseSetStatusRsp, kSubsysMse, r);
      break;
    }
    case kMseNotifRegEvt:
      notif_regs++;
      break;
    default:
      break;
  }
}

}  // namespace kstc
