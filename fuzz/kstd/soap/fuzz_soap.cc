// Fuzz target of the SOAP body parser: the first byte picks the side (printer
// reading a request, sender reading a response) and the piece length, the
// rest is a body received in pieces, each NUL-terminated as the channels
// hand them over.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bpp_psp.h"
#include "bpp_ssp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool gki = (GKI_init(), true);
  (void)gki;
  if (size < 1) return 0;
  UINT8 mode = (data[0] & 0x80) ? BPP_ISP_MODE_SENDER : BPP_ISP_MODE_PRINTER;
  size_t step = 1 + (data[0] & 0x7F) * 5;
  data++;
  size--;
  if (mode == BPP_ISP_MODE_SENDER) {
    // The sender's own response tables and records.
    static tBPP_SSP_CB s;
    bpp_ssp_init(&s);
    for (size_t off = 0; off < size; off += step) {
      size_t n = size - off < step ? size - off : step;
      std::vector<char> piece(data + off, data + off + n);
      piece.push_back(0);
      if (bpp_ssp_parse(&s, piece.data(), static_cast<UINT16>(n)) != BPP_SSP_MORE) break;
    }
    BPP_FreePrAttrMem(&s);
    return 0;
  }
  tBPP_ISP_CB cb = {};
  tXML_PARSER_STATE xml;
  bpp_isp_init_state(&cb, &xml, &bpp_psp_tbls);
  for (size_t off = 0; off < size; off += step) {
    size_t n = size - off < step ? size - off : step;
    std::vector<char> piece(data + off, data + off + n);
    piece.push_back(0);
    tBPP_SOAP_REQ rec;
    UINT8 r = bpp_psp_parse(&cb, &xml, piece.data(), static_cast<UINT16>(n), &rec);
    bpp_psp_free_req(&rec);
    if (r != BPP_PSP_MORE) break;
  }
  bpp_isp_close(&cb);
  return 0;
}
