// The printing client's readers of a printer's record on a peer's bytes: the
// announced format list (its kept texts stay bounded), the device id and the
// image version check.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_pr_int.h"

tBTA_PR_CB bta_pr_cb;
// The readers post nothing; the file call-ins they never reach need a sink.
void bta_sys_sendmsg(void* p) {
  GKI_freebuf(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool gki = (GKI_init(), true);
  (void)gki;
  if (size > 4096) size = 4096;
  // An exact copy, so that any read past the end is caught.
  std::vector<char> text(data, data + size);
  memset(&bta_pr_cb, 0, sizeof bta_pr_cb);
  bta_pr_get_xhtml_doc_fmts(text.data(), (UINT16)size);
  if (strnlen(bta_pr_cb.gif_ver, sizeof bta_pr_cb.gif_ver) >= sizeof bta_pr_cb.gif_ver ||
      strnlen(bta_pr_cb.jpeg_ver, sizeof bta_pr_cb.jpeg_ver) >= sizeof bta_pr_cb.jpeg_ver)
    abort();
  if (bta_pr_cb.p_other_fmts) {
    if (strlen(bta_pr_cb.p_other_fmts) > size) abort();
    GKI_freebuf(bta_pr_cb.p_other_fmts);
  }
  bta_pr_cb.format = BTA_PR_IMAGE_FMT;
  bta_pr_cb.image_fmt = 1;
  bta_pr_chk_fmt_vers(&bta_pr_cb, (const UINT8*)text.data(), (UINT16)size);

  std::vector<UINT8> attr(data, data + size);
  tBTA_PR_1284_ID id;
  bta_pr_parse_1284_str(attr.data(), (UINT16)size, &id);
  if (id.len > BTA_PR_1284_ID_LEN || strlen(id.data) != id.len) abort();
  return 0;
}
