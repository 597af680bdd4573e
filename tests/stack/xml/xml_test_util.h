// Records parser events as text and runs documents through the parser in
// pieces, and through xmllint.
#pragma once
#include <string>
#include <vector>

#include "xml_api.h"

struct XmlRec {
  std::vector<std::string> evts;  // content events only
  std::vector<int> all;           // every event number
  int pause_every = 0;            // answer 0 at every n-th content event
  int count = 0;
};

// Parses doc cut at the given offsets (ascending) with a replay buffer of
// replay_cap bytes; repeats a call that paused. Returns the last result.
tXML_RESULT xml_parse_pieces(const std::string& doc, const std::vector<size_t>& cuts, XmlRec* rec,
                             UINT16 replay_cap = 100);
// Canonical text of the recorded events (sorted attributes, escaped as
// canonical XML writes them) to compare with xmllint --c14n.
std::string xml_canonical(const std::vector<std::string>& evts);
// Output of a shell command and its exit status.
std::string run_cmd(const std::string& cmd, int* status);
