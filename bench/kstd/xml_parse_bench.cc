// XML parse throughput (MB/s) on a large images listing received in OBEX
// packet-sized pieces: the daemon's streaming parser beside libxml2's SAX
// push parser fed the same pieces, and libxml2 on the whole buffer at once.
#include <libxml/parser.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "xml_api.h"

namespace {

constexpr size_t kPiece = 8065;
constexpr int kRounds = 20;

std::string make_listing() {
  std::string s = "<?xml version=\"1.0\"?>\n<images-listing version=\"1.0\">\n";
  char line[200];
  for (int i = 0; s.size() < (8u << 20); i++) {
    snprintf(line, sizeof(line),
             "<image handle=\"%07d\" created=\"20250101T%06dZ\" modified=\"20250102T%06dZ\" "
             "name=\"photo &amp; %d.jpg\"/>\n",
             i % 10000000, i % 1000000, i % 1000000, i);
    s += line;
  }
  return s + "</images-listing>\n";
}

size_t g_events;

BOOLEAN count_cback(tXML_PARSE_EVENT e, tXML_EVT_DATA*, void*) {
  if (e <= XML_ETAG) g_events++;
  return 1;
}

void ours(std::vector<char>& doc) {
  tXML_PARSER_STATE st;
  XML_InitPars(&st, count_cback, nullptr);
  char replay[100];
  st.last_bfr.p = replay;
  st.last_bfr.len = sizeof(replay);
  for (size_t off = 0; off < doc.size(); off += kPiece) {
    size_t n = std::min(kPiece, doc.size() - off);
    tXML_INPUT in{nullptr, doc.data() + off, doc.data() + off + n};
    XML_MulParse(&st, &in);
  }
  XML_ClosePars(&st);
}

void sax_start(void*, const xmlChar*, const xmlChar**) {
  g_events++;
}
void sax_end(void*, const xmlChar*) {
  g_events++;
}
void sax_chars(void*, const xmlChar*, int) {
  g_events++;
}

xmlSAXHandler handler() {
  xmlSAXHandler h;
  memset(&h, 0, sizeof(h));
  h.startElement = sax_start;
  h.endElement = sax_end;
  h.characters = sax_chars;
  return h;
}

void libxml_pieces(const std::vector<char>& doc) {
  xmlSAXHandler h = handler();
  xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&h, nullptr, nullptr, 0, nullptr);
  for (size_t off = 0; off < doc.size(); off += kPiece) {
    size_t n = std::min(kPiece, doc.size() - off);
    xmlParseChunk(ctx, doc.data() + off, static_cast<int>(n), 0);
  }
  xmlParseChunk(ctx, nullptr, 0, 1);
  xmlFreeParserCtxt(ctx);
}

void libxml_whole(const std::vector<char>& doc) {
  xmlSAXHandler h = handler();
  xmlSAXUserParseMemory(&h, nullptr, doc.data(), static_cast<int>(doc.size()));
}

template <typename F>
double mbps(const std::string& src, F f) {
  double best = 0;
  for (int r = 0; r < kRounds; r++) {
    std::vector<char> doc(src.begin(), src.end());  // ours resolves in place
    auto t0 = std::chrono::steady_clock::now();
    f(doc);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, doc.size() / s / 1e6);
  }
  return best;
}

}  // namespace

int main() {
  xmlInitParser();
  std::string src = make_listing();
  g_events = 0;
  double a = mbps(src, [](std::vector<char>& d) { ours(d); });
  size_t ev_ours = g_events / kRounds;
  g_events = 0;
  double b = mbps(src, [](std::vector<char>& d) { libxml_pieces(d); });
  double c = mbps(src, [](std::vector<char>& d) { libxml_whole(d); });
  printf("listing %.1f MB in %zu-byte pieces, %zu events\n", src.size() / 1e6, kPiece, ev_ours);
  printf("kstd XML_MulParse          %8.1f MB/s\n", a);
  printf("libxml2 SAX push, pieces   %8.1f MB/s\n", b);
  printf("libxml2 SAX, whole buffer  %8.1f MB/s\n", c);
  printf("kstd / libxml2 pieces: %.2f, kstd / libxml2 whole: %.2f\n", a / b, a / c);
  xmlCleanupParser();
  return 0;
}
