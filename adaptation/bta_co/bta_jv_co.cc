// Data call-out of the generic connection module: reached only when an
// application asks for it at channel start, which none here does.
#include <stdio.h>

#include "bta_jv_api.h"

void bta_jv_co_rfc_data(UINT32, UINT8*, UINT16) {
  printf("bta_jv_co_rfc_data FIXME\n");
}
