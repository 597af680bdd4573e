/*
 * Feeds a document to the XML parser in pieces and records what its callback reports, so that
 * tests can compare the result with another tool's output. Content events become text such as "TAG
 * a:b" or "ATTR x=1" in an XmlRec, which xml_canonical turns back into markup. The text prefixes
 * are the contract between the two steps: a change to one in the callback needs the same change in
 * xml_canonical.
 */
#include "xml_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

namespace {

std::string s(const tXML_STR& x) {
  return x.p ? std::string(x.p, x.len) : std::string();
}
std::string qn(const tXML_STR& prefix, const tXML_STR& name) {
  return prefix.p ? s(prefix) + ":" + s(name) : s(name);
}

BOOLEAN rec_cback(tXML_PARSE_EVENT event, tXML_EVT_DATA* e, void* user) {
  XmlRec* r = static_cast<XmlRec*>(user);
  r->all.push_back(event);
  std::string t;
  switch (event) {
    case XML_TAG:
      t = "TAG " + qn(e->tag.prefix, e->tag.name);
      break;
    case XML_ATTRIBUTE:
      t = "ATTR " + qn(e->attr.prefix, e->attr.name) + "=" + s(e->attr.value);
      break;
    case XML_TAG_END:
      t = e->flag ? "TAG_END/" : "TAG_END";
      break;
    case XML_CHARDATA:
      t = "TEXT " + s(e->ch.value);
      break;
    case XML_ETAG:
      t = "ETAG " + qn(e->etag.prefix, e->etag.name);
      break;
    default:
      return 1;
  }
  // A refused event is taken back out of all and not added to evts, because the parser is called
  // again after the pause and reports it anew. With pause_every 3, the 3rd call is refused and its
  // repeat counts as the 4th.
  if (r->pause_every && ++r->count % r->pause_every == 0) {
    r->all.pop_back();
    return 0;
  }
  r->evts.push_back(t);
  return 1;
}

}  // namespace

tXML_RESULT xml_parse_pieces(const std::string& doc, const std::vector<size_t>& cuts, XmlRec* rec,
                             UINT16 replay_cap) {
  tXML_PARSER_STATE st;
  XML_InitPars(&st, rec_cback, rec);
  std::vector<char> replay(replay_cap ? replay_cap : 1);
  if (replay_cap) {
    st.last_bfr.p = replay.data();
    st.last_bfr.len = replay_cap;
  }
  tXML_RESULT res = XML_SUCCESS;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(doc.size());
  // Keeps the earlier pieces allocated until after XML_ClosePars, so pointers into them stay
  // valid. Growing the outer vector moves the inner ones without moving their bytes.
  std::vector<std::vector<char>> pieces;
  for (size_t to : ends) {
    pieces.emplace_back(doc.begin() + from, doc.begin() + to);
    auto& piece = pieces.back();
    tXML_INPUT in{nullptr, piece.data(), piece.data() + piece.size()};
    while ((res = XML_MulParse(&st, &in)) == XML_STOPPED) {
    }
    if (res == XML_ERR) break;
    from = to;
  }
  XML_ClosePars(&st);
  return res;
}

namespace {
std::string esc(const std::string& v, bool attr) {
  std::string o;
  for (char c : v) {
    if (c == '&')
      o += "&amp;";
    else if (c == '<')
      o += "&lt;";
    else if (c == '>' && !attr)
      o += "&gt;";
    else if (c == '"' && attr)
      o += "&quot;";
    else if (c == '\r')
      o += "&#xD;";
    else
      o += c;
  }
  return o;
}
}  // namespace

std::string xml_canonical(const std::vector<std::string>& evts) {
  std::string out, tag;
  std::vector<std::pair<std::string, std::string>> attrs;
  for (const auto& e : evts) {
    if (e.rfind("TAG_END", 0) == 0) {
      // Namespace declarations go first, then names in byte order: b, xmlns:z, a becomes xmlns:z,
      // a, b. The start tag waits for TAG_END because its attributes must be complete before
      // sorting.
      std::stable_sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) {
        bool an = a.first.rfind("xmlns", 0) == 0, bn = b.first.rfind("xmlns", 0) == 0;
        if (an != bn) return an;
        return a.first < b.first;
      });
      out += "<" + tag;
      for (auto& a : attrs) out += " " + a.first + "=\"" + esc(a.second, true) + "\"";
      out += ">";
      if (e == "TAG_END/") out += "</" + tag + ">";
      attrs.clear();
    } else if (e.rfind("TAG ", 0) == 0) {
      tag = e.substr(4);
    } else if (e.rfind("ATTR ", 0) == 0) {
      // Splits at the first '=', since a name cannot hold one but a value can.
      size_t eq = e.find('=');
      attrs.emplace_back(e.substr(5, eq - 5), e.substr(eq + 1));
    } else if (e.rfind("TEXT ", 0) == 0) {
      out += esc(e.substr(5), false);
    } else if (e.rfind("ETAG ", 0) == 0) {
      out += "</" + e.substr(5) + ">";
    }
  }
  return out;
}

// Collects standard output alone. The status is what pclose returns, a wait status rather than a
// plain exit code, or -1 when popen fails.
std::string run_cmd(const std::string& cmd, int* status) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  *status = pclose(f);
  return out;
}
