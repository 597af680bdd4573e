// Peer text in log lines.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

// Text a peer chose (a name, type, path or device name) as it may stand in a
// log line: control bytes and the backslash become \xNN, so it can neither
// end the line nor forge another. At most max bytes are read; null gives "".
std::string trace_peer_text(const char* p_text, size_t max = SIZE_MAX);
inline std::string trace_peer_text(const std::string& text) {
  return trace_peer_text(text.c_str(), text.size());
}
